// LOAN()/ASSET() names of a loan's commercial data, whole-business items
// and reinvestment, read by DEFINE COLLAT SUM #vars while the deals run:
// - tests/data/loanprop/: LOAN1 (7,654,321.09 at 6.0 net / 6.5 gross, 360
//   months) with NOI 654,321.98 and the rating "AA" of the built-in agency
//   SP, and the plain pool POOL2; RATINGS.IDL gives AA the code 3;
// - tests/data/wbitems/: one whole-business asset with the income items
//   RENT (10000.25 + 100 x its age) and PARKING (512.5) and the expense TAX
//   (1234.5);
// - tests/data/thinreinv/ with two #vars added: the deal buys six pools of
//   its REINV_COLLAT loan RL1 by rule.
// Every figure is computed by hand from the data (in the comments).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/lang/cmodefine.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmo.h"
#include "support/fileio.h"
#include "support/fixture_run.h"
#include "support/tempdir.h"

namespace {

// The #var's values by the pools' calculator period (entry 0 before the run).
const double *values(const CMO *c, const char *name)
{
    for (int i = 0; i < c->cmo_n_collat_definevars; i++) {
        const DEFINEVAR *dvp = c->cmo_v_collat_definevars[i];
        if (dvp && dvp->dv_varname && std::string(dvp->dv_varname) == name) return dvp->dv_v_values;
    }
    return nullptr;
}

// A copy of a fixture's cdi directory with one line of its base file
// changed ("from" must be in it).
void write_variant(const testsupport::TempDir &dir, const std::string &folder, const std::string &from,
                   const std::string &to)
{
    const std::string src = std::string(TEST_DATA_DIR) + "/" + folder + "/cdi";
    std::filesystem::create_directories(dir / "cdi");
    for (const auto &e : std::filesystem::directory_iterator(src)) {
        std::string text = testsupport::slurp(e.path().string());
        if (e.path().filename() == "test1.cdi") {
            const size_t at = text.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            text.replace(at, from.size(), to);
        }
        dir.write("cdi/" + e.path().filename().string(), text);
    }
}

void check_level1(QELMMISC *miscp) { miscp->qelmmisc_error_checking_level = 1; }

// NOI: LOAN1's 654,321.98 in every period, the plain pool's 0. DSCR: the
// income over twelve scheduled payments of LOAN1's level schedule at the
// gross 6.5 %:
//   B = 7654321.09; g = 6.5 / 1200; pmt = B * g / (1 - (1 + g) ** -360)
//   654321.98 / (12 * pmt) = 1.1270411344532922
// RATING_CODE: "AA" in SP's column of RATINGS.IDL, 3; the plain pool has no
// rating (0), and given the rating 7 as a number it adds 7.
TEST(LoanCommercialValues, IncomeCoverageAndRatingCodeInARun)
{
    testsupport::FixtureDeal d("loanprop", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    const double *noi = values(d.c, "#NOI"), *dscr = values(d.c, "#DSCR"), *rc = values(d.c, "#RC");
    ASSERT_NE(noi, nullptr);
    ASSERT_NE(dscr, nullptr);
    ASSERT_NE(rc, nullptr);
    for (int k = 1; k <= 24; k++) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(noi[k], 654321.98, 1e-6);
        EXPECT_NEAR(dscr[k], 1.1270411344532922, 1e-9);
        EXPECT_EQ(rc[k], 3.0);
    }
    // A rating field that already holds a positive number is the code:
    // POOL2 rated 7 adds 7.
    testsupport::TempDir dir;
    write_variant(dir, "loanprop", "0.5 0.5 240 240 240", "0.5 0.5 240 240 240 ASSET_INFO RATING_SP 7 ;");
    testsupport::FixtureDeal v(dir.path(), "TEST1", 0, 20200130);
    ASSERT_NE(v.h, nullptr) << v.open_msg();
    ASSERT_EQ(v.run_cpr(6.0), 0) << v.msg();
    const double *rc2 = values(v.c, "#RC");
    ASSERT_NE(rc2, nullptr);
    for (int k = 1; k <= 24; k++) EXPECT_EQ(rc2[k], 10.0) << k;
}

// Outside a run the names read the loan data as written; a loan whose data
// lack the field gets the reader's message at error-checking level 1
// (LOAN1 has no DSCR); an income item read of a loan that is no
// whole-business asset stops the run.
TEST(LoanCommercialValues, MissingDataAndTheWrongKindOfLoan)
{
    {
        testsupport::FixtureDeal d("loanprop", "TEST1", 0, 20200130, nullptr, nullptr, check_level1);
        EXPECT_EQ(d.h, nullptr);
        EXPECT_NE(d.open_msg().find("Single-property loan LOAN1 has no DSCR info"), std::string::npos)
            << d.open_msg();
    }
    testsupport::TempDir dir;
    write_variant(dir, "loanprop", "DEFINE COLLAT SUM #NOI = LOAN(\"NOI\")",
                  "DEFINE COLLAT SUM #NOI = LOAN(\"NOI\")\nDEFINE COLLAT SUM #INC = ASSET(\"INCOME\")");
    testsupport::FixtureDeal d(dir.path(), "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    EXPECT_NE(d.run_cpr(6.0), 0);
    EXPECT_NE(d.msg().find("ASSET(\"INCOME\") can only be used on Whole Business asset (LOAN1)"), std::string::npos)
        << d.msg();
}

// In period k (the asset's age k): RENT 10000.25 + 100 k, all income
// 10512.75 + 100 k, RENT and PARKING named together the same; all expenses
// and TAX named with an absent INSURANCE 1234.5, INSURANCE alone 0. The
// items follow the asset's survival factor of the previous period (the one
// PREV_SURV_FACTOR reads): a REVENUE asset takes no prepayment speed, so
// the factor moves only by the asset's initial survival factor and falls
// to 0 once the asset has paid off. Rows (tests/data/wbitems/
// expected_figures.py): the asset as it is (factor 1); with
// INIT_SURV_FACTOR 0.5 (every item halved); with a remaining term of 3
// months (paid off at month 3: nothing from month 4).
TEST(WholeBusinessItems, IncomeAndExpenseItemsInARun)
{
    const std::string as_is = "W WB1 1 1000000 120 120 ";
    struct Row {
        const char *name;
        std::string line;
        double surv;
        int last; // the last period with items
    } rows[] = {
        {"as it is", as_is, 1.0, 24},
        {"initial survival factor 0.5", as_is + "INIT_SURV_FACTOR 0.5 ", 0.5, 24},
        {"paid off at month 3", "W WB1 1 1000000 3 3 ", 1.0, 3},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::TempDir dir;
        write_variant(dir, "wbitems", as_is, row.line);
        testsupport::FixtureDeal d(dir.path(), "TEST1", 0, 20200130);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
        const char *names[] = {"#INC", "#RENT", "#EXP", "#INS", "#TI", "#RP"};
        const double *v[6];
        for (int i = 0; i < 6; i++) {
            v[i] = values(d.c, names[i]);
            ASSERT_NE(v[i], nullptr) << names[i];
        }
        for (int k = 1; k <= 24; k++) {
            SCOPED_TRACE(k);
            const double f = k <= row.last ? row.surv : 0.0;
            EXPECT_NEAR(v[0][k], f * (10512.75 + 100.0 * k), 1e-9);
            EXPECT_NEAR(v[1][k], f * (10000.25 + 100.0 * k), 1e-9);
            EXPECT_NEAR(v[2][k], f * 1234.5, 1e-9);
            EXPECT_EQ(v[3][k], 0.0);
            EXPECT_NEAR(v[4][k], f * 1234.5, 1e-9);
            EXPECT_NEAR(v[5][k], f * (10512.75 + 100.0 * k), 1e-9);
        }
    }
}

// The items of a W line may come in any order: an EXPENSE item after an
// item's formula is an item, not a call of the formula function EXPENSE
// (it was refused with "Incorrect syntax at "TAX". Expecting: "(""). The
// same three items in other orders give wbitems' figures, at the lowest
// error-checking level and at level 1, where a formula must end at ";",
// ")" or "," unless the line ends or goes on with the next item; a formula
// may go on after its first parenthesised group ("(...) * 2").
TEST(WholeBusinessItems, ItemsInAnyOrderOnTheLine)
{
    const std::string written = "EXPENSE \"TAX\" (1234.5) INCOME \"RENT\" FORMULA (10000.25 + 100 * LOAN(\"AGE\")) "
                                "INCOME \"PARKING\" FORMULA (512.5)";
    const char *orders[] = {
        "INCOME \"RENT\" FORMULA (10000.25 + 100 * LOAN(\"AGE\")) EXPENSE \"TAX\" (1234.5) "
        "INCOME \"PARKING\" FORMULA (512.5)",
        "INCOME \"RENT\" FORMULA (10000.25 + 100 * LOAN(\"AGE\")) INCOME \"PARKING\" FORMULA (512.5) "
        "EXPENSE \"TAX\" (1234.5)",
        "INCOME \"RENT\" (10000.25 + 100 * LOAN(\"AGE\"))\tEXPENSE \"TAX\" PAY_BY_DEAL ((1234.5)) "
        "INCOME \"PARKING\" FORMULA (512.5)",
        // Formulas that go on after their first parenthesised group.
        "INCOME \"RENT\" FORMULA (5000.125 + 50 * LOAN(\"AGE\")) * 2 EXPENSE \"TAX\" (1234.5) / 1 "
        "INCOME \"PARKING\" FORMULA (500) + (12.5)",
    };
    for (const char *order : orders)
        for (int level : {0, 1}) {
            SCOPED_TRACE(std::string(order) + " level " + std::to_string(level));
            testsupport::TempDir dir;
            write_variant(dir, "wbitems", written, order);
            testsupport::FixtureDeal d(dir.path(), "TEST1", 0, 20200130, nullptr, nullptr,
                                       level ? check_level1 : nullptr);
            ASSERT_NE(d.h, nullptr) << d.open_msg();
            ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
            const double *inc = values(d.c, "#INC"), *rent = values(d.c, "#RENT"), *exp = values(d.c, "#EXP"),
                         *ti = values(d.c, "#TI");
            ASSERT_TRUE(inc && rent && exp && ti);
            for (int k : {1, 2, 13, 24}) {
                SCOPED_TRACE(k);
                EXPECT_NEAR(inc[k], 10512.75 + 100.0 * k, 1e-9);
                EXPECT_NEAR(rent[k], 10000.25 + 100.0 * k, 1e-9);
                EXPECT_NEAR(exp[k], 1234.5, 1e-9);
                EXPECT_NEAR(ti[k], 1234.5, 1e-9);
            }
        }
}

// IS_REINV is 1 for each pool the rule bought of the REINV_COLLAT loan
// RL1 and 0 for POOL1, asked of each pool by name month by month: the
// deal buys RL1[2002] .. RL1[2007] in its first six months (REINV_END_DATE
// 20200725), each counted from the month after its purchase, and nothing
// after. IS_REREMIC is 0 for all of them, and 1 for
// loanprop's POOL2 written with CATEGORY REMIC.
double no_prepayments(QELM *, void *, int, int, int) { return 0.0; }

TEST(LoanReinvestment, BoughtPoolsAreReinvestmentLoansAndARemicLoanIsReremic)
{
    const char *bought[] = {"2002", "2003", "2004", "2005", "2006", "2007"};
    std::string defs = "REINV_END_DATE: 20200725\n"
                       "DEFINE COLLAT SUM #P1 = LOAN(\"ID\") EQ \"POOL1\"\n"
                       "DEFINE COLLAT SUM #RP1 = LOAN(\"IS_REINV\") * (LOAN(\"ID\") EQ \"POOL1\")\n"
                       "DEFINE COLLAT SUM #RR = LOAN(\"IS_REREMIC\")\n";
    for (const char *b : bought) {
        defs += std::string("DEFINE COLLAT SUM #B") + b + " = LOAN(\"ID\") EQ \"RL1[" + b + "]\"\n";
        defs += std::string("DEFINE COLLAT SUM #R") + b + " = LOAN(\"IS_REINV\") * (LOAN(\"ID\") EQ \"RL1[" + b +
                "]\")\n";
    }
    testsupport::TempDir dir;
    write_variant(dir, "thinreinv", "REINV_END_DATE: 20200725", defs);
    testsupport::FixtureDeal d(dir.path(), "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    qelm_set_pmt_to_pmt_mode(d.h, 0, no_prepayments, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
    for (int m = 1; m <= 9; m++) {
        SCOPED_TRACE("month " + std::to_string(m));
        qelm_pay_1period(d.h, m, nullptr, nullptr, nullptr, nullptr);
        ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
        EXPECT_EQ(qelm_pay_1period_info(d.h, "#P1"), 1.0); // POOL1 is there
        EXPECT_EQ(qelm_pay_1period_info(d.h, "#RP1"), 0.0);
        EXPECT_EQ(qelm_pay_1period_info(d.h, "#RR"), 0.0); // none stands for a re-securitised tranche
        for (int i = 0; i < 6; i++) {
            SCOPED_TRACE(std::string("RL1[") + bought[i] + "]");
            // Month m's purchase, named by its payment month, is bought by the
            // month's rules after its collateral was collected: it is there from
            // month m + 1.
            const double there = i + 1 < m ? 1.0 : 0.0;
            EXPECT_EQ(qelm_pay_1period_info(d.h, (std::string("#B") + bought[i]).c_str()), there);
            EXPECT_EQ(qelm_pay_1period_info(d.h, (std::string("#R") + bought[i]).c_str()), there);
        }
    }

    // A loan of category REMIC is one whatever else it carries.
    testsupport::TempDir remic;
    write_variant(remic, "loanprop", "DEFINE COLLAT SUM #NOI = LOAN(\"NOI\")",
                  "DEFINE COLLAT SUM #NOI = LOAN(\"NOI\")\nDEFINE COLLAT SUM #RR = LOAN(\"IS_REREMIC\")");
    std::string cdi = testsupport::slurp(remic / "cdi/test1.cdi");
    const std::string plain = "M POOL2 FNMA 00 5.500 1.0 2345678.91 0.5 0.5 240 240 240";
    ASSERT_NE(cdi.find(plain), std::string::npos);
    cdi.replace(cdi.find(plain), plain.size(), plain + " CATEGORY REMIC");
    remic.write("cdi/test1.cdi", cdi);
    testsupport::FixtureDeal m(remic.path(), "TEST1", 0, 20200130);
    ASSERT_NE(m.h, nullptr) << m.open_msg();
    ASSERT_EQ(m.run_cpr(6.0), 0) << m.msg();
    const double *rr2 = values(m.c, "#RR");
    ASSERT_NE(rr2, nullptr);
    EXPECT_EQ(rr2[1], 1.0); // POOL2 only
}

} // namespace

namespace {

// The pools held as each period opens, by the independent script
// (figures_cpr6.txt, "held <period> <count> <balance>").
std::map<int, std::pair<double, double>> held_pools()
{
    std::map<int, std::pair<double, double>> held;
    std::ifstream in(std::string(TEST_DATA_DIR) + "/thinreinv/figures_cpr6.txt");
    std::string kind;
    for (std::string line; std::getline(in, line);) {
        std::istringstream ls(line);
        int k;
        double n, bal;
        if (ls >> kind && kind == "held" && ls >> k >> n >> bal) held[k] = {n, bal};
    }
    return held;
}

// A pool bought in a period is collected from the next: its collateral
// #vars count it with the pools held then, not in the periods run to bring
// its calculator forward to the purchase (the run's first periods, where a
// count of pools was once 6 too many and a sum of PREVBAL 368,890.96 too
// much in period 1). A count of pools and a sum of PREVBAL, each period of
// the reinvestment window and after it, against the script.
TEST(LoanReinvestment, BoughtPoolsCountInCollatVarsFromTheNextPeriod)
{
    testsupport::TempDir dir;
    write_variant(dir, "thinreinv", "REINV_END_DATE: 20200725",
                  "REINV_END_DATE: 20200725\nDEFINE COLLAT SUM #N = 1\n"
                  "DEFINE COLLAT SUM #PB = LOAN(\"PREVBAL\")");
    testsupport::FixtureDeal d(dir.path(), "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    const double *n = values(d.c, "#N"), *pb = values(d.c, "#PB");
    ASSERT_TRUE(n && pb);
    const auto held = held_pools();
    ASSERT_GE(held.size(), 24u);
    for (int k = 1; k <= 24; k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(n[k], held.at(k).first);
        EXPECT_NEAR(pb[k], held.at(k).second, 1e-5);
    }
}

} // namespace
