// The thin deal (TEST1) with a termination date in its 12th run period
// (tests/data/term/: DEAL_SETTLEMENT_INFO TERMINATE 20210625), opened at
// its update month through qelm_deal, run by qelm_cashflows at 6 % CPR and
// priced by qelm_stats. The pool's balance left in period 12 is redeemed
// at par there, A and then B receive it, and nothing flows after. The
// figures are tests/data/term/expected.py's (the thin script's formulas
// with the redemption); nothing expected here is computed by the engine.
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

// An open handle of the deal at the update month.
struct TermThin {
    QELMMISC misc{};
    QELM *h = nullptr;
    TermThin()
    {
        const std::string base = std::string(TEST_DATA_DIR) + "/term";
        const std::string dirs = base + "/cdi " + base + "/cdu";
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        h = qelm_deal(&misc, dirs.c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
        if (h) h->qelm_return_if_error = 1;
    }
    ~TermThin()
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

// Every period of both tranches through the termination and the periods
// after it, then their statistics at 5.5 %.
void expect_figures(TermThin &d, const Figures &fig)
{
    CMO *c = d.h->qelm_cmop;
    const char *names[2] = {"A", "B"};
    for (int t = 1; t <= 2; t++) {
        const Expected &e = fig.tr.at(names[t - 1]);
        ASSERT_EQ(e.interest.size(), 12u);
        for (size_t k = 0; k < e.interest.size() + 3; k++) {
            SCOPED_TRACE(std::string(names[t - 1]) + " period " + std::to_string(k + 1));
            cm_read_tranche_extended(c, t, c->cmo_first_curper + (int)k, 0, 1.0);
            const double *r = c->cmo_dskiot;
            const bool after = k >= e.interest.size();
            ASSERT_NEAR(r[1], after ? 0.0 : e.interest[k], 0.01);
            ASSERT_NEAR(r[0], after ? 0.0 : e.principal[k], 0.01);
            ASSERT_NEAR(r[3], after ? 0.0 : e.balance[k], 0.01);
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

TEST(QelmTerminate, CollateralRedeemedAtParInTheTerminationPeriod)
{
    const Figures fig = read_figures("figures_cpr6_mode1.txt", "term");
    TermThin d;
    ASSERT_NE(d.h, nullptr) << (d.misc.qelmmisc_errmsg[0] ? d.misc.qelmmisc_errmsg[0] : "");
    ASSERT_EQ(d.run(6.0), 0) << d.msg();
    EXPECT_EQ(d.h->qelm_cmop->cmo_terminate_collatper, 12);
    expect_figures(d, fig);
    // A second run on the handle gives the same flows.
    ASSERT_EQ(d.run(6.0), 0) << d.msg();
    expect_figures(d, fig);
}

} // namespace
