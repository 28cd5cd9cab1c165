/*
** Collateral transaction files (CDX): trades of a managed deal's collateral
** read from a record file and applied as one numbered transaction set,
** and their undo, newest first.
**
** Each applied transaction is a CDX_TRANSACT on the deal's stack
** cmo_transact_last (newest first). An asset a SELL took out of the
** collateral list, or the old description a CHANGE replaced, belongs to
** its transaction (ctr_owns_pip) and is freed with it by
** cm_free_last_transact; the stack is emptied when the pool list is freed.
** The transaction also keeps the group's CASH state as it stood before it,
** so that undo puts the cash, the initial proceeds and the cash-day sum
** back exactly.
**
** A set that fails part way is undone whole before cmo_pars_cdx returns 2:
** its transactions leave the stack and the collateral list and the cash are
** as they were before the set.
*/
#ifndef CMOCDX_H
#define CMOCDX_H

#include <cstdint>

#include "engine/runtime/cmo.h"

struct POOL_INFO;

#define CMO_MAX_TRANSACT_SETS 50
#define CDX_AMOUNT_ALL (-9999999.0) /* AMOUNT ALL */
#define CDX_REF_TEXT_MAX 16379      /* characters of a joined REF text */

/* Kinds of transaction (ctr_kind). */
enum { CDX_BUY = 0, CDX_BUY_ADDL = 1, CDX_SELL = 2, CDX_SELL_PART = 3, CDX_CHANGE = 4 };

/* The CASH state of a group before a transaction, restored by its undo. */
typedef struct CDX_CASH_STATE {
    double ccs_curbal, ccs_origbal, ccs_factor, ccs_int_frac, ccs_princ_frac;
    double ccs_init_proceeds, ccs_init_int_proceeds, ccs_init_princ_proceeds; /* of group 0 */
    double ccs_days_bal;
    unsigned char ccs_saved; /* the transaction moved cash */
} CDX_CASH_STATE;

typedef struct CDX_TRANSACT {
    int32_t ctr_setno;
    int32_t ctr_kind;           /* CDX_* */
    int64_t ctr_date;           /* YYYYMMDD */
    struct POOL_INFO *ctr_pip;  /* the asset; for CHANGE the replaced description once applied */
    double ctr_amount;          /* face amount; CDX_AMOUNT_ALL */
    double ctr_price;           /* percent */
    double ctr_princ_cash;      /* principal cash of the price (negative for a purchase) */
    double ctr_accrued_int;     /* accrued interest cash (negative for a purchase) */
    unsigned char ctr_qualified_id; /* LOAN_ID carried "::TR=" or "::SEQNO=" */
    struct CDX_TRANSACT *ctr_next;  /* applied before this one */
    int32_t ctr_seqno;          /* running number, 1 for the first */
    unsigned char ctr_owns_pip; /* the asset is out of the list and freed with the record */
    char *ctr_prev_id;          /* identifier of the asset before a removed or replaced one, owned */
    char *ctr_prev_trname;      /* its tranche name, owned */
    struct CDX_TRANSACT *ctr_group_prev; /* the group's latest transaction before this one */
    CDX_CASH_STATE ctr_cash_before;
    unsigned char ctr_in_effect; /* its change of the list is made (BUY appended, SELL out, CHANGE swapped) */
} CDX_TRANSACT;

/* A transaction set as the interface worker keeps it. */
typedef struct CDX_TRANSACT_SET {
    int32_t cts_setno;
    char *cts_fname;
    int32_t cts_first_seqno; /* running numbers of its first and last transaction; 0 none */
    int32_t cts_last_seqno;
} CDX_TRANSACT_SET;

/* A group's CASH collateral element: its CASH asset (in the collateral
** list, not owned) and the accumulated days x cash balance. Owned by the
** group. */
typedef struct GROUP_CASH {
    struct POOL_INFO *gcash_pip;
    double gcash_days_bal;
    double gcash_other_bal;
} GROUP_CASH;

/* ---- Applying and undoing ---- */

/* Reads the CDX file and applies its transactions as the set: 0 applied,
** 1 nothing to do (no name and no text, or no such file), 2 failed (the
** message is in the deal's error block; the set is undone). */
int cmo_pars_cdx(CMO *cmop, const char *fname, const char *text, int n, struct POOL_INFO **vpips,
                 CDX_TRANSACT_SET *setp);
/* Balances and cash of one transaction: apply 1 or undo 0. 0 done, 1 with
** the reason in msg (of msg_size bytes) and nothing changed. */
int cm_transact_calc(CMO *cmop, CDX_TRANSACT *trp, int apply, char *msg, int msg_size);
/* Finds an asset by its key (identifier with "::TR=" and "::SEQNO="
** qualifiers) in the collateral list; *prevpp gets the asset before it. */
void cmo_find_in_collat_list(CMO *cmop, const char *key, int n, struct POOL_INFO **vpips, int strict,
                             struct POOL_INFO **prevpp, struct POOL_INFO **foundpp, double amount);
/* Swaps the CHANGE transaction's asset with the listed asset of the same
** identifier (fname when applying, NULL when undoing). */
void cm_replace_pip_by_transact(CMO *cmop, CDX_TRANSACT *trp, const char *fname);
/* Undoes the newest transaction and frees it; nothing on an empty stack. */
void cm_remove_last_transact(CMO *cmop);
/* Pops the newest transaction and frees it with what it owns. */
void cm_free_last_transact(CMO *cmop);
/* Frees a set record (its file name with it) and clears the pointer. */
void cm_free_transact_set(CMO *cmop, CDX_TRANSACT_SET **setpp);
/* Frees the deal's set table with every set; the last set becomes 0. */
void cm_free_transact_sets(CMO *cmop);
/* The record-file layer's message callback: the text becomes the deal's
** error message. */
void cm_datapipe_errmsg(void *userp, const char *msg);

/* ---- Services of other subsystems ---- */

/* Code 1: a new asset from a collateral line given as text; non-zero on
** failure with the message in the deal's error block. */
int qelm_make_struct(QELM *qelmp, int code, const char *text, void **resultp);
/* The payments a year of the pool's current stage; *placep and *countp as
** the projection defines them. */
int cmo_pi_to_freq(CMO *cmop, struct POOL_INFO *pip, int months, int16_t *placep, int16_t *countp);

#endif
