// PREV_CREDIT_ENHANCEMENT in a run: the thin deal with a reserve fund
// (tests/data/thinrf/) at 6% CPR, read by the host at the end of every
// period. The previous period's balance is the fund's balance at the end of
// the period before (0 in the first period: the fund starts empty), while
// CREDIT_ENHANCEMENT gives the balance after the period's deposit. Both
// come from the fund rows of tests/data/thinrf/figures_cpr6.txt, written by
// tests/data/thinrf/expected_figures.py; nothing expected here is computed
// by the engine.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/lang/cmopars.h"
#include "engine/runtime/cmo.h"
#include "support/fixture_run.h"
#include "support/thin_figures.h"

namespace {

// The fund's balance at the end of each period, by period (1 first).
std::map<int, double> fund_balances()
{
    std::map<int, double> m;
    for (const testsupport::FundRow &r : testsupport::read_fund_rows()) m[r.k] = r.balance;
    return m;
}

EXPR g_prev = nullptr, g_cur = nullptr;
std::map<int, std::pair<double, double>> g_seen; // callback month -> (previous, current)

int read_fund(QELM *h, int64_t, int, int month, int stage)
{
    if (stage != QELMINFO_1PER_WHEN_END) return 0;
    CMO *c = h->qelm_cmop;
    g_seen[month] = {cm_eval_expr(c, g_prev), cm_eval_expr(c, g_cur)};
    return 0;
}

TEST(PrevCreditEnhancement, FollowsTheFundPeriodByPeriod)
{
    const std::map<int, double> want = fund_balances();
    ASSERT_GT(want.size(), 12u);
    testsupport::FixtureDeal d("thinrf", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    g_prev = cm_pars_expr_str(d.c, "PREV_CREDIT_ENHANCEMENT(\"RF\")");
    g_cur = cm_pars_expr_str(d.c, "CREDIT_ENHANCEMENT(\"RF\", \"BALANCE\")");
    ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
    ASSERT_NE(g_prev, nullptr);
    ASSERT_NE(g_cur, nullptr);
    g_seen.clear();
    d.h->qelm_info_1period_fcn = (void *)read_fund;
    d.h->qelm_info_1period_flag = QELMINFO_1PER_WHEN_END;
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    d.h->qelm_info_1period_fcn = nullptr;

    const int last = want.rbegin()->first;
    int checked = 0;
    for (const auto &[k, bal] : want) {
        SCOPED_TRACE("period " + std::to_string(k));
        const auto it = g_seen.find(k);
        ASSERT_NE(it, g_seen.end());
        const double before = k == 1 ? 0.0 : want.at(k - 1);
        EXPECT_NEAR(it->second.first, before, 0.005);
        // the fund is released when the deal ends
        if (k < last) {
            EXPECT_NEAR(it->second.second, bal, 0.005);
        }
        checked++;
        if (testing::Test::HasFailure()) break;
    }
    EXPECT_EQ(checked, (int)want.size());
}

} // namespace
