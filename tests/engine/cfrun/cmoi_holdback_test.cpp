// The account amounts of the holdbacks: interest and principal of a group
// at the current collateral period, skipped groups and groups with a
// skipped subgroup, the "XRS_HOLDBACK" group reading its ground group's
// strip, and the bookings back into the group (and the strip).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/cfrun/cmoi_holdback.h"
#include "engine/collatrun/cmcpy.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/workers/cmoisubs.h"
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

// In a period: the amounts start from nothing (an even split of the input
// here, no group having a balance); records without an input leave nothing
// in force, so the flag goes.
TEST(HandleGroupAddlcfs, ClearsAmountsAndTheFlagWithoutInputs)
{
    AdcDeal d;
    double v[1] = {30.0};
    QELMADC in{0, 0, 0, v};
    ASSERT_EQ(d.deal.trapped([&] { cm_setup_group_addlcf(d.c, &d.g[0], 0, &in); }), 0) << d.deal.msg();
    d.g[1].group_adcps[0]->adc_amt = 5.0;
    ASSERT_EQ(d.deal.trapped([&] { cm_handle_group_addlcfs_all(d.c); }), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(d.g[1].group_adcps[0]->adc_amt, 10.0);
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

// Which redemptions the holdback may hold: the whole deal only, not as the
// termination, and any principal distribution but PAR (mask 29 over 0 .. 4).
TEST(SetupCcpHoldback, RedemptionQualifies)
{
    struct Row {
        const char *what;
        unsigned char as_termination;
        int target_kind, first_target, distr_p;
        int ok;
    } rows[] = {
        {"DEAL, PROCEEDS", 0, 0, 0, 0, 1},
        {"DEAL, PAR", 0, 0, 0, 1, 0},
        {"DEAL, RULES", 0, 0, 0, 2, 1},
        {"DEAL, WATERFALL", 0, 0, 0, 3, 1},
        {"DEAL, WATERFALL_ALL_BLOCKS", 0, 0, 0, 4, 1},
        {"distribution code 5", 0, 0, 0, 5, 0},
        {"negative distribution code", 0, 0, 0, -1, 0},
        {"DEAL AS_TERMINATION", 1, 0, 0, 0, 0},
        {"GROUP 0", 0, 1, 0, 4, 1},
        {"GROUP 0, PAR", 0, 1, 0, 1, 0},
        {"GROUP 2", 0, 1, 2, 0, 0},
        {"GROUP 0 AS_TERMINATION", 1, 1, 0, 0, 0},
        {"TRANCHE 0", 0, 2, 0, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        GroupDeal d;
        OPTREDEEM op{};
        op.optr_as_termination = r.as_termination;
        op.optr_target_kind = r.target_kind;
        op.optr_targets[0] = r.first_target;
        op.optr_targets[1] = -1;
        op.optr_distr_p = r.distr_p;
        EXPECT_EQ(cm_optredeem_ok_for_ccphb(d.c, &op), r.ok);

        // The set-up answers whether some redemption of the deal qualifies.
        OPTREDEEM par{};
        par.optr_distr_p = 1;
        par.optr_targets[0] = 0;
        par.optr_targets[1] = -1;
        par.optr_next = &op;
        d.c->cmo_first_optrp = &par;
        CCP_HOLDBACK in{};
        in.ccphb_kind = 1;
        int got = -1;
        ASSERT_EQ(d.deal.trapped([&] { got = cm_setup_ccp_holdback(d.c, &in); }), 0) << d.deal.msg();
        EXPECT_EQ(got, r.ok);
        d.c->cmo_first_optrp = nullptr;
        cm_free_cmoccphbp(d.c, &d.c->cmo_ccp_holdbackp);
    }
}

TEST(CcpHoldbackFigures, HeldPaidNowAndReleasePeriod)
{
    struct Row {
        int kind;
        double value, paid_frac;
        int nper;
        double amt;
        int curper, lastper;
        double held, now;
        int release;
    } rows[] = {
        {1, 0.25, 0.5, 3, 1000.0, 10, 40, 250.0, 125.0, 13},   // a fraction of the redemption
        {2, 300.0, 0.0, 2, 1000.0, 10, 40, 300.0, 0.0, 12},    // an amount, nothing paid now
        {2, 5000.0, 0.2, 2, 1000.0, 10, 40, 1000.0, 200.0, 12}, // at most the redemption
        {1, -0.5, 0.5, 2, 1000.0, 10, 40, 0.0, 0.0, 12},       // never below 0
        {1, 0.5, 2.0, 2, 1000.0, 10, 40, 500.0, 500.0, 12},    // paid now at most the total
        {1, 0.5, -1.0, 2, 1000.0, 10, 40, 500.0, 0.0, 12},     // and not below 0
        {7, 0.5, 0.5, 2, 1000.0, 10, 40, 0.0, 0.0, 12},        // another kind holds nothing
        {1, 0.1, 0.0, 9, 1000.0, 36, 40, 100.0, 0.0, 40},      // release past the run: its last period
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "kind " << r.kind << " value " << r.value << " nper " << r.nper);
        CCP_HOLDBACK hb{};
        hb.ccphb_kind = r.kind;
        hb.ccphb_value = r.value;
        hb.ccphb_cap_frac = r.paid_frac;
        hb.ccphb_nper = r.nper;
        cm_ccp_holdback_figures(&hb, r.amt, r.curper, r.lastper);
        EXPECT_DOUBLE_EQ(hb.ccphb_total_held, r.held);
        EXPECT_DOUBLE_EQ(hb.ccphb_paid_now, r.now);
        EXPECT_EQ(hb.ccphb_release_per, r.release);
    }
}

// The steps a redemption and the period engine ask, by the record's state.
TEST(HandleCcpHoldback, StepsByState)
{
    GroupDeal d;
    OPTREDEEM held{}, other{};
    // Without a record nothing happens.
    for (int step = 1; step <= 5; step++) EXPECT_EQ(cm_handle_ccp_holdback(d.c, step, &held), 0);

    CCP_HOLDBACK in{};
    in.ccphb_kind = 1;
    ASSERT_EQ(d.deal.trapped([&] { (void)cm_setup_ccp_holdback(d.c, &in); }), 0) << d.deal.msg();
    CCP_HOLDBACK *hb = d.c->cmo_ccp_holdbackp;
    hb->ccphb_optrp = &held;
    hb->ccphb_redeem_amt = 1000.0;
    hb->ccphb_redeem_vals[0] = 40.0;
    hb->ccphb_redeem_vals[1] = 3.0;
    hb->ccphb_total_held = 250.0;

    // Holding: the redemption is not yet replayed.
    hb->ccphb_state = 1;
    EXPECT_EQ(cm_handle_ccp_holdback(d.c, 5, &held), 0);
    EXPECT_EQ(cm_handle_ccp_holdback(d.c, 1, &held), 0);

    // Replaying: the period is not frozen again, the held redemption is
    // triggered and priced without what is held.
    hb->ccphb_state = 2;
    EXPECT_EQ(cm_handle_ccp_holdback(d.c, 3, nullptr), 2);
    EXPECT_EQ(hb->ccphb_snapshot, nullptr);
    EXPECT_EQ(cm_handle_ccp_holdback(d.c, 5, &held), 1);
    EXPECT_EQ(cm_handle_ccp_holdback(d.c, 5, &other), 0);
    EXPECT_EQ(cm_handle_ccp_holdback(d.c, 1, &other), 0);
    EXPECT_EQ(other.optr_price_p_val, 0.0);
    EXPECT_EQ(cm_handle_ccp_holdback(d.c, 1, &held), 1);
    EXPECT_DOUBLE_EQ(held.optr_price_p_val, 750.0);
    EXPECT_DOUBLE_EQ(held.optr_price_i_val, 40.0);
    EXPECT_DOUBLE_EQ(held.optr_price_fee_val, 3.0);
    // Nothing held at a period's end: nothing to replay.
    EXPECT_EQ(cm_handle_ccp_holdback(d.c, 4, nullptr), 0);
    cm_free_cmoccphbp(d.c, &d.c->cmo_ccp_holdbackp);
}

// At an idle period's start the groups' cash of the coming collateral
// period is saved and the model state frozen; a run's set-up frees both.
TEST(HandleCcpHoldback, PeriodStartSavesTheGroupsCash)
{
    AcctDeal d;
    d.c->cmo_first_curper = 1;
    d.c->cmo_curper = kPer;
    CCP_HOLDBACK in{};
    in.ccphb_kind = 1;
    ASSERT_EQ(d.deal.trapped([&] { (void)cm_setup_ccp_holdback(d.c, &in); }), 0) << d.deal.msg();
    CCP_HOLDBACK *hb = d.c->cmo_ccp_holdbackp;
    hb->ccphb_optrp = reinterpret_cast<OPTREDEEM *>(hb); // forgotten at an idle start
    int got = -1;
    ASSERT_EQ(d.deal.trapped([&] { got = cm_handle_ccp_holdback(d.c, 3, nullptr); }), 0) << d.deal.msg();
    EXPECT_EQ(got, 0);
    EXPECT_EQ(hb->ccphb_optrp, nullptr);
    EXPECT_NE(hb->ccphb_snapshot, nullptr);
    ASSERT_GT(hb->ccphb_saved_n, 0);
    std::vector<double> saved(hb->ccphb_saved_cash, hb->ccphb_saved_cash + hb->ccphb_saved_n);
    for (int v : {20, 200, 220}) EXPECT_NE(std::find(saved.begin(), saved.end(), (double)v), saved.end()) << v;
    // A second period start reuses what it made.
    CMCPY_MOD *snap = hb->ccphb_snapshot;
    ASSERT_EQ(d.deal.trapped([&] { (void)cm_handle_ccp_holdback(d.c, 3, nullptr); }), 0) << d.deal.msg();
    EXPECT_EQ(hb->ccphb_snapshot, snap);
    cm_free_ccp_holdback_state(d.c);
    EXPECT_EQ(hb->ccphb_snapshot, nullptr);
    EXPECT_EQ(hb->ccphb_saved_cash, nullptr);
    EXPECT_EQ(hb->ccphb_saved_n, 0);
    cm_free_cmoccphbp(d.c, &d.c->cmo_ccp_holdbackp);
}


// ---- Account holdbacks driven period by period ----

// The fixture tests/data/holdback/: groups 1 to 3 under group 0 with the
// collateral of groups.txt, an interest holdback on group 0 and a principal
// holdback on group 2; the figures are expected_figures.py's output.
struct FixtureRow {
    int per, groupno;
    double interest, principal, loss, cash;
};

std::vector<FixtureRow> read_figures()
{
    std::vector<FixtureRow> rows;
    FILE *f = fopen(TEST_DATA_DIR "/holdback/holdback_figures.txt", "r");
    if (!f) return rows;
    FixtureRow r{};
    while (fscanf(f, "%d %d %lf %lf %lf %lf", &r.per, &r.groupno, &r.interest, &r.principal, &r.loss, &r.cash) == 6)
        rows.push_back(r);
    fclose(f);
    return rows;
}

struct HoldbackDeal : GroupDeal {
    HoldbackDeal()
    {
        FILE *f = fopen(TEST_DATA_DIR "/holdback/groups.txt", "r");
        if (!f) return;
        char line[256];
        while (fgets(line, sizeof line, f)) {
            int per;
            double v[6];
            if (line[0] == '#' ||
                sscanf(line, "%d %lf %lf %lf %lf %lf %lf", &per, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 7)
                continue;
            last = per;
            for (int gi = 1; gi <= 3; gi++) {
                MB &m = g[gi].group_mb;
                m.mb_vinterest[per] = v[gi - 1];
                m.mb_vprincipal[per] = v[gi + 2];
                m.mb_vcashflow[per] = v[gi - 1] + v[gi + 2];
                MB &m0 = g[0].group_mb;
                m0.mb_vinterest[per] += v[gi - 1];
                m0.mb_vprincipal[per] += v[gi + 2];
                m0.mb_vcashflow[per] += v[gi - 1] + v[gi + 2];
            }
        }
        fclose(f);
        c->cmo_last_curper = last;
    }
    ~HoldbackDeal()
    {
        for (GROUP &gr : g) cm_free_group_ahbps(c, &gr);
    }
    void at(int per) { c->cmo_curper = c->cmo_collatper = per; }
    int last = 0;
};

TEST(AccountHoldbacks, FixtureTreePeriodByPeriod)
{
    HoldbackDeal d;
    const std::vector<FixtureRow> want = read_figures();
    ASSERT_EQ(d.last, 6);
    ASSERT_EQ(want.size(), 24u);
    double hold_int[4] = {0.0, 0.5, 0.5, 0.0}, rel_int[3] = {0.0, 0.0, 1.0};
    QELMAHB in_int{0, 3, hold_int, 2, rel_int};
    double hold_p[5] = {0.0, 0.0, 300.0, 350.0, -100.0}, rel_p[3] = {0.0, 0.6, 0.6};
    QELMAHB in_p{1, 4, hold_p, 2, rel_p};
    ASSERT_EQ(d.deal.trapped([&] {
        cm_setup_account_holdback(d.c, 0, QELM_ACCOUNT_INTEREST, &in_int);
        cm_setup_account_holdback(d.c, 2, QELM_ACCOUNT_PRINCIPAL, &in_p);
    }),
              0)
        << d.deal.msg();
    ASSERT_EQ(d.c->cmo_has_account_holdbacks, 1);
    hold_p[2] = 0.0; // the deal keeps its own copy
    for (int per = 1; per <= d.last; per++) {
        d.at(per);
        // The period payment's order: added cash, then the holdbacks.
        ASSERT_EQ(d.deal.trapped([&] {
            cm_handle_group_addlcfs_all(d.c);
            cm_handle_account_holdbacks(d.c);
        }),
                  0)
            << d.deal.msg();
    }
    for (const FixtureRow &r : want) {
        SCOPED_TRACE(testing::Message() << "period " << r.per << " group " << r.groupno);
        const MB &m = d.g[r.groupno].group_mb;
        EXPECT_NEAR(m.mb_vinterest[r.per], r.interest, 1e-6);
        EXPECT_NEAR(m.mb_vprincipal[r.per], r.principal, 1e-6);
        EXPECT_NEAR(m.mb_vlossprincipal ? m.mb_vlossprincipal[r.per] : 0.0, r.loss, 1e-6);
        EXPECT_NEAR(m.mb_vcashflow[r.per], r.cash, 1e-6);
    }
    // Nothing is left scheduled after the run's last period.
    for (int gi = 0; gi <= 3; gi++)
        for (int a = 1; a <= 2; a++)
            if (const GROUP_AHB *p = d.g[gi].group_ahbps[a]; p && p->ahb_shares)
                for (int k = 1; k <= p->ahb_nshares; k++) {
                    EXPECT_EQ(p->ahb_held_sched[k], 0.0) << gi << " " << a << " " << k;
                }
}

// The new holdback of one period at the group carrying the input, as rows:
// what the account holds and what it carries.
TEST(AccountHoldbacks, HoldCarryAndNegativeAmounts)
{
    struct Row {
        const char *what;
        int mode;
        double entry, carry_in, account;
        double want_new, want_frac, want_carry;
    } rows[] = {
        {"a fraction of the account", 0, 0.25, 0.0, 200.0, 50.0, 0.25, 0.0},
        {"an amount below the account", 1, 80.0, 0.0, 200.0, 80.0, 0.4, 0.0},
        {"more than the account: all held, the rest carried", 1, 260.0, 0.0, 200.0, 200.0, 1.0, 60.0},
        {"a carried amount joins the period's", 1, 30.0, 50.0, 200.0, 80.0, 0.4, 0.0},
        {"an empty account carries a positive amount", 1, 40.0, 0.0, 0.0, 0.0, 0.0, 40.0},
        {"a negative amount is kept", 1, -25.0, 0.0, 200.0, -25.0, -0.125, 0.0},
        {"another mode holds nothing", 7, 40.0, 0.0, 200.0, 0.0, 0.0, 0.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        HoldbackDeal d;
        // Group 2 alone collects r.account of principal at period 3.
        d.g[2].group_mb.mb_vprincipal[3] = r.account;
        double hold[1] = {r.entry}, rel[2] = {0.0, 1.0};
        QELMAHB in{r.mode, 0, hold, 1, rel};
        ASSERT_EQ(d.deal.trapped([&] { cm_setup_account_holdback(d.c, 2, QELM_ACCOUNT_PRINCIPAL, &in); }), 0)
            << d.deal.msg();
        GROUP_AHB *a = d.g[2].group_ahbps[QELM_ACCOUNT_PRINCIPAL];
        ASSERT_NE(a, nullptr);
        a->ahb_carry = r.carry_in;
        d.at(3);
        const double p0 = d.g[0].group_mb.mb_vprincipal[3];
        ASSERT_EQ(d.deal.trapped([&] { cm_handle_account_holdbacks(d.c); }), 0) << d.deal.msg();
        EXPECT_NEAR(a->ahb_new, r.want_new, 1e-9);
        EXPECT_NEAR(a->ahb_frac, r.want_frac, 1e-12);
        EXPECT_NEAR(a->ahb_carry, r.want_carry, 1e-9);
        const double kept = r.want_new > 0.0 ? r.want_new : 0.0;
        EXPECT_NEAR(a->ahb_held_sched[1], kept, 1e-9);
        EXPECT_NEAR(d.g[2].group_mb.mb_vprincipal[3], r.account - r.want_new, 1e-9);
        // Group 0 follows its subgroup.
        EXPECT_NEAR(d.g[0].group_mb.mb_vprincipal[3], p0 - r.want_new, 1e-9);
    }
}

// A remainder share ended by -1.0 waits in its bucket and is booked as a
// remainder (a loss of principal) when it falls due.
TEST(AccountHoldbacks, RemainderBucketFallsDueAsLoss)
{
    HoldbackDeal d;
    double hold[2] = {0.0, 100.0}, rel[3] = {0.0, 0.5, -1.0};
    QELMAHB in{1, 1, hold, 2, rel};
    ASSERT_EQ(d.deal.trapped([&] { cm_setup_account_holdback(d.c, 1, QELM_ACCOUNT_PRINCIPAL, &in); }), 0)
        << d.deal.msg();
    GROUP_AHB *a = d.g[1].group_ahbps[QELM_ACCOUNT_PRINCIPAL];
    ASSERT_EQ(a->ahb_bucket, 1);
    ASSERT_NE(d.g[1].group_mb.mb_vlossprincipal, nullptr);
    ASSERT_NE(d.g[0].group_mb.mb_vlossprincipal, nullptr);
    hold[1] = 0.0;
    d.at(1);
    ASSERT_EQ(d.deal.trapped([&] { cm_handle_account_holdbacks(d.c); }), 0) << d.deal.msg();
    const MB &m = d.g[1].group_mb;
    EXPECT_NEAR(m.mb_vprincipal[1], 1000.0 - 100.0, 1e-9);
    EXPECT_NEAR(m.mb_vlossprincipal[1], 0.0, 1e-9); // the remainder waits
    d.at(2);
    ASSERT_EQ(d.deal.trapped([&] { cm_handle_account_holdbacks(d.c); }), 0) << d.deal.msg();
    // 100 held at period 1 again (the last entry holds on), 50 released, 50 lost.
    EXPECT_NEAR(m.mb_vprincipal[2], 1000.0 + 50.0 - 100.0, 1e-9);
    EXPECT_NEAR(m.mb_vlossprincipal[2], 50.0, 1e-9);
    EXPECT_NEAR(d.g[0].group_mb.mb_vlossprincipal[2], 50.0, 1e-9);
    EXPECT_NEAR(d.g[0].group_mb.mb_vprincipal[2], 3700.0 + 50.0 - 100.0, 1e-9);
}

// A redemption's period releases everything at once; group 0's booking of
// the period is replaced, not doubled.
TEST(AccountHoldbacks, CleanupReleasesEverything)
{
    HoldbackDeal d;
    double hold[2] = {0.0, 100.0}, rel[4] = {0.0, 0.0, 0.0, 1.0};
    QELMAHB in{1, 1, hold, 3, rel};
    ASSERT_EQ(d.deal.trapped([&] { cm_setup_account_holdback(d.c, 3, QELM_ACCOUNT_PRINCIPAL, &in); }), 0)
        << d.deal.msg();
    for (int per = 1; per <= 2; per++) {
        d.at(per);
        ASSERT_EQ(d.deal.trapped([&] { cm_handle_account_holdbacks(d.c); }), 0) << d.deal.msg();
    }
    EXPECT_NEAR(d.g[0].group_mb.mb_vprincipal[2], 3700.0 - 100.0, 1e-9);
    ASSERT_EQ(d.deal.trapped([&] { cm_cleanup_release_account_holdbacks(d.c); }), 0) << d.deal.msg();
    // Periods 1 and 2 held 100 each; both come back now.
    EXPECT_NEAR(d.g[3].group_mb.mb_vprincipal[2], 2500.0 - 100.0 + 200.0, 1e-9);
    EXPECT_NEAR(d.g[0].group_mb.mb_vprincipal[2], 3700.0 - 100.0 + 200.0, 1e-9);
    EXPECT_NEAR(d.g[0].group_mb.mb_vcashflow[2], 3700.0 + 600.0 - 100.0 + 200.0, 1e-9);
    const GROUP_AHB *a = d.g[3].group_ahbps[QELM_ACCOUNT_PRINCIPAL];
    for (int k = 0; k <= a->ahb_nshares; k++) EXPECT_EQ(a->ahb_held_sched[k], 0.0);
}

// Each strip of a ground group without a pseudo group of its own gets an
// "XRS_HOLDBACK" group that holds back from the strip at the ground
// group's fraction.
TEST(AccountHoldbacks, StripHoldbackGroupsHoldFromTheirStrips)
{
    StripDeal d;
    d.c->cmo_curper = kPer;
    d.c->cmo_last_curper = 100;
    double hold[1] = {0.5}, rel[2] = {0.0, 1.0};
    QELMAHB in{0, 0, hold, 1, rel};
    ASSERT_EQ(d.deal.trapped([&] { cm_setup_account_holdback(d.c, 1, QELM_ACCOUNT_PRINCIPAL, &in); }), 0)
        << d.deal.msg();
    ASSERT_NE(d.g[1].group_xrs_hbgroups, nullptr);
    for (int s = 0; s < 2; s++) {
        const GROUP *hb = d.g[1].group_xrs_hbgroups[s];
        ASSERT_NE(hb, nullptr);
        EXPECT_STREQ(hb->group_name, "XRS_HOLDBACK");
        EXPECT_EQ(hb->group_no, -999);
        EXPECT_EQ(hb->group_v_xrsp[0]->xrs_xrsno, s);
        ASSERT_NE(hb->group_ahbps[QELM_ACCOUNT_PRINCIPAL], nullptr);
        EXPECT_NE(hb->group_ahbps[QELM_ACCOUNT_PRINCIPAL]->ahb_shares, nullptr);
    }
    ASSERT_EQ(d.deal.trapped([&] { cm_handle_account_holdbacks(d.c); }), 0) << d.deal.msg();
    // Group 1 holds 50 of its 100; each strip half of its principal.
    EXPECT_NEAR(d.g[1].group_mb.mb_vprincipal[kPer], 50.0, 1e-9);
    for (int s = 0; s < 2; s++) {
        SCOPED_TRACE(s);
        EXPECT_NEAR(d.strips[s].xrs_vwtsum[2][kPer], 500.0 * (s + 1), 1e-9);
        EXPECT_NEAR(d.strips[s].xrs_vwtsum[1][kPer], -500.0 * (s + 1), 1e-9);
        EXPECT_NEAR(d.g[1].group_xrs_hbgroups[s]->group_ahbps[QELM_ACCOUNT_PRINCIPAL]->ahb_held_sched[1],
                    500.0 * (s + 1), 1e-9);
    }
    // Next period the strips get it back.
    d.c->cmo_curper = d.c->cmo_collatper = kPer + 1;
    hold[0] = 0.0;
    d.g[1].group_ahbps[QELM_ACCOUNT_PRINCIPAL]->ahb_inputp->qelmahb_v_holdback[0] = 0.0;
    ASSERT_EQ(d.deal.trapped([&] { cm_handle_account_holdbacks(d.c); }), 0) << d.deal.msg();
    EXPECT_NEAR(d.strips[1].xrs_vwtsum[2][kPer + 1], 1000.0, 1e-9);
    EXPECT_NEAR(d.g[1].group_mb.mb_vprincipal[kPer + 1], 50.0, 1e-9);
    for (GROUP &gr : d.g) cm_free_group_ahbps(d.c, &gr);
    EXPECT_EQ(d.g[1].group_xrs_hbgroups, nullptr);
}

// ---- Added group cash spread down the tree ----

TEST(HandleGroupAddlcfs, SplitsByBasisOrEvenly)
{
    struct Row {
        const char *what;
        int kind;
        double basis[3]; // previous balances (kind 0) or accumulated losses (kind 1)
        double want[3];
    } rows[] = {
        {"by previous balance", 0, {100.0, 300.0, 600.0}, {60.0, 180.0, 360.0}},
        {"by accumulated losses", 1, {0.0, 50.0, 150.0}, {0.0, 150.0, 450.0}},
        {"no basis: even", 0, {0.0001, 0.0001, 0.0001}, {200.0, 200.0, 200.0}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        AdcDeal d;
        d.c->cmo_collatper = 2;
        for (int i = 1; i <= 3; i++) {
            if (r.kind == 0) d.g[i].group_mb.mb_vbalance[1] = r.basis[i - 1];
            else d.g[i].group_delinq_loss_accum = r.basis[i - 1];
            d.g[0].group_mb.mb_vbalance[1] += r.kind == 0 ? r.basis[i - 1] : 0.0;
            d.g[0].group_delinq_loss_accum += r.kind == 1 ? r.basis[i - 1] : 0.0;
        }
        // Count 2, amounts 10, 20, 600: period 2 on takes the last.
        double v[3] = {10.0, 20.0, 600.0};
        QELMADC in{0, r.kind, 2, v};
        ASSERT_EQ(d.deal.trapped([&] {
            cm_setup_group_addlcf(d.c, &d.g[0], 0, &in);
            cm_handle_group_addlcfs_all(d.c);
        }),
                  0)
            << d.deal.msg();
        for (int i = 1; i <= 3; i++) {
            double rec = -1.0;
            ASSERT_EQ(d.deal.trapped([&] { rec = cm_coll_p_misc(d.c, 12, i, 0); }), 0) << d.deal.msg();
            EXPECT_NEAR(rec, r.want[i - 1], 1e-9) << "group " << i;
            EXPECT_NEAR(d.g[i].group_vaddlcf ? d.g[i].group_vaddlcf[2] : 0.0, r.want[i - 1], 1e-9);
        }
        // Group 0 reads the sum through its subgroups; a rerun of the period
        // replaces its amounts.
        double rec0 = -1.0;
        ASSERT_EQ(d.deal.trapped([&] {
            cm_handle_group_addlcfs_all(d.c);
            rec0 = cm_coll_p_misc(d.c, 12, 0, 0);
        }),
                  0)
            << d.deal.msg();
        EXPECT_NEAR(rec0, 600.0, 1e-9);
        EXPECT_EQ(d.c->cmo_has_group_addlcfs, 1);
        // An input switched off adds nothing.
        d.g[0].group_adcps[0]->adc_inputp->qelmadc_mode = 1;
        ASSERT_EQ(d.deal.trapped([&] {
            cm_handle_group_addlcfs_all(d.c);
            rec0 = cm_coll_p_misc(d.c, 12, 0, 0);
        }),
                  0)
            << d.deal.msg();
        EXPECT_NEAR(rec0, 0.0, 1e-9);
    }
}

} // namespace
