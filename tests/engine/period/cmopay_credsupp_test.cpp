// The numeric pieces of the credit-support figures: the PRORATA_BY_GROUP
// loss simulation, percentage rounding, pari-passu combination and the
// bounds of a crossed basis. Expected values are worked by hand below.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/period/cmopay_credsupp.h"

namespace {

struct SimRow {
    const char *what;
    std::vector<double> c, e;
    int q;
    double loss, want;
};

TEST(PbgLossSimulation, Table)
{
    const SimRow rows[] = {
        // Entry 0's cushion (10 of 100) is the larger share; 5 reaching entry 1
        // is 5 % of its collateral, so 5 % of the 200: 10.
        {"one cushion left over", {100, 100}, {10, 0}, 1, 5, 10},
        // 90 % of everything (180) uses entry 0's cushion up and costs entry 1
        // 90; the last 5 of the remaining 10 of entry 1 costs 5 more: 185.
        {"the cushion used up", {100, 100}, {10, 0}, 1, 95, 185},
        // Past what entry 1 holds: 180 and then all that is left (10).
        {"loss beyond the collateral", {100, 100}, {10, 0}, 1, 200, 190},
        // Equal shares (10 %): the first entry goes first (as in the row above);
        // taking entry 1's own cushion first would give 95 % of 200 = 190.
        {"ties: the first entry", {100, 100}, {10, 10}, 1, 95, 185},
        // Round 1: s = 0.7, 175 lost, R = 10, c = (30, 30, 15); entry 0's 30
        // goes to entry 2 (-10): c2 = 45, e2 = 20; K = 75. Round 2: entry 2
        // (20/45), s = 5/9, 30 * 5/9 > 10, so 10/30 of 75 = 25: 200.
        {"excess shared to a negative cushion", {100, 100, 50}, {30, 0, -10}, 1, 80, 200},
        {"no cushions: in proportion", {100, 100}, {0, 0}, 0, 50, 100},
        {"the entry's own cushion is the largest", {100, 100}, {10, 0}, 0, 5, 10},
        {"no loss", {100, 100}, {10, 0}, 1, 0, 0},
        {"a negative loss", {100, 100}, {10, 0}, 1, -3, 0},
    };
    for (const SimRow &r : rows) {
        SCOPED_TRACE(r.what);
        const std::vector<double> c = r.c, e = r.e;
        EXPECT_NEAR(cm_calc_pbg_bal_to_coll(nullptr, r.c.data(), r.e.data(), (int)r.c.size(), r.q, r.loss), r.want, 1e-9);
        EXPECT_EQ(r.c, c); // the caller's entries are left as they were
        EXPECT_EQ(r.e, e);
    }
    EXPECT_EQ(cm_calc_pbg_bal_to_coll(nullptr, rows[0].c.data(), rows[0].e.data(), 2, 1, NAN), 0.0);
}

TEST(CreditSupportPct, Rounding)
{
    const struct {
        double pct, step, want;
    } rows[] = {
        {12.3456, 0.01, 12.35}, {12.3449, 0.01, 12.34}, {12.3456, 0.0, 12.3456}, {12.3456, -1.0, 12.3456},
        {12.125, 0.25, 12.25},  {12.124, 0.25, 12.0},   {12.375, 0.25, 12.5},    {0.1, 0.25, 0.0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r.pct << " step " << r.step);
        EXPECT_NEAR(cm_round_credit_support_pct(r.pct, r.step), r.want, 1e-12);
    }
}

TEST(CreditSupportScale, PariPassuCombination)
{
    const double two[] = {2.0, 2.0}; // 1 / (1/2 + 1/2)
    EXPECT_DOUBLE_EQ(cm_combine_pari_passu_factors(two, 2), 1.0);
    const double three[] = {2.0, 4.0, 4.0}; // 1 / (0.5 + 0.25 + 0.25)
    EXPECT_DOUBLE_EQ(cm_combine_pari_passu_factors(three, 3), 1.0);
    const double mixed[] = {1.5, 3.0}; // 1 / (2/3 + 1/3)
    EXPECT_DOUBLE_EQ(cm_combine_pari_passu_factors(mixed, 2), 1.0);
    const double one[] = {1.25};
    EXPECT_DOUBLE_EQ(cm_combine_pari_passu_factors(one, 1), 1.25);
    const double uneven[] = {2.0, 3.0}; // 1 / (5/6)
    EXPECT_DOUBLE_EQ(cm_combine_pari_passu_factors(uneven, 2), 1.2);
    EXPECT_DOUBLE_EQ(cm_combine_pari_passu_factors(nullptr, 0), 1.0);
}

TEST(CreditSupportScale, CrossedBounds)
{
    const struct {
        const char *what;
        double bj, bs, want;
        int inverted;
    } rows[] = {
        {"senior basis below the junior's", 1000.0, 800.0, 1.25, 0},
        {"at the upper bound bj + 1", 1000.0, 1001.0, 1000.0 / 1001.0, 0},
        {"just past the upper bound", 1000.0, 1001.01, 1.0, 1},
        {"at the lower bound 0.0005", 1000.0, 0.0005, 1000.0 / 0.0005, 0},
        {"below the lower bound", 1000.0, 0.0004, 1.0, 1},
        {"negligible junior basis", 0.00004, 800.0, 1.0, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        int inv = -1;
        EXPECT_DOUBLE_EQ(cm_crossed_factor_from_bases(r.bj, r.bs, &inv), r.want);
        EXPECT_EQ(inv, r.inverted);
    }
}

} // namespace
