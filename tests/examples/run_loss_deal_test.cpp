// The second example deal (examples/lossfloat/, TEST2: a whole-loan deal,
// A floating at LIBOR_1MO + 0.60 with floor 0.75 and cap 7.0 under class
// SENIOR, B fixed under SUB, ROOT WRITEDOWN_BAL SUBORD, residual R) at
// issue, 150 PSA, 1 CDR, 40 % severity, with the host's LIBOR_1MO path as
// the forecast: every period's interest, principal, writedown and balance
// of A and B, and their statistics, must be the figures of the independent
// script examples/lossfloat/expected_figures.py (figures.txt, --data). The
// path rises through A's cap and falls through its floor, so a coupon that
// stays at the stated 2.45, or reads the wrong month, shows in A's interest
// from payment 2 on. The example program run_loss_deal prints the same
// figures. Nothing expected here is computed by the engine.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixture_run.h"

namespace {

using testsupport::FixtureDeal;

struct Flow {
    double interest, principal, writedown, balance;
};

struct Tranche {
    std::vector<Flow> flows; // element k - 1: payment k
    int periods = 0;         // periods of its life
    double wal = 0, price = 0, moddur = 0;
};

struct LossFigures {
    std::map<std::string, Tranche> tr;
    std::vector<double> coupon_a; // A's coupon of payment k at element k - 1
    std::vector<double> index;    // the host's LIBOR_1MO forecast, cell m = month m of the run
};

LossFigures read_loss_figures()
{
    LossFigures f;
    std::ifstream in(std::string(EXAMPLES_DIR) + "/lossfloat/figures.txt");
    EXPECT_TRUE(in.good());
    for (std::string line; std::getline(in, line);) {
        std::istringstream ls(line);
        std::string kind, name;
        ls >> kind >> name;
        int k = 0;
        long date = 0;
        double v = 0;
        if (kind == "flow") {
            Flow x{};
            ls >> k >> x.interest >> x.principal >> x.writedown >> x.balance;
            f.tr[name].flows.push_back(x);
        } else if (kind == "stat") {
            Tranche &t = f.tr[name];
            ls >> t.periods >> t.wal >> t.price >> t.moddur;
        } else if (kind == "coupon" && name == "A" && ls >> k >> date >> v) {
            f.coupon_a.push_back(v);
        } else if (kind == "index" && name == "LIBOR_1MO" && ls >> k >> v) {
            f.index.push_back(v);
        }
    }
    return f;
}

const std::vector<double> *&host_path()
{
    static const std::vector<double> *path = nullptr;
    return path;
}

// The host's index callback: LIBOR_1MO its path, one cell a month.
void index_fcn(QELM *h, int index_no)
{
    const char *name = qelm_index_name(h, index_no, 0);
    ASSERT_TRUE(name && std::string(name) == "LIBOR_1MO" && host_path()) << (name ? name : "(no name)");
    std::vector<double> cells = *host_path();
    qelm_index_set(h, index_no, (int)cells.size(), cells.data());
}

// The example's run: defaults at a constant 1 CDR (the CDR vector type),
// 40 % of each lost, 150 PSA, the forecast from the path.
int run_example(FixtureDeal &d, const std::vector<double> &path)
{
    static double psa[2] = {0.0, 150.0}, cdr[2] = {0.0, 1.0}, severity[2] = {0.0, 40.0};
    CFASSUM &a = d.h->qelm_cfassum;
    a.cfa_loss_type = 12;
    a.cfa_loss_n_defaults = 1;
    a.cfa_loss_vdefaults = cdr;
    a.cfa_loss_n_severity = 1;
    a.cfa_loss_vseverity = severity;
    host_path() = &path;
    qelm_cashflows(d.h, 0, QELMSPDT_PSA, 1, psa, nullptr, index_fcn, QELMCFS_MEMSTORE, nullptr);
    host_path() = nullptr;
    return cm_cmoerrp(d.c)->cmoerr_errflag;
}

TEST(RunLossDeal, PaysTheIndependentFigures)
{
    const LossFigures fig = read_loss_figures();
    ASSERT_EQ(fig.index.size(), 420u);
    ASSERT_EQ(fig.coupon_a.size(), 360u);
    // The path moves A's coupon every month of the first years: 2.45
    // stated, then 2.71, 2.97 ... up to the cap and down to the floor.
    EXPECT_DOUBLE_EQ(fig.coupon_a[0], 2.45);
    EXPECT_DOUBLE_EQ(fig.coupon_a[1], 2.71);
    EXPECT_DOUBLE_EQ(fig.coupon_a[18], 7.0);
    EXPECT_DOUBLE_EQ(fig.coupon_a[41], 0.75);

    FixtureDeal d(std::string(EXAMPLES_DIR) + "/lossfloat", "TEST2", 1, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(run_example(d, fig.index), 0) << d.msg();
    ASSERT_GE(d.h->qelm_run_state, 4);

    const struct {
        const char *name;
        int t;
        double face; // the deal text's
    } rows[] = {{"A", 1, 6123000.00}, {"B", 2, 4081937.20}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const Tranche &e = fig.tr.at(row.name);
        ASSERT_EQ(e.flows.size(), 360u);
        double before = row.face;
        for (size_t k = 0; k < e.flows.size(); k++) {
            SCOPED_TRACE("payment " + std::to_string(k + 1));
            cm_read_tranche_extended(d.c, row.t, d.c->cmo_first_curper + (int)k, 0, 1.0);
            const double *r = d.c->cmo_dskiot;
            const Flow &x = e.flows[k];
            const double writedown = before - r[0] - r[3];
            EXPECT_NEAR(r[1], x.interest, 0.01);
            EXPECT_NEAR(r[0], x.principal, 0.01);
            EXPECT_NEAR(r[3], x.balance, 0.01);
            EXPECT_NEAR(writedown, x.writedown, 0.01);
            before = r[3];
            // The first payment that differs is enough.
            if (std::fabs(r[1] - x.interest) > 0.01 || std::fabs(r[0] - x.principal) > 0.01 ||
                std::fabs(r[3] - x.balance) > 0.01 || std::fabs(writedown - x.writedown) > 0.01)
                break;
        }
        ASSERT_EQ(qelm_stats(d.h, row.t, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
        EXPECT_EQ(d.h->qelmt_matures, e.periods);
        EXPECT_NEAR(d.h->qelmt_wal, e.wal, 1e-6);
        EXPECT_NEAR(d.h->qelmt_price100, e.price, 1e-6);
        EXPECT_NEAR(d.h->qelmt_moddur, e.moddur, 1e-6);
    }
}

// The example program prints each tranche's first and last three
// payments and its statistics line.
TEST(RunLossDeal, ProgramPrintsTheIndependentFigures)
{
    const LossFigures fig = read_loss_figures();
    std::string text;
    FILE *p = popen((std::string(RUN_LOSS_DEAL_BIN) + " 2>&1").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
    const int st = pclose(p);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << text;

    std::map<std::string, std::map<int, Flow>> printed;
    std::map<std::string, std::vector<double>> stats;
    std::istringstream in(text);
    std::string name;
    for (std::string line; std::getline(in, line);) {
        std::istringstream ls(line);
        std::string first;
        ls >> first;
        if (first == "Tranche") {
            ls >> name;
            name = name.substr(0, name.size() - 1); // "A:" -> "A"
        } else if (first == "WAL") {
            double wal = 0, price = 0, moddur = 0;
            std::string w;
            ls >> wal >> w >> price >> w >> w >> w >> w >> w >> moddur;
            stats[name] = {wal, price, moddur};
        } else if (!first.empty() && first.find_first_not_of("0123456789") == std::string::npos) {
            Flow x{};
            long date = 0;
            ls >> date >> x.interest >> x.principal >> x.writedown >> x.balance;
            printed[name][std::stoi(first)] = x;
        }
    }
    for (const char *tr : {"A", "B"}) {
        SCOPED_TRACE(tr);
        const Tranche &e = fig.tr.at(tr);
        const std::map<int, Flow> &rows = printed[tr];
        ASSERT_EQ(rows.size(), 6u) << text;
        for (const auto &[k, x] : rows) {
            SCOPED_TRACE("payment " + std::to_string(k));
            ASSERT_TRUE(k >= 1 && k <= e.periods);
            const Flow &want = e.flows[k - 1];
            EXPECT_NEAR(x.interest, want.interest, 0.006);
            EXPECT_NEAR(x.principal, want.principal, 0.006);
            EXPECT_NEAR(x.writedown, want.writedown, 0.006);
            EXPECT_NEAR(x.balance, want.balance, 0.006);
        }
        EXPECT_EQ(rows.rbegin()->first, e.periods);
        ASSERT_EQ(stats[tr].size(), 3u) << text;
        EXPECT_NEAR(stats[tr][0], e.wal, 1e-6);
        EXPECT_NEAR(stats[tr][1], e.price, 1e-6);
        EXPECT_NEAR(stats[tr][2], e.moddur, 1e-6);
    }
}

} // namespace
