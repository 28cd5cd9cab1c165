// OC_INFO and OC_CALC over an OC structure of group 1 built by hand: three
// classes with balances 100, 50 and 30, initial OC target 20, floor 5,
// step-down month 6. Every expected value is worked out in the comments.
#include <gtest/gtest.h>

#include <string>

#include "engine/lang/cmodeal_forms.h"
#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "formula/parseval.h"
#include "support/group_deal.h"

namespace {

using testsupport::GroupDeal;

// Checks the two OC evaluators against a hand-built structure attached to group 1 of a group deal.
// The enumerators are the calculation codes passed as the second argument, after the group number;
// further arguments depend on the code. Tests change balances, periods or expressions on the
// shared structure between calls, so the order of steps within a test matters.
enum { STEPDOWN, STEPUP_TRIGGER, SPEC_OCT, CUR_ENDOC, CLASS_TARG_ALLOC, CLASS_SEQ_ALLOC };

// Owns the structure and everything it points to. vcls points into cls, and oc into vcls and targ,
// so an instance must not be copied. The destructor detaches oc from the group before the members
// go away, then frees the parsed expressions. The collateral period is fixed at 3, which decides
// the slots that the balance and principal vectors are read from.
struct OcDeal : GroupDeal {
    CLASS cls[3]{};
    CLASS *vcls[3] = {&cls[0], &cls[1], &cls[2]};
    double targ[3] = {0.5, 0.8, 1.0};
    OC_STRUCTURE oc{};
    EXPR exprs[8]{};
    int nexprs = 0;

    OcDeal()
    {
        cm_init_cmosymbl(c);
        const double bals[3] = {100, 50, 30};
        for (int i = 0; i < 3; i++) cls[i].class_bal = bals[i];
        oc.oc_groupno = 1;
        oc.oc_nclasses = 3;
        oc.oc_classes = vcls;
        oc.oc_init_targpct = targ;
        oc.oc_init_oct = 20;
        oc.oc_floor_oct = 5;
        oc.oc_stepdown_month = 6;
        g[1].group_oc_structure = &oc;
        c->cmo_collatper = 3;
    }
    ~OcDeal()
    {
        g[1].group_oc_structure = nullptr;
        for (int i = 0; i < nexprs; i++) free_expr_unlink(exprs[i]);
    }
    // Parses text and keeps the handle for the destructor to free, so callers must not free it.
    // There is room for eight expressions per instance.
    EXPR expr(const char *text)
    {
        char errbuf[PARSEVAL_ERRMSG_LEN];
        int end = 0;
        return exprs[nexprs++] = pars_expr_full(text, nullptr, nullptr, errbuf, &end, text, nullptr, &c->cmo_sys);
    }
    // Writes slot 3 because the constructor sets cmo_collatper to 3; the two must change together.
    void balance(double b) { g[1].group_mb.mb_vbalance[3] = b; }
    // Expects the call to finish without an error. The start value -7 keeps a call that never
    // returned from passing as a genuine 0.
    double calc(std::initializer_list<double> a)
    {
        double v = -7;
        std::vector<double> args(a);
        const int j = deal.trapped([&] { v = cm_eval_oc_calc_fcn(c, 0, args.data(), (int)args.size()); });
        EXPECT_EQ(j, 0) << deal.msg();
        return v;
    }
    // Unlike calc(), lets an error through and hands the trap result to the caller through jump
    // when one is given.
    double info(std::initializer_list<double> a, int *jump = nullptr)
    {
        double v = -7;
        std::vector<double> args(a);
        const int j = deal.trapped([&] { v = cm_eval_oc_info_fcn(c, 0, args.data(), (int)args.size()); });
        if (jump) *jump = j;
        return v;
    }
};

TEST(OcFunctions, InfoGivesTheDeclaredParameters)
{
    OcDeal d;
    // Code 0 takes a zero-based class index, so index 1 reads the second target, 0.8. An unknown
    // code such as 7 gives 0.
    EXPECT_EQ(d.info({1, 0, 1}), 0.8);
    EXPECT_EQ(d.info({1, 1}), 20);
    EXPECT_EQ(d.info({1, 2}), 5);
    EXPECT_EQ(d.info({1, 3}), 6);
    EXPECT_EQ(d.info({1, 7}), 0);
    EXPECT_EQ(d.info({1, 0, 3}), 0); // past the class list
    int jump = 0;
    d.info({2, 1}, &jump);
    EXPECT_NE(jump, 0);
    EXPECT_NE(d.deal.msg().find("OC_INFO: oc structure for group 2 not defined"), std::string::npos) << d.deal.msg();
}

TEST(OcFunctions, SequentialAllocation)
{
    OcDeal d;
    struct Row {
        double a, expect[3];
    };
    // 80: all to the first class. 120: 100, then 20. 200: 100, 50, 30.
    const Row rows[] = {{80, {80, 0, 0}}, {120, {100, 20, 0}}, {200, {100, 50, 30}}};
    for (const Row &r : rows)
        for (int k = 0; k < 3; k++) EXPECT_EQ(d.calc({1, CLASS_SEQ_ALLOC, (double)k, r.a}), r.expect[k]) << r.a << " " << k;
}

TEST(OcFunctions, TargetAllocation)
{
    OcDeal d;
    // B 150, F 5: excess(0) = 100 - min(75, 145) = 25; excess(1) = 150 -
    // min(120, 145) = 30; excess(2) = 180 - min(150, 145) = 35.
    d.balance(150);
    // The result is the class's own share, the rise in excess over the class before it: 25, then
    // 30 - 25 = 5, then 35 - 30 = 5.
    EXPECT_EQ(d.calc({1, CLASS_TARG_ALLOC, 0}), 25);
    EXPECT_EQ(d.calc({1, CLASS_TARG_ALLOC, 1}), 5);
    EXPECT_EQ(d.calc({1, CLASS_TARG_ALLOC, 2}), 5);
    // B 400: no class exceeds its target; never negative.
    d.balance(400);
    for (int k = 0; k < 3; k++) EXPECT_EQ(d.calc({1, CLASS_TARG_ALLOC, (double)k}), 0) << k;
    // A dynamic target replaces the initial one: class 0 at 0.2 of 150.
    d.balance(150);
    EXPR dyn[3] = {d.expr("0.2"), nullptr, nullptr};
    d.oc.oc_dynamic_targpct = dyn;
    EXPECT_EQ(d.calc({1, CLASS_TARG_ALLOC, 0}), 70); // 100 - 30
    d.oc.oc_dynamic_targpct = nullptr;
}

TEST(OcFunctions, SpecifiedTarget)
{
    OcDeal d;
    d.oc.oc_stepdown_oct = d.expr("8");
    d.oc.oc_stepup_oct_stepdown = d.expr("12");
    d.oc.oc_stepup_oct_init = d.expr("30");
    d.balance(150);
    struct Row {
        int s, u;
        double expect;
    };
    // (0,0) max(5, 20); (1,0) min(20, 8); (1,1) max(8, 12); (0,1) max(20, 30).
    const Row rows[] = {{0, 0, 20}, {1, 0, 8}, {1, 1, 12}, {0, 1, 30}};
    // The two flags say whether the step-down and the step-up are in force, and each pair selects
    // a different expression to compare with.
    for (const Row &r : rows) EXPECT_EQ(d.calc({1, SPEC_OCT, (double)r.s, (double)r.u}), r.expect) << r.s << r.u;
    // Below the floor the collateral balance caps it.
    d.balance(3);
    // The cap is applied after the floor: the target 20 is cut to the balance 3, although the
    // floor is 5.
    EXPECT_EQ(d.calc({1, SPEC_OCT, 0, 0}), 3);
    // The floor holds after a step-down below it.
    d.balance(150);
    d.oc.oc_floor_oct = 10;
    // The step-down gives min(20, 8) = 8, which the floor lifts to 10.
    EXPECT_EQ(d.calc({1, SPEC_OCT, 1, 0}), 10);
}

TEST(OcFunctions, StepdownLatchesWhenSticky)
{
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode ? "STICKY" : "SLIPPERY");
        OcDeal d;
        EXPR pass = d.expr("1"), fail = d.expr("0");
        d.oc.oc_stepdown_test_mode = mode;
        d.oc.oc_stepdown_test = pass;
        d.c->cmo_curper = 6; // the step-down month itself
        // The month must be past, not just reached: period 6 gives 0 even though the test passes,
        // and period 7 gives 1.
        EXPECT_EQ(d.calc({1, STEPDOWN}), 0);
        d.c->cmo_curper = 7;
        EXPECT_EQ(d.calc({1, STEPDOWN}), 1);
        // A passed sticky test is remembered by changing the mode from 1 to 2 in the structure
        // itself. The failing test in period 8 is therefore ignored, while mode 0 evaluates it
        // again and returns 0.
        EXPECT_EQ(d.oc.oc_stepdown_test_mode, mode ? 2 : 0);
        d.oc.oc_stepdown_test = fail;
        d.c->cmo_curper = 8;
        EXPECT_EQ(d.calc({1, STEPDOWN}), mode ? 1 : 0);
        d.oc.oc_stepdown_test = nullptr;
        EXPECT_EQ(d.calc({1, STEPDOWN}), 1); // no test
        EXPECT_EQ(d.calc({1, STEPUP_TRIGGER}), 0); // no step-up trigger
    }
}

TEST(OcFunctions, CurrentEndOc)
{
    OcDeal d;
    // S = (100 + 10) + (50 + 5) + (30 + 0) = 195; P, last period's principal,
    // 60; B 150: 150 - (195 - 60) = 15.
    d.cls[0].class_princ_paid = 10;
    d.cls[1].class_princ_paid = 5;
    d.balance(150);
    // Slot 2 is the period before cmo_collatper. The third class has paid nothing, so its share of
    // S is its balance of 30.
    d.g[1].group_mb.mb_vprincipal[2] = 60;
    EXPECT_EQ(d.calc({1, CUR_ENDOC}), 15);
}

} // namespace
