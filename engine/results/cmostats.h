/*
** Tranche statistics: the statistics parameters (STATSPARAM), the
** present-value sums over a tranche's priced flows (cmo_stats_docalc and
** the calendar path, over the kernels of engine/calc/cmostats_kernels.h),
** and the measures built on them (yield from price and price from yield, average
** lives, modified duration, convexity, lockout, net money), with the
** discount-margin and spread-at-duration solvers.
**
** The flows are those of the deal's utility MB, element i = i periods
** after the as-of period (engine/results/qelm_stats.h fills it); the payment
** date of each element is cmo_utilmb_vpaydate of the deal. The sums read
** the statistics state the caller puts into the deal record
** (cmo_stats_trancheno, cmo_stats_mode, cmo_stats_pyoption, cmo_in_stats).
**
** Ownership: the auxiliary vectors, the payment-date vector and the head
** statistics parameters belong to the deal; cm_free_stats_state releases
** them with it.
**
** 9999999.0 (CMOSTATS_NA) is the value of every result that cannot be
** formed; it is returned, never raised.
*/
#ifndef RESULTS_CMOSTATS_H
#define RESULTS_CMOSTATS_H

#include <cstdint>

#include "engine/calc/cmostats_kernels.h"
#include "engine/calc/mbsnewton.h"

struct CMO;
struct MB;
struct TRANCHE;
struct QELM;

/* Entries of the auxiliary and payment-date vectors. */
enum { CMOSTATS_VECT_N = 1237 };

/* Statistics tranche numbers of host flows and of statistics parameters. */
enum { QELM_TRANCHE_OVERRIDE = -999, QELM_TRANCHE_STATSPARAM = -998 };

/* ---- Statistics parameters ---- */

/* One index's values per element of the priced flows: a deal index
** number, or STATSPARAM_IDX_OWN (the block's own coupon index) or
** STATSPARAM_IDX_FLOOR (the index floor level of each element). */
enum { STATSPARAM_IDX_FLOOR = 9989, STATSPARAM_IDX_OWN = 9990 };
typedef struct STATSPARAM_IDXVAL {
    struct STATSPARAM_IDXVAL *spi_next;
    int spi_indexno;
    int spi_count;    /* entries of spi_values: the number of cash flows + 1 */
    double *spi_values;
} STATSPARAM_IDXVAL;

/* One priced-flow description per settlement date: the deal's head record
** and the forward-settlement records chained to it. */
typedef struct STATSPARAM {
    struct STATSPARAM *sp_next;
    int64_t sp_settle_date;
    int64_t sp_orig_settle_date;
    int sp_adj_ndays_prev, sp_adj_ndays_next;
    int sp_ncashflows;
    double *sp_vcashflow;  /* the utility MB's (or sp_own_vcashflow), not owned */
    double *sp_vprincipal; /* the utility MB's (or sp_own_vprincipal), not owned */
    int64_t *sp_vpaydate;
    int64_t *sp_vidxdate;
    int sp_daycount;
    int *sp_vdaycount;
    int sp_actact_aend;
    double sp_pybasis;
    double sp_accruedint;
    int sp_pseudotype;
    int sp_dm_indextype;
    int sp_max_indexlag;
    STATSPARAM_IDXVAL *sp_idxvalp; /* owned by the head; a forward record shares the head's */
    int *sp_fwd_cellp;             /* a forward record's cell, owned */
    /* head only */
    int sp_mode, sp_freq, sp_option;
    struct QELM *sp_qelmp;         /* the handle whose curve prices option 1 */
    double *sp_own_vcashflow, *sp_own_vprincipal; /* owned vectors read from text */
    int sp_own_n;                  /* entries of each owned vector */
    char *sp_text;                 /* the text form, owned */
    long sp_text_size;
    struct STATSPARAM *sp_cur_fwdp; /* the forward record in force, NULL the head */
    int sp_vect_n;                 /* entries of the date, index-date and day-count vectors */
    unsigned char sp_vects_shared; /* a forward record: the vectors are the head's */
    struct STATSPARAM *sp_fillp;   /* head: the record the fill mode writes while it runs, NULL the head */
} STATSPARAM;

/* The record to fill for the deal (mbp NULL: prepared, unfilled): the head
** (cleaned unless chained), or with chained a new forward record at the
** end of the head's chain. With mbp the record is filled from the utility
** MB of the statistics tranche. */
STATSPARAM *cm_fill_statsparam(struct CMO *cmop, struct MB *mbp, int chained);
/* The deal's own block (cmo_statsparamp): frees its lists, owned vectors
** and chain and zeroes it (the text buffer is kept). Any other block is
** its caller's: it is only zeroed. */
void cm_clean_qelmt_statsparam(struct CMO *cmop, STATSPARAM *spp);
/* Unlinks a forward record from the head's chain and frees it; the head no
** longer has it in force. */
void cm_statsparam_drop_forward(struct CMO *cmop, STATSPARAM *head, STATSPARAM *fp);
/* Allocates a record's date, index-date and (with day count 7) day-count
** vectors of n entries. */
void cm_statsparam_alloc_vects(struct CMO *cmop, STATSPARAM *spp, int n);
/* Appends an index list of count values to the record. */
STATSPARAM_IDXVAL *cm_statsparam_add_idxval(struct CMO *cmop, STATSPARAM *spp, int indexno, int count);

/* ---- Present-value sums ---- */

/* The sum of the deal's statistics mode over every element, at rate x. */
double cmo_stats_docalc(struct CMO *cmop, double x);
/* The root finder's shape of cmo_stats_docalc (the context is the deal). */
double cmo_stats_docalc_cb(void *cmopv, double x);
/* The sum over elements start + 1 to the last. */
double cmo_stats_docalc_per(struct CMO *cmop, int start, double x);
/* The calendar path (flows of a tranche, or of the host). */
double cmo_stats_docalc_using_calendar(double x, struct CMO *cmop, struct TRANCHE *trp, int mode, int64_t start_date,
                                       int n, int daycount, void *calendarp, const double *vcf, struct MB *mbp, int freq,
                                       int days_till_nxtpay, int option, int start);
/* The day count and business-day calendar of the priced flows. */
void cmo_stats_calendar_methods(struct CMO *cmop, struct MB *mbp, int *daycountp, void **calendarpp, int *allocatedp);
/* Slot 0 .. 3: action 1 enables (allocates) and returns the vector, 2
** disables and frees, 0 disables; NULL for 0 and 2. */
double *cm_setup_stats_calc_aux_vects(struct CMO *cmop, int slot, int action);
/* The host forecast rate of the month of date (discount margins). */
double cm_get_DM_index_from_fcastp(struct CMO *cmop, int64_t date);
/* The lag in months of the tranche's best index dependency; 0 without a
** tranche or index dependencies. */
int cm_calc_index_lag_for_dm(struct CMO *cmop, struct TRANCHE *trp);

/* The compounding frequency of yields: the handle's qelm_stats_yld_freq
** during a statistics call when positive, else 2. */
int cmo_stats_yield_freq(struct CMO *cmop);

/* ---- Measures ---- */

/* direction 1: full price in dollars from the yield value; 0: the yield
** from the full price value (stepped on the present value's slope inside
** the first bracket when it can be, else by the root finder over the
** brackets in turn). */
double cmo__price(struct CMO *cmop, int trancheno, int direction, int option, double value, double accrued, double face);
double cmo_bd_yield(void *bondp, double fullprice, double face);
double cmo_bd_price(void *bondp, double yield, double face);
/* The average life in years; the interest and principal average lives
** through the outputs. */
double cmo__wal(struct QELM *qelmp, struct MB *mbp, double *wal_intp, double *wal_princp);
double cmo__moddurn(struct CMO *cmop, struct MB *mbp, double fullprice, double yield);
double cmo__convexity(struct CMO *cmop, struct MB *mbp, double fullprice, double yield);
/* The first element with principal (else with a flow); the last two
** outputs are set to 0. */
int cmo__lockout(struct CMO *cmop, struct MB *mbp, int *lockoutp, int *last_princp, int *last_perp);
/* Net money of a holding of face at price100; netmoney_factor, coupon
** (percent) and accrued_days are the tranche's. */
double cmo__netmoney(double face, double netmoney_factor, double price100, double coupon, int accrued_days,
                     double *curfacep, double *principalp, double *accruedp, double *totalp);
/* The optional redemptions of a single-bond deal: a call and a put
** schedule (dates YYYYMMDD, prices per 100) and, per schedule (0 call, 1
** put), the yields, last coupons, modified durations, convexities and
** average lives to each date, kept with the description
** (CMOBD_OPT_NRESULTS entries each, allocated on first use; released by
** cmo_free_bond_optdesc). */
enum { CMOBD_OPT_NRESULTS = 1200 };
typedef struct CMOBD_OPTDESC {
    int bo_excluded;                 /* nonzero: the options are not priced */
    int bo_n_call;
    const int64_t *bo_call_dates;    /* borrowed */
    const double *bo_call_prices;    /* borrowed */
    int bo_n_put;
    const int64_t *bo_put_dates;     /* borrowed */
    const double *bo_put_prices;     /* borrowed */
    int bo_n_results[2];             /* results of each schedule, 0 none */
    double *bo_v_yield[2], *bo_v_lastcpn[2], *bo_v_durn[2], *bo_v_convx[2], *bo_v_wal[2]; /* owned */
    double bo_high[2], bo_low[2];    /* the highest and lowest yield of each schedule and maturity */
    double bo_to_maturity;           /* the yield to maturity at the same price */
} CMOBD_OPTDESC;
void cmo__bond_yield_to_opt(struct CMO *cmop, void *optp, double fullprice, double face);

/* ---- Discount margin and spread at duration ---- */

double cm__disc_margin(struct CMO *cmop, double value, double guess, int direction, int indexno, int freq);
double cmo__solve_spread_at_md(struct CMO *cmop, int trancheno, double spread, double face, double curbal);
double cmo_stats_do_spread_at_md(struct CMO *cmop, double yield);
double cm_index_floor_for_dm(struct CMO *cmop, void *blkp);

/* ---- The calendars one statistics call shares (engine/results/cmostats_cache.cpp) ---- */

/* Opens the deal's cache for a statistics call, with what earlier calls
** kept unless the results have changed since; close keeps it. The sums
** use it only while it is open. */
void cm_stats_cache_open(struct CMO *cmop);
void cm_stats_cache_close(struct CMO *cmop);
/* The deal's results (or anything a statistics call reads) may have
** changed: what the cache keeps is dropped at its next use. */
void cm_stats_cache_results_changed(struct CMO *cmop);
/* Releases the cache's storage (the deal's teardown, through cm_free_stats_state). */
void cm_free_stats_cache(struct CMO *cmop);

/* ---- Teardown ---- */

/* Releases the deal's statistics vectors and parameters. */
void cm_free_stats_state(struct CMO *cmop);
/* Releases the result vectors kept with a bond-option description. */
void cmo_free_bond_optdesc(struct CMO *cmop, CMOBD_OPTDESC *optp);

#endif
