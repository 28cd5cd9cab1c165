/*
** The TRIGGER record of the base and update files: descriptive texts,
** type, group, the formulas of the test, target and trigger values, the
** original and starting values, named MISCVALs, the effectiveness formula,
** a delay and the sticky-fail switch.
**
** Base file: a trigger named by no earlier record is made. Update file:
** only a trigger the base file has is read; its starting values are kept
** only from the latest update, its original values from every update.
** Generated formula texts are written back by update files, so their
** wording is fixed.
*/
#include <cmath>
#include <cstring>
#include <string>

#include "engine/records/tranches/cmotranche_idxdep.h"
#include "engine/lang/cmodeclare.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/load/cmoinfo.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/load/cmorectype.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmotrigger.h"
#include "engine/runtime/cmoutil.h"
#include "formula/parseval.h"
#include "sys/commutil_mem.h"

// The position of a word is the key that TriggerRecord::keyword switches on, so this list and the
// K_ enum must change together: "FULL_NAME" is 0 and "RAW_TRIGVAL" 20. The closing nullptr ends
// the list.
const char *const trigger_keyword_list[] = {
    "FULL_NAME",      "TYPE",          "DEFINITION",      "IMPACT",        "GROUP",        "TESTVAL",
    "TARGETVAL",      "TRIGVAL",       "START_TESTVAL",   "START_TARGETVAL", "START_TRIGVAL", "ORIG_TESTVAL",
    "ORIG_TARGETVAL", "ORIG_TRIGVAL",  "MISCVAL",         "START_MISCVAL", "ORIG_MISCVAL", "EFFECTIVE_WHEN",
    "DELAY_MONTH",    "STICKY_FAIL",   "RAW_TRIGVAL",     nullptr};
// Positions match the TT_ enum and are stored in trig_type.
const char *const trigtype_keyword_list[] = {"UNKNOWN",   "CASHFLOW", "CDO_COMPLIANCE", "CDO_ELIGIBILITY",
                                             "CONDITION", "INFO",     nullptr};
// Positions here are stored in trig_subtype and mean something only together with the type:
// subtype 1 is IC under CASHFLOW, DATE under CONDITION and RISK_RETENTION under INFO. Inserting a
// word in the middle would renumber those behind it.
const char *const trigtype2_cashflow_keyword_list[] = {
    "UNKNOWN",       "IC",          "OC",            "AC",                "DELINQ",          "CUR_LOSS",
    "CUM_LOSS",      "FG_DRAW",     "SPREAD",        "EOD",               "CUM_GROSS_DEF",   "CUM_NET_DEF",
    "PDL",           "RF_TARGET",   "AAA_CROSSOVER", "ASSET_TRIGGER",     "NON_ASSET_TRIGGER", "SHIFTING_INTEREST",
    "PARITY",        "EARLY_AMORT", "REGULATED_AMORT", "SUBORD_AMORT",    "RESERVE_AMORT",   "LF_AMORT",
    "INTEREST_DEFERRAL", "LF_DRAW", "CUR_DEF",       "PRORATA",           "COLLAT_BAL",      "TRANCHE_BAL",
    "TRANCHE_WD",    nullptr};
const char *const trigtype2_condition_keyword_list[] = {"UNKNOWN", "DATE", "CRED_SUPP", "APP_SEV_THRESHOLD",
                                                        "APP_SEV_MASTER", nullptr};
const char *const trigtype2_info_keyword_list[] = {"UNKNOWN", "RISK_RETENTION", nullptr};
// Positions match the TV_ enum. The words also go into the generated TRIGGER(...) formulas, so a
// changed spelling changes the formula text.
const char *const trigval_keyword_list[] = {"HIDIFF", "LODIFF",       "FORMULA",      "HIPASS",
                                            "LOPASS", "FAIL_PERIODS", "PASS_PERIODS", nullptr};
// Words that may stand before the TRIGVAL keyword; trigval() treats position 0 as the zero-value
// switch and the other as NO_CHECK.
const char *const trigval_pre_keyword_list[] = {"TRIGGER_ZEROVAL", "NO_CHECK", nullptr};

namespace {

enum {
    K_FULL_NAME, K_TYPE, K_DEFINITION, K_IMPACT, K_GROUP, K_TESTVAL, K_TARGETVAL, K_TRIGVAL, K_START_TESTVAL,
    K_START_TARGETVAL, K_START_TRIGVAL, K_ORIG_TESTVAL, K_ORIG_TARGETVAL, K_ORIG_TRIGVAL, K_MISCVAL, K_START_MISCVAL,
    K_ORIG_MISCVAL, K_EFFECTIVE_WHEN, K_DELAY_MONTH, K_STICKY_FAIL, K_RAW_TRIGVAL
};
enum { TV_HIDIFF, TV_LODIFF, TV_FORMULA, TV_HIPASS, TV_LOPASS, TV_FAIL_PERIODS, TV_PASS_PERIODS };
enum { TT_CASHFLOW = 1, TT_CDO_COMPLIANCE = 2, TT_CDO_ELIGIBILITY = 3, TT_CONDITION = 4, TT_INFO = 5 };
enum { TRIG_MAX_PERIODS = 12, TRIG_MISCVAL_NAME_MAX = 500 };

const char kRawTrigval[] = "RAW_TRIGVAL";
// The formula names its trigger by -1 and not by name, so one parsed copy can serve every
// sticky-fail trigger of the deal.
const char kStickyFailText[] = "(IF TRIGGER(-1,\"TRIGGERED\") then TRIG_EFFECTIVE_ALWAYSFAIL else TRIG_EFFECTIVE_YES)";

NORVASYS *sysp(CMO *cmop) { return cmopars_sysp(cmop); }

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

// The slot is nulled after release, so it can be freed again or refilled without touching the old
// expression.
void free_expr(EXPR &e)
{
    if (e) free_expr_unlink(e);
    e = nullptr;
}

void set_text(CMO *cmop, char *&slot, const std::string &text)
{
    if (slot) norvasys_free(slot, 0, sysp(cmop), nullptr);
    slot = norvasys_cpymalloc(text.c_str(), sysp(cmop), nullptr);
}

// Reads one formula up to its end and passes ownership to the caller, which hands it to
// replace_expr. The deal's cmo_no_optimize switch turns off the optimize argument.
EXPR read_expr(CMO *cmop)
{
    EXPR e = cm_pars_expr_full(cmop, nullptr, nullptr, 1, cmop->cmo_no_optimize ? 0 : 1, 1);
    cm_pars_end_expr(cmop);
    return e;
}

// Takes ownership of e. Callers pass a finished result, so the new formula has been read before
// the old one is released; a raise while reading leaves the old formula in place. A null e empties
// the slot.
void replace_expr(EXPR &slot, EXPR e)
{
    free_expr(slot);
    slot = e;
}

// Puts a named mark on the expression itself; has_tag reads it back. Replacing the expression
// drops its marks, so a formula must be stored before it is tagged.
void tag(EXPR e, const char *word)
{
    if (e) parseval_qword2num(e, word, 2);
}

bool has_tag(EXPR e, const char *word) { return e && parseval_qword2num(e, word, 0) != 0.0; }

/* NR, NA (each as a prefix at the cursor) or a number. */
double read_value(CMO *cmop)
{
    cmopars_skip_space(cmop);
    if (pars_maybe_len(cmop, "NR")) return CMO_VALUE_NR;
    if (pars_maybe_len(cmop, "NA")) return CMO_VALUE_NA;
    return pars_dbl(cmop);
}

/* The value and the text it was written as (up to what the reader took),
** in the case it was written in. */
double read_value_text(CMO *cmop, std::string &text)
{
    // The start is taken before the value is read, because the length of the text is the distance
    // the cursor has moved. That length is applied to the as-read copy, which must therefore run
    // character for character with the scanned text. Input "1.250 " gives the value 1.25 and the
    // text "1.250".
    char *start = cmopars_skip_space(cmop);
    const double v = read_value(cmop);
    const char *from = cmopars_asread_at(cmop, start);
    text.assign(from ? from : start, (size_t)(cmopars_cursor(cmop) - start));
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return v;
}

/* The record belongs to the latest update (or to the base file, which
** keeps starting values as well). */
bool keeps_start_values(CMO *cmop)
{
    // The base file always qualifies. An update qualifies only when its date equals the latest
    // one, so values from older updates are read and dropped.
    if (cmopars_ps(cmop)->cmo_pars_state == CMO_PARS_CDI) return true;
    return cmop->cmo_pars_cdu_date == cmop->cmo_latest_cdu_date;
}

/*
** The trigger-record frame: the deal's index-reference zone is kept aside
** while the record's formulas collect their references, and the current
** trigger is the one being read. finish() hands the references on as
** index dependencies of the deal's tranches; a raise puts everything back.
*/
class TriggerFrame {
public:
    TriggerFrame(CMO *cmop, TRIGGER *trigp) : cmop_(cmop)
    {
        // The zone list is emptied so that what it holds at the end comes from this record alone;
        // finish() would otherwise spread earlier references over the tranches too.
        kept_ = cmop->cmo_zone_indrefp;
        cmop->cmo_zone_indrefp = nullptr;
        saved_switch_ = cmop->cmo_checking_zone_index_dependency;
        cmop->cmo_checking_zone_index_dependency = 1;
        saved_trigp_ = cmop->cmo_cur_trigp;
        cmop->cmo_cur_trigp = trigp;
    }
    ~TriggerFrame()
    {
        // After finish() the zone list belongs to the deal again, and freeing it here would
        // destroy references already handed on.
        if (done_) return;
        cm_free_indref_list(cmop_, &cmop_->cmo_zone_indrefp);
        cmop_->cmo_zone_indrefp = kept_;
        cmop_->cmo_checking_zone_index_dependency = saved_switch_;
        cmop_->cmo_cur_trigp = saved_trigp_;
    }
    TriggerFrame(const TriggerFrame &) = delete;
    TriggerFrame &operator=(const TriggerFrame &) = delete;
    // Must be called once the whole record has been read; without it the destructor discards the
    // references collected.
    void finish()
    {
        cmop_->cmo_cur_trigp = saved_trigp_;
        for (ZONE_INDREF *zp = cmop_->cmo_zone_indrefp; zp; zp = zp->zone_next)
            for (TRANCHE *trp = cmop_->cmo_first_trp; trp; trp = trp->t_next) {
                // These kinds get no dependency. Every other tranche gets one push for each
                // reference: two references and five tranches, one of them of a skipped kind, make
                // eight calls.
                const int kind = trp->t_kind;
                if (kind == 4 || kind == 14 || kind > 99) continue;
                cmo_push_index_dependency(cmop_, trp, zp->zone_indexno, CMO_SUBNAME_IAC);
            }
        // Set only after the pushes, so a raise in the loop still restores the former state, and
        // before the lists are joined, so the destructor cannot free the joined list.
        done_ = true;
        cm_append_zone_indref(cmop_, kept_);
        cmop_->cmo_checking_zone_index_dependency = saved_switch_;
    }

private:
    CMO *cmop_;
    ZONE_INDREF *kept_ = nullptr;
    unsigned char saved_switch_ = 0;
    TRIGGER *saved_trigp_ = nullptr;
    bool done_ = false;
};

class TriggerRecord {
public:
    TriggerRecord(CMO *cmop, TRIGGER *trigp) : cmop_(cmop), trigp_(trigp) {}
    void keyword(int key);

private:
    void type();
    void trigval();
    void raw_trigval();
    void start_value(TRIG_VALUE *vp, bool is_trigval);
    void orig_value(TRIG_VALUE *vp, const char *group);
    void miscval();
    void start_miscval();
    void orig_miscval();
    void sticky_fail();
    void full_name_check();

    CMO *cmop_;
    TRIGGER *trigp_;
};

// Reads the type and then a subtype from the list belonging to it. "CASHFLOW OC" gives type 1 and
// subtype 2; "CASHFLOW" alone gives subtype 0.
void TriggerRecord::type()
{
    trigp_->trig_type = pars_ith_name_from_list2(cmop_, trigtype_keyword_list, 0, 1, 2, 0);
    // Cleared first, so a changed type cannot keep a subtype number from another list.
    trigp_->trig_subtype = 0;
    const char *const *sub = nullptr;
    bool required = false;
    switch (trigp_->trig_type) {
    case TT_CASHFLOW: sub = trigtype2_cashflow_keyword_list; break;
    case TT_CDO_COMPLIANCE:
    case TT_CDO_ELIGIBILITY:
        // The names come from the deal and not from a fixed table, so they can be null, which the
        // check below turns into an error. For these two types the test name is mandatory.
        sub = cmop_->cmo_cdotest_names;
        required = true;
        break;
    case TT_CONDITION: sub = trigtype2_condition_keyword_list; break;
    case TT_INFO: sub = trigtype2_info_keyword_list; break;
    default: return;
    }
    if (!sub) {
        fatal(cmop_, "TRIGGER TYPE: the deal has no CDO test names");
        return;
    }
    if (required) {
        trigp_->trig_subtype = pars_ith_name_from_list2(cmop_, sub, 0, 1, 2, 0);
    } else if (pars_data_remains(cmop_)) {
        // The subtype is optional here: -1 means no word of the list was found, and the subtype
        // stays 0.
        const int code = pars_ith_name_from_list2(cmop_, sub, 0, 0, 2, -1);
        if (code >= 0) trigp_->trig_subtype = code;
    }
}

// Reads the prefixes in any order and number, then either a free formula or a keyword that is
// turned into one.
void TriggerRecord::trigval()
{
    bool no_check = false;
    for (;;) {
        const int pre = pars_ith_name_from_list2(cmop_, trigval_pre_keyword_list, 0, 0, 0, -1);
        if (pre < 0) break;
        if (pre == 0)
            trigp_->trig_zeroval = 1;
        else
            no_check = true;
    }
    const int word = pars_ith_name_from_list2(cmop_, trigval_keyword_list, 0, 1, 2, 0);
    EXPR e = word == TV_FORMULA ? read_expr(cmop_) : cm_pars_trigval_keyword_to_expr(cmop_, trigp_, word);
    replace_expr(trigp_->trig_trigval.trigval_exprp, e);
    // The mark goes on the formula just stored, where start_value looks for it. TRIGVAL NO_CHECK
    // therefore has to come before START_TRIGVAL to suppress the size report.
    if (no_check) tag(e, "NOCHKTRIGVAL");
}

void TriggerRecord::raw_trigval()
{
    // The look-up with 0 does not create an entry. A MISCVAL record that used the name RAW_TRIGVAL
    // counts as a definition as well.
    if (cm_trigmiscval_entry(cmop_, trigp_, kRawTrigval, 0)) {
        fatal(cmop_, "TRIGGER MISCVAL \"RAW_TRIGVAL\" already defined");
        return;
    }
    TRIGMISCVAL *mvp = cm_trigmiscval_entry(cmop_, trigp_, kRawTrigval, 1);
    // With no keyword given, the rest is read as a formula, so the word FORMULA may be left out.
    int word = TV_FORMULA;
    if (pars_data_remains(cmop_)) {
        const int code = pars_ith_name_from_list2(cmop_, trigval_keyword_list, 0, 0, 2, -1);
        if (code >= 0) word = code;
    }
    // Period keywords are built on the RAW_TRIGVAL entry. It was made just above, so the look-up
    // in cm_pars_trigval_keyword_to_expr would succeed and RAW_TRIGVAL would depend on itself.
    if (word == TV_FAIL_PERIODS || word == TV_PASS_PERIODS) {
        fatal(cmop_, "FAIL_PERIODS/PASS_PERIODS not allowed for RAW_TRIGVAL");
        return;
    }
    EXPR e = word == TV_FORMULA ? read_expr(cmop_) : cm_pars_trigval_keyword_to_expr(cmop_, trigp_, word);
    replace_expr(mvp->tmv_expr, e);
}

void TriggerRecord::start_value(TRIG_VALUE *vp, bool is_trigval)
{
    // The value is read even when it will not be kept, so that the cursor moves on to the next
    // keyword.
    const double v = read_value(cmop_);
    if (!keeps_start_values(cmop_)) return;
    vp->trigval_start = vp->trigval_cur = v;
    // NA and NR are stored as special numbers and must be excluded before the size test. The limit
    // is strict: 1000 passes, 1000.5 and -1000.5 are reported. The value has been stored by then
    // and remains.
    if (is_trigval && v != CMO_VALUE_NA && v != CMO_VALUE_NR && std::fabs(v) > 1000.0 &&
        !has_tag(trigp_->trig_trigval.trigval_exprp, "NOCHKTRIGVAL"))
        cmopars_graded_errdie(cmop_, CM_ERRLEVEL_EXTENDED,
                              cmopars_fmt("START_TRIGVAL unreasonable (%.6f) for TRIGGER \"%s\"", v, trigp_->trig_name)
                                  .c_str());
}

void TriggerRecord::orig_value(TRIG_VALUE *vp, const char *group)
{
    if (vp->trigval_orig != CMO_VALUE_NA)
        cmopars_graded_errdie(
            cmop_, CM_ERRLEVEL_EXTENDED,
            cmopars_fmt("TRIGGER \"ORIG_%s\" already defined for trigger %s", group, trigp_->trig_name).c_str());
    if (pars_maybe_word(cmop_, "NO_CHECK")) {
        // The mark is stored on the formula, so there must be one to carry it.
        if (!vp->trigval_exprp) {
            fatal(cmop_, cmopars_fmt("\"ORIG_%s NO_CHECK val\" must be placed after \"%s (expr);\"", group, group));
            return;
        }
        tag(vp->trigval_exprp, "NOCHKORIGVAL");
    }
    std::string text;
    vp->trigval_orig = read_value_text(cmop_, text);
    // The text is kept beside the number so that the written form, such as trailing zeros, is not
    // lost.
    set_text(cmop_, vp->trigval_text, text);
    // An original value also sets the starting and current ones, so order matters. ORIG_TESTVAL
    // 1.25 followed by a kept START_TESTVAL 1.10 ends with original 1.25 and start 1.10; the other
    // way round all three are 1.25.
    vp->trigval_start = vp->trigval_cur = vp->trigval_orig;
}

void TriggerRecord::miscval()
{
    const std::string name = cm_pars_miscval_name(cmop_, TRIG_MISCVAL_NAME_MAX);
    // Fetches the entry or makes it, so MISCVAL, START_MISCVAL and ORIG_MISCVAL with the same name
    // work on one entry, whichever comes first.
    TRIGMISCVAL *mvp = cm_trigmiscval_entry(cmop_, trigp_, name.c_str(), 1);
    if (pars_maybe_word(cmop_, "FULLNAME"))
        cm_pars_quoted_string(cmop_, &mvp->tmv_full_name, 1, 1, "parsing TRIGMISCVAL full name ", "");
    replace_expr(mvp->tmv_expr, read_expr(cmop_));
}

void TriggerRecord::start_miscval()
{
    const std::string name = cm_pars_miscval_name(cmop_, TRIG_MISCVAL_NAME_MAX);
    TRIGMISCVAL *mvp = cm_trigmiscval_entry(cmop_, trigp_, name.c_str(), 1);
    // Decided once for the value and its history, so both come from the same file.
    const bool keep = keeps_start_values(cmop_);
    const double v = read_value(cmop_);
    if (keep) mvp->tmv_start = mvp->tmv_val = v;
    if (!pars_maybe_char(cmop_, '[')) return;
    /* The k-th value fills history slot 12 - k: the first the last slot. */
    for (int k = 1; !pars_maybe_char(cmop_, ']'); k++) {
        if (!pars_data_remains(cmop_)) {
            pars_exact_char(cmop_, ']');
            return;
        }
        const double hv = read_value(cmop_);
        pars_block_separator(cmop_);
        // Surplus values are read but not stored. A history also needs its array, which TRIGVAL
        // FAIL_PERIODS or PASS_PERIODS allocates and fills with NA; values given before that
        // keyword do not survive it.
        if (keep && k <= TRIG_MISCVAL_HISTORY_SET && mvp->tmv_history)
            mvp->tmv_history[TRIG_MISCVAL_HISTORY_SET - k] = hv;
    }
}

void TriggerRecord::orig_miscval()
{
    const std::string name = cm_pars_miscval_name(cmop_, TRIG_MISCVAL_NAME_MAX);
    TRIGMISCVAL *mvp = cm_trigmiscval_entry(cmop_, trigp_, name.c_str(), 1);
    if (pars_maybe_word(cmop_, "NO_CHECK")) {
        if (!mvp->tmv_expr) {
            fatal(cmop_, cmopars_fmt("\"ORIG_%s NO_CHECK val\" must be placed after \"%s (expr);\"", name.c_str(),
                                     name.c_str()));
            return;
        }
        tag(mvp->tmv_expr, "NOCHKORIGVAL");
    }
    std::string text;
    mvp->tmv_orig = read_value_text(cmop_, text);
    set_text(cmop_, mvp->tmv_orig_text, text);
    // As in orig_value, a START_MISCVAL that should differ has to follow this record entry.
    mvp->tmv_start = mvp->tmv_val = mvp->tmv_orig;
}

void TriggerRecord::sticky_fail()
{
    trigp_->trig_sticky_fail = 1;
    // Parsed once for the deal, on the first sticky-fail trigger, and shared afterwards; no single
    // trigger owns it.
    if (!cmop_->cmo_sticky_fail_expr) cmop_->cmo_sticky_fail_expr = cm_pars_expr_str(cmop_, kStickyFailText);
}

void TriggerRecord::full_name_check()
{
    const int level = cm_deal_age_check_level(cmop_);
    // Compares the full text exactly and reports once for each other trigger with the same full
    // name. The trigger itself must be skipped, since its new name is already stored.
    for (TRIGGER *other = cmop_->cmo_first_trigp; other; other = other->trig_next)
        if (other != trigp_ && other->trig_full_name && strcmp(other->trig_full_name, trigp_->trig_full_name) == 0)
            cmopars_graded_errdie(cmop_, level,
                                  cmopars_fmt("Duplicated full name \"%s\" for TRIGGERs \"%s\" and \"%s\"",
                                              trigp_->trig_full_name, other->trig_name, trigp_->trig_name)
                                      .c_str());
}

void TriggerRecord::keyword(int key)
{
    TRIGGER *t = trigp_;
    switch (key) {
    case K_FULL_NAME:
        cm_pars_quoted_string(cmop_, &t->trig_full_name, 1, 1, "parsing TRIGGER full name ", "");
        if (t->trig_full_name) full_name_check();
        break;
    case K_TYPE: type(); break;
    case K_DEFINITION: cm_pars_quoted_string(cmop_, &t->trig_definition, 1, 1, "parsing TRIGGER definition", ""); break;
    case K_IMPACT: cm_pars_quoted_string(cmop_, &t->trig_impact, 1, 1, "parsing TRIGGER impact", ""); break;
    case K_GROUP: t->trig_group = cm_pars_group(cmop_); break;
    case K_TESTVAL: replace_expr(t->trig_testval.trigval_exprp, read_expr(cmop_)); break;
    case K_TARGETVAL: replace_expr(t->trig_targetval.trigval_exprp, read_expr(cmop_)); break;
    case K_TRIGVAL: trigval(); break;
    case K_START_TESTVAL: start_value(&t->trig_testval, false); break;
    case K_START_TARGETVAL: start_value(&t->trig_targetval, false); break;
    case K_START_TRIGVAL: start_value(&t->trig_trigval, true); break;
    case K_ORIG_TESTVAL: orig_value(&t->trig_testval, "TESTVAL"); break;
    case K_ORIG_TARGETVAL: orig_value(&t->trig_targetval, "TARGETVAL"); break;
    case K_ORIG_TRIGVAL: orig_value(&t->trig_trigval, "TRIGVAL"); break;
    case K_MISCVAL: miscval(); break;
    case K_START_MISCVAL: start_miscval(); break;
    case K_ORIG_MISCVAL: orig_miscval(); break;
    case K_EFFECTIVE_WHEN: {
        // ALL_MONTHS stands before the formula and has to be taken off first, but its mark can
        // only be set once the new formula is in the slot.
        const bool all_months = pars_maybe_word(cmop_, "ALL_MONTHS");
        replace_expr(t->trig_effective_when, read_expr(cmop_));
        if (all_months) tag(t->trig_effective_when, "FORCECALCEFFECTIVEALLPERS");
        break;
    }
    case K_DELAY_MONTH: t->trig_delay_month = (int32_t)pars_longint(cmop_); break;
    case K_STICKY_FAIL: sticky_fail(); break;
    case K_RAW_TRIGVAL: raw_trigval(); break;
    default: break;
    }
}

} // namespace

// Reads a quoted MISCVAL name and returns it as a std::string, so callers have nothing to release.
// A max_len of 0 means no limit; with 500, a name of 500 characters passes and one of 501 raises.
std::string cm_pars_miscval_name(CMO *cmop, size_t max_len)
{
    cmopars_skip_space(cmop);
    if (!pars_peek_char(cmop, '"')) pars_exact_char(cmop, '"');
    char *name = pars_string2(cmop, '"');
    std::string s = name ? name : "";
    if (name) norvasys_free(name, 0, sysp(cmop), nullptr);
    if (max_len && s.size() > max_len)
        fatal(cmop, cmopars_fmt("MISCVAL name longer than %zu characters", max_len));
    return s;
}

// Turns a TRIGVAL keyword into the TRIGGER(...) call it stands for; the caller owns the result.
// For a trigger "OC1", HIPASS becomes TRIGGER("OC1","HIPASS") and FAIL_PERIODS 3 becomes
// TRIGGER("OC1","FAIL_PERIODS",3). TV_FORMULA yields null, as callers read formulas themselves.
EXPR cm_pars_trigval_keyword_to_expr(CMO *cmop, TRIGGER *trigp, int code)
{
    const char *name = trigp->trig_name ? trigp->trig_name : "";
    switch (code) {
    case TV_HIDIFF:
    case TV_LODIFF:
    case TV_HIPASS:
    case TV_LOPASS: {
        const std::string text = std::string("TRIGGER(\"") + name + "\",\"" + trigval_keyword_list[code] + "\")";
        return cm_pars_expr_str(cmop, text.c_str());
    }
    case TV_FAIL_PERIODS:
    case TV_PASS_PERIODS: {
        const char *word = trigval_keyword_list[code];
        const int64_t n = pars_longint(cmop);
        // Both ends are allowed: 1 and 12 pass, 0 and 13 raise.
        if (n < 1 || n > TRIG_MAX_PERIODS) {
            fatal(cmop, cmopars_fmt("TRIGGER %s must be between 1 and %d", word, TRIG_MAX_PERIODS));
            return nullptr;
        }
        const std::string text = std::string("TRIGGER(\"") + name + "\",\"" + word + "\"," + std::to_string(n) + ")";
        EXPR e = cm_pars_expr_str(cmop, text.c_str());
        /* The formula is shown and written back under its short form; the
        ** stored text always has room for it (it is shorter than the call). */
        if (e) {
            // For FAIL_PERIODS 3 on "OC1" the call has 31 characters and the short form 14. The
            // copy includes the terminating zero, and only the leading text of the expression is
            // overwritten.
            const std::string shown = std::string(word) + " " + std::to_string(n);
            if (shown.size() <= strlen(e)) memcpy(e, shown.c_str(), shown.size() + 1);
        }
        // Looked up without creating, so RAW_TRIGVAL must be declared before this keyword is read.
        TRIGMISCVAL *rawp = cm_trigmiscval_entry(cmop, trigp, kRawTrigval, 0);
        if (!rawp) {
            // No trigger holds the expression yet, so it has to be released here.
            if (e) free_expr_unlink(e);
            fatal(cmop, "TRIGGER PASS_PERIODS/PASS_PERIODS must have MISCVAL RAW_TRIGVAL declared");
            return nullptr;
        }
        /* RAW_TRIGVAL to the head of the list, with its period history. */
        TRIGMISCVAL **linkp = (TRIGMISCVAL **)&trigp->trig_miscvals;
        while (*linkp != rawp) linkp = &(*linkp)->tmv_next;
        *linkp = rawp->tmv_next;
        // The search above needs no end test, because rawp was found in this same list. A, B,
        // RAW_TRIGVAL becomes RAW_TRIGVAL, A, B; an entry already at the head stays there.
        rawp->tmv_next = (TRIGMISCVAL *)trigp->trig_miscvals;
        trigp->trig_miscvals = rawp;
        if (!rawp->tmv_history)
            rawp->tmv_history = (double *)norvasys_sizemalloc_exact(
                (int64_t)(TRIG_MISCVAL_HISTORY * sizeof(double)), cmopars_sysp(cmop), nullptr);
        // Refilled each time the keyword is read, even when the array existed, so periods from an
        // earlier definition do not count.
        for (int i = 0; i < TRIG_MISCVAL_HISTORY_SET; i++) rawp->tmv_history[i] = CMO_VALUE_NA;
        return e;
    }
    default: return nullptr;
    }
}

TRIGGER *cm_trigno_p(CMO *cmop, int number)
{
    for (TRIGGER *trigp = cmop->cmo_first_trigp; trigp; trigp = trigp->trig_next)
        if (trigp->trig_no == number) return trigp;
    return nullptr;
}

// Finds or makes the trigger, then reads keywords until the record is used up. In an update,
// keywords that are absent leave the base file's settings untouched.
void cm_pars_trigger(CMO *cmop)
{
    const bool cdi = cmopars_ps(cmop)->cmo_pars_state == CMO_PARS_CDI;
    cmopars_skip_space(cmop);
    if (!pars_peek_char(cmop, '"')) pars_exact_char(cmop, '"');
    char field[CMO_NAME_FIELD_SIZE] = {0};
    cm_pars_Xtrname(cmop, field);
    const std::string name = cm_longname(field);
    TRIGGER *trigp = cm_trigname_p(cmop, name.c_str());
    if (trigp) {
        // A trigger that was only declared still has the declared mark and may be defined once.
        // After its first base record the type has changed, so a second one is reported here and
        // then read over the first.
        if (cdi && trigp->trig_type != TRIG_TYPE_DECLARED)
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS,
                                  cmopars_fmt("Trigger \"%s\" defined multiple times in CDI", name.c_str()).c_str());
    } else {
        if (!cdi) {
            // Moving the cursor to the end of the text consumes the record, so nothing of it is
            // left over as unread data.
            cmopars_cursor(cmop) += strlen(cmopars_cursor(cmop));
            return;
        }
        trigp = cmopars_zalloc<TRIGGER>(cmop);
        /* Linked before its name is copied: a failing copy leaves the
        ** record to the deal's release. */
        cmopars_append(&cmop->cmo_first_trigp, trigp, &TRIGGER::trig_next);
        trigp->trig_no = ++cmop->cmo_ntriggers;
        trigp->trig_name = norvasys_cpymalloc(name.c_str(), cmopars_sysp(cmop), nullptr);
        // The zeroed record would show 0.0 as its values; this turns them into NA, which marks
        // them as not given.
        cm_init_trigger(cmop, trigp, 0);
    }
    TriggerFrame frame(cmop, trigp);
    // CASHFLOW is the type when the record has no TYPE keyword, and it also replaces the declared
    // mark. Updates keep the type from the base file.
    if (cdi) trigp->trig_type = TT_CASHFLOW;
    TriggerRecord record(cmop, trigp);
    while (pars_data_remains(cmop)) record.keyword(pars_ith_name_from_list2(cmop, trigger_keyword_list, 0, 1, 2, -1));
    frame.finish();
}
