// Drawing on credit enhancements for a need, on a deal made in code: two
// reserve funds on one block loss, a capped letter of credit, the rounding
// of a payment up or down, the FOR list and the surplus exclusion, the
// credits' earnings, and the refusals of amounts that are not numbers, a
// rounding base of 0 and a bad covers type.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "engine/accounting/cmoacct_period.h"
#include "engine/period/cmopay_credit.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/calc/cmbs.h"
#include "engine/period/cmopay_period.h"
#include "engine/rules/cmopayrule.h"
#include "engine/waterfall/cmorules.h"
#include "engine/waterfall/cmorules_run.h"
#include "support/deal_record.h"
#include "engine/records/groups/cmogroup.h"
#include "support/group_deal.h"

using testsupport::OneRecordDeal;

namespace {

enum { RESERVE_FUND = 0, LETTER_OF_CREDIT = 1, FINANCIAL_GUARANTY = 2 };
enum { ENT_BLOCK = 2 };
enum { DELINQ = 0 };
enum { PAYWHAT_KIND = 3 };

// Three credits (numbers 0 to 2) ON blocks 1 and 2, covering DELINQ losses
// of the blocks; the vectors of the run hang on a deal and are taken off
// again before the deal is released.
struct Credits {
    OneRecordDeal d{"", 12};
    CREDIT_ENHANCEMENT cred[3]{};
    CRED_COVERS covers[3]{};
    CREDIT_ENHANCEMENT *vcred[4] = {&cred[0], &cred[1], &cred[2], nullptr};
    double balances[3] = {0, 0, 0}, draws[3] = {0, 0, 0};
    BLOCK blk[2]{};
    BLOCK *vblocks[3] = {nullptr, &blk[0], &blk[1]};
    int32_t on_types[2] = {2, 2}, on_items[2] = {1, 2};
    int32_t for_blocks[1] = {2};
    explicit Credits(int n, const int *kinds)
    {
        CMO *c = d.cmop;
        for (int i = 0; i < 3; i++) {
            cred[i].cred_no = i;
            cred[i].cred_kind = (unsigned char)(i < n ? kinds[i] : 0);
            snprintf(cred[i].cred_name, sizeof cred[i].cred_name, "CR%d", i + 1);
            cred[i].cred_on_n_items = 2;
            cred[i].cred_on_v_item_types = on_types;
            cred[i].cred_on_v_items = on_items;
            covers[i].cc_loss[DELINQ] = 1;
            cred[i].cred_covers_list = &covers[i];
            cred[i].cred_covers_shortfalls[1] = 1;
        }
        vcred[n] = nullptr;
        c->cmo_vcredp = vcred;
        c->cmo_ncredits = n;
        c->cmo_ncredits_alloc = 3;
        c->cmo_vcredit_balances = balances;
        c->cmo_vcredit_draws = draws;
        c->cmo_vblocks = vblocks;
        c->cmo_nblocks = 2;
        blk[0].pb_blockno = 1, blk[1].pb_blockno = 2;
        blk[0].pb_balance = blk[1].pb_balance = 1e6;
    }
    ~Credits()
    {
        CMO *c = d.cmop;
        c->cmo_vcredp = nullptr;
        c->cmo_ncredits = c->cmo_ncredits_alloc = 0;
        c->cmo_vcredit_balances = c->cmo_vcredit_draws = nullptr;
        c->cmo_vblocks = nullptr;
        c->cmo_nblocks = 0;
    }
    double pay(int covers, int kind, double &need, int block = 1)
    {
        return cmo_credit_payout(d.cmop, ENT_BLOCK, block, covers, kind, &need, 1, 1);
    }
};

const int kTwoFunds[] = {RESERVE_FUND, RESERVE_FUND};

TEST(CreditPayout, TwoFundsOnOneLoss)
{
    struct Row {
        const char *what;
        double need, bal1, bal2;
        double paid, need_after, bal1_after, bal2_after;
    } rows[] = {
        // the first fund pays its 60, the second the remaining 40
        {"split", 100, 60, 100, 100, 0, 0, 60},
        // the first covers the whole need: the second is not visited
        {"first covers", 50, 60, 100, 50, 0, 10, 100},
        // both together fall short by 20
        {"short", 100, 30, 50, 80, 20, 0, 0},
        // below the threshold: nothing, no credit visited
        {"tiny", 0.00004, 60, 100, 0, 0.00004, 60, 100},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Credits c(2, kTwoFunds);
        c.balances[0] = r.bal1, c.balances[1] = r.bal2;
        double need = r.need;
        EXPECT_NEAR(c.pay(CRED_COVERS_LOSSES, DELINQ, need), r.paid, 1e-9);
        EXPECT_NEAR(need, r.need_after, 1e-9);
        EXPECT_NEAR(c.balances[0], r.bal1_after, 1e-9);
        EXPECT_NEAR(c.balances[1], r.bal2_after, 1e-9);
        EXPECT_NEAR(c.draws[0], r.bal1 - r.bal1_after, 1e-9);
        EXPECT_NEAR(c.cred[0].cred_loss_payout_accum + c.cred[1].cred_loss_payout_accum, r.paid, 1e-9);
    }
}

// A block's interest shortfall booked while a reserve fund covers the
// block's INTEREST shortfalls: the fund pays the carried amount; what it
// pays beyond the period's shortfall pays back earlier ones.
TEST(CreditPayout, ReserveFundCoversBookedShortfalls)
{
    struct Row {
        const char *what;
        double carried, unpaid, fund;
        double want_cur, want_accum, want_int_paid, want_intshort_paid, want_fund;
    } rows[] = {
        {"the fund covers part of the new shortfall", 0, 100, 30, 70, 70, 30, 0, 0},
        {"the fund covers the new and the carried shortfall", 50, 20, 100, 0, 0, 70, 50, 30},
        {"an empty fund pays nothing", 50, 20, 0, 20, 70, 0, 0, 0},
    };
    const int one_fund[] = {RESERVE_FUND};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Credits c(1, one_fund);
        c.balances[0] = r.fund;
        BLOCK *bp = &c.blk[0];
        bp->pb_accum_shortfall[1] = r.carried;
        bp->pb_int_topay = r.unpaid;
        ASSERT_EQ(c.d.trapped([&] { cm_calc_shortfalls_block(1.0, c.d.cmop, nullptr, bp, 1); }), 0) << c.d.msg();
        EXPECT_NEAR(bp->pb_cur_shortfall[1], r.want_cur, 1e-9);
        EXPECT_NEAR(bp->pb_accum_shortfall[1], r.want_accum, 1e-9);
        EXPECT_NEAR(bp->pb_int_paid, r.want_int_paid, 1e-9);
        EXPECT_NEAR(bp->pb_intshort_paid, r.want_intshort_paid, 1e-9);
        EXPECT_NEAR(c.balances[0], r.want_fund, 1e-9);
    }
}

TEST(CreditPayout, LetterOfCreditUpToItsCap)
{
    const int kinds[] = {LETTER_OF_CREDIT};
    Credits c(1, kinds);
    c.cred[0].cred_balance_cap_given = 1;
    c.cred[0].cred_balance_cap = 100;
    c.balances[0] = 80;
    double need = 50;
    EXPECT_NEAR(c.pay(CRED_COVERS_SHORTFALLS, 1, need), 20.0, 1e-9); // 100 - 80
    EXPECT_NEAR(need, 30.0, 1e-9);
    EXPECT_NEAR(c.balances[0], 100.0, 1e-9); // a letter's balance is what was drawn
    EXPECT_NEAR(c.cred[0].cred_short_payout_accum, 20.0, 1e-9);
    // a guaranty pays without moving its balance; the total payout cap holds it
    const int g[] = {FINANCIAL_GUARANTY};
    Credits fg(1, g);
    fg.cred[0].cred_total_payout_cap_given = 1;
    fg.cred[0].cred_total_payout_cap = 70;
    fg.draws[0] = 50;
    fg.balances[0] = 1000;
    need = 50;
    EXPECT_NEAR(fg.pay(CRED_COVERS_LOSSES, DELINQ, need), 20.0, 1e-9); // 70 - 50
    EXPECT_NEAR(fg.balances[0], 1000.0, 1e-9);
    EXPECT_NEAR(fg.draws[0], 70.0, 1e-9);
}

TEST(CreditPayout, Rounding)
{
    struct Row {
        const char *what;
        double need, bal, block_bal;
        double paid, need_after, bal_after;
    } rows[] = {
        // 12,345.67 to the next 1,000: +654.33
        {"up", 12345.67, 5000, 1e6, 654.33, 13000, 4345.67},
        // the fund cannot round up: down by 345.67, which goes into the fund
        {"down", 12345.67, 500, 1e6, -345.67, 12000, 845.67},
        // already whole: nothing
        {"whole", 12000, 5000, 1e6, 0, 12000, 5000},
        // the block's balance caps the rounding up
        {"block balance", 12345.67, 5000, 100, 100, 12445.67, 4900},
    };
    const int kinds[] = {RESERVE_FUND};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Credits c(1, kinds);
        c.cred[0].cred_rounding[PAYWHAT_KIND] = 1;
        c.cred[0].cred_rounding_amt[PAYWHAT_KIND] = 1000;
        c.balances[0] = r.bal;
        c.blk[0].pb_balance = r.block_bal;
        double need = r.need;
        EXPECT_NEAR(c.pay(CRED_COVERS_ROUNDING, PAYWHAT_KIND, need), r.paid, 1e-6);
        EXPECT_NEAR(need, r.need_after, 1e-6);
        EXPECT_NEAR(c.balances[0], r.bal_after, 1e-6);
    }
}

TEST(CreditPayout, ForListAndSurplus)
{
    // the first fund's FOR list holds block 2 only: block 1's loss is the second's
    Credits c(2, kTwoFunds);
    c.balances[0] = c.balances[1] = 100;
    c.covers[0].cc_n_loss_blocks[DELINQ] = 1;
    c.covers[0].cc_loss_blocks[DELINQ] = c.for_blocks;
    double need = 30;
    c.pay(CRED_COVERS_LOSSES, DELINQ, need, 1);
    EXPECT_NEAR(c.balances[0], 100.0, 1e-9);
    EXPECT_NEAR(c.balances[1], 70.0, 1e-9);
    need = 30;
    c.pay(CRED_COVERS_LOSSES, DELINQ, need, 2);
    EXPECT_NEAR(c.balances[0], 70.0, 1e-9);

    // under ignore mode 1 the surplus block gets nothing; the other block does
    Credits s(2, kTwoFunds);
    s.balances[0] = 100;
    s.d.cmop->cmo_ignore_credits = 1;
    s.d.cmop->cmo_surplus_blockno = 2;
    need = 10;
    EXPECT_EQ(s.pay(CRED_COVERS_SHORTFALLS, 1, need, 2), 0.0);
    EXPECT_NEAR(s.pay(CRED_COVERS_SHORTFALLS, 1, need, 1), 10.0, 1e-9);
    s.d.cmop->cmo_ignore_credits = 0;
    s.d.cmop->cmo_surplus_blockno = 0;
}

TEST(CreditPayout, Refusals)
{
    const int kinds[] = {RESERVE_FUND};
    Credits c(1, kinds);
    c.balances[0] = 100;
    struct Row {
        const char *what;
        int covers;
        double need;
        const char *msg;
    } rows[] = {
        {"NaN need", CRED_COVERS_LOSSES, std::numeric_limits<double>::quiet_NaN(), "cmo_credit_payout: amount is not"},
        {"infinite need", CRED_COVERS_LOSSES, HUGE_VAL, "cmo_credit_payout: amount is not"},
        {"bad covers type", 5, 10, "CM_CREDIT_COVERED: bad covers_type"},
        {"rounding base 0", CRED_COVERS_ROUNDING, 10, "cm_round_pmt: rounding base must be above 0"},
    };
    c.cred[0].cred_rounding[PAYWHAT_KIND] = 1; // base left at 0
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        double need = r.need;
        EXPECT_NE(c.d.trapped([&] { c.pay(r.covers, PAYWHAT_KIND, need); }), 0);
        EXPECT_NE(c.d.msg().find(r.msg), std::string::npos) << c.d.msg();
    }
    EXPECT_NEAR(c.balances[0], 100.0, 1e-12); // nothing was booked
}

TEST(CreditPayout, ValueAndEarnings)
{
    const int kinds[] = {RESERVE_FUND, FINANCIAL_GUARANTY};
    Credits c(2, kinds);
    c.balances[0] = 1200, c.draws[0] = 7;
    c.balances[1] = 5, c.draws[1] = 300;
    EXPECT_EQ(cmsymbl_credit_val(c.d.cmop, &c.cred[0]), 1200.0);
    EXPECT_EQ(cmsymbl_credit_val(c.d.cmop, &c.cred[1]), 300.0); // a guaranty by its payout
    EXPECT_EQ(cmsymbl_credit_val(c.d.cmop, nullptr), 1200.0);   // the first credit

    // 1,200 at 6 % for 30 of 360 days earns 6.00; 0.0004 earns nothing
    c.d.cmop->cmo_curdate = 20240215;
    c.cred[0].cred_reinvest = 6.0;
    c.cred[1].cred_reinvest = 6.0;
    c.draws[1] = 0.0004;
    cm_credit_accounts_earn(c.d.cmop);
    EXPECT_NEAR(c.cred[0].cred_per_reinv, 6.0, 1e-9);
    EXPECT_NEAR(c.balances[0], 1206.0, 1e-9);
    EXPECT_EQ(c.cred[1].cred_per_reinv, 0.0);
    EXPECT_EQ(c.draws[1], 0.0004);
}

// The previous period's balance and payout to date: at the start of a run
// the starting state (issue: STARTING_BALANCE and no payout; after an
// update: its balance and payout), then at each period's start what the
// credit held before that period's earnings. A run also starts its claim
// buckets' draw totals afresh.
TEST(CreditPayout, PreviousPeriodValues)
{
    const int kinds[] = {RESERVE_FUND, FINANCIAL_GUARANTY};
    Credits c(2, kinds);
    CMO *cmop = c.d.cmop;
    c.cred[0].cred_starting_balance = 500, c.cred[0].cred_starting_bal_cur = 450;
    c.cred[0].cred_total_payout_accum = 40;
    CLAIM_BUCKET b{};
    b.cbt_limit_drawn[0] = 3, b.cbt_limit_drawn[1] = 4, b.cbt_unlimited_drawn = 5;
    c.cred[1].cred_claim_buckets = &b;
    struct Row {
        unsigned char has_cdu;
        double bal, payout;
    } rows[] = {{0, 500, 0}, {1, 450, 40}};
    for (const Row &r : rows) {
        cmop->cmo_has_cdu = r.has_cdu;
        cm_init_credit_run(cmop);
        EXPECT_EQ(c.cred[0].cred_prev_bal, r.bal);
        EXPECT_EQ(c.cred[0].cred_prev_payout, r.payout);
    }
    EXPECT_EQ(b.cbt_limit_drawn[0], 0.0);
    EXPECT_EQ(b.cbt_limit_drawn[1], 0.0);
    EXPECT_EQ(b.cbt_unlimited_drawn, 0.0);

    // The period's draws left 1,200 and 7 paid out; it earns 6.00 (1,200 at
    // 6 % for 30 of 360 days) and the previous values stay 1,200 and 7.
    c.balances[0] = 1200, c.draws[0] = 7;
    c.balances[1] = 5, c.draws[1] = 300;
    cmop->cmo_curdate = 20240215;
    c.cred[0].cred_reinvest = 6.0;
    cm_credit_accounts_earn(cmop);
    EXPECT_NEAR(c.balances[0], 1206.0, 1e-9);
    EXPECT_EQ(c.cred[0].cred_prev_bal, 1200.0);
    EXPECT_EQ(c.cred[0].cred_prev_payout, 7.0);
    EXPECT_EQ(c.cred[1].cred_prev_bal, 5.0);
    EXPECT_EQ(c.cred[1].cred_prev_payout, 300.0);
}

} // namespace

namespace {

// A reserve fund ON group 0 (the whole deal, over ground groups 1 to 3)
// covering its DELINQ losses; group 0 loses 80 in the collateral period,
// its members 1 and 2 lose 30 and 50 of it.
struct GroupFund : testsupport::GroupDeal {
    CREDIT_ENHANCEMENT rf{};
    CRED_COVERS covers{};
    CREDIT_ENHANCEMENT *vcred[2] = {&rf, nullptr};
    double balances[1] = {0}, draws[1] = {0};
    int32_t on_types[1] = {1}, on_items[1] = {0};
    static constexpr int kP = 5;
    explicit GroupFund(double fund)
    {
        rf.cred_kind = 0;
        snprintf(rf.cred_name, sizeof rf.cred_name, "RF");
        rf.cred_on_n_items = 1;
        rf.cred_on_v_item_types = on_types;
        rf.cred_on_v_items = on_items;
        covers.cc_loss[0] = 1;
        rf.cred_covers_list = &covers;
        balances[0] = fund;
        c->cmo_vcredp = vcred;
        c->cmo_ncredits = c->cmo_ncredits_alloc = 1;
        c->cmo_vcredit_balances = balances;
        c->cmo_vcredit_draws = draws;
        c->cmo_collatper = kP;
        c->cmo_curper = kP;
        const double loss[4] = {80, 30, 50, 0};
        for (int i = 0; i < 4; i++) {
            MB &mb = g[i].group_mb;
            EXPECT_NE(mb.mb_vlossprincipal, nullptr);
            if (mb.mb_vlossprincipal) mb.mb_vlossprincipal[kP] = loss[i];
            g[i].group_delinq_loss_accum = 1000;
        }
        mb()->mb_vprincipal[kP] = 500;
        mb()->mb_vcashflow[kP] = 700;
    }
    ~GroupFund()
    {
        c->cmo_vcredp = nullptr;
        c->cmo_ncredits = c->cmo_ncredits_alloc = 0;
        c->cmo_vcredit_balances = c->cmo_vcredit_draws = nullptr;
    }
};

TEST(CreditPayout, GroupLossBookedAsRecovery)
{
    struct Row {
        double fund, paid;
    } rows[] = {{100, 80}, {40, 40}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.fund);
        GroupFund d(r.fund);
        ASSERT_EQ(d.deal.trapped([&] { cm_pay_credit_on_collat(d.c); }), 0) << d.deal.msg();
        const MB *mb = d.mb();
        ASSERT_NE(mb->mb_vrecovprincipal, nullptr);
        EXPECT_NEAR(mb->mb_vrecovprincipal[GroupFund::kP], r.paid, 1e-9);
        EXPECT_NEAR(mb->mb_vprincipal[GroupFund::kP], 500 + r.paid, 1e-9);
        EXPECT_NEAR(mb->mb_vcashflow[GroupFund::kP], 700 + r.paid, 1e-9);
        EXPECT_NEAR(d.balances[0], r.fund - r.paid, 1e-9);
        EXPECT_NEAR(d.g[0].group_delinq_loss_accum, 1000 - r.paid, 1e-9);
        // the members in proportion to their own losses of the 80
        EXPECT_NEAR(d.g[1].group_delinq_loss_accum, 1000 - r.paid * 30 / 80, 1e-9);
        EXPECT_NEAR(d.g[2].group_delinq_loss_accum, 1000 - r.paid * 50 / 80, 1e-9);
        EXPECT_EQ(d.g[3].group_delinq_loss_accum, 1000.0);
    }
}

TEST(CreditPayout, SubsetAndInterestShortfallGroups)
{
    {   // a fund ON subset group 3 pays its loss of 20 like any group's
        GroupFund d(100);
        d.on_items[0] = 3;
        d.g[3].group_is_pseudo = GROUP_PSEUDO_SUBSET;
        d.g[3].group_mb.mb_vlossprincipal[GroupFund::kP] = 20;
        ASSERT_EQ(d.deal.trapped([&] { cm_pay_credit_on_collat(d.c); }), 0) << d.deal.msg();
        const MB &mb = d.g[3].group_mb;
        ASSERT_NE(mb.mb_vrecovprincipal, nullptr);
        EXPECT_NEAR(mb.mb_vrecovprincipal[GroupFund::kP], 20.0, 1e-9);
        EXPECT_NEAR(d.balances[0], 80.0, 1e-9);
    }
    // Group 0 on no credit's ON list is rebuilt from its subgroups (which
    // hold no cash flow), unless it reads interest shortfalls: then it
    // keeps its own 700.
    for (int intshort = 0; intshort < 2; intshort++) {
        SCOPED_TRACE(intshort);
        GroupFund d(100);
        d.on_items[0] = 2;
        d.g[0].group_has_intshort = (unsigned char)intshort;
        ASSERT_EQ(d.deal.trapped([&] { cm_pay_credit_on_collat(d.c); }), 0) << d.deal.msg();
        EXPECT_NEAR(d.mb()->mb_vcashflow[GroupFund::kP], intshort ? 700.0 : 50.0, 1e-9);
    }
}

} // namespace

namespace {

// Deposits by rule into credit 0 (ON blocks 1 and 2, FUNDING_FROM CASH
// unless a row says otherwise).
struct Deposit : Credits {
    PAY_RULE_ARG arg{};
    PAY_RULE_PART part{};
    PAY_RULE_ARG *segs[1] = {&arg};
    explicit Deposit(int kind) : Credits(1, &kind)
    {
        arg.prap_code = 1;
        part.prp_kind = PAY_CREDIT_ENHANCEMENT;
        part.prp_nsegs = 1;
        part.prp_segs = segs;
        cred[0].cred_funding_blockno = CRED_BLK_CASH;
        blk[0].pb_balance = 600000, blk[1].pb_balance = 400000;
        d.cmop->cmo_collection_acct = 1e6;
        d.cmop->cmo_rule_avail = 1e6;
    }
    void funding_at(double r)
    {
        cred[0].cred_funding_at_given = 1;
        cred[0].cred_funding_at = r;
    }
};

TEST(CreditDeposit, FundingAtTargetByMonthsSincePayrulePeriod)
{
    // 12 % a year on 1,000,000 of ON balances is 10,000 a month.
    struct Row {
        const char *what;
        int freq, curper;
        double target;
    } rows[] = {
        {"monthly", 1, 5, 10000},
        {"quarterly, in a payrule period", 3, 4, 30000}, // periods 1, 4, 7: 3 months since 1
        {"quarterly, one after", 3, 5, 10000},
        {"quarterly, two after", 3, 6, 20000},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Deposit t(RESERVE_FUND);
        CMO *c = t.d.cmop;
        c->cmo_payrule_freq_mos = r.freq;
        c->cmo_start_curper = 1;
        c->cmo_dealclock.dealclock_payfreq = r.freq;
        c->cmo_dealclock.dealclock_first_payrule_curper = 1;
        c->cmo_curper = r.curper;
        t.funding_at(12);
        EXPECT_NEAR(cm_credit_pay_target(c, &t.part, &t.arg, &t.cred[0]), r.target, 1e-6);
    }
}

TEST(CreditDeposit, DepositsByKindAndModifier)
{
    {   // a letter of credit drawn by 300 takes 300 of a 1,000 target: nothing is drawn any more
        Deposit t(LETTER_OF_CREDIT);
        t.cred[0].cred_funding_amount_given = 1;
        t.cred[0].cred_funding_amount = 1000;
        t.balances[0] = 300;
        credit_pay(t.d.cmop, &t.part);
        EXPECT_NEAR(t.balances[0], 0.0, 1e-9);
        EXPECT_NEAR(t.d.cmop->cmo_collection_acct, 1e6 - 300, 1e-6);
        EXPECT_NEAR(t.cred[0].cred_per_deposit, 300.0, 1e-9);
    }
    {   // REIMBURSE: at most what the fund paid out, and the payout falls by it
        Deposit t(RESERVE_FUND);
        t.part.prp_modifier = 9508;
        t.draws[0] = 50;
        t.balances[0] = 10;
        credit_pay(t.d.cmop, &t.part);
        EXPECT_NEAR(t.balances[0], 60.0, 1e-9);
        EXPECT_NEAR(t.draws[0], 0.0, 1e-9);
    }
    {   // from a block, interest and principal: 100 out of interest 30 takes the rest from principal
        Deposit t(RESERVE_FUND);
        t.cred[0].cred_funding_blockno = 2;
        t.cred[0].cred_funding_paywhat[0] = t.cred[0].cred_funding_paywhat[2] = 1;
        t.blk[1].pb_int_paid = 30;
        t.blk[1].pb_prin_paid = 500;
        cm_credit_pay_1cred(t.d.cmop, &t.part, &t.arg, &t.cred[0], 100);
        EXPECT_EQ(t.blk[1].pb_int_paid, 0.0);
        EXPECT_NEAR(t.blk[1].pb_prin_paid, 430.0, 1e-9);
        EXPECT_NEAR(t.balances[0], 100.0, 1e-9);
        EXPECT_NEAR(t.d.cmop->cmo_collection_acct, 1e6, 1e-9); // not from the cash
        // its target is what the block has this period
        EXPECT_NEAR(cm_credit_pay_target(t.d.cmop, &t.part, &t.arg, &t.cred[0]), 430.0, 1e-9);
    }
    {   // several sections need SUBJECT TO PROPORTION
        Deposit t(RESERVE_FUND);
        PAY_RULE_ARG second{};
        second.prap_code = 1;
        PAY_RULE_ARG *two[2] = {&t.arg, &second};
        t.part.prp_nsegs = 2;
        t.part.prp_segs = two;
        t.d.cmop->cmo_nproportions = 0;
        EXPECT_NE(t.d.trapped([&] { credit_pay(t.d.cmop, &t.part); }), 0);
        EXPECT_NE(t.d.msg().find("CM_CREDIT_RULEPAY: requires subject to: PROPORTION"), std::string::npos) << t.d.msg();
        t.d.cmop->cmo_nproportions = 3;
        EXPECT_NE(t.d.trapped([&] { credit_pay(t.d.cmop, &t.part); }), 0);
        EXPECT_NE(t.d.msg().find("CM_CREDIT_RULEPAY: # of proportions conflict"), std::string::npos) << t.d.msg();
        t.d.cmop->cmo_nproportions = 0;
        t.part.prp_segs = t.segs;
    }
}

} // namespace

namespace {

TEST(CreditPeriod, RoundingCreditsAndClose)
{
    {   // block 1's principal of 12,345.67 is rounded to 13,000 from the fund
        Credits c(1, kTwoFunds);
        c.cred[0].cred_rounding[0] = 1;
        c.cred[0].cred_rounding_amt[0] = 1000;
        c.balances[0] = 5000;
        c.d.cmop->cmo_credit_covers_rounding = 1;
        c.d.cmop->cmo_first_blkp = &c.blk[0];
        c.blk[0].pb_next = &c.blk[1];
        c.blk[0].pb_round_fund_blockno = CRED_BLK_COLLAT;
        c.blk[0].pb_balance = 50000;
        c.blk[0].pb_prin_paid = 12345.67;
        cm_pay_rounding_credits(c.d.cmop);
        EXPECT_NEAR(c.blk[0].pb_prin_paid, 13000.0, 1e-6);
        EXPECT_NEAR(c.blk[0].pb_balance, 50000 - 654.33, 1e-6);
        EXPECT_NEAR(c.balances[0], 5000 - 654.33, 1e-6);
        EXPECT_EQ(c.blk[1].pb_prin_paid, 0.0); // no rounding cover
        c.d.cmop->cmo_first_blkp = nullptr;
        c.d.cmop->cmo_credit_covers_rounding = 0;
    }
    {   // a fund above its cap of 100 releases 50 to the cash at the period's close
        Credits c(1, kTwoFunds);
        c.cred[0].cred_balance_cap_given = 1;
        c.cred[0].cred_balance_cap = 100;
        c.cred[0].cred_excess_to = CRED_BLK_CASH;
        c.cred[0].cred_total_reinv = 7;
        c.balances[0] = 150;
        c.d.cmop->cmo_collection_acct = 10;
        cm_close_credits_period(c.d.cmop);
        EXPECT_NEAR(c.balances[0], 100.0, 1e-9);
        EXPECT_NEAR(c.d.cmop->cmo_collection_acct, 60.0, 1e-9);
        EXPECT_EQ(c.cred[0].cred_total_reinv, 0.0);
    }
}

} // namespace
