// COLL_P_MISC, COLL_I_MISC, XRS_FRAC and AVG_COLL on the thin deal after a
// run at 6% CPR, read at collateral period 3 (tests/data/thin/
// figures_cpr6_mode1.txt: scheduled principal 9741.81, prepayments
// 48207.79, net interest 43006.31, end balance 9325245.96); and SUPPORT_PCT
// and ORIG_SUPPORT_PCT of its classes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/lang/cmopars.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "formula/parseval_int.h"
#include "support/deal_expr.h"
#include "support/deal_trap.h"
#include "support/fixture_run.h"
#include "support/thin_run.h"

namespace {

// Function numbers of the exp family (it starts at 0).
constexpr int kXrsFrac = 4, kCollPMisc = 8, kCollIMisc = 9, kAvgColl = 16, kSupportPct = 32, kOrigSupportPct = 33;

struct ThinRun : testsupport::ThinRun {
    // A call through the function callback, assigning value when asked.
    double call(int fcnno, std::vector<double> args, std::string *err, bool assign = false, double value = 0.0)
    {
        EXPR e = cm_pars_expr_str(d.c, "1");
        EXPR_HEADER *hp = expr_hdr(e);
        hp->expr_flags = assign ? EXPR_FLAG_ASSIGN : 0;
        hp->expr_assign_val = value;
        double v = -1e99;
        const int jump = run_trapped(d.c, [&] { v = cmo_eval_userfuncs(e, fcnno, args.data(), (int)args.size()); });
        free_expr_unlink(e);
        *err = jump ? d.msg() : "";
        return v;
    }
    void set_level(int level) { cm_cmoerrp(d.c)->cmoerr_errchk_level = level; }
};

TEST(CollMiscFunctions, ComponentsOfThePeriod)
{
    ThinRun r;
    ASSERT_TRUE(r.ok) << r.d.open_msg() << r.d.msg();
    struct Row {
        const char *expr;
        double want;
    } const rows[] = {
        {"COLL_P_MISC(\"SCHEDULED\")", 9741.81},
        {"COLL_P_MISC(\"PREPAID\")", 48207.79},
        {"COLL_P_MISC(\"PRINC_TOT\")", 9741.81 + 48207.79},
        {"COLL_P_MISC(\"SCHEDULED\",0)", 9741.81},
        {"COLL_P_MISC(\"LIQUIDATED\")", 0.0},
        {"COLL_I_MISC(\"TOTAL\")", 43006.31},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.expr);
        std::string err;
        EXPECT_NEAR(r.eval(row.expr, &err), row.want, 0.01);
        EXPECT_EQ(err, "");
    }
    // Both functions mark the formula as reading the period's collateral.
    r.d.c->cmo_coll_use_marker = 0;
    r.eval("COLL_I_MISC(\"TOTAL\")");
    EXPECT_EQ(r.d.c->cmo_coll_use_marker, 1);
}

TEST(CollMiscFunctions, AssignmentIsReadBackAndRefusedWhereNotSettable)
{
    ThinRun r;
    ASSERT_TRUE(r.ok) << r.d.open_msg() << r.d.msg();
    std::string err;
    // COLL_P_MISC("SCHEDULED", 0) := 1000: the call returns the value stored.
    EXPECT_NEAR(r.call(kCollPMisc, {0, 0}, &err, true, 1000.0), 1000.0, 1e-9);
    EXPECT_EQ(err, "");
    EXPECT_NEAR(r.eval("COLL_P_MISC(\"SCHEDULED\")"), 1000.0, 1e-9);
    // PRINC_TOT is a sum, not settable: refused, named by its component.
    r.call(kCollPMisc, {2}, &err, true, 5.0);
    EXPECT_NE(err.find("CMOSYMBL: fcn COLL_P_MISC(\"PRINC_TOT\",0) can not be assigned"), std::string::npos) << err;
    // COUPON of the interest components is not settable either.
    r.call(kCollIMisc, {1, 0}, &err, true, 5.0);
    EXPECT_NE(err.find("CMOSYMBL: fcn COLL_I_MISC(\"COUPON\",0) can not be assigned"), std::string::npos) << err;
    // The same refusal names COUPON when the deal reads the coupon before modification.
    r.d.c->cmo_use_unmodified_coupon_for_optint = 1;
    r.call(kCollIMisc, {1, 0}, &err, true, 5.0);
    EXPECT_NE(err.find("CMOSYMBL: fcn COLL_I_MISC(\"COUPON\",0) can not be assigned"), std::string::npos) << err;
}

TEST(CollMiscFunctions, BadArgumentsAreRefused)
{
    ThinRun r;
    ASSERT_TRUE(r.ok) << r.d.open_msg() << r.d.msg();
    struct Row {
        int fcnno;
        std::vector<double> args;
        const char *msg;
    } const rows[] = {
        {kCollPMisc, {}, "COLL_P_MISC() expects at least 1 args, but only 0 passed"},
        {kCollIMisc, {0, 0, 0, 0}, "COLL_I_MISC() expects at most 3 args, but 4 passed"},
        {kCollPMisc, {0, 7}, "can't find GROUP# 7"},
        {kCollPMisc, {0, 1e300}, "can't find GROUP#"},
        // The thin deal's group has no excess-servicing strips.
        {kXrsFrac, {0, 1}, "Group has only 0 XRS, 1th requested"},
        {kXrsFrac, {0, 0}, "XRS # must be a positive integer, (0) is not valid"},
        {kXrsFrac, {0, -3, 0}, "XRS # must be a positive integer, (-3) is not valid"},
        {kXrsFrac, {0}, "XRS_FRAC() expects at least 2 args, but only 1 passed"},
        {kAvgColl, {9, 0, 0, 1}, "CMSYMBLFUNC_COLL_AVG: avg_coll_type unknown - 9 "},
        {kAvgColl, {2, 0, 0}, "AVG_COLL() expects at least 4 args, but only 3 passed"},
        {kAvgColl, {6, 0, 1, 1, 0}, "AVG_COLL() expects at least 6 args, but only 5 passed"},
        {kAvgColl, {6, 0, 1, 1, 0, 1}, "CMSYMBLFUNC_COLL_AVG: bad xrsno - 1 "},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.msg);
        std::string err;
        r.call(row.fcnno, row.args, &err);
        EXPECT_NE(err.find(row.msg), std::string::npos) << err;
    }
    // XRSBAL of month-0 delinquency is a mistake reported from level 10 on.
    r.set_level(10);
    std::string err;
    r.call(kAvgColl, {6, 0, 0, 1, 0, 1}, &err);
    EXPECT_NE(err.find("AVG_COLL(\"XRSBAL\",...) cannot be used with month delinq == 0."), std::string::npos) << err;
    // A PNOTE group's flows are its notes': reading one is reported from
    // level 10 on, unless the period has brought the flows of a group
    // whose notes are all associated with tranches in.
    GROUP *gp = r.d.c->cmo_vgroupp[0];
    int names = 0; // any list marks the group as a PNOTE group; none is read
    gp->group_pnote_names = reinterpret_cast<STRV *>(&names);
    r.call(kCollIMisc, {0}, &err);
    EXPECT_NE(err.find("PNOTE group #0 is not allowed in COLL_I_MISC() function"), std::string::npos) << err;
    const int kept_assoc = gp->group_fully_associated;
    r.d.c->cmo_pnote_cfs_updated = 1;
    for (const int assoc : {0, 2}) {
        SCOPED_TRACE(assoc);
        gp->group_fully_associated = assoc;
        r.call(kCollIMisc, {0}, &err);
        EXPECT_EQ(err.find("is not allowed in COLL_I_MISC() function") == std::string::npos, assoc > 0) << err;
    }
    r.d.c->cmo_pnote_cfs_updated = 0;
    gp->group_fully_associated = kept_assoc;
    r.set_level(9);
    r.call(kCollIMisc, {0}, &err);
    EXPECT_EQ(err, "");
    gp->group_pnote_names = nullptr;
}

// AVG_COLL over the group's reported loan-status months: months without a
// report are left out of the average, and with none at all the type's
// starting value stands (the current balance for BAL of all loans).
TEST(CollMiscFunctions, AverageOverReportedMonths)
{
    ThinRun r;
    ASSERT_TRUE(r.ok) << r.d.open_msg() << r.d.msg();
    CMO *c = r.d.c;
    GROUP *gp = c->cmo_vgroupp[0];
    c->cmo_group_loanstat_per = -1; // no report of the current period
    std::string err;
    // Nothing reported: BAL and ACTBAL of delinquency 0 give the balance, PMT 1, RATE 0.
    EXPECT_NEAR(r.call(kAvgColl, {2, 0, 0, 12}, &err), 9325245.96, 0.01) << err;
    EXPECT_NEAR(r.call(kAvgColl, {4, 0, 0, 12}, &err), 9325245.96, 0.01) << err;
    EXPECT_EQ(r.call(kAvgColl, {1, 0, 0, 12}, &err), 1.0) << err;
    EXPECT_EQ(r.call(kAvgColl, {3, 0, 0, 12}, &err), 0.0) << err;
    EXPECT_EQ(r.call(kAvgColl, {2, 0, 1, 12}, &err), 0.0) << err;
    // Months 0, 1 and 3 reported, month 2 not: 30-day balances 100, 200, 600.
    GROUP_LOANSTAT m0{}, m1{}, m3{};
    m0.gls_entries[1].lss_balance = 100.0;
    m1.gls_entries[1].lss_balance = 200.0;
    m3.gls_entries[1].lss_balance = 600.0;
    gp->group_loanstat[0] = &m0;
    gp->group_loanstat[1] = &m1;
    gp->group_loanstat[3] = &m3;
    EXPECT_NEAR(r.call(kAvgColl, {2, 0, 1, 4}, &err), (100.0 + 200.0 + 600.0) / 3, 1e-9) << err;
    // Once the period's report is in, the window starts a month later.
    c->cmo_group_loanstat_per = c->cmo_curper;
    EXPECT_NEAR(r.call(kAvgColl, {2, 0, 1, 3}, &err), (200.0 + 600.0) / 2, 1e-9) << err;
    c->cmo_group_loanstat_per = -1;
    // A negative month count gives 0; a month before month 0 is skipped.
    EXPECT_EQ(r.call(kAvgColl, {2, 0, 1, -2}, &err), 0.0) << err;
    EXPECT_NEAR(r.call(kAvgColl, {2, -1, 1, 2}, &err), 100.0, 1e-9) << err;
    // A balance average within 0.00005 of 0 is 0.
    m0.gls_entries[1].lss_balance = 0.00004;
    EXPECT_EQ(r.call(kAvgColl, {2, 0, 1, 1}, &err), 0.0) << err;
    for (GROUP_LOANSTAT *&p : gp->group_loanstat) p = nullptr;
}

// SUPPORT_PCT sums the current support percentages of the classes its
// arguments name (here block 1's class, listed twice) on the main deal and
// marks the formula as reading liabilities; ORIG_SUPPORT_PCT sums the
// percentages at issue.
TEST(CollMiscFunctions, ClassSupportPercentages)
{
    ThinRun r;
    ASSERT_TRUE(r.ok) << r.d.open_msg() << r.d.msg();
    CMO *c = r.d.c;
    BLOCK *bp = nullptr;
    ASSERT_EQ(run_trapped(c, [&] { bp = cmo_blockno_p(c, 1); }), 0) << r.d.msg();
    ASSERT_NE(bp, nullptr);
    auto cls = std::make_unique<CLASS>();
    cls->class_cs_pct[0] = 20.0;
    cls->class_cs_pct[1] = 15.0;
    cls->class_cs_pct[2] = 12.5;
    CLASS *saved = bp->pb_classp;
    bp->pb_classp = cls.get();
    c->cmo_liab_use_marker = 0;
    std::string err;
    EXPECT_DOUBLE_EQ(r.call(kSupportPct, {1, 1}, &err), 25.0) << err;
    EXPECT_EQ(c->cmo_liab_use_marker, 1);
    EXPECT_DOUBLE_EQ(r.call(kOrigSupportPct, {1}, &err), 20.0) << err;
    EXPECT_EQ(r.call(kOrigSupportPct, {}, &err), 0.0) << err;
    EXPECT_EQ(r.call(kSupportPct, {}, &err), 0.0) << err;
    bp->pb_classp = saved;
    // The thin deal declares no classes.
    r.call(kSupportPct, {-1}, &err);
    EXPECT_NE(err.find("Bad class# 1"), std::string::npos) << err;
}

} // namespace

namespace {

// A summing read of a group component covers the collateral periods since
// the last payment-rule period, found by the deal period of each collateral
// period. The quarterly deal of tests/data/thinq/ pays its rules in the deal
// periods 3, 6, ..., 360; run at issue (collateral period k = deal period k)
// and from the June 2020 update (collateral period k = deal period 6 + k),
// it stands after the run at deal period 360, whose collection covers the
// deal periods 358 to 360. Pool months from
// tests/data/thinq/expected_figures.py --months [--update] (6% CPR):
//   at issue:  prepaid 97.1357938072 (358), 48.4386056305 (359), 0 (360);
//              start balance of 358: 28260.0004622930
//   update:    prepaid 95.7576864971 (358), 47.7513862864 (359), 0 (360);
//              start balance of 358: 27859.0636737685
// PREPAID sums the three months; COLL_BAL, the balance before the
// collection, is the start balance of deal period 358.
TEST(CollMiscFunctions, SummingReadsCountBackByTheDealPeriodOfTheCollateralPeriod)
{
    const struct {
        int mode;
        long settle;
        int collatper;
        double prepaid, coll_bal;
    } rows[] = {
        {0, 20200130, 360, 97.1357938072 + 48.4386056305, 28260.0004622930},
        {1, 20200630, 354, 95.7576864971 + 47.7513862864, 27859.0636737685},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.mode);
        testsupport::FixtureDeal d("thinq", "TEST1", row.mode, row.settle);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
        ASSERT_EQ(d.c->cmo_curper, 360);
        ASSERT_EQ(d.c->cmo_collatper, row.collatper);
        for (const auto &want : {std::pair<const char *, double>{"COLL_P_MISC(\"PREPAID\")", row.prepaid},
                                 std::pair<const char *, double>{"COLL_P_MISC(\"COLL_BAL\")", row.coll_bal}}) {
            std::string err;
            const double v = testsupport::eval_deal_expr(d, want.first, &err);
            ASSERT_EQ(err, "");
            EXPECT_NEAR(v, want.second, 0.005) << want.first;
        }
    }
}

} // namespace
