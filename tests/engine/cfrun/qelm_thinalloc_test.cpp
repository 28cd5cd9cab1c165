// The cash-flow run of the thin deal with allocated classes
// (tests/data/thinalloc/: SENIOR (A) and SUB (B) pay only by the rules, a
// CALCULATE statement allocates the collateral's principal to each class by
// its share of the deal's original balance, and each tranche is then paid
// by a PAY rule that names no source) at 6 % CPR, at issue and from the
// June 2020 update, against tests/data/thinalloc/expected_figures.py
// (figures_cpr6_mode0.txt, figures_cpr6_mode1.txt). Nothing expected here
// is computed by the engine.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/runtime/cmoerr.h"
#include "support/fileio.h"
#include "support/fixture_run.h"
#include "support/rule_trace.h"
#include "support/thin_figures.h"
#include "support/thin_variant.h"

namespace {

// Each tranche gets its class's allocation, 60 % and 40 % of the period's
// principal, cut to its balance, every period: the shares are those of the
// original 10,000,000 also when the deal is opened from its update at
// 9,500,000 (at 63.16 % of that A would take more and B less), and no
// tranche is paid the principal a sequential pay would give it.
TEST(QelmCashflows, ClassesArePaidTheirAllocations)
{
    struct Row {
        int mode;
        long settle;
        const char *figures;
    } rows[] = {{0, 20200130, "figures_cpr6_mode0.txt"}, {1, 20200630, "figures_cpr6_mode1.txt"}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.figures);
        const testsupport::Figures fig = testsupport::read_figures(r.figures, "thinalloc");
        ASSERT_EQ(fig.tr.size(), 2u);
        testsupport::FixtureDeal d("thinalloc", "TEST1", r.mode, r.settle);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
        const char *names[2] = {"A", "B"};
        for (int t = 1; t <= 2; t++) {
            SCOPED_TRACE(names[t - 1]);
            const testsupport::Expected &e = fig.tr.at(names[t - 1]);
            ASSERT_GT(e.principal.size(), 300u);
            testsupport::expect_tranche_flows(d.c, t, e.principal, e.interest, e.balance);
        }
    }
}

} // namespace

namespace {

// The values after "<kind> <period> <date>" of the figures' lines of that
// kind ("share": SENIOR's prepaid and scheduled parts; "limit": the
// percentage SENIOR's #var settles at), period by period.
std::vector<std::vector<double>> tagged_lines(const std::string &name, const std::string &kind)
{
    std::vector<std::vector<double>> v;
    std::ifstream in(std::string(TEST_DATA_DIR) + "/thinalloc/" + name);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string k;
        int period = 0;
        long date = 0;
        if (!(ls >> k >> period >> date) || k != kind) continue;
        std::vector<double> row;
        for (double x; ls >> x;) row.push_back(x);
        v.push_back(row);
    }
    return v;
}

// Runs a text of the deal (at issue, or from the update text when one is
// given) at 6 % CPR, checks both tranches' flows against the figures and,
// when asked for, gives the rule trace.
void run_variant(const std::string &cdi, const testsupport::Figures &fig, std::string *trace,
                 const std::string &cdu = "")
{
    testsupport::ThinVariant v(cdi, cdu, {}, cdu.empty() ? 0 : 1, cdu.empty() ? 20200130 : 20200630);
    ASSERT_NE(v.h, nullptr) << v.msg();
    v.h->qelm_return_if_error = 1;
    CMO *c = v.h->qelm_cmop;
    if (trace) testsupport::trace_into(c, *trace);
    double speed[2] = {0.0, 6.0};
    qelm_cashflows(v.h, 0, QELMSPDT_CPR, 1, speed, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    if (trace) testsupport::trace_off(c);
    ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
    const char *names[2] = {"A", "B"};
    for (int t = 1; t <= 2; t++) {
        SCOPED_TRACE(names[t - 1]);
        const testsupport::Expected &e = fig.tr.at(names[t - 1]);
        testsupport::expect_tranche_flows(c, t, e.principal, e.interest, e.balance);
    }
}

// SENIOR's allocation traced for one principal type, period by period.
std::vector<double> traced_share(const std::string &trace, const std::string &type)
{
    std::vector<double> v;
    const std::string head = "wlwl Calculate: SENIOR share of " + type;
    for (size_t at = trace.find(head); at != std::string::npos; at = trace.find(head, at + 1)) {
        const size_t dollar = trace.find("=> $ ", at);
        v.push_back(std::stod(trace.substr(dollar + 5)));
    }
    return v;
}

} // namespace

// An AMOUNT over two principal types allocates the amount once, not once
// per type: SENIOR is allocated 20,000 a period in all, taken from the
// prepaid principal first and from the scheduled principal for what the
// prepayments do not hold, and SUB takes the rest of the period's
// principal (against 40,000 for SENIOR, A would retire in half the time).
TEST(QelmCashflows, AmountOverSeveralPrincipalTypesIsAllocatedOnce)
{
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6_amount20000.txt", "thinalloc");
    const auto shares = tagged_lines("figures_cpr6_amount20000.txt", "share");
    ASSERT_EQ(fig.tr.size(), 2u);
    ASSERT_GT(shares.size(), 300u);
    std::string cdi = testsupport::slurp(std::string(TEST_DATA_DIR) + "/thinalloc/cdi/test1.cdi");
    cdi = testsupport::with_line(cdi, "\"SENIOR\" PRINCIPAL SCHEDULED+PREPAID PERCENT = ORIG_DBAL_PCT(\"SENIOR\")",
                                 "\"SENIOR\" PRINCIPAL PREPAID+SCHEDULED AMOUNT = 20000");
    cdi = testsupport::with_line(cdi, "PERCENT = ORIG_DBAL_PCT(\"SUB\")", "PERCENT = 100");
    std::string trace;
    run_variant(cdi, fig, &trace);
    if (testing::Test::HasFatalFailure()) return;
    const std::vector<double> prepaid = traced_share(trace, "PREPAID"), sched = traced_share(trace, "SCHEDULED");
    ASSERT_GE(prepaid.size(), 300u);
    ASSERT_EQ(sched.size(), prepaid.size());
    size_t split = 0;
    for (size_t k = 0; k < prepaid.size() && k < shares.size(); k++) {
        SCOPED_TRACE("period " + std::to_string(k + 1));
        EXPECT_NEAR(prepaid[k], shares[k].at(0), 0.006);
        EXPECT_NEAR(sched[k], shares[k].at(1), 0.006);
        if (shares[k].at(0) > 0.01 && shares[k].at(1) > 0.01) split++;
        if (testing::Test::HasFailure()) break;
    }
    EXPECT_GT(split, 100u); // periods whose prepayments hold less than the amount
}

// The same shares written with the tranche function ORIG_TBAL, 9890 standing
// for the whole deal: from the June 2020 update the deal's original balance
// is still 10,000,000 (ORIG_DBAL), not the 9,500,000 the run starts from, so
// A and B keep 60 % and 40 % and the run gives the figures of
// figures_cpr6_mode1.txt (at 9,500,000 A would take 63.16 %).
TEST(QelmCashflows, OriginalBalanceOfTheWholeDealIsTheDealsOriginal)
{
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6_mode1.txt", "thinalloc");
    ASSERT_EQ(fig.tr.size(), 2u);
    const std::string dir = std::string(TEST_DATA_DIR) + "/thinalloc/";
    std::string cdi = testsupport::slurp(dir + "cdi/test1.cdi");
    cdi = testsupport::with_line(cdi, "ORIG_DBAL_PCT(\"SENIOR\")", "100 * ORIG_TBAL(\"A\") / ORIG_TBAL(9890)");
    cdi = testsupport::with_line(cdi, "ORIG_DBAL_PCT(\"SUB\")", "100 * ORIG_TBAL(\"B\") / ORIG_TBAL(9890)");
    run_variant(cdi, fig, nullptr, testsupport::slurp(dir + "cdu/2006/test1.cdu"));
}

// LIMIT: the #var holds SENIOR's percentage and the formula caps the
// principal the entry allocates. At 6 % CPR, 60 % of the principal is above
// 33,000 for the first years, so SENIOR is allocated 33,000 and the #var
// ends each such period with the percentage that gives it (53.80 % in the
// first); later the cap no longer binds and it keeps 60 %. SUB takes the
// rest. Before, the run stopped with "LIMIT formulas of class allocations:
// not yet supported".
TEST(QelmCashflows, LimitCapsTheClassAllocation)
{
    const std::string figures = "figures_cpr6_limit33000.txt";
    const testsupport::Figures fig = testsupport::read_figures(figures, "thinalloc");
    const auto pcts = tagged_lines(figures, "limit");
    ASSERT_EQ(fig.tr.size(), 2u);
    ASSERT_GT(pcts.size(), 300u);
    std::string cdi = testsupport::slurp(std::string(TEST_DATA_DIR) + "/thinalloc/cdi/test1.cdi");
    cdi = testsupport::with_line(cdi, "calculate : \"SENIOR\" PRINCIPAL SCHEDULED+PREPAID PERCENT = ORIG_DBAL_PCT(\"SENIOR\")",
                                 "calculate : #SENPCT = ORIG_DBAL_PCT(\"SENIOR\")\n"
                                 "calculate : \"SENIOR\" PRINCIPAL SCHEDULED+PREPAID PERCENT LIMIT #SENPCT = 33000");
    cdi = testsupport::with_line(cdi, "PERCENT = ORIG_DBAL_PCT(\"SUB\")", "PERCENT = 100");
    cdi = testsupport::with_line(cdi, "! CMO Block Payment Rules", "DEFINE #SENPCT = 0\n! CMO Block Payment Rules");
    std::string trace;
    run_variant(cdi, fig, &trace);
    if (testing::Test::HasFatalFailure()) return;
    // The #var's settled value, period by period, as the rule trace shows it.
    std::vector<double> stored;
    const std::string head = "Calculate:  #SENPCT  =>  ";
    for (size_t at = trace.find(head); at != std::string::npos; at = trace.find(head, at + 1))
        stored.push_back(std::stod(trace.substr(at + head.size())));
    ASSERT_GE(stored.size(), 2 * 300u);
    size_t capped = 0;
    for (size_t k = 0; k < 300; k++) {
        SCOPED_TRACE("period " + std::to_string(k + 1));
        EXPECT_NEAR(stored[2 * k], 60.0, 1e-6);
        EXPECT_NEAR(stored[2 * k + 1], pcts[k].at(0), 1e-4);
        if (pcts[k].at(0) < 59.99) capped++;
        if (testing::Test::HasFailure()) break;
    }
    EXPECT_GT(capped, 10u);
    EXPECT_LT(capped, 100u);
}
