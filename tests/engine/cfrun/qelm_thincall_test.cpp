// The cash-flow run of the thin deal with a clean-up call at par once the
// bonds owe 10 % of their original balance (tests/data/thincall/) at issue
// and 6% CPR, against the figures of tests/data/thincall/expected_figures.py
// (figures_cpr6.txt): the call period, A's and B's flows up to it and B's
// WAL; with optional redemptions off the run is the thin deal's. Nothing
// expected here is computed by the engine.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/load/cmoinfo.h"
#include "engine/results/cmodskio.h"
#include "engine/runtime/cmo.h"
#include "support/fixture_run.h"
#include "support/thin_figures.h"

namespace {

using testsupport::Figures;

// The "call <period> <date>" line of a figures file.
long call_period(const char *file, long *datep)
{
    std::ifstream in(std::string(TEST_DATA_DIR) + "/thincall/" + file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind;
        long k = 0;
        ls >> kind >> k >> *datep;
        if (kind == "call") return k;
    }
    return 0;
}

TEST(QelmCashflows, CleanUpCallEndsTheDealAtItsCallDate)
{
    const Figures fig = testsupport::read_figures("figures_cpr6.txt", "thincall");
    long date = 0;
    const long call = call_period("figures_cpr6.txt", &date);
    // The script calls the deal in January 2043, 276 months after issue.
    ASSERT_EQ(call, 276);
    ASSERT_EQ(date, 20430125);
    testsupport::FixtureDeal d("thincall", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    d.h->qelm_do_optredeems[QELM_OPTRTYPE_OPTIONAL] = 2;
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    const char *names[2] = {"A", "B"};
    for (int t = 1; t <= 2; t++) {
        SCOPED_TRACE(names[t - 1]);
        const testsupport::Expected &e = fig.tr.at(names[t - 1]);
        ASSERT_EQ(e.principal.size(), (size_t)call);
        // Every period up to the call, then nothing.
        testsupport::expect_tranche_flows(d.c, t, e.principal, e.interest, e.balance, 2);
    }
    ASSERT_NE(d.c->cmo_first_optrp, nullptr);
    EXPECT_EQ(d.c->cmo_first_optrp->optr_exec_date, date);
    ASSERT_EQ(qelm_stats(d.h, 2, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
    EXPECT_NEAR(d.h->qelmt_wal, fig.wal.at("B"), 1e-6);
}

TEST(QelmCashflows, CleanUpCallBeforeTheRulesPaysTheStartBalances)
{
    // TEST2 tests the call before the rules: the month after the bonds
    // fall to 10 % they are paid their start balances and a month's interest.
    const Figures fig = testsupport::read_figures("figures_before_cpr6.txt", "thincall");
    long date = 0;
    const long call = call_period("figures_before_cpr6.txt", &date);
    ASSERT_EQ(call, 277);
    ASSERT_EQ(date, 20430225);
    testsupport::FixtureDeal d("thincall", "TEST2", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    d.h->qelm_do_optredeems[QELM_OPTRTYPE_OPTIONAL] = 2;
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    const char *names[2] = {"A", "B"};
    for (int t = 1; t <= 2; t++) {
        SCOPED_TRACE(names[t - 1]);
        const testsupport::Expected &e = fig.tr.at(names[t - 1]);
        ASSERT_EQ(e.principal.size(), (size_t)call);
        testsupport::expect_tranche_flows(d.c, t, e.principal, e.interest, e.balance, 2);
    }
    EXPECT_EQ(d.c->cmo_first_optrp->optr_exec_date, date);
    ASSERT_EQ(qelm_stats(d.h, 2, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
    EXPECT_NEAR(d.h->qelmt_wal, fig.wal.at("B"), 1e-6);
}

TEST(QelmCashflows, CleanUpCallNotExercisedRunsAsTheThinDeal)
{
    // Optional redemptions are off by default: the run is the thin deal's.
    const Figures thin = testsupport::read_figures("figures_cpr6_mode0.txt");
    testsupport::FixtureDeal d("thincall", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    testsupport::expect_thin_tranches(d, thin);
    EXPECT_EQ(d.c->cmo_first_optrp->optr_exec_date, 0);
    // It was redeemable all the same from the month the bonds fell to 10 %.
    EXPECT_EQ(d.c->cmo_first_optrp->optr_first_redeemable_date, 20430125);
}

} // namespace
