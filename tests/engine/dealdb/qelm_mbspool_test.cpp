// The public agency pool loops over a fake pool walk that records each call
// and sets the stop flag where a row asks it to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/runtime/cmoerr.h"
#include "support/mbspool_double.h"

namespace {

struct Fatal {
    std::string msg;
};
void throw_fatal(const char *msg) { throw Fatal{msg}; }

int host_callback(QELMMISC *, int, void *, const char *, const char *, const char *) { return 0; }

struct Walk {
    int agency, yymm;
};

class PoolLoop : public ::testing::Test {
protected:
    std::vector<Walk> walks;
    int stop_at_agency = -99;
    void SetUp() override
    {
        saved_ = gDeadErrdieFcn;
        gDeadErrdieFcn = throw_fatal;
        testsupport::pool_walk_hook = [this](QELMMISC *miscp, const char *dirs, int agency, int yymm,
                                             QELM_MBSPOOL_CALLBACK cb, int *stopp) {
            EXPECT_EQ(miscp, &misc_);
            EXPECT_STREQ(dirs, "/deals/");
            EXPECT_EQ(cb, host_callback);
            walks.push_back({agency, yymm});
            if (agency == stop_at_agency) *stopp = 1;
            return 10 + agency; // pools walked
        };
    }
    void TearDown() override
    {
        testsupport::pool_walk_hook = nullptr;
        gDeadErrdieFcn = saved_;
    }
    int loop(int agency, int yymm) { return qelm_mbspool_loop(&misc_, "/deals/", agency, yymm, host_callback); }
    int run(int agency, int64_t asof) { return qelm_run_mbspool_loop(&misc_, "/deals/", agency, asof, host_callback); }

private:
    QELMMISC misc_{};
    void (*saved_)(const char *) = nullptr;
};

TEST_F(PoolLoop, AllAgenciesWalkInOrderUntilTheCallbackStops)
{
    struct Row {
        const char *name;
        int stop_at;
        std::vector<int> agencies;
        int total;
    } rows[] = {
        {"no stop", -99, {1, 2, 0, 7}, 11 + 12 + 10 + 17},
        {"stop after FHLMC", 2, {1, 2}, 11 + 12},
        {"stop after the first", 1, {1}, 11},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        walks.clear();
        stop_at_agency = r.stop_at;
        EXPECT_EQ(loop(-1, 1902), r.total);
        ASSERT_EQ(walks.size(), r.agencies.size());
        for (size_t i = 0; i < walks.size(); i++) {
            EXPECT_EQ(walks[i].agency, r.agencies[i]);
            EXPECT_EQ(walks[i].yymm, 1902);
        }
    }
}

TEST_F(PoolLoop, OneAgencyIsOneWalk)
{
    stop_at_agency = 9;
    EXPECT_EQ(loop(9, 0), 19);
    ASSERT_EQ(walks.size(), 1u);
    EXPECT_EQ(walks[0].agency, 9);
    EXPECT_EQ(walks[0].yymm, 0);
}

TEST_F(PoolLoop, AsOfDateBecomesTheMonth)
{
    struct Row {
        int64_t asof;
        int yymm;
    } rows[] = {
        {20190230, 1902}, // any day 1 to 31 passes, whatever the month
        {20190131, 1901},
        {19700101, 7001},
        {21991231, 9912},
        {0, 0},
        {9999, 9999},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.asof);
        walks.clear();
        EXPECT_EQ(run(1, r.asof), 11);
        ASSERT_EQ(walks.size(), 1u);
        EXPECT_EQ(walks[0].yymm, r.yymm);
    }
}

TEST_F(PoolLoop, InvalidAsOfDateIsFatal)
{
    for (int64_t asof : {20191301LL, 19691231LL, 22000101LL, 20190100LL, 20190132LL, 1902LL}) {
        SCOPED_TRACE(asof);
        walks.clear();
        try {
            run(-1, asof);
            ADD_FAILURE() << "no error";
        } catch (const Fatal &f) {
            EXPECT_EQ(f.msg, "QELM_RUN_MBSPOOL_LOOP: Invalid asof date");
        }
        EXPECT_TRUE(walks.empty());
    }
}

TEST_F(PoolLoop, WithoutAPoolWalkTheLoopIsNotYetSupported)
{
    testsupport::pool_walk_hook = nullptr;
    try {
        loop(1, 1902);
        ADD_FAILURE() << "no error";
    } catch (const Fatal &f) {
        EXPECT_EQ(f.msg, "cm_mbspool_loop: not yet supported");
    }
}

} // namespace
