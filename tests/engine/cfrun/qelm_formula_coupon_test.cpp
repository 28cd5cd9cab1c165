// Cash-flow runs of thin deals whose figures hang on a deal formula read at
// run time, mode 1, against the figures of each fixture's own script
// (tests/data/<folder>/expected_figures.py --data). Nothing expected here
// is computed by the engine.
//
// - thinsym: tranche B's coupon is a DYNAMIC #var on DBAL and
//   COLL_NETRATE, 5.25 while the bonds owe more than 9,000,000 at the
//   period start and 5.0 after; 6 % CPR. In run period 1 DBAL is the
//   deal's starting balance, 9,500,000, set when the run is set up.
// - thinwac: a second pool at 6.5 net in group 0 and B's coupon
//   COLL_NETRATE(0) - 0.25, the pools' balance-weighted net rate of the
//   period; 6 % CPR. Also at issue (mode 0, settlement 20200130): B's
//   stated coupon AT 5.5 is its known coupon, paid in period 1 and
//   accrued at the settlement (a formula on the collateral has nothing to
//   read when the deal is read).
// - thincollat: thinwac's deal with B's coupon #WAC - 0.25, #WAC a COLLAT
//   WT_BY #var: the loans' NETRATE weighted by their PREVBAL, accumulated
//   loan by loan as the collateral runs; 6 % CPR.
// - thinpv: the deal's PrepayScript prepays the pool at 6 % CPR while
//   PV_POOL of its scheduled cash flow after the period at a flat 7 % is
//   below 0.95 of its balance, and at 12 % where it is not (run periods
//   284 to 329); the run asks for the script speed, so the loan's step
//   callback runs the script in every period.
// The deals with a coupon below the pool's net rate have a residual R
// (tranche number 0) that takes the interest A and B leave.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/records/tranches/cmotranche.h"
#include "support/fixture_run.h"
#include "support/path_figures.h"
#include "support/thin_figures.h"

namespace {

struct Row {
    const char *folder;
    const char *figures;
    bool residual; // the deal has a residual tranche R
    bool script;   // run at the deal's PrepayScript speed, else at 6 % CPR
    int mode = 1;  // the deal mode, settled 20200630 (mode 1) or 20200130 (0)
};

const Row kRows[] = {
    {"thinsym", "figures_cpr6_mode1.txt", true, false},
    {"thinwac", "figures_cpr6_mode1.txt", true, false},
    {"thinwac", "figures_cpr6_mode0.txt", true, false, 0},
    {"thincollat", "figures_cpr6_mode1.txt", true, false},
    {"thinpv", "figures_mode1.txt", false, true},
};

int run_script(testsupport::FixtureDeal &d)
{
    double v[2] = {0.0, 100.0};
    qelm_cashflows(d.h, 0, QELMSPDT_VSCRIPT, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    return cm_cmoerrp(d.c)->cmoerr_errflag;
}

TEST(QelmCashflows, FormulaDrivenThinDealsAgainstTheirScripts)
{
    for (const Row &row : kRows) {
        SCOPED_TRACE(std::string(row.folder) + " " + row.figures);
        const testsupport::Figures fig = testsupport::read_figures(row.figures, row.folder);
        ASSERT_EQ(fig.tr.size(), row.residual ? 3u : 2u);
        testsupport::FixtureDeal d(row.folder, "TEST1", row.mode, row.mode == 0 ? 20200130 : 20200630);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        ASSERT_EQ(row.script ? run_script(d) : d.run_cpr(6.0), 0) << d.msg();
        if (row.script) {
            // The pool's own flows show the switch of speed.
            const std::vector<testsupport::PoolLine> pool = testsupport::read_pool_lines(row.figures, row.folder);
            ASSERT_EQ(pool.size(), 355u);
            const GROUP *g = d.c->cmo_vgroupp[0];
            for (size_t k = 1; k <= pool.size(); k++) {
                SCOPED_TRACE("pool, run period " + std::to_string(k));
                EXPECT_NEAR(g->group_mb.mb_vprincipal[k], pool[k - 1].principal, 0.01);
                EXPECT_NEAR(g->group_vnetint[k], pool[k - 1].net_int, 0.01);
                EXPECT_NEAR(g->group_mb.mb_vbalance[k], pool[k - 1].end, 0.01);
                if (testing::Test::HasFailure()) break;
            }
        }
        testsupport::expect_thin_tranches(d, fig);
        if (row.residual) {
            SCOPED_TRACE("R");
            const testsupport::Expected &r = fig.tr.at("R");
            testsupport::expect_tranche_flows(d.c, 0, r.principal, r.interest, r.balance);
        }
    }
}

} // namespace

// thintbal: tranche B's coupon is IF TBAL("A") > 0 THEN 4.375 ELSE 5.125,
// A's balance when the period's coupons are set; the pool prepays at a
// speed that moves every period, at issue and from the update month. B
// earns 4.375 up to the period in which A retires and 5.125 from the next
// one; A's, B's and the residual's flows of every period, and A's
// retirement period, against tests/data/thintbal/expected_figures.py.
TEST(QelmCashflows, CouponOnAnotherTranchesBalanceStepsWhenItRetires)
{
    const struct {
        int mode;
        long settle;
        const char *figures;
    } rows[] = {{0, 20200130, "figures_issue.txt"}, {1, 20200630, "figures_update.txt"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.figures);
        const testsupport::Figures fig = testsupport::read_figures(row.figures, "thintbal");
        const testsupport::PathFigures path = testsupport::read_path_figures(row.figures, "thintbal");
        testsupport::FixtureDeal d("thintbal", "TEST1", row.mode, row.settle);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        ASSERT_EQ(testsupport::run_on_paths(d, path), 0) << d.msg();
        const int retires = (int)fig.life.at("A_retires");
        int engine_retires = 0;
        for (int k = 1; k <= (int)path.speed.size() && !engine_retires; k++) {
            cm_read_tranche_extended(d.c, 1, d.c->cmo_first_curper + k - 1, 0, 1.0);
            if (d.c->cmo_dskiot[3] < 0.005) engine_retires = k;
        }
        EXPECT_EQ(engine_retires, retires);
        const char *names[3] = {"R", "A", "B"};
        for (int t = 0; t <= 2; t++) {
            SCOPED_TRACE(names[t]);
            const testsupport::Expected &e = fig.tr.at(names[t]);
            ASSERT_EQ(e.interest.size(), path.speed.size());
            testsupport::expect_tranche_flows(d.c, t, e.principal, e.interest, e.balance);
        }
    }
}
