// Paying blocks: the block payer by pay-what, the allocation methods among
// blocks, the sources a payment leaves, and the expected payments that cap
// it. Blocks, parts and rule state are built in code; the rule's money
// comes from BOND_VALUE unless a row says otherwise.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmopayrule.h"
#include "engine/runtime/cmoerr.h"
#include "engine/waterfall/cmorules.h"
#include "engine/waterfall/cmorules_run.h"
#include "support/deal_record.h"
#include "support/tempdir.h"
#include "support/fileio.h"
#include "tests/support/payrule_deal.h"

namespace {

enum { ARG_BY = PRAP_ARGKEY_BASE + 8 };

struct PayDeal {
    explicit PayDeal(int nblocks = 3) : deal("", 0)
    {
        CMO *c = deal.cmop;
        payruletest::setup_rules_env(c);
        for (int i = 0; i < nblocks; i++) {
            const std::string name(1, (char)('A' + i));
            set.add(c, name.c_str(), 1, 1);
        }
        for (BLOCK &b : set.blocks) {
            b.pb_first_princ_pmt_date = 99999999;
            b.pb_cleanup_tolerance = 0.01;
        }
        memset(&cls, 0, sizeof cls);
        snprintf(cls.class_name, sizeof cls.class_name, "K");
        c->cmo_curper = 1;
        c->cmo_curdate = 20200725;
        c->cmo_subacct_plain = c->cmo_subacct_bv = c->cmo_subacct_accrual = -1;
        money(1e6);
    }
    ~PayDeal() { payruletest::TrancheSet::detach(deal.cmop); }
    // The rule may pay avail, all of it from BOND_VALUE.
    void money(double avail)
    {
        CMO *c = deal.cmop;
        c->cmo_rule_avail = avail;
        c->cmo_from_bv = c->cmo_bv_funds = c->cmo_collection_acct = avail;
    }
    // A PAY part of the method and pay-what; sections of item codes.
    PAY_RULE_PART *part(int method, int paywhat, std::vector<std::vector<int>> sections, int modifier = 0)
    {
        PAY_RULE_PART &p = parts.emplace_back();
        memset(&p, 0, sizeof p);
        p.prp_kind = (unsigned char)method;
        p.prp_paywhat = (unsigned char)paywhat;
        p.prp_modifier = modifier;
        p.prp_nsegs = (int)sections.size();
        std::vector<PAY_RULE_ARG *> &sv = segs.emplace_back(sections.size(), nullptr);
        for (size_t s = 0; s < sections.size(); s++) {
            PAY_RULE_ARG **linkp = &sv[s];
            for (int code : sections[s]) {
                PAY_RULE_ARG &a = args.emplace_back();
                memset(&a, 0, sizeof a);
                a.prap_code = code;
                a.prap_trno = -1;
                *linkp = &a;
                linkp = &a.prap_next;
            }
        }
        p.prp_segs = sv.data();
        return &p;
    }
    PAY_RULE_ARG *number(PAY_RULE_ARG *after, double v)
    {
        PAY_RULE_ARG &a = args.emplace_back();
        memset(&a, 0, sizeof a);
        a.prap_code = PRAP_NUMBER;
        a.prap_number = v;
        a.prap_trno = -1;
        a.prap_next = after->prap_next;
        after->prap_next = &a;
        return &a;
    }
    BLOCK &blk(int i) { return set.blocks[i]; }
    int run(const std::function<void()> &f) { return deal.trapped(f); }

    testsupport::OneRecordDeal deal;
    payruletest::TrancheSet set;
    CLASS cls;
    std::deque<PAY_RULE_PART> parts;
    std::deque<std::vector<PAY_RULE_ARG *>> segs;
    std::deque<PAY_RULE_ARG> args;
};

// The allocation methods, each with the amounts the blocks end up paid.
TEST(PayBlocks, AllocationMethods)
{
    struct Row {
        const char *what;
        int method, paywhat;
        std::vector<std::vector<int>> sections;
        double avail, bal[2];
        double paid[2]; // principal paid, or interest paid for INTSHORT
    } rows[] = {
        // 100 over 60 and 70: the first takes 60, the second the other 40.
        {"SEQUENTIAL", PAY_SEQUENTIAL, PW_PRINCIPAL, {{1, 2}}, 100, {60, 70}, {60, 40}},
        // One section by current balance: 90 x 60/150 and 90 x 90/150.
        {"PRO_RATA one section", PAY_PRO_RATA, PW_PRINCIPAL, {{1, 2}}, 90, {60, 90}, {36, 54}},
        // Two sections by balance basis: bases 60 and 90, caps the balances.
        {"PRO_RATA two sections", PAY_PRO_RATA, PW_PRINCIPAL, {{1}, {2}}, 90, {60, 90}, {36, 54}},
        // ORIGINAL_RATIO by original balance 100 and 300 (set below): 40 x 1/4, 40 x 3/4.
        {"ORIGINAL_RATIO", 5, PW_PRINCIPAL, {{1, 2}}, 40, {60, 90}, {10, 30}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        PayDeal d;
        d.blk(0).pb_balance = r.bal[0];
        d.blk(1).pb_balance = r.bal[1];
        d.blk(0).pb_origbal = 100;
        d.blk(1).pb_origbal = 300;
        d.money(r.avail);
        PAY_RULE_PART *p = d.part(r.method, r.paywhat, r.sections);
        PAY_RULE pr{};
        pr.pr_pay = p;
        ASSERT_EQ(d.run([&] { cmo_pay(d.deal.cmop, &pr); }), 0) << d.deal.msg();
        EXPECT_NEAR(d.blk(0).pb_prin_paid, r.paid[0], 1e-9);
        EXPECT_NEAR(d.blk(1).pb_prin_paid, r.paid[1], 1e-9);
        EXPECT_NEAR(d.blk(0).pb_balance, r.bal[0] - r.paid[0], 1e-9);
    }
}

// RATIO 60/40 over balances 1,000 and 100 with 500: factor min(500,
// 1,000/0.6, 100/0.4) = 250, so 150 and 100; the clean-up list (B, then A)
// offers the other 250: B is paid down, A takes it. Percentages must add
// up to 100 within 0.0001; a 0% section only last, and then no clean-up.
TEST(PayBlocks, RatioWithItsCleanUp)
{
    PayDeal d;
    d.blk(0).pb_balance = 1000;
    d.blk(1).pb_balance = 100;
    d.money(500);
    PAY_RULE_PART *p = d.part(10, PW_PRINCIPAL, {{PRAP_NUMBER, 1}, {PRAP_NUMBER, 2}});
    p->prp_segs[0]->prap_number = 60;
    p->prp_segs[1]->prap_number = 40;
    PRP_CLEANUP cl[2] = {};
    cl[0].prc_blockno = 2;
    cl[0].prc_next = &cl[1];
    cl[1].prc_blockno = 1;
    p->prp_runtime = cl;
    CMO *c = d.deal.cmop;
    ASSERT_EQ(d.run([&] { ratio_pay(c, p); }), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(d.blk(0).pb_prin_paid, 400);
    EXPECT_DOUBLE_EQ(d.blk(1).pb_prin_paid, 100);
    EXPECT_DOUBLE_EQ(c->cmo_rule_avail, 0);
    p->prp_runtime = nullptr;

    struct Row {
        double a, b;
        const char *err;
    } rows[] = {{50, 49.99, nullptr}, {50, 49.9, "RATIO_PAY pct's don't add up to 100%"},
                {0, 100, "RATIO_PAY 0% must be last argsect"}, {100, 0, nullptr}};
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.a) + " / " + std::to_string(r.b));
        PayDeal e;
        e.blk(0).pb_balance = e.blk(1).pb_balance = 1000;
        e.money(100);
        PAY_RULE_PART *q = e.part(10, PW_PRINCIPAL, {{PRAP_NUMBER, 1}, {PRAP_NUMBER, 2}});
        q->prp_segs[0]->prap_number = r.a;
        q->prp_segs[1]->prap_number = r.b;
        const int rc = e.run([&] { ratio_pay(e.deal.cmop, q); });
        if (r.err) {
            EXPECT_NE(rc, 0);
            EXPECT_NE(e.deal.msg().find(r.err), std::string::npos) << e.deal.msg();
        } else {
            EXPECT_EQ(rc, 0) << e.deal.msg();
        }
    }
}

// PRO_RATA of INTSHORT goes by expected payments: owed 150 and 50 in two
// sections with 100 available gives 75 and 25; in one section the first
// block takes all 100.
TEST(PayBlocks, ProRataByExpectedPayments)
{
    struct Row {
        std::vector<std::vector<int>> sections;
        double paid[2];
    } rows[] = {{{{1}, {2}}, {75, 25}}, {{{1, 2}}, {100, 0}}};
    for (const Row &r : rows) {
        PayDeal d;
        d.cls.class_shortfalls_payback[SF_INTEREST] = 1; // TRUE
        for (int i = 0; i < 2; i++) {
            d.blk(i).pb_classp = &d.cls;
            d.blk(i).pb_balance = 1000;
        }
        d.blk(0).pb_accum_shortfall[SF_INTEREST] = 150;
        d.blk(1).pb_accum_shortfall[SF_INTEREST] = 50;
        d.money(100);
        PAY_RULE_PART *p = d.part(PAY_PRO_RATA, PW_INTSHORT, r.sections);
        PAY_RULE pr{};
        pr.pr_pay = p;
        ASSERT_EQ(d.run([&] { cmo_pay(d.deal.cmop, &pr); }), 0) << d.deal.msg();
        EXPECT_DOUBLE_EQ(d.blk(0).pb_int_paid, r.paid[0]);
        EXPECT_DOUBLE_EQ(d.blk(1).pb_int_paid, r.paid[1]);
        EXPECT_DOUBLE_EQ(d.blk(0).pb_accum_shortfall[SF_INTEREST], 150 - r.paid[0]);
        EXPECT_DOUBLE_EQ(d.blk(0).pb_intshort_paid, r.paid[0]);
    }
}

// The capped spread of 100 over bases 1 and 1 with caps 10 and 1,000:
// 10 and 90 when the excess is spread again, 10 and 50 when it is not;
// bases of 0 give equal shares; when every item is capped the rest stays.
TEST(PayBlocks, CappedSpread)
{
    struct Row {
        double base[2], cap[2];
        int respread;
        double expect[2];
    } rows[] = {
        {{1, 1}, {10, 1000}, 1, {10, 90}},
        {{1, 1}, {10, 1000}, 0, {10, 50}},
        {{0, 0}, {10, 1000}, 1, {10, 90}},
        {{0, 0}, {10, 1000}, 0, {10, 50}},
        {{1, 3}, {10, 20}, 1, {10, 20}},
    };
    PayDeal d;
    for (const Row &r : rows) {
        double amts[2] = {r.base[0], r.base[1]}, caps[2] = {r.cap[0], r.cap[1]};
        cm_alloc_prorata_basis(d.deal.cmop, 2, amts, caps, r.respread, 100);
        EXPECT_DOUBLE_EQ(amts[0], r.expect[0]) << r.base[0] << " " << r.respread;
        EXPECT_DOUBLE_EQ(amts[1], r.expect[1]) << r.base[0] << " " << r.respread;
    }
}

// Pay-whats booked on one block, each offered amount x.
TEST(PayBlocks, PayWhats)
{
    struct Row {
        const char *what;
        int paywhat;
        double x;
        double left;                      // what comes back
        double bal, int_paid, prin_paid;  // after
    } rows[] = {
        // Balance 100, interest due 30, interest paid 10 before each row.
        {"PRINCIPAL", PW_PRINCIPAL, 150, 50, 0, 10, 100},
        {"BALANCE", PW_BALANCE, 40, 0, 60, 10, 0},
        {"INTEREST", PW_INTEREST, 25, 0, 100, 35, 0},
        // LOSS_INTEREST: at most due + paid = 40; the due goes to -10, which
        // comes out of the interest paid and back to the cash.
        {"LOSS_INTEREST capped at due + paid", PW_LOSS_INTEREST, 50, 10, 100, 0, 0},
        {"WRITEDOWN", PW_WRITEDOWN, 30, 0, 70, 10, 0},
        {"PREPAYPENALTY", PW_PREPAYPENALTY, 5, 0, 100, 15, 0},
        // NEGAM 50: balance +50, the due 30 covers 30, the other 20 come out
        // of the interest paid (10) and principal paid (10 excess).
        {"NEGAM", PW_NEGAM, 50, 0, 150, 0, -10},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        PayDeal d;
        BLOCK &b = d.blk(0);
        b.pb_balance = 100;
        b.pb_int_topay = 30;
        b.pb_int_paid = 10;
        b.pb_classp = &d.cls;
        double left = -1;
        ASSERT_EQ(d.run([&] { left = pay_one_block_prap(d.deal.cmop, nullptr, nullptr, &b, r.paywhat, r.x); }), 0)
            << d.deal.msg();
        EXPECT_DOUBLE_EQ(left, r.left);
        EXPECT_DOUBLE_EQ(b.pb_balance, r.bal);
        EXPECT_DOUBLE_EQ(b.pb_int_paid, r.int_paid);
        EXPECT_DOUBLE_EQ(b.pb_prin_paid, r.prin_paid);
        if (r.paywhat == PW_NEGAM) {
            EXPECT_DOUBLE_EQ(b.pb_int_topay, 0);
            EXPECT_DOUBLE_EQ(d.cls.class_account, 20);
        }
        if (r.paywhat == PW_WRITEDOWN) {
            EXPECT_DOUBLE_EQ(b.pb_writedown, 30);
            EXPECT_EQ(b.pb_written_down & 1, 1);
        }
        if (r.paywhat == PW_PRINCIPAL) {
            EXPECT_EQ(b.pb_first_princ_pmt_date, 20200725);
        }
    }
    // ALLOCSHORT, ENTIRETY and WDBAL_ENTIRETY are not block payments.
    for (int code : {(int)PW_ALLOCSHORT, (int)PW_ENTIRETY, (int)PW_WDBAL_ENTIRETY, 29}) {
        PayDeal d;
        d.blk(0).pb_balance = 100;
        EXPECT_NE(d.run([&] { pay_one_block_prap(d.deal.cmop, nullptr, nullptr, &d.blk(0), code, 10); }), 0);
        EXPECT_NE(d.deal.msg().find("PAY_ONE_BLOCK: bad pay_what"), std::string::npos) << code;
    }
}

// The thresholds from either side: an offer below 5e-5 is nothing (0 comes
// back), a balance below 0.0005 takes no principal (the offer comes back
// whole), and a balance left below 0.0005 and the tolerance becomes 0.
TEST(PayBlocks, ThresholdsFromEitherSide)
{
    struct Row {
        double bal, x, left, bal_after;
    } rows[] = {
        {100, 4.9e-5, 0, 100},
        {100, 5.1e-5, 0, 100 - 5.1e-5},
        {0.0004, 1, 1, 0.0004},
        {0.0006, 1, 1 - 0.0006, 0},
        {1.0004, 1, 0, 0},         // 0.0004 left: paid down
        {1.0006, 1, 0, 0.0006},    // 0.0006 left: kept
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.bal) + " offered " + std::to_string(r.x));
        PayDeal d;
        d.blk(0).pb_balance = r.bal;
        double left = -1;
        ASSERT_EQ(d.run([&] { left = pay_one_block_prap(d.deal.cmop, nullptr, nullptr, &d.blk(0), PW_PRINCIPAL, r.x); }),
                  0);
        EXPECT_NEAR(left, r.left, 1e-12);
        EXPECT_NEAR(d.blk(0).pb_balance, r.bal_after, 1e-12);
    }
}

// DECREMENT BY 150 of a balance of 100 stops at 0; BY 100.5 leaves -0.5
// unreported; INCREMENT BOND_VALUE BY 1000 raises the funds and takes nothing.
TEST(PayBlocks, IncrementAndDecrement)
{
    struct Row {
        double by, bal_after;
    } rows[] = {{150, 0}, {100.5, -0.5}, {40, 60}};
    for (const Row &r : rows) {
        PayDeal d;
        d.blk(0).pb_balance = 100;
        PAY_RULE_PART *p = d.part(12, 0, {{1, ARG_BY}});
        d.number(p->prp_segs[0]->prap_next, r.by);
        ASSERT_EQ(d.run([&] { increment_pay(d.deal.cmop, p, 0); }), 0) << d.deal.msg();
        EXPECT_DOUBLE_EQ(d.blk(0).pb_balance, r.bal_after) << r.by;
        EXPECT_DOUBLE_EQ(d.deal.cmop->cmo_rule_avail, 1e6);
    }
    PayDeal d;
    PAY_RULE_PART *p = d.part(13, 0, {{PRAP_ARGKEY_BASE + 13, ARG_BY}});
    d.number(p->prp_segs[0]->prap_next, 1000);
    ASSERT_EQ(d.run([&] { increment_pay(d.deal.cmop, p, 1); }), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(d.deal.cmop->cmo_bv_funds, 1e6 + 1000);
    EXPECT_DOUBLE_EQ(d.deal.cmop->cmo_rule_avail, 1e6);
}

// The sources in their order, asked for 150: NOWHERE 30, BOND_VALUE 40,
// ACCRUAL 20, SPREAD 50 and CASH_ACCOUNT 100 give 30, 40, 20, 50 and 10.
// A BOND_VALUE draw of principal uses up the class's allocation, and an
// ACCRUAL draw is limited by the class account.
TEST(PayBlocks, SourcesInOrder)
{
    PayDeal d;
    CMO *c = d.deal.cmop;
    d.blk(0).pb_balance = 1000;
    d.blk(0).pb_classp = &d.cls;
    d.cls.class_optimal_alloc = 25;
    d.cls.class_account = 20;
    c->cmo_rule_avail = 1000;
    c->cmo_from_nowhere = 1;
    c->cmo_from_nowhere_amt = 30;
    c->cmo_from_bv = 40;
    c->cmo_bv_funds = 40;
    c->cmo_from_accrual = 25;
    c->cmo_accrual_funds = 25;
    c->cmo_from_spread = 50;
    c->cmo_spread_funds = 50;
    c->cmo_from_cash_amt = 100;
    c->cmo_collection_acct = 500;
    double taken = 0;
    ASSERT_EQ(d.run([&] { taken = deduct_from_source(c, &d.blk(0), DEDUCT_PRINCIPAL, 0, 150, 150); }), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(taken, 150);
    EXPECT_DOUBLE_EQ(c->cmo_from_nowhere_amt, 0);
    EXPECT_DOUBLE_EQ(c->cmo_from_bv, 0);
    EXPECT_DOUBLE_EQ(d.cls.class_optimal_alloc, 0); // 25 - 40, not below 0
    EXPECT_DOUBLE_EQ(c->cmo_from_accrual, 5);       // 20 of 25: the class account held 20
    EXPECT_DOUBLE_EQ(d.cls.class_account, 0);
    EXPECT_DOUBLE_EQ(c->cmo_from_spread, 0);
    EXPECT_DOUBLE_EQ(c->cmo_from_cash_amt, 90);
    EXPECT_DOUBLE_EQ(c->cmo_rule_avail, 850);
    // BOND_VALUE 40 + SPREAD 50 + CASH 10 leave the collection account.
    EXPECT_DOUBLE_EQ(c->cmo_collection_acct, 400);
}

// The NONSUP_INTSHORT source gives each block's share of what is asked;
// a source holding nothing gives nothing (no share is divided by 0).
TEST(PayBlocks, NonSupportedShortfallSource)
{
    struct Row {
        double total, rem[2], asked, taken, int_paid[2];
    } rows[] = {
        // 40 of 80: fraction 0.5, the section's share 40; the first block
        // gives all of it, the second nothing.
        {80, {60, 20}, 40, 40, {40, 0}},
        {0, {0, 0}, 40, 0, {0, 0}},
    };
    for (const Row &r : rows) {
        PayDeal d;
        CMO *c = d.deal.cmop;
        PAY_RULE_PART *src = d.part(8, 0, {{1, 2}});
        src->prp_segs[0]->prap_remaining = r.rem[0];
        src->prp_segs[0]->prap_next->prap_remaining = r.rem[1];
        c->cmo_from_nsis_partp = src;
        c->cmo_from_nsints_total = r.total;
        c->cmo_from_bv = 0;
        c->cmo_rule_avail = 1000;
        double taken = -1;
        ASSERT_EQ(d.run([&] { taken = deduct_from_source(c, &d.blk(2), DEDUCT_OTHER, 0, r.asked, r.asked); }), 0)
            << d.deal.msg();
        EXPECT_DOUBLE_EQ(taken, r.taken);
        for (int i = 0; i < 2; i++) {
            EXPECT_DOUBLE_EQ(d.blk(i).pb_int_paid, r.int_paid[i]);
            EXPECT_TRUE(std::isfinite(d.blk(i).pb_nsints_total));
            EXPECT_DOUBLE_EQ(d.blk(i).pb_nsints_total, -r.int_paid[i]);
        }
        EXPECT_DOUBLE_EQ(c->cmo_from_nsints_total, r.total - r.taken);
    }
}

// NONSUP_INTSHORT needs its source; over blocks paid no interest at all it
// redistributes nothing, instead of dividing by 0.
TEST(PayBlocks, NonSupportedShortfallPay)
{
    PayDeal d;
    CMO *c = d.deal.cmop;
    PAY_RULE_PART *p = d.part(15, PW_NSINTSHORT, {{1, 2}});
    EXPECT_NE(d.run([&] { nsis_pay(c, p); }), 0);
    EXPECT_NE(d.deal.msg().find("\"pay: NONSUP_INTSHORT\"  needs  \"from: NONSUP_INTSHORT\""), std::string::npos)
        << d.deal.msg();
    PayDeal e;
    CMO *ce = e.deal.cmop;
    PAY_RULE_PART *src = e.part(8, 0, {{3}});
    PAY_RULE_PART *q = e.part(15, PW_NSINTSHORT, {{1, 2}});
    ce->cmo_from_nsis_partp = src;
    ce->cmo_rule_avail = 80;
    ASSERT_EQ(e.run([&] { nsis_pay(ce, q); }), 0) << e.deal.msg();
    EXPECT_DOUBLE_EQ(ce->cmo_rule_avail, 80);
    for (int i = 0; i < 2; i++) {
        EXPECT_DOUBLE_EQ(e.blk(i).pb_int_paid, 0);
        EXPECT_DOUBLE_EQ(e.blk(i).pb_nsints_total, 0);
    }
}

// Expected payments: never negative; not a finite number stops the run;
// under NON_MONTHLY ENFORCE a block that does not pay this period expects
// nothing, and its class's BALANCE leaves it out.
TEST(PayBlocks, ExpectedPayments)
{
    PayDeal d;
    CMO *c = d.deal.cmop;
    BLOCK &b = d.blk(0);
    b.pb_int_topay = -5;
    double e = -1;
    ASSERT_EQ(d.run([&] { e = get_block_expect_pmt_prp(c, &b, PW_INTEREST, nullptr); }), 0);
    EXPECT_DOUBLE_EQ(e, 0);
    b.pb_int_topay = NAN;
    EXPECT_NE(d.run([&] { get_block_expect_pmt_prp(c, &b, PW_INTEREST, nullptr); }), 0);
    EXPECT_NE(d.deal.msg().find("not a finite number"), std::string::npos) << d.deal.msg();
    b.pb_int_topay = 30;
    // Quarterly from period 1: period 2 is off-cycle.
    b.pb_stage.stage_freq_mos = 3;
    b.pb_stage.stage_first_pay_per = 1;
    b.pb_balance = 100;
    BLOCK *vb[1] = {&b};
    d.cls.class_vblkp = vb;
    d.cls.class_nblocks = 1;
    d.cls.class_bal = 250;
    d.cls.class_optimal_alloc = 40;
    c->cmo_curper = 2;
    struct Row {
        int mode, paywhat;
        bool cls;
        double expect;
    } rows[] = {
        {RK_ENFORCE, PW_INTEREST, false, 0},  {RK_ENFORCE, PW_BALANCE, false, 0},
        {0, PW_INTEREST, false, 30},          {0, PW_BALANCE, false, 100},
        {RK_ENFORCE, PW_BALANCE, true, 150},  {0, PW_BALANCE, true, 250},
        {RK_ENFORCE, PW_PRINCIPAL, true, 40},
    };
    for (const Row &r : rows) {
        c->cmo_nonmonthly_code = r.mode;
        ASSERT_EQ(d.run([&] {
            e = r.cls ? get_class_expect_pmt_prp(c, &d.cls, r.paywhat, nullptr)
                      : get_block_expect_pmt_prp(c, &b, r.paywhat, nullptr);
        }),
                  0)
            << d.deal.msg();
        EXPECT_DOUBLE_EQ(e, r.expect) << r.mode << " " << r.paywhat << " " << r.cls;
        EXPECT_EQ(c->cmo_nonmonthly_code, r.mode); // the guarded walk puts ENFORCE back
    }
    d.cls.class_vblkp = nullptr;
}

// In a month the block does not pay, NON_MONTHLY ENFORCE pays nothing and
// ASIS pays.
TEST(PayBlocks, NonPayingMonth)
{
    for (int mode : {RK_ENFORCE, RK_ASIS}) {
        PayDeal d;
        CMO *c = d.deal.cmop;
        BLOCK &b = d.blk(0);
        b.pb_balance = 100;
        b.pb_stage.stage_freq_mos = 3;
        b.pb_stage.stage_first_pay_per = 1;
        c->cmo_curper = 2;
        c->cmo_nonmonthly_code = mode;
        double left = -1;
        ASSERT_EQ(d.run([&] { left = pay_one_block_prap(c, nullptr, nullptr, &b, PW_INTEREST, 20); }), 0)
            << d.deal.msg();
        EXPECT_DOUBLE_EQ(left, mode == RK_ENFORCE ? 20 : 0);
        EXPECT_DOUBLE_EQ(b.pb_int_paid, mode == RK_ENFORCE ? 0 : 20);
    }
}

// A clean-up payment writes its report line, byte for byte, unless it is
// below the threshold.
TEST(PayBlocks, CleanUpReportLine)
{
    testsupport::TempDir dir;
    for (double threshold : {1.0, 100.0}) {
        PayDeal d;
        CMO *c = d.deal.cmop;
        const std::string path = dir / "cleanup.log";
        FILE *fp = fopen(path.c_str(), "w");
        ASSERT_NE(fp, nullptr);
        char name[] = "TESTDEAL";
        char *saved_name = c->cmo_dealname;
        c->cmo_dealname = name;
        c->cmo_logfp = fp;
        c->cmo_log_threshold = threshold;
        c->cmo_settle_to_start_npers = 0;
        c->cmo_settle_curper = 0;
        c->cmo_curper = 3;
        c->cmo_n_speeds = 0;
        d.blk(0).pb_balance = 100;
        ASSERT_EQ(d.run([&] { deduct_from_source(c, &d.blk(0), DEDUCT_PRINCIPAL, 1, 12.5, 12.5); }), 0) << d.deal.msg();
        c->cmo_logfp = nullptr;
        c->cmo_dealname = saved_name;
        fclose(fp);
        const std::string text = testsupport::slurp(path);
        if (threshold > 12.5) {
            EXPECT_EQ(text, "");
        } else {
            char want[200];
            snprintf(want, sizeof want, "%8.8s   %8.8s   %3d  %8ld  %f   %10.2f    %s\n", "TESTDEAL", "CLEANUP", 3,
                     20200725L, 0.0, 12.5, "\"A\"");
            EXPECT_EQ(text, want);
        }
    }
}

} // namespace

namespace {

// A block of an EXCHANGE tranche is paid from NOWHERE alone, up to the
// rule's available amount: the collection account is left as it was.
TEST(PayBlocks, ExchangeBlocksPaidFromNowhere)
{
    PayDeal d;
    CMO *c = d.deal.cmop;
    d.set.trs[0].t_kind = TRANCHE_KIND_EXCHANGE;
    d.blk(0).pb_balance = 100;
    d.money(60);
    double left = -1;
    ASSERT_EQ(d.run([&] { left = pay_one_block_prap(c, nullptr, nullptr, &d.blk(0), PW_PRINCIPAL, 80); }), 0)
        << d.deal.msg();
    EXPECT_DOUBLE_EQ(left, 20);
    EXPECT_DOUBLE_EQ(d.blk(0).pb_prin_paid, 60);
    EXPECT_DOUBLE_EQ(c->cmo_collection_acct, 60);
    EXPECT_DOUBLE_EQ(c->cmo_from_bv, 60);
    EXPECT_EQ(c->cmo_from_nowhere, 0); // the NOWHERE source was only lent for the payment
}

// A block paying off by bond value whose balance falls below its
// tolerance (10) but not to 0 becomes payable (state 1) when a fifth of
// the principal paid exceeds what is left, else waits (state 2); either
// way one more payoff is pending.
TEST(PayBlocks, BondValuePayoffState)
{
    struct Row {
        double bal, x;
        int state;
    } rows[] = {{100, 95, 1}, {8, 3, 2}, {100, 20, 0}};
    for (const Row &r : rows) {
        PayDeal d;
        BLOCK &b = d.blk(0);
        b.pb_bv_payoff = 1;
        b.pb_cleanup_tolerance = 10;
        b.pb_balance = r.bal;
        ASSERT_EQ(d.run([&] { pay_one_block_prap(d.deal.cmop, nullptr, nullptr, &b, PW_PRINCIPAL, r.x); }), 0);
        EXPECT_EQ(b.pb_bv_payoff_state, r.state) << r.bal << " " << r.x;
        EXPECT_EQ(d.deal.cmop->cmo_bv_payoff_pending, r.state ? 1 : 0);
    }
}

// The PAC collar excess test of a collar search watching block A of
// tranche A. Three periods into the run, tranche A's allowance is its
// balance x 5e-9 x 3: 1.5 for a balance of 1e8, 0 for a balance of 0.
// Principal above 0.5 and above the allowance, paid to a watched block by a
// rule without schedule limits, fails the collar; interest, an unwatched
// block, a schedule-limited rule or an amount within the bounds do not.
TEST(PayBlocks, CollarExcessTest)
{
    struct Row {
        const char *what;
        int block, kind;
        double amount, tranche_bal;
        int constrained, trancheno;
        int failed;
        const char *err;
    } rows[] = {
        {"excess principal", 0, DEDUCT_PRINCIPAL, 12.5, 1e8, 0, 1, 1, nullptr},
        {"within the allowance", 0, DEDUCT_PRINCIPAL, 1.0, 1e8, 0, 1, 0, nullptr},
        {"0.5 is not above 0.5", 0, DEDUCT_PRINCIPAL, 0.5, 0, 0, 1, 0, nullptr},
        {"0.6 above no allowance", 0, DEDUCT_PRINCIPAL, 0.6, 0, 0, 1, 1, nullptr},
        {"interest", 0, DEDUCT_INTEREST, 12.5, 1e8, 0, 1, 0, nullptr},
        {"unwatched block", 1, DEDUCT_PRINCIPAL, 12.5, 1e8, 0, 1, 0, nullptr},
        {"schedule-limited rule", 0, DEDUCT_PRINCIPAL, 12.5, 1e8, 1, 1, 0, nullptr},
        {"no such tranche", 0, DEDUCT_PRINCIPAL, 12.5, 1e8, 0, 9, 0, "Bad tranche# 9 "},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        PayDeal d;
        CMO *c = d.deal.cmop;
        d.blk(r.block).pb_balance = 100;
        d.set.trs[0].t_bal = r.tranche_bal;
        c->cmo_settle_to_start_npers = 0;
        c->cmo_settle_curper = 0;
        c->cmo_curper = 3;
        int32_t watched[] = {1};
        c->cmo_collars_blklist = watched;
        c->cmo_collars_nblks = 1;
        c->cmo_collars_tranche = r.trancheno;
        c->cmo_sched_constrained = (unsigned char)r.constrained;
        if (r.err) cm_cmoerrp(c)->cmoerr_errchk_level = 0; // a bad number is quiet below level 0
        const int rc = d.run([&] { deduct_from_source(c, &d.blk(r.block), r.kind, 0, r.amount, r.amount); });
        c->cmo_collars_blklist = nullptr; // the test's
        c->cmo_collars_nblks = 0;
        if (r.err) {
            EXPECT_NE(rc, 0);
            EXPECT_EQ(d.deal.msg(), r.err);
        } else {
            EXPECT_EQ(rc, 0) << d.deal.msg();
        }
        EXPECT_EQ(c->cmo_collar_failed, r.failed);
    }
}

// Paying a block in a month it does not pay, without NON_MONTHLY, is
// reported at level 10 when the deal checks that far.
TEST(PayBlocks, NonPayingMonthReported)
{
    PayDeal d;
    CMO *c = d.deal.cmop;
    BLOCK &b = d.blk(0);
    b.pb_balance = 100;
    b.pb_stage.stage_freq_mos = 3;
    b.pb_stage.stage_first_pay_per = 1;
    c->cmo_curper = 2;
    c->cmo_deal_settle_date = 20200130;
    cm_cmoerrp(c)->cmoerr_errchk_level = 10;
    EXPECT_NE(d.run([&] { pay_one_block_prap(c, nullptr, nullptr, &b, PW_INTEREST, 20); }), 0);
    EXPECT_NE(d.deal.msg().find("Trying to pay \"A\" $20.00 as INTEREST in non-paying month 20200725.  CDI line 0"),
              std::string::npos)
        << d.deal.msg();
    cm_cmoerrp(c)->cmoerr_errchk_level = 0;
}

} // namespace

namespace {

// A credit source (a reserve fund of 500) gives what is asked within what
// it holds: its balance and the rules' draws move with it, principal is
// counted as principal drawn. A DEFERCLAIM_INT bucket whose draw does not
// count leaves the balance and the draws alone; a payout percentage of 50%
// halves what is taken.
TEST(PayBlocks, CreditSource)
{
    struct Row {
        int bucket; // -1 none, else the bucket's code
        double pct, asked, taken, bal, draws, prin_drawn;
    } rows[] = {
        {-1, 0, 150, 150, 350, 150, 150},
        {2, 0, 150, 150, 500, 0, 0},
        {-1, 0.5, 100, 50, 450, 50, 50},
        {-1, 0, 800, 500, 0, 500, 500},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.bucket) + " " + std::to_string(r.asked));
        PayDeal d;
        CMO *c = d.deal.cmop;
        CREDIT_ENHANCEMENT cred;
        memset(&cred, 0, sizeof cred);
        CREDIT_ENHANCEMENT *vcred[1] = {&cred};
        double bals[1] = {500}, draws[1] = {0};
        CLAIM_BUCKET cb;
        memset(&cb, 0, sizeof cb);
        cb.cbt_limit[1] = 1000;
        PAY_RULE_PART *src = d.part(7, 0, {{1}});
        if (r.bucket >= 0) {
            PAY_RULE_ARG *b = d.number(src->prp_segs[0], 0);
            b->prap_code = r.bucket;
            b->prap_item = &cb;
        }
        c->cmo_vcredp = vcred;
        c->cmo_ncredits = 1;
        c->cmo_vcredit_balances = bals;
        c->cmo_vcredit_draws = draws;
        c->cmo_ncredits_alloc = 1;
        c->cmo_from_credit_argp = src->prp_segs[0];
        c->cmo_from_bv = 0;
        c->cmo_rule_avail = 1000;
        c->cmo_payout_pct_flag = r.pct > 0;
        c->cmo_payout_pct = r.pct;
        double taken = -1;
        const int rc = d.run([&] { taken = deduct_from_source(c, &d.blk(0), DEDUCT_PRINCIPAL, 0, r.asked, r.asked); });
        c->cmo_vcredp = nullptr;
        c->cmo_ncredits = 0;
        c->cmo_vcredit_balances = c->cmo_vcredit_draws = nullptr;
        c->cmo_ncredits_alloc = 0;
        ASSERT_EQ(rc, 0) << d.deal.msg();
        EXPECT_DOUBLE_EQ(taken, r.taken);
        EXPECT_DOUBLE_EQ(bals[0], r.bal);
        EXPECT_DOUBLE_EQ(draws[0], r.draws);
        EXPECT_DOUBLE_EQ(cred.cred_prin_drawn, r.prin_drawn);
        EXPECT_DOUBLE_EQ(cred.cred_per_withdrawn, r.taken);
        EXPECT_DOUBLE_EQ(c->cmo_rule_avail, 1000 - r.taken);
    }
}

} // namespace
