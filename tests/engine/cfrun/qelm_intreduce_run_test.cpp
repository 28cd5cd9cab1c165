// The run's interest reduction on the loss-modelling thin deal
// (tests/data/thinloss/, a loan-level deal) at 0 CPR: a cut of 1.0 in
// every period, set in the handle's assumptions before qelm_cashflows,
// against the independent script tests/data/thinloss/intreduce_figures.py
// (its output in intreduce_figures.txt). Nothing expected here is computed
// by the engine.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/fixture_run.h"

namespace {

// "pool k interest cut principal end".
std::vector<std::vector<double>> read_pool_rows(const std::string &name)
{
    std::vector<std::vector<double>> rows;
    std::ifstream in(std::string(TEST_DATA_DIR) + "/thinloss/" + name);
    EXPECT_TRUE(in.good()) << name;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind;
        int k = 0;
        double i = 0, cut = 0, p = 0, b = 0;
        if (ls >> kind >> k >> i >> cut >> p >> b && kind == "pool") rows.push_back({i, cut, p, b});
    }
    return rows;
}

// The pool's interest loses the cut's share of the net coupon each period,
// into the group's interest reduction; its principal and balance are those
// of the uncut loan.
TEST(InterestReductionRun, PoolInterestCutIntoTheGroup)
{
    const std::vector<std::vector<double>> fig = read_pool_rows("intreduce_figures.txt");
    ASSERT_EQ(fig.size(), 355u);
    testsupport::FixtureDeal d("thinloss");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.c->cmo_loan_adj_on, 1);
    double cut[2] = {0.0, 1.0};
    CFASSUM &a = d.h->qelm_cfassum;
    a.cfa_int_reduce_nrate = 1;
    a.cfa_int_reduce_vrate = cut;
    const int rc = d.run_cpr(0.0);
    a.cfa_int_reduce_nrate = 0;
    a.cfa_int_reduce_vrate = nullptr;
    ASSERT_EQ(rc, 0) << d.msg();
    const MB *mbp = d.c->cmo_pool_mbp;
    ASSERT_NE(mbp, nullptr);
    const GROUP *gp = d.c->cmo_vgroupp[0];
    ASSERT_NE(gp, nullptr);
    ASSERT_NE(gp->group_vint_reduction, nullptr);
    for (int k = 1; k <= 355; k++) {
        SCOPED_TRACE("period " + std::to_string(k));
        const std::vector<double> &e = fig[(size_t)k - 1];
        EXPECT_NEAR(mbp->mb_vinterest[k], e[0], 0.01);
        EXPECT_NEAR(gp->group_vint_reduction[k], e[1], 0.01);
        EXPECT_NEAR(mbp->mb_vprincipal[k], e[2], 0.01);
        EXPECT_NEAR(mbp->mb_vbalance[k], e[3], 0.01);
        if (testing::Test::HasFailure()) break;
    }
    // The coupon the loan pays is kept by period: the 5.5 net coupon less
    // the 1.0 cut, before and after modification alike.
    ASSERT_EQ(mbp->mb_rate_vects, 1);
    ASSERT_NE(mbp->mb_vcoupon, nullptr);
    ASSERT_NE(mbp->mb_vraw_coupon, nullptr);
    EXPECT_DOUBLE_EQ(mbp->mb_vcoupon[0], 5.5);
    for (int k = 1; k <= 355; k++) {
        SCOPED_TRACE("period " + std::to_string(k));
        EXPECT_NEAR(mbp->mb_vcoupon[k], 4.5, 1e-9);
        EXPECT_NEAR(mbp->mb_vraw_coupon[k], 4.5, 1e-9);
        if (testing::Test::HasFailure()) break;
    }
}

// Which runs keep the loan's coupon by period: a rate modification of the
// run does, whether or not the deal carries its loans' losses; a plain run
// does not (the block's vectors an earlier run made are not read).
TEST(InterestReductionRun, RateVectorsOnlyForRunsThatCutTheCoupon)
{
    testsupport::FixtureDeal d("thinloss");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    CFASSUM &a = d.h->qelm_cfassum;
    ASSERT_NE(a.cfa_ratemodp, nullptr);
    double rates[2] = {0.0, 0.0};
    a.cfa_ratemodp->cfaratemod_nrate = 1;
    a.cfa_ratemodp->cfaratemod_vrate = rates;
    int rc = d.run_cpr(0.0);
    a.cfa_ratemodp->cfaratemod_nrate = 0;
    a.cfa_ratemodp->cfaratemod_vrate = nullptr;
    ASSERT_EQ(rc, 0) << d.msg();
    const MB *mbp = d.c->cmo_pool_mbp;
    ASSERT_NE(mbp, nullptr);
    EXPECT_EQ(mbp->mb_rate_vects, 1);
    EXPECT_NE(mbp->mb_user_1per_fcn, nullptr);
    ASSERT_NE(mbp->mb_vcoupon, nullptr);
    ASSERT_NE(mbp->mb_vserv_fee, nullptr);
    EXPECT_DOUBLE_EQ(mbp->mb_vcoupon[1], 5.5);
    EXPECT_DOUBLE_EQ(mbp->mb_vserv_fee[1], 0.5);

    rc = d.run_cpr(0.0);
    ASSERT_EQ(rc, 0) << d.msg();
    mbp = d.c->cmo_pool_mbp;
    EXPECT_EQ(mbp->mb_rate_vects, 0);
}

// The coupon before modification is the one the deal gave the loan as
// unmodified, when it gave one: its coupon plus its servicing rate when
// that is given. A recorded coupon of 0 is kept (0 less the 0.5
// servicing), not rebuilt from the coupon in force (5.5); without such
// terms the raw coupon is the coupon in force plus the rate cut (5.5).
TEST(InterestReductionRun, RawCouponFromTheUnmodifiedTerms)
{
    struct Row {
        const char *what;
        bool unmodified;
        double coupon, servfee, raw;
    } rows[] = {
        {"no unmodified terms", false, 0, 0, 5.5},
        {"unmodified coupon 0", true, 0.0, PI_NOT_SET_DBL, -0.5},
        {"unmodified 7 and 0.5", true, 7.0, 0.5, 7.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        testsupport::FixtureDeal d("thinloss");
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        POOL_INFO *pip = d.c->cmo_mpip;
        ASSERT_NE(pip, nullptr);
        if (r.unmodified) {
            POOL_INFO *u = cm_get_unmodified_pip(d.c, pip, 1);
            ASSERT_NE(u, nullptr);
            u->pi_coupon = r.coupon;
            u->pi_servfee = r.servfee;
        }
        CFASSUM &a = d.h->qelm_cfassum;
        ASSERT_NE(a.cfa_ratemodp, nullptr);
        double rates[2] = {0.0, 0.0};
        a.cfa_ratemodp->cfaratemod_nrate = 1;
        a.cfa_ratemodp->cfaratemod_vrate = rates;
        const int rc = d.run_cpr(0.0);
        a.cfa_ratemodp->cfaratemod_nrate = 0;
        a.cfa_ratemodp->cfaratemod_vrate = nullptr;
        ASSERT_EQ(rc, 0) << d.msg();
        const MB *mbp = d.c->cmo_pool_mbp;
        ASSERT_NE(mbp, nullptr);
        ASSERT_EQ(mbp->mb_rate_vects, 1);
        ASSERT_NE(mbp->mb_vraw_coupon, nullptr);
        EXPECT_DOUBLE_EQ(mbp->mb_vcoupon[1], 5.5);
        EXPECT_DOUBLE_EQ(mbp->mb_vraw_coupon[1], r.raw);
        EXPECT_DOUBLE_EQ(mbp->mb_vraw_coupon[100], r.raw);
    }
}

} // namespace
