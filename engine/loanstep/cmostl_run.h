/*
** Student loans in the projection: the status change in force at a loan
** age, the annuity tables and balance buckets of the term stretch, the
** status cohorts it splits a loan into, the interest-subsidy payment with
** its delay queue, the loan's starting amounts in its groups, the
** saved subset-group membership of a cohort, the period-start pieces of a
** student loan (IBR start and payment, capitalisation, guarantee) and its
** period end (subsidy, special allowance, fees, payoff, cohorts and the
** nine student-loan amounts into its groups).
**
** The loan's work state is the STL_STATE embedded in its PI_STL; each
** status cohort (STL_COHORT) begins with a state of its own. The state owns
** its vectors, its term-stretch change and its cohorts (cm_stl_free_state).
*/
#ifndef CMOSTL_RUN_H
#define CMOSTL_RUN_H

#include <cstdint>

#include "engine/collat/loanterms/cmostl.h"

struct CMO;
struct POOL_INFO;
struct MB;
struct MB_WORK;
struct WAD;
struct PI_SUBSET_GROUPS;

/* The run's student-loan assumptions (the cash-flow assumptions'
** cfa_stlp): one time-in-status record per cohort kind, or NULL. */
enum { CFASSUM_STL_TSF_STATUS_DEFERRAL = 0, CFASSUM_STL_TSF_STATUS_FORBEARANCE = 1, CFASSUM_STL_TSF_STATUS_IBR = 2,
       CFASSUM_STL_N_TSF = 3 };
typedef struct CFASSUM_STL_TSF {
    int32_t cfastltsf_nfrac;        /* entries of cfastltsf_vfrac: share of the cohort by period */
    double *cfastltsf_vfrac;
    int32_t cfastltsf_npayfrac;     /* entries of cfastltsf_vpayfrac: pay fraction by period */
    double *cfastltsf_vpayfrac;
    int32_t cfastltsf_max_remterm;  /* longest remaining term of the cohort; 0 or less: 480 */
} CFASSUM_STL_TSF;
typedef struct CFASSUM_STL {
    CFASSUM_STL_TSF *cfastl_tsfp[CFASSUM_STL_N_TSF];
} CFASSUM_STL;

/* Status of each cohort slot: DEFERRAL, FORBEARANCE, IN_IBR, REPAY. */
extern const int wstl_tsf_status_vect[STL_N_COHORTS];

/* Releases the environment's scratch area of cohort spreads. */
void cm_free_env_stl_scratch(CMO *cmop, struct CMOENV *envp);
/* Releases what the state owns (vectors, cohorts, the stretch's change). */
void cm_stl_free_state(CMO *cmop, STL_STATE *statep);

/* ---- Status changes ---- */

/* The status change in force at a loan age, or NULL. */
STL_STCHG *cm_get_cur_stchgp(CMO *cmop, const PI_STL *stlp, const STL_STATE *statep, int age);
/* 1 when the status brings a payment; pip and x are not read. */
int cm_non_repay_status_with_payment(CMO *cmop, POOL_INFO *pip, const PI_STL *stlp, int x, int status);

/* ---- Annuity tables and buckets of the term stretch ---- */

void cm_stl_tsf_reset_amort_rate(CMO *cmop, STL_STATE *statep, double rate);
void cm_stl_tsf_extend_amort_n_frac(CMO *cmop, STL_STATE *statep, int n);
/* The level payment of amount over n periods, or (inverse) the balance a
** payment of amount repays over n periods. */
double cm_stl_tsf_comp_pi(CMO *cmop, STL_STATE *statep, int n, int inverse, double amount);
/* w_curpmt from the buckets of remaining term first_per on at rate. */
void cm_stl_tsf_recast(CMO *cmop, int first_per, MB_WORK *wp, STL_STATE *statep, double rate);
/* A state's vector *vp of *capp doubles grown, zero-filled, to need. */
void cm_stl_grow_doubles(CMO *cmop, double **vp, int32_t *capp, int need);
/* The bucket vector grown (zero-filled) to hold index n. */
void cm_stl_bucket_room(CMO *cmop, STL_STATE *statep, int n);
/* (Re)makes the status cohort of slot 0 .. 3 with its assumption record
** (NULL for REPAY or none). */
STL_COHORT *cm_stl_init_wstltsfp(CMO *cmop, MB_WORK *wp, STL_STATE *statep, const CFASSUM_STL_TSF *tsfp, int slot);
/* Sets up (state 0 -> 1) and starts (1 -> 2, in status 2, 3 or 4) the term
** stretch at period per. */
void cm_stl_init_tsf(CMO *cmop, POOL_INFO *pip, MB *mbp, MB_WORK *wp, PI_STL *stlp, STL_STATE *statep,
                     const CFASSUM_STL *cfassump, int status, int per);

/* ---- Interest subsidy ---- */

/* The period's subsidy payment through its delay queue into mb_vinterest
** and mb_vcashflow of period per, cut by the deal's ISP haircut. */
void cm_stl_process_isp_pmt(CMO *cmop, POOL_INFO *pip, const PI_STL *stlp, STL_STATE *statep, MB *mbp, int per);

/* ---- Groups ---- */

/* Adds the loan's starting deferred interest and units (and its status
** stage's balance) to its group. */
void cm_set_init_pool_info_stl(CMO *cmop, POOL_INFO *pip, MB *mbp);
/* Saves the pool's membership codes (marker 65535: none) and restores
** them (codes only for a positive marker). codes holds cap bytes. */
void cm_save_subsetg_belong(CMO *cmop, POOL_INFO *pip, const PI_SUBSET_GROUPS *sgmp, int16_t *marker_out,
                            unsigned char *codes_out, int cap);
void cm_restore_subsetg_belong(CMO *cmop, POOL_INFO *pip, PI_SUBSET_GROUPS *sgmp, int16_t marker_in,
                               const unsigned char *codes_in, int cap);

/* ---- Period start pieces ---- */

/* IN_IBR's first period (m0 + 1 = p, m0 the month it began): the IBR
** start month and the remaining term stretched to m0 + 301 (at most
** w_max_per) when it is not beyond m0 + 300. Returns 1 in that period; the
** caller then stores the REPAY payment as stl_ibr_base_pmt. */
int cm_stl_ibr_start(STL_STATE *statep, MB_WORK *wp, int p, int m0);
/* The IN_IBR payment of period p: the factor of the month times the base
** payment; a shortfall to the interest is subsidised for 36 months after
** the start (loans with interest subsidy) or deferred. */
double cm_stl_ibr_payment(CMO *cmop, const PI_STL *stlp, STL_STATE *statep, MB_WORK *wp, int p, double interest);
/* POST_IBR after 120 months: the payment capped at the IBR base payment,
** the shortfall to the interest deferred. Returns the payment. */
double cm_stl_post_ibr_payment(const STL_STATE *statep, MB_WORK *wp, int p, double pmt, double interest);
/* Capitalises the deferred interest when moving at p + 1 into a status 2
** .. 6, or by the capitalisation countdown. */
void cm_stl_capitalise(CMO *cmop, const PI_STL *stlp, STL_STATE *statep, MB_WORK *wp, int p, int intcap_period);
/* The term stretch's part of period p: the schedule kind once the term
** has run out, stl_tsf_pmt (the payment over the buckets' level
** payments), each cohort's share by its time-in-status record (cut to what
** is left of 1.0, in cohort order; the IBR cohort 0 unless ibr_cohort_on)
** and whether it is kept out of prepayments and defaults by the deal's
** STL_PREP_ALL_STATUS and STL_DEF_ALL_STATUS; the haircuts of the work
** record are the shares kept out. */
void cm_stl_tsf_period(CMO *cmop, POOL_INFO *pip, const PI_STL *stlp, STL_STATE *statep, MB_WORK *wp,
                       const CFASSUM_STL *cfassump, int p, int ibr_cohort_on);
/* The severities of a guaranteed loan. */
void cm_stl_set_guarantee(CMO *cmop, POOL_INFO *pip, const PI_STL *stlp, MB_WORK *wp);

/* ---- Period end ---- */

/* The end of period w_per of a student loan after the calculator projected
** it: capitalisation, subsidy, special allowance, fees, the IBR payoff, the
** cohorts, staying open while subsidies are owed, and the nine amounts
** into the loan's group and status stages. */
void cm_stl_curper_end(CMO *cmop, POOL_INFO *pip, MB *mbp, MB_WORK *wp, WAD *wadp);
/* The status cohorts of a loan under the term stretch at period end. */
void cm_stl_cohorts_curper_end(CMO *cmop, POOL_INFO *pip, MB *mbp, MB_WORK *wp, PI_STL *stlp);

#endif
