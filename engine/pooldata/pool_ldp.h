/*
** Loan-data entries of a pool-data connection and the field readers of
** fixed records.
**
** A loan-data list is a singly linked list of LOANDATA entries with
** unique names of up to 48 characters; the list owns its entries
** (pool_free_ldp_list in pool_conn.h releases them). The field readers
** read from a cursor into a record buffer and advance it by what they
** read; the caller hands a buffer that holds what is read.
*/
#ifndef POOLDATA_POOL_LDP_H
#define POOLDATA_POOL_LDP_H

#include <cstddef>

struct LOANDATA;
struct MPL;

/* ---- Loan-data entries ---- */
enum { POOL_LDP_NAME_MAX = 48 };
/* The entry of a name; with create a missing entry is appended (zeroed).
** None when absent, or when the name is empty or longer than 48. */
struct LOANDATA *pool_name_to_ldp(struct LOANDATA **headp, const char *name, int create);
/* Removes and frees the entry of a name: 0, or 1 when there is none. */
int pool_name_remove_ldp(struct LOANDATA **headp, const char *name);

/* ---- Scheduled principal ---- */
/* min(cap, payment - balance * rate / 1200). */
double pool_calc_sched_princ(struct MPL *mplp, double balance, double payment, double rate, double cap);

/* Sets the interest shortfall of a full prepayment on a day of the month,
** in months of interest (mpl_intshort_mos): the previous factor times
** 1 - 12 (day - 1) / 365. */
void pool_calc_fullprep_intshort(struct MPL *mplp, int day);
/* The term fields of a whole loan: with a balloon the balloon term is the
** original WAM (a zero amortisation term becomes 360), else none; then the
** WAM from issue to maturity and the WALA to the as-of month (or the
** balloon term less the WAM). */
void pool_wlutil_set_update_wam_etc(struct MPL *mplp, int balloon);

/* The month's prepayment as one month of scheduled paydown short of the
** previous factor (mpl_prepamt): the rate is the current WAC, else net
** rate + servicing spread; the payment the current payment, else that of
** the deal's pool; capped at the balance less the net loss (agency 25:
** the original balance). Nothing without an original balance. */
void pool_assume_sched_princ(struct MPL *mplp);
/* The same over two months, each capped at its balance, without the
** fallbacks. */
void pool_assume_2sched_princ(struct MPL *mplp);

/* ---- Loan-data fields of POOLPIPE records ---- */
struct DATAPIPE;
struct RPI_LOANDATA;
/* Called with each entry that took a number. */
typedef void (*POOL_LDP_VALUE_FCN)(struct MPL *mplp, struct LOANDATA **headp, struct LOANDATA *ldp);
/* Reads the "@LD_" values and "@LDX_" actions of each record of the chain
** (the record file's value arrays) into the list; with an "@LDI" field
** each name takes "_" and the record's loan index. 0, or 1 after an error
** over mpl_msg. */
int pool_dpp_to_ldp(struct MPL *mplp, struct DATAPIPE *dpp, struct RPI_LOANDATA *chain, struct LOANDATA **headp,
                    POOL_LDP_VALUE_FCN value_fcn);

/* ---- Loan data of lagging sources ---- */
/* The value callback of the loan-data reads: data of the QTL (39), BO (40)
** and PRG (44) files lag the as-of month, so remaining terms lose and ages
** gain the months from the as-of month to mpl_ref_yymm plus the lag, and
** balances are brought to the reference factor (from the lag month's
** factor, or from their percentage partners when that factor is missing). */
void data_adjustment_callback_fcn(struct MPL *mplp, struct LOANDATA **headp, struct LOANDATA *ldp);

/* ---- Index names ---- */
/* ARM_INDEX_DUMMY (-999, engine/collat/loanterms/cmopiserv.h) for "DUMMY",
** the position in the built-in index list, else the
** number in the deal's index catalogue (the deal of mpl_qelmp), or -1. */
int pool_index_name2no(struct MPL *mplp, const char *name);

/* ---- Field readers ---- */
int pool_read_1ch(const char **curp);
/* n bytes (none when n is not positive) into buf, terminated after them;
** buf holds n + 1. */
void pool_read_str(const char **curp, char *buf, int n);
/* Skips blanks, then copies a run of non-blank characters (bounded by
** size, the rest skipped); the cursor stops at the blank after it. The
** record ends at end. */
void pool_read_word(const char **curp, const char *end, char *buf, size_t size);
/* The decimal integer of n characters (at most 15 are read). */
long pool_parse_long(const char **curp, int n);
/* The number written as n characters, a decimal point and m more (when m
** is positive); at most 38 characters in all. */
double pool_parse_dbl(const char **curp, int n, int m);
/* Big-endian signed 16-bit integer and 4-byte float. */
int pool_read_int(const char **curp);
float pool_read_float(const char **curp);

#endif
