// The named set-up of an options block.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "engine/api/qelm.h"

namespace {

// The block here is the caller's own, zeroed before the call, so its null qelmmisc_selfp must
// still be null afterwards. Mode 2 turns on the history, collateral and cluster settings checked
// below, several of which modes 0 and 1 leave at 0.
TEST(OptionsBlock, TypicalOnAHostZeroedBlock)
{
    QELMMISC misc;
    memset(&misc, 0, sizeof misc);
    misc.qelmmisc_use_duebill = 5; // cleared by the set-up
    EXPECT_EQ(qelm_setup_qelmmiscp(&misc, 2), &misc);
    EXPECT_EQ(misc.qelmmisc_setup_mode, 2);
    EXPECT_EQ(misc.qelmmisc_use_hist, 999);
    EXPECT_EQ(misc.qelmmisc_selfp, nullptr);
    EXPECT_EQ(misc.qelmmisc_use_duebill, 0);
    EXPECT_EQ(misc.qelmmisc_hide_errmsgs, 1);
    EXPECT_EQ(misc.qelmmisc_make_collat_tranche, 1);
    EXPECT_EQ(misc.qelmmisc_alteruse.altu_limit_hist_lookback, 999);
    EXPECT_EQ(misc.qelmmisc_alteruse.altu_accept_partial_cdu, 1);
    EXPECT_EQ(misc.qelmmisc_alteropt.alto_explode_contribution_min, 500.0);
    EXPECT_EQ(misc.qelmmisc_alteropt.alto_ignore_descriptive_info, 16);
    EXPECT_EQ(misc.qelmmisc_alteropt.alto_optimize_allpool_cfspeed, 1);
    EXPECT_EQ(misc.qelmmisc_alteropt.alto_ignore_paiddown_collat, 1);
    EXPECT_EQ(misc.qelmmisc_altercollat.altc_use_raw_opinfo, 1);
    EXPECT_EQ(misc.qelmmisc_cluster.cluster_with_amort_sched, 1);
    EXPECT_EQ(misc.qelmmisc_cluster.cluster_arm_reset_detail, 1);
    EXPECT_EQ(misc.qelmmisc_cluster.cluster_pct_detail, 1);
}

TEST(OptionsBlock, MinimalAndNoneSetOnlyTheCommonDefaults)
{
    for (int mode : {0, 1}) {
        QELMMISC misc;
        // Filling with 0xFF makes the zeros expected below meaningful: they can only come from a
        // store made by the set-up, not from memory that was zero already.
        memset(&misc, 0xFF, sizeof misc);
        // The self pointer survives a set-up, so the fill must not leave a garbage address in it.
        misc.qelmmisc_selfp = nullptr;
        ASSERT_EQ(qelm_setup_qelmmiscp(&misc, mode), &misc);
        EXPECT_EQ(misc.qelmmisc_setup_mode, mode);
        EXPECT_EQ(misc.qelmmisc_use_hist, 0);
        EXPECT_EQ(misc.qelmmisc_hide_errmsgs, 0);
        EXPECT_EQ(misc.qelmmisc_alteropt.alto_explode_contribution_min, 500.0);
        EXPECT_EQ(misc.qelmmisc_alteruse.altu_limit_hist_lookback, 999);
        EXPECT_EQ(misc.qelmmisc_altercollat.altc_use_raw_opinfo, 1);
        EXPECT_EQ(misc.qelmmisc_cluster.cluster_pct_detail, 0);
    }
}

TEST(OptionsBlock, NewBlockPointsToItselfAndKeepsItOnASecondSetUp)
{
    // A null argument asks for a new block from the heap, which the caller releases with free.
    QELMMISC *miscp = qelm_setup_qelmmiscp(nullptr, 1);
    ASSERT_NE(miscp, nullptr);
    EXPECT_EQ(miscp->qelmmisc_selfp, miscp);
    EXPECT_EQ(miscp->qelmmisc_setup_mode, 1);
    // A marker for the second set-up: it must go back to 0 while the self pointer stays.
    miscp->qelmmisc_use_vindex0 = 3;
    EXPECT_EQ(qelm_setup_qelmmiscp(miscp, 2), miscp);
    EXPECT_EQ(miscp->qelmmisc_selfp, miscp);
    EXPECT_EQ(miscp->qelmmisc_use_vindex0, 0);
    EXPECT_EQ(miscp->qelmmisc_use_hist, 999);
    free(miscp);
}

TEST(OptionsBlock, UnknownModeIsRefusedAndLeavesTheBlock)
{
    QELMMISC misc;
    memset(&misc, 0, sizeof misc);
    // 42 is no default of any mode tested here, so finding it afterwards shows that the refused
    // calls wrote nothing to this field.
    misc.qelmmisc_use_hist = 42;
    EXPECT_EQ(qelm_setup_qelmmiscp(&misc, 3), nullptr);
    EXPECT_EQ(qelm_setup_qelmmiscp(&misc, -1), nullptr);
    EXPECT_EQ(qelm_setup_qelmmiscp(nullptr, 7), nullptr);
    EXPECT_EQ(misc.qelmmisc_use_hist, 42);
}

} // namespace
