/*
** Day numbers, day counts, coupon dates and business days.
**
** Day numbers count days on the Gregorian calendar with 1 = 1 January 1900
** (0 = 31 December 1899); the weekday of day number j is j mod 7 with
** 0 = Sunday. The day-count and coupon routines work on month-day-year
** triples of ints (month, day, four-digit year).
**
** A day-count basis is an int code 1 to 15 that fixes both how the days
** between two dates are counted (norva_daydiff) and the length of the year
** (norva_daysyr):
**    1  30/360 US (February-end rules)  / 360     9  actual / actual
**    2  30/360 US                       / 365    10  30E+/360 / 360
**    3  30/360 US                       / actual 11  actual without 29 Feb / 365
**    4  30E/360                         / 360    12  actual / actual
**    5  30E/360                         / 365    13  30/360, 1st to month end whole / 360
**    6  30E/360                         / actual 14  actual / 366
**    7  actual / 360     8  actual / 365         15  30E/360, February ends as 30 / 360
** Code 0 and codes above 15 count 0 days and have the actual year length.
**
** Ownership: the routines keep no state, allocate nothing and report no
** errors: invalid input gives 0 or a value the caller is expected to have
** excluded with the validity tests.
*/
#ifndef NORVA_CMODATES_H
#define NORVA_CMODATES_H

#include <cstdint>

/* ---- Calendar basics ---- */

/* Days in the month (the day is ignored); 0 for a month outside 1..12. */
int norva_daysmon(int month, int day, int year);

/* 360, 365 or 366 by the basis, else the actual length of the year. */
int norva_daysyr(int year, int basis);

/* 1 for month 1..12, day 1..month length, year 1900..2500; else 0. */
int norva_vaiddat(int month, int day, int year);

/* norva_vaiddat on the month, day and year of a YYYYMMDD number. */
int norva_vaiddat_yyyymmdd(int64_t date);

/* 1 when the day is 28 or more and is the month's last day. */
int norva_endmont(int month, int day, int year);

/* Days of a common year up to the end of the month; 0 for other values. */
int zday(int month);

/* Day number of the date; day 0 is the month's eve and days past the
** month's end run on. */
long norva_mdy2jul(int month, int day, int year);

/* The calendar date of a day number. */
void norva_jul2mdy(long jul, int *monthp, int *dayp, int *yearp);

/* Weekday, 0 Sunday .. 6 Saturday. */
int norva_dayweek(long jul);

/* ---- Comparisons ---- */

/* 1 when date 1 lies before date 2; days at or past a month's end compare
** equal. */
int norvasys_datecmp_LT(int m1, int d1, int y1, int m2, int d2, int y2);

/* Operators of mbs_cmp_date. */
enum {
    MBS_CMP_LT = 81,
    MBS_CMP_LE = 82,
    MBS_CMP_GT = 83,
    MBS_CMP_GE = 84,
    MBS_CMP_EQ = 85,
    MBS_CMP_NE = 86
};

/* 1 when the relation holds between the two dates (days capped at their
** month's length); 0 otherwise and for an unknown operator. */
int mbs_cmp_date(int m1, int d1, int y1, int m2, int d2, int y2, int op);

/* ---- Day counts and year fractions ---- */

/* Days from date 1 to date 2 under the basis (negative when date 2 is
** earlier). */
int norva_daydiff(int m1, int d1, int y1, int m2, int d2, int y2, int basis);

/* The day count divided by the standard length of the year that ends on
** date 2. */
double norva_fracann(int m1, int d1, int y1, int m2, int d2, int y2, int basis);

/* The length in days of a standard coupon period. */
double std_coup_length(int freq, int basis, int m1, int d1, int y1, int m2, int d2, int y2, int flag);

/* 30 for a day of 31 under the 30-day bases (month, day non-zero, year
** 1901 or later); otherwise the day unchanged. */
int norva_day31fx(int month, int day, int year, int basis);

/* Result of mdy_conversion: the converted value and the year length used. */
typedef struct MDY_CONVERSION {
    double mdyconv_value;
    double mdyconv_daysyr;
} MDY_CONVERSION;

/* Converts a value between units (0 years, 1 months, any other value days)
** through whole days. */
MDY_CONVERSION mdy_conversion(int from_unit, int basis, int to_unit, double value);

/* ---- Stepping dates ---- */

/* Day number of the date n basis days after (n < 0: before) the date; 0
** when the start is not valid or the way leaves the valid range. */
long norva_adddays(int month, int day, int year, int n, int basis);

/* Coupon frequencies: 1, 2, 3, 4, 6, 12 step whole months; 24 half the
** month's length in days, 52 a quarter of it, 365 one day. */

/* Moves the date one coupon period back / forward in place; pay day 1..31
** or another value for none; an invalid frequency gives 0/0/0. */
void norva_deccoup(int *monthp, int *dayp, int *yearp, int freq, int eom_flag, int pay_day);
void norva_inccoup(int *monthp, int *dayp, int *yearp, int freq, int eom_flag, int pay_day);

/* Business days here are no Sunday, no Saturday unless the Saturday flag is
** set, and no day of the holiday list (day numbers in ascending order). */

/* Day number of the first business day on or after / last on or before the
** date, searched at most one year; the date one year away when none. */
long date_of_next_bday(int month, int day, int year, int nhol, const long *holidays, int sat_flag);
long date_of_prev_bday(int month, int day, int year, int nhol, const long *holidays, int sat_flag);

/* Day of the month of the first business day on or after the month's 1st. */
int first_bday_of_month(int month, int year, int nhol, const long *holidays, int sat_flag);

/* Day number n business days after (n > 0) or before (n < 0) the date. */
long add_n_bdays_date(int month, int day, int year, int n, int nhol, const long *holidays, int sat_flag);

/* ---- Rates, prices and small routines ---- */

/* The rate in percent converted between kinds (1 compound, 2 simple,
** 3 simple per period) and bases over the period from date 1 to date 2;
** 9999999 for invalid dates or parameters. */
double tot_return__eq(int from_kind, int to_kind, int freq, int from_basis, int to_basis, int m1, int d1, int y1,
                      int m2, int d2, int y2, double rate);

/* Room a price_format buffer needs; longer texts are cut. */
enum { PRICE_FORMAT_BUFSIZE = 32 };

/* The price as points and ticks, "%s%d-%02d%s": denominator d > 0 gives d
** ticks per point, d < 0 gives -2d (halves shown with a '+' suffix, or a
** blank). The denominator must not be 0. */
char *price_format(int denominator, char *buf, double price);

/* Sum of w * x over the sum of w, w the product of both weights when the
** second vector is given; for n = 1 the single value. */
double wtavg(int n, const double *values, const double *weights, const double *weights2);

double win_fabs(double value);

/* Reads three base-10 numbers separated by runs of '/' and blanks into the
** three ints in text order; a NULL or empty text leaves them. */
void buff2date(const char *text, int *ap, int *bp, int *cp);

/* ================================================================== */
/* The 30/360 calendar on YYYYMMDD dates                               */
/* ================================================================== */

/* The business-day methods and the deal's day-count methods, which work on
** the deal's records, are in engine/reftab/cmodates_deal.h. */

/* ---- YYYYMMDD on the 30/360 calendar and day numbers ---- */

/* The date n days later on the 30/360 calendar (every month 30 days; for
** n > 0 a day 31, and with the February flag the last day of February,
** first becomes 30). With the date flag 0 it works on the triple at the
** three addresses instead and returns the date unchanged. Results may be
** 29 or 30 February. */
int64_t add_yyyymmdd_standard(int64_t date, int n, int feb_flag, int date_flag, int *yearp, int *monthp, int *dayp);

/* add_yyyymmdd_standard with both flags, then conv_to_valid_yyyymmdd. */
int64_t add_yyyymmdd_valid(int64_t date, int n);

/* 30/360 days from b to a, negative when a is the earlier date. */
int diff_yyyymmdd(int64_t a, int64_t b);

/* Day number of a date that passes valid_yyyymmdd, else 0. */
long conv_yyyymmdd_to_julian(int64_t date);

/* Converts n dates into day numbers; returns n, or 0 (nothing converted)
** when n < 1 or a vector is NULL. */
int conv_vyyyymmdd_to_vjulian(int n, const int64_t *dates, long *juls);

/* YYYYMMDD of a day number. */
int64_t conv_julian_to_yyyymmdd(long jul);

/* Room a fmt_yyyymmdd buffer needs; longer texts are cut. */
enum { FMT_YYYYMMDD_BUFSIZE = 32 };

/* The date as text in format 0..10 ("%ld", "March 15, 2019", "Mar 15, 19",
** "Mar 19", "Mar19", " 3/19", "1903", "15-Mar-19", "15-Mar-2019" for years
** after 1999, "03/15/19", "03/15/2019"); a format outside 0..10 leaves the
** buffer as it was. */
char *fmt_yyyymmdd(char *buf, int64_t date, int format);

#endif
