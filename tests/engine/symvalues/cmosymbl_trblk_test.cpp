// The tranche and block functions on a deal made in code (two tranches,
// three blocks, a class ROOT with fractions and its subclass JUN): sums
// with the near-zero rule, entity errors, the calculation of optimal
// interest once per period, COUPON's recalculation and its restore (also
// when the calculation raises), weighted averages, the class shares, and
// each function once on a block and once on a class.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/accounting/cmoacct_period.h"
#include "engine/api/qelm.h"
#include "engine/lang/cmopars.h"
#include "engine/records/cmotolerance.h"
#include "engine/runtime/cmo.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "engine/runtime/cmolists_min.h"
#include "support/trblk_deal.h"
#include "sys/commutil_thlock.h"

namespace {

using testsupport::TrBlkDeal;

bool has(const std::string &msg, const std::string &part) { return msg.find(part) != std::string::npos; }

TEST(TrancheFunctions, BalancesSumOverTranchesAndTheDeal)
{
    TrBlkDeal d;
    d.cmop->cmo_deal_curbal = 1000;
    d.cmop->cmo_deal_origbal = 1700;
    struct Row {
        const char *fn;
        std::vector<double> args;
        double want;
    } const rows[] = {
        {"TBAL", {1}, 600},             // block 1
        {"TBAL", {2}, 400},             // blocks 2 and 3: 300 + 100
        {"TBAL", {1, 2}, 1000},
        {"TBAL", {2.9}, 400},           // truncated toward zero
        {"TBAL", {9890}, 1000},         // the deal's current total
        {"ORIG_TBAL", {9890}, 1700},    // and its original total
        {"ORIG_TBAL", {2}, 700},        // 500 + 200
        {"TRNO", {12}, 12},             // no lookup
        {"TBAL", {}, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.fn) + " " + std::to_string(r.args.empty() ? -1 : r.args[0]));
        EXPECT_DOUBLE_EQ(d.call(r.fn, r.args), r.want) << d.msg();
    }
}

TEST(TrancheFunctions, IgnoreNotionalsFlag)
{
    TrBlkDeal d;
    struct Row {
        int kind1, kind2;   // t_kind of tranches 1 and 2
        int notional1, notional2;
        std::vector<double> args;
        int want;
    } const rows[] = {
        {0, 0, 0, 0, {1, 2}, 1},                   // ordinary tranches, not wholly notional
        {0, 0, 2, 2, {1, 2}, 0},                   // all wholly notional
        {8, 8, 0, 0, {1, 2}, 0},                   // all #var tranches
        {8, 0, 0, 0, {1, 2}, 1},
        {8, 8, 0, 0, {9890}, 1},                   // a code, not a tranche
        {8, 8, 0, 0, {}, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.kind1 * 1000 + r.kind2 * 100 + r.notional1 * 10 + r.notional2);
        d.tr[0]->t_kind = (signed char)r.kind1, d.tr[1]->t_kind = (signed char)r.kind2;
        d.tr[0]->t_notional_type = (unsigned char)r.notional1, d.tr[1]->t_notional_type = (unsigned char)r.notional2;
        int got = -1;
        EXPECT_EQ(d.trapped([&] { got = cmsymbl_ignore_notionals(d.cmop, r.args.data(), (int)r.args.size()); }), 0);
        EXPECT_EQ(got, r.want);
    }
    EXPECT_NE(d.trapped([&] {
                  const double a[] = {5};
                  cmsymbl_ignore_notionals(d.cmop, a, 1);
              }),
              0);
    EXPECT_TRUE(has(d.msg(), "Bad tranche# 5")) << d.msg();
}

TEST(TrancheFunctions, NearZeroActsOnTheRunningSum)
{
    TrBlkDeal d;
    d.blk[0]->pb_balance = 0.0002;
    d.blk[1]->pb_balance = 0.0001;
    d.blk[2]->pb_balance = 0.0001;
    EXPECT_EQ(d.call("TBAL", {1, 2}), 0.0);
    d.cmop->cmo_near_zero_tol = 0.0001;
    EXPECT_NEAR(d.call("TBAL", {1, 2}), 0.0004, 1e-12);
}

TEST(TrancheFunctions, NamesDatesAndErrors)
{
    TrBlkDeal d(1);
    d.tr[0]->t_legal_maturity = 20300115;
    d.tr[1]->t_legal_maturity = 20350115;
    d.tr[1]->t_maturity_date = 20340101;
    EXPECT_EQ(d.call("LEGAL_MATURITY_DATE", {1, 2}), 20350115); // the last argument's
    EXPECT_EQ(d.call("MATURITY_DATE", {2}), 20340101);
    d.blk[1]->pb_auw = 3, d.blk[2]->pb_auw = 4, d.blk[0]->pb_auw = 0.0003;
    EXPECT_DOUBLE_EQ(d.call("UNREALIZED_WRITEDOWN_ACCUM", {2}), 7);
    EXPECT_EQ(d.call("UNREALIZED_WRITEDOWN_ACCUM", {1}), 0.0); // near zero
    EXPECT_TRUE(std::isnan(d.call("TBAL", {3})));
    EXPECT_TRUE(has(d.msg(), "Bad tranche# 3")) << d.msg();
    EXPECT_TRUE(std::isnan(d.call("TBAL", {-1})));
    EXPECT_TRUE(has(d.msg(), "Bad tranche# -1")) << d.msg();
    EXPECT_TRUE(std::isnan(d.call("TBAL", {1e300}))); // no int holds it: no tranche
    EXPECT_TRUE(std::isnan(d.call("TR_NAME", {1, 2})));
    EXPECT_TRUE(has(d.msg(), "TR_NAME() expects at most 1 args, but 2 passed")) << d.msg();
}

TEST(TrancheFunctions, CollatSumGuardAtLevelTen)
{
    TrBlkDeal d(10);
    char *names[3] = {nullptr, nullptr, (char *)"#CSUM"};
    char **kept = d.cmop->cmo_definevar_names;
    const int nkept = d.cmop->cmo_n_definevars;
    d.cmop->cmo_definevar_names = names;
    d.cmop->cmo_n_definevars = 3;
    d.cmop->cmo_cur_collat_sum_varno = 2;
    d.collect();
    EXPECT_DOUBLE_EQ(d.call("TBAL", {1}), 600); // evaluation goes on after the message
    ASSERT_EQ(d.messages.size(), 1u);
    EXPECT_TRUE(has(d.messages[0], "Function \"TBAL\" is used within COLLAT SUM variable #CSUM")) << d.messages[0];
    EXPECT_EQ(d.levels[0], 10);
    d.cmop->cmo_definevar_names = kept;
    d.cmop->cmo_n_definevars = nkept;
}

TEST(BlockFunctions, EntityNumbersAreChecked)
{
    struct Row {
        const char *fn;
        std::vector<double> args;
        const char *msg;
    } const rows[] = {
        {"BBAL", {0}, "Bad block# 0"},
        {"BBAL", {4}, "Bad block# 4"},
        {"BBAL", {-3}, "Bad class# 3"},
        {"INTPMT", {9601}, "Bad use of PRIOR keyword in a payment rule."},
        {"BBAL", {1e300}, "Bad block#"},                      // no int holds it
        {"MARGIN", {-1}, "Bad block# -1"},                    // refuses classes
        {"SHARE", {-9}, "Bad class# 9"},
        {"COUPON", {1, 2}, "COUPON() expects at most 1 args, but 2 passed"},
        {"EXCEED_ORIG_PCT", {-1, 2, 3}, "EXCEED_ORIG_PCT() expects at most 2 args, but 3 passed"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.fn);
        TrBlkDeal d;
        EXPECT_TRUE(std::isnan(d.call(r.fn, r.args)));
        EXPECT_TRUE(has(d.msg(), r.msg)) << d.msg();
    }
}

TEST(BlockFunctions, ClassChecksUseTheClassNames)
{
    TrBlkDeal d;
    d.jun->class_vblkp = nullptr; // blocks not attached yet
    EXPECT_TRUE(std::isnan(d.call("BBAL", {-2})));
    EXPECT_TRUE(has(d.msg(), "BBAL used for class JUN but class not fully defined  ...")) << d.msg();
    TrBlkDeal e;
    EXPECT_TRUE(std::isnan(e.call("AVG_COUPON", {-1})));
    EXPECT_TRUE(has(e.msg(), "AVG_COUPON used for class ROOT with more than one block  ...")) << e.msg();
}

TEST(BlockFunctions, ExpressionArgumentsNameTheBlock)
{
    TrBlkDeal d;
    EXPR e = cm_pars_expr_str(d.cmop, "2.5");
    EXPR table[2] = {nullptr, e};
    d.cmop->cmo_arg_exprs = table;
    d.cmop->cmo_n_arg_exprs = 1;
    EXPECT_DOUBLE_EQ(d.call("BBAL", {9632, 1}), 100); // 2.5 rounds to block 3
    EXPECT_DOUBLE_EQ(d.call("BLOCKNO", {1, 9632, 1}), 3);
    d.cmop->cmo_arg_exprs = nullptr;
    d.cmop->cmo_n_arg_exprs = 0;
    free_expr_unlink(e);
}

TEST(BlockFunctions, BalanceVariants)
{
    TrBlkDeal d;
    // PIK class: balance 1,000 less the accumulated interest shortfall 1,200, floored at 0.
    d.jun->class_shortfalls_earn_int[1] = 4; // AS_BALANCE for INTEREST
    d.jun->class_bal = 1000;
    d.blk[2]->pb_accum_shortfall[1] = 1200;
    EXPECT_EQ(d.call("BBAL_NOPIK", {-2}), 0.0);
    d.blk[2]->pb_accum_shortfall[1] = 300;
    EXPECT_DOUBLE_EQ(d.call("BBAL_NOPIK", {-2}), 700);
    // A paid-down block's accumulated shortfall is left out.
    d.blk[2]->pb_paiddown_flag = 1;
    EXPECT_EQ(d.call("INTSHORT_ACCUM", {3}), 0.0);
    EXPECT_DOUBLE_EQ(d.call("BBAL_NOPIK", {-2}), 1000);
    // NO_SUPPORT_BALANCE and notional blocks carry no supported balance.
    d.blk[0]->pb_no_support_balance = 1;
    d.blk[1]->pb_notional_kind = 1;
    EXPECT_EQ(d.call("SUPPORTED_BBAL", {1}), 0.0);
    EXPECT_EQ(d.call("ORIG_SUPPORTED_BBAL", {2}), 0.0);
    // A class of notional kind 4 has its own notional balance.
    d.root->class_notional_kind = 4;
    d.root->class_notional_bal = 55;
    EXPECT_DOUBLE_EQ(d.call("NOTIONAL_BBAL", {-1}), 55);
    // BBAL_NOWD: the balance step alone is near zero; the writedown is added after it.
    d.blk[0]->pb_balance = 0.0003;
    EXPECT_EQ(d.call("BBAL_NOWD", {1}), 0.0);
    d.blk[0]->pb_wdbal_accum = 100;
    EXPECT_DOUBLE_EQ(d.call("BBAL_NOWD", {1}), 100);
    // PRINCSHORT_ACCUM 0.0002 + 0.0002 is a balance (0), INTSHORT_CURRENT a flow (0.0004).
    d.blk[0]->pb_accum_shortfall[3] = d.blk[1]->pb_accum_shortfall[3] = 0.0002;
    d.blk[0]->pb_period_intshort = d.blk[1]->pb_period_intshort = 0.0002;
    EXPECT_EQ(d.call("PRINCSHORT_ACCUM", {1, 2}), 0.0);
    EXPECT_NEAR(d.call("INTSHORT_CURRENT", {1, 2}), 0.0004, 1e-12);
}

TEST(BlockFunctions, OptimalInterestIsCalculatedOncePerPeriod)
{
    TrBlkDeal d;
    // 600 x 5% x 30 / 360 = 2.5; the calculation adds it to the period's sum once.
    EXPECT_DOUBLE_EQ(d.call("OPTIMAL_INTPMT", {1}), 2.5) << d.msg();
    EXPECT_DOUBLE_EQ(d.call("OPTIMAL_INTPMT", {1}), 2.5);
    EXPECT_DOUBLE_EQ(d.cmop->cmo_period_intdue_sum, 2.5);
    EXPECT_EQ(d.blk[0]->pb_intdue_per, 3);
    // Before the run's first period nothing is calculated: the stored value.
    TrBlkDeal e;
    e.cmop->cmo_run_first_period = 4;
    EXPECT_EQ(e.call("OPTIMAL_INTPMT", {1}), 0.0);
    EXPECT_EQ(e.cmop->cmo_period_intdue_sum, 0.0);
}

TEST(BlockFunctions, OptimalInterestDuringABalanceCapIsBalanceTimesCoupon)
{
    TrBlkDeal d;
    d.blk[0]->pb_balance = 1200000;
    d.blk[0]->pb_cur_coupon = 6;
    d.cmop->cmo_credsupp_balcap_calc = 1;
    EXPECT_DOUBLE_EQ(d.call("OPTIMAL_INTPMT", {1}), 6000);
    EXPECT_TRUE(std::isnan(d.call("OPTIMAL_INTPMT", {-1})));
    EXPECT_TRUE(has(d.msg(), "must be blocks when calculated for a credit support's balance cap")) << d.msg();
}

TEST(BlockFunctions, NonPaymonthInterestOfAQuarterlyBlock)
{
    TrBlkDeal d;
    d.blk[0]->pb_stage.stage_freq_mos = 3; // pays in periods 1, 4, 7 ...
    d.blk[0]->pb_intdue_per = 3;
    d.blk[0]->pb_intdue_unlimited = 7.5;
    EXPECT_DOUBLE_EQ(d.call("OPTIMAL_INTPMT_NON_PAYMONTH", {1}), 7.5);
    d.cmop->cmo_curper = 4;
    d.blk[0]->pb_intdue_per = 4;
    EXPECT_EQ(d.call("OPTIMAL_INTPMT_NON_PAYMONTH", {1}), 0.0);
    d.blk[1]->pb_intdue_per = 4; // a monthly block always pays
    d.blk[1]->pb_intdue_unlimited = 1;
    EXPECT_EQ(d.call("OPTIMAL_INTPMT_NON_PAYMONTH", {2}), 0.0);
}

TEST(BlockFunctions, CouponReferringToItselfReportsTheRecursion)
{
    TrBlkDeal d(1);
    d.collect();
    d.blk[2]->pb_intdue_per = 9999; // the block's coupon calculation is running
    EXPECT_DOUBLE_EQ(d.call("COUPON", {3}), 4); // the stored coupon
    ASSERT_EQ(d.messages.size(), 1u);
    EXPECT_TRUE(has(d.messages[0], "Recursive reference on COUPON calc (deal TESTDEAL tranche \"B#2\")"))
        << d.messages[0];
    EXPECT_EQ(d.levels[0], 1);
    EXPECT_EQ(d.blk[2]->pb_intdue_per, 9999);
    EXPECT_EQ(d.blk[2]->pb_cur_coupon, 4);
    // At error-checking level 0 the inner call reads the coupon quietly.
    TrBlkDeal e(0);
    e.collect();
    e.blk[2]->pb_intdue_per = 9999;
    EXPECT_DOUBLE_EQ(e.call("COUPON", {3}), 4);
    EXPECT_TRUE(e.messages.empty());
}

TEST(BlockFunctions, CouponOfAFixedBlockIsTheStoredCoupon)
{
    TrBlkDeal d;
    EXPECT_DOUBLE_EQ(d.call("COUPON", {1}), 5);
    EXPECT_EQ(d.blk[0]->pb_intdue_per, 0); // nothing calculated
    d.blk[2]->pb_intdue_per = 3;            // the floater's interest of the period is in
    EXPECT_DOUBLE_EQ(d.call("COUPON", {-2}), 4); // JUN's single block
}

TEST(BlockFunctions, CouponCalculationThatRaisesPutsTheBlockBack)
{
    // A coupon calculation that raises must not leave the stamp of a
    // calculation in progress: the next COUPON would report a recursion and
    // never calculate again.
    TrBlkDeal d(1);
    // The staged block's index-need date asks the deal clock (period 3 pays
    // 20240325: period 1 is 20240125).
    d.cmop->cmo_curper_anchor_date = 20240125;
    // A margin naming schedule 99, which the deal does not have: the coupon
    // calculation raises the schedule error.
    for (BLOCK_STAGE *sp : {&d.blk[2]->pb_stage, &d.stage2}) {
        sp->stage_indexno = STAGE_INDEX_DUMMY;
        sp->stage_margin.exprdbl_value = 1e7 + 99;
    }
    d.blk[2]->pb_intdue_per = 2;
    d.blk[2]->pb_reset_coupon = 3.5;
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        EXPECT_TRUE(std::isnan(d.call("COUPON", {3})));
        EXPECT_TRUE(has(d.msg(), "Bad schedule # 99.")) << d.msg();
        EXPECT_EQ(d.blk[2]->pb_intdue_per, 2);
        EXPECT_EQ(d.blk[2]->pb_cur_coupon, 4);
        EXPECT_EQ(d.blk[2]->pb_reset_coupon, 3.5);
    }
}

TEST(BlockFunctions, WeightedAverages)
{
    TrBlkDeal d;
    // (100 x 5 + 300 x 7) / 400 = 6.5
    EXPECT_DOUBLE_EQ(d.call("AVG_COUPON", {1, 2}), 6.5);
    d.blk[0]->pb_start_bal = d.blk[1]->pb_start_bal = 0;
    EXPECT_EQ(d.call("AVG_COUPON", {1, 2}), 0.0);
    // Only the floating block 3 counts, with the margin of its stage in force.
    EXPECT_DOUBLE_EQ(d.call("AVG_MARGIN", {1, 3}), 1.5);
    EXPECT_EQ(d.call("AVG_MARGIN", {1, 2}), 0.0);
    EXPECT_DOUBLE_EQ(d.call("MARGIN", {3}), 1.5);
    d.blk[2]->pb_curstagep = nullptr;
    EXPECT_DOUBLE_EQ(d.call("MARGIN", {3}), 1.25); // the block's own
}

TEST(BlockFunctions, ExceedOrigPctTruncatesTheOriginalShare)
{
    TrBlkDeal d;
    d.root->class_bal = 100, d.root->class_origbal = 1000;
    d.jun->class_bal = 25.019;        // current share 25.019
    d.jun->class_origbal = 250.149;   // original share 25.0149
    EXPECT_EQ(d.call("EXCEED_ORIG_PCT", {-2, 2}), 1.0); // 25.019 > 25.01
    EXPECT_EQ(d.call("EXCEED_ORIG_PCT", {-2, 3}), 1.0); // 25.019 > 25.014
    EXPECT_EQ(d.call("EXCEED_ORIG_PCT", {3, 2}), 1.0);  // block 3 stands for JUN
    EXPECT_TRUE(std::isnan(d.call("EXCEED_ORIG_PCT", {-2, 16})));
    EXPECT_TRUE(has(d.msg(), "DBL_TRUNCATE:  truncation number 16 too big/small")) << d.msg();
    d.jun->class_bal = 25.010001;
    EXPECT_EQ(d.call("EXCEED_ORIG_PCT", {-2, 2}), 1.0);
    EXPECT_EQ(d.call("EXCEED_ORIG_PCT", {-2, 3}), 0.0); // 25.010001 < 25.014
    // Without decimals the share tolerance goes on the original share.
    d.jun->class_bal = 25.3, d.jun->class_origbal = 250;
    TOLERANCE tol{};
    tol.tol_value = 0.5;
    d.cmop->cmo_tolerance[TOL_SUB_SHARE] = &tol;
    EXPECT_EQ(d.call("EXCEED_ORIG_PCT", {-2}), 0.0); // 25.3 vs 25.5
    d.jun->class_tol_current_side = 1;
    EXPECT_EQ(d.call("EXCEED_ORIG_PCT", {-2}), 1.0); // 25.8 vs 25
    d.cmop->cmo_tolerance[TOL_SUB_SHARE] = nullptr;
    // A second argument is the decimals count: -1 cuts the original share
    // 25 to 20, and the call answers at once.
    d.jun->class_tol_current_side = 0;
    d.jun->class_bal = 22;
    EXPECT_EQ(d.call("EXCEED_ORIG_PCT", {-2, -1}), 1.0);
}

// With error checking switched off (level -1) an out-of-range decimals
// count raises nothing and the original share is still cut to it: at -16
// decimals 25.0149 x 1e-16 has no whole part, so the original share is 0 and
// a current share of 10 exceeds it; at 20 decimals the scaled share passes
// the 64-bit range and the share is kept whole (25.0149 > 10, so 0).
TEST(BlockFunctions, ExceedOrigPctTruncatesWhenTheRangeCheckIsOff)
{
    TrBlkDeal d(-1);
    d.root->class_bal = 100, d.root->class_origbal = 1000;
    d.jun->class_bal = 10;           // current share 10
    d.jun->class_origbal = 250.149;  // original share 25.0149
    const struct {
        double decimals, want;
    } cases[] = {{-16, 1.0}, {-17, 1.0}, {16, 0.0}, {20, 0.0}, {2, 0.0}};
    for (const auto &c : cases) {
        EXPECT_EQ(d.call("EXCEED_ORIG_PCT", {-2, c.decimals}), c.want) << c.decimals << " " << d.msg();
        EXPECT_FALSE(has(d.msg(), "DBL_TRUNCATE")) << d.msg();
    }
}

// The read marks a call leaves for the coupon-dependency test: payment,
// interest and allocation functions mark a collateral read, the class
// balance functions a liability read, HAS_EXPLICIT_MORE_INT_PAYRULE none.
TEST(BlockFunctions, ReadMarksByFunction)
{
    const struct {
        const char *fn;
        double arg;
        int coll, liab;
    } rows[] = {
        {"PRINCPMT", 2, 1, 0},         {"OPTIMAL_INTPMT", 2, 1, 0},
        {"OPTIMAL_PRINCPMT", -2, 1, 0}, {"PDA", -2, 1, 0},
        {"CASH_ACCOUNT", -2, 1, 0},     {"HAS_EXPLICIT_MORE_INT_PAYRULE", 2, 0, 0},
        {"BBAL", -2, 0, 1},             {"DBAL_PCT", -2, 0, 1},
        {"SHARE", -2, 0, 1},
    };
    for (const auto &r : rows) {
        TrBlkDeal d;
        d.cmop->cmo_coll_use_marker = d.cmop->cmo_liab_use_marker = 0;
        EXPECT_FALSE(std::isnan(d.call(r.fn, {r.arg}))) << r.fn << " " << d.msg();
        EXPECT_EQ(d.cmop->cmo_coll_use_marker, r.coll) << r.fn;
        EXPECT_EQ(d.cmop->cmo_liab_use_marker, r.liab) << r.fn;
    }
}

TEST(BlockFunctions, ClassSharesAndCashAccounts)
{
    TrBlkDeal d;
    d.root->class_bal = 100;
    d.jun->class_bal = 25;
    d.jun->class_account = 500;
    d.jun->class_optimal_alloc = 800;
    EXPECT_DOUBLE_EQ(d.call("PDA", {-2}), 500);
    EXPECT_DOUBLE_EQ(d.call("DBAL_PCT", {-2}), 25);
    EXPECT_EQ(d.cmop->cmo_liab_use_marker, 1);
    EXPECT_DOUBLE_EQ(d.call("SHARE", {-2}), 0.25);
    EXPECT_DOUBLE_EQ(d.call("SHARE", {-1}), 1); // no parent
    d.root->class_bal = 0.005;
    EXPECT_EQ(d.call("DBAL_PCT", {-2}), 0.0);
    EXPECT_EQ(d.call("xxxORIG_SUPPORT_PCT", {-7, 99}), 0.0); // retired: no lookup
}

TEST(BlockFunctions, TotalPaybackDueUsesTheFirstClassesSettings)
{
    TrBlkDeal d;
    d.blk[0]->pb_accum_shortfall[1] = 10; // INTEREST
    d.blk[2]->pb_accum_shortfall[1] = 20;
    d.blk[2]->pb_wdbal_accum = 5;
    // JUN pays back everything unset (not FALSE); ROOT pays back nothing.
    for (uint8_t &s : d.root->class_shortfalls_payback) s = 2;
    // JUN's settings for both arguments: INTSHORT_ACCUM(3, 1) + WDBAL_ACCUM(3, 1) = 30 + 5
    EXPECT_DOUBLE_EQ(d.call("TOTAL_PAYBACK_DUE", {3, 1}), 35);
    EXPECT_EQ(d.call("TOTAL_PAYBACK_DUE", {1, 3}), 0.0);
    // Its PRINCIPAL_LOSS term is the carried PRINCIPAL_LOSS shortfall
    // (7); the PRINCIPAL one (11) is PRINCSHORT_ACCUM's and no term of it.
    d.blk[2]->pb_accum_shortfall[2] = 7;  // PRINCIPAL_LOSS
    d.blk[2]->pb_accum_shortfall[3] = 11; // PRINCIPAL
    EXPECT_DOUBLE_EQ(d.call("TOTAL_PAYBACK_DUE", {3}), 20 + 5 + 7);
    EXPECT_DOUBLE_EQ(d.call("PRINCSHORT_ACCUM", {3}), 11);
}

TEST(BlockFunctions, WritedownInterestSumsTheLeafClasses)
{
    TrBlkDeal d;
    d.root->class_wdbalint_accum = 99; // a parent's own field is not read
    d.jun->class_wdbalint_accum = 10;
    EXPECT_DOUBLE_EQ(d.call("WDBALINT_ACCUM", {-1}), 10);
    EXPECT_DOUBLE_EQ(d.call("WDBALINT_ACCUM", {3}), 10);
}

// Each block function once on a block and once on a class. Recorded
// quantities are set per row on block 2 (ROOT's fraction 0.5) and block 3
// (JUN's only block); the class rows read ROOT (-1) or JUN (-2).
TEST(BlockFunctions, EveryFunctionOnABlockAndOnAClass)
{
    struct Row {
        const char *fn;
        double block_arg, block_want;
        double class_arg, class_want;
    };
    // Per-block quantities: block 1 = 1, block 2 = 2, block 3 = 4 in each
    // of the period fields below; ROOT's sum is 1 + 0.5 x 2 + 4 = 6.
    const Row rows[] = {
        {"ORIG_BBAL", 2, 500, -1, 1700},
        {"BBAL", 2, 300, -2, 111},
        {"BBAL_NOPIK", 2, 300, -2, 111},
        {"SUPPORTED_BBAL", 2, 300, -2, 77},
        {"ORIG_SUPPORTED_BBAL", 2, 500, -2, 88},
        {"ACCRUAL_OF", 2, 2, -1, 6},
        {"PRINCPMT", 2, 2, -1, 6},
        {"INTPMT", 2, 2, -1, 6},
        {"ORIG_DBAL_PCT", 3, 20, -2, 20},
        {"DBAL_PCT", 3, 50, -2, 50},
        {"PDA", 3, 3, -2, 3},
        {"EXCEED_ORIG_PCT", 3, 1, -2, 1},
        {"OPTIMAL_INTPMT_NON_PAYMONTH", 2, 0, -1, 0},
        {"OPTIMAL_INTPMT", 2, 2, -1, 6},
        {"OPTIMAL_PRINCPMT", 3, 9, -2, 9},
        {"COUPON", 2, 7, -2, 4},
        {"SHARE", 3, 0.5, -2, 0.5},
        {"MARGIN", 3, 1.5, -2, NAN},
        {"INTSHORT_ACCUM", 2, 2, -1, 6},
        {"PRINCSHORT_ACCUM", 2, 2, -1, 6},
        {"INDEXVAL", 2, NAN, -2, NAN}, // checked by count: no index argument
        {"xxxORIG_SUPPORT_PCT", 2, 0, -1, 0},
        {"ALLOC_SHORTFALL", 3, 8, -2, 8},
        {"HAS_EXCESS_SUB", 3, 1, -2, 1},
        {"BLOCKNO", 2, 2, -2, -2},
        {"NDAYS_ACCRUE_INT", 2, 31, -2, 32},
        {"CASH_ACCOUNT", 3, 3, -2, 3},
        {"COUPONCAP_SHORTFALL", 2, 2, -1, 6},
        {"COUPONCAP_ACCUM_SHORTFALL", 2, 2, -1, 6},
        {"WDBAL_ACCUM", 2, 2, -1, 6},
        {"WDBALINT_ACCUM", 3, 5, -1, 5},
        {"WDBALINT", 3, 6, -1, 6},
        {"xxxx_INTERNAL_USE_INTSHORT_LOSS_ACCUM", 2, 2, -1, 6},
        {"INTSHORT_COMPOUND", 2, 2, -1, 6},
        {"INTSHORT_PAYBACK", 2, 2, -1, 6},
        {"INTSHORT_CURRENT", 2, 2, -1, 6},
        {"CAPPED_OPTIMAL_INTPMT", 2, 0, -1, 0}, // optimal interest minus the coupon-cap shortfall
        {"EXCESS_SUB_AMT", 3, 12, -1, 12},
        {"NOTIONAL_BBAL", 2, 300, -2, 111},
        {"NS_INTSHORT_FULL", 2, 2, -1, 7},   // unweighted: 1 + 2 + 4
        {"NS_INTSHORT_PART", 2, 2, -1, 7},
        {"NS_INTSHORT_SSRA", 2, 2, -1, 7},
        {"NS_INTSHORT", 2, 8, -1, 28},
        {"NS_INTSHORT_ACCUM_FULL", 2, 2, -1, 6},
        {"NS_INTSHORT_ACCUM_PART", 2, 2, -1, 6},
        {"NS_INTSHORT_ACCUM_SSRA", 2, 2, -1, 6},
        {"NS_INTSHORT_ACCUM", 2, 8, -1, 24},
        {"TOTAL_PAYBACK_DUE", 2, 0, -1, 0}, // every setting FALSE
        {"COUPONCAP_SHORTFALL_PAYBACK", 2, 2, -1, 6},
        {"PRINCSHORT_CURRENT", 2, 2, -1, 6},
        {"WDBALINT_PAYBACK", 2, 2, -1, 6},
        {"PREV_BBAL", 2, 300, -2, 222},
        {"AVG_COUPON", 2, 7, -2, 4},
        {"AVG_MARGIN", 3, 1.5, -2, 1.5},
        {"PRINCSHORT_PAYBACK", 2, 2, -1, 6},
        {"PREPAYPENALTY_PMT", 2, 2, -1, 6},
        {"HAS_EXPLICIT_MORE_INT_PAYRULE", 2, 1, -1, NAN},
        {"BBAL_NOWD", 2, 302, -1, 856}, // balances 600 + 0.5 x 300 + 100, writedowns 6
        {"PREV_BBAL_NOWD", 2, 302, -2, 226},  // 222 + JUN's start-of-period writedown 4
        {"PREV_WDBAL_ACCUM", 2, 2, -1, 6},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.fn);
        TrBlkDeal d;
        double q = 1;
        for (BLOCK *b : d.blk) {
            b->pb_accrual_amt = b->pb_prin_paid = b->pb_int_paid = b->pb_prepaypen_paid = q;
            b->pb_intdue_per = 3;
            b->pb_intdue_unlimited = b->pb_couponcap_shortfall = q;
            b->pb_couponcap_per = 3;
            for (double &s : b->pb_accum_shortfall) s = q;
            b->pb_period_intshort = b->pb_intshort_compound = b->pb_intshort_payback = q;
            b->pb_princshort_current = b->pb_princshort_payback = b->pb_couponcap_payback = q;
            b->pb_wdbal_accum = b->pb_prev_wdbal_accum = b->pb_wdbalint_payback = q;
            b->pb_has_cur_nsints = 1;
            for (double &s : b->pb_cur_nsints) s = q;
            q *= 2;
        }
        d.blk[1]->pb_more_int_mark = 2;
        d.root->class_origbal = 1700, d.root->class_bal = 200, d.root->class_prevbal = 222;
        d.jun->class_origbal = 340, d.jun->class_bal = 111, d.jun->class_prevbal = 222;
        d.jun->class_support_bal = 77, d.jun->class_support_origbal = 88;
        d.cmop->cmo_deal_origbal = 1700;
        d.jun->class_account = 3, d.jun->class_optimal_alloc = 9, d.jun->class_alloc_shortfall = 8;
        d.jun->class_has_excess_sub = 1, d.jun->class_excess_sub_mark = 2, d.jun->class_excess_sub_amt = 12;
        d.jun->class_wdbalint_accum = 5, d.jun->class_wdbalint = 6;
        d.jun->class_bal = 111;
        d.root->class_bal = 222; // JUN's share of ROOT: 0.5
        for (uint8_t &s : d.root->class_shortfalls_payback) s = 2;
        for (uint8_t &s : d.jun->class_shortfalls_payback) s = 2;
        // DBAL_PCT and SHARE of JUN: 111 / 222
        const double b = d.call(r.fn, {r.block_arg});
        if (std::isnan(r.block_want))
            EXPECT_TRUE(std::isnan(b)) << b;
        else
            EXPECT_NEAR(b, r.block_want, 1e-9) << d.msg();
        const double c = d.call(r.fn, {r.class_arg});
        if (std::isnan(r.class_want))
            EXPECT_TRUE(std::isnan(c)) << c;
        else
            EXPECT_NEAR(c, r.class_want, 1e-9) << d.msg();
    }
}

TEST(BlockFunctions, BbalOfAFormulaNotionalBeforeItsInterestWarns)
{
    struct Row {
        const char *what;
        int errchk;
        int stamp;
        int run_state;
        int in_coupon_calc;
        int want_level; // 0: no message
        double want;
    } const rows[] = {
        {"cash-flow run, level 10", 10, 0, 2, 0, 10, 300},
        {"below the level", 9, 0, 2, 0, 0, 300},
        {"own coupon calculation: level 20", 20, 9999, 3, 0, 20, 300},
        {"own coupon calculation at 10", 10, 9999, 2, 0, 0, 300},
        {"inside the accounting's coupon calculation", 50, 0, 2, 1, 0, 300},
        {"outside a cash-flow run", 50, 0, 1, 0, 0, 300},
        {"interest calculated: the interest balance", 50, 3, 2, 0, 0, 250},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        TrBlkDeal d(r.errchk);
        d.collect();
        QELM *qp = (QELM *)calloc(1, sizeof(QELM));
        qp->qelm_run_state = r.run_state;
        d.cmop->cmo_assoc_qelmp = qp;
        d.cmop->cmo_where_is_matriarch = d.cmop;
        d.cmop->cmo_in_coupon_calc = (unsigned char)r.in_coupon_calc;
        EXPR e = cm_pars_expr_str(d.cmop, "1");
        d.blk[1]->pb_notional_kind = 5;
        d.blk[1]->pb_notional_begin_exprp = e;
        d.blk[1]->pb_intdue_per = r.stamp;
        d.blk[1]->pb_prev_intbal = 250;
        EXPECT_DOUBLE_EQ(d.call("BBAL", {2}), r.want);
        if (r.want_level) {
            ASSERT_EQ(d.messages.size(), 1u);
            EXPECT_TRUE(has(d.messages[0], "For deal TESTDEAL tranche \"B#1\": \"BBAL\" referenced before optimalint calc"))
                << d.messages[0];
            EXPECT_EQ(d.levels[0], r.want_level);
        } else {
            EXPECT_TRUE(d.messages.empty()) << d.messages[0];
        }
        d.blk[1]->pb_notional_begin_exprp = nullptr;
        free_expr_unlink(e);
        d.cmop->cmo_assoc_qelmp = nullptr;
        free(qp);
    }
}

// On a running pool-worker copy the values come from the main deal: each
// block argument by itself (with the decimals of EXCEED_ORIG_PCT), a
// tranche call as a whole; the main deal's lock is free afterwards.
TEST(BlockFunctions, APoolWorkerCopyReadsTheMainDeal)
{
    TrBlkDeal mainfn, copyfn;
    CMO *mainp = mainfn.cmop, *copy = copyfn.cmop;
    ASSERT_EQ(norvasys_init_thlock(&mainp->cmo_thlock), 0);
    mainfn.blk[0]->pb_balance = 60, mainfn.blk[1]->pb_balance = 30, mainfn.blk[2]->pb_balance = 10;
    mainfn.root->class_bal = 100, mainfn.root->class_origbal = 1000;
    mainfn.jun->class_bal = 25.019, mainfn.jun->class_origbal = 250.149;
    copy->cmo_poolworker_origp = mainp;
    copy->cmo_poolworker_running = 1;
    EXPECT_DOUBLE_EQ(copyfn.call("BBAL", {1, 2}), 90) << copyfn.msg();
    EXPECT_DOUBLE_EQ(copyfn.call("TBAL", {1, 2}), 100) << copyfn.msg();
    EXPECT_EQ(copyfn.call("EXCEED_ORIG_PCT", {-2, 3}), 1.0) << copyfn.msg(); // 25.019 > 25.014
    mainfn.jun->class_bal = 25.0141;
    EXPECT_EQ(copyfn.call("EXCEED_ORIG_PCT", {-2, 2}), 1.0);  // 25.0141 > 25.01
    EXPECT_EQ(copyfn.call("EXCEED_ORIG_PCT", {-2, 3}), 1.0);  // 25.0141 > 25.014
    mainfn.jun->class_bal = 25.0139;
    EXPECT_EQ(copyfn.call("EXCEED_ORIG_PCT", {-2, 3}), 0.0);  // the decimals reached the main deal
    EXPECT_EQ(norva_thlock_count(&mainp->cmo_thlock), 0);
    // An error raised on the main deal passes through the scope and leaves
    // the lock free (the main deal is lent the copy's error record here, so
    // that the copy's trap catches it).
    CMOERR *kept = mainp->cmo_cmoerrp;
    mainp->cmo_cmoerrp = copy->cmo_cmoerrp;
    EXPECT_TRUE(std::isnan(copyfn.call("BBAL", {1, 7})));
    EXPECT_NE(copyfn.msg().find("Bad block# 7"), std::string::npos) << copyfn.msg();
    EXPECT_EQ(norva_thlock_count(&mainp->cmo_thlock), 0);
    mainp->cmo_cmoerrp = kept;
    copy->cmo_poolworker_origp = nullptr;
    copy->cmo_poolworker_running = 0;
    norvasys_delete_thlock(&mainp->cmo_thlock);
}

// SCHED_AMOUNT and PAYRULE_CONTROL, through the exp family.
double exp_call(TrBlkDeal &d, const char *name, std::vector<double> args)
{
    int pos = 0;
    while (lcl_fcnnames_exp[pos] && std::string(lcl_fcnnames_exp[pos]) != name) pos++;
    double v = NAN;
    EXPR e = nullptr;
    const int jump = d.trapped([&] {
        e = cm_pars_expr_str(d.cmop, "1");
        v = cm_eval_fcn_exp(d.cmop, e, pos, args.data(), (int)args.size());
    });
    if (e) free_expr_unlink(e);
    return jump ? NAN : v;
}

TEST(ScheduleFunctions, SchedAmountSumsSchedulesAtTheCurrentOrALaggedDate)
{
    TrBlkDeal d;
    long dates1[] = {20240125, 20240425}, dates2[] = {20240325};
    double vals1[] = {10, 20}, vals2[] = {7};
    SCHED s[2] = {};
    s[0].sched_no = 1, s[0].sched_nvals = 2, s[0].sched_vdates = dates1, s[0].sched_vvals = vals1;
    s[1].sched_no = 2, s[1].sched_nvals = 1, s[1].sched_vdates = dates2, s[1].sched_vvals = vals2;
    s[0].sched_next = &s[1];
    SCHED *kept = d.cmop->cmo_vsched;
    SCHED **kept_v = d.cmop->cmo_vschedules;
    d.cmop->cmo_vsched = s;
    d.cmop->cmo_vschedules = nullptr;
    d.cmop->cmo_nschedules = 2;
    struct Row {
        std::vector<double> args;
        double want; // NaN: raises
        const char *msg;
    } const rows[] = {
        {{1, 2}, 27, ""},      // 20 (in force after 2024-01-25 up to 2024-04-25) + 7
        {{0}, 7, ""},          // 0 is the last schedule
        {{-1}, 20, ""},        // -1 the one before it
        {{9004, 1}, 10, ""},   // three months back: before the first date, the first value
        {{2, 9004, 1}, 17, ""},
        {{9004, 1, 2}, NAN, "SCHED_AMOUNT() expects at most 2 args, but 3 passed"},
        {{3}, NAN, "Bad schedule # 3."},
        {{-2}, NAN, "Bad schedule # 0."},
        {{}, 0, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.args.empty() ? -99 : r.args[0]);
        for (SCHED &x : s) x.sched_cursor = 0;
        const double v = exp_call(d, "SCHED_AMOUNT", r.args);
        if (std::isnan(r.want)) {
            EXPECT_TRUE(std::isnan(v)) << v;
            EXPECT_TRUE(has(d.msg(), r.msg)) << d.msg();
        } else {
            EXPECT_DOUBLE_EQ(v, r.want) << d.msg();
        }
    }
    d.cmop->cmo_ignore_sched = 1;
    EXPECT_EQ(exp_call(d, "SCHED_AMOUNT", {1, 2}), 0.0);
    d.cmop->cmo_vsched = kept;
    d.cmop->cmo_vschedules = kept_v;
    d.cmop->cmo_nschedules = 0;
}

TEST(ScheduleFunctions, PayruleControlSetsTheFlagOfThePeriod)
{
    TrBlkDeal d;
    EXPECT_EQ(exp_call(d, "PAYRULE_CONTROL", {1}), 0.0);
    EXPECT_EQ(d.cmop->cmo_auto_writedown_off, 1);
    EXPECT_EQ(d.cmop->cmo_auto_surplus_off, 0);
    EXPECT_EQ(exp_call(d, "PAYRULE_CONTROL", {0}), 0.0);
    EXPECT_EQ(d.cmop->cmo_auto_surplus_off, 1);
    EXPECT_EQ(exp_call(d, "PAYRULE_CONTROL", {7}), 0.0); // not a control flag: ignored
    // The period's block set-up clears both.
    d.trapped([&] { cm_init_block_flags(d.cmop); });
    EXPECT_EQ(d.cmop->cmo_auto_surplus_off, 0);
    EXPECT_EQ(d.cmop->cmo_auto_writedown_off, 0);
}

} // namespace
