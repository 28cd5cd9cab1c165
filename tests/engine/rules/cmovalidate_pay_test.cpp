// The pay: and subject to: checks and the deal-level checks, run by the
// real rule validation on the deal of the rule tests (tranches A with one
// block and B with two, classes ROOT, SENIOR and SUB).
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>

#include "engine/groups/cmoplgrp.h"
#include "engine/lang/cmopars.h"
#include "engine/rules/cmopayrule.h"
#include "engine/load/cmorecords.h"
#include "engine/rules/cmovalidate.h"
#include "support/deal_record.h"
#include "support/deal_text.h"
#include "tests/support/payrule_deal.h"
#include "tests/support/payrule_paydeal.h"

namespace {

using payruletest::PayDeal;

// The thin road's rule: every block it names carries the principal mark,
// and the rule the number of the last one.
TEST(ValidatePay, SequentialPrincipalMarksItsBlocks)
{
    PayDeal d;
    ASSERT_EQ(d.run("pay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n"), 0) << d.deal.msg();
    for (BLOCK &b : d.set.blocks) EXPECT_EQ(b.pb_princ_by_rules, 1) << b.pb_blockno;
    EXPECT_EQ(d.rule()->pr_principal_blockno, 3);
}

// RATIO segments lead with their weights, which become numbers.
TEST(ValidatePay, RatioWeightsBecomeNumbers)
{
    PayDeal d(0, true);
    ASSERT_EQ(d.run("pay : PRINCIPAL RATIO ( 2, \"A\" ; 1, \"B\" )\n"), 0) << d.deal.msg();
    PAY_RULE_PART *p = d.rule()->pr_pay;
    ASSERT_EQ(p->prp_nsegs, 2);
    EXPECT_EQ(p->prp_segs[0]->prap_code, PRAP_NUMBER);
    EXPECT_EQ(p->prp_segs[0]->prap_number, 2.0);
    EXPECT_EQ(p->prp_segs[1]->prap_code, PRAP_NUMBER);
    EXPECT_EQ(p->prp_segs[1]->prap_number, 1.0);
    for (BLOCK &b : d.set.blocks) EXPECT_EQ(b.pb_princ_by_rules, 1) << b.pb_blockno;
}

struct Case {
    const char *body;
    const char *msg; // nullptr: validation passes
};

TEST(ValidatePay, ShapesAndDealLevelMessages)
{
    const Case cases[] = {
        // B's blocks have classes, so an unpaid B is not the unpaid-block case here.
        {"pay : PRINCIPAL SEQUENTIAL ( \"A\" ; \"B\" )\n", "Rule doesn't allow semicolons."},
        {"pay : PRINCIPAL CONCURRENT ( \"A\", \"B\" )\n", "Rule requires at least one semicolon."},
        {"pay : PRINCIPAL PRO_RATA ( \"A\" ; \"B\" )\n", nullptr},
        // 60 + 30 = 90 lies inside (89.9, 111.0) and is not 100.
        {"subject to : PROPORTION ( 60 ; 30 )\npay : PRINCIPAL PRO_RATA ( \"A\" ; \"B\" )\n",
         "PROPORTIONs check do not sum to 100%. Sum is 90.00000000"},
        // Fractions that add up to 1 are outside the checked band.
        {"subject to : PROPORTION ( 0.6 ; 0.4 )\npay : PRINCIPAL PRO_RATA ( \"A\" ; \"B\" )\n", nullptr},
        {"subject to : PROPORTION ( 50 ; 30 ; 20 )\npay : PRINCIPAL PRO_RATA ( \"A\" ; \"B\" ; \"A\" )\n", nullptr},
        {"subject to : PROPORTION ( 60 )\npay : PRINCIPAL PRO_RATA ( \"A\" )\n",
         "Rule requires at least one semicolon (;)."},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.body);
        PayDeal d(0, true);
        const int rc = d.run(k.body);
        if (!k.msg) {
            EXPECT_EQ(rc, 0) << d.deal.msg();
            continue;
        }
        ASSERT_NE(rc, 0);
        ASSERT_LT(rc, 100) << "refused by the reader: " << d.deal.msg();
        EXPECT_NE(d.deal.msg().find(k.msg), std::string::npos) << d.deal.msg();
    }
}

// A block with a balance, no class and no principal rule stops the load
// whatever the error-checking level; a zero balance or a SWAP deal passes.
TEST(ValidatePay, UnpaidBlockIsAlwaysFatal)
{
    for (int level : {-1, 0, 20}) {
        PayDeal d(level);
        ASSERT_EQ(d.run("pay : PRINCIPAL SEQUENTIAL ( \"A\" )\n"), 0) << d.deal.msg();
        for (BLOCK &b : d.set.blocks) b.pb_classp = nullptr;
        CMO *c = d.deal.cmop;
        ASSERT_NE(d.deal.trapped([&] { cm_validate_deal_level_rules(c); }), 0) << level;
        EXPECT_NE(d.deal.msg().find("Block declared, but its principal never paid by rules. \"B#1\""), std::string::npos)
            << d.deal.msg();
        d.set.blocks[1].pb_balance = d.set.blocks[2].pb_balance = 0.0004;
        EXPECT_EQ(d.deal.trapped([&] { cm_validate_deal_level_rules(c); }), 0) << d.deal.msg();
        d.set.blocks[1].pb_balance = 100.0;
        c->cmo_category = 4; // SWAP
        EXPECT_EQ(d.deal.trapped([&] { cm_validate_deal_level_rules(c); }), 0) << d.deal.msg();
    }
}

} // namespace
