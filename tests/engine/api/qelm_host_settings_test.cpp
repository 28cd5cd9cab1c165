// Settings a host gives the handle and its cash-flow assumptions, through
// runs of variants of the thin deal (tests/data/thin/): the CASH assets a
// group's termination value leaves out, the special-servicing fee's share
// and balance, non-performing flags by period, and statistics stated in
// another currency. Expected figures are worked from the rules in the
// comments, on the balances and coupons of the fixture.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/pool_rows.h"
#include "support/thin_variant.h"

namespace {

using testsupport::thin_text;
using testsupport::ThinVariant;
using testsupport::with_line;
using testsupport::with_wl_pool;

const char kPoolLine[] = "M POOL1 FNMA 00 5.500 1.0 10000000 0.5 0.5 360 360 360";

int errflag(QELM *h) { return cm_cmoerrp(h->qelm_cmop)->cmoerr_errflag; }
std::string errmsg(QELM *h) { return cm_cmoerrp(h->qelm_cmop)->cmoerr_msgbuf; }

// ---- CASH assets and a group's termination value ----

// The thin deal's POOL1 (10,000,000 at issue) in group 1 beside a CASH
// element of 250,000, read from the base file at issue and paid month by
// month at 6 % CPR; the termination value of group 1 at the end of each
// month, asked for inside the host's one-period callback.
double kSmm6() { return 1.0 - std::pow(0.94, 1.0 / 12.0); }
double six_cpr(QELM *, void *, int, int, int) { return kSmm6(); }
std::vector<double> g_value;
int group1_value_at_end(QELM *h, int64_t, int, int, int stage)
{
    QELM_ADDL_INFO &x = *h->qelm_addl_infop;
    x.inpval_int = QELM_ASOF_PERIOD;
    x.inpval_dbl = 0, x.inpval_date = 0, x.inpval_ptr = nullptr, x.inpval_str = nullptr, x.inpval_pip = nullptr;
    if (stage == QELMINFO_1PER_WHEN_END)
        g_value.push_back(qelm_addl_info(h, QELMADDLINFO_GROUP_TERMINATION_VALUE, 1) == 0 ? x.retval_dbl : -1.0);
    return 0;
}

std::vector<double> group1_values(int exclude)
{
    std::string cdi = thin_text("cdi/test1.cdi");
    cdi = with_line(cdi, "! CMO Block Payment Rules", "!GROUP 1\n!\n! CMO Block Payment Rules");
    cdi = with_line(cdi, kPoolLine,
                    std::string(kPoolLine) + " GROUP 1\nM C1 WL 00 7 1 250000 0.5 0.5 300 300 360 CATEGORY CASH GROUP 1");
    ThinVariant v(cdi, thin_text("cdu/2006/test1.cdu"), {}, 0, 20200130);
    EXPECT_NE(v.h, nullptr) << v.msg();
    if (!v.h) return {};
    v.h->qelm_return_if_error = 1;
    v.h->qelm_exclude_assets_from_collat_cfs = exclude;
    v.h->qelm_info_1period_fcn = (void *)group1_value_at_end;
    v.h->qelm_info_1period_flag = QELMINFO_1PER_WHEN_END;
    qelm_set_pmt_to_pmt_mode(v.h, 0, six_cpr, nullptr, QELMCFS_MEMSTORE, nullptr);
    EXPECT_EQ(errflag(v.h), 0) << errmsg(v.h);
    g_value.clear();
    for (int m = 1; m <= 3; m++) {
        EXPECT_EQ(qelm_pay_1period(v.h, m, nullptr, nullptr, nullptr, nullptr), 0) << errmsg(v.h);
        EXPECT_EQ(errflag(v.h), 0) << "month " << m << ": " << errmsg(v.h);
    }
    return g_value;
}

// POOL1 sold at par is its balance at the month's end: 10,000,000 of 360
// months at 6 % gross (the level payment over the months left, on the
// balance at the start of the month), less its scheduled principal, then
// 6 % CPR of the rest. The CASH element is the group's cash account, not
// a projected pool: it has no calculator record to sell and counts for
// nothing either way; leaving CASH assets out leaves the pool's value.
TEST(HostSettings, GroupTerminationValueLeavesCashAssetsOutOnRequest)
{
    const std::vector<double> with_cash = group1_values(0);
    const std::vector<double> without = group1_values(1);
    ASSERT_GE(with_cash.size(), 3u);
    ASSERT_EQ(without.size(), with_cash.size());
    const double smm = kSmm6();
    const double g = 0.06 / 12.0;
    double bal = 10000000.0;
    const size_t off = with_cash.size() - 3;
    for (int k = 0; k < 3; k++) {
        SCOPED_TRACE("month " + std::to_string(k + 1));
        const double pmt = bal * g / (1.0 - std::pow(1.0 + g, -(360.0 - k)));
        const double sched = pmt - bal * g;
        bal -= sched;
        bal -= bal * smm;
        EXPECT_NEAR(without[off + k], bal, 0.01);
        EXPECT_NEAR(with_cash[off + k], bal, 0.01);
    }
}

// ---- Pool flows of a run ----

// The pool's flows of a run at 6 % CPR from the update month (POOL1 as
// whole loans: 9,500,000 at 5.5 % net, 355 months left), as the host's pool
// callback sees them: a run over time hands each pool's whole vectors over
// once, at period 0, before the payment periods run. want: the run's
// message, "" for none.
testsupport::PoolRows g_pool;
int pool_rows(QELM *, void *pool, int, double *vprinc, double *vint, double *, double *vbalance, int per)
{
    if (per != 0 || std::string(static_cast<const POOL_INFO *>(pool)->pi_pnum) != "POOL1") return 0;
    g_pool.prin.assign(vprinc, vprinc + 25);
    g_pool.intr.assign(vint, vint + 25);
    g_pool.bal.assign(vbalance, vbalance + 25);
    return 0;
}

testsupport::PoolRows run_pool(const std::string &cdi, const std::string &cdu, void (*set)(QELM *),
                               const std::string &want = "")
{
    ThinVariant v(cdi, cdu);
    EXPECT_NE(v.h, nullptr) << v.msg();
    if (!v.h) return {};
    v.h->qelm_return_if_error = 1;
    if (set) set(v.h);
    g_pool = {};
    qelm_get_collat_cf(v.h, pool_rows, nullptr);
    double speeds[2] = {0.0, 6.0};
    qelm_cashflows(v.h, 0, QELMSPDT_CPR, 1, speeds, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    if (want.empty())
        EXPECT_EQ(errflag(v.h), 0) << errmsg(v.h);
    else
        EXPECT_NE(errmsg(v.h).find(want), std::string::npos) << errmsg(v.h);
    qelm_get_collat_cf(v.h, nullptr, nullptr);
    // The vectors are the test's: the handle lets them go.
    CFASSUM &a = v.h->qelm_cfassum;
    a.cfa_spserv_collect_nfrac = 0, a.cfa_spserv_collect_vfrac = nullptr;
    a.cfa_non_performing_n_flags = 0, a.cfa_non_performing_vflags = nullptr;
    return g_pool;
}

// ---- The special-servicing fee ----

// A deal-wide special-servicing fee of 0.25 % a year, taken on the share of
// the loan the run's special-servicing collections give by period (half of
// it in period 1, a quarter from period 2 on) and on the balance its basis
// names: basis 0 the balance at the start of the period (nothing is in the
// pipeline or delinquent), basis 1 the pipeline and the period's defaults
// (none in a run without defaults), any other none. The fee comes off the
// pool's interest; its balances are those of the run without a fee. The
// thin deal has no excess interest: a fee leaves the tranches' interest
// short and the residual below zero, where the run stops.
double g_collect[3] = {0.0, 0.5, 0.25};
template <int Basis>
void spserv(QELM *h)
{
    h->qelm_cfassum.cfa_spserv_balance_basis = Basis;
    h->qelm_cfassum.cfa_spserv_collect_nfrac = 2;
    h->qelm_cfassum.cfa_spserv_collect_vfrac = g_collect;
}

TEST(HostSettings, SpecialServicingFeeIsTakenOnTheShareAndBalanceTheRunGives)
{
    const std::string cdi = with_wl_pool(thin_text("cdi/test1.cdi")), cdu = with_wl_pool(thin_text("cdu/2006/test1.cdu"));
    const std::string fee_cdi =
        with_line(cdi, "! CMO Block Payment Rules", "SPECIAL_SERVICING_FEE 0.25\n!\n! CMO Block Payment Rules");
    const testsupport::PoolRows plain = run_pool(cdi, cdu, spserv<0>);
    ASSERT_GE(plain.bal.size(), 13u);
    const struct Row {
        const char *what;
        void (*set)(QELM *);
        bool fee_on_balance;
    } rows[] = {
        {"basis 0: the balance at the start", spserv<0>, true},
        {"basis 1: pipeline and defaults, none", spserv<1>, false},
        {"basis 2: none", spserv<2>, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const testsupport::PoolRows got =
            run_pool(fee_cdi, cdu, r.set, r.fee_on_balance ? "Deal has NEGATIVE residual of $-989.58" : "");
        ASSERT_GE(got.bal.size(), 13u);
        for (size_t k = 1; k <= 12; k++) {
            SCOPED_TRACE("period " + std::to_string(k));
            const double share = k == 1 ? 0.5 : 0.25;
            const double fee = r.fee_on_balance ? 0.25 / 1200.0 * share * plain.bal[k - 1] : 0.0;
            EXPECT_NEAR(got.bal[k], plain.bal[k], 1e-6);
            EXPECT_NEAR(got.intr[k], plain.intr[k] - fee, 1e-6);
        }
    }
}

// ---- Non-performing flags ----

// Flags by period 0, 3, 3, 1 and then 0: the loan stops performing in
// periods 2 and 3 and cures in period 4. While it does not perform it pays
// nothing and has no activity: no scheduled principal, no prepayment, its
// balance stays at the end of period 1 (B1). Its unpaid interest grows by
// its net coupon r = 5.5 % / 12 a month: B1 r after period 2, B1 r (1 + r)
// + B1 r after period 3; the cure pays it, grown by one more month, with
// the period's own interest: B1 r (1 + (1 + r) + (1 + r)^2). The thin
// deal holds no reserve: the tranches' interest of a period the loan pays
// none of leaves the residual below zero, and the run stops there.
// A flag of 0 changes nothing: 0, 3, 0, 1, 0 keeps the loan stopped in
// period 3 as 0, 3, 3, 1, 0 does, its assumptions off as well. With the
// deal's special-servicing fee of 0.25 % a year on a quarter of the loan
// (the run's special-servicing collections), a performing month takes the
// fee f = 0.25 / 1200 x 0.25 x the balance at its start off its interest;
// a stopped month takes none (the fee is one of the assumptions a stopped
// loan has off), so the unpaid interest grows as without a fee, and the
// cure pays it at the month's interest after the fee, I' = B1 r - f:
// I' + U (1 + I' / B1), with U = B1 r (2 + r) the unpaid interest of
// periods 2 and 3.
int g_flags[6] = {0, 0, 3, 3, 1, 0};
int g_flags_hold[6] = {0, 0, 3, 0, 1, 0};
double g_quarter[2] = {0.0, 0.25};
template <int *Flags, bool Fee>
void flags(QELM *h)
{
    h->qelm_cfassum.cfa_non_performing_n_flags = 5;
    h->qelm_cfassum.cfa_non_performing_vflags = Flags;
    if (Fee) {
        h->qelm_cfassum.cfa_spserv_balance_basis = 0;
        h->qelm_cfassum.cfa_spserv_collect_nfrac = 1;
        h->qelm_cfassum.cfa_spserv_collect_vfrac = g_quarter;
    }
}

TEST(HostSettings, NonPerformingFlagsStopAndCureTheLoan)
{
    const std::string cdi = with_wl_pool(thin_text("cdi/test1.cdi")), cdu = with_wl_pool(thin_text("cdu/2006/test1.cdu"));
    const std::string fee_cdi =
        with_line(cdi, "! CMO Block Payment Rules", "SPECIAL_SERVICING_FEE 0.25\n!\n! CMO Block Payment Rules");
    const testsupport::PoolRows plain = run_pool(cdi, cdu, nullptr);
    ASSERT_GE(plain.bal.size(), 7u);
    const struct Row {
        const char *what;
        void (*set)(QELM *);
        bool fee;
    } rows[] = {
        {"0 3 3 1 0", flags<g_flags, false>, false},
        {"0 3 0 1 0", flags<g_flags_hold, false>, false},
        {"0 3 3 1 0, a quarter in special servicing", flags<g_flags, true>, true},
        {"0 3 0 1 0, a quarter in special servicing", flags<g_flags_hold, true>, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const testsupport::PoolRows got = run_pool(row.fee ? fee_cdi : cdi, cdu, row.set, "Deal has NEGATIVE residual");
        ASSERT_GE(got.bal.size(), 7u);
        const double r = 5.5 / 1200.0;
        const double b1 = plain.bal[1];
        auto fee = [&](double start) { return row.fee ? 0.25 / 1200.0 * 0.25 * start : 0.0; };
        EXPECT_NEAR(got.bal[1], b1, 1e-6);
        EXPECT_NEAR(got.intr[1], plain.intr[1] - fee(plain.bal[0]), 1e-6);
        for (size_t k : {2u, 3u}) {
            SCOPED_TRACE("period " + std::to_string(k));
            EXPECT_NEAR(got.bal[k], b1, 1e-6);
            EXPECT_NEAR(got.prin[k], 0.0, 1e-6);
            EXPECT_NEAR(got.intr[k], 0.0, 1e-6);
        }
        const double cure = b1 * r - fee(b1), unpaid = b1 * r * (2.0 + r);
        EXPECT_NEAR(got.intr[4], cure + unpaid * (1.0 + cure / b1), 1e-4);
        // Performing again, the loan pays and prepays.
        EXPECT_GT(got.prin[4], 0.0);
        EXPECT_LT(got.bal[5], got.bal[4]);
    }
}

// ---- Statistics in another currency ----

// The thin deal in US dollars; the host's exchange-rate function gives
// 1.25 euros a dollar from 1 January 2020 on. Tranche A priced at 100 in
// euros has 1.25 times its dollar face, accrued interest, cash flows and
// price as an amount, at the same price per 100 and yield.
void usd_eur(QELM *h, struct CURRENCY *fromp, struct CURRENCY *top)
{
    const long dates[2] = {0, 20200101};
    const double rate = fromp == qelm_get_currency(h, "USD") ? 1.25 : 0.8;
    const double rates[2] = {rate, rate};
    qelm_currency_set(h, fromp, top, 1, dates, rates);
}

TEST(HostSettings, StatisticsInAForcedCurrency)
{
    std::string cdi = thin_text("cdi/test1.cdi");
    cdi = with_line(cdi, "FULL_DEALNAME: TEST PASS-THROUGH DEAL ONE",
                    "FULL_DEALNAME: TEST PASS-THROUGH DEAL ONE\nDEAL_CURRENCY USD");
    const ThinVariant::Files files = {
        {"currency.idl", testsupport::slurp(std::string(TEST_DATA_DIR) + "/pools/cdi/currency.idl")}};
    ThinVariant v(cdi, thin_text("cdu/2006/test1.cdu"), [](QELMMISC &m) { m.qelmmisc_accept_currency = 1; }, 1,
                  20200630, files);
    ASSERT_NE(v.h, nullptr) << v.msg();
    QELM *h = v.h;
    h->qelm_return_if_error = 1;
    h->qelm_forex_fcn = usd_eur;
    double speeds[2] = {0.0, 6.0};
    qelm_cashflows(h, 0, QELMSPDT_CPR, 1, speeds, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(errflag(h), 0) << errmsg(h);
    const int a = qelm_tranchenum(h, "A");
    struct Seen {
        double face, accrued, price, price100, yield;
        std::vector<double> cf;
    };
    auto stats = [&]() {
        Seen s{};
        EXPECT_EQ(qelm_stats(h, a, 1000000.0, QELMPY_PRICE, 100.0), 0) << errmsg(h);
        s.face = h->qelmt_face, s.accrued = h->qelmt_accrued, s.price = h->qelmt_price, s.price100 = h->qelmt_price100;
        s.yield = h->qelmt_yield;
        for (int k = 1; k <= h->qelmt_matures && k <= 24; k++) s.cf.push_back(h->qelmt_vcashflow[k]);
        return s;
    };
    const Seen usd = stats();
    struct CURRENCY *eur = qelm_get_currency(h, "EUR");
    ASSERT_NE(eur, nullptr);
    h->qelm_stats_force_currencyp = eur;
    const Seen in_eur = stats();
    h->qelm_stats_force_currencyp = qelm_get_currency(h, "USD");
    const Seen own = stats();
    h->qelm_stats_force_currencyp = nullptr;
    ASSERT_GT(usd.face, 0.0);
    EXPECT_NEAR(in_eur.face, 1.25 * usd.face, 1e-6);
    EXPECT_NEAR(in_eur.accrued, 1.25 * usd.accrued, 1e-6);
    EXPECT_NEAR(in_eur.price, 1.25 * usd.price, 1e-6);
    EXPECT_NEAR(in_eur.price100, usd.price100, 1e-9);
    EXPECT_NEAR(in_eur.yield, usd.yield, 1e-9);
    ASSERT_EQ(in_eur.cf.size(), usd.cf.size());
    ASSERT_FALSE(usd.cf.empty());
    for (size_t k = 0; k < usd.cf.size(); k++) EXPECT_NEAR(in_eur.cf[k], 1.25 * usd.cf[k], 1e-6) << "period " << k + 1;
    // The tranche's own currency forced changes nothing.
    EXPECT_NEAR(own.face, usd.face, 1e-9);
    EXPECT_NEAR(own.price, usd.price, 1e-12);
}

} // namespace
