// Group settings and ledgers of the DEFINE record, on class trees made in
// code: WTR_LEDGER, OC_STRUCTURE, XRSFRAC, PREPAY (curves and scripts) and
// DEAL_DATA_FROM_CHILD.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/scripts/cmoscript.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/lang/cmodeal_forms.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmopars.h"
#include "engine/records/cmotolerance.h"
#include "support/class_tree_deal.h"
#include "support/deal_text.h"
#include "support/xrs_bands.h"
#include "sys/commutil_mem.h"

namespace {

// A deal with an expression parser and deal symbols on a class tree made
// in code; define() reads one DEFINE record under a trap.
struct FormDeal : testsupport::ClassTreeDeal {
    // Tests that expect a record to be read although it raises messages pass a level above 0 (10,
    // 12 or 20) and then call collect(). With the default 0 the tests expect such a record to fail
    // and read its text from msg().
    explicit FormDeal(int level = 0) : ClassTreeDeal(level)
    {
        char err[256] = "";
        int errpos = 0;
        // Parsing the constant "1" is only a way to get an expression handle for the environment.
        // The handle is set before cm_init_cmosymbl and before a record with a formula is read.
        cmop->cmo_cmoenvp->cmoenv_exprp = pars_expr_full("1", nullptr, nullptr, err, &errpos, nullptr, nullptr, &cmop->cmo_sys);
        cm_init_cmosymbl(cmop);
    }
    // Returns the trap's result: 0 when the record was read to its end, anything else when an
    // error stopped it.
    int define(const std::string &record)
    {
        set_record(record);
        // The cursor skips seven characters without looking at them, so every record passed in
        // must begin with "DEFINE" and exactly one blank. cm_pars_define then starts on the
        // keyword, such as WTR_LEDGER.
        cmop->cmo_pars_status.cmo_pars_cursorp += strlen("DEFINE ");
        return trapped([&] { cm_pars_define(cmop); });
    }
    // A class with a distribution kind (1 PRORATA 2 SUBORD 3 RULES 4 ROOTLIST).
    CLASS *kind(const std::string &name, int distrib, CLASS *parent = nullptr)
    {
        // Class numbers follow the order of creation, starting at 1. The ledger tests depend on
        // this: ROOT, G1, G2, A1 made in that order give G2 number 3 and A1 number 4, as in
        // "G2L:1:3" and "A1L:1:4".
        CLASS *c = cls(name, 0, parent);
        c->class_distrib_class = (uint8_t)distrib;
        return c;
    }
    // Gives the index of a defined variable, or -1 when no variable has that name. A slot without
    // a name yields NULL and is passed over before strcmp could read it.
    int slot(const char *name) const
    {
        for (int i = 0; i < cmop->cmo_n_definevars; i++)
            if (const char *n = cm_show_varname(cmop, i); n && strcmp(n, name) == 0) return i;
        return -1;
    }
    // Looks for text as a part of any message gathered so far. The tests call collect() before the
    // records whose messages they look up here.
    bool has(const std::string &text) const
    {
        for (const std::string &m : messages)
            if (m.find(text) != std::string::npos) return true;
        return false;
    }
};

// Reads before (when given) and then record, which must fail with a
// message holding msg.
void expect_error(FormDeal &d, const char *before, const char *record, const char *msg)
{
    // An ASSERT that fails in this helper leaves only the helper, so a loop that calls it goes on
    // with its next row. The trace puts the record's text into each failure report.
    SCOPED_TRACE(record);
    if (before) {
        ASSERT_EQ(d.define(before), 0) << d.msg();
    }
    EXPECT_NE(d.define(record), 0);
    EXPECT_NE(d.msg().find(msg), std::string::npos) << d.msg();
}

// Walks the chain from its head, so the strings show the order of the ledgers as well as their
// content, and a ledger declared twice appears twice. As the rows below show, the type is 0 for a
// collection, 1 for a class, 2 for a subaccount and 3 for a notional.
std::vector<std::string> ledger_list(CMO *cmop)
{
    std::vector<std::string> v;
    for (const WTR_LEDGER *lp = cmop->cmo_ledgers; lp; lp = lp->ledger_next)
        v.push_back(std::string(lp->ledger_name) + ":" + std::to_string(lp->ledger_entity_type) + ":" +
                    std::to_string(lp->ledger_entity_no));
    return v;
}

// ---- WTR_LEDGER ----

// ROOT (ROOTLIST) over G1 (RULES, over A1) and G2 (RULES); groups 0 to 2.
struct LedgerDeal : FormDeal {
    // The order matters: the classes come first, then finish() closes the tree, because a CLASS
    // ledger is refused before that. #S and #N must exist before a SUBACCOUNT or NOTIONAL record
    // names them.
    explicit LedgerDeal(int level = 0) : FormDeal(level)
    {
        root = kind("ROOT", 4);
        g1 = kind("G1", 3, root);
        g2 = kind("G2", 3, root);
        a1 = kind("A1", 0, g1);
        finish();
        group(1);
        group(2);
        // EXPECT is used because gtest's ASSERT macros return from the function and can't stand in
        // a constructor.
        EXPECT_EQ(define("DEFINE #S = 0"), 0) << msg();
        EXPECT_EQ(define("DEFINE #N = 0"), 0) << msg();
    }
    CLASS *root, *g1, *g2, *a1;
};

// The rows run on one deal and each list holds what all rows up to that point have left, so a row
// moved, added or removed changes the lists after it. A CLASS ledger can add two entries: its own,
// and a companion collection ledger for the group the class stands for.
TEST(WtrLedger, FormsCompanionsAndLookUp)
{
    LedgerDeal d;
    CMO *cmop = d.cmop;
    EXPECT_EQ(cm_get_ledger_p(cmop, LEDGER_COLLECTION, 0), nullptr); // no ledgers yet
    struct Row {
        const char *record;
        std::vector<std::string> list; // name:type:number of every ledger after the record
    };
    // The slots are looked up instead of written as numbers, so the expected lists hold whatever
    // other variables the deal has.
    const std::string S = std::to_string(d.slot("#S")), N = std::to_string(d.slot("#N"));
    const Row rows[] = {
        // No GROUP: group 0.
        {"DEFINE WTR_LEDGER \"COLL0\" = COLLECTION", {"COLL0:0:0"}},
        // The same name again for the same group: a second record, no error.
        {"DEFINE WTR_LEDGER \"COLL0\" = COLLECTION GROUP 0", {"COLL0:0:0", "COLL0:0:0"}},
        // The second child of a ROOTLIST root stands for group 2 (no ROOT_LIST group).
        {"DEFINE WTR_LEDGER \"G2L\" = CLASS \"G2\"", {"COLL0:0:0", "COLL0:0:0", "G2L:1:3", "G2L:0:2"}},
        // The root class stands for group 0, which has a ledger: no companion.
        {"DEFINE WTR_LEDGER \"ROOTL\" = CLASS \"ROOT\"", {"COLL0:0:0", "COLL0:0:0", "G2L:1:3", "G2L:0:2", "ROOTL:1:1"}},
        // Below a RULES parent: no companion.
        {"DEFINE WTR_LEDGER \"A1L\" = CLASS \"A1\"",
         {"COLL0:0:0", "COLL0:0:0", "G2L:1:3", "G2L:0:2", "ROOTL:1:1", "A1L:1:4"}},
        {"DEFINE WTR_LEDGER \"SUB\" = SUBACCOUNT #S CLASS \"G2\"",
         {"COLL0:0:0", "COLL0:0:0", "G2L:1:3", "G2L:0:2", "ROOTL:1:1", "A1L:1:4", "SUB:2:" + S}},
        {"DEFINE WTR_LEDGER \"NOTL\" = NOTIONAL #N",
         {"COLL0:0:0", "COLL0:0:0", "G2L:1:3", "G2L:0:2", "ROOTL:1:1", "A1L:1:4", "SUB:2:" + S, "NOTL:3:" + N}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.record);
        ASSERT_EQ(d.define(r.record), 0) << d.msg();
        EXPECT_EQ(ledger_list(cmop), r.list);
    }
    // Class ledgers are found by class number and collection ledgers by group number. The pair
    // must point at each other, which is checked from both ends.
    WTR_LEDGER *g2l = cm_get_ledger_p(cmop, LEDGER_CLASS, d.g2->class_no);
    WTR_LEDGER *coll2 = cm_get_ledger_p(cmop, LEDGER_COLLECTION, 2);
    ASSERT_TRUE(g2l && coll2);
    EXPECT_EQ(g2l->ledger_companion, coll2);
    EXPECT_EQ(coll2->ledger_companion, g2l);
    EXPECT_EQ(cm_get_ledger_p(cmop, LEDGER_CLASS, d.root->class_no)->ledger_companion, nullptr);
    // The SUB record named CLASS "G2", so the subaccount hangs on G2's ledger and points back to
    // it. It could be declared only because G2L was there already; the Errors test shows the
    // refusal for a class without a ledger.
    ASSERT_EQ(g2l->ledger_nsubaccounts, 1);
    WTR_LEDGER *sub = g2l->ledger_subaccounts[0];
    EXPECT_STREQ(sub->ledger_name, "SUB");
    EXPECT_EQ(sub->ledger_class_ledger, g2l);
    EXPECT_EQ(sub->ledger_is_subaccount, 1);
    // No record named G1 or group 1, so that group has no ledger. A number that no ledger carries
    // gives NULL as well.
    EXPECT_EQ(cm_get_ledger_p(cmop, LEDGER_COLLECTION, 1), nullptr);
    EXPECT_EQ(cm_get_ledger_p(cmop, LEDGER_NOTIONAL, 99), nullptr);
}

// The same record as in the test before gives another companion: G2 is still the second child of
// ROOT, but its group now comes from the second place in the root group's list, so it is 4 and not
// 2.
TEST(WtrLedger, RootListGroupNamesTheCompanionGroup)
{
    LedgerDeal d;
    // The root group is a ROOT_LIST of groups 3 and 4: the second child stands for group 4.
    GROUP *r = d.group(5);
    // The order of these two calls decides the result. With 4 added before 3, the second child
    // would stand for group 3.
    d.subgroup(5, 3);
    d.subgroup(5, 4);
    // The pointer and the kind are set together by hand, since no record in this test declares a
    // root group.
    d.cmop->cmo_root_groupp = r;
    d.cmop->cmo_root_group_kind = ROOT_GROUP_ROOT_LIST;
    ASSERT_EQ(d.define("DEFINE WTR_LEDGER \"G2L\" = CLASS \"G2\""), 0) << d.msg();
    EXPECT_EQ(ledger_list(d.cmop), (std::vector<std::string>{"G2L:1:3", "G2L:0:4"}));
    // The root class stands for the root group.
    ASSERT_EQ(d.define("DEFINE WTR_LEDGER \"R\" = CLASS \"ROOT\""), 0) << d.msg();
    // The companion takes the name of the class ledger it was made for, and it is filed under 5,
    // the number of the root group.
    EXPECT_STREQ(cm_get_ledger_p(d.cmop, LEDGER_COLLECTION, 5)->ledger_name, "R");
}

TEST(WtrLedger, Errors)
{
    struct Row {
        const char *before, *record, *msg;
    };
    const Row rows[] = {
        {nullptr, "DEFINE WTR_LEDGER \"X\" = GROUPS 1", "Not a valid keyword"},
        {nullptr, "DEFINE WTR_LEDGER \"X\" = CLASS \"NOPE\"", "unknown class name \"NOPE\""},
        {nullptr, "DEFINE WTR_LEDGER \"X\" = SUBACCOUNT #S CLASS \"A1\"", "class \"A1\" must be a ledger class"},
        {"DEFINE WTR_LEDGER \"X\" = COLLECTION GROUP 1", "DEFINE WTR_LEDGER \"Y\" = COLLECTION GROUP 1",
         "COLLECTION GROUP \"1\" can't be associated with 2 ledgers: \"X\" and \"Y\""},
    };
    // A new deal for every row, so that a ledger left by one row can't cause or hide the error of
    // the next.
    for (const Row &r : rows) {
        LedgerDeal d;
        expect_error(d, r.before, r.record, r.msg);
    }
    FormDeal early;
    // ROOT exists here but finish() has not been called. The record is refused for that reason,
    // not because of an unknown name.
    early.kind("ROOT", 4);
    EXPECT_NE(early.define("DEFINE WTR_LEDGER \"X\" = CLASS \"ROOT\""), 0);
    EXPECT_EQ(early.msg(), "ledger class definition must come after class tree definition");
}

TEST(WtrLedger, DistributionChecksAreModerate)
{
    // At level 10 both checks give a message and let the record through. The tree breaks both
    // rules: ROOT is SUBORD, and so is A, the parent of B.
    FormDeal d(10);
    CLASS *root = d.kind("ROOT", 2);
    CLASS *a = d.kind("A", 2, root);
    d.kind("B", 1, a);
    d.finish();
    d.collect();
    ASSERT_EQ(d.define("DEFINE WTR_LEDGER \"R\" = CLASS \"ROOT\""), 0);
    EXPECT_TRUE(d.has("ledger class \"ROOT\" must be DISTRB_CLASS RULES"));
    ASSERT_EQ(d.define("DEFINE WTR_LEDGER \"B\" = CLASS \"B\""), 0);
    EXPECT_TRUE(d.has("parent classes of ledger class \"B\" must be DISTRB_CLASS RULES"));
    // One message for each record: B has two ancestors that are not RULES, yet they are reported
    // once.
    ASSERT_EQ(d.messages.size(), 2u);
    // The checks do not stop the declaration: the root still gets its companion.
    EXPECT_EQ(ledger_list(d.cmop), (std::vector<std::string>{"R:1:1", "R:0:0", "B:1:3"}));
}

// ---- OC_STRUCTURE ----

TEST(OcStructure, FieldsAndDefaultLists)
{
    FormDeal d;
    CLASS *root = d.kind("ROOT", 2);
    CLASS *a = d.kind("A", 0, root), *b = d.kind("B", 0, root), *c = d.kind("C", 0, root);
    d.finish();
    // CLASS_LIST stands before CLASS_TARGPCT because the percentage is stored by the class's place
    // in the list. "B" is the second class of A, B, C, so 12.5 goes to index 1 and index 0 stays
    // 0.
    ASSERT_EQ(d.define("DEFINE OC_STRUCTURE CLASS_LIST DEFAULT CLASS_TARGPCT \"B\" INIT 12.5 INIT_OCT 1.5 FLOOR_OCT 0.5 "
                       "STEPDOWN_MONTH 37 STEPDOWN_TEST STICKY 1"),
              0)
        << d.msg();
    const OC_STRUCTURE *ocp = d.cmop->cmo_vgroupp[0]->group_oc_structure;
    ASSERT_NE(ocp, nullptr);
    // The count is asserted first because the next line reads three pointers from the array.
    ASSERT_EQ(ocp->oc_nclasses, 3);
    EXPECT_EQ(std::vector<CLASS *>(ocp->oc_classes, ocp->oc_classes + 3), (std::vector<CLASS *>{a, b, c}));
    EXPECT_EQ(ocp->oc_init_targpct[0], 0.0);
    EXPECT_EQ(ocp->oc_init_targpct[1], 12.5);
    EXPECT_EQ(ocp->oc_init_oct, 1.5);
    EXPECT_EQ(ocp->oc_floor_oct, 0.5);
    EXPECT_EQ(ocp->oc_stepdown_month, 37);
    EXPECT_EQ(ocp->oc_stepdown_test_mode, 1);
    EXPECT_NE(ocp->oc_stepdown_test, nullptr);
    EXPECT_EQ(ocp->oc_dynamic_targpct[1], nullptr);

    // Named classes, a DYNAMIC formula and the step-up formulas.
    d.group(1);
    // A written list keeps its own order, not that of the tree: "C" takes index 0 and "A" index 1,
    // so the formula 2 + 1 belongs at index 1.
    ASSERT_EQ(d.define("DEFINE OC_STRUCTURE GROUP 1 CLASS_LIST \"C\" + \"A\" CLASS_TARGPCT \"A\" DYNAMIC 2 + 1 "
                       "STEPDOWN_OCT 3"),
              0)
        << d.msg();
    const OC_STRUCTURE *oc1 = d.cmop->cmo_vgroupp[1]->group_oc_structure;
    ASSERT_EQ(oc1->oc_nclasses, 2);
    EXPECT_EQ(oc1->oc_classes[0], c);
    EXPECT_EQ(oc1->oc_classes[1], a);
    EXPECT_NE(oc1->oc_dynamic_targpct[1], nullptr);
    EXPECT_NE(oc1->oc_stepdown_oct, nullptr); // a formula ends where the next keyword begins
    EXPECT_EQ(oc1->oc_groupno, 1);
    d.group(2);
    // The trigger must be defined first, since STEPUP_TRIGGER looks it up by name and refuses an
    // unknown one.
    ASSERT_EQ(d.define("DEFINE TRIGGER \"T\""), 0) << d.msg();
    ASSERT_EQ(d.define("DEFINE OC_STRUCTURE GROUP 2 STEPUP_TRIGGER \"T\" STEPUP_OCT_INIT 3 STEPUP_OCT_STEPDOWN 4"), 0)
        << d.msg();
    const OC_STRUCTURE *oc2 = d.cmop->cmo_vgroupp[2]->group_oc_structure;
    EXPECT_EQ(oc2->oc_stepup_trigger, cm_trigname_p(d.cmop, "T"));
    // The comparison above would also hold if both sides were NULL, so the pointer is checked on
    // its own.
    EXPECT_NE(oc2->oc_stepup_trigger, nullptr);
    EXPECT_NE(oc2->oc_stepup_oct_init, nullptr);
    EXPECT_NE(oc2->oc_stepup_oct_stepdown, nullptr);

    // Group 2 of a ROOTLIST root: the root's second subclass's classes.
    FormDeal r;
    CLASS *rroot = r.kind("ROOT", 4);
    // G2 is the second child of ROOT and so supplies the list for group 2. Its direct children X
    // and Y are taken; A, under G1, and Y1, one level further down, are not.
    CLASS *g1 = r.kind("G1", 2, rroot), *g2 = r.kind("G2", 2, rroot);
    r.kind("A", 0, g1);
    CLASS *x = r.kind("X", 0, g2), *y = r.kind("Y", 2, g2);
    CLASS *y1 = r.kind("Y1", 0, y);
    // The mark sits on the child but decides about the parent. In the Errors test below, S has an
    // unmarked child S1 and the default list is refused because of S.
    y1->class_markbits |= CLASS_MARK_DUMMY; // Y is an allocation class
    r.finish();
    r.group(2);
    ASSERT_EQ(r.define("DEFINE OC_STRUCTURE GROUP 2 CLASS_LIST DEFAULT"), 0) << r.msg();
    const OC_STRUCTURE *ocr = r.cmop->cmo_vgroupp[2]->group_oc_structure;
    ASSERT_EQ(ocr->oc_nclasses, 2);
    EXPECT_EQ(ocr->oc_classes[0], x);
    EXPECT_EQ(ocr->oc_classes[1], y);
}

TEST(OcStructure, Errors)
{
    struct Row {
        const char *before, *record, *msg;
    };
    // In the first row the record without GROUP already stands for group 0, so GROUP 0 meets a
    // structure that exists.
    const Row rows[] = {
        {"DEFINE OC_STRUCTURE INIT_OCT 1", "DEFINE OC_STRUCTURE GROUP 0 INIT_OCT 2", "OC_STRUCTURE for group 0 already defined"},
        {nullptr, "DEFINE OC_STRUCTURE CLASS_LIST \"A\" CLASS_LIST \"B\"", "OC class list already defined for group 0"},
        {nullptr, "DEFINE OC_STRUCTURE CLASS_LIST \"A\" + \"NOPE\"", "Unknown class name: NOPE"},
        {nullptr, "DEFINE OC_STRUCTURE CLASS_LIST \"A\" + \"A\"", "class A defined twice in CO class list"},
        {nullptr, "DEFINE OC_STRUCTURE GROUP 1 CLASS_LIST DEFAULT",
         "Can't create default OC class list: group 1 is not a rootlist group"},
        {nullptr, "DEFINE OC_STRUCTURE CLASS_LIST DEFAULT",
         "Can't create default OC class list: class S is not an ground or allocation class"},
        // CLASS_TARGPCT before CLASS_LIST.
        {nullptr, "DEFINE OC_STRUCTURE CLASS_TARGPCT \"A\" INIT 5", "class A is not part of the OC class list"},
        {nullptr, "DEFINE OC_STRUCTURE STEPUP_TRIGGER \"NOTRIG\"", "Unknown trigger name: NOTRIG"},
        {nullptr, "DEFINE OC_STRUCTURE STEPDOWN_CPR 1", "Not a valid keyword"},
    };
    for (const Row &r : rows) {
        FormDeal d;
        // ROOT over A and S, with S1 below S. ROOT is SUBORD, not ROOTLIST, which is why the
        // default list for group 1 fails although the group exists.
        CLASS *root = d.kind("ROOT", 2);
        d.kind("A", 0, root);
        CLASS *s = d.kind("S", 2, root);
        d.kind("S1", 0, s);
        d.finish();
        d.group(1);
        expect_error(d, r.before, r.record, r.msg);
    }
}

// ---- XRSFRAC ----

TEST(XrsFrac, BandsCheckMarksAndRedefinition)
{
    FormDeal d(12);
    GROUP *gp = d.group(1);
    // Two bands, numbered from 1 in the records and from 0 in the array: XRS 2 is group_v_xrsp[1],
    // while 0 and 3 are out of range.
    testsupport::add_xrs_bands(d.cmop, gp, 2);
    EXPECT_NE(d.define("DEFINE XRSFRAC GROUP 1 XRS 3 = 0.5"), 0);
    EXPECT_EQ(d.msg(), "bad XRS number");
    EXPECT_NE(d.define("DEFINE XRSFRAC GROUP 1 XRS 0 = 0.5"), 0);
    EXPECT_EQ(d.msg(), "bad XRS number");
    // A refused record must leave the mark as it was. It is 0 before the first accepted record, 1
    // after a plain one and 2 once NO_CHECK was given.
    EXPECT_EQ(gp->group_xrsfrac_check, 0);

    ASSERT_EQ(d.define("DEFINE XRSFRAC GROUP 1 XRS 2 = 0.5"), 0) << d.msg();
    EXPECT_EQ(gp->group_xrsfrac_check, 1);
    EXPECT_NE(gp->group_v_xrsp[1]->xrs_frac_expr, nullptr);
    EXPECT_EQ(gp->group_v_xrsp[0]->xrs_frac_expr, nullptr);
    d.collect();
    ASSERT_EQ(d.define("DEFINE XRSFRAC NO_CHECK GROUP 1 XRS 2 = 0.25"), 0) << d.msg();
    EXPECT_TRUE(d.has("XRSFRAC for group 1 xrs 2 defined twice"));
    EXPECT_EQ(gp->group_xrsfrac_check, 2);
    ASSERT_NE(gp->group_v_xrsp[1]->xrs_frac_expr, nullptr);
    // A later record without NO_CHECK keeps the mark.
    ASSERT_EQ(d.define("DEFINE XRSFRAC GROUP 1 XRS 1 = 0.1"), 0) << d.msg();
    EXPECT_EQ(gp->group_xrsfrac_check, 2);
}

// ---- PREPAY PPC and DRAW_PPC ----

TEST(PrepayPpc, StepAndRequiredValues)
{
    struct Row {
        const char *record;
        int group;
        bool draw;
        double step;
    };
    // A step is either given as STEP_CPR or worked out as (END - START) / (RISE_PERS - 1). With
    // one rising period that divisor would be 0, so the whole difference is the step.
    const Row rows[] = {
        // (20 - 6) / (30 - 1)
        {"DEFINE PREPAY PPC GROUP 1 RISE_PERS 30 START_CPR 6 END_CPR 20", 1, false, 14.0 / 29.0},
        // one rising period: END - START
        {"DEFINE PREPAY PPC GROUP 1 RISE_PERS 1 START_CPR 6 END_CPR 20", 1, false, 14.0},
        // 100 % PSA: (6 - 0.2) / 29 = 0.2
        {"DEFINE PREPAY PPC RISE_PERS 30 START_CPR 0.2 END_CPR 6", 0, false, 0.2},
        {"DEFINE PREPAY DRAW_PPC GROUP 1 RISE_PERS 10 START_CPR 1 END_CPR 5 STEP_CPR 0.5", 1, true, 0.5},
        // A ramp needs none of the three.
        {"DEFINE PREPAY PPC GROUP 1 RAMP 1 2 3", 1, false, PPC_NOT_GIVEN},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.record);
        FormDeal d;
        d.group(1);
        ASSERT_EQ(d.define(r.record), 0) << d.msg();
        const GROUP *gp = d.cmop->cmo_vgroupp[r.group];
        // The two curves live in separate fields of the group, each with its own flag. The curve
        // not named in the record must stay NULL.
        const PPC *ppcp = r.draw ? gp->group_draw_ppcp : gp->group_ppc;
        ASSERT_NE(ppcp, nullptr);
        EXPECT_EQ(r.draw ? gp->group_ppc : gp->group_draw_ppcp, nullptr);
        EXPECT_EQ(r.draw ? gp->group_draw_ppc : gp->group_prepay_ppc, 1);
        // A tolerance is needed because quotients such as 5.8 / 29 are not exact in binary.
        EXPECT_NEAR(ppcp->ppc_step_cpr, r.step, 1e-12);
    }
    struct Err {
        const char *before, *record, *msg;
    };
    // Each of the three "required" rows leaves out just one of RISE_PERS, START_CPR and END_CPR,
    // so each message can be tied to the missing value.
    const Err errs[] = {
        {"DEFINE PREPAY PPC RAMP 1", "DEFINE PREPAY PPC RAMP 2", "PREPAY PPC can't be defined twice for same group!"},
        {"DEFINE PREPAY DRAW_PPC RAMP 1", "DEFINE PREPAY DRAW_PPC RAMP 2",
         "PREPAY DRAW_PPC can't be defined twice for same group!"},
        {nullptr, "DEFINE PREPAY PPC START_CPR 1 END_CPR 2", "RISING_PER required in define PREPAY PPC"},
        {nullptr, "DEFINE PREPAY PPC RISE_PERS 3 END_CPR 2", "START_CPR required in define PREPAY PPC"},
        {nullptr, "DEFINE PREPAY PPC RISE_PERS 3 START_CPR 2", "END_CPR required in define PREPAY PPC"},
        {nullptr, "DEFINE PREPAY PSA GROUP 1", "Not a valid keyword"},
    };
    for (const Err &e : errs) {
        FormDeal d;
        expect_error(d, e.before, e.record, e.msg);
    }
}

// ---- PREPAY SCRIPT ----

// Reads DEFINE records followed by their scripts from a text in memory.
int define_text(FormDeal &d, const std::string &text)
{
    // Static, so that the bytes handed to start_memory_text outlive this call. The next call
    // overwrites them, so only one text can be in use at a time.
    static std::string keep;
    keep = text;
    testsupport::start_memory_text(d.cmop, keep.data(), keep.size());
    return d.trapped([&] {
        // This reads the DEFINE line and sets the cursor, so it must come before the cursor is
        // moved. The script's lines stay in the text for cm_pars_define to read.
        cm_rdrec_v3(d.cmop, 1, 3, nullptr);
        d.cmop->cmo_pars_status.cmo_pars_cursorp += strlen("DEFINE ");
        cm_pars_define(d.cmop);
    });
}

TEST(PrepayScript, NamedAndPrimaryScripts)
{
    FormDeal d(12);
    CMO *cmop = d.cmop;
    // The first newline ends the DEFINE record and is not part of the script, which is why the
    // kept source is "{\n}\n".
    const std::string body = "\n{\n}\n";
    ASSERT_EQ(define_text(d, "DEFINE PREPAY SCRIPT \"S1\" FULLNAME \"First script\"" + body), 0) << d.msg();
    ASSERT_EQ(define_text(d, "DEFINE PREPAY SCRIPT \"S2\"" + body), 0) << d.msg();
    ASSERT_EQ(cmop->cmo_n_prepay_scripts, 2);
    EXPECT_STREQ(cmop->cmo_prepay_script_names[0], "S1");
    EXPECT_STREQ(cmop->cmo_prepay_scripts[0]->sh_name, "S1");
    EXPECT_STREQ(cmop->cmo_prepay_scripts[0]->sh_fullname, "First script");
    EXPECT_EQ(cmop->cmo_prepay_scripts[0]->sh_type, 1);
    EXPECT_EQ(cmop->cmo_prepay_scripts[1]->sh_fullname, nullptr);
    // Scripts with a name but without PRIMARY go only into the two parallel arrays of names and
    // handles.
    EXPECT_EQ(cmop->cmo_prepay_scriptp, nullptr);
    // The state is 3 after scripts read without error; the test below finds 1 after a script that
    // failed.
    EXPECT_EQ(cmop->cmo_prepay_script_state, 3);

    // Named PRIMARY: the primary script, not a named one.
    ASSERT_EQ(define_text(d, "DEFINE PREPAY SCRIPT \"P\" PRIMARY" + body), 0) << d.msg();
    ASSERT_NE(cmop->cmo_prepay_scriptp, nullptr);
    EXPECT_STREQ(cmop->cmo_prepay_scriptp->sh_name, "P");
    // The handle keeps its source, for the child deals that take it.
    EXPECT_STREQ(cmop->cmo_prepay_scriptp->sh_source, "{\n}\n");
    EXPECT_EQ(cmop->cmo_n_prepay_scripts, 2);
    ASSERT_NE(cmop->cmo_prepay_script_buf, nullptr);

    // No script follows in this record, and the message is still the one about the name. rfind
    // with position 0 compares only the beginning of the message, so its end is left open.
    EXPECT_NE(d.define("DEFINE PREPAY SCRIPT \"S1\""), 0);
    EXPECT_EQ(d.msg().rfind("For deal TESTDEAL PREPAY SCRIPT name \"S1\" is duplicated", 0), 0u) << d.msg();
    // 21 characters: one too many.
    EXPECT_NE(d.define("DEFINE PREPAY SCRIPT \"ABCDEFGHIJKLMNOPQRSTU\""), 0);
    EXPECT_EQ(d.msg().rfind("PREPAY SCRIPT name, ABCDEFGHIJKLMNOPQRST, exceeds max length, 20", 0), 0u) << d.msg();
    EXPECT_EQ(cmop->cmo_n_prepay_scripts, 2);

    // A second primary: the EXTENDED message, and the new one replaces the old.
    d.collect();
    // A script without a name counts as primary, and its name is then an empty string, not NULL.
    ASSERT_EQ(define_text(d, "DEFINE PREPAY SCRIPT" + body), 0) << d.msg();
    EXPECT_TRUE(d.has("PRIMARY PREPAY SCRIPT defined more than once"));
    EXPECT_STREQ(cmop->cmo_prepay_scriptp->sh_name, "");
}

// Script errors: at a level above SCRIPT (LIGHT) each message is a graded
// SCRIPT message; at SERIOUS the first one stops the deal.
TEST(PrepayScript, ScriptErrorsByLevel)
{
    const std::string text = "DEFINE PREPAY SCRIPT \"S1\"\n{\nELSE\nBREAK\n}\n";
    {
        FormDeal d(20);
        d.collect();
        // The result is not checked here; the messages are. Each error gets its own message with
        // grade 8, and the summary follows after them.
        define_text(d, text);
        ASSERT_GE(d.messages.size(), 3u);
        EXPECT_EQ(d.messages[0], "(line 3) ELSE statement not attached to an IF statement");
        EXPECT_EQ(d.levels[0], 8);
        EXPECT_EQ(d.messages[1], "(line 4) BREAK can only be used within FOR/WHILE loop");
        EXPECT_EQ(d.levels[1], 8);
        EXPECT_EQ(d.messages[2], "prepay script errors");
    }
    FormDeal d(1);
    // At level 1 reading stops at the ELSE, so msg() holds that error and not the one about BREAK
    // or the summary.
    EXPECT_NE(define_text(d, text), 0);
    EXPECT_EQ(d.msg().rfind("(line 3) ELSE statement not attached to an IF statement", 0), 0u) << d.msg();
    EXPECT_EQ(d.cmop->cmo_prepay_script_state, 1);
}

// ---- DEAL_DATA_FROM_CHILD ----

TEST(DealDataFromChild, FormsExcludeEachOther)
{
    // One deal for all rows, each starting from the state the row before left. The mode is 1 for
    // the whole-deal form, 2 for a group form, 3 for GROUP AUTO and 0 when none was accepted. The
    // whole-deal name is kept on group 0, and the third row shows that a group form clears it.
    FormDeal d(12);
    d.group(1);
    d.collect();
    CMO *cmop = d.cmop;
    GROUP *g0 = cmop->cmo_vgroupp[0], *g1 = cmop->cmo_vgroupp[1];
    struct Row {
        const char *record;
        int mode;
        const char *g0name, *g1name, *msg; // msg: the one message the record raises, or NULL
    };
    const Row rows[] = {
        {"DEFINE DEAL_DATA_FROM_CHILD \"CHILD1\"", 1, "CHILD1", nullptr, nullptr},
        {"DEFINE DEAL_DATA_FROM_CHILD \"CHILD2\"", 1, "CHILD2", nullptr,
         "For deal TESTDEAL: Duplicated DEFINE DEAL_DATA_FROM_CHILD \"CHILD2\""},
        {"DEFINE DEAL_DATA_FROM_CHILD GROUP 1 \"C1\"", 2, nullptr, "C1",
         "For deal TESTDEAL: DEFINE DEAL_DATA_FROM_CHILD \"CHILD2\" could not be combined with DEFINE "
         "DEAL_DATA_FROM_CHILD for GROUP"},
        // The whole-deal form after a group form is dropped; the group form stays in force.
        {"DEFINE DEAL_DATA_FROM_CHILD \"CHILD3\"", 2, nullptr, "C1",
         "For deal TESTDEAL: DEFINE DEAL_DATA_FROM_CHILD \"CHILD3\" could not be combined with DEFINE "
         "DEAL_DATA_FROM_CHILD for GROUP"},
        {"DEFINE DEAL_DATA_FROM_CHILD GROUP AUTO", 2, nullptr, "C1",
         "For deal TESTDEAL: DEFINE DEAL_DATA_FROM_CHILD GROUP xxx could not be combined with DEFINE "
         "DEAL_DATA_FROM_CHILD GROUP AUTO"},
        {"DEFINE DEAL_DATA_FROM_CHILD GROUP 1 \"C1B\"", 2, nullptr, "C1B",
         "For deal TESTDEAL: Duplicated DEFINE DEAL_DATA_FROM_CHILD for GROUP \"1\" "},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.record);
        // Cleared for each row, because the last check compares the whole list and not just a part
        // of it.
        d.messages.clear();
        ASSERT_EQ(d.define(r.record), 0) << d.msg();
        EXPECT_EQ(cmop->cmo_child_data_mode, r.mode);
        // A NULL name is turned into "" on both sides, since a std::string can't be built from
        // NULL.
        EXPECT_EQ(g0->group_child_deal_name ? std::string(g0->group_child_deal_name) : "", r.g0name ? r.g0name : "");
        EXPECT_EQ(g1->group_child_deal_name ? std::string(g1->group_child_deal_name) : "", r.g1name ? r.g1name : "");
        EXPECT_EQ(d.messages, r.msg ? std::vector<std::string>{r.msg} : std::vector<std::string>{});
    }

    // A second deal is needed to reach mode 3: once a group form is in force, GROUP AUTO is
    // dropped. In the other order the group form wins, and the mode goes from 3 to 2.
    FormDeal a(12);
    a.group(1);
    a.collect();
    ASSERT_EQ(a.define("DEFINE DEAL_DATA_FROM_CHILD GROUP AUTO"), 0);
    EXPECT_EQ(a.cmop->cmo_child_data_mode, 3);
    ASSERT_EQ(a.define("DEFINE DEAL_DATA_FROM_CHILD GROUP 1 \"X\""), 0);
    EXPECT_EQ(a.cmop->cmo_child_data_mode, 2);
    EXPECT_TRUE(a.has("could not be combined with DEFINE DEAL_DATA_FROM_CHILD GROUP AUTO"));
}

// Both forms are tried, one with a step up to the parent directory and one with a plain separator
// inside the name.
TEST(DealDataFromChild, ChildNamesThatLeaveTheDealDirectoryAreRefused)
{
    for (const char *record : {"DEFINE DEAL_DATA_FROM_CHILD \"../OTHER\"", "DEFINE DEAL_DATA_FROM_CHILD GROUP 1 \"A/B\""}) {
        SCOPED_TRACE(record);
        FormDeal d;
        d.group(1);
        EXPECT_NE(d.define(record), 0);
        EXPECT_NE(d.msg().find("DEFINE DEAL_DATA_FROM_CHILD: file name"), std::string::npos) << d.msg();
        // The refusal comes before anything is stored: the mode stays 0 and group 1 gets no name.
        EXPECT_EQ(d.cmop->cmo_child_data_mode, 0);
        EXPECT_EQ(d.cmop->cmo_vgroupp[1]->group_child_deal_name, nullptr);
    }
}

} // namespace
