// Effective collars by flat average lives on the thin deal
// (tests/data/thin/), CPR from the update month, against
// tests/data/thin/collars_figures.py (its "collars" lines). A tolerance of
// 100 years keeps both tranches flat everywhere: one open spot from 0 with
// no upper end. At 0.1 years only A goes flat, from 26.05 % CPR to the
// bisection's 41.0380859375 %; at 0.02 neither does.
#include <gtest/gtest.h>

#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_analytics.h"
#include "engine/api/qelm_handle.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/fixture_run.h"

namespace {

constexpr double kNone = 9999999.0;

struct Thin : testsupport::FixtureDeal {
    Thin() : FixtureDeal("thin") {}
};

TEST(DealEffectiveCollars, FlatAverageLivesOfTheThinDeal)
{
    Thin d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    const int a = qelm_tranchenum(d.h, "A"), b = qelm_tranchenum(d.h, "B");
    struct Case {
        double tol;
        double a_low, a_high, b_low, b_high;
    } cases[] = {
        {100.0, 0.0, kNone, 0.0, kNone},
        {0.1, 26.05, 41.0380859375, kNone, kNone},
        {0.02, kNone, kNone, kNone, kNone},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE("tolerance " + std::to_string(cs.tol));
        double lo[3] = {-1, -1, -1}, hi[3] = {-1, -1, -1};
        EXPECT_EQ(qelm_deal_effective_collars(d.h, COLLARS_BY_FLAT_WAL, QELMSPDT_CPR, 0, cs.tol, QELMCFS_MEMSTORE,
                                              nullptr, lo, hi),
                  0);
        ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
        EXPECT_NEAR(lo[a], cs.a_low, 1e-9);
        EXPECT_NEAR(hi[a], cs.a_high, 1e-9);
        EXPECT_NEAR(lo[b], cs.b_low, 1e-9);
        EXPECT_NEAR(hi[b], cs.b_high, 1e-9);
    }
}

TEST(DealEffectiveCollars, Refusals)
{
    Thin d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    double lo[3], hi[3];
    struct Case {
        int method, type, selector;
        const char *msg;
    } cases[] = {
        {2, QELMSPDT_CPR, QELMCFS_MEMSTORE,
         "QELM_DEAL_EFFECTIVE_COLLARS: supports only COLLARS_BY_FLAT_WAL or COLLARS_USING_PRECALC as calc method"},
        {COLLARS_BY_FLAT_WAL, QELMSPDT_CPR, 1,
         "QELM_DEAL_EFFECTIVE_COLLARS: currently need QELMCFS_MEMSTORE to calc for all tranches"},
        {COLLARS_BY_FLAT_WAL, 50, QELMCFS_MEMSTORE, "QELM_DEAL_EFFECTIVE_COLLARS: bad speed units"},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.msg);
        EXPECT_EQ(qelm_deal_effective_collars(d.h, cs.method, cs.type, 0, 0, cs.selector, nullptr, lo, hi), 0);
        EXPECT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 1);
        EXPECT_EQ(d.msg().find(cs.msg), 0u) << d.msg();
    }
}

// The collars a deal's COLLARS records store: PSA collars for PSA; the
// alternative collars of a tranche whose alternative unit is the one asked
// for, 8888888.0 for a tranche with another unit; the call answers the last
// tranche's alternative unit when it is not the one asked for.
TEST(DealEffectiveCollars, StoredCollars)
{
    Thin d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    const int a = qelm_tranchenum(d.h, "A"), b = qelm_tranchenum(d.h, "B");
    TRANCHE *ta = d.c->cmo_vtranches[a], *tb = d.c->cmo_vtranches[b];
    ta->t_collar_lo = 100, ta->t_collar_hi = 300;
    tb->t_collar_lo = 150, tb->t_collar_hi = 250;
    ta->t_alt_collar_units = QELMSPDT_CPR, ta->t_alt_collar_lo = 6, ta->t_alt_collar_hi = 18;
    tb->t_alt_collar_units = QELMSPDT_PSA, tb->t_alt_collar_lo = tb->t_alt_collar_hi = 8888888.0;
    struct Case {
        int type, ret;
        double a_low, a_high, b_low, b_high;
    } cases[] = {
        {QELMSPDT_PSA, 0, 100, 300, 150, 250},
        {QELMSPDT_CPR, QELMSPDT_PSA, 6, 18, 8888888.0, 8888888.0},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.type);
        double lo[3] = {-1, -1, -1}, hi[3] = {-1, -1, -1};
        EXPECT_EQ(qelm_deal_effective_collars(d.h, COLLARS_USING_PRECALC, cs.type, 0, 0, QELMCFS_MEMSTORE, nullptr, lo,
                                              hi),
                  cs.ret);
        ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
        EXPECT_EQ(lo[a], cs.a_low);
        EXPECT_EQ(hi[a], cs.a_high);
        EXPECT_EQ(lo[b], cs.b_low);
        EXPECT_EQ(hi[b], cs.b_high);
        EXPECT_EQ(lo[0], -1.0); // no residual tranche
    }
    // B's alternative unit made CPR too: every tranche answers in CPR.
    tb->t_alt_collar_units = QELMSPDT_CPR, tb->t_alt_collar_lo = 4, tb->t_alt_collar_hi = 9;
    double lo[3], hi[3];
    EXPECT_EQ(qelm_deal_effective_collars(d.h, COLLARS_USING_PRECALC, QELMSPDT_CPR, 0, 0, QELMCFS_MEMSTORE, nullptr, lo,
                                          hi),
              0);
    EXPECT_EQ(lo[b], 4.0);
    EXPECT_EQ(hi[b], 9.0);
}

} // namespace
