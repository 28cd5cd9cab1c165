// The thin deal with its pool handed over by the host's INSTRUCT collateral
// callback instead of the files' pool lines: the pool loads with the
// host's values, and a 6 % CPR run with its statistics gives the figures
// of tests/data/thin/figures_cpr6_mode1.txt (expected_figures.py).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/results/cmodskio.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/qelm_misc.h"
#include "support/thin_figures.h"

namespace {

using testsupport::Expected;
using testsupport::Figures;
using testsupport::read_figures;

struct Host {
    std::vector<int> yymm; // the month of each call
};
Host g_host;

// The thin deal's pool as of its update (June 2020) under a name of the
// host's: FNMA, factor 0.95 of 10,000,000 at 5.5 %, fees 0.5 and 0.5, 355
// of 360 months left.
int thin_pool(QELM *, INSTRUCT_POOL_INFO **outpp, int yymm, int, int)
{
    g_host.yymm.push_back(yymm);
    auto *p = (INSTRUCT_POOL_INFO *)calloc(1, sizeof(INSTRUCT_POOL_INFO));
    strcpy(p->ipi_pnum, "HOST1");
    strcpy(p->ipi_pnum2, "00");
    p->ipi_agency = 1;
    p->ipi_factor = 0.95;
    p->ipi_coupon = 5.5;
    p->ipi_origbal = 10000000.0;
    p->ipi_rates[0] = p->ipi_rates[1] = 0.5;
    p->ipi_origterm = 360;
    p->ipi_remterm = p->ipi_remterm2 = 355;
    p->ipi_age = p->ipi_age2 = 5;
    *outpp = p;
    return 0;
}

TEST(InstructRun, HostPoolRunsToTheThinFigures)
{
    const Figures fig = read_figures("figures_cpr6_mode1.txt");
    g_host = Host{};
    QELMMISC misc{};
    qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
    misc.qelmmisc_instruct_collat_fcn = (QELM_HOOK_FCN)(void *)thin_pool;
    const std::string dirs = std::string(TEST_DATA_DIR) + "/thin/cdi " + TEST_DATA_DIR + "/thin/cdu";
    QELM *h = qelm_deal(&misc, dirs.c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
    struct Release {
        QELMMISC &misc;
        QELM *&h;
        ~Release()
        {
            if (h) qelm_free(&h);
            testsupport::release_misc_texts(misc);
        }
    } release{misc, h};
    auto msg = [&] {
        if (h && h->qelm_cmop) return std::string(cm_cmoerrp(h->qelm_cmop)->cmoerr_msgbuf);
        return std::string(misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "");
    };
    ASSERT_NE(h, nullptr) << msg();
    h->qelm_return_if_error = 1;
    CMO *c = h->qelm_cmop;
    // Asked once, for the update's collateral section of June 2020: a deal
    // with an update file takes its pools from the update.
    EXPECT_EQ(g_host.yymm, std::vector<int>{2006});

    // The pool the deal holds is the host's, as of the update.
    ASSERT_NE(c->cmo_mpip, nullptr);
    EXPECT_EQ(c->cmo_mpip->pi_nextp, nullptr);
    const POOL_INFO *p = c->cmo_mpip;
    EXPECT_STREQ(p->pi_pnum, "HOST1");
    EXPECT_DOUBLE_EQ(p->pi_factors[0], 0.95);
    EXPECT_EQ(p->pi_agency, 1);
    EXPECT_DOUBLE_EQ(p->pi_coupon, 5.5);
    EXPECT_DOUBLE_EQ(p->pi_origbal, 10000000.0);
    EXPECT_DOUBLE_EQ(p->pi_servfee, 0.5);
    EXPECT_EQ(p->pi_remterm, 355);
    EXPECT_EQ(p->pi_origterm, 360);

    double v[2] = {0.0, 6.0};
    qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << msg();

    const char *names[2] = {"A", "B"};
    for (int t = 1; t <= 2; t++) {
        SCOPED_TRACE(names[t - 1]);
        const Expected &e = fig.tr.at(names[t - 1]);
        ASSERT_FALSE(e.interest.empty());
        for (size_t k = 0; k < e.interest.size(); k++) {
            SCOPED_TRACE("period " + std::to_string(k + 1));
            cm_read_tranche_extended(c, t, c->cmo_first_curper + (int)k, 0, 1.0);
            const double *r = c->cmo_dskiot;
            ASSERT_NEAR(r[1], e.interest[k], 0.01);
            ASSERT_NEAR(r[0], e.principal[k], 0.01);
            ASSERT_NEAR(r[3], e.balance[k], 0.01);
        }
        ASSERT_EQ(qelm_stats(h, t, 0.0, QELMPY_YIELD, 5.5), 0);
        EXPECT_NEAR(h->qelmt_fullprice, e.full, 0.01);
        EXPECT_NEAR(h->qelmt_accrued, e.accrued, 0.01);
        EXPECT_NEAR(h->qelmt_price100, e.clean100, 1e-6);
        EXPECT_NEAR(h->qelmt_wal, e.wal, 1e-6);
        EXPECT_NEAR(h->qelmt_moddur, e.moddur, 1e-6);
        EXPECT_NEAR(h->qelmt_convexity, e.convexity, 1e-6);
    }
}

} // namespace
