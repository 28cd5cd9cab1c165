// The cash-flow run of the thin deal with an interest-only strip
// (tests/data/thinio/: A at 5.0, B at 5.5, X NOTIONAL WITH TRANCHE A at 0.5)
// from its update month at 6 % CPR, against the figures of
// tests/data/thinio/expected_figures.py (figures_cpr6.txt). Nothing
// expected here is computed by the engine.
#include <gtest/gtest.h>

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

TEST(QelmCashflows, InterestOnlyStripFollowsItsTranche)
{
    const Figures fig = testsupport::read_figures("figures_cpr6.txt", "thinio");
    ASSERT_EQ(fig.tr.size(), 3u);
    QELMMISC misc{};
    qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
    const std::string dirs = std::string(TEST_DATA_DIR) + "/thinio/cdi " + TEST_DATA_DIR + "/thinio/cdu";
    QELM *h = qelm_deal(&misc, dirs.c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
    ASSERT_NE(h, nullptr) << (misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "");
    h->qelm_return_if_error = 1;
    CMO *c = h->qelm_cmop;
    double v[2] = {0.0, 6.0};
    qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
    const char *names[3] = {"A", "B", "X"};
    for (int t = 1; t <= 3; t++) {
        const Expected &e = fig.tr.at(names[t - 1]);
        double life_int = 0, life_prin = 0;
        for (size_t k = 0; k < e.interest.size(); k++) {
            SCOPED_TRACE(std::string(names[t - 1]) + " period " + std::to_string(k + 1));
            cm_read_tranche_extended(c, t, c->cmo_first_curper + (int)k, 0, 1.0);
            const double *r = c->cmo_dskiot;
            EXPECT_NEAR(r[1], e.interest[k], 0.01);
            EXPECT_NEAR(r[0], e.principal[k], 0.01);
            EXPECT_NEAR(r[3], e.balance[k], 0.01);
            life_int += r[1];
            life_prin += r[0];
            if (testing::Test::HasFailure()) break;
        }
        EXPECT_NEAR(life_int, fig.life.at(std::string(names[t - 1]) + "_interest"), 0.05) << names[t - 1];
        EXPECT_NEAR(life_prin, fig.life.at(std::string(names[t - 1]) + "_principal"), 0.05) << names[t - 1];
    }
    qelm_free(&h);
    testsupport::release_misc_texts(misc);
}

} // namespace
