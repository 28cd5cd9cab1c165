// The symbol-use check of deal formulas: the kinds' answers and found
// names over formulas of symbols, #vars and deal functions.
#include <gtest/gtest.h>

#include <string>

#include "engine/symbols/cmosymbl.h"
#include "engine/load/cmoinfo.h"
#include "support/formula_deal.h"

namespace {

using testsupport::FormulaDeal;

struct Row {
    const char *formula;
    int kind;
    const char *const *watch; // the watch list of kind 3, or null
    int answer;
    const char *found;        // the found name afterwards, or null
};

const char *const kWatch[] = {"CURBAL", nullptr};

TEST(SymbolCheck, KindsOverSymbolsAndVars)
{
    const Row rows[] = {
        // Kind 5: a scenario-dependent symbol is found by name; CURDATE
        // and ORIG_DBAL are not; a #var without declaration is.
        {"DBAL * 0.5", 5, nullptr, 1, "DBAL"},
        {"CURDATE + ORIG_DBAL", 5, nullptr, 0, nullptr},
        {"CURDATE + #X", 5, nullptr, 1, "#X"},
        // Kinds 1 and 2 look for INDEX only; kind 3 without a watch list
        // finds nothing.
        {"DBAL + #X", 1, nullptr, 0, nullptr},
        {"DBAL + #X", 2, nullptr, 0, nullptr},
        {"DBAL + #X", 3, nullptr, 0, nullptr},
        // Kind 3 with a watch list: a plain #var without declaration is
        // not a rolling-array cell.
        {"#X * 2", 3, kWatch, 0, nullptr},
        // INDEX: reported by kind 1, collected silently by kind 2.
        {"INDEX(LIBOR_1MO) + 1", 1, nullptr, 1, nullptr},
        {"INDEX(LIBOR_1MO) + 1", 2, nullptr, 0, nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.formula);
        FormulaDeal deal;
        FormulaDeal::Parse p = deal.parse(std::string(r.formula) + ";");
        ASSERT_EQ(p.jump, 0) << deal.msg();
        CMO *cmop = deal.cmop;
        cmop->cmo_symbl_check_list = r.watch;
        cmop->cmo_symbl_check_found = nullptr;
        int answer = -1;
        ASSERT_EQ(deal.trapped([&] { answer = cm_symbl_check_in_expr(cmop, r.kind, p.exprp); }), 0) << deal.msg();
        EXPECT_EQ(answer, r.answer);
        if (r.found) EXPECT_STREQ(cmop->cmo_symbl_check_found, r.found);
        else EXPECT_EQ(cmop->cmo_symbl_check_found, nullptr);
        EXPECT_EQ(cmop->cmo_symbl_check_kind, 0); // back after the walk
        cmop->cmo_symbl_check_list = nullptr;
        deal.release(p);
    }
    FormulaDeal deal;
    EXPECT_EQ(cm_symbl_check_in_expr(deal.cmop, 1, nullptr), 0); // no formula
}

} // namespace
