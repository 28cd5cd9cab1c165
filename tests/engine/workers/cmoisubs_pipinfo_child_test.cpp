// The accrued interest of a tranche of a child deal held as collateral,
// asked from inside the host's pool callback (QELMADDLINFO_GET_PI_INFO,
// GET_PI_ACCRUEDINT). RESEC1 (tests/data/resec/) holds half of the thin
// deal's tranche A at 6 % CPR, settling 20200630: A's block pays next on
// 20200725 with a delay of 24 days, so its coupon period runs from
// 20200601 to 20200701 and at the settlement 29 of its 30 days (30/360)
// have accrued. The pool's first period's interest is half of A's, 0.5 x
// 25,208.3333 (tests/data/thin/figures_cpr6_mode1.txt: 5,500,000 x 5.5 /
// 1200), so the accrued interest is 12,604.1667 x 29 / 30 = 12,184.03,
// in the time-series run (which hands the host the whole run at once) and
// in the first period paid one period at a time. The second period is not
// the one the block's coupon accrues in at the settlement: the answer is
// not available there.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/resec_host.h"
#include "support/thin_figures.h"

namespace {

// The host is handed the child deal's own pool as well: it asks about the
// parent's pool alone.
struct Asked {
    const void *pool = nullptr;
    std::vector<int> rc;
    std::vector<double> value;
};
Asked g_asked;

int ask_accrued(QELM *h, void *pool, int, double *, double *, double *, double *, int)
{
    if (pool != g_asked.pool || g_asked.rc.size() >= 2) return 0;
    QELM_ADDL_INFO *ip = h->qelm_addl_infop;
    ip->inpval_pip = static_cast<POOL_INFO *>(pool);
    ip->retval_dbl = QELMADDLINFO_RETVAL_DBL_NA;
    g_asked.rc.push_back(qelm_addl_info(h, QELMADDLINFO_GET_PI_INFO, GET_PI_ACCRUEDINT));
    g_asked.value.push_back(ip->retval_dbl);
    return 0;
}

// The SMM of 6 % CPR in every period.
double six_cpr(QELM *, void *, int, int, int) { return 1.0 - std::pow(0.94, 1.0 / 12.0); }

TEST(PoolAccruedInterest, ChildTrancheHeldAsCollateral)
{
    const testsupport::Figures thin = testsupport::read_figures("figures_cpr6_mode1.txt");
    const double accrued = 0.5 * thin.tr.at("A").interest[0] * 29.0 / 30.0;
    EXPECT_NEAR(accrued, 12184.03, 0.005);
    for (bool monthly : {false, true}) {
        SCOPED_TRACE(monthly ? "one period at a time" : "time series");
        g_asked = Asked{};
        testsupport::ResecDeal d;
        ASSERT_NE(d.h, nullptr) << (d.misc.qelmmisc_errmsg[0] ? d.misc.qelmmisc_errmsg[0] : "");
        g_asked.pool = d.c()->cmo_mpip;
        qelm_get_collat_cf(d.h, ask_accrued, nullptr);
        if (monthly) {
            d.h->qelm_cashflows_force_conv2pmt = 1;
            qelm_set_pmt_to_pmt_mode(d.h, 0, six_cpr, nullptr, QELMCFS_MEMSTORE, nullptr);
            ASSERT_EQ(d.flag(), 0) << d.msg();
            const int nt = d.c()->cmo_ntranches;
            std::vector<double> prin(nt + 1), intr(nt + 1), cf(nt + 1), bal(nt + 1);
            for (int m = 1; m <= 3; m++) {
                qelm_pay_1period(d.h, m, prin.data(), intr.data(), cf.data(), bal.data());
                ASSERT_EQ(d.flag(), 0) << "month " << m << ": " << d.msg();
            }
            ASSERT_EQ(g_asked.rc.size(), 2u);
        } else {
            double v[2] = {0.0, 6.0};
            qelm_cashflows(d.h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
            ASSERT_EQ(d.flag(), 0) << d.msg();
            ASSERT_EQ(g_asked.rc.size(), 1u);
        }
        EXPECT_EQ(g_asked.rc[0], 0);
        EXPECT_NEAR(g_asked.value[0], accrued, 1e-6);
        if (monthly) {
            EXPECT_EQ(g_asked.rc[1], 0);
            EXPECT_EQ(g_asked.value[1], QELMADDLINFO_RETVAL_DBL_NA);
        }
    }
}

} // namespace
