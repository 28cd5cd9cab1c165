// Group-note links, group yield-maintenance expiry periods and the mega
// deal completion, on groups, tranches and pools made in code.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/groups/cmoplgrp.h"
#include "engine/collat/cmocollat.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "sys/commutil_mem.h"
#include "tests/support/collat_fixture.h"

namespace {

using Deal = collattest::CollatDeal;

void set_members(Deal &d, GROUP *gp, std::initializer_list<int> nos)
{
    gp->group_members = (int16_t *)norvasys_sizemalloc_exact((int64_t)nos.size() * 2, &d.cmop->cmo_sys, nullptr);
    gp->group_nmembers = 0;
    for (int n : nos) gp->group_members[gp->group_nmembers++] = (int16_t)n;
}

// Tranches T1..Tn on the deal's list, held by the test.
struct Tranches {
    explicit Tranches(Deal &d, int n) : d_(d), v(n)
    {
        memset(v.data(), 0, sizeof(TRANCHE) * v.size());
        for (int i = 0; i < n; i++) {
            snprintf(v[i].t_name, sizeof v[i].t_name, "T%d", i + 1);
            v[i].t_trancheno = (int16_t)(i + 1);
            if (i + 1 < n) v[i].t_next = &v[i + 1];
        }
        d.cmop->cmo_first_trp = &v[0];
        d.cmop->cmo_ntranches = n;
    }
    ~Tranches()
    {
        d_.cmop->cmo_first_trp = nullptr;
        d_.cmop->cmo_ntranches = 0;
    }
    Deal &d_;
    std::vector<TRANCHE> v;
};

// A loan with one note of tranche trno (the note pool's back-reference
// carries the tranche too).
CMO_PNOTE *loan_with_note(Deal &d, const char *id, int trno)
{
    CMO *c = d.cmop;
    POOL_INFO *pip = cm_alloc_pip(c);
    snprintf(pip->pi_pnum, sizeof pip->pi_pnum, "%s", id);
    POOL_INFO **link = &c->cmo_mpip;
    while (*link) link = &(*link)->pi_nextp;
    *link = pip;
    auto *n = (CMO_PNOTE *)norvasys_sizemalloc_exact(sizeof(CMO_PNOTE), &c->cmo_sys, nullptr);
    n->pnote_owner_pip = pip;
    n->pnote_trno = trno;
    cm_pars_make_loanattrp(c, pip)->loanattr_pnotes = n;
    return n;
}

void set_note_trs(Deal &d, GROUP *gp, std::initializer_list<int> trs)
{
    gp->group_pnote_trs = (int32_t *)norvasys_sizemalloc_exact((int64_t)(trs.size() + 1) * 4, &d.cmop->cmo_sys, nullptr);
    gp->group_pnote_trs[0] = 0;
    for (int t : trs) gp->group_pnote_trs[++gp->group_pnote_trs[0]] = t;
}

} // namespace

TEST(GroupExpiry, ParentTakesTheLatestOfItsChildren)
{
    // Group 0 of groups 1 and 3. Group 1 (no collateral flags) is made of
    // group 2 (ordinary collateral below it, 30 and 40) and is refreshed
    // first; group 3 holds collateral directly and is not consulted.
    Deal d;
    CMO *c = d.cmop;
    GROUP *g[4];
    for (int i = 0; i < 4; i++) g[i] = cm_setup_group(c, i);
    set_members(d, g[0], {1, 3});
    set_members(d, g[1], {2});
    g[0]->group_ym_nmonths = 5;
    g[0]->group_ym_cluster_expire = 50;
    g[2]->group_collat_flags = GROUP_HAS_COLLAT;
    g[2]->group_ym_nmonths = 30;
    g[2]->group_ym_cluster_expire = 40;
    g[3]->group_collat_flags = GROUP_HOLDS_COLLAT;
    g[3]->group_ym_nmonths = 99;
    g[3]->group_ym_cluster_expire = 99;
    ASSERT_EQ(d.run([&] { cm_refresh_group_ym_expire_per(c, g[0]); }), 0) << d.msg();
    EXPECT_EQ(g[1]->group_ym_nmonths, 30);
    EXPECT_EQ(g[1]->group_ym_cluster_expire, 40);
    EXPECT_EQ(g[0]->group_ym_nmonths, 30);
    EXPECT_EQ(g[0]->group_ym_cluster_expire, 50); // only raised, never lowered

    // A child that is not declared.
    set_members(d, g[3], {7});
    g[3]->group_collat_flags = 0;
    ASSERT_NE(d.run([&] { cm_refresh_group_ym_expire_per(c, g[3]); }), 0);
    EXPECT_NE(d.msg().find("can't find GROUP# 7"), std::string::npos) << d.msg();
}

TEST(GroupNoteLinks, RemoveAndReconnect)
{
    // Group 1's note tranches 1 and 2, group 2's tranche 3 (whose note
    // has no tranche of its own): removing unlinks group 1's tranches;
    // reconnecting links every note's tranche again and counts group 1 only.
    Deal d;
    CMO *c = d.cmop;
    Tranches trs(d, 3);
    CMO_PNOTE *n1 = loan_with_note(d, "L1", 1);
    CMO_PNOTE *n2 = loan_with_note(d, "L2", 2);
    loan_with_note(d, "L3", 0);
    cm_setup_group(c, 0);
    GROUP *g1 = cm_setup_group(c, 1);
    GROUP *g2 = cm_setup_group(c, 2);
    set_note_trs(d, g1, {1, 2});
    set_note_trs(d, g2, {3});
    trs.v[0].t_pnotep = n1;
    trs.v[1].t_pnotep = n2;
    g1->group_fully_associated = 2;

    cm_remove_group_pnote_assoc(c, g1);
    EXPECT_EQ(trs.v[0].t_pnotep, nullptr);
    EXPECT_EQ(trs.v[1].t_pnotep, nullptr);
    EXPECT_EQ(g1->group_fully_associated, 0);
    cm_remove_group_pnote_assoc(c, cm_setup_group(c, 0)); // no vector: nothing

    ASSERT_EQ(d.run([&] { cm_reconnect_group_pnote_assoc(c); }), 0) << d.msg();
    EXPECT_EQ(trs.v[0].t_pnotep, n1);
    EXPECT_EQ(trs.v[1].t_pnotep, n2);
    EXPECT_EQ(trs.v[2].t_pnotep, nullptr);
    EXPECT_EQ(g1->group_fully_associated, 2);
    EXPECT_EQ(g2->group_fully_associated, 0);
    EXPECT_EQ(c->cmo_has_linked_pnote_groups, 1);

    // A note of a tranche beyond the deal's tranches.
    loan_with_note(d, "L4", 9);
    ASSERT_NE(d.run([&] { cm_reconnect_group_pnote_assoc(c); }), 0);
    EXPECT_NE(d.msg().find("Bad tranche# 9"), std::string::npos) << d.msg();
}

TEST(MegaDeal, OnePassThroughOfTheDealSize)
{
    // Tranche 1 and block 1 take the deal size and the reported coupon; a
    // reported 5.5 against a collateral net coupon of 5.0 is told at level
    // 20 (equal coupons tell nothing); the block takes the collateral's
    // day count.
    for (double collat : {5.0, 5.5}) {
        SCOPED_TRACE(collat);
        Deal d;
        CMO *c = d.cmop;
        d.set_level(20);
        d.collect();
        Tranches trs(d, 1);
        std::vector<BLOCK> blk(1);
        memset(blk.data(), 0, sizeof(BLOCK));
        blk[0].pb_blockno = 1;
        blk[0].pb_coupon = 9.0;
        c->cmo_first_blkp = &blk[0];
        c->cmo_nblocks = 1;
        trs.v[0].t_settled_coupon = 5.5;
        c->cmo_deal_size = 2e6;
        POOL_INFO *wavg = cm_alloc_pip(c);
        wavg->pi_coupon = collat;
        cm_malloc_piservp(c, wavg);
        auto *dc = (DAYCOUNT *)norvasys_sizemalloc_exact(sizeof(DAYCOUNT), &c->cmo_sys, nullptr);
        dc->daycount_method = 3;
        wavg->pi_servp->cmpiserv_daycountp = dc;
        c->cmo_wavg_pip = wavg;
        ASSERT_EQ(d.run([&] { cm_complete_mega_deal(c); }), 0) << d.msg();
        EXPECT_EQ(trs.v[0].t_origbal, 2e6);
        EXPECT_EQ(blk[0].pb_origbal, 2e6);
        EXPECT_EQ(blk[0].pb_coupon, 5.5);
        EXPECT_EQ(trs.v[0].t_pass_thru, 1);
        ASSERT_NE(blk[0].pb_stage.stage_daycountp, nullptr);
        EXPECT_NE(blk[0].pb_stage.stage_daycountp, dc); // a copy
        EXPECT_EQ(blk[0].pb_daycount_method, 3);
        if (collat == 5.0) {
            ASSERT_EQ(d.messages.size(), 1u);
            EXPECT_EQ(d.messages[0], "Mega/Giant  has reported coupon (5.5000) != collateral WAVG net coupon (5.0000)");
        } else {
            EXPECT_TRUE(d.messages.empty());
        }
        cmo_free_daycountp(c, &blk[0].pb_stage.stage_daycountp);
        c->cmo_first_blkp = nullptr;
        c->cmo_nblocks = 0;
        c->cmo_wavg_pip = nullptr;
        cm_free_pip(c, &wavg);
    }
}

TEST(MegaDeal, AnUpdateWithoutDealSize)
{
    Deal d;
    d.cmop->cmo_deal_size = 11.0;
    cmopars_ps(d.cmop)->cmo_pars_state = CMO_PARS_CDU;
    ASSERT_NE(d.run([&] { cm_complete_mega_deal(d.cmop); }), 0);
    EXPECT_EQ(d.msg().rfind("Need \"! DEAL SIZE\" in Mega CDU", 0), 0u) << d.msg();
}

TEST(CollatCompletionXrs, EveryBandNeedsAStripGroup)
{
    // ALLOW_GRP_ADDLCF_FORECASTING RPL: group 1 has three bands and strip
    // groups for one of them, told at level 10; all three or none are
    // fine, and below level 10 nothing is checked.
    struct Row {
        int level, with_group;
        bool told;
    } rows[] = {{10, 1, true}, {10, 3, false}, {10, 0, false}, {9, 1, false}};
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.level << " " << r.with_group);
        Deal d;
        CMO *c = d.cmop;
        c->cmo_category = 0; // AGENCY
        d.set_level(r.level);
        d.collect();
        cm_setup_group(c, 0);
        GROUP *g1 = cm_setup_group(c, 1);
        g1->group_v_xrsp = (XRS **)norvasys_sizemalloc_exact(3 * sizeof(XRS *), &c->cmo_sys, nullptr);
        for (int i = 0; i < 3; i++) {
            XRS *x = (XRS *)norvasys_sizemalloc_exact(sizeof(XRS), &c->cmo_sys, nullptr);
            memset(x, 0, sizeof *x);
            x->xrs_rate = 1.0 + i;
            x->xrs_groupno = i < r.with_group ? 5 + i : 0;
            g1->group_v_xrsp[i] = x;
        }
        g1->group_n_xrs = 3;
        c->cmo_xrs_flags |= 0x1;
        c->cmo_allow_grp_addlcf_forecasting = 1;
        d.run([&] { cm_pars_process_collat_info(c); });
        bool told = false;
        for (const std::string &m : d.messages)
            if (m == "Group 1 has 3 XRS bands, but only 1 XRS groups defined") told = true;
        EXPECT_EQ(told, r.told) << d.msg();
    }
}
