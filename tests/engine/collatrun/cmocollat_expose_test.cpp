// What the host's pool callback sees of the pool being handed over
// (QELM_POOL_CF_EXPOSURE of the top deal's handle), through the public run
// with a pool callback installed by qelm_get_collat_cf:
// - poolexpo/: the thin deal (TEST1) whose pool the deal owns for 60 % of
//   its interest and none of its principal (PCT 0 60), tranches at 0 %: the
//   pool is carried on a notional balance of 60 % of its own, which the
//   host sees; at the June 2020 update at CPR 6 the pool's balance is
//   9,500,000.00, then 9,441,446.39 after period 1 (tests/data/thin/
//   expected_figures.py, figures_cpr6_mode1.txt), so the notional is
//   5,700,000.00 and 5,664,867.83;
// - thin/: the whole pool, which has no notional balance.
// Neither pool keeps writedowns nor is a swap; the deal asks for none of the
// thread's families of 8 and 9 loan vectors and sets no per-pool scenario:
// of the six only the first is shown. Outside the callback nothing is.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"

#include "support/fixture_run.h"

namespace {

struct Seen {
    int calls = 0;
    bool notional = false, implied = false, unrealized = false, cds = false, any8 = false, any9 = false;
    double notional0 = 0.0, notional1 = 0.0;
    bool six[6] = {};
};
Seen *g_seen = nullptr;

int host_pool_cf(QELM *qelmp, void *, int, double *, double *, double *, double *, int)
{
    const QELM_POOL_CF_EXPOSURE &e = qelmp->qelm_pool_cf_exposure;
    Seen &s = *g_seen;
    s.calls++;
    s.notional = e.pce_vnotional != nullptr;
    if (e.pce_vnotional) s.notional0 = e.pce_vnotional[0], s.notional1 = e.pce_vnotional[1];
    s.implied = e.pce_vimplied_writedown != nullptr;
    s.unrealized = e.pce_vunrealized_writedown != nullptr;
    s.cds = e.pce_vcds_notional_amort != nullptr;
    for (double *v : e.pce_loancf8) s.any8 = s.any8 || v;
    for (double *v : e.pce_loancf9) s.any9 = s.any9 || v;
    for (int i = 0; i < 6; i++) s.six[i] = e.pce_loancf6[i] != nullptr;
    return 0;
}

bool exposure_empty(const QELM_POOL_CF_EXPOSURE &e)
{
    const QELM_POOL_CF_EXPOSURE none{};
    return memcmp(&e, &none, sizeof e) == 0;
}

TEST(PoolCfExposure, TheHostSeesThePoolsNotionalAndTheLoanFamiliesItHas)
{
    struct Case {
        const char *folder;
        bool notional;
        double n0, n1;
    } cases[] = {{"poolexpo", true, 0.6 * 9500000.00, 0.6 * 9441446.39}, {"thin", false, 0.0, 0.0}};
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.folder);
        testsupport::FixtureDeal d(cs.folder);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        Seen seen;
        g_seen = &seen;
        qelm_get_collat_cf(d.h, host_pool_cf, nullptr);
        const int rc = d.run_cpr(6.0);
        g_seen = nullptr;
        ASSERT_EQ(rc, 0) << d.msg();
        ASSERT_EQ(seen.calls, 1);
        EXPECT_EQ(seen.notional, cs.notional);
        if (cs.notional) {
            EXPECT_NEAR(seen.notional0, cs.n0, 0.01);
            EXPECT_NEAR(seen.notional1, cs.n1, 0.01);
        }
        EXPECT_FALSE(seen.implied);
        EXPECT_FALSE(seen.unrealized);
        EXPECT_FALSE(seen.cds);
        EXPECT_FALSE(seen.any8);
        EXPECT_FALSE(seen.any9);
        EXPECT_TRUE(seen.six[0]);
        for (int i = 1; i < 6; i++) EXPECT_FALSE(seen.six[i]) << "slot " << i;
        EXPECT_TRUE(exposure_empty(d.h->qelm_pool_cf_exposure));
    }
}

} // namespace
