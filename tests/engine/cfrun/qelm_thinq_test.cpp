// The cash-flow run of the thin deal paid quarterly (tests/data/thinq/:
// DEAL_PAYRULE_FREQ Q, blocks at 3.5 with FREQ Q) at issue and 6% CPR,
// against tests/data/thinq/expected_figures.py (figures_cpr6.txt): the
// months between payments collect the pool's cash and pay nothing; each
// payment month pays the quarter's principal and the residual; A's WAL.
// From the update month at 0, 6 and 12 % CPR (figures_update_cpr*.txt).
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
    std::vector<std::pair<int, double>> surplus; // (run period, the deal's surplus)
};

Figures read_figures(const char *name = "figures_cpr6.txt")
{
    Figures f;
    std::ifstream in(std::string(TEST_DATA_DIR) + "/thinq/" + name);
    EXPECT_TRUE(in.good()) << name;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind;
        ls >> kind;
        if (kind == "A_wal") ls >> f.a_wal;
        if (kind == "surplus") {
            std::pair<int, double> e;
            ls >> e.first >> e.second;
            f.surplus.push_back(e);
        }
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

// Run period k (1-based) of both tranches against the quarterly figures:
// payment months pay the quarter, the months between pay nothing.
void expect_quarters(CMO *c, const Figures &fig, int periods, double a0, double b0)
{
    double prev_a = a0, prev_b = b0;
    size_t next = 0;
    for (int k = 1; k <= periods; k++) {
        SCOPED_TRACE("run period " + std::to_string(k));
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
        if (testing::Test::HasFailure()) return;
    }
    EXPECT_EQ(next, fig.q.size());
}

// Opened from its update month (settlement 20200630), the quarterly deal
// runs from period 7 with its pool's 354 months: each quarter's cash pays
// three months of block interest and the residual to A, at 0, 6 and 12 %
// CPR. The host reads the deal's surplus element by element beside A's
// vectors: element 1, the first run period, pays none; each payment
// month's element holds its quarter's residual.
TEST(QelmCashflows, QuarterlyDealFromItsUpdateMonth)
{
    for (const char *cpr : {"0", "6", "12"}) {
        SCOPED_TRACE(std::string("CPR ") + cpr);
        const Figures fig = read_figures(("figures_update_cpr" + std::string(cpr) + ".txt").c_str());
        ASSERT_EQ(fig.q.size(), 118u);
        testsupport::FixtureDeal d("thinq");
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        d.h->qelm_select_qelmt_vectors[QELMTV_SURPLUS] = 1;
        ASSERT_EQ(d.run_cpr(std::stod(cpr)), 0) << d.msg();
        expect_quarters(d.c, fig, 354, 5500000.0, 4000000.0);
        ASSERT_EQ(qelm_stats(d.h, 1, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
        const double *v = d.h->qelm_vsurplus;
        ASSERT_NE(v, CMO_ZEROVECT);
        EXPECT_EQ(v[1], 0.0);
        double elements = 0, script = 0;
        for (int k = 1; k <= 354; k++) elements += v[k];
        for (const auto &e : fig.surplus) {
            EXPECT_NEAR(v[e.first], e.second, 0.01) << "element " << e.first;
            script += e.second;
        }
        EXPECT_NEAR(elements, script, 0.05);
        EXPECT_EQ(d.h->qelmt_matures, 354);
    }
}

// The update file of the fixture once counted 355 months left in its pool,
// one more than the deal's six monthly payments from January leave: the
// pool's last month (run month 355) then falls a month after a payment
// month, and its cash is paid out two months later with three months of
// block interest on it. The bonds are owed more interest than the pool
// brought in that quarter: the run reports the deal's negative residual
// (expected_figures.py --update --remterm 355).
TEST(QelmCashflows, QuarterlyDealWhosePoolEndsBetweenPayments)
{
    const std::string q = std::string(TEST_DATA_DIR) + "/thinq/";
    const std::string cdu = testsupport::with_line(testsupport::slurp(q + "cdu/2006/test1.cdu"),
                                                   "0.5 0.5 354 354 360", "0.5 0.5 355 355 360");
    struct Row {
        double cpr;
        const char *msg;
    } rows[] = {{0.0, "Deal has NEGATIVE residual of $-237.33"},
                {6.0, "Deal has NEGATIVE residual of $-38.25"},
                {12.0, "Deal has NEGATIVE residual of $-5.47"}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.cpr);
        testsupport::ThinVariant deal(testsupport::slurp(q + "cdi/test1.cdi"), cdu);
        ASSERT_NE(deal.h, nullptr) << deal.msg();
        deal.h->qelm_return_if_error = 1;
        CMO *c = deal.h->qelm_cmop;
        double v[2] = {0.0, r.cpr};
        qelm_cashflows(deal.h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        EXPECT_NE(cm_cmoerrp(c)->cmoerr_errflag, 0);
        EXPECT_EQ(std::string(cm_cmoerrp(c)->cmoerr_msgbuf).find(r.msg), 0u) << cm_cmoerrp(c)->cmoerr_msgbuf;
    }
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
