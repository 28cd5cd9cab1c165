// Cluster identifiers: the ARM stage at a position of a pool's chain.
#include <gtest/gtest.h>

#include "engine/collat/cmocollat.h"
#include "engine/collat/cmopiserv.h"
#include "engine/collatrun/cmoclust_id.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmorelease.h"

namespace {

TEST(ClusterId, NextArmWalksTheStageChain)
{
    PI_ARM second{}, first{};
    first.arm_next = &second;
    POOL_INFO p{};
    EXPECT_EQ(nextarm(&p, 0), nullptr); // no ARM terms
    p.pi_armp = &first;
    EXPECT_EQ(nextarm(&p, 0), &first);
    EXPECT_EQ(nextarm(&p, -2), &first); // below 1: the first stage
    EXPECT_EQ(nextarm(&p, 1), &second);
    EXPECT_EQ(nextarm(&p, 2), nullptr);
    EXPECT_EQ(nextarm(&p, 3), nullptr); // two stages: none at 3
}

// PAY_DAY 0 or absent counts as day 1; 15 after determination day 10 sets
// bit 2; a day before the first accrual date's day sets bit 1 when the run
// starts at period 1 and the accrual starts from a date.
TEST(ClusterId, PayDayKey)
{
    CMO *cmop = cmo_allocate_cmop();
    ASSERT_NE(cmop, nullptr);
    cmop->cmo_collat_determ_day = 10;
    cmop->cmo_first_collat_accrual_date = 20240520;
    cmop->cmo_first_curper = 1;
    LOANATTR la{};
    POOL_INFO p{};
    const struct {
        int accrual_mode, pay_day;
        bool attrs;
        int32_t want;
    } rows[] = {
        {0, 0, false, 0}, {0, 15, true, 2}, {0, 0, true, 0}, {2, 0, false, 1},
        {2, 19, true, 3}, {2, 20, true, 2}, {1, 5, true, 0}, {5, 5, true, 1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << "mode " << r.accrual_mode << " day " << r.pay_day);
        cmop->cmo_first_collat_accrual = (unsigned char)r.accrual_mode;
        la.loanattr_pay_day = r.pay_day;
        p.pi_loanattrp = r.attrs ? &la : nullptr;
        EXPECT_EQ(cm_cluster_pay_dd_ID(cmop, &p), r.want);
    }
    cmop->cmo_first_curper = 2; // a run from a later period
    cmop->cmo_first_collat_accrual = 2;
    p.pi_loanattrp = nullptr;
    EXPECT_EQ(cm_cluster_pay_dd_ID(cmop, &p), 0);
    cm_free_pi_cmop(nullptr, &cmop);
}

} // namespace
