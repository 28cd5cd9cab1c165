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

// Paying back carried class shortfalls: what each shortfall pay-what
// takes, how it is booked and what stays carried.
TEST(ClassPay, ShortfallPayWhats)
{
    struct Row {
        const char *what;
        int paywhat, kind, payback;
        double carried, writedown, amount;
        double want_left, want_int_paid, want_princ_paid, want_intshort_paid, want_carried;
    } rows[] = {
        {"loss of interest, all of it", PW_INTSHORT_LOSS, SF_INTEREST_LOSS, 1, 300, 0, 1000, 700, 300, 0, 0, 0},
        {"interest shortfall, part of it", PW_INTSHORT, SF_INTEREST, 1, 300, 0, 200, 0, 200, 0, 200, 100},
        {"coupon-cap shortfall", PW_COUPONCAP_SHORT, SF_COUPONCAP, 1, 50, 0, 80, 30, 50, 0, 0, 0},
        {"NSINT of full prepayments", PW_INTSHORT_NSINT_FULL, SF_NSINT_FULLPREPAY, 1, 25, 0, 10, 0, 10, 0, 0, 15},
        {"principal loss", PW_PRINCSHORT_LOSS, SF_PRINCIPAL_LOSS, 1, 500, 0, 300, 0, 0, 300, 0, 200},
        // 400 paid against a writedown of 100: 300 beyond it counts as
        // interest, and only that pays back the carried loss.
        {"principal loss paid back as interest", PW_PRINCSHORT_LOSS, SF_PRINCIPAL_LOSS, 4, 500, 100, 400, 0, 300, 100,
         0, 200},
        {"a kind the class does not pay back", PW_INTSHORT, SF_INTEREST, 2, 300, 0, 200, 200, 0, 0, 0, 300},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        PayDeal d;
        ASSERT_NE(d.senior, nullptr);
        for (int k = 0; k < 12; k++) d.senior->class_shortfalls_payback[k] = 1;
        d.senior->class_shortfalls_payback[r.kind] = (uint8_t)r.payback;
        d.senior->class_vshortfall_accum[r.kind] = r.carried;
        d.senior->class_writedown = r.writedown;
        ASSERT_EQ(d.source(r.amount), 0) << d.msg();
        double left = -1;
        ASSERT_EQ(d.deal.trapped([&] { left = pay_one_class(d.cmop, nullptr, d.senior, r.paywhat, r.amount); }), 0)
            << d.msg();
        EXPECT_NEAR(left, r.want_left, 1e-9);
        EXPECT_NEAR(d.senior->class_int_paid, r.want_int_paid, 1e-9);
        EXPECT_NEAR(d.senior->class_princ_paid, r.want_princ_paid, 1e-9);
        EXPECT_NEAR(d.senior->class_intshort_paid, r.want_intshort_paid, 1e-9);
        EXPECT_NEAR(d.senior->class_vshortfall_accum[r.kind], r.want_carried, 1e-9);
        EXPECT_NEAR(d.senior->class_account, r.amount - r.want_left, 1e-9);
    }
}

// All four NSINT kinds paid together: each carried kind falls by its share.
TEST(ClassPay, AllNsintKindsPaidInProportion)
{
    PayDeal d;
    ASSERT_NE(d.senior, nullptr);
    for (int k = 0; k < 12; k++) d.senior->class_shortfalls_payback[k] = 1;
    d.senior->class_vshortfall_accum[SF_NSINT_FULLPREPAY] = 30;
    d.senior->class_vshortfall_accum[SF_NSINT_LOSS] = 10;
    ASSERT_EQ(d.source(20), 0) << d.msg();
    double left = -1;
    ASSERT_EQ(d.deal.trapped([&] { left = pay_one_class(d.cmop, nullptr, d.senior, PW_INTSHORT_NSINT, 20); }), 0)
        << d.msg();
    EXPECT_NEAR(left, 0, 1e-9);
    EXPECT_NEAR(d.senior->class_int_paid, 20, 1e-9);
    EXPECT_NEAR(d.senior->class_vshortfall_accum[SF_NSINT_FULLPREPAY], 15, 1e-9);
    EXPECT_NEAR(d.senior->class_vshortfall_accum[SF_NSINT_LOSS], 5, 1e-9);
    EXPECT_NEAR(d.senior->class_vshortfall_accum[SF_NSINT_PARTPREPAY], 0, 1e-9);
}

// Writedowns and writeups of a class by rule: the class's writedown of the
// period and its balance move, the class account does not, and the deal
// notes that a rule wrote a class down.
TEST(ClassPay, WritedownAndWriteupPayWhats)
{
    const struct {
        const char *what;
        int paywhat;
        double writedown, amount;
        double want_left, want_writedown, want_bal;
    } rows[] = {
        // The class expects its whole balance of 600,000 as writedown.
        {"writedown", PW_WRITEDOWN, 0, 1000, 0, 1000, 599000},
        {"writedown beyond the balance", PW_WRITEDOWN, 0, 700000, 100000, 600000, 0},
        // A writeup has no limit of its own: all of it is taken.
        {"writeup", PW_WRITEUP, 1000, 400, 0, 600, 600400},
        {"writeup of a principal loss", PW_WRITEUP_PRINCSHORT_LOSS, 0, 250, 0, -250, 600250},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        PayDeal d;
        ASSERT_NE(d.senior, nullptr);
        d.senior->class_writedown = r.writedown;
        if (r.paywhat != PW_WRITEDOWN) {
            // A writeup is what the class's blocks can take: one block of
            // 600,000 that pays this period.
            BLOCK *bp = d.senior->class_vblkp ? d.senior->class_vblkp[0] : nullptr;
            ASSERT_NE(bp, nullptr);
            bp->pb_writeup = r.amount;
        }
        ASSERT_EQ(d.source(r.amount), 0) << d.msg();
        d.cmop->cmo_rule_wrote_class_down = 0;
        double left = -1;
        ASSERT_EQ(d.deal.trapped([&] { left = pay_one_class(d.cmop, nullptr, d.senior, r.paywhat, r.amount); }), 0)
            << d.msg();
        EXPECT_NEAR(left, r.want_left, 1e-9);
        EXPECT_NEAR(d.senior->class_writedown, r.want_writedown, 1e-9);
        EXPECT_NEAR(d.senior->class_bal, r.want_bal, 1e-9);
        EXPECT_NEAR(d.senior->class_account, 0, 1e-9);
        EXPECT_NEAR(d.senior->class_princ_paid, 0, 1e-9);
        EXPECT_EQ(d.cmop->cmo_rule_wrote_class_down, 1);
    }
}

} // namespace
