// The student-loan fixture deal of tests/data/stl/ end to end: one
// fixed-rate loan in GRACE for six months, then in REPAY over 120 months,
// behind one tranche, opened with qelm_deal and run with qelm_cashflows at
// 0 % CPR, against the figures of its expected_figures.py; and its twin
// of tests/data/stlvals/, whose loan formula reads the loan's student-loan
// values while the loan is projected; and the same loan guaranteed and
// non-performing in the loss-modelling deal of tests/data/stlrec/.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collat/loanterms/cmostl.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/results/cmodskio.h"
#include "engine/runtime/cmo.h"
#include "support/fileio.h"
#include "support/fixture_run.h"
#include "support/tempdir.h"
#include "support/thin_figures.h"

namespace {

constexpr size_t kPeriods = 126;

// The loan's status list as read, its flows period by period (deferred
// interest in GRACE, capitalised at the move into REPAY, the level payment
// of the new balance over 120 months), the tranche's flows and its WAL.
TEST(StudentLoanFixture, GraceThenRepaymentAgainstTheIndependentFigures)
{
    const testsupport::Figures fig = testsupport::read_figures("figures.txt", "stl");
    ASSERT_EQ(fig.tr.count("STL1"), 1u);
    ASSERT_EQ(fig.tr.count("A"), 1u);
    const testsupport::Expected &loan = fig.tr.at("STL1");
    const testsupport::Expected &a = fig.tr.at("A");
    ASSERT_EQ(loan.principal.size(), kPeriods);

    testsupport::FixtureDeal d("stl", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    const POOL_INFO *pip = d.c->cmo_mpip;
    ASSERT_NE(pip, nullptr);
    const PI_STL *stl = cm_pip_stlp(pip);
    ASSERT_NE(stl, nullptr);
    EXPECT_EQ(stl->pistl_status, STL_GRACE);
    EXPECT_EQ(stl->pistl_repay_term, 120);

    for (int run = 1; run <= 2; run++) {
        SCOPED_TRACE("run " + std::to_string(run));
        ASSERT_EQ(d.run_cpr(0.0), 0) << d.msg();
        const MB *mbp = d.c->cmo_pool_mbp;
        ASSERT_NE(mbp, nullptr);
        for (size_t k = 1; k <= kPeriods; k++) {
            SCOPED_TRACE("loan period " + std::to_string(k));
            EXPECT_NEAR(mbp->mb_vinterest[k], loan.interest[k - 1], 0.01);
            EXPECT_NEAR(mbp->mb_vprincipal[k], loan.principal[k - 1], 0.01);
            EXPECT_NEAR(mbp->mb_vbalance[k], loan.balance[k - 1], 0.01);
            if (testing::Test::HasFailure()) break;
        }
        testsupport::expect_tranche_flows(d.c, 1, a.principal, a.interest, a.balance, 2);
        ASSERT_EQ(qelm_stats(d.h, 1, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
        EXPECT_NEAR(d.h->qelmt_wal, fig.wal.at("A"), 1e-6);
    }
}

// The collateral tranche's record carries the group's student-loan
// deferred interest and the interest capitalised into the balance
// (COLLAT_ACCUMDEFERINT, COLLAT_CAPITALIZEDINT) period by period: the
// deferred interest grows by 500 a month in GRACE and is gone once the
// 3,000 is capitalised at the end of period 6. The host sees those
// vectors of a whole-loan deal: the fixture with ASSET_TYPE WL on its
// first line and A a whole-loan senior tranche. Figures: expected_figures.py --deferred
// (figures_deferred.txt).
TEST(StudentLoanFixture, CollateralTrancheCarriesDeferredAndCapitalisedInterest)
{
    std::ifstream in(std::string(TEST_DATA_DIR) + "/stl/figures_deferred.txt");
    struct Row {
        int k;
        double deferred, capitalised;
    };
    std::vector<Row> rows;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string tag;
        Row r{};
        if (ls >> tag >> r.k >> r.deferred >> r.capitalised && tag == "defer") rows.push_back(r);
    }
    ASSERT_EQ(rows.size(), 7u);
    std::string cdi = testsupport::slurp(std::string(TEST_DATA_DIR) + "/stl/cdi/test1.cdi");
    const size_t first = cdi.find("! TEST1.CDI");
    ASSERT_NE(first, std::string::npos);
    cdi.replace(first, 11, "! TEST1.CDI ASSET_TYPE WL");
    const size_t type = cdi.find("\"A\" SEQ");
    ASSERT_NE(type, std::string::npos);
    cdi.replace(type, 7, "\"A\" FIX_SEN");
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "cdi");
    std::filesystem::create_directories(dir / "cdu");
    dir.write("cdi/test1.cdi", cdi);
    testsupport::FixtureDeal d(dir.path(), "TEST1", 0, 20200130, nullptr, nullptr,
                               [](QELMMISC *m) { m->qelmmisc_make_collat_tranche = 1; });
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    int collat = 0;
    for (int t = 1; t <= d.c->cmo_ntranches && !collat; t++) {
        const TRANCHE *trp = d.c->cmo_vtranches[t];
        if (trp && (trp->t_kind == 4 || trp->t_kind == 14 || trp->t_kind > 99)) collat = t;
    }
    ASSERT_GT(collat, 0);
    constexpr int kDeferred = 72, kCapitalised = 73;
    ASSERT_STREQ(qelmtv_name_list[kDeferred], "COLLAT_ACCUMDEFERINT");
    ASSERT_STREQ(qelmtv_name_list[kCapitalised], "COLLAT_CAPITALIZEDINT");
    d.h->qelm_select_qelmt_vectors[kDeferred] = d.h->qelm_select_qelmt_vectors[kCapitalised] = 1;
    ASSERT_EQ(d.run_cpr(0.0), 0) << d.msg();
    ASSERT_EQ(qelm_stats(d.h, collat, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
    const double *deferred = d.h->qelmt_vresults[kDeferred];
    const double *capitalised = d.h->qelmt_vresults[kCapitalised];
    ASSERT_NE(deferred, nullptr);
    ASSERT_NE(capitalised, nullptr);
    for (const Row &r : rows) {
        SCOPED_TRACE("period " + std::to_string(r.k));
        EXPECT_NEAR(deferred[r.k], r.deferred, 0.01);
        EXPECT_NEAR(capitalised[r.k], r.capitalised, 0.01);
    }
}

// The additional payment 10 x IN_STATUS("REPAY") x NMON_SINCE_REPAY of
// the projected loan: 0 in GRACE, 10 (k - 6) in REPAY period k, counted as
// interest and passed on to the tranche.
TEST(StudentLoanFixture, LoanFormulaReadsTheProjectedStudentLoanValues)
{
    const testsupport::Figures fig = testsupport::read_figures("figures.txt", "stlvals");
    ASSERT_EQ(fig.tr.count("STL1"), 1u);
    ASSERT_EQ(fig.tr.count("A"), 1u);
    const testsupport::Expected &loan = fig.tr.at("STL1");
    const testsupport::Expected &a = fig.tr.at("A");
    ASSERT_EQ(loan.interest.size(), kPeriods);

    testsupport::FixtureDeal d("stlvals", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(0.0), 0) << d.msg();
    const MB *mbp = d.c->cmo_pool_mbp;
    ASSERT_NE(mbp, nullptr);
    for (size_t k = 1; k <= kPeriods; k++) {
        SCOPED_TRACE("loan period " + std::to_string(k));
        EXPECT_NEAR(mbp->mb_vinterest[k], loan.interest[k - 1], 0.01);
        EXPECT_NEAR(mbp->mb_vprincipal[k], loan.principal[k - 1], 0.01);
        EXPECT_NEAR(mbp->mb_vbalance[k], loan.balance[k - 1], 0.01);
        if (testing::Test::HasFailure()) break;
    }
    testsupport::expect_tranche_flows(d.c, 1, a.principal, a.interest, a.balance, 2);
}

// The "loan k date interest principal balance liquidated recovered
// interest-lost" lines of a script's figures.
std::vector<std::array<double, 6>> read_loan_rows(const std::string &path)
{
    std::vector<std::array<double, 6>> rows;
    std::ifstream in(std::string(TEST_DATA_DIR) + "/" + path);
    EXPECT_TRUE(in.good()) << path;
    std::string line, kind;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        int k = 0;
        long date = 0;
        std::array<double, 6> r{};
        if (ls >> kind && kind == "loan" && ls >> k >> date >> r[0] >> r[1] >> r[2] >> r[3] >> r[4] >> r[5])
            rows.push_back(r);
    }
    return rows;
}

// The loan of the GRACE-then-REPAY fixture, non-performing with a 97 %
// guarantee, in a loan-level deal that models losses: the borrower pays
// nothing; the interest it capitalises at the end of GRACE stays what it
// is for a performing loan (no cash either way, nothing lost); in REPAY
// its interest is lost and of each scheduled principal 97 % is recovered
// and paid, the rest lost. A then B take the principal; B is written down
// to the collateral left at the end. The twin of tests/data/stlguar_split/
// gives the guarantee as GUAR_PCT 97:40: its first number is the principal
// guarantee, so its loan recovers the same 97 %.
class GuaranteedStudentLoan : public testing::TestWithParam<const char *> {};

TEST_P(GuaranteedStudentLoan, NonPerformingLoanRecoversItsPrincipal)
{
    const std::string folder = GetParam();
    const auto loan = read_loan_rows(folder + "/figures.txt");
    ASSERT_EQ(loan.size(), kPeriods);
    const testsupport::Figures fig = testsupport::read_figures("figures.txt", folder);
    ASSERT_EQ(fig.tr.count("A"), 1u);
    ASSERT_EQ(fig.tr.count("B"), 1u);

    testsupport::FixtureDeal d(folder, "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    EXPECT_EQ(d.c->cmo_loan_adj_on, 1);
    ASSERT_EQ(d.run_cpr(0.0), 0) << d.msg();
    const MB *mbp = d.c->cmo_pool_mbp;
    ASSERT_NE(mbp, nullptr);
    const MB &g = d.c->cmo_vgroupp[0]->group_mb;
    ASSERT_NE(mbp->mb_vlossprincipal, nullptr);
    ASSERT_NE(mbp->mb_vrecovprincipal, nullptr);
    ASSERT_NE(mbp->mb_vlossinterest, nullptr);
    ASSERT_NE(g.mb_vlossprincipal, nullptr);
    ASSERT_NE(g.mb_vrecovprincipal, nullptr);
    for (size_t k = 1; k <= kPeriods; k++) {
        SCOPED_TRACE("loan period " + std::to_string(k));
        const std::array<double, 6> &e = loan[k - 1];
        EXPECT_NEAR(mbp->mb_vinterest[k], e[0], 0.01);
        EXPECT_NEAR(mbp->mb_vprincipal[k], e[1], 0.01);
        EXPECT_NEAR(mbp->mb_vbalance[k], e[2], 0.01);
        EXPECT_NEAR(mbp->mb_vlossprincipal[k], e[3], 0.01);
        EXPECT_NEAR(mbp->mb_vrecovprincipal[k], e[4], 0.01);
        EXPECT_NEAR(mbp->mb_vlossinterest[k], e[5], 0.01);
        EXPECT_NEAR(mbp->mb_vcashflow[k], e[0] + e[1], 0.01);
        EXPECT_NEAR(g.mb_vprincipal[k], e[1], 0.01);
        EXPECT_NEAR(g.mb_vbalance[k], e[2], 0.01);
        EXPECT_NEAR(g.mb_vlossprincipal[k], e[3], 0.01);
        EXPECT_NEAR(g.mb_vrecovprincipal[k], e[4], 0.01);
        if (testing::Test::HasFailure()) break;
    }
    const char *names[2] = {"A", "B"};
    for (int t = 1; t <= 2; t++) {
        SCOPED_TRACE(names[t - 1]);
        const testsupport::Expected &e = fig.tr.at(names[t - 1]);
        testsupport::expect_tranche_flows(d.c, t, e.principal, e.interest, e.balance, 2);
    }
}

INSTANTIATE_TEST_SUITE_P(StudentLoanFixture, GuaranteedStudentLoan, testing::Values("stlrec", "stlguar_split"));

} // namespace

namespace {

// A loan of 87,654.32 at 6.25 % over 60 months, in REPAY under the run's
// delinquent-payment assumption (3 % of the balance falls delinquent each
// period, 60 % and 30 % of it cured one and two periods on), moves into
// FORBEARANCE for its months 5 to 7 (NMON_TO_STATUS FORBEARANCE 4, REPAY
// 7). The status turns the assumption off, so the delinquent-payment rows
// are 0 there, and the additional payment
//   ADDL_PMT (LOAN("PMT_DELINQ_BAL") * LOAN_STUDENT("IN_STATUS", "FORBEARANCE"))
// adds nothing. By hand, then: in forbearance the interest is deferred and
// nothing is paid, so periods 5 and 6 report neither interest nor
// principal; at the end of period 7 the interest deferred in periods 5 to
// 7 is capitalised and reported as interest and as principal taken back,
// so interest + principal is 0, the balance grows by it, and it is at most
// three periods' interest 3 B r of the balance B after period 4 (what is
// still held delinquent accrues no deferred interest). Reading the per-loan record's last delinquent
// balance instead added some 2,510 to the interest of each of the three.
TEST(StudentLoanFixture, DelinquentPaymentRowsAreZeroWhileTheStatusTurnsTheAssumptionOff)
{
    testsupport::FixtureDeal d("stldelinq", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    std::vector<double> delinq = {0.0, 3.0}, cured = {0.0, 0.6, 0.3};
    CFASSUM &a = d.h->qelm_cfassum;
    a.cfa_n_delinq_rates = 1;
    a.cfa_vdelinq_rates = delinq.data();
    a.cfa_n_delinq_recov_frac = 2;
    a.cfa_vdelinq_recov_frac = cured.data();
    ASSERT_EQ(d.run_cpr(0.0), 0) << d.msg();
    const MB *mbp = d.c->cmo_pool_mbp;
    ASSERT_NE(mbp, nullptr);
    // the assumption is in force in REPAY: part of the payment is held back
    // (period 1's interest is B0 r (1 - 0.03) = 456.5329... x 0.97)
    EXPECT_NEAR(mbp->mb_vinterest[1], 87654.32 * 0.0625 / 12 * 0.97, 1e-6);
    const double r = 0.0625 / 12, b4 = mbp->mb_vbalance[4];
    for (int k = 5; k <= 6; k++) {
        SCOPED_TRACE("period " + std::to_string(k));
        EXPECT_NEAR(mbp->mb_vinterest[k], 0.0, 1e-9);
        EXPECT_NEAR(mbp->mb_vprincipal[k], 0.0, 1e-9);
        EXPECT_NEAR(mbp->mb_vbalance[k], b4, 1e-9);
    }
    EXPECT_GT(mbp->mb_vinterest[7], 0.0);
    EXPECT_LE(mbp->mb_vinterest[7], 3 * b4 * r + 1e-6);
    EXPECT_NEAR(mbp->mb_vinterest[7] + mbp->mb_vprincipal[7], 0.0, 1e-9);
    EXPECT_NEAR(mbp->mb_vbalance[7], b4 + mbp->mb_vinterest[7], 1e-6);
}

} // namespace

namespace {

// The "support <period> <percent>" lines of a script's figures.
std::vector<double> read_support(const std::string &path)
{
    std::vector<double> pct;
    std::ifstream in(std::string(TEST_DATA_DIR) + "/" + path);
    EXPECT_TRUE(in.good()) << path;
    std::string line, kind;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        int k = 0;
        double v = 0.0;
        if (ls >> kind >> k >> v && kind == "support") pct.push_back(v);
    }
    return pct;
}

} // namespace

// A student-loan deal counts the interest its loans capitalise in a period
// in the credit-support basis and the OC of that period. The deal of
// tests/data/stlcap/ gives SUB (B) SUPPORT_PCT("SENIOR") of each period's
// principal and SENIOR (A) the rest; its student loan capitalises
// 4,392 at the end of its GRACE months (period 6), so SENIOR's support of
// period 6 is 31.6313 % (SUB's 190,000-odd over the collateral plus the
// 4,392), and B is paid 1,393.76 and A 3,012.51 of that period's principal
// (expected_figures.py, figures.txt). The same deal declared a whole-loan
// deal counts no capitalised interest: 31.8829 %, B 1,404.84 and A 3,001.42
// (figures_wholeloan.txt). Balances follow from then on.
TEST(StudentLoanFixture, CapitalisedInterestCountsInTheSupportThatSharesThePrincipal)
{
    struct Case {
        const char *kind;    // the deal-kind word of the first line
        const char *figures; // the script's output for it
    };
    for (const Case &cs : {Case{"ASSET_BACKED_STUDENTLOANS", "figures.txt"}, Case{"WHOLE_LOAN", "figures_wholeloan.txt"}}) {
        SCOPED_TRACE(cs.kind);
        const testsupport::Figures fig = testsupport::read_figures(cs.figures, "stlcap");
        ASSERT_EQ(fig.tr.count("A"), 1u);
        ASSERT_EQ(fig.tr.count("B"), 1u);
        const std::vector<double> support = read_support(std::string("stlcap/") + cs.figures);
        ASSERT_EQ(support.size(), kPeriods);
        std::string cdi = testsupport::slurp(std::string(TEST_DATA_DIR) + "/stlcap/cdi/test1.cdi");
        const std::string first = "! TEST1.CDI ASSET_BACKED_STUDENTLOANS\n";
        ASSERT_EQ(cdi.rfind(first, 0), 0u);
        cdi = "! TEST1.CDI " + std::string(cs.kind) + "\n" + cdi.substr(first.size());
        testsupport::TempDir dir;
        std::filesystem::create_directories(dir / "cdi");
        std::filesystem::create_directories(dir / "cdu");
        dir.write("cdi/test1.cdi", cdi);
        testsupport::FixtureDeal d(dir.path(), "TEST1", 0, 20200130);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        ASSERT_EQ(d.c->cmo_support_enabled, 1);
        ASSERT_EQ(d.run_cpr(0.0), 0) << d.msg();
        for (int t = 1; t <= 2; t++) {
            const testsupport::Expected &e = fig.tr.at(t == 1 ? "A" : "B");
            ASSERT_EQ(e.principal.size(), kPeriods);
            for (size_t k = 0; k < kPeriods; k++) {
                SCOPED_TRACE("tranche " + std::to_string(t) + " period " + std::to_string(k + 1) + ", SENIOR's support " +
                             std::to_string(support[k]) + " %");
                cm_read_tranche_extended(d.c, t, d.c->cmo_first_curper + (int)k, 0, 1.0);
                EXPECT_NEAR(d.c->cmo_dskiot[0], e.principal[k], 0.01);
                /* The last period pays the collateral off: what the rules
                ** left on a bond then goes with it (not the script's). */
                if (k + 1 < kPeriods) {
                    EXPECT_NEAR(d.c->cmo_dskiot[3], e.balance[k], 0.01);
                }
                if (testing::Test::HasFailure()) break;
            }
        }
    }
}
