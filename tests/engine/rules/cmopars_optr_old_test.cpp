// The old single-line OPTIONAL REDEMPTION record read through the record
// dispatcher: fractions, dates, joins, the generated condition and prices.
#include <gtest/gtest.h>

#include <string>

#include "engine/symbols/cmosymbl.h"
#include "engine/lang/cmodeclare.h"
#include "engine/load/cmoinfo.h"
#include "formula/parseval.h"
#include "tests/support/dispatch_fixture.h"

using dispatchtest::DispatchDeal;

// Declared here by hand, so a change to its parameters must be repeated or the test will not link.
// It stands outside the unnamed namespace because a declaration inside would name a different
// function, local to this file.
std::string cm_old_optredeem_when_text(bool collat, double frac, const char *join1, int64_t date, const char *join2,
                                       const std::string &source);

namespace {

struct OptrDeal : DispatchDeal {
    OptrDeal() : DispatchDeal(false)
    {
        cm_init_cmosymbl(cmop);
        cmop->cmo_no_optimize = 1; // the optimiser's user-function check is not built yet
    }
    readertest::Raised read(const std::string &text)
    {
        start_base_text(text);
        return dispatch(0);
    }
    OPTREDEEM *optr(const char *name) { return cm_name_to_optrp(cmop, name); }
};

TEST(OldOptionalRedemption, FractionsDatesAndJoins)
{
    struct Row {
        const char *text;
        // Fractions and the date are kept as fields only when a single test or an OR of two can
        // express the condition. Once an AND joins in, everything moves into the generated text
        // and these stay 0. The size of a bare number decides its meaning: 99 becomes the fraction
        // 0.99, 20300615 a date.
        double deal_frac, coll_frac;
        int64_t date;
        // The generated condition as the formula keeps it (its outer
        // parentheses and the closing ";" dropped), nullptr: none.
        const char *when;
    };
    // In the first row no formula follows, so the text ends in OR (0), which adds nothing. In the
    // last row the date is 0 and is written as 99999999, a day that no current date reaches.
    const Row rows[] = {
        {"\"R\" COLLAT 10% AND 20300101", 0, 0, 0,
         "(((COLL(\"CURBAL\") / ORIG_DBAL <= 0.100000) AND (CURDATE >= 20300101))) OR (0)"},
        {"\"R\" 20300615", 0, 0, 20300615, nullptr},
        {"\"R\" 99", 0.99, 0, 0, nullptr},
        {"\"R\" COLLAT 5 OR 20250101", 0, 0.05, 20250101, nullptr},
        // The second join AND: the formula's text is embedded whole.
        {"\"R\" 10 OR 0 AND (CURDATE > 20260101);", 0, 0, 0,
         "(((DBAL / ORIG_DBAL <= 0.100000) OR (CURDATE >= 99999999))) AND ((CURDATE > 20260101))"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        OptrDeal d;
        const auto r = d.read(std::string("OPTIONAL REDEMPTION ") + row.text + "\n");
        ASSERT_FALSE(r.raised) << r.msg;
        OPTREDEEM *op = d.optr("R");
        ASSERT_NE(op, nullptr);
        EXPECT_DOUBLE_EQ(op->optr_deal_frac, row.deal_frac);
        EXPECT_DOUBLE_EQ(op->optr_coll_frac, row.coll_frac);
        EXPECT_EQ(op->optr_date, row.date);
        if (row.when) {
            ASSERT_NE(op->optr_when_expr, nullptr);
            EXPECT_STREQ(op->optr_when_expr, row.when);
        } else {
            EXPECT_EQ(op->optr_when_expr, nullptr);
        }
        // The default price, tagged for the later checks.
        ASSERT_NE(op->optr_price_p, nullptr);
        // The comparison sees only the price itself, so the tag must be found by the separate
        // lookup on the same pointer, where a nonzero answer means it is there.
        EXPECT_STREQ(op->optr_price_p, "(IF COLL(\"PURE_IO\") THEN 0 ELSE COLL(\"CURBAL\"))");
        EXPECT_NE(parseval_qword2num(op->optr_price_p, "OPTRPRICEPDEFAULT", 0), 0.0);
        // A price for interest exists only when the record asks for accrued interest, as the next
        // test does.
        EXPECT_EQ(op->optr_price_i, nullptr);
    }
}

TEST(OldOptionalRedemption, ConditionAloneAndAccruedInterest)
{
    OptrDeal d;
    // No fraction or date precedes the formula, so it alone is the condition, and the words after
    // its semicolon are passed over.
    const auto r = d.read("OPTIONAL REDEMPTION \"R\" INCLUDE_REDEEM_MONTH_ACCRUED (CURDATE > 20260101); X Y\n");
    ASSERT_FALSE(r.raised) << r.msg;
    OPTREDEEM *op = d.optr("R");
    ASSERT_NE(op->optr_when_expr, nullptr);
    EXPECT_EQ(op->optr_date, 0);
    EXPECT_EQ(op->optr_deal_frac, 0.0);
    ASSERT_NE(op->optr_price_i, nullptr);
    // The day of the month less one gives the accrued days: 14 on 20260115. A balance of 1,200,000
    // at 6 percent then gives 1,200,000 x 6 / 36000 x 14 = 2800, the 36000 being 360 days times
    // 100 for the percentage.
    EXPECT_STREQ(op->optr_price_i, "(COLL(\"CURBAL\") * COLL_NETRATE / 36000 * (MOD(CURDATE,100)-1))");
    EXPECT_EQ(op->optr_distr_i, 1);
}

TEST(OldOptionalRedemption, PercentageOf995IsRefused)
{
    OptrDeal d;
    // The limit lies between 99, which a row above accepts as 0.99, and this value.
    const auto r = d.read("OPTIONAL REDEMPTION \"R\" 99.5%\n");
    ASSERT_TRUE(r.raised);
    EXPECT_NE(r.msg.find("Optional redemption pct should be < 100%"), std::string::npos) << r.msg;
}

TEST(OldOptionalRedemption, NumberPastAnyDateIsRefused)
{
    // 1e30 would overflow the date's integer; it is refused instead.
    OptrDeal d;
    const auto r = d.read("OPTIONAL REDEMPTION \"R\" 1e30\n");
    ASSERT_TRUE(r.raised);
    EXPECT_NE(r.msg.find("is not a date"), std::string::npos) << r.msg;
}

TEST(OldOptionalRedemption, GeneratedTextEmbedsLongSources)
{
    // A source of 3002 characters must come through uncut, so the text cannot be built in a short
    // fixed buffer.
    const std::string src = "(" + std::string(3000, '1') + ")";
    const std::string text = cm_old_optredeem_when_text(false, 0.05, "AND", 0, "OR", src);
    // The raw text still has its outer parentheses and closing semicolon, which the stored
    // condition in the first test has lost. The fraction is written with six decimals.
    EXPECT_EQ(text, "((((DBAL / ORIG_DBAL <= 0.050000) AND (CURDATE >= 99999999))) OR (" + src + "));");
}

} // namespace
