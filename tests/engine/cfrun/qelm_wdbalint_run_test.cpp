// A CALC_WDBALINT class through qelm_deal and qelm_cashflows: the deal of
// tests/data/wdbalint/ (the loss-modelling thin deal with B at 5.0 under a
// CALC_WDBALINT class SUB, and a first rule paying SUB its WDBALINT) at 150
// PSA with a constant 1 CDR and 40 % severity, against the independent
// script tests/data/wdbalint/expected_figures.py (its output in
// figures_psa150_cdr1_sev40.txt). Nothing expected here is computed by the
// engine.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/results/cmodskio.h"
#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/fixture_run.h"
#include "support/loss_run.h"

namespace {

// "flow T k int prin end writedown" lines by tranche, element k - 1 =
// run period k.
std::map<std::string, std::vector<std::vector<double>>> read_flows()
{
    std::map<std::string, std::vector<std::vector<double>>> f;
    std::ifstream in(std::string(TEST_DATA_DIR) + "/wdbalint/figures_psa150_cdr1_sev40.txt");
    EXPECT_TRUE(in.good());
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind, tr;
        int k = 0;
        double i = 0, p = 0, b = 0, w = 0;
        if (ls >> kind >> tr >> k >> i >> p >> b >> w && kind == "flow") f[tr].push_back({i, p, b, w});
    }
    return f;
}

// Each period the class is due the interest on B's written-down balance
// (what the writedowns of the earlier periods took off it) at B's coupon,
// and the first rule pays it to B as interest from the period's cash; the
// written-down balance grows period by period with the losses, so the
// amount does too, and once it passes what the collateral's interest leaves
// over the coupons it cuts what B is paid as principal.
TEST(WdbalintRun, WrittenDownBalanceEarnsInterestByPeriod)
{
    const auto fig = read_flows();
    ASSERT_EQ(fig.at("B").size(), 355u);
    testsupport::FixtureDeal d("wdbalint");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    testsupport::run_psa150_cdr1_sev40(d.h);
    CMO *c = d.h->qelm_cmop;
    ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << d.msg();
    struct Row {
        const char *tranche;
        int blockno;
    } rows[] = {{"A", 1}, {"B", 2}};
    for (const Row &r : rows) {
        const auto &f = fig.at(r.tranche);
        for (size_t k = 0; k < f.size() && (k == 0 || f[k - 1][2] > 0.005); k++) {
            SCOPED_TRACE(std::string(r.tranche) + " period " + std::to_string(k + 1));
            cm_read_tranche_extended(c, r.blockno, c->cmo_first_curper + (int)k, 0, 1.0);
            const double *got = c->cmo_dskiot;
            ASSERT_NEAR(got[1], f[k][0], 0.01);
            ASSERT_NEAR(got[0], f[k][1], 0.01);
            ASSERT_NEAR(got[3], f[k][2], 0.01);
        }
    }
}

} // namespace
