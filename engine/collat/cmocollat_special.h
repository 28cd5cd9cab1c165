/*
** Loan status, student-loan and reverse-mortgage keywords of a pool, and
** the reshaping of the collateral list around the collateral section:
** paid-down removal and the fraction of a child deal its parent holds.
**
** Ownership: a pool owns its loan-status record (pi_loanstatp), released
** with the pool (cm_free_pi_loanstat from cm_free_pip_parts).
*/
#ifndef CMOCOLLAT_SPECIAL_H
#define CMOCOLLAT_SPECIAL_H

#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/runtime/cmo.h"
#include "formula/parseval.h"

struct POOL_INFO;

/* The loan-status record: one slot per status of loanstat_namelist, then
** the loss amount. */
enum { PI_LOANSTAT_N_SLOTS = 14 };
typedef struct PI_LOANSTAT {
    LOANSTAT_SLOT pls_slots[PI_LOANSTAT_N_SLOTS];
    double pls_loss_amount;
} PI_LOANSTAT;
extern const char *const loanstat_namelist[PI_LOANSTAT_N_SLOTS + 1];
void cm_free_pi_loanstat(CMO *cmop, POOL_INFO *pip);

/* The keyword lists of STUDENT_LOAN and REVERSE_MORTGAGE. */
enum { CM_N_STUDENT_LOAN_KEYWORDS = 46 };
extern const char *const cm_student_loan_list[CM_N_STUDENT_LOAN_KEYWORDS + 1];
extern const char *const cm_reverse_mortgage_list[];

/* The pool keywords LOANSTAT, STUDENT_LOAN, REVERSE_MORTGAGE and a
** loan's BENEFIT_PROGRAM list, at the cursor after the keyword. */
void cm_pars_pool_loanstat(CMO *cmop, POOL_INFO *pip);
void cm_pars_student_loan(CMO *cmop, POOL_INFO *pip, int defines_pool);
void cm_pars_reverse_mortgage(CMO *cmop, POOL_INFO *pip);
void cm_pars_pool_benefit_program(CMO *cmop, POOL_INFO *pip);
/* An S line's STRAT RML_MAX_CLAIM_AMOUNT table (the cursor at STRAT) and
** the records after it up to the closing "}". */
void cm_pars_loan_strat(CMO *cmop, POOL_INFO *pip);

/* The credit-default record of a CDS or TRS line (cmpiserv_cdsp), released
** with the servicing record. */
typedef struct PI_CDS {
    unsigned char cds_funded;
    EXPR cds_funding_expr;          /* FUNDED AT, owned */
    unsigned char cds_loss_kind;    /* 1 WRITEDOWN, 2 IMPLIED_WRITEDOWN */
    unsigned char cds_intshort;     /* 0 none, 1 INTSHORT, 2 FIXED_CAP, 3 VARIABLE_CAP */
    EXPR cds_varcap_expr;           /* owned */
    unsigned char cds_at_liquidation;
    unsigned char cds_by_rules;
    double cds_accum_amt;
    double cds_accum_pmt_amt;
    double cds_cap_shortfall;       /* run: capped interest-shortfall protection still owed */
    double cds_carried;             /* run: interest-shortfall protection paid, not yet paid back */
} PI_CDS;
void cm_free_pi_cds(CMO *cmop, void **cdspp);
/* The D line after its loan id: keywords, the derivative type and its
** terms, then the swap check. */
void cm_pars_derivative_line(CMO *cmop, POOL_INFO **pipp, int list_mode, int is_cdi, POOL_INFO *prior,
                             POOL_INFO **tailpp, struct PI_PHASE **phasepp, int *xprefund, int level);
/* Completes and checks a swap asset (CPS, CDS, TRS) against its reference
** asset; flag 1 from the collateral line, 0 from the child-deal pass. */
void cm_validate_parsed_swap_asset(CMO *cmop, POOL_INFO *pip, int flag);
/* A swap asset whose credit-default record covers interest shortfalls or
** implied writedowns of a reference asset backed by a child deal raises
** the child's levels of those tranche result vectors to at least 2, so
** that the child's result store keeps them for the swap. */
void cm_raise_swap_child_levels(CMO *cmop, POOL_INFO *pip);

/* The whole-business record of a W line (cmpiserv_wbp), released with the
** servicing record: income items (formulas or leases), expenses, values. */
typedef struct PI_WB_LEASE {
    struct PI_WB_LEASE *lease_next;
    int32_t lease_origterm, lease_remterm, lease_offterm, lease_pmtcalc_period;
    double lease_curpmt;
    EXPR lease_pmt_expr;            /* PMTCALC, owned */
    char *lease_pmt_text;           /* its text, owned (a later lease parses it again) */
    /* -- run state (engine/loanstep/cmombs_income.cpp) -- */
    int32_t lease_end_per;          /* last period of the lease */
    int32_t lease_next_calc_per;    /* period after which the rent is recalculated */
    double lease_pmt;               /* rent of the period; negative not yet computed */
    /* -- the host's lease records (engine/addlinfo/cmoaddlinfo_setpi_forb.cpp) --
    ** A record of inc_leases is also its lease entry. lease_handed_outp is
    ** the copy of the record given to the host (a shallow copy: it shares
    ** the PMTCALC formula and text), owned by the entry and freed with it;
    ** lease_in_forcep the host's record the deal uses in its place (NULL:
    ** the record itself). An entry an install added (lease_added) holds no
    ** terms of its own; both its pointers are the host's record. */
    struct PI_WB_LEASE *lease_handed_outp;
    struct PI_WB_LEASE *lease_in_forcep;
    uint8_t lease_added;
} PI_WB_LEASE;
typedef struct PI_WB_INCOME {
    struct PI_WB_INCOME *inc_next;
    char *inc_name;                 /* owned, or null */
    int32_t inc_kind;               /* 0 NONE, 1 FORMULA, 2 LEASE */
    EXPR inc_expr;                  /* owned */
    PI_WB_LEASE *inc_leases;        /* owned */
    int32_t inc_as_princ;
    /* -- run state (engine/loanstep/cmombs_income.cpp) -- */
    PI_WB_LEASE *inc_cur_lease;     /* the lease in force (one of inc_leases) */
    double inc_value;               /* income of the period */
    /* -- the host's income record (engine/addlinfo/cmoaddlinfo_piinfo.cpp) --
    ** the copy of the record given to the host (a shallow copy: it shares
    ** the name and formula), owned by the entry and freed with it. */
    struct PI_WB_INCOME *inc_handed_outp;
} PI_WB_INCOME;
typedef struct PI_WB_EXPENSE {
    struct PI_WB_EXPENSE *exp_next;
    char *exp_name;                 /* owned, or null */
    int32_t exp_flags;              /* 0x1 PAY_BY_DEAL */
    EXPR exp_expr;                  /* owned */
    double exp_value;               /* expense of the period (run state) */
} PI_WB_EXPENSE;
typedef struct PI_WB {
    PI_WB_INCOME *wb_incomes;
    PI_WB_EXPENSE *wb_expenses;
    EXPR wb_curval;
    EXPR wb_liqval;
    int32_t wb_liq_frac;            /* 0 after "FRAC " */
} PI_WB;
void cm_free_pi_wb(CMO *cmop, void **wbpp);
/* The first lease record in force of an income, which heads the chain the
** run follows: the host's record where an install put its records in force,
** else the income's own. */
inline PI_WB_LEASE *cm_wb_leases_in_force(const PI_WB_INCOME *in)
{
    PI_WB_LEASE *l = in->inc_leases;
    return l && l->lease_in_forcep ? l->lease_in_forcep : l;
}
/* The W line after its loan id. */
void cm_pars_whole_business_line(CMO *cmop, POOL_INFO **pipp, int list_mode, int is_cdi, POOL_INFO *prior,
                                 POOL_INFO **tailpp, struct PI_PHASE **phasepp, int *xprefund, int level);
/* Checks the leases of one income item (fatal on an incomplete lease). */
void cm_QA_lease_list(CMO *cmop, POOL_INFO *pip, PI_WB_LEASE *leases);

/* Paid-down removal: a group whose pools are all paid down keeps its first;
** every other paid-down pool (exact zero factor, not excluded by kind)
** leaves the list and is freed. */
void cm_remove_paiddown_collat(CMO *cmop);
/* A full pool becomes a line backed by its underlying deal ("%c#%s") when
** that deal's update files are there; 1 when it became (or, for a record
** letter R, was processed as) a re-securitised line (cmocollat_reremic). */
int cm_convert_mega_to_reremic(CMO *cmop, struct POOL_INFO *pip, int letter);
/* The fraction of the child deal that the parent holds; 1.0 when none applies. */
double cm_calc_child_frac_to_parent(CMO *parentp, CMO *childp);
/* Offers re-securitised and repline pools to the host's override-asset
** hook under the underlying deal and tranche names. */
void cm_convert_reremic_replines(CMO *cmop);

#endif
