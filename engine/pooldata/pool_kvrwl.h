/*
** Agency whole-loan records (RFC 11, FNMF 32, FNWL 38, FNMR 43, FNMADUS
** 97): one fixed-width record per loan and month, 500 bytes after
** February 1995 and 420 before. The raw reader keeps the parsed record in
** the connection (mpl_kvrwl_raw); the mapping turns it into the pool
** fields, the first ARM stage and the delinquency record; the writer
** writes the raw record back in the layout of the as-of month.
*/
#ifndef POOLDATA_POOL_KVRWL_H
#define POOLDATA_POOL_KVRWL_H

#include <cstddef>

struct MPL;

enum { KVRWL_LEN = 500, KVRWL_OLD_LEN = 420 };

/* One parsed whole-loan record; fields absent from the layout stay 0.
** Dates are as written: MMYY, MMDDYY (paid-to) or YYYYMMDD (status). */
typedef struct KVRWL_REC {
    char kwl_loanid[11];
    char kwl_codes[13][5];       /* property ... capitalised (500-byte layout) */
    int kwl_small_codes[6];      /* 420-byte layout */
    char kwl_state[3];
    char kwl_zip[7];
    double kwl_orig_ltv, kwl_origbal;
    long kwl_num1;
    int kwl_firstpay;
    double kwl_amt1, kwl_amt2;
    int kwl_origterm, kwl_balloon;
    long kwl_num2;
    double kwl_origrate;
    int kwl_arm;
    int kwl_index;
    double kwl_margin;
    int kwl_resetper, kwl_pmt_resetper;
    double kwl_resetcap, kwl_resetflr, kwl_pmt_resetcap, kwl_rate1, kwl_lifecap, kwl_lifeflr, kwl_rate2;
    int kwl_negam;
    double kwl_maxnegam;
    int kwl_convertible;
    int kwl_teaser_end;
    double kwl_curbal, kwl_actbal, kwl_amt3, kwl_amt4, kwl_currate, kwl_curpmt, kwl_amt5;
    int kwl_next_reset, kwl_next_pmt_reset;
    double kwl_rate3;
    long kwl_paidto;
    int kwl_status;
    long kwl_status_date;
    double kwl_loss, kwl_amt6;
    char kwl_text1[9], kwl_text2[9];
    double kwl_amt7, kwl_servfee, kwl_mastfee_rate, kwl_prepay1, kwl_prepay2, kwl_short1, kwl_short2,
        kwl_mastfee_amt, kwl_frac;
} KVRWL_REC;

/* The record length of the connection's as-of month. */
int kvrwl_reclen(const struct MPL *mplp);
/* Parses one record into a new raw record of the connection. */
void pool_read_kvrwl_raw(struct MPL *mplp, const char *rec);
/* The raw read, then the mapping into the connection; 0. */
int pool_read_mpl_kvr_wl(struct MPL *mplp, const char *rec);
/* Writes the raw record blank-filled in the layout of the as-of month and
** terminates it: 0, or 1 without a raw record or a buffer of the length
** plus one (after a message). */
int pool_write_mpl_kvr_wl(struct MPL *mplp, char *buf, size_t size);

#endif
