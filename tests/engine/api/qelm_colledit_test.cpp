// The collateral operations of the handle on the thin deal (tests/data/thin:
// POOL1, 9,500,000 at the update, tranches A and B paid sequentially):
// clustering undone, a transaction set applied and undone, and the list
// replaced by itself each give the deal's own flows again; the cluster
// modes, the bond-value modes, the host's cash-flow callbacks and the
// host's override of the collateral flows (tests/data/override: a 120-month
// level-pay schedule, the sequential waterfall and A's yield of the
// independent script expected_figures.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/cmoi_colledit.h"
#include "engine/collat/cmocollat.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmopars_int.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/records/groups/cmogrouptree.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/results/cmodskio.h"
#include "support/cdx_file.h"
#include "support/edit_deal.h"
#include "support/tempdir.h"

namespace {

// Declares groups on an open deal as its file would have declared them:
// the number of each group, -1 for a declaration the reader refused.
std::vector<int> declare_groups(CMO *c, std::initializer_list<const char *> texts)
{
    CmoKeep<decltype(c->cmo_parse_done)> keep_done(c->cmo_parse_done);
    CmoKeep<decltype(c->cmo_group_creation_mode)> keep_mode(c->cmo_group_creation_mode);
    c->cmo_parse_done = 0;
    c->cmo_group_creation_mode = 0;
    std::vector<int> numbers;
    for (const char *text : texts) {
        std::string buf = text;
        char *&cursor = cmopars_cursor(c);
        char *saved = cursor;
        int g = -1;
        CmoTrap trap(c);
        try {
            cursor = buf.data();
            g = pars_group_declaration(c);
            trap.end();
        } catch (const norva::CmoJump &) {
            trap.restore();
        }
        cursor = saved;
        numbers.push_back(g);
    }
    return numbers;
}

using testsupport::EditDeal;

// Tranche t's principal and interest of every run period of the last run.
struct Flows {
    std::vector<double> prin[2], intr[2];
};

Flows read_flows(EditDeal &d, int nper = 60)
{
    Flows f;
    CMO *c = d.c();
    for (int t = 1; t <= 2; t++)
        for (int k = 0; k < nper; k++) {
            cm_read_tranche_extended(c, t, c->cmo_first_curper + k, 0, 1.0);
            f.prin[t - 1].push_back(c->cmo_dskiot[0]);
            f.intr[t - 1].push_back(c->cmo_dskiot[1]);
        }
    return f;
}

void expect_same(const Flows &a, const Flows &b)
{
    for (int t = 0; t < 2; t++)
        for (size_t k = 0; k < a.prin[t].size(); k++) {
            ASSERT_NEAR(a.prin[t][k], b.prin[t][k], 0.005) << "tranche " << t + 1 << " period " << k + 1;
            ASSERT_NEAR(a.intr[t][k], b.intr[t][k], 0.005) << "tranche " << t + 1 << " period " << k + 1;
        }
}

TEST(CollatOps, ClusterThenDeclusterGivesTheOriginalFlows)
{
    EditDeal d("thin", "TEST1", 1, 20200630, true);
    ASSERT_NE(d.h, nullptr) << d.msg();
    ASSERT_EQ(d.run(6.0), 0) << d.msg();
    const Flows before = read_flows(d);
    // After a run the edit starts from the parsed collateral.
    ASSERT_NE(qelm_cluster_pools(d.h, QELMDEAL_SEASONED_WAVG), nullptr) << d.msg();
    EXPECT_EQ(d.c()->cmo_collat_cluster_state, 3);
    ASSERT_EQ(d.run(6.0), 0) << d.msg();
    qelm_decluster_pools(d.h);
    ASSERT_EQ(d.errflag(), 0) << d.msg();
    EXPECT_EQ(d.c()->cmo_collat_cluster_state, 0);
    EXPECT_EQ(d.pools(), (std::vector<std::string>{"POOL1"}));
    ASSERT_EQ(d.run(6.0), 0) << d.msg();
    expect_same(before, read_flows(d));
}

TEST(CollatOps, ClusterModes)
{
    EditDeal d("thin", "TEST1", 1, 20200630, true);
    ASSERT_NE(d.h, nullptr) << d.msg();
    for (int mode : {0, 1, 4, 7}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(qelm_cluster_pools(d.h, mode), nullptr);
        EXPECT_EQ(d.text(), "QELM_CLUSTER_POOLS: ACCEPTS ONLY QELMDEAL_SEASONED_WAVG OR QELMDEAL_SEASONED_CLUSTERS");
        EXPECT_EQ(d.c()->cmo_collat_cluster_state, 0);
    }
    // Mode 6 is accepted.
    ASSERT_NE(qelm_cluster_pools(d.h, QELMDEAL_OPTIMAL_CLUSTERS), nullptr) << d.msg();
    ASSERT_EQ(d.run(6.0), 0) << d.msg();
}

TEST(CollatOps, OptimalModeLeavesCollateralThatIsNotPlain)
{
    EditDeal d("thin", "TEST1", 1, 20200630, true);
    ASSERT_NE(d.h, nullptr) << d.msg();
    d.c()->cmo_has_piserv = 1; // pools with servicing records are not plain
    POOL_INFO *head = d.c()->cmo_mpip;
    EXPECT_EQ(qelm_cluster_pools(d.h, QELMDEAL_OPTIMAL_CLUSTERS), &d.c()->cmo_mpip) << d.msg();
    d.c()->cmo_has_piserv = 0;
    EXPECT_EQ(d.c()->cmo_mpip, head);
    EXPECT_EQ(d.c()->cmo_collat_cluster_state, 0);
}

TEST(CollatOps, TransactionSetAppliedAndUndone)
{
    EditDeal d("thin", "TEST1", 1, 20200630);
    ASSERT_NE(d.h, nullptr) << d.msg();
    testsupport::TempDir dir;
    ASSERT_EQ(d.run(6.0), 0) << d.msg();
    const Flows before = read_flows(d);
    const std::string path = dir / "set1.cdx";
    testsupport::write_cdx(path, {{"SELL", std::to_string((long)d.c()->cmo_latest_coll_paydate), "1000000", 100.0,
                                   "POOL1"}});
    ASSERT_EQ(qelm_apply_collat_transact_set(d.h, path.c_str(), nullptr, QELMPROCESS_TRANSACT_NEW, 1), 0) << d.msg();
    EXPECT_EQ(d.h->qelm_last_transact_set, 1);
    // 1,000,000 of original face at factor 0.95 sold.
    EXPECT_NEAR(cm_pip_balance(d.pool("POOL1")), 9500000.0 - 950000.0, 1e-6);
    ASSERT_EQ(qelm_apply_collat_transact_set(d.h, nullptr, nullptr, QELMPROCESS_TRANSACT_UNDO, 1), 0) << d.msg();
    EXPECT_EQ(d.h->qelm_last_transact_set, 0);
    ASSERT_EQ(d.run(6.0), 0) << d.msg();
    expect_same(before, read_flows(d));
}

TEST(CollatOps, ReplaceWithTheSameListKeepsListAndStage)
{
    EditDeal d("thin", "TEST1", 1, 20200630);
    ASSERT_NE(d.h, nullptr) << d.msg();
    ASSERT_EQ(d.run(6.0), 0) << d.msg();
    const Flows before = read_flows(d);
    const int stage = d.h->qelm_run_state;
    ASSERT_GT(stage, 1);
    POOL_INFO *list = d.c()->cmo_mpip;
    // free_old is not taken for the list the deal holds (the sanitizer build
    // would see the freed pools read).
    ASSERT_EQ(qelm_replace_collat_list(d.h, list, 1, 0), 0) << d.msg();
    EXPECT_EQ(d.c()->cmo_mpip, list);
    EXPECT_EQ(d.c()->cmo_npools, 1);
    EXPECT_EQ(d.h->qelm_run_state, stage);
    EXPECT_EQ(d.pools(), (std::vector<std::string>{"POOL1"}));
    ASSERT_EQ(d.run(6.0), 0) << d.msg();
    expect_same(before, read_flows(d));
    // Bit 1: the list again without the loan-data work.
    ASSERT_EQ(qelm_replace_collat_list(d.h, list, 0, QELM_REPLACE_COLLAT_NO_POSTPROC), 0) << d.msg();
    EXPECT_EQ(d.h->qelm_run_state, stage);
    ASSERT_EQ(d.run(6.0), 0) << d.msg();
    expect_same(before, read_flows(d));
}

TEST(CollatOps, ReplaceRefusesAnEmptyList)
{
    EditDeal d("thin", "TEST1", 1, 20200630);
    ASSERT_NE(d.h, nullptr) << d.msg();
    EXPECT_EQ(qelm_replace_collat_list(d.h, nullptr, 1, 0), 1);
    EXPECT_EQ(d.text(), "QELM_REPLACE_COLLAT_LIST:  new list is empty");
    EXPECT_EQ(d.pools(), (std::vector<std::string>{"POOL1"}));
}

TEST(CollatOps, BondValueModes)
{
    EditDeal d("thin", "TEST1", 1, 20200630);
    ASSERT_NE(d.h, nullptr) << d.msg();
    CMO *c = d.c();
    struct Row {
        int mode;
        int use_bv, switchable;
    } rows[] = {
        {QELM_USE_BV_SWITCHABLE_ON, 0, 1}, {QELM_USE_BV_ON, 1, 1},  {QELM_USE_BV_SWITCHABLE_OFF, 1, 0},
        {0, 0, 0},                         {QELM_USE_BV_ON, 1, 0},  {-1, 0, 0},
        {QELM_USE_BV_ON, 1, 0},            {5, 0, 0}, // the thin deal's collateral has no bond-value mark
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.mode);
        qelm_use_bv_coll(d.h, r.mode);
        ASSERT_EQ(d.errflag(), 0) << d.msg();
        EXPECT_EQ(c->cmo_use_bv_coll, r.use_bv);
        EXPECT_EQ(c->cmo_bv_coll_switchable, r.switchable);
        if (!r.use_bv) {
            EXPECT_GT(d.h->qelm_run_nmonths, 0);
        }
    }
}

// The host's callbacks: the pool callback sees POOL1's vectors in the run;
// with only a collateral callback no pool forwarder is installed.
struct Seen {
    int pool_calls = 0, coll_calls = 0;
    double first_prin = 0.0;
};
Seen g_seen;

int pool_cb(QELM *, void *pool, int, double *vprinc, double *, double *, double *, int per)
{
    g_seen.pool_calls++;
    (void)per;
    if (vprinc && pool && std::string(((POOL_INFO *)pool)->pi_pnum) == "POOL1")
        g_seen.first_prin = std::max(g_seen.first_prin, vprinc[1]);
    return 0;
}
int coll_cb(QELM *, void *, int, double *, double *, double *, double *, int)
{
    g_seen.coll_calls++;
    return 0;
}

TEST(CollatOps, HostCashFlowCallbacks)
{
    EditDeal d("thin", "TEST1", 1, 20200630);
    ASSERT_NE(d.h, nullptr) << d.msg();
    g_seen = Seen{};
    qelm_get_collat_cf(d.h, nullptr, coll_cb);
    ASSERT_EQ(d.errflag(), 0) << d.msg();
    EXPECT_EQ(d.c()->cmo_pool_cf_fcn, nullptr);
    EXPECT_NE(d.c()->cmo_coll_cf_fcn, nullptr);
    ASSERT_EQ(d.run(6.0), 0) << d.msg();
    EXPECT_EQ(g_seen.pool_calls, 0);
    EXPECT_GE(g_seen.coll_calls, 1);

    g_seen = Seen{};
    qelm_get_collat_cf(d.h, pool_cb, nullptr);
    ASSERT_EQ(d.errflag(), 0) << d.msg();
    EXPECT_EQ(d.c()->cmo_coll_cf_fcn, nullptr);
    ASSERT_EQ(d.run(6.0), 0) << d.msg();
    EXPECT_GT(g_seen.pool_calls, 0);
    // Period 1 of POOL1 at 6 CPR (tests/data/thin/figures_cpr6_mode1.txt):
    // 9,500,000 at 6.0 over 355 months pays 9,745.10 scheduled and
    // (9,500,000 - 9,745.10) x (1 - 0.94^(1/12)) = 48,808.50 prepaid.
    EXPECT_NEAR(g_seen.first_prin, 9745.10 + 48808.50, 0.01);
    qelm_get_collat_cf(d.h, nullptr, nullptr);
}

// The override's figures of tests/data/override/figures.txt.
struct OverrideRow {
    double prin, intr, bal, a_prin, a_int, b_prin, b_int;
};
double g_a_yield_at_100 = 0.0;
std::vector<OverrideRow> override_rows()
{
    std::vector<OverrideRow> v;
    std::ifstream in(std::string(TEST_DATA_DIR) + "/override/figures.txt");
    EXPECT_TRUE(in.good());
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        if (line.rfind("A_yield_at_100 ", 0) == 0) {
            std::string tag;
            ls >> tag >> g_a_yield_at_100;
            continue;
        }
        int k;
        OverrideRow r;
        ls >> k >> r.prin >> r.intr >> r.bal >> r.a_prin >> r.a_int >> r.b_prin >> r.b_int;
        v.push_back(r);
    }
    return v;
}

TEST(CollatOverride, LevelPayScheduleRunsTheSequentialWaterfall)
{
    EditDeal d("thin", "TEST1", 1, 20200630);
    ASSERT_NE(d.h, nullptr) << d.msg();
    const std::vector<OverrideRow> rows = override_rows();
    ASSERT_EQ(rows.size(), 121u);
    const int n = (int)rows.size() - 1;
    std::vector<double> vp, vi, vb;
    for (const OverrideRow &r : rows) vp.push_back(r.prin), vi.push_back(r.intr), vb.push_back(r.bal);
    qelm_override_coll_cf(d.h, n, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr);
    ASSERT_EQ(d.errflag(), 0) << d.msg();
    qelm_override_coll_cf(d.h, n, 0, vp.data(), vi.data(), nullptr, vb.data(), nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr);
    ASSERT_EQ(d.errflag(), 0) << d.msg();
    EXPECT_EQ(d.h->qelm_override_coll_remterm, n);

    // The group reads back as given, the cash flow being principal + interest.
    std::vector<double> bp(n + 1), bi(n + 1), bc(n + 1), bb(n + 1);
    qelm_override_coll_cf(d.h, n, ~0, bp.data(), bi.data(), bc.data(), bb.data(), nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr);
    ASSERT_EQ(d.errflag(), 0) << d.msg();
    for (int k = 0; k <= n; k++) {
        ASSERT_NEAR(bp[k], rows[k].prin, 1e-6) << k;
        ASSERT_NEAR(bi[k], rows[k].intr, 1e-6) << k;
        ASSERT_NEAR(bc[k], rows[k].prin + rows[k].intr, 1e-6) << k;
        ASSERT_NEAR(bb[k], rows[k].bal, 1e-6) << k;
    }

    double v[2] = {0.0, 6.0};
    qelm_cashflows(d.h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(d.errflag(), 0) << d.msg();
    CMO *c = d.c();
    for (int k = 1; k <= n; k++) {
        cm_read_tranche_extended(c, 1, c->cmo_first_curper + k - 1, 0, 1.0);
        ASSERT_NEAR(c->cmo_dskiot[0], rows[k].a_prin, 0.01) << "A period " << k;
        ASSERT_NEAR(c->cmo_dskiot[1], rows[k].a_int, 0.01) << "A period " << k;
        cm_read_tranche_extended(c, 2, c->cmo_first_curper + k - 1, 0, 1.0);
        ASSERT_NEAR(c->cmo_dskiot[0], rows[k].b_prin, 0.01) << "B period " << k;
        ASSERT_NEAR(c->cmo_dskiot[1], rows[k].b_int, 0.01) << "B period " << k;
    }
    // A's yield at a clean price of 100.
    ASSERT_GT(g_a_yield_at_100, 0.0);
    ASSERT_EQ(qelm_stats(d.h, 1, 0.0, QELMPY_PRICE, 100.0), 0) << d.msg();
    EXPECT_NEAR(d.h->qelmt_yield, g_a_yield_at_100, 1e-6);
}

TEST(CollatOverride, Refusals)
{
    EditDeal d("thin", "TEST1", 1, 20200630);
    ASSERT_NE(d.h, nullptr) << d.msg();
    const int M = d.c()->cmo_max_cf_vectsize;
    std::vector<double> p(M + 21, 0.0), s(M + 21, 0.0);
    p[1] = 100.0;
    char max_msg[200];
    snprintf(max_msg, sizeof max_msg,
             "For deal TEST1 qelm_override_coll_cf rem_term(%d) exceeds maximum cashflow vector size(%d) ", M, M);
    struct Row {
        const char *what;
        int rem_term;
        double p0;
        bool sched_only;
        std::string msg;
    } rows[] = {
        {"rem_term at the maximum", M, 0.0, false, max_msg},
        {"element 0 holds 1e-4", 3, 1e-4, false, "CMO_UPDATE_COLL_CF: vprinc[0]&vint[0]&vcf[0] must be 0.0"},
        {"element 0 holds 4e-5", 3, 4e-5, false, ""},
        {"scheduled principal without prepaid", 3, 0.0, true,
         "CMOI_FORCE: Either vprinc or vschedp&vprepayp must be nonNull"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        p[0] = r.p0;
        if (r.sched_only)
            qelm_override_coll_cf(d.h, r.rem_term, 0, nullptr, nullptr, nullptr, nullptr, nullptr, s.data(), nullptr,
                                  nullptr, nullptr, nullptr);
        else
            qelm_override_coll_cf(d.h, r.rem_term, 0, p.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr);
        if (r.msg.empty())
            EXPECT_EQ(d.errflag(), 0) << d.msg();
        else
            EXPECT_EQ(d.text(), r.msg);
    }
    // No group 7.
    qelm_override_coll_cf(d.h, 3, 7, p.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr);
    EXPECT_NE(d.errflag(), 0);
}

// A deal that treats negative losses as RPL starts a fresh set of
// overrides like any other: the reset goes through, and the override reads
// back as given (principal 10, 20, 30 without a balance: 60, 50, 30, 0).
TEST(CollatOverride, ResetInADealWithLossTreatments)
{
    EditDeal d("thin", "TEST1", 1, 20200630);
    ASSERT_NE(d.h, nullptr) << d.msg();
    d.c()->cmo_treat_negative_as_rpl = 1;
    qelm_override_coll_cf(d.h, 3, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr);
    ASSERT_EQ(d.errflag(), 0) << d.msg();
    std::vector<double> p = {0.0, 10.0, 20.0, 30.0};
    qelm_override_coll_cf(d.h, 3, 0, p.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr);
    ASSERT_EQ(d.errflag(), 0) << d.msg();
    std::vector<double> bp(4), bb(4);
    qelm_override_coll_cf(d.h, 3, ~0, bp.data(), nullptr, nullptr, bb.data(), nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr);
    ASSERT_EQ(d.errflag(), 0) << d.msg();
    EXPECT_EQ(bp, p);
    EXPECT_EQ(bb, (std::vector<double>{60.0, 50.0, 30.0, 0.0}));
    d.c()->cmo_treat_negative_as_rpl = 0;
}

// Host-supplied collateral in the two groups of the two-group deal reaches
// group 0, which holds no pool of its own, in every period of the host's
// term: tranche A, paid first from group 0's principal, gets the sum of the
// two groups' principal (1,234.56 + 987.65 = 2,222.21, 2,345.67 + 876.54
// = 3,222.21, 3,456.78 + 765.43 = 4,222.21).
TEST(CollatOverride, HostFlowsOfTwoGroupsReachTheirParentInEveryPeriod)
{
    EditDeal d("twogroup", "TEST2G", 1, 20200630);
    ASSERT_NE(d.h, nullptr) << d.msg();
    qelm_override_coll_cf(d.h, 3, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr);
    ASSERT_EQ(d.errflag(), 0) << d.msg();
    // Interest above the tranches' coupons (27,500.00 and 18,333.33 a month).
    std::vector<double> p1 = {0.0, 1234.56, 2345.67, 3456.78}, p2 = {0.0, 987.65, 876.54, 765.43};
    std::vector<double> i1 = {0.0, 30000.0, 30000.0, 30000.0}, i2 = {0.0, 25000.0, 25000.0, 25000.0};
    for (int g : {1, 2}) {
        qelm_override_coll_cf(d.h, 3, g, (g == 1 ? p1 : p2).data(), (g == 1 ? i1 : i2).data(), nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_EQ(d.errflag(), 0) << d.msg();
    }
    double v[2] = {0.0, 6.0};
    qelm_cashflows(d.h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(d.errflag(), 0) << d.msg();
    CMO *c = d.c();
    const double a_prin[] = {2222.21, 3222.21, 4222.21};
    for (int k = 1; k <= 3; k++) {
        cm_read_tranche_extended(c, 1, c->cmo_first_curper + k - 1, 0, 1.0);
        EXPECT_NEAR(c->cmo_dskiot[0], a_prin[k - 1], 0.005) << "A period " << k;
    }
}

// The override figures of the two-pool deal (tests/data/ovrdserv/figures.txt
// of its expected_figures.py).
struct ServFigures {
    double servicing = 0.0;
    std::vector<double> pa, ia, ba, b2a, pb, ib, bb, adj, rate;
    // Periods 1 .. 6 (entry 0 unused).
    std::vector<double> gross, net, servcash, add_bal, add_bal2, add_gross, add_net_rate, add_net_own;
};

ServFigures serv_figures()
{
    ServFigures f;
    std::ifstream in(std::string(TEST_DATA_DIR) + "/ovrdserv/figures.txt");
    EXPECT_TRUE(in.good());
    for (auto *v : {&f.gross, &f.net, &f.servcash, &f.add_bal, &f.add_bal2, &f.add_gross, &f.add_net_rate,
                    &f.add_net_own})
        v->push_back(0.0);
    std::string line, tag;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        int k;
        double x[6];
        ls >> tag;
        if (tag == "servicing") {
            ls >> f.servicing;
        } else if (tag == "in_a") {
            ls >> k >> x[0] >> x[1] >> x[2] >> x[3];
            f.pa.push_back(x[0]), f.ia.push_back(x[1]), f.ba.push_back(x[2]), f.b2a.push_back(x[3]);
        } else if (tag == "in_b") {
            ls >> k >> x[0] >> x[1] >> x[2] >> x[3] >> x[4];
            f.pb.push_back(x[0]), f.ib.push_back(x[1]), f.bb.push_back(x[2]), f.adj.push_back(x[3]);
            f.rate.push_back(x[4]);
        } else if (tag == "replace") {
            ls >> k >> x[0] >> x[1] >> x[2];
            f.gross.push_back(x[0]), f.net.push_back(x[1]), f.servcash.push_back(x[2]);
        } else if (tag == "add") {
            ls >> k >> x[0] >> x[1] >> x[2] >> x[3] >> x[4];
            f.add_bal.push_back(x[0]), f.add_bal2.push_back(x[1]), f.add_gross.push_back(x[2]);
            f.add_net_rate.push_back(x[3]), f.add_net_own.push_back(x[4]);
        }
    }
    return f;
}

// The engine's made-up pool is a copy of the group's model pool (its
// weighted-average pool): without a net coupon of the host's the net coupon
// is the gross less the pools' balance-weighted servicing of 0.3287, and
// the servicing cash is that rate on the balance before; the second
// balance comes back as given. When the options give the group's
// servicing-fee amounts themselves, the pool takes no servicing rate: the
// net coupon is the gross and the servicing cash 0.
TEST(CollatOverride, MadeUpPoolTakesTheModelPoolsServicing)
{
    const ServFigures f = serv_figures();
    ASSERT_EQ(f.ba.size(), 7u);
    ASSERT_EQ(f.net.size(), 7u);
    const int n = 6;
    for (bool fee_amounts : {false, true}) {
        SCOPED_TRACE(fee_amounts ? "the options give servicing-fee amounts" : "no options");
        EditDeal d("ovrdserv", "OVRD1", 1, 20200630);
        ASSERT_NE(d.h, nullptr) << d.msg();
        std::vector<double> p = f.pa, in = f.ia, bal = f.ba, bal2 = f.b2a, fees = {0.0, 310.5, 305.25, 300.125, 295.0,
                                                                                  290.75, 286.5};
        QELM_COLL_CF_OVERRIDE o{};
        o.qccfo_vgroup[QELM_CCFO_GV_SERVFEE] = fees.data();
        qelm_override_coll_cf(d.h, n, 0, p.data(), in.data(), nullptr, bal.data(), bal2.data(), nullptr, nullptr,
                              nullptr, nullptr, fee_amounts ? &o : nullptr);
        ASSERT_EQ(d.errflag(), 0) << d.msg();
        std::vector<double> bb(n + 1), bb2(n + 1), gross(n + 1), net(n + 1), servcash(n + 1), fee_back(n + 1);
        QELM_COLL_CF_OVERRIDE r{};
        r.qccfo_vgross_coupon = gross.data();
        r.qccfo_vnet_coupon = net.data();
        r.qccfo_vgroup[QELM_CCFO_GV_SERVCASH] = servcash.data();
        r.qccfo_vgroup[QELM_CCFO_GV_SERVFEE] = fee_back.data();
        qelm_override_coll_cf(d.h, n, ~0, nullptr, nullptr, nullptr, bb.data(), bb2.data(), nullptr, nullptr,
                              nullptr, nullptr, &r);
        ASSERT_EQ(d.errflag(), 0) << d.msg();
        for (int k = 1; k <= n; k++) {
            SCOPED_TRACE(k);
            EXPECT_NEAR(bb[k], f.ba[k], 1e-6);
            EXPECT_NEAR(bb2[k], f.b2a[k], 1e-6);
            EXPECT_NEAR(gross[k], f.gross[k], 1e-8);
            EXPECT_NEAR(net[k], fee_amounts ? f.gross[k] : f.net[k], 1e-8);
            EXPECT_NEAR(servcash[k], fee_amounts ? 0.0 : f.servcash[k], 1e-6);
            EXPECT_NEAR(fee_back[k], fee_amounts ? fees[k] : 0.0, 1e-9);
        }
    }
}

// The ARM deal's model pool (tests/data/armnet at its update month 2103:
// ARM1 3,756,172.50 at 0.375 servicing, ARM2 2,080,356.30 and ARM3
// 2,030,864.00 at 0.25) has ARM terms: the made-up pool gets fresh ones and
// the host's coupons. Its servicing is the pools' balance-weighted
// 2,436,369.7625 / 7,867,392.80 = 0.3096792..., so an interest of 28,000 on
// 7,000,000 (gross 4.8) nets 4.4903208...
TEST(CollatOverride, MadeUpPoolOfAnArmDeal)
{
    EditDeal d("armnet", "TEST1", 1, 20210330);
    ASSERT_NE(d.h, nullptr) << d.msg();
    std::vector<double> p = {0.0, 40000.0, 42000.0}, in = {0.0, 28000.0, 27720.0}, bal = {7000000.0, 6960000.0, 6918000.0};
    qelm_override_coll_cf(d.h, 2, 0, p.data(), in.data(), nullptr, bal.data(), nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr);
    ASSERT_EQ(d.errflag(), 0) << d.msg();
    std::vector<double> gross(3), net(3);
    QELM_COLL_CF_OVERRIDE r{};
    r.qccfo_vgross_coupon = gross.data();
    r.qccfo_vnet_coupon = net.data();
    qelm_override_coll_cf(d.h, 2, ~0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          &r);
    ASSERT_EQ(d.errflag(), 0) << d.msg();
    const double s = 2436369.7625 / 7867392.80;
    EXPECT_NEAR(gross[1], 4.8, 1e-12);
    EXPECT_NEAR(net[1], 4.8 - s, 1e-9);
    EXPECT_NEAR(gross[2], 27720.0 * 1200.0 / 6960000.0, 1e-12);
    EXPECT_NEAR(net[2], 27720.0 * 1200.0 / 6960000.0 - s, 1e-9);
}

// An adding set of overrides: schedule A on the engine's pool with a second
// balance, then schedule B on a host pool (net 5.2, servicing 0.3) with a
// balance adjustment. The group's balance is the two balances, its second
// (performing) balance A's second balance and B's balance less the
// adjustment, and its net coupon weighs A's gross less the model pool's
// servicing with B's rate: the options' rate vector, or the pool's own
// net rate without one.
TEST(CollatOverride, AddingHostPoolTakesItsRateAndPerformingBalance)
{
    const ServFigures f = serv_figures();
    ASSERT_EQ(f.bb.size(), 7u);
    ASSERT_EQ(f.add_net_own.size(), 7u);
    const int n = 6;
    for (bool rates : {true, false}) {
        SCOPED_TRACE(rates ? "with the options' rate vector" : "without it");
        EditDeal d("ovrdserv", "OVRD1", 1, 20200630);
        ASSERT_NE(d.h, nullptr) << d.msg();
        qelm_override_coll_cf(d.h, n, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr);
        ASSERT_EQ(d.errflag(), 0) << d.msg();
        std::vector<double> pa = f.pa, ia = f.ia, ba = f.ba, b2a = f.b2a;
        qelm_override_coll_cf(d.h, n, 0, pa.data(), ia.data(), nullptr, ba.data(), b2a.data(), nullptr, nullptr,
                              nullptr, nullptr, nullptr);
        ASSERT_EQ(d.errflag(), 0) << d.msg();
        std::vector<double> pb = f.pb, ib = f.ib, bb = f.bb, adj = f.adj, rate = f.rate;
        POOL_INFO host{};
        host.pi_groupno = 0;
        host.pi_pct_princ = host.pi_pct_int = 100.0;
        host.pi_factors[0] = 1.0;
        host.pi_coupon = 5.2;
        host.pi_servfee = 0.3;
        QELM_COLL_CF_OVERRIDE o{};
        o.qccfo_pip = &host;
        o.qccfo_vbal_adj = adj.data();
        if (rates) o.qccfo_vrate = rate.data();
        qelm_override_coll_cf(d.h, n, 0, pb.data(), ib.data(), nullptr, bb.data(), nullptr, nullptr, nullptr, nullptr,
                              nullptr, &o);
        ASSERT_EQ(d.errflag(), 0) << d.msg();
        std::vector<double> back(n + 1), back2(n + 1), gross(n + 1), net(n + 1);
        QELM_COLL_CF_OVERRIDE r{};
        r.qccfo_vgross_coupon = gross.data();
        r.qccfo_vnet_coupon = net.data();
        qelm_override_coll_cf(d.h, n, ~0, nullptr, nullptr, nullptr, back.data(), back2.data(), nullptr, nullptr,
                              nullptr, nullptr, &r);
        ASSERT_EQ(d.errflag(), 0) << d.msg();
        for (int k = 1; k <= n; k++) {
            SCOPED_TRACE(k);
            EXPECT_NEAR(back[k], f.add_bal[k], 1e-6);
            EXPECT_NEAR(back2[k], f.add_bal2[k], 1e-6);
            EXPECT_NEAR(gross[k], f.add_gross[k], 1e-8);
            EXPECT_NEAR(net[k], rates ? f.add_net_rate[k] : f.add_net_own[k], 1e-8);
        }
    }
}

// A read-back after a run splits the group's principal as its scheduled
// and prepaid amounts read (tests/data/balloon, run at CPR 6 from the
// update month; figures_split_cpr6_mode1.txt of its expected_figures.py
// --split): each period's level part is scheduled, the prepayments
// prepaid, and in the balloon period 79 the part of the balloon payment the
// pool's balloon schedule classes as balloon would come out of the
// scheduled principal: the deal's default schedule, SCHED_ALL for this
// agency deal, classes none of it, so the whole balance is scheduled.
TEST(CollatOverride, ReadBackSplitsScheduledAndPrepaidPrincipal)
{
    std::vector<double> sched(1, 0.0), prepaid(1, 0.0);
    std::ifstream in(std::string(TEST_DATA_DIR) + "/balloon/figures_split_cpr6_mode1.txt");
    ASSERT_TRUE(in.good());
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("split ", 0) != 0) continue;
        std::istringstream ls(line.substr(6));
        int k;
        double s, y;
        ls >> k >> s >> y;
        ASSERT_EQ(k, (int)sched.size());
        sched.push_back(s), prepaid.push_back(y);
    }
    ASSERT_EQ(sched.size(), 80u);
    EditDeal d("balloon", "TEST1", 1, 20200630);
    ASSERT_NE(d.h, nullptr) << d.msg();
    ASSERT_EQ(d.run(6.0), 0) << d.msg();
    const int n = 81;
    std::vector<double> bp(n + 1), bs(n + 1), by(n + 1);
    qelm_override_coll_cf(d.h, n, ~0, bp.data(), nullptr, nullptr, nullptr, nullptr, bs.data(), by.data(), nullptr,
                          nullptr, nullptr);
    ASSERT_EQ(d.errflag(), 0) << d.msg();
    for (int k = 1; k <= n; k++) {
        SCOPED_TRACE(k);
        const double s = k < 80 ? sched[k] : 0.0, y = k < 80 ? prepaid[k] : 0.0;
        EXPECT_NEAR(bs[k], s, 0.005);
        EXPECT_NEAR(by[k], y, 0.005);
        EXPECT_NEAR(bp[k], s + y, 0.005);
    }
}

// The options record's group vectors: an adding call onto an element that
// holds the marker stores the value; a balance vector is left to the
// calls that do not add; a read-back of a vector the group lacks keeps
// the host's marked elements and zeroes the rest.
TEST(CollatOverride, OptionsRecordVectors)
{
    EditDeal d("thin", "TEST1", 1, 20200630);
    ASSERT_NE(d.h, nullptr) << d.msg();
    CMO *c = d.c();
    GROUP *gp = cm_groupp(c, 0);
    ASSERT_NE(gp, nullptr);
    std::vector<double> loss = {0.0, 5.0, 7.0, 0.0}, perf = {900.0, 800.0, 700.0, 600.0};
    QELM_COLL_CF_OVERRIDE o{};
    o.qccfo_vgroup[QELM_CCFO_GV_LOSS_PRINC] = loss.data();
    o.qccfo_vgroup[QELM_CCFO_GV_PERF_BALANCE] = perf.data();
    CmoTrap trap(c);
    try {
        double **lp = &gp->group_mb.mb_vlossprincipal;
        cmoi_override_misc(c, &o, 0, 3, 0, 1.0, 1.0);
        ASSERT_NE(*lp, nullptr);
        EXPECT_EQ((*lp)[2], 7.0);
        (*lp)[1] = CMOI_OVERRIDE_UNSET;
        const double perf_before = gp->group_mb.mb_vperf_balance[1];
        cmoi_override_misc(c, &o, 0, 3, 1, 2.0, 1.0);
        EXPECT_EQ((*lp)[1], 10.0);              // the marker replaced by 2 x 5
        EXPECT_EQ((*lp)[2], 21.0);              // 7 + 2 x 7
        EXPECT_EQ(gp->group_mb.mb_vperf_balance[1], perf_before); // balances not added
        trap.end();
    } catch (const norva::CmoJump &) {
        trap.restore();
        FAIL() << d.msg();
    }
    std::vector<double> back = {1.0, CMOI_OVERRIDE_UNSET, 3.0, 4.0};
    QELM_COLL_CF_OVERRIDE r{};
    r.qccfo_vgroup[QELM_CCFO_GV_DRAWS] = back.data(); // read while the group keeps no draws
    std::vector<double> bp(4);
    double *draws = gp->group_mb.mb_vdraws;
    gp->group_mb.mb_vdraws = nullptr;
    qelm_override_coll_cf(d.h, 3, ~0, bp.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, &r);
    gp->group_mb.mb_vdraws = draws;
    ASSERT_EQ(d.errflag(), 0) << d.msg();
    EXPECT_EQ(back, (std::vector<double>{0.0, CMOI_OVERRIDE_UNSET, 0.0, 0.0}));
}

// In a whole-loan deal the options record of an adding override also
// reaches the subset groups the made-up pool belongs to at the starting
// point: all of it for an ordinary subset group, none of it for a PNOTE
// group, and nothing for a group whose formula leaves the pool out.
TEST(CollatOverride, OptionsRecordReachesSubsetGroups)
{
    EditDeal d("thin", "TEST1", 1, 20200630);
    ASSERT_NE(d.h, nullptr) << d.msg();
    CMO *c = d.c();
    c->cmo_category = CMO_CATEGORY_WL;
    const std::vector<int> g = declare_groups(
        c, {"\"IN\" SUBSET FORMULA 1 = 0", "\"OUT\" SUBSET FORMULA 0 = 0", "\"NOTE\" SUBSET PNOTE \"N1\" = 0"});
    const int in = g[0], out = g[1], note = g[2];
    ASSERT_GT(in, 0) << d.msg();
    ASSERT_GT(out, 0) << d.msg();
    ASSERT_GT(note, 0) << d.msg();

    std::vector<double> p = {0.0, 10.0, 20.0, 30.0}, loss = {0.0, 5.0, 7.0, 0.0};
    QELM_COLL_CF_OVERRIDE o{};
    o.qccfo_vgroup[QELM_CCFO_GV_LOSS_PRINC] = loss.data();
    qelm_override_coll_cf(d.h, 3, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr);
    ASSERT_EQ(d.errflag(), 0) << d.msg();
    qelm_override_coll_cf(d.h, 3, 0, p.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          &o);
    ASSERT_EQ(d.errflag(), 0) << d.msg();
    auto loss_of = [&](int g) {
        const double *v = cm_groupp(c, g)->group_mb.mb_vlossprincipal;
        return v ? std::vector<double>(v, v + 4) : std::vector<double>(4, 0.0);
    };
    EXPECT_EQ(loss_of(0), loss);
    EXPECT_EQ(loss_of(in), loss);
    EXPECT_EQ(loss_of(note), std::vector<double>(4, 0.0));
    EXPECT_EQ(loss_of(out), std::vector<double>(4, 0.0));
}

// An adding override accumulates the made-up pool into the deal's
// collateral #vars period by period, at the pool's whole balance: principal
// of 10, 20 and 30 leaves 50, 30 and 0 after periods 1 to 3, so a
// WT_BY_CURBAL #var gains the weights 50 and 30 (a balance of 0 weighs
// nothing); a host pool held at 50 percent stands for twice its flows,
// and the deal weighs its 50 percent share of that balance (100 x 0.5,
// 60 x 0.5). An
// override that replaces the group's flows (no reset call before it) takes
// no loan into the #vars.
TEST(CollatOverride, AddingOverrideFillsCollateralDefineVariables)
{
    struct Row {
        const char *what;
        bool reset;
        double host_pct; // 0: the engine's own made-up pool
        std::vector<double> weights; // periods 0 .. 3
    } rows[] = {
        {"own pool", true, 0.0, {0.0, 50.0, 30.0, 0.0}},
        {"host pool at 50 percent", true, 50.0, {0.0, 50.0, 30.0, 0.0}},
        {"replacing override", false, 0.0, {0.0, 0.0, 0.0, 0.0}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        EditDeal d("thin", "TEST1", 1, 20200630);
        ASSERT_NE(d.h, nullptr) << d.msg();
        CMO *c = d.c();
        // A DEFINE COLLAT WT_BY_CURBAL #var without formula: its weights
        // are the balances the loans were accumulated at.
        std::vector<double> vals(c->cmo_max_cf_vectsize + 21, 0.0), wts(c->cmo_max_cf_vectsize + 21, 0.0);
        DEFINEVAR dv{};
        dv.dv_kind = DV_KIND_COLLAT;
        dv.dv_mode = 2;
        dv.dv_v_values = vals.data();
        dv.dv_v_weights = wts.data();
        DEFINEVAR *vars[] = {&dv};
        DEFINEVAR **saved_vars = c->cmo_v_collat_definevars;
        const int saved_n = c->cmo_n_collat_definevars;
        const unsigned char saved_has = c->cmo_has_collat_definevars;
        c->cmo_v_collat_definevars = vars;
        c->cmo_n_collat_definevars = 1;
        c->cmo_has_collat_definevars = 1;

        std::vector<double> p = {0.0, 10.0, 20.0, 30.0};
        POOL_INFO host{};
        host.pi_groupno = 0;
        host.pi_pct_princ = host.pi_pct_int = r.host_pct;
        QELM_COLL_CF_OVERRIDE o{};
        if (r.host_pct > 0) o.qccfo_pip = &host;
        if (r.reset)
            qelm_override_coll_cf(d.h, 3, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr);
        EXPECT_EQ(d.errflag(), 0) << d.msg();
        qelm_override_coll_cf(d.h, 3, 0, p.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, &o);
        EXPECT_EQ(d.errflag(), 0) << d.msg();
        EXPECT_EQ(std::vector<double>(wts.begin(), wts.begin() + 4), r.weights);
        EXPECT_EQ(std::vector<double>(vals.begin(), vals.begin() + 4), std::vector<double>(4, 0.0));

        c->cmo_v_collat_definevars = saved_vars;
        c->cmo_n_collat_definevars = saved_n;
        c->cmo_has_collat_definevars = saved_has;
    }
}

} // namespace

namespace {

// The XRS deal (tests/data/override/xrs): the whole-loan deal of
// tests/data/thinloss with group 0 split into the strips 4.5 and 5.5, no
// strip groups made.
void no_strip_groups(QELMMISC *m) { m->qelmmisc_alteropt.alto_ignore_descriptive_info |= 16; }

struct XrsOverride {
    std::vector<double> p = {0.0, 10.0, 20.0, 30.0}, in = {0.0, 5.0, 5.0, 5.0}, bal = {1000.0, 990.0, 970.0, 940.0};
};

// A host pool in a group with strips is split between them by the options'
// fraction input: 4.75 lies a quarter of the way from 4.5 to 5.5, so
// 0.75 and 0.25; 5.0 halves; 6.0 lies above the top strip, all of it the
// top strip's. With COLL_BAL weights 0.5 and 2 the normalised shares give
// 0.375 and 0.5. The options' weights then set each strip's weighted sums
// at period 3: PRINC_TOT 30 x 0.6 and 0.4 gives 18 and 12, COLL_ENDBAL 940 x
// 0.5 gives 470 each; the other periods and the types without weights keep
// what the pool's move gave them by its shares. A read-back returns the
// weights of period 3.
TEST(CollatOverrideXrs, StripFractionsAndWeightedSums)
{
    struct Row {
        double input;
        bool bal_weights;
        double f1, f2;
    } rows[] = {{4.75, false, 0.75, 0.25}, {5.0, false, 0.5, 0.5}, {6.0, false, 0.0, 1.0}, {4.75, true, 0.375, 0.5}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.input);
        EditDeal d("override/xrs", "XRS1", 1, 20200630, false, no_strip_groups);
        ASSERT_NE(d.h, nullptr) << d.msg();
        GROUP *gp = cm_groupp(d.c(), 0);
        ASSERT_EQ(gp->group_n_xrs, 2);
        XrsOverride v;
        double fracs[CM_MAX_XRS_FRACS] = {};
        POOL_INFO host{};
        host.pi_groupno = 0;
        host.pi_pct_princ = host.pi_pct_int = 100.0;
        host.pi_factors[0] = 1.0;
        host.pi_xrs_frac = fracs;
        std::vector<double> w_princ = {0.6, 0.4}, w_end = {0.5, 0.5}, w_bal = {0.5, 2.0};
        QELM_COLL_CF_OVERRIDE o{};
        o.qccfo_pip = &host;
        o.qccfo_xrs_frac_input = r.input;
        o.qccfo_vxrs_wts[2] = w_princ.data();
        o.qccfo_vxrs_wts[7] = w_end.data();
        if (r.bal_weights) o.qccfo_vxrs_wts[6] = w_bal.data();
        qelm_override_coll_cf(d.h, 3, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr);
        ASSERT_EQ(d.errflag(), 0) << d.msg();
        qelm_override_coll_cf(d.h, 3, 0, v.p.data(), v.in.data(), nullptr, v.bal.data(), nullptr, nullptr, nullptr,
                              nullptr, nullptr, &o);
        ASSERT_EQ(d.errflag(), 0) << d.msg();
        EXPECT_DOUBLE_EQ(fracs[0], r.f1);
        EXPECT_DOUBLE_EQ(fracs[1], r.f2);
        XRS *s1 = gp->group_v_xrsp[0], *s2 = gp->group_v_xrsp[1];
        EXPECT_DOUBLE_EQ(s1->xrs_vwtsum[2][3], 18.0);
        EXPECT_DOUBLE_EQ(s2->xrs_vwtsum[2][3], 12.0);
        EXPECT_DOUBLE_EQ(s1->xrs_vwtsum[7][3], 470.0);
        EXPECT_DOUBLE_EQ(s2->xrs_vwtsum[7][3], 470.0);
        EXPECT_EQ(s1->xrs_vwtsum[0][3], 0.0); // no scheduled principal, no weights
        // The other periods keep the pool's shares of its 20 of period 2.
        EXPECT_DOUBLE_EQ(s1->xrs_vwtsum[2][2], r.f1 * 20.0);
        EXPECT_DOUBLE_EQ(s2->xrs_vwtsum[2][2], r.f2 * 20.0);
        // A read-back gives the weights of period 3 back as the strips' fractions.
        std::vector<double> back_princ(2, -1.0), back_end(2, -1.0);
        QELM_COLL_CF_OVERRIDE b{};
        b.qccfo_vxrs_wts[2] = back_princ.data();
        b.qccfo_vxrs_wts[7] = back_end.data();
        qelm_override_coll_cf(d.h, 3, ~0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, &b);
        ASSERT_EQ(d.errflag(), 0) << d.msg();
        EXPECT_NEAR(back_princ[0], 0.6, 1e-12);
        EXPECT_NEAR(back_princ[1], 0.4, 1e-12);
        EXPECT_NEAR(back_end[0], 0.5, 1e-12);
        EXPECT_NEAR(back_end[1], 0.5, 1e-12);
    }
}

// A strip without the weighted-sum vector the options' weights ask for is
// refused as a broken deal record before the call changes the group, not
// written through.
TEST(CollatOverrideXrs, StripWithoutWeightedSumIsRefused)
{
    EditDeal d("override/xrs", "XRS1", 1, 20200630, false, no_strip_groups);
    ASSERT_NE(d.h, nullptr) << d.msg();
    GROUP *gp = cm_groupp(d.c(), 0);
    ASSERT_EQ(gp->group_n_xrs, 2);
    XrsOverride v;
    qelm_override_coll_cf(d.h, 3, 0, v.p.data(), v.in.data(), nullptr, v.bal.data(), nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr);
    ASSERT_EQ(d.errflag(), 0) << d.msg();
    ASSERT_EQ(gp->group_mb.mb_vprincipal[1], 10.0);
    std::vector<double> w = {0.6, 0.4}, twice = {0.0, 20.0, 40.0, 60.0};
    QELM_COLL_CF_OVERRIDE o{};
    o.qccfo_vxrs_wts[2] = w.data();
    XRS *s2 = gp->group_v_xrsp[1];
    double *kept = s2->xrs_vwtsum[2];
    s2->xrs_vwtsum[2] = nullptr;
    qelm_override_coll_cf(d.h, 3, 0, twice.data(), v.in.data(), nullptr, v.bal.data(), nullptr, nullptr, nullptr,
                          nullptr, nullptr, &o);
    s2->xrs_vwtsum[2] = kept;
    EXPECT_EQ(d.text(), "Internal error: groupp->group_v_xrsp [ith_xrs]->xrs_vwtsum[ coll_p_type ]");
    EXPECT_EQ(gp->group_mb.mb_vprincipal[1], 10.0);
}

// The strips are made while PASS_THRU_RATE is read, when the deal knows of
// only a few collateral periods; they must still be as long as the group's
// vectors. An override of the longest term the call allows (rem_term
// M - 1) moves a host pool halved between the strips (input 5.0) into
// them up to its last period: each strip gets half of the 1.0 a period of
// principal and of the balance left, n - k at period k.
TEST(CollatOverrideXrs, LongOverrideFillsStripsToItsLastPeriod)
{
    EditDeal d("override/xrs", "XRS1", 1, 20200630, false, no_strip_groups);
    ASSERT_NE(d.h, nullptr) << d.msg();
    GROUP *gp = cm_groupp(d.c(), 0);
    ASSERT_EQ(gp->group_n_xrs, 2);
    const int M = d.c()->cmo_max_cf_vectsize;
    ASSERT_GT(M, 100);
    for (int i = 0; i < 2; i++) EXPECT_GE(gp->group_v_xrsp[i]->xrs_nvals, M + 21) << "strip " << i + 1;
    const int n = M - 1;
    std::vector<double> p(n + 1, 1.0), in(n + 1, 0.25), bal(n + 1);
    p[0] = in[0] = 0.0;
    for (int k = 0; k <= n; k++) bal[k] = n - k;
    double fracs[CM_MAX_XRS_FRACS] = {};
    POOL_INFO host{};
    host.pi_groupno = 0;
    host.pi_pct_princ = host.pi_pct_int = 100.0;
    host.pi_factors[0] = 1.0;
    host.pi_xrs_frac = fracs;
    QELM_COLL_CF_OVERRIDE o{};
    o.qccfo_pip = &host;
    o.qccfo_xrs_frac_input = 5.0;
    qelm_override_coll_cf(d.h, n, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr);
    ASSERT_EQ(d.errflag(), 0) << d.msg();
    qelm_override_coll_cf(d.h, n, 0, p.data(), in.data(), nullptr, bal.data(), nullptr, nullptr, nullptr, nullptr,
                          nullptr, &o);
    ASSERT_EQ(d.errflag(), 0) << d.msg();
    ASSERT_EQ(fracs[0], 0.5);
    ASSERT_EQ(fracs[1], 0.5);
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(i + 1);
        const XRS *xp = gp->group_v_xrsp[i];
        for (int k : {1, 23, 24, n - 1, n}) {
            EXPECT_DOUBLE_EQ(xp->xrs_vwtsum[2][k], 0.5) << "PRINC_TOT at " << k;
            EXPECT_DOUBLE_EQ(xp->xrs_vwtsum[7][k], 0.5 * (n - k)) << "COLL_ENDBAL at " << k;
        }
    }
}

// A plain run of the XRS deal for the pool's whole term (360 periods, past
// the count the deal knew of when the strips were made): the strips grow
// with the run's vectors, and between them they hold the group's principal
// in every period, the last included.
TEST(CollatOverrideXrs, PlainRunFillsStripsForTheWholeTerm)
{
    EditDeal d("override/xrs", "XRS1", 1, 20200630, false, no_strip_groups);
    ASSERT_NE(d.h, nullptr) << d.msg();
    ASSERT_EQ(d.run(6.0), 0) << d.msg();
    const CMO *c = d.c();
    GROUP *gp = cm_groupp(d.c(), 0);
    ASSERT_EQ(gp->group_n_xrs, 2);
    const double *princ = gp->group_mb.mb_vprincipal;
    ASSERT_NE(princ, nullptr);
    for (int i = 0; i < 2; i++) EXPECT_GE(gp->group_v_xrsp[i]->xrs_nvals, c->cmo_max_cf_vectsize + 21);
    int last = 0;
    for (int k = 1; k <= c->cmo_max_cf_vectsize; k++)
        if (princ[k] > 0.005) last = k;
    EXPECT_EQ(last, 360);
    for (int k : {1, 24, 120, last}) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(gp->group_v_xrsp[0]->xrs_vwtsum[2][k] + gp->group_v_xrsp[1]->xrs_vwtsum[2][k], princ[k], 1e-6);
    }
}

// A deal opened with closing-schedule case 1: element 0 of the host's
// cash flow is the cash collected before the first period, not a flow of
// the starting point. Adding calls add it up (250 + 50), a read-back
// returns it, and an override that replaces the group's flows replaces it.
TEST(CollatOverride, ClosingScheduleStartingCash)
{
    EditDeal d("thin", "TEST1", 1, 20200630, false, [](QELMMISC *m) { m->qelmmisc_closing_sched_case = 1; });
    ASSERT_NE(d.h, nullptr) << d.msg();
    ASSERT_EQ(d.c()->cmo_closing_sched_case_12, 1);
    GROUP *gp = cm_groupp(d.c(), 0);
    std::vector<double> p = {0.0, 10.0, 20.0, 30.0};
    auto cf = [&](double start) { return std::vector<double>{start, 10.0, 20.0, 30.0}; };
    qelm_override_coll_cf(d.h, 3, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr);
    ASSERT_EQ(d.errflag(), 0) << d.msg();
    for (double start : {250.0, 50.0}) {
        std::vector<double> c = cf(start);
        qelm_override_coll_cf(d.h, 3, 0, p.data(), nullptr, c.data(), nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr);
        ASSERT_EQ(d.errflag(), 0) << d.msg();
    }
    EXPECT_EQ(gp->group_start_cash, 300.0);
    EXPECT_EQ(gp->group_mb.mb_vcashflow[0], 0.0);
    std::vector<double> bc(4, -1.0);
    qelm_override_coll_cf(d.h, 3, ~0, nullptr, nullptr, bc.data(), nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr);
    ASSERT_EQ(d.errflag(), 0) << d.msg();
    EXPECT_EQ(bc, (std::vector<double>{300.0, 20.0, 40.0, 60.0}));
    std::vector<double> c = cf(70.0);
    qelm_override_coll_cf(d.h, 3, 0, p.data(), nullptr, c.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr);
    ASSERT_EQ(d.errflag(), 0) << d.msg();
    EXPECT_EQ(gp->group_start_cash, 70.0);
    EXPECT_EQ(gp->group_mb.mb_vcashflow[1], 10.0);

    // Without the closing schedule the same element 0 is refused.
    EditDeal plain("thin", "TEST1", 1, 20200630);
    ASSERT_NE(plain.h, nullptr) << plain.msg();
    qelm_override_coll_cf(plain.h, 3, 0, p.data(), nullptr, c.data(), nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr);
    EXPECT_EQ(plain.text(), "CMO_UPDATE_COLL_CF: vprinc[0]&vint[0]&vcf[0] must be 0.0");
}

// In a deal with strip groups the options record of an adding override
// reaches each strip group by the pool's share of the strip, and the
// interest-only strip group by what the bands leave. The fraction input
// 4.75 with COLL_BAL weights 0.5 and 2 gives the shares 0.375 and 0.5 of
// the losses 5 and 7 (the IO strip holds only a pool wholly in the top
// band); the input 6.0 puts the pool wholly in the top band, so the IO
// strip, which holds it, takes 1 - 1 = 0 of them.
TEST(CollatOverrideXrs, OptionsRecordReachesStripGroups)
{
    EditDeal d("override/xrs", "XRS1", 1, 20200630, false, no_strip_groups);
    ASSERT_NE(d.h, nullptr) << d.msg();
    CMO *c = d.c();
    const std::vector<int> g =
        declare_groups(c, {"\"X1\" SUBSET XRS 1 = 0", "\"X2\" SUBSET XRS 2 = 0", "\"XW\" SUBSET XRS WACIO = 0"});
    const int x1 = g[0], x2 = g[1], io = g[2];
    ASSERT_GT(x1, 0) << d.msg();
    ASSERT_GT(x2, 0) << d.msg();
    ASSERT_GT(io, 0) << d.msg();

    struct Row {
        double input;
        bool bal_weights;
        std::vector<double> x1, x2;
    } rows[] = {{4.75, true, {0.0, 1.875, 2.625, 0.0}, {0.0, 2.5, 3.5, 0.0}},
                {6.0, false, {0.0, 0.0, 0.0, 0.0}, {0.0, 5.0, 7.0, 0.0}}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.input);
        XrsOverride v;
        std::vector<double> loss = {0.0, 5.0, 7.0, 0.0}, w_bal = {0.5, 2.0};
        QELM_COLL_CF_OVERRIDE o{};
        o.qccfo_xrs_frac_input = r.input;
        if (r.bal_weights) o.qccfo_vxrs_wts[6] = w_bal.data();
        o.qccfo_vgroup[QELM_CCFO_GV_LOSS_PRINC] = loss.data();
        qelm_override_coll_cf(d.h, 3, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr);
        ASSERT_EQ(d.errflag(), 0) << d.msg();
        qelm_override_coll_cf(d.h, 3, 0, v.p.data(), v.in.data(), nullptr, v.bal.data(), nullptr, nullptr, nullptr,
                              nullptr, nullptr, &o);
        ASSERT_EQ(d.errflag(), 0) << d.msg();
        auto loss_of = [&](int g) {
            const double *l = cm_groupp(c, g)->group_mb.mb_vlossprincipal;
            return l ? std::vector<double>(l, l + 4) : std::vector<double>(4, 0.0);
        };
        EXPECT_EQ(loss_of(0), loss);
        EXPECT_EQ(loss_of(x1), r.x1);
        EXPECT_EQ(loss_of(x2), r.x2);
        EXPECT_EQ(loss_of(io), std::vector<double>(4, 0.0));
    }
}

} // namespace

namespace {
int quiet_pool_cb(QELM *, void *, int, double *, double *, double *, double *, int) { return 0; }
} // namespace

// A replacement list that lengthens the collateral (POOL1 of the thin deal
// handed back with 475 months to run in place of 355) makes the pool block
// longer: the handle's collateral cash-flow pointers, which a host's pool
// callback reads in place, follow the block's vectors to where they now are.
TEST(CollatOps, ReplaceThatLengthensThePoolBlockKeepsTheHandlesVectors)
{
    EditDeal d("thin", "TEST1", 1, 20200630);
    ASSERT_NE(d.h, nullptr) << d.msg();
    qelm_get_collat_cf(d.h, quiet_pool_cb, nullptr);
    ASSERT_EQ(d.errflag(), 0) << d.msg();
    MB *mbp = d.c()->cmo_pool_mbp;
    ASSERT_NE(mbp, nullptr);
    ASSERT_EQ(d.h->qelm_collat_cf_vects[5], mbp->mb_vbalance);
    const double *before = mbp->mb_vbalance;
    const int nper_before = d.c()->cmo_collat_nper;
    POOL_INFO *list = d.c()->cmo_mpip;
    list->pi_remterm = list->pi_origterm = 475;
    ASSERT_EQ(qelm_replace_collat_list(d.h, list, 0, 0), 0) << d.msg();
    mbp = d.c()->cmo_pool_mbp;
    ASSERT_GT(d.c()->cmo_collat_nper, nper_before);
    ASSERT_NE(mbp->mb_vbalance, before); // the block's vectors moved
    const double *const own[] = {mbp->mb_vbalance, mbp->mb_vprincipal, mbp->mb_vschedprincipal, mbp->mb_vinterest,
                                 mbp->mb_vcashflow, mbp->mb_vcoupon};
    for (int i = 0; i < 6; i++) EXPECT_EQ(d.h->qelm_collat_cf_vects[5 + i], own[i]) << "pointer " << 5 + i;
    qelm_get_collat_cf(d.h, nullptr, nullptr);
}
