// Small services of the collateral run: the extension for deals and blocks
// paying less often than monthly, the late growth of a run, the deal's
// current-balance record, the vector-size message and the student-loan
// remaining term. Expected values are counted by hand in the comments.
#include <gtest/gtest.h>

#include <string>

#include "engine/collatrun/cmocollat_setup.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_svc.h"
#include "engine/collat/cmocollat_terms.h"
#include "engine/collat/loanterms/cmostl.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/deal_record.h"

namespace {

using testsupport::OneRecordDeal;

// Period 1 on 25 January 2026, monthly, paying on the 25th.
void clock_of(CMO *c)
{
    c->cmo_curper_anchor_date = 20260125;
    c->cmo_deal_paydd = 25;
    c->cmo_first_curper = 1;
}

// A quarterly deal whose pay-rule periods are 2, 5, 8, ...: a period
// counts up to the next of them.
TEST(NonmonthlyExtension, CountsToTheNextPayRulePeriod)
{
    OneRecordDeal deal("X");
    CMO *c = deal.cmop;
    clock_of(c);
    c->cmo_dealclock.dealclock_payfreq = 3;
    c->cmo_dealclock.dealclock_first_payrule_curper = 2;
    struct Row {
        int per, ext;
    };
    // 356 = 2 + 118 * 3: 0; 357: 2 to 359; 358: 1 to 359
    for (const Row &r : {Row{356, 0}, Row{357, 2}, Row{358, 1}, Row{2, 0}}) {
        SCOPED_TRACE(r.per);
        int e = -1;
        ASSERT_EQ(deal.trapped([&] { e = cm_calc_nonmonthly_remterm_ext(c, r.per, 0); }), 0) << deal.msg();
        EXPECT_EQ(e, r.ext);
    }
    c->cmo_dealclock.dealclock_payfreq = 1;
    EXPECT_EQ(cm_calc_nonmonthly_remterm_ext(c, 357, 1), 0); // monthly, no less than monthly payer
}

// Blocks paying on their own schedule, from period 10 of a monthly deal
// whose latest update is April 2026.
TEST(NonmonthlyExtension, BlocksPayingLessOftenThanMonthly)
{
    OneRecordDeal deal("X");
    CMO *c = deal.cmop;
    clock_of(c);
    c->cmo_less_than_monthly_payer = 1;
    c->cmo_latest_cdu_date = 20260401;
    struct Row {
        const char *what;
        int first_per, freq, at_payrule, ext;
        int64_t first_date;
        double balance;
    };
    const Row rows[] = {
        // pays 3, 6, 9, 12: two periods after 10
        {"quarterly from period 3", 3, 3, 0, 2, 20260325, 1.0},
        {"pays in period 10", 4, 3, 0, 0, 20260425, 1.0},
        // pays 3 and 27: 17 periods away, never more than 12
        {"every two years", 3, 24, 0, 12, 20260325, 1.0},
        // first pays 20 (after the update month): not counted
        {"first payment after the update month", 20, 3, 0, 0, 20270825, 1.0},
        // first pays in the update month without a balance: not counted
        {"update month without a balance", 11, 3, 0, 0, 20260425, 0.0},
        {"update month with a balance", 11, 3, 0, 1, 20260425, 1.0},
        {"pays on the deal's pay-rule dates", 3, 3, 1, 0, 20260325, 1.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        BLOCK b{};
        b.pb_firstpay_curper = r.first_per, b.pb_stage.stage_freq_mos = (uint8_t)r.freq;
        b.pb_firstpay_date = r.first_date, b.pb_balance = r.balance;
        b.pb_pay_at_payrule_dates = (uint8_t)r.at_payrule;
        c->cmo_first_blkp = &b;
        int e = -1;
        ASSERT_EQ(deal.trapped([&] { e = cm_calc_nonmonthly_remterm_ext(c, 10, 1); }), 0) << deal.msg();
        EXPECT_EQ(e, r.ext);
        EXPECT_EQ(cm_calc_nonmonthly_remterm_ext(c, 11, 0), 0); // without blocks: a monthly deal
        c->cmo_first_blkp = nullptr;
    }
    // The largest of two blocks' extensions.
    BLOCK a{}, b{};
    a.pb_firstpay_curper = 3, a.pb_stage.stage_freq_mos = 3, a.pb_firstpay_date = 20260325, a.pb_balance = 1;
    b.pb_firstpay_curper = 1, b.pb_stage.stage_freq_mos = 6, b.pb_firstpay_date = 20260125, b.pb_balance = 1;
    a.pb_next = &b;
    c->cmo_first_blkp = &a;
    EXPECT_EQ(cm_calc_nonmonthly_remterm_ext(c, 10, 1), 3); // b pays 1, 7, 13
    c->cmo_first_blkp = nullptr;
}

// The run grows by n periods; a closing-schedule run keeps its last
// period, and a capped run stops at the result store's last period.
TEST(RunGrowth, LastPeriodAndTerms)
{
    struct Row {
        const char *what;
        int closing, cap, store_nper, last;
    };
    const Row rows[] = {
        {"plain", 0, 0, 0, 358},
        {"closing schedule", 1, 0, 0, 355},
        {"capped run", 0, 12, 356, 356},
        {"capped run, store long enough", 0, 12, 400, 358},
        {"capped run, empty store", 0, 12, 0, 358},
        {"store without a cap", 0, 0, 356, 358},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        OneRecordDeal deal("X");
        CMO *c = deal.cmop;
        c->cmo_run_max_remterm = 355, c->cmo_max_alt_remterm = 300, c->cmo_last_curper = 355;
        c->cmo_closing_sched_case_12 = (unsigned char)r.closing;
        c->cmo_run_cap_nper = r.cap, c->cmo_dskio_nper = r.store_nper;
        cm_adjust_lastper_remterms(c, 3);
        EXPECT_EQ(c->cmo_run_max_remterm, 358);
        EXPECT_EQ(c->cmo_max_alt_remterm, 303);
        EXPECT_EQ(c->cmo_last_curper, r.last);
    }
}

// The current-balance record is made zero-filled on first use, zeroed on
// every later one and freed with the deal.
TEST(DealCurrentBalances, MadeThenZeroed)
{
    OneRecordDeal deal("X");
    CMO *c = deal.cmop;
    ASSERT_EQ(deal.trapped([&] { cm_zero_deal_vcurbal(c); }), 0) << deal.msg();
    ASSERT_NE(c->cmo_vcurbal, nullptr);
    double *v = c->cmo_vcurbal;
    EXPECT_EQ(v[0], 0.0);
    EXPECT_EQ(v[1236], 0.0);
    v[0] = 5.0, v[700] = 7.0, v[1236] = 9.0;
    cm_zero_deal_vcurbal(c);
    EXPECT_EQ(c->cmo_vcurbal, v); // the same record
    EXPECT_EQ(v[0], 0.0);
    EXPECT_EQ(v[700], 0.0);
    EXPECT_EQ(v[1236], 0.0);
}

// The vector-size message, byte for byte, against the larger of the
// deal's default maximum and its vector length.
TEST(VectorSizeError, NamesTheNeedAndTheWayToLiftIt)
{
    struct Row {
        int default_max, vectsize, suggest, needed;
        const char *msg;
    };
    const Row rows[] = {
        {480, 600, 1, 700,
         "For deal TESTDEAL, supplied forecasting assumptions require a cashflow vector length (700) which exceeds "
         "the deal's default maximum (600). This scenario can be run if you override the default maximum when "
         "loading the deal with QELM_NO_MAX_CF_VECTSIZE, set it to at least 700 or increase it by at least 100"},
        {480, 360, 0, 500,
         "For deal TESTDEAL, supplied forecasting assumptions require a cashflow vector length (500) which exceeds "
         "the deal's default maximum (480). This scenario can be run if you override the default maximum when "
         "loading the deal  set it to at least 500 or increase it by at least 20"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.needed);
        OneRecordDeal deal("X");
        CMO *c = deal.cmop;
        c->cmo_default_max_cf_vectsize = r.default_max, c->cmo_max_cf_vectsize = r.vectsize;
        EXPECT_NE(deal.trapped([&] {
            cmo_max_cf_vectsize_err(c, "supplied forecasting assumptions require a cashflow vector length",
                                    r.suggest, r.needed);
        }),
                  0);
        EXPECT_NE(deal.msg().find(r.msg), std::string::npos) << deal.msg();
    }
}

// A student loan's remaining term covers its interest-subsidy and
// special-allowance periods and 301 months past an income-based repayment.
TEST(StudentLoanTerm, CoversSubsidyAllowanceAndIncomeBasedRepayment)
{
    OneRecordDeal deal("X");
    CMO *c = deal.cmop;
    POOL_INFO pool{};
    PI_STL stl{};
    pool.pi_remterm = -999, pool.pi_bv_remterm = 120;
    c->cmo_max_remterm = 100;
    EXPECT_EQ(cm_set_max_pools_remterm_stl(c, &pool, &stl), 0); // nothing to cover
    EXPECT_EQ(pool.pi_remterm, 0);                               // the marker is stored back as 0
    EXPECT_EQ(c->cmo_max_remterm, 100);

    stl.pistl_isp = 1, stl.pistl_isp_pay_period = 3;  // 120 + 12 + 3
    stl.pistl_sap = 1, stl.pistl_sap_pay_period = 6;  // 120 + 12 + 6
    EXPECT_EQ(cm_set_max_pools_remterm_stl(c, &pool, &stl), 1);
    EXPECT_EQ(c->cmo_max_remterm, 138);
    EXPECT_EQ(cm_set_max_pools_remterm_stl(c, &pool, &stl), 0); // already covered

    STL_STCHG repay{nullptr, STL_REPAY, 60}, ibr{&repay, STL_IN_IBR, 24};
    stl.pistl_wstl.wstl_changes = &ibr;
    EXPECT_EQ(cm_set_max_pools_remterm_stl(c, &pool, &stl), 1);
    EXPECT_EQ(c->cmo_max_remterm, 325); // 24 + 301
    stl.pistl_wstl.wstl_changes = nullptr;
}

} // namespace
