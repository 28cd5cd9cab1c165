// The block descriptions of a floater whose coupon is a formula: the deal
// keeps one collar row, which takes the block's cap and floor and is handed
// out as the one collar entry. The armnet deal's tranche A pays
// COLL_NETRATE(0) with no cap or floor of its own; the thin deal has no
// floater and hands out no collar.
#include <gtest/gtest.h>

#include <string>

#include "engine/query/cmoi_blockinfo.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "support/fixture_run.h"

namespace {

TEST(BlockDescriptions, AFormulaFloaterHandsOutTheDealsCollarRow)
{
    for (const char *fixture : {"armnet", "thin"}) {
        SCOPED_TRACE(fixture);
        testsupport::FixtureDeal d(fixture);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        BLOCKINFO *list = nullptr;
        int n = -1;
        n = cmo_make_tranche_block_list(d.c, 1, 0, 0, &list);
        ASSERT_EQ(n, 1);
        ASSERT_NE(list, nullptr);
        if (std::string(fixture) == "thin") {
            EXPECT_EQ(list->bi_ncollars, 0);
            EXPECT_EQ(list->bi_collarsp, nullptr);
        } else {
            ASSERT_EQ(list->bi_ncollars, 1);
            ASSERT_NE(list->bi_collarsp, nullptr);
            const auto *row = (const CAPFLR *)list->bi_collarsp;
            EXPECT_EQ(row->capflr_ceiling, list->bi_cap);
            EXPECT_EQ(row->capflr_floor, list->bi_floor);
        }
        cmo_free_tranche_block_list(d.c, &list);
    }
}

} // namespace
