// The tranches of a USER# instrument set up from its pool: the calendar
// of the collateral tranche's first block from a maturity date, a payment
// date, an issue date or the remaining term alone, and the pay day when no
// date set-up is due.
#include <gtest/gtest.h>

#include <string>

#include "engine/collat/keywords/cmocollat_kw_int.h"
#include "engine/lang/cmopars.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmorelease.h"
#include "tests/support/collat_fixture.h"

namespace {

// A USER# deal dated (settled) 1 February 2026 whose one collateral
// tranche has one block with a settlement balance of 1,000 at 6 %.
class InstrumentDeal : public collattest::CollatDeal {
public:
    explicit InstrumentDeal(int64_t block_dated = 0)
    {
        cmop->cmo_user_instr_line = 1;
        cmop->cmo_deal_settle_date = 20260201;
        cmop->cmo_issue_date = 20260101;
        cmop->cmo_pars_cdu_date = 20260101;
        cmop->cmo_curper_anchor_date = 20260225;
        tr.t_kind = TRANCHE_KIND_COLLAT;
        tr.t_block_list = &entry;
        entry.trblk_blkp = &blk;
        blk.pb_blockno = 1;
        blk.pb_trp = &tr;
        blk.pb_freq_mos = blk.pb_stage.stage_freq_mos = 1;
        blk.pb_dated_date = block_dated;
        blk.pb_settle_bal = 1000;
        blk.pb_settle_coupon = 6;
        cmop->cmo_first_trp = &tr;
        cmop->cmo_first_blkp = &blk;
    }
    ~InstrumentDeal()
    {
        cmo_free_daycountp(cmop, &blk.pb_stage.stage_daycountp);
        cmo_free_businessdayp(cmop, &blk.pb_stage.stage_businessdayp);
        cmop->cmo_first_trp = nullptr;
        cmop->cmo_first_blkp = nullptr;
    }
    TRANCHE tr{};
    BLOCK_REF entry{};
    BLOCK blk{};
};

TEST(UserInstrumentTranches, DatesFromThePool)
{
    struct Row {
        const char *rest;
        int64_t block_dated;
        int64_t start, next;
        int pay_day, freq, accr_days;
    } rows[] = {
        // Maturity 20360115, semi-annual: stepping back from it, 20260715 is
        // the last date not before 20260201, 20260115 the one before.
        // 30/360 days from 20260115 to 20260201: 16.
        {"REMTERM 20360115 FREQ S", 0, 20260115, 20260715, 15, 6, 16},
        // A payment date after the dated date: the previous pay date is
        // one quarter before it (20251210); 30/360 days to 20260201:
        // 360 - 300 - 9 = 51.
        {"REMTERM 120 NEXT_PAYDATE 20260310 FREQ Q", 0, 20251210, 20260310, 10, 3, 51},
        // An issue date after that previous pay date starts the accrual:
        // 20251220 to 20260201 is 360 - 300 - 19 = 41 days.
        {"REMTERM 120 NEXT_PAYDATE 20260310 ISSUE 20251220 FREQ Q", 0, 20251220, 20260310, 10, 3, 41},
        // An issue date alone: the maturity is the block's accrual start
        // (none: the issue date) plus 120 months on PAY_DAY 20, 20350620;
        // back to 20260620 and 20251220, later than the issue date.
        {"REMTERM 120 ISSUE 20250601 PAY_DAY 20 FREQ S", 0, 20251220, 20260620, 20, 6, 41},
        // No date: the block's DATED 20250105 plus 24 months on day 5 is
        // 20270105; back to 20260705 and 20260105 (26 days to 20260201).
        {"REMTERM 24 PAY_DAY 5 FREQ S", 20250105, 20260105, 20260705, 5, 6, 26},
        // Monthly with an instrument day count (BOND): the set-up runs at
        // a monthly frequency; from 20360115 back to 20260215 and 20260115.
        {"REMTERM 20360115 DAYCOUNT BOND 30360", 0, 20260115, 20260215, 15, 1, 16},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.rest);
        InstrumentDeal deal(r.block_dated);
        auto e = deal.line(std::string("U ORIGBAL 1000 WAC 6 ") + r.rest);
        ASSERT_FALSE(e.raised) << e.msg;
        const BLOCK &b = deal.blk;
        EXPECT_EQ(b.pb_accr_start_date, r.start);
        EXPECT_EQ(b.pb_dated_date, r.start);
        EXPECT_EQ(b.pb_stage.stage_next_date, r.next);
        EXPECT_EQ(b.pb_stage.stage_pay_dd, r.pay_day);
        EXPECT_EQ(b.pb_freq_mos, r.freq);
        EXPECT_EQ(b.pb_stage.stage_freq_mos, r.freq);
        EXPECT_EQ(b.pb_curstagep, &b.pb_stage);
        EXPECT_EQ(b.pb_settle_accr_days, r.accr_days);
        // 1,000 at 6 % for the days on 30/360.
        EXPECT_NEAR(b.pb_accrued_int, 1000 * 0.06 * r.accr_days / 360.0, 1e-9);
        EXPECT_EQ(b.pb_factor, 1.0);
        EXPECT_EQ(deal.tr.t_factor, 1.0);
        EXPECT_EQ(deal.tr.t_settle_accr_days, r.accr_days);
        EXPECT_EQ(deal.tr.t_accr_start_date, r.start);
        EXPECT_EQ(deal.cmop->cmo_collat_bal, 1000.0);
        EXPECT_EQ(deal.cmop->cmo_nonmonthly_stages, r.freq > 1 ? 1 : 0);
    }
}

// Monthly without an instrument day count: no date set-up, the block only
// takes the pay day (PAY_DAY, else the day of the first date given).
TEST(UserInstrumentTranches, PayDayWithoutDateSetUp)
{
    struct Row {
        const char *rest;
        int pay_day;
    } rows[] = {
        {"REMTERM 120 PAY_DAY 7", 7},
        {"REMTERM 20360118", 18},
        {"REMTERM 120 NEXT_PAYDATE 20260309", 9},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.rest);
        InstrumentDeal deal;
        auto e = deal.line(std::string("U ORIGBAL 1000 WAC 6 ") + r.rest);
        ASSERT_FALSE(e.raised) << e.msg;
        EXPECT_EQ(deal.blk.pb_stage.stage_pay_dd, r.pay_day);
        EXPECT_EQ(deal.blk.pb_stage.stage_next_date, 0);
        EXPECT_EQ(deal.blk.pb_accr_start_date, 0);
        EXPECT_EQ(deal.tr.t_factor, 0.0);
    }
}

// A tranche that is not a collateral tranche keeps its block as it was.
TEST(UserInstrumentTranches, OnlyCollateralTranches)
{
    InstrumentDeal deal;
    deal.tr.t_kind = TRANCHE_KIND_ORDINARY;
    auto e = deal.line("U ORIGBAL 1000 WAC 6 REMTERM 20360115 FREQ S");
    ASSERT_FALSE(e.raised) << e.msg;
    EXPECT_EQ(deal.blk.pb_accr_start_date, 0);
    EXPECT_EQ(deal.blk.pb_freq_mos, 1);
    EXPECT_EQ(deal.blk.pb_stage.stage_daycountp, nullptr);
}

// The instrument's calendar must not change over NEXTSTAGE stages.
TEST(UserInstrumentTranches, StagedFrequencyOrDayCountRefused)
{
    struct Row {
        int flags;
        const char *msg;
    } rows[] = {
        {0x4000, "For USER# instruments: variable FREQ set using NEXTSTAGE is not supported"},
        {PISERV_STAGE_DAYCOUNT, "For USER# instruments: variable DAYCOUNT set using NEXTSTAGE is not supported"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.msg);
        InstrumentDeal deal;
        auto e = deal.line("U ORIGBAL 1000 WAC 6 REMTERM 20360115 FREQ S");
        ASSERT_FALSE(e.raised) << e.msg;
        POOL_INFO *pip = deal.pool(0);
        pip->pi_servp->cmpiserv_flags |= r.flags;
        PoolKwCtx k;
        k.pip = pip;
        e = deal.trapped([&] { cm_setup_user_instr_tranches(deal.cmop, k); });
        ASSERT_TRUE(e.raised);
        EXPECT_EQ(e.msg, r.msg);
    }
}

// ---- Checks of the completion on update lines ----

const std::string kArmLine = "M L WL 00 7 1 100 0.25 0.25 300 300 360 ARM ";
const std::string kArmTerms = " 2.5 3 12 3 12 11.5 2 1 125 45";

// An update of a kept ARM pool names the base file's index and subname.
TEST(PoolUpdateChecks, ArmIndexAgainstTheKeptPool)
{
    struct Row {
        const char *update_index;
        const char *msg; // null: none
    } rows[] = {
        {"LIBOR_6MO",
         "For REAL_COLLAT deal  loan L ARM index don't match in CDI(LIBOR_1MO) and CDU(LIBOR_6MO) "},
        {"LIBOR_1MO", nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.update_index);
        // The base file's pool and the update's, each read on its own.
        collattest::CollatDeal base, deal;
        base.cmop->cmo_category = deal.cmop->cmo_category = 2; // as for the ARM line of the completion tests
        auto e = base.line(kArmLine + "LIBOR_1MO" + kArmTerms);
        ASSERT_FALSE(e.raised) << e.msg;
        e = deal.line(kArmLine + r.update_index + kArmTerms);
        ASSERT_FALSE(e.raised) << e.msg;
        deal.set_level(20);
        deal.collect();
        PoolKwCtx k;
        k.pip = deal.pool(0);
        k.prior = base.pool(0);
        k.defines_pool = 0;
        k.late_level = CM_ERRLEVEL_LIGHT;
        e = deal.trapped([&] { cm_complete_pool_terms(deal.cmop, k); });
        ASSERT_FALSE(e.raised) << e.msg;
        int found = 0;
        for (const std::string &m : deal.messages) found += m.find("ARM index") != std::string::npos;
        if (r.msg) {
            ASSERT_EQ(found, 1);
            bool exact = false;
            for (const std::string &m : deal.messages) exact = exact || m == r.msg;
            EXPECT_TRUE(exact);
        } else {
            EXPECT_EQ(found, 0);
        }
    }
}

// BALLOON above the original term: level 1, level 20 for an update file
// older than the deal's balloon-check date, nothing for a priced child
// deal reading an update file; the balloon is dropped in every case.
TEST(PoolUpdateChecks, BalloonAboveOriginalTerm)
{
    struct Row {
        int is_cdi;
        int64_t check_date;
        bool child;
        int level; // -1: no message
    } rows[] = {
        {1, 0, false, 1},
        {0, 0, false, 1},
        {0, 20270101, false, 20},
        {0, 0, true, -1},
        {1, 0, true, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.is_cdi << " " << r.check_date << " " << r.child);
        collattest::CollatDeal parent, deal;
        deal.set_level(20);
        deal.collect();
        deal.cmop->cmo_current_cdu_date = 20260101;
        deal.cmop->cmo_balloon_check_date = r.check_date;
        if (r.child) deal.cmop->cmo_parent_cmop = parent.cmop;
        auto e = deal.section("M L WL 00 7 1 100 0.5 0.5 300 300 360 BALLOON 400\n", r.is_cdi);
        deal.cmop->cmo_parent_cmop = nullptr;
        ASSERT_FALSE(e.raised) << e.msg;
        int level = -1;
        for (size_t i = 0; i < deal.messages.size(); i++)
            if (deal.messages[i] == "For pool: L BALLOON term > original term ") level = deal.levels[i];
        EXPECT_EQ(level, r.level);
        ASSERT_NE(deal.pool(0), nullptr);
        EXPECT_EQ(deal.pool(0)->pi_balloon, 0);
    }
}

// MASTER_SERV's business-day method follows the loan's like the servicing
// fee's.
TEST(PoolUpdateChecks, MasterServicingBusinessDays)
{
    collattest::CollatDeal deal;
    deal.set_level(1);
    deal.collect();
    auto e = deal.line("M L WL 00 7 1 100 0.5 0.5 300 300 360 MASTER_SERV BUSINESS_DAY FOLLOWING 0.1");
    ASSERT_FALSE(e.raised) << e.msg;
    bool found = false;
    for (const std::string &m : deal.messages)
        found = found || m == "For deal  loan L SERV businessday method(FOLLOWING) should be NONE or the same as "
                              "loan's DAYCOUNT businessday method(NONE)";
    EXPECT_TRUE(found);
    EXPECT_EQ(deal.pool(0)->pi_servp->cmpiserv_master_bday_method, 0);
}

// FIRSTN_ACCRUAL_DAYS DEAL in a deal whose first collateral accrual is
// FULL and that reads the assets' gross interest: the level-10 message.
TEST(PoolUpdateChecks, FirstnAccrualDaysWithFullFirstAccrual)
{
    for (int uses : {1, 0}) {
        SCOPED_TRACE(uses);
        collattest::CollatDeal deal;
        deal.set_level(10);
        deal.collect();
        deal.cmop->cmo_first_collat_accrual = 1;
        deal.cmop->cmo_uses_gross_interest = (unsigned char)uses;
        auto e = deal.line("M L WL 00 7 1 100 0.5 0.5 300 300 360 FIRSTN_ACCRUAL_DAYS DEAL 10 20");
        ASSERT_FALSE(e.raised) << e.msg;
        int n = 0;
        for (const std::string &m : deal.messages)
            n += m == "For deal  loan L: the combination of \"FIRSTN_ACCRUAL_DAYS DEAL\", \"DEFINE "
                      "FIRST_COLLAT_ACCRUAL FULL\" and ASSET(\"ACCRUAL_DAYS\" or \"GROSSINT\") is not supported ";
        EXPECT_EQ(n, uses);
        EXPECT_EQ(deal.pool(0)->pi_loanattrp->loanattr_accrual_mode, 2);
    }
}

} // namespace
