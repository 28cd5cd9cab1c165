// Sums and differences at the 0.1 boundary below which the evaluator asks
// whether its operands are string handles, and numbers inside the narrow
// range of handle values that are no handle.
#include <gtest/gtest.h>

#include <string>

#include "formula_host.h"

namespace {

using formulatest::eval;
using formulatest::Formula;
using formulatest::Host;

TEST(EvalHandleBoundary, NumbersAtAndBelowTheBoundary)
{
    // A and B come from the symbol callback as exact doubles. At or below
    // 0.1 a sum or difference is the IEEE result unless it is noise of the
    // left side (|l| x 1e-12 beyond it): values by python3. A handle-sized
    // number that names no string adds as a number (doubling is exact).
    struct Row {
        const char *text;
        double a, b, want;
    } rows[] = {
        {"A + B", 0.05, 0.05, 0.1},
        {"A - B", 0.3, 0.2, 0.09999999999999998},
        {"A - B", 0.2, 0.1, 0.1},
        {"A + B", 0.1, 1e-17, 0.10000000000000002}, // just above: the fast path
        {"A + B", 0.0999999999999, 1e-13, 0.1},
        {"A + B", -0.5, 0.25, -0.25},
        {"A - B", 0.25, 0.5, -0.25},
        {"A + B", 1e-30, 1e-30, 2e-30},
        {"A + B", 4.4965e-23, 4.4965e-23, 2 * 4.4965e-23},
        {"A + B", 4.496e-23, 0.0, 4.496e-23},
        {"A - B", 0.0, 0.0, 0.0},
        {"A - B", 1.0, 0.9999999999999, 0.0}, // 1.0003e-13 is noise of 1
        {"A + B", 1e20, -1e20 - 1e4, 0.0},    // -16384 is noise of 1e20
        {"A > B", 0.1, 0.1, 0.0},
        {"A + B == 0.1", 0.05, 0.05, 1.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.text) + " with A=" + std::to_string(r.a) + " B=" + std::to_string(r.b));
        Host h;
        h.vals[0] = r.a;
        h.vals[1] = r.b;
        Formula f(r.text);
        ASSERT_NE(f.e, nullptr) << f.err;
        std::string err;
        EXPECT_EQ(eval(h, f.e, &err), r.want);
        EXPECT_EQ(err, "");
    }
}

TEST(EvalHandleBoundary, StringsMeetNumbersBelowTheBoundary)
{
    Host h;
    // Two handles join or cut; a handle beside a number is a number sum
    // (0.1 + a handle is 0.1 in doubles), and a handle minus 0 is itself.
    Formula join("\"ab\" + \"cd\"");
    EXPECT_STREQ(parseval_num2qword(join.e, eval(h, join.e)), "abcd");
    Formula cut("\"abc\" - \"b\"");
    EXPECT_STREQ(parseval_num2qword(cut.e, eval(h, cut.e)), "ac");
    Formula mixed("\"ab\" + 0.1");
    EXPECT_EQ(eval(h, mixed.e), 0.1);
    Formula mixed2("0.1 + \"ab\"");
    EXPECT_EQ(eval(h, mixed2.e), 0.1);
    Formula minus0("\"ab\" - 0");
    EXPECT_EQ(eval(h, minus0.e), parseval_qword2num(minus0.e, "ab", 0));
    Formula cmp("\"ab\" < \"b\"");
    EXPECT_EQ(eval(h, cmp.e), 1.0);
}

} // namespace
