// The cash-flow run of the balloon fixture (tests/data/balloon/, the thin
// deal whose pool falls due at age 84) against the figures of
// tests/data/balloon/expected_figures.py (its --data output in
// figures_cpr6_mode1.txt): the pool pays its balance in the balloon period
// and nothing after; both tranches follow it. Nothing expected here is
// computed by the engine.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/results/cmodskio.h"
#include "engine/api/qelm.h"
#include "support/qelm_misc.h"
#include "engine/api/qelm_handle.h"
#include "engine/api/results/qelm_stats.h"
#include "engine/load/cmoinfo.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/records/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_mem.h"

namespace {

const std::string kDir = std::string(TEST_DATA_DIR) + "/balloon/";

struct Flow {
    long date = 0;
    double interest = 0, principal = 0, balance = 0;
};

// The script's figures: the balloon period and its date, the pool's rows,
// each tranche's WAL and flows.
struct Figures {
    int balloon = 0;
    long balloon_date = 0;
    std::vector<Flow> pool; // net interest, principal, end balance
    std::map<std::string, std::vector<Flow>> tr;
    std::map<std::string, double> wal;
};

Figures read_figures()
{
    Figures f;
    std::ifstream in(kDir + "figures_cpr6_mode1.txt");
    EXPECT_TRUE(in.good());
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind;
        ls >> kind;
        if (kind == "balloon_period") {
            ls >> f.balloon >> f.balloon_date;
        } else if (kind == "pool") {
            int k = 0;
            double start = 0;
            Flow r;
            ls >> k >> r.date >> start >> r.interest >> r.principal >> r.balance;
            f.pool.push_back(r);
        } else if (kind == "flow") {
            std::string name;
            int k = 0;
            Flow r;
            ls >> name >> k >> r.date >> r.interest >> r.principal >> r.balance;
            f.tr[name].push_back(r);
        } else if (kind == "A" || kind == "B") {
            std::string what;
            double v = 0;
            ls >> what >> v;
            if (what == "wal") f.wal[kind] = v;
        }
    }
    return f;
}

using testsupport::release_misc_texts;

TEST(QelmCashflows, BalloonDealAgainstTheIndependentFigures)
{
    const Figures fig = read_figures();
    ASSERT_EQ(fig.balloon, 79);
    ASSERT_EQ((int)fig.pool.size(), fig.balloon);

    QELMMISC misc{};
    qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
    const std::string dirs = kDir + "cdi " + kDir + "cdu";
    QELM *h = qelm_deal(&misc, dirs.c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
    ASSERT_NE(h, nullptr) << (misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "");
    h->qelm_return_if_error = 1;
    CMO *c = h->qelm_cmop;
    double v[2] = {0.0, 6.0};
    qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << cm_cmoerrp(c)->cmoerr_msgbuf;

    // The pool: the thin deal's flows until the balloon, its whole balance
    // then, nothing after.
    const GROUP *g = c->cmo_vgroupp[0];
    const MB &mb = g->group_mb;
    const int first = c->cmo_first_curper;
    for (int k = 1; k <= fig.balloon + 3; k++) {
        SCOPED_TRACE("pool, run period " + std::to_string(k));
        const int p = k;
        const Flow e = k <= fig.balloon ? fig.pool[k - 1] : Flow{};
        EXPECT_NEAR(mb.mb_vprincipal[p], e.principal, 0.01);
        EXPECT_NEAR(g->group_vnetint[p], e.interest, 0.01);
        EXPECT_NEAR(mb.mb_vbalance[p], e.balance, 0.01);
        if (testing::Test::HasFailure()) break;
    }
    EXPECT_EQ(cm_curper_to_deal_paydate(c, first - 1 + fig.balloon), fig.balloon_date);

    // Both tranches, period by period, and their average lives.
    const char *names[2] = {"A", "B"};
    for (int t = 1; t <= 2; t++) {
        const std::vector<Flow> &e = fig.tr.at(names[t - 1]);
        for (size_t k = 0; k < e.size() + 3; k++) {
            SCOPED_TRACE(std::string(names[t - 1]) + " period " + std::to_string(k + 1));
            cm_read_tranche_extended(c, t, c->cmo_first_curper + (int)k, 0, 1.0);
            const double *r = c->cmo_dskiot;
            const Flow x = k < e.size() ? e[k] : Flow{};
            EXPECT_NEAR(r[0], x.principal, 0.01);
            EXPECT_NEAR(r[1], x.interest, 0.01);
            EXPECT_NEAR(r[3], x.balance, 0.01);
            if (testing::Test::HasFailure()) break;
        }
        ASSERT_EQ(qelm_stats(h, t, 0.0, QELMPY_YIELD, 5.5), 0);
        EXPECT_NEAR(h->qelmt_wal, fig.wal.at(names[t - 1]), 1e-6) << names[t - 1];
    }
    qelm_free(&h);
    release_misc_texts(misc);
}

} // namespace
