// The account amounts of the holdbacks: interest and principal of a group
// at the current collateral period, skipped groups and groups with a
// skipped subgroup, the "XRS_HOLDBACK" group reading its ground group's
// strip, and the bookings back into the group (and the strip).
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "engine/cfrun/cmoi_holdback.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/group_deal.h"

namespace {

using testsupport::GroupDeal;

constexpr int kPer = 5;

// Groups 1 to 3 collect interest 10 g and principal 100 g at period 5.
struct AcctDeal : GroupDeal {
    AcctDeal()
    {
        c->cmo_collatper = kPer;
        for (int i = 1; i <= 3; i++) {
            g[i].group_mb.mb_vinterest[kPer] = 10.0 * i;
            g[i].group_mb.mb_vprincipal[kPer] = 100.0 * i;
            g[i].group_mb.mb_vcashflow[kPer] = 110.0 * i;
        }
        // Group 0 as a refresh would leave it.
        g[0].group_mb.mb_vinterest[kPer] = 60.0;
        g[0].group_mb.mb_vprincipal[kPer] = 600.0;
    }
};

TEST(AcctAmt, InterestPrincipalAndNothing)
{
    AcctDeal d;
    struct Row {
        int account, groupno;
        double want;
    } rows[] = {{1, 2, 20.0}, {2, 2, 200.0}, {0, 2, 0.0}, {1, 0, 60.0}, {2, 0, 600.0}, {7, 1, 0.0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "account " << r.account << " group " << r.groupno);
        double got = -1.0;
        ASSERT_EQ(d.deal.trapped([&] { got = cm_get_acct_amt(d.c, r.account, &d.g[r.groupno], 1); }), 0)
            << d.deal.msg();
        EXPECT_DOUBLE_EQ(got, r.want);
    }
}

TEST(AcctAmt, SkippedGroupsWhenDeep)
{
    AcctDeal d;
    d.g[2].group_skip_calc = 2;
    d.g[0].group_skip_calc = 3;
    double deep = -1.0, shallow = -1.0, skipped = -1.0, skipped_shallow = -1.0;
    ASSERT_EQ(d.deal.trapped([&] {
        deep = cm_get_acct_amt(d.c, 2, &d.g[0], 1);
        shallow = cm_get_acct_amt(d.c, 2, &d.g[0], 0);
        skipped = cm_get_acct_amt(d.c, 1, &d.g[2], 1);
        skipped_shallow = cm_get_acct_amt(d.c, 1, &d.g[2], 0);
    }),
              0)
        << d.deal.msg();
    EXPECT_DOUBLE_EQ(deep, 100.0 + 300.0); // group 2 is skipped
    EXPECT_DOUBLE_EQ(shallow, 600.0);      // the group's own vectors
    EXPECT_EQ(skipped, 0.0);
    EXPECT_DOUBLE_EQ(skipped_shallow, 20.0);
    // A partly skipped group with a subset expression has nothing.
    int dummy = 0;
    d.g[0].group_subset_exprp = &dummy;
    ASSERT_EQ(d.deal.trapped([&] { deep = cm_get_acct_amt(d.c, 2, &d.g[0], 1); }), 0);
    d.g[0].group_subset_exprp = nullptr;
    EXPECT_EQ(deep, 0.0);
}

TEST(AddtoAcctAmt, BooksHeldAndRemainder)
{
    AcctDeal d;
    ASSERT_EQ(d.deal.trapped([&] {
        cm_addto_acct_amt(-4.0, 99.0, d.c, 1, &d.g[1], kPer, 0);
        cm_addto_acct_amt(-30.0, 5.0, d.c, 2, &d.g[2], kPer, 1);
        cm_addto_acct_amt(7.0, 7.0, d.c, 0, &d.g[3], kPer, 1);
    }),
              0)
        << d.deal.msg();
    const MB &m1 = d.g[1].group_mb;
    EXPECT_DOUBLE_EQ(m1.mb_vinterest[kPer], 6.0);
    EXPECT_DOUBLE_EQ(m1.mb_vcashflow[kPer], 106.0);
    EXPECT_DOUBLE_EQ(m1.mb_vprincipal[kPer], 100.0); // interest only; the remainder has no place there
    const MB &m2 = d.g[2].group_mb;
    EXPECT_DOUBLE_EQ(m2.mb_vprincipal[kPer], 170.0);
    EXPECT_DOUBLE_EQ(m2.mb_vcashflow[kPer], 190.0);
    EXPECT_DOUBLE_EQ(m2.mb_vinterest[kPer], 20.0);
    if (m2.mb_vlossprincipal) {
        EXPECT_DOUBLE_EQ(m2.mb_vlossprincipal[kPer], 5.0);
    }
    EXPECT_DOUBLE_EQ(d.g[3].group_mb.mb_vcashflow[kPer], 330.0); // account 0 books nothing
}

// Ground group 1 with strips of bands 0 and 1; the holdback group of band 1
// lists group 1 and carries one strip of that band.
struct StripDeal : AcctDeal {
    static constexpr int kN = 12;
    std::vector<double> sums[2][17];
    XRS strips[2]{};
    XRS *vstrips[2] = {&strips[0], &strips[1]};
    XRS own{};
    XRS *vown[1] = {&own};
    GROUP hb{};
    int16_t hb_members[1] = {1};

    StripDeal()
    {
        for (int s = 0; s < 2; s++) {
            strips[s].xrs_xrsno = s;
            strips[s].xrs_parent_groupno = 1;
            strips[s].xrs_nvals = kN;
            for (int k : {1, 2, 3, 5}) {
                sums[s][k].assign(kN, 0.0);
                strips[s].xrs_vwtsum[k] = sums[s][k].data();
            }
            strips[s].xrs_vwtsum[2][kPer] = 1000.0 * (s + 1);
        }
        g[1].group_v_xrsp = vstrips;
        g[1].group_n_xrs = 2;
        own.xrs_xrsno = 1;
        hb.group_no = -999;
        snprintf(hb.group_name, sizeof hb.group_name, "%s", "XRS_HOLDBACK");
        hb.group_is_pseudo = 2;
        hb.group_members = hb_members;
        hb.group_nmembers = 1;
        hb.group_v_xrsp = vown;
        hb.group_n_xrs = 1;
        cm_setup_group_vects(c, &hb);
    }
    ~StripDeal()
    {
        g[1].group_v_xrsp = nullptr, g[1].group_n_xrs = 0;
        hb.group_v_xrsp = nullptr, hb.group_n_xrs = 0;
        cm_free_group_vects(c, &hb);
    }
};

TEST(AcctAmt, HoldbackGroupReadsItsGroundStrip)
{
    StripDeal d;
    double princ = -1.0, intr = -1.0;
    ASSERT_EQ(d.deal.trapped([&] {
        princ = cm_get_acct_amt(d.c, 2, &d.hb, 1);
        intr = cm_get_acct_amt(d.c, 1, &d.hb, 1);
    }),
              0)
        << d.deal.msg();
    EXPECT_DOUBLE_EQ(princ, 2000.0); // band 1, not band 0
    EXPECT_EQ(intr, 0.0);
}

TEST(AddtoAcctAmt, HoldbackGroupBooksOnTheStripWhenAsked)
{
    StripDeal d;
    ASSERT_EQ(d.deal.trapped([&] { cm_addto_acct_amt(-300.0, 40.0, d.c, 2, &d.hb, kPer, 1); }), 0) << d.deal.msg();
    const XRS &x = d.strips[1];
    EXPECT_DOUBLE_EQ(x.xrs_vwtsum[2][kPer], 1700.0);
    EXPECT_DOUBLE_EQ(x.xrs_vwtsum[1][kPer], -300.0);
    EXPECT_DOUBLE_EQ(x.xrs_vwtsum[3][kPer], 40.0);
    EXPECT_DOUBLE_EQ(x.xrs_vwtsum[5][kPer], 40.0);
    EXPECT_EQ(d.strips[0].xrs_vwtsum[2][kPer], 1000.0); // the other band is untouched
    EXPECT_DOUBLE_EQ(d.hb.group_mb.mb_vprincipal[kPer], -300.0);
    EXPECT_DOUBLE_EQ(d.hb.group_mb.mb_vcashflow[kPer], -300.0);

    // Without the flag only the group books.
    ASSERT_EQ(d.deal.trapped([&] { cm_addto_acct_amt(-1.0, 1.0, d.c, 2, &d.hb, kPer, 0); }), 0);
    EXPECT_DOUBLE_EQ(x.xrs_vwtsum[2][kPer], 1700.0);
    EXPECT_DOUBLE_EQ(d.hb.group_mb.mb_vprincipal[kPer], -301.0);

    // A strip without its loss sums is a broken precondition, never a write.
    d.strips[1].xrs_vwtsum[5] = nullptr;
    EXPECT_NE(d.deal.trapped([&] { cm_addto_acct_amt(-1.0, 1.0, d.c, 2, &d.hb, kPer, 1); }), 0);
    EXPECT_EQ(d.deal.msg(), "Internal error: groupp->group_v_xrsp [ith_xrs]->xrs_vwtsum[ 5 ]");
    EXPECT_DOUBLE_EQ(x.xrs_vwtsum[2][kPer], 1700.0);
    // A holdback group whose band the ground group lacks.
    d.own.xrs_xrsno = 7;
    EXPECT_NE(d.deal.trapped([&] { (void)cm_get_acct_amt(d.c, 2, &d.hb, 1); }), 0);
    EXPECT_EQ(d.deal.msg(), "Internal error: holdback group without its ground group's strip");
}

TEST(HoldbackShares, NormalisedShares)
{
    struct Row {
        const char *what;
        std::vector<double> in; // entries 1 ..
        std::vector<double> want;
        double remainder;
        int bucket;
    } rows[] = {
        {"second share cut to the rest", {0.6, 0.6}, {0.6, 0.4}, 0.0, 0},
        {"ended early: the remainder waits one period", {0.5, -1.0}, {0.5}, 0.5, 1},
        {"above 1 and negative", {1.5, -0.2}, {1.0, 0.0}, 0.0, 0},
        {"negative first, then the rest", {-0.3, 0.25, 0.25}, {0.0, 0.25, 0.25}, 0.5, 0},
        {"nothing left after a full share", {1.0, 0.3, -1.0}, {1.0, 0.0}, 0.0, 2},
        {"ended at once", {-1.0, 0.5}, {}, 1.0, 0},
        {"no shares", {}, {}, 1.0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<double> in(1, 0.0);
        in.insert(in.end(), r.in.begin(), r.in.end());
        std::vector<double> out(in.size(), -9.0);
        double rem = -9.0;
        int bucket = -9;
        const int n = cm_normalize_holdback_shares(in.data(), (int)r.in.size(), out.data(), &rem, &bucket);
        ASSERT_EQ(n, (int)r.want.size());
        for (int k = 1; k <= n; k++) {
            EXPECT_DOUBLE_EQ(out[k], r.want[k - 1]) << "share " << k;
        }
        EXPECT_NEAR(rem, r.remainder, 1e-15);
        EXPECT_EQ(bucket, r.bucket);
    }
}

// Group 0 over ground groups 1 to 3; the records are freed as at teardown.
struct AdcDeal : GroupDeal {
    ~AdcDeal() { cm_free_group_addlcfs(c); }
};

TEST(SetupGroupAddlcf, CopiesTheInputAndGivesTheTreeEmptyRecords)
{
    AdcDeal d;
    double v[3] = {0.0, 500.0, 250.0};
    QELMADC in{0, 1, 2, v};
    ASSERT_EQ(d.deal.trapped([&] { cm_setup_group_addlcf(d.c, &d.g[0], 0, &in); }), 0) << d.deal.msg();
    v[1] = -1.0; // the deal keeps its own copy
    EXPECT_EQ(d.c->cmo_has_group_addlcfs, 1);
    GROUP_ADDLCF *top = d.g[0].group_adcps[0];
    ASSERT_NE(top, nullptr);
    ASSERT_NE(top->adc_inputp, nullptr);
    EXPECT_EQ(top->adc_inputp->qelmadc_n, 2);
    EXPECT_EQ(top->adc_inputp->qelmadc_v_addlcf[1], 500.0);
    EXPECT_EQ(top->adc_inputp->qelmadc_v_addlcf[2], 250.0);
    EXPECT_EQ(top->adc_split_kind, 1);
    for (int g = 1; g <= 3; g++) {
        SCOPED_TRACE(g);
        ASSERT_NE(d.g[g].group_adcps[0], nullptr);
        EXPECT_EQ(d.g[g].group_adcps[0]->adc_inputp, nullptr);
        EXPECT_EQ(d.g[g].group_adcps[1], nullptr); // other slots untouched
    }

    // A ground group set up on its own, then freed again.
    QELMADC in2{0, 0, 0, v};
    ASSERT_EQ(d.deal.trapped([&] { cm_setup_group_addlcf(d.c, &d.g[2], 0, &in2); }), 0) << d.deal.msg();
    ASSERT_NE(d.g[2].group_adcps[0]->adc_inputp, nullptr);
    EXPECT_EQ(d.g[2].group_adcps[0]->adc_inputp->qelmadc_v_addlcf[0], 0.0);
    ASSERT_EQ(d.deal.trapped([&] { cm_setup_group_addlcf(d.c, &d.g[2], 0, nullptr); }), 0);
    EXPECT_EQ(d.g[2].group_adcps[0], nullptr);
    EXPECT_NE(d.g[0].group_adcps[0], nullptr);
    EXPECT_EQ(d.c->cmo_has_group_addlcfs, 1);

    // Without a group: every group's first record goes, and the flag.
    ASSERT_EQ(d.deal.trapped([&] { cm_setup_group_addlcf(d.c, &d.g[1], 1, &in2); }), 0);
    ASSERT_EQ(d.deal.trapped([&] { cm_setup_group_addlcf(d.c, nullptr, 0, nullptr); }), 0);
    EXPECT_EQ(d.c->cmo_has_group_addlcfs, 0);
    for (int g = 0; g <= 3; g++) {
        SCOPED_TRACE(g);
        EXPECT_EQ(d.g[g].group_adcps[0], nullptr);
    }
    EXPECT_NE(d.g[1].group_adcps[1], nullptr); // a later slot stays
}

// In a period: the amounts start from nothing; records without an input
// leave nothing in force, so the flag goes; an input in force is refused.
TEST(HandleGroupAddlcfs, ClearsAmountsAndTheFlagWithoutInputs)
{
    AdcDeal d;
    double v[1] = {10.0};
    QELMADC in{0, 0, 0, v};
    ASSERT_EQ(d.deal.trapped([&] { cm_setup_group_addlcf(d.c, &d.g[0], 0, &in); }), 0) << d.deal.msg();
    d.g[1].group_adcps[0]->adc_amt = 5.0;
    EXPECT_NE(d.deal.trapped([&] { cm_handle_group_addlcfs_all(d.c); }), 0);
    EXPECT_EQ(d.deal.msg(), "cm_handle_group_addlcfs_all: not yet supported");
    ASSERT_EQ(d.deal.trapped([&] { cm_setup_group_addlcf(d.c, &d.g[0], 0, nullptr); }), 0);
    EXPECT_EQ(d.c->cmo_has_group_addlcfs, 1);
    ASSERT_EQ(d.deal.trapped([&] { cm_handle_group_addlcfs_all(d.c); }), 0) << d.deal.msg();
    EXPECT_EQ(d.g[1].group_adcps[0]->adc_amt, 0.0);
    EXPECT_EQ(d.c->cmo_has_group_addlcfs, 0);
}

TEST(SetupGroupAddlcf, NullVectorIsFatal)
{
    AdcDeal d;
    QELMADC in{0, 0, 3, nullptr};
    EXPECT_NE(d.deal.trapped([&] { cm_setup_group_addlcf(d.c, &d.g[0], 0, &in); }), 0);
    EXPECT_EQ(d.deal.msg(), "null qelmadc_v_addlcf");
    EXPECT_EQ(d.c->cmo_has_group_addlcfs, 0);
    EXPECT_EQ(d.g[0].group_adcps[0], nullptr);
    EXPECT_EQ(d.g[1].group_adcps[0], nullptr);
}

TEST(SetupCcpHoldback, CopiesResetsAndFrees)
{
    GroupDeal d;
    CCP_HOLDBACK in{};
    in.ccphb_kind = 1;
    in.ccphb_value = 0.25;
    in.ccphb_cap_frac = 0.5;
    in.ccphb_nper = -3;
    in.ccphb_state = 2; // state fields of an input are not taken
    in.ccphb_total_held = 77.0;
    int got = -1;
    ASSERT_EQ(d.deal.trapped([&] { got = cm_setup_ccp_holdback(d.c, &in); }), 0) << d.deal.msg();
    EXPECT_EQ(got, 0); // the deal has no optional redemption
    CCP_HOLDBACK *hb = d.c->cmo_ccp_holdbackp;
    ASSERT_NE(hb, nullptr);
    EXPECT_EQ(hb->ccphb_kind, 1);
    EXPECT_EQ(hb->ccphb_value, 0.25);
    EXPECT_EQ(hb->ccphb_cap_frac, 0.5);
    EXPECT_EQ(hb->ccphb_nper, 0);
    EXPECT_EQ(hb->ccphb_state, 0);
    EXPECT_EQ(hb->ccphb_total_held, 0.0);

    // A second set-up resets the record of a run in progress.
    hb->ccphb_state = 1;
    hb->ccphb_release_per = 9;
    in.ccphb_kind = 2;
    in.ccphb_nper = 4;
    ASSERT_EQ(d.deal.trapped([&] { got = cm_setup_ccp_holdback(d.c, &in); }), 0) << d.deal.msg();
    ASSERT_EQ(d.c->cmo_ccp_holdbackp, hb);
    EXPECT_EQ(hb->ccphb_kind, 2);
    EXPECT_EQ(hb->ccphb_nper, 4);
    EXPECT_EQ(hb->ccphb_state, 0);
    EXPECT_EQ(hb->ccphb_release_per, 0);

    ASSERT_EQ(d.deal.trapped([&] { got = cm_setup_ccp_holdback(d.c, nullptr); }), 0) << d.deal.msg();
    EXPECT_EQ(got, 0);
    EXPECT_EQ(d.c->cmo_ccp_holdbackp, nullptr);
}

// Whether a redemption qualifies is not decided yet: asking is refused.
TEST(SetupCcpHoldback, RedemptionCheckIsRefused)
{
    GroupDeal d;
    OPTREDEEM op{};
    d.c->cmo_first_optrp = &op;
    CCP_HOLDBACK in{};
    in.ccphb_kind = 1;
    EXPECT_NE(d.deal.trapped([&] { (void)cm_setup_ccp_holdback(d.c, &in); }), 0);
    EXPECT_EQ(d.deal.msg(), "cm_optredeem_ok_for_ccphb: not yet supported");
    d.c->cmo_first_optrp = nullptr;
    cm_free_ccp_holdback(d.c);
}

} // namespace
