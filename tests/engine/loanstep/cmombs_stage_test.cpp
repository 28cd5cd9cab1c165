// Stages of a loan on the thin deal's pool: the next ARM stage's terms at
// its start age (and nothing before it, nothing when only asked), the
// payment reset of a later interest-only stage, a stage of the loan's own
// list with a payment frequency of its own, and the step-up of a STEPUP
// loan at the start of a period (the schedule entry of the loan's age less
// one, the last entry, a negative step, an age the schedule lacks), and the
// step-up deal of tests/data/stepup/ against its expected_figures.py.
// Expected values are the records' own terms and counts worked by hand in
// the comments, and the script's figures.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/loanstep/cmombs_user.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/deal_trap.h"
#include "support/fixture_run.h"
#include "support/loan_step.h"
#include "support/thin_figures.h"

namespace {

// The thin deal's pool with a stage chain of the test's own, put back at
// the end.
struct StageCall : testsupport::LoanStepCall {
    PI_ARM *arm_was = nullptr;
    CMO_PI_INTERNAL *internal_was = nullptr;
    StageCall()
    {
        if (!pip) return;
        arm_was = pip->pi_armp;
        internal_was = pip->pi_internalp;
    }
    ~StageCall()
    {
        if (!pip) return;
        pip->pi_armp = arm_was;
        pip->pi_internalp = internal_was;
    }
    int nextstage(int per, int query_only)
    {
        return run_trapped(c, [&] { cm_mb_user_nextstage_loan(c, pip, &mb, &w, per, query_only); });
    }
};

// An ARM chain: the first stage from age 0, the next from age 13 with a
// margin of 3.25, caps 11 and 2, resets every 6 months starting next month,
// a negative-amortisation cap of 110 % and interest only after it.
TEST(LoanStages, NextArmStageAtItsStartAge)
{
    StageCall l;
    ASSERT_NE(l.c, nullptr);
    PI_ARM head{}, next{};
    head.arm_next = &next;
    head.arm_margin = 2.0;
    next.arm_start_month = 13;
    next.arm_margin = 3.25;
    next.arm_life_cap = 11.0;
    next.arm_reset_cap = 2.0;
    next.arm_resetper = 6;
    next.arm_pmt_resetper = 12;
    next.arm_nmos_till_reset = 1;
    next.arm_nmos_till_pmt_reset = 1;
    next.arm_max_negam = 110.0;
    next.arm_next_amort_type = 2; // interest only after the stage
    l.pip->pi_armp = &head;
    l.mb.mb_negam = 1;
    l.mb.mb_orig_balance = 5.0;
    l.w.w_arm_margin = 2.0;

    // Before its start nothing moves; the forced reset is cleared.
    l.w.w_force_reset = 5;
    ASSERT_EQ(l.nextstage(12, 0), 0) << l.msg();
    EXPECT_EQ(l.w.w_force_reset, 0);
    EXPECT_EQ(l.w.w_arm_margin, 2.0);
    // Only asked: nothing changes at the start either.
    l.w.w_force_reset = 7;
    ASSERT_EQ(l.nextstage(13, 1), 0) << l.msg();
    EXPECT_EQ(l.w.w_force_reset, 7);
    EXPECT_EQ(l.w.w_arm_margin, 2.0);

    ASSERT_EQ(l.nextstage(13, 0), 0) << l.msg();
    EXPECT_EQ(l.w.w_arm_margin, 3.25);
    EXPECT_EQ(l.w.w_arm_life_cap, 11.0);
    EXPECT_EQ(l.w.w_arm_per_cap, 2.0);
    EXPECT_EQ(l.w.w_arm_reset_freq, 6);
    EXPECT_EQ(l.w.w_pay_reset_freq, 12);
    EXPECT_EQ(l.w.w_rate_reset_cnt, 2); // next month, counted from the stage's start
    EXPECT_EQ(l.w.w_force_reset, 2);    // the coupon resets now
    EXPECT_EQ(l.mb.mb_negam, 1);        // kept as it was
    // The cap is on the loan's original balance, not the block's.
    EXPECT_DOUBLE_EQ(l.w.w_bal_cap, l.pip->pi_origbal * 1.1);
    EXPECT_EQ(l.mb.mb_orig_balance, 5.0);
    EXPECT_EQ(l.w.w_pay_reset_mode, 2);

    // Later in the interest-only stage: a payment reset.
    ASSERT_EQ(l.nextstage(20, 0), 0) << l.msg();
    EXPECT_EQ(l.w.w_force_reset, 1);
    EXPECT_EQ(l.w.w_arm_margin, 3.25);
}

// The loan's own stage list (no ARM terms) with a stage from age 13
// paying quarterly, on a loan that allows stage frequencies. At the block's
// period 13 with maturity 100 the cycle becomes 3 months, counted down once
// for this period (2 left); the maturity moves to the cycle: the last
// payment 2 + 3 x 29 = 89 months on, period 102, two more than before.
TEST(LoanStages, OwnStageWithItsPaymentFrequency)
{
    StageCall l;
    ASSERT_NE(l.c, nullptr);
    CMO_PISERV_INFO quarterly{};
    quarterly.cmpiserv_pmts_per_year = 4;
    PI_ARM first{}, second{};
    first.arm_next = &second;
    second.arm_start_month = 13;
    second.arm_servp = &quarterly;
    second.arm_margin = 9.0;
    CMO_PI_INTERNAL internal{};
    internal.piinternal_stagep = &first;
    l.pip->pi_internalp = &internal;
    l.pip->pi_armp = nullptr;
    l.serv.cmpiserv_flags = PISERV_USES_NEXTSTAGE;
    l.w.w_months_per_pay = 1;
    l.w.w_month_in_cycle = 1;
    l.w.w_bal = 100000;
    l.w.w_per = 13;
    l.w.w_remterm = 100;
    l.w.w_curpmt = -1;
    l.mb.mb_curper = 13;
    l.mb.mb_maturity_per = 100;
    l.w.w_arm_margin = 2.0;

    ASSERT_EQ(l.nextstage(13, 0), 0) << l.msg();
    EXPECT_EQ(l.w.w_months_per_pay, 3);
    EXPECT_EQ(l.w.w_month_in_cycle, 2);
    EXPECT_EQ(l.w.w_pay_month, 0);
    EXPECT_EQ(l.w.w_freq_x100, 400.0);
    EXPECT_EQ(l.mb.mb_maturity_per, 102);
    EXPECT_EQ(l.w.w_remterm, 102);
    EXPECT_GT(l.w.w_curpmt, 0.0); // the level payment again
    // Not an ARM chain: no ARM terms, no reset asked.
    EXPECT_EQ(l.w.w_arm_margin, 2.0);
    EXPECT_EQ(l.w.w_force_reset, 0);

    // A loan that does not allow stage frequencies keeps its cycle.
    l.serv.cmpiserv_flags = 0;
    l.w.w_months_per_pay = l.w.w_month_in_cycle = 1;
    ASSERT_EQ(l.nextstage(13, 0), 0) << l.msg();
    EXPECT_EQ(l.w.w_months_per_pay, 1);
}

// A STEPUP loan (schedule ages 24, 36 and 48 stepping by 1.25, -2 and 3)
// at the start of a period whose coupon resets (the reset counter at 1):
// the entry of the loan's age less one sets the margin without caps and
// the months to the next entry as the reset periods.
TEST(LoanStages, StepUpAtTheStartOfAPeriod)
{
    int months[] = {24, 36, 48};
    double incr[] = {1.25, -2.0, 3.0};
    STEPUP_INFO up{3, months, incr, nullptr};
    const struct Row {
        const char *what;
        int wala, reset_cnt, remterm, errchk;
        bool raises;
        double margin, cap;
        int freq;
    } rows[] = {
        {"first step", 24, 1, 100, 1, false, 1.25, 999, 12},
        {"a negative step: its size, caps at -999", 36, 1, 100, 1, false, 2.0, -999, 12},
        {"the last step: no more resets", 48, 1, 100, 1, false, 3.0, 999, 9999},
        {"an age the schedule lacks, unchecked: a step of 0", 30, 1, 100, 0, false, 0.0, 999, 6},
        {"an age the schedule lacks", 30, 1, 100, 1, true, 7.5, 5.0, 77},
        {"no reset this period", 24, 2, 100, 1, false, 7.5, 5.0, 77},
        {"past the loan's term", 24, 1, 0, 1, false, 7.5, 5.0, 77},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        StageCall l;
        ASSERT_NE(l.c, nullptr);
        PI_ARM head{};
        head.arm_stepupp = &up;
        l.pip->pi_armp = &head;
        l.w.w_wala = (int16_t)r.wala;
        l.w.w_per = 1;
        l.w.w_rate_reset_cnt = (int16_t)r.reset_cnt;
        l.w.w_remterm = (int16_t)r.remterm;
        l.w.w_arm_margin = 7.5;
        l.w.w_arm_life_cap = l.w.w_arm_per_cap = l.w.w_arm_first_cap = 5.0;
        l.w.w_arm_reset_freq = l.w.w_pay_reset_freq = 77;
        CMOERR *errp = cm_cmoerrp(l.c);
        const int level_was = errp->cmoerr_errchk_level;
        errp->cmoerr_errchk_level = r.errchk;
        const int jump = l.step(USER_1PER_FCN_CURPER_TERMS);
        errp->cmoerr_errchk_level = level_was;
        if (r.raises) {
            EXPECT_NE(jump, 0);
            char want[400];
            snprintf(want, sizeof want,
                     "CMOSUB BUG: Deal %.200s stepup loan %.100s wala mismatched in MBSCALC(1) at per %d",
                     l.c->cmo_dealname ? l.c->cmo_dealname : "", l.pip->pi_pnum, l.c->cmo_start_curper);
            EXPECT_NE(l.msg().find(want), std::string::npos) << l.msg();
            l.clear();
        } else {
            EXPECT_EQ(jump, 0) << l.msg();
        }
        EXPECT_EQ(l.w.w_arm_margin, r.margin);
        EXPECT_EQ(l.w.w_arm_life_cap, r.cap);
        EXPECT_EQ(l.w.w_arm_per_cap, r.cap);
        EXPECT_EQ(l.w.w_arm_first_cap, r.cap);
        EXPECT_EQ(l.w.w_arm_reset_freq, r.freq);
        EXPECT_EQ(l.w.w_pay_reset_freq, r.freq);
    }
}

// tests/data/stepup/: one loan of 10,000,000 at 5.5 net (0.5 servicing)
// stepping up to 6.5 after month 24 and 7.5 after month 36, run at issue
// at 0 % CPR: the holders' interest follows the net coupon of each month,
// the principal the level payment at the gross coupon, recomputed at each
// step, over the months left.
TEST(LoanStages, StepUpLoanAgainstTheIndependentFigures)
{
    const testsupport::Figures fig = testsupport::read_figures("figures.txt", "stepup");
    ASSERT_EQ(fig.tr.count("POOL1"), 1u);
    const testsupport::Expected &e = fig.tr.at("POOL1");
    ASSERT_EQ(e.principal.size(), 360u);
    testsupport::FixtureDeal d("stepup", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_NE(d.c->cmo_mpip->pi_armp, nullptr);
    ASSERT_EQ(d.run_cpr(0.0), 0) << d.msg();
    const MB *mbp = d.c->cmo_pool_mbp;
    ASSERT_NE(mbp, nullptr);
    for (size_t k = 1; k <= e.principal.size(); k++) {
        SCOPED_TRACE("loan period " + std::to_string(k));
        EXPECT_NEAR(mbp->mb_vinterest[k], e.interest[k - 1], 0.01);
        EXPECT_NEAR(mbp->mb_vprincipal[k], e.principal[k - 1], 0.01);
        EXPECT_NEAR(mbp->mb_vbalance[k], e.balance[k - 1], 0.01);
        if (testing::Test::HasFailure()) break;
    }
}

} // namespace
