/*
** REMIC tax information of a deal: the tax trusts (TAX_TRUST, the deal's
** list cmo_tax_trusts in declaration order) and the tax record of each
** tranche (TRTAX, t_taxp, owned by the tranche).
**
** The TAXINFO reader builds both; validation completes them with the
** default trust "UPTIER" and the default tranche records and checks each
** trust. A trust owns its name and its two tranche vectors; the deal's
** teardown frees the list (cmo_free_tax_trust_list) and each tranche its
** record.
**
** The taxable run keeps the statistics' taxable vectors of the last tax
** tranche in TAXCF_STATE (the deal's cmo_taxcfp, owned by the deal, freed
** with it by cm_free_taxcf_state); the handle's TAXQSI, TAXOID and TAXCF
** result vectors point at them until the next statistics call.
*/
#ifndef CMOTAX_H
#define CMOTAX_H

#include <cstdint>

#include "engine/runtime/cmo.h"

struct TRTAX;

/* ---- Trusts ---- */

/* Trust kinds: only REMIC trusts are handled. */
enum { TAX_TRUST_REMIC = 0 };

typedef struct TAX_TRUST {
    struct TAX_TRUST *taxtrust_next;
    char *taxtrust_name;          /* upper case, owned */
    int32_t taxtrust_kind;        /* TAX_TRUST_* */
    int32_t taxtrust_ncollat;     /* must end as 1 */
    int32_t *taxtrust_collat;     /* tranche numbers, owned; ntranches + 1 entries */
    int32_t taxtrust_nregular;    /* the bonds; at least 1 */
    int32_t *taxtrust_regular;    /* tranche numbers, owned; ntranches + 1 entries */
    int32_t taxtrust_residual;    /* tranche number; -1 none yet */
} TAX_TRUST;

/* Tax cash-flow types of a tranche record (trtax_taxcf_type). */
enum { TAXCF_NONE = 0, TAXCF_OID_PART = 1, TAXCF_OID_ALL = 2, TAXCF_OID_NONE = 3, TAXCF_PREMIUM = 4,
       TAXCF_EXCLUDE_FROM_REMIC = 5 };

/* A tax figure not given. */
inline constexpr double TAX_NOT_GIVEN = 8888888.0;

/* The taxable vectors of the statistics: taxable interest, accrual of
** discount and total taxable income by result period, taxcf_n entries
** each. */
typedef struct TAXCF_STATE {
    double *taxcf_int;
    double *taxcf_oid;
    double *taxcf_total;
    int32_t taxcf_n;
    unsigned char taxcf_in_collat;   /* the statistics of a trust's collateral run inside those of "COLLAT" */
    unsigned char taxcf_pv_pass;     /* the statistics run for the present values: no taxable steps */
} TAXCF_STATE;

/* ---- TAXINFO records (cmotax.cpp) ---- */

/* Reads the rest of one TAXINFO record (TRUST or TRANCHE). */
void cm_pars_taxinfo(CMO *cmop);
/* Frees every trust of the list and clears the head. */
void cmo_free_tax_trust_list(CMO *cmop, TAX_TRUST **headp);
/* The tax steps of the statistics call for deals run for taxable cash
** flows: the residual's income before the statistics, each tranche's
** taxable income once the flows are set up. */
void qlm_stats_prep_res_tr_taxcf(struct QELM *qelmp, int trancheno);
void qlm_stats_calc_tr_taxcf(struct QELM *qelmp, int trancheno);
/* Releases the taxable vectors of the deal. */
void cm_free_taxcf_state(CMO *cmop);

/* ---- The taxable run (cmotax.cpp) ---- */

/* One run at the pricing speeds and tax index levels (internal run name,
** speed type 13, the speeds from the pool callback). */
void cm_run_pricing_cf(struct QELM *qelmp);
/* The pool callback of that run: the pricing speeds of the pool's group. */
void cm_pptax_prepay_fcn(struct QELM *qelmp, void *pool, int period, int month, int n_speeds, double *vspeeds);
/* The index callback of that run: the index flat at its subname's tax level. */
void cm_pptax_index_subname_fcn(struct QELM *qelmp, int indexno);
/* Each tax tranche's present values at its issue yield into the result
** store (TAXPV), by result period. */
void qlm_calc_pricing_dskio_pv(struct QELM *qelmp);

/* A deal with tax information whose host asked for taxable cash flows. */
bool cm_deal_runs_taxable_cf(const CMO *cmop);

/* ---- Validation (cmoacct_tax.cpp) ---- */

/* Completes and checks the deal's tax information; builds the default
** trust when none was declared. */
void cm_validate_taxinfo(CMO *cmop);
/* Completes the record of one regular tranche: its issue figures and its
** cash-flow type. Nothing for a tranche without a record. */
void cm_validate_tax_tranche(CMO *cmop, int trancheno);
/* A new record for the tranche: nothing given, then the tranche's own issue
** price per 100 and issue yield where it has them. */
struct TRTAX *cm_setup_default_tax_tranche(CMO *cmop, int trancheno);
/* Fills the missing one of the issue yield and the issue price of the
** tranche's record. */
void cm_calc_tr_issue_yield(CMO *cmop, struct TRANCHE *trp);
/* The same deal opened again from its directory as of the date, for the
** tax pricing runs; the caller frees it with cm_free_tax_deal. A failed
** open is fatal. */
struct QELM *cm_pars_tax_deal(CMO *cmop, long date);
/* Frees a handle of cm_pars_tax_deal with its options block; clears it. */
void cm_free_tax_deal(struct QELM **hpp);

#endif
