// A credit reinvested AS_COLLECTION: the reinvesting thin deal
// (tests/data/thinrv/) with a reserve fund of 100,000 that earns for the
// collection account (tests/data/thinac/), run at 6 % CPR with a host
// reinvestment rate of 3 %. Expected: tests/data/thinac/expected_figures.py
// (figures_cpr6.txt: k, the pool cash c, the fund's earnings F, 25 days in
// the first period as the deal settles on 20200130, then 30, and the pool
// cash's R). The period's income is F + R; the fund keeps its balance; the
// income is the deal's residual, paid to A as further interest: A gets the
// thin deal's interest (tests/data/thin/figures_cpr6_mode0.txt) plus F + R,
// B's flows stay the thin deal's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/records/tranches/cmotranche.h"
#include "engine/symbols/cmosymbl.h"
#include "support/fileio.h"
#include "support/reinv_run.h"
#include "support/rule_trace.h"
#include "support/tempdir.h"
#include "support/thin_variant.h"

namespace {

struct Fund {
    double earned = 0, balance = 0;
};

TEST(PeriodReinvestmentAsCollection, FundEarnsForTheCollectionAccountFromSettlement)
{
    testsupport::FixtureDeal d("thinac", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.c->cmo_ncredits, 1);
    double rate = 3.0;
    std::vector<Fund> fund(13);
    testsupport::ReinvRun run(d, &rate, [&](CMO *c, int month) {
        if ((size_t)month >= fund.size()) return;
        CREDIT_ENHANCEMENT *credp = c->cmo_vcredp[0];
        fund[month] = {credp->cred_ascoll_earned, cmsymbl_credit_val(c, credp)};
    });
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    std::ifstream in(std::string(TEST_DATA_DIR) + "/thinac/figures_cpr6.txt");
    int k = 0;
    double cash, f, r;
    std::vector<double> extra;
    while (in >> k >> cash >> f >> r) {
        SCOPED_TRACE("period " + std::to_string(k));
        ASSERT_LT((size_t)k, fund.size());
        EXPECT_NEAR(fund[k].earned, f, 1e-6);
        EXPECT_NEAR(run.at(k).income, f + r, 1e-6);
        EXPECT_NEAR(fund[k].balance, 100000.0, 1e-6);
        extra.push_back(f + r);
    }
    ASSERT_EQ(extra.size(), 12u);
    // The payment month closes the fund's earnings for the collection account.
    EXPECT_EQ(d.c->cmo_vcredp[0]->cred_ascoll_earned, 0.0);
    testsupport::expect_thin_flows_plus_a_interest(d.c, extra);
}

// The fund's income for the collection account read by a formula of the
// rules: CREDIT_ENHANCEMENT("RF", "REINVEST_INCOME_PAYRULE") gives F of
// the period (208.33 in the first, 25 days from settlement, then 250),
// and REINVEST_INCOME, what the fund earned onto its own balance, stays 0
// (it has no rate of its own). The rules only read them, so the flows
// stay those of the fixture: A gets F + R more interest. Before, reading
// the first stopped the run as not supported.
TEST(PeriodReinvestmentAsCollection, RulesReadTheIncomeTheFundEarnedForThem)
{
    const std::string dir = std::string(TEST_DATA_DIR) + "/thinac/";
    std::string cdi = testsupport::slurp(dir + "cdi/test1.cdi");
    cdi = testsupport::with_line(cdi, "! CMO Block Payment Rules",
                                 "DEFINE #RFPAYRULE = 0\nDEFINE #RFOWN = 0\n! CMO Block Payment Rules");
    cdi = testsupport::with_line(cdi, "pay : PRINCIPAL SEQUENTIAL",
                                 "calculate : #RFPAYRULE = CREDIT_ENHANCEMENT(\"RF\", \"REINVEST_INCOME_PAYRULE\")\n"
                                 "calculate : #RFOWN = CREDIT_ENHANCEMENT(\"RF\", \"REINVEST_INCOME\")\n"
                                 "pay : PRINCIPAL SEQUENTIAL");
    testsupport::TempDir tmp;
    std::filesystem::create_directories(tmp / "cdi");
    tmp.write("cdi/test1.cdi", cdi);
    testsupport::FixtureDeal d(tmp.path(), "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    double rate = 3.0;
    testsupport::ReinvRun run(d, &rate);
    std::string trace;
    testsupport::trace_into(d.c, trace);
    const int rc = d.run_cpr(6.0);
    testsupport::trace_off(d.c);
    ASSERT_EQ(rc, 0) << d.msg();
    auto stored = [&](const std::string &var) {
        std::vector<double> v;
        const std::string head = "Calculate:  " + var + "  =>  ";
        for (size_t at = trace.find(head); at != std::string::npos; at = trace.find(head, at + 1))
            v.push_back(std::stod(trace.substr(at + head.size())));
        return v;
    };
    const std::vector<double> payrule = stored("#RFPAYRULE"), own = stored("#RFOWN");
    std::ifstream in(dir + "figures_cpr6.txt");
    int k = 0;
    double cash, f, r;
    std::vector<double> extra;
    while (in >> k >> cash >> f >> r) {
        SCOPED_TRACE("period " + std::to_string(k));
        ASSERT_LE((size_t)k, payrule.size());
        ASSERT_LE((size_t)k, own.size());
        EXPECT_NEAR(payrule[k - 1], f, 1e-4);
        EXPECT_NEAR(own[k - 1], 0.0, 1e-9);
        extra.push_back(f + r);
    }
    ASSERT_EQ(extra.size(), 12u);
    testsupport::expect_thin_flows_plus_a_interest(d.c, extra);
}

} // namespace
