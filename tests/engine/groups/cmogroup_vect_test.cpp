// The collateral value reader and the principal and interest kinds: reads
// through the history tail, look-ahead past the vectors, sums since the last
// payment-rule period with the unset marker, derived kinds, overrides over
// subgroups and the setters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/group_table.h"
#include "engine/groups/cmogroup_rates.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/deal_record.h"
#include "support/group_deal.h"

namespace {

using testsupport::GroupDeal;
using testsupport::kM;

constexpr double kUnset = -1e20;

TEST(CollVectval, LookBackThroughTheHistoryTailAndAhead)
{
    GroupDeal d;
    double *v = d.mb()->mb_vbalance;
    for (int i = 0; i < kM + 21; i++) v[i] = 1000.0 + i;
    // Period 2, five months back: period -3 at tail index M + 5 + 3 = 488.
    EXPECT_EQ(cm_coll_vectval(d.c, v, 2, -5), v[488]);
    EXPECT_EQ(cm_coll_vectval(d.c, v, 2, -2), v[485]); // period 0 comes from the tail too
    EXPECT_EQ(cm_coll_vectval(d.c, v, 2, -17), v[500]); // month -15, the last of the tail
    EXPECT_EQ(cm_coll_vectval(d.c, v, 2, -18), 0.0);    // 16 months of history only
    EXPECT_EQ(cm_coll_vectval(d.c, v, 11, 0), v[11]);
    EXPECT_EQ(cm_coll_vectval(d.c, v, 10, -500), v[11]); // 499 + 1 reads one month ahead
    // A look-ahead past the last period reads 0.0, never past the vector.
    EXPECT_EQ(cm_coll_vectval(d.c, v, 10, -(499 + kM - 10)), v[kM]);
    EXPECT_EQ(cm_coll_vectval(d.c, v, 10, -(499 + kM - 9)), 0.0);
    EXPECT_EQ(cm_coll_vectval(d.c, v, 10, -(499 + 5000)), 0.0);
    EXPECT_EQ(cm_coll_vectval(d.c, nullptr, 3, 0), 0.0);

    d.c->cmo_keep_collat_hist = 0;
    EXPECT_EQ(cm_coll_vectval(d.c, v, 2, -5), 0.0);
    EXPECT_EQ(cm_coll_vectval(d.c, v, 2, -17), 0.0);
    EXPECT_EQ(cm_coll_vectval(d.c, v, 2, -2), v[0]);
}

TEST(CollVectval, SumsBackToTheLastPaymentRulePeriod)
{
    GroupDeal d;
    double *v = d.mb()->mb_vprincipal;
    v[1] = 1.0, v[2] = 20.0, v[3] = 300.0, v[4] = 4000.0;
    // Period 1 is a payment-rule period: periods 3 and 2 only.
    EXPECT_EQ(cm_coll_vectval(d.c, v, 3, 1), 320.0);
    EXPECT_EQ(cm_coll_vectval(d.c, v, 4, 1), 4320.0); // the current period is always in
    v[2] = kUnset;
    EXPECT_EQ(cm_coll_vectval(d.c, v, 3, 1), kUnset);
    v[3] = kUnset;
    EXPECT_EQ(cm_coll_vectval(d.c, v, 3, 1), kUnset);
    // A monthly-paying deal after its first payment: just the period.
    d.c->cmo_payrule_freq_mos = 1;
    EXPECT_EQ(cm_coll_vectval(d.c, v, 4, 1), 4000.0);
    d.c->cmo_payrule_freq_mos = 3;
    EXPECT_EQ(cm_coll_vectval(d.c, v, kM + 1, 1), 0.0);
}

// No payment-rule period in reach and collateral period 1 far into the
// deal: the sum runs through the 16 months of history and stops there.
TEST(CollVectval, SumStopsAtTheEndOfTheHistoryTail)
{
    GroupDeal d;
    d.c->cmo_dealclock.dealclock_first_payrule_curper = 1000;
    d.c->cmo_start_curper = 40;
    double *v = d.mb()->mb_vinterest;
    for (int i = kM + 5; i < kM + 21; i++) v[i] = 1.0;
    v[1] = 100.0;
    EXPECT_EQ(cm_coll_vectval(d.c, v, 0, 1), 16.0);
    EXPECT_EQ(cm_coll_vectval(d.c, v, 1, 1), 116.0);
    d.c->cmo_keep_collat_hist = 0;
    EXPECT_EQ(cm_coll_vectval(d.c, v, 1, 1), 100.0);
}

TEST(CollPMisc, DerivedKindsAndSetters)
{
    GroupDeal d;
    MB *mb = d.mb();
    d.c->cmo_collatper = 5;
    mb->mb_vprincipal[5] = 100.0;
    mb->mb_vschedprincipal[5] = 60.0;
    mb->mb_vrecovprincipal[5] = 10.0;
    mb->mb_vlossprincipal[5] = 25.0;
    d.g[0].group_vdraws[5] = 5.0;
    EXPECT_EQ(cm_coll_p_misc(d.c, 1, 0, 0), 35.0);  // PREPAID
    EXPECT_EQ(cm_coll_p_misc(d.c, 5, 0, 0), 15.0);  // NET_LOSS
    EXPECT_EQ(cm_coll_p_misc(d.c, 9, 0, 0), 1e20);  // CUSTOM
    EXPECT_EQ(cm_coll_p_misc(d.c, 12, 0, 0), 0.0);  // no override anywhere
    ASSERT_EQ(d.deal.trapped([&] { EXPECT_EQ(cm_set_coll_p_misc_mb(d.c, 1, 0, mb, 50.0), 1); }), 0) << d.deal.msg();
    EXPECT_EQ(cm_coll_p_misc(d.c, 1, 0, 0), 50.0);
    EXPECT_EQ(mb->mb_vprincipal[5], 115.0);
    // Draws as negative amortisation: NEGAM takes the place of DRAWS.
    d.c->cmo_draws_as_negam = 1;
    d.g[0].group_vnegam[5] = 2.0;
    EXPECT_EQ(cm_coll_p_misc(d.c, 1, 0, 0), 47.0);
    d.c->cmo_draws_as_negam = 0;

    // PRINC_TOT snaps a result inside 5e-5 to 0.0.
    mb->mb_vprincipal[6] = 3e-5;
    d.c->cmo_collatper = 6;
    EXPECT_EQ(cm_coll_princ(d.c, 0, 0), 0.0);
    // The start principal joins the sum up to the first payment-rule period.
    d.c->cmo_collatper = 1;
    d.c->cmo_first_payrule_collatper = 1;
    mb->mb_vprincipal[1] = 7.0;
    d.g[0].group_start_princ = 1000.0;
    EXPECT_EQ(cm_coll_princ(d.c, 0, 1), 1007.0 - mb->mb_vprincipal[kM + 5]);
    EXPECT_EQ(cm_coll_princ(d.c, 0, 0), 7.0);

    // Bad kinds.
    EXPECT_NE(d.deal.trapped([&] { cm_coll_p_misc(d.c, 17, 0, 0); }), 0);
    EXPECT_NE(d.deal.msg().find("Bad COLL_P_MISC type"), std::string::npos) << d.deal.msg();
    EXPECT_NE(d.deal.trapped([&] { cm_coll_i_misc(d.c, 16, 0, 0); }), 0);
    EXPECT_NE(d.deal.msg().find("Bad COLL_I_MISC type"), std::string::npos) << d.deal.msg();
    MB bare{};
    EXPECT_NE(d.deal.trapped([&] { cm_coll_p_misc_mb(d.c, 3, 0, 0, &bare); }), 0);
    EXPECT_NE(d.deal.msg().find("COLL_P_MISC vect not malloc'ed for grp#"), std::string::npos) << d.deal.msg();
    EXPECT_EQ(cm_coll_i_misc_mb(d.c, 8, 0, 0, &bare), 0.0); // a missing interest vector reads 0.0
}

TEST(CollPMisc, OverridesOverThreeSubgroups)
{
    GroupDeal d;
    d.c->cmo_collatper = 4;
    // Kind 12 on a subgroup without its vector: made, x stored as given.
    EXPECT_EQ(cm_set_coll_p_misc_mb(d.c, 12, 2, &d.g[2].group_mb, 8.5), 1);
    ASSERT_TRUE(d.g[2].group_vp_misc_ovr[0]);
    EXPECT_EQ(d.g[2].group_vp_misc_ovr[0][4], 8.5);
    EXPECT_EQ(d.g[2].group_vp_misc_ovr[0][3], kUnset);
    // Kind 13 there: not settable without the vector.
    EXPECT_EQ(cm_set_coll_p_misc_mb(d.c, 13, 1, &d.g[1].group_mb, 3.0), 0);
    EXPECT_FALSE(d.g[1].group_vp_misc_ovr[1]);
    // A second set adds the difference.
    EXPECT_EQ(cm_set_coll_p_misc_mb(d.c, 12, 2, &d.g[2].group_mb, 9.0), 1);
    EXPECT_EQ(d.g[2].group_vp_misc_ovr[0][4], 9.0);

    double out = -1.0;
    EXPECT_EQ(cm_coll_p_misc_override(d.c, &d.g[0], 12, 0, &out), 1); // one subgroup is enough
    EXPECT_EQ(out, 9.0);
    EXPECT_EQ(cm_coll_p_misc(d.c, 12, 0, 0), 9.0);
    EXPECT_EQ(cm_coll_p_misc_override(d.c, &d.g[1], 12, 0, &out), 0);

    // Kind 16 of a subgroup joins NET_LOSS of the parent.
    cm_coll_p_misc_alloc(d.c, &d.g[3], 16)[4] = 2.0;
    EXPECT_EQ(cm_coll_p_misc(d.c, 16, 0, 0), 2.0);
    EXPECT_EQ(cm_coll_p_misc(d.c, 5, 0, 0), 2.0);

    // The interest override needs every subgroup: 2 and 3 have an
    // EXCESS_I_CARVEOUT, 1 has none.
    std::vector<double> iv[2];
    for (int i : {2, 3}) {
        iv[i - 2].assign(kM + 21, kUnset);
        iv[i - 2][4] = 1.5;
        d.g[i].group_vi_misc_ovr[0] = iv[i - 2].data();
    }
    EXPECT_EQ(cm_coll_i_misc_override(d.c, &d.g[0], 13, &out), 0);
    EXPECT_EQ(cm_coll_i_misc(d.c, 13, 0, 0), 0.0);
    EXPECT_EQ(cm_coll_i_misc_override(d.c, &d.g[2], 13, &out), 1);
    EXPECT_EQ(out, 1.5);
    // A plain group without subgroups has no override but its own, so the
    // parent still has none.
    d.g[1].group_is_ground = 0;
    EXPECT_EQ(cm_coll_i_misc_override(d.c, &d.g[1], 13, &out), 0);
    EXPECT_EQ(cm_coll_i_misc_override(d.c, &d.g[0], 13, &out), 0);
    // With one of its own, all three give the sum.
    std::vector<double> own(kM + 21, kUnset);
    own[4] = 0.25;
    d.g[1].group_vi_misc_ovr[0] = own.data();
    EXPECT_EQ(cm_coll_i_misc_override(d.c, &d.g[0], 13, &out), 1);
    EXPECT_EQ(out, 3.25);
    d.g[1].group_vi_misc_ovr[0] = nullptr;
    for (int i : {2, 3}) d.g[i].group_vi_misc_ovr[0] = nullptr;
}

TEST(CollIMisc, TotalCouponAndSetters)
{
    GroupDeal d;
    MB *mb = d.mb();
    d.c->cmo_collatper = 5;
    mb->mb_vinterest[5] = 80.0;
    mb->mb_vprepaypenalty[5] = 6.0;
    mb->mb_vprepaypenalty_points[5] = 2.0;
    mb->mb_vlossinterest[5] = 1.0;
    EXPECT_EQ(cm_coll_int(d.c, 0, 0), 80.0);
    EXPECT_EQ(cm_coll_i_misc(d.c, 4, 0, 0), 4.0); // PREPAYPENALTY_YM
    // COUPON without the optimal-interest vector: less penalties and
    // deferred interest, plus lost interest.
    double *optimal = mb->mb_voptimalinterest;
    mb->mb_voptimalinterest = nullptr;
    EXPECT_EQ(cm_coll_i_misc(d.c, 1, 0, 0), 80.0 - 6.0 + 1.0);
    mb->mb_voptimalinterest = optimal;
    EXPECT_EQ(cm_set_coll_i_misc_mb(d.c, 0, 0, mb, 90.0), 1);
    EXPECT_EQ(cm_coll_int(d.c, 0, 0), 90.0);
    EXPECT_EQ(cm_set_coll_i_misc_mb(d.c, 3, 0, mb, 90.0), 0);
}

} // namespace

namespace {

// A group with neither its own trustee rate nor group 0's takes its
// subgroups' rates weighted by their bases: (100 x 0.5 + 300 x 0.1) / 400.
TEST(CollMasttrustFee, SubgroupRatesWeightedByBase)
{
    GroupDeal d;
    d.c->cmo_keep_collat_hist = 0;
    d.c->cmo_collatper = 1;
    d.g[0].group_nmembers = 2;
    const double bases[] = {400.0, 100.0, 300.0};
    for (int i = 0; i < 3; i++) d.g[i].group_mb.mb_vbalance[0] = bases[i];
    d.g[1].group_has_trustee_fee = 1, d.g[1].group_trustee_fee = 0.5;
    d.g[2].group_has_trustee_fee = 1, d.g[2].group_trustee_fee = 0.1;
    EXPECT_EQ(cm_coll_masttrust_fee(d.c, 0, 0, 0), 0.0); // not declared by the deal
    d.c->cmo_has_trustee_fee = 1;
    EXPECT_DOUBLE_EQ(cm_coll_masttrust_fee(d.c, 0, 0, 0), 0.2);
    EXPECT_DOUBLE_EQ(cm_coll_masttrust_fee(d.c, 0, 1, 0), 400.0 * 0.2 / 1200.0);
    EXPECT_DOUBLE_EQ(cm_coll_i_misc(d.c, 14, 0, 0), 400.0 * 0.2 / 1200.0); // MASTTRUST_FEE
    // Group 0's own rate is every group's fallback.
    d.g[0].group_has_trustee_fee = 1, d.g[0].group_trustee_fee = 0.25;
    EXPECT_EQ(cm_coll_masttrust_fee(d.c, 3, 0, 0), 0.25);
    EXPECT_EQ(cm_coll_masttrust_fee(d.c, 1, 0, 0), 0.5);
}

} // namespace

namespace {

TEST(RemoveGroup, TopGroupLowersTheCountPastEmptySlots)
{
    testsupport::OneRecordDeal deal{""};
    CMO *c = deal.cmop;
    ASSERT_EQ(deal.trapped([&] {
        for (int g = 0; g <= 3; g++) cm_setup_group(c, g);
    }), 0) << deal.msg();
    ASSERT_EQ(c->cmo_max_groupno, 3);
    cm_remove_group(c, 2); // a hole below the top: the count stands
    EXPECT_FALSE(c->cmo_vgroupp[2]);
    EXPECT_EQ(c->cmo_max_groupno, 3);
    cm_remove_group(c, 3); // the top: lowered past the hole at 2
    EXPECT_EQ(c->cmo_max_groupno, 1);
    cm_remove_group(c, 0); // never removed
    cm_remove_group(c, 7); // past the table: nothing
    EXPECT_TRUE(c->cmo_vgroupp[0]);
    cm_remove_group(c, 1);
    EXPECT_EQ(c->cmo_max_groupno, 0);
    EXPECT_TRUE(c->cmo_vgroupp[0]);
    testsupport::free_group_table(c);
}

} // namespace

namespace {

// The cash flow: its setter moves the deal's collected cash by the
// difference; a sum up to the first payment-rule period takes the starting
// cash in place of what was collected at or before period 0.
TEST(CollCf, SetterAndStartingCash)
{
    GroupDeal d;
    double *cf = d.mb()->mb_vcashflow;
    d.c->cmo_collatper = 5;
    cf[5] = 100.0;
    d.c->cmo_coll_cash = 250.0;
    cm_set_coll_cf(d.c, 0, 130.0);
    EXPECT_EQ(cf[5], 130.0);
    EXPECT_EQ(d.c->cmo_coll_cash, 280.0); // 250 + (130 - 100)
    EXPECT_EQ(cm_coll_cf(d.c, 0, 0), 130.0);

    // Period 1 is the first payment-rule period; period 0 (tail index M + 5)
    // holds 3: the sum at 1 is 7, the starting cash 1000 replaces the 3
    // summed from period 0: 7 + 1000 - 3.
    d.c->cmo_first_payrule_collatper = 1;
    d.g[0].group_start_cash = 1000.0;
    cf[1] = 7.0;
    cf[kM + 5] = 3.0;
    d.c->cmo_collatper = 1;
    EXPECT_EQ(cm_coll_cf(d.c, 0, 1), 1004.0);
    EXPECT_EQ(cm_coll_cf(d.c, 0, 0), 7.0); // a point read takes no starting cash
    d.c->cmo_collatper = 2;
    cf[2] = 11.0;
    EXPECT_EQ(cm_coll_cf(d.c, 0, 1), 11.0); // after the first payment-rule period
}

TEST(CollMiscReaders, DefeasedNegamStudentLoanAndReverseMortgage)
{
    GroupDeal d;
    d.c->cmo_has_student_loans = 1;
    d.c->cmo_has_reverse_mortgages = 1;
    cm_setup_group_vects(d.c, &d.g[0]);
    GROUP &g = d.g[0];
    d.c->cmo_collatper = 3;

    // Defeased balance: a zero at or before period 0 is the start (entry 0).
    g.group_vdefeased_bal[0] = 800.0;
    g.group_vdefeased_bal[3] = 500.0;
    EXPECT_EQ(cm_coll_bal_defeased(d.c, 0, 0), 500.0);
    EXPECT_EQ(cm_coll_bal_defeased(d.c, 0, 1), 0.0);   // period 2 is empty: 0.0
    EXPECT_EQ(cm_coll_bal_defeased(d.c, 0, 3), 800.0); // period 0, an empty tail
    g.group_vdefeased_bal[kM + 5] = 650.0;
    EXPECT_EQ(cm_coll_bal_defeased(d.c, 0, 3), 650.0); // the tail's own period 0

    g.group_vnegam[3] = 2.5;
    EXPECT_EQ(cm_coll_negam(d.c, 0), 2.5);

    // Student loans: kinds 0 and 7 are balances, a = 1 reads the period;
    // other kinds sum periods 3 and 2 (period 1 is a payment-rule period).
    for (int k : {0, 1, 7}) {
        g.group_vstl_misc[k][0] = 1000.0 + k;
        g.group_vstl_misc[k][2] = 20.0;
        g.group_vstl_misc[k][3] = 300.0;
    }
    EXPECT_EQ(cm_coll_stl_misc(d.c, 0, 0, 1), 300.0);
    EXPECT_EQ(cm_coll_stl_misc(d.c, 7, 0, 1), 300.0);
    EXPECT_EQ(cm_coll_stl_misc(d.c, 1, 0, 1), 320.0);
    EXPECT_EQ(cm_coll_stl_misc(d.c, 0, 0, -1), 20.0);
    // Kinds outside the table read 0.0.
    EXPECT_EQ(cm_coll_stl_misc(d.c, 9, 0, 0), 0.0);
    EXPECT_EQ(cm_coll_stl_misc(d.c, -1, 0, 0), 0.0);

    // Reverse mortgages: kinds 4, 5 and 6 are always read at the period.
    for (int k : {3, 4, 6}) {
        g.group_vrml_misc[k][2] = 40.0;
        g.group_vrml_misc[k][3] = 5.0;
    }
    EXPECT_EQ(cm_coll_rmtg_misc(d.c, 3, 0, 1), 45.0);
    EXPECT_EQ(cm_coll_rmtg_misc(d.c, 4, 0, 1), 5.0);
    EXPECT_EQ(cm_coll_rmtg_misc(d.c, 6, 0, -1), 5.0);
    EXPECT_EQ(cm_coll_rmtg_misc(d.c, 3, 0, -1), 40.0);
    EXPECT_EQ(cm_coll_rmtg_misc(d.c, 8, 0, 0), 0.0);

    // At period 0 a student-loan balance is its entry 0.
    d.c->cmo_collatper = 0;
    EXPECT_EQ(cm_coll_stl_misc(d.c, 7, 0, 0), 1007.0);
    d.c->cmo_has_student_loans = 0;
    d.c->cmo_has_reverse_mortgages = 0;
}

} // namespace

namespace {

// Delinquency vectors made on first use, at the deal's vector length of
// the time, grow with the group's other vectors when a longer run resizes
// them: their last entry is then in bounds (the address sanitizer checks),
// and what they held is kept.
TEST(GroupVects, DelinquencyVectorsMadeOnFirstUseGrowWithTheGroup)
{
    testsupport::GroupDeal d;
    GROUP &g = d.g[1];
    const int m1 = d.c->cmo_max_cf_vectsize;
    auto make = [&](double *&v) {
        v = static_cast<double *>(
            norvasys_sizemalloc_exact((int64_t)(m1 + 21) * (int64_t)sizeof(double), &d.c->cmo_sys, nullptr));
        v[m1] = 5.0;
    };
    make(g.group_vdelinq_status[1]);
    make(g.group_vpmt_delinq[4]);
    const int m2 = m1 + 120;
    d.c->cmo_max_cf_vectsize = m2;
    cm_setup_group_vects(d.c, &g);
    for (double *v : {g.group_vdelinq_status[1], g.group_vpmt_delinq[4]}) {
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v[m1], 5.0);
        v[m2 + 20] = 1.0;
    }
    EXPECT_EQ(g.group_vdelinq_status[0], nullptr); // not made: nothing to grow
    cm_free_group_record_fields(d.c, &g);
}

} // namespace
