// Collection of a group from a subgroup in another currency: each period's
// values at that period's rate, the run totals at the rate of period 0, the
// period's balance and loss accumulators at the rate of the asked period;
// groups whose currencies resolve to one currency add at exactly 1.
//
// Group 0 is in GBP; subgroup 1 in GBP too (the same record), subgroup 2 in
// EUR. The host's dated EUR->GBP rates, with the first collateral date
// 20240115 (period p falls on 20240115 + (p - 1) months):
//   period 0: 20231215 -> 0.5    period 1: 20240115 -> 0.8
//   period 2: 20240215 -> 0.9    period 3: 20240315 -> 1.1
//   period 4 and later          -> 1.25
#include <gtest/gtest.h>

#include "engine/api/qelm.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/reftab/cmocurrency.h"
#include "support/forex_set_double.h"
#include "support/group_deal.h"
#include "sys/commutil_mem.h"

namespace {

using testsupport::GroupDeal;

const long kDates[] = {0, 20240101, 20240201, 20240301, 20240401};
const double kRates[] = {0.5, 0.8, 0.9, 1.1, 1.25};
const double kRateAt[] = {0.5, 0.8, 0.9, 1.1, 1.25, 1.25}; // by collateral period
int g_host_calls = 0;

void host_sets_rates(QELM *qp, CURRENCY *fromp, CURRENCY *top)
{
    ++g_host_calls;
    testsupport::forex_set_double(qp, fromp, top, 4, kDates, kRates);
}

struct CurrencyGroups : GroupDeal {
    CurrencyGroups()
    {
        c->cmo_pars_status.cmo_pars_state = CMO_PARS_LOADED;
        CURRENCY *list = make_currency("GBP", 826);
        list->currency_next = make_currency("EUR", 978);
        cmo_merge_currency_list(c, &list);
        gbp = cm_currencyno_p(c, 0, 1);
        eur = cm_currencyno_p(c, 1, 1);
        handle.qelm_cmop = c;
        handle.qelm_forex_fcn = host_sets_rates;
        c->cmo_assoc_qelmp = &handle;
        c->cmo_first_collat_date = 20240115;
        g_host_calls = 0;
        g[0].group_currency = g[1].group_currency = gbp;
        g[2].group_currency = eur;
        // Subgroup s holds balance 100 x s + p and interest s at period p,
        // and next-period coupon interest 10 x s.
        for (int s = 1; s <= 2; s++)
            for (int p = 0; p <= 8; p++) {
                g[s].group_mb.mb_vbalance[p] = 100.0 * s + p;
                g[s].group_mb.mb_vinterest[p] = s;
                g[s].group_vnetint[p] = 10.0 * s;
            }
    }
    ~CurrencyGroups() { c->cmo_assoc_qelmp = nullptr; }
    CURRENCY *make_currency(const char *code, int number) const
    {
        auto *cp = static_cast<CURRENCY *>(norvasys_sizemalloc_exact(sizeof(CURRENCY), &c->cmo_sys, nullptr));
        cp->currency_code = norvasys_cpymalloc(code, &c->cmo_sys, nullptr);
        cp->currency_number = number;
        return cp;
    }
    QELM handle{};
    CURRENCY *gbp = nullptr, *eur = nullptr;
};

TEST(CollectOtherCurrency, EachPeriodAtItsRateTotalsAtPeriodZero)
{
    CurrencyGroups d;
    ASSERT_TRUE(d.gbp && d.eur);
    d.g[1].group_pool_amt_sum = 1000.0, d.g[2].group_pool_amt_sum = 2000.0;
    d.g[1].group_accrued_int_sum = 10.0, d.g[2].group_accrued_int_sum = 20.0;
    d.g[1].group_mb.mb_balance = 300.0, d.g[2].group_mb.mb_balance = 400.0;
    d.g[1].group_last_per = d.g[2].group_last_per = 4;
    ASSERT_EQ(d.deal.trapped([&] {
        cm_collect_from_subgroup(d.c, &d.g[0], &d.g[1], 1, 4);
        cm_collect_from_subgroup(d.c, &d.g[0], &d.g[2], 1, 4);
    }), 0) << d.deal.msg();
    const MB &mb = d.g[0].group_mb;
    for (int p = 0; p <= 4; p++) {
        SCOPED_TRACE(p);
        const double r = kRateAt[p];
        EXPECT_DOUBLE_EQ(mb.mb_vbalance[p], (100.0 + p) + r * (200.0 + p));
        EXPECT_DOUBLE_EQ(mb.mb_vinterest[p], 1.0 + r * 2.0);
        EXPECT_DOUBLE_EQ(d.g[0].group_vnetint[p], 10.0 + r * 20.0);
    }
    // The next period's coupon interest of the last period goes at the last
    // period's rate: 10 + 1.25 x 20.
    EXPECT_DOUBLE_EQ(d.g[0].group_vnetint[5], 35.0);
    EXPECT_EQ(mb.mb_vbalance[5], 0.0);
    // Run totals at period 0 (0.5); the block's balance at period 4 (1.25).
    EXPECT_DOUBLE_EQ(d.g[0].group_pool_amt_sum, 1000.0 + 0.5 * 2000.0);
    EXPECT_DOUBLE_EQ(d.g[0].group_accrued_int_sum, 10.0 + 0.5 * 20.0);
    EXPECT_DOUBLE_EQ(mb.mb_balance, 300.0 + 1.25 * 400.0);
    EXPECT_EQ(g_host_calls, 1); // the pair's dated rates are asked for once
}

// One period with loan-level adjustments: the loss accumulators go at the
// asked period's rate, the per-run totals at period 0's; a period of 0
// takes period 0's rate for the balance as well.
TEST(CollectOtherCurrency, OnePeriodTotalsAndAccumulators)
{
    struct Row {
        int per;
        double balance_rate;
    } rows[] = {{3, 1.1}, {0, 0.5}, {2, 0.9}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.per);
        CurrencyGroups d;
        d.c->cmo_loan_adj_on = 1;
        d.g[2].group_delinq_loss_accum = 10.0, d.g[2].group_default_accum = 20.0;
        d.g[2].group_fraud_loss_accum = 40.0;
        d.g[2].group_accrued_int_sum = 8.0;
        d.g[2].group_mb.mb_balance = 100.0;
        ASSERT_EQ(d.deal.trapped([&] { cm_collect_from_subgroup(d.c, &d.g[0], &d.g[2], 0, row.per); }), 0)
            << d.deal.msg();
        EXPECT_DOUBLE_EQ(d.g[0].group_delinq_loss_accum, 10.0 * row.balance_rate);
        EXPECT_DOUBLE_EQ(d.g[0].group_default_accum, 20.0 * row.balance_rate);
        EXPECT_DOUBLE_EQ(d.g[0].group_fraud_loss_accum, 40.0 * row.balance_rate);
        EXPECT_DOUBLE_EQ(d.g[0].group_mb.mb_balance, 100.0 * row.balance_rate);
        EXPECT_DOUBLE_EQ(d.g[0].group_accrued_int_sum, 4.0);
        EXPECT_DOUBLE_EQ(d.g[0].group_mb.mb_vbalance[row.per], kRateAt[row.per] * (200.0 + row.per));
        EXPECT_DOUBLE_EQ(d.g[0].group_vnetint[row.per + 1], kRateAt[row.per] * 20.0);
    }
}

// The collateral credit collector: the accumulators at the asked period's
// rate, the block of every period at its own.
TEST(CollectOtherCurrency, CollateralCreditConverts)
{
    CurrencyGroups d;
    d.c->cmo_loan_adj_on = 1;
    d.g[2].group_liquidate_accum = 50.0;
    d.g[2].group_last_per = 3;
    ASSERT_EQ(d.deal.trapped([&] { cm_collectg_collat_credit(d.c, &d.g[0], &d.g[2], 1, 2); }), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(d.g[0].group_liquidate_accum, 0.9 * 50.0);
    for (int p = 0; p <= 3; p++) {
        SCOPED_TRACE(p);
        EXPECT_DOUBLE_EQ(d.g[0].group_mb.mb_vbalance[p], kRateAt[p] * (200.0 + p));
    }
    EXPECT_EQ(d.g[0].group_mb.mb_vbalance[4], 0.0);
    // One period.
    ASSERT_EQ(d.deal.trapped([&] { cm_collectg_collat_credit(d.c, &d.g[0], &d.g[2], 0, 1); }), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(d.g[0].group_mb.mb_vbalance[1], 2.0 * 0.8 * 201.0);
    EXPECT_DOUBLE_EQ(d.g[0].group_liquidate_accum, 0.9 * 50.0 + 0.8 * 50.0);
}

// A group without a currency goes with the deal's: over a subgroup in the
// deal's currency it adds at exactly 1, and no rate is asked for.
TEST(CollectOtherCurrency, OneResolvedCurrencyAddsAsItStands)
{
    CurrencyGroups d;
    d.c->cmo_deal_currencyp = d.eur;
    d.g[0].group_currency = nullptr;
    d.g[2].group_pool_amt_sum = 2000.0;
    d.g[2].group_last_per = 2;
    ASSERT_EQ(d.deal.trapped([&] { cm_collect_from_subgroup(d.c, &d.g[0], &d.g[2], 1, 2); }), 0) << d.deal.msg();
    for (int p = 0; p <= 2; p++) EXPECT_EQ(d.g[0].group_mb.mb_vbalance[p], 200.0 + p) << p;
    EXPECT_EQ(d.g[0].group_pool_amt_sum, 2000.0);
    EXPECT_EQ(g_host_calls, 0);
    d.c->cmo_deal_currencyp = nullptr;
}

} // namespace
