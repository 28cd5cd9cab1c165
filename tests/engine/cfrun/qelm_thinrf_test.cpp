// The cash-flow run of the thin deal with a reserve fund filled from the
// excess interest to its FUNDING_AT target and earning at its REINVEST_AT
// rate (tests/data/thinrf/), and with that fund earning on a quarterly
// REINVEST_AT PSEUDO_BLOCK clock (tests/data/thinrfq/), at issue and 6%
// CPR, against the figures of each fixture's expected_figures.py
// (figures_cpr6.txt). Nothing expected here is computed by the engine.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/results/qelm_stats.h"
#include "engine/runtime/cmo.h"
#include "support/fixture_run.h"
#include "support/thin_figures.h"
#include "support/rule_trace.h"

namespace {

using testsupport::FundRow;

std::vector<FundRow> read_fund() { return testsupport::read_fund_rows(); }

// The fund, period by period, from its trace lines: what it earned
// before the rules, what the rule deposited and its balance after; its
// earnings lines are exactly those of the periods it earns in.
void expect_fund_trace(const std::string &trace, const std::vector<FundRow> &fund)
{
    size_t k = 0, at = 0;
    for (; k < fund.size(); k++) {
        SCOPED_TRACE("RF period " + std::to_string(k + 1));
        const FundRow &r = fund[k];
        if (r.earned > 0) {
            const size_t e = trace.find("CRED  RF earns at 2.000%/yr on balance of $", at);
            ASSERT_NE(e, std::string::npos);
            double b = 0, earned = 0, after = 0;
            ASSERT_EQ(sscanf(trace.c_str() + e, "CRED  RF earns at 2.000%%/yr on balance of $%lf = $ %lf\n      Balance now is $ %lf",
                             &b, &earned, &after),
                      3);
            EXPECT_NEAR(b, r.balance - r.deposit - r.earned, 0.01);
            EXPECT_NEAR(earned, r.earned, 0.01);
            EXPECT_NEAR(after, r.balance - r.deposit, 0.01);
            at = e + 1;
        }
        const size_t p = trace.find("CRED  RF deposit from Cash of $ ", at);
        ASSERT_NE(p, std::string::npos);
        double deposit = 0, bal = 0, payout = -1;
        ASSERT_EQ(sscanf(trace.c_str() + p, "CRED  RF deposit from Cash of $ %lf  RF bal now $ %lf accum_payout $ %lf",
                         &deposit, &bal, &payout),
                  3);
        EXPECT_NEAR(deposit, r.deposit, 0.01);
        EXPECT_NEAR(bal, r.balance, 0.01);
        EXPECT_EQ(payout, 0.0); // nothing was drawn
        at = p + 1;
        if (testing::Test::HasFailure()) break;
    }
    EXPECT_EQ(k, fund.size());
    size_t earning = 0, lines = 0;
    for (const FundRow &r : fund)
        if (r.earned > 0) earning++;
    for (size_t e = trace.find("CRED  RF earns at"); e != std::string::npos; e = trace.find("CRED  RF earns at", e + 1))
        lines++;
    EXPECT_EQ(lines, earning);
}

// Runs the open fixture deal at 6 % CPR with its trace kept, and checks
// both tranches' flows against the script's figures; gives the trace.
std::string run_against_figures(testsupport::FixtureDeal &d, const testsupport::Figures &fig)
{
    CMO *c = d.c;
    EXPECT_EQ(c->cmo_ncredits, 1);
    std::string trace;
    testsupport::trace_into(c, trace);
    const int rc = d.run_cpr(6.0);
    testsupport::trace_off(c);
    EXPECT_EQ(rc, 0) << d.msg();
    if (rc != 0) return trace;
    const char *names[2] = {"A", "B"};
    for (int t = 1; t <= 2; t++) {
        SCOPED_TRACE(names[t - 1]);
        const testsupport::Expected &e = fig.tr.at(names[t - 1]);
        testsupport::expect_tranche_flows(c, t, e.principal, e.interest, e.balance);
    }
    return trace;
}

TEST(QelmCashflows, ReserveFundFromExcessInterestAgainstTheIndependentFigures)
{
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6.txt", "thinrf");
    const std::vector<FundRow> fund = read_fund();
    ASSERT_EQ(fig.tr.size(), 2u);
    ASSERT_FALSE(fund.empty());
    testsupport::FixtureDeal d("thinrf", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    CMO *c = d.c;
    const std::string trace = run_against_figures(d, fig);
    ASSERT_FALSE(testing::Test::HasFailure());

    const char *names[2] = {"A", "B"};
    for (int t = 1; t <= 2; t++) {
        SCOPED_TRACE(names[t - 1]);
        ASSERT_EQ(qelm_stats(d.h, t, 0.0, QELMPY_YIELD, 5.0), 0) << d.msg();
        EXPECT_NEAR(d.h->qelmt_wal, fig.wal.at(names[t - 1]), 1e-6);
    }

    expect_fund_trace(trace, fund);
    // At the deal's end the fund is released.
    EXPECT_EQ(c->cmo_vcredit_balances[0], 0.0);
}

// The same fund earning on a quarterly REINVEST_AT PSEUDO_BLOCK clock
// (tests/data/thinrfq/): it earns only in the clock's pay periods, for the
// clock's accrual days (90 on 30/360, the first from the DATED date), and
// its reinvestment block's balance is the fund's value it earned on. The
// tranches pay as in the thin deal.
TEST(QelmCashflows, ReserveFundEarningOnAQuarterlyPseudoBlockClock)
{
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6.txt", "thinrfq");
    const std::vector<FundRow> fund = testsupport::read_fund_rows("figures_cpr6.txt", "thinrfq");
    ASSERT_EQ(fig.tr.size(), 2u);
    ASSERT_GE(fund.size(), 6u);
    EXPECT_EQ(fund[0].earned, 0.0);
    EXPECT_EQ(fund[3].earned, 0.0);
    EXPECT_GT(fund[2].earned, 0.0);
    testsupport::FixtureDeal d("thinrfq", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    CMO *c = d.c;
    ASSERT_EQ(c->cmo_ncredits, 1);
    ASSERT_NE(c->cmo_vcredp[0]->cred_reinvest_blkp, nullptr);
    const std::string trace = run_against_figures(d, fig);
    ASSERT_FALSE(testing::Test::HasFailure());
    expect_fund_trace(trace, fund);
    const FundRow &last = fund.back();
    ASSERT_GT(last.earned, 0.0); // the clock pays in the deal's last period
    EXPECT_NEAR(c->cmo_vcredp[0]->cred_reinvest_blkp->pb_balance, last.balance - last.deposit - last.earned, 0.01);
    EXPECT_EQ(c->cmo_vcredit_balances[0], 0.0);
}

} // namespace

namespace {

// What the amount-override hook saw, and what it does: in run period
// `at` it answers `value` and says it changed the amount.
struct HookLog {
    std::vector<int> periods;
    std::vector<std::string> keys;
    std::vector<void *> items;
    CMO *c = nullptr;
    int at = 0; // a run period, from 1
    double value = 0;
};
HookLog *g_hook = nullptr;

int override_earnings(QELM *, int period, const char *key, void *item, double *amount)
{
    g_hook->periods.push_back(period);
    g_hook->keys.push_back(key);
    g_hook->items.push_back(item);
    if (period - g_hook->c->cmo_first_curper + 1 != g_hook->at) return 0;
    *amount = g_hook->value;
    return 1;
}

// The fund's earnings go through the deal's amount override once a
// period (key "CRED_REINV:", the credit as the item). An answer of 1,000
// in run period 3 is what the fund earns then, marked in the trace line;
// an answer that is not a number stops the run naming the function.
TEST(QelmCashflows, ReserveFundEarningsThroughTheAmountOverride)
{
    const std::vector<FundRow> fund = read_fund();
    ASSERT_GE(fund.size(), 3u);
    struct Row {
        const char *what;
        int at;
        double value;
        const char *error; // nullptr: the run goes through
    } rows[] = {
        {"1,000 in period 3", 3, 1000.0, nullptr},
        {"not a number in period 2", 2, std::nan(""), "cm_credit_accounts_earn: amount is not a finite number (nan)"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        testsupport::FixtureDeal d("thinrf", "TEST1", 0, 20200130);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        CMO *c = d.c;
        HookLog log;
        log.c = c;
        log.at = row.at;
        log.value = row.value;
        g_hook = &log;
        c->cmo_amount_override_fcn = override_earnings;
        std::string trace;
        testsupport::trace_into(c, trace);
        const int rc = d.run_cpr(6.0);
        testsupport::trace_off(c);
        g_hook = nullptr;
        const int first = c->cmo_first_curper;
        if (row.error) {
            EXPECT_NE(rc, 0);
            EXPECT_EQ(d.msg().find(row.error), 0u) << d.msg();
            ASSERT_EQ(log.periods.size(), (size_t)row.at);
            continue;
        }
        ASSERT_EQ(rc, 0) << d.msg();
        ASSERT_GE(log.periods.size(), fund.size());
        for (size_t k = 0; k < log.periods.size(); k++) {
            EXPECT_EQ(log.periods[k], first + (int)k);
            EXPECT_EQ(log.keys[k], "CRED_REINV:");
            EXPECT_EQ(log.items[k], (void *)c->cmo_vcredp[0]);
        }
        // Period 1 earns nothing (the fund is empty), period 2 its rate;
        // period 3's line is the hook's.
        const double b = fund[1].balance;
        char want[200];
        snprintf(want, sizeof want,
                 "CRED  RF earns at 2.000%%/yr on balance of $%.2f = $ 1000.00(Overrided)\n      Balance now is $ %.2f\n",
                 b, b + 1000.0);
        const size_t second = trace.find("CRED  RF earns at", trace.find("CRED  RF earns at") + 1);
        ASSERT_NE(second, std::string::npos);
        EXPECT_EQ(trace.substr(second, strlen(want)), want);
        EXPECT_EQ(trace.find("(Overrided)", second + strlen(want)), std::string::npos);
    }
}

} // namespace

namespace {

void typical(QELMMISC *m) { qelm_setup_qelmmiscp(m, QELMMISC_SETUP_TYPICAL); }

// The reserve fund's pseudo tranche, which the options' TYPICAL set-up
// builds: its balance is the fund's, its cash (interest) the fund's net
// claim, what it paid out less what went in (-(deposit + earnings) here),
// and its result vectors the deposits, earnings, withdrawals, balance and
// starting balance (0) of the period. Nothing is withdrawn until the deal's
// last period, which releases the whole fund: the withdrawal is the
// script's balance of that period, the balance 0 and the cash the released
// balance less that period's deposit and earnings. A and B pay as without
// it.
TEST(QelmCashflows, ReserveFundPseudoTrancheUnderTheDefaultOptions)
{
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6.txt", "thinrf");
    const std::vector<FundRow> fund = read_fund();
    ASSERT_GT(fund.size(), 300u);
    testsupport::FixtureDeal d("thinrf", "TEST1", 0, 20200130, nullptr, nullptr, typical);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.misc.qelmmisc_make_collat_tranche, 1);
    CMO *c = d.c;
    const int rf = qelm_tranchenum(d.h, "RF");
    ASSERT_GT(rf, 2);
    // CREDIT_REINVEST, CREDIT_DEPOSIT, CREDIT_WITHDRAW, CREDIT_BALANCE, CREDIT_INIT_BALANCE
    for (int code : {108, 109, 110, 115, 116}) d.h->qelm_select_qelmt_vectors[code] = 1;
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    for (size_t k = 0; k < fund.size(); k++) {
        SCOPED_TRACE("period " + std::to_string(k + 1));
        const FundRow &e = fund[k];
        const bool last = k + 1 == fund.size();
        const double released = last ? e.balance : 0.0, balance = last ? 0.0 : e.balance;
        cm_read_tranche_extended(c, rf, c->cmo_first_curper + (int)k, 0, 1.0);
        const double *r = c->cmo_dskiot;
        EXPECT_NEAR(r[3], balance, 0.01);
        EXPECT_NEAR(r[1], released - (e.deposit + e.earned), 0.01);
        EXPECT_NEAR(r[2], released - (e.deposit + e.earned), 0.01);
        EXPECT_EQ(r[0], 0.0);
        EXPECT_NEAR(r[19], e.deposit, 0.01);
        EXPECT_NEAR(r[7], e.earned, 0.01);
        EXPECT_NEAR(r[18], released, 0.01);
        EXPECT_NEAR(r[14], balance, 0.01);
        EXPECT_EQ(r[11], 0.0);
        if (testing::Test::HasFailure()) return;
    }
    const char *names[2] = {"A", "B"};
    for (int t = 1; t <= 2; t++) {
        SCOPED_TRACE(names[t - 1]);
        const testsupport::Expected &e = fig.tr.at(names[t - 1]);
        testsupport::expect_tranche_flows(c, t, e.principal, e.interest, e.balance);
    }
}

} // namespace

namespace {

// The statistics of the reserve fund's pseudo tranche: a credit
// enhancement has no principal lockout and no average life (both average
// lives not available), and is not held to be paid down, at the checking
// level LIGHT that holds the bonds to it; its cash flows are the fund's
// (the last: the release less that period's deposit and earnings).
TEST(QelmStats, ReserveFundPseudoTrancheHasNoLifeAndNoPaidDownCheck)
{
    const std::vector<FundRow> fund = read_fund();
    ASSERT_GT(fund.size(), 300u);
    testsupport::FixtureDeal d("thinrf", "TEST1", 0, 20200130, nullptr, nullptr, typical);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    const int rf = qelm_tranchenum(d.h, "RF");
    ASSERT_GT(rf, 2);
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    // The statistics' checking level (opening at LIGHT would need the
    // reference tables the fixture does not carry).
    cm_cmoerrp(d.c)->cmoerr_errchk_level = CM_ERRLEVEL_LIGHT;
    ASSERT_EQ(qelm_stats(d.h, rf, 0.0, QELMPY_YIELD, 5.0), 0) << d.msg();
    EXPECT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
    EXPECT_EQ(d.h->qelmt_lockout, 0);
    EXPECT_EQ(d.h->qelmt_wal, 9999999.0);
    EXPECT_EQ(d.h->qelmt_wal_princ, 9999999.0);
    EXPECT_EQ(d.h->qelmt_matures, (int)fund.size());
    const FundRow &last = fund.back();
    EXPECT_NEAR(d.h->qelmt_vcashflow[fund.size()], last.balance - last.deposit - last.earned, 0.01);
    EXPECT_NEAR(d.h->qelmt_vcashflow[1], -fund[0].deposit, 0.01);
}

} // namespace
