// Calculator memory: which vectors a block gets from its code and the
// deal's switches, the host's optional vectors, the loss set, the
// optimal-interest vectors, the scratch block and the shifted-pool block.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/calc/cmbs.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmothread_svc.h"
#include "engine/runtime/cmovects_svc.h"
#include "support/collat_deal.h"
#include "support/countdown_alloc.h"
#include "support/deal_record.h"
#include "sys/commutil_mem.h"

namespace {

using testsupport::CollatDeal;
using VectMember = double *MB::*;

// A switch of the deal adds the vectors that need it to a block of the
// code; without it a fresh block of that code has none of them.
TEST(CalculatorMemory, SwitchesDecideTheVectorsOfACode)
{
    struct Row {
        const char *what;
        int code;
        void (*set)(CMO *);
        std::vector<VectMember> added;
    };
    const Row rows[] = {
        {"rates before modification", 2, [](CMO *c) { c->cmo_expr_feature_flags = 128; },
         {&MB::mb_vrate_um, &MB::mb_voptimalinterest_um}},
        {"replaced amounts", 2, [](CMO *c) { c->cmo_coll_replaced_amounts = 1; }, {&MB::mb_vwork_c}},
        {"optimal interest wanted", 2, [](CMO *c) { c->cmo_want_optimal_interest = 1; }, {&MB::mb_voptimalinterest}},
        {"underlying deals", 2, [](CMO *c) { c->cmo_has_underlying_deals = 1; }, {&MB::mb_vwork_d}},
        {"pool cash flows", 2, [](CMO *c) { c->cmo_need_pool_cfs = 1; }, {&MB::mb_vwork_d}},
        {"losses modelled", 3, [](CMO *c) { c->cmo_has_loss_model = 1; },
         {&MB::mb_vstat_a, &MB::mb_vstat_b, &MB::mb_vstat_c}},
        {"price-yield basis", 3, [](CMO *c) { c->cmo_has_py_basis = 1; }, {&MB::mb_vpy_basis_bal}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        for (bool on : {false, true}) {
            SCOPED_TRACE(on);
            testsupport::OneRecordDeal deal("X");
            CMO *c = deal.cmop;
            c->cmo_max_cf_vectsize = 100;
            if (on) r.set(c);
            MB *mbp = nullptr;
            ASSERT_EQ(deal.trapped([&] { mbp = cmomb_alloc_realloc(c, nullptr, r.code, 0); }), 0) << deal.msg();
            for (VectMember m : r.added) {
                EXPECT_EQ(mbp->*m != nullptr, on);
                if (on) {
                    EXPECT_EQ((mbp->*m)[120], 0.0); // 100 + 21 entries, zeroed
                }
            }
            cmo_mb_free(c, mbp, 0);
        }
    }
}

// The host asks for optional vector 2 (code 133): a new pool block and,
// when the run is prepared, group 0's block get it; once the request goes, the group block frees it and clears its mask
// bit while the pool block keeps it.
TEST(CalculatorMemory, OptionalVectorsFollowTheHostsRequests)
{
    CollatDeal d(100);
    CMO *c = d.c;
    c->cmo_addlvect_requested[133] = 1;
    MB *pool = nullptr;
    ASSERT_EQ(d.deal.trapped([&] {
        c->cmo_pool_mbp = pool = cmomb_alloc_realloc(c, c->cmo_pool_mbp, 1, 0);
        cm_alloc_free_mb_addlvects(c);
    }),
              0)
        << d.deal.msg();
    MB *group = &d.g0()->group_mb;
    for (MB *mbp : {pool, group}) {
        ASSERT_NE(mbp->mb_vaddl[2], nullptr);
        EXPECT_EQ(mbp->mb_addlvect_mask, 1u << 2);
        EXPECT_EQ(mbp->mb_vaddl[1], nullptr);
    }
    EXPECT_EQ(c->cmo_has_addlvects, 1);
    c->cmo_addlvect_requested[133] = 0;
    ASSERT_EQ(d.deal.trapped([&] { cm_alloc_free_mb_addlvects(c); }), 0) << d.deal.msg();
    EXPECT_EQ(group->mb_vaddl[2], nullptr);
    EXPECT_EQ(group->mb_addlvect_mask, 0u);
    EXPECT_NE(pool->mb_vaddl[2], nullptr);
    EXPECT_EQ(pool->mb_addlvect_mask, 1u << 2);
}

// The loss set on its own: with no vectors made yet (size 0) all 22 get
// N + 21 zeroed entries; grown from 100 to 200 periods an entry stays.
TEST(CalculatorMemory, LossSetIsSizedOnItsOwn)
{
    testsupport::OneRecordDeal deal("X");
    CMO *c = deal.cmop;
    MB *mbp = nullptr;
    c->cmo_max_cf_vectsize = 100;
    ASSERT_EQ(deal.trapped([&] { mbp = cmomb_alloc_realloc(c, nullptr, 3, 0); }), 0) << deal.msg();
    EXPECT_EQ(mbp->mb_vlossprincipal, nullptr); // a utility block has no loss set
    c->cmo_alloc_cf_vectsize = 0;
    ASSERT_EQ(deal.trapped([&] { cmomb_alloc_realloc_lossvects(c, mbp); }), 0) << deal.msg();
    ASSERT_NE(mbp->mb_vlossprincipal, nullptr);
    ASSERT_NE(mbp->mb_vdraw_amt, nullptr);
    EXPECT_EQ(mbp->mb_vdraw_amt[120], 0.0);
    mbp->mb_vdraw_amt[50] = 7.0;
    c->cmo_alloc_cf_vectsize = 100;
    c->cmo_max_cf_vectsize = 200;
    ASSERT_EQ(deal.trapped([&] { cmomb_alloc_realloc_lossvects(c, mbp); }), 0) << deal.msg();
    EXPECT_EQ(mbp->mb_vdraw_amt[50], 7.0);
    EXPECT_EQ(mbp->mb_vdraw_amt[220], 0.0);
    cmo_mb_free(c, mbp, 0);
}

// Optimal-interest vectors of the pool block and group 0: made on request
// (the second only when expressions read rates before modification), freed
// on release. A pool block holding 300 periods in a deal of 100 gets
// vectors of its own 321 entries.
TEST(CalculatorMemory, OptimalInterestVectorsMadeAndFreed)
{
    CollatDeal d(300);
    CMO *c = d.c;
    ASSERT_EQ(d.deal.trapped([&] { c->cmo_pool_mbp = cmomb_alloc_realloc(c, c->cmo_pool_mbp, 1, 0); }), 0);
    MB *pool = c->cmo_pool_mbp;
    for (MB *mbp : {pool, &d.g0()->group_mb}) {
        cm_release_vect(c, &mbp->mb_voptimalinterest);
        cm_release_vect(c, &mbp->mb_voptimalinterest_um);
    }
    c->cmo_max_cf_vectsize = 100;
    ASSERT_EQ(d.deal.trapped([&] { cmomb_alloc_free_optimalinterest_vects(c, 1); }), 0) << d.deal.msg();
    ASSERT_NE(pool->mb_voptimalinterest, nullptr);
    EXPECT_EQ(pool->mb_voptimalinterest_um, nullptr);
    pool->mb_voptimalinterest[320] = 1.0; // the pool block's last entry
    EXPECT_NE(d.g0()->group_mb.mb_voptimalinterest, nullptr);
    c->cmo_expr_feature_flags = 128;
    ASSERT_EQ(d.deal.trapped([&] { cmomb_alloc_free_optimalinterest_vects(c, 1); }), 0) << d.deal.msg();
    EXPECT_EQ(pool->mb_voptimalinterest[320], 1.0); // existing vectors untouched
    EXPECT_NE(pool->mb_voptimalinterest_um, nullptr);
    ASSERT_EQ(d.deal.trapped([&] { cmomb_alloc_free_optimalinterest_vects(c, 0); }), 0) << d.deal.msg();
    for (MB *mbp : {pool, &d.g0()->group_mb}) {
        EXPECT_EQ(mbp->mb_voptimalinterest, nullptr);
        EXPECT_EQ(mbp->mb_voptimalinterest_um, nullptr);
    }
}

// The scratch block has at least 1,221 periods: 480 gives 1,221 (1,242
// entries), 1,500 gives 1,521; the deal's length is put back.
TEST(CalculatorMemory, ScratchBlock)
{
    struct Row {
        int deal_nper, block_nper;
    };
    for (const Row &r : {Row{480, 1221}, Row{1199, 1221}, Row{1200, 1221}, Row{1500, 1521}}) {
        SCOPED_TRACE(r.deal_nper);
        testsupport::OneRecordDeal deal("X");
        CMO *c = deal.cmop;
        c->cmo_max_cf_vectsize = r.deal_nper;
        MB *mbp = nullptr;
        ASSERT_EQ(deal.trapped([&] { mbp = cmo_temp_mb_alloc(c); }), 0) << deal.msg();
        EXPECT_EQ(mbp->mb_nper, r.block_nper);
        EXPECT_EQ(c->cmo_temp_cf_vectsize, r.block_nper + 21);
        EXPECT_EQ(c->cmo_max_cf_vectsize, r.deal_nper);
        EXPECT_EQ(mbp->mb_vbalance[r.block_nper + 20], 0.0);
        EXPECT_EQ(mbp->mb_freq, 12); // the calculator's defaults
        EXPECT_EQ(mbp->mb_delay_days, 45);
        cmo_mb_free(c, mbp, 0);
    }
}

// Every allocation of the scratch block fails once: one message, nothing
// leaked, the deal's length put back.
TEST(CalculatorMemory, ScratchBlockAllocationFailures)
{
    long total = 0;
    {
        testsupport::CountdownAlloc alloc;
        testsupport::OneRecordDeal deal("X");
        deal.cmop->cmo_max_cf_vectsize = 480;
        const long before = alloc.requests();
        ASSERT_EQ(deal.trapped([&] { cmo_mb_free(deal.cmop, cmo_temp_mb_alloc(deal.cmop), 0); }), 0);
        total = alloc.requests() - before;
    }
    ASSERT_GT(total, 0);
    for (long n = 1; n <= total; n++) {
        SCOPED_TRACE(n);
        testsupport::CountdownAlloc alloc;
        {
            testsupport::OneRecordDeal deal("X");
            deal.cmop->cmo_max_cf_vectsize = 480;
            alloc.fail_at(n);
            const int rc = deal.trapped([&] { cmo_mb_free(deal.cmop, cmo_temp_mb_alloc(deal.cmop), 0); });
            alloc.fail_at(0);
            EXPECT_NE(rc, 0);
            EXPECT_EQ(deal.msg().rfind(NORVA_OUT_OF_MEMORY_MSG, 0), 0u) << deal.msg();
            EXPECT_EQ(deal.cmop->cmo_max_cf_vectsize, 480);
        }
        EXPECT_EQ(alloc.outstanding(), 0);
    }
}

// The shifted-pool block is made on first use, at least as long as the top
// deal's vectors, and shared with a child deal through the top deal; the
// top deal alone frees it.
TEST(CalculatorMemory, ShiftedPoolBlockIsSharedThroughTheTopDeal)
{
    testsupport::OneRecordDeal top("X");
    testsupport::OneRecordDeal child("Y");
    top.cmop->cmo_max_cf_vectsize = 300;
    child.cmop->cmo_max_cf_vectsize = 100;
    child.cmop->cmo_where_is_matriarch = top.cmop;
    MB *mbp = nullptr;
    ASSERT_EQ(child.trapped([&] { mbp = cm_get_shifted_pool_mbp(child.cmop); }), 0) << child.msg();
    EXPECT_EQ(mbp->mb_nper, 300);
    EXPECT_EQ(child.cmop->cmo_max_cf_vectsize, 100);
    EXPECT_EQ(top.cmop->cmo_shifted_pool_mbp, mbp);
    EXPECT_EQ(child.cmop->cmo_shifted_pool_mbp, mbp);
    EXPECT_EQ(cm_thread_get_shifted_pool_mbp(child.cmop), mbp);
    ASSERT_NE(mbp->mb_vpool_a, nullptr); // a pool block
    // Shaped like the pool block in force: its period count.
    MB *shaped = nullptr;
    ASSERT_EQ(top.trapped([&] {
        top.cmop->cmo_pool_mbp = cmomb_alloc_realloc(top.cmop, top.cmop->cmo_pool_mbp, 1, 0);
        top.cmop->cmo_max_cf_vectsize = 50;
        shaped = cm_alloc_shifted_pool_mbp_new(top.cmop);
    }),
              0)
        << top.msg();
    EXPECT_EQ(shaped->mb_nper, top.cmop->cmo_pool_mbp->mb_nper);
    cmo_mb_free(top.cmop, shaped, 0);
}

// The blocks of a student loan's status cohorts: one per position, made
// on first use, kept on the top deal and shared with a child deal; a block
// made before the deal's vectors grew grows with them. The top deal alone
// frees them (the child only forgets the table).
TEST(CalculatorMemory, StatusCohortBlocksAreKeptOnTheTopDeal)
{
    testsupport::OneRecordDeal top("X");
    testsupport::OneRecordDeal child("Y");
    top.cmop->cmo_max_cf_vectsize = 300;
    child.cmop->cmo_max_cf_vectsize = 100;
    child.cmop->cmo_where_is_matriarch = top.cmop;
    MB *b[4] = {};
    ASSERT_EQ(child.trapped([&] {
        for (int k = 0; k < 4; k++) b[k] = cm_get_stltsf_pool_mbp(child.cmop, k);
    }),
              0)
        << child.msg();
    ASSERT_NE(top.cmop->cmo_v_stltsf_pool_mbps, nullptr);
    EXPECT_EQ(child.cmop->cmo_v_stltsf_pool_mbps, nullptr);
    for (int k = 0; k < 4; k++) {
        SCOPED_TRACE(k);
        ASSERT_NE(b[k], nullptr);
        EXPECT_EQ(top.cmop->cmo_v_stltsf_pool_mbps[k], b[k]);
        EXPECT_EQ(b[k]->mb_nper, 300);
        for (int j = 0; j < k; j++) EXPECT_NE(b[j], b[k]);
    }
    EXPECT_EQ(cm_thread_get_stltsf_pool_mbp(child.cmop, 2), b[2]);
    MB *grown = nullptr;
    ASSERT_EQ(top.trapped([&] {
        top.cmop->cmo_max_cf_vectsize = 600;
        grown = cm_get_stltsf_pool_mbp(top.cmop, 1);
    }),
              0)
        << top.msg();
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(grown->mb_nper, 600);
    ASSERT_NE(grown->mb_vbalance, nullptr);
    grown->mb_vbalance[600] = 1.0; // inside its vectors under ASan
    EXPECT_EQ(top.cmop->cmo_v_stltsf_pool_mbps[1], grown);
}

} // namespace

namespace {

// A pool's own work record: made once; with losses modelled its lag
// vectors follow the pool block's counts (recovery lag 3: twelve vectors,
// 2 delinquency-recovery months: one vector, no delayed recovery), and the
// re-size touches only the vectors whose count changed. The deal frees the
// record with the pool.
TEST(CalculatorMemory, PoolWorkRecordAndLagVectors)
{
    CollatDeal d;
    POOL_INFO *pip = d.add(testsupport::kPool1Update);
    CMO *c = d.c;
    ASSERT_EQ(d.deal.trapped([&] { cm_malloc_pi_mb_workp(c, pip); }), 0) << d.deal.msg();
    ASSERT_NE(pip->pi_mb_workp, nullptr);
    EXPECT_EQ(c->cmo_has_pi_mb_workp, 1);
    EXPECT_EQ(pip->pi_mb_workp->w_vrecov_lag[0], nullptr); // no losses: no lag vectors
    MB_WORK *first = pip->pi_mb_workp;

    c->cmo_has_loss_model = 1;
    ASSERT_EQ(d.deal.trapped([&] {
        c->cmo_pool_mbp = cmomb_alloc_realloc(c, nullptr, 1, 0);
        c->cmo_pool_mbp->mb_loss_recov_lag = 3;
        c->cmo_pool_mbp->mb_n_delinq_recov_frac = 2;
        cm_malloc_pi_mb_workp(c, pip);
    }),
              0)
        << d.deal.msg();
    MB_WORK *wp = pip->pi_mb_workp;
    EXPECT_EQ(wp, first);
    EXPECT_EQ(wp->w_recov_lag, 3);
    for (double *v : wp->w_vrecov_lag) {
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v[3], 0.0); // lag + 1 entries, zeroed
    }
    EXPECT_EQ(wp->w_delinq_recov_nmon, 2);
    ASSERT_NE(wp->w_vdelinq_recov, nullptr);
    EXPECT_EQ(wp->w_delayrec_nmon, 0);
    for (double *v : wp->w_vdelayrec) EXPECT_EQ(v, nullptr);

    // Delayed recovery over 5 months appears; the delinquency vector stays.
    double *delinq = wp->w_vdelinq_recov;
    delinq[2] = 7.0;
    c->cmo_pool_mbp->mb_loss_n_delayrec_frac = 5;
    ASSERT_EQ(d.deal.trapped([&] { cm_realloc_wp_vects(c, c->cmo_pool_mbp, wp); }), 0) << d.deal.msg();
    EXPECT_EQ(wp->w_vdelinq_recov, delinq);
    EXPECT_EQ(delinq[2], 7.0);
    EXPECT_EQ(wp->w_delayrec_nmon, 5);
    for (double *v : wp->w_vdelayrec) {
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v[5], 0.0);
    }
    // No delinquency recovery any more: its vector goes.
    c->cmo_pool_mbp->mb_n_delinq_recov_frac = 0;
    ASSERT_EQ(d.deal.trapped([&] { cm_realloc_wp_vects(c, c->cmo_pool_mbp, wp); }), 0) << d.deal.msg();
    EXPECT_EQ(wp->w_vdelinq_recov, nullptr);
    EXPECT_EQ(wp->w_delinq_recov_nmon, 0);
}

} // namespace

namespace {

// A block that holds more periods than the deal's vectors were made for
// (a shifted-pool block of 600 periods in a deal made for 480, now asking
// for 500) keeps its own length when its loss set and optional vectors are
// sized on their own: no vector shrinks below the block's 621 entries.
TEST(CalculatorMemory, SetsSizedOnTheirOwnKeepTheBlocksLength)
{
    testsupport::OneRecordDeal deal("X");
    CMO *c = deal.cmop;
    c->cmo_max_cf_vectsize = 600;
    MB *mbp = nullptr;
    ASSERT_EQ(deal.trapped([&] { mbp = cmomb_alloc_realloc(c, nullptr, 1, 0); }), 0) << deal.msg();
    mbp->mb_vdraw_amt[620] = 3.0;
    c->cmo_alloc_cf_vectsize = 480;
    c->cmo_max_cf_vectsize = 500;
    c->cmo_addlvect_requested[131] = 1;
    ASSERT_EQ(deal.trapped([&] {
        cmomb_alloc_realloc_lossvects(c, mbp);
        cmomb_alloc_addlvects(c, nullptr, mbp, 1);
    }),
              0)
        << deal.msg();
    EXPECT_EQ(mbp->mb_nper, 600);
    EXPECT_EQ(mbp->mb_vdraw_amt[620], 3.0);
    ASSERT_NE(mbp->mb_vaddl[0], nullptr);
    mbp->mb_vaddl[0][620] = 1.0; // the block's own length
    cmo_mb_free(c, mbp, 0);
}

} // namespace
