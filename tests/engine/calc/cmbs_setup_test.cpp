// The run set-up and period of loans paying less often than monthly: a
// constant quarterly payment, a loan of another frequency without a next
// payment month. Expected figures: tests/data/calc/expected.py.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/calc/cmbs.h"
#include "support/calc_block.h"

namespace {

constexpr int kNper = testsupport::CalcBlock::kNper;

// A block with the output vectors a pool block keeps: 100,000 at 6.0 gross
// (0.5 servicing) over 360 months, new, nobody prepaying.
struct Block : testsupport::CalcBlock {
    Block()
        : CalcBlock({&MB::mb_vaccrued_unpaid})
    {
        standard_loan();
    }
};

// A constant payment of 4,000 a quarter (payment type 15), the next payment
// three months away: each payment pays the quarter's interest and the rest
// as principal; the months between pay nothing.
TEST(LoanSetup, QuarterlyConstantPayment)
{
    Block b;
    b.mb.mb_freq = 4;
    b.mb.mb_months_to_pay = 3;
    b.mb.mb_amort_type = 15;
    b.mb.mb_init_pmt = 4000.0;
    ASSERT_EQ(b.run(), 96) << "the last payment falls in month 96";

    struct Row {
        int p;
        double prin, net, serv, bal;
    };
    // expected.py (QUARTERLY)
    const Row rows[] = {
        {3, 2500.000000, 1375.000000, 125.000000, 97500.000000},
        {48, 3125.580167, 801.551514, 72.868319, 55169.075391},
        {93, 3907.700551, 84.607828, 7.691621, 2245.596034},
        {96, 2245.596034, 30.876945, 2.806995, 0.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.p);
        EXPECT_NEAR(b.mb.mb_vprincipal[r.p], r.prin, 1e-5);
        EXPECT_NEAR(b.mb.mb_vinterest[r.p], r.net, 1e-5);
        EXPECT_NEAR(b.mb.mb_vservfeeamt[r.p], r.serv, 1e-5);
        EXPECT_NEAR(b.mb.mb_vbalance[r.p], r.bal, 1e-5);
        for (int q : {r.p - 2, r.p - 1}) {
            EXPECT_EQ(b.mb.mb_vprincipal[q], 0.0) << q;
            EXPECT_EQ(b.mb.mb_vinterest[q], 0.0) << q;
        }
    }
    double prin = 0, net = 0, serv = 0;
    for (int p = 1; p <= 96; p++) {
        prin += b.mb.mb_vprincipal[p];
        net += b.mb.mb_vinterest[p];
        serv += b.mb.mb_vservfeeamt[p];
    }
    EXPECT_NEAR(prin, 100000.0, 1e-5);
    EXPECT_NEAR(net, 24089.339976, 1e-4);
    EXPECT_NEAR(serv, 2189.939998, 1e-4);
}

// A quarterly loan without months to its next payment pays monthly: the
// level payment of 100,000 at 0.5 % a month over 360 months, 599.55, is
// 500 of interest (458.33 net) and 99.55 of principal in period 1, and the
// loan runs its whole term; a constant payment does the same with its own
// 700 a month.
TEST(LoanSetup, NoNextPaymentMonthPaysMonthly)
{
    {
        Block b;
        b.mb.mb_freq = 4;
        ASSERT_EQ(b.run(), 360);
        for (int p : {1, 2, 3}) {
            SCOPED_TRACE(p);
            EXPECT_GT(b.mb.mb_vprincipal[p], 99.0);
            EXPECT_GT(b.mb.mb_vinterest[p], 450.0);
        }
        EXPECT_NEAR(b.mb.mb_vprincipal[1], 99.55, 0.005);
        EXPECT_NEAR(b.mb.mb_vinterest[1], 458.33, 0.005);
        EXPECT_NEAR(b.mb.mb_vbalance[360], 0.0, 1e-6);
    }
    {
        Block b;
        b.mb.mb_freq = 4;
        b.mb.mb_amort_type = 15;
        b.mb.mb_init_pmt = 700.0;
        b.run(2);
        // 700 - 500 = 200, then 700 - 99,800 * 0.005 = 201.
        EXPECT_NEAR(b.mb.mb_vprincipal[1], 200.0, 1e-9);
        EXPECT_NEAR(b.mb.mb_vprincipal[2], 201.0, 1e-9);
        EXPECT_NEAR(b.mb.mb_vinterest[2], 99800.0 * 0.055 / 12, 1e-9);
    }
}

} // namespace
