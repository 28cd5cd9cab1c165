// Class present values computed by running the deal forward: the thin deal
// with classes (tests/data/thincls/: SENIOR over A, SUB over B) at issue,
// run payment to payment at 6 % CPR, with requests put on the classes by
// hand and the prepayment-penalty gate lifted (PV_CLASS_GENERIC). The
// host's end-of-period callback reads the requests in chosen periods.
// Expected flows and lives: tests/data/thinpvcls/expected_figures.py.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "formula/parseval.h"
#include "support/fixture_run.h"
#include "tests/support/deal_trap.h"

namespace {

struct Seen {
    int n = -1;
    double wal = 0, prin_wal = 0, entry0 = -1;
    std::vector<double> cfs;
    int mode = -1;
    int when_false = -1;
};

// What the callback reads: per (class, kind) and period.
struct Watch {
    std::map<std::string, std::map<int, Seen>> seen;
    std::vector<int> periods;
    int stop_after = 0;
    std::vector<std::pair<CLASS *, int>> requests;
    std::vector<std::string> names;
};
Watch *g_watch = nullptr;

int at_period_end(QELM *h, int64_t, int, int month, int stage)
{
    if (stage != 1 || !g_watch) return 0;
    for (int p : g_watch->periods) {
        if (p != month) continue;
        for (size_t i = 0; i < g_watch->requests.size(); i++) {
            const CLASS_PVCF *r = *cm_class_pvcf_slot(g_watch->requests[i].first, g_watch->requests[i].second);
            Seen s;
            s.n = r->pvcf_n;
            s.wal = r->pvcf_wal;
            s.prin_wal = r->pvcf_wal_interp;
            s.entry0 = r->pvcf_vcf ? r->pvcf_vcf[0] : -1;
            if (r->pvcf_vcf) s.cfs.assign(r->pvcf_vcf, r->pvcf_vcf + r->pvcf_n + 1);
            s.mode = h->qelm_cmop->cmo_class_pv_mode;
            s.when_false = g_watch->requests[i].first->class_pv_calc_when_false;
            g_watch->seen[g_watch->names[i]][month] = s;
        }
    }
    return month >= g_watch->stop_after ? 1 : 0;
}

struct PvDeal {
    testsupport::FixtureDeal d{"thincls", "TEST1", 0, 20200130};
    Watch w;
    CLASS *cls(const char *name)
    {
        for (CLASS *k = d.c ? d.c->cmo_first_classp : nullptr; k; k = k->class_nextp)
            if (strcmp(k->class_name, name) == 0) return k;
        return nullptr;
    }
    // A request of the class, read back under the label.
    bool request(const char *name, int kind, int script, double rate, const std::string &label)
    {
        CLASS *k = cls(name);
        if (!k) return false;
        if (run_trapped(d.c, [&] { cmo_set_class_pvcf_rec(d.c, k, kind, script, rate); }) != 0) return false;
        w.requests.emplace_back(k, kind);
        w.names.push_back(label);
        return true;
    }
    int run(std::vector<int> periods, int stop_after)
    {
        w.periods = std::move(periods);
        w.stop_after = stop_after;
        d.c->cmo_uses_pv_class_generic = 1;
        d.h->qelm_cashflows_force_conv2pmt = 1;
        d.h->qelm_info_1period_fcn = (void *)at_period_end;
        d.h->qelm_info_1period_flag = 1;
        g_watch = &w;
        const int rc = d.run_cpr(6.0);
        g_watch = nullptr;
        d.h->qelm_cashflows_force_conv2pmt = 0;
        return rc;
    }
};

// Figures of expected_figures.py: count, the two lives and some entries
// (among them the last that A pays in, its retirement, and later ones).
struct Row {
    const char *label;
    int period;
    int count;
    double wal, prin_wal;
    std::vector<std::pair<int, double>> cfs;
};

void expect_row(const Seen &s, const Row &r)
{
    SCOPED_TRACE(std::string(r.label) + " period " + std::to_string(r.period));
    EXPECT_EQ(s.mode, 1);
    ASSERT_EQ(s.n, r.count);
    EXPECT_EQ(s.entry0, 0.0);
    EXPECT_NEAR(s.wal, r.wal, 1e-6);
    EXPECT_NEAR(s.prin_wal, r.prin_wal, 1e-6);
    for (const auto &[j, v] : r.cfs) {
        SCOPED_TRACE("entry " + std::to_string(j));
        ASSERT_LT((size_t)j, s.cfs.size());
        EXPECT_NEAR(s.cfs[(size_t)j], v, 0.01);
    }
}

// WOULDBE_CF runs even the current period with no activity, REMAIN_CF pays
// it at the deal's 6 % first; both keep entry 0 at 0.
TEST(ClassPvForwardRuns, RequestsHoldTheTranchesRemainingFlows)
{
    PvDeal p;
    ASSERT_NE(p.d.h, nullptr) << p.d.open_msg();
    ASSERT_TRUE(p.request("SENIOR", 0, 0, 5.0, "WOULDBE"));
    ASSERT_TRUE(p.request("SENIOR", 1, 0, 5.0, "REMAIN"));
    ASSERT_EQ(p.run({1, 2, 12}, 12), 0) << p.d.msg();
    EXPECT_EQ(p.d.c->cmo_class_pv_mode, 1);
    // expected_figures.py --period C --kind K
    const Row rows[] = {
        {"WOULDBE", 1, 359, 14.1976378463, 14.1976378463,
         {{1, 37459.200454}, {2, 37463.369132}, {100, 37991.520749}, {200, 38874.906085}, {277, 39928.106169}, {278, 25154.298474}, {279, 0}, {359, 0}}},
        {"REMAIN", 1, 359, 14.1665683569, 14.1665683569, {{1, 37172.258737}, {100, 37701.841301}}},
        {"WOULDBE", 2, 358, 14.1068785524, 14.1068785524,
         {{1, 37176.405975}, {2, 37180.573950}, {276, 39628.466838}, {277, 4358.589699}, {278, 0}}},
        {"REMAIN", 2, 358, 14.0756910070, 14.0756910070, {{1, 36890.918674}, {200, 38299.105672}}},
        {"WOULDBE", 12, 348, 13.1935410854, 13.1935410854, {{1, 34427.194562}, {200, 35840.274849}}},
        {"REMAIN", 12, 348, 13.1602320337, 13.1602320337, {{1, 34155.846490}, {100, 34684.446974}}},
    };
    for (const Row &r : rows) {
        const auto &by_period = p.w.seen[r.label];
        const auto it = by_period.find(r.period);
        ASSERT_NE(it, by_period.end()) << r.label << " " << r.period;
        expect_row(it->second, r);
    }
}

// A second class of the kind with SENIOR's script and rate reads the run
// SENIOR's request made; with another rate it runs the deal again. Either
// way SUB holds B's flows and SENIOR keeps A's.
TEST(ClassPvForwardRuns, SharedAndRepeatedRunsGiveEachClassItsTranche)
{
    for (double sub_rate : {5.0, 6.0}) {
        SCOPED_TRACE(sub_rate);
        PvDeal p;
        ASSERT_NE(p.d.h, nullptr) << p.d.open_msg();
        ASSERT_TRUE(p.request("SENIOR", 0, 0, 5.0, "WOULDBE"));
        ASSERT_TRUE(p.request("SUB", 0, 0, sub_rate, "SUB"));
        ASSERT_EQ(p.run({2}, 2), 0) << p.d.msg();
        // expected_figures.py --period 2 [--tranche B]
        const Row rows[] = {
            {"WOULDBE", 2, 358, 14.1068785524, 14.1068785524, {{1, 37176.405975}, {277, 4358.589699}}},
            {"SUB", 2, 358, 26.6944551717, 26.6944551717,
             {{1, 18333.333333}, {277, 53619.638752}, {278, 57994.738871}, {358, 59621.973764}}},
        };
        for (const Row &r : rows) expect_row(p.w.seen[r.label][2], r);
    }
}

// A PREPAY SCRIPT code whose entry the deal does not have (the deal has
// no script list) runs with no script selected: the flows of a request
// without script. The script's switches do not outlive the run.
TEST(ClassPvForwardRuns, MissingPrepayScriptRunsWithoutScript)
{
    PvDeal p;
    ASSERT_NE(p.d.h, nullptr) << p.d.open_msg();
    ASSERT_EQ(p.d.c->cmo_n_prepay_scripts, 0);
    ASSERT_TRUE(p.request("SENIOR", 0, 10003, 5.0, "SCRIPT"));
    ASSERT_EQ(p.run({1}, 1), 0) << p.d.msg();
    const Row row{"SCRIPT", 1, 359, 14.1976378463, 14.1976378463, {{1, 37459.200454}, {278, 25154.298474}}};
    expect_row(p.w.seen["SCRIPT"][1], row);
    EXPECT_EQ(p.d.c->cmo_pv_script_flag, 0);
    EXPECT_EQ(p.d.c->cmo_pv_script_rate, 0.0);
    EXPECT_EQ(p.d.c->cmo_prepay_scriptp, nullptr);
}

// PV_CLASS_CALC_WHEN false in period 1 and true in period 2: period 2
// computes the request, and its condition stays true for the period's
// formulas after the deal is put back to the period's start, which knew
// only period 1's.
TEST(ClassPvForwardRuns, ConditionOfThePeriodOutlivesTheRestore)
{
    PvDeal p;
    ASSERT_NE(p.d.h, nullptr) << p.d.open_msg();
    CLASS *senior = p.cls("SENIOR");
    ASSERT_NE(senior, nullptr);
    ASSERT_TRUE(p.request("SENIOR", 0, 0, 5.0, "WOULDBE"));
    ASSERT_EQ(run_trapped(p.d.c, [&] { senior->class_pv_calc_when = cm_pars_expr_str(p.d.c, "COLLATPER >= 2"); }),
              0)
        << p.d.msg();
    const int rc = p.run({1, 2}, 2);
    free_expr_unlink(senior->class_pv_calc_when);
    senior->class_pv_calc_when = nullptr;
    ASSERT_EQ(rc, 0) << p.d.msg();
    const Seen &first = p.w.seen["WOULDBE"][1];
    EXPECT_EQ(first.when_false, 1);
    EXPECT_EQ(first.n, 0);
    const Seen &second = p.w.seen["WOULDBE"][2];
    EXPECT_EQ(second.when_false, 0);
    const Row row{"WOULDBE", 2, 358, 14.1068785524, 14.1068785524, {{1, 37176.405975}}};
    expect_row(second, row);
}

// The debugger's lines of a traced run, split by whether a present-value
// computation was in progress when each was written.
struct TraceCount {
    int in_run = 0, in_computation = 0;
};
TraceCount g_trace;

void count_trace(QELM *, int mode, char *text, CMO *c)
{
    if (mode != 0) {
        text[0] = 0;
        return;
    }
    (c->cmo_class_pv_mode == 2 ? g_trace.in_computation : g_trace.in_run)++;
}

// The forward runs replay whole periods; the debugger of the real run
// shows none of their lines, and the real periods after a computation are
// traced again.
TEST(ClassPvForwardRuns, ForwardRunsWriteNoTrace)
{
    PvDeal p;
    ASSERT_NE(p.d.h, nullptr) << p.d.open_msg();
    ASSERT_TRUE(p.request("SENIOR", 0, 0, 5.0, "WOULDBE"));
    g_trace = {};
    qelm_set_dbg_io_fcn(p.d.h, count_trace, -9999, 9999, 0, 99999999, 1);
    ASSERT_EQ(p.run({1, 2}, 2), 0) << p.d.msg();
    EXPECT_EQ(g_trace.in_computation, 0);
    EXPECT_GT(g_trace.in_run, 0);
    EXPECT_EQ(p.d.c->cmo_dbg_on, 1);
    const Row row{"WOULDBE", 2, 358, 14.1068785524, 14.1068785524, {{1, 37176.405975}}};
    expect_row(p.w.seen["WOULDBE"][2], row);
}

// The deal as the end of period 1 leaves it to the next period; the class
// SUB then loses the name of its tranche.
struct Before {
    GROUP **groups = nullptr;
    MB *pool = nullptr;
    int curper = 0;
    CLASS *renamed = nullptr;
};
Before g_before;

int keep_state(QELM *h, int64_t, int, int month, int stage)
{
    if (stage == 1 && month == 1) {
        const CMO *c = h->qelm_cmop;
        g_before.groups = c->cmo_vgroupp;
        g_before.pool = c->cmo_pool_mbp;
        g_before.curper = c->cmo_curper;
        if (g_before.renamed) snprintf(g_before.renamed->class_name, sizeof g_before.renamed->class_name, "SUBX");
    }
    return 0;
}

// A computation that fails (from period 2 on SUB names no tranche) passes
// its error on and leaves the deal as it found it: the deal's own groups
// and pool block, the mode, the hedge-termination mode, the no-activity
// flag, the period and its date. A run of the same deal afterwards
// computes its requests as a fresh deal does.
TEST(ClassPvForwardRuns, FailingComputationLeavesTheDealAsItWas)
{
    PvDeal p;
    ASSERT_NE(p.d.h, nullptr) << p.d.open_msg();
    CMO *c = p.d.c;
    CLASS *sub = p.cls("SUB");
    ASSERT_NE(sub, nullptr);
    ASSERT_TRUE(p.request("SENIOR", 0, 0, 5.0, "WOULDBE"));
    ASSERT_TRUE(p.request("SUB", 0, 0, 5.0, "SUB"));
    c->cmo_uses_pv_class_generic = 1;
    p.d.h->qelm_cashflows_force_conv2pmt = 1;
    p.d.h->qelm_info_1period_fcn = (void *)keep_state;
    p.d.h->qelm_info_1period_flag = 1;
    g_before = {};
    g_before.renamed = sub;
    EXPECT_NE(p.d.run_cpr(6.0), 0);
    snprintf(sub->class_name, sizeof sub->class_name, "SUB");
    EXPECT_NE(p.d.msg().find("Bad tranche#"), std::string::npos) << p.d.msg();
    ASSERT_NE(g_before.groups, nullptr);
    EXPECT_EQ(c->cmo_vgroupp, g_before.groups);
    EXPECT_EQ(c->cmo_pool_mbp, g_before.pool);
    EXPECT_EQ(c->cmo_curper, g_before.curper + 1);
    EXPECT_EQ(c->cmo_curdate, 20200325);
    EXPECT_EQ(c->cmo_class_pv_mode, 1);
    EXPECT_EQ(c->cmo_hedge_term_mode, 0);
    EXPECT_EQ(c->cmo_pv_no_activity, 0);

    cm_cmoerrp(c)->cmoerr_errflag = 0;
    ASSERT_EQ(p.run({1}, 1), 0) << p.d.msg();
    const Row row{"WOULDBE", 1, 359, 14.1976378463, 14.1976378463, {{1, 37459.200454}, {278, 25154.298474}}};
    expect_row(p.w.seen["WOULDBE"][1], row);
}

} // namespace

namespace {

// A request's flows belong to the run that computed them: a second run
// whose PV_CLASS_CALC_WHEN is false in period 1 holds no flows there,
// not the first run's; within a run a period whose condition is false
// keeps the flows of the period before (359 flows of period 1,
// expected_figures.py --period 1).
TEST(ClassPvForwardRuns, NextRunStartsWithoutTheEarlierRunsFlows)
{
    PvDeal p;
    ASSERT_NE(p.d.h, nullptr) << p.d.open_msg();
    CLASS *senior = p.cls("SENIOR");
    ASSERT_NE(senior, nullptr);
    ASSERT_TRUE(p.request("SENIOR", 0, 0, 5.0, "WOULDBE"));
    ASSERT_EQ(p.run({1}, 1), 0) << p.d.msg();
    const Row row{"WOULDBE", 1, 359, 14.1976378463, 14.1976378463, {{1, 37459.200454}, {278, 25154.298474}}};
    expect_row(p.w.seen["WOULDBE"][1], row);
    auto run_when = [&](const char *when, std::vector<int> periods) {
        p.w.seen.clear();
        EXPECT_EQ(run_trapped(p.d.c, [&] { senior->class_pv_calc_when = cm_pars_expr_str(p.d.c, when); }), 0)
            << p.d.msg();
        const int stop = periods.back();
        const int rc = p.run(std::move(periods), stop);
        free_expr_unlink(senior->class_pv_calc_when);
        senior->class_pv_calc_when = nullptr;
        return rc;
    };
    ASSERT_EQ(run_when("COLLATPER >= 2", {1}), 0) << p.d.msg();
    const Seen &first = p.w.seen["WOULDBE"][1];
    EXPECT_EQ(first.when_false, 1);
    EXPECT_EQ(first.n, 0);
    EXPECT_EQ(first.entry0, 0.0);
    EXPECT_EQ(first.wal, 0.0);
    ASSERT_EQ(run_when("COLLATPER <= 1", {1, 2}), 0) << p.d.msg();
    expect_row(p.w.seen["WOULDBE"][1], row);
    const Seen &second = p.w.seen["WOULDBE"][2];
    EXPECT_EQ(second.when_false, 1);
    EXPECT_EQ(second.n, 359);
    EXPECT_NEAR(second.wal, 14.1976378463, 1e-6);
}

} // namespace
