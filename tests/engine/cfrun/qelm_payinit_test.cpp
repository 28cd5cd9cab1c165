// The payment run's set-up as the open of the thin deal runs it (the light
// set-up of the loading driver), on the real deal: each block's starting
// balance and coupon, and the deal left at its first forecast period.
#include <gtest/gtest.h>

#include <string>

#include "engine/results/cmodskio.h"
#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/accounting/cmoacct_period.h"
#include "engine/records/tranches/cmotranche.h"
#include "tests/support/deal_trap.h"
#include "sys/commutil_mem.h"

namespace {

const std::string kDirs = std::string(TEST_DATA_DIR) + "/thin/cdi " + TEST_DATA_DIR + "/thin/cdu";

TEST(QelmOpenPayinit, TheThinDealIsReadyForItsFirstPeriod)
{
    struct Row {
        int mode;
        double bal_a, bal_b; // A: 6,000,000 x 0.916666666666667 = 5,500,000 after the update
        int startper;
        long start_date;
    } rows[] = {{1, 5500000.0, 4000000.0, 6, 20200725}, {0, 6000000.0, 4000000.0, 1, 20200225}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.mode);
        QELMMISC misc{};
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        QELM *h = qelm_deal(&misc, kDirs.c_str(), "TEST1", r.mode, 20200630, 0, 0, nullptr, nullptr);
        ASSERT_NE(h, nullptr) << (misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "");
        const CMO *c = h->qelm_cmop;
        EXPECT_EQ(c->cmo_curper, r.startper);
        EXPECT_EQ(c->cmo_curdate, r.start_date);
        const BLOCK *ba = c->cmo_vblocks[1], *bb = c->cmo_vblocks[2];
        EXPECT_NEAR(ba->pb_balance, r.bal_a, 0.01);
        EXPECT_NEAR(bb->pb_balance, r.bal_b, 0.01);
        for (const BLOCK *bp : {ba, bb}) {
            EXPECT_EQ(bp->pb_cur_coupon, 5.5);
            EXPECT_EQ(bp->pb_run_start_bal, bp->pb_balance);
            EXPECT_EQ(bp->pb_stored_notional, 8888888.0);
        }
        EXPECT_NEAR(c->cmo_vtranches[1]->t_start_bal, r.bal_a, 0.01);
        qelm_free(&h);
        for (char *&p : misc.qelmmisc_errmsg)
            if (p) norvasys_free(p, 0, nullptr, nullptr), p = nullptr;
        if (misc.qelmmisc_err_file) norvasys_free(misc.qelmmisc_err_file, 0, nullptr, nullptr);
    }
}

} // namespace

namespace {

// The fixture's run period 1 (deal period 6, 20200725) driven by hand on the
// real open in mode 1, the period's collateral given as the collateral run
// at 6 % CPR gives it (net interest 43,541.67, principal 58,553.61) and the
// principal handed to A's block as the rule hands it.
TEST(QelmOpenPayinit, TheFixturePeriodByHand)
{
    QELMMISC misc{};
    qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
    QELM *h = qelm_deal(&misc, kDirs.c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    CMO *c = h->qelm_cmop;
    BLOCK *ba = c->cmo_vblocks[1], *bb = c->cmo_vblocks[2];
    const int code = run_trapped(c, [&] {
        set_pay_tranches_where_to_diskio(c); /* the storage and run length a cash-flow run sets up */
        c->cmo_dskio_nper = 400;
        cm_init_cmoio(c, 0, nullptr);
        c->cmo_collection_acct = 43541.67 + 58553.61;
        c->cmo_period_collat_bal = 9441446.39;
        cm_init_block_flags(c);
        pay_blocks_int(c, 0);
        ba->pb_balance -= 58553.61;
        ba->pb_prin_paid += 58553.61;
        ba->pb_update_flags |= 1;
        c->cmo_collection_acct -= 58553.61;
        pay_tranches(c);
    });
    if (code && std::string(c->cmo_cmoerrp->cmoerr_msgbuf).find("not yet supported") != std::string::npos) {
        const std::string msg = c->cmo_cmoerrp->cmoerr_msgbuf;
        qelm_free(&h);
        GTEST_SKIP() << msg;
    }
    ASSERT_EQ(code, 0) << c->cmo_cmoerrp->cmoerr_msgbuf;
    EXPECT_EQ(c->cmo_curper, 6);
    EXPECT_EQ(ba->pb_ndays_accrue_int, 30);
    EXPECT_EQ(bb->pb_ndays_accrue_int, 30);
    EXPECT_NEAR(ba->pb_int_paid, 25208.33, 0.005); // 5,500,000 x 5.5 / 1200
    EXPECT_NEAR(bb->pb_int_paid, 18333.33, 0.005); // 4,000,000 x 5.5 / 1200
    EXPECT_NEAR(c->cmo_collection_acct, 0.0, 0.01);
    const int ta = c->cmo_vtranches[1]->t_trancheno, tb = c->cmo_vtranches[2]->t_trancheno;
    cm_read_tranche_extended(c, ta, 6, 0, 1.0);
    EXPECT_NEAR(c->cmo_dskiot[0], 58553.61, 0.01);
    EXPECT_NEAR(c->cmo_dskiot[1], 25208.33, 0.01);
    EXPECT_NEAR(c->cmo_dskiot[3], 5441446.39, 0.01);
    cm_read_tranche_extended(c, tb, 6, 0, 1.0);
    EXPECT_NEAR(c->cmo_dskiot[0], 0.0, 0.01);
    EXPECT_NEAR(c->cmo_dskiot[1], 18333.33, 0.01);
    EXPECT_NEAR(c->cmo_dskiot[3], 4000000.0, 0.01);
    qelm_free(&h);
    for (char *&p : misc.qelmmisc_errmsg)
        if (p) norvasys_free(p, 0, nullptr, nullptr), p = nullptr;
}

} // namespace
