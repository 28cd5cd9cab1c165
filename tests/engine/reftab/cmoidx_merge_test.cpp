// Merging dated monthly index histories: the target grows to cover both
// ranges, old values keep their months, and each source month fills a gap
// or keeps the larger value.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/reftab/cmoidx_ref.h"
#include "support/deal_record.h"
#include "sys/commutil_mem.h"

namespace {

// In the target this counts as a gap, like 0.0, so a source value replaces it. From the source it
// still lands on a 0.0, although -1007 is the smaller number.
constexpr double NA = -1007.0;

struct Row {
    const char *what;
    std::vector<double> target;
    // Dates are yyyymmdd on the first of a month and both ends are inclusive, so 20190401 to
    // 20190601 is three slots.
    int64_t target_start, target_end;
    std::vector<double> source;
    // May be less than the months the source dates span; the months left over come out as 0.0, as
    // in {9, 0, 0}.
    int32_t source_n; // slots readable in the source
    int64_t source_start, source_end;
    int gaps_only;
    std::vector<double> expect;
    int64_t expect_start, expect_end;
};

TEST(IndexHistoryMerge, RangesAndValues)
{
    // Slots line up by month, not by position: in the row reaching past the end, February pairs
    // target 2 with source 3 and keeps 3, while March and April are appended.
    const Row rows[] = {
        {"an empty target takes the source", {}, 0, 0, {4.0, 4.5}, 2, 20190101, 20190201, 0, {4.0, 4.5}, 20190101,
         20190201},
        {"a source three months earlier moves the old values up",
         {1, 2, 3}, 20190401, 20190601, {7, 8, 9}, 3, 20190101, 20190301, 0, {7, 8, 9, 1, 2, 3}, 20190101, 20190601},
        {"the larger value is kept; NA marks a month holding 0",
         {5.0, 0.0, NA, 2.0, 0.0}, 20190101, 20190501, {4.0, 6.0, 3.0, 2.5, NA}, 5, 20190101, 20190501, 0,
         {5.0, 6.0, 3.0, 2.5, NA}, 20190101, 20190501},
        {"gaps only never overwrites a value",
         {5.0, 0.0, NA, 2.0}, 20190101, 20190401, {4.0, 6.0, 3.0, 2.5}, 4, 20190101, 20190401, 1,
         {5.0, 6.0, 3.0, 2.0}, 20190101, 20190401},
        {"a source reaching past the end extends it",
         {1, 2}, 20190101, 20190201, {3, 1, 5}, 3, 20190201, 20190401, 0, {1, 3, 1, 5}, 20190101, 20190401},
        {"no more source slots are read than it has",
         {1}, 20190101, 20190101, {9, 9, 9}, 1, 20190101, 20190301, 0, {9, 0, 0}, 20190101, 20190301},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        testsupport::OneRecordDeal deal{""};
        CMO *cmop = deal.cmop;
        double *v = nullptr;
        // An empty target goes in as a null pointer with a count of 0.
        int32_t n = (int32_t)r.target.size();
        if (n > 0) {
            // Allocated from the deal's own memory because the merge gets the pointer by address
            // and may have to grow the array.
            v = (double *)norvasys_sizemalloc_exact(n * (int64_t)sizeof(double), &cmop->cmo_sys, nullptr);
            memcpy(v, r.target.data(), n * sizeof(double));
        }
        int64_t start = r.target_start, end = r.target_end;
        cmo_merge_vectors_with_start_dates(cmop, &v, &n, &start, &end, r.source.data(), r.source_n, r.source_start,
                                           r.source_end, r.gaps_only);
        EXPECT_EQ(start, r.expect_start);
        EXPECT_EQ(end, r.expect_end);
        // Stops here on a wrong count, since the loop below indexes the expected values by n.
        ASSERT_EQ(n, (int32_t)r.expect.size());
        for (int32_t i = 0; i < n; ++i) EXPECT_EQ(v[i], r.expect[i]) << "month " << i;
        norvasys_free(v, 0, &cmop->cmo_sys, nullptr);
    }
}

} // namespace
