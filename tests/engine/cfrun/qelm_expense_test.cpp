// The cash-flow run of the thin deal with B at 5.4, a residual tranche R
// and a monthly expense of 0.04 % a year of the collateral balance
// (tests/data/expense/) at issue and 6% CPR, against the figures of
// tests/data/expense/expected_figures.py (figures_cpr6.txt). Nothing
// expected here is computed by the engine.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/results/cmodskio.h"
#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/records/cmoexpense.h"
#include "engine/runtime/cmo.h"
#include "support/fixture_run.h"

namespace {

const std::string kDir = std::string(TEST_DATA_DIR) + "/expense/";

struct Flow {
    double interest = 0, principal = 0, balance = 0;
};

struct Figures {
    std::map<std::string, std::vector<Flow>> tr;
    std::vector<double> expense, residual;
};

Figures read_figures()
{
    Figures f;
    std::ifstream in(kDir + "figures_cpr6.txt");
    EXPECT_TRUE(in.good());
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind;
        ls >> kind;
        int k = 0;
        long date = 0;
        if (kind == "flow") {
            std::string tr;
            Flow r;
            ls >> tr >> k >> date >> r.interest >> r.principal >> r.balance;
            f.tr[tr].push_back(r);
        } else if (kind == "expense" || kind == "residual") {
            double v = 0;
            ls >> k >> date >> v;
            (kind == "expense" ? f.expense : f.residual).push_back(v);
        }
    }
    return f;
}

TEST(QelmCashflows, MonthlyExpenseAgainstTheIndependentFigures)
{
    const Figures fig = read_figures();
    ASSERT_EQ(fig.tr.size(), 2u);
    ASSERT_FALSE(fig.expense.empty());
    // The script's first expense: 10,000,000 x 0.04 / 1200.
    EXPECT_NEAR(fig.expense[0], 333.33, 0.005);
    testsupport::FixtureDeal d("expense", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    CMO *c = d.c;
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    const char *names[2] = {"A", "B"};
    for (int t = 1; t <= 2; t++) {
        const std::vector<Flow> &e = fig.tr.at(names[t - 1]);
        for (size_t k = 0; k < e.size(); k++) {
            SCOPED_TRACE(std::string(names[t - 1]) + " period " + std::to_string(k + 1));
            cm_read_tranche_extended(c, t, c->cmo_first_curper + (int)k, 0, 1.0);
            const double *r = c->cmo_dskiot;
            EXPECT_NEAR(r[0], e[k].principal, 0.01);
            EXPECT_NEAR(r[1], e[k].interest, 0.01);
            EXPECT_NEAR(r[3], e[k].balance, 0.01);
            if (testing::Test::HasFailure()) break;
        }
    }
    // R takes the net interest left after the tranches and the expense.
    for (size_t k = 0; k < fig.residual.size(); k++) {
        SCOPED_TRACE("R period " + std::to_string(k + 1));
        cm_read_tranche_extended(c, 0, c->cmo_first_curper + (int)k, 0, 1.0);
        EXPECT_NEAR(c->cmo_dskiot[1], fig.residual[k], 0.01);
        if (testing::Test::HasFailure()) break;
    }
    // The expense of the last period was paid in full and nothing is owed.
    ASSERT_NE(c->cmo_first_expp, nullptr);
    EXPECT_NEAR(c->cmo_first_expp->exp_paid_amt, fig.expense.back(), 0.01);
    EXPECT_NEAR(c->cmo_first_expp->exp_total_due, 0.0, 1e-6);
}

// The host's amount override sees each period's amount of the expense
// (key "EXP_CURDUE_AMT:", the expense number by reference) before it is
// owed. An answer of 100.00 in run period 2 is what falls due then, and R
// takes the rest of the script's 331.29: 2.04 + 331.29 - 100.00 = 233.33;
// an answer that is not a number stops the run naming the function.
struct ExpenseHookLog {
    std::vector<int> periods, expnos;
    std::vector<std::string> keys;
    std::vector<double> amounts;
    int first = 0, at = 0;
    double value = 0;
};
ExpenseHookLog *g_exp_hook = nullptr;

int override_expense(QELM *, int period, const char *key, void *item, double *amount)
{
    g_exp_hook->periods.push_back(period);
    g_exp_hook->keys.push_back(key);
    g_exp_hook->expnos.push_back(*(int *)item);
    g_exp_hook->amounts.push_back(*amount);
    if (period - g_exp_hook->first + 1 != g_exp_hook->at) return 0;
    *amount = g_exp_hook->value;
    return 1;
}

TEST(QelmCashflows, ExpenseAmountThroughTheAmountOverride)
{
    const Figures fig = read_figures();
    ASSERT_GE(fig.expense.size(), 3u);
    struct Row {
        const char *what;
        int at;
        double value;
        const char *error; // nullptr: the run goes through
    } rows[] = {
        {"100.00 in period 2", 2, 100.0, nullptr},
        {"not a number in period 3", 3, std::nan(""), "cm_calc_expense: amount is not a finite number (nan)"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        testsupport::FixtureDeal d("expense", "TEST1", 0, 20200130);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        CMO *c = d.c;
        ExpenseHookLog log;
        log.first = c->cmo_first_curper;
        log.at = row.at;
        log.value = row.value;
        g_exp_hook = &log;
        c->cmo_amount_override_fcn = override_expense;
        const int rc = d.run_cpr(6.0);
        g_exp_hook = nullptr;
        if (row.error) {
            EXPECT_NE(rc, 0);
            EXPECT_EQ(d.msg().find(row.error), 0u) << d.msg();
            EXPECT_EQ(log.periods.size(), (size_t)row.at);
            continue;
        }
        ASSERT_EQ(rc, 0) << d.msg();
        ASSERT_GE(log.periods.size(), fig.expense.size());
        for (size_t k = 0; k < fig.expense.size(); k++) {
            SCOPED_TRACE("period " + std::to_string(k + 1));
            EXPECT_EQ(log.periods[k], log.first + (int)k);
            EXPECT_EQ(log.keys[k], "EXP_CURDUE_AMT:");
            EXPECT_EQ(log.expnos[k], 1);
            EXPECT_NEAR(log.amounts[k], fig.expense[k], 0.01);
            if (testing::Test::HasFailure()) break;
        }
        cm_read_tranche_extended(c, 0, c->cmo_first_curper + 1, 0, 1.0);
        EXPECT_NEAR(c->cmo_dskiot[1], fig.residual[1] + fig.expense[1] - 100.0, 0.01);
        EXPECT_NEAR(fig.residual[1] + fig.expense[1] - 100.0, 233.33, 0.005);
        cm_read_tranche_extended(c, 0, c->cmo_first_curper + 2, 0, 1.0);
        EXPECT_NEAR(c->cmo_dskiot[1], fig.residual[2], 0.01); // period 3 as the script
    }
}

} // namespace
