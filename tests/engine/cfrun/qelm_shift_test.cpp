// The thin deal (TEST1) opened with the host's "$_POOL_TO_COLL_SHIFT=YES"
// through qelm_deal, run by qelm_cashflows and priced by qelm_stats. Its
// pool pays on the 20th (tests/data/shift/):
// - late/: the determination day is the 25th, after the pool's pay day, so
//   every pool period stays in its own collateral period and the run gives
//   the thin deal's figures (tests/data/thin/figures_cpr6_mode1.txt);
// - day15/: the determination day is the 15th. A pool's own pay date is its
//   pay day on or before the collateral pay date, so the payment of the 20th
//   lies inside the window that ends on the next determination date and is
//   received in its own period: the figures are the thin deal's as well;
//   Paid month by month (payment to payment), the pool's periods go
//   through the shifted block as in the whole run and give its flows.
// Nothing expected here is computed by the engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/records/tranches/cmotranche.h"
#include "engine/results/cmodskio.h"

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

// Principal, interest and end balance of tranches A and B in each stored
// run period.
std::vector<double> stored_flows(ShiftThin &d)
{
    std::vector<double> out;
    for (int t = 1; t <= 2; t++)
        for (int k = 0; k < d.h->qelm_run_nmonths; k++) {
            cm_read_tranche_extended(d.c, t, d.c->cmo_first_curper + k, 0, 1.0);
            const double *r = d.c->cmo_dskiot;
            out.insert(out.end(), {r[0], r[1], r[3]});
        }
    return out;
}

TEST(QelmShift, PaymentToPaymentGivesTheWholeRunsShiftedFlows)
{
    const Figures fig = read_figures("figures_cpr6_mode1.txt");
    auto run = [&](int force) {
        ShiftThin d("day15");
        EXPECT_NE(d.h, nullptr) << d.open_msg();
        if (!d.h) return std::vector<double>();
        d.h->qelm_cashflows_force_conv2pmt = force;
        EXPECT_EQ(d.run_cpr(6.0), 0) << d.msg();
        EXPECT_EQ(d.c->cmo_shift_pool_cfs, 1);
        if (force) testsupport::expect_thin_tranches(d, fig);
        return stored_flows(d);
    };
    const std::vector<double> whole = run(0), pmt = run(1);
    ASSERT_FALSE(whole.empty());
    ASSERT_EQ(whole.size(), pmt.size());
    for (size_t i = 0; i < whole.size(); i++)
        ASSERT_NEAR(pmt[i], whole[i], 0.005) << "tranche " << (i / (whole.size() / 2) + 1) << " period "
                                             << (i % (whole.size() / 2)) / 3 + 1 << " item " << i % 3;
}

} // namespace

