/*
** Checks and repairs of a read pool month: the gross coupon, remaining
** term and loan age to use when a month reports none or an implausible
** one (the reported value, else the previous month's, else one derived
** from the pool's original terms), the default servicing fee of an agency,
** and the mega, giant and platinum pool tests. Each fallback is recorded
** in the connection's message buffer when the caller asks for reports.
**
** Months are absolute (year * 12 + month - 1); a month below 1 stands for
** the issue month. The pool's age is month - issue month.
*/
#ifndef POOLDATA_POOL_FIX_H
#define POOLDATA_POOL_FIX_H

struct MPL;
struct RPI;
struct MB;

/* Repairs the connection's pool month (dates, terms, net and gross
** coupon, servicing fee, WAM, remaining term, WALA, age, state, ARM reset
** limits, the mega flag) and fills the block's WALA, original term,
** balloon term, net coupon and servicing fee; 0. Falls back on the
** previous month's values the connection carries. */
int pool_fix_data(MPL *mplp, MB *mbp);
/* In history mode: repairs the WAC, WAM and WALA history vectors month by
** month (entry 0 as of the issue month); 0. */
int pool_fix_hist_data(MPL *mplp);

/* 1 when the gross coupon is plausible: above (agency pools: 0, 1, 2, 7,
** 94..97) or at least (other agencies) the lower bound, and below the net
** coupon + 20. */
int pool_is_valid_wac(const MPL *mplp, double wac, double lower, double net);

/* The default servicing fee of an agency. */
double pool_default_servfee(const MPL *mplp, int agency);

/* The gross coupon to use. */
double pool_fixed_wac(MPL *mplp, int report, int arm, double net, double wac_rpt, double wac_prev, double wac_orig);

/* No loan age, reported or of the month before: a value the age tests
** reject (the previous month's age of the oldest history month, the ages
** of the issue month). */
enum { POOL_WALA_NONE = -999 };

/* The remaining term to use. */
int pool_fixed_wam(MPL *mplp, long month, long issue_mon, long matur_mon, int wam_rpt, int wam_prev, int wam_orig,
                   int balloon_gap, int report);

/* The loan age to use. */
int pool_fixed_wala(MPL *mplp, long month, long issue_mon, int wala_rpt, int wala_prev, int wala_orig, int origterm,
                    int wam_orig, int wam, int balloon_gap, int report);

/* 1 when the connection's pool is a mega, giant or platinum pool (or
** mpl_giant is already set). */
int pool_is_mega(const MPL *mplp);

/* 1 when a weighted-average pool record (its mega flag set) describes a
** mixed-coupon mega or giant pool or an ARM pool of its agency. */
int pool_is_wavg_mega(const RPI *rpip);

/* Cuts the history wanted (mpl_n_hist) to the pool's life, copies the
** factors read (and, with mpl_hist_detail, the coupon, WAM and WALA read)
** into the history vectors, fetches the older months when more are wanted
** than were read (by mpl_hist_kind), and fills a trailing gap of factors
** with FACTOR_FILLED, or warns when a gap has read factors behind it.
** 0, the history reader's code, or 5 when no history serves the pool. */
int pool_factors_check(MPL *mplp);

/* The factor of a month that was filled in, not read. */
#define POOL_FACTOR_FILLED 0.999999999999

#endif
