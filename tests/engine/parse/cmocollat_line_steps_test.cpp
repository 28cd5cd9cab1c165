// Steps of a collateral line read through the collateral section, whose
// outcome the collateral run of the fixture deal cannot show yet (it takes
// no servicing records): the deal maxima of terms that outlast a loan's
// remaining term, and the checks of a line once its keywords are read.
#include <gtest/gtest.h>

#include <string>

#include "engine/parse/cmocollat.h"
#include "engine/parse/cmopiserv.h"
#include "engine/parse/cmotranche.h"
#include "tests/engine/parse/collat_fixture.h"

namespace {

using collattest::CollatDeal;

// Remaining term 360, age 0 (360 - 360), age since issue 0.
const std::string kLine = "M L WL 00 7 1 100000 0.5 0.5 360 360 360";

// The deal's longest remaining term, longest balloon and balloon span
// cover arrears, an amortisation run to maturity after prefunding, and the
// prefunding months before a balloon.
TEST(CollateralLineSteps, DealMaximaCoverArrearsMaturityRunsAndPrefunding)
{
    struct Row {
        const char *name;
        std::string line;
        int max_remterm, max_balloon, max_span;
    };
    const Row rows[] = {
        {"the plain line", kLine, 360, 0, 0},
        // Arrears paid over 400 months.
        {"arrears", kLine + " ARREARAGE ( CURBAL 100 CURPMT 5 ORIG_PI 6 REMTERM 400 )", 400, 0, 0},
        // 3 months of prefunding, then a 120-month balloon: 120 + 3, span 123 - 0
        // (the prefunding months lengthen the remaining term to 363 as well).
        {"prefunded balloon", "M L WL 00 7 1 100000 0.5 0.5 PREFUND 3 360 360 360 BALLOON 120", 363, 123, 123},
        // 3 months of prefunding, then amortisation over 400 months: 403.
        {"run to maturity after prefunding", "M L WL 00 7 1 100000 0.5 0.5 PREFUND 3 360 360 360 AMORT TO_MATURITY 400 FULLY_AM",
         403, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        CollatDeal d;
        auto e = d.line(r.line);
        ASSERT_FALSE(e.raised) << e.msg;
        EXPECT_EQ(d.cmop->cmo_max_remterm, r.max_remterm);
        EXPECT_EQ(d.cmop->cmo_max_balloon, r.max_balloon);
        EXPECT_EQ(d.cmop->cmo_max_balloon_span, r.max_span);
    }
}

// A reverse mortgage pays principal and interest in one share: a line that
// gives them apart is refused at level 1; below it the interest share
// becomes the principal's.
TEST(CollateralLineSteps, ReverseMortgageWithDifferentSharesTakesThePrincipalShare)
{
    const std::string line = kLine + " PCT 80 100 REVERSE_MORTGAGE ( TYPE \"HECM\" AVAILABLE_LOC 1000 MAX_CLAIM_AMOUNT 5 )";
    CollatDeal refused;
    refused.set_level(1);
    auto e = refused.line(line);
    EXPECT_TRUE(e.raised);
    EXPECT_NE(e.msg.find("REVERSE_MORTGAGE loan L different PCT principal and interest are not supported"),
              std::string::npos)
        << e.msg;
    CollatDeal d;
    e = d.line(line);
    ASSERT_FALSE(e.raised) << e.msg;
    EXPECT_EQ(d.pool(0)->pi_pct_princ, 80.0);
    EXPECT_EQ(d.pool(0)->pi_pct_int, 80.0);
}

// The 960-month limit holds for loans that perform: a non-performing loan
// of a US deal may run longer (up to the hard limit of 1200 months).
TEST(CollateralLineSteps, LongRemainingTermOfNonPerformingLoan)
{
    const std::string longer = "M L WL 00 7 1 100000 0.5 0.5 1000 1000 1000 NO_CHECK";
    const std::string want = "loan L remaining term 1000 exceeds allowed max 960";
    CollatDeal performing;
    performing.set_level(10);
    auto e = performing.line(longer);
    EXPECT_TRUE(e.raised);
    EXPECT_NE(e.msg.find(want), std::string::npos) << e.msg;
    CollatDeal d;
    d.set_level(10);
    e = d.line(longer + " NON_PERFORMING");
    ASSERT_FALSE(e.raised) << e.msg;
    EXPECT_EQ(d.pool(0)->pi_remterm, 1000);
}

} // namespace
