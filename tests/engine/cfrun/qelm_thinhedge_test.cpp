// The cash-flow run of the thin deal with an interest-rate swap
// (tests/data/thinhedge/: the deal pays 3.5 fixed and receives LIBOR_1MO on
// A's balance, the first rule paying the net amount from the collection
// account) at issue and 6% CPR, the host's index callback giving LIBOR_1MO
// a flat 3.0, against tests/data/thinhedge/expected_figures.py
// (figures_cpr6.txt): A's and B's flows, the swap's legs and net payment
// of each period, and the residual R that the swap reduces. Nothing
// expected here is computed by the engine.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/lang/cmodeclare.h"
#include "engine/results/cmodskio.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/waterfall/cmorules_hedge.h"
#include "support/fileio.h"
#include "support/qelm_misc.h"
#include "support/rule_trace.h"
#include "support/thin_variant.h"

namespace {

struct Flow {
    double interest = 0, principal = 0, balance = 0;
};
struct HedgeRow {
    double pays = 0, receives = 0, net = 0;
};
struct Figures {
    std::map<std::string, std::vector<Flow>> tr;
    std::vector<HedgeRow> hedge;
    std::vector<double> residual;
};

Figures read_figures()
{
    Figures f;
    std::ifstream in(std::string(TEST_DATA_DIR) + "/thinhedge/figures_cpr6.txt");
    EXPECT_TRUE(in.good());
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind, name;
        int k = 0;
        long date = 0;
        ls >> kind;
        if (kind == "flow") {
            Flow r;
            ls >> name >> k >> date >> r.interest >> r.principal >> r.balance;
            f.tr[name].push_back(r);
        } else if (kind == "hedge") {
            HedgeRow r;
            ls >> k >> date >> r.pays >> r.receives >> r.net;
            f.hedge.push_back(r);
        } else if (kind == "residual") {
            double v = 0;
            ls >> k >> date >> v;
            f.residual.push_back(v);
        }
    }
    return f;
}

void flat_index(QELM *qelmp, int index_no)
{
    double v[1] = {3.0}; // one rate: the forecast of every period
    qelm_index_set(qelmp, index_no, 1, v);
}

std::string fixture_text(const char *rel) { return testsupport::slurp(std::string(TEST_DATA_DIR) + "/thinhedge/" + rel); }

// The deal opened from its base file (mode 0), settled 20200130.
struct HedgeDeal : testsupport::ThinVariant {
    explicit HedgeDeal(const std::string &cdi) : ThinVariant(cdi, "", {}, 0, 20200130) {}
};

// The trace's amounts of one kind of line, in order.
std::vector<double> traced(const std::string &trace, const std::string &head)
{
    std::vector<double> v;
    for (size_t at = trace.find(head); at != std::string::npos; at = trace.find(head, at + 1))
        v.push_back(std::stod(trace.substr(at + head.size())));
    return v;
}

TEST(QelmCashflows, SwapPaidFromTheCollectionAccountAgainstTheIndependentFigures)
{
    const Figures fig = read_figures();
    ASSERT_EQ(fig.residual.size(), 360u);
    HedgeDeal deal(fixture_text("cdi/test1.cdi"));
    ASSERT_NE(deal.h, nullptr) << deal.msg();
    QELM *h = deal.h;
    h->qelm_return_if_error = 1;
    CMO *c = h->qelm_cmop;
    ASSERT_NE(c->cmo_first_hedgep, nullptr);
    std::string trace;
    testsupport::trace_into(c, trace);
    double v[2] = {0.0, 6.0};
    qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, flat_index, QELMCFS_MEMSTORE, nullptr);
    testsupport::trace_off(c);
    ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
    // The legs of each period as the hedge computed them, and what the
    // deal paid and received on them.
    const std::vector<double> pays = traced(trace, "HEDGE (\"SWAP\", \"PAYFIX\") optpmt calculated = $");
    const std::vector<double> recs = traced(trace, "HEDGE (\"SWAP\", \"RECFLT\") optpmt calculated = $");
    const std::vector<double> paid = traced(trace, "HEDGE (\"SWAP\", \"PAYFIX\") pays FROM deal $");
    const std::vector<double> got = traced(trace, "HEDGE (\"SWAP\", \"RECFLT\") pays TO deal $");
    ASSERT_EQ(pays.size(), 360u);
    ASSERT_EQ(recs.size(), 360u);
    // Once A is paid down nothing is due on either leg, and nothing is settled.
    size_t live = 0;
    while (live < fig.hedge.size() && fig.hedge[live].pays >= 5e-5) live++;
    ASSERT_GT(live, 100u);
    ASSERT_EQ(paid.size(), live);
    ASSERT_EQ(got.size(), live);
    for (size_t k = 0; k < 360; k++) {
        SCOPED_TRACE("period " + std::to_string(k + 1));
        EXPECT_NEAR(pays[k], fig.hedge[k].pays, 0.006);
        EXPECT_NEAR(recs[k], fig.hedge[k].receives, 0.006);
        if (k < live) {
            EXPECT_NEAR(paid[k], fig.hedge[k].pays, 0.006); // paid in full
            EXPECT_NEAR(got[k], fig.hedge[k].receives, 0.006);
        }
        if (testing::Test::HasFailure()) break;
    }
    // Nothing is left owed on either leg.
    for (HEDGE_LEG *lp = c->cmo_first_hedgep->hedge_legs; lp; lp = lp->hleg_next) EXPECT_NEAR(lp->hleg_shortfall, 0.0, 1e-6);
    const char *names[3] = {"R", "A", "B"};
    for (int t = 0; t <= 2; t++) {
        for (int k = 0; k < 360; k++) {
            SCOPED_TRACE(std::string(names[t]) + " period " + std::to_string(k + 1));
            cm_read_tranche_extended(c, t, c->cmo_first_curper + k, 0, 1.0); // R, the residual, is number 0
            const double *r = c->cmo_dskiot;
            if (t == 0) {
                EXPECT_NEAR(r[1], fig.residual[(size_t)k], 0.01);
            } else {
                const Flow &e = fig.tr.at(names[t])[(size_t)k];
                EXPECT_NEAR(r[1], e.interest, 0.01);
                EXPECT_NEAR(r[0], e.principal, 0.01);
                EXPECT_NEAR(r[3], e.balance, 0.01);
            }
            if (testing::Test::HasFailure()) return;
        }
    }
}

// The host's amount override sees every leg the hedge computes, keyed
// "HLEG_OPTPMT:" with the leg as leg number x 1000 + hedge number (PAYFIX
// 0, RECFLT 1000), and what it answers is the leg's amount: here it
// raises what the deal receives on the floating leg by a tenth, which the
// deal is then paid in full, and leaves the fixed leg as the independent
// figures have it.
std::map<int, int> g_leg_calls;
int raise_floating_leg(QELM *, int, const char *key, void *item, double *amount)
{
    if (std::string(key) != "HLEG_OPTPMT:") return 0;
    const int id = *static_cast<int *>(item);
    g_leg_calls[id]++;
    if (id != 1000) return 0;
    *amount *= 1.1;
    return 1;
}

TEST(QelmCashflows, HostOverridesTheHedgeLegAmount)
{
    const Figures fig = read_figures();
    ASSERT_EQ(fig.hedge.size(), 360u);
    HedgeDeal deal(fixture_text("cdi/test1.cdi"));
    ASSERT_NE(deal.h, nullptr) << deal.msg();
    QELM *h = deal.h;
    h->qelm_return_if_error = 1;
    CMO *c = h->qelm_cmop;
    g_leg_calls.clear();
    c->cmo_amount_override_fcn = raise_floating_leg;
    std::string trace;
    testsupport::trace_into(c, trace);
    double v[2] = {0.0, 6.0};
    qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, flat_index, QELMCFS_MEMSTORE, nullptr);
    testsupport::trace_off(c);
    c->cmo_amount_override_fcn = nullptr;
    ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
    EXPECT_EQ(g_leg_calls.size(), 2u);
    EXPECT_EQ(g_leg_calls[0], 360);
    EXPECT_EQ(g_leg_calls[1000], 360);
    const std::vector<double> pays = traced(trace, "HEDGE (\"SWAP\", \"PAYFIX\") optpmt calculated = $");
    const std::vector<double> recs = traced(trace, "HEDGE (\"SWAP\", \"RECFLT\") optpmt calculated = $");
    const std::vector<double> got = traced(trace, "HEDGE (\"SWAP\", \"RECFLT\") pays TO deal $");
    ASSERT_EQ(pays.size(), 360u);
    ASSERT_EQ(recs.size(), 360u);
    ASSERT_GE(got.size(), 12u);
    for (size_t k = 0; k < 12; k++) {
        SCOPED_TRACE("period " + std::to_string(k + 1));
        EXPECT_NEAR(pays[k], fig.hedge[k].pays, 0.006);
        EXPECT_NEAR(recs[k], 1.1 * fig.hedge[k].receives, 0.007);
        EXPECT_NEAR(got[k], 1.1 * fig.hedge[k].receives, 0.007);
    }
}

// Each hedge trace line is one trace site: the line, then one pause point
// (one read of the host's debug I/O function), whatever the amounts.
std::string *g_io_log = nullptr;
void io_with_prompts(QELM *, int mode, char *text, CMO *)
{
    if (mode == 0) {
        *g_io_log += text;
    } else {
        *g_io_log += '\x01'; // a prompt, answered with an empty line
        text[0] = 0;
    }
}

TEST(QelmCashflows, EachHedgeTraceLineIsFollowedByOnePrompt)
{
    HedgeDeal deal(fixture_text("cdi/test1.cdi"));
    ASSERT_NE(deal.h, nullptr) << deal.msg();
    QELM *h = deal.h;
    h->qelm_return_if_error = 1;
    CMO *c = h->qelm_cmop;
    std::string log;
    testsupport::trace_into(c, log);
    g_io_log = &log;
    c->cmo_dbg_io_fcnp = io_with_prompts;
    double v[2] = {0.0, 6.0};
    qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, flat_index, QELMCFS_MEMSTORE, nullptr);
    testsupport::trace_off(c);
    g_io_log = nullptr;
    ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
    size_t lines = 0;
    for (size_t at = log.find("HEDGE (\"SWAP\""); at != std::string::npos; at = log.find("HEDGE (\"SWAP\"", at + 1)) {
        const size_t end = log.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        const std::string after = log.substr(end + 1, 2);
        ASSERT_FALSE(after.empty());
        EXPECT_EQ(after[0], '\x01') << log.substr(at, end - at);
        EXPECT_TRUE(after.size() < 2 || after[1] != '\x01') << log.substr(at, end - at);
        if (testing::Test::HasFailure()) break;
        lines++;
    }
    EXPECT_GE(lines, 720u); // both legs' amounts of the 360 periods, and the payments
}

// A FROM HEDGE source must name a hedge, and only legs the deal receives.
TEST(QelmCashflows, MalformedHedgeSourceIsRefused)
{
    const std::string cdi = fixture_text("cdi/test1.cdi");
    struct Row {
        const char *rule, *msg;
    } rows[] = {
        {"from : HEDGE ( \"NOSWAP\" )\n", "\"NOSWAP\" is not a HEDGE name"},
        {"from : HEDGE ( \"SWAP\", \"PAYFIX\" )\n",
         "HEDGE (\"SWAP\", \"PAYFIX\") must be DEAL_RECEIVES to be valid in \"from:\" rule"},
        {"from : HEDGE ( SWAP )\n", "HEDGE name must start with quote"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.rule);
        HedgeDeal deal(testsupport::with_line(cdi, "from : CASH_ACCOUNT ( 100 )\n", r.rule));
        EXPECT_EQ(deal.h, nullptr);
        EXPECT_NE(deal.msg().find(r.msg), std::string::npos) << deal.msg();
    }
}

} // namespace

namespace {

// The swap with its pseudo tranches, which the options' TYPICAL set-up
// builds: each leg's tranche has the leg's paid amount as its cash, its
// amount due of the period (field 5) and the shortfall it carries on
// (field 9; the legs are paid in full), SWAP those of its legs netted from
// the deal's side (received less paid: minus the script's net payment);
// neither has principal or a balance. The tranches of the deal pay as
// without them.
TEST(QelmCashflows, SwapPseudoTranchesUnderTheDefaultOptions)
{
    const Figures fig = read_figures();
    ASSERT_EQ(fig.hedge.size(), 360u);
    const std::string cdi = testsupport::with_line(fixture_text("cdi/test1.cdi"), " NO_BUILD_TRANCHE", "");
    testsupport::ThinVariant deal(cdi, "", [](QELMMISC &m) { qelm_setup_qelmmiscp(&m, QELMMISC_SETUP_TYPICAL); }, 0,
                                  20200130);
    ASSERT_NE(deal.h, nullptr) << deal.msg();
    QELM *h = deal.h;
    h->qelm_return_if_error = 1;
    CMO *c = h->qelm_cmop;
    ASSERT_EQ(deal.misc.qelmmisc_make_collat_tranche, 1);
    struct Leg {
        const char *name;
        int t;
        double sign; // the leg's figures as the tranche shows them: pays, receives, -net
    } legs[] = {{"SWAP_PAYFIX", 0, 1}, {"SWAP_RECFLT", 0, 1}, {"SWAP", 0, -1}};
    for (Leg &l : legs) {
        l.t = qelm_tranchenum(h, l.name);
        ASSERT_GT(l.t, 2) << l.name;
    }
    h->qelm_select_qelmt_vectors[14] = h->qelm_select_qelmt_vectors[18] = 1; // OPTIMALINTEREST, INTSHORTACCUM
    double v[2] = {0.0, 6.0};
    qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, flat_index, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
    for (int k = 0; k < 360; k++) {
        SCOPED_TRACE("period " + std::to_string(k + 1));
        const HedgeRow &e = fig.hedge[(size_t)k];
        const double want[3] = {e.pays, e.receives, e.net};
        for (int i = 0; i < 3; i++) {
            SCOPED_TRACE(legs[i].name);
            cm_read_tranche_extended(c, legs[i].t, c->cmo_first_curper + k, 0, 1.0);
            const double *r = c->cmo_dskiot;
            EXPECT_NEAR(r[1], legs[i].sign * want[i], 0.006);
            EXPECT_NEAR(r[2], legs[i].sign * want[i], 0.006);
            EXPECT_NEAR(r[5], legs[i].sign * want[i], 0.006);
            EXPECT_NEAR(r[9], 0.0, 1e-6);
            EXPECT_EQ(r[0], 0.0);
            EXPECT_EQ(r[3], 0.0);
        }
        for (int t = 1; t <= 2; t++) {
            const Flow &f = fig.tr.at(t == 1 ? "A" : "B")[(size_t)k];
            cm_read_tranche_extended(c, t, c->cmo_first_curper + k, 0, 1.0);
            EXPECT_NEAR(c->cmo_dskiot[0], f.principal, 0.01);
            EXPECT_NEAR(c->cmo_dskiot[3], f.balance, 0.01);
        }
        if (testing::Test::HasFailure()) return;
    }
}

} // namespace
