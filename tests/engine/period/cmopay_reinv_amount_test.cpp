// CASHFLOW REINVESTMENT AMOUNT formulas in place of the earnings at the
// reinvestment rate: the thin deal with the record
//   CASHFLOW REINVESTMENT AMOUNT COLLECTION (100)
//       COLLATERAL (COLLECTION * 0.001) CALL (25)
// (tests/data/thinra/), run at 6 % CPR with and without a host
// reinvestment rate (the formulas replace it, and they need none to
// switch reinvestment on). Expected: tests/data/thinra/expected_figures.py
// (figures_cpr6.txt: k, the pool cash c, the period's income
// 100 + 0.001 (100 + c) + 25, the account after the intake). The income is
// the deal's residual, paid to A as further interest: A gets the thin
// deal's interest (tests/data/thin/figures_cpr6_mode0.txt) plus the income,
// its principal and B's flows stay the thin deal's. The quarterly twin
// (tests/data/thinra/quarterly/) reinvests only in its payment months, on
// what the account held over the months between
// (figures_quarterly_cpr6.txt: k, the account at the start, c, the income,
// the account after the intake).
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/lang/cmopars.h"
#include "engine/period/cmopay_period.h"
#include "engine/rules/cmowtr.h"
#include "engine/runtime/cmo.h"
#include "formula/parseval.h"
#include "support/reinv_run.h"

namespace {

TEST(PeriodReinvestmentAmount, FormulasReplaceTheEarningsAtTheRate)
{
    for (const bool host_rate : {false, true}) {
        SCOPED_TRACE(host_rate ? "host rate 3 %" : "no host rate");
        testsupport::FixtureDeal d("thinra", "TEST1", 0, 20200130);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        double rate = 3.0;
        testsupport::ReinvRun run(d, host_rate ? &rate : nullptr);
        ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
        EXPECT_EQ(d.c->cmo_cf_reinvestment_state, 5);
        std::ifstream in(std::string(TEST_DATA_DIR) + "/thinra/figures_cpr6.txt");
        int k = 0;
        double cash, income, after;
        std::vector<double> extra;
        while (in >> k >> cash >> income >> after) {
            SCOPED_TRACE("period " + std::to_string(k));
            const testsupport::ReinvSeen &s = run.at(k);
            EXPECT_NEAR(s.before, 0.0, 1e-4);
            EXPECT_NEAR(s.cash, cash, 1e-4);
            EXPECT_NEAR(s.income, income, 1e-6);
            EXPECT_NEAR(s.after, after, 1e-4);
            extra.push_back(income);
        }
        ASSERT_EQ(extra.size(), 12u);
        testsupport::expect_thin_flows_plus_a_interest(d.c, extra);
    }
}

TEST(PeriodReinvestmentAmount, OnlyPaymentMonthsReinvest)
{
    testsupport::FixtureDeal d("thinra/quarterly", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    // The held cash would earn at this rate in every month without the formulas.
    double rate = 3.0;
    testsupport::ReinvRun run(d, &rate);
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    std::ifstream in(std::string(TEST_DATA_DIR) + "/thinra/figures_quarterly_cpr6.txt");
    int k = 0, rows = 0;
    double held, cash, income, after;
    while (in >> k >> held >> cash >> income >> after) {
        SCOPED_TRACE("period " + std::to_string(k));
        const testsupport::ReinvSeen &s = run.at(k);
        EXPECT_NEAR(s.before, held, 1e-4);
        EXPECT_NEAR(s.cash, cash, 1e-4);
        EXPECT_NEAR(s.income, income, 1e-6);
        EXPECT_NEAR(s.after, after, 1e-4);
        rows++;
    }
    EXPECT_EQ(rows, 12);
}

// With the waterfall report kept, its implied actions of the collection
// account record each period's pool cash (action 0) and its reinvestment
// income (action 1), at the period's place in the run.
TEST(PeriodReinvestmentAmount, ReportRecordsTheIntakeAndTheIncome)
{
    testsupport::FixtureDeal d("thinra", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    CMO *c = d.c;
    std::vector<double> amt[2];
    WTRAP w[2]{};
    WTRAP *slots[2][1] = {{&w[0]}, {&w[1]}};
    for (int a = 0; a < 2; a++) {
        amt[a].assign(1300, 0.0);
        w[a].wtrap_v_amt = amt[a].data();
        c->cmo_v_impwtr_action[a] = slots[a];
        c->cmo_n_impwtr_action[a] = 1;
    }
    c->cmo_waterfall_report_enabled = 1;
    const int rc = d.run_cpr(6.0);
    for (int a = 0; a < 2; a++) c->cmo_v_impwtr_action[a] = nullptr, c->cmo_n_impwtr_action[a] = 0;
    c->cmo_waterfall_report_enabled = 0;
    ASSERT_EQ(rc, 0) << d.msg();
    std::ifstream in(std::string(TEST_DATA_DIR) + "/thinra/figures_cpr6.txt");
    int k = 0, rows = 0;
    double cash, income, after;
    while (in >> k >> cash >> income >> after) {
        SCOPED_TRACE("period " + std::to_string(k));
        EXPECT_NEAR(amt[0][k], cash, 1e-4);
        EXPECT_NEAR(amt[1][k], income, 1e-6);
        rows++;
    }
    EXPECT_EQ(rows, 12);
    EXPECT_EQ(amt[0][0], 0.0);
    EXPECT_EQ(amt[1][0], 0.0);
}

// One amount formula at a time, in the last (payment) month of a finished
// run: what the collection account gains. Negative amounts and amounts
// below 5e-05 are dropped; the formula still stands for the earnings.
TEST(PeriodReinvestmentAmount, SmallAndNegativeAmountsAreDropped)
{
    testsupport::FixtureDeal d("thinra", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    CMO *c = d.c;
    const struct {
        const char *text;
        double gain;
    } rows[] = {{"(7)", 7.0}, {"(-3)", 0.0}, {"(0.00004)", 0.0}, {"(0.00005)", 0.00005}};
    EXPR saved = c->cmo_cf_reinv_amounts[2];
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text);
        EXPR e = cm_pars_expr_str(c, r.text);
        ASSERT_NE(e, nullptr);
        c->cmo_cf_reinv_amounts[2] = e;
        const double acct = c->cmo_collection_acct, income = c->cmo_cf_reinv_income;
        EXPECT_EQ(cm_override_cf_reinv_amount(c, 2), 1);
        EXPECT_NEAR(c->cmo_collection_acct - acct, r.gain, 1e-12);
        EXPECT_NEAR(c->cmo_cf_reinv_income - income, r.gain, 1e-12);
        free_expr_unlink(e);
    }
    // A source without a formula (CALL NULL) leaves the rate's earnings be.
    c->cmo_cf_reinv_amounts[2] = nullptr;
    EXPECT_EQ(cm_override_cf_reinv_amount(c, 2), 0);
    c->cmo_cf_reinv_amounts[2] = saved;
}

} // namespace
