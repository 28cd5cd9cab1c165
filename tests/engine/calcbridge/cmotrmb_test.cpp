// The pool's cash-flow type and the negative-amortisation test of ARM
// terms, as tables of pool terms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_later.h"
#include "engine/collat/cmocollat_svc.h"
#include "engine/collat/loandata/cmoloandate.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/calcbridge/cmopi_to_mbs.h"
#include "engine/calcbridge/cmopi_to_mbs_arm.h"
#include "engine/calcbridge/cmopi_to_mbs_ppc.h"
#include "engine/records/cmotolerance.h"
#include "sys/commutil_mem.h"
#include "engine/reftab/cmoidx.h"
#include "support/deal_record.h"
#include "support/deal_trap.h"
#include "support/thin_open.h"

namespace {

// The first row is the baseline that answers 0. The rows below it, down to the second cap, change
// one argument each, so a failure there points at a single condition of cm_can_negam.
TEST(CanNegam, Table)
{
    testsupport::OneRecordDeal d{""};
    const struct Row {
        const char *what;
        // The reset rows turn on whole multiples. A second figure of 18 lies 6 past the first
        // figure 12, no multiple of the period 12, and gives 1; 24 lies 12 past it and gives 0.
        // With 24 but a last period of 6 the answer is 1 again, because 6 is not a multiple of 12,
        // while 12 over 6 passes.
        int pf, rf, pp, rp, pmt;
        // The value 100.000000001 is 1e-9 off 100 and still counts as 100. NAN compares false with
        // everything, so a check written as fabs(cap - 100) > 1e-8 would let it through as 100;
        // its row expects 1 and holds the check to the opposite form.
        double lim1, lim2, cap, cap2;
        int expect;
    } rows[] = {
        {"rate and payment together", 12, 12, 12, 12, 0, 0, 0, 100, 100, 0},
        {"a current payment", 12, 12, 12, 12, 1, 0, 0, 100, 100, 1},
        {"a payment-change limit", 12, 12, 12, 12, 0, 7.5, 0, 100, 100, 1},
        {"the second limit", 12, 12, 12, 12, 0, 0, 7.5, 100, 100, 1},
        {"a payment cap off 100", 12, 12, 12, 12, 0, 0, 0, 110, 100, 1},
        {"a payment cap of 100 within 1e-8", 12, 12, 12, 12, 0, 0, 0, 100.000000001, 100, 0},
        {"a payment cap not a number", 12, 12, 12, 12, 0, 0, 0, NAN, 100, 1},
        {"a second cap above 100", 12, 12, 12, 12, 0, 0, 0, 100, 125, 1},
        {"rate resets first", 12, 6, 12, 12, 0, 0, 0, 100, 100, 1},
        {"rate resets later, off the payment period", 12, 18, 12, 12, 0, 0, 0, 100, 100, 1},
        {"rate resets later, on the payment period", 12, 24, 12, 12, 0, 0, 0, 100, 100, 0},
        {"rate resets later, rate period off the payment period", 12, 24, 12, 6, 0, 0, 0, 100, 100, 1},
        {"rate period a multiple of the payment period", 12, 12, 6, 12, 0, 0, 0, 100, 100, 0},
        {"monthly rate, annual payment", 12, 12, 12, 1, 0, 0, 0, 100, 100, 1},
        {"no payment reset period", 12, 12, 0, 1, 0, 0, 0, 100, 100, 0},
        {"rate later, no payment reset period", 1, 12, 0, 1, 0, 0, 0, 100, 100, 0},
    };
    for (const Row &r : rows) {
        // EXPECT_EQ prints the call with its r. expressions, the same for each row, so the trace
        // is what names the failing row.
        SCOPED_TRACE(r.what);
        EXPECT_EQ(cm_can_negam(d.cmop, r.pf, r.rf, r.pp, r.rp, r.pmt, r.lim1, r.lim2, r.cap, r.cap2), r.expect);
    }
}

// The ARM stage in force and the reset counters after the age moves.
TEST(ArmStages, StageInForceAndResetCounters)
{
    testsupport::OneRecordDeal d{""};
    PI_ARM a[3]{};
    a[0].arm_start_month = 0, a[1].arm_start_month = 60, a[2].arm_start_month = 120;
    // The value initialisation of the array leaves the last arm_next null, which ends the list.
    a[0].arm_next = &a[1], a[1].arm_next = &a[2];
    // The age and the shift are added before the stage is chosen: 50 + 5 = 55 is still short of
    // 60, while 55 + 5 = 60 meets the start month and already takes the second stage. An age
    // before the first start falls back to the head of the list, and an empty list gives null.
    EXPECT_EQ(cm_get_current_armp(d.cmop, a, 50, 5), &a[0]);
    EXPECT_EQ(cm_get_current_armp(d.cmop, a, 55, 5), &a[1]);
    EXPECT_EQ(cm_get_current_armp(d.cmop, a, 200, 0), &a[2]);
    EXPECT_EQ(cm_get_current_armp(d.cmop, a, -5, 0), &a[0]);
    EXPECT_EQ(cm_get_current_armp(d.cmop, nullptr, 5, 0), nullptr);

    const struct Row {
        const char *what;
        // A counter drops by the shift and is brought back by whole periods: 3 - 5 = -2, and + 12
        // gives 10; going back, 3 + 20 = 23, and - 12 gives 11.
        int rate, rate_per, pmt, pmt_per, shift;
        int rate_after, pmt_after, pmt_per_after;
    } rows[] = {
        {"five months on", 3, 12, 3, 12, 5, 10, 10, 12},
        {"within the period", 8, 12, 8, 12, 5, 3, 3, 12},
        {"twenty months back", 3, 12, 3, 12, -20, 11, 11, 12},
        {"no payment reset period: the rate's", 7, 6, 0, 0, 2, 5, 5, 6},
        {"no rate reset period: left as it is", -4, 0, 4, 12, 1, -4, 3, 12},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // The call changes the counters in place, so each row needs a fresh stage.
        PI_ARM arm{};
        arm.arm_nmos_till_reset = r.rate, arm.arm_resetper = r.rate_per;
        arm.arm_nmos_till_pmt_reset = r.pmt, arm.arm_pmt_resetper = r.pmt_per;
        cm_adjust_arm_tillreset(d.cmop, &arm, r.shift);
        EXPECT_EQ(arm.arm_nmos_till_reset, r.rate_after);
        EXPECT_EQ(arm.arm_nmos_till_pmt_reset, r.pmt_after);
        // With no payment period, both the rate's counter and its period are taken over: 7 - 2 = 5
        // and 6. With no rate period the payment side still moves by itself, 4 - 1 = 3, while the
        // rate counter keeps even a negative value.
        EXPECT_EQ(arm.arm_pmt_resetper, r.pmt_per_after);
    }
}

struct CftypeRow {
    const char *what;
    // In arm_index, 9999 is this table's own mark for a pool without ARM terms. Zero or a negative
    // number could not serve, since -1, -2 and -999 are index values under test.
    int origterm, balloon, gtpm_type, gtpm_term, arm_index;
    int nocheck;
    int expect; // -1: the error
};

TEST(CashflowType, Table)
{
    // A deal opened with its environment, where extended indexes are named.
    testsupport::ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.h->qelm_cmop;
    c->cmo_accept_extended_index_list = 1;
    const int mta = cm_add_new_extended_index(c, "MTA_1YR", "MTA_1YR", nullptr);
    const int other = cm_add_new_extended_index(c, "OTHER_IDX", "OTHER_IDX", nullptr);
    // Extended indexes get their numbers at run time. The table also uses 25 as a fixed index with
    // another expected type, so the new number must lie above it; a failed addition also stops
    // here instead of showing up as a wrong type.
    ASSERT_GT(mta, 25);
    // The rows show which term wins. A balloon of 84 gives 9 although the original term of 360
    // alone gives 5, and ARM terms on index 1 turn the same balloon into 11. The prefunded pool is
    // typed by 363 - 3 = 360, hence 5.
    const CftypeRow rows[] = {
        {"360", 360, 0, 0, 0, 9999, 0, 5},
        {"300", 300, 0, 0, 0, 9999, 0, 4},
        {"240", 240, 0, 0, 0, 9999, 0, 3},
        {"480", 480, 0, 0, 0, 9999, 0, 7},
        {"120", 120, 0, 0, 0, 9999, 0, 1},
        {"60", 60, 0, 0, 0, 9999, 0, -1},
        {"60 NO_CHECK", 60, 0, 0, 0, 9999, 1, 1},
        {"354", 354, 0, 0, 0, 9999, 0, -1},
        {"354 NO_CHECK", 354, 0, 0, 0, 9999, 1, 5},
        {"balloon 84", 360, 84, 0, 0, 9999, 0, 9},
        {"balloon 66", 360, 66, 0, 0, 9999, 0, 41},
        {"balloon 114", 360, 114, 0, 0, 9999, 0, 39},
        {"balloon ARM on index 1", 360, 84, 0, 0, 1, 0, 11},
        {"GPM", 360, 0, 1, 0, 9999, 0, 30},
        {"TPM", 360, 0, 2, 0, 9999, 0, 31},
        {"prefunded 363 over 3", 363, 0, 4, 3, 9999, 0, 5},
        {"ARM index -1", 360, 0, 0, 0, -1, 0, 34},
        {"ARM DUMMY", 360, 0, 0, 0, -999, 0, 45},
        {"ARM index -2", 360, 0, 0, 0, -2, 0, -1},
        {"ARM index 25", 360, 0, 0, 0, 25, 0, 45},
        {"ARM index 9: COFI", 360, 0, 0, 0, 9, 0, 23},
        {"ARM on MTA_1YR", 360, 0, 0, 0, mta, 0, 47},
        {"ARM on another extended index", 360, 0, 0, 0, other, 0, 45},
        {"ARM beyond the catalogue", 360, 0, 0, 0, 499, 0, 45},
    };
    for (const CftypeRow &r : rows) {
        SCOPED_TRACE(r.what);
        POOL_INFO *pip = cm_alloc_pip(c);
        snprintf(pip->pi_pnum, sizeof pip->pi_pnum, "P1");
        pip->pi_origterm = r.origterm;
        pip->pi_balloon = r.balloon;
        pip->pi_gtpm_type = (unsigned char)r.gtpm_type;
        pip->pi_gtpm_term = r.gtpm_term;
        // The error rows need a live balance: a pool paid down to zero with an unknown term raises
        // no error, as the next test shows.
        pip->pi_curbal = 100.0;
        // Starting from zero, a type that was not filled in cannot match an expected one.
        pip->pi_cftype = 0;
        PI_ARM arm{};
        arm.arm_indexno = r.arm_index;
        if (r.arm_index != 9999) pip->pi_armp = &arm;
        const int rc = run_trapped(c, [&] { cm_fill_cftype(c, pip, r.nocheck, 1); });
        if (r.expect < 0) {
            EXPECT_NE(rc, 0);
            // rfind with position 0 can match only at the start, so this checks the prefix of the
            // message.
            EXPECT_EQ(d.msg().rfind("Pool# P1 in deal ", 0), 0u) << d.msg();
            EXPECT_NE(d.msg().find(" has an unknown cashflow type (pi_cftype). "), std::string::npos) << d.msg();
            EXPECT_NE(d.msg().find(" The NO_CHECK keyword overrides this error check."), std::string::npos);
            if (r.arm_index == 9999) {
                EXPECT_NE(d.msg().find("Original term = " + std::to_string(r.origterm) + " months"), std::string::npos);
            }
        } else {
            EXPECT_EQ(rc, 0) << d.msg();
            EXPECT_EQ(pip->pi_cftype, r.expect);
        }
        // The ARM terms live on this loop's stack, so the pool must let go of them before it is
        // handed to cm_free_pip.
        pip->pi_armp = nullptr;
        cm_free_pip(c, &pip);
    }
}

// A paid-down pool with a term the types do not know keeps its type; in an
// agency pool deal an FHLMC pool numbered as an ARM programme is an ARM
// without terms.
TEST(CashflowType, PaidDownAndAgencyArmByType)
{
    testsupport::OneRecordDeal d{""};
    CMO *c = d.cmop;
    POOL_INFO *pip = cm_alloc_pip(c);
    pip->pi_origterm = 354;
    pip->pi_curbal = 0.0;
    pip->pi_cftype = 5;
    EXPECT_EQ(d.trapped([&] { cm_fill_cftype(c, pip, 0, 0); }), 0);
    EXPECT_EQ(pip->pi_cftype, 5);

    pip->pi_origterm = 360;
    pip->pi_curbal = 100.0;
    pip->pi_agency = 2;
    snprintf(pip->pi_pnum, sizeof pip->pi_pnum, "1B0001");
    EXPECT_EQ(d.trapped([&] { cm_fill_cftype(c, pip, 0, 0); }), 0);
    EXPECT_EQ(pip->pi_cftype, 5); // not an agency pool deal: a fixed-rate 30-year
    // Only the deal's kind changes here, and the same pool goes from 5 to 45 with pi_armp still
    // null.
    c->cmo_mbspool_kind = 1;
    EXPECT_EQ(d.trapped([&] { cm_fill_cftype(c, pip, 0, 0); }), 0);
    EXPECT_EQ(pip->pi_cftype, 45);
    // Agency and deal kind stay as they were, so the pool number alone brings the type back to 5.
    snprintf(pip->pi_pnum, sizeof pip->pi_pnum, "3A0001");
    EXPECT_EQ(d.trapped([&] { cm_fill_cftype(c, pip, 0, 0); }), 0);
    EXPECT_EQ(pip->pi_cftype, 5);
    c->cmo_mbspool_kind = 0;
    cm_free_pip(c, &pip);
}

// The rule-of-78 penalty factor at 6.0 gross (5.5 net, 0.5 servicing):
// figures of r p(r) - 1 - (S / T)(n p(r) - p(r) / p(n)) with the level
// payment p(m) = i / (1 - (1 + i)^-m), computed apart in python.
TEST(Rule78, PenaltyFactor)
{
    testsupport::OneRecordDeal d{""};
    POOL_INFO *pip = cm_alloc_pip(d.cmop);
    // The factor works on the gross rate, 5.5 + 0.5 = 6.0, so the monthly i of the formula is 0.06
    // / 12 = 0.005.
    pip->pi_coupon = 5.5;
    pip->pi_servfee = 0.5;
    const struct Row {
        int origterm, remterm, period;
        // With 12 of 12 months left S / T is 1 and the terms cancel: 12 p - 1 - (12 p - 1) = 0.
        // With nothing left p(0) would divide by zero, and with no original term T is 0, so both
        // must be answered with 0.0 before the formula is reached.
        double expect;
    } rows[] = {
        {12, 6, 0, 0.00017305200628982623}, // S = 21, T = 78
        {12, 8, 2, 0.00017305200628982623}, // the period counts off the remaining term
        {12, 12, 0, 0.0},                   // S / T = 1
        {360, 120, 0, 0.09259125636635171},
        {12, 6, 6, 0.0}, // nothing remains
        {0, 6, 0, 0.0},  // no original term
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.origterm) + " " + std::to_string(r.remterm) + " " + std::to_string(r.period));
        pip->pi_origterm = r.origterm;
        pip->pi_remterm = r.remterm;
        // Three rows expect 0.0; starting at -1 keeps an unset result from passing.
        double v = -1;
        ASSERT_EQ(d.trapped([&] { v = cm_eval_ym_rule78(d.cmop, pip, r.period); }), 0) << d.msg();
        EXPECT_NEAR(v, r.expect, 1e-9);
    }
    cm_free_pip(d.cmop, &pip);
}

// A group's curve in the block: what remains of the rise in the deal's
// period when the curve ignores the loan's age.
TEST(GroupCurveToBlock, RemainingRise)
{
    testsupport::OneRecordDeal d{""};
    CMO *c = d.cmop;
    // The block comes from the deal's allocator because cm_mbppc_free releases it at the end; a
    // local object could not be passed there.
    auto *m = (MBPPC *)norvasys_sizemalloc_exact(sizeof(MBPPC), &c->cmo_sys, nullptr);
    *m = MBPPC{};
    PPC ppc{};
    ppc.ppc_rise_pers = 30;
    ppc.ppc_start_cpr = 6.0;
    ppc.ppc_step_cpr = 0.2;
    ppc.ppc_end_cpr = 12.0;
    ppc.ppc_max_cpr = 40.0;
    ppc.ppc_speed_type = 2;
    ppc.ppc_ignore_age = 1;
    c->cmo_curper = 11;
    cm_ppcp_to_mbppcp(c, &ppc, m);
    EXPECT_EQ(m->mbppc_nper, 20); // 30 less the 10 periods gone
    // Ten steps are behind: 6.0 + 10 x 0.2 = 8.0, and the 20 steps left lead to 12.0.
    EXPECT_DOUBLE_EQ(m->mbppc_start, 8.0);
    EXPECT_DOUBLE_EQ(m->mbppc_end, 12.0);
    EXPECT_DOUBLE_EQ(m->mbppc_cap, 40.0);
    EXPECT_EQ(m->mbppc_by_per, 1);
    EXPECT_EQ(m->mbppc_unit, 2);

    ppc.ppc_ignore_age = 0; // by the loan's age: the whole rise
    cm_ppcp_to_mbppcp(c, &ppc, m);
    EXPECT_EQ(m->mbppc_nper, 30);
    EXPECT_DOUBLE_EQ(m->mbppc_start, 6.0);

    ppc.ppc_ignore_age = 1; // the rise is over: flat at the end value
    // 39 periods have gone, more than the 30 of the rise, yet one period must remain to carry the
    // end value.
    c->cmo_curper = 40;
    cm_ppcp_to_mbppcp(c, &ppc, m);
    EXPECT_EQ(m->mbppc_nper, 1);
    EXPECT_DOUBLE_EQ(m->mbppc_start, 12.0);
    EXPECT_DOUBLE_EQ(m->mbppc_step, 0.0);

    // A ramp of 3 values in period 5: the last two, both at the last value.
    double ramp[5] = {3.0, 4.0, 5.0, 0.0, 0.0};
    ppc.ppc_ramp = ramp;
    ppc.ppc_rise_pers = 3;
    c->cmo_curper = 5;
    cm_ppcp_to_mbppcp(c, &ppc, m);
    ASSERT_EQ(m->mbppc_nper, 2);
    ASSERT_NE(m->mbppc_vrates, nullptr);
    EXPECT_DOUBLE_EQ(m->mbppc_vrates[0], 5.0);
    // The zeros in the ramp lie past ppc_rise_pers and must not be read; indexing by the period
    // would give 0.0 here.
    EXPECT_DOUBLE_EQ(m->mbppc_vrates[1], 5.0);
    cm_mbppc_free(c, &m);
    EXPECT_EQ(m, nullptr);
}

// The share of the first loan period a pool earns from a start date: the
// loan period of collateral period 2 runs July 1 to August 1 2020 (31 days),
// its collateral pay date September 1.
TEST(FirstPeriodTruncation, ShareOfTheLoanPeriod)
{
    testsupport::OneRecordDeal d{""};
    CMO *c = d.cmop;
    c->cmo_latest_coll_paydate = 20200701;
    c->cmo_curper = 1;
    POOL_INFO *pip = cm_alloc_pip(c);
    int64_t loan = 0;
    ASSERT_EQ(d.trapped([&] { loan = cm_coll_paydate_to_loandate(c, 20200901, 1); }), 0) << d.msg();
    // The fractions below rest on this August 1 end date, so the test stops if it differs.
    ASSERT_EQ(loan, 20200801);
    const struct Row {
        const char *what;
        int64_t date;
        // A nonzero value is also what the period argument holds on entry, the last period the
        // call may move on to.
        int skip; // 0: no period argument
        // The days counted are one less than the plain difference: July 22 to August 1 is 10 days
        // and gives 9 / 31. When period 2 may be used, August 10 to September 1 is 22 days and
        // gives 21 / 31.
        double frac;
        int period;
    } rows[] = {
        {"before the loan period", 20200615, 1, 1.0, -1},
        {"10 days before its end", 20200722, 1, 9.0 / 31.0, 1},
        {"without a period argument", 20200722, 0, 9.0 / 31.0, 0},
        {"after its end, no period may be skipped", 20200810, 1, 0.0, 1},
        {"after its end, period 2 may be skipped", 20200810, 2, 21.0 / 31.0, 2},
        {"the deal's settle date", 99999999, 1, 9.0 / 31.0, 1},
    };
    // This is the date of the 10-day row, so 99999999 must give the same 9 / 31.
    c->cmo_deal_settle_date = 20200722;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // The argument works both ways: the limit goes in and the period found comes out, -1 when
        // the date precedes the loan period.
        int period = r.skip;
        double frac = -1;
        ASSERT_EQ(d.trapped([&] { frac = cm_calc_1st_per_trunc_frac(c, pip, r.date, r.skip ? &period : nullptr); }), 0)
            << d.msg();
        EXPECT_NEAR(frac, r.frac, 1e-12);
        if (r.skip) {
            EXPECT_EQ(period, r.period);
        }
    }
    cm_free_pip(c, &pip);
}

} // namespace
