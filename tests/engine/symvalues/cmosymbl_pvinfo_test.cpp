// ABS_SUMMARY_INFO, OPTREDEEM, TREAS and AGGINFO of deal formulas: the
// entity numbering and the latest flag of the summary items, the host's
// hook and the deal's records, the redemption facts, the Treasury term from
// the current date, and the host's aggregate figures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmoinfo.h"
#include "engine/collat/cmocollat.h"
#include "engine/records/cmoabsi.h"
#include "engine/reftab/cmoidx.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/reftab/cmoratecrv.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "engine/symbols/cmosymbl_pv.h"
#include "formula/parseval_int.h"
#include "support/formula_deal.h"

namespace {

int exp_pos(const char *name)
{
    for (int i = 0; lcl_fcnnames_exp[i]; i++)
        if (std::string(lcl_fcnnames_exp[i]) == name) return i;
    return -1;
}

// A formula deal whose function list is the exp family from 0.
struct InfoDeal {
    testsupport::FormulaDeal d{"", 0};
    CMO *c = d.cmop;
    std::vector<const char *> names;
    const char **saved_names;
    int saved_n, saved_start;
    InfoDeal()
    {
        for (int i = 0; lcl_fcnnames_exp[i]; i++) names.push_back(lcl_fcnnames_exp[i]);
        names.push_back(nullptr);
        saved_names = c->cmo_fcnnames;
        saved_n = c->cmo_nfcnnames;
        saved_start = c->cmo_fcn_start[CMO_FAMILY_EXP];
        c->cmo_fcnnames = names.data();
        c->cmo_nfcnnames = (int)names.size() - 1;
        c->cmo_fcn_start[CMO_FAMILY_EXP] = 0;
    }
    ~InfoDeal()
    {
        c->cmo_fcnnames = saved_names;
        c->cmo_nfcnnames = saved_n;
        c->cmo_fcn_start[CMO_FAMILY_EXP] = saved_start;
    }
    double call(const char *fcn, std::vector<double> args)
    {
        return cm_eval_fcn_exp(c, nullptr, exp_pos(fcn), args.data(), (int)args.size());
    }
};

struct HookCall {
    int item, entity, latest;
};
std::vector<HookCall> g_calls;
double record_hook(void *ctx, int item, int entity, int latest)
{
    g_calls.push_back({item, entity, latest});
    return *static_cast<double *>(ctx);
}

// The entity the hook receives for each form of the second and third
// arguments; items of kind 2 (credit enhancements) count from 1.
TEST(AbsSummaryInfoFcn, EntityNumberingAndLatestFlag)
{
    InfoDeal d;
    ABSSUMID_IDL table[3] = {};
    table[1].abssumid_applicable_to = ABSI_APPLY_TRANCHE;
    table[2].abssumid_applicable_to = ABSI_APPLY_CREDIT;
    CMOENV *envp = d.c->cmo_cmoenvp;
    void *saved_table = envp->cmoenv_abssumidp;
    const int saved_n = envp->cmoenv_n_abssumid;
    envp->cmoenv_abssumidp = table;
    envp->cmoenv_n_abssumid = 3;
    double value = 42.5;
    d.c->cmo_absi_hook = record_hook;
    d.c->cmo_absi_hook_ctx = &value;
    struct Case {
        std::vector<double> args;
        int entity, latest;
    } cases[] = {
        {{1}, -1, 0},          {{1, -999}, -1, 0},    {{1, -888}, -1, 1}, {{1, -3}, 3, 0},
        {{1, 3}, 3, 0},        {{2, 3}, 2, 0},        {{1, 3, -888}, 3, 1}, {{1, 3, 7}, 3, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "args " << k.args.size() << ", second " << (k.args.size() > 1 ? k.args[1] : 0));
        g_calls.clear();
        double v = 0;
        ASSERT_EQ(d.d.trapped([&] { v = d.call("ABS_SUMMARY_INFO", k.args); }), 0) << d.d.msg();
        EXPECT_EQ(v, 42.5);
        ASSERT_EQ(g_calls.size(), 1u);
        EXPECT_EQ(g_calls[0].item, (int)k.args[0]);
        EXPECT_EQ(g_calls[0].entity, k.entity);
        EXPECT_EQ(g_calls[0].latest, k.latest);
    }
    // Without an item table a numbered entity gives 0 and asks nobody.
    envp->cmoenv_abssumidp = nullptr;
    g_calls.clear();
    EXPECT_EQ(d.call("ABS_SUMMARY_INFO", {1, 3}), 0.0);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_NE(d.d.trapped([&] { d.call("ABS_SUMMARY_INFO", {1, 2, 3, 4}); }), 0);
    envp->cmoenv_abssumidp = saved_table;
    envp->cmoenv_n_abssumid = saved_n;
    d.c->cmo_absi_hook = nullptr;
    d.c->cmo_absi_hook_ctx = nullptr;
}

// Without a hook the deal's record of the item and entity gives the value:
// a double, an integer, nothing for a missing record or another data type.
TEST(AbsSummaryInfoFcn, DealRecords)
{
    InfoDeal d;
    ABS_SUMMARY_INFO *r1 = nullptr, *r2 = nullptr, *r3 = nullptr;
    ASSERT_EQ(d.d.trapped([&] {
        cm_alloc_v_absi_refs(d.c);
        r1 = cmo_add_absi_link(d.c, ABSI_1MO_CPR, 2, -1, nullptr, nullptr);
        r2 = cmo_add_absi_link(d.c, ABSI_PRINC_PHASE, -1, -1, nullptr, nullptr);
        r3 = cmo_add_absi_link(d.c, ABSI_3MO_CPR, 2, -1, nullptr, nullptr);
    }),
              0)
        << d.d.msg();
    r1->absi_datatype = 0;
    r1->absi_value.d = 6.25;
    r1->absi_has_value = 1;
    r2->absi_datatype = 1;
    r2->absi_value_is_int = 1;
    r2->absi_value.i = 3;
    r2->absi_has_value = 1;
    r3->absi_datatype = 4;
    r3->absi_value.d = 9.0;
    r3->absi_has_value = 1;
    EXPECT_EQ(d.call("ABS_SUMMARY_INFO", {ABSI_1MO_CPR, -2}), 6.25);
    EXPECT_EQ(d.call("ABS_SUMMARY_INFO", {ABSI_PRINC_PHASE}), 3.0);
    EXPECT_EQ(d.call("ABS_SUMMARY_INFO", {ABSI_3MO_CPR, -2}), 0.0);
    EXPECT_EQ(d.call("ABS_SUMMARY_INFO", {ABSI_1MO_CPR, -5}), 0.0);
}

// The facts of a redemption by item; a redemption still being declared
// gives 0, with its message only above checking level 0.
TEST(Optredeem, ItemsAndUndeclaredRedemption)
{
    InfoDeal d;
    OPTREDEEM r{};
    r.optr_no = 1;
    snprintf(r.optr_name, sizeof r.optr_name, "CLEANUP");
    r.optr_excdate_partial = 20210325;
    r.optr_price_p_paid = 100.5;
    r.optr_price_i_paid = 99.25;
    OPTREDEEM *saved = d.c->cmo_first_optrp;
    d.c->cmo_first_optrp = &r;
    enum { EXCDATE, PRICE_P, PRICE_I, REDEEMABLE, FIRST_DATE, FULLY, PARTIAL };
    EXPECT_EQ(d.call("OPTREDEEM", {1, EXCDATE}), 20210325.0);
    EXPECT_EQ(d.call("OPTREDEEM", {1, PRICE_P}), 100.5);
    EXPECT_EQ(d.call("OPTREDEEM", {1, PRICE_I}), 99.25);
    EXPECT_EQ(d.call("OPTREDEEM", {1, REDEEMABLE}), 1.0); // exercised, not in full
    EXPECT_EQ(d.call("OPTREDEEM", {1, PARTIAL}), 1.0);
    EXPECT_EQ(d.call("OPTREDEEM", {1, FIRST_DATE}), 99999999.0);
    EXPECT_EQ(d.call("OPTREDEEM", {1, FIRST_DATE, 1}), 99999999.0);
    r.optr_first_redeemable_date = 20210225;
    EXPECT_EQ(d.call("OPTREDEEM", {1, FIRST_DATE}), 20210225.0);
    EXPECT_EQ(d.call("OPTREDEEM", {1, FULLY}), 0.0);
    r.optr_excdate_full = 20210425;
    EXPECT_EQ(d.call("OPTREDEEM", {1, FULLY}), 20210425.0);
    EXPECT_EQ(d.call("OPTREDEEM", {1, PARTIAL}), 0.0);
    EXPECT_EQ(d.call("OPTREDEEM", {1, 9}), 0.0);
    EXPECT_NE(d.d.trapped([&] { d.call("OPTREDEEM", {1}); }), 0);

    r.optr_subtype = -1;
    double v = -1;
    ASSERT_EQ(d.d.trapped([&] { v = d.call("OPTREDEEM", {1, EXCDATE}); }), 0) << d.d.msg();
    EXPECT_EQ(v, 0.0);
    d.d.set_level(1);
    EXPECT_NE(d.d.trapped([&] { d.call("OPTREDEEM", {1, EXCDATE}); }), 0);
    EXPECT_EQ(d.d.msg(), "OPTREDEEM(\"CLEANUP\",...) evaluated before fully declared");
    d.c->cmo_first_optrp = saved;
}

// AGGINFO: the first entry of the host's list with the item and group.
TEST(Agginfo, HostFiguresByItemAndGroup)
{
    InfoDeal d;
    QELM q{};
    QELM_AGGINFO list[] = {{5, 0, 72.5}, {6, 0, 140.0}, {5, 2, 65.0}, {5, 2, 1.0}};
    QELM *saved = d.c->cmo_assoc_qelmp;
    d.c->cmo_assoc_qelmp = &q;
    EXPECT_EQ(d.call("AGGINFO", {5}), 0.0); // the host gave nothing
    q.qelm_agginfo = list;
    q.qelm_n_agginfo = 4;
    EXPECT_EQ(d.call("AGGINFO", {5}), 72.5);
    EXPECT_EQ(d.call("AGGINFO", {5, 2}), 65.0);
    EXPECT_EQ(d.call("AGGINFO", {5, 3}), 0.0);
    EXPECT_EQ(d.call("AGGINFO", {6, 0}), 140.0);
    EXPECT_NE(d.d.trapped([&] { d.call("AGGINFO", {5, 2, 1}); }), 0);
    d.c->cmo_assoc_qelmp = saved;
}

// TREAS: the curve at the whole months from the current date to the date
// (the default curve of the deal's Treasury indexes: 1YR 1.75, 2YR 2.0,
// 5YR 3.5); an earlier date reads term 0; a bad date raises.
// The argument expressions and the collateral a TREAS call needs, lent to
// the deal for one test.
struct TreasSetup {
    CMO *c;
    QELMMISC_ALTERUSE alter{};
    POOL_INFO pool{};
    EXPR dates[4] = {nullptr, nullptr, nullptr, nullptr};
    EXPR *saved;
    int saved_n;
    explicit TreasSetup(CMO *cmop) : c(cmop), saved(cmop->cmo_arg_exprs), saved_n(cmop->cmo_n_arg_exprs)
    {
        c->cmo_alterusep = &alter;
        c->cmo_mpip = &pool;
        dates[1] = cm_pars_expr_str(c, "20230115");
        dates[2] = cm_pars_expr_str(c, "20201215");
        dates[3] = cm_pars_expr_str(c, "20211315");
        c->cmo_arg_exprs = dates;
        c->cmo_n_arg_exprs = 3;
    }
    ~TreasSetup()
    {
        c->cmo_arg_exprs = saved;
        c->cmo_n_arg_exprs = saved_n;
        for (int i = 1; i <= 3; i++) free_expr_unlink(dates[i]);
        c->cmo_alterusep = nullptr;
        c->cmo_mpip = nullptr;
    }
};

TEST(Treas, TermFromTheCurrentDate)
{
    InfoDeal d;
    CMO *c = d.c;
    TreasSetup setup(c);
    ASSERT_EQ(d.d.trapped([&] { cm_alloc_cmo_vindex_info(c); }), 0) << d.d.msg();
    const std::pair<int, double> values[] = {{4, 1.0}, {13, 1.5}, {5, 1.75}, {12, 2.0},
                                             {6, 3.5}, {8, 4.0},  {15, 5.0}};
    for (auto [no, v] : values) cm_deal_index_info(c, no)->cmi_init_value = v;
    ASSERT_EQ(d.d.trapped([&] { c->cmo_treas_ratecrvp = cm_setup_treas_ratecrv(c, c->cmo_cmoenvp); }), 0)
        << d.d.msg();
    c->cmo_first_curper = 1;
    c->cmo_curper = 1;
    c->cmo_curdate = 20210115;
    enum { NEAREST, CEILING, INTERPOLATE };
    double v = 0;
    ASSERT_EQ(d.d.trapped([&] { v = d.call("TREAS", {1, INTERPOLATE}); }), 0) << d.d.msg();
    EXPECT_NEAR(v, 2.0, 1e-12); // 24 months: the 2-year node
    ASSERT_EQ(d.d.trapped([&] { v = d.call("TREAS", {2, NEAREST}); }), 0) << d.d.msg();
    EXPECT_NEAR(v, 1.0, 1e-12); // before the current date: term 0, the shortest node
    EXPECT_NE(d.d.trapped([&] { d.call("TREAS", {3, NEAREST}); }), 0);
    EXPECT_EQ(d.d.msg(), "TREAS(20211315,..) function has incorrect date (required YYYYMMDD format).");
}

} // namespace
