// ARM stage sums and servicing-record sums of cluster records: hand-built
// pools summed and turned back into one pool; figures worked by hand in
// comments.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/clustering/cmoclust_accum.h"
#include "engine/clustering/cmoclust_accum_int.h"
#include "engine/clustering/cmoclust_id.h"
#include "engine/lang/cmopars.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "tests/support/countdown_alloc.h"
#include "tests/support/deal_trap.h"
#include "tests/support/formula_deal.h"

namespace {

// A deal whose top has a host handle (servicing sums run only then); the
// handle is never used by the sums.
struct Deal {
    CMO *cmop = cmo_allocate_cmop();
    Deal(bool host = true)
    {
        static char handle;
        if (host) cmop->cmo_assoc_qelmp = reinterpret_cast<QELM *>(&handle);
    }
    ~Deal()
    {
        cmop->cmo_assoc_qelmp = nullptr;
        cm_free_pi_cmop(nullptr, &cmop);
    }
};

// Pools of the test with the records they own, released at the end.
struct Pools {
    CMO *cmop;
    std::vector<POOL_INFO> v;
    explicit Pools(CMO *c) : cmop(c) { v.reserve(16); } // references to pools stay valid
    ~Pools()
    {
        for (POOL_INFO &p : v) release(p);
    }
    void release(POOL_INFO &p)
    {
        cmo_free_pi_armp(cmop, &p.pi_armp);
        cmo_free_piservp(cmop, &p.pi_servp);
    }
    POOL_INFO &add(double bal, double coupon = 6.0, double fee = 0.5)
    {
        POOL_INFO p{};
        p.pi_category = PI_CATEGORY_LOAN;
        p.pi_origbal = bal;
        p.pi_factors[0] = 1.0;
        p.pi_coupon = coupon;
        p.pi_servfee = fee;
        p.pi_pct_princ = p.pi_pct_int = 100.0;
        p.pi_remterm = p.pi_bv_remterm = 300;
        p.pi_origterm = 360;
        p.pi_curpmt = 100.0;
        v.push_back(p);
        return v.back();
    }
    // A stage of the pool starting at the month (appended to its chain).
    PI_ARM *stage(POOL_INFO &p, int32_t start, double margin = 2.0, int32_t resetper = 12)
    {
        auto *a = static_cast<PI_ARM *>(norvasys_sizemalloc_exact(sizeof(PI_ARM), &cmop->cmo_sys, nullptr));
        cm_init_armp(a);
        a->arm_start_month = start;
        a->arm_indexno = 3;
        a->arm_margin = margin;
        a->arm_resetper = resetper;
        a->arm_life_cap = a->arm_reset_cap = a->arm_reset_floor = 99999.0;
        PI_ARM **tailp = &p.pi_armp;
        while (*tailp) tailp = &(*tailp)->arm_next;
        *tailp = a;
        return a;
    }
    CMO_PISERV_INFO *serv(POOL_INFO &p)
    {
        cm_malloc_piservp(cmop, &p);
        return p.pi_servp;
    }
};

// The pools summed into a record (kept for inspection) and converted into
// out; the record and what out was given go with the object, also when an
// error leaves the sums half made.
struct Average {
    CMO *cmop;
    PCL *pclp = nullptr;
    POOL_INFO out{};
    explicit Average(CMO *c) : cmop(c) {}
    Average(CMO *c, std::vector<POOL_INFO> &pools, bool buckets = false) : cmop(c) { run(pools, buckets); }
    void run(std::vector<POOL_INFO> &pools, bool buckets)
    {
        pclp = cm_alloc_cluster(cmop);
        pclp->pcl_groupno = -1;
        pclp->pcl_contrib_type = -1;
        pclp->pcl_mca_buckets = buckets;
        for (POOL_INFO &p : pools) cm_cluster_accum(cmop, &p, pclp);
        cm_cluster_waccum(cmop, pclp, &out);
    }
    ~Average()
    {
        cm_free_cluster(cmop, &pclp);
        cmo_free_pi_armp(cmop, &out.pi_armp);
        cmo_free_piservp(cmop, &out.pi_servp);
    }
};

std::vector<int32_t> starts(const PI_ARM *a)
{
    std::vector<int32_t> v;
    for (; a; a = a->arm_next) v.push_back(a->arm_start_month);
    return v;
}

// ---- ARM stage sums ----

TEST(ClusterArm, SingleStagesAreBalanceWeighted)
{
    Deal d;
    Pools ps(d.cmop);
    POOL_INFO &a = ps.add(1.0);
    POOL_INFO &b = ps.add(3.0);
    PI_ARM *sa = ps.stage(a, 0, 2.0, 6);
    PI_ARM *sb = ps.stage(b, 0, 3.0, 12);
    sa->arm_max_negam = 110.0;
    sb->arm_max_negam = 125.0;
    sa->arm_index_mult = 0.0; // counts as 1
    sb->arm_index_mult = 2.0;
    sa->arm_life_cap = 11.0;
    sb->arm_life_cap = 95.0; // not below 90: neither summed nor counted
    sa->arm_pmtcap = sb->arm_pmtcap = 7.5;
    Average avg(d.cmop, ps.v);
    const PI_ARM *s = avg.out.pi_armp;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->arm_next, nullptr);
    EXPECT_DOUBLE_EQ(s->arm_margin, 2.75);       // (1 x 2 + 3 x 3) / 4
    EXPECT_EQ(s->arm_resetper, 10);              // int_dbldiv(42, 4): 10.5 + 0.499999 cut
    EXPECT_DOUBLE_EQ(s->arm_index_mult, 1.75);   // (1 x 1 + 3 x 2) / 4
    EXPECT_EQ(s->arm_life_cap, 99999.0);         // one counted pool lacks a valid cap
    EXPECT_EQ(s->arm_reset_cap, 99999.0);
    EXPECT_DOUBLE_EQ(s->arm_pmtcap, 7.5);
    EXPECT_DOUBLE_EQ(s->arm_max_negam, 121.25);  // (110 + 3 x 125) / 4
    EXPECT_EQ(s->arm_indexno, 3);
    EXPECT_DOUBLE_EQ(s->arm_origrate, 6.5);      // no original rates: the gross rate
    EXPECT_DOUBLE_EQ(s->arm_minpmt_pct, 100.0);
    EXPECT_STREQ(s->arm_index_subname, "NONAME");
}

TEST(ClusterArm, MaximumNegativeAmortisation)
{
    const struct Row {
        const char *name;
        double a, b, wa, wb;
        double want;
    } rows[] = {
        {"110 and 125 on equal weights", 110, 125, 1, 1, 117.5},
        {"all exactly 100", 100, 100, 1, 1, 100.0},
        {"one pool without a limit", 110, 0, 1, 1, 99999.0},
        {"a sum below the balance less 1", 0.5, 0.5, 3, 3, 99999.0}, // 3 < 6 - 1
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Deal d;
        Pools ps(d.cmop);
        POOL_INFO &a = ps.add(r.wa);
        POOL_INFO &b = ps.add(r.wb);
        ps.stage(a, 0)->arm_max_negam = r.a;
        ps.stage(b, 0)->arm_max_negam = r.b;
        a.pi_armp->arm_can_negam = b.pi_armp->arm_can_negam = 1;
        Average avg(d.cmop, ps.v);
        ASSERT_NE(avg.out.pi_armp, nullptr);
        EXPECT_DOUBLE_EQ(avg.out.pi_armp->arm_max_negam, r.want);
        EXPECT_EQ(avg.out.pi_armp->arm_can_negam, 1);
    }
}

// Pool A with stages at 0 and 12, then pool B with stages at 0 and 6:
// records at 0, 6 and 12; the record at 6 holds A's first stage and B's
// second, the record at 12 A's second and B's second. A single-stage pool
// C adds its one stage to every record.
TEST(ClusterArm, OneRecordPerStageMonth)
{
    Deal d;
    Pools ps(d.cmop);
    POOL_INFO &a = ps.add(1.0);
    POOL_INFO &b = ps.add(1.0);
    POOL_INFO &c = ps.add(2.0);
    ps.stage(a, 0, 1.0);
    ps.stage(a, 12, 2.0);
    ps.stage(b, 0, 3.0);
    ps.stage(b, 6, 4.0);
    ps.stage(c, 0, 5.0);
    Average avg(d.cmop, ps.v);
    EXPECT_EQ(starts(avg.out.pi_armp), (std::vector<int32_t>{0, 6, 12}));
    EXPECT_EQ(avg.pclp->pcl_arm.pclarm_nextra, 2);
    const PI_ARM *s0 = avg.out.pi_armp;
    ASSERT_NE(s0, nullptr);
    ASSERT_NE(s0->arm_next, nullptr);
    ASSERT_NE(s0->arm_next->arm_next, nullptr);
    EXPECT_DOUBLE_EQ(s0->arm_margin, (1.0 + 3.0 + 2 * 5.0) / 4);
    EXPECT_DOUBLE_EQ(s0->arm_next->arm_margin, (1.0 + 4.0 + 2 * 5.0) / 4);
    EXPECT_DOUBLE_EQ(s0->arm_next->arm_next->arm_margin, (2.0 + 4.0 + 2 * 5.0) / 4);
}

// Each record owns its rounding list: a copied record's entries are its
// own, and a later pool without an entry of the same kind turns it off.
TEST(ClusterArm, RoundingEntriesAreOwnedPerRecord)
{
    Deal d;
    Pools ps(d.cmop);
    POOL_INFO &a = ps.add(1.0);
    POOL_INFO &b = ps.add(1.0);
    PI_ARM *sa = ps.stage(a, 0);
    ps.stage(a, 12);
    auto *r = static_cast<ARM_ROUNDING *>(norvasys_sizemalloc_exact(sizeof(ARM_ROUNDING), &d.cmop->cmo_sys, nullptr));
    r->round_target = 3;
    r->round_method = 1;
    r->round_to = 0.125;
    sa->arm_rounding_list = r;
    sa->arm_roundrate = 2;
    ps.stage(b, 0)->arm_roundrate = 1;
    Average avg(d.cmop, ps.v);
    const PI_ARM *s0 = avg.out.pi_armp;
    ASSERT_NE(s0, nullptr);
    const auto *out = static_cast<const ARM_ROUNDING *>(s0->arm_rounding_list);
    ASSERT_NE(out, nullptr);
    EXPECT_NE(out, r);
    EXPECT_EQ(out->round_target, 3);
    EXPECT_EQ(out->round_method, 0); // B has no such entry
    EXPECT_DOUBLE_EQ(out->round_to, 0.125);
    EXPECT_EQ(s0->arm_roundrate, 0); // methods 2 and 1 differ
    ASSERT_NE(avg.pclp->pcl_arm.pclarm_next, nullptr);
    EXPECT_NE(avg.pclp->pcl_arm.pclarm_next->pclarm_rounding, avg.pclp->pcl_arm.pclarm_rounding);
}

// Step-ups: with a raw loan age of 10 a step at month 8 is dropped, one at
// month 600 lands in slot 479, and the written months are the slots plus
// the averaged raw age. A stage made from nothing has no caps, and its
// months to reset follow the first step.
TEST(ClusterArm, StepUpScheduleBySlot)
{
    Deal d;
    Pools ps(d.cmop);
    POOL_INFO &a = ps.add(2.0);
    a.pi_wala_raw = 10;
    a.pi_wala = 10;
    PI_ARM *s = ps.stage(a, 0);
    auto *up = static_cast<STEPUP_INFO *>(norvasys_sizemalloc_exact(sizeof(STEPUP_INFO), &d.cmop->cmo_sys, nullptr));
    up->stepup_nsteps = 3;
    up->stepup_vmonths = static_cast<int32_t *>(norvasys_sizemalloc_exact(3 * sizeof(int32_t), &d.cmop->cmo_sys, nullptr));
    up->stepup_vincr = static_cast<double *>(norvasys_sizemalloc_exact(3 * sizeof(double), &d.cmop->cmo_sys, nullptr));
    const int32_t months[] = {8, 14, 600};
    const double rates[] = {1.0, 0.0, 0.5};
    for (int i = 0; i < 3; i++) up->stepup_vmonths[i] = months[i], up->stepup_vincr[i] = rates[i];
    s->arm_stepupp = up;
    Average avg(d.cmop, ps.v);
    EXPECT_EQ(avg.pclp->pcl_arm_nsched, 480);
    EXPECT_EQ(avg.pclp->pcl_arm_sched_tot[4], 1e-20); // a touched slot of rate 0
    EXPECT_DOUBLE_EQ(avg.pclp->pcl_arm_sched_tot[479], 1.0);
    EXPECT_EQ(avg.out.pi_wala_raw, 10);
    const PI_ARM *st = avg.out.pi_armp;
    ASSERT_NE(st, nullptr);
    // Step-up pools alone leave no ARM balance: the stage is made for the
    // schedule.
    EXPECT_EQ(st->arm_indexno, -1);
    EXPECT_EQ(st->arm_life_cap, 99999.0);
    const auto *sched = static_cast<const STEPUP_INFO *>(st->arm_stepupp);
    ASSERT_NE(sched, nullptr);
    ASSERT_EQ(sched->stepup_nsteps, 2);
    EXPECT_EQ(sched->stepup_vmonths[0], 14);
    EXPECT_EQ(sched->stepup_vmonths[1], 489);
    EXPECT_NEAR(sched->stepup_vincr[0], 0.0, 1e-15);
    EXPECT_DOUBLE_EQ(sched->stepup_vincr[1], 0.5);
    EXPECT_EQ(sched->stepup_vserv, nullptr);
    EXPECT_EQ(st->arm_nmos_till_reset, 5); // first used slot 4, + 1
    EXPECT_EQ(d.cmop->cmo_has_stepup, 1);

    // Into a pool without stages: the stage is made with no caps and the
    // months to reset of an empty schedule are 1 - pi_wala.
    PCL *pclp = cm_alloc_cluster(d.cmop);
    pclp->pcl_arm_nsched = 3;
    POOL_INFO out{};
    out.pi_wala = 4;
    cm_cluster_waccum_arm(d.cmop, pclp, &out, 0.0, 1.0, 0.0);
    ASSERT_NE(out.pi_armp, nullptr);
    EXPECT_EQ(out.pi_armp->arm_indexno, -1);
    EXPECT_EQ(out.pi_armp->arm_margin, 999.0);
    EXPECT_EQ(out.pi_armp->arm_reset_cap, 0.0);
    EXPECT_EQ(out.pi_armp->arm_reset_floor, 0.0);
    EXPECT_EQ(out.pi_armp->arm_nmos_till_reset, -3);
    EXPECT_EQ(static_cast<const STEPUP_INFO *>(out.pi_armp->arm_stepupp)->stepup_nsteps, 0);
    cmo_free_pi_armp(d.cmop, &out.pi_armp);
    cm_free_cluster(d.cmop, &pclp);
}

// A pool written into that holds stages of its own (a loan of phases):
// the summed stages replace them, and the old chain is released.
TEST(ClusterArm, StagesOfThePoolWrittenAreReplaced)
{
    Deal d;
    Pools ps(d.cmop);
    POOL_INFO &a = ps.add(1.0);
    ps.stage(a, 0, 2.5);
    PCL *pclp = cm_alloc_cluster(d.cmop);
    pclp->pcl_groupno = pclp->pcl_contrib_type = -1;
    cm_cluster_accum(d.cmop, &a, pclp);
    Pools outs(d.cmop);
    POOL_INFO &out = outs.add(1.0);
    outs.stage(out, 0, 9.0);
    outs.stage(out, 24, 9.0);
    cm_cluster_waccum(d.cmop, pclp, &out);
    EXPECT_EQ(starts(out.pi_armp), (std::vector<int32_t>{0}));
    EXPECT_DOUBLE_EQ(out.pi_armp->arm_margin, 2.5);
    cm_free_cluster(d.cmop, &pclp);
}

// ---- Servicing-record sums ----

TEST(ClusterServ, MasterFeesOnTheInterestShare)
{
    Deal d;
    Pools ps(d.cmop);
    ps.serv(ps.add(1.0))->cmpiserv_master_serv = 0.25;
    ps.serv(ps.add(3.0))->cmpiserv_master_serv = 0.50;
    Average avg(d.cmop, ps.v);
    ASSERT_NE(avg.out.pi_servp, nullptr);
    // 100 x (1 x 0.25 + 3 x 0.50) / 4 / 100
    EXPECT_DOUBLE_EQ(avg.out.pi_servp->cmpiserv_master_serv, 0.4375);
    EXPECT_EQ(avg.out.pi_servp->cmpiserv_pmts_per_year, 12);
}

TEST(ClusterServ, NoServicingSumsWithoutAHostHandle)
{
    Deal d(false);
    Pools ps(d.cmop);
    ps.serv(ps.add(1.0))->cmpiserv_master_serv = 0.25;
    Average avg(d.cmop, ps.v);
    EXPECT_EQ(avg.pclp->pcl__piservp, nullptr);
    EXPECT_EQ(avg.out.pi_servp, nullptr);
}

// A constant ADDL_PMT of 100 in a cluster of three becomes the formula
// printed as (300.000000); a formula that is not constant stays the first
// servicing pool's.
TEST(ClusterServ, ConstantAmountFormulasScaleWithThePools)
{
    testsupport::FormulaDeal fd;
    struct Host {
        CMO *cmop;
        ~Host() { cmop->cmo_assoc_qelmp = nullptr; }
    } host{fd.cmop};
    static char handle;
    fd.cmop->cmo_assoc_qelmp = reinterpret_cast<QELM *>(&handle);
    Pools ps(fd.cmop);
    EXPR addl = nullptr, curpmt = nullptr;
    ASSERT_EQ(run_trapped(fd.cmop, [&] {
                  addl = cm_pars_expr_str(fd.cmop, "100");
                  curpmt = cm_pars_expr_str(fd.cmop, "DBAL * 0.5");
              }),
              0);
    for (int i = 0; i < 3; i++) {
        CMO_PISERV_INFO *sp = ps.serv(ps.add(1.0));
        sp->cmpiserv_expr_addl_pmt = expr_add_link(addl);
        sp->cmpiserv_expr_curpmt = expr_add_link(curpmt);
    }
    Average avg(fd.cmop, ps.v);
    const CMO_PISERV_INFO *sp = avg.out.pi_servp;
    ASSERT_NE(sp, nullptr);
    ASSERT_NE(sp->cmpiserv_expr_addl_pmt, nullptr);
    EXPECT_NE(sp->cmpiserv_expr_addl_pmt, addl);
    EXPECT_TRUE(expr_is_constant(sp->cmpiserv_expr_addl_pmt));
    double v = 0;
    ASSERT_EQ(run_trapped(fd.cmop, [&] { v = cm_eval_expr(fd.cmop, sp->cmpiserv_expr_addl_pmt); }), 0);
    EXPECT_DOUBLE_EQ(v, 300.0);
    EXPECT_EQ(sp->cmpiserv_expr_curpmt, curpmt);
    free_expr_unlink(addl);
    free_expr_unlink(curpmt);
}

// Months to the next payment: a quarterly pool (p = 3) with remaining term
// 10 adds 1, with 9 adds 3; a monthly pool adds nothing unless its record
// states the months; more than twelve payments a year add nothing.
TEST(ClusterServ, MonthsToTheNextPayment)
{
    const struct Row {
        int freq, remterm, stated;
        float want;
    } rows[] = {{4, 10, 0, 1.0f}, {4, 9, 0, 3.0f}, {12, 10, 0, 0.0f}, {12, 10, 2, 2.0f}, {24, 10, 0, 0.0f},
                {0, 10, 0, 0.0f}};
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "frequency " << r.freq << ", remaining term " << r.remterm);
        Deal d;
        Pools ps(d.cmop);
        POOL_INFO &p = ps.add(1.0);
        p.pi_remterm = r.remterm;
        CMO_PISERV_INFO *sp = ps.serv(p);
        sp->cmpiserv_pmts_per_year = r.freq;
        sp->cmpiserv_nextpay_mos = r.stated;
        PCL *pclp = cm_alloc_cluster(d.cmop);
        pclp->pcl_groupno = pclp->pcl_contrib_type = -1;
        cm_cluster_accum(d.cmop, &p, pclp);
        ASSERT_NE(pclp->pcl__piservp, nullptr);
        EXPECT_EQ(pclp->pcl__piservp->pclpiserv_tot_nextpay, r.want);
        cm_free_cluster(d.cmop, &pclp);
    }
}

// A frequency of 0 with stated months: the conversion counts it monthly.
TEST(ClusterServ, FrequencyZeroCountsAsMonthly)
{
    Deal d;
    Pools ps(d.cmop);
    CMO_PISERV_INFO *sp = ps.serv(ps.add(1.0));
    sp->cmpiserv_pmts_per_year = 0;
    sp->cmpiserv_nextpay_mos = 5;
    Average avg(d.cmop, ps.v);
    ASSERT_NE(avg.out.pi_servp, nullptr);
    EXPECT_EQ(avg.out.pi_servp->cmpiserv_nextpay_mos, 5);
    EXPECT_EQ(avg.out.pi_remterm, 300);
}

// Schedules longer than the 1,237 slots stop at month 1,236 after the raw
// age; the written schedule runs from the averaged raw age.
TEST(ClusterServ, AmortisationScheduleIsBounded)
{
    Deal d;
    Pools ps(d.cmop);
    POOL_INFO &p = ps.add(1.0);
    p.pi_amort_type = AMORT_SCHEDULE;
    p.pi_wala_raw = 2;
    CMO_PISERV_INFO *sp = ps.serv(p);
    const int32_t L = 2000;
    sp->cmpiserv_amort_sched_n = L;
    sp->cmpiserv_amort_sched = static_cast<double *>(norvasys_sizemalloc_exact((L + 1) * sizeof(double), &d.cmop->cmo_sys, nullptr));
    for (int i = 0; i <= L; i++) sp->cmpiserv_amort_sched[i] = i;
    Average avg(d.cmop, ps.v);
    EXPECT_EQ(avg.pclp->pcl__piservp->pclpiserv_nsched, 1236);
    const CMO_PISERV_INFO *o = avg.out.pi_servp;
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->cmpiserv_amort_sched_n, 1238);   // 1,236 + the raw age 2
    EXPECT_EQ(o->cmpiserv_amort_sched[3], 3.0);    // slot 1: age 2 + 1
    EXPECT_EQ(o->cmpiserv_amort_sched[1238], 1238.0);
    EXPECT_EQ(avg.out.pi_remterm, 1236);
    EXPECT_EQ(avg.out.pi_origterm, 1236);
    for (POOL_INFO &q : ps.v) cm_free_loanterm_records(d.cmop, &q);
    cm_free_loanterm_records(d.cmop, &avg.out);
}

// The first servicing pool's amortisation information (its texts and the
// schedule it names) goes to the pool written, replacing the record that
// pool had; a later pool's record is not taken.
TEST(ClusterServ, AmortisationInformationOfTheFirstServicingPool)
{
    Deal d;
    Pools ps(d.cmop);
    auto amortinfo = [&](POOL_INFO &p, const char *text, int32_t schedno) {
        AMORT_INFO *ai = cm_pars_make_amortinfop(d.cmop, ps.serv(p));
        ai->amort_text = static_cast<char *>(norvasys_sizemalloc_exact((int64_t)strlen(text) + 1, &d.cmop->cmo_sys, nullptr));
        memcpy(ai->amort_text, text, strlen(text) + 1);
        ai->amort_schedno = schedno;
        ai->amort_sched_type = AMORT_SCHEDULE;
        ai->amort_const_remterm = -1;
        return ai;
    };
    ps.add(2.0); // a pool without a servicing record comes first
    AMORT_INFO *first = amortinfo(ps.add(1.0), "SCHEDULE 1", -1);
    amortinfo(ps.add(3.0), "SCHEDULE 2", -2);
    Average avg(d.cmop);
    amortinfo(avg.out, "SCHEDULE 9", -9);
    avg.run(ps.v, false);
    const CMO_PISERV_INFO *o = avg.out.pi_servp;
    ASSERT_NE(o, nullptr);
    const AMORT_INFO *got = o->cmpiserv_amortinfop;
    ASSERT_NE(got, nullptr);
    EXPECT_NE(got, first);
    ASSERT_NE(got->amort_text, nullptr);
    EXPECT_STREQ(got->amort_text, "SCHEDULE 1");
    EXPECT_NE(got->amort_text, first->amort_text);
    EXPECT_EQ(got->amort_formula_text, nullptr);
    EXPECT_EQ(got->amort_schedno, -1);
    EXPECT_EQ(got->amort_sched_type, AMORT_SCHEDULE);
    EXPECT_EQ(got->amort_const_remterm, -1);
    EXPECT_EQ(avg.pclp->pcl__piservp->pclpiserv_amortinfop, nullptr);

    for (POOL_INFO &q : ps.v) cm_free_loanterm_records(d.cmop, &q);
    cm_free_loanterm_records(d.cmop, &avg.out);
}

// Amounts and month counts of two pools' amortisation information, the
// pools weighing 1 and 3: the IO amounts and constant payments are summed
// as they stand, CUR_REMTERM and the FREQ interval are balance-weighted
// (sum / 4 + 0.4999, cut), NO_NEGAM is the first pool's. Terms of the
// first pool that are no amounts (TO_MATURITY, a post-IO payment) are not
// carried.
TEST(ClusterServ, AmortisationAmountsAndTermsOfTwoPools)
{
    struct Terms {
        double io, pmt;
        int32_t remterm, negam, freq;
    };
    const struct Case {
        const char *what;
        Terms a, b;   // weights 1 and 3
        Terms want;
    } cases[] = {
        {"IO amounts", {1000, 0, 0, 0, 0}, {3000, 0, 0, 0, 0}, {4000, 0, 0, 0, 0}},
        // (100 + 3 x 200) / 4 = 175, + 0.4999 cut: 175.
        {"constant payments", {0, 50, 100, 1, 0}, {0, 70, 200, 0, 0}, {0, 120, 175, 1, 0}},
        // (100 + 3 x 101) / 4 = 100.75: 101.
        {"remaining term rounds up", {0, 50, 100, 0, 0}, {0, 50, 101, 0, 0}, {0, 100, 101, 0, 0}},
        // No pool stated CUR_REMTERM: it stays to be worked out.
        {"remaining term still open", {0, 50, -1, 0, 0}, {0, 70, -1, 1, 0}, {0, 120, -1, 0, 0}},
        // (3 x 200) / 4 = 150: the open term counts as none.
        {"one open remaining term", {0, 50, -1, 0, 0}, {0, 70, 200, 0, 0}, {0, 120, 150, 0, 0}},
        // (3 + 3 x 6) / 4 = 5.25: 5; the payment written is the sum, 0.
        {"payment intervals", {0, 0, 0, 0, 3}, {0, 0, 0, 0, 6}, {0, 0, 0, 0, 5}},
        {"amount and payment together", {500, 50, 120, 1, 0}, {0, 0, 0, 0, 0}, {500, 50, 30, 1, 0}},
    };
    Deal d;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Pools ps(d.cmop);
        const Terms *in[2] = {&c.a, &c.b};
        const double bal[2] = {1.0, 3.0};
        for (int k = 0; k < 2; k++) {
            AMORT_INFO *ai = cm_pars_make_amortinfop(d.cmop, ps.serv(ps.add(bal[k])));
            ai->amort_io_amt = in[k]->io;
            ai->amort_const_pmt = in[k]->pmt;
            ai->amort_const_remterm = in[k]->remterm;
            ai->amort_const_no_negam = in[k]->negam;
            ai->amort_freq_mos = in[k]->freq;
            ai->amort_to_maturity = 240;
            ai->amort_post_io_curpmt = 75.0;
        }
        {
            Average avg(d.cmop, ps.v);
            ASSERT_NE(avg.out.pi_servp, nullptr);
            const AMORT_INFO *got = avg.out.pi_servp->cmpiserv_amortinfop;
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(got->amort_io_amt, c.want.io);
            EXPECT_EQ(got->amort_io_expr, nullptr);
            EXPECT_EQ(got->amort_const_pmt, c.want.pmt);
            EXPECT_EQ(got->amort_const_remterm, c.want.remterm);
            EXPECT_EQ(got->amort_const_no_negam, c.want.negam);
            EXPECT_EQ(got->amort_freq_mos, c.want.freq);
            EXPECT_EQ(got->amort_to_maturity, 0);
            EXPECT_EQ(got->amort_post_io_curpmt, 0.0);
            cm_free_loanterm_records(d.cmop, &avg.out);
        }
        for (POOL_INFO &q : ps.v) cm_free_loanterm_records(d.cmop, &q);
    }
}

// A first servicing pool without amortisation information: the pool
// written keeps its own record and takes the later pool's IO amount and
// payment in it; a pool written without a record gets one.
TEST(ClusterServ, AmortisationSumsWithoutTheFirstPoolsRecord)
{
    Deal d;
    for (bool own : {true, false}) {
        SCOPED_TRACE(own ? "pool with a record" : "pool without a record");
        Pools ps(d.cmop);
        ps.serv(ps.add(1.0));
        AMORT_INFO *b = cm_pars_make_amortinfop(d.cmop, ps.serv(ps.add(3.0)));
        b->amort_io_amt = 800.0;
        b->amort_const_pmt = 60.0;
        b->amort_const_remterm = 100;
        Average avg(d.cmop);
        AMORT_INFO *mine = own ? cm_pars_make_amortinfop(d.cmop, ps.serv(avg.out)) : nullptr;
        avg.run(ps.v, false);
        ASSERT_NE(avg.out.pi_servp, nullptr);
        const AMORT_INFO *got = avg.out.pi_servp->cmpiserv_amortinfop;
        ASSERT_NE(got, nullptr);
        if (own) {
            EXPECT_EQ(got, mine);
        }
        EXPECT_EQ(got->amort_io_amt, 800.0);
        EXPECT_EQ(got->amort_const_pmt, 60.0);
        EXPECT_EQ(got->amort_const_remterm, 75); // 3 x 100 / 4
        for (POOL_INFO &q : ps.v) cm_free_loanterm_records(d.cmop, &q);
        cm_free_loanterm_records(d.cmop, &avg.out);
    }
}

// Maximum-claim keys: 250,000 on 200,000 is "1.250", on 2,000 "100.", a
// zero claim "0."; pools at 1.250, 1.250 and 0.900 give two buckets, sorted
// 0.900 then 1.250.
TEST(ClusterServ, MaximumClaimBuckets)
{
    Deal d;
    Pools ps(d.cmop);
    const double bal[] = {200000, 100000, 100000}, claim[] = {250000, 125000, 90000};
    for (int i = 0; i < 3; i++) {
        POOL_INFO &p = ps.add(bal[i]);
        ps.serv(p);
        PI_RML *rp = cm_malloc_pirmlp(d.cmop, &p, 0);
        rp->rml_type = 1;
        rp->rml_max_claim = claim[i];
    }
    Average avg(d.cmop, ps.v, true);
    const PCL_RML *s = avg.pclp->pcl_rml;
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->pclrml_nbuckets, 2);
    const PI_RML *rp = avg.out.pi_servp->cmpiserv_rmlp;
    ASSERT_NE(rp, nullptr);
    ASSERT_EQ(rp->rml_strat_n, 2);
    // T = 400,000: values T x ratio, fractions weight / T.
    EXPECT_DOUBLE_EQ(rp->rml_strat_vals[0], 400000 * 0.9);
    EXPECT_DOUBLE_EQ(rp->rml_strat_vals[1], 400000 * 1.25);
    EXPECT_DOUBLE_EQ(rp->rml_strat_fracs[0], 0.25);
    EXPECT_DOUBLE_EQ(rp->rml_strat_fracs[1], 0.75);
    EXPECT_DOUBLE_EQ(rp->rml_max_claim, 465000.0);

    const struct {
        double claim, bal;
        const char *key;
    } keys[] = {{250000, 200000, "1.250"}, {250000, 2000, "100."}, {0, 2000, "0."}};
    for (const auto &k : keys) {
        SCOPED_TRACE(k.key);
        Deal e;
        Pools one(e.cmop);
        POOL_INFO &p = one.add(k.bal);
        one.serv(p);
        PI_RML *r = cm_malloc_pirmlp(e.cmop, &p, 0);
        r->rml_type = 1;
        r->rml_max_claim = k.claim;
        PCL *pclp = cm_alloc_cluster(e.cmop);
        pclp->pcl_groupno = pclp->pcl_contrib_type = -1;
        pclp->pcl_mca_buckets = 1;
        cm_cluster_accum(e.cmop, &p, pclp);
        ASSERT_EQ(pclp->pcl_rml->pclrml_nbuckets, 1);
        EXPECT_STREQ(pclp->pcl_rml->pclrml_buckets[0].pclmca_key, k.key);
        cm_free_cluster(e.cmop, &pclp);
    }
}

TEST(ClusterServ, DayCountCopyDropsItsVector)
{
    Deal d;
    DAYCOUNT dc{};
    dc.daycount_method = DAYCOUNT_VECTOR;
    dc.daycount_nvect = 2;
    int methods[3] = {1, 2, 3};
    dc.daycount_vmethods = methods;
    DAYCOUNT *copy = nullptr;
    ASSERT_EQ(run_trapped(d.cmop, [&] { copy = cm_cluster_set_pclp_piserv_daycountp(d.cmop, &dc); }), 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->daycount_method, DAYCOUNT_30360);
    EXPECT_EQ(copy->daycount_nvect, 0);
    EXPECT_EQ(copy->daycount_vmethods, nullptr);
    cmo_free_daycountp(d.cmop, &copy);
    EXPECT_EQ(cm_cluster_set_pclp_piserv_daycountp(d.cmop, nullptr), nullptr);
}

// Every allocation failure while ARM and servicing pools are summed and
// converted reaches the out-of-memory path and leaves nothing behind.
TEST(ClusterSums, AllocationFailuresLeaveNothing)
{
    Deal d;
    testsupport::CountdownAlloc alloc;
    for (long n = 1;; ++n) {
        alloc.fail_at(n);
        double margin = 0;
        const int code = run_trapped(d.cmop, [&] {
            Pools ps(d.cmop);
            POOL_INFO &a = ps.add(1.0);
            POOL_INFO &b = ps.add(3.0);
            ps.stage(a, 0, 2.0);
            ps.stage(a, 12, 2.0);
            ps.stage(b, 0, 3.0);
            ps.serv(a)->cmpiserv_master_serv = 0.25;
            ps.serv(b)->cmpiserv_master_serv = 0.5;
            for (POOL_INFO *p : {&a, &b}) {
                PI_RML *rp = cm_malloc_pirmlp(d.cmop, p, 0);
                rp->rml_type = 1;
                rp->rml_max_claim = 4.0;
            }
            Average avg(d.cmop);
            avg.run(ps.v, true);
            margin = avg.out.pi_armp->arm_margin;
        });
        EXPECT_EQ(alloc.outstanding(), 0) << "failing request " << n;
        if (code == 0) {
            EXPECT_DOUBLE_EQ(margin, 2.75);
            break;
        }
        ASSERT_LT(n, 200);
    }
}

} // namespace

namespace {

// Loan attributes: the draw term is balance-weighted, the maximum draw
// summed; pay days 10 and 20 on weights 1 and 3 give int_dbldiv(70, 4) =
// 17; the first pool's coupon kind comes with the weighted value.
TEST(ClusterAttributes, DrawsPayDayAndCouponKind)
{
    Deal d(false);
    Pools ps(d.cmop);
    const int32_t term[] = {12, 24}, day[] = {10, 20};
    const double wt[] = {1.0, 3.0}, maxdraw[] = {100.0, 50.0}, value[] = {1.0, 2.0};
    for (int i = 0; i < 2; i++) {
        POOL_INFO &p = ps.add(wt[i]);
        LOANATTR *la = nullptr;
        ASSERT_EQ(run_trapped(d.cmop, [&] { la = cm_pars_make_loanattrp(d.cmop, &p); }), 0);
        la->loanattr_draw_term = term[i];
        la->loanattr_max_draw = maxdraw[i];
        la->loanattr_pay_day = day[i];
        la->loanattr_coupon_kind = 2 - i; // the second pool's kind is not taken
        la->loanattr_coupon_value = value[i];
    }
    Average avg(d.cmop, ps.v);
    const LOANATTR *la = avg.out.pi_loanattrp;
    ASSERT_NE(la, nullptr);
    EXPECT_EQ(la->loanattr_draw_term, 21); // (12 + 72) / 4
    EXPECT_DOUBLE_EQ(la->loanattr_max_draw, 150.0);
    EXPECT_EQ(la->loanattr_pay_day, 17);
    EXPECT_EQ(la->loanattr_coupon_kind, 2);
    EXPECT_DOUBLE_EQ(la->loanattr_coupon_value, 1.75); // (1 + 6) / 4
    for (POOL_INFO &p : ps.v) cm_free_loanterm_records(d.cmop, &p);
    cm_free_loanterm_records(d.cmop, &avg.out);
}

} // namespace

namespace {

// A penalty record of n + 1 kinds, all kind, points of 1, ending at the month.
YM *penalty(CMO *cmop, int32_t n, int32_t kind, int32_t end)
{
    auto *y = static_cast<YM *>(norvasys_sizemalloc_exact(sizeof(YM), &cmop->cmo_sys, nullptr));
    y->ym_nflags = n;
    y->ym_vflags = static_cast<int32_t *>(norvasys_sizemalloc_exact((n + 1) * sizeof(int32_t), &cmop->cmo_sys, nullptr));
    y->ym_vpoints = static_cast<double *>(norvasys_sizemalloc_exact((n + 1) * sizeof(double), &cmop->cmo_sys, nullptr));
    for (int i = 0; i <= n; i++) y->ym_vflags[i] = kind, y->ym_vpoints[i] = 1.0;
    y->ym_sched_end = end;
    return y;
}

TEST(ClusterYm, VectorTypeBits)
{
    Deal d;
    YM *y = penalty(d.cmop, 4, YM_KIND_YM, 10);
    EXPECT_EQ(ym_vecttype(y, 0), YM_KIND_YM);
    EXPECT_EQ(ym_vecttype(y, 9), 0);                               // beyond the kinds: none
    y->ym_vflags[2] = YM_KIND_LOCKOUT;
    EXPECT_EQ(ym_vecttype(y, 1), YM_KIND_YM | YM_KIND_LOCKOUT | 0x400); // the kinds change
    y->ym_vflags[2] = YM_KIND_YM;
    y->ym_vflags[4] = YM_KIND_NONE;                                  // the last entry does not count as a change
    EXPECT_EQ(ym_vecttype(y, 1), YM_KIND_YM);
    y->ym_sched_end = 0;
    EXPECT_EQ(ym_vecttype(y, 1), YM_KIND_YM | 0x200);               // open schedule
    cm_free_ymp(d.cmop, &y);
}

// A YM schedule (kind 8) of a pool aged 12 with 42 entries sums 30 months
// after the age; the pool made from the cluster, aged 12, holds 42 points.
TEST(ClusterYm, SummedYmScheduleRunsFromTheAveragedAge)
{
    Deal d(false);
    Pools ps(d.cmop);
    POOL_INFO &p = ps.add(2.0);
    p.pi_wala_raw = 12;
    p.pi_ymp = penalty(d.cmop, 42, YM_KIND_YM, 50);
    Average avg(d.cmop, ps.v);
    ASSERT_NE(avg.pclp->pcl_ymp, nullptr);
    EXPECT_EQ(avg.pclp->pcl_ym_vecttype, YM_KIND_YM);
    EXPECT_EQ(avg.pclp->pcl_ymp->ym_nflags, 30);
    EXPECT_DOUBLE_EQ(avg.pclp->pcl_ymp->ym_vpoints[30], 2.0); // the weight of each YM month
    const YM *y = static_cast<const YM *>(avg.out.pi_ymp);
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->ym_nflags, 42);
    EXPECT_EQ(y->ym_sched_end, 42);
    EXPECT_EQ(y->ym_vflags[0], YM_KIND_YM);
    EXPECT_EQ(y->ym_vflags[41], YM_KIND_YM);
    EXPECT_EQ(y->ym_vflags[42], 0);
    EXPECT_DOUBLE_EQ(y->ym_vpoints[5], 1.0);
    EXPECT_DOUBLE_EQ(y->ym_vpoints[41], 1.0);
    for (POOL_INFO &q : ps.v) cm_free_loanterm_records(d.cmop, &q);
    cm_free_loanterm_records(d.cmop, &avg.out);
}

// An open schedule is not summed: the first record met is kept whole, its
// shared zero points still shared.
TEST(ClusterYm, OtherSchedulesAreKeptWhole)
{
    Deal d(false);
    Pools ps(d.cmop);
    POOL_INFO &a = ps.add(1.0);
    POOL_INFO &b = ps.add(1.0);
    YM *ya = penalty(d.cmop, 3, YM_KIND_LOCKOUT, 0);
    cm_free_ymp(d.cmop, &ya);
    ya = penalty(d.cmop, 3, YM_KIND_LOCKOUT, 0);
    norvasys_free(ya->ym_vpoints, 0, &d.cmop->cmo_sys, nullptr);
    ya->ym_vpoints = CMO_ZEROVECT;
    a.pi_ymp = ya;
    b.pi_ymp = penalty(d.cmop, 5, YM_KIND_YM, 0);
    Average avg(d.cmop, ps.v);
    const YM *y = static_cast<const YM *>(avg.out.pi_ymp);
    ASSERT_NE(y, nullptr);
    EXPECT_NE(y, ya);
    EXPECT_EQ(y->ym_nflags, 3);
    EXPECT_EQ(y->ym_vflags[1], YM_KIND_LOCKOUT);
    EXPECT_EQ(y->ym_vpoints, CMO_ZEROVECT);
    for (POOL_INFO &q : ps.v) cm_free_loanterm_records(d.cmop, &q);
    cm_free_loanterm_records(d.cmop, &avg.out);
}

} // namespace
