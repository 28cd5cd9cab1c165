// Saved child schedules on hand-built servicing records, the GNMA
// scheduled-factor flows, the block switch to a saved schedule and the
// skipped-group test. Expected values are worked by hand in the comments.
#include <gtest/gtest.h>

#include <vector>

#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collatrun/cmochild_sched.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/deal_record.h"

namespace {

using testsupport::OneRecordDeal;

struct Pool {
    OneRecordDeal deal{"X"};
    POOL_INFO *pip = nullptr;
    Pool()
    {
        pip = cm_alloc_pip(deal.cmop);
        pip->pi_origbal = 1000000.0;
        pip->pi_factors[0] = 1.0;
        pip->pi_pct_princ = pip->pi_pct_int = 100.0;
    }
    ~Pool() { cm_free_pip(deal.cmop, &pip); }
    CMO_PISERV_INFO *save(int n, int pmts_per_year)
    {
        CMO_PISERV_INFO *sp = cm_alloc_saved_child_sched(deal.cmop, pip, n);
        sp->cmpiserv_pmts_per_year = pmts_per_year;
        return sp;
    }
};

// A quarterly child (4 a year, 3 months a payment) with remaining term 6:
// offset (6 - k) mod 3 gives slots 3, 3, 3, 6, 6, 6 for periods 1 .. 6.
TEST(SavedChildSchedule, QuarterlyFlowsGoToTheirPaymentSlot)
{
    Pool p;
    p.pip->pi_remterm = 6;
    CMO_PISERV_INFO *sp = p.save(6, 4);
    for (int k = 1; k <= 6; k++) cm_add_saved_child_sched_1per(p.deal.cmop, p.pip, sp, k, 10.0 * k, 1.0);
    ASSERT_EQ(sp->cmpiserv_saved_nprin, 6);
    EXPECT_EQ(sp->cmpiserv_saved_nint, 6);
    const double prin[7] = {0, 0, 0, 60, 0, 0, 150}; // 10+20+30, 40+50+60
    const double intr[7] = {0, 0, 0, 3, 0, 0, 3};
    for (int q = 0; q <= 6; q++) {
        SCOPED_TRACE(q);
        EXPECT_DOUBLE_EQ(sp->cmpiserv_saved_prin[q], prin[q]);
        EXPECT_DOUBLE_EQ(sp->cmpiserv_saved_int[q], intr[q]);
    }
}

// Periods beyond the remaining term still land at or after their own
// period (remterm 4, quarterly: period 5 gives (4 - 5) mod 3 = 2, slot 7),
// and an annual child whose slots run far past the run length grows the
// vectors instead of writing past them (room for 3, slot 12 written).
TEST(SavedChildSchedule, OffsetsAreNonNegativeAndVectorsGrow)
{
    Pool p;
    p.pip->pi_remterm = 4;
    CMO_PISERV_INFO *sp = p.save(5, 4);
    cm_add_saved_child_sched_1per(p.deal.cmop, p.pip, sp, 5, 7.0, 0.5);
    ASSERT_EQ(sp->cmpiserv_saved_nprin, 7);
    EXPECT_DOUBLE_EQ(sp->cmpiserv_saved_prin[7], 7.0);
    EXPECT_DOUBLE_EQ(sp->cmpiserv_saved_int[7], 0.5);

    Pool a;
    a.pip->pi_remterm = 12;
    CMO_PISERV_INFO *asp = a.save(0, 1); // room for 4 slots only
    cm_add_saved_child_sched_1per(a.deal.cmop, a.pip, asp, 1, 100.0, 6.0); // (12 - 1) mod 12 = 11: slot 12
    ASSERT_EQ(asp->cmpiserv_saved_nprin, 12);
    ASSERT_GE(asp->cmpiserv_saved_cap, 13);
    for (int q = 1; q < 12; q++) EXPECT_EQ(asp->cmpiserv_saved_prin[q], 0.0) << q;
    EXPECT_DOUBLE_EQ(asp->cmpiserv_saved_prin[12], 100.0);
}

// Completion: the 0.01 move from the last principal slot to the last
// interest slot, and the final residue rule (below 0.0005 added, 0.01 not).
TEST(SavedChildSchedule, Completion)
{
    struct Row {
        const char *what;
        std::vector<double> prin, intr;
        double bal_n, prin_n;
        std::vector<double> want_prin;
    };
    const Row rows[] = {
        // k1 = 2 (last principal above 0.01), k2 = 3: 0.01 moves to slot 3
        {"principal ends before interest", {0, 50, 50, 0}, {0, 1, 1, 1}, 0.0, 0.0, {0, 50, 49.99, 0.01}},
        // balance 0.0003 left at n = 3: added at slot 3
        {"small residue", {0, 50, 30, 19.9997}, {0, 1, 1, 1}, 0.0003, 19.9997, {0, 50, 30, 20.0}},
        // balance 0.01 left: nothing added
        {"residue of 0.01", {0, 50, 30, 19.99}, {0, 1, 1, 1}, 0.01, 19.99, {0, 50, 30, 19.99}},
        // paid off, the child's last principal 25 above the saved 20: +5 at n
        {"paid off with more principal", {0, 50, 30, 20}, {0, 1, 1, 1}, 0.0, 25.0, {0, 50, 30, 25}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Pool p;
        p.pip->pi_remterm = 3;
        CMO_PISERV_INFO *sp = p.save(3, 12);
        for (int k = 1; k <= 3; k++) cm_add_saved_child_sched_1per(p.deal.cmop, p.pip, sp, k, r.prin[k], r.intr[k]);
        int len = -1;
        ASSERT_EQ(p.deal.trapped([&] {
                      len = cm_setup_saved_child_schedules(p.deal.cmop, p.pip, nullptr, 3, 1, r.bal_n, r.prin_n);
                  }),
                  0)
            << p.deal.msg();
        EXPECT_EQ(len, 3);
        for (int q = 1; q <= 3; q++) EXPECT_NEAR(sp->cmpiserv_saved_prin[q], r.want_prin[q], 1e-9) << q;
    }
    // Without the complete flag nothing moves.
    Pool p;
    p.pip->pi_remterm = 3;
    CMO_PISERV_INFO *sp = p.save(3, 12);
    cm_add_saved_child_sched_1per(p.deal.cmop, p.pip, sp, 1, 5.0, 1.0);
    cm_add_saved_child_sched_1per(p.deal.cmop, p.pip, sp, 2, 0.0, 1.0);
    EXPECT_EQ(cm_setup_saved_child_schedules(p.deal.cmop, p.pip, nullptr, 2, 0, 0.0, 0.0), 2);
    EXPECT_DOUBLE_EQ(sp->cmpiserv_saved_prin[1], 5.0);
}

struct Vects {
    std::vector<double> bal, prin, intr, cf, opt;
    MB mb{};
    Vects() : bal(30), prin(30), intr(30), cf(30), opt(30)
    {
        mb.mb_nper = 9;
        mb.mb_vbalance = bal.data();
        mb.mb_vprincipal = prin.data();
        mb.mb_vinterest = intr.data();
        mb.mb_vcashflow = cf.data();
        mb.mb_voptimalinterest = opt.data();
    }
};

// GNMA at current factor 0.5, scheduled 0.49, 1,000,000 original, 6 %:
// A = 0.01 x 1,000,000 = 10,000; I = 10,000 x 6 / 1200 = 50. A FNMA pool
// (agency 1) gets nothing.
TEST(ScheduledFactor, GnmaPoolGetsTheFlowsBetweenTheFactors)
{
    for (int agency : {0, 7, 1}) {
        SCOPED_TRACE(agency);
        Pool p;
        p.pip->pi_agency = agency;
        p.pip->pi_factors[0] = 0.5;
        p.pip->pi_alt_factor = 0.49;
        p.pip->pi_coupon = 6.0;
        Vects v;
        v.bal[0] = 490000.0;
        cm_schedfactor_poolcf(p.deal.cmop, p.pip, &v.mb);
        const double a = agency == 1 ? 0.0 : 10000.0, i = agency == 1 ? 0.0 : 50.0;
        EXPECT_NEAR(v.bal[0], 490000.0 + a, 1e-6);
        EXPECT_NEAR(v.prin[1], a, 1e-6);
        EXPECT_NEAR(v.intr[1], i, 1e-9);
        EXPECT_NEAR(v.opt[1], i, 1e-9);
        EXPECT_NEAR(v.cf[1], a + i, 1e-6);
    }
}

// The block switch: schedule type 5 from the saved schedule, no
// servicing fee, full shares where the pool has them.
TEST(SavedChildSchedule, BlockSwitch)
{
    Pool p;
    p.pip->pi_remterm = 2;
    p.pip->pi_pct_princ = 0.0;
    p.pip->pi_pct_int = 40.0;
    CMO_PISERV_INFO *sp = p.save(2, 12);
    cm_add_saved_child_sched_1per(p.deal.cmop, p.pip, sp, 1, 5.0, 1.0);
    cm_add_saved_child_sched_1per(p.deal.cmop, p.pip, sp, 2, 5.0, 1.0);
    Vects v;
    v.mb.mb_freq = 12;
    v.mb.mb_serv_fee = 0.25;
    v.mb.mb_int_pct = 40.0;
    v.mb.mb_prin_pct = 0.0;
    EXPECT_EQ(cm_set_mbs_to_use_saved_scheduled(p.deal.cmop, p.pip, &v.mb), 12);
    EXPECT_EQ(v.mb.mb_amort_type, 5);
    EXPECT_EQ(v.mb.mb_vamort_sched, sp->cmpiserv_saved_prin);
    EXPECT_EQ(v.mb.mb_n_amort_sched, 2);
    EXPECT_EQ(v.mb.mb_vsched_cf, sp->cmpiserv_saved_int);
    EXPECT_EQ(v.mb.mb_n_sched_cf, 2);
    EXPECT_EQ(v.mb.mb_serv_fee, 0.0);
    EXPECT_EQ(v.mb.mb_int_pct, 100.0);
    EXPECT_EQ(v.mb.mb_prin_pct, 0.0); // no principal share: left alone
}

// Skipped groups: only a deal that skips groups, and only a pool of a
// skipped group (mark 2), runs at 100% SMM; an interest-only group sets
// the out flag.
TEST(SkippedGroup, RunsAtFullSpeedOnlyInASkippedGroup)
{
    Pool p;
    CMO *c = p.deal.cmop;
    GROUP g{};
    GROUP *groups[1] = {&g};
    c->cmo_vgroupp = groups;
    c->cmo_max_groupno = 0;
    p.pip->pi_groupno = 0;
    struct Row {
        int deal_skips, mark, io, want, want_io;
    };
    for (const Row &r : {Row{0, 2, 0, 0, 0}, Row{1, 1, 0, 0, 0}, Row{1, 3, 0, 0, 0}, Row{1, 2, 0, 1, 0},
                         Row{1, 2, 2, 1, 1}}) {
        SCOPED_TRACE(r.mark * 10 + r.io);
        c->cmo_cf_run_for_independent_groups = (unsigned char)r.deal_skips;
        g.group_skip_calc = (unsigned char)r.mark;
        g.group_interest_only = (unsigned char)r.io;
        int io = 0;
        EXPECT_EQ(cm_need_run_100smm_for_skip_group(c, p.pip, &io), r.want);
        EXPECT_EQ(io, r.want_io);
    }
    c->cmo_vgroupp = nullptr;
}

// Delinquency on default marks the pool's group only, in a deal without
// subset groups.
TEST(DelinqOnDefault, MarksThePoolsGroup)
{
    Pool p;
    CMO *c = p.deal.cmop;
    GROUP g0{}, g1{};
    GROUP *groups[2] = {&g0, &g1};
    c->cmo_vgroupp = groups;
    c->cmo_max_groupno = 1;
    p.pip->pi_groupno = 1;
    cm_set_group_delinq_on_default_used(c, p.pip);
    EXPECT_EQ(g1.group_delinq_on_default_used, 1);
    EXPECT_EQ(g0.group_delinq_on_default_used, 0);
    c->cmo_vgroupp = nullptr;
}

} // namespace
