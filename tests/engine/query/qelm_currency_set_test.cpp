// The host's exchange-rate answer: one pair set from inside the exchange-
// rate function and read back by date, a second call in the same request
// refused, a call outside any request refused, the checks of the vectors at
// the normal and at a negative error-checking level, and a pair set again
// keeping its entry. Currencies: GBP 826, EUR 978.
#include <gtest/gtest.h>

#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/load/cmoinfo.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/reftab/cmocurrency.h"
#include "support/currency_deal.h"
#include "sys/commutil_mem.h"

using testsupport::CurrencyDeal;

namespace {

struct HostDeal : CurrencyDeal {
    explicit HostDeal(int level = 0) : CurrencyDeal({{"GBP", 826}, {"EUR", 978}}, level)
    {
        gbp = currency(0);
        eur = currency(1);
        handle.qelm_magic = QELM_MAGIC;
        handle.qelm_return_if_error = 1;
        cmop->cmo_assoc_qelmp = &handle;
    }
    FOREX_DATA *entry(CURRENCY *f, CURRENCY *t) const { return forex_entry(f, t); }
    bool failed() const { return cm_cmoerrp(cmop)->cmoerr_errflag != 0; }
    CURRENCY *gbp = nullptr, *eur = nullptr;
};

const long kDates[] = {0, 20240115, 20240615};
const double kRates[] = {0.8, 0.85, 0.9};
const long kLater[] = {0, 20250101};
const double kLaterRates[] = {1.5, 1.25};

int g_calls = 0;
std::string g_second_msg;

void sets_one_pair(QELM *qp, CURRENCY *fromp, CURRENCY *top)
{
    ++g_calls;
    qelm_currency_set(qp, fromp, top, 2, kDates, kRates);
}

void calls_twice(QELM *qp, CURRENCY *fromp, CURRENCY *top)
{
    ++g_calls;
    qelm_currency_set(qp, fromp, top, 2, kDates, kRates);
    qelm_currency_set(qp, fromp, top, 1, kLater, kLaterRates);
    g_second_msg = cm_cmoerrp(qp->qelm_cmop)->cmoerr_msgbuf;
}

TEST(QelmCurrencySet, OnePairFromTheCallbackIsReadByDate)
{
    HostDeal deal;
    deal.handle.qelm_forex_fcn = sets_one_pair;
    g_calls = 0;
    FOREX_DATA *rp = nullptr;
    ASSERT_EQ(deal.trapped([&] { rp = cmo_forex_get_data(deal.cmop, nullptr, deal.eur, deal.gbp, 0); }), 0)
        << deal.msg();
    ASSERT_NE(rp, nullptr);
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(deal.cmop->cmo_forex_in_callback, 0);
    EXPECT_EQ(rp->forex_stale, 0);
    EXPECT_EQ(rp->forex_last_index, 2);
    EXPECT_NE(rp->forex_dates, kDates); // copies, owned by the entry
    // The rate in force is that of the last date not after the one asked.
    const struct {
        long date;
        double rate;
    } rows[] = {{20240101, 0.8}, {20240114, 0.8}, {20240115, 0.85}, {20240614, 0.85}, {20240615, 0.9},
                {20301231, 0.9}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.date);
        EXPECT_DOUBLE_EQ(cm_forex_exchange_rate(deal.cmop, rp, row.date, 1), row.rate);
    }
}

TEST(QelmCurrencySet, ASecondCallInOneRequestIsRefused)
{
    HostDeal deal;
    deal.handle.qelm_forex_fcn = calls_twice;
    g_calls = 0;
    g_second_msg.clear();
    deal.trapped([&] { cmo_forex_get_data(deal.cmop, nullptr, deal.eur, deal.gbp, 0); });
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(g_second_msg, "QELM_CURRENCY_SET: May be called only within forex callback function");
    // The first answer stands.
    FOREX_DATA *rp = deal.entry(deal.eur, deal.gbp);
    ASSERT_NE(rp, nullptr);
    ASSERT_EQ(rp->forex_last_index, 2);
    EXPECT_DOUBLE_EQ(rp->forex_rates[2], 0.9);
}

TEST(QelmCurrencySet, ACallOutsideTheCallbackIsRefused)
{
    HostDeal deal;
    qelm_currency_set(&deal.handle, deal.eur, deal.gbp, 2, kDates, kRates);
    EXPECT_TRUE(deal.failed());
    EXPECT_EQ(deal.msg(), "QELM_CURRENCY_SET: May be called only within forex callback function");
    EXPECT_EQ(deal.entry(deal.eur, deal.gbp), nullptr);
}

// Each row at the normal level and at level -1: the null vectors and a
// negative count are refused at both, the date checks only at the normal
// level (at -1 the rates are stored as given).
TEST(QelmCurrencySet, VectorChecksByErrorLevel)
{
    const long zero[] = {0};
    const double one[] = {1.0};
    const long not_zero[] = {20240101, 20240201};
    const long equal[] = {0, 20240101, 20240101};
    const double three[] = {1.0, 2.0, 3.0};
    const struct {
        const char *name;
        int n;
        const long *dates;
        const double *rates;
        const char *msg;
        bool always;
    } rows[] = {
        {"null dates", 0, nullptr, one, "QELM_CURRENCY_SET: Requires a non-NULL date vector", true},
        {"null rates", 0, zero, nullptr, "QELM_CURRENCY_SET: Requires a non-NULL exchange rate vector", true},
        {"negative n", -1, zero, one, "QELM_CURRENCY_SET: The number of exchange rates must be non-negative", true},
        {"first date", 1, not_zero, three, "QELM_CURRENCY_SET: Element [0] of date vector must hold 0", false},
        {"equal dates", 2, equal, three, "QELM_CURRENCY_SET: Dates must be in strictly ascending order", false},
    };
    for (int level : {0, -1}) {
        for (const auto &row : rows) {
            SCOPED_TRACE(std::string(row.name) + " at level " + std::to_string(level));
            HostDeal deal(level);
            deal.cmop->cmo_forex_in_callback = 1;
            qelm_currency_set(&deal.handle, deal.eur, deal.gbp, row.n, row.dates, row.rates);
            FOREX_DATA *rp = deal.entry(deal.eur, deal.gbp);
            if (level == 0 || row.always) {
                EXPECT_TRUE(deal.failed());
                EXPECT_EQ(deal.msg(), row.msg);
                EXPECT_TRUE(!rp || !rp->forex_rates);
            } else {
                EXPECT_FALSE(deal.failed()) << deal.msg();
                ASSERT_NE(rp, nullptr);
                EXPECT_EQ(rp->forex_last_index, row.n);
                EXPECT_EQ(rp->forex_dates[0], row.dates[0]);
            }
        }
    }
}

// n = 0 gives one rate for every date; setting the pair again replaces the
// rates and keeps the entry's number.
TEST(QelmCurrencySet, SettingAPairAgainReplacesItsRates)
{
    HostDeal deal;
    const long zero[] = {0};
    const double flat[] = {1.2};
    deal.cmop->cmo_forex_in_callback = 1;
    qelm_currency_set(&deal.handle, deal.gbp, deal.eur, 0, zero, flat);
    ASSERT_FALSE(deal.failed()) << deal.msg();
    deal.cmop->cmo_forex_in_callback = 1;
    qelm_currency_set(&deal.handle, deal.eur, deal.gbp, 0, zero, flat);
    ASSERT_FALSE(deal.failed()) << deal.msg();
    FOREX_DATA *rp = deal.entry(deal.eur, deal.gbp);
    ASSERT_NE(rp, nullptr);
    const int serial = rp->forex_serial;
    EXPECT_EQ(serial, deal.entry(deal.gbp, deal.eur)->forex_serial + 1);
    for (long date : {19000101L, 20240101L, 29991231L}) {
        SCOPED_TRACE(date);
        EXPECT_DOUBLE_EQ(cm_forex_exchange_rate(deal.cmop, rp, date, 1), 1.2);
    }
    deal.cmop->cmo_forex_in_callback = 1;
    qelm_currency_set(&deal.handle, deal.eur, deal.gbp, 1, kLater, kLaterRates);
    ASSERT_FALSE(deal.failed()) << deal.msg();
    EXPECT_EQ(deal.entry(deal.eur, deal.gbp), rp);
    EXPECT_EQ(rp->forex_serial, serial);
    EXPECT_EQ(rp->forex_last_index, 1);
    EXPECT_DOUBLE_EQ(cm_forex_exchange_rate(deal.cmop, rp, 20241231, 1), 1.5);
    EXPECT_DOUBLE_EQ(cm_forex_exchange_rate(deal.cmop, rp, 20250101, 1), 1.25);
}

} // namespace
