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
#include "engine/lang/cmopars.h"
#include "engine/runtime/cmo.h"
#include "formula/parseval_int.h"
#include "support/deal_expr.h"
#include "support/deal_trap.h"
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

// The first dates the run finds the call redeemable, with its additional
// condition and without it (IGNORE_ADDITIONAL_CONDITION), as OPTREDEEM()
// reports them after a run at 6 % CPR with the call never exercised, and
// the first redemption date the host asks for a tranche (code 9). TEST1's
// call has no further condition: both dates are the month the bonds fall
// to 10 %, January 2043 (figures_cpr6.txt, "call 276 20430125"). TEST3 is
// TEST1 with ADDITIONAL_CONDITION (DBAL <= 800000): with it the first date
// is the month the bonds fall to 8 %, March 2044 (figures_frac8_cpr6.txt,
// "call 290 20440325"), without it January 2043 still. TEST4 and TEST5
// are TEST1 with ADDITIONAL_CONDITION (CURDATE >= 20440225) and
// (CURMONTH >= 290): the deal's pay date and deal period in the period's
// redemption test, period k paying the 25th, k - 1 months after 20200225
// (by hand: 20440225 is period 289, period 290 pays 20440325); both are
// later than the 10 % month, so with the condition the first dates are
// February and March 2044, without it January 2043.
TEST(QelmCashflows, CleanUpCallKeepsItsFirstRedeemableDatesWithAndWithoutItsCondition)
{
    long at10 = 0, at8 = 0;
    ASSERT_EQ(call_period("figures_cpr6.txt", &at10), 276);
    ASSERT_EQ(call_period("figures_frac8_cpr6.txt", &at8), 290);
    const struct {
        const char *deal;
        double with_condition, without_condition;
    } rows[] = {{"TEST1", (double)at10, (double)at10},
                {"TEST3", (double)at8, (double)at10},
                {"TEST4", 20440225.0, (double)at10},
                {"TEST5", 20440325.0, (double)at10}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.deal);
        testsupport::FixtureDeal d("thincall", row.deal, 0, 20200130);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
        EXPECT_EQ(d.c->cmo_first_optrp->optr_exec_date, 0);
        const struct {
            const char *text;
            double want;
        } asks[] = {{"OPTREDEEM(\"CLEANUP\", \"FIRST_REDEEMABLE_DATE\")", row.with_condition},
                    {"OPTREDEEM(\"CLEANUP\", \"FIRST_REDEEMABLE_DATE\", \"IGNORE_ADDITIONAL_CONDITION\")",
                     row.without_condition}};
        for (const auto &a : asks) {
            SCOPED_TRACE(a.text);
            std::string err;
            const double v = testsupport::eval_deal_expr(d, a.text, &err);
            ASSERT_EQ(err, "");
            EXPECT_EQ(v, a.want);
        }
        // The call reaches every tranche of the deal.
        QELM_ADDL_INFO &b = *d.h->qelm_addl_infop;
        b.retval_long = -1;
        ASSERT_EQ(qelm_addl_info(d.h, QELMADDLINFO_TR_FIRST_REDEEMDATE, 1), 0) << d.msg();
        EXPECT_EQ((double)b.retval_long, row.with_condition);
    }
}

} // namespace
