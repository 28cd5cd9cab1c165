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
#include <vector>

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
    unsigned char ws_dist_written;         /* the distribution tables were written (not the COLLAT_ORIGBAL lines) */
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
/* The collateral sections themselves (what wcdu_write_collateral writes):
** the index history, the settle-flag balance, and the collateral section
** or the CDA_FILE factor date. */
void wcdu_collat_section(WCDU_STATE *ws);
/* Whether the deal keeps its index history in its update files, and the
** INTERNAL_IDX_INFO section that carries it (qelmwcdu_idxhist.cpp);
** nothing for a deal that keeps none. */
bool wcdu_keeps_index_history(const CMO *cmop);
void wcdu_index_history(WCDU_STATE *ws);

/* What the section entries above write (the entries are weak, so that
** the frame's tests can stand in for them; these are not):
** the distribution tables, or the COLLAT_ORIGBAL lines in their place
** (qelmwcdu_dist.cpp); the blocks with the outstanding blocks balance, the
** credit enhancements, expenses, reported expense payments, IRR and hedge
** balances; and the COLLARS WANTED line, the OPTREDEEM lines and the deal
** user string (qelmwcdu_blocks.cpp). */
void wcdu_dist_section(WCDU_STATE *ws);
void wcdu_blocks_section(WCDU_STATE *ws);
void wcdu_redemption_section(WCDU_STATE *ws);
/* The handle's last result period: -1 without a completed run. */
int wcdu_last_result_per(const QELM *qelmp);
/* The row period of a tranche: the index into its statistics result
** vectors, -1 when outside the results or past the deal's last period;
** the raw month count through rawp (may be NULL). */
int wcdu_period_index(WCDU_STATE *ws, const struct TRANCHE *trp, int months_ahead, int *rawp);
/* Raises "QELM_WRITE_CDU: unknown pseudo tranche kind ..." for a tranche
** whose kind is none of the pseudo-kind codes (qelmwcdu_dist.cpp). */
void wcdu_check_pseudo_kind(CMO *cmop, const struct TRANCHE *trp);

/* ---- The collateral groups' state lines (qelmwcdu_group.cpp) ---- */

/* Writes a group-scoped line after the "CONTEXSEN:" question for group g:
** the text the hook leaves at the start of the line buffer, then the line. */
void wcdu_group_line(WCDU_STATE *ws, int g, const std::string &line);
/* The COLLAT_ORIGBAL lines (written in place of the distribution tables)
** and their closing "!". */
void wcdu_group_collat_origbal(WCDU_STATE *ws);
/* The SHIFTING_INTEREST and DELINQUENCY_LOSS lines (amount categories
** only) and the closing "!". */
void wcdu_group_shift_and_loss(WCDU_STATE *ws);
/* The COLLAT_GROUPS INTEREST_ONLY line (not for settle-flag deals). */
void wcdu_group_io_list(WCDU_STATE *ws);
/* The GRP_LOANSTAT lines and the closing "!". */
void wcdu_group_loanstat_lines(WCDU_STATE *ws);
/* MEGA_IS_WAVG, the shelf setting and the DELINQ_AVAIL_CODE lines. */
void wcdu_group_deal_settings(WCDU_STATE *ws);
/* ---- The miscellaneous-values section (qelmwcdu_misc.cpp) ---- */

/* The storage behind one filled record. */
struct WcduMiscStore {
    std::vector<std::string> names;
    std::vector<char *> namep;
    std::vector<double> values;
    std::vector<double> group_accounts[3], stl_accounts[2];
    std::vector<WCDUMISC_SCHED> scheds;
    std::vector<int> index_triggers;
    std::vector<double> py_basis, prev_py_basis;
};
/* Fills the record from the deal (storage in st; timestamp 0 for none). */
void wcdu_misc_fill(WCDU_STATE *ws, WCDUMISC *mp, WcduMiscStore *st, int64_t timestamp);
/* Raises when a version 9 update in data mode has both a principal
** account and an unpaid PRINCDUE expense; takes the unpaid amount off. */
void wcdu_misc_principal_check(WCDU_STATE *ws, WCDUMISC *mp);
/* The months of collateral history an update keeps. */
int wcdu_misc_history_depth(CMO *cmop);
/* One COLLAT_CF history line of vector v (periods before 1 stored from
** index last + 5 on; GP_vbondvals keeps its period 0 at index 0). */
std::string wcdu_misc_history_line(CMO *cmop, const std::string &group, const char *second, const char *name,
                                   const char *fourth, const double *v, int depth, bool gp_bondvals);
/* The groups' COLLAT_CF history lines and the group variables' ones. */
void wcdu_misc_history(WCDU_STATE *ws, const WCDUMISC *mp);
/* The start trigger value as written for a trigger state. */
double wcdu_misc_start_trigval(int state, double value);
void wcdu_misc_triggers(WCDU_STATE *ws);
/* The tranches' prior-year basis and previous basis from their statistics
** (step 7 of the fill; only after the distribution tables). */
void wcdu_misc_py_basis(WCDU_STATE *ws, WCDUMISC *mp, WcduMiscStore *st);
/* The fee tables "CDUTBL" + suffix of a "#CDUFEE" + suffix variable, as
** DEFINE TABLE records of periods and fees. */
void wcdu_misc_fee_tables(WCDU_STATE *ws, const char *suffix);
void wcdu_misc_dynamic_definitions(WCDU_STATE *ws);
/* The whole section: the time stamp, the record filled and handed to the
** "WCDUMISCP:" hook, checked and written (and copied for the INSTRUCT
** callback), then the history, the trigger start values and the dynamic
** definitions. */
void wcdu_misc_section(WCDU_STATE *ws);

/* The hedge termination dates, leg shortfalls and reported leg payments
** (qelmwcdu_blocks.cpp). */
void wcdu_write_hedge_dates_legs(WCDU_STATE *ws);

/* ---- The ABS summary information blocks (qelmwcdu_absi.cpp) ---- */

enum { ABSI_N_BLOCKS = 25 };
/* The version text of each block and the item types it brought (each list
** ends with -1; block 0 is the unguarded base block). */
extern const char *const absi_cmover_str[ABSI_N_BLOCKS];
extern const int *const absi_cmover_list[ABSI_N_BLOCKS];
/* 1 when the item belongs to the block: the last block listing its type,
** "3.4D" for a deal-defined type, the base block for a type none lists. */
int cm_absi_support(const ABS_SUMMARY_INFO *ap, int block, const int *const *lists, const char *const *versions);
/* Writes the eligible items of the deal's current ABS summary list in the
** block's guarded records (block 0: the base block, then blocks 1 on);
** advanced 0 for the main list, else the ADVANCED number. Nothing for a
** forecast update. */
void qelm_write_cdu_abs_summary_info(WCDU_STATE *ws, int block, int advanced);

/* ---- The variance check and the sections after it (qelmwcdu_var.cpp) ---- */

/* A tranche variance as kept: rounded to cents below 10. */
double wcdu_var_round(double v);
/* Checks each tranche's factor balance against its blocks; the total, the
** largest percentage and its tranche go to the handle. Writes nothing. */
void wcdu_var_check(WCDU_STATE *ws);
/* The CURR_EXCHANGE_RATE lines of the pairs that have a reported rate. */
void wcdu_var_exchange_rates(WCDU_STATE *ws);
/* The deal's ABS summary blocks, then the host's ADVANCED sets. */
void wcdu_var_abs_summary(WCDU_STATE *ws);
/* The deal statistics request for group g (0 the deal) and ADVANCED
** number advanced: 0 when answered (main list in retval_ptr, the count
** of ADVANCED lists in retval_int, the lists in retval_vptr). */
int wcdu_dealstats_request(WCDU_STATE *ws, int advanced, int g);
/* The DEALSTATS lines of the deal and each group, main and ADVANCED. */
void wcdu_var_dealstats(WCDU_STATE *ws);
/* The whole section, with the "COLLAT:" and "CDUSCHED:" hooks. */
void wcdu_var_section(WCDU_STATE *ws);

/* ---- Pieces of the pool line (qelmwcdu_pool_line.cpp) ---- */

/* The "! CPR ... PSA ..." comment of the pool's six recent CPR and PSA
** speeds (NA where not available, or everywhere when the deal was not
** opened for dated updates); nothing when none is available. Speeds below
** 0.009 CPR or 0.9 PSA become 0 in the pool first. */
void wcdu_pool_prepay_comment(QELM *qelmp, POOL_INFO *pip, FILE *fp, std::string *textp);

/* The record letter of a pool's line: ' ' a promissory note's own loan,
** 'C' a child deal's tranche, 'T', 'B' and 'W' by cash-flow type, 'D' a
** swap asset, 'M' every other pool. */
char wcdu_pool_letter(const POOL_INFO *pip);
/* The factor the line carries: the current factor, or under a write offset
** the current balance over the original (0 without one). */
double wcdu_pool_line_factor(const QELM *qelmp, const POOL_INFO *pip);
/* The head of the pool's line: line break (none with form flag 2) and
** letter, pool number (blank or empty: "000000", and the prefix "00", both
** kept in the pool), the CUSIP the hook gives in a 3.3d2 guard, the loan
** name, and the agency (97 in a 3.3E guard, none on a W line). An agency
** code outside the agency names raises an internal error. */
/* *pay_day_written (when given) is set when the head carries the loan's
** PAY_DAY (a swap asset paying after the deal's pay day). */
std::string wcdu_pool_line_head(QELM *qelmp, POOL_INFO *pip, char letter, unsigned char form_flags, CDU_LABEL_FCN hook,
                                int *pay_day_written = nullptr);

/* The BALLOON keyword's schedule name of the pool: "" for the deal's own
** kind, null (after the fatal error) for a code outside the names. */
const char *wcdu_pool_balloon_sched_name(struct CMO *cmop, const POOL_INFO *pip);
/* The rest of a W line after its head: factor, original balance,
** REMTERM:AGE and the original term. */
std::string wcdu_pool_line_w_body(const POOL_INFO *pip, double factor);
/* The term fields of a line in term form, each month count moved by the
** write offset: REMTERM:AGE, the second remaining term and age, the
** original term (360 when not positive), and BALLOON (with IO and the
** schedule kind when it is not the deal's); a balloon of kind 5 stands for
** the terms. A kind outside the schedule names raises an internal error. */
std::string wcdu_pool_line_terms(QELM *qelmp, POOL_INFO *pip);
/* The months to the next payment (0 without them); their date (YYYYMMDD)
** and the month count of a date, as the update month's calendar sees them
** while the deal dates its collateral terms. */
int wcdu_pool_nextpay_months(const POOL_INFO *pip);
long wcdu_pool_nextpay_date(QELM *qelmp, POOL_INFO *pip, int months);
int wcdu_pool_date_months(QELM *qelmp, POOL_INFO *pip, long date);
/* The maturity date (YYYYMMDD) of the pool's remaining and extra
** prefunding months, as the hook's "MATUR_DATE:" leaves it. */
long wcdu_pool_line_maturity_date(QELM *qelmp, POOL_INFO *pip, CDU_LABEL_FCN hook);
/* The head and body of a swap asset's D line: the notional, rate and
** maturity of a CDS with its protection terms, or the rate and maturity
** of a CPS (whose participation becomes 0). */
std::string wcdu_pool_line_swap_body(QELM *qelmp, POOL_INFO *pip, double factor, CDU_LABEL_FCN hook,
                                     const std::string &head);
/* The dates form of the terms (the collateral-trading update of a CDO
** deal): the pay-day token, maturity, balloon and its extensions. */
std::string wcdu_pool_line_date_terms(struct WCDU_POOL_LINE *pl);
/* The rate fields of a component pool: its rate is its components'. */
std::string wcdu_pool_line_component_rates(const POOL_INFO *pip, double factor);

/* The servicing day count and business day (" %s %s"), nothing for
** VECTOR or when both are 0; a code outside the name lists raises an
** internal error naming the pool. */
std::string wcdu_pool_line_serv_daycount(QELM *qelmp, const POOL_INFO *pip);
/* The short form of a line's rates: net coupon (WAC and the gross rate
** for a step-up ARM), factor and original balance (per sub-pool share
** under a write offset), the servicing day count, and the servicing fee
** (its formula, #CDUFEE ones in a 3.4a guard) and the second fee. */
std::string wcdu_pool_line_short_rates(QELM *qelmp, const POOL_INFO *pip, double factor);

/* The prefunding pieces after a line's rates: XPREFUND with the months
** still to come under the write offset and the prefunded coupon (AT NET,
** or AT the gross rate); " XPREFUND 0 " when the hook's call-protection
** offset is negative; CATEGORY TERMLOAN. */
std::string wcdu_pool_line_prefund(QELM *qelmp, const POOL_INFO *pip, int callprot_offset);

/* The body of a child deal's tranche line (C): the head with the original
** balance, NO_CHECK when the pool is marked for it (else the hook is asked
** "NO_CHECK:" with the stream), then the loan values. */
void wcdu_pool_line_c_body(QELM *qelmp, POOL_INFO *pip, const std::string &head, FILE *fp, std::string *textp,
                           CDU_LABEL_FCN hook);

/* ---- One pool line (qelmwcdu_pool_write.cpp) and its keyword stretches
** (qelmwcdu_pool_kw.cpp) ---- */

/* The state of one pool line as the stretches share it. */
typedef struct WCDU_POOL_LINE {
    QELM *pl_qelmp;
    FILE *pl_fp;
    std::string *pl_textp;
    POOL_INFO *pl_pip;
    struct PI_ARM *pl_armp;
    const char *pl_extra_text;
    int pl_no_check;
    unsigned char pl_form_flags;
    CDU_LABEL_FCN pl_hook;
    char pl_letter;
    int pl_callprot_offset;        /* the hook's "CALLPROT_OFFSET:" answer */
    int pl_pay_day_written;        /* a pay-day token is on the line */
    int pl_next_paydate_flag;      /* the next payment is written as a date */
    int pl_amort_sched, pl_int_sched; /* schedules to follow the line */
} WCDU_POOL_LINE;

/* Location, participation, group, loan attributes and loan data, and the
** reference-asset links (every letter; a C line ends after it). */
void wcdu_pool_attributes(WCDU_POOL_LINE *pl);
/* Pay day, payment and accrual terms, servicing status, LTV, the
** pre-modification terms and forbearance. */
void wcdu_pool_payment_keywords(WCDU_POOL_LINE *pl);
void wcdu_pool_student_loan(WCDU_POOL_LINE *pl);
void wcdu_pool_arm_terms(WCDU_POOL_LINE *pl);
/* The ARM stages (NEXTSTAGE), written after the call protection. */
void wcdu_pool_arm_stages(WCDU_POOL_LINE *pl);
/* The reverse-mortgage group and the asset income, lease and expense records. */
void wcdu_pool_asset_records(WCDU_POOL_LINE *pl);
/* Amortisation, NO_CHECK, draws, arrears, PIK, loan status, the loan
** values and the caller's extra text. */
void wcdu_pool_amort_status(WCDU_POOL_LINE *pl);
/* Call protection, the default lockout and the schedules after the line. */
void wcdu_pool_callprot_scheds(WCDU_POOL_LINE *pl);

/* The full form of a line's rates: WAC (gross rate), factor and original
** balance, the servicing day count, the servicing fee and the second fee. */
std::string wcdu_pool_line_full_rates(QELM *qelmp, const POOL_INFO *pip, double factor);

/* ---- Files the writers replace (qelmwcdu_frame.cpp) ---- */

/* A file of a writer's own: written as a new temporary file beside its
** final name (locase_fopen_temp_w) and renamed over it only once it is
** whole (commit), so that a failure part way leaves what was stored in
** place; the temporary is removed when the writer leaves without
** committing. A failure to make or to place the file raises fail_msg
** (fatal, on the deal's error path). */
class WcduOwnFile {
public:
    explicit WcduOwnFile(CMO *cmop) : cmop_(cmop) {}
    ~WcduOwnFile() { abandon(); }
    WcduOwnFile(const WcduOwnFile &) = delete;
    WcduOwnFile &operator=(const WcduOwnFile &) = delete;
    /* make_dirs: the directories along the path are made when the first
    ** try fails. */
    FILE *open(const std::string &path, bool make_dirs, const std::string &fail_msg);
    void commit();
    void abandon();

private:
    CMO *cmop_;
    FILE *fp_ = nullptr;
    std::string path_, tmp_, fail_msg_;
};

/* The path as the file wrappers open it, resolved through the file system
** where it exists (its directory where the file does not). */
std::string wcdu_opened_path(const char *path);
/* The file the open deal was read from that path names (its base file or
** the update file in effect), or NULL. */
const char *wcdu_deal_source_named(CMO *cmop, const char *path);

#endif
