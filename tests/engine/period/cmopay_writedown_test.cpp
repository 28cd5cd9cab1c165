// Loss writedowns on a class tree made in code: a root of three leaf
// classes (one block each) written down junior first, pro rata and left to
// the rules; the block writedown that the reserve fund covering it takes
// first; the writedown to a zero balance; the overshoot and the writeup
// refusal; and the refusals of a bad writedown type and of an amount that
// is not a number.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "engine/accounting/cmoacct_period.h"
#include "engine/period/cmopay_credit.h"
#include "engine/period/cmopay_period.h"
#include "engine/records/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "support/deal_record.h"

using testsupport::OneRecordDeal;

namespace {

// Root class 0 over leaf classes 1 to 3, leaf i holding block i; a reserve
// fund (credit 0) ON the three blocks covering their DELINQ losses.
struct Tree {
    OneRecordDeal d{"", 0};
    CLASS root{}, leaf[3]{};
    CLASS *subs[3] = {&leaf[0], &leaf[1], &leaf[2]};
    BLOCK blk[3]{};
    BLOCK *vblocks[4] = {nullptr, &blk[0], &blk[1], &blk[2]};
    BLOCK *leaf_blocks[3][1] = {{&blk[0]}, {&blk[1]}, {&blk[2]}};
    CREDIT_ENHANCEMENT rf{};
    CRED_COVERS covers{};
    CREDIT_ENHANCEMENT *vcred[2] = {&rf, nullptr};
    double balances[1] = {0}, draws[1] = {0};
    int32_t on_types[3] = {2, 2, 2}, on_items[3] = {1, 2, 3};
    Tree(double b1, double b2, double b3, int type)
    {
        const double b[3] = {b1, b2, b3};
        root.class_writedown_type = (uint8_t)type;
        root.class_n_subclasses = 3;
        root.class_vsubp = subs;
        root.class_bal = b1 + b2 + b3;
        snprintf(root.class_name, sizeof root.class_name, "ROOT");
        for (int i = 0; i < 3; i++) {
            snprintf(leaf[i].class_name, sizeof leaf[i].class_name, "C%d", i + 1);
            leaf[i].class_writedown_type = WDT_PRORATA;
            leaf[i].class_bal = b[i];
            leaf[i].class_nblocks = 1;
            leaf[i].class_vblkp = leaf_blocks[i];
            blk[i].pb_blockno = i + 1;
            blk[i].pb_balance = blk[i].pb_origbal = b[i];
            blk[i].pb_classp = &leaf[i];
            blk[i].pb_next = i < 2 ? &blk[i + 1] : nullptr;
        }
        rf.cred_kind = 0;
        snprintf(rf.cred_name, sizeof rf.cred_name, "RF");
        rf.cred_on_n_items = 3;
        rf.cred_on_v_item_types = on_types;
        rf.cred_on_v_items = on_items;
        covers.cc_loss[0] = 1;
        rf.cred_covers_list = &covers;
        CMO *c = d.cmop;
        c->cmo_vblocks = vblocks;
        c->cmo_nblocks = 3;
        c->cmo_first_blkp = &blk[0];
        c->cmo_nclasses = 4;
        c->cmo_root_classp = &root;
    }
    ~Tree()
    {
        CMO *c = d.cmop;
        c->cmo_vblocks = nullptr;
        c->cmo_nblocks = 0;
        c->cmo_first_blkp = nullptr;
        c->cmo_nclasses = 0;
        c->cmo_root_classp = nullptr;
        no_fund();
    }
    void fund(double balance)
    {
        CMO *c = d.cmop;
        balances[0] = balance;
        c->cmo_vcredp = vcred;
        c->cmo_ncredits = c->cmo_ncredits_alloc = 1;
        c->cmo_vcredit_balances = balances;
        c->cmo_vcredit_draws = draws;
    }
    void no_fund()
    {
        CMO *c = d.cmop;
        c->cmo_vcredp = nullptr;
        c->cmo_ncredits = c->cmo_ncredits_alloc = 0;
        c->cmo_vcredit_balances = c->cmo_vcredit_draws = nullptr;
    }
    double write(double amount)
    {
        cm_writedown_class(d.cmop, &root, &amount, 0, nullptr, nullptr, nullptr);
        return amount;
    }
};

TEST(Writedown, ByWritedownType)
{
    struct Row {
        const char *what;
        int type;
        double amount;
        double b1, b2, b3;   // after
        double left;         // of the amount
        double root_period;  // the root's period writedown
    } rows[] = {
        // junior first: 35 takes C3's 30 and 5 of C2
        {"SUBORD 35", WDT_SUBORD, 35, 10, 15, 0, 0, 35},
        // more than the tree holds: all three go to 0, 10 is left
        {"SUBORD 70", WDT_SUBORD, 70, 0, 0, 0, 10, 60},
        // pro rata by balance: 30 over 10/20/30 is 5/10/15
        {"PRORATA 30", WDT_PRORATA, 30, 5, 10, 15, 0, 30},
        {"PRORATA_BY_GROUP 30", WDT_PRORATA_BY_GROUP, 30, 5, 10, 15, 0, 30},
        // left to the payment rules
        {"RULES", WDT_RULES, 30, 10, 20, 30, 30, 0},
        {"PRORATA_BY_RULES", WDT_PRORATA_BY_RULES, 30, 10, 20, 30, 30, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Tree t(10, 20, 30, r.type);
        EXPECT_NEAR(t.write(r.amount), r.left, 1e-9);
        EXPECT_NEAR(t.blk[0].pb_balance, r.b1, 1e-9);
        EXPECT_NEAR(t.blk[1].pb_balance, r.b2, 1e-9);
        EXPECT_NEAR(t.blk[2].pb_balance, r.b3, 1e-9);
        EXPECT_NEAR(t.leaf[2].class_bal, r.b3, 1e-9);
        EXPECT_NEAR(t.root.class_period_writedown, r.root_period, 1e-9);
        EXPECT_NEAR(t.blk[2].pb_wdbal_accum, 30 - r.b3, 1e-9);
    }
}

TEST(Writedown, OvershootWriteupAndBadType)
{
    {   // the root took 63 of its 60: balance 0, last writedown -3
        Tree t(10, 20, 30, WDT_SUBORD);
        t.write(63);
        EXPECT_EQ(t.root.class_bal, 0.0);
        EXPECT_NEAR(t.root.class_last_writedown, -3.0, 1e-9);
    }
    {   // a writeup reaching a WRITEUP_BAL FALSE class is ignored
        Tree t(10, 20, 30, WDT_SUBORD);
        t.root.class_writeup_bal = 2;
        EXPECT_EQ(t.write(-5), -5.0);
        EXPECT_EQ(t.root.class_bal, 60.0);
    }
    {
        Tree t(10, 20, 30, 0);
        EXPECT_NE(t.d.trapped([&] { t.write(5); }), 0);
        EXPECT_EQ(t.d.msg().rfind("CM_WRITEDOWN bad writedown_bal_type (0)", 0), 0u) << t.d.msg();
    }
    {
        Tree t(10, 20, 30, WDT_SUBORD);
        EXPECT_NE(t.d.trapped([&] { t.write(std::numeric_limits<double>::quiet_NaN()); }), 0);
        EXPECT_NE(t.d.msg().find("cm_writedown_class: amount is not a finite number"), std::string::npos) << t.d.msg();
        EXPECT_NE(t.d.trapped([&] {
            t.blk[0].pb_balance = std::numeric_limits<double>::quiet_NaN();
            cm_writedown_block_to_0bal(t.d.cmop, &t.blk[0]);
        }),
                  0);
        EXPECT_NE(t.d.msg().find("cm_writedown_block_to_0bal: amount is not a finite number"), std::string::npos);
    }
}

TEST(Writedown, RootlistToEachGroupsCollateral)
{
    // Leaves 10, 20, 30 over groups 1 to 3 holding 8, 20 and 25: the leaves
    // are written down by 2, 0 and 5, whatever the root was given.
    // Group 2 as the interest-only strip group: its subclass takes nothing
    // (C2 stays at 20 although the group holds 15); a band strip group is
    // written down to its collateral like any other.
    struct Row {
        double amount, left;
        double g2;
        uint8_t g2_pseudo;
        double c2_after;
    } rows[] = {{7, 0, 20, 0, 20}, {10, 3, 20, 0, 20}, {12, 5, 15, GROUP_PSEUDO_XRS_IO, 20},
                {12, 0, 15, GROUP_PSEUDO_XRS, 15}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.amount);
        Tree t(10, 20, 30, WDT_ROOTLIST);
        GROUP g[4]{};
        GROUP *vg[4] = {&g[0], &g[1], &g[2], &g[3]};
        double bal[4][4] = {{0, 53, 0, 0}, {0, 8, 0, 0}, {0, r.g2, 0, 0}, {0, 25, 0, 0}};
        g[2].group_is_pseudo = r.g2_pseudo;
        for (int i = 0; i < 4; i++) {
            g[i].group_no = i;
            g[i].group_mb.mb_vbalance = bal[i];
            g[i].group_mb.mb_nper = 1;
        }
        CMO *c = t.d.cmop;
        c->cmo_vgroupp = vg;
        c->cmo_max_groupno = 3;
        c->cmo_collatper = 1;
        const int size = c->cmo_max_cf_vectsize;
        c->cmo_max_cf_vectsize = 3;
        EXPECT_NEAR(t.write(r.amount), r.left, 1e-9);
        c->cmo_max_cf_vectsize = size;
        EXPECT_NEAR(t.blk[0].pb_balance, 8.0, 1e-9);
        EXPECT_NEAR(t.blk[1].pb_balance, r.c2_after, 1e-9);
        EXPECT_NEAR(t.blk[2].pb_balance, 25.0, 1e-9);
        c->cmo_vgroupp = nullptr;
        c->cmo_max_groupno = 0;
    }
}

TEST(Writedown, BlockLossOfferedToTheFundFirst)
{
    // 100 against a fund of 40: the balance falls by 100, 40 comes back as
    // principal, 60 is written down.
    Tree t(200, 20, 30, WDT_SUBORD);
    t.fund(40);
    double amount = 100;
    cm_writedown_block(t.d.cmop, &t.blk[0], &amount, 0);
    EXPECT_EQ(amount, 0.0);
    EXPECT_NEAR(t.blk[0].pb_balance, 100.0, 1e-9);
    EXPECT_NEAR(t.blk[0].pb_prin_paid, 40.0, 1e-9);
    EXPECT_NEAR(t.blk[0].pb_period_writedown, 60.0, 1e-9);
    EXPECT_NEAR(t.blk[0].pb_period_liquidation, 100.0, 1e-9);
    EXPECT_NEAR(t.balances[0], 0.0, 1e-9);
    EXPECT_EQ(t.blk[0].pb_written_down_per, 1);

    // to a zero balance: 0.0004 is left alone, 30 goes in full
    t.blk[1].pb_balance = 0.0004;
    cm_writedown_block_to_0bal(t.d.cmop, &t.blk[1]);
    EXPECT_EQ(t.blk[1].pb_balance, 0.0004);
    cm_writedown_block_to_0bal(t.d.cmop, &t.blk[2]);
    EXPECT_EQ(t.blk[2].pb_balance, 0.0);
    EXPECT_NEAR(t.blk[2].pb_period_writedown, 30.0, 1e-9);
}

TEST(Writedown, LiquidationCheckedAgainstLossesAtLevel10)
{
    // Below error level 10 a liquidation is not checked; from 10 on it goes
    // to the no-loss check (not built yet: the run stops there).
    for (int level : {9, 10}) {
        SCOPED_TRACE(level);
        Tree t(10, 20, 30, WDT_SUBORD);
        int &l = cm_cmoerrp(t.d.cmop)->cmoerr_errchk_level;
        const int was = l;
        l = level;
        double amount = 5;
        const int rc = t.d.trapped([&] { cm_writedown_block(t.d.cmop, &t.blk[0], &amount, 0); });
        l = was;
        if (level < 10) {
            EXPECT_EQ(rc, 0) << t.d.msg();
        } else {
            EXPECT_NE(rc, 0);
            EXPECT_NE(t.d.msg().find("cm_check_writedown_0loss"), std::string::npos) << t.d.msg();
        }
        EXPECT_NEAR(t.blk[0].pb_balance, 5.0, 1e-9);
    }
}

TEST(Writedown, BlocksOutsideTheDeal)
{
    // A block declared outside the deal is left alone, unless it is of
    // kind 9; a notional block is left alone whatever its kind.
    struct Row {
        const char *what;
        uint8_t kind, notional;
        double after;
    } rows[] = {{"outside", 0, 0, 20}, {"outside, kind 9", 9, 0, 15}, {"outside, kind 9, notional", 9, 1, 20}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Tree t(10, 20, 30, WDT_SUBORD);
        t.blk[1].pb_outside_of_deal = 1;
        t.blk[1].pb_kind = r.kind;
        t.blk[1].pb_notional_kind = r.notional;
        double amount = 5;
        cm_writedown_block(t.d.cmop, &t.blk[1], &amount, 0);
        EXPECT_NEAR(t.blk[1].pb_balance, r.after, 1e-9);
        EXPECT_NEAR(amount, 5 - (20 - r.after), 1e-9);
    }
}

TEST(Writedown, ImpliedWritedownReadsTheTypes)
{
    // An implied writedown reads RULES as SUBORD and ROOTLIST and
    // PRORATA_BY_RULES as PRORATA, so it reaches the blocks where a real
    // writedown of those types stops at the class (the rules' types) or
    // asks the groups for their collateral (ROOTLIST; the deal has no
    // groups here). The blocks' share is not built yet.
    struct Row {
        const char *what;
        int type;
        const char *real, *implied;  // what each stops at; "" runs through, "*" any refusal
    } rows[] = {
        {"SUBORD", WDT_SUBORD, "", "cm_writedown_block: implied writedowns"},
        {"RULES", WDT_RULES, "", "cm_writedown_block: implied writedowns"},
        {"PRORATA", WDT_PRORATA, "", "cm_writedown_block: implied writedowns"},
        {"PRORATA_BY_RULES", WDT_PRORATA_BY_RULES, "", "cm_writedown_block: implied writedowns"},
        {"ROOTLIST", WDT_ROOTLIST, "*", "cm_writedown_block: implied writedowns"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        for (int implied = 0; implied <= 1; implied++) {
            Tree t(10, 20, 30, r.type);
            double amount = 30, total = -1;
            const int rc = t.d.trapped(
                [&] { cm_writedown_class(t.d.cmop, &t.root, &amount, 0, nullptr, nullptr, implied ? &total : nullptr); });
            const char *want = implied ? r.implied : r.real;
            if (!*want) {
                EXPECT_EQ(rc, 0) << t.d.msg();
            } else {
                EXPECT_NE(rc, 0);
                if (*want != '*') {
                    EXPECT_NE(t.d.msg().find(want), std::string::npos) << t.d.msg();
                }
            }
            if (implied) {
                // nothing is written down in an implied writedown
                EXPECT_EQ(t.root.class_bal, 60.0);
                EXPECT_EQ(t.blk[2].pb_balance, 30.0);
            }
        }
    }
    {   // a class with nothing left is passed over, in an implied writedown too
        Tree t(10, 20, 0.0004, WDT_SUBORD);
        double amount = 30, total = -1;
        CLASS &c3 = t.leaf[2];
        ASSERT_EQ(t.d.trapped([&] { cm_writedown_class(t.d.cmop, &c3, &amount, 0, nullptr, nullptr, &total); }), 0)
            << t.d.msg();
        EXPECT_EQ(total, 0.0);
        EXPECT_EQ(amount, 30.0);
    }
}

TEST(Writedown, ReferencedTranche)
{
    // A1 holds block 3 (accumulated unrealised writedown 12, implied
    // writedown 7 this period); B refers to A1 and holds block 1. C and D
    // refer to each other.
    Tree t(10, 20, 30, WDT_SUBORD);
    CMO *c = t.d.cmop;
    TRANCHE a1{}, b{}, cc{}, dd{};
    TR_BLKENTRY ea{nullptr, 3, nullptr, 0, 1.0, 1.0}, eb{nullptr, 1, nullptr, 0, 1.0, 1.0};
    snprintf(a1.t_name, sizeof a1.t_name, "A1");
    snprintf(b.t_name, sizeof b.t_name, "B");
    snprintf(cc.t_name, sizeof cc.t_name, "C");
    snprintf(dd.t_name, sizeof dd.t_name, "D");
    a1.t_trancheno = 1, b.t_trancheno = 2, cc.t_trancheno = 3, dd.t_trancheno = 4;
    a1.t_block_list = &ea, b.t_block_list = &eb;
    b.t_credsupp_ref_trno = 1;
    cc.t_credsupp_ref_trno = 4, dd.t_credsupp_ref_trno = 3;
    a1.t_next = &b, b.t_next = &cc, cc.t_next = &dd;
    c->cmo_first_trp = &a1;
    c->cmo_ntranches = 4;
    c->cmo_optredeem_executed = 1;
    t.blk[2].pb_auw = 12;
    t.blk[2].pb_period_wd_total = 7;

    EXPECT_NEAR(cm_get_unrealized_writedownaccum(c, &b, 16, 0, 0), 12.0, 1e-9);
    EXPECT_NEAR(cmo_get_implied_writedown(c, &b, 16, 0), 7.0, 1e-9);
    EXPECT_EQ(cm_get_unrealized_writedownaccum(c, &b, 1, 0, 0), 0.0);
    {   // B's own support record of the variant has a method: none, unless forced
        CREDSUPP_REC recs[3]{};
        recs[0].csr_method = -3;
        b.t_credsupp_recs = recs;
        EXPECT_EQ(cm_get_unrealized_writedownaccum(c, &b, 16, 0, 0), 0.0);
        EXPECT_NEAR(cm_get_unrealized_writedownaccum(c, &b, 16, 0, 1), 12.0, 1e-9);
        EXPECT_NEAR(cm_get_unrealized_writedownaccum(c, &b, 4, 0, 0), 0.0, 1e-9);  // A1's start value
        b.t_credsupp_recs = nullptr;
    }
    {   // B's block under a class of one subclass: the share of that
        // subclass's first block, 10 / 20 of 12
        CLASS parent{};
        CLASS *one[1] = {&t.leaf[1]};
        parent.class_n_subclasses = 1;
        parent.class_vsubp = one;
        t.blk[0].pb_classp = &parent;
        EXPECT_NEAR(cm_get_unrealized_writedownaccum(c, &b, 16, 0, 0), 6.0, 1e-9);
        EXPECT_NEAR(cmo_get_implied_writedown(c, &b, 16, 0), 3.5, 1e-9);
        t.blk[0].pb_classp = &t.leaf[0];
    }
    EXPECT_NE(t.d.trapped([&] { cm_get_unrealized_writedownaccum(c, &cc, 16, 0, 0); }), 0);
    EXPECT_NE(t.d.msg().find("takes its writedowns from a chain of tranches that leads back to itself"),
              std::string::npos)
        << t.d.msg();
    b.t_credsupp_ref_trno = 9;  // names no tranche
    EXPECT_NE(t.d.trapped([&] { cm_get_unrealized_writedownaccum(c, &b, 16, 0, 0); }), 0);
    c->cmo_first_trp = nullptr;
    c->cmo_ntranches = 0;
    c->cmo_optredeem_executed = 0;
}

} // namespace
