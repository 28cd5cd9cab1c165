// The latest update month a deal opened through qelm_deal reads, under the
// two limits of its search that come from the run: the as-of cut-off of a
// run asking history 1000 (the settlement date), and a paid-down deal whose
// paid-down month is never simulated.
//
// Fixtures. tests/data/hist: TEST1 with monthly update files 2002 to 2006;
// May's (2005) leaves A at 6,000,000 x 0.958333333333333 = 5,750,000 and
// June's (2006) at 6,000,000 x 0.916666666666667 = 5,500,000. The deal pays
// on the 25th, and the update month of a deal pay date is the pay date's
// own month (CDU month 2006 <-> payment 20200625). tests/data/thinpd:
// TESTPD, paid down at 20200725 (paid-down month 2007), files 2005 and
// 2006 (A at 5,500,000 in June), none after.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "support/qelm_misc.h"
#include "support/tempdir.h"

namespace {

struct Opened {
    QELMMISC misc{};
    QELM *h = nullptr;
    Opened(const std::string &dirs, const char *deal, long settle, void (*adjust)(QELMMISC *))
    {
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        misc.qelmmisc_alteruse.altu_cda_use = 2; /* monthly files only */
        adjust(&misc);
        h = qelm_deal(&misc, dirs.c_str(), deal, 1, settle, 0, 0, nullptr, nullptr);
    }
    ~Opened()
    {
        if (h) qelm_free(&h);
        testsupport::release_misc_texts(misc);
    }
    std::string why() const { return misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : ""; }
    double a_balance() const { return h->qelm_cmop->cmo_vtranches[1]->t_bal; }
};

// The hist fixture with its first line naming another deal category: a
// covered-bond deal dates an update month by its deal payment, an agency
// deal by its collateral payment.
std::string covered_bond_copy(const testsupport::TempDir &dir)
{
    namespace fs = std::filesystem;
    fs::copy(std::string(TEST_DATA_DIR) + "/hist", dir.path(), fs::copy_options::recursive);
    const std::string cdi = dir / "cdi/test1.cdi";
    std::ifstream in(cdi);
    std::stringstream text;
    text << in.rdbuf();
    std::string body = text.str();
    body.replace(0, body.find('\n'), "! TEST1.CDI COVERED_BOND");
    std::ofstream(cdi, std::ios::trunc) << body;
    return dir / "cdi " + dir / "cdu";
}

TEST(LatestUpdateMonth, AsOfCutoffLeavesOutTheMonthsItsSettlementCannotKnow)
{
    testsupport::TempDir dir;
    const std::string dirs = covered_bond_copy(dir);
    // Hand computation: history 1000 makes the settlement the as-of
    // cut-off. Settled 20200615, the next deal payment after the cut-off
    // is 20200625, of update month 2006: that month's file reports a
    // payment the cut-off does not know, so the search starts a month
    // earlier and takes May's file. Settled 20200630, the next payment is
    // 20200725 (month 2007) and June's file is known. Without the request
    // every settlement reads June.
    struct Row {
        long settle;
        int use_hist;
        long latest;
        double a_balance;
    } rows[] = {
        {20200615, 1000, 20200501, 5750000.0},
        {20200615, 0, 20200601, 5500000.0},
        {20200630, 1000, 20200601, 5500000.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.settle) + " history " + std::to_string(r.use_hist));
        static int use_hist;
        use_hist = r.use_hist;
        Opened o(dirs, "TEST1", r.settle, [](QELMMISC *m) { m->qelmmisc_use_hist = use_hist; });
        ASSERT_NE(o.h, nullptr) << o.why();
        EXPECT_EQ(o.h->qelm_latest_cdu_date, r.latest);
        EXPECT_NEAR(o.a_balance(), r.a_balance, 0.01);
    }
}

TEST(LatestUpdateMonth, NeverSimulatedPaidDownDealLooksBackFromItsPaidDownMonth)
{
    // Hand computation: settled 20201230 the search starts from 2012; the
    // months after the paid-down month 2007 have no usable update when the
    // paid-down month is never simulated, so the walk back starts at 2007
    // (no file, a pay-rule month) and finds June's file at its second step,
    // within a look-back of 3 months. Counting from 2011 instead, the three
    // months 2011, 2010 and 2009 would use up the look-back and leave the
    // deal at issue (A at 6,000,000).
    const std::string dirs = std::string(TEST_DATA_DIR) + "/thinpd/cdi " + TEST_DATA_DIR + "/thinpd/cdu";
    Opened o(dirs, "TESTPD", 20201230, [](QELMMISC *m) {
        static char skip[] = "#_SKIP_SIMULATE_PAIDDOWN_CDU";
        m->qelmmisc_closing_sched_case = 1; /* the pay-down date counts */
        m->qelmmisc_alteruse.altu_limit_hist_lookback = 3;
        m->qelmmisc_alteruse.altu_predefined_vars = skip;
    });
    ASSERT_NE(o.h, nullptr) << o.why();
    EXPECT_EQ(o.h->qelm_cmop->cmo_paid_down_cdu_date, 20200701);
    EXPECT_EQ(o.h->qelm_latest_cdu_date, 20200601);
    EXPECT_EQ(o.h->qelm_cmop->cmo_at_issue, 0);
    EXPECT_NEAR(o.a_balance(), 5500000.0, 0.01);
}

} // namespace
