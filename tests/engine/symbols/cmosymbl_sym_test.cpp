// The deal-symbol callback: assignment, writing, the constant-expression
// check, bad numbers, the near-zero rule and the symbols of the deal record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/lang/cmopars.h"
#include "engine/runtime/cmo.h"
#include "engine/symbols/cmosymbl.h"
#include "formula/parseval_int.h"
#include "support/formula_deal.h"

namespace {

// These numbers are positions in the deal's symbol name table, where DBAL is entry 0. A symbol
// inserted ahead of one of them would make the tests ask for a different symbol.
enum { DBAL = 0, COLL_NETRATE = 10, DBAL_PCT = 33, CURMONTH = 34, CROSSOVER_DATE = 36, COLLATPER = 75 };

// A deal with one parsed expression. The formula "1" does not matter: the tests steer the symbol
// callback through the flags, assign value, write buffer and original-expression link in the
// expression's header. The base class is built first, so cmop is ready for the parse, and e is
// freed while the deal still exists.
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
    // With the assign flag set, the same call stores expr_assign_val instead of just reading. The
    // fraction is dropped on the way, so 20250115.7 is stored and returned as 20250115.
    d.h()->expr_flags = EXPR_FLAG_ASSIGN;
    d.h()->expr_assign_val = 20250115.7;
    EXPECT_EQ(d.sym(CROSSOVER_DATE), 20250115.0);
    EXPECT_EQ(d.cmop->cmo_crossover_date, 20250115);
    EXPECT_NE(d.trapped([&] { d.sym(DBAL); }), 0);
    EXPECT_NE(d.msg().find("CMOSYMBL: symbol \"DBAL\" can not be assigned"), std::string::npos) << d.msg();
    // Without the flag the call reads again, and the date stored earlier is still there after the
    // refused DBAL assignment.
    d.h()->expr_flags = 0;
    EXPECT_EQ(d.sym(CROSSOVER_DATE), 20250115.0);
}

TEST(DealSymbols, NearZeroRuleOfTheDealBalance)
{
    // A tolerance of 0 does not switch the rule off: 0.0004 still becomes 0 while 0.0005 is kept.
    // The comparison is strict and ignores the sign, so a balance equal to the tolerance (0.01 at
    // 0.01) stays.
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
    // An original balance of 0 must give 0 percent, not a division by zero. With 200 the answer is
    // 100 * 50 / 200 = 25.
    cmop->cmo_deal_origbal = 0;
    EXPECT_EQ(d.sym(DBAL_PCT), 0.0);
    cmop->cmo_deal_origbal = 200;
    EXPECT_EQ(d.sym(DBAL_PCT), 25.0);
    cmop->cmo_curper = 2;
    // Three months back from period 2 would be -1; the expected answer is 0.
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
    // An expression named as its own original would have to evaluate itself to get its value.
    d.h()->expr_origexpr = d.e;
    EXPECT_NE(d.trapped([&] { d.sym(73); }), 0);
    // The link is dropped before orig and, later, e are freed, so the header is not left pointing
    // at an expression.
    d.h()->expr_origexpr = nullptr;
    free_expr_unlink(orig);
    // Symbols read through accessors not built yet say so.
    EXPECT_NE(d.trapped([&] { d.sym(COLL_NETRATE); }), 0);
    EXPECT_NE(d.msg().find("cmo_eval_symnames: COLL_NETRATE: not yet supported"), std::string::npos) << d.msg();
}

TEST(DealSymbols, WritingConstantExpressionsAndBadNumbers)
{
    // Level 12 is the level of the constant-expression message checked below.
    SymDeal d(12);
    std::vector<char> buf(EXPR_WRITE_HOST_ROOM + 1, '\0');
    d.h()->expr_write_buf = buf.data();
    // In write mode the symbol's name goes into the buffer, and its value is still returned.
    d.h()->expr_flags = EXPR_MODE_WRITE;
    d.cmop->cmo_deal_curbal = 5;
    EXPECT_EQ(d.sym(DBAL), 5.0);
    EXPECT_STREQ(buf.data(), "DBAL");
    d.h()->expr_write_buf = nullptr;
    d.h()->expr_flags = 0;

    // From here messages are gathered in messages and levels, so the call can return its value
    // after complaining.
    d.collect();
    d.cmop->cmo_constant_number = 1;
    EXPECT_EQ(d.sym(DBAL), 5.0) << "evaluation goes on";
    ASSERT_EQ(d.messages.size(), 1u);
    EXPECT_NE(d.messages[0].find("Symbol \"DBAL\" should not be used in a constant expression "), std::string::npos)
        << d.messages[0];
    EXPECT_EQ(d.levels[0], 12);
    d.cmop->cmo_constant_number = 0;

    // The last symbol is number 84, so 85 is the first bad one. Level 0 raises an error; level -1
    // keeps quiet and answers 0, which v, starting at -1, tells apart from a call that never
    // returned.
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
    // Counted by hand, periods 5 to 9 give five and periods 12, 15 and 18 give three. The last
    // term of the formula is an integer division, 8 / 3 = 2.
    EXPECT_EQ(d.sym(60), 8.0);
    cmop->cmo_curper = 8; // before the second section: the first alone, end 8
    EXPECT_EQ(d.sym(60), 1.0 + 3.0);
    // second is a local that is destroyed before the deal, so it must be unlinked first.
    primary.dealclock_next = nullptr;
}

} // namespace
