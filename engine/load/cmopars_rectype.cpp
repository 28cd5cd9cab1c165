/*
** Record kinds and conditional sections. The first words of a record give
** its kind: an old keyword (looked up by hash, recognised after a leading
** "!" as well), a context key, or a new keyword (exact word). Context keys
** open a section that is read or skipped by the deal's settings, its
** define variables or a constant expression; a section ends at the next
** comment record or, after SKIPTO, at the ENDSKIP with the same label.
*/
#include <cmath>
#include <cstring>
#include <string>

#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorectype.h"
#include "engine/lang/cmodecl.h"
#include "engine/lang/cmodefine.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_hash.h"

/* ---- Keyword tables ---- */

const char *const old_rectypes_list[] = {
    "BLOCK", "CMO", "TRANCHE", "EXPENSES", "BOND", "RESERVE", "SCHEDULE", "INITIAL", "VERSION", "COLLATERAL",
    "SETTLEMENT", "MISCVARS", "UPSIZE", "RECORD", "EXCESS", "CDU", "OPTIONAL", "CPR", "STATE", "PRICING", "DEAL",
    "CROSSOVER", "CASHFLOW", "INTEREST_SHORTFALL", "ISSUER", "DEALER", "REVISED", "FLASH", "FLUSH",
    "DELINQUENCY_LOSS", "SPECIAL_HAZARD", "BANKRUPTCY", "FRAUD", "RESERVE_FUND", "LETTER_OF_CREDIT",
    "FINANCIAL_GUARANTY", "SHIFTING_INTEREST", "HISTORICAL_PREPAYMENT", "PASS_THRU_RATE", "MASTER_SERVICE_FEE",
    "TRUSTEE_FEE", "TRANCHE_DISTRIBUTIONS", "COLLATERAL_DISTRIBUTIONS", "CREDIT_DISTRIBUTIONS", "CLEANUP_TOLERANCE",
    "TOLERANCE", "CLASS", "CREDIT_SUPPORT_BASIS", "TAX_INDEX", "DEFINE", "COLLAT_GROUPS", "GROUP", "GRP_LOANSTAT",
    "COLLARS", "ABS_SUMMARY_INFO", "DEAL_USERSTR", "GENERATE_SCHEDULE", "DEAL_CLOCK_INFO", "COLLAT_CONTEXSEN",
    "PORTFOLIO_STRING", "CDU_PORT_STR", "HISTORICAL_1MO_PREPAYMENT", "OPTREDEEM", "UPDATE_RULES", "ISSUE",
    "INTERNAL_DEAL", "CTRLNO", "FILECTRLNO", "DEAL_COMMENT", "OUTSTANDING", "END_COLLAT", "START_COLLAT",
    "HEDGE_DISTRIBUTIONS", "FORECASTED_CDU", nullptr};
// Read by position against old_rectypes_list, so a keyword and its code must be added at the same
// place in both. Some keywords share a code: VERSION and COLLATERAL both give 11, FLASH and FLUSH
// 29. Codes 6 and 7 are absent because BOND gives 5 and its further words choose among 5, 6 and 7.
const int old_rectypes_retval_list[] = {0,  1,  2,  4,  5,  8,  9,  10, 11, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                        21, 22, 23, 24, 25, 26, 27, 28, 29, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38,
                                        39, 40, 41, 42, 43, 44, 45, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56,
                                        57, 58, 59, 60, 61, 62, 63, 64, 65, 77, 77, 79, 105, 106, 107, 110, 120};

// Tried last, after the old keywords and the context keys, and only for a record without a leading
// "!". So "! HEDGE" stays a comment, while "! TRANCHE" is still typed through the old list.
const char *const new_rectypes_list[] = {
    "PAYMENT_RULES", "CDOSTATS", "DEALSTATS", "INCLUDE", "TAXINFO", "SERVICER_ADVANCE", "PARTITION_OF",
    "FULL_DEALNAME", "TRUSTEE_DEAL", "TRUSTEE_INDENTURE", "TRUSTEE_OWNER", "SERVICER_SUB", "SERVICER_MASTER",
    "SERVICER_SPECIAL", "CHILD_HAS_INDEPENDENT_GROUP", "DELINQ_AVAIL_CODE", "DEAL_CURRENCY", "COLLAT_TYPE",
    "MODELING_NOTES", "TRIGGER", "RATING_AGENCY", "MEGA_IS_WAVG", "PREVIOUS_SERVICER_MASTER",
    "PREVIOUS_SERVICER_SPECIAL", "PREVIOUS_TRUSTEE_DEAL", "MANAGER_COLLATERAL", "REINV_COLLATERAL",
    "REINV_END_DATE", "EXPENSE_DISTRIBUTIONS", "EXPENSE", "IRR", "DEAL_BUSINESS_CENTER", "HEDGE",
    "ADVISOR_COLLATERAL", "CDU_START", "CDU_END", "INTERNAL_IDX_INFO", "COLLAT_ORIGBAL",
    "PREVIOUS_MANAGER_COLLATERAL", "CHILD", "PRICING_DRAW_RATE", "GROUP_MISCINFO", "CREATE_PSEUDO_TRANCHES",
    "CURR_EXCHANGE_RATE", "MERGE_INTO_CDI", "CALC_LATEST_CDU_DATE", "STL_BENEFIT_PROGRAM", "SPECIAL_SERVICING_FEE",
    "MASTER_TRUST", "CDU_SUP_INFO", "BENEFIT_PROGRAM", "FINANCIAL_ADVISOR", "DEAL_SETTLEMENT_INFO", "DEALER_REFI",
    "DEALER_REFI_DATE", "TRANCHE_ADDLPMT_INFO", "PREVIOUS_FULL_DEALNAME", "DEAL_AMENDED_ON", "DEAL_RELATED_TO",
    "MAKE_WHOLE_AMT", nullptr};
// Same positions as new_rectypes_list. PAYMENT_RULES gives 1, the code that "CMO BLOCK PAYMENT
// RULES" gets from the old list, so both spellings reach the caller as one kind.
const int new_rectypes_retval_list[] = {1,  3,  3,  66,  67,  68,  69,  70,  71,  72,  73,  74,  75,  76,  78,
                                        80, 81, 82, 83,  84,  85,  86,  87,  88,  89,  90,  91,  92,  93,  94,
                                        95, 96, 98, 99,  100, 101, 102, 103, 104, 108, 109, 111, 112, 113, 114,
                                        115, 116, 117, 118, 119, 121, 122, 123, 124, 125, 126, 127, 128, 129, 130};

// The name lists hold one entry more than the code lists, for the closing null. These checks catch
// a missing or extra entry, but not two entries in the wrong order.
static_assert(sizeof old_rectypes_retval_list / sizeof(int) == CMO_N_OLD_RECTYPES, "74 old keywords");
static_assert(sizeof old_rectypes_list / sizeof(char *) == CMO_N_OLD_RECTYPES + 1, "74 old keywords");
static_assert(sizeof new_rectypes_retval_list / sizeof(int) == CMO_N_NEW_RECTYPES, "60 new keywords");
static_assert(sizeof new_rectypes_list / sizeof(char *) == CMO_N_NEW_RECTYPES + 1, "60 new keywords");

// The order must match the KEY_ enum, since the position found is used as the key. A new key also
// needs its first letter in the quick test of cm_have_context_sens_key, or it will not be looked
// up.
const char *const context_key_list[] = {"IFDEF", "IFNDEF", "PRICING", "CLOSING", "SKIPTO",
                                        "IFEVAL", "TAX",    "NOT_TAX", "ENDSKIP", nullptr};
// The position here is the SECT_ value. It also picks the column of the skip table and the entry
// of cmo_collat_sect_seen, so a change of order touches all three.
const char *const collatsect_list[] = {"TAX", "PRICING", "CLOSING", nullptr};
// The position found is stored in the deal as its accuracy, for example 5 for DERIVED. Only the
// positions that this code tests have an ACCU_ name.
const char *const collataccu_list[] = {"UNKNOWN", "ASSUMED", "REALFULL", "REALWAVG", "PLUG",
                                       "DERIVED", "UPDATED_SCHED", "SCHEDULE", nullptr};

namespace {

enum { KEY_IFDEF, KEY_IFNDEF, KEY_PRICING, KEY_CLOSING, KEY_SKIPTO, KEY_IFEVAL, KEY_TAX, KEY_NOT_TAX, KEY_ENDSKIP };
enum { SECT_TAX, SECT_PRICING, SECT_CLOSING };
enum { ACCU_UNKNOWN = 0, ACCU_REALFULL = 2, ACCU_REALWAVG = 3 };

const char *const brules_rest_list[] = {"BLOCK", "PAYMENT", "RULES", nullptr};
const char *const bvinfo_rest_list[] = {"VALUE", "INFORMATION", nullptr};
const char *const bvoptions_rest_list[] = {"VALUE", "OPTIONS", nullptr};
const char *const bvreinv_rest_list[] = {"VALUE", "REINVESTMENT", "RATES", nullptr};
const char *const rfinfo_rest_list[] = {"FUND", "INFORMATION", nullptr};
const char *const init_index_rest_list[] = {"INDEX", nullptr};
const char *const recorddate_rest_list[] = {"DATE", nullptr};
const char *const excess_rest_list[] = {"INTEREST", nullptr};
const char *const cduvariance_rest_list[] = {"VARIANCE", "=", nullptr};
const char *const optredeem_rest_list[] = {"REDEMPTION", nullptr};
const char *const pricingspd_rest_list[] = {"SPEED", nullptr};
const char *const dealsize_rest_list[] = {"SIZE", nullptr};
const char *const gic_rest_list[] = {"REINVESTMENT", nullptr};
const char *const termination_rest_list[] = {"TERMINATION", nullptr};
const char *const update_rules_rest_list[] = {":", nullptr};

/* The further words of a multi-word kind, or NULL for a one-word kind. */
const char *const *rest_list(int code)
{
    // Code 5 is not handled here: BOND has three possible continuations, which cm_rectype_resolve
    // tries itself.
    switch (code) {
    case 1: return brules_rest_list;
    case 8: return rfinfo_rest_list;
    case 10: return init_index_rest_list;
    case 15: return recorddate_rest_list;
    case 16: return excess_rest_list;
    case 17: return cduvariance_rest_list;
    case 18: return optredeem_rest_list;
    case 21: return pricingspd_rest_list;
    case 22: return dealsize_rest_list;
    case 24: return gic_rest_list;
    case 31:
    case 32:
    case 33: return termination_rest_list;
    case 63: return update_rules_rest_list;
    default: return nullptr;
    }
}

// Compared with the text after the "!" and its blanks. It is in upper case because the reader
// upper-cases a record before it is typed, when that setting is on.
const char kModeledIn[] = "MODELED IN THE NORVA CMO MODELING LANGUAGE";

// Returns a reference, so callers move the parser by assigning to it.
char *&cursor(CMO *cmop) { return cmopars_ps(cmop)->cmo_pars_cursorp; }

// Moves the shared cursor itself and does not merely look ahead. Testing for the blank alone is
// enough for tabs, which the record reader has already turned into blanks.
char *skip_blanks(CMO *cmop)
{
    char *&p = cursor(cmop);
    while (*p == ' ') p++;
    return p;
}

[[noreturn]] void fatal(CMO *cmop, const std::string &msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
    cm_dead_errdie(msg.c_str());
}

// Clears the caller's pointer as well. For cmo_skipto_label this matters beyond memory: a null
// label is what says that no SKIPTO is pending.
void free_text(CMO *cmop, char *&p)
{
    if (p) norvasys_free(p, 0, cmopars_sysp(cmop), nullptr);
    p = nullptr;
}

// The table is built at the first lookup and kept in a slot of the environment, so later lookups
// reuse it.
const HASH_TABLE *old_rectypes_hash(CMO *cmop)
{
    CMOENV *envp = cm_cmoenvp(cmop);
    HASH_TABLE *&slot = envp->cmoenv_hashp->cmoenv_hash_slots[CMO_OLD_RECTYPES_HASH_SLOT];
    if (!slot && !cm_make_old_rectypes_hash(cmopars_sysp(cmop), &slot)) fatal(cmop, NORVA_OUT_OF_MEMORY_MSG);
    return slot;
}

/* Reads a quoted label (double quotes). */
char *read_label(CMO *cmop) { return pars_string2(cmop, '"'); }

/* The old-style header "CMO" alone: the reader passes the two records
** after it. */
void skip_old_header(CMO *cmop)
{
    cm_rdrec_v3(cmop, 1, 3, nullptr);
    cm_rdrec_v3(cmop, 1, 3, nullptr);
}

const CMO_BMACRO_ENTRY *top_entry(CMO *cmop) { return (const CMO_BMACRO_ENTRY *)cmopars_ps(cmop)->cmo_pars_bmacro_stackp; }

// Walks from the innermost open macro outwards. A negative serial accepts any opening of the
// macro; otherwise the very same opening must still be on the stack.
bool on_stack(CMO *cmop, const MACRO *macrop, int serial)
{
    for (const CMO_BMACRO_ENTRY *ep = top_entry(cmop); ep; ep = ep->bme_next)
        if (ep->bme_macrop == macrop && (serial < 0 || ep->bme_serial == serial)) return true;
    return false;
}

/* The QA check of a conditional section: the section's text, unexpanded
** (the rest of the key record, then each record up to and including the
** comment that ends the section; of a block macro called inside it only the
** calling line), becomes the block macro "_QA_CONTEXSEN_<n>", which is
** opened at once, so that the section is read a second time and then read
** or skipped as its key decided. A section must begin and end in the same
** block macro. */
void qa_contexsen_section(CMO *cmop)
{
    PARS_STATUS *ps = cmopars_ps(cmop);
    // The content and the buffer live outside both lambdas so that the cleanup can reach them. The
    // content is zeroed first because the cleanup may run before anything has been added.
    CMO_CONTENT content;
    memset(&content, 0, sizeof content);
    char *buf = nullptr;
    cm_run_trapped(
        cmop,
        [&] {
            /* The rest of the key record, as written when it had lower-case
            ** letters. */
            const char *rest = ps->cmo_pars_cursorp;
            // Upper-casing changes bytes in place and never moves them, so an offset in the record
            // buffer is valid in the as-read copy too. With the cursor 12 bytes into the record,
            // the text is taken from byte 12 of the copy.
            const ptrdiff_t off = rest - ps->cmo_pars_recbuf;
            if (ps->cmo_pars_asreadp && off >= 0 && off < CMO_MAX_RECLEN) rest = ps->cmo_pars_asreadp + off;
            cm_add_pars_tknp_to_ccp(cmop, &content, rest);
            const CMO_BMACRO_ENTRY *kep = ps->cmo_pars_merge_state == CMO_MERGE_BLOCK_MACRO ? top_entry(cmop) : nullptr;
            const MACRO *key_macrop = kep ? kep->bme_macrop : nullptr;
            const int key_serial = kep ? kep->bme_serial : -1;
            // A key that is itself being replayed from a QA macro is exempt from the check that
            // its macro stays open.
            const bool key_in_user_macro = key_macrop && key_macrop->macro_type != MACRO_QA_CONTEXSEN;
            buf = cm_alloc_tmpbuff(cmop);
            for (;;) {
                // Set up afresh for each record. The flag starts at 1, and the reader clears it
                // when the line comes from outside any block macro, or from one whose serial is
                // not above the key's. A flag still at 1 marks a line of a macro opened inside the
                // section.
                CMO_RDREC_CAPTURE cap = {key_serial, 1, buf};
                buf[0] = '\0';
                // The end of the input closes the section without an error, and the text gathered
                // so far is replayed.
                if (cm_rdrec_v3(cmop, 1, 3, &cap) != 0) break;
                // Tested after every record, before the text is kept, so leaving the key's macro
                // is reported even if no comment has ended the section yet.
                if (key_in_user_macro && !on_stack(cmop, key_macrop, key_serial))
                    fatal(cmop, cmopars_fmt("CONTEXSEN started inside of macro {%s} but did not end within",
                                            key_macrop->macro_name ? key_macrop->macro_name : ""));
                /* A record of a block macro opened inside the section is
                ** not kept: its calling line stands for it. */
                if (!cap.capture_flag) cm_add_pars_tknp_to_ccp(cmop, &content, buf);
                // The comment has already been added above, so the replayed text ends with the
                // same record that closed the section.
                if (*ps->cmo_pars_cursorp != '!') continue;
                const CMO_BMACRO_ENTRY *eep =
                    ps->cmo_pars_merge_state == CMO_MERGE_BLOCK_MACRO ? top_entry(cmop) : nullptr;
                // With a key read outside any block macro, key_macrop is null, so a closing
                // comment that comes from any macro is refused here.
                if (eep && eep->bme_macrop != key_macrop)
                    fatal(cmop, cmopars_fmt("CONTEXSEN started outside of macro {%s} but ended within",
                                            eep->bme_macrop && eep->bme_macrop->macro_name ? eep->bme_macrop->macro_name
                                                                                             : ""));
                break;
            }
            cm_free_tmpbuff(cmop, &buf);
            /* The first "_QA_CONTEXSEN_<n>" that is not open is reused; the
            ** first not yet declared is made. */
            MACRO *qap = nullptr;
            // Sections can nest: while "_QA_CONTEXSEN_1" is being replayed, a section found inside
            // it takes "_QA_CONTEXSEN_2". Refilling a macro that is still open would replace the
            // lines being read.
            for (int n = 1; !qap; n++) {
                const std::string name = cmopars_fmt("_QA_CONTEXSEN_%d", n);
                MACRO *mp = cm_get_macro_by_name(cmop, name.c_str(), 0);
                if (!mp)
                    qap = cm_get_macro_by_name(cmop, name.c_str(), 1);
                else if (!on_stack(cmop, mp, -1))
                    qap = mp;
            }
            cmo_setup_macro(cmop, qap, 0, MACRO_QA_CONTEXSEN, nullptr, nullptr);
            cm_set_macro_contents_from_ccp(cmop, qap, &content);
            // The contents must be in place before the macro is opened, because the next read
            // takes its first line. That line is the rest of the key record, so the caller again
            // finds the cursor at the text after the key.
            cm_push_block_macro(cmop, qap);
            cm_rdrec_v3(cmop, 0, 3, nullptr);
        },
        [&] {
            if (buf) cm_free_tmpbuff(cmop, &buf);
            cm_free_cmo_content(cmop, &content);
        });
}

} // namespace

HASH_TABLE *cm_make_old_rectypes_hash(NORVASYS *sysp, HASH_TABLE **slotp)
{
    return norvasys_make_hash_table((char **)old_rectypes_list, 0, cmo_hash_table_bits[CMO_OLD_RECTYPES_HASH_SLOT],
                                    sysp, slotp);
}

// Returns 1 when a context key was taken, with the decision in *skipp (1 to skip the section). On
// a return of 0 *skipp is not written, so callers set it beforehand. While a SKIPTO label is
// pending, ENDSKIP is the only key recognised.
int cm_have_context_sens_key(CMO *cmop, int *skipp)
{
    char *p = skip_blanks(cmop);
    int skip = 0;
    if (cmop->cmo_skipto_label) {
        if (!pars_maybe_word(cmop, "ENDSKIP")) return 0;
        char *label = read_label(cmop);
        // An ENDSKIP with a different label is consumed but leaves the skip pending. After SKIPTO
        // "A", ENDSKIP "B" changes nothing and ENDSKIP "A" clears the label.
        if (label && strcmp(label, cmop->cmo_skipto_label) == 0) free_text(cmop, cmop->cmo_skipto_label);
        free_text(cmop, label);
        if (skipp) *skipp = 0;
        return 1;
    }
    // A cheap test on the first letter before the list search. The separate test for the zero byte
    // is needed because strchr finds the terminator of its own string and would let an empty
    // record through.
    if (!strchr("IPCSTNE", *p) || *p == '\0') return 0;
    const int key = pars_ith_name_from_list2(cmop, context_key_list, 0, 0, 2, -1);
    if (key < 0) return 0;
    switch (key) {
    case KEY_IFDEF:
        skip = cm_pars_varname2(cmop, 0, 0, 0) < 0;
        break;
    case KEY_IFNDEF:
        skip = cm_pars_varname2(cmop, 0, 0, 0) >= 0;
        skip_past_end_of_tkn(cmop);
        break;
    // Mode 0 reads PRICING sections and every other mode reads CLOSING ones, so exactly one of the
    // two is read for a deal.
    case KEY_PRICING: skip = cmop->cmo_deal_mode != 0; break;
    case KEY_CLOSING: skip = cmop->cmo_deal_mode == 0; break;
    case KEY_TAX: skip = cmop->cmo_seek_cdi_collat_assumption != 2 && cmop->cmo_seek_cdi_collat_assumption != 3; break;
    case KEY_NOT_TAX: skip = cmop->cmo_seek_cdi_collat_assumption == 2 || cmop->cmo_seek_cdi_collat_assumption == 3; break;
    case KEY_IFEVAL: {
        /* The section is read when the value's whole part is not 0; a value
        ** beyond every integer counts as true, NaN as false. */
        const double value = cm_pars_eval_free_expr(cmop);
        // 0.7 skips the section, while 1 and -1.5 read it. The test is written as a negated ">="
        // because a comparison with NaN is false, which makes NaN skip.
        skip = !(std::fabs(value) >= 1.0);
        cm_pars_end_expr(cmop);
        break;
    }
    case KEY_SKIPTO: {
        char *label = read_label(cmop);
        free_text(cmop, cmop->cmo_skipto_label);
        // The deal takes over the label. From here until it is freed, its being non-null puts this
        // function and cm_skip_contexsen_section into label mode.
        cmop->cmo_skipto_label = label;
        // The prefix has 10 characters, so a length of 11 asks for at least one more after it.
        // Moving the flag from 1 to 2 also stops the record reader from treating an archive header
        // line as the end of input.
        if (cmop->cmo_archive_start_flag == 1 && label && strlen(label) >= 11 && strncmp(label, "CDU_START_", 10) == 0)
            cmop->cmo_archive_start_flag = 2;
        skip = 1;
        break;
    }
    // Reached only when no label is pending. The label is read to move past it and then dropped,
    // and reading goes on.
    case KEY_ENDSKIP: {
        char *label = read_label(cmop);
        free_text(cmop, label);
        skip = 0;
        break;
    }
    }
    // SKIPTO and ENDSKIP are left out because their section is closed by a label, not by the next
    // comment. The decision in skip was made above and the replay does not change it.
    if (cmop->cmo_contexsen_qa && key != KEY_SKIPTO && key != KEY_ENDSKIP) qa_contexsen_section(cmop);
    if (skipp) *skipp = skip;
    return 1;
}

// Returns 0 when the current record is the comment that ended the section, which the caller must
// still type. Returns 1 when nothing is left to type: the input ended or the matching ENDSKIP was
// found.
int cm_skip_contexsen_section(CMO *cmop)
{
    for (;;) {
        if (cm_rdrec_v3(cmop, 1, 2, nullptr) != 0) {
            if (cmop->cmo_skipto_label) {
                // The label is copied for the message, then cleared before the raise, so that the
                // deal is not left in label mode.
                const std::string label = cmop->cmo_skipto_label;
                free_text(cmop, cmop->cmo_skipto_label);
                fatal(cmop, "SKIP label not found: " + label);
            }
            return 1;
        }
        char *p = skip_blanks(cmop);
        if (!cmop->cmo_skipto_label) {
            // The cursor stays on the "!" so that the ending comment can be typed as a record of
            // its own.
            if (*p == '!') return 0;
            continue;
        }
        // In label mode a comment does not end the skip. The "!" and an optional COLLAT_CONTEXSEN
        // are stepped over, so that an ENDSKIP behind them is still found.
        if (*p == '!') {
            cursor(cmop) = p + 1;
            pars_maybe_word(cmop, "COLLAT_CONTEXSEN");
        }
        int skip = 0;
        cm_have_context_sens_key(cmop, &skip);
        if (!cmop->cmo_skipto_label) return 1;
    }
}

// Types the record at the cursor and moves the cursor past the words it recognised. The order
// matters: comment and data shapes first, then old keywords, context keys and new keywords.
int cm_rectype_resolve(CMO *cmop)
{
    char *p = cursor(cmop);
    const bool comment = *p == '!';
    if (comment) {
        if (p[1] == '0') return RECTYPE_COMMENT;
        cursor(cmop) = ++p;
    }
    p = skip_blanks(cmop);
    if (*p == '!') return RECTYPE_COMMENT;
    // Without a "!", a record that starts with a digit or with a one-character word, such as "A
    // 100", is data and skips the keyword lookups.
    if (!comment && *p && ((*p >= '0' && *p <= '9') || p[1] == ' ')) return RECTYPE_DATA;
    if (*p == '\0') return RECTYPE_DATA;

    const int idx = pars_name_from_hash(cmop, old_rectypes_hash(cmop), 0, -1);
    if (idx >= 0) {
        const int code = old_rectypes_retval_list[idx];
        if (code == 5) {
            if (cm_pars_pattern_matches(cmop, bvinfo_rest_list)) return 5;
            if (cm_pars_pattern_matches(cmop, bvoptions_rest_list)) return 6;
            if (cm_pars_pattern_matches(cmop, bvreinv_rest_list)) return 7;
        } else if (const char *const *rest = rest_list(code)) {
            if (cm_pars_pattern_matches(cmop, rest)) return code;
            // Applies only while no dealer is set. Otherwise a bare "CMO" falls through to the
            // context keys and the new list like any unmatched keyword.
            if (code == 1 && *skip_blanks(cmop) == '\0' && !cmop->cmo_dealer) {
                skip_old_header(cmop);
                return RECTYPE_COMMENT;
            }
        } else {
            return code;
        }
        // Some words are in two lists. "PRICING SPEED" is kind 21, but PRICING followed by
        // anything else must be read again from its start to be found as a context key.
        cursor(cmop) = p; /* back to the keyword */
    }

    int skip = 0;
    if (cm_have_context_sens_key(cmop, &skip)) return skip ? RECTYPE_KEY_SKIP : RECTYPE_KEY_READ;
    if (comment) {
        if (cmop->cmo_closing_sched_case == 4 && strncmp(p, kModeledIn, sizeof kModeledIn - 1) == 0) {
            // Only the text after the fixed phrase is kept; sizeof counts the closing zero byte,
            // hence the minus 1. The copy is made before the previous text is freed and replaced.
            char *copy = norvasys_cpymalloc(p + sizeof kModeledIn - 1, cmopars_sysp(cmop), nullptr);
            free_text(cmop, cmop->cmo_modeled_in_text);
            cmop->cmo_modeled_in_text = copy;
        }
        return RECTYPE_COMMENT;
    }
    const int n = pars_ith_name_from_list2(cmop, new_rectypes_list, 0, 0, 2, -1);
    return n >= 0 ? new_rectypes_retval_list[n] : RECTYPE_DATA;
}

// Restores the cursor and nothing else. Records read or a skip label set while typing remain in
// effect.
int cm_test_rectype(CMO *cmop)
{
    char *saved = cursor(cmop);
    const int kind = cm_rectype_resolve(cmop);
    cursor(cmop) = saved;
    return kind;
}

// Resolves context keys until a real record kind is reached. RECTYPE_DATA never comes back from
// here: a blank rest becomes RECTYPE_EMPTY and any other text is a fatal error.
int cm_rectype(CMO *cmop)
{
    for (;;) {
        const int kind = cm_rectype_resolve(cmop);
        if (kind == RECTYPE_COLLAT_CONTEXSEN)
            fatal(cmop, cmopars_fmt("COLLAT_CONTEXSEN can only be used in collat section. If a comment, start the "
                                    "record with ! Line %d",
                                    cmopars_ps(cmop)->cmo_pars_lineno));
        if (kind == RECTYPE_KEY_SKIP) {
            // The end of the input is also reported as a comment here, so the caller meets it at
            // its own next read.
            if (cm_skip_contexsen_section(cmop) != 0) return RECTYPE_COMMENT;
            if (*cursor(cmop) == '\0') return RECTYPE_COMMENT;
            continue; /* the comment that ended the section is typed itself */
        }
        if (kind == RECTYPE_KEY_READ) {
            // For "TAX TRANCHE ..." in a section to be read, the first turn takes TAX and the next
            // one types the rest as a TRANCHE record.
            if (*skip_blanks(cmop) == '\0') return RECTYPE_COMMENT;
            continue; /* a record after the key on the same line */
        }
        if (kind == RECTYPE_DATA) {
            if (*skip_blanks(cmop) == '\0') return RECTYPE_EMPTY;
            fatal(cmop, cmopars_fmt("Unknown CDI/CDU record. If a comment, start the record with ! Line %d",
                                    cmopars_ps(cmop)->cmo_pars_lineno));
        }
        return kind;
    }
}

int cmo_test_end_of_collat(CMO *cmop, int kind)
{
    // -2 asks for the current record to be typed here, with the cursor left where it was. Any kind
    // not listed below ends the collateral, context keys included.
    if (kind == -2) kind = cm_test_rectype(cmop);
    switch (kind) {
    case RECTYPE_DATA:
    case RECTYPE_COMMENT:
    case RECTYPE_SCHEDULE:
    case RECTYPE_CPR:
    case RECTYPE_STATE:
    case RECTYPE_COLLAT_CONTEXSEN: return 0;
    default: return 1;
    }
}

// Decides whether the collateral section whose name is at the cursor is wanted. Returns 0 to read
// it, or 1 once its records have been passed over. A deal with a parent skips the choice and
// always reads.
int maybe_skip_to_ok_collat_section(CMO *cmop)
{
    if (cmop->cmo_parent_cmop) return 0;
    const bool base_file = cmopars_ps(cmop)->cmo_pars_state == CMO_PARS_CDI;
    const bool wavg_precalc = pars_maybe_word(cmop, "WAVG_PRECALC") != 0;
    // A section with no recognised name counts as CLOSING, so kind is a valid column in the table
    // below.
    const int kind = pars_ith_name_from_list2(cmop, collatsect_list, 0, 0, 1, SECT_CLOSING);
    int over_under = 0, accuracy = ACCU_UNKNOWN;
    int64_t accuracy_date = 0;
    if (base_file) {
        if (pars_maybe_word(cmop, "OVER"))
            over_under = 1;
        else if (pars_maybe_word(cmop, "UNDER"))
            over_under = 2;
        accuracy = pars_ith_name_from_list2(cmop, collataccu_list, 0, 0, 1, ACCU_UNKNOWN);
        const char next = *skip_blanks(cmop);
        // A date is looked for only after a recognised accuracy word and only when a digit
        // follows, so "REALFULL" alone leaves the date at 0.
        if (accuracy != ACCU_UNKNOWN && next >= '0' && next <= '9') accuracy_date = pars_date_chk_errlevel(cmop, 0);
        // Set before the choice below, so the deal is marked even when this section turns out to
        // be skipped.
        if (accuracy == ACCU_REALFULL || accuracy == ACCU_REALWAVG) cmop->cmo_real_collat = 1;
    }
    if (base_file && !cmop->cmo_paiddown_date && cmopars_errlevel(cmop) >= CM_ERRLEVEL_EXTENDED) {
        if (cmop->cmo_collat_section_check) {
            if (cmop->cmo_collat_sect_seen[kind])
                cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                                      cmopars_fmt("For deal %.200s CDI has duplicated collateral section %.100s ",
                                                  cmop->cmo_dealname ? cmop->cmo_dealname : "", collatsect_list[kind])
                                          .c_str());
            cmop->cmo_collat_sect_seen[kind] = 1;
        }
        char *rest = skip_blanks(cmop);
        if (*rest && *rest != '!')
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                                  cmopars_fmt("unexpected info in Collateral section name: %.200s", rest).c_str());
    }
    if (kind == SECT_TAX) cmop->cmo_tax_section_present = 1;
    if (kind == SECT_PRICING) cmop->cmo_pricing_section_present = 1;

    int a = cmop->cmo_seek_cdi_collat_assumption;
    // Only 0 and 1 are adjusted; 2 and 3 stand as set. The second test wins: in mode 0, a deal
    // whose matriarch is another deal ends with 0, not 1.
    if (a == 0 || a == 1) {
        if (cmop->cmo_deal_mode == 0) a = 1;
        if (cmop->cmo_where_is_matriarch && cmop->cmo_where_is_matriarch != cmop) a = 0;
    }
    bool skip;
    if (wavg_precalc) {
        skip = !(cmop->cmo_deal_mode == 7 && (!cmop->cmo_clusterp || cmop->cmo_clusterp->cluster_with_details == 0) &&
                 cmop->cmo_explode_pools != 1);
    } else {
        // Rows are the assumption and columns are TAX, PRICING, CLOSING; true means skip. With a =
        // 2, TAX is read, PRICING skipped and CLOSING read. The range test before the lookup keeps
        // the row within the table.
        static const bool table[4][3] = {{true, true, false}, {true, false, false}, {false, true, false},
                                         {false, false, false}};
        if (a < 0 || a > 3) fatal(cmop, "Bad seek_cdi_collat_assumption");
        skip = table[a][kind];
    }
    if (cmop->cmo_collat_section_check && cmop->cmo_collat_section_again) skip = true;
    if (!skip) {
        if (wavg_precalc) {
            cmop->cmo_collat_read_marker = 7;
            if (!cmop->cmo_not_at_trading_accuracy)
                cm_set_not_at_trading_accuracy(cmop, "WAVG_PRECALC collateral read from CDU.");
        }
        // Text other than the base file never parses OVER or UNDER, so the stored value is kept.
        // The accuracy and its date are overwritten either way, with UNKNOWN and 0 when nothing
        // was parsed.
        if (base_file) cmop->cmo_collat_over_under = (unsigned char)over_under;
        cmop->cmo_collat_accuracy = (unsigned char)accuracy;
        cmop->cmo_collat_accuracy_date = accuracy_date;
        return 0;
    }
    for (;;) {
        if (cm_rdrec_v3(cmop, 1, 3, nullptr) != 0) {
            // On the repeated pass of the section check, running out of text is the normal way to
            // finish. Otherwise it means that no wanted section followed.
            if (cmop->cmo_collat_section_check && cmop->cmo_collat_section_again) return 1;
            fatal(cmop, "EOF searching thru collat. Probably missing a \"! COLLATERAL xxxxx\" section");
        }
        // The record that ends the section stays current with its cursor unmoved, so the caller
        // can type it without another read.
        if (cmo_test_end_of_collat(cmop, -2)) return 1;
    }
}
