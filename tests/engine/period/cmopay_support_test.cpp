// The SUPPORT_BASIS formula basis of classes read by the CLASS reader, and
// the period's support refresh, with and without the credit-support pass.
// Tree: ROOT over SENIOR (A1, A2) and SUB (B); the formula sits on SENIOR
// (issue value 5000, formula 1000 + 2000).
#include <gtest/gtest.h>

#include <string>

#include "engine/lang/cmopars.h"
#include "engine/period/cmopay_classtree.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/waterfall/cmorules_run.h"
#include "support/records_deal.h"


namespace {

// Builds one tranche record; rest continues the line after the word Block, so it carries the
// amount, rate, delay and next date.
std::string tranche(const char *name, const char *type, const char *rest)
{
    return std::string("! TRANCHE \"") + name + "\" " + type + "\n   Block " + rest + "\n";
}

// Each class names tranches or classes that stand earlier in the text. SENIOR alone carries a
// formula, and its issue value 5000 differs from the formula's 3000, so a result shows which of
// the two was read.
const std::string kTree = tranche("A1", "FIX_SEN", "$ 600000 at 5 Delay 24 Next 20200225") +
                          tranche("A2", "FIX_SEN", "$ 400000 at 5 Delay 24 Next 20200225") +
                          tranche("B", "FIX_MEZ", "$ 100000 at 5 Delay 24 Next 20200225") +
                          "! CLASS \"A1C\" WRITEDOWN_BAL PRORATA = \"A1\"\n"
                          "! CLASS \"A2C\" WRITEDOWN_BAL PRORATA = \"A2\"\n"
                          "! CLASS \"SENIOR\" WRITEDOWN_BAL PRORATA = \"A1C\" \"A2C\", SUPPORT_BASIS = 1000 + 2000 ORIG 5000\n"
                          "! CLASS \"SUB\" WRITEDOWN_BAL PRORATA = \"B\"\n"
                          "! CLASS \"ROOT\" WRITEDOWN_BAL SUBORD = \"SENIOR\" \"SUB\"\n";

// Loads the tree and looks up the classes the tests use. A failed load leaves the pointers null,
// which each test checks before it goes on.
struct BasisDeal : testsupport::RecordsDeal {
    CLASS *root = nullptr, *senior = nullptr, *sub = nullptr, *a1c = nullptr;
    BasisDeal() : RecordsDeal(2)
    {
        const int rc = load(kTree);
        EXPECT_EQ(rc, 0) << msg();
        if (rc) return;
        senior = get_class_classp_choice(cmop, "SENIOR");
        sub = get_class_classp_choice(cmop, "SUB");
        root = get_class_classp_choice(cmop, "ROOT");
        a1c = get_class_classp_choice(cmop, "A1C");
    }
};

TEST(SupportFormulaBasis, SourceClassAndWhen)
{
    BasisDeal d;
    ASSERT_NE(d.senior, nullptr);
    ASSERT_NE(d.senior->class_support_basis_expr, nullptr);
    EXPECT_DOUBLE_EQ(d.senior->class_orig_support_basis, 5000);
    // when 1 asks for the issue value, 0 for the formula evaluated now. up_only 1 stops the search
    // from going down to a first subclass. SUB finds nothing although its sibling SENIOR has a
    // formula: the search does not go up to ROOT and down again.
    struct Row {
        const char *what;
        CLASS *c;
        int when, up_only;
        double want;
        int found;
    } rows[] = {
        {"own formula at issue: the issue value", d.senior, 1, 0, 5000, 1},
        {"own formula now: evaluated", d.senior, 0, 0, 3000, 1},
        {"a subclass takes its parent's", d.a1c, 0, 1, 3000, 1},
        {"the root looks down to its first subclass", d.root, 1, 0, 5000, 1},
        {"but not when searching upward only", d.root, 1, 1, 0, 0},
        {"SUB: no formula above it, none in its first subclass", d.sub, 0, 0, 0, 0},
        {"no class", nullptr, 0, 0, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // Starting at -1, which no row expects, shows a call that leaves found unset.
        int found = -1;
        double v = -1;
        const int rc = d.deal.trapped([&] { v = cm_support_formula_basis(d.cmop, r.c, r.when, 0, r.up_only, &found); });
        ASSERT_EQ(rc, 0) << d.msg();
        EXPECT_DOUBLE_EQ(v, r.want);
        EXPECT_EQ(found, r.found);
    }
}

TEST(SupportFormulaBasis, LatestUpdateValueIsStoredThenRead)
{
    BasisDeal d;
    ASSERT_NE(d.senior, nullptr);
    double stored = -1, read = -1;
    int found = 0;
    const int rc = d.deal.trapped([&] {
        // The fourth argument 1 stores instead of returning. Called on A1C, which has no formula,
        // it evaluates its parent's 1000 + 2000 and keeps the 3000 in SENIOR's record.
        stored = cm_support_formula_basis(d.cmop, d.a1c, 4, 1, 0, &found);
        // The same call with 0 reads the stored amount back, again by way of A1C; found may be
        // null.
        read = cm_support_formula_basis(d.cmop, d.a1c, 4, 0, 0, nullptr);
    });
    ASSERT_EQ(rc, 0) << d.msg();
    EXPECT_EQ(found, 1);
    EXPECT_EQ(stored, 0); // storing returns nothing
    EXPECT_DOUBLE_EQ(d.senior->class_asof_support_basis, 3000);
    EXPECT_DOUBLE_EQ(read, 3000);
}

TEST(SupportInfo, RefreshOnlyWithTheCreditSupportPass)
{
    BasisDeal d;
    ASSERT_NE(d.root, nullptr);
    d.cmop->cmo_root_classp = d.root;
    // With the pass off, only the absence of an error is checked.
    d.cmop->cmo_support_enabled = 0;
    EXPECT_EQ(d.deal.trapped([&] { cm_calc_support_info(d.cmop); }), 0) << d.msg();
    // With the pass on, the refresh fills the tree: SENIOR has SUB below
    // it, SUB nothing.
    d.cmop->cmo_support_enabled = 1;
    // A mark the refresh must overwrite, so the 0 expected below proves that it wrote the field.
    d.sub->class_cs_sub[2] = -1;
    CLASS *tops[1] = {d.root}; // the record reader alone builds no top-class vector
    CLASS **saved_tops = d.cmop->cmo_vtop_classes;
    const int saved_n = d.cmop->cmo_n_top_classes;
    // tops is a local array that dies before d does, so the deal's own vector is put back right
    // after the call. The check between them is an EXPECT, which lets the restore run even when it
    // fails.
    d.cmop->cmo_vtop_classes = tops, d.cmop->cmo_n_top_classes = 1;
    EXPECT_EQ(d.deal.trapped([&] { cm_calc_support_info(d.cmop); }), 0) << d.msg();
    d.cmop->cmo_vtop_classes = saved_tops, d.cmop->cmo_n_top_classes = saved_n;
    EXPECT_DOUBLE_EQ(d.sub->class_cs_sub[2], 0);
    EXPECT_DOUBLE_EQ(d.senior->class_cs_sub[2], d.sub->class_support_bal);
    d.cmop->cmo_root_classp = nullptr;
}

} // namespace
