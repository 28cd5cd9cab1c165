// A deal tree on the clock: TEST2 (tests/data/treeclock) holds tranche A
// of the thin deal TEST1 as its collateral, both updated in June 2020 and
// paying on the 25th (the child offset is 0). Opened in mode 1 at 20200630,
// parent and child read their own June update: S1 at 6,000,000 x
// 0.916666666667 = 5,500,000, the child's A the same, its pool 9,500,000.
// Run at 6 % CPR, S1 takes A's principal and is priced at 5.5 % as
// tests/data/treeclock/expected_figures.py computes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/load/cmodealref.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/results/cmodskio.h"
#include "engine/runtime/cmoerr.h"
#include "support/fileio.h"
#include "support/fixture_run.h"
#include "support/tempdir.h"
#include "support/thin_figures.h"

namespace {

TEST(TreeClock, ParentAndChildReadTheirOwnUpdateMonth)
{
    const std::string dirs = std::string(TEST_DATA_DIR) + "/treeclock/cdi " + TEST_DATA_DIR + "/treeclock/cdu";
    qelm_init();
    QELMMISC *misc = qelm_setup_qelmmiscp(nullptr, QELMMISC_SETUP_MINIMAL);
    ASSERT_NE(misc, nullptr);
    QELM *h = qelm_deal(misc, dirs.c_str(), "TEST2", 1, 20200630, 0, 0, nullptr, nullptr);
    std::string why;
    for (const char *p : misc->qelmmisc_errmsg) why += std::string(p ? p : "") + " | ";
    ASSERT_NE(h, nullptr) << why;
    CMO *c = h->qelm_cmop;
    EXPECT_EQ(c->cmo_latest_cdu_date, 20200601);
    EXPECT_EQ(c->cmo_base_cdu_date, 20200601);
    ASSERT_NE(c->cmo_dealrefp, nullptr);
    CMO *child = c->cmo_dealrefp->dr_child;
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->cmo_latest_cdu_date, 20200601);
    EXPECT_EQ(child->cmo_base_cdu_date, 20200601);
    EXPECT_EQ(child->cmo_parent_cmop, c);
    for (CMO *d : {c, child}) {
        SCOPED_TRACE(d->cmo_dealname ? d->cmo_dealname : "");
        ASSERT_NE(d->cmo_first_blkp, nullptr);
        EXPECT_NEAR(d->cmo_first_blkp->pb_factor, 0.916666666666667, 1e-12);
        const TRANCHE *t = d->cmo_first_blkp->pb_trp;
        ASSERT_NE(t, nullptr);
        ASSERT_NE(t->t_hist_pmts, nullptr);
        EXPECT_NEAR(t->t_hist_pmts[3], 5500000.0, 1e-3); // the month's ending balance
    }
    qelm_free(&h);
    void *block = misc;
    qelm_free_struct(nullptr, 0, &block);
    qelm_finalize();
}

// The child's files stop two months before the parent's month
// (tests/data/treeclock/stale: TEST2's June 2020 update, TEST1's April):
// the child's first payment-rule month from June back, June itself, is
// missing.
TEST(TreeClock, AChildBehindItsParentIsRefused)
{
    const std::string dirs = std::string(TEST_DATA_DIR) + "/treeclock/cdi " + TEST_DATA_DIR + "/treeclock/stale";
    qelm_init();
    QELMMISC *misc = qelm_setup_qelmmiscp(nullptr, QELMMISC_SETUP_MINIMAL);
    ASSERT_NE(misc, nullptr);
    QELM *h = qelm_deal(misc, dirs.c_str(), "TEST2", 1, 20200630, 0, 0, nullptr, nullptr);
    std::string why;
    for (const char *p : misc->qelmmisc_errmsg) why += std::string(p ? p : "") + " | ";
    EXPECT_EQ(h, nullptr);
    EXPECT_NE(why.find("For deal TEST2 can't find 2006 CDU for CHILD deal TEST1.  Latest CHILD CDU found is for 2004"),
              std::string::npos)
        << why;
    if (h) qelm_free(&h);
    void *block = misc;
    qelm_free_struct(nullptr, 0, &block);
    qelm_finalize();
}

// The tree's run: the child runs for its parent, S1 receives A's flows
// period by period and its statistics match the script's.
TEST(TreeClock, TheTreesRunPaysS1AsTheScriptDoes)
{
    const std::string dirs = std::string(TEST_DATA_DIR) + "/treeclock/cdi " + TEST_DATA_DIR + "/treeclock/cdu";
    qelm_init();
    QELMMISC *misc = qelm_setup_qelmmiscp(nullptr, QELMMISC_SETUP_MINIMAL);
    ASSERT_NE(misc, nullptr);
    QELM *h = qelm_deal(misc, dirs.c_str(), "TEST2", 1, 20200630, 0, 0, nullptr, nullptr);
    std::string why;
    for (const char *p : misc->qelmmisc_errmsg) why += std::string(p ? p : "") + " | ";
    ASSERT_NE(h, nullptr) << why;
    h->qelm_return_if_error = 1;
    CMO *c = h->qelm_cmop;
    double v[2] = {0.0, 6.0};
    qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6_mode1.txt", "treeclock");
    const testsupport::Expected &s1 = fig.tr.at("S1");
    ASSERT_FALSE(s1.interest.empty());
    testsupport::expect_tranche_flows(c, 1, s1.principal, s1.interest, s1.balance);
    ASSERT_EQ(qelm_stats(h, 1, 0.0, QELMPY_YIELD, 5.5), 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
    EXPECT_NEAR(h->qelmt_face_curbal, s1.curface, 0.01);
    EXPECT_NEAR(h->qelmt_fullprice, s1.full, 0.01);
    EXPECT_NEAR(h->qelmt_fullprice100, s1.full100, 1e-6);
    EXPECT_NEAR(h->qelmt_accrued, s1.accrued, 0.01);
    EXPECT_NEAR(h->qelmt_price100, s1.clean100, 1e-6);
    EXPECT_NEAR(h->qelmt_wal, s1.wal, 1e-6);
    EXPECT_NEAR(h->qelmt_moddur, s1.moddur, 1e-6);
    EXPECT_NEAR(h->qelmt_convexity, s1.convexity, 1e-6);
    qelm_free(&h);
    void *block = misc;
    qelm_free_struct(nullptr, 0, &block);
    qelm_finalize();
}

} // namespace

namespace {

// The host's "ignore update pay dates after" date limits the months a
// child looks ahead of its base month when all history is asked for: TEST2
// and TEST1 in June 2020, TEST1
// with a July file as well (pay date 25 July). By hand: with the date
// 10 September the next deal pay date after it is 25 September, update
// month 2009, so the child may look 2009 - 2006 - 1 = 2 months ahead and
// reads July, after its parent's June; with 10 July (next pay 25 July,
// month 2007) it may look 0 months ahead and stays at June.
TEST(TreeClock, ChildLooksAheadUpToTheHostsIgnoreDate)
{
    struct Row {
        long ignore_after;
        int64_t child_latest;
    } const rows[] = {
        {20200910, 20200701},
        {20200710, 20200601},
    };
    testsupport::TempDir dir;
    const std::string src = std::string(TEST_DATA_DIR) + "/treeclock/";
    std::filesystem::create_directories(dir / "cdi");
    std::filesystem::create_directories(dir / "cdu/2006");
    std::filesystem::create_directories(dir / "cdu/2007");
    for (const char *f : {"cdi/test1.cdi", "cdi/test2.cdi", "cdu/2006/test1.cdu", "cdu/2006/test2.cdu"})
        dir.write(f, testsupport::slurp(src + f));
    std::string july = testsupport::slurp(src + "cdu/2006/test1.cdu");
    july.replace(july.find("AS OF 20200601"), 14, "AS OF 20200701");
    july.replace(july.find("0.916666666666667"), 17, "0.883333333333333");
    dir.write("cdu/2007/test1.cdu", july);
    const std::string dirs = dir / "cdi" + " " + dir / "cdu";
    qelm_init();
    for (const Row &r : rows) {
        SCOPED_TRACE(r.ignore_after);
        QELMMISC *misc = qelm_setup_qelmmiscp(nullptr, QELMMISC_SETUP_MINIMAL);
        ASSERT_NE(misc, nullptr);
        misc->qelmmisc_use_hist = 999; /* every month the files offer, up to the host's date */
        misc->qelmmisc_alteruse.altu_ignore_cdu_paydate_after = r.ignore_after;
        QELM *h = qelm_deal(misc, dirs.c_str(), "TEST2", 1, 20200630, 0, 0, nullptr, nullptr);
        std::string why;
        for (const char *p : misc->qelmmisc_errmsg) why += std::string(p ? p : "") + " | ";
        ASSERT_NE(h, nullptr) << why;
        EXPECT_EQ(h->qelm_cmop->cmo_latest_cdu_date, 20200601);
        ASSERT_NE(h->qelm_cmop->cmo_dealrefp, nullptr);
        const CMO *child = h->qelm_cmop->cmo_dealrefp->dr_child;
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(child->cmo_latest_cdu_date, r.child_latest);
        qelm_free(&h);
        void *block = misc;
        qelm_free_struct(nullptr, 0, &block);
    }
    qelm_finalize();
}

} // namespace
