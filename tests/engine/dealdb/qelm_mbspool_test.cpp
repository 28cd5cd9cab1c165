// The public agency pool loops over the pool-data files of tests/data/mbspool
// (FNMA header and 1994 history file: pools 123456 and 123458 with data,
// 123457 in the header only) and its FNMA master deal M#MASTER. Each call of
// the host's callback is recorded: the month, the pools it was handed and
// the message texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/collat/cmocollat.h"
#include "engine/dealdb/qelm_mbspool.h"
#include "engine/runtime/cmoerr.h"
#include "support/qelm_misc.h"

namespace {

struct Fatal {
    std::string msg;
};
void throw_fatal(const char *msg) { throw Fatal{msg}; }

struct Call {
    int yymm;
    std::vector<std::string> pools; // pool numbers
    std::vector<double> balances;   // current balances
    std::string msg;
};
std::vector<Call> g_calls;
int g_stop_after = 0; // nonzero: the callback asks to stop at that call

int host_callback(QELMMISC *, int yymm, void *poolsp, const char *msg, const char *, const char *)
{
    Call c{yymm, {}, {}, msg ? msg : ""};
    for (const POOL_INFO *pip = static_cast<const POOL_INFO *>(poolsp); pip; pip = pip->pi_nextp) {
        c.pools.push_back(pip->pi_pnum);
        c.balances.push_back(pip->pi_curbal);
    }
    g_calls.push_back(c);
    return g_stop_after != 0 && (int)g_calls.size() >= g_stop_after;
}

class PoolLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = gDeadErrdieFcn;
        gDeadErrdieFcn = throw_fatal;
        g_calls.clear();
        g_stop_after = 0;
        qelm_setup_qelmmiscp(&misc_, QELMMISC_SETUP_MINIMAL);
        const std::string dir = std::string(TEST_DATA_DIR) + "/mbspool/";
        dirs_ = dir + "cdi " + dir + "cdu";
    }
    void TearDown() override
    {
        testsupport::release_misc_texts(misc_);
        gDeadErrdieFcn = saved_;
    }
    int loop(int agency, int yymm) { return qelm_mbspool_loop(&misc_, dirs_.c_str(), agency, yymm, host_callback); }
    int run(int agency, int64_t asof)
    {
        return qelm_run_mbspool_loop(&misc_, dirs_.c_str(), agency, asof, host_callback);
    }
    // The two FNMA pools with data, each handed alone, at their balances
    // (original balance × the month's factor).
    void expect_fnma_pools(int yymm, double bal1, double bal2)
    {
        ASSERT_GE(g_calls.size(), 2u);
        for (int i = 0; i < 2; i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(g_calls[i].yymm, yymm);
            EXPECT_EQ(g_calls[i].msg, "");
            ASSERT_EQ(g_calls[i].pools.size(), 1u);
            EXPECT_EQ(g_calls[i].pools[0], i == 0 ? "123456" : "123458");
            EXPECT_NEAR(g_calls[i].balances[0], i == 0 ? bal1 : bal2, 1e-6);
        }
    }

    QELMMISC misc_{};
    std::string dirs_;

private:
    void (*saved_)(const char *) = nullptr;
};

TEST_F(PoolLoop, OneAgencyWalksEveryPoolOfTheMonthInFileOrder)
{
    int stop = 0;
    // 123457 has no record in the 1994 file: it is skipped.
    EXPECT_EQ(cm_mbspool_loop(&misc_, dirs_.c_str(), 1, 9407, host_callback, &stop), 2);
    EXPECT_EQ(stop, 0);
    ASSERT_EQ(g_calls.size(), 2u);
    expect_fnma_pools(9407, 1000000.0 * 0.95, 500000.0 * 0.966);

    // Without the host's options the walk opens the master deal with a
    // block of its own (released with the walk).
    g_calls.clear();
    EXPECT_EQ(cm_mbspool_loop(nullptr, dirs_.c_str(), 1, 9407, host_callback, &stop), 2);
    expect_fnma_pools(9407, 950000.0, 483000.0);
}

TEST_F(PoolLoop, AllAgenciesStartWithFnmaAndStopWhenAWalkEnds)
{
    // FNMA's two pools, then FHLMC, whose master deal is missing: its
    // failure reaches the callback as month 0 with a message and ends the
    // loop before GNMA.
    EXPECT_EQ(loop(-1, 9407), 2);
    ASSERT_EQ(g_calls.size(), 3u);
    expect_fnma_pools(9407, 950000.0, 483000.0);
    EXPECT_EQ(g_calls[2].yymm, 0);
    EXPECT_TRUE(g_calls[2].pools.empty());
    EXPECT_NE(g_calls[2].msg, "");

    // A callback that asks to stop at the first pool ends every walk.
    g_calls.clear();
    g_stop_after = 1;
    EXPECT_EQ(loop(-1, 9407), 1);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].pools, std::vector<std::string>{"123456"});
}

TEST_F(PoolLoop, MonthsOfTheWalk)
{
    struct Row {
        const char *name;
        int64_t asof;
        int yymm;            // the month the callback is given
        double bal1, bal2;   // 123456 and 123458 in that month
    } rows[] = {
        {"January", 19940131, 9401, 1000000.0 * 0.98, 500000.0 * 0.99},
        // 9999: today's year back to the latest year with history data,
        // 1994, whose file holds all twelve months.
        {"latest", 9999, 9412, 1000000.0 * 0.925, 500000.0 * 0.946},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        g_calls.clear();
        EXPECT_EQ(run(1, r.asof), 2);
        ASSERT_EQ(g_calls.size(), 2u);
        expect_fnma_pools(r.yymm, r.bal1, r.bal2);
    }
}

TEST_F(PoolLoop, FailuresReachTheCallback)
{
    struct Row {
        const char *name;
        int agency, yymm;
        const char *msg;
        int stop; // the done flag afterwards
    } rows[] = {
        {"unknown agency", 5, 9407, "bad agency type", 0},
        // No history file for 1995.
        {"missing year", 1, 9507, "Missing annual history file (.DAT)", 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        g_calls.clear();
        int stop = 0;
        EXPECT_EQ(cm_mbspool_loop(&misc_, dirs_.c_str(), r.agency, r.yymm, host_callback, &stop), 0);
        EXPECT_EQ(stop, r.stop);
        ASSERT_EQ(g_calls.size(), 1u);
        EXPECT_EQ(g_calls[0].yymm, 0);
        EXPECT_TRUE(g_calls[0].pools.empty());
        EXPECT_NE(g_calls[0].msg.find(r.msg), std::string::npos) << g_calls[0].msg;
    }
}

TEST_F(PoolLoop, InvalidAsOfDateIsFatal)
{
    for (int64_t asof : {20191301LL, 19691231LL, 22000101LL, 20190100LL, 20190132LL, 1902LL}) {
        SCOPED_TRACE(asof);
        g_calls.clear();
        try {
            run(-1, asof);
            ADD_FAILURE() << "no error";
        } catch (const Fatal &f) {
            EXPECT_EQ(f.msg, "QELM_RUN_MBSPOOL_LOOP: Invalid asof date");
        }
        EXPECT_TRUE(g_calls.empty());
    }
}

} // namespace
