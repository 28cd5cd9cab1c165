// Trades that scale a running pool: purchases and sales by factor, sale
// lists, SELL_COLLAT and the recollateralisation of a group. Pools of
// groups 1 and 2 (tests/support/group_deal.h) carry hand-set calculator
// work records at collateral period 5; expected values are worked out by
// hand in the rows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/lang/cmopars.h"
#include "engine/period/cmopay_aggun.h"
#include "engine/rules/cmopayrule.h"
#include "engine/waterfall/cmorules_trade.h"
#include "engine/api/qelm_handle.h"
#include "engine/clock/cmoclock.h"
#include "engine/clock/cmoclock_child.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "support/fileio.h"
#include "support/fixture_run.h"
#include "support/qelm_misc.h"
#include "support/tempdir.h"
#include "tests/support/deal_trap.h"
#include "tests/support/group_deal.h"

namespace {

constexpr int kPer = 5;

struct FacDeal : testsupport::GroupDeal {
    std::vector<double **> made;
    POOL_INFO *tail = nullptr;
    FacDeal()
    {
        c->cmo_collatper = c->cmo_collat_per = kPer;
        for (int k = 0; k <= 3; k++) {
            MB &m = g[k].group_mb;
            for (double **v : {&m.mb_vprincipal, &m.mb_vcashflow, &m.mb_vschedprincipal, &m.mb_vbalance,
                               &m.mb_vperf_balance, &m.mb_vinterest})
                if (!*v) {
                    cm_provide_vect(c, v, 0, m.mb_nper);
                    made.push_back(v);
                }
        }
    }
    ~FacDeal()
    {
        for (POOL_INFO *p = c->cmo_mpip, *n; p; p = n) {
            n = p->pi_nextp;
            p->pi_cmop = nullptr;
            cm_free_pip(c, &p);
        }
        c->cmo_mpip = nullptr;
        for (double **v : made) cm_release_vect(c, v);
    }
    // A pool of group grp with balance bal and payment pmt in its work record.
    POOL_INFO *pool(const char *name, int grp, double bal, double pmt = 0.0)
    {
        POOL_INFO *pip = cm_alloc_pip(c);
        snprintf(pip->pi_pnum, sizeof pip->pi_pnum, "%s", name);
        pip->pi_groupno = grp;
        pip->pi_origbal = bal;
        pip->pi_factors[0] = 1.0;
        pip->pi_curbal = bal;
        pip->pi_pct_princ = pip->pi_pct_int = 100.0;
        pip->pi_remterm = 300;
        cm_malloc_pi_mb_workp(c, pip);
        MB_WORK *wp = pip->pi_mb_workp;
        wp->w_bal = bal;
        wp->w_curpmt = pmt;
        wp->w_bal_mult = 1.0;
        wp->w_per = kPer;
        wp->w_remterm = 300;
        if (tail)
            tail->pi_nextp = pip;
        else
            c->cmo_mpip = pip;
        tail = pip;
        return pip;
    }
    RBC_INFO *rec(int type, POOL_INFO *pip, RBC_INFO *next = nullptr)
    {
        auto *r = (RBC_INFO *)norvasys_sizemalloc_exact(sizeof(RBC_INFO), &c->cmo_sys, nullptr);
        memset(r, 0, sizeof *r);
        r->rbc_self = r;
        r->rbc_pip_type = type;
        r->rbc_pip = pip;
        r->rbc_next = next;
        return r;
    }
    void set(int grp, double princ, double bal)
    {
        MB &m = g[grp].group_mb;
        m.mb_vprincipal[kPer] = m.mb_vcashflow[kPer] = m.mb_vschedprincipal[kPer] = princ;
        m.mb_vbalance[kPer] = m.mb_vperf_balance[kPer] = bal;
    }
    double princ(int grp) const { return g[grp].group_mb.mb_vprincipal[kPer]; }
    double bal(int grp) const { return g[grp].group_mb.mb_vbalance[kPer]; }
    double sale_gains(int grp) const
    {
        return g[grp].group_vsale_gains ? g[grp].group_vsale_gains[kPer] : 0.0;
    }
};

// Purchases and sales of one pool of 1,000,000 paying 10,000 a period: the
// factor, and what it scales.
TEST(FactorStep, PurchasesAndSalesScaleThePool)
{
    struct Row {
        const char *what;
        int kind;
        double amount, pct, price, defaulted;
        double change, bal, pmt, defbal_chg, pipeline;
    } rows[] = {
        {"buy 500,000 at par", 2, 500000, 0, 100, 0, 500000, 1500000, 15000, 0, 0},
        {"buy 510,000 at 102: par 500,000", 2, 510000, 0, 102, 0, 500000, 1500000, 15000, 0, 0},
        {"buy at price 0 buys nothing", 2, 500000, 0, 0, 0, 0, 1000000, 10000, 0, 0},
        {"sell 50 %", 3, 0, 50, 100, 0, -500000, 500000, 5000, 0, 0},
        {"sell 150 % sells all", 3, 0, 150, 100, 0, -1000000, 0, 0, 0, 0},
        {"sell 50 % with 100,000 defaulted", 3, 0, 50, 100, 100000, -550000, 500000, 5000, -50000, 50000},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        FacDeal d;
        POOL_INFO *p = d.pool("P1", 1, 1000000, 10000);
        p->pi_mb_workp->w_def_pipeline = r.defaulted;
        RECOLLAT_AMTS rec{};
        double chg = 0;
        ASSERT_EQ(d.deal.trapped([&] { chg = cm_buy_sell_recollat_pip(d.c, p, r.kind, &rec, r.amount, r.pct, r.price); }), 0)
            << d.deal.msg();
        EXPECT_NEAR(chg, r.change, 1e-6);
        EXPECT_NEAR(p->pi_mb_workp->w_bal, r.bal, 1e-6);
        EXPECT_NEAR(p->pi_curbal, r.bal, 1e-6);
        EXPECT_NEAR(p->pi_mb_workp->w_curpmt, r.pmt, 1e-9);
        EXPECT_NEAR(rec.ra_defbal_chg, r.defbal_chg, 1e-6);
        EXPECT_NEAR(p->pi_mb_workp->w_def_pipeline, r.pipeline, 1e-6);
    }
}

// A deal keeping unions of the kinds of its option bits (2 kind 0, 1
// kind 1, 4 kind 2): a pool of 1,000,000 of which the deal holds 60 %
// moves each kept union by 60 % of the change of its balance, and the
// union's factor is taken again; a kind the deal does not keep is left
// alone. Every union starts at 1,500,000 of a base of 2,000,000. Selling
// 40 %: change -400,000, union 1,500,000 - 240,000 = 1,260,000, factor
// 0.63; buying 500,000 at par: change +500,000, union 1,800,000, factor
// 0.9. A loan that subtracts (sign code 2), with half of a participation,
// weighs -0.5: selling 40 % moves its union by -400,000 x -0.5 x 60 % =
// +120,000, to 1,620,000, factor 0.81. A loan of another currency (swap
// rate 1.25) moves its union in its own units, by 240,000 as any other.
// Defaulted balance (100,000, of which 40,000 goes) is no part of the
// unions, for a sale (kind 3) as for a negative recollateralisation
// (kind 1, factor 0.6): both move by 240,000.
TEST(FactorStep, TradesMoveThePoolsUnions)
{
    const struct {
        const char *what;
        int options, kind;
        double amount, pct;
        unsigned char side;
        double part_frac, swap_rate, defaulted;
        double kept[3];
    } rows[] = {
        {"sell 40 %, default unions kept", 2, 3, 0, 40, 0, 0, 0, 0, {1260000, 1500000, 1500000}},
        {"sell 40 %, all three kinds kept", 7, 3, 0, 40, 0, 0, 0, 0, {1260000, 1260000, 1260000}},
        {"buy 500,000, kinds 1 and 2 kept", 5, 2, 500000, 0, 0, 0, 0, 0, {1500000, 1800000, 1800000}},
        {"sell 40 % of a subtracted loan, half a participation", 2, 3, 0, 40, 2, 0.5, 0, 0,
         {1620000, 1500000, 1500000}},
        {"sell 40 % of a loan swapped at 1.25", 2, 3, 0, 40, 0, 0, 1.25, 0, {1260000, 1500000, 1500000}},
        {"sell 40 % with 100,000 defaulted", 2, 3, 0, 40, 0, 0, 0, 100000, {1260000, 1500000, 1500000}},
        {"negative recollateralisation by 0.6 with 100,000 defaulted", 2, 1, 0, 40, 0, 0, 0, 100000,
         {1260000, 1500000, 1500000}},
    };
    const int participation = 1;
    int currency = 1;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        FacDeal d;
        POOL_INFO *p = d.pool("P1", 1, 1000000, 10000);
        // The servicing record below is the row's own: the pool lets go
        // of it before the deal frees the pool.
        struct LetGo {
            POOL_INFO *p;
            ~LetGo() { p->pi_servp = nullptr; }
        } let_go{p};
        p->pi_pct_princ = 60.0;
        p->pi_mb_workp->w_def_pipeline = r.defaulted;
        d.c->cmo_aggun_options = r.options;
        cm_build_aggunions(d.c);
        CMO_PISERV_INFO serv{};
        if (r.side || r.swap_rate > 0) {
            for (int32_t &id : serv.cmpiserv_deal_defaults) id = AGGUN_ID_NONE;
            serv.cmpiserv_side = r.side;
            serv.cmpiserv_partp = r.part_frac > 0 ? &participation : nullptr;
            serv.cmpiserv_part_frac = r.part_frac;
            serv.cmpiserv_currency = r.swap_rate > 0 ? &currency : nullptr;
            serv.cmpiserv_swap_rate = r.swap_rate;
            p->pi_servp = &serv;
            d.c->cmo_aggun_by_sign = 1;
        }
        for (int k = 0; k < 3; k++) {
            AGGUNION *u = cm_get_pip_aggunp(d.c, p, k, 0);
            ASSERT_NE(u, nullptr);
            u->aggun_base_amt = 2000000.0;
            u->aggun_cur_amt = 1500000.0;
            u->aggun_factor = 0.75;
        }
        RECOLLAT_AMTS rec{};
        ASSERT_EQ(d.deal.trapped([&] {
            if (r.kind == 1)
                cm_recollat_pip_by_fac(d.c, p, 1, &rec, FACTOR_CURBAL, 1.0 - r.pct * 0.01);
            else
                cm_buy_sell_recollat_pip(d.c, p, r.kind, &rec, r.amount, r.pct, 100.0);
        }), 0) << d.deal.msg();
        for (int k = 0; k < 3; k++) {
            const AGGUNION *u = cm_get_pip_aggunp(d.c, p, k, 0);
            EXPECT_NEAR(u->aggun_cur_amt, r.kept[k], 1e-6) << "kind " << k;
            EXPECT_NEAR(u->aggun_factor, r.kept[k] == 1500000 ? 0.75 : r.kept[k] / 2000000.0, 1e-12) << "kind " << k;
        }
    }
}

// A re-securitised asset, and a pseudo pool (which has no calculator
// work record), are scaled through their start balance and keep their
// scaled original balance: buying 1,000,000 of 2,000,000 (original
// 4,000,000) at par gives 3,000,000 (original 6,000,000); selling 25 %
// gives 1,500,000 (original 3,000,000).
TEST(FactorStep, ResecuritisedAssetScalesItsStartBalance)
{
    struct Row {
        const char *what;
        bool pseudo;
        int kind;
        double pct, change, curbal, scaled_origbal;
    } rows[] = {
        {"a re-securitised asset bought", false, 2, 0, 1000000, 3000000, 6000000},
        {"a pseudo pool bought", true, 2, 0, 1000000, 3000000, 6000000},
        {"a pseudo pool sold 25 %", true, 3, 25, -500000, 1500000, 3000000},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        FacDeal d;
        POOL_INFO *p = d.pool("C1", 1, 2000000);
        p->pi_origbal = 4000000;
        if (r.pseudo) {
            p->pi_category = 13;
            cm_free_pi_mb_workp(d.c, p);
            p->pi_mb_workp = nullptr;
        } else {
            p->pi_cmop = reinterpret_cast<CMO *>(&d.g[3]); // any deal but this one
        }
        RECOLLAT_AMTS rec{};
        double chg = 0;
        ASSERT_EQ(d.deal.trapped([&] { chg = cm_buy_sell_recollat_pip(d.c, p, r.kind, &rec, 1000000, r.pct, 100); }),
                  0)
            << d.deal.msg();
        EXPECT_DOUBLE_EQ(chg, r.change);
        EXPECT_DOUBLE_EQ(p->pi_curbal, r.curbal);
        EXPECT_DOUBLE_EQ(p->pi_internalp->piinternal_scaled_origbal, r.scaled_origbal);
        EXPECT_EQ(d.c->cmo_child_asset_rescaled, 1);
        EXPECT_EQ(p->pi_mb_workp == nullptr, r.pseudo);
    }
}

// A paid-down pool grown from its original balance of 1,000,000 by the
// factor 1.5 holds 500,000 again: its residual is that share (0.5) of the
// 200,000 it had on its 1,000,000 at set-up, the schedule multiplier is
// 500,000 over its 800,000 at the run's start, its coupon (0 in the work
// record) is the pool's 5.5 net plus 0.5 servicing, and it runs again
// from the current period 5 over its remaining 300 - 5 periods with the
// level payment of the 400,000 that amortises.
TEST(FactorStep, PaidDownPoolGrowsFromItsOriginalBalance)
{
    FacDeal d;
    POOL_INFO *p = d.pool("P1", 1, 0);
    p->pi_origbal = 1000000;
    p->pi_coupon = 5.5;
    p->pi_servfee = 0.5;
    MB_WORK *wp = p->pi_mb_workp;
    wp->w_start_bal = 800000;
    wp->w_orig_residual = 200000;
    wp->w_pay_type = 1;
    wp->w_end_per = 4; // the calculator had ended the pool
    RECOLLAT_AMTS rec{};
    double chg = 0;
    ASSERT_EQ(d.deal.trapped([&] { chg = cm_recollat_pip_by_fac(d.c, p, 0, &rec, FACTOR_ORIGBAL, 1.5); }), 0)
        << d.deal.msg();
    EXPECT_DOUBLE_EQ(chg, 500000);
    EXPECT_DOUBLE_EQ(wp->w_bal, 500000);
    EXPECT_DOUBLE_EQ(p->pi_curbal, 500000);
    EXPECT_DOUBLE_EQ(wp->w_residual, 100000);
    EXPECT_DOUBLE_EQ(wp->w_bal_mult, 0.625);
    EXPECT_DOUBLE_EQ(wp->w_grossrate, 6.0);
    EXPECT_DOUBLE_EQ(wp->w_servrate, 0.5);
    EXPECT_EQ(wp->w_per, kPer);
    EXPECT_EQ(wp->w_end_per, -1);
    // 400,000 amortising at 0.5 % a month over 296 payments, with the
    // interest on the 100,000 residual.
    const double r = 0.005, g = std::pow(1.0 + r, 296);
    EXPECT_NEAR(wp->w_curpmt, 400000 * r * g / (g - 1.0) + 100000 * r, 0.01);
}

TEST(FactorStep, Refusals)
{
    struct Row {
        const char *what;
        bool child;
        double bal, origbal;
        int basis; // -1: a purchase of 100,000 at par
        std::string msg;
    } rows[] = {
        {"buying a paid-down loan", false, 0, 1000000, -1,
         "BUY_COLLAT(\"P1\"): loan \"P1\" already paid down;\nFull prepay scenario is incompatible with BUY_COLLAT rules"},
        {"a re-securitised asset without balance", true, 0, 0, -1,
         "BUY_SELL_RECOLLAT_PIP: original balance of pool is zero."},
        {"a re-securitised asset by original balance", true, 0, 1000000, -1,
         "RECOLLAT_PIP_BY_FAC:  Only FACTOR_CURBAL acceptable for ReREMICS"},
        {"by previous balance", false, 1000000, 1000000, FACTOR_PREVBAL,
         "Internal error RECOLLAT_PIP_BY_FAC:  MBWORK_ADDL needed to factor by PREVBAL"},
        {"an unknown basis", false, 1000000, 1000000, 7, "Internal error RECOLLAT_PIP_BY_FAC:  unknown FACTOR_xxx"},
        {"a pool projected whole at the run's start", false, 1000000, 1000000, -2,
         "RECOLLAT_PIP_BY_FAC: pool P1 has no calculator work record (its flows were projected for the whole run at "
         "its start), so its size cannot change during the run"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        FacDeal d;
        POOL_INFO *p = d.pool("P1", 1, r.bal);
        p->pi_origbal = r.origbal;
        if (r.child) p->pi_cmop = reinterpret_cast<CMO *>(&d.g[3]);
        if (r.basis == -2) {
            cm_free_pi_mb_workp(d.c, p);
            p->pi_mb_workp = nullptr;
        }
        RECOLLAT_AMTS rec{};
        const int code = d.deal.trapped([&] {
            if (r.basis < 0)
                cm_buy_sell_recollat_pip(d.c, p, 2, &rec, 100000, 0, 100);
            else
                cm_recollat_pip_by_fac(d.c, p, 2, &rec, r.basis, 1.5);
        });
        EXPECT_NE(code, 0);
        EXPECT_NE(d.deal.msg().find(r.msg), std::string::npos) << d.deal.msg();
    }
}

// Sale lists: proceeds, accrued interest, sale gain and the deal's cash,
// booked into the pool's group; every record is released.
TEST(SaleList, ProceedsAndGains)
{
    struct Row {
        const char *what;
        int mode;
        double first, second;
        int agency, remterm;
        double bal, princ, gain, cash;
    } rows[] = {
        {"100 % at 102", 0, 102, 100, 1, 300, 0, 1020000, 20000, 1020000},
        {"50 % at par", 0, 100, 50, 1, 300, 500000, 500000, 0, 500000},
        {"price 0: no cash, the balance is a loss", 0, 0, 100, 1, 300, 0, 0, -1000000, 0},
        {"negative price counts 0", 0, -5, 100, 1, 300, 0, 0, -1000000, 0},
        {"principal amount 300,000 for all of it", 2, 300000, 100, 1, 300, 0, 300000, -700000, 0},
        {"principal amount after the pool's last period", 2, 300000, 100, 1, 2, 0, 0, -1000000, 0},
        {"a total-return swap without hedge", 0, 100, 100, 93, 300, 0, 0, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        FacDeal d;
        d.set(1, 5000, 1000000);
        POOL_INFO *p = d.pool("P1", 1, 1000000, 10000);
        p->pi_agency = r.agency;
        p->pi_mb_workp->w_remterm = (int16_t)r.remterm;
        d.c->cmo_pay_step_mark = 0;
        const double cash0 = d.c->cmo_collection_acct;
        RBC_INFO *list = d.rec(RBC_PIP_FROM_COLLAT, p);
        ASSERT_EQ(d.deal.trapped([&] { cmo_sell_collat_rbc_list(d.c, list, r.mode, r.first, r.second); }), 0)
            << d.deal.msg();
        EXPECT_NEAR(p->pi_mb_workp->w_bal, r.bal, 1e-6);
        EXPECT_NEAR(d.bal(1), r.bal, 1e-6);
        EXPECT_NEAR(d.princ(1), 5000 + r.princ, 1e-6);
        EXPECT_NEAR(d.c->cmo_collection_acct - cash0, r.cash, 1e-6);
        if (r.gain != 0.0) {
            EXPECT_NEAR(d.sale_gains(1), r.gain, 1e-6);
        }
    }
}

// A sale list is checked whole first: a bad record in the second place
// leaves the first pool unsold and the list with the host.
TEST(SaleList, RefusalsLeaveTheListWhole)
{
    struct Row {
        const char *what;
        int type;
        bool foreign; // a pool that is not collateral of the deal
        bool bad_self;
        double price;
        std::string msg;
    } rows[] = {
        {"a purchase instruction", RBC_PIP_NEW, false, false, 100,
         "QELM_SELL_COLLAT: RBC_INFO with incorrect rbc_pip_type 1, only RBC_PIP_FROM_COLLAT supported"},
        {"a pool that is not collateral", RBC_PIP_FROM_COLLAT, true, false, 100,
         "QELM_SELL_COLLAT in RBC_INFO rbc_pip should use pip from qelm_collat_list "},
        {"a record not made by the library", RBC_PIP_FROM_COLLAT, false, true, 100,
         "QELM_SELL_COLLAT should use RBC_INFO structure created by qelm_make_struct()"},
        {"a price that is not a number", RBC_PIP_FROM_COLLAT, false, false, NAN,
         "QELM_SELL_COLLAT: the price or amount of the sale is not a number"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        FacDeal d;
        POOL_INFO *p1 = d.pool("P1", 1, 1000000);
        POOL_INFO *p2 = d.pool("P2", 1, 1000000);
        POOL_INFO *stranger = nullptr;
        if (r.foreign) {
            stranger = cm_alloc_pip(d.c);
            snprintf(stranger->pi_pnum, sizeof stranger->pi_pnum, "X");
        }
        RBC_INFO *second = d.rec(r.type, r.foreign ? stranger : p2);
        if (r.bad_self) second->rbc_self = nullptr;
        RBC_INFO *list = d.rec(RBC_PIP_FROM_COLLAT, p1, second);
        EXPECT_NE(d.deal.trapped([&] { cmo_sell_collat_rbc_list(d.c, list, 1, r.price, 100); }), 0);
        EXPECT_NE(d.deal.msg().find(r.msg), std::string::npos) << d.deal.msg();
        EXPECT_DOUBLE_EQ(p1->pi_mb_workp->w_bal, 1000000);
        EXPECT_EQ(list->rbc_next, second);
        norvasys_free(second, sizeof *second, nullptr, nullptr);
        norvasys_free(list, sizeof *list, nullptr, nullptr);
        if (stranger) cm_free_pip(d.c, &stranger);
    }
}

// PAY: SELL_COLLAT(expr, price [, pct]) on two pools: a target of 1 sells
// both, 0 sells nothing; loan-level check mode selects nothing.
TEST(SellCollatRule, TargetPriceAndPercentage)
{
    struct Row {
        const char *what;
        const char *target, *price, *pct;
        bool check_mode;
        double bal, cash;
    } rows[] = {
        {"all at 102", "1", "102", nullptr, false, 0, 3060000},
        {"half at par", "1", "100", "50", false, 1500000, 1500000},
        {"nothing selected", "0", "102", nullptr, false, 3000000, 0},
        {"loan-level check mode", "1", "102", nullptr, true, 3000000, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        FacDeal d;
        POOL_INFO *a = d.pool("A", 1, 2000000);
        POOL_INFO *b = d.pool("B", 1, 1000000);
        d.c->cmo_loan_check_mode = r.check_mode;
        PAY_RULE_ARG args[3]{};
        PAY_RULE_PART part{};
        PAY_RULE_ARG *seg = &args[0];
        part.prp_segs = &seg;
        part.prp_nsegs = 1;
        ASSERT_EQ(d.deal.trapped([&] {
            args[0].prap_code = PRAP_EXPR;
            args[0].prap_expr = cm_pars_expr_str(d.c, r.target);
            args[1].prap_code = PRAP_EXPR;
            args[1].prap_expr = cm_pars_expr_str(d.c, r.price);
            args[0].prap_next = &args[1];
            if (r.pct) {
                args[2].prap_code = PRAP_EXPR;
                args[2].prap_expr = cm_pars_expr_str(d.c, r.pct);
                args[1].prap_next = &args[2];
            }
        }),
                  0)
            << d.deal.msg();
        const double cash0 = d.c->cmo_collection_acct;
        EXPECT_EQ(d.deal.trapped([&] { sell_collat_pay(d.c, &part); }), 0) << d.deal.msg();
        EXPECT_NEAR(a->pi_mb_workp->w_bal + b->pi_mb_workp->w_bal, r.bal, 1e-6);
        EXPECT_NEAR(d.c->cmo_collection_acct - cash0, r.cash, 1e-6);
        for (PAY_RULE_ARG &x : args)
            if (x.prap_expr) free_expr_unlink(x.prap_expr);
    }
}

TEST(SellCollatRule, TargetExpressionIsRequired)
{
    FacDeal d;
    PAY_RULE_ARG arg{};
    arg.prap_code = PRAP_NUMBER;
    PAY_RULE_ARG *seg = &arg;
    PAY_RULE_PART part{};
    part.prp_segs = &seg;
    part.prp_nsegs = 1;
    EXPECT_NE(d.deal.trapped([&] { sell_collat_pay(d.c, &part); }), 0);
    EXPECT_NE(d.deal.msg().find("pay: SELL_COLLAT requires target_expression as a first argument "), std::string::npos)
        << d.deal.msg();
}

// RECOLLAT of a group: its pools grow (or shrink) in proportion to their
// balances; a paid-down group's pools grow in proportion to their
// original balances (3,000,000 and 1,000,000).
TEST(RecollatInGroup, ProportionalToTheBalances)
{
    struct Row {
        const char *what;
        int negative;
        double amount, group_bal;
        double applied, a, b, cash;
    } rows[] = {
        {"1,000,000 into 3,000,000 and 1,000,000", 0, 1000000, 4000000, 1000000, 3750000, 1250000, 0},
        {"NEGATIVE 1,000,000", 1, 1000000, 4000000, -1000000, 2250000, 750000, 1000000},
        {"NEGATIVE 5,000,000 takes the 4,000,000 there is", 1, 5000000, 4000000, -4000000, 0, 0, 4000000},
        {"1,000,000 into a paid-down group", 0, 1000000, 0, 1000000, 750000, 250000, 0},
        {"NEGATIVE 1,000,000 out of a paid-down group", 1, 1000000, 0, 0, 0, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        FacDeal d;
        d.set(1, 50000, r.group_bal);
        POOL_INFO *a = d.pool("A", 1, r.group_bal > 0 ? 3000000 : 0);
        POOL_INFO *b = d.pool("B", 1, r.group_bal > 0 ? 1000000 : 0);
        a->pi_origbal = 3000000;
        b->pi_origbal = 1000000;
        d.pool("OTHER", 2, 7000000);
        const double cash0 = d.c->cmo_collection_acct;
        double applied = 0;
        ASSERT_EQ(d.deal.trapped([&] {
            applied = cm_recollat_in_group(d.c, r.negative, 1, r.negative, r.amount, r.amount);
        }),
                  0)
            << d.deal.msg();
        EXPECT_NEAR(applied, r.applied, 1e-6);
        EXPECT_NEAR(a->pi_mb_workp->w_bal, r.a, 1e-6);
        EXPECT_NEAR(b->pi_mb_workp->w_bal, r.b, 1e-6);
        EXPECT_DOUBLE_EQ(d.c->cmo_mpip->pi_nextp->pi_nextp->pi_mb_workp->w_bal, 7000000);
        EXPECT_NEAR(d.bal(1), r.group_bal + r.applied, 1e-6);
        // Principal cash at price fraction 1: a purchase is paid out of the
        // collections, a NEGATIVE RECOLLAT adds to them.
        EXPECT_NEAR(d.princ(1), 50000 - r.applied, 1e-6);
        EXPECT_NEAR(d.c->cmo_collection_acct - cash0, r.cash, 1e-6);
    }
}

// The NEGATIVE RECOLLAT balance check: an excess below 1 (1,000 in a deal
// of kind 12), or within 0.01 %, passes; a larger one is a graded error.
TEST(RecollatInGroup, NegativeBalanceCheck)
{
    struct Row {
        double amount;
        int deal_kind;
        bool error;
    } rows[] = {{4000000.50, 0, false}, {4000500, 0, true}, {4000500, 12, false}, {4000300, 0, false}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.amount);
        FacDeal d;
        d.deal.set_level(10);
        d.c->cmo_deal_kind = (unsigned char)r.deal_kind;
        d.pool("A", 1, 4000000);
        double applied = 0;
        const int code = d.deal.trapped([&] { applied = cm_recollat_in_group(d.c, 1, 1, 1, r.amount, r.amount); });
        if (r.error) {
            EXPECT_NE(code, 0);
            EXPECT_NE(d.deal.msg().find("PAY: NEGATIVE RECOLLAT"), std::string::npos) << d.deal.msg();
            EXPECT_NE(d.deal.msg().find("balance (4000000.00) < required amt (4000500.00)"), std::string::npos)
                << d.deal.msg();
        } else {
            EXPECT_EQ(code, 0) << d.deal.msg();
            EXPECT_NEAR(applied, -4000000, 1e-6);
        }
    }
}

TEST(RecollatInGroup, PoolWithoutWorkRecordIsRefused)
{
    FacDeal d;
    POOL_INFO *a = d.pool("A", 1, 1000000);
    cm_free_pi_mb_workp(d.c, a);
    a->pi_mb_workp = nullptr;
    EXPECT_NE(d.deal.trapped([&] { cm_recollat_in_group(d.c, 0, 1, 0, 1000, 1000); }), 0);
    EXPECT_NE(d.deal.msg().find("RECOLLAT_PAY: unexpected NULL pi_workp"), std::string::npos) << d.deal.msg();
}

// PAY: NEGATIVE RECOLLAT(1) takes the available amount out of group 1's
// pools without charging the sources; in loan-level check mode, or once
// the deal has terminated, nothing happens.
TEST(RecollatRule, NegativeRecollatOfTheAvailableAmount)
{
    struct Row {
        const char *what;
        bool check_mode;
        int terminate_per;
        double a, b, bought, cash;
    } rows[] = {
        {"takes 1,000,000", false, 0, 2250000, 750000, -1000000, 1000000},
        {"loan-level check mode", true, 0, 3000000, 1000000, 0, 0},
        {"after termination", false, 1, 3000000, 1000000, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        FacDeal d;
        POOL_INFO *a = d.pool("A", 1, 3000000);
        POOL_INFO *b = d.pool("B", 1, 1000000);
        d.c->cmo_loan_check_mode = r.check_mode;
        d.c->cmo_deal_terminate_curper = r.terminate_per;
        d.c->cmo_curper = 2;
        d.c->cmo_rule_avail = 1000000;
        PAY_RULE_ARG arg{};
        arg.prap_code = 1;
        PAY_RULE_ARG *seg = &arg;
        PAY_RULE_PART part{};
        part.prp_segs = &seg;
        part.prp_nsegs = 1;
        part.prp_modifier = 9509; // NEGATIVE
        const double cash0 = d.c->cmo_collection_acct, bought0 = d.c->cmo_buy_collat_totals[0];
        ASSERT_EQ(d.deal.trapped([&] { recollat_pay(d.c, &part); }), 0) << d.deal.msg();
        EXPECT_NEAR(a->pi_mb_workp->w_bal, r.a, 1e-6);
        EXPECT_NEAR(b->pi_mb_workp->w_bal, r.b, 1e-6);
        EXPECT_NEAR(d.c->cmo_buy_collat_totals[0] - bought0, r.bought, 1e-6);
        EXPECT_NEAR(d.c->cmo_collection_acct - cash0, r.cash, 1e-6);
        EXPECT_DOUBLE_EQ(d.c->cmo_rule_avail, 1000000);
    }
}

TEST(RecollatRule, Refusals)
{
    struct Row {
        const char *what;
        double number, avail;
        std::string msg;
    } rows[] = {
        {"a number in the group argument", 2, 1000, "Correct syntax: pay: RECOLLAT(groupno)"},
        {"an amount that is not a number", 0, NAN, "pay: RECOLLAT: the amount to reinvest is not a number"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        FacDeal d;
        d.pool("A", 1, 3000000);
        d.c->cmo_rule_avail = r.avail;
        PAY_RULE_ARG arg{};
        arg.prap_code = 1;
        arg.prap_number = r.number;
        PAY_RULE_ARG *seg = &arg;
        PAY_RULE_PART part{};
        part.prp_segs = &seg;
        part.prp_nsegs = 1;
        part.prp_modifier = 9509;
        EXPECT_NE(d.deal.trapped([&] { recollat_pay(d.c, &part); }), 0);
        EXPECT_NE(d.deal.msg().find(r.msg), std::string::npos) << d.deal.msg();
    }
}

} // namespace

// The accrued interest of a sold re-securitised asset: RESEC1
// (tests/data/resec/) holds part of TEST1's tranche A, one block at 5.5
// on 30/360 paying on the 25th with a 24-day delay, so that it accrues
// from the 1st of the month to the 1st. As loaded the block pays its
// interest every month and nothing is left accrued on the part sold. Made
// to pay quarterly from its first pay on 20200225 (Feb, May, Aug, Nov),
// the part sold at the October pay carries the 60 days from 20200801 to
// 20201001 and at the September pay the 30 days from 20200801; at the
// November pay, and in every period once the child pays every period, it
// carries none.
namespace resec {

struct Handle {
    QELMMISC misc{};
    QELM *h = nullptr;
    Handle()
    {
        const std::string dirs = std::string(TEST_DATA_DIR) + "/resec/cdi " + TEST_DATA_DIR + "/resec/cdu";
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        h = qelm_deal(&misc, dirs.c_str(), "RESEC1", 1, 20200630, 0, 0, nullptr, nullptr);
        if (h) h->qelm_return_if_error = 1;
    }
    ~Handle()
    {
        qelm_free(&h);
        testsupport::release_misc_texts(misc);
    }
};

} // namespace resec

TEST(FactorStep, SoldResecuritisedAssetCarriesItsAccruedInterest)
{
    struct Row {
        const char *what;
        int freq;        // the child block's interest frequency, months
        int64_t paydate; // the child's pay date of the sale
        bool pays_every; // the child pays every period from its start
        int days;        // 30/360 days accrued on the part sold
    } rows[] = {
        {"a monthly block", 1, 20201025, false, 0},
        {"a quarterly block two months after its pay", 3, 20201025, false, 60},
        {"a quarterly block a month after its pay", 3, 20200925, false, 30},
        {"a quarterly block in its pay month", 3, 20201125, false, 0},
        {"a child paying every period", 3, 20201025, true, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        resec::Handle d;
        ASSERT_NE(d.h, nullptr);
        ASSERT_NE(d.h->qelm_next_qelmp, nullptr);
        CMO *c = d.h->qelm_cmop, *child = d.h->qelm_next_qelmp->qelm_cmop;
        POOL_INFO *p = c->cmo_mpip;
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(p->pi_cmop, child);
        BLOCK *bp = child->cmo_first_blkp; // tranche A's one block
        ASSERT_NE(bp, nullptr);
        bp->pb_stage.stage_freq_mos = r.freq;
        if (r.pays_every) child->cmo_deal_paid_down_date = 99999999;
        const int cp = cm_clock_paydate_to_curper(child, r.paydate);
        c->cmo_curper = cp - cmo_diff_curper_to_child(c, child);
        const double before = p->pi_curbal;
        const int64_t last = bp->pb_last_intpay_date;
        const double coupon = bp->pb_cur_coupon;
        RECOLLAT_AMTS rec{};
        double chg = 0;
        ASSERT_EQ(run_trapped(c, [&] { chg = cm_buy_sell_recollat_pip(c, p, 3, &rec, 0, 40, 0); }), 0)
            << cm_cmoerrp(c)->cmoerr_msgbuf;
        EXPECT_NEAR(chg, -0.4 * before, 1e-6);
        EXPECT_NEAR(rec.ra_accr_int, 0.4 * before * 0.055 * r.days / 360.0, 1e-6);
        ASSERT_GT(before, 0.0);
        // The child's block keeps its own accounting state.
        EXPECT_EQ(bp->pb_last_intpay_date, last);
        EXPECT_EQ(bp->pb_cur_coupon, coupon);
    }
}

// A run gives back the original balance the trades of the run before it
// scaled. RESEC1's pool holds 3,000,000 of TEST1's A (original balance).
// PAY: SELL_COLLAT(LOAN("CURBAL") > 0, 100, 40) after a run sells 40 % of it
// and scales its original balance to 3,000,000 x 0.6 = 1,800,000 (the
// target's loan lookup gives the pool its own internal record first, with
// no scaled balance in it); the next run ends with the deal's rescaled mark
// cleared and the scaled balance unset, so that the same sale after it
// scales from 3,000,000 again (1,800,000, not 1,800,000 x 0.6).
TEST(FactorStep, ARunGivesBackTheScaledOriginalBalance)
{
    resec::Handle d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.h->qelm_cmop;
    POOL_INFO *p = c->cmo_mpip;
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->pi_cmop, c);
    ASSERT_DOUBLE_EQ(p->pi_origbal, 3000000.0);
    double cpr[2] = {0.0, 6.0};
    auto run = [&] {
        qelm_cashflows(d.h, 0, QELMSPDT_CPR, 1, cpr, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        return cm_cmoerrp(c)->cmoerr_errflag;
    };
    PAY_RULE_ARG args[3]{};
    PAY_RULE_PART part{};
    PAY_RULE_ARG *seg = &args[0];
    part.prp_segs = &seg;
    part.prp_nsegs = 1;
    const char *texts[3] = {"LOAN(\"CURBAL\") > 0", "100", "40"};
    ASSERT_EQ(run_trapped(c, [&] {
                  for (int i = 0; i < 3; i++) {
                      args[i].prap_code = PRAP_EXPR;
                      args[i].prap_expr = cm_pars_expr_str(c, texts[i]);
                      if (i) args[i - 1].prap_next = &args[i];
                  }
              }),
              0)
        << cm_cmoerrp(c)->cmoerr_msgbuf;
    for (int k = 0; k < 2; k++) {
        SCOPED_TRACE(k == 0 ? "after the first run" : "after the second run");
        ASSERT_EQ(run(), 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
        EXPECT_EQ(c->cmo_child_asset_rescaled, 0);
        if (p->pi_internalp) {
            EXPECT_EQ(p->pi_internalp->piinternal_scaled_origbal, PI_SCALED_ORIGBAL_UNSET);
        }
        ASSERT_EQ(run_trapped(c, [&] { sell_collat_pay(c, &part); }), 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
        EXPECT_EQ(c->cmo_child_asset_rescaled, 1);
        ASSERT_NE(p->pi_internalp, nullptr);
        EXPECT_NEAR(p->pi_internalp->piinternal_scaled_origbal, 1800000.0, 1e-6);
    }
    for (PAY_RULE_ARG &x : args)
        if (x.prap_expr) free_expr_unlink(x.prap_expr);
}

namespace sale {

// A line of tests/data/resec/figures_sale.txt: run period k, its CPR, the
// pool's net interest, principal and end balance, A's and B's interest,
// principal and end balance, and the period's surplus.
struct SaleLine {
    int k;
    double cpr, interest, principal, balance, a[3], b[3], surplus;
};

std::vector<SaleLine> sale_figures()
{
    std::vector<SaleLine> want;
    std::istringstream in(testsupport::slurp(std::string(TEST_DATA_DIR) + "/resec/figures_sale.txt"));
    std::string tag;
    long date;
    for (std::string row; std::getline(in, row);) {
        std::istringstream r(row);
        SaleLine l{};
        if (r >> tag && tag == "sale" &&
            r >> l.k >> date >> l.cpr >> l.interest >> l.principal >> l.balance >> l.a[0] >> l.a[1] >> l.a[2] >>
                l.b[0] >> l.b[1] >> l.b[2] >> l.surplus)
            want.push_back(l);
    }
    return want;
}

// The speed vector of the figures (element 0 unused).
std::vector<double> sale_speeds(const std::vector<SaleLine> &want)
{
    std::vector<double> v(1, 0.0);
    for (const SaleLine &l : want) v.push_back(l.cpr);
    return v;
}

// The deals of tests/data/resec/ in a temporary directory, TEST1 with a
// first rule selling 37.5 % of its pool at 101 on 20201025.
struct SellingCopy : testsupport::TempDir {
    SellingCopy()
    {
        const std::string from = std::string(TEST_DATA_DIR) + "/resec/";
        std::filesystem::create_directories(*this / "cdi");
        std::filesystem::create_directories(*this / "cdu/2006");
        const std::string rule = "pay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )";
        std::string cdi = testsupport::slurp(from + "cdi/test1.cdi");
        EXPECT_NE(cdi.find(rule), std::string::npos);
        if (cdi.find(rule) != std::string::npos)
            cdi.replace(cdi.find(rule), rule.size(),
                        "when : DATE(EQ, 20201025)\npay : SELL_COLLAT ( (LOAN(\"CURBAL\") > 0), 101, 37.5 )\n"
                        "!----------\n" +
                            rule);
        write("cdi/test1.cdi", cdi);
        write("cdi/resec1.cdi", testsupport::slurp(from + "cdi/resec1.cdi"));
        for (const char *f : {"test1.cdu", "resec1.cdu"})
            write(std::string("cdu/2006/") + f, testsupport::slurp(from + "cdu/2006/" + f));
    }
};

} // namespace sale

using sale::SaleLine;
using sale::SellingCopy;
using sale::sale_figures;
using sale::sale_speeds;

// A sale of collateral by rule in a run: TEST1 of tests/data/resec/ (the
// thin deal from its June 2020 update, paying sequentially from one pool),
// written with a first rule that sells 37.5 % of the pool at 101 on
// 20201025, run at a moving CPR path (qelm_cashflows takes such a deal
// payment to payment). The sale period's group holds the period's own
// interest and the proceeds as principal, the pool goes on at 62.5 % of
// its balance, and the bonds take the period's principal plus the balance
// sold, so that they stay level with the collateral and the deal's
// interest keeps paying them; the premium is the period's residual, paid
// with A's interest (the deal has no residual tranche): each period against
// tests/data/resec/figures_sale.txt (expected_figures.py --sale). Left to
// the residual, the proceeds stopped the run the next period with a
// NEGATIVE residual of one month's interest on the part sold.
TEST(SaleInARun, ProceedsPayTheBondsAndThePoolGoesOnSmaller)
{
    const std::vector<SaleLine> want = sale_figures();
    ASSERT_EQ(want.size(), 355u);
    SellingCopy dir;
    testsupport::FixtureDeal d(dir.path());
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    std::vector<double> v = sale_speeds(want);
    qelm_cashflows(d.h, 0, QELMSPDT_CPR, (int)v.size() - 1, v.data(), nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
    const MB &mb = d.c->cmo_vgroupp[0]->group_mb;
    for (const SaleLine &l : want) {
        SCOPED_TRACE("run period " + std::to_string(l.k));
        EXPECT_NEAR(mb.mb_vinterest[l.k], l.interest, 0.01);
        EXPECT_NEAR(mb.mb_vprincipal[l.k], l.principal, 0.01);
        EXPECT_NEAR(mb.mb_vbalance[l.k], l.balance, 0.01);
        for (int t = 1; t <= 2; t++) {
            const double *e = t == 1 ? l.a : l.b;
            cm_read_tranche_extended(d.c, t, d.c->cmo_first_curper + l.k - 1, 0, 1.0);
            EXPECT_NEAR(d.c->cmo_dskiot[1], e[0] + (t == 1 ? l.surplus : 0.0), 0.01) << "tranche " << t << " interest";
            EXPECT_NEAR(d.c->cmo_dskiot[0], e[1], 0.01) << "tranche " << t << " principal";
            EXPECT_NEAR(d.c->cmo_dskiot[3], e[2], 0.01) << "tranche " << t << " balance";
        }
        if (testing::Test::HasFailure()) break;
    }
}

// A parent whose child trades its collateral: RESEC1 holds half of A of
// the selling TEST1 above (3,000,000 of A's 6,000,000 original). The
// parent's run takes the child through the engine's child run, which
// converts a deal that trades to payment-to-payment mode; the parent's
// pool then follows half of A's flows of the child's own run, the
// proceeds of the sale included, and S1 takes them: each period against
// half of A's figures (the sale period's A interest carries the child's
// residual of the premium). Refused before with "QELM_SET_PMT_TO_PMT:
// attempt to use "rump" qelm".
TEST(SaleInARun, ParentFollowsTheChildTrancheOfADealThatSells)
{
    const std::vector<SaleLine> want = sale_figures();
    ASSERT_EQ(want.size(), 355u);
    SellingCopy dir;
    testsupport::FixtureDeal d(dir.path(), "RESEC1");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    std::vector<double> v = sale_speeds(want);
    qelm_cashflows(d.h, 0, QELMSPDT_CPR, (int)v.size() - 1, v.data(), nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
    const MB &mb = d.c->cmo_vgroupp[0]->group_mb;
    for (const SaleLine &l : want) {
        SCOPED_TRACE("run period " + std::to_string(l.k));
        EXPECT_NEAR(mb.mb_vinterest[l.k], 0.5 * (l.a[0] + l.surplus), 0.01);
        EXPECT_NEAR(mb.mb_vprincipal[l.k], 0.5 * l.a[1], 0.01);
        EXPECT_NEAR(mb.mb_vbalance[l.k], 0.5 * l.a[2], 0.01);
        cm_read_tranche_extended(d.c, 1, d.c->cmo_first_curper + l.k - 1, 0, 1.0);
        EXPECT_NEAR(d.c->cmo_dskiot[0], 0.5 * l.a[1], 0.01) << "S1 principal";
        EXPECT_NEAR(d.c->cmo_dskiot[3], 0.5 * l.a[2], 0.01) << "S1 balance";
        if (testing::Test::HasFailure()) break;
        if (l.a[2] <= 0.0) break;
    }
}
