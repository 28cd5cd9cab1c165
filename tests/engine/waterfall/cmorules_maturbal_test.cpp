// Maturity balances paid by credit enhancements: tranches A and B of one
// block each, and one reserve fund ON both blocks covering MATURITY_BAL.
// At A's maturity the fund pays what it can of A's balance, and A is paid
// that as principal without touching the collection account or the rule's
// available amount.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "engine/period/cmopay_credit.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/waterfall/cmorules_run.h"
#include "support/deal_record.h"
#include "tests/support/payrule_deal.h"

namespace {

struct MaturityDeal {
    testsupport::OneRecordDeal deal{"", 0};
    payruletest::TrancheSet set;
    CREDIT_ENHANCEMENT cred{};
    CRED_COVERS covers{};
    CREDIT_ENHANCEMENT *vcred[2] = {&cred, nullptr};
    double balances[1] = {0}, draws[1] = {0};
    int32_t on_types[2] = {2, 2}, on_items[2] = {1, 2};

    MaturityDeal()
    {
        CMO *c = deal.cmop;
        payruletest::setup_rules_env(c);
        set.add(c, "A", 1, 1);
        set.add(c, "B", 1, 1);
        for (BLOCK &b : set.blocks) {
            b.pb_first_princ_pmt_date = 99999999;
            b.pb_cleanup_tolerance = 0.01;
            b.pb_balance = 1000;
        }
        c->cmo_curper = 1;
        c->cmo_curdate = 20200725;
        snprintf(cred.cred_name, sizeof cred.cred_name, "RF");
        cred.cred_kind = 0; // RESERVE_FUND
        cred.cred_on_n_items = 2;
        cred.cred_on_v_item_types = on_types;
        cred.cred_on_v_items = on_items;
        covers.cc_flags = 1; // MATURITY_BAL
        cred.cred_covers_list = &covers;
        c->cmo_vcredp = vcred;
        c->cmo_ncredits = 1;
        c->cmo_ncredits_alloc = 1;
        c->cmo_vcredit_balances = balances;
        c->cmo_vcredit_draws = draws;
        // What the rules had left: 77 in the collection account.
        c->cmo_rule_avail = c->cmo_collection_acct = 77;
    }
    ~MaturityDeal()
    {
        CMO *c = deal.cmop;
        c->cmo_vcredp = nullptr;
        c->cmo_ncredits = c->cmo_ncredits_alloc = 0;
        c->cmo_vcredit_balances = c->cmo_vcredit_draws = nullptr;
        payruletest::TrancheSet::detach(c);
    }
    BLOCK &blk(int i) { return set.blocks[i]; }
};

// Fund 600 against A's 1,000 pays 600 and leaves 400; a fund of 5,000
// pays the whole 1,000 and keeps 4,000. A payout below 0.01 pays nothing.
// A notional block and a balance below 0.0005 are not paid at all.
TEST(MaturityBalance, PaidByTheCoveringCredit)
{
    struct Row {
        const char *what;
        double fund, bal;
        unsigned char notional;
        double paid, bal_after, fund_after;
    } rows[] = {
        {"part", 600, 1000, 0, 600, 400, 0},
        {"whole", 5000, 1000, 0, 1000, 0, 4000},
        {"below a cent", 0.005, 1000, 0, 0, 1000, 0},
        {"notional", 600, 1000, 1, 0, 1000, 600},
        {"no balance", 600, 0.0004, 0, 0, 0.0004, 600},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        MaturityDeal d;
        CMO *c = d.deal.cmop;
        d.balances[0] = r.fund;
        BLOCK &a = d.blk(0);
        a.pb_balance = r.bal;
        a.pb_notional_kind = r.notional;
        double paid = -1;
        ASSERT_EQ(d.deal.trapped([&] { paid = cm_pay_block_maturbal(c, &a); }), 0) << d.deal.msg();
        EXPECT_NEAR(paid, r.paid, 1e-9);
        EXPECT_NEAR(a.pb_balance, r.bal_after, 1e-9);
        EXPECT_NEAR(a.pb_prin_paid, r.paid, 1e-9);
        EXPECT_NEAR(d.balances[0], r.fund_after, 1e-9);
        EXPECT_NEAR(c->cmo_rule_avail, 77, 1e-9);
        EXPECT_NEAR(c->cmo_collection_acct, 77, 1e-9);
        EXPECT_EQ(d.blk(1).pb_balance, 1000);
    }
}

// A credit that does not cover maturity balances pays nothing.
TEST(MaturityBalance, OnlyMaturityCovers)
{
    MaturityDeal d;
    d.covers.cc_flags = 0;
    d.covers.cc_loss[0] = 1;
    d.balances[0] = 600;
    double paid = -1;
    ASSERT_EQ(d.deal.trapped([&] { paid = cm_pay_block_maturbal(d.deal.cmop, &d.blk(0)); }), 0) << d.deal.msg();
    EXPECT_EQ(paid, 0);
    EXPECT_EQ(d.blk(0).pb_balance, 1000);
    EXPECT_EQ(d.balances[0], 600);
}

} // namespace
