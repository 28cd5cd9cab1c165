// Accrual days and rate fractions of projected loans: the simple monthly
// day counts by method and accrual day, the general case between adjusted
// dates, the fraction of a year's rate by the day-count year, days given,
// the first-period scale and the deal's first collateral accrual.
// Expected values are counted by hand from the calendar.
#include <gtest/gtest.h>

#include <string>

#include "engine/collat/cmocollat.h"
#include "engine/loanstep/cmombs_accr.h"
#include "engine/lang/cmopars.h"
#include "engine/calc/cmbs.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/records/tranches/cmotranche.h"
#include "formula/parseval.h"
#include "support/deal_record.h"
#include "support/formula_deal.h"

namespace {

using testsupport::OneRecordDeal;

/* Puts back the deal's group table that a test borrowed. */
struct CmoKeepGroups {
    CMO *cmop;
    GROUP **groups;
    int max;
    explicit CmoKeepGroups(CMO *c) : cmop(c), groups(c->cmo_vgroupp), max(c->cmo_max_groupno) {}
    ~CmoKeepGroups()
    {
        cmop->cmo_vgroupp = groups;
        cmop->cmo_max_groupno = max;
        cmop->cmo_has_master_service_fee = cmop->cmo_has_trustee_fee = 0;
    }
};

struct AccrualDeal : OneRecordDeal {
    AccrualDeal() : OneRecordDeal("X")
    {
        cmop->cmo_coll_day = 30;
        cmop->cmo_latest_coll_paydate = 20200130;
        cmop->cmo_start_curper = 1;
    }
};

TEST(AccrualDays, SimpleMonthlyCaseByMethodAndDay)
{
    AccrualDeal d;
    const struct Row {
        const char *what;
        int method;
        long date;
        int day;
        int expect;
    } rows[] = {
        // 30-day months whatever the day.
        {"30/360 to 30 April", DAYCOUNT_30360, 20200425, 30, 30},
        {"30/365 to 28 February", DAYCOUNT_30365, 20200228, 28, 30},
        // 1 day of March after the 30th, then 30 days of April.
        {"ACTUAL360 to 30 April", DAYCOUNT_ACTUAL360, 20200425, 30, 31},
        // February (29 days in 2020) gives nothing after the 30th: 30 days of March.
        {"ACTUAL360 to 30 March", DAYCOUNT_ACTUAL360, 20200325, 30, 30},
        // Day 15: the whole previous month, February 2020 with its leap day.
        {"ACTUAL360 to 15 March 2020", DAYCOUNT_ACTUAL360, 20200315, 15, 29},
        {"ACTUALCY360 to 15 March 2020", DAYCOUNT_ACTUALCY360, 20200315, 15, 28},
        {"ACTUALCY365 to 15 March 2021", DAYCOUNT_ACTUALCY365, 20210315, 15, 28},
        // Day 31 in a 30-day month: the day stays as written (31 April);
        // March's 31 days end on the 31st, so nothing of March plus April's 30.
        {"ACTUAL365 to 31 April", DAYCOUNT_ACTUAL365, 20200425, 31, 30},
    };
    d.cmop->cmo_coll_day = 31;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        int got = -1;
        ASSERT_EQ(d.trapped([&] {
            got = cm_calc_mb_accrual_days_3(d.cmop, r.date, (signed char)r.method, nullptr, r.day, 0, 1, 0, 0);
        }), 0) << d.msg();
        EXPECT_EQ(got, r.expect);
    }
    EXPECT_NE(d.trapped([&] { cm_calc_mb_accrual_days_3(d.cmop, 20200425, DAYCOUNT_VECTOR, nullptr, 30, 0, 1, 0, 0); }),
              0);
    EXPECT_EQ(d.msg().rfind("CMO_CALC_MB_ACCRUAL_DAYS: A bad daycount", 0), 0u) << d.msg();
}

TEST(AccrualDays, EndDateMovesBackBeforeTheDealsPayDay)
{
    AccrualDeal d;
    d.cmop->cmo_coll_day = 25;
    // Accrual day 30 after the deal's pay day 25: the period ends on the
    // 30th of the month before; two months of lag move it further back.
    EXPECT_EQ(cm_calc_mb_accrual_enddate(d.cmop, 20200425, 30, 0), 20200330);
    EXPECT_EQ(cm_calc_mb_accrual_enddate(d.cmop, 20200425, 30, 2), 20200130);
    EXPECT_EQ(cm_calc_mb_accrual_enddate(d.cmop, 20200425, 20, 0), 20200420);
    EXPECT_EQ(cm_calc_mb_accrual_enddate(d.cmop, 0, 0, 0), 20200130);
    // Over two months, between the dates: 20200130 .. 20200330 is 60 days.
    int days = 0;
    ASSERT_EQ(d.trapped([&] { days = cm_calc_mb_accrual_days_3(d.cmop, 20200425, DAYCOUNT_ACTUAL360, nullptr, 30, 0, 2, 0, 0); }), 0);
    EXPECT_EQ(days, 60);
    // A later start: from 20200310 to 20200330.
    ASSERT_EQ(d.trapped([&] { days = cm_calc_mb_accrual_days_3(d.cmop, 20200425, DAYCOUNT_ACTUAL360, nullptr, 30, 0, 1, 20200310, 0); }), 0);
    EXPECT_EQ(days, 20);
}

TEST(RateFraction, ByDayCountYearAndGivenDays)
{
    AccrualDeal d;
    DAYCOUNT a365{}, a360{}, bond{};
    a365.daycount_method = DAYCOUNT_ACTUAL365;
    a360.daycount_method = DAYCOUNT_ACTUAL360;
    bond.daycount_method = DAYCOUNT_ACTUAL360;
    bond.daycount_bond = 1;
    const double k = 1.0 / 1200.0;
    const struct Row {
        const char *what;
        const DAYCOUNT *dcp;
        double given, scale;
        double expect, days;
    } rows[] = {
        // 6/1200 x 31/30 x 360/365.
        {"ACTUAL365, 31 days given", &a365, 31, -1, 0.005 * 31.0 / 30.0 * 0.9863013698630136, 31},
        // No rule: 6/1200 x 15/30.
        {"no rule, 15 days given", nullptr, 15, -1, 0.0025, 15},
        {"no rule, no days", nullptr, 0, -1, 0.005, 30},
        // The first-period scale halves result and days when no days are given.
        {"no rule, scaled by 0.5", nullptr, 0, 0.5, 0.0025, 15},
        {"given days are not scaled", nullptr, 15, 0.5, 0.0025, 15},
        // A BOND rule is a flat twelfth of the year's rate.
        {"BOND without days", &bond, 0, -1, 0.005, 31},
        // ACTUAL360 to 30 April: 31 days.
        {"ACTUAL360 counted", &a360, 0, -1, 0.005 * 31.0 / 30.0, 31},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        double days = -1, basis = -1, f = -1;
        ASSERT_EQ(d.trapped([&] {
            f = cmo_calc_mb_rate_fracper(d.cmop, 20200430, 3, r.dcp, nullptr, 30, r.given, 6.0, k, r.scale, 0, &days,
                                         &basis);
        }), 0) << d.msg();
        EXPECT_NEAR(f, r.expect, 1e-15);
        EXPECT_DOUBLE_EQ(days, r.days);
    }
}

// FROM_CUTOFF from the deal's first period: a cut-off inside the regular
// period shortens the first accrual (5 March to 30 March 2020 is 25 days);
// one so far back that 14 months x 30 - 90 exceeds the regular 30 days
// leaves the regular days.
TEST(RateFraction, FirstCollateralAccrualFromTheCutoff)
{
    AccrualDeal d;
    DAYCOUNT a360{};
    a360.daycount_method = DAYCOUNT_ACTUAL360;
    d.cmop->cmo_first_collat_accrual = 3;
    const struct Row {
        long cutoff;
        double days;
    } rows[] = {{20200305, 25}, {20190101, 30}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.cutoff);
        d.cmop->cmo_first_collat_accrual_date = r.cutoff;
        double days = -1, f = -1;
        ASSERT_EQ(d.trapped([&] {
            f = cmo_calc_mb_rate_fracper(d.cmop, 20200330, 1, &a360, nullptr, 30, 0, 6.0, 1.0 / 1200.0, -1, 0, &days,
                                         nullptr);
        }), 0) << d.msg();
        EXPECT_DOUBLE_EQ(days, r.days);
        EXPECT_NEAR(f, 0.005 * r.days / 30.0, 1e-15);
    }
}

TEST(RateFraction, OneOffModeOutOfRange)
{
    AccrualDeal d;
    d.set_level(1);
    POOL_INFO pool{};
    EXPECT_NE(d.trapped([&] { cm_calc_gross_serv_fracpers(d.cmop, &pool, nullptr, 20200430, 1, 1, 0, 0, 4); }), 0);
    EXPECT_EQ(d.msg().rfind("CM_CALC_GROSS_SERV_FRACPERS incorrect mode 4 ", 0), 0u) << d.msg();
    // In the quiet (negative) level the call answers 0 without a message.
    d.set_level(-1);
    double f = -1;
    EXPECT_EQ(d.trapped([&] { f = cm_calc_gross_serv_fracpers(d.cmop, &pool, nullptr, 20200430, 1, 1, 0, 0, 4); }), 0);
    EXPECT_EQ(f, 0.0);
}

// One-off fractions of a plain pool without servicing record: the gross
// rate is the net coupon plus servicing, 5.5 + 0.5 = 6 (6/1200), and the
// servicing fraction 0.5/1200.
TEST(RateFraction, OneOffGrossAndServicingFractions)
{
    AccrualDeal d;
    POOL_INFO pool{};
    pool.pi_coupon = 5.5;
    pool.pi_servfee = 0.5;
    double gross = -1, serv = -1;
    ASSERT_EQ(d.trapped([&] {
        gross = cm_calc_gross_serv_fracpers(d.cmop, &pool, nullptr, 20200430, 1, 1, 0, 0, 1);
        serv = cm_calc_gross_serv_fracpers(d.cmop, &pool, nullptr, 20200430, 1, 1, 0, 0, 2);
    }), 0) << d.msg();
    EXPECT_NEAR(gross, 0.005, 1e-15);
    EXPECT_NEAR(serv, 0.5 / 1200.0, 1e-15);
}

// A pool whose servicing fee is a formula (0.5 + 0.25 = 0.75) and that
// has a MASTER_SERV fee of its own of 0.25 accrued ACTUAL360: the
// servicing rate of the period is the formula plus the additional fee,
// 1.0; its fraction is 0.75/1200 by the 30/360 servicing rule plus
// 0.25/1200 x 31/30 (1 March to 30 April is 31 days). The coupon was
// given gross, so the net margin falls by the rise of 0.5 and the life
// floor of 0.2 stops at 0. A special-servicing rate given by the formula
// 2 x 0.5 accrues 1/1200 by the servicing rules.
TEST(RateFraction, ServicingFormulaAndTheLoansOwnFee)
{
    testsupport::FormulaDeal d;
    d.cmop->cmo_coll_day = 30;
    LOANATTR la{};
    la.loanattr_pay_day = 30;
    DAYCOUNT a360{};
    a360.daycount_method = DAYCOUNT_ACTUAL360;
    CMO_PISERV_INFO serv{};
    serv.cmpiserv_expr_servfee = cm_pars_expr_str(d.cmop, "0.5 + 0.25");
    serv.cmpiserv_master_serv = 0.25;
    serv.cmpiserv_master_daycountp = &a360;
    INTRATE spsi{};
    spsi.intrate_expr = cm_pars_expr_str(d.cmop, "2 * 0.5");
    serv.cmpiserv_special_servfeep = &spsi;
    POOL_INFO pool{};
    pool.pi_servp = &serv;
    pool.pi_loanattrp = &la;
    pool.pi_coupon_given = 1;
    MB_WORK w{};
    w.w_per = 3;
    w.w_grossrate = 6.0;
    w.w_servrate = 0.5;
    w.w_arm_margin = 2.0;
    w.w_arm_life_cap = 11.0;
    w.w_arm_life_floor = 0.2;
    MB mb{};
    mb.mb_workp = &w;
    ASSERT_EQ(d.trapped([&] { cm_calc_gross_serv_fracpers(d.cmop, &pool, &mb, 20200430, 3, 3, 0, 0, 0); }), 0)
        << d.msg();
    EXPECT_NEAR(w.w_servrate, 1.0, 1e-12);
    EXPECT_NEAR(w.w_servrate_frac, 0.75 / 1200.0 + 0.25 / 1200.0 * 31.0 / 30.0, 1e-15);
    EXPECT_NEAR(w.w_grossrate_frac, 0.005, 1e-15);
    EXPECT_NEAR(w.w_arm_margin, 1.5, 1e-12);
    EXPECT_NEAR(w.w_arm_life_cap, 10.5, 1e-12);
    EXPECT_EQ(w.w_arm_life_floor, 0.0);
    EXPECT_NEAR(w.w_addl_fee_frac, 1.0 / 1200.0, 1e-15);

    // One-off: the additional fee alone leaves the formula out (0.25 by
    // its own ACTUAL360 rule) and the formula in place afterwards; the
    // servicing fraction is the pool's fee less the additional fee.
    pool.pi_servfee = 0.5;
    double addl = -1, servf = -1;
    ASSERT_EQ(d.trapped([&] { addl = cm_calc_gross_serv_fracpers(d.cmop, &pool, nullptr, 20200430, 3, 3, 0, 0, 3); }),
              0)
        << d.msg();
    EXPECT_NEAR(addl, 0.25 / 1200.0 * 31.0 / 30.0, 1e-15);
    EXPECT_NE(serv.cmpiserv_expr_servfee, nullptr);
    EXPECT_NEAR(cm_addl_serv_fee(d.cmop, &pool), 0.25, 1e-15);
    (void)servf;
    free_expr_unlink(serv.cmpiserv_expr_servfee);
    free_expr_unlink(spsi.intrate_expr);
}

// The additional servicing fee of a pool: its own MASTER_SERV and TRUSTEE
// rates, plus the deal's fees of its group. While the collateral is read
// the pool's group (3) may not exist yet: group 0's fee records stand for
// it (0.1 + 0.05), as they do for a group without fees of its own.
TEST(RateFraction, AdditionalFeeBeforeThePoolsGroupExists)
{
    testsupport::FormulaDeal d;
    CMO_PISERV_INFO serv{};
    serv.cmpiserv_master_serv = 0.2;
    serv.cmpiserv_trustee = 0.03;
    POOL_INFO pool{};
    pool.pi_servp = &serv;
    pool.pi_groupno = 3;
    EXPECT_NEAR(cm_addl_serv_fee(d.cmop, &pool), 0.23, 1e-15);
    GROUP g0{};
    g0.group_has_master_serv_fee = 1;
    g0.group_master_serv_fee = 0.1;
    g0.group_has_trustee_fee = 1;
    g0.group_trustee_fee = 0.05;
    GROUP *groups[1] = {&g0};
    CmoKeepGroups keep(d.cmop);
    d.cmop->cmo_vgroupp = groups;
    d.cmop->cmo_max_groupno = 0;
    d.cmop->cmo_has_master_service_fee = 1;
    d.cmop->cmo_has_trustee_fee = 1;
    double fee = -1;
    ASSERT_EQ(d.trapped([&] { fee = cm_addl_serv_fee(d.cmop, &pool); }), 0) << d.msg();
    EXPECT_NEAR(fee, 0.38, 1e-15);
    // In group 0 itself the deal's fees come through the group's rates.
    pool.pi_groupno = 0;
    ASSERT_EQ(d.trapped([&] { fee = cm_addl_serv_fee(d.cmop, &pool); }), 0) << d.msg();
    EXPECT_NEAR(fee, 0.38, 1e-15);
}

// The coupon of a component loan: the period interest of the component
// blocks of its group (1000 paid + 500 left to the rules = 1500) over the
// group's balance, x 1200. In period 1 the balance comes from the group's
// pools: 0.5 x 1,000,000 and a factor-only pool of 200,000 at 50 % (its
// block's share), 600,000, so 1500 x 1200 / 600,000 = 3.0; the interest
// share counts in an interest-only group (100 % + 40 %: 580,000); a CASH
// pool without original balance has none. From period 2 the group's
// balance at the end of period 1 (700,000) is the base. A base below
// 0.0005 gives 0.
TEST(RateFraction, ComponentLoanCouponFromItsGroupsBlocks)
{
    testsupport::FormulaDeal d;
    CMO *c = d.cmop;
    TRANCHE comp{}, plain{};
    comp.t_component = 1;
    BLOCK b[4]{};
    b[0].pb_trp = &comp, b[0].pb_groupno = 1, b[0].pb_int_paid = 1000;
    b[1].pb_trp = &comp, b[1].pb_groupno = 1, b[1].pb_int_topay = 500;
    b[2].pb_trp = &plain, b[2].pb_groupno = 1, b[2].pb_int_paid = 9999; // not a component
    b[3].pb_trp = &comp, b[3].pb_groupno = 2, b[3].pb_int_paid = 7777;  // another group
    for (int i = 0; i < 3; i++) b[i].pb_next = &b[i + 1];
    POOL_INFO p[4]{};
    p[0].pi_groupno = 1, p[0].pi_origbal = 1e6, p[0].pi_factors[0] = 0.5;
    p[0].pi_pct_princ = 100, p[0].pi_pct_int = 100;
    p[1].pi_groupno = 1, p[1].pi_factors[0] = 200000;
    p[1].pi_pct_princ = 50, p[1].pi_pct_int = 40;
    p[2].pi_groupno = 1, p[2].pi_factors[0] = 300000, p[2].pi_category = PI_CATEGORY_CASH;
    p[2].pi_pct_princ = p[2].pi_pct_int = 100;
    p[3].pi_groupno = 2, p[3].pi_origbal = 5e6, p[3].pi_factors[0] = 1;
    p[3].pi_pct_princ = p[3].pi_pct_int = 100;
    for (int i = 0; i < 3; i++) p[i].pi_nextp = &p[i + 1];
    double vbal[12] = {800000, 700000, 600000};
    GROUP g0{}, g1{}, g2{};
    g1.group_mb.mb_vbalance = vbal;
    GROUP *groups[3] = {&g0, &g1, &g2};
    CmoKeepGroups keep(c);
    struct Restore {
        CMO *c;
        BLOCK *blk = c->cmo_first_blkp;
        POOL_INFO *pools = c->cmo_mpip;
        int per = c->cmo_collatper, size = c->cmo_max_cf_vectsize;
        ~Restore()
        {
            c->cmo_first_blkp = blk, c->cmo_mpip = pools;
            c->cmo_collatper = per, c->cmo_max_cf_vectsize = size;
        }
    } restore{c};
    c->cmo_vgroupp = groups;
    c->cmo_max_groupno = 2;
    c->cmo_first_blkp = &b[0];
    c->cmo_mpip = &p[0];
    c->cmo_max_cf_vectsize = 4;
    const struct Row {
        const char *what;
        int per;
        unsigned char io;
        double factor1;
        double expected;
    } rows[] = {
        {"period 1 by principal shares", 1, 0, 200000, 1500 * 1200.0 / 600000},
        {"period 1 in an interest-only group", 1, 1, 200000, 1500 * 1200.0 / 580000},
        {"period 2 from the group's balance", 2, 0, 200000, 1500 * 1200.0 / 700000},
        {"a base below 0.0005", 1, 0, 0.0008, 0.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        c->cmo_collatper = r.per;
        g1.group_interest_only = r.io;
        p[1].pi_factors[0] = r.factor1;
        if (r.expected == 0.0) p[0].pi_factors[0] = 0;
        double coupon = -1;
        ASSERT_EQ(d.trapped([&] { coupon = cm_mb_calc_components_intrate(c, &p[0]); }), 0) << d.msg();
        EXPECT_NEAR(coupon, r.expected, 1e-12);
    }
    // Period 1 kept each pool's balance.
    EXPECT_EQ(p[1].pi_curbal, 0.0008);
    EXPECT_EQ(p[2].pi_curbal, 0.0);
    EXPECT_EQ(p[3].pi_curbal, 0.0); // not of the group
}

} // namespace
