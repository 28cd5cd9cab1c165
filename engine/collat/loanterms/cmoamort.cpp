/*
** Amortisation terms: the AMORT value of a collateral line into the pool's
** type, its servicing record and amortisation record, and the per-month
** vector of a mixed amortisation that the loan projection reads.
*/
#include <cstring>
#include <string>

#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmoloanterm_int.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "formula/parseval.h"
#include "sys/commutil_mem.h"

// Parses an AMORT value and decides whether it stays a single type on the pool or becomes a list
// of stages with a month-by-month vector. Amort::run() reads the interest-only part, the modifiers
// and the type word, then hands over to one handler per group of types. A handler that finds more
// elements behind the first one puts the parse cursor back and lets mixed() read them all again as
// stages, which cm_amort_mix_vector() turns into the vector. The handlers share the cursor, the
// servicing record, the amortisation record and the saved cursor positions, so those must be set
// before the dispatch. The functions after the class are the entries, among them one that shifts a
// finished vector for a prefunding period.
const char *const pool_amort_namelist[] = {"REGULAR",       "xxRULE78",  "NONE",         "SCHEDULE",
                                           "MINPMT",        "PMT_SCHEDULE", "LEVEL_PRINC", "FORMULA",
                                           "CONTR_CF",      "FULLY_AM",  "PCT_PER_ANNUM", "CONSTANT_PMT",
                                           "ZEROPMT",       "MIXED",     nullptr};

namespace {

// constant_pmt() tests the position found in this list, 0 or 1, so the order matters.
const char *const amort_constant_pmt_keyword_namelist[] = {"NO_NEGAM", "CUR_REMTERM", nullptr};

using loanterm::deal_name;
using loanterm::fatal;
using loanterm::maybe_kw;

// Counts from the loan's first month, not from today: age 60 with 300 months remaining gives month
// 360.
int32_t maturity_month(const POOL_INFO *pip) { return pip->pi_remterm + pip->pi_wala; }

/* The stage code of the mixed-amortisation vector. */
double stage_code(const LOAN_AMSTAGE *sp)
{
    // A code packs the kind of stage and its end month into one number by adding the month to the
    // kind's base. A regular stage has no base, so one that ends in month 360 is coded as plain
    // 360. NONE and ZEROPMT carry no month, and a percentage stage carries its percentage instead.
    switch (sp->amstage_type) {
    case AMORT_NONE: return AMORT_MIX_NONE;
    case AMORT_MINPMT: return AMORT_MIX_MINPMT + sp->amstage_end;
    case AMORT_FULLY_AM: return AMORT_MIX_FULLY_AM + sp->amstage_end;
    case AMORT_LEVEL_PRINC: return AMORT_MIX_LEVEL_PRINC + sp->amstage_end;
    case AMORT_PCT_PER_ANNUM: return (double)AMORT_MIX_PCT + sp->amstage_pct;
    case AMORT_ZEROPMT: return AMORT_MIX_ZEROPMT;
    default: return sp->amstage_end;
    }
}

// True when the payment already comes from a CURPMT expression, an AMORT formula or a schedule
// still to be read.
bool minpmt_conflicts(const CMO_PISERV_INFO *sp)
{
    return sp->cmpiserv_expr_curpmt || sp->cmpiserv_expr_amort || (sp->cmpiserv_flags & PISERV_SCHED_FOLLOWS);
}

class Amort {
public:
    Amort(CMO *cmop, POOL_INFO *pip, int strict, int keep_text) : c_(cmop), pip_(pip), strict_(strict), keep_(keep_text) {}
    void run();

private:
    // Called for each type word as it is read, in run(), none() and mixed(), so a MINPMT late in a
    // list is caught as well as a first one.
    void check_minpmt(int type)
    {
        if (type == AMORT_MINPMT && minpmt_conflicts(sp_))
            fatal(c_, cmopars_fmt("For deal %.200s loan %s AMORT vector with AMORT_MIPMT is not compatible with AMORT "
                                  "FORMULA, AMORT CURPMT or AMORT SCHEDULE",
                                  deal_name(c_), cm_pip_name(pip_)));
    }
    void regular(int type, double pct);
    void mixed(int first_type, double first_pct, int phantom_type);
    void none();
    void minpmt(char *after_word);
    void schedule(int type);
    void formula();
    void constant_pmt();
    void drop_to_maturity();
    void append_stage(int type, int32_t start, int32_t end, double pct);

    CMO *c_;
    POOL_INFO *pip_;
    // strict_ turns on the checks for repeated AMORT values; keep_ has the source text stored in
    // the amortisation record.
    int strict_, keep_;
    CMO_PISERV_INFO *sp_ = nullptr;
    AMORT_INFO *ai_ = nullptr;
    // The pool's no-amortisation months as they stood before this value, saved because none() and
    // mixed() overwrite the pool's field.
    int32_t prev_noamort_ = 0;
    // Set by ORIGTERM: a stage's term then counts from month 1 instead of from the stage's own
    // start.
    bool origterm_abs_ = false;
    char *after_type_ = nullptr;  /* just after the type word and its percentage or FREQ part */
    char *after_none_ = nullptr;  /* just after the first NONE word */
};

// Adds a stage at the end of the list, unless it would only prolong the last one. Under ORIGTERM,
// two elements LEVEL_PRINC 120 both end in month 120 and become one stage; without it the second,
// starting in month 2, ends in 121 and is kept apart.
void Amort::append_stage(int type, int32_t start, int32_t end, double pct)
{
    LOAN_AMSTAGE *last = ai_->amort_stages;
    while (last && last->amstage_next) last = last->amstage_next;
    // The start month is left out of the comparison on purpose of merging: a stage runs until the
    // next one starts, so a dropped repeat is still covered. The percentage counts only for the
    // type that has one.
    if (last && last->amstage_type == type && last->amstage_end == end &&
        (type != AMORT_PCT_PER_ANNUM || last->amstage_pct == pct))
        return;
    auto *st = cmopars_zalloc<LOAN_AMSTAGE>(c_);
    st->amstage_type = (unsigned char)type;
    st->amstage_start = start;
    st->amstage_end = end;
    st->amstage_pct = pct;
    if (last) last->amstage_next = st;
    else ai_->amort_stages = st;
}

void Amort::run()
{
    CMO *c = c_;
    POOL_INFO *pip = pip_;
    /* 1. The interest-only part. */
    ExprGuard io;
    double io_amt = 0.0;
    if (maybe_kw(c, "IO_AMT")) {
        // Each form yields both an amount for now and an expression that can be evaluated again
        // later. In parentheses the expression comes first and the amount is its value for this
        // pool.
        if (pars_peek_char(c, '(')) {
            io.e = cm_pars_expr_full(c, nullptr, nullptr, 1, !c->cmo_no_optimize, 1);
            io_amt = cm_eval_pool_expr_collatper(c, pip, nullptr, io.e, -1);
        } else {
            io_amt = pars_dbl(c);
            // A plain number is turned into expression text, so 250000 becomes "(250000.000000);".
            io.e = loanterm::expr_from_text(c, cmopars_fmt("(%.6f);", io_amt));
        }
    } else if (maybe_kw(c, "IO_PCT")) {
        // IO_PCT 40 on an original balance of 500000 gives p = 0.4 and an amount of 200000, while
        // the expression keeps the reference to ORIGBAL rather than the amount.
        const double p = pars_dbl(c) / 100.0;
        // An original balance that is not set counts as zero here, since the marker value must not
        // enter the product.
        io_amt = p * (pip->pi_origbal == PI_NOT_SET_DBL ? 0.0 : pip->pi_origbal);
        io.e = loanterm::expr_from_text(c, cmopars_fmt("(%.9f * LOAN(\"ORIGBAL\"));", p));
    }
    /* 2. */
    sp_ = cm_pip_servp(c, pip);
    /* 3. A repeated AMORT. */
    const int cur = pip->pi_amort_type;
    // REGULAR, NONE and FORMULA may stand before another AMORT value, and so may a schedule whose
    // rows are still awaited. Any other earlier type makes this one a duplicate, and the word
    // ahead merely selects the message.
    if (strict_ && cur != AMORT_REGULAR && cur != AMORT_NONE && cur != AMORT_FORMULA &&
        !(sp_->cmpiserv_flags & PISERV_SCHED_FOLLOWS)) {
        cmopars_skip_space(c);
        if (pars_peek_len(c, "FORMULA"))
            fatal(c, cmopars_fmt("For deal %.200s loan %s AMORT FORMULA should precede other AMORT types", deal_name(c),
                                 cm_pip_name(pip)));
        else if (pars_peek_len(c, "SCHEDULE"))
            fatal(c, cmopars_fmt("For deal %.200s loan %s AMORT SCHEDULE should precede other AMORT types",
                                 deal_name(c), cm_pip_name(pip)));
        else
            fatal(c, cmopars_fmt("For deal %.200s loan %s has duplicated AMORT types", deal_name(c), cm_pip_name(pip)));
    }
    /* 4. */
    char *text_start = cmopars_skip_space(c);
    if (sp_->cmpiserv_flags & PISERV_SCHED_FOLLOWS) pip->pi_amort_type = AMORT_REGULAR;
    ai_ = cm_pars_make_amortinfop(c, sp_);
    // Written even when there is no interest-only part, so a second AMORT value resets the amount
    // to zero.
    ai_->amort_io_amt = io_amt;
    // The previous expression has to be freed before the pointer is overwritten by the new one.
    if (ai_->amort_io_expr) free_expr_unlink(ai_->amort_io_expr);
    ai_->amort_io_expr = io.release();
    prev_noamort_ = pip->pi_noamort_mos;
    /* 5, 6. */
    origterm_abs_ = maybe_kw(c, "ORIGTERM");
    // Cleared first, because the record may be left from an earlier AMORT value of the same loan.
    ai_->amort_to_maturity = 0;
    if (maybe_kw(c, "TO_MATURITY")) {
        char *p = cmopars_skip_space(c);
        // Without a number, 9999 marks a term still to be found. mixed() replaces it by the end of
        // the last stage; until then it must not be used as a month.
        ai_->amort_to_maturity = (*p >= '0' && *p <= '9') ? (int32_t)pars_longint(c) : 9999;
    }
    /* 7. */
    double pct = 0.0;
    char *type_word = cmopars_skip_space(c);
    const int type = cm_pars_amort_type(c, 1, ai_, &pct);
    // regular() goes back to this place when the rest of the value has to be read as stages.
    after_type_ = cmopars_cursor(c);
    // MIXED is in the name list so that it has a type code, but it is a result set by mixed() and
    // not a word the input may use.
    if (type == AMORT_MIXED)
        fatal(c, cmopars_fmt("For deal %.200s loan %s incorrect syntax AMORT MIXED", deal_name(c), cm_pip_name(pip)));
    // Set before the dispatch because the handlers may replace it: mixed() by MIXED, none() by the
    // type that follows, schedule() and formula() by NONE.
    pip->pi_amort_type = (unsigned char)type;
    check_minpmt(type);
    // Stages of an earlier AMORT value would otherwise stay in the list when the new type builds
    // none.
    cm_free_loan_amstages_list(c, &ai_->amort_stages);
    /* 8. */
    switch (type) {
    case AMORT_REGULAR: case AMORT_LEVEL_PRINC: case AMORT_FULLY_AM: case AMORT_PCT_PER_ANNUM: case AMORT_ZEROPMT:
        regular(type, pct);
        break;
    case AMORT_NONE: none(); break;
    // Passes the place right after the word, because minpmt() may read an amount and then have to
    // return to it.
    case AMORT_MINPMT: minpmt(type_word + strlen("MINPMT")); break;
    case AMORT_SCHEDULE: case AMORT_PMT_SCHEDULE: schedule(type); break;
    case AMORT_FORMULA: formula(); break;
    case AMORT_CONSTANT_PMT: constant_pmt(); break;
    default: break; /* xxRULE78, CONTR_CF */
    }
    // A 9999 still here means that the handler built no stages to take a term from, as with
    // TO_MATURITY before a CONSTANT_PMT.
    if (ai_->amort_to_maturity == 9999)
        fatal(c, "Internal error CM_PARS_LOAN_AMORT for TO_MATURITY without maturity term ");
    /* 9. */
    if (keep_ && type != AMORT_FORMULA && type != AMORT_SCHEDULE && type != AMORT_PMT_SCHEDULE) {
        char *end = cmopars_cursor(c);
        // The positions come from the parse buffer while the characters come from the text as it
        // was read. The start lies after the interest-only part, which is therefore not in the
        // kept text. A formula is kept separately by formula().
        const std::string text(cmopars_asread_at(c, text_start), (size_t)(end > text_start ? end - text_start : 0));
        loanterm::replace_text(c, &ai_->amort_text, text);
    }
}

// Handles the types that need nothing but their own word. If a term, FOR or another type follows,
// the value is a mixed amortisation and mixed() takes over.
void Amort::regular(int type, double pct)
{
    CMO *c = c_;
    if (cm_is_amort_mix(c)) return mixed(type, pct, -1);
    pars_maybe_char(c, ';');
    // A plain type is complete with the pool's type code. A percentage is not, as it has no place
    // except in a stage.
    if (ai_->amort_to_maturity < 1 && type != AMORT_PCT_PER_ANNUM) return;
    /* A TO_MATURITY term or a percentage is kept as a stage: the type
    ** again, as a one-type mixed amortisation. */
    cmopars_cursor(c) = after_type_;
    // The cursor was put back because mixed() must find the semicolon itself. TO_MATURITY 240
    // FULLY_AM gives a stage from month 1 to 240, and the repeated type, asked for month 2 with
    // the same end, is merged into it. The vector then has one entry.
    mixed(type, pct, type);
}

// Reads elements of the form type, optional term, optional FOR, the first type having been read by
// the caller. phantom_type, unless negative, is a second element taken as if it had been written
// in the text.
void Amort::mixed(int first_type, double first_pct, int phantom_type)
{
    CMO *c = c_;
    POOL_INFO *pip = pip_;
    sp_->cmpiserv_flags |= PISERV_TERMS_GIVEN;
    // Reports stages that follow a NONE period from an earlier AMORT value. The parse state and
    // the dates tested here exempt some inputs from it.
    if (prev_noamort_ > 0 &&
        !(cmopars_ps(c)->cmo_pars_state == CMO_PARS_CDU && (c->cmo_asof_latest || c->cmo_latest_cdu_date <= 20120901)))
        cmopars_graded_errdie(c, CM_ERRLEVEL_MODERATE,
                              cmopars_fmt("For deal %.200s loan %s has AMORT vector following AMORT NONE for n",
                                          deal_name(c), cm_pip_name(pip))
                                  .c_str());
    /* The mixed vector would take the INTEREST schedule's slot. */
    if (ai_->amort_int_sched_n > 0)
        fatal(c, cmopars_fmt("For deal %.200s loan %s INTEREST SCHEDULE can't be combined with a mixed AMORT",
                             deal_name(c), cm_pip_name(pip)));
    pip->pi_amort_type = AMORT_MIXED;
    cm_free_loan_amstages_list(c, &ai_->amort_stages);
    // First month of the element being read, counted from 1.
    int32_t month = 1;
    int type = first_type;
    double pct = first_pct;
    // none_run holds while nothing but NONE has been seen; last_had_for tells whether the last
    // element stopped after a given number of months.
    bool none_run = true, last_had_for = false;
    for (;;) {
        /* The term. */
        int32_t term;
        char *p = cmopars_skip_space(c);
        if (type == AMORT_NONE) {
            // NONE has no end month, which also lets consecutive NONE elements merge into one
            // stage.
            term = 0;
        } else if (*p >= '0' && *p <= '9' && type != AMORT_PCT_PER_ANNUM) {
            const int32_t n = (int32_t)pars_longint(c);
            // A term of 120 on an element that starts in month 61 ends in month 60 + 120 = 180, or
            // in month 120 under ORIGTERM.
            term = origterm_abs_ ? n : month - 1 + n;
            sp_->cmpiserv_flags |= PISERV_EXPLICIT_AMORT_TERM;
        } else if (type == AMORT_FULLY_AM && ai_->amort_to_maturity >= 1 && ai_->amort_to_maturity != 9999) {
            // The month given with TO_MATURITY replaces the loan's maturity for FULLY_AM; the
            // other types without a term of their own run to maturity.
            term = ai_->amort_to_maturity;
        } else {
            term = maturity_month(pip);
        }
        append_stage(type, month, term, pct);
        /* Its months. */
        if (maybe_kw(c, "FOR")) {
            int64_t date = 0;
            int32_t n = pars_int_or_loan_date(c, pip, 0, &date);
            // A date gives a month counted from the start of the loan, so the months already
            // covered come off: at month 25 a date that falls in month 60 leaves 60 - 24 = 36
            // months.
            if (date) n -= month - 1;
            // Negative means that the date lies before the element starts. Zero passes, and the
            // next element then starts in the same month and replaces this one in the vector.
            if (n < 0)
                fatal(c, cmopars_fmt("For loan %s AMORT with mixed types/terms incorrect date/value after FOR ",
                                     cm_pip_name(pip)));
            if (month == 1 && type == AMORT_NONE) pip->pi_noamort_mos = n;
            month += n;
            last_had_for = true;
        } else {
            // Without FOR an element stands for one month, so NONE NONE NONE before another type
            // counts three months without amortisation.
            if (type == AMORT_NONE) {
                if (month == 1) pip->pi_noamort_mos = 1;
                else if (none_run) pip->pi_noamort_mos += 1;
            }
            month += 1;
            last_had_for = false;
        }
        if (type != AMORT_NONE) none_run = false;
        /* The next element. */
        if (phantom_type >= 0) {
            // Taken once and without moving the cursor; pct keeps its value, so a repeated
            // percentage type merges with the first.
            type = phantom_type;
            phantom_type = -1;
            continue;
        }
        if (pars_maybe_char(c, ';') || !pars_data_remains(c)) break;
        // Kept for the error message, as reading the type moves the cursor past the word.
        char *word = cmopars_skip_space(c);
        // No amortisation record is passed, so a FREQ part is not read for the later elements.
        type = cm_pars_amort_type(c, 1, nullptr, &pct);
        // The types that a stage can express; schedules, formulas and the like describe the whole
        // loan and are refused.
        switch (type) {
        case AMORT_REGULAR: case AMORT_NONE: case AMORT_MINPMT: case AMORT_LEVEL_PRINC: case AMORT_FULLY_AM:
        case AMORT_PCT_PER_ANNUM: case AMORT_ZEROPMT:
            break;
        default: {
            size_t n = 0;
            while (word[n] && !cmopars_is_space((unsigned char)word[n]) && word[n] != ';') n++;
            fatal(c, cmopars_fmt("For loan %s AMORT with mixed types/terms does not allow \"%.*s\"", cm_pip_name(pip),
                                 (int)(n < 200 ? n : 200), word));
        }
        }
        check_minpmt(type);
    }
    /* 4. A final regular stage to maturity. */
    const int32_t mat = maturity_month(pip);
    LOAN_AMSTAGE *last = ai_->amort_stages;
    while (last && last->amstage_next) last = last->amstage_next;
    // After a last FOR the months beyond it have no rule yet, so a regular stage fills them.
    // FULLY_AM FOR 60 on a loan maturing in month 360 gets a regular stage from 61 to 360. It is
    // left out when the last stage already is that one.
    if (last_had_for && !(last && last->amstage_type == AMORT_REGULAR && last->amstage_end == mat))
        append_stage(AMORT_REGULAR, month, mat, 0.0);
    /* 5. The vector. */
    if (sp_->cmpiserv_amort_mix)
        norvasys_free(sp_->cmpiserv_amort_mix, 0, cmopars_sysp(c), nullptr);
    sp_->cmpiserv_amort_mix = nullptr;
    // The vector belongs to the servicing record from here on, so the previous one had to be freed
    // first.
    sp_->cmpiserv_amort_mix_n = cm_amort_mix_vector(c, ai_->amort_stages, &sp_->cmpiserv_amort_mix);
    // The open TO_MATURITY term becomes the end of the last stage, or zero when that stage is NONE
    // and so has no end.
    if (ai_->amort_to_maturity == 9999) {
        for (last = ai_->amort_stages; last && last->amstage_next;) last = last->amstage_next;
        ai_->amort_to_maturity = !last || last->amstage_type == AMORT_NONE ? 0 : last->amstage_end;
        if (ai_->amort_to_maturity > 0) sp_->cmpiserv_flags |= PISERV_EXPLICIT_AMORT_TERM;
    }
    /* 6. */
    if (sp_->cmpiserv_amort_mix_n == 1 && sp_->cmpiserv_amort_mix[1] == AMORT_MIX_NONE) pip->pi_noamort_mos = 0;
}

// Decides between three results: NONE alone, a number of months without amortisation followed by a
// simple type, and a full list of stages. It reads ahead to find out which, then for the last one
// returns to the first NONE and leaves the whole value to mixed().
void Amort::none()
{
    CMO *c = c_;
    POOL_INFO *pip = pip_;
    // NONE alone leaves zero here; a positive number is a period after which something else
    // applies.
    pip->pi_noamort_mos = 0;
    // Everything after the first NONE is read a second time from here if stages are needed.
    after_none_ = after_type_;
    if (!cm_is_amort_mix(c) && ai_->amort_to_maturity < 1) {
        pars_maybe_char(c, ';');
        return;
    }
    /* 2. */
    bool first_for = false;
    if (maybe_kw(c, "FOR")) {
        int64_t date = 0;
        pip->pi_noamort_mos = pars_int_or_loan_date(c, pip, 0, &date);
        first_for = true;
        if (maybe_kw(c, "POST_IO_CURPMT")) {
            const double x = pars_dbl(c);
            // The number is read in either case so that the cursor moves past it; with the ignore
            // setting it is just not stored.
            if (!(c->cmo_altercollatp && c->cmo_altercollatp->altc_ignore_curpmt)) {
                // Zero in the record means that no payment was given, so a payment written as 0 is
                // stored as a marker of its own.
                ai_->amort_post_io_curpmt = x == 0.0 ? PI_EXPLICIT_ZERO : x;
                ai_->amort_post_io_in_cdi = cmopars_ps(c)->cmo_pars_state == CMO_PARS_CDI ? 1 : 0;
            }
        }
    } else {
        // One NONE word without FOR counts as one month once more elements follow.
        pip->pi_noamort_mos = 1;
    }
    /* 3. Further NONE words; a last one that ends the value is given back. */
    for (;;) {
        // Remembers where this NONE starts, in case it turns out to be the last element.
        char *before = cmopars_skip_space(c);
        if (!maybe_kw(c, "NONE")) break;
        int32_t m = 1;
        if (maybe_kw(c, "FOR")) {
            int64_t date = 0;
            m = pars_int_or_loan_date(c, pip, 0, &date);
        }
        pip->pi_noamort_mos += m;
        if (!pars_data_remains(c) || pars_peek_char(c, ';')) {
            // A NONE that closes the value is the type that follows the period, not a part of it.
            // In NONE FOR 12 NONE; the count goes back to 12 and the type read below is NONE,
            // which leads to mixed().
            cmopars_cursor(c) = before;
            pip->pi_noamort_mos -= m;
            break;
        }
    }
    /* 4. The type that follows. */
    char *after = cmopars_skip_space(c);
    double pct = 0.0;
    // The type is optional here: after NONE FOR 24; the result is -1 and the default branch ends
    // the value.
    const int next = cm_pars_amort_type(c, 0, ai_, &pct);
    check_minpmt(next);
    switch (next) {
    case AMORT_REGULAR:
        // NONE FOR 24 REGULAR; needs no stages: the type is regular and the 24 months stay in the
        // pool's field. If more follows, the value is read again as a list.
        if (pars_maybe_char(c, ';')) {
            pip->pi_amort_type = AMORT_REGULAR;
            return;
        }
        cmopars_cursor(c) = after_none_;
        return mixed(AMORT_NONE, 0.0, -1);
    case AMORT_LEVEL_PRINC:
        pars_maybe_char(c, ';');
        pip->pi_amort_type = AMORT_LEVEL_PRINC;
        return;
    // These types depend on a stage for their term or percentage, so the period before them has to
    // become a stage too.
    case AMORT_NONE: case AMORT_MINPMT: case AMORT_FULLY_AM: case AMORT_PCT_PER_ANNUM: case AMORT_ZEROPMT:
        cmopars_cursor(c) = after_none_;
        return mixed(AMORT_NONE, 0.0, -1);
    default:
        if (ai_->amort_to_maturity < 1) {
            // Reading the type may have consumed a word that does not belong here, so the cursor
            // returns to it before the semicolon is tried.
            cmopars_cursor(c) = after;
            pars_maybe_char(c, ';');
            return;
        }
        cmopars_cursor(c) = after_none_;
        // With a TO_MATURITY term the value needs stages although no type follows. After a FOR
        // period the loan goes on as regular; TO_MATURITY 300 NONE FOR 60; gives NONE from month 1
        // and a regular stage from 61. Without FOR the second NONE merges into the first.
        return mixed(AMORT_NONE, 0.0, first_for ? AMORT_REGULAR : AMORT_NONE);
    }
}

void Amort::minpmt(char *after_word)
{
    CMO *c = c_;
    char *p = cmopars_skip_space(c);
    if (*p == '(' || (*p >= '0' && *p <= '9')) {
        const double v = pars_dbl_or_piexpr(c, pip_, nullptr, 9);
        // An expression for the current payment takes precedence over the amount written here.
        if (!sp_->cmpiserv_expr_curpmt) pip_->pi_curpmt = v;
    }
    if (maybe_kw(c, "FOR")) {
        // FOR makes this the first of several stages, so reading starts again right after the
        // word. after_type_ moves along, since regular() may return to it.
        cmopars_cursor(c) = after_word;
        after_type_ = after_word;
        return regular(AMORT_MINPMT, 0.0);
    }
    pars_maybe_char(c, ';');
}

// Clears the term before reporting it, so that a parse which goes on past the error does not reach
// the 9999 check in run().
void Amort::drop_to_maturity()
{
    if (!ai_->amort_to_maturity) return;
    ai_->amort_to_maturity = 0;
    if (cmopars_errlevel(c_) > 9)
        fatal(c_, cmopars_fmt("For loan: %s AMORT TO_MATURITY could not be combined with AMORT SCHEDULE or AMORT FORMULA",
                              cm_pip_name(pip_)));
}

// Accepts three forms: a semicolon, which announces rows in a later record; rows on the same line,
// for USER# instruments; and the number of a schedule defined elsewhere.
void Amort::schedule(int type)
{
    CMO *c = c_;
    POOL_INFO *pip = pip_;
    const bool tba = pip->pi_loanattrp && pip->pi_loanattrp->loanattr_tba;
    if (type == AMORT_PMT_SCHEDULE && (tba || c->cmo_user_instr_line))
        fatal(c, cmopars_fmt("For TBA loan/USER# instruments: %s AMORT PMT_SCHEDULE is not allowed ", cm_pip_name(pip)));
    drop_to_maturity();
    const bool follows = sp_->cmpiserv_flags & PISERV_SCHED_FOLLOWS;
    // A schedule replaces an earlier payment expression or formula. The clash is reported by
    // grade, and both expressions are dropped afterwards so that no second source of payments
    // remains if parsing goes on.
    if (sp_->cmpiserv_expr_curpmt || sp_->cmpiserv_expr_amort || follows) {
        if (strict_ && follows)
            cmopars_graded_errdie(c, CM_ERRLEVEL_MODERATE,
                                  cmopars_fmt("For deal %.200s loan %s has duplicated AMORT SCHEDULE", deal_name(c),
                                              cm_pip_name(pip))
                                      .c_str());
        if (sp_->cmpiserv_expr_curpmt && strncmp(cm_pip_name(pip), "WA", 2) != 0)
            cmopars_graded_errdie(c, CM_ERRLEVEL_MODERATE,
                                  cmopars_fmt("For deal %.200s loan %s can't have both CURPMT (expr) and AMORT SCHEDULE",
                                              deal_name(c), cm_pip_name(pip))
                                      .c_str());
        if (sp_->cmpiserv_expr_amort)
            cmopars_graded_errdie(c, CM_ERRLEVEL_MODERATE,
                                  cmopars_fmt("For deal %.200s loan %s can't have both AMORT SCHEDULE; and AMORT FORMULA",
                                              deal_name(c), cm_pip_name(pip))
                                      .c_str());
        loanterm::drop_expr(sp_->cmpiserv_expr_curpmt);
        loanterm::drop_expr(sp_->cmpiserv_expr_amort);
    }
    if (pars_maybe_char(c, ';')) {
        if (c->cmo_user_instr_line)
            fatal(c, "For USER# instruments: actual schedule must follow after AMORT SCHEDULE ");
        if (type == AMORT_SCHEDULE) {
            // The flag, not the pool's type, says that rows are still to come. Schedule::checks()
            // reads it to accept them.
            sp_->cmpiserv_flags |= PISERV_SCHED_FOLLOWS | PISERV_TERMS_GIVEN;
            // A NONE period given earlier is kept by restoring its type; the flag alone then
            // stands for the schedule.
            if (pip->pi_noamort_mos > 0) pip->pi_amort_type = AMORT_NONE;
        }
        return;
    }
    if (c->cmo_user_instr_line) return cm_pars_loan_schedule(c, pip, strict_);
    const int s = pars_schedno(c);
    c->cmo_sched_referenced = 1;
    if (tba) fatal(c, cmopars_fmt("For TBA loan: %s only AMORT SCHEDULE ; format is allowed ", cm_pip_name(pip)));
    const double bal = loanterm::loan_balance(pip);
    if (type == AMORT_SCHEDULE) validate_amort_schedule(c, s, "loan bal at deal closing", 0, nullptr, 1, bal);
    else validate_amort_schedule(c, s, " ", 0, nullptr, 0, bal);
    // Stored negative to tell a schedule number from a count of months, so the tests for a
    // positive count pass over it.
    pip->pi_noamort_mos = -s;
    ai_->amort_schedno = -s;
    ai_->amort_sched_type = type;
}

// The formula is parsed before any earlier source of payments is dropped, and it becomes the
// servicing record's own afterwards.
void Amort::formula()
{
    CMO *c = c_;
    POOL_INFO *pip = pip_;
    drop_to_maturity();
    sp_->cmpiserv_flags |= PISERV_TERMS_GIVEN;
    char *src = cmopars_skip_space(c);
    ExprGuard f;
    f.e = cm_pars_expr_full(c, nullptr, nullptr, 1, !c->cmo_no_optimize, 1);
    // Taken before the end of the expression is consumed, so the kept text stops where the
    // expression does.
    char *src_end = cmopars_cursor(c);
    cm_pars_end_expr(c);
    const bool follows = sp_->cmpiserv_flags & PISERV_SCHED_FOLLOWS;
    if (sp_->cmpiserv_expr_curpmt || sp_->cmpiserv_expr_amort || follows) {
        // Without keep_ an earlier formula or payment expression is replaced with no message; a
        // schedule still awaited is refused in either case.
        if (keep_) {
            if (strict_ && sp_->cmpiserv_expr_amort)
                cmopars_graded_errdie(c, CM_ERRLEVEL_MODERATE,
                                      cmopars_fmt("For deal %.200s loan %s has duplicated AMORT FORMULA", deal_name(c),
                                                  cm_pip_name(pip))
                                          .c_str());
            if (sp_->cmpiserv_expr_curpmt)
                cmopars_graded_errdie(c, CM_ERRLEVEL_MODERATE,
                                      cmopars_fmt("For deal %.200s loan %s can't have both CURPMT (expr) and AMORT FORMULA",
                                                  deal_name(c), cm_pip_name(pip))
                                          .c_str());
        }
        if (follows && (!keep_ || cmopars_errlevel(c) > 9))
            fatal(c, cmopars_fmt("For deal %.200s loan %s can't have both AMORT SCHEDULE; and AMORT FORMULA",
                                 deal_name(c), cm_pip_name(pip)));
        loanterm::drop_expr(sp_->cmpiserv_expr_curpmt);
        loanterm::drop_expr(sp_->cmpiserv_expr_amort);
    }
    // The guard gives up the expression here, after the old one was dropped, and the servicing
    // record holds it.
    sp_->cmpiserv_expr_amort = f.release();
    sp_->cmpiserv_flags |= PISERV_HAS_FORMULAS;
    if (cm_symbl_check_in_expr(c, 1, sp_->cmpiserv_expr_amort)) sp_->cmpiserv_flags |= PISERV_USES_INDEX;
    loanterm::check_loan_formula_refs(c, pip, sp_->cmpiserv_expr_amort, "AMORT", c->cmo_poolsym_expr_full_err_list);
    // As with a schedule, a NONE period given earlier keeps its type, and the formula is found
    // through the servicing record.
    if (pip->pi_noamort_mos > 0) pip->pi_amort_type = AMORT_NONE;
    if (!expr_is_constant(sp_->cmpiserv_expr_amort)) cm_add_asset_expr_BO_check(c, pip, sp_->cmpiserv_expr_amort, "AMORT");
    if (keep_) loanterm::replace_text(c, &ai_->amort_formula_text, std::string(src, (size_t)(src_end - src)));
}

void Amort::constant_pmt()
{
    CMO *c = c_;
    pip_->pi_noamort_mos = 0;
    pars_exact_char(c, '(');
    ai_->amort_const_pmt = pars_dbl(c);
    // Means that no CUR_REMTERM was given.
    ai_->amort_const_remterm = -1;
    // Keywords may come in either order up to the closing parenthesis, as in CONSTANT_PMT(1500
    // CUR_REMTERM 240 NO_NEGAM).
    while (!pars_maybe_char(c, ')')) {
        const int w = pars_ith_name_from_list2(c, amort_constant_pmt_keyword_namelist, 0, 1, 0, -1);
        if (w == 0) ai_->amort_const_no_negam = 1;
        else if (w == 1) ai_->amort_const_remterm = (int32_t)pars_longint(c);
        else return; /* the syntax error has been raised and skipped */
    }
}

} // namespace

/* ---- Entries ---- */

int cm_pars_amort_type(CMO *cmop, int must, AMORT_INFO *amortinfop, double *pctp)
{
    // Reads a type word with the part that belongs to it and returns its code, or -1 when none is
    // found. The code is the word's position in pool_amort_namelist, so that list and the AMORT_
    // constants must keep the same order.
    int type;
    // LEVEL_PMT is another word for REGULAR and is not in the list, so it is tried first.
    if (maybe_kw(cmop, "LEVEL_PMT")) {
        type = AMORT_REGULAR;
    } else {
        type = pars_ith_name_from_list2(cmop, pool_amort_namelist, 0, must, 0, -1);
        if (type < 0) return -1;
    }
    if (type == AMORT_PCT_PER_ANNUM) {
        // The percentage is read before the check for pctp, so the number is consumed even when
        // the caller has no use for it.
        const double pct = pars_dbl(cmop);
        if (pct < 0.0) fatal(cmop, "PCT_PER_ANNUM pct can't be negative");
        if (!pctp) {
            if (must) fatal(cmop, "amort type PCT_PER_ANNUM not allowed");
            return -1;
        }
        *pctp = pct;
    }
    // The payment frequency is stored directly in the caller's record; without a record the
    // parenthesis is left unread.
    if ((type == AMORT_REGULAR || type == AMORT_LEVEL_PRINC) && amortinfop && pars_maybe_char(cmop, '(')) {
        pars_exact(cmop, "FREQ");
        amortinfop->amort_freq_mos = pars_freq_mos(cmop, 1);
        pars_exact_char(cmop, ')');
    }
    return type;
}

// Looks ahead for a term, a FOR or another type word, any of which makes the value a list. The
// cursor is put back before returning, so the caller can still read the same text.
int cm_is_amort_mix(CMO *cmop)
{
    char *start = cmopars_cursor(cmop);
    char *p = cmopars_skip_space(cmop);
    int yes = 0;
    if (*p >= '0' && *p <= '9') yes = 1;
    else if (strncmp(p, "FOR ", 4) == 0 || strncmp(p, "LEVEL_PMT", 9) == 0) yes = 1;
    else yes = pars_ith_name_from_list2(cmop, pool_amort_namelist, 0, 0, 0, -1) >= 0;
    cmopars_cursor(cmop) = start;
    return yes;
}

// Builds the vector indexed by month from 1 and returns its last month, which is where the last
// stage starts. The caller owns the array; an empty list gives null and 0.
int cm_amort_mix_vector(CMO *cmop, const LOAN_AMSTAGE *stagesp, double **vectp)
{
    int32_t n = 0;
    for (const LOAN_AMSTAGE *s = stagesp; s; s = s->amstage_next) n = s->amstage_start;
    if (n < 1) {
        *vectp = nullptr;
        return 0;
    }
    auto *v = (double *)norvasys_sizemalloc_exact(sizeof(double) * (size_t)(n + 3), cmopars_sysp(cmop), nullptr);
    for (const LOAN_AMSTAGE *s = stagesp; s; s = s->amstage_next) {
        const double code = stage_code(s);
        // Exclusive end: the month in which the next stage begins.
        const int32_t end = s->amstage_next ? s->amstage_next->amstage_start : n + 1;
        if (s->amstage_start < 1 || s->amstage_start > n) continue;
        v[s->amstage_start] = code;
        // The sign separates a stage's first month from those that continue it; NONE reads the
        // same in both. With NONE from month 1, FULLY_AM to 360 from 13 and regular to 360 from
        // 61, entries 1 to 12 are NONE, 13 is the FULLY_AM code, 14 to 60 its negative, and 61 is
        // 360.
        const double between = code == AMORT_MIX_NONE ? code : -code;
        for (int32_t m = s->amstage_start + 1; m < end && m <= n; ++m) v[m] = between;
    }
    *vectp = v;
    return n;
}

void cm_pars_loan_amort(CMO *cmop, POOL_INFO *pip, int strict, int keep_text)
{
    Amort a(cmop, pip, strict, keep_text);
    a.run();
}

// Puts the months of the prefunding period in front of the vector as NONE. With k = 3 and 10
// entries, the old entry 1 moves to 4 and the length becomes 13. A second call would shift the
// vector again.
void cm_expand_amort_mix_sched_for_prefund(CMO *cmop, POOL_INFO *pip, CMO_PISERV_INFO *servp)
{
    if (!servp || !servp->cmpiserv_amort_mix) return;
    const int32_t k = pip->pi_gtpm_term - pip->pi_wala_raw;
    if (k <= 0) return;
    const int32_t n = servp->cmpiserv_amort_mix_n;
    // The old vector is still needed for the copy, so the new one is allocated first and the old
    // freed after.
    auto *v = (double *)norvasys_sizemalloc_exact(sizeof(double) * (size_t)(n + k + 2 + 1), cmopars_sysp(cmop), nullptr);
    for (int32_t i = 1; i <= k; ++i) v[i] = AMORT_MIX_NONE;
    for (int32_t i = 1; i <= n; ++i) v[k + i] = servp->cmpiserv_amort_mix[i];
    norvasys_free(servp->cmpiserv_amort_mix, 0, cmopars_sysp(cmop), nullptr);
    servp->cmpiserv_amort_mix = v;
    servp->cmpiserv_amort_mix_n = n + k;
}

void cm_free_loan_amstages_list(CMO *cmop, LOAN_AMSTAGE **listpp)
{
    // The head moves on before its stage is freed, and the caller's pointer ends up null, ready
    // for append_stage().
    while (LOAN_AMSTAGE *s = *listpp) {
        *listpp = s->amstage_next;
        norvasys_free(s, sizeof *s, cmopars_sysp(cmop), nullptr);
    }
}

// Creates the record on first use and returns the same one afterwards, so several AMORT values and
// an interest schedule of one loan share it.
AMORT_INFO *cm_pars_make_amortinfop(CMO *cmop, CMO_PISERV_INFO *servp)
{
    if (!servp->cmpiserv_amortinfop) servp->cmpiserv_amortinfop = cmopars_zalloc<AMORT_INFO>(cmop);
    return servp->cmpiserv_amortinfop;
}
