// The ARM deal (tests/data/armnet/): three ARM pools (CMT_1YR with
// lookbacks of 45 and 30 days, LIBOR_6MO; a pool fixed for 16 more
// months; periodic and life caps and floors; net coupons rounded to the
// nearest eighth; payments recast at each reset) under A at COLL_NETRATE(0)
// and B at that less 0.25, paid in sequence, and the residual R. The host's
// index callback gives both indices a path that moves every month and runs
// through every cap and floor; the speed vector moves every period. Run at
// issue and settled from the update month (the path's fixings up to it in
// the update's index history), each pool's flows, which follow every reset,
// the tranches' flows and statistics against the figures of
// tests/data/armnet/expected_figures.py. Nothing expected here is computed
// by the engine.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/fixture_run.h"
#include "engine/collat/cmocollat.h"
#include "support/path_figures.h"
#include "support/pool_rows.h"
#include "support/thin_figures.h"

namespace {

struct PoolPeriod {
    double coupon = 0, principal = 0, net_interest = 0, end = 0;
};

struct ArmFigures {
    testsupport::Figures fig;
    testsupport::PathFigures paths;
    std::map<std::string, std::vector<PoolPeriod>> pool;
    size_t resets = 0;
};

ArmFigures read_arm_figures(const std::string &name)
{
    ArmFigures f;
    f.fig = testsupport::read_figures(name, "armnet");
    f.paths = testsupport::read_path_figures(name, "armnet");
    std::ifstream in(std::string(TEST_DATA_DIR) + "/armnet/" + name);
    for (std::string line; std::getline(in, line);) {
        std::istringstream ls(line);
        std::string kind, what;
        ls >> kind;
        int k = 0;
        long date = 0;
        if (kind == "pool") {
            PoolPeriod p;
            ls >> what >> k >> date >> p.coupon >> p.principal >> p.net_interest >> p.end;
            f.pool[what].push_back(p);
        } else if (kind == "reset") {
            f.resets++;
        }
    }
    return f;
}

// The host's pool callback: a pool projected over the whole run is handed
// over once (period 0) with all its periods in the vectors, which hold the
// deal's vector length.
std::map<std::string, testsupport::PoolRows> seen;
int record_whole_pool(QELM *qelmp, void *pool, int, double *vprinc, double *vint, double *, double *vbalance, int per)
{
    if (per != 0) return 0;
    const int n = qelmp->qelm_cmop->cmo_max_cf_vectsize;
    testsupport::PoolRows &r = seen[static_cast<const POOL_INFO *>(pool)->pi_pnum];
    r.prin.assign(vprinc, vprinc + n);
    r.intr.assign(vint, vint + n);
    r.bal.assign(vbalance, vbalance + n);
    return 0;
}

void expect_arm_run(const char *figures, int mode, long settle)
{
    SCOPED_TRACE(figures);
    const ArmFigures f = read_arm_figures(figures);
    ASSERT_EQ(f.paths.index.size(), 2u);
    ASSERT_EQ(f.pool.size(), 3u);
    ASSERT_GT(f.resets, 90u);
    testsupport::FixtureDeal d("armnet", "TEST1", mode, settle);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    seen.clear();
    qelm_get_collat_cf(d.h, record_whole_pool, nullptr);
    const int rc = testsupport::run_on_paths(d, f.paths);
    qelm_get_collat_cf(d.h, nullptr, nullptr);
    ASSERT_EQ(rc, 0) << d.msg();
    // Each pool's principal, net interest (its balance at the start times
    // its net coupon of the period, which changes at every reset) and end
    // balance.
    for (const auto &[name, rows] : f.pool) {
        SCOPED_TRACE(name);
        const testsupport::PoolRows &got = seen[name];
        ASSERT_GT(got.bal.size(), rows.size());
        for (size_t k = 1; k <= rows.size(); k++) {
            SCOPED_TRACE("run period " + std::to_string(k));
            EXPECT_NEAR(got.prin[k], rows[k - 1].principal, 0.01);
            EXPECT_NEAR(got.intr[k], rows[k - 1].net_interest, 0.01);
            EXPECT_NEAR(got.bal[k], rows[k - 1].end, 0.01);
            if (testing::Test::HasFailure()) break;
        }
    }
    // A and B at the pools' net rate of each period (B less 0.25), R the
    // interest they leave.
    for (const char *t : {"A", "B"}) {
        SCOPED_TRACE(t);
        const testsupport::Expected &e = f.fig.tr.at(t);
        const int no = qelm_tranchenum(d.h, t);
        testsupport::expect_tranche_flows(d.c, no, e.principal, e.interest, e.balance);
        testsupport::expect_tranche_stats(d, no, e);
    }
    const testsupport::Expected &r = f.fig.tr.at("R");
    testsupport::expect_tranche_flows(d.c, 0, r.principal, r.interest, r.balance);
}

TEST(QelmCashflows, ArmPoolsUnderTranchesAtTheirNetRateAtIssue) { expect_arm_run("figures_issue.txt", 0, 20200130); }

TEST(QelmCashflows, ArmPoolsUnderTranchesAtTheirNetRateFromTheUpdate)
{
    expect_arm_run("figures_update.txt", 1, 20210330);
}

} // namespace
