/*
** Whole-loan and trustee-factor helpers of the pool-data layer: the terms
** a pool record inherits from the deal's collateral description, the
** month-by-month factor history of the whole-loan issuers (RFC, PHM, NMB),
** look-ups in the trustee-factor tables (CUSIP table "mkcusip.tbl" and
** deal-name tables such as "PHPLDEAL.TBL"), the choice between two
** trustee-factor lines of one CUSIP, the repair of a loan's original term
** from its payment, the monthly loss files and small text helpers.
**
** Buffers: a working directory holds WLUTIL_DIR_MAX characters, table keys
** and table words WLUTIL_KEY_MAX, table values WLUTIL_VALUE_MAX. Longer
** input is refused, never cut: a cut key or directory would name another
** record or file. Table files are opened and closed on each call; nothing
** is cached and nothing is shared between threads.
*/
#ifndef POOLDATA_POOL_WLUTIL_H
#define POOLDATA_POOL_WLUTIL_H

#include <cstddef>
#include <cstdio>

struct MPL;
struct MPL_FILE;

enum { WLUTIL_DIR_MAX = 111, WLUTIL_KEY_MAX = 79, WLUTIL_VALUE_MAX = 99 };

/* The unknown deal name. */
#define WLUTIL_UNKNOWN_DEAL "????????"

/* ---- Terms and histories of a connection ---- */
/* Fills the term fields from the deal's collateral description once per
** read (mpl_cdh_done); 0. */
int pool_initialize_mpl_from_cdh_info(struct MPL *mplp);
/* Fills history entries k - 1 down to k - n of mpl_h_factor, oldest month
** first, from each month's data file (start: the first day of the oldest
** month). 0; 6 for an issuer without whole-loan history; 1 when the
** history does not fit the vectors or a month's directory is longer than
** WLUTIL_DIR_MAX (after a message). The request's month, date, directory
** and access mode are restored on every return. */
int wlhist(struct MPL *mplp, long start, int n, int k);
/* The NMB month reader: the pool's record of the month through pool_get_kvr;
** a failed read sets the entry to 0, a read entry below 1e-20 is raised to
** it. The read's result. */
int pool_get_kvr_hist(struct MPL *mplp, struct MPL_FILE *mplfp, double *entryp);

/* ---- Trustee-factor tables ---- */
/* The CUSIP of a whole-loan pool from "<dir>/mkcusip.tbl" into cusip (cap
** bytes): 0 found, 1 not found. The pool identifier is trimmed and both
** names upper-cased in place. */
int wlutil_tfac_get_cusip(const char *dir, char *poolid, char *dealname, char *cusip, size_t cap);
/* The deal name of a series from the deal-name table "<dir>/<table>" into
** out (cap bytes): always a text, "????????" when unknown. The series is
** trimmed and upper-cased in place. */
void srttfac_find_dealn(const char *dir, char *series, const char *table, char *out, size_t cap);
/* The key (column 0) or the value (8 columns from col) of a deal-name
** table line into out (cap bytes): 0, or 1 when the text does not fit
** (out empty). */
int srttfac_get_series_or_dealn(const char *line, int col, char *out, size_t cap);
/* Writes the second line when the last of at most five words of it is
** "C", else the first; the result of the write. */
int srttfac_merg_same_cusip(const char *line1, const char *line2, FILE *out);

/* ---- Loans ---- */
/* Makes a loan's original term, issue month and maturity month agree with
** the term its payment implies (coupon in percent a year); 0. */
int pool_wlutil_fix_orig_term(int *origtermp, long *issuep, long *maturep, long curmonth, double rate,
                              double payment, double balance);
/* Reads the loss file of a stem and a YYMM month; keeps nothing. */
void wl_read_loss_info(struct MPL *mplp, const char *stem, int yymm);

/* ---- Text helpers ---- */
/* Removes "-", "_", ".", "," and "+" from the first nine characters and
** ends the text after what is kept. */
void get_rid_of_special_symbol(char *text);
/* The word that starts at the column into word (cap bytes): 1 when it is
** empty, or longer than the buffer holds (then left empty), else 0. */
int wlutil_read_record_word(char *word, size_t cap, const char *line, int col);
/* Trims a text in place: leading tabs, line ends and form feeds (not
** blanks) skipped, trailing white space cut. The first kept character, or
** none for none or a text that trims to nothing. */
char *word_get_shorty(char *text);

#endif
