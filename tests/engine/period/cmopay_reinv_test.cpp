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

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/runtime/cmo.h"
#include "support/fixture_run.h"
#include "support/thin_figures.h"

namespace {

struct Seen {
    double before = 0, income = 0, after = 0, cash = 0;
};
std::vector<Seen> g_seen;

int watch(QELM *h, int64_t, int, int month, int stage)
{
    CMO *c = h->qelm_cmop;
    if ((size_t)month > g_seen.size()) g_seen.resize(month);
    Seen &s = g_seen[month - 1];
    if (stage == 2) s.before = c->cmo_collection_acct;
    if (stage == 4) s.income = c->cmo_cf_reinv_income, s.after = c->cmo_collection_acct, s.cash = c->cmo_coll_cash;
    return 0;
}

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
    d.h->qelm_n_cashflow_reinv_rates = 1;
    d.h->qelm_vcashflow_reinv_rates = &rate;
    d.h->qelm_info_1period_fcn = (void *)watch;
    d.h->qelm_info_1period_flag = 6;
    g_seen.clear();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    EXPECT_EQ(d.c->cmo_cf_reinvestment_state, 5);
    const std::vector<Row> rows = figures();
    ASSERT_EQ(rows.size(), 12u);
    ASSERT_GE(g_seen.size(), rows.size());
    for (const Row &r : rows) {
        SCOPED_TRACE("period " + std::to_string(r.k));
        const Seen &s = g_seen[r.k - 1];
        const double e = s.before > 0 ? s.before * 0.0025 : 0.0;
        EXPECT_NEAR(s.cash, r.cash, 1e-4);
        EXPECT_NEAR(s.income, e + r.reinv, 1e-6);
        EXPECT_NEAR(s.after, s.before + r.cash + e + r.reinv, 1e-4);
    }
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6_mode0.txt");
    const testsupport::Expected &a = fig.tr.at("A"), &b = fig.tr.at("B");
    std::vector<double> a_interest;
    for (const Row &r : rows) a_interest.push_back(a.interest.at(r.k - 1) + r.reinv);
    const size_t n = rows.size();
    testsupport::expect_tranche_flows(d.c, 1, std::vector<double>(a.principal.begin(), a.principal.begin() + n),
                                      a_interest, std::vector<double>(a.balance.begin(), a.balance.begin() + n));
    testsupport::expect_tranche_flows(d.c, 2, std::vector<double>(b.principal.begin(), b.principal.begin() + n),
                                      std::vector<double>(b.interest.begin(), b.interest.begin() + n),
                                      std::vector<double>(b.balance.begin(), b.balance.begin() + n));
    d.h->qelm_vcashflow_reinv_rates = nullptr;
    d.h->qelm_n_cashflow_reinv_rates = 0;
}

TEST(PeriodReinvestment, HeldCashEarnsUntilThePaymentMonth)
{
    testsupport::FixtureDeal d("thinrv/quarterly", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    double rate = 3.0;
    d.h->qelm_n_cashflow_reinv_rates = 1;
    d.h->qelm_vcashflow_reinv_rates = &rate;
    d.h->qelm_info_1period_fcn = (void *)watch;
    d.h->qelm_info_1period_flag = 6;
    g_seen.clear();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    std::ifstream in(std::string(TEST_DATA_DIR) + "/thinrv/figures_quarterly_cpr6.txt");
    int k = 0, rows = 0;
    double held, e, cash, reinv, after, income = 0;
    while (in >> k >> held >> e >> cash >> reinv >> after) {
        SCOPED_TRACE("period " + std::to_string(k));
        ASSERT_GE(g_seen.size(), (size_t)k);
        const Seen &s = g_seen[k - 1];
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
    d.h->qelm_vcashflow_reinv_rates = nullptr;
    d.h->qelm_n_cashflow_reinv_rates = 0;
}

} // namespace
