// Derived scenarios on the thin deal (tests/data/thin, TEST1): runs at 6 %
// and 15 % CPR as scenarios 0 and 1, blended 0.25 / 0.75 into scenario 2,
// whose stored flows are the blend of figures_cpr6_mode1.txt and
// figures_cpr15_mode1.txt and whose price and WAL are those of
// tests/data/thin/derived_figures.py; and the refusals of the parameters.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/cfrun/qelm_cashflows.h"
#include "engine/results/cmodskio.h"
#include "engine/runtime/cmo.h"
#include "support/fixture_run.h"
#include "support/thin_figures.h"
#include "tests/support/deal_trap.h"

namespace {

using testsupport::FixtureDeal;

// The scenario number has to be on the handle before the run starts, since the run's results are
// kept under it. Returns the run's error flag, 0 on success.
int run(FixtureDeal &d, int scenario, double cpr)
{
    d.h->qelm_ith_scenario = scenario;
    return d.run_cpr(cpr);
}

// The component count comes from c alone, so f must hold at least as many entries. Both vectors
// are parameters, so the pointers placed in p stay valid until the call returns.
int derive(FixtureDeal &d, int k, std::vector<int> c, std::vector<double> f)
{
    QELMDSP p{(int)c.size(), c.data(), f.data()};
    return qelm_create_derived_ith_scenario(d.h, k, &p);
}

TEST(DerivedScenario, BlendOfTwoRunsAgainstTheFigures)
{
    const testsupport::Figures cpr6 = testsupport::read_figures("figures_cpr6_mode1.txt");
    const testsupport::Figures cpr15 = testsupport::read_figures("figures_cpr15_mode1.txt");
    FixtureDeal d("thin");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(run(d, 0, 6.0), 0) << d.msg();
    ASSERT_EQ(run(d, 1, 15.0), 0) << d.msg();
    // Deriving scenario 2 must leave the deal on the scenario it was on, so the number is noted
    // here and compared after the call.
    const int current = d.c->cmo_dskio_ith_scenario;
    ASSERT_EQ(derive(d, 2, {0, 1}, {0.25, 0.75}), 0) << d.msg();
    EXPECT_EQ(d.c->cmo_dskio_ith_scenario, current);
    // Scenario 2 becomes current only here. Both the stored flows fetched next and the statistics
    // in the loop depend on this selection.
    d.h->qelm_ith_scenario = 2;
    ASSERT_EQ(run_trapped(d.c, [&] { qelm_memstore_ith_scenario(d.h, 1); }), 0) << d.msg();
    // tests/data/thin/derived_figures.py
    const struct {
        const char *name;
        double full, wal;
    } stats[] = {{"A", 5512631.565916, 2.795405107}, {"B", 4023892.311801, 12.147323258}};
    // Tranche numbers start at 1 while stats[] starts at 0, hence the t - 1.
    for (int t = 1; t <= 2; t++) {
        SCOPED_TRACE(stats[t - 1].name);
        const testsupport::Expected &a = cpr6.tr.at(stats[t - 1].name), &b = cpr15.tr.at(stats[t - 1].name);
        std::vector<double> prin, intr, bal;
        // The two runs pay for different numbers of periods. The blend takes the longer length,
        // and the shorter run counts as 0 past its end, so a late period is just 0.25 times the 6
        // % run's flow.
        const size_t n = std::max(a.principal.size(), b.principal.size());
        for (size_t k = 0; k < n; k++) {
            auto at = [](const std::vector<double> &v, size_t i) { return i < v.size() ? v[i] : 0.0; };
            prin.push_back(0.25 * at(a.principal, k) + 0.75 * at(b.principal, k));
            intr.push_back(0.25 * at(a.interest, k) + 0.75 * at(b.interest, k));
            bal.push_back(0.25 * at(a.balance, k) + 0.75 * at(b.balance, k));
        }
        testsupport::expect_tranche_flows(d.c, t, prin, intr, bal);
        // The full price is formed from a yield of 5.5, so it tests the blended flows' timing as
        // well as their totals.
        ASSERT_EQ(qelm_stats(d.h, t, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
        EXPECT_NEAR(d.h->qelmt_fullprice, stats[t - 1].full, 0.01);
        EXPECT_NEAR(d.h->qelmt_wal, stats[t - 1].wal, 1e-6);
        // The blend pays until the later of its runs does (A: the 6 % run's
        // period 129, not the 15 % run's 59).
        int last = 0;
        // Half a cent is the threshold for a payment. Where only the 6 % run still pays, its
        // principal must exceed 0.02, since 0.25 x 0.02 = 0.005. Index k is period k + 1.
        for (size_t k = 0; k < prin.size(); k++)
            if (prin[k] > 0.005) last = (int)k + 1;
        EXPECT_EQ(d.h->qelmt_princ_matures, last);
        EXPECT_EQ(d.h->qelmt_matures, last);
    }
}

TEST(DerivedScenario, Refusals)
{
    FixtureDeal d("thin");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    // Scenarios 0 and 1 must both exist, so that each row below is refused for its own reason and
    // not because a component was not run.
    ASSERT_EQ(run(d, 0, 6.0), 0) << d.msg();
    ASSERT_EQ(run(d, 1, 15.0), 0) << d.msg();
    const std::string p = "QELM_CREATE_DERIVED_ITH_SCENARIO: ";
    const struct {
        const char *name;
        // The number of the scenario to create; comps and fracs are parallel, one fraction per
        // component.
        int k;
        std::vector<int> comps;
        std::vector<double> fracs;
        std::string msg;
    } rows[] = {
        {"k 0", 0, {0, 1}, {0.5, 0.5}, p + "ith_scenario must be > 0"},
        {"k too large", 10000, {0, 1}, {0.5, 0.5}, p + "ith_scenario 10000 is too large"},
        {"sum off by 1e-7", 3, {0, 1}, {0.5, 0.4999999}, p + "sum of component scenario frac must be 1."},
        {"zero fraction", 3, {0, 1}, {1.0, 0.0}, p + "all qelmdsp_v_comp_scenario_frac[] must be > 0."},
        {"component is k", 1, {0, 1}, {0.5, 0.5},
         p + "component scenario number (1) may not be the same as one of the scenarios making it up"},
        {"negative component", 3, {-1}, {1.0}, p + "component scenario number must be >= 0"},
        {"component not run", 3, {0, 7}, {0.5, 0.5}, p + "component scenario 7 not run/created"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // The message is compared whole, so a refusal by a different check than the row's fails
        // too.
        EXPECT_EQ(derive(d, row.k, row.comps, row.fracs), 1);
        EXPECT_EQ(d.msg(), row.msg);
    }
    // A difference of 1e-9 is within the tolerance.
    EXPECT_EQ(derive(d, 3, {0, 1}, {0.5, 0.499999999}), 0) << d.msg();
    // No components.
    int zero = 0;
    // Both pointers are valid, so the count of 0 is the only thing wrong: no fraction is added,
    // and the sum is 0 instead of 1.
    double whole = 1.0;
    QELMDSP empty{0, &zero, &whole};
    EXPECT_EQ(qelm_create_derived_ith_scenario(d.h, 3, &empty), 1);
    EXPECT_EQ(d.msg(), p + "sum of component scenario frac must be 1.");
    // Null vectors.
    QELMDSP none{1, nullptr, nullptr};
    EXPECT_EQ(qelm_create_derived_ith_scenario(d.h, 3, &none), 1);
    EXPECT_EQ(d.msg(), p + "null qelmdsp_v_comp_ith_scenario");
    // Despite its name this holds component number 0, a scenario that was run, which leaves the
    // null fractions as the only cause of refusal.
    int one = 0;
    QELMDSP nofrac{1, &one, nullptr};
    EXPECT_EQ(qelm_create_derived_ith_scenario(d.h, 3, &nofrac), 1);
    EXPECT_EQ(d.msg(), p + "null qelmdsp_v_comp_scenario_frac");
}

} // namespace
