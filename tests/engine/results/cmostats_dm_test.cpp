// The index level at which a floater's coupon floor binds, the index floor
// of its discount margin: coupon = b index + a against the stage's floor,
// or its cap for an inverse floater.
#include <gtest/gtest.h>

#include "engine/results/cmostats.h"
#include "engine/records/tranches/cmotranche.h"

namespace {

TEST(CmoStatsDm, IndexFloorOfTheCouponFloor)
{
    struct Row {
        const char *name;
        int floater;
        double margin, mult, floor, ceiling, index_floor;
        int cap_rows;
        double cap_row;
        double want;
    } rows[] = {
        {"floor 2, margin 0.5", 1, 0.5, 1, 2, 0, 0, 0, 0, 1.5},          // (2 - 0.5) / 1
        {"floor 0.5 binds at 0", 1, 0.5, 1, 0.5, 0, 0, 0, 0, 1e-20},     // an exact 0 is 1e-20
        {"stated index floor", 1, 0.5, 1, 2, 0, 3, 0, 0, 3},             // stated first
        {"not a floater", 0, 0.5, 1, 2, 0, 0, 0, 0, 0},
        {"no margin", 1, 1e7, 1, 2, 0, 0, 0, 0, 0},
        {"floor -9999", 1, 0.5, 1, -9999, 0, 0, 0, 0, 0},
        {"floor none", 1, 0.5, 1, 9999999.0, 0, 0, 0, 0, 0},
        {"inverse, cap 8", 1, 10, -2, 0, 8, 0, 0, 0, 1},                 // (8 - 10) / -2
        {"inverse, cap 9999999", 1, 10, -2, 0, 9999999.0, 0, 0, 0, 0},
        {"inverse, one cap row 8", 1, 10, -2, 0, 0, 0, 1, 8, 1},
        {"inverse, cap row 9999", 1, 10, -2, 0, 0, 0, 1, 9999, 0},
        {"inverse, two cap rows", 1, 10, -2, 0, 0, 0, 2, 8, 0},
        {"multiplier 0", 1, 0.5, 0, 2, 0, 0, 0, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        BLOCK blk{};
        CAPFLR caps[2]{};
        blk.pb_is_floater = (uint8_t)r.floater;
        blk.pb_stage.stage_margin.exprdbl_value = r.margin;
        blk.pb_stage.stage_multiplier = r.mult;
        blk.pb_stage.stage_floor.exprdbl_value = r.floor;
        blk.pb_stage.stage_ceiling.exprdbl_value = r.ceiling;
        blk.pb_stage.stage_index_floor = r.index_floor;
        caps[0].capflr_ceiling = caps[1].capflr_ceiling = r.cap_row;
        blk.pb_capfloor_rows = r.cap_rows ? caps : nullptr;
        blk.pb_n_capfloor_rows = r.cap_rows;
        EXPECT_EQ(cm_index_floor_for_dm(nullptr, &blk), r.want);
    }
}

} // namespace
