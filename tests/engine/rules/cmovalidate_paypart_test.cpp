// The subject to: schedule, PROPORTION and PAYOUT_PCT checks and the pay:
// checks and marks of every kind, run by the real rule validation on the
// deal of the rule tests (tranches A with one block and B with two, classes
// ROOT, SENIOR holding A and SUB holding B, every block at 100).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "engine/rules/cmopayrule.h"
#include "engine/rules/cmovalidate.h"
#include "engine/runtime/cmolists_min.h"
#include "tests/support/payrule_paydeal.h"

namespace {

using payruletest::PayDeal;

// PayDeal with schedule 1 of the given values, dated 20200101, 20200201 ...
struct SchedDeal : PayDeal {
    SchedDeal(int level, std::initializer_list<double> values, int valtest) : PayDeal(level, true)
    {
        for (double v : values) {
            vals[n] = v;
            dates[n] = 20200101 + 100 * n;
            n++;
        }
        memset(&sched, 0, sizeof sched);
        sched.sched_no = 1;
        sched.sched_nvals = n;
        sched.sched_vvals = vals;
        sched.sched_vdates = dates;
        sched.sched_valtest = (unsigned char)valtest;
        deal.cmop->cmo_vsched = &sched;
        deal.cmop->cmo_nschedules = 1;
    }
    ~SchedDeal()
    {
        deal.cmop->cmo_vsched = nullptr;
        deal.cmop->cmo_nschedules = 0;
    }
    SCHED sched;
    double vals[8] = {};
    long dates[8] = {};
    int n = 0;
};

enum { TEST = 0, OK = 1, UPDOWN = 2 };
const char kPayAB[] = "pay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n";

TEST(ValidateSubjectTo, ScheduleShapesAndStarts)
{
    const struct {
        const char *subject;
        std::initializer_list<double> values;
        int valtest;
        const char *msg; // nullptr: passes
    } rows[] = {
        // 90 then 95: an increase after the value dated 20200201.
        {"BALANCE_SCHED ( 1, \"A\" )", {100, 90, 95}, TEST,
         "BALANCE/FACTOR schedule must not ever increase over time.\nUse VALUES UPDOWN for PAC-Z. 1 20200201"},
        {"BALANCE_SCHED ( 1, \"A\" )", {100, 90, 95}, UPDOWN,
         "BALANCE/FACTOR schedule must not ever go up-down-up\nUse VALUES OK for weird. 1 20200201"},
        {"BALANCE_SCHED ( 1, \"A\" )", {100, 90, 95}, OK, nullptr},
        {"BALANCE_SCHED ( 1, \"A\" )", {100, 110, 90}, UPDOWN, nullptr},
        // A's balance is 100; B's two blocks make 200.
        {"BALANCE_SCHED ( 1, \"A\" )", {150, 90}, TEST,
         "BALANCE schedule must start with block(s) balance, else use VALUES OK. 1 $150.00 != 100.00"},
        {"BALANCE_SCHED ( 1, \"B\" )", {200, 90}, TEST, nullptr},
        {"BALANCE_SCHED ( 1, \"A\" ; 0 )", {100, 90}, TEST, nullptr},
        {"BALANCE_SCHED ( 0, \"A\" ; 1, \"B\" )", {100}, TEST,
         "0 schedule number mustn't be in first arg section. Use 0s only after first semi-colon."},
        {"FACTOR_SCHED ( 1, \"A\" )", {90, 80}, TEST, "FACTOR schedule must start with 100. 1"},
        {"FACTOR_SCHED ( 1, \"A\" )", {100, 80}, TEST, nullptr},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.subject);
        SchedDeal d(0, r.values, r.valtest);
        const int rc = d.run(std::string("subject to : ") + r.subject + "\n" + kPayAB);
        ASSERT_LT(rc, 100) << "refused by the reader: " << d.deal.msg();
        if (!r.msg) {
            EXPECT_EQ(rc, 0) << d.deal.msg();
            EXPECT_EQ(d.sched.sched_referenced, 1);
            EXPECT_EQ(d.sched.sched_ruletype, strstr(r.subject, "FACTOR") ? 9151 : 9150);
            EXPECT_EQ(d.sched.sched_subjto_partp, d.rule()->pr_subject);
            continue;
        }
        EXPECT_NE(rc, 0);
        EXPECT_NE(d.deal.msg().find(r.msg), std::string::npos) << d.deal.msg();
    }
}

TEST(ValidateSubjectTo, ZeroScheduleLeadingIsPassedOverBelowLevelZero)
{
    SchedDeal d(-1, {200}, TEST);
    EXPECT_EQ(d.run(std::string("subject to : BALANCE_SCHED ( 0, \"A\" ; 1, \"B\" )\n") + kPayAB), 0) << d.deal.msg();
}

// Block segments become their balances as read; CURRENT keeps the blocks.
TEST(ValidateSubjectTo, ProportionOfBlocks)
{
    {
        PayDeal d(0, true);
        ASSERT_EQ(d.run("subject to : PROPORTION ( \"A\" ; \"B\" )\npay : PRINCIPAL PRO_RATA ( \"A\" ; \"B\" )\n"), 0)
            << d.deal.msg();
        PAY_RULE_PART *p = d.rule()->pr_subject;
        ASSERT_EQ(p->prp_nsegs, 2);
        EXPECT_EQ(p->prp_segs[0]->prap_code, PRAP_NUMBER);
        EXPECT_EQ(p->prp_segs[0]->prap_number, 100.0);
        EXPECT_EQ(p->prp_segs[0]->prap_next, nullptr);
        EXPECT_EQ(p->prp_segs[1]->prap_code, PRAP_NUMBER);
        EXPECT_EQ(p->prp_segs[1]->prap_number, 200.0); // B#1 + B#2
    }
    {
        PayDeal d(0, true);
        ASSERT_EQ(d.run("subject to : CURRENT PROPORTION ( \"A\" ; \"B\" )\npay : PRINCIPAL PRO_RATA ( \"A\" ; \"B\" )\n"), 0)
            << d.deal.msg();
        PAY_RULE_PART *p = d.rule()->pr_subject;
        EXPECT_GT(p->prp_segs[0]->prap_code, 0);
        EXPECT_GT(p->prp_segs[1]->prap_code, 0);
    }
}

struct Row {
    const char *body;
    const char *msg;                            // nullptr: validation passes
    std::function<void(PayDeal &)> check = {};  // run after a pass
};

void run_rows(const Row *rows, size_t n, int level)
{
    for (size_t i = 0; i < n; i++) {
        const Row &r = rows[i];
        SCOPED_TRACE(r.body);
        PayDeal d(level, true);
        const int rc = d.run(r.body);
        ASSERT_LT(rc, 100) << "refused by the reader: " << d.deal.msg();
        if (!r.msg) {
            ASSERT_EQ(rc, 0) << d.deal.msg();
            if (r.check) r.check(d);
            continue;
        }
        EXPECT_NE(rc, 0);
        EXPECT_NE(d.deal.msg().find(r.msg), std::string::npos) << d.deal.msg();
    }
}

TEST(ValidateSubjectTo, PayoutPct)
{
    const Row rows[] = {
        {"subject to : PAYOUT_PCT ( 50 )\n"
         "subject to : PAYOUT_PCT ( 40 )\n"
         "pay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n",
         "can't have multiple subject to: PAYOUT_PCT rule"},
        {"subject to : PAYOUT_PCT ( 50 )\n"
         "pay : PRINCIPAL SEQUENTIAL ( \"A\" )\n"
         "pay : PRINCIPAL SEQUENTIAL ( \"B\" )\n",
         "can't have multiple pay rule in a segment with subject to: PAYOUT_PCT"},
        {"subject to : PAYOUT_PCT ( 50 )\npay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n", nullptr,
         [](PayDeal &d) { EXPECT_EQ(d.rule()->pr_has_payout_pct, 1); }},
    };
    run_rows(rows, sizeof rows / sizeof rows[0], 0);
}

// With PAYOUT_PCT a credit drawn from: must cover RULES (MODERATE). Its
// argument carries the credit's number + 1: CE1 is credit 0.
TEST(ValidateSubjectTo, PayoutPctCreditMustCoverRules)
{
    for (int covers : {0, 1}) {
        PayDeal d(10, true);
        payruletest::RuleItems items;
        d.deal.trapped([&] { items.add(d.deal.cmop); });
        items.credits[0].cred_covers_rules = (unsigned char)covers;
        const int rc = d.run("subject to : PAYOUT_PCT ( 50 )\n"
                             "from : CREDIT_ENHANCEMENT ( \"CE1\", NEWCLAIM \"BKT\" )\n"
                             "pay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n");
        items.detach(d.deal.cmop);
        if (covers) {
            EXPECT_EQ(rc, 0) << d.deal.msg();
            continue;
        }
        EXPECT_NE(rc, 0);
        EXPECT_NE(d.deal.msg().find("CREDIT_ENHANCEMENT \"CE1\" which is used in from: CREDIT_ENHANCEMENT with subject "
                                    "to: PAYOUT_PCT at line 4 must be COVERS BY RULES"),
                  std::string::npos)
            << d.deal.msg();
    }
}

BLOCK &blk(PayDeal &d, int n) { return d.set.blocks[n - 1]; }

TEST(ValidatePayParts, MarksOfEachPayWhat)
{
    const Row rows[] = {
        // Interest paid by the rules: level 2 and flag 8, and the top deal's mark.
        {"pay : INTEREST SEQUENTIAL ( \"A\" )\npay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n", nullptr,
         [](PayDeal &d) {
             EXPECT_EQ(blk(d, 1).pb_rule_int_level, 2);
             EXPECT_EQ(blk(d, 1).pb_rule_paid_by, 8);
             EXPECT_EQ(blk(d, 2).pb_rule_int_level, 0);
             EXPECT_EQ(d.deal.cmop->cmo_interest_by_rules, 1);
         }},
        {"pay : PREPAYPENALTY SEQUENTIAL ( \"A\" )\npay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n", nullptr,
         [](PayDeal &d) {
             EXPECT_EQ(blk(d, 1).pb_rule_int_level, 1);
             EXPECT_EQ(blk(d, 1).pb_rule_paid_by, 1);
         }},
        {"pay : COUPONCAP_SHORT PRO_RATA ( \"B\" )\npay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n", nullptr,
         [](PayDeal &d) {
             EXPECT_EQ(blk(d, 1).pb_couponcap_short_paid, 0);
             EXPECT_EQ(blk(d, 2).pb_couponcap_short_paid, 1);
             EXPECT_EQ(blk(d, 3).pb_couponcap_short_paid, 1);
         }},
        // A class-level pay marks its classes, not the blocks' principal.
        {"pay : CLASS INTEREST PRO_RATA ( \"SENIOR\" )\npay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n", nullptr,
         [](PayDeal &d) {
             EXPECT_EQ(d.classes[1].class_paid_by_class_rule, 1);
             EXPECT_EQ(d.classes[2].class_paid_by_class_rule, 0);
         }},
        {"pay : PRINCIPAL CONSTANT_RATIO ( \"A\" ; \"B\" )\n", nullptr,
         [](PayDeal &d) {
             EXPECT_EQ(blk(d, 1).pb_princ_by_rules, 1); // only the first segment is visited
             EXPECT_EQ(blk(d, 2).pb_princ_by_rules, 0);
         }},
    };
    run_rows(rows, sizeof rows / sizeof rows[0], 0);
}

// Rules that pay class interest leave the coupons to the rules: a class
// INTEREST pay, or a pay: COUPON in a deal with a class tree, sets the
// coupon-rules flag with the class-interest mark; block interest and
// principal pays set neither.
TEST(ValidatePayParts, RulesThatPayTheCoupons)
{
    auto flags = [](unsigned char want) {
        return [want](PayDeal &d) {
            EXPECT_EQ(d.deal.cmop->cmo_rules_pay_coupons, want);
            EXPECT_EQ(d.deal.cmop->cmo_has_class_interest_pay, want);
        };
    };
    const Row rows[] = {
        {"pay : CLASS INTEREST PRO_RATA ( \"SENIOR\" )\npay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n", nullptr, flags(1)},
        {"pay : INTEREST COUPON ( \"A\" )\npay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n", nullptr, flags(1)},
        {"pay : INTEREST SEQUENTIAL ( \"A\" )\npay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n", nullptr, flags(0)},
        {"pay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n", nullptr, flags(0)},
    };
    run_rows(rows, sizeof rows / sizeof rows[0], 0);

    // Without a class tree a pay: COUPON pays block coupons only.
    PayDeal d;
    d.deal.cmop->cmo_root_classp = nullptr;
    ASSERT_EQ(d.run("pay : INTEREST COUPON ( \"A\" )\n" + std::string(kPayAB)), 0) << d.deal.msg();
    EXPECT_EQ(d.deal.cmop->cmo_rules_pay_coupons, 0);
}

TEST(ValidatePayParts, ShapeMessages)
{
    const Row rows[] = {
        {"pay : INTEREST COUPON ( \"A\" ; \"B\" )\npay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n",
         "pay:COUPON doesn't allow semicolons."},
        {"pay : NEGAM SEQUENTIAL ( \"A\", \"B#1\" )\npay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n",
         "Can't pay NEGAM to multiple blocks"},
        // The deal has a class tree whose root does not distribute by ROOTLIST.
        {"pay : PRINCIPAL CASH_ACCOUNT ( 2 )\npay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n",
         "For deals without ROOTLIST, only \"pay: CASH_ACCOUNT(0)\" allowed"},
    };
    run_rows(rows, sizeof rows / sizeof rows[0], 0);
}

// SERIOUS and MODERATE checks, made at level 20 only.
TEST(ValidatePayParts, GradedChecks)
{
    const Row rows[] = {
        {"pay : CLASS PREPAYPENALTY PRO_RATA ( \"SENIOR\" )\npay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n",
         "\"pay: CLASS YM ...\" not allowed. Please use \"pay: YM ....\""},
        {"pay : CLASS INTEREST PRO_RATA ( \"SENIOR\" )\n"
         "pay : INTEREST AS_INTEREST ( \"A\" )\n"
         "pay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n",
         nullptr}, // A's tranche is not named like SENIOR
    };
    run_rows(rows, sizeof rows / sizeof rows[0], 20);

    // SUB's payback of principal losses is FALSE.
    PayDeal d(20, true);
    d.classes[2].class_shortfalls_payback[2] = 2;
    EXPECT_NE(d.run("pay : PRINCSHORT_LOSS SEQUENTIAL ( \"B\" )\n" + std::string(kPayAB)), 0);
    EXPECT_NE(d.deal.msg().find("sequential BLOCK PRINCSHORT_LOSS payrule without payback TRUE - SUB"), std::string::npos)
        << d.deal.msg();
}

// EXCHANGE tranches: a rule may not mix them with others.
TEST(ValidatePayParts, ExchangeMixing)
{
    PayDeal d(0, true);
    d.set.trs[1].t_kind = TRANCHE_KIND_EXCHANGE;
    EXPECT_NE(d.run(kPayAB), 0);
    EXPECT_NE(d.deal.msg().find("EXCHANGE tranches and other tranches can't be mixed in one payrule. A B "), std::string::npos)
        << d.deal.msg();
}

// pay: CREDIT_ENHANCEMENT on the credits CE1 and CE2 of the rule tests
// (neither funded from the rules): segments need a matching PROPORTION, and
// each argument's code becomes the credit's number + 1.
TEST(ValidatePayParts, CreditEnhancementPays)
{
    const Row rows[] = {
        {"pay : CREDIT_ENHANCEMENT ( \"CE1\" ; \"CE2\" )\n"
         "pay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n",
         "pay : CREDIT_ENHANCEMENT( ... ) has 2 segments. subject to : PROPORTION( ... ) required"},
        {"subject to : PROPORTION ( 50 ; 30 ; 20 )\npay : CREDIT_ENHANCEMENT ( \"CE1\" ; \"CE2\" )\n"
         "pay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n",
         "pay : CREDIT_ENHANCEMENT( ... ) has 2 segments but its subject to : PROPORTION( ... ) line only has 3 segments.  "
         "They must be equal."},
        {"from : CLASS ( \"SENIOR\" )\npay : CREDIT_ENHANCEMENT ( \"CE2\" )\n"
         "pay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n",
         "pay: CREDIT_ENHANCEMENT can't have \"From:\" unless FUNDING_FROM RULES"},
        {"pay : CREDIT_ENHANCEMENT ( \"CE2\" )\n"
         "pay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n", nullptr,
         [](PayDeal &d) { EXPECT_EQ(d.rule()->pr_pay->prp_segs[0]->prap_code, 2); }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.body);
        PayDeal d(0, true);
        payruletest::RuleItems items;
        d.deal.trapped([&] { items.add(d.deal.cmop); });
        const int rc = d.run(r.body);
        if (r.msg) {
            EXPECT_NE(rc, 0);
            EXPECT_NE(d.deal.msg().find(r.msg), std::string::npos) << d.deal.msg();
        } else {
            EXPECT_EQ(rc, 0) << d.deal.msg();
            if (r.check && rc == 0) r.check(d);
        }
        items.detach(d.deal.cmop);
    }
}

} // namespace
