// LOAN() read while the pool is projected: the thin deal whose pool pays an
// additional payment by the formula
//   IF LOAN("PREVBAL") < 9400000 THEN 100 * LOAN("CPR") * LOAN("AGE") ELSE 0
// (tests/data/thinloan/), run at issue at 6% CPR, against the figures of
// tests/data/thinloan/expected_figures.py (figures_cpr6_mode0.txt). The
// formula reads the balance at the start of each period, the period's
// prepayment rate and the pool's age in the period, none of which static
// evaluation knows (it would read the pool's own balance, 0 and 0); the
// payments start in period 12, the first that opens below 9,400,000.
// Nothing expected here is computed by the engine.
#include <gtest/gtest.h>

#include <string>

#include "engine/lang/cmodefine.h"
#include "engine/runtime/cmo.h"
#include "support/fixture_run.h"
#include "support/thin_figures.h"

namespace {

TEST(LoanValuesInARun, AdditionalPaymentFormulaAgainstTheIndependentFigures)
{
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6_mode0.txt", "thinloan");
    ASSERT_EQ(fig.tr.size(), 3u);
    testsupport::FixtureDeal d("thinloan", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    // Nothing else asks for the per-loan step: the pool's ADDL_PMT formula
    // alone must project the pool through it, or the payments never come.
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    const char *names[2] = {"A", "B"};
    for (int t = 1; t <= 2; t++) {
        SCOPED_TRACE(names[t - 1]);
        const testsupport::Expected &e = fig.tr.at(names[t - 1]);
        testsupport::expect_tranche_flows(d.c, t, e.principal, e.interest, e.balance);
    }
    SCOPED_TRACE("R");
    // The residual tranche is tranche number 0; it takes the additional payments.
    const testsupport::Expected &r = fig.tr.at("R");
    testsupport::expect_tranche_flows(d.c, 0, r.principal, r.interest, r.balance);
}

// The prepayment penalty of a loan the deal holds in part (PCT 60 100:
// 60 % of its principal, all its interest) that pays 3 points on
// prepayments (tests/data/penaltypct/), run at 10 % CPR. The deal has no
// SHORT, FOR_REF_ONLY or CURRENCY loan and converts no currency, so the
// ownership and currency factors of a contributed amount are both 1, and a
// penalty takes no strip percentage: by definition the contributed penalty
// #PENC equals the penalty #PEN in every period. The points are paid while
// the loan prepays in its first 24 months and stop after them. Period 1's
// penalty is that of the whole loan, 3 % of the period's prepayment at the
// gross 5.375 % (5.125 + 0.25), by hand (python3):
//   B = 2057613.15; g = 5.375 / 1200; pmt = B * g / (1 - (1 + g) ** -360)
//   0.03 * (1 - 0.9 ** (1 / 12)) * (B - (pmt - B * g)) = 539.0009568202464
TEST(LoanValuesInARun, ContributedPenaltyTakesNoStripPercentage)
{
    testsupport::FixtureDeal d("penaltypct", "TEST1", 0, 20200130, nullptr, nullptr, [](QELMMISC *m) {
        m->qelmmisc_altercollat.altc_include_prepaypenalty = 4 | 8;
    });
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(10.0), 0) << d.msg();
    const double *pen = nullptr, *penc = nullptr;
    for (int i = 0; i < d.c->cmo_n_collat_definevars; i++) {
        const DEFINEVAR *dvp = d.c->cmo_v_collat_definevars[i];
        if (!dvp || !dvp->dv_varname) continue;
        if (std::string(dvp->dv_varname) == "#PEN") pen = dvp->dv_v_values;
        if (std::string(dvp->dv_varname) == "#PENC") penc = dvp->dv_v_values;
    }
    ASSERT_NE(pen, nullptr);
    ASSERT_NE(penc, nullptr);
    EXPECT_NEAR(pen[1], 539.0009568202464, 1e-6);
    for (int k = 1; k <= 30; k++) {
        SCOPED_TRACE("collateral period " + std::to_string(k));
        if (k <= 24) EXPECT_GT(pen[k], 0.0);
        else EXPECT_EQ(pen[k], 0.0);
        EXPECT_NEAR(penc[k], pen[k], 1e-9);
    }
}

// LOAN("MSA") of the loans of tests/data/msaloan/, each in a zip code of
// the deal's zipcode.idl: 90210 -> 4480 (the first of its two rows), 10001
// -> 12345, 30301 -> 0 (its row gives MSA 0) and 12345 -> 0 (no row), so
// #MSA = 4480 + 12345 + 0 + 0 = 16825 in every period while the loans
// last (read from the table by hand).
TEST(LoanValuesInARun, MsaOfEachLoanFromTheZipCodeTable)
{
    testsupport::FixtureDeal d("msaloan", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(0.0), 0) << d.msg();
    const double *msa = nullptr;
    for (int i = 0; i < d.c->cmo_n_collat_definevars; i++) {
        const DEFINEVAR *dvp = d.c->cmo_v_collat_definevars[i];
        if (dvp && dvp->dv_varname && std::string(dvp->dv_varname) == "#MSA") msa = dvp->dv_v_values;
    }
    ASSERT_NE(msa, nullptr);
    for (int k : {1, 2, 12, 359}) {
        SCOPED_TRACE("collateral period " + std::to_string(k));
        EXPECT_EQ(msa[k], 16825.0);
    }
}

// The ARM terms a loan reads while it is projected are the calculator's
// of the period (tests/data/armrunterms/): one ARM loan whose coupon and
// margin are written gross (WAC 4.625, CMT_1YR + 2.25, life cap 6.5, life
// floor 4.0, periodic cap and floor 1.0, resets every 12 months) and whose
// servicing fee is the formula 0.375 + 0.002 x AGE, so that the fee s of
// collateral period p is 0.375 + 0.002 (a0 + p), a0 the loan's age before
// the run (0 at issue, 5 at the June 2020 update). A coupon given gross
// keeps its level as the fee rises: the net margin is 2.25 - s, the gross
// margin 2.25, the life cap and floor 6.5 and 4.0 (gross) every period;
// RESET_CAP and RESET_FLOOR are the periodic limit 1.0 + s, INDEX_MULT 1,
// INT_RESETPER and PMT_RESETPER 12 (all by hand). Each is read through a
// COLLAT SUM #var of the one loan, per collateral period.
TEST(LoanValuesInARun, ArmTermsAreTheCalculatorsOfThePeriod)
{
    const struct {
        int mode;
        long settle;
        int age0;
    } rows[] = {{0, 20200130, 0}, {1, 20200630, 5}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.mode);
        testsupport::FixtureDeal d("armrunterms", "TEST1", row.mode, row.settle);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
        auto values = [&](const char *name) -> const double * {
            for (int i = 0; i < d.c->cmo_n_collat_definevars; i++) {
                const DEFINEVAR *dvp = d.c->cmo_v_collat_definevars[i];
                if (dvp && dvp->dv_varname && std::string(dvp->dv_varname) == name) return dvp->dv_v_values;
            }
            return nullptr;
        };
        const struct {
            const char *var;
            double base, per_fee; // the value is base + per_fee x s
        } terms[] = {{"#SR", 0.0, 1.0},  {"#NM", 2.25, -1.0}, {"#GM", 2.25, 0.0}, {"#LC", 6.5, 0.0},
                     {"#LF", 4.0, 0.0},  {"#RC", 1.0, 1.0},   {"#RF", 1.0, 1.0},  {"#IM", 1.0, 0.0},
                     {"#IR", 12.0, 0.0}, {"#PR", 12.0, 0.0}};
        for (const auto &t : terms) {
            SCOPED_TRACE(t.var);
            const double *v = values(t.var);
            ASSERT_NE(v, nullptr);
            for (int p = 1; p <= 30; p++) {
                const double s = 0.375 + 0.002 * (row.age0 + p);
                EXPECT_NEAR(v[p], t.base + t.per_fee * s, 1e-9) << "collateral period " << p;
            }
        }
    }
}

} // namespace
