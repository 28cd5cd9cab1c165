// Scenario vectors from short texts through the call interface, on the
// fixture deal TEST1 of tests/data/thin: the count, elements 1 .. count and
// element 0, values past n dropped, empty and missing texts, and a text
// that does not read.
#include <gtest/gtest.h>

#include <string>

#include "engine/api/qelm.h"
#include "support/thin_open.h"

namespace {

TEST(QelmScenarioVect, ShortTexts)
{
    testsupport::ThinDealOpen deal;
    ASSERT_NE(deal.h, nullptr);
    const struct {
        const char *text;
        int n;
        int count;
        double want[6]; // elements 0 .. count
    } rows[] = {
        {"6", 5, 1, {6, 6}},
        {"1 2 3 4 5", 3, 3, {1, 1, 2, 3}},
        {"1 2 3 4 5", 5, 5, {1, 1, 2, 3, 4, 5}},
        {"2 FOR 3 9", 10, 4, {2, 2, 2, 2, 9}}, // 2 for three periods, then 9
        {"2 FOR 3 9", 2, 2, {2, 2, 2}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.text) + " n=" + std::to_string(row.n));
        double v[12];
        for (double &x : v) x = -7.0;
        EXPECT_EQ(qelm_scenario_vect(deal.h, row.text, row.n, v), row.count) << deal.msg();
        for (int i = 0; i <= row.count; i++) EXPECT_DOUBLE_EQ(v[i], row.want[i]) << "element " << i;
        for (int i = row.count + 1; i < 12; i++) EXPECT_DOUBLE_EQ(v[i], -7.0) << "element " << i;
    }
}

TEST(QelmScenarioVect, EmptyAndBadTexts)
{
    testsupport::ThinDealOpen deal;
    ASSERT_NE(deal.h, nullptr);
    double v[4] = {-7.0, -7.0, -7.0, -7.0};
    EXPECT_EQ(qelm_scenario_vect(deal.h, "", 3, v), 0);
    EXPECT_EQ(qelm_scenario_vect(deal.h, nullptr, 3, v), 0);
    for (double x : v) EXPECT_DOUBLE_EQ(x, -7.0);
    // A ramp at the end does not read: -1 with the reader's message.
    EXPECT_EQ(qelm_scenario_vect(deal.h, "5 FOR 12", 3, v), -1);
    EXPECT_EQ(deal.msg().rfind("Final vector value must be constant", 0), 0u) << deal.msg();
    // The deal reads on afterwards.
    EXPECT_EQ(qelm_scenario_vect(deal.h, "4 8", 3, v), 2) << deal.msg();
    EXPECT_DOUBLE_EQ(v[2], 8.0);
}

} // namespace
