// Two handles of the same deal, each on a thread of its own, running at the
// same time: each opens the deal, runs a few scenarios, frees the handle and
// opens it again, and every stored tranche flow and every statistic it gets
// is, bit for bit, what one handle alone gets on the calling thread. One
// deal (tests/data/handles) has three pools of not-round balances, coupons
// and terms under two sequential tranches, the other (tests/data/fltinv) a
// floater and an inverse floater on an index path that moves every month;
// the scenarios move their speeds period by period, one with defaults and
// losses, and each deal is settled at issue and from its update month.
// Under the thread sanitizer, any state the handles share without a lock is
// reported as a race.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <latch>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/fixture_run.h"

namespace {

using testsupport::FixtureDeal;

// A deal and its settlement; a deal with floating tranches runs on an
// index path of its own.
struct Settle {
    const char *name, *tag;
    const char *folder, *deal;
    int mode;
    long date;
    bool floating;
};

const Settle kIssue{"the pools at issue", "Issue", "handles", "HANDLES1", 0, 20200130, false};
const Settle kUpdate{"the pools from the update month", "Update", "handles", "HANDLES1", 1, 20200630, false};
const Settle kFloatIssue{"the floaters at issue", "FloatIssue", "fltinv", "TEST1", 0, 20200130, true};
const Settle kFloatUpdate{"the floaters from the update month", "FloatUpdate", "fltinv", "TEST1", 1, 20201230, true};

// A speed path that moves every period, and defaults that move too.
std::vector<double> moving(double start, double step, double wave, int n)
{
    std::vector<double> v((size_t)n + 1, 0.0);
    for (int k = 1; k <= n; k++) v[(size_t)k] = start + step * k + wave * std::sin(0.37 * k);
    return v;
}

struct Scenario {
    int speed_type;
    std::vector<double> speeds; // element 0 unused
    std::vector<double> cdr;    // empty: no defaults
};

const std::vector<Scenario> &scenarios()
{
    static const std::vector<Scenario> s = {
        {QELMSPDT_CPR, moving(3.7, 0.043, 1.9, 360), {}},
        {QELMSPDT_PSA, moving(137.5, -0.11, 23.0, 360), {}},
        {QELMSPDT_CPR, moving(11.3, -0.017, 2.6, 360), moving(0.83, 0.004, 0.31, 360)},
        {QELMSPDT_CPR, {0.0, 7.25}, {}},
    };
    return s;
}

double gSeverity[2] = {0.0, 37.5};

// The index forecast: a path that moves every month, the same on every
// thread (the callback keeps nothing of its own).
void moving_index(QELM *qelmp, int index_no)
{
    std::vector<double> v = moving(1.85, 0.0061, 0.43, 360);
    v[0] = 1.85;
    qelm_index_set(qelmp, index_no, (int)v.size(), v.data());
}

// Appends the raw bytes of values to out.
void put(std::string &out, const double *v, size_t n) { out.append(reinterpret_cast<const char *>(v), n * sizeof(double)); }

// One handle's life: opens the deal, runs every scenario and keeps, for
// each, every tranche's stored flows of every period and its statistics
// at a yield and at a price, as raw bytes; frees the handle. A failure is
// returned as text in place of the figures.
std::string figures_of(const Settle &settle)
{
    FixtureDeal d(settle.folder, settle.deal, settle.mode, settle.date);
    if (!d.h) return "open failed: " + d.open_msg();
    std::string out;
    for (const Scenario &s : scenarios()) {
        CFASSUM &a = d.h->qelm_cfassum;
        std::vector<double> cdr = s.cdr;
        a.cfa_loss_type = cdr.empty() ? 0 : 12;
        a.cfa_loss_n_defaults = cdr.empty() ? 0 : (int)cdr.size() - 1;
        a.cfa_loss_vdefaults = cdr.empty() ? nullptr : cdr.data();
        a.cfa_loss_n_severity = cdr.empty() ? 0 : 1;
        a.cfa_loss_vseverity = cdr.empty() ? nullptr : gSeverity;
        std::vector<double> v = s.speeds;
        qelm_cashflows(d.h, 0, s.speed_type, (int)v.size() - 1, v.data(), nullptr,
                       settle.floating ? moving_index : nullptr, QELMCFS_MEMSTORE, nullptr);
        a.cfa_loss_type = 0;
        a.cfa_loss_n_defaults = a.cfa_loss_n_severity = 0;
        a.cfa_loss_vdefaults = a.cfa_loss_vseverity = nullptr;
        if (cm_cmoerrp(d.c)->cmoerr_errflag) return "run failed: " + d.msg();
        for (int t = 1; t <= d.c->cmo_ntranches; t++) {
            for (int p = d.c->cmo_first_curper; p <= d.c->cmo_last_curper; p++) {
                cm_read_tranche_extended(d.c, t, p, 0, 1.0);
                put(out, d.c->cmo_dskiot, 4);
            }
            // A tranche without a balance to price (a residual) gives its
            // failure, the same on every thread.
            const double rc_yield = qelm_stats(d.h, t, 0.0, QELMPY_YIELD, 5.35);
            const double at_yield[] = {rc_yield,        d.h->qelmt_fullprice, d.h->qelmt_accrued,
                                       d.h->qelmt_wal,  d.h->qelmt_moddur,    d.h->qelmt_convexity};
            put(out, at_yield, std::size(at_yield));
            const double at_price[] = {(double)qelm_stats(d.h, t, 0.0, QELMPY_PRICE, 99.40625), d.h->qelmt_yield};
            put(out, at_price, std::size(at_price));
        }
    }
    return out;
}

// Where two figure strings first differ (for the failure message).
std::string first_difference(const std::string &a, const std::string &b)
{
    if (a.size() != b.size()) return "lengths " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    for (size_t i = 0; i < a.size(); i += sizeof(double))
        if (std::memcmp(a.data() + i, b.data() + i, sizeof(double)) != 0) {
            double x, y;
            std::memcpy(&x, a.data() + i, sizeof x);
            std::memcpy(&y, b.data() + i, sizeof y);
            return "figure " + std::to_string(i / sizeof(double)) + ": " + std::to_string(x) + " against " +
                   std::to_string(y) + " alone";
        }
    return "none";
}

struct Pair {
    const Settle *first, *second;
};

void PrintTo(const Pair &p, std::ostream *os) { *os << p.first->name << " and " << p.second->name; }

class HandlesConcurrent : public ::testing::TestWithParam<Pair> {};

TEST_P(HandlesConcurrent, TwoThreadsGetTheFiguresOfOneHandleAlone)
{
    const Pair &pair = GetParam();
    const std::string alone_first = figures_of(*pair.first), alone_second = figures_of(*pair.second);
    ASSERT_GT(alone_first.size(), 1000u) << alone_first;
    ASSERT_GT(alone_second.size(), 1000u) << alone_second;

    // Each thread opens, runs, frees and opens again; both start together.
    constexpr int kLives = 2;
    std::string got[2][kLives];
    std::latch start(2);
    auto lane = [&](int i, const Settle &settle) {
        start.arrive_and_wait();
        for (int life = 0; life < kLives; life++) got[i][life] = figures_of(settle);
    };
    std::thread one(lane, 0, std::cref(*pair.first)), two(lane, 1, std::cref(*pair.second));
    one.join();
    two.join();

    for (int life = 0; life < kLives; life++) {
        EXPECT_TRUE(got[0][life] == alone_first)
            << pair.first->name << ", life " << life << ": " << first_difference(got[0][life], alone_first);
        EXPECT_TRUE(got[1][life] == alone_second)
            << pair.second->name << ", life " << life << ": " << first_difference(got[1][life], alone_second);
    }
}

INSTANTIATE_TEST_SUITE_P(Settlements, HandlesConcurrent,
                         ::testing::Values(Pair{&kIssue, &kIssue}, Pair{&kUpdate, &kUpdate}, Pair{&kIssue, &kUpdate},
                                           Pair{&kFloatIssue, &kFloatUpdate}, Pair{&kFloatUpdate, &kIssue}),
                         [](const ::testing::TestParamInfo<Pair> &info) {
                             return std::string(info.param.first->tag) + "And" + info.param.second->tag;
                         });

// The cases give figures of their own, and the scenarios figures of their
// own: the pairs above compare runs that could tell them apart.
TEST(HandlesConcurrentFixture, CasesAndScenariosGiveDifferentFigures)
{
    std::vector<std::string> got;
    for (const Settle *c : {&kIssue, &kUpdate, &kFloatIssue, &kFloatUpdate}) {
        got.push_back(figures_of(*c));
        ASSERT_GT(got.back().size(), 1000u) << c->name << ": " << got.back();
        for (size_t i = 0; i + 1 < got.size(); i++) EXPECT_NE(got[i], got.back()) << c->name;
        // Each scenario's block of figures differs from the one before.
        const std::string &f = got.back();
        const size_t block = f.size() / scenarios().size();
        for (size_t k = 1; k < scenarios().size(); k++)
            EXPECT_NE(f.compare(k * block, block, f, (k - 1) * block, block), 0) << c->name << ", scenario " << k;
    }
}

} // namespace
