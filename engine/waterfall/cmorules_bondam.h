/*
** Treatments of collateral amounts of earlier periods (RPL, LPL, FCP) by
** the deal's RPL_METHOD, LPL_METHOD and FCP_METHOD and its negative-amount
** setting: the period treatments after the collateral intake (stage 2) and
** the writeup of loss blocks after the payment rules (stage 3). The RPL
** moved to other kinds in a period is kept in cmo_rpl_treated by group
** number (owned by the deal; made on first need, freed at the next stage 2
** and with the deal).
*/
#ifndef CMORULES_BONDAM_H
#define CMORULES_BONDAM_H

#include "engine/runtime/cmo.h"

struct GROUP;

/* Stage 2 runs the period treatments, stage 3 the writeup; other stages
** change nothing. */
void cm_handle_bondam_rules(CMO *cmop, int stage);
/* 1 when the period engine and the rule runner apply the treatments: the
** deal has loss methods or a negative-amount setting, and the history is
** replayed, group additional cash flows are pending, forbearance counts as
** loss or the negative-amount setting is given. */
int cm_bondam_rules_apply(CMO *cmop);
/* A net negative NET_LOSS (kind 1) or LIQUIDATED (kind 2) of the group's
** leaf groups turned into RPL; other kinds and a missing group do nothing. */
void cm_treat_group_negloss_as_rpl(CMO *cmop, int groupno, int kind);
/* The collection step of the refresh after the treatments: the child's
** RPL-treated amount joins the parent's, then the ordinary collection. */
void cm_collectg_bondam(CMO *cmop, struct GROUP *groupp, struct GROUP *subgroupp, int all_periods, int per);
/* Frees the deal's RPL-treated amounts. */
void cm_free_rpl_treated(CMO *cmop);

#endif
