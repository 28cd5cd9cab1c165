// The shiftdv fixture (tests/data/shiftdv/: the loss-modelling thin deal
// whose pool pays on the 20th, collected by determination dates
// ("DEFINE POOL_TO_COLL_SHIFT YES"), and summing three loan values over
// its loans in collateral DEFINE variables) at 150 PSA, 1 CDR and 40 %
// severity, against tests/data/shiftdv/expected_figures.py (its output in
// figures_psa150_cdr1_sev40.txt). Each loan period moves onto the
// collateral periods as the calculator closes it, and the variables are
// taken once per collateral period, at the loan's state of that period.
// Nothing expected here is computed by the engine.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/lang/cmodefine.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/fixture_run.h"

namespace {

// "coll k principal liquidated recovered end_balance pbal prin liq".
std::vector<std::vector<double>> read_coll_figures()
{
    std::vector<std::vector<double>> rows;
    std::ifstream in(std::string(TEST_DATA_DIR) + "/shiftdv/figures_psa150_cdr1_sev40.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind;
        int k = 0;
        std::vector<double> v(7);
        if (ls >> kind >> k && kind == "coll" && ls >> v[0] >> v[1] >> v[2] >> v[3] >> v[4] >> v[5] >> v[6])
            rows.push_back(v);
    }
    return rows;
}

const double *collat_values(const CMO *c, const char *name)
{
    for (int i = 0; i < c->cmo_n_collat_definevars; i++) {
        const DEFINEVAR *dvp = c->cmo_v_collat_definevars[i];
        if (dvp && dvp->dv_varname && strcmp(dvp->dv_varname, name) == 0) return dvp->dv_v_values;
    }
    return nullptr;
}

// The whole run (force 0) and the run paid month by month (force 1) give
// the pool's flows by collateral period and each define variable once per
// period.
TEST(QelmShiftDefineVars, ShiftedLoanPeriodsTakeTheirValuesOnce)
{
    const std::vector<std::vector<double>> fig = read_coll_figures();
    ASSERT_EQ(fig.size(), 355u);
    for (int force : {0, 1}) {
        SCOPED_TRACE(force ? "payment to payment" : "whole run");
        testsupport::FixtureDeal d("shiftdv");
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        std::vector<double> psa = {0.0, 150.0}, cdr = {0.0, 1.0}, sev = {0.0, 40.0};
        CFASSUM &a = d.h->qelm_cfassum;
        a.cfa_loss_type = 12;
        a.cfa_loss_n_defaults = 1;
        a.cfa_loss_vdefaults = cdr.data();
        a.cfa_loss_n_severity = 1;
        a.cfa_loss_vseverity = sev.data();
        d.h->qelm_cashflows_force_conv2pmt = force;
        // A second run on the handle starts from no collateral values.
        for (int run = 1; run <= 2; run++) {
            SCOPED_TRACE("run " + std::to_string(run));
            qelm_cashflows(d.h, 0, QELMSPDT_PSA, 1, psa.data(), nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
            CMO *c = d.h->qelm_cmop;
            ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << d.msg();
            ASSERT_EQ(c->cmo_shift_pool_cfs, 1);
            const MB &g = c->cmo_vgroupp[0]->group_mb;
            ASSERT_NE(g.mb_vlossprincipal, nullptr);
            ASSERT_NE(g.mb_vrecovprincipal, nullptr);
            const double *pbal = collat_values(c, "#PBAL"), *prin = collat_values(c, "#PRIN"),
                         *liq = collat_values(c, "#LIQ");
            ASSERT_NE(pbal, nullptr);
            ASSERT_NE(prin, nullptr);
            ASSERT_NE(liq, nullptr);
            for (int k = 1; k <= 355; k++) {
                SCOPED_TRACE("collateral period " + std::to_string(k));
                const std::vector<double> &e = fig[k - 1];
                ASSERT_NEAR(g.mb_vprincipal[k], e[0], 0.01);
                ASSERT_NEAR(g.mb_vlossprincipal[k], e[1], 0.01);
                ASSERT_NEAR(g.mb_vrecovprincipal[k], e[2], 0.01);
                ASSERT_NEAR(g.mb_vbalance[k], e[3], 0.01);
                ASSERT_NEAR(pbal[k], e[4], 0.01);
                ASSERT_NEAR(prin[k], e[5], 0.01);
                ASSERT_NEAR(liq[k], e[6], 0.01);
            }
        }
    }
}

} // namespace
