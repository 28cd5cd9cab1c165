// Pools into calculator blocks, in runs of a deal opened through the
// interface: the block keeps its deal, so that a refusal of the calculator
// reaches the deal's error path instead of ending the host process.
#include <gtest/gtest.h>

#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_mem.h"

namespace {

// tests/data/thinpct: the thin deal TEST1 whose one pool passes on all of
// its principal and half of its interest (PCT 100 50), in its base and its
// update file.
const std::string kDirs = std::string(TEST_DATA_DIR) + "/thinpct/cdi " + TEST_DATA_DIR + "/thinpct/cdu";

struct Open {
    QELMMISC misc{};
    QELM *h = nullptr;
    Open(int mode, long settle)
    {
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        h = qelm_deal(&misc, kDirs.c_str(), "TEST1", mode, settle, 0, 0, nullptr, nullptr);
        if (h) h->qelm_return_if_error = 1;
    }
    ~Open()
    {
        qelm_free(&h);
        for (char *&p : misc.qelmmisc_errmsg)
            if (p) norvasys_free(p, 0, nullptr, nullptr), p = nullptr;
        if (misc.qelmmisc_err_file) norvasys_free(misc.qelmmisc_err_file, 0, nullptr, nullptr), misc.qelmmisc_err_file = nullptr;
    }
    std::string open_msg() const { return misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : ""; }
    std::string msg() const { return h && h->qelm_cmop ? cm_cmoerrp(h->qelm_cmop)->cmoerr_msgbuf : ""; }
};

// The pool's interest share of 50 % reaches the calculator, which halves
// the pool's interest: the tranches are owed more than the pool pays, so
// in both settlement modes the run stops with the deal's negative-residual
// error, the handle stays usable (a second run stops the same way) and is
// released.
TEST(PoolToCalculator, InterestShareReachesTheCalculator)
{
    const struct Row {
        int mode;
        long settle;
    } rows[] = {{1, 20200630}, {0, 20200130}};
    const std::string refusal = "Deal has NEGATIVE residual";
    for (const Row &r : rows) {
        SCOPED_TRACE(r.mode);
        Open d(r.mode, r.settle);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        CMO *c = d.h->qelm_cmop;
        ASSERT_NE(c->cmo_mpip, nullptr);
        EXPECT_DOUBLE_EQ(c->cmo_mpip->pi_pct_princ, 100.0);
        EXPECT_DOUBLE_EQ(c->cmo_mpip->pi_pct_int, 50.0);
        for (int run = 1; run <= 2; run++) {
            SCOPED_TRACE(run);
            double v[2] = {0.0, 6.0};
            qelm_cashflows(d.h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
            EXPECT_NE(cm_cmoerrp(c)->cmoerr_errflag, 0);
            EXPECT_EQ(d.msg().rfind(refusal, 0), 0u) << d.msg();
        }
    }
}

} // namespace
