// The host's speed function in a cash-flow run and in the same run
// converted to payment to payment: the deal whose B coupon reads A's
// balance (tests/data/thintbal/, from its update month), run at a flat
// 20 % CPR while the host's function puts the fixture's moving speed
// vector (5 + 3.5 sin(0.9 k) + 0.02 k % CPR, expected_figures.py) in
// force for the pool. Either way the pool is asked once, at its first
// period, and runs on that vector: A's, B's and the residual's flows are
// the script's.
#include <gtest/gtest.h>

#include <vector>

#include "support/fixture_run.h"
#include "support/path_figures.h"

namespace {

struct Host {
    std::vector<double> speeds; // 1-based
    int calls = 0;
};
Host *g_host = nullptr;

void path_speeds(QELM *qelmp, void *, int, int, int, double *)
{
    g_host->calls++;
    CFASSUM *cfa = &qelmp->qelm_cfassum;
    cfa->cfa_speed_type = QELMSPDT_CPR;
    cfa->cfa_n_speeds = (int)g_host->speeds.size() - 1;
    cfa->cfa_vspeeds = g_host->speeds.data();
}

TEST(QelmPmtToPmtSpeedFcn, TheHostIsAskedOncePerPoolAndItsVectorRuns)
{
    const testsupport::Figures fig = testsupport::read_figures("figures_update.txt", "thintbal");
    const testsupport::PathFigures path = testsupport::read_path_figures("figures_update.txt", "thintbal");
    for (int conv : {0, 1}) {
        SCOPED_TRACE(conv ? "converted to payment to payment" : "cash-flow run");
        testsupport::FixtureDeal d("thintbal", "TEST1", 1, 20200630);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        Host host;
        host.speeds.push_back(0.0);
        host.speeds.insert(host.speeds.end(), path.speed.begin(), path.speed.end());
        g_host = &host;
        d.h->qelm_cashflows_force_conv2pmt = conv;
        double flat[2] = {0.0, 20.0};
        qelm_cashflows(d.h, 0, QELMSPDT_CPR, 1, flat, path_speeds, nullptr, QELMCFS_MEMSTORE, nullptr);
        g_host = nullptr;
        ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
        EXPECT_EQ(host.calls, 1);
        const char *names[3] = {"R", "A", "B"};
        for (int t = 0; t <= 2; t++) {
            SCOPED_TRACE(names[t]);
            const testsupport::Expected &e = fig.tr.at(names[t]);
            testsupport::expect_tranche_flows(d.c, t, e.principal, e.interest, e.balance);
        }
    }
}

} // namespace
