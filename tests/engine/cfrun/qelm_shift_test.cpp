// The thin deal (TEST1) opened with the host's "$_POOL_TO_COLL_SHIFT=YES"
// through qelm_deal, run by qelm_cashflows and priced by qelm_stats. Its
// pool pays on the 20th (tests/data/shift/):
// - late/: the determination day is the 25th, after the pool's pay day, so
//   every pool period stays in its own collateral period and the run gives
//   the thin deal's figures (tests/data/thin/figures_cpr6_mode1.txt);
// - day15/: the determination day is the 15th. A pool's own pay date is its
//   pay day on or before the collateral pay date, so the payment of the 20th
//   lies inside the window that ends on the next determination date and is
//   received in its own period: the figures are the thin deal's as well;
//   Paid month by month (payment to payment), the pool's periods go
//   through the shifted block as in the whole run and give its flows;
// - term/: day15/ with term/'s termination date, the pool redeemed in the
//   12th period and handed to a host that takes transaction pools;
// - moved/: two pools and a determination date 19 calendar days before the
//   3rd: the pool paying on the 20th is received one collateral period
//   later, the one paying on the 15th only after months of 30 days or
//   fewer (tests/data/shift/moved/expected_figures.py).
// Nothing expected here is computed by the engine.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/qelm_handle.h"
#include "engine/collatrun/cmotrade.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/results/cmodskio.h"
#include "sys/compdate.h"

#include "support/fixture_run.h"
#include "support/thin_figures.h"

namespace {

using testsupport::FixtureDeal;
using testsupport::Figures;
using testsupport::read_figures;

// The deal of shift/<variant>/ at the update month, with the shift switched on.
struct ShiftThin : FixtureDeal {
    explicit ShiftThin(const char *variant)
        : FixtureDeal(std::string("shift/") + variant, "TEST1", 1, 20200630, "$_POOL_TO_COLL_SHIFT=YES")
    {
    }
};

TEST(QelmShift, DeterminationAfterThePoolsPayDayKeepsThePeriods)
{
    ShiftThin d("late");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.c->cmo_pool_to_coll_shift, 1);
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    EXPECT_EQ(d.c->cmo_shift_pool_cfs, 1);
    testsupport::expect_thin_tranches(d, read_figures("figures_cpr6_mode1.txt"));
}

TEST(QelmShift, DeterminationOnTheFifteenthKeepsTheOwnPoolsPeriods)
{
    const Figures fig = read_figures("figures_cpr6_mode1.txt");
    ShiftThin d("day15");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    testsupport::expect_thin_tranches(d, fig);
    // A second run starts from empty caches and gives the same flows.
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    testsupport::expect_thin_tranches(d, fig);
}

// The rows of shift/moved/figures.txt (expected_figures.py): "G mode k
// principal interest balance" of group 0 by collateral period and "T mode
// tranche k principal balance" by run period.
struct MovedRow {
    char kind;
    int mode, k;
    std::string tranche;
    double prin, intr, bal;
};
std::vector<MovedRow> moved_rows()
{
    std::ifstream f(std::string(TEST_DATA_DIR) + "/shift/moved/figures.txt");
    std::vector<MovedRow> rows;
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream in(line);
        MovedRow r{};
        in >> r.kind >> r.mode;
        if (r.kind == 'G') in >> r.k >> r.prin >> r.intr >> r.bal;
        else in >> r.tranche >> r.k >> r.prin >> r.bal;
        rows.push_back(r);
    }
    return rows;
}

// At issue and from the June 2020 update, on a moving CPR path: the
// group's flows and balances by collateral period (the pools' periods
// moved onto later ones, the run one period longer than the longer pool)
// and the tranches' principal.
TEST(QelmShift, PoolPaidAfterTheDeterminationDateIsReceivedAPeriodLater)
{
    const std::vector<MovedRow> rows = moved_rows();
    ASSERT_GT(rows.size(), 100u);
    struct Case {
        int mode;
        long settle;
        int nper; // the longer pool's last period (360, 355) moved one on
    } cases[] = {{0, 20200130, 361}, {1, 20200630, 356}};
    for (const Case &cs : cases) {
        SCOPED_TRACE("mode " + std::to_string(cs.mode));
        testsupport::FixtureDeal d("shift/moved", "TEST1", cs.mode, cs.settle, "$_POOL_TO_COLL_SHIFT=YES");
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        double cpr[5] = {0.0, 4.0, 7.5, 11.0, 13.0};
        qelm_cashflows(d.h, 0, QELMSPDT_CPR, 4, cpr, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
        EXPECT_EQ(d.c->cmo_shift_pool_cfs, 1);
        EXPECT_EQ(d.c->cmo_collat_nper, cs.nper);
        const MB &mb = d.c->cmo_vgroupp[0]->group_mb;
        for (const MovedRow &r : rows) {
            if (r.mode != cs.mode) continue;
            if (r.kind == 'G') {
                SCOPED_TRACE("collateral period " + std::to_string(r.k));
                EXPECT_NEAR(mb.mb_vprincipal[r.k], r.prin, 0.01);
                EXPECT_NEAR(mb.mb_vinterest[r.k], r.intr, 0.01);
                EXPECT_NEAR(mb.mb_vbalance[r.k], r.bal, 0.01);
            } else {
                SCOPED_TRACE("tranche " + r.tranche + " run period " + std::to_string(r.k));
                cm_read_tranche_extended(d.c, r.tranche == "A" ? 1 : 2, d.c->cmo_first_curper + r.k - 1, 0, 1.0);
                EXPECT_NEAR(d.c->cmo_dskiot[0], r.prin, 0.01);
                EXPECT_NEAR(d.c->cmo_dskiot[3], r.bal, 0.01);
            }
            if (testing::Test::HasFailure()) return;
        }
    }
}

// What the host's pool callback was given, one row per call: the period,
// the hand-over mode, and period 12's principal, interest and balance.
struct HostCall {
    int per, mode;
    double prin12, int12, bal12;
};
std::vector<HostCall> *g_host_calls = nullptr;
const CMO *g_shift_deal = nullptr;

int host_pool_cf(QELM *, void *, int, double *vprinc, double *vint, double *, double *vbalance, int per)
{
    g_host_calls->push_back({per, g_shift_deal->cmo_transact_mode, vprinc[12], vint[12], vbalance[12]});
    return 0;
}

// The same, for a callback called once per period: period per's own
// principal, interest and balance.
int host_pool_cf_per(QELM *, void *, int, double *vprinc, double *vint, double *, double *vbalance, int per)
{
    g_host_calls->push_back({per, g_shift_deal->cmo_transact_mode, vprinc[per], vint[per], vbalance[per]});
    return 0;
}

// shift/term/: day15/ with the termination date of term/ (25 June 2021, the
// 12th payment date). The pool's periods keep their collateral periods, so
// the run is term/'s: in period 12 the pool pays its own 55,307.40 of
// principal (9,727.03 scheduled + 45,580.37 prepaid, tests/data/term/
// expected.py) and the 8,817,001.36 left is redeemed at par. A host that
// takes transaction pools sees the pool's life, then the pool again as a
// transaction with period 12's own flows, then period 12 alone as the
// sale: the 8,817,001.36 as principal, no interest, no balance left.
TEST(QelmShift, RedeemedPoolReachesTheHostAsATransaction)
{
    ShiftThin d("term");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    std::vector<HostCall> calls;
    g_host_calls = &calls;
    g_shift_deal = d.c;
    d.h->qelm_collat_cf_mode = QELM_COLLAT_CF_TRANSACT_POOLS;
    qelm_get_collat_cf(d.h, host_pool_cf, nullptr);
    const int rc = d.run_cpr(6.0);
    g_host_calls = nullptr;
    ASSERT_EQ(rc, 0) << d.msg();
    EXPECT_EQ(d.c->cmo_shift_pool_cfs, 1);
    EXPECT_EQ(d.c->cmo_terminate_collatper, 12);
    const double own = 9727.03 + 45580.37, left = 8817001.36;
    const MB &mb = d.c->cmo_vgroupp[0]->group_mb;
    EXPECT_NEAR(mb.mb_vprincipal[12], own + left, 0.01);
    EXPECT_EQ(mb.mb_vbalance[12], 0.0);
    ASSERT_EQ(calls.size(), 3u);
    const int modes[] = {CMO_TRANSACT_MODE_POOL, CMO_TRANSACT_MODE_TRANSACT, CMO_TRANSACT_MODE_TRANSACT};
    const int pers[] = {0, 0, 12};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE("call " + std::to_string(i));
        EXPECT_EQ(calls[(size_t)i].per, pers[i]);
        EXPECT_EQ(calls[(size_t)i].mode, modes[i]);
    }
    for (int i = 0; i < 2; i++) {
        EXPECT_NEAR(calls[(size_t)i].prin12, own, 0.01);
        EXPECT_NEAR(calls[(size_t)i].int12, mb.mb_vinterest[12], 0.01);
        EXPECT_NEAR(calls[(size_t)i].bal12, left, 0.01);
    }
    EXPECT_NEAR(calls[2].prin12, left, 0.01);
    EXPECT_EQ(calls[2].int12, 0.0);
    EXPECT_EQ(calls[2].bal12, 0.0);
}

// The same deal paid one period at a time, with its pool periods moved
// through the shifted block and without the shift (tests/data/term/): the
// host sees each period of the pool as it is paid; in period 12 first the
// pool's own flows (its 55,307.40 of principal, the 8,817,001.36 left as
// its balance), then period 12 alone as the sale (the 8,817,001.36 as
// principal, no interest, no balance left). The group takes both, as in
// the whole run.
TEST(QelmShift, PaymentToPaymentRedeemedPoolReachesTheHostAsASale)
{
    for (const bool shifted : {true, false}) {
        SCOPED_TRACE(shifted ? "shift/term" : "term");
        FixtureDeal d(shifted ? "shift/term" : "term", "TEST1", 1, 20200630,
                      shifted ? "$_POOL_TO_COLL_SHIFT=YES" : nullptr);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        EXPECT_EQ(d.c->cmo_pool_to_coll_shift, shifted ? 1 : 0);
        std::vector<HostCall> calls;
        g_host_calls = &calls;
        g_shift_deal = d.c;
        d.h->qelm_collat_cf_mode = QELM_COLLAT_CF_TRANSACT_POOLS;
        d.h->qelm_cashflows_force_conv2pmt = 1;
        qelm_get_collat_cf(d.h, host_pool_cf_per, nullptr);
        const int rc = d.run_cpr(6.0);
        g_host_calls = nullptr;
        ASSERT_EQ(rc, 0) << d.msg();
        const double own = 9727.03 + 45580.37, left = 8817001.36;
        const MB &mb = d.c->cmo_vgroupp[0]->group_mb;
        EXPECT_NEAR(mb.mb_vprincipal[12], own + left, 0.01);
        std::vector<HostCall> at12;
        for (const HostCall &c : calls)
            if (c.per == 12) at12.push_back(c);
        ASSERT_EQ(at12.size(), 2u);
        EXPECT_EQ(at12[0].mode, CMO_TRANSACT_MODE_POOL_WITH_TRANSACT);
        EXPECT_NEAR(at12[0].prin12, own, 0.01);
        EXPECT_NEAR(at12[0].bal12, left, 0.01);
        EXPECT_EQ(at12[1].mode, CMO_TRANSACT_MODE_TRANSACT);
        EXPECT_NEAR(at12[1].prin12, left, 0.01);
        EXPECT_EQ(at12[1].int12, 0.0);
        EXPECT_EQ(at12[1].bal12, 0.0);
    }
}

// Principal, interest and end balance of tranches A and B in each stored
// run period.
std::vector<double> stored_flows(ShiftThin &d)
{
    std::vector<double> out;
    for (int t = 1; t <= 2; t++)
        for (int k = 0; k < d.h->qelm_run_nmonths; k++) {
            cm_read_tranche_extended(d.c, t, d.c->cmo_first_curper + k, 0, 1.0);
            const double *r = d.c->cmo_dskiot;
            out.insert(out.end(), {r[0], r[1], r[3]});
        }
    return out;
}

TEST(QelmShift, PaymentToPaymentGivesTheWholeRunsShiftedFlows)
{
    const Figures fig = read_figures("figures_cpr6_mode1.txt");
    auto run = [&](int force) {
        ShiftThin d("day15");
        EXPECT_NE(d.h, nullptr) << d.open_msg();
        if (!d.h) return std::vector<double>();
        d.h->qelm_cashflows_force_conv2pmt = force;
        EXPECT_EQ(d.run_cpr(6.0), 0) << d.msg();
        EXPECT_EQ(d.c->cmo_shift_pool_cfs, 1);
        if (force) testsupport::expect_thin_tranches(d, fig);
        return stored_flows(d);
    };
    const std::vector<double> whole = run(0), pmt = run(1);
    ASSERT_FALSE(whole.empty());
    ASSERT_EQ(whole.size(), pmt.size());
    for (size_t i = 0; i < whole.size(); i++)
        ASSERT_NEAR(pmt[i], whole[i], 0.005) << "tranche " << (i / (whole.size() / 2) + 1) << " period "
                                             << (i % (whole.size() / 2)) / 3 + 1 << " item " << i % 3;
}

// The host's flows of RESEC1's pool (half of TEST1's tranche A): A's flows
// of the thin script, pool period k paid g_months_per_period * (k - 1)
// months after g_first_date, so that pool periods and collateral periods
// part.
int g_months_per_period = 1;
long g_first_date = 20200725;
int host_gives_a_spread(QELM *qelmp, void *pip)
{
    static const Figures thin = read_figures("figures_cpr6_mode1.txt");
    const testsupport::Expected &a = thin.tr.at("A");
    QELM_OVRD_ASSET_CF_CTRL *cp = qelmp->qelm_ovrd_asset_cf_ctrlp;
    cp->ovrdcf_ctrl_flag = QELMOVRDCF_USE_OVERRIDE;
    cp->oactl_asset_provided_base_paydate = 20200625;
    cp->oactl_asset_provided_face = 6000000.0;
    const int n = (int)a.interest.size();
    std::vector<double> prin(n + 1, 0.0), intr(n + 1, 0.0), cf(n + 1, 0.0), bal(n + 1, 0.0), dates(n + 1, 0.0);
    bal[0] = 5500000.0;
    dates[0] = 20200625;
    for (int k = 1; k <= n; k++) {
        prin[k] = a.principal[k - 1];
        intr[k] = a.interest[k - 1];
        cf[k] = prin[k] + intr[k];
        bal[k] = a.balance[k - 1];
        dates[k] = (double)addmo_yyyymmdd(g_first_date, g_months_per_period * (k - 1));
    }
    qelm_ovrdset_asset_vect(qelmp, pip, QELMOVRDCF_VPAYDATES, dates.data(), n);
    qelm_ovrdset_asset_vect(qelmp, pip, QELMOVRDCF_VPRINCIPAL, prin.data(), n);
    qelm_ovrdset_asset_vect(qelmp, pip, QELMOVRDCF_VINTEREST, intr.data(), n);
    qelm_ovrdset_asset_vect(qelmp, pip, QELMOVRDCF_VCASHFLOW, cf.data(), n);
    qelm_ovrdset_asset_vect(qelmp, pip, QELMOVRDCF_VBALANCE, bal.data(), n);
    qelm_ovrdset_asset_vect(qelmp, pip, QELMOVRDCF_VSCHEDPRINCIPAL, prin.data(), n);
    return 0;
}

// RESEC1 shifting, its pool's first payment dated 20200515, before the
// window of collateral period 1 opens: the first two pool periods are
// received in collateral period 1 and each later one a period early.
TEST(QelmShift, PaymentToPaymentShiftsAnOverriddenPoolAsTheWholeRun)
{
    g_months_per_period = 1;
    g_first_date = 20200515;
    struct Run {
        std::vector<double> group; // principal, interest, balance of group 0 by collateral period
        std::vector<double> s1;    // S1's stored principal, interest, balance by run period
    };
    auto run = [](int force) {
        Run out;
        testsupport::FixtureDeal d("resec", "RESEC1", 1, 20200630, "$_POOL_TO_COLL_SHIFT=YES");
        EXPECT_NE(d.h, nullptr) << d.open_msg();
        if (!d.h) return out;
        d.h->qelm_return_if_error = 1;
        d.h->qelm_override_asset_cf_fcn = host_gives_a_spread;
        d.h->qelm_cashflows_force_conv2pmt = force;
        EXPECT_EQ(d.run_cpr(6.0), 0) << d.msg();
        EXPECT_EQ(d.c->cmo_shift_pool_cfs, 1);
        const MB &mb = d.c->cmo_vgroupp[0]->group_mb;
        for (int k = 0; k <= 24; k++) out.group.insert(out.group.end(), {mb.mb_vprincipal[k], mb.mb_vinterest[k], mb.mb_vbalance[k]});
        for (int k = 0; k < d.h->qelm_run_nmonths; k++) {
            cm_read_tranche_extended(d.c, 1, d.c->cmo_first_curper + k, 0, 1.0);
            const double *r = d.c->cmo_dskiot;
            out.s1.insert(out.s1.end(), {r[0], r[1], r[3]});
        }
        return out;
    };
    const Run whole = run(0), pmt = run(1);
    g_first_date = 20200725;
    ASSERT_FALSE(whole.group.empty());
    // Independently of the engine: collateral period 1 receives half of A's
    // first two periods, period k > 1 half of A's period k + 1 (the thin
    // script's figures).
    const Figures thin = read_figures("figures_cpr6_mode1.txt");
    const testsupport::Expected &a = thin.tr.at("A");
    EXPECT_NEAR(whole.group[3], 0.5 * (a.principal[0] + a.principal[1]), 0.01);
    EXPECT_NEAR(whole.group[4], 0.5 * (a.interest[0] + a.interest[1]), 0.01);
    EXPECT_NEAR(whole.group[5], 0.5 * a.balance[1], 0.01);
    for (int k = 2; k <= 24; k++) {
        SCOPED_TRACE("collateral period " + std::to_string(k));
        EXPECT_NEAR(whole.group[3 * k], 0.5 * a.principal[k], 0.01);
        EXPECT_NEAR(whole.group[3 * k + 1], 0.5 * a.interest[k], 0.01);
        EXPECT_NEAR(whole.group[3 * k + 2], 0.5 * a.balance[k], 0.01);
    }
    // Paid month by month, the pool's periods move alike.
    ASSERT_EQ(whole.group.size(), pmt.group.size());
    for (size_t i = 0; i < whole.group.size(); i++)
        ASSERT_NEAR(pmt.group[i], whole.group[i], 0.005) << "collateral period " << i / 3 << " item " << i % 3;
    ASSERT_EQ(whole.s1.size(), pmt.s1.size());
    for (size_t i = 0; i < whole.s1.size(); i++)
        ASSERT_NEAR(pmt.s1[i], whole.s1[i], 0.005) << "S1 period " << i / 3 + 1 << " item " << i % 3;
}

} // namespace

