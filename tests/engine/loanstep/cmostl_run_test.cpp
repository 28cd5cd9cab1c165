// Student loans in the projection on a hand-built loan of the thin deal:
// the status change in force by age, the annuity tables (rate 0 gives
// A / n), the IBR start stretching the term, IBR subsidy and deferral, the
// subsidy and special-allowance delay queues, the haircuts, the
// consolidation-fee proration, the guarantee's severities, capitalisation
// at a move into repayment, the IBR payoff, and the status cohorts: their
// balances add up to the loan's every period, a move of share from REPAY
// to FORBEARANCE moves balance in that period, a prepayment of a cohort
// that may not prepay is paid by the others, the aging conveyor keeps its
// total, saved membership codes come back, and a spread longer than 1237
// slots stays within the scratch area it grows. Expected values are
// worked by hand in the comments.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmopars.h"
#include "engine/loanstep/cmombs_user.h"
#include "engine/loanstep/cmostl_run.h"
#include "engine/period/cmopay_aggun.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl.h"
#include "support/deal_trap.h"
#include "support/thin_open.h"

namespace {

constexpr int kN = 64;

struct StlLoan {
    testsupport::ThinDealOpen d;
    CMO *c = nullptr;
    POOL_INFO pi{};
    CMO_PISERV_INFO serv{};
    PI_STL stl{};
    MB mb{};
    MB_WORK w{};
    WAD wad{};
    std::vector<std::vector<double>> v = std::vector<std::vector<double>>(8, std::vector<double>(kN, 0.0));
    std::vector<std::vector<double>> misc = std::vector<std::vector<double>>(9, std::vector<double>(kN, 0.0));
    GROUP *g = nullptr;
    StlLoan()
    {
        if (!d.h) return;
        c = d.h->qelm_cmop;
        pi.pi_groupno = c->cmo_mpip->pi_groupno;
        pi.pi_servp = &serv;
        serv.cmpiserv_stlp = &stl;
        double **vs[] = {&mb.mb_vinterest,       &mb.mb_vprincipal, &mb.mb_vcashflow,   &mb.mb_vbalance,
                         &mb.mb_vschedprincipal, &mb.mb_vservfeeamt, &mb.mb_vlossprincipal, &mb.mb_vrecovprincipal};
        for (int i = 0; i < 8; i++) *vs[i] = v[i].data();
        mb.mb_workp = &w;
        w.w_wadp = &wad;
        w.w_remterm = 100;
        w.w_max_per = 600;
        w.w_surv_frac = w.w_bal_mult = 1.0;
        stl.pistl_isp_pay_period = 1;
        stl.pistl_sap_pay_period = 1;
        stl.stl_state.stl_isp_to_next_pay = 1;
        stl.stl_state.stl_sap_to_next_pay = 1;
        stl.stl_state.stl_isp_start_frac = stl.stl_state.stl_cons_start_frac = -1;
        g = cm_groupp_or_die(c, pi.pi_groupno);
        for (int i = 0; g && i < 9; i++) g->group_vstl_misc[i] = misc[i].data();
    }
    ~StlLoan()
    {
        if (!c) return;
        for (int i = 0; g && i < 9; i++) g->group_vstl_misc[i] = nullptr;
        cm_stl_free_state(c, &stl.stl_state);
        cm_free_stl_status_change_list(c, &stl.pistl_wstl.wstl_changes);
    }
    STL_STATE &st() { return stl.stl_state; }
    int end(int p)
    {
        w.w_per = (int16_t)p;
        return run_trapped(c, [&] { cm_stl_curper_end(c, &pi, &mb, &w, &wad); });
    }
    // A standardized variable of the type with the constant value.
    void stdvar(int type, const char *value)
    {
        const int varno = cm_addnew_symvar(c, ("#STLV" + std::to_string(type)).c_str(), 0.0);
        DEFINEVAR *dvp = cm_addnew_definevar(c, nullptr);
        dvp->dv_kind = DV_KIND_DYNAMIC;
        dvp->dv_varno = varno;
        dvp->dv_stdvar_type = (int16_t)type;
        dvp->dv_formula = cm_pars_expr_str(c, value);
        cm_symvar_entry(c, varno)->symvar_definevarp = dvp;
        c->cmo_stdvar_vars[type] = varno;
    }
    std::string msg() const { return cm_cmoerrp(c)->cmoerr_msgbuf; }
};

TEST(StudentLoanStatus, ChangeInForceAndPaymentsOutsideRepayment)
{
    StlLoan l;
    ASSERT_NE(l.c, nullptr);
    // SCHOOL from the start, GRACE from month 12, REPAY from 18, IN_IBR from 40.
    l.stl.pistl_status = STL_SCHOOL;
    cm_addto_stl_status_change_list(l.c, &l.stl.pistl_wstl, 40, STL_IN_IBR);
    cm_addto_stl_status_change_list(l.c, &l.stl.pistl_wstl, 12, STL_GRACE);
    cm_addto_stl_status_change_list(l.c, &l.stl.pistl_wstl, 18, STL_REPAY);
    const struct {
        int first_fee_per, age, want; // want: status, -1 none
    } rows[] = {{0, 12, -1}, {0, 13, STL_GRACE}, {0, 19, STL_REPAY}, {0, 40, STL_REPAY}, {0, 41, STL_IN_IBR},
                {6, 18, -1}, {6, 19, STL_GRACE}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.age);
        l.st().stl_first_fee_per = r.first_fee_per;
        const STL_STCHG *ch = cm_get_cur_stchgp(l.c, &l.stl, &l.st(), r.age);
        EXPECT_EQ(ch ? ch->stchg_status : -1, r.want);
    }
    // Once the stretch has started its own change to REPAY decides.
    l.st().stl_first_fee_per = 0;
    l.st().stl_model = 2;
    STL_STCHG own{nullptr, STL_REPAY, 20};
    l.st().stl_tsf_stchgp = &own;
    EXPECT_EQ(cm_get_cur_stchgp(l.c, &l.stl, &l.st(), 21), &own);
    EXPECT_EQ(cm_get_cur_stchgp(l.c, &l.stl, &l.st(), 20)->stchg_status, STL_REPAY) << "the list's REPAY from 18";
    l.st().stl_tsf_stchgp = nullptr;

    // A status brings a payment with a minimum payment, with interest not
    // deferred and no subsidy, or with principal not deferred.
    l.stl.pistl_int_defer[STL_GRACE] = l.stl.pistl_prn_defer[STL_GRACE] = 1;
    EXPECT_EQ(cm_non_repay_status_with_payment(l.c, nullptr, &l.stl, 0, STL_GRACE), 0);
    l.stl.pistl_minpmt_amt[STL_GRACE] = 25;
    EXPECT_EQ(cm_non_repay_status_with_payment(l.c, nullptr, &l.stl, 0, STL_GRACE), 1);
    l.stl.pistl_minpmt_amt[STL_GRACE] = 0;
    l.stl.pistl_int_defer[STL_GRACE] = 0;
    EXPECT_EQ(cm_non_repay_status_with_payment(l.c, nullptr, &l.stl, 0, STL_GRACE), 1);
    l.stl.pistl_isp = 1;
    EXPECT_EQ(cm_non_repay_status_with_payment(l.c, nullptr, &l.stl, 0, STL_GRACE), 0);
    l.stl.pistl_prn_defer[STL_GRACE] = 0;
    EXPECT_EQ(cm_non_repay_status_with_payment(l.c, nullptr, &l.stl, 0, STL_GRACE), 1);
    l.c->cmo_stl_interim_not_eligible = 1;
    EXPECT_EQ(cm_non_repay_status_with_payment(l.c, nullptr, &l.stl, 0, STL_GRACE), 0);
    l.c->cmo_stl_interim_not_eligible = 0;
}

TEST(StudentLoanStretch, AnnuityTablesAndRecast)
{
    StlLoan l;
    ASSERT_NE(l.c, nullptr);
    STL_STATE &s = l.st();
    // Rate 0: growth 1 and annuity k, so A over n periods is A / n.
    EXPECT_DOUBLE_EQ(cm_stl_tsf_comp_pi(l.c, &s, 4, 0, 100.0), 25.0);
    EXPECT_DOUBLE_EQ(cm_stl_tsf_comp_pi(l.c, &s, 4, 1, 25.0), 100.0);
    // 1 % a period: 1000 over 12 periods pays 1000 x 0.01 / (1 - 1.01^-12) = 88.8488.
    cm_stl_tsf_reset_amort_rate(l.c, &s, 0.01);
    EXPECT_EQ(s.stl_tsf_n, 0) << "a new rate empties the tables";
    EXPECT_NEAR(cm_stl_tsf_comp_pi(l.c, &s, 12, 0, 1000.0), 88.848789, 1e-6);
    EXPECT_NEAR(cm_stl_tsf_comp_pi(l.c, &s, 12, 1, 88.848789), 1000.0, 1e-4);
    // Tables longer than their first room grow.
    const int far = l.c->cmo_max_cf_vectsize + 100;
    EXPECT_NEAR(cm_stl_tsf_comp_pi(l.c, &s, far, 0, 1.0), 0.01 / (1 - std::pow(1.01, -far)), 1e-12);
    EXPECT_GE(s.stl_tsf_n, far);

    // Recast: buckets of remaining term 12 (1000) and 24 (500) from period 1.
    cm_stl_bucket_room(l.c, &s, 24);
    s.stl_vbucket[12] = 1000;
    s.stl_vbucket[24] = 500;
    s.stl_bucket_first = 12;
    s.stl_bucket_last = 24;
    cm_stl_tsf_recast(l.c, 1, &l.w, &s, 0.01);
    EXPECT_NEAR(l.w.w_curpmt, 88.848789 + 500 * 0.01 / (1 - std::pow(1.01, -24)), 1e-6);
}

TEST(StudentLoanPeriod, IbrStartPaymentsAndGuarantee)
{
    // IN_IBR from month 40: the term becomes 341 (month 40 + 301) when it is
    // not beyond 340, capped by the last period the run may project.
    const struct {
        int remterm, max_per, want;
    } rows[] = {{200, 600, 341}, {340, 600, 341}, {360, 600, 360}, {200, 320, 320}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.remterm);
        STL_STATE s{};
        MB_WORK w{};
        w.w_remterm = (int16_t)r.remterm;
        w.w_max_per = (int16_t)r.max_per;
        EXPECT_EQ(cm_stl_ibr_start(&s, &w, 41, 40), 1);
        EXPECT_EQ(w.w_remterm, r.want);
        EXPECT_EQ(s.stl_status5_per, 40);
        EXPECT_EQ(cm_stl_ibr_start(&s, &w, 42, 40), 0) << "only in the first IBR period";
    }

    StlLoan l;
    ASSERT_NE(l.c, nullptr);
    STL_STATE &s = l.st();
    s.stl_status5_per = 40;
    s.stl_ibr_base_pmt = 100;
    l.stl.pistl_ibr_pmt_frac = 0.3;
    // Payment 30 against interest 50: subsidised for 36 months with ISP ...
    l.stl.pistl_isp = 1;
    EXPECT_DOUBLE_EQ(cm_stl_ibr_payment(l.c, &l.stl, &s, &l.w, 76, 50), 50);
    EXPECT_DOUBLE_EQ(s.stl_isp_base, 20);
    EXPECT_DOUBLE_EQ(l.w.w_defint_per, 0);
    // ... deferred afterwards.
    EXPECT_DOUBLE_EQ(cm_stl_ibr_payment(l.c, &l.stl, &s, &l.w, 77, 50), 30);
    EXPECT_DOUBLE_EQ(l.w.w_defint_per, 20);
    // A factor vector by month of IBR, its last entry from then on.
    const double f[] = {0.5, 0.6};
    s.stl_ibr_vfactors = f;
    s.stl_ibr_n_factors = 2;
    EXPECT_DOUBLE_EQ(cm_stl_ibr_payment(l.c, &l.stl, &s, &l.w, 41, 10), 50);
    EXPECT_DOUBLE_EQ(cm_stl_ibr_payment(l.c, &l.stl, &s, &l.w, 90, 10), 60);
    s.stl_ibr_vfactors = nullptr;
    // POST_IBR: as REPAY up to 120 months after the IBR start, then capped.
    l.w.w_defint_per = 0;
    EXPECT_DOUBLE_EQ(cm_stl_post_ibr_payment(&s, &l.w, 160, 150, 40), 150);
    EXPECT_DOUBLE_EQ(cm_stl_post_ibr_payment(&s, &l.w, 161, 150, 40), 100);
    EXPECT_DOUBLE_EQ(cm_stl_post_ibr_payment(&s, &l.w, 161, 30, 40), 30);
    EXPECT_DOUBLE_EQ(l.w.w_defint_per, 10);

    // A 98 % principal guarantee without a servicer-reject variable: severity 0.02
    // (GUAR_PCT 98:90: the first percentage is the principal's, the second the interest's).
    l.stl.pistl_guar = 1;
    l.stl.pistl_guar_pct1 = 98;
    l.stl.pistl_guar_pct2 = 90;
    cm_stl_set_guarantee(l.c, &l.pi, &l.stl, &l.w);
    EXPECT_NEAR(l.w.w_severity, 0.02, 1e-12);
    EXPECT_NEAR(l.w.w_intsev, 0.10, 1e-12);
    EXPECT_EQ(l.w.w_sev_state, 1);
    EXPECT_EQ(l.w.w_intsev_on, 1);
    // A servicer-reject rate of 50 % halves the guarantee: 1 - 0.98 x 0.5.
    l.stdvar(STDVAR_STL_SERVREJ_RATE, "50");
    ASSERT_EQ(run_trapped(l.c, [&] { cm_stl_set_guarantee(l.c, &l.pi, &l.stl, &l.w); }), 0) << l.msg();
    EXPECT_NEAR(l.w.w_severity, 0.51, 1e-12);
}

TEST(StudentLoanPeriod, CapitalisationAtAMoveIntoRepayment)
{
    StlLoan l;
    ASSERT_NE(l.c, nullptr);
    // GRACE from the start, REPAY from month 6: period 6 capitalises.
    l.st().stl_status = STL_GRACE;
    cm_addto_stl_status_change_list(l.c, &l.stl.pistl_wstl, 6, STL_REPAY);
    l.w.w_defint_bal = 30;
    l.w.w_defint_per = 5;
    cm_stl_capitalise(l.c, &l.stl, &l.st(), &l.w, 5, 0);
    EXPECT_EQ(l.w.w_capint_bal, 0) << "period 5 moves nowhere";
    cm_stl_capitalise(l.c, &l.stl, &l.st(), &l.w, 6, 0);
    EXPECT_DOUBLE_EQ(l.w.w_capint_bal, 35);
    EXPECT_DOUBLE_EQ(l.w.w_defint_per, -30);
    EXPECT_DOUBLE_EQ(l.st().stl_capint, 35);
    // By the countdown outside repayment.
    l.w.w_defint_per = 0;
    l.st().stl_intcap_cnt = 1;
    cm_stl_capitalise(l.c, &l.stl, &l.st(), &l.w, 2, 3);
    EXPECT_DOUBLE_EQ(l.w.w_capint_bal, 30);
    EXPECT_EQ(l.st().stl_intcap_cnt, 3);
}

TEST(StudentLoanPeriodEnd, SubsidyAllowanceAndFees)
{
    StlLoan l;
    ASSERT_NE(l.c, nullptr);
    ASSERT_NE(l.g, nullptr);
    STL_STATE &s = l.st();
    l.w.w_bal = 1000;

    // Interest subsidy in GRACE with lag 0: the period's interest (10) is
    // the government's, paid in the same period.
    l.stl.pistl_isp = 1;
    s.stl_status = STL_GRACE;
    l.mb.mb_vinterest[2] = l.mb.mb_vcashflow[2] = 10;
    ASSERT_EQ(l.end(2), 0) << l.msg();
    EXPECT_DOUBLE_EQ(s.stl_isp_pmt, 10);
    EXPECT_DOUBLE_EQ(l.mb.mb_vinterest[2], 10);
    EXPECT_DOUBLE_EQ(l.misc[3][2], 10) << "into the group's subsidy vector";
    // A haircut of 100 % pays nothing.
    l.stdvar(51, "100");
    l.mb.mb_vinterest[3] = l.mb.mb_vcashflow[3] = 10;
    ASSERT_EQ(l.end(3), 0) << l.msg();
    EXPECT_DOUBLE_EQ(s.stl_isp_pmt, 0);
    EXPECT_DOUBLE_EQ(l.mb.mb_vinterest[3], 0);
    l.stl.pistl_isp = 0;

    // Special allowance with lag 2 and a 25 % haircut: 8 earned in period
    // 4 arrives in period 6 as 6.
    l.stl.pistl_sap = 1;
    s.stl_status = STL_REPAY;
    s.stl_sap_lag = 2;
    l.stdvar(52, "25");
    const double earned[] = {8, 0, 0, 0};
    const double paid[] = {0, 0, 6, 0};
    for (int k = 0; k < 4; k++) {
        SCOPED_TRACE(k);
        s.stl_sap_accrued += earned[k];
        ASSERT_EQ(l.end(4 + k), 0) << l.msg();
        EXPECT_DOUBLE_EQ(s.stl_sap_pmt, paid[k]);
        EXPECT_DOUBLE_EQ(l.mb.mb_vinterest[4 + k], paid[k]);
    }
    l.stl.pistl_sap = 0;

    // Consolidation fee 1.2 % a year on 1000 (1 a period) with start
    // fraction 0.5 at period 10: none before it, half in it, whole after.
    l.stl.pistl_cons_fee = 1.2;
    s.stl_cons_start_per = 10;
    s.stl_cons_start_frac = 0.5;
    const double fee[] = {0, 0.5, 1.0};
    for (int k = 0; k < 3; k++) {
        SCOPED_TRACE(k);
        ASSERT_EQ(l.end(9 + k), 0) << l.msg();
        EXPECT_NEAR(s.stl_cons_fee_amt, fee[k], 1e-12);
        EXPECT_NEAR(l.mb.mb_vinterest[9 + k], -fee[k], 1e-12);
    }
    l.stl.pistl_cons_fee = 0;

    // A repayment fee is charged once, and never for a loan starting in REPAY.
    l.stl.pistl_repayment_fee = 2;
    s.stl_repay_fee_per = 12;
    l.stl.pistl_status = STL_REPAY;
    ASSERT_EQ(l.end(12), 0) << l.msg();
    EXPECT_EQ(s.stl_repay_fee_amt, 0);
    l.stl.pistl_status = STL_GRACE;
    ASSERT_EQ(l.end(12), 0) << l.msg();
    EXPECT_DOUBLE_EQ(s.stl_repay_fee_amt, 20);
    EXPECT_DOUBLE_EQ(l.w.w_bal, 1020);
    l.stl.pistl_repayment_fee = 0;
}

TEST(StudentLoanPeriodEnd, IbrPayoffAndStayingOpen)
{
    StlLoan l;
    ASSERT_NE(l.c, nullptr);
    STL_STATE &s = l.st();
    // IN_IBR from month 10: at 310 the balance and the deferred interest are paid.
    s.stl_status = STL_IN_IBR;
    s.stl_status5_per = 10;
    l.w.w_bal = 500;
    l.w.w_defint_bal = 40;
    l.w.w_remterm = 400;
    l.w.w_per = 0;
    std::vector<std::vector<double>> vs(4, std::vector<double>(400, 0.0));
    l.mb.mb_vinterest = vs[0].data();
    l.mb.mb_vprincipal = vs[1].data();
    l.mb.mb_vcashflow = vs[2].data();
    l.mb.mb_vbalance = vs[3].data();
    l.mb.mb_vschedprincipal = l.mb.mb_vservfeeamt = l.mb.mb_vlossprincipal = l.mb.mb_vrecovprincipal = nullptr;
    for (auto &m : l.misc) m.assign(400, 0.0);
    for (int i = 0; i < 9; i++) l.g->group_vstl_misc[i] = l.misc[i].data();
    l.mb.mb_vbalance[310] = 500;
    ASSERT_EQ(l.end(310), 0) << l.msg();
    EXPECT_DOUBLE_EQ(l.mb.mb_vprincipal[310], 500);
    EXPECT_DOUBLE_EQ(l.mb.mb_vinterest[310], 40);
    EXPECT_DOUBLE_EQ(l.mb.mb_vcashflow[310], 540);
    EXPECT_EQ(l.mb.mb_vbalance[310], 0);
    EXPECT_EQ(l.w.w_bal, 0);
    EXPECT_EQ(l.w.w_defint_bal, 0);

    // Paid off with subsidy still accrued: open at 1e-10, the term growing.
    s.stl_status = STL_REPAY;
    s.stl_isp_accrued = 5;
    l.w.w_remterm = 312;
    ASSERT_EQ(l.end(312), 0) << l.msg();
    EXPECT_EQ(l.w.w_bal, 1e-10);
    EXPECT_EQ(l.w.w_remterm, 313);
}

// The loan of the cohort tests: REPAY and FORBEARANCE cohorts of a loan
// under the term stretch at 1 % a period, one bucket of 1000 at remaining
// term 24 from period 1.
struct CohortLoan : StlLoan {
    CFASSUM_STL cfa{};
    CFASSUM_STL_TSF forb{};
    std::vector<double> forb_frac;
    MB cmb[4]{};
    std::vector<std::vector<double>> cv = std::vector<std::vector<double>>(4 * 8, std::vector<double>(kN, 0.0));
    explicit CohortLoan(std::vector<double> forb_share, int max_per = 600, int max_remterm = 0)
        : forb_frac(std::move(forb_share))
    {
        if (!c) return;
        w.w_max_per = (int16_t)max_per;
        forb.cfastltsf_nfrac = (int32_t)forb_frac.size();
        forb.cfastltsf_vfrac = forb_frac.data();
        forb.cfastltsf_max_remterm = max_remterm;
        cfa.cfastl_tsfp[CFASSUM_STL_TSF_STATUS_FORBEARANCE] = &forb;
        w.w_bal = 1000;
        w.w_remterm = 24;
        w.w_grossrate_frac = 0.01;
        st().stl_repay_fee_per = 0;
        cm_stl_init_tsf(c, &pi, &mb, &w, &stl, &st(), &cfa, STL_REPAY, 1);
        for (int k = 0; k < 4; k++) {
            if (!st().stl_cohortp[k]) continue;
            double **vs[] = {&cmb[k].mb_vinterest,       &cmb[k].mb_vprincipal, &cmb[k].mb_vcashflow,
                             &cmb[k].mb_vbalance,        &cmb[k].mb_vschedprincipal, &cmb[k].mb_vservfeeamt,
                             &cmb[k].mb_vlossprincipal,  &cmb[k].mb_vrecovprincipal};
            for (int i = 0; i < 8; i++) *vs[i] = cv[k * 8 + i].data();
            st().stl_cohortp[k]->stlc_mbp = &cmb[k];
        }
        cm_stl_tsf_recast(c, 1, &w, &st(), 0.01);
    }
    STL_COHORT *cohort(int k) { return st().stl_cohortp[k]; }
    // The calculator's period p on the whole loan (with a prepayment),
    // then the cohorts.
    int period(int p, double prepay = 0)
    {
        w.w_per = (int16_t)p;
        cm_stl_tsf_period(c, &pi, &stl, &st(), &w, &cfa, p, 1);
        const double i = w.w_bal * w.w_grossrate_frac;
        const double prin = std::min(w.w_curpmt - i, w.w_bal);
        w.w_bal -= prin + prepay;
        mb.mb_vinterest[p] = i;
        mb.mb_vschedprincipal[p] = prin;
        mb.mb_vprincipal[p] = prin + prepay;
        mb.mb_vcashflow[p] = i + prin + prepay;
        mb.mb_vbalance[p] = w.w_bal;
        return run_trapped(c, [&] { cm_stl_cohorts_curper_end(c, &pi, &mb, &w, &stl); });
    }
    double bucket_sum(const STL_STATE &s) const
    {
        double t = 0;
        for (int j = s.stl_bucket_first; j <= s.stl_bucket_last; j++) t += s.stl_vbucket[j];
        return t;
    }
};

TEST(StudentLoanCohorts, CohortsAddUpToTheLoanEveryPeriod)
{
    // FORBEARANCE takes no share up to period 3 and 40 % from period 4.
    CohortLoan l({0, 0, 0, 0.4});
    ASSERT_NE(l.c, nullptr);
    ASSERT_EQ(l.st().stl_model, 2);
    ASSERT_NE(l.cohort(1), nullptr);
    ASSERT_NE(l.cohort(3), nullptr);
    EXPECT_EQ(l.cohort(0), nullptr) << "no DEFERRAL assumptions";
    EXPECT_NEAR(l.w.w_curpmt, 1000 * 0.01 / (1 - std::pow(1.01, -24)), 1e-9);
    double loan_before = l.w.w_bal;
    for (int p = 1; p <= 8; p++) {
        SCOPED_TRACE(p);
        ASSERT_EQ(l.period(p), 0) << l.msg();
        const double forb = l.cohort(1)->stlc_bal, repay = l.cohort(3)->stlc_bal;
        EXPECT_NEAR(forb + repay, l.w.w_bal, 1e-9);
        EXPECT_NEAR(l.mb.mb_vbalance[p], l.w.w_bal, 1e-9);
        EXPECT_NEAR(l.bucket_sum(l.st()), l.w.w_bal, 1e-7);
        EXPECT_NEAR(l.bucket_sum(l.cohort(1)->stlc_state), forb, 1e-7);
        if (p < 4) {
            EXPECT_EQ(forb, 0);
        } else {
            // From period 4, 40 % of the loan is in FORBEARANCE: it pays
            // nothing, so it keeps its share plus the interest on it.
            EXPECT_NEAR(forb, 0.4 * 1.01 * loan_before, 1e-9);
            EXPECT_NEAR(l.cohort(1)->stlc_state.stl_capint_short, 0.4 * 0.01 * loan_before, 1e-9);
            EXPECT_DOUBLE_EQ(l.w.w_prep_haircut, 0.4) << "forbearance does not prepay";
        }
        loan_before = l.w.w_bal;
    }
}

TEST(StudentLoanCohorts, APrepaymentOfForbearanceGoesToTheOtherCohorts)
{
    // 40 % in FORBEARANCE from period 1; the loan prepays 10 in period 2.
    // FORBEARANCE's 4 of it is taken back and REPAY (the only cohort that
    // prepays, share 0.6 of 0.6) prepays it instead.
    CohortLoan l({0.4});
    ASSERT_NE(l.c, nullptr);
    ASSERT_EQ(l.period(1), 0) << l.msg();
    const double w1 = l.w.w_bal;
    ASSERT_EQ(l.period(2, 10), 0) << l.msg();
    EXPECT_NEAR(l.cohort(1)->stlc_bal, 0.4 * 1.01 * w1, 1e-9) << "forbearance keeps its share and its interest";
    EXPECT_NEAR(l.cohort(1)->stlc_mbp->mb_vprincipal[2], -0.4 * 1.01 * w1 + 0.4 * w1, 1e-9) << "no principal of its own";
    EXPECT_NEAR(l.cohort(1)->stlc_bal + l.cohort(3)->stlc_bal, l.w.w_bal, 1e-9);
    EXPECT_NEAR(l.mb.mb_vprincipal[2], l.cohort(1)->stlc_mbp->mb_vprincipal[2] + l.cohort(3)->stlc_mbp->mb_vprincipal[2], 1e-9);
    EXPECT_NEAR(l.cohort(3)->stlc_mbp->mb_vprincipal[2] - l.cohort(3)->stlc_mbp->mb_vschedprincipal[2], 10, 1e-9)
        << "REPAY prepays all 10";
}

TEST(StudentLoanCohorts, AgingMovesOnByTheShareInRepayment)
{
    // 60 % in REPAY: each entry keeps 40 % of itself and takes 60 % of the
    // entry before it, one new entry at the end; the total stays 1.
    CohortLoan l({0.4});
    ASSERT_NE(l.c, nullptr);
    cm_stl_grow_doubles(l.c, &l.st().stl_vaging, &l.st().stl_vaging_cap, 3);
    l.st().stl_vaging[2] = 1.0;
    l.st().stl_n_aging = 3;
    ASSERT_EQ(l.period(1), 0) << l.msg();
    ASSERT_EQ(l.st().stl_n_aging, 4);
    const double want[] = {0, 0, 0.4, 0.6};
    for (int i = 0; i < 4; i++) EXPECT_NEAR(l.st().stl_vaging[i], want[i], 1e-12) << i;
}

TEST(StudentLoanCohorts, SavedMembershipCodes)
{
    StlLoan l;
    ASSERT_NE(l.c, nullptr);
    uint16_t groupnos[3] = {7, 1, 2};
    unsigned char flags[3] = {0, 1, 3};
    PI_SUBSET_GROUPS sg{2, groupnos, flags, 3};
    int16_t marker = 0;
    unsigned char codes[3] = {9, 9, 9};
    cm_save_subsetg_belong(l.c, &l.pi, &sg, &marker, codes, 3);
    EXPECT_EQ(marker, 7);
    EXPECT_EQ(codes[2], 3);
    cm_save_subsetg_belong(l.c, &l.pi, nullptr, &marker, codes, 3);
    EXPECT_EQ(marker, -1) << "no record: 65535";
    // Restoring marker 0 writes the marker and leaves the codes.
    const unsigned char other[3] = {2, 2, 2};
    cm_restore_subsetg_belong(l.c, &l.pi, &sg, 0, other, 3);
    EXPECT_EQ(groupnos[0], 0);
    EXPECT_EQ(flags[1], 1);
    cm_restore_subsetg_belong(l.c, &l.pi, &sg, 5, other, 3);
    EXPECT_EQ(groupnos[0], 5);
    EXPECT_EQ(flags[1], 2);
}

// Under the term stretch a plain subset group takes each cohort's amounts
// by the cohort's own membership: 40 % of the loan in FORBEARANCE, out of
// the group, and 60 % in REPAY, in it. The loan's 10 units split 4 and 6;
// the loan's own group takes 10, the subset group REPAY's 6 (the loan's own
// code, in, would have given it all 10). The pool's codes and the deal's
// current cohort are put back, and each cohort keeps its codes marked as
// those of the period.
TEST(StudentLoanCohorts, PlainSubsetGroupsTakeEachCohortByItsOwnCodes)
{
    CohortLoan l({0.4});
    ASSERT_NE(l.c, nullptr);
    CMO *c = l.c;
    ASSERT_NE(l.g, nullptr);
    GROUP **const vg_was = c->cmo_vgroupp;
    const int max_was = c->cmo_max_groupno;
    const unsigned char nsub_was = c->cmo_n_subset_groups;
    std::vector<GROUP *> vg(vg_was, vg_was + max_was + 1);
    GROUP sg{};
    sg.group_no = max_was + 1;
    vg.push_back(&sg);
    c->cmo_vgroupp = vg.data();
    c->cmo_max_groupno = max_was + 1;
    c->cmo_n_subset_groups = 1;
    std::vector<uint16_t> groupnos{65535, (uint16_t)(max_was + 1)};
    std::vector<unsigned char> codes{0, 1};
    PI_SUBSET_GROUPS rec{1, groupnos.data(), codes.data(), 2};
    l.pi.pi_subset_groups = &rec;
    std::vector<double> units(kN, 0.0);
    sg.group_vstl_misc[7] = units.data();
    l.stl.pistl_units = 10;
    ASSERT_NE(l.cohort(1), nullptr);
    ASSERT_NE(l.cohort(3), nullptr);
    l.cohort(1)->stlc_belong_n = 1;
    l.cohort(1)->stlc_belong[1] = 0;
    l.cohort(3)->stlc_belong_n = 1;
    l.cohort(3)->stlc_belong[1] = 1;

    const int p = 1;
    l.w.w_per = p;
    cm_stl_tsf_period(c, &l.pi, &l.stl, &l.st(), &l.w, &l.cfa, p, 1);
    const double i = l.w.w_bal * l.w.w_grossrate_frac, prin = l.w.w_curpmt - i;
    l.w.w_bal -= prin;
    l.mb.mb_vinterest[p] = i;
    l.mb.mb_vschedprincipal[p] = l.mb.mb_vprincipal[p] = prin;
    l.mb.mb_vcashflow[p] = i + prin;
    l.mb.mb_vbalance[p] = l.w.w_bal;
    EXPECT_EQ(l.end(p), 0) << l.msg();
    EXPECT_NEAR(l.misc[7][p], 10, 1e-12);
    EXPECT_NEAR(units[p], 6, 1e-12);
    EXPECT_EQ(groupnos[0], p);
    EXPECT_EQ(codes[1], 1);
    EXPECT_EQ(c->cmo_stl_cohortp, nullptr);
    EXPECT_EQ(l.cohort(1)->stlc_belong_n, p);
    EXPECT_EQ(l.cohort(1)->stlc_belong[1], 0);

    l.pi.pi_subset_groups = nullptr;
    c->cmo_n_subset_groups = nsub_was;
    c->cmo_max_groupno = max_was;
    c->cmo_vgroupp = vg_was;
}

TEST(StudentLoanCohorts, ALongSpreadStaysInItsScratchArea)
{
    // A FORBEARANCE cohort of the whole loan at 5 % a period whose bucket of
    // remaining term 70 cannot be amortised: its spread runs the whole count
    // of 1400 - 1 - 69 + 1 = 1331 slots, beyond the 1237 of a fixed area.
    CohortLoan l({1.0}, 1412, 1400);
    ASSERT_NE(l.c, nullptr);
    l.w.w_grossrate_frac = 0.05;
    cm_stl_tsf_reset_amort_rate(l.c, &l.st(), 0.05);
    l.st().stl_vbucket[24] = 0;
    cm_stl_bucket_room(l.c, &l.st(), 70);
    l.st().stl_vbucket[70] = 1000;
    l.st().stl_bucket_first = l.st().stl_bucket_last = 70;
    cm_stl_tsf_recast(l.c, 1, &l.w, &l.st(), 0.05);
    l.w.w_remterm = 70;
    ASSERT_EQ(l.period(1), 0) << l.msg();
    CMOENV *envp = cm_cmoenvp(l.c);
    EXPECT_GE(envp->cmoenv_stl_scratch_cap, 1332);
    EXPECT_NEAR(l.cohort(1)->stlc_bal, 1050, 1e-6) << "the cohort pays nothing: balance plus interest";
    EXPECT_NEAR(l.w.w_bal, 1050, 1e-6);
}

// A student loan of the thin deal's pool driven through the step callback:
// set-up (step 0), then the period terms (step 1) of each period, with the
// calculator's own moves between periods done by hand.
struct StlCall {
    testsupport::ThinDealOpen d;
    CMO *c = nullptr;
    POOL_INFO *pip = nullptr;
    CMO_PISERV_INFO serv{};
    PI_STL stl{};
    MB_WORK w{};
    MB mb{};
    CMO_PISERV_INFO *serv_was = nullptr;
    StlCall()
    {
        if (!d.h) return;
        c = d.h->qelm_cmop;
        pip = c->cmo_mpip;
        serv_was = pip->pi_servp;
        pip->pi_servp = &serv;
        serv.cmpiserv_stlp = &stl;
        mb.mb_workp = &w;
        w.w_bal_mult = w.w_surv_frac = 1.0;
        w.w_max_per = 600;
        for (int &k : stl.pistl_indextype) k = -1;
        for (int &k : stl.pistl_sap_indextype) k = -1;
    }
    ~StlCall()
    {
        if (!pip) return;
        cm_free_wadp(c, &w.w_wadp, 0);
        cm_stl_free_state(c, &stl.stl_state);
        cm_free_stl_status_change_list(c, &stl.pistl_wstl.wstl_changes);
        pip->pi_servp = serv_was;
    }
    int step(int s, int per)
    {
        w.w_per = (int16_t)per;
        return run_trapped(c, [&] { cm_mb_user_1per_fcn(c, pip, &mb, s, nullptr); });
    }
    std::string msg() const { return cm_cmoerrp(c)->cmoerr_msgbuf; }
};

TEST(StudentLoanCallback, GraceAccruesThenRepaymentCapitalisesAndPays)
{
    // 12 000 at 6 % in GRACE with its interest deferred, REPAY from month
    // 2, a remaining term of 122 months.
    StlCall l;
    ASSERT_NE(l.c, nullptr);
    l.stl.pistl_status = STL_GRACE;
    l.stl.pistl_int_defer[STL_GRACE] = l.stl.pistl_prn_defer[STL_GRACE] = 1;
    l.stl.pistl_nmon_to_repay = 7; // replaced by the list's REPAY start
    l.stl.pistl_repay_term = 120;
    l.stl.pistl_sap = 1;
    l.stl.pistl_sap_margin[STL_REPAY] = 8;
    cm_addto_stl_status_change_list(l.c, &l.stl.pistl_wstl, 2, STL_REPAY);
    l.w.w_bal = 12000;
    l.w.w_grossrate = 6.0;
    l.w.w_remterm = 122;
    l.w.w_prep_type = 'C';
    l.w.w_smm = 0.01;
    ASSERT_EQ(l.step(USER_1PER_FCN_LOAN_INIT, 0), 0) << l.msg();
    const STL_STATE &E = l.stl.stl_state;
    EXPECT_EQ(E.stl_repay_fee_per, 2);
    EXPECT_EQ(E.stl_amort_per, 2);
    EXPECT_EQ(E.stl_repay_term, 120);
    EXPECT_EQ(l.w.w_pay_type, 1);

    struct Row {
        int per;
        int status;
        double defint_per, capint_bal, stl_capint, pmt, orig_bal_alt;
        char prep_type;
        double sap_new;
    };
    // f is the period's rate fraction; with f = 0.005: GRACE defers 60 a
    // period and pays nothing; the move into REPAY at month 2 capitalises
    // 60 + 60 in period 2 (w_defint_per -60 takes the balance back); in
    // period 3 the 12 120 amortises over 120 months: 12 120 f / (1 - (1 +
    // f)^-120) = 134.5556 at 0.005, and period 4 keeps it. stl_capint
    // holds the period's capitalisation only.
    const double f = 0.005;
    const double pmt = 12120 * f / (1 - std::pow(1 + f, -120));
    // The special allowance of REPAY, 8 % over the 6 % coupon, is
    // 12 120 x 2 / 1200 = 20.2; in GRACE 0 - 6 is floored at 0.
    const Row rows[] = {{1, STL_GRACE, 60, 0, 0, 0, 12060, 'F', 0},
                        {2, STL_GRACE, -60, 120, 120, 0, 12120, 'F', 0},
                        {3, STL_REPAY, 0, 0, 0, pmt, 12120, 'C', 20.2},
                        {4, STL_REPAY, 0, 0, 0, pmt, 12120, 'C', 20.2}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.per);
        ASSERT_EQ(l.step(USER_1PER_FCN_CURPER_TERMS, r.per), 0) << l.msg();
        EXPECT_NEAR(l.w.w_grossrate_frac, f, 1e-12) << "the thin deal accrues 30/360";
        EXPECT_EQ(E.stl_status, r.status);
        EXPECT_NEAR(l.w.w_defint_per, r.defint_per, 1e-9);
        EXPECT_NEAR(l.w.w_capint_bal, r.capint_bal, 1e-9);
        EXPECT_NEAR(E.stl_capint, r.stl_capint, 1e-9);
        EXPECT_NEAR(l.w.w_curpmt, r.pmt, 1e-4);
        EXPECT_NEAR(l.w.w_orig_bal_alt, r.orig_bal_alt, 1e-9);
        EXPECT_EQ(l.w.w_prep_type, r.prep_type) << "prepayments off outside repayment";
        EXPECT_NEAR(E.stl_sap_new, r.sap_new, 1e-9);
        // The calculator's part: deferral and capitalisation into the balance.
        l.w.w_defint_bal += l.w.w_defint_per;
        l.w.w_bal += l.w.w_capint_bal;
        if (r.per == 1) {
            // What survives of the loan cuts the capitalisation of the part
            // that left: 120 x (1 - 0.75) = 30 (step 30).
            MB_WORK keep = l.w;
            const double capint = l.stl.stl_state.stl_capint;
            l.w.w_capint_bal = 120;
            l.stl.stl_state.stl_capint = 120;
            l.w.w_surv_frac = 0.75;
            ASSERT_EQ(l.step(USER_1PER_FCN_STL_CAPINT_REDUCE, 1), 0) << l.msg();
            EXPECT_DOUBLE_EQ(l.w.w_capint_bal, 90);
            EXPECT_DOUBLE_EQ(l.stl.stl_state.stl_capint, 90);
            l.w = keep;
            l.stl.stl_state.stl_capint = capint;
        }
    }
    // The run's interest reduction of 0.5 is made up by the allowance:
    // 12 120 x (2 + 0.5) / 1200 = 25.25 (the loan's net coupon of 6 leaves
    // the 0.5 uncut).
    CFASSUM &cfa = l.d.h->qelm_cfassum;
    double cut[2] = {0, 0.5};
    cfa.cfa_int_reduce_nrate = 1;
    cfa.cfa_int_reduce_vrate = cut;
    const int rc = l.step(USER_1PER_FCN_CURPER_TERMS, 5);
    cfa.cfa_int_reduce_nrate = 0;
    cfa.cfa_int_reduce_vrate = nullptr;
    ASSERT_EQ(rc, 0) << l.msg();
    EXPECT_NEAR(l.stl.stl_state.stl_sap_new, 25.25, 1e-9);
}

TEST(StudentLoanCallback, CouponRebuildAndBorrowerBenefits)
{
    // Repayment starts at month 2 without a reset (option 0) and without a
    // stored index value: the coupon is rebuilt from the current 6 % less
    // the GRACE margin 2, plus the REPAY margin 3: 7 %.
    {
        StlCall l;
        ASSERT_NE(l.c, nullptr);
        l.stl.pistl_status = STL_GRACE;
        l.stl.pistl_margin[STL_GRACE] = 2;
        l.stl.pistl_margin[STL_REPAY] = 3;
        l.stl.pistl_ratecap[STL_REPAY] = 10;
        l.stl.pistl_indextype[STL_REPAY] = 0;
        l.stl.pistl_repay_term = 120;
        cm_addto_stl_status_change_list(l.c, &l.stl.pistl_wstl, 2, STL_REPAY);
        l.w.w_bal = 12000;
        l.w.w_grossrate = 6.0;
        l.w.w_remterm = 122;
        ASSERT_EQ(l.step(USER_1PER_FCN_LOAN_INIT, 0), 0) << l.msg();
        ASSERT_EQ(l.step(USER_1PER_FCN_CURPER_TERMS, 3), 0) << l.msg();
        EXPECT_DOUBLE_EQ(l.w.w_grossrate, 7.0);
        EXPECT_NEAR(l.w.w_grossrate_frac, 7.0 / 1200, 1e-12);
    }
    // A loan in REPAY from the start with one benefit of threshold 0:
    // a rate cut of 0.25 comes off the coupon, one below 1e-8 changes
    // nothing, a balance cut of 150 % (mode 0) leaves no balance and one of
    // 40 % leaves 60 %.
    const struct {
        int kind;
        double amount, bal, coupon, used;
    } rows[] = {{0, 0.25, 1000, 5.75, 0.25}, {0, 5e-9, 1000, 6.0, 0}, {1, 150, 0, 6.0, 0}, {1, 40, 600, 6.0, 0}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.amount);
        StlCall l;
        ASSERT_NE(l.c, nullptr);
        CMOBP bp{};
        bp.cmobp_type = r.kind;
        bp.cmobp_amount = r.amount;
        CMOBP *programs[] = {&bp, nullptr};
        double fracs[] = {1.0, 0};
        LOAN_BP_LIST list{programs, fracs};
        l.stl.pistl_bplist = &list;
        l.stl.pistl_status = STL_REPAY;
        l.w.w_bal = 1000;
        l.w.w_grossrate = 6.0;
        l.w.w_remterm = 100;
        ASSERT_EQ(l.step(USER_1PER_FCN_LOAN_INIT, 0), 0) << l.msg();
        ASSERT_EQ(l.step(USER_1PER_FCN_CURPER_TERMS, 1), 0) << l.msg();
        EXPECT_NEAR(l.w.w_bal, r.bal, 1e-9);
        EXPECT_NEAR(l.w.w_grossrate, r.coupon, 1e-12);
        EXPECT_NEAR(l.stl.stl_state.stl_benefit_rate_used, r.used, 1e-12);
        l.stl.pistl_bplist = nullptr;
    }
}

TEST(StudentLoanCallback, AStatusOutOfRangeStops)
{
    StlCall l;
    ASSERT_NE(l.c, nullptr);
    l.stl.pistl_status = 9;
    l.w.w_bal = 1000;
    l.w.w_remterm = 100;
    ASSERT_EQ(l.step(USER_1PER_FCN_LOAN_INIT, 0), 0) << l.msg();
    EXPECT_NE(l.step(USER_1PER_FCN_CURPER_TERMS, 1), 0);
    EXPECT_NE(l.msg().find("student-loan status outside 0 .. 6"), std::string::npos) << l.msg();
}

// Whether a student loan may default in the next period, by its status
// then, its default switch (3 not decided, 2 and 1 by the deal, 0 off) and
// the deal's STL_DEF_ALL_STATUS variable T (0 without one): REPAY always;
// IN_IBR and POST_IBR unless both the switch and T are 3; FORBEARANCE with
// a switch of 1 or T of 1; the other statuses with a switch of 1 or 2 or T
// of 1 or 2. Without a projection the switch counts as 0 and the terms'
// status decides.
TEST(StudentLoanStatus, MayDefaultNextPeriod)
{
    StlLoan l;
    ASSERT_NE(l.c, nullptr);
    int tvar[4] = {0};
    for (int t = 1; t <= 3; t++) {
        l.stdvar(STDVAR_STL_DEF_ALL_STATUS, std::to_string(t).c_str());
        tvar[t] = l.c->cmo_stdvar_vars[STDVAR_STL_DEF_ALL_STATUS];
        l.c->cmo_stdvar_vars[STDVAR_STL_DEF_ALL_STATUS] = 0;
    }
    const struct Row {
        int status, def_ok, t;
        bool projecting;
        int want;
    } rows[] = {
        {STL_REPAY, 0, 0, true, 1},       {STL_IN_IBR, 3, 0, true, 1},      {STL_IN_IBR, 3, 3, true, 0},
        {STL_POST_IBR, 2, 3, true, 1},    {STL_FORBEARANCE, 1, 0, true, 1}, {STL_FORBEARANCE, 2, 2, true, 0},
        {STL_FORBEARANCE, 0, 1, true, 1}, {STL_SCHOOL, 2, 0, true, 1},      {STL_GRACE, 0, 2, true, 1},
        {STL_DEFERRAL, 3, 3, true, 0},    {STL_DEFERRAL, 0, 0, true, 0},    {STL_DEFERRAL, 1, 0, false, 0},
        {STL_DEFERRAL, 1, 2, false, 1},   {STL_IN_IBR, 3, 3, false, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "status " << r.status << " switch " << r.def_ok << " T " << r.t
                                        << (r.projecting ? "" : " static"));
        l.stl.pistl_status = r.status;
        l.st().stl_def_ok = r.def_ok;
        l.c->cmo_stdvar_vars[STDVAR_STL_DEF_ALL_STATUS] = tvar[r.t];
        int got = -1;
        ASSERT_EQ(run_trapped(l.c, [&] { got = cm_stl_can_def_next_per(l.c, &l.pi, r.projecting ? &l.w : nullptr); }), 0)
            << l.msg();
        EXPECT_EQ(got, r.want);
    }
    // The status change in force next period decides in a projection: a
    // loan in SCHOOL that is in REPAY from its first month may default.
    l.c->cmo_stdvar_vars[STDVAR_STL_DEF_ALL_STATUS] = 0;
    l.stl.pistl_status = STL_SCHOOL;
    l.st().stl_def_ok = 0;
    cm_addto_stl_status_change_list(l.c, &l.stl.pistl_wstl, 0, STL_REPAY);
    l.w.w_per = 0;
    EXPECT_EQ(cm_stl_can_def_next_per(l.c, &l.pi, &l.w), 1);
    EXPECT_EQ(cm_stl_can_def_next_per(l.c, &l.pi, nullptr), 0);
}

} // namespace
