// Balance-weighted collateral #vars of a deal that holds a share of a loan
// (tests/data/pctweight: POOL1 whole, 40 % of POOL2 through PCT 40 40), run
// at issue at 6 % CPR. The weights are the deal's share of each loan's
// balance, not the whole loan's. Expected values from the fixture's own
// script (tests/data/pctweight/expected_figures.py, printed below).
#include <gtest/gtest.h>

#include "engine/lang/cmodefine.h"
#include "support/fixture_run.h"

namespace {

TEST(CollatDefvarShares, BalanceWeightsTakeTheDealsShare)
{
    testsupport::FixtureDeal d("pctweight", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    ASSERT_EQ(d.c->cmo_n_collat_definevars, 2);
    const DEFINEVAR *wac = d.c->cmo_v_collat_definevars[0];
    const DEFINEVAR *wcur = d.c->cmo_v_collat_definevars[1];
    ASSERT_NE(wac->dv_v_weights, nullptr);
    ASSERT_NE(wcur->dv_v_weights, nullptr);
    // expected_figures.py --cpr 6:
    // period 1: WAC value 60200000.000000 weight 10800000.000000;
    //           WCUR value 59831678.958129 weight 10733899.227117
    // period 2: WAC value 59831678.958129 weight 10733899.227117
    // (the whole loans would weigh 12,000,000 in period 1 and give 5.6667).
    struct Row {
        const DEFINEVAR *v;
        int per;
        double value, weight;
    } rows[] = {
        {wac, 1, 60200000.0, 10800000.0},
        {wac, 2, 59831678.958129, 10733899.227117},
        {wcur, 1, 59831678.958129, 10733899.227117},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.v == wac ? "WAC" : "WCUR");
        SCOPED_TRACE(r.per);
        EXPECT_NEAR(r.v->dv_v_values[r.per], r.value, 0.01);
        EXPECT_NEAR(r.v->dv_v_weights[r.per], r.weight, 0.001);
    }
}

} // namespace
