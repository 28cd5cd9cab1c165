/*
** Amounts of a group's reported loan-status (delinquency) figures by
** history month: the balance, payment, actual balance or strip balance of
** the loans at or beyond a delinquency level, or that balance as a share
** of the group's balance. AVG_COLL averages them over months and skips a
** month reported as not available (9999999.0).
*/
#include <cstdio>
#include <initializer_list>

#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/groups/cmogrouptree.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl.h"

namespace {

// Turns stored loan-status records into one amount for a group, a delinquency level and a history
// month. cm_group_loanstat_amt is the entry: it sends the two rate types to share, which calls
// back for plain balances and divides them. Other types read the group's own record for the month
// through record_amt or, without one, add up the member groups recursively. The not-available
// value passes through every level unchanged, so callers can test it by exact equality.
constexpr double kNotAvailable = 9999999.0;
constexpr int kHistoryMonths = 13; /* CURRENT, then 1MON .. 12MON */

/* Buckets in the order of loanstat_namelist. */
enum {
    // The values index gls_entries and gls_vects directly, so a bucket cannot be renumbered here
    // alone.
    B_00 = 0, B_30 = 1, B_60 = 2, B_90 = 3, B_FC = 4, B_REO = 5, B_SOLD_FC = 6, B_SOLD_REO = 7,
    B_REPURCH = 8, B_BANKRUPT = 9, B_PASTDUE = 10, B_30M = 11, B_MATURED_BALLOON = 12, B_180 = 13
};

// cm_eval_avg_coll_fcn passes its averaging type straight through as this type, so the numbers
// must stay equal to its AVG_ values.
enum { T_PMT = 1, T_BAL = 2, T_RATE = 3, T_ACTBAL = 4, T_PREVRATE = 5, T_XRSBAL = 6 };

double bucket_amt(const GROUP *gp, const GROUP_LOANSTAT *lsp, int b, int type, int xrsno)
{
    const LOANSTAT_SLOT &s = lsp->gls_entries[b];
    switch (type) {
    case T_PMT: return s.lss_amount2;
    case T_BAL: return s.lss_balance;
    case T_ACTBAL: return s.lss_loss_balance;
    case T_XRSBAL: {
        /* Strip x's share is entry x - 1; a strip outside the vector has none. */
        if (!lsp->gls_vects || !lsp->gls_vects[b] || xrsno < 1 || xrsno > gp->group_nvect) return 0.0;
        return s.lss_balance * lsp->gls_vects[b][xrsno - 1];
    }
    default: return 0.0;
    }
}

double delinq_entries_amt(const GROUP_LOANSTAT *lsp, int type, int d)
{
    double sum = 0.0;
    for (const GLS_DELINQ *ep = lsp->gls_delinq_list; ep; ep = ep->gd_next) {
        if (ep->gd_number < d) continue;
        switch (type) {
        case T_PMT: sum += ep->gd_entry.lss_amount2; break;
        case T_BAL: sum += ep->gd_entry.lss_balance; break;
        case T_ACTBAL: sum += ep->gd_entry.lss_loss_balance; break;
        default: break;
        }
    }
    return sum;
}

// A level d of 0 or more is cumulative: d = 2 adds the 60, 90 and 180 buckets plus foreclosure,
// REO and bankruptcy. From d = 4 the 90 bucket drops out and the list entries numbered d or higher
// are added. Negative levels pick one status alone.
double record_amt(CMO *cmop, const GROUP *gp, const GROUP_LOANSTAT *lsp, int xrsno, int type, int d)
{
    auto sum = [&](std::initializer_list<int> buckets) {
        double v = 0.0;
        for (int b : buckets) v += bucket_amt(gp, lsp, b, type, xrsno);
        return v;
    };
    if (d >= 0) {
        double v = 0.0;
        if (d == 0) v += bucket_amt(gp, lsp, B_00, type, xrsno);
        if (d <= 1) v += bucket_amt(gp, lsp, B_30, type, xrsno);
        if (d <= 2) v += bucket_amt(gp, lsp, B_60, type, xrsno);
        if (d <= 3) v += bucket_amt(gp, lsp, B_90, type, xrsno);
        if (d <= 6) v += bucket_amt(gp, lsp, B_180, type, xrsno);
        v += sum({B_FC, B_REO, B_BANKRUPT});
        if (d >= 4) v += delinq_entries_amt(lsp, type, d);
        return v;
    }
    switch (d) {
    case -1: return bucket_amt(gp, lsp, B_FC, type, xrsno);
    case -2: return bucket_amt(gp, lsp, B_REO, type, xrsno);
    case -3: return bucket_amt(gp, lsp, B_BANKRUPT, type, xrsno);
    // lss_pct is a percentage: a balance of 200 with 25 counts as 50.
    case -4: return bucket_amt(gp, lsp, B_SOLD_REO, type, xrsno) * (double)lsp->gls_entries[B_SOLD_REO].lss_pct / 100.0;
    default: {
        char msg[96];
        snprintf(msg, sizeof msg, "AVG_xxx function does not support %d months delinquency", d);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        return 0.0;
    }
    }
}

// The numerator is the balance at level d in month h. T_RATE divides by the level 0 balance of the
// same month, T_PREVRATE by that of month h + 1, one month further back. Only month 0 can fall
// back on the group's own balance when that figure is not available.
double share(CMO *cmop, int groupno, int xrsno, int type, int d, int h)
{
    const double num = cm_group_loanstat_amt(cmop, groupno, xrsno, T_BAL, d, h);
    if (num == kNotAvailable) return kNotAvailable;
    double den;
    if (type == T_RATE) {
        den = cm_group_loanstat_amt(cmop, groupno, xrsno, T_BAL, 0, h);
        if (den == kNotAvailable && h == 0) den = cm_coll_bal_lagmon(cmop, groupno, 0);
    } else {
        den = cm_group_loanstat_amt(cmop, groupno, xrsno, T_BAL, 0, h + 1);
        if (den == kNotAvailable && h == 0) den = cm_coll_prev_bal(cmop, groupno);
    }
    if (den == kNotAvailable) return kNotAvailable;
    // A near-zero denominator gives a share of 0 instead of a division by zero.
    if (den < 0.0005) return 0.0;
    return num / den;
}

} // namespace

double cm_group_loanstat_amt(CMO *cmop, int groupno, int xrsno, int type, int d, int h)
{
    // Taking rates before the member loop makes a parent's rate a ratio of sums: members with 5 of
    // 100 and 30 of 300 give 35 / 400 = 0.0875, not the sum of their rates.
    if (type == T_RATE || type == T_PREVRATE) return share(cmop, groupno, xrsno, type, d, h);
    const GROUP *gp = cm_coll_groupp(cmop, groupno);
    if (!gp) return 0.0;
    // A month outside 0 to 12 is treated like a month without a record, which keeps the array
    // index in range.
    const GROUP_LOANSTAT *lsp = h >= 0 && h < kHistoryMonths ? gp->group_loanstat[h] : nullptr;
    if (lsp) return record_amt(cmop, gp, lsp, xrsno, type, d);
    if (cm_group_is_ground(gp)) return kNotAvailable;
    // These groups give 0, not the not-available value, so AVG_COLL counts the month in its
    // average.
    if (gp->group_subset_exprp || gp->group_nmembers <= 0 || !gp->group_members) return 0.0;
    double v = 0.0;
    for (int i = 0; i < gp->group_nmembers; i++) {
        const int sub = gp->group_members[i];
        if (!cm_groupp(cmop, sub)) {
            cm_group_errdieno(cmop, sub);
            continue; /* a negative error-checking level skips it */
        }
        const double s = cm_group_loanstat_amt(cmop, sub, xrsno, type, d, h);
        // One unavailable member makes the whole sum unavailable; adding the marker to other
        // amounts would turn it into an ordinary-looking number.
        if (s == kNotAvailable) return kNotAvailable;
        v += s;
    }
    return v;
}
