// The shared statistics sums of a single-bond deal (deal kind 6) go to the
// bond calculator on the deal's bond record. Figures from
// tests/data/bonds/bond_figures.py (the 6 % bond with ten periods left).
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "engine/calc/cmobd.h"
#include "engine/results/cmostats.h"
#include "engine/runtime/cmo.h"

namespace {

struct BondDeal {
    CMO *cmop = static_cast<CMO *>(std::calloc(1, sizeof(CMO)));
    QELM *qelmp = static_cast<QELM *>(std::calloc(1, sizeof(QELM)));
    BOND b{};
    std::vector<double> cpn{6.0}, time = std::vector<double>(16), cf = time, prin = time, inte = time, bal = time;
    std::vector<int64_t> pay = std::vector<int64_t>(16);
    BondDeal()
    {
        bd__init(&b);
        b.bd_v_cpn = cpn.data();
        b.bd_v_time = time.data();
        b.bd_v_cf = cf.data();
        b.bd_v_prin = prin.data();
        b.bd_v_int = inte.data();
        b.bd_v_bal = bal.data();
        b.bd_v_paydate = pay.data();
        b.bd_settle = BDDATE{6, 15, 2025};
        b.bd_maturity = BDDATE{6, 15, 2030};
        get__calender__basis(&b);
        cmop->cmo_deal_kind = 6;
        cmop->cmo_bondp = &b;
        qelmp->qelm_cmop = cmop;
    }
    ~BondDeal()
    {
        std::free(cmop);
        std::free(qelmp);
    }
};

} // namespace

TEST(SingleBondStats, PriceYieldAverageLifeAndRiskComeFromTheBond)
{
    BondDeal d;
    EXPECT_NEAR(cmo__price(d.cmop, 0, 1, 0, 6, 0, 100), 100, 1e-9);
    EXPECT_NEAR(cmo__price(d.cmop, 0, 1, 0, 7, 0, 100), 95.8416973387, 1e-9);
    EXPECT_NEAR(cmo__price(d.cmop, 0, 0, 0, 95.8416973387, 0, 100), 7, 1e-6);
    double wi = 0, wp = 0;
    EXPECT_NEAR(cmo__wal(d.qelmp, nullptr, &wi, &wp), 5, 1e-12);
    EXPECT_EQ(wi, CMOSTATS_NA);
    EXPECT_EQ(wp, CMOSTATS_NA);
    EXPECT_NEAR(cmo__moddurn(d.cmop, nullptr, 100, 6), 4.2651014184, 1e-9);
    EXPECT_NEAR(cmo__convexity(d.cmop, nullptr, 100, 6), 0.217665011798, 1e-11);
    // The record keeps its clean-price setting and cash-flow mode.
    EXPECT_EQ(d.b.bd_clean, 1);
    EXPECT_EQ(d.b.bd_cf_mode, 1);
}

TEST(SingleBondStats, AHoldingOfAnotherFaceScalesTheRecord)
{
    // 5 % bond settled 31 Dec 2025 between coupons: the full price includes
    // the accrued interest (1.25 per 100); a holding of 1,000,000 prices
    // 10,000 times as much, and the record stays at that face.
    BondDeal d;
    d.cpn[0] = 5;
    d.b.bd_settle = BDDATE{12, 31, 2025};
    d.b.bd_maturity = BDDATE{4, 1, 2030};
    get__calender__basis(&d.b);
    EXPECT_NEAR(cmo__price(d.cmop, 0, 1, 0, 6, 0, 100), 97.5378968928, 1e-9);
    EXPECT_NEAR(cmo__price(d.cmop, 0, 1, 0, 6, 0, 1000000), 975378.968928, 1e-5);
    EXPECT_NEAR(d.b.bd_face, 1000000, 1e-6);
    EXPECT_NEAR(cmo__price(d.cmop, 0, 0, 0, 975378.968928, 0, 1000000), 6, 1e-6);
    EXPECT_EQ(d.b.bd_clean, 1);
}

// Yields to the call and put dates at a full price, against
// tests/data/bonds/yield_to_call.py: calls of 102 in two years and 101 in
// three at par, a put at par in two years at par (6 %) and at 98.
TEST(SingleBondStats, YieldsToTheOptionalRedemptions)
{
    BondDeal d;
    const int64_t calls[2] = {20270615, 20280615};
    const double call_px[2] = {102, 101};
    const int64_t puts[1] = {20270615};
    const double put_px[1] = {100};
    CMOBD_OPTDESC o{};
    o.bo_n_call = 2, o.bo_call_dates = calls, o.bo_call_prices = call_px;
    o.bo_n_put = 1, o.bo_put_dates = puts, o.bo_put_prices = put_px;
    cmo__bond_yield_to_opt(d.cmop, &o, 100, 100);
    ASSERT_EQ(o.bo_n_results[0], 2);
    ASSERT_EQ(o.bo_n_results[1], 1);
    EXPECT_NEAR(o.bo_v_yield[0][0], 6.9493628373, 1e-6);
    EXPECT_NEAR(o.bo_v_yield[0][1], 6.3080016285, 1e-6);
    EXPECT_NEAR(o.bo_v_yield[1][0], 6.0, 1e-6);
    EXPECT_NEAR(o.bo_to_maturity, 6.0, 1e-6);
    cmo__bond_yield_to_opt(d.cmop, &o, 98, 100);
    EXPECT_NEAR(o.bo_v_yield[1][0], 7.0901703476, 1e-6);
    // The record keeps its clean-price setting and cash-flow mode.
    EXPECT_EQ(d.b.bd_clean, 1);
    EXPECT_EQ(d.b.bd_cf_mode, 1);
    // An excluded description, or a deal of another kind, is left alone.
    CMOBD_OPTDESC x = o;
    x.bo_excluded = 1;
    x.bo_n_results[0] = 0;
    cmo__bond_yield_to_opt(d.cmop, &x, 100, 100);
    EXPECT_EQ(x.bo_n_results[0], 0);
    d.cmop->cmo_deal_kind = 0;
    x.bo_excluded = 0;
    cmo__bond_yield_to_opt(d.cmop, &x, 100, 100);
    EXPECT_EQ(x.bo_n_results[0], 0);
    // A schedule longer than the result vectors is priced to as many dates
    // as they hold.
    std::vector<int64_t> many(CMOBD_OPT_NRESULTS + 100, 20270615);
    std::vector<double> many_px(many.size(), 102.0);
    o.bo_n_call = (int)many.size(), o.bo_call_dates = many.data(), o.bo_call_prices = many_px.data();
    d.cmop->cmo_deal_kind = 6;
    cmo__bond_yield_to_opt(d.cmop, &o, 100, 100);
    EXPECT_EQ(o.bo_n_results[0], CMOBD_OPT_NRESULTS);
    EXPECT_NEAR(o.bo_v_yield[0][CMOBD_OPT_NRESULTS - 1], 6.9493628373, 1e-6);
    cmo_free_bond_optdesc(d.cmop, &o);
    EXPECT_EQ(o.bo_v_yield[0], nullptr);
    EXPECT_EQ(o.bo_n_results[1], 0);
}
