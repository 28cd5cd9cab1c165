// The loss-modelling thin deal (tests/data/thinloss/: the thin deal on a
// WHOLE_LOAN first record, A FIX_SEN and B FIX_JUN under ROOT SUBORD) at
// 150 PSA with a constant 1 CDR (a default vector of one rate) and 40 %
// severity, through qelm_deal and qelm_cashflows, against the independent
// script tests/data/thinloss/expected_figures.py (its output in
// figures_psa150_cdr1_sev40.txt). Nothing expected here is computed by the
// engine.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/results/cmodskio.h"
#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/fileio.h"
#include "support/fixture_run.h"
#include "support/loss_run.h"
#include "support/thin_variant.h"

namespace {

// "pool k principal liquidated recovered end" and
// "flow T k int prin end writedown".
struct LossFigures {
    std::vector<std::vector<double>> pool;
    std::map<std::string, std::vector<std::vector<double>>> flow;
};

LossFigures read_loss_figures(const std::string &name)
{
    LossFigures f;
    std::ifstream in(std::string(TEST_DATA_DIR) + "/thinloss/" + name);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind, tr;
        int k = 0;
        double a = 0, b = 0, c = 0, d = 0;
        ls >> kind;
        if (kind == "pool" && ls >> k >> a >> b >> c >> d) f.pool.push_back({a, b, c, d});
        if (kind == "flow" && ls >> tr >> k >> a >> b >> c >> d) f.flow[tr].push_back({a, b, c, d});
    }
    return f;
}

// A loan-level deal collects its pools' defaults: the calculator takes the
// run's default rate, liquidates the defaulted loans at once, and the deal's
// group receives the scheduled and prepaid principal with the recoveries,
// period by period. The senior class takes the scheduled and prepaid
// principal alone. The deal models losses (loan-level loans under a class
// tree): after each period's payments the bonds are written down to the
// collateral left, off B, the subordinate class, first.
TEST(ThinLossRun, PoolDefaultsLossesAndRecoveriesByPeriod)
{
    const LossFigures fig = read_loss_figures("figures_psa150_cdr1_sev40.txt");
    ASSERT_EQ(fig.pool.size(), 355u);
    testsupport::FixtureDeal d("thinloss");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    EXPECT_EQ(d.c->cmo_loan_adj_on, 1);
    EXPECT_EQ(d.c->cmo_has_loss_model, 1);
    testsupport::run_psa150_cdr1_sev40(d.h);
    CMO *c = d.h->qelm_cmop;
    ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << d.msg();
    const MB &g = c->cmo_vgroupp[0]->group_mb;
    ASSERT_NE(g.mb_vlossprincipal, nullptr);
    ASSERT_NE(g.mb_vrecovprincipal, nullptr);
    double liquidated = 0, recovered = 0;
    for (int k = 1; k <= 355; k++) {
        SCOPED_TRACE(k);
        const std::vector<double> &e = fig.pool[k - 1];
        ASSERT_NEAR(g.mb_vprincipal[k], e[0], 0.01);
        ASSERT_NEAR(g.mb_vlossprincipal[k], e[1], 0.01);
        ASSERT_NEAR(g.mb_vrecovprincipal[k], e[2], 0.01);
        ASSERT_NEAR(g.mb_vbalance[k], e[3], 0.01);
        liquidated += e[1], recovered += e[2];
    }
    // 40 % of what defaulted is lost.
    EXPECT_NEAR(recovered, 0.6 * liquidated, 0.01);
    // A over its life: it is retired in the period its balance reaches 0.
    const std::vector<std::vector<double>> &fa = fig.flow.at("A");
    for (size_t k = 0; k < fa.size() && (k == 0 || fa[k - 1][2] > 0.005); k++) {
        SCOPED_TRACE(k + 1);
        cm_read_tranche_extended(c, 1, c->cmo_first_curper + (int)k, 0, 1.0);
        const double *r = c->cmo_dskiot;
        ASSERT_NEAR(r[1], fa[k][0], 0.01);
        ASSERT_NEAR(r[0], fa[k][1], 0.01);
        ASSERT_NEAR(r[3], fa[k][2], 0.01);
    }
    // B over its life: interest on its written-down balance, principal,
    // and the balance after the period's loss came off it.
    const std::vector<std::vector<double>> &fb = fig.flow.at("B");
    ASSERT_EQ(fb.size(), 355u);
    double b_paid = 0, b_written_down = 0;
    for (size_t k = 0; k < fb.size(); k++) {
        SCOPED_TRACE(k + 1);
        cm_read_tranche_extended(c, 2, c->cmo_first_curper + (int)k, 0, 1.0);
        const double *r = c->cmo_dskiot;
        ASSERT_NEAR(r[1], fb[k][0], 0.01);
        ASSERT_NEAR(r[0], fb[k][1], 0.01);
        ASSERT_NEAR(r[3], fb[k][2], 0.01);
        EXPECT_NEAR(fig.flow.at("A")[k][3], 0.0, 1e-9); // A is never written down
        b_paid += r[0], b_written_down += fb[k][3];
    }
    // B's 4,000,000 of the update month are paid or written down, and the
    // writedowns are at least the losses (what defaulted less what was
    // recovered).
    EXPECT_NEAR(b_paid + b_written_down, 4000000.0, 0.05);
    EXPECT_GT(b_written_down, liquidated - recovered - 0.01);
}

// A default rate, severity or delinquency rate of the scenario that is not
// a finite number is refused by name, whether the scenario starts a
// cash-flow run or payment-to-payment mode, instead of running through
// every later period; mended, the run gives the script's first period.
TEST(ThinLossRun, NonFiniteScenarioRatesAreRefused)
{
    const LossFigures fig = read_loss_figures("figures_psa150_cdr1_sev40.txt");
    const double nan = std::nan(""), inf = HUGE_VAL;
    struct Row {
        double cdr, sev, delinq;
        bool pmt_to_pmt;
        std::string msg;
    } rows[] = {
        {nan, 40.0, 0.0, false, "qelm_cfassum.cfa_loss_vdefaults[1] from the host is not a finite number (nan)"},
        {1.0, inf, 0.0, false, "qelm_cfassum.cfa_loss_vseverity[1] from the host is not a finite number (inf)"},
        {1.0, 40.0, -inf, false, "qelm_cfassum.cfa_vdelinq_rates[1] from the host is not a finite number (-inf)"},
        {nan, 40.0, 0.0, true, "qelm_cfassum.cfa_loss_vdefaults[1] from the host is not a finite number (nan)"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.msg);
        testsupport::FixtureDeal d("thinloss");
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        std::vector<double> psa = {0.0, 150.0}, cdr = {0.0, r.cdr}, sev = {0.0, r.sev}, delinq = {0.0, r.delinq};
        CFASSUM &a = d.h->qelm_cfassum;
        a.cfa_loss_type = 12;
        a.cfa_loss_n_defaults = 1;
        a.cfa_loss_vdefaults = cdr.data();
        a.cfa_loss_n_severity = 1;
        a.cfa_loss_vseverity = sev.data();
        a.cfa_n_delinq_rates = 1;
        a.cfa_vdelinq_rates = delinq.data();
        if (r.pmt_to_pmt)
            qelm_set_pmt_to_pmt_mode(d.h, 0, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        else
            qelm_cashflows(d.h, 0, QELMSPDT_PSA, 1, psa.data(), nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        EXPECT_NE(cm_cmoerrp(d.c)->cmoerr_errflag, 0);
        EXPECT_EQ(d.msg(), "QELM_CASHFLOWS/QELM_SET_PMT_TO_PMT_MODE: " + r.msg);
        if (r.pmt_to_pmt) continue;
        cdr[1] = 1.0, sev[1] = 40.0, delinq[1] = 0.0;
        qelm_cashflows(d.h, 0, QELMSPDT_PSA, 1, psa.data(), nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
        const MB &g = d.c->cmo_vgroupp[0]->group_mb;
        EXPECT_NEAR(g.mb_vprincipal[1], fig.pool[0][0], 0.01);
        EXPECT_NEAR(g.mb_vlossprincipal[1], fig.pool[0][1], 0.01);
        EXPECT_NEAR(g.mb_vbalance[1], fig.pool[0][3], 0.01);
    }
}

} // namespace

namespace {

// The same run with a reserve fund of 20,000 on B that covers its losses
// (figures_psa150_cdr1_sev40_rf20000.txt): the fund pays B each period's
// writedown as principal until it is spent, in period 7, part of it then.
// The fund's pseudo tranche, which the interface builds with the collateral
// tranche option, shows the period's payouts for losses among its
// withdrawals (none for interest shortfalls, excess releases or other
// draws), no deposits or earnings, its balance after the payouts and its
// starting balance, and the payouts as its cash. B's writedowns are those
// of the run without the fund.
TEST(ThinLossRun, ReserveFundPaysTheSubordinateWritedownsAsItsLossPayouts)
{
    const std::string name = "figures_psa150_cdr1_sev40_rf20000.txt";
    const LossFigures fig = read_loss_figures(name);
    std::vector<std::pair<double, double>> fund; // paid out, balance after
    {
        std::ifstream in(std::string(TEST_DATA_DIR) + "/thinloss/" + name);
        std::string line, kind;
        int k = 0;
        double a = 0, b = 0;
        while (std::getline(in, line))
            if (std::istringstream ls(line); ls >> kind >> k >> a >> b && kind == "fund") fund.emplace_back(a, b);
    }
    ASSERT_EQ(fund.size(), 355u);
    ASSERT_GT(fund[6].first, 0.0);
    ASSERT_EQ(fund[7].first, 0.0);
    const std::string dir = std::string(TEST_DATA_DIR) + "/thinloss/";
    const std::string cdi = testsupport::with_line(
        testsupport::slurp(dir + "cdi/test1.cdi"), "! CLASS \"SENIOR\"",
        "! Reserve_Fund \"RF\" ON TRANCHE \"B\" STARTING_BALANCE 20000 COVERS DELINQ LOSSES\n!\n! CLASS \"SENIOR\"");
    testsupport::ThinVariant v(cdi, testsupport::slurp(dir + "cdu/2006/test1.cdu"),
                               [](QELMMISC &m) { m.qelmmisc_make_collat_tranche = 1; });
    ASSERT_NE(v.h, nullptr) << v.msg();
    QELM *h = v.h;
    h->qelm_return_if_error = 1;
    CMO *c = h->qelm_cmop;
    const int rf = qelm_tranchenum(h, "RF");
    ASSERT_GT(rf, 2);
    // CREDIT_REINVEST, _DEPOSIT, _WITHDRAW, _WITHD_INTSHORT, _WITHD_LOSS,
    // _WITHD_EXCESS, _WITHD_OTHER, _BALANCE, _INIT_BALANCE
    for (int code = 108; code <= 116; code++) h->qelm_select_qelmt_vectors[code] = 1;
    testsupport::run_psa150_cdr1_sev40(h);
    ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
    for (size_t k = 0; k < 12; k++) {
        SCOPED_TRACE("RF, period " + std::to_string(k + 1));
        const auto [paid, left] = fund[k];
        cm_read_tranche_extended(c, rf, c->cmo_first_curper + (int)k, 0, 1.0);
        const double *r = c->cmo_dskiot;
        EXPECT_NEAR(r[1], paid, 0.01);  // the net claim: paid out, nothing in
        EXPECT_NEAR(r[2], paid, 0.01);
        EXPECT_EQ(r[0], 0.0);
        EXPECT_NEAR(r[3], left, 0.01);
        EXPECT_NEAR(r[14], left, 0.01);
        EXPECT_NEAR(r[18], paid, 0.01); // withdrawn
        EXPECT_NEAR(r[12], paid, 0.01); // of it for losses
        EXPECT_NEAR(r[4], 0.0, 1e-9);   // for interest shortfalls
        EXPECT_NEAR(r[13], 0.0, 1e-9);  // excess releases
        EXPECT_NEAR(r[16], 0.0, 0.01);  // other draws
        EXPECT_NEAR(r[19], 0.0, 1e-9);  // deposits
        EXPECT_NEAR(r[7], 0.0, 1e-9);   // earnings
        EXPECT_EQ(r[11], 20000.0);
        if (testing::Test::HasFailure()) return;
    }
    const std::vector<std::vector<double>> &fb = fig.flow.at("B");
    ASSERT_EQ(fb.size(), 355u);
    for (size_t k = 0; k < fb.size(); k++) {
        SCOPED_TRACE("B, period " + std::to_string(k + 1));
        cm_read_tranche_extended(c, 2, c->cmo_first_curper + (int)k, 0, 1.0);
        const double *r = c->cmo_dskiot;
        ASSERT_NEAR(r[1], fb[k][0], 0.01);
        ASSERT_NEAR(r[0], fb[k][1], 0.01);
        ASSERT_NEAR(r[3], fb[k][2], 0.01);
    }
}

// TOLERANCE WATERFALL_CASH_ROUNDING: a period whose interest shortfalls and
// writedowns together stay below the tolerance treats them as cash
// rounding, so the writedown counts as principal paid (B's principal of the
// period is the script's principal plus its writedown, its balance is the
// script's). B's writedowns of periods 1 to 3 are 3,181.27, 3,170.54 and
// 3,159.02 (figures file) and B has no interest shortfall: under 5,000 they
// become principal; with 3,000 they stay writedowns.
TEST(ThinLossRun, WritedownsBelowTheCashRoundingToleranceArePaidPrincipal)
{
    const LossFigures fig = read_loss_figures("figures_psa150_cdr1_sev40.txt");
    const std::vector<std::vector<double>> &fb = fig.flow.at("B");
    ASSERT_GE(fb.size(), 3u);
    const std::string dir = std::string(TEST_DATA_DIR) + "/thinloss/";
    struct Row {
        const char *tolerance;
        bool paid;
    } rows[] = {{"5000", true}, {"3000", false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.tolerance);
        const std::string cdi =
            testsupport::with_line(testsupport::slurp(dir + "cdi/test1.cdi"), "! CLASS \"SENIOR\"",
                                   std::string("! TOLERANCE WATERFALL_CASH_ROUNDING ") + row.tolerance +
                                       "\n!\n! CLASS \"SENIOR\"");
        testsupport::ThinVariant v(cdi, testsupport::slurp(dir + "cdu/2006/test1.cdu"));
        ASSERT_NE(v.h, nullptr) << v.msg();
        QELM *h = v.h;
        h->qelm_return_if_error = 1;
        CMO *c = h->qelm_cmop;
        ASSERT_EQ(c->cmo_has_loss_model, 1);
        testsupport::run_psa150_cdr1_sev40(h);
        ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
        for (size_t k = 0; k < 3; k++) {
            SCOPED_TRACE(k + 1);
            cm_read_tranche_extended(c, 2, c->cmo_first_curper + (int)k, 0, 1.0);
            const double *r = c->cmo_dskiot;
            EXPECT_NEAR(r[1], fb[k][0], 0.01);
            EXPECT_NEAR(r[0], fb[k][1] + (row.paid ? fb[k][3] : 0.0), 0.01);
            EXPECT_NEAR(r[3], fb[k][2], 0.01);
        }
    }
}

// A call of the whole loss deal in its first period (DEAL_FRAC 1.0 holds at
// once) at a price of 0, after the period's rules: the rules paid out all the
// cash (the script's pool cash is exactly the bonds' interest and
// principal), so PROCEEDS pays the blocks nothing more and the whole-loan
// deal writes off what they still owe. Each tranche's principal and its
// block's writedowns of the period then add up to its balance at the start of the
// period (the update month's 5,500,000 and 4,000,000, expected_figures.py);
// B's writedown is the period's loss (3,181.27) plus the balance written off.
TEST(ThinLossRun, CallAtNoPriceWritesOffWhatTheBondsOwe)
{
    const LossFigures fig = read_loss_figures("figures_psa150_cdr1_sev40.txt");
    const std::string dir = std::string(TEST_DATA_DIR) + "/thinloss/";
    const std::string cdi = testsupport::with_line(
        testsupport::slurp(dir + "cdi/test1.cdi"), "! CLASS \"SENIOR\"",
        "OPTIONAL REDEMPTION \"CALL\" DEAL_FRAC 1.0 TARGET DEAL PRICE_P (0) DISTR_P PROCEEDS\n!\n! CLASS \"SENIOR\"");
    testsupport::ThinVariant v(cdi, testsupport::slurp(dir + "cdu/2006/test1.cdu"));
    ASSERT_NE(v.h, nullptr) << v.msg();
    QELM *h = v.h;
    h->qelm_return_if_error = 1;
    h->qelm_do_optredeems[QELM_OPTRTYPE_OPTIONAL] = 2;
    CMO *c = h->qelm_cmop;
    testsupport::run_psa150_cdr1_sev40(h);
    ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
    EXPECT_EQ(c->cmo_optredeem_per, c->cmo_first_curper);
    struct Row {
        int tranche;
        const char *name;
        double start;
    } rows[] = {{1, "A", 5500000.0}, {2, "B", 4000000.0}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<double> &f = fig.flow.at(row.name)[0];
        cm_read_tranche_extended(c, row.tranche, c->cmo_first_curper, 0, 1.0);
        const double *r = c->cmo_dskiot;
        EXPECT_NEAR(r[1], f[0], 0.01);  // the period's interest
        EXPECT_NEAR(r[0], f[1], 0.01);  // the rules' principal, nothing more
        EXPECT_NEAR(r[3], 0.0, 0.005);  // redeemed
        // What the block was written down over the run (one period).
        ASSERT_NE(c->cmo_vblocks[row.tranche], nullptr);
        EXPECT_NEAR(r[0] + c->cmo_vblocks[row.tranche]->pb_wdbal_accum, row.start, 0.01);
    }
}

} // namespace

// The run's forbearance recovery share (cfa_forb_recov_vfrac, what a deal's
// FORB_RECOV gives) is the share of every forborne amount that comes back
// when it leaves the loan (prepaid, liquidated or at maturity). The thin
// loss deal forbears 0.2 % of its balance each period (the forbearance
// adjustment, basis 1: held outside the paying balance) at 150 PSA, 1 CDR
// and 40 % severity, run without a share (all comes back), at 0.4 and at
// 0: each recovery is its amount times the share, so the principal
// collected in every period at 0.4 is 0.4 of the first run's plus 0.6 of
// the last's, and at 0 the forborne amounts bring nothing.
TEST(ThinLossRun, ForbearanceRecoversAtTheRunsShare)
{
    const auto run = [](const double *share) {
        std::vector<double> prin;
        testsupport::FixtureDeal d("thinloss");
        EXPECT_NE(d.h, nullptr) << d.open_msg();
        if (!d.h) return prin;
        std::vector<double> psa = {0.0, 150.0}, cdr = {0.0, 1.0}, sev = {0.0, 40.0}, forb = {0.0, 0.002};
        std::vector<double> rec = {0.0, share ? *share : 0.0};
        CFASSUM &a = d.h->qelm_cfassum;
        a.cfa_loss_type = 12;
        a.cfa_loss_n_defaults = a.cfa_loss_n_severity = 1;
        a.cfa_loss_vdefaults = cdr.data();
        a.cfa_loss_vseverity = sev.data();
        CFADJ &f = a.cfa_v_cfadj[QELMCFADJ_ADDL_FORB];
        f.cfadj_nfrac = 1;
        f.cfadj_vfrac = forb.data();
        f.cfadj_basis = 1;
        if (share) {
            a.cfa_forb_recov_nfrac = 1;
            a.cfa_forb_recov_vfrac = rec.data();
        }
        qelm_cashflows(d.h, 0, QELMSPDT_PSA, 1, psa.data(), nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        EXPECT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
        const MB &g = d.c->cmo_vgroupp[0]->group_mb;
        for (int k = 1; k <= 355; k++) prin.push_back(g.mb_vprincipal[k]);
        // The vectors are the test's: the handle lets go of them first.
        f.cfadj_nfrac = 0;
        f.cfadj_vfrac = nullptr;
        a.cfa_forb_recov_nfrac = 0;
        a.cfa_forb_recov_vfrac = nullptr;
        a.cfa_loss_type = 0;
        a.cfa_loss_n_defaults = a.cfa_loss_n_severity = 0;
        a.cfa_loss_vdefaults = a.cfa_loss_vseverity = nullptr;
        return prin;
    };
    const double part = 0.4, none = 0.0;
    const std::vector<double> full = run(nullptr), at_part = run(&part), at_none = run(&none);
    ASSERT_EQ(full.size(), 355u);
    ASSERT_EQ(at_part.size(), 355u);
    ASSERT_EQ(at_none.size(), 355u);
    double forborne_back = 0.0;
    for (size_t k = 0; k < full.size(); k++) {
        SCOPED_TRACE("period " + std::to_string(k + 1));
        ASSERT_NEAR(at_part[k], part * full[k] + (1.0 - part) * at_none[k], 1e-6);
        forborne_back += full[k] - at_none[k];
    }
    // 0.2 % a period of a balance above 1,000,000 for years comes back.
    EXPECT_GT(forborne_back, 100000.0);
}
