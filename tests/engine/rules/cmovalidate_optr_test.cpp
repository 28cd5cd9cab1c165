// The check and completion of optional redemptions after parsing: target
// lists, the ground groups they reach, partly redeemed subset groups, the
// date moved to the payment day and the price level.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "engine/groups/cmoplgrp.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmodefine.h"
#include "engine/load/cmoinfo.h"
#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "formula/parseval.h"
#include "engine/rules/cmovalidate_items.h"
#include "sys/commutil_mem.h"
#include "tests/support/dispatch_fixture.h"

using dispatchtest::DispatchDeal;

namespace {

// Group 0 holds groups 1 and 2 (ground) and 4 (holding ground group 5);
// group 3 is a subset group of 1 and 2.
struct OptrCheckDeal : DispatchDeal {
    // The groups must exist before members() runs, because it writes straight into cmo_vgroupp[g].
    // Group 3 gets members but no ground mark and is not listed under group 0, so a redemption of
    // the whole deal reaches 1, 2 and 5 only.
    OptrCheckDeal() : DispatchDeal(false)
    {
        cm_init_cmosymbl(cmop);
        cmop->cmo_no_optimize = 1;
        trapped([&] {
            for (int g = 0; g <= 5; g++) cm_setup_group(cmop, g);
            members(0, {1, 2, 4});
            members(3, {1, 2});
            members(4, {5});
            for (int g : {1, 2, 5}) cmop->cmo_vgroupp[g]->group_is_ground = 1;
            cmop->cmo_vgroupp[3]->group_subset_exprp = cm_pars_expr_str(cmop, "1");
        });
    }
    // The fixture owns the blocks through blocks_. Clearing the deal's list head here matters
    // because the base destructor runs after this one and must not find a pointer to a deleted
    // block.
    ~OptrCheckDeal()
    {
        for (BLOCK *bp : blocks_) delete bp;
        cmop->cmo_first_blkp = nullptr;
    }
    // Gives group g its member list, allocated through the deal's own system handle with exactly
    // one int16_t per member. The count is kept separately in group_nmembers, since the array has
    // no end mark.
    void members(int g, std::vector<int> m)
    {
        GROUP *gp = cmop->cmo_vgroupp[g];
        gp->group_members = (int16_t *)norvasys_sizemalloc_exact((int64_t)(m.size() * sizeof(int16_t)), &cmop->cmo_sys, nullptr);
        for (size_t i = 0; i < m.size(); i++) gp->group_members[i] = (int16_t)m[i];
        gp->group_nmembers = (int32_t)m.size();
    }
    // A redemption of the old record form (its default price), then the targets.
    OPTREDEEM *redemption(int kind, std::vector<int> targets, const std::string &name = "R")
    {
        // The record is read by the real dispatcher and then found by name, so two redemptions in
        // one deal need different names, as "R" and "S" below.
        start_base_text("OPTIONAL REDEMPTION \"" + name + "\" 10\n");
        EXPECT_FALSE(dispatch(0).raised);
        OPTREDEEM *op = cm_name_to_optrp(cmop, name.c_str());
        op->optr_target_kind = kind;
        size_t i = 0;
        for (; i < targets.size(); i++) op->optr_targets[i] = targets[i];
        // Two end marks are written: the first closes the targets as declared, the second closes
        // the ground groups that validation may add behind them. {4, 1} is stored as 4, 1, -1, -1,
        // so a list needs two slots more than its targets.
        op->optr_targets[i] = op->optr_targets[i + 1] = -1;
        return op;
    }
    void block_paying_on(int64_t date)
    {
        BLOCK *bp = new BLOCK{};
        bp->pb_firstpay_date = date;
        // New blocks go to the front of the list, so the last one added is the first one
        // validation meets.
        bp->pb_next = cmop->cmo_first_blkp;
        cmop->cmo_first_blkp = bp;
        blocks_.push_back(bp);
    }
    readertest::Raised validate() { return trapped([&] { cm_validate_optredeems(cmop); }); }

private:
    std::vector<BLOCK *> blocks_;
};

// Copies the target list up to and including its second negative entry, so a comparison covers
// both parts and both end marks. The slot limit stops the loop if a second end mark is absent.
std::vector<int> targets(const OPTREDEEM *op)
{
    std::vector<int> v;
    for (int i = 0, ends = 0; i < OPTR_TARGET_SLOTS && ends < 2; i++) {
        v.push_back(op->optr_targets[i]);
        if (op->optr_targets[i] < 0) ends++;
    }
    return v;
}

TEST(ValidateOptredeems, TargetListsAndTheGroundGroupsTheyReach)
{
    {
        OptrCheckDeal d;
        OPTREDEEM *op = d.redemption(OPTR_TARGET_DEAL, {0});
        ASSERT_FALSE(d.validate().raised);
        // The single target 0 is replaced by the ground groups beneath it: 1 and 2 directly, and 5
        // through group 4. Nothing is added after the first -1.
        EXPECT_EQ(targets(op), (std::vector<int>{1, 2, 5, -1, -1}));
        EXPECT_EQ(op->optr_pricep_level, 3); // the default price
        EXPECT_EQ(d.cmop->cmo_optr_pricep_level[0], 3);
    }
    {
        // A parent group adds its ground groups after the first -1.
        OptrCheckDeal d;
        OPTREDEEM *op = d.redemption(OPTR_TARGET_GROUP, {4, 1});
        const auto r = d.validate();
        ASSERT_FALSE(r.raised) << r.msg;
        // Group 1 is ground and already listed, so only group 5, reached through group 4, goes
        // into the second part.
        EXPECT_EQ(targets(op), (std::vector<int>{4, 1, -1, 5, -1}));
        EXPECT_EQ(cm_optredeem_groupno_redeemed(d.cmop, op, 5, nullptr), 1);
        EXPECT_EQ(cm_optredeem_groupno_redeemed(d.cmop, op, 2, nullptr), 0);
        // Group 3 does not count as redeemed, because its member 2 is outside the redemption even
        // though member 1 is inside.
        EXPECT_EQ(cm_optredeem_groupno_redeemed(d.cmop, op, 3, nullptr), 0); // a subset of 1 and 2
    }
}

// A PRICE_P formula other than the default price: the group-0 collateral
// balance counts as the balance price, any other formula as other.
TEST(ValidateOptredeems, PricePFormulasByShape)
{
    const struct {
        const char *formula;
        int level;
    } rows[] = {
        {"COLL(\"CURBAL\")", 3},
        {"COLL(\"CURBAL\") * 1.01", 1},
        {"TBAL(1)", 1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.formula);
        OptrCheckDeal d;
        OPTREDEEM *op = d.redemption(OPTR_TARGET_DEAL, {0});
        EXPR formula = nullptr;
        ASSERT_FALSE(d.trapped([&] { formula = cm_pars_expr_str(d.cmop, r.formula); }).raised);
        // The new formula is parsed before the old price is freed, so a failed parse ends the test
        // with the redemption still holding a valid expression.
        free_expr_unlink(op->optr_price_p);
        op->optr_price_p = formula;
        const auto res = d.validate();
        ASSERT_FALSE(res.raised) << res.msg;
        EXPECT_EQ(op->optr_pricep_level, r.level);
    }
}

// The variables made for a principal price that reads a COLLAT SUM #var.
struct MadeVar {
    std::string name;
    int mode;
    int group;
    std::vector<int> flags; // the loan-value variable's two marks, else empty
    bool operator==(const MadeVar &o) const
    {
        return name == o.name && mode == o.mode && group == o.group && flags == o.flags;
    }
};
std::ostream &operator<<(std::ostream &os, const MadeVar &m)
{
    os << m.name << " mode " << m.mode << " group " << m.group << " flags";
    for (int f : m.flags) os << ' ' << f;
    return os;
}

// Lists the variables made from dvp in the order of their links, so a comparison checks the order
// of making as well as the content. dvm_flags may be null, which leaves flags empty.
std::vector<MadeVar> made_vars(CMO *cmop, const DEFINEVAR *dvp)
{
    std::vector<MadeVar> v;
    for (const DEFINEVAR_MADE *mp = dvp->dv_made_list; mp; mp = mp->dvm_next) {
        const DEFINEVAR *m = mp->dvm_var;
        std::vector<int> flags;
        if (mp->dvm_flags) flags = {mp->dvm_flags[0], mp->dvm_flags[1]};
        v.push_back({cm_show_varname(cmop, m->dv_varno), m->dv_mode, m->dv_groupno, flags});
    }
    return v;
}

// An optional redemption of groups 4 and 1 and a mandatory one of the deal,
// both priced by the COLLAT SUM #var #PX of group 1: one per-group variable
// for each other ground group they reach (5, then 2), made once, and one
// loan-value variable of group 1 that both kinds mark.
TEST(ValidateOptredeems, PricePOfACollatSumVarMakesSharedGroupAndLoanValueVariables)
{
    OptrCheckDeal d;
    // This length sizes the made variables' value arrays: 360 + 21 = 381 entries, so index 380,
    // read below, is the last. The loan-value anchor's allocation comes to 360 + 1 = 361.
    d.cmop->cmo_max_cf_vectsize = 360;
    d.start_base_text("DEFINE COLLAT SUM GROUP 1 #PX = 1\n");
    ASSERT_FALSE(d.dispatch(0).raised);
    ASSERT_EQ(d.cmop->cmo_n_collat_definevars, 1);
    DEFINEVAR *sum_var = d.cmop->cmo_v_collat_definevars[0];
    const int px = sum_var->dv_varno;
    EXPECT_STREQ(cm_show_varname(d.cmop, px), "#PX");
    const int ncollat = d.cmop->cmo_n_collat_definevars;
    OPTREDEEM *opt = d.redemption(OPTR_TARGET_GROUP, {4, 1}, "R");
    OPTREDEEM *mand = d.redemption(OPTR_TARGET_DEAL, {0}, "S");
    mand->optr_mandatory = 1;
    // Each redemption gets its own parsed copy of the formula, because each price is freed on its
    // own.
    for (OPTREDEEM *op : {opt, mand}) {
        EXPR formula = nullptr;
        ASSERT_FALSE(d.trapped([&] { formula = cm_pars_expr_str(d.cmop, "#PX"); }).raised);
        free_expr_unlink(op->optr_price_p);
        op->optr_price_p = formula;
    }
    const auto r = d.validate();
    ASSERT_FALSE(r.raised) << r.msg;
    for (OPTREDEEM *op : {opt, mand}) {
        EXPECT_EQ(op->optr_pricep_level, 2);
        EXPECT_EQ(op->optr_pricep_symvar, px);
    }
    EXPECT_EQ(d.cmop->cmo_optr_pricep_level[0], 2);
    EXPECT_EQ(d.cmop->cmo_optr_pricep_level[1], 2);
    // "R" reaches groups 1 and 5. Group 1 is the variable's own group, so only the variable for 5
    // is made, then the loan-value one. "S" reaches 1, 2 and 5, finds 5 and the loan value already
    // there, and adds only group 2.
    const std::vector<MadeVar> want = {
        {"!#PX_OPTR_GRP_5", 0, 5, {}},
        {"!#PX_OPTR_LOANVAL", 7, 1, {1, 1}},
        {"!#PX_OPTR_GRP_2", 0, 2, {}},
    };
    EXPECT_EQ(made_vars(d.cmop, sum_var), want);
    ASSERT_EQ(d.cmop->cmo_n_collat_definevars, ncollat + 3);
    for (int i = ncollat; i < ncollat + 3; i++) {
        const DEFINEVAR *m = d.cmop->cmo_v_collat_definevars[i];
        EXPECT_EQ(m->dv_kind, DV_KIND_COLLAT);
        EXPECT_EQ(m->dv_made_mode, DV_MADE_BY_OPTR_PRICEP);
        EXPECT_EQ(cm_symvar_entry(d.cmop, m->dv_varno)->symvar_definevarp, m);
        EXPECT_EQ(cm_symvar_entry(d.cmop, m->dv_varno)->symvar_value, 0.0);
        ASSERT_NE(m->dv_v_values, nullptr);
        EXPECT_EQ(m->dv_v_values[360 + 20], 0.0); // the longest vector and its 21 spare entries
    }
    // The made variables are appended in the order listed above, so the loan-value one is the
    // second, at ncollat + 1.
    const DEFINEVAR *loanval = d.cmop->cmo_v_collat_definevars[ncollat + 1];
    ASSERT_NE(d.cmop->cmo_collat_loanval_anchor, nullptr);
    EXPECT_EQ(loanval->dv_n_slots, d.cmop->cmo_collat_loanval_anchor->dlva_n_loanvals - 1);
    EXPECT_EQ(d.cmop->cmo_collat_loanval_anchor->dlva_n_alloc, 361);
}

TEST(ValidateOptredeems, Errors)
{
    struct Row {
        const char *name;
        int kind;
        std::vector<int> targets;
        int level;
        const char *error;
    };
    // Messages count targets from 1, so the repeated group 1 in {1, 2, 1} is the "3th". In the
    // last row group 1 is redeemed without group 2, which leaves subset group 3 partly redeemed.
    const std::vector<Row> rows = {
        {"ground group twice", OPTR_TARGET_GROUP, {1, 2, 1}, 0,
         "3th target in OPTREDEEM \"R\" is a ground group that is already used"},
        {"subset group", OPTR_TARGET_GROUP, {3}, 0, "1th target in OPTREDEEM \"R\" is a subset group"},
        {"partly redeemed subset", OPTR_TARGET_GROUP, {1}, 10,
         "OPTREDEEM \"R\" execution causes group 3 partially redeemed"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        OptrCheckDeal d;
        d.redemption(row.kind, row.targets);
        // The level is set after the redemption has been read, so it governs the validation and
        // not the reading.
        d.set_level(row.level);
        const auto r = d.validate();
        ASSERT_TRUE(r.raised);
        EXPECT_NE(r.msg.find(row.error), std::string::npos) << r.msg;
    }
    {
        OptrCheckDeal d; // below MODERATE the partly redeemed subset is not reported
        d.redemption(OPTR_TARGET_GROUP, {1});
        EXPECT_FALSE(d.validate().raised);
    }
    {
        OptrCheckDeal d;
        OPTREDEEM *op = d.redemption(OPTR_TARGET_DEAL, {0});
        // Distribution by rules refers to a payrule section by name. This deal has read no rules,
        // so the lookup of "CLEANUP" fails.
        op->optr_distr_p = OPTR_DISTR_P_RULES;
        op->optr_distr_rules = norvasys_cpymalloc("CLEANUP", &d.cmop->cmo_sys, nullptr);
        const auto r = d.validate();
        ASSERT_TRUE(r.raised);
        EXPECT_NE(r.msg.find("OPTREDEEM \"R\" needs payrule section \"CLEANUP\", but not found"), std::string::npos)
            << r.msg;
    }
    {
        OptrCheckDeal d;
        OPTREDEEM *op = d.redemption(OPTR_TARGET_DEAL, {0});
        op->optr_supported_deal_frac = 0.1;
        d.cmop->cmo_deal_has_independent_groups = 1;
        const auto r = d.validate();
        ASSERT_TRUE(r.raised);
        EXPECT_NE(r.msg.find("Deal with INDEPENDENT groups can't use SUPPORTED_DEAL_FRAC on OPTREDEEM"),
                  std::string::npos)
            << r.msg;
    }
}

TEST(ValidateOptredeems, DateOnThe25thMovesToThePaymentDayOnlyWhenABlockPaysThatLate)
{
    for (int64_t firstpay : {20200125, 20200120}) {
        SCOPED_TRACE(firstpay);
        OptrCheckDeal d;
        d.cmop->cmo_deal_paydd = 15;
        d.block_paying_on(firstpay);
        OPTREDEEM *op = d.redemption(OPTR_TARGET_DEAL, {0});
        // Dates are yyyymmdd numbers. With payment day 15, 20300125 becomes 20300115 when the
        // block first pays on the 25th; with a block paying on the 20th it stays. Only the day
        // changes, not the month or year.
        op->optr_date = 20300125;
        ASSERT_FALSE(d.validate().raised);
        EXPECT_EQ(op->optr_date, firstpay == 20200125 ? 20300115 : 20300125);
    }
}

} // namespace
