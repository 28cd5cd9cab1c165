// Making and releasing a deal record: the side records and the error block
// come with the record, every allocation failure gives NULL with nothing
// left behind, and the release returns everything.
#include <gtest/gtest.h>

#include "support/countdown_alloc.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmorelease.h"

namespace {

TEST(DealRecord, AllocatedWithSideRecordsAndErrorBlock)
{
    CMO *cmop = cmo_allocate_cmop();
    ASSERT_NE(cmop, nullptr);
    EXPECT_NE(cmop->cmo_cmoerrp, nullptr);
    EXPECT_NE(cmop->cmo_dbginfop, nullptr);
    EXPECT_NE(cmop->cmo_pars_linebuf, nullptr);
    EXPECT_NE(cmop->cmo_definevar_hash, nullptr);
    EXPECT_EQ(cmop->cmo_definevar_hash->hasht_copy_keys, 0);
    EXPECT_EQ(cmop->cmo_loandata_hash->hasht_copy_keys, 1);
    EXPECT_EQ(cmop->cmo_assetexpr_hash->hasht_copy_keys, 1);
    for (int i = 0; i < CMO_MAX_CDOTEST_KINDS; ++i) EXPECT_EQ(cmop->cmo_cdotest_triggers[i], -1);
    EXPECT_EQ(cmop->cmo_sys.norvasys_errctx, cmop);
    EXPECT_EQ(cmop->cmo_cmoerrp->cmoerr_trap_depth, 0);
    cm_free_pi_cmop(nullptr, &cmop);
    EXPECT_EQ(cmop, nullptr);
}

TEST(DealRecord, EveryAllocationFailureLeavesNothing)
{
    testsupport::CountdownAlloc alloc;
    long n = 1;
    for (;; ++n) {
        alloc.fail_at(n);
        CMO *cmop = cmo_allocate_cmop();
        if (cmop) {
            EXPECT_EQ(alloc.failures(), n - 1) << "the last run had no failure";
            cm_free_pi_cmop(nullptr, &cmop);
            EXPECT_EQ(alloc.outstanding(), 0);
            break;
        }
        EXPECT_EQ(alloc.outstanding(), 0) << "failing request " << n;
    }
    EXPECT_GT(n, 10); // the record, six side records, three tables, the error block
}

} // namespace
