// Balance-weighted group collateral rates (the COLL_NETRATE family) and the
// amounts of a group's reported loan-status figures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/collatrun/cmombs_mem.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl.h"
#include "support/group_deal.h"

namespace {

using testsupport::GroupDeal;

// Collateral period 2: group 1 starts it with 100 at a net 4 %, group 2
// with 300 at 6 %; group 3 with next to nothing. Interest of the period is
// balance x rate / 1200.
struct RateDeal : GroupDeal {
    RateDeal()
    {
        c->cmo_keep_collat_hist = 0;
        c->cmo_collatper = 2;
        set(1, 100.0, 4.0, 90.0);
        set(2, 300.0, 6.0, 0.0); // paid off in the period
        set(3, 0.0004, 8.0, 0.0004);
    }
    void set(int g1, double begin, double rate, double end)
    {
        g[g1].group_mb.mb_vbalance[1] = begin;
        g[g1].group_mb.mb_vbalance[2] = end;
        g[g1].group_vnetint[2] = begin * rate / 1200.0;
        g[g1].group_vnetint[3] = end * (rate + 1.0) / 1200.0; // the next period's coupon, one point up
    }
    // The caller's average over groups 1 to 3.
    double average(int asof, double *weight = nullptr)
    {
        double sum = 0.0, wt = 0.0;
        for (int g1 = 1; g1 <= 3; g1++) cmsymblfunc_coll_rate(c, g1, 0, 0, asof, &sum, &wt);
        if (weight) *weight = wt;
        return wt > 1e-9 ? sum / wt : 0.0;
    }
};

TEST(CollRate, BalanceWeightedNetRate)
{
    RateDeal d;
    double wt = 0.0;
    // (100 x 4 + 300 x 6) / 400 = 5.5; group 3's 0.0004 does not count.
    EXPECT_NEAR(d.average(0, &wt), 5.5, 1e-12);
    EXPECT_DOUBLE_EQ(wt, 400.0);
    // At 0.0005 it counts: (400 x 5.5 + 0.0005 x 8) / 400.0005.
    d.set(3, 0.0005, 8.0, 0.0005);
    EXPECT_NEAR(d.average(0, &wt), (2200.0 + 0.004) / 400.0005, 1e-9);
    EXPECT_DOUBLE_EQ(wt, 400.0005);
    // The running weight is optional.
    double sum = 0.0;
    cmsymblfunc_coll_rate(d.c, 1, 0, 0, 0, &sum, nullptr);
    EXPECT_NEAR(sum, 400.0, 1e-9);
}

TEST(CollRate, EndOfPeriodWeightsByTheCurrentBalance)
{
    RateDeal d;
    double wt = 0.0;
    // Group 2 is paid off in the period and drops out; group 1 ends with
    // 90 at its next coupon of 5 %.
    EXPECT_NEAR(d.average(2, &wt), 5.0, 1e-12);
    EXPECT_DOUBLE_EQ(wt, 90.0);
}

TEST(CollRate, DueDateRateAndItsWeight)
{
    RateDeal d;
    d.c->cmo_uses_netrate_mtgdue = 1;
    // Group 1 prepays 20 of its 100 after the due date: weight 80, and
    // interest to the due date of 80 x 4.5 / 1200; group 2 keeps its 300
    // at 6 %. (80 x 4.5 + 300 x 6) / 380 = 2160 / 380.
    double *pp = nullptr;
    cm_provide_vect(d.c, &pp, 0, testsupport::kM);
    d.g[1].group_vpart_prepay_from_dd = pp;
    pp[2] = 20.0;
    d.g[1].group_vnetint_mtgdue[2] = 80.0 * 4.5 / 1200.0;
    d.g[2].group_vnetint_mtgdue[2] = 300.0 * 6.0 / 1200.0;
    double wt = 0.0;
    EXPECT_NEAR(d.average(1, &wt), 2160.0 / 380.0, 1e-12);
    EXPECT_DOUBLE_EQ(wt, 380.0);
}

TEST(CollRate, BadAsOfTypeAndTheUseMarker)
{
    RateDeal d;
    double sum = 1.0, wt = 2.0;
    EXPECT_NE(d.deal.trapped([&] { cmsymblfunc_coll_rate(d.c, 1, 0, 0, 7, &sum, &wt); }), 0);
    EXPECT_EQ(d.deal.msg(), "CMOSYMBL: Bad ASOF type, 7");
    d.deal.set_level(-1);
    EXPECT_EQ(d.deal.trapped([&] { cmsymblfunc_coll_rate(d.c, 1, 0, 0, 7, &sum, &wt); }), 0);
    EXPECT_EQ(sum, 1.0);
    EXPECT_EQ(wt, 2.0);

    // The watch of a top deal marks the collateral as used; a child deal's
    // reads leave the mark alone.
    d.deal.set_level(0);
    d.c->cmo_coll_use_marker = 0;
    cmsymblfunc_coll_rate(d.c, 1, 0, 0, 0, &sum, &wt);
    EXPECT_EQ(d.c->cmo_coll_use_marker, 0);
    d.c->cmo_coll_rate_watch = 2;
    cmsymblfunc_coll_rate(d.c, 1, 0, 0, 0, &sum, &wt);
    EXPECT_EQ(d.c->cmo_coll_use_marker, 1);
    d.c->cmo_coll_use_marker = -1;
    CMO parent{};
    d.c->cmo_parent_cmop = &parent;
    cmsymblfunc_coll_rate(d.c, 1, 0, 0, 0, &sum, &wt);
    EXPECT_EQ(d.c->cmo_coll_use_marker, -1);
    d.c->cmo_parent_cmop = nullptr;
}

// Loan-status figures of ground group 1 for the latest month: balances
// "00" 800, "30" 100, "90" 50, "FC" 50 (payments a tenth of that), a
// deeper entry of 5 months with 20, and a "SOLD_REO" balance of 100 at a
// 40 % loss.
struct LoanstatDeal : GroupDeal {
    GROUP_LOANSTAT rec{};
    GLS_DELINQ deep{};
    double *xrs[GLS_N_STATUSES]{};
    double xrs30[4] = {0.5, 0.25, 0.0, 0.0};
    enum { S00 = 0, S30 = 1, S60 = 2, S90 = 3, SFC = 4, SSOLD_REO = 7 };
    LoanstatDeal()
    {
        c->cmo_collatper = 2;
        bucket(S00, 800.0);
        bucket(S30, 100.0);
        bucket(S90, 50.0);
        bucket(SFC, 50.0);
        bucket(SSOLD_REO, 100.0);
        rec.gls_entries[SSOLD_REO].lss_pct = 40.0f;
        deep.gd_number = 5;
        deep.gd_entry.lss_balance = 20.0;
        deep.gd_entry.lss_amount2 = 2.0;
        rec.gls_delinq_list = &deep;
        g[1].group_loanstat[0] = &rec;
    }
    ~LoanstatDeal()
    {
        for (GROUP &gr : g)
            for (GROUP_LOANSTAT *&p : gr.group_loanstat) p = nullptr;
    }
    void bucket(int b, double bal)
    {
        rec.gls_entries[b].lss_balance = bal;
        rec.gls_entries[b].lss_amount2 = bal / 10.0;
        rec.gls_entries[b].lss_loss_balance = bal + 1.0;
    }
    double amt(int type, int d, int h = 0, int g1 = 1, int xrsno = 0)
    {
        return cm_group_loanstat_amt(c, g1, xrsno, type, d, h);
    }
};

constexpr double kNA = 9999999.0;

TEST(GroupLoanstat, AmountsByDelinquencyLevel)
{
    LoanstatDeal d;
    struct Row {
        int type, d;
        double want;
    } rows[] = {
        {2, 0, 1000.0}, // 00 + 30 + 90 + FC
        {2, 1, 200.0},
        {2, 2, 100.0},
        {2, 3, 100.0},
        {2, 4, 70.0}, // 180 + FC + REO + BANKRUPT, and the 5-month entry
        {2, 5, 70.0},
        {2, 6, 50.0},
        {2, 7, 50.0},
        {2, -1, 50.0},
        {2, -2, 0.0},
        {2, -3, 0.0},
        {2, -4, 40.0}, // 100 x 40 / 100
        {1, 0, 100.0}, // payments
        {1, 4, 7.0},
        {4, 1, 203.0}, // actual balances: 30, 90 and FC, one more each
        {4, 5, 71.0},  // FC 51 and the entry's actual balance 20
        {3, 1, 0.2},   // 200 / 1000
        {3, -1, 0.05},
        {7, 0, 0.0},   // no such amount type
    };
    d.deep.gd_entry.lss_loss_balance = 20.0;
    for (const Row &r : rows) {
        SCOPED_TRACE("type " + std::to_string(r.type) + " level " + std::to_string(r.d));
        EXPECT_NEAR(d.amt(r.type, r.d), r.want, 1e-12);
    }
    EXPECT_NE(d.deal.trapped([&] { d.amt(2, -5); }), 0);
    EXPECT_EQ(d.deal.msg(), "AVG_xxx function does not support -5 months delinquency");
}

TEST(GroupLoanstat, StripBalances)
{
    LoanstatDeal d;
    // Only bucket "30" has a strip vector: strip 1 holds half of its 100,
    // strip 2 a quarter; a strip the vector has no room for holds nothing.
    EXPECT_EQ(d.amt(6, 1, 0, 1, 1), 0.0); // no strip table yet
    d.xrs[LoanstatDeal::S30] = d.xrs30;
    d.rec.gls_vects = d.xrs;
    EXPECT_DOUBLE_EQ(d.amt(6, 1, 0, 1, 1), 50.0);
    EXPECT_DOUBLE_EQ(d.amt(6, 0, 0, 1, 2), 25.0);
    EXPECT_EQ(d.amt(6, 1, 0, 1, 0), 0.0);
    EXPECT_EQ(d.amt(6, 1, 0, 1, d.g[1].group_nvect + 1), 0.0);
}

TEST(GroupLoanstat, MissingMonthsAndSubgroups)
{
    LoanstatDeal d;
    // A ground group without the month has nothing to report.
    EXPECT_EQ(d.amt(2, 0, 3), kNA);
    EXPECT_EQ(d.amt(2, 0, 13), kNA);
    EXPECT_EQ(d.amt(2, 0, -1), kNA);
    // Group 0 has no record of its own: the sum over its subgroups, not
    // available as soon as one of them lacks the month.
    EXPECT_EQ(d.amt(2, 0, 0, 0), kNA);
    GROUP_LOANSTAT rec2{}, rec3{};
    rec2.gls_entries[LoanstatDeal::S30].lss_balance = 10.0;
    d.g[2].group_loanstat[0] = &rec2;
    d.g[3].group_loanstat[0] = &rec3;
    EXPECT_DOUBLE_EQ(d.amt(2, 0, 0, 0), 1010.0);
    EXPECT_DOUBLE_EQ(d.amt(2, 1, 0, 0), 210.0);
    // A subset group or a group without subgroups gives 0.
    int marker = 0;
    d.g[0].group_subset_exprp = &marker;
    EXPECT_EQ(d.amt(2, 0, 0, 0), 0.0);
    d.g[0].group_subset_exprp = nullptr;
    d.g[0].group_nmembers = 0;
    EXPECT_EQ(d.amt(2, 0, 0, 0), 0.0);
    d.g[0].group_nmembers = 3;
    // A subgroup number that names no group.
    d.members[2] = 9;
    EXPECT_NE(d.deal.trapped([&] { d.amt(2, 0, 0, 0); }), 0);
    EXPECT_NE(d.deal.msg().find("can't find GROUP# 9"), std::string::npos) << d.deal.msg();
    d.deal.set_level(-1);
    EXPECT_DOUBLE_EQ(d.amt(2, 0, 0, 0), 1010.0);
    d.members[2] = 3;
}

TEST(GroupLoanstat, SharesFallBackToTheGroupBalance)
{
    LoanstatDeal d;
    // Month 1 is not reported: the share of the previous month falls back
    // to the balance at the end of the previous period, 800: 200 / 800.
    d.g[1].group_mb.mb_vbalance[1] = 800.0;
    EXPECT_DOUBLE_EQ(d.amt(5, 1), 0.25);
    // Not for an older month: month 2 over month 3, neither reported.
    EXPECT_EQ(d.amt(5, 1, 2), kNA);
    // A reported month 1 of 500 in all.
    GROUP_LOANSTAT prev{};
    prev.gls_entries[LoanstatDeal::S00].lss_balance = 500.0;
    d.g[1].group_loanstat[1] = &prev;
    EXPECT_DOUBLE_EQ(d.amt(5, 1), 0.4);
    // A denominator below 0.0005 gives 0.
    prev.gls_entries[LoanstatDeal::S00].lss_balance = 0.0004;
    EXPECT_EQ(d.amt(5, 1), 0.0);
}

} // namespace
