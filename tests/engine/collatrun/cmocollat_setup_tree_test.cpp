// The top deal's set-up of its tree: index use and forecasts handed down
// to a child deal.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/collatrun/cmocollat_setup.h"
#include "engine/reftab/cmoidx_ref.h"
#include "support/deal_tree.h"

namespace {

// Index 0 is used by both deals, index 1 by the child only. The child takes
// the parent's forecast of index 0 and its named forecast "UP" (not "up":
// names compare exactly), and both its filled-cell counts start at 0; index
// 1 keeps its own forecast.
TEST(CollatSetupTree, ChildTakesTheParentsForecasts)
{
    CMO *top = testsupport::make_top_deal();
    CMO *child = testsupport::make_child_record(top, top, 2);
    ASSERT_NE(cm_deal_index_info(top, 1), nullptr);
    ASSERT_NE(cm_deal_index_info(child, 1), nullptr);
    INDEX_VECT parent_vect{}, child_vect{}, own_vect{}, parent_up{}, child_up{}, child_low{};
    INDEX_FCAST pf{}, cf_up{}, cf_low{};
    strcpy(pf.fcast_name, "UP");
    pf.fcast_vectp = &parent_up;
    pf.fcast_state.ivs_pos = 7;
    strcpy(cf_up.fcast_name, "UP");
    cf_up.fcast_vectp = &child_up;
    strcpy(cf_low.fcast_name, "up");
    cf_low.fcast_vectp = &child_low;
    cf_up.fcast_next = &cf_low;

    INDEX_INFO &p0 = top->cmo_v_index_info[0];
    p0.cmi_used = 1;
    p0.cmi_vectp = &parent_vect;
    p0.cmi_vstate.ivs_count_override = 5;
    p0.cmi_fcastp = &pf;
    INDEX_INFO &c0 = child->cmo_v_index_info[0];
    c0.cmi_used = 1;
    c0.cmi_vectp = &child_vect;
    c0.cmi_ncells = 9;
    c0.cmi_fcastp = &cf_up;
    INDEX_INFO &c1 = child->cmo_v_index_info[1];
    c1.cmi_used = 1;
    c1.cmi_vectp = &own_vect;
    c1.cmi_ncells = 4;
    top->cmo_uses_indexes = 1;
    top->cmo_uses_index_subnames = 1;

    cm_propagate_index_down(top, child);
    EXPECT_EQ(child->cmo_uses_indexes, 1);
    EXPECT_EQ(child->cmo_uses_index_subnames, 1);
    EXPECT_EQ(c0.cmi_vectp, &parent_vect);
    EXPECT_EQ(c0.cmi_vstate.ivs_count_override, 5);
    EXPECT_EQ(c0.cmi_ncells, 0);
    EXPECT_EQ(cf_up.fcast_vectp, &parent_up);
    EXPECT_EQ(cf_up.fcast_state.ivs_pos, 7);
    EXPECT_EQ(cf_low.fcast_vectp, &child_low);
    EXPECT_EQ(c1.cmi_vectp, &own_vect);
    EXPECT_EQ(c1.cmi_ncells, 0);

    // The second use flag is only ever set.
    top->cmo_uses_index_subnames = 0;
    cm_propagate_index_down(top, child);
    EXPECT_EQ(child->cmo_uses_index_subnames, 1);

    // The records point at the test's stack: detach before release.
    for (CMO *d : {top, child})
        for (int i = 0; i < 2; ++i) {
            d->cmo_v_index_info[i].cmi_vectp = nullptr;
            d->cmo_v_index_info[i].cmi_fcastp = nullptr;
        }
    cm_free_pi_cmop(nullptr, &top);
}

} // namespace
