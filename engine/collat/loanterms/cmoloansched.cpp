/*
** Loan schedules: a SCHEDULE (or SCENARIO) line of the current loan and its
** rows into vectors by loan age, each row checked against the loan's
** payment calendar, fractions and balances converted, and the total
** checked against the loan balance.
*/
#include <cmath>
#include <cstring>
#include <string>

#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmoloanterm_int.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmorecords.h"
#include "sys/commutil_mem.h"

namespace {

using loanterm::deal_name;
using loanterm::fatal;

// The values are positions in cm_loan_sched_types and kind_names, so a change of order has to be
// made in all three.
enum { KIND_AMORT = 0, KIND_INTEREST = 1, KIND_SCENARIO = 2, KIND_DEFERINT = 3 };
// These too are list positions. The first name is a filler that keeps EXCESS_NONE at 0 apart from
// the real words, and head() refuses it.
enum { EXCESS_NONE = 0, EXCESS_BALLOON = 1, EXCESS_SCALE_UP = 2 };
enum { CMO_MAX_REMTERM = 1200, PI_CATEGORY_TERMLOAN = 11 };

const char *const cm_loan_sched_types[] = {"AMORT", "INTEREST", "contr_cf", "DEFERINT_REPAY", nullptr};
const char *const cm_loan_sched_excess_to_list[] = {"????", "BALLOON", "SCALE_UP", nullptr};
const char *const kind_names[] = {"amort", "interest", "scenario CF", "DEFERINT repay"};

// Entries are addressed by loan age, from 0 to len, so a positive length needs more than len
// elements. A length below 1 gets a single element.
double *new_vect(CMO *cmop, int32_t len)
{
    const size_t n = len < 1 ? 1 : (size_t)len + 3;
    return (double *)norvasys_sizemalloc_exact(sizeof(double) * n, cmopars_sysp(cmop), nullptr);
}

// Takes over v and frees what the slot held; a null v simply empties the slot.
void replace_vect(CMO *cmop, double *&slot, double *v)
{
    if (slot) norvasys_free(slot, 0, cmopars_sysp(cmop), nullptr);
    slot = v;
}

/* The day of a YYYYMMDD date moved to day p (the month's last day when
** shorter). */
int64_t with_day(int64_t d, int p)
{
    // Day 31 asked of 20230215 gives 20230228, and of 20240215 gives 20240229. A month outside 1
    // to 12 is treated as having 31 days.
    const int64_t ym = d / 100;
    const int y = (int)(ym / 100), m = (int)(ym % 100);
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int last = m >= 1 && m <= 12 ? days[m - 1] : 31;
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) last = 29;
    return ym * 100 + (p > last ? last : p);
}

/* The record read after the rows belongs to the section again: it is read
** once more there, and it is no record of this loan's raw text. */
void hand_back(CMO *cmop, POOL_INFO *pip)
{
    // Has the section take the record at hand instead of reading a new one. The raw text is cut as
    // well, because cm_pip_rdrec() added the record before anyone knew that it was not a row.
    cmop->cmo_collat_rec_at_hand = 1;
    loanterm::drop_last_raw_record(cmop, pip);
}

// Tells a row by its first character: a digit, sign, point or opening parenthesis. A keyword, a
// comment mark or an empty record ends the schedule.
bool row_record(CMO *cmop)
{
    const char *p = cmopars_skip_space(cmop);
    return *p && *p != '!' && ((*p >= '0' && *p <= '9') || *p == '-' || *p == '+' || *p == '.' || *p == '(');
}

// Reads one schedule in four steps that must run in order. head() settles the kind and the units,
// checks() picks the vector to fill and works out the payment calendar, rows() stores the raw
// numbers by loan age, and finish() converts them to amounts and compares the total. The vectors
// belong to the loan's records; this object just points to their slots.
class Schedule {
public:
    Schedule(CMO *cmop, POOL_INFO *pip, int strict) : c_(cmop), pip_(pip), strict_(strict) {}
    void run();

private:
    void head();
    void checks();
    void rows();
    bool one_row(int form);
    void finish();
    // Turns an age back into a date for messages about schedules written with dates.
    int64_t date_of(int32_t age) const { return cm_loan_date_convert(c_, pip_, 0, age, 0, 0, 1, 1); }
    // Valid once checks() has chosen the target.
    double *first() const { return *targets_[0]; }
    const char *name() const { return kind_names[kind_]; }

    CMO *c_;
    POOL_INFO *pip_;
    int strict_;
    CMO_PISERV_INFO *sp_ = nullptr;
    bool user_ = false, balance_ = false, fraction_ = false, tba_ = false, had_rows_ = false;
    int kind_ = KIND_AMORT, excess_mode_ = EXCESS_NONE, nvects_ = 1, type_ = 0;
    // Pointers to the slots in the records, not to the arrays, so that checks() can put new arrays
    // into them. A scenario uses three, the other kinds one.
    double **targets_[3] = {nullptr, nullptr, nullptr};
    int32_t *lenp_ = nullptr;
    SCEN_CF_SCHED *scf_ = nullptr;
    PI_DEFERINT *deferint_ = nullptr;
    // The balance to be repaid, the tolerated difference, the sum of the values read, and the part
    // of that sum that found no entry of its own.
    double B_ = 0.0, tol_ = 1.0, total_ = 0.0, excess_ = 0.0;
    // All but f_ are ages in months: a_ today's, L_ the last one, F_ the first payment, S_ the
    // first a row may have, and i_ that of the latest row. f_ is the number of months between
    // payments.
    int32_t a_ = 0, L_ = 0, f_ = 1, F_ = 0, S_ = 0, i_ = 0;
    int64_t last_date_ = 0;
};

void Schedule::head()
{
    CMO *c = c_;
    POOL_INFO *pip = pip_;
    // A USER# line has had its leading words read by schedule() already, so only the units are
    // left.
    if (user_) {
        balance_ = loanterm::maybe_kw(c, "BALANCE");
        fraction_ = loanterm::maybe_kw(c, "FRACTION");
        kind_ = KIND_AMORT;
        return;
    }
    // A loan of this type takes its cash flows from SCENARIO records and no other schedule.
    if (pip->pi_amort_type == AMORT_CONTR_CF) {
        pars_exact_word(c, "SCENARIO");
        kind_ = KIND_SCENARIO;
        return;
    }
    pars_exact_word(c, "SCHEDULE");
    kind_ = pars_ith_name_from_list2(c, cm_loan_sched_types, 0, 1, 0, KIND_AMORT);
    if (kind_ < 0) kind_ = KIND_AMORT;
    if (kind_ == KIND_DEFERINT) {
        // Required rather than optional: deferred interest repayments are known only as fractions.
        pars_exact_word(c, "FRACTION");
        fraction_ = true;
        return;
    }
    balance_ = loanterm::maybe_kw(c, "BALANCE");
    fraction_ = loanterm::maybe_kw(c, "FRACTION");
    if (loanterm::maybe_kw(c, "REMTERM+")) {
        const int32_t n = (int32_t)pars_longint(c);
        // Both terms grow by the same number, which leaves the loan's age as it was. The largest
        // term of the deal follows, since it is compared with the limit below.
        pip->pi_remterm += n;
        pip->pi_origterm += n;
        if (pip->pi_remterm < 1) pip->pi_remterm = 1;
        if (pip->pi_remterm > c->cmo_max_remterm) c->cmo_max_remterm = pip->pi_remterm;
        if (c->cmo_max_remterm > CMO_MAX_REMTERM)
            fatal(c, cmopars_fmt("For pool %s remaining term %d exceeds max limit: %d", cm_pip_name(pip),
                                 c->cmo_max_remterm, (int)CMO_MAX_REMTERM));
    }
    if (loanterm::maybe_kw(c, "BALLOON+")) {
        const int32_t n = (int32_t)pars_longint(c);
        const int32_t bal = pip->pi_balloon == PI_NOT_SET_INT ? 0 : pip->pi_balloon;
        // A balloon that is not set counts as 0, so BALLOON+ 60 then gives 60. The result is kept
        // at 1 or more.
        pip->pi_balloon = std::max(1, bal + n);
        if (pip->pi_balloon > c->cmo_max_balloon) c->cmo_max_balloon = pip->pi_balloon;
        // The longest distance from either of the two ages to the balloon, and at least one month.
        const int32_t span = std::max(1, std::max(pip->pi_balloon - pip->pi_wala_raw, pip->pi_balloon - pip->pi_wala_issue));
        if (span > c->cmo_max_balloon_span) c->cmo_max_balloon_span = span;
    }
    // Excess has a meaning only for fractions of a balance, so the keyword is not looked for in
    // other schedules.
    if (kind_ == KIND_AMORT && fraction_ && !balance_ && loanterm::maybe_kw(c, "EXCESS_TO")) {
        const int m = pars_ith_name_from_list2(c, cm_loan_sched_excess_to_list, 0, 1, 0, 0);
        if (m == 0) {
            cm_errdie_with_syntax_at_msg(c, cmopars_cursor(c), "Not a valid keyword");
        } else if (m > 0) {
            excess_mode_ = m;
        }
    }
}

void Schedule::checks()
{
    CMO *c = c_;
    POOL_INFO *pip = pip_;
    sp_ = cm_pip_servp(c, pip);
    const bool follows = sp_->cmpiserv_flags & PISERV_SCHED_FOLLOWS;
    // An awaited schedule counts as AMORT_SCHEDULE even where the pool's type says NONE or
    // something else, because schedule() leaves that type in place for the period before.
    type_ = follows ? (int)AMORT_SCHEDULE : (int)pip->pi_amort_type;
    if (follows && pip->pi_amort_type != AMORT_SCHEDULE && kind_ != KIND_AMORT)
        fatal(c, cmopars_fmt("For deal %.200s loan %s AMORT SCHEDULE combined with other AMORT types supported only for "
                             "SCHEDULE AMORT",
                             deal_name(c), cm_pip_name(pip)));
    switch (kind_) {
    case KIND_INTEREST:
        if (balance_) fatal(c, "interest SCHEDULE can not be BALANCE schedule");
        /* The interest schedule would take the mixed amortisation's slot. */
        if (pip->pi_amort_type == AMORT_MIXED)
            fatal(c, cmopars_fmt("For deal %.200s loan %s INTEREST SCHEDULE can't be combined with a mixed AMORT",
                                 deal_name(c), cm_pip_name(pip)));
        // Interest rows use the slot of the mixed vector, which is why the two are refused
        // together. finish() also keeps a copy in the amortisation record.
        targets_[0] = &sp_->cmpiserv_amort_mix;
        lenp_ = &sp_->cmpiserv_amort_mix_n;
        break;
    case KIND_AMORT:
        if (type_ == AMORT_PMT_SCHEDULE && balance_)
            fatal(c, cmopars_fmt("For loan %s SCHEDULE AMORT BALANCE is incompatible with AMORT PMT_SCHEDULE keyword",
                                 cm_pip_name(pip)));
        if (type_ != AMORT_SCHEDULE && type_ != AMORT_PMT_SCHEDULE)
            fatal(c, cmopars_fmt("amort SCHEDULE is not expected for loan (%s)", cm_pip_name(pip)));
        targets_[0] = &sp_->cmpiserv_amort_sched;
        lenp_ = &sp_->cmpiserv_amort_sched_n;
        break;
    case KIND_DEFERINT:
        if (!sp_->cmpiserv_deferintp) fatal(c, "DEFERINT_REPAY SCHEDULE only allowed on loans with DEFERINT feature");
        deferint_ = static_cast<PI_DEFERINT *>(sp_->cmpiserv_deferintp);
        targets_[0] = &deferint_->deferint_fracs;
        lenp_ = &deferint_->deferint_n_fracs;
        break;
    case KIND_SCENARIO: {
        // Each SCENARIO adds a record instead of replacing one, numbered one above the last in the
        // list, so this kind is exempt from the check for a second definition.
        scf_ = cmopars_zalloc<SCEN_CF_SCHED>(c);
        int32_t index = 1;
        for (SCEN_CF_SCHED *s = sp_->cmpiserv_scen_cf_list; s; s = s->scf_next) index = s->scf_index + 1;
        scf_->scf_index = index;
        cmopars_append(&sp_->cmpiserv_scen_cf_list, scf_, &SCEN_CF_SCHED::scf_next);
        cmopars_skip_space(c);
        if (!pars_peek_char(c, '"')) pars_exact_char(c, '"');
        scf_->scf_name = pars_string2(c, '"');
        for (int j = 0; j < 3; ++j) targets_[j] = &scf_->scf_vects[j];
        lenp_ = &scf_->scf_n;
        nvects_ = 3;
        break;
    }
    default: break;
    }
    B_ = loanterm::loan_balance(pip);
    tba_ = pip->pi_loanattrp && pip->pi_loanattrp->loanattr_tba;
    if (tba_) {
        if (!fraction_) fatal(c, cmopars_fmt("For TBA loan %s only FRACTION SCHEDULE allowed", cm_pip_name(pip)));
        // A TBA loan's fractions are measured against 1 instead of a dollar balance, and the
        // tolerance shrinks to match.
        B_ = 1.0;
        tol_ = 1e-6;
    }
    if (*targets_[0] && strict_ && kind_ != KIND_SCENARIO)
        cmopars_graded_errdie(c, CM_ERRLEVEL_MODERATE,
                              cmopars_fmt("%s SCHEDULE defined twice for loan (%s)", name(), cm_pip_name(pip)).c_str());
    /* 8, 9. */
    /* A USER# instrument without an age, on a bond day count of its own,
    ** counts its schedule from age 30. */
    if (pip->pi_wala == PI_NOT_SET_INT) {
        const DAYCOUNT *dcp = sp_->cmpiserv_daycountp;
        pip->pi_wala = user_ && dcp && dcp->daycount_bond == 1 ? 30 : 0;
    }
    // The marker for a term not set must not enter the sums below.
    if (pip->pi_remterm == PI_NOT_SET_INT) pip->pi_remterm = 0;
    a_ = pip->pi_wala;
    // Age 60 with 300 months remaining puts the last entry at 360.
    L_ = pip->pi_remterm + a_;
    if (pip->pi_gtpm_type == 4 && cmopars_ps(c)->cmo_pars_state == CMO_PARS_CDI && c->cmo_real_collat &&
        c->cmo_latest_cdu_open)
        L_ += sp_->cmpiserv_prefund_nmos;
    // Done after the terms are final, as the length depends on them. Whatever an earlier schedule
    // left in the slot is freed.
    for (int j = 0; j < nvects_; ++j) replace_vect(c, *targets_[j], new_vect(c, L_));
    // Entry 0 lies before the first payment and holds the opening balance.
    if (kind_ == KIND_SCENARIO) first()[0] = B_;
    /* 10. The calendar. */
    f_ = cm_pi_freqmos(c, pip, nullptr);
    // Keeps the divisor of the next line from being zero.
    if (f_ < 1) f_ = 1;
    // Counting back from maturity gives the first payment: 296 months remaining with yearly
    // payments leave 296 % 12 = 8 months, while 300 leave 0, which means a full 12.
    int32_t firstpay = pip->pi_remterm % f_;
    if (firstpay <= 0) firstpay = f_;
    // A next payment given explicitly wins over the one worked out from the term.
    int32_t next = sp_->cmpiserv_nextpay_mos > 0 ? sp_->cmpiserv_nextpay_mos : firstpay;
    /* Deferred interest is first repaid at its own first repayment. */
    if (deferint_ && next < deferint_->deferint_next_repay) next = deferint_->deferint_next_repay;
    F_ = a_ + next;
    // A term loan may have rows from the month after today's age, before its first regular
    // payment.
    S_ = pip->pi_category == PI_CATEGORY_TERMLOAN ? a_ + 1 : F_;
    // One period early, so the first row without a date lands on S_. With age 60, f_ = 12 and a
    // first payment in 8 months, S_ is 68 and i_ starts at 56.
    i_ = S_ - f_;
    /* Entries are indexed by loan age: a negative age or remaining term
    ** would put rows before the first entry. */
    if (S_ < 0 || L_ < 0)
        fatal(c, cmopars_fmt("%s SCHEDULE for loan (%s) starts before the loan: age %d, remaining term %d", name(),
                             cm_pip_name(pip), a_, pip->pi_remterm));
}

/* One row at the cursor; false when the row ended the schedule early. */
bool Schedule::one_row(int form)
{
    CMO *c = c_;
    POOL_INFO *pip = pip_;
    const bool termloan = pip->pi_category == PI_CATEGORY_TERMLOAN;
    // Form 0 rows carry no position and follow each other by the payment frequency; forms 1 and 2
    // begin with a loan age or a date.
    if (form == 0) {
        i_ += f_;
        // With an excess mode, rows past the last age are accepted and handled where the value is
        // stored.
        if (i_ > L_ && excess_mode_ == EXCESS_NONE)
            fatal(c, cmopars_fmt("%s SCHEDULE too long, (%d) passed remterm (%d) for loan (%s)", name(), i_ - a_,
                                 pip->pi_remterm, cm_pip_name(pip)));
    } else {
        int32_t k;
        int64_t shown;
        if (form == 2) {
            int64_t d = pars_date_chk_errlevel(c, 0);
            // The first of the month counts as the pay day when the loan has none.
            const int p = pip->pi_loanattrp && pip->pi_loanattrp->loanattr_pay_day > 0 ? pip->pi_loanattrp->loanattr_pay_day : 1;
            // USER# instruments may use any day, and a term loan may end on its own maturity date.
            if (d % 100 != p && !user_ && !(termloan && d == sp_->cmpiserv_maturity_date)) {
                cmopars_graded_errdie(c, CM_ERRLEVEL_MODERATE,
                                      cmopars_fmt("date in %s SCHEDULE does not match pay_dd for loan (%s)", name(),
                                                  cm_pip_name(pip))
                                          .c_str());
                // If parsing goes on after the report, the date is moved to the pay day, so
                // 20230415 with pay day 25 becomes 20230425.
                d = with_day(d, p);
            }
            last_date_ = d;
            shown = d;
            k = (int32_t)cm_loan_date_convert(c, pip, 0, d, 1, 0, 1, 99);
        } else {
            k = (int32_t)pars_longint(c);
            shown = k;
        }
        // Messages show a limit in the form the row was written in, as a date or as an age.
        const auto at = [&](int32_t age) { return form == 2 ? date_of(age) : (int64_t)age; };
        if (k < S_) {
            if (!tba_)
                fatal(c, cmopars_fmt("%s SCHEDULE date (%ld) earlier than next paydate (%ld) for loan (%s)", name(),
                                     (long)shown, (long)at(S_), cm_pip_name(pip)));
            const double x = pars_dbl(c);
            // A payment before the first allowed age gets no entry. Its amount goes to the excess,
            // and finish() spreads it over the entries that remain by scaling them.
            excess_ += x;
            total_ += x;
            i_ = k;
            return true;
        }
        if (kind_ == KIND_AMORT && pip->pi_gtpm_type == 4 && k - a_ < sp_->cmpiserv_prefund_nmos)
            fatal(c, cmopars_fmt("amort SCHEDULE date (%ld) earlier than prefund period end for loan (%s)", (long)shown,
                                 cm_pip_name(pip)));
        // Ages must rise strictly, since a repeated one would overwrite the entry before it.
        if (k <= i_)
            fatal(c, cmopars_fmt("%s SCHEDULE date (%ld) must increase from prevdate (%ld) for loan (%s)", name(),
                                 (long)shown, (long)at(i_), cm_pip_name(pip)));
        if (k > L_ && excess_mode_ == EXCESS_NONE)
            fatal(c, cmopars_fmt("%s SCHEDULE date (%ld) after last paydate (%ld) for loan (%s)", name(), (long)shown,
                                 (long)at(L_), cm_pip_name(pip)));
        // With F_ = 68 and f_ = 12, age 80 is a payment month and 75 is not. Term loans and loans
        // flagged with an extended next payment are exempt.
        if (f_ > 1 && (k - F_) % f_ != 0 && !termloan && !(sp_->cmpiserv_flags & PISERV_NEXTPAY_EXT))
            fatal(c, cmopars_fmt("%s SCHEDULE date (%ld) is not a paydate for loan (%s)", name(), (long)shown,
                                 cm_pip_name(pip)));
        i_ = k;
    }
    for (int j = 0; j < nvects_; ++j) {
        const double x = pars_dbl(c);
        // A row within the term goes to its own age. Past it, BALLOON adds the amount to the last
        // entry and SCALE_UP collects it in excess_. total_ counts it in every case.
        if (i_ <= L_) (*targets_[j])[i_] = x;
        else if (excess_mode_ == EXCESS_BALLOON) (*targets_[j])[L_] += x;
        else excess_ += x;
        total_ += x;
    }
    return true;
}

void Schedule::rows()
{
    CMO *c = c_;
    POOL_INFO *pip = pip_;
    if (!user_) {
        // The rows stand in the records after the SCHEDULE line, so the first has to be read here;
        // a USER# line has them behind it on the same line.
        const bool at_end = cm_pip_rdrec(c, pip) != 0;
        if (at_end || !row_record(c)) {
            cmopars_graded_errdie(c, CM_ERRLEVEL_MODERATE,
                                  cmopars_fmt("Asset %s, schedule \"%s\" has no schedule values", cm_pip_name(pip), name())
                                      .c_str());
            /* A loan whose schedule was to follow has none: it no longer
            ** waits for one. */
            sp_->cmpiserv_flags &= ~PISERV_SCHED_FOLLOWS;
            if (!at_end) hand_back(c, pip);
            return;
        }
    } else if (pars_maybe_char(c, ';')) {
        return;
    }
    // Reads the first value once to learn whether it is a date and puts the cursor back. The form
    // found applies to all rows of the schedule.
    char *at = cmopars_cursor(c);
    const int t = pars_typint(c, 0);
    cmopars_cursor(c) = at;
    const int form = t == PARS_TYP_DATE ? 2 : user_ ? 1 : 0;
    // A TBA loan should state its remaining term and its schedule in the same unit, both as dates
    // or both in months.
    if (tba_) {
        if (form == 2 && c->cmo_remterm_date == 0)
            cmopars_graded_errdie(c, CM_ERRLEVEL_EXTENDED,
                                  cmopars_fmt("Asset %s, schedule \"%s\" has date based schedule but remterm was entered "
                                              "as a month and should be a date",
                                              cm_pip_name(pip), name())
                                      .c_str());
        if (form == 0 && c->cmo_remterm_date > 0)
            cmopars_graded_errdie(c, CM_ERRLEVEL_EXTENDED,
                                  cmopars_fmt("Asset %s, schedule \"%s\" has loan age based schedule but remterm was "
                                              "entered as a date and should be in months",
                                              cm_pip_name(pip), name())
                                      .c_str());
    }
    // Tells finish() that there is something to add up; an empty schedule is not compared with the
    // balance.
    had_rows_ = true;
    for (;;) {
        one_row(form);
        // Rows of a USER# line follow each other up to the semicolon; elsewhere a record holds one
        // row.
        if (user_) {
            if (pars_maybe_char(c, ';') || !pars_data_remains(c)) break;
            continue;
        }
        if (pars_data_remains(c))
            cmopars_graded_errdie(
                c, CM_ERRLEVEL_MODERATE,
                cmopars_fmt("unexpected info in %s SCHEDULE for loan (%s)", name(), cm_pip_name(pip)).c_str());
        if (cm_pip_rdrec(c, pip)) break;
        // The first record that is no row has been read too far and goes back to the section.
        if (!row_record(c)) {
            hand_back(c, pip);
            break;
        }
    }
}

void Schedule::finish()
{
    CMO *c = c_;
    POOL_INFO *pip = pip_;
    *lenp_ = excess_mode_ != EXCESS_NONE ? L_ : (i_ < 1 ? 0 : i_);
    // With an excess mode the schedule covers the full term; otherwise it ends at the last row,
    // and entries after that age are not part of it.
    const int32_t L = *lenp_;
    if (tba_ && c->cmo_reinv_end_date > 0 && kind_ == KIND_AMORT && last_date_ > 0 &&
        last_date_ <= c->cmo_reinv_end_date) {
        const std::string msg = cmopars_fmt("For TBA loan (%s) last date in amort SCHEDULE (%ld) should be later than "
                                            "REINV_END_DATE (%ld)",
                                            cm_pip_name(pip), (long)last_date_, (long)c->cmo_reinv_end_date);
        // In this mode the first message is stored for the caller and later ones do not overwrite
        // it.
        if (c->cmo_keep_first_error) {
            if (!c->cmo_first_error[0]) snprintf(c->cmo_first_error, sizeof c->cmo_first_error, "%s", msg.c_str());
        } else {
            fatal(c, msg);
        }
        return;
    }
    double *v = first();
    // Here the values stay fractions; otherwise they become amounts.
    const bool tba_fraction = tba_ && fraction_ && c->cmo_buy_per == 0;
    if (fraction_) {
        double factor = 1.0;
        // Spreads the excess in proportion. With a total of 1.00 of which 0.20 is excess, the
        // entries hold 0.80 and are multiplied by 1.00 / 0.80 = 1.25. The test avoids a division
        // by zero when nothing but excess was read.
        if (excess_ > 0.0 && std::fabs(total_ - excess_) > 1e-9) factor = total_ / (total_ - excess_);
        // A fraction of 0.25 on a balance of 400000 becomes 100000.
        if (!tba_fraction) factor *= B_;
        for (int32_t k = S_; k <= L; ++k) v[k] *= factor;
        // Works on ratios, so the multiplication by the balance just before cancels out.
        if (kind_ == KIND_DEFERINT) loanterm::deferint_remaining_fractions(v, L);
    }
    if (balance_) {
        // Turns balances into the payments between them: from 100, rows of 90 and 75 become 10 and
        // 15. This has to come before the total is compared, as that expects payments.
        double prev = B_;
        for (int32_t k = S_; k <= L; k += f_) {
            const double bal = v[k];
            v[k] = prev - bal;
            prev = bal;
        }
    }
    if (kind_ == KIND_INTEREST) {
        AMORT_INFO *ai = cm_pars_make_amortinfop(c, sp_);
        ai->amort_int_sched_n = L;
        // Empties the slot even when the new schedule has no entries, so that an earlier one does
        // not survive with length 0.
        replace_vect(c, ai->amort_int_sched, nullptr);
        if (L > 0) {
            ai->amort_int_sched = new_vect(c, L);
            // A copy of its own, as the vector in the servicing record is freed separately. L + 1
            // entries include the unused one at age 0.
            memcpy(ai->amort_int_sched, v, sizeof(double) * (size_t)(L + 1));
        }
    }
    const bool sched_type = type_ == AMORT_SCHEDULE;
    if (kind_ == KIND_AMORT && sched_type && !sp_->cmpiserv_pikp && had_rows_ && !tba_fraction) {
        double sum = 0.0;
        for (int32_t k = S_; k <= L; ++k) sum += v[k];
        // Differences within the tolerance raise no message but are still booked below. With a
        // balance of 100000.00 and a sum of 99999.60, the last entry grows by 0.40.
        const double diff = B_ - sum;
        if (std::fabs(diff) > tol_) {
            const std::string msg =
                tol_ == 1e-6
                    ? cmopars_fmt("amort FRACTION SCHEDULE total fractions %.6f should be 1.00 for loan (%s)", sum,
                                  cm_pip_name(pip))
                    : cmopars_fmt("amort SCHEDULE total $%.2f does not match loan balance $%.2f for loan (%s)", sum, B_,
                                  cm_pip_name(pip));
            cmopars_graded_errdie(c, CM_ERRLEVEL_MODERATE, msg.c_str());
        }
        /* The difference is booked into the last entry summed. */
        const int32_t last = S_ > L ? S_ - 1 : L;
        if (last >= 0 && last <= L_ + 2) v[last] += diff;
    }
}

void Schedule::run()
{
    if (!pip_) fatal(c_, "Loan SCHEDULE start before M loan record");
    user_ = c_->cmo_user_instr_line != 0;
    // The SCHEDULE record itself was read before this object existed, so it is added here; its
    // rows are added by cm_pip_rdrec().
    if (!user_) cm_pip_add_rec_to_raw_collat_string(c_, pip_);
    head();
    checks();
    rows();
    finish();
}

} // namespace

// Turns fractions of the whole into fractions of what is still outstanding, in place. Going
// backwards lets one running sum serve: 0.2, 0.3, 0.5 become 0.2, 0.3 / 0.8 = 0.375 and 1.0.
void loanterm::deferint_remaining_fractions(double *v, int32_t n)
{
    double remaining = 0.0;
    for (int32_t k = n; k >= 1; --k) {
        remaining += v[k];
        // Entries after the last repayment have nothing remaining and get 1.0, which also avoids
        // dividing by zero.
        v[k] = remaining > 0.0 ? v[k] / remaining : 1.0;
    }
}

// Entry for SCHEDULE and SCENARIO records, and for the rows that schedule() finds on a USER# line.
void cm_pars_loan_schedule(CMO *cmop, POOL_INFO *pip, int strict)
{
    Schedule s(cmop, pip, strict);
    s.run();
}

/* The pool's raw collateral text holds the texts of its records joined by
** newlines; it is what a loan bought during a run is read from again. */
void cm_pip_add_rec_to_raw_collat_string(CMO *cmop, POOL_INFO *pip)
{
    if (!pip || !cmop->cmo_save_raw_collat_string) return;
    const PARS_STATUS *ps = cmopars_ps(cmop);
    // The record buffer holds the whole record; the cursor is the fallback and gives what is left
    // from its position.
    const char *rec = ps->cmo_pars_recbuf ? ps->cmo_pars_recbuf : ps->cmo_pars_cursorp;
    if (!rec) return;
    if (!pip->pi_servp) cm_malloc_piservp(cmop, pip);
    CMO_PISERV_INFO *sp = pip->pi_servp;
    NORVASYS *sysp = cmopars_sysp(cmop);
    const size_t old_len = sp->cmpiserv_raw_collat ? strlen(sp->cmpiserv_raw_collat) : 0;
    const size_t rec_len = strlen(rec);
    // The newline goes between records, so the first one gets none. drop_last_raw_record() relies
    // on this to find the start of the last record.
    const size_t sep = sp->cmpiserv_raw_collat ? 1 : 0;
    auto *text = (char *)norvasys_sizemalloc_exact((int64_t)(old_len + sep + rec_len + 1), sysp, nullptr);
    if (old_len) memcpy(text, sp->cmpiserv_raw_collat, old_len);
    if (sep) text[old_len] = '\n';
    memcpy(text + old_len + sep, rec, rec_len);
    text[old_len + sep + rec_len] = '\0';
    // Freed after its contents were copied into the new text.
    if (sp->cmpiserv_raw_collat) norvasys_free(sp->cmpiserv_raw_collat, 0, sysp, nullptr);
    sp->cmpiserv_raw_collat = text;
}

// Undoes the latest addition by cutting the text at its last newline. Without a newline there is
// one record, and the text goes back to null, so the next addition starts afresh without a
// separator.
void loanterm::drop_last_raw_record(CMO *cmop, POOL_INFO *pip)
{
    if (!pip || !pip->pi_servp || !cmop->cmo_save_raw_collat_string) return;
    char *text = pip->pi_servp->cmpiserv_raw_collat;
    if (!text) return;
    if (char *nl = strrchr(text, '\n')) {
        *nl = '\0';
        return;
    }
    norvasys_free(text, 0, cmopars_sysp(cmop), nullptr);
    pip->pi_servp->cmpiserv_raw_collat = nullptr;
}

// Reads the next record and adds it to the loan's raw text unless the input has ended, which a
// nonzero result reports. A caller that finds the record is not the loan's has to take it out
// again, as hand_back() does.
int cm_pip_rdrec(CMO *cmop, POOL_INFO *pip)
{
    const int end = cm_rdrec_v3(cmop, 1, 3, nullptr);
    if (!end) cm_pip_add_rec_to_raw_collat_string(cmop, pip);
    return end;
}
