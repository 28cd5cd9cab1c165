// The concurrent-rule preparation: the PROPORTION reordering of enforced
// CONCURRENT rules and the clean-up lists, on the deal of the rule tests
// (blocks A = 1, B#1 = 2, B#2 = 3).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/rules/cmopayrule.h"
#include "engine/rules/cmovalidate.h"
#include "tests/support/payrule_paydeal.h"

namespace {

using payruletest::PayDeal;

std::vector<int> cleanup_of(const PAY_RULE_PART *p)
{
    std::vector<int> v;
    for (auto *n = (const PRP_CLEANUP *)p->prp_runtime; n; n = n->prc_next) v.push_back(n->prc_blockno);
    return v;
}

// Leading values of each segment of a part, as printed with %g.
std::vector<std::string> leads(const PAY_RULE_PART *p)
{
    std::vector<std::string> v;
    for (int s = 0; s < p->prp_nsegs; s++) {
        const PAY_RULE_ARG *a = p->prp_segs[s];
        char buf[32];
        snprintf(buf, sizeof buf, "%g", a->prap_code == PRAP_NUMBER ? a->prap_number : (double)a->prap_code);
        v.push_back(buf);
    }
    return v;
}

// The subject to: schedule checks are driven around: the reordering reads
// only the segment heads.
struct ConcDeal : PayDeal {
    ConcDeal() { cm_validate_later_svc().validate_subjto_rules = [](CMO *, PAY_RULE *) {}; }
};

TEST(ValidateConc, LargestProportionLeads)
{
    struct Row {
        const char *proportion, *sched;
        std::vector<std::string> want_prop, want_sched, want_pay;
    };
    // Blocks pay 1, 2, 3 in the order of the segments as written.
    const Row rows[] = {
        // 0.5 is the largest: segments 0 and 1 change places in all three parts.
        {"0.3 ; 0.5 ; 0.2", "1, \"A\" ; 2, \"B#1\" ; 3, \"B#2\"", {"0.5", "0.3", "0.2"}, {"2", "1", "3"}, {"2", "1", "3"}},
        // Equal values: the last one leads.
        {"0.5 ; 0.25 ; 0.5", "1, \"A\" ; 2, \"B#1\" ; 3, \"B#2\"", {"0.5", "0.25", "0.5"}, {"3", "2", "1"}, {"3", "2", "1"}},
        // The leading segment has no schedule: nothing changes.
        {"0.3 ; 0.5 ; 0.2", "1, \"A\" ; 0 ; 3, \"B#2\"", {"0.3", "0.5", "0.2"}, {"1", "0", "3"}, {"1", "2", "3"}},
        // Already in front.
        {"0.6 ; 0.3 ; 0.1", "1, \"A\" ; 2, \"B#1\" ; 3, \"B#2\"", {"0.6", "0.3", "0.1"}, {"1", "2", "3"}, {"1", "2", "3"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.proportion) + " / " + r.sched);
        ConcDeal d;
        const std::string body = std::string("subject to : PROPORTION ( ") + r.proportion + " )\n" +
                                 "subject to : BALANCE_SCHED ( " + r.sched + " )\n" +
                                 "pay : PRINCIPAL ENFORCE CONCURRENT ( \"A\" ; \"B#1\" ; \"B#2\" )\n";
        ASSERT_EQ(d.run(body), 0) << d.deal.msg();
        PAY_RULE *rp = d.rule();
        EXPECT_EQ(leads(rp->pr_subject), r.want_prop);
        EXPECT_EQ(leads(rp->pr_subject->prp_next), r.want_sched);
        EXPECT_EQ(leads(rp->pr_pay), r.want_pay);
    }
}

// The clean-up list holds the blocks no later pay part pays, newest first;
// HOLD empties it; a part that does not qualify gets none.
TEST(ValidateConc, CleanupLists)
{
    struct Row {
        const char *body;
        std::vector<int> want;
    };
    const Row rows[] = {
        {"pay : PRINCIPAL ENFORCE CONCURRENT ( \"A\" ; \"B#1\" )\n", {2, 1}},
        // B#1 is paid again by the next rule: A only.
        {"pay : PRINCIPAL ENFORCE CONCURRENT ( \"A\" ; \"B#1\" )\n"
         "!----------\n"
         "pay : PRINCIPAL SEQUENTIAL ( \"B#1\", \"B#2\" )\n",
         {1}},
        // ... or by a later pay part of the same rule.
        {"pay : PRINCIPAL RATIO ( 2, \"A\" ; 1, \"B#1\" )\npay : PRINCIPAL SEQUENTIAL ( \"A\", \"B#2\" )\n", {2}},
        {"pay : PRINCIPAL ENFORCE CONCURRENT ( \"A\" ; \"B#1\", HOLD V1 ; \"B#2\" )\n", {}},
        {"pay : PRINCIPAL ASIS CONCURRENT ( \"A\" ; \"B#1\" ; \"B#2\" )\n", {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.body);
        ConcDeal d;
        ASSERT_EQ(d.run(r.body), 0) << d.deal.msg();
        EXPECT_EQ(cleanup_of(d.rule()->pr_pay), r.want);
    }
}

TEST(ValidateConc, BlockInPartChain)
{
    ConcDeal d;
    ASSERT_EQ(d.run("pay : PRINCIPAL PRO_RATA ( \"A\" ; \"B#2\" )\n"), 0) << d.deal.msg();
    CMO *c = d.deal.cmop;
    EXPECT_EQ(block_in_prp_chain(c, d.rule()->pr_pay, 1), 1);
    EXPECT_EQ(block_in_prp_chain(c, d.rule()->pr_pay, 2), 0);
    EXPECT_EQ(block_in_prp_chain(c, d.rule()->pr_pay, 3), 1);
    EXPECT_EQ(block_in_prp_chain(c, nullptr, 1), 0);
}

} // namespace
