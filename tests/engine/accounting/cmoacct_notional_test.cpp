// Notional balances of blocks: the kinds that follow the deal, tranches,
// blocks, a formula, a schedule or a collateral group, and the once-per-
// period update of blocks that follow each other. The deal is the formula
// deal: tranches A1, A2 and A (numbers 1 to 3) with blocks 1 to 3.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/accounting/cmoacct.h"
#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmolists_min.h"
#include "support/formula_deal.h"

namespace {

using testsupport::DealVintage;
using testsupport::FormulaDeal;

struct Deal {
    explicit Deal(int level = 0, DealVintage vintage = testsupport::kRecentDeal) : f("", level, vintage)
    {
        int i = 0;
        for (TRANCHE *trp = f.cmop->cmo_first_trp; trp; trp = trp->t_next, i++) {
            tr[i] = trp;
            blk[i] = trp->t_block_list->trblk_blkp;
            trp->t_block_list->trblk_prin_share = 1.0;
        }
        f.cmop->cmo_collat_per = 1;
        f.cmop->cmo_collatper = 1;
        f.cmop->cmo_curper = 1;
        f.cmop->cmo_collat_per_base = 1;
    }
    ~Deal()
    {
        for (EXPR e : exprs) free_expr_unlink(e);
        f.cmop->cmo_vgroupp = nullptr;
        f.cmop->cmo_vsched = nullptr;
        f.cmop->cmo_nschedules = 0;
    }
    void set(BLOCK *bp, double bal, double orig)
    {
        bp->pb_balance = bal;
        bp->pb_origbal = orig;
    }
    EXPR formula(const std::string &text)
    {
        FormulaDeal::Parse p = f.parse(text);
        EXPECT_EQ(p.jump, 0) << f.msg();
        exprs.push_back(p.exprp);
        return p.exprp;
    }
    double blkbal(BLOCK *bp, int selector, int scale = 1, int start = 0, int kind = -1)
    {
        double v = -1;
        jump = f.trapped([&] { v = cm_notional_blkbal2(f.cmop, bp, selector, scale, start, kind); });
        return v;
    }
    FormulaDeal f;
    TRANCHE *tr[3] = {};
    BLOCK *blk[3] = {};
    std::vector<EXPR> exprs;
    int jump = 0;
};

TEST(NotionalBalance, FollowsTranchesAndDeal)
{
    Deal d;
    BLOCK *io = d.blk[2];
    d.set(d.blk[0], 1500000, 2000000); // A1
    d.set(d.blk[1], 500000, 1000000);  // A2
    d.set(io, 0, 1000000);

    // One tranche: 1,500,000 / 2,000,000 of the IO's 1,000,000; its
    // COUPON_BAL form is A1's balance itself.
    io->pb_notional_kind = 2;
    io->pb_notional_ref = 1;
    EXPECT_DOUBLE_EQ(d.blkbal(io, 1), 750000.0);
    EXPECT_DOUBLE_EQ(io->pb_accrual_bal, 750000.0);
    EXPECT_DOUBLE_EQ(d.blkbal(io, 0, 1, 0, 2), 1500000.0);

    // A list: balances 2,000,000 over originals 3,000,000, scaled or not.
    int32_t refs[CMO_MAX_NOTIONAL_REFS] = {1, 2, -1};
    io->pb_notional_ref = -1;
    io->pb_notional_refs = refs;
    EXPECT_NEAR(d.blkbal(io, 1), 2000000.0 / 3000000.0 * 1000000.0, 1e-6);
    EXPECT_DOUBLE_EQ(d.blkbal(io, 1, 0), 2000000.0);
    // BLOCK list: the same figures from blocks 1 and 2.
    io->pb_notional_kind = 3;
    EXPECT_NEAR(d.blkbal(io, 1), 666666.666667, 1e-5);
    // Block number 0 in a list names no block.
    refs[1] = 0;
    EXPECT_NE(d.blkbal(io, 1), 0.0);
    EXPECT_NE(d.jump, 0);
    io->pb_notional_refs = nullptr;

    // DEAL: the block's original balance over the deal's, times the deal's
    // current balance; COUPON_BAL is the deal's balance; no basis gives 0.
    io->pb_notional_kind = 1;
    d.f.cmop->cmo_deal_origbal = 4000000;
    d.f.cmop->cmo_deal_curbal = 3000000;
    EXPECT_DOUBLE_EQ(d.blkbal(io, 1), 750000.0);
    EXPECT_DOUBLE_EQ(d.blkbal(io, 0, 1, 0, 1), 3000000.0);
    d.f.cmop->cmo_deal_origbal = 0;
    EXPECT_DOUBLE_EQ(d.blkbal(io, 1), 0.0);
    EXPECT_DOUBLE_EQ(cm_tr_curbal_trno(d.f.cmop, 9890, 1, 1), 3000000.0);
}

TEST(NotionalBalance, ZeroOriginalTranche)
{
    Deal d;
    BLOCK *io = d.blk[2];
    d.set(io, 0, 1000000);
    io->pb_notional_kind = 2;
    io->pb_notional_ref = 1;
    // A1 has no original balance: 0, unless A1 is wholly notional and made
    // of schedule notionals only, when its balance is taken as it is.
    d.set(d.blk[0], 400000, 0);
    EXPECT_DOUBLE_EQ(d.blkbal(io, 1), 0.0);
    d.tr[0]->t_notional_type = TRANCHE_NOTIONAL_ALL;
    d.blk[0]->pb_notional_kind = 6;
    EXPECT_DOUBLE_EQ(d.blkbal(io, 1), 400000.0);
    d.blk[0]->pb_notional_kind = 2;
    EXPECT_DOUBLE_EQ(d.blkbal(io, 1), 0.0);
}

TEST(NotionalBalance, BlocksFollowingEachOtherUpdateOnce)
{
    Deal d;
    BLOCK *b1 = d.blk[0], *b2 = d.blk[1];
    d.set(b1, 50, 100);
    d.set(b2, 200, 200);
    b1->pb_notional_kind = 3;
    b1->pb_notional_ref = 2;
    b2->pb_notional_kind = 3;
    b2->pb_notional_ref = 1;
    // Block 1 brings block 2 up first: block 2 = 50 / 100 * 200 = 100 (block
    // 1 is being updated and is not entered again); then block 1 =
    // 100 / 200 * 100 = 50.
    ASSERT_EQ(d.f.trapped([&] { cm_update_notional_blk_pb_bal(d.f.cmop, b1); }), 0) << d.f.msg();
    EXPECT_DOUBLE_EQ(b2->pb_balance, 100.0);
    EXPECT_DOUBLE_EQ(b1->pb_balance, 50.0);
    EXPECT_EQ(b1->pb_update_flags & 6, 2);
    EXPECT_EQ(b2->pb_update_flags & 6, 2);
    // Once per period: a second call changes nothing.
    b2->pb_origbal = 400;
    ASSERT_EQ(d.f.trapped([&] { cm_update_notional_blk_pb_bal(d.f.cmop, b2); }), 0);
    EXPECT_DOUBLE_EQ(b2->pb_balance, 100.0);
}

TEST(NotionalBalance, NegativeFormula)
{
    // Deals created after 2006-08-16 report a value below -0.01 at level 10;
    // every value below 0 becomes 0.
    const DealVintage before{20060816, 20060901, false}, after{20060817, 20060901, false};
    struct Row {
        const char *formula;
        DealVintage vintage;
        int level;
        bool reported;
        double want;
    } rows[] = {
        {"0 - 0.005", after, 10, false, 0.0}, {"0 - 0.02", after, 10, true, 0.0},
        {"0 - 0.02", before, 10, false, 0.0}, {"0 - 0.02", after, 9, false, 0.0},
        {"1234.5", after, 10, false, 1234.5},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.formula) + " created " + std::to_string(r.vintage.ctrlno_created) + " level " +
                     std::to_string(r.level));
        Deal d(r.level, r.vintage);
        BLOCK *io = d.blk[2];
        io->pb_notional_kind = 5;
        io->pb_notional_end_exprp = d.formula(r.formula);
        const double v = d.blkbal(io, 1);
        if (r.reported) {
            EXPECT_NE(d.jump, 0);
            EXPECT_NE(d.f.msg().find("For deal TESTDEAL tranche/block \"A\" NOTIONAL WITH/COUPON_BAL FORMULA evaluates "
                                     "to a negative value -0.02"),
                      std::string::npos)
                << d.f.msg();
        } else {
            EXPECT_EQ(d.jump, 0) << d.f.msg();
            EXPECT_DOUBLE_EQ(v, r.want);
        }
    }
}

TEST(NotionalBalance, FormulaPeriodsAndStoredValue)
{
    Deal d;
    BLOCK *io = d.blk[2];
    io->pb_notional_kind = 5;
    io->pb_balance = 77;
    io->pb_notional_begin_exprp = d.formula("10");
    io->pb_notional_end_exprp = d.formula("20");
    // The start of the period reads the BEGIN formula, the period's own
    // value the END formula.
    EXPECT_DOUBLE_EQ(d.blkbal(io, 1, 1, 1), 10.0);
    EXPECT_DOUBLE_EQ(d.blkbal(io, 1), 20.0);
    // Without BEGIN, NOTIONAL WITH starts from the block's balance and
    // COUPON_BAL from its END formula.
    EXPR begin = io->pb_notional_begin_exprp;
    io->pb_notional_begin_exprp = nullptr;
    EXPECT_DOUBLE_EQ(d.blkbal(io, 1, 1, 1), 77.0);
    EXPECT_DOUBLE_EQ(d.blkbal(io, 0, 1, 1, 5), 20.0);
    io->pb_notional_begin_exprp = begin;
    // Before the first collateral period NOTIONAL WITH keeps the balance,
    // and a deal being read is marked.
    d.f.cmop->cmo_collat_per = 0;
    d.f.cmop->cmo_notional_read_flags = 1;
    EXPECT_DOUBLE_EQ(d.blkbal(io, 1), 77.0);
    EXPECT_EQ(d.f.cmop->cmo_notional_read_flags, 3);
    d.f.cmop->cmo_collat_per = 1;
    d.f.cmop->cmo_notional_read_flags = 0;

    // A quarterly block (first interest period 3) in period 4 of a deal with
    // blocks that do not pay every month keeps its stored value; with none
    // it evaluates and marks the repeat.
    d.f.cmop->cmo_nonmonthly_stages = 1;
    io->pb_stage.stage_first_pay_per = 3;
    io->pb_stage.stage_freq_mos = 3;
    d.f.cmop->cmo_curper = 4;
    io->pb_stored_notional = 123.0;
    EXPECT_DOUBLE_EQ(d.blkbal(io, 1), 123.0);
    EXPECT_EQ(io->pb_notional_formula_repeat, 0);
    io->pb_stored_notional = 8888888.0;
    EXPECT_DOUBLE_EQ(d.blkbal(io, 1), 20.0);
    EXPECT_EQ(io->pb_notional_formula_repeat, 1);
    // A stored value of 0.01 or less is not kept.
    io->pb_notional_formula_repeat = 0;
    io->pb_stored_notional = 0.01;
    EXPECT_DOUBLE_EQ(d.blkbal(io, 1), 20.0);
    // In a pay period the formula always runs.
    d.f.cmop->cmo_curper = 6;
    io->pb_stored_notional = 123.0;
    EXPECT_DOUBLE_EQ(d.blkbal(io, 1), 20.0);
}

TEST(NotionalBalance, ScheduleWithBalanceLimit)
{
    Deal d(1);
    CMO *cmop = d.f.cmop;
    cmop->cmo_curper_anchor_date = 20250125; // period 1 pays 2025-01-25
    cmop->cmo_deal_paydd = 25;
    cmop->cmo_curper = 2;
    long dates[] = {20250125, 20250225, 20250325};
    double vals[] = {1000, 800, 600};
    SCHED s{};
    s.sched_no = 1;
    snprintf(s.sched_name, sizeof s.sched_name, "AMORT");
    s.sched_nvals = 3;
    s.sched_vdates = dates;
    s.sched_vvals = vals;
    cmop->cmo_vsched = &s;
    cmop->cmo_nschedules = 1;
    BLOCK *io = d.blk[2];
    d.set(io, 0, 1000);
    io->pb_notional_kind = 6;
    io->pb_notional_schedno = 1;
    struct Row {
        int begin, start;
        const char *limit;
        double want;
    } rows[] = {
        // Shift m = (0 at the start of the period, else 1) - (0 with BEGIN, else 1).
        {0, 0, nullptr, 800}, // period 2: 2025-02-25
        {0, 1, nullptr, 1000}, // one period earlier
        {1, 0, nullptr, 600}, // BEGIN: one period later
        {0, 0, "700", 700},   // BALANCE_LIMIT below the schedule
        {0, 0, "900", 800},   // and above it
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.begin) + " " + std::to_string(r.start) + " " + (r.limit ? r.limit : "-"));
        io->pb_notional_sched_begin = (uint8_t)r.begin;
        io->pb_notional_end_exprp = r.limit ? d.formula(r.limit) : nullptr;
        s.sched_cursor = 0;
        EXPECT_DOUBLE_EQ(d.blkbal(io, 1, 1, r.start), r.want);
        EXPECT_EQ(d.jump, 0) << d.f.msg();
    }
    // A starting value other than the block's original balance is serious.
    io->pb_notional_end_exprp = nullptr;
    io->pb_origbal = 999;
    d.blkbal(io, 1);
    EXPECT_NE(d.jump, 0);
    EXPECT_NE(d.f.msg().find("Deal TESTDEAL, schedule AMORT has starting value of 1000.00 != tranche A block's orig "
                             "bal of 999.00"),
              std::string::npos)
        << d.f.msg();
}

TEST(NotionalBalance, QuarterlyGroupHoldsBalanceBetweenPayPeriods)
{
    Deal d;
    CMO *cmop = d.f.cmop;
    GROUP *gp = (GROUP *)calloc(1, sizeof(GROUP));
    GROUP *groups[2] = {nullptr, gp};
    double bal[12] = {1000, 900, 800, 700, 600, 500, 400, 300, 200, 100, 0, 0};
    gp->group_no = 1;
    gp->group_curbal = 1111;
    gp->group_mb.mb_vbalance = bal;
    cmop->cmo_vgroupp = groups;
    cmop->cmo_max_groupno = 1;
    cmop->cmo_max_cf_vectsize = 10;
    BLOCK *io = d.blk[2];
    io->pb_notional_kind = 7 + 1;
    io->pb_stage.stage_first_pay_per = 3;
    io->pb_stage.stage_freq_mos = 3;
    struct Row {
        int collat_per, start;
        double prev, want;
    } rows[] = {
        {0, 0, 0, 1111},   // before the run: the group's current balance
        {1, 0, 950, 950},  // no pay period yet: the previous value is kept
        {2, 0, 0, 1000},   // or the vector's first value when there is none
        {3, 0, 950, 700},  // a pay period: its balance
        {3, 1, 950, 950},  // its start: periods 2 and 1 do not pay
        {4, 0, 700, 700},  // between pay periods: period 3's balance
        {5, 0, 700, 700},
        {6, 0, 700, 400},
        {7, 1, 400, 400},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.collat_per) + " start " + std::to_string(r.start));
        cmop->cmo_collat_per = cmop->cmo_collatper = r.collat_per;
        cmop->cmo_curper = r.collat_per;
        io->pb_accrual_bal = r.prev;
        EXPECT_DOUBLE_EQ(d.blkbal(io, 1, 1, r.start), r.want);
        EXPECT_EQ(d.jump, 0) << d.f.msg();
    }
    // A group the deal does not have.
    io->pb_notional_kind = 7 + 2;
    d.blkbal(io, 1);
    EXPECT_NE(d.jump, 0);
    cmop->cmo_vgroupp = nullptr;
    free(gp);
}

} // namespace
