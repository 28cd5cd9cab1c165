/*
** DEAL_CLOCK_INFO: how a deal's calendar relates to its update files, its
** index dates and its collateral. The primary record lives in the deal;
** named records, each from a given deal payment date, hang on its chain
** and share its determination-date list. Also the keyword check and the
** first-payment business-day check that the block and pool parsers share.
*/
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/reftab/cmobdcenter.h"
#include "engine/load/cmodealref.h"
#include "engine/load/cmoinfo.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/runtime/cmorelease.h"
#include "sys/compdate.h"

// Parses one DEAL_CLOCK_INFO statement into the deal's clock records and frees those records
// again. cm_pars_deal_clock_info picks the primary record or appends a named one, then hands each
// keyword to a read_ helper that fills that record or fields of the deal itself. Once the keywords
// are read it works out the index anchor date from the primary record, so keyword order does not
// matter there. The primary must come first, because a named record copies values from it and
// shares its determination list under a holder count. Parsing runs under cm_run_trapped, so
// whatever is not yet owned by a record is released when an error is raised.
const char *const settle_info_list[] = {"CDU_DEAL_OFFSET",     "IDX_DEAL_OFFSET",        "CDU_COLL_OFFSET",
                                        "DEAL_PAYRULE_FREQ",   "DEAL_FIRSTPAY_DATE",     "ISSUE_CDU_DATE",
                                        "USE_CHILD_FIRSTPAY_DATE", "COLLAT_DETERMINATION_DAY",
                                        "DEAL_PAYRULE_EXPLICIT_DATES", nullptr};
// Positions in settle_info_list that a named record may use: DEAL_PAYRULE_FREQ,
// DEAL_PAYRULE_EXPLICIT_DATES and COLLAT_DETERMINATION_DAY. The -1 ends the list for
// cmo_check_keyword_allowed, which stops at the first negative entry.
const int non_primary_allow_keys[] = {3, 8, 7, -1};

namespace {

// These values are the positions of the words in settle_info_list, and the parser switches on the
// position the look-up returns. A word added or moved there must move here too, and in the numbers
// of non_primary_allow_keys.
enum {
    KEY_CDU_DEAL_OFFSET,
    KEY_IDX_DEAL_OFFSET,
    KEY_CDU_COLL_OFFSET,
    KEY_PAYRULE_FREQ,
    KEY_FIRSTPAY_DATE,
    KEY_ISSUE_CDU_DATE,
    KEY_USE_CHILD_FIRSTPAY,
    KEY_DETERMINATION_DAY,
    KEY_EXPLICIT_DATES
};

NORVASYS *sysp(CMO *cmop) { return cmopars_sysp(cmop); }

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

// Gives an empty string for a deal without a name, so the result can go straight to a %s format.
const char *dealname(CMO *cmop) { return cmop->cmo_dealname ? cmop->cmo_dealname : ""; }

/* The date n months before date, on the same day (the last day of a
** shorter month). */
int64_t months_before(int64_t date, int n)
{
    // The arithmetic is on whole months, and the day is put back afterwards, cut to the month's
    // length. For 20240331 and n = 1, first is 20240201, day is min(31, 29) = 29, and the result
    // is 20240201 + 29 - 1 = 20240229.
    const int absmon = yyyymmdd_calc(date) - n;
    const int64_t first = conv_yyyymmdd(absmon);
    const int year = (int)(first / 10000), month = (int)(first / 100 % 100);
    const int day = std::min((int)(date % 100), norva_days_in_month(month, year));
    return first + day - 1;
}

/* The deal's business centre, "NYC" when it has none yet. */
BDCENTER *deal_center(CMO *cmop)
{
    // The default is stored in the deal, not just used for this call, so later readers of
    // cmo_deal_bdcenter see "NYC" as well.
    if (!cmop->cmo_deal_bdcenter) cmop->cmo_deal_bdcenter = norvasys_cpymalloc("NYC", sysp(cmop), nullptr);
    return cm_setup_bdcenter_TS(nullptr, cmop, cmop->cmo_deal_bdcenter, 1);
}

// Reads the first pay date and an optional business-day rule. A repeated keyword replaces both, so
// a date given without a rule drops the earlier rule.
void read_firstpay(CMO *cmop, DEALCLOCK *clkp)
{
    clkp->dealclock_firstpay_date = pars_date_chk_errlevel(cmop, 0);
    BUSINESSDAY *bdp = cmo_pars_businessday(cmop, 0, nullptr);
    // The old rule goes only after the new one has been parsed. If that parse raises, the record
    // still points at a live rule.
    cmo_free_businessdayp(cmop, &clkp->dealclock_firstpay_bdayp);
    clkp->dealclock_firstpay_bdayp = bdp;
    // BUSINESS_CENTER is looked for only after a rule with a method. Without one the word is left
    // unread for the keyword loop.
    if (!bdp || bdp->bday_method <= 0) return;
    if (pars_maybe_word(cmop, "BUSINESS_CENTER")) {
        char name[64];
        pars_name_expand(cmop, name, ' ', 1, (int)sizeof name - 1, "BUSINESS_CENTER");
        bdp->bday_bdcp = cm_setup_bdcenter_TS(nullptr, cmop, name, 1);
    } else {
        bdp->bday_bdcp = deal_center(cmop);
    }
}

// Appends a bracketed, comma-separated list of pay dates to the record, each in a later month than
// the one before.
void read_explicit_dates(CMO *cmop, DEALCLOCK *clkp)
{
    pars_exact_char(cmop, '(');
    // A repeated keyword carries on from the last date already held. A record with no dates yet
    // starts from its from-date, so a named record's first explicit date must fall in a month
    // after it.
    int64_t prev = clkp->dealclock_n_explicit ? clkp->dealclock_explicit_dates[clkp->dealclock_n_explicit - 1]
                                              : clkp->dealclock_from_date;
    do {
        const int64_t date = pars_date_chk_errlevel(cmop, 0);
        // The comparison is by month, not by day: after 20240125, 20240131 is refused (0 months
        // on) and 20240201 is accepted (1 month on). A previous date of 0 means there is nothing
        // to compare with.
        if (yyyymmdd_calc(date) - yyyymmdd_calc(prev) < 1 && prev > 0) {
            fatal(cmop, cmopars_fmt("DEAL_PAYRULE_EXPLICIT_DATES %ld not later than prev paydate %ld", (long)date,
                                    (long)prev));
            return;
        }
        const int n = clkp->dealclock_n_explicit;
        // The array grows by one entry per date, and the count goes up only once the date is
        // stored. If a later date raises, array and count still agree.
        clkp->dealclock_explicit_dates = (int64_t *)norvasys_realloc(
            clkp->dealclock_explicit_dates, (int64_t)n * (int64_t)sizeof(int64_t),
            (int64_t)(n + 1) * (int64_t)sizeof(int64_t), sysp(cmop), nullptr);
        clkp->dealclock_explicit_dates[n] = date;
        clkp->dealclock_n_explicit = n + 1;
        prev = date;
    } while (pars_maybe_char(cmop, ','));
    pars_exact_char(cmop, ')');
    // Only the primary takes its first pay date from the list, and only when it has none. A
    // DEAL_FIRSTPAY_DATE later in the statement still overwrites it.
    if (clkp == &cmop->cmo_dealclock && clkp->dealclock_firstpay_date <= 0 && clkp->dealclock_n_explicit > 0)
        clkp->dealclock_firstpay_date = clkp->dealclock_explicit_dates[0];
}

/* COLLAT_DETERMINATION_DAY: the day, then the determination rules. */
void read_determination(CMO *cmop, DEALCLOCK *clkp)
{
    clkp->dealclock_determ_day = (int32_t)pars_longint(cmop);
    // Gives up this record's hold on the old list and clears the pointer. The loop below relies on
    // that, since it takes an empty list to mean that no rule has been read yet. Named records
    // sharing the old list keep it.
    cm_free_determ_data_adj(cmop, &clkp->dealclock_determp);
    int comb = 0;
    if (pars_maybe_word(cmop, "LATER_OF"))
        comb = 1;
    else if (pars_maybe_word(cmop, "EARLIER_OF"))
        comb = 2;
    if (comb) pars_exact_char(cmop, '(');
    DETERM_DATA_ADJ **tailp = &clkp->dealclock_determp;
    for (;;) {
        int explicit_empty = 0;
        BUSINESSDAY *bdp = cmo_pars_businessday(cmop, 0, &explicit_empty);
        // No rule at all is allowed: the day alone is then the whole entry and the list stays
        // empty. After a first rule, a missing one is an error unless it was written as explicitly
        // empty.
        if (!bdp && !clkp->dealclock_determp && !explicit_empty) break;
        if (!bdp && !explicit_empty) {
            fatal(cmop, "valid businessday method expected");
            return;
        }
        // determ_next and determ_extra_holders are not set here, so the end of the list and the
        // holder count rest on the allocator returning zeroed memory.
        auto *ep = (DETERM_DATA_ADJ *)norvasys_sizemalloc_exact(sizeof(DETERM_DATA_ADJ), sysp(cmop), nullptr);
        ep->determ_bdayp = bdp;
        // The combining code says how an entry joins those before it, so the first always has 0.
        // LATER_OF(a, b) gives 0 and 1, EARLIER_OF(a, b) gives 0 and 2.
        ep->determ_comb = clkp->dealclock_determp ? comb : 0;
        *tailp = ep;
        tailp = &ep->determ_next;
        if (bdp) bdp->bday_bdcp = deal_center(cmop);
        const int m = bdp ? bdp->bday_method : 0;
        // Offset methods must say what they count from: FROM and a day, or the word PAYDATE, which
        // leaves determ_from_day untouched. Other methods, and an empty rule, fall back to the
        // determination day itself.
        if (m == BDAY_OFFSET || m == BDAY_CD_OFFSET || m == BDAY_CD_OFFSET_30360) {
            if (pars_maybe_word(cmop, "FROM")) {
                ep->determ_from_day = (int32_t)pars_longint(cmop);
            } else {
                pars_exact_word(cmop, "PAYDATE");
                if (bdp->bday_ndays > 0) cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS, "OFFSET PAYDATE must be negative");
            }
        } else {
            ep->determ_from_day = pars_maybe_word(cmop, "FROM") ? (int32_t)pars_longint(cmop) : clkp->dealclock_determ_day;
        }
        // A comma continues the list only inside LATER_OF or EARLIER_OF; a plain rule ends after
        // one entry.
        if (!comb || !pars_maybe_char(cmop, ',')) break;
    }
    if (comb) pars_exact_char(cmop, ')');
    cmop->cmo_determ_rules_flag = 1;
    // The primary's day is also copied to the deal. A named record may set its own day only when
    // the primary has one, and 0 counts as not having one.
    if (clkp == &cmop->cmo_dealclock) {
        cmop->cmo_collat_determ_day = clkp->dealclock_determ_day;
    } else if (cmop->cmo_dealclock.dealclock_determ_day == 0) {
        fatal(cmop, cmopars_fmt("DEAL_CLOCK_INFO \"%s\" COLLAT_DETERMINATION_DAY used but missing from primary "
                                "DEAL_CLOCK_INFO",
                                clkp->dealclock_name));
    }
}

// Takes either a bare date for the deal as a whole (mode 1) or a quoted child deal name followed
// by that child's date (mode 2). A bare date after a named child leaves mode 2 in force.
void read_use_child_firstpay(CMO *cmop)
{
    if (!pars_peek_char(cmop, '"')) {
        const int64_t date = pars_date_chk_errlevel(cmop, 0);
        if (cmop->cmo_child_firstpay_mode == 0) cmop->cmo_child_firstpay_mode = 1;
        cmop->cmo_child_firstpay_date = date;
        return;
    }
    char *name = pars_string2(cmop, '"');
    const std::string child = name ? name : "";
    // The parsed string is copied and freed at once, because the date parse and the fatal error
    // below can raise.
    if (name) norvasys_free(name, 0, sysp(cmop), nullptr);
    cmop->cmo_child_firstpay_mode = 2;
    for (DEALREF *r = cmop->cmo_dealrefp; r; r = r->dr_next)
        if (!r->dr_inactive && r->dr_dealname && child == r->dr_dealname) {
            r->dr_child_firstpay_date = pars_date_chk_errlevel(cmop, 0);
            return;
        }
    fatal(cmop, cmopars_fmt("DEAL_CLOCK_INFO USE_CHILD_FIRSTPAY_DATE \"%s\" requires: DEFINE DEALREF \"%s\" earlier in "
                            "%s CDI",
                            child.c_str(), child.c_str(), dealname(cmop)));
}

void read_payfreq(CMO *cmop, DEALCLOCK *clkp, bool recalc_held)
{
    const int freq = pars_freq_mos(cmop, 1);
    // Once the primary has a frequency, it may be repeated but not changed, except under a
    // RECALC_LATEST_CDU_DATE condition that held. Named records are free to differ.
    if (clkp == &cmop->cmo_dealclock && clkp->dealclock_payfreq > 0 && !recalc_held && freq != clkp->dealclock_payfreq) {
        fatal(cmop, "DEAL_CLOCK DEAL_PAY_FREQ must be declared before 1st tranche");
        return;
    }
    clkp->dealclock_payfreq = freq;
    /* A shortest interval not known yet (0) is the primary record's: a
    ** named record's frequency holds only from its own pay date on. */
    cmop->cmo_min_pay_interval = std::min(cmop->cmo_min_pay_interval, freq);
    cmop->cmo_max_pay_interval = std::max(cmop->cmo_max_pay_interval, freq);
    // With a shortest interval of 0 and a primary frequency of 3, min(0, 3) stays 0 and is then
    // set to 3. A named record with frequency 1 read afterwards lowers it to 1.
    if (cmop->cmo_min_pay_interval == 0) cmop->cmo_min_pay_interval = cmop->cmo_dealclock.dealclock_payfreq;
}

/* A named record: appended to the chain, copying the primary's frequency
** and determination day and sharing its determination list. */
DEALCLOCK *new_named_record(CMO *cmop, char *&pending_name)
{
    // Checks that the primary is defined and has a frequency before copying from it. These are
    // copies, so later changes to the primary do not reach this record.
    DEALCLOCK *primp = &cmop->cmo_dealclock;
    if (!cmop->cmo_dealclock_defined) {
        fatal(cmop, cmopars_fmt("DEAL_CLOCK_INFO \"%s\" defined before primary DEAL_CLOCK_INFO", pending_name));
        return nullptr;
    }
    if (primp->dealclock_payfreq < 1) {
        fatal(cmop,
              cmopars_fmt("primary DEAL_CLOCK_INFO must have explicit FREQ before DEAL_CLOCK_INFO \"%s\"", pending_name));
        return nullptr;
    }
    if (!pars_maybe_len(cmop, "FROM_DEALPAY_DATE ")) {
        pars_exact(cmop, "FROM_DEALPAY_DATE ");
        return nullptr;
    }
    const int64_t from = pars_date_chk_errlevel(cmop, 0);
    if (from < 1) {
        fatal(cmop, "bad FROM_DEALPAY_DATE");
        return nullptr;
    }
    auto *clkp = (DEALCLOCK *)norvasys_sizemalloc_exact(sizeof(DEALCLOCK), sysp(cmop), nullptr);
    // The record takes over the name string. Clearing the caller's pointer, passed by reference,
    // keeps the caller's clean-up from freeing the name a second time.
    clkp->dealclock_name = pending_name;
    pending_name = nullptr;
    clkp->dealclock_from_date = from;
    clkp->dealclock_payfreq = primp->dealclock_payfreq;
    clkp->dealclock_determ_day = primp->dealclock_determ_day;
    clkp->dealclock_determp = primp->dealclock_determp;
    // The count sits on the first entry of the list and covers holders beyond the first. With two
    // named records it is 2, so the first two releases only count down and the third frees the
    // entries.
    if (clkp->dealclock_determp) clkp->dealclock_determp->determ_extra_holders++;
    // Records stay in the order they were defined. Linking comes before the remaining keywords are
    // parsed, so if one raises, the record already belongs to the deal and cm_free_deal_clock
    // releases it.
    DEALCLOCK **tailp = &primp->dealclock_next;
    while (*tailp) tailp = &(*tailp)->dealclock_next;
    *tailp = clkp;
    return clkp;
}

// Frees what a record holds but not the record, because the primary is embedded in the deal.
// Pointers are cleared as they go, so a second call finds nothing to free.
void free_clock_record(CMO *cmop, DEALCLOCK *clkp)
{
    if (clkp->dealclock_name) norvasys_free(clkp->dealclock_name, 0, sysp(cmop), nullptr);
    clkp->dealclock_name = nullptr;
    cm_free_determ_data_adj(cmop, &clkp->dealclock_determp);
    cmo_free_businessdayp(cmop, &clkp->dealclock_firstpay_bdayp);
    if (clkp->dealclock_explicit_dates) norvasys_free(clkp->dealclock_explicit_dates, 0, sysp(cmop), nullptr);
    clkp->dealclock_explicit_dates = nullptr;
    clkp->dealclock_n_explicit = 0;
    if (clkp->dealclock_explicit_curpers) norvasys_free(clkp->dealclock_explicit_curpers, 0, sysp(cmop), nullptr);
    clkp->dealclock_explicit_curpers = nullptr;
}

} // namespace

// Returns 0 when the code is in the list and 1 when it is not; a null list allows nothing. With
// raise at 0 it is a silent test.
int cmo_check_keyword_allowed(CMO *cmop, const char *loanname, int code, const char *keyword, const int *allowed,
                              int level, int raise, const char *context)
{
    for (const int *p = allowed; p && *p >= 0; p++)
        if (*p == code) return 0;
    if (raise) {
        CmoCheck check(cmop, level);
        cm_errdie(cmop, level, nullptr,
                  cmopars_fmt("For deal %.200s %s %s keyword \"%s\" is not allowed %s", dealname(cmop),
                              loanname ? "loan" : "", loanname ? loanname : "", keyword ? keyword : "",
                              context ? context : "")
                      .c_str(),
                  "", "");
    }
    return 1;
}

// Passes at once when the primary's first-pay rule has a method. Otherwise it complains if the
// latest update date was already worked out while the CDI is being parsed, or if the block uses
// one of the three month-end methods listed below.
void cm_deal_clock_info_deal_paydd_businessdayp_qa(CMO *cmop, int block_bday_method)
{
    const BUSINESSDAY *bdp = cmop->cmo_dealclock.dealclock_firstpay_bdayp;
    if (bdp && bdp->bday_method > 0) return;
    if (cmopars_ps(cmop)->cmo_pars_state == CMO_PARS_CDI && cmop->cmo_latest_cdu_date > 0)
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS,
                              "DEAL_CLOCK_INFO DEAL_FIRSTPAY_DATE businessday required before CALC_LATEST_CDU_DATE");
    if (block_bday_method == BDAY_MFEOM || block_bday_method == BDAY_PREV_EOM || block_bday_method == BDAY_EOM_NONE)
        cmopars_graded_errdie(
            cmop, CM_ERRLEVEL_EXTENDED,
            cmopars_fmt("DEAL_CLOCK_INFO DEAL_FIRSTPAY_DATE businessday required for deal with block using %s method",
                        blk_businessday_list[block_bday_method])
                .c_str());
}

// Drops one holder's claim on a determination list. The caller's pointer is cleared in every case,
// but the entries and their rules are freed only when no extra holder remains.
void cm_free_determ_data_adj(CMO *cmop, DETERM_DATA_ADJ **listpp)
{
    DETERM_DATA_ADJ *ep = *listpp;
    *listpp = nullptr;
    if (!ep) return;
    if (ep->determ_extra_holders > 0) {
        ep->determ_extra_holders--;
        return;
    }
    while (ep) {
        DETERM_DATA_ADJ *next = ep->determ_next;
        cmo_free_businessdayp(cmop, &ep->determ_bdayp);
        norvasys_free(ep, sizeof(DETERM_DATA_ADJ), sysp(cmop), nullptr);
        ep = next;
    }
}

// Frees the named records first, each with its own memory, then only the contents of the embedded
// primary. The shared determination list survives until its last holder lets go.
void cm_free_deal_clock(CMO *cmop)
{
    DEALCLOCK *clkp = cmop->cmo_dealclock.dealclock_next;
    cmop->cmo_dealclock.dealclock_next = nullptr;
    while (clkp) {
        DEALCLOCK *next = clkp->dealclock_next;
        free_clock_record(cmop, clkp);
        norvasys_free(clkp, sizeof(DEALCLOCK), sysp(cmop), nullptr);
        clkp = next;
    }
    free_clock_record(cmop, &cmop->cmo_dealclock);
}

void cm_pars_deal_clock_info(CMO *cmop)
{
    if (cmop->cmo_pay_at_payrule_dates) {
        fatal(cmop, "DEAL_CLOCK_INFO must be defined before blocks that uses PAY_AT_PAYRULE_DATES");
        return;
    }
    char *pending_name = nullptr;
    EXPR recalc = nullptr;
    cm_run_trapped(
        cmop,
        [&] {
            DEALCLOCK *clkp = &cmop->cmo_dealclock;
            // An opening quote is what marks a named record; anything else is a statement for the
            // primary.
            const bool named = pars_peek_char(cmop, '"');
            if (named) {
                pending_name = pars_string2(cmop, '"');
                clkp = new_named_record(cmop, pending_name);
            } else {
                cmop->cmo_dealclock_defined = 1;
            }
            if (pars_maybe_word(cmop, "RECALC_LATEST_CDU_DATE")) {
                if (named) fatal(cmop, "RECALC_LATEST_CDU_DATE only allowed for primary DEAL_CLOCK_INFO");
                if (cmop->cmo_latest_cdu_date == 0)
                    fatal(cmop, "can't RECALC_LATEST_CDU_DATE, latest cdu date not calculated yet");
                recalc = cm_pars_expr_full(cmop, nullptr, nullptr, 1, 1, 1);
                cm_pars_end_expr(cmop);
                // The condition holds when its value is at least 1 in size, so 1 is true and 0.5
                // is false. When false, the cursor jumps to the end of the text and the whole
                // statement is passed over, anchor date included.
                if (std::fabs(cm_eval_expr(cmop, recalc)) < 1.0) {
                    free_expr_unlink(recalc);
                    recalc = nullptr;
                    cmopars_cursor(cmop) += strlen(cmopars_cursor(cmop));
                    return;
                }
            }
            while (pars_data_remains(cmop)) {
                // The start of the word is kept so that the error message can quote it as written,
                // even when the look-up does not recognise it.
                char *at = cmopars_skip_space(cmop);
                const int key = pars_ith_name_from_list2(cmop, settle_info_list, 0, 1, 2, -1);
                if (named) {
                    const std::string word(at, (size_t)(cmopars_cursor(cmop) - at));
                    cmo_check_keyword_allowed(cmop, nullptr, key, word.c_str(), non_primary_allow_keys, 0, 1,
                                              "for non-primary DEAL_CLOCK_INFO");
                }
                switch (key) {
                case KEY_CDU_DEAL_OFFSET: clkp->dealclock_cdu_deal_offset = (int32_t)pars_longint(cmop); break;
                case KEY_IDX_DEAL_OFFSET: clkp->dealclock_idx_deal_offset = (int32_t)pars_longint(cmop); break;
                case KEY_CDU_COLL_OFFSET: clkp->dealclock_cdu_coll_offset = (int32_t)pars_longint(cmop); break;
                case KEY_PAYRULE_FREQ: read_payfreq(cmop, clkp, recalc != nullptr); break;
                case KEY_FIRSTPAY_DATE: read_firstpay(cmop, clkp); break;
                case KEY_ISSUE_CDU_DATE: cmop->cmo_issue_cdu_date = pars_date_chk_errlevel(cmop, 0); break;
                case KEY_USE_CHILD_FIRSTPAY: read_use_child_firstpay(cmop); break;
                case KEY_DETERMINATION_DAY: read_determination(cmop, clkp); break;
                case KEY_EXPLICIT_DATES: read_explicit_dates(cmop, clkp); break;
                default:
                    if (cmopars_errlevel(cmop) >= 0)
                        cm_errdie(cmop, CM_ERRLEVEL_FATAL, settle_info_list, "Invalid key for DEAL_CLOCK_INFO", "", "");
                    return;
                }
            }
            const DEALCLOCK &prim = cmop->cmo_dealclock;
            // Done after the loop, since the date and the offset may come in either order. A first
            // pay date of 20240125 with an index offset of 2 gives an anchor of 20231125.
            if (prim.dealclock_firstpay_date > 0)
                cmop->cmo_idx_anchor_date = months_before(prim.dealclock_firstpay_date, prim.dealclock_idx_deal_offset);
            if (recalc) {
                /* The deal clock computes the latest update date again,
                ** and the condition must still hold. */
                const int64_t old_latest = cmop->cmo_latest_cdu_date;
                // The old date is saved above because this call replaces it and the message
                // reports both.
                cm_force_calc_latest_cdu_date(cmop, 1);
                if (std::fabs(cm_eval_expr(cmop, recalc)) < 1.0)
                    cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS,
                                          cmopars_fmt("RECALC_LATEST_CDU_DATE for (%ld) caused inconsistent result of "
                                                      "RECALC condition. New latest_cdu_date = %ld",
                                                      (long)old_latest, (long)cmop->cmo_latest_cdu_date)
                                              .c_str());
            }
        },
        [&] {
            if (recalc) free_expr_unlink(recalc);
            if (pending_name) norvasys_free(pending_name, 0, sysp(cmop), nullptr);
        });
    if (recalc) free_expr_unlink(recalc);
    // Still set only when no record took the name over.
    if (pending_name) norvasys_free(pending_name, 0, sysp(cmop), nullptr);
}
