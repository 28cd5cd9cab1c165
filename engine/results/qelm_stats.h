/*
** INTERNAL: the statistics call's workers. qelm_stats (engine/api/qelm.h)
** prices one tranche of a finished run: the stored tranche-period records
** become the deal's utility MB (cmo_make_tranche_utilmb), whose flows the
** sums of engine/results/cmostats.h price on the tranche's payment calendar; the
** results land in the handle's qelmt_* fields.
**
** Ownership: the utility MB and its payment-date vector are the deal's and
** are rewritten by every call; the handle's qelmt_v* vectors point into
** the utility MB and stay valid until the next statistics call.
*/
#ifndef QELM_STATS_H
#define QELM_STATS_H

#include <cstdint>

#include "engine/api/qelm_handle.h"

struct CMO;
struct MB;
struct TRANCHE;
struct CURRENCY;
struct DSKIOT;

/* Flags of cmo_make_tranche_utilmb. */
enum {
    MAKE_UTILMB_USERVECT_START = 1,
    MAKE_UTILMB_TRANCHE_STOP = 2,
    MAKE_UTILMB_RUN_START = 4,
    MAKE_UTILMB_UNIT_FRACTION = 8
};

/* ---- Stored tranche cash flows for statistics (engine/results/cmoi_utilmb.cpp) ---- */

/* Kinds of the entries of a dated sub-payment. */
enum { QELMTPMT_PRINCIPAL = 0, QELMTPMT_INTEREST = 1, QELMTPMT_TOTAL = 2, QELMTPMT_BALANCE = 3 };
enum { QELMTPMT_MAX_ENTRIES = 4 };

/* One dated sub-payment of a utility-MB element: the next of the
** element's list, the date (yyyymmdd), and up to four entries. */
typedef struct QELMTPMT {
    struct QELMTPMT *qtp_next;
    int64_t qtp_date;
    int32_t qtp_n;
    int32_t qtp_kind[QELMTPMT_MAX_ENTRIES];
    double qtp_amount[QELMTPMT_MAX_ENTRIES];
    struct QELMTPMT *qtp_pool_next; /* the deal's in-use or free list */
    int32_t qtp_element;            /* the utility-MB element whose list it heads, -1 none */
} QELMTPMT;

/* Fills the deal's utility MB with the tranche's stored flows; element i
** is period (entitled period - 1 + i). The holding's fraction of the
** tranche goes to *fracp. */
struct MB *cmo_make_tranche_utilmb(struct CMO *cmop, int trancheno, int flags, struct CURRENCY *currencyp, double *fracp,
                                   double face, double pct_princ, double pct_int);
void cmo_recalc_combo_tranche(struct CMO *cmop, struct TRANCHE *trp, int period, int element, double *prev_balp,
                              double *prev_notionalp, double *vprev_bal, double *vprev_notional, double *outp,
                              double scale);
void cmo_accum_comp_dskiofld(struct CMO *cmop, int mode, int field, double *accp, const double *compp, double wb,
                             double wn);
void cmo_waccum_dskioflds(struct CMO *cmop, int mode, double *accp, double total_bal, double total_notional);
void cmo_strip_dskiot_cf(struct CMO *cmop, struct TRANCHE *trp, double *recp, double pfactor, double ifactor,
                         double bfactor, double nfactor);
void cm_read_tr_unscale_pbbr_frac(struct CMO *cmop, struct TRANCHE *trp, double *recp, int period, double *extrap,
                                  int64_t *datep, double prev_bal);
/* The fraction of the tranche a face amount is. */
double cmo_face_to_frac_of_tranche(struct CMO *cmop, struct TRANCHE *trp, int origbal_switch, double face);
void cmo_use_reported_hist_payment_date(struct CMO *cmop, struct TRANCHE *trp, int period, int64_t *datep);
/* A cleared sub-payment record of the deal's pool, in use until the next
** cm_release_qelmtpmts. */
QELMTPMT *cm_get_qelmtpmtp(struct CMO *cmop);
/* Every record in use back to the free list. */
void cm_release_qelmtpmts(struct CMO *cmop);
void cm_free_qelmtpmt_pool(struct CMO *cmop);
/* Entries of the deal-length vectors of the utility MB: the longest run
** and the one-period margin of the loan calculator. */
int cmo_utilmb_vect_n(struct CMO *cmop);
/* The dated sub-payments of utility-MB element i built by the last
** cmo_make_tranche_utilmb, earliest first, or NULL: the element is paid
** once, on its payment date. Valid until the next call on the deal. */
QELMTPMT *cmo_utilmb_subpayments(struct CMO *cmop, int element);

/* ---- The statistics call (engine/results/qelm_stats.cpp) ---- */

/* 9999999.0 into the price, yield, risk and margin results; with
** with_wal also into the average lives. */
void qlm_set_bad_results(QELM *qelmp, int with_wal);
int qelm_disc_margin_over_which_index(QELM *qelmp, int trancheno);
int64_t cmo_horizon_YyyyMmDd_bd_adj(QELM *qelmp, void *blkp, int64_t date);

/* ---- The yield curve (engine/results/qelm_yldcrv.cpp) ---- */

/* The curve yield (percent) at maturity m by the handle's spread method;
** *nodep gets the node or maturity used, *hintp the search position. */
double cmo_yldcrv_yield_at_maturity(struct CMO *cmop, const double *nodes, const double *vals, int n, double *nodep,
                                    int *hintp, double m);
/* The average life that serves as curve maturity for the spread method. */
double cm_yldcrv_spread_wal_maturity(QELM *qelmp);

/* ---- Tranche results for the host (engine/results/cmoi_trancf.cpp) ---- */

/* Each tranche's results of the current scenario (tranche t alone when t >= 0
** and the store is not the whole-memory one): its five period marks and the
** later of the second and third into v1..v6, its opening balance, accrued
** interest at settlement and, when vcoupon is given, the coupon its first
** payment makes (9999999.0 none), all at [tranche number]; accr_daysp gets
** the accrual days of the last tranche handled, run_firstp and run_lastp
** the run's first and last periods. Option bit 0x80 adds the interest of
** the periods before the tranche's first; read bit 0x8 unscales records
** before the run of tranches with balance reductions. */
void cmo_icf_tranches(struct CMO *cmop, int t, int opts, int readbits, int *v1, int *v2, int *v3, int *v4, int *v5,
                      int *v6, double *vbal, double *vaccr, int *accr_daysp, double *vcoupon, int *run_firstp,
                      int *run_lastp);
/* The tranche's accrued interest at settlement. */
double cm_calc_accruedint_with_cf(struct CMO *cmop, struct TRANCHE *trp, double *surplus_sharep, int *daycountp);
/* 1 when period n is a payment period of the tranche (engine/results/cmoi_trancf.cpp). */
int cm_is_tr_pay_period(struct CMO *cmop, struct TRANCHE *trp, int n);
/* Period q's principal, interest, cash flow and balance of tranche t (all
** tranches from entry 0 when t < 0) in payment-to-payment mode; the last
** balance handed out. Other storage modes give 0s. */
double cmo_iget_tranche_cf(struct CMO *cmop, int q, int t, double *prinp, double *intp, double *cfp, double *balp);
/* The period a YYYYMMDD date falls in. */
int cmo_date2coup(struct CMO *cmop, long date);

#endif
