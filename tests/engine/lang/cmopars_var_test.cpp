// #var names at the cursor, DEFINE VARNAMES and the DEFINEVAR lists.
#include <gtest/gtest.h>

#include <string>

#include "engine/symbols/cmosymbl.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmopars.h"
#include "support/formula_deal.h"

using testsupport::FormulaDeal;

namespace {

// Puts the text in the record and runs cm_pars_varname2 under trapped. The result is the slot, -1
// when the name is not found and not required, or -2 when a raise came before any answer. The
// raise code goes to jump, which is written on every call and so must not be null.
int read_var(FormulaDeal &deal, const std::string &text, int required, int create, int index, int *jump)
{
    deal.set_record(text);
    int v = -2;
    *jump = deal.trapped([&] { v = cm_pars_varname2(deal.cmop, required, create, index); });
    return v;
}

// All rows share one deal, so the slots they create add up: #A.B"&~ takes 15, the first free one,
// and V33 then gets 16. Moving or adding a creating row shifts the numbers after it.
TEST(VarNames, LookUpCreateAndSubscripts)
{
    struct Row {
        const char *text;
        int create, index;
        int slot;        // -2: raised
        const char *msg; // message prefix of a raise
        long end;        // cursor after the read (when no raise)
    };
    // #T starts at slot 11 with subscript 0, so #T[3] is 11 + 3 = 14 and #T[4] lies one past its
    // end. A name runs on through dots, quotes, & and ~ up to the blank, which gives the end 7.
    // V33 is a name of its own, not V3 followed by a 3.
    const Row rows[] = {
        {"V3 + 1", 0, 0, 3, "", 2},
        {"#X(", 0, 0, 10, "", 2},
        {"#T[3]", 0, 1, 14, "", 5},
        {"#T [ 2 ]", 0, 1, 13, "", 8},
        {"#T[4]", 0, 1, -2, "bad array index value", 0},
        {"#NEW", 0, 0, -2, "Not a known symbol var name. Expecting V0..V9 or declared var.", 0},
        {"#A.B\"&~ X", 1, 0, 15, "", 7},
        {"V33", 1, 0, 16, "", 3},
    };
    FormulaDeal deal;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        int jump = 0;
        const int v = read_var(deal, r.text, 1, r.create, r.index, &jump);
        if (r.slot == -2) {
            EXPECT_NE(jump, 0);
            EXPECT_EQ(deal.msg().rfind(r.msg, 0), 0u) << deal.msg();
        } else {
            EXPECT_EQ(jump, 0) << deal.msg();
            EXPECT_EQ(v, r.slot);
            EXPECT_EQ(deal.offset(), r.end);
        }
        // the text behind the name is never left cut
        EXPECT_EQ(std::string(deal.cmop->cmo_pars_status.cmo_pars_recbuf).size(), std::string(r.text).size());
    }
}

// Here the slot and the subscript come back apart: v is the array's base slot 11, and indexp holds
// the formula "1+1" without working it out. The caller owns that expression and must free it.
TEST(VarNames, SubscriptFormulas)
{
    FormulaDeal deal;
    deal.set_record("#T[1+1] = 3");
    int v = -1;
    EXPR indexp = nullptr;
    ASSERT_EQ(deal.trapped([&] { cm_pars_varname_with_array_index(deal.cmop, &v, &indexp, 0); }), 0) << deal.msg();
    EXPECT_EQ(v, 11);
    ASSERT_NE(indexp, nullptr);
    EXPECT_STREQ(indexp, "1+1");
    EXPECT_EQ(deal.rest(), " = 3");
    free_expr_unlink(indexp);
    deal.set_record("#X[1]");
    EXPECT_NE(deal.trapped([&] { cm_pars_varname_with_array_index(deal.cmop, &v, &indexp, 0); }), 0);
    EXPECT_EQ(deal.msg().rfind("\"#X\" is not defined as an array", 0), 0u) << deal.msg();
    // A refused subscript leaves null, so there is nothing to free after the raise.
    EXPECT_EQ(indexp, nullptr);
}

// The cells hold different powers of two, so a sum shows exactly which cells went into it: 7 can
// only be cells 0 to 2, and 14 only cells 1 to 3.
TEST(VarNames, ValuesOfCellsAreSummedOverARange)
{
    FormulaDeal deal;
    for (int k = 0; k <= 3; k++) cm_symvar_entry(deal.cmop, 11 + k)->symvar_value = 1 << k; // 1, 2, 4, 8
    cm_symvar_entry(deal.cmop, 3)->symvar_value = 7.5;
    SYMVAR_INFO *tp = cm_symvar_entry(deal.cmop, 11);
    // The bounds may come in falling order; 2 to 0 covers the same cells as 0 to 2.
    EXPECT_EQ(cmsymbl_get_symvar_value(deal.cmop, 11, 2, 0, tp, 0, 0), 4.0 + 2.0 + 1.0);
    EXPECT_EQ(cmsymbl_get_symvar_value(deal.cmop, 11, 1, 3, tp, 0, 0), 2.0 + 4.0 + 8.0);
    // Bounds of -1 mean no range, so only the base cell counts.
    EXPECT_EQ(cmsymbl_get_symvar_value(deal.cmop, 11, -1, -1, tp, 0, 0), 1.0);
    EXPECT_EQ(cmsymbl_get_symvar_value(deal.cmop, 3, 2, 5, nullptr, 0, 0), 7.5); // V0 .. V9 alone
}

// An undefined variable keeps its slot but is hidden from a plain lookup, which answers -1. A read
// with create set finds slot 10 again and makes it live, rather than handing out a new slot.
TEST(VarNames, UndefinedNamesComeBackOnAStore)
{
    FormulaDeal deal;
    cm_symvar_entry(deal.cmop, 10)->symvar_state = SYMVAR_UNDEFINED;
    int jump = 0;
    EXPECT_EQ(read_var(deal, "#X", 0, 0, 0, &jump), -1);
    EXPECT_EQ(read_var(deal, "#X", 0, 1, 0, &jump), 10);
    EXPECT_EQ(cm_symvar_entry(deal.cmop, 10)->symvar_state, SYMVAR_LIVE);
}

TEST(VarNames, StoresIntoDeclaredVariables)
{
    FormulaDeal deal;
    struct Row {
        int kind, mode, create;
        bool refused;
    };
    // The kind decides first: COLLAT and DYNAMIC refuse a store, while STATIC and EXPORT take one.
    // A STATIC variable in mode DV_MODE_LOANVAL refuses create 1 but accepts create 4, so the
    // create value says which sort of store is asking.
    const Row rows[] = {
        {DV_KIND_COLLAT, 0, 1, true},   {DV_KIND_DYNAMIC, 1, 1, true},
        {DV_KIND_STATIC, -1, 1, false}, {DV_KIND_EXPORT, -1, 1, false},
        {DV_KIND_STATIC, DV_MODE_LOANVAL, 1, true}, {DV_KIND_STATIC, DV_MODE_LOANVAL, 4, false},
    };
    // One declaration is tied to #X in slot 10 and changed in place for each row, so every row
    // tests the same variable.
    DEFINEVAR *dvp = cm_addnew_definevar(deal.cmop, nullptr);
    cm_symvar_entry(deal.cmop, 10)->symvar_definevarp = dvp;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.kind * 100 + r.mode);
        dvp->dv_kind = (int8_t)r.kind;
        dvp->dv_mode = (int8_t)r.mode;
        int jump = 0;
        read_var(deal, "#X", 1, r.create, 0, &jump);
        EXPECT_EQ(jump != 0, r.refused);
        if (r.refused) {
            EXPECT_EQ(deal.msg().rfind("Attempt to store into a #var that is already DEFINE ", 0), 0u);
        }
    }
    dvp->dv_kind = DV_KIND_COLLAT;
    int jump = 0;
    read_var(deal, "#X", 1, 1, 0, &jump);
    EXPECT_EQ(deal.msg().rfind("Attempt to store into a #var that is already DEFINE COLLAT #X", 0), 0u);
    EXPECT_EQ(read_var(deal, "V0", 1, 1, 0, &jump), 0); // V0 .. V9 always take stores
    EXPECT_EQ(jump, 0);
    // a cell without a declaration takes the store
    EXPECT_EQ(read_var(deal, "#T[1]", 1, 1, 1, &jump), 12);
    EXPECT_EQ(jump, 0);
    // The link was set by hand, so it is taken off again before the deal goes away.
    cm_symvar_entry(deal.cmop, 10)->symvar_definevarp = nullptr;
}

TEST(VarNames, ADefinedSystemVariableBecomesASlot)
{
    struct Row {
        const char *text;
        bool slot;
    };
    for (const Row &r : {Row{"#_CMOVER_3.4D", true}, Row{"#_CMOVER_3.4F", false}, Row{"#_FEATURE_\"TERMLOAN\"", true},
                         Row{"#_FEATURE_\"NOSUCH\"", false}}) {
        SCOPED_TRACE(r.text);
        FormulaDeal deal;
        int jump = 0;
        const int v = read_var(deal, r.text, 0, 0, 0, &jump);
        EXPECT_EQ(jump, 0) << deal.msg();
        // Only the sign is tested, since the slot number is not what matters here. An unknown
        // version or feature gives a negative answer without a raise, because required is 0.
        EXPECT_EQ(v >= 0, r.slot) << v;
    }
}

// A volatile system variable's slot is answered again at every use.
TEST(VarNames, ParsingCdiFollowsTheFileBeingRead)
{
    FormulaDeal deal;
    deal.cmop->cmo_pars_status.cmo_pars_state = CMO_PARS_CDI;
    int jump = 0;
    const int slot = read_var(deal, "#_PARSING_CDI", 0, 0, 0, &jump);
    ASSERT_GE(slot, 0) << deal.msg();
    EXPECT_EQ(cm_symvar_entry(deal.cmop, slot)->symvar_value, 1.0);
    deal.cmop->cmo_pars_status.cmo_pars_state = CMO_PARS_CDU;
    // The name has to be read again before the value is checked, as that read refreshes it. The
    // slot stays the same while its value goes from 1 to 0.
    EXPECT_EQ(read_var(deal, "#_PARSING_CDI", 0, 0, 0, &jump), slot);
    EXPECT_EQ(cm_symvar_entry(deal.cmop, slot)->symvar_value, 0.0);
}

TEST(DefineVarnames, ArraysRollingAndErrors)
{
    struct Row {
        const char *text;
        const char *msg; // "" when accepted
    };
    // #C may still grow into an array because it is the latest name declared; #A may not, since #B
    // came after it. The declared length must be at least 1, so #D[0] is refused.
    const Row rows[] = {
        {"#R[2, ROLLING]", ""},
        {"#A, #B, #A[2]", "can't define \"#A\" as array because it is already defined as simple #var"},
        {"#C, #C[2]", ""},
        {"Q", "#var name expected: Q"},
        {"#D[0]", "array length must be a positive number"},
        {"#E F", "unexpected info after #var name declaration: F"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        FormulaDeal deal;
        deal.set_record(r.text);
        const int jump = deal.trapped([&] { cm_pars_define_varnames(deal.cmop); });
        if (!*r.msg) {
            EXPECT_EQ(jump, 0) << deal.msg();
        } else {
            EXPECT_NE(jump, 0);
            EXPECT_EQ(deal.msg().rfind(r.msg, 0), 0u) << deal.msg();
        }
    }
    FormulaDeal deal;
    deal.set_record("#R[2, ROLLING]");
    ASSERT_EQ(deal.trapped([&] { cm_pars_define_varnames(deal.cmop); }), 0);
    // A length of 2 gives three cells, #R[0] to #R[2], in slots 15 to 17. Each one points back to
    // base slot 15, while the deal's list of rolling bases names the array once.
    for (int k = 0; k <= 2; k++) EXPECT_EQ(cm_symvar_entry(deal.cmop, 15 + k)->symvar_rolling_base, 15);
    EXPECT_STREQ(cm_symvar_entry(deal.cmop, 17)->symvar_name, "#R[2]");
    ASSERT_EQ(deal.cmop->cmo_n_rolling_bases, 1);
    EXPECT_EQ(deal.cmop->cmo_rolling_bases[0], 15);
}

// The new record can be taken from the return value or through the second argument. Records are
// appended, so a stays the anchor and b follows it.
TEST(DefinevarLists, AnchorsCollatVectorAndRemoval)
{
    FormulaDeal deal;
    CMO *cmop = deal.cmop;
    DEFINEVAR *a = cm_addnew_definevar(cmop, nullptr);
    DEFINEVAR *b = nullptr;
    cm_addnew_definevar(cmop, &b);
    EXPECT_EQ(cmop->cmo_first_definevarp, a);
    EXPECT_EQ(a->dv_next, b);
    EXPECT_EQ(a->dv_varno, -1);
    EXPECT_EQ(a->dv_groupno, 0);
    // The vector does not look for duplicates: the same record added five times counts five times.
    for (int i = 0; i < 5; i++) cm_addto_cmo_v_collat_definevars(cmop, a);
    EXPECT_EQ(cmop->cmo_n_collat_definevars, 5);
    // The answer is the position of the new entry, 0 and then 1, and not the number passed in.
    EXPECT_EQ(cm_addto_definevar_loanval_anchor(cmop, &cmop->definevar_staticloanval_anchor, 1), 0);
    EXPECT_EQ(cm_addto_definevar_loanval_anchor(cmop, &cmop->definevar_staticloanval_anchor, 7), 1);
    EXPECT_EQ(cmop->definevar_staticloanval_anchor->dlva_n_alloc, 1);
    // The kind must be set before the removal, since it is what keeps a in the list. b has no such
    // kind, so it is unlinked and a becomes the last record.
    a->dv_kind = DV_KIND_COLLAT;
    cm_remove_definevar(cmop, a); // a COLLAT record stays
    EXPECT_EQ(cmop->cmo_first_definevarp, a);
    cm_remove_definevar(cmop, b);
    EXPECT_EQ(a->dv_next, nullptr);
}

} // namespace
