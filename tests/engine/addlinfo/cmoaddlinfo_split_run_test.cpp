// The thin deal (tests/data/thin/, TEST1) run at 6 % CPR with POOL1 split
// 0.3 / 0.7 through the host's split request, against the figures of the
// independent script tests/data/thin/split_figures.py (its output in
// figures_split.txt: each part amortised and prepaid on its own, the
// deal's collateral the sum). Joining the parts and running again gives
// the same figures. Nothing expected here is computed by the engine.
#include <gtest/gtest.h>

#include <string>

#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/load/cmoinfo.h"
#include "support/addl_block.h"
#include "support/fixture_run.h"
#include "support/thin_figures.h"

namespace {

int split_request(testsupport::FixtureDeal &d, int addl_info_no, int n, double *fracs, POOL_INFO *pip)
{
    QELM_ADDL_INFO &b = *d.h->qelm_addl_infop;
    testsupport::fresh_addl_block(b);
    b.inpval_int = n;
    b.inpval_ptr = fracs;
    b.inpval_pip = pip;
    return qelm_addl_info(d.h, QELMADDLINFO_PIP_SPLIT, addl_info_no);
}

void expect_pool_flows(CMO *c, const testsupport::PoolFigures &pool)
{
    const GROUP *g = c->cmo_vgroupp[0];
    const MB &mb = g->group_mb;
    for (size_t k = 1; k <= pool.principal.size(); k++) {
        SCOPED_TRACE("collateral, run period " + std::to_string(k));
        EXPECT_NEAR(mb.mb_vprincipal[k], pool.principal[k - 1], 0.01);
        EXPECT_NEAR(g->group_vnetint[k], pool.interest[k - 1], 0.01);
        EXPECT_NEAR(mb.mb_vbalance[k], pool.balance[k - 1], 0.01);
        if (testing::Test::HasFailure()) break;
    }
}

} // namespace

TEST(AddlInfoSplitRun, SplitPoolRunsAsItsPartsAndJoinsBack)
{
    const testsupport::PoolFigures pool = testsupport::read_pool_figures("thin/figures_split.txt");
    const testsupport::Figures fig = testsupport::read_figures("figures_split.txt");
    ASSERT_EQ(pool.principal.size(), 355u);

    testsupport::FixtureDeal d("thin");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    POOL_INFO *anchor = d.c->cmo_mpip;
    ASSERT_NE(anchor, nullptr);
    double fracs[] = {0.3, 0.7};
    ASSERT_EQ(split_request(d, 0, 2, fracs, anchor), 0) << d.msg();
    ASSERT_EQ(d.h->qelm_addl_infop->retval_str, nullptr) << d.h->qelm_addl_infop->retval_str;
    EXPECT_EQ(anchor->pi_origbal, 0.0);
    ASSERT_NE(anchor->pi_nextp, nullptr);
    ASSERT_NE(anchor->pi_nextp->pi_servp, nullptr);
    EXPECT_EQ(anchor->pi_nextp->pi_servp->cmpiserv_split_anchorp, anchor);
    EXPECT_NEAR(anchor->pi_nextp->pi_origbal, 3000000.0, 1e-6);

    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    {
        SCOPED_TRACE("split");
        expect_pool_flows(d.c, pool);
        testsupport::expect_thin_tranches(d, fig);
    }

    ASSERT_EQ(split_request(d, 1, 0, nullptr, anchor), 0) << d.msg();
    ASSERT_EQ(d.h->qelm_addl_infop->retval_str, nullptr) << d.h->qelm_addl_infop->retval_str;
    EXPECT_NEAR(anchor->pi_origbal, 10000000.0, 1e-6);
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    {
        SCOPED_TRACE("joined");
        expect_pool_flows(d.c, pool);
        testsupport::expect_thin_tranches(d, fig);
    }
}
