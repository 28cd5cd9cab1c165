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
** programs (cm_free_bp_list runs from cm_free_pool_list); loans' lists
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
} PI_STL;

/* The pool's student-loan record (cmpiserv_stlp), or null. */
PI_STL *cm_pip_stlp(const POOL_INFO *pip);
/* Gives the pool's servicing record (made when missing) a new PI_STL. */
PI_STL *cm_malloc_pistlp(CMO *cmop, POOL_INFO *pip);
void cm_free_pistlp(CMO *cmop, PI_STL **stlpp);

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

#endif
