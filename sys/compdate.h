/*
** Calendar dates and months.
**
** Every module holds dates as plain integers in a few decimal layouts:
** YYYYMMDD (year * 10000 + month * 100 + day, in a 64-bit integer), YYMM,
** MMYY and MMDDYY (ints), the absolute month number (year * 12 + month - 1)
** and month-day-year triples of ints. This module holds the validity tests,
** month and day arithmetic on YYYYMMDD dates, the conversion between the
** named layouts, the parser of day-month-year texts and today's date.
**
** Two-digit years are widened with the pivot 71: below 71 they mean 20yy,
** from 71 on 19yy. Every routine here that widens a year uses it.
**
** Ownership: nothing here allocates or keeps state. Apart from
** norvasys_cdate the routines do not check their input: out-of-range fields
** give numbers that are no dates, and callers check first with the validity
** tests.
*/
#ifndef NORVA_COMPDATE_H
#define NORVA_COMPDATE_H

#include <cstdint>

#include "sys/commutil_mem.h"

/* ---- Tables ---- */

/* 0, then the days of January to December of a common year. */
extern const int dmonth[13];

/* Layout names by code for norvasys_date_convert: "N/A", "MMYYDD",
** "YYYYMMDD", "MMYY", "MMDDYY", "YYMM", "MMDDYYYY", "YYYY", "YY", "YYYYMM",
** "YYMMDD", "MMYYYY", then NULL. */
extern const char *const date_types[];

/* "??????", "JAN" .. "DEC", NULL; the index is the month number. */
extern const char *const cap_mons[];

/* "???", "Jan" .. "Dec" as the clock text spells them, NULL. */
extern const char *const mons[];

/* ---- Month numbers and short layouts ---- */

int month_calc(int mmyy);          /* MMYY -> absolute month (pivot 71) */
int month_calc_yymm(int yymm);     /* YYMM -> absolute month (pivot 71) */
int month_calc_mmddyy(int mmddyy); /* MMDDYY -> absolute month of its month */
int yyyymmdd_calc(int64_t date);   /* YYYYMMDD -> absolute month */
int64_t conv_yyyymmdd(int absmon); /* absolute month -> YYYYMMDD of its 1st */
int conv_mon_yymm(int absmon);     /* absolute month -> YYMM */
int conv_yyyymmdd_to_yymm(int64_t date);
int64_t conv_yymm_to_yyyymmdd(int yymm); /* YYYYMMDD of the month's 1st */

/* YYYYMMDD of the triple; a year of 99 or less is widened by the pivot. */
int64_t conv_y_m_d_to_yyyymmdd(int year, int month, int day);

/* Months from YYMM b to YYMM a (a - b). */
int norvasys_yymm_diff(int yymm_a, int yymm_b);

/* The YYMM n months later (n may be negative). */
int norvasys_yymm_addmo(int yymm, int n);

/* ---- Validity and month lengths ---- */

/* 29 for February of a leap year, else dmonth[month]; 0 for a month
** outside 1 to 12. */
int norva_days_in_month(int month, int year);

/* 1 for 0 and 99999999, or for day 1..31, month 1..12, year 1900..9999. */
int valid_yyyymmdd_format(int64_t date);

/* 1 for day 1..31, month 1..12, year 1970..2199 (the day is not held
** against the month's length). */
int valid_yyyymmdd(int64_t date);

/* As valid_yyyymmdd, and also 0 for day 31 in a 30-day month or February. */
int valid_yyyymmdd_with_31(int64_t date);

/* A day past its month's end becomes the month's last day. */
int64_t conv_to_valid_yyyymmdd(int64_t date);

/* The same clamp on a triple held at the three addresses. */
void conv_yyyy_mm_dd_to_valid_yyyy_mm_dd(int *yearp, int *monthp, int *dayp);

/* Compares two triples by their third member, then the first, then the
** second: -1, 0 or 1 (chronological for month-day-year triples). */
int time_cmp(const int *a, const int *b);

/* ---- Month and day arithmetic ---- */

/* The date n months later with the same day of the month, even past the
** new month's end (31 January + 1 month is 20xx0231); 0 for a number near
** the ends of 64 bits whose months cannot be stepped. */
int64_t addmo_yyyymmdd(int64_t date, int n);

/* addmo_yyyymmdd, then conv_to_valid_yyyymmdd. */
int64_t addmo_yyyymmdd_valid(int64_t date, int n);

/* Whole calendar months from b to a, ignoring the days. */
int modiff_yyyymmdd(int64_t a, int64_t b);

/* Actual days from b to a. */
int days_diff_yyyymmdd(int64_t a, int64_t b);

/* The date n actual days later. */
int64_t add_yyyymmdd_cal(int64_t date, int n);

/* The same on a triple, in place, month by month. */
void add_yyyy_mm_dd_cal(int *yearp, int *monthp, int *dayp, int n);

/* ---- Conversion, parsing and the clock ---- */

/* Converts a value between the layouts of date_types (from code 0..12,
** 12 being a day number; to code 1..11); 0 for an unknown code, and for a
** value whose fields put together no 64-bit number. */
int64_t norvasys_date_convert(int64_t value, int from_code, int to_code);

/* Parses "d-MON-yyyy" into YYYYMMDD. A bad text is reported as
** "Bad CDATE string: <text>" through norvasys_errdie with the system block
** and error function given; when that returns, the result is 0. */
int64_t norvasys_cdate(const char *text, NORVASYS *sysp, NORVASYS_ERRFCN errfcn);

/* Today's local date as YYYYMMDD. */
int64_t today_yyyymmdd(void);

/* Today's month, day and four-digit year; returns the year. */
int time_use(int *monthp, int *dayp, int *yearp);

/* The clock text of the current local time: the 25-character text with
** weekday, month, day, time, year and a line feed (short flag 0), or the
** 9-character "Mon dd yy" form. The buffer holds at least 26 characters;
** it is left as it was when the clock cannot be read. */
char *time_msg(int short_flag, char *buf);

#endif
