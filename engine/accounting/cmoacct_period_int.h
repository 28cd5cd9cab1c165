/*
** The period accounting's internal helpers, shared by its source files.
*/
#ifndef CMOACCT_PERIOD_INT_H
#define CMOACCT_PERIOD_INT_H

#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoutil.h"

/* The block of a tranche's entry, looked up once and kept in the entry. */
inline BLOCK *acct_entry_block(CMO *cmop, TR_BLKENTRY *ep)
{
    if (!ep->trblk_blkp) ep->trblk_blkp = cmo_blockno_p(cmop, ep->trblk_blockno);
    return ep->trblk_blkp;
}

/* Collateral pseudo tranches: kinds 4, 14 and above 99. */
inline bool acct_collat_kind(int kind) { return kind == TRANCHE_KIND_COLLAT || kind == TRANCHE_KIND_XRS_COLLAT || kind > 99; }

/* Asset-typed deals: the first line declares asset types (ASSET_TYPE) or
** the AGENCY_CREDIT category. */
inline bool acct_asset_typed(const CMO *cmop) { return cmop->cmo_asset_types_declared || cmop->cmo_category == 8; }

#endif
