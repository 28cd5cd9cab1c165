// Declaration checks at the start of the payment rules and of the base
// file's collateral: items named ahead of their records that never got one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/lang/cmodeclare.h"
#include "engine/load/cmorecords.h"
#include "tests/support/define_fixture.h"

namespace {

enum { kRules = 1, kCollateral = 11 };

struct Case {
    std::vector<const char *> defines; // DEFINE records read first
    bool tranche_only_declared;        // the fixture's tranche "A" is marked as only declared
    const char *rules_msg;             // message at the payment rules, nullptr: passes
    const char *collat_msg;            // message at the collateral section, nullptr: passes
};

TEST(DeclarationCheck, FirstUndeclaredItemOfEachSectionStopsTheLoad)
{
    const Case cases[] = {
        // A deal that declares nothing passes both sections.
        {{}, false, nullptr, nullptr},
        {{"DEFINE TRIGGER \"T1\""}, false, "Trigger \"T1\" used but not fully declared", nullptr},
        {{"DEFINE CREDIT_ENHANCEMENT \"RF\""}, false, "Credit Enhancement \"RF\" used but not fully declared", nullptr},
        {{"DEFINE SCHEDULE \"S1\""}, false, nullptr, "SCHEDULE \"S1\" used but not fully declared"},
        {{"DEFINE OPTIONAL_REDEMPTION \"CALL\""}, false, nullptr,
         "OPTIONAL REDEMPTION \"CALL\" defined but not fully declared"},
        // Tranches are checked before credits and triggers.
        {{"DEFINE TRIGGER \"T1\"", "DEFINE CREDIT_ENHANCEMENT \"RF\""}, true, "Tranche \"A\" used but not fully declared",
         nullptr},
        {{"DEFINE TRIGGER \"T1\"", "DEFINE CREDIT_ENHANCEMENT \"RF\""}, false,
         "Credit Enhancement \"RF\" used but not fully declared", nullptr},
        // Each section checks only its own items.
        {{"DEFINE SCHEDULE \"S1\"", "DEFINE TRIGGER \"T1\""}, false, "Trigger \"T1\" used but not fully declared",
         "SCHEDULE \"S1\" used but not fully declared"},
    };
    for (const Case &c : cases) {
        DefineDeal d;
        for (const char *rec : c.defines) ASSERT_EQ(d.define(rec), 0) << rec << ": " << d.deal.msg();
        if (c.tranche_only_declared) d.tranche_a.t_decl_state = TRANCHE_DECL_DEFINED;
        CMO *cmop = d.deal.cmop;
        const std::string label = c.defines.empty() ? "(none)" : c.defines.front();
        for (int section : {kRules, kCollateral}) {
            const char *want = section == kRules ? c.rules_msg : c.collat_msg;
            const int jump = d.deal.trapped([&] { cm_validate_defined_but_not_declared(cmop, section); });
            if (!want) {
                EXPECT_EQ(jump, 0) << label << " section " << section << ": " << d.deal.msg();
            } else {
                EXPECT_NE(jump, 0) << label << " section " << section;
                EXPECT_EQ(d.deal.msg(), want) << label << " section " << section;
            }
        }
        // Other section codes check nothing.
        EXPECT_EQ(d.deal.trapped([&] { cm_validate_defined_but_not_declared(cmop, 7); }), 0) << label;
    }
}

TEST(DeclarationCheck, HedgeWithoutLegsStopsTheCollateralSection)
{
    DefineDeal d;
    CMO *cmop = d.deal.cmop;
    HEDGE hedge;
    memset(&hedge, 0, sizeof hedge);
    char name[] = "SWAP1";
    hedge.hedge_name = name;
    cmop->cmo_first_hedgep = &hedge;
    EXPECT_EQ(d.deal.trapped([&] { cm_validate_defined_but_not_declared(cmop, kRules); }), 0) << d.deal.msg();
    EXPECT_NE(d.deal.trapped([&] { cm_validate_defined_but_not_declared(cmop, kCollateral); }), 0);
    EXPECT_EQ(d.deal.msg(), "HEDGE \"SWAP1\" defined but not fully declared");
    hedge.hedge_nlegs = 1; // a leg read: declared
    EXPECT_EQ(d.deal.trapped([&] { cm_validate_defined_but_not_declared(cmop, kCollateral); }), 0) << d.deal.msg();
    cmop->cmo_first_hedgep = nullptr;
}

} // namespace
