// The cash-flow run of the PIK fixture (tests/data/pik/, the thin deal
// whose interest-only pool of 9,511,728.39 with 7 months left pays 5.375
// in cash and 2.125 in kind by ACTUAL360, 41,250.37 of its balance paid in
// kind before) at CPR 6 against the figures of its expected_figures.py
// (output in figures_cpr6.txt): each period's PIK amount is capitalised
// into the balance, the PIK balance goes back with the principal in its
// share of the balance, and maturity pays the whole grown balance. Nothing
// expected here is computed by the engine.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/groups/cmogroup_vect.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/results/cmodskio.h"
#include "support/fixture_run.h"
#include "support/deal_expr.h"
#include "support/fileio.h"
#include "support/tempdir.h"

namespace {

const double kSmm6 = 1.0 - std::pow(0.94, 1.0 / 12.0);

double six_cpr(QELM *, void *, int, int, int) { return kSmm6; }

struct PikRow {
    int k = 0;
    double start = 0, cash = 0, principal = 0, end = 0, amount = 0, paid_back = 0, pik_balance = 0;
};

std::vector<PikRow> read_pik_figures(const char *file = "figures_cpr6.txt")
{
    std::ifstream in(std::string(TEST_DATA_DIR) + "/pik/" + file);
    std::vector<PikRow> rows;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string tag;
        ls >> tag;
        if (tag != "pool") continue;
        PikRow r;
        long date = 0;
        int days = 0;
        ls >> r.k >> date >> days >> r.start >> r.cash >> r.principal >> r.end >> r.amount >> r.paid_back >>
            r.pik_balance;
        rows.push_back(r);
    }
    return rows;
}

double at(const double *v, int k) { return v ? v[k] : -1e30; }

struct PikDefaultRow : PikRow {
    double pik_defaulted = 0, liquidated = 0, recovered = 0, new_defaults = 0, performing = 0;
};

// The "pool" lines of a run with defaults (expected_figures.py --cdr),
// each with the "loss" line after it.
std::vector<PikDefaultRow> read_pik_default_figures(const char *file)
{
    std::ifstream in(std::string(TEST_DATA_DIR) + "/pik/" + file);
    std::vector<PikDefaultRow> rows;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string tag;
        ls >> tag;
        if (tag == "loss") {
            int k = 0;
            ls >> k;
            if (!rows.empty() && rows.back().k == k) ls >> rows.back().new_defaults >> rows.back().performing;
            continue;
        }
        if (tag != "pool") continue;
        PikDefaultRow r;
        long date = 0;
        int days = 0;
        ls >> r.k >> date >> days >> r.start >> r.cash >> r.principal >> r.end >> r.amount >> r.paid_back >>
            r.pik_balance >> r.pik_defaulted >> r.liquidated >> r.recovered;
        rows.push_back(r);
    }
    return rows;
}

void make_collat_tranche(QELMMISC *m) { m->qelmmisc_make_collat_tranche = 1; }

// The collateral pseudo tranche the host asked for.
int collat_trancheno(CMO *c)
{
    for (int t = 1; t <= c->cmo_ntranches; t++) {
        const TRANCHE *trp = c->cmo_vtranches[t];
        if (trp && (trp->t_kind == 4 || trp->t_kind == 14 || trp->t_kind > 99)) return t;
    }
    return 0;
}

// The PIK result vectors of the collateral tranche (codes 99 to 101), with
// the figure each carries.
struct PikVect {
    int code;
    const char *name;
    double PikRow::*field;
};
const PikVect kPikVects[] = {
    {99, "COLLAT_PIKCURBAL", &PikRow::pik_balance},
    {100, "COLLAT_PIKCURPMT", &PikRow::paid_back},
    {101, "COLLAT_PIKCURAMT", &PikRow::amount},
};

TEST(QelmCashflows, PikLoanCapitalisesItsInterestInKind)
{
    const std::vector<PikRow> rows = read_pik_figures();
    ASSERT_EQ(rows.size(), 7u);
    testsupport::FixtureDeal d("pik");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    CMO *c = d.c;
    const MB &mb = c->cmo_vgroupp[0]->group_mb;
    ASSERT_NE(mb.mb_vpikbal, nullptr);
    ASSERT_NE(mb.mb_vpikamt, nullptr);
    ASSERT_NE(mb.mb_vpikpmt, nullptr);
    EXPECT_NEAR(mb.mb_vbalance[0], rows[0].start, 0.01);
    EXPECT_NEAR(mb.mb_vpikbal[0], 41250.37, 0.01);
    double a_paid = 0, b_paid = 0;
    for (int k = 1; k <= 9; k++) {
        SCOPED_TRACE("run period " + std::to_string(k));
        const bool in = k <= 7;
        const PikRow r = in ? rows[(size_t)k - 1] : PikRow{};
        EXPECT_NEAR(mb.mb_vinterest[k], r.cash, 0.01);
        EXPECT_NEAR(mb.mb_vprincipal[k], r.principal, 0.01);
        EXPECT_NEAR(mb.mb_vcashflow[k], r.cash + r.principal, 0.01);
        EXPECT_NEAR(mb.mb_vbalance[k], r.end, 0.01);
        EXPECT_NEAR(at(mb.mb_vpikamt, k), r.amount, 0.01);
        EXPECT_NEAR(at(mb.mb_vpikpmt, k), r.paid_back, 0.01);
        EXPECT_NEAR(at(mb.mb_vpikbal, k), r.pik_balance, 0.01);
        EXPECT_NEAR(at(mb.mb_vpikbal_def, k), 0.0, 1e-9);
        // The pool's principal goes to A, then to B.
        for (int t = 1; t <= 2; t++) {
            cm_read_tranche_extended(c, t, c->cmo_first_curper + k - 1, 0, 1.0);
            (t == 1 ? a_paid : b_paid) += c->cmo_dskiot[0];
        }
        if (testing::Test::HasFailure()) break;
    }
    EXPECT_NEAR(a_paid, 5500000.0, 0.01);
    EXPECT_NEAR(b_paid, 4000000.0, 0.01);

    // The deal's COLL() PIK values read what the run kept, here as a
    // formula at the end of collateral period 3 reads them: nothing
    // defaulted, so the performing balance without PIK is the balance less
    // the PIK balance.
    c->cmo_collatper = 3;
    const PikRow &r2 = rows[1], &r3 = rows[2];
    const struct {
        const char *expr;
        double want;
    } reads[] = {
        {"COLL(\"PIKBAL\")", r3.pik_balance},
        {"COLL(\"PREV_PIKBAL\")", r2.pik_balance},
        {"COLL(\"PIKAMT\",\"LAGMON_0\")", r3.amount},
        {"COLL(\"PIKPMT\",\"LAGMON_0\")", r3.paid_back},
        {"COLL(\"PIKAMT\",\"LAGMON_1\")", r2.amount},
        {"COLL(\"PERFBAL_NOPIK\")", r3.end - r3.pik_balance},
        {"COLL(\"DEFBAL_NOPIK\")", 0.0},
    };
    for (const auto &e : reads) {
        SCOPED_TRACE(e.expr);
        std::string err;
        EXPECT_NEAR(testsupport::eval_deal_expr(d, e.expr, &err), e.want, 0.01);
        EXPECT_EQ(err, "");
    }
}

// The host's result vectors COLLAT_PIKCURBAL, COLLAT_PIKCURPMT and
// COLLAT_PIKCURAMT of the collateral tranche (made at the host's request)
// carry each period's PIK balance, PIK paid back with the principal and
// interest paid in kind, as the pool's calculator vectors do: on the
// fixture, and on its one-line variant whose PIK rate is the formula
// (2.125 + 0.125 * COLLATPER), so 2.25 in period 1 up to 3.0 in period 7
// (expected_figures.py --rate-step 0.125, figures_pikrate_cpr6.txt).
TEST(QelmCashflows, PikResultVectorsOfTheCollateralTranche)
{
    const struct Case {
        const char *what;
        const char *rate; // the PIK clause's rate, or nullptr: the fixture's 2.125
        const char *figures;
    } cases[] = {
        {"PIK rate 2.125", nullptr, "figures_cpr6.txt"},
        {"PIK rate formula", "(2.125 + 0.125 * COLLATPER);", "figures_pikrate_cpr6.txt"},
    };
    const std::string src = std::string(TEST_DATA_DIR) + "/pik/";
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.what);
        const std::vector<PikRow> rows = read_pik_figures(cs.figures);
        ASSERT_EQ(rows.size(), 7u);
        testsupport::TempDir dir;
        std::filesystem::create_directories(dir / "cdi");
        std::filesystem::create_directories(dir / "cdu/2006");
        dir.write("cdi/test1.cdi", testsupport::slurp(src + "cdi/test1.cdi"));
        std::string cdu = testsupport::slurp(src + "cdu/2006/test1.cdu");
        if (cs.rate) {
            const std::string from = "PIK ( 2.125 ";
            const size_t at = cdu.find(from);
            ASSERT_NE(at, std::string::npos);
            cdu.replace(at, from.size(), std::string("PIK ( ") + cs.rate + " ");
        }
        dir.write("cdu/2006/test1.cdu", cdu);
        testsupport::FixtureDeal d(dir.path(), "TEST1", 1, 20200630, nullptr, nullptr, make_collat_tranche);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        CMO *c = d.c;
        const int collat = collat_trancheno(c);
        ASSERT_GT(collat, 0);
        for (const PikVect &v : kPikVects) {
            ASSERT_STREQ(qelmtv_name_list[v.code], v.name);
            d.h->qelm_select_qelmt_vectors[v.code] = 1;
        }
        ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
        const MB &mb = c->cmo_vgroupp[0]->group_mb;
        for (int k = 1; k <= 7; k++) {
            SCOPED_TRACE("run period " + std::to_string(k));
            const PikRow &r = rows[(size_t)k - 1];
            EXPECT_NEAR(mb.mb_vbalance[k], r.end, 0.01);
            EXPECT_NEAR(mb.mb_vprincipal[k], r.principal, 0.01);
            EXPECT_NEAR(at(mb.mb_vpikamt, k), r.amount, 0.01);
        }
        ASSERT_EQ(qelm_stats(d.h, collat, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
        for (const PikVect &v : kPikVects) {
            SCOPED_TRACE(v.name);
            const double *r = d.h->qelmt_vresults[v.code];
            ASSERT_NE(r, nullptr);
            for (int k = 1; k <= 7; k++) {
                SCOPED_TRACE("run period " + std::to_string(k));
                EXPECT_NEAR(r[k], rows[(size_t)k - 1].*v.field, 0.01);
            }
        }
    }
}

// The same loan paid month by month in payment-to-payment mode (the host
// giving the SMM of CPR 6 each month): each month's PIK balance, amount
// and PIK paid back, and the balances, are the figures again.
TEST(QelmPmtToPmt, PikLoanPaysInKindMonthByMonth)
{
    const std::vector<PikRow> rows = read_pik_figures();
    ASSERT_EQ(rows.size(), 7u);
    testsupport::FixtureDeal d("pik");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    qelm_set_pmt_to_pmt_mode(d.h, 0, six_cpr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
    const int nt = d.c->cmo_ntranches;
    std::vector<double> prin(nt + 1), intr(nt + 1), cf(nt + 1), bal(nt + 1);
    for (int m = 1; m <= 7; m++) {
        SCOPED_TRACE("month " + std::to_string(m));
        const int rc = qelm_pay_1period(d.h, m, prin.data(), intr.data(), cf.data(), bal.data());
        ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
        ASSERT_LE(rc, 1);
        const MB &mb = d.c->cmo_vgroupp[0]->group_mb;
        const PikRow &r = rows[(size_t)m - 1];
        EXPECT_NEAR(mb.mb_vbalance[m], r.end, 0.01);
        EXPECT_NEAR(mb.mb_vprincipal[m], r.principal, 0.01);
        EXPECT_NEAR(mb.mb_vinterest[m], r.cash, 0.01);
        EXPECT_NEAR(at(mb.mb_vpikamt, m), r.amount, 0.01);
        EXPECT_NEAR(at(mb.mb_vpikpmt, m), r.paid_back, 0.01);
        EXPECT_NEAR(at(mb.mb_vpikbal, m), r.pik_balance, 0.01);
        if (m == 1) {
            EXPECT_NEAR(at(mb.mb_vpikbal, 0), 41250.37, 0.01);
        }
        if (testing::Test::HasFailure()) break;
    }
}


// The loan as a whole-loan deal's (the fixture with ASSET_TYPE WL, a WL
// pool line and whole-loan tranche types) with defaults at 3 CDR, 60 %
// lost at their liquidation two months later: the defaulted loans take
// their share of the PIK balance with them into the defaulted PIK balance,
// which falls as they are liquidated and is gone at maturity; the
// performing PIK balance accrues on the loans still paying. Figures:
// expected_figures.py --cdr 3 --severity 60 --lag 2
// (figures_cdr3_sev60_lag2.txt), each period's pool vectors and the
// collateral tranche's PIK result vectors, with its performing balance
// and the month's new defaults (COLLAT_PERFORMING_BAL,
// COLLAT_NEW_DEFAULT_AMT).
TEST(QelmCashflows, PikLoanWithDefaultsKeepsItsDefaultedPikBalance)
{
    const std::vector<PikDefaultRow> rows = read_pik_default_figures("figures_cdr3_sev60_lag2.txt");
    ASSERT_EQ(rows.size(), 7u);
    const std::string src = std::string(TEST_DATA_DIR) + "/pik/";
    auto edit = [](std::string text, const std::string &from, const std::string &to) {
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
        return text;
    };
    std::string cdi = testsupport::slurp(src + "cdi/test1.cdi");
    cdi = edit(cdi, "! TEST1.CDI", "! TEST1.CDI ASSET_TYPE WL");
    cdi = edit(cdi, "   FNMA    2020", "   WL      2020");
    cdi = edit(cdi, "M POOL1 FNMA", "M POOL1 WL");
    cdi = edit(cdi, "\"A\" SEQ", "\"A\" FIX_SEN");
    cdi = edit(cdi, "\"B\" SEQ", "\"B\" FIX_JUN");
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "cdi");
    std::filesystem::create_directories(dir / "cdu/2006");
    dir.write("cdi/test1.cdi", cdi);
    dir.write("cdu/2006/test1.cdu", edit(testsupport::slurp(src + "cdu/2006/test1.cdu"), "M POOL1 FNMA", "M POOL1 WL"));
    testsupport::FixtureDeal d(dir.path(), "TEST1", 1, 20200630, nullptr, nullptr, make_collat_tranche);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    CMO *c = d.c;
    const int collat = collat_trancheno(c);
    ASSERT_GT(collat, 0);
    std::vector<double> cdr{0.0, 3.0}, sev{0.0, 60.0};
    CFASSUM &a = d.h->qelm_cfassum;
    a.cfa_loss_type = 2; // CDR
    a.cfa_loss_n_defaults = 1;
    a.cfa_loss_vdefaults = cdr.data();
    a.cfa_loss_n_severity = 1;
    a.cfa_loss_vseverity = sev.data();
    a.cfa_loss_recov_lag = 2;
    for (const PikVect &v : kPikVects) d.h->qelm_select_qelmt_vectors[v.code] = 1;
    constexpr int kPerforming = 96, kNewDefaults = 97;
    ASSERT_STREQ(qelmtv_name_list[kPerforming], "COLLAT_PERFORMING_BAL");
    ASSERT_STREQ(qelmtv_name_list[kNewDefaults], "COLLAT_NEW_DEFAULT_AMT");
    d.h->qelm_select_qelmt_vectors[kPerforming] = d.h->qelm_select_qelmt_vectors[kNewDefaults] = 1;
    const int rc = d.run_cpr(6.0);
    const int stats = rc == 0 ? qelm_stats(d.h, collat, 0.0, QELMPY_YIELD, 5.5) : -1;
    // The vectors are the test's: the handle lets go of them.
    a.cfa_loss_type = 0;
    a.cfa_loss_n_defaults = a.cfa_loss_n_severity = 0;
    a.cfa_loss_vdefaults = a.cfa_loss_vseverity = nullptr;
    ASSERT_EQ(rc, 0) << d.msg();
    ASSERT_EQ(stats, 0) << d.msg();
    const MB &mb = c->cmo_vgroupp[0]->group_mb;
    for (int k = 1; k <= 7; k++) {
        SCOPED_TRACE("run period " + std::to_string(k));
        const PikDefaultRow &r = rows[(size_t)k - 1];
        EXPECT_NEAR(mb.mb_vinterest[k], r.cash, 0.01);
        EXPECT_NEAR(mb.mb_vprincipal[k], r.principal, 0.01);
        EXPECT_NEAR(mb.mb_vbalance[k], r.end, 0.01);
        EXPECT_NEAR(at(mb.mb_vlossprincipal, k), r.liquidated, 0.01);
        EXPECT_NEAR(at(mb.mb_vrecovprincipal, k), r.recovered, 0.01);
        EXPECT_NEAR(at(mb.mb_vpikamt, k), r.amount, 0.01);
        EXPECT_NEAR(at(mb.mb_vpikpmt, k), r.paid_back, 0.01);
        EXPECT_NEAR(at(mb.mb_vpikbal, k), r.pik_balance, 0.01);
        EXPECT_NEAR(at(mb.mb_vpikbal_def, k), r.pik_defaulted, 0.01);
        for (const PikVect &v : kPikVects) {
            const double *res = d.h->qelmt_vresults[v.code];
            ASSERT_NE(res, nullptr) << v.name;
            EXPECT_NEAR(res[k], r.*v.field, 0.01) << v.name;
        }
        // The month's new defaults and the balance still performing.
        const double *perf = d.h->qelmt_vresults[kPerforming], *defs = d.h->qelmt_vresults[kNewDefaults];
        ASSERT_NE(perf, nullptr);
        ASSERT_NE(defs, nullptr);
        EXPECT_NEAR(perf[k], r.performing, 0.01) << "COLLAT_PERFORMING_BAL";
        EXPECT_NEAR(defs[k], r.new_defaults, 0.01) << "COLLAT_NEW_DEFAULT_AMT";
    }
}

// The three-class deal of tests/data/pikclass/: C's class earns interest
// on its interest shortfall AS_BALANCE, so the part of C's coupon that the
// collection no longer covers once MEZZ has taken its principal is added to
// C's balance, and C's coupon runs on that balance; from period 25 on, what
// C's coupon leaves pays the shortfall back through the INTSHORT rule, as
// principal. Over C's whole life, its balance and its PIKCURBAL, PIKCURPMT
// and PIKCURAMT: the interest paid in kind that the balance carries, the
// part of it settled through the balance in the period, and the period's
// new shortfall. Figures: expected_figures.py (figures_cpr6.txt), run at
// issue at CPR 6.
TEST(QelmCashflows, PikClassReportsItsInterestPaidInKind)
{
    struct Row {
        int k;
        double balance, pik_balance, paid_back, amount;
    };
    // Each "pik" line: period, C's balance, PIK balance, settled, added.
    std::vector<Row> rows;
    {
        std::ifstream in(std::string(TEST_DATA_DIR) + "/pikclass/figures_cpr6.txt");
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream ls(line);
            std::string tag;
            Row r{};
            if (ls >> tag >> r.k >> r.balance >> r.pik_balance >> r.paid_back >> r.amount && tag == "pik")
                rows.push_back(r);
        }
    }
    ASSERT_EQ(rows.size(), 277u);
    testsupport::FixtureDeal d("pikclass", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    const struct {
        int code;
        const char *name;
        double Row::*field;
    } vects[] = {
        {31, "PIKCURBAL", &Row::pik_balance},
        {32, "PIKCURPMT", &Row::paid_back},
        {33, "PIKCURAMT", &Row::amount},
    };
    for (const auto &v : vects) {
        ASSERT_STREQ(qelmtv_name_list[v.code], v.name);
        d.h->qelm_select_qelmt_vectors[v.code] = 1;
    }
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    constexpr int kC = 3;
    ASSERT_STREQ(d.c->cmo_vtranches[kC]->t_name, "C");
    ASSERT_EQ(qelm_stats(d.h, kC, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
    const double *bal = d.h->qelmt_vresults[3];
    ASSERT_NE(bal, nullptr);
    for (const Row &r : rows) {
        SCOPED_TRACE("period " + std::to_string(r.k));
        EXPECT_NEAR(bal[r.k], r.balance, 0.01) << "BALANCE";
        for (const auto &v : vects) {
            const double *res = d.h->qelmt_vresults[v.code];
            ASSERT_NE(res, nullptr) << v.name;
            EXPECT_NEAR(res[r.k], r.*v.field, 0.01) << v.name;
        }
    }
}

} // namespace
