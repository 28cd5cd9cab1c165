// Collateral redemption on a hand-filled three-period calculator block:
// the proceeds (compute) and their booking (apply), the balances paid in
// kind or written down that are not sold, and the interest accrued to the
// redemption date (between pool pay dates from a side run of a stand-in
// calculator period). Every expected figure is worked out by hand in its
// row from the block's entries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collat/loanterms/cmostl.h"
#include "engine/collatrun/cmocollat_run.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/runtime/cmothread_svc.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmodomain.h"
#include "engine/runtime/cmo.h"
#include "engine/symbols/cmosymbl.h"
#include "support/calc_period_double.h"
#include "support/deal_record.h"
#include "support/formula_deal.h"

namespace {

using testsupport::OneRecordDeal;

constexpr int kLen = 4; // periods 0 .. 3

// Balance 1000, 900, 800, 700; performing balance 100 below it from
// period 1 on (a defaulted balance of 100); pending recoveries 50;
// principal 100 and cash flow 150 in every period.
struct Block {
    MB mb{};
    std::vector<double> bal{1000, 900, 800, 700}, perf{1000, 800, 700, 600}, pend{0, 50, 50, 50},
        prin{0, 100, 100, 100}, intr{0, 50, 50, 50}, cf{0, 150, 150, 150}, sched{0, 10, 10, 10},
        liq = std::vector<double>(kLen), rec = std::vector<double>(kLen);
    explicit Block(bool losses = true)
    {
        mb.mb_vbalance = bal.data();
        mb.mb_vprincipal = prin.data();
        mb.mb_vinterest = intr.data();
        mb.mb_vcashflow = cf.data();
        mb.mb_vschedprincipal = sched.data();
        if (losses) {
            mb.mb_vperf_balance = perf.data();
            mb.mb_vpending_recov = pend.data();
            mb.mb_vlossprincipal = liq.data();
            mb.mb_vrecovprincipal = rec.data();
        }
    }
};

struct RedeemDeal {
    OneRecordDeal deal{""};
    CMO *c = deal.cmop;
    POOL_INFO pool{};
    CMO_PISERV_INFO serv{};
    PI_STL stl{};
    RedeemDeal()
    {
        pool.pi_category = PI_CATEGORY_LOAN;
        snprintf(pool.pi_pnum, sizeof pool.pi_pnum, "P1");
        c->cmo_first_curper = 7;
    }
    ~RedeemDeal() { pool.pi_servp = nullptr; }
    double redeem(MB *mbp, double *balv, int per, int prev, int apply, REDEEM_STATE *sp, double price)
    {
        double a = -1.0;
        EXPECT_EQ(deal.trapped([&] { a = cm_redeem_collat(c, &pool, mbp, balv, per, prev, apply, sp, price); }), 0)
            << deal.msg();
        return a;
    }
};

TEST(CollateralRedemption, ProceedsOfOnePool)
{
    struct Row {
        const char *what;
        bool losses, prev, io_only, guaranteed;
        double pending, price;
        double proceeds, defbal_redeemed, defbal_proceeds;
    } rows[] = {
        // Without losses the whole balance of period 2 (800) is performing.
        {"par", false, false, false, false, 50, 1.0, 800, 0, 0},
        {"previous balance", false, true, false, false, 50, 1.0, 900, 0, 0},
        {"below par", false, false, false, false, 50, 0.98, 784, 0, 0},
        // 700 performing and 100 defaulted: the defaulted part brings at
        // most the pending recoveries.
        {"recoveries cap the defaulted part", true, false, false, false, 50, 1.0, 750, 100, 50},
        {"recoveries above the priced defaults", true, false, false, false, 200, 0.9, 700 * 0.9 + 90, 100, 90},
        {"previous balance with losses", true, true, false, false, 50, 1.0, 800 + 50, 100, 50},
        // An interest-only pool is priced 0 and its defaults stay.
        {"interest only", true, false, true, false, 50, 0.0, 0, 0, 0},
        // A 97 % guarantee lifts the price 0.9 to 0.97 and floors the
        // defaulted part at 97 of its 100 although nothing is pending.
        {"student-loan guarantee", true, false, false, true, 0, 0.9, 700 * 0.97 + 97, 100, 97},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        RedeemDeal d;
        Block b(r.losses);
        d.c->cmo_has_loss_model = r.losses;
        b.pend[2] = b.pend[1] = r.pending;
        if (r.guaranteed) {
            d.stl.pistl_guar = 1;
            d.stl.pistl_guar_pct1 = 97.0;
            d.serv.cmpiserv_stlp = &d.stl;
            d.pool.pi_servp = &d.serv;
        }
        REDEEM_STATE st{};
        st.rs_io_only = r.io_only;
        EXPECT_NEAR(d.redeem(&b.mb, b.bal.data(), 2, r.prev, 0, &st, r.price), r.proceeds, 1e-9);
        EXPECT_NEAR(b.mb.mb_redeem_amount, r.proceeds, 1e-9);
        EXPECT_NEAR(st.rs_defbal_redeemed, r.defbal_redeemed, 1e-9);
        EXPECT_NEAR(st.rs_defbal_proceeds, r.defbal_proceeds, 1e-9);
        // Compute books nothing.
        EXPECT_EQ(b.prin[2], 100.0);
        EXPECT_EQ(b.bal[2], 800.0);
    }
}

// A 97 % guarantee net of the servicer's rejection rate of 10 % (the deal's
// STL_SERVREJ_RATE, a #var of 10): a floor of 0.97 x 0.9 = 0.873, which
// replaces the lower price 0.8 but not the higher 0.9. Without losses the
// whole balance of period 2 (800) is performing.
TEST(CollateralRedemption, StudentLoanFloorNetOfRejections)
{
    testsupport::FormulaDeal deal("", 0);
    CMO *c = deal.cmop;
    const int varno = cm_addnew_symvar(c, "#SRR", -1.0);
    DEFINEVAR *dvp = cm_addnew_definevar(c, nullptr);
    dvp->dv_kind = DV_KIND_DYNAMIC;
    dvp->dv_varno = varno;
    dvp->dv_formula = cm_pars_expr_str(c, "10");
    cm_symvar_entry(c, varno)->symvar_definevarp = dvp;
    c->cmo_stdvar_vars[STDVAR_STL_SERVREJ_RATE] = varno;
    POOL_INFO pool{};
    pool.pi_category = PI_CATEGORY_LOAN;
    CMO_PISERV_INFO serv{};
    PI_STL stl{};
    stl.pistl_guar = 1;
    stl.pistl_guar_pct1 = 97.0;
    serv.cmpiserv_stlp = &stl;
    pool.pi_servp = &serv;
    for (const auto &[price, proceeds] : {std::pair{0.8, 800 * 0.873}, std::pair{0.9, 800 * 0.9}}) {
        SCOPED_TRACE(price);
        Block b(false);
        REDEEM_STATE st{};
        double a = -1.0;
        ASSERT_EQ(deal.trapped([&] { a = cm_redeem_collat(c, &pool, &b.mb, b.bal.data(), 2, 0, 0, &st, price); }), 0)
            << deal.msg();
        EXPECT_NEAR(a, proceeds, 1e-9);
    }
    c->cmo_stdvar_vars[STDVAR_STL_SERVREJ_RATE] = 0;
}

TEST(CollateralRedemption, FromTheWorkRecordWithoutABlock)
{
    RedeemDeal d;
    d.c->cmo_has_loss_model = 1;
    REDEEM_STATE st{};
    // Nothing to redeem without a work record.
    EXPECT_EQ(d.redeem(nullptr, nullptr, 2, 0, 0, &st, 1.0), 0.0);
    // 500 performing, 40 defaulted, 30 pending: 500 + min(40, 30).
    MB_WORK w{};
    w.w_bal = 500.0;
    w.w_def_pipeline = 40.0;
    w.w_pending_recov = 30.0;
    st.rs_workp = &w;
    EXPECT_NEAR(d.redeem(nullptr, nullptr, 2, 0, 0, &st, 1.0), 530.0, 1e-9);
    EXPECT_NEAR(st.rs_defbal_redeemed, 40.0, 1e-9);
    EXPECT_NEAR(st.rs_defbal_proceeds, 30.0, 1e-9);
}

// Forbearance as a loss (both of the pool's forbearance settings positive,
// method 1, its own or the deal's): the defaulted 100 of period 2 is
// priced with the accumulated forbearance F on top, within the pending
// recoveries: 700 x p + min(p x (100 + F), pending).
TEST(CollateralRedemption, AccumulatedForbearanceWithTheDefaults)
{
    struct Row {
        const char *what;
        int pool_method, deal_mask;
        double pending, price, proceeds;
    } rows[] = {
        {"priced with its forbearance", 1, 0, 200, 0.9, 700 * 0.9 + 0.9 * (100 + 60)},
        {"the deal's method", 0, 1, 200, 0.9, 700 * 0.9 + 0.9 * (100 + 60)},
        {"capped by the pending recoveries", 1, 0, 120, 0.9, 700 * 0.9 + 120},
        {"forbearance as a non-paying balance", 2, 1, 200, 0.9, 700 * 0.9 + 90},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        RedeemDeal d;
        d.c->cmo_has_loss_model = 1;
        d.c->cmo_forbearance_mask = (unsigned char)r.deal_mask;
        d.serv.cmpiserv_forbear_method = (unsigned char)r.pool_method;
        d.serv.cmpiserv_forbear_as_loss = 1.0;
        d.serv.cmpiserv_forbear_as_nonpbal = 1.0;
        d.pool.pi_servp = &d.serv;
        Block b;
        std::vector<double> forb{0, 50, 60, 70};
        b.mb.mb_vaddl[8] = forb.data();
        b.pend[2] = r.pending;
        REDEEM_STATE st{};
        EXPECT_NEAR(d.redeem(&b.mb, b.bal.data(), 2, 0, 0, &st, r.price), r.proceeds, 1e-9);
        EXPECT_NEAR(st.rs_defbal_redeemed, 100.0, 1e-9);
        EXPECT_NEAR(st.rs_defbal_proceeds, r.proceeds - 700 * 0.9, 1e-9);
    }
    // The run's forbearance adjustment stands for the pool's own settings:
    // counted 0 it adds nothing, counted 1 it adds the forbearance.
    {
        RedeemDeal d;
        d.c->cmo_has_loss_model = 1;
        d.c->cmo_forbearance_mask = 1;
        d.pool.pi_servp = &d.serv;
        auto *q = static_cast<QELM *>(calloc(1, sizeof(QELM)));
        ASSERT_NE(q, nullptr);
        d.c->cmo_assoc_qelmp = q;
        Block b;
        std::vector<double> forb{0, 50, 60, 70};
        b.mb.mb_vaddl[8] = forb.data();
        b.pend[2] = 200;
        REDEEM_STATE st{};
        EXPECT_NEAR(d.redeem(&b.mb, b.bal.data(), 2, 0, 0, &st, 0.9), 700 * 0.9 + 0.9 * 100, 1e-9);
        q->qelm_cfassum.cfa_v_cfadj[QELMCFADJ_ADDL_FORB].cfadj_nfrac = 1;
        EXPECT_NEAR(d.redeem(&b.mb, b.bal.data(), 2, 0, 0, &st, 0.9), 700 * 0.9 + 0.9 * (100 + 60), 1e-9);
        d.c->cmo_assoc_qelmp = nullptr;
        free(q);
    }
    // Without a block the work record's forborne balance and its liquidated
    // amounts, 20 + 10: 500 performing + min(40 + 30, 100 pending).
    RedeemDeal d;
    d.c->cmo_has_loss_model = 1;
    d.serv.cmpiserv_forbear_method = 1;
    d.serv.cmpiserv_forbear_as_loss = d.serv.cmpiserv_forbear_as_nonpbal = 1.0;
    d.pool.pi_servp = &d.serv;
    MB_WORK w{};
    w.w_bal = 500.0;
    w.w_def_pipeline = 40.0;
    w.w_pending_recov = 100.0;
    w.w_forb_bal = 20.0;
    w.w_forb_liq = 10.0;
    REDEEM_STATE st{};
    st.rs_workp = &w;
    EXPECT_NEAR(d.redeem(nullptr, nullptr, 2, 0, 0, &st, 1.0), 570.0, 1e-9);
}

// PIK and pseudo pools: the balance paid in kind is not sold. Period 2 of
// the block: 800, of which 700 performing and 100 defaulted, 200 pending
// recoveries (no cap), PIK balance 30, 40, 50 of which 5, 10, 15 defaulted,
// unrealised writedowns 3, 6, 9 in periods 1 to 3; at par.
TEST(CollateralRedemption, BalancesPaidInKindOrWrittenDownAreNotSold)
{
    enum Kind { LOAN, PSEUDO };
    struct Row {
        const char *what;
        Kind kind;
        int flags;
        bool child, prev, vectors;
        double proceeds, defbal_redeemed;
    } rows[] = {
        // An own loan: its PIK balance less the defaulted PIK of 10 comes off
        // the performing 700, the defaulted PIK off the defaulted 100.
        {"own PIK loan", LOAN, PISERV_PIK, false, false, true, (700 - (40 - 10)) + 90, 90},
        // At the previous balance the balances are period 1's (900, 800,
        // PIK 30) but the defaulted PIK is the redemption period's 10.
        {"own PIK loan at the previous balance", LOAN, PISERV_PIK, false, true, true, (800 - (30 - 10)) + 90, 90},
        // Backed by a child tranche: its whole PIK balance comes off the
        // performing part, and with the writedown mark its writedowns too.
        {"child-backed PIK pool", LOAN, PISERV_PIK, true, false, true, (700 - 40) + 100, 100},
        {"child-backed PIK pool with writedowns", LOAN, PISERV_PIK | PISERV_WRITEDOWN, true, false, true,
         (700 - 40 - 6) + 100, 100},
        {"pseudo pool of a child tranche", PSEUDO, 0, true, false, true, (700 - 40 - 6) + 100, 100},
        // Writedowns count only for a pool its child tranche runs for.
        {"own loan with the writedown mark", LOAN, PISERV_WRITEDOWN, false, false, true, 800, 100},
        {"pseudo pool on its saved schedule", PSEUDO, 0, false, false, true, (700 - (40 - 10)) + 90, 90},
        {"no PIK mark", LOAN, 0, true, false, true, 800, 100},
        {"PIK loan without PIK vectors", LOAN, PISERV_PIK, false, false, false, 800, 100},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        RedeemDeal d;
        d.c->cmo_has_loss_model = 1;
        d.pool.pi_category = r.kind == PSEUDO ? 13 : PI_CATEGORY_LOAN;
        d.serv.cmpiserv_flags = r.flags;
        d.pool.pi_servp = &d.serv;
        // Any deal but the placeholder link stands for the backing child.
        if (r.child) d.pool.pi_cmop = d.c;
        else if (r.kind == PSEUDO) cm_set_pip_placeholder_link(&d.pool);
        Block b;
        b.pend[1] = b.pend[2] = b.pend[3] = 200;
        std::vector<double> pik{0, 30, 40, 50}, pik_def{0, 5, 10, 15}, wd{0, 3, 6, 9};
        if (r.vectors) {
            b.mb.mb_vpikbal = pik.data();
            b.mb.mb_vpikbal_def = pik_def.data();
            b.mb.mb_vunrealized_writedownaccum = wd.data();
        }
        REDEEM_STATE st{};
        EXPECT_NEAR(d.redeem(&b.mb, b.bal.data(), 2, r.prev, 0, &st, 1.0), r.proceeds, 1e-9);
        EXPECT_NEAR(st.rs_defbal_redeemed, r.defbal_redeemed, 1e-9);
        EXPECT_NEAR(st.rs_defbal_proceeds, r.defbal_redeemed, 1e-9);
        d.pool.pi_cmop = nullptr;
    }

    // Without a block, from the work record: 500 performing and 40
    // defaulted, PIK 20 performing and 5 defaulted, writedowns 4.
    for (const bool child : {false, true}) {
        SCOPED_TRACE(child ? "child-backed pseudo pool" : "own PIK loan");
        RedeemDeal d;
        d.c->cmo_has_loss_model = 1;
        d.serv.cmpiserv_flags = PISERV_PIK;
        d.pool.pi_servp = &d.serv;
        if (child) {
            d.pool.pi_category = 13;
            d.pool.pi_cmop = d.c;
        }
        MB_WORK w{};
        w.w_bal = 500.0;
        w.w_def_pipeline = 40.0;
        w.w_pending_recov = 100.0;
        w.w_pik_bal = 20.0;
        w.w_pik_bal_def = 5.0;
        w.w_wd_accum = 4.0;
        REDEEM_STATE st{};
        st.rs_workp = &w;
        // Own: 480 + 35. Child: 500 - 25 - 4 + 40.
        EXPECT_NEAR(d.redeem(nullptr, nullptr, 2, 0, 0, &st, 1.0), child ? 511.0 : 515.0, 1e-9);
        EXPECT_NEAR(st.rs_defbal_redeemed, child ? 40.0 : 35.0, 1e-9);
        d.pool.pi_cmop = nullptr;
    }
}

TEST(CollateralRedemption, BookedInTheRedemptionPeriod)
{
    for (int prev = 0; prev <= 1; prev++) {
        SCOPED_TRACE(prev ? "previous balance" : "period balance");
        RedeemDeal d;
        d.c->cmo_has_loss_model = 1;
        Block b;
        b.liq[2] = 5.0;
        b.rec[2] = 2.0;
        REDEEM_STATE st{};
        // Proceeds 750 (prev: 850), 100 defaulted redeemed for 50.
        const double a = d.redeem(&b.mb, b.bal.data(), 2, prev, 0, &st, 1.0);
        EXPECT_NEAR(d.redeem(&b.mb, b.bal.data(), 2, prev, 1, &st, 1.0), a, 1e-9);
        if (prev) {
            // The principal is replaced and the cash flow moves by the
            // difference: 150 + (850 - 100).
            EXPECT_NEAR(b.prin[2], 850.0, 1e-9);
            EXPECT_NEAR(b.cf[2], 900.0, 1e-9);
            EXPECT_EQ(b.sched[2], 0.0);
            EXPECT_NEAR(b.liq[2], 100.0, 1e-9);
            EXPECT_NEAR(b.rec[2], 50.0, 1e-9);
        } else {
            EXPECT_NEAR(b.prin[2], 850.0, 1e-9); // 100 + 750
            EXPECT_NEAR(b.cf[2], 900.0, 1e-9);   // 150 + 750
            EXPECT_EQ(b.sched[2], 10.0);
            EXPECT_NEAR(b.liq[2], 105.0, 1e-9);
            EXPECT_NEAR(b.rec[2], 52.0, 1e-9);
        }
        EXPECT_EQ(b.bal[2], 0.0);
        EXPECT_EQ(b.perf[2], 0.0);
        EXPECT_EQ(b.intr[2], 50.0);
        // The deal's redemption period: first period 7, collateral period 2.
        EXPECT_EQ(d.c->cmo_optredeem_per, 8);
        // Neighbouring periods are untouched.
        EXPECT_EQ(b.bal[1], 900.0);
        EXPECT_EQ(b.prin[3], 100.0);
    }
}

// A stand-in calculator period for the side run of the accrued interest:
// each period pays interest 30 over the days the test gives and leaves
// nothing accrued, until the periods the test allows are used up. It
// records what the deal looks like while the side run is on.
struct SideRun {
    CMO *c = nullptr;
    int periods = 0, calls = 0;
    double days = 0.0;
    bool fail = false;
    int64_t term_date = -1;
    int32_t term_per = -1;
    unsigned char side = 0;
    MB *shifted = nullptr;
} side_run;

int side_period(MB *mbp)
{
    SideRun &r = side_run;
    r.calls++;
    r.term_date = r.c->cmo_terminate_date;
    r.term_per = r.c->cmo_terminate_collatper;
    r.side = r.c->cmo_side_calc;
    r.shifted = r.c->cmo_shifted_pool_mbp;
    if (r.fail) cm_errdie(r.c, CM_ERRLEVEL_FATAL, nullptr, "the period fails", "", "");
    if (r.periods-- <= 0) return 1;
    const int k = ++mbp->mb_workp->w_per;
    mbp->mb_vinterest[k] = 30.0;
    mbp->mb_vaccrued_unpaid[k] = 0.0;
    mbp->mb_vdays_accrued[k] = r.days;
    return 0;
}

// A pool paying on its own day of the month in a deal that collects by
// determination dates on the 15th (the determination date of collateral
// period k is 20200615 plus k months), redeemed in period 2 of a pool block
// whose work record stands at period 2 with 2 accrued and unpaid. The
// deal's termination (period 2, 20200820) and shifted block are set.
struct AccrualDeal {
    RedeemDeal d;
    CMO *c = d.c;
    LOANATTR la{};
    MB *pool_block = nullptr;
    MB shifted{};
    explicit AccrualDeal(int pay_day)
    {
        c->cmo_max_cf_vectsize = 20;
        c->cmo_pool_to_coll_shift = 1;
        c->cmo_coll_paydd = 15;
        c->cmo_dealclock.dealclock_determ_day = 15;
        c->cmo_latest_coll_paydate = 20200615;
        cm_setup_pool_shift_caches(c);
        c->cmo_has_loss_model = 1;
        c->cmo_terminate_date = 20200820;
        c->cmo_terminate_collatper = 2;
        c->cmo_shifted_pool_mbp = &shifted;
        la.loanattr_pay_day = pay_day;
        d.pool.pi_loanattrp = &la;
        d.pool.pi_origbal = 1000.0;
        d.pool.pi_factors[0] = 1.0;
        d.pool.pi_remterm = 12;
        d.serv.cmpiserv_flags = PISERV_REDEEM_WITH_ACCRUEDINT;
        d.pool.pi_servp = &d.serv;
        EXPECT_EQ(d.deal.trapped([&] {
            pool_block = cmo_temp_mb_alloc(c);
            cm_provide_vect(c, &pool_block->mb_vaccrued_unpaid, pool_block->mb_nper, pool_block->mb_nper);
            cm_provide_vect(c, &pool_block->mb_vdays_accrued, pool_block->mb_nper, pool_block->mb_nper);
        }), 0) << d.deal.msg();
        pool_block->mb_workp->w_per = 2;
        pool_block->mb_workp->w_acc_int = 2.0;
        c->cmo_pool_mbp = pool_block;
        side_run = SideRun{};
        side_run.c = c;
        testsupport::calc_period_hook = side_period;
    }
    ~AccrualDeal()
    {
        testsupport::calc_period_hook = nullptr;
        c->cmo_pool_mbp = nullptr;
        c->cmo_shifted_pool_mbp = nullptr;
        cm_release_vect(c, &pool_block->mb_vaccrued_unpaid); /* not among the block's own */
        cmo_mb_free(c, pool_block, 0);
        c->cmo_pool_to_coll_shift = 0;
        cm_setup_pool_shift_caches(c);
        d.pool.pi_loanattrp = nullptr;
    }
    double accrued(int64_t date)
    {
        double a = -1.0;
        EXPECT_EQ(d.deal.trapped([&] { a = cm_compute_redeem_with_accruedint(c, &d.pool, 2, date); }), 0)
            << d.deal.msg();
        return a;
    }
};

// Interest accrued to a redemption date between pool pay dates, from a side
// run of the pool's calculator through the accrual period that holds the
// date; the carried-in 2 is added unless the first period's interest holds
// it. 30/360 days throughout.
TEST(CollateralRedemption, InterestAccruedBetweenPoolPayDates)
{
    struct Row {
        const char *what;
        int pay_day;
        int64_t date;
        int periods;
        double days; // the calculator's days of a period (0: from the pay dates)
        int calls;
        double expected;
    } rows[] = {
        {"10 of 30 days from the 10th", 10, 20200820, 9, 30.0, 1, 10.0 + 2.0},
        {"on the pool pay date: the carried-in accrual", 10, 20200810, 9, 30.0, 1, 2.0},
        {"before the period's pay date: from the pay date before", 20, 20200815, 9, 0.0, 1, 25.0 + 2.0},
        {"the calculator's length of the period", 20, 20200815, 9, 50.0, 1, 15.0 + 2.0},
        {"after the determination date: two periods", 20, 20200825, 9, 30.0, 2, 30.0 + 5.0},
        {"the pool ends in the second period", 20, 20200825, 1, 30.0, 2, 30.0},
        {"the pool ends at once", 10, 20200820, 0, 30.0, 1, 0.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        AccrualDeal a(r.pay_day);
        side_run.periods = r.periods;
        side_run.days = r.days;
        EXPECT_NEAR(a.accrued(r.date), r.expected, 1e-9);
        EXPECT_EQ(side_run.calls, r.calls);
        // The side run sees no termination and no shifted block, and hands
        // nothing to the groups; the deal gets all of it back.
        EXPECT_EQ(side_run.term_date, 0);
        EXPECT_EQ(side_run.term_per, 0);
        EXPECT_EQ(side_run.side, 1);
        EXPECT_EQ(side_run.shifted, nullptr);
        EXPECT_EQ(a.c->cmo_terminate_date, 20200820);
        EXPECT_EQ(a.c->cmo_terminate_collatper, 2);
        EXPECT_EQ(a.c->cmo_side_calc, 0);
        EXPECT_EQ(a.c->cmo_shifted_pool_mbp, &a.shifted);
        // The pool's own block and work record are not touched.
        EXPECT_EQ(a.pool_block->mb_workp->w_per, 2);
        EXPECT_EQ(a.pool_block->mb_vinterest[3], 0.0);
        EXPECT_EQ(a.pool_block->mb_vaccrued_unpaid[2], 0.0);
        EXPECT_EQ(a.pool_block->mb_vaccrued_unpaid[3], 0.0);
    }
}

// A calculator error in the side run reaches the caller with the deal put
// back as it was, so a later redemption on the same deal is right.
TEST(CollateralRedemption, AccruedInterestRunThatFailsLeavesTheDealWhole)
{
    AccrualDeal a(10);
    side_run.periods = 9;
    side_run.days = 30.0;
    side_run.fail = true;
    EXPECT_NE(a.d.deal.trapped([&] { cm_compute_redeem_with_accruedint(a.c, &a.d.pool, 2, 20200820); }), 0);
    EXPECT_NE(a.d.deal.msg().find("the period fails"), std::string::npos) << a.d.deal.msg();
    EXPECT_EQ(a.c->cmo_terminate_date, 20200820);
    EXPECT_EQ(a.c->cmo_terminate_collatper, 2);
    EXPECT_EQ(a.c->cmo_side_calc, 0);
    EXPECT_EQ(a.c->cmo_shifted_pool_mbp, &a.shifted);
    side_run.fail = false;
    EXPECT_NEAR(a.accrued(20200820), 12.0, 1e-9);
}

// Redeemed with accrued interest on a pool paying on the collateral pay
// dates: the redemption date ends the pool period, so the interest is what
// the work record has accrued and not paid (the pool's own record in a
// payment-to-payment run, else the one of the pool block it ran in); the
// block's accrued-interest entry of the period is cleared.
TEST(CollateralRedemption, WithTheInterestAccruedToTheRedemptionDate)
{
    enum Source { NONE, POOL_BLOCK, OWN_RECORD };
    struct Row {
        const char *what;
        bool deal_flag, pool_bit, losses;
        Source source;
        double accrued;
        int noactivity;
        double interest; // booked on top of the period's 50
    } rows[] = {
        {"the pool's bit", false, true, true, POOL_BLOCK, 12.5, 0, 12.5},
        {"the deal's flag", true, false, true, POOL_BLOCK, 12.5, 0, 12.5},
        {"payment to payment: the pool's own record", true, false, true, OWN_RECORD, 12.5, 0, 12.5},
        {"nothing accrued below 0", true, false, true, POOL_BLOCK, -3.0, 0, 0.0},
        {"a record running without activity", true, false, true, POOL_BLOCK, 12.5, 1, 0.0},
        {"no work record", true, false, true, NONE, 12.5, 0, 0.0},
        {"not asked for", false, false, true, POOL_BLOCK, 12.5, 0, 0.0},
        {"a deal without losses", true, true, false, POOL_BLOCK, 12.5, 0, 0.0},
    };
    static int p2p_hook;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        RedeemDeal d;
        d.c->cmo_has_loss_model = r.losses;
        d.c->cmo_redeem_with_accruedint = r.deal_flag;
        d.serv.cmpiserv_flags = r.pool_bit ? PISERV_REDEEM_WITH_ACCRUEDINT : 0;
        d.pool.pi_servp = &d.serv;
        MB_WORK w{}, stale{};
        w.w_acc_int = r.accrued;
        w.w_noactivity = (unsigned char)r.noactivity;
        stale.w_acc_int = 99.0;
        MB pool_block{};
        if (r.source == POOL_BLOCK) {
            // A record the pool kept from another run is not read.
            pool_block.mb_workp = &w;
            d.c->cmo_pool_mbp = &pool_block;
            d.pool.pi_mb_workp = &stale;
        } else if (r.source == OWN_RECORD) {
            d.c->cmo_pmt_to_pmt_prepay_fcn = &p2p_hook;
            d.pool.pi_mb_workp = &w;
        }
        Block b(r.losses);
        std::vector<double> accrued{0, 4, 12.5, 4};
        b.mb.mb_vaccrued_unpaid = accrued.data();
        REDEEM_STATE st{};
        // 700 performing at par, 100 defaulted redeemed for the 50 pending
        // (without losses all 800 at par).
        const double a = d.redeem(&b.mb, b.bal.data(), 2, 0, 0, &st, 1.0);
        EXPECT_NEAR(a, r.losses ? 750.0 : 800.0, 1e-9);
        EXPECT_NEAR(d.redeem(&b.mb, b.bal.data(), 2, 0, 1, &st, 1.0), a, 1e-9);
        EXPECT_NEAR(b.intr[2], 50.0 + r.interest, 1e-9);
        EXPECT_NEAR(b.cf[2], 150.0 + a + r.interest, 1e-9);
        EXPECT_EQ(accrued[2], r.losses && (r.deal_flag || r.pool_bit) ? 0.0 : 12.5);
        EXPECT_EQ(accrued[1], 4.0);
        d.pool.pi_mb_workp = nullptr;
        d.c->cmo_pool_mbp = nullptr;
        d.c->cmo_pmt_to_pmt_prepay_fcn = nullptr;
    }
}

// A credit-default swap without a reference name is redeemed into its
// notional amortisation: 7 already amortised in the period plus the 750
// proceeds, the notional ends at 0 and no principal or cash is booked.
TEST(CollateralRedemption, SwapWithoutAReferenceNameAmortisesItsNotional)
{
    for (const bool named_servicing : {false, true}) {
        SCOPED_TRACE(named_servicing ? "servicing record with an empty reference" : "no servicing record");
        RedeemDeal d;
        d.c->cmo_has_loss_model = 1;
        d.pool.pi_agency = 91;
        char empty[] = "";
        if (named_servicing) {
            d.serv.cmpiserv_ref_id = empty;
            d.pool.pi_servp = &d.serv;
        }
        Block b;
        std::vector<double> amort{0, 3, 7, 0}, notional{1000, 900, 800, 700};
        b.mb.mb_vextra4 = amort.data();
        b.mb.mb_vextra3 = notional.data();
        REDEEM_STATE st{};
        EXPECT_NEAR(d.redeem(&b.mb, b.bal.data(), 2, 0, 0, &st, 1.0), 750.0, 1e-9);
        EXPECT_NEAR(d.redeem(&b.mb, b.bal.data(), 2, 0, 1, &st, 1.0), 750.0, 1e-9);
        EXPECT_NEAR(amort[2], 757.0, 1e-9);
        EXPECT_EQ(notional[2], 0.0);
        EXPECT_EQ(b.mb.mb_redeem_amount, 0.0);
        EXPECT_EQ(b.prin[2], 100.0);
        EXPECT_EQ(b.cf[2], 150.0);
        EXPECT_EQ(b.liq[2], 0.0);
        EXPECT_EQ(b.bal[2], 0.0);
        EXPECT_EQ(amort[1], 3.0);
        b.mb.mb_vextra4 = b.mb.mb_vextra3 = nullptr;
    }
}

} // namespace
