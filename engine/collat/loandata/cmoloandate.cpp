/*
** Loan dates: a loan term written as months or as a date becomes the month
** count the pool record stores, and month counts become dates again when
** the engine reports or checks them. Loan dates carry the loan's pay day
** (or its reset day), collateral dates the collateral day; no date here is
** moved to a business day.
*/
#include "engine/collat/loandata/cmoloandate.h"

#include <cstdio>
#include <string>

#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/runtime/cmoerr.h"
#include "sys/compdate.h"

namespace {

// One row per conversion mode, used for the parse-time date-order check in step 6 of
// cm_loan_date_convert.
struct ModeInfo {
    int min_count;        /* smallest month count a parsed date may give */
    const char *relation; /* the word of the date-order message */
    bool loan_issue;      /* the date label is "loan issue", not the base label */
};

// Rows are indexed by the LOANDATE_ mode value, so their order must follow that enum. INTRESET
// needs at least 1 because its count already includes the base month: a reset in the base month
// gives 1 and passes.
const ModeInfo mode_info[LOANDATE_N_MODES] = {
    {1, "same or earlier", true}, {1, "earlier", false}, {0, "earlier", false}, {0, "earlier", false},
    {1, "earlier", false},        {0, "earlier", false}, {0, "later", false},   {1, "earlier", true},
};

// Leaves the day as 00 (20240315 becomes 20240300), so the result is a date again only once a day
// is added.
int64_t yyyymm(int64_t d) { return d / 100 * 100; }
int day_of(int64_t d) { return (int)(d % 100); }

const char *deal_name(CMO *cmop) { return cmop->cmo_dealname ? cmop->cmo_dealname : ""; }

bool user_deal(CMO *cmop) { return cmop->cmo_user_instr_line != 0; }

// The pay day falls back to 1 when the loan has no attribute record or no day set, so callers can
// add it to a month without a test.
int pay_day(const POOL_INFO *pip)
{
    const LOANATTR *lap = pip->pi_loanattrp;
    return lap && lap->loanattr_pay_day >= 1 ? lap->loanattr_pay_day : 1;
}

// Unlike the pay day, 0 here means that no reset day was given; callers test for r >= 1 before
// using it.
int reset_day(const POOL_INFO *pip)
{
    const LOANATTR *lap = pip->pi_loanattrp;
    return lap && lap->loanattr_int_reset_day >= 1 ? lap->loanattr_int_reset_day : 0;
}

// Includes the pi_servp test, so code behind this check may read the prefund months without
// testing the pointer again.
bool prefunded(const POOL_INFO *pip) { return pip->pi_gtpm_type == PI_GTPM_PREFUND && pip->pi_servp; }

/* A fatal message, or in collect-first-error mode the first one kept and
** the conversion goes on. */
void keep_or_raise(CMO *cmop, const std::string &msg)
{
    // An empty buffer marks that no error has been kept yet. Later messages are dropped, and a
    // long one is cut to the buffer size.
    if (cmop->cmo_keep_first_error) {
        if (!cmop->cmo_first_error[0]) snprintf(cmop->cmo_first_error, sizeof cmop->cmo_first_error, "%s", msg.c_str());
        return;
    }
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
}

/* The loan's age for modes 0 and 7, and for mode 6 the change s of
** pi_wala that taking the prefund shifts back makes. */
int32_t loan_age(CMO *cmop, POOL_INFO *pip, int parse_flag, int apply_prefund, int32_t *shiftp)
{
    *shiftp = 0;
    // While parsing, the age comes from pi_wala. An unset age counts as 0, and outside user deals
    // that 0 is also stored in the pool record, so this call can change the pool.
    if (parse_flag != LOANDATE_RUN) {
        if (pip->pi_wala == PI_NOT_SET_INT) {
            if (!user_deal(cmop)) pip->pi_wala = 0;
            return 0;
        }
        return pip->pi_wala;
    }
    if (!apply_prefund || !prefunded(pip)) return pip->pi_wala_raw;
    // The prefund shifts are undone, the raw age is read, and the shifts are applied again. The
    // read must stay between the two calls, and nothing may return early here, or the pool would
    // be left unshifted. If undoing moves pi_wala from 5 to 8, the shift reported is 3.
    const int32_t before = pip->pi_wala;
    cm_adjust_pi_for_prefund(cmop, pip, 1);
    const int32_t age = pip->pi_wala_raw;
    *shiftp = pip->pi_wala - before;
    cm_adjust_pi_for_prefund(cmop, pip, 0);
    return age;
}

} // namespace

/* ---- Pay dates ---- */

int64_t cm_coll_paydate_to_loandate(CMO *cmop, int64_t coll_date, int loan_pay_day)
{
    // A loan pays on or before the collateral day that collects it. With collateral day 25 and pay
    // day 1, 20240325 gives 20240301; with collateral day 15 and pay day 20, 20240315 belongs to
    // the payment of 20240220.
    if (cmop->cmo_coll_day >= loan_pay_day) return yyyymm(coll_date) + loan_pay_day;
    return yyyymm(addmo_yyyymmdd(coll_date, -1)) + loan_pay_day;
}

int64_t cmo_loandate_to_coll_paydate(CMO *cmop, int64_t loan_date, int loan_pay_day)
{
    // Reverses cm_coll_paydate_to_loandate: with collateral day 15, a payment on 20240220 comes
    // too late for February's collection and falls into 20240315.
    if (cmop->cmo_coll_day == loan_pay_day) return loan_date;
    int64_t d = yyyymm(loan_date) + cmop->cmo_coll_day;
    if (cmop->cmo_coll_day < loan_pay_day) d = addmo_yyyymmdd(d, 1);
    return d;
}

/* ---- Months and dates ---- */

int64_t cm_loan_date_convert(CMO *cmop, POOL_INFO *pip, int mode, int64_t value, int value_is_date, int apply_prefund,
                             int use_collateral_calendar, int parse_flag)
{
    /* 1. The base date and its label. */
    int64_t base;
    const char *base_label;
    if (parse_flag == LOANDATE_RUN) {
        base = cmop->cmo_latest_cdu_date;
        base_label = "latest cdu date";
    } else {
        // Initial parsing of a deal measures from its issue month; later updates, and user deals
        // in either state, measure from the month being parsed.
        if (cmopars_ps(cmop)->cmo_pars_state == CMO_PARS_CDI && !user_deal(cmop)) {
            base = cmop->cmo_issue_cdu_date;
            base_label = "deal issue";
        } else {
            base = cmop->cmo_pars_cdu_date;
            base_label = "current cdu date";
        }
        if (value_is_date) cmop->cmo_date_term_seen = CMO_DATE_TERM_READ;
    }
    /* 2. Prefund months. */
    int32_t pf = 0;
    // Prefund months are added to a count before it becomes a date and subtracted again in the
    // other direction, so both conversions agree. Age runs backwards in time, hence the opposite
    // sign. A negative stored count is treated as 0.
    if (mode != LOANDATE_NEXTPAY && mode != LOANDATE_PREFUND && apply_prefund && prefunded(pip)) {
        pf = pip->pi_servp->cmpiserv_prefund_nmos > 0 ? pip->pi_servp->cmpiserv_prefund_nmos : 0;
        if (mode == LOANDATE_AGE) pf = -pf;
    }
    /* 3. Pay day and reset day. */
    const int p = pay_day(pip);
    const int r = reset_day(pip);
    int32_t age = 0, s = 0;
    // Age is needed where the count runs from the loan's issue. Mode AGE needs just the shift s,
    // and at parse time s stays 0.
    if (mode == LOANDATE_ISSUE || mode == LOANDATE_ORIGTERM)
        age = loan_age(cmop, pip, parse_flag, apply_prefund, &s);
    else if (mode == LOANDATE_AGE && parse_flag == LOANDATE_RUN && apply_prefund)
        (void)loan_age(cmop, pip, parse_flag, apply_prefund, &s);
    const bool term_loan = pip->pi_category == PI_CATEGORY_TERMLOAN;

    if (!value_is_date) {
        /* 4. Months to a date. */
        const int n = (int)(value + pf);
        int64_t date;
        switch (mode) {
        case LOANDATE_ISSUE:
        // The count runs from the loan's issue, so the age already reached is taken off: count 12
        // at age 10 lies 2 months after the base date.
        case LOANDATE_ORIGTERM: date = addmo_yyyymmdd(base, n - age); break;
        // Count 1 means the base month itself.
        case LOANDATE_INTRESET: date = addmo_yyyymmdd(base, n - 1); break;
        case LOANDATE_PAYRESET:
        case LOANDATE_NEXTPAY:
        case LOANDATE_MATURITY: date = addmo_yyyymmdd(base, n); break;
        case LOANDATE_PREFUND: date = addmo_yyyymmdd(cmop->cmo_issue_cdu_date, n); break;
        case LOANDATE_AGE: date = addmo_yyyymmdd(base, -(n + s)); break;
        default: return 0;
        }
        int64_t result, coll;
        // Without the collateral calendar the month is used directly with the loan's pay day.
        // Otherwise the update month goes through the collateral pay date, which may put the loan
        // payment in a different month.
        if (!use_collateral_calendar || user_deal(cmop)) {
            result = yyyymm(date) + p;
            coll = result;
        } else {
            coll = cm_cdu_date_to_coll_paydate(cmop, date);
            result = cm_coll_paydate_to_loandate(cmop, coll, p);
        }
        // The reset falls on or after the pay date of its period. With pay day 15, a pay date of
        // 20240315 gives a reset on 20240410 for reset day 10, but on 20240320 for reset day 20.
        if (mode == LOANDATE_INTRESET && r >= 1) {
            if (r < p) result = addmo_yyyymmdd(result, 1);
            result = yyyymm(result) + r;
        }
        if (mode == LOANDATE_MATURITY && term_loan && pip->pi_servp) {
            // A term loan may mature on a day other than its pay day. The stored maturity date is
            // returned when it belongs to the same collateral period as the computed date;
            // otherwise the pay-day date stands.
            const int64_t md = pip->pi_servp->cmpiserv_maturity_date;
            if (md > 0 && day_of(md) != p && cm_coll_paydate_to_loandate(cmop, coll, day_of(md)) == md) return md;
        }
        return result;
    }

    /* 5. A date to months. */
    int64_t d = value;
    if (mode == LOANDATE_INTRESET) {
        if (r >= 1) {
            if (day_of(d) != r)
                cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                          cmopars_fmt("For deal %.200s loan %s day in INTRESET date %ld should match loan's "
                                      "INT_RESET_DAY=%d ",
                                      deal_name(cmop), cm_pip_name(pip), (long)d, r)
                              .c_str(),
                          "", "");
            // Undoes the reset-day step of the months-to-date branch: with pay day 15 and reset
            // day 10, 20240410 goes back to 20240315.
            if (r < p) d = addmo_yyyymmdd(d, -1);
            d = yyyymm(d) + p;
        }
        cmop->cmo_date_term_seen |= CMO_DATE_TERM_INTRESET;
    }
    if (mode == LOANDATE_PAYRESET && r >= 1 && day_of(d) != p)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                  cmopars_fmt("For deal %.200s loan %s day in PAYRESET date %ld should match loan's PAY_DAY=%d ",
                              deal_name(cmop), cm_pip_name(pip), (long)d, p)
                      .c_str(),
                  "", "");
    // Other days are moved to the pay day, since the day decides which collateral period a date
    // falls into. User deals, schedule dates and term loan maturities being parsed keep the day as
    // written.
    if (day_of(d) != p && !user_deal(cmop) && parse_flag != LOANDATE_PARSE_SCHED &&
        !(mode == LOANDATE_MATURITY && term_loan && parse_flag != LOANDATE_RUN))
        d = yyyymm(d) + p;
    int64_t u;
    if (user_deal(cmop))
        u = d;
    else if (!use_collateral_calendar)
        u = yyyymm(d) + 1;
    else
        u = cm_coll_paydate_to_cdu_date(cmop, cmo_loandate_to_coll_paydate(cmop, d, day_of(d)));
    const bool buying = cmop->cmo_buy_per != 0;
    // An asset bought during reinvestment must end at least one month after the current period.
    // Reinvestment date mode 2 moves an earlier end to the next month; otherwise it is an error,
    // and if that error is merely kept, u goes on unchanged.
    if ((mode == LOANDATE_MATURITY || mode == LOANDATE_ORIGTERM) && parse_flag != LOANDATE_RUN && buying &&
        modiff_yyyymmdd(u, cmop->cmo_curper_date) < 1) {
        if (cmop->cmo_reinv_date_mode == 2)
            u = addmo_yyyymmdd(cmop->cmo_curper_date, 1);
        else
            keep_or_raise(cmop, cmopars_fmt("For deal %.200s attempt to reinvest on %ld into an asset %s having %s at "
                                            "%ld. Asset %s must be in a period later than reinvestment date. ",
                                            deal_name(cmop), (long)cmop->cmo_curper_date, cm_pip_name(pip),
                                            "maturity", (long)u, "maturity"));
    }
    int32_t m;
    // Each case inverts the matching case of step 4. For AGE, a base of 20240601 and a date of
    // 20240101 give 5 months, less the shift s.
    switch (mode) {
    case LOANDATE_ISSUE:
    case LOANDATE_ORIGTERM: m = modiff_yyyymmdd(u, base) + age; break;
    case LOANDATE_INTRESET: m = modiff_yyyymmdd(u, base) + 1; break;
    case LOANDATE_PAYRESET:
    case LOANDATE_NEXTPAY:
    case LOANDATE_MATURITY: m = modiff_yyyymmdd(u, base); break;
    case LOANDATE_PREFUND: m = modiff_yyyymmdd(u, cmop->cmo_issue_cdu_date); break;
    case LOANDATE_AGE: m = modiff_yyyymmdd(base, u) - s; break;
    default: m = 0; break;
    }
    const int32_t result = m - pf;

    /* 6. Date order at parse time; month counts given as numbers never
    ** reach here. */
    if (parse_flag != LOANDATE_RUN && mode >= 0 && mode < LOANDATE_N_MODES && result < mode_info[mode].min_count &&
        cmop->cmo_reinv_date_mode != 2) {
        // A TBA loan outside a purchase is exempt from the order check.
        const bool tba = pip->pi_loanattrp && pip->pi_loanattrp->loanattr_tba == 1;
        if (!(tba && !buying)) {
            const ModeInfo &mi = mode_info[mode];
            const char *label = mi.loan_issue ? "loan issue" : base_label;
            std::string msg;
            if (buying) {
                msg = cmopars_fmt("For deal %.200s TBA loan %s parsing at %ld: date %ld %s can't be %s than %s date %ld ",
                                  deal_name(cmop), cm_pip_name(pip), (long)cmop->cmo_curper_date, (long)u, "",
                                  mi.relation, label, (long)addmo_yyyymmdd(base, pf));
            } else {
                // The message shows the date the count was measured against. For modes counted
                // from the loan's issue that is the base less the age: base 20240601 at age 14
                // gives 20230401.
                int64_t cmp = base;
                if (mode == LOANDATE_PREFUND) cmp = cmop->cmo_issue_cdu_date;
                else if (mi.loan_issue) cmp = addmo_yyyymmdd(base, -age);
                msg = cmopars_fmt("For deal %.200s loan %s date %ld %s can't be %s than %s date %ld ", deal_name(cmop),
                                  cm_pip_name(pip), (long)u, "", mi.relation, label, (long)cmp);
                if (pf != 0) msg += cmopars_fmt(" plus %d months prefund", -pf);
            }
            keep_or_raise(cmop, msg);
        }
    }
    return result;
}

int32_t pars_int_or_loan_date(CMO *cmop, POOL_INFO *pip, int mode, int64_t *datep)
{
    if (!pip) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                  cmopars_fmt("For deal %.200s PARS_INT_OR_LOAN_DATE: no loan being parsed.", deal_name(cmop)).c_str(),
                  "", "");
        return 0;
    }
    if (datep) *datep = 0;
    // The start is saved because the text is first read as a number. A slash right after it shows
    // a date with separators, and the cursor goes back to read the whole term as a date.
    char *start = cmopars_skip_space(cmop);
    const int64_t n = pars_longint(cmop);
    auto as_date = [&](int64_t date) {
        if (datep) *datep = date;
        return (int32_t)cm_loan_date_convert(cmop, pip, mode, date, 1, 1, 1, LOANDATE_PARSE);
    };
    if (*cmopars_cursor(cmop) == '/') {
        cmopars_cursor(cmop) = start;
        return as_date(pars_date_chk_errlevel(cmop, 0));
    }
    // A plain number counts as a date when it is in range and its text starts with 2 or 19.
    // 20241301 passes this test but has no month 13, so it is reported if the error level is above
    // 0; if parsing goes on, it is handled as a month count.
    if (n >= 1900001 && n <= 219999998 && (start[0] == '2' || (start[0] == '1' && start[1] == '9'))) {
        if (valid_yyyymmdd(n)) return as_date(n);
        if (cmopars_errlevel(cmop) > 0)
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS,
                                  cmopars_fmt("Incorrect date %d for loan %s", (int)n, cm_pip_name(pip)).c_str());
    }
    if (n > INT32_MAX || n < INT32_MIN) {
        cm_errdie_with_syntax_at_msg(cmop, start, "Expecting an integer");
        return 0;
    }
    // Matches the reinvestment rule in cm_loan_date_convert: under date mode 2, a term of zero or
    // less becomes one month instead of an error.
    if (n <= 0 && (mode == LOANDATE_MATURITY || mode == LOANDATE_ORIGTERM) && cmop->cmo_buy_per &&
        cmop->cmo_reinv_date_mode == 2)
        return 1;
    return (int32_t)n;
}

int32_t cm_pi_nextpay_from_cutoff_date(CMO *cmop, POOL_INFO *pip, int64_t cutoff_date, int one_month_flag)
{
    const int n = one_month_flag ? 1 : cm_pi_nextpay(cmop, pip, nullptr);
    const int64_t next = cm_loan_date_convert(cmop, pip, LOANDATE_NEXTPAY, n, 0, 1, 1, LOANDATE_PARSE);
    // A payment on the cut-off date itself counts as already past. With the next payment in 2
    // months on 20240801 and a frequency of 3, cut-off 20240815 gives 5, while cut-off 20240715
    // gives 0.
    if (next > cutoff_date) return 0;
    return one_month_flag ? n + 1 : n + cm_pi_freqmos(cmop, pip, nullptr);
}
