// HEDGE(hedge, kind [, leg ...]) over a hand-built swap of two legs, each
// following a tranche of one block whose interest payment is the leg's
// amount of the period: the deal pays 100 on leg 0 and receives 30 on leg 1.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "engine/lang/cmodeclare.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "engine/waterfall/cmorules_hedge.h"
#include "support/deal_record.h"
#include "tests/support/hedge_deal.h"
#include "tests/support/payrule_deal.h"

namespace {

enum { OPTIMAL_PMT = 0, ACTUAL_PMT = 1, TERMINATION_DATE = 2 };
constexpr int kHedgeFcn = 47; // HEDGE's place in the exp family, which starts at 0

// The deal pays 100 on leg 0 and receives 30 on leg 1.
struct SwapDeal : testsupport::HedgeDeal {
    SwapDeal()
    {
        leg(PAYS, 100);
        leg(RECEIVES, 30);
    }
    double hedge_fcn(std::vector<double> args, std::string *err)
    {
        double v = -1e99;
        const int jump = deal.trapped([&] { v = cm_eval_hedge_fcn(c, kHedgeFcn, args.data(), (int)args.size()); });
        *err = jump ? deal.msg() : "";
        return v;
    }
};

TEST(HedgeFunction, NetPaymentsOverAllOrListedLegs)
{
    SwapDeal d;
    struct Row {
        std::vector<double> args;
        double want;
    } const rows[] = {
        {{0, OPTIMAL_PMT}, 30.0 - 100.0}, // all legs: received plus, paid minus
        {{0, OPTIMAL_PMT, 1}, 30.0},      // listed legs count as plus
        {{0, OPTIMAL_PMT, 0, 1}, 130.0},
        {{0, OPTIMAL_PMT, 0, 0}, 200.0},  // a leg listed twice counts twice
        {{0, ACTUAL_PMT}, 0.0},           // nothing paid yet
        {{0, TERMINATION_DATE}, 0.0},     // no termination date
        {{0, 7}, 0.0},                    // any other kind
    };
    for (const Row &r : rows) {
        std::string err;
        EXPECT_DOUBLE_EQ(d.hedge_fcn(r.args, &err), r.want) << ::testing::PrintToString(r.args);
        EXPECT_EQ(err, "");
    }
    // Once a quarter of leg 0 and all of leg 1 are paid, the actual payments net to 30 - 25.
    ASSERT_EQ(d.deal.trapped([&] {
                  cm_hedge_makepmt(d.c, &d.hedge, &d.legs[0], 0, 0.25);
                  cm_hedge_makepmt(d.c, &d.hedge, &d.legs[1], 0, 1.0);
              }),
              0)
        << d.deal.msg();
    std::string err;
    EXPECT_DOUBLE_EQ(d.hedge_fcn({0, ACTUAL_PMT}, &err), 5.0) << err;
    EXPECT_DOUBLE_EQ(d.hedge_fcn({0, ACTUAL_PMT, 0}, &err), 25.0) << err;
}

// A terminated hedge: its ordinary legs no longer count in the optimal
// payment; the termination date is reported as given.
TEST(HedgeFunction, TerminatedHedge)
{
    SwapDeal d;
    d.hedge.hedge_termination_date = 20210301;
    std::string err;
    EXPECT_EQ(d.hedge_fcn({0, TERMINATION_DATE}, &err), 20210301.0) << err;
    EXPECT_EQ(d.hedge_fcn({0, OPTIMAL_PMT}, &err), 0.0) << err;
    SwapDeal e; // the legs' amounts are worked out once a period: a new period
    e.hedge.hedge_termination_date = 20210326; // the day after the current date
    EXPECT_DOUBLE_EQ(e.hedge_fcn({0, OPTIMAL_PMT}, &err), -70.0) << err;
}

// Computed for an error check, the legs' amounts leave no trace: the
// period's computation is still to come afterwards.
TEST(HedgeFunction, ErrorCheckLeavesTheLegsAlone)
{
    SwapDeal d;
    double v = 0;
    ASSERT_EQ(d.deal.trapped([&] {
                  CmoCheck check(d.c, CM_ERRLEVEL_FATAL);
                  ASSERT_TRUE(check.active());
                  double args[] = {0, OPTIMAL_PMT};
                  v = cm_eval_hedge_fcn(d.c, kHedgeFcn, args, 2);
              }),
              0)
        << d.deal.msg();
    EXPECT_DOUBLE_EQ(v, -70.0);
    for (HEDGE_LEG &l : d.legs) EXPECT_EQ(cm_hleg_run(d.c, &l)->hr_state & HLEG_COMPUTED, 0u) << l.hleg_name;
    // Outside a check the computation stays.
    std::string err;
    d.hedge_fcn({0, OPTIMAL_PMT}, &err);
    for (HEDGE_LEG &l : d.legs) EXPECT_NE(cm_hleg_run(d.c, &l)->hr_state & HLEG_COMPUTED, 0u) << l.hleg_name;
}

TEST(HedgeFunction, BadArgumentsAreRefused)
{
    SwapDeal d;
    struct Row {
        std::vector<double> args;
        const char *msg;
    } const rows[] = {
        {{0}, "HEDGE() expects at least 2 args, but only 1 passed"},
        {{5, OPTIMAL_PMT}, "bad hedge no - 5"},
        {{0, OPTIMAL_PMT, 2}, "bad hedge legno - 2"},
    };
    for (const Row &r : rows) {
        std::string err;
        d.hedge_fcn(r.args, &err);
        EXPECT_NE(err.find(r.msg), std::string::npos) << err;
    }
}

} // namespace
