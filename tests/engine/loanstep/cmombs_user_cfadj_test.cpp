// The run's cash-flow adjustments in the per-loan step callback, on the
// thin deal's pool: which steps the set-up asks for, the period's amounts
// by kind and basis with the further loss and the forborne balance kept
// within the balance left, the recovery of forborne balance (-1000 - q),
// the reduction by the part of the loan that defaulted and the scaling of
// the payment-based kinds by the default rate. Expected amounts are
// worked by hand in the rows.
#include <gtest/gtest.h>

#include <string>

#include "engine/calc/cmbs.h"
#include "engine/loanstep/cmombs_user.h"
#include "engine/runtime/cmo.h"
#include "support/loan_step.h"

namespace {

// The loan's step callback with the handle's adjustments (in force for
// the thin deal) given by the test; the deal's switches and the
// adjustments are put back at the end.
struct AdjCall : testsupport::LoanStepCall {
    unsigned char adj_was = 0, treat_was = 0;
    double fractions[QELM_N_CFADJ][3] = {};
    AdjCall()
    {
        if (!d.h) return;
        adj_was = c->cmo_loan_adj_on;
        treat_was = c->cmo_forbearance_treatment;
    }
    ~AdjCall()
    {
        if (!pip) return;
        for (CFADJ &a : d.h->qelm_cfassum.cfa_v_cfadj) a = CFADJ{};
        c->cmo_loan_adj_on = adj_was;
        c->cmo_forbearance_treatment = treat_was;
    }
    // Kind k at fraction v in every period (v2 from period 2 when given).
    void set(int k, double v, int basis, double v2 = 0, bool two = false)
    {
        fractions[k][1] = v;
        fractions[k][2] = v2;
        CFADJ &a = d.h->qelm_cfassum.cfa_v_cfadj[k];
        a.cfadj_nfrac = two ? 2 : 1;
        a.cfadj_vfrac = fractions[k];
        a.cfadj_basis = basis;
    }
    WAD *wad() { return w.w_wadp; }
};

constexpr int L = QELMCFADJ_ADDL_LOSS, M = QELMCFADJ_ADDL_MISCINT, P = QELMCFADJ_ADDL_PRINC,
              F = QELMCFADJ_ADDL_FORB, V = QELMCFADJ_ADDL_ADVANCE, I = QELMCFADJ_ADDL_INTLOSS;

// The set-up asks for step 20 for a further loss or forborne balance
// (only in a deal carrying its loans' losses) or for any of the other
// named kinds, and for step 29 when such a kind is on the payment; the
// first of the other kinds found on decides alone; the seventh kind asks
// for nothing. A forbearance adjustment alone puts the loan in the deal's
// forbearance mode.
TEST(LoanStepAdjustments, SetUpAsksForTheSteps)
{
    const struct Row {
        const char *what;
        unsigned char adj_on, treat;
        int kind, basis, kind2, basis2;
        int steps, forb_mode;
    } rows[] = {
        {"nothing", 1, 0, -1, 0, -1, 0, 0, 0},
        {"a further loss", 1, 0, L, 1, -1, 0, 0x1, 0},
        {"a further loss on the payment", 1, 0, L, 5, -1, 0, 0x9, 0},
        {"a further loss without the deal's losses", 0, 0, L, 5, -1, 0, 0, 0},
        {"forbearance, the deal's non-paying kind", 1, 0, F, 1, -1, 0, 0x1, 2},
        {"forbearance, the deal's loss kind", 1, 1, F, 3, -1, 0, 0x1, 1},
        {"forbearance without the deal's losses", 0, 0, F, 3, -1, 0, 0, 0},
        {"further principal on the payment", 0, 0, P, 5, -1, 0, 0xC, 0},
        {"the first other kind decides", 0, 0, M, 1, I, 5, 0x4, 0},
        {"an advance after a loss", 1, 0, L, 1, V, 5, 0xD, 0},
        {"the seventh kind alone", 1, 0, 6, 5, -1, 0, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        AdjCall l;
        ASSERT_NE(l.c, nullptr);
        l.c->cmo_loan_adj_on = r.adj_on;
        l.c->cmo_forbearance_treatment = r.treat;
        if (r.kind >= 0) l.set(r.kind, 0.01, r.basis);
        if (r.kind2 >= 0) l.set(r.kind2, 0.01, r.basis2);
        ASSERT_EQ(l.step(USER_1PER_FCN_LOAN_INIT), 0) << l.msg();
        EXPECT_EQ(l.w.w_user_steps, r.steps);
        EXPECT_EQ(l.w.w_forb_mode, r.forb_mode);
    }
}

// Step 20 at loan period 3 on a loan of balance 50,000, original balance
// 1,000 (scaled 0.5 / 2), payment 600; R is the balance left after
// scheduled principal.
TEST(LoanStepAdjustments, PeriodAmountsByKindAndBasis)
{
    const struct Row {
        const char *what;
        int kind;
        double v, v2;
        bool two;
        int basis, forb_mode;
        double R, forb_bal, forb_surv;
        double amount, adj_bal, surv_after;
    } rows[] = {
        {"further principal on the balance", P, 0.001, 0, false, 1, 0, 100, 0, 0, 50, 0, 0},
        {"the period's fraction, the last serving later periods", P, 0.001, 0.002, true, 1, 0, 100, 0, 0, 100, 0, 0},
        {"miscellaneous interest on the scaled original balance", M, 0.1, 0, false, 2, 0, 100, 0, 0, 25, 0, 0},
        {"an advance on the payment", V, 0.5, 0, false, 5, 0, 100, 0, 0, 300, 0, 0},
        {"interest lost on the original balance", I, 0.5, 0, false, 3, 0, 100, 0, 0, 500, 0, 0},
        {"an unknown basis gives nothing", P, 0.5, 0, false, 4, 0, 100, 0, 0, 0, 0, 0},
        {"a loss within the balance left", L, 0.01, 0, false, 3, 0, 100, 0, 0, 10, 10, 0},
        {"a loss of 10 with 4 left takes 4", L, 0.01, 0, false, 3, 0, 4, 0, 0, 4, 4, 0},
        {"nothing is lost from a negative balance", L, 0.01, 0, false, 3, 0, -5, 0, 0, 0, 0, 0},
        {"a negative loss is none", L, -0.01, 0, false, 3, 0, 100, 0, 0, 0, 0, 0},
        {"a forborne balance in mode 1 leaves the balance", F, 0.01, 0, false, 3, 1, 4, 0, 0, 4, 4, 0},
        {"in mode 2 it is cut to what is left, not taken", F, 0.01, 0, false, 3, 2, 4, 0, 0, 4, 0, 0},
        {"in mode 2 nothing with a negative balance", F, 0.01, 0, false, 3, 2, -5, 0, 0, 0, 0, 0},
        {"-0.5 recovers half the surviving forborne balance", F, -0.5, 0, false, 3, 2, 100, 400, 100, -50, 0, 100},
        {"-1000.25 takes it whole again, then a quarter", F, -1000.25, 0, false, 3, 2, 100, 400, 100, -100, 0, 400},
        {"a recovery never exceeds the forborne balance", F, -2, 0, false, 3, 2, 100, 150, 100, -150, 0, 100},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        AdjCall l;
        ASSERT_NE(l.c, nullptr);
        l.c->cmo_loan_adj_on = 1;
        ASSERT_EQ(l.step(USER_1PER_FCN_LOAN_INIT), 0) << l.msg();
        l.set(r.kind, r.v, r.basis, r.v2, r.two);
        l.w.w_per = 3;
        l.w.w_bal = 50000;
        l.w.w_orig_bal = 1000;
        l.w.w_bal_mult = 0.5;
        l.w.w_sev_factor = 2;
        l.w.w_curpmt = 600;
        l.w.w_forb_mode = (unsigned char)r.forb_mode;
        WAD *wadp = l.wad();
        wadp->wad_adj_bal = r.R;
        wadp->wad_forb_bal = r.forb_bal;
        wadp->wad_forb_bal_surv = r.forb_surv;
        ASSERT_EQ(l.step(USER_1PER_FCN_CURPER_CFADJ), 0) << l.msg();
        for (int k = 0; k < QELM_N_CFADJ; k++) EXPECT_DOUBLE_EQ(wadp->wad_cfadj[k], k == r.kind ? r.amount : 0.0) << k;
        EXPECT_DOUBLE_EQ(wadp->wad_adj_bal, r.adj_bal);
        EXPECT_DOUBLE_EQ(wadp->wad_forb_bal_surv, r.surv_after);
    }
}

// A further loss and a forborne balance together share what is left: the
// loss first. Without the deal's losses both are 0 while the other kinds
// still apply. A kind counted without its fractions is refused.
TEST(LoanStepAdjustments, LossBeforeForbearanceAndRefusals)
{
    AdjCall l;
    ASSERT_NE(l.c, nullptr);
    l.c->cmo_loan_adj_on = 1;
    ASSERT_EQ(l.step(USER_1PER_FCN_LOAN_INIT), 0) << l.msg();
    l.set(L, 0.003, 3);
    l.set(F, 0.01, 3);
    l.set(P, 0.002, 3);
    l.w.w_per = 1;
    l.w.w_orig_bal = 1000;
    l.w.w_forb_mode = 1;
    WAD *wadp = l.wad();
    wadp->wad_adj_bal = 4;
    ASSERT_EQ(l.step(USER_1PER_FCN_CURPER_CFADJ), 0) << l.msg();
    EXPECT_DOUBLE_EQ(wadp->wad_cfadj[L], 3);
    EXPECT_DOUBLE_EQ(wadp->wad_cfadj[F], 1);
    EXPECT_DOUBLE_EQ(wadp->wad_cfadj[P], 2);
    EXPECT_DOUBLE_EQ(wadp->wad_adj_bal, 4);

    l.c->cmo_loan_adj_on = 0;
    wadp->wad_adj_bal = 4;
    ASSERT_EQ(l.step(USER_1PER_FCN_CURPER_CFADJ), 0) << l.msg();
    EXPECT_EQ(wadp->wad_cfadj[L], 0);
    EXPECT_EQ(wadp->wad_cfadj[F], 0);
    EXPECT_DOUBLE_EQ(wadp->wad_cfadj[P], 2);
    EXPECT_EQ(wadp->wad_adj_bal, 0);

    l.d.h->qelm_cfassum.cfa_v_cfadj[P].cfadj_vfrac = nullptr;
    EXPECT_NE(l.step(USER_1PER_FCN_CURPER_CFADJ), 0);
    EXPECT_EQ(l.msg().rfind("CM_MB_USER_1PER_FCN: cfa_v_cfadj[2].cfadj_vfrac is NULL but cfadj_nfrac is 1", 0), 0u)
        << l.msg();
    l.clear();
}

// Step 25 after defaults took the share f of the loan, with A still to be
// taken from. The amounts are set as step 20 left them (the balance
// adjustment holds the curtailment, the loss and, in mode 1, the forborne
// balance).
TEST(LoanStepAdjustments, ReducedByThePartThatDefaulted)
{
    const struct Row {
        const char *what;
        double f, A;
        int forb_mode;
        double in[QELM_N_CFADJ];
        int basis[QELM_N_CFADJ];
        double adj_bal, adj_int;
        double out[QELM_N_CFADJ];
        double adj_bal_after, adj_int_after;
    } rows[] = {
        // c = 25 - 10 = 15 curtailment, all of it gone; the basis-3 and the
        // last three kinds stand, the balance-based one and the recovery go.
        {"the whole loan defaulted", 1, 100, 0,
         {10, 20, 30, -40, 5, 6, 7}, {3, 1, 3, 3, 1, 1, 1}, 25, 12,
         {10, 0, 30, 0, 5, 6, 7}, 10, 0},
        // c = 44 - 30 - 10 = 4, halved to 2; the loss 15 fits in 18; the
        // forborne 5 is cut to the 3 left after it.
        {"half, mode 1", 0.5, 20, 1,
         {30, 0, 8, 10, 0, 0, 0}, {1, 0, 2, 1, 0, 0, 0}, 44, 12,
         {15, 0, 4, 3, 0, 0, 0}, 20, 6},
        // Nothing taken yet: the forborne 10 is cut to the 5 that may be
        // taken and stays out of the balance adjustment.
        {"none, mode 2", 0, 5, 2,
         {0, 0, 0, 10, 0, 0, 0}, {0, 0, 0, 3, 0, 0, 0}, 0, 0,
         {0, 0, 0, 5, 0, 0, 0}, 0, 0},
        // The curtailment 8 is cut to the 6 that may be taken; nothing is
        // left for the loss.
        {"a curtailment above what is left", 0, 6, 0,
         {3, 0, 0, 0, 0, 0, 0}, {3, 0, 0, 0, 0, 0, 0}, 11, 0,
         {0, 0, 0, 0, 0, 0, 0}, 6, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        AdjCall l;
        ASSERT_NE(l.c, nullptr);
        ASSERT_EQ(l.step(USER_1PER_FCN_LOAN_INIT), 0) << l.msg();
        for (int k = 0; k < QELM_N_CFADJ; k++) l.set(k, 0, r.basis[k]);
        l.w.w_forb_mode = (unsigned char)r.forb_mode;
        WAD *wadp = l.wad();
        for (int k = 0; k < QELM_N_CFADJ; k++) wadp->wad_cfadj[k] = r.in[k];
        wadp->wad_adj_bal = r.adj_bal;
        wadp->wad_adj_int = r.adj_int;
        double data[2] = {r.f, r.A};
        ASSERT_EQ(l.step(USER_1PER_FCN_CURPER_CFADJ_REDUCE, data), 0) << l.msg();
        for (int k = 0; k < QELM_N_CFADJ; k++) EXPECT_DOUBLE_EQ(wadp->wad_cfadj[k], r.out[k]) << k;
        EXPECT_DOUBLE_EQ(wadp->wad_adj_bal, r.adj_bal_after);
        EXPECT_DOUBLE_EQ(wadp->wad_adj_int, r.adj_int_after);
    }
}

// Step 29 with a default rate of 0 zeroes exactly the kinds on the
// payment; a rate of 0.25 takes a quarter of them.
TEST(LoanStepAdjustments, PaymentKindsScaleWithTheDefaultRate)
{
    AdjCall l;
    ASSERT_NE(l.c, nullptr);
    ASSERT_EQ(l.step(USER_1PER_FCN_LOAN_INIT), 0) << l.msg();
    const int basis[QELM_N_CFADJ] = {1, 5, 2, 3, 5, 0, 5};
    for (int k = 0; k < QELM_N_CFADJ; k++) l.set(k, 0, basis[k]);
    WAD *wadp = l.wad();
    for (double mdr : {0.25, 0.0}) {
        SCOPED_TRACE(mdr);
        for (int k = 0; k < QELM_N_CFADJ; k++) wadp->wad_cfadj[k] = 8.0 * (k + 1);
        double data = mdr;
        ASSERT_EQ(l.step(USER_1PER_FCN_CFADJ_SCALE, &data), 0) << l.msg();
        for (int k = 0; k < QELM_N_CFADJ; k++)
            EXPECT_DOUBLE_EQ(wadp->wad_cfadj[k], basis[k] == 5 ? mdr * 8.0 * (k + 1) : 8.0 * (k + 1)) << k;
        EXPECT_EQ(data, mdr);
    }
}

} // namespace
