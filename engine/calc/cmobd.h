/*
** The bond calculator: one fixed-income instrument at a time, described by
** a BOND record (engine/api/qelm.h). A caller sets the record to its
** defaults (bd__init), fills in the terms, lets get__calender__basis derive
** the day-count bases and the calculation kind from the market-convention
** code, attaches its result vectors and asks for flows, prices and yields.
**
** Owns: nothing. Every vector of the record is the caller's; the calculator
** writes into the vectors attached and never allocates or frees one. None
** of these routines reads a deal or raises an error: failures are return
** codes (1 from the flow generators) or the value 9999999.0.
*/
#ifndef ENGINE_CALC_CMOBD_H
#define ENGINE_CALC_CMOBD_H

#include <cstdint>

#include "engine/runtime/qelm_types.h"

/* The calculator's failure value and its mark of a value not set. */
constexpr double BD_NA = 9999999.0;
/* bd_redval: redemption at the face. */
constexpr double BD_REDVAL_FACE = -999999.0;

/* ---- The record and its market conventions ---- */

/* Writes the record's defaults; kept fields and every vector pointer are
** left as they are. */
void bd__init(BOND *bp);
/* Sets the accrual and discounting bases, the calculation kind and, for
** some codes, simple discounting from bd_mktconv. Needs settlement,
** maturity, first coupon and frequency. */
int get__calender__basis(BOND *bp);
/* Settlement day number of a trade under the market convention. */
long get_settlement_date(int mktconv, long trade, long maturity, int nhol, const int64_t *holidays);
/* Accrued interest per 100 rounded to 2 or 3 decimals (other codes: as is). */
double bd_round_fract(int code, double value);

/* ---- Coupon dates and odd periods ---- */

int valid_odd_last(const BOND *bp);
int valid_odd_first(const BOND *bp);
int valid_odd_second(const BOND *bp);
/* The next coupon date after settlement; returns the number of coupon
** dates after settlement. */
int next_coupdate(const BOND *bp, int *mp, int *dp, int *yp);
/* The regular coupon date on or before the date; returns a count. */
int prev_coupdate(const BOND *bp, int m, int d, int y, int *mp, int *dp, int *yp);
int n_coups(const BOND *bp);
/* The regular coupon date after bd_last_cpn; returns 1. */
int next_coupdate_oddlast(const BOND *bp, int *mp, int *dp, int *yp);
/* Derive bd_last_cpn / bd_first_cpn when missing; return the days of the
** odd period, 0 when the schedule is regular there. */
int bd_odd_last_date(BOND *bp);
int bd_odd_first_date(BOND *bp);
int is_date_a_paydate(const BOND *bp, int m, int d, int y);
int days_till_nextcoup(const BOND *bp);
int days_from_prevcoup(const BOND *bp);
/* Days of the current coupon period, with the days before and after
** settlement; sets bd_n_cf to the coupons left. */
double days_in_curcoup(BOND *bp, int *beforep, int *afterp);
/* 12 / frequency months forward or back, the day unchanged (frequency
** non-zero). */
void bd_time_next(int *monthp, int *dayp, int *yearp, int freq);
void bd_time_prev(int *monthp, int *dayp, int *yearp, int freq);

/* ---- Bills, Japanese bonds, interest-at-maturity notes ---- */

int bill__cashflows(BOND *bp);
double bill__price(BOND *bp, double rate);
double bill__discount(BOND *bp, double price);
double bill__yield(BOND *bp, double price);
double bill__bey(BOND *bp, double discount);
double bill__fbey(BOND *bp, double discount);
double bill__b2discount(BOND *bp, double bey);
double bill__holdyld(BOND *bp, double purchase, double sale);
double japan__price(BOND *bp, double yield);
double japan__yield(BOND *bp, double price);
double biam__price(BOND *bp, double yield);
double biam__yield(BOND *bp, double price);
double biam__soldy(BOND *bp, int flag, double yield);

/* ---- The cash-flow generator ---- */

/* The flows, accrued interest and times of a bond: 0 on success, 1 on
** failure (no flows). The result vectors hold at least capacity entries;
** the generator fails rather than write past them. */
int bond__calcflows(BOND *bp);
int bond__calcflows_cap(BOND *bp, int capacity);
/* 1 when settlement is ex-dividend (D days to the next coupon of a period
** of length L). */
int handle_exdividend(BOND *bp, int D, double L);
/* The coupon dates after settlement into the vector; returns their count. */
int bd_fill_vpaydates(BOND *bp, int64_t *v);
int bd_fill_vpaydates_cap(BOND *bp, int64_t *v, int capacity);
void bd_adjust_cf_for_odd_second(BOND *bp);
/* Times on the discounting basis and for business-day adjusted pay dates. */
void bond__timewt(BOND *bp);

/* ---- Sinking funds, instalments, in-kind and floating coupons ---- */

/* A dated sinking schedule onto the coupon dates: their number, 0 when
** nothing applies, -1 on bad dates or amounts above the face. */
int bond__sink_sched(BOND *bp, int n, const int64_t *dates, const double *amounts);
/* Linear sinking, or the check of a given schedule: 1 when it does not fit. */
int bond_sink(BOND *bp);
double bd__lin_delta(const BDDATE &start, const BDDATE &end, int freq, double start_pct, double end_pct);
void bond_partly_paid(BOND *bp);
int bond_partly_paid_cap(BOND *bp, int capacity);
/* The generator of payment-in-kind bonds (bd_n_step positive): the step
** schedule's cash and in-kind rates onto the coupon periods, then the flows. */
int bpik__calcflows(BOND *bp);
int bpik__calcflows_cap(BOND *bp, int capacity);
/* Floating coupons from the index, margin, caps and floors into bd_v_cpn:
** the slots set (positive), 0 when nothing applies, -1 when resets more
** frequent than coupons need more entries than the vector's capacity. */
int bond__ratecalc(BOND *bp);
int bond__ratecalc_cap(BOND *bp, int capacity);
int bond__index_forecast(BOND *bp, int months, double current, double base, double growth);
void bd_cf_index_adjust(BOND *bp);

/* ---- Price and yield ---- */

/* Price from a yield and yield from a price, by calculation kind and
** convention: clean or dirty by bd_clean, 0 when the bond matured before
** settlement (code 60 excepted), 9999999.0 on any failure. */
double bond__price(BOND *bp, double y);
double bond__yield(BOND *bp, double price);
/* The present value of the flows already generated. */
double bond__pvcalc(BOND *bp, double y);
double bpik__price(BOND *bp, double y);
double bpik__yield(BOND *bp, double price);
/* Generates the flows; the accrued interest (0 for a dirty-price bond). */
double bond__accrued(BOND *bp);
/* The price at bd_target with entry 0 of bd_v_cpn set to the coupon, and
** the coupon that gives a price at a yield. */
double bond_coupcalc(BOND *bp, double coupon);
double bond__couprate(BOND *bp, double y, double price);
/* The price at bd_target with that redemption, and the redemption that
** gives a price at a yield. */
double bond_fvcalc(BOND *bp, double redemption);
double bond__fv(BOND *bp, double y, double price);
/* yield(price) - yield(price + 1/32). */
double bond__y32(BOND *bp, double price);
/* A yield compounded at one frequency as the same yield at another; the
** nominal yield of an annual effective one; the annual effective yield. */
double bond__eqyld(int from_freq, int to_freq, double y);
double bond__fey(int freq, double y);
double bond__aey(int freq, double y);
/* Money-market-equivalent yield, method 0, 1 or 2 on a day-count basis,
** and its pricing (the method held in bd_nextcpn_days for the solve). */
double bond__mmeqyld(BOND *bp, int method, int basis, double price);
double mmeq__pvcalc(BOND *bp, double y);

/* ---- Risk, return and option measures ---- */

/* Weighted average life in years. */
double bond__wal(BOND *bp);
/* Principal, interest and total (less accrued) of the flows into out[3]:
** 0, or 1 when the flows cannot be generated. */
int bond__pit(BOND *bp, double *out);
double bond__dydp(BOND *bp, double y);
/* price(y) - price(y + 0.01). */
double bond__p01(BOND *bp, double y);
/* Macaulay duration in years, or modified duration when the flag is set. */
double bond__durn(BOND *bp, int modified, double y);
/* Convexity: the period flag takes a short last period in days, the
** next-time flag weights flow i by t(i) x t(i + 1). */
double bond__convx(BOND *bp, int period_flag, int next_flag, double y);
/* Mode 0: the discount margin of the price at the yield value; other
** modes: the price at the margin value. */
double bond__disc_margin(BOND *bp, int mode, double value);
/* Dirty present value of the flows at index + margin. */
double bd_domargin(BOND *bp, double margin);
/* Annualised return to bd_horizon of a purchase at a clean price; H > 0
** the horizon yield, H < 0 the horizon price -H, 0 the purchase yield. */
double bond__return(BOND *bp, double price, double H);
/* Annualised return of the generated flows reinvested to the horizon
** against a dirty price. */
double bond__horizcalc(BOND *bp, double dirty_price);
/* Price (or yield) to each option date (day numbers, redemption amounts)
** with last coupon, modified duration, convexity and average life; the
** highest and lowest of the option and maturity values. The output
** vectors hold n entries; null ones are skipped. Returns the value to
** maturity. */
double bond__price_to_opt(BOND *bp, double y, int n, const int64_t *dates, const double *prices, double *v_price,
                          double *v_lastcpn, double *v_durn, double *v_convx, double *v_wal, double *highp,
                          double *lowp);
double bond__yield_to_opt(BOND *bp, double price, int n, const int64_t *dates, const double *prices,
                          double *v_yield, double *v_lastcpn, double *v_durn, double *v_convx, double *v_wal,
                          double *highp, double *lowp);
/* Interest on an amount between two day numbers, rate i in force from
** rate date i. */
double bond__hist_accrued(long d1, long d2, int basis, int n, const double *rates, const int64_t *rate_dates,
                          double amount);

/* ---- Withholding tax and after-tax yields ---- */

void get__withholding__tax(BOND *bp);
double bd_refund_cash(BOND *bp, int i, double y);
double bond__life(BOND *bp);
double bond__yldtax(BOND *bp, double y, double cap_gains_pct, double income_pct);
double bond__couptax(BOND *bp, double y, double cap_gains_pct, double income_pct);

#endif
