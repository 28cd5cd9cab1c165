// Bond-type pools: the pool bond description converted into the deal's bond
// record and its flows laid out month by month. Expected figures are worked
// in the comments (coupons of a 6 % semi-annual bond on a face of 1,000,000
// are 30,000).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/api/qelm_handle.h"
#include "engine/calc/cmobd.h"
#include "engine/calcbridge/cmopibond.h"
#include "engine/runtime/cmo.h"
#include "support/bond_fixture.h"

namespace {

/* A hand-built single-bond deal (kind 6) with a bond record whose vectors
** hold 200 entries. */
struct BondDeal {
    CMO *cmop = static_cast<CMO *>(std::calloc(1, sizeof(CMO)));
    testsupport::BondRecord rec;
    BOND &b = rec.b;
    BondDeal()
    {
        cmop->cmo_deal_kind = 6;
        cmop->cmo_bondp = &b;
    }
    ~BondDeal() { std::free(cmop); }
};

struct Layout {
    std::vector<double> prin = std::vector<double>(121), inte = prin, cf = prin, bal = prin, sched = prin;
    int run(BondDeal &d, PIBOND &p) { return cm_pi_bond_calc(d.cmop, &p, 100, prin.data(), inte.data(), cf.data(), bal.data(), sched.data()); }
};

} // namespace

TEST(BondPool, SemiAnnualCouponsLandInTheirMonths)
{
    // Settled 15 February 2024: the July coupon is five months on (period
    // 5), then every six months to January 2030 (period 71, with the face).
    BondDeal d;
    d.cmop->cmo_bond_settle_date = 20240215;
    PIBOND p = testsupport::six_percent_bond();
    Layout l;
    ASSERT_EQ(l.run(d, p), 72);
    EXPECT_EQ(d.b.bd_mktconv, 15);
    EXPECT_EQ(d.b.bd_daycount, 1);
    EXPECT_EQ(d.b.bd_cf_mode, 0);
    for (int k = 0; k <= 72; k++) {
        SCOPED_TRACE(k);
        const bool coupon = k >= 5 && (k - 5) % 6 == 0 && k <= 71;
        EXPECT_NEAR(l.inte[k], coupon ? 30000.0 : 0.0, 1e-6);
        EXPECT_NEAR(l.prin[k], k == 71 ? 1000000.0 : 0.0, 1e-6);
        EXPECT_NEAR(l.sched[k], l.prin[k], 1e-9);
        EXPECT_NEAR(l.cf[k], l.inte[k] + l.prin[k], 1e-6);
        EXPECT_NEAR(l.bal[k], k < 71 ? 1000000.0 : 0.0, 1e-6);
    }

    // Settled in the month of the next coupon (3 July 2024): period 1.
    BondDeal d2;
    d2.cmop->cmo_bond_settle_date = 20240703;
    PIBOND p2 = testsupport::six_percent_bond();
    Layout l2;
    EXPECT_EQ(l2.run(d2, p2), 68);
    EXPECT_NEAR(l2.inte[1], 30000.0, 1e-6);
    EXPECT_NEAR(l2.inte[7], 30000.0, 1e-6);
    EXPECT_NEAR(l2.inte[2] + l2.inte[6], 0.0, 1e-9);
}

TEST(BondPool, CalledOnACouponDate)
{
    // Calls switched on, first call after settlement 15 January 2026 at
    // 102: the bond ends then and redeems 1,020,000 in period 23 (February
    // 2024 + 23 months) after coupons in periods 5, 11, 17 and 23.
    BondDeal d;
    d.cmop->cmo_bond_settle_date = 20240215;
    d.cmop->cmo_bond_do_call = 1;
    PIBOND p = testsupport::six_percent_bond();
    int64_t cd[2] = {20200115, 20260115};
    double cp[2] = {103.0, 102.0};
    p.pib_n_calls = 2;
    p.pib_call_dates = cd;
    p.pib_call_prices = cp;
    Layout l;
    ASSERT_EQ(l.run(d, p), 24);
    for (int k = 0; k <= 24; k++) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(l.inte[k], k == 5 || k == 11 || k == 17 || k == 23 ? 30000.0 : 0.0, 1e-6);
        EXPECT_NEAR(l.prin[k], k == 23 ? 1020000.0 : 0.0, 1e-6);
    }
    // Every call date passed: with the schedule marked "00" the bond is
    // called at par the day after settlement; marked "10" it runs on.
    for (const char *mark : {"00", "10"}) {
        SCOPED_TRACE(mark);
        BondDeal d2;
        d2.cmop->cmo_bond_settle_date = 20240215;
        d2.cmop->cmo_bond_do_call = 1;
        PIBOND p2 = testsupport::six_percent_bond();
        p2.pib_n_calls = 1;
        p2.pib_call_dates = cd;
        p2.pib_call_prices = cp;
        snprintf(p2.pib_c0_75, sizeof p2.pib_c0_75, "%s", mark);
        Layout l2;
        l2.run(d2, p2);
        const bool called = mark[0] == '0';
        EXPECT_EQ(d2.b.bd_maturity.bddate_year, called ? 2024 : 2030);
        EXPECT_EQ(d2.b.bd_maturity.bddate_day, called ? 16 : 15);
        EXPECT_EQ(d2.b.bd_maturity.bddate_month, called ? 2 : 1);
        EXPECT_NEAR(d2.b.bd_redval, 1000000.0, 1e-9); // par, or the face at maturity
    }
}

TEST(BondPool, MonthlyBondOneFlowPerPeriod)
{
    BondDeal d;
    d.cmop->cmo_bond_settle_date = 20290601;
    PIBOND p = testsupport::six_percent_bond();
    p.pib_pay_freq = 12;
    p.pib_first_pay_date = 19900215;
    p.pib_last_reg_pay_date = 20291215;
    Layout l;
    // 15 June 2029 to 15 January 2030: eight monthly coupons of 5,000.
    ASSERT_EQ(l.run(d, p), 8);
    for (int k = 1; k <= 8; k++) EXPECT_NEAR(l.inte[k], 5000.0, 1e-6) << k;
    EXPECT_NEAR(l.prin[8], 1000000.0, 1e-6);
    EXPECT_NEAR(l.inte[9], 0.0, 1e-12);
}

TEST(BondPool, ConventionByCountryAndDiscountRate)
{
    // A discount note (type "M") dated 15 January 2023 to 15 January 2024,
    // issued at 98.5: on 30/360 that is one year, so the discount rate is
    // (1 - 0.985) x 100 = 1.5; code 16, or 20 for a market beginning "A".
    for (const char *mkt : {"   ", "A  "}) {
        SCOPED_TRACE(mkt);
        BondDeal d;
        PIBOND p = testsupport::six_percent_bond();
        p.pib_bond_type = 'M';
        p.pib_dated_date = 20230115;
        p.pib_maturity = 20240115;
        p.pib_issue_price = 98.5;
        snprintf(p.pib_market_code, sizeof p.pib_market_code, "%s", mkt);
        bd__init(&d.b);
        ASSERT_EQ(pibond_convert_to_bd(d.cmop, 20230601, &p, &d.b, 0), 0);
        EXPECT_EQ(d.b.bd_mktconv, mkt[0] == 'A' ? 20 : 16);
        EXPECT_NEAR(p.pib_discount_rate, 1.5, 1e-9);
    }
    struct Row {
        const char *country, *market;
        char type;
        int code;
    } rows[] = {
        {"CAN", "   ", 0, 43}, {"UK ", "G  ", 0, 26}, {"UK ", "B  ", 0, 28}, {"UK ", "   ", 0, 44},
        {"JA ", "S  ", 0, 50}, {"JA ", "   ", 0, 24}, {"GE ", "E  ", 0, 55}, {"FR ", "   ", 0, 25},
        {"XX ", "   ", 0, 38}, {"FR ", "MB ", 0, 21}, {"USA", "A  ", 0, 19}, {"USA", "   ", 'F', 23},
        {"USA", "   ", 'J', 56},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.country) + r.market);
        BondDeal d;
        PIBOND p = testsupport::six_percent_bond();
        snprintf(p.pib_country, sizeof p.pib_country, "%s", r.country);
        snprintf(p.pib_market_code, sizeof p.pib_market_code, "%s", r.market);
        p.pib_is_domestic = !strcmp(r.country, "USA") || !strcmp(r.country, "CAN");
        p.pib_bond_type = r.type;
        bd__init(&d.b);
        ASSERT_EQ(pibond_convert_to_bd(d.cmop, 20240215, &p, &d.b, 0), 0);
        EXPECT_EQ(d.b.bd_mktconv, r.code);
    }
    // An invalid maturity fails the conversion.
    BondDeal d;
    PIBOND p = testsupport::six_percent_bond();
    p.pib_maturity = 20301345;
    bd__init(&d.b);
    EXPECT_EQ(pibond_convert_to_bd(d.cmop, 20240215, &p, &d.b, 0), 1);
}

TEST(BondPool, RetiredBondEndsOnItsEndDate)
{
    // Ended early with kind "A" on 15 March 2025, after settlement: the
    // bond matures then with a face of 0.001, and the deal is paid down.
    BondDeal d;
    d.cmop->cmo_bond_settle_date = 20240215;
    PIBOND p = testsupport::six_percent_bond();
    p.pib_is_retired = 1;
    p.pib_end_date = 20250315;
    p.pib_end_kind = 'A';
    Layout l;
    EXPECT_GE(l.run(d, p), 0);
    EXPECT_EQ(d.b.bd_maturity.bddate_year, 2025);
    EXPECT_EQ(d.b.bd_maturity.bddate_month, 3);
    EXPECT_EQ(d.b.bd_maturity.bddate_day, 15);
    EXPECT_NEAR(d.b.bd_face, 0.001, 1e-12);
    EXPECT_EQ(d.cmop->cmo_to_qelm_deal_paid_down_date, 20250315);
    EXPECT_EQ(d.cmop->cmo_deal_paid_down_date, 20250315);
}

TEST(BondPoolDeath, BadHandle)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    BOND b{};
    PIBOND p = testsupport::six_percent_bond();
    QELM zeroed{};
    EXPECT_EXIT(
        {
            dup2(2, 1);
            qelmbd_pibond_to_bd(&zeroed, 20240215, &p, &b);
        },
        ::testing::ExitedWithCode(1), "QELMBD_PIBOND_TO_BD: bad qelmp");
}
