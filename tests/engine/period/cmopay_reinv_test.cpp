// Reinvestment earnings of the collection account and of the period's pool
// cash: the thin deal with reinvestment on (tests/data/thinrv/: CF_REINV_NDAYS
// 15) and a host reinvestment rate of 3 %, run at 6 % CPR. The host's
// one-period callback sees the collection account before the intake
// (stage 2) and the reinvestment income after it (stage 4). Expected:
// tests/data/thinrv/expected_figures.py (figures_cpr6.txt: k, the pool
// cash c, R = 15 x c x 0.03 / 360), plus one month of 3 % on 30/360 on
// what the account held when the period started (x 0.0025). The income is
// the deal's residual, paid to A (its first block) as further interest: A
// gets the thin deal's interest (tests/data/thin/figures_cpr6_mode0.txt)
// plus R, its principal and B's flows stay the thin deal's. The quarterly
// twin (tests/data/thinrv/quarterly/) holds the cash of the months between
// its payment months, so the collection account itself earns
// (figures_quarterly_cpr6.txt: k, the account at the start, its earnings,
// the pool cash, its earnings, the account after the intake).
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/reinv_run.h"

namespace {

struct Row {
    int k;
    double cash, reinv;
};

std::vector<Row> figures()
{
    std::ifstream in(std::string(TEST_DATA_DIR) + "/thinrv/figures_cpr6.txt");
    std::vector<Row> v;
    Row r{};
    while (in >> r.k >> r.cash >> r.reinv) v.push_back(r);
    return v;
}

TEST(PeriodReinvestment, CollectionAccountAndPoolCashEarnAtTheHostsRate)
{
    testsupport::FixtureDeal d("thinrv", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    double rate = 3.0;
    testsupport::ReinvRun run(d, &rate);
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    EXPECT_EQ(d.c->cmo_cf_reinvestment_state, 5);
    const std::vector<Row> rows = figures();
    ASSERT_EQ(rows.size(), 12u);
    for (const Row &r : rows) {
        SCOPED_TRACE("period " + std::to_string(r.k));
        const testsupport::ReinvSeen &s = run.at(r.k);
        const double e = s.before > 0 ? s.before * 0.0025 : 0.0;
        EXPECT_NEAR(s.cash, r.cash, 1e-4);
        EXPECT_NEAR(s.income, e + r.reinv, 1e-6);
        EXPECT_NEAR(s.after, s.before + r.cash + e + r.reinv, 1e-4);
    }
    std::vector<double> extra;
    for (const Row &r : rows) extra.push_back(r.reinv);
    testsupport::expect_thin_flows_plus_a_interest(d.c, extra);
}

// The deal's own CASHFLOW REINVESTMENT rate (tests/data/thinrvrate/: the
// thin reinvestment deal with "CONTRACT 3"; assumed/: "ASSUMED (2 * 3.5)").
// A contract rate is the rate whatever the host gives; an assumed one gives
// way to the host's rate and holds without one. Income scales with the
// rate: R = 15 x c x rate / 36000 (c of figures_cpr6.txt), and the
// account earns rate / 1200 a month on what it held.
TEST(PeriodReinvestment, TheDealsOwnRateAgainstTheHostsRate)
{
    struct Case {
        const char *dir;
        double host; // 0: no host rate
        double rate; // the rate the run must earn at
    } cases[] = {{"thinrvrate", 0, 3.0}, {"thinrvrate", 5.0, 3.0}, {"thinrvrate/assumed", 3.0, 3.0},
                 {"thinrvrate/assumed", 0, 7.0}};
    const std::vector<Row> rows = figures();
    ASSERT_EQ(rows.size(), 12u);
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.dir) + " host " + std::to_string(k.host));
        testsupport::FixtureDeal d(k.dir, "TEST1", 0, 20200130);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        double host = k.host;
        testsupport::ReinvRun run(d, k.host > 0 ? &host : nullptr);
        ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
        for (const Row &r : rows) {
            SCOPED_TRACE("period " + std::to_string(r.k));
            const testsupport::ReinvSeen &s = run.at(r.k);
            const double e = s.before > 0 ? s.before * k.rate / 1200.0 : 0.0;
            EXPECT_NEAR(s.cash, r.cash, 1e-4);
            EXPECT_NEAR(s.income, e + 15.0 * r.cash * k.rate / 36000.0, 1e-6);
        }
    }
}

// The period in which the deal pays off is its last, and its closing
// steps are not made: the reinvestment income it earned stays the deal's
// when the period ends, where every earlier payment month has spent it by
// then (0 at the end of the period). The thin reinvestment deal at 6 % CPR
// and a host rate of 3 % pays off with its pool in month 360:
// expected_figures.py --periods 360 gives its pool cash c = 9412.839384 and
// R = 15 x c x 0.03 / 360 = 11.766049, plus a month of 3 % on what the
// account held when the period started (x 0.0025).
struct EndOfPeriod {
    int last = 0;
    std::vector<double> before, income; // by month: the account at the start, the income at the end
};
EndOfPeriod &end_of_period()
{
    static EndOfPeriod seen;
    return seen;
}
int watch_period_end(QELM *h, int64_t, int, int month, int stage)
{
    EndOfPeriod &s = end_of_period();
    if ((size_t)month > s.income.size()) s.income.resize(month, -1.0), s.before.resize(month, 0.0);
    if (stage == 2) s.before[month - 1] = h->qelm_cmop->cmo_collection_acct;
    if (stage == 1) s.income[month - 1] = h->qelm_cmop->cmo_cf_reinv_income, s.last = month;
    return 0;
}

TEST(PeriodReinvestment, ThePayoffMonthKeepsItsIncome)
{
    testsupport::FixtureDeal d("thinrv", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    double rate = 3.0;
    d.h->qelm_n_cashflow_reinv_rates = 1;
    d.h->qelm_vcashflow_reinv_rates = &rate;
    d.h->qelm_info_1period_fcn = (void *)watch_period_end;
    d.h->qelm_info_1period_flag = 3;
    end_of_period() = EndOfPeriod{};
    const int err = d.run_cpr(6.0);
    d.h->qelm_info_1period_fcn = nullptr;
    d.h->qelm_vcashflow_reinv_rates = nullptr;
    d.h->qelm_n_cashflow_reinv_rates = 0;
    ASSERT_EQ(err, 0) << d.msg();
    const EndOfPeriod &s = end_of_period();
    ASSERT_EQ(s.last, 360);
    for (int k = 1; k < s.last; k++) ASSERT_EQ(s.income[k - 1], 0.0) << "month " << k;
    const double before = s.before[359] > 0 ? s.before[359] : 0.0;
    EXPECT_NEAR(s.income[359], 11.766049 + before * 0.0025, 1e-6);
    EXPECT_GT(s.income[359], 11.0);
}

TEST(PeriodReinvestment, HeldCashEarnsUntilThePaymentMonth)
{
    testsupport::FixtureDeal d("thinrv/quarterly", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    double rate = 3.0;
    testsupport::ReinvRun run(d, &rate);
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    std::ifstream in(std::string(TEST_DATA_DIR) + "/thinrv/figures_quarterly_cpr6.txt");
    int k = 0, rows = 0;
    double held, e, cash, reinv, after, income = 0;
    while (in >> k >> held >> e >> cash >> reinv >> after) {
        SCOPED_TRACE("period " + std::to_string(k));
        const testsupport::ReinvSeen &s = run.at(k);
        EXPECT_NEAR(s.before, held, 1e-4);
        EXPECT_NEAR(s.cash, cash, 1e-4);
        // Income gathers over the months until a payment month spends it.
        if (k % 3 == 1) income = 0;
        income += e + reinv;
        EXPECT_NEAR(s.income, income, 1e-5);
        EXPECT_NEAR(s.after, after, 1e-4);
        rows++;
    }
    EXPECT_EQ(rows, 9);
}

} // namespace
