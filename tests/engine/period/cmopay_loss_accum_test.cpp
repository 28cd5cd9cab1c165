// Group 0's running loss totals in deals with defaults, paid month by
// month through qelm_pay_1period; after each month the host reads
// DELINQ_LOSS_ACCUM (the liquidated principal less what it recovered,
// summed to date), COLL("LIQUIDATE_ACCUM") (the principal liquidated to
// date) and COLL("DEFAULT_ACCUM") (the principal defaulted to date)
// through qelm_pay_1period_info, against the sums of the "liquidated" and
// "recovered" columns of each fixture's independent figures:
// - the loss-modelling thin deal (tests/data/thinloss/, expected_figures.py,
//   figures_psa150_cdr1_sev40.txt) at 150 PSA, 1 CDR, 40 % severity, from
//   its update month: defaults are liquidated in their month, so the
//   defaulted total is the liquidated one;
// - the whole-loan deal with delayed recoveries (tests/data/wllag/,
//   figures_cpr6_cdr6_sev60_lag6.txt) at 6 CPR, 6 CDR, 60 % severity, lag
//   6, at issue: the loans defaulting in month k are liquidated in month
//   k + 6 (the script's Z of month k + 6 is the default of month k), so
//   the defaulted total through k is the liquidated total through k + 6,
//   and the liquidated and lost totals stay 0 for the first six months.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/fixture_run.h"

namespace {

// The SMM of 150 PSA at pool period per of a pool five months old.
double psa150(QELM *, void *, int, int per, int)
{
    const double cpr = 1.5 * 0.2 * std::min(5 + per, 30);
    return 1.0 - std::pow(1.0 - cpr / 100.0, 1.0 / 12.0);
}

double cpr6(QELM *, void *, int, int, int) { return 1.0 - std::pow(0.94, 1.0 / 12.0); }

struct Row {
    const char *folder, *figures;
    int mode;
    long settle;
    PMT_TO_PMT_PREPAY_FCN speed;
    double cdr, severity;
    int lag;
    int liq_col; // the column of "liquidated" after "pool k"; "recovered" follows
};

// Each period's liquidated and recovered principal of the figures file.
std::vector<std::pair<double, double>> pool_lines(const Row &r)
{
    std::ifstream in(std::string(TEST_DATA_DIR) + "/" + r.folder + "/" + r.figures);
    EXPECT_TRUE(in.good()) << r.figures;
    std::vector<std::pair<double, double>> v;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string tag;
        int k = 0;
        double c[6] = {};
        if (!(s >> tag >> k) || tag != "pool") continue;
        for (double &x : c) s >> x;
        v.push_back({c[r.liq_col], c[r.liq_col + 1]});
    }
    return v;
}

} // namespace

TEST(GroupLossTotals, GrowMonthByMonthWithTheDealsLosses)
{
    const Row rows[] = {
        {"thinloss", "figures_psa150_cdr1_sev40.txt", 1, 20200630, psa150, 1.0, 40.0, 0, 1},
        {"wllag", "figures_cpr6_cdr6_sev60_lag6.txt", 0, 20200130, cpr6, 6.0, 60.0, 6, 0},
    };
    const int months = 24;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.folder);
        const auto pool = pool_lines(r);
        ASSERT_GT(pool.size(), (size_t)(months + r.lag));
        testsupport::FixtureDeal d(r.folder, "TEST1", r.mode, r.settle);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        std::vector<double> cdr = {0.0, r.cdr}, sev = {0.0, r.severity};
        CFASSUM &a = d.h->qelm_cfassum;
        a.cfa_loss_type = 12; // a CDR vector of one rate
        a.cfa_loss_n_defaults = 1;
        a.cfa_loss_vdefaults = cdr.data();
        a.cfa_loss_n_severity = 1;
        a.cfa_loss_vseverity = sev.data();
        a.cfa_loss_recov_lag = r.lag;
        qelm_set_pmt_to_pmt_mode(d.h, 0, r.speed, nullptr, QELMCFS_MEMSTORE, nullptr);
        ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
        double lost = 0.0, liquidated = 0.0, defaulted = 0.0;
        for (int j = 0; j < r.lag; j++) defaulted += pool[j].first;
        for (int m = 1; m <= months; m++) {
            SCOPED_TRACE("month " + std::to_string(m));
            qelm_pay_1period(d.h, m, nullptr, nullptr, nullptr, nullptr);
            ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
            lost += pool[m - 1].first - pool[m - 1].second;
            liquidated += pool[m - 1].first;
            defaulted += pool[m - 1 + r.lag].first;
            EXPECT_NEAR(qelm_pay_1period_info(d.h, "DELINQ_LOSS_ACCUM"), lost, 0.01);
            EXPECT_NEAR(qelm_pay_1period_info(d.h, "COLL(\"LIQUIDATE_ACCUM\", 0)"), liquidated, 0.01);
            EXPECT_NEAR(qelm_pay_1period_info(d.h, "COLL(\"DEFAULT_ACCUM\", 0)"), defaulted, 0.01);
        }
        a.cfa_loss_n_defaults = a.cfa_loss_n_severity = 0;
        a.cfa_loss_vdefaults = a.cfa_loss_vseverity = nullptr;
    }
}
