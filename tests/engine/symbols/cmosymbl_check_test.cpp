// The symbol-use check of deal formulas: the kinds' answers and found
// names over formulas of symbols, #vars and deal functions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/symbols/cmosymbl.h"
#include "engine/lang/cmodefine.h"
#include "engine/load/cmoinfo.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/rules/cmopayrule.h"
#include "sys/commutil_mem.h"
#include "support/formula_deal.h"
#include "support/payrule_read.h"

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

const char *const kRateWatch[] = {"GROSSRATE", "SCHAM_CURBAL", nullptr};

// Kinds 3, 4 and 6 over LOAN, POOL and ASSET: the watch list names what
// counts for kinds 3 and 4; kind 6 looks for the scheduled-amortisation
// names; kind 4 counts the loan-level functions by name.
TEST(SymbolCheck, LoanPoolAndAssetNamesByKind)
{
    const Row rows[] = {
        {"LOAN(\"GROSSRATE\") - 0.5", 3, kRateWatch, 1, "GROSSRATE"},
        {"POOL(\"CURBAL\") * 2", 3, kRateWatch, 0, nullptr},
        {"ASSET(\"SCHAM_CURBAL\") + 1", 4, kRateWatch, 1, "SCHAM_CURBAL"},
        {"LOAN(\"GROSSRATE\")", 4, nullptr, 0, nullptr},          // no watch list
        {"LOAN(\"SCHAM_PREP_AMT\") + 1", 6, nullptr, 1, nullptr}, // SCHAM type
        {"POOL(\"CURBAL\")", 6, nullptr, 0, nullptr},
        {"LOAN(\"SURV_FACTOR\")", 6, nullptr, 1, nullptr},
        {"LOANYM(\"UNKNOWN\") + 1", 4, nullptr, 1, "LOANYM"},
        {"LOANYM(\"UNKNOWN\") + 1", 3, nullptr, 0, nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.formula) + " kind " + std::to_string(r.kind));
        FormulaDeal deal;
        FormulaDeal::Parse p = deal.parse(std::string(r.formula) + ";");
        ASSERT_EQ(p.jump, 0) << deal.msg();
        CMO *cmop = deal.cmop;
        cmop->cmo_symbl_check_list = r.watch;
        cmop->cmo_symbl_check_found = nullptr;
        int answer = -1;
        ASSERT_EQ(deal.trapped([&] { answer = cm_symbl_check_in_expr(cmop, r.kind, p.exprp); }), 0) << deal.msg();
        EXPECT_EQ(answer, r.answer);
        if (r.found) {
            EXPECT_STREQ(cmop->cmo_symbl_check_found, r.found);
        } else {
            EXPECT_EQ(cmop->cmo_symbl_check_found, nullptr);
        }
        cmop->cmo_symbl_check_list = nullptr;
        deal.release(p);
    }
}

// Kind 4 over a DEFINE variable: a DYNAMIC #var is walked once, its answer
// remembered, and a STATIC LOANVAL or COLLAT LOANVAL #var counts at once.
TEST(SymbolCheck, LoanLevelUseThroughDefineVariables)
{
    FormulaDeal deal;
    CMO *cmop = deal.cmop;
    FormulaDeal::Parse inner = deal.parse("LOAN(\"GROSSRATE\") + #X;");
    ASSERT_EQ(inner.jump, 0) << deal.msg();
    FormulaDeal::Parse outer = deal.parse("#X * 2 + #X;");
    ASSERT_EQ(outer.jump, 0) << deal.msg();
    DEFINEVAR dv = {};
    dv.dv_kind = DV_KIND_DYNAMIC;
    dv.dv_formula = inner.exprp; // refers to itself: the walk stops there
    dv.dv_varno = deal.x_var;
    dv.dv_stdvar_type = -1;
    SYMVAR_INFO *ep = cm_symvar_entry(cmop, deal.x_var);
    ep->symvar_definevarp = &dv;
    DEFINEVAR *saved_first = cmop->cmo_first_definevarp;
    cmop->cmo_first_definevarp = &dv;
    cmop->cmo_symbl_check_list = kRateWatch;
    int answer = -1;
    ASSERT_EQ(deal.trapped([&] { answer = cm_symbl_check_in_expr(cmop, 4, outer.exprp); }), 0) << deal.msg();
    EXPECT_EQ(answer, 1);
    EXPECT_STREQ(cmop->cmo_symbl_check_found, "GROSSRATE");
    EXPECT_EQ(dv.dv_symchk_answer, 1) << "remembered: uses loan-level values";
    EXPECT_EQ(dv.dv_symchk_walking, 0);

    // Remembered answers decide later walks without walking again.
    cmop->cmo_symbl_check_found = nullptr;
    dv.dv_formula = nullptr;
    EXPECT_EQ(cm_symbl_check_in_expr(cmop, 4, outer.exprp), 0) << "no formula: nothing to walk";
    dv.dv_formula = inner.exprp;
    dv.dv_symchk_answer = 2;
    cmop->cmo_symbl_check_list = nullptr;
    EXPECT_EQ(cm_symbl_check_in_expr(cmop, 4, outer.exprp), 0);

    struct Case {
        int8_t kind, mode, cluster;
        int kind4;
        const char *found4;
        int kind6;
    } cases[] = {
        {DV_KIND_STATIC, DV_MODE_LOANVAL, 0, 1, "..STATIC LOANVAL..", 1},
        {DV_KIND_STATIC, DV_MODE_LOANVAL, 1, 1, "..STATIC LOANVAL..", 0},
        {DV_KIND_STANDARDSTATIC, DV_MODE_LOANVAL, 0, 1, "..STATIC LOANVAL..", 0},
        {DV_KIND_COLLAT, 7, 0, 1, "COLLAT LOANVAL used ", 0}, // COLLAT LOANVAL aggregation
        {DV_KIND_COLLAT, 0, 0, 0, nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.mode) + "/" + std::to_string(c.cluster));
        dv.dv_kind = c.kind;
        dv.dv_mode = c.mode;
        dv.dv_cluster_mode = c.cluster;
        dv.dv_symchk_answer = 0;
        cmop->cmo_symbl_check_found = nullptr;
        EXPECT_EQ(cm_symbl_check_in_expr(cmop, 4, outer.exprp), c.kind4);
        if (c.found4) {
            EXPECT_STREQ(cmop->cmo_symbl_check_found, c.found4);
        }
        EXPECT_EQ(cm_symbl_check_in_expr(cmop, 6, outer.exprp), c.kind6);
    }
    ep->symvar_definevarp = nullptr;
    cmop->cmo_first_definevarp = saved_first;
    deal.release(outer);
    deal.release(inner);
}

// The scenario-dependence error: only from level 10, naming what was found
// and where the formula stands.
TEST(SymbolCheck, ScenarioDependenceIsRefusedFromModerate)
{
    const struct {
        int level;
        const char *formula;
        const char *raised; // NULL: nothing
    } rows[] = {
        {1, "DBAL * 0.5", nullptr},
        {10, "CURDATE + ORIG_DBAL", nullptr},
        {10, "DBAL * 0.5", "Scenario-dependent symbol/function \"DBAL\" cannot be referenced in the CALL formula"},
        {10, "CURDATE + #X", "Scenario-dependent symbol/function \"#X\" cannot be referenced in the CALL formula"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.formula);
        FormulaDeal deal("", r.level);
        FormulaDeal::Parse p = deal.parse(std::string(r.formula) + ";");
        ASSERT_EQ(p.jump, 0) << deal.msg();
        deal.collect();
        cm_symbl_check_run_cf_in_expr(deal.cmop, p.exprp, "the CALL formula");
        if (!r.raised) {
            EXPECT_TRUE(deal.messages.empty());
        } else {
            ASSERT_EQ(deal.messages.size(), 1u);
            EXPECT_NE(deal.messages[0].find(r.raised), std::string::npos) << deal.messages[0];
            EXPECT_EQ(deal.levels[0], 10);
        }
        EXPECT_EQ(deal.cmop->cmo_symbl_check_found, nullptr);
        deal.release(p);
    }
}

// A STATIC DEFINE variable met while an index zone is read: its index
// references join the zone once, and the walk reports no INDEX of its own.
TEST(ZoneIndexDependency, DefineVariableReferencesJoinTheZone)
{
    FormulaDeal deal;
    CMO *cmop = deal.cmop;
    FormulaDeal::Parse inner = deal.parse("3;");
    FormulaDeal::Parse outer = deal.parse("#X + #X * 2;");
    ASSERT_EQ(outer.jump, 0) << deal.msg();
    ZONE_INDREF refs[2] = {};
    refs[0].zone_indexno = 7;
    refs[0].zone_next = &refs[1];
    refs[1].zone_indexno = 4;
    refs[1].zone_has_subname = 1;
    refs[1].zone_lag = 9002;
    DEFINEVAR dv = {};
    dv.dv_kind = DV_KIND_STATIC;
    dv.dv_formula = inner.exprp;
    dv.dv_zone_indrefs = refs;
    SYMVAR_INFO *ep = cm_symvar_entry(cmop, deal.x_var);
    ep->symvar_definevarp = &dv;
    DEFINEVAR *saved_first = cmop->cmo_first_definevarp;
    cmop->cmo_first_definevarp = &dv;
    ZONE_INDREF zone = {};
    zone.zone_indexno = 4; // the zone met index 4 already
    cmop->cmo_zone_indrefp = &zone;
    cmop->cmo_checking_zone_index_dependency = 1;
    int answer = -1;
    ASSERT_EQ(deal.trapped([&] { answer = cm_symbl_check_in_expr(cmop, 1, outer.exprp); }), 0) << deal.msg();
    EXPECT_EQ(answer, 0);
    ASSERT_NE(zone.zone_next, nullptr);
    EXPECT_EQ(zone.zone_has_subname, 1) << "index 4 again, now with a subname";
    EXPECT_EQ(zone.zone_lag, 9002);
    EXPECT_EQ(zone.zone_next->zone_indexno, 7);
    EXPECT_EQ(zone.zone_next->zone_next, nullptr) << "the second #X adds nothing";
    int32_t n = 0;
    int32_t *v = nullptr;
    EXPECT_EQ(cmo_check_zone_index_dependency(cmop, &n, &v), 4);
    EXPECT_EQ(std::vector<int32_t>(v, v + n), (std::vector<int32_t>{4, 7}));
    if (v) norvasys_free(v, 0, &cmop->cmo_sys, nullptr);
    ZONE_INDREF *added = zone.zone_next;
    zone.zone_next = nullptr;
    cm_free_indref_list(cmop, &added);
    cmop->cmo_zone_indrefp = nullptr;
    cmop->cmo_checking_zone_index_dependency = 0;
    ep->symvar_definevarp = nullptr;
    cmop->cmo_first_definevarp = saved_first;
    deal.release(outer);
    deal.release(inner);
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

namespace {

// A #var read by the payment rules may not also feed a collateral-context
// formula of a top deal run in time-series mode (error level 1 and up);
// the same formula over a #var the rules never read passes, and so does
// the deal that requires payment-to-payment mode.
TEST(SymbolCheck, PaymentRuleVarInCollateralContextIsRefused)
{
    const char *kMsg = "Variable \"#PR\" may not be both referenced in the payment rules and used in a "
                       "collateral-context expressions when the deal run in timeseries mode. ";
    const struct {
        const char *formula;
        int errchk, pmt2pmt;
        bool refused;
    } rows[] = {
        {"#PR * 2;", 1, 0, true},
        {"#PR * 2;", 0, 0, false}, // checking below level 1
        {"#PR * 2;", 1, 1, false}, // payment-to-payment deal
        {"#OTHER * 2;", 1, 0, false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.formula) + " level " + std::to_string(r.errchk));
        FormulaDeal deal("", r.errchk);
        CMO *cmop = deal.cmop;
        cmop->cmo_require_pmt2pmt_mode = (unsigned char)r.pmt2pmt;
        ASSERT_GE(cm_addnew_symvar(cmop, "#PR", 0.0), 0);
        ASSERT_GE(cm_addnew_symvar(cmop, "#OTHER", 0.0), 0);
        std::string text;
        ASSERT_EQ(payruletest::read_rules(deal, text, "calculate: V1 = #PR + 1\n"), 0) << deal.msg();
        EXPECT_EQ(cmop->cmo_payrules_open, 0); // only while the rules are read
        FormulaDeal::Parse p = deal.parse(r.formula);
        ASSERT_EQ(p.jump, 0) << deal.msg();
        const int jump = deal.trapped([&] { (void)cm_symbl_check_in_expr(cmop, 3, p.exprp); });
        EXPECT_EQ(jump != 0, r.refused) << deal.msg();
        EXPECT_EQ(deal.msg().find(kMsg) != std::string::npos, r.refused) << deal.msg();
        deal.release(p);
    }
}

} // namespace
