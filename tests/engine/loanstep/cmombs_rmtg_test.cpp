// Reverse-mortgage loans at period end on a hand-built loan of the thin
// deal: interest and fees onto the balance, the insurer's put at exactly
// 98 percent of the claim amount (and not below it), two claim-table
// entries reached in one period, the payoff at maturity, and the draw cut
// by the initial limit and the line of credit. Expected values are worked
// by hand in the comments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/loanstep/cmombs_rmtg.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/deal_trap.h"
#include "support/thin_open.h"
#include "support/group_deal.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"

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

// The loan's amounts in its subset groups: a loan of group 1 without a put
// closes period 5 with a draw of 20 (a flow) and a claim amount of 500 (a
// balance); group 2 is a plain subset group with each membership code, a
// strip group (the loan's fraction 0.75 of strip 1), a plain group paid down
// before the period, and a group reached by a loan paid off in the period.
TEST(ReverseMortgage, SubsetGroupsTakeFlowsAndBalancesByMembership)
{
    const struct Row {
        const char *what;
        int code;
        bool strip;
        int paid_down_cap;
        int wad_status;
        double own_share, flow_share, balance_share;
    } rows[] = {
        {"plain, in", 1, false, 0, 0, 1, 1, 1},
        {"plain, leaving", 2, false, 0, 0, 1, 1, 0},
        {"plain, entering", 3, false, 0, 0, 1, 0, 1},
        {"plain, out", 0, false, 0, 0, 1, 0, 0},
        {"strip 1, leaving", 2, true, 0, 0, 1, 0.75, 0.75},
        {"paid down at period 4", 1, false, 4, 0, 1, 0, 0},
        {"collecting to period 5", 1, false, 5, 0, 1, 1, 1},
        {"loan paid off", 1, false, 0, 2, 0, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        testsupport::GroupDeal d;
        d.c->cmo_n_subset_groups = 1;
        std::vector<std::vector<double>> misc(16, std::vector<double>(testsupport::kM + 21, 0.0));
        for (int g = 1; g <= 2; g++)
            for (int i = 0; i < 8; i++) d.g[g].group_vrml_misc[i] = misc[(g - 1) * 8 + i].data();
        XRS strip{};
        XRS *strips[] = {&strip};
        GROUP &s = d.g[2];
        s.group_paid_down_cap = r.paid_down_cap;
        if (r.strip) {
            strip.xrs_xrsno = 1;
            s.group_is_pseudo = GROUP_PSEUDO_XRS;
            s.group_v_xrsp = strips;
            s.group_n_xrs = 1;
        }
        POOL_INFO pi{};
        pi.pi_groupno = 1;
        double frac[11] = {0.75, 0.25};
        pi.pi_xrs_frac = frac;
        std::vector<uint16_t> groupnos{4, 2};
        std::vector<unsigned char> codes{0, (unsigned char)r.code};
        PI_SUBSET_GROUPS rec{1, groupnos.data(), codes.data(), 2};
        pi.pi_subset_groups = &rec;

        PI_RML terms{};
        terms.rml_max_claim = 500;
        RML_RUN run{};
        run.rml_pirml = &terms;
        run.rml_draw_amt = 20;
        MB mb{};
        double v[4][kN] = {};
        mb.mb_vinterest = v[0];
        mb.mb_vprincipal = v[1];
        mb.mb_vcashflow = v[2];
        mb.mb_vbalance = v[3];
        MB_WORK w{};
        WAD wad{};
        mb.mb_workp = &w;
        w.w_wadp = &wad;
        wad.wad_status = r.wad_status;
        wad.wad_bal_mult = 1.0;
        w.w_per = 5;
        w.w_bal = wad.wad_bal_after = 100;
        w.w_remterm = 100;
        w.w_surv_frac = w.w_bal_mult = 1.0;

        ASSERT_EQ(d.deal.trapped([&] { cm_rmtg_curper_end(d.c, &pi, &mb, &w, &run); }), 0) << d.deal.msg();
        EXPECT_DOUBLE_EQ(misc[3][5], 20 * r.own_share);
        EXPECT_DOUBLE_EQ(misc[4][5], 500 * r.own_share);
        EXPECT_NEAR(misc[8 + 3][5], 20 * r.flow_share, 1e-12);
        EXPECT_NEAR(misc[8 + 4][5], 500 * r.balance_share, 1e-12);
        EXPECT_EQ(groupnos[0], 5);

        for (int g = 1; g <= 2; g++)
            for (double *&x : d.g[g].group_vrml_misc) x = nullptr;
        s.group_v_xrsp = nullptr;
        s.group_n_xrs = 0;
        pi.pi_subset_groups = nullptr;
    }
}

} // namespace
