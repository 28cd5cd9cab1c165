// Months of known cash flows a host asks for (altu_allow_access_known_cf_nmon)
// are kept by the deal it opens, not by its child deals: the child's
// history is stepped for the parent's months only. Fixture:
// tests/data/treeclock, TEST2 holding TEST1's tranche A, both with a June
// 2020 update, settled 20200630 (base and latest month June: 0 months
// after the base, so 3 months of known flows are kept by the top deal).
#include <gtest/gtest.h>

#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/load/cmodealref.h"
#include "engine/runtime/cmo.h"
#include "support/qelm_misc.h"

namespace {

TEST(KnownHistory, KeptByTheOpenedDealNotByItsChildren)
{
    QELMMISC misc{};
    qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
    misc.qelmmisc_alteruse.altu_allow_access_known_cf_nmon = 3;
    const std::string dir = std::string(TEST_DATA_DIR) + "/treeclock/";
    const std::string dirs = dir + "cdi " + dir + "cdu";
    QELM *h = qelm_deal(&misc, dirs.c_str(), "TEST2", 1, 20200630, 0, 0, nullptr, nullptr);
    ASSERT_NE(h, nullptr) << (misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "");
    CMO *parent = h->qelm_cmop;
    EXPECT_GT(parent->cmo_n_hist_cdus, 0);
    CMO *child = nullptr;
    for (DEALREF *drp = parent->cmo_dealrefp; drp && !child; drp = drp->dr_next) child = drp->dr_child;
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->cmo_n_hist_cdus, 0);
    EXPECT_EQ(child->cmo_n_hist_pers, 0);
    qelm_free(&h);
    testsupport::release_misc_texts(misc);
}

} // namespace
