/*
** Internal header of the collateral transactions (cmocdx.cpp,
** cmocdx_calc.cpp).
*/
#ifndef CMOCDX_INT_H
#define CMOCDX_INT_H

#include <string>

#include "engine/collat/cmocdx.h"

/* The key of a transaction's asset ("::TR=" and the tranche name when the
** LOAN_ID was qualified). */
std::string cdx_asset_key(const CDX_TRANSACT *trp);
/* Replaces an owned text of a transaction (NULL clears it). */
void cdx_set_text(CMO *cmop, char **slotp, const char *text);
/* Puts the collateral list back as it was before the transaction (the list
** part of the undo); the transaction then owns an asset that is out of the
** list. */
void cdx_undo_list_change(CMO *cmop, CDX_TRANSACT *trp);
/* Unlinks the asset from the collateral list; false when it is not listed. */
bool cdx_unlink_pip(CMO *cmop, struct POOL_INFO *pip);

#endif
