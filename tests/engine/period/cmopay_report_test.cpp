// The run report file and the period headings of the trace. The report
// file of the thin deal (tests/data/thin/, TEST1, from its update month at
// 6 % CPR) against the lines tests/data/thin/expected_figures.py --report
// prints from its own pool figures; a CALCULATE print into the same
// stream; deal names that would lead out of the working directory,
// refused through both openers. The headings of a non-payment and a
// payment month of the quarterly thin deal (tests/data/thinq/) through the
// host's debug I/O function.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/period/cmopay_period.h"
#include "engine/rules/cmopayrule.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/waterfall/cmorules_run.h"
#include "support/fixture_run.h"
#include "support/loss_run.h"
#include "support/formula_deal.h"
#include "support/rule_trace.h"
#include "support/tempdir.h"
#include "support/thin_figures.h"

namespace {

using testsupport::FormulaDeal;

// The working directory of one test, put back afterwards.
struct InDir {
    InDir()
    {
        EXPECT_NE(getcwd(cwd, sizeof cwd), nullptr);
        EXPECT_EQ(chdir(dir.path().c_str()), 0);
    }
    ~InDir() { EXPECT_EQ(chdir(cwd), 0); }
    std::string read(const std::string &name) const
    {
        std::ifstream in(dir / name);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    bool exists(const std::string &name) const { return std::ifstream(dir / name).good(); }
    testsupport::TempDir dir;
    char cwd[4096];
};

// python3 tests/data/thin/expected_figures.py --report (6 % CPR, update month).
const char *const kThinReport[] = {
    "TEST1    --- PSA = 6 %",
    "TEST1    ... :::",
    "TEST1    ... Per       Pay       Beginning      Interest     Principal     Principal     Principal     Principal"
    "     Principal     Principal      Cashflow",
    "TEST1    ...  #       Date         Balance           Net           Net     Scheduled       Prepaid    Liquidated"
    "     Recovered     Writedown           Net",
    "TEST1    ... ---     -----       ---------     ---------      --------      --------     ---------       -------"
    "     ---------     ---------     ---------",
    "TEST1    ...   6 25-Jul-2020    9500000.00      43541.67      58553.61       9745.10      48808.50          0.00"
    "          0.00          0.00     102095.27",
    "",
    "TEST1    ...   7 25-Aug-2020    9441446.39      43273.30      58250.83       9743.46      48507.37          0.00"
    "          0.00          0.00     101524.12",
    "",
    "TEST1    ...   8 25-Sep-2020    9383195.57      43006.31      57949.61       9741.81      48207.79          0.00"
    "          0.00          0.00     100955.92",
    "",
};

TEST(RunReportFile, ThinDealLinesMatchTheIndependentFigures)
{
    InDir in;
    testsupport::FixtureDeal d("thin");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    d.h->qelm_select_qelmt_vect_default = 21701;
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    // The loop's end closed the file.
    EXPECT_EQ(d.c->cmo_report_fp, nullptr);
    std::istringstream text(in.read("test1.dsr"));
    std::string line;
    int n = 0;
    for (const char *want : kThinReport) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(std::getline(text, line));
        EXPECT_EQ(line, want);
        n++;
    }
    // One line for each further period, no heading again, and the empty
    // line that ends the period's rules.
    int periods = 3;
    while (std::getline(text, line)) {
        EXPECT_EQ(line.rfind("TEST1    ... ", 0), 0u) << line;
        EXPECT_EQ(line.find("Per "), std::string::npos) << line;
        periods++;
        ASSERT_TRUE(std::getline(text, line));
        EXPECT_EQ(line, "");
    }
    EXPECT_EQ(periods, 355);
}

TEST(RunReportFile, NoFileUnlessAskedFor)
{
    InDir in;
    testsupport::FixtureDeal d("thin");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    EXPECT_FALSE(in.exists("test1.dsr"));
}

// Both openers refuse a deal name that holds a path: the run set-up and a
// CALCULATE print.
TEST(RunReportFile, PathNamesRefusedByBothOpeners)
{
    InDir in;
    for (const char *name : {"../up", "sub/deal", "a\\b", ".."}) {
        SCOPED_TRACE(name);
        {
            testsupport::FixtureDeal d("thin");
            ASSERT_NE(d.h, nullptr) << d.open_msg();
            char *saved = d.c->cmo_dealname;
            char buf[32];
            snprintf(buf, sizeof buf, "%s", name);
            d.c->cmo_dealname = buf;
            d.h->qelm_select_qelmt_vect_default = 21701;
            EXPECT_NE(d.run_cpr(6.0), 0);
            EXPECT_NE(d.msg().find("may not hold a path"), std::string::npos) << d.msg();
            d.c->cmo_dealname = saved;
        }
        {
            FormulaDeal d;
            char *saved = d.cmop->cmo_dealname;
            char buf[32];
            snprintf(buf, sizeof buf, "%s", name);
            d.cmop->cmo_dealname = buf;
            PAY_RULE_PART part;
            memset(&part, 0, sizeof part);
            part.prp_calc_kind = '>';
            part.prp_var = -1;
            part.prp_print_width = 14;
            part.prp_print_decimals = 1;
            EXPECT_NE(d.trapped([&] { cmo_calc(d.cmop, &part); }), 0);
            EXPECT_NE(d.msg().find("may not hold a path"), std::string::npos) << d.msg();
            EXPECT_EQ(d.cmop->cmo_report_fp, nullptr);
            d.cmop->cmo_dealname = saved;
        }
    }
    // Nothing was written anywhere under the test's directory or above it.
    EXPECT_FALSE(in.exists("../up.prn"));
    EXPECT_FALSE(in.exists("../up.dsr"));
}

// The loss deal (tests/data/thinloss/, classes SENIOR, SUB and ROOT SUBORD)
// at 150 PSA, 1 CDR and 40 % severity writes a "Wdn" line after each
// period's line: the heading in the run's first period, then every class's
// writedown of the period. SUB takes the whole loss (the script's B
// writedown, tests/data/thinloss/expected_figures.py), ROOT the sum of its
// subclasses, SENIOR nothing.
TEST(RunReportFile, LossDealWritesEachClassWritedown)
{
    std::vector<double> wd; // B's writedown by period, from the script's figures
    {
        std::ifstream f(std::string(TEST_DATA_DIR) + "/thinloss/figures_psa150_cdr1_sev40.txt");
        std::string line, kind, tr;
        int k = 0;
        double a = 0, b = 0, c = 0, w = 0;
        while (std::getline(f, line))
            if (std::istringstream ls(line); ls >> kind >> tr >> k >> a >> b >> c >> w && kind == "flow" && tr == "B")
                wd.push_back(w);
    }
    ASSERT_EQ(wd.size(), 355u);
    InDir in;
    testsupport::FixtureDeal d("thinloss");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    d.h->qelm_select_qelmt_vect_default = 21701;
    testsupport::run_psa150_cdr1_sev40(d.h);
    ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
    std::istringstream text(in.read("test1.dsr"));
    std::vector<std::string> wdn;
    for (std::string line; std::getline(text, line);)
        if (line.rfind("TEST1    Wdn ", 0) == 0) wdn.push_back(line);
    ASSERT_EQ(wdn.size(), 4u + 355u);
    EXPECT_EQ(wdn[0], "TEST1    Wdn :::");
    EXPECT_EQ(wdn[1], "TEST1    Wdn Per       Pay       Writedown     Writedown     Writedown");
    EXPECT_EQ(wdn[2], "TEST1    Wdn  #       Date          SENIOR           SUB          ROOT");
    EXPECT_EQ(wdn[3], "TEST1    Wdn ---     -----       ---------     ---------     ---------");
    const char *dates[] = {"25-Jul-2020", "25-Aug-2020", "25-Sep-2020"};
    for (int k = 0; k < 3; k++) {
        char want[160];
        snprintf(want, sizeof want, "TEST1    Wdn %3d %11.11s %13.2f %13.2f %13.2f", 6 + k, dates[k], 0.0, wd[k], wd[k]);
        EXPECT_EQ(wdn[4 + k], want);
    }
}

// Two CALCULATE prints go to the one stream the deal keeps (the value of
// a part without a formula is 99999990000, printed "%14.1f").
TEST(RunReportFile, CalculatePrintsShareTheDealsStream)
{
    InDir in;
    FormulaDeal d;
    PAY_RULE_PART part;
    memset(&part, 0, sizeof part);
    part.prp_calc_kind = '>';
    part.prp_var = -1;
    part.prp_print_width = 14;
    part.prp_print_decimals = 1;
    ASSERT_EQ(d.trapped([&] { cmo_calc(d.cmop, &part); }), 0) << d.msg();
    FILE *fp = d.cmop->cmo_report_fp;
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(d.trapped([&] { cmo_calc(d.cmop, &part); }), 0) << d.msg();
    EXPECT_EQ(d.cmop->cmo_report_fp, fp);
    cm_close_all_debug_files(d.cmop);
    EXPECT_EQ(d.cmop->cmo_report_fp, nullptr);
    // The header line without assumptions is empty.
    EXPECT_EQ(in.read("testdeal.prn"), "\n 99999990000.0 99999990000.0");
}

// The quarterly deal at issue: months 1 and 2 pay nothing, month 3
// (20200325) pays. Deal balance 10,000,000 until the first payment.
TEST(PeriodHeadings, NonPaymentAndPaymentMonths)
{
    testsupport::FixtureDeal d("thinq", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    std::string trace;
    qelm_set_dbg_io_fcn(d.h, testsupport::collect_rule_trace, 0, 3, 0, 99999999, 1);
    testsupport::rule_trace_target() = &trace;
    const int rc = d.run_cpr(6.0);
    testsupport::trace_off(d.c);
    ASSERT_EQ(rc, 0) << d.msg();
    const int m1 = d.c->cmo_first_curper - (d.c->cmo_settle_to_start_npers < 0 ? d.c->cmo_startper - 1
                                                                                 : d.c->cmo_settle_curper);
    const int p1 = d.c->cmo_first_curper;
    char want[256];
    snprintf(want, sizeof want, "\n\n\n==== CLOCK MONTH# %d  @ 20200225 (Curper %d)   TEST1 \n     (Non-Payment Month) \n",
             m1 + 1, p1 + 1);
    EXPECT_NE(trace.find(want), std::string::npos) << trace.substr(0, 2000);
    snprintf(want, sizeof want,
             "\n\n\n==== CLOCK MONTH# %d  @ 20200325 (Curper %d)   TEST1    PSA=6%%\n     Deal Bal= 10000000.00, ",
             m1 + 2, p1 + 2);
    EXPECT_NE(trace.find(want), std::string::npos) << trace.substr(0, 4000);
    // No payment heading for a month without payment, nothing past the window.
    EXPECT_EQ(trace.find("@ 20200225 (Curper " + std::to_string(p1 + 1) + ")   TEST1    PSA"), std::string::npos);
    EXPECT_EQ(trace.find("@ 20200525 "), std::string::npos);
}

// A suspended debugger still gets the payment heading (the heading lifts
// the suspension for itself); the non-payment heading is not written. In
// table mode the banner is the table heading and the month one table line.
TEST(PeriodHeadings, SuspendedAndTableMode)
{
    for (int suspended : {1, 2}) {
        SCOPED_TRACE(suspended);
        testsupport::FixtureDeal d("thinq", "TEST1", 0, 20200130);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        std::string trace;
        // Table mode from the first payment date: its heading opens the window.
        const long first_date = suspended == 2 ? 20200325 : 0;
        qelm_set_dbg_io_fcn(d.h, testsupport::collect_rule_trace, 0, 3, first_date, 99999999, 1);
        testsupport::rule_trace_target() = &trace;
        d.c->cmo_dbg_suspended = (unsigned char)suspended;
        const int rc = d.run_cpr(6.0);
        testsupport::trace_off(d.c);
        d.c->cmo_dbg_suspended = 0;
        ASSERT_EQ(rc, 0) << d.msg();
        EXPECT_EQ(trace.find("(Non-Payment Month)"), std::string::npos);
        if (suspended == 1) {
            EXPECT_NE(trace.find("@ 20200325 (Curper "), std::string::npos) << trace;
        } else {
            EXPECT_EQ(trace.find("==== CLOCK MONTH#"), std::string::npos) << trace;
            EXPECT_NE(trace.find("\n\nDEAL: TEST1\nTRPER   CURDATE       DEALBAL       BONDVAL           PDA     "
                                 "PRINCIPAL      INTEREST      CASHFLOW       BALANCE  PREPAY\n"),
                      std::string::npos)
                << trace;
            EXPECT_NE(trace.find("  20200325      10000000  "), std::string::npos) << trace;
        }
    }
}

} // namespace

namespace {

// The debt-service lines of the thin deal with classes (tests/data/thincls/,
// at issue, 6 % CPR) against tests/data/thincls/expected_figures.py
// (figures_cpr6.txt): after each period's line, one line per class without
// subclasses, SENIOR (A) then SUB (B), with its four heading lines in the
// first period, then the empty line that ends the period. Per line: the
// class's balance after the period's payments (its tranche's end balance);
// interest due and paid, its tranche's interest; no interest shortfall; no
// class waterfall ran, so Principal Due is 0 and the Principal Shortfall is
// the class's allocation still unpaid: 0 for SENIOR, whose A took the pool's
// whole principal, and that principal for SUB, whose B was paid nothing
// (Principal Paid = Due - Shortfall); Cashflow Remaining runs from 0 at the
// run's start down by each line's interest and principal paid, so a second
// run writes the same report.
TEST(RunReportFile, DebtServiceLinesOfTheClassesAgainstTheIndependentFigures)
{
    InDir in;
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6.txt", "thincls");
    const testsupport::Expected &a = fig.tr.at("A"), &b = fig.tr.at("B");
    ASSERT_GE(a.principal.size(), 3u);
    testsupport::FixtureDeal d("thincls", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    d.h->qelm_select_qelmt_vect_default = 21701;
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    const std::string report = in.read("test1.dsr");
    // A second run writes the same report: the running figure starts again.
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    EXPECT_EQ(in.read("test1.dsr"), report);
    std::istringstream text(report);
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(text, line)) lines.push_back(line);
    // The heading lines of each class, once.
    for (const char *cls : {"SEN", "SUB"}) {
        SCOPED_TRACE(cls);
        const std::string lead = std::string("TEST1    ") + cls + " ";
        const std::string heads[] = {
            lead + ":::",
            lead + "Per      Pay   Shift    Beginning     Principal      Interest      Interest      Interest       "
                   "Payback    Cumulative     Principal     Principal      Cashflow",
            lead + " #       Date   Pct       Balance           Due           Due          Paid     Shortfall          "
                   "Prev     Shortfall          Paid     Shortfall     Remaining",
            lead + "---     -----   ---     ---------     ---------      --------      --------     ---------       "
                   "-------     ---------     ---------     ---------     ---------"};
        for (const std::string &h : heads) EXPECT_EQ(std::count(lines.begin(), lines.end(), h), 1) << h;
    }
    const char *months[] = {"Feb", "Mar", "Apr"};
    double carry = 0;
    size_t at = 0;
    for (int k = 0; k < 3; k++) {
        for (int c = 0; c < 2; c++) {
            const testsupport::Expected &e = c == 0 ? a : b;
            const char *cls = c == 0 ? "SEN" : "SUB";
            SCOPED_TRACE(std::string(cls) + " period " + std::to_string(k + 1));
            char lead[64];
            snprintf(lead, sizeof lead, "TEST1    %s %3d 25-%s-2020 100 ", cls, k + 1, months[k]);
            while (at < lines.size() && lines[at].rfind(lead, 0) != 0) at++;
            ASSERT_LT(at, lines.size());
            double v[10];
            ASSERT_EQ(sscanf(lines[at].c_str() + strlen(lead), "%lf %lf %lf %lf %lf %lf %lf %lf %lf %lf", &v[0], &v[1],
                             &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9]),
                      10)
                << lines[at];
            const double shortfall = c == 0 ? 0.0 : a.principal[k];
            const double want[10] = {e.balance[k], 0.0, e.interest[k], e.interest[k], 0.0, 0.0, 0.0,
                                     -shortfall,   shortfall, carry - e.interest[k] - e.principal[k]};
            for (int i = 0; i < 10; i++) EXPECT_NEAR(v[i], want[i], 0.01) << "column " << i << ": " << lines[at];
            carry = want[9];
            // The SUB line ends the period's entry.
            if (c == 1) {
                EXPECT_EQ(at + 1 < lines.size() ? lines[at + 1] : "?", "");
            }
        }
    }
}

} // namespace
