/*
** Host cash-flow scenario features applied inside each period's payment:
** account holdbacks, added group cash, the clean-up-call holdback and
** ledger-transfer forecasts.
**
** The records are set up through the additional-information interface and
** owned by the deal (the groups' records are freed with the groups, the
** deal's at teardown). Each period the added cash is spread down the group
** tree to the ground groups and their strips, and the account holdbacks
** are taken, spread, scheduled and released. While a clean-up-call
** holdback is set, each period starts from a frozen copy of the model state
** so that a period whose redemption is held can be run again with the held
** part taken out and the difference paid at the release period. The
** records themselves are declared in engine/runtime/cmoholdback_rec.h.
*/
#ifndef CMOI_HOLDBACK_H
#define CMOI_HOLDBACK_H

#include "engine/period/cmopay_holdback.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoholdback_rec.h"

/* ---- The clean-up-call holdback (cmo_ccp_holdbackp) ---- */

/* Sets up the clean-up-call holdback from the host's input (its first four
** fields; a negative hold count counts as 0): the record is made or reset
** to idle with no redemption held. Without an input the record is freed.
** Returns 1 when some optional redemption of the deal qualifies, else 0. */
int cm_setup_ccp_holdback(CMO *cmop, const CCP_HOLDBACK *inputp);

/* ---- Account holdbacks ---- */

/* The release shares of a holdback, entries 1 .. count of shares (an
** entry of -1.0 ends the list early), made sound into out (count + 1
** entries, out[0] 0): each share is cut to 1.0 at most and to 0 at
** least, and the share that takes the running sum past 1.0 is cut so the
** sum is exactly 1.0. Answers the number of shares kept; *remainderp is 1
** less their sum and *bucketp the release bucket of the remainder (the
** number of shares when -1.0 ended the list, else 0). */
int cm_normalize_holdback_shares(const double *shares, int count, double *out, double *remainderp, int *bucketp);
/* Sets up (input given) or removes (NULL) the holdback of an account
** (1 interest, 2 principal) on group groupno and the groups below it,
** for a group inside group 0's tree. The group comes through the deal's
** group access. On group 0 an existing holdback of the account is first
** removed from every group. A group holding a share of a holdback set up
** above it keeps it. Subset groups take the shares their listed groups
** agree on; each strip of a ground group without a pseudo group of its own
** gets an "XRS_HOLDBACK" group (number GROUP_NO_XRS_HOLDBACK, outside the
** group table, owned by the ground group) that holds back from the strip. */
void cm_setup_account_holdback(CMO *cmop, int groupno, int account, const struct QELMAHB *inputp);
/* Frees the group's account-holdback records, its strip holdback groups
** and its added-cash vector (group teardown). */
void cm_free_group_ahbps(CMO *cmop, struct GROUP *gp);
/* Frees the group's strip holdback groups. */
void cm_free_group_xrs_hbgroups(CMO *cmop, struct GROUP *gp);

/* ---- Added group cash flows ---- */

/* With a group and an input: the group's slot takes a copy of the input,
** every group below it gets an empty record and the deal's flag is set (a
** null vector is fatal: "null qelmadc_v_addlcf"). With a group and no
** input the group's slot is freed; without a group the first slot of
** every group is freed and the flag cleared. */
void cm_setup_group_addlcf(CMO *cmop, struct GROUP *groupp, int slot, const QELMADC *inputp);
/* Empty records in the slot of every group below groupp. */
void cm_setup_dummy_group_adcps_tree(CMO *cmop, struct GROUP *groupp, int slot);
/* Frees every group's added-cash records (deal teardown). */
void cm_free_group_addlcfs(CMO *cmop);

/* A clean-up-call holdback record: its model-state snapshot, its saved
** cash vector, the record; clears the pointer. */
void cm_free_cmoccphbp(CMO *cmop, CCP_HOLDBACK **hbpp);

/* ---- Per period ----
**
** The period payment's calls (the clean-up-call holdback's steps, the
** added cash, the account holdbacks and their release, the ledger-transfer
** forecasts) and the account amounts are declared in
** engine/period/cmopay_holdback.h; this module registers the calls' work. */

/* Frees the clean-up-call holdback's model-state snapshot and saved group
** cash (a run's set-up starts without them). */
void cm_free_ccp_holdback_state(CMO *cmop);
/* What a clean-up call of principal price amt in period curper holds:
** the total held (a fraction of amt for kind 1, the value for kind 2,
** else nothing; at most amt, never below 0), the part of it paid now (the
** paid-now fraction of the total, within 0 and the total) and the release
** period (hold count periods on, at most the run's last period). */
void cm_ccp_holdback_figures(CCP_HOLDBACK *hbp, double amt, int curper, int lastper);

#endif
