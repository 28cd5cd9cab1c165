// The symbol-use check of deal formulas: the kinds' answers and found
// names over formulas of symbols, #vars and deal functions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/symbols/cmosymbl.h"
#include "engine/load/cmoinfo.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/rules/cmopayrule.h"
#include "sys/commutil_mem.h"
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

// The indexes of the current zone go to the record's vector once each; the
// answer is the first zone's index, or after a negative one the first that
// is 0 or more (the last when there is none); an empty zone gives -1.
TEST(ZoneIndexDependency, IndexesOfTheZoneGoToTheVector)
{
    struct Row {
        std::vector<int> zone;
        std::vector<int32_t> before, after;
        int answer;
    } const rows[] = {
        {{}, {}, {}, -1},
        {{5, 7}, {}, {5, 7}, 5},
        {{-1, 7, 5}, {}, {7, 5}, 7},
        {{-1, -2}, {}, {}, -2},
        {{4, 9}, {9}, {9, 4}, 4},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.zone.size());
        FormulaDeal deal;
        CMO *cmop = deal.cmop;
        std::vector<ZONE_INDREF> nodes(r.zone.size());
        for (size_t i = 0; i < nodes.size(); i++) {
            nodes[i] = ZONE_INDREF{};
            nodes[i].zone_indexno = r.zone[i];
            nodes[i].zone_next = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
        }
        cmop->cmo_zone_indrefp = nodes.empty() ? nullptr : &nodes[0];
        cmop->cmo_checking_zone_index_dependency = 1;
        int32_t n = 0;
        int32_t *v = nullptr;
        for (int32_t x : r.before) cmo_add_int_to_vector(cmop, x, &v, &n, 4);
        int answer = 0;
        ASSERT_EQ(deal.trapped([&] { answer = cmo_check_zone_index_dependency(cmop, &n, &v); }), 0) << deal.msg();
        EXPECT_EQ(answer, r.answer);
        EXPECT_EQ(std::vector<int32_t>(v, v + n), r.after);
        if (v) norvasys_free(v, 0, &cmop->cmo_sys, nullptr);
        cmop->cmo_zone_indrefp = nullptr;
    }
    // Asked outside an index zone: a fatal error, not an assertion.
    FormulaDeal deal;
    int32_t n = 0;
    int32_t *v = nullptr;
    EXPECT_NE(deal.trapped([&] { cmo_check_zone_index_dependency(deal.cmop, &n, &v); }), 0);
    EXPECT_NE(deal.msg().find("cmo_check_zone_index_dependency called outside an index zone"), std::string::npos)
        << deal.msg();
}

} // namespace
