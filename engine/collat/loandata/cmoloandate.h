/*
** Loan dates: loan terms written as a month count or as a calendar date,
** converted both ways under one of eight modes, and the mapping between a
** loan's own payment dates (on its pay day) and the collateral payment
** dates of the deal clock.
**
** Nothing here allocates: the converters work on the pool record and the
** deal fields they name. Errors go through cm_errdie; a date-order or
** reinvestment message is kept in cmo_first_error instead when the deal
** collects its first error (cmo_keep_first_error).
*/
#ifndef CMOLOANDATE_H
#define CMOLOANDATE_H

#include <cstdint>

#include "engine/collat/cmocollat.h"
#include "engine/runtime/cmo.h"

/* ---- Conversion modes ---- */
enum {
    LOANDATE_ISSUE = 0,     /* loan age: months since the loan's issue */
    LOANDATE_INTRESET = 1,  /* months till the next interest reset, the current month counting 1 */
    LOANDATE_PAYRESET = 2,  /* months till the next payment reset */
    LOANDATE_NEXTPAY = 3,   /* months till the date */
    LOANDATE_PREFUND = 4,   /* months from the deal's issue date */
    LOANDATE_MATURITY = 5,  /* remaining term */
    LOANDATE_AGE = 6,       /* age: months from the date to the base date */
    LOANDATE_ORIGTERM = 7,  /* original term: the loan's age at the date */
    LOANDATE_N_MODES = 8
};

/* parse_flag of cm_loan_date_convert. */
enum { LOANDATE_RUN = 0, LOANDATE_PARSE = 1, LOANDATE_PARSE_SCHED = 99 };

/* Bits of cmo_date_term_seen. */
enum { CMO_DATE_TERM_READ = 0x1, CMO_DATE_TERM_INTRESET = 0x4 };

/* ---- Pay dates ---- */

/* The loan's payment date that belongs to a collateral payment date. */
int64_t cm_coll_paydate_to_loandate(CMO *cmop, int64_t coll_date, int loan_pay_day);
/* The collateral payment date a loan payment falls into. */
int64_t cmo_loandate_to_coll_paydate(CMO *cmop, int64_t loan_date, int loan_pay_day);

/* ---- Months and dates ---- */

/* A month count (value_is_date 1) or a date (value_is_date 0) for value
** under mode; parse_flag LOANDATE_RUN, LOANDATE_PARSE or
** LOANDATE_PARSE_SCHED. */
int64_t cm_loan_date_convert(CMO *cmop, POOL_INFO *pip, int mode, int64_t value, int value_is_date, int apply_prefund,
                             int use_collateral_calendar, int parse_flag);
/* The month count at the cursor, written as months or as a date; *datep
** (when given) receives the date written, or 0 for months. */
int32_t pars_int_or_loan_date(CMO *cmop, POOL_INFO *pip, int mode, int64_t *datep);
/* Months to the first payment after the cut-off date, or 0. */
int32_t cm_pi_nextpay_from_cutoff_date(CMO *cmop, POOL_INFO *pip, int64_t cutoff_date, int one_month_flag);

/* ---- Services of the deal clock, loan terms and prefunding ---- */

/* The collateral pay date of an update month, and the update month of a
** collateral pay date (the deal clock). */
int64_t cm_cdu_date_to_coll_paydate(CMO *cmop, int64_t cdu_date);
int64_t cm_coll_paydate_to_cdu_date(CMO *cmop, int64_t coll_date);
/* Payment frequency in months, and months to the next payment (1 ..
** frequency), of a pool (block or NULL). */
int cm_pi_freqmos(CMO *cmop, POOL_INFO *pip, void *blockp);
int cm_pi_nextpay(CMO *cmop, POOL_INFO *pip, void *blockp);
/* Applies a prefunded pool's shifts (undo 0) or takes them back (undo 1). */
void cm_adjust_pi_for_prefund(CMO *cmop, POOL_INFO *pip, int undo);

#endif
