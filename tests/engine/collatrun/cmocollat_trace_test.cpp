// The pool trace of the time-series collateral run: asked for by the flag
// digit 1000 of the debug settings' first level (cmo_talk_a_lot), written
// through the host's debug I/O function for the periods and dates of the
// trace's windows, one line per pool period:
//   "\n<deal> <pool>[,<tranche>] @<t> P=<principal> I=<interest> <rate>% <balance before>"
// Expected values come from the thin deal's independent script
// (tests/data/thin/expected_figures.py, figures_cpr6_mode1.txt).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/cfrun/cmoi_talk.h"

#include "support/fixture_run.h"
#include "support/rule_trace.h"
#include "support/thin_figures.h"

namespace {

struct PoolLine {
    std::string deal, label;
    double prin, intr, rate, bal;
};

// The pool-trace lines of a collected trace.
std::vector<PoolLine> pool_lines(const std::string &trace)
{
    std::vector<PoolLine> out;
    size_t at = 0;
    while ((at = trace.find(" P=", at)) != std::string::npos) {
        const size_t start = trace.rfind('\n', at) + 1;
        const size_t end = trace.find('\n', at);
        const std::string line = trace.substr(start, end == std::string::npos ? std::string::npos : end - start);
        at = end == std::string::npos ? trace.size() : end;
        // "<deal> <label> P=...": the label (pool, tranche, period) as written.
        const size_t sp = line.find(' '), p = line.find(" P=");
        if (sp == std::string::npos || p == std::string::npos || p < sp) continue;
        PoolLine l{};
        l.deal = line.substr(0, sp);
        l.label = line.substr(sp + 1, p - sp - 1);
        if (sscanf(line.c_str() + p, " P=%lf I=%lf %lf%% %lf", &l.prin, &l.intr, &l.rate, &l.bal) != 4) continue;
        out.push_back(l);
    }
    return out;
}

struct Expect {
    std::string label;
    double prin, intr, rate, bal;
};

std::vector<PoolLine> traced_run(const char *folder, const char *deal, int level)
{
    testsupport::FixtureDeal d(folder, deal);
    EXPECT_NE(d.h, nullptr) << d.open_msg();
    if (!d.h) return {};
    std::string trace;
    testsupport::rule_trace_target() = &trace;
    qelm_set_dbg_io_fcn(d.h, testsupport::collect_rule_trace, 1, 2, 0, 99999999, 1);
    cmo_talk_a_lot(d.c, level, 2, 0, 99999999);
    const int rc = d.run_cpr(6.0);
    testsupport::rule_trace_target() = nullptr;
    EXPECT_EQ(rc, 0) << d.msg();
    return pool_lines(trace);
}

void expect_lines(const std::vector<PoolLine> &got, const std::string &deal, const std::vector<Expect> &want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        SCOPED_TRACE("line " + std::to_string(i));
        EXPECT_EQ(got[i].deal, deal);
        EXPECT_EQ(got[i].label, want[i].label);
        EXPECT_NEAR(got[i].prin, want[i].prin, 0.015);
        EXPECT_NEAR(got[i].intr, want[i].intr, 0.015);
        EXPECT_NEAR(got[i].rate, want[i].rate, 0.0001);
        EXPECT_NEAR(got[i].bal, want[i].bal, 0.015);
    }
}

// The thin deal's own pool at its June 2020 update, CPR 6, trace window
// periods 1 and 2 (figures_cpr6_mode1.txt, pool rows 1 and 2): principal
// 9,745.10 + 48,808.50 and 9,743.46 + 48,507.37, net interest 43,541.67
// and 43,273.30 on 9,500,000.00 and 9,441,446.39, 5.5 % net.
TEST(CollatPoolTrace, TheFlagDigitTracesEachPoolPeriodInTheWindow)
{
    expect_lines(traced_run("thin", "TEST1", 1001), "TEST1",
                 {{"   POOL1 @  1", 9745.10 + 48808.50, 43541.67, 5.5, 9500000.00},
                  {"   POOL1 @  2", 9743.46 + 48507.37, 43273.30, 5.5, 9441446.39}});
    // The same settings without the flag digit trace the rules, not the pools.
    EXPECT_TRUE(traced_run("thin", "TEST1", 1).empty());
}

// RESEC1's pool is half of the child TEST1's tranche A: its line names the
// pool and its tranche, and carries half of A's principal and interest on
// half of A's balance (5,500,000 at the update, then the script's end
// balance of period 1).
TEST(CollatPoolTrace, APoolBackedByAChildDealNamesItsTranche)
{
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6_mode1.txt");
    const testsupport::Expected &a = fig.tr.at("A");
    ASSERT_GE(a.principal.size(), 2u);
    expect_lines(traced_run("resec", "RESEC1", 1001), "RESEC1",
                 {{"   TEST1,       A @  1", 0.5 * a.principal[0], 0.5 * a.interest[0], 5.5, 0.5 * 5500000.0},
                  {"   TEST1,       A @  2", 0.5 * a.principal[1], 0.5 * a.interest[1], 5.5, 0.5 * a.balance[0]}});
}

} // namespace
