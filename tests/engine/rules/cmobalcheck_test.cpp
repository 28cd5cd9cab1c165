// Day-count equality and the schedule-sum check of a read deal.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/rules/cmobalcheck.h"
#include "engine/collat/cmocollat.h"
#include "engine/rules/cmopayrule.h"
#include "engine/collat/loanterms/cmoloanterm_int.h"
#include "engine/lang/cmopars.h"
#include "engine/runtime/cmolists_min.h"
#include "support/deal_record.h"

namespace {

// Builds a DAYCOUNT together with the storage it points to. The vector pointer in dc refers to
// this object's own v, so a Rule has to stay alive while dc is in use, and a plain copy would
// still point into the source's buffer.
struct Rule {
    DAYCOUNT dc{};
    std::vector<int> v;
    Rule(int method, int bond, std::vector<int> methods = {}) : v(std::move(methods))
    {
        dc.daycount_method = (signed char)method;
        dc.daycount_bond = (unsigned char)bond;
        // The count holds the index of the last entry, not the number of entries: {1, 2} gives 1
        // and {1, 2, 2, 2} gives 3. An empty list gives 0 with a null vector pointer.
        dc.daycount_nvect = v.empty() ? 0 : (int)v.size() - 1;
        dc.daycount_vmethods = v.empty() ? nullptr : v.data();
    }
};

// Against {1, 2, 2, 2}, the vector {1, 2} repeats its 2 for the third and fourth positions and
// matches; against {1, 2, 3} the repeated 2 meets a 3 and differs.
TEST(DaycountEquality, ShorterVectorGoesOnWithItsLastEntry)
{
    const int V = DAYCOUNT_VECTOR;
    struct {
        Rule a, b;
        int want;
    } cases[] = {
        {{V, 0, {1, 2}}, {V, 0, {1, 2, 2, 2}}, 0},
        {{V, 0, {1, 2, 2, 2}}, {V, 0, {1, 2}}, 0}, // either order
        {{V, 0, {1, 2}}, {V, 0, {1, 2, 3}}, 1},
        {{V, 0, {1, 2}}, {V, 0, {2, 2}}, 1},
        {{1, 0}, {1, 1}, 1}, // BOND flag differs
        {{1, 0}, {1, 0}, 0},
        {{1, 0}, {2, 0}, 1},
    };
    // Taken by reference because a copied Rule would keep the pointer into the table's vector.
    for (auto &c : cases) {
        EXPECT_EQ(diff_between_daycounts(&c.a.dc, &c.b.dc), c.want) << c.a.v.size() << " vs " << c.b.v.size();
    }
    Rule r(1, 0);
    // Two absent day counts are equal; one absent on either side is a difference.
    EXPECT_EQ(diff_between_daycounts(nullptr, nullptr), 0);
    EXPECT_EQ(diff_between_daycounts(&r.dc, &r.dc), 0);
    EXPECT_EQ(diff_between_daycounts(&r.dc, nullptr), 1);
    EXPECT_EQ(diff_between_daycounts(nullptr, &r.dc), 1);
}

TEST(AmortSchedule, SumMustLieWithinOneDollarOfTheExpectedTotal)
{
    testsupport::OneRecordDeal deal("");
    CMO *cmop = deal.cmop;
    long dates[] = {20200125, 20200225, 20200325};
    double vals[] = {400.0, 300.0, 301.0}; // sum 1001
    SCHED sched;
    memset(&sched, 0, sizeof sched);
    sched.sched_no = 1;
    strcpy(sched.sched_name, "PAC");
    sched.sched_nvals = 3;
    sched.sched_vdates = dates;
    sched.sched_vvals = vals;
    // The deal borrows a local schedule whose number is 1, so a request for number 1 finds it and
    // one for 2 does not.
    cmop->cmo_vsched = &sched;
    cmop->cmo_nschedules = 1;

    SCHED *got = nullptr;
    EXPECT_EQ(deal.trapped([&] { got = validate_amort_schedule(cmop, 1, " ", 0, nullptr, 0, 0.0); }), 0) << deal.msg();
    EXPECT_EQ(got, &sched); // no check: the schedule itself
    // 1001 against 1000: 1.0 above passes.
    EXPECT_EQ(deal.trapped([&] { validate_amort_schedule(cmop, 1, "sum of blocks", 0, nullptr, 1, 1000.0); }), 0)
        << deal.msg();
    // 1001 against 999.99: 1.01 above stops the load.
    EXPECT_NE(deal.trapped([&] { validate_amort_schedule(cmop, 1, "sum of blocks", 0, nullptr, 1, 999.99); }), 0);
    // rfind from position 0 tests for a prefix, so text after the difference is left open. The
    // figure is 1001.00 - 999.99 = 1.01.
    EXPECT_EQ(deal.msg().rfind("AMORT schedule sum mismatch. SCH\"PAC\" Sched sum ($1001.00) doesn't equal sum of blocks "
                               "($999.99)  (diff=$1.01)",
                               0),
              0u)
        << deal.msg();
    // 1.0 below passes as well.
    EXPECT_EQ(deal.trapped([&] { validate_amort_schedule(cmop, 1, "sum of blocks", 0, nullptr, 1, 1002.0); }), 0)
        << deal.msg();
    // A number out of range is the schedule-number error.
    EXPECT_NE(deal.trapped([&] { validate_amort_schedule(cmop, 2, " ", 0, nullptr, 0, 0.0); }), 0);
    // sched and its arrays are destroyed before deal, which is declared first, so the pointers are
    // taken back here.
    cmop->cmo_vsched = nullptr;
    cmop->cmo_nschedules = 0;
}

// A deal with one loan "C1" in its collateral and one "R1" in its
// reinvestment collateral (group 0, not TBA until a test says so).
struct BuyCollatDeal {
    // Declared first, so it exists when cmop is read from it and is destroyed after the pools and
    // attributes lent to it.
    testsupport::OneRecordDeal deal{"", 10};
    CMO *cmop = deal.cmop;
    std::vector<POOL_INFO> pools = std::vector<POOL_INFO>(2);
    LOANATTR attr{};
    // Points into the vector's buffer, so pools must keep its size of two.
    POOL_INFO *reinv[2] = {&pools[1], nullptr};
    BuyCollatDeal()
    {
        strcpy(pools[0].pi_pnum, "C1");
        strcpy(pools[1].pi_pnum, "R1");
        pools[1].pi_loanattrp = &attr;
        cmop->cmo_mpip = &pools[0];
        cmop->cmo_vreinv_pips = reinv;
        cmop->cmo_n_reinv_pips = 1;
    }
    // Runs before the members are destroyed, so the deal never holds pointers to pools that are
    // gone.
    ~BuyCollatDeal()
    {
        cmop->cmo_mpip = nullptr;
        cmop->cmo_vreinv_pips = nullptr;
        cmop->cmo_n_reinv_pips = 0;
    }
    // Returns what trapped reports and passes the lookup's own result through rc. If an error cuts
    // the lookup short, rc keeps its earlier value, so check the return first.
    int find(const char *name, int mode, POOL_INFO **pipp, int *rc)
    {
        PAY_RULE_ARG arg{};
        strcpy(arg.prap_name, name);
        arg.prap_code = mode;
        return deal.trapped([&] { *rc = find_buy_collat_loan(cmop, &arg, pipp); });
    }
};

TEST(BuyCollatLoan, CollateralFirstThenReinvestmentWithTbaChecks)
{
    BuyCollatDeal d;
    POOL_INFO *pip = nullptr;
    int rc = -1;
    // In COLLAT: 0, and no TBA check even when the argument says TBA.
    ASSERT_EQ(d.find("C1", 1, &pip, &rc), 0) << d.deal.msg();
    // The result tells where the loan was found: 0 for the collateral, 1 for the reinvestment
    // collateral.
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(pip, &d.pools[0]);
    ASSERT_EQ(d.find("R1", 0, &pip, &rc), 0) << d.deal.msg();
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(pip, &d.pools[1]);
    // The rules' check asks only whether the loan is there.
    ASSERT_EQ(d.find("R1", 0, nullptr, &rc), 0) << d.deal.msg();
    EXPECT_EQ(rc, 1);

    struct {
        const char *name;
        int mode, tba, groupno_of_c1;
        const char *msg;
    } const fatal_cases[] = {
        {"NONE", 0, 0, 0, "Unable to find in COLLAT or REINV_COLLAT loan_ID NONE for  pay: BUY_COLLAT (\"NONE\")"},
        {"R1", 0, 1, 0, "Need BUY_COLLAT(\"R1\" TBA or SYNTHETIC_TBA ) when referring to TBA loan \"R1\" in  REINV_COLLAT"},
        {"R1", 1, 0, 0, "BUY_COLLAT(\"R1\" TBA or SYNTHETIC_TBA ): requires loan \"R1\" in REINV_COLLAT to be marked as TBA"},
        // A TBA loan without group where another loan has one.
        {"R1", 1, 1, 2, "TBA pool R1 needs group designation because collateral has ground groups"},
    };
    // Each row sets both the TBA flag and C1's group, since all share one deal. The last row
    // leaves them at 1 and 2, which the category 13 step below needs: there only C1's category
    // changes, and the same lookup succeeds.
    for (const auto &c : fatal_cases) {
        d.attr.loanattr_tba = (unsigned char)c.tba;
        d.pools[0].pi_groupno = c.groupno_of_c1;
        EXPECT_NE(d.find(c.name, c.mode, &pip, &rc), 0) << c.msg;
        EXPECT_EQ(d.deal.msg().rfind(c.msg, 0), 0u) << d.deal.msg();
    }
    // Grouping by a loan of category 13 does not count.
    d.pools[0].pi_category = 13;
    EXPECT_EQ(d.find("R1", 1, &pip, &rc), 0) << d.deal.msg();
    EXPECT_EQ(rc, 1);
}

TEST(BuyCollatLoan, ModeMismatchIsReportedAtLevelTenButTheLoanIsStillFound)
{
    BuyCollatDeal d;
    d.deal.collect();
    d.attr.loanattr_tba = 1;
    // The loan is marked TBA as mode 1 asks, so the category alone causes the mismatch.
    d.pools[1].pi_category = 8; // synthetic TBA
    POOL_INFO *pip = nullptr;
    int rc = -1;
    ASSERT_EQ(d.find("R1", 1, &pip, &rc), 0) << d.deal.msg();
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(pip, &d.pools[1]);
    // Exactly one message: the mismatch is reported once and nothing else is complained of.
    ASSERT_EQ(d.deal.messages.size(), 1u);
    EXPECT_NE(d.deal.messages[0].find("Need BUY_COLLAT(\"R1\" SYNTHETIC_TBA ) when referring to synthetic TBA loan"),
              std::string::npos)
        << d.deal.messages[0];
    EXPECT_EQ(d.deal.levels[0], 10);
}

} // namespace
