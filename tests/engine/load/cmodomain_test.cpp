// Deal domains: a child joins the domain of the deal that holds it in the
// group that receives it while every path agrees, else it heads its own;
// contributions to a domain table; the share an exploded child arrives at,
// and a head without its table as a fatal deal error (not an abort).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/collat/cmocollat.h"
#include "engine/load/cmodomain.h"
#include "engine/load/cmounlink.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmorelease.h"
#include "engine/runtime/cmoteardown.h"
#include "tests/support/deal_trap.h"
#include "support/deal_tree.h"

namespace {

struct Domains : ::testing::Test {
    void SetUp() override { top = testsupport::make_top_deal(); }
    void TearDown() override { cm_free_pi_cmop(nullptr, &top); }

    // A child of the top deal on the tree chain.
    CMO *child()
    {
        CMO *c = testsupport::make_child_record(top, top, 2);
        c->cmo_parent_cmop = top;
        cm_add_mommy_cmop(c, top);
        cm_add_child_cmop(top, c);
        return c;
    }
    // A pool of the deal backed by the child, in the group.
    POOL_INFO *backed(CMO *d, CMO *c, int group)
    {
        POOL_INFO *pip = cm_alloc_pip(d);
        POOL_INFO **tail = &d->cmo_mpip;
        while (*tail) tail = &(*tail)->pi_nextp;
        *tail = pip;
        pip->pi_cmop = c;
        pip->pi_groupno = group;
        d->cmo_has_child_backed_collat = 1;
        return pip;
    }
    CMO *top = nullptr;
};

TEST_F(Domains, ChildFromTwoGroupsOfOneHeadHeadsItsOwn)
{
    CMO *c = child();
    backed(top, c, 1);
    backed(top, c, 2);
    ASSERT_EQ(run_trapped(top, [&] { cm_setup_all_domains(top); }), 0);
    EXPECT_EQ(top->cmo_domain_cmop, top);
    EXPECT_EQ(c->cmo_domain_cmop, c);
    EXPECT_EQ(c->cmo_domain_groupno, 0);
}

TEST_F(Domains, ChildTwiceThroughOneHeadAndGroupStays)
{
    CMO *c = child();
    CMO *g = child(); /* a grandchild, held by c */
    backed(top, c, 3);
    backed(top, c, 3);
    backed(c, g, 1);
    POOL_INFO *placeholder = backed(top, nullptr, 4);
    cm_set_pip_placeholder_link(placeholder); /* placeholders are passed over */
    ASSERT_EQ(run_trapped(top, [&] { cm_setup_all_domains(top); }), 0);
    EXPECT_EQ(c->cmo_domain_cmop, top);
    EXPECT_EQ(c->cmo_domain_groupno, 3);
    EXPECT_EQ(g->cmo_domain_cmop, top); /* the grandchild feeds the head's group 3 too */
    EXPECT_EQ(g->cmo_domain_groupno, 3);
    EXPECT_EQ(top->cmo_n_picmop, 3);
}

TEST_F(Domains, PoolVectorAddsNothingBeforeItExists)
{
    POOL_INFO *pip = cm_alloc_pip(top);
    EXPECT_EQ(cm_add_pip_to_v_picmop(top, pip, 0), nullptr);
    cm_set_v_picmop(top);
    cm_add_pip_to_v_picmop(top, pip, 0);
    cm_add_pip_to_v_picmop(top, pip, 0); /* checked: not again */
    cm_add_pip_to_v_picmop(top, pip, 1); /* unchecked */
    EXPECT_EQ(top->cmo_n_picmop, 2);
    cm_free_pip(top, &pip);
}

// An interest-only contribution (share 0.5 at 6%) leaves the entry
// interest-only; a principal one (0.25 at 4%) then makes it a principal
// entry whose coupon is weighted by principal share only: the old weight
// was the interest share 0.5, so (0.5*6 + 0.25*4) / 0.25 = 16. A chain entry
// scales the contribution by its own shares.
TEST_F(Domains, ContributionsWeightTheCoupon)
{
    CMO_DOMAIN_PCT acc{};
    const CMO_DOMAIN_PCT io{1, 1, 0.0, 0.5, 6.0};
    cm_addto_v_picmo_domain_pcts(top, &io, &acc, &io);
    EXPECT_TRUE(acc.dp_set && acc.dp_io);
    EXPECT_DOUBLE_EQ(acc.dp_int_share, 0.5);
    EXPECT_DOUBLE_EQ(acc.dp_coupon, 6.0);
    const CMO_DOMAIN_PCT po{1, 0, 0.25, 0.25, 4.0};
    cm_addto_v_picmo_domain_pcts(top, &po, &acc, &po);
    EXPECT_FALSE(acc.dp_io);
    EXPECT_DOUBLE_EQ(acc.dp_princ_share, 0.25);
    EXPECT_DOUBLE_EQ(acc.dp_int_share, 0.75);
    EXPECT_DOUBLE_EQ(acc.dp_coupon, 16.0);

    CMO_DOMAIN_PCT down{};
    const CMO_DOMAIN_PCT chain{1, 0, 0.5, 0.5, 9.0};
    cm_addto_v_picmo_domain_pcts(top, &po, &down, &chain);
    EXPECT_DOUBLE_EQ(down.dp_princ_share, 0.125);
    EXPECT_DOUBLE_EQ(down.dp_coupon, 4.0); /* the coupon of the head's direct child */
    const CMO_DOMAIN_PCT unset{};
    cm_addto_v_picmo_domain_pcts(top, &po, &down, &unset);
    EXPECT_DOUBLE_EQ(down.dp_princ_share, 0.125);
}

// A domain head without its table is a fatal error of the deal (the host
// process goes on); with a table an unset entry gives share 1 and coupon 0.
TEST_F(Domains, MissingDomainTableIsAFatalDealError)
{
    CMO *c = child();
    double share = -1, coupon = -1;
    int io = -1;
    EXPECT_EQ(run_trapped(top, [&] { cm_exploded_child_share(top, c, &share, &coupon, &io); }), 2);
    EXPECT_STREQ(top->cmo_cmoerrp->cmoerr_msgbuf, "domain_cmop->cmo_v_picmo_domain_pcts != ((void *)0)");

    top->cmo_n_domain_pcts = 2;
    top->cmo_v_picmo_domain_pcts =
        (CMO_DOMAIN_PCT *)norvasys_sizemalloc_exact(2 * sizeof(CMO_DOMAIN_PCT), &top->cmo_sys, nullptr);
    c->cmo_tree_index = 1;
    ASSERT_EQ(run_trapped(top, [&] { cm_exploded_child_share(top, c, &share, &coupon, &io); }), 0);
    EXPECT_EQ(share, 1.0);
    EXPECT_EQ(coupon, 0.0);
    EXPECT_EQ(io, 0);
    top->cmo_v_picmo_domain_pcts[1] = CMO_DOMAIN_PCT{1, 1, 0.0, 0.3, 5.5};
    ASSERT_EQ(run_trapped(top, [&] { cm_exploded_child_share(top, c, &share, &coupon, &io); }), 0);
    EXPECT_EQ(share, 0.3); /* interest-only: the interest share */
    EXPECT_EQ(coupon, 5.5);
    EXPECT_EQ(io, 1);
}

} // namespace
