// The per-loan step callback on the thin deal's pool for lines of credit
// and delinquency: a loan drawing on its line at the run's draw rates (by
// draw type and basis, inside and past its draw period), the delinquent
// balance by months delinquent into the group and its strips, the
// payment-delinquency amounts into the group, and a reverse-mortgage line
// (its set-up, the amounts of its period and its financed payment).
// Expected values are worked by hand in the comments; the CPR conversion
// is 1 - (1 - 0.12)^(1/12) = 0.010596241035318976 (python).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/loanstep/cmombs_rmtg.h"
#include "engine/loanstep/cmombs_user.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/cmotolerance.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "support/deal_trap.h"
#include "support/loan_step.h"
#include "support/thin_open.h"
#include "sys/commutil_mem.h"

namespace {

// The thin deal's pool with a servicing record, a loan-attribute record
// and a work record of the test's own; the deal's draw settings and the
// pool's records are put back at the end.
struct LineCall : testsupport::LoanStepCall {
    CFASSUM *a = nullptr;
    int n_rates_was = 0, basis_was = 0, type_was = 0;
    double *rates_was = nullptr;
    double rates[3] = {0, 1.0, 2.0};
    LineCall()
    {
        if (!d.h) return;
        a = &d.h->qelm_cfassum;
        n_rates_was = a->cfa_draw_n_rates;
        rates_was = a->cfa_draw_vrates;
        basis_was = a->cfa_draw_basis;
        type_was = c->cmo_draw_ppc_type;
        w.w_draw_base = 1.0;
        a->cfa_draw_n_rates = 2;
        a->cfa_draw_vrates = rates;
        c->cmo_draw_ppc_type = 11; /* SMM */
    }
    ~LineCall()
    {
        if (!pip) return;
        a->cfa_draw_n_rates = n_rates_was;
        a->cfa_draw_vrates = rates_was;
        a->cfa_draw_basis = basis_was;
        c->cmo_draw_ppc_type = type_was;
    }
    double draw_rate(int p, double base)
    {
        w.w_per = (int16_t)p;
        double x = base;
        EXPECT_EQ(step(USER_1PER_FCN_CURPER_DRAW_RATE, &x), 0) << msg();
        return x;
    }
};

void free_vect(CMO *c, double *&v)
{
    if (v) norvasys_free(v, 0, &c->cmo_sys, nullptr);
    v = nullptr;
}

// A loan drawing for 24 months up to 50000: it amortises negatively, its
// balance cap is the maximum draw and a level payment becomes the
// drawing kind (8). The draw rate of period 1 is the run's 1 % SMM; from
// period 2 on the last rate, 2 %, serves. CPR 12 converts to
// 0.010596241035318976 a month. Basis 1 applies the rate to the cap on
// what the surviving commitment may draw: 0.01 x 50000 x 0.8 / 10000 =
// 0.04. An unknown basis and the months after the draw period draw
// nothing; a loan with a draw period but no maximum draw does not draw.
TEST(LoanStepLines, DrawsAtTheRunsDrawRate)
{
    LineCall l;
    ASSERT_NE(l.c, nullptr);
    l.attr.loanattr_draw_term = 24;
    l.attr.loanattr_max_draw = 50000;
    l.w.w_pay_type = 1;
    ASSERT_EQ(l.step(USER_1PER_FCN_LOAN_INIT), 0) << l.msg();
    EXPECT_EQ(l.w.w_has_draws, 1);
    EXPECT_EQ(l.w.w_negam, 1);
    EXPECT_EQ(l.w.w_bal_cap, 50000.0);
    EXPECT_EQ(l.w.w_pay_type, 8);
    EXPECT_EQ(l.w.w_draw_ppc_type, 11);
    l.w.w_draw_base = 0.8;
    l.w.w_smm = 0.003;
    const struct Row {
        const char *what;
        int type, basis, per;
        double base, expect;
    } rows[] = {
        {"SMM, period 1", 11, 0, 1, 10000, 0.01},
        {"SMM, last rate serves", 11, 0, 5, 10000, 0.02},
        {"CPR 12 as a monthly rate", 12, 0, 3, 10000, 0.0},
        {"basis 1 against the cap", 11, 1, 1, 10000, 0.04},
        {"basis 1 with no base keeps the rate", 11, 1, 1, 0, 0.01},
        {"basis 3 keeps the rate", 11, 3, 1, 10000, 0.01},
        {"unknown basis", 11, 4, 1, 10000, 0.0},
        {"past the draw period", 11, 0, 25, 10000, 0.0},
    };
    double cpr_rates[3] = {0, 12.0, 12.0};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        l.c->cmo_draw_ppc_type = r.type;
        l.a->cfa_draw_basis = r.basis;
        l.a->cfa_draw_vrates = r.type == 12 ? cpr_rates : l.rates;
        const double expect = r.type == 12 ? 0.010596241035318976 : r.expect;
        EXPECT_NEAR(l.draw_rate(r.per, r.base), expect, 1e-15);
        // The loan's own prepayment state is left as it was.
        EXPECT_EQ(l.w.w_smm, 0.003);
    }

    l.attr.loanattr_max_draw = -1e-20;
    ASSERT_EQ(l.step(USER_1PER_FCN_LOAN_INIT), 0) << l.msg();
    EXPECT_EQ(l.w.w_has_draws, 0);
    EXPECT_EQ(l.draw_rate(1, 10000), 0.0);
}

// A draw type of the curve unit PPC draws along the group's draw curve:
// from 6 by 0.2 CPR over 30 months to 12, at a draw speed of 100 %, a loan
// 4 months old draws in period 1 at month 5's 6.8 CPR, 1 - (1 - 0.068)^(1/12)
// = 0.005851352453994041 (python), and in period 3 at 7.2 CPR,
// 0.006207614833215747. The loan's own curve stays in force.
TEST(LoanStepLines, DrawsAlongTheGroupsDrawCurve)
{
    LineCall l;
    ASSERT_NE(l.c, nullptr);
    GROUP *g0 = cm_groupp(l.c, 0);
    ASSERT_NE(g0, nullptr);
    PPC curve{};
    curve.ppc_rise_pers = 30;
    curve.ppc_start_cpr = 6;
    curve.ppc_end_cpr = 12;
    curve.ppc_step_cpr = 0.2;
    curve.ppc_speed_type = 2;
    PPC *const draw_was = g0->group_draw_ppcp;
    const int groupno = l.pip->pi_groupno;
    g0->group_draw_ppcp = &curve;
    l.pip->pi_groupno = 0;
    double speeds[3] = {0, 100, 100};
    l.a->cfa_draw_vrates = speeds;
    l.c->cmo_draw_ppc_type = 7;
    l.attr.loanattr_draw_term = 24;
    l.attr.loanattr_max_draw = 50000;
    ASSERT_EQ(l.step(USER_1PER_FCN_LOAN_INIT), 0) << l.msg();
    EXPECT_EQ(l.w.w_draw_ppc_type, 7);
    l.w.w_wala = 4;
    l.w.w_prep_age = 4;
    PRP_CURVE *const own = l.w.w_ppcp;
    EXPECT_NEAR(l.draw_rate(1, 10000), 0.005851352453994041, 1e-15);
    EXPECT_NEAR(l.draw_rate(3, 10000), 0.006207614833215747, 1e-15);
    EXPECT_EQ(l.w.w_ppcp, own);
    // The work record set up again for a loan whose group draws flat at
    // 12 CPR draws along that curve, not the one it held.
    PPC flat{};
    flat.ppc_rise_pers = 0;
    flat.ppc_end_cpr = 12;
    flat.ppc_speed_type = 2;
    g0->group_draw_ppcp = &flat;
    ASSERT_EQ(l.step(USER_1PER_FCN_LOAN_INIT), 0) << l.msg();
    l.w.w_wala = 4;
    l.w.w_prep_age = 4;
    EXPECT_NEAR(l.draw_rate(1, 10000), 0.010596241035318976, 1e-15);
    g0->group_draw_ppcp = draw_was;
    l.pip->pi_groupno = groupno;
}

// Delinquency by months: with 2 % in all, 1 % one month and 0.25 % three
// months delinquent (no two-month rates) on a balance of 100000, the
// group collects 2000, 1000 and 250 in period 1; its two strips, holding
// 60 % and 40 % of the loan, take 1200 and 800 of the total, 600 and 400
// of the one-month amount and 150 and 100 of the three-month amount. A
// loan with no balance adds nothing and allocates nothing.
TEST(LoanStepLines, DelinquencyByMonthsIntoTheGroupAndItsStrips)
{
    LineCall l;
    ASSERT_NE(l.c, nullptr);
    CMO *c = l.c;
    GROUP *gp = c->cmo_vgroupp[l.pip->pi_groupno];
    ASSERT_NE(gp, nullptr);
    double vdelinq[8] = {}, interest[8] = {}, cash[8] = {}, prin[8] = {}, bal[8] = {};
    double rates[2] = {0, 2.0}, one[2] = {0, 1.0}, three[2] = {0, 0.25}, frac[2] = {0.6, 0.4};
    XRS strips[2] = {};
    XRS *vstrips[2] = {&strips[0], &strips[1]};
    double *const vdelinq_was = gp->group_vdelinq;
    double *const rates_was = c->cmo_vdelinq_rates;
    const int32_t n_was = c->cmo_n_delinq_rates, nxrs_was = gp->group_n_xrs;
    XRS **const xrs_was = gp->group_v_xrsp;
    gp->group_vdelinq = vdelinq;
    gp->group_n_xrs = 2;
    gp->group_v_xrsp = vstrips;
    c->cmo_vdelinq_rates = rates;
    c->cmo_n_delinq_rates = 1;
    c->cmo_vdelinqmon_rates[0] = one;
    c->cmo_vdelinqmon_rates[2] = three;
    c->cmo_has_delinqmon_rates = 1;
    l.mb.mb_vinterest = interest;
    l.mb.mb_vcashflow = cash;
    l.mb.mb_vprincipal = prin;
    l.mb.mb_vbalance = bal;
    l.mb.mb_xrs_frac = frac;
    unsigned char finish[MB_STEPDATA_SIZE] = {};
    l.w.w_per = 1;
    l.w.w_bal = 0;
    ASSERT_EQ(l.step(USER_1PER_FCN_CURPER_COLLECT, finish), 0) << l.msg();
    EXPECT_EQ(gp->group_vdelinq_status[0], nullptr);
    EXPECT_EQ(strips[0].xrs_vdelinq[0], nullptr);
    l.w.w_bal = 100000;
    ASSERT_EQ(l.step(USER_1PER_FCN_CURPER_COLLECT, finish), 0) << l.msg();
    EXPECT_DOUBLE_EQ(vdelinq[1], 2000.0);
    ASSERT_NE(gp->group_vdelinq_status[0], nullptr);
    EXPECT_DOUBLE_EQ(gp->group_vdelinq_status[0][1], 1000.0);
    EXPECT_EQ(gp->group_vdelinq_status[1], nullptr);
    ASSERT_NE(gp->group_vdelinq_status[2], nullptr);
    EXPECT_DOUBLE_EQ(gp->group_vdelinq_status[2][1], 250.0);
    const double expect[2][4] = {{1200, 600, 0, 150}, {800, 400, 0, 100}};
    for (int k = 0; k < 2; k++)
        for (int s = 0; s < 4; s++) {
            SCOPED_TRACE("strip " + std::to_string(k) + " slot " + std::to_string(s));
            if (s == 2) {
                EXPECT_EQ(strips[k].xrs_vdelinq[s], nullptr);
                continue;
            }
            ASSERT_NE(strips[k].xrs_vdelinq[s], nullptr);
            EXPECT_NEAR(strips[k].xrs_vdelinq[s][1], expect[k][s], 1e-9);
        }

    for (XRS &x : strips)
        for (double *&v : x.xrs_vdelinq) free_vect(c, v);
    for (double *&v : gp->group_vdelinq_status) free_vect(c, v);
    gp->group_vdelinq = vdelinq_was;
    gp->group_n_xrs = nxrs_was;
    gp->group_v_xrsp = xrs_was;
    c->cmo_vdelinq_rates = rates_was;
    c->cmo_n_delinq_rates = n_was;
    c->cmo_vdelinqmon_rates[0] = c->cmo_vdelinqmon_rates[2] = nullptr;
    c->cmo_has_delinqmon_rates = 0;
    l.mb.mb_vinterest = l.mb.mb_vcashflow = l.mb.mb_vprincipal = l.mb.mb_vbalance = l.mb.mb_xrs_frac = nullptr;
}

// The period's payment-delinquency amounts go to the loan's group, one
// vector each, allocated when first written: a loan projected on half its
// principal and a quarter of its interest scales all but the delinquent
// balance (1000, 40 x 0.25, 100 x 0.5, 8 x 0.25, 20 x 0.5, 10 x 0.5).
TEST(LoanStepLines, PaymentDelinquencyIntoTheGroup)
{
    LineCall l;
    ASSERT_NE(l.c, nullptr);
    GROUP *gp = l.c->cmo_vgroupp[l.pip->pi_groupno];
    ASSERT_NE(gp, nullptr);
    WAD *wadp = cm_alloc_wadp(l.c, &l.w);
    wadp->wad_delinq_bal = 1000;
    wadp->wad_delinq_int = 40;
    wadp->wad_delinq_prin = 100;
    wadp->wad_delinq_liq_int = 8;
    wadp->wad_delinq_liq_prin = 20;
    wadp->wad_delinq_cured = 10;
    l.w.w_scale_cf = 1;
    l.w.w_prin_frac = 0.5;
    l.w.w_int_frac = 0.25;
    l.w.w_per = 2;
    ASSERT_EQ(l.step(USER_1PER_FCN_CURPER_GROUP_ACCUM), 0) << l.msg();
    const double expect[6] = {1000, 10, 50, 2, 10, 5};
    for (int k = 0; k < 6; k++) {
        SCOPED_TRACE(k);
        ASSERT_NE(gp->group_vpmt_delinq[k], nullptr);
        EXPECT_DOUBLE_EQ(gp->group_vpmt_delinq[k][2], expect[k]);
        EXPECT_EQ(gp->group_vpmt_delinq[k][1], 0.0);
    }
    for (double *&v : gp->group_vpmt_delinq) free_vect(l.c, v);
}

// A reverse-mortgage line with an initial period of 12 months: at set-up
// it neither amortises nor defaults (payment type 12, default type '^'),
// draws through its own record, and starts with its limits (claim 200000,
// principal limit 120000, line 50000, 30000 under the initial limit). In
// period 1 (inside the initial period) the borrower's payment is the
// initial record's 50, the fee 25, the draw 1 % of the claim amount (2000)
// and the premium 0.5 % / 12 of the balance 100000 (41.666...). Paying
// the period, the limits grow by 1 + 0.5/1200 + 6/1200; the premium and
// fee are financed and the payment and draw paid out: -(41.666... + 25 +
// 50 + 2000); the draw uses 2000 of the initial limit and of the grown
// line.
TEST(LoanStepLines, ReverseMortgageLineSetUpAndPeriod)
{
    LineCall l;
    ASSERT_NE(l.c, nullptr);
    PI_RML init{}, rml{};
    init.rml_sched_pmt = 50;
    init.rml_principal_limit = 30000;
    rml.rml_type = 1;
    rml.rml_init_per_len = 12;
    rml.rml_sched_pmt_term = 120;
    rml.rml_sched_pmt = 100;
    rml.rml_mi_rate = 0.5;
    rml.rml_growth_rate = -1.0;
    rml.rml_servfee = 25;
    rml.rml_max_claim = 200000;
    rml.rml_principal_limit = 120000;
    rml.rml_avail_loc = 50000;
    rml.rml_initp = &init;
    l.serv.cmpiserv_rmlp = &rml;
    l.attr.loanattr_draw_term = 360;
    l.attr.loanattr_max_draw = 1e20;
    l.w.w_pay_type = 1;
    ASSERT_EQ(l.step(USER_1PER_FCN_LOAN_INIT), 0) << l.msg();
    ASSERT_NE(l.w.w_wadp, nullptr);
    const RML_RUN *rp = l.w.w_wadp->wad_rmlp;
    ASSERT_NE(rp, nullptr);
    EXPECT_EQ(l.w.w_pay_type, 12);
    EXPECT_EQ(l.w.w_def_type, '^');
    EXPECT_EQ(l.w.w_has_draws, 0);
    EXPECT_EQ(rp->rml_has_draws, 1);
    EXPECT_EQ(rp->rml_max_claim_amt, 200000.0);
    EXPECT_EQ(rp->rml_principal_limit_amt, 120000.0);
    EXPECT_EQ(rp->rml_available_loc_amt, 50000.0);
    EXPECT_EQ(rp->rml_avail_init, 30000.0);
    EXPECT_EQ(rp->rml_init_limit_per, 12);
    EXPECT_EQ(l.w.w_sched_kind, 3);

    l.w.w_per = 1;
    l.w.w_bal = 100000;
    ASSERT_EQ(l.step(USER_1PER_FCN_CURPER_TERMS), 0) << l.msg();
    EXPECT_EQ(rp->rml_pay_on, 0);
    EXPECT_DOUBLE_EQ(rp->rml_sched_pmt_amt, 50.0);
    EXPECT_DOUBLE_EQ(rp->rml_serv_amt, 25.0);
    EXPECT_NEAR(rp->rml_draw_amt, 2000.0, 1e-9);
    EXPECT_NEAR(rp->rml_mip_amt, 0.5 * 100000 / 1200.0, 1e-9);
    EXPECT_EQ(l.w.w_bal, 100000.0);
    EXPECT_EQ(l.w.w_has_draws, 0);

    l.w.w_grossrate_frac = 0.005;
    ASSERT_EQ(l.step(USER_1PER_FCN_CURPER_RML_DRAW), 0) << l.msg();
    const double m = 1 + 0.5 / 1200.0 + 0.005;
    EXPECT_NEAR(rp->rml_principal_limit_amt, 120000 * m, 1e-8);
    EXPECT_NEAR(rp->rml_available_loc_amt, 50000 * m - 2000, 1e-8);
    EXPECT_NEAR(rp->rml_avail_init, 28000.0, 1e-9);
    EXPECT_NEAR(l.w.w_curpmt, -(0.5 * 100000 / 1200.0 + 25 + 50 + 2000), 1e-9);
}

// The loan's delinquent balance and cash-flow adjustments in a subset
// group: the thin deal's group table gets one more group, a plain subset
// group of the pool, with each membership code. A loan of 100000 at a 2 %
// delinquency rate is 2000 delinquent at the end of period 1, and adjusts
// by 30 of the third kind in the period. The delinquent balance is a
// balance (codes 1 and 3: in at the end), the adjustment a flow (codes 1
// and 2: in at the start).
TEST(LoanStepLines, DelinquencyAndAdjustmentsIntoSubsetGroups)
{
    const struct Row {
        int code;
        double delinq, cfadj;
    } rows[] = {{1, 2000, 30}, {2, 0, 30}, {3, 2000, 0}, {0, 0, 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.code);
        LineCall l;
        ASSERT_NE(l.c, nullptr);
        CMO *c = l.c;
        GROUP *gp = c->cmo_vgroupp[l.pip->pi_groupno];
        ASSERT_NE(gp, nullptr);
        GROUP **const vg_was = c->cmo_vgroupp;
        const int max_was = c->cmo_max_groupno;
        const unsigned char nsub_was = c->cmo_n_subset_groups;
        PI_SUBSET_GROUPS *const rec_was = l.pip->pi_subset_groups;
        double *const vdelinq_was = gp->group_vdelinq;
        double *const rates_was = c->cmo_vdelinq_rates;
        const int32_t n_was = c->cmo_n_delinq_rates;

        std::vector<GROUP *> vg(vg_was, vg_was + max_was + 1);
        GROUP sg{};
        sg.group_no = max_was + 1;
        vg.push_back(&sg);
        c->cmo_vgroupp = vg.data();
        c->cmo_max_groupno = max_was + 1;
        c->cmo_n_subset_groups = 1;
        std::vector<uint16_t> groupnos{65535, (uint16_t)(max_was + 1)};
        std::vector<unsigned char> codes{0, (unsigned char)r.code};
        PI_SUBSET_GROUPS rec{1, groupnos.data(), codes.data(), 2};
        l.pip->pi_subset_groups = &rec;

        double vdelinq[8] = {}, sdelinq[8] = {}, scfadj[7][8] = {};
        double interest[8] = {}, cash[8] = {}, prin[8] = {}, bal[8] = {};
        double rates[2] = {0, 2.0};
        gp->group_vdelinq = vdelinq;
        sg.group_vdelinq = sdelinq;
        for (int k = 0; k < 7; k++) sg.group_vcfadj[k] = scfadj[k];
        c->cmo_vdelinq_rates = rates;
        c->cmo_n_delinq_rates = 1;
        l.mb.mb_vinterest = interest;
        l.mb.mb_vcashflow = cash;
        l.mb.mb_vprincipal = prin;
        l.mb.mb_vbalance = bal;
        l.w.w_wadp = cm_alloc_wadp(c, &l.w);
        l.w.w_wadp->wad_cfadj[2] = 30;
        l.w.w_user_steps = 0x1;
        l.w.w_per = 1;
        l.w.w_bal = 100000;
        unsigned char finish[MB_STEPDATA_SIZE] = {};
        ASSERT_EQ(l.step(USER_1PER_FCN_CURPER_COLLECT, finish), 0) << l.msg();
        EXPECT_DOUBLE_EQ(vdelinq[1], 2000.0);
        EXPECT_DOUBLE_EQ(sdelinq[1], r.delinq);
        EXPECT_DOUBLE_EQ(scfadj[2][1], r.cfadj);
        EXPECT_EQ(groupnos[0], 1) << "the codes are marked as those of period 1";

        l.mb.mb_vinterest = l.mb.mb_vcashflow = l.mb.mb_vprincipal = l.mb.mb_vbalance = nullptr;
        gp->group_vdelinq = vdelinq_was;
        c->cmo_vdelinq_rates = rates_was;
        c->cmo_n_delinq_rates = n_was;
        l.pip->pi_subset_groups = rec_was;
        c->cmo_n_subset_groups = nsub_was;
        c->cmo_max_groupno = max_was;
        c->cmo_vgroupp = vg_was;
    }
}

} // namespace
