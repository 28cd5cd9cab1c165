// Exchange rates: known rates entered per pair (oriented by numeric code,
// averaged on one date, replaced by a later one), the deal's lists, the
// duplicate-definition check of a base file, the table growing with the
// currencies, dated rates from the host's forecasting function (a test
// double of the currency-setting call) and the look-up at a date, and the
// group conversion. Currencies: GBP 826, EUR 978 and USD 840.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/reftab/cmocurrency.h"
#include "engine/api/qelm.h"
#include "engine/clock/cmobals.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "support/currency_deal.h"
#include "support/forex_set_double.h"
#include "sys/commutil_mem.h"

using testsupport::CurrencyDeal;

namespace {

struct ForexDeal : CurrencyDeal {
    explicit ForexDeal(int level = 0) : CurrencyDeal({{"GBP", 826}, {"EUR", 978}, {"USD", 840}}, level)
    {
        gbp = currency(0);
        eur = currency(1);
        usd = currency(2);
    }
    FOREX_DATA *table(CURRENCY *f, CURRENCY *t) const { return forex_entry(f, t); }
    void with_host(QELM_FOREX_FCN fcn)
    {
        handle.qelm_forex_fcn = fcn;
        cmop->cmo_assoc_qelmp = &handle;
    }
    CURRENCY *gbp = nullptr, *eur = nullptr, *usd = nullptr;
};

// Entries of one date are averaged into the table record, its reverse gets
// the inverse; a later date replaces and an earlier one is ignored.
TEST(ForexKnownRates, OneDateAveragesALaterDateReplaces)
{
    ForexDeal deal;
    ASSERT_TRUE(deal.gbp && deal.eur && deal.usd);
    ASSERT_EQ(deal.trapped([&] {
        cm_forex_update_data(deal.cmop, deal.eur, deal.usd, 20240101, 1, 0, 0, 1.0);
        cm_forex_update_data(deal.cmop, deal.eur, deal.usd, 20240101, 1, 0, 0, 2.0);
    }), 0) << deal.msg();
    FOREX_DATA *fwd = deal.table(deal.eur, deal.usd), *rev = deal.table(deal.usd, deal.eur);
    ASSERT_TRUE(fwd && rev);
    EXPECT_DOUBLE_EQ(fwd->forex_known_rate, 1.5);
    EXPECT_EQ(fwd->forex_weight, 2);
    EXPECT_EQ(fwd->forex_known_date, 20240101);
    EXPECT_EQ(fwd->forex_fixed, 1);
    EXPECT_DOUBLE_EQ(rev->forex_known_rate, 1.0 / 1.5);
    EXPECT_EQ(rev->forex_weight, 2);
    EXPECT_EQ(fwd->forex_serial, 0); // made first, the reverse second
    EXPECT_EQ(rev->forex_serial, 1);
    EXPECT_EQ(fwd->forex_stale, 0); // made stale; the next look-up without a host function made it current
    ASSERT_EQ(deal.trapped([&] {
        cm_forex_update_data(deal.cmop, deal.eur, deal.usd, 20240301, 1, 0, 0, 1.2);
        cm_forex_update_data(deal.cmop, deal.eur, deal.usd, 20240201, 1, 0, 0, 9.0); // older: ignored
    }), 0) << deal.msg();
    EXPECT_DOUBLE_EQ(fwd->forex_known_rate, 1.2);
    EXPECT_EQ(fwd->forex_weight, 1);
    EXPECT_EQ(fwd->forex_known_date, 20240301);
    EXPECT_DOUBLE_EQ(rev->forex_known_rate, 1.0 / 1.2);
    // A weight of 0 enters nothing.
    cm_forex_update_data(deal.cmop, deal.eur, deal.usd, 20240401, 0, 0, 0, 5.0);
    EXPECT_DOUBLE_EQ(fwd->forex_known_rate, 1.2);
    // Outside reading the table record answers with its known rate.
    EXPECT_DOUBLE_EQ(cm_forex_exchange_rate_known(deal.cmop, fwd, 1), 1.2);
}

// (A, B) with B of the larger numeric code is stored as (B, A) with the
// inverse rate; the deal's known rate of (A, B) is 1 over the stored one.
TEST(ForexKnownRates, PairsAreOrientedByNumericCode)
{
    ForexDeal deal;
    ASSERT_EQ(deal.trapped([&] { cm_forex_update_data(deal.cmop, deal.gbp, deal.eur, 20240101, 1, 0, 4, 0.8); }), 0)
        << deal.msg();
    EXPECT_EQ(cm_forex_get_dealdata(deal.cmop, deal.gbp, deal.eur, 0, 4), nullptr);
    FOREX_DATA *stored = cm_forex_get_dealdata(deal.cmop, deal.eur, deal.gbp, 0, 4);
    ASSERT_NE(stored, nullptr);
    EXPECT_DOUBLE_EQ(stored->forex_known_rate, 1.25);
    EXPECT_EQ(stored->forex_serial, 0);
    EXPECT_DOUBLE_EQ(cm_deal_forex_exchange_rate_known(deal.cmop, deal.gbp, deal.eur, 4), 0.8);
    EXPECT_DOUBLE_EQ(cm_deal_forex_exchange_rate_known(deal.cmop, deal.eur, deal.gbp, 4), 1.25);
    EXPECT_DOUBLE_EQ(cm_deal_forex_exchange_rate_known(deal.cmop, deal.eur, deal.gbp, 1), 0.0); // another list
    EXPECT_DOUBLE_EQ(cm_deal_forex_exchange_rate_known(deal.cmop, deal.usd, deal.gbp, 4), 0.0);
    // A list entry of the same date replaces (no averaging in the lists).
    cm_forex_update_data(deal.cmop, deal.eur, deal.gbp, 20240101, 1, 0, 4, 2.0);
    EXPECT_DOUBLE_EQ(stored->forex_known_rate, 2.0);
    EXPECT_EQ(stored->forex_weight, 1);
    // The table records were made as well, but not given the rate.
    ASSERT_NE(deal.table(deal.eur, deal.gbp), nullptr);
    EXPECT_EQ(deal.table(deal.eur, deal.gbp)->forex_known_date, 0);
    ASSERT_NE(deal.table(deal.gbp, deal.eur), nullptr);
    // Identical currencies have no record.
    EXPECT_EQ(cm_forex_get_dealdata(deal.cmop, deal.gbp, deal.gbp, 1, 4), nullptr);
    EXPECT_EQ(cmo_forex_get_data(deal.cmop, nullptr, deal.gbp, deal.gbp, 1), nullptr);
}

// A child deal's entry leaves a pair its top deal fixed alone; its own
// entries do not fix a pair.
TEST(ForexKnownRates, AChildDoesNotChangeAFixedPair)
{
    ForexDeal deal, parent;
    cm_forex_update_data(deal.cmop, deal.eur, deal.usd, 20240101, 1, 0, 0, 1.1);
    deal.cmop->cmo_parent_cmop = parent.cmop;
    cm_forex_update_data(deal.cmop, deal.eur, deal.usd, 20240301, 1, 0, 0, 1.3);
    cm_forex_update_data(deal.cmop, deal.gbp, deal.usd, 20240301, 1, 0, 0, 0.9); // GBP 826 < USD 840: stored USD->GBP
    deal.cmop->cmo_parent_cmop = nullptr;
    EXPECT_DOUBLE_EQ(deal.table(deal.eur, deal.usd)->forex_known_rate, 1.1);
    FOREX_DATA *child_pair = deal.table(deal.usd, deal.gbp);
    ASSERT_NE(child_pair, nullptr);
    EXPECT_DOUBLE_EQ(child_pair->forex_known_rate, 1.0 / 0.9);
    EXPECT_EQ(child_pair->forex_fixed, 0);
}

// Rates not above zero have no inverse: refused on entry.
TEST(ForexKnownRates, RatesNotAboveZeroAreRefused)
{
    ForexDeal deal;
    for (double rate : {0.0, -1.5, std::nan("")}) {
        SCOPED_TRACE(rate);
        EXPECT_NE(deal.trapped([&] { cm_forex_update_data(deal.cmop, deal.eur, deal.usd, 20240101, 1, 0, 0, rate); }),
                  0);
        EXPECT_NE(deal.msg().find("CM_FOREX_UPDATE_DATA: exchange rate"), std::string::npos) << deal.msg();
    }
    EXPECT_EQ(deal.table(deal.eur, deal.usd), nullptr);
}

// One base-file entry goes into the latest, issue and current lists; a
// second entry of the pair or of its inverse is a duplicate. Update files
// and child deals may give a pair again.
TEST(ForexKnownRates, DuplicateDefinitionsOfABaseFile)
{
    struct Row {
        const char *name;
        bool inverse, child, update_file;
        const char *msg; // "" : accepted
    } rows[] = {
        {"the same pair", false, false, false, "CURR_EXCHANGE_RATE[EUR,USD] or its inverse is already defined.  Remove duplicate definition."},
        {"the inverse pair", true, false, false, "CURR_EXCHANGE_RATE[EUR,USD] or its inverse is already defined.  Remove duplicate definition."},
        {"in a child deal", false, true, false, ""},
        {"in an update file", false, false, true, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        ForexDeal deal, parent;
        deal.cmop->cmo_pars_status.cmo_pars_state = CMO_PARS_CDI;
        auto entry = [&](CURRENCY *f, CURRENCY *t, int64_t date, double rate) {
            for (int sel : {4, 1, 2}) cm_forex_update_data(deal.cmop, f, t, date, 1, 0, sel, rate);
        };
        ASSERT_EQ(deal.trapped([&] { entry(deal.usd, deal.eur, 20240101, 0.9); }), 0) << deal.msg();
        if (r.child) deal.cmop->cmo_parent_cmop = parent.cmop;
        if (r.update_file) deal.cmop->cmo_pars_status.cmo_pars_state = CMO_PARS_CDU;
        const int code = deal.trapped([&] {
            if (r.inverse)
                entry(deal.eur, deal.usd, 20240101, 1.1);
            else
                entry(deal.usd, deal.eur, 20240101, 0.95);
        });
        deal.cmop->cmo_parent_cmop = nullptr;
        deal.cmop->cmo_pars_status.cmo_pars_state = CMO_PARS_LOADED;
        if (*r.msg) {
            EXPECT_NE(code, 0);
            EXPECT_EQ(deal.msg(), r.msg);
        } else {
            EXPECT_EQ(code, 0) << deal.msg();
        }
    }
}

// The table follows the currency count and keeps its records; it never
// shrinks.
TEST(ForexTable, GrowsWithTheCurrenciesAndKeepsItsRecords)
{
    ForexDeal deal;
    ASSERT_EQ(deal.trapped([&] { cmo_build_forex(deal.cmop); }), 0) << deal.msg();
    CMOENV *envp = deal.cmop->cmo_cmoenvp;
    EXPECT_EQ(envp->cmoenv_n_forex, 3);
    cm_forex_update_data(deal.cmop, deal.eur, deal.usd, 20240101, 1, 0, 0, 1.1);
    FOREX_DATA *kept = deal.table(deal.eur, deal.usd);
    // A new currency grows the table.
    CURRENCY *jpy = deal.make_currency("JPY", 392);
    CURRENCY *list = jpy;
    ASSERT_EQ(deal.trapped([&] { cmo_merge_currency_list(deal.cmop, &list); }), 0) << deal.msg();
    EXPECT_EQ(envp->cmoenv_n_forex, 4);
    EXPECT_EQ(deal.table(deal.eur, deal.usd), kept);
    EXPECT_EQ(deal.table(jpy, deal.usd), nullptr);
    EXPECT_EQ(envp->cmoenv_forex_next_serial, 2); // carried over
    // A smaller count is refused.
    envp->cmoenv_n_currencies = 2;
    EXPECT_NE(deal.trapped([&] { cmo_build_forex(deal.cmop); }), 0);
    EXPECT_EQ(deal.msg(), "CM_BUILD_FOREX: Attempt to resize FOREX table to a smaller size");
    envp->cmoenv_n_currencies = 4;
}

// A table freed without its records (a thread's copy holds rows that point
// at the shared records) leaves every record in place; the environment's
// own release takes the records with it.
TEST(ForexTable, RowsAloneOrRowsWithTheirRecords)
{
    ForexDeal deal;
    ASSERT_EQ(deal.trapped([&] {
        cmo_build_forex(deal.cmop);
        cm_forex_update_data(deal.cmop, deal.eur, deal.usd, 20240101, 1, 0, 0, 1.1);
    }), 0) << deal.msg();
    CMOENV *envp = deal.cmop->cmo_cmoenvp;
    FOREX_DATA *fwd = deal.table(deal.eur, deal.usd), *rev = deal.table(deal.usd, deal.eur);
    ASSERT_TRUE(fwd && rev);
    // The rows of a copy, as a thread copies them.
    CMOENV copy = *envp;
    const int n = envp->cmoenv_n_forex;
    copy.cmoenv_forex_table = (void ***)norvasys_sizemalloc_exact(n * (int64_t)sizeof(void **), &deal.cmop->cmo_sys, nullptr);
    for (int i = 0; i < n; ++i) {
        copy.cmoenv_forex_table[i] =
            (void **)norvasys_sizemalloc_exact(n * (int64_t)sizeof(void *), &deal.cmop->cmo_sys, nullptr);
        memcpy(copy.cmoenv_forex_table[i], envp->cmoenv_forex_table[i], n * sizeof(void *));
    }
    cm_free_forex_table(deal.cmop, &copy, 0);
    EXPECT_EQ(copy.cmoenv_forex_table, nullptr);
    EXPECT_EQ(copy.cmoenv_n_forex, n) << "the count is the caller's";
    EXPECT_EQ(deal.table(deal.eur, deal.usd), fwd);
    EXPECT_DOUBLE_EQ(fwd->forex_known_rate, 1.1); // still readable: not released
    cm_free_forex(deal.cmop, envp);
    EXPECT_EQ(envp->cmoenv_forex_table, nullptr);
    EXPECT_EQ(envp->cmoenv_n_forex, 0);
    cm_free_forex(deal.cmop, envp); // an empty table: nothing to do
}

// ---- Dated rates from the host ----

const long kDates[] = {0, 20240115, 20240615, 20241215};
const double kRates[] = {0.5, 0.8, 0.9, 1.1};
int g_calls = 0;

void host_sets_rates(QELM *qp, CURRENCY *fromp, CURRENCY *top)
{
    ++g_calls;
    testsupport::forex_set_double(qp, fromp, top, 3, kDates, kRates);
}
void host_forgets(QELM *, CURRENCY *, CURRENCY *) { ++g_calls; }
void host_flags_error(QELM *qp, CURRENCY *, CURRENCY *)
{
    ++g_calls;
    cm_set_error(qp->qelm_cmop, "host: no rates today");
    cm_cmoerrp(qp->qelm_cmop)->cmoerr_errflag = 99;
}

// The host's dated rates answer at, between, after and before their dates;
// the oracle is the last date not above the one asked.
TEST(ForexDatedRates, TheHostsRatesAnswerByDate)
{
    ForexDeal deal(1);
    deal.with_host(host_sets_rates);
    g_calls = 0;
    FOREX_DATA *rp = nullptr;
    ASSERT_EQ(deal.trapped([&] { rp = cmo_forex_get_data(deal.cmop, nullptr, deal.eur, deal.gbp, 0); }), 0)
        << deal.msg();
    ASSERT_NE(rp, nullptr);
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(deal.cmop->cmo_forex_in_callback, 0);
    EXPECT_EQ(rp->forex_stale, 0);
    EXPECT_EQ(cmo_forex_get_data(deal.cmop, nullptr, deal.eur, deal.gbp, 0), rp); // current: no second call
    EXPECT_EQ(g_calls, 1);
    const long asked[] = {0, 20240114, 20240115, 20240116, 20240301, 20240614, 20240615, 20241214, 20241215, 29991231};
    for (long date : asked) {
        const double expected = kRates[std::upper_bound(std::begin(kDates), std::end(kDates), date) - kDates - 1];
        EXPECT_DOUBLE_EQ(cm_forex_exchange_rate(deal.cmop, rp, date, 1), expected) << "date " << date;
    }
    // Before every date: the first rate, after a level-1 error with must.
    EXPECT_DOUBLE_EQ(cm_forex_exchange_rate(deal.cmop, rp, -1, 0), 0.5);
    EXPECT_NE(deal.trapped([&] { cm_forex_exchange_rate(deal.cmop, rp, -1, 1); }), 0);
    EXPECT_EQ(deal.msg(),
              "CM_FOREX_EXCHANGE_RATE: asof date -1 earlier than any date for which conversion rates are provided");
    deal.set_level(0);
    EXPECT_DOUBLE_EQ(cm_forex_exchange_rate(deal.cmop, rp, -1, 1), 0.5);
    // Amounts convert at the date; a collateral period counts months from
    // the first collateral date.
    EXPECT_DOUBLE_EQ(cm_forex_exchange(deal.cmop, deal.eur, deal.gbp, 20240701, 100.0), 90.0);
    EXPECT_DOUBLE_EQ(cm_forex_exchange(deal.cmop, deal.eur, deal.eur, 20240701, 100.0), 100.0);
    deal.cmop->cmo_first_collat_date = 20240125;
    EXPECT_DOUBLE_EQ(cm_forex_exchange_rate_collatper(deal.cmop, rp, 1), 0.8);  // 20240125
    EXPECT_DOUBLE_EQ(cm_forex_exchange_rate_collatper(deal.cmop, rp, 6), 0.9);  // 20240625
    EXPECT_DOUBLE_EQ(cm_forex_exchange_rate_collatper(deal.cmop, rp, 12), 1.1); // 20241225
}

TEST(ForexDatedRates, TheHostMustSetTheRatesItIsAskedFor)
{
    ForexDeal deal;
    deal.with_host(host_forgets);
    g_calls = 0;
    EXPECT_NE(deal.trapped([&] { cmo_forex_get_data(deal.cmop, nullptr, deal.eur, deal.gbp, 0); }), 0);
    EXPECT_EQ(deal.msg(),
              "CM_FOREX_GET_DATA: You must call qelm_currency_set() within your exchange rate forecasting function");
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(deal.cmop->cmo_forex_in_callback, 0);
    // A pair with a (stale) record is returned as it stands.
    cm_forex_update_data(deal.cmop, deal.eur, deal.usd, 20240101, 1, 0, 0, 1.1);
    FOREX_DATA *rp = nullptr;
    ASSERT_EQ(deal.trapped([&] { rp = cmo_forex_get_data(deal.cmop, nullptr, deal.eur, deal.usd, 0); }), 0)
        << deal.msg();
    ASSERT_NE(rp, nullptr);
    EXPECT_EQ(rp->forex_stale, 1);
    EXPECT_DOUBLE_EQ(cm_forex_exchange_rate(deal.cmop, rp, 20240601, 1), 1.1);
    // An error the host flags is raised after the call.
    deal.with_host(host_flags_error);
    EXPECT_NE(deal.trapped([&] { cmo_forex_get_data(deal.cmop, nullptr, deal.gbp, deal.usd, 0); }), 0);
    EXPECT_NE(deal.msg().find("host: no rates today"), std::string::npos) << deal.msg();
    EXPECT_EQ(deal.cmop->cmo_forex_in_callback, 0);
}

// Without a host function a pair needs a record; a stale record drops its
// dated rates and answers from its known rate from then on.
TEST(ForexDatedRates, WithoutAHostFunction)
{
    ForexDeal deal;
    EXPECT_NE(deal.trapped([&] { cmo_forex_get_data(deal.cmop, nullptr, deal.eur, deal.gbp, 0); }), 0);
    EXPECT_EQ(deal.msg(), "CM_FOREX_GET_DATA: Deal requires foreign exchange conversion between EUR and GBP, but no "
                          "forex function is registered");
    deal.set_level(-1);
    EXPECT_EQ(cmo_forex_get_data(deal.cmop, nullptr, deal.eur, deal.gbp, 0), nullptr);
    deal.set_level(0);
    cm_forex_update_data(deal.cmop, deal.eur, deal.gbp, 20240101, 1, 0, 0, 1.2);
    // Dated rates set once by a host that is gone since.
    deal.with_host(host_sets_rates);
    deal.cmop->cmo_forex_in_callback = 1;
    ASSERT_EQ(testsupport::forex_set_double(&deal.handle, deal.eur, deal.gbp, 3, kDates, kRates), 0);
    FOREX_DATA *rp = deal.table(deal.eur, deal.gbp);
    rp->forex_stale = 1;
    deal.cmop->cmo_assoc_qelmp = nullptr;
    EXPECT_EQ(cmo_forex_get_data(deal.cmop, nullptr, deal.eur, deal.gbp, 0), rp);
    EXPECT_EQ(rp->forex_stale, 0);
    EXPECT_EQ(rp->forex_dates, nullptr);
    EXPECT_DOUBLE_EQ(cm_forex_exchange_rate(deal.cmop, rp, 20241231, 1), 1.2);
    // No known rate with must.
    FOREX_DATA *bare = cmo_forex_get_data(deal.cmop, nullptr, deal.usd, deal.gbp, 1);
    ASSERT_NE(bare, nullptr);
    EXPECT_DOUBLE_EQ(cm_forex_exchange_rate(deal.cmop, bare, 20240101, 0), 0.0);
    EXPECT_NE(deal.trapped([&] { cm_forex_exchange_rate(deal.cmop, bare, 20240101, 1); }), 0);
    EXPECT_EQ(deal.msg(), "CM_FOREX_EXCHANGE_RATE: conversion rates not provided in CDI/CDU");
}

// Groups of one currency convert at exactly 1 without the table; others at
// the known rate (no period) or the rate of the collateral period.
TEST(ForexGroups, ConversionBetweenTwoGroups)
{
    ForexDeal deal;
    GROUP a{}, b{}, c{};
    a.group_currency = deal.eur;
    b.group_currency = deal.eur;
    c.group_currency = deal.gbp;
    EXPECT_DOUBLE_EQ(cm_group_currency_convert_frac_collatper(deal.cmop, &a, &b, 3), 1.0);
    EXPECT_EQ(deal.cmop->cmo_cmoenvp->cmoenv_forex_table, nullptr);
    cm_forex_update_data(deal.cmop, deal.eur, deal.gbp, 20240101, 1, 0, 0, 0.85);
    EXPECT_DOUBLE_EQ(cm_group_currency_convert_frac_collatper(deal.cmop, &a, &c, -1), 0.85);
    EXPECT_DOUBLE_EQ(cm_group_currency_convert_frac_collatper(deal.cmop, &c, &a, -1), 1.0 / 0.85);
    deal.with_host(host_sets_rates);
    deal.cmop->cmo_first_collat_date = 20240125;
    deal.table(deal.eur, deal.gbp)->forex_stale = 1;
    EXPECT_DOUBLE_EQ(cm_group_currency_convert_frac_collatper(deal.cmop, &a, &c, 6), 0.9);
    // A group without a currency goes with the deal's; none while the deal
    // refers to currencies is an error.
    GROUP none{};
    deal.cmop->cmo_deal_currencyp = deal.eur;
    EXPECT_DOUBLE_EQ(cm_group_currency_convert_frac_collatper(deal.cmop, &none, &a, 2), 1.0);
    deal.cmop->cmo_deal_currencyp = nullptr;
    int32_t ids[] = {978};
    deal.cmop->cmo_v_currency_ids = ids;
    deal.cmop->cmo_n_currency_ids = 1;
    EXPECT_NE(deal.trapped([&] { cm_group_currency_convert_frac_collatper(deal.cmop, &none, &a, 2); }), 0);
    EXPECT_NE(deal.msg().find("without specifying a DEAL_CURRENCY"), std::string::npos) << deal.msg();
    deal.cmop->cmo_v_currency_ids = nullptr;
    deal.cmop->cmo_n_currency_ids = 0;
}

} // namespace

// A block's intrinsic balance ratio between two currencies: the deal files'
// known rate of the balance's kind (issue for original balances, current
// for settlement, latest for latest balances), the rate at the current date
// for current balances; a pair without a known rate keeps 1. Each ratio is
// stored in the block's slot of the kind.
TEST(ForexIntrinsicRatio, TheKnownRateOfTheBalanceKind)
{
    ForexDeal deal;
    ASSERT_EQ(deal.trapped([&] {
        cm_forex_update_data(deal.cmop, deal.eur, deal.gbp, 20240101, 1, 0, 1, 0.9);
        cm_forex_update_data(deal.cmop, deal.eur, deal.gbp, 20240101, 1, 0, 2, 0.8);
        cm_forex_update_data(deal.cmop, deal.eur, deal.gbp, 20240101, 1, 0, 4, 0.7);
        cm_forex_update_data(deal.cmop, deal.eur, deal.gbp, 20240101, 1, 0, 0, 0.6);
    }), 0) << deal.msg();
    BLOCK_IBR ibr{};
    ibr.ibr_kind = IBR_EXCHANGE_RATE;
    ibr.ibr_currencies[0] = deal.eur;
    ibr.ibr_currencies[1] = deal.gbp;
    BLOCK blk{};
    blk.pb_intrinsic_bal_ratio = &ibr;
    deal.cmop->cmo_curdate = 20240615;
    const struct {
        int kind;
        int slot;
        double want;
    } rows[] = {{CM_BAL_ORIG, 0, 0.9}, {CM_BAL_SETTLE, 1, 0.8}, {CM_BAL_LATEST, 2, 0.7}, {CM_BAL_CURRENT, 3, 0.6}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.kind);
        double got = 0;
        ASSERT_EQ(deal.trapped([&] { got = cm_calc_pb_intrinsic_balratio(deal.cmop, &blk, r.kind); }), 0)
            << deal.msg();
        EXPECT_DOUBLE_EQ(got, r.want);
        EXPECT_DOUBLE_EQ(ibr.ibr_ratios[r.slot], r.want);
    }
    // The other way round: the inverse; a pair the deal files do not give: 1.
    ibr.ibr_currencies[0] = deal.gbp;
    ibr.ibr_currencies[1] = deal.eur;
    EXPECT_DOUBLE_EQ(cm_calc_pb_intrinsic_balratio(deal.cmop, &blk, CM_BAL_LATEST), 1.0 / 0.7);
    ibr.ibr_currencies[1] = deal.usd;
    EXPECT_DOUBLE_EQ(cm_calc_pb_intrinsic_balratio(deal.cmop, &blk, CM_BAL_ORIG), 1.0);
}
