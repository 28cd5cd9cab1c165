// The library's parse-control callbacks on hand-set handles and deal
// records: the typical rule over every asset type and WL deal kind it
// names, the deal's own optimised-parsing flag, child deals under a
// topmost deal that asks for optimised children, stages other than 1 and
// deals already in the pre-calculated weighted-average mode.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/api/qelm.h"
#include "engine/runtime/cmo.h"

namespace {

using Callback = int (*)(QELM *, int, int *, void *);

struct Deal {
    std::unique_ptr<CMO> cmo = std::make_unique<CMO>();
    std::unique_ptr<QELM> handle = std::make_unique<QELM>();
    Deal(int asset, int kind, unsigned char flags = 0, int mode = 2)
    {
        handle->qelm_cmop = cmo.get();
        handle->qelm_asset_type = asset;
        handle->qelm_deal_kind = kind;
        handle->qelm_settle_mode = mode;
        cmo->cmo_optimized_parsing = flags;
        cmo->cmo_deal_mode = mode;
    }
    QELM *h() { return handle.get(); }
};

struct Answer {
    int changed;
    int mode;
};

Answer run(Callback fn, QELM *h, int stage = 1, int mode = 2)
{
    int ctrl[3] = {mode, 16, 0};
    const int changed = fn(h, stage, ctrl, nullptr);
    EXPECT_EQ(ctrl[1], 16); /* the second setting passes through */
    EXPECT_EQ(ctrl[2], 0);
    return {changed, ctrl[0]};
}

TEST(ParseControlRule, AssetTypesAndWholeLoanKinds)
{
    struct Row {
        int asset;
        int kind;
        bool to_precalc;
    };
    const Row rows[] = {
        {3, 3, true},   {4, 4, true},   {6, 5, true},   {7, 0, true},   {28, 1, true}, /* asset types */
        {0, 0, true},   {0, 1, true},   {0, 2, true},   {0, 8, true},   {0, 9, true},  {0, 10, true},
        {0, 3, false},  {0, 4, false},  {0, 5, false},  {0, 6, false},  {0, 7, false}, /* WL, other kinds */
        {1, 0, false},  {1, 1, false},  {1, 2, false},  {2, 0, false},  {5, 0, false}, {19, 1, false},
        {20, 1, false}, {27, 1, false}, {29, 0, false}, {30, 1, false}, {-1, 0, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE("asset " + std::to_string(r.asset) + " kind " + std::to_string(r.kind));
        Deal d(r.asset, r.kind);
        const Answer a = run(qelm_typical_parse_control_common, d.h(), 2);
        EXPECT_EQ(a.changed, r.to_precalc ? 1 : 0);
        EXPECT_EQ(a.mode, r.to_precalc ? 7 : 2);
        EXPECT_EQ(d.cmo->cmo_deal_mode_before_ctrl, 0); /* the rule remembers nothing */
    }
}

TEST(ParseControlCallbacks, TopmostDealIsItsOwnReference)
{
    /* A topmost WL PRIVATE deal without flags: its reference is itself,
    ** neither CLN nor CDO, so the typical callbacks leave it. */
    Deal top(0, 1);
    for (Callback fn : {qelm_default_parse_control_fcn, qelm_use_optimized_parse_control_fcn,
                        qelm_typical_parse_control_fcn, qelm_typical_parse_control_fcn2}) {
        const Answer a = run(fn, top.h());
        EXPECT_EQ(a.changed, 0);
        EXPECT_EQ(a.mode, 2);
    }
    /* The same deal as a child of a topmost CDO deal is switched by the
    ** typical callbacks only. */
    Deal cdo(20, 2);
    Deal child(0, 1);
    child.handle->qelm_topmost_qelmp = cdo.h();
    EXPECT_EQ(run(qelm_typical_parse_control_fcn, child.h()).mode, 7);
    EXPECT_EQ(run(qelm_typical_parse_control_fcn2, child.h()).mode, 7);
    EXPECT_EQ(run(qelm_default_parse_control_fcn, child.h()).changed, 0);
    EXPECT_EQ(child.cmo->cmo_deal_mode_before_ctrl, 0);
}

TEST(ParseControlCallbacks, ThisDealFlagSwitchesAtStageOneAndRemembersTheMode)
{
    for (Callback fn : {qelm_default_parse_control_fcn, qelm_use_optimized_parse_control_fcn,
                        qelm_typical_parse_control_fcn}) {
        Deal d(1, 0, 2, 3); /* CREDITCARD: the typical rule alone would leave it */
        const Answer a = run(fn, d.h(), 1, 3);
        EXPECT_EQ(a.changed, 1);
        EXPECT_EQ(a.mode, 7);
        EXPECT_EQ(d.cmo->cmo_deal_mode_before_ctrl, 3);
        d.cmo->cmo_deal_mode_before_ctrl = 0;
        const Answer later = run(fn, d.h(), 2, 3);
        EXPECT_EQ(later.changed, 0);
        EXPECT_EQ(later.mode, 3);
        EXPECT_EQ(d.cmo->cmo_deal_mode_before_ctrl, 0);
    }
    /* The second typical callback does not look at the deal's own flag. */
    Deal d(1, 0, 2, 3);
    EXPECT_EQ(run(qelm_typical_parse_control_fcn2, d.h(), 1, 3).changed, 0);
}

TEST(ParseControlCallbacks, ChildOfOptimisedTopmostTakesTheTypicalRule)
{
    Deal top(1, 1, 1); /* "USE_OPTIMIZED_PARSING_RULES_IN_CHILD" */
    for (Callback fn : {qelm_default_parse_control_fcn, qelm_typical_parse_control_fcn,
                        qelm_typical_parse_control_fcn2}) {
        Deal student(7, 1);
        student.handle->qelm_topmost_qelmp = top.h();
        EXPECT_EQ(run(fn, student.h()).mode, 7);
        Deal card(1, 1, 2); /* its own flag is not reached: the child rule answers first */
        card.handle->qelm_topmost_qelmp = top.h();
        EXPECT_EQ(run(fn, card.h()).changed, 0);
        EXPECT_EQ(card.cmo->cmo_deal_mode_before_ctrl, 0);
    }
}

TEST(ParseControlCallbacks, DealAlreadyInPrecalcModeIsLeft)
{
    Deal top(20, 2, 1);
    Deal d(7, 0, 3, 7);
    d.handle->qelm_topmost_qelmp = top.h();
    for (Callback fn : {qelm_default_parse_control_fcn, qelm_use_optimized_parse_control_fcn,
                        qelm_typical_parse_control_fcn, qelm_typical_parse_control_fcn2}) {
        const Answer a = run(fn, d.h(), 1, 7);
        EXPECT_EQ(a.changed, 0);
        EXPECT_EQ(a.mode, 7);
    }
}

TEST(ParseControlCallbacks, OptimisedHookIsADistinctFunction)
{
    EXPECT_NE((void *)qelm_use_optimized_parse_control_fcn, (void *)qelm_default_parse_control_fcn);
}

} // namespace
