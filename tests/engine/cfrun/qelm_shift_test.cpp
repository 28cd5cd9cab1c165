// The thin deal (TEST1) opened with the host's "$_POOL_TO_COLL_SHIFT=YES"
// through qelm_deal, run by qelm_cashflows and priced by qelm_stats. Its
// pool pays on the 20th (tests/data/shift/):
// - late/: the determination day is the 25th, after the pool's pay day, so
//   every pool period stays in its own collateral period and the run gives
//   the thin deal's figures (tests/data/thin/figures_cpr6_mode1.txt);
// - day15/: the determination day is the 15th. A pool's own pay date is its
//   pay day on or before the collateral pay date, so the payment of the 20th
//   lies inside the window that ends on the next determination date and is
//   received in its own period: the figures are the thin deal's as well.
// Nothing expected here is computed by the engine.
#include <gtest/gtest.h>

#include <string>

#include "support/fixture_run.h"
#include "support/thin_figures.h"

namespace {

using testsupport::FixtureDeal;
using testsupport::Figures;
using testsupport::read_figures;

// The deal of shift/<variant>/ at the update month, with the shift switched on.
struct ShiftThin : FixtureDeal {
    explicit ShiftThin(const char *variant)
        : FixtureDeal(std::string("shift/") + variant, "TEST1", 1, 20200630, "$_POOL_TO_COLL_SHIFT=YES")
    {
    }
};

TEST(QelmShift, DeterminationAfterThePoolsPayDayKeepsThePeriods)
{
    ShiftThin d("late");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.c->cmo_pool_to_coll_shift, 1);
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    EXPECT_EQ(d.c->cmo_shift_pool_cfs, 1);
    testsupport::expect_thin_tranches(d, read_figures("figures_cpr6_mode1.txt"));
}

TEST(QelmShift, DeterminationOnTheFifteenthKeepsTheOwnPoolsPeriods)
{
    const Figures fig = read_figures("figures_cpr6_mode1.txt");
    ShiftThin d("day15");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    testsupport::expect_thin_tranches(d, fig);
    // A second run starts from empty caches and gives the same flows.
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    testsupport::expect_thin_tranches(d, fig);
}

} // namespace
