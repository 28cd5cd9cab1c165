// Release of collateral lists, loan-value anchors and result stores: each
// pool goes once, by the list or group that owns it; a child deal keeps no
// link to a released backing pool; the loan-value slots go by number; a
// scenario's store leaves the shared zero vector alone.
#include <gtest/gtest.h>

#include "engine/api/qelm.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/groups/cmoplgrp_defvar.h"
#include "engine/lang/cmodefine.h"
#include "engine/load/cmodomain.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/results/cmodskio.h"
#include "engine/runtime/cmo.h"
#include "engine/groups/cmofree_groups.h"
#include "engine/runtime/cmoteardown.h"
#include "support/countdown_alloc.h"
#include "support/deal_tree.h"
#include "tests/support/deal_trap.h"

namespace {

// A pool put at the head of the deal's main list.
POOL_INFO *push_pool(CMO *cmop)
{
    POOL_INFO *pip = cm_alloc_pip(cmop);
    pip->pi_nextp = cmop->cmo_mpip;
    cmop->cmo_mpip = pip;
    return pip;
}

TEST(CollatListRelease, WeightedAveragePoolGoesOnlyWhenItIsNoOtherOwnersPool)
{
    testsupport::CountdownAlloc alloc;
    CMO *top = testsupport::make_top_deal();
    ASSERT_EQ(run_trapped(top, [&] { cm_setup_group(top, 0); }), 0);
    GROUP *g0 = top->cmo_vgroupp[0];

    // A pool of its own: released.
    top->cmo_wavg_pip = cm_alloc_pip(top);
    const long before = alloc.outstanding();
    cm_free_wavg_mpip(top);
    EXPECT_EQ(top->cmo_wavg_pip, nullptr);
    EXPECT_LT(alloc.outstanding(), before);

    // Group 0's and a pool of the main list (not its head): only forgotten.
    g0->group_wavg_pip = cm_alloc_pip(top);
    POOL_INFO *second = push_pool(top);
    push_pool(top);
    for (POOL_INFO *named : {g0->group_wavg_pip, second}) {
        top->cmo_wavg_pip = named;
        const long held = alloc.outstanding();
        cm_free_wavg_mpip(top);
        EXPECT_EQ(top->cmo_wavg_pip, nullptr);
        EXPECT_EQ(alloc.outstanding(), held);
    }
    // The head of the main list: forgotten by the list's release.
    top->cmo_wavg_pip = top->cmo_mpip;
    cm_free_mpip(top);
    EXPECT_EQ(top->cmo_wavg_pip, nullptr);
    EXPECT_EQ(top->cmo_mpip, nullptr);
    EXPECT_EQ(g0->group_wavg_pip != nullptr, true) << "group 0 still owns its pool";
    cmo_ifini(&top);
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST(CollatListRelease, ChildDealLosesItsLinkToTheBackingPool)
{
    testsupport::CountdownAlloc alloc;
    CMO *top = testsupport::make_top_deal();
    CMO *child = testsupport::make_child_record(top, top, 2);
    QELM handle{};
    child->cmo_assoc_qelmp = &handle;
    POOL_INFO *backed = push_pool(top);
    backed->pi_cmop = child;
    child->cmo_up_pip = backed;
    handle.qelm_parent_pip = backed;
    // A placeholder link (the pool's own name) names no child deal.
    cm_set_pip_placeholder_link(push_pool(top));

    cm_free_mpip(top);
    EXPECT_EQ(top->cmo_mpip, nullptr);
    EXPECT_EQ(child->cmo_up_pip, nullptr);
    EXPECT_EQ(handle.qelm_parent_pip, nullptr);
    child->cmo_assoc_qelmp = nullptr;
    cmo_ifini(&top);
    EXPECT_EQ(alloc.outstanding(), 0);
}

// Slots 0 .. 3 of an anchor each hold one record; rows: the slot asked
// for, the answer, and which slots hold records afterwards.
TEST(LoanValueRelease, SlotsGoByNumber)
{
    struct Row {
        int slot;
        int answer;
        bool left[4];
    } rows[] = {
        {2, 1, {true, true, false, true}},   {2, 0, {true, true, false, true}}, {4, 0, {true, true, false, true}},
        {-1, 0, {true, false, false, false}}, {-2, 0, {false, false, false, false}},
    };
    testsupport::CountdownAlloc alloc;
    CMO *top = testsupport::make_top_deal();
    ASSERT_EQ(run_trapped(top, [&] {
        cm_addto_definevar_loanval_anchor(top, &top->cmo_payrule_loanval_anchor, 4);
        double v = 1.0;
        for (int per = 0; per < 4; per++) cm_access_loanval_definevar(top, top->cmo_payrule_loanval_anchor, per, 0, &v, 1);
    }), 0);
    DEFINEVAR_LOANVAL_ANCHOR *ap = top->cmo_payrule_loanval_anchor;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.slot);
        EXPECT_EQ(cm_free_loanval_list(top, ap, r.slot), r.answer);
        for (int per = 0; per < 4; per++) EXPECT_EQ(ap->dlva_v_loanvals[per] != nullptr, r.left[per]) << per;
        EXPECT_EQ(ap->dlva_cur, nullptr);
    }
    cm_free_loanval_anchor(top, &top->cmo_payrule_loanval_anchor);
    EXPECT_EQ(top->cmo_payrule_loanval_anchor, nullptr);
    cm_free_loanval_anchor(top, &top->cmo_payrule_loanval_anchor); // an empty holder: nothing
    cm_free_loanval_anchor(top, nullptr);
    cmo_ifini(&top);
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST(ResultStoreRelease, OneScenarioGoesAndTheSharedZeroVectorStays)
{
    testsupport::CountdownAlloc alloc;
    CMO *top = testsupport::make_top_deal();
    ASSERT_EQ(run_trapped(top, [&] { cm_extend_v_scen_dskiop(top, 2); }), 0);
    auto *sp = (SCEN_DSKIO *)norvasys_sizemalloc_exact(sizeof(SCEN_DSKIO), &top->cmo_sys, nullptr);
    sp->sdsk_vfield_n = 8;
    sp->sdsk_vfields[4] = CMO_ZEROVECT;
    sp->sdsk_vfields[5] = (double *)norvasys_sizemalloc_exact(8 * sizeof(double), &top->cmo_sys, nullptr);
    top->cmo_v_scen_dskiop[1] = sp;
    const double zero_before = CMO_ZEROVECT[0];

    for (int scen : {2, -1, 0}) cm_free_scen_dskio(top, scen, 0); // outside the vector, or an empty slot
    EXPECT_EQ(top->cmo_v_scen_dskiop[1], sp);
    cm_free_scen_dskio(top, 1, 0);
    EXPECT_EQ(top->cmo_v_scen_dskiop[1], nullptr);
    EXPECT_EQ(CMO_ZEROVECT[0], zero_before);
    cmo_ifini(&top);
    EXPECT_EQ(alloc.outstanding(), 0);
}

} // namespace
