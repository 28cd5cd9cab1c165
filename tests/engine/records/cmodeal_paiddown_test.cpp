// A paid-down deal opened end to end: TESTPD (tests/data/thinpd) is the
// thin deal TEST1 with "DEAL_PAID_DOWN @ 20200725" on its first line and
// the same June 2020 update file and a May file (A at 0.95, the pool at
// 0.97); there is no July file. The pay-down date
// counts in an update-file-writing run (closing-schedule case 1).
//
// Hand computation. The deal pays on the 25th from 20200225 (period 1), so
// period 6 pays 20200725 and period 7 20200825. The paid-down update month
// is the month of the first pay date after 20200625, the pay-down date a
// month back: 20200725, month 2007. Opened to settle 20200830 the deal
// settles in period 7 (pay date 20200825, month 2008): month 2008 lies
// after the pay-down and is simulated, and the last real update within one
// payment interval of 2007 is June's (2006; 2007 has no file). The June
// update gives A 6,000,000 x 0.916666666666667 = 5,500,000, B 4,000,000 x
// 1.0 = 4,000,000 and the pool 10,000,000 x 0.95 = 9,500,000; the simulated
// month keeps June's state in save area 2 and leaves every balance at 0.
#include <gtest/gtest.h>

#include <string>

#include "engine/api/qelm.h"
#include "engine/results/cmodskio.h"
#include "engine/api/qelm_handle.h"
#include "engine/clock/cmocdu_save.h"
#include "engine/clock/cmocdu_step.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "tests/support/deal_trap.h"
#include "support/addl_block.h"
#include "support/countdown_alloc.h"

namespace {

const std::string kPdDirs = std::string(TEST_DATA_DIR) + "/thinpd/cdi " + TEST_DATA_DIR + "/thinpd/cdu";

struct PdOpen {
    QELMMISC misc{};
    QELM *h = nullptr;
    PdOpen(int closing_case, long settle, int use_hist = 0, const char *deal = "TESTPD")
    {
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        misc.qelmmisc_closing_sched_case = closing_case;
        misc.qelmmisc_use_hist = use_hist;
        misc.qelmmisc_alteruse.altu_cda_use = 2; /* monthly files only: the deal has no archive */
        h = qelm_deal(&misc, kPdDirs.c_str(), deal, 1, settle, 0, 0, nullptr, nullptr);
    }
    ~PdOpen()
    {
        if (h) qelm_free(&h);
        for (char *&p : misc.qelmmisc_errmsg)
            if (p) norvasys_free(p, 0, nullptr, nullptr), p = nullptr;
        if (misc.qelmmisc_err_file) norvasys_free(misc.qelmmisc_err_file, 0, nullptr, nullptr);
    }
    std::string why() const
    {
        std::string s;
        for (const char *p : misc.qelmmisc_errmsg) s += std::string(p ? p : "<null>") + " | ";
        return s;
    }
};

TEST(PaidDownDeal, OpensAtASimulatedMonthAfterItsLastRealUpdate)
{
    testsupport::CountdownAlloc count;
    {
        PdOpen o(1, 20200830);
        ASSERT_NE(o.h, nullptr) << o.why();
        CMO *c = o.h->qelm_cmop;
        EXPECT_EQ(c->cmo_paid_down_date, 20200725);
        EXPECT_EQ(c->cmo_paid_down_cdu_date, 20200701);
        EXPECT_EQ(c->cmo_paid_down_real_cdu_date, 20200601);
        EXPECT_EQ(c->cmo_latest_cdu_date, 20200801);
        EXPECT_EQ(c->cmo_base_cdu_date, 20200801);
        EXPECT_EQ(c->cmo_settle_curper, 7);
        EXPECT_EQ(c->cmo_startper, 8);
        EXPECT_EQ(c->cmo_simulating_paiddown, 2);
        EXPECT_EQ(c->cmo_cdu_variance_mode, 2);
        EXPECT_EQ(c->cmo_cdu_save2_date, 20200601);
        // The simulated month: nothing outstanding anywhere.
        const BLOCK *ba = c->cmo_vblocks[1], *bb = c->cmo_vblocks[2];
        for (const BLOCK *b : {ba, bb}) {
            EXPECT_EQ(b->pb_factor, 0.0);
            EXPECT_EQ(b->pb_balance, 0.0);
        }
        for (int t = 1; t <= 2; ++t) {
            EXPECT_EQ(c->cmo_vtranches[t]->t_bal, 0.0);
            EXPECT_EQ(c->cmo_vtranches[t]->t_factor, 0.0);
        }
        EXPECT_NEAR(c->cmo_vtranches[1]->t_origbal, 6000000.0, 0.01);
        EXPECT_NEAR(c->cmo_vtranches[2]->t_origbal, 4000000.0, 0.01);
        EXPECT_NEAR(c->cmo_deal_origbal, 10000000.0, 0.01);
        ASSERT_NE(c->cmo_mpip, nullptr);
        EXPECT_EQ(c->cmo_mpip->pi_factors[0], 0.0);
        EXPECT_EQ(c->cmo_mpip->pi_curbal, 0.0);
        // A run pays nothing: the deal is retired from its first period.
        o.h->qelm_return_if_error = 1;
        double v[2] = {0.0, 6.0};
        qelm_cashflows(o.h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        EXPECT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
        for (int t = 1; t <= 2; t++) {
            cm_read_tranche_extended(c, t, c->cmo_first_curper, 0, 1.0);
            for (int f = 0; f < 4; f++) EXPECT_EQ(c->cmo_dskiot[f], 0.0) << "tranche " << t << " field " << f;
        }
        // Save area 2 holds June as its file gives it.
        ASSERT_EQ(run_trapped(c, [&] { cm_save_restore_cdu_info(c, 0, 2); }), 0);
        EXPECT_NEAR(ba->pb_origbal * ba->pb_factor, 5500000.0, 0.01);
        EXPECT_NEAR(bb->pb_origbal * bb->pb_factor, 4000000.0, 0.01);
        qelm_free(&o.h);
    }
    EXPECT_EQ(count.outstanding(), 0);
}

// What the host reads for "reported paid down" (additional information 90)
// as the deal stands after the open. The paid-down update month is 2007
// (above). Settled 20200730 the latest update month is 2007 itself, simulated
// from June's real file; settled 20200830 it is 2008: in both the deal is
// paid down by its latest update, so A and B stood paid down (1). Settled
// 20200630 the latest month is June, before the pay-down, with A at
// 5,500,000 and B at 4,000,000 outstanding: neither (0).
TEST(PaidDownDeal, TranchesReadPaidDownOnceTheDealIsPaidDownByItsLatestUpdate)
{
    struct Row {
        long settle;
        long latest;
        int paid_down;
    };
    for (const Row &r : {Row{20200730, 20200701, 1}, Row{20200830, 20200801, 1}, Row{20200630, 20200601, 0}}) {
        SCOPED_TRACE(r.settle);
        PdOpen o(1, r.settle);
        ASSERT_NE(o.h, nullptr) << o.why();
        ASSERT_EQ(o.h->qelm_cmop->cmo_latest_cdu_date, r.latest);
        QELM_ADDL_INFO &b = *o.h->qelm_addl_infop;
        for (int t = 1; t <= 2; ++t) {
            SCOPED_TRACE(t);
            testsupport::clear_addl_inputs(b);
            b.retval_int = -1;
            ASSERT_EQ(qelm_addl_info(o.h, QELMADDLINFO_TR_REPORTED_PAID_DOWN, t), 0);
            EXPECT_EQ(b.retval_int, r.paid_down);
        }
    }
}

// Read at June, or outside an update-file-writing run (the pay-down date
// is then dropped), the deal opens from its June file as it stands.
TEST(PaidDownDeal, BeforeThePayDownOrWithoutItTheRealUpdateIsRead)
{
    struct Row {
        int closing_case;
        long settle;
        long paid_down_month;
    };
    for (const Row &r : {Row{1, 20200630, 20200701}, Row{0, 20200830, 0}}) {
        SCOPED_TRACE(r.closing_case);
        PdOpen o(r.closing_case, r.settle);
        ASSERT_NE(o.h, nullptr) << o.why();
        CMO *c = o.h->qelm_cmop;
        EXPECT_EQ(c->cmo_paid_down_cdu_date, r.paid_down_month);
        EXPECT_EQ(c->cmo_paid_down_real_cdu_date, 0);
        EXPECT_EQ(c->cmo_latest_cdu_date, 20200601);
        EXPECT_EQ(c->cmo_simulating_paiddown, 0);
        EXPECT_NEAR(c->cmo_vtranches[1]->t_bal, 5500000.0, 0.01);
        EXPECT_NEAR(c->cmo_vtranches[2]->t_bal, 4000000.0, 0.01);
        EXPECT_NEAR(c->cmo_mpip->pi_curbal, 9500000.0, 0.01);
    }
}

// TESTPD0 is paid down on 20200325 (paid-down month 2003, the first pay
// date after 20200225) and has no update file at all: the simulated month
// has no real file to start from, so the deal takes the base file's
// collateral and leaves it paid down (10,000,000 x 0 = 0). With the
// simulation switched off no month counts as simulated.
TEST(PaidDownDeal, WithoutARealUpdateTheBaseFilesCollateralIsPaidDown)
{
    testsupport::CountdownAlloc count;
    {
        PdOpen o(1, 20200830, 0, "TESTPD0");
        ASSERT_NE(o.h, nullptr) << o.why();
        CMO *c = o.h->qelm_cmop;
        EXPECT_EQ(c->cmo_paid_down_cdu_date, 20200301);
        EXPECT_EQ(c->cmo_paid_down_real_cdu_date, 0);
        EXPECT_EQ(c->cmo_latest_cdu_date, 20200801);
        EXPECT_EQ(c->cmo_simulating_paiddown, 2);
        ASSERT_NE(c->cmo_mpip, nullptr);
        EXPECT_EQ(c->cmo_mpip->pi_origbal, 10000000.0);
        EXPECT_EQ(c->cmo_mpip->pi_factors[0], 0.0);
        EXPECT_EQ(c->cmo_vblocks[1]->pb_factor, 0.0);
        EXPECT_EQ(cm_should_simulate_paiddown_cdu(c, 20200801), 1);
        c->cmo_simulating_paiddown = 255;
        EXPECT_EQ(cm_should_simulate_paiddown_cdu(c, 20200801), 0);
        c->cmo_simulating_paiddown = 2;
        qelm_free(&o.h);
    }
    EXPECT_EQ(count.outstanding(), 0);
}

// The walk's step to the month before, from the deal opened at June: May
// has a file, which is opened for the reader; a month after the pay-down
// needs none; a pay-rule month without a file before the base month is an
// internal error.
TEST(PaidDownDeal, TheWalkStepsToTheMonthBefore)
{
    PdOpen o(1, 20200630);
    ASSERT_NE(o.h, nullptr) << o.why();
    CMO *c = o.h->qelm_cmop;
    ASSERT_EQ(c->cmo_current_cdu_date, 20200601);
    c->cmo_base_cdu_date = 20200501;
    int more = -1;
    ASSERT_EQ(run_trapped(c, [&] { more = cm_cdu_step_to_earlier_month(c); }), 0);
    EXPECT_EQ(more, 1);
    EXPECT_EQ(c->cmo_current_cdu_date, 20200501);
    EXPECT_EQ(c->cmo_pars_cdu_date, 20200501);
    EXPECT_NE(c->cmo_cdu_file, nullptr);
    ASSERT_NE(c->cmo_cdu_fn, nullptr);
    EXPECT_NE(std::string(c->cmo_cdu_fn).find("2005"), std::string::npos) << c->cmo_cdu_fn;
    EXPECT_EQ(c->cmo_skip_cdu_collat, 1);
    EXPECT_EQ(c->cmo_stepping_cdus, 1);
    // Paid down in April: May is simulated, so no file is opened for it.
    c->cmo_current_cdu_date = 20200601;
    c->cmo_paid_down_cdu_date = 20200401;
    ASSERT_EQ(run_trapped(c, [&] { more = cm_cdu_step_to_earlier_month(c); }), 0);
    EXPECT_EQ(more, 1);
    EXPECT_EQ(c->cmo_current_cdu_date, 20200501);
    EXPECT_EQ(c->cmo_cdu_file, nullptr);
    // No paid-down month, base month March: April has no file.
    c->cmo_paid_down_cdu_date = 0;
    c->cmo_base_cdu_date = 20200301;
    c->cmo_current_cdu_date = 20200501;
    EXPECT_NE(run_trapped(c, [&] { more = cm_cdu_step_to_earlier_month(c); }), 0);
    EXPECT_EQ(std::string(cm_cmoerrp(c)->cmoerr_msgbuf).rfind("CMO_PARSE_NEXT_CDU_FILE: internal error: cdu file should exist ", 0), 0u)
        << cm_cmoerrp(c)->cmoerr_msgbuf;
    c->cmo_skip_cdu_collat = 0;
    c->cmo_stepping_cdus = 0;
}

} // namespace
