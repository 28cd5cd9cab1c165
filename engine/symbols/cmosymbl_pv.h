/*
** Side projections and analytics of deal formulas: the present value of a
** pool's remaining cash flows (PV_POOL, SCHAM_PV_POOL), the remaining
** scheduled cash flow of a pool and its weighted-average life, the
** trimming of index forecasts for side projections
** (engine/symvalues/cmosymbl_pvpool.cpp), make-whole amounts
** (engine/symvalues/cmosymbl_mwa.cpp), class forecasts
** (engine/symvalues/cmosymbl_pvclass.cpp), and the information functions
** ABS_SUMMARY_INFO, OPTREDEEM, TREAS and AGGINFO
** (engine/symvalues/cmosymbl_pvinfo.cpp).
*/
#ifndef CMOSYMBL_PV_H
#define CMOSYMBL_PV_H

#include "engine/runtime/cmbs_types.h"
#include "engine/runtime/cmo.h"
#include "formula/parseval.h"

/* The value of an expression argument: v is the number of one of the
** deal's argument expressions. */
double cm_pv_arg_value(CMO *cmop, double v);

/* ---- Pool present value and the remaining scheduled cash flow ---- */

/* PV_POOL(cf type, sub-type, rate, rate, [calendar, reinvestment rate,
** reinvestment rate, reinvestment day count, horizon, prepayment unit,
** speed]): the present value of the current pool's cash flows from the
** current period; 0 when the deal has no PV_POOL call, inside another
** PV_POOL computation, or for a pool without calculator block. Raises
** outside a collateral context. */
double cmo_pv_pool_calc(CMO *cmop, const double *args, int nargs);
/* PV_POOL and (scham set) SCHAM_PV_POOL as deal functions. */
double cm_eval_pv_pool_fcn(CMO *cmop, int fcnno, const double *args, int nargs, int scham);

/* Projects the block's remaining scheduled cash flow from its work
** record's current period p0 and returns the number of periods n: on
** return index k = 1 .. n of the block's balance, principal, interest and
** cash-flow vectors is the k-th period after p0, scaled to amount (index 0
** of the balance the starting balance, of the others 0); entries n + 1 ..
** the last period are 0. N > 0 limits the periods; project 0 only counts
** them; start_earlier starts one period before p0 at the amount. Cache
** mode 0 projects, 1 projects and keeps the projection in the deal, 2
** reads the kept projection scaled to the amount, 3 reads it as it is.
** prep_unit (0 none) and prep_speed give a prepayment to project with.
** A nested projection raises a graded message of level 0. */
int cmo_calc_remain_sched_cf(CMO *cmop, MB *mbp, double amount, int N, int project, int start_earlier, int cache_mode,
                             int prep_unit, double prep_speed);
/* The weighted-average life (years) of the pool block's remaining
** scheduled cash flow (open: with prepayments at 100 CPP); what 1 and 2
** give the principal and interest companions of the calculation. */
double cmo_calc_remain_sched_cf_wal(CMO *cmop, MB *poolp, int open, int what);
struct LOANSYM_CTX;
/* LOAN() WAL, WAL_OPEN, TREAS_WAL, TREAS_WAL_OPEN, TREAS_WAL_INT and
** TREAS_MATUR (first argument: the Treasury rounding); *donep 0 for any
** other name. */
double cmsymbl_loan_wal_value(struct LOANSYM_CTX *cp, const double *args, int nargs, int *donep);
/* LOAN() prepayment protection: PREPAYPENALTY_STATUS .. RULE78_YM_PREVFRAC,
** CALL_PROT_*, TREAS_END_* and TREAS_OPEN; *donep 0 for any other name. */
double cmsymbl_loan_protection_value(struct LOANSYM_CTX *cp, const double *args, int nargs, int *donep);
struct POOL_INFO;
/* The loan's protection status of a loan month (discrate: the yield
** maintenance discount rate instead): 0 without a schedule; lockout -2,
** points 100 x the month's points, yield maintenance -1, rule of 78 128,
** open 0. */
double cmsymbl_ym_status(CMO *cmop, const struct POOL_INFO *pip, int discrate, int month);
/* The protection period of a kind (0 lockout, 1 yield maintenance, 2
** points, 3 all): mode 0 its first month, 1 its length, else its end
** (mode 2: the first period not ended before the month). */
double cmsymbl_call_prot(const struct POOL_INFO *pip, int kind, int mode, int month);
/* The loan's protection schedule by LOAN() name (PREPAYPENALTY_STATUS and
** PREPAYPENALTY_YM_DISCRATE at the month; CALL_PROT_* with the mode as
** cmsymbl_call_prot); 0 for other names. */
double cmsymbl_get_loan_ym_flag_info(CMO *cmop, const struct POOL_INFO *pip, int sym, int mode, int month);
/* The Treasury rate for the months from the month to the end of the
** protection period of a CALL_PROT_* name, at period p. */
double cmsymbl_get_loan_treas_after_call_prot(struct LOANSYM_CTX *cp, int kind_sym, int rounding, int month, int p);
/* Trims the deal's index forecasts to the deal's index-need date (restore
** 0), saving their lengths in the slot (0 or 1), or puts the lengths saved
** in the slot back (restore 1). */
void cmo_trim_forecast_vects(CMO *cmop, int restore, int slot);

/* ---- Make-whole amounts (engine/symvalues/cmosymbl_mwa.cpp) ---- */

struct MWA;
/* The make-whole amount of the definition at the deal's current pay date:
** 0 for none; the block's balance when the end date is not after the
** current month. Raises for a bad cash-flow or discount type and for a
** notional block. */
double cmo_make_whole_amt_calc(CMO *cmop, struct MWA *mwap);
/* MAKE_WHOLE_AMT_CALC(definition) and MAKE_WHOLE_AMT(block, cf type,
** months, flat rate). */
double cm_eval_make_whole_calc_fcn(CMO *cmop, int fcnno, const double *args, int nargs);
double cm_eval_make_whole_fcn(CMO *cmop, int fcnno, const double *args, int nargs);

/* ---- Class forecasts (engine/symvalues/cmosymbl_pvclass.cpp) ---- */

struct CLASS;
struct CLASS_PVCF;
/* The class's forecast of a cash-flow type (0 to 2): its present value
** (func_type 0) at the discount rate of the Treasury type, rounding and
** spread (basis points; above 30000 the value of schedule spread - 30000),
** its WAL (1) or the Treasury rate at its WAL (2); 0 during the class-PV
** run itself and after a graded message. */
double cmo_class_forecast_calc(CMO *cmop, struct CLASS *classp, int cftype, int func_type, int treas_type,
                               int round_type, double spread);
/* The discount rate in percent: spread / 100 plus the Treasury rate at the
** term the Treasury type takes from the record. */
double cmo_get_disc_rate(CMO *cmop, const struct CLASS_PVCF *recp, int treas_type, int round_type, double spread);
/* PV_CLASS (mode 0), PV_CLASS_GENERIC (1), PV_CLASS_PENALTY (2) and
** CLASS_FORECAST. */
double cm_eval_pv_class_fcn(CMO *cmop, int fcnno, const double *args, int nargs, int mode);
double cm_eval_class_forecast_fcn(CMO *cmop, int fcnno, const double *args, int nargs);

/* ---- Information functions (fcnno: the deal's function number) ---- */
double cm_eval_abs_summary_info_fcn(CMO *cmop, int fcnno, const double *args, int nargs);
double cm_eval_optredeem_fcn(CMO *cmop, int fcnno, const double *args, int nargs);
double cm_eval_treas_fcn(CMO *cmop, int fcnno, const double *args, int nargs);
double cm_eval_agginfo_fcn(CMO *cmop, int fcnno, const double *args, int nargs);

/* ---- Tranche analytics (fcnno: the deal's function number) ---- */
/* PREV_TR_INTPMT(tranche [, n]): the tranche's interest of the n-th
** payment interval back (the periods back to and including that interval's
** payment period); 0 in period 0, 1e-20 when there is no such interval. */
double cm_eval_prev_tr_intpmt_fcn(CMO *cmop, int fcnno, const double *args, int nargs);
/* XIRR(tranche, mode [, daycount [, price]]) in a pricing run: the yield at
** the price (default the tranche's own) of the tranche's flows before the
** current period (mode 0) or up to and including it (mode 1), with the day
** count forced when daycount is 0 or more; -200 when there is none
** (engine/symvalues/cmosymbl_irr.cpp). */
double cm_eval_xirr_fcn(CMO *cmop, int fcnno, const double *args, int nargs);

/* ---- Hedge-leg present value (engine/symvalues/cmosymbl_pvhedge.cpp) ---- */
struct HEDGE;
struct HEDGE_LEG;
struct TRANCHE;
struct BUSINESSDAY;
/* The present value at the current pay date of what the leg pays in each
** remaining period of the deal: an OPTIMAL_INTPMT leg the interest of its
** tranche's blocks (trp), a FORMULA leg its formula or the override leg
** formula. ratep, notionalp and legp number the deal's argument
** expressions (-1: none for the two overrides); the rate is evaluated as
** of each period. The deal, tranche and blocks are put back as they were,
** also when an error passes through. */
double cm_calc_pv_hleg(CMO *cmop, struct HEDGE *hp, struct HEDGE_LEG *lp, struct TRANCHE *trp, int ratep,
                       int notionalp, int legp, int daycount, struct BUSINESSDAY *bdp);
/* PV_HEDGE(0, hedge, leg or 1001, rate [, daycount [, bday [, centre
** [, notional formula [, leg formula]]]]]): the net present value of the
** hedge's OPTIMAL_INTPMT and FORMULA legs. */
double cm_eval_pv_hedge_fcn(CMO *cmop, int fcnno, const double *args, int nargs);

#endif
