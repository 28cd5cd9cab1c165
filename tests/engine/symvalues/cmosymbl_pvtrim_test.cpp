// The index forecasts a side projection reads: while the remaining
// scheduled cash flow of a pool is projected, every forecast of the deal
// holds the value of the projection's own index-need date (the loan date of
// the pool's current period) for that date and every later one, and the
// forecasts are whole again afterwards.
//
// The floater deal (tests/data/floater/: A floats on LIBOR_1MO) is run at
// issue at 0 % CPR over a LIBOR_1MO forecast by period that moves every
// month; the projection is made at the end of pool period kP0.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/calc/cmbs_int.h"
#include "engine/cfrun/cmoi_indexfc.h"
#include "engine/collatrun/cmocpy.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/runtime/cmothread_svc.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/reftab/cmoindex_val.h"
#include "engine/symbols/cmosymbl_pv.h"
#include "sys/compdate.h"
#include "support/calc_period_double.h"
#include "support/deal_trap.h"
#include "support/fixture_run.h"

namespace {

constexpr int kP0 = 3;

CMO *g_deal = nullptr;
bool g_inside = false;
std::function<void(CMO *, MB *)> g_at_p0;
std::function<void(CMO *)> g_in_projection;

int intercept(MB *mbp)
{
    const int rc = mbs_calcflow_one_per(mbp);
    if (g_inside && g_deal && g_deal->cmo_remain_cf_running && g_in_projection) {
        auto f = g_in_projection;
        g_in_projection = nullptr;
        f(g_deal);
    }
    if (!g_inside && g_deal && mbp == g_deal->cmo_pool_mbp && mbp->mb_workp && mbp->mb_workp->w_per == kP0 && g_at_p0) {
        g_inside = true;
        g_at_p0(g_deal, mbp);
        g_inside = false;
    }
    return rc;
}

// An index at a date, the deal's look-up period and need date put back.
double index_at(CMO *c, int indexno, int64_t date)
{
    const int64_t need = c->cmo_idx_need_date;
    const int32_t lookup = c->cmo_idx_lookup_curper;
    c->cmo_idx_need_date = date;
    c->cmo_idx_lookup_curper = CMO_INDEX_NONE;
    const double v = cm_get_index_val2(c, indexno, nullptr, nullptr, nullptr, 0);
    c->cmo_idx_need_date = need;
    c->cmo_idx_lookup_curper = lookup;
    return v;
}

// Runs the deal at 0 % CPR; at the end of pool period kP0 the pool's
// remaining scheduled cash flow is projected on a copy of its block, with
// inside called once in the projection's first period and after called
// when the projection is over. The hooks are removed whatever the run gives.
int run_with_projection(testsupport::FixtureDeal &d, std::function<void(CMO *)> inside,
                        std::function<void(CMO *)> after)
{
    g_at_p0 = [&](CMO *cmop, MB *pool) {
        MB *copy = cm_cpymalloc_mbp(cmop, nullptr, pool);
        g_in_projection = inside;
        cmo_calc_remain_sched_cf(cmop, copy, 1000000.0, 0, 1, 1, 0, 0, 0.0);
        cmo_mb_free(cmop, copy, 0);
        after(cmop);
    };
    g_deal = d.c;
    testsupport::calc_period_hook = intercept;
    const int rc = d.run_cpr(0.0);
    testsupport::calc_period_hook = nullptr;
    g_at_p0 = nullptr;
    g_in_projection = nullptr;
    g_deal = nullptr;
    return rc;
}

TEST(RemainingSchedCf, ForecastsHoldTheValueOfTheProjectionDate)
{
    testsupport::FixtureDeal d("floater", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    CMO *c = d.c;
    // Cell k: the value k months after the deal's period at issue.
    std::vector<double> cells;
    for (int k = 0; k <= 400; k++) cells.push_back(1.0 + 0.11 * k + 0.03 * (k % 4));
    QELM_INDEX_FCAST f{};
    f.inf_vindex_rates = cells.data();
    f.inf_nindex_rates = (int)cells.size();
    cmo_iset_index_forecast(c, 0, nullptr, &f); // LIBOR_1MO
    int64_t need = 0;
    double in_now = 0, in_later = 0, out_now = 0, out_later = 0;
    const int rc = run_with_projection(
        d,
        [&](CMO *cp) {
            need = cp->cmo_idx_need_date;
            in_now = index_at(cp, 0, need);
            in_later = index_at(cp, 0, addmo_yyyymmdd(need, 12));
        },
        [&](CMO *cmop) {
            out_now = index_at(cmop, 0, need);
            out_later = index_at(cmop, 0, addmo_yyyymmdd(need, 12));
        });
    ASSERT_EQ(rc, 0) << d.msg();
    // Worked by hand: pool period 3 pays 20200425 (first collateral pay date
    // 20200125 plus 3 months), its loan date is 20200401 (pay day 1), deal
    // period 3 (pay dates 20200225, 20200325, 20200425); at issue cell 0 is
    // period 0, so the date reads cell 3 = 1 + 0.33 + 0.09 = 1.42 and a year
    // later cell 15 = 1 + 1.65 + 0.09 = 2.74. Inside the projection both read
    // 1.42 (the forecast held from its date on); the trimming used to count
    // from period 1 and held cell 2 (1.28) from the projection's own date.
    EXPECT_EQ(need, 20200401);
    EXPECT_NEAR(in_now, 1.42, 1e-12);
    EXPECT_NEAR(in_later, 1.42, 1e-12);
    EXPECT_NEAR(out_now, 1.42, 1e-12);
    EXPECT_NEAR(out_later, 2.74, 1e-12);
}

// The armcolllag fixture: the floater deal with its collateral reported a
// month late (CDU_COLL_OFFSET 1) and an ARM pool on CMT_1YR, which only
// that pool's terms read. Both indexes get the same forecast by period.
TEST(RemainingSchedCf, ForecastsReadByLoanDataOnlyHoldFromTheCollateralLagLater)
{
    testsupport::FixtureDeal d("armcolllag", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    CMO *c = d.c;
    std::vector<double> cells;
    for (int k = 0; k <= 400; k++) cells.push_back(1.0 + 0.11 * k + 0.03 * (k % 4));
    for (int indexno : {0, 5}) { // LIBOR_1MO, CMT_1YR
        QELM_INDEX_FCAST f{};
        f.inf_vindex_rates = cells.data();
        f.inf_nindex_rates = (int)cells.size();
        cmo_iset_index_forecast(c, indexno, nullptr, &f);
    }
    int64_t need = 0;
    double libor_later = 0, cmt_later = 0, cmt_out = 0;
    const int rc = run_with_projection(
        d,
        [&](CMO *cp) {
            need = cp->cmo_idx_need_date;
            libor_later = index_at(cp, 0, addmo_yyyymmdd(need, 12));
            cmt_later = index_at(cp, 5, addmo_yyyymmdd(need, 12));
        },
        [&](CMO *cmop) { cmt_out = index_at(cmop, 5, need); });
    ASSERT_EQ(rc, 0) << d.msg();
    // Worked by hand: with the collateral a month late pool period 3 pays
    // 20200325, its loan date 20200301 is in deal period 2 (pay dates
    // 20200225, 20200325), cell 2 = 1 + 0.22 + 0.06 = 1.28. LIBOR_1MO (read
    // by A's coupon) holds cell 2 a year later; CMT_1YR holds from the date
    // a month later, deal period 3: cell 3 = 1.42 (it used to hold 1.28 too).
    // Outside the projection CMT_1YR at 20200301 is cell 2 again.
    EXPECT_EQ(need, 20200301);
    EXPECT_NEAR(libor_later, 1.28, 1e-12);
    EXPECT_NEAR(cmt_later, 1.42, 1e-12);
    EXPECT_NEAR(cmt_out, 1.28, 1e-12);
}

} // namespace
