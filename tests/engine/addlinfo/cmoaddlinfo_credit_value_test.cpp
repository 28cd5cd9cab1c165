// The termination value of a collateral group in a payment-to-payment run:
// each pool of the group sold at par from its calculator work record, pools
// with nothing left or without a work record skipped, an interest-only
// share bringing nothing, and nothing once the group was redeemed; and the
// market value of a pool backed by a child deal's tranche. Expected values
// by hand.
#include <gtest/gtest.h>

#include <utility>

#include "engine/addlinfo/cmoaddlinfo_credit.h"
#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/load/cmodealref.h"
#include "support/group_deal.h"
#include "support/resec_host.h"

namespace {

using testsupport::GroupDeal;

// Group 1's pools at collateral period 4: 600 performing and 50 defaulted
// waiting for liquidation (650 at par), an interest-only share of 400, a
// pool with 0.0001 left and one without a work record; group 2's pool of
// 1000 is not group 1's.
struct PoolDeal : GroupDeal {
    MB_WORK w[4]{};
    POOL_INFO pool[5]{};
    PoolDeal()
    {
        c->cmo_collat_per = 4;
        const int groups[5] = {1, 1, 1, 1, 2};
        for (int i = 0; i < 5; i++) {
            pool[i].pi_groupno = groups[i];
            pool[i].pi_pct_princ = 100.0;
            if (i < 4) pool[i].pi_nextp = &pool[i + 1];
        }
        w[0].w_bal = 600, w[0].w_def_pipeline = 50;
        w[1].w_bal = 400, pool[1].pi_pct_princ = 0.0;
        w[2].w_bal = 0.0001;
        w[3].w_bal = 1000;
        pool[0].pi_mb_workp = &w[0];
        pool[1].pi_mb_workp = &w[1];
        pool[2].pi_mb_workp = &w[2];
        pool[4].pi_mb_workp = &w[3];
        c->cmo_mpip = &pool[0];
    }
    ~PoolDeal() { c->cmo_mpip = nullptr; }
};

TEST(AddlInfoCreditValue, TerminationValueOfAGroupsPools)
{
    struct Row {
        const char *what;
        int group, redeemed_at;
        double want;
    };
    const Row rows[] = {
        {"group 1 at par", 1, 0, 650.0},
        {"redeemed in a later period", 1, 5, 650.0},
        {"redeemed in this period", 1, 4, 0.0},
        {"redeemed before", 1, 3, 0.0},
        {"group 2", 2, 0, 1000.0},
        {"group 3 holds no pool", 3, 0, 0.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        PoolDeal d;
        d.g[r.group].group_redeem_collatper = r.redeemed_at;
        double v = -1;
        ASSERT_EQ(d.deal.trapped([&] { v = cm_group_termination_value(d.c, &d.g[r.group]); }), 0) << d.deal.msg();
        EXPECT_DOUBLE_EQ(v, r.want);
    }
}

// Group 0 holds both groups' pools (650 + 1000 at par). Outside a
// payment-rule period it adds the principal collected since the last one
// (periods 5 and 6: 30 and -10, the negative counted as collected: 30),
// and it is lowered by what the principal account is still owed, never
// below 0. In a payment-rule period (7) the rules pay the principal.
TEST(AddlInfoCreditValue, TerminationValueOfGroupZero)
{
    struct Row {
        const char *what;
        int per;
        double due, want;
    };
    const Row rows[] = {
        {"between payment-rule periods", 6, 0.0, 1680.0},
        {"an account owed 100", 6, 100.0, 1580.0},
        {"an account in credit", 6, -20.0, 1700.0},
        {"owed more than the value", 6, 2000.0, 0.0},
        {"a payment-rule period", 7, 0.0, 1650.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        PoolDeal d;
        d.c->cmo_curper = r.per;
        d.c->cmo_collat_per = d.c->cmo_collatper = r.per;
        d.g[0].group_mb.mb_vprincipal[5] = 30;
        d.g[0].group_mb.mb_vprincipal[6] = -10;
        d.g[0].group_mb.mb_vprincipal[7] = 55;
        d.c->cmo_payback_due = r.due;
        double v = -1;
        ASSERT_EQ(d.deal.trapped([&] { v = cm_group_termination_value(d.c, &d.g[0]); }), 0) << d.deal.msg();
        EXPECT_NEAR(v, r.want, 1e-9);
    }
}

// The deal's TERMINATE_PRICE (a #var of 98 percent) prices every pool:
// 650 x 0.98 = 637 for group 1, 1000 x 0.98 = 980 for group 2.
TEST(AddlInfoCreditValue, TerminationValueAtTheDealsTerminatePrice)
{
    PoolDeal d;
    CMO *c = d.c;
    ASSERT_NE(c->cmo_stdvar_vars, nullptr);
    int varno = 0;
    ASSERT_EQ(d.deal.trapped([&] {
        // Variable number 0 reads as no variable: take a first one.
        cm_addnew_symvar(c, "#FIRST", -1.0);
        varno = cm_addnew_symvar(c, "#TP", -1.0);
        DEFINEVAR *dvp = cm_addnew_definevar(c, nullptr);
        dvp->dv_kind = DV_KIND_DYNAMIC;
        dvp->dv_varno = varno;
        dvp->dv_formula = cm_pars_expr_str(c, "98");
        cm_symvar_entry(c, varno)->symvar_definevarp = dvp;
    }),
              0)
        << d.deal.msg();
    ASSERT_GT(varno, 0);
    c->cmo_stdvar_vars[STDVAR_TERMINATE_PRICE] = varno;
    for (const auto &[g, want] : {std::pair{1, 637.0}, std::pair{2, 980.0}}) {
        SCOPED_TRACE(g);
        double v = -1;
        ASSERT_EQ(d.deal.trapped([&] { v = cm_group_termination_value(c, &d.g[g]); }), 0) << d.deal.msg();
        EXPECT_NEAR(v, want, 1e-9);
    }
    c->cmo_stdvar_vars[STDVAR_TERMINATE_PRICE] = 0;
}

} // namespace

// The market value on a deal with limited reporting of a pool backed by a
// child deal's tranche: RESEC1's pool (tests/data/resec/: 3,000,000 of
// TEST1's A of 6,000,000, A's June 2020 factor 0.916666666667, so a balance
// of 2,750,000) priced at 95. The support shortfalls of A's block count in
// the support-basis figure at the pool's share of A, 3,000,000 / 6,000,000
// = 0.5: a principal-loss shortfall of 100,000 on the block adds
// 0.5 x 100,000 x 95 / 100 = 47,500 to figure 2 and leaves the value
// (2,750,000 x 0.95 = 2,612,500 before the collection account) and the
// net balance as they were. TEST1 has no classes; the block is given a
// class for the test that pays its shortfalls back.
TEST(AddlInfoCreditValue, MarketValueCountsTheChildTranchesShortfalls)
{
    testsupport::ResecDeal d;
    ASSERT_NE(d.h, nullptr);
    ASSERT_EQ(d.flag(), 0) << d.msg();
    CMO *c = d.c();
    POOL_INFO *pip = c->cmo_mpip;
    ASSERT_TRUE(pip && pip->pi_cmop);
    CMO *child = pip->pi_cmop;
    BLOCK *a = cmo_child_trname_to_first_blkp(c, child, "A", 1);
    ASSERT_NE(a, nullptr);
    c->cmo_credsupp_reporting_limited = 1;
    cm_add_loandata(c, pip, nullptr, "MARKET_PRICE", 0, 95.0);
    CLASS cls{};
    cls.class_shortfalls_payback[2] = 1; // PRINCIPAL_LOSS paid back: TRUE
    a->pb_classp = &cls;
    double base[4], with[4];
    const int g = pip->pi_groupno;
    const double v0 = cm_coll_bal_market_value(c, g, 0x200, base);
    a->pb_accum_shortfall[2] = 100000.0;
    const double v1 = cm_coll_bal_market_value(c, g, 0x200, with);
    a->pb_accum_shortfall[2] = 0.0;
    a->pb_classp = nullptr;
    ASSERT_EQ(d.flag(), 0) << d.msg();
    EXPECT_NEAR(base[0], 2750000.0, 1e-4);
    EXPECT_NEAR(base[1], 2750000.0, 1e-4);
    const double account = v0 - 2612500.0; // the principal collection account
    EXPECT_NEAR(base[2], 2612500.0 + account, 1e-4);
    EXPECT_NEAR(with[2] - base[2], 47500.0, 1e-6);
    EXPECT_NEAR(v1, v0, 1e-9);
    EXPECT_NEAR(with[3], base[3], 1e-9);
    EXPECT_NEAR(base[3], 2750000.0 + account, 1e-4);
}
