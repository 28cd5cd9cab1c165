// Pools into calculator blocks, in runs of a deal opened through the
// interface: the block keeps its deal, so that a refusal of the calculator
// reaches the deal's error path instead of ending the host process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/loanstep/cmombs_user.h"
#include "engine/lang/cmopars.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/calcbridge/cmopi_to_mbs.h"
#include "engine/calcbridge/cmopi_to_mbs_ppc.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/cmotolerance.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/deal_trap.h"
#include "support/pool_convert.h"
#include "support/thin_open.h"
#include "sys/commutil_mem.h"
#include "sys/compdate.h"

namespace {

// tests/data/thinpct: the thin deal TEST1 whose one pool passes on all of
// its principal and half of its interest (PCT 100 50), in its base and its
// update file.
const std::string kDirs = std::string(TEST_DATA_DIR) + "/thinpct/cdi " + TEST_DATA_DIR + "/thinpct/cdu";

struct Open {
    QELMMISC misc{};
    QELM *h = nullptr;
    Open(int mode, long settle)
    {
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        h = qelm_deal(&misc, kDirs.c_str(), "TEST1", mode, settle, 0, 0, nullptr, nullptr);
        if (h) h->qelm_return_if_error = 1;
    }
    ~Open()
    {
        qelm_free(&h);
        for (char *&p : misc.qelmmisc_errmsg)
            if (p) norvasys_free(p, 0, nullptr, nullptr), p = nullptr;
        if (misc.qelmmisc_err_file) norvasys_free(misc.qelmmisc_err_file, 0, nullptr, nullptr), misc.qelmmisc_err_file = nullptr;
    }
    std::string open_msg() const { return misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : ""; }
    std::string msg() const { return h && h->qelm_cmop ? cm_cmoerrp(h->qelm_cmop)->cmoerr_msgbuf : ""; }
};

// The pool's interest share of 50 % reaches the calculator, which halves
// the pool's interest: the tranches are owed more than the pool pays, so
// in both settlement modes the run stops with the deal's negative-residual
// error, the handle stays usable (a second run stops the same way) and is
// released.
TEST(PoolToCalculatorRun, InterestShareReachesTheCalculator)
{
    const struct Row {
        int mode;
        long settle;
    } rows[] = {{1, 20200630}, {0, 20200130}};
    const std::string refusal = "Deal has NEGATIVE residual";
    for (const Row &r : rows) {
        SCOPED_TRACE(r.mode);
        Open d(r.mode, r.settle);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        CMO *c = d.h->qelm_cmop;
        ASSERT_NE(c->cmo_mpip, nullptr);
        EXPECT_DOUBLE_EQ(c->cmo_mpip->pi_pct_princ, 100.0);
        EXPECT_DOUBLE_EQ(c->cmo_mpip->pi_pct_int, 50.0);
        for (int run = 1; run <= 2; run++) {
            SCOPED_TRACE(run);
            double v[2] = {0.0, 6.0};
            qelm_cashflows(d.h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
            EXPECT_NE(cm_cmoerrp(c)->cmoerr_errflag, 0);
            EXPECT_EQ(d.msg().rfind(refusal, 0), 0u) << d.msg();
        }
    }
}

// The thin deal's pool and the deal's calculator block, for each test.
class PoolToCalculator : public ::testing::Test, protected testsupport::PoolConvert {
protected:
    void SetUp() override { ASSERT_NE(mbp, nullptr) << (c ? d.msg() : ""); }
};

// The calculator's amortisation method and first amortising month from a
// pool's own amortisation, the run's forced amortisation and BALLOON IO.
TEST_F(PoolToCalculator, AmortisationMethods)
{
    const struct Row {
        const char *what;
        int type, noamort, category, balloon_io, forced;
        int method, first_amort, type_after;
    } rows[] = {
        {"REGULAR", 0, 0, PI_CATEGORY_LOAN, 0, 0, 1, 0, 0},
        {"REGULAR deferred 24 months", 0, 24, PI_CATEGORY_LOAN, 0, 0, 1, 25, 0},
        {"NONE", 2, 0, PI_CATEGORY_LOAN, 0, 0, 1, 9999, 2},
        {"NONE for 24 months", 2, 24, PI_CATEGORY_LOAN, 0, 0, 1, 25, 2},
        {"SCHEDULE", 3, 0, PI_CATEGORY_LOAN, 0, 0, 5, 0, 3},
        {"SCHEDULE of a TERMLOAN", 3, 0, PI_CATEGORY_TERMLOAN, 0, 0, 16, 0, 3},
        {"PMT_SCHEDULE", 5, 0, PI_CATEGORY_LOAN, 0, 0, 9, 0, 5},
        {"LEVEL_PRINC deferred", 6, 6, PI_CATEGORY_LOAN, 0, 0, 10, 7, 6},
        {"FULLY_AM", 9, 0, PI_CATEGORY_LOAN, 0, 0, 13, 0, 9},
        {"CONSTANT_PMT", 11, 0, PI_CATEGORY_LOAN, 0, 0, 15, 0, 11},
        {"ZEROPMT", 12, 3, PI_CATEGORY_LOAN, 0, 0, 18, 4, 12},
        {"xxRULE78 pays level", 1, 5, PI_CATEGORY_LOAN, 0, 0, 1, 0, 1},
        {"BALLOON IO on REGULAR", 0, 0, PI_CATEGORY_LOAN, 1, 0, 1, 9999, 2},
        {"forced FULLY_AM over NONE", 2, 0, PI_CATEGORY_LOAN, 0, 9, 13, 0, 2},
        {"forced NONE over LEVEL_PRINC", 6, 0, PI_CATEGORY_LOAN, 0, 2, 1, 9999, 6},
        {"forced to the result periods over LEVEL_PRINC", 6, 0, PI_CATEGORY_LOAN, 0, 97, 1, 9999, 6},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        pip->pi_amort_type = (unsigned char)r.type;
        pip->pi_noamort_mos = r.noamort;
        pip->pi_category = (unsigned char)r.category;
        pip->pi_balloon_io = (unsigned char)r.balloon_io;
        d.h->qelm_cfassum.cfa_force_loan_amort = r.forced;
        ASSERT_EQ(run_trapped(c, [&] { cm_pi_to_mbs(c, pip, mbp); }), 0) << d.msg();
        EXPECT_EQ(mbp->mb_amort_type, r.method);
        EXPECT_EQ(mbp->mb_amort_start_age, r.first_amort);
        EXPECT_EQ(pip->pi_amort_type, r.type_after);
    }
    d.h->qelm_cfassum.cfa_force_loan_amort = 0;
    pip->pi_amort_type = 0;
    pip->pi_noamort_mos = 0;
    pip->pi_balloon_io = 0;
}

// The block takes the environment's reset-month speed as it stands when
// the pool is converted, so a speed the host set between runs applies.
TEST_F(PoolToCalculator, ResetMonthSpeedFromTheEnvironment)
{
    CMOENV *envp = cm_cmoenvp(c);
    ASSERT_NE(envp, nullptr);
    for (double cpr : {100.0, 40.0, 0.0}) {
        SCOPED_TRACE(cpr);
        envp->cmoenv_cpb_reset_cpr = cpr;
        ASSERT_EQ(run_trapped(c, [&] { cm_pi_to_mbs(c, c->cmo_mpip, mbp); }), 0) << d.msg();
        EXPECT_EQ(mbp->mb_cpb_reset_cpr, cpr);
    }
    envp->cmoenv_cpb_reset_cpr = 100.0;
}

// A GNMA pool's alternative factor stands for its balance from 0.0005 up;
// one that is not a number is refused instead of carried into the flows.
TEST_F(PoolToCalculator, GnmaAlternativeFactor)
{
    pip->pi_agency = 0;
    const double orig = pip->pi_origbal;
    pip->pi_alt_factor = 0.0004;
    ASSERT_EQ(run_trapped(c, [&] { cm_pi_to_mbs(c, pip, mbp); }), 0) << d.msg();
    EXPECT_DOUBLE_EQ(mbp->mb_factor, pip->pi_factors[0]);
    pip->pi_alt_factor = 0.0005;
    ASSERT_EQ(run_trapped(c, [&] { cm_pi_to_mbs(c, pip, mbp); }), 0) << d.msg();
    EXPECT_DOUBLE_EQ(mbp->mb_balance, 0.0005 * orig);
    EXPECT_DOUBLE_EQ(mbp->mb_orig_balance, orig);
    pip->pi_alt_factor = NAN;
    EXPECT_NE(run_trapped(c, [&] { cm_pi_to_mbs(c, pip, mbp); }), 0);
    EXPECT_NE(d.msg().find(" Pool POOL1 has an alternative factor that is not a number"), std::string::npos) << d.msg();
    pip->pi_agency = 1;
    EXPECT_EQ(run_trapped(c, [&] { cm_pi_to_mbs(c, pip, mbp); }), 0) << d.msg(); // not GNMA: not read
    pip->pi_alt_factor = 0;
}

// Graduated and tiered payments reach the block with their term and
// rates; a prefunded loan without a servicing record only moves its age
// back by the prefunding term, never below 0.
TEST_F(PoolToCalculator, SpecialPaymentKinds)
{
    pip->pi_wala = 5;
    pip->pi_gtpm_term = 60;
    pip->pi_gtpm_param3 = 7.5;
    pip->pi_gtpm_init_coup = 3.25;
    const struct Row {
        int kind, term;
        int gpm_type, gpm_nper;
        double rate, coupon;
        int wala;
    } rows[] = {
        {1, 60, 1, 60, 7.5, 0.0, 5},
        {2, 60, 2, 60, 7.5, 3.25, 5},
        {4, 3, 0, 0, 0.0, 0.0, 2},
        {4, 8, 0, 0, 0.0, 0.0, 0},
        {0, 60, 0, 0, 0.0, 0.0, 5},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.kind);
        pip->pi_gtpm_type = (unsigned char)r.kind;
        pip->pi_gtpm_term = r.term;
        ASSERT_EQ(run_trapped(c, [&] { cm_pi_to_mbs(c, pip, mbp); }), 0) << d.msg();
        EXPECT_EQ(mbp->mb_gpm_type, r.gpm_type);
        EXPECT_EQ(mbp->mb_gpm_nper, r.gpm_nper);
        EXPECT_DOUBLE_EQ(mbp->mb_gpm_rate, r.rate);
        EXPECT_DOUBLE_EQ(mbp->mb_gpm_coupon, r.coupon);
        EXPECT_EQ(mbp->mb_wala, r.wala);
    }
    pip->pi_gtpm_type = 0;
}

// A prefunded loan whose prefunding months still run: its ages move back
// by its months before it exists (the loan age never below 0, the stated
// age below 0 so that seasoning starts with its first payment), the
// prefunding months become the calculator's forward periods, a prefunding
// coupon replaces the net rate (AT NET: no servicing meanwhile) with the
// rates as period vectors and the step callback, a run that keeps no
// prefunding interest asks for the callback too, the run's prefunding
// prepayment and default switches reach the block, and a deal that has
// aged beyond the loan starts the loan's AMORT vector that much later.
TEST_F(PoolToCalculator, PrefundedLoanWaitsForItsPrefundingMonths)
{
    CMO_PISERV_INFO s{};
    pip->pi_servp = &s;
    const double coupon = pip->pi_coupon, servfee = pip->pi_servfee;
    const unsigned char payint = c->cmo_prefund_loan_payint;
    pip->pi_gtpm_type = 4;
    pip->pi_wala = 5;
    const struct Row {
        const char *what;
        int months, term;
        double init_coup, param3;
        int payint;
        int gpm_type, fwd, wala, stated;
        double net, serv;
        bool callback;
    } rows[] = {
        {"waits 3 months, exists 5 before", 3, 0, -1e-10, 0, 1, 4, 3, 5, 5, coupon, servfee, false},
        {"waits 3 months, 8 before it exists", 3, 8, -1e-10, 0, 1, 4, 3, 0, -3, coupon, servfee, false},
        {"prefunding coupon, gross", 2, 2, 3.25, 0, 1, 4, 2, 3, 3, 3.25, servfee, true},
        {"prefunding coupon AT NET", 2, 2, 3.25, 1e-12, 1, 4, 2, 3, 3, 3.25, 0.0, true},
        {"no prefunding interest", 2, 2, -1e-10, 0, 0, 4, 2, 3, 3, coupon, servfee, true},
        {"no months left: only the ages", 0, 3, 3.25, 0, 1, 0, 0, 2, -999, coupon, servfee, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        s.cmpiserv_prefund_nmos = r.months;
        pip->pi_gtpm_term = r.term;
        pip->pi_gtpm_init_coup = r.init_coup;
        pip->pi_gtpm_param3 = r.param3;
        c->cmo_prefund_loan_payint = (unsigned char)r.payint;
        mbp->mb_rate_vects = 0;
        ASSERT_EQ(run_trapped(c, [&] { cm_pi_to_mbs(c, pip, mbp); }), 0) << d.msg();
        EXPECT_EQ(mbp->mb_gpm_type, r.gpm_type);
        EXPECT_EQ(mbp->mb_gpm_nper, 0);
        EXPECT_EQ(mbp->mb_fwd_nper, r.fwd);
        EXPECT_EQ(mbp->mb_wala, r.wala);
        EXPECT_EQ(mbp->mb_prep_age, r.stated);
        EXPECT_DOUBLE_EQ(mbp->mb_net_coupon, r.net);
        EXPECT_DOUBLE_EQ(mbp->mb_serv_fee, r.serv);
        EXPECT_EQ(mbp->mb_rate_vects, r.init_coup > 0 && r.months > 0 ? 1 : 0);
        EXPECT_EQ(mbp->mb_user_1per_fcn != nullptr, r.callback);
    }
    c->cmo_prefund_loan_payint = payint;
    pip->pi_gtpm_init_coup = -1e-10;
    pip->pi_gtpm_param3 = 0;

    // The run's switches.
    const unsigned char prep = c->cmo_prefund_loan_prep, def = c->cmo_prefund_loan_def;
    c->cmo_prefund_loan_prep = 1;
    c->cmo_prefund_loan_def = 1;
    s.cmpiserv_prefund_nmos = 3;
    pip->pi_gtpm_term = 3;
    ASSERT_EQ(run_trapped(c, [&] { cm_pi_to_mbs(c, pip, mbp); }), 0) << d.msg();
    EXPECT_EQ(mbp->mb_prep_conv_opt, 1);
    EXPECT_EQ(mbp->mb_def_conv_opt, 1);
    c->cmo_prefund_loan_prep = prep;
    c->cmo_prefund_loan_def = def;

    // The deal 6 months past its issue, the loan 5 - 3 = 2 months old: the
    // AMORT vector (an INTEREST schedule of a plain loan) starts 4 entries
    // later; one of 3 entries ends before.
    const int64_t latest = c->cmo_latest_cdu_date;
    c->cmo_latest_cdu_date = addmo_yyyymmdd(c->cmo_issue_cdu_date, 6);
    ASSERT_EQ(cm_collat_deal_age(c), 6);
    double vec[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    s.cmpiserv_amort_mix = vec;
    for (const int n : {10, 3}) {
        SCOPED_TRACE(n);
        s.cmpiserv_amort_mix_n = n;
        ASSERT_EQ(run_trapped(c, [&] { cm_pi_to_mbs(c, pip, mbp); }), 0) << d.msg();
        EXPECT_EQ(mbp->mb_wala, 2);
        EXPECT_EQ(mbp->mb_n_sched_cf, n == 10 ? 6 : 0);
        EXPECT_EQ(mbp->mb_vsched_cf, n == 10 ? vec + 4 : nullptr);
    }
    c->cmo_latest_cdu_date = latest;
    pip->pi_gtpm_type = 0;
    pip->pi_gtpm_term = 0;
    pip->pi_servp = nullptr;
}

// A prefunded loan projected by the calculator: nothing amortises or
// prepays while its 3 prefunding months run; the balance bears interest at
// the loan's rate when the run keeps the prefunding interest and none when
// it does not (the step callback takes the rates away); then the loan pays
// level over its 360 months at 6 % CPR.
TEST_F(PoolToCalculator, PrefundedLoanProjectsAfterItsForwardPeriods)
{
    CMO_PISERV_INFO s{};
    pip->pi_servp = &s;
    const int remterm = pip->pi_remterm, origterm = pip->pi_origterm, wala = pip->pi_wala;
    const unsigned char payint = c->cmo_prefund_loan_payint;
    pip->pi_gtpm_type = 4;
    pip->pi_gtpm_term = 3;
    pip->pi_gtpm_init_coup = -1e-10;
    s.cmpiserv_prefund_nmos = 3;
    // As the prefunding shift leaves a new 360-month loan: 3 months longer
    // and no older.
    pip->pi_origterm = 363;
    pip->pi_remterm = 363;
    pip->pi_wala = 0;
    for (const int keeps_interest : {1, 0}) {
        SCOPED_TRACE(keeps_interest);
        c->cmo_prefund_loan_payint = (unsigned char)keeps_interest;
        ASSERT_EQ(run_trapped(c, [&] { cm_pi_to_mbs(c, pip, mbp); }), 0) << d.msg();
        mbp->mb_speed_type = 2; // CPR
        mbp->mb_speed = 6.0;
        mbp->mb_n_speeds = 0;
        mbp->mb_restart = 1;
        int ran = 0;
        ASSERT_EQ(run_trapped(c, [&] { ran = cmbs__calcflows_limited(mbp, mbp->mb_nper + 20, 5); }), 0) << d.msg();
        ASSERT_EQ(ran, 5);
        const double B = mbp->mb_balance, g = (pip->pi_coupon + pip->pi_servfee) / 1200.0,
                     n = pip->pi_coupon / 1200.0;
        for (int p = 1; p <= 3; p++) {
            SCOPED_TRACE(p);
            EXPECT_NEAR(mbp->mb_vprincipal[p], 0.0, 1e-9);
            EXPECT_NEAR(mbp->mb_vbalance[p], B, 1e-6);
            EXPECT_NEAR(mbp->mb_vinterest[p], keeps_interest ? B * n : 0.0, 1e-6);
        }
        // Period 4: the level payment of B over 360 months at the gross
        // rate, then the 6 % CPR's SMM on what is left.
        const double pmt = B * g / (1.0 - std::pow(1.0 + g, -360.0));
        const double sched = pmt - B * g;
        const double smm = 1.0 - std::pow(0.94, 1.0 / 12.0);
        EXPECT_NEAR(mbp->mb_vschedprincipal[4], sched, 1e-6);
        EXPECT_NEAR(mbp->mb_vprincipal[4], sched + (B - sched) * smm, 1e-6);
        EXPECT_NEAR(mbp->mb_vinterest[4], B * n, 1e-6);
    }
    c->cmo_prefund_loan_payint = payint;
    pip->pi_origterm = origterm;
    pip->pi_remterm = remterm;
    pip->pi_wala = wala;
    pip->pi_gtpm_type = 0;
    pip->pi_gtpm_term = 0;
    pip->pi_servp = nullptr;
}

} // namespace

// A pool with a servicing record: its payments a year give the calculator's
// frequency and the months to the first and next payments, its own
// amortisation schedule serves SCHEDULE, a negative flag word skips the
// pay-down tolerance, and terms the conversion does not take yet are
// refused by name.
TEST_F(PoolToCalculator, ServicingRecord)
{
    ASSERT_EQ(pip->pi_servp, nullptr);
    CMO_PISERV_INFO s{};
    pip->pi_servp = &s;
    const int remterm = pip->pi_remterm, origterm = pip->pi_origterm;
    const int curper = c->cmo_curper;

    // Quarterly: m = 3 months a payment; first = R mod 3, or 3 when 0;
    // next = m - first + 1, at most the current period.
    s.cmpiserv_pmts_per_year = 4;
    const struct Row {
        int remterm, first, next;
    } rows[] = {{357, 3, std::min(1, curper)}, {358, 1, std::min(3, curper)}, {356, 2, std::min(2, curper)}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.remterm);
        pip->pi_remterm = r.remterm;
        ASSERT_EQ(run_trapped(c, [&] { cm_pi_to_mbs(c, pip, mbp); }), 0) << d.msg();
        EXPECT_EQ(mbp->mb_freq, 4);
        EXPECT_EQ(mbp->mb_months_to_pay, r.first);
        EXPECT_EQ(mbp->mb_pay_month_offset, r.next);
    }
    // FULL first accrual: the first payment only.
    const unsigned char accrual = c->cmo_first_collat_accrual;
    c->cmo_first_collat_accrual = 1;
    pip->pi_remterm = 358;
    ASSERT_EQ(run_trapped(c, [&] { cm_pi_to_mbs(c, pip, mbp); }), 0) << d.msg();
    EXPECT_EQ(mbp->mb_months_to_pay, 1);
    EXPECT_EQ(mbp->mb_pay_month_offset, 0);
    c->cmo_first_collat_accrual = accrual;
    // No payments a year: monthly.
    s.cmpiserv_pmts_per_year = 0;
    ASSERT_EQ(run_trapped(c, [&] { cm_pi_to_mbs(c, pip, mbp); }), 0) << d.msg();
    EXPECT_EQ(mbp->mb_freq, 12);
    EXPECT_EQ(mbp->mb_months_to_pay, 0);
    pip->pi_remterm = remterm;
    pip->pi_origterm = origterm;

    // SCHEDULE takes the record's schedule; a REGULAR loan ignores it.
    double sched[3] = {1000, 2000, 3000};
    s.cmpiserv_amort_sched_n = 3;
    s.cmpiserv_amort_sched = sched;
    pip->pi_amort_type = AMORT_SCHEDULE;
    pip->pi_noamort_mos = -3; // the record's schedule comes before a deal schedule
    ASSERT_EQ(run_trapped(c, [&] { cm_pi_to_mbs(c, pip, mbp); }), 0) << d.msg();
    EXPECT_EQ(mbp->mb_amort_type, 5);
    EXPECT_EQ(mbp->mb_n_amort_sched, 3);
    EXPECT_EQ(mbp->mb_vamort_sched, sched);
    pip->pi_amort_type = AMORT_REGULAR;
    pip->pi_noamort_mos = 0;
    ASSERT_EQ(run_trapped(c, [&] { cm_pi_to_mbs(c, pip, mbp); }), 0) << d.msg();
    EXPECT_EQ(mbp->mb_n_amort_sched, 0);
    EXPECT_EQ(mbp->mb_vamort_sched, nullptr);
    s.cmpiserv_amort_sched_n = 0;
    s.cmpiserv_amort_sched = nullptr;

    // The pay-down tolerance at the extended level, unless the record's
    // flag word is negative.
    const int level = cm_cmoerrp(c)->cmoerr_errchk_level;
    cm_cmoerrp(c)->cmoerr_errchk_level = 12;
    ASSERT_EQ(run_trapped(c, [&] { cm_pi_to_mbs(c, pip, mbp); }), 0) << d.msg();
    EXPECT_DOUBLE_EQ(mbp->mb_payoff_threshold, 0.005 * pip->pi_origbal);
    s.cmpiserv_flags = (int32_t)0x80000000u;
    ASSERT_EQ(run_trapped(c, [&] { cm_pi_to_mbs(c, pip, mbp); }), 0) << d.msg();
    EXPECT_EQ(mbp->mb_payoff_threshold, 1e29);
    s.cmpiserv_flags = 0;
    cm_cmoerrp(c)->cmoerr_errchk_level = level;

    // The AMORT terms' payment interval, counted down from the remaining
    // term (358 mod 3 = 1), and the post-IO payment.
    AMORT_INFO am{};
    am.amort_freq_mos = 3;
    am.amort_post_io_curpmt = 1234.5;
    s.cmpiserv_amortinfop = &am;
    pip->pi_remterm = 358;
    ASSERT_EQ(run_trapped(c, [&] { cm_pi_to_mbs(c, pip, mbp); }), 0) << d.msg();
    EXPECT_EQ(mbp->mb_pay_interval, 3);
    EXPECT_EQ(mbp->mb_pay_countdown, 1);
    EXPECT_DOUBLE_EQ(mbp->mb_init_pmt, 1234.5);
    s.cmpiserv_amortinfop = nullptr;
    pip->pi_remterm = remterm;

    // PIK terms put their start balance into the block's PIK slot and make
    // the loan pay in kind, with the step callback that gives the period's
    // PIK fraction; the next pool without them, converted into the same
    // block, leaves the slot 0 and pays in cash.
    PI_PIK pik{};
    pik.pik_rate = 8.0;
    pik.pik_start_bal = 2500.0;
    s = CMO_PISERV_INFO{};
    s.cmpiserv_flags = PISERV_PIK;
    s.cmpiserv_pikp = &pik;
    ASSERT_EQ(run_trapped(c, [&] { cm_pi_to_mbs(c, pip, mbp); }), 0) << d.msg();
    EXPECT_EQ(mbp->mb_pik_start_bal, 2500.0);
    EXPECT_EQ(mbp->mb_pik_on, 1);
    EXPECT_EQ(mbp->mb_user_1per_fcn, cm_mb_user_1per_fcn);
    s = CMO_PISERV_INFO{};
    ASSERT_EQ(run_trapped(c, [&] { cm_pi_to_mbs(c, pip, mbp); }), 0) << d.msg();
    EXPECT_EQ(mbp->mb_pik_start_bal, 0.0);
    EXPECT_EQ(mbp->mb_pik_on, 0);

    int stl = 0;
    // A student loan is projected by the step callback, with period rate
    // vectors that start from the block's rates.
    s = CMO_PISERV_INFO{};
    s.cmpiserv_stlp = &stl;
    mbp->mb_rate_vects = 0;
    ASSERT_EQ(run_trapped(c, [&] { cm_pi_to_mbs(c, pip, mbp); }), 0) << d.msg();
    EXPECT_EQ(mbp->mb_user_1per_fcn, cm_mb_user_1per_fcn);
    EXPECT_EQ(mbp->mb_user_arg1, c);
    EXPECT_EQ(mbp->mb_user_arg2, pip);
    EXPECT_EQ(mbp->mb_rate_vects, 1);
    if (mbp->mb_vcoupon) {
        EXPECT_DOUBLE_EQ(mbp->mb_vcoupon[0], mbp->mb_net_coupon);
    }
    pip->pi_servp = nullptr;
}

// Servicing terms that reach the block: a schedule that follows the loan's
// line ("AMORT SCHEDULE;") makes the loan a SCHEDULE loan on the record's
// schedule (after the no-amortisation months of a NONE loan), DEFERINT
// terms become the calculator's deferred-interest terms, DEFAULT_LOCKOUT_WHEN
// and a servicing-fee formula are asked of the step callback (the formula
// with period rate vectors), a bond pays at its frequency and a swap leg
// neither prepays nor defaults.
TEST_F(PoolToCalculator, ServicingTermsReachTheBlock)
{
    ASSERT_EQ(pip->pi_servp, nullptr);
    CMO_PISERV_INFO s{};
    pip->pi_servp = &s;
    const int remterm = pip->pi_remterm;
    const unsigned char category = pip->pi_category;

    // The schedule that follows.
    double sched[4] = {0, 100, 200, 700};
    s.cmpiserv_amort_sched_n = 3;
    s.cmpiserv_amort_sched = sched;
    s.cmpiserv_flags = PISERV_SCHED_FOLLOWS;
    const struct Follows {
        const char *what;
        int type, noamort, category;
        int method, first_amort;
    } follows[] = {
        {"REGULAR", AMORT_REGULAR, 0, PI_CATEGORY_LOAN, 5, 0},
        {"NONE for 24 months", AMORT_NONE, 24, PI_CATEGORY_LOAN, 5, 25},
        {"NONE without months", AMORT_NONE, 0, PI_CATEGORY_LOAN, 5, 9999},
        {"a TERMLOAN", AMORT_REGULAR, 0, PI_CATEGORY_TERMLOAN, 16, 0},
    };
    for (const Follows &r : follows) {
        SCOPED_TRACE(r.what);
        pip->pi_amort_type = (unsigned char)r.type;
        pip->pi_noamort_mos = r.noamort;
        pip->pi_category = (unsigned char)r.category;
        ASSERT_EQ(run_trapped(c, [&] { cm_pi_to_mbs(c, pip, mbp); }), 0) << d.msg();
        EXPECT_EQ(mbp->mb_amort_type, r.method);
        EXPECT_EQ(mbp->mb_amort_start_age, r.first_amort);
        EXPECT_EQ(mbp->mb_n_amort_sched, 3);
        EXPECT_EQ(mbp->mb_vamort_sched, sched);
        EXPECT_EQ(pip->pi_amort_type, r.type); // the pool keeps its type
    }
    // Without the flag a REGULAR loan pays level and ignores the schedule.
    s.cmpiserv_flags = 0;
    pip->pi_amort_type = AMORT_REGULAR;
    pip->pi_noamort_mos = 0;
    pip->pi_category = category;
    ASSERT_EQ(run_trapped(c, [&] { cm_pi_to_mbs(c, pip, mbp); }), 0) << d.msg();
    EXPECT_EQ(mbp->mb_amort_type, 1);
    EXPECT_EQ(mbp->mb_vamort_sched, nullptr);
    s.cmpiserv_amort_sched_n = 0;
    s.cmpiserv_amort_sched = nullptr;

    // DEFERINT ( CURAMT 25.5 COMPOUND TRUE REPAY SCHEDULE SACTERM 12
    // NEXT_REPAY_DATE 3 ) with its repayment fractions; then no record: no
    // deferred interest left from the last conversion.
    double fracs[3] = {0, 0.5, 1.0};
    PI_DEFERINT di{2, 3, 3, 1, 12, 25.5, 2, fracs};
    s.cmpiserv_deferintp = &di;
    ASSERT_EQ(run_trapped(c, [&] { cm_pi_to_mbs(c, pip, mbp); }), 0) << d.msg();
    EXPECT_EQ(mbp->mb_defint_mode, 2);
    EXPECT_EQ(mbp->mb_defint_repay_type, 3);
    EXPECT_EQ(mbp->mb_defint_recalc_per, 3);
    EXPECT_EQ(mbp->mb_defint_accrue, 1);
    EXPECT_EQ(mbp->mb_defint_end, 12);
    EXPECT_DOUBLE_EQ(mbp->mb_defint_balance, 25.5);
    EXPECT_EQ(mbp->mb_defint_n_sched, 2);
    EXPECT_EQ(mbp->mb_defint_vsched, fracs);
    s.cmpiserv_deferintp = nullptr;
    ASSERT_EQ(run_trapped(c, [&] { cm_pi_to_mbs(c, pip, mbp); }), 0) << d.msg();
    EXPECT_EQ(mbp->mb_defint_mode, 0);
    EXPECT_EQ(mbp->mb_defint_vsched, nullptr);
    EXPECT_DOUBLE_EQ(mbp->mb_defint_balance, 0.0);

    // Formulas the step callback evaluates (never run here: the block is
    // only filled).
    char text[] = "1";
    const struct Formula {
        const char *what;
        EXPR CMO_PISERV_INFO::*field;
        int lockout, rate_vects;
    } formulas[] = {
        {"DEFAULT_LOCKOUT_WHEN", &CMO_PISERV_INFO::cmpiserv_expr_default_lockout, 1, 0},
        {"servicing-fee formula", &CMO_PISERV_INFO::cmpiserv_expr_servfee, 0, 1},
        {"gross-rate formula", &CMO_PISERV_INFO::piserv_expr_grossrate, 0, 0},
        {"payment formula", &CMO_PISERV_INFO::cmpiserv_expr_curpmt, 0, 0},
        {"AMORT FORMULA", &CMO_PISERV_INFO::cmpiserv_expr_amort, 0, 0},
    };
    for (const Formula &r : formulas) {
        SCOPED_TRACE(r.what);
        s.*r.field = text;
        EXPECT_EQ(cm_pool_needs_1per_fcn(c, pip), 2);
        ASSERT_EQ(run_trapped(c, [&] { cm_pi_to_mbs(c, pip, mbp); }), 0) << d.msg();
        EXPECT_EQ(mbp->mb_def_lockout_opt, r.lockout);
        EXPECT_EQ(mbp->mb_rate_vects, r.rate_vects);
        EXPECT_EQ(mbp->mb_user_1per_fcn, &cm_mb_user_1per_fcn);
        EXPECT_EQ(mbp->mb_user_arg2, pip);
        if (r.rate_vects && mbp->mb_vserv_fee) {
            EXPECT_DOUBLE_EQ(mbp->mb_vserv_fee[0], mbp->mb_serv_fee);
        }
        s.*r.field = nullptr;
    }
    ASSERT_EQ(run_trapped(c, [&] { cm_pi_to_mbs(c, pip, mbp); }), 0) << d.msg();
    EXPECT_EQ(mbp->mb_def_lockout_opt, 0);
    EXPECT_EQ(mbp->mb_user_1per_fcn, nullptr);
    pip->pi_servp = nullptr;

    // A bond pays at its frequency: semi-annual, 358 months left, first
    // payment 358 mod 6 = 4 months on; 360 gives 6; frequency 0 is refused.
    BOND bond{};
    pip->pi_bondp = &bond;
    const struct Bond {
        int freq, remterm, first;
    } bonds[] = {{2, 358, 4}, {2, 360, 6}, {12, 358, 1}};
    for (const Bond &r : bonds) {
        SCOPED_TRACE(r.remterm);
        bond.bd_freq = r.freq;
        pip->pi_remterm = r.remterm;
        ASSERT_EQ(run_trapped(c, [&] { cm_pi_to_mbs(c, pip, mbp); }), 0) << d.msg();
        EXPECT_EQ(mbp->mb_freq, r.freq);
        EXPECT_EQ(mbp->mb_months_to_pay, r.first);
    }
    bond.bd_freq = 0;
    EXPECT_NE(run_trapped(c, [&] { cm_pi_to_mbs(c, pip, mbp); }), 0);
    EXPECT_EQ(d.msg().rfind("PI_TO_MBS: bond has 0 freq", 0), 0u) << d.msg();
    cm_cmoerrp(c)->cmoerr_errflag = 0;
    pip->pi_bondp = nullptr;
    pip->pi_remterm = remterm;

    // A swap leg: no prepayment speed, no losses, unless its record is its
    // own pool's.
    pip->pi_category = PI_CATEGORY_SWAP;
    ASSERT_EQ(run_trapped(c, [&] { cm_pi_to_mbs(c, pip, mbp); }), 0) << d.msg();
    EXPECT_EQ(mbp->mb_speed_type, 0);
    EXPECT_EQ(mbp->mb_loss_type, 0);
    s = CMO_PISERV_INFO{};
    s.cmpiserv_main_pip = pip;
    pip->pi_servp = &s;
    ASSERT_EQ(run_trapped(c, [&] { cm_pi_to_mbs(c, pip, mbp); }), 0) << d.msg();
    EXPECT_NE(mbp->mb_speed_type, 0);
    pip->pi_servp = nullptr;
    pip->pi_category = category;

    // In a deal with swap legs, a plain pool set up after a swap leg cleared
    // the block takes the run's loss type back, but only on a block the
    // run's assumptions gave their defaults; a block they never set up keeps
    // no defaults, as in a deal without swaps.
    {
        const unsigned char deriv_was = c->cmo_has_derivative_assets, loss_was = c->cmo_loss_type;
        double *const vdef_was = mbp->mb_loss_vdefaults;
        double cdr[2] = {0.0, 2.0};
        c->cmo_has_derivative_assets = 1;
        c->cmo_loss_type = 12;
        const struct {
            const char *what;
            double *vdefaults;
            int expect;
        } rows[] = {{"the run's block", cdr, 12}, {"a block the run never set up", nullptr, 0}};
        for (const auto &r : rows) {
            SCOPED_TRACE(r.what);
            mbp->mb_loss_vdefaults = r.vdefaults;
            mbp->mb_loss_type = 0;
            ASSERT_EQ(run_trapped(c, [&] { cm_pi_to_mbs(c, pip, mbp); }), 0) << d.msg();
            EXPECT_EQ(mbp->mb_loss_type, r.expect);
        }
        mbp->mb_loss_vdefaults = vdef_was;
        mbp->mb_loss_type = 0;
        c->cmo_has_derivative_assets = deriv_was;
        c->cmo_loss_type = loss_was;
    }
}

// The conditions under which a pool needs the per-loan step callback, first
// holding one named; a pool that needs it gets the callback with the deal
// and itself as the callback's arguments.
TEST_F(PoolToCalculator, StepCallbackDecision)
{
    LOANATTR attrs{};
    PI_ARM first{}, later{};
    int stepups = 0;
    LOANATTR *const attrs_was = pip->pi_loanattrp;
    PI_ARM *const armp_was = pip->pi_armp;
    const unsigned char category_was = pip->pi_category;
    const struct Row {
        const char *what;
        int penalties, draw_term, stepup, later_start, category;
        int expect;
        int reset_day = 0, pay_day = 0;
    } rows[] = {
        {"plain pool", 0, 0, 0, -1, PI_CATEGORY_LOAN, 0},
        {"penalties modelled", 1, 0, 0, -1, PI_CATEGORY_LOAN, 3},
        {"penalties come before the draw", 1, 60, 0, -1, PI_CATEGORY_LOAN, 3},
        {"a drawing loan", 0, 60, 0, -1, PI_CATEGORY_LOAN, 5},
        {"a step-up list", 0, 0, 1, -1, PI_CATEGORY_LOAN, 6},
        {"a later stage from age 24", 0, 0, 0, 24, PI_CATEGORY_LOAN, 6},
        {"a later stage from age 0", 0, 0, 0, 0, PI_CATEGORY_LOAN, 0},
        {"a revenue pool", 0, 0, 0, -1, 14, 12},
        {"a coupon resetting on its own day", 0, 0, 0, -1, PI_CATEGORY_LOAN, 4, 15, 0},
        {"a coupon resetting on the pay day", 0, 0, 0, -1, PI_CATEGORY_LOAN, 0, 25, 25},
        {"a coupon resetting on day 1, the default pay day", 0, 0, 0, -1, PI_CATEGORY_LOAN, 0, 1, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        d.h->qelm_cfassum.cfa_include_prepaypenalty = r.penalties;
        attrs.loanattr_draw_term = r.draw_term;
        attrs.loanattr_int_reset_day = r.reset_day;
        attrs.loanattr_pay_day = r.pay_day;
        pip->pi_loanattrp = &attrs;
        first = PI_ARM{};
        later = PI_ARM{};
        first.arm_stepupp = r.stepup ? &stepups : nullptr;
        if (r.later_start >= 0) first.arm_next = &later, later.arm_start_month = r.later_start;
        pip->pi_armp = (r.stepup || r.later_start >= 0) ? &first : nullptr;
        pip->pi_category = (unsigned char)r.category;
        EXPECT_EQ(cm_pool_needs_1per_fcn(c, pip), r.expect);
        int need = 0;
        const int rc = run_trapped(c, [&] { cm_check_to_setup_mb_user_1per_fcn(c, pip, mbp, &need); });
        EXPECT_EQ(rc, 0) << d.msg();
        EXPECT_EQ(mbp->mb_user_arg1, c);
        if (r.expect) {
            EXPECT_EQ(mbp->mb_user_1per_fcn, &cm_mb_user_1per_fcn);
            EXPECT_EQ(mbp->mb_user_arg2, pip);
        } else {
            EXPECT_EQ(mbp->mb_user_1per_fcn, nullptr);
            EXPECT_EQ(mbp->mb_user_arg2, nullptr);
        }
    }
    d.h->qelm_cfassum.cfa_include_prepaypenalty = 0;
    pip->pi_loanattrp = attrs_was;
    pip->pi_armp = armp_was;
    pip->pi_category = category_was;

    // A swap asset that follows another pool reads that pool's periods at
    // their ends, and the pool it follows (its own reference) records them
    // there; a plain pool naming another pool is neither.
    {
        CMO_PISERV_INFO s{};
        POOL_INFO other{};
        CMO_PISERV_INFO *const servp_was = pip->pi_servp;
        pip->pi_servp = &s;
        const struct {
            const char *what;
            int category;
            bool self;
            int expect;
        } swaps[] = {{"a swap on another pool", PI_CATEGORY_SWAP, false, 17},
                     {"a reference asset", PI_CATEGORY_LOAN, true, 17},
                     {"a loan naming another pool", PI_CATEGORY_LOAN, false, 0}};
        for (const auto &r : swaps) {
            SCOPED_TRACE(r.what);
            pip->pi_category = (unsigned char)r.category;
            s.cmpiserv_ref_pip = r.self ? (void *)pip : (void *)&other;
            EXPECT_EQ(cm_pool_needs_1per_fcn(c, pip), r.expect);
        }
        pip->pi_servp = servp_was;
        pip->pi_category = category_was;
    }

    // The run's interest reduction: taken by the callback from the loans
    // of a loan-level deal only.
    {
        const unsigned char adj_was = c->cmo_loan_adj_on;
        d.h->qelm_cfassum.cfa_int_reduce_nrate = 1;
        c->cmo_loan_adj_on = 0;
        EXPECT_EQ(cm_pool_needs_1per_fcn(c, pip), 0);
        c->cmo_loan_adj_on = 1;
        EXPECT_EQ(cm_pool_needs_1per_fcn(c, pip), 9);
        d.h->qelm_cfassum.cfa_int_reduce_nrate = 0;
        EXPECT_EQ(cm_pool_needs_1per_fcn(c, pip), 0);
        c->cmo_loan_adj_on = adj_was;
    }

    // An arrearage receivable, and a quarterly payer on business days (not
    // one paying monthly on them).
    {
        CMO_PISERV_INFO *const keep = pip->pi_servp;
        CMO_PISERV_INFO own{};
        pip->pi_servp = &own;
        PI_ARREARAGE arrears{};
        own.cmpiserv_arrearagep = &arrears;
        EXPECT_EQ(cm_pool_needs_1per_fcn(c, pip), 14);
        own.cmpiserv_arrearagep = nullptr;
        BUSINESSDAY bd{};
        bd.bday_method = BDAY_FOLLOWING;
        own.cmpiserv_bday_pay = &bd;
        own.cmpiserv_pmts_per_year = 12;
        EXPECT_EQ(cm_pool_needs_1per_fcn(c, pip), 0);
        own.cmpiserv_pmts_per_year = 4;
        EXPECT_EQ(cm_pool_needs_1per_fcn(c, pip), 4);
        pip->pi_servp = keep;
    }
    d.h->qelm_cfassum.cfa_include_prepaypenalty = 0;

    // The run's first balloon extension with months to extend, and a loan
    // with a status list.
    CFASSUM &a = d.h->qelm_cfassum;
    const int n_ext = a.cfa_n_balloon_extensions;
    const int32_t months_was = a.cfa_vballoon_extensions[0].balloonext_nmonths;
    a.cfa_n_balloon_extensions = 1;
    a.cfa_vballoon_extensions[0].balloonext_nmonths = 12;
    EXPECT_EQ(cm_pool_needs_1per_fcn(c, pip), 3);
    a.cfa_vballoon_extensions[0].balloonext_nmonths = 0;
    EXPECT_EQ(cm_pool_needs_1per_fcn(c, pip), 0);
    a.cfa_n_balloon_extensions = n_ext;
    a.cfa_vballoon_extensions[0].balloonext_nmonths = months_was;
    int status = 0;
    void *const status_was = pip->pi_loanstatp;
    pip->pi_loanstatp = &status;
    EXPECT_EQ(cm_pool_needs_1per_fcn(c, pip), 7);
    pip->pi_loanstatp = status_was;

    // The run's cash-flow adjustments: any kind counted asks for the
    // callback, a further loss and a forborne balance only in a deal that
    // carries its loans' losses.
    const unsigned char adj_on_was = c->cmo_loan_adj_on;
    for (int k = 0; k < QELM_N_CFADJ; k++) {
        SCOPED_TRACE(k);
        const bool losses_only = k == QELMCFADJ_ADDL_LOSS || k == QELMCFADJ_ADDL_FORB;
        a.cfa_v_cfadj[k].cfadj_nfrac = 1;
        c->cmo_loan_adj_on = 0;
        EXPECT_EQ(cm_pool_needs_1per_fcn(c, pip), losses_only ? 0 : 16);
        c->cmo_loan_adj_on = 1;
        EXPECT_EQ(cm_pool_needs_1per_fcn(c, pip), 16);
        a.cfa_v_cfadj[k].cfadj_nfrac = 0;
    }
    c->cmo_loan_adj_on = adj_on_was;
    EXPECT_EQ(cm_pool_needs_1per_fcn(c, pip), 0);

    // A day count other than 30/360 and the host's loan-governing hook
    // are per-period work of the callback too.
    CMO_PISERV_INFO serv{};
    DAYCOUNT actual{};
    actual.daycount_method = DAYCOUNT_ACTUAL360;
    serv.cmpiserv_daycountp = &actual;
    CMO_PISERV_INFO *const serv_was = pip->pi_servp;
    pip->pi_servp = &serv;
    EXPECT_EQ(cm_pool_needs_1per_fcn(c, pip), 4);
    actual.daycount_method = DAYCOUNT_30360;
    EXPECT_EQ(cm_pool_needs_1per_fcn(c, pip), 0);
    pip->pi_servp = serv_was;
    int hook = 0;
    c->cmo_opinfo_govern_loancf_fcn = &hook;
    EXPECT_EQ(cm_pool_needs_1per_fcn(c, pip), 9);
    c->cmo_opinfo_govern_loancf_fcn = nullptr;
}

// The block's prepayment curve for the run's speed unit: the pool's group
// curve (group 0's for a group without one; a draw forecast falls back to
// the prepayment curve), the reverse-mortgage curves and FNMPS ramps.
TEST_F(PoolToCalculator, PrepaymentCurves)
{
    GROUP *g0 = cm_groupp(c, 0);
    ASSERT_NE(g0, nullptr);
    ASSERT_EQ(g0->group_ppc, nullptr);
    PPC curve{};
    curve.ppc_rise_pers = 30;
    curve.ppc_start_cpr = 6;
    curve.ppc_end_cpr = 12;
    curve.ppc_step_cpr = 0.2;
    curve.ppc_speed_type = 2;
    curve.ppc_ignore_age = 1;
    g0->group_ppc = &curve;
    const int groupno = pip->pi_groupno, curper = c->cmo_curper;
    pip->pi_groupno = 0;

    EXPECT_EQ(cm_find_deal_ppcp(c, 0, 0), &curve);
    EXPECT_EQ(cm_find_deal_ppcp(c, 0, 1), &curve); // no draw curve: the prepayment curve
    PPC draw{};
    g0->group_draw_ppcp = &draw;
    EXPECT_EQ(cm_find_deal_ppcp(c, 0, 1), &draw);
    g0->group_draw_ppcp = nullptr;
    EXPECT_NE(run_trapped(c, [&] { cm_find_deal_ppcp(c, 99, 0); }), 0);
    EXPECT_NE(d.msg().find("can't find GROUP# 99 "), std::string::npos) << d.msg();
    cm_cmoerrp(c)->cmoerr_errflag = 0;

    // RISE_PERS 30 from 6 by 0.2 ignoring the age, in period 11: 20 ramp
    // periods left, starting at 6 + 10 x 0.2 = 8. A draw speed's bit is
    // cleared.
    c->cmo_curper = 11;
    unsigned char code = 7 | 128;
    double speed = 100;
    MBPPC *mbppcp = nullptr;
    ASSERT_EQ(run_trapped(c, [&] { mbppcp = cmo_ppc_to_mbppc(c, pip, nullptr, &code, &speed, nullptr); }), 0)
        << d.msg();
    ASSERT_NE(mbppcp, nullptr);
    EXPECT_EQ(code, 7);
    EXPECT_EQ(mbppcp->mbppc_nper, 20);
    EXPECT_DOUBLE_EQ(mbppcp->mbppc_start, 8.0);
    EXPECT_DOUBLE_EQ(mbppcp->mbppc_end, 12.0);
    EXPECT_EQ(mbppcp->mbppc_unit, 2);

    // FNMPS: start 2, end 8 over 4 ramp periods (step 2), speed 150; a
    // ramp of 1 steps by end - start.
    const double ramp4[5] = {0, 2, 8, 4, 150}, ramp1[5] = {0, 2, 8, 1, 90};
    code = 90;
    ASSERT_EQ(run_trapped(c, [&] { mbppcp = cmo_ppc_to_mbppc(c, pip, mbppcp, &code, &speed, ramp4); }), 0);
    EXPECT_EQ(code, 7);
    EXPECT_EQ(speed, 150);
    EXPECT_EQ(mbppcp->mbppc_nper, 4);
    EXPECT_DOUBLE_EQ(mbppcp->mbppc_step, 2.0);
    EXPECT_EQ(mbppcp->mbppc_vrates, nullptr);
    code = 90;
    ASSERT_EQ(run_trapped(c, [&] { mbppcp = cmo_ppc_to_mbppc(c, pip, mbppcp, &code, &speed, ramp1); }), 0);
    EXPECT_DOUBLE_EQ(mbppcp->mbppc_step, 6.0);

    // A unit without a curve frees the old one.
    code = 2;
    ASSERT_EQ(run_trapped(c, [&] { mbppcp = cmo_ppc_to_mbppc(c, pip, mbppcp, &code, &speed, nullptr); }), 0);
    EXPECT_EQ(mbppcp, nullptr);

    // Refusals.
    PPC *const builtin_was[2] = {c->cmo_builtin_ppcp[0], c->cmo_builtin_ppcp[1]};
    const struct Refusal {
        int code;
        bool curves;
        const double *assump;
        const char *text;
    } refusals[] = {
        {27, false, nullptr, "HPC can only be used on Reverse Mortgage deals"},
        {28, false, nullptr, "HDC can only be used on Reverse Mortgage deals"},
        {28, true, nullptr, "HDC can only be used as unit for Draw forecast"},
        {90, false, nullptr,
         "Internal error CMO_PPC_TO_MBPPC: Incorrect usage of FNMPS prepayment type in conv2pmt mode"},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.text);
        c->cmo_builtin_ppcp[0] = c->cmo_builtin_ppcp[1] = r.curves ? &curve : nullptr;
        code = (unsigned char)r.code;
        EXPECT_NE(run_trapped(c, [&] { cmo_ppc_to_mbppc(c, pip, nullptr, &code, &speed, r.assump); }), 0);
        EXPECT_NE(d.msg().find(r.text), std::string::npos) << d.msg();
        cm_cmoerrp(c)->cmoerr_errflag = 0;
    }
    c->cmo_builtin_ppcp[0] = builtin_was[0];
    c->cmo_builtin_ppcp[1] = builtin_was[1];
    g0->group_ppc = nullptr;
    pip->pi_groupno = groupno;
    c->cmo_curper = curper;
}

// AMORT terms that reach the block, a table of pools: a MIXED loan's
// amortisation vector becomes the calculator's payment-code schedule (not
// under a forced amortisation, and dropped by the next pool that has none),
// a constant payment its payment with its negative-amortisation mode, the
// IO amount the balance that never amortises; the parser's stages,
// TO_MATURITY and next-pay extension are taken as the pool's terms show
// them; any other loan's vector is its INTEREST schedule.
TEST_F(PoolToCalculator, AmortTermsReachTheBlock)
{
    ASSERT_EQ(pip->pi_servp, nullptr);
    CMO_PISERV_INFO s{};
    AMORT_INFO am{};
    LOAN_AMSTAGE stage{};
    double codes[6] = {0, 9999999.0, 9999999.0, 30010.0, -30010.0, 360.0};
    double sched[4] = {0, 100, 200, 700};
    const double curpmt = pip->pi_curpmt;
    pip->pi_servp = &s;

    enum { NO_M = 0, WITH_M = 1 };
    const struct Row {
        const char *what;
        int type, noamort, forced, follows, with_m;
        double const_pmt;
        int no_negam;
        double io_amt;
        // expected
        int method, first_amort, kind, n_codes, n_sched, negam;
        double init_pmt, residual;
    } rows[] = {
        {"MIXED: the vector after two IO months", AMORT_MIXED, 2, 0, 0, NO_M, 0, 0, 0, 1, 3, 1, 5, 0, 0, curpmt, 0},
        {"MIXED under forced NONE: no vector", AMORT_MIXED, 2, 2, 0, NO_M, 0, 0, 0, 1, 9999, 0, 0, 0, 0, curpmt, 0},
        {"MIXED under forced FULLY_AM", AMORT_MIXED, 2, 9, 0, NO_M, 0, 0, 0, 13, 0, 0, 0, 0, 0, curpmt, 0},
        {"MIXED on the schedule that follows", AMORT_MIXED, 2, 0, 1, NO_M, 0, 0, 0, 5, 3, 1, 5, 3, 0, curpmt, 0},
        {"REGULAR next drops the vector", AMORT_REGULAR, 0, 0, 0, NO_M, 0, 0, 0, 1, 0, 0, 0, 0, 0, curpmt, 0},
        {"CONSTANT_PMT without AMORT terms", AMORT_CONSTANT_PMT, 0, 0, 0, NO_M, 0, 0, 0, 15, 0, 0, 0, 0, 0, curpmt, 0},
        {"CONSTANT_PMT ( 1500 )", AMORT_CONSTANT_PMT, 0, 0, 0, WITH_M, 1500, 0, 0, 15, 0, 0, 0, 0, 101, 1500, 0},
        {"CONSTANT_PMT ( 1500 NO_NEGAM )", AMORT_CONSTANT_PMT, 0, 0, 0, WITH_M, 1500, 1, 0, 15, 0, 0, 0, 0, 100, 1500, 0},
        {"CONSTANT_PMT under forced NONE", AMORT_CONSTANT_PMT, 0, 2, 0, WITH_M, 1500, 1, 0, 1, 9999, 0, 0, 0, 0, curpmt, 0},
        {"IO_AMT 250000 on REGULAR", AMORT_REGULAR, 0, 0, 0, WITH_M, 0, 0, 250000, 1, 0, 0, 0, 0, 0, curpmt, 250000},
        {"IO_AMT under forced FULLY_AM", AMORT_REGULAR, 0, 9, 0, WITH_M, 0, 0, 250000, 13, 0, 0, 0, 0, 0, curpmt, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        pip->pi_amort_type = (unsigned char)r.type;
        pip->pi_noamort_mos = r.noamort;
        d.h->qelm_cfassum.cfa_force_loan_amort = r.forced;
        const bool mixed = r.type == AMORT_MIXED;
        s.cmpiserv_amort_mix_n = mixed ? 5 : 0;
        s.cmpiserv_amort_mix = mixed ? codes : nullptr;
        s.cmpiserv_flags = r.follows ? PISERV_SCHED_FOLLOWS : 0;
        s.cmpiserv_amort_sched_n = r.follows ? 3 : 0;
        s.cmpiserv_amort_sched = r.follows ? sched : nullptr;
        am = AMORT_INFO{};
        am.amort_const_pmt = r.const_pmt;
        am.amort_const_remterm = -1;
        am.amort_const_no_negam = r.no_negam;
        am.amort_io_amt = r.io_amt;
        s.cmpiserv_amortinfop = r.with_m ? &am : nullptr;
        ASSERT_EQ(run_trapped(c, [&] { cm_pi_to_mbs(c, pip, mbp); }), 0) << d.msg();
        EXPECT_EQ(mbp->mb_amort_type, r.method);
        EXPECT_EQ(mbp->mb_amort_start_age, r.first_amort);
        EXPECT_EQ(mbp->mb_sched_kind, r.kind);
        EXPECT_EQ(mbp->mb_n_sched_cf, r.n_codes);
        EXPECT_EQ(mbp->mb_vsched_cf, r.n_codes ? codes : nullptr);
        EXPECT_EQ(mbp->mb_n_amort_sched, r.n_sched);
        EXPECT_EQ(mbp->mb_negam, r.negam);
        EXPECT_DOUBLE_EQ(mbp->mb_init_pmt, r.init_pmt);
        EXPECT_DOUBLE_EQ(mbp->mb_residual, r.residual);
    }
    d.h->qelm_cfassum.cfa_force_loan_amort = 0;
    s.cmpiserv_flags = 0;
    s.cmpiserv_amort_sched_n = 0;
    s.cmpiserv_amort_sched = nullptr;

    // A MIXED loan written with TO_MATURITY, its stages and a next-pay
    // extension: the vector carries them.
    pip->pi_amort_type = AMORT_MIXED;
    pip->pi_noamort_mos = 0;
    s.cmpiserv_amort_mix_n = 5;
    s.cmpiserv_amort_mix = codes;
    am = AMORT_INFO{};
    am.amort_to_maturity = 240;
    am.amort_nextpay_ext = 2;
    am.amort_stages = &stage;
    s.cmpiserv_amortinfop = &am;
    ASSERT_EQ(run_trapped(c, [&] { cm_pi_to_mbs(c, pip, mbp); }), 0) << d.msg();
    EXPECT_EQ(mbp->mb_sched_kind, 1);
    EXPECT_EQ(mbp->mb_vsched_cf, codes);

    // The vector of a loan that is not MIXED is its INTEREST schedule,
    // interest amounts by loan age: the calculator's interest by schedule,
    // taken under a forced amortisation too.
    double interest[3] = {0, 5000.0, 4500.0};
    s.cmpiserv_amortinfop = nullptr;
    s.cmpiserv_amort_mix_n = 2;
    s.cmpiserv_amort_mix = interest;
    for (int forced : {0, 2}) {
        SCOPED_TRACE(forced);
        d.h->qelm_cfassum.cfa_force_loan_amort = forced;
        pip->pi_amort_type = AMORT_REGULAR;
        ASSERT_EQ(run_trapped(c, [&] { cm_pi_to_mbs(c, pip, mbp); }), 0) << d.msg();
        EXPECT_EQ(mbp->mb_sched_kind, 0);
        EXPECT_EQ(mbp->mb_n_sched_cf, 2);
        EXPECT_EQ(mbp->mb_vsched_cf, interest);
    }
    d.h->qelm_cfassum.cfa_force_loan_amort = 0;

    // Without a servicing record the block keeps no vector.
    pip->pi_servp = nullptr;
    pip->pi_amort_type = AMORT_REGULAR;
    ASSERT_EQ(run_trapped(c, [&] { cm_pi_to_mbs(c, pip, mbp); }), 0) << d.msg();
    EXPECT_EQ(mbp->mb_sched_kind, 0);
    EXPECT_EQ(mbp->mb_vsched_cf, nullptr);
}

// The step callback's reasons of the deal and the run, which a pool without
// loan terms of its own takes alone: asked once for many pools
// (cm_deal_needs_1per_fcn) they install the callback exactly as asked pool
// by pool; a pool's own reason (a drawing loan) still installs it when the
// deal has none.
TEST_F(PoolToCalculator, DealReasonsForTheStepCallbackAskedOnce)
{
    ASSERT_EQ(pip->pi_loanattrp, nullptr);
    ASSERT_EQ(pip->pi_servp, nullptr);
    ASSERT_EQ(pip->pi_armp, nullptr);
    CFASSUM &a = d.h->qelm_cfassum;
    LOANATTR draws{};
    draws.loanattr_draw_term = 12;
    const struct Row {
        const char *what;
        void (*set)(CMO *, CFASSUM &, POOL_INFO *, LOANATTR *, int on);
        int code;
    } rows[] = {
        {"none", [](CMO *, CFASSUM &, POOL_INFO *, LOANATTR *, int) {}, 0},
        {"COLLAT #vars", [](CMO *c, CFASSUM &, POOL_INFO *, LOANATTR *, int on) { c->cmo_has_collat_definevars = (unsigned char)on; }, 1},
        {"penalties modelled", [](CMO *, CFASSUM &a, POOL_INFO *, LOANATTR *, int on) { a.cfa_include_prepaypenalty = on; }, 3},
        {"a cash-flow adjustment", [](CMO *, CFASSUM &a, POOL_INFO *, LOANATTR *, int on) { a.cfa_v_cfadj[QELMCFADJ_ADDL_PRINC].cfadj_nfrac = on; }, 16},
        {"a further loss without the loans' losses", [](CMO *, CFASSUM &a, POOL_INFO *, LOANATTR *, int on) { a.cfa_v_cfadj[QELMCFADJ_ADDL_LOSS].cfadj_nfrac = on; }, 0},
        {"the pool's own draws", [](CMO *, CFASSUM &, POOL_INFO *p, LOANATTR *la, int on) { p->pi_loanattrp = on ? la : nullptr; }, 5},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        r.set(c, a, pip, &draws, 1);
        EXPECT_EQ(cm_pool_needs_1per_fcn(c, pip), r.code);
        const int deal_need = cm_deal_needs_1per_fcn(c);
        EXPECT_EQ(deal_need, pip->pi_loanattrp ? 0 : r.code);
        ASSERT_EQ(run_trapped(c, [&] { cm_pi_to_mbs_deal_need(c, pip, mbp, deal_need); }), 0) << d.msg();
        EXPECT_EQ(mbp->mb_user_1per_fcn != nullptr, r.code != 0);
        EXPECT_EQ(mbp->mb_user_arg2, r.code != 0 ? (void *)pip : nullptr);
        ASSERT_EQ(run_trapped(c, [&] { cm_pi_to_mbs(c, pip, mbp); }), 0) << d.msg();
        EXPECT_EQ(mbp->mb_user_1per_fcn != nullptr, r.code != 0);
        r.set(c, a, pip, &draws, 0);
    }
    ASSERT_EQ(run_trapped(c, [&] { cm_pi_to_mbs(c, pip, mbp); }), 0) << d.msg();
}
