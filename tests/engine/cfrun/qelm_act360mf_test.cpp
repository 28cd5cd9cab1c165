// The ACT/360 modified-following fixture (tests/data/act360mf/: the thin
// deal whose blocks pay on the 28th without delay, accrue ACTUAL360 and
// move their dates by MFOLLOWING on the deal's centre NYC, its holidays
// read from the deal directory's hol_nyc.idl), settled 20200710 from the
// update month 2006, through qelm_deal, qelm_cashflows and qelm_stats:
// each period's pay date, interest and principal, the accrued interest and
// the price at a 5.5 % yield (A's flows hold the deal's residual) against tests/data/act360mf/expected_figures.py
// (figures_cpr6.txt). In February 2021 the 28th is a Sunday and the
// following Monday lies in March: the payment moves back to Friday the
// 26th, and the periods on each side accrue 29 and 30 days.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/clock/cmoclock.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "support/addl_block.h"
#include "support/fixture_run.h"
#include "support/holiday_double.h"
#include "support/tempdir.h"
#include "support/thin_figures.h"

namespace {

TEST(QelmAct360ModFollowing, AccruedFirstInterestFlowsAndPrice)
{
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6.txt", "act360mf");
    testsupport::FixtureDeal d("act360mf", "TEST1", 1, 20200710);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    CMO *c = d.c;
    EXPECT_EQ(testsupport::holiday_centres(c), std::vector<std::string>{"NYC"});
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();

    const char *names[2] = {"A", "B"};
    for (int t = 1; t <= 2; t++) {
        SCOPED_TRACE(names[t - 1]);
        const testsupport::Expected &e = fig.tr.at(names[t - 1]);
        ASSERT_EQ(e.interest.size(), 355u);
        // Hand check of the first period: 29 days from Monday 20200629 (the
        // Sunday 28th moved on) to Tuesday 20200728; A's interest also
        // holds the deal's residual.
        if (t == 2) {
            EXPECT_NEAR(e.interest[0], 4000000.0 * 0.04625 * 29 / 360, 0.005);
        }
        for (size_t k = 0; k < e.date.size(); k++) {
            SCOPED_TRACE("period " + std::to_string(k + 1));
            const int n = c->cmo_first_curper + (int)k - c->cmo_vtranches[t]->t_entitled_per + 1;
            EXPECT_EQ(cm_tr_coupdate(c, t, n, 0), e.date[k]);
            if (testing::Test::HasFailure()) break;
        }
        testsupport::expect_tranche_flows(c, t, e.principal, e.interest, e.balance);
        ASSERT_EQ(qelm_stats(d.h, t, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
        // A's accrued interest by hand: 5,500,000 x 4.375 % x 11 / 360, the
        // 11 days of the first period's 29 (not of a 30-day month).
        if (t == 1) {
            EXPECT_NEAR(e.accrued, 7352.43, 0.005);
        }
        EXPECT_NEAR(d.h->qelmt_accrued, e.accrued, 0.01);
        EXPECT_NEAR(d.h->qelmt_fullprice, e.full, 0.01);
        EXPECT_NEAR(d.h->qelmt_moddur, e.moddur, 1e-6);
    }
}

// The same deal with A's accrual dates moved by a rule of their own
// (DELAY 0 PRECEDING) while its pay dates keep MFOLLOWING: the accrual
// start of the settlement's period is Friday 20200626 (the Sunday 28th
// moved back), and A has accrued 14 days at the settlement, 5,500,000 x
// 4.375 % x 14 / 360 = 9,357.64 (the run's first period accrues from the
// same start).
TEST(QelmAct360ModFollowing, AccrualRuleOfTheDelayMovesTheSettlementAccrualStart)
{
    testsupport::TempDir dir;
    namespace fs = std::filesystem;
    fs::copy(std::string(TEST_DATA_DIR) + "/act360mf", dir.path(), fs::copy_options::recursive);
    const std::string cdi = dir / "cdi/test1.cdi";
    std::ifstream in(cdi);
    std::stringstream text;
    text << in.rdbuf();
    std::string body = text.str();
    const std::string from = "at 4.375000000  Delay 0  ";
    const size_t at = body.find(from);
    ASSERT_NE(at, std::string::npos);
    body.replace(at, from.size(), "at 4.375000000  Delay 0 PRECEDING  ");
    std::ofstream(cdi, std::ios::trunc) << body;

    QELMMISC misc{};
    qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
    const std::string dirs = dir / "cdi " + dir / "cdu";
    QELM *h = qelm_deal(&misc, dirs.c_str(), "TEST1", 1, 20200710, 0, 0, nullptr, nullptr);
    ASSERT_NE(h, nullptr) << (misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "");
    h->qelm_return_if_error = 1;
    double v[2] = {0.0, 6.0};
    qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    EXPECT_EQ(h->qelm_cmop->cmo_vtranches[1]->t_settle_accr_days, 14);
    ASSERT_EQ(qelm_stats(h, 1, 0.0, QELMPY_YIELD, 5.5), 0);
    EXPECT_NEAR(h->qelmt_accrued, 5500000.0 * 0.04375 * 14 / 360, 0.005);
    qelm_free(&h);
    testsupport::release_misc_texts(misc);
}

// A copy of the fixture with some texts of its base file replaced.
struct ChangedFixture {
    testsupport::TempDir dir;
    explicit ChangedFixture(const std::vector<std::pair<std::string, std::string>> &edits)
    {
        namespace fs = std::filesystem;
        fs::copy(std::string(TEST_DATA_DIR) + "/act360mf", dir.path(), fs::copy_options::recursive);
        const std::string cdi = dir / "cdi/test1.cdi";
        std::ifstream in(cdi);
        std::stringstream text;
        text << in.rdbuf();
        std::string body = text.str();
        for (const auto &[from, to] : edits) {
            const size_t at = body.find(from);
            EXPECT_NE(at, std::string::npos) << from;
            if (at != std::string::npos) body.replace(at, from.size(), to);
        }
        std::ofstream(cdi, std::ios::trunc) << body;
    }
    std::string dirs() const { return dir / "cdi " + dir / "cdu"; }
};

// A block paying PRECEDING whose accrual dates move FOLLOWING (DELAY 0
// FOLLOWING) ends its accrual after its pay date whenever the 28th is a
// weekend day: on Saturday 20201128 it pays on Friday the 27th and accrues
// to Monday the 30th. Settled 20201110, the first event of each block is
// that 28th. At a checking level of 10 the error is raised for a real
// tranche only: a pseudo tranche "P" carrying such a block opens, tranche A
// carrying it does not; at level 1 A opens too.
TEST(QelmAct360ModFollowing, AccrualEndAfterThePayDateIsAnErrorOfRealTranchesOnly)
{
    const std::string moved = "Delay 0 FOLLOWING  Dated 20200128  Next 20200228  DAYCOUNT ACTUAL360  BUSINESS_DAY PRECEDING";
    const std::string plain = "Delay 0  Dated 20200128  Next 20200228  DAYCOUNT ACTUAL360  BUSINESS_DAY MFOLLOWING";
    const std::string pseudo = "! Tranche \"P\" PSEUDO\n   Block  $ 1000000.00 at 4.375000000  " + moved + "\n!\n";
    const std::string message = "real tranche businessday adjusted accrual end date 20201130 later than businessday "
                                "adjusted paydate 20201127";
    struct Row {
        const char *what;
        bool pseudo_moved, a_moved;
        int level;
        bool opens;
    } rows[] = {
        {"pseudo tranche, level 10", true, false, 10, true},
        {"real tranche, level 10", false, true, 10, false},
        {"real tranche, level 1", false, true, 1, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<std::pair<std::string, std::string>> edits;
        if (r.a_moved) edits.push_back({"at 4.375000000  " + plain, "at 4.375000000  " + moved});
        if (r.pseudo_moved) {
            edits.push_back({"! CMO Block Payment Rules", pseudo + "! CMO Block Payment Rules"});
            edits.push_back({"SEQUENTIAL ( \"A\", \"B\" )", "SEQUENTIAL ( \"A\", \"B\", \"P\" )"});
        }
        ChangedFixture f(edits);
        QELMMISC misc{};
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        misc.qelmmisc_error_checking_level = r.level;
        QELM *h = qelm_deal(&misc, f.dirs().c_str(), "TEST1", 1, 20201110, 0, 0, nullptr, nullptr);
        const std::string msg = misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "";
        if (r.opens) {
            EXPECT_NE(h, nullptr) << msg;
        } else {
            EXPECT_EQ(h, nullptr);
            EXPECT_NE(msg.find(message), std::string::npos) << msg;
        }
        if (h) qelm_free(&h);
        testsupport::release_misc_texts(misc);
    }
}

// The coupon B's flows imply (the calculated coupon of a tranche whose
// coupon comes from its flows) is its interest over the balance one month
// back, annualised by ACTUAL360 over the days the period accrued: the
// 4.625 it pays, in a period that starts on a moved weekend day as in any
// other. By hand: period 1 accrues 29 days (Monday 20200629 to 20200728,
// not the 30 from the 28th), period 8 29 days (20210128 to Friday
// 20210226, not 31), period 9 31 days (20210226 to Monday 20210329, not
// 28).
TEST(QelmAct360ModFollowing, CalculatedCouponCountsThePeriodsMovedDays)
{
    testsupport::FixtureDeal d("act360mf", "TEST1", 1, 20200710);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.h->qelm_asset_type, 0);
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    ASSERT_EQ(qelm_stats(d.h, 2, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
    // No deal keyword asks for the flows' coupon yet: the tranche's mark.
    d.c->cmo_vtranches[2]->t_coupon_mark = 1;
    QELM_ADDL_INFO &b = *d.h->qelm_addl_infop;
    for (int p : {1, 2, 8, 9}) {
        SCOPED_TRACE("period " + std::to_string(p));
        testsupport::clear_addl_inputs(b);
        b.inpval_int = p;
        ASSERT_EQ(qelm_addl_info(d.h, QELMADDLINFO_CALCULATED_COUPON, 2), 0)
            << (b.retval_errmsg ? b.retval_errmsg : "");
        EXPECT_NEAR(b.retval_dbl, 4.625, 1e-9);
    }
}

} // namespace
