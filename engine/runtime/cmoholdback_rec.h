/*
** The records of the host's cash-flow scenario features that the deal and
** its groups hold: the clean-up-call holdback (cmo_ccp_holdbackp), an
** account's holdback on a group (GROUP_AHB) and a group's added cash
** (GROUP_ADDLCF with the host's QELMADC). They are set up, run and freed by
** engine/cfrun/cmoi_holdback.h; the model-state snapshot of the collateral
** run keeps their run state.
*/
#ifndef CMOHOLDBACK_REC_H
#define CMOHOLDBACK_REC_H

#include <cstdint>

struct OPTREDEEM;
struct CMCPY_MOD;
struct QELMAHB;

/* ---- The clean-up-call holdback record ---- */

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

/* ---- Account holdbacks ---- */

/* The group number of an "XRS_HOLDBACK" group: it stands outside the
** group table (group_no). */
enum { GROUP_NO_XRS_HOLDBACK = -999 };

/* One account's holdback on a group. The group where the host set it up
** keeps a copy of the host's record; the groups below it share its
** release shares (each its own copy) with empty schedules. */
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

#endif
