// The whole-loan deal with delayed recoveries (tests/data/wllag/: ASSET_TYPE
// WL, two loans of ages 20 and 60, A under class SENIOR and B under SUB,
// ROOT WRITEDOWN_BAL SUBORD) at 6 % CPR with defaults lost at 60 % and
// liquidated 6 months after they happen, through qelm_deal, qelm_cashflows
// and qelm_stats, against the independent script
// tests/data/wllag/expected_figures.py (its output in figures_*.txt).
// Nothing expected here is computed by the engine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/results/cmodskio.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/fixture_run.h"
#include "support/tempdir.h"
#include "support/fileio.h"

namespace {

// "pool k liquidated recovered principal interest balance performing" and
// "flow T k interest principal end_balance writedown".
struct LagFigures {
    std::vector<std::vector<double>> pool;
    std::map<std::string, std::vector<std::vector<double>>> flow;
    std::map<std::string, double> writedown;
};

LagFigures read_lag_figures(const std::string &name)
{
    LagFigures f;
    std::ifstream in(std::string(TEST_DATA_DIR) + "/wllag/" + name);
    EXPECT_TRUE(in.good()) << name;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind, tr;
        int k = 0;
        double v[6] = {};
        ls >> kind;
        if (kind == "pool" && ls >> k >> v[0] >> v[1] >> v[2] >> v[3] >> v[4] >> v[5])
            f.pool.push_back({v[0], v[1], v[2], v[3], v[4], v[5]});
        if (kind == "flow" && ls >> tr >> k >> v[0] >> v[1] >> v[2] >> v[3]) f.flow[tr].push_back({v[0], v[1], v[2], v[3]});
        if (kind == "writedown" && ls >> tr >> v[0]) f.writedown[tr] = v[0];
    }
    return f;
}

// The deal at issue with the scenario's defaults: a default vector of one
// rate of the given type, severity 60 %, recovery lag 6; result vectors 12
// (PRINCSHORT_CURRENT) and 13 (WRITEDOWNACCUM) selected.
struct LagDeal : testsupport::FixtureDeal {
    std::vector<double> rate, sev = {0.0, 60.0};
    LagDeal(int loss_type, double r, void (*adjust)(QELMMISC *) = nullptr, const std::string &folder = "wllag")
        : FixtureDeal(folder, "TEST1", 0, 20200130, nullptr, nullptr, adjust), rate{0.0, r}
    {
        if (!h) return;
        CFASSUM &a = h->qelm_cfassum;
        a.cfa_loss_type = loss_type;
        a.cfa_loss_n_defaults = 1;
        a.cfa_loss_vdefaults = rate.data();
        a.cfa_loss_n_severity = 1;
        a.cfa_loss_vseverity = sev.data();
        a.cfa_loss_recov_lag = 6;
        h->qelm_select_qelmt_vectors[12] = h->qelm_select_qelmt_vectors[13] = 1;
    }
    ~LagDeal()
    {
        // The vectors are the test's: the handle lets go of them first.
        if (!h) return;
        CFASSUM &a = h->qelm_cfassum;
        a.cfa_loss_type = 0;
        a.cfa_loss_n_defaults = a.cfa_loss_n_severity = 0;
        a.cfa_loss_vdefaults = a.cfa_loss_vseverity = nullptr;
    }
};

// Group 0's liquidations, recoveries, principal, interest, balance and
// performing balance (the balance less the defaulted loans still waiting
// for their liquidation) of every period, to the cent.
void expect_pool(CMO *c, const LagFigures &fig)
{
    const MB &g = c->cmo_vgroupp[0]->group_mb;
    ASSERT_NE(g.mb_vlossprincipal, nullptr);
    ASSERT_NE(g.mb_vrecovprincipal, nullptr);
    ASSERT_NE(g.mb_vperf_balance, nullptr);
    for (size_t k = 1; k <= fig.pool.size(); k++) {
        SCOPED_TRACE("period " + std::to_string(k));
        const std::vector<double> &e = fig.pool[k - 1];
        ASSERT_NEAR(g.mb_vlossprincipal[k], e[0], 0.01);
        ASSERT_NEAR(g.mb_vrecovprincipal[k], e[1], 0.01);
        ASSERT_NEAR(g.mb_vprincipal[k], e[2], 0.01);
        ASSERT_NEAR(g.mb_vinterest[k], e[3], 0.01);
        ASSERT_NEAR(g.mb_vbalance[k], e[4], 0.01);
        ASSERT_NEAR(g.mb_vperf_balance[k], e[5], 0.01);
    }
}

// Each tranche's interest, principal, balance and writedown of every
// period from the store, to the cent.
void expect_tranches(CMO *c, const LagFigures &fig)
{
    const char *names[2] = {"A", "B"};
    for (int t = 1; t <= 2; t++) {
        const std::vector<std::vector<double>> &e = fig.flow.at(names[t - 1]);
        for (size_t k = 0; k < e.size(); k++) {
            SCOPED_TRACE(std::string(names[t - 1]) + " period " + std::to_string(k + 1));
            cm_read_tranche_extended(c, t, c->cmo_first_curper + (int)k, 0, 1.0);
            const double *r = c->cmo_dskiot;
            ASSERT_NEAR(r[1], e[k][0], 0.01);
            ASSERT_NEAR(r[0], e[k][1], 0.01);
            ASSERT_NEAR(r[3], e[k][2], 0.01);
        }
    }
}

// Defaults wait six months for their liquidation, whose loss is written
// down through the class tree: B first, then, once B is gone (period 78),
// A. The host's result vector 12 of each tranche is the period's
// writedown the script gives, its elements add up to the tranche's
// writedown, and vector 13 accumulates them up to the tranche's maturity.
TEST(WholeLoanLosses, WritedownsByPeriodInTheHostsVectors)
{
    const LagFigures fig = read_lag_figures("figures_cpr6_cdr6_sev60_lag6.txt");
    ASSERT_EQ(fig.pool.size(), 346u);
    ASSERT_GT(fig.writedown.at("A"), 1.0e6);
    ASSERT_GT(fig.writedown.at("B"), 1.0e6);
    LagDeal d(12, 6.0); // a CDR vector of one rate
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.c->cmo_has_loss_model, 1);
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    expect_pool(d.c, fig);
    expect_tranches(d.c, fig);
    const char *names[2] = {"A", "B"};
    for (int t = 1; t <= 2; t++) {
        SCOPED_TRACE(names[t - 1]);
        const std::vector<std::vector<double>> &e = fig.flow.at(names[t - 1]);
        ASSERT_EQ(qelm_stats(d.h, t, 0.0, QELMPY_NONE, 0.0), 0) << d.msg();
        const double *v12 = d.h->qelmt_vresults[12], *v13 = d.h->qelmt_vresults[13];
        ASSERT_NE(v12, nullptr);
        ASSERT_NE(v13, nullptr);
        // The tranche matures with its last flow or writedown (B: written
        // off in period 78).
        int last = (int)e.size();
        while (last > 0 && e[last - 1][0] + e[last - 1][1] + e[last - 1][3] < 5e-5) last--;
        const int matures = d.h->qelmt_matures;
        EXPECT_EQ(matures, last);
        double sum = 0.0, want = 0.0;
        for (size_t k = 1; k <= e.size(); k++) {
            SCOPED_TRACE("element " + std::to_string(k));
            ASSERT_NEAR(v12[k], e[k - 1][3], 0.01);
            sum += v12[k];
            want += e[k - 1][3];
            if ((int)k <= matures) {
                ASSERT_NEAR(v13[k], want, 0.05);
            }
        }
        EXPECT_NEAR(sum, fig.writedown.at(names[t - 1]), 0.05);
        EXPECT_NEAR(v13[matures], sum, 0.05);
    }
}

// The calculator's constant default types take their rate from the
// default vector's first entry, as the vector types of one entry do: MDR
// 1 %, CDR 6 % and SDA 100 % (by each loan's age: 20 and 60) as types 1,
// 2 and 3 give the liquidations, recoveries and writedowns of types 11, 12
// and 13, which are the script's.
TEST(WholeLoanLosses, ConstantDefaultTypesTakeTheVectorsRate)
{
    struct Row {
        int constant, vector;
        double rate;
        const char *file;
    } rows[] = {
        {1, 11, 1.0, "figures_cpr6_mdr1_sev60_lag6.txt"},
        {2, 12, 6.0, "figures_cpr6_cdr6_sev60_lag6.txt"},
        {3, 13, 100.0, "figures_cpr6_sda100_sev60_lag6.txt"},
    };
    for (const Row &r : rows) {
        const LagFigures fig = read_lag_figures(r.file);
        double liquidated = 0.0;
        for (const std::vector<double> &e : fig.pool) liquidated += e[0];
        ASSERT_GT(liquidated, 1.0e5) << r.file;
        for (int type : {r.constant, r.vector}) {
            SCOPED_TRACE("type " + std::to_string(type));
            LagDeal d(type, r.rate);
            ASSERT_NE(d.h, nullptr) << d.open_msg();
            ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
            expect_pool(d.c, fig);
            expect_tranches(d.c, fig);
        }
    }
}

// A default type the run cannot apply is refused with its number, never
// run as no defaults: the aggregate rate 6 (it needs the pools' aggregate
// factors), a code between the families and the calculator's own frozen
// state 94.
TEST(WholeLoanLosses, DefaultTypesTheRunCannotApplyAreRefused)
{
    for (int type : {6, 9, 25, 94}) {
        SCOPED_TRACE(type);
        LagDeal d(type, 6.0);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        EXPECT_NE(d.run_cpr(6.0), 0);
        EXPECT_EQ(d.msg(), "qelmp->qelm_cfassum.cfa_loss_type (" + std::to_string(type) +
                               ") is not a default type the cash-flow run applies");
        EXPECT_NE(d.h->qelm_run_state, 4);
    }
}

} // namespace

// An interest severity by period, like every assumption vector, holds its
// last value past its end: a vector of one 40 % entry and one of 40 % in
// each of the run's 360 periods are the same scenario, and from the first
// period on the defaulted loans' interest is split by it. The interest and
// the lost interest of group 0 agree period by period between the two, and
// the severity moves interest out of what the run without it collects
// (there all of the waiting loans' interest comes with their liquidation,
// the script's figures).
TEST(WholeLoanLosses, InterestSeverityVectorHoldsItsLastValue)
{
    struct Run {
        std::vector<double> interest, lost;
    };
    const auto run = [](int n) {
        Run r;
        LagDeal d(12, 6.0);
        EXPECT_NE(d.h, nullptr) << d.open_msg();
        if (!d.h) return r;
        std::vector<double> intsev(n + 1, 40.0);
        intsev[0] = 0.0;
        CFASSUM &a = d.h->qelm_cfassum;
        a.cfa_loss_n_intseverity = n;
        a.cfa_loss_vintseverity = n ? intsev.data() : nullptr;
        EXPECT_EQ(d.run_cpr(6.0), 0) << d.msg();
        const MB &g = d.c->cmo_vgroupp[0]->group_mb;
        EXPECT_NE(g.mb_vlossinterest, nullptr);
        for (int k = 1; k <= 346 && g.mb_vlossinterest; k++) {
            r.interest.push_back(g.mb_vinterest[k]);
            r.lost.push_back(g.mb_vlossinterest[k]);
        }
        a.cfa_loss_n_intseverity = 0;
        a.cfa_loss_vintseverity = nullptr;
        return r;
    };
    const Run one = run(1), full = run(360), none = run(0);
    ASSERT_EQ(one.interest.size(), 346u);
    ASSERT_EQ(full.interest.size(), 346u);
    ASSERT_EQ(none.interest.size(), 346u);
    double moved = 0.0;
    for (size_t k = 0; k < one.interest.size(); k++) {
        SCOPED_TRACE("period " + std::to_string(k + 1));
        ASSERT_NEAR(one.interest[k], full.interest[k], 1e-6);
        ASSERT_NEAR(one.lost[k], full.lost[k], 1e-6);
        moved += none.interest[k] - one.interest[k];
    }
    EXPECT_GT(moved, 1.0);
}

namespace {

void make_collat_tranche(QELMMISC *m) { m->qelmmisc_make_collat_tranche = 1; }

int collat_trancheno(const CMO *c)
{
    for (int t = 1; t <= c->cmo_ntranches; t++) {
        const TRANCHE *trp = c->cmo_vtranches[t];
        if (trp && (trp->t_kind == 4 || trp->t_kind == 14 || trp->t_kind > 99)) return t;
    }
    return 0;
}

} // namespace

// The host asks for the calculator's optional vector UNADVANCED_INTLOSS
// (result vector 133) of the collateral tranche: the run gives the loans'
// blocks and group 0's block that vector alone, group 0 sums the loans'
// interest not paid on their defaults and on the defaulted loans waiting
// for their liquidation (less what the liquidations pay back), and the
// collateral tranche's record carries it in field 66, period by period, as
// the script's "lostint" lines give it: with the loans in group 0 itself,
// and with each loan in a group of its own that group 0 collects. A second
// run without the request lets the group's vector go. The collateral
// tranche's new defaults (result vector 97, field 53) are the loans' too,
// the collecting group 0 summing those of its groups.
TEST(WholeLoanLosses, CollateralTrancheCarriesTheLostInterestTheHostAskedFor)
{
    std::vector<double> lost, defaults;
    {
        std::ifstream in(std::string(TEST_DATA_DIR) + "/wllag/lostint_cpr6_cdr6_sev60_lag6.txt");
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream ls(line);
            std::string tag;
            int k = 0;
            double v = 0, dv = 0;
            if (ls >> tag >> k >> v >> dv && tag == "lostint") lost.push_back(v), defaults.push_back(dv);
        }
    }
    ASSERT_EQ(lost.size(), 346u);
    // The two-group variant: LOAN1 in group 1, LOAN2 in group 2.
    auto edit = [](std::string text, const std::string &from, const std::string &to) {
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
        return text;
    };
    std::string cdi = testsupport::slurp(std::string(TEST_DATA_DIR) + "/wllag/cdi/test1.cdi");
    cdi = edit(cdi, "! CMO Block Payment Rules", "!GROUP 1\n!GROUP 2\n!\n! CMO Block Payment Rules");
    cdi = edit(cdi, "300 300 360", "300 300 360 GROUP 2");
    cdi = edit(cdi, "340 340 360", "340 340 360 GROUP 1");
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "cdi");
    dir.write("cdi/test1.cdi", cdi);
    const struct {
        const char *what;
        std::string folder;
        int groups;
    } cases[] = {{"loans in group 0", "wllag", 0}, {"group 0 collects groups 1 and 2", dir.path(), 2}};
    for (const auto &cs : cases) {
        SCOPED_TRACE(cs.what);
        LagDeal d(12, 6.0, make_collat_tranche, cs.folder);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        ASSERT_EQ(d.c->cmo_max_groupno, cs.groups);
        const int collat = collat_trancheno(d.c);
        ASSERT_GT(collat, 0);
        constexpr int kUnadvancedIntloss = 133, kSlot = 2, kField = 66, kNewDefaults = 97, kDefaultsField = 53;
        d.h->qelm_select_qelmt_vectors[kUnadvancedIntloss] = 1;
        d.h->qelm_select_qelmt_vectors[kNewDefaults] = 1;
        ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
        const MB &g = d.c->cmo_vgroupp[0]->group_mb;
        for (int i = 0; i < MB_N_ADDLVECTS; i++) {
            SCOPED_TRACE("optional vector " + std::to_string(i));
            EXPECT_EQ(g.mb_vaddl[i] != nullptr, i == kSlot);
            EXPECT_EQ((g.mb_addlvect_mask >> i) & 1u, i == kSlot ? 1u : 0u);
        }
        for (size_t k = 1; k <= lost.size(); k++) {
            SCOPED_TRACE("period " + std::to_string(k));
            cm_read_tranche_extended(d.c, collat, d.c->cmo_first_curper + (int)k - 1, 0, 1.0);
            ASSERT_NEAR(d.c->cmo_dskiot[kField], lost[k - 1], 0.01);
            ASSERT_NEAR(d.c->cmo_dskiot[kDefaultsField], defaults[k - 1], 0.01);
        }
        d.h->qelm_select_qelmt_vectors[kUnadvancedIntloss] = 0;
        ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
        EXPECT_EQ(g.mb_vaddl[kSlot], nullptr);
        EXPECT_EQ(g.mb_addlvect_mask, 0u);
        cm_read_tranche_extended(d.c, collat, d.c->cmo_first_curper + 7, 0, 1.0);
        EXPECT_EQ(d.c->cmo_dskiot[kField], 0.0);
    }
}

namespace {

// "implied T k accumulated period" of the --rules figures.
std::map<std::string, std::vector<std::pair<double, double>>> read_implied(const std::string &name)
{
    std::map<std::string, std::vector<std::pair<double, double>>> m;
    std::ifstream in(std::string(TEST_DATA_DIR) + "/wllag/" + name);
    EXPECT_TRUE(in.good()) << name;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string tag, tr;
        int k = 0;
        double acc = 0, per = 0;
        if (ls >> tag >> tr >> k >> acc >> per && tag == "implied") m[tr].push_back({acc, per});
    }
    return m;
}

// The deal with ROOT WRITEDOWN_BAL RULES (and the further edits given, each
// a text and its replacement), run at issue at 6 % CPR with defaults that
// move period by period (CDR 1.5, 4.25, 7.5, 5.75, 3.2, then 0), 45 % lost
// and liquidated at once, result vectors 35 and 36 selected; err the
// deal's error flag after the run.
struct RulesRun {
    testsupport::TempDir dir;
    std::unique_ptr<testsupport::FixtureDeal> d;
    std::vector<double> cdr = {0.0, 1.5, 4.25, 7.5, 5.75, 3.2, 0.0}, sev = {0.0, 45.0};
    int err = -1;
    explicit RulesRun(std::vector<std::pair<std::string, std::string>> edits = {})
    {
        std::string cdi = testsupport::slurp(std::string(TEST_DATA_DIR) + "/wllag/cdi/test1.cdi");
        edits.insert(edits.begin(), {"\"ROOT\" WRITEDOWN_BAL SUBORD", "\"ROOT\" WRITEDOWN_BAL RULES"});
        for (const auto &e : edits) {
            const size_t at = cdi.find(e.first);
            EXPECT_NE(at, std::string::npos) << e.first;
            if (at != std::string::npos) cdi.replace(at, e.first.size(), e.second);
        }
        std::filesystem::create_directories(dir / "cdi");
        dir.write("cdi/test1.cdi", cdi);
        d = std::make_unique<testsupport::FixtureDeal>(dir.path(), "TEST1", 0, 20200130);
        if (!d->h) return;
        CFASSUM &a = d->h->qelm_cfassum;
        a.cfa_loss_type = 12; // a CDR vector
        a.cfa_loss_n_defaults = (int)cdr.size() - 1;
        a.cfa_loss_vdefaults = cdr.data();
        a.cfa_loss_n_severity = 1;
        a.cfa_loss_vseverity = sev.data();
        a.cfa_loss_recov_lag = 0;
        d->h->qelm_select_qelmt_vectors[35] = d->h->qelm_select_qelmt_vectors[36] = 1;
        err = d->run_cpr(6.0);
    }
    ~RulesRun()
    {
        // The vectors are the test's: the handle lets go of them first.
        if (!d || !d->h) return;
        CFASSUM &a = d->h->qelm_cfassum;
        a.cfa_loss_type = 0;
        a.cfa_loss_n_defaults = a.cfa_loss_n_severity = 0;
        a.cfa_loss_vdefaults = a.cfa_loss_vseverity = nullptr;
    }
};

} // namespace

// The deal with ROOT WRITEDOWN_BAL RULES and no rule that writes down: no
// writedown reaches the bonds, so every block measures its implied
// writedown instead, the uncovered loss it would bear if it were written
// down now. The defaults move period by period, so the bonds run ahead of
// the loans by more each month up to month 5 and by less afterwards, as
// the bonds take the excess interest as principal: B's accumulated implied
// writedown (result vector 35, field 87) is what the bonds owe beyond the
// loans, capped at its balance, and vector 36 (field 88) its change of the
// period; A stays covered by B. The pool, the bonds' balances and both
// measures are those of tests/data/wllag/expected_figures.py --rules
// (implied_cpr6_cdrv_sev45_lag0.txt). Before, no block carried implied
// writedowns: both vectors read 0 in every period.
TEST(WholeLoanLosses, UnwrittenLossIsTheSubordinateBlocksImpliedWritedown)
{
    const LagFigures fig = read_lag_figures("implied_cpr6_cdrv_sev45_lag0.txt");
    const auto implied = read_implied("implied_cpr6_cdrv_sev45_lag0.txt");
    ASSERT_EQ(fig.pool.size(), 340u);
    ASSERT_EQ(implied.at("B").size(), fig.pool.size());
    RulesRun run;
    ASSERT_NE(run.d->h, nullptr) << run.d->open_msg();
    ASSERT_EQ(run.err, 0) << run.d->msg();
    CMO *c = run.d->c;
    expect_pool(c, fig);
    const char *names[2] = {"A", "B"};
    for (int t = 1; t <= 2; t++) {
        const auto &flow = fig.flow.at(names[t - 1]);
        const auto &iw = implied.at(names[t - 1]);
        for (int k = 1; k <= 36; k++) {
            SCOPED_TRACE(std::string(names[t - 1]) + " period " + std::to_string(k));
            cm_read_tranche_extended(c, t, c->cmo_first_curper + k - 1, 0, 1.0);
            const double *r = c->cmo_dskiot;
            ASSERT_NEAR(r[3], flow[k - 1][2], 0.01);
            EXPECT_NEAR(r[87], iw[k - 1].first, 0.01);
            EXPECT_NEAR(r[88], iw[k - 1].second, 0.01);
        }
    }
    EXPECT_GT(implied.at("B")[4].first, 50000.0); // the measure the fixture shows
}

// The same deal with an exchangeable tranche X for B (DEFINE EXCHANGE "X"
// = "B"; its rule pays it nothing): X's block carries B's implied
// writedowns, B's accumulated measure times X's percentage (100 %) over
// X's balance times the block's balance, which for X's one block is B's
// own figure, every period, and so is the period's change (field 88).
// Before, X carried none.
TEST(WholeLoanLosses, ExchangeableTrancheCarriesItsUnderlyingsImpliedWritedown)
{
    const auto implied = read_implied("implied_cpr6_cdrv_sev45_lag0.txt");
    RulesRun run({{"! CLASS \"SENIOR\"", "! Tranche \"X\" SEQ EXCHANGE\n   Block  $ 2500000.00 at 5.500000000  Delay 24  "
                                         "Dated 20200101  Next 20200225\n!\nDEFINE EXCHANGE \"X\" = \"B\"\n!\n! CLASS \"SENIOR\""},
                  {"pay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )",
                   "pay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n----------\nsubject to : CEILING ( 0 )\n"
                   "pay : PRINCIPAL SEQUENTIAL ( \"X\" )"}});
    ASSERT_NE(run.d->h, nullptr) << run.d->open_msg();
    ASSERT_EQ(run.err, 0) << run.d->msg();
    CMO *c = run.d->c;
    const auto &iw = implied.at("B");
    for (int k = 1; k <= 12; k++) {
        SCOPED_TRACE("period " + std::to_string(k));
        cm_read_tranche_extended(c, 3, c->cmo_first_curper + k - 1, 0, 1.0);
        EXPECT_NEAR(c->cmo_dskiot[87], iw[k - 1].first, 0.01);
        EXPECT_NEAR(c->cmo_dskiot[88], iw[k - 1].second, 0.01);
    }
}

namespace {

// The wllag deal read as an ordinary (not loan-level) deal: no asset type
// on the header line. Its loans still default and
// liquidate as the script gives them, and group 0 still takes their
// principal (recoveries included), interest and balance; but the credit
// block stays with the loans: group 0's liquidations, recoveries and new
// defaults hold nothing, and the collateral tranche's new defaults (result
// vector 97, field 53) and liquidations (vector 50, field 16) are 0.
TEST(WholeLoanLosses, OrdinaryDealKeepsTheLoansCreditAmountsOutOfItsGroups)
{
    const LagFigures fig = read_lag_figures("figures_cpr6_cdr6_sev60_lag6.txt");
    ASSERT_FALSE(fig.pool.empty());
    std::string cdi = testsupport::slurp(std::string(TEST_DATA_DIR) + "/wllag/cdi/test1.cdi");
    for (const auto &[from, to] : {std::pair<std::string, std::string>{"TEST1.CDI ASSET_TYPE WL", "TEST1.CDI"}}) {
        const size_t at = cdi.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        cdi.replace(at, from.size(), to);
    }
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "cdi");
    dir.write("cdi/test1.cdi", cdi);
    LagDeal d(12, 6.0, make_collat_tranche, dir.path());
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.c->cmo_loan_adj_on, 0);
    const int collat = collat_trancheno(d.c);
    ASSERT_GT(collat, 0);
    d.h->qelm_select_qelmt_vectors[50] = d.h->qelm_select_qelmt_vectors[97] = 1;
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    const MB &g = d.c->cmo_vgroupp[0]->group_mb;
    auto at = [](const double *v, size_t k) { return v ? v[k] : 0.0; };
    double liquidated = 0;
    for (size_t k = 1; k <= fig.pool.size(); k++) {
        SCOPED_TRACE("period " + std::to_string(k));
        const std::vector<double> &e = fig.pool[k - 1];
        liquidated += e[0];
        ASSERT_NEAR(g.mb_vprincipal[k], e[2], 0.01);
        ASSERT_NEAR(g.mb_vinterest[k], e[3], 0.01);
        ASSERT_NEAR(g.mb_vbalance[k], e[4], 0.01);
        ASSERT_EQ(at(g.mb_vlossprincipal, k), 0.0);
        ASSERT_EQ(at(g.mb_vrecovprincipal, k), 0.0);
        ASSERT_EQ(at(g.mb_vdefaultamt, k), 0.0);
        cm_read_tranche_extended(d.c, collat, d.c->cmo_first_curper + (int)k - 1, 0, 1.0);
        ASSERT_EQ(d.c->cmo_dskiot[53], 0.0);
        ASSERT_EQ(d.c->cmo_dskiot[16], 0.0);
    }
    EXPECT_GT(liquidated, 100000.0); // the loans did default
}

} // namespace
