// A group's rates by kind with their overrides and deal switches, the
// servicing fee base, COLL_NETRATE_MTGDUE, COLL_MIN_RATE over strip blocks,
// additional fee amounts, a group's cash with its reinvestment income, and
// excess interest of a loan (methods 1-6) and of a group.
#include <gtest/gtest.h>

#include <string>

#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/groups/cmogroup_rates.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/group_deal.h"

namespace {

using testsupport::GroupDeal;
using testsupport::kM;

constexpr double kUnset = -1e20;

// Collateral period 2 without history: group 1 begins the period with
// 1000 and collects a servicing fee of 0.25, a servicing rate of
// 0.25 x 1200 / 1000 = 0.3.
struct RateDeal : GroupDeal {
    RateDeal()
    {
        c->cmo_keep_collat_hist = 0;
        c->cmo_collatper = 2;
        GROUP &g1 = g[1];
        g1.group_mb.mb_vbalance[1] = 1000.0;
        g1.group_mb.mb_vbalance[2] = 900.0;
        g1.group_vnetint[2] = 5.0;      // 5 x 1200 / 1000 = 6.0
        g1.group_vservcash[2] = 0.25;
        g1.group_mb.mb_vservfeeamt[2] = 0.25; // the same fee as the block's cash
    }
    double *vect(double *&v)
    {
        if (!v) cm_provide_vect(c, &v, 0, kM);
        return v;
    }
    double rate(int kind, int add_servfee, int g1 = 1) { return cm_coll_rate_misc_lagmon(c, g1, add_servfee, kind, 0); }
};

TEST(CollRates, KindsWithTheirSwitchesAndOverrides)
{
    RateDeal d;
    GROUP &g1 = d.g[1];
    EXPECT_DOUBLE_EQ(d.rate(0, 0), 6.0);
    EXPECT_DOUBLE_EQ(d.rate(0, 1), 6.3);
    // A net-rate override is read as it stands.
    d.vect(g1.group_vnetrate_ovr)[2] = 4.75;
    EXPECT_DOUBLE_EQ(d.rate(0, 0), 4.75);
    EXPECT_DOUBLE_EQ(d.rate(0, 1), 5.05);

    // Net margin: nothing, not even the servicing rate, without ARM sums;
    // then 1.0 x 1200 / 400 over the ARM loans' balance, and their own
    // servicing rate 0.1 x 1200 / 400.
    d.vect(g1.group_varm_margin)[2] = 1.0;
    d.vect(g1.group_varm_bals)[1] = 400.0;
    d.vect(g1.group_varm_servfee)[2] = 0.1;
    EXPECT_EQ(d.rate(1, 1), 0.0);
    d.c->cmo_arm_sums = 1;
    EXPECT_DOUBLE_EQ(d.rate(1, 0), 3.0);
    EXPECT_DOUBLE_EQ(d.rate(1, 1), 3.3);

    // Life cap: without its deal bit just the servicing rate; then
    // 10 x 1200 / 1000, an unset override entry falling back to it.
    d.vect(g1.group_vnetlifecap)[2] = 10.0;
    EXPECT_EQ(d.rate(2, 0), 0.0);
    EXPECT_DOUBLE_EQ(d.rate(2, 1), 0.3);
    d.c->cmo_coll_need_bits = 0x1u | 0x2u | 0x100u;
    EXPECT_DOUBLE_EQ(d.rate(2, 0), 12.0);
    double *cap_ovr = d.vect(g1.group_vnetlifecap_ovr);
    cap_ovr[2] = kUnset;
    EXPECT_DOUBLE_EQ(d.rate(2, 0), 12.0);
    cap_ovr[2] = 11.5;
    EXPECT_DOUBLE_EQ(d.rate(2, 0), 11.5);

    // Remaining term in months: 300000 / 1000.
    d.vect(g1.group_vremterm)[2] = 300000.0;
    EXPECT_DOUBLE_EQ(d.rate(3, 0), 300.0);
    // XRS IO rates, before and after modifications, and a given rate.
    d.vect(g1.group_vxrsio_int)[2] = 0.5;
    d.vect(g1.group_vxrsio_int_unmod)[2] = 1.0;
    EXPECT_DOUBLE_EQ(d.rate(5, 0), 0.6);
    EXPECT_DOUBLE_EQ(d.rate(6, 0), 1.2);
    double *io_ovr = d.vect(g1.group_vxrsio_rate_ovr);
    io_ovr[2] = kUnset;
    EXPECT_DOUBLE_EQ(d.rate(5, 0), 0.6);
    io_ovr[2] = 0.875;
    EXPECT_DOUBLE_EQ(d.rate(5, 0), 0.875);
    EXPECT_EQ(d.rate(7, 0), 0.0);

    // A beginning balance under 0.0005 gives 0.0 for every kind.
    g1.group_mb.mb_vbalance[1] = 0.0004;
    for (int kind = 0; kind <= 6; kind++) EXPECT_EQ(d.rate(kind, 1), 0.0) << "kind " << kind;
}

// Partial prepayments from the due date come off the servicing base:
// 0.25 x 1200 / (1000 - 200).
TEST(CollRates, ServicingBaseLessPartialPrepayments)
{
    RateDeal d;
    d.vect(d.g[1].group_vpart_prepay_from_dd)[2] = 200.0;
    EXPECT_DOUBLE_EQ(cmo_coll_serv_fee_lagmon(d.c, 1, 0, 0, 0), 0.375);
    EXPECT_DOUBLE_EQ(cm_coll_serv_fee(d.c, 1, 0, 0), 0.375);
    EXPECT_DOUBLE_EQ(cm_coll_part_prepay_lagmon(d.c, 1, 0, 0), 200.0);
    EXPECT_EQ(cm_coll_part_prepay_lagmon(d.c, 1, 1, 0), 0.0); // no vector to the due date
}

// Group 0 of two subgroups: subgroup 1 is given a cap of 9, subgroup 2 has
// 12 from its vector (30 x 1200 / 3000); weighted by the balances 1000 and
// 3000: (9 x 1000 + 12 x 3000) / 4000 = 11.25.
TEST(CollRates, LifeCapOfSubgroupsWhenOneIsGiven)
{
    RateDeal d;
    d.c->cmo_coll_need_bits = 0x1u;
    d.g[0].group_nmembers = 2;
    d.g[0].group_mb.mb_vbalance[1] = 4000.0;
    d.vect(d.g[0].group_vnetlifecap)[2] = 4000.0 * 99.0 / 1200.0; // its own figure, not used
    d.g[2].group_mb.mb_vbalance[1] = 3000.0;
    d.vect(d.g[2].group_vnetlifecap)[2] = 30.0;
    double *ovr = d.vect(d.g[1].group_vnetlifecap_ovr);
    for (int i = 0; i < kM + 21; i++) ovr[i] = kUnset;
    EXPECT_EQ(cm_has_collnetlifecap_override(d.c, &d.g[0], 0), 0);
    EXPECT_DOUBLE_EQ(d.rate(2, 0, 0), 99.0);
    ovr[2] = 9.0;
    EXPECT_EQ(cm_has_collnetlifecap_override(d.c, &d.g[0], 0), 1);
    EXPECT_DOUBLE_EQ(d.rate(2, 0, 0), 11.25);
}

TEST(CollRates, NetRateToTheDueDate)
{
    RateDeal d;
    EXPECT_NE(d.deal.trapped([&] { cm_coll_rate_due(d.c, 1, 0); }), 0);
    EXPECT_EQ(d.deal.msg(), "CM_COLL_RATE_DUE: To calc COLL_NETRATE_MTGDUE it should be used in CDI file");
    d.c->cmo_uses_netrate_mtgdue = 1;
    d.g[1].group_vnetint_mtgdue[2] = 4.0;
    d.vect(d.g[1].group_vpart_prepay_from_dd)[2] = 200.0;
    // 4 x 1200 / (1000 - 200), with the servicing rate 0.25 x 1200 / 800.
    EXPECT_DOUBLE_EQ(cm_coll_rate_due(d.c, 1, 0), 6.0);
    EXPECT_DOUBLE_EQ(cm_coll_rate_due(d.c, 1, 1), 6.375);
}

// Group 1 begins with 1000, its pass-through rate is 5 and its IO strip
// rate 2; its principal-only blocks hold 100 and its interest-only block
// 200 (a block of group 2 and an ordinary block do not count):
// ((1000 - 100 - 200) x 5 + 200 x 2) / 1000 = 3.9. Group 0 counts every
// block: ((1000 - 150 - 200) x 5 + 200 x 2) / 1000 = 3.65.
TEST(CollMinRate, StripBlocksOfTheGroup)
{
    RateDeal d;
    d.c->cmo_collatper = 1;
    d.g[1].group_mb.mb_vbalance[0] = 1000.0;
    d.g[0].group_mb.mb_vbalance[0] = 1000.0;
    for (int g : {0, 1}) {
        d.g[g].group_has_pass_thru_rate = 1;
        d.g[g].group_pass_thru_rate = 5.0;
        d.g[g].group_xrsio_rate = 2.0;
    }
    BLOCK blocks[4]{};
    const struct {
        int group, type;
        double balance;
    } rows[] = {{1, 255, 100.0}, {1, 254, 200.0}, {2, 255, 50.0}, {1, 0, 300.0}};
    for (int i = 0; i < 4; i++) {
        blocks[i].pb_groupno = (int16_t)rows[i].group;
        blocks[i].pb_xrs_type = (uint8_t)rows[i].type;
        blocks[i].pb_balance = rows[i].balance;
        blocks[i].pb_next = i < 3 ? &blocks[i + 1] : nullptr;
    }
    d.c->cmo_first_blkp = &blocks[0];
    EXPECT_DOUBLE_EQ(cm_coll_min_rate(d.c, 1), 3.9);
    EXPECT_DOUBLE_EQ(cm_coll_min_rate(d.c, 0), 3.65);
    d.c->cmo_collatper = -1;
    EXPECT_NE(d.deal.trapped([&] { cm_coll_min_rate(d.c, 1); }), 0);
    EXPECT_EQ(d.deal.msg(), "CM_COLL_MIN_RATE: COLLATPER less than zero");
    d.c->cmo_collatper = 1;
    d.g[1].group_xrsio_rate = 0.0;
    EXPECT_NE(d.deal.trapped([&] { cm_coll_min_rate(d.c, 1); }), 0);
    EXPECT_NE(d.deal.msg().find("CM_COLL_MIN_RATE: XRS_IO rate not yet defined"), std::string::npos) << d.deal.msg();
    d.c->cmo_first_blkp = nullptr;
}

// ADDL_AMT gives the period's amount, never below 0; a group of subgroups
// sums theirs. The servicing fee paid is the rules' own figure when the
// payment rules pay it.
TEST(CollFees, AdditionalAmountsAndTheFeePaid)
{
    RateDeal d;
    char expr[] = "x";
    d.g[1].group_master_serv_addl = expr;
    d.g[1].group_master_serv_addl_amt = 7.0;
    EXPECT_EQ(cm_coll_masttrust_addl_fee(d.c, &d.g[1], 1), 7.0);
    EXPECT_EQ(cm_coll_masttrust_addl_fee(d.c, &d.g[0], 1), 7.0);
    EXPECT_EQ(cm_coll_masttrust_addl_fee(d.c, &d.g[1], 0), 0.0);
    // The fee paid: the period's servicing cash 0.25 and the amount 7.
    EXPECT_DOUBLE_EQ(cm_coll_servfee_paid(d.c, 1), 7.25);
    d.g[1].group_master_serv_addl_amt = -3.0;
    EXPECT_EQ(cm_coll_masttrust_addl_fee(d.c, &d.g[1], 1), 0.0);
    d.c->cmo_servfee_in_waterfall = 1;
    d.g[1].group_servfee_paid = 12.5;
    EXPECT_EQ(cm_coll_servfee_paid(d.c, 1), 12.5);
    d.g[1].group_master_serv_addl = nullptr;
}

// Group 1 at period 4 (payment-rule periods 1, 4, ...) collected 10, 20 and
// 30 since the last payment-rule period and holds 5 back: 55. With the
// servicing fee in the waterfall its cash 1 + 1 + 1 joins: 58. A
// reinvestment factor of 0.01 with a carry of 0.5 earns 0.58 + 0.5 = 1.08,
// once in the period.
TEST(GroupCash, ReinvestmentIncomeOncePerPeriod)
{
    GroupDeal d;
    d.c->cmo_keep_collat_hist = 0;
    d.c->cmo_collatper = 4;
    GROUP &g1 = d.g[1];
    for (int p = 2; p <= 4; p++) {
        g1.group_mb.mb_vcashflow[p] = 10.0 * (p - 1);
        g1.group_vservcash[p] = 1.0;
        g1.group_mb.mb_vservfeeamt[p] = 1.0;
    }
    g1.group_cash_held = 5.0;
    double income = -1.0;
    EXPECT_DOUBLE_EQ(cm_grp_cash(d.c, 1, &income), 55.0);
    EXPECT_EQ(income, 0.0); // no reinvestment rate
    EXPECT_EQ(g1.group_reinv_income, 0.0);
    d.c->cmo_servfee_in_waterfall = 1;
    d.c->cmo_reinv_rate = 2.0;
    d.c->cmo_reinv_factor = 0.01;
    d.c->cmo_reinv_factor_alt = 0.02;
    g1.group_reinv_carry = 0.5;
    EXPECT_DOUBLE_EQ(cm_grp_cash(d.c, 1, &income), 59.08);
    EXPECT_DOUBLE_EQ(income, 1.08);
    EXPECT_DOUBLE_EQ(g1.group_reinv_income_alt, 58.0 * 0.02);
    EXPECT_DOUBLE_EQ(cm_grp_cash(d.c, 1, &income), 59.08);
    EXPECT_DOUBLE_EQ(income, 1.08);
    // An income of exactly 0 is kept as 1e-20 and not computed again.
    g1.group_reinv_income = 0.0;
    g1.group_reinv_carry = 0.0;
    d.c->cmo_reinv_factor = 0.0;
    EXPECT_DOUBLE_EQ(cm_grp_cash(d.c, 1, &income), 58.0);
    EXPECT_EQ(g1.group_reinv_income, 1e-20);
    d.c->cmo_reinv_factor = 0.5;
    EXPECT_DOUBLE_EQ(cm_grp_cash(d.c, 1, nullptr), 58.0);
    // Group 0 answers with the deal's collected cash.
    d.c->cmo_coll_cash = 123.0;
    EXPECT_EQ(cm_grp_cash(d.c, 0, &income), 123.0);
    EXPECT_EQ(income, 2.0);
}

// A loan of group 1 in its block's period 2; the block began the period
// with 1200, so B x e / 1200 is the excess rate e itself.
struct ExcessDeal : GroupDeal {
    double bal[kM + 21]{}, coupon[kM + 21]{}, margin[kM + 21]{}, interest[kM + 21]{};
    MB mb{};
    POOL_INFO pool{};
    PI_ARM arm{};
    CMO_PISERV_INFO serv{};
    ExcessDeal()
    {
        c->cmo_payrule_freq_mos = 1;
        mb.mb_nper = kM;
        mb.mb_vbalance = bal;
        mb.mb_vcoupon = coupon;
        mb.mb_vmargin = margin;
        mb.mb_vinterest = interest;
        bal[1] = 1200.0, bal[2] = 600.0;
        mb.mb_serv_fee = 0.5;
        mb.mb_arm_margin = 2.0;
        pool.pi_groupno = 1;
        pool.pi_coupon = 7.0;
        pool.pi_armp = &arm;
        pool.pi_pct_int = pool.pi_pct_princ = 100.0;
        pool.pi_servp = &serv;
        g[1].group_excessint_val = 4.5;
    }
    double excess(int method)
    {
        g[1].group_excessint_type = (unsigned char)method;
        return cm_collat_1per_excess_cf(c, &pool, &mb, 2);
    }
};

// r = 7, s = 2, servicing 0.5, cutoff 4.5:
//   1: 7 - 4.5 = 2.5; 2: 7 - max(0, 2 - 4.5) = 7; 3: 4.5 + (7 - 2) = 9.5;
//   4: 7.5 - 4.5 = 3; 5: 7.5 - max(0, 2.5 - 4.5) = 7.5; 6: 4.5 + (7.5 - 2.5) = 9.5;
// with cutoff 1: 2: 7 - (2 - 1) = 6; 5: 7.5 - (2.5 - 1) = 6.
TEST(ExcessInterest, MethodsOfALoan)
{
    ExcessDeal d;
    EXPECT_EQ(d.excess(0), 0.0);
    const double want[] = {2.5, 7.0, 9.5, 3.0, 7.5, 9.5};
    for (int m = 1; m <= 6; m++) EXPECT_DOUBLE_EQ(d.excess(m), want[m - 1]) << "method " << m;
    d.g[1].group_excessint_val = 1.0;
    EXPECT_DOUBLE_EQ(d.excess(2), 6.0);
    EXPECT_DOUBLE_EQ(d.excess(5), 6.0);
    d.g[1].group_excessint_val = 4.5;
    // A loan of which half is held gives half its excess rate.
    d.pool.pi_pct_int = 50.0;
    EXPECT_DOUBLE_EQ(d.excess(3), 4.75);
    d.pool.pi_pct_int = 100.0;
    // A block standing for half the loan: its balance over 0.5.
    d.pool.pi_pct_princ = 50.0;
    EXPECT_DOUBLE_EQ(d.excess(1), 5.0);
    d.pool.pi_pct_princ = 100.0;
    // On the current balance (600): half.
    d.g[1].group_excessint_wt_by_curbal = 1;
    EXPECT_DOUBLE_EQ(d.excess(1), 1.25);
    d.g[1].group_excessint_wt_by_curbal = 0;
    // Per-period rates of the block: coupon 6, margin 1.5; method 3: 4.5 + 4.5.
    d.mb.mb_rate_vects = 1;
    d.coupon[2] = 6.0, d.margin[2] = 1.5;
    EXPECT_DOUBLE_EQ(d.excess(3), 9.0);
    // A fixed-rate loan has no margin: method 3 gives 4.5 + 7.
    d.mb.mb_rate_vects = 0;
    d.pool.pi_armp = nullptr;
    EXPECT_DOUBLE_EQ(d.excess(3), 11.5);
}

// A loan backed by a child deal pays the rate of its interest,
// 6 x 1200 / 1200, and allows only method 1; a pool standing for itself
// counts as plain only where the deal and its servicing record say so.
TEST(ExcessInterest, ChildBackedAndSelfStandingLoans)
{
    ExcessDeal d;
    d.pool.pi_cmop = reinterpret_cast<CMO *>(&d.serv); // any deal other than the self marker
    d.interest[2] = 6.0;
    EXPECT_DOUBLE_EQ(d.excess(1), 1.5);
    EXPECT_NE(d.deal.trapped([&] { d.excess(2); }), 0);
    EXPECT_NE(d.deal.msg().find("Bad EXCESS INTEREST method for re-remic deal"), std::string::npos) << d.deal.msg();

    d.pool.pi_cmop = reinterpret_cast<CMO *>(d.pool.pi_pnum);
    EXPECT_DOUBLE_EQ(d.excess(1), 1.5); // not plain yet: the interest's rate
    d.c->cmo_selfref_plain = 1;
    d.serv.cmpiserv_selfref_n = 1;
    EXPECT_DOUBLE_EQ(d.excess(1), 2.5); // plain: the loan's rate 7
    d.pool.pi_cmop = nullptr;

    d.c->cmo_payrule_freq_mos = 3;
    EXPECT_NE(d.deal.trapped([&] { d.excess(1); }), 0);
    EXPECT_EQ(d.deal.msg(), "Can't calc EXCESS INTEREST for non-monthly pay deals");
}

// Group 1 with excess interest of 5 in period 3 over the beginning balance
// 2400: 5 / 2400 x 1200 = 2.5; over the current balance 1200: 5.0.
TEST(ExcessInterest, AmountAndRateOfAGroup)
{
    GroupDeal d;
    d.c->cmo_collatper = 3;
    GROUP &g1 = d.g[1];
    g1.group_mb.mb_vbalance[2] = 2400.0;
    g1.group_mb.mb_vbalance[3] = 1200.0;
    g1.group_vexcessintcash[3] = 5.0;
    EXPECT_NE(d.deal.trapped([&] { cm_coll_excessint(d.c, 1, 1); }), 0);
    EXPECT_EQ(d.deal.msg(), "CDI needs \"! EXCESS INTEREST [method] cutoffrate CLASS 1");
    g1.group_excessint_type = 1;
    EXPECT_EQ(cm_coll_excessint(d.c, 1, 0), 5.0);
    EXPECT_DOUBLE_EQ(cm_coll_excessint(d.c, 1, 1), 2.5);
    g1.group_excessint_wt_by_curbal = 1;
    EXPECT_DOUBLE_EQ(cm_coll_excessint(d.c, 1, 1), 5.0);
    g1.group_mb.mb_vbalance[3] = 0.005;
    EXPECT_EQ(cm_coll_excessint(d.c, 1, 1), 0.0);
}

} // namespace
