// Reverse mortgages and asset cash-flow records in the pool-to-calculator
// conversion: a reverse-mortgage line gets the per-loan step callback, and
// the deal of tests/data/rmtg/, one reverse mortgage put to its insurer,
// against the figures of its expected_figures.py; a loan's asset
// cash-flow records are found by number and leave the block as it is.
#include <gtest/gtest.h>

#include <string>

#include "engine/calcbridge/cmopi_to_mbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/loanstep/cmombs_user.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/deal_trap.h"
#include "support/fixture_run.h"
#include "support/pool_convert.h"
#include "support/thin_figures.h"
#include "support/thin_open.h"

namespace {

using Convert = testsupport::PoolConvert;

// A reverse-mortgage record makes the loan the step callback's (its
// premium and fees are financed, it draws and is put to its insurer in
// the callback's steps); the conversion takes it without a refusal.
TEST(PoolToCalculatorReverseMortgage, GetsTheStepCallback)
{
    Convert t;
    ASSERT_NE(t.mbp, nullptr) << t.d.msg();
    CMO *c = t.c;
    POOL_INFO *pip = t.pip;
    MB *mbp = t.mbp;
    testsupport::ThinDealOpen &d = t.d;
    CMO_PISERV_INFO s{};
    pip->pi_servp = &s;
    EXPECT_EQ(cm_pool_needs_1per_fcn(c, pip), 0);
    PI_RML rml{};
    rml.rml_type = 1;
    rml.rml_max_claim = 12000000.0;
    s.cmpiserv_rmlp = &rml;
    EXPECT_EQ(cm_pool_needs_1per_fcn(c, pip), 15);
    ASSERT_EQ(run_trapped(c, [&] { cm_pi_to_mbs(c, pip, mbp); }), 0) << d.msg();
    EXPECT_EQ(mbp->mb_user_1per_fcn, &cm_mb_user_1per_fcn);
    EXPECT_EQ(mbp->mb_user_arg1, c);
    EXPECT_EQ(mbp->mb_user_arg2, pip);
}

// The asset cash-flow record of a number: none without a servicing record
// or with an empty list, the record whose number matches, none for a
// number the list lacks. A loan with such records converts like one
// without (its records are the collateral drivers').
TEST(PoolToCalculatorAssetCashFlows, RecordByNumber)
{
    Convert t;
    ASSERT_NE(t.mbp, nullptr) << t.d.msg();
    CMO *c = t.c;
    POOL_INFO *pip = t.pip;
    MB *mbp = t.mbp;
    testsupport::ThinDealOpen &d = t.d;
    SCEN_CF_SCHED first{}, second{};
    first.scf_index = 1, second.scf_index = 2;
    first.scf_next = &second;
    CMO_PISERV_INFO s{};
    s.cmpiserv_pmts_per_year = 12;

    pip->pi_servp = nullptr;
    EXPECT_EQ(cm_ccfno_to_ccfp(c, pip, 1), nullptr);
    pip->pi_servp = &s;
    const struct Row {
        const char *what;
        bool listed;
        int number;
        const SCEN_CF_SCHED *want;
    } rows[] = {
        {"empty list", false, 1, nullptr},
        {"the first", true, 1, &first},
        {"the second", true, 2, &second},
        {"a number the list lacks", true, 3, nullptr},
        {"number 0", true, 0, nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        s.cmpiserv_scen_cf_list = r.listed ? &first : nullptr;
        EXPECT_EQ(cm_ccfno_to_ccfp(c, pip, r.number), r.want);
    }

    // Converted with the records as without them.
    s.cmpiserv_scen_cf_list = nullptr;
    ASSERT_EQ(run_trapped(c, [&] { cm_pi_to_mbs(c, pip, mbp); }), 0) << d.msg();
    const double balance = mbp->mb_balance;
    const unsigned char amort_type = mbp->mb_amort_type;
    s.cmpiserv_scen_cf_list = &first;
    ASSERT_EQ(run_trapped(c, [&] { cm_pi_to_mbs(c, pip, mbp); }), 0) << d.msg();
    EXPECT_DOUBLE_EQ(mbp->mb_balance, balance);
    EXPECT_EQ(mbp->mb_amort_type, amort_type);
    EXPECT_EQ(mbp->mb_user_1per_fcn, nullptr);
}

// tests/data/rmtg/: one reverse mortgage of 10,000,000 at 5.5 with a
// maximum claim amount of 12,000,000, no payments, draws or fees, run at
// issue at 0 % CPR. The loan pays nothing while its interest adds to its
// balance, and is put to its insurer, its whole balance paid as principal,
// in the first month whose balance reaches 98 % of the claim amount (month
// 36, by expected_figures.py); nothing after. Its one tranche is paid its
// whole balance out of the put, which puts its weighted average life
// (qelm_stats) at the put month.
TEST(PoolToCalculatorReverseMortgage, PutToTheInsurerAgainstTheIndependentFigures)
{
    const testsupport::Figures fig = testsupport::read_figures("figures.txt", "rmtg");
    ASSERT_EQ(fig.tr.count("POOL1"), 1u);
    const testsupport::Expected &e = fig.tr.at("POOL1");
    ASSERT_EQ(e.principal.size(), 36u);
    testsupport::FixtureDeal d("rmtg", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_NE(d.c->cmo_mpip, nullptr);
    ASSERT_NE(d.c->cmo_mpip->pi_servp, nullptr);
    ASSERT_NE(d.c->cmo_mpip->pi_servp->cmpiserv_rmlp, nullptr);
    ASSERT_EQ(d.run_cpr(0.0), 0) << d.msg();
    const MB *mbp = d.c->cmo_pool_mbp;
    ASSERT_NE(mbp, nullptr);
    for (size_t k = 1; k <= 40; k++) {
        SCOPED_TRACE("loan period " + std::to_string(k));
        const bool in = k <= e.principal.size();
        EXPECT_NEAR(mbp->mb_vinterest[k], in ? e.interest[k - 1] : 0.0, 0.01);
        EXPECT_NEAR(mbp->mb_vprincipal[k], in ? e.principal[k - 1] : 0.0, 0.01);
        EXPECT_NEAR(mbp->mb_vbalance[k], in ? e.balance[k - 1] : 0.0, 0.01);
        if (testing::Test::HasFailure()) break;
    }
    // The tranche, at a coupon of 0, takes the put as principal up to its
    // balance (what the waterfall does with the rest is not this test's).
    ASSERT_EQ(fig.tr.count("A"), 1u);
    const testsupport::Expected &a = fig.tr.at("A");
    for (size_t k = 0; k < 40; k++) {
        SCOPED_TRACE("run period " + std::to_string(k + 1));
        const bool in = k < a.principal.size();
        cm_read_tranche_extended(d.c, 1, d.c->cmo_first_curper + (int)k, 0, 1.0);
        EXPECT_NEAR(d.c->cmo_dskiot[0], in ? a.principal[k] : 0.0, 0.01);
        EXPECT_NEAR(d.c->cmo_dskiot[3], in ? a.balance[k] : 0.0, 0.01);
        if (testing::Test::HasFailure()) break;
    }
    // Its weighted average life: all of its principal at the put month's
    // pay date, 2 years 11 months 25 days (30/360) after settlement.
    ASSERT_EQ(fig.wal.count("A"), 1u);
    ASSERT_EQ(qelm_stats(d.h, 1, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
    EXPECT_NEAR(d.h->qelmt_wal, fig.wal.at("A"), 1e-6);
}

void make_collat_tranche(QELMMISC *m) { m->qelmmisc_make_collat_tranche = 1; }

// The deal's collateral tranche carries the loan's reverse-mortgage
// amounts in fields 41 to 48 (COLLAT_RML_MIP_AMT .. COLLAT_RML_FHA_PUT,
// result vectors 85 to 92): the put to the insurer shows in the put month
// alone, at the balance put (the principal the script gives for that
// month); the maximum claim amount stays the loan's 12,000,000 while the
// loan runs (no defaults, no prepayments); the loan pays no premium,
// servicing or scheduled payment, draws nothing, gives no principal limit
// and has no line of credit.
TEST(PoolToCalculatorReverseMortgage, CollateralTrancheShowsThePutToTheInsurer)
{
    const testsupport::Figures fig = testsupport::read_figures("figures.txt", "rmtg");
    ASSERT_EQ(fig.tr.count("POOL1"), 1u);
    const testsupport::Expected &e = fig.tr.at("POOL1");
    ASSERT_EQ(e.principal.size(), 36u);
    testsupport::FixtureDeal d("rmtg", "TEST1", 0, 20200130, nullptr, nullptr, make_collat_tranche);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    int collat = 0;
    for (int t = 1; t <= d.c->cmo_ntranches && !collat; t++) {
        const TRANCHE *trp = d.c->cmo_vtranches[t];
        if (trp && (trp->t_kind == 4 || trp->t_kind == 14 || trp->t_kind > 99)) collat = t;
    }
    ASSERT_GT(collat, 0);
    for (int code = 85; code <= 92; code++) d.h->qelm_select_qelmt_vectors[code] = 1;
    ASSERT_EQ(d.run_cpr(0.0), 0) << d.msg();
    const struct {
        int field;
        double running, at_put; // months 1 to 35, month 36
    } rows[] = {{41, 0, 0}, {42, 0, 0}, {43, 0, 0}, {44, 0, 0}, {45, 12000000.0, -1},
                {46, 0, 0}, {47, 0, 0}, {48, 0, e.principal[35]}};
    for (size_t k = 1; k <= 36; k++) {
        SCOPED_TRACE("run period " + std::to_string(k));
        cm_read_tranche_extended(d.c, collat, d.c->cmo_first_curper + (int)k - 1, 0, 1.0);
        for (const auto &row : rows) {
            SCOPED_TRACE("field " + std::to_string(row.field));
            const double want = k < 36 ? row.running : row.at_put;
            if (want >= 0) {
                EXPECT_NEAR(d.c->cmo_dskiot[row.field], want, 0.01);
            }
        }
        if (testing::Test::HasFailure()) break;
    }
}

} // namespace
