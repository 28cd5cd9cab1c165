// Deal vectors and the collateral terms of a deal tree: the sizes a deal
// kind needs, growth that keeps a vector's tail, the collateral period
// count and cash-flow vector size of one deal, a child's terms pulled into
// its parent, the offsets at which the top deal reaches a child, and the
// release of everything sized here.
#include <gtest/gtest.h>

#include "engine/groups/cmofree_groups.h"
#include "engine/calc/cmbs.h"

#include <cstring>
#include <string>

#include "engine/api/qelm.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_terms.h"
#include "engine/load/cmodealref.h"
#include "engine/lang/cmodefine.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/clustering/cmoclust_accum.h"
#include "engine/load/cmounlink.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmorelease.h"
#include "engine/runtime/cmoteardown.h"
#include "engine/runtime/cmovects.h"
#include "tests/support/deal_trap.h"
#include "sys/commutil_mem.h"
#include "support/child_period_double.h"
#include "support/deal_tree.h"

namespace {

CMO *make_top()
{
    CMO *top = testsupport::make_top_deal();
    top->cmo_dealname = norvasys_cpymalloc("TOP", &top->cmo_sys, nullptr);
    return top;
}

// A child on the tree chain, linked to its parent.
CMO *make_child(CMO *top, CMO *parentp, const char *name)
{
    CMO *c = testsupport::make_child_record(top, parentp, parentp->cmo_sublevel + 1);
    c->cmo_parent_cmop = parentp;
    c->cmo_dealname = norvasys_cpymalloc(name, &c->cmo_sys, nullptr);
    cm_add_mommy_cmop(c, parentp);
    cm_add_child_cmop(parentp, c);
    return c;
}

void refer(CMO *parentp, CMO *childp)
{
    DEALREF *r = cm_addto_dealref(parentp, childp->cmo_dealname, "A1", nullptr, 1, 0);
    r->dr_child = childp;
}

struct TermsTree : ::testing::Test {
    void SetUp() override
    {
        top = make_top();
        /* Child B's periods lie 2 after its parent's; every other child's match. */
        testsupport::child_per_diff_fn = [](CMO *, CMO *c) { return strcmp(c->cmo_dealname, "B") == 0 ? 2 : 0; };
    }
    void TearDown() override
    {
        testsupport::child_per_diff_fn = nullptr;
        cm_free_pi_cmop(nullptr, &top);
    }
    std::string msg() const { return top->cmo_cmoerrp->cmoerr_msgbuf; }
    CMO *top = nullptr;
};

// ---- Deal vectors ----

// A deal of kind 1 or 6 covers at least 1,200 periods, any other non-zero
// kind 480, kind 0 keeps its count; a cash-flow vector size of 0 becomes
// 480. (Child records: a child sizes no scratch blocks of its own.)
TEST_F(TermsTree, DealKindSetsTheLeastPeriodCount)
{
    struct Case {
        int kind, nper, expected;
    } cases[] = {{3, 300, 480}, {1, 1000, 1200}, {6, 1300, 1300}, {0, 300, 300}, {2, 700, 700}};
    CMO *c = make_child(top, top, "CHILD");
    for (const Case &k : cases) {
        c->cmo_deal_kind = (unsigned char)k.kind;
        c->cmo_collat_nper = k.nper;
        c->cmo_max_cf_vectsize = 0;
        int32_t *cell = nullptr;
        ASSERT_EQ(run_trapped(c, [&] { cell = cmo_imalloc_vects(c); }), 0);
        EXPECT_EQ(c->cmo_collat_nper, k.expected) << "kind " << k.kind;
        EXPECT_EQ(c->cmo_collat_nper_allocated, k.expected);
        EXPECT_EQ(c->cmo_max_cf_vectsize, 480);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(*cell, 0);
    }
}

// A top deal's sizing makes its scratch calculator blocks (the utility
// and the pool block), released with the deal.
TEST_F(TermsTree, TopDealGetsItsScratchBlocks)
{
    ASSERT_EQ(run_trapped(top, [&] { cmo_imalloc_vects(top); }), 0) << msg();
    EXPECT_NE(top->cmo_util_mbp, nullptr);
    EXPECT_NE(top->cmo_pool_mbp, nullptr);
}

// A top deal that models no losses of its own while a child does has the
// loss vectors in its pool calculator block (made with the block, or made
// here when the block has none).
TEST_F(TermsTree, ChildLossesGiveTheTopDealItsLossVectors)
{
    ASSERT_EQ(run_trapped(top, [&] { cmo_imalloc_vects(top); }), 0) << msg();
    ASSERT_NE(top->cmo_pool_mbp, nullptr);
    top->cmo_child_models_loss = 1;
    ASSERT_EQ(run_trapped(top, [&] { cm_alloc_collat_vects(top); }), 0) << msg();
    EXPECT_NE(top->cmo_pool_mbp->mb_vlossprincipal, nullptr);
    EXPECT_NE(top->cmo_pool_mbp->mb_vdraw_amt, nullptr);
}

// A child that models losses, read after its top deal has sized its pool
// block for 720 periods, leaves the block's loss vectors as they are: they
// keep their 720 + 21 entries and their contents, whatever shorter length
// the child's own record asks for (360 here, or none yet). A child reading
// its sizing from a length nobody set would cut them to its own and leave
// the top deal writing past their end.
TEST_F(TermsTree, ChildWithLossesKeepsTheTopDealsLossVectors)
{
    top->cmo_max_cf_vectsize = 720;
    ASSERT_EQ(run_trapped(top, [&] { cmo_imalloc_vects(top); }), 0) << msg();
    MB *mbp = top->cmo_pool_mbp;
    ASSERT_NE(mbp, nullptr);
    ASSERT_EQ(mbp->mb_nper, 720);
    ASSERT_NE(mbp->mb_vlossprincipal, nullptr);
    const int last = 720 + 20;
    for (int child_len : {360, 0}) {
        SCOPED_TRACE(child_len);
        mbp->mb_vlossprincipal[1] = 11.0;
        mbp->mb_vlossprincipal[last] = 22.0;
        mbp->mb_vdraw_amt[last] = 33.0;
        double *const before = mbp->mb_vlossprincipal;
        CMO *c = make_child(top, top, child_len ? "LOSSY" : "LOSSY0");
        c->cmo_has_loss_model = 1;
        c->cmo_max_cf_vectsize = child_len;
        ASSERT_EQ(run_trapped(c, [&] { cmo_imalloc_vects(c); }), 0) << c->cmo_cmoerrp->cmoerr_msgbuf;
        EXPECT_EQ(mbp->mb_nper, 720);
        EXPECT_EQ(mbp->mb_vlossprincipal, before);
        EXPECT_EQ(mbp->mb_vlossprincipal[1], 11.0);
        EXPECT_EQ(mbp->mb_vlossprincipal[last], 22.0);
        EXPECT_EQ(mbp->mb_vdraw_amt[last], 33.0);
        EXPECT_EQ(c->cmo_max_cf_vectsize, child_len == 0 ? 480 : child_len);
    }
}

DEFINEVAR *collat_var(CMO *cmop, int mode)
{
    auto *dvp = (DEFINEVAR *)norvasys_sizemalloc_exact(sizeof(DEFINEVAR), &cmop->cmo_sys, nullptr);
    dvp->dv_kind = DV_KIND_COLLAT;
    dvp->dv_mode = (int8_t)mode;
    dvp->dv_next = cmop->cmo_first_definevarp;
    cmop->cmo_first_definevarp = dvp;
    return dvp;
}

// With the vector-tail flag a vector of 100 + 21 entries grown to 150 + 21
// keeps its last 16 entries (128 bytes) at the new end with zeros where they
// were; without it the front is kept and the new entries are zero. A
// missing vector is made; growth to the same size keeps everything.
TEST_F(TermsTree, AdditionalVectorsGrowKeepingTheirTail)
{
    DEFINEVAR *dvp = collat_var(top, 1);
    top->cmo_collat_nper = 100;
    top->cmo_collat_nper_allocated = 0;
    ASSERT_EQ(run_trapped(top, [&] { cmo_imalloc_realloc_addl_vects(top); }), 0);
    ASSERT_NE(dvp->dv_v_values, nullptr);
    ASSERT_NE(dvp->dv_v_weights, nullptr); /* sub-kinds 1 to 4 have a second vector */
    for (int i = 0; i < 121; ++i) dvp->dv_v_values[i] = dvp->dv_v_weights[i] = i + 1;
    top->cmo_collat_nper_allocated = 100;
    top->cmo_collat_nper = 150;
    top->cmo_keep_vect_tails = 1;
    ASSERT_EQ(run_trapped(top, [&] { cmo_imalloc_realloc_addl_vects(top); }), 0);
    for (int i = 0; i < 105; ++i) EXPECT_EQ(dvp->dv_v_values[i], i + 1) << i;
    for (int i = 105; i < 155; ++i) EXPECT_EQ(dvp->dv_v_values[i], 0.0) << i;
    for (int i = 155; i < 171; ++i) EXPECT_EQ(dvp->dv_v_values[i], i - 155 + 106) << i; /* entries 105..120 moved */
    EXPECT_EQ(top->cmo_loanval_nvect, 151);

    top->cmo_collat_nper_allocated = 150;
    ASSERT_EQ(run_trapped(top, [&] { cmo_imalloc_realloc_addl_vects(top); }), 0);
    EXPECT_EQ(dvp->dv_v_values[170], 121.0);
    EXPECT_EQ(dvp->dv_v_values[0], 1.0);
}

// A collateral variable of sub-kind 8 keeps period sums whose records are
// not built: growing its vectors says so.
// A STSUM variable gets one empty table head per period entry.
TEST_F(TermsTree, PeriodSumsOfACollateralVariableGetATableHeadPerPeriod)
{
    DEFINEVAR *dvp = collat_var(top, 8);
    top->cmo_collat_nper = 100;
    top->cmo_collat_nper_allocated = 0;
    ASSERT_EQ(run_trapped(top, [&] { cmo_imalloc_realloc_addl_vects(top); }), 0) << msg();
    ASSERT_EQ(dvp->dv_stsum_nlists, 121);
    for (int i = 0; i < 121; ++i) EXPECT_EQ(dvp->dv_stsum_lists[i], nullptr) << i;
}

// ---- Collateral terms of one deal ----

struct TermsCase {
    const char *what;
    int upd, rem, life, loss, kind, type, determ_day, child_pays, pv_class, file_offset, min_nper, addl, options;
    int nper, vsize;
};

// Expected values by hand (count and size start at 3 and 0):
//   plain: last = max(1-1+360, 360) = 360; count = 0+1+360 = 361; margin 1; size 361.
//   loss: size >= 0+0+96; margin 73; size = 73+360 = 433.
//   loss, child pays before determination, determination day: extra 36+2 = 38;
//     count 38+1+360 = 399; margin 38+73 = 111, size 471.
//   kind 7 type 2, upd 10, rem 100, life 50: last 109; count 110; margin 1+120,
//     size 230, then at least 10+499 = 509.
//   long: rem 1500: count 1501 and size 1501 capped at 1200.
//   options: min 500, extra 10: 500+10 for both.
//   PV class, upd 5, rem 100: last 104, count 105, size 105; both + 4.
//   update-file offset 3: count 361+3 = 364 (cap 1203).
TEST(CollatTerms, OneDealTable)
{
    const TermsCase cases[] = {
        {"plain", 1, 360, 360, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 361, 361},
        {"loss", 1, 360, 360, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 361, 433},
        {"loss determ", 1, 360, 360, 1, 0, 0, 15, 1, 0, 0, 0, 0, 0, 399, 471},
        {"kind 7", 10, 100, 50, 0, 7, 2, 0, 0, 0, 0, 0, 0, 0, 110, 509},
        {"long", 1, 1500, 1500, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1200, 1200},
        {"options", 1, 360, 360, 0, 0, 0, 0, 0, 0, 0, 500, 10, 1, 510, 510},
        {"options off", 1, 360, 360, 0, 0, 0, 0, 0, 0, 0, 500, 10, 0, 361, 361},
        {"pv class", 5, 100, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 109, 109},
        {"file offset", 1, 360, 360, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 364, 361},
    };
    for (const TermsCase &k : cases) {
        CMO *d = cmo_allocate_cmop();
        d->cmo_collat_nper = 3;
        d->cmo_startper = k.upd;
        d->cmo_max_remterm = k.rem;
        d->cmo_max_lifeterm = k.life;
        d->cmo_has_loss_model = (unsigned char)k.loss;
        d->cmo_deal_kind = (unsigned char)k.kind;
        d->cmo_deal_type = k.type;
        d->cmo_collat_determ_day = k.determ_day;
        d->cmo_child_pays_before_determ = (unsigned char)k.child_pays;
        d->cmo_has_pv_class = (unsigned char)k.pv_class;
        d->cmo_cdu_file_offset = k.file_offset;
        d->cmo_min_collat_nper = k.min_nper;
        d->cmo_addl_collat_nper = k.addl;
        ASSERT_EQ(run_trapped(d, [&] { cm_setup_collat_terms(d, k.options); }), 0) << k.what;
        EXPECT_EQ(d->cmo_collat_nper, k.nper) << k.what;
        EXPECT_EQ(d->cmo_max_cf_vectsize, k.vsize) << k.what;
        cm_free_pi_cmop(nullptr, &d);
    }
}

// Reinvestment pools bought until REINV_END_DATE 20210125 (period 13 of a
// deal paying on the 25th from 20200125, updated at period 1) run their
// longest term, 120, from then: rem = 120 + 1 + 12 = 133 above the pools'
// 100; count 1 + 133 = 134; the margin 1 + 120 for reinvestment: size 254.
// Without an end date: rem 121, count 122, size 242.
TEST(CollatTerms, ReinvestmentCollateralRunsFromItsEndDate)
{
    struct Row {
        int64_t end_date;
        int nper, vsize;
    } rows[] = {{20210125, 134, 254}, {0, 122, 242}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.end_date);
        CMO *d = cmo_allocate_cmop();
        d->cmo_collat_nper = 3;
        d->cmo_curper_anchor_date = 20200125;
        d->cmo_deal_paydd = d->cmo_deal_pay_dd = 25;
        d->cmo_startper = 1;
        d->cmo_max_remterm = d->cmo_max_lifeterm = 100;
        d->cmo_n_reinv_pips = 1;
        d->cmo_reinv_max_remterm = 120;
        d->cmo_reinv_end_date = r.end_date;
        ASSERT_EQ(run_trapped(d, [&] { cm_setup_collat_terms(d, 0); }), 0) << d->cmo_cmoerrp->cmoerr_msgbuf;
        EXPECT_EQ(d->cmo_collat_nper, r.nper);
        EXPECT_EQ(d->cmo_max_cf_vectsize, r.vsize);
        d->cmo_n_reinv_pips = 0; // no pools were made
        cm_free_pi_cmop(nullptr, &d);
    }
}

// ---- A parent with one child ----

// The shift is the child's period advance (its update period 5 less the
// parent's 3 less their difference 0): 2. The child's period count 1,190 + 2
// raises the parent's; its vector size 1,199 + 2 is capped at 1,200; the
// original term is taken without the shift; schedule terms only when the
// child has one. Without apply the answer is 1 and nothing moves.
TEST_F(TermsTree, ChildTermsRaiseTheParentCapped)
{
    CMO *c = make_child(top, top, "CHILD");
    top->cmo_startper = 3;
    c->cmo_startper = 5;
    top->cmo_collat_nper = 100;
    c->cmo_collat_nper = 1190;
    c->cmo_max_cf_vectsize = 1199;
    c->cmo_max_remterm = 300;
    c->cmo_max_origterm = 400;
    c->cmo_max_schedterm2 = 900; /* no schedule term: not carried */
    int r = -1;
    ASSERT_EQ(run_trapped(top, [&] { r = cm_propagate_child_max_collat_terms(top, c, 0); }), 0);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(top->cmo_collat_nper, 100);
    ASSERT_EQ(run_trapped(top, [&] { r = cm_propagate_child_max_collat_terms(top, c, 1); }), 0);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(top->cmo_collat_nper, 1192);
    EXPECT_EQ(top->cmo_max_cf_vectsize, 1200);
    EXPECT_EQ(top->cmo_max_remterm, 302);
    EXPECT_EQ(top->cmo_max_origterm, 400);
    EXPECT_EQ(top->cmo_max_schedterm2, 0);
    c->cmo_max_cf_vectsize = 1198; /* 1,198 + 2 = 1,200: now nothing is below */
    ASSERT_EQ(run_trapped(top, [&] { r = cm_propagate_child_max_collat_terms(top, c, 0); }), 0);
    EXPECT_EQ(r, 0);
}

// A tree of a parent and one child: the child is reached at its offset, its
// terms are pulled into the parent, whose collateral vectors are sized anew
// (the top deal's own collateral vector included); all of it is released
// with the tree.
TEST_F(TermsTree, ParentWithOneChildIsSizedFromItsChild)
{
    CMO *c = make_child(top, top, "CHILD");
    refer(top, c);
    top->cmo_collat_nper = 3;
    top->cmo_startper = 1;
    c->cmo_startper = 1;
    c->cmo_collat_nper = 400;
    c->cmo_max_remterm = 360;
    c->cmo_max_lifeterm = 360;
    top->cmo_child_terms_pending = 1;
    ASSERT_EQ(run_trapped(top, [&] { cm_reprocess_collat_info(top, 0); }), 0) << msg();
    EXPECT_EQ(c->cmo_hi_curper_offset, 0);
    EXPECT_EQ(c->cmo_lo_curper_offset, 0);
    EXPECT_EQ(top->cmo_child_terms_pending, 0);
    /* Raised to 400, then recomputed: last 360, count max(400, 361) = 400. */
    EXPECT_EQ(top->cmo_collat_nper, 400);
    EXPECT_EQ(top->cmo_max_cf_vectsize, 361);
    EXPECT_EQ(top->cmo_collat_nper_allocated, 400);
    ASSERT_NE(top->cmo_collat_vect, nullptr);
    ASSERT_NE(top->cmo_collat_vect2, nullptr);
    top->cmo_collat_vect[400 + 20] = 1.0; /* the last entry is there */
}

// A child reached along two paths at offsets 0 and 2 spans both.
TEST_F(TermsTree, ChildReachedAlongTwoPathsSpansBothOffsets)
{
    CMO *a = make_child(top, top, "A");
    CMO *b = make_child(top, top, "B");
    CMO *c = make_child(top, a, "C");
    c->cmo_sublevel = 3;
    cm_add_mommy_cmop(c, b);
    refer(top, a);
    refer(top, b);
    refer(a, c);
    refer(b, c);
    ASSERT_EQ(run_trapped(top, [&] { cm_reprocess_collat_info(top, 0); }), 0) << msg();
    EXPECT_EQ(c->cmo_hi_curper_offset, 2);
    EXPECT_EQ(c->cmo_lo_curper_offset, 0);
}

// The collateral of a clustered deal is re-processed: the cluster sums of
// its pools are done with and go; a link goes with them unless the deal
// keeps the members in detail.
TEST_F(TermsTree, ReprocessedClustersDropTheirSums)
{
    CLUSTER cl{};
    top->cmo_clusterp = &cl;
    top->cmo_deal_mode = 2;
    for (const int details : {0, 1}) {
        SCOPED_TRACE(details ? "details kept" : "no details");
        cl.cluster_with_details = details;
        POOL_INFO *pip = cm_alloc_pip(top);
        top->cmo_mpip = pip;
        cm_pi_own_clusterp(top, pip)->picl_pclp = cm_alloc_cluster(top);
        ASSERT_EQ(run_trapped(top, [&] { cm_reprocess_collat_info(top, 0); }), 0) << msg();
        if (details) {
            ASSERT_NE(pip->pi_clusterp, nullptr);
            EXPECT_EQ(pip->pi_clusterp->picl_pclp, nullptr);
        } else {
            EXPECT_EQ(pip->pi_clusterp, nullptr);
        }
        cm_free_mpip(top);
    }
    top->cmo_clusterp = nullptr;
}

// A parsed child that no reference reaches is fatal.
TEST_F(TermsTree, UnreferencedChildIsFatal)
{
    make_child(top, top, "ORPHAN");
    EXPECT_EQ(run_trapped(top, [&] { cm_reprocess_collat_info(top, 0); }), 2);
    EXPECT_EQ(msg(), "Deal ORPHAN parsed but not referenced in any parent deal");
}

// ---- The override-asset request record as the host sees it ----

TEST(OverrideAssetRecord, LayoutIsTheHostsOne)
{
    EXPECT_EQ(sizeof(QELM_OVRD_ASSET_REQ), 48u);
    EXPECT_EQ(offsetof(QELM_OVRD_ASSET_REQ, ovrdps_userp), 0u);
    EXPECT_EQ(offsetof(QELM_OVRD_ASSET_REQ, ovrdps_asset_kind), 8u);
    EXPECT_EQ(offsetof(QELM_OVRD_ASSET_REQ, ovrdps_not_allowed), 12u);
    EXPECT_EQ(offsetof(QELM_OVRD_ASSET_REQ, ovrdps_n_req), 16u);
    EXPECT_EQ(offsetof(QELM_OVRD_ASSET_REQ, ovrdps_req_codes), 24u);
    EXPECT_EQ(offsetof(QELM_OVRD_ASSET_REQ, ovrdps_answers), 32u);
    EXPECT_EQ(offsetof(QELM_OVRD_ASSET_REQ, ovrdps_answer_mode), 40u);
    EXPECT_EQ(QELMOVRDPS_ASSET_COUPON, 11);
    EXPECT_EQ(QELMOVRDPS_MAX_N_REQ_ATTRIBS, 12);
}

} // namespace

// With the pool-vector flag each pool's servicing vector grows, and so do
// those of the other pools of its ring of linked pools (here the deal's one
// pool and two pools of other deals), keeping their entries.
TEST_F(TermsTree, PoolVectorsGrowAlongTheirRing)
{
    POOL_INFO pools[3] = {};
    CMO_PISERV_INFO servs[3] = {};
    for (int i = 0; i < 3; ++i) {
        pools[i].pi_servp = &servs[i];
        pools[i].pi_ring_nextp = &pools[(i + 1) % 3];
    }
    top->cmo_mpip = &pools[0];
    top->cmo_grow_pool_vects = 1;
    top->cmo_collat_nper = 10;
    top->cmo_collat_nper_allocated = 0;
    ASSERT_EQ(run_trapped(top, [&] { cmo_imalloc_realloc_addl_vects(top); }), 0) << msg();
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(servs[i].cmpiserv_per_vect, nullptr) << i;
        servs[i].cmpiserv_per_vect[30] = i + 1; /* the last of 10 + 21 entries */
    }
    top->cmo_collat_nper_allocated = 10;
    top->cmo_collat_nper = 20;
    ASSERT_EQ(run_trapped(top, [&] { cmo_imalloc_realloc_addl_vects(top); }), 0) << msg();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(servs[i].cmpiserv_per_vect[30], i + 1);
        EXPECT_EQ(servs[i].cmpiserv_per_vect[40], 0.0); /* the last of 20 + 21 entries, new */
        norvasys_free(servs[i].cmpiserv_per_vect, 0, &top->cmo_sys, nullptr);
    }
    top->cmo_mpip = nullptr;
}
