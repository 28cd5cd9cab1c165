// SUB_SHARE over a list of classes (a class number -n or a block of the
// class tree) and CDOTEST of a group's test slot.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/lang/cmodeclare.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoutil.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/lang/cmopars.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "formula/parseval.h"
#include "support/formula_deal.h"
#include "support/group_deal.h"

namespace {

int exp_fcn(CMO *cmop, const char *name)
{
    for (int i = 0; lcl_fcnnames_exp[i]; i++)
        if (std::string(lcl_fcnnames_exp[i]) == name) return cmop->cmo_fcn_start[CMO_FAMILY_EXP] + i;
    return -1;
}

TEST(ClassSupportFunctions, SubShareSumsTheListedClasses)
{
    testsupport::FormulaDeal d;
    CMO *cmop = d.cmop;
    CLASS c1 = {}, c2 = {};
    c1.class_no = 1, c1.class_sub_share = 0.25;
    c2.class_no = 2, c2.class_sub_share = 0.5;
    CLASS *classes[] = {nullptr, &c1, &c2};
    cmop->cmo_vclasses = classes;
    cmop->cmo_vclasses_n = 2;
    cmop->cmo_nclasses = 2;
    cmo_blockno_p(cmop, 2)->pb_classp = &c2;
    const int fcn = exp_fcn(cmop, "SUB_SHARE");
    struct Row {
        std::vector<double> args;
        double expect;
    };
    // Block 2 lies in class 2: -2 and 2 count it twice.
    const Row rows[] = {{{}, 0}, {{-1}, 0.25}, {{-1, -2}, 0.75}, {{-2, 2}, 1.0}};
    for (const Row &r : rows) {
        std::vector<double> a = r.args;
        double v = -7;
        ASSERT_EQ(d.trapped([&] { v = cm_eval_sub_share_fcn(cmop, fcn, a.data(), (int)a.size()); }), 0) << d.msg();
        EXPECT_EQ(v, r.expect) << a.size();
    }
    std::vector<double> bad = {-3};
    EXPECT_NE(d.trapped([&] { cm_eval_sub_share_fcn(cmop, fcn, bad.data(), 1); }), 0);
    EXPECT_NE(d.msg().find("Bad class# 3"), std::string::npos) << d.msg();
    cmo_blockno_p(cmop, 2)->pb_classp = nullptr;
    cmop->cmo_vclasses = nullptr;
    cmop->cmo_vclasses_n = cmop->cmo_nclasses = 0;
}

TEST(ClassSupportFunctions, CdotestOfAGroup)
{
    testsupport::GroupDeal d;
    cm_init_cmosymbl(d.c);
    std::vector<CDOTEST_SLOT> slots(CMO_MAX_CDOTEST_KINDS);
    for (CDOTEST_SLOT &s : slots) s.cdot_no = -1;
    // Group 1 defines test 1 (computed, 1.25) and test 2 (not computed).
    slots[1].cdot_no = 1, slots[1].cdot_name = "T1", slots[1].cdot_computed = 1, slots[1].cdot_value = 1.25;
    slots[1].cdot_used = slots[2].cdot_used = 1;
    slots[2].cdot_no = 2, slots[2].cdot_name = "T2", slots[2].cdot_value = 3.0;
    d.g[1].group_cdotests = slots.data();
    const int fcn = exp_fcn(d.c, "CDOTEST");
    auto call = [&](std::vector<double> a, int *jump = nullptr) {
        double v = -7;
        const int j = d.deal.trapped([&] { v = cm_eval_cdotest_fcn(d.c, fcn, a.data(), (int)a.size()); });
        if (jump) *jump = j;
        return v;
    };
    EXPECT_EQ(call({1, 1}), 1.25);
    EXPECT_EQ(call({2, 1}), 9999999.0); // not computed in the period
    EXPECT_EQ(call({1}), 9999999.0);    // group 0 has no tests
    int jump = 0;
    call({1, 7}, &jump);
    EXPECT_NE(jump, 0);
    EXPECT_NE(d.deal.msg().find("can't find GROUP# 7"), std::string::npos) << d.deal.msg();
    d.g[1].group_cdotests = nullptr;
}

} // namespace

namespace {

// CDOTEST_WAVG_WITH_IDL: four strings, none of which may name a path; the
// weighted average itself is tested with the CDO tests (tests/engine/cfrun/).
TEST(ClassSupportFunctions, CdotestWavgWithIdlNames)
{
    testsupport::FormulaDeal d;
    CMO *cmop = d.cmop;
    struct Row {
        const char *text, *msg;
    };
    const Row rows[] = {
        {"CDOTEST_WAVG_WITH_IDL(\"../RATINGS\",\"SP\",\"FACTOR\",\"SP_RATING\")",
         "CDOTEST_WAVG_WITH_IDL(): table or field name \"../RATINGS\" must not name a path"},
        {"CDOTEST_WAVG_WITH_IDL(\"RATINGS\",\"SP\",\"a/b\",\"SP_RATING\")",
         "CDOTEST_WAVG_WITH_IDL(): table or field name \"a/b\" must not name a path"},
        {"CDOTEST_WAVG_WITH_IDL(\"RATINGS\",\"SP\",\"FACTOR\",\"x\\y\")",
         "CDOTEST_WAVG_WITH_IDL(): table or field name \"x\\y\" must not name a path"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        EXPR e = nullptr;
        EXPECT_NE(d.trapped([&] {
            e = cm_pars_expr_str(cmop, r.text);
            cm_eval_expr(cmop, e);
        }), 0);
        EXPECT_NE(d.msg().find(r.msg), std::string::npos) << d.msg();
        if (e) free_expr_unlink(e);
    }
    EXPR e = cm_pars_expr_str(cmop, "1");
    std::vector<double> nums = {1, 2, 3, 4};
    EXPECT_NE(d.trapped([&] {
        cm_eval_cdotest_wavg_with_idl_fcn(cmop, e, exp_fcn(cmop, "CDOTEST_WAVG_WITH_IDL"), nums.data(), 4);
    }), 0);
    EXPECT_NE(d.msg().find("All args to CDOTEST_WAVG_WITH_IDL() must be string"), std::string::npos) << d.msg();
    free_expr_unlink(e);
}

} // namespace
