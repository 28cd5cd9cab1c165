// A pool held in other shares for principal and interest (PCT 100 40)
// pays its coupon on the interest share: the group's coupon interest and
// net rate are what the deal receives on the balance it holds
// (tests/data/pctshare, figures from its expected_figures.py); a deal
// reading unmodified coupons gets the loans' coupons before modification.
#include <gtest/gtest.h>

#include <string>

#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "formula/parseval_int.h"
#include "support/deal_expr.h"
#include "support/deal_trap.h"
#include "support/fixture_run.h"
#include "support/resec_host.h"

namespace {

double eval(testsupport::FixtureDeal &d, const std::string &text)
{
    std::string err;
    const double v = testsupport::eval_deal_expr(d, text, &err);
    EXPECT_EQ(err, "") << text;
    return v;
}

// expected_figures.py --cpr 6. Before, the coupon interest was taken on
// POOL2's whole interest: period 1's net rate read 5.6666666667, not
// 5.0166666667, and the group's coupon interest exceeded its interest.
TEST(PoolTransferShares, CouponInterestOnTheInterestShare)
{
    testsupport::FixtureDeal d("pctshare", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    const GROUP *gp = d.c->cmo_vgroupp[0];
    const struct {
        int p;
        double coupon, rate;
    } rows[] = {{1, 50166.666667, 5.016666666667},
                {2, 49859.732465, 5.016595784356},
                {6, 48647.753302, 5.016310079913},
                {12, 46876.173695, 5.015874944384}};
    for (const auto &row : rows) {
        SCOPED_TRACE("period " + std::to_string(row.p));
        d.c->cmo_collatper = row.p;
        EXPECT_NEAR(gp->group_vnetint[row.p], row.coupon, 1e-5);
        EXPECT_NEAR(eval(d, "COLL_NETRATE"), row.rate, 1e-9);
        // a fixed-rate pass-through receives its coupon interest
        EXPECT_NEAR(gp->group_mb.mb_vinterest[row.p], row.coupon, 1e-5);
    }
}

// tests/data/unmodnetrate, expected_figures.py --cpr 6: with
// USE_UNMODIFIED_COUPON_FOR_OPTINT the group's rates stand on the loans'
// coupons before modification. Before, a block that records no rates per
// period took net coupon plus servicing as that coupon: the net rate read
// 6.1666666667 in period 1 and the gross rate 6.6666666667.
TEST(PoolTransferShares, UnmodifiedCouponRatesOfFixedLoans)
{
    testsupport::FixtureDeal d("unmodnetrate", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.c->cmo_use_unmodified_coupon_for_optint, 1);
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    const struct {
        int p;
        double net, gross;
    } rows[] = {{1, 5.666666666667, 6.166666666667},
                {2, 5.666691108843, 6.166691108843},
                {6, 5.666789627616, 6.166789627616},
                {12, 5.666939674350, 6.166939674350}};
    for (const auto &row : rows) {
        SCOPED_TRACE("period " + std::to_string(row.p));
        d.c->cmo_collatper = row.p;
        EXPECT_NEAR(eval(d, "COLL_NETRATE"), row.net, 1e-9);
        EXPECT_NEAR(eval(d, "COLL_GROSSRATE"), row.gross, 1e-9);
    }
}

// A pool backed by a child deal's tranche takes its coupon from what the
// tranche paid: RESEC1 (tests/data/resec) holds half of TEST1's tranche A
// at 5.5, 2,750,000 in June 2020, run by the engine at 6 % CPR. Its
// interest of period 0 is 0, so the group's coupon interest and net rate
// of period 0 are 0 (before, the set-up coupon: 12,604.17 and 5.5); from
// period 1 the tranche's coupon, 5.5 (period 1: 2,750,000 x 5.5 / 1200 =
// 12,604.17).
TEST(PoolTransferShares, ChildTrancheCouponFromWhatItPaid)
{
    testsupport::ResecDeal d("RESEC1");
    ASSERT_NE(d.h, nullptr);
    double v[2] = {0.0, 6.0};
    qelm_cashflows(d.h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(d.flag(), 0) << d.msg();
    CMO *c = d.c();
    const GROUP *gp = c->cmo_vgroupp[0];
    const auto rate = [&](int p) {
        c->cmo_collatper = p;
        double r = -1.0;
        EXPR e = nullptr;
        EXPECT_EQ(run_trapped(c, [&] {
                      e = cm_pars_expr_str(c, "COLL_NETRATE");
                      r = cm_eval_expr(c, e);
                  }),
                  0);
        if (e) free_expr_unlink(e);
        return r;
    };
    EXPECT_EQ(gp->group_vnetint[0], 0.0);
    EXPECT_EQ(rate(0), 0.0);
    EXPECT_NEAR(gp->group_vnetint[1], 12604.166667, 1e-6);
    for (int p : {1, 2, 4, 12}) EXPECT_NEAR(rate(p), 5.5, 1e-9) << "period " << p;
}

} // namespace
