// Swap and credit-default assets at period end, on hand-built pools of
// the thin deal: the ring slot of a period, a CPS covering half of its
// reference, the capped interest-shortfall protection and its payback, a
// funded CDS in its last period, a reference share of 0, and a swap that
// reads a period its reference has not recorded (not yet, or overwritten
// by a reference that ran four periods ahead). Expected values are worked
// by hand in the comments.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_special.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/loanstep/cmombs_swap.h"
#include "engine/loanstep/cmombs_user.h"
#include "engine/lang/cmopars.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "formula/parseval.h"
#include "support/deal_trap.h"
#include "support/thin_open.h"

namespace {

constexpr int kN = 16;

// One pool with its servicing record, calculator block and work record.
struct Pool {
    POOL_INFO pi{};
    CMO_PISERV_INFO serv{};
    MB mb{};
    MB_WORK w{};
    double v[16][kN] = {};
    Pool(const char *name, int agency)
    {
        snprintf(pi.pi_pnum, sizeof pi.pi_pnum, "%s", name);
        pi.pi_agency = agency;
        pi.pi_servp = &serv;
        pi.pi_workp = &w;
        mb.mb_workp = &w;
        double **vs[] = {&mb.mb_vinterest,      &mb.mb_vprincipal,    &mb.mb_vcashflow,   &mb.mb_vbalance,
                         &mb.mb_vschedprincipal, &mb.mb_vperf_balance, &mb.mb_vlossinterest, &mb.mb_vlossprincipal,
                         &mb.mb_vrecovprincipal, &mb.mb_vdefaultamt,   &mb.mb_vextra3,   &mb.mb_vextra4,
                         &mb.mb_vextra1,       &mb.mb_vextra2,       &mb.mb_vunrealized_writedownaccum,
                         &mb.mb_vimplied_writedown};
        for (int i = 0; i < 16; i++) *vs[i] = v[i];
        w.w_remterm = 10;
        w.w_surv_frac = w.w_bal_mult = 1.0;
    }
};

struct SwapDeal {
    testsupport::ThinDealOpen d;
    CMO *c = nullptr;
    Pool ref{"REF1", 1};
    unsigned char adj_was = 0;
    int chk_was = 0;
    SwapDeal()
    {
        if (!d.h) return;
        c = d.h->qelm_cmop;
        adj_was = c->cmo_loan_adj_on;
        chk_was = cm_cmoerrp(c)->cmoerr_errchk_level;
        cm_cmoerrp(c)->cmoerr_errchk_level = 1;
        ref.serv.cmpiserv_ref_pip = &ref.pi;
        ref.serv.cmpiserv_ref_pct = 100.0;
    }
    ~SwapDeal()
    {
        if (!c) return;
        c->cmo_loan_adj_on = adj_was;
        cm_cmoerrp(c)->cmoerr_errchk_level = chk_was;
        cm_free_wadp(c, &ref.w.w_wadp, 0);
    }
    // The reference ends period p with these figures.
    void ref_ends(int p, double bal, double interest, double prin, double loss_int = 0)
    {
        ref.w.w_per = (int16_t)p;
        ref.w.w_bal = bal;
        ref.mb.mb_vinterest[p] = interest;
        ref.mb.mb_vprincipal[p] = prin;
        ref.mb.mb_vlossinterest[p] = loss_int;
        ASSERT_EQ(end(ref, p), 0) << msg();
    }
    int end(Pool &pl, int p)
    {
        pl.w.w_per = (int16_t)p;
        return run_trapped(c, [&] { cm_swap_asset_curper_end(c, &pl.pi, &pl.mb, &pl.w); });
    }
    std::string msg() const { return cm_cmoerrp(c)->cmoerr_msgbuf; }
    void clear() { cm_cmoerrp(c)->cmoerr_errflag = 0; }
};

TEST(SwapAssets, RingSlotIsPeriodModFour)
{
    const int rows[][2] = {{7, 3}, {-1, 3}, {0, 0}, {4, 0}, {-4, 0}, {-5, 3}, {5, 1}, {-2, 2}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r[0]);
        EXPECT_EQ(cm_swap_ring_slot(r[0]), r[1]);
    }
}

TEST(SwapAssets, CpsKeepsItsShareOfTheReference)
{
    SwapDeal s;
    ASSERT_NE(s.c, nullptr);
    Pool cps("CPS1", 92);
    cps.serv.cmpiserv_ref_pip = &s.ref.pi;
    cps.serv.cmpiserv_ref_pct = 50.0;
    s.ref.w.w_def_pipeline = 40;
    s.ref.w.w_delinq_bal = 10;
    s.ref.w.w_surv_frac = 0.97;
    s.ref.w.w_bal_mult = 0.9;
    s.ref_ends(3, 800, 5, 20);
    cps.mb.mb_vinterest[3] = 1.0; // the swap's own coupon
    cps.mb.mb_vcashflow[3] = 1.0;
    ASSERT_EQ(s.end(cps, 3), 0) << s.msg();
    // Half of the reference's 5 of interest goes out: 1 - 2.5.
    EXPECT_DOUBLE_EQ(cps.mb.mb_vinterest[3], -1.5);
    EXPECT_DOUBLE_EQ(cps.mb.mb_vcashflow[3], -1.5);
    // Half of 800 and of the pipeline 40 + 10; survival figures as the reference's.
    EXPECT_DOUBLE_EQ(cps.w.w_bal, 400);
    EXPECT_DOUBLE_EQ(cps.w.w_def_pipeline, 25);
    EXPECT_DOUBLE_EQ(cps.w.w_surv_frac, 0.97);
    EXPECT_DOUBLE_EQ(cps.w.w_bal_mult, 0.9);
    EXPECT_DOUBLE_EQ(cps.mb.mb_vbalance[3], 425);
    EXPECT_DOUBLE_EQ(cps.mb.mb_vperf_balance[3], 400);

    // A reference whose share multiplier is 0 gives the swap nothing.
    s.ref.w.w_wadp->wad_mult = 0;
    cps.mb.mb_vinterest[3] = cps.mb.mb_vcashflow[3] = 1.0;
    ASSERT_EQ(s.end(cps, 3), 0) << s.msg();
    EXPECT_DOUBLE_EQ(cps.mb.mb_vinterest[3], 1.0);
    EXPECT_DOUBLE_EQ(cps.w.w_bal, 0);
    EXPECT_DOUBLE_EQ(cps.w.w_surv_frac, 0);
    cm_free_wadp(s.c, &cps.w.w_wadp, 0);
}

TEST(SwapAssets, FixedCapProtectionIsOwedAndPaidBack)
{
    SwapDeal s;
    ASSERT_NE(s.c, nullptr);
    s.c->cmo_loan_adj_on = 1;
    int child = 0;
    s.ref.pi.pi_child_qelmp = &child; // loss interest travels from a child-backed reference
    PI_CDS cds{};
    cds.cds_loss_kind = 1;
    cds.cds_intshort = 2; // FIXED_CAP
    Pool sw("CDS1", 91);
    sw.serv.cmpiserv_ref_pip = &s.ref.pi;
    sw.serv.cmpiserv_ref_pct = 100.0;
    sw.serv.cmpiserv_cdsp = &cds;
    // Period 2: protection of 10 against 6 of the swap's interest pays 6, owes 4.
    s.ref_ends(2, 1000, 8, 0, 10);
    sw.mb.mb_vinterest[2] = 6;
    ASSERT_EQ(s.end(sw, 2), 0) << s.msg();
    EXPECT_DOUBLE_EQ(sw.mb.mb_vinterest[2], 0);
    EXPECT_DOUBLE_EQ(sw.mb.mb_vcashflow[2], 0);
    EXPECT_DOUBLE_EQ(cds.cds_cap_shortfall, 4);
    EXPECT_DOUBLE_EQ(cds.cds_carried, 6);
    // Period 3: a payback of 5 clears the 4 owed and returns 1 of the 6 carried.
    s.ref_ends(3, 1000, 8, 0, -5);
    sw.mb.mb_vinterest[3] = 6;
    ASSERT_EQ(s.end(sw, 3), 0) << s.msg();
    EXPECT_DOUBLE_EQ(sw.mb.mb_vinterest[3], 7);
    EXPECT_DOUBLE_EQ(sw.mb.mb_vcashflow[3], 7);
    EXPECT_DOUBLE_EQ(cds.cds_cap_shortfall, 0);
    EXPECT_DOUBLE_EQ(cds.cds_carried, 5);
    // Unfunded: no principal passes; the balance follows the reference.
    EXPECT_DOUBLE_EQ(sw.mb.mb_vprincipal[3], 0);
    EXPECT_DOUBLE_EQ(sw.w.w_bal, 1000);
    cm_free_wadp(s.c, &sw.w.w_wadp, 0);
    s.ref.pi.pi_child_qelmp = nullptr;
}

TEST(SwapAssets, FundedCdsRepaysItsBalanceInItsLastPeriod)
{
    SwapDeal s;
    ASSERT_NE(s.c, nullptr);
    PI_CDS cds{};
    cds.cds_loss_kind = 1;
    cds.cds_funded = 1;
    Pool sw("CDS2", 91);
    sw.serv.cmpiserv_ref_pip = &s.ref.pi;
    sw.serv.cmpiserv_ref_pct = 40.0;
    sw.serv.cmpiserv_cdsp = &cds;
    sw.w.w_remterm = 5;
    s.ref_ends(5, 1000, 9, 50);
    sw.mb.mb_vinterest[5] = 3;
    ASSERT_EQ(s.end(sw, 5), 0) << s.msg();
    // 40% of 50 of principal plus the remaining 40% of 1000.
    EXPECT_DOUBLE_EQ(sw.mb.mb_vprincipal[5], 20 + 400);
    EXPECT_DOUBLE_EQ(sw.mb.mb_vcashflow[5], 3 + 420);
    EXPECT_DOUBLE_EQ(sw.w.w_bal, 0);
    EXPECT_DOUBLE_EQ(sw.mb.mb_vbalance[5], 0);
    cm_free_wadp(s.c, &sw.w.w_wadp, 0);
}

TEST(SwapAssets, SwapReadingAnUnrecordedPeriodGetsZerosAndTheMessage)
{
    SwapDeal s;
    ASSERT_NE(s.c, nullptr);
    Pool cps("CPS2", 92);
    cps.serv.cmpiserv_ref_pip = &s.ref.pi;
    cps.serv.cmpiserv_ref_pct = 100.0;
    const char *text = "SWAP asset CPS2 pays before reference asset REF1";
    // The reference has ended period 3 only; the swap asks for period 4.
    s.ref_ends(3, 500, 4, 0);
    EXPECT_NE(s.end(cps, 4), 0);
    EXPECT_EQ(s.msg().rfind(text, 0), 0u) << s.msg();
    s.clear();
    // The reference ran four periods ahead: period 7 overwrote slot 3.
    s.ref_ends(7, 500, 4, 0);
    EXPECT_NE(s.end(cps, 3), 0);
    EXPECT_EQ(s.msg().rfind(text, 0), 0u) << s.msg();
    s.clear();
    // At error-checking level 0 the swap reads zeros and goes on.
    cm_cmoerrp(s.c)->cmoerr_errchk_level = 0;
    cps.mb.mb_vinterest[3] = 0;
    ASSERT_EQ(s.end(cps, 3), 0) << s.msg();
    EXPECT_DOUBLE_EQ(cps.w.w_bal, 0);
    EXPECT_DOUBLE_EQ(cps.mb.mb_vinterest[3], 0);
    // Period 7 is in the slot and is read.
    ASSERT_EQ(s.end(cps, 7), 0) << s.msg();
    EXPECT_DOUBLE_EQ(cps.w.w_bal, 500);
    cm_free_wadp(s.c, &cps.w.w_wadp, 0);
}

TEST(SwapAssets, LossAndInterestLegsOfCdsAndTrs)
{
    // The reference ends period 4 with defaults 40, liquidation loss 30 and
    // recovery 10, interest 8 and a pipeline of 15; the swap's own coupon is 3.
    const struct Row {
        const char *what;
        int agency;
        bool hedge, by_rules, at_liq;
        double interest, principal, loss, balance;
    } rows[] = {
        {"CDS: the net loss 40 - 10 is a negative principal", 91, false, false, false, 3, -30, 40, 500},
        {"CDS by rules: losses reported only", 91, false, true, false, 3, 0, 40, 500},
        {"CDS at liquidation: the loss 30 - 10, balance with pipeline", 91, false, false, true, 3, -20, 30, 515},
        {"TRS: own coupon paid, the reference's received", 93, false, false, false, -3 + 8, -30, 40, 500},
        {"TRS hedge: own coupon paid, nothing received", 93, true, false, false, -3, -30, 40, 500},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        SwapDeal s;
        ASSERT_NE(s.c, nullptr);
        s.c->cmo_loan_adj_on = 1;
        PI_CDS cds{};
        cds.cds_loss_kind = 1;
        cds.cds_by_rules = r.by_rules;
        cds.cds_at_liquidation = r.at_liq;
        Pool sw("SW1", r.agency);
        sw.pi.pi_gtpm_type = r.hedge ? 6 : 0;
        sw.serv.cmpiserv_ref_pip = &s.ref.pi;
        sw.serv.cmpiserv_ref_pct = 100.0;
        sw.serv.cmpiserv_cdsp = &cds;
        s.ref.w.w_def_amt = 40;
        s.ref.w.w_def_pipeline = 15;
        s.ref.mb.mb_vlossprincipal[4] = 30;
        s.ref.mb.mb_vrecovprincipal[4] = 10;
        s.ref_ends(4, 500, 8, 0);
        sw.mb.mb_vinterest[4] = 3;
        ASSERT_EQ(s.end(sw, 4), 0) << s.msg();
        EXPECT_DOUBLE_EQ(sw.mb.mb_vinterest[4], r.interest);
        EXPECT_DOUBLE_EQ(sw.mb.mb_vprincipal[4], r.principal);
        EXPECT_DOUBLE_EQ(sw.mb.mb_vcashflow[4], r.interest + r.principal);
        EXPECT_DOUBLE_EQ(sw.mb.mb_vlossprincipal[4], r.loss);
        EXPECT_DOUBLE_EQ(sw.mb.mb_vrecovprincipal[4], 10);
        EXPECT_DOUBLE_EQ(sw.mb.mb_vdefaultamt[4], 40);
        EXPECT_DOUBLE_EQ(sw.mb.mb_vbalance[4], r.balance);
        // Unfunded: the notional amortisation and balance go to the extra vectors.
        EXPECT_DOUBLE_EQ(sw.mb.mb_vextra3[4], r.balance);
        EXPECT_DOUBLE_EQ(sw.mb.mb_vextra4[4], 0);
        EXPECT_DOUBLE_EQ(sw.w.w_def_amt, 40);
        cm_free_wadp(s.c, &sw.w.w_wadp, 0);
    }
}

TEST(SwapAssets, ImpliedWritedownAndVariableCap)
{
    SwapDeal s;
    ASSERT_NE(s.c, nullptr);
    s.c->cmo_loan_adj_on = 1;
    int child = 0;
    s.ref.pi.pi_child_qelmp = &child;
    s.ref.serv.cmpiserv_flags = 0x200; // the reference carries flagged writedowns
    PI_CDS cds{};
    cds.cds_loss_kind = 2; // IMPLIED_WRITEDOWN
    cds.cds_intshort = 3;  // VARIABLE_CAP
    ASSERT_EQ(run_trapped(s.c, [&] { cds.cds_varcap_expr = cm_pars_expr_str(s.c, "2"); }), 0) << s.msg();
    Pool sw("CDS3", 91);
    sw.serv.cmpiserv_ref_pip = &s.ref.pi;
    sw.serv.cmpiserv_ref_pct = 100.0;
    sw.serv.cmpiserv_cdsp = &cds;
    sw.w.w_grossrate = 4.0;
    s.ref.mb.mb_vunrealized_writedownaccum[2] = 7; // writedown kept out of the balance
    s.ref.mb.mb_vimplied_writedown[2] = 12;        // implied loss
    s.ref_ends(2, 500, 8, 0, 10);
    sw.mb.mb_vinterest[2] = 6;
    ASSERT_EQ(s.end(sw, 2), 0) << s.msg();
    // The implied loss 12 is the default and the net loss; no recovery.
    EXPECT_DOUBLE_EQ(sw.mb.mb_vlossprincipal[2], 12);
    EXPECT_DOUBLE_EQ(sw.mb.mb_vrecovprincipal[2], 0);
    EXPECT_DOUBLE_EQ(sw.mb.mb_vprincipal[2], -12);
    EXPECT_DOUBLE_EQ(sw.mb.mb_vextra1[2], 0);
    // Balance 500 less the writedown 7.
    EXPECT_DOUBLE_EQ(sw.w.w_bal, 493);
    // Cap: interest 6 plus 2 / 4 of it = 9 against protection of 10: 9 paid, 1 owed.
    EXPECT_DOUBLE_EQ(sw.mb.mb_vinterest[2], 6 - 9);
    EXPECT_DOUBLE_EQ(cds.cds_cap_shortfall, 1);
    EXPECT_DOUBLE_EQ(cds.cds_carried, 9);
    free_expr_unlink(cds.cds_varcap_expr);
    cm_free_wadp(s.c, &sw.w.w_wadp, 0);
    s.ref.pi.pi_child_qelmp = nullptr;
}

} // namespace
