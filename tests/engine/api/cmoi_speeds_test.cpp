// The run's speeds over a deal tree and into blocks that own their vectors.
#include <gtest/gtest.h>

#include <vector>

#include "engine/api/cmoi_speeds.h"
#include "engine/calc/cmbs.h"
#include "sys/commutil_mem.h"
#include "tests/support/deal_trap.h"
#include "tests/support/walk_tree.h"

namespace {

using SpeedsTree = testsupport::WalkTree;

// Every deal of the tree takes the speeds once, C under two parents too.
TEST_F(SpeedsTree, EveryDealOfTheTreeTakesTheSpeeds)
{
    const double v[] = {0.0, 6.0, 6.0, 10.0};
    ASSERT_EQ(run_trapped(top, [&] { cmo_ispeeds(top, CMO_SPEED_VCPR, 3, v, nullptr); }), 0) << msg();
    for (CMO *d : {top, a, b, c}) {
        SCOPED_TRACE(d->cmo_dealname);
        EXPECT_EQ(d->cmo_speed_type, CMO_SPEED_VCPR);
        EXPECT_EQ(d->cmo_n_speeds, 3);
        EXPECT_EQ(d->cmo_vspeeds, v);
        EXPECT_DOUBLE_EQ(d->cmo_speed_cached, 9999999.0);
    }
    // No prepayment clears the vector everywhere.
    ASSERT_EQ(run_trapped(top, [&] { cmo_ispeeds(top, CMO_SPEED_NONE, 5, v, nullptr); }), 0) << msg();
    for (CMO *d : {top, a, b, c}) {
        EXPECT_EQ(d->cmo_n_speeds, 0) << d->cmo_dealname;
        EXPECT_EQ(d->cmo_vspeeds, nullptr) << d->cmo_dealname;
    }
}

// A block that owns its vectors copies count + 1 values into a vector of
// the deal's maximum length + 21, never more; absent speeds free it.
TEST_F(SpeedsTree, AnOwnedBlockVectorTakesCountPlusOneValuesAtMostItsLength)
{
    auto *mb = (MB *)norvasys_sizemalloc_exact(sizeof(MB), &top->cmo_sys, nullptr);
    mb->mb_owns_vects = 1;
    top->cmo_pool_mbp = mb;
    top->cmo_max_cf_vectsize = 480; // an owned vector holds 501 doubles
    std::vector<double> speeds(1001);
    for (int i = 0; i <= 1000; ++i) speeds[i] = 1 + i % 50;
    struct Row {
        int n;
        int copied; // entries 0 .. copied - 1 come from the source
    } rows[] = {{1000, 501}, {5, 6}, {500, 501}, {499, 500}, {1000, 501}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.n);
        // Mark the vector so that untouched entries show.
        if (mb->mb_vspeeds)
            for (int i = 0; i < 501; ++i) mb->mb_vspeeds[i] = -7.0;
        ASSERT_EQ(run_trapped(top, [&] { cmo_ispeeds(top, CMO_SPEED_VCPR, r.n, speeds.data(), nullptr); }), 0)
            << msg();
        ASSERT_NE(mb->mb_vspeeds, nullptr);
        EXPECT_NE(mb->mb_vspeeds, speeds.data());
        EXPECT_EQ(mb->mb_n_speeds, r.n);
        for (int i = 0; i < r.copied; ++i) ASSERT_EQ(mb->mb_vspeeds[i], speeds[i]) << i;
        if (r.copied < 501) {
            EXPECT_EQ(mb->mb_vspeeds[r.copied], -7.0); // never read from the source
        }
    }
    ASSERT_EQ(run_trapped(top, [&] { cmo_ispeeds(top, CMO_SPEED_NONE, 0, nullptr, nullptr); }), 0) << msg();
    EXPECT_EQ(mb->mb_vspeeds, nullptr);
    // A borrowing block points at the source.
    mb->mb_owns_vects = 0;
    ASSERT_EQ(run_trapped(top, [&] { cmo_ispeeds(top, CMO_SPEED_VCPR, 1000, speeds.data(), nullptr); }), 0) << msg();
    EXPECT_EQ(mb->mb_vspeeds, speeds.data());
    mb->mb_vspeeds = nullptr;
    top->cmo_pool_mbp = nullptr;
    norvasys_free(mb, sizeof(MB), &top->cmo_sys, nullptr);
}

} // namespace
