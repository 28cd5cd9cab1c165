// Pool cash reinvested for each pool's own days: the reinvesting thin deal
// with DEFINE SETTINGS CF_REINV_TYPE ALL (which keeps days per pool) and a
// bond-value reinvestment record whose DAYS 15 FNMA gives the pool its
// 15 days (tests/data/thinr6/), run at 6 % CPR with a host reinvestment
// rate of 3 %. Group 0 sums each pool's cash times its days; with one pool
// the earnings are those of the deal-wide 15 days:
// tests/data/thinrv/expected_figures.py (figures_cpr6.txt: k, the pool cash
// c, R = 15 x c x 0.03 / 360). The groups keep those sums from deal-language
// version 6 on, which the test sets (the deal reader leaves it unset).
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/reinv_run.h"

namespace {

TEST(PeriodReinvestmentDays, EachPoolsCashEarnsForItsOwnDays)
{
    testsupport::FixtureDeal d("thinr6", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    d.c->cmo_lang_version = 6;
    double rate = 3.0;
    testsupport::ReinvRun run(d, &rate);
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    EXPECT_EQ(d.c->cmo_cf_reinvestment_state, 6);
    std::ifstream in(std::string(TEST_DATA_DIR) + "/thinrv/figures_cpr6.txt");
    int k = 0, rows = 0;
    double cash, reinv;
    while (in >> k >> cash >> reinv) {
        SCOPED_TRACE("period " + std::to_string(k));
        EXPECT_NEAR(run.at(k).income, reinv, 1e-6);
        rows++;
    }
    EXPECT_EQ(rows, 12);
}

} // namespace
