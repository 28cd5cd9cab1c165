// The run's rate modifications at the start of a loan's period: the
// coupon cut afresh every period from the assumptions (no cut twice), the
// payment recomputed over the term the current payment had left when the
// cut moves (interest only when that payment no longer covers the
// interest; by payment period for a quarterly payer), the reset entry
// that keeps the period's coupon, the per-loan record's flags, cut and
// coupon before modification, a failing allocation of the list, the list
// a new set-up of the loan ends, and the
// deal of tests/data/ratemod/ (two loans, a modification for one class of
// loan and a further one for both) against its expected_figures.py.
// Expected payments are level payments worked from the annuity formula in
// the test, never from the engine.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/api/qelm.h"
#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/loanstep/cmombs_user.h"
#include "engine/runtime/cmo.h"
#include "support/countdown_alloc.h"
#include "sys/commutil_mem.h"
#include "support/deal_trap.h"
#include "support/fixture_run.h"
#include "support/loan_step.h"
#include "support/thin_figures.h"

namespace {

// The level payment of b over n periods at the annual percent g paid
// every m months.
double level(double b, double g, double n, int m = 1)
{
    const double r = g / 1200.0 * m;
    return b * r / (1.0 - std::pow(1.0 + r, -n));
}

// The thin deal's pool run through step 1 with the handle's rate
// modification: subtract (method 0) from the gross coupon (basis 0), every
// loan, by period. The handle's record is put back at the end.
struct ModLoan : testsupport::LoanStepCall {
    CFA_RATEMOD was{};
    unsigned char category_was = 0;
    double rates[5] = {};
    ModLoan()
    {
        if (!c) return;
        CFA_RATEMOD *a = d.h->qelm_cfassum.cfa_ratemodp;
        was = *a;
        category_was = pip->pi_category;
        a->cfaratemod_applyto = 255;
        a->cfaratemod_method = 0;
        a->cfaratemod_ratebasis = 0;
        a->cfaratemod_nrate = 4;
        a->cfaratemod_vrate = rates;
        w.w_grossrate = 6.0;
        w.w_servrate = 0.5;
        w.w_bal = 100000;
        w.w_remterm = 360;
        w.w_pay_type = 1;
        w.w_rate_class = 1;
    }
    ~ModLoan()
    {
        if (!c) return;
        *d.h->qelm_cfassum.cfa_ratemodp = was;
        pip->pi_category = category_was;
    }
    // Step 1 of period p with the payment pmt at its start.
    int period(int p, double pmt)
    {
        w.w_per = (int16_t)p;
        w.w_curpmt = pmt;
        w.w_pay_caps_off = 0;
        return step(USER_1PER_FCN_CURPER_TERMS);
    }
};

// Period 1 cuts 2.0 off 6.0; period 2 asks the same cut and changes
// nothing (the coupon is not cut twice, the payment is left); period 3's
// cut of 1.0 puts the coupon back up to 5.0. Each move recomputes the
// payment over the term the payment had left at the coupon before it:
// the 360 months of the loan, then 120 months that a payment of the
// period says are left (not the loan's 360), then none: a payment below
// the interest pays interest only.
TEST(RunRateModifications, CouponCutAfreshAndPaymentOverTheTermLeft)
{
    ModLoan l;
    ASSERT_NE(l.c, nullptr);
    l.rates[1] = 2.0, l.rates[2] = 2.0, l.rates[3] = 1.0, l.rates[4] = 1.0;
    ASSERT_EQ(l.step(USER_1PER_FCN_LOAN_INIT), 0) << l.msg();
    WAD *wadp = l.w.w_wadp;
    ASSERT_NE(wadp, nullptr);

    ASSERT_EQ(l.period(1, level(100000, 6.0, 360)), 0) << l.msg();
    EXPECT_DOUBLE_EQ(l.w.w_grossrate, 4.0);
    EXPECT_DOUBLE_EQ(wadp->wad_rate_cut, 2.0);
    EXPECT_EQ(wadp->wad_ratemod_flags, 0x1);
    EXPECT_NEAR(l.w.w_grossrate_frac, 4.0 / 1200, 1e-15);
    EXPECT_NEAR(l.w.w_curpmt, level(100000, 4.0, 360), 1e-6);
    EXPECT_NEAR(l.w.w_curpmt, 477.4153, 1e-4);
    EXPECT_EQ(l.w.w_pay_caps_off, 1);
    // The coupon before modification stays for the deal's formulas.
    EXPECT_EQ(wadp->wad_premod, 1);
    EXPECT_DOUBLE_EQ(wadp->wad_premod_grossrate, 6.0);
    EXPECT_DOUBLE_EQ(wadp->wad_premod_servfee, 0.5);

    ASSERT_EQ(l.period(2, 500.0), 0) << l.msg();
    EXPECT_DOUBLE_EQ(l.w.w_grossrate, 4.0);
    EXPECT_DOUBLE_EQ(wadp->wad_rate_cut, 2.0);
    EXPECT_EQ(l.w.w_curpmt, 500.0);
    EXPECT_EQ(l.w.w_pay_caps_off, 0);

    ASSERT_EQ(l.period(3, level(100000, 4.0, 120)), 0) << l.msg();
    EXPECT_DOUBLE_EQ(l.w.w_grossrate, 5.0);
    EXPECT_DOUBLE_EQ(wadp->wad_rate_cut, 1.0);
    EXPECT_NEAR(l.w.w_curpmt, level(100000, 5.0, 120), 1e-6);
    EXPECT_DOUBLE_EQ(wadp->wad_premod_grossrate, 6.0);

    // A payment of 300 on 100000 at 5.0 (interest 416.67) leaves no term:
    // the cut of 3.0 makes the loan pay the interest at 3.0.
    l.rates[4] = 3.0;
    ASSERT_EQ(l.period(4, 300.0), 0) << l.msg();
    EXPECT_DOUBLE_EQ(l.w.w_grossrate, 3.0);
    EXPECT_NEAR(l.w.w_curpmt, 100000 * 3.0 / 1200, 1e-9);
}

// A quarterly payer's payment is per quarter: the term left is counted in
// quarters at the quarterly rate (40 quarters, 120 months) and the new
// payment pays the balance off over the same 40 quarters.
TEST(RunRateModifications, QuarterlyPayerKeepsItsQuarters)
{
    ModLoan l;
    ASSERT_NE(l.c, nullptr);
    l.rates[1] = l.rates[2] = l.rates[3] = l.rates[4] = 1.0;
    ASSERT_EQ(l.step(USER_1PER_FCN_LOAN_INIT), 0) << l.msg();
    l.w.w_nonmonthly = 1;
    l.w.w_months_per_pay = 3;
    l.w.w_remterm = 120;
    ASSERT_EQ(l.period(1, level(100000, 6.0, 40, 3)), 0) << l.msg();
    EXPECT_DOUBLE_EQ(l.w.w_grossrate, 5.0);
    EXPECT_NEAR(l.w.w_curpmt, level(100000, 5.0, 40, 3), 1e-6);
}

// The reset entry (-998) keeps the coupon the period starts with: after a
// cut of 2.0 the loan stays at 4.0, the cut stays 2.0, so the payment is
// left, and the flags say changed, reset first and reset last. A
// category-8 pool takes no part: its coupon is not cut.
TEST(RunRateModifications, ResetEntryAndLoansThatTakeNoPart)
{
    {
        ModLoan l;
        ASSERT_NE(l.c, nullptr);
        l.rates[1] = 2.0, l.rates[2] = -998, l.rates[3] = -998, l.rates[4] = -998;
        ASSERT_EQ(l.step(USER_1PER_FCN_LOAN_INIT), 0) << l.msg();
        ASSERT_EQ(l.period(1, level(100000, 6.0, 360)), 0) << l.msg();
        ASSERT_DOUBLE_EQ(l.w.w_grossrate, 4.0);
        ASSERT_EQ(l.period(2, 480.0), 0) << l.msg();
        EXPECT_DOUBLE_EQ(l.w.w_grossrate, 4.0);
        EXPECT_DOUBLE_EQ(l.w.w_wadp->wad_rate_cut, 2.0);
        EXPECT_EQ(l.w.w_wadp->wad_ratemod_flags, 0x7);
        EXPECT_EQ(l.w.w_curpmt, 480.0);
    }
    ModLoan l;
    ASSERT_NE(l.c, nullptr);
    l.rates[1] = l.rates[2] = l.rates[3] = l.rates[4] = 2.0;
    l.pip->pi_category = PI_CATEGORY_SWAP;
    ASSERT_EQ(l.step(USER_1PER_FCN_LOAN_INIT), 0) << l.msg();
    ASSERT_EQ(l.period(1, 599.0), 0) << l.msg();
    EXPECT_DOUBLE_EQ(l.w.w_grossrate, 6.0);
    EXPECT_EQ(l.w.w_curpmt, 599.0);
}

// The loan's list is made in the period's first step: a failing
// allocation of its node raises the out-of-memory error through the
// period's trap and leaves nothing behind; the next period builds it.
TEST(RunRateModifications, ListAllocationFailureRaises)
{
    testsupport::CountdownAlloc alloc;
    {
        ModLoan l;
        ASSERT_NE(l.c, nullptr);
        l.rates[1] = l.rates[2] = l.rates[3] = l.rates[4] = 2.0;
        ASSERT_EQ(l.step(USER_1PER_FCN_LOAN_INIT), 0) << l.msg();
        const long before = alloc.outstanding();
        alloc.fail_at(1);
        EXPECT_NE(l.period(1, 600.0), 0);
        EXPECT_NE(l.msg().find(NORVA_OUT_OF_MEMORY_MSG), std::string::npos) << l.msg();
        EXPECT_EQ(alloc.outstanding(), before);
        EXPECT_EQ(l.w.w_wadp->wad_ratemods, nullptr);
        l.clear();
        alloc.fail_at(0);
        ASSERT_EQ(l.period(1, level(100000, 6.0, 360)), 0) << l.msg();
        EXPECT_DOUBLE_EQ(l.w.w_grossrate, 4.0);
    }
    EXPECT_EQ(alloc.outstanding(), 0);
}

// A loan set up afresh (the next run, or the next loan on the same work
// record) starts without the modifications the record was left with: a
// run without modifications, and a category-8 loan, which takes no part,
// keep their coupon of 6.0 where the calculator applies the list at a
// coupon reset, and no cut is recorded.
TEST(RunRateModifications, ANewSetUpEndsTheListItWasLeft)
{
    const struct {
        const char *what;
        int nrate;
        unsigned char category;
    } rows[] = {
        {"a run without modifications", 0, 0},
        {"a category-8 loan", 4, PI_CATEGORY_SWAP},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        ModLoan l;
        ASSERT_NE(l.c, nullptr);
        l.rates[1] = l.rates[2] = l.rates[3] = l.rates[4] = 2.0;
        ASSERT_EQ(l.step(USER_1PER_FCN_LOAN_INIT), 0) << l.msg();
        ASSERT_EQ(l.period(1, level(100000, 6.0, 360)), 0) << l.msg();
        ASSERT_DOUBLE_EQ(l.w.w_grossrate, 4.0);

        l.d.h->qelm_cfassum.cfa_ratemodp->cfaratemod_nrate = r.nrate;
        if (r.category) l.pip->pi_category = r.category;
        l.w.w_grossrate = 6.0;
        ASSERT_EQ(l.step(USER_1PER_FCN_LOAN_INIT), 0) << l.msg();
        ASSERT_EQ(l.period(1, 599.0), 0) << l.msg();
        cm_apply_wad_ratemods(&l.w, l.w.w_wadp);
        EXPECT_DOUBLE_EQ(l.w.w_grossrate, 6.0);
        EXPECT_DOUBLE_EQ(l.w.w_wadp->wad_rate_cut, 0.0);
        EXPECT_EQ(l.w.w_wadp->wad_ratemod_flags, 0);
    }
}

// tests/data/ratemod/: LOAN1 and LOAN2, 5,000,000 each at 6.0 gross (5.5
// net) over 360 months, LOAN2 with MOD_TERMS_UNKNOWN_RATE "Y", run at
// issue at 0 % CPR. The run's own modification subtracts 2.0 from period
// 13 for that class of loan only (LOAN2); a further one of the host caps
// every loan at 3.5 from period 25. Each loan keeps its term: its payment
// is recomputed at each change. LOAN2's flows (the loan the pool block
// holds last) and both tranches' principal, balances and weighted average
// lives come from expected_figures.py (what the deal's rules do with the
// collateral's interest is not this test's).
// The run's two modifications (LOAN2's cut of 2.0 from period 13, every
// loan's cap at 3.5 from period 25), run at 0 % CPR; the return code.
int run_with_the_two_modifications(testsupport::FixtureDeal &d)
{
    CFASSUM &a = d.h->qelm_cfassum;
    const CFA_RATEMOD was = *a.cfa_ratemodp;
    double cut[14] = {};
    cut[13] = 2.0;
    a.cfa_ratemodp->cfaratemod_applyto = 1;
    a.cfa_ratemodp->cfaratemod_method = 0;
    a.cfa_ratemodp->cfaratemod_ratebasis = 0;
    a.cfa_ratemodp->cfaratemod_nrate = 13;
    a.cfa_ratemodp->cfaratemod_vrate = cut;
    double caps[26];
    for (double &v : caps) v = -999;
    caps[25] = 3.5;
    CFA_RATEMOD cap{};
    cap.cfaratemod_applyto = 255;
    cap.cfaratemod_method = 3;
    cap.cfaratemod_ratebasis = 0;
    cap.cfaratemod_nrate = 25;
    cap.cfaratemod_vrate = caps;
    CFA_RATEMOD *more[2] = {&cap, nullptr};
    a.cfa_v_addl_ratemodp = more;
    const int rc = d.run_cpr(0.0);
    *a.cfa_ratemodp = was;
    a.cfa_v_addl_ratemodp = nullptr;
    return rc;
}

TEST(RunRateModifications, DealAgainstTheIndependentFigures)
{
    const testsupport::Figures fig = testsupport::read_figures("figures.txt", "ratemod");
    ASSERT_EQ(fig.tr.count("LOAN2"), 1u);
    testsupport::FixtureDeal d("ratemod", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(run_with_the_two_modifications(d), 0) << d.msg();

    const MB *mbp = d.c->cmo_pool_mbp;
    ASSERT_NE(mbp, nullptr);
    const testsupport::Expected &e = fig.tr.at("LOAN2");
    ASSERT_EQ(e.principal.size(), 360u);
    for (size_t k = 1; k <= 360; k++) {
        SCOPED_TRACE("loan period " + std::to_string(k));
        EXPECT_NEAR(mbp->mb_vinterest[k], e.interest[k - 1], 0.01);
        EXPECT_NEAR(mbp->mb_vprincipal[k], e.principal[k - 1], 0.01);
        EXPECT_NEAR(mbp->mb_vbalance[k], e.balance[k - 1], 0.01);
        if (testing::Test::HasFailure()) break;
    }
    const char *names[2] = {"A", "B"};
    for (int t = 1; t <= 2; t++) {
        SCOPED_TRACE(names[t - 1]);
        ASSERT_EQ(fig.tr.count(names[t - 1]), 1u);
        const testsupport::Expected &x = fig.tr.at(names[t - 1]);
        const size_t n = x.principal.size();
        for (size_t k = 0; k < n + 2; k++) {
            SCOPED_TRACE("run period " + std::to_string(k + 1));
            cm_read_tranche_extended(d.c, t, d.c->cmo_first_curper + (int)k, 0, 1.0);
            EXPECT_NEAR(d.c->cmo_dskiot[0], k < n ? x.principal[k] : 0.0, 0.01);
            EXPECT_NEAR(d.c->cmo_dskiot[3], k < n ? x.balance[k] : 0.0, 0.01);
            if (testing::Test::HasFailure()) break;
        }
        ASSERT_EQ(qelm_stats(d.h, t, 0.0, QELMPY_YIELD, 3.0), 0) << d.msg();
        EXPECT_NEAR(d.h->qelmt_wal, fig.wal.at(names[t - 1]), 1e-6);
    }
}

// A rate modification whose method the calculator does not know (it knows
// 0 subtract, 1 multiply by 1 - rate, 2 set and 3 cap) is refused with the
// method, for the first entry and for a further one; one that applies in no
// period (no rates) is not read and runs.
TEST(RunRateModifications, AMethodTheCalculatorDoesNotKnowIsRefused)
{
    double cut[14] = {};
    cut[13] = 2.0;
    struct Row {
        int first, further;
        const char *want;
    } const rows[] = {
        {4, 0, "qelm_cfassum.cfa_ratemodp.cfaratemod_method = 4: must be 0"},
        {-1, 0, "qelm_cfassum.cfa_ratemodp.cfaratemod_method = -1: must be 0"},
        {0, 255, "qelm_cfassum.cfa_v_addl_ratemodp[0].cfaratemod_method = 255: must be 0"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.want);
        testsupport::FixtureDeal d("ratemod", "TEST1", 0, 20200130);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        CFASSUM &a = d.h->qelm_cfassum;
        const CFA_RATEMOD was = *a.cfa_ratemodp;
        a.cfa_ratemodp->cfaratemod_applyto = 255;
        a.cfa_ratemodp->cfaratemod_method = r.first;
        a.cfa_ratemodp->cfaratemod_ratebasis = 0;
        a.cfa_ratemodp->cfaratemod_nrate = 13;
        a.cfa_ratemodp->cfaratemod_vrate = cut;
        CFA_RATEMOD more{};
        more.cfaratemod_applyto = 255;
        more.cfaratemod_method = r.further;
        more.cfaratemod_nrate = 13;
        more.cfaratemod_vrate = cut;
        CFA_RATEMOD *list[2] = {&more, nullptr};
        a.cfa_v_addl_ratemodp = list;
        const int rc = d.run_cpr(0.0);
        const std::string msg = d.msg();
        a.cfa_v_addl_ratemodp = nullptr;
        *a.cfa_ratemodp = was;
        EXPECT_NE(rc, 0);
        EXPECT_NE(msg.find(r.want), std::string::npos) << msg;
    }
    testsupport::FixtureDeal d("ratemod", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    CFASSUM &a = d.h->qelm_cfassum;
    const CFA_RATEMOD was = *a.cfa_ratemodp;
    a.cfa_ratemodp->cfaratemod_method = 9;
    a.cfa_ratemodp->cfaratemod_nrate = 0;
    const int rc = d.run_cpr(0.0);
    *a.cfa_ratemodp = was;
    EXPECT_EQ(rc, 0) << d.msg();
}

// tests/data/ratemodunm/: the same deal with the setting
// USE_UNMODIFIED_COUPON_FOR_OPTINT, under which deal formulas read a loan's
// coupon before rate modifications, and LOAN2 adding LOAN("NETRATE") to
// its interest (ADDL_PMT). LOAN2's net rate before modification is its
// contract 5.5 in every period, so by hand its interest is that of
// ratemod/expected_figures.py plus 5.5, its principal and balance those of
// the script; read as modified, the addition would fall to 3.5 from period
// 13 and 3.0 from period 25.
TEST(RunRateModifications, FormulasReadTheUnmodifiedCouponUnderTheSetting)
{
    const testsupport::Figures fig = testsupport::read_figures("figures.txt", "ratemod");
    ASSERT_EQ(fig.tr.count("LOAN2"), 1u);
    testsupport::FixtureDeal d("ratemodunm", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.c->cmo_use_unmodified_coupon_for_optint, 1);
    ASSERT_EQ(run_with_the_two_modifications(d), 0) << d.msg();
    const MB *mbp = d.c->cmo_pool_mbp;
    ASSERT_NE(mbp, nullptr);
    const testsupport::Expected &e = fig.tr.at("LOAN2");
    for (size_t k : {1, 12, 13, 24, 25, 26, 360}) {
        SCOPED_TRACE("loan period " + std::to_string(k));
        EXPECT_NEAR(mbp->mb_vinterest[k], e.interest[k - 1] + 5.5, 0.01);
        EXPECT_NEAR(mbp->mb_vprincipal[k], e.principal[k - 1], 0.01);
        EXPECT_NEAR(mbp->mb_vbalance[k], e.balance[k - 1], 0.01);
    }
}

} // namespace
