// The run's speeds over a deal tree and into blocks that own their vectors.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/cfrun/cmoi_speeds.h"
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

// One rate converted into the calculator's monthly rate: (type, value,
// period) -> rate, from the definitions of the constant forms (SMM a
// percentage a month; CPR c a year: 1 - (1 - c/100)^(1/12)); type 80 is
// the marker 9999999.0; the block's speed type, period, speed and curve
// come back as they were. The types with lockouts need the calculator's
// curve forms.
TEST_F(SpeedsTree, ConvertPrepRate)
{
    auto *mb = (MB *)norvasys_sizemalloc_exact(sizeof(MB), &top->cmo_sys, nullptr);
    auto *w = (MB_WORK *)norvasys_sizemalloc_exact(sizeof(MB_WORK), &top->cmo_sys, nullptr);
    mb->mb_workp = w;
    w->w_user_arg1 = top;
    w->w_prep_age = 10; // seasoned
    w->w_prep_type = 70;
    w->w_per = 4;
    w->w_prep_speed = 0.25;
    PRP_CURVE *ppcp = w->w_ppcp = &w->w_ppc_curve;
    struct Row {
        int type;
        double value;
        int period;
        double rate;     // expected
        const char *msg; // "" : no raise
    } rows[] = {
        {0, 5.0, 3, 0.0, ""},
        {1, 0.5, 1, 0.005, ""},
        {2, 6.0, 12, 1.0 - std::pow(0.94, 1.0 / 12.0), ""},
        {2, 10.0, 1, 1.0 - std::pow(0.90, 1.0 / 12.0), ""},
        {80, 3.0, 2, 9999999.0, ""},
        {70, 3.0, 2, 0.0, "\nCONVERT_PREP_RATE: unknown prepay type (70)"},
        {100, 3.0, 2, 0.0, "\nCONVERT_PREP_RATE: unknown prepay type (100)"},
        {8, 3.0, 2, 1.0 - std::pow(0.97, 1.0 / 12.0), ""}, // CPY converts as CPR
        {4, 2.0, 1, 0.02, ""},                               // ABS in month 1
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.type);
        double got = -1.0;
        const int code =
            run_trapped(top, [&] { got = cm_convert_prep_rate(top, nullptr, nullptr, mb, r.type, r.period, r.value); });
        if (*r.msg) {
            EXPECT_NE(code, 0);
            EXPECT_EQ(msg(), r.msg);
        } else {
            EXPECT_EQ(code, 0) << msg();
            EXPECT_NEAR(got, r.rate, 1e-15) << "type " << r.type << " value " << r.value << " period " << r.period;
        }
        EXPECT_EQ(w->w_prep_type, 70);
        EXPECT_EQ(w->w_per, 4);
        EXPECT_EQ(w->w_ppcp, ppcp);
        EXPECT_EQ(w->w_prep_speed, 0.25);
    }
    mb->mb_workp = nullptr;
    EXPECT_NE(run_trapped(top, [&] { cm_convert_prep_rate(top, nullptr, nullptr, mb, 2, 1, 6.0); }), 0);
    EXPECT_EQ(msg(), "CONVERT_PREP_RATE: the calculator block has no work record");
    norvasys_free(w, sizeof(MB_WORK), &top->cmo_sys, nullptr);
    norvasys_free(mb, sizeof(MB), &top->cmo_sys, nullptr);
}

} // namespace
