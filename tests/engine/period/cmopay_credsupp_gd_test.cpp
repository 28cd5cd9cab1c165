// Block credit support of a class whose support group takes the OC_Y (-3)
// or PRORATA_BY_GROUP_LOSS (-4) method: the group-directed record seen from
// the senior support group, the capping of the block's OC by a loss the
// senior group does or does not cover, and the OC_Y top-up of the
// subordination. Every figure the block support reads (the groups' OC and
// subordinate balances, the class's support balances, the collateral) is
// set by hand, so the expected values follow from the rules alone.
#include <gtest/gtest.h>

#include <string>

#include "engine/period/cmopay_classtree.h"
#include "engine/period/cmopay_credit.h"
#include "engine/period/cmopay_credsupp.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "support/class_tree_deal.h"

using testsupport::ClassTreeDeal;

namespace {

// ROOT (SUBORD) over SENIOR (block A) and SUB (block B). SENIOR's support
// group is 3 (made of groups 1 and 2), its senior support group is 0.
// CREDIT_SUPPORT_BASIS GROUP: the bases are the groups' collateral, 100 for
// group 3 and 200 for group 0, at issue and as of the latest update.
struct CrossedDeal : ClassTreeDeal {
    CLASS *root, *senior, *sub;
    BLOCK *ba, *bb;
    double coll3[2] = {100, 100}, coll0[2] = {200, 200};
    double *vbal3_was = nullptr, *vbal0_was = nullptr; // the groups' own vectors, given back at the end
    explicit CrossedDeal(int root_type = WDT_SUBORD)
    {
        root = cls("ROOT", root_type);
        senior = cls("SENIOR", WDT_PRORATA, root);
        sub = cls("SUB", WDT_PRORATA, root);
        ba = block(senior, 5.0, 1, 80);
        bb = block(sub, 5.0, 2, 20);
        ba->pb_balance = 80, bb->pb_balance = 20;
        subgroup(3, 1);
        subgroup(3, 2);
        finish();
        group(3)->group_orig_coll_bal = 100;
        group(0)->group_orig_coll_bal = 200;
        vbal3_was = group(3)->group_mb.mb_vbalance;
        vbal0_was = group(0)->group_mb.mb_vbalance;
        group(3)->group_mb.mb_vbalance = coll3;
        group(0)->group_mb.mb_vbalance = coll0;
    }
    ~CrossedDeal()
    {
        group(3)->group_mb.mb_vbalance = vbal3_was;
        group(0)->group_mb.mb_vbalance = vbal0_was;
    }
    // The figures of one variant: the groups' OC and subordinate balances,
    // SENIOR's regular and group-directed support balances.
    struct Figures {
        double oc3, sub3, oc0, sub0, oc1, oc2, cls_sub, cls_gd_sub, excess0;
    };
    int run(int when, int method, const Figures &f, int errchk_level = 0)
    {
        return trapped([&] {
            cm_build_credit_model(cmop);
            cm_refresh_class_tree(cmop, nullptr, CLASS_REFRESH_ORIG | CLASS_REFRESH_BAL);
            cmop->cmo_credit_support_basis = CSB_GROUP;
            cmop->cmo_support_enabled = 1;
            cm_calc_group_overcollat(cmop, 5);
            senior->class_support_groupno = 3;
            senior->class_support_senior_groupno = 0;
            ba->pb_support_groupno = 3;
            ba->pb_senior_support_groupno = 0;
            const int slot = when == 1 ? 1 : 2;
            ba->pb_credsupp[slot].cs_ints[0] = method;
            bb->pb_flags |= BLOCK_FLAG_NO_CREDSUPP;
            const int col = when == 1 ? 0 : 1;
            senior->class_cs_sub[col] = f.cls_sub;
            senior->class_cs_gd_sub[col] = f.cls_gd_sub;
            auto set = [&](int g, double oc, double subbal) {
                GROUP *gp = group(g);
                (when == 1 ? gp->group_oc_orig : gp->group_oc_upd) = oc;
                (when == 1 ? gp->group_orig_sub_bal : gp->group_upd_sub_bal) = subbal;
            };
            set(3, f.oc3, f.sub3);
            set(0, f.oc0, f.sub0);
            set(1, f.oc1, 0);
            set(2, f.oc2, 0);
            group(0)->group_per_excess_int = f.excess0;
            cm_cmoerrp(cmop)->cmoerr_errchk_level = errchk_level;
            cm_set_block_credit_support(cmop, when);
        });
    }
};

struct Expect {
    double oc, subord, support, d_oc, d_subord, d_support, d_basis;
};

void check(const CREDIT_SUPPORT &r, const CREDIT_SUPPORT &d, const Expect &e)
{
    constexpr double tol = 1e-9;
    EXPECT_NEAR(r.cs_vals[6], e.oc, tol);
    EXPECT_NEAR(r.cs_vals[1], e.subord, tol);
    EXPECT_NEAR(r.cs_amount, e.support, tol);
    EXPECT_NEAR(r.cs_basis, 100, tol);
    EXPECT_NEAR(d.cs_vals[6], e.d_oc, tol);
    EXPECT_NEAR(d.cs_vals[1], e.d_subord, tol);
    EXPECT_NEAR(d.cs_amount, e.d_support, tol);
    EXPECT_NEAR(d.cs_basis, e.d_basis, tol);
}

} // namespace

// At issue. Group 3 has OC -15 against subordinate bonds of 10, so its loss
// reaches the class and the block's OC is capped.
TEST(GroupDirectedSupport, LossCapping)
{
    const struct {
        const char *what;
        int method;
        CrossedDeal::Figures f;
        Expect e;
    } rows[] = {
        // The senior group covers: D's OC = 5 + 30 = 35. The block's OC
        // becomes -10; its support 10 - 15 = -5 grows by 5 to 0. D's
        // support = 20 + 35.
        {"senior group covers", -3, {-15, 10, 5, 30, -30, 10, 10, 20, 0}, {-10, 10, 0, 35, 20, 55, 200}},
        // The senior group is short: D's OC = -40. Members' OC: N = -30,
        // T = -30 + 10 = -20; ratio -40 / -30; scaled = -80 / 3. OC_Y adds
        // (100 / 200) x (-40 + 80 / 3) = -20 / 3 to support and
        // subordination (10 - 20 / 3 = 10 / 3). L = scaled x 100 / 200 =
        // -40 / 3; OC = min(-15 + 100, -40 / 3 - 10) = -70 / 3; the support
        // -5 - 20 / 3 moves by -70 / 3 + 15 to -20.
        {"senior group short, OC_Y", -3, {-15, 10, -40, 0, -30, 10, 10, 20, 0},
         {-70.0 / 3, 10.0 / 3, -20, -40, 20, -20, 200}},
        // The same under PRORATA_BY_GROUP_LOSS: no subordination added;
        // support -5 + (-70 / 3 + 15) = -40 / 3.
        {"senior group short, by-group loss", -4, {-15, 10, -40, 0, -30, 10, 10, 20, 0},
         {-70.0 / 3, 10, -40.0 / 3, -40, 20, -20, 200}},
        // Group 3's OC -5 stays above -10: nothing is capped.
        {"loss within the subordinate bonds", -3, {-5, 10, -40, 0, -30, 10, 10, 20, 0}, {-5, 10, 5, -40, 20, -20, 200}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        CrossedDeal d;
        ASSERT_EQ(d.run(1, r.method, r.f), 0) << d.msg();
        check(d.ba->pb_credsupp[1], d.ba->pb_credsupp[4], r.e);
        EXPECT_EQ(d.ba->pb_credsupp[4].cs_ints[0], r.method);
    }
}

// Under a PRORATA_BY_GROUP class each group's loss stays with its own
// subclass: the block's OC is not capped, though the senior group covers.
TEST(GroupDirectedSupport, NoCappingUnderProrataByGroup)
{
    CrossedDeal d(WDT_PRORATA_BY_GROUP);
    ASSERT_EQ(d.run(1, -3, {-15, 10, 5, 30, -30, 10, 10, 20, 0}), 0) << d.msg();
    ASSERT_TRUE(cm_class_belongs_prorata_by_group(d.cmop, d.senior));
    check(d.ba->pb_credsupp[1], d.ba->pb_credsupp[4], {-15, 10, -5, 35, 20, 55, 200});
}

// As of the latest update. Group 3: OC 5, subordinate bonds 10; the senior
// group 0: OC -60, none subordinate, excess interest 0.5.
TEST(GroupDirectedSupport, OcyTopUpOfTheSubordination)
{
    const CrossedDeal::Figures f{5, 10, -60, 0, 0, 0, 10, 20, 0.5};
    const struct {
        const char *what;
        int method;
        bool use_group_directed;
        Expect e;
    } rows[] = {
        // b = 200, c = 100: t = -60 - (10 + 5) x 2 = -90; c - b < 0 so
        // m = 1; v = max(-20, -90) = -20; k = 100 / 200 - 1 = -0.5: the
        // support 10 + 5 and subordination 10 each grow by 10.
        {"OC_Y", -3, false, {5, 20, 25, -60, 20, -40, 200}},
        {"the run uses the group-directed support", -3, true, {5, 10, 15, -60, 20, -40, 200}},
        {"PRORATA_BY_GROUP_LOSS", -4, false, {5, 10, 15, -60, 20, -40, 200}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        CrossedDeal d;
        d.cmop->cmo_credsupp_use_group_directed = r.use_group_directed ? 1 : 0;
        ASSERT_EQ(d.run(4, r.method, f), 0) << d.msg();
        check(d.ba->pb_credsupp[2], d.ba->pb_credsupp[5], r.e);
        // The senior group's excess interest stands in D but not in its total.
        EXPECT_DOUBLE_EQ(d.ba->pb_credsupp[5].cs_vals[5], 0.5);
    }
}

// A support method that measures against the senior group needs group 0
// declared ROOT or ROOT_LIST once two ground groups would gather under it.
TEST(GroupDirectedSupport, GroupZeroMustBeDeclaredRoot)
{
    const CrossedDeal::Figures f{-5, 10, 5, 30, 0, 0, 10, 20, 0};
    const struct {
        const char *what;
        int root_kind, level;
        bool raised;
    } rows[] = {
        {"no declaration", 0, 10, true},
        {"ROOT", ROOT_GROUP_ROOT, 10, false},
        {"ROOT_LIST", ROOT_GROUP_ROOT_LIST, 10, false},
        {"below the check's level", 0, 9, false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        CrossedDeal d;
        d.group(1)->group_is_ground |= 1;
        d.group(2)->group_is_ground |= 1;
        d.cmop->cmo_root_group_kind = (unsigned char)r.root_kind;
        const int rc = d.run(1, -3, f, r.level);
        const bool found =
            d.msg().find("Deal with OC_Y or PRORATA_BY_GROUP_LOSS methodology must have GROUP 0 ROOT/ROOTLIST "
                         "declaration") != std::string::npos;
        EXPECT_EQ(found, r.raised) << d.msg();
        if (!r.raised) {
            EXPECT_EQ(rc, 0) << d.msg();
        }
    }
}

// The method needs a senior support group other than the support group.
TEST(GroupDirectedSupport, SeniorGroupEqualToTheSupportGroupIsRefused)
{
    CrossedDeal d;
    const int rc = d.trapped([&] {
        cm_build_credit_model(d.cmop);
        cm_refresh_class_tree(d.cmop, nullptr, CLASS_REFRESH_ORIG | CLASS_REFRESH_BAL);
        d.cmop->cmo_credit_support_basis = CSB_GROUP;
        d.cmop->cmo_support_enabled = 1;
        cm_calc_group_overcollat(d.cmop, 5);
        d.senior->class_support_groupno = d.senior->class_support_senior_groupno = 3;
        d.ba->pb_support_groupno = 3;
        d.ba->pb_credsupp[1].cs_ints[0] = -3;
        d.bb->pb_flags |= BLOCK_FLAG_NO_CREDSUPP;
        cm_set_block_credit_support(d.cmop, 1);
    });
    EXPECT_NE(rc, 0);
    EXPECT_NE(d.msg().find("has its support group as its senior support group"), std::string::npos) << d.msg();
}
