// Credit support of a class tree, its blocks and its tranches, on a class
// tree made in code: ROOT (SUBORD) over SENIOR (block A, 80), MEZZ (B, 15)
// and SUB (C, 5), all in group 1 (under group 0) with collateral 100, and one credit
// enhancement on A (a reserve fund of 2 unless a row says otherwise). The
// basis is the collateral balance (CREDIT_SUPPORT_BASIS DEAL).
//
// By hand, at issue: what ranks below SENIOR is MEZZ + SUB = 20, below
// MEZZ SUB = 5, below SUB nothing; the group's OC is 100 - 100 = 0. So
// SENIOR's class support is 20 %, MEZZ's 5 %, SUB's 0 %, and block A's
// support is 20 + 2 (reserve fund) + 0 (OC) = 22 over a basis of 100: 22 %.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/period/cmopay_classtree.h"
#include "engine/period/cmopay_credit.h"
#include "engine/period/cmopay_credsupp.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/lang/cmodeal_forms.h"
#include "support/class_tree_deal.h"

using testsupport::ClassTreeDeal;

namespace {

struct SupportDeal : ClassTreeDeal {
    CLASS *root, *senior, *mezz, *sub;
    BLOCK *ba, *bb, *bc;
    CREDIT_ENHANCEMENT rf{};
    CREDIT_ENHANCEMENT *vcred[1] = {&rf};
    unsigned char covered[1] = {1}, not_covered[1] = {0};
    int32_t on_types[3] = {2, 2, 2}, on_items[3] = {0, 0, 0};
    explicit SupportDeal(double collateral = 100)
    {
        root = cls("ROOT", WDT_SUBORD);
        senior = cls("SENIOR", WDT_PRORATA, root);
        mezz = cls("MEZZ", WDT_PRORATA, root);
        sub = cls("SUB", WDT_PRORATA, root);
        ba = block(senior, 5.0, 1, 80);
        bb = block(mezz, 5.0, 1, 15);
        bc = block(sub, 5.0, 1, 5);
        ba->pb_balance = 80, bb->pb_balance = 15, bc->pb_balance = 5;
        finish();
        for (int g : {0, 1}) { // group 0 holds group 1
            GROUP *gp = group(g);
            gp->group_orig_coll_bal = collateral;
            gp->group_outstanding_bal = collateral;
            gp->group_is_outstanding_leaf = g == 1;
        }
        snprintf(rf.cred_name, sizeof rf.cred_name, "RF");
        rf.cred_kind = 0;
        rf.cred_starting_balance = 2;
        ba->pb_enhanced_by = covered;
        bb->pb_enhanced_by = bc->pb_enhanced_by = not_covered;
    }
    ~SupportDeal()
    {
        ba->pb_enhanced_by = bb->pb_enhanced_by = bc->pb_enhanced_by = nullptr;
        rf.cred_on_n_items = 0, rf.cred_on_v_item_types = rf.cred_on_v_items = nullptr;
    }
    // The credit covers the three blocks through an ON list of blocks.
    void on_three_blocks()
    {
        on_items[0] = ba->pb_blockno, on_items[1] = bb->pb_blockno, on_items[2] = bc->pb_blockno;
        rf.cred_on_n_items = 3, rf.cred_on_v_item_types = on_types, rf.cred_on_v_items = on_items;
        ba->pb_enhanced_by = bb->pb_enhanced_by = bc->pb_enhanced_by = covered;
    }
    int prepare()
    {
        return trapped([&] {
            cm_build_credit_model(cmop);
            cm_refresh_class_tree(cmop, nullptr, CLASS_REFRESH_ORIG | CLASS_REFRESH_BAL);
            cmop->cmo_credit_support_basis = CSB_DEAL; // the credit model resets it
            cmop->cmo_vcredp = vcred;
            cmop->cmo_ncredits = 1;
            cmop->cmo_support_enabled = 1;
            cm_calc_group_overcollat(cmop, 5);
        });
    }
    int at_issue()
    {
        return trapped([&] {
            cm_calc_tree_support_info(cmop, root, 1);
            cm_set_block_credit_support(cmop, 1);
        });
    }
    const CREDIT_SUPPORT &orig(BLOCK *b) const { return b->pb_credsupp[1]; }
};

TEST(ClassTreeSupport, SubordinationAndPercentagesAtIssue)
{
    SupportDeal d;
    ASSERT_EQ(d.prepare(), 0) << d.msg();
    ASSERT_EQ(d.at_issue(), 0) << d.msg();
    EXPECT_DOUBLE_EQ(d.root->class_cs_basis[0], 100);
    EXPECT_DOUBLE_EQ(d.senior->class_cs_sub[0], 20);
    EXPECT_DOUBLE_EQ(d.mezz->class_cs_sub[0], 5);
    EXPECT_DOUBLE_EQ(d.sub->class_cs_sub[0], 0);
    EXPECT_NEAR(d.senior->class_cs_pct[0], 20, 1e-9);
    EXPECT_NEAR(d.mezz->class_cs_pct[0], 5, 1e-9);
    EXPECT_NEAR(d.sub->class_cs_pct[0], 0, 1e-9);
    // Each child's own ranking balance is its pari-passu amount.
    EXPECT_DOUBLE_EQ(d.senior->class_cs_pari[0], 80);
    EXPECT_DOUBLE_EQ(d.mezz->class_cs_pari[0], 15);
    // Block A: subordination 20 + reserve fund 2 + OC 0 over 100.
    const CREDIT_SUPPORT &a = d.orig(d.ba);
    EXPECT_DOUBLE_EQ(a.cs_vals[1], 20);
    EXPECT_DOUBLE_EQ(a.cs_vals[4], 2);
    EXPECT_DOUBLE_EQ(a.cs_vals[6], 0);
    EXPECT_DOUBLE_EQ(a.cs_amount, 22);
    EXPECT_DOUBLE_EQ(a.cs_basis, 100);
    EXPECT_EQ(a.cs_tie, 0);
    // B has no credit: 5 over 100.
    EXPECT_DOUBLE_EQ(d.orig(d.bb).cs_amount, 5);
    EXPECT_DOUBLE_EQ(d.orig(d.bb).cs_vals[4], 0);
}

TEST(ClassTreeSupport, RoundingUnitAndSmallBasis)
{
    const struct {
        const char *what;
        double collateral, unit, want;
    } rows[] = {
        // 20 / 107 = 18.6916 %: to the nearest 0.25 it is 18.75.
        {"unit 0.25", 107, 0.25, 18.75},
        {"no unit", 107, 0, 2000.0 / 107},
        // 20 / 80.8 = 24.752 %, 24.75 to 0.25 (24.752 / 0.25 = 99.01).
        {"unit 0.25, rounded down", 80.8, 0.25, 24.75},
        {"basis below 0.0005: 0 %", 0.0004, 0, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        SupportDeal d(r.collateral);
        d.senior->class_cs_pct_rounding = r.unit;
        ASSERT_EQ(d.prepare(), 0) << d.msg();
        ASSERT_EQ(d.at_issue(), 0) << d.msg();
        EXPECT_NEAR(d.senior->class_cs_pct[0], r.want, 1e-9);
    }
}

TEST(ClassTreeSupport, ProrataClassTreatsEveryChildAsMostJunior)
{
    // ROOT PRORATA: no child ranks below another, so each takes ROOT's
    // support (0).
    SupportDeal d;
    d.root->class_writedown_type = WDT_PRORATA;
    ASSERT_EQ(d.prepare(), 0) << d.msg();
    ASSERT_EQ(d.at_issue(), 0) << d.msg();
    EXPECT_DOUBLE_EQ(d.senior->class_cs_sub[0], 0);
    EXPECT_DOUBLE_EQ(d.mezz->class_cs_sub[0], 0);
}

TEST(ClassTreeSupport, SupportClassesAndCredits)
{
    // SENIOR names SUB alone as its support (5), and then also the reserve
    // fund (2 at issue): 5 % and 7 % of 100 instead of 20 %.
    for (bool with_credit : {false, true}) {
        SCOPED_TRACE(with_credit ? "SUPPORT_CLASSES and SUPPORT_CREDITS" : "SUPPORT_CLASSES");
        SupportDeal d;
        d.support_classes(d.senior, {d.sub});
        CREDIT_ENHANCEMENT *creds[1] = {&d.rf};
        if (with_credit) d.senior->class_nsupport_cred = 1, d.senior->class_vsupport_credp = creds;
        ASSERT_EQ(d.prepare(), 0) << d.msg();
        d.sub->class_origbal = 5;
        ASSERT_EQ(d.at_issue(), 0) << d.msg();
        EXPECT_DOUBLE_EQ(d.senior->class_cs_sub[0], with_credit ? 7 : 5);
        EXPECT_NEAR(d.senior->class_cs_pct[0], with_credit ? 7 : 5, 1e-9);
        EXPECT_DOUBLE_EQ(d.mezz->class_cs_sub[0], 5); // MEZZ still has SUB below it
        d.senior->class_nsupport_cred = 0, d.senior->class_vsupport_credp = nullptr;
    }
}

TEST(BlockSupport, CreditKindsAndFullCover)
{
    const struct {
        const char *what;
        int kind;
        double balance;
        bool three_blocks;
        double rf, loc, fg;
        int insured_a, insured_b;
    } rows[] = {
        {"reserve fund of 2 on A", 0, 2, false, 2, 0, 0, 0, 0},
        // No cap: a letter of credit is unlimited and adds 1e16.
        {"unlimited letter of credit", 1, 0, false, 0, 1e16, 0, 0, 0},
        // No cap: an unlimited guaranty insures A fully and adds nothing.
        {"unlimited financial guaranty", 2, 0, false, 0, 0, 0, 1, 0},
        // One fund of 50 on A, B and C: each block counts the whole 50, but
        // A's share 50 * 80 / 100 = 40 does not cover A's 80; B's 7.5 covers
        // its 15 no more. A fund of 100 covers each block's share exactly.
        {"fund of 50 shared by three blocks", 0, 50, true, 50, 0, 0, 0, 0},
        {"fund of 100 shared by three blocks", 0, 100, true, 100, 0, 0, 1, 1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        SupportDeal d;
        d.rf.cred_kind = (unsigned char)r.kind;
        d.rf.cred_starting_balance = r.balance;
        if (r.three_blocks) d.on_three_blocks();
        ASSERT_EQ(d.prepare(), 0) << d.msg();
        ASSERT_EQ(d.at_issue(), 0) << d.msg();
        const CREDIT_SUPPORT &a = d.orig(d.ba);
        EXPECT_DOUBLE_EQ(a.cs_vals[4], r.rf);
        EXPECT_DOUBLE_EQ(a.cs_vals[3], r.loc);
        EXPECT_DOUBLE_EQ(a.cs_vals[2], r.fg);
        EXPECT_EQ(a.cs_tie, r.insured_a);
        EXPECT_EQ(d.orig(d.bb).cs_tie, r.insured_b);
        if (r.three_blocks) {
            EXPECT_DOUBLE_EQ(d.orig(d.bc).cs_vals[4], r.rf);
        }
    }
}

TEST(BlockSupport, ProRataShareOfBlocks)
{
    SupportDeal d;
    d.on_three_blocks();
    ASSERT_EQ(d.prepare(), 0) << d.msg();
    double s = -1;
    ASSERT_EQ(d.trapped([&] { s = cm_credit_available_pro_rata_share(d.cmop, &d.rf, d.bb->pb_blockno, 1); }), 0) << d.msg();
    EXPECT_DOUBLE_EQ(s, 0.15); // 15 of 80 + 15 + 5
    d.rf.cred_on_n_items = 1;
    EXPECT_DOUBLE_EQ(cm_credit_available_pro_rata_share(d.cmop, &d.rf, d.bb->pb_blockno, 1), 1.0);
}

TEST(BlockSupport, ExcludedBlockKeepsOnlyItsCredits)
{
    SupportDeal d;
    ASSERT_EQ(d.prepare(), 0) << d.msg();
    d.ba->pb_flags |= BLOCK_FLAG_NO_CREDSUPP;
    d.ba->pb_credsupp[1].cs_amount = 99; // cleared
    ASSERT_EQ(d.at_issue(), 0) << d.msg();
    EXPECT_DOUBLE_EQ(d.orig(d.ba).cs_vals[4], 2);
    EXPECT_DOUBLE_EQ(d.orig(d.ba).cs_amount, 0);
    EXPECT_DOUBLE_EQ(d.orig(d.ba).cs_basis, 0);
}

TEST(BlockSupport, BlockCreatedAfterIssueKeepsItsRecord)
{
    SupportDeal d;
    ASSERT_EQ(d.prepare(), 0) << d.msg();
    d.cmop->cmo_issue_date = 20200101;
    d.bb->pb_creation_date = 20200201;
    d.bb->pb_credsupp[1].cs_amount = 42;
    ASSERT_EQ(d.at_issue(), 0) << d.msg();
    EXPECT_DOUBLE_EQ(d.orig(d.bb).cs_amount, 42);
    EXPECT_DOUBLE_EQ(d.orig(d.ba).cs_amount, 22);
}

TEST(BlockSupport, UnknownVariantIsFatal)
{
    SupportDeal d;
    ASSERT_EQ(d.prepare(), 0) << d.msg();
    EXPECT_NE(d.trapped([&] { cm_set_block_credit_support(d.cmop, 2); }), 0);
    EXPECT_EQ(d.msg(), "cm_set_block_credit_support: unknown credit-support variant");
}

TEST(TrancheSupport, TakesTheLeastSupportedBlockAtIssue)
{
    SupportDeal d;
    ASSERT_EQ(d.prepare(), 0) << d.msg();
    ASSERT_EQ(d.at_issue(), 0) << d.msg();
    ASSERT_EQ(d.trapped([&] { cm_set_tranche_credit_support(d.cmop, 1); }), 0) << d.msg();
    const CREDIT_SUPPORT &a = d.ba->pb_trp->t_credsupp[1];
    EXPECT_DOUBLE_EQ(a.cs_amount, 22);
    EXPECT_DOUBLE_EQ(a.cs_basis, 100);
    EXPECT_DOUBLE_EQ(d.bb->pb_trp->t_credsupp[1].cs_amount, 5);
}

TEST(TrancheSupport, CurrentSupportOncePerPeriod)
{
    SupportDeal d;
    ASSERT_EQ(d.prepare(), 0) << d.msg();
    d.cmop->cmo_curper = 3, d.cmop->cmo_credsupp_per = 3;
    TRANCHE *ta = d.ba->pb_trp;
    ta->t_credsupp[0].cs_amount = 77;
    ASSERT_EQ(d.trapped([&] { cm_set_tranche_credit_support(d.cmop, 16); }), 0) << d.msg();
    EXPECT_DOUBLE_EQ(ta->t_credsupp[0].cs_amount, 77); // already computed this period
    d.cmop->cmo_credsupp_per = 2;
    ASSERT_EQ(d.trapped([&] { cm_set_tranche_credit_support(d.cmop, 16); }), 0) << d.msg();
    EXPECT_NE(ta->t_credsupp[0].cs_amount, 77);
    EXPECT_EQ(d.cmop->cmo_credsupp_per, 3);
}

// A tranche that reports another tranche's support (SAMEAS, inside the
// deal) takes that tranche's whole record; an unknown tranche is fatal.
TEST(TrancheSupport, ReferencedTrancheInsideTheDeal)
{
    SupportDeal d;
    ASSERT_EQ(d.prepare(), 0) << d.msg();
    ASSERT_EQ(d.at_issue(), 0) << d.msg();
    TRANCHE *ta = d.ba->pb_trp, *tc = d.bc->pb_trp;
    tc->t_credsupp_ref_trno = ta->t_trancheno;
    ASSERT_EQ(d.trapped([&] { cm_set_tranche_credit_support(d.cmop, 1); }), 0) << d.msg();
    EXPECT_DOUBLE_EQ(tc->t_credsupp[1].cs_amount, 22);
    EXPECT_DOUBLE_EQ(tc->t_credsupp[1].cs_basis, 100);
    tc->t_credsupp_ref_trno = 999;
    EXPECT_NE(d.trapped([&] { cm_set_tranche_credit_support(d.cmop, 1); }), 0);
    EXPECT_EQ(d.msg(), "Internal error: no SAMEAS trp - invalid reference in GET_CREDSUPP_FROM_REFERENCED_TRANCHE");
    tc->t_credsupp_ref_trno = 0;
}

// An exchange that gives tranche X for A and B: X takes the record of the
// least supported of them. The first one found is the minimum; the
// running ratio starts at 1, not at its ratio, so a later one wins when it
// lies below the running ratio, or ties with it while the minimum is
// insured and it is not.
TEST(TrancheSupport, ExchangeTakesTheLeastSupported)
{
    const struct {
        const char *what;
        double sa, sb;
        int insured_a;
        double want;
    } rows[] = {
        {"1.5 then 1.2: the first stays", 150, 120, 0, 150},
        {"0.3 then 0.2: the lower wins", 30, 20, 0, 20},
        {"0.2 then 0.3: the later wins, being below 1", 20, 30, 0, 30},
        {"1.5 then 1 (a tie with the running ratio): the first stays", 150, 100, 0, 150},
        {"1.5 insured then 1: the uninsured wins", 150, 100, 1, 100},
        {"1.5 insured then 1 + 1e-13 (equal within 1e-12): the uninsured wins", 150, 100 * (1 + 1e-13), 1,
         100 * (1 + 1e-13)},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        SupportDeal d;
        ASSERT_EQ(d.prepare(), 0) << d.msg();
        TRANCHE *ta = d.ba->pb_trp, *tb = d.bb->pb_trp, *tx = d.bc->pb_trp;
        EXCHANGE eg{};
        eg.eg_type = EXCHANGE_TYPE_EXCHANGE;
        eg.eg_ngiven = 1, eg.eg_given[0] = tx->t_trancheno;
        eg.eg_nreceived = 2, eg.eg_received[0] = ta->t_trancheno, eg.eg_received[1] = tb->t_trancheno;
        ta->t_credsupp[2].cs_amount = r.sa, ta->t_credsupp[2].cs_basis = 100, ta->t_credsupp[2].cs_tie = r.insured_a;
        tb->t_credsupp[2].cs_amount = r.sb, tb->t_credsupp[2].cs_basis = 100;
        // Only the exchange step: the tranches keep the records set above.
        ta->t_block_list = tb->t_block_list = tx->t_block_list = nullptr;
        d.cmop->cmo_exchanges = &eg;
        const int rc = d.trapped([&] { cm_set_tranche_credit_support(d.cmop, 4); });
        d.cmop->cmo_exchanges = nullptr;
        ASSERT_EQ(rc, 0) << d.msg();
        EXPECT_DOUBLE_EQ(tx->t_credsupp[2].cs_amount, r.want);
        EXPECT_EQ(tx->t_credsupp[2].cs_tie, 0);
    }
}

// At issue the tranche an exchange gives also takes, on each of its blocks,
// the support groups of the first tranche received whose first block is
// known, unless the block names its support group itself.
TEST(TrancheSupport, ExchangeAtIssueHandsOnSupportGroups)
{
    for (bool explicit_group : {false, true}) {
        SCOPED_TRACE(explicit_group ? "block with its own support group" : "plain block");
        SupportDeal d;
        ASSERT_EQ(d.prepare(), 0) << d.msg();
        TRANCHE *ta = d.ba->pb_trp, *tb = d.bb->pb_trp, *tx = d.bc->pb_trp;
        EXCHANGE eg{};
        eg.eg_type = EXCHANGE_TYPE_EXCHANGE;
        eg.eg_ngiven = 1, eg.eg_given[0] = tx->t_trancheno;
        eg.eg_nreceived = 2, eg.eg_received[0] = ta->t_trancheno, eg.eg_received[1] = tb->t_trancheno;
        d.ba->pb_support_groupno = 1, d.ba->pb_senior_support_groupno = 0;
        d.bb->pb_support_groupno = 0, d.bb->pb_senior_support_groupno = 0;
        d.bc->pb_support_groupno = 0, d.bc->pb_senior_support_groupno = 1;
        if (explicit_group) d.bc->pb_flags |= BLOCK_FLAG_EXPLICIT_SUPPORT_GROUP;
        d.cmop->cmo_exchanges = &eg;
        const int rc = d.trapped([&] { cm_set_tranche_credit_support(d.cmop, 1); });
        d.cmop->cmo_exchanges = nullptr;
        ASSERT_EQ(rc, 0) << d.msg();
        EXPECT_EQ(d.bc->pb_support_groupno, explicit_group ? 0 : 1);
        EXPECT_EQ(d.bc->pb_senior_support_groupno, explicit_group ? 1 : 0);
    }
}

} // namespace
