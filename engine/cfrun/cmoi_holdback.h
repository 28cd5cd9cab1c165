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
** part taken out and the difference paid at the release period.
*/
#ifndef CMOI_HOLDBACK_H
#define CMOI_HOLDBACK_H

#include "engine/runtime/cmo.h"


/* ---- The clean-up-call holdback record (cmo_ccp_holdbackp) ---- */

/* When an optional redemption is exercised, part of its proceeds is held
** back and paid some periods later. The first four fields are the host's
** input; the rest is the state of a run. */
typedef struct CCP_HOLDBACK {
    int32_t ccphb_kind;         /* 1 the value is a fraction of the redemption amount, 2 an amount; else none */
    double ccphb_value;
    double ccphb_cap_frac;      /* the held amount is at most this fraction of itself */
    int32_t ccphb_nper;         /* periods to hold, never negative; lengthens the run */
    int32_t ccphb_state;        /* 0 idle, 1 holding, 2 replaying */
    struct OPTREDEEM *ccphb_optrp; /* the redemption held, not owned */
    double ccphb_redeem_amt;    /* its amount and two further values */
    double ccphb_redeem_vals[2];
    double ccphb_total_held;
    double ccphb_paid_now;
    int32_t ccphb_release_per;
    struct CMCPY_MOD *ccphb_snapshot; /* the model state at the period's start, owned; NULL none yet */
    double *ccphb_saved_cash;   /* the groups' cash of the period at its start, owned */
    int64_t ccphb_saved_n;      /* doubles in ccphb_saved_cash */
} CCP_HOLDBACK;

/* Hands f each field of the holdback's run state in turn (a snapshot of
** the model state keeps them). */
template <typename F> void cm_ccp_holdback_state(CCP_HOLDBACK *hbp, F &&f)
{
    f(hbp->ccphb_state);
    f(hbp->ccphb_optrp);
    f(hbp->ccphb_redeem_amt);
    f(hbp->ccphb_redeem_vals);
    f(hbp->ccphb_total_held);
    f(hbp->ccphb_paid_now);
    f(hbp->ccphb_release_per);
}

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
/* One account's holdback on a group. The group where the host set it up
** keeps a copy of the host's record; the groups below it share its
** release shares (each its own copy) with empty schedules. */
struct QELMAHB;
typedef struct GROUP_AHB {
    struct QELMAHB *ahb_inputp;  /* owned copy with its two vectors; NULL below the set-up group */
    int32_t ahb_bucket;          /* release bucket of the remainder share, 0 none */
    double ahb_remainder;        /* 1 less the sum of the shares */
    int32_t ahb_nshares;         /* shares kept; 0 a record without shares */
    double *ahb_shares;          /* entries 0 .. ahb_nshares, entry 0 unused; owned, NULL none */
    double *ahb_held_sched;      /* held amounts due in k periods, 0 .. ahb_nshares; owned */
    double *ahb_rem_sched;       /* remainder amounts due in k periods; owned */
    double ahb_new;              /* the period's new holdback */
    double ahb_check;            /* the holdback computed at the set-up group */
    double ahb_frac;             /* the holdback fraction of the period */
    double ahb_carry;            /* unfunded holdback carried to the next period */
    double ahb_released;
    double ahb_remainder_amt;
} GROUP_AHB;

/* Sets up (input given) or removes (NULL) the holdback of an account
** (1 interest, 2 principal) on group groupno and the groups below it,
** for a group inside group 0's tree. The group comes through the deal's
** group access. On group 0 an existing holdback of the account is first
** removed from every group. A group holding a share of a holdback set up
** above it keeps it. Subset groups take the shares their listed groups
** agree on; each strip of a ground group without a pseudo group of its own
** gets an "XRS_HOLDBACK" group (number -999, outside the group table,
** owned by the ground group) that holds back from the strip. */
void cm_setup_account_holdback(CMO *cmop, int groupno, int account, const struct QELMAHB *inputp);
/* Frees the group's account-holdback records, its strip holdback groups
** and its added-cash vector (group teardown). */
void cm_free_group_ahbps(CMO *cmop, struct GROUP *gp);
/* Frees the group's strip holdback groups. */
void cm_free_group_xrs_hbgroups(CMO *cmop, struct GROUP *gp);

/* ---- Added group cash flows ---- */

/* The host's input: an amount per collateral period 0 .. n (the last entry
** for later periods) added to a group and spread down its tree. */
typedef struct QELMADC {
    int32_t qelmadc_mode;       /* 0 the vector is used; other modes add nothing */
    int32_t qelmadc_split_kind; /* 0 by previous collateral balance, 1 by accumulated losses */
    int32_t qelmadc_n;          /* last index of qelmadc_v_addlcf */
    double *qelmadc_v_addlcf;   /* host's on input; the deal's own copy in a record */
} QELMADC;

/* One added-cash slot of a group. */
typedef struct GROUP_ADDLCF {
    QELMADC *adc_inputp;        /* owned copy, NULL in a group below the one set up */
    double adc_amt;             /* amount of the period */
    int32_t adc_split_kind;
} GROUP_ADDLCF;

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

/* ---- Per period, in the order the period payment calls them ---- */

/* The clean-up-call holdback's steps; nothing without a record.
** Step 3 (period start): when idle, the model state is frozen and the
** groups' cash of the period saved; answers 2 while a period is replayed.
** Step 2 (a redemption exercised, its prices set): holds part of it and
** lowers its principal price by the held part less the part paid now.
** Step 4 (period end), when holding: the period's tranche results go to
** the release period, the period is run again from the frozen state with
** the whole held part taken out, the release period gets the difference,
** the clock moves to the release period and 1 is answered.
** Step 1 (prices of a redemption): during the replay, sets the held
** redemption's prices itself and answers 1.
** Step 5: 1 when the given redemption is the one being replayed. */
int cm_handle_ccp_holdback(CMO *cmop, int step, void *optredeemp);
/* Frees the clean-up-call holdback's model-state snapshot and saved group
** cash (a run's set-up starts without them). */
void cm_free_ccp_holdback_state(CMO *cmop);
/* What a clean-up call of principal price amt in period curper holds:
** the total held (a fraction of amt for kind 1, the value for kind 2,
** else nothing; at most amt, never below 0), the part of it paid now (the
** paid-now fraction of the total, within 0 and the total) and the release
** period (hold count periods on, at most the run's last period). */
void cm_ccp_holdback_figures(CCP_HOLDBACK *hbp, double amt, int curper, int lastper);
/* The added cash of the period: each group's input entry at the current
** collateral period, split down the tree (kind 0 by previous collateral
** balance, 1 by accumulated delinquency losses, evenly without a basis)
** and booked by the ground groups as recoveries of earlier losses
** (principal kind 12), into their added-cash vector and over their strips.
** Without any input the deal's flag is cleared. */
void cm_handle_group_addlcfs_all(CMO *cmop);
/* The account holdbacks of the period, for each account set up on group 0's
** tree: releases due, the new holdback at the group carrying the input
** (an excess over the account is carried to the next period), its spread
** below in the groups' currencies, the booking into the release schedules,
** and the collecting groups above brought in line. In the run's last
** period (or when nothing can pay any more) everything is released. */
void cm_handle_account_holdbacks(CMO *cmop);
/* Releases every holdback at once (a redemption's period) and brings the
** collecting groups in line, replacing their booking of the period. */
void cm_cleanup_release_account_holdbacks(CMO *cmop);

/* ---- Account amounts (accounts 0 none, 1 interest, 2 principal) ---- */

/* The account amount of a group at the current collateral period. With
** deep set, a group skipped for the run has 0 and a group with a skipped
** subgroup the sum over its subgroups. An "XRS_HOLDBACK" group has, for
** the principal account, its ground group's strip principal. */
double cm_get_acct_amt(CMO *cmop, int account, struct GROUP *groupp, int deep);
/* Adds a held amount (and, for principal, a remainder amount) to the
** group's account at collateral period per. With flag set, an
** "XRS_HOLDBACK" group or an XRS subset group also books them on its
** ground group's strip. */
void cm_addto_acct_amt(double held, double remainder, CMO *cmop, int account, struct GROUP *groupp, int per,
                       int flag);

/* ---- Ledger-transfer forecasts ---- */

/* The per-period actions, steps 1 to 4; nothing without a transfer record. */
void cm_handle_ledger_xfer_fcast(CMO *cmop, int step);

#endif
