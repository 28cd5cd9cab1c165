// A fixture deal of tests/data/<folder>/ (its cdi and cdu directories)
// opened through the interface with the options block MINIMAL (and, when
// given, the host's predefined variables), failures returned rather than
// fatal (and, when given, the host's parse-control hook), and run at a
// flat CPR into the memory store; and the checks of a
// tranche's stored flows, period by period, and of its statistics against
// independent figures.
#ifndef TESTS_SUPPORT_FIXTURE_RUN_H
#define TESTS_SUPPORT_FIXTURE_RUN_H

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/results/cmodskio.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/qelm_misc.h"
#include "support/thin_figures.h"

namespace testsupport {

struct FixtureDeal {
    QELMMISC misc{};
    QELM *h = nullptr;
    CMO *c = nullptr;
    std::string vars; // the predefined variables the options block points at
    FixtureDeal(const std::string &folder, const char *deal = "TEST1", int mode = 1, long settle = 20200630,
                const char *predefined_vars = nullptr, QELM_HOOK_FCN parse_control = nullptr,
                void (*adjust)(QELMMISC *) = nullptr)
    {
        // A folder of the test data, or an absolute directory a test wrote.
        const std::string dir = (!folder.empty() && folder[0] == '/' ? folder : std::string(TEST_DATA_DIR) + "/" + folder) + "/";
        const std::string dirs = dir + "cdi " + dir + "cdu";
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        if (predefined_vars) {
            vars = predefined_vars;
            misc.qelmmisc_alteruse.altu_predefined_vars = vars.data();
        }
        misc.qelmmisc_alteruse.altu_parse_control_fcn = parse_control;
        if (adjust) adjust(&misc); // the test's own options
        h = qelm_deal(&misc, dirs.c_str(), deal, mode, settle, 0, 0, nullptr, nullptr);
        if (h) c = h->qelm_cmop, h->qelm_return_if_error = 1;
    }
    ~FixtureDeal()
    {
        if (h) qelm_free(&h);
        release_misc_texts(misc);
    }
    FixtureDeal(const FixtureDeal &) = delete;
    FixtureDeal &operator=(const FixtureDeal &) = delete;

    std::string open_msg() const { return misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : ""; }
    // The deal's message without the time stamp of its trace.
    std::string msg() const
    {
        std::string m = c ? cm_cmoerrp(c)->cmoerr_msgbuf : "";
        const size_t at = m.find(", (at time ");
        return at == std::string::npos ? m : m.substr(0, at);
    }
    // A flat CPR run; gives the deal's error flag (0: the run went through).
    int run_cpr(double cpr)
    {
        double v[2] = {0.0, cpr};
        qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        return cm_cmoerrp(c)->cmoerr_errflag;
    }
};

// Tranche t's stored principal, interest and end balance of each run
// period against the figures (element k - 1 = run period k), to the cent,
// then `empty_after` further periods that must hold nothing. Stops at the
// first period that differs.
inline void expect_tranche_flows(CMO *c, int t, const std::vector<double> &principal,
                                 const std::vector<double> &interest, const std::vector<double> &balance,
                                 size_t empty_after = 0)
{
    const size_t n = principal.size();
    for (size_t k = 0; k < n + empty_after; k++) {
        SCOPED_TRACE("tranche " + std::to_string(t) + " run period " + std::to_string(k + 1));
        cm_read_tranche_extended(c, t, c->cmo_first_curper + (int)k, 0, 1.0);
        const double *r = c->cmo_dskiot;
        EXPECT_NEAR(r[0], k < n ? principal[k] : 0.0, 0.01);
        EXPECT_NEAR(r[1], k < n ? interest[k] : 0.0, 0.01);
        EXPECT_NEAR(r[3], k < n ? balance[k] : 0.0, 0.01);
        if (testing::Test::HasFailure()) break;
    }
}

// Tranche t's statistics at a 5.5 % yield (full price, accrued, clean
// price, WAL, modified duration) and its yield at a price of 100.
inline void expect_tranche_stats(FixtureDeal &d, int t, const Expected &e)
{
    ASSERT_EQ(qelm_stats(d.h, t, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
    EXPECT_NEAR(d.h->qelmt_fullprice, e.full, 0.01);
    EXPECT_NEAR(d.h->qelmt_accrued, e.accrued, 0.01);
    EXPECT_NEAR(d.h->qelmt_price100, e.clean100, 1e-6);
    EXPECT_NEAR(d.h->qelmt_wal, e.wal, 1e-6);
    EXPECT_NEAR(d.h->qelmt_moddur, e.moddur, 1e-6);
    ASSERT_EQ(qelm_stats(d.h, t, 0.0, QELMPY_PRICE, 100.0), 0) << d.msg();
    EXPECT_NEAR(d.h->qelmt_yield, e.yield_at_100, 1e-6);
}

// The flows of every run period of tranches A (1) and B (2), then
// `empty_after` periods that hold nothing, and their statistics.
inline void expect_thin_tranches(FixtureDeal &d, const Figures &fig, size_t empty_after = 0)
{
    const char *names[2] = {"A", "B"};
    for (int t = 1; t <= 2; t++) {
        SCOPED_TRACE(names[t - 1]);
        const Expected &e = fig.tr.at(names[t - 1]);
        ASSERT_FALSE(e.interest.empty());
        expect_tranche_flows(d.c, t, e.principal, e.interest, e.balance, empty_after);
        expect_tranche_stats(d, t, e);
    }
}

} // namespace testsupport

#endif
