// Swap assets in a run over time: the deal of tests/data/swapref/, a
// reference pool with a CPS on half of it and a CDS on 40 % of it, run
// with defaults and losses, against the figures of its
// expected_figures.py (figures.txt): the swaps take on the reference's
// period as it ends. A reference that comes after its swaps in the run's
// order has not ended the period when they read it.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/collat/cmocollat.h"
#include "support/fixture_run.h"
#include "support/pool_rows.h"
#include "support/thin_figures.h"
#include "engine/records/tranches/cmotranche.h"

namespace {

using testsupport::PoolRows;
using testsupport::record_pool;
using testsupport::seen_pools;

// 6 CPR, a constant 2 CDR, 40 % of each default lost.
int run_with_losses(testsupport::FixtureDeal &d)
{
    static double cdr[2] = {0.0, 2.0}, sev[2] = {0.0, 40.0};
    CFASSUM &a = d.h->qelm_cfassum;
    a.cfa_loss_type = 12;
    a.cfa_loss_n_defaults = 1;
    a.cfa_loss_vdefaults = cdr;
    a.cfa_loss_n_severity = 1;
    a.cfa_loss_vseverity = sev;
    return d.run_cpr(6.0);
}

TEST(SwapReferenceDeal, SwapsTakeOnTheReferenceAgainstTheIndependentFigures)
{
    const testsupport::Figures fig = testsupport::read_figures("figures.txt", "swapref");
    testsupport::FixtureDeal d("swapref", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    seen_pools().clear();
    qelm_get_collat_cf(d.h, record_pool, nullptr);
    ASSERT_EQ(run_with_losses(d), 0) << d.msg();
    for (const char *name : {"R1", "C1", "S1"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(fig.tr.count(name), 1u);
        const testsupport::Expected &e = fig.tr.at(name);
        ASSERT_EQ(e.principal.size(), 360u);
        const PoolRows &r = seen_pools()[name];
        ASSERT_GE(r.bal.size(), 361u);
        for (size_t k = 1; k <= 360; k++) {
            SCOPED_TRACE("period " + std::to_string(k));
            EXPECT_NEAR(r.intr[k], e.interest[k - 1], 0.01);
            EXPECT_NEAR(r.prin[k], e.principal[k - 1], 0.01);
            EXPECT_NEAR(r.bal[k], e.balance[k - 1], 0.01);
            if (testing::Test::HasFailure()) break;
        }
    }
    // The deal's collateral is the three pools together.
    const MB &g = d.c->cmo_vgroupp[0]->group_mb;
    for (size_t k = 1; k <= 360; k++) {
        SCOPED_TRACE("group period " + std::to_string(k));
        double i = 0.0, p = 0.0;
        for (const char *name : {"R1", "C1", "S1"}) {
            i += fig.tr.at(name).interest[k - 1];
            p += fig.tr.at(name).principal[k - 1];
        }
        EXPECT_NEAR(g.mb_vinterest[k], i, 0.01);
        EXPECT_NEAR(g.mb_vprincipal[k], p, 0.01);
        if (testing::Test::HasFailure()) break;
    }
    qelm_get_collat_cf(d.h, nullptr, nullptr);
}

// The reference moved after its swaps: the CPS, first in the list, finds
// its reference's period not yet ended and reads nothing of it. Below the
// checking level the run goes on (the CPS pays its own coupon alone);
// at level 1 it stops on the message.
TEST(SwapReferenceDeal, ReferenceAfterItsSwapPaysLate)
{
    for (int level : {0, (int)CM_ERRLEVEL_SERIOUS}) {
        SCOPED_TRACE("checking level " + std::to_string(level));
        testsupport::FixtureDeal d("swapref", "TEST1", 0, 20200130);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        cm_cmoerrp(d.c)->cmoerr_errchk_level = level;
        POOL_INFO *r1 = d.c->cmo_mpip;
        ASSERT_NE(r1, nullptr);
        ASSERT_STREQ(r1->pi_pnum, "R1");
        POOL_INFO *last = r1;
        while (last->pi_nextp) last = last->pi_nextp;
        ASSERT_NE(last, r1);
        d.c->cmo_mpip = r1->pi_nextp;
        last->pi_nextp = r1;
        r1->pi_nextp = nullptr;
        seen_pools().clear();
        qelm_get_collat_cf(d.h, record_pool, nullptr);
        const int rc = run_with_losses(d);
        qelm_get_collat_cf(d.h, nullptr, nullptr);
        if (level == 0) {
            ASSERT_EQ(rc, 0) << d.msg();
            ASSERT_GE(seen_pools()["C1"].intr.size(), 2u);
            EXPECT_NEAR(seen_pools()["C1"].intr[1], 2.5 / 1200.0 * 5000000.0, 1e-6);
        } else {
            EXPECT_NE(rc, 0);
            EXPECT_NE(d.msg().find("SWAP asset C1 pays before reference asset R1"), std::string::npos) << d.msg();
        }
    }
}

} // namespace
