// Call playback: a recording of the thin deal (tests/data/thin/) replayed
// to the same statistics, the reports and their order, the hand-written
// recordings of tests/data/isr/ that playback refuses, the converters of
// recorded parameters, and the counts and vectors it mends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/loanstep/cmombs_user.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/recording/qelmisr_play.h"
#include "engine/reftab/cmoidx_ref.h"
#include "support/thin_figures.h"
#include "tests/support/countdown_alloc.h"
#include "tests/support/deal_trap.h"
#include "tests/support/fileio.h"
#include "tests/support/tempdir.h"

namespace {

using testsupport::Figures;
using testsupport::read_figures;
using testsupport::slurp;
using testsupport::TempDir;

std::string thin_dirs() { return std::string(TEST_DATA_DIR) + "/thin/cdi " + TEST_DATA_DIR + "/thin/cdu"; }

// One report as the status callback saw it.
struct Report {
    int state, step;
    std::string msg;
};

// The status callback of a test: keeps every report, answers what the
// test's hook says (0 by default).
struct Player {
    std::vector<Report> reports;
    std::function<int(ISR_STATUS *)> hook;
    static Player *current;
    static int status(ISR_STATUS *st)
    {
        Player *p = current;
        p->reports.push_back({st->isrstat_state, st->isrstat_step, st->isrstat_msg ? st->isrstat_msg : ""});
        return p->hook ? p->hook(st) : 0;
    }
    int play(const std::string &path)
    {
        current = this;
        qelm_init();
        const int r = qelm_isr_play(path.c_str(), status);
        current = nullptr;
        return r;
    }
    // "state:step" of each report.
    std::vector<std::string> trail() const
    {
        std::vector<std::string> out;
        for (const Report &r : reports) out.push_back(std::to_string(r.state) + ":" + std::to_string(r.step));
        return out;
    }
    std::vector<std::string> errors() const
    {
        std::vector<std::string> out;
        for (const Report &r : reports)
            if (r.state == ISR_STATE_ERROR) out.push_back(r.msg);
        return out;
    }
};
Player *Player::current = nullptr;

// A hand-written recording with its data folder put in.
std::string fixture(const TempDir &dir, const std::string &name)
{
    std::string text = slurp(std::string(TEST_DATA_DIR) + "/isr/" + name);
    for (size_t at; (at = text.find("@DATA@")) != std::string::npos;) text.replace(at, 6, TEST_DATA_DIR);
    const std::string path = dir / name;
    std::ofstream(path) << text;
    return path;
}

// The header and the version records of every recording, then lines.
std::string recording(const TempDir &dir, const std::string &name, const std::vector<std::string> &lines)
{
    std::string text = slurp(std::string(TEST_DATA_DIR) + "/isr/header_only.isr");
    for (std::string line : lines) {
        for (size_t at; (at = line.find("@DATA@")) != std::string::npos;) line.replace(at, 6, TEST_DATA_DIR);
        text += line + "\n";
    }
    const std::string path = dir / name;
    std::ofstream(path) << text;
    return path;
}

const std::vector<std::string> kDeal = {
    "SET===#qelm_deal_arg_8(0x11)===NULL===",
    "SET===#qelm_deal_arg_9(0x12)===NULL===",
    "CALL===qelm_deal===0x10,@DATA@/thin/cdi @DATA@/thin/cdu,TEST1,1,20200630,0,0,#qelm_deal_arg_8(0x11),"
    "#qelm_deal_arg_9(0x12)===",
    "END_CALL===qelm_deal======",
};
const std::vector<std::string> kFree = {"CALL===qelm_free===0x30===", "END_CALL===qelm_free======"};

std::vector<std::string> join(std::vector<std::vector<std::string>> parts)
{
    std::vector<std::string> out;
    for (auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Records the thin deal: open, a 6 % CPR run (with the host's index
// callback when given), the statistics of A at 5.5 %, and the release.
void record_thin(const std::string &path, QELM_INDEX_SET_FCN index_fcn = nullptr, bool use_index = false)
{
    qelm_init();
    QELMMISC *misc = qelm_setup_qelmmiscp(nullptr, QELMMISC_SETUP_MINIMAL);
    misc->qelmmisc_isr_fn = norvasys_cpymalloc(path.c_str(), nullptr, nullptr);
    QELM *h = qelm_deal(misc, thin_dirs().c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    h->qelm_return_if_error = 1;
    if (use_index) {
        CMO *cm = h->qelm_cmop;
        ASSERT_EQ(run_trapped(cm, [&] { cm_set_index_used2(cm, 0, CMO_SUBNAME_NONAME, nullptr, INDEX_USE_COUPON, 0, nullptr); }), 0);
    }
    double v[2] = {0.0, 6.0};
    qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, index_fcn, QELMCFS_MEMSTORE, nullptr);
    EXPECT_EQ(qelm_stats(h, 1, 0.0, QELMPY_YIELD, 5.5), 0);
    qelm_free(&h);
    norvasys_free(misc->qelmmisc_isr_fn, 0, nullptr, nullptr);
    misc->qelmmisc_isr_fn = nullptr;
    void *block = misc;
    qelm_free_struct(nullptr, 0, &block);
}

// The statistics of A in the handle at the CALLED report of qelm_stats.
struct StatsSeen {
    bool seen = false;
    double full = 0, full100 = 0, accrued = 0, wal = 0, moddur = 0;
};

TEST(IsrPlay, ARecordedRunPlaysBackToTheSameStatisticsTwice)
{
    TempDir dir;
    const std::string path = dir / "thin.isr";
    record_thin(path);
    const std::string before = slurp(path);
    const Figures fig = read_figures("figures_cpr6_mode1.txt");
    const testsupport::Expected &a = fig.tr.at("A");
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        Player p;
        StatsSeen s;
        p.hook = [&](ISR_STATUS *st) {
            if (st->isrstat_state == ISR_STATE_CALLED && st->isrstat_step == ISR_STEP_STATS && st->isrstat_qelmp) {
                QELM *h = st->isrstat_qelmp;
                s = {true, h->qelmt_fullprice, h->qelmt_fullprice100, h->qelmt_accrued, h->qelmt_wal, h->qelmt_moddur};
            }
            return 0;
        };
        EXPECT_EQ(p.play(path), 0) << (p.errors().empty() ? "" : p.errors()[0]);
        const std::vector<std::string> want = {"0:0", "1:1", "2:1", "1:2", "2:2", "1:3", "2:3", "1:12", "2:12", "4:12"};
        EXPECT_EQ(p.trail(), want);
        ASSERT_TRUE(s.seen);
        EXPECT_NEAR(s.full, a.full, 0.01);
        EXPECT_NEAR(s.full100, a.full100, 1e-6);
        EXPECT_NEAR(s.accrued, a.accrued, 0.01);
        EXPECT_NEAR(s.wal, a.wal, 1e-6);
        EXPECT_NEAR(s.moddur, a.moddur, 1e-6);
    }
    // The replayed deal records nothing.
    EXPECT_EQ(slurp(path), before);
}

// The run's cash-flow adjustments are recorded before the run and set
// again in playback: the replayed run holds the recorded kind and pays its
// further principal (the fixture's first period, 0.2 % of 9,500,000 more
// than the 58,553.61 of CPR 6 alone).
TEST(IsrPlay, TheRunsCashFlowAdjustmentsPlayBack)
{
    TempDir dir;
    const std::string path = dir / "cfadj.isr";
    qelm_init();
    QELMMISC *misc = qelm_setup_qelmmiscp(nullptr, QELMMISC_SETUP_MINIMAL);
    misc->qelmmisc_isr_fn = norvasys_cpymalloc(path.c_str(), nullptr, nullptr);
    QELM *h = qelm_deal(misc, thin_dirs().c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    h->qelm_return_if_error = 1;
    double fractions[3] = {0.0, 0.002, 0.001};
    h->qelm_cfassum.cfa_v_cfadj[QELMCFADJ_ADDL_PRINC] = CFADJ{2, fractions, 1};
    double v[2] = {0.0, 6.0};
    qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    h->qelm_cfassum.cfa_v_cfadj[QELMCFADJ_ADDL_PRINC] = CFADJ{};
    qelm_free(&h);
    norvasys_free(misc->qelmmisc_isr_fn, 0, nullptr, nullptr);
    misc->qelmmisc_isr_fn = nullptr;
    void *block = misc;
    qelm_free_struct(nullptr, 0, &block);

    Player p;
    CFADJ seen{};
    double f1 = -1, f2 = -1, prin1 = -1;
    p.hook = [&](ISR_STATUS *st) {
        if (st->isrstat_state == ISR_STATE_CALLED && st->isrstat_step == ISR_STEP_CASHFLOWS && st->isrstat_qelmp) {
            QELM *q = st->isrstat_qelmp;
            seen = q->qelm_cfassum.cfa_v_cfadj[QELMCFADJ_ADDL_PRINC];
            if (seen.cfadj_vfrac) f1 = seen.cfadj_vfrac[1], f2 = seen.cfadj_vfrac[2];
            prin1 = q->qelm_cmop->cmo_vgroupp[0]->group_mb.mb_vprincipal[1];
        }
        return 0;
    };
    EXPECT_EQ(p.play(path), 0) << (p.errors().empty() ? "" : p.errors()[0]);
    EXPECT_EQ(seen.cfadj_nfrac, 2);
    EXPECT_EQ(seen.cfadj_basis, 1);
    EXPECT_EQ(f1, 0.002);
    EXPECT_EQ(f2, 0.001);
    EXPECT_NEAR(prin1, 77553.6052780438, 0.01);
}

// The run's loan-governing hook, its collateral cash-flow mode and the
// further forbearance recoveries are recorded with the run's settings, in
// the table's places: the hook as NOPLAY_PTR between the re-securitised
// results switch and the loan-progress hook, the mode after the switch to
// run the assets to their end, and only the recovery types whose block the
// host gave, each with its count and count + 1 fractions. Played back, the
// handle's mode is the recorded one at the run, the hook is cleared, and the
// recoveries find no block in the played handle and are left alone.
void no_governing(void *, POOL_INFO *, MB_WORK *) {}

TEST(IsrPlay, TheRunsHookModeAndForbearanceRecoveriesAreRecorded)
{
    TempDir dir;
    const std::string path = dir / "hooks.isr";
    qelm_init();
    QELMMISC *misc = qelm_setup_qelmmiscp(nullptr, QELMMISC_SETUP_MINIMAL);
    misc->qelmmisc_isr_fn = norvasys_cpymalloc(path.c_str(), nullptr, nullptr);
    QELM *h = qelm_deal(misc, thin_dirs().c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    h->qelm_return_if_error = 1;
    double recov[3] = {0.0, 0.5, 0.25};
    CFAFORBRECOV prepaid{2, recov};
    void *forb[3] = {nullptr, &prepaid, nullptr};
    h->qelm_cfassum.cfa_v_addl_forb_recovp = forb;
    h->qelm_opinfo_govern_loancf_fcn = (void *)no_governing;
    h->qelm_collat_cf_mode = 32;
    double v[2] = {0.0, 6.0};
    qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    h->qelm_cfassum.cfa_v_addl_forb_recovp = nullptr;
    qelm_free(&h);
    norvasys_free(misc->qelmmisc_isr_fn, 0, nullptr, nullptr);
    misc->qelmmisc_isr_fn = nullptr;
    void *block = misc;
    qelm_free_struct(nullptr, 0, &block);

    // The records of the run's settings, in file order.
    std::vector<std::string> sets;
    {
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("SET===qelmp->", 0) == 0) sets.push_back(line);
    }
    auto at = [&](const std::string &prefix) {
        for (size_t i = 0; i < sets.size(); i++)
            if (sets[i].rfind(prefix, 0) == 0) return (long)i;
        return -1L;
    };
    const long reremic = at("SET===qelmp->qelm_use_reremic_prev_cf_run_results===");
    const long hook = at("SET===qelmp->qelm_opinfo_govern_loancf_fcn===NOPLAY_PTR===");
    const long progress = at("SET===qelmp->qelm_loan_progress_fcn===");
    EXPECT_GE(reremic, 0);
    EXPECT_EQ(hook, reremic + 1);
    EXPECT_EQ(progress, hook + 1);
    const long till_end = at("SET===qelmp->qelm_run_asset_cf_till_end===");
    EXPECT_GE(till_end, 0);
    EXPECT_EQ(at("SET===qelmp->qelm_get_collat_cf_mode===32==="), till_end + 1);
    const std::string forb_kw = "SET===qelmp->qelm_cfassum.cfa_v_addl_forb_recovp[";
    // The run's own recovery counts none, so writes no fractions: the
    // further recoveries follow its count.
    const long own = at("SET===qelmp->qelm_cfassum.cfa_forb_recov_nfrac===0===");
    const long nfrac = at(forb_kw + "QELMFORBRECOV_TYPE_PREPAID]->cfaforb_recov_nfrac===2===");
    EXPECT_GE(own, 0);
    EXPECT_EQ(nfrac, own + 1);
    EXPECT_EQ(at(forb_kw + "QELMFORBRECOV_TYPE_PREPAID]->cfaforb_recov_vfrac===0.000000|0.500000|0.250000==="),
              nfrac + 1);
    EXPECT_EQ(at("SET===qelmp->qelm_cfassum.cfa_loss_n_intseverity==="), nfrac + 2);
    EXPECT_EQ(at(forb_kw + "QELMFORBRECOV_TYPE_MATURED]"), -1L);
    EXPECT_EQ(at(forb_kw + "QELMFORBRECOV_TYPE_DEFAULTED]"), -1L);

    Player p;
    int mode = -1;
    bool hook_played = true, forb_played = true;
    p.hook = [&](ISR_STATUS *st) {
        QELM *q = st->isrstat_qelmp;
        if (st->isrstat_state == ISR_STATE_CALLING && st->isrstat_step == ISR_STEP_CASHFLOWS && q) {
            mode = q->qelm_collat_cf_mode;
            hook_played = q->qelm_opinfo_govern_loancf_fcn != nullptr;
            forb_played = q->qelm_cfassum.cfa_v_addl_forb_recovp != nullptr;
        }
        return 0;
    };
    EXPECT_EQ(p.play(path), 0) << (p.errors().empty() ? "" : p.errors()[0]);
    EXPECT_EQ(mode, 32);
    EXPECT_FALSE(hook_played);
    EXPECT_FALSE(forb_played);
}

// A run with settings of every kind of the table, recorded and played
// back: options-block texts (an IDX directory); the run's ints (further
// principal of 0.2 % and 0.1 % of the balance with its double vector,
// the child deals' prepayment curves, the contracted
// balloon extensions, the draw basis),
// a long (the latest pool-data date), a double (the cure haircut), an int
// vector (one recovery lag of 4 months) and a pointer (a one-period hook
// that asks for nothing); the statistics' text (the margin's index
// sub-name); the index forecast of the host's index callback with its
// dates (a long vector). The played handle holds each of them at its call
// (a pointer played back is cleared), and the played run gives the
// recorded run's statistics of B, which the further principal moves off
// the thin deal's own figures.
int no_info(QELM *, void *, int, int, int) { return 0; }

void dated_index(QELM *qelmp, int index_no)
{
    static double rates[3] = {0.0, 1.5, 2.5};
    static int64_t dates[3] = {0, 20200701, 20210101};
    QELM_INDEX_FCAST *fcp = qelmp->qelm_index_fcastp;
    fcp->inf_index_fcast_method = 2;
    fcp->inf_nindex_rates = 2;
    fcp->inf_vindex_rates = rates;
    fcp->inf_vindex_dates = dates;
    qelm_set_index_forecast(qelmp, index_no);
    fcp->inf_index_fcast_method = 0;
    fcp->inf_nindex_rates = 0;
    fcp->inf_vindex_rates = nullptr;
    fcp->inf_vindex_dates = nullptr;
}

TEST(IsrPlay, SettingsOfEveryKindPlayBackToTheRecordedRun)
{
    TempDir dir;
    const std::string path = dir / "kinds.isr";
    StatsSeen recorded;
    {
        qelm_init();
        QELMMISC *misc = qelm_setup_qelmmiscp(nullptr, QELMMISC_SETUP_MINIMAL);
        misc->qelmmisc_isr_fn = norvasys_cpymalloc(path.c_str(), nullptr, nullptr);
        misc->qelmmisc_idx_directory = norvasys_cpymalloc((dir / "idx/").c_str(), nullptr, nullptr);
        QELM *h = qelm_deal(misc, thin_dirs().c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
        ASSERT_NE(h, nullptr);
        h->qelm_return_if_error = 1;
        CMO *cm = h->qelm_cmop;
        ASSERT_EQ(run_trapped(cm, [&] { cm_set_index_used2(cm, 0, CMO_SUBNAME_NONAME, nullptr, INDEX_USE_COUPON, 0, nullptr); }), 0);
        CFASSUM &a = h->qelm_cfassum;
        int lags[2] = {0, 4};
        double fractions[3] = {0.0, 0.002, 0.001};
        a.cfa_v_cfadj[QELMCFADJ_ADDL_PRINC] = CFADJ{2, fractions, 1};
        a.cfa_ppc_curve_use = 1, a.cfa_apply_contracted_balloon_extensions = 1, a.cfa_draw_basis = 1;
        a.cfa_cure_non_performing_haircut_frac = 0.125;
        a.cfa_loss_n_recov_lags = 1, a.cfa_loss_vrecov_lags = lags;
        h->qelm_latest_mb_date = 20200601;
        h->qelm_info_1period_fcn = (void *)no_info;
        double v[2] = {0.0, 6.0};
        qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, dated_index, QELMCFS_MEMSTORE, nullptr);
        EXPECT_EQ(cm_cmoerrp(cm)->cmoerr_errflag, 0) << cm_cmoerrp(cm)->cmoerr_msgbuf;
        char subname[] = "NONAME";
        h->qelm_calc_disc_margin_index_subname = subname;
        EXPECT_EQ(qelm_stats(h, 2, 0.0, QELMPY_YIELD, 5.5), 0);
        recorded = {true, h->qelmt_fullprice, h->qelmt_fullprice100, h->qelmt_accrued, h->qelmt_wal, h->qelmt_moddur};
        a.cfa_v_cfadj[QELMCFADJ_ADDL_PRINC] = CFADJ{};
        a.cfa_loss_n_recov_lags = 0, a.cfa_loss_vrecov_lags = nullptr;
        h->qelm_calc_disc_margin_index_subname = nullptr;
        qelm_free(&h);
        for (char **p : {&misc->qelmmisc_isr_fn, &misc->qelmmisc_idx_directory}) norvasys_free(*p, 0, nullptr, nullptr), *p = nullptr;
        void *block = misc;
        qelm_free_struct(nullptr, 0, &block);
    }
    const Figures fig = read_figures("figures_cpr6_mode1.txt");
    const testsupport::Expected &plain = fig.tr.at("B");
    EXPECT_GT(std::fabs(recorded.wal - plain.wal), 0.01) << "the settings move the figures";

    Player p;
    StatsSeen played;
    struct Seen {
        std::string idx_dir, subname;
        int nfrac = 0, basis = 0, ppc = 0, balloonext = 0, draw_basis = 0, nlags = 0, lag = 0, method = -1;
        double frac = 0, haircut = 0;
        long mb_date = 0;
        int64_t date1 = 0, date2 = 0;
        bool info_fcn = true;
    } seen;
    p.hook = [&](ISR_STATUS *st) {
        QELM *q = st->isrstat_qelmp;
        if (st->isrstat_state != ISR_STATE_CALLING || !q) return 0;
        if (st->isrstat_step == ISR_STEP_CASHFLOWS) {
            // The played deal uses the index as the recorded one did.
            CMO *cm = q->qelm_cmop;
            (void)run_trapped(cm, [&] { cm_set_index_used2(cm, 0, CMO_SUBNAME_NONAME, nullptr, INDEX_USE_COUPON, 0, nullptr); });
            const CFASSUM &a = q->qelm_cfassum;
            const QELMMISC *m = st->isrstat_qelmmiscp;
            seen.idx_dir = m && m->qelmmisc_idx_directory ? m->qelmmisc_idx_directory : "";
            const CFADJ &adj = a.cfa_v_cfadj[QELMCFADJ_ADDL_PRINC];
            seen.nfrac = adj.cfadj_nfrac, seen.basis = adj.cfadj_basis, seen.frac = adj.cfadj_vfrac ? adj.cfadj_vfrac[2] : -1;
            seen.ppc = a.cfa_ppc_curve_use, seen.balloonext = a.cfa_apply_contracted_balloon_extensions;
            seen.draw_basis = a.cfa_draw_basis, seen.haircut = a.cfa_cure_non_performing_haircut_frac;
            seen.nlags = a.cfa_loss_n_recov_lags, seen.lag = a.cfa_loss_vrecov_lags ? a.cfa_loss_vrecov_lags[1] : -1;
            seen.mb_date = q->qelm_latest_mb_date, seen.info_fcn = q->qelm_info_1period_fcn != nullptr;
        } else if (st->isrstat_step == ISR_STEP_SET_INDEX_FORECAST && seen.method < 0) {
            const QELM_INDEX_FCAST *f = q->qelm_index_fcastp;
            seen.method = f->inf_index_fcast_method;
            if (f->inf_vindex_dates) seen.date1 = f->inf_vindex_dates[0], seen.date2 = f->inf_vindex_dates[1];
        } else if (st->isrstat_step == ISR_STEP_STATS) {
            seen.subname = q->qelm_calc_disc_margin_index_subname ? q->qelm_calc_disc_margin_index_subname : "";
        }
        return 0;
    };
    auto stats_hook = p.hook;
    p.hook = [&](ISR_STATUS *st) {
        if (st->isrstat_state == ISR_STATE_CALLED && st->isrstat_step == ISR_STEP_STATS && st->isrstat_qelmp) {
            QELM *h = st->isrstat_qelmp;
            played = {true, h->qelmt_fullprice, h->qelmt_fullprice100, h->qelmt_accrued, h->qelmt_wal, h->qelmt_moddur};
        }
        return stats_hook(st);
    };
    EXPECT_EQ(p.play(path), 0) << (p.errors().empty() ? "" : p.errors()[0]);
    EXPECT_EQ(seen.idx_dir, dir / "idx/");
    EXPECT_EQ(seen.nfrac, 2);
    EXPECT_EQ(seen.basis, 1);
    EXPECT_EQ(seen.frac, 0.001);
    EXPECT_EQ(seen.ppc, 1);
    EXPECT_EQ(seen.balloonext, 1);
    EXPECT_EQ(seen.draw_basis, 1);
    EXPECT_EQ(seen.haircut, 0.125);
    EXPECT_EQ(seen.nlags, 1);
    EXPECT_EQ(seen.lag, 4);
    EXPECT_EQ(seen.mb_date, 20200601);
    EXPECT_FALSE(seen.info_fcn);
    EXPECT_EQ(seen.method, 2);
    EXPECT_EQ(seen.date1, 0);
    EXPECT_EQ(seen.date2, 20200701);
    EXPECT_EQ(seen.subname, "NONAME");
    ASSERT_TRUE(played.seen);
    EXPECT_NEAR(played.full, recorded.full, 1e-9);
    EXPECT_NEAR(played.full100, recorded.full100, 1e-9);
    EXPECT_NEAR(played.accrued, recorded.accrued, 1e-9);
    EXPECT_NEAR(played.wal, recorded.wal, 1e-12);
    EXPECT_NEAR(played.moddur, recorded.moddur, 1e-12);
}

// The hand-written recordings: the result, the reports' trail and the
// message of the first error report (empty: none).
TEST(IsrPlay, HandWrittenRecordings)
{
    struct Row {
        const char *file;
        int result;
        std::vector<std::string> trail;
        const char *error;
    } rows[] = {
        {"header_only.isr", 0, {"0:0", "4:0"}, ""},
        // The dummy step has no parameters: its call reads none.
        {"dummy_call.isr", 0, {"0:0", "1:0", "2:0", "4:0"}, ""},
        {"call_without_end.isr", 2, {"0:0", "3:0", "4:0"},
         "QELM_ISR_PLAY: Reading ISR file-improper balance of CALLs and END_CALLs in ISR file  (error at line 13 "
         "in ISR file @FILE@)"},
        {"ten_levels.isr", 2, {"0:0", "3:0", "4:0"},
         "QELM_ISR_PLAY: Number of call levels exceeds allowed max=10  (error at line 22 in ISR file @FILE@)"},
        {"match_after_set.isr", 2, {"0:0", "3:0", "4:0"},
         "QELM_ISR_PLAY: Incorrect sequence: CALLBACK_MATCH should follow CALLBACK. (error at line 13 in ISR file "
         "@FILE@)"},
        {"mismatched_end.isr", 2, {"0:0", "3:1", "4:1"},
         "QELM_ISR_PLAY: END_CALL=qelm_free= does not match CALL=dummy=  (error at line 14 in ISR file @FILE@)"},
        {"stats_four_params.isr", 2, {"0:0", "1:3", "3:3", "4:3"},
         "QELM_ISR_PLAY: Incorrect number of parameters=4 ( should be 5)  for CALL=qelm_stats (error at line 13 in "
         "ISR file @FILE@)"},
        {"second_deal.isr", 2, {"0:0", "1:1", "2:1", "1:1", "3:1", "4:1"},
         "QELM_ISR_PLAY: Incorrect sequence of calls: qelm_deal() should be called first or after qelm_fee(). "
         "QELM_ISR_PLAY currently is not supporting multiple deals handling. (error at line 21 in ISR file @FILE@)"},
    };
    TempDir dir;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.file);
        const std::string path = fixture(dir, row.file);
        Player p;
        EXPECT_EQ(p.play(path), row.result);
        EXPECT_EQ(p.trail(), row.trail);
        std::string want = row.error;
        for (size_t at; (at = want.find("@FILE@")) != std::string::npos;) want.replace(at, 6, path);
        const std::vector<std::string> errors = p.errors();
        EXPECT_EQ(errors.empty() ? std::string() : errors[0], want);
    }
}

// Without a callback nothing is done; a stop at the start opens no file;
// no file name; a file that is not there.
TEST(IsrPlay, TheEntrysOwnOutcomes)
{
    qelm_init();
    EXPECT_EQ(qelm_isr_play("/nonexistent/x.isr", nullptr), 3);
    Player stop;
    stop.hook = [](ISR_STATUS *st) { return st->isrstat_state == ISR_STATE_START ? 1 : 0; };
    EXPECT_EQ(stop.play("/nonexistent/x.isr"), 1);
    EXPECT_EQ(stop.trail(), (std::vector<std::string>{"0:0", "4:0"}));
    Player none;
    Player::current = &none;
    EXPECT_EQ(qelm_isr_play(nullptr, Player::status), 2);
    EXPECT_EQ(none.errors(), (std::vector<std::string>{"QELM_ISR_PLAY: ISR file name parameter is NULL"}));
    Player missing;
    EXPECT_EQ(missing.play("/nonexistent/x.isr"), 2);
    EXPECT_EQ(missing.errors(), (std::vector<std::string>{"QELM_ISR_PLAY: Unable to open ISR file /nonexistent/x.isr"}));
}

// A request that no recorded CALLBACK answers is reported with what was
// looked for, gets the forecast 5.0, and playback goes on.
TEST(IsrPlay, AnUnmatchedIndexRequestIsReportedAndPlaybackGoesOn)
{
    TempDir dir;
    const std::string path = fixture(dir, "unmatched_index.isr");
    Player p;
    p.hook = [](ISR_STATUS *st) {
        // The deal asks for index 0 during the run.
        if (st->isrstat_state == ISR_STATE_CALLING && st->isrstat_step == ISR_STEP_CASHFLOWS) {
            CMO *cm = st->isrstat_qelmp->qelm_cmop;
            (void)run_trapped(cm, [&] { cm_set_index_used2(cm, 0, CMO_SUBNAME_NONAME, nullptr, INDEX_USE_COUPON, 0, nullptr); });
        }
        return 0;
    };
    EXPECT_EQ(p.play(path), 0);
    const std::vector<std::string> errors = p.errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("QELM_ISR_PLAY: Unable to find matching CALLBACK for for CALL=qelm_cashflows. Looking "
                              "for: CALLBACK_MATCH=#qelm_callback_index_fcn_arg_2(",
                              0),
              0u)
        << errors[0];
    EXPECT_NE(errors[0].find(")=0, CALLBACK_MATCH=qelmp->qelm_index_current_subname="), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("(error at line 21 in ISR file "), std::string::npos) << errors[0];
    EXPECT_EQ(p.trail().back(), "4:12");
}

// A host callback that set the index is answered from its recorded
// CALLBACK: the recorded index call is made, one level in.
void host_sets_index(QELM *qelmp, int index_no)
{
    double v[3] = {0.0, 1.5, 2.5};
    qelm_index_set(qelmp, index_no, 2, v);
}

TEST(IsrPlay, AMatchingCallbackPlaysItsRecordedCalls)
{
    TempDir dir;
    const std::string path = dir / "index.isr";
    record_thin(path, host_sets_index, true);
    ASSERT_NE(slurp(path).find("CALLBACK===qelm_callback_index_fcn"), std::string::npos);
    Player p;
    p.hook = [](ISR_STATUS *st) {
        if (st->isrstat_state == ISR_STATE_CALLING && st->isrstat_step == ISR_STEP_CASHFLOWS) {
            CMO *cm = st->isrstat_qelmp->qelm_cmop;
            (void)run_trapped(cm, [&] { cm_set_index_used2(cm, 0, CMO_SUBNAME_NONAME, nullptr, INDEX_USE_COUPON, 0, nullptr); });
        }
        return 0;
    };
    EXPECT_EQ(p.play(path), 0);
    EXPECT_TRUE(p.errors().empty()) << p.errors()[0];
    // The index call inside the callback reports as any call.
    const std::vector<std::string> t = p.trail();
    const std::vector<std::string> want = {"1:2", "1:4", "2:4", "2:2"};
    auto at = std::search(t.begin(), t.end(), want.begin(), want.end());
    EXPECT_NE(at, t.end());
}

// A host callback that answers with the index's own value (an index call
// without rates) is recorded with that call inside its CALLBACK, so the
// played callback makes it too: the played run gets the same forecast,
// goes through without a report and gives the recorded run's statistics.
void host_sets_no_rates(QELM *qelmp, int index_no) { qelm_index_set(qelmp, index_no, 0, nullptr); }

TEST(IsrPlay, AnIndexCallWithoutRatesPlaysBack)
{
    TempDir dir;
    const std::string path = dir / "norates.isr";
    StatsSeen recorded;
    {
        qelm_init();
        QELMMISC *misc = qelm_setup_qelmmiscp(nullptr, QELMMISC_SETUP_MINIMAL);
        misc->qelmmisc_isr_fn = norvasys_cpymalloc(path.c_str(), nullptr, nullptr);
        QELM *h = qelm_deal(misc, thin_dirs().c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
        ASSERT_NE(h, nullptr);
        h->qelm_return_if_error = 1;
        CMO *cm = h->qelm_cmop;
        ASSERT_EQ(run_trapped(cm, [&] { cm_set_index_used2(cm, 0, CMO_SUBNAME_NONAME, nullptr, INDEX_USE_COUPON, 0, nullptr); }), 0);
        double v[2] = {0.0, 6.0};
        qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, host_sets_no_rates, QELMCFS_MEMSTORE, nullptr);
        EXPECT_EQ(cm_cmoerrp(cm)->cmoerr_errflag, 0) << cm_cmoerrp(cm)->cmoerr_msgbuf;
        EXPECT_EQ(qelm_stats(h, 1, 0.0, QELMPY_YIELD, 5.5), 0);
        recorded = {true, h->qelmt_fullprice, h->qelmt_fullprice100, h->qelmt_accrued, h->qelmt_wal, h->qelmt_moddur};
        qelm_free(&h);
        norvasys_free(misc->qelmmisc_isr_fn, 0, nullptr, nullptr);
        misc->qelmmisc_isr_fn = nullptr;
        void *block = misc;
        qelm_free_struct(nullptr, 0, &block);
    }
    Player p;
    StatsSeen played;
    p.hook = [&](ISR_STATUS *st) {
        QELM *q = st->isrstat_qelmp;
        if (st->isrstat_state == ISR_STATE_CALLING && st->isrstat_step == ISR_STEP_CASHFLOWS && q) {
            CMO *cm = q->qelm_cmop;
            (void)run_trapped(cm, [&] { cm_set_index_used2(cm, 0, CMO_SUBNAME_NONAME, nullptr, INDEX_USE_COUPON, 0, nullptr); });
        }
        if (st->isrstat_state == ISR_STATE_CALLED && st->isrstat_step == ISR_STEP_STATS && q)
            played = {true, q->qelmt_fullprice, q->qelmt_fullprice100, q->qelmt_accrued, q->qelmt_wal, q->qelmt_moddur};
        return 0;
    };
    EXPECT_EQ(p.play(path), 0);
    EXPECT_TRUE(p.errors().empty()) << p.errors()[0];
    const std::vector<std::string> t = p.trail();
    const std::vector<std::string> want = {"1:2", "1:4", "2:4", "2:2"};
    EXPECT_NE(std::search(t.begin(), t.end(), want.begin(), want.end()), t.end());
    ASSERT_TRUE(played.seen);
    EXPECT_NEAR(played.full, recorded.full, 1e-9);
    EXPECT_NEAR(played.wal, recorded.wal, 1e-12);
    EXPECT_NEAR(played.moddur, recorded.moddur, 1e-12);
}

// A deal opened without a deal name is recorded with the text NULL for it,
// which playback hands back as no name: the played open fails as the
// recorded one did, and the host's status callback receives the message
// the recorded open gave.
TEST(IsrPlay, ADealCallWithoutADealNamePlaysBackTheSameFailure)
{
    TempDir dir;
    const std::string path = dir / "noname.isr";
    std::string recorded;
    {
        qelm_init();
        QELMMISC *misc = qelm_setup_qelmmiscp(nullptr, QELMMISC_SETUP_MINIMAL);
        misc->qelmmisc_isr_fn = norvasys_cpymalloc(path.c_str(), nullptr, nullptr);
        QELM *h = qelm_deal(misc, thin_dirs().c_str(), nullptr, 1, 20200630, 0, 0, nullptr, nullptr);
        EXPECT_EQ(h, nullptr);
        recorded = misc->qelmmisc_errmsg[0] ? misc->qelmmisc_errmsg[0] : "";
        if (h) qelm_free(&h);
        norvasys_free(misc->qelmmisc_isr_fn, 0, nullptr, nullptr);
        misc->qelmmisc_isr_fn = nullptr;
        void *block = misc;
        qelm_free_struct(nullptr, 0, &block);
    }
    ASSERT_FALSE(recorded.empty());
    std::string call;
    {
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("CALL===qelm_deal===", 0) == 0) call = line;
    }
    EXPECT_NE(call.find("/thin/cdu,NULL,1,20200630,"), std::string::npos) << call;
    Player p;
    EXPECT_EQ(p.play(path), 2);
    const std::vector<std::string> errors = p.errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind(recorded, 0), 0u) << errors[0] << "\nrecorded: " << recorded;
}

// Calls that playback does not make: a callback from the file, a vector
// without its SET, a deal call missing texts, a call without a handle.
TEST(IsrPlay, RefusedCalls)
{
    struct Row {
        const char *name;
        std::vector<std::string> lines;
        const char *error_start;
    } rows[] = {
        {"callback", join({kDeal, {"CALL===qelm_set_pmt_to_pmt_mode===0x20,0,0x1234,(nil),-2,(nil)===",
                                   "END_CALL===qelm_set_pmt_to_pmt_mode======"}, kFree}),
         "QELM_ISR_PLAY: Non NULL parameter 3 (0x1234) for CALL=qelm_set_pmt_to_pmt_mode= is not supported by "
         "qelm_isr_play(). "},
        {"no_set", join({kDeal, {"CALL===qelm_cashflows===0x20,0,12,1,#qelm_cashflows_arg_5(0x21),(nil),(nil),-2,(nil)===",
                                 "END_CALL===qelm_cashflows======"}, kFree}),
         "QELM_ISR_PLAY: Unable to find SET for parameter 5 (#qelm_cashflows_arg_5(0x21)) for CALL=qelm_cashflows"},
        {"short_deal", {"CALL===qelm_deal===0x10,a,b===", "END_CALL===qelm_deal======"},
         "QELM_ISR_PLAY: Incorrect parameter 9 () for CALL=qelm_deal= - should be #-var reference"},
        {"long_deal", {"CALL===qelm_deal===0x10,a,b,1,20200630,0,0,#v8(0x1),#v9(0x2),7===", "END_CALL===qelm_deal======"},
         "QELM_ISR_PLAY: Incorrect number of parameters=10 ( should be 9)  for CALL=qelm_deal"},
        {"no_handle", {"CALL===qelm_decluster_pools===0x20===", "END_CALL===qelm_decluster_pools======"},
         "QELM_ISR_PLAY: CALL=qelm_decluster_pools= needs the handle of a played qelm_deal"},
        {"unknown_step", {"CALL===qelm_frobnicate======", "END_CALL===qelm_frobnicate======"},
         "QELM_ISR_PLAY: Unknown IRS_STEP =CALL=qelm_frobnicate= "},
    };
    TempDir dir;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = recording(dir, std::string(row.name) + ".isr", row.lines);
        Player p;
        EXPECT_EQ(p.play(path), 2);
        const std::vector<std::string> errors = p.errors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].rfind(row.error_start, 0), 0u) << errors[0];
        EXPECT_NE(errors[0].find(" (error at line "), std::string::npos);
    }
}

// Counts above what a vector holds and vectors shorter than their count:
// the count is cut, the vector padded, and the called report says so. A
// #-variable set again keeps the arrays the handle still points to.
TEST(IsrPlay, CountsAndVectorsThatDisagreeAreMended)
{
    TempDir dir;
    const std::string path = recording(
        dir, "mend.isr",
        join({kDeal,
              {"SET===qelmp->qelm_return_if_error===1===",
               // 1,201 speeds for a count of 2,000 (here: 2 for 5).
               "SET===#qelm_cashflows_arg_5(0x21)===0.000000|6.000000|6.000000===",
               "CALL===qelm_cashflows===0x20,0,12,5,#qelm_cashflows_arg_5(0x21),(nil),(nil),-2,(nil)===",
               "END_CALL===qelm_cashflows======",
               // The same name again, for a second run.
               "SET===#qelm_cashflows_arg_5(0x21)===0.000000|6.000000===",
               "CALL===qelm_cashflows===0x20,0,12,1,#qelm_cashflows_arg_5(0x21),(nil),(nil),-2,(nil)===",
               "END_CALL===qelm_cashflows======",
               // A vector shorter than its count; a count set after its vector.
               "SET===qelmp->qelm_n_cashflow_reinv_rates===3===",
               "SET===qelmp->qelm_vcashflow_reinv_rates===1.5===",
               "SET===qelmp->qelm_n_cashflow_reinv_rates===1===",
               "SET===qelmp->qelm_vcashflow_reinv_rates===2.5===",
               "SET===qelmp->qelm_n_cashflow_reinv_rates===4==="},
              kFree}));
    Player p;
    std::vector<std::string> called;
    double *first_speeds = nullptr;
    double seen_after_reset = -1.0;
    double reinv[4] = {-1, -1, -1, -1};
    p.hook = [&](ISR_STATUS *st) {
        QELM *h = st->isrstat_qelmp;
        if (st->isrstat_state == ISR_STATE_CALLED) called.push_back(st->isrstat_msg);
        if (st->isrstat_state == ISR_STATE_CALLED && st->isrstat_step == ISR_STEP_CASHFLOWS && !first_speeds)
            first_speeds = h->qelm_cfassum.cfa_vspeeds;
        if (st->isrstat_state == ISR_STATE_CALLING && st->isrstat_step == ISR_STEP_CASHFLOWS && first_speeds)
            seen_after_reset = first_speeds[1];
        if (st->isrstat_state == ISR_STATE_CALLING && st->isrstat_step == ISR_STEP_FREE && h->qelm_vcashflow_reinv_rates)
            for (int k = 0; k < 4; k++) reinv[k] = h->qelm_vcashflow_reinv_rates[k];
        return 0;
    };
    EXPECT_EQ(p.play(path), 0) << (p.errors().empty() ? "" : p.errors()[0]);
    ASSERT_EQ(called.size(), 4u);
    EXPECT_EQ(called[1], "QELM_ISR_PLAY: parameter 4 of CALL=qelm_cashflows= counts 5 speeds, its vector holds 2. ");
    EXPECT_EQ(called[2], "");
    EXPECT_EQ(called[3], "QELM_ISR_PLAY: qelmp->qelm_vcashflow_reinv_rates holds 1 elements for a length of 3: padded "
                         "with zeros. QELM_ISR_PLAY: qelmp->qelm_vcashflow_reinv_rates holds 1 elements for a length "
                         "of 4: padded with zeros. ");
    EXPECT_EQ(seen_after_reset, 6.0);
    EXPECT_EQ(reinv[0], 2.5);
    EXPECT_EQ(reinv[1], 0.0);
    EXPECT_EQ(reinv[3], 0.0);
}

// Options SET before the deal: a pointer is cleared whatever the file
// says (no function pointer comes from a recording), a text gets its
// newline back, and the block's texts are playback's to free.
TEST(IsrPlay, OptionSetsClearPointersAndRestoreNewlines)
{
    TempDir dir;
    // The deal writes its instructions to the file named, so it is named
    // inside the temporary directory.
    const std::string out = dir.path() + "/c";
    const std::string path = recording(dir, "options.isr",
                                       join({{"SET===qelmmiscp->qelmmisc_cdi_user_fcn===NOPLAY_PTR===",
                                              "SET===qelmmiscp->qelmmisc_instruct_out_fn===a~b===",
                                              "SET===qelmmiscp->qelmmisc_instruct_out_fn===" + out + "~d==="},
                                             kDeal, kFree}));
    Player p;
    bool seen = false;
    p.hook = [&](ISR_STATUS *st) -> int {
        if (st->isrstat_state == ISR_STATE_CALLING && st->isrstat_step == ISR_STEP_DEAL) {
            // The host's own pointer would be dropped by the SET; none is set here.
            EXPECT_EQ(st->isrstat_qelmmiscp->qelmmisc_cdi_user_fcn, nullptr);
            EXPECT_NE(st->isrstat_qelmmiscp->qelmmisc_instruct_out_fn, nullptr);
            if (st->isrstat_qelmmiscp->qelmmisc_instruct_out_fn) {
                EXPECT_EQ(std::string(st->isrstat_qelmmiscp->qelmmisc_instruct_out_fn), out + "\nd");
            }
            seen = true;
        }
        return 0;
    };
    EXPECT_EQ(p.play(path), 0) << (p.errors().empty() ? "" : p.errors()[0]);
    EXPECT_TRUE(seen);
}

// An allocation of playback that fails ends it with 2 and the end report;
// no failed allocation leaves anything behind.
TEST(IsrPlay, AFailedAllocationEndsPlaybackWithNothingLeaked)
{
    TempDir dir;
    const std::string path = recording(
        dir, "alloc.isr",
        {"SET===qelmmiscp->qelmmisc_idx_directory===x~y===", "SET===qelmmiscp->qelmmisc_cluster.cluster_ngrossrates===2===",
         "SET===qelmmiscp->qelmmisc_cluster.cluster_vgrossrates===1.5===", "SET===#v(0x1)===1|2===",
         "SET===#v(0x1)===3===", "CALL===dummy======", "  CALLBACK===qelm_callback_index_fcn===0x1,2===",
         "    CALLBACK_MATCH===#qelm_callback_index_fcn_arg_2(0x2)===2===", "  END_CALLBACK===qelm_callback_index_fcn======",
         "END_CALL===dummy======"});
    qelm_init();
    long total = 0;
    {
        testsupport::CountdownAlloc alloc;
        Player p;
        EXPECT_EQ(p.play(path), 0);
        total = alloc.requests();
        EXPECT_EQ(alloc.outstanding(), 0);
    }
    ASSERT_GT(total, 0);
    long failed = 0;
    for (long k = 1; k <= total; k++) {
        SCOPED_TRACE(k);
        Player p;
        int r;
        long left;
        {
            testsupport::CountdownAlloc alloc;
            alloc.fail_at(k);
            r = p.play(path);
            left = alloc.outstanding();
        }
        EXPECT_EQ(left, 0);
        // A request of the record-file layer that fails ends reading as
        // the end of the file would (its message goes to standard output).
        EXPECT_TRUE(r == 2 || r == 0) << r;
        failed += r == 2;
        if (!p.reports.empty()) {
            EXPECT_EQ(p.reports.back().state, ISR_STATE_DONE);
        }
    }
    EXPECT_GT(failed, total / 2);
}

// A string SET whose copy cannot be made leaves its option absent, and
// playback goes on to the end: among the failed requests of a recording of
// one text option, one leaves the option absent at the call with result 0;
// every other play that gets to the call sees the text.
TEST(IsrPlay, AStringSetThatCannotBeCopiedLeavesTheOptionAbsent)
{
    TempDir dir;
    const std::string path =
        recording(dir, "strcopy.isr", {"SET===qelmmiscp->qelmmisc_idx_directory===idx/===", "CALL===dummy======",
                                       "END_CALL===dummy======"});
    qelm_init();
    long total = 0;
    {
        testsupport::CountdownAlloc alloc;
        Player p;
        EXPECT_EQ(p.play(path), 0);
        total = alloc.requests();
    }
    long absent_and_done = 0;
    for (long k = 1; k <= total; k++) {
        SCOPED_TRACE(k);
        Player p;
        std::string seen = "-";
        p.hook = [&](ISR_STATUS *st) {
            if (st->isrstat_state == ISR_STATE_CALLING && st->isrstat_step == ISR_STEP_DUMMY) {
                const QELMMISC *m = st->isrstat_qelmmiscp;
                seen = m->qelmmisc_idx_directory ? m->qelmmisc_idx_directory : "";
            }
            return 0;
        };
        int r;
        long left;
        {
            testsupport::CountdownAlloc alloc;
            alloc.fail_at(k);
            r = p.play(path);
            left = alloc.outstanding();
        }
        EXPECT_EQ(left, 0);
        if (seen == "") {
            absent_and_done += r == 0;
        } else if (seen != "-") {
            EXPECT_EQ(seen, "idx/");
        }
    }
    EXPECT_EQ(absent_and_done, 1);
}

TEST(IsrConvert, NullPointerTexts)
{
    char nil[32];
    snprintf(nil, sizeof nil, "%p", (void *)nullptr);
    struct Row {
        const char *text;
        int want;
    } rows[] = {{nullptr, 1}, {"", 1}, {"0", 1}, {"000", 1}, {nil, 1}, {"0x1", 0}, {"NULL", 0}, {"10", 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text ? r.text : "(absent)");
        EXPECT_EQ(is_null_str(r.text), r.want);
    }
    EXPECT_EQ(is_null_str("0x0"), strcmp(nil, "0x0") == 0 ? 1 : 0);
}

TEST(IsrConvert, VectorTexts)
{
    int n = -1;
    double *d = isr_conv_string_to_vector(nullptr, "1|2.5| 3 ", &n);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(d[0], 1.0);
    EXPECT_EQ(d[1], 2.5);
    EXPECT_EQ(d[2], 3.0);
    isr_play_free(nullptr, d);
    n = -1;
    EXPECT_EQ(isr_conv_string_to_vector(nullptr, "NULL", &n), nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(isr_conv_string_to_int_vector(nullptr, nullptr, &n), nullptr);
    EXPECT_EQ(n, 0);
    std::string many;
    for (int k = 1; k <= 1500; k++) many += std::to_string(k) + (k < 1500 ? "|" : "");
    int *iv = isr_conv_string_to_int_vector(nullptr, many.c_str(), &n);
    EXPECT_EQ(n, 1200);
    EXPECT_EQ(iv[1199], 1200);
    isr_play_free(nullptr, iv);
    long *lv = isr_conv_string_to_longint_vector(nullptr, " 20200630 |7", &n);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(lv[0], 20200630L);
    EXPECT_EQ(lv[1], 7L);
    isr_play_free(nullptr, lv);
    // Strings: "NULL" is none, "~" a newline.
    char text[] = "two~words";
    EXPECT_STREQ(isr_conv_str(2, nullptr, text), "two\nwords");
    char null_text[] = "NULL";
    EXPECT_EQ(isr_conv_str(2, nullptr, null_text), nullptr);
}

} // namespace
