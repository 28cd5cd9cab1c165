// The payment run's set-up as the open of the thin deal runs it (the light
// set-up of the loading driver), on the real deal: each block's starting
// balance and coupon, and the deal left at its first forecast period.
#include <gtest/gtest.h>

#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/parse/cmotranche.h"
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
