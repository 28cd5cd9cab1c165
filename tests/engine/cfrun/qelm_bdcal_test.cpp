// The business-day fixture (tests/data/bdcal/: the thin deal whose blocks
// pay on the 25th under BUSINESS_DAY FOLLOWING, its centre NYC read from
// the deal directory's hol_nyc.idl) through qelm_deal and qelm_cashflows:
// each period's payment date against tests/data/bdcal/expected_figures.py
// (figures_dates.txt), and the 30/360 flows against the thin deal's own
// independent figures: the regular 30-day count of the first period stands
// for every later one, whatever the rolled accrual dates. Nothing expected
// here is computed by the engine.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/clock/cmoclock.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/reftab/cmobdcenter.h"
#include "engine/runtime/cmo.h"
#include "support/fixture_run.h"
#include "support/holiday_double.h"
#include "support/thin_figures.h"

namespace {

const std::string kDir = std::string(TEST_DATA_DIR) + "/bdcal/";

struct Dates {
    std::vector<long> raw, adjusted; // element k - 1 = priced period k
};

Dates read_dates()
{
    Dates d;
    std::ifstream in(kDir + "figures_dates.txt");
    EXPECT_TRUE(in.good());
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind;
        int k = 0;
        long raw = 0, adj = 0;
        if (ls >> kind >> k >> raw >> adj && kind == "date") d.raw.push_back(raw), d.adjusted.push_back(adj);
    }
    return d;
}

TEST(QelmBusinessDays, ThinDealPayingOnBusinessDaysOfItsCentre)
{
    const Dates dates = read_dates();
    ASSERT_EQ(dates.adjusted.size(), 355u);
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6_mode1.txt");

    testsupport::FixtureDeal d("bdcal");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    CMO *c = d.c;

    // The blocks' centre is the deal's default, its holidays the file's.
    EXPECT_EQ(testsupport::holiday_centres(c), std::vector<std::string>{"NYC"});
    const int nyc = cm_bdcno_from_bdcname(c, nullptr, "NYC");
    ASSERT_GT(nyc, 0);

    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();

    const char *names[2] = {"A", "B"};
    for (int t = 1; t <= 2; t++) {
        const testsupport::Expected &e = fig.tr.at(names[t - 1]);
        for (size_t k = 0; k < e.interest.size(); k++) {
            SCOPED_TRACE(std::string(names[t - 1]) + " period " + std::to_string(k + 1));
            const int n = c->cmo_first_curper + (int)k - c->cmo_vtranches[t]->t_entitled_per + 1;
            EXPECT_EQ(cm_tr_coupdate(c, t, n, 1), dates.raw[k]);
            EXPECT_EQ(cm_tr_coupdate(c, t, n, 0), dates.adjusted[k]);
            if (testing::Test::HasFailure()) break;
        }
        testsupport::expect_tranche_flows(c, t, e.principal, e.interest, e.balance);
    }
}

} // namespace
