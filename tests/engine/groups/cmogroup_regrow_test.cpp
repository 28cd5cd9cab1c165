// A group's override vectors grow with its other vectors. The two-group
// deal (tests/data/twogroup: POOL1 of 360 months in group 1, POOL2 in
// group 2) gets an override of principal kind 12 in group 1 at period 0;
// replacing the pool list with a loan of 700 months lengthens every vector
// of the deal (and its clean-up marks every period of the override unset).
// The override vector must then cover the new length, its grown periods
// unset (-1e20). Before the fix the vector kept its old length and the
// clean-up wrote past its end: the sanitizer build of the tests stops
// there.
#include <gtest/gtest.h>

#include <cstdio>

#include "engine/api/cmoi_colledit.h"
#include "engine/collat/cmocollat.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/edit_deal.h"

namespace {

using testsupport::EditDeal;

TEST(GroupOverrideRegrow, OverridesFollowTheLongerVectors)
{
    EditDeal d{"twogroup", "TEST2G", 0, 20200130};
    ASSERT_NE(d.h, nullptr) << d.msg();
    CMO *c = d.c();
    GROUP *g1 = cm_coll_groupp(c, 1);
    ASSERT_NE(g1, nullptr);
    ASSERT_EQ(c->cmo_collatper, 0);
    ASSERT_EQ(cm_set_coll_p_misc_mb(c, 12, 1, &g1->group_mb, 1234.5), 1);
    const int before = g1->group_nvect;
    ASSERT_NE(g1->group_vp_misc_ovr[0], nullptr);

    POOL_INFO *p = cm_alloc_pip(c);
    snprintf(p->pi_pnum, sizeof p->pi_pnum, "%s", "LONG");
    p->pi_groupno = 1;
    p->pi_origbal = 1000000.0;
    p->pi_factors[0] = 1.0;
    p->pi_coupon = 5.5;
    p->pi_remterm = p->pi_origterm = 700;
    ASSERT_EQ(qelm_replace_collat_list(d.h, p, 1, 0), 0) << d.msg();

    g1 = cm_coll_groupp(c, 1);
    const int after = g1->group_nvect;
    // 700 months lie past the 360 the deal was read with.
    ASSERT_GT(after, before);
    ASSERT_GE(after - 21, 700);
    const double *v = g1->group_vp_misc_ovr[0];
    ASSERT_NE(v, nullptr);
    for (int i = before; i < after; i++) {
        SCOPED_TRACE(i);
        ASSERT_EQ(v[i], -1e20);
    }
    EXPECT_EQ(v[0], -1e20);
    // The clean-up of the longer run marks every period unset again and
    // stays inside the vector (a sanitizer build checks the bound).
    cm_cleanup_grp(c, g1, after - 1);
    EXPECT_EQ(g1->group_vp_misc_ovr[0][after - 1], -1e20);
}

} // namespace
