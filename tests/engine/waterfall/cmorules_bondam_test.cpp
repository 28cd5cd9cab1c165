// The period treatments of recoveries of previous losses (RPL), losses on
// previous liquidations (LPL) and foreclosure profits (FCP): group 0 with
// the ground groups 1 to 3 (tests/support/group_deal.h), amounts of
// collateral period 5 set through the group accessors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/groups/cmogroup_rates.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/lang/cmodeal_forms.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/waterfall/cmorules_bondam.h"
#include "tests/support/group_deal.h"

namespace {

enum { SCHED = 0, PREPAID = 1, LIQ = 3, REC = 4, NET_LOSS = 5, RPL = 12, FCP = 13, LPL = 14, ADDL = 16 };
constexpr int kPer = 5;

struct LossDeal : testsupport::GroupDeal {
    LOSS_METHODS lm{};
    LossDeal()
    {
        c->cmo_collatper = kPer;
        c->cmo_loss_methods = &lm;
        for (int k = 1; k <= 3; k++)
            for (int kind : {RPL, FCP, LPL, ADDL}) cm_coll_p_misc_alloc(c, &g[k], kind);
    }
    ~LossDeal()
    {
        cm_free_rpl_treated(c);
        c->cmo_loss_methods = nullptr;
    }
    double p(int kind, int grp) { return cm_coll_p_misc_mb(c, kind, grp, 0, &g[grp].group_mb); }
    void set_p(int kind, int grp, double v) { ASSERT_EQ(cm_set_coll_p_misc_mb(c, kind, grp, &g[grp].group_mb, v), 1); }
    double i(int kind, int grp) { return cm_coll_i_misc_mb(c, kind, grp, 0, &g[grp].group_mb); }
    void set_i(int kind, int grp, double v) { ASSERT_EQ(cm_set_coll_i_misc_mb(c, kind, grp, &g[grp].group_mb, v), 1); }
    int run(int stage = 2) { return deal.trapped([&] { cm_handle_bondam_rules(c, stage); }); }
};

// NET_WITH_LPL: the smaller of the two is taken off the larger.
TEST(BondamRules, NettingRplAgainstLpl)
{
    LossDeal d;
    d.lm.rpl_net_with_lpl = 1;
    d.set_p(RPL, 1, 100), d.set_p(LPL, 1, 30);
    d.set_p(RPL, 2, 30), d.set_p(LPL, 2, 100);
    d.set_p(RPL, 3, 50); // no LPL: left alone
    ASSERT_EQ(d.run(), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(d.p(RPL, 1), 70);
    EXPECT_DOUBLE_EQ(d.p(LPL, 1), 0);
    EXPECT_DOUBLE_EQ(d.p(RPL, 2), 0);
    EXPECT_DOUBLE_EQ(d.p(LPL, 2), 70);
    EXPECT_DOUBLE_EQ(d.p(RPL, 3), 50);
}

// RPL treated as each other kind: the amount moves (CASH leaves none behind)
// and is kept as treated RPL, summed up the tree into group 0.
TEST(BondamRules, RplTreatedAsAnotherKind)
{
    struct Row {
        int how;
        int kind; // the principal kind that takes the RPL, -1 interest TOTAL, -2 none
    } rows[] = {{1, REC}, {2, PREPAID}, {3, -2}, {4, SCHED}, {5, -1}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.how);
        LossDeal d;
        d.lm.rpl_treatment = r.how;
        d.set_p(SCHED, 1, 500);
        d.set_p(PREPAID, 1, 200);
        d.set_p(LIQ, 1, 80);
        d.set_p(REC, 1, 60);
        d.set_i(0, 1, 300);
        d.set_p(RPL, 1, 40);
        d.set_p(RPL, 2, 10);
        const double sched = d.p(SCHED, 1), prep = d.p(PREPAID, 1), rec = d.p(REC, 1), intr = d.i(0, 1);
        ASSERT_EQ(d.run(), 0) << d.deal.msg();
        EXPECT_DOUBLE_EQ(d.p(RPL, 1), 0);
        EXPECT_DOUBLE_EQ(d.p(RPL, 2), 0);
        EXPECT_NEAR(d.p(SCHED, 1), sched + (r.kind == SCHED ? 40 : 0), 1e-9);
        EXPECT_NEAR(d.p(PREPAID, 1), prep + (r.kind == PREPAID ? 40 : 0), 1e-9);
        EXPECT_NEAR(d.p(REC, 1), rec + (r.kind == REC ? 40 : 0), 1e-9);
        EXPECT_NEAR(d.i(0, 1), intr + (r.kind == -1 ? 40 : 0), 1e-9);
        ASSERT_NE(d.c->cmo_rpl_treated, nullptr);
        EXPECT_DOUBLE_EQ(d.c->cmo_rpl_treated[1], 40);
        EXPECT_DOUBLE_EQ(d.c->cmo_rpl_treated[2], 10);
        EXPECT_DOUBLE_EQ(d.c->cmo_rpl_treated[0], 50); // the refresh summed the subgroups
    }
}

// LPL as negative recoveries, negative prepayments, or negative prepayments
// and an additional delinquency loss.
TEST(BondamRules, LplTreatments)
{
    for (int how : {1, 2, 3}) {
        SCOPED_TRACE(how);
        LossDeal d;
        d.lm.lpl_treatment = how;
        d.set_p(PREPAID, 1, 200);
        d.set_p(LIQ, 1, 80);
        d.set_p(REC, 1, 60);
        d.set_p(LPL, 1, 25);
        const double prep = d.p(PREPAID, 1), rec = d.p(REC, 1), loss = d.p(NET_LOSS, 1);
        ASSERT_EQ(d.run(), 0) << d.deal.msg();
        EXPECT_DOUBLE_EQ(d.p(LPL, 1), 0);
        EXPECT_NEAR(d.p(REC, 1), rec - (how == 1 ? 25 : 0), 1e-9);
        EXPECT_NEAR(d.p(PREPAID, 1), prep - (how >= 2 ? 25 : 0), 1e-9);
        EXPECT_NEAR(d.p(ADDL, 1), how == 3 ? 25 : 0, 1e-9);
        // Net loss = liquidated - recovered + additional loss: up by 25 with 1 and 3.
        EXPECT_NEAR(d.p(NET_LOSS, 1), loss + (how == 2 ? 0 : 25), 1e-9);
    }
}

// FCP as miscellaneous interest; the accumulated delinquency loss reduced
// by the RPL (to 0 at most).
TEST(BondamRules, FcpAsInterestAndTheLossAccumulation)
{
    LossDeal d;
    d.lm.fcp_treat_as_misc_interest = 1;
    d.lm.rpl_always_reduce_loss_accum = 1;
    d.set_i(0, 1, 300);
    d.set_i(11, 1, 50);
    d.set_p(FCP, 1, 15);
    d.set_p(RPL, 1, 30);
    d.set_p(RPL, 2, 30);
    cm_set_coll_loss_accum(d.c, 1, 100);
    cm_set_coll_loss_accum(d.c, 2, 20);
    ASSERT_EQ(d.run(), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(d.i(0, 1), 315);
    EXPECT_DOUBLE_EQ(d.i(11, 1), 35);
    EXPECT_DOUBLE_EQ(d.p(FCP, 1), 0);
    EXPECT_DOUBLE_EQ(cm_coll_loss_accum(d.c, 0, 1), 70);
    EXPECT_DOUBLE_EQ(cm_coll_loss_accum(d.c, 0, 2), 0);
}

// TREAT_NEGLOSS_AS_RPL: net losses -50 and +20 leave 30 net negative; the
// negative group gets 50 x 0.6 = 30 of RPL out of its recoveries. Smaller
// net negatives: -10 and +20 nothing; 0.0004 nothing; 0.0005 treated.
TEST(BondamRules, NegativeNetLossAsRpl)
{
    struct Row {
        double rec1, liq2, rec_small;
        double want_rpl;
    } rows[] = {{50, 20, 0, 30}, {10, 20, 0, 0}, {0, 0, 0.0004, 0}, {0, 0, 0.0005, 0.0005}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.rec1 + r.rec_small);
        LossDeal d;
        d.c->cmo_loss_methods = nullptr;
        d.c->cmo_treat_negative_as_rpl = 1;
        d.set_p(REC, 1, r.rec1 + r.rec_small); // net loss -rec
        d.set_p(LIQ, 2, r.liq2);
        ASSERT_EQ(d.run(), 0) << d.deal.msg();
        EXPECT_NEAR(d.p(RPL, 1), r.want_rpl, 1e-12);
        EXPECT_NEAR(d.p(REC, 1), r.rec1 + r.rec_small - r.want_rpl, 1e-12);
        EXPECT_NEAR(d.p(RPL, 2), 0, 1e-12);
    }
}

// Nothing asked: nothing changes, and stage 3 writes nothing up without a
// writeup method.
TEST(BondamRules, NothingAskedChangesNothing)
{
    LossDeal d;
    d.set_p(RPL, 1, 40);
    ASSERT_EQ(d.run(2), 0) << d.deal.msg();
    ASSERT_EQ(d.run(3), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(d.p(RPL, 1), 40);
    EXPECT_EQ(d.c->cmo_rpl_treated, nullptr);
}

} // namespace
