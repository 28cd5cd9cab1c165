/*
** Deal expenses as the tranche side reaches them: the expense record, its
** lookup by name, its payment block and its pseudo tranche.
**
** Expenses hang from cmo_first_expp in order of declaration. An expense's
** block is a block of the deal's block list (freed with it); its name and
** full name belong to the expense; cm_free_expenses releases the records.
*/
#ifndef CMOEXPENSE_H
#define CMOEXPENSE_H

#include <cstdint>

#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"

/* One named value of an expense; the three values are -1e20 until set. */
typedef struct EXPMISCVAL {
    struct EXPMISCVAL *emv_next;
    char *emv_name;                      /* owned */
    char *emv_full_name;                 /* owned, or NULL */
    EXPR emv_expr;                       /* owned, or NULL */
    int32_t emv_no;                      /* from 1 */
    double emv_cdi_val;
    double emv_settle_val;
    double emv_latest_val;
    double emv_cur_val;                  /* the run's value of the current period */
} EXPMISCVAL;

typedef struct EXPENSE {
    struct EXPENSE *exp_next;
    char exp_name[CMO_NAME_FIELD_SIZE];  /* name field (long-name form allowed) */
    char *exp_full_name;                 /* owned, or NULL */
    int32_t exp_no;                      /* from 1 in order of declaration */
    int32_t exp_groupno;
    int32_t exp_trancheno;               /* the tranche it is tied to, 0 none */
    unsigned char exp_declared;          /* 1 once its record declared it; 0 named only */
    unsigned char exp_no_build_tranche;
    double exp_amount;
    struct BLOCK *exp_blkp;              /* its payment block, NULL until built */
    /* -- the EXPENSE record's fields -- */
    char *exp_description;               /* owned, or NULL */
    char *exp_type;                      /* owned, or NULL */
    int32_t exp_pmtcalc;                 /* position in the payment-calculation list, 0 unset */
    int32_t exp_ref_trno;                /* reference tranche */
    EXPR exp_formula;                    /* owned, or NULL */
    double exp_unpaid_amt;
    double exp_cur_unpaid_amt;
    double exp_reported_paid_amt;
    EXPMISCVAL *exp_miscval_list;        /* owned chain */
    int32_t exp_n_miscval;               /* highest MISCVAL number */
    unsigned char exp_payby;             /* RULES 0, COLLECTION 1, MONTHLY_RULES 2, MONTHLY_COLLECTION 3; 92 */
    unsigned char exp_unnamed;
    unsigned char exp_unpaid_int_mode;
    struct INTRATE *exp_unpaid_int_rate; /* UNPAID_INT_RATE with its DAYCOUNT and BUSINESSDAY rules, owned */
    /* -- the latest update's amounts, kept when the deal steps back through earlier months -- */
    double exp_latest_unpaid_amt;        /* UNPAID_AMT of the latest update */
    double exp_latest_paid_amt;          /* REPORTED_PAID_AMT of the latest update (1e-20 a payment of 0; 0 none) */
    /* -- the run's amounts (engine/period/cmopay_expense.cpp) -- */
    double exp_cur_amt;                  /* fell due this period; CM_EXP_NOT_COMPUTED until computed */
    double exp_total_due;                /* everything owed, unpaid amounts included */
    double exp_paid_amt;                 /* paid this period */
    double exp_last_rate;                /* the last rate the unpaid amount earned */
    unsigned char exp_old_form;          /* paid in full, not limited by the collection account */
} EXPENSE;

/* An expense's current amount not computed yet in this period. */
#define CM_EXP_NOT_COMPUTED (-9999999.0)

/* Values not set of an expense's MISCVALs. */
#define CMO_EXPMISCVAL_UNSET (-1e20)

/* The expense of that name (a name field or plain text), or NULL; with
** create, a missing one is appended, named only. A name with a double
** quote or a line break is refused when the expense would be made: rule
** text generated for expenses quotes the name. */
void *cm_name_expp(CMO *cmop, const char *name, int create);
/* The same, telling in *newp (when given) whether the expense was made. */
EXPENSE *cm_name_expp(CMO *cmop, const char *name, int create, int *newp);
/* The expense of that number; with report, a missing one is fatal. */
EXPENSE *cm_expno_expp(CMO *cmop, int number, int report);
/* The MISCVAL of that name (exact), made with create. */
EXPMISCVAL *cm_expmiscvalp(CMO *cmop, EXPENSE *expp, const char *name, int create);
/* Makes the expense's payment block (in the deal's block list), stores it
** in exp_blkp and returns it. */
BLOCK *cm_build_expense_blkp(CMO *cmop, EXPENSE *expp);
/* Makes the expense's pseudo tranche; NULL for NO_BUILD_TRANCHE. */
TRANCHE *cm_make_expense_tranche(CMO *cmop, EXPENSE *expp);
void cm_free_expenses(CMO *cmop);
/* An EXPENSE (unnamed_form 0) or EXPENSES record at the cursor, in its
** update form when asked; the expense read, or NULL when none was. */
EXPENSE *cm_pars_expense_record(CMO *cmop, int unnamed_form, int update_form);
/* Fills each selected value of every expense MISCVAL with an expression
** that is still unset, from one evaluation of the expression per MISCVAL:
** mask 1 the CDI value, 2 the settlement value, 4 the latest value. */
void cm_update_expmiscvals(CMO *cmop, int mask);

/* The deal clock's tranche services the expense tranche uses. */
void cm_calc_tranche_py_factor(CMO *cmop, TRANCHE *trp);
void cm_alloc_hist_pmts(CMO *cmop, TRANCHE *trp, int length);

#endif
