// The run's delinquency curve reaches the groups of a deal with credit
// collateral through the loans' period step, which the curve alone turns
// on: in the whole-loan deal of tests/data/dqcurve, whose plain loans give
// the step no other reason, each group's delinquent balance of a period is
// the curve's entry of that period times its loans' end balance, and the
// groups' derived loan status that deal expressions read (AVG_COLL, the
// host's derived mode) holds the same amounts by history month, settled
// at issue and from the June 2020 update. The figures are those of
// tests/data/dqcurve/expected_figures.py (figures_cpr6.txt). Before, the
// step stayed off and every group read 0.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/records/tranches/cmotranche.h"
#include "support/deal_expr.h"
#include "support/fixture_run.h"

namespace {

struct CurveFigures {
    std::vector<double> rates{0.0}; // entry k = period k, counted from 1
    // settlement ("issue", "update") -> group -> element k - 1 = period k
    std::map<std::string, std::map<int, std::vector<double>>> delinq;
};

CurveFigures curve_figures()
{
    std::ifstream in(std::string(TEST_DATA_DIR) + "/dqcurve/figures_cpr6.txt");
    CurveFigures f;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string tag;
        std::string run;
        int g = 0, k = 0;
        double v = 0;
        if (!(s >> tag)) continue;
        if (tag == "rate" && s >> k >> v) f.rates.push_back(v);
        if (tag == "delinq" && s >> run >> g >> k >> v) f.delinq[run][g].push_back(v);
    }
    return f;
}

TEST(DelinquencyCurve, ReachesTheGroupsOfACreditDealPeriodByPeriod)
{
    CurveFigures fig = curve_figures();
    ASSERT_EQ(fig.rates.size(), 34u);
    struct Case {
        const char *run;
        int mode;
        long settle;
        int last; // the run's last collateral period: the loans' longest term
    } cases[] = {{"issue", 0, 20200130, 33}, {"update", 1, 20200630, 28}};
    for (const Case &r : cases) {
        SCOPED_TRACE(r.run);
        const auto &want = fig.delinq[r.run];
        ASSERT_EQ(want.size(), 3u);
        // The derived loan status is the host's choice of the handle.
        testsupport::FixtureDeal d("dqcurve", "DQCURVE", r.mode, r.settle, nullptr, nullptr,
                                   [](QELMMISC *m) { m->qelmmisc_group_loanstat_mode = 2; });
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        CFASSUM &a = d.h->qelm_cfassum;
        a.cfa_n_delinq_rates = 33;
        a.cfa_vdelinq_rates = fig.rates.data();
        ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
        for (int g : {1, 2, 0}) {
            SCOPED_TRACE("group " + std::to_string(g));
            const GROUP *gp = d.c->cmo_vgroupp[g];
            ASSERT_NE(gp->group_vdelinq, nullptr);
            EXPECT_EQ(gp->group_vdelinq[0], 0.0);
            for (int k = 1; k <= r.last; k++) {
                SCOPED_TRACE("period " + std::to_string(k));
                EXPECT_NEAR(gp->group_vdelinq[k], want.at(g)[(size_t)k - 1], 1e-5);
            }
            // AVG_COLL("BAL", s, 1, 1, g) reads the balance one month or
            // more delinquent of history month s, one month on from the
            // run's last period: period last - 1 - s.
            for (int s = 0; s <= 11; s++) {
                SCOPED_TRACE("history month " + std::to_string(s));
                std::string err;
                const double v = testsupport::eval_deal_expr(
                    d, "AVG_COLL(\"BAL\"," + std::to_string(s) + ",1,1," + std::to_string(g) + ")", &err);
                EXPECT_EQ(err, "");
                EXPECT_NEAR(v, want.at(g)[(size_t)(r.last - 1 - s) - 1], 1e-5);
            }
        }
    }
}

// Without credit collateral the curve gives the step no reason: in the
// agency deal of tests/data/twogroup (plain pools, no other reason) the
// groups take no delinquent balance from it.
TEST(DelinquencyCurve, LeavesADealWithoutCreditCollateralAlone)
{
    CurveFigures fig = curve_figures();
    testsupport::FixtureDeal d("twogroup", "TEST2G", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    CFASSUM &a = d.h->qelm_cfassum;
    a.cfa_n_delinq_rates = 33;
    a.cfa_vdelinq_rates = fig.rates.data();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    for (int g : {1, 2, 0})
        for (int k = 1; k <= 33; k++) EXPECT_EQ(d.c->cmo_vgroupp[g]->group_vdelinq[k], 0.0) << g << " " << k;
}

} // namespace
