// The available-cash check of a payment month: the thin deal
// (tests/data/thin/) at 6 % CPR with a fixed expense paid from the
// collection account. In period 1 the pool collects its net interest
// (43,541.67), which the bonds' interest takes (A and B at 5.5 % on the
// update month's 9,500,000), and its principal, which is BOND_VALUE (the
// collateral balance falls by exactly the principal collected: A's
// principal of period 1 in tests/data/thin/figures_cpr6_mode1.txt). An
// expense of 12,345.67 a month taken from that cash leaves
// principal - 12,345.67 to cover BOND_VALUE: the trace states the cash and
// a shortfall of the expense, and, BOND_VALUE being paid in full, the run
// stops on a residual of -12,345.67. Without the expense the cash covers
// the bond value and nothing is written.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/fixture_run.h"
#include "support/rule_trace.h"
#include "support/thin_figures.h"
#include "support/thin_variant.h"

namespace {

TEST(PaymentMonthCash, BondValueAboveTheCashIsTraced)
{
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6_mode1.txt");
    const double principal1 = fig.tr.at("A").principal.at(0);
    const std::string thin = std::string(TEST_DATA_DIR) + "/thin/";
    const std::string heading = "The $ ";
    const std::string text = " of available Cash can't cover the collateral BV!\n      There is a $ ";
    struct Row {
        const char *expense;  // the record added, or none
        double amount;        // the expense of a month
    } rows[] = {{"EXPENSE \"FEE\" PAY_BY MONTHLY_COLLECTION NO_BUILD_TRANCHE = 12345.67\n", 12345.67}, {"", 0.0}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.expense);
        std::string cdi = testsupport::slurp(thin + "cdi/test1.cdi");
        cdi = testsupport::with_line(cdi, "! CMO Block Payment Rules", std::string(row.expense) + "! CMO Block Payment Rules");
        testsupport::ThinVariant deal(cdi, testsupport::slurp(thin + "cdu/2006/test1.cdu"), {}, 1, 20200630);
        ASSERT_NE(deal.h, nullptr) << deal.msg();
        QELM *h = deal.h;
        h->qelm_return_if_error = 1;
        CMO *c = h->qelm_cmop;
        std::string trace;
        testsupport::trace_into(c, trace);
        double v[2] = {0.0, 6.0};
        qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        testsupport::trace_off(c);
        const size_t at = trace.find(text);
        if (row.amount == 0.0) {
            EXPECT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
            EXPECT_EQ(at, std::string::npos);
            continue;
        }
        // The rules paid BOND_VALUE in full: the residual is short by the expense.
        EXPECT_NE(cm_cmoerrp(c)->cmoerr_errflag, 0);
        EXPECT_EQ(std::string(cm_cmoerrp(c)->cmoerr_msgbuf).find("Deal has NEGATIVE residual of $-12345.67"), 0u)
            << cm_cmoerrp(c)->cmoerr_msgbuf;
        ASSERT_NE(at, std::string::npos) << trace.substr(0, 4000);
        const size_t from = trace.rfind(heading, at);
        ASSERT_NE(from, std::string::npos);
        double cash = 0, shortfall = 0;
        ASSERT_EQ(std::sscanf(trace.c_str() + from + heading.size(), "%lf", &cash), 1);
        ASSERT_EQ(std::sscanf(trace.c_str() + at + text.size(), "%lf", &shortfall), 1);
        EXPECT_NEAR(cash, principal1 - row.amount, 0.015);
        EXPECT_NEAR(shortfall, row.amount, 0.015);
        EXPECT_NE(trace.find("Cash shortfall!\n      Collateral BV may cause negative residual!!", at), std::string::npos);
    }
}

} // namespace
