// SHIFT% of a shifting-interest group over a run of quarterly periods
// under each REDUCE_WHEN kind and fail value, its once-per-pass decision,
// the host's stepdown, the fall-back to group 0, and SHIFTR%.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/rules/cmopayrule.h"
#include "engine/runtime/cmolists_min.h"
#include "engine/symbols/cmosymbl.h"
#include "formula/parseval.h"
#include "support/group_deal.h"

namespace {

using testsupport::GroupDeal;

// Quarterly payment dates D0 .. D9.
const long kDates[10] = {20270125, 20270425, 20270725, 20271025, 20280125,
                         20280425, 20280725, 20281025, 20290125, 20290425};

// The SHIFT% schedule: a value holds after the previous entry's date up to
// its own, so D1 .. D4 read 0.7, D5 .. D8 0.6 and D9 0.4; the SHIFTR%
// schedule is the deal's second.
struct ShiftDeal : GroupDeal {
    long sdates[4] = {20270125, 20280125, 20290125, 20300125};
    double svals[4] = {1.0, 0.7, 0.6, 0.4};
    long rdates[2] = {20280125, 20300125};
    double rvals[2] = {25.0, 50.0};
    SCHED shift{}, shiftr{};
    SCHED *vsched[3] = {nullptr, &shift, &shiftr};
    EXPR pass = nullptr, fail = nullptr, edge = nullptr;

    ShiftDeal()
    {
        shift.sched_no = 1;
        shift.sched_ruletype = 9160;
        shift.sched_nvals = 4;
        shift.sched_vdates = sdates;
        shift.sched_vvals = svals;
        shiftr.sched_no = 2;
        shiftr.sched_ruletype = 9161;
        shiftr.sched_nvals = 2;
        shiftr.sched_vdates = rdates;
        shiftr.sched_vvals = rvals;
        c->cmo_vschedules = vsched;
        c->cmo_nschedules = 2;
        c->cmo_payrule_freq_mos = 3;
        c->cmo_start_curper = 1;
        g[1].group_shift_schedno = 1;
        for (GROUP &gr : g) gr.group_shift_pct = gr.group_priorend_pct = 1.0;
        pass = expr("0.000011");
        fail = expr("0");
        edge = expr("0.00001");
    }
    ~ShiftDeal()
    {
        for (GROUP &gr : g) gr.group_reduce_shift_when = nullptr;
        for (EXPR e : {pass, fail, edge}) free_expr_unlink(e);
        c->cmo_vschedules = nullptr;
        c->cmo_nschedules = 0;
    }
    EXPR expr(const char *text)
    {
        char errbuf[PARSEVAL_ERRMSG_LEN];
        int end = 0;
        return pars_expr_full(text, nullptr, nullptr, errbuf, &end, text, nullptr, &c->cmo_sys);
    }
    // A new pass in period i.
    void at(int i)
    {
        c->cmo_curper = i + 1;
        c->cmo_curdate = kDates[i];
        for (GROUP &gr : g) gr.group_shift_computed = 0;
    }
};

TEST(ShiftInt, ScheduleWithoutReductionTest)
{
    ShiftDeal d;
    const double want[10] = {1.0, 0.7, 0.7, 0.7, 0.7, 0.6, 0.6, 0.6, 0.6, 0.4};
    for (int i = 0; i < 10; i++) {
        SCOPED_TRACE(kDates[i]);
        d.at(i);
        EXPECT_DOUBLE_EQ(cm_shiftint_frac(d.c, 1), want[i]);
        EXPECT_EQ(d.g[1].group_shift_last_test, 2);
    }
}

// Tests of periods D1 .. D9: F P F F P F P P F. The previous payment date
// is a schedule date in D1, D5 and D9; the current one in D0, D4 and D8.
TEST(ShiftInt, ReductionTestKindsAndFailValues)
{
    const bool passes[10] = {true, false, true, false, false, true, false, true, true, false};
    struct Row {
        const char *name;
        int kind, failval;
        double want[10];
    } rows[] = {
        // Tested after a step date only: D1 fails and keeps the step just
        // ended (1.0); D5 passes to 0.6; D9 fails and keeps 0.6.
        {"SCHEDULE/FAILVAL_SCHEDULE", 0, 1, {1, 1, 1, 1, 1, 0.6, 0.6, 0.6, 0.6, 0.6}},
        // Tested every period; a failure goes back to the prior end, 1.0
        // until D8 sets it to 0.6.
        {"SLIPPERY/FAILVAL_PRIOREND", 1, 0, {1, 1, 0.7, 1, 1, 0.6, 1, 0.6, 0.6, 0.6}},
        // D1 fails and sticks until D5, which passes; D6 fails and sticks
        // until D9, which fails.
        {"STICKY_FAIL/FAILVAL_NOCHANGE", 2, 2, {1, 1, 1, 1, 1, 0.6, 0.6, 0.6, 0.6, 0.6}},
        // D2 passes and sticks (D3, D4 fail unseen); D5 passes and sticks;
        // D9 fails to 100 %.
        {"STICKY_PASS/FAILVAL_100PCT", 3, 3, {1, 1, 0.7, 0.7, 0.7, 0.6, 0.6, 0.6, 0.6, 1.0}},
    };
    for (const Row &r : rows) {
        ShiftDeal d;
        d.g[1].group_reduce_shift_kind = (unsigned char)r.kind;
        d.g[1].group_reduce_shift_failval = (unsigned char)r.failval;
        for (int i = 0; i < 10; i++) {
            SCOPED_TRACE(std::string(r.name) + " at " + std::to_string(kDates[i]));
            d.at(i);
            d.g[1].group_reduce_shift_when = passes[i] ? d.pass : d.fail;
            EXPECT_DOUBLE_EQ(cm_shiftint_frac(d.c, 1), r.want[i]);
        }
    }
}

TEST(ShiftInt, OncePerPassAndTheThreshold)
{
    ShiftDeal d;
    d.g[1].group_reduce_shift_kind = 1;
    d.g[1].group_reduce_shift_failval = 3;
    d.at(2);
    d.g[1].group_reduce_shift_when = d.pass;
    EXPECT_DOUBLE_EQ(cm_shiftint_frac(d.c, 1), 0.7);
    EXPECT_EQ(d.g[1].group_shift_last_test, 1);
    // The same pass keeps its decision.
    d.g[1].group_reduce_shift_when = d.fail;
    EXPECT_DOUBLE_EQ(cm_shiftint_frac(d.c, 1), 0.7);
    // A value of exactly 1e-5 fails.
    d.at(2);
    d.g[1].group_reduce_shift_when = d.edge;
    EXPECT_DOUBLE_EQ(cm_shiftint_frac(d.c, 1), 1.0);
    EXPECT_EQ(d.g[1].group_shift_last_test, 0);
    // In the first collateral period a host override copy with flag byte 2
    // fails the test unevaluated. The deal is settled from an update: the
    // clock makes deal period 3 its collateral period 1, so only deal
    // period 3 skips the test.
    d.c->cmo_collat_per_base = 3;
    d.c->cmo_collcf_ovr_copy = 1;
    d.c->cmo_collcf_ovr_flags[2] = 1;
    d.g[1].group_reduce_shift_when = d.pass;
    const struct {
        int curper;
        double want;
        int last_test;
    } first[] = {{3, 1.0, 0}, {1, 0.7, 1}};
    for (const auto &r : first) {
        SCOPED_TRACE(r.curper);
        d.at(0);
        d.c->cmo_curper = r.curper;
        d.c->cmo_curdate = 20270225; // past the first step date: 0.7 on a pass
        d.g[1].group_shift_pct = 1.0;
        EXPECT_DOUBLE_EQ(cm_shiftint_frac(d.c, 1), r.want);
        EXPECT_EQ(d.g[1].group_shift_last_test, r.last_test);
    }
}

TEST(ShiftInt, BadStoredKinds)
{
    ShiftDeal d;
    d.g[1].group_reduce_shift_when = d.fail;
    d.g[1].group_reduce_shift_kind = 7;
    d.at(2);
    EXPECT_NE(d.deal.trapped([&] { cm_shiftint_frac(d.c, 1); }), 0);
    EXPECT_EQ(d.deal.msg(), "CM_SHIFTINT_FRAC: bad testwhen, 7");
    d.g[1].group_reduce_shift_kind = 1;
    d.g[1].group_reduce_shift_failval = 9;
    d.at(2);
    EXPECT_NE(d.deal.trapped([&] { cm_shiftint_frac(d.c, 1); }), 0);
    EXPECT_EQ(d.deal.msg(), "CM_SHIFTINT_FRAC: bad failval, 9");
    // The error leaves the pass free to compute again.
    EXPECT_EQ(d.g[1].group_shift_computed, 0);
    d.g[1].group_reduce_shift_failval = 3;
    EXPECT_DOUBLE_EQ(cm_shiftint_frac(d.c, 1), 1.0);
    EXPECT_EQ(d.g[1].group_shift_computed, 1);
    d.g[1].group_reduce_shift_failval = 9;
    // Skipped at a negative level: SHIFT% keeps its value.
    d.deal.set_level(-1);
    d.g[1].group_shift_pct = 0.9;
    d.at(2);
    EXPECT_EQ(d.deal.trapped([&] { EXPECT_DOUBLE_EQ(cm_shiftint_frac(d.c, 1), 0.9); }), 0);
}

TEST(ShiftInt, StepdownFallBackAndSchedules)
{
    ShiftDeal d;
    // The host's stepdown replaces the computation in every call.
    double steps[11] = {100, 100, 100, 100, 100, 80, 80, 80, 80, 80, 60};
    d.g[1].group_user_stepdown = steps;
    d.g[1].group_user_stepdown_last = 10;
    d.at(4); // deal period 5
    EXPECT_DOUBLE_EQ(cm_shiftint_frac(d.c, 1), 0.8);
    d.c->cmo_curper = 11;
    EXPECT_EQ(cm_shiftint_frac(d.c, 1), 0.0);
    d.g[1].group_user_stepdown = nullptr;

    // Group 2 has no schedule of its own: group 0's stands in once group 0
    // has one; with none anywhere the fraction is 0 and SHIFT% 100 %.
    d.at(5);
    d.g[2].group_shift_pct = 0.3;
    EXPECT_EQ(cm_has_shiftint_sched(d.c, 2, 1), 0);
    EXPECT_EQ(cm_eval_shiftint_frac(d.c, 2), 0.0);
    EXPECT_EQ(d.g[2].group_shift_pct, 1.0);
    EXPECT_NE(d.deal.trapped([&] { cm_shiftint_frac(d.c, 2); }), 0);
    EXPECT_NE(d.deal.msg().find("group #2 (\"\")  \"SHIFT%\" schedule is not found"), std::string::npos)
        << d.deal.msg();
    d.g[0].group_shift_schedno = 1;
    EXPECT_EQ(cm_has_shiftint_sched(d.c, 2, 1), 1);
    EXPECT_EQ(cm_has_shiftint_sched(d.c, 2, 0), 0);
    EXPECT_DOUBLE_EQ(cm_eval_shiftint_frac(d.c, 2), 0.6);
    EXPECT_NE(d.deal.trapped([&] { cm_shiftint_frac(d.c, 9); }), 0);
    EXPECT_NE(d.deal.msg().find("can't find GROUP# 9"), std::string::npos) << d.deal.msg();

    // SHIFTR%: the deal's second schedule when it is a SHIFTR schedule.
    EXPECT_DOUBLE_EQ(cm_shiftint_reduce_pct_sched_val(d.c, 1), 50.0); // D5 lies after 20280125
    d.at(4);
    EXPECT_DOUBLE_EQ(cm_shiftint_reduce_pct_sched_val(d.c, 3), 25.0);
    EXPECT_EQ(d.g[3].group_shiftr_schedno, 2);
    // Without one: the fatal error.
    d.shiftr.sched_ruletype = 9160;
    EXPECT_NE(d.deal.trapped([&] { cm_shiftint_reduce_pct_sched_val(d.c, 2); }), 0);
    EXPECT_EQ(d.deal.msg(), "\"SHIFTR%\" schedule not found");
}

} // namespace
