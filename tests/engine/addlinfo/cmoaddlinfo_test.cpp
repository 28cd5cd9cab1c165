// The additional-information request on the first deal of the thin
// database: a tranche's part of the deal (code 194) and the frame's
// failures.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoutil.h"
#include "support/host_load.h"

namespace {

const std::string kThinDirs = std::string(TEST_DATA_DIR) + "/thin/cdi " + TEST_DATA_DIR + "/thin/cdu";

// Without independent collateral groups every tranche's part is the whole
// deal: every group that exists and every tranche of the list.
TEST(AddlInfo, TrancheDealPartOfADealWithoutIndependentGroups)
{
    testsupport::HostLoad load(kThinDirs, "TEST1", 0, 20200130);
    ASSERT_EQ(load.jump, 0) << load.msg;
    ASSERT_EQ(load.rc, 0) << load.m1;
    CMO *c = load.top;
    std::set<int64_t> listed;
    int trno_a = -1;
    for (TRANCHE *t = c->cmo_first_trp; t; t = t->t_next) {
        listed.insert(t->t_trancheno);
        if (std::string(cm_longname(t->t_name)) == "A") trno_a = t->t_trancheno;
    }
    ASSERT_GT(trno_a, 0);
    int ngroups = 0;
    for (int g = 0; g <= c->cmo_max_groupno; g++) ngroups += c->cmo_vgroupp && c->cmo_vgroupp[g] ? 1 : 0;

    QELM_ADDL_INFO info;
    memset(&info, 0, sizeof info);
    ASSERT_EQ(cm_get_addl_info(c, &info, QELMADDLINFO_TR_DEAL_PART, trno_a), 0) << info.retval_errmsg;
    EXPECT_EQ(info.retval_int, ngroups);
    ASSERT_NE(info.retval_vint, nullptr);
    EXPECT_EQ(info.retval_vint[0], 0);
    ASSERT_EQ(info.retval_long, (int64_t)listed.size());
    EXPECT_EQ(std::set<int64_t>(info.retval_vlong, info.retval_vlong + info.retval_long), listed);

    // The host takes the group vector over: the next request leaves it alone.
    int32_t *taken = info.retval_vint;
    info.retval_vint = nullptr;
    ASSERT_EQ(cm_get_addl_info(c, &info, QELMADDLINFO_TR_DEAL_PART, trno_a), 0) << info.retval_errmsg;
    EXPECT_NE(info.retval_vint, taken);
    free(taken);

    info.inpval_int = 1;
    EXPECT_EQ(cm_get_addl_info(c, &info, QELMADDLINFO_TR_DEAL_PART, trno_a), 1);
    EXPECT_STREQ(info.retval_errmsg, "inpval_int must be 0");
    EXPECT_EQ(info.retval_vint, nullptr);
    info.inpval_int = 0;
    EXPECT_EQ(cm_get_addl_info(c, &info, QELMADDLINFO_TR_DEAL_PART, c->cmo_ntranches + 1), 1);
    EXPECT_EQ(std::string(info.retval_errmsg), "Invalid trnum passed - " + std::to_string(c->cmo_ntranches + 1));
    EXPECT_EQ(cm_get_addl_info(c, &info, -1, 0), 1);
    EXPECT_STREQ(info.retval_errmsg, "Unknown QELMADDLINFO type - -1");
}

} // namespace
