// Release of reference data and run records that a caller may keep: a
// rate-file request emptied without its record, a statistics block that is
// not the deal's own left to its caller, a rate record cleaned in place.
#include <gtest/gtest.h>

#include "engine/api/qelm.h"
#include "engine/results/cmostats.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/lang/cmopars.h"
#include "engine/reftab/cmoratecrv.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmofree_refdata.h"
#include "engine/runtime/cmoteardown.h"
#include "support/countdown_alloc.h"
#include "support/deal_tree.h"

namespace {

// The block comes from the engine's allocator, so the counting allocator sees it and the engine's
// releases can take it. No constructor of T runs.
template <class T>
T *zeroed()
{
    return (T *)norvasys_sizemalloc_exact(sizeof(T), nullptr, nullptr);
}

TEST(RunRecordRelease, RateFileRequestKeepsItsRecordWithoutTheFlag)
{
    testsupport::CountdownAlloc alloc;
    // Both passes share one allocator count, so the pass without the flag has to end with nothing
    // outstanding for the next one to expect 0.
    for (int release_record : {0, 1}) {
        SCOPED_TRACE(release_record);
        auto *reqp = zeroed<CRF_REQUEST>();
        reqp->crfreq_indexes = zeroed<CRF_RATE>();
        // Two chained rate records show that the release follows crfrate_next. Four blocks exist
        // in all: the request, two rates and a curve. Without the flag three go and one stays;
        // with it all four go.
        reqp->crfreq_indexes->crfrate_next = zeroed<CRF_RATE>();
        reqp->crfreq_yldcrvs = zeroed<CRF_YLDCRV>();
        void *holder = reqp;
        cm_free_crf_info(nullptr, &holder, release_record);
        if (release_record) {
            EXPECT_EQ(holder, nullptr);
            EXPECT_EQ(alloc.outstanding(), 0);
        } else {
            ASSERT_EQ(holder, (void *)reqp);
            EXPECT_EQ(reqp->crfreq_indexes, nullptr);
            EXPECT_EQ(reqp->crfreq_yldcrvs, nullptr);
            EXPECT_EQ(alloc.outstanding(), 1) << "only the record is left";
            norvasys_free(reqp, 0, nullptr, nullptr);
        }
    }
}

TEST(RunRecordRelease, StatisticsBlockOfACallerIsOnlyZeroed)
{
    testsupport::CountdownAlloc alloc;
    CMO *top = testsupport::make_top_deal();
    // The caller's vectors live on its stack: releasing one would corrupt
    // the heap.
    double cash[4] = {1, 2, 3, 4};
    int64_t dates[4] = {20200101, 20200201, 20200301, 20200401};
    STATSPARAM mine{};
    mine.sp_own_vcashflow = cash;
    mine.sp_own_n = 4;
    mine.sp_vpaydate = dates;
    mine.sp_vect_n = 4;
    // Counted after the deal is made, so only what the clean-up itself releases or allocates could
    // change it.
    const long before = alloc.outstanding();
    cm_clean_qelmt_statsparam(top, &mine);
    EXPECT_EQ(alloc.outstanding(), before);
    EXPECT_EQ(mine.sp_own_vcashflow, nullptr);
    EXPECT_EQ(mine.sp_vpaydate, nullptr);
    EXPECT_EQ(mine.sp_own_n, 0);
    // Only the pointers in the block are cleared; the array they named keeps its values.
    EXPECT_EQ(cash[3], 4.0);
    cmo_ifini(&top);
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST(RefDataRelease, RateRecordIsCleanedInPlace)
{
    testsupport::CountdownAlloc alloc;
    CMO *top = testsupport::make_top_deal();
    INTRATE *ip = (INTRATE *)norvasys_sizemalloc_exact(sizeof(INTRATE), &top->cmo_sys, nullptr);
    ip->intrate_rate = 5.25;
    ip->intrate_daycountp = (DAYCOUNT *)norvasys_sizemalloc_exact(sizeof(DAYCOUNT), &top->cmo_sys, nullptr);
    ip->intrate_bdayp = (BUSINESSDAY *)norvasys_sizemalloc_exact(sizeof(BUSINESSDAY), &top->cmo_sys, nullptr);
    // The day-count and business-day rules belong to the rate record and are released here. Their
    // pointers must be cleared, because the full release below works on the same record.
    cm_clean_intratep(top, ip);
    EXPECT_EQ(ip->intrate_daycountp, nullptr);
    EXPECT_EQ(ip->intrate_bdayp, nullptr);
    EXPECT_EQ(ip->intrate_rate, 5.25) << "the record itself stays";
    cm_clean_intratep(top, nullptr);
    cm_free_intratep(top, &ip);
    EXPECT_EQ(ip, nullptr);
    // The pointer is already null after the first release, and the next call passes no holder at
    // all; both must do nothing.
    cm_free_intratep(top, &ip);
    cm_free_intratep(top, nullptr);
    cmo_ifini(&top);
    EXPECT_EQ(alloc.outstanding(), 0);
}

} // namespace
