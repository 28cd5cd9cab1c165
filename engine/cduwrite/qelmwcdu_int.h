/*
** INTERNAL to the update-file writer: the state of one qelm_write_cdu
** call, the output sink every line goes through, the section hook, and
** the sections in the order the file holds them.
*/
#ifndef QELMWCDU_INT_H
#define QELMWCDU_INT_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/api/qelm.h"
#include "engine/runtime/cmo.h"

enum {
    WCDU_LINE_SIZE = 16384,  /* the scratch line buffer */
    WCDU_MAX_GROUPS = 256,   /* per-group collateral balances, groups 1 to 255 */
    WCDU_COLLAR_WORD = 64
};

/* A value not given. */
constexpr double WCDU_NOT_GIVEN = 8888888.0;

/* The options of one call, as found in the options text. */
typedef struct WCDU_OPTIONS {
    unsigned char wo_cda_file;
    unsigned char wo_no_check;
    unsigned char wo_collat_scaled;
    unsigned char wo_xrs_frac;
    unsigned char wo_forecasted;
    int wo_factor_trunc;                  /* decimals, 0 none */
    char wo_gnma_tape;                    /* the letter after GNMA_TAPE_, 0 none */
    char wo_collar_word[WCDU_COLLAR_WORD]; /* the word after COLLAR_DATETIME, "" none */
} WCDU_OPTIONS;

typedef struct WCDU_STATE {
    QELM *ws_qelmp;
    CMO *ws_cmop;
    /* The sink: either half may be NULL. */
    FILE *ws_fp;
    std::string *ws_textp;
    CDU_LABEL_FCN ws_hook;
    const char *ws_options;                /* the caller's text, NULL for none or empty */
    WCDU_OPTIONS ws_opt;
    unsigned char ws_settle_flag;          /* the deal name has one of the settle prefixes */
    unsigned char ws_portfolio_flag;
    unsigned char ws_keep_xrs;             /* keep each pool's excess-servicing fractions */
    unsigned char ws_info_only_possible;
    unsigned char ws_info_only;
    int ws_version;                        /* 8, or 9 for a CDO deal */
    int64_t ws_update_date;                /* YYYYMMDD of the update month */
    int64_t ws_next_paydate;
    int64_t ws_coll_paydate;
    int64_t ws_determ_date;
    double ws_deal_bal, ws_blocks_bal, ws_collat_bal;
    double ws_group_collat_bal[WCDU_MAX_GROUPS];
    double ws_princdue_unpaid;             /* the unpaid PRINCDUE expense amount */
    QELM_INSTRUCT_TRBLKU_FCN ws_instruct_fcn;
    INSTRUCT_TRBLKU_INFO *ws_itrup;        /* the update records being built for the callback */
    char *ws_line;                         /* WCDU_LINE_SIZE bytes */
} WCDU_STATE;

/* ---- The sink and the hook (qelmwcdu_frame.cpp) ---- */

/* Writes text through the sink: to the stream (flushed; a failure raises
** "fail to write to a file") and appended to the text. */
void wcdu_puts(WCDU_STATE *ws, const char *text);
/* Formats into the scratch line (cut at its size) and writes it. */
void wcdu_printf(WCDU_STATE *ws, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/* Asks the section hook, when there is one. */
void wcdu_hook(WCDU_STATE *ws, const char *key, void *item, void *extra = nullptr);
/* The same with a key holding one number (the key format's %d). */
void wcdu_hook_n(WCDU_STATE *ws, const char *keyfmt, int n, void *item, void *extra = nullptr);
/* Parses the options text into its flags and values. */
WCDU_OPTIONS wcdu_parse_options(const char *options);
/* Deal categories whose amount-based lines are live records. */
bool wcdu_amount_category(int category);

/* ---- The head and the tail of the file (qelmwcdu_head.cpp) ---- */

void wcdu_write_head(WCDU_STATE *ws);
void wcdu_write_tail(WCDU_STATE *ws);
/* The "as of" text for the dates of the state. */
std::string wcdu_asof_text(const WCDU_STATE *ws, int64_t today);
/* The CDU variance line; may store the variance total in the handle. */
std::string wcdu_variance_line(WCDU_STATE *ws);

/* ---- Tranche factors (qelmwcdu_trfac.cpp) ---- */

/* The deal balance of the update (and each counted tranche's original
** balance in the handle). */
double wcdu_deal_balance(WCDU_STATE *ws);
/* A tranche that gets a factor line without being forced. */
bool wcdu_reportable(const QELM *qelmp, int t);
void wcdu_write_factors(WCDU_STATE *ws);

/* ---- The later sections, each in its own file ---- */

void wcdu_write_distributions(WCDU_STATE *ws);    /* qelmwcdu_dist.cpp */
void wcdu_write_group_states(WCDU_STATE *ws);     /* qelmwcdu_group.cpp */
void wcdu_write_blocks(WCDU_STATE *ws);           /* qelmwcdu_blocks.cpp */
void wcdu_write_group_tables(WCDU_STATE *ws);     /* qelmwcdu_group.cpp */
void wcdu_write_redemptions(WCDU_STATE *ws);      /* qelmwcdu_blocks.cpp */
void wcdu_write_misc(WCDU_STATE *ws);             /* qelmwcdu_misc.cpp */
void wcdu_write_variance_stats(WCDU_STATE *ws);   /* qelmwcdu_var.cpp */
void wcdu_write_collateral(WCDU_STATE *ws);       /* qelmwcdu_collat.cpp */

#endif
