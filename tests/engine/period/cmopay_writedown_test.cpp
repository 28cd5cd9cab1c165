// Loss writedowns on a class tree made in code: a root of three leaf
// classes (one block each) written down junior first, pro rata and left to
// the rules; the block writedown that the reserve fund covering it takes
// first; the writedown to a zero balance; the overshoot and the writeup
// refusal; and the refusals of a bad writedown type and of an amount that
// is not a number.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "engine/accounting/cmoacct_period.h"
#include "engine/period/cmopay_credit.h"
#include "engine/period/cmopay_period.h"
#include "engine/period/cmopay_writedown_int.h"
#include "engine/rules/cmopayrule.h"
#include "engine/records/blocks/cmopars2.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/cmotolerance.h"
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
    // to the no-loss check. Outside the scheduled-collateral modes its
    // tolerance is at least 10, so 5 passes, and 15 goes to the whole-loan
    // filter, which lets it pass for that same deal mode. In a scheduled
    // mode the tolerance is the 0.05 default and the filter raises.
    struct Row {
        int level;
        double amount;
        bool scheduled, raised;
    } rows[] = {{9, 15, false, false}, {10, 5, false, false}, {10, 15, false, false}, {9, 5, true, false},
                {10, 5, true, true}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.level * 100 + r.amount + (r.scheduled ? 1000 : 0));
        Tree t(20, 20, 30, WDT_SUBORD);
        int &l = cm_cmoerrp(t.d.cmop)->cmoerr_errchk_level;
        const int was = l;
        l = r.level;
        t.d.cmop->cmo_sched_collat_mode = r.scheduled;
        t.d.cmop->cmo_accept_extended_index_list = 1;
        t.d.cmop->cmo_tolerance_default[TOL_WRITEDOWN_0LOSS] = 0.05;
        double amount = r.amount;
        const int rc = t.d.trapped([&] { cm_writedown_block(t.d.cmop, &t.blk[0], &amount, 0); });
        l = was;
        if (!r.raised) {
            EXPECT_EQ(rc, 0) << t.d.msg();
        } else {
            EXPECT_NE(rc, 0);
            EXPECT_EQ(t.d.msg().rfind("Liquidation (pre-Writedown) of $5.00 to ", 0), 0u) << t.d.msg();
            EXPECT_NE(t.d.msg().find(" occurs with no losses.  Tolerance set was 0.05."), std::string::npos) << t.d.msg();
        }
        EXPECT_NEAR(t.blk[0].pb_balance, 20 - r.amount, 1e-9);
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
    // An implied writedown of 30 over leaves of 10, 20, 30 reads RULES as
    // SUBORD and ROOTLIST and PRORATA_BY_RULES as PRORATA, so it reaches the
    // blocks where a real writedown of those types stops at the class (the
    // rules' types) or asks the groups for their collateral (ROOTLIST; the
    // deal has no groups here). The first measure becomes each block's
    // unrealised writedown, the second its second measure; the implied total
    // is what the blocks took. Nothing is written down.
    struct Row {
        const char *what;
        int type;
        bool real_refused;
        double w1, w2, w3;  // per block
    } rows[] = {
        {"SUBORD", WDT_SUBORD, false, 0, 0, 30},
        {"RULES", WDT_RULES, false, 0, 0, 30},
        {"PRORATA", WDT_PRORATA, false, 5, 10, 15},
        {"PRORATA_BY_RULES", WDT_PRORATA_BY_RULES, false, 5, 10, 15},
        {"ROOTLIST", WDT_ROOTLIST, true, 5, 10, 15},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        {
            Tree t(10, 20, 30, r.type);
            double amount = 30;
            const int rc =
                t.d.trapped([&] { cm_writedown_class(t.d.cmop, &t.root, &amount, 0, nullptr, nullptr, nullptr); });
            EXPECT_EQ(rc != 0, r.real_refused) << t.d.msg();
        }
        for (int measure = 1; measure <= 2; measure++) {
            SCOPED_TRACE(measure);
            Tree t(10, 20, 30, r.type);
            for (BLOCK &b : t.blk) b.pb_implied_wd = 1;
            double amount = 30, total = -1;
            ASSERT_EQ(t.d.trapped([&] {
                cm_writedown_class(t.d.cmop, &t.root, &amount, measure == 2, nullptr, nullptr, &total);
            }),
                      0)
                << t.d.msg();
            const double want[3] = {r.w1, r.w2, r.w3};
            for (int i = 0; i < 3; i++) {
                EXPECT_NEAR(measure == 1 ? t.blk[i].pb_auw : t.blk[i].pb_auw_alt, want[i], 1e-9) << i;
                EXPECT_EQ(measure == 1 ? t.blk[i].pb_auw_alt : t.blk[i].pb_auw, 0.0) << i;
            }
            EXPECT_NEAR(total, 30.0, 1e-9);
            EXPECT_NEAR(amount, 0.0, 1e-9);
            EXPECT_EQ(t.root.class_bal, 60.0);
            EXPECT_EQ(t.blk[2].pb_balance, 30.0);
            EXPECT_EQ(t.blk[2].pb_period_writedown, 0.0);
        }
    }
    {   // blocks without implied writedowns take nothing: the amount stays
        Tree t(10, 20, 30, WDT_SUBORD);
        double amount = 30, total = -1;
        ASSERT_EQ(t.d.trapped([&] { cm_writedown_class(t.d.cmop, &t.root, &amount, 0, nullptr, nullptr, &total); }),
                  0)
            << t.d.msg();
        EXPECT_EQ(total, 0.0);
        EXPECT_EQ(t.blk[2].pb_auw, 0.0);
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

TEST(Writedown, ImpliedWritedownRealised)
{
    // In the deal's implied-writedown period a real writedown u of a block
    // with implied writedowns uses up its remaining implied writedown R
    // (never below 0); the realised part is u - max(0, R - floor), less a
    // positive kind-4 credit-support reduction (as of the update in
    // collateral period 0, else the current one); within 0.0005 of 0 it is
    // 0. No fund covers the block, so u is the whole writedown.
    struct Row {
        const char *what;
        double remaining, floor, u;
        int implied_per, collatper;
        double red_asof, red_cur;
        double remaining_after, realised;
    } rows[] = {
        {"more implied than written", 50, 10, 30, 3, 1, 0, 0, 20, 30 - 40},
        {"written beyond the implied", 20, 0, 30, 3, 1, 0, 0, 0, 10},
        {"current kind-4 reduction", 20, 0, 30, 3, 1, 7, 4, 0, 6},
        {"reduction as of the update", 20, 0, 30, 3, 0, 7, 4, 0, 3},
        {"a negative reduction is not taken", 20, 0, 30, 3, 1, 0, -4, 0, 10},
        {"realised part below 0.0005", 20, 0, 20.0004, 3, 1, 0, 0, 0, 0},
        {"another period", 20, 0, 30, 4, 1, 0, 0, 20, 0},
        {"no implied-writedown period", 20, 0, 30, 0, 1, 0, 0, 20, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Tree t(100, 20, 30, WDT_SUBORD);
        CMO *c = t.d.cmop;
        c->cmo_curper = 3;
        c->cmo_implied_wd_per = r.implied_per;
        c->cmo_collatper = r.collatper;
        BLOCK &b = t.blk[0];
        b.pb_implied_wd = 1;
        b.pb_auw = r.remaining;
        b.pb_auw_floor = r.floor;
        b.pb_cs_kind4_reduction[0] = r.red_asof;
        b.pb_cs_kind4_reduction[1] = r.red_cur;
        double amount = r.u;
        ASSERT_EQ(t.d.trapped([&] { cm_writedown_block(c, &b, &amount, 0); }), 0) << t.d.msg();
        EXPECT_NEAR(b.pb_period_writedown, r.u, 1e-9);
        EXPECT_NEAR(b.pb_auw, r.remaining_after, 1e-9);
        EXPECT_NEAR(b.pb_auw_realized, r.realised, 1e-9);
        c->cmo_collatper = 0;
    }
}

TEST(Writedown, OptimalLimit)
{
    // WRITEDOWN_LIMIT OPTIMAL on the SUBORD root over 10, 20, 30: a
    // writedown of 35 takes at most the root's optimal writedown; what it
    // does not take is left in the amount.
    struct Row {
        double optimal;
        double b1, b2, b3, left, root_bal;
    } rows[] = {
        {50, 10, 15, 0, 0, 25},   // above the amount: all of it
        {35, 10, 15, 0, 0, 25},   // exactly the amount
        {25, 10, 20, 5, 10, 35},  // 25 of it, junior first
        {0, 10, 20, 30, 35, 60},  // nothing
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.optimal);
        Tree t(10, 20, 30, WDT_SUBORD);
        t.root.class_writedown_limit = WDL_OPTIMAL;
        t.root.class_optimal_writedown = r.optimal;
        EXPECT_NEAR(t.write(35), r.left, 1e-9);
        EXPECT_NEAR(t.blk[0].pb_balance, r.b1, 1e-9);
        EXPECT_NEAR(t.blk[1].pb_balance, r.b2, 1e-9);
        EXPECT_NEAR(t.blk[2].pb_balance, r.b3, 1e-9);
        EXPECT_NEAR(t.root.class_bal, r.root_bal, 1e-9);
        EXPECT_NEAR(t.root.class_period_writedown, 35 - r.left, 1e-9);
    }
    {   // the limit on a leaf: C3 takes 12 of the 35, the rest goes to C2
        Tree t(10, 20, 30, WDT_SUBORD);
        t.leaf[2].class_writedown_limit = WDL_OPTIMAL;
        t.leaf[2].class_optimal_writedown = 12;
        EXPECT_NEAR(t.write(35), 0.0, 1e-9);
        EXPECT_NEAR(t.blk[2].pb_balance, 18.0, 1e-9);
        EXPECT_NEAR(t.blk[1].pb_balance, 0.0, 1e-9);
        EXPECT_NEAR(t.blk[0].pb_balance, 7.0, 1e-9);
    }
    {   // an implied writedown is not limited
        Tree t(10, 20, 30, WDT_SUBORD);
        t.root.class_writedown_limit = WDL_OPTIMAL;
        for (BLOCK &b : t.blk) b.pb_implied_wd = 1;
        double amount = 35, total = 0;
        cm_writedown_class(t.d.cmop, &t.root, &amount, 0, nullptr, nullptr, &total);
        EXPECT_NEAR(total, 35.0, 1e-9);
    }
    {   // an optimal writedown that is not a number stops the run
        Tree t(10, 20, 30, WDT_SUBORD);
        t.root.class_writedown_limit = WDL_OPTIMAL;
        t.root.class_optimal_writedown = std::numeric_limits<double>::quiet_NaN();
        EXPECT_NE(t.d.trapped([&] { t.write(35); }), 0);
        EXPECT_NE(t.d.msg().find("cm_writedown_class: amount is not a finite number"), std::string::npos) << t.d.msg();
        EXPECT_EQ(t.blk[2].pb_balance, 30.0);
    }
}

TEST(Writedown, NoLossCheck)
{
    // A writedown of block 1 (tranche A) on a deal settled 2020-01-15 with
    // no losses: which writedowns are reported, the message, its tolerance
    // and the excuse bits the whole-loan filter gets.
    struct Row {
        const char *what;
        std::function<void(Tree &, PAY_RULE_PART &)> set;
        double x;
        const char *tail;  // "" not reported, else the message after the label
        double tol;
        int bits;
    };
    int32_t asset[1] = {0};
    auto assets = [&](Tree &t, int code) {
        asset[0] = code;
        t.d.cmop->cmo_asset_types = asset;
        t.d.cmop->cmo_n_asset_types = 1;
        t.d.cmop->cmo_asset_types_declared = 1;
    };
    constexpr int WL = 0, AUTOLOAN = 2, CDO = 20, CLN = 19, CREDITCARD = 1;
    auto none = [](Tree &, PAY_RULE_PART &) {};
    TOLERANCE tranche_tol{};
    tranche_tol.tol_value = 0.5;
    const std::vector<Row> rows = {
        {"reported", none, 50, " of $50.00 to ", 10, 3},
        {"a writedown back (negative) is measured by its size", none, -50, " of $-50.00 to ", 10, 3},
        {"within the tolerance of at least 10", none, 10, "", 0, 0},
        {"at a rule's line", [](Tree &, PAY_RULE_PART &p) { p.prp_line = 42; }, 50, " at line #42 of $50.00 to ", 10, 3},
        {"block left out of the checks", [](Tree &t, PAY_RULE_PART &) { t.blk[0].pb_no_loss_check = 1; }, 50, "", 0, 0},
        {"settled 1998-04-30", [](Tree &t, PAY_RULE_PART &) { t.d.cmop->cmo_deal_settle_date = 19980430; }, 50, "", 0, 0},
        {"settled 1998-05-01", [](Tree &t, PAY_RULE_PART &) { t.d.cmop->cmo_deal_settle_date = 19980501; }, 50,
         " of $50.00 to ", 10, 3},
        {"later cut-off, settled 2000-04-30",
         [](Tree &t, PAY_RULE_PART &) {
             t.d.cmop->cmo_deal_settle_date = 20000430;
             t.d.cmop->cmo_dealp_vintage_flag = 1;
         },
         50, "", 0, 0},
        {"alternative date 2003-06-01", [](Tree &t, PAY_RULE_PART &) { t.d.cmop->cmo_wd0loss_alt_date = 20030601; }, 50,
         "", 0, 0},
        {"alternative date 2003-06-02", [](Tree &t, PAY_RULE_PART &) { t.d.cmop->cmo_wd0loss_alt_date = 20030602; }, 50,
         " of $50.00 to ", 10, 3},
        {"deal paid down", [](Tree &t, PAY_RULE_PART &) { t.d.cmop->cmo_deal_paid_down_date = 20200601; }, 50, "", 0, 0},
        {"CDO deal", [&](Tree &t, PAY_RULE_PART &) { assets(t, CDO); }, 50, "", 0, 0},
        {"CLN deal", [&](Tree &t, PAY_RULE_PART &) { assets(t, CLN); }, 50, "", 0, 0},
        {"scheduled-collateral mode: the deal's 0.05",
         [](Tree &t, PAY_RULE_PART &) { t.d.cmop->cmo_sched_collat_mode = 1; }, 5, " of $5.00 to ", 0.05, 3},
        {"scheduled-collateral mode: within the deal's 0.05",
         [](Tree &t, PAY_RULE_PART &) { t.d.cmop->cmo_sched_collat_mode = 1; }, 0.05, "", 0, 0},
        {"scheduled-collateral mode: the tranche's 0.5",
         [&](Tree &t, PAY_RULE_PART &) {
             t.d.cmop->cmo_sched_collat_mode = 1;
             t.blk[0].pb_trp->t_tolerance_writedown_0loss = &tranche_tol;
         },
         1, " of $1.00 to ", 0.5, 3},
        {"the block's own tolerance 15 gives 25", [](Tree &t, PAY_RULE_PART &) { t.blk[0].pb_wd_tolerance = 15; }, 25,
         "", 0, 0},
        {"the block's own tolerance 15, written 26", [](Tree &t, PAY_RULE_PART &) { t.blk[0].pb_wd_tolerance = 15; }, 26,
         " of $26.00 to ", 25, 3},
        {"whole loan updated 2003-04-01",
         [&](Tree &t, PAY_RULE_PART &) {
             assets(t, WL);
             t.d.cmop->cmo_latest_cdu_date = 20030401;
         },
         1e6, "", 0, 0},
        {"whole loan updated 2003-04-02",
         [&](Tree &t, PAY_RULE_PART &) {
             assets(t, WL);
             t.d.cmop->cmo_latest_cdu_date = 20030402;
         },
         50, " of $50.00 to ", 10, 2},
        {"whole loan, closing schedule case 8",
         [&](Tree &t, PAY_RULE_PART &) {
             assets(t, WL);
             t.d.cmop->cmo_closing_sched_case = 8;
         },
         50, " of $50.00 to ", 10, 3},
        {"AUTOLOAN deal", [&](Tree &t, PAY_RULE_PART &) { assets(t, AUTOLOAN); }, 50, " of $50.00 to ", 10, 2},
        {"CREDITCARD deal", [&](Tree &t, PAY_RULE_PART &) { assets(t, CREDITCARD); }, 50, " of $50.00 to ", 10, 3},
        {"AGENCY_CREDIT deal", [](Tree &t, PAY_RULE_PART &) { t.d.cmop->cmo_category = 8; }, 50, " of $50.00 to ", 10,
         2},
        {"AGENCY_REPERFORMING deal", [](Tree &t, PAY_RULE_PART &) { t.d.cmop->cmo_category = 10; }, 50,
         " of $50.00 to ", 10, 2},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Tree t(100, 20, 30, WDT_SUBORD);
        TRANCHE a{};
        snprintf(a.t_name, sizeof a.t_name, "A");
        t.blk[0].pb_trp = &a;
        t.blk[0].pb_groupno = -1;
        PAY_RULE_PART part{};
        CMO *c = t.d.cmop;
        ASSERT_EQ(c->cmo_deal_settle_date, 20200115);
        c->cmo_tolerance_default[TOL_WRITEDOWN_0LOSS] = 0.05;
        r.set(t, part);
        int bits = -1;
        std::string msg;
        ASSERT_EQ(t.d.trapped([&] {
            msg = cm_writedown_0loss_finding(c, &t.blk[0], &part, 1, "Liquidation (pre-Writedown)", r.x, &bits);
        }),
                  0)
            << t.d.msg();
        if (!*r.tail) {
            EXPECT_EQ(msg, "");
        } else {
            char tol[80];
            snprintf(tol, sizeof tol, " occurs with no losses.  Tolerance set was %.2f.", r.tol);
            EXPECT_EQ(msg, std::string("Liquidation (pre-Writedown)") + r.tail + "\"Block 1\"" + tol);
            EXPECT_EQ(bits, r.bits);
        }
        c->cmo_asset_types = nullptr;
        c->cmo_n_asset_types = 0;
        c->cmo_asset_types_declared = 0;
    }

    // The tranche's no-loss flag counts only with the check switch on; the
    // early-period exemption spares blocks paying less often than monthly,
    // without DELAY, up to their frequency, unless the child-run switch is on.
    struct Late {
        const char *what;
        int check_tranche;
        uint8_t tranche_flag, exempt, child_run, freq, at_payrule_dates;
        int delay, collatper;
        bool reported;
    } late[] = {
        {"tranche flag, check on", 1, 1, 0, 0, 1, 0, 0, 1, false},
        {"tranche flag, check off", 0, 1, 0, 0, 1, 0, 0, 1, true},
        {"quarterly in period 3", 1, 0, 1, 0, 3, 0, 0, 3, false},
        {"quarterly in period 4", 1, 0, 1, 0, 3, 0, 0, 4, true},
        {"quarterly with a delay", 1, 0, 1, 0, 3, 0, 24, 2, true},
        {"quarterly, child run", 1, 0, 1, 1, 3, 0, 0, 2, true},
        {"quarterly, no exemption", 1, 0, 0, 0, 3, 0, 0, 2, true},
        {"monthly in period 1", 1, 0, 1, 0, 1, 0, 0, 1, true},
        {"at payment-rule dates in period 1", 1, 0, 1, 0, 1, 1, 0, 1, false},
    };
    for (const Late &r : late) {
        SCOPED_TRACE(r.what);
        Tree t(100, 20, 30, WDT_SUBORD);
        TRANCHE a{};
        snprintf(a.t_name, sizeof a.t_name, "A");
        a.t_no_loss_check = r.tranche_flag;
        BLOCK &b = t.blk[0];
        b.pb_trp = &a;
        b.pb_groupno = -1;
        b.pb_freq_mos = r.freq;
        b.pb_pay_at_payrule_dates = r.at_payrule_dates;
        b.pb_delay_days = r.delay;
        CMO *c = t.d.cmop;
        c->cmo_wd0loss_early_exempt = r.exempt;
        c->cmo_wd0loss_child_run = r.child_run;
        c->cmo_collatper = r.collatper;
        int bits = -1;
        const std::string msg = cm_writedown_0loss_finding(c, &b, nullptr, r.check_tranche, "Explicit", 50, &bits);
        EXPECT_EQ(!msg.empty(), r.reported) << msg;
        c->cmo_collatper = 0;
    }
    {   // an amount that is not a number stops the run
        Tree t(100, 20, 30, WDT_SUBORD);
        EXPECT_NE(t.d.trapped([&] {
            cm_check_writedown_0loss(t.d.cmop, &t.blk[0], nullptr, 1, "Explicit",
                                     std::numeric_limits<double>::infinity());
        }),
                  0);
        EXPECT_NE(t.d.msg().find("cm_check_writedown_0loss: amount is not a finite number"), std::string::npos)
            << t.d.msg();
    }
}

TEST(Writedown, InterestOnABalanceReducedInANonPayingMonth)
{
    // Block 1 at 6.0 %, 30/360, paying quarterly from period 1 (2020-02-25,
    // so in periods 1, 4, 7, ...), in period 6 (2020-07-25), which it does
    // not pay in: its balance fell from 1,000 at the start of the period to
    // 400 since its last interest pay date in June. The reduction of 600
    // earns 600 x 6 / 36000 x 30 = 3.00 from that date; without a last date
    // it earns from the schedule's previous one (2020-05-25): 6.00.
    struct Row {
        const char *what;
        uint8_t mode, retired;
        double start, bal;
        int64_t last_intpay;
        double intdue, topay, accrued, class_int;
    } rows[] = {
        {"PAY_INT_ON_NONPAY_BALRED", 2, 0, 1000, 400, 20200625, 1 + 3, 2 + 3, 0, 3},
        {"ACCRUE_ON_NONPAY_BALRED", 1, 0, 1000, 400, 20200625, 3, 2, 3, 0},
        {"a reduction of 0.005 earns nothing", 2, 0, 400.005, 400, 20200625, 1, 2, 0, 0},
        {"interest paid in this month", 2, 0, 1000, 400, 20200725, 1, 2, 0, 0},
        {"no last pay date: the schedule's previous one", 2, 0, 1000, 400, 0, 1 + 6, 2 + 6, 0, 6},
        {"retired block", 2, 2, 1000, 400, 20200625, 1, 2, 0, 0},
        {"neither keyword", 0, 0, 1000, 400, 20200625, 1, 2, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Tree t(100, 20, 30, WDT_SUBORD);
        CMO *c = t.d.cmop;
        c->cmo_curper_anchor_date = 20200225;
        c->cmo_deal_paydd = 25;
        c->cmo_curper = 6;
        c->cmo_curdate = 20200725;
        BLOCK &b = t.blk[0];
        cm_init_block_keyword_defaults(c, &b);
        b.pb_coupon = 6.0;
        b.pb_paydd = b.pb_stage.stage_pay_dd = 25;
        b.pb_stage.stage_freq_mos = 3;
        b.pb_delay_days = 24;
        b.pb_dated_date = 20200201;
        b.pb_firstpay_date = b.pb_stage.stage_next_date = 20200225;
        b.pb_firstpay_curper = 1;
        b.pb_nonpay_balred_mode = r.mode;
        b.pb_assoc_groups_paiddown = r.retired;
        b.pb_start_bal = r.start;
        b.pb_balance = r.bal;
        b.pb_last_intpay_date = r.last_intpay;
        b.pb_intdue = 1, b.pb_int_topay = 2;
        ASSERT_EQ(t.d.trapped([&] { cm_recalc_pb_optimal_intpay_on_reduced_bal(c, &b); }), 0) << t.d.msg();
        EXPECT_NEAR(b.pb_intdue, r.intdue, 1e-9);
        EXPECT_NEAR(b.pb_int_topay, r.topay, 1e-9);
        EXPECT_NEAR(b.pb_accum_int_on_balred, r.accrued, 1e-9);
        EXPECT_EQ(b.pb_last_intpay_date, r.last_intpay) << "the date is put in for the count only";
        EXPECT_NEAR(t.leaf[0].class_redbal_int, r.class_int, 1e-9);
        if (r.mode == 2 && r.class_int != 0 && r.last_intpay) {
            // The classes above the block's take it too; a further reduction
            // in the period earns from the balance the last one ran to:
            // 100 x 6 / 36000 x 30 = 0.50.
            t.leaf[0].class_parentp = &t.root;
            b.pb_balance = 300;
            ASSERT_EQ(t.d.trapped([&] { cm_recalc_pb_optimal_intpay_on_reduced_bal(c, &b); }), 0) << t.d.msg();
            EXPECT_NEAR(b.pb_int_topay, 5.5, 1e-9);
            EXPECT_NEAR(t.leaf[0].class_redbal_int, 3.5, 1e-9);
            EXPECT_NEAR(t.root.class_redbal_int, 0.5, 1e-9);
            // in period 8, after its interest date in period 7, it counts
            // from the start balance again, over that period's 30 days:
            // 60 x 6 / 36000 x 30 = 0.30
            c->cmo_curper = 8;
            c->cmo_curdate = 20200925;
            b.pb_last_intpay_date = 20200825;
            b.pb_start_bal = 300;
            b.pb_balance = 240;
            ASSERT_EQ(t.d.trapped([&] { cm_recalc_pb_optimal_intpay_on_reduced_bal(c, &b); }), 0) << t.d.msg();
            EXPECT_NEAR(b.pb_int_topay, 5.8, 1e-9);
            EXPECT_EQ(b.pb_last_intpay_date, 20200825);
            // and in period 7, an interest date, nothing: the reduction is
            // in the interest of that date already
            c->cmo_curper = 7;
            c->cmo_curdate = 20200825;
            b.pb_balance = 200;
            ASSERT_EQ(t.d.trapped([&] { cm_recalc_pb_optimal_intpay_on_reduced_bal(c, &b); }), 0) << t.d.msg();
            EXPECT_NEAR(b.pb_int_topay, 5.8, 1e-9);
        }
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
    BLOCK_REF ea{nullptr, 3, nullptr, 0, 1.0, 1.0}, eb{nullptr, 1, nullptr, 0, 1.0, 1.0};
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
