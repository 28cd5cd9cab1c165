// Paying a class out of another class's account: the amount taken, what
// the class books and what it is still due, the pay-whats that pay in
// sequence, and the amounts that are nothing to pay.
#include <gtest/gtest.h>

#include <string>

#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/waterfall/cmorules.h"
#include "engine/waterfall/cmorules_run.h"
#include "support/records_deal.h"

namespace {

const std::string kTree = "! TRANCHE \"A1\" FIX_SEN\n   Block $ 600000 at 5 Delay 24 Next 20200225\n"
                          "! TRANCHE \"B\" FIX_MEZ\n   Block $ 100000 at 5 Delay 24 Next 20200225\n"
                          "! CLASS \"SENIOR\" WRITEDOWN_BAL PRORATA = \"A1\"\n"
                          "! CLASS \"SUB\" WRITEDOWN_BAL PRORATA = \"B\"\n"
                          "! CLASS \"ROOT\" WRITEDOWN_BAL SUBORD = \"SENIOR\" \"SUB\"\n";

struct PayDeal : testsupport::RecordsDeal {
    CLASS *root = nullptr, *senior = nullptr;
    PayDeal() : RecordsDeal(2)
    {
        const int rc = load(kTree);
        EXPECT_EQ(rc, 0) << msg();
        if (rc) return;
        senior = get_class_classp_choice(cmop, "SENIOR");
        root = get_class_classp_choice(cmop, "ROOT");
        senior->class_bal = 600000;
        senior->class_optimal_alloc = 700;
        senior->class_int_due = 2500;
    }
    // The root's account is the source, holding cash.
    int source(double cash)
    {
        root->class_account = cash;
        return deal.trapped([&] { setup_from_class_list(cmop, root, cash); });
    }
};

TEST(ClassPay, PrincipalAndInterestBookedOnTheClass)
{
    PayDeal d;
    ASSERT_NE(d.senior, nullptr);
    ASSERT_EQ(d.source(1000), 0) << d.msg();
    double left = -1;
    ASSERT_EQ(d.deal.trapped([&] { left = pay_one_class(d.cmop, nullptr, d.senior, PW_PRINCIPAL, 1000); }), 0)
        << d.msg();
    // Due 700 of principal out of 1,000 offered: 300 is left.
    EXPECT_NEAR(left, 300, 1e-9);
    EXPECT_NEAR(d.senior->class_princ_paid, 700, 1e-9);
    EXPECT_NEAR(d.senior->class_account, 700, 1e-9);
    EXPECT_NEAR(d.senior->class_optimal_alloc, 0, 1e-9);
    EXPECT_NEAR(d.senior->class_bal, 599300, 1e-9);
    EXPECT_NEAR(d.root->class_account, 300, 1e-9);
    // Interest: 300 of the 2,500 due.
    ASSERT_EQ(d.deal.trapped([&] { left = pay_one_class(d.cmop, nullptr, d.senior, PW_INTEREST, 300); }), 0)
        << d.msg();
    EXPECT_NEAR(left, 0, 1e-9);
    EXPECT_NEAR(d.senior->class_int_paid, 300, 1e-9);
    EXPECT_NEAR(d.senior->class_int_due, 2200, 1e-9);
    EXPECT_NEAR(d.senior->class_account, 1000, 1e-9);
}

TEST(ClassPay, EntiretyPaysInterestThenPrincipal)
{
    PayDeal d;
    ASSERT_NE(d.senior, nullptr);
    d.senior->class_int_due = 200;
    for (int k = 0; k < 12; k++) d.senior->class_shortfalls_payback[k] = 1;
    ASSERT_EQ(d.source(5000), 0) << d.msg();
    double left = -1;
    ASSERT_EQ(d.deal.trapped([&] { left = pay_one_class(d.cmop, nullptr, d.senior, PW_ENTIRETY, 5000); }), 0)
        << d.msg();
    // 200 of interest, then 700 of principal; nothing is owed as shortfalls.
    EXPECT_NEAR(left, 4100, 1e-9);
    EXPECT_NEAR(d.senior->class_int_paid, 200, 1e-9);
    EXPECT_NEAR(d.senior->class_princ_paid, 700, 1e-9);
}

TEST(ClassPay, NothingToPayAndBadPayWhat)
{
    PayDeal d;
    ASSERT_NE(d.senior, nullptr);
    ASSERT_EQ(d.source(1000), 0) << d.msg();
    // An amount below the cash floor gives 0 back; a class that expects
    // nothing gives the amount back untouched.
    EXPECT_EQ(pay_one_class(d.cmop, nullptr, d.senior, PW_PRINCIPAL, 4e-5), 0);
    d.senior->class_optimal_alloc = 0;
    EXPECT_EQ(pay_one_class(d.cmop, nullptr, d.senior, PW_PRINCIPAL, 500), 500);
    EXPECT_EQ(d.senior->class_princ_paid, 0);
    EXPECT_NEAR(d.root->class_account, 1000, 1e-9);
    for (int what : {(int)PW_LOSS_INTEREST, (int)PW_ALLOCSHORT, (int)PW_NSINTSHORT, 29}) {
        SCOPED_TRACE(what);
        EXPECT_NE(d.deal.trapped([&] { pay_one_class(d.cmop, nullptr, d.senior, what, 100); }), 0);
        EXPECT_NE(d.msg().find("PAY_ONE_CLASS: bad pay_what"), std::string::npos) << d.msg();
    }
}

TEST(ClassPay, FractionOfTheExpectedPayments)
{
    EXPECT_EQ(calc_prorata_frac(4e-5, 100), 0);
    EXPECT_EQ(calc_prorata_frac(250, 250), 1.0);
    EXPECT_EQ(calc_prorata_frac(250, 300), 1.0);
    EXPECT_DOUBLE_EQ(calc_prorata_frac(400, 100), 0.25);
}

} // namespace
