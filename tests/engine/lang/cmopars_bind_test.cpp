// The argument binder's families of schedules, calendars, controls,
// triggers and collateral quantities, and the numbers it writes (the
// binding header shared with the evaluator).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/symbols/cmosymbl.h"
#include "engine/lang/cmobind.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmodefine_svc.h"
#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "tests/support/bind_rows.h"
#include "support/formula_deal.h"

using testsupport::FormulaDeal;

#include "support/holiday_double.h"

namespace {


void run_rows(FormulaDeal &deal, const std::vector<BindRow> &rows) { run_bind_rows(deal, rows); }

TEST(BindingNumbers, DecodeBackToTheirObjects)
{
    // OFFSET is convention 7: -2 gives -(2 + 7 * 1000), 3 gives 7 * 1000 + 3.
    struct Bday {
        int convention, offset, number;
    };
    for (const Bday &b : {Bday{7, -2, -7002}, Bday{7, 3, 7003}, Bday{12, 0, 12000}, Bday{6, -15, -6015}}) {
        EXPECT_EQ(cmobind_bday_offset(b.convention, b.offset), b.number);
        int c = 0, o = 0;
        cmobind_bday_split(b.number, &c, &o);
        EXPECT_EQ(c, b.convention);
        EXPECT_EQ(o, b.offset);
    }
    int c = 0, o = 0;
    cmobind_bday_split(3, &c, &o); // a bare convention
    EXPECT_EQ(c, 3);
    EXPECT_EQ(o, 0);
    // CA: ('C' - 'A') * 26 + 0 = 52; NY: 13 * 26 + 24 = 362
    EXPECT_EQ(cmobind_state('C', 'A'), 52);
    EXPECT_EQ(cmobind_state('N', 'Y'), 362);
    char s1 = 0, s2 = 0;
    cmobind_state_chars(362, &s1, &s2);
    EXPECT_EQ(s1, 'N');
    EXPECT_EQ(s2, 'Y');
    EXPECT_EQ(cmobind_class(4), -4);
    EXPECT_TRUE(cmobind_is_class(-4));
    EXPECT_EQ(CMOBIND_EXPR_REF, 9632);
    EXPECT_EQ(CMOBIND_SCHED_BASE + 4, 30004);
    EXPECT_EQ(CMOBIND_ALL_LEGS, 1001);
    EXPECT_EQ(CMOBIND_WK1, -888);
    // lags: 9001 + k ahead, 9500 - k for LAGMON_-1
    FormulaDeal deal;
    EXPECT_EQ(cm_encode_lagmon(deal.cmop, 3), CMOBIND_LAGMON_BASE + 3);
    EXPECT_EQ(cm_encode_lagmon(deal.cmop, -1), CMOBIND_LAGBACK_BASE + 1);
}

TEST(CalendarFamilies, DayCountsConventionsAndCentres)
{
    FormulaDeal deal;
    testsupport::use_test_holidays(deal.cmop);
    run_rows(deal, {
                       // BD_DATE (3): the date is stored expression 1, OFFSET -2 is -7002
                       {"\"BD_DATE\",(1),OFFSET,-2)", 44, 1, 0, "3        ,1  ,-7002    )"},
                       {"\"BD_DATE\",(1),OFFSET,3,\"LON\")", 44, 1, 0, "3        ,2  ,7003    ,\"LON\")"},
                       // NONE sets no centre up
                       {"\"BD_DATE\",(1),NONE)", 44, 1, 0, "3        ,3  ,0   )"},
                       // a bare day count is the NAME form (2): ACTUAL365 is 2
                       {"\"ACTUAL365\")", 44, 1, 0, "2,2          )"},
                       {"\"NAME\",\"30360\")", 44, 1, 0, "2     ,0      )"},
                       {"\"XX\")", 44, 0, -1, "\"XX\")"},
                       {"\"XX\")", 44, 1, -2, "Not a valid keyword "},
                       // DC_DAYS_DIFF without a day count gets -1 as its first argument
                       {"(1),(2))", 95, 1, 30, "-1,(1),(2))"},
                       {"\"ACTUAL360\",(1))", 95, 1, 30, "1          ,(1))"},
                       {"EXTENDED,(1),(2))", 100, 1, 30, "12      ,4  ,5  )"},
                       {"MODERATEX)", 99, 1, -2, "Not a valid keyword "},
                   });
    // the default centre NYC for the first row, LON for the second
    // (the centres with holiday files the binder set up, in order)
    const std::vector<std::string> g_centres = testsupport::holiday_centres(deal.cmop);
    ASSERT_EQ(g_centres.size(), 2u);
    EXPECT_EQ(g_centres[0], "NYC");
    EXPECT_EQ(g_centres[1], "LON");
    EXPECT_STREQ(deal.cmop->cmo_default_bdcenter, "NYC");
}

TEST(ControlFamilies, SchedulesPrepaymentsAndContexts)
{
    FormulaDeal deal;
    run_rows(deal, {
                       {"\"SCH_4\",1)", 12, 1, 12, "30004  ,1)"},
                       {"\"SCHX\")", 12, 1, -2, "SCH_n expected"},
                       {"\"SCHX\")", 12, 0, -1, "\"SCHX\")"},
                       {"2.5)", 12, 1, 12, "2.5)"},
                       {"7)", 29, 1, 29, "7)"}, // a schedule given as a number is kept
                       {"\"NOSCHED\")", 29, 1, -2, "bad SCHED name NOSCHED"},
                       {"\"NA\")", 19, 1, 19, "0   )"},
                       {"\"CPR\")", 19, 1, 19, "2    )"},
                       {"\"CPRX\")", 19, 0, -1, "\"CPRX\")"},
                       {"\"PSA\",100,1)", 20, 1, 0, "3    ,100,1)"},
                       {"\"A\",2)", 116, 1, 0, "3  ,2)"},
                       {"\"A\",0)", 116, 1, -2, "2nd arg to PREV_TR_INTPMT() must be >= 1"},
                       {"\"A\",\"EOP\")", 76, 1, 30, "3  ,1    )"},
                       {"\"LAGMON_2\",7)", 103, 1, 0, "9003      ,7)"},
                       // the lag is a whole number: 10 to 12 are not taken for 1
                       {"\"LAGMON_10\")", 56, 1, 56, "9011       )"},
                       {"\"LAGMON_12\")", 56, 1, 56, "9013       )"},
                       {"\"LAGMON_1\")", 56, 1, 56, "9002      )"},
                       {"\"LAGMON_13\")", 56, 1, -2, "Incorrect syntax at"},
                       {"\"MACRO\",\"M\")", 97, 1, 0, "1      ,\"M\")"},
                   });
    EXPECT_EQ(deal.cmop->cmo_uses_xirr, 1);
    EXPECT_EQ(deal.cmop->cmo_max_lagmon, 12); // the largest lag of the rows
    // the context is set while the formula is parsed and restored after
    deal.set_record("1+2)");
    ASSERT_EQ(deal.trapped([&] { cm_pars_args(deal.cmop, 94, 1); }), 0) << deal.msg();
    EXPECT_EQ(deal.cmop->cmo_cur_eval_context, 0);
    // a bad formula restores it too
    deal.set_record("1+)");
    EXPECT_NE(deal.trapped([&] { cm_pars_args(deal.cmop, 93, 1); }), 0);
    EXPECT_EQ(deal.cmop->cmo_cur_eval_context, 0);
}

TEST(CollateralFamilies, KeywordsAndFlags)
{
    FormulaDeal deal;
    run_rows(deal, {
                       {"\"YM\")", 26, 1, 26, "5   )"}, // YM stands for PREPAYPENALTY
                       // CA: 2 * 26 + 0 = 52; NY: 13 * 26 + 24 = 362
                       {"\"CA\",\"NY\")", 14, 1, 14, "52  ,362 )"},
                       {"\"CAL\")", 14, 1, -2, "LOAN( \"STATE\", arg ) problem: arg isn't a 2-char state, e.g. \"CA\""},
                       {"\"REC_PREVLOSS\",2)", 18, 1, 0, "12            ,2)"},
                       {"\"PREPAID\",3)", 5, 1, 0, "1        ,3)"},
                       {"\"REPAY_EXCLUDE_IBR\")", 110, 1, 110, "99                 )"},
                       {"\"MOS_GROSS_INT\",X)", 105, 1, 0, "1              ,X,1.)"},
                       // #X is a plain #var, and the deal has no #_MCDUAGG
                       {"#X,(1))", 55, 1, -2, "1st arg to LAGVAR()/LAGVAR_ACCUM() must be a defined COLLAT #var"},
                       {"#X,(1))", 55, 0, -1, "#X,(1))"},
                       {"\"WLTV\")", 39, 1, -2, "AGGINFO() can only be used for VODOZIZ /AGG, please use IFDEF #_MCDUAGG"},
                       {"\"????\")", 105, 1, -1, "\"????\")"},
                       {"\"END_XRS_IO_RATE\")", 112, 1, 0, "4                )"},
                   });
    EXPECT_EQ(deal.cmop->cmo_uses_rec_prevloss, 1);
    cm_addnew_symvar(deal.cmop, "#_MCDUAGG", 1.0);
    run_rows(deal, {{"\"WLTV\",0)", 39, 1, 0, "5     ,0)"}});
    EXPECT_EQ(deal.cmop->cmo_coll_need_bits & 0x580u, 0x580u);
}

// Triggers "T1" .. "T3"; defining more later must not overrun the
// reference list sized on its first use.
TEST(TriggerFamilies, ReferencesRecalcAndMiscValues)
{
    FormulaDeal deal;
    deal.set_record("\"T1\", \"T2\", \"T3\"");
    ASSERT_EQ(deal.trapped([&] { cm_pars_define_trigger(deal.cmop); }), 0) << deal.msg();
    TRIGGER *t1 = cm_trigname_p(deal.cmop, "T1");
    ASSERT_NE(t1, nullptr);
    run_rows(deal, {
                       // a keyword without a third argument followed by RECALC gets ",0"
                       {"\"T2\",\"TRIGGERED\",RECALC)", 50, 1, 0, "2   ,0          ,0,1     )"},
                       // the period count of FAIL_PERIODS is the third argument: nothing is inserted
                       {"\"T2\",\"FAIL_PERIODS\",3,RECALC,2)", 50, 1, 0, "2   ,14            ,3,1     ,2)"},
                       {"-1,\"TRIGGERED\")", 50, 1, 0, "-1,0          )"},
                       {"\"NO\")", 51, 1, -2, "not a valid TRIGGER name - \"NO\""},
                       {"\"NO\")", 51, 0, -1, "\"NO\")"},
                       // a MISCVAL that the trigger being read does not have
                       {"\"T1\",\"MISCVAL\",\"M1\")", 50, 1, -2, "not a valid TRIGGER miscval name - \"M1\""},
                   });
    EXPECT_EQ(deal.cmop->cmo_cur_trigp, nullptr); // restored after the raise
    deal.cmop->cmo_cur_trigp = t1;
    for (int i = 4; i <= 12; i++) {
        // each new trigger is named from T1's formulas; T1 itself is not added
        deal.set_record("\"T" + std::to_string(i) + "\"");
        ASSERT_EQ(deal.trapped([&] { cm_pars_define_trigger(deal.cmop); }), 0) << deal.msg();
        const std::string own = "\"T" + std::to_string(i) + "\")";
        for (const std::string &name : {own, std::string("\"T1\")"), own}) {
            deal.set_record(name);
            ASSERT_EQ(deal.trapped([&] { cm_pars_args(deal.cmop, 51, 1); }), 0) << deal.msg();
        }
    }
    deal.cmop->cmo_cur_trigp = nullptr;
    ASSERT_EQ(t1->trig_nrefs, 9);
    for (int i = 0; i < 9; i++) EXPECT_EQ(t1->trig_refs[i], i + 4);
    EXPECT_EQ(t1->trig_refs[9], 0);
    EXPECT_EQ(t1->trig_used_in_expr, 1);
}

TEST(SymvarSubscripts, AConstantSubscriptMustNameACell)
{
    // #T has cells 1 .. 3 after its element 0
    struct Case {
        const char *record;
        bool ok;
    };
    for (const Case &c : {Case{"#T[3] + 1;", true}, Case{"#T[0] + 1;", true}, Case{"#T[4] + 1;", false},
                          Case{"#X[1] + 1;", false}}) {
        SCOPED_TRACE(c.record);
        FormulaDeal deal;
        FormulaDeal::Parse p = deal.parse(c.record);
        if (c.ok) {
            EXPECT_EQ(p.jump, 0) << deal.msg();
            deal.release(p);
            p = deal.parse(c.record, 1, 1); // folded: the same

            EXPECT_EQ(p.jump, 0) << deal.msg();
        } else {
            deal.release(p);
            p = deal.parse(c.record, 1, 1); // folded: -1 is a constant
            EXPECT_NE(p.jump, 0);
            EXPECT_EQ(deal.msg(), "bad array index value");
        }
        deal.release(p);
    }
}

} // namespace

namespace {

// Classes "A" (its tranche is built) and "C1" (none is).
TEST(ValuationFamilies, PresentValuesOfPoolsAndClasses)
{
    FormulaDeal deal;
    CMO *cmop = deal.cmop;
    CLASS classes[2]{};
    strcpy(classes[0].class_name, "A");
    classes[0].class_no = 1;
    strcpy(classes[1].class_name, "C1");
    classes[1].class_no = 2;
    classes[0].class_nextp = &classes[1];
    cmop->cmo_first_classp = &classes[0];
    cmop->cmo_nclasses = 2;
    run_rows(deal, {
                       // REMAIN_CF 1, AMORT 1, two stored expressions, CAL_30360 0
                       {"\"REMAIN_CF\",\"AMORT\",(1),(2),\"CAL_30360\")", 6, 1, 0,
                        "1          ,1      ,1  ,2  ,0          )"},
                       {"\"C1\",\"REMAIN_CF\",\"NA\",\"NA\",(0.01))", 7, 1, -2,
                        "For deal TESTDEAL PV_CLASS function requires BUILD_TRANCHE mode for class \"C1\" "},
                       {"\"A\",\"REMAIN_CF\",\"NA\",\"NA\",(0.01),\"CPR\",(6))", 7, 1, -2,
                        "For deal TESTDEAL PV_CLASS allows only NA or PREPAY SCRIPT name as prepay type "},
                       {"\"A\",\"REMAIN_CF\",\"PV\",\"NA\")", 77, 1, -2, "Function CLASS_FORECAST() type\"PV\" not implemented "},
                   });
    EXPECT_EQ(cmop->cmo_uses_pv_pool, 1);
    EXPECT_EQ(cmop->cmo_require_pmt2pmt_mode, 1);
    // class A binds as -1 and gets its REMAIN_CF request, no script, rate 0
    deal.set_record("\"A\",\"REMAIN_CF\",\"NA\",\"NA\",(0.01))");
    EXPECT_EQ(deal.trapped([&] { cm_pars_args(cmop, 7, 1); }), 0) << deal.msg();
    EXPECT_EQ(std::string(cmop->cmo_pars_status.cmo_pars_recbuf).rfind("-1 ,1          ,0   ,0   ,", 0), 0u)
        << cmop->cmo_pars_status.cmo_pars_recbuf;
    ASSERT_NE(classes[0].class_pvcfp[1], nullptr);
    EXPECT_EQ(classes[0].class_pvcfp[1]->pvcf_script, 0);
    EXPECT_EQ(classes[0].class_pvcfp[1]->pvcf_rate, 0.0);
    EXPECT_EQ(cmop->cmo_class_pv_mode, 1);
    for (CLASS &k : classes) cm_free_class_pvcfs(cmop, &k);
    cmop->cmo_class_pv_mode = 0;
    cmop->cmo_first_classp = nullptr;
    cmop->cmo_nclasses = 0;
}

} // namespace
