// The cash-flow run of the thin deal paid quarterly (tests/data/thinq/:
// DEAL_PAYRULE_FREQ Q, blocks at 3.5 with FREQ Q) at issue and 6% CPR,
// against tests/data/thinq/expected_figures.py (figures_cpr6.txt): the
// months between payments collect the pool's cash and pay nothing; each
// payment month pays the quarter's principal and the residual; A's WAL.
// Nothing expected here is computed by the engine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/records/cmoexpense.h"
#include "engine/runtime/cmo.h"
#include "support/fixture_run.h"
#include "support/rule_trace.h"
#include "support/tempdir.h"
#include "support/thin_variant.h"

namespace {

struct Quarter {
    int period = 0;
    long date = 0;
    double a_int = 0, a_prin = 0, a_end = 0, b_int = 0, b_prin = 0, b_end = 0;
};

struct Figures {
    std::vector<Quarter> q;
    double a_wal = 0;
};

Figures read_figures()
{
    Figures f;
    std::ifstream in(std::string(TEST_DATA_DIR) + "/thinq/figures_cpr6.txt");
    EXPECT_TRUE(in.good());
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind;
        ls >> kind;
        if (kind == "A_wal") ls >> f.a_wal;
        if (kind != "q") continue;
        Quarter r;
        int n = 0;
        ls >> n >> r.period >> r.date >> r.a_int >> r.a_prin >> r.a_end >> r.b_int >> r.b_prin >> r.b_end;
        f.q.push_back(r);
    }
    return f;
}

TEST(QelmCashflows, QuarterlyPaymentRulesAgainstTheIndependentFigures)
{
    const Figures fig = read_figures();
    ASSERT_EQ(fig.q.size(), 120u);
    testsupport::FixtureDeal d("thinq", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    CMO *c = d.c;
    double prev_a = 6000000.0, prev_b = 4000000.0;
    size_t next = 0;
    for (int k = 1; k <= 360; k++) {
        SCOPED_TRACE("period " + std::to_string(k));
        const bool pays = next < fig.q.size() && fig.q[next].period == k;
        double want[2][3] = {{0, 0, prev_a}, {0, 0, prev_b}};
        if (pays) {
            const Quarter &r = fig.q[next++];
            want[0][0] = r.a_prin, want[0][1] = r.a_int, want[0][2] = r.a_end;
            want[1][0] = r.b_prin, want[1][1] = r.b_int, want[1][2] = r.b_end;
            prev_a = r.a_end, prev_b = r.b_end;
        }
        for (int t = 1; t <= 2; t++) {
            cm_read_tranche_extended(c, t, c->cmo_first_curper + k - 1, 0, 1.0);
            const double *rec = c->cmo_dskiot;
            EXPECT_NEAR(rec[0], want[t - 1][0], 0.01) << "tranche " << t;
            EXPECT_NEAR(rec[1], want[t - 1][1], 0.01) << "tranche " << t;
            EXPECT_NEAR(rec[3], want[t - 1][2], 0.01) << "tranche " << t;
        }
        if (testing::Test::HasFailure()) break;
    }
    ASSERT_EQ(qelm_stats(d.h, 1, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
    EXPECT_NEAR(d.h->qelmt_wal, fig.a_wal, 1e-6);
}

} // namespace

namespace {

// With a PAYRULE_SECTION_NON_PAYMONTH section the months between payments
// run its rules (here one that finds no BOND_VALUE to pay from); the flows
// stay the quarterly figures.
TEST(QelmCashflows, NonPaymentMonthSectionRunsBetweenPayments)
{
    const Figures fig = read_figures();
    const std::string q = std::string(TEST_DATA_DIR) + "/thinq/";
    std::string cdi = testsupport::slurp(q + "cdi/test1.cdi");
    cdi.insert(cdi.find("! Tranche \"A\""), "! DEFINE PAYRULE_SECTION_NON_PAYMONTH \"NPM\" =\n{\npay : PRINCIPAL "
                                             "SEQUENTIAL ( \"A\", \"B\" )\n}\n!\n");
    testsupport::ThinVariant deal(cdi, testsupport::slurp(q + "cdu/2006/test1.cdu"), {}, 0, 20200130);
    ASSERT_NE(deal.h, nullptr) << deal.msg();
    QELM *h = deal.h;
    h->qelm_return_if_error = 1;
    CMO *c = h->qelm_cmop;
    ASSERT_NE(c->cmo_non_paymonth_section, nullptr);
    std::string trace;
    testsupport::trace_into(c, trace);
    double v[2] = {0.0, 6.0};
    qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    testsupport::trace_off(c);
    ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
    // The section's rule in the first month without a payment (20200125) and in the second.
    EXPECT_NE(trace.find("------- 20200125 "), std::string::npos);
    EXPECT_NE(trace.find("------- 20200225 "), std::string::npos);
    for (size_t i = 0; i < 4; i++) {
        const Quarter &r = fig.q[i];
        SCOPED_TRACE("quarter " + std::to_string(i + 1));
        cm_read_tranche_extended(c, 1, c->cmo_first_curper + r.period - 1, 0, 1.0);
        EXPECT_NEAR(c->cmo_dskiot[0], r.a_prin, 0.01);
        EXPECT_NEAR(c->cmo_dskiot[1], r.a_int, 0.01);
        cm_read_tranche_extended(c, 1, c->cmo_first_curper + r.period - 2, 0, 1.0);
        EXPECT_NEAR(c->cmo_dskiot[0], 0.0, 0.01);
    }
}

} // namespace

namespace {

// Expenses in the months between payments: a MONTHLY_COLLECTION expense of
// 1 is paid every month (the thin quarterly deal's residual leaves little
// room), a MONTHLY_RULES expense of 40 falls due every
// month and a RULES expense of 25 only in the payment months (no rule pays
// either). Over the 360 months (120 payments) of the run: 40 x 360 = 14,400
// and 25 x 120 = 3,000 are owed, the monthly 1 is paid and nothing of it
// is owed; A's principal stays the quarterly figure and its interest,
// which carries the residual, is 3 less each quarter.
TEST(QelmCashflows, ExpensesBetweenPayments)
{
    const Figures fig = read_figures();
    ASSERT_EQ(fig.q.size(), 120u);
    ASSERT_EQ(fig.q.back().period, 360);
    const std::string q = std::string(TEST_DATA_DIR) + "/thinq/";
    std::string cdi = testsupport::slurp(q + "cdi/test1.cdi");
    cdi.insert(cdi.find("! CMO Block Payment Rules"),
               "EXPENSE \"FEE\" PAY_BY MONTHLY_COLLECTION NO_BUILD_TRANCHE = 1\n"
               "EXPENSE \"OWED\" PAY_BY MONTHLY_RULES NO_BUILD_TRANCHE = 40\n"
               "EXPENSE \"QTR\" PAY_BY RULES NO_BUILD_TRANCHE = 25\n!\n");
    testsupport::ThinVariant deal(cdi, testsupport::slurp(q + "cdu/2006/test1.cdu"), {}, 0, 20200130);
    ASSERT_NE(deal.h, nullptr) << deal.msg();
    QELM *h = deal.h;
    h->qelm_return_if_error = 1;
    CMO *c = h->qelm_cmop;
    double v[2] = {0.0, 6.0};
    qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
    const EXPENSE *e[3] = {};
    int n = 0;
    for (const EXPENSE *expp = c->cmo_first_expp; expp && n < 3; expp = expp->exp_next) e[n++] = expp;
    ASSERT_EQ(n, 3);
    EXPECT_NEAR(e[0]->exp_paid_amt, 1.0, 1e-9);
    EXPECT_NEAR(e[0]->exp_total_due, 0.0, 1e-9);
    EXPECT_NEAR(e[1]->exp_total_due, 14400.0, 1e-6);
    EXPECT_NEAR(e[2]->exp_total_due, 3000.0, 1e-6);
    for (size_t i = 0; i < 4; i++) {
        const Quarter &r = fig.q[i];
        SCOPED_TRACE("quarter " + std::to_string(i + 1));
        cm_read_tranche_extended(c, 1, c->cmo_first_curper + r.period - 1, 0, 1.0);
        EXPECT_NEAR(c->cmo_dskiot[0], r.a_prin, 0.01);
        // A's interest carries the quarter's residual, which the three monthly fees of 1 reduce.
        EXPECT_NEAR(c->cmo_dskiot[1], r.a_int - 3.0, 0.01);
    }
}

} // namespace
