// A group of subgroups collects its subgroups' delinquency: in the
// two-group deal (tests/data/twogroup) run with the host's delinquency
// rates, group 0's balance one and three months delinquent is the sum of
// groups 1 and 2's; in the loan deal of two groups (tests/data/grpfacts)
// run with delinquent payments, so are group 0's COLL payment-delinquency
// amounts.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "formula/parseval_int.h"
#include "support/deal_expr.h"
#include "support/deal_trap.h"
#include "support/fixture_run.h"

namespace {

// The end balance of each group's periods from the fixture's independent
// script (its "group g k start sched prepay net gross end" rows).
std::map<int, std::vector<double>> end_balances()
{
    std::ifstream in(std::string(TEST_DATA_DIR) + "/twogroup/figures_cpr6.txt");
    std::map<int, std::vector<double>> out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string tag;
        int g = 0, k = 0;
        double v[6];
        if (!(s >> tag) || tag != "group" || !(s >> g >> k >> v[0] >> v[1] >> v[2] >> v[3] >> v[4] >> v[5])) continue;
        out[g].push_back(v[5]); // element k - 1
    }
    return out;
}

// At CPR 6 with 2 % of each loan's balance delinquent, 1 % one month and
// 0.25 % three months (none two months), each pool's delinquent balance of
// a period is that share of its balance at the period's end, by hand:
// period 1 of POOL1 (group 1) 5,963,199.61 x 1 % = 59,631.9961 one month.
// Group 0 holds no loans: its figures are groups 1 and 2's together, so
// 1 % and 0.25 % of the script's group 0 end balance (period 1:
// 9,934,014.84 x 1 % = 99,340.1484). Before its collection took them,
// group 0 had no vector by months delinquent at all.
TEST(GroupCollection, DelinquencyByMonthsIsTheSumOfTheSubgroups)
{
    const auto ends = end_balances();
    ASSERT_EQ(ends.count(0), 1u);
    ASSERT_GE(ends.at(2).size(), 12u);
    testsupport::FixtureDeal d("twogroup", "TEST2G", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    std::vector<double> all = {0.0, 2.0}, one = {0.0, 1.0}, three = {0.0, 0.25};
    CFASSUM &a = d.h->qelm_cfassum;
    // The loans' period step runs where the run models penalties (these
    // loans have none): the delinquency rates are applied in it.
    a.cfa_include_prepaypenalty = 1;
    a.cfa_n_delinq_rates = 1;
    a.cfa_vdelinq_rates = all.data();
    a.cfa_vdelinqmon_rates[0] = one.data();
    a.cfa_vdelinqmon_rates[2] = three.data();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    EXPECT_NEAR(d.c->cmo_vgroupp[1]->group_vdelinq_status[0][1], 59631.9961, 1e-4);
    for (int g : {1, 2, 0}) {
        SCOPED_TRACE("group " + std::to_string(g));
        const GROUP *gp = d.c->cmo_vgroupp[g];
        ASSERT_NE(gp->group_vdelinq, nullptr);
        ASSERT_NE(gp->group_vdelinq_status[0], nullptr);
        EXPECT_EQ(gp->group_vdelinq_status[1], nullptr); // no two-month rates
        ASSERT_NE(gp->group_vdelinq_status[2], nullptr);
        for (int k = 1; k <= 12; k++) {
            SCOPED_TRACE("period " + std::to_string(k));
            const double end = ends.at(g)[(size_t)k - 1];
            EXPECT_NEAR(gp->group_vdelinq[k], 0.02 * end, 1e-4);
            EXPECT_NEAR(gp->group_vdelinq_status[0][k], 0.01 * end, 1e-4);
            EXPECT_NEAR(gp->group_vdelinq_status[2][k], 0.0025 * end, 1e-4);
        }
    }
}

// Group 0 of GRPFACTS holds no loans: the loans of groups 1 and 2 are all
// its loans, so each of its payment-delinquency amounts of a period is the
// sum of theirs (worked by hand: one loan is in one ground group). The
// run's assumption holds 3 % of each loan's balance delinquent, 60 % and
// 30 % of it cured one and two periods on. Before group 0 collected them
// it read 0.
TEST(GroupCollection, PaymentDelinquencyIsTheSumOfTheSubgroups)
{
    testsupport::FixtureDeal d("grpfacts", "GRPFACTS", 1, 20200630, nullptr, nullptr,
                               [](QELMMISC *m) { m->qelmmisc_accept_currency = 1; }); // the groups name their currency
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    std::vector<double> delinq = {0.0, 3.0}, cured = {0.0, 0.6, 0.3};
    CFASSUM &a = d.h->qelm_cfassum;
    a.cfa_include_prepaypenalty = 1; // the loans' period step, as above
    a.cfa_n_delinq_rates = 1;
    a.cfa_vdelinq_rates = delinq.data();
    a.cfa_n_delinq_recov_frac = 2;
    a.cfa_vdelinq_recov_frac = cured.data();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    const auto coll = [&](const char *name, int g) {
        const std::string text = std::string("COLL(\"") + name + "\"," + std::to_string(g) + ")";
        std::string err;
        const double v = testsupport::eval_deal_expr(d, text, &err);
        EXPECT_EQ(err, "") << text;
        return v;
    };
    for (int p : {1, 3, 7}) {
        d.c->cmo_collatper = p;
        for (const char *name : {"PMT_DELINQ_BAL", "PMT_DELINQ_INT", "PMT_DELINQ_PRINC", "PMT_DELINQ_INT_REC",
                                 "PMT_DELINQ_PRINC_REC"}) {
            SCOPED_TRACE(std::string(name) + " period " + std::to_string(p));
            const double g1 = coll(name, 1), g2 = coll(name, 2);
            // the cures come one period on; these loans recover no principal
            const std::string n = name;
            if (n != "PMT_DELINQ_PRINC_REC" && !(n == "PMT_DELINQ_INT_REC" && p == 1)) {
                EXPECT_GT(g1, 0.0);
                EXPECT_GT(g2, 0.0);
            }
            EXPECT_NEAR(coll(name, 0), g1 + g2, 1e-6);
        }
    }
}

} // namespace
