// Ledger-transfer forecasts in the period: the thin deal (tests/data/thin/)
// carries a forecast of 100, 50 and 0 (cumulative targets 100, 150, 150)
// whose sub-ledgers its rules never reach, so nothing moves. Each period
// the target falls due after the collateral intake, before the host's
// stage-4 callback sees it, and what was not moved is carried at the end,
// before the stage-1 callback: due 100, 150, 150, ... with 0, 100, 150, ...
// carried in from the period before.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/cfrun/cmoi_ledger.h"
#include "engine/runtime/cmo.h"
#include "support/fixture_run.h"

namespace {

struct Seen {
    double due = -1, carried_in = -1, carried_out = -1;
};
std::vector<Seen> g_seen;

int watch(QELM *h, int64_t, int, int month, int stage)
{
    const CMO_LEDGER_XFER *x = h->qelm_cmop->cmo_ledger_xferp;
    if ((size_t)month > g_seen.size()) g_seen.resize(month);
    Seen &s = g_seen[month - 1];
    if (stage == 4) s.due = x->lxf_publicp->qelmlxf_cur_target, s.carried_in = x->lxf_publicp->qelmlxf_prev_shortfall;
    if (stage == 1) s.carried_out = x->lxf_carry_shortfall;
    return 0;
}

TEST(PeriodLedgerXfer, TargetFallsDueAfterTheIntakeAndIsCarriedAtTheEnd)
{
    testsupport::FixtureDeal d("thin", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    // Freed with the deal.
    auto *x = (CMO_LEDGER_XFER *)calloc(1, sizeof(CMO_LEDGER_XFER));
    x->lxf_workp = (QELMLXF *)calloc(1, sizeof(QELMLXF));
    x->lxf_publicp = (QELMLXF *)calloc(1, sizeof(QELMLXF));
    x->lxf_workp->qelmlxf_from_ledgerno = 1;
    x->lxf_workp->qelmlxf_to_ledgerno = 2;
    x->lxf_n_cum = 3;
    x->lxf_v_cum = (double *)calloc(4, sizeof(double));
    x->lxf_v_cum[1] = 100.0, x->lxf_v_cum[2] = 150.0, x->lxf_v_cum[3] = 150.0;
    d.c->cmo_ledger_xferp = x;
    d.h->qelm_info_1period_fcn = (void *)watch;
    d.h->qelm_info_1period_flag = 5;
    g_seen.clear();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    ASSERT_GE(g_seen.size(), 5u);
    const double due[] = {100, 150, 150, 150, 150}, in[] = {0, 100, 150, 150, 150};
    for (size_t k = 0; k < 5; k++) {
        SCOPED_TRACE(k + 1);
        EXPECT_DOUBLE_EQ(g_seen[k].due, due[k]);
        EXPECT_DOUBLE_EQ(g_seen[k].carried_in, in[k]);
        EXPECT_DOUBLE_EQ(g_seen[k].carried_out, due[k]);
    }
}

} // namespace
