// The example host program run_deal (examples/run_deal.c, strict C through
// the host's header) on the example deal examples/deal/, which is the thin
// test deal: what it prints must be the figures of the independent script
// tests/data/thin/expected_figures.py (figures_cpr6_mode1.txt and
// figures_cpr15_mode1.txt: settlement 20200630 from the update month,
// yield 5.5 % semiannual, face the original face). Nothing expected here is
// computed by the engine.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "support/thin_figures.h"

namespace {

using testsupport::Expected;
using testsupport::Figures;
using testsupport::read_figures;

struct Output {
    int rc = -1;
    std::string text;
};

// Runs the program with the arguments; its exit code and what it printed
// (standard output and error).
Output run_deal(const std::string &args)
{
    Output o;
    const std::string cmd = std::string(RUN_DEAL_BIN) + " " + args + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return o;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) o.text.append(buf, n);
    const int st = pclose(p);
    o.rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return o;
}

// One printed period row.
struct Row {
    long date;
    double interest, principal, balance;
};

// One tranche as printed: its rows by period and its statistics line.
struct Printed {
    int nper = -1;
    std::map<int, Row> rows;
    double wal = -1, price = -1, yield = -1, moddur = -1;
    bool has_stats = false;
};

std::map<std::string, Printed> parse(const std::string &text)
{
    std::map<std::string, Printed> out;
    std::istringstream in(text);
    std::string line;
    Printed *cur = nullptr;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string first;
        ls >> first;
        if (first == "Tranche") {
            std::string name;
            ls >> name;
            if (!name.empty() && name.back() == ':') name.pop_back();
            cur = &out[name];
            const size_t at = line.rfind(", ");
            if (at != std::string::npos) cur->nper = std::stoi(line.substr(at + 2));
        } else if (cur && first == "WAL") {
            std::string w;
            ls >> cur->wal >> w >> cur->price >> w >> w >> cur->yield >> w >> w >> cur->moddur;
            cur->has_stats = !ls.fail();
        } else if (cur && !first.empty() && std::isdigit((unsigned char)first[0])) {
            Row r{};
            ls >> r.date >> r.interest >> r.principal >> r.balance;
            if (!ls.fail()) cur->rows[std::stoi(first)] = r;
        }
    }
    return out;
}

// The program at a CPR (no argument: its default, 6 %) against the
// script's figures of that CPR: each tranche's statistics to the printed
// digits, and its first three and last three periods, the last being the
// period that retires it.
TEST(RunDeal, PrintsTheIndependentFigures)
{
    struct Case {
        const char *args, *file;
    } cases[] = {{"", "figures_cpr6_mode1.txt"}, {"6", "figures_cpr6_mode1.txt"}, {"15", "figures_cpr15_mode1.txt"}};
    for (const Case &cs : cases) {
        SCOPED_TRACE(std::string("run_deal ") + cs.args);
        const Figures fig = read_figures(cs.file);
        const Output o = run_deal(cs.args);
        ASSERT_EQ(o.rc, 0) << o.text;
        EXPECT_NE(o.text.find("Deal TEST1"), std::string::npos) << o.text;
        const std::map<std::string, Printed> got = parse(o.text);
        ASSERT_EQ(got.size(), 2u) << o.text;
        for (const char *name : {"A", "B"}) {
            SCOPED_TRACE(name);
            const Expected &e = fig.tr.at(name);
            ASSERT_EQ(got.count(name), 1u) << o.text;
            const Printed &p = got.at(name);
            const int n = (int)fig.life.at(std::string(name) + "_retires");
            EXPECT_EQ(p.nper, n);
            // Six decimals printed: half a unit of the last digit, and the
            // end-to-end test's 1e-6 of the engine.
            ASSERT_TRUE(p.has_stats) << o.text;
            EXPECT_NEAR(p.wal, e.wal, 1.5e-6);
            EXPECT_NEAR(p.price, e.clean100, 1.5e-6);
            EXPECT_NEAR(p.moddur, e.moddur, 1.5e-6);
            EXPECT_NEAR(p.yield, 5.5, 1e-9);
            ASSERT_EQ(p.rows.size(), 6u) << o.text;
            for (int k : {1, 2, 3, n - 2, n - 1, n}) {
                SCOPED_TRACE("period " + std::to_string(k));
                ASSERT_EQ(p.rows.count(k), 1u) << o.text;
                const Row &r = p.rows.at(k);
                EXPECT_EQ(r.date, e.date.at(k - 1));
                // Cents printed: half a cent, and the run test's 0.01.
                EXPECT_NEAR(r.interest, e.interest.at(k - 1), 0.015);
                EXPECT_NEAR(r.principal, e.principal.at(k - 1), 0.015);
                EXPECT_NEAR(r.balance, e.balance.at(k - 1), 0.015);
            }
        }
    }
}

// Bad command lines stop with the usage (exit code 2) before any deal is
// opened; a directory without the deal fails to open it (1).
TEST(RunDeal, RefusedCommandLines)
{
    struct Case {
        const char *args;
        int rc;
        const char *msg;
    } cases[] = {
        {"abc", 2, "usage: "},
        {"-1", 2, "usage: "},
        {"100.5", 2, "usage: "},
        {"6x", 2, "usage: "},
        {"nan", 2, "usage: "},
        {"6 dir extra", 2, "usage: "},
        {"6 /nonexistent-deal-dir", 1, "run_deal: deal TEST1 did not open"},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.args);
        const Output o = run_deal(cs.args);
        EXPECT_EQ(o.rc, cs.rc) << o.text;
        EXPECT_NE(o.text.find(cs.msg), std::string::npos) << o.text;
    }
}

} // namespace
