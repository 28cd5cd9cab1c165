// Reverse-mortgage loans at period end on a hand-built loan of the thin
// deal: interest and fees onto the balance, the insurer's put at exactly
// 98 percent of the claim amount (and not below it), two claim-table
// entries reached in one period, the payoff at maturity, and the draw cut
// by the initial limit and the line of credit. Expected values are worked
// by hand in the comments.
#include <gtest/gtest.h>

#include <string>

#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/loanstep/cmombs_rmtg.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/deal_trap.h"
#include "support/thin_open.h"

namespace {

constexpr int kN = 16;

struct RmtgLoan {
    testsupport::ThinDealOpen d;
    CMO *c = nullptr;
    POOL_INFO pi{};
    PI_RML terms{};
    RML_RUN run{};
    MB mb{};
    MB_WORK w{};
    WAD wad{};
    double v[5][kN] = {};
    RmtgLoan()
    {
        if (!d.h) return;
        c = d.h->qelm_cmop;
        pi.pi_groupno = c->cmo_mpip->pi_groupno;
        terms.rml_type = 1;
        terms.rml_max_claim = 1000;
        run.rml_pirml = &terms;
        double **vs[] = {&mb.mb_vinterest, &mb.mb_vprincipal, &mb.mb_vcashflow, &mb.mb_vbalance, &mb.mb_vschedprincipal};
        for (int i = 0; i < 5; i++) *vs[i] = v[i];
        mb.mb_workp = &w;
        mb.mb_unpaid_at_maturity = 1e30;
        w.w_wadp = &wad;
        w.w_remterm = 100;
        w.w_surv_frac = w.w_bal_mult = 1.0;
        wad.wad_bal_mult = 1.0;
    }
    // The period p ends with the balance bal (after the period) and its interest.
    int end(int p, double bal, double interest)
    {
        w.w_per = (int16_t)p;
        w.w_bal = wad.wad_bal_after = bal;
        mb.mb_vinterest[p] = mb.mb_vcashflow[p] = interest;
        mb.mb_vbalance[p] = bal;
        return run_trapped(c, [&] { cm_rmtg_curper_end(c, &pi, &mb, &w, &run); });
    }
    std::string msg() const { return cm_cmoerrp(c)->cmoerr_msgbuf; }
};

TEST(ReverseMortgage, PutAtNinetyEightPercentOfTheClaimAmount)
{
    const struct Row {
        const char *what;
        double bal;
        double principal; // interest 5 accrues as principal, plus the put
        double bal_after;
        int put_idx;
    } rows[] = {
        {"exactly 98% of 1000 is put", 980.0, 5 + 980.0, 0, 1},
        {"just below is not", 979.99, 5, 979.99, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        RmtgLoan l;
        ASSERT_NE(l.c, nullptr);
        ASSERT_EQ(l.end(5, r.bal, 5), 0) << l.msg();
        EXPECT_DOUBLE_EQ(l.mb.mb_vinterest[5], 0);
        EXPECT_DOUBLE_EQ(l.mb.mb_vprincipal[5], r.principal);
        EXPECT_DOUBLE_EQ(l.mb.mb_vschedprincipal[5], 5);
        EXPECT_DOUBLE_EQ(l.w.w_bal, r.bal_after);
        EXPECT_DOUBLE_EQ(l.mb.mb_vbalance[5], r.bal_after);
        EXPECT_EQ(l.run.rml_put_idx, r.put_idx);
        EXPECT_DOUBLE_EQ(l.run.rml_fha_put_amt, r.put_idx ? r.bal : 0.0);
    }
}

TEST(ReverseMortgage, FeesAccrueAndBorrowerIsPaid)
{
    RmtgLoan l;
    ASSERT_NE(l.c, nullptr);
    l.run.rml_pay_on = 1;
    l.run.rml_sched_pmt_amt = 3;
    l.run.rml_draw_amt = 7;
    l.run.rml_mip_amt = 1;
    l.run.rml_serv_amt = 0.5;
    ASSERT_EQ(l.end(2, 500, 4), 0) << l.msg();
    // Interest 4 and fees 1.5 onto the balance, 10 paid out: 4 - 10 + 1.5.
    EXPECT_DOUBLE_EQ(l.mb.mb_vprincipal[2], -4.5);
    EXPECT_DOUBLE_EQ(l.mb.mb_vschedprincipal[2], -4.5);
    EXPECT_DOUBLE_EQ(l.mb.mb_vinterest[2], -1.5);
    EXPECT_DOUBLE_EQ(l.mb.mb_vcashflow[2], 4 - 10);
    EXPECT_DOUBLE_EQ(l.wad.wad_sched_prin, 1.5);
    EXPECT_DOUBLE_EQ(l.run.rml_max_claim_amt, 1000);
}

TEST(ReverseMortgage, ClaimTableEntriesReachedTogetherArePutTogether)
{
    RmtgLoan l;
    ASSERT_NE(l.c, nullptr);
    double vals[] = {500, 600, 2000}, fracs[] = {0.3, 0.3, 0.4};
    l.terms.rml_strat_n = 3;
    l.terms.rml_strat_vals = vals;
    l.terms.rml_strat_fracs = fracs;
    // 600 reaches 0.98 x 500 and 0.98 x 600: shares 0.6 put, 0.4 wait.
    ASSERT_EQ(l.end(4, 600, 0), 0) << l.msg();
    EXPECT_EQ(l.run.rml_put_idx, 2);
    EXPECT_DOUBLE_EQ(l.mb.mb_vprincipal[4], 360);    // 0.6 x 600
    EXPECT_DOUBLE_EQ(l.run.rml_fha_put_amt, 360);
    EXPECT_DOUBLE_EQ(l.w.w_bal, 240);
    EXPECT_DOUBLE_EQ(l.w.w_bal_mult, 0.4);
    EXPECT_DOUBLE_EQ(l.run.rml_max_claim_amt, 800); // 2000 x 0.4
    // At maturity the rest is paid, put or not.
    l.w.w_remterm = 6;
    ASSERT_EQ(l.end(6, 240, 0), 0) << l.msg();
    EXPECT_DOUBLE_EQ(l.mb.mb_vprincipal[6], 240);
    EXPECT_DOUBLE_EQ(l.w.w_bal, 0);
    EXPECT_DOUBLE_EQ(l.mb.mb_unpaid_at_maturity, 0);
}

TEST(ReverseMortgage, DrawIsLimitedByWhatIsAvailable)
{
    const struct Row {
        const char *what;
        int per;
        double draw, init, loc;
        double drawn, init_after, loc_after;
    } rows[] = {
        {"within the initial limit: 100 against 60 and 80", 1, 100, 60, 80, 60, 0, 20},
        {"after it only the line counts", 13, 100, 60, 80, 80, 0, 0},
        {"unlimited line", 1, 100, 60, -1, 60, 0, -1},
        {"small draw", 1, 10, 60, 80, 10, 50, 70},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        PI_RML t{};
        RML_RUN run{};
        run.rml_init_limit_per = 12;
        run.rml_draw_amt = r.draw;
        run.rml_avail_init = r.init;
        run.rml_available_loc_amt = r.loc;
        cm_rml_limit_draw_by_avail_loc(nullptr, nullptr, &t, &run, r.per);
        EXPECT_DOUBLE_EQ(run.rml_draw_amt, r.drawn);
        EXPECT_DOUBLE_EQ(run.rml_avail_init, r.init_after);
        EXPECT_DOUBLE_EQ(run.rml_available_loc_amt, r.loc_after);
    }
}

} // namespace
