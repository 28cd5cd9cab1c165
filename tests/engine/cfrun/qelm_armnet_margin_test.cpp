// The ARM deal of tests/data/armnet/ with tranche A at COLL_NETMARGIN(0)
// (tests/data/armnetmargin/): three ARM pools with margins 2.25, 2.75 and
// 2.0 net of servicing, paying down at a speed that moves every period, so
// that the balance-weighted margin moves with them. Run at issue and from
// the update month on the index paths and speeds of the ARM deal's figures,
// A's interest period by period against the figures of
// tests/data/armnetmargin/expected_figures.py. A deal whose only reader of
// the groups' ARM sums is its coupon formula must keep them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/runtime/cmo.h"
#include "support/fixture_run.h"
#include "support/path_figures.h"

namespace {

std::vector<double> read_a_interest(const std::string &name)
{
    std::vector<double> v;
    std::ifstream in(std::string(TEST_DATA_DIR) + "/armnetmargin/" + name);
    EXPECT_TRUE(in.good()) << name;
    for (std::string line; std::getline(in, line);) {
        std::istringstream ls(line);
        std::string kind;
        int k = 0;
        double x = 0;
        ls >> kind >> k >> x;
        if (kind == "Aint") v.push_back(x);
    }
    return v;
}

TEST(QelmCashflows, TrancheAtTheCollateralNetMarginOfArmPools)
{
    struct Case {
        const char *figures;
        int mode;
        long settle;
    };
    for (const Case &c : {Case{"figures_issue.txt", 0, 20200130}, Case{"figures_update.txt", 1, 20210330}}) {
        SCOPED_TRACE(c.figures);
        const std::vector<double> want = read_a_interest(c.figures);
        ASSERT_GT(want.size(), 12u);
        const testsupport::PathFigures paths = testsupport::read_path_figures(c.figures, "armnet");
        testsupport::FixtureDeal d("armnetmargin", "TEST1", c.mode, c.settle);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        ASSERT_EQ(testsupport::run_on_paths(d, paths), 0) << d.msg();
        const int a = qelm_tranchenum(d.h, "A");
        for (size_t k = 0; k < want.size(); k++) {
            SCOPED_TRACE("run period " + std::to_string(k + 1));
            cm_read_tranche_extended(d.c, a, d.c->cmo_first_curper + (int)k, 0, 1.0);
            EXPECT_NEAR(d.c->cmo_dskiot[1], want[k], 0.01);
            if (testing::Test::HasFailure()) break;
        }
    }
}

} // namespace
