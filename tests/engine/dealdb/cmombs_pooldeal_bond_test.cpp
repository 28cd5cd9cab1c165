// Bond pool deals: "BDC#TSTB0001" completes the bond master deal with the
// bond of the bond-descriptor files of tests/data/bdcpool and runs it. The
// bond's coupons and its repayment at maturity against the independent
// figures of tests/data/bdcpool/expected_figures.py.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/dealdb/cmombs_pooldeal.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoutil.h"
#include "support/fixture_run.h"

namespace {

using testsupport::FixtureDeal;

constexpr double kFace = 1234567.89;
constexpr double kCoupon = 33179.01; // kFace x 5.375 / 100 / 2, a 30/360 half year

struct Flow {
    int period;
    double principal;
};

// expected_figures.py: the periods of the coupons after each settlement;
// the last one repays the face.
struct Row {
    long settle;
    std::vector<Flow> flows;
};

const Row kRows[] = {
    // Settled in May 2024: September is 4 months on, then every 6 months.
    {20240520, {{4, 0}, {10, 0}, {16, 0}, {22, 0}, {28, 0}, {34, kFace}}},
    // Settled in September before its coupon: that coupon in period 1.
    {20240905, {{1, 0}, {7, 0}, {13, 0}, {19, 0}, {25, 0}, {31, kFace}}},
    // Settled in September after its coupon: March 2025 is 6 months on.
    {20240920, {{6, 0}, {12, 0}, {18, 0}, {24, 0}, {30, kFace}}},
};

TEST(PoolDealBond, BondOpensAsADeal)
{
    FixtureDeal d("bdcpool", "BDC#TSTB0001", 1, 20240520);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    CMO *c = d.c;
    EXPECT_EQ(c->cmo_pool_deal_type, 6);
    EXPECT_EQ(c->cmo_deal_kind, 6);
    EXPECT_EQ(c->cmo_bond_settle_date, 20240520);
    ASSERT_NE(c->cmo_bondp, nullptr);

    const POOL_INFO *pip = c->cmo_mpip;
    ASSERT_NE(pip, nullptr);
    ASSERT_NE(pip->pi_pibondp, nullptr);
    EXPECT_DOUBLE_EQ(pip->pi_pibondp->pib_coupon, 5.375);
    EXPECT_EQ(pip->pi_pibondp->pib_maturity, 20270315);
    EXPECT_DOUBLE_EQ(pip->pi_factors[0], 1.0);
    EXPECT_NEAR(pip->pi_curbal, kFace, 1e-6);
    EXPECT_DOUBLE_EQ(pip->pi_coupon, 5.375);

    const TRANCHE *trp = cmo_trancheno_p(c, 1);
    ASSERT_NE(trp, nullptr);
    EXPECT_STREQ(trp->t_type_text, "BOND");
    EXPECT_NEAR(trp->t_bal, kFace, 1e-6);
    EXPECT_NEAR(trp->t_origbal, kFace, 1e-6);
    const BLOCK *bp = cmo_blockno_p(c, 1);
    ASSERT_NE(bp, nullptr);
    EXPECT_EQ(bp->pb_stage.stage_freq_mos, 6);
    EXPECT_DOUBLE_EQ(bp->pb_coupon, 5.375);
    EXPECT_DOUBLE_EQ(bp->pb_factor, 1.0);
}

TEST(PoolDealBond, CouponsAndRepaymentByTheBondsTerms)
{
    for (const Row &r : kRows) {
        SCOPED_TRACE("settled " + std::to_string(r.settle));
        FixtureDeal d("bdcpool", "BDC#TSTB0001", 1, r.settle);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        ASSERT_EQ(d.run_cpr(0.0), 0) << d.msg();
        const size_t n = (size_t)r.flows.back().period;
        std::vector<double> principal(n, 0.0), interest(n, 0.0), balance(n, kFace);
        for (const Flow &f : r.flows) {
            principal[(size_t)f.period - 1] = f.principal;
            interest[(size_t)f.period - 1] = kCoupon;
        }
        balance[n - 1] = 0.0;
        testsupport::expect_tranche_flows(d.c, 1, principal, interest, balance, 3);
    }
}

// Settling at issue, a month without a bond file, a bond the month's file
// does not hold, or a bond identifier of the wrong length is a clear error.
TEST(PoolDealBond, SettlementsWithoutBondData)
{
    struct ErrRow {
        const char *name;
        int mode;
        long settle;
        const char *msg;
    } rows[] = {
        // Bond data are kept by month: a bond deal cannot settle at issue.
        {"BDC#TSTB0001", 0, 20240520, "monthly data based BOND/POOL must settle seasoned."},
        {"BDC#TSTB0001", 1, 20240620, "No pool data for BDC#TSTB0001 in 2406"},
        {"BDC#TSTB0002", 1, 20240520, "BOND data not available"},
        {"BDC#TSTB001", 1, 20240520, "Bond cusip must be 8 or 9 char long"},
    };
    for (const ErrRow &r : rows) {
        SCOPED_TRACE(std::string(r.name) + " mode " + std::to_string(r.mode) + " " + std::to_string(r.settle));
        FixtureDeal d("bdcpool", r.name, r.mode, r.settle);
        EXPECT_EQ(d.h, nullptr);
        EXPECT_NE(d.open_msg().find(r.msg), std::string::npos) << d.open_msg();
    }
}

}  // namespace
