// The stage of a block in force at a date: the last dated NEXTSTAGE stage
// starting no later than the date's month, WHEN stages passed over, and the
// forward-only walk from the current stage.
#include <gtest/gtest.h>

#include "engine/accounting/cmoacct.h"
#include "engine/accounting/cmoacct_period.h"
#include "engine/lang/cmopars.h"
#include "engine/records/cmotranche.h"

namespace {

TEST(BlockStages, StageInForceAtADate)
{
    BLOCK b{};
    DAYCOUNT dc1{}, dc2{};
    BLOCK_STAGE s1{}, when{}, s2{};
    char cond[] = "1";
    b.pb_stage.stage_nextp = &s1;
    s1.stage_start = 20210301;
    s1.stage_daycountp = &dc1;
    s1.stage_nextp = &when;
    when.stage_when_exprp = cond; // comes into force only in a run
    when.stage_nextp = &s2;
    s2.stage_start = 20210615;
    s2.stage_daycountp = &dc2;
    struct {
        int64_t date;
        BLOCK_STAGE *stage;
    } const cases[] = {
        {20210215, &b.pb_stage}, {20210301, &s1}, {20210531, &s1},
        {20210601, &s2}, // starts later in the month of the date: already in force
        {20301231, &s2},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(cmo_set_current_stagep(nullptr, &b, c.date, 1), c.stage) << c.date;
        EXPECT_EQ(b.pb_curstagep, c.stage);
    }
    EXPECT_EQ(b.pb_cur_daycountp, &dc2);
    // Forward only: from s2 an earlier date changes nothing.
    EXPECT_EQ(cmo_set_current_stagep(nullptr, &b, 20210215, 0), &s2);
    // From s1 forward the walk goes on to s2.
    cm_restore_stagep(nullptr, &b, &s1);
    EXPECT_EQ(b.pb_curstagep, &s1);
    EXPECT_EQ(b.pb_cur_daycountp, &dc1);
    EXPECT_EQ(cmo_set_current_stagep(nullptr, &b, 20210701, 0), &s2);

    // A block without NEXTSTAGE stages keeps its own stage.
    BLOCK plain{};
    plain.pb_stage.stage_freq_mos = 3;
    EXPECT_EQ(cmo_set_current_stagep(nullptr, &plain, 20210601, 1), &plain.pb_stage);
    EXPECT_EQ(plain.pb_freq_mos, 3);
}

} // namespace
