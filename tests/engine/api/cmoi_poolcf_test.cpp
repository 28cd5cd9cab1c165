// The multiplier vector that a pool's flows carry to the host's pool
// callback: the pool's exchange rate into the currency of group 0 at each
// collateral period, over the requested periods only. Currencies EUR 978
// and GBP 826; the host's dated EUR->GBP rates change on three dates.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "engine/api/cmoi_colledit.h"
#include "engine/calc/cmbs.h"
#include "engine/cfrun/cmoi_loancf.h"
#include "engine/collat/cmocollat.h"
#include "engine/records/groups/cmogroup.h"
#include "support/currency_deal.h"
#include "support/forex_set_double.h"

namespace {

const long kDates[] = {0, 20240115, 20240615, 20241215};
const double kRates[] = {0.5, 0.8, 0.9, 1.1};

void host_sets_rates(QELM *qp, CURRENCY *fromp, CURRENCY *top)
{
    testsupport::forex_set_double(qp, fromp, top, 3, kDates, kRates);
}

// Group 0 in GBP, group 1 in EUR, group 2 without a currency; a block of
// 14 periods already attached to the deal; collateral period p falls on
// the 25th, p - 1 months after 2024-01-25 (period 0 on 2023-12-25).
struct PoolCfDeal : testsupport::CurrencyDeal {
    PoolCfDeal() : CurrencyDeal({{"GBP", 826}, {"EUR", 978}}, 0)
    {
        groups[0].group_currency = currency(0);
        groups[1].group_currency = currency(1);
        for (int g = 0; g < 3; g++) vgroups[g] = &groups[g];
        cmop->cmo_vgroupp = vgroups;
        cmop->cmo_max_groupno = 2;
        cmop->cmo_first_collat_date = 20240125;
        handle.qelm_forex_fcn = host_sets_rates;
        cmop->cmo_assoc_qelmp = &handle;
        mb.mb_nper = 14;
        cmop->cmo_loancf_mbp = &mb;
        std::fill(std::begin(mult), std::end(mult), -7.0);
        cmop->cmo_collat_mult_vect = mult;
    }
    ~PoolCfDeal()
    {
        cmop->cmo_vgroupp = nullptr;
        cmop->cmo_max_groupno = 0;
        cmop->cmo_collat_mult_vect = nullptr;
        cmop->cmo_loancf_mbp = nullptr;
    }
    int prepare(int groupno, int per)
    {
        pool.pi_groupno = groupno;
        return trapped([&] { cmo_prepare_pool_cf(&handle, &mb, &pool, per); });
    }
    GROUP groups[3]{};
    GROUP *vgroups[3]{};
    MB mb{};
    POOL_INFO pool{};
    double mult[CM_LOANCF_NPER];
};

// The rate in force on the period's date: the host's last date not after it.
double rate_at_period(int p)
{
    const int m = p - 1 + 12; // months after 2023-01-25
    const long date = (2023 + m / 12) * 10000L + (m % 12 + 1) * 100L + 25;
    return kRates[std::upper_bound(std::begin(kDates), std::end(kDates), date) - kDates - 1];
}

TEST(PoolCfMultiplier, EachPeriodCarriesThePoolsRateIntoTheDealCurrency)
{
    PoolCfDeal deal;
    ASSERT_EQ(deal.prepare(1, 0), 0) << deal.msg();
    EXPECT_EQ(deal.handle.qelm_collat_mult, deal.mult);
    EXPECT_EQ(deal.handle.qelm_collat_nper, 14);
    for (int p = 0; p <= 14; p++) EXPECT_DOUBLE_EQ(deal.mult[p], rate_at_period(p)) << "period " << p;
    EXPECT_DOUBLE_EQ(deal.mult[0], 0.5);  // 2023-12-25
    EXPECT_DOUBLE_EQ(deal.mult[5], 0.8);  // 2024-05-25
    EXPECT_DOUBLE_EQ(deal.mult[6], 0.9);  // 2024-06-25
    EXPECT_DOUBLE_EQ(deal.mult[12], 1.1); // 2024-12-25
    EXPECT_EQ(deal.mult[15], -7.0);       // beyond the run's periods: untouched

    // One period asked: only its entry changes. A pool in the deal's own
    // currency carries 1.
    std::fill(std::begin(deal.mult), std::end(deal.mult), -7.0);
    ASSERT_EQ(deal.prepare(0, 3), 0) << deal.msg();
    EXPECT_DOUBLE_EQ(deal.mult[3], 1.0);
    EXPECT_EQ(deal.mult[2], -7.0);
    EXPECT_EQ(deal.mult[4], -7.0);

    // A group without a currency takes the deal's.
    deal.cmop->cmo_deal_currencyp = deal.currency(1);
    ASSERT_EQ(deal.prepare(2, 6), 0) << deal.msg();
    EXPECT_DOUBLE_EQ(deal.mult[6], 0.9); // 2024-06-25, EUR->GBP
    deal.cmop->cmo_deal_currencyp = nullptr;
}

TEST(PoolCfMultiplier, ErrorsAndTheDealWithoutAVector)
{
    PoolCfDeal deal;
    EXPECT_NE(deal.prepare(5, 0), 0);
    EXPECT_EQ(deal.msg(), "can't find GROUP# 5 ");
    EXPECT_NE(deal.prepare(2, 0), 0);
    EXPECT_NE(deal.msg().find("DEAL_CURRENCY"), std::string::npos) << deal.msg();
    // A deal without a multiplier vector stops after the pointers.
    deal.cmop->cmo_collat_mult_vect = nullptr;
    ASSERT_EQ(deal.prepare(5, 0), 0) << deal.msg();
    EXPECT_EQ(deal.handle.qelm_collat_mult, nullptr);
}

} // namespace
