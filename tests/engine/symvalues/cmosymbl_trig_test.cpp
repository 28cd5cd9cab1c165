// TRIGGER(): the once-per-period recomputation of a trigger's data, the
// sixteen selectors, delays, host overrides, sticky fails, the effective
// flag and the FAIL_PERIODS / PASS_PERIODS walk over the RAW_TRIGVAL
// history. Triggers are read from deal text; collateral period p is deal
// period p (collateral period 1 is deal period 1).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmopars.h"
#include "engine/rules/cmotrigger.h"
#include "engine/symbols/cmosymbl.h"
#include "formula/parseval.h"
#include "sys/commutil_mem.h"
#include "tests/support/dispatch_fixture.h"

namespace {

// The position of a name is the selector number passed to cm_eval_fcn_trigger, so the order here
// must match the one the engine uses. PASS_PERIODS is 15, which makes 16 the first number past the
// end.
enum {
    TRIGGERED = 0, TRIGVAL, TESTVAL, TARGETVAL, ORIG_TESTVAL, ORIG_TARGETVAL, HIDIFF, LODIFF, MISCVAL, ORIG_MISCVAL,
    EFFECTIVE, DELAY_MONTH, HIPASS, LOPASS, FAIL_PERIODS, PASS_PERIODS
};

// Builds a deal from trigger text and asks single triggers for single values. A test moves the
// deal with at() and then reads with get(); at() computes nothing itself, so the first read in a
// new period is what brings the trigger's data up to date.
struct TrigRun : dispatchtest::DispatchDeal {
    TrigRun(const std::string &text) : DispatchDeal(false)
    {
        cm_init_cmosymbl(cmop);
        start_base_text(text);
        const auto r = dispatch(0);
        EXPECT_FALSE(r.raised) << r.msg;
        // Set after dispatch(0) has started the deal, so the period base and the anchor date hold
        // for the evaluations the tests make, not for the start itself.
        cmop->cmo_collat_per_base = 1;
        cmop->cmo_curper_anchor_date = 20270125;
    }
    // A new deal period p.
    void at(int p)
    {
        // Both counters move together, which keeps collateral period p equal to deal period p. A
        // test that needs them apart sets cmo_collat_per directly afterwards.
        cmop->cmo_curper = p;
        cmop->cmo_collat_per = p;
    }
    TRIGGER *trig(const char *name) { return cm_trigname_p(cmop, name); }
    // n is the extra argument of selectors such as MISCVAL and FAIL_PERIODS, a nonzero recalc
    // forces a recomputation within the period, and period -1 asks for the current state. An
    // engine error is recorded as a test failure and 0 comes back, so a 0 means something only
    // when no failure was logged.
    double get(const char *name, int sel, int n = 0, int recalc = 0, int period = -1)
    {
        double v = 0;
        const auto r = trapped([&] { v = cm_eval_fcn_trigger(cmop, trig(name)->trig_no, sel, n, recalc, period); });
        EXPECT_FALSE(r.raised) << r.msg;
        return v;
    }
    // Unlike get(), this hands the error back unchecked, for tests that expect one or that want to
    // assert its absence themselves.
    readertest::Raised raised(int no, int sel)
    {
        return trapped([&] { cm_eval_fcn_trigger(cmop, no, sel, 0, 0, -1); });
    }
    // A formula of the deal evaluated at deal level.
    double eval(const char *text)
    {
        double v = 0;
        // Declared outside the lambda so that an expression that parsed but raised while being
        // evaluated can still be freed below. If parsing itself raises, e stays null and there is
        // nothing to free.
        EXPR e = nullptr;
        const auto r = trapped([&] {
            e = cm_pars_expr_str(cmop, text);
            v = cm_eval_expr(cmop, e);
        });
        if (e) free_expr_unlink(e);
        EXPECT_FALSE(r.raised) << r.msg;
        return v;
    }
};

// TESTVAL 10 - p against TARGETVAL 4, closing cushion 10 - 4 = 6: the
// HIDIFF trigger value is (6 - p) / 6.
const char kCushion[] = "TRIGGER \"OC\" TESTVAL (10 - COLLATPER); TARGETVAL (4); TRIGVAL HIDIFF"
                        " ORIG_TESTVAL 10 ORIG_TARGETVAL 4\n"
                        "TRIGGER \"OCZ\" TESTVAL (10 - COLLATPER); TARGETVAL (4); TRIGVAL TRIGGER_ZEROVAL HIDIFF"
                        " ORIG_TESTVAL 10 ORIG_TARGETVAL 4\n";

TEST(TriggerFunction, HidiffTriggerBySelector)
{
    TrigRun d(kCushion);
    struct Row {
        int p;
        double trigval, triggered, triggered_zero, hipass, lopass;
    };
    // p = 6: cushion 0 passes, except with TRIGGER_ZEROVAL.
    const Row rows[] = {{1, 5.0 / 6, 0, 0, 1, -1}, {6, 0, 0, 1, 0, 0}, {7, -1.0 / 6, 1, 1, -1, 1}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.p);
        d.at(r.p);
        // The first read after at() computes the trigger for the period. For p = 7 the test value
        // is 3, the cushion 3 - 4 = -1 and the trigger value -1/6, which is negative and so
        // triggers.
        EXPECT_EQ(d.get("OC", TRIGGERED), r.triggered);
        EXPECT_DOUBLE_EQ(d.get("OC", TRIGVAL), r.trigval);
        EXPECT_EQ(d.get("OC", TESTVAL), 10 - r.p);
        EXPECT_EQ(d.get("OC", TARGETVAL), 4);
        EXPECT_DOUBLE_EQ(d.get("OC", HIDIFF), r.trigval);
        EXPECT_EQ(d.get("OC", HIPASS), r.hipass);
        EXPECT_EQ(d.get("OC", LOPASS), r.lopass);
        EXPECT_EQ(d.get("OCZ", TRIGGERED), r.triggered_zero);
        // trig_eval_per records the deal period of the last computation, which is how a later read
        // can tell whether the data is current.
        EXPECT_EQ(d.trig("OC")->trig_eval_per, r.p);
    }
    EXPECT_EQ(d.get("OC", ORIG_TESTVAL), 10);
    EXPECT_EQ(d.get("OC", ORIG_TARGETVAL), 4);
    EXPECT_EQ(d.get("OC", EFFECTIVE), 1);
    EXPECT_EQ(d.get("OC", DELAY_MONTH), 0);
    // At this level a selector past the last one answers 0 and raises nothing; get() would log a
    // failure if it did.
    EXPECT_EQ(d.get("OC", 16), 0);
    // Through the deal function, by name and selector word.
    d.at(8);
    // The selector is given as a word here, so this also covers the translation from word to
    // number. In period 8 the test value is 2 and HIDIFF is (2 - 4) / 6.
    EXPECT_EQ(d.eval("TRIGGER(\"OC\",\"TRIGGERED\")"), 1);
    EXPECT_DOUBLE_EQ(d.eval("TRIGGER(\"OC\",\"HIDIFF\")"), -2.0 / 6);
}

TEST(TriggerFunction, TestEqualToTargetWithinTheTolerance)
{
    // 4 * (1 + 1e-13) against 4: equal within 1e-12 of the test value.
    // 0 against 0: equal, although no difference is below 1e-12 of 0; the
    // HIPASS trigger value 0 then passes (no zero-fails flag).
    for (const char *test : {"4.0000000000004", "0"}) {
        SCOPED_TRACE(test);
        const std::string target = test[0] == '0' ? "0" : "4";
        TrigRun d(std::string("TRIGGER \"E\" TESTVAL (") + test + "); TARGETVAL (" + target +
                  "); TRIGVAL HIPASS ORIG_TESTVAL 5 ORIG_TARGETVAL 4\n");
        d.at(1);
        // The comparisons with 0 are exact. With a closing cushion of 5 - 4 = 1, an unsnapped
        // HIDIFF would be about 4e-13 and would fail them.
        EXPECT_EQ(d.get("E", HIPASS), 0);
        EXPECT_EQ(d.get("E", LOPASS), 0);
        EXPECT_EQ(d.get("E", HIDIFF), 0);
        EXPECT_EQ(d.get("E", TRIGVAL), 0);
        EXPECT_EQ(d.get("E", TRIGGERED), 0);
    }
}

TEST(TriggerFunction, DiffWithAnUnusableClosingCushion)
{
    // H closes with a cushion of 3 - 4 = -1, which HIDIFF cannot divide by meaningfully. F has the
    // same cushion but also declares a failing value at closing, and that selects the other
    // message.
    TrigRun d("TRIGGER \"H\" TESTVAL (3); TARGETVAL (4); TRIGVAL HIDIFF ORIG_TESTVAL 3 ORIG_TARGETVAL 4\n"
              "TRIGGER \"F\" TESTVAL (3); TARGETVAL (4); TRIGVAL HIPASS ORIG_TESTVAL 3 ORIG_TARGETVAL 4"
              " ORIG_TRIGVAL -1\n");
    d.at(1);
    auto r = d.trapped([&] { cm_eval_fcn_trigger(d.cmop, d.trig("H")->trig_no, HIDIFF, 0, 0, -1); });
    ASSERT_TRUE(r.raised);
    EXPECT_NE(r.msg.find("TRIGGER \"H\" (HIDIFF) ORIG_TESTVAL(3.000000) should be higher than ORIG_TARGETVAL(4.000000)"),
              std::string::npos)
        << r.msg;
    r = d.trapped([&] { cm_eval_fcn_trigger(d.cmop, d.trig("F")->trig_no, HIDIFF, 0, 0, -1); });
    EXPECT_NE(r.msg.find("TRIGGER \"F\" Use HIPASS instead of HIDIFF for triggers failing at closing"), std::string::npos)
        << r.msg;
    // Below level 0 the same unusable cushion yields 0 instead of an error. The level then goes
    // back to 0 to show that LODIFF accepts, at the level where HIDIFF raises, the closing pair
    // that HIDIFF refuses.
    d.set_level(-1);
    EXPECT_EQ(d.get("H", HIDIFF), 0);
    d.set_level(0);
    EXPECT_EQ(d.get("H", LODIFF), 1); // (3 - 4) / (3 - 4)
}

TEST(TriggerFunction, UnknownTriggerNumber)
{
    TrigRun d(kCushion);
    d.at(1);
    // The deal holds only two triggers, so 7 matches none. The message names the selector asked
    // for, not TRIGGER.
    const auto r = d.raised(7, TRIGVAL);
    ASSERT_TRUE(r.raised);
    EXPECT_NE(r.msg.find("bad 1st arg (7) in TRIGVAL function"), std::string::npos) << r.msg;
}

TEST(TriggerFunction, DelayLooksBackByCollateralPeriods)
{
    // The trigger value fails in period 1 only.
    const std::string text = "TRIGGER \"D\" TRIGVAL FORMULA (IF COLLATPER == 1 THEN -1 ELSE 1); DELAY_MONTH 2";
    struct Row {
        const char *start;
        double expect[4]; // TRIGGERED in periods 1 .. 4
    };
    // Periods 1 and 2 test START_TRIGVAL; period 3 the value of period 1,
    // period 4 that of period 2.
    const Row rows[] = {{" START_TRIGVAL 1", {0, 0, 1, 0}}, {" START_TRIGVAL -1", {1, 1, 1, 0}}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.start);
        TrigRun d(text + r.start + "\n");
        // The periods must be visited in ascending order, because each evaluation stores the value
        // that a later period looks back to. Period 3 reads the -1 stored in period 1 and
        // triggers, although its own value is 1.
        for (int p = 1; p <= 4; p++) {
            d.at(p);
            EXPECT_EQ(d.get("D", TRIGGERED), r.expect[p - 1]) << p;
        }
        const TRIGGER *t = d.trig("D");
        ASSERT_NE(t->trig_trigval_history, nullptr);
        EXPECT_GE(t->trig_trigval_history_len, TRIG_TRIGVAL_HISTORY);
        // This history is indexed directly by collateral period, without the offset of 12 that
        // tmv_history uses.
        EXPECT_EQ(t->trig_trigval_history[1], -1);
        EXPECT_EQ(t->trig_trigval_history[4], 1);
    }
}

TEST(TriggerFunction, HostOverridesByCollateralPeriod)
{
    // Both signs are needed: with -1 the entry 0 turns a fail into a pass, and with 1 the entry 1
    // turns a pass into a fail.
    for (const char *v : {"-1", "1"}) {
        SCOPED_TRACE(v);
        TrigRun d(std::string("TRIGGER \"O\" TRIGVAL FORMULA (") + v + ");\n");
        TRIGGER *t = d.trig("O");
        // N_OVERRIDE 3, entries 0, 1, 5, 1: beyond period 3 entry 3 holds.
        t->trig_n_override = 3;
        // Four entries for an N_OVERRIDE of 3, because the array is indexed by period from 0 to 3
        // inclusive. It is allocated through the deal's cmo_sys.
        t->trig_v_override = (int32_t *)norvasys_sizemalloc_exact(4 * sizeof(int32_t), &d.cmop->cmo_sys, nullptr);
        const int32_t entries[4] = {0, 1, 5, 1};
        for (int i = 0; i < 4; i++) t->trig_v_override[i] = entries[i];
        const double computed = v[0] == '-' ? 1 : 0;
        struct Row {
            int p;
            double triggered, trigval;
        };
        // Entry 0 forces a pass with trigger value 1 and entry 1 forces a fail with -1. The 5 of
        // period 2 is neither, so the computed result stands. Period 10 falls back on entry 3,
        // which is a forced fail.
        const Row rows[] = {{0, 0, 1}, {1, 1, -1}, {2, computed, computed ? -1.0 : 1.0}, {10, 1, -1}};
        for (const Row &r : rows) {
            SCOPED_TRACE(r.p);
            d.at(r.p);
            EXPECT_EQ(d.get("O", TRIGGERED), r.triggered);
            EXPECT_EQ(d.get("O", TRIGVAL), r.trigval);
        }
    }
}

TEST(TriggerFunction, StickyFailStaysFailed)
{
    const char *formula = " TRIGVAL FORMULA (IF COLLATPER == 2 THEN -1 ELSE 1);";
    TrigRun d(std::string("TRIGGER \"S\"") + formula + " STICKY_FAIL\nTRIGGER \"N\"" + formula + "\n");
    const double sticky[5] = {0, 1, 1, 1, 1}, plain[5] = {0, 1, 0, 0, 0};
    // The sticky state builds up from one evaluated period to the next. Both triggers fail in
    // period 2; N recovers in period 3 while S stays failed.
    for (int p = 1; p <= 5; p++) {
        d.at(p);
        EXPECT_EQ(d.get("S", TRIGGERED), sticky[p - 1]) << p;
        EXPECT_EQ(d.get("N", TRIGGERED), plain[p - 1]) << p;
    }
    // The sticky fail shows in the effective flag as -2, while TRIGVAL still reports what the
    // formula gives.
    EXPECT_EQ(d.get("S", EFFECTIVE), -2);
    EXPECT_EQ(d.get("S", TRIGVAL), 1); // the value itself passes again
}

TEST(TriggerFunction, EffectiveFlag)
{
    TrigRun d("TRIGGER \"NO\" TESTVAL (5); MISCVAL \"M\" (7); RAW_TRIGVAL (-1);"
              " TRIGVAL PASS_PERIODS 1 EFFECTIVE_WHEN (TRIG_EFFECTIVE_NO)\n"
              "TRIGGER \"AP\" TRIGVAL FORMULA (-1); EFFECTIVE_WHEN (TRIG_EFFECTIVE_ALWAYSPASS)\n"
              "TRIGGER \"AF\" TRIGVAL FORMULA (1); EFFECTIVE_WHEN (TRIG_EFFECTIVE_ALWAYSFAIL)\n"
              "TRIGGER \"BAD\" TRIGVAL FORMULA (-1); EFFECTIVE_WHEN (2)\n"
              "TRIGGER \"PAY\" TRIGVAL FORMULA (-1);\n"
              "TRIGGER \"YES\" TRIGVAL FORMULA (-1); EFFECTIVE_WHEN (TRIG_EFFECTIVE_YES)\n"
              "TRIGGER \"ALL\" TRIGVAL FORMULA (-1); EFFECTIVE_WHEN ALL_MONTHS (TRIG_EFFECTIVE_YES)\n");
    // Payment rules run every second period from period 1.
    d.cmop->cmo_dealclock.dealclock_payfreq = 2;
    d.cmop->cmo_dealclock.dealclock_first_payrule_curper = 1;
    d.at(1);
    EXPECT_EQ(d.get("NO", TRIGGERED), 0);
    EXPECT_EQ(d.get("NO", TESTVAL), 0);
    EXPECT_EQ(d.get("NO", TRIGVAL), 0);
    EXPECT_EQ(d.get("NO", EFFECTIVE), 0);
    // The RAW_TRIGVAL node heads the list even though MISCVAL "M" comes first in the text; M is
    // the next node. For an ineffective trigger both values are 0, and the history slot of the
    // period is NA rather than 0, so a later walk does not count it.
    auto *raw = (TRIGMISCVAL *)d.trig("NO")->trig_miscvals;
    EXPECT_EQ(raw->tmv_val, 0);
    EXPECT_EQ(raw->tmv_history[12 + 1], CMO_VALUE_NA);
    EXPECT_EQ(raw->tmv_next->tmv_val, 0);
    EXPECT_EQ(d.get("AP", TRIGGERED), 0);
    EXPECT_EQ(d.get("AP", TRIGVAL), -1); // computed all the same
    EXPECT_EQ(d.get("AF", TRIGGERED), 1);
    // At level 0 the result 2, which is no valid flag, is replaced by 1 and the trigger is tested
    // as usual.
    EXPECT_EQ(d.get("BAD", EFFECTIVE), 1);
    EXPECT_EQ(d.get("BAD", TRIGGERED), 1);
    // Period 2 is no payment-rule period.
    d.at(2);
    EXPECT_EQ(d.get("PAY", TRIGGERED), 0);
    EXPECT_EQ(d.get("PAY", EFFECTIVE), 0);
    EXPECT_EQ(d.get("YES", EFFECTIVE), 0);
    EXPECT_EQ(d.get("ALL", EFFECTIVE), 1);
    EXPECT_EQ(d.get("ALL", TRIGGERED), 1);
    // ALWAYSFAIL holds outside the payment-rule periods too, whereas PAY, with the same failing
    // formula as ALL, does not trigger here.
    EXPECT_EQ(d.get("AF", TRIGGERED), 1);
    EXPECT_EQ(d.get("BAD", EFFECTIVE), 0);
    // At level 10 the bad result is reported.
    d.at(3);
    // Period 3 is a payment-rule period not yet evaluated, so the read below runs EFFECTIVE_WHEN
    // again, now at the level that reports the bad result.
    d.set_level(10);
    const auto r = d.raised(d.trig("BAD")->trig_no, TRIGGERED);
    ASSERT_TRUE(r.raised);
    EXPECT_NE(r.msg.find("TRIGGER \"BAD\" EFFECTIVE_WHEN expr evaluates to bad result: 2"), std::string::npos) << r.msg;
}

TEST(TriggerFunction, EffectiveWhenOutsideTheIntRange)
{
    // 10000000000 truncates to no int: a bad result, so the flag becomes 1; as of
    // a period the truncated value itself is returned.
    TrigRun d("TRIGGER \"BIG\" TRIGVAL FORMULA (-1); EFFECTIVE_WHEN (10000000000)\n");
    d.at(1);
    EXPECT_EQ(d.get("BIG", EFFECTIVE), 1);
    EXPECT_EQ(d.get("BIG", TRIGGERED), 1);
    // With a period given, the value comes back as a double without passing through an int, hence
    // 1e10 here but the int maximum in the message below.
    EXPECT_EQ(d.get("BIG", EFFECTIVE, 0, 0, 1), 1e10);
    d.at(2);
    d.set_level(10);
    const auto r = d.raised(d.trig("BIG")->trig_no, TRIGGERED);
    ASSERT_TRUE(r.raised);
    EXPECT_NE(r.msg.find("TRIGGER \"BIG\" EFFECTIVE_WHEN expr evaluates to bad result: 2147483647"), std::string::npos)
        << r.msg;
}

TEST(TriggerFunction, EffectiveAsOfAPeriodChangesNothing)
{
    TrigRun d("TRIGGER \"W\" TESTVAL (COLLATPER); TRIGVAL FORMULA (COLLATPER);"
              " EFFECTIVE_WHEN ALL_MONTHS (IF COLLATPER >= 3 THEN TRIG_EFFECTIVE_ALWAYSPASS ELSE TRIG_EFFECTIVE_YES)\n");
    d.at(1);
    EXPECT_EQ(d.get("W", TRIGVAL), 1);
    // Period 4 satisfies COLLATPER >= 3 and gives ALWAYSPASS, which is -1; period 2 gives 1. The
    // plain read that follows must still find the flag stored for period 1.
    EXPECT_EQ(d.get("W", EFFECTIVE, 0, 0, 4), -1);
    EXPECT_EQ(d.get("W", EFFECTIVE, 0, 0, 2), 1);
    EXPECT_EQ(d.get("W", EFFECTIVE), 1);
    // A new deal period: with a period given nothing is recomputed.
    d.at(5);
    // Passing any period, even 0, suppresses the refresh: the value of period 1 is returned
    // although the deal is in period 5, and trig_eval_per stays 1. The next read without a period
    // computes 5.
    EXPECT_EQ(d.get("W", TRIGVAL, 0, 0, 0), 1);
    EXPECT_EQ(d.trig("W")->trig_eval_per, 1);
    EXPECT_EQ(d.get("W", TRIGVAL), 5);
    EXPECT_EQ(d.get("W", EFFECTIVE), -1);
}

TEST(TriggerFunction, RecalcRecomputesWithinThePeriod)
{
    TrigRun d("TRIGGER \"R\" TRIGVAL FORMULA (COLLATPER); MISCVAL \"M\" (COLLATPER * 2);\n");
    d.at(1);
    EXPECT_EQ(d.get("R", TRIGVAL), 1);
    EXPECT_EQ(d.get("R", MISCVAL, 1), 2);
    // The collateral period moves inside the deal period.
    d.cmop->cmo_collat_per = 3;
    // Whether the data is current is judged by the deal period, which has not changed, so the
    // values computed for collateral period 1 remain.
    EXPECT_EQ(d.get("R", TRIGVAL), 1);
    EXPECT_EQ(d.get("R", MISCVAL, 1), 2);
    // A recalculation covers only the value asked for: MISCVAL 1 becomes 3 * 2 = 6, while TRIGVAL
    // stays 1 until it is recalculated itself.
    EXPECT_EQ(d.get("R", MISCVAL, 1, 1), 6);
    EXPECT_EQ(d.get("R", TRIGVAL), 1);
    EXPECT_EQ(d.get("R", TRIGVAL, 0, 1), 3);
    EXPECT_EQ(d.get("R", ORIG_MISCVAL, 1), 0);
    const auto r = d.raised(d.trig("R")->trig_no, MISCVAL);
    EXPECT_FALSE(r.raised) << r.msg; // level 0: no MISCVAL 0 answers 0 quietly
    d.set_level(1);
    // MISCVAL numbers start at 1 and this trigger has one, so 4 finds no entry. From level 1 that
    // is an error.
    const auto r1 = d.trapped([&] { cm_eval_fcn_trigger(d.cmop, d.trig("R")->trig_no, MISCVAL, 4, 0, -1); });
    ASSERT_TRUE(r1.raised);
    EXPECT_NE(r1.msg.find("TRIGGER \"R\" (MISCVAL 4) unexpected NULL trigmvp"), std::string::npos) << r1.msg;
}

TEST(TriggerFunction, FailAndPassPeriodsWalkTheHistory)
{
    struct Row {
        const char *latest;  // RAW_TRIGVAL in period 3
        double earlier[3];   // history of periods 2, 1, 0
        int n;
        double fail_periods, pass_periods;
    };
    const double NA = CMO_VALUE_NA, U = 999999.0;
    // NA slots are skipped and do not use up n, while 999999 is counted. In the fourth row n is 2,
    // so the walk takes 1 and 2 and stops before the 3. FAIL_PERIODS gives -1 when no counted
    // value passes, PASS_PERIODS gives -1 as soon as one fails.
    const Row rows[] = {
        // Three counted periods (-0.5, 999999, -1), none passing.
        {"-0.5", {NA, U, -1}, 3, -1, -1},
        // The third counted value passes.
        {"-0.5", {NA, U, 2}, 3, 1, -1},
        // Latest negative: PASS_PERIODS fails at once.
        {"-1", {1, 1, 1}, 2, 1, -1},
        {"1", {2, NA, 3}, 2, 1, 1},
        // n 0: FAIL_PERIODS -1, PASS_PERIODS 1.
        {"-1", {-1, -1, -1}, 0, -1, 1},
        // Two counted values, then the twelve earlier slots, all NA.
        {"-1", {-1, NA, NA}, 5, -1, -1},
        {"1", {1, NA, NA}, 5, 1, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.latest << " n=" << r.n);
        // The 3 in the deal text belongs to the trigger's own TRIGVAL; the calls below pass r.n,
        // and that count drives the walk they test.
        TrigRun d(std::string("TRIGGER \"P\" RAW_TRIGVAL (") + r.latest + "); TRIGVAL FAIL_PERIODS 3\n");
        auto *raw = (TRIGMISCVAL *)d.trig("P")->trig_miscvals;
        ASSERT_NE(raw->tmv_history, nullptr);
        // Slot 12 + p holds period p, so i = 0, 1, 2 fills slots 14, 13 and 12 for periods 2, 1
        // and 0. Slots 0 to 11 lie before period 0. The seeding must precede the first get(),
        // whose walk reads these slots.
        for (int i = 0; i < 3; i++) raw->tmv_history[12 + 2 - i] = r.earlier[i];
        d.at(3);
        EXPECT_EQ(d.get("P", FAIL_PERIODS, r.n), r.fail_periods);
        // The evaluation has stored the current RAW_TRIGVAL in slot 15, the slot of period 3, so
        // the walk starts from it.
        EXPECT_EQ(raw->tmv_history[12 + 3], atof(r.latest));
        EXPECT_EQ(d.get("P", PASS_PERIODS, r.n), r.pass_periods);
    }
}

} // namespace
