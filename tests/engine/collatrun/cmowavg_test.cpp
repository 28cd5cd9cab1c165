// Weighted-average pools of a deal opened through the interface: a pool
// whose name is too long for its field keeps the name as a heap copy, and
// the group's weighted-average pool built from that one pool needs a copy
// of its own.
#include <gtest/gtest.h>

#include <string>

#include "engine/results/cmodskio.h"
#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/collatrun/cmowavg.h"
#include "engine/collat/cmocollat.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "tests/support/deal_trap.h"
#include "support/thin_figures.h"
#include "sys/commutil_mem.h"

namespace {

// tests/data/thinlong: the thin deal TEST1 with its one pool named by 21
// characters (one more than the field holds) in its base and update file.
const std::string kDirs = std::string(TEST_DATA_DIR) + "/thinlong/cdi " + TEST_DATA_DIR + "/thinlong/cdu";
const char kLongName[] = "PPPPPPPPPPPPPPPPPPPPP";

struct LongNamed {
    QELMMISC misc{};
    QELM *h = nullptr;
    LongNamed()
    {
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        h = qelm_deal(&misc, kDirs.c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
        if (h) h->qelm_return_if_error = 1;
    }
    ~LongNamed()
    {
        qelm_free(&h);
        for (char *&p : misc.qelmmisc_errmsg)
            if (p) norvasys_free(p, 0, nullptr, nullptr), p = nullptr;
        if (misc.qelmmisc_err_file) norvasys_free(misc.qelmmisc_err_file, 0, nullptr, nullptr), misc.qelmmisc_err_file = nullptr;
    }
    std::string msg() const { return h && h->qelm_cmop ? cm_cmoerrp(h->qelm_cmop)->cmoerr_msgbuf : ""; }
};

// The deal opens, its weighted-average pool carries the long name in a copy
// of its own, rebuilding the pool leaves the deal's pool named as before,
// and a run pays what the thin deal pays (the pool's name changes no
// figure: tests/data/thin/figures_cpr6_mode1.txt). Releasing the handle
// releases each copy once.
TEST(WavgPools, LongPoolNameIsCopiedIntoTheAveragePool)
{
    LongNamed d;
    ASSERT_NE(d.h, nullptr) << (d.misc.qelmmisc_errmsg[0] ? d.misc.qelmmisc_errmsg[0] : "");
    CMO *c = d.h->qelm_cmop;
    const POOL_INFO *pool = c->cmo_mpip;
    ASSERT_NE(pool, nullptr);
    EXPECT_STREQ(cm_longname(pool->pi_pnum), kLongName);
    const POOL_INFO *wavg = c->cmo_wavg_pip;
    ASSERT_NE(wavg, nullptr);
    ASSERT_NE(wavg, pool);
    EXPECT_STREQ(cm_longname(wavg->pi_pnum), kLongName);
    EXPECT_NE(cm_longname(wavg->pi_pnum), cm_longname(pool->pi_pnum)); // not the pool's heap text

    // Building the average pools again releases the old average pool with
    // its copy and leaves the deal's pool whole.
    ASSERT_EQ(run_trapped(c, [&] { cm_make_wavg_pips(c, nullptr, nullptr); }), 0) << d.msg();
    EXPECT_STREQ(cm_longname(c->cmo_mpip->pi_pnum), kLongName);
    ASSERT_NE(c->cmo_wavg_pip, nullptr);
    EXPECT_STREQ(cm_longname(c->cmo_wavg_pip->pi_pnum), kLongName);

    double v[2] = {0.0, 6.0};
    qelm_cashflows(d.h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << d.msg();
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6_mode1.txt");
    const testsupport::Expected &a = fig.tr.at("A");
    ASSERT_FALSE(a.interest.empty());
    for (int k = 1; k <= 3; k++) {
        SCOPED_TRACE(k);
        cm_read_tranche_extended(c, 1, c->cmo_first_curper - 1 + k, 0, 1.0);
        EXPECT_NEAR(c->cmo_dskiot[1], a.interest[(size_t)k - 1], 0.01);
        EXPECT_NEAR(c->cmo_dskiot[0], a.principal[(size_t)k - 1], 0.01);
    }
}

} // namespace
