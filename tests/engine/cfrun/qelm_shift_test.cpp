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

#include "engine/results/cmodskio.h"
#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/thin_figures.h"
#include "sys/commutil_mem.h"

namespace {

using testsupport::Expected;
using testsupport::Figures;
using testsupport::read_figures;

std::string dirs_of(const char *variant)
{
    const std::string base = std::string(TEST_DATA_DIR) + "/shift/" + variant;
    return base + "/cdi " + base + "/cdu";
}

// An open handle of the deal at the update month, with the shift switched on.
struct ShiftThin {
    QELMMISC misc{};
    QELM *h = nullptr;
    char vars[32] = "$_POOL_TO_COLL_SHIFT=YES";
    explicit ShiftThin(const char *variant)
    {
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        misc.qelmmisc_alteruse.altu_predefined_vars = vars;
        h = qelm_deal(&misc, dirs_of(variant).c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
        if (h) h->qelm_return_if_error = 1;
    }
    ~ShiftThin()
    {
        qelm_free(&h);
        for (char *&p : misc.qelmmisc_errmsg)
            if (p) norvasys_free(p, 0, nullptr, nullptr), p = nullptr;
        if (misc.qelmmisc_err_file) norvasys_free(misc.qelmmisc_err_file, 0, nullptr, nullptr), misc.qelmmisc_err_file = nullptr;
    }
    std::string msg() const { return h && h->qelm_cmop ? cm_cmoerrp(h->qelm_cmop)->cmoerr_msgbuf : ""; }
    int run(double cpr)
    {
        double v[2] = {0.0, cpr};
        qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        return cm_cmoerrp(h->qelm_cmop)->cmoerr_errflag;
    }
};

// Every period of both tranches, then their statistics at 5.5 %.
void expect_figures(ShiftThin &d, const Figures &fig)
{
    CMO *c = d.h->qelm_cmop;
    const char *names[2] = {"A", "B"};
    for (int t = 1; t <= 2; t++) {
        const Expected &e = fig.tr.at(names[t - 1]);
        ASSERT_FALSE(e.interest.empty());
        for (size_t k = 0; k < e.interest.size(); k++) {
            SCOPED_TRACE(std::string(names[t - 1]) + " period " + std::to_string(k + 1));
            cm_read_tranche_extended(c, t, c->cmo_first_curper + (int)k, 0, 1.0);
            const double *r = c->cmo_dskiot;
            ASSERT_NEAR(r[1], e.interest[k], 0.01);
            ASSERT_NEAR(r[0], e.principal[k], 0.01);
            ASSERT_NEAR(r[3], e.balance[k], 0.01);
        }
        SCOPED_TRACE(names[t - 1]);
        ASSERT_EQ(qelm_stats(d.h, t, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
        EXPECT_NEAR(d.h->qelmt_fullprice, e.full, 0.01);
        EXPECT_NEAR(d.h->qelmt_accrued, e.accrued, 0.01);
        EXPECT_NEAR(d.h->qelmt_price100, e.clean100, 1e-6);
        EXPECT_NEAR(d.h->qelmt_wal, e.wal, 1e-6);
        EXPECT_NEAR(d.h->qelmt_moddur, e.moddur, 1e-6);
        ASSERT_EQ(qelm_stats(d.h, t, 0.0, QELMPY_PRICE, 100.0), 0);
        EXPECT_NEAR(d.h->qelmt_yield, e.yield_at_100, 1e-6);
    }
}

TEST(QelmShift, DeterminationAfterThePoolsPayDayKeepsThePeriods)
{
    ShiftThin d("late");
    ASSERT_NE(d.h, nullptr) << (d.misc.qelmmisc_errmsg[0] ? d.misc.qelmmisc_errmsg[0] : "");
    ASSERT_EQ(d.h->qelm_cmop->cmo_pool_to_coll_shift, 1);
    ASSERT_EQ(d.run(6.0), 0) << d.msg();
    EXPECT_EQ(d.h->qelm_cmop->cmo_shift_pool_cfs, 1);
    expect_figures(d, read_figures("figures_cpr6_mode1.txt"));
}

TEST(QelmShift, DeterminationOnTheFifteenthKeepsTheOwnPoolsPeriods)
{
    const Figures fig = read_figures("figures_cpr6_mode1.txt");
    ShiftThin d("day15");
    ASSERT_NE(d.h, nullptr) << (d.misc.qelmmisc_errmsg[0] ? d.misc.qelmmisc_errmsg[0] : "");
    ASSERT_EQ(d.run(6.0), 0) << d.msg();
    expect_figures(d, fig);
    // A second run starts from empty caches and gives the same flows.
    ASSERT_EQ(d.run(6.0), 0) << d.msg();
    expect_figures(d, fig);
}

} // namespace
