/*
** Note-backed (PNOTE) groups: the group's calculator record takes the
** period result of the tranche that backs it, so that the waterfall reads
** the note as a pool. The record and its vectors belong to the caller.
**
** The period update of the groups whose notes are all tied to tranches of
** the deal builds each note's pool flows in the deal's pool calculator
** block from its tranche, collects them into the group and pays the
** tranches again; it owns nothing.
*/
#ifndef CMOPAY_PNOTE_H
#define CMOPAY_PNOTE_H

#include "engine/calc/cmbs.h"
#include "engine/runtime/cmo.h"

struct TRANCHE;

/* The tranche's period record of (current period - offset) into entry
** (collateral period - offset) of the record's vectors; before collateral
** period 1 only the balances. */
void cm_create_pool_mb_cf_from_trp(CMO *cmop, MB *mbp, struct TRANCHE *trp, int offset);

/* The period's update of every group whose notes are all linked to their
** tranches: the note pools' flows of the period (and, in the first
** collateral period, of the period before) collected into the group, the
** host's pool callback told of each, the flag cmo_pnote_cfs_updated set;
** then the tranches of those groups are paid. Returns what pay_tranches
** returns. */
int cm_update_pnote_group_cfs(CMO *cmop);

#endif
