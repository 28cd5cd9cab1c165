// ARM terms for the calculator on the thin deal: the stage's fixed terms
// in the block, the history span of the index path, the determination date
// of a loan period, the forecast path of the whole run and of one period,
// a known next rate at the first reset, and the forward coupon of a pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandate.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/calcbridge/cmopi_to_mbs.h"
#include "engine/calcbridge/cmopi_to_mbs_arm.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmothread_svc.h"
#include "support/deal_trap.h"
#include "support/thin_open.h"
#include "sys/compdate.h"

namespace {

// An index the thin deal knows (CMT 1 year in the standard numbering).
constexpr int kIndex = 5;

// A first stage with no caps in the way: margin 2.75, annual resets.
PI_ARM make_stage()
{
    PI_ARM a{};
    cm_init_armp(&a);
    a.arm_indexno = kIndex;
    snprintf(a.arm_index_subname, sizeof a.arm_index_subname, "%s", "NONAME");
    a.arm_index_mult = -1e20;
    a.arm_margin = 2.75;
    a.arm_nmos_till_reset = 2;
    a.arm_resetper = 12;
    a.arm_nmos_till_pmt_reset = 2;
    a.arm_pmt_resetper = 12;
    a.arm_life_cap = 99999;
    a.arm_reset_cap = 99999;
    a.arm_reset_floor = 99999;
    a.arm_max_negam = 0; // no balance cap: negative amortisation by the reset periods alone
    return a;
}

// The thin deal with its one pool made an FNMA ARM on a stage of the
// test's, a scratch block and a clock whose history span is set by hand.
struct ArmDeal {
    testsupport::ThinDealOpen d;
    CMO *c = nullptr;
    POOL_INFO *pip = nullptr;
    MB *mbp = nullptr;
    PI_ARM stage = make_stage();
    PI_ARM *saved_armp = nullptr;
    ArmDeal()
    {
        if (!d.h) return;
        c = d.h->qelm_cmop;
        pip = c->cmo_mpip;
        c->cmo_has_arm = 1; /* the scratch block gets its index path */
        MB *made = nullptr;
        if (run_trapped(c, [&] { made = cmo_temp_mb_alloc(c); }) != 0) return;
        mbp = own = made;
        pip->pi_agency = 1;
        saved_armp = pip->pi_armp;
        pip->pi_armp = &stage;
        span(0, 0, 1, 0, 0);
    }
    ~ArmDeal()
    {
        if (pip) pip->pi_armp = saved_armp;
        if (own) cmo_mb_free(c, own, 0);
    }
    MB *own = nullptr;
    // Index-date mode, periods of history after the current one, the
    // deal's index offset, the collateral pay day and determination day.
    void span(int mode, int reach, int idx_offset, int coll_day, int determ_day)
    {
        c->cmo_idx_mode = (unsigned char)mode;
        c->cmo_hist_reach_npers = reach;
        c->cmo_dealclock.dealclock_idx_deal_offset = idx_offset;
        c->cmo_coll_paydd = coll_day;
        c->cmo_collat_determ_day = determ_day;
    }
    int convert()
    {
        return run_trapped(c, [&] {
            cm_pi_to_mbs(c, pip, mbp);
            cmo_pi_to_mbs_arm(c, pip, mbp, 1, 0);
        });
    }
};

TEST(ArmToCalculator, LookbackMonths)
{
    const int rows[][2] = {{0, 0}, {1, 1}, {30, 1}, {31, 2}, {45, 2}, {60, 2}, {61, 3}};
    for (const auto &r : rows) EXPECT_EQ(cm_arm_lookback_months(r[0]), r[1]) << "lookback " << r[0];
}

// H = history offset + r + 1 + lookback months outside index-date mode 1,
// r + lookback months + 1 in it; one more for a collateral pay day after
// the determination day and one more for a loan pay day after the
// collateral pay day.
TEST(ArmToCalculator, HistorySpan)
{
    ArmDeal a;
    ASSERT_NE(a.mbp, nullptr);
    const struct Row {
        const char *what;
        int mode, reach, idx_offset, coll_day, determ_day, lookback, loan_day;
        int want;
    } rows[] = {
        {"mode 0, nothing known", 0, 0, 1, 0, 0, 0, 1, 1},
        {"mode 0, lookback 45 days", 0, 0, 1, 0, 0, 45, 1, 3},
        {"mode 0, history offset 2 and 3 periods", 0, 3, 3, 0, 0, 0, 1, 6},
        {"mode 1 ignores the history offset", 1, 3, 3, 0, 0, 45, 1, 6},
        {"collateral pay day after the determination day", 0, 0, 1, 25, 15, 0, 1, 2},
        {"loan pay day after the collateral pay day", 0, 0, 1, 15, 0, 0, 20, 2},
        {"both", 1, 0, 1, 25, 15, 30, 28, 4},
    };
    LOANATTR attr{};
    LOANATTR *saved = a.pip->pi_loanattrp;
    a.pip->pi_loanattrp = &attr;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        a.span(r.mode, r.reach, r.idx_offset, r.coll_day, r.determ_day);
        a.stage.arm_lookback = r.lookback;
        attr.loanattr_pay_day = r.loan_day;
        EXPECT_EQ(cm_arm_history_span(a.c, a.pip, &a.stage), r.want);
    }
    a.pip->pi_loanattrp = saved;
}

// The determination date is the loan pay date of the period less the
// lookback on 30-day months.
TEST(ArmToCalculator, DeterminationDate)
{
    ArmDeal a;
    ASSERT_NE(a.mbp, nullptr);
    a.stage.arm_lookback = 45;
    int64_t loan = 0, need = 0;
    ASSERT_EQ(run_trapped(a.c, [&] {
                  need = cm_loan_arm_resetper_to_idx_need_date(a.c, nullptr, a.pip, &a.stage, 3);
                  const int64_t asof = a.c->cmo_latest_coll_paydate;
                  loan = cm_coll_paydate_to_loandate(a.c, addmo_yyyymmdd(asof, 3), 1);
              }),
              0)
        << a.d.msg();
    // 45 days back on 30-day months: one month and 15 days.
    long y = loan / 10000, m = loan / 100 % 100, dd = std::min<long>(loan % 100, 30);
    long serial = y * 360 + (m - 1) * 30 + (dd - 1) - 45;
    const int64_t want = (serial / 360) * 10000 + (serial % 360 / 30 + 1) * 100 + serial % 30 + 1;
    EXPECT_EQ(need, want) << "loan pay date " << loan;
}

// The stage's fixed terms: the multiplier defaults to 1, a next stage
// without amortisation resets the payment to interest only, and negative
// amortisation follows the reset periods unless the block forces it.
TEST(ArmToCalculator, StaticTerms)
{
    ArmDeal a;
    ASSERT_NE(a.mbp, nullptr);
    MB *mbp = a.mbp;
    ASSERT_EQ(run_trapped(a.c, [&] { cm_pi_to_mbs(a.c, a.pip, mbp); }), 0) << a.d.msg();
    const struct Row {
        const char *what;
        double mult;
        int next_amort, pmt_resetper, negam_before;
        double want_mult;
        int want_mode, want_negam;
    } rows[] = {
        {"multiplier not set", -1e20, 99, 12, 0, 1.0, 0, 0},
        {"multiplier 0", 0.0, 99, 12, 0, 1.0, 0, 0},
        {"multiplier 0.5, next stage NONE", 0.5, 2, 12, 0, 0.5, 2, 0},
        {"payment resets every 60 months", 1.0, 99, 60, 0, 1.0, 0, 1},
        {"forced value kept", 1.0, 99, 60, 100, 1.0, 0, 100},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        a.stage.arm_index_mult = r.mult;
        a.stage.arm_next_amort_type = (unsigned char)r.next_amort;
        a.stage.arm_pmt_resetper = r.pmt_resetper;
        mbp->mb_negam = (unsigned char)r.negam_before;
        mbp->mb_init_pmt = 0;
        ASSERT_EQ(run_trapped(a.c, [&] { cm_pi_to_mbs_arm_static(a.c, a.pip, &a.stage, mbp); }), 0) << a.d.msg();
        EXPECT_DOUBLE_EQ(mbp->mb_arm_index_mult, r.want_mult);
        EXPECT_DOUBLE_EQ(mbp->mb_arm_margin, 2.75);
        EXPECT_EQ(mbp->mb_arm_first_reset, 2);
        EXPECT_EQ(mbp->mb_arm_reset_freq, 12);
        EXPECT_EQ(mbp->mb_pay_reset_mode, r.want_mode);
        EXPECT_EQ(mbp->mb_negam, r.want_negam);
    }
    mbp->mb_negam = 0;
}

// FNMA ARM with lookback 45 days (H = 3) and a next rate of 7.5 over a
// margin of 2.75: the first reset (month 2) takes index 4.75, or 4.75 / 0.5
// with a multiplier of 0.5; without a forecast the rest of the path is 0.
TEST(ArmToCalculator, NextRateAtTheFirstReset)
{
    ArmDeal a;
    ASSERT_NE(a.mbp, nullptr);
    a.stage.arm_lookback = 45;
    a.stage.arm_nextrate = 7.5;
    ASSERT_EQ(a.convert(), 0) << a.d.msg();
    EXPECT_DOUBLE_EQ(a.mbp->mb_vindex[2], 4.75);
    EXPECT_EQ(a.mbp->mb_arm_index, 2);
    EXPECT_EQ(a.mbp->mb_rate_vects, 1);
    a.stage.arm_index_mult = 0.5;
    ASSERT_EQ(a.convert(), 0) << a.d.msg();
    EXPECT_DOUBLE_EQ(a.mbp->mb_vindex[2], 9.5);
    // A first reset beyond the history span is the forecast's.
    a.stage.arm_nmos_till_reset = 3;
    a.mbp->mb_vindex[3] = -1;
    ASSERT_EQ(a.convert(), 0) << a.d.msg();
    EXPECT_DOUBLE_EQ(a.mbp->mb_vindex[3], -1);
}

// A forecast of five values with H = 1: the whole run starts at forecast
// cell 1 (the history offset 0 plus 1) and stops when the forecast ends;
// one period p takes cell min(p - H + 1, 4). A DUMMY first stage followed
// by an indexed stage reads the later stage's forecast and has index 0 in
// its own periods.
TEST(ArmToCalculator, ForecastPath)
{
    ArmDeal a;
    ASSERT_NE(a.mbp, nullptr);
    INDEX_INFO *ip = nullptr;
    ASSERT_EQ(run_trapped(a.c, [&] { ip = cm_deal_index_info(a.c, kIndex); }), 0) << a.d.msg();
    ASSERT_NE(ip, nullptr);
    std::vector<double> values = {4.0, 4.1, 4.2, 4.3, 4.4};
    INDEX_VECT v{};
    v.ivect_values = values.data();
    v.ivect_count = (int32_t)values.size();
    INDEX_VECT *saved_vect = ip->cmi_vectp;
    const int32_t saved_state = ip->cmi_fcast_state;
    ip->cmi_vectp = &v;
    ip->cmi_fcast_state = 0;

    ASSERT_EQ(a.convert(), 0) << a.d.msg();
    for (int k = 1; k <= 4; k++) EXPECT_DOUBLE_EQ(a.mbp->mb_vindex[k], values[k]) << "period " << k;
    EXPECT_EQ(a.mbp->mb_arm_index, 4);

    const int rows[][2] = {{1, 1}, {3, 3}, {4, 4}, {9, 4}};
    for (const auto &r : rows) {
        a.mbp->mb_vindex[r[0]] = -1;
        ASSERT_EQ(run_trapped(a.c, [&] { cmo_pi_to_mbs_arm(a.c, a.pip, a.mbp, 0, r[0]); }), 0) << a.d.msg();
        EXPECT_DOUBLE_EQ(a.mbp->mb_vindex[r[0]], values[r[1]]) << "period " << r[0];
        EXPECT_EQ(a.mbp->mb_arm_index, r[0]);
    }

    PI_ARM second = a.stage;
    PI_ARM dummy = make_stage();
    dummy.arm_indexno = -999;
    dummy.arm_next = &second;
    const int age = a.mbp->mb_wala >= 0 ? a.mbp->mb_wala : a.mbp->mb_age;
    second.arm_start_month = age + 3; // in force from period 3
    a.pip->pi_armp = &dummy;
    ASSERT_EQ(a.convert(), 0) << a.d.msg();
    EXPECT_DOUBLE_EQ(a.mbp->mb_vindex[1], 0.0);
    EXPECT_DOUBLE_EQ(a.mbp->mb_vindex[2], 0.0);
    EXPECT_DOUBLE_EQ(a.mbp->mb_vindex[3], 4.3);
    EXPECT_DOUBLE_EQ(a.mbp->mb_vindex[4], 4.4);
    EXPECT_DOUBLE_EQ(a.mbp->mb_vindex[10], 4.4); // several stages: the last value holds to the term
    a.pip->pi_armp = &a.stage;

    ip->cmi_vectp = saved_vect;
    ip->cmi_fcast_state = saved_state;
}

TEST(ArmToCalculator, MissingIndexVector)
{
    ArmDeal a;
    ASSERT_NE(a.mbp, nullptr);
    double *saved = a.mbp->mb_vindex;
    ASSERT_EQ(run_trapped(a.c, [&] { cm_pi_to_mbs(a.c, a.pip, a.mbp); }), 0) << a.d.msg();
    a.mbp->mb_vindex = nullptr;
    EXPECT_NE(run_trapped(a.c, [&] { cmo_pi_to_mbs_arm(a.c, a.pip, a.mbp, 1, 0); }), 0);
    a.mbp->mb_vindex = saved;
    EXPECT_NE(a.d.msg().find("CM_PI_TO_MBS_ARM: need malloc'ed indexvect"), std::string::npos) << a.d.msg();
}

// The forward coupon: net rate 4, index at its tax value 3, margin 2.75,
// first reset in month 1 capped at 1 point a reset: after 6 months the
// coupon is 5 (4 + 1); after 13 months, the second reset, 5.75 (3 + 2.75).
TEST(ArmToCalculator, ForwardCoupon)
{
    ArmDeal a;
    ASSERT_NE(a.mbp, nullptr);
    INDEX_INFO *ip = nullptr;
    ASSERT_EQ(run_trapped(a.c, [&] { ip = cm_deal_index_info(a.c, kIndex); }), 0) << a.d.msg();
    const double saved_tax = ip->cmi_tax_value;
    const double saved_coupon = a.pip->pi_coupon;
    ip->cmi_tax_value = 3.0;
    a.stage.arm_nmos_till_reset = 1;
    a.stage.arm_reset_cap = 1.0;
    a.stage.arm_reset_floor = 1.0;
    const int rows[][2] = {{6, 500}, {13, 575}};
    for (const auto &r : rows) {
        a.pip->pi_coupon = 4.0;
        ASSERT_EQ(run_trapped(a.c, [&] { cm_adjust_arm_coupon(a.c, a.pip, r[0]); }), 0) << a.d.msg();
        EXPECT_NEAR(a.pip->pi_coupon, r[1] / 100.0, 1e-12) << r[0] << " months";
    }
    ip->cmi_tax_value = saved_tax;
    a.pip->pi_coupon = saved_coupon;
}

} // namespace
