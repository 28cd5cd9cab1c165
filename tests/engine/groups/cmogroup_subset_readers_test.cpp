// A SUBSET group is filled by its membership formula, not collected from
// the groups it draws on: the collateral readers that would combine a
// group's subgroups leave it to its own figures (tests/data/subsetfees,
// figures from its expected_figures.py).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "formula/parseval_int.h"
#include "support/deal_expr.h"
#include "support/deal_trap.h"
#include "support/fixture_run.h"

namespace {

double eval(testsupport::FixtureDeal &d, const std::string &text)
{
    std::string err;
    const double v = testsupport::eval_deal_expr(d, text, &err);
    EXPECT_EQ(err, "") << text;
    return v;
}

// BIGLOANS (group 3) draws LOAN1-LOAN3 from groups 1 and 2. Its base for
// CURBAL_FRAC is the 6,426,000 of those loans it read; before, it took
// groups 1 and 2's 8,512,000 (period 0 read 0.7549, not 1). With master
// servicing declared for groups 1 and 2 only, it has no rate (0); before,
// it weighed its subgroups' rates by their bases over its own smaller base
// and read 0.41607, above either subgroup's rate. Group 0, made of groups
// 1 and 2, still weighs theirs: 0.3141080240 in period 1.
TEST(SubsetGroupReaders, FormulaGroupKeepsItsOwnBaseAndFees)
{
    testsupport::FixtureDeal d("subsetfees", "SUBSETFEES", 1, 20200630, nullptr, nullptr,
                               [](QELMMISC *m) { m->qelmmisc_accept_currency = 1; }); // the groups name their currency
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    ASSERT_NE(d.c->cmo_vgroupp[3], nullptr);
    ASSERT_NE(d.c->cmo_vgroupp[3]->group_subset_exprp, nullptr);
    d.c->cmo_collatper = 0;
    EXPECT_NEAR(eval(d, "COLL_BAL(3)"), 6426000.0, 1e-6);
    for (int p : {0, 1, 2, 5}) {
        SCOPED_TRACE("period " + std::to_string(p));
        d.c->cmo_collatper = p;
        EXPECT_NEAR(eval(d, "COLL(\"CURBAL_FRAC\",3)") * 6426000.0, eval(d, "COLL_BAL(3)"), 1e-6);
        EXPECT_NEAR(eval(d, "COLL(\"CURBAL_FRAC\",0)") * 8512000.0, eval(d, "COLL_BAL(0)"), 1e-6);
        EXPECT_EQ(eval(d, "MASTER_SERV_RATE(3)"), 0.0);
    }
    d.c->cmo_collatper = 1;
    EXPECT_NEAR(eval(d, "MASTER_SERV_RATE(0)"), 0.3141080240, 1e-10);
    EXPECT_EQ(eval(d, "MASTER_SERV_RATE(1)"), 0.25);
}

// The loans' delinquent payments reach the SUBSET group the loan is in,
// as they reach its own group: run with 3 % of each loan's balance
// delinquent (60 % and 30 % cured one and two periods on), BIGLOANS's
// delinquent balance is 3 % of its balance at the period's
// start in period 1: 0.03 x 6,426,000 = 192,780 by hand, as groups 1 and
// 2 hold 3 % of theirs; in every period it holds more than group 1 (its
// two loans are BIGLOANS's) and less than group 0. Before, BIGLOANS
// collected none (0).
TEST(SubsetGroupReaders, DelinquentPaymentsReachTheSubsetGroup)
{
    testsupport::FixtureDeal d("subsetfees", "SUBSETFEES", 1, 20200630, nullptr, nullptr,
                               [](QELMMISC *m) { m->qelmmisc_accept_currency = 1; });
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    std::vector<double> delinq = {0.0, 3.0}, cured = {0.0, 0.6, 0.3};
    CFASSUM &a = d.h->qelm_cfassum;
    a.cfa_include_prepaypenalty = 1; // the loans' period step runs where the run models penalties
    a.cfa_n_delinq_rates = 1;
    a.cfa_vdelinq_rates = delinq.data();
    a.cfa_n_delinq_recov_frac = 2;
    a.cfa_vdelinq_recov_frac = cured.data();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    d.c->cmo_collatper = 1;
    EXPECT_NEAR(eval(d, "COLL(\"PMT_DELINQ_BAL\",3)"), 192780.0, 1e-6);
    // BIGLOANS holds both loans of group 1 and one of group 2's three
    for (int p : {1, 2, 3, 7}) {
        d.c->cmo_collatper = p;
        for (const char *name : {"PMT_DELINQ_BAL", "PMT_DELINQ_INT", "PMT_DELINQ_PRINC"}) {
            SCOPED_TRACE(std::string(name) + " period " + std::to_string(p));
            const auto coll = [&](int g) { return eval(d, std::string("COLL(\"") + name + "\"," + std::to_string(g) + ")"); };
            EXPECT_GT(coll(3), coll(1));
            EXPECT_LT(coll(3), coll(0));
        }
    }
}

} // namespace
