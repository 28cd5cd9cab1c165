// Class forecasts on a hand-filled class present-value cash flow: three
// monthly flows 100, 100 and 10,100 with WAL 2.5 and interpolated WAL 2.4.
// The PV at a spread of s basis points and no Treasury term discounts at
// the monthly equivalent e = 1200 ((1 + r/200)^(1/6) - 1) of r = s / 100:
// sum CF_k (1 + e/1200)^-k (30 delay days on monthly flows: one month).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/records/tranches/cmotranche.h"
#include "engine/symbols/cmosymbl_pv.h"
#include "engine/lang/cmopars.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "formula/parseval_int.h"
#include "support/class_tree_deal.h"
#include "support/deal_record.h"

namespace {

struct ForecastDeal {
    testsupport::OneRecordDeal d{""};
    CMO *c = d.cmop;
    CLASS cls{};
    CLASS_PVCF rec{};
    double cf[4] = {0.0, 100.0, 100.0, 10100.0};
    ForecastDeal()
    {
        snprintf(cls.class_name, sizeof cls.class_name, "C1");
        rec.pvcf_vcf = cf;
        rec.pvcf_n = 3;
        rec.pvcf_wal = 2.5;
        rec.pvcf_wal_interp = 2.4;
        cls.class_pvcfp[0] = &rec;
    }
    double calc(int cftype, int func, int treas, int round, double spread)
    {
        double v = -1;
        const int jump = d.trapped([&] { v = cmo_class_forecast_calc(c, &cls, cftype, func, treas, round, spread); });
        last_jump = jump;
        return v;
    }
    int last_jump = 0;
};

double pv_at(double r)
{
    const double e = 1200.0 * (std::pow(1 + r / 200.0, 1.0 / 6.0) - 1);
    double pv = 0;
    const double cf[4] = {0.0, 100.0, 100.0, 10100.0};
    for (int k = 1; k <= 3; k++) pv += cf[k] * std::pow(1 + e / 1200.0, -k);
    return pv;
}

TEST(ClassForecast, PresentValueWalAndTheirGates)
{
    ForecastDeal f;
    enum { PV, WAL, TREAS_WAL };
    EXPECT_NEAR(f.calc(0, PV, 0, 0, 600.0), pv_at(6.0), 1e-9);
    EXPECT_NEAR(f.calc(0, PV, 0, 1, 725.0), pv_at(7.25), 1e-9);
    EXPECT_EQ(f.calc(0, WAL, 0, 0, 0.0), 2.5);
    EXPECT_EQ(cmo_get_disc_rate(f.c, &f.rec, 0, 0, 250.0), 2.5);
    f.rec.pvcf_n = 0;
    EXPECT_EQ(f.calc(0, PV, 0, 0, 600.0), 0.0);
    EXPECT_EQ(f.calc(0, WAL, 0, 0, 0.0), 2.5); // WAL needs no periods
    f.rec.pvcf_n = 3;
    f.c->cmo_class_pv_mode = 2; // inside the class-PV run
    EXPECT_EQ(f.calc(0, PV, 0, 0, 600.0), 0.0);
    f.c->cmo_class_pv_mode = 0;
    // PV_CLASS_CALC_WHEN false this period: 0, reported from level 10.
    int when = 0;
    f.cls.class_pv_calc_when = reinterpret_cast<EXPR>(&when);
    f.cls.class_pv_calc_when_false = 1;
    f.c->cmo_curdate = 20210125;
    EXPECT_EQ(f.calc(0, PV, 0, 0, 600.0), 0.0);
    EXPECT_EQ(f.last_jump, 0);
    f.d.set_level(10);
    f.calc(0, PV, 0, 0, 600.0);
    EXPECT_NE(f.last_jump, 0);
    EXPECT_EQ(f.d.msg(), "CLASS_FORECAST()/PV_CLASS() used but PV_CLASS_CALC_WHEN expr evals to FALSE for class C1 on "
                         "20210125");
    f.cls.class_pv_calc_when = nullptr;
}

TEST(ClassForecast, Errors)
{
    ForecastDeal f;
    struct Case {
        int cftype, func, treas, round;
        std::string msg;
    } cases[] = {
        {3, 0, 0, 0, "CLASS_FORECAST()/PV_CLASS() does not support cf_type REINV"},
        {7, 0, 0, 0, "Bad cf_type CLASS_FORECAST()/PV_CLASS() argument: 7"},
        {2, 0, 0, 0, "CMO_CLASS_FORECAST_CALC: class_pvcfp[PREP_CF] not allocated for class C1"},
        {0, 5, 0, 0, "Bad func_type CLASS_FORECAST() argument: 5"},
        {0, 0, 9, 0, "Bad treas_type PV_CLASS() argument: 9"},
        {0, 0, 0, 5, "Bad round_type PV_POOL()/PV_CLASS()/CLASS_FORECAST() argument: 5"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.msg);
        f.calc(k.cftype, k.func, k.treas, k.round, 600.0);
        EXPECT_NE(f.last_jump, 0);
        EXPECT_EQ(f.d.msg(), k.msg);
    }
    // Below level 0 the graded messages are skipped and the value is 0.
    f.d.set_level(-1);
    EXPECT_EQ(f.calc(2, 0, 0, 0, 600.0), 0.0);
    EXPECT_EQ(f.last_jump, 0);
}

} // namespace

namespace {

int exp_pos(const char *name)
{
    for (int i = 0; lcl_fcnnames_exp[i]; i++)
        if (std::string(lcl_fcnnames_exp[i]) == name) return i;
    return -1;
}

// PV_CLASS_GENERIC(class, cf type, Treasury type, rounding, spread) through
// the function callback: the class by its number (as -n), the spread an
// argument expression; PV_CLASS warns that it is deprecated above level 11.
TEST(ClassForecast, PvClassBinding)
{
    testsupport::ClassTreeDeal d;
    CLASS *c1 = d.cls("C1");
    d.block(c1);
    d.finish();
    CMO *c = d.cmop;
    std::vector<const char *> names;
    for (int i = 0; lcl_fcnnames_exp[i]; i++) names.push_back(lcl_fcnnames_exp[i]);
    names.push_back(nullptr);
    const char **saved_names = c->cmo_fcnnames;
    const int saved_n = c->cmo_nfcnnames, saved_start = c->cmo_fcn_start[CMO_FAMILY_EXP];
    c->cmo_fcnnames = names.data();
    c->cmo_nfcnnames = (int)names.size() - 1;
    c->cmo_fcn_start[CMO_FAMILY_EXP] = 0;
    EXPR spread[2] = {nullptr, cm_pars_expr_str(c, "600")};
    EXPR *saved_exprs = c->cmo_arg_exprs;
    const int saved_nexprs = c->cmo_n_arg_exprs;
    c->cmo_arg_exprs = spread;
    c->cmo_n_arg_exprs = 1;
    double cf[4] = {0.0, 100.0, 100.0, 10100.0};
    CLASS_PVCF rec{};
    rec.pvcf_vcf = cf;
    rec.pvcf_n = 3;
    c1->class_pvcfp[0] = &rec;

    double args[5] = {(double)-c1->class_no, 0, 0, 0, 1};
    double v = -1;
    ASSERT_EQ(d.trapped([&] { v = cm_eval_fcn_exp(c, nullptr, exp_pos("PV_CLASS_GENERIC"), args, 5); }), 0) << d.msg();
    EXPECT_NEAR(v, pv_at(6.0), 1e-9);
    EXPECT_EQ(c->cmo_class_pv_fcn_mode, 'e');
    d.set_level(12);
    EXPECT_NE(d.trapped([&] { cm_eval_fcn_exp(c, nullptr, exp_pos("PV_CLASS"), args, 5); }), 0);
    EXPECT_EQ(d.msg(), "PV_CLASS is deprecated.  Use PV_CLASS_PENALTY or PV_CLASS_GENERIC.");

    c1->class_pvcfp[0] = nullptr;
    c->cmo_arg_exprs = saved_exprs;
    c->cmo_n_arg_exprs = saved_nexprs;
    free_expr_unlink(spread[1]);
    c->cmo_fcnnames = saved_names;
    c->cmo_nfcnnames = saved_n;
    c->cmo_fcn_start[CMO_FAMILY_EXP] = saved_start;
}

} // namespace
