// The close of a loan period on the thin deal's pool: the period's draws
// and the loan's units into its group, and the run's cash and interest
// reductions taken out of the loan's flows and kept in the group, further
// interest on the interest basis, and a guaranteed student loan that stops
// performing. The expected figures are worked by hand in
// the comments.
#include <gtest/gtest.h>

#include "engine/api/qelm.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmostl.h"
#include "engine/loanstep/cmombs_draw.h"
#include "engine/loanstep/cmombs_user.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "support/loan_step.h"

namespace {

using LoanCall = testsupport::LoanStepCall;

// A loan call whose block keeps the vectors the close reads, and the
// loan's group with vectors of the test's own; all put back at the end.
struct Close : LoanCall {
    double interest[8] = {}, cash[8] = {}, prin[8] = {}, bal[8] = {}, sched[8] = {}, draws[8] = {};
    double gdraws[8] = {}, gnegam[8] = {}, gunits[8] = {}, gcash_red[8] = {}, gint_red[8] = {};
    GROUP *gp = nullptr;
    double *gdraws_was = nullptr, *gnegam_was = nullptr, *gunits_was = nullptr, *gcash_was = nullptr,
           *gint_was = nullptr;
    unsigned char finish[MB_STEPDATA_SIZE] = {};
    Close()
    {
        if (!c) return;
        mb.mb_vinterest = interest;
        mb.mb_vcashflow = cash;
        mb.mb_vprincipal = prin;
        mb.mb_vbalance = bal;
        mb.mb_vschedprincipal = sched;
        gp = c->cmo_vgroupp[pip->pi_groupno];
        if (!gp) return;
        gdraws_was = gp->group_vdraws;
        gnegam_was = gp->group_vnegam;
        gunits_was = gp->group_vfixed_fee;
        gcash_was = gp->group_vcash_reduction;
        gint_was = gp->group_vint_reduction;
        gp->group_vdraws = gdraws;
        gp->group_vnegam = gnegam;
        gp->group_vfixed_fee = gunits;
        gp->group_vcash_reduction = gcash_red;
        gp->group_vint_reduction = gint_red;
    }
    ~Close()
    {
        if (gp) {
            gp->group_vdraws = gdraws_was;
            gp->group_vnegam = gnegam_was;
            gp->group_vfixed_fee = gunits_was;
            gp->group_vcash_reduction = gcash_was;
            gp->group_vint_reduction = gint_was;
        }
        mb = MB{};
    }
    int collect(int per)
    {
        w.w_per = (int16_t)per;
        return step(USER_1PER_FCN_CURPER_COLLECT, finish);
    }
};

// Draws reach the group only for a drawing loan of a deal that carries
// loan-level adjustments; they count as negative amortisation too when the
// deal says so.
TEST(LoanCollect, DrawsIntoTheGroup)
{
    const struct Row {
        const char *what;
        int has_draws, adj_on, as_negam;
        double expect_draws, expect_negam;
    } rows[] = {
        {"drawn and collected", 1, 1, 0, 250, 0},
        {"also negative amortisation", 1, 1, 1, 250, 250},
        {"no loan-level adjustments", 1, 0, 1, 0, 0},
        {"a loan that does not draw", 0, 1, 1, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Close l;
        ASSERT_NE(l.gp, nullptr);
        l.mb.mb_vdraws = l.draws;
        l.draws[2] = 250;
        l.w.w_has_draws = (unsigned char)r.has_draws;
        l.c->cmo_loan_adj_on = (unsigned char)r.adj_on;
        l.c->cmo_draws_as_negam = (unsigned char)r.as_negam;
        ASSERT_EQ(l.collect(2), 0) << l.msg();
        EXPECT_EQ(l.gdraws[2], r.expect_draws);
        EXPECT_EQ(l.gnegam[2], r.expect_negam);
        EXPECT_EQ(l.gdraws[1], 0.0);
        l.c->cmo_loan_adj_on = 0;
        l.c->cmo_draws_as_negam = 0;
    }
}

// The loan's units (N_UNITS 40) times its share (0.25) go to the group
// while the deal asks for unit counts and the loan is open: a balance of
// 0.0005 still counts, 0.0004 no longer does.
TEST(LoanCollect, UnitsIntoTheGroup)
{
    const struct Row {
        const char *what;
        unsigned need;
        double bal, expect;
    } rows[] = {
        {"open loan", 0x8000u, 1000.0, 10.0},
        {"at the threshold", 0x8000u, 0.0005, 10.0},
        {"paid off", 0x8000u, 0.0004, 0.0},
        {"units not asked for", 0u, 1000.0, 0.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Close l;
        ASSERT_NE(l.gp, nullptr);
        const uint32_t need_was = l.c->cmo_coll_need_bits;
        l.c->cmo_coll_need_bits = (need_was & ~0x8000u) | r.need;
        l.serv.cmpiserv_n_units = 40;
        l.w.w_bal_mult = 0.25;
        l.w.w_bal = r.bal;
        ASSERT_EQ(l.collect(1), 0) << l.msg();
        EXPECT_EQ(l.gunits[1], r.expect);
        l.c->cmo_coll_need_bits = need_was;
    }
}

// The run's reductions on a period of 500 interest, 50 servicing, 20 of
// penalty and 100 of scheduled principal (cash flow 600):
// - cash: 10 % of 500 + 50 - 20 + 100 = 63 leaves the cash flow; a fraction
//   of 1.5 counts as 1 (630); the last entry serves later periods;
// - interest: 1.3 off a gross 7.0 with servicing 0.5 is 1.3 / 6.5 = 20 % of
//   the net interest, 100; the coupon vectors fall by the rate, the raw
//   coupon not below minus the servicing.
// A swap asset keeps its flows.
TEST(LoanCollect, CashAndInterestReductions)
{
    const struct Row {
        const char *what;
        int per;
        int category;
        double cash_frac, int_rate;
        double expect_cash_red, expect_int_red, expect_interest, expect_cash;
    } rows[] = {
        {"cash reduction", 1, PI_CATEGORY_LOAN, 0.1, 0, 63, 0, 500, 537},
        {"cash fraction above 1", 2, PI_CATEGORY_LOAN, 1.5, 0, 630, 0, 500, -30},
        {"interest reduction", 1, PI_CATEGORY_LOAN, 0, 1.3, 0, 100, 400, 500},
        {"both", 1, PI_CATEGORY_LOAN, 0.1, 1.3, 63, 100, 400, 437},
        {"a swap asset", 1, PI_CATEGORY_SWAP, 0.1, 1.3, 0, 0, 500, 600},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Close l;
        ASSERT_NE(l.gp, nullptr);
        const unsigned char category_was = l.pip->pi_category;
        l.pip->pi_category = (unsigned char)r.category;
        WAD *wadp = cm_alloc_wadp(l.c, &l.w);
        ASSERT_NE(wadp, nullptr);
        double serv[8] = {}, pen[8] = {}, coupon[8] = {}, raw[8] = {};
        l.mb.mb_vservfeeamt = serv;
        l.mb.mb_vprepaypenalty = pen;
        l.mb.mb_vcoupon = coupon;
        l.mb.mb_vraw_coupon = raw;
        const int p = r.per;
        l.interest[p] = 500;
        serv[p] = 50;
        pen[p] = 20;
        l.sched[p] = 100;
        l.cash[p] = 600;
        coupon[p] = 6.5;
        raw[p] = 0.8;
        l.w.w_grossrate = 7.0;
        l.w.w_servrate = 0.5;
        l.w.w_grossrate_frac = 7.0 / 1200;
        l.w.w_servrate_frac = 0.5 / 1200;
        l.w.w_rate_vects = 1;
        double cash_v[2] = {0, r.cash_frac}, int_v[2] = {0, r.int_rate};
        CFASSUM &a = l.d.h->qelm_cfassum;
        a.cfa_cash_reduce_nfrac = r.cash_frac != 0 ? 1 : 0;
        a.cfa_cash_reduce_vfrac = r.cash_frac != 0 ? cash_v : nullptr;
        a.cfa_int_reduce_nrate = r.int_rate != 0 ? 1 : 0;
        a.cfa_int_reduce_vrate = r.int_rate != 0 ? int_v : nullptr;
        ASSERT_EQ(l.collect(p), 0) << l.msg();
        EXPECT_NEAR(l.gcash_red[p], r.expect_cash_red, 1e-9);
        EXPECT_NEAR(l.gint_red[p], r.expect_int_red, 1e-9);
        EXPECT_NEAR(l.interest[p], r.expect_interest, 1e-9);
        EXPECT_NEAR(l.cash[p], r.expect_cash, 1e-9);
        if (r.int_rate != 0 && r.category != PI_CATEGORY_SWAP) {
            EXPECT_EQ(wadp->wad_int_reduce_rate, 1.3);
            EXPECT_NEAR(coupon[p], 5.2, 1e-12);
            EXPECT_EQ(raw[p], -0.5);
        } else {
            EXPECT_EQ(coupon[p], 6.5);
            EXPECT_EQ(raw[p], 0.8);
        }
        a.cfa_cash_reduce_nfrac = a.cfa_int_reduce_nrate = 0;
        a.cfa_cash_reduce_vfrac = a.cfa_int_reduce_vrate = nullptr;
        l.pip->pi_category = category_was;
    }
}

// The interest-reduction rate on its own (1.3 in period 1, 9 later), on a
// gross 7 with servicing 0.5: 9 is cut to 6.5, which takes all the net
// interest (6.5 / 6.5); 1.3 takes 20 %. The optimal interest, when kept,
// gives the amount and falls by it, the accrual too but not below 0; the
// amount never exceeds the period's interest; a loan at a gross of 0
// loses nothing; without the assumption there is no rate.
TEST(LoanCollect, InterestReductionRate)
{
    double v[3] = {0, 1.3, 9.0};
    const struct Row {
        const char *what;
        int n, per;
        double gross, interest, optimal, accrual; // optimal < 0: not kept
        double expect_rate, expect_amount, expect_optimal, expect_accrual;
    } rows[] = {
        {"cut to what the coupon keeps above servicing", 2, 2, 7.0, 500, -1, 0, 6.5, 500, 0, 0},
        {"the optimal interest gives the amount", 2, 1, 7.0, 500, 520, 80, 1.3, 104, 416, 0},
        {"no more than the period's interest; the optimal interest and accrual fall by the whole cut", 2, 5, 7.0, 500, 600, 700, 6.5,
         500, 0, 100},
        {"a gross of 0 loses nothing", 2, 1, 0.0, 500, -1, 0, 1.3, 0, 0, 0},
        {"no assumption", 0, 1, 7.0, 500, -1, 0, 0, 0, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        MB mb{};
        MB_WORK w{};
        w.w_grossrate = r.gross;
        w.w_servrate = 0.5;
        w.w_grossrate_frac = r.gross / 1200;
        w.w_servrate_frac = 0.5 / 1200;
        double interest[8] = {}, optimal[8] = {}, accrual[8] = {};
        interest[r.per] = r.interest;
        optimal[r.per] = r.optimal;
        accrual[r.per] = r.accrual;
        mb.mb_vinterest = interest;
        if (r.optimal >= 0) {
            mb.mb_voptimalinterest = optimal;
            mb.mb_vaccrual = accrual;
        }
        CFASSUM a{};
        a.cfa_int_reduce_nrate = r.n;
        a.cfa_int_reduce_vrate = r.n ? v : nullptr;
        double amount = -1;
        EXPECT_EQ(cm_calc_cfa_int_reduce_rate(nullptr, &a, nullptr, &mb, &w, r.per, &amount), r.expect_rate);
        EXPECT_NEAR(amount, r.expect_amount, 1e-9);
        EXPECT_EQ(interest[r.per], r.interest) << "the caller takes the amount out of the interest";
        if (r.optimal >= 0) {
            EXPECT_NEAR(optimal[r.per], r.expect_optimal, 1e-9);
            EXPECT_NEAR(accrual[r.per], r.expect_accrual, 1e-9);
        }
    }
}

// A non-performing loan that cures in the period takes the run's haircut
// of its balance at the start of the period (100,000) as a principal loss
// when the deal carries loan-level adjustments, never more than the
// balance; the delayed-recovery marker drops by 0.1 whenever a haircut is
// given.
TEST(LoanCollect, CureHaircut)
{
    const struct Row {
        const char *what;
        double haircut;
        int adj_on;
        double expect_loss, expect_pending;
    } rows[] = {
        {"5 % of the balance", 0.05, 1, 5000, 0.9},
        {"never more than the balance", 1.5, 1, 100000, 0.9},
        {"no loan-level adjustments", 0.05, 0, 0, 0.9},
        {"no haircut", 0, 1, 0, 1.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Close l;
        ASSERT_NE(l.gp, nullptr);
        double loss[8] = {};
        l.mb.mb_vlossprincipal = loss;
        WAD *wadp = cm_alloc_wadp(l.c, &l.w);
        ASSERT_NE(wadp, nullptr);
        wadp->wad_bal = 100000;
        l.w.w_nonperf = 3;
        l.w.w_delayrec_pending = 1.0;
        CFASSUM &a = l.d.h->qelm_cfassum;
        a.cfa_cure_non_performing_haircut_frac = r.haircut;
        l.c->cmo_loan_adj_on = (unsigned char)r.adj_on;
        ASSERT_EQ(l.collect(2), 0) << l.msg();
        EXPECT_EQ(l.w.w_nonperf, 2);
        EXPECT_NEAR(loss[2], r.expect_loss, 1e-9);
        EXPECT_NEAR(l.w.w_delayrec_pending, r.expect_pending, 1e-12);
        a.cfa_cure_non_performing_haircut_frac = 0;
        l.c->cmo_loan_adj_on = 0;
    }
}

// A coupon that reset on the 15th of a loan paying on the 1st was blended
// for its reset period; at the close the loan takes the new coupon (5.0,
// its fraction and the payment of 700 computed at it) for the next period
// and the per-loan record lets them go. A new coupon of 1e-21 stands for
// 0; a loan whose coupon resets on its pay day keeps what it has.
TEST(LoanCollect, NextPeriodTakesTheResetCoupon)
{
    const struct Row {
        const char *what;
        int reset_day;
        double blend, expect_gross, expect_frac, expect_pmt;
    } rows[] = {
        {"the new coupon", 15, 5.0, 5.0, 5.0 / 1200, 700},
        {"a new coupon of 0", 15, 1e-21, 0.0, 0.0, 700},
        {"reset on the pay day", 1, 5.0, 6.0, 6.0 / 1200, 600},
        {"no reset day", 0, 5.0, 6.0, 6.0 / 1200, 600},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Close l;
        ASSERT_NE(l.gp, nullptr);
        WAD *wadp = cm_alloc_wadp(l.c, &l.w);
        ASSERT_NE(wadp, nullptr);
        l.attr.loanattr_pay_day = 1;
        l.attr.loanattr_int_reset_day = r.reset_day;
        l.w.w_grossrate = 6.0;
        l.w.w_grossrate_frac = 6.0 / 1200;
        l.w.w_curpmt = 600;
        wadp->wad_blend_rate = r.blend;
        wadp->wad_blend_rate_frac = r.blend == 5.0 ? 5.0 / 1200 : r.blend;
        wadp->wad_next_curpmt = 700;
        ASSERT_EQ(l.collect(3), 0) << l.msg();
        EXPECT_EQ(l.w.w_grossrate, r.expect_gross);
        EXPECT_EQ(l.w.w_grossrate_frac, r.expect_frac);
        EXPECT_EQ(l.w.w_curpmt, r.expect_pmt);
        const bool taken = r.reset_day == 15;
        EXPECT_EQ(wadp->wad_blend_rate == 0, taken);
        EXPECT_EQ(wadp->wad_blend_rate_frac == 0, taken);
        EXPECT_EQ(wadp->wad_next_curpmt == 0, taken);
    }
}

} // namespace

namespace {

// Further interest on the interest basis (4) is its fraction of the
// period's interest and servicing net of penalties (0.1 x (100 + 20 - 10)
// = 11), added to the loan's interest and cash flow and to its group; a
// loan without adjustment steps takes none of it.
TEST(LoanCollect, FurtherInterestOnTheInterestBasis)
{
    LoanCall l;
    ASSERT_NE(l.c, nullptr);
    CMO *c = l.c;
    GROUP *gp = c->cmo_vgroupp[l.pip->pi_groupno];
    ASSERT_NE(gp, nullptr);
    double gcfadj[8] = {};
    double interest[8] = {0, 100, 100}, cash[8] = {0, 500, 500}, prin[8] = {}, bal[8] = {},
           serv[8] = {0, 20, 20}, pen[8] = {0, 10, 10}, frac[2] = {0, 0.1};
    double *const gcfadj_was = gp->group_vcfadj[QELMCFADJ_ADDL_MISCINT];
    gp->group_vcfadj[QELMCFADJ_ADDL_MISCINT] = gcfadj;
    l.mb.mb_vinterest = interest;
    l.mb.mb_vcashflow = cash;
    l.mb.mb_vprincipal = prin;
    l.mb.mb_vbalance = bal;
    l.mb.mb_vservfeeamt = serv;
    l.mb.mb_vprepaypenalty = pen;
    CFADJ &misc = l.d.h->qelm_cfassum.cfa_v_cfadj[QELMCFADJ_ADDL_MISCINT];
    misc.cfadj_nfrac = 1;
    misc.cfadj_vfrac = frac;
    misc.cfadj_basis = 4;
    ASSERT_EQ(l.step(USER_1PER_FCN_LOAN_INIT), 0) << l.msg();
    WAD *wadp = l.w.w_wadp;
    ASSERT_NE(wadp, nullptr);
    unsigned char finish[64] = {};
    const struct Row {
        int per, steps;
        double misc, interest, cash;
    } rows[] = {{1, 0x4, 11, 111, 511}, {2, 0, 0, 100, 500}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.per);
        l.w.w_user_steps = r.steps;
        for (double &a : wadp->wad_cfadj) a = 0;
        l.w.w_per = (int16_t)r.per;
        ASSERT_EQ(l.step(USER_1PER_FCN_CURPER_COLLECT, finish), 0) << l.msg();
        EXPECT_DOUBLE_EQ(wadp->wad_cfadj[QELMCFADJ_ADDL_MISCINT], r.misc);
        EXPECT_DOUBLE_EQ(interest[r.per], r.interest);
        EXPECT_DOUBLE_EQ(cash[r.per], r.cash);
        EXPECT_DOUBLE_EQ(gcfadj[r.per], r.misc);
    }
    misc = CFADJ{};
    gp->group_vcfadj[QELMCFADJ_ADDL_MISCINT] = gcfadj_was;
    l.mb = MB{};
    l.mb.mb_workp = &l.w;
}

// A non-performing student loan holds back its principal, but for the
// guaranteed part, which it recovers: with severity 0.3, 700 of the 1000
// stay principal (and recovered principal); an unguaranteed one holds it
// all back. The interest of 50 is held back in both.
TEST(LoanCollect, NonPerformingGuaranteedStudentLoan)
{
    const struct Row {
        int guar;
        double prin, recov, cash;
    } rows[] = {{1, 700, 700, 700}, {0, 0, 0, 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.guar);
        LoanCall l;
        ASSERT_NE(l.c, nullptr);
        PI_STL stl{};
        stl.pistl_guar = r.guar;
        l.serv.cmpiserv_stlp = &stl;
        double interest[4] = {0, 50}, cash[4] = {0, 1050}, prin[4] = {0, 1000}, bal[4] = {0, 99000}, recov[4] = {};
        l.mb.mb_vinterest = interest;
        l.mb.mb_vcashflow = cash;
        l.mb.mb_vprincipal = prin;
        l.mb.mb_vbalance = bal;
        l.mb.mb_vrecovprincipal = recov;
        l.w.w_severity = 0.3;
        l.w.w_nonperf = 1;
        l.w.w_per = 1;
        unsigned char finish[64] = {};
        ASSERT_EQ(l.step(USER_1PER_FCN_CURPER_COLLECT, finish), 0) << l.msg();
        EXPECT_DOUBLE_EQ(prin[1], r.prin);
        EXPECT_DOUBLE_EQ(recov[1], r.recov);
        EXPECT_DOUBLE_EQ(cash[1], r.cash);
        EXPECT_DOUBLE_EQ(interest[1], 0.0);
        EXPECT_DOUBLE_EQ(l.w.w_unpaid_int_bal, 50.0);
        l.serv.cmpiserv_stlp = nullptr;
        l.mb = MB{};
        l.mb.mb_workp = &l.w;
    }
}

// Interest a non-performing student loan capitalises is no payment: it
// stays interest, and principal taken back, as the loan reports it, and
// only what the borrower would pay is held back. The loan-level deal
// books the held-back part as lost: a period that only capitalises 3,000
// keeps its cash at 0 and loses nothing; one that also owes 50 of
// interest and 1,000 of principal (principal -2,000 net) holds those back
// and recovers 700 of the principal (severity 0.3).
TEST(LoanCollect, NonPerformingStudentLoanKeepsCapitalisedInterest)
{
    const struct Row {
        double interest, prin, cash;             // as projected
        double want_int, want_prin, want_cash;   // after the hold-back
        double want_sched, lost_prin, lost_int, recov;
    } rows[] = {{3000, -3000, 0, 3000, -3000, 0, -3000, 0, 0, 0},
                {3050, -2000, 1050, 3000, -2300, 700, -3000, 1000, 50, 700}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.cash);
        LoanCall l;
        ASSERT_NE(l.c, nullptr);
        l.c->cmo_loan_adj_on = 1;
        PI_STL stl{};
        stl.pistl_guar = 1;
        stl.stl_state.stl_capint = 3000;
        l.serv.cmpiserv_stlp = &stl;
        double interest[4] = {0, r.interest}, cash[4] = {0, r.cash}, prin[4] = {0, r.prin}, sched[4] = {0, r.prin};
        double bal[4] = {0, 102000}, recov[4] = {}, lost_prin[4] = {}, lost_int[4] = {};
        l.mb.mb_vinterest = interest;
        l.mb.mb_vcashflow = cash;
        l.mb.mb_vprincipal = prin;
        l.mb.mb_vschedprincipal = sched;
        l.mb.mb_vbalance = bal;
        l.mb.mb_vrecovprincipal = recov;
        l.mb.mb_vlossprincipal = lost_prin;
        l.mb.mb_vlossinterest = lost_int;
        l.w.w_capint_bal = 3000;
        l.w.w_severity = 0.3;
        l.w.w_nonperf = 1;
        l.w.w_per = 1;
        unsigned char finish[64] = {};
        ASSERT_EQ(l.step(USER_1PER_FCN_CURPER_COLLECT, finish), 0) << l.msg();
        EXPECT_DOUBLE_EQ(interest[1], r.want_int);
        EXPECT_DOUBLE_EQ(prin[1], r.want_prin);
        EXPECT_DOUBLE_EQ(cash[1], r.want_cash);
        EXPECT_DOUBLE_EQ(sched[1], r.want_sched);
        EXPECT_DOUBLE_EQ(lost_prin[1], r.lost_prin);
        EXPECT_DOUBLE_EQ(lost_int[1], r.lost_int);
        EXPECT_DOUBLE_EQ(recov[1], r.recov);
        EXPECT_DOUBLE_EQ(l.w.w_unpaid_int_bal, r.lost_int);
        l.serv.cmpiserv_stlp = nullptr;
        l.mb = MB{};
        l.mb.mb_workp = &l.w;
    }
}

} // namespace
