// The group family of deal functions: balance-weighted rates, sums with
// their cap, single-group functions and their argument count, expression
// arguments naming groups, the retired names and the root-list rule of
// CF_REINV_INCOME.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/collat/cmocollat.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "support/group_deal.h"

namespace {

using testsupport::GroupDeal;

constexpr int kGrpStart = 100;

// Collateral period 2: group 1 starts it with 100 at a net 4 %, group 2
// with 300 at 6 %; the groups collect 40 and 30 in the period.
struct GrpDeal : GroupDeal {
    std::vector<const char *> names;
    POOL_INFO pool{};
    GrpDeal()
    {
        c->cmo_keep_collat_hist = 0;
        c->cmo_collatper = 2;
        for (int i = 0; i < kGrpStart; i++) names.push_back("?");
        for (int i = 0; lcl_fcnnames_grp[i]; i++) names.push_back(lcl_fcnnames_grp[i]);
        names.push_back(nullptr);
        c->cmo_fcnnames = names.data();
        c->cmo_nfcnnames = (int)names.size() - 1;
        c->cmo_fcn_start[CMO_FAMILY_GRP] = kGrpStart;
        c->cmo_mpip = &pool; // collateral values can be read
        set(1, 100.0, 4.0, 40.0);
        set(2, 300.0, 6.0, 30.0);
    }
    ~GrpDeal()
    {
        c->cmo_mpip = nullptr;
        c->cmo_fcnnames = nullptr;
        c->cmo_nfcnnames = 0;
    }
    void set(int g1, double begin, double rate, double cash)
    {
        g[g1].group_mb.mb_vbalance[1] = begin;
        g[g1].group_mb.mb_vbalance[2] = begin;
        g[g1].group_vnetint[2] = begin * rate / 1200.0;
        g[g1].group_mb.mb_vcashflow[2] = cash;
    }
    double call(const char *name, std::vector<double> args)
    {
        int pos = 0;
        while (lcl_fcnnames_grp[pos] && std::string(lcl_fcnnames_grp[pos]) != name) pos++;
        return cm_eval_fcn_grp(c, nullptr, kGrpStart + pos, args.data(), (int)args.size());
    }
};

TEST(GroupFunctions, WeightedRatesAndSums)
{
    GrpDeal d;
    // (100 x 4 + 300 x 6) / 400.
    EXPECT_NEAR(d.call("COLL_NETRATE", {1, 2}), 5.5, 1e-12);
    EXPECT_NEAR(d.call("COLL_NETRATE", {2}), 6.0, 1e-12);
    EXPECT_EQ(d.call("COLL_NETRATE", {}), 0.0);
    // With USE_UNMODIFIED_COUPON_FOR_OPTINT the unmodified rates, 5 and 7:
    // (100 x 5 + 300 x 7) / 400.
    d.c->cmo_use_unmodified_coupon_for_optint = 1;
    d.g[1].group_vnetint_alt[2] = 100.0 * 5.0 / 1200.0;
    d.g[2].group_vnetint_alt[2] = 300.0 * 7.0 / 1200.0;
    EXPECT_NEAR(d.call("COLL_NETRATE", {1, 2}), 6.5, 1e-12);
    d.c->cmo_use_unmodified_coupon_for_optint = 0;
    // Weights below 0.0005 leave nothing to average.
    d.set(1, 0.0004, 4.0, 40.0);
    d.set(2, 0.0004, 6.0, 30.0);
    EXPECT_EQ(d.call("COLL_NETRATE", {1, 2}), 0.0);
}

TEST(GroupFunctions, CollectionIsCappedByTheDeal)
{
    GrpDeal d;
    d.c->cmo_collection_acct = 50.0;
    EXPECT_DOUBLE_EQ(d.call("COLLECTION", {1}), 40.0);
    EXPECT_DOUBLE_EQ(d.call("COLLECTION", {1, 2}), 50.0); // 70 capped
    EXPECT_DOUBLE_EQ(d.call("COLLECTION", {0}), 50.0);
    d.c->cmo_collection_acct = 100.0;
    EXPECT_DOUBLE_EQ(d.call("COLLECTION", {1, 2}), 70.0);
}

TEST(GroupFunctions, SingleGroupsAndArguments)
{
    GrpDeal d;
    // GROUPNO gives its argument as written, without looking the group up.
    EXPECT_DOUBLE_EQ(d.call("GROUPNO", {2.7}), 2.7);
    EXPECT_DOUBLE_EQ(d.call("GROUPNO", {9}), 9.0);
    EXPECT_NE(d.deal.trapped([&] { d.call("SHIFT%", {1, 2}); }), 0);
    EXPECT_EQ(d.deal.msg(), "SHIFT%() expects at most 1 args, but 2 passed");
    // An expression marker in the last slot without its expression.
    EXPECT_NE(d.deal.trapped([&] { d.call("GROUPNO", {CM_BLK_EXPR_CODE}); }), 0);
    EXPECT_EQ(d.deal.msg(), "GROUPNO() expects at least 1 args, but only 0 passed");
    // The retired names give 0 for any group.
    EXPECT_EQ(d.call("HAZARD_NET_LOSS", {1, 2}), 0.0);
    EXPECT_EQ(d.call("xxxDELINQ_LIQUIDATE", {1}), 0.0);
}

TEST(GroupFunctions, AGroupNumberNamingNoGroup)
{
    GrpDeal d;
    d.c->cmo_collection_acct = 100.0;
    d.g[1].group_delinq_loss_accum = 7.0;
    d.g[1].group_hazard_limit = 3.0;
    // Group 9 does not exist. Where the level keeps the group error quiet
    // it adds nothing: group 1's own values (see GrpDeal), 0 alone.
    struct {
        const char *fcn;
        std::vector<double> args;
        double want;
    } const cases[] = {
        {"COLL_NETRATE", {1, 9}, 4.0},     {"COLL_GROSSMARGIN", {9}, 0.0}, {"COLLECTION", {1, 9}, 40.0},
        {"DELINQ_LOSS_ACCUM", {1, 9}, 7.0}, {"FRAUD_LOSS_ACCUM", {9}, 0.0}, {"HAZARD_LIMIT", {9}, 0.0},
        {"COLL_NET_LIFECAP", {9}, 0.0},    {"MASTER_SERV_AMT", {9}, 0.0},  {"EXCESS_INT_RATE", {9}, 0.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fcn);
        d.deal.set_level(-1);
        double got = -1.0;
        ASSERT_EQ(d.deal.trapped([&] { got = d.call(c.fcn, c.args); }), 0) << d.deal.msg();
        EXPECT_DOUBLE_EQ(got, c.want);
        // At level 0 the error stops the call.
        d.deal.set_level(0);
        EXPECT_NE(d.deal.trapped([&] { d.call(c.fcn, c.args); }), 0);
        EXPECT_NE(d.deal.msg().find("can't find GROUP# 9"), std::string::npos) << d.deal.msg();
    }
}

TEST(GroupFunctions, ReinvestmentIncomeOfRootListGroups)
{
    GrpDeal d;
    d.c->cmo_cf_reinv_income = 12.5;
    d.g[1].group_reinv_income = 3.0;
    EXPECT_DOUBLE_EQ(d.call("CF_REINV_INCOME", {0}), 12.5);
    // Without a ROOTLIST class root group 1 does not qualify: 0, and the
    // error once the deal checks at level 10.
    EXPECT_EQ(d.call("CF_REINV_INCOME", {1}), 0.0);
    d.deal.set_level(10);
    EXPECT_NE(d.deal.trapped([&] { d.call("CF_REINV_INCOME", {1}); }), 0);
    EXPECT_EQ(d.deal.msg(), "CMOSYMBL: CF_REINV_INCOME(1) not allowed because group 1 is not a rootlist group");
    // A child deal checks it at level 12 only.
    CMO parent{};
    d.c->cmo_parent_cmop = &parent;
    EXPECT_EQ(d.deal.trapped([&] { EXPECT_EQ(d.call("CF_REINV_INCOME", {1}), 0.0); }), 0);
    d.c->cmo_parent_cmop = nullptr;
    // A ROOTLIST root of two entries: groups 1 and 2 qualify.
    CLASS root{};
    root.class_distrib_class = 4;
    root.class_n_subclasses = 2;
    d.c->cmo_root_classp = &root;
    EXPECT_DOUBLE_EQ(d.call("CF_REINV_INCOME", {1}), 3.0);
    EXPECT_NE(d.deal.trapped([&] { d.call("CF_REINV_INCOME", {3}); }), 0);
    d.c->cmo_root_classp = nullptr;
}

} // namespace
