// A handle that keeps its scenarios: statistics of a scenario asked for
// after another scenario's run use that scenario's own final periods.
//
// The thin deal (TEST1) at issue, its tranche A retired by the independent
// script tests/data/thin/expected_figures.py (--mode 0): in period 137 at
// 6 % CPR (WAL 5.034098) and in period 30 at 30 % CPR (WAL 1.081950).
#include <gtest/gtest.h>

#include <utility>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "support/fixture_run.h"

namespace {

TEST(KeptScenarios, EachScenarioMaturesWhereItsOwnRunPaidLast)
{
    testsupport::FixtureDeal d("thin", "TEST1", 0, 20200130);
    d.h->qelm_retain_scenarios = 1;
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    d.h->qelm_ith_scenario = 1;
    ASSERT_EQ(d.run_cpr(30.0), 0) << d.msg();
    struct Case {
        int scenario, matures;
        double wal;
    };
    // Scenario 1 just run, then 0 from its store, then 1 again.
    for (const Case &c : {Case{1, 30, 1.081950}, Case{0, 137, 5.034098}, Case{1, 30, 1.081950}}) {
        SCOPED_TRACE(c.scenario);
        d.h->qelm_ith_scenario = c.scenario;
        ASSERT_EQ(qelm_stats(d.h, 1, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
        EXPECT_EQ(d.h->qelmt_princ_matures, c.matures);
        EXPECT_NEAR(d.h->qelmt_wal, c.wal, 5e-7);
    }
}

// The terminate fixture (the thin deal from its update month, first run
// period paid 20200725) with the host's termination date 20250625 for
// scenario 0 and 20230625 for scenario 1: run periods 60 and 36 by count
// of months. The termination record a host reads follows the scenario.
TEST(KeptScenarios, TheTerminationPeriodFollowsTheScenariosDate)
{
    testsupport::FixtureDeal d("terminate");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    d.h->qelm_retain_scenarios = 1;
    QELM_ADDL_INFO &b = *d.h->qelm_addl_infop;
    // The date is the deal's: set while a scenario is current, it is that
    // scenario's. Scenario 1 runs first with 0's date, then again with its own.
    for (const auto &[scen, date] : {std::pair{0, 20250625L}, std::pair{1, 20250625L}, std::pair{1, 20230625L}}) {
        d.h->qelm_ith_scenario = scen;
        b.inpval_date = date;
        ASSERT_EQ(qelm_addl_info(d.h, QELMADDLINFO_SET_DEAL_TERMINATE_DATE, 0), 0) << b.retval_errmsg;
        b.inpval_date = 0;
        ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    }
    struct Case {
        int scenario;
        long date;
        int npers;
    };
    for (const Case &c : {Case{0, 20250625L, 60}, Case{1, 20230625L, 36}}) {
        SCOPED_TRACE(c.scenario);
        d.h->qelm_ith_scenario = c.scenario;
        ASSERT_EQ(qelm_stats(d.h, 1, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
        ASSERT_EQ(qelm_addl_info(d.h, QELMADDLINFO_GET_DEAL_TERMINATE_INFO, 0), 0) << b.retval_errmsg;
        const auto *rec = (const QELM_DEAL_TERMINATE_INFO *)b.retval_ptr;
        EXPECT_EQ(rec->qelmdti_terminate_date, c.date);
        EXPECT_EQ(rec->qelmdti_npers_to_terminate, c.npers);
    }
}

} // namespace
