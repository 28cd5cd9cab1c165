// Currency, schedules, prices in ticks and unit conversions of the call
// interface. Expected conversion figures come from
// tests/data/units/expected_units.py (standard formulas).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/reftab/cmocurrency.h"
#include "engine/workers/cmoisubs.h"
#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "support/thin_open.h"

namespace {

// Direction 1 turns an annual rate into a rate per period, 100 * (1 - (1 - rate/100)^(1/n));
// direction 0 compounds it back with power n. For 6.0 and n = 12, 0.94^(1/12) = 0.994857 gives
// 0.5143; for 0.5 the other way, 0.995^12 = 0.941623 gives 5.8377.
TEST(QelmUnits, PrepaymentRatesBetweenAnnualAndMonthly)
{
    const struct {
        int direction, n;
        double rate, want;
    } rows[] = {
        {1, 12, 6.0, 0.514301283182},  {1, 12, 15.0, 1.345194701187}, {1, 12, 50.0, 5.612568731831},
        {1, 12, 99.0, 31.870793094204}, {0, 12, 0.5, 5.837719308562},  {0, 12, 1.0, 11.361512828387},
        {0, 12, 5.0, 45.963991233736},  {1, 4, 20.0, 5.425839099682},
        // Cut-offs: 100 or more is 100, +-0.00001 is 0, both directions.
        {1, 12, 100.0, 100.0}, {0, 12, 250.0, 100.0}, {1, 12, 0.000005, 0.0}, {0, 12, -0.00001, 0.0},
        // n = 0 as an integer power: x^0 = 1, no prepayment.
        {0, 0, 5.0, 0.0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r.direction << " " << r.n << " " << r.rate);
        EXPECT_NEAR(qelm_convert_prepay_units(r.direction, r.n, r.rate), r.want, 1e-9);
    }
    // Round trip CPR -> SMM -> CPR.
    for (double cpr = 0.5; cpr < 100.0; cpr += 7.25)
        EXPECT_NEAR(qelm_convert_prepay_units(0, 12, qelm_convert_prepay_units(1, 12, cpr)), cpr, 1e-9) << cpr;
}

// With a = 12, direction 1 restates a yield compounded a times a year as one compounded b times:
// 100 * b * ((1 + y/(100a))^(a/b) - 1). For 6.0 and b = 4 that is 400 * (1.005^3 - 1) = 6.03005.
// Direction 0 swaps the roles of a and b.
TEST(QelmUnits, YieldsBetweenCompoundingFrequencies)
{
    const struct {
        double y;
        int b;
        double want;
    } rows[] = {
        {6.0, 1, 6.167781186450}, {6.0, 2, 6.075501878753}, {6.0, 4, 6.030050000000},
        {8.5, 1, 8.839090589264}, {8.5, 2, 8.651949992578}, {8.5, 4, 8.560350491898},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r.y << " to " << r.b);
        EXPECT_NEAR(qelm_convert_yield_units(1, 12, r.b, r.y), r.want, 1e-9);
        // The expected figure goes back in as the b-times yield, so each row also checks that
        // direction 0 inverts direction 1.
        EXPECT_NEAR(qelm_convert_yield_units(0, 12, r.b, r.want), r.y, 1e-9);
    }
    // Here 6.0 is the twice-a-year yield: 1200 * (1.03^(1/6) - 1) = 5.9263, lower because it
    // compounds more often.
    EXPECT_NEAR(qelm_convert_yield_units(0, 12, 2, 6.0), 5.926346437436, 1e-9);
    // a = b = 12: unchanged both ways.
    EXPECT_NEAR(qelm_convert_yield_units(1, 12, 12, 7.3), 7.3, 1e-12);
    EXPECT_NEAR(qelm_convert_yield_units(0, 12, 12, 7.3), 7.3, 1e-12);
    // A base of 0 or below: the power term is -1.
    EXPECT_DOUBLE_EQ(qelm_convert_yield_units(1, 12, 2, -1200.0), -200.0);
    // The base is 1 - 300/200 = -0.5, so the result is 1200 * -1.
    EXPECT_DOUBLE_EQ(qelm_convert_yield_units(0, 12, 2, -300.0), -1200.0);
}

// Reads "p-tt" or "p-tt+" back as points and 32nds (a "+" is 1/64).
double parse_32nds(const std::string &text)
{
    int points = 0, ticks = 0;
    char plus = 0;
    // Without a "+" the scan stops at two items, so got tells whether plus was read. "99-16+"
    // gives 99 + 0.5 + 1/64 = 99.515625.
    const int got = sscanf(text.c_str(), "%d-%d%c", &points, &ticks, &plus);
    EXPECT_GE(got, 2) << text;
    return points + ticks / 32.0 + (got == 3 && plus == '+' ? 1.0 / 64 : 0.0);
}

// A negative denominator asks for half ticks: 99.515625 is 16.5 thirty-seconds over 99, printed as
// "99-16+". The loop's prices are multiples of 1/64, which a double holds exactly, so a difference
// comes from the text and not from rounding.
TEST(QelmUnits, PricesInTicksRoundTrip)
{
    testsupport::ThinDealOpen d;
    QELM *h = d.h;
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(qelm_fmtprice(h, 32, 99.5), "99-16");
    EXPECT_STREQ(qelm_fmtprice(h, -32, 99.5 + 1.0 / 64), "99-16+");
    for (int points = 95; points <= 105; points++)
        for (int t = 0; t < 64; t++) {
            const double price = points + t / 64.0;
            SCOPED_TRACE(price);
            // The text is copied because the next call writes into the same handle buffer.
            const std::string halves = qelm_fmtprice(h, -32, price);
            EXPECT_DOUBLE_EQ(parse_32nds(halves), price) << halves;
            // Only even 64ths are whole 32nds; an odd one cannot be written without the "+".
            if (t % 2 == 0) {
                const std::string whole = qelm_fmtprice(h, 32, price);
                EXPECT_DOUBLE_EQ(parse_32nds(whole), price) << whole;
            }
        }
    // The same buffer every call.
    EXPECT_EQ(qelm_fmtprice(h, 32, 100.0), h->qelm_fmtprice_buf);
    // No tick unit: the failure value and a message.
    EXPECT_EQ(qelm_fmtprice(h, 0, 100.0), nullptr);
    EXPECT_NE(d.msg().find("qelm_fmtprice: denominator is 0"), std::string::npos) << d.msg();
}

TEST(QelmUnits, CurrenciesAndSchedules)
{
    testsupport::ThinDealOpen d;
    QELM *h = d.h;
    ASSERT_NE(h, nullptr);
    CURRENCY *usd = qelm_get_currency(h, "USD");
    ASSERT_NE(usd, nullptr) << d.msg();
    EXPECT_STREQ(usd->currency_code, "USD");
    EXPECT_STREQ(usd->currency_name, "Dollars");
    EXPECT_EQ(usd->currency_number, 840);
    EXPECT_STREQ(usd->currency_symb_local, "$");
    EXPECT_STREQ(usd->currency_symb_intl, "US$");
    EXPECT_EQ(usd->currency_symb_precedes, 1);
    // Lower case and a trailing blank still find the entry, and the pointer is the same one as
    // before.
    EXPECT_EQ(qelm_get_currency(h, "usd "), usd);
    EXPECT_EQ(qelm_get_currency(h, "XQZ"), nullptr);
    // A tranche's own currency, else the deal's, else none.
    CMO *cmop = h->qelm_cmop;
    TRANCHE *trp = cmo_trancheno_p(cmop, 1);
    // Both pointers are saved because the steps below overwrite them in the open deal.
    CURRENCY *own = trp->t_currency, *deal = cmop->cmo_deal_currencyp;
    trp->t_currency = nullptr;
    cmop->cmo_deal_currencyp = nullptr;
    EXPECT_EQ(cm_tranche_get_currency(cmop, 1), nullptr);
    cmop->cmo_deal_currencyp = usd;
    EXPECT_EQ(cm_tranche_get_currency(cmop, 1), usd);
    CURRENCY other{};
    trp->t_currency = &other;
    // The deal's currency is still set here, so this shows that the tranche's own one wins.
    EXPECT_EQ(cm_tranche_get_currency(cmop, 1), &other);
    // Put back before the test ends: other is a local destroyed before d, and the tranche would be
    // left pointing at it.
    trp->t_currency = own;
    cmop->cmo_deal_currencyp = deal;

    int code = 77;
    // Just a recognisable non-null address, compared below and not read through; an unknown
    // schedule name must return 0 and leave it alone.
    long *dates = reinterpret_cast<long *>(&code);
    double *vals = nullptr;
    EXPECT_EQ(qelm_get_schedule(h, "NOSUCH", &code, &dates, &vals), 0);
    EXPECT_EQ(code, 77); // untouched
    EXPECT_EQ(dates, reinterpret_cast<long *>(&code));
    EXPECT_EQ(vals, nullptr);
}

} // namespace
