// Tranche statistics through qelm_stats on the thin deal's tranches A and
// B, with their flows placed into the result store the way a run leaves
// them: the as-of period's record holds the current balance, each run
// period its principal, interest, cash flow and end balance.
//
// The flows and the expected statistics are data printed by the
// independent script tests/data/thin/expected_figures.py (--data): the
// files figures_cpr6_mode1.txt (6 % CPR from the update month),
// figures_cpr15_mode1.txt (15 % CPR) and figures_cpr6_mode0.txt (at issue).
// Nothing expected here is computed by the engine.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/accounting/cmoacct_period.h"
#include "engine/lang/cmodeclare.h"
#include "engine/calc/cmbs.h"
#include "engine/results/cmostats.h"
#include "engine/results/cmodskio.h"
#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/results/qelm_stats.h"
#include "engine/lang/cmopars.h"
#include "engine/records/blocks/cmopars2.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/deal_record.h"
#include "support/fatal_child.h"
#include "support/thin_figures.h"
#include "sys/compdate.h"

namespace {

using testsupport::OneRecordDeal;

using testsupport::Expected;
using testsupport::Figures;
using testsupport::read_figures;

// The thin deal's two tranches as records of a deal, with their blocks
// (NEXT 20200225, payment day 25, 30/360), the handle of the open and the
// result store of a finished run in storage mode QELMCFS_MEMSTORE.
struct StatsDeal {
    OneRecordDeal deal{""};
    CMO *cmop = deal.cmop;
    TRANCHE tr[3]{};
    BLOCK blk[2]{};
    BLOCK_REF ent[2]{};
    QELM handle{};
    double coupon[3] = {0, 5.5, 5.5};
    double balance[3] = {};         // the handle's per-tranche current balance, as an open makes it
    double origbal[3] = {0, 6000000.0, 4000000.0};

    // mode 1: from the update month (as-of period 5, settlement 20200630);
    // mode 0: at issue (as-of period 0, settlement 20200130).
    StatsDeal(const Figures &fig, int mode)
    {
        const int per0 = mode == 1 ? 5 : 0;
        const int n = (int)fig.tr.at("A").interest.size();
        const char *names[2] = {"A", "B"};
        for (int i = 0; i < 3; i++) {
            tr[i].t_trancheno = (int16_t)i;
            tr[i].t_next = i < 2 ? &tr[i + 1] : nullptr;
            tr[i].t_release_date = 99999999;
        }
        for (int b = 0; b < 2; b++) {
            blk[b].pb_stage.stage_next_date = 20200225;
            blk[b].pb_stage.stage_pay_dd = 25;
            // Monthly from the first pay date 20200225, accruing from the 1st
            // to the 1st (24 delay days), dated 20200101.
            blk[b].pb_stage.stage_freq_mos = 1;
            blk[b].pb_firstpay_curper = 1;
            blk[b].pb_firstpay_date = 20200225;
            blk[b].pb_delay_days = 24;
            blk[b].pb_dated_date = 20200101;
            blk[b].pb_next = b == 0 ? &blk[1] : nullptr;
            ent[b].trblk_blkp = &blk[b];
            TRANCHE &t = tr[b + 1];
            snprintf(t.t_name, sizeof t.t_name, "%s", names[b]);
            t.t_block_list = &ent[b];
            t.t_origbal = b == 0 ? 6000000.0 : 4000000.0;
            t.t_entitled_per = (int16_t)(per0 + 1);
            t.t_settle_accr_days = 29;
            t.t_settle_to_pay_days = 25;
            t.t_py_basis = PY_BASIS_PRINC_BAL; // the loader's default basis
        }
        cmop->cmo_first_trp = &tr[0];
        cmop->cmo_first_blkp = &blk[0];
        cmop->cmo_ntranches = 2;
        make_vtranches(cmop);
        cmop->cmo_settle_date = mode == 1 ? 20200630 : 20200130;
        cmop->cmo_curper_anchor_date = 20200225; /* period 1 pays 20200225, on the 25th */
        cmop->cmo_deal_paydd = 25;
        cmop->cmo_deal_pay_dd = 25;
        cmop->cmo_run_first_period = per0 + 1;
        cmop->cmo_run_last_period = per0 + n;
        cmop->cmo_collat_nper = n - 1; // the store holds periods 0 .. per0 + n with the one-period margin
        cmop->cmo_max_cf_vectsize = 480;
        cmop->cmo_where_is_matriarch = cmop;
        cmop->cmo_assoc_qelmp = &handle;
        handle.qelm_magic = QELM_MAGIC;
        handle.qelm_cmop = cmop;
        qelm_setup_qelm_defaults(&handle, cmop);
        handle.qelm_ntranches = 2;
        handle.qelm_vtr_n = 3;
        handle.qelm_vtr_coupon = coupon;
        handle.qelm_vtr_deal_balance = balance;
        handle.qelm_vtr_origbal = origbal;
        handle.qelm_return_if_error = 1;
        set_pay_tranches_where_to_diskio(cmop);
        store_run(fig, per0);
        handle.qelm_run_state = 4; // as the run leaves it
    }
    ~StatsDeal()
    {
        cm_free_v_scen_dskiop(cmop);
        cmop->cmo_first_trp = nullptr; // the records are the test's
        cmop->cmo_first_blkp = nullptr;
        cm_free_declared_tranches(cmop);
        cmop->cmo_assoc_qelmp = nullptr;
    }
    // The records of a finished run of scenario 0.
    void store_run(const Figures &fig, int per0)
    {
        cmop->cmo_dskio_ith_scenario = 0;
        cmop->cmo_dskio_last_coup = 0;
        ASSERT_EQ(deal.trapped([&] { cm_init_cmoio(cmop, 0, nullptr); }), 0) << deal.msg();
        const char *names[2] = {"A", "B"};
        for (int t = 1; t <= 2; t++) {
            const Expected &e = fig.tr.at(names[t - 1]);
            double *r = cmop->cmo_dskiot;
            std::fill(r, r + DSKIOT_NFIELDS, 0.0);
            r[3] = e.curface;
            cm_write_tranche(cmop, t, per0);
            // The tranche's pay periods as a run records them: the last
            // period with principal, with interest, and the next one while
            // a balance is left (not past the run).
            TRANCHE *trp = &tr[t];
            trp->t_last_prin_per = trp->t_last_int_per = trp->t_first_prin_per = 0;
            for (size_t k = 0; k < e.interest.size(); k++) {
                const int p = per0 + 1 + (int)k;
                r[0] = e.principal[k], r[1] = e.interest[k], r[2] = r[0] + r[1], r[3] = e.balance[k];
                cm_write_tranche(cmop, t, p);
                if (std::fabs(r[0]) >= 5e-5) {
                    trp->t_last_prin_per = p;
                    if (!trp->t_first_prin_per) trp->t_first_prin_per = p;
                }
                if (std::fabs(r[1]) >= 5e-5) trp->t_last_int_per = p;
                if (r[3] >= 0.0005 && p < cmop->cmo_run_last_period) trp->t_last_prin_per = trp->t_last_int_per = p + 1;
            }
            cmo_payfini_one_tranche(cmop, trp);
        }
        cmop->cmo_dskio_last_coup = cmop->cmo_run_last_period;
        cm_save_restore_cmo_scenario_info(cmop, 0, 1);
    }
    std::string msg() const { return cm_cmoerrp(cmop)->cmoerr_msgbuf; }
};

// Per-100 prices, yields, average lives and durations to 1e-6, dollar
// amounts to 0.01.
void expect_figures(StatsDeal &d, const Expected &e, int t, const char *what)
{
    SCOPED_TRACE(what);
    QELM *h = &d.handle;
    ASSERT_EQ(qelm_stats(h, t, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
    EXPECT_NEAR(h->qelmt_face_curbal, e.curface, 0.01);
    EXPECT_NEAR(h->qelmt_fullprice, e.full, 0.01);
    EXPECT_NEAR(h->qelmt_fullprice100, e.full100, 1e-6);
    EXPECT_NEAR(h->qelmt_accrued, e.accrued, 0.01);
    EXPECT_NEAR(h->qelmt_accrued100, e.accrued100, 1e-6);
    EXPECT_NEAR(h->qelmt_price100, e.clean100, 1e-6);
    EXPECT_NEAR(h->qelmt_price, e.full - e.accrued, 0.01);
    EXPECT_NEAR(h->qelmt_wal, e.wal, 1e-6);
    EXPECT_NEAR(h->qelmt_wal_princ, e.wal, 1e-6); // balance declines are the principal
    EXPECT_NEAR(h->qelmt_moddur, e.moddur, 1e-6);
    EXPECT_NEAR(h->qelmt_convexity, e.convexity, 1e-6);
    EXPECT_EQ(h->qelmt_yield, 5.5);
    EXPECT_EQ(h->qelm_run_state, 5);
    // Element 1 is the first priced period.
    EXPECT_NEAR(h->qelmt_vprincipal[1], e.principal[0], 1e-9);
    EXPECT_NEAR(h->qelmt_vinterest[1], e.interest[0], 1e-9);
    EXPECT_NEAR(h->qelmt_vbalance[0], e.curface, 1e-9);
    // Lockout: the first element with principal.
    int first_princ = 0;
    while (first_princ < (int)e.principal.size() && !(e.principal[first_princ] > 0.01)) first_princ++;
    EXPECT_EQ(h->qelmt_lockout, first_princ + 1);
    // No curve, no margin: not available.
    EXPECT_EQ(h->qelmt_yldcrv_spread, CMOSTATS_NA);
    EXPECT_EQ(h->qelmt_disc_margin, CMOSTATS_NA);
    EXPECT_EQ(h->qelmt_disc_margin_index, -1);
    const double full100 = h->qelmt_fullprice100, clean100 = h->qelmt_price100;

    // The yield at a clean price of 100, and back.
    ASSERT_EQ(qelm_stats(h, t, 0.0, QELMPY_PRICE, 100.0), 0) << d.msg();
    EXPECT_NEAR(h->qelmt_yield, e.yield_at_100, 1e-6);
    EXPECT_NEAR(h->qelmt_fullprice100, 100.0 + e.accrued100, 1e-6);
    const double y100 = h->qelmt_yield;
    ASSERT_EQ(qelm_stats(h, t, 0.0, QELMPY_YIELD, y100), 0);
    EXPECT_NEAR(h->qelmt_price100, 100.0, 1e-6);
    // Price -> yield -> price from the 5.5 % price.
    ASSERT_EQ(qelm_stats(h, t, 0.0, QELMPY_PRICE, clean100), 0);
    EXPECT_NEAR(h->qelmt_yield, 5.5, 1e-6);
    EXPECT_NEAR(h->qelmt_fullprice100, full100, 1e-6);
}

TEST(QelmStats, ThinDealAgainstTheIndependentFigures)
{
    struct Case {
        const char *file;
        int mode;
    } cases[] = {{"figures_cpr6_mode1.txt", 1}, {"figures_cpr15_mode1.txt", 1}, {"figures_cpr6_mode0.txt", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const Figures fig = read_figures(c.file);
        ASSERT_EQ(fig.tr.size(), 2u);
        StatsDeal d(fig, c.mode);
        expect_figures(d, fig.tr.at("A"), 1, "A");
        expect_figures(d, fig.tr.at("B"), 2, "B");
    }
}

// The issue's own figures for A at 6 % CPR from the update month.
TEST(QelmStats, TrancheAFiguresOfTheIssue)
{
    const Figures fig = read_figures("figures_cpr6_mode1.txt");
    StatsDeal d(fig, 1);
    QELM *h = &d.handle;
    ASSERT_EQ(qelm_stats(h, 1, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
    EXPECT_NEAR(h->qelmt_fullprice, 5517870.57, 0.01);
    EXPECT_NEAR(h->qelmt_fullprice100, 100.324919, 1e-6);
    EXPECT_NEAR(h->qelmt_accrued, 24368.06, 0.01);
    EXPECT_NEAR(h->qelmt_price, 5493502.51, 0.01);
    EXPECT_NEAR(h->qelmt_price100, 99.8819, 5e-5);
    EXPECT_NEAR(h->qelmt_wal, 4.7853, 5e-5);
    EXPECT_NEAR(h->qelmt_moddur, 3.9171, 5e-5);
    EXPECT_NEAR(h->qelmt_convexity, 0.2517, 5e-5);
    // The period/12 average life less 5/360: t_1 is 25/360, not 30/360.
    EXPECT_NEAR(h->qelmt_wal, 4.799192 - 5.0 / 360.0, 1e-6);
    EXPECT_EQ(h->qelmt_princ_matures, 129);
    ASSERT_EQ(qelm_stats(h, 1, 0.0, QELMPY_PRICE, 100.0), 0);
    EXPECT_NEAR(h->qelmt_yield, 5.469968, 1e-6);
    ASSERT_EQ(qelm_stats(h, 2, 0.0, QELMPY_YIELD, 5.5), 0);
    EXPECT_NEAR(h->qelmt_wal, 18.3363, 5e-5);
    EXPECT_NEAR(h->qelmt_price100, 100.3348, 5e-5);
    EXPECT_NEAR(h->qelmt_moddur, 11.0342, 5e-5);
    // Net money of the whole tranche at the 5.5 % price: the current face
    // 5,500,000 at 99.881864 and 29 days at 5.5 % on it.
    ASSERT_EQ(qelm_stats(h, 1, 0.0, QELMPY_YIELD, 5.5), 0);
    EXPECT_NEAR(h->qelmt_netmoney_principal, 5493502.51, 0.01);
    EXPECT_NEAR(h->qelmt_netmoney_accrued, 24368.06, 0.01);
    EXPECT_NEAR(h->qelmt_netmoney, 5493502.51 + 24368.06, 0.01);
    // A holding of half of A: dollar amounts halve, per-100 prices stay.
    ASSERT_EQ(qelm_stats(h, 1, 3000000.0, QELMPY_YIELD, 5.5), 0);
    EXPECT_NEAR(h->qelmt_fullprice, 5517870.57 / 2, 0.01);
    EXPECT_NEAR(h->qelmt_fullprice100, 100.324919, 1e-6);
    EXPECT_NEAR(h->qelmt_face, 3000000.0, 1e-9);
}

// Prices far from par reach the wider yield brackets (above 40 %, below
// -9 %); each solved yield prices back to its price.
TEST(QelmStats, WideBracketsRoundTrip)
{
    const Figures fig = read_figures("figures_cpr6_mode1.txt");
    StatsDeal d(fig, 1);
    QELM *h = &d.handle;
    struct Row {
        int tranche;
        double clean100, ylo, yhi;
    } rows[] = {{1, 20.0, 40.0, 1000.0}, {1, 200.0, -99.999999, -9.0}, {2, 5.0, 39.0, 1000.0}, {1, 99.0, -10, 40}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.clean100);
        ASSERT_EQ(qelm_stats(h, r.tranche, 0.0, QELMPY_PRICE, r.clean100), 0) << d.msg();
        const double y = h->qelmt_yield;
        EXPECT_GT(y, r.ylo);
        EXPECT_LT(y, r.yhi);
        ASSERT_EQ(qelm_stats(h, r.tranche, 0.0, QELMPY_YIELD, y), 0);
        EXPECT_NEAR(h->qelmt_price100, r.clean100, 1e-6);
    }
}

// Bad calls return 1 with failure returns set, give their message, keep the
// run state and leave the handle usable.
TEST(QelmStats, BadCallsLeaveTheHandleUsable)
{
    const Figures fig = read_figures("figures_cpr6_mode1.txt");
    StatsDeal d(fig, 1);
    QELM *h = &d.handle;
    struct Row {
        const char *name;
        int tranche, run_state, storage, py_mode;
        const char *msg;
    } rows[] = {
        {"tranche 3", 3, 4, 0, QELMPY_YIELD, "QELM_STATS:  tranche number 3 > ntranches 2 "},
        {"before any run", 1, 1, 0, QELMPY_YIELD, "QELM_STATS: prerequisite is QELM_CASHFLOWS or QELM_PAY_1PERIOD"},
        {"nothing stored", 1, 4, -1, QELMPY_YIELD, "QELM_STATS: not allowed if qelm_cashflows run with QELMCFS_NOWHERE "},
        {"residual", 0, 4, 0, QELMPY_YIELD, "QELM_STATS:  cannot get tranche number 0;  deal has no residual"},
        {"mode 12", 1, 4, 0, 12, "QELM_STATS:  bad price/yield mode"},
        {"mode 127", 1, 4, 0, 127, "QELM_STATS:  bad price/yield mode"},
        {"mode 12 with bit 0x80", 1, 4, 0, 12 | QELMPY_FROM_FIRST_PERIOD, "QELM_STATS:  bad price/yield mode"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        h->qelm_run_state = r.run_state;
        if (r.storage) {
            ASSERT_EQ(d.deal.trapped([&] { cm_setup_pay_tranches_where(d.cmop, r.storage); }), 0);
        }
        EXPECT_EQ(qelm_stats(h, r.tranche, 0.0, r.py_mode, 5.5), 1);
        EXPECT_EQ(d.msg(), r.msg);
        EXPECT_EQ(h->qelm_run_state, r.run_state);
        set_pay_tranches_where_to_diskio(d.cmop);
        h->qelm_run_state = 4;
        ASSERT_EQ(qelm_stats(h, 1, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
        EXPECT_NEAR(h->qelmt_fullprice100, fig.tr.at("A").full100, 1e-6);
    }
}

// Arguments that cannot be priced are refused by name: a face or a price or
// yield that is not a finite number (the figures would all come back NaN),
// and host flows (-999) without what they price. Each returns 1, keeps the
// run state and leaves the handle pricing as before. The statistics
// parameters' numbers (-998, and any other negative number) without
// parameters price nothing: the call returns 0 with the face and accrued
// 0 and the prices and yield not available.
TEST(QelmStats, UnpriceableArgumentsAreRefusedByName)
{
    const Figures fig = read_figures("figures_cpr6_mode1.txt");
    StatsDeal d(fig, 1);
    QELM *h = &d.handle;
    const double inf = HUGE_VAL;
    struct Row {
        const char *name;
        int tranche;
        double face;
        int py_mode;
        double py_val;
        int run_state;
        bool drop_vectors;
        const char *msg;
    } rows[] = {
        {"NaN yield", 1, 0.0, QELMPY_YIELD, NAN, 4, false,
         "QELM_STATS: py_val (nan) must be a finite number for price/yield mode 5"},
        {"NaN price", 1, 0.0, QELMPY_PRICE, NAN, 4, false,
         "QELM_STATS: py_val (nan) must be a finite number for price/yield mode 3"},
        {"infinite price", 1, 0.0, QELMPY_PRICE | QELMPY_FROM_FIRST_PERIOD, -inf, 4, false,
         "QELM_STATS: py_val (-inf) must be a finite number for price/yield mode 3"},
        {"NaN face", 1, NAN, QELMPY_YIELD, 5.5, 4, false, "QELM_STATS: face (nan) must be a finite number"},
        {"infinite face", 2, inf, QELMPY_NONE, 0.0, 4, false, "QELM_STATS: face (inf) must be a finite number"},
        {"host flows before any statistics", QELM_TRANCHE_OVERRIDE, 0.0, QELMPY_YIELD, 5.5, 4, false,
         "QELM_STATS: A previous call to QELM_STATS is required to override tranche cashflows"},
        {"host flows without vectors", QELM_TRANCHE_OVERRIDE, 0.0, QELMPY_YIELD, 5.5, 5, true,
         "QELM_STATS: You must provide a principal and interest vector when overriding tranche cashflows"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        h->qelm_run_state = r.run_state;
        if (r.drop_vectors) h->qelmt_vprincipal = h->qelmt_vinterest = nullptr;
        EXPECT_EQ(qelm_stats(h, r.tranche, r.face, r.py_mode, r.py_val), 1);
        EXPECT_EQ(d.msg(), r.msg);
        EXPECT_EQ(h->qelm_run_state, r.run_state);
        h->qelm_run_state = 4;
        ASSERT_EQ(qelm_stats(h, 1, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
        EXPECT_NEAR(h->qelmt_fullprice100, fig.tr.at("A").full100, 1e-6);
    }
    // A mode that reads no price or yield takes any py_val.
    EXPECT_EQ(qelm_stats(h, 1, 0.0, QELMPY_NONE, NAN), 0) << d.msg();
    for (int t : {(int)QELM_TRANCHE_STATSPARAM, -1}) {
        SCOPED_TRACE(t);
        ASSERT_EQ(h->qelmt_statsparam, nullptr);
        h->qelm_run_state = 4;
        EXPECT_EQ(qelm_stats(h, t, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
        EXPECT_EQ(h->qelm_run_state, 5);
        EXPECT_EQ(h->qelmt_face, 0.0);
        EXPECT_EQ(h->qelmt_accrued, 0.0);
        EXPECT_EQ(h->qelmt_fullprice, 9999999.0);
        EXPECT_EQ(h->qelmt_yield, 9999999.0);
    }
}

// At error level LIGHT a tranche left with a balance after its last priced
// period is reported with that balance (the script's end balance of run
// period 95, the last one kept here).
TEST(QelmStats, NotPaidDownAtLevelLight)
{
    const Figures fig = read_figures("figures_cpr6_mode1.txt");
    StatsDeal d(fig, 1);
    d.cmop->cmo_run_last_period = 100;
    ASSERT_EQ(qelm_stats(&d.handle, 1, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg(); // level 0: no check
    d.deal.set_level(CM_ERRLEVEL_LIGHT);
    EXPECT_EQ(qelm_stats(&d.handle, 1, 0.0, QELMPY_YIELD, 5.5), 1);
    char want[128];
    snprintf(want, sizeof want, "QELM_STATS: tranche \"A\" not paid down (%.2f)", fig.tr.at("A").balance[94]);
    EXPECT_EQ(d.msg(), want);
    // B, paid down by the end of the full run, passes.
    d.cmop->cmo_run_last_period = 360;
    EXPECT_EQ(qelm_stats(&d.handle, 2, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
}

// A run longer than the utility MB's vectors is refused, not written past
// their end.
TEST(QelmStats, RunLongerThanTheVectorsIsRefused)
{
    const Figures fig = read_figures("figures_cpr6_mode1.txt");
    StatsDeal d(fig, 1);
    d.cmop->cmo_run_last_period = 5 + CMOSTATS_VECT_N; // as-of period 5
    EXPECT_EQ(qelm_stats(&d.handle, 1, 0.0, QELMPY_YIELD, 5.5), 1);
    EXPECT_EQ(d.msg().rfind("MAKE_TRANCHE_UTILMB: periods beyond the vectors", 0), 0u) << d.msg();
}

// A bad handle, and an error with the handle not asking for failure
// returns, end on the fatal path.
TEST(QelmStats, BadHandleAndFatalErrorsTakeTheFatalExit)
{
    testsupport::ChildEnd end = testsupport::run_in_child(
        [] {
            QELM fake{};
            fake.qelm_magic = 12345;
            return qelm_stats(&fake, 1, 0.0, QELMPY_YIELD, 5.5);
        },
        testsupport::Countdown::SYSTEM_ALLOC, 0);
    ASSERT_TRUE(end.ran);
    EXPECT_TRUE(end.fatal);
    EXPECT_EQ(end.message, "QELM_STATS: bad qelmp");
    end = testsupport::run_in_child(
        [] {
            const Figures fig = read_figures("figures_cpr6_mode1.txt");
            StatsDeal d(fig, 1);
            d.handle.qelm_return_if_error = 0;
            return qelm_stats(&d.handle, 3, 0.0, QELMPY_YIELD, 5.5);
        },
        testsupport::Countdown::SYSTEM_ALLOC, 0);
    ASSERT_TRUE(end.ran);
    EXPECT_TRUE(end.fatal);
    EXPECT_EQ(end.message, "QELM_STATS:  tranche number 3 > ntranches 2 ");
}

// The curve look-up: interpolation, nearest node, ends, hints, the
// explicit methods.
TEST(QelmStats, YieldCurveAtMaturity)
{
    const Figures fig = read_figures("figures_cpr6_mode1.txt");
    StatsDeal d(fig, 1);
    QELM *h = &d.handle;
    h->qelm_yldcrv_n_nodes = 3;
    const double nodes[3] = {1, 2, 5}, vals[3] = {4, 5, 6};
    std::copy(nodes, nodes + 3, h->qelm_yldcrv_nodes);
    std::copy(vals, vals + 3, h->qelm_yldcrv_vals);
    struct Row {
        int method;
        double m;
        int hint;
        double yield, node;
    } rows[] = {{0, 3.5, 0, 5.5, 3.5}, {1, 3.5, 0, 6, 5}, {1, 3.4, 0, 5, 2}, {0, 0.5, 0, 4, 1},
                {0, 10, 0, 6, 5},      {0, 3.5, 99, 5.5, 3.5}, {4, 0.0, 0, 4.5, 1.5}, {5, 3.0, 0, 7.25, -1}};
    h->qelm_yldcrv_explicit = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.method * 100 + r.m);
        h->qelm_yldcrv_spread_method = r.method;
        h->qelm_yldcrv_explicit = r.method == 4 ? 1.5 : 7.25;
        double node = -1;
        int hint = r.hint;
        const double y = cmo_yldcrv_yield_at_maturity(d.cmop, nodes, vals, 3, &node, &hint, r.m);
        EXPECT_DOUBLE_EQ(y, r.yield);
        EXPECT_DOUBLE_EQ(node, r.node);
    }
    // With a curve the spread over it is the yield less the curve at the
    // average life, in basis points.
    h->qelm_yldcrv_spread_method = 0;
    ASSERT_EQ(qelm_stats(h, 1, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
    const double wal = fig.tr.at("A").wal; // between the nodes 2 and 5
    EXPECT_NEAR(h->qelmt_yldcrv_spread, (5.5 - (5 + (wal - 2) / 3)) * 100, 1e-4);
    // A curve without nodes is refused rather than read out of range.
    h->qelm_yldcrv_n_nodes = 0;
    double node = 0;
    int hint = 0;
    EXPECT_NE(d.deal.trapped([&] { cmo_yldcrv_yield_at_maturity(d.cmop, nodes, vals, 0, &node, &hint, 3.0); }), 0);
    EXPECT_EQ(d.msg(), "QELM_YLDCRV_YIELD_AT_MATURITY: a curve without nodes");
    h->qelm_yldcrv_n_nodes = 3;
    // An unknown spread method is refused.
    h->qelm_yldcrv_spread_method = 99;
    EXPECT_EQ(qelm_stats(h, 1, 0.0, QELMPY_YIELD, 5.5), 1);
    EXPECT_EQ(d.msg(), "QELM_YLDCRV_YIELD_AT_MATURITY: unknown spread method");
}

// The price measures on edge inputs, without a deal's flows.
TEST(QelmStats, NetMoneyOfTheDefinition)
{
    double cur = 0, prin = 0, acc = 0, tot = 0;
    // 1,000,000 face, factor 0.5, price 101, coupon 6, 15 days:
    // principal 500,000 x 1.01 = 505,000; accrued 0.06 x 500,000 x 15/360 = 1,250.
    EXPECT_DOUBLE_EQ(cmo__netmoney(1000000, 0.5, 101, 6, 15, &cur, &prin, &acc, &tot), 506250);
    EXPECT_DOUBLE_EQ(cur, 500000);
    EXPECT_DOUBLE_EQ(prin, 505000);
    EXPECT_DOUBLE_EQ(acc, 1250);
}

} // namespace

namespace {

// The host's explicit monthly forecast: 13 rates, anchored at June 2020
// (element 1), flat at rate.
struct FlatForecast {
    double rates[13];
    int64_t dates[13];
    QELM_INDEX_FCAST fc{};
    explicit FlatForecast(double rate, int64_t first = 20200601)
    {
        for (int k = 0; k < 13; k++) rates[k] = rate, dates[k] = k == 0 ? 0 : addmo_yyyymmdd(first, k - 1);
        fc.inf_index_fcast_method = QELMINDEX_FCAST_MONTHLY_ANCHORED;
        fc.inf_vindex_rates = rates;
        fc.inf_vindex_dates = dates;
        fc.inf_nindex_rates = 13;
    }
};

// The lines of tests/data/thin/dm_figures.txt (dm_figures.py's output).
struct DmFigures {
    std::map<std::string, std::vector<double>> dm, curve, optint;
};

DmFigures read_dm_figures()
{
    DmFigures f;
    std::ifstream in(std::string(TEST_DATA_DIR) + "/thin/dm_figures.txt");
    EXPECT_TRUE(in.good());
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind, tr;
        ls >> kind >> tr;
        double v;
        if (kind == "dm")
            while (ls >> v) f.dm[tr].push_back(v);
        else if (kind == "curve")
            while (ls >> v) f.curve[tr].push_back(v);
        else if (kind == "optint")
            while (ls >> v) f.optint[tr].push_back(v);
    }
    return f;
}

} // namespace

// Discount margins over the host's flat 2.0 % forecast, money-market
// chaining at 12 a year: the margin at a clean price of 100, the price at
// 350 basis points (mode 6), its semiannual margin and yield, and the price
// from that semiannual margin (mode 8), against tests/data/thin/dm_figures.py.
TEST(QelmStats, DiscountMarginsOverTheHostForecast)
{
    const Figures fig = read_figures("figures_cpr6_mode1.txt");
    const DmFigures dm = read_dm_figures();
    StatsDeal d(fig, 1);
    QELM *h = &d.handle;
    FlatForecast fc(2.0);
    h->qelm_index_fcastp = &fc.fc;
    h->qelm_calc_disc_margin = QELM_DISC_MARGIN_OVER_EXPLICIT_FCAST_VECT;
    const char *names[2] = {"A", "B"};
    for (int t = 1; t <= 2; t++) {
        SCOPED_TRACE(names[t - 1]);
        const std::vector<double> &e = dm.dm.at(names[t - 1]);
        ASSERT_EQ(qelm_stats(h, t, 0.0, QELMPY_PRICE, 100.0), 0) << d.msg();
        EXPECT_EQ(h->qelmt_disc_margin_index, QELM_DISC_MARGIN_OVER_EXPLICIT_FCAST_VECT);
        EXPECT_NEAR(h->qelmt_disc_margin, e[0] * 100.0, 1e-4);
        ASSERT_EQ(qelm_stats(h, t, 0.0, QELMPY_DISC_MARGIN, 350.0), 0) << d.msg();
        EXPECT_EQ(h->qelmt_disc_margin, 350.0);
        EXPECT_NEAR(h->qelmt_fullprice, e[1], 0.01);
        EXPECT_NEAR(h->qelmt_disc_margin_semi, e[2] * 100.0, 1e-4);
        EXPECT_NEAR(h->qelmt_yield, e[3], 1e-6);
        ASSERT_EQ(qelm_stats(h, t, 0.0, QELMPY_DISC_MARGIN_SEMI, e[2] * 100.0), 0) << d.msg();
        EXPECT_NEAR(h->qelmt_fullprice, e[1], 0.01);
        EXPECT_NEAR(h->qelmt_disc_margin, 350.0, 1e-4);
    }
    // No margin asked for: both stay unavailable, the index -1, and mode 6
    // computes nothing.
    h->qelm_calc_disc_margin = 0;
    ASSERT_EQ(qelm_stats(h, 1, 0.0, QELMPY_DISC_MARGIN, 350.0), 0) << d.msg();
    EXPECT_EQ(h->qelmt_disc_margin_index, -1);
    EXPECT_EQ(h->qelmt_fullprice, CMOSTATS_NA);
    EXPECT_EQ(h->qelmt_disc_margin_semi, CMOSTATS_NA);
    h->qelm_index_fcastp = nullptr;
}

// The host's forecast must be monthly and anchored, with two rates and a
// valid first date; each fault is refused with its own text.
TEST(QelmStats, ExplicitForecastFaultsAreRefused)
{
    const Figures fig = read_figures("figures_cpr6_mode1.txt");
    StatsDeal d(fig, 1);
    QELM *h = &d.handle;
    h->qelm_calc_disc_margin = QELM_DISC_MARGIN_OVER_EXPLICIT_FCAST_VECT;
    struct Row {
        const char *name;
        int method, nrates;
        bool no_dates;
        int64_t first;
        const char *msg;
    } rows[] = {
        {"method 0", 0, 13, false, 20200601,
         " QELM_DISC_MARGIN_OVER_EXPLICIT_FCAST_VECT supports only QELMINDEX_FCAST_MONTHLY_ANCHORED index_fcast_method "},
        {"no dates", 1, 13, true, 20200601,
         "index_fcast_method QELMINDEX_FCAST_MONTHLY_ANCHORED requires both qelm_index_fcastp->inf_vindex_rates and "
         "qelm_index_fcastp->inf_vindex_dates "},
        {"one rate", 1, 1, false, 20200601,
         "index_fcast_method QELMINDEX_FCAST_MONTHLY_ANCHORED require qelm_index_fcastp->inf_nindex_rates > 1"},
        {"bad date", 1, 13, false, 20201301, "Index forecast: incorrect date qelm_index_fcastp->inf_vindex_dates[1]=20201301 "},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        FlatForecast fc(2.0);
        fc.fc.inf_index_fcast_method = r.method;
        fc.fc.inf_nindex_rates = r.nrates;
        if (r.no_dates) fc.fc.inf_vindex_dates = nullptr;
        fc.dates[1] = r.first;
        h->qelm_index_fcastp = &fc.fc;
        EXPECT_EQ(qelm_stats(h, 1, 0.0, QELMPY_PRICE, 100.0), 1);
        EXPECT_EQ(d.msg(), r.msg);
    }
    h->qelm_index_fcastp = nullptr;
}

// The price modes from the script's price at 5.5 %: clean and full dollar
// amounts (1, 2) and the full price per 100 (4) all give back 5.5; mode 0
// fills the flow information only.
TEST(QelmStats, PriceModesGiveBackTheScriptsYield)
{
    const Figures fig = read_figures("figures_cpr6_mode1.txt");
    StatsDeal d(fig, 1);
    QELM *h = &d.handle;
    const char *names[2] = {"A", "B"};
    for (int t = 1; t <= 2; t++) {
        const Expected &e = fig.tr.at(names[t - 1]);
        struct Row {
            int mode;
            double val;
        } rows[] = {{QELMPY_PRINCIPAL, e.full - e.accrued}, {QELMPY_FULL_PRINCIPAL, e.full}, {QELMPY_FULL_PRICE, e.full100}};
        for (const Row &r : rows) {
            SCOPED_TRACE(std::string(names[t - 1]) + " mode " + std::to_string(r.mode));
            ASSERT_EQ(qelm_stats(h, t, 0.0, r.mode, r.val), 0) << d.msg();
            EXPECT_NEAR(h->qelmt_yield, 5.5, 1e-6);
            EXPECT_NEAR(h->qelmt_fullprice, e.full, 0.01);
            EXPECT_NEAR(h->qelmt_price100, e.clean100, 1e-6);
            EXPECT_NEAR(h->qelmt_fullprice100, e.full100, 1e-6);
            EXPECT_NEAR(h->qelmt_moddur, e.moddur, 1e-6);
            EXPECT_NEAR(h->qelmt_wal, e.wal, 1e-6);
        }
        SCOPED_TRACE(std::string(names[t - 1]) + " mode 0");
        ASSERT_EQ(qelm_stats(h, t, 0.0, QELMPY_NONE, 0.0), 0) << d.msg();
        EXPECT_EQ(h->qelmt_wal, CMOSTATS_NA);
        EXPECT_EQ(h->qelmt_yield, CMOSTATS_NA);
        EXPECT_EQ(h->qelmt_fullprice, CMOSTATS_NA);
        EXPECT_NEAR(h->qelmt_face_curbal, e.curface, 0.01);
        EXPECT_NEAR(h->qelmt_accrued, e.accrued, 0.01);
        EXPECT_NEAR(h->qelmt_accrued100, e.accrued100, 1e-6);
        EXPECT_GT(h->qelmt_lockout, 0);
        EXPECT_GT(h->qelmt_matures, 0);
    }
}

// Spreads over the curve of nodes 1, 2, 5 at 4, 5, 6 (mode 7): at the
// average life (method 0) the yield is the curve's there plus the spread;
// at the modified duration (method 2) the solved yield less the curve at
// its own duration is the spread; over the whole curve (method 6) the price
// is the script's, and the spread solved back from it is the given one.
TEST(QelmStats, SpreadsOverTheCurve)
{
    const Figures fig = read_figures("figures_cpr6_mode1.txt");
    const DmFigures dm = read_dm_figures();
    StatsDeal d(fig, 1);
    QELM *h = &d.handle;
    h->qelm_yldcrv_n_nodes = 3;
    const double nodes[3] = {1, 2, 5}, vals[3] = {4, 5, 6};
    for (int k = 0; k < 3; k++) h->qelm_yldcrv_nodes[k] = nodes[k], h->qelm_yldcrv_vals[k] = vals[k];
    auto curve = [&](double m) {
        if (m <= 1) return 4.0;
        if (m >= 5) return 6.0;
        return m < 2 ? 4 + (m - 1) : 5 + (m - 2) / 3;
    };
    const char *names[2] = {"A", "B"};
    for (int t = 1; t <= 2; t++) {
        SCOPED_TRACE(names[t - 1]);
        const Expected &e = fig.tr.at(names[t - 1]);
        h->qelm_yldcrv_spread_method = 0;
        ASSERT_EQ(qelm_stats(h, t, 0.0, QELMPY_SPREAD, 50.0), 0) << d.msg();
        EXPECT_NEAR(h->qelmt_yield, curve(e.wal) + 0.5, 1e-6);
        // Beyond the last node the node itself is the maturity taken.
        EXPECT_NEAR(h->qelmt_yldcrv_maturity, e.wal < 5 ? e.wal : 5.0, 1e-6);
        EXPECT_EQ(h->qelmt_yldcrv_spread, 50.0);
        h->qelm_yldcrv_spread_method = 2;
        ASSERT_EQ(qelm_stats(h, t, 0.0, QELMPY_SPREAD, 50.0), 0) << d.msg();
        EXPECT_NEAR(h->qelmt_yield - curve(h->qelmt_moddur), 0.5, 1e-6);
        h->qelm_yldcrv_spread_method = 6;
        ASSERT_EQ(qelm_stats(h, t, 0.0, QELMPY_SPREAD, 50.0), 0) << d.msg();
        EXPECT_NEAR(h->qelmt_fullprice, dm.curve.at(names[t - 1])[0], 0.01);
        const double full100 = h->qelmt_fullprice100;
        ASSERT_EQ(qelm_stats(h, t, 0.0, QELMPY_FULL_PRICE, full100), 0) << d.msg();
        EXPECT_NEAR(h->qelmt_yldcrv_spread, 50.0, 1e-4);
    }
    // A curve without nodes is a missing curve: no yield, no spread.
    h->qelm_yldcrv_n_nodes = 0;
    for (int method : {0, 2, 6}) {
        SCOPED_TRACE(method);
        h->qelm_yldcrv_spread_method = method;
        ASSERT_EQ(qelm_stats(h, 1, 0.0, QELMPY_SPREAD, 50.0), 0) << d.msg();
        EXPECT_EQ(h->qelmt_yield, CMOSTATS_NA);
        ASSERT_EQ(qelm_stats(h, 1, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
        EXPECT_EQ(h->qelmt_yldcrv_spread, CMOSTATS_NA);
    }
}

// Host flows (-999): A's flows from the script give A's figures; with only
// principal and interest the balance is built back from zero at the end.
TEST(QelmStats, HostFlowsGiveTheTranchesFigures)
{
    const Figures fig = read_figures("figures_cpr6_mode1.txt");
    StatsDeal d(fig, 1);
    QELM *h = &d.handle;
    const Expected &e = fig.tr.at("A");
    ASSERT_EQ(qelm_stats(h, 1, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg(); // the earlier call -999 needs
    int n = (int)e.interest.size();
    while (n > 0 && e.balance[n - 1] < 0.0005 && e.interest[n - 1] + e.principal[n - 1] == 0) n--;
    std::vector<double> p((size_t)n + 1), in((size_t)n + 1);
    for (int k = 1; k <= n; k++) p[k] = e.principal[k - 1], in[k] = e.interest[k - 1];
    h->qelmt_vprincipal = p.data();
    h->qelmt_vinterest = in.data();
    h->qelmt_vbalance = h->qelmt_vcashflow = nullptr;
    h->qelmt_matures = n;
    h->qelmt_days_accrued = 29;     // 29 of 30 days accrued at the settlement
    h->qelmt_days_till_nxtpay = 25; // 20200630 + 25 days (30/360) = 20200725
    ASSERT_EQ(qelm_stats(h, QELM_TRANCHE_OVERRIDE, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
    EXPECT_EQ(h->qelm_stats_trancheno, QELM_TRANCHE_OVERRIDE);
    EXPECT_NEAR(h->qelmt_face_curbal, e.curface, 0.01);
    EXPECT_NEAR(h->qelmt_accrued, e.accrued, 0.01);
    EXPECT_NEAR(h->qelmt_fullprice, e.full, 0.01);
    EXPECT_NEAR(h->qelmt_fullprice100, e.full100, 1e-6);
    EXPECT_NEAR(h->qelmt_wal, e.wal, 1e-6);
    EXPECT_NEAR(h->qelmt_moddur, e.moddur, 1e-6);
    EXPECT_NEAR(h->qelmt_convexity, e.convexity, 1e-6);
    EXPECT_EQ(h->qelmt_matures, n);
    EXPECT_NEAR(h->qelmt_vbalance[0], e.curface, 0.01);
    EXPECT_EQ(h->qelmt_vbalance[n], 0.0);
    // Again from the vectors the call published (the MB's own).
    ASSERT_EQ(qelm_stats(h, QELM_TRANCHE_OVERRIDE, 0.0, QELMPY_PRICE, 100.0), 0) << d.msg();
    EXPECT_NEAR(h->qelmt_yield, e.yield_at_100, 1e-6);
    // Over the whole curve the host flows price as A does, and the spread
    // solved back from that price is the given one.
    const DmFigures dm = read_dm_figures();
    h->qelm_yldcrv_n_nodes = 3;
    const double nodes[3] = {1, 2, 5}, vals[3] = {4, 5, 6};
    for (int k = 0; k < 3; k++) h->qelm_yldcrv_nodes[k] = nodes[k], h->qelm_yldcrv_vals[k] = vals[k];
    h->qelm_yldcrv_spread_method = 6;
    ASSERT_EQ(qelm_stats(h, QELM_TRANCHE_OVERRIDE, 0.0, QELMPY_SPREAD, 50.0), 0) << d.msg();
    EXPECT_NEAR(h->qelmt_fullprice, dm.curve.at("A")[0], 0.01);
    ASSERT_EQ(qelm_stats(h, QELM_TRANCHE_OVERRIDE, 0.0, QELMPY_FULL_PRICE, h->qelmt_fullprice100), 0) << d.msg();
    EXPECT_NEAR(h->qelmt_yldcrv_spread, 50.0, 1e-4);
}

// Par floaters of host flows: 100 paying index 5 + m monthly for a year
// (on the 25th, 30/360 months from a settlement on 20200625), priced at 100
// over a flat forecast of 5, have the margin m exactly: with
// R = (5 + m) / 1200 a month, D_k = (1 + R)^k and
// 100 R sum (1 + R)^-k + 100 (1 + R)^-12 = 100. The margins reach the
// brackets [-1, 4], [19.9, 100] and [-80, -19.9].
TEST(QelmStats, ParFloatersOfHostFlowsHaveTheirMargins)
{
    const Figures fig = read_figures("figures_cpr6_mode1.txt");
    StatsDeal d(fig, 1);
    QELM *h = &d.handle;
    ASSERT_EQ(qelm_stats(h, 1, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
    d.cmop->cmo_settle_date = 20200625;
    FlatForecast fc(5.0);
    h->qelm_index_fcastp = &fc.fc;
    h->qelm_calc_disc_margin = QELM_DISC_MARGIN_OVER_EXPLICIT_FCAST_VECT;
    for (double m : {1.0, 25.0, -50.0, 0.3}) {
        SCOPED_TRACE(m);
        std::vector<double> p(13, 0.0), in(13, 100.0 * (5.0 + m) / 1200.0);
        p[12] = 100.0;
        in[0] = 0;
        h->qelmt_vprincipal = p.data();
        h->qelmt_vinterest = in.data();
        h->qelmt_vbalance = h->qelmt_vcashflow = nullptr;
        h->qelmt_matures = 12;
        h->qelmt_days_accrued = 0;
        h->qelmt_days_till_nxtpay = 30;
        ASSERT_EQ(qelm_stats(h, QELM_TRANCHE_OVERRIDE, 0.0, QELMPY_FULL_PRINCIPAL, 100.0), 0) << d.msg();
        EXPECT_NEAR(h->qelmt_disc_margin, m * 100.0, 1e-4);
        // The yield is 5 + m monthly as a semiannual rate: 200 ((1 + R)^6 - 1).
        // (-41 % lies in the yield bracket solved to 1e-6 with 1e-7 of |y|.)
        EXPECT_NEAR(h->qelmt_yield, 200 * (std::pow(1 + (5.0 + m) / 1200.0, 6) - 1), m < -9 ? 1e-5 : 1e-6);
        EXPECT_EQ(h->qelmt_lockout, 12);
        EXPECT_EQ(h->qelmt_princ_matures, 12);
        EXPECT_EQ(h->qelmt_matures, 12);
    }
    h->qelm_index_fcastp = nullptr;
}

// Host-flow calls the vectors cannot take, and modes outside the table
// whatever the handle's default vector selection.
TEST(QelmStats, HostFlowCountsAndModesOutsideTheTableAreRefused)
{
    const Figures fig = read_figures("figures_cpr6_mode1.txt");
    StatsDeal d(fig, 1);
    QELM *h = &d.handle;
    ASSERT_EQ(qelm_stats(h, 1, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
    for (int m : {0, -1}) {
        SCOPED_TRACE(m);
        h->qelmt_matures = m;
        EXPECT_EQ(qelm_stats(h, QELM_TRANCHE_OVERRIDE, 0.0, QELMPY_YIELD, 5.5), 1);
        char want[160];
        snprintf(want, sizeof want,
                 "QELM_STATS: qelmt_matures (%d) must give at least one month of overridden tranche cashflows", m);
        EXPECT_EQ(d.msg(), want);
    }
    for (int def : {0, 1, -1}) {
        h->qelm_select_qelmt_vect_default = def;
        for (int mode : {12, 127}) {
            SCOPED_TRACE(std::to_string(def) + " " + std::to_string(mode));
            EXPECT_EQ(qelm_stats(h, 1, 0.0, mode, 5.5), 1);
            EXPECT_EQ(d.msg(), "QELM_STATS:  bad price/yield mode");
        }
    }
    h->qelm_select_qelmt_vect_default = 0;
}

// Mode 10 fills the statistics parameters of a tranche; tranche -998 then
// prices them with no tranche behind them: the script's price at 5.5 %, its
// yield at 100 and the margin over the host's forecast, as the tranche
// itself gives them.
TEST(QelmStats, StatisticsParametersPriceLikeTheirTranche)
{
    const Figures fig = read_figures("figures_cpr6_mode1.txt");
    const DmFigures dm = read_dm_figures();
    StatsDeal d(fig, 1);
    QELM *h = &d.handle;
    FlatForecast fc(2.0);
    h->qelm_index_fcastp = &fc.fc;
    h->qelm_calc_disc_margin = QELM_DISC_MARGIN_OVER_EXPLICIT_FCAST_VECT;
    const char *names[2] = {"A", "B"};
    for (int t = 1; t <= 2; t++) {
        SCOPED_TRACE(names[t - 1]);
        const Expected &e = fig.tr.at(names[t - 1]);
        ASSERT_EQ(qelm_stats(h, t, 0.0, QELMPY_FILL_STATSPARAM, 0.0), 0) << d.msg();
        const STATSPARAM *sp = h->qelmt_statsparam;
        ASSERT_NE(sp, nullptr);
        EXPECT_EQ(sp->sp_settle_date, 20200630);
        EXPECT_EQ(sp->sp_orig_settle_date, 20200630);
        EXPECT_EQ(sp->sp_vpaydate[1], 20200725);
        EXPECT_EQ(sp->sp_vpaydate[2], 20200825);
        EXPECT_EQ(sp->sp_vidxdate[1], 20200630); // the accrual starts at the settlement
        EXPECT_EQ(sp->sp_vidxdate[2], 20200725);
        EXPECT_NEAR(sp->sp_pybasis, e.curface, 0.01);
        EXPECT_NEAR(sp->sp_accruedint, e.accrued, 0.01);
        EXPECT_EQ(sp->sp_max_indexlag, 0);
        EXPECT_EQ(sp->sp_adj_ndays_prev, 0);
        EXPECT_EQ(sp->sp_adj_ndays_next, 0);
        ASSERT_EQ(qelm_stats(h, QELM_TRANCHE_STATSPARAM, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
        EXPECT_NEAR(h->qelmt_fullprice, e.full, 0.01);
        EXPECT_NEAR(h->qelmt_fullprice100, e.full100, 1e-6);
        EXPECT_NEAR(h->qelmt_moddur, e.moddur, 1e-6);
        EXPECT_NEAR(h->qelmt_convexity, e.convexity, 1e-6);
        EXPECT_EQ(h->qelmt_wal, CMOSTATS_NA); // no average lives without the tranche
        EXPECT_NE(h->qelmt_disc_margin, CMOSTATS_NA);
        ASSERT_EQ(qelm_stats(h, QELM_TRANCHE_STATSPARAM, 0.0, QELMPY_PRICE, 100.0), 0) << d.msg();
        EXPECT_NEAR(h->qelmt_yield, e.yield_at_100, 1e-6);
        EXPECT_NEAR(h->qelmt_disc_margin, dm.dm.at(names[t - 1])[0] * 100.0, 1e-4);
        ASSERT_EQ(qelm_stats(h, QELM_TRANCHE_STATSPARAM, 0.0, QELMPY_DISC_MARGIN, 350.0), 0) << d.msg();
        EXPECT_NEAR(h->qelmt_fullprice, dm.dm.at(names[t - 1])[1], 0.01);
        EXPECT_EQ(h->qelmt_netmoney, CMOSTATS_NA); // net money is a tranche's
    }
    // Mode 10 and 11 need a tranche.
    EXPECT_EQ(qelm_stats(h, QELM_TRANCHE_STATSPARAM, 0.0, QELMPY_FILL_STATSPARAM, 0.0), 1);
    EXPECT_EQ(d.msg(), "QELMPY_FILL_STATSPARAM can only be run with a tranche");
    h->qelm_index_fcastp = nullptr;
}

// A floating block whose index lags three months gives its parameters
// three more elements: dated a month apart after the last flow, with index
// dates, counted in the number of cash flows; pricing leaves them out.
TEST(QelmStats, StatisticsParametersOfALaggedIndex)
{
    const Figures fig = read_figures("figures_cpr6_mode1.txt");
    StatsDeal d(fig, 1);
    QELM *h = &d.handle;
    const Expected &e = fig.tr.at("A");
    const int n = (int)e.interest.size();
    d.tr[1].t_n_index_deps = 1;
    d.blk[0].pb_is_floater = 1;
    d.blk[0].pb_index_lag = 5; // reported as 5 - 2 = 3 months at index-lag base 0
    ASSERT_EQ(qelm_stats(h, 1, 0.0, QELMPY_FILL_STATSPARAM, 0.0), 0) << d.msg();
    const STATSPARAM *sp = h->qelmt_statsparam;
    ASSERT_NE(sp, nullptr);
    EXPECT_EQ(sp->sp_max_indexlag, 3);
    EXPECT_EQ(sp->sp_ncashflows, n + 3);
    ASSERT_GE(sp->sp_vect_n, n + 3 + 1 + 12);
    const int64_t last = sp->sp_vpaydate[n];
    EXPECT_EQ(sp->sp_vpaydate[n + 1], addmo_yyyymmdd(last, 1));
    EXPECT_EQ(sp->sp_vpaydate[n + 3], addmo_yyyymmdd(last, 3));
    EXPECT_EQ(sp->sp_vidxdate[n + 1], last);
    EXPECT_EQ(sp->sp_vidxdate[n + 3], addmo_yyyymmdd(last, 2));
    ASSERT_EQ(qelm_stats(h, QELM_TRANCHE_STATSPARAM, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
    EXPECT_NEAR(h->qelmt_fullprice, e.full, 0.01);
}

// Option-interest pricing (mode 11): every flow at the tranche's own 5.5 %
// coupon by money-market chaining, against dm_figures.py; the yield is that
// price's. py_val must be 0.
TEST(QelmStats, OptionInterestPricing)
{
    const Figures fig = read_figures("figures_cpr6_mode1.txt");
    const DmFigures dm = read_dm_figures();
    StatsDeal d(fig, 1);
    QELM *h = &d.handle;
    const char *names[2] = {"A", "B"};
    for (int t = 1; t <= 2; t++) {
        SCOPED_TRACE(names[t - 1]);
        ASSERT_EQ(qelm_stats(h, t, 0.0, QELMPY_CALC_PRICE_OPTINT, 0.0), 0) << d.msg();
        EXPECT_NEAR(h->qelmt_fullprice, dm.optint.at(names[t - 1])[0], 0.01);
        EXPECT_NEAR(h->qelmt_yield, dm.dm.at(names[t - 1])[3], 1e-6); // the same price as 350 over 2.0
    }
    EXPECT_EQ(qelm_stats(h, 1, 0.0, QELMPY_CALC_PRICE_OPTINT, 1.0), 1);
    EXPECT_EQ(d.msg(), "QELMPY_CALC_PRICE_OPTINT must use 0. as py_val");
    // A coupon period whose accrual starts on its payment date (element 2
    // paid on element 1's date) has no rate: its flow is discounted by
    // element 1's factor, not divided by a zero accrual.
    ASSERT_EQ(qelm_stats(h, 1, 0.0, QELMPY_CALC_PRICE_OPTINT, 0.0), 0) << d.msg();
    CMO *cmop = d.cmop;
    cmop->cmo_stats_trancheno = 1;
    cmop->cmo_stats_mode = CMOSTATS_MODE_OPTINT;
    const double d1 = 1 + 0.055 * 25 / 360.0; // element 1: 25 days at 5.5 %
    cmop->cmo_utilmb_vpaydate[2] = cmop->cmo_utilmb_vpaydate[1];
    const double all = cmo_stats_docalc(cmop, 0.0);
    ASSERT_TRUE(std::isfinite(all));
    cmop->cmo_util_mbp->mb_vcashflow[2] += 1000.0; // the part element 2 adds: 1000 / d1
    EXPECT_NEAR(cmo_stats_docalc(cmop, 0.0) - all, 1000.0 / d1, 1e-6);
}

// The paid-down tolerance at level LIGHT: 0.01 for newer deals, 100 for
// older ones, by the deal's second date when it carries one (after
// 19990630), else by its settlement after 19980430, or after 20000430
// under the vintage flag. Tranche A is left with 50 at its last period.
TEST(QelmStats, PaidDownToleranceByVintage)
{
    const Figures fig = read_figures("figures_cpr6_mode1.txt");
    struct Row {
        const char *name;
        int64_t settle, second;
        int vintage;
        bool refused;
    } rows[] = {
        {"settled 2020", 20200630, 0, 0, true},          {"settled 1997", 19970101, 0, 0, false},
        {"1999, no vintage flag", 19990101, 0, 0, true}, {"1999 under the vintage flag", 19990101, 0, 1, false},
        {"second date after", 19970101, 19990701, 0, true}, {"second date before", 20200630, 19990601, 0, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        StatsDeal d(fig, 1);
        const Expected &e = fig.tr.at("A");
        const int last = 5 + (int)e.interest.size();
        double *rec = d.cmop->cmo_dskiot;
        std::fill(rec, rec + DSKIOT_NFIELDS, 0.0);
        rec[0] = e.principal.back() - 50.0, rec[1] = e.interest.back(), rec[2] = rec[0] + rec[1], rec[3] = 50.0;
        cm_write_tranche(d.cmop, 1, last);
        // The run records the period it left the balance in as A's last.
        d.tr[1].t_last_prin_per = d.tr[1].t_last_int_per = last;
        cmo_payfini_one_tranche(d.cmop, &d.tr[1]);
        d.cmop->cmo_deal_settle_date = r.settle;
        d.cmop->cmo_negres_second_date = r.second;
        d.cmop->cmo_dealp_vintage_flag = (unsigned char)r.vintage;
        d.deal.set_level(CM_ERRLEVEL_LIGHT);
        EXPECT_EQ(qelm_stats(&d.handle, 1, 0.0, QELMPY_YIELD, 5.5), r.refused ? 1 : 0) << d.msg();
        if (r.refused) {
            EXPECT_EQ(d.msg(), "QELM_STATS: tranche \"A\" not paid down (50.00)");
        }
    }
}

// Auxiliary slots 0 and 1: the discount factors of the price from the
// yield (1 / 1.0275^(2 t), t = 25 and 55 days / 360 for A's first two
// elements) and the index rates of the margin (the flat 2.0).
TEST(QelmStats, AuxiliarySlotsOfDiscountFactorsAndIndexRates)
{
    const Figures fig = read_figures("figures_cpr6_mode1.txt");
    StatsDeal d(fig, 1);
    QELM *h = &d.handle;
    FlatForecast fc(2.0);
    h->qelm_index_fcastp = &fc.fc;
    h->qelm_calc_disc_margin = QELM_DISC_MARGIN_OVER_EXPLICIT_FCAST_VECT;
    h->qelm_stats_aux_vect_wanted[0] = h->qelm_stats_aux_vect_wanted[1] = 1;
    ASSERT_EQ(qelm_stats(h, 1, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
    ASSERT_NE(h->qelm_stats_aux_vect[0], nullptr);
    ASSERT_NE(h->qelm_stats_aux_vect[1], nullptr);
    EXPECT_EQ(h->qelm_stats_aux_vect[0][0], 1.0);
    EXPECT_NEAR(h->qelm_stats_aux_vect[0][1], 1 / std::pow(1.0275, 2 * 25 / 360.0), 1e-12);
    EXPECT_NEAR(h->qelm_stats_aux_vect[0][2], 1 / std::pow(1.0275, 2 * 55 / 360.0), 1e-12);
    EXPECT_EQ(h->qelm_stats_aux_vect[1][1], 2.0);
    EXPECT_EQ(h->qelm_stats_aux_vect[1][50], 2.0);
    EXPECT_EQ(h->qelm_stats_aux_vect[2], nullptr);
    // Slots 2 and 3: the average life of the flows after each element,
    // from its payment date (tests/data/stats/calendar_figures.py,
    // "wal_from"), and their principal average life; nothing after the
    // last element.
    h->qelm_stats_aux_vect_wanted[2] = h->qelm_stats_aux_vect_wanted[3] = 1;
    ASSERT_EQ(qelm_stats(h, 1, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
    ASSERT_NE(h->qelm_stats_aux_vect[2], nullptr);
    ASSERT_NE(h->qelm_stats_aux_vect[3], nullptr);
    const Expected &a = fig.tr.at("A");
    const int n = (int)a.interest.size();
    EXPECT_NEAR(h->qelm_stats_aux_vect[2][0], a.wal, 1e-9);
    EXPECT_NEAR(h->qelm_stats_aux_vect[2][1], 4.7666048324, 1e-9);
    EXPECT_NEAR(h->qelm_stats_aux_vect[2][12], 4.4035934510, 1e-9);
    EXPECT_NEAR(h->qelm_stats_aux_vect[3][12], 4.4035934510, 1e-9); // the declines are principal
    EXPECT_EQ(h->qelm_stats_aux_vect[2][n], 0.0);
    EXPECT_NEAR(h->qelmt_wal, a.wal, 1e-9); // the whole flows' figures stay
    h->qelm_index_fcastp = nullptr;
}

// The host's forced day count prices on actual days (ACT/360) and leaves
// the average lives on 30/360 unless bit 0x40 asks for it too; the default
// settings price as before. Figures: tests/data/stats/calendar_figures.py
// ("thin A": full price, modified duration, average life with and without
// 0x40).
TEST(QelmStats, ForcedDayCountsAndBusinessDays)
{
    const Figures fig = read_figures("figures_cpr6_mode1.txt");
    StatsDeal d(fig, 1);
    QELM *h = &d.handle;
    const Expected &a = fig.tr.at("A");
    h->qelm_stats_force_daycount_method = DAYCOUNT_ACTUAL360;
    ASSERT_EQ(qelm_stats(h, 1, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
    EXPECT_NEAR(h->qelmt_fullprice, 5500351.1408105111, 1e-4);
    EXPECT_NEAR(h->qelmt_moddur, 3.9677307149, 1e-9);
    EXPECT_NEAR(h->qelmt_wal, 4.7853034772, 1e-9);
    h->qelm_stats_force_daycount_method = DAYCOUNT_ACTUAL360 | 0x40;
    ASSERT_EQ(qelm_stats(h, 1, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
    EXPECT_NEAR(h->qelmt_fullprice, 5500351.1408105111, 1e-4);
    EXPECT_NEAR(h->qelmt_wal, 4.8550309707, 1e-9);
    // A forced business day has no rule of the block to override: the
    // thin deal's blocks have none.
    h->qelm_stats_force_daycount_method = -2;
    h->qelm_stats_force_businessday_method = BDAY_FOLLOWING;
    ASSERT_EQ(qelm_stats(h, 1, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
    EXPECT_NEAR(h->qelmt_fullprice, a.full, 0.01);
    h->qelm_stats_force_businessday_method = -2;
    ASSERT_EQ(qelm_stats(h, 1, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
    EXPECT_NEAR(h->qelmt_fullprice, a.full, 0.01);
    EXPECT_EQ(d.cmop->cmo_stats_force_daycountp, nullptr);
    EXPECT_EQ(d.cmop->cmo_stats_force_bdayp, nullptr);
    // Methods outside the tables are refused by name.
    struct Bad {
        int dc, bd;
        const char *msg;
    } bad[] = {
        {DAYCOUNT_VECTOR, -2,
         "QELM_STATS: QELM_DAYCOUNT_VECTOR is not supported for forced day counts; reset "
         "qelm_stats_force_daycount_method"},
        {9, -2, "QELM_STATS: qelm_stats_force_daycount_method (9) is not a day-count method"},
        {-2, 14, "QELM_STATS: qelm_stats_force_businessday_method (14) is not a business-day method"},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.msg);
        h->qelm_stats_force_daycount_method = b.dc;
        h->qelm_stats_force_businessday_method = b.bd;
        EXPECT_EQ(qelm_stats(h, 1, 0.0, QELMPY_YIELD, 5.5), 1);
        EXPECT_EQ(d.msg(), b.msg);
    }
    h->qelm_stats_force_daycount_method = h->qelm_stats_force_businessday_method = -2;
}

// After a run of two scenarios (6 % CPR stored as scenario 0, 15 % as
// scenario 1), the handle's scenario selects the flows priced: scenario 1
// gives figures_cpr15_mode1.txt, scenario 0 figures_cpr6_mode1.txt.
TEST(QelmStats, AnotherStoredScenario)
{
    const Figures fig6 = read_figures("figures_cpr6_mode1.txt");
    const Figures fig15 = read_figures("figures_cpr15_mode1.txt");
    StatsDeal d(fig6, 1);
    CMO *cmop = d.cmop;
    // Scenario 1 beside it, as a second run leaves it (a handle that keeps
    // its scenarios).
    d.handle.qelm_retain_scenarios = 1;
    cmop->cmo_multi_scenario = 1;
    cmop->cmo_dskio_ith_scenario = 1;
    cmop->cmo_dskio_last_coup = 0;
    ASSERT_EQ(d.deal.trapped([&] { cm_init_cmoio(cmop, 0, nullptr); }), 0) << d.msg();
    const char *names[2] = {"A", "B"};
    for (int t = 1; t <= 2; t++) {
        const Expected &e = fig15.tr.at(names[t - 1]);
        double *r = cmop->cmo_dskiot;
        std::fill(r, r + DSKIOT_NFIELDS, 0.0);
        r[3] = e.curface;
        cm_write_tranche(cmop, t, 5);
        for (size_t k = 0; k < e.interest.size(); k++) {
            r[0] = e.principal[k], r[1] = e.interest[k], r[2] = r[0] + r[1], r[3] = e.balance[k];
            cm_write_tranche(cmop, t, 5 + 1 + (int)k);
        }
    }
    cmop->cmo_dskio_last_coup = cmop->cmo_run_last_period;
    cm_save_restore_cmo_scenario_info(cmop, 1, 1);
    QELM *h = &d.handle;
    for (int scen : {1, 0, 1}) {
        SCOPED_TRACE(scen);
        h->qelm_ith_scenario = scen;
        const Figures &fig = scen == 1 ? fig15 : fig6;
        for (int t = 1; t <= 2; t++) {
            const Expected &e = fig.tr.at(names[t - 1]);
            ASSERT_EQ(qelm_stats(h, t, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
            EXPECT_NEAR(h->qelmt_fullprice, e.full, 0.01);
            EXPECT_NEAR(h->qelmt_wal, e.wal, 1e-6);
            EXPECT_NEAR(h->qelmt_moddur, e.moddur, 1e-6);
        }
    }
}

// The margin's index of a tranche: a deal index past the highest is
// refused with both numbers; a tranche without index dependencies has
// none (-1). Bit 0x80 takes the flows from the run's first period, which
// at issue are the tranche's own: the figures do not change.
TEST(QelmStats, MarginIndexAndFlowsFromTheFirstPeriod)
{
    const Figures fig = read_figures("figures_cpr6_mode0.txt");
    StatsDeal d(fig, 0);
    QELM *h = &d.handle;
    h->qelm_calc_disc_margin = QELM_DISC_MARGIN_OVER;
    EXPECT_EQ(qelm_disc_margin_over_which_index(h, 1), -1);
    EXPECT_EQ(d.msg(), "qelmp->qelm_calc_disc_margin(10000) > QELM_DISC_MARGIN_OVER(0)+qelm_max_n_index_info(9999) ");
    h->qelm_calc_disc_margin = 1;
    EXPECT_EQ(qelm_disc_margin_over_which_index(h, 1), -1);
    h->qelm_calc_disc_margin = 0;
    const Expected &e = fig.tr.at("A");
    ASSERT_EQ(qelm_stats(h, 1, 0.0, QELMPY_YIELD | QELMPY_FROM_FIRST_PERIOD, 5.5), 0) << d.msg();
    EXPECT_NEAR(h->qelmt_fullprice, e.full, 0.01);
    EXPECT_NEAR(h->qelmt_wal, e.wal, 1e-6);
}

// Tranche B priced on a stated basis: its average life is that of the
// basis the run kept each period (result field 91), here A's balance
// (PY_BASIS TRANCHE_BAL "A") or the pool's, which is A's and B's together
// (PY_BASIS GROUP_BAL); B's principal average life stays its own. The
// host's principal-balance setting keeps B's own average life, and the
// notional setting without the notional result vector is an error the
// average life survives. Figures: tests/data/thin/py_basis_figures.py.
TEST(QelmStats, StatedPriceYieldBasisAverageLife)
{
    const Figures fig = read_figures("figures_cpr6_mode1.txt");
    const Expected &a = fig.tr.at("A"), &b = fig.tr.at("B");
    struct Row {
        const char *what;
        int given, use_bal;
        bool with_b;    // the basis holds B's balance too
        double wal;
    } rows[] = {
        {"TRANCHE_BAL A", PY_BASIS_TRANCHE_BAL, 0, false, 4.7853034772},
        {"GROUP_BAL", PY_BASIS_GROUP_BAL, 0, true, 10.4910065007},
        {"principal balance forced", PY_BASIS_TRANCHE_BAL, 2, false, b.wal},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        StatsDeal d(fig, 1);
        CMO *cmop = d.cmop;
        TRANCHE &tb = d.tr[2];
        tb.t_py_basis = PY_BASIS_FORMULA;
        tb.t_py_basis_given = (uint8_t)r.given;
        cmop->cmo_has_py_basis_formula = 1;
        d.handle.qelm_py_basis_use_bal = r.use_bal;
        // The run again, keeping each period's basis of B.
        cm_free_v_scen_dskiop(cmop);
        cmop->cmo_vect_requested[QELMTV_PY_BASIS_BAL] = 1;
        cmop->cmo_dskio_ith_scenario = 0;
        cmop->cmo_dskio_last_coup = 0;
        // The store keeps field 91 for tranches with a basis formula; the
        // values are written below, so any expression stands in for it.
        char stand_in[1] = {0};
        tb.t_py_basis_exprp = stand_in;
        const int init = d.deal.trapped([&] { cm_init_cmoio(cmop, 0, nullptr); });
        tb.t_py_basis_exprp = nullptr;
        ASSERT_EQ(init, 0) << d.msg();
        for (int t = 1; t <= 2; t++) {
            const Expected &e = t == 1 ? a : b;
            double *rec = cmop->cmo_dskiot;
            std::fill(rec, rec + DSKIOT_NFIELDS, 0.0);
            rec[3] = e.curface;
            if (t == 2) rec[91] = a.curface + (r.with_b ? b.curface : 0.0);
            cm_write_tranche(cmop, t, 5);
            for (size_t k = 0; k < e.interest.size(); k++) {
                rec[0] = e.principal[k], rec[1] = e.interest[k], rec[2] = rec[0] + rec[1], rec[3] = e.balance[k];
                if (t == 2) rec[91] = a.balance[k] + (r.with_b ? b.balance[k] : 0.0);
                cm_write_tranche(cmop, t, 5 + 1 + (int)k);
            }
        }
        cmop->cmo_dskio_last_coup = cmop->cmo_run_last_period;
        cm_save_restore_cmo_scenario_info(cmop, 0, 1);
        QELM *h = &d.handle;
        const double b_before = b.balance[0];
        ASSERT_EQ(qelm_stats(h, 2, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
        EXPECT_NEAR(h->qelmt_wal, r.wal, 1e-6);
        EXPECT_NEAR(h->qelmt_wal_princ, 18.3363481580, 1e-6);
        EXPECT_NEAR(h->qelmt_fullprice, b.full, 0.01);
        // The priced balance is B's own again.
        EXPECT_NEAR(h->qelmt_vbalance[1], b_before, 1e-9);
        EXPECT_NEAR(cmop->cmo_util_mbp->mb_vbalance[1], b_before, 1e-9);
        // A keeps its own.
        ASSERT_EQ(qelm_stats(h, 1, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
        EXPECT_NEAR(h->qelmt_wal, a.wal, 1e-6);
    }
}
