// Cluster identifiers: the ARM stage at a position of a pool's chain.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/clustering/cmoclust_id.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmorelease.h"
#include "tests/support/deal_trap.h"

namespace {

TEST(ClusterId, NextArmWalksTheStageChain)
{
    PI_ARM second{}, first{};
    first.arm_next = &second;
    POOL_INFO p{};
    EXPECT_EQ(nextarm(&p, 0), nullptr); // no ARM terms
    p.pi_armp = &first;
    EXPECT_EQ(nextarm(&p, 0), &first);
    EXPECT_EQ(nextarm(&p, -2), &first); // below 1: the first stage
    EXPECT_EQ(nextarm(&p, 1), &second);
    EXPECT_EQ(nextarm(&p, 2), nullptr);
    EXPECT_EQ(nextarm(&p, 3), nullptr); // two stages: none at 3
}

// PAY_DAY 0 or absent counts as day 1; 15 after determination day 10 sets
// bit 2; a day before the first accrual date's day sets bit 1 when the run
// starts at period 1 and the accrual starts from a date.
TEST(ClusterId, PayDayKey)
{
    CMO *cmop = cmo_allocate_cmop();
    ASSERT_NE(cmop, nullptr);
    cmop->cmo_collat_determ_day = 10;
    cmop->cmo_first_collat_accrual_date = 20240520;
    cmop->cmo_first_curper = 1;
    LOANATTR la{};
    POOL_INFO p{};
    const struct {
        int accrual_mode, pay_day;
        bool attrs;
        int32_t want;
    } rows[] = {
        {0, 0, false, 0}, {0, 15, true, 2}, {0, 0, true, 0}, {2, 0, false, 1},
        {2, 19, true, 3}, {2, 20, true, 2}, {1, 5, true, 0}, {5, 5, true, 1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << "mode " << r.accrual_mode << " day " << r.pay_day);
        cmop->cmo_first_collat_accrual = (unsigned char)r.accrual_mode;
        la.loanattr_pay_day = r.pay_day;
        p.pi_loanattrp = r.attrs ? &la : nullptr;
        EXPECT_EQ(cm_cluster_pay_dd_ID(cmop, &p), r.want);
    }
    cmop->cmo_first_curper = 2; // a run from a later period
    cmop->cmo_first_collat_accrual = 2;
    p.pi_loanattrp = nullptr;
    EXPECT_EQ(cm_cluster_pay_dd_ID(cmop, &p), 0);
    cm_free_pi_cmop(nullptr, &cmop);
}

// Texts number from 1 after a reset; flag 1 treats runs of blanks and
// trailing blanks as one blank and none.
TEST(ClusterId, StringTable)
{
    CMO *cmop = cmo_allocate_cmop();
    ASSERT_NE(cmop, nullptr);
    cm_init_cluster_strid(cmop);
    EXPECT_EQ(cm_cluster_strid(cmop, nullptr, 0), 0);
    EXPECT_EQ(cm_cluster_strid(cmop, "A  +  B", 0), 1);
    EXPECT_EQ(cm_cluster_strid(cmop, "A + B ", 0), 2);  // exact: a new text
    EXPECT_EQ(cm_cluster_strid(cmop, "A + B", 1), 1);   // blank-insensitive
    EXPECT_EQ(cm_cluster_strid(cmop, "A  +  B", 0), 1);
    EXPECT_EQ(cm_cluster_strid(cmop, "C", 1), 3);
    cm_init_cluster_strid(cmop);
    EXPECT_EQ(cm_cluster_strid(cmop, "C", 0), 1);
    cm_free_cluster_strid(cmop);
    cm_free_pi_cmop(nullptr, &cmop);
}

// Change points decide the key; numbers are kept apart so that vectors whose
// digits run together differently do not collide.
TEST(ClusterId, VectorKey)
{
    CMO *cmop = cmo_allocate_cmop();
    ASSERT_NE(cmop, nullptr);
    cm_init_cluster_strid(cmop);
    const int32_t a[] = {3, 3, 5, 5}, b[] = {3, 3, 3, 3}, c[] = {3, 3, 5, 5};
    const int32_t ka = cm_cluster_vectid(cmop, nullptr, a, 4);
    EXPECT_NE(ka, cm_cluster_vectid(cmop, nullptr, b, 4));
    EXPECT_EQ(ka, cm_cluster_vectid(cmop, nullptr, c, 4));
    const int32_t p1[] = {0, 23}, p2[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3};
    EXPECT_NE(cm_cluster_vectid(cmop, nullptr, p1, 2), cm_cluster_vectid(cmop, nullptr, p2, 13));
    const int32_t q1[] = {1}, q2[] = {12};
    const double r1[] = {23.5}, r2[] = {3.5};
    EXPECT_NE(cm_cluster_vectid(cmop, r1, q1, 1), cm_cluster_vectid(cmop, r2, q2, 1));
    const double d1[] = {1.0, 1.0, 2.0}, d2[] = {1.0, 2.0, 2.0};
    EXPECT_NE(cm_cluster_vectid(cmop, d1, nullptr, 3), cm_cluster_vectid(cmop, d2, nullptr, 3));
    cm_free_cluster_strid(cmop);
    cm_free_pi_cmop(nullptr, &cmop);
}

TEST(ClusterId, PnoteKeyWithoutEntriesIsZero)
{
    POOL_INFO p{};
    EXPECT_EQ(cm_pnote_assoc_tr_clusterid(nullptr, &p), 0);
}

// AMORT NONE without interest-only months sums even with a balloon; a
// current payment with a balloon, ARM terms or a bond description do not.
TEST(ClusterId, AmortScheduleTest)
{
    POOL_INFO p{};
    EXPECT_EQ(cm_amort_sched_ok(nullptr, &p), 1);
    p.pi_curpmt = 500.0;
    p.pi_balloon = 60;
    EXPECT_EQ(cm_amort_sched_ok(nullptr, &p), 0);
    p.pi_amort_type = 2;
    p.pi_balloon = 60;
    EXPECT_EQ(cm_amort_sched_ok(nullptr, &p), 1);
    p.pi_noamort_mos = 12;
    EXPECT_EQ(cm_amort_sched_ok(nullptr, &p), 0);
    p = POOL_INFO{};
    PI_ARM arm{};
    p.pi_armp = &arm;
    EXPECT_EQ(cm_amort_sched_ok(nullptr, &p), 0);
    p.pi_armp = nullptr;
    CMO_PISERV_INFO serv{};
    serv.cmpiserv_pmts_per_year = 12;
    p.pi_servp = &serv;
    EXPECT_EQ(cm_amort_sched_ok(nullptr, &p), 1);
    serv.cmpiserv_pmts_per_year = 4;
    EXPECT_EQ(cm_amort_sched_ok(nullptr, &p), 0);
    serv.cmpiserv_pmts_per_year = 12;
    serv.cmpiserv_flags = PISERV_STAGE_DAYCOUNT;
    EXPECT_EQ(cm_amort_sched_ok(nullptr, &p), 0);
}

TEST(ClusterId, GroupKeyIsThePoolsGroup)
{
    POOL_INFO p{};
    p.pi_groupno = 3;
    EXPECT_EQ(cm_cluster_groupno(nullptr, &p), 3);
}

// The penalty key of a pool aged raw with a schedule of n + 1 kinds (all
// kind, or lockout up to month `until` then kind) ending at month e.
int64_t ym_key(CMO *cmop, int32_t raw, int32_t n, int32_t kind, int32_t e, int32_t until = -1)
{
    std::vector<int32_t> flags(n + 1, kind);
    for (int32_t i = 0; i <= until && i <= n; i++) flags[i] = YM_KIND_LOCKOUT;
    std::vector<double> points(n + 1, 1.0);
    YM y{};
    y.ym_nflags = n;
    y.ym_vflags = flags.data();
    y.ym_vpoints = points.data();
    y.ym_sched_end = e;
    POOL_INFO p{};
    p.pi_wala_raw = raw;
    p.pi_ymp = &y;
    return ym_clusterid(cmop, &p);
}

TEST(ClusterId, PenaltyKey)
{
    CMO *cmop = cmo_allocate_cmop();
    ASSERT_NE(cmop, nullptr);
    cm_init_cluster_strid(cmop);
    POOL_INFO none{};
    EXPECT_EQ(ym_clusterid(cmop, &none), 0);
    EXPECT_EQ(ym_key(cmop, 10, 20, YM_KIND_YM, 5), 0);                       // ran out at month 5
    EXPECT_EQ(ym_key(cmop, 2, 20, YM_KIND_YM, 0), YM_KIND_YM | 0x200);       // open schedule
    EXPECT_EQ(ym_key(cmop, 2, 20, YM_KIND_YM, 50), YM_KIND_YM);              // one summed kind
    // Lockout to month 5, then YM: the vector key, the age and the end month
    // each in a field of their own.
    const int64_t k = ym_key(cmop, 2, 20, YM_KIND_YM, 50, 5);
    EXPECT_GT(k >> 40, 0);
    EXPECT_EQ((k >> 20) & 0xFFFFF, 2);
    EXPECT_EQ(k & 0xFFFFF, 50);
    EXPECT_EQ(ym_key(cmop, 2, 20, YM_KIND_YM, 50, 5), k);
    EXPECT_NE(ym_key(cmop, 2, 20, YM_KIND_YM, 50, 6), k);                    // another change point
    // An end month of 1,024 no longer runs into the age.
    const int64_t big = ym_key(cmop, 1, 2000, YM_KIND_YM, 1024, 5);
    EXPECT_EQ(big & 0xFFFFF, 1024);
    EXPECT_EQ((big >> 20) & 0xFFFFF, 1);
    EXPECT_NE(big, ym_key(cmop, 0, 2000, YM_KIND_YM, 1025, 5));
    cm_free_cluster_strid(cmop);
    cm_free_pi_cmop(nullptr, &cmop);
}

// A vector key of 513 or more is reported at level 12 under extended checks.
TEST(ClusterId, LargePenaltyVectorKeyIsReported)
{
    CMO *cmop = cmo_allocate_cmop();
    ASSERT_NE(cmop, nullptr);
    cm_init_cluster_strid(cmop);
    for (int i = 0; i < 520; i++) cm_cluster_strid(cmop, ("text " + std::to_string(i)).c_str(), 0);
    EXPECT_GT(ym_key(cmop, 2, 20, YM_KIND_YM, 50, 5) >> 40, 512); // checks below level 12: no report
    cm_cmoerrp(cmop)->cmoerr_errchk_level = CM_ERRLEVEL_EXTENDED;
    int64_t k = 0;
    EXPECT_NE(run_trapped(cmop, [&] { k = ym_key(cmop, 2, 20, YM_KIND_YM, 50, 7); }), 0);
    EXPECT_NE(std::string(cm_cmoerrp(cmop)->cmoerr_msgbuf).find("Internal error: unexpectedly large vectid during clustering 52"),
              std::string::npos)
        << cm_cmoerrp(cmop)->cmoerr_msgbuf;
    cm_free_cluster_strid(cmop);
    cm_free_pi_cmop(nullptr, &cmop);
}

TEST(ClusterId, YmFormulaKeyIgnoresRunsOfBlanks)
{
    CMO *cmop = cmo_allocate_cmop();
    ASSERT_NE(cmop, nullptr);
    cm_init_cluster_strid(cmop);
    const int32_t k = cm_cluster_ym_formula(cmop, "MAX(1,  2)", 0);
    EXPECT_GT(k, 0);
    EXPECT_EQ(cm_cluster_ym_formula(cmop, "MAX(1, 2)  ", 0), k);
    EXPECT_NE(cm_cluster_ym_formula(cmop, "MAX(1, 3)", 0), k);
    EXPECT_EQ(cm_cluster_ym_formula(cmop, nullptr, 0), 0);
    cm_free_cluster_strid(cmop);
    cm_free_pi_cmop(nullptr, &cmop);
}

} // namespace
