// The verdict of the asset-formula scaling check on the balance powers a
// balance-order evaluator gives (lowest, highest, and the LOANVAL-cluster
// lowest asked only for a constant part beside a linear one).
#include <gtest/gtest.h>

#include <string>

#include "engine/parse/cmoassetexpr.h"

namespace {

const std::string kHead = "Asset CURPMT formula (count 3) (DBAL*0.01) does not scale with asset balance - ";

TEST(AssetFormulaVerdict, DecisionTable)
{
    struct {
        double lo, hi, mode20;
        const char *tail; // nullptr: passes
        bool asks_mode20;
    } const cases[] = {
        {1, 1, 0, nullptr, false},
        {2, 2, 0, "it scales with power 2 of asset balance", false},
        {1, 2, 0, "portion of it scales with power 2 of asset balance", false},
        {0, 1, 1, "portion of it scales as a constant - check LOANVAL CLUSTER setting", true},
        {0, 1, 0, "portion of it scales as a constant", true},
        {0, 0, 0, "it scales as a constant", false},
        {-100, -100, 0, nullptr, false},
        {-100, 1, 0, nullptr, false}, // undecided lowest takes the highest
        {1, -100, 0, nullptr, false}, // and the other way round
        {-1, -1, 0, "it scales with power -1 of asset balance", false},
        {-1, 1, 0, "portion of it scales with power 1 of asset balance", false},
    };
    for (const auto &c : cases) {
        bool asked = false;
        const std::string got = cm_asset_expr_BO_verdict(
            c.lo, c.hi, [&] { return asked = true, c.mode20; }, "CURPMT", 3, "DBAL*0.01");
        EXPECT_EQ(got, c.tail ? kHead + c.tail : std::string()) << c.lo << "," << c.hi;
        EXPECT_EQ(asked, c.asks_mode20) << c.lo << "," << c.hi;
    }
}

} // namespace
