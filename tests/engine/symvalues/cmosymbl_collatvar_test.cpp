// COLLAT #vars read back from what the collateral run accumulated: the
// weighted forms divided by their weight unless it is below 0.0005, MIN and
// MAX without a contributing loan, parse-time-only variables, lags, keyed
// sums, loan values with and without a current pool, the host's answer for
// the period before the first, and the refusals.
#include <gtest/gtest.h>

#include <string>

#include "engine/api/qelm.h"
#include "engine/collat/cmocollat.h"
#include "engine/groups/cmoplgrp_defvar.h"
#include "engine/lang/cmodefine.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl.h"
#include "support/deal_record.h"

namespace {

using testsupport::OneRecordDeal;

constexpr int kM = 12;

struct VarDeal {
    OneRecordDeal deal{""};
    CMO *c = deal.cmop;
    DEFINEVAR dv{};
    double values[kM + 21]{}, weights[kM + 21]{};
    char name[8] = "#CV";
    VarDeal(int form)
    {
        c->cmo_max_cf_vectsize = kM;
        dv.dv_kind = DV_KIND_COLLAT;
        dv.dv_mode = (int8_t)form;
        dv.dv_varno = -1;
        dv.dv_varname = name;
        dv.dv_v_values = values;
    }
    ~VarDeal() { c->cmo_cur_pip = nullptr; }
    double eval(int per, int lag)
    {
        c->cmo_collat_per = per;
        double v = -1.0;
        const int jump = deal.trapped([&] { v = cm_eval_collat_definevar(c, &dv, lag); });
        EXPECT_EQ(jump, 0) << deal.msg();
        return v;
    }
};

enum { SUM = 0, WT_BY = 3, AVG = 4, MIN = 5, MAX = 6, LOANVAL = 7, STSUM = 8 };

TEST(CollatVarValue, SumsAndWeightedForms)
{
    struct Row {
        const char *what;
        int form;
        double value, weight; // at period 2; weight < 0: no weight vector
        double want;
    } rows[] = {
        {"WT_BY 10 over weight 2", WT_BY, 10.0, 2.0, 5.0},
        {"WT_BY with weight 0.0004 stays undivided", WT_BY, 10.0, 0.0004, 10.0},
        {"WT_BY with weight 0.0005 is divided", WT_BY, 10.0, 0.0005, 20000.0},
        {"AVG of 3 loans", AVG, 12.0, 3.0, 4.0},
        {"SUM", SUM, 12.5, -1.0, 12.5},
        {"MIN without a loan", MIN, 9e20, -1.0, 0.0},
        {"MAX without a loan", MAX, -9e20, -1.0, 0.0},
        {"MIN of a loan", MIN, 3.25, -1.0, 3.25},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        VarDeal d(r.form);
        d.values[2] = r.value;
        if (r.weight >= 0) {
            d.dv.dv_v_weights = d.weights;
            d.weights[2] = r.weight;
        }
        EXPECT_DOUBLE_EQ(d.eval(2, 0), r.want);
    }
}

TEST(CollatVarValue, LagsAndParseTimeOnlyVariables)
{
    VarDeal d(WT_BY);
    d.dv.dv_v_weights = d.weights;
    for (int p = 0; p <= 5; p++) d.values[p] = 10.0 * (p + 1), d.weights[p] = 2.0;
    EXPECT_DOUBLE_EQ(d.eval(5, 0), 30.0);  // 60 / 2
    EXPECT_DOUBLE_EQ(d.eval(5, 2), 20.0);  // period 3: 40 / 2
    EXPECT_DOUBLE_EQ(d.eval(5, 5), 5.0);   // period 0: 10 / 2
    EXPECT_DOUBLE_EQ(d.eval(2, 3), 0.0);   // before the first period, no history kept
    // A parse-time-only variable holds its period-0 value only, in every
    // period and for every lag.
    VarDeal once(SUM);
    once.dv.dv_eval_mode = 1;
    once.values[0] = 7.0;
    for (int lag : {0, 1, 3}) {
        SCOPED_TRACE(lag);
        EXPECT_DOUBLE_EQ(once.eval(4, lag), 7.0);
    }
}

TEST(CollatVarValue, KeyedSumsAddTheirPeriodsEntries)
{
    VarDeal d(STSUM);
    d.dv.dv_v_values = nullptr;
    CMO_DV_STSUM e2{nullptr, 2.5}, e1{&e2, 4.0};
    void *lists[3] = {nullptr, &e1, nullptr};
    d.dv.dv_stsum_lists = lists;
    d.dv.dv_stsum_nlists = 3;
    EXPECT_DOUBLE_EQ(d.eval(1, 0), 6.5);
    EXPECT_DOUBLE_EQ(d.eval(2, 0), 0.0); // an empty list
    EXPECT_DOUBLE_EQ(d.eval(2, 1), 6.5);
    EXPECT_DOUBLE_EQ(d.eval(1, 4), 0.0); // before the first period
    EXPECT_DOUBLE_EQ(d.eval(5, 0), 0.0); // past the lists
    d.dv.dv_stsum_lists = nullptr;
    d.dv.dv_stsum_nlists = 0;
}

double g_answer = 0.0;
int g_asked = 0;
double answer(QELM *, int period, const char *, const char *name)
{
    g_asked++;
    EXPECT_EQ(period, 0);
    EXPECT_STREQ(name, "#CV");
    return g_answer;
}

TEST(CollatVarValue, LoanValuesOfThePoolAndTheHostsAnswer)
{
    VarDeal d(LOANVAL);
    d.dv.dv_v_values = nullptr;
    POOL_INFO pi{};
    d.c->cmo_cur_pip = &pi;
    // A pool that stored no values reads 0, whatever the lag.
    EXPECT_DOUBLE_EQ(d.eval(3, 0), 0.0);
    EXPECT_DOUBLE_EQ(d.eval(3, 5), 0.0);
    // The host is asked for lag 1 at the period before the first only; its
    // 9999999 keeps the stored value.
    d.c->cmo_definevar_override_fcn = answer;
    g_asked = 0;
    g_answer = 42.0;
    EXPECT_DOUBLE_EQ(d.eval(1, 1), 42.0);
    EXPECT_EQ(g_asked, 1);
    g_answer = 9999999.0;
    EXPECT_DOUBLE_EQ(d.eval(1, 1), 0.0);
    EXPECT_DOUBLE_EQ(d.eval(2, 1), 0.0);
    EXPECT_DOUBLE_EQ(d.eval(0, 0), 0.0);
    EXPECT_EQ(g_asked, 2);
    d.c->cmo_definevar_override_fcn = nullptr;
}

// A SUM read while another COLLAT #var's loan expression is accumulated:
// the graded message from check level 10; below it, and for a variable
// summed at parse time only, the value comes back.
TEST(CollatVarValue, ReadInsideAnotherCollatVariable)
{
    VarDeal d(SUM);
    d.values[3] = 8.0;
    DEFINEVAR outer{};
    char outer_name[8] = "#OUT";
    outer.dv_varno = -1;
    outer.dv_varname = outer_name;
    d.c->cmo_cur_collat_dvp = &outer;
    cm_cmoerrp(d.c)->cmoerr_errchk_level = 9;
    EXPECT_DOUBLE_EQ(d.eval(3, 0), 8.0);
    cm_cmoerrp(d.c)->cmoerr_errchk_level = 10;
    d.c->cmo_collat_per = 3;
    EXPECT_NE(d.deal.trapped([&] { cm_eval_collat_definevar(d.c, &d.dv, 0); }), 0);
    EXPECT_EQ(d.deal.msg(), "COLLAT SUM/WT_BY/AVG variable #CV is used within another COLLAT SUM/WT_BY/AVG variable #OUT");
    // Summed at parse time only, its vector holds period 0 alone.
    d.dv.dv_eval_mode = 1;
    d.values[0] = 2.0, d.values[3] = 0.0;
    EXPECT_DOUBLE_EQ(d.eval(3, 0), 2.0);
    // A MIN is not a running sum: no check.
    d.dv.dv_eval_mode = 0;
    d.values[3] = 8.0;
    d.dv.dv_mode = MIN;
    EXPECT_DOUBLE_EQ(d.eval(3, 0), 8.0);
    d.c->cmo_cur_collat_dvp = nullptr;
    d.dv.dv_mode = SUM;
    EXPECT_DOUBLE_EQ(d.eval(3, 0), 8.0);
}

TEST(CollatVarValue, Refusals)
{
    {
        VarDeal d(SUM);
        EXPECT_NE(d.deal.trapped([&] { cm_eval_collat_definevar(d.c, &d.dv, -1); }), 0);
        EXPECT_EQ(d.deal.msg(), "Lag value must be >= 0");
    }
    {
        // A lagged loan value needs a pool to read it for.
        VarDeal d(LOANVAL);
        d.c->cmo_collat_per = 3;
        EXPECT_NE(d.deal.trapped([&] { cm_eval_collat_definevar(d.c, &d.dv, 2); }), 0);
        EXPECT_EQ(d.deal.msg(), "LAGVAR(#CV,2) can be used only in collateral-context expressions");
    }
}

} // namespace
