// One-off rate fractions of a re-REMIC asset: RESEC1 (tests/data/resec/)
// holds half of tranche A of the thin deal TEST1, a block at 5.5 paying on
// the 25th with 24 days' delay, so that it accrues over the calendar month
// before its pay date. The asset's fractions come from that block, not from
// the pool's own coupon and servicing fee: 5.5/1200 by 30/360; by ACTUAL360
// the block's 31 days of July for the August pay, 5.5/1200 x 31/30; a
// VECTOR rule is read at the child's period of the date, not at the
// asset's loan period. The tranche carries no servicing: 0.
#include <gtest/gtest.h>

#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/load/cmodealref.h"
#include "engine/load/cmodomain.h"
#include "engine/loanstep/cmombs_accr.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/deal_trap.h"
#include "support/qelm_misc.h"

namespace {

const std::string kDirs = std::string(TEST_DATA_DIR) + "/resec/cdi " + TEST_DATA_DIR + "/resec/cdu";

struct Resec {
    QELMMISC misc{};
    QELM *h = nullptr;
    POOL_INFO *asset = nullptr;
    Resec()
    {
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        h = qelm_deal(&misc, kDirs.c_str(), "RESEC1", 1, 20200630, 0, 0, nullptr, nullptr);
        if (!h) return;
        h->qelm_return_if_error = 1;
        for (POOL_INFO *p = c()->cmo_mpip; p; p = p->pi_nextp)
            if (p->pi_cmop && (void *)p->pi_cmop != (void *)p->pi_pnum) asset = p;
    }
    ~Resec()
    {
        qelm_free(&h);
        testsupport::release_misc_texts(misc);
    }
    CMO *c() const { return h->qelm_cmop; }
    std::string msg() const { return cm_cmoerrp(c())->cmoerr_msgbuf; }
    double frac(int mode, int per = 1)
    {
        double f = -1.0;
        EXPECT_EQ(run_trapped(c(), [&] { f = cm_calc_gross_serv_fracpers(c(), asset, nullptr, 20200825, per, 3, 0, 0,
                                                                         mode); }), 0)
            << msg();
        return f;
    }
};

TEST(RateFractionOfAReRemicAsset, RulesAndCouponFromTheChildTranchesBlock)
{
    Resec r;
    ASSERT_NE(r.h, nullptr);
    ASSERT_NE(r.asset, nullptr);
    BLOCK *bp = cmo_child_trname_to_first_blkp(r.c(), r.asset->pi_cmop, cm_backing_trname(r.asset), 0);
    ASSERT_NE(bp, nullptr);
    // The pool's own terms would give other figures.
    r.asset->pi_coupon = 7.0;
    r.asset->pi_servfee = 0.5;
    DAYCOUNT *const saved = bp->pb_cur_daycountp;

    bp->pb_cur_daycountp = nullptr;
    EXPECT_NEAR(r.frac(1), 5.5 / 1200.0, 1e-15);
    EXPECT_EQ(r.frac(2), 0.0);

    DAYCOUNT a360{};
    a360.daycount_method = DAYCOUNT_ACTUAL360;
    bp->pb_cur_daycountp = &a360;
    EXPECT_NEAR(r.frac(1), 5.5 / 1200.0 * 31.0 / 30.0, 1e-15);

    // 30/360 through period 3, ACTUAL360 from 4: August 2020 is well past
    // the child's fourth period, the asset's loan period 1 is not.
    int methods[8] = {DAYCOUNT_30360, DAYCOUNT_30360, DAYCOUNT_30360, DAYCOUNT_30360,
                      DAYCOUNT_ACTUAL360, DAYCOUNT_ACTUAL360, DAYCOUNT_ACTUAL360, DAYCOUNT_ACTUAL360};
    DAYCOUNT vec{};
    vec.daycount_method = DAYCOUNT_VECTOR;
    vec.daycount_vmethods = methods;
    vec.daycount_nvect = 7;
    bp->pb_cur_daycountp = &vec;
    EXPECT_NEAR(r.frac(1, 1), 5.5 / 1200.0 * 31.0 / 30.0, 1e-15);

    bp->pb_cur_daycountp = saved;
}

} // namespace
