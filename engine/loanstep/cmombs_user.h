/*
** The per-loan step callback: the one function through which the loan
** calculator reaches the deal at fixed steps of its work set-up and of
** every period (loan set-up, terms in force, rate fractions, the loan's
** PrepayScript, the host's loan-governing hook, lockouts, limits,
** penalties, cash-flow adjustments and the collection of each period into
** the loan's groups). The pool bridge installs it into a pool's block.
**
** The callback keeps no state of its own: everything lives in the block,
** its work record and per-loan record (WAD, allocated by the loan set-up
** and freed with the work record), the pool's records and the groups.
*/
#ifndef CMOMBS_USER_H
#define CMOMBS_USER_H

#include "engine/calc/cmbs.h"

struct CMO;
struct POOL_INFO;

/* Step codes. */
enum {
    USER_1PER_FCN_LOAN_INIT = 0,
    USER_1PER_FCN_CURPER_TERMS = 1,
    USER_1PER_FCN_CURPER_PMT_CALC = 2,
    USER_1PER_FCN_CURPER_DRAW_RATE = 3,
    USER_1PER_FCN_CURPER_RATE_FRAC = 4,
    USER_1PER_FCN_CURPER_SERV_FRAC = 5,
    USER_1PER_FCN_BALLOON_EXTEND_FRAC = 6,
    USER_1PER_FCN_BALLOON_EXTEND = 7,
    USER_1PER_FCN_PREPAY_SCRIPT = 8,
    USER_1PER_FCN_GOVERN_LOANCF = 9,
    USER_1PER_FCN_PREPAY_LOCKOUT = 10,
    USER_1PER_FCN_CURPER_PREPAY_LIMIT = 11,
    USER_1PER_FCN_PREPAYPENALTY_YM = 12,
    USER_1PER_FCN_CURPER_COLLECT = 13,
    USER_1PER_FCN_CURPER_ARREARS = 14,
    USER_1PER_FCN_CURPER_CURPMT_CALC = 15,
    USER_1PER_FCN_CURPER_AMORT_CALC = 16,
    USER_1PER_FCN_PREPAYPENALTY_RULE78 = 17,
    USER_1PER_FCN_DEFAULT_LOCKOUT = 18,
    USER_1PER_FCN_CURPER_DRAW_FRAC = 19,
    USER_1PER_FCN_CURPER_CFADJ = 20,
    USER_1PER_FCN_CURPER_ADDL_PMT = 21,
    USER_1PER_FCN_CURPER_GROUP_ACCUM = 22,
    USER_1PER_FCN_ARM_PMT_RESET = 23,
    USER_1PER_FCN_CURPER_RML_DRAW = 24,
    USER_1PER_FCN_CURPER_CFADJ_REDUCE = 25,
    USER_1PER_FCN_FORB_RECOV_FRACS = 26,
    USER_1PER_FCN_FINISH = 27,
    USER_1PER_FCN_IS_DEFEASED = 28,
    USER_1PER_FCN_CFADJ_SCALE = 29,
    USER_1PER_FCN_STL_CAPINT_REDUCE = 30,
    USER_1PER_FCN_N_STEPS = 31
};

/* ---- The callback ---- */

/* The step callback (an MB_USER_1PER_FCN): the deal, the pool, the block,
** the step 0 .. 30 and its data. Returns the step's result (0 but for the
** steps that answer a question). The deal's current collateral period,
** deal period and date describe the loan's period while the step runs and
** are restored on every exit. A step above 30 raises
** "CM_MB_USER_1PER_FCN: bad step". */
int cm_mb_user_1per_fcn(void *dealp, void *poolp, MB *mbp, int step, void *stepdata);

/* The host's loan-governing hook (cmo_opinfo_govern_loancf_fcn of the deal):
** the handle, the pool and the loan's work record. It may change the
** period's speed settings and asks the engine to convert a speed by
** leaving -999999 in w_smm or w_mdr. */
typedef void (*CMO_GOVERN_LOANCF_FCN)(void *qelmp, struct POOL_INFO *pip, MB_WORK *wp);

/* ---- Loan services ---- */

/* The loan's per-loan record, allocated zero-filled (wad_mult 1) when the
** work record has none. */
WAD *cm_alloc_wadp(CMO *cmop, MB_WORK *wp);

/* Releases what a per-loan record owns (its rate modifications, swap
** ring, arrears and modification-run records) and, unless keep is set, the
** record, clearing *wadpp. */
void cm_free_wadp(CMO *cmop, WAD **wadpp, int keep);

/* Applies the loan's rate modifications (wad_ratemods) and its interest
** reduction to w_grossrate; keeps the cut in wad_rate_cut. */
void cm_apply_wad_ratemods(MB_WORK *wp, WAD *wadp);

/* The balloon extension in force for the loan of a work record: entry
** w_n_balloonext of the run's extensions (the assumptions in force), the
** last one once all have been used, or null when the run has none. */
struct BALLOONEXT *cm_balloonext_in_force(CMO *cmop, const MB_WORK *wp);

/* The cash-flow assumptions a loan of the deal runs with: the worker
** thread's copy, else the top deal's handle's; null without either. */
struct CFASSUM *cm_loan_cfassum_in_force(CMO *cmop);

/* Sets the deal's balloon extensions in force (cmo_default_balloonextp,
** cmo_n_balloon_extensions) for the pool's loan: the run's, or the loan's
** contracted ones still ahead of it when the run applies them
** (engine/loanstep/cmombs_balloonext.cpp). */
void cm_reset_balloon_extensions(CMO *cmop, struct POOL_INFO *pip);

/* Applies to the loan's block and work record the stage that starts at the
** loan's age per (engine/loanstep/cmombs_stage.cpp): the loan's own stage
** list, else its ARM chain, whose next stage brings its ARM terms and a
** coupon reset (w_force_reset 2); a stage with a payment frequency of its
** own, where the loan allows that, changes the payment cycle, the term and
** the payment. A later stage that pays interest only asks for a payment
** reset (w_force_reset 1). With query_only nothing changes. */
void cm_mb_user_nextstage_loan(CMO *cmop, struct POOL_INFO *pip, MB *mbp, MB_WORK *wp, int per, int query_only);

#endif
