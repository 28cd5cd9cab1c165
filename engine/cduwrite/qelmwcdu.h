/*
** The update-file writer's routines that the in-memory deal text calls:
** one collateral pool line, and the distribution, block, credit and
** MISCVARS rows of an update. Each appends to the text.
*/
#ifndef QELMWCDU_H
#define QELMWCDU_H
#include <cstdio>
#include <string>

#include "engine/api/qelm.h"
#include "engine/runtime/cmo.h"

struct CMO_PNOTE;

/* One pool or loan as one collateral line with its keywords, properties,
** promissory notes and prepayment comment, to the stream and appended to
** the text (either may be NULL). arm: the ARM-term entry to write (NULL:
** none, or the pool's own for a note's loan); extra_text: written after the
** loan values; no_check: write NO_CHECK; form_flags: 1 plain keywords in
** place of the header's macros, 2 no line break before the letter. Small
** prepayment speeds are set to 0 and blank pool numbers and prefixes get
** their defaults in the pool. Returns 0. */
int qelm_write_cdu_1pool(QELM *qelmp, FILE *fp, std::string *textp, struct POOL_INFO *pip, struct PI_ARM *armp,
                         const char *extra_text, int no_check, unsigned char form_flags, CDU_LABEL_FCN hook);
/* A promissory note: "PNOTE" with its tag (after a line break when asked)
** and the note's own loan continuing the line. Returns 0. */
int qelm_write_1pnote(QELM *qelmp, FILE *fp, std::string *textp, struct CMO_PNOTE *notep, int line_break, int no_check,
                      CDU_LABEL_FCN hook);

/* The row writers. Each composes its row whole and writes it to the
** stream (when not NULL) and appends it to the text (when not NULL).
** qelm_write_cdu_1dst: one distribution row in the form of the record's
** kind and the table version (the coupon-cap columns from version 4). */
void qelm_write_cdu_1dst(QELM *qelmp, FILE *fp, std::string *textp, const WCDUDST *dstp, int version);
/* The lines of one payment block; raises "Bad schedule # %d." for a stage
** term naming no schedule of the deal. */
void qelm_write_cdu_1block(QELM *qelmp, FILE *fp, std::string *textp, const WCDUBLK *bp);
/* The line of one credit enhancement with its claim buckets. */
void qelm_write_cdu_1credit(QELM *qelmp, FILE *fp, std::string *textp, const WCDUCRED *cp);
/* The frequency letter of a number of payments per year: 1 "A", 2 "S",
** 4 "Q", 6 "B", 12 "M", any other "??". */
const char *format_freq(int per_year);

/* The MISCVARS lines of a filled miscellaneous-values record, to the
** stream and appended to the text (either may be NULL). In a forecasted
** update the names of zero-valued variables are emptied in the record;
** the record's total- and interest-written marks are set when the TOTAL
** and INTEREST account lines of a pay-rule update month were written. The
** last argument is not used. */
void qelm_write_cdu_miscvars(QELM *qelmp, FILE *fp, std::string *textp, WCDUMISC *mp, int cda_file);
/* A define variable's value as the MISCVARS line writes it: fifteen
** decimals, trailing zeros and a trailing point removed. */
std::string wcdu_misc_var_value_text(double value);

/* The MISCVARS rows of a host's update record (its miscellaneous values),
** appended to the in-memory update text. */
void qelm_write_cdu_instruct_misc(QELM *qelmp, std::string *textp, const INSTRUCT_MISC_INFO *imp);

/* The update record of tranche t in the list being built for the INSTRUCT
** callback: the one with the tranche's name and pseudo kind, else a new
** zeroed record with one block record per block of the tranche, put at
** the front of the list. */
INSTRUCT_TRBLKU_INFO *qelm_get_itrup(QELM *qelmp, int t, INSTRUCT_TRBLKU_INFO **headpp);

/* Writes "!\nDEAL_USERSTR \"<text>\"\n!\n" to the stream when the deal has
** a user string (the text and buffer are not used); returns 0. */
int qelm_prt_deal_userstr(QELM *qelmp, FILE *fp, std::string *textp, char *buffer);

/* The comment lines that open the collateral section: the collateral
** factor date (with "GNMA_TAPE <letter>" when the letter is not 0) and the
** two-line column heading of the pool lines; the last heading line has no
** line end, the first pool line begins with one. The buffer is not used.
** Returns 0. */
int qelm_write_cdu_collat_header(QELM *qelmp, FILE *fp, std::string *textp, long factor_date, int gnma_tape,
                                 char *buffer);
/* The numbers of a loan-status table (LOANSTAT_TABLE_ROWS rows in the
** order of loanstat_namelist), each row " NA" or its six numbers, the
** balance as a conditional on #DEAL_WITH_ACTLOANSTAT when the deal
** declares it and the actual balance differs by more than 0.01. No line
** end: the caller ends the line. */
enum { LOANSTAT_TABLE_ROWS = 14 };
void qelm_write_loanstat_table(QELM *qelmp, const struct LOANSTAT_SLOT *table, FILE *fp, std::string *textp);

/* A collateral group as the update-file readers take it: GROUP and the
** quoted name, or GROUP and the number for a group without a name; a
** number without a group raises "can't find GROUP# %d ". */
std::string wcdu_group_entity_name(CMO *cmop, int g);

/* The update in effect as the handle shows it (called when the handle is
** filled at open). */
void cm_wcdu_fill_handle(QELM *qelmp, CMO *cmop);

/* ---- The declarations around the pool lines (qelmwcdu_pool_header.cpp) ---- */

/* The version-guarded macro definitions and business-centre lines that
** stand before the collateral heading, to the stream only. Each pool's
** student-loan, survival, non-performing and loan-status data decide which
** macros are defined; the hook is asked "USE_DATACON_CALLPROT:" once and
** "STEP_FEE_SCHED:" per pool. A pool's centre equal to the deal's default
** (made "NYC" when unset) loses its name; another is added to the
** environment. linep (may be NULL) receives the composed centre line.
** check_existing: leave out a block whose macro the deal declares. */
void qelm_write_header_for_generic_version_control_ifdef(QELM *qelmp, FILE *fp, CDU_LABEL_FCN hook,
                                                          std::string *linep, int check_existing);
/* The HISTORICAL_PREPAYMENT and HISTORICAL_1MO_PREPAYMENT comment lines
** of every group, to the stream only, each beginning with a line end; the
** hook's "CONTEXSEN:" answer is a prefix of a group's lines. */
void qelm_write_cdu_dealpp(QELM *qelmp, FILE *fp, CDU_LABEL_FCN hook, std::string *linep);

/* ---- Loan schedules and the forecast offset (qelmwcdu_pool_sched.cpp) ---- */

/* A loan's month count as it stands the handle's collateral write offset
** later (a prefunding loan ages only after its prefunding months):
** direction non-zero counts down (to 0 at least; step > 0: the months to
** the next event that recurs every step months), direction 0 counts up
** (an age, at most the loan's original term). Offset 0: value unchanged. */
int qelm_adjust_pi_for_wrcollat_offset(QELM *qelmp, struct POOL_INFO *pip, int value, int direction, int step);
/* The loan's "SCHEDULE AMORT" block (and "SCHEDULE INTEREST" when it has
** interest in the months written): dated amounts from the loan's next
** payment on, scaled to its balance, the last amount making the sum
** exact. Nothing for a loan without an amortisation schedule. The deal's
** latest update date and a prefunding loan's terms are put back on every
** way out. */
void qelm_write_1pool_amort_sched(QELM *qelmp, struct POOL_INFO *pip, FILE *fp, std::string *textp);

/* ---- Loan sub-records of a pool line (qelmwcdu_pool_subrec.cpp) ----
** Each writes to the stream and appends to the text (either may be NULL). */

/* One commercial operating item: its quoted name, ASOF date, the value
** (quoted text, NA, or the number without trailing zeros). An empty name
** or one ending in "_V31B" writes nothing; CBSA_CODE stands in a 3.3f1
** guard when there is a hook or a write offset. */
void qelm_write_1commercialop(QELM *qelmp, FILE *fp, std::string *textp, const struct LOANDATA *ldp, CDU_LABEL_FCN hook);
/* One property: id, name, type and balances, STATE with a two-letter
** state, and its items after COMMERCIAL_OP; heading: start a PROPERTY line. */
void qelm_write_1property(QELM *qelmp, FILE *fp, std::string *textp, const struct CMO_PROPERTY *propp, int heading,
                          CDU_LABEL_FCN hook);
/* The PAY_DAY token (with INT_RESET_DAY in a 3.4_p2 guard when the loan
** resets on another day); 1 when written, 0 for a loan paying on the 1st. */
/* The " LOANVAL #name = value ;" pieces of the loan: static loan values,
** and the lagged or standard collateral loan values; the hook may supply
** a value ("GET_LOANVAL:<varno>") in an EECOL update. Each chosen value
** is left as the variable's current value; a value of 0 writes nothing. */
void qelm_write_loanvals(QELM *qelmp, FILE *fp, std::string *textp, struct POOL_INFO *pip, CDU_LABEL_FCN hook);
int qelm_write_cdu_1pool_maybe_pay_dd(QELM *qelmp, const struct POOL_INFO *pip, FILE *fp, std::string *textp);


/* ---- Altered update files (qelmwcdu_alter.cpp) ---- */

/* The rewrite of qelm_alter_cdu inside its own trap: NULL when written, a
** fixed text, or the deal's error message. */
const char *cmo_alter_cdu(QELM *qelmp, CMO *cmop, const char *dir);
/* The new collateral section: the version-control header, the heading
** and one line per pool (not the cash pool), each pool's fee and
** prefunding adjustments applied for its line. Returns 0. */
int qelm_alter_cdu_prt_new_collat(QELM *qelmp, FILE *fp, std::string *textp, char *buffer);

/* ---- Forecast update files (qelmwcdu_forecast.cpp) ---- */

/* The pool fields a forecast write changes, saved per pool; each field
** saved is marked, and exactly the marked ones are put back. */
enum {
    FCDUPR_NET_COUPON = 1,
    FCDUPR_CURPMT = 2,
    FCDUPR_SURV_SCALE = 4,
    FCDUPR_FORBEAR = 8,
    FCDUPR_PROP_SCALE = 16,
    FCDUPR_TEASER = 32,
    FCDUPR_CONVERTED = 64, /* converted for writing; the conversion is undone */
    FCDUPR_RML = 128       /* the three reverse-mortgage amounts */
};
typedef struct FCDU_POOL_RESTORE {
    double fcdupr_net_coupon;
    double fcdupr_curpmt;
    double fcdupr_surv_scale;
    double fcdupr_forbear;
    double fcdupr_prop_scale;
    int32_t fcdupr_teaser;
    double fcdupr_alt_fee_count;
    double fcdupr_rml_avail_loc;
    double fcdupr_rml_max_claim;
    double fcdupr_rml_principal_limit;
    uint32_t fcdupr_marks; /* FCDUPR_* of the fields saved */
} FCDU_POOL_RESTORE;

/* The handle fields a forecast changes, and the per-pool array (one per
** pool of the list, in list order; NULL before the run). */
typedef struct FCDU_RESTORE_INFO {
    int fcdu_collat_write_offset;
    int fcdu_select_qelmt_vect_default;
    int fcdu_cashflows_force_conv2pmt;
    int fcdu_run_asset_cf_till_end;
    void *fcdu_info_1period_fcn;
    int fcdu_info_1period_flag;
    int fcdu_months_ahead;
    int fcdu_cduqa_type;
    long fcdu_asof_paydate;
    int fcdu_cdu_yymm;
    FCDU_POOL_RESTORE *fcdu_pools;
    int fcdu_npools;
} FCDU_RESTORE_INFO;

/* direction non-zero: the handle's fields into the record; 0: back into
** the handle. The pool array is not touched. */
void save_restore_deal_level_forecast_cdu_info(QELM *qelmp, FCDU_RESTORE_INFO *infop, int direction);
/* Frees the pool array and the record (deal allocator); clears the
** pointer. Nothing for a null address or pointer. */
void free_restore_info(QELM *qelmp, FCDU_RESTORE_INFO **infopp);

#endif
