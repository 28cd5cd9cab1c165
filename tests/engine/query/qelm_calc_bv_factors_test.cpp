// A pool's bond-value factors computed afresh through the call interface:
// the thin deal with bond-value tables (tests/data/bval, figures from its
// expected.py), a seasoned pool of that deal, the thin deal without
// tables, and the handles and pools the call refuses.
#include <gtest/gtest.h>

#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collatrun/cmobondval.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "support/deal_trap.h"
#include "support/fixture_run.h"
#include "support/thin_variant.h"

namespace {

// tests/data/bval/cdi: the thin deal's base file with a default table at
// 5.5 and ADDL_BVINFO tables AT7 (7.0), AT4 (4.0) and DAY7; the thin deal's
// update file.
struct BvalDeal : testsupport::FixtureDeal {
    BvalDeal() : FixtureDeal("bval") {}
};

MB *pool_block(CMO *c)
{
    MB *mbp = cm_thread_get_pool_mbp(c);
    return mbp ? mbp : c->cmo_pool_mbp;
}

// Valued afresh, the pool runs its bond-value term of 360 months from age
// 0: the level-pay flows of expected.py (0.851755 at 7.0, 1.191869 at 4.0;
// at the net coupon 5.5 the value is 1). The previous factors
// are replaced, whatever they were, and the pool block holds the terms on
// 1,000,000,000 at age 0.
TEST(QelmCalcBvFactors, RecomputesEveryTableFromThePoolsTerms)
{
    BvalDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    POOL_INFO *pool = d.c->cmo_mpip;
    ASSERT_NE(pool, nullptr);
    ASSERT_NE(pool->pi_vbondvals, nullptr);
    ASSERT_EQ(pool->pi_n_bv_addl, 3);
    pool->pi_vbondvals[0] = -1.0;
    pool->pi_bv_addl[0].bva_vect[0] = -1.0;
    pool->pi_bv_addl[1].bva_factor = 0.0;
    MB *mbp = pool_block(d.c);
    ASSERT_NE(mbp, nullptr);
    mbp->mb_age = 7;
    mbp->mb_balance = 5.0;

    int rc = -1;
    ASSERT_EQ(run_trapped(d.c, [&] { rc = qelm_calc_bv_factors(d.h, pool); }), 0) << d.msg();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(pool->pi_bv_factor, 9999.0); // an enabled table
    ASSERT_NE(pool->pi_vbondvals, nullptr);
    EXPECT_NEAR(pool->pi_vbondvals[0], 1.0, 1e-9);
    ASSERT_EQ(pool->pi_n_bv_addl, 3);
    EXPECT_EQ(pool->pi_bv_addl[1].bva_factor, 9999.0);
    ASSERT_NE(pool->pi_bv_addl[0].bva_vect, nullptr);
    ASSERT_NE(pool->pi_bv_addl[1].bva_vect, nullptr);
    EXPECT_EQ(pool->pi_bv_remterm, 360);
    EXPECT_NEAR(pool->pi_bv_addl[0].bva_vect[0], 0.851755, 5e-7);
    EXPECT_NEAR(pool->pi_bv_addl[1].bva_vect[0], 1.191869, 5e-7);

    EXPECT_EQ(mbp->mb_age, 0);
    EXPECT_EQ(mbp->mb_balance, 1000000000.0);
    EXPECT_EQ(mbp->mb_orig_term, pool->pi_origterm);
    EXPECT_EQ(mbp->mb_net_coupon, 5.5);
    EXPECT_EQ(mbp->mb_serv_fee, 0.5);
    EXPECT_EQ(mbp->mb_balloon_age, 0);
}

// A seasoned pool: the update file gives the pool 300 of its 360 months
// left (age 60). Valued afresh, the pool block holds the 300 months left
// at age 0 on 1,000,000,000, and the tables give the level-pay flows of
// a 300-month loan (expected.py, factor(y, term=300): 0.867403 at 7.0,
// 1.165484 at 4.0).
TEST(QelmCalcBvFactors, SeasonedPoolRunsItsRemainingTermFromAge0)
{
    const std::string cdi = testsupport::slurp(std::string(TEST_DATA_DIR) + "/bval/cdi/test1.cdi");
    const std::string cdu = testsupport::with_line(testsupport::thin_text("cdu/2006/test1.cdu"),
                                                   "0.5 0.5 355 355 360", "0.5 0.5 300 300 360");
    testsupport::ThinVariant v(cdi, cdu);
    ASSERT_NE(v.h, nullptr) << v.msg();
    v.h->qelm_return_if_error = 1;
    CMO *c = v.h->qelm_cmop;
    POOL_INFO *pool = c->cmo_mpip;
    ASSERT_NE(pool, nullptr);
    ASSERT_EQ(pool->pi_origterm, 360);
    ASSERT_EQ(pool->pi_wala, 60);

    int rc = -1;
    ASSERT_EQ(run_trapped(c, [&] { rc = qelm_calc_bv_factors(v.h, pool); }), 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
    EXPECT_EQ(rc, 0);
    MB *mbp = pool_block(c);
    ASSERT_NE(mbp, nullptr);
    EXPECT_EQ(mbp->mb_age, 0);
    EXPECT_EQ(mbp->mb_orig_term - mbp->mb_age, 300);
    EXPECT_EQ(mbp->mb_balance, 1000000000.0);
    ASSERT_EQ(pool->pi_n_bv_addl, 3);
    ASSERT_NE(pool->pi_bv_addl[0].bva_vect, nullptr);
    ASSERT_NE(pool->pi_bv_addl[1].bva_vect, nullptr);
    EXPECT_NEAR(pool->pi_bv_addl[0].bva_vect[0], 0.867403, 5e-7);
    EXPECT_NEAR(pool->pi_bv_addl[1].bva_vect[0], 1.165484, 5e-7);
}

// Without bond-value tables the pool's own and its main factor are 1.0 and
// no calculator block is touched.
TEST(QelmCalcBvFactors, DealWithoutTables)
{
    testsupport::FixtureDeal d("thin");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    POOL_INFO *pool = d.c->cmo_mpip;
    ASSERT_NE(pool, nullptr);
    pool->pi_explicit_bv = 0.0;
    pool->pi_bv_factor = 0.0;
    MB *mbp = pool_block(d.c);
    const double balance = mbp ? mbp->mb_balance : 0.0;
    int rc = -1;
    ASSERT_EQ(run_trapped(d.c, [&] { rc = qelm_calc_bv_factors(d.h, pool); }), 0) << d.msg();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(pool->pi_explicit_bv, 1.0);
    EXPECT_EQ(pool->pi_bv_factor, 1.0);
    EXPECT_EQ(pool->pi_vbondvals, nullptr);
    if (mbp) {
        EXPECT_EQ(mbp->mb_balance, balance);
    }
    pool->pi_explicit_bv = 0.0; // as the deal had it
}

// A handle that is not live gives 1 and touches nothing; a NULL pool is an
// error on the deal, raised to the caller's trap.
TEST(QelmCalcBvFactors, RefusedHandlesAndPools)
{
    EXPECT_EQ(qelm_calc_bv_factors(nullptr, nullptr), 1);
    BvalDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    POOL_INFO *pool = d.c->cmo_mpip;
    const double *vect = pool->pi_vbondvals;
    const int magic = d.h->qelm_magic;
    d.h->qelm_magic = QELM_MAGIC_FREED;
    EXPECT_EQ(qelm_calc_bv_factors(d.h, pool), 1);
    d.h->qelm_magic = magic;
    EXPECT_EQ(pool->pi_vbondvals, vect);

    EXPECT_NE(run_trapped(d.c, [&] { qelm_calc_bv_factors(d.h, nullptr); }), 0);
    EXPECT_NE(d.msg().find("QELM_CALC_BV_FACTORS: null pool"), std::string::npos) << d.msg();
}

} // namespace
