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

#include "engine/parse/cmotranche.h"
#include "engine/runtime/cmo.h"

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
} EXPENSE;

/* The expense of that name (a name field or plain text), or NULL; with
** create, a missing one is appended, named only. */
void *cm_name_expp(CMO *cmop, const char *name, int create);
/* Makes the expense's payment block (in the deal's block list), stores it
** in exp_blkp and returns it. */
BLOCK *cm_build_expense_blkp(CMO *cmop, EXPENSE *expp);
/* Makes the expense's pseudo tranche; NULL for NO_BUILD_TRANCHE. */
TRANCHE *cm_make_expense_tranche(CMO *cmop, EXPENSE *expp);
void cm_free_expenses(CMO *cmop);

/* The deal clock's tranche services the expense tranche uses. */
void cm_calc_tranche_py_factor(CMO *cmop, TRANCHE *trp);
void cm_alloc_hist_pmts(CMO *cmop, TRANCHE *trp, int length);

#endif
