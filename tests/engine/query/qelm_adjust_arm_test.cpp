// The current coupon of the ARM pools of the thin deal recomputed from the
// host's index values: the thin deal's one pool made an ARM on a stage of
// the test's, index values the same in every period, so that the coupon
// after a reset is the index plus the margin within the caps and floors;
// what the call gives back, the pools it leaves alone, and its refusals.
#include <gtest/gtest.h>

#include <cmath>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/deal_trap.h"
#include "support/thin_open.h"

namespace {

// An index the thin deal knows (CMT 1 year in the standard numbering).
constexpr int kIndex = 5;

// Margin 2.75, annual resets, no caps in the way.
PI_ARM make_stage()
{
    PI_ARM a{};
    cm_init_armp(&a);
    a.arm_indexno = kIndex;
    snprintf(a.arm_index_subname, sizeof a.arm_index_subname, "%s", "NONAME");
    a.arm_index_mult = -1e20;
    a.arm_margin = 2.75;
    a.arm_nmos_till_reset = 1;
    a.arm_resetper = 12;
    a.arm_nmos_till_pmt_reset = 1;
    a.arm_pmt_resetper = 12;
    a.arm_life_cap = 99999;
    a.arm_reset_cap = 99999;
    a.arm_reset_floor = 99999;
    a.arm_max_negam = 0;
    return a;
}

// The thin deal with its pool on the test's stage and a value list of its
// own on the index, put back when the test ends.
struct ArmDeal {
    testsupport::ThinDealOpen d;
    CMO *c = nullptr;
    POOL_INFO *pip = nullptr;
    PI_ARM stage = make_stage();
    PI_ARM *saved_armp = nullptr;
    double saved_coupon = 0;
    INDEX_INFO *ip = nullptr;
    INDEX_VECT *saved_vect = nullptr;
    int32_t saved_state = 0;
    std::vector<double> own = {9.0, 9.0};
    INDEX_VECT v{};
    ArmDeal()
    {
        if (!d.h) return;
        c = d.h->qelm_cmop;
        pip = c->cmo_mpip;
        c->cmo_has_arm = 1;
        pip->pi_agency = 1;
        saved_armp = pip->pi_armp;
        saved_coupon = pip->pi_coupon;
        pip->pi_armp = &stage;
        c->cmo_idx_mode = 0;
        c->cmo_hist_reach_npers = 0;
        c->cmo_dealclock.dealclock_idx_deal_offset = 1;
        if (run_trapped(c, [&] { ip = cm_deal_index_info(c, kIndex); }) != 0 || !ip) return;
        v.ivect_values = own.data();
        v.ivect_count = (int32_t)own.size();
        saved_vect = ip->cmi_vectp;
        saved_state = ip->cmi_fcast_state;
        ip->cmi_vectp = &v;
        ip->cmi_fcast_state = 0;
    }
    ~ArmDeal()
    {
        if (ip) ip->cmi_vectp = saved_vect, ip->cmi_fcast_state = saved_state;
        if (pip) pip->pi_armp = saved_armp, pip->pi_coupon = saved_coupon;
    }
    std::string msg() const { return d.msg(); }
};

// The thin deal's first period is 6: a reset r months ahead of it counts
// from deal period 5 + r, less 12 while above 12. A reset 8 months ahead
// was last made in period 1 (5 + 8 - 12), so the coupon of period 5 is the
// index 3 plus the margin 2.75, within the limits; a reset 1 month ahead
// (period 6) has none before period 5, so the coupon stays 4.
TEST(QelmAdjustArmIndex, CouponIsIndexPlusMarginWithinTheLimits)
{
    ArmDeal a;
    ASSERT_NE(a.ip, nullptr) << a.msg();
    ASSERT_EQ(a.c->cmo_first_curper, 6);
    const std::vector<double> values(400, 3.0);
    struct Row {
        const char *what;
        int reset_in;
        double reset_cap, life_cap;
        double coupon;
    } rows[] = {
        {"free", 8, 99999, 99999, 5.75},
        {"one point a reset", 8, 1.0, 99999, 5.0},
        {"a life cap", 8, 99999, 5.5, 5.5},
        {"last reset a year before", 12, 99999, 99999, 5.75},
        {"the reset still ahead", 1, 99999, 99999, 4.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        a.pip->pi_coupon = 4.0;
        a.stage.arm_nmos_till_reset = a.stage.arm_nmos_till_pmt_reset = r.reset_in;
        a.stage.arm_reset_cap = a.stage.arm_reset_floor = r.reset_cap;
        a.stage.arm_life_cap = r.life_cap;
        const int32_t remterm = a.pip->pi_remterm;
        qelm_adjust_arm_index(a.d.h, (int)values.size(), values.data());
        ASSERT_EQ(cm_cmoerrp(a.c)->cmoerr_errflag, 0) << a.msg();
        EXPECT_NEAR(a.pip->pi_coupon, r.coupon, 1e-12);
        // The pool, its terms and the index are their own again.
        EXPECT_EQ(a.pip->pi_remterm, remterm);
        EXPECT_EQ(a.stage.arm_nmos_till_reset, r.reset_in);
        EXPECT_EQ(a.stage.arm_nmos_till_pmt_reset, r.reset_in);
        EXPECT_EQ(a.ip->cmi_vectp, &a.v);
        EXPECT_EQ(a.v.ivect_values, a.own.data());
        EXPECT_EQ(a.v.ivect_count, 2);
    }
}

// A reset period of 0 leaves nothing to reduce the offset by: the call
// ends, the reset lies ahead (5 + 8) and the coupon stays.
TEST(QelmAdjustArmIndex, NoResetPeriod)
{
    ArmDeal a;
    ASSERT_NE(a.ip, nullptr) << a.msg();
    const std::vector<double> values(400, 3.0);
    a.pip->pi_coupon = 4.0;
    a.stage.arm_nmos_till_reset = a.stage.arm_nmos_till_pmt_reset = 8;
    a.stage.arm_resetper = 0;
    qelm_adjust_arm_index(a.d.h, (int)values.size(), values.data());
    ASSERT_EQ(cm_cmoerrp(a.c)->cmoerr_errflag, 0) << a.msg();
    EXPECT_EQ(a.pip->pi_coupon, 4.0);
    EXPECT_EQ(a.stage.arm_nmos_till_reset, 8);
}

// Pools without ARM terms, or on terms without an index, keep their coupon.
TEST(QelmAdjustArmIndex, PoolsWithoutAnIndexAreLeftAlone)
{
    ArmDeal a;
    ASSERT_NE(a.ip, nullptr) << a.msg();
    const std::vector<double> values(400, 3.0);
    for (int indexno : {-1, -999}) {
        a.pip->pi_coupon = 4.0;
        a.stage.arm_indexno = indexno;
        qelm_adjust_arm_index(a.d.h, (int)values.size(), values.data());
        ASSERT_EQ(cm_cmoerrp(a.c)->cmoerr_errflag, 0) << a.msg();
        EXPECT_EQ(a.pip->pi_coupon, 4.0) << indexno;
    }
    a.pip->pi_armp = nullptr;
    qelm_adjust_arm_index(a.d.h, (int)values.size(), values.data());
    ASSERT_EQ(cm_cmoerrp(a.c)->cmoerr_errflag, 0) << a.msg();
    EXPECT_EQ(a.pip->pi_coupon, 4.0);
}

TEST(QelmAdjustArmIndex, Refusals)
{
    ArmDeal a;
    ASSERT_NE(a.ip, nullptr) << a.msg();
    const double values[2] = {3.0, 3.0};
    const double nan_value[2] = {3.0, std::nan("")};
    a.pip->pi_coupon = 4.0;
    struct Row {
        const char *what;
        int n;
        const double *values;
        int pmt_to_pmt;
        unsigned char resolution;
        const char *msg;
    } rows[] = {
        {"no values", 0, values, 0, 0, "QELM_ADJUST_ARM_INDEX: bad number of index values 0"},
        {"a negative count", -3, values, 0, 0, "QELM_ADJUST_ARM_INDEX: bad number of index values -3"},
        {"a NULL vector", 2, nullptr, 0, 0, "QELM_ADJUST_ARM_INDEX: NULL index values"},
        {"a value that is no number", 2, nan_value, 0, 0,
         "QELM_ADJUST_ARM_INDEX: the index value values[1] from the host is not a finite number (nan)"},
        {"payment-to-payment mode", 2, values, 1, 0, "QELM_ADJUST_ARM_INDEX only supports timeseries mode!!"},
        {"forecasts by sub-index", 2, values, 0, 1, "QELM_ADJUST_ARM_INDEX not supports QELMINDEX_fine_RESOLUTION !!"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        a.d.h->qelm_pmt_to_pmt_mode = r.pmt_to_pmt;
        a.c->cmo_index_forecast_resolution = r.resolution;
        qelm_adjust_arm_index(a.d.h, r.n, r.values);
        a.d.h->qelm_pmt_to_pmt_mode = 0;
        a.c->cmo_index_forecast_resolution = 0;
        EXPECT_EQ(cm_cmoerrp(a.c)->cmoerr_errflag, 1);
        EXPECT_EQ(a.msg().find(r.msg), 0u) << a.msg();
        EXPECT_EQ(a.pip->pi_coupon, 4.0);
    }
}

} // namespace
