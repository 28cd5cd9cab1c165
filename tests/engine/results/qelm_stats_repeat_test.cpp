// The statistics calls share the tranche's flow block, its payment
// calendar, calendar fractions and discount factors among the sums they
// form, from one call to the next while the results stand. Sharing must
// change no figure: a repeated call gives every output bit for bit,
// another tranche's call, the host's own flows or another holding in
// between change nothing, and after a change that moves the figures (a run
// at another speed, a later settlement, a forced day count, a share of the
// principal) the call gives exactly what a freshly opened deal gives in
// the same state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_analytics.h"
#include "engine/api/qelm_handle.h"
#include "engine/results/cmostats.h"
#include "engine/lang/cmopars.h"
#include "engine/runtime/cmo.h"
#include "support/fixture_run.h"

namespace {

struct Thin : testsupport::FixtureDeal {
    Thin() : FixtureDeal("thin") {}
};

// Every output of a statistics call: the figures, the maturities and the
// four auxiliary vectors the host asked for.
struct Outputs {
    std::vector<double> figures;
    std::vector<int> counts;
    std::vector<double> aux[4];
};

Outputs outputs_of(const QELM *h)
{
    Outputs o;
    o.figures = {h->qelmt_face,        h->qelmt_face_curbal,   h->qelmt_actual_factor,    h->qelmt_netmoney_factor,
                 h->qelmt_accrued,     h->qelmt_accrued_surplus, h->qelmt_accrued100,     h->qelmt_wal,
                 h->qelmt_wal_int,     h->qelmt_wal_princ,     h->qelmt_wal_implied_balance, h->qelmt_price,
                 h->qelmt_fullprice,   h->qelmt_price100,      h->qelmt_fullprice100,     h->qelmt_yield,
                 h->qelmt_yldcrv_spread, h->qelmt_yldcrv_maturity, h->qelmt_moddur,        h->qelmt_convexity,
                 h->qelmt_netmoney_principal, h->qelmt_netmoney_accrued, h->qelmt_netmoney, h->qelmt_disc_margin,
                 h->qelmt_disc_margin_semi};
    o.counts = {h->qelmt_days_accrued, h->qelmt_days_till_nxtpay, h->qelmt_lockout, h->qelmt_princ_matures,
                h->qelmt_matures};
    for (int s = 0; s < 4; s++)
        if (h->qelm_stats_aux_vect[s]) o.aux[s].assign(h->qelm_stats_aux_vect[s], h->qelm_stats_aux_vect[s] + h->qelmt_matures + 1);
    return o;
}

// Bit for bit: a figure that moved in its last place is a changed figure.
void expect_identical(const Outputs &a, const Outputs &b, const char *what)
{
    SCOPED_TRACE(what);
    ASSERT_EQ(a.figures.size(), b.figures.size());
    for (size_t k = 0; k < a.figures.size(); k++)
        EXPECT_EQ(std::memcmp(&a.figures[k], &b.figures[k], sizeof(double)), 0)
            << "figure " << k << ": " << a.figures[k] << " against " << b.figures[k];
    EXPECT_EQ(a.counts, b.counts);
    for (int s = 0; s < 4; s++) {
        ASSERT_EQ(a.aux[s].size(), b.aux[s].size()) << "slot " << s;
        if (a.aux[s].empty()) continue;
        EXPECT_EQ(std::memcmp(a.aux[s].data(), b.aux[s].data(), a.aux[s].size() * sizeof(double)), 0) << "slot " << s;
    }
}

void want_every_aux(QELM *h)
{
    for (int s = 0; s < 4; s++) h->qelm_stats_aux_vect_wanted[s] = 1;
}

struct Call {
    int mode;
    double value;
};
const Call kCalls[] = {{QELMPY_YIELD, 5.5}, {QELMPY_PRICE, 101.25}, {QELMPY_FULL_PRICE, 0.5}, {QELMPY_YIELD, -3.0}};

TEST(StatsRepeat, EveryOutputIdenticalOnRepeatedCalls)
{
    Thin d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    want_every_aux(d.h);
    const int a = qelm_tranchenum(d.h, "A"), b = qelm_tranchenum(d.h, "B");
    for (const Call &c : kCalls) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " value " + std::to_string(c.value));
        ASSERT_EQ(qelm_stats(d.h, a, 0, c.mode, c.value), 0) << d.msg();
        const Outputs first = outputs_of(d.h);
        ASSERT_NE(first.figures[12], CMOSTATS_NA); // the full price was formed
        ASSERT_EQ(qelm_stats(d.h, a, 0, c.mode, c.value), 0) << d.msg();
        expect_identical(first, outputs_of(d.h), "repeated");
        // Another tranche's calendar in between.
        ASSERT_EQ(qelm_stats(d.h, b, 0, c.mode, c.value), 0) << d.msg();
        ASSERT_EQ(qelm_stats(d.h, a, 0, c.mode, c.value), 0) << d.msg();
        expect_identical(first, outputs_of(d.h), "after tranche B");
        // The host's own flows, a year of level payments, priced in between
        // in the same flow block.
        std::vector<double> prin(13, 1000.0), in(13, 50.0);
        prin[0] = in[0] = 0.0;
        d.h->qelmt_vprincipal = prin.data();
        d.h->qelmt_vinterest = in.data();
        d.h->qelmt_vbalance = nullptr;
        d.h->qelmt_vcashflow = nullptr;
        d.h->qelmt_matures = 12;
        ASSERT_EQ(qelm_stats(d.h, QELM_TRANCHE_OVERRIDE, 0, QELMPY_YIELD, 5.5), 0) << d.msg();
        ASSERT_EQ(d.h->qelmt_matures, 12);
        ASSERT_EQ(qelm_stats(d.h, a, 0, c.mode, c.value), 0) << d.msg();
        expect_identical(first, outputs_of(d.h), "after the host's flows");
        // A smaller holding in between.
        ASSERT_EQ(qelm_stats(d.h, a, 1000.0, c.mode, c.value), 0) << d.msg();
        EXPECT_NE(d.h->qelmt_face, first.figures[0]);
        ASSERT_EQ(qelm_stats(d.h, a, 0, c.mode, c.value), 0) << d.msg();
        expect_identical(first, outputs_of(d.h), "after a smaller holding");
    }
}

// A change between calls, made on the deal that was priced and on a deal
// opened fresh; the change must move the figure.
struct Change {
    const char *what;
    double cpr;
    void (*apply)(QELM *h, int t);
};
const Change kChanges[] = {
    {"a run at 15 % CPR", 15.0, nullptr},
    {"a later settlement", 6.0, [](QELM *h, int t) { qelm_forward_settle_date(h, t, 20200930, 0); }},
    {"a forced actual/360 day count", 6.0,
     [](QELM *h, int) { h->qelm_stats_force_daycount_method = DAYCOUNT_ACTUAL360; }},
    {"half the principal priced", 6.0, [](QELM *h, int) { h->qelm_stats_pct_princ = 50.0; }},
};

TEST(StatsRepeat, AChangeBetweenCallsGivesTheFreshDealsFigures)
{
    for (const Change &ch : kChanges) {
        SCOPED_TRACE(ch.what);
        Thin used, fresh;
        ASSERT_NE(used.h, nullptr) << used.open_msg();
        ASSERT_NE(fresh.h, nullptr) << fresh.open_msg();
        want_every_aux(used.h);
        want_every_aux(fresh.h);
        const int a = qelm_tranchenum(used.h, "A");
        ASSERT_EQ(used.run_cpr(6.0), 0) << used.msg();
        ASSERT_EQ(qelm_stats(used.h, a, 0, QELMPY_YIELD, 5.5), 0) << used.msg();
        const Outputs before = outputs_of(used.h);
        ASSERT_EQ(qelm_stats(used.h, a, 0, QELMPY_PRICE, 100.0), 0) << used.msg();
        const double yield_before = used.h->qelmt_yield;

        if (ch.cpr != 6.0) {
            ASSERT_EQ(used.run_cpr(ch.cpr), 0) << used.msg();
        }
        ASSERT_EQ(fresh.run_cpr(ch.cpr), 0) << fresh.msg();
        if (ch.apply) ch.apply(used.h, a), ch.apply(fresh.h, a);

        ASSERT_EQ(qelm_stats(used.h, a, 0, QELMPY_YIELD, 5.5), 0) << used.msg();
        ASSERT_EQ(qelm_stats(fresh.h, a, 0, QELMPY_YIELD, 5.5), 0) << fresh.msg();
        const Outputs after = outputs_of(used.h);
        EXPECT_NE(after.figures[12], before.figures[12]); // the full price moved
        expect_identical(outputs_of(fresh.h), after, "price from yield");
        ASSERT_EQ(qelm_stats(used.h, a, 0, QELMPY_PRICE, 100.0), 0) << used.msg();
        ASSERT_EQ(qelm_stats(fresh.h, a, 0, QELMPY_PRICE, 100.0), 0) << fresh.msg();
        EXPECT_NE(used.h->qelmt_yield, yield_before);
        expect_identical(outputs_of(fresh.h), outputs_of(used.h), "yield from price");
    }
}

// A solve of the yield keeps the discount factors at the ends of its
// bracket (-10 and 40 %) apart from those at the last rate: prices at those
// ends and solves from other prices, in any order, give what each call
// gives alone on a freshly opened deal.
TEST(StatsRepeat, CallsAtTheSolversBracketEndsGiveTheFreshDealsFigures)
{
    const Call seq[] = {{QELMPY_PRICE, 100.0}, {QELMPY_YIELD, 40.0},   {QELMPY_YIELD, -10.0},
                        {QELMPY_PRICE, 87.5},  {QELMPY_YIELD, 40.0},   {QELMPY_YIELD, 5.5},
                        {QELMPY_YIELD, -10.0}, {QELMPY_PRICE, 101.25}};
    Thin used;
    ASSERT_NE(used.h, nullptr) << used.open_msg();
    ASSERT_EQ(used.run_cpr(6.0), 0) << used.msg();
    want_every_aux(used.h);
    const int b = qelm_tranchenum(used.h, "B");
    for (const Call &c : seq) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " value " + std::to_string(c.value));
        Thin fresh;
        ASSERT_NE(fresh.h, nullptr) << fresh.open_msg();
        ASSERT_EQ(fresh.run_cpr(6.0), 0) << fresh.msg();
        want_every_aux(fresh.h);
        ASSERT_EQ(qelm_stats(used.h, b, 0, c.mode, c.value), 0) << used.msg();
        ASSERT_EQ(qelm_stats(fresh.h, b, 0, c.mode, c.value), 0) << fresh.msg();
        ASSERT_NE(used.h->qelmt_yield, CMOSTATS_NA);
        expect_identical(outputs_of(fresh.h), outputs_of(used.h), "against a fresh deal");
    }
}

// The duration and convexity of a call are formed in one pass with the
// present value at the same yield (a price from a yield) or with each other
// (a yield from a price), each sum in its own accumulator, and handed to
// the measures that ask for them next. They must be the very sums their own
// walk forms: outside a call, with nothing kept, the sums walk the calendar
// again term by term. The rows cover the host's cut-off (the interest-only
// months of B are not above 18,400) and factor slot, a negative yield and
// sums that leave the pass early, where each sum is then its own loop: at
// -100 % the factors of the later flows fall below 1e-9 and are left out,
// and a holding priced near 5e19 has a duration sum past 1e20 (a measure
// that cannot be formed) while its present value stays below.
TEST(StatsRepeat, RiskSumsFormedBesideThePriceAreTheirOwnWalks)
{
    struct Row {
        const char *what;
        double yield;
        double cutoff;
        bool slot0;
        double full_price; // the holding's full price, about; 0 the whole tranche
    };
    const Row rows[] = {
        {"at 5.5 %", 5.5, 0.0, false, 0.0},
        {"with the factor slot", 5.5, 0.0, true, 0.0},
        {"with a cut-off", 5.5, 18400.0, false, 0.0},
        {"with the slot and a cut-off", 7.25, 18400.0, true, 0.0},
        {"at -3 %", -3.0, 0.0, false, 0.0},
        {"factors near zero", -100.0, 0.0, true, 0.0},
        {"a duration sum past 1e20", 5.5, 0.0, false, 5e19},
    };
    auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Thin d;
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
        d.h->qelm_stats_cf_cutoff = r.cutoff;
        d.h->qelm_stats_aux_vect_wanted[0] = r.slot0 ? 1 : 0;
        const int b = qelm_tranchenum(d.h, "B");
        double face = 0;
        if (r.full_price != 0) {
            ASSERT_EQ(qelm_stats(d.h, b, 0, QELMPY_YIELD, r.yield), 0) << d.msg();
            face = d.h->qelmt_face * (r.full_price / d.h->qelmt_fullprice);
        }
        ASSERT_EQ(qelm_stats(d.h, b, face, QELMPY_YIELD, r.yield), 0) << d.msg();
        const double full = d.h->qelmt_fullprice, durn = d.h->qelmt_moddur, convx = d.h->qelmt_convexity;
        ASSERT_NE(full, CMOSTATS_NA);
        const int n = d.h->qelmt_matures;
        std::vector<double> slot;
        if (r.slot0) slot.assign(d.h->qelm_stats_aux_vect[0], d.h->qelm_stats_aux_vect[0] + n + 1);
        // The call's flows and settings stay in the deal: the sums again,
        // inside an opened cache in the call's order and by the walk.
        CMO *c = d.c;
        c->cmo_in_stats = 1;
        auto sum = [c](int mode, double y) {
            c->cmo_stats_mode = mode;
            return cmo_stats_docalc(c, y);
        };
        // The present value by the walk writes the factor slot again.
        if (r.slot0) std::fill_n(cm_setup_stats_calc_aux_vects(c, 0, 1), n + 1, -1.0);
        const double walk_pv = sum(CMOSTATS_MODE_PV, r.yield);
        if (r.slot0) {
            EXPECT_EQ(std::memcmp(slot.data(), c->cmo_stats_aux_vect[0], slot.size() * sizeof(double)), 0);
            cm_setup_stats_calc_aux_vects(c, 0, 0);
        }
        const double walk_durn = sum(CMOSTATS_MODE_DURN, r.yield),
                     walk_convx = sum(CMOSTATS_MODE_CONVX, r.yield);
        const double walk_md = cmo__moddurn(c, c->cmo_util_mbp, full, r.yield),
                     walk_cx = cmo__convexity(c, c->cmo_util_mbp, full, r.yield);
        // A trial rate of a solve: the present value alone, its factors
        // formed in its pass, then read back.
        const double y2 = r.yield + 0.25, walk_pv2 = sum(CMOSTATS_MODE_PV, y2);
        cm_stats_cache_open(c);
        const double pv2 = sum(CMOSTATS_MODE_PV, y2), pv2_kept = sum(CMOSTATS_MODE_PV, y2);
        const double pv = cmo__price(c, b, 1, 0, r.yield, 0.0, face);
        const double pv_durn = sum(CMOSTATS_MODE_DURN, r.yield), pv_convx = sum(CMOSTATS_MODE_CONVX, r.yield);
        // The same price again reads the factors it formed, its terms in
        // blocks ahead of the additions; with the slot wanted it writes the
        // slot again.
        if (r.slot0) std::fill_n(cm_setup_stats_calc_aux_vects(c, 0, 1), n + 1, -1.0);
        const double pv_kept = cmo__price(c, b, 1, 0, r.yield, 0.0, face);
        if (r.slot0) {
            EXPECT_EQ(std::memcmp(slot.data(), c->cmo_stats_aux_vect[0], slot.size() * sizeof(double)), 0);
            cm_setup_stats_calc_aux_vects(c, 0, 0);
        }
        const double kept_durn = sum(CMOSTATS_MODE_DURN, r.yield), kept_convx = sum(CMOSTATS_MODE_CONVX, r.yield);
        cm_stats_cache_close(c);
        cm_stats_cache_open(c);
        const double durn_first = sum(CMOSTATS_MODE_DURN, r.yield), convx_after = sum(CMOSTATS_MODE_CONVX, r.yield);
        cm_stats_cache_close(c);
        c->cmo_in_stats = 0;
        EXPECT_TRUE(same(full, walk_pv)) << full << " against " << walk_pv;
        EXPECT_TRUE(same(durn, walk_md)) << durn << " against " << walk_md;
        EXPECT_TRUE(same(convx, walk_cx)) << convx << " against " << walk_cx;
        for (double s : {pv, pv_kept}) EXPECT_TRUE(same(s, walk_pv)) << s << " against " << walk_pv;
        for (double s : {pv2, pv2_kept}) EXPECT_TRUE(same(s, walk_pv2)) << s << " against " << walk_pv2;
        for (double s : {pv_durn, durn_first, kept_durn})
            EXPECT_TRUE(same(s, walk_durn)) << s << " against " << walk_durn;
        for (double s : {pv_convx, convx_after, kept_convx})
            EXPECT_TRUE(same(s, walk_convx)) << s << " against " << walk_convx;
    }
}

// A repeated price from a yield reads the discount factors the first call
// formed and forms its terms in blocks ahead of the additions; the first
// call formed each term beside its factor. Each row's flows take one of
// the sums' exits inside a block, where the other exit cannot stand in for
// it: small flows where the factors fall below 1e-9 (at -100 %), whose
// terms only the test of each factor leaves out, and a flow that takes the
// sums past 1e20 with the next one bringing them back (no figure can then
// be formed). Two lengths: one the blocks cover whole (352), one that ends
// in a part block (360). With and without the factor slot, every output of
// the repeated call is the first call's, bit for bit.
TEST(StatsRepeat, RepeatedCallsLeaveTheSumsAtTheSameElements)
{
    struct Row {
        const char *what;
        double yield;
        void (*flows)(int i, double &prin, double &in);
        bool formed; // the full price can be formed
    };
    const Row rows[] = {
        {"factors below 1e-9", -100.0,
         [](int i, double &p, double &in) {
             p = i <= 200 ? 1000.0 : 0.0;
             in = i <= 200 ? 50.0 : 0.001;
         },
         true},
        {"sums past 1e20 and back", 5.5,
         [](int i, double &p, double &in) {
             p = i == 100 ? 2e20 : i == 101 ? -2e20 : 1000.0;
             in = 50.0;
         },
         false},
    };
    Thin d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    // The host's flows take the place of a tranche's priced before.
    ASSERT_EQ(qelm_stats(d.h, qelm_tranchenum(d.h, "A"), 0, QELMPY_YIELD, 5.5), 0) << d.msg();
    for (const Row &r : rows)
        for (int n : {352, 360}) {
            std::vector<double> prin(n + 1), in(n + 1);
            for (int i = 1; i <= n; i++) r.flows(i, prin[i], in[i]);
            for (int slot0 : {1, 0}) {
                SCOPED_TRACE(std::string(r.what) + ", " + std::to_string(n) + " flows" +
                             (slot0 ? ", the factor slot" : ""));
                d.h->qelm_stats_aux_vect_wanted[0] = slot0;
                d.h->qelmt_vprincipal = prin.data();
                d.h->qelmt_vinterest = in.data();
                d.h->qelmt_vbalance = nullptr;
                d.h->qelmt_vcashflow = nullptr;
                d.h->qelmt_matures = n;
                const int rc = qelm_stats(d.h, QELM_TRANCHE_OVERRIDE, 0, QELMPY_YIELD, r.yield);
                const Outputs first = outputs_of(d.h);
                EXPECT_EQ(first.figures[12] != CMOSTATS_NA, r.formed);
                if (r.formed && slot0) {
                    // The last flows' factors were left out (their slot 0),
                    // the first ones' kept.
                    ASSERT_EQ(first.aux[0].size(), (size_t)n + 1);
                    EXPECT_EQ(first.aux[0][n], 0.0);
                    EXPECT_NE(first.aux[0][1], 0.0);
                }
                d.h->qelmt_matures = n;
                EXPECT_EQ(qelm_stats(d.h, QELM_TRANCHE_OVERRIDE, 0, QELMPY_YIELD, r.yield), rc);
                expect_identical(first, outputs_of(d.h), "repeated over kept factors");
            }
        }
}

} // namespace
