// The host's one-period information callback on the thin deal
// (tests/data/thin/) at 6% CPR: its stages in each period (2 before the
// collateral intake, 4 after it, 1 at the end) as the flag selects them,
// the deal's markers while it runs, a result of 1 at the end of a period
// ending the run, any other result refused, and an error the host raises
// from inside (error flag 99).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/fixture_run.h"

namespace {

struct Call {
    int period, stage, month;
    bool marked; // the deal recorded the stage and the date
};

std::vector<Call> g_calls;
int g_end_at = 0;       // the stage-1 call (from 1) that answers g_answer
int g_answer = 0;
bool g_raise = false;   // the first call raises an error for the host

int info_fcn(QELM *h, int64_t date, int period, int month, int stage)
{
    CMO *c = h->qelm_cmop;
    g_calls.push_back({period, stage, month,
                       c->cmo_in_info_1period_fcn == stage && c->cmo_info_1period_date == date && date == c->cmo_curdate});
    if (g_raise) {
        cm_set_error(c, "host stops the run");
        cm_cmoerrp(c)->cmoerr_errflag = CMOERR_FLAG_USER_RAISED;
        return 0;
    }
    int ends = 0;
    for (const Call &k : g_calls) ends += k.stage == 1;
    return stage == 1 && ends == g_end_at ? g_answer : 0;
}

struct CallbackRun {
    testsupport::FixtureDeal d{"thin"};
    explicit CallbackRun(int flag, int end_at = 0, int answer = 0, bool raise = false)
    {
        g_calls.clear();
        g_end_at = end_at, g_answer = answer, g_raise = raise;
        if (!d.h) return;
        d.h->qelm_info_1period_fcn = (void *)info_fcn;
        d.h->qelm_info_1period_flag = flag;
    }
};

// Each stage bit on its own and all three: the stages come in the order
// 2, 4, 1 in every period, with the deal's markers set, and the month
// counts the run's periods from 1.
TEST(InfoCallback, StagesInEachPeriod)
{
    int periods = 0;
    for (int flag : {7, 1, 2, 4}) {
        SCOPED_TRACE(flag);
        CallbackRun r(flag);
        ASSERT_NE(r.d.h, nullptr) << r.d.open_msg();
        ASSERT_EQ(r.d.run_cpr(6.0), 0) << r.d.msg();
        const int first = r.d.c->cmo_first_curper;
        if (flag == 7) periods = (int)g_calls.size() / 3;
        ASSERT_GT(periods, 10);
        std::vector<int> order = flag == 7 ? std::vector<int>{2, 4, 1} : std::vector<int>{flag};
        ASSERT_EQ(g_calls.size(), order.size() * periods);
        for (size_t i = 0; i < g_calls.size(); i++) {
            const Call &k = g_calls[i];
            EXPECT_EQ(k.stage, order[i % order.size()]);
            EXPECT_EQ(k.period, first + (int)(i / order.size()));
            EXPECT_EQ(k.month, 1 + (int)(i / order.size()));
            EXPECT_TRUE(k.marked);
        }
        EXPECT_EQ(r.d.c->cmo_in_info_1period_fcn, 0);
        EXPECT_EQ(r.d.c->cmo_info_1period_date, 0);
    }
}

// A result of 1 at the end of the fifth period ends the run there: no
// further call, and the tranches have nothing stored after it.
TEST(InfoCallback, ResultOneEndsTheRun)
{
    CallbackRun r(1, 5, 1);
    ASSERT_NE(r.d.h, nullptr) << r.d.open_msg();
    ASSERT_EQ(r.d.run_cpr(6.0), 0) << r.d.msg();
    ASSERT_EQ(g_calls.size(), 5u);
    CMO *c = r.d.c;
    const int p5 = c->cmo_first_curper + 4;
    cm_read_tranche_extended(c, 1, p5, 0, 1.0);
    EXPECT_GT(c->cmo_dskiot[1], 0.0); // A's interest of the fifth period
    cm_read_tranche_extended(c, 1, p5 + 1, 0, 1.0);
    EXPECT_EQ(c->cmo_dskiot[1], 0.0);
    EXPECT_EQ(c->cmo_dskiot[0], 0.0);
}

// Any other non-zero result at the end of a period is fatal; an error the
// host raises from inside ends the run with its message.
TEST(InfoCallback, UnknownResultsAndHostErrors)
{
    {
        CallbackRun r(1, 2, 2);
        ASSERT_NE(r.d.h, nullptr) << r.d.open_msg();
        EXPECT_NE(r.d.run_cpr(6.0), 0);
        EXPECT_EQ(r.d.msg(), "CM_PAY_1_PERIOD: User's qelm_info_1period_fcn returned unknown value.");
        EXPECT_EQ(g_calls.size(), 2u);
    }
    {
        CallbackRun r(2, 0, 0, true);
        ASSERT_NE(r.d.h, nullptr) << r.d.open_msg();
        EXPECT_NE(r.d.run_cpr(6.0), 0);
        EXPECT_EQ(r.d.msg(), "host stops the run");
        EXPECT_EQ(g_calls.size(), 1u);
        EXPECT_EQ(r.d.c->cmo_in_info_1period_fcn, 0);
    }
}

} // namespace

namespace {

int g_fail_at = 0; // the period (counted from 1) in which the host breaks a collar

// The collar list stands only between the periods' rules (whose collar
// checks are not part of this test): the host clears it before the intake
// and gives it back, with a broken collar in the chosen period, at the end.
int collar_fcn(QELM *h, int64_t, int, int month, int stage)
{
    CMO *c = h->qelm_cmop;
    c->cmo_n_collar_blocks = stage == 1 ? 1 : 0;
    if (stage == 1 && month == g_fail_at) c->cmo_collar_failed = 1;
    if (stage == 1) g_calls.push_back({month, stage, month, true});
    return 0;
}

// A collar analysis: a collar broken from the collar start period on ends
// the run at the end of that period; one broken before it is forgotten.
// The start is the first period, moved on by the months the deal's update
// lies before its base update.
TEST(CollarTest, BrokenCollarEndsTheRunFromTheStartPeriod)
{
    struct Row {
        int months_after_base, fail_at;
        size_t periods; // periods run
    } rows[] = {{0, 5, 5}, {-10, 5, 0}, {-10, 11, 11}};
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.months_after_base) + " " + std::to_string(r.fail_at));
        testsupport::FixtureDeal d("thin");
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        g_calls.clear();
        g_fail_at = r.fail_at;
        d.h->qelm_info_1period_fcn = (void *)collar_fcn;
        d.h->qelm_info_1period_flag = 3;
        d.c->cmo_n_collar_blocks = 1;
        d.c->cmo_cdu_months_after_base = r.months_after_base;
        ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
        if (r.periods) {
            EXPECT_EQ(g_calls.size(), r.periods);
        } else {
            EXPECT_GT(g_calls.size(), 100u); // forgotten: the run goes on to its end
        }
        d.c->cmo_n_collar_blocks = 0;
    }
}

} // namespace
