/*
** INTERNAL: the workers that fill and empty the deal handle (QELM, whose
** layout and ownership rules are the host's header's, engine/runtime/qelm_types.h),
** the handle's internal codes, and the interface's workers of the tranche
** lists, tranche information and opening.
*/
#ifndef QELM_HANDLE_H
#define QELM_HANDLE_H

#include <cstddef>
#include <cstdint>

#include "engine/api/qelm.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/runtime/qelm_magic.h"

/* Positions in the statistics' internal set of vectors (qelm_vinternal):
** 0 .. 3 the utility record's principal, interest, cash flow and balance,
** 4 the surplus, 5 .. 24 codes 4 .. 23, 25 .. 27 codes 26, 27 and 127. */
enum { QELM_IV_SURPLUS = 4, QELM_IV_CODE4 = 5, QELM_IV_CODE26 = 25, QELM_IV_CODE27 = 26, QELM_IV_CODE127 = 27 };

/* ---- Workers of the handle ---- */

/* Fills the handle from its loaded deal record. */
void qelm_deal_fill_qelmp(QELM *qelmp, struct CMO *cmop);
/* Frees what the handle owns except the deal record; nulls each pointer. */
void qelm_deal_free_qelmp(QELM *qelmp);
/* The defaults every freshly opened handle receives. */
void qelm_setup_qelm_defaults(QELM *qelmp, struct CMO *cmop);
/* Frees the texts the library put into the options block's result fields
** (the four message slots and the error file name; the static out-of-
** memory text is never freed) and clears them. */
void qelm_free_qelmmisc_texts(QELMMISC *miscp);

/* The handle's rating-agency list: every agency the engine knows, or the
** deal's own agencies in deal order; then each tranche's ratings are
** renumbered to positions in that list and ratings by other agencies go. */
void cmo_set_rating_agencies(QELM *qelmp);

/* ---- Tranche lists and headers (cmoi_tranches.cpp) ---- */

/* Fills the header fields; returns the deal's number of tranches. */
int cmo_intranches(QELM *qelmp);
/* Fills entry t of the per-tranche vectors. */
void cmo_itninfo(QELM *qelmp, int t);
/* Gives the per-tranche vectors room for n entries (tranches 0 .. n-1),
** the entries kept; new entries are empty, their deal scale 1. */
void qelm_grow_tranche_vects(QELM *qelmp, int n);

/* The third header group; one tranche's payment descriptions and history
** values. */
void cmo_intranches2(QELM *qelmp);
void cmo_intranches3(QELM *qelmp);
void cmo_itninfo2(QELM *qelmp, int t);
void cmo_itninfo3(QELM *qelmp, int t);
/* The handle's tranche list and every tranche's information again, after
** the deal's tranches changed. */
void cmo_refill_tranche_info(QELM *qelmp);
/* A zero-filled vector of n elements of size bytes in the deal's memory,
** and its release (clears the pointer). */
void *qelm_vect_alloc(struct CMO *cmop, int n, size_t size);
void qelm_vect_free(struct CMO *cmop, void **pp, int n, size_t size);
/* Releases the handle's expense pointer vectors, with with_credits its
** credit-enhancement vectors too. */
void cmo_free_qelm_credit_expense_vects(QELM *qelmp, int with_credits);
/* Frees the handle's copy of the deal's #var start values and names. */
void cmo_free_qelm_var_vects(QELM *qelmp);
/* The tranche that reports the deal's surplus (holds its SURPLUS block), 0 none. */
int cm_surplus_trancheno(struct CMO *cmop);
/* 1 while tranche t is before its release (its date to *datep when given). */
int cm_tranche_before_release(struct CMO *cmop, int t, int64_t *datep);

/* ---- Tranche information and price/yield basis (cmoi_trinfo.cpp) ---- */
struct TRANCHE;

/* The basis type for the tranche: 1 principal, 2 notional, else its own. */
int cmo_get_tranche_py_basis_type(QELM *qelmp, struct CMO *cmop, struct TRANCHE *trp, int check);
/* The basis amount (at the original face with at_orig), times scale. */
double cmo_get_tranche_py_basis(QELM *qelmp, struct CMO *cmop, struct TRANCHE *trp, int at_orig, int check,
                                double scale);
/* The outputs of one tranche's information and its result-vector pointers. */
void cm_itranche_info(QELM *qelmp, int t, double *basisp, double *balp, int *dc1p, int *dc2p, double *val1p,
                      double *val2p, double **surplusvp, int *overridep, double face, double scale);
/* The optimal coupon in percent, or 9999999.0 when there is none. */
double cmo_calc_optimal_coupon(struct CMO *cmop, QELM *qelmp, int t, int per);

/* Releases the handle's index table (cmoi_indextab.cpp). */
void cmo_free_qelm_vindex_info(QELM *qelmp);

/* ---- Workers of the opening (cmoi_workers.cpp) ---- */

void cm_init_cfassum_ratemodp(struct CMO *cmop, CFA_RATEMOD *ratemodp);
/* The first optional redemption of the deal: the record (NULL and defined 0
** when the deal has none, the rest untouched), its percentage, earliest
** date, whether it is complex, and two flags (0). */
void cmoi_optredeem_params(struct CMO *cmop, struct OPTREDEEM **optrpp, int *definedp, double *pctp, long *datep,
                           int *complexp, int *flag1p, int *flag2p);
/* The tranche's used-CUSIP text (tranches 0 to the deal's count; any other
** number raises the tranche error). */
char *cmoi_tr_used_cusip(struct CMO *cmop, int t);
/* The details of a failed load (copies the caller releases with
** try_cpymalloc_free). */
void cmoi_parserr_info(struct CMO *cmop, int *linep, int *colp, int *classp, char **fnamep, char *msgs[4],
                       int64_t *settlep, int64_t *fdatep);

/* Releases a handle with its deal record whatever its state (the failure
** path of qelm_deal). */
void qelm_free_handle(QELM **qelmpp);

/* The null-terminated list of the handle's deal's parent pools that a pool
** of any deal of its tree supports (flag 1: groups ignored), or NULL. The
** list belongs to the deal environment and is overwritten by the next call
** anywhere in the tree (engine/query/qelm_poolsupp.cpp). */
struct POOL_INFO;
struct POOL_INFO **qelm_parent_pips_supported_by_child_pip(QELM *qelmp, struct POOL_INFO *pip, int flag);

#endif
