// The thin deal's information-only twin without payment rules
// (tests/data/infoonly/), opened with qelmmisc_trading_accuracy_not_required
// set to 'B': the loader writes the typical rules for it (every block paid
// sequentially from the collections), and the run gives the thin deal's
// figures at issue (tests/data/thin/expected_figures.py,
// figures_cpr6_mode0.txt). Block names are written as the rule tracer
// prints them, quoted.
// The debug copy of the rules goes to the options block's path and is never
// written through a symbolic link. Nothing expected here is computed by the
// engine.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/results/qelm_stats.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/fixture_run.h"
#include "support/qelm_misc.h"
#include "support/tempdir.h"
#include "support/thin_figures.h"

namespace {

std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// An info-only deal of tests/data/infoonly/<sub>, its rules' debug copy
// sent to rules_fn; by default the thin twin at issue.
struct InfoOnlyDeal {
    QELMMISC misc{};
    QELM *h = nullptr;
    CMO *c = nullptr;
    std::string fn;
    explicit InfoOnlyDeal(const std::string &rules_fn, const std::string &sub = "", const char *deal = "TEST1",
                          int mode = 0, long settle = 20200130)
        : fn(rules_fn)
    {
        const std::string dir = std::string(TEST_DATA_DIR) + "/infoonly/" + sub;
        const std::string dirs = dir + "cdi " + dir + "cdu";
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        misc.qelmmisc_trading_accuracy_not_required = 'B';
        misc.qelmmisc_info_only_rules_fn = fn.data();
        h = qelm_deal(&misc, dirs.c_str(), deal, mode, settle, 0, 0, nullptr, nullptr);
        if (h) c = h->qelm_cmop, h->qelm_return_if_error = 1;
    }
    ~InfoOnlyDeal()
    {
        if (h) qelm_free(&h);
        misc.qelmmisc_info_only_rules_fn = nullptr;
        testsupport::release_misc_texts(misc);
    }
    std::string open_msg() const { return misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : ""; }
    std::string msg() const { return c ? cm_cmoerrp(c)->cmoerr_msgbuf : ""; }
};

// No classes: one sequential statement over every block, in block order.
const char kTypicalRules[] = "\nCMO BLOCK PAYMENT RULES\n\n------------\n"
                             "pay:  SEQUENTIAL(\"A\",\"B\")\n------------\n";

// The run at 6 % CPR against the thin deal's figures of the file.
void expect_thin_run(InfoOnlyDeal &d, const char *figures)
{
    double v[2] = {0.0, 6.0};
    qelm_cashflows(d.h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
    const testsupport::Figures fig = testsupport::read_figures(figures);
    const char *names[2] = {"A", "B"};
    for (int t = 1; t <= 2; t++) {
        SCOPED_TRACE(names[t - 1]);
        const testsupport::Expected &e = fig.tr.at(names[t - 1]);
        ASSERT_FALSE(e.interest.empty());
        testsupport::expect_tranche_flows(d.c, t, e.principal, e.interest, e.balance);
        ASSERT_EQ(qelm_stats(d.h, t, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
        EXPECT_NEAR(d.h->qelmt_fullprice, e.full, 0.01);
        EXPECT_NEAR(d.h->qelmt_wal, e.wal, 1e-6);
        EXPECT_NEAR(d.h->qelmt_moddur, e.moddur, 1e-6);
        ASSERT_EQ(qelm_stats(d.h, t, 0.0, QELMPY_PRICE, 100.0), 0) << d.msg();
        EXPECT_NEAR(d.h->qelmt_yield, e.yield_at_100, 1e-6);
    }
}

// With its update file: the rules are merged while the base file is read,
// and the reader comes back to the base file's collateral after them.
TEST(QelmInfoOnly, RuleLessDealWithAnUpdateFileGivesTheThinFiguresAtTheUpdateMonth)
{
    testsupport::TempDir tmp;
    InfoOnlyDeal d(tmp / "info_only_rules.txt", "", "TEST1", 1, 20200630);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    expect_thin_run(d, "figures_cpr6_mode1.txt");
}

TEST(QelmInfoOnly, RuleLessDealGetsTheTypicalSequentialRulesAndTheThinFigures)
{
    testsupport::TempDir tmp;
    InfoOnlyDeal d(tmp / "info_only_rules.txt");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    EXPECT_EQ(slurp(d.fn), kTypicalRules);
    ASSERT_NE(d.c->cmo_payrule_lists, nullptr);
    expect_thin_run(d, "figures_cpr6_mode0.txt");
}

// Leaf classes SENIOR (block A) and SUB (block B) under ROOT, no groups:
// a coupon statement for each leaf in class order, then for each its
// cash-account piece and its sequential statement; ROOT gets neither.
TEST(QelmInfoOnly, ClassesWithoutGroupsGetCouponAndSequentialStatements)
{
    testsupport::TempDir tmp;
    InfoOnlyDeal d(tmp / "rules.txt", "classes/", "TEST1", 0, 20200130);
    EXPECT_EQ(slurp(d.fn), "\nCMO BLOCK PAYMENT RULES\n\n------------\n"
                           "pay:  COUPON(\"SENIOR\")\n------------\n"
                           "pay:  COUPON(\"SUB\")\n------------\n"
                           "from: CASH_ACCOUNT( 100. )\n"
                           "pay:  SEQUENTIAL(\"A\")\n------------\n"
                           "from: CASH_ACCOUNT( 100. )\n"
                           "pay:  SEQUENTIAL(\"B\")\n------------\n")
        << d.open_msg() << d.msg();
    EXPECT_NE(d.h, nullptr) << d.open_msg();
}

// Two collateral groups, but the blocks carry no GROUP: the rules cannot
// say whose collections pay them.
TEST(QelmInfoOnly, GroupedDealWithAnUngroupedBlockIsRefused)
{
    testsupport::TempDir tmp;
    InfoOnlyDeal d(tmp / "rules.txt", "groups/", "TEST2G", 0, 20200130);
    EXPECT_EQ(d.h, nullptr);
    EXPECT_NE(d.open_msg().find("Info-only deal has collateral groups, but \"A\" not assigned a GROUP number"),
              std::string::npos)
        << d.open_msg();
}

TEST(QelmInfoOnly, DebugCopyIsNeverWrittenThroughASymbolicLink)
{
    testsupport::TempDir tmp;
    tmp.write("victim.txt", "keep me\n");
    ASSERT_EQ(symlink((tmp / "victim.txt").c_str(), (tmp / "rules.txt").c_str()), 0);
    InfoOnlyDeal d(tmp / "rules.txt");
    // The copy is only for reading; the deal still loads with its rules.
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    EXPECT_NE(d.c->cmo_payrule_lists, nullptr);
    EXPECT_EQ(slurp(tmp / "victim.txt"), "keep me\n");
}

TEST(QelmInfoOnly, DebugCopyReplacesAnOldFile)
{
    testsupport::TempDir tmp;
    tmp.write("rules.txt", std::string(500, 'x'));
    InfoOnlyDeal d(tmp / "rules.txt");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    EXPECT_EQ(slurp(tmp / "rules.txt"), kTypicalRules);
}

} // namespace
