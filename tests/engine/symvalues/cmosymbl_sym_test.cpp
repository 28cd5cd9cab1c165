// The deal-symbol callback: assignment, writing, the constant-expression
// check, bad numbers, the near-zero rule and the symbols of the deal record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/lang/cmopars.h"
#include "engine/runtime/cmo.h"
#include "engine/collat/cmocollat.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/symbols/cmosymbl.h"
#include "formula/parseval_int.h"
#include "support/deal_expr.h"
#include "support/deal_trap.h"
#include "support/fixture_run.h"
#include "support/formula_deal.h"

namespace {

enum { DBAL = 0, COLL_NETRATE = 10, DBAL_PCT = 33, CURMONTH = 34, CROSSOVER_DATE = 36, COLLATPER = 75 };

struct SymDeal : testsupport::FormulaDeal {
    EXPR e;
    explicit SymDeal(int level = 0) : FormulaDeal("", level), e(cm_pars_expr_str(cmop, "1")) {}
    ~SymDeal() { free_expr_unlink(e); }
    EXPR_HEADER *h() const { return expr_hdr(e); }
    double sym(int symno, int lag = 0) { return cmo_eval_symnames(e, symno, lag); }
};

TEST(DealSymbols, OnlyTheCrossoverDateAndTheDelinquencyLossMayBeAssigned)
{
    SymDeal d;
    EXPECT_EQ(d.sym(CROSSOVER_DATE), 99999999.0) << "unset";
    d.h()->expr_flags = EXPR_FLAG_ASSIGN;
    d.h()->expr_assign_val = 20250115.7;
    EXPECT_EQ(d.sym(CROSSOVER_DATE), 20250115.0);
    EXPECT_EQ(d.cmop->cmo_crossover_date, 20250115);
    EXPECT_NE(d.trapped([&] { d.sym(DBAL); }), 0);
    EXPECT_NE(d.msg().find("CMOSYMBL: symbol \"DBAL\" can not be assigned"), std::string::npos) << d.msg();
    d.h()->expr_flags = 0;
    EXPECT_EQ(d.sym(CROSSOVER_DATE), 20250115.0);
}

// A deal without collateral or groups: the collateral check or the group
// lookup stops the symbol at level 0; at a level that keeps those errors
// quiet the symbol reads 0 rather than a group that is not there.
TEST(DealSymbols, WithoutCollateralOrGroupsAQuietLevelReadsZero)
{
    const struct {
        const char *name, *msg;
    } rows[] = {
        {"COLL_NETMARGIN", "COLL_NETMARGIN. Collateral section in CDI not yet parsed."},
        {"DELINQ_LOSS_ACCUM", "can't find GROUP# 0"}, {"FRAUD_LOSS_ACCUM", "can't find GROUP# 0"},
        {"MASTER_SERV_AMT", "! MASTER_SERVICING_FEE not yet defined"}, {"COLL_NET_LIFECAP", "can't find GROUP# 0"},
        {"COLL_END_NETRATE", "can't find GROUP# 0"},  {"COLL_REMTERM", "can't find GROUP# 0"},
        {"HAZARD_LIMIT", "can't find GROUP# 0"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        int symno = 0;
        while (lcl_symnames[symno] && std::string(lcl_symnames[symno]) != r.name) symno++;
        ASSERT_TRUE(lcl_symnames[symno]);
        SymDeal loud(0);
        EXPECT_NE(loud.trapped([&] { loud.sym(symno); }), 0);
        EXPECT_NE(loud.msg().find(r.msg), std::string::npos) << loud.msg();
        SymDeal quiet(-1);
        double v = -1;
        EXPECT_EQ(quiet.trapped([&] { v = quiet.sym(symno); }), 0) << quiet.msg();
        EXPECT_EQ(v, 0.0);
    }
    // Assigning the delinquency loss writes the group's record: a group that
    // is not there is an error at every level, not a record to write through.
    int loss = 0;
    while (lcl_symnames[loss] && std::string(lcl_symnames[loss]) != "DELINQ_LOSS_ACCUM") loss++;
    ASSERT_TRUE(lcl_symnames[loss]);
    for (int level : {0, -1}) {
        SCOPED_TRACE(level);
        SymDeal d(level);
        d.h()->expr_flags = EXPR_FLAG_ASSIGN;
        d.h()->expr_assign_val = 1234.5;
        EXPECT_NE(d.trapped([&] { d.sym(loss); }), 0);
        EXPECT_NE(d.msg().find("can't find GROUP# 0"), std::string::npos) << d.msg();
        d.h()->expr_flags = 0;
    }
}

TEST(DealSymbols, NearZeroRuleOfTheDealBalance)
{
    struct Row {
        double tol, bal, want;
    } const rows[] = {{0, 0.0004, 0},   {0, -0.0004, 0},     {0, -0.0005, -0.0005}, {0, 0.0005, 0.0005},
                      {0.01, 0.0099, 0}, {0.01, 0.01, 0.01}, {0.01, -0.0099, 0}};
    SymDeal d;
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.tol) + " " + std::to_string(r.bal));
        d.cmop->cmo_near_zero_tol = r.tol;
        d.cmop->cmo_deal_curbal = r.bal;
        EXPECT_EQ(d.sym(DBAL), r.want);
    }
}

TEST(DealSymbols, DealValuesAndPeriods)
{
    SymDeal d;
    CMO *cmop = d.cmop;
    cmop->cmo_deal_curbal = 50;
    cmop->cmo_deal_origbal = 0;
    EXPECT_EQ(d.sym(DBAL_PCT), 0.0);
    cmop->cmo_deal_origbal = 200;
    EXPECT_EQ(d.sym(DBAL_PCT), 25.0);
    cmop->cmo_curper = 2;
    EXPECT_EQ(d.sym(CURMONTH, 3), 0.0);
    EXPECT_EQ(d.sym(CURMONTH, 0), 2.0);
    cmop->cmo_collat_per = 7;
    EXPECT_EQ(d.sym(COLLATPER), 7.0);
    const struct {
        int symno;
        double want;
    } constants[] = {{55, 0}, {56, 1}, {57, -1}, {62, -2}, {63, 1}, {64, -1}, {80, 1e-20}, {81, 99999999}, {82, 1e-20},
                     {19, 0}, {21, 0}, {31, 0}};
    for (const auto &c : constants) EXPECT_EQ(d.sym(c.symno), c.want) << c.symno;
    // SCENARIO counts from 1 and marks the deal; a positive mark stays.
    cmop->cmo_dskio_ith_scenario = 2;
    cmop->cmo_coll_use_marker = -1;
    EXPECT_EQ(d.sym(49), 3.0);
    EXPECT_EQ(cmop->cmo_coll_use_marker, 1);
    cmop->cmo_coll_use_marker = 2;
    d.sym(49);
    EXPECT_EQ(cmop->cmo_coll_use_marker, 2);
    // ORIG_EXPR: the original formula's value; none, or the formula itself, is refused.
    EXPECT_NE(d.trapped([&] { d.sym(73); }), 0);
    EXPECT_NE(d.msg().find("CMOSYMBL: \"ORIG_EXPR\" not allowed in original expr from CDI"), std::string::npos)
        << d.msg();
    EXPR orig = cm_pars_expr_str(cmop, "2+5");
    d.h()->expr_origexpr = orig;
    EXPECT_EQ(d.sym(73), 7.0);
    d.h()->expr_origexpr = d.e;
    EXPECT_NE(d.trapped([&] { d.sym(73); }), 0);
    d.h()->expr_origexpr = nullptr;
    free_expr_unlink(orig);
    // SHIFT% is group 0's: a deal without groups has none.
    EXPECT_NE(d.trapped([&] { d.sym(39); }), 0);
    EXPECT_NE(d.msg().find("can't find GROUP# 0"), std::string::npos) << d.msg();
}

TEST(DealSymbols, WritingConstantExpressionsAndBadNumbers)
{
    SymDeal d(12);
    std::vector<char> buf(EXPR_WRITE_HOST_ROOM + 1, '\0');
    d.h()->expr_write_buf = buf.data();
    d.h()->expr_flags = EXPR_MODE_WRITE;
    d.cmop->cmo_deal_curbal = 5;
    EXPECT_EQ(d.sym(DBAL), 5.0);
    EXPECT_STREQ(buf.data(), "DBAL");
    d.h()->expr_write_buf = nullptr;
    d.h()->expr_flags = 0;

    d.collect();
    d.cmop->cmo_constant_number = 1;
    EXPECT_EQ(d.sym(DBAL), 5.0) << "evaluation goes on";
    ASSERT_EQ(d.messages.size(), 1u);
    EXPECT_NE(d.messages[0].find("Symbol \"DBAL\" should not be used in a constant expression "), std::string::npos)
        << d.messages[0];
    EXPECT_EQ(d.levels[0], 12);
    d.cmop->cmo_constant_number = 0;

    SymDeal d0(0);
    EXPECT_NE(d0.trapped([&] { d0.sym(85); }), 0);
    EXPECT_NE(d0.msg().find("CMOSYMBL: Expr has bad symbol# 85"), std::string::npos) << d0.msg();
    d0.set_level(-1);
    double v = -1;
    EXPECT_EQ(d0.trapped([&] { v = d0.sym(85); }), 0);
    EXPECT_EQ(v, 0.0);
}

TEST(DealSymbols, PaymentRulePeriodOrdinalOverClockSections)
{
    SymDeal d;
    CMO *cmop = d.cmop;
    DEALCLOCK &primary = cmop->cmo_dealclock;
    primary.dealclock_first_payrule_curper = 5;
    primary.dealclock_payfreq = 1;
    cmop->cmo_curper = 4;
    EXPECT_EQ(d.sym(60), 0.0);
    cmop->cmo_curper = 7;
    EXPECT_EQ(d.sym(60), 3.0); // periods 5, 6, 7
    // A quarterly section from period 10, first paying at 12: at period 18
    // n = 1 + (1 + 10 - 1 - 5) / 1 + (3 + 18 - 1 - 12) / 3 = 1 + 5 + 2.
    DEALCLOCK second = {};
    second.dealclock_start_curper = 10;
    second.dealclock_first_payrule_curper = 12;
    second.dealclock_payfreq = 3;
    primary.dealclock_next = &second;
    cmop->cmo_curper = 18;
    EXPECT_EQ(d.sym(60), 8.0);
    cmop->cmo_curper = 8; // before the second section: the first alone, end 8
    EXPECT_EQ(d.sym(60), 1.0 + 3.0);
    primary.dealclock_next = nullptr;
}

TEST(DealSymbols, CollateralReadersWaitForTheCollateral)
{
    SymDeal d;
    // No collateral yet: a collateral symbol is refused at run time only,
    // and reads 0 while the original notional balances are computed.
    EXPECT_NE(d.trapped([&] { d.sym(COLL_NETRATE); }), 0);
    EXPECT_NE(d.msg().find("Symbol/func can only be used in expr evaluated at run-time COLL_NETRATE."),
              std::string::npos)
        << d.msg();
    d.cmop->cmo_in_notional_calc = 1;
    for (int s : {10, 11, 12, 13, 14, 15, 44, 45, 46}) EXPECT_EQ(d.sym(s), 0.0) << s;
    d.cmop->cmo_in_notional_calc = 0;
}

TEST(DealSymbols, FundsOfThePeriodAndTheirChecks)
{
    SymDeal d(10);
    CMO *cmop = d.cmop;
    cmop->cmo_coll_bv = 70;
    cmop->cmo_coll_prev_bv = 100;
    cmop->cmo_bond_value = 30;
    cmop->cmo_accrual_funds = 5;
    cmop->cmo_spread_funds = 2;
    cmop->cmo_rule_constrained = 8;
    cmop->cmo_collection_acct = 33;
    cmop->cmo_collat_per = 4;
    d.collect();
    EXPECT_EQ(d.sym(2), 70.0) << "a skipped check lets the value through";
    EXPECT_EQ(d.sym(3), 30.0);
    EXPECT_EQ(d.sym(38), 100.0);
    ASSERT_EQ(d.messages.size(), 3u);
    EXPECT_NE(d.messages[0].find("COLL_BV used before it is updated for period 4"), std::string::npos) << d.messages[0];
    EXPECT_NE(d.messages[1].find("BOND_VALUE used before it is updated for period 4"), std::string::npos);
    EXPECT_NE(d.messages[2].find("COLL_PREV_BV used before it is updated for period 4"), std::string::npos);
    EXPECT_EQ(d.levels[0], 10);
    d.messages.clear();
    cmop->cmo_coll_bv_updated = 1;
    EXPECT_EQ(d.sym(2), 70.0);
    EXPECT_TRUE(d.messages.empty());
    const struct {
        int symno;
        double want;
    } funds[] = {{4, 5}, {5, 2}, {7, 8}, {9, 33}, {6, 35}};
    for (const auto &f : funds) {
        cmop->cmo_coll_use_marker = 0;
        EXPECT_EQ(d.sym(f.symno), f.want) << f.symno;
        EXPECT_EQ(cmop->cmo_coll_use_marker, 1) << f.symno;
    }
    cmop->cmo_category = 2; // WL: PDA at most the collection
    cmop->cmo_collection_acct = 20;
    EXPECT_EQ(d.sym(6), 20.0);
    cmop->cmo_bond_value = 0.0002;
    cmop->cmo_accrual_funds = 0.0002;
    EXPECT_EQ(d.sym(6), 0.0) << "PDA snaps";
    // The old-style expense grows once a year from period 13.
    cmop->cmo_deal_curbal = 1000;
    cmop->cmo_vold_exp_fee = 10;
    cmop->cmo_vold_exp_fee_growth = 2;
    cmop->cmo_vold_exp_rate = 0.01;
    cmop->cmo_vold_exp_rate_growth = 1;
    cmop->cmo_curper = 12;
    EXPECT_DOUBLE_EQ(d.sym(16), 0.01 * 1000 + 10);
    cmop->cmo_curper = 13;
    EXPECT_DOUBLE_EQ(d.sym(16), 0.01 * 1000 + 20);
    // Without a class tree the supported balance leaves out the unsupported part.
    cmop->cmo_deal_nosupp_bal = 300;
    cmop->cmo_deal_origbal = 5000;
    cmop->cmo_deal_orig_nosupp_bal = 1000;
    EXPECT_EQ(d.sym(17), 700.0);
    EXPECT_EQ(d.sym(18), 4000.0);
    // With a class tree they are the root class's supported balances, under
    // the near-zero rule.
    CLASS root = {};
    root.class_support_bal = 2500;
    root.class_support_origbal = 3000;
    cmop->cmo_root_classp = &root;
    EXPECT_EQ(d.sym(17), 2500.0);
    EXPECT_EQ(d.sym(18), 3000.0);
    root.class_support_bal = 0.0004;
    root.class_support_origbal = -0.0004;
    EXPECT_EQ(d.sym(17), 0.0);
    EXPECT_EQ(d.sym(18), 0.0);
    cmop->cmo_root_classp = nullptr;
}

TEST(DealSymbols, DatesAndDealState)
{
    SymDeal d;
    CMO *cmop = d.cmop;
    cmop->cmo_curdate = 20240115;
    cmop->cmo_start_date = 20240215;
    EXPECT_EQ(d.sym(8), 20240215.0) << "the later of the current and the start date";
    int pool = 0;
    cmop->cmo_cur_pip = &pool;
    EXPECT_EQ(d.sym(8), 20240115.0) << "a loan without a calculator: the start date less a month";
    cmop->cmo_buy_per = 3;
    EXPECT_EQ(d.sym(8), 20240115.0) << "a pool being bought: the current date";
    cmop->cmo_curdate = 20240415;
    EXPECT_EQ(d.sym(8), 20240415.0);
    MB mb = {};
    mb.mb_curper = 4;
    cmop->cmo_pool_mbp = &mb;
    EXPECT_EQ(d.sym(8), 20240515.0) << "start date + (block period - 1) months";
    cmop->cmo_pool_mbp = nullptr;
    cmop->cmo_cur_pip = nullptr;
    cmop->cmo_buy_per = 0;

    cmop->cmo_dealclock.dealclock_firstpay_date = 20240325;
    EXPECT_EQ(d.sym(59), 20240325.0);
    cmop->cmo_deal_terminate_date = 20300101;
    EXPECT_EQ(d.sym(54), 20300101.0);
    cmop->cmo_moved_terminate_date_p1 = 20290102;
    EXPECT_EQ(d.sym(54), 20290101.0) << "the date before the payment engine moved it";
    cmop->cmo_moved_terminate_date_p1 = 0;
    EXPECT_EQ(d.sym(79), 0.0) << "no tranche has a maturity";
    cmop->cmo_first_trp->t_legal_maturity = 20350101;
    EXPECT_EQ(d.sym(79), 20350101.0);
    cmop->cmo_first_trp->t_legal_maturity = 0;
    cmop->cmo_deal_mode = 0;
    EXPECT_EQ(d.sym(37), 1.0);
    cmop->cmo_deal_mode = 2;
    EXPECT_EQ(d.sym(37), 0.0);
    EXPECT_EQ(d.sym(70), 0.0);
    EXPECT_EQ(d.sym(71), 1.0);
    cmop->cmo_deal_pure_io = 1;
    cmop->cmo_running_parse_time_cf = 1;
    cmop->cmo_payrule_curline = 42;
    EXPECT_EQ(d.sym(47), 1.0);
    EXPECT_EQ(d.sym(69), 1.0);
    EXPECT_EQ(d.sym(61), 42.0);
    cmop->cmo_payrule_curline = -3;
    EXPECT_EQ(d.sym(61), 0.0);
}

TEST(DealSymbols, CurmonthOfALoanByVintage)
{
    // In a loan-level formula of a top deal of the newer vintage CURMONTH is
    // refused at level 12; otherwise it is the loan's own month.
    const struct Row {
        int64_t created, settle;
        bool colon, refused;
    } rows[] = {{20130213, 19900101, false, true}, {20130212, 20240101, false, false},
                {0, 19980501, false, true},        {0, 19980430, false, false},
                {0, 20000430, true, false},        {0, 20000501, true, true}};
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.created) + " " + std::to_string(r.settle));
        SymDeal d(12);
        d.set_vintage({r.created, r.settle, r.colon});
        POOL_INFO pool = {};
        pool.pi_wala_raw = 17;
        d.cmop->cmo_cur_pip = &pool;
        double v = -1;
        const int jump = d.trapped([&] { v = d.sym(CURMONTH); });
        const bool refused = d.msg().find("Invalid use of CURMONTH used in collateral expression 1.  Use "
                                          "LOAN(\"AGE\") instead.") != std::string::npos;
        EXPECT_EQ(jump != 0 && refused, r.refused) << d.msg();
        if (!r.refused) {
            EXPECT_EQ(jump, 0) << d.msg();
            EXPECT_EQ(v, 17.0) << "the loan's own month: its age";
        }
        d.cmop->cmo_cur_pip = nullptr;
    }
}

TEST(DealSymbols, EverySymbolInTheBalanceOrderPassAndUnderAssignment)
{
    SymDeal d;
    d.h()->expr_flags = 2; // balance-order pass: 0 for every number, nothing raised
    for (int s = -1; s <= 90; s++) {
        double v = -1;
        EXPECT_EQ(d.trapped([&] { v = d.sym(s); }), 0) << s;
        EXPECT_EQ(v, 0.0) << s;
    }
    d.h()->expr_flags = EXPR_FLAG_ASSIGN;
    d.h()->expr_assign_val = 20260101;
    for (int s = 0; s < 85; s++) {
        if (s == CROSSOVER_DATE) continue;
        EXPECT_NE(d.trapped([&] { d.sym(s); }), 0) << s;
        const bool refused = d.msg().find("can not be assigned") != std::string::npos;
        EXPECT_EQ(refused, s != 20) << s << " " << d.msg();
    }
    // DELINQ_LOSS_ACCUM is assignable: it is group 0's, which this deal
    // does not have.
    EXPECT_NE(d.trapped([&] { d.sym(20); }), 0);
    EXPECT_EQ(d.msg(), "can't find GROUP# 0 ");
    d.h()->expr_flags = 0;
}

TEST(DealSymbols, EverySymbolIsRefusedInAConstantExpressionAtLevelTwelve)
{
    for (int level : {11, 12}) {
        SymDeal d(level);
        d.cmop->cmo_constant_number = 1;
        for (int s = 0; s < 85; s++) {
            d.trapped([&] { d.sym(s); });
            const std::string want =
                std::string("Symbol \"") + lcl_symnames[s] + "\" should not be used in a constant expression ";
            const bool refused = d.msg().find(want) != std::string::npos;
            EXPECT_EQ(refused, level == 12) << s << " " << d.msg();
        }
        d.cmop->cmo_constant_number = 0;
    }
}

// COLL_END_NETRATE is refused in a deal whose collateral is backed by child
// deals (the re-securitisation fixture tests/data/resec), with a fatal error
// whatever the checking level; a deal of plain pools reads it.
TEST(DealSymbols, CollEndNetrateIsRefusedInAReRemic)
{
    struct Row {
        const char *folder, *deal;
        int mode;
        long settle;
        bool refused;
    } const rows[] = {{"resec", "RESEC1", 1, 20200630, true}, {"thin", "TEST1", 1, 20200630, false}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.folder);
        testsupport::FixtureDeal d(r.folder, r.deal, r.mode, r.settle);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
        EXPR e = nullptr;
        const int jump = run_trapped(d.c, [&] {
            e = cm_pars_expr_str(d.c, "COLL_END_NETRATE");
            cm_eval_expr(d.c, e);
        });
        if (e) free_expr_unlink(e);
        const bool refused = d.msg().find("COLL_END_NETRATE can't be used in a re-remic") != std::string::npos;
        EXPECT_EQ(refused, r.refused) << d.msg();
        EXPECT_EQ(jump != 0, r.refused) << d.msg();
    }
}

} // namespace

namespace {

// PREV_PAYRULE_MONTH and PREV_PAYRULE_DATE count back from the deal period
// of the current collateral period. The quarterly deal of tests/data/thinq/
// pays its rules in the deal periods 3, 6, ..., 360 (pay dates 20200325 +
// 3 (q - 1) months, tests/data/thinq/expected_figures.py), at issue and
// from the June 2020 update (run periods 7 .. 360) alike. After the whole
// run the deal stands at period 360, a payment month paying 20491225: the
// rule period before it is 357, three months back, 20490925.
TEST(DealSymbols, PrevPayruleCountsFromTheDealPeriodOfTheCollateralPeriod)
{
    const struct {
        int mode;
        long settle;
    } rows[] = {{0, 20200130}, {1, 20200630}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.mode);
        testsupport::FixtureDeal d("thinq", "TEST1", row.mode, row.settle);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
        ASSERT_EQ(d.c->cmo_curper, 360);
        ASSERT_EQ(d.c->cmo_curdate, 20491225);
        for (const auto &want : {std::pair<const char *, double>{"PREV_PAYRULE_MONTH", 357.0},
                                 std::pair<const char *, double>{"PREV_PAYRULE_DATE", 20490925.0}}) {
            std::string err;
            const double v = testsupport::eval_deal_expr(d, want.first, &err);
            ASSERT_EQ(err, "");
            EXPECT_EQ(v, want.second) << want.first;
        }
    }
}

} // namespace
