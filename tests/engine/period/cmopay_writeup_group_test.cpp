// The writeup of a PRORATA_BY_GROUP class with amounts by group, on a class
// tree made in code: ROOT (PRORATA_BY_GROUP, group 0) over G23 (group 4,
// not a ground group, holding ground groups 2 and 3; blocks B2 in group 2
// and B3 in group 3) and G1 (group 1, declared GROUND; block B1).
// Capacities (principal-loss shortfalls): B1 30, B2 20, B3 40.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/accounting/cmoacct_period.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/class_tree_deal.h"

using testsupport::ClassTreeDeal;

namespace {

struct WriteupDeal : ClassTreeDeal {
    CLASS *root, *g1, *g23;
    BLOCK *b1, *b2, *b3;
    WriteupDeal(double cap1 = 30)
    {
        root = cls("ROOT", 17);
        g23 = cls("G23", 1, root);
        g1 = cls("G1", 1, root);
        b1 = block(g1, 5.0, 1, 1000);
        b2 = block(g23, 5.0, 2, 1000);
        b3 = block(g23, 5.0, 3, 1000);
        finish();
        group(4);
        subgroup(4, 2);
        subgroup(4, 3);
        subgroup(0, 1);
        subgroup(0, 4);
        group(1)->group_is_ground = 3; // declared GROUND
        group(2)->group_is_ground = 1;
        group(3)->group_is_ground = 1;
        g23->class_groupno = 4;
        const double caps[3] = {cap1, 20, 40};
        BLOCK *bs[3] = {b1, b2, b3};
        for (int i = 0; i < 3; i++) bs[i]->pb_balance = 900, bs[i]->pb_accum_shortfall[2] = caps[i];
        root->class_bal = 2700, g1->class_bal = 900, g23->class_bal = 1800;
    }
};

// Amounts by group number 0 to 4; group 4's own entry must be ignored, as
// it is not a ground group: G23 takes groups 2 and 3, 5 + 15.
const double kAmts[5] = {0, 10, 5, 15, 999};

TEST(ClassWriteup, ProrataByGroupAmountsByGroup)
{
    struct Row {
        const char *what;
        double cap1, amount, total;
        bool by_group;
        double left, w1, w2, w3; // amount left, written up on B1, B2, B3
    } rows[] = {
        // Shares 20 and 10; G23 spreads its 20 by capacity 20 : 40.
        {"amounts add up to the amount", 30, 30, 30, true, 0, 10, 20.0 / 3, 40.0 / 3},
        // Half the total: shares 10 and 5.
        {"amount scaled down from the total", 30, 15, 30, true, 0, 5, 10.0 / 3, 20.0 / 3},
        // G23 takes 20; G1 takes 4 of its 10, the other 6 go back and then
        // prorata over what capacity is left (G23 40, G1 0).
        {"what a subclass cannot take goes prorata", 4, 30, 30, true, 0, 4, 26.0 / 3, 52.0 / 3},
        // Shares 66.67 and 33.33 against capacities 60 and 30: 10 stays.
        {"beyond every capacity", 30, 100, 30, true, 10, 30, 20, 40},
        // No amounts, or a total below 0.00005: prorata over 30 and 60.
        {"no amounts by group", 30, 45, 30, false, 0, 15, 10, 20},
        {"total below the tolerance", 30, 45, 0.00004, true, 0, 15, 10, 20},
        // A stated total of 15 for amounts adding up to 30: G23's share of
        // 20 is cut to the 15 there are, and nothing is left for G1.
        {"amounts above their total", 30, 15, 15, true, 0, 0, 5, 10},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        WriteupDeal d(r.cap1);
        CM_WRITEUP_OPTIONS opts{};
        opts.wo_group_amts = r.by_group ? kAmts : nullptr;
        double amount = r.amount;
        ASSERT_EQ(d.trapped([&] { cm_writeup_class(d.cmop, d.root, &amount, &opts, nullptr, r.total); }), 0) << d.msg();
        EXPECT_NEAR(amount, r.left, 1e-9);
        EXPECT_NEAR(d.b1->pb_balance - 900, r.w1, 1e-9);
        EXPECT_NEAR(d.b2->pb_balance - 900, r.w2, 1e-9);
        EXPECT_NEAR(d.b3->pb_balance - 900, r.w3, 1e-9);
        EXPECT_NEAR(d.b1->pb_period_writedown, -r.w1, 1e-9);
    }
}

TEST(ClassWriteup, ProrataByGroupUnknownGroupIsAnError)
{
    WriteupDeal d;
    d.g23->class_groupno = 9;
    CM_WRITEUP_OPTIONS opts{};
    opts.wo_group_amts = kAmts;
    double amount = 30;
    EXPECT_NE(d.trapped([&] { cm_writeup_class(d.cmop, d.root, &amount, &opts, nullptr, 30); }), 0);
    EXPECT_NE(d.msg().find("can't find GROUP# 9"), std::string::npos) << d.msg();
}

} // namespace
