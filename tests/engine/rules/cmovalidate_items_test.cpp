// Trigger MISCVALs and their reset before an update; the checks after
// parsing of expenses, optional redemptions and exchanges.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmodefine_svc.h"
#include "engine/records/cmoexpense.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmotrigger.h"
#include "engine/rules/cmovalidate_items.h"
#include "support/deal_record.h"

using testsupport::OneRecordDeal;

namespace {

// Parses names, a list of quoted trigger names, as a trigger definition and returns the trigger
// called name. It uses EXPECT because ASSERT cannot be used in a function that returns a value, so
// callers test the result for null before they use it.
TRIGGER *declare_trigger(OneRecordDeal &deal, const char *names, const char *name)
{
    deal.set_record(names);
    EXPECT_EQ(deal.trapped([&] { cm_pars_define_trigger(deal.cmop); }), 0) << deal.msg();
    return cm_trigname_p(deal.cmop, name);
}

} // namespace

TEST(TriggerMiscvals, FoundByExactNameAndNumberedInOrderOfCreation)
{
    OneRecordDeal deal("");
    TRIGGER *t = declare_trigger(deal, "\"T1\"", "T1");
    ASSERT_NE(t, nullptr);
    // A last argument of 0 only looks the name up. The miss must leave nothing behind, or the
    // numbers checked below would not start at 1.
    EXPECT_EQ(cm_trigmiscval_entry(deal.cmop, t, "M1", 0), nullptr);
    EXPECT_EQ(cm_trigmiscvalp(deal.cmop, t, "M1"), -1);
    TRIGMISCVAL *m1 = cm_trigmiscval_entry(deal.cmop, t, "M1", 1);
    TRIGMISCVAL *m2 = cm_trigmiscval_entry(deal.cmop, t, "RAW_TRIGVAL", 1);
    ASSERT_NE(m1, nullptr);
    ASSERT_NE(m2, nullptr);
    EXPECT_EQ(m1->tmv_no, 1);
    EXPECT_EQ(m2->tmv_no, 2);
    // A new entry has 8888888.0 as its current value but 0 as its starting and original values.
    EXPECT_EQ(m1->tmv_val, 8888888.0);
    EXPECT_EQ(m1->tmv_start, 0.0);
    EXPECT_EQ(m1->tmv_orig, 0.0);
    EXPECT_EQ(cm_trigmiscval_entry(deal.cmop, t, "M1", 1), m1); // found, not made again
    EXPECT_EQ(cm_trigmiscvalp(deal.cmop, t, "RAW_TRIGVAL"), 2);
    EXPECT_EQ(cm_trigmiscvalp(deal.cmop, t, "m1"), -1); // case-sensitive
    // The record form of the look-up: found, or made only when asked.
    EXPECT_EQ(cm_trigmiscvalp(deal.cmop, t, "M1", 0), m1);
    EXPECT_EQ(cm_trigmiscvalp(deal.cmop, t, "M9", 0), nullptr);
    // Formulas name a MISCVAL by number: once FAIL_PERIODS has moved
    // RAW_TRIGVAL (2) to the head, a new one still gets 3, not the last
    // entry's 1 + 1.
    t->trig_miscvals = m2;
    m2->tmv_next = m1;
    // Ends the list at M1. If M1 still pointed to RAW_TRIGVAL, the list would be a circle and a
    // search for a new name would not end.
    m1->tmv_next = nullptr;
    EXPECT_EQ(cm_trigmiscval_entry(deal.cmop, t, "M3", 1)->tmv_no, 3);
}

TEST(TriggerMiscvals, AnUpdateResetsEveryTriggerItsValuesAndRecentHistory)
{
    OneRecordDeal deal("");
    declare_trigger(deal, "\"T1\", \"T2\"", "T1");
    TRIGGER *t1 = cm_trigname_p(deal.cmop, "T1");
    TRIGGER *t2 = cm_trigname_p(deal.cmop, "T2");
    ASSERT_NE(t2, nullptr);
    // Each trigger gets a value in a different member, T1 in trig_trigval and T2 in trig_testval,
    // so the reset has to visit both triggers and both members.
    t1->trig_trigval.trigval_cur = 1.0;
    t1->trig_trigval.trigval_start = 1.0;
    t2->trig_testval.trigval_cur = 0.5;
    TRIGMISCVAL *raw = cm_trigmiscval_entry(deal.cmop, t1, "RAW_TRIGVAL", 1);
    std::vector<double> history(TRIG_MISCVAL_HISTORY, 3.0);
    // The history belongs to this vector, not to the deal. It is filled with 3.0 so that
    // overwritten entries can be told from kept ones.
    raw->tmv_history = history.data();
    // All three values start at 7.0, so the checks after the reset show that only the current one
    // changes.
    raw->tmv_val = raw->tmv_start = raw->tmv_orig = 7.0;

    cm_reset_triggers_for_update(deal.cmop);
    EXPECT_EQ(t1->trig_trigval.trigval_cur, 999999.0); // not reported by this update yet
    EXPECT_EQ(t1->trig_trigval.trigval_start, 1.0);    // starting and original values stay
    // This test gave T1 no test value, and it reads 8888888.0 after the reset. The two values that
    // were set read 999999.0 instead, so the two cases stay distinct.
    EXPECT_EQ(t1->trig_testval.trigval_cur, 8888888.0);
    EXPECT_EQ(t2->trig_testval.trigval_cur, 999999.0);
    EXPECT_EQ(raw->tmv_val, 8888888.0);
    EXPECT_EQ(raw->tmv_start, 7.0);
    EXPECT_EQ(raw->tmv_orig, 7.0);
    // Only the first TRIG_MISCVAL_HISTORY_SET entries are cleared. The entry at that index is the
    // first one kept, so the history must be longer than that count.
    for (int i = 0; i < TRIG_MISCVAL_HISTORY_SET; i++) EXPECT_EQ(history[i], 8888888.0) << i;
    EXPECT_EQ(history[TRIG_MISCVAL_HISTORY_SET], 3.0); // older history is kept
    // The vector is destroyed before the deal, so the entry must not keep pointing into it.
    raw->tmv_history = nullptr;
}

// The four calls share one deal at level 999, so reports that depend on a high level would show
// too. Empty lists have to pass without any set-up.
TEST(ValidateAfterParse, ADealWithoutItemsPassesEveryCheck)
{
    OneRecordDeal deal("", 999);
    EXPECT_EQ(deal.trapped([&] { cm_validate_expenses(deal.cmop); }), 0) << deal.msg();
    EXPECT_EQ(deal.trapped([&] { cm_validate_optredeems(deal.cmop); }), 0) << deal.msg();
    EXPECT_EQ(deal.trapped([&] { cm_validate_exchanges(deal.cmop); }), 0) << deal.msg();
    EXPECT_EQ(deal.trapped([&] { cm_reset_triggers_for_update(deal.cmop); }), 0) << deal.msg();
}

TEST(ValidateAfterParse, ExpensesNeedAFormulaAndAGroupThatTheRootListAllows)
{
    struct Case {
        int pmtcalc;
        int groupno;
        int root_distrib; // -1: no class tree
        const char *msg;  // "" passes
    };
    // The first row differs from the second only in pmtcalc, so the missing formula alone causes
    // its error. With a formula, group 0 is refused when the root class has distribution 4, and
    // any other group is refused when it has not: a root class with distribution 1 gives the same
    // message as no class tree.
    const Case cases[] = {
        {0, 0, -1, "EXPENSE \"FEE\" used but not fully defined"},
        {1, 0, -1, ""},
        {1, 0, 4, "ROOT_LIST deal can't have deal level expenses (\"FEE\")"},
        {1, 2, -1, "Group level expenses only allowed in ROOT_LIST deals (\"FEE\")"},
        {1, 2, 1, "Group level expenses only allowed in ROOT_LIST deals (\"FEE\")"},
        {1, 2, 4, ""},                                                                // root class has 2 children
        {1, 3, 4, "Group level expenses only allowed for ROOT_LIST groups (\"FEE\")"}, // beyond them
    };
    for (const Case &c : cases) {
        OneRecordDeal deal("");
        EXPENSE exp;
        memset(&exp, 0, sizeof exp);
        strcpy(exp.exp_name, "FEE");
        exp.exp_pmtcalc = c.pmtcalc;
        exp.exp_groupno = c.groupno;
        CLASS root;
        memset(&root, 0, sizeof root);
        // Two children make 2 the last group number allowed: group 2 passes and group 3 is
        // refused.
        root.class_n_subclasses = 2;
        // For -1 the cast gives 255, which does not matter because the root class is then not
        // attached to the deal.
        root.class_distrib_class = (uint8_t)c.root_distrib;
        deal.cmop->cmo_first_expp = &exp;
        deal.cmop->cmo_root_classp = c.root_distrib >= 0 ? &root : nullptr;
        const int jump = deal.trapped([&] { cm_validate_expenses(deal.cmop); });
        // A row with an empty message expects no jump, so the same line checks the passing and the
        // failing rows.
        EXPECT_EQ(jump != 0, *c.msg != 0) << c.msg;
        if (jump) {
            EXPECT_EQ(deal.msg(), c.msg);
        }
        // The expense and the root class are locals that end before the deal does, so the deal
        // lets go of them first.
        deal.cmop->cmo_first_expp = nullptr;
        deal.cmop->cmo_root_classp = nullptr;
    }
}

// Under a root group declared ROOT_LIST a group expense is allowed when its
// group hangs directly under the root group (its first parent is the root
// group), whatever its number. Root group 0 lists groups 1 and 2; group 3
// hangs under group 2.
TEST(ValidateAfterParse, GroupExpensesUnderARootListGroup)
{
    const struct {
        int groupno;
        const char *msg; // "" passes
    } cases[] = {
        {2, ""},
        {3, "Group level expenses only allowed for ROOT_LIST groups (\"FEE\")"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.groupno);
        OneRecordDeal deal("");
        CMO *cmop = deal.cmop;
        // The vector has its full size before addresses are taken. Growing it later could move the
        // groups and leave vgroups pointing at freed memory.
        std::vector<GROUP> groups(4);
        std::vector<GROUP *> vgroups;
        // The tree is written in both directions, members downwards and parents upwards, and the
        // two have to agree. Groups 1 and 2 share the parent list that holds 0.
        int16_t root_members[] = {1, 2}, under_root[] = {0}, under_two[] = {2}, two_members[] = {3};
        for (int g = 0; g < 4; g++) {
            memset(&groups[(size_t)g], 0, sizeof(GROUP));
            groups[(size_t)g].group_no = (int16_t)g;
            vgroups.push_back(&groups[(size_t)g]);
        }
        groups[0].group_members = root_members;
        groups[0].group_nmembers = 2;
        for (int g : {1, 2}) {
            groups[(size_t)g].group_parentnos = under_root;
            groups[(size_t)g].group_n_parents = 1;
        }
        groups[2].group_members = two_members;
        groups[2].group_nmembers = 1;
        // The first parent of group 3 is group 2, not root group 0, so its expense is refused,
        // while group 2 has parent 0 and passes.
        groups[3].group_parentnos = under_two;
        groups[3].group_n_parents = 1;
        // The group table of the deal is replaced for this case only. The old pointer and highest
        // number are kept so that both can be put back together at the end.
        GROUP **saved_v = cmop->cmo_vgroupp;
        const int saved_max = cmop->cmo_max_groupno;
        cmop->cmo_vgroupp = vgroups.data();
        // The highest group number, not the count: the table has 4 entries, 0 to 3.
        cmop->cmo_max_groupno = 3;
        cmop->cmo_root_groupp = &groups[0];
        cmop->cmo_root_group_kind = ROOT_GROUP_ROOT_LIST;
        EXPENSE exp;
        memset(&exp, 0, sizeof exp);
        strcpy(exp.exp_name, "FEE");
        exp.exp_pmtcalc = 1;
        exp.exp_groupno = c.groupno;
        CLASS root;
        memset(&root, 0, sizeof root);
        // Set up as in the ROOT_LIST rows of the test above, with 2 children and distribution 4.
        root.class_n_subclasses = 2;
        root.class_distrib_class = 4;
        cmop->cmo_first_expp = &exp;
        cmop->cmo_root_classp = &root;
        const int jump = deal.trapped([&] { cm_validate_expenses(cmop); });
        EXPECT_EQ(jump != 0, *c.msg != 0) << deal.msg();
        if (jump) {
            EXPECT_EQ(deal.msg(), c.msg);
        }
        cmop->cmo_first_expp = nullptr;
        cmop->cmo_root_classp = nullptr;
        cmop->cmo_root_groupp = nullptr;
        cmop->cmo_root_group_kind = 0;
        // Put back before vgroups is destroyed, so the deal ends with the table it started with.
        cmop->cmo_vgroupp = saved_v;
        cmop->cmo_max_groupno = saved_max;
    }
}

TEST(ValidateAfterParse, UnnamedExchangeTrancheReportedOnlyWithAFullCusip)
{
    struct Case {
        const char *cusip;
        int role;
        const char *type;
        int level;
        bool reported;
    };
    // Each later row changes one thing in the first, so a row that is not reported shows that its
    // own change is enough to silence the message. The deal has no exchange record, so X1 is
    // unnamed in all of them.
    const Case cases[] = {
        {"123456789", TRANCHE_ROLE_BOND, "SEQ", 1, true},
        {"12345678", TRANCHE_ROLE_BOND, "SEQ", 1, false}, // 8 characters
        {"", TRANCHE_ROLE_BOND, "SEQ", 1, false},
        {"123456789", TRANCHE_ROLE_MODELING_EXCHANGE, "SEQ", 1, false},
        {"123456789", TRANCHE_ROLE_BOND, "EXCH MODELING", 1, false},
        {"123456789", TRANCHE_ROLE_BOND, "SEQ", 0, false}, // below SERIOUS
    };
    for (const Case &c : cases) {
        OneRecordDeal deal("", c.level);
        TRANCHE tr;
        memset(&tr, 0, sizeof tr);
        strcpy(tr.t_name, "X1");
        strcpy(tr.t_cusip, c.cusip);
        tr.t_kind = TRANCHE_KIND_EXCHANGE;
        tr.t_role = (unsigned char)c.role;
        // t_type needs a writable character pointer, so the literal is copied into a string that
        // lives until the end of the pass.
        std::string type = c.type;
        tr.t_type = type.data();
        // The table is indexed by tranche number, so entry 0 is null and X1 sits at 1, which is
        // also the highest number set below.
        TRANCHE *vect[2] = {nullptr, &tr};
        deal.cmop->cmo_vtranches = vect;
        deal.cmop->cmo_vtranches_n = 1; // the highest tranche number
        const int jump = deal.trapped([&] { cm_validate_exchanges(deal.cmop); });
        EXPECT_EQ(jump != 0, c.reported) << c.cusip << " " << c.type;
        if (jump) {
            EXPECT_EQ(deal.msg(), "EXCHANGE tranche X1 is not defined in EXCHANGE");
        }
        // The tranche and its table are locals of this pass, so they are detached before the deal
        // is destroyed.
        deal.cmop->cmo_vtranches = nullptr;
        deal.cmop->cmo_vtranches_n = 0;
    }
}
