/*
** Student loans and benefit programs: the student-loan record PI_STL of a
** loan's servicing record, its ordered list of future status changes and
** the check that turns the list into status starts and a repayment term,
** the save and restore around a forced move into repayment, the deal's
** benefit programs (BENEFIT_PROGRAM and STL_BENEFIT_PROGRAM records) and a
** loan's list of programs with their eligibility fractions.
**
** Ownership: the servicing record owns its PI_STL (cm_free_pistlp runs from
** cmo_free_piservp); a PI_STL owns its texts, SAP formula, step-up record,
** benefit list, status-change list and saved copy. The deal owns its
** programs (cm_free_bp_list runs from cm_free_mpip); loans' lists
** point at them.
*/
#ifndef CMOSTL_H
#define CMOSTL_H

#include <cstdint>

#include "engine/runtime/cmo.h"
#include "formula/parseval.h"

struct POOL_INFO;
struct DEFINEVAR;
struct STEPUP_INFO;

/* Student-loan statuses: positions of stl_status_list. */
enum { STL_SCHOOL = 0, STL_GRACE = 1, STL_DEFERRAL = 2, STL_FORBEARANCE = 3, STL_REPAY = 4, STL_IN_IBR = 5,
       STL_POST_IBR = 6, STL_N_STATUS = 7 };
extern const char *const stl_status_list[STL_N_STATUS + 1];

/* One status change: the status begins at month stchg_nmon (-1: to be
** removed by the check). */
typedef struct STL_STCHG {
    struct STL_STCHG *stchg_next;
    int32_t stchg_status;
    int32_t stchg_nmon;
} STL_STCHG;

/* The loan projection's student-loan work record; only the head of the
** status-change list is kept here. */
typedef struct WSTL {
    STL_STCHG *wstl_changes;
} WSTL;

/* Status information saved before a forced move into REPAY. */
typedef struct STL_SAVED {
    int32_t stlsav_status;          /* -1 nothing saved */
    int32_t stlsav_nmon_to_repay;
    int32_t stlsav_nmon_to_intcap;
    int32_t stlsav_force_reset;
    int32_t stlsav_status_start[STL_N_STATUS];
    int32_t stlsav_remterm;
    double stlsav_accruedint;
    double stlsav_factor;
    STL_STCHG *stlsav_changes;
} STL_SAVED;

/* A benefit program of the deal. */
typedef struct CMOBP {
    char *cmobp_name;
    int32_t cmobp_type;             /* 0 RATERED, 1 BALRED */
    int32_t cmobp_category;         /* 0 UNKNOWN, 1 ACH, 2 OTP */
    int32_t cmobp_start;
    double cmobp_amount;
    struct DEFINEVAR *cmobp_participate_var;
    char *cmobp_full_name;
    char *cmobp_description;
    struct CMOBP *cmobp_next;
    int32_t cmobp_number;
    int32_t cmobp_is_stl;
    int32_t cmobp_recast;
    int32_t cmobp_back;
} CMOBP;

/* A loan's benefit programs: room for every program of the deal and a
** terminating null, with the eligibility fraction in the same slot. */
typedef struct LOAN_BP_LIST {
    CMOBP **lbp_programs;
    double *lbp_fracs;
} LOAN_BP_LIST;

/* Slots of the delay queues of a student loan's subsidy, special
** allowance and consolidation fee: a lag of 0 to 12 periods. */
enum { STL_MAX_LAG = 12, STL_N_COHORTS = 4 };

struct STL_COHORT;

/* A student loan's work state for a run (the loan's own is embedded in its
** PI_STL; each status cohort begins with one). Amounts are per loan in the
** calculator block's units; vectors are owned and hold stl_*_cap doubles. */
typedef struct STL_STATE {
    int32_t stl_status;             /* status in force (4 once the term stretch has started) */
    int32_t stl_first_fee_per;      /* loan period that starts the loan's own clock */
    int32_t stl_repay_fee_per;      /* period in which repayment (and its fee) starts */
    int32_t stl_repay_term;         /* repayment periods */
    int32_t stl_amort_per;          /* period from which amortisation runs */
    double stl_cons_fee_amt;        /* consolidation fee of the period */
    int32_t stl_cons_fee_lag;       /* 0 .. STL_MAX_LAG */
    double stl_cons_fee_queue[STL_MAX_LAG + 1];
    double stl_isp_pmt;             /* interest subsidy paid in the period */
    double stl_isp_base;            /* subsidised interest of the period (IN_IBR, proration) */
    double stl_isp_new;             /* subsidy earned in the period */
    double stl_isp_accrued;         /* subsidy earned and not yet paid */
    double stl_cohort_isp_accrued;  /* subsidy accrued by the cohorts; cleared each period */
    double stl_capint;              /* interest capitalised */
    int32_t stl_isp_to_next_pay;    /* periods to the next subsidy payment */
    int32_t stl_isp_pay_period;     /* a cohort's copy of the loan's subsidy payment period */
    int32_t stl_isp_lag;            /* 0 .. STL_MAX_LAG */
    double stl_isp_queue[STL_MAX_LAG + 1]; /* payments on their way, slot 0 arriving now */
    double stl_isp_pending;         /* sum of the payments still on their way */
    double stl_sap_pmt;             /* special allowance paid in the period */
    double stl_sap_accrued;         /* special allowance accrued since the last payment */
    double stl_sap_new;             /* special allowance of the period */
    int32_t stl_sap_lag;            /* 0 .. STL_MAX_LAG */
    double stl_sap_queue[STL_MAX_LAG + 1];
    int32_t stl_sap_to_next_pay;
    double stl_capint_pending;      /* interest waiting to be capitalised */
    double stl_capint_sched;        /* part of it taken from principal and scheduled principal */
    double stl_extra_amt;
    double stl_servfee_amt;         /* servicing fee of the period set by the loan */
    double stl_repay_fee_amt;       /* repayment fee capitalised in the period */
    double stl_capint_short;        /* interest shortfall capitalised in the period (cohorts) */
    double stl_defint_bal;          /* deferred-interest balance */
    double stl_units_amt;           /* units times the surviving fraction */
    double stl_isp_start_frac;      /* subsidy proration: none before stl_isp_start_per, the fraction in it */
    int32_t stl_isp_start_per;
    double stl_cons_start_frac;     /* the same for the consolidation fee */
    int32_t stl_cons_start_per;
    int32_t stl_status5_per;        /* month IN_IBR began */
    double stl_ibr_base_pmt;        /* the REPAY payment when IN_IBR began */
    int32_t stl_ibr_n_factors;      /* IBR payment factors by month of IN_IBR (borrowed) */
    const double *stl_ibr_vfactors;
    int32_t stl_intcap_cnt;         /* periods to the next capitalisation */
    double stl_index_val;           /* index value of the last coupon reset */
    double stl_benefit_rate;        /* benefit rate reduction in force */
    double stl_benefit_rate_used;   /* the part of it taken off the coupon */
    unsigned char stl_model;        /* 0 not set up, 1 cohorts made, 2 term stretch started */
    STL_STCHG *stl_tsf_stchgp;      /* the change to REPAY made when the stretch starts, owned */
    struct STL_COHORT *stl_cohortp[STL_N_COHORTS]; /* DEFERRAL, FORBEARANCE, IN_IBR, REPAY; owned */
    int32_t stl_tsf_n;              /* entries of the annuity tables in use */
    int32_t stl_tsf_cap;
    double *stl_tsf_va;             /* (1 + r)^k */
    double *stl_tsf_vb;             /* sum of (1 + r)^j for j < k */
    double stl_tsf_rate;            /* period rate r of the tables */
    double stl_tsf_pmt;             /* payment per unit of the tables */
    int32_t stl_bucket_first;       /* remaining terms spanned by the buckets */
    int32_t stl_bucket_last;
    int32_t stl_vbucket_cap;
    double *stl_vbucket;            /* balance by remaining term */
    int32_t stl_n_aging;
    int32_t stl_vaging_cap;
    double *stl_vaging;             /* aging conveyor */
    /* Prepayment and default switches by status: 3 not yet decided, 2 and
    ** 1 by the deal's all-status variables, 0 off; *_off while the work
    ** record's assumption is switched off. */
    int32_t stl_prep_ok, stl_prep_off, stl_def_ok, stl_def_off;
    unsigned char stl_saved_prep_type, stl_saved_def_type; /* the work record's, saved in period 1 */
    double stl_saved_smm, stl_saved_mdr;
    int16_t stl_saved_n_delinq_rates, stl_saved_n_delinq_buckets;
    double stl_benefit_int;         /* interest of the benefit rate reduction in the period */
    double stl_sap_start_frac;      /* special-allowance proration: none before stl_sap_start_per, the fraction in it */
    int32_t stl_sap_start_per;
} STL_STATE;

typedef struct PI_STL {
    char *pistl_descr;
    char *pistl_school_type;
    int32_t pistl_status_start[STL_N_STATUS];
    int32_t pistl_nmon_to_repay;
    int32_t pistl_repay_term;
    int32_t pistl_payments_made;
    int32_t pistl_reset_period;
    int32_t pistl_nmon_to_reset;
    int32_t pistl_force_reset;
    int32_t pistl_indextype[STL_N_STATUS];
    int32_t pistl_index_lookback[STL_N_STATUS];
    double pistl_margin[STL_N_STATUS];
    double pistl_ratecap[STL_N_STATUS];
    double pistl_indexval;
    double pistl_repayment_fee;
    int32_t pistl_isp;
    int32_t pistl_isp_pay_period;
    int32_t pistl_isp_to_next_pay;
    int32_t pistl_sap;
    double pistl_sap_margin[STL_N_STATUS];
    int32_t pistl_sap_indextype[STL_N_STATUS];
    int32_t pistl_sap_index_lookback[STL_N_STATUS];
    EXPR pistl_sap_rate_expr;
    int32_t pistl_sap_pay_period;
    int32_t pistl_sap_to_next_pay;
    int32_t pistl_sap_rebate;
    int32_t pistl_int_defer[STL_N_STATUS];
    int32_t pistl_prn_defer[STL_N_STATUS];
    double pistl_accruedint;
    int32_t pistl_intcap_period;
    int32_t pistl_nmon_to_intcap;
    int32_t pistl_status;
    int32_t pistl_guar;
    double pistl_guar_pct2;
    double pistl_guar_pct1;
    double pistl_cons_fee;
    int32_t pistl_paym_reset_when;  /* RATE 1, NEGAM 2, FREQ 4 */
    int32_t pistl_paym_reset_period;
    int32_t pistl_paym_nmon_to_reset;
    int32_t pistl_units_int;
    double pistl_units;
    double pistl_per_unit_serv_fee[STL_N_STATUS];
    int32_t pistl_servfee_method;   /* SUM 0, MIN 1, MAX 2 */
    int32_t pistl_ffelp;
    int32_t pistl_loan_type;        /* PRIVATE 1 .. OTHER 8 */
    int64_t pistl_disbursement;
    double pistl_minpmt_amt[STL_N_STATUS];
    double pistl_ibr_pmt_frac;
    struct STEPUP_INFO *pistl_repay_stepupp; /* owned */
    LOAN_BP_LIST *pistl_bplist;
    WSTL pistl_wstl;
    STL_SAVED *pistl_savedp;
    /* The host's IBR payment-fraction override (SET_PI_STL_IBR_PMT_FRAC):
    ** the count and the loan's own copy of the fractions, 0 and NULL none. */
    int32_t pistl_ibr_override_n;
    double *pistl_ibr_override_fracs;
    STL_STATE stl_state;            /* the loan's work state for the run */
} PI_STL;

/* A status cohort of a student loan under the term stretch: a state of the
** same layout and the cohort's own share, balance and calculator block. */
typedef struct STL_COHORT {
    STL_STATE stlc_state;
    int32_t stlc_max_term;          /* longest remaining term */
    double stlc_share;              /* share of the loan */
    double stlc_bal;
    double stlc_pmt;
    int32_t stlc_isp_on_short;      /* unpaid interest of the status is paid as subsidy */
    int32_t stlc_no_prepay;
    int32_t stlc_no_default;
    int16_t stlc_belong_n;          /* saved subset-group membership marker, -1 at the start */
    int32_t stlc_belong_cap;
    unsigned char *stlc_belong;     /* saved membership codes, owned */
    struct MB *stlc_mbp;            /* the cohort's calculator block (not owned) */
} STL_COHORT;

/* The pool's student-loan record (cmpiserv_stlp), or null. */
PI_STL *cm_pip_stlp(const POOL_INFO *pip);
/* Gives the pool's servicing record (made when missing) a new PI_STL. */
PI_STL *cm_malloc_pistlp(CMO *cmop, POOL_INFO *pip);
/* Releases the record, its run state through the hook below among them. */
void cm_free_pistlp(CMO *cmop, PI_STL **stlpp);
/* The release of a record's run state (stl_state), which the loan step
** fills; set by the loan step (engine/loanstep/cmostl_run_status.cpp)
** at static initialisation. While none is set, no state was made. */
typedef void (*CM_STL_STATE_FREE_FCN)(CMO *cmop, STL_STATE *st);
void cm_stl_set_state_free_hook(CM_STL_STATE_FREE_FCN fcn);

void cm_addto_stl_status_change_list(CMO *cmop, WSTL *wp, int nmon, int status);
void cm_free_stl_status_change_list(CMO *cmop, STL_STCHG **headp);
int32_t cm_interupted_repay_pers(CMO *cmop, const WSTL *wp, int from, int to);
/* msgbuf (size msgsize) or null; quiet 1 repairs silently; remterm_flag 1
** checks changes against the remaining term. */
void cm_check_stl_nmon_to_status(CMO *cmop, POOL_INFO *pip, char *msgbuf, size_t msgsize, int quiet,
                                 int remterm_flag);
void cm_save_stl_info(CMO *cmop, POOL_INFO *pip, int restore);
void cm_set_pi_stl_status_to_repay(CMO *cmop, POOL_INFO *pip, int restore);

/* Benefit programs. */
void cm_pars_benefit_program(CMO *cmop, int code);
CMOBP *cm_find_cmobpp_from_name(CMO *cmop, const char *name, int must);
int cm_fill_loan_benefit_program_vectors(CMO *cmop, int is_stl, const char *name, CMOBP **programs, double *fracs,
                                         double frac);
void cm_pars_loan_bp_list(CMO *cmop, POOL_INFO *pip, CMOBP ***programsp, double **fracsp);
/* The deal's programs, and a loan's list. */
void cm_free_bp_list(CMO *cmop);
void cm_free_loan_bp_list(CMO *cmop, LOAN_BP_LIST **lpp);

/* Raises the pools' longest remaining term (cmo_max_remterm) to cover a
** student loan's interest-subsidy, special-allowance and income-based
** repayment periods; 1 when it rose. */
int cm_set_max_pools_remterm_stl(CMO *cmop, struct POOL_INFO *pip, PI_STL *stlp);

#endif
