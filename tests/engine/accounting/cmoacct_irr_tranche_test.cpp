// The pseudo tranche of an IRR account through a cash-flow run: the thin
// deal at issue with an account "I1" of 500,000 at 0 % on tranche A
// (tests/data/thinirr/), at 6 % CPR, against the figures of
// tests/data/thinirr/expected_figures.py (figures_cpr6.txt). The account's
// tranche shows what the account was paid, all principal at a rate of 0, and
// what it still holds; after the period that pays it off it shows nothing
// while A goes on paying. Nothing expected here is computed by the engine.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "engine/clock/cmoclock.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoutil.h"
#include "support/fixture_run.h"
#include "support/tempdir.h"
#include "support/thin_figures.h"
#include "support/thin_variant.h"

namespace {

// The host asks for the pseudo tranches (collateral, credits, IRR accounts).
void with_pseudo_tranches(QELMMISC *m) { m->qelmmisc_make_collat_tranche = 1; }

// A run made before on the same deal (at 20 % CPR, which pays the account
// off in its first periods) leaves nothing behind: the account starts the
// 6 % run from its 500,000 again and gives the same figures.
TEST(IrrTranche, ShowsTheAccountsPaymentsAndBalance)
{
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6.txt", "thinirr");
    ASSERT_EQ(fig.tr.count("I1"), 1u);
    for (double run_before : {0.0, 20.0}) {
        SCOPED_TRACE(run_before);
        testsupport::FixtureDeal d("thinirr", "TEST1", 0, 20200130, nullptr, nullptr, with_pseudo_tranches);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        int irr_no = 0;
        for (TRANCHE *t = d.c->cmo_first_trp; t; t = t->t_next)
            if (t->t_irr && cm_longname(t->t_name) == std::string("I1")) irr_no = t->t_trancheno;
        ASSERT_GT(irr_no, 2);
        if (run_before > 0) {
            ASSERT_EQ(d.run_cpr(run_before), 0) << d.msg();
        }
        ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
        {
            SCOPED_TRACE("A");
            const testsupport::Expected &e = fig.tr.at("A");
            testsupport::expect_tranche_flows(d.c, 1, e.principal, e.interest, e.balance);
        }
        {
            SCOPED_TRACE("I1");
            const testsupport::Expected &e = fig.tr.at("I1");
            // the periods after the last one of the script show nothing
            testsupport::expect_tranche_flows(d.c, irr_no, e.principal, e.interest, e.balance, 12);
        }
    }
}

// An account at 5 % on a quarterly tranche (tests/data/thinirrq/: B pays
// from 20200325 every third month) accretes its interest over B's accrual
// days and is paid in B's pay months only: in the months between, its
// tranche shows no payment and the balance it still holds. Its interest is
// no cash of the deal (A, which takes what is left, is not touched by it).
// Against tests/data/thinirrq/expected_figures.py (figures_cpr6.txt).
TEST(IrrTranche, AccountOnAQuarterlyTrancheAccretesAndIsPaidInItsPayMonthsOnly)
{
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6.txt", "thinirrq");
    testsupport::FixtureDeal d("thinirrq", "TEST1", 0, 20200130, nullptr, nullptr, with_pseudo_tranches);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    int irr_no = 0;
    for (TRANCHE *t = d.c->cmo_first_trp; t; t = t->t_next)
        if (t->t_irr) irr_no = t->t_trancheno;
    ASSERT_GT(irr_no, 2);
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    const std::pair<const char *, int> tranches[] = {{"A", 1}, {"B", 2}, {"I1", irr_no}};
    for (const auto &[name, no] : tranches) {
        SCOPED_TRACE(name);
        const testsupport::Expected &e = fig.tr.at(name);
        // once paid off the account shows nothing
        testsupport::expect_tranche_flows(d.c, no, e.principal, e.interest, e.balance, no == irr_no ? 6 : 0);
    }
}

// The block an IRR account carries pays on the calendar of its tranche's
// first block (A: first pay date 20200225, period 1 of the deal, on the
// 25th): the deal's clock set-up gives it its pay day and first period as
// it does the deal's blocks, at issue and from an update month.
TEST(IrrTranche, AccountsBlockHasItsClock)
{
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        testsupport::FixtureDeal d("thinirr", "TEST1", mode, mode ? 20200630 : 20200130);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        const IRR *irrp = d.c->cmo_first_irrp;
        ASSERT_NE(irrp, nullptr);
        EXPECT_EQ(irrp->irr_block.pb_paydd, 25);
        EXPECT_EQ(irrp->irr_block.pb_firstpay_curper, 1);
    }
}

} // namespace

namespace {

// An account whose rate is a standardized #var of type IRR_RATE earns the
// variable's value: tests/data/thinirrq with "AT #R" and DEFINE
// STANDARDIZE IRR_RATE #R = 5 (the type declared in the base-file
// directory's STANDVAR.IDL) gives the figures of the account AT 5
// (tests/data/thinirrq/expected_figures.py, figures_cpr6.txt). Before, the
// variable was never read and the account earned nothing (period 2
// interest 0 in place of 4,166.67).
TEST(IrrTranche, AccountAtAStandardizedRateEarnsTheVariablesValue)
{
    const std::string src = std::string(TEST_DATA_DIR) + "/thinirrq/";
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "cdi");
    std::filesystem::create_directories(dir / "cdu");
    dir.write("cdi/test1.cdi", testsupport::with_line(testsupport::slurp(src + "cdi/test1.cdi"), "IRR \"I1\" OF \"B\" AT 5",
                                                      "DEFINE STANDARDIZE IRR_RATE #R = 5\nIRR \"I1\" OF \"B\" AT #R"));
    // The standard-variable types of the DEFINE tests' table, and IRR_RATE.
    const std::string idl = testsupport::slurp(std::string(TEST_DATA_DIR) + "/parse/standvar/standvar.idl");
    dir.write("cdi/standvar.idl", idl.substr(0, idl.find("=END\n") + 5) + "IRR_RATE|NO|NA|YES| | |Rate of an IRR account\n");
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6.txt", "thinirrq");
    testsupport::FixtureDeal d(dir.path(), "TEST1", 0, 20200130, nullptr, nullptr, with_pseudo_tranches);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_GE(d.c->cmo_first_irrp->irr_rate_varno, 0);
    int irr_no = 0;
    for (TRANCHE *t = d.c->cmo_first_trp; t; t = t->t_next)
        if (t->t_irr) irr_no = t->t_trancheno;
    ASSERT_GT(irr_no, 2);
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    const testsupport::Expected &e = fig.tr.at("I1");
    testsupport::expect_tranche_flows(d.c, irr_no, e.principal, e.interest, e.balance, 6);
}

} // namespace

namespace {

// An account the latest update reports at 0 holds the balance dated for
// the latest month since its tranche last paid: tests/data/irrdatedbal/
// (thinirrq's account with BALANCE ASOF_CDU 20200501 488,888.88 and
// 20200701 463,219.57; the update as of 20200801 gives I1 BALANCE 0; B
// pays in March, June, September). The run starts in September, B's pay
// month: the account accretes b x 5 % x 90/360 over B's accrual days
// 20200601-20200901 (30/360), then takes B's cash, at most what it holds,
// so its principal plus its end balance is b whatever B pays.
//   July's 463,219.57: interest 463,219.57 x 0.05 x 90 / 360 = 5,790.24
//   a walk that stops at June (only May dated): b = 0, nothing
//   an update balance of 455,000 stands: interest 5,687.50
// Before, the account started from the update's 0 and showed nothing.
TEST(IrrTranche, AccountReportedAtZeroStartsFromItsDatedBalanceSinceItLastPaid)
{
    const std::string src = std::string(TEST_DATA_DIR) + "/irrdatedbal/";
    const struct {
        const char *what, *cdi_from, *cdi_to, *cdu_from, *cdu_to;
        double b, interest;
    } cases[] = {
        {"July's dated balance", nullptr, nullptr, nullptr, nullptr, 463219.57, 5790.24},
        {"the walk stops at B's pay month",  " BALANCE ASOF_CDU 20200701 463219.57", "", nullptr, nullptr, 0.0, 0.0},
        {"a balance the update reports stands", nullptr, nullptr, "IRR \"I1\" BALANCE 0", "IRR \"I1\" BALANCE 455000",
         455000.0, 5687.50},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        testsupport::TempDir dir;
        std::filesystem::create_directories(dir / "cdi");
        std::filesystem::create_directories(dir / "cdu/2008");
        std::string cdi = testsupport::slurp(src + "cdi/test1.cdi");
        std::string cdu = testsupport::slurp(src + "cdu/2008/test1.cdu");
        if (k.cdi_from) cdi = testsupport::with_line(cdi, k.cdi_from, k.cdi_to);
        if (k.cdu_from) cdu = testsupport::with_line(cdu, k.cdu_from, k.cdu_to);
        dir.write("cdi/test1.cdi", cdi);
        dir.write("cdu/2008/test1.cdu", cdu);
        testsupport::FixtureDeal d(dir.path(), "TEST1", 1, 20200830, nullptr, nullptr, with_pseudo_tranches);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        int irr_no = 0;
        for (TRANCHE *t = d.c->cmo_first_trp; t; t = t->t_next)
            if (t->t_irr) irr_no = t->t_trancheno;
        ASSERT_GT(irr_no, 2);
        ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
        ASSERT_EQ(cm_clock_curper_to_paydate(d.c, d.c->cmo_first_curper), 20200925);
        cm_read_tranche_extended(d.c, irr_no, d.c->cmo_first_curper, 0, 1.0);
        const double *r = d.c->cmo_dskiot;
        EXPECT_NEAR(r[1], k.interest, 0.01);
        EXPECT_NEAR(r[0] + r[3], k.b, 0.01);
    }
}

} // namespace

namespace {

double six_cpr(QELM *, void *, int, int, int) { return 1.0 - std::pow(0.94, 1.0 / 12.0); }

// IRR() in a deal formula reads the account as the run carries it: paid
// month by month (tests/data/thinirrq/: an account of 500,000 at 5 % on
// the quarterly tranche B), the host reads after each month the balance
// the account holds (IRR("I1"), CURBAL by default), the interest it
// accreted in the month (ACCRUE: in B's pay months only) and the balance it
// was declared with (ORIGBAL), against tests/data/thinirrq/expected_figures.py
// (figures_cpr6.txt, the account's balance and interest columns). An
// account the deal does not have is refused.
TEST(IrrTranche, FormulasReadTheAccountMonthByMonth)
{
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6.txt", "thinirrq");
    const testsupport::Expected &e = fig.tr.at("I1");
    ASSERT_GE(e.balance.size(), 6u);
    testsupport::FixtureDeal d("thinirrq", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    qelm_set_pmt_to_pmt_mode(d.h, 0, six_cpr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
    for (size_t m = 1; m <= e.balance.size(); m++) {
        SCOPED_TRACE("month " + std::to_string(m));
        qelm_pay_1period(d.h, (int)m, nullptr, nullptr, nullptr, nullptr);
        ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
        EXPECT_NEAR(qelm_pay_1period_info(d.h, "IRR(\"I1\")"), e.balance[m - 1], 0.01);
        EXPECT_NEAR(qelm_pay_1period_info(d.h, "IRR(\"I1\", \"CURBAL\")"), e.balance[m - 1], 0.01);
        EXPECT_NEAR(qelm_pay_1period_info(d.h, "IRR(1, \"ACCRUE\")"), e.interest[m - 1], 0.01);
        EXPECT_NEAR(qelm_pay_1period_info(d.h, "IRR(1, \"ORIGBAL\")"), 500000.0, 1e-9);
        ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
    }
    // No second account.
    qelm_pay_1period_info(d.h, "IRR(2)");
    EXPECT_NE(d.msg().find("bad IRR no: 2"), std::string::npos) << d.msg();
}

// From an update month: tests/data/irrdatedbal/ (the account reported at 0
// in the update as of 20200801 holds July's dated 463,219.57), paid from
// September, B's pay month, in which the account accretes 463,219.57 x 5 %
// x 90 / 360 = 5,790.24 and then takes B's cash: IRR() gives that interest,
// the balance it holds after what it took (the two together being the
// 463,219.57 and the interest), and the 500,000 it was declared with.
TEST(IrrTranche, FormulasReadTheAccountFromAnUpdateMonth)
{
    testsupport::FixtureDeal d("irrdatedbal", "TEST1", 1, 20200830, nullptr, nullptr, with_pseudo_tranches);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    int irr_no = 0;
    for (TRANCHE *t = d.c->cmo_first_trp; t; t = t->t_next)
        if (t->t_irr) irr_no = t->t_trancheno;
    ASSERT_GT(irr_no, 2);
    qelm_set_pmt_to_pmt_mode(d.h, 0, six_cpr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
    qelm_pay_1period(d.h, 1, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
    ASSERT_EQ(cm_clock_curper_to_paydate(d.c, d.c->cmo_first_curper), 20200925);
    EXPECT_NEAR(qelm_pay_1period_info(d.h, "IRR(\"I1\", \"ACCRUE\")"), 5790.24, 0.01);
    EXPECT_NEAR(qelm_pay_1period_info(d.h, "IRR(\"I1\", \"ORIGBAL\")"), 500000.0, 1e-9);
    const double held = qelm_pay_1period_info(d.h, "IRR(\"I1\")");
    cm_read_tranche_extended(d.c, irr_no, d.c->cmo_first_curper, 0, 1.0);
    const double *r = d.c->cmo_dskiot;
    EXPECT_NEAR(r[3], held, 0.01);
    EXPECT_NEAR(r[0] + r[1] + held, 463219.57 + 5790.24, 0.01); // what it took and what it holds
    EXPECT_LT(held, 463219.57);
}

} // namespace
