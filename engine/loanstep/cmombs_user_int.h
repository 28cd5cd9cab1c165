/*
** Internal header of the per-loan step callback (cmombs_user*.cpp): the
** values that the common part of every call computes, the steps of the
** other files of the module, and the distribution to subset groups.
*/
#ifndef CMOMBS_USER_INT_H
#define CMOMBS_USER_INT_H

#include <functional>

#include "engine/loanstep/cmombs_user.h"
#include "engine/runtime/qelm_types.h"

struct CMO_PISERV_INFO;

/* One call of the callback. */
struct MbUserCall {
    CMO *cmop;
    POOL_INFO *pip;
    MB *mbp;
    MB_WORK *wp;                /* the block's work record (never null inside a step) */
    CMO_PISERV_INFO *sp;        /* the pool's servicing record, or null */
    WAD *wadp;                  /* the loan's per-loan record, or null before the set-up */
    CFASSUM *cfap;              /* the cash-flow assumptions in force, or null */
    void *stepdata;
    int p;                      /* loan period */
    int a;                      /* loan-age index */
    int pay_day;                /* accrual day of the loan, 1 when none */
    double days;                /* accrual-days override: 0 none, 1e-20 no days */
};

/* ---- Common helpers (cmombs_user.cpp) ---- */

/* The rate fraction of the annual rate r for the loan's period, by the
** loan's interest day-count and payment business-day rules; the days go
** to w_accr_frac and w_accr_frac_pmt when with_days. */
double mbu_rate_frac(MbUserCall &c, double r, bool with_days);
/* w_grossrate_frac and, for a loan accruing on a zero-rate reference, the
** zero-rate fraction. */
void mbu_gross_fracs(MbUserCall &c);
/* A formula of the loan: the pool's value in the current period. */
double mbu_formula(MbUserCall &c, void *exprp);
/* The collateral pay date of loan period p. */
int64_t mbu_coll_date(CMO *cmop, int p);

/* ---- Steps (cmombs_user_init.cpp) ---- */
int mbu_step_loan_init(MbUserCall &c);
int mbu_step_curper_terms(MbUserCall &c);

/* ---- Steps (cmombs_user_collect.cpp) ---- */
int mbu_step_collect(MbUserCall &c);
int mbu_step_arrears(MbUserCall &c);
int mbu_step_cfadj(MbUserCall &c);
int mbu_step_addl_pmt(MbUserCall &c);
int mbu_step_group_accum(MbUserCall &c);
int mbu_step_cfadj_reduce(MbUserCall &c);
int mbu_step_cfadj_scale(MbUserCall &c);

/* ---- Student loans (cmombs_user_stl.cpp) ---- */
/* The loan's set-up at work set-up, its period terms, and its capitalised
** interest cut by the part of the loan that left. */
void mbu_stl_loan_init(MbUserCall &c);
void mbu_stl_period(MbUserCall &c);
int mbu_step_stl_capint_reduce(MbUserCall &c);

/* ---- Subset groups (cmombs_user_subset.cpp) ---- */

struct GROUP;
/* Which subset groups a distribution reaches: strip, WAC IO and PNOTE
** groups, the plain ones, or both. */
enum { MBU_SUBSET_SHARED = 1, MBU_SUBSET_PLAIN = 2, MBU_SUBSET_ALL = 3 };
/* Hands each subset group the loan belongs to at loan period p (a
** negative period: every group of its record) to put with the share of the
** loan's period flows and of its end-of-period balances that the group
** takes. The membership codes are evaluated once a period (slot 0 of the
** record's group numbers keeps the period); a record the pool lacked is
** made for the call and freed after it. own is the loan's own group. */
void mbu_subset_distribute(CMO *cmop, POOL_INFO *pip, MB *mbp, GROUP *own, int p, int kinds,
                           const std::function<void(GROUP *sg, double flow_share, double balance_share)> &put);

#endif
