// Rate-modification nodes of a loan for a period, on the thin deal's pool
// (which has no "MOD_TERMS_UNKNOWN_RATE" loan data, so it is of the second
// class): the vector's entry by period (its last entry beyond its end,
// entry 1 before its start), the class filter, the second node linked
// behind the first, and the list ended when no assumptions are given; the
// run's interest reduction of a period, its rate and the interest it takes.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/api/qelm.h"
#include "engine/calc/cmbs.h"
#include "engine/calcbridge/cmopi_to_mbs_ppc.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/cmotolerance.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/loanstep/cmombs_draw.h"
#include "engine/loanstep/cmombs_user.h"
#include "engine/runtime/cmo.h"
#include "support/deal_trap.h"
#include "support/thin_open.h"

namespace {

TEST(RateModifications, NodeOfThePeriod)
{
    testsupport::ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.h->qelm_cmop;
    double rates[] = {0, 1.5, 2.5, 3.5};
    CFA_RATEMOD a{};
    a.cfaratemod_method = 2;
    a.cfaratemod_ratebasis = 1;
    a.cfaratemod_nrate = 3;
    a.cfaratemod_vrate = rates;
    const struct Row {
        int applyto;
        int per;
        double value;
    } rows[] = {
        {255, 2, 2.5}, {255, 3, 3.5}, {255, 4, 3.5}, {255, 0, 1.5}, // past the end: the last; before: the first
        {2, 1, 1.5},                                                // the pool's class
        {1, 1, -999},                                               // the other class
        {0, 1, -999},                                               // none applies
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.applyto << " " << r.per);
        MB_WORK w{};
        WAD *wad = cm_alloc_wadp(c, &w);
        a.cfaratemod_applyto = r.applyto;
        WAD_RATEMOD *m = nullptr;
        ASSERT_EQ(run_trapped(c, [&] { m = cm_setup_wad_ratemod(c, c->cmo_mpip, wad, nullptr, r.per, &a); }), 0);
        ASSERT_EQ(m, wad->wad_ratemods);
        EXPECT_DOUBLE_EQ(m->ratemod_value, r.value);
        EXPECT_EQ(m->ratemod_op, 2);
        EXPECT_EQ(m->ratemod_kind, 1);
        EXPECT_EQ(wad->wad_mod_terms_class, r.applyto == 255 || r.applyto == 0 ? 0 : 2);
        cm_free_wadp(c, &w.w_wadp, 0);
    }
}

TEST(RateModifications, SecondNodeAndNoAssumptions)
{
    testsupport::ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.h->qelm_cmop;
    double rates[] = {0, 4.0};
    CFA_RATEMOD a{};
    a.cfaratemod_applyto = 255;
    a.cfaratemod_nrate = 1;
    a.cfaratemod_vrate = rates;
    MB_WORK w{};
    WAD *wad = cm_alloc_wadp(c, &w);
    WAD_RATEMOD *first = cm_setup_wad_ratemod(c, nullptr, wad, nullptr, 1, &a);
    WAD_RATEMOD *second = cm_setup_wad_ratemod(c, nullptr, wad, &first->ratemod_next, 1, &a);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->ratemod_next, second);
    EXPECT_DOUBLE_EQ(second->ratemod_value, 4.0);
    // Filling the first again ends the list after it.
    cm_setup_wad_ratemod(c, nullptr, wad, nullptr, 1, &a);
    EXPECT_EQ(second->ratemod_op, 255);
    // No assumptions: the node ends the list and carries no value.
    EXPECT_EQ(cm_setup_wad_ratemod(c, nullptr, wad, nullptr, 1, nullptr), nullptr);
    EXPECT_EQ(first->ratemod_op, 255);
    EXPECT_DOUBLE_EQ(first->ratemod_value, -999);
    cm_free_wadp(c, &w.w_wadp, 0);
}

// The draw curve of a work record by draw type, on the thin deal's pool in
// group 0 with a draw curve rising from 6 by 0.2 CPR over 30 months to 12
// and the reverse-mortgage HPC curve of 3 ramp values. Rates of a
// monthly or annual unit and a ramp type (PSA) need no curve: the record
// is made, stays empty and the next type is still built. A curve type
// fills it and is not rebuilt for the same type; the work record's speed
// type and curve in force come back as they were, after a refusal too.
// The copy of a record holds its own values.
// The run's interest reduction of a loan's period. Rates by assumption
// period {_, 1, 9, 0.5}; the loan's gross 6, servicing 0.5, fractions
// rate / 1200, so the cut's share of the interest is
// f = R / 6 x (6 / 1200) / (5.5 / 1200) = R / 5.5. Period 5 is past the
// vector's end: its last entry.
TEST(InterestReduction, RateAndAmountOfThePeriod)
{
    double rates[] = {0, 1.0, 9.0, 0.5};
    CFASSUM a{};
    a.cfa_int_reduce_nrate = 3;
    a.cfa_int_reduce_vrate = rates;
    const struct Row {
        const char *what;
        double gross, serv, interest, optimal, accrual; // optimal < 0: the block keeps none
        int per;
        double rate, amount, optimal_after, accrual_after;
    } rows[] = {
        {"share of the interest", 6.0, 0.5, 55.0, -1, 20.0, 1, 1.0, 10.0, -1, 10.0},
        {"of the optimal interest", 6.0, 0.5, 50.0, 55.0, 20.0, 1, 1.0, 10.0, 45.0, 10.0},
        // 9 on a net coupon of 5.5: cut to 5.5, the whole interest.
        {"cut to the net coupon", 6.0, 0.5, 55.0, -1, 20.0, 2, 5.5, 55.0, -1, 0.0},
        // 9 on gross 7, servicing 0.5: 6.5, all of the interest.
        {"gross 7", 7.0, 0.5, 70.0, -1, -1, 2, 6.5, 70.0, -1, -1},
        // 0.5 x 550 / 5.5 = 50 off the optimal interest, but never more
        // than the period's interest of 30; the accrual falls by the whole
        // 50, not below 0.
        {"never more than the interest", 6.0, 0.5, 30.0, 550.0, 20.0, 3, 0.5, 30.0, 500.0, 0.0},
        {"negative interest", 6.0, 0.5, -4.0, -1, -1, 1, 1.0, 0.0, -1, -1},
        {"past the vector's end", 6.0, 0.5, 55.0, -1, -1, 5, 0.5, 5.0, -1, -1},
        // No net coupon: nothing taken, the rate as given.
        {"no gross coupon", 0.0, 0.0, 55.0, -1, 20.0, 2, 9.0, 0.0, -1, 20.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        MB_WORK w{};
        w.w_grossrate = r.gross;
        w.w_servrate = r.serv;
        w.w_grossrate_frac = r.gross / 1200.0;
        w.w_servrate_frac = r.serv / 1200.0;
        double interest[6] = {}, optimal[6] = {}, accrual[6] = {};
        MB mb{};
        mb.mb_vinterest = interest;
        interest[r.per] = r.interest;
        if (r.optimal >= 0) {
            mb.mb_voptimalinterest = optimal;
            optimal[r.per] = r.optimal;
        }
        if (r.accrual >= 0) {
            mb.mb_vaccrual = accrual;
            accrual[r.per] = r.accrual;
        }
        double amount = -1;
        EXPECT_NEAR(cm_calc_cfa_int_reduce_rate(nullptr, &a, nullptr, &mb, &w, r.per, &amount), r.rate, 1e-12);
        EXPECT_NEAR(amount, r.amount, 1e-9);
        if (r.optimal >= 0) {
            EXPECT_NEAR(optimal[r.per], r.optimal_after, 1e-9);
        }
        if (r.accrual >= 0) {
            EXPECT_NEAR(accrual[r.per], r.accrual_after, 1e-9);
        }
        EXPECT_EQ(interest[r.per], r.interest); // the caller takes the amount out
        // Asked for the rate alone, the block is left as it is.
        const double before = r.optimal >= 0 ? optimal[r.per] : accrual[r.per];
        EXPECT_NEAR(cm_calc_cfa_int_reduce_rate(nullptr, &a, nullptr, &mb, &w, r.per, nullptr), r.rate, 1e-12);
        EXPECT_EQ(r.optimal >= 0 ? optimal[r.per] : accrual[r.per], before);
    }
    // Without rates nothing is cut.
    a.cfa_int_reduce_nrate = 0;
    MB_WORK w{};
    w.w_grossrate = 6.0;
    w.w_grossrate_frac = 6.0 / 1200.0;
    double interest[3] = {0, 55.0, 0};
    MB mb{};
    mb.mb_vinterest = interest;
    double amount = -1;
    EXPECT_EQ(cm_calc_cfa_int_reduce_rate(nullptr, &a, nullptr, &mb, &w, 1, &amount), 0.0);
    EXPECT_EQ(amount, 0.0);
}

TEST(DrawCurves, RecordByDrawType)
{
    testsupport::ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.h->qelm_cmop;
    POOL_INFO *pip = c->cmo_mpip;
    GROUP *g0 = cm_groupp(c, 0);
    ASSERT_NE(g0, nullptr);
    PPC draw{};
    draw.ppc_rise_pers = 30;
    draw.ppc_start_cpr = 6;
    draw.ppc_end_cpr = 12;
    draw.ppc_step_cpr = 0.2;
    draw.ppc_speed_type = 2;
    double ramp[5] = {1, 2, 4, 0, 0};
    PPC hpc{};
    hpc.ppc_rise_pers = 3;
    hpc.ppc_end_cpr = 5;
    hpc.ppc_ramp = ramp;
    hpc.ppc_speed_type = 2;
    const int groupno = pip->pi_groupno;
    PPC *const draw_was = g0->group_draw_ppcp;
    PPC *const builtin_was[2] = {c->cmo_builtin_ppcp[0], c->cmo_builtin_ppcp[1]};
    pip->pi_groupno = 0;
    g0->group_draw_ppcp = &draw;
    c->cmo_builtin_ppcp[0] = &hpc;
    c->cmo_builtin_ppcp[1] = nullptr;

    const struct Row {
        int type;
        int from_type; // the record's type afterwards
        int nper;
        double start, end;
        int unit;
        bool values;
        const char *refusal;
    } rows[] = {
        {11, 0, 0, 0, 0, 0, false, nullptr},  // SMM: no curve
        {12, 0, 0, 0, 0, 0, false, nullptr},  // CPR: no curve
        {3, 0, 0, 0, 0, 0, false, nullptr},   // PSA: its own ramp
        {7, 7, 30, 6, 12, 2, false, nullptr}, // the group's draw curve
        {17, 17, 30, 6, 12, 2, false, nullptr},
        {27, 27, 3, 0, 5, 12, true, nullptr}, // HPC, a ramp of values in CPR
        {28, 0, 0, 0, 0, 0, false, "HDC can only be used on Reverse Mortgage deals"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.type);
        MB_WORK w{};
        PRP_CURVE own{};
        w.w_prep_type = 2;
        w.w_ppcp = &own;
        const int rc = run_trapped(c, [&] { cm_setup_w_draw_ppc(c, pip, &w, r.type); });
        EXPECT_EQ(w.w_prep_type, 2);
        EXPECT_EQ(w.w_ppcp, &own);
        ASSERT_NE(w.w_draw_ppcp, nullptr);
        auto *rec = static_cast<PRP_CURVE *>(w.w_draw_ppcp);
        if (r.refusal) {
            EXPECT_NE(rc, 0);
            EXPECT_NE(d.msg().find(r.refusal), std::string::npos) << d.msg();
            cm_cmoerrp(c)->cmoerr_errflag = 0;
        } else {
            ASSERT_EQ(rc, 0) << d.msg();
        }
        EXPECT_EQ(rec->ppc_from_type, r.from_type);
        if (r.from_type) {
            EXPECT_EQ(rec->ppc_nper, r.nper);
            EXPECT_DOUBLE_EQ(rec->ppc_start, r.start);
            EXPECT_DOUBLE_EQ(rec->ppc_end, r.end);
            EXPECT_EQ(rec->ppc_unit, r.unit);
            EXPECT_EQ(rec->ppc_vrates != nullptr, r.values);
        }
        if (r.type == 27) {
            // The ramp's first value repeats its second.
            EXPECT_DOUBLE_EQ(rec->ppc_vrates[0], 2);
            EXPECT_DOUBLE_EQ(rec->ppc_vrates[2], 4);
            MB_WORK copy{};
            cm_copy_w_draw_ppc(c, &copy, &w);
            auto *crec = static_cast<PRP_CURVE *>(copy.w_draw_ppcp);
            ASSERT_NE(crec, nullptr);
            EXPECT_NE(crec->ppc_vrates, rec->ppc_vrates);
            EXPECT_DOUBLE_EQ(crec->ppc_vrates[1], 2);
            EXPECT_EQ(crec->ppc_from_type, 27);
            cm_copy_w_draw_ppc(c, &copy, &w); // refilled in place
            EXPECT_EQ(copy.w_draw_ppcp, crec);
            MB_WORK none{};
            cm_copy_w_draw_ppc(c, &copy, &none);
            EXPECT_EQ(copy.w_draw_ppcp, nullptr);
        }
        if (r.type == 7) {
            // The same type again keeps the record as built; the draw SMM
            // of month 5 is that of 6 + 4 x 0.2 = 6.8 CPR at 100 %.
            rec->ppc_end = 99;
            ASSERT_EQ(run_trapped(c, [&] { cm_setup_w_draw_ppc(c, pip, &w, 7); }), 0);
            EXPECT_DOUBLE_EQ(rec->ppc_end, 99);
            rec->ppc_end = 12;
            w.w_ppcp = rec;
            EXPECT_NEAR(cmbs__prep_to_smm(7, 5, 5, &w, 100), 1 - std::pow(1 - 0.068, 1.0 / 12), 1e-12);
            w.w_ppcp = &own;
            // Another type rebuilds it.
            ASSERT_EQ(run_trapped(c, [&] { cm_setup_w_draw_ppc(c, pip, &w, 27); }), 0);
            EXPECT_EQ(rec->ppc_from_type, 27);
            EXPECT_EQ(w.w_draw_ppcp, rec);
        }
        cm_free_w_draw_ppc(c, &w);
        EXPECT_EQ(w.w_draw_ppcp, nullptr);
    }
    g0->group_draw_ppcp = draw_was;
    c->cmo_builtin_ppcp[0] = builtin_was[0];
    c->cmo_builtin_ppcp[1] = builtin_was[1];
    pip->pi_groupno = groupno;
}

} // namespace
