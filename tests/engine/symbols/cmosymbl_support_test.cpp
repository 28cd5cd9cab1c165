// SUB_SHARE over a list of classes (a class number -n or a block of the
// class tree) and CDOTEST of a group's test slot.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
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
#include "support/fixture_run.h"
#include "support/group_deal.h"
#include "support/tempdir.h"
#include "support/thin_figures.h"
#include "support/thin_variant.h"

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

namespace {

double six_cpr(QELM *, void *, int, int, int) { return 1.0 - std::pow(0.94, 1.0 / 12.0); }

// ENTITLED_PRINCPMT counts the listed classes that the payment rules'
// class allocation makes due principal in the month: the deal with classes
// of tests/data/thincls/ (SENIOR over A, SUB over B, A paid first) with
// SUB locked out of principal while the pool balance stands at 9,000,000 or
// more (its allocation is 100 % once the balance is below), paid month by
// month at 6 % CPR. SENIOR is entitled every month, SUB from the first
// month whose end pool balance is below 9,000,000: against
// tests/data/thincls/expected_figures.py (figures_cpr6.txt), the pool
// balance being A's and B's balances together; the lock-out moves no
// payment, A taking the principal either way.
TEST(ClassSupportFunctions, EntitledPrincipalCountsTheClassesDuePrincipal)
{
    const std::string src = std::string(TEST_DATA_DIR) + "/thincls/";
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "cdi");
    std::filesystem::create_directories(dir / "cdu");
    dir.write("cdi/test1.cdi", testsupport::with_line(testsupport::slurp(src + "cdi/test1.cdi"),
                                                      "calculate : \"SUB\" PRINCIPAL SCHEDULED+PREPAID PERCENT = 100",
                                                      "calculate : \"SUB\" PRINCIPAL SCHEDULED+PREPAID PERCENT = "
                                                      "100 * (COLL(\"CURBAL\") < 9000000)"));
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6.txt", "thincls");
    const testsupport::Expected &a = fig.tr.at("A"), &b = fig.tr.at("B");
    testsupport::FixtureDeal d(dir.path(), "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    qelm_set_pmt_to_pmt_mode(d.h, 0, six_cpr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
    int locked = 0, both = 0;
    for (size_t m = 1; m <= 36; m++) {
        SCOPED_TRACE("month " + std::to_string(m));
        qelm_pay_1period(d.h, (int)m, nullptr, nullptr, nullptr, nullptr);
        ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
        const double sub = a.balance[m - 1] + b.balance[m - 1] < 9000000.0 ? 1.0 : 0.0;
        EXPECT_EQ(qelm_pay_1period_info(d.h, "ENTITLED_PRINCPMT(\"SENIOR\")"), 1.0);
        EXPECT_EQ(qelm_pay_1period_info(d.h, "ENTITLED_PRINCPMT(\"SUB\")"), sub);
        EXPECT_EQ(qelm_pay_1period_info(d.h, "ENTITLED_PRINCPMT(\"SENIOR\", \"SUB\")"), 1.0 + sub);
        EXPECT_EQ(qelm_pay_1period_info(d.h, "ENTITLED_PRINCPMT(\"SUB\", \"SUB\")"), 2 * sub);
        ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
        // The lock-out leaves the payments as they are.
        cm_read_tranche_extended(d.c, 1, d.c->cmo_first_curper + (int)m - 1, 0, 1.0);
        EXPECT_NEAR(d.c->cmo_dskiot[0], a.principal[m - 1], 0.01);
        locked += sub == 0.0;
        both += sub == 1.0;
        if (testing::Test::HasFailure()) break;
    }
    // The months cover the lock-out and its end.
    EXPECT_GT(locked, 3);
    EXPECT_GT(both, 3);
}

} // namespace
