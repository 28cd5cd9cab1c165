// The cash-flow run of the thin deal with an interest-only strip
// (tests/data/thinio/: A at 5.0, B at 5.5, X NOTIONAL WITH TRANCHE A at 0.5)
// from its update month, against the figures of
// tests/data/thinio/expected_figures.py (figures_cpr6.txt at 6 % CPR,
// figures_cpr5956.txt at 5.956 % CPR). Nothing expected here is computed by
// the engine.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/results/cmodskio.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/qelm_misc.h"
#include "support/thin_figures.h"

namespace {

using testsupport::Expected;
using testsupport::Figures;

const char *kNames[3] = {"A", "B", "X"};

// The deal opened from its update month (settlement 20200630) and run at a
// flat CPR into the memory store.
struct ThinIo {
    QELMMISC misc{};
    QELM *h = nullptr;
    CMO *c = nullptr;
    explicit ThinIo(double cpr)
    {
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        const std::string dirs = std::string(TEST_DATA_DIR) + "/thinio/cdi " + TEST_DATA_DIR + "/thinio/cdu";
        h = qelm_deal(&misc, dirs.c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
        if (!h) return;
        h->qelm_return_if_error = 1;
        c = h->qelm_cmop;
        double v[2] = {0.0, cpr};
        qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    }
    ~ThinIo()
    {
        if (h) qelm_free(&h);
        testsupport::release_misc_texts(misc);
    }
    std::string msg() const
    {
        if (c) return cm_cmoerrp(c)->cmoerr_msgbuf;
        return misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "";
    }
    // Every stored period of the three tranches and their lives, to the cent.
    void expect_flows(const Figures &fig) const
    {
        for (int t = 1; t <= 3; t++) {
            const Expected &e = fig.tr.at(kNames[t - 1]);
            double life_int = 0, life_prin = 0;
            for (size_t k = 0; k < e.interest.size(); k++) {
                SCOPED_TRACE(std::string(kNames[t - 1]) + " period " + std::to_string(k + 1));
                cm_read_tranche_extended(c, t, c->cmo_first_curper + (int)k, 0, 1.0);
                const double *r = c->cmo_dskiot;
                EXPECT_NEAR(r[1], e.interest[k], 0.01);
                EXPECT_NEAR(r[0], e.principal[k], 0.01);
                EXPECT_NEAR(r[3], e.balance[k], 0.01);
                life_int += r[1];
                life_prin += r[0];
                if (testing::Test::HasFailure()) break;
            }
            EXPECT_NEAR(life_int, fig.life.at(std::string(kNames[t - 1]) + "_interest"), 0.05) << kNames[t - 1];
            EXPECT_NEAR(life_prin, fig.life.at(std::string(kNames[t - 1]) + "_principal"), 0.05) << kNames[t - 1];
        }
    }
};

TEST(QelmCashflows, InterestOnlyStripFollowsItsTranche)
{
    const Figures fig = testsupport::read_figures("figures_cpr6.txt", "thinio");
    ASSERT_EQ(fig.tr.size(), 3u);
    ThinIo d(6.0);
    ASSERT_NE(d.h, nullptr) << d.msg();
    ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
    d.expect_flows(fig);
}

// At 5.956 % CPR A starts its last period (run period 130) with 1.96 left:
// that period pays X 0.0008 of interest and A 0.008, flows below a cent.
// Each tranche matures in the period of its last flow, whose element still
// holds it.
TEST(QelmStats, FlowsBelowACentStillMature)
{
    const Figures fig = testsupport::read_figures("figures_cpr5956.txt", "thinio");
    ASSERT_EQ(fig.tr.size(), 3u);
    ThinIo d(5.956);
    ASSERT_NE(d.h, nullptr) << d.msg();
    ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
    d.expect_flows(fig);
    for (int t : {1, 3}) {
        SCOPED_TRACE(kNames[t - 1]);
        const Expected &e = fig.tr.at(kNames[t - 1]);
        // The script's last period with a flow.
        size_t last = e.interest.size();
        while (last > 0 && std::fabs(e.interest[last - 1]) + std::fabs(e.principal[last - 1]) < 5e-5) last--;
        ASSERT_EQ(last, 130u);
        ASSERT_LT(e.interest[last - 1] + e.principal[last - 1], t == 3 ? 0.01 : 2.0);
        ASSERT_EQ(qelm_stats(d.h, t, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
        EXPECT_EQ(d.h->qelmt_matures, (int)last);
        EXPECT_NEAR(d.h->qelmt_vinterest[last], e.interest[last - 1], 1e-6);
        EXPECT_NEAR(d.h->qelmt_vcashflow[last + 1], 0.0, 1e-9);
    }
}

} // namespace
