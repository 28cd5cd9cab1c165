// PREPAY_SPEED(unit, months [, group]): the group's speed, its argument
// count and the TOLERANCE restriction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/collat/cmocollat.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "support/group_deal.h"

namespace {

using testsupport::GroupDeal;

// Collateral period 3: group 1 starts with 101, pays 1 scheduled and
// prepays 1: an SMM of 1 / (101 - 1) = 1 %, a CPR of 1 - 0.99^12 = 11.3615 %.
struct SpeedDeal : GroupDeal {
    std::vector<const char *> names;
    POOL_INFO pool{};
    int fcnno = 0;
    SpeedDeal()
    {
        c->cmo_collatper = 3;
        MB &mb = g[1].group_mb;
        mb.mb_vbalance[2] = 101.0;
        mb.mb_vschedprincipal[3] = 1.0;
        mb.mb_vprincipal[3] = 2.0;
        while (lcl_fcnnames_exp[fcnno] && std::string(lcl_fcnnames_exp[fcnno]) != "PREPAY_SPEED") fcnno++;
        for (int i = 0; lcl_fcnnames_exp[i]; i++) names.push_back(lcl_fcnnames_exp[i]);
        names.push_back(nullptr);
        c->cmo_fcnnames = names.data();
        c->cmo_nfcnnames = (int)names.size() - 1;
        c->cmo_fcn_start[CMO_FAMILY_EXP] = 0;
        c->cmo_mpip = &pool;
    }
    ~SpeedDeal()
    {
        c->cmo_mpip = nullptr;
        c->cmo_fcnnames = nullptr;
        c->cmo_nfcnnames = 0;
    }
    double call(std::vector<double> args) { return cm_eval_fcn_exp(c, nullptr, fcnno, args.data(), (int)args.size()); }
};

TEST(PrepaySpeed, GroupSpeedCountAndTolerance)
{
    SpeedDeal d;
    EXPECT_NEAR(d.call({2, 1, 1}), 11.3615, 5e-5);
    EXPECT_NEAR(d.call({1, 1, 1}), 1.0, 1e-12);
    EXPECT_EQ(d.call({2, 1}), 0.0); // group 0 has no flows
    EXPECT_NE(d.deal.trapped([&] { d.call({2}); }), 0);
    EXPECT_EQ(d.deal.msg(), "PREPAY_SPEED() expects at least 2 args, but only 1 passed");
    // Inside a TOLERANCE formula only the one-month CPR, checked from level 12.
    d.c->cmo_tolerance_evaluating = 1;
    EXPECT_NEAR(d.call({1, 1, 1}), 1.0, 1e-12);
    d.deal.set_level(12);
    EXPECT_NEAR(d.call({2, 1, 1}), 11.3615, 5e-5);
    EXPECT_NE(d.deal.trapped([&] { d.call({1, 1, 1}); }), 0);
    EXPECT_EQ(d.deal.msg(), "Within TOLERANCE expression only PREPAY_SPEED( \"CPR\", 1 ) is allowed");
    d.c->cmo_tolerance_evaluating = 0;
}

} // namespace
