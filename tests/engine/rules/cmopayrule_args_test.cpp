// Payment-rule arguments, group independence, the START_GROUP_RULES
// membership check and the expense lookups.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "engine/groups/cmoplgrp.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/records/cmoexpense.h"
#include "engine/lang/cmodefine_svc.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/rules/cmopayrule.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmorelease.h"
#include "support/deal_record.h"
#include "tests/support/payrule_deal.h"

namespace {

// A deal with tranche A (block 1, group 0), tranche B (blocks 2 and 3, group 1) and groups 0 to 5.
// The tests lend it memory of their own for group sets and members, which the destructor takes
// back.
struct ArgDeal {
    explicit ArgDeal(int level = 0, testsupport::DealVintage v = testsupport::kRecentDeal) : deal("", level, v)
    {
        CMO *c = deal.cmop;
        // The deal's environment is replaced by a new one with a reference count of 1 before the
        // symbols are set up and before tranches and groups are added.
        cmo_free_cmoenvp(c, &c->cmo_cmoenvp);
        c->cmo_cmoenvp = cmo_alloc_cmoenvp(c, nullptr, 0);
        c->cmo_cmoenvp->cmoenv_refcount = 1;
        cm_init_cmosymbl(c);
        set.add(c, "A", 1, 0);
        set.add(c, "B", 2, 1);
        // All groups are made in advance because set_assoc and the cycle test use the result of
        // cm_groupp without testing it for null.
        for (int g = 0; g <= 5; g++) cm_setup_group(c, g);
    }
    // Groups point at vectors of this fixture and at arrays on a test's stack. The pointers are
    // cleared here, while the deal is still alive, so that releasing the deal cannot touch or free
    // memory it does not own.
    ~ArgDeal()
    {
        CMO *c = deal.cmop;
        for (int g = 0; g <= c->cmo_max_groupno; g++)
            if (GROUP *gp = cm_groupp(c, g)) {
                gp->group_assoc_set = nullptr;
                gp->group_n_assoc_set = 0;
                gp->group_members = nullptr;
                gp->group_nmembers = 0;
            }
        payruletest::TrancheSet::detach(c);
    }
    // One typed argument read from text; the codes and items of the segment.
    std::vector<PAY_RULE_ARG *> typed(const std::string &text, int type)
    {
        deal.set_record(text);
        // The first argument is allocated from the deal, not placed on the stack, because
        // free_args later hands the whole list to free_prap_list.
        PAY_RULE_ARG *first = cmopars_zalloc<PAY_RULE_ARG>(deal.cmop);
        part.prp_segs = &seg;
        seg = first;
        PAY_RULE_ARG *prev = nullptr, *cur = first;
        // The parser gets prev and cur by address and can add nodes, so the result is collected
        // from first, which stays the head. After a raise, jump is nonzero and the list still has
        // to be freed.
        jump = deal.trapped([&] { cm_pars_one_rule_arg(deal.cmop, &prev, &cur, type); });
        std::vector<PAY_RULE_ARG *> v;
        for (PAY_RULE_ARG *a = first; a; a = a->prap_next) v.push_back(a);
        return v;
    }
    void free_args()
    {
        // free_prap_list accepts an index only below prp_nsegs, so the part must claim one section
        // before section 0 can be released. Call this after each typed(), which otherwise
        // overwrites the only pointer to the old list.
        part.prp_segs_cap = 1;
        part.prp_nsegs = 1;
        free_prap_list(deal.cmop, &part, 0);
    }
    void set_assoc(int g, std::vector<int16_t> set)
    {
        // The set is copied into a deque, whose elements stay in place as more are added, so the
        // data pointer given to the group holds until the fixture ends.
        sets.push_back(set);
        GROUP *gp = cm_groupp(deal.cmop, g);
        gp->group_assoc_set = sets.back().data();
        gp->group_n_assoc_set = (int16_t)sets.back().size();
    }
    // Declared first and so destroyed last: the tranches and sets below are already gone when the
    // deal is released, which is why the destructor has to detach them.
    testsupport::OneRecordDeal deal;
    payruletest::TrancheSet set;
    std::deque<std::vector<int16_t>> sets;
    PAY_RULE_PART part{};
    PAY_RULE_ARG *seg = nullptr;
    int jump = 0;
};

// A section index outside the part's sections, or no part at all, is
// reported as a bad argument section (quiet at a negative checking level)
// and releases nothing: the section's list is left as it was.
TEST(PayruleArgs, BadArgumentSectionIsReportedAndReleasesNothing)
{
    struct Row {
        const char *name;
        bool part;
        int index;
        int level;
        const char *message; // nullptr: no raise
    };
    const Row rows[] = {
        {"no part", false, 0, 0, "Bad arg sect# 0 "},
        {"no part, quiet level", false, 0, -1, nullptr},
        {"index below 0", true, -1, 0, "Bad arg sect# -1 "},
        {"index at the section count", true, 1, 0, "Bad arg sect# 1 "},
        {"index at the section count, quiet level", true, 1, -1, nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        testsupport::OneRecordDeal deal("", r.level);
        PAY_RULE_ARG arg{};
        // Both slots are filled and the capacity is 2, but only one section counts. Index 1 is
        // therefore inside the array and must still be refused, by prp_nsegs. The argument lives
        // on the stack, so releasing it would be an error in itself.
        PAY_RULE_ARG *segs[2] = {&arg, &arg};
        PAY_RULE_PART part{};
        part.prp_segs = segs;
        part.prp_segs_cap = 2;
        part.prp_nsegs = 1;
        const int jump = deal.trapped([&] { free_prap_list(deal.cmop, r.part ? &part : nullptr, r.index); });
        if (r.message) {
            EXPECT_NE(jump, 0);
            EXPECT_EQ(deal.msg(), r.message);
        } else {
            EXPECT_EQ(jump, 0) << deal.msg();
        }
        EXPECT_EQ(segs[0], &arg);
        EXPECT_EQ(segs[1], &arg);
    }
}

TEST(PayruleArgs, BlockOrTrancheExpandsATrancheIntoItsBlocks)
{
    ArgDeal d;
    auto v = d.typed("\"B\"", 8);
    ASSERT_EQ(d.jump, 0) << d.deal.msg();
    ASSERT_EQ(v.size(), 2u);
    // The codes are block numbers counted over the whole deal: A holds block 1, so B gives 2 and
    // 3. The blocks array counts from 0, hence blocks[1] and blocks[2].
    EXPECT_EQ(v[0]->prap_code, 2);
    EXPECT_EQ(v[1]->prap_code, 3);
    EXPECT_EQ(v[0]->prap_item, &d.set.blocks[1]);
    EXPECT_EQ(v[1]->prap_item, &d.set.blocks[2]);
    d.free_args();
    // A bare variable is refused here, with a hint at HOLD. The argument allocated before the
    // raise is still there and is freed like the others.
    v = d.typed("V1", 8);
    EXPECT_NE(d.jump, 0);
    EXPECT_NE(d.deal.msg().find("Perhaps a preceding 'HOLD' keyword was intended?"), std::string::npos) << d.deal.msg();
    d.free_args();
}

TEST(PayruleArgs, SingleBlockTrancheBecomesItsBlock)
{
    ArgDeal d;
    auto v = d.typed("\"A\", 2", 17);
    ASSERT_EQ(d.jump, 0) << d.deal.msg();
    EXPECT_EQ(d.deal.rest(), " 2") << "the comma after the name is read once";
    // A has a single block, so the argument turns into that block: the code is the block number
    // and prap_trno is -1.
    EXPECT_EQ(v[0]->prap_code, 1);
    EXPECT_EQ(v[0]->prap_trno, -1);
    EXPECT_EQ(v[0]->prap_item, &d.set.blocks[0]);
    d.free_args();
    v = d.typed("\"B\"", 17);
    ASSERT_EQ(d.jump, 0) << d.deal.msg();
    // B stays a tranche. Its code 2 is the tranche number, but block 2 has the same code, so
    // prap_trno and prap_item are what tell the two apart.
    EXPECT_EQ(v[0]->prap_code, 2);
    EXPECT_EQ(v[0]->prap_trno, 2);
    EXPECT_EQ(v[0]->prap_item, &d.set.trs[1]);
    d.free_args();
}

TEST(PayruleArgs, GenericArgumentKinds)
{
    ArgDeal d;
    // A variable is coded as 9700 plus its number, so V3 gives 9703. The whole number 7 is its own
    // code, 2.5 becomes PRAP_NUMBER, and the eight digits of 20250131 are taken as a date.
    struct Case {
        const char *text;
        int code;
        int result;
    } cases[] = {
        {"NOLIMIT", PRAP_NUMBER, 0}, {"SLIPPERY", 990, 0}, {"FACTOR", 9101, 0}, {"LE 1", 1, -1},
        {"<= 1", 1, -1},             {"< 1", 0, -1},      {"V3", 9703, 0},     {"PRIOR", 9601, -1},
        {"20250131", PRAP_DATE, 0},  {"2.5", PRAP_NUMBER, 0}, {"7", 7, 0},
    };
    for (const Case &c : cases) {
        d.deal.set_record(c.text);
        PAY_RULE rule{};
        PAY_RULE_PART part{};
        PAY_RULE_ARG arg{};
        // 99 is no expected result, so a call that raised before assigning one cannot pass by
        // chance.
        int result = 99;
        ASSERT_EQ(d.deal.trapped([&] { result = pars_rule_arg(d.deal.cmop, &rule, &part, &arg, PR_STMT_WHEN, -1); }), 0)
            << c.text << ": " << d.deal.msg();
        EXPECT_EQ(arg.prap_code, c.code) << c.text;
        EXPECT_EQ(result, c.result) << c.text;
        // NOLIMIT has no code of its own: it is an ordinary number argument with the value 1e20.
        if (std::string(c.text) == "NOLIMIT") {
            EXPECT_EQ(arg.prap_number, 1e20);
        }
    }
    // "<" directly before a digit is no comparison: the blank belongs to the entry.
    d.deal.set_record("<1");
    PAY_RULE rule{};
    PAY_RULE_PART part{};
    PAY_RULE_ARG arg{};
    EXPECT_NE(d.deal.trapped([&] { pars_rule_arg(d.deal.cmop, &rule, &part, &arg, PR_STMT_WHEN, -1); }), 0);
}

TEST(GroupIndependence, AssociationSets)
{
    ArgDeal d;
    CMO *c = d.deal.cmop;
    // Groups are independent when their sets have nothing in common: {1} and {2, 3} are apart,
    // while groups 2 and 3 share both entries. The order of the two groups makes no difference.
    d.set_assoc(1, {1});
    d.set_assoc(2, {2, 3});
    d.set_assoc(3, {2, 3});
    EXPECT_EQ(cm_independent_groups(c, 1, 2), 0) << "no INDEPENDENT sets declared";
    c->cmo_indep_group_sets = 1;
    EXPECT_EQ(cm_independent_groups(c, 2, 2), 0);
    EXPECT_EQ(cm_independent_groups(c, 2, 3), 0);
    EXPECT_EQ(cm_independent_groups(c, 1, 2), 1);
    EXPECT_EQ(cm_independent_groups(c, 3, 1), 1);
    EXPECT_EQ(cm_independent_groups(c, 1, 4), 0) << "group 4 has no set";
}

// Subgroups that name each other (a cycle the group-tree checks report
// later) end the walk instead of overflowing the stack.
TEST(GroupIndependence, CyclicSubgroupsEndTheWalk)
{
    ArgDeal d;
    CMO *c = d.deal.cmop;
    c->cmo_indep_group_sets = 1;
    // The three sets do not overlap, so without the cycle between 4 and 5 nothing here would tie
    // group 4 to group 1. The walk that meets the cycle answers 0, not independent.
    d.set_assoc(4, {4});
    d.set_assoc(5, {5});
    d.set_assoc(1, {1});
    int16_t four[] = {5}, five[] = {4};
    cm_groupp(c, 4)->group_members = four;
    cm_groupp(c, 4)->group_nmembers = 1;
    cm_groupp(c, 5)->group_members = five;
    cm_groupp(c, 5)->group_nmembers = 1;
    EXPECT_EQ(cm_independent_groups(c, 4, 1), 0);
}

TEST(GroupRulesMembership, BlocksOutsideTheSectionGroupAreReported)
{
    // The report is graded at level 10: the same three calls give two messages at 10 and none at
    // 9.
    for (int level : {10, 9}) {
        ArgDeal d(level);
        // Messages are collected instead of raised, so all three calls run and their reports can
        // be counted together.
        d.deal.collect();
        CMO *c = d.deal.cmop;
        c->cmo_cur_group_rules = 2;
        c->cmo_indep_group_sets = 1;
        d.set_assoc(1, {1});
        d.set_assoc(2, {2});
        cmo_start_group_rules_qa(c, &d.set.trs[0], 0); // group 0: never passes
        cmo_start_group_rules_qa(c, &d.set.trs[1], 2); // block 2 of B: group 1, independent of 2
        d.set_assoc(1, {1, 2});
        d.set_assoc(2, {1, 2});
        cmo_start_group_rules_qa(c, &d.set.trs[1], 0); // groups 1 and 2 share a set: passes
        if (level == 9) {
            EXPECT_TRUE(d.deal.messages.empty());
            continue;
        }
        ASSERT_EQ(d.deal.messages.size(), 2u);
        // rfind with position 0 tests that the message starts with this text; whatever follows it
        // is left open.
        EXPECT_EQ(d.deal.messages[0].rfind("For deal TESTDEAL Tranche \"A\" group 0 does not belong to the section --- "
                                           "START_GROUP_RULES: 2",
                                           0),
                  0u)
            << d.deal.messages[0];
        EXPECT_NE(d.deal.messages[1].find("Tranche \"B#2\" group 1 does not belong"), std::string::npos)
            << d.deal.messages[1];
        EXPECT_EQ(d.deal.levels[0], 10);
    }
    // A deal of the vintage up to 2013-08-01 is not checked.
    ArgDeal old(10, testsupport::DealVintage{20130801, 20130815, false});
    // This is the call on tranche A that was reported above, again at level 10, so the silence
    // comes from the vintage and not from the level.
    old.deal.collect();
    old.deal.cmop->cmo_cur_group_rules = 2;
    cmo_start_group_rules_qa(old.deal.cmop, &old.set.trs[0], 0);
    EXPECT_TRUE(old.deal.messages.empty());
}

TEST(Expenses, LookupsNumbersAndMiscvals)
{
    ArgDeal d;
    CMO *c = d.deal.cmop;
    // Starts at -1, a value the lookup does not give: 1 means the expense was made by this call, 0
    // that it was found.
    int made = -1;
    EXPENSE *fee = nullptr;
    ASSERT_EQ(d.deal.trapped([&] { fee = cm_name_expp(c, "TRUSTEE", 1, &made); }), 0);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(fee->exp_no, 1);
    EXPECT_EQ(cm_name_expp(c, "TRUSTEE", 1, &made), fee);
    EXPECT_EQ(made, 0);
    const std::string long_name(25, 'X');
    EXPENSE *other = cm_name_expp(c, long_name.c_str(), 1, &made);
    EXPECT_EQ(other->exp_no, 2);
    EXPECT_EQ(cm_name_expp(c, long_name.c_str(), 0, nullptr), other);
    // A number without an expense gives null when the last argument is 0 and raises when it is 1.
    EXPECT_EQ(cm_expno_expp(c, 2, 0), other);
    EXPECT_EQ(cm_expno_expp(c, 3, 0), nullptr);
    EXPECT_NE(d.deal.trapped([&] { cm_expno_expp(c, 3, 1); }), 0);
    EXPECT_EQ(d.deal.msg().rfind("bad EXPENSE no: 3", 0), 0u) << d.deal.msg();
    // A new MISCVAL starts with -1e20 in all three values, so a value that was not given differs
    // from a real 0.
    EXPMISCVAL *mv = cm_expmiscvalp(c, fee, "RATE", 1);
    EXPECT_EQ(mv->emv_no, 1);
    EXPECT_EQ(mv->emv_cdi_val, -1e20);
    EXPECT_EQ(mv->emv_settle_val, -1e20);
    EXPECT_EQ(mv->emv_latest_val, -1e20);
    EXPECT_EQ(cm_expmiscvalp(c, fee, "CAP", 1)->emv_no, 2);
    // The cast to void * selects the overload that returns the MISCVAL's number instead of its
    // pointer. It finds CAP and adds nothing, as the count of 2 below shows.
    EXPECT_EQ(cm_expmiscvalp(c, (void *)fee, "CAP"), 2);
    EXPECT_EQ(fee->exp_n_miscval, 2);
    cm_free_expenses(c);
}

// Rule text generated for an expense quotes its name, so a name that could
// end the quote or the line is refused when the expense would be made.
TEST(Expenses, NamesThatWouldBreakGeneratedRuleTextAreRefused)
{
    for (const char *name : {"FEE\" ) PAY : X", "FEE\nPAY", "FEE\r"}) {
        ArgDeal d;
        EXPECT_NE(d.deal.trapped([&] { cm_name_expp(d.deal.cmop, name, 1, nullptr); }), 0) << name;
        EXPECT_NE(d.deal.msg().find("may not hold a double quote or a line break"), std::string::npos);
        // The name is refused before the expense is linked, so the deal's list stays empty.
        EXPECT_EQ(d.deal.cmop->cmo_first_expp, nullptr);
    }
}

} // namespace
