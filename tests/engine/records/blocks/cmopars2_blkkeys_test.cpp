// Block keywords: the reading frame, payment-clock and coupon keywords,
// stages, floater lines, index zones and the day-count and business-day
// phrases they read.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "engine/reftab/cmoidx_ref.h"
#include "engine/lang/cmopars.h"
#include "engine/records/blocks/cmopars2.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmolists_min.h"
#include "engine/runtime/cmorelease.h"
#include "engine/waterfall/cmorules.h"
#include "support/symbl_check_double.h"
#include "sys/commutil_mem.h"
#include "support/holiday_double.h"
#include "support/deal_record.h"
#include "support/deal_text.h"

namespace {

using testsupport::OneRecordDeal;

// The position of a name is its index number, which the tests rely on: LIBOR_1MO is 0 and is
// expected as stage_indexno 0. Inserting or reordering names here shifts those numbers.
const char *const kIndexNames[] = {
    "LIBOR_1MO", "LIBOR_3MO", "LIBOR_6MO", "LIBOR_1YR", "CMT_3MO", "CMT_1YR", "CMT_5YR", "CMT_7YR", "CMT_10YR",
    "COFI_11", "PRIME", "CMT_3YR", "CMT_2YR", "CMT_6MO", "YEN", "CMT_30YR", "CONTRACT", "COF", "CD_6MO",
    "MONEY_MKT", "LIBOR_2YR_SWAP", "LIBOR_10YR_SWAP", "MISC_1", "MISC_2", "MISC_3", "UNKNOWN"};

// A deal with tranches and blocks held by the test, the built-in index
// names in its environment, and the block readers' defaults.
class BlockDeal {
public:
    // The level is handed to the deal and decides which checks the readers apply. Rows below use
    // it to show one record passing in silence at a low level and drawing a message at 10 or 12.
    explicit BlockDeal(const std::string &record, int level = 0) : deal(record, level)
    {
        CMO *cmop = deal.cmop;
        CMOENV *envp = cmop->cmo_cmoenvp;
        // The capacity is one more than the 26 names, while cmoenv_last_indexno is the last valid
        // number, 25, and not a count. A new name means changing the loop bound and the last
        // number, and the capacity as well if it is to stay above the count.
        envp->cmoenv_index_names_cap = 27;
        envp->cmoenv_index_names = (char **)norvasys_sizemalloc_exact(27 * sizeof(char *), &cmop->cmo_sys, nullptr);
        for (int i = 0; i < 26; i++) envp->cmoenv_index_names[i] = norvasys_cpymalloc(kIndexNames[i], &cmop->cmo_sys, nullptr);
        envp->cmoenv_last_indexno = 25;
        testsupport::use_test_holidays(cmop);
    }
    // The readers hang rules, stages and expressions on the blocks, so these are freed here. A
    // destructor body runs before the members are destroyed, so the deal and the blocks are both
    // still alive at this point.
    ~BlockDeal()
    {
        for (BLOCK &b : blocks) cmo_free_blkp_elements(deal.cmop, &b);
    }
    // A tranche with blocks numbered from first.
    TRANCHE *tranche(const char *name, int nblocks, int first)
    {
        // The deques matter: emplace_back on a deque leaves references to earlier elements valid.
        // With vectors, adding a second tranche or block could move the first ones and leave
        // pb_trp, trblk_blkp, t_next and the list links dangling.
        TRANCHE &t = trs.emplace_back();
        memset(&t, 0, sizeof t);
        snprintf(t.t_name, sizeof t.t_name, "%s", name);
        // The size is read after the new tranche was added, so numbers start at 1: the first
        // tranche is 1, the second 2.
        t.t_trancheno = (int16_t)trs.size();
        t.t_nblocks = (int16_t)nblocks;
        // The tail always points at the link to fill next, first the list head and then trblk_next
        // of the latest entry, so the list keeps the order of the block numbers.
        BLOCK_REF **tail = &t.t_block_list;
        for (int i = 0; i < nblocks; i++) {
            BLOCK &b = blocks.emplace_back();
            memset(&b, 0, sizeof b);
            // The caller picks the first number, so a deal of two blocks can still hold block 28,
            // as the pairing limit test needs. Numbers must not overlap between tranches.
            b.pb_blockno = first + i;
            b.pb_trp = &t;
            // The defaults come after the memset, which would otherwise wipe them.
            cm_init_block_keyword_defaults(deal.cmop, &b);
            BLOCK_REF &e = entries.emplace_back();
            memset(&e, 0, sizeof e);
            e.trblk_blockno = b.pb_blockno;
            e.trblk_blkp = &b;
            // Both shares start at the whole block. A USE phrase changes them from there, so a
            // test that expects 1.0 after USE sees this value kept.
            e.trblk_prin_share = e.trblk_int_share = 1.0;
            *tail = &e;
            tail = &e.trblk_next;
        }
        // The new tranche is already in trs, so its predecessor is at size - 2. The first tranche
        // has none and becomes the head of the deal's list instead.
        if (!trs.empty() && trs.size() > 1) trs[trs.size() - 2].t_next = &t;
        else deal.cmop->cmo_first_trp = &t;
        return &t;
    }
    // Here k is the place in the tranche's list, counted from 1, not the block number. The walk
    // has no end check, so k must not exceed the number of blocks given to tranche().
    BLOCK *block(TRANCHE *t, int k = 1)
    {
        BLOCK_REF *e = t->t_block_list;
        while (--k > 0) e = e->trblk_next;
        return e->trblk_blkp;
    }
    // Runs the keyword reader on the current record under the deal's trap. The result is 0 when
    // the reader comes back normally and nonzero when it raised; the text of the raise is then in
    // deal.msg().
    int read(BLOCK *b, const int *allowed, TRANCHE *t, int mode = BLKKEYS_TO_END)
    {
        return deal.trapped([&] { cmo_pars_blk_keys(deal.cmop, b, allowed, t, mode); });
    }

    OneRecordDeal deal;
    std::deque<TRANCHE> trs;
    std::deque<BLOCK> blocks;
    std::deque<BLOCK_REF> entries;
};

// ---- The acceptance line ----

TEST(BlockKeys, PaymentClockFloaterAndStage)
{
    // Position decides what a keyword applies to: the first COUPON_MARGIN belongs to the block's
    // own stage, the one after NEXTSTAGE to the new stage. The two margins, 0 and 0.75, are
    // checked separately below.
    BlockDeal d("FREQ Q DELAY 24 BUSINESS_DAY FOLLOWING NEXT 20200225 FLOAT COUPON_INDEX LIBOR_1MO "
                "COUPON_MARGIN 0 NEXTSTAGE 20220215 COUPON_MARGIN 0.75");
    TRANCHE *t = d.tranche("A1", 1, 1);
    BLOCK *b = d.block(t);
    CMO *cmop = d.deal.cmop;
    ASSERT_EQ(d.read(b, nullptr, t), 0) << d.deal.msg();
    // BUSINESS_DAY FOLLOWING after DELAY 24 is the accrual rule of DELAY.
    ASSERT_NE(b->pb_accrual_businessdayp, nullptr);
    EXPECT_EQ(b->pb_accrual_businessdayp->bday_method, BDAY_FOLLOWING);
    EXPECT_EQ(b->pb_delay_bd_given, 1);
    // The rule must land on the accrual side alone; if it also reached the stage, payment dates
    // would be adjusted by a rule written for the delay.
    EXPECT_EQ(b->pb_stage.stage_businessdayp, nullptr);
    EXPECT_EQ(b->pb_delay_days, 24);
    // Q is stored as 3 months, and one FREQ sets the stage, the block and the reset frequency
    // together as long as no reset frequency was given before it.
    EXPECT_EQ(b->pb_stage.stage_freq_mos, 3);
    EXPECT_EQ(b->pb_freq_mos, 3);
    EXPECT_EQ(b->pb_reset_freq_mos, 3);
    // This stays 1 although the second stage also ends up with 3 months: the frequency it inherits
    // is not counted again.
    EXPECT_EQ(cmop->cmo_nonmonthly_stages, 1);
    EXPECT_EQ(b->pb_stage.stage_next_date, 20200225);
    // The payment day is taken from the NEXT date: 20200225 gives 25.
    EXPECT_EQ(b->pb_stage.stage_pay_dd, 25);
    EXPECT_EQ(b->pb_is_floater, 1);
    EXPECT_EQ(b->pb_stage.stage_indexno, 0);
    // The subname follows from the delay: 24 days give RDELAY, while the floaters below that have
    // no delay get 0DELAY.
    EXPECT_STREQ(b->pb_stage.stage_index_subname, "RDELAY");
    // A written margin of 0 is stored as 1e-20, so it does not compare equal to the 0 of a field
    // that was never set.
    EXPECT_EQ(b->pb_stage.stage_margin.exprdbl_value, 1e-20);
    EXPECT_EQ(b->pb_stage.stage_multiplier, 1.0);
    // The marker 2 means the multiplier was filled in by the reader; a multiplier written in the
    // record is marked 1, as CouponValuesAndMarkers shows.
    EXPECT_EQ(b->pb_stage.stage_kw_given[STAGEKW_COUPON_MULTIPLIER], 2);
    EXPECT_EQ(b->pb_first_indexno, 0);
    // Both stages use index 0, yet the block lists it once: the inherited index adds no second
    // entry.
    ASSERT_EQ(b->pb_n_indexnos, 1);
    EXPECT_EQ(b->pb_indexnos[0], 0);
    // The centre of the DELAY rule: the deal had none, so "NYC".
    ASSERT_NE(cmop->cmo_default_bdcenter, nullptr);
    EXPECT_STREQ(cmop->cmo_default_bdcenter, "NYC");
    EXPECT_EQ(testsupport::bdcenter_name(b->pb_accrual_businessdayp->bday_bdcp), "NYC");
    EXPECT_EQ(cmop->cmo_max_floater_delay, 24);
    // The index is registered with the delay kind as its subname.
    ASSERT_GT(cmop->cmo_n_index_info, 0);
    ASSERT_NE(cmop->cmo_v_index_info[0].cmi_subnamep, nullptr);
    EXPECT_STREQ(cmop->cmo_v_index_info[0].cmi_subnamep->cmih_subname, "RDELAY");
    EXPECT_EQ(cmop->cmo_v_index_info[0].cmi_used, 1);
    // The stage: inherits index and multiplier, gives its own margin, starts
    // on the first of its month.
    BLOCK_STAGE *sp = b->pb_stage.stage_nextp;
    ASSERT_NE(sp, nullptr);
    EXPECT_EQ(sp->stage_nextp, nullptr);
    // Both dates are kept because stage_start is cut back to the 1st. The written day, 15,
    // survives in stage_start_given, and it is this day that gets compared with the deal's payment
    // day below.
    EXPECT_EQ(sp->stage_start_given, 20220215);
    EXPECT_EQ(sp->stage_start, 20220201);
    EXPECT_EQ(sp->stage_indexno, 0);
    EXPECT_EQ(sp->stage_multiplier, 1.0);
    EXPECT_DOUBLE_EQ(sp->stage_margin.exprdbl_value, 0.75);
    EXPECT_EQ(sp->stage_freq_mos, 3);
    // A deal paying on the 25th: the 15th comes before, the stage keeps its
    // month; paying on the 10th, it moves to the next month.
    cmop->cmo_deal_pay_dd = 25;
    cm_finalize_one_block_nextstage_start_dates(cmop, b);
    EXPECT_EQ(sp->stage_start, 20220201);
    cmop->cmo_deal_pay_dd = 10;
    // The start is put back to the uncut month so that the second call begins from the same state
    // as the first and only the payment day differs.
    sp->stage_start = 20220201;
    cm_finalize_one_block_nextstage_start_dates(cmop, b);
    EXPECT_EQ(sp->stage_start, 20220301);
}

// The default centre is filled in even when the record has no keyword at all, so later code can
// count on a centre after an ordinary read.
TEST(BlockKeys, EmptyLineStillGivesTheDefaultCentre)
{
    BlockDeal d("");
    TRANCHE *t = d.tranche("A1", 1, 1);
    ASSERT_EQ(d.read(d.block(t), nullptr, t), 0) << d.deal.msg();
    EXPECT_STREQ(d.deal.cmop->cmo_default_bdcenter, "NYC");
}

TEST(BlockKeys, BusinessCenterGoesToTheBlockRule)
{
    // The centre is named before the rule that uses it. A second DELAY is accepted, and its
    // FOLLOWING needs no BUSINESS_DAY in front to be taken as the accrual rule.
    BlockDeal d("BUSINESS_CENTER LON DELAY 0 DELAY 5 FOLLOWING");
    TRANCHE *t = d.tranche("A1", 1, 1);
    BLOCK *b = d.block(t);
    ASSERT_EQ(d.read(b, nullptr, t), 0) << d.deal.msg();
    ASSERT_NE(b->pb_accrual_businessdayp, nullptr);
    EXPECT_EQ(testsupport::bdcenter_name(b->pb_accrual_businessdayp->bday_bdcp), "LON");
    // The deal's default is not touched by a block's own centre.
    EXPECT_EQ(d.deal.cmop->cmo_default_bdcenter, nullptr);
}

TEST(BlockKeys, LongBusinessCenterNameIsKeptWhole)
{
    // The centre's buffer holds names to 32,767 characters (one short of
    // the 32 KB buffer, for the terminator); a record holds at most 16,384.
    // No holiday file can have such a name: the whole name reaches the
    // file name the set-up looks for.
    const std::string name(16000, 'C');
    // The whole record comes to 16 + 16000 + 18 = 16034 characters, which stays under the record
    // limit, so the failure below comes from the missing holiday file and not from the record
    // length.
    BlockDeal d("BUSINESS_CENTER " + name + " DELAY 5 FOLLOWING");
    TRANCHE *t = d.tranche("A1", 1, 1);
    BLOCK *b = d.block(t);
    ASSERT_NE(d.read(b, nullptr, t), 0);
    const std::string want = "Holiday file " + std::string(testsupport::holiday_dir()) + "/HOL_" + name;
    // Only the first 600 characters are compared, so the test does not depend on how much of so
    // long a text the message holds. The full name is checked through the table of centres
    // instead.
    EXPECT_EQ(d.deal.msg().substr(0, 600), want.substr(0, 600));
    // The centre stays in the table under its whole name.
    EXPECT_EQ(testsupport::holiday_centres(d.deal.cmop), std::vector<std::string>{name});
}

// ---- Floater lines ----

// The record reader holds the text; the first record is current.
void load_text(CMO *cmop, const std::string &text)
{
    // Used where a test needs more than one line, since the constructor takes a single record.
    // After this call the first line is current and the following ones wait for the reader that
    // asks for them.
    testsupport::start_memory_text(cmop, text.data(), text.size());
    ASSERT_EQ(cm_rdrec_v3(cmop, 1, 3, nullptr), 0);
}

TEST(BlockFloater, LinearFormsAndCapFloorLines)
{
    // A row gives the coupon line, the cap and floor line and the values they must yield. For
    // example "9 - 1.5 * LIBOR_1MO" has its constant first and gives margin 9 and multiplier -1.5,
    // and a constant of + 0 is stored as 1e-20.
    struct Row {
        const char *coupon, *capflr;
        double multiplier, margin, floor, ceiling;
    } rows[] = {
        {"9 - 1.5 * LIBOR_1MO", "0 <= COUPON <= 12", -1.5, 9.0, 0.0, 12.0},
        {"1 * LIBOR_1MO + 0.5", "12 0", 1.0, 0.5, 0.0, 12.0}, // swapped
        {"2 * LIBOR_1MO - 1", "1 9", 2.0, -1.0, 1.0, 9.0},
        {"1 * LIBOR_1MO + 0", "0 9", 1.0, 1e-20, 0.0, 9.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.coupon);
        BlockDeal d("");
        TRANCHE *t = d.tranche("A1", 1, 1);
        BLOCK *b = d.block(t);
        CMO *cmop = d.deal.cmop;
        // FLOAT stands alone on the first line. With no coupon keyword there, the coupon formula
        // is looked for in the second line and the limits in the third.
        load_text(cmop, std::string("FLOAT\n") + r.coupon + "\n" + r.capflr + "\n");
        ASSERT_EQ(d.read(b, nullptr, t), 0) << d.deal.msg();
        // The keyword line has to be read first: it turns the block into a floater and leaves the
        // reader at its end, from where pars_blk_floater fetches the next two lines.
        ASSERT_EQ(d.deal.trapped([&] { pars_blk_floater(cmop, b, t); }), 0) << d.deal.msg();
        EXPECT_EQ(b->pb_stage.stage_multiplier, r.multiplier);
        EXPECT_EQ(b->pb_stage.stage_margin.exprdbl_value, r.margin);
        EXPECT_EQ(b->pb_stage.stage_indexno, 0);
        EXPECT_STREQ(b->pb_stage.stage_index_subname, "0DELAY");
        ASSERT_EQ(b->pb_n_capfloor_rows, 1);
        EXPECT_EQ(b->pb_capfloor_rows[0].capflr_floor, r.floor);
        EXPECT_EQ(b->pb_capfloor_rows[0].capflr_ceiling, r.ceiling);
        // A single row of limits without a date is stored with date 0, which sets it apart from
        // the dated rows of a table.
        EXPECT_EQ(b->pb_capfloor_rows[0].capflr_date, 0);
    }
}

TEST(BlockFloater, PrevRowAndDatedTable)
{
    {
        BlockDeal d("");
        TRANCHE *t = d.tranche("A1", 1, 1);
        BLOCK *b = d.block(t);
        // Limits relative to the previous coupon keep two numbers a side: PREV - 1 MIN 2 gives the
        // offset -1 and the fixed floor 2, PREV + 1 MAX 10 the offset 1 and the fixed ceiling 10.
        // The sign belongs to the offset.
        load_text(d.deal.cmop, "FLOAT\n1 * LIBOR_1MO + 0.5\nPREV - 1 MIN 2 PREV + 1 MAX 10\n");
        ASSERT_EQ(d.read(b, nullptr, t), 0) << d.deal.msg();
        ASSERT_EQ(d.deal.trapped([&] { pars_blk_floater(d.deal.cmop, b, t); }), 0) << d.deal.msg();
        ASSERT_EQ(b->pb_n_capfloor_rows, 1);
        const CAPFLR &row = b->pb_capfloor_rows[0];
        EXPECT_EQ(row.capflr_floor_offset, -1.0);
        EXPECT_EQ(row.capflr_floor, 2.0);
        EXPECT_EQ(row.capflr_ceiling_offset, 1.0);
        EXPECT_EQ(row.capflr_ceiling, 10.0);
        // The prev marks tell a relative side from a plain one; a floor of 2 alone would not show
        // whether an offset goes with it.
        EXPECT_EQ(row.capflr_floor_prev, 1);
        EXPECT_EQ(row.capflr_ceiling_prev, 1);
        EXPECT_EQ(b->pb_reset_anchored, 1);
    }
    {
        // Level 12 is the level at which COUPON_FLOOR -200 draws a message in ClockChecks, so the
        // silence expected below says something.
        BlockDeal d("", 12);
        TRANCHE *t = d.tranche("A1", 1, 1);
        BLOCK *b = d.block(t);
        d.deal.collect();
        // A table row is date, floor, ceiling and an optional reset value: the second row gives
        // floor 1, ceiling 8 and reset 0.5. The 9999 ends the table and is not stored, hence two
        // rows.
        load_text(d.deal.cmop, "FLOAT\n1 * LIBOR_1MO + 0.5\n20200101 -200 9\n20210101 1 8 0.5\n9999\n");
        ASSERT_EQ(d.read(b, nullptr, t), 0) << d.deal.msg();
        ASSERT_EQ(d.deal.trapped([&] { pars_blk_floater(d.deal.cmop, b, t); }), 0) << d.deal.msg();
        ASSERT_EQ(b->pb_n_capfloor_rows, 2);
        EXPECT_EQ(b->pb_capfloor_rows[0].capflr_date, 20200101);
        EXPECT_EQ(b->pb_capfloor_rows[0].capflr_floor, -200.0);
        EXPECT_EQ(b->pb_capfloor_rows[1].capflr_reset, 0.5);
        EXPECT_TRUE(d.deal.messages.empty()) << d.deal.messages[0]; // no floor message in a dated table
    }
}

TEST(BlockFloater, KeywordCouponReadsNoLines)
{
    // No further line is loaded here. An index given by keyword already settles the coupon, so
    // pars_blk_floater must return without asking for a coupon line.
    BlockDeal d("FLOAT COUPON_INDEX LIBOR_3MO");
    TRANCHE *t = d.tranche("A1", 1, 1);
    BLOCK *b = d.block(t);
    ASSERT_EQ(d.read(b, nullptr, t), 0) << d.deal.msg();
    ASSERT_EQ(d.deal.trapped([&] { pars_blk_floater(d.deal.cmop, b, t); }), 0) << d.deal.msg();
    EXPECT_EQ(b->pb_n_capfloor_rows, 0);
    // The scratch row exists even though no limits were read, so code that uses it need not depend
    // on a cap and floor line having been present.
    EXPECT_NE(d.deal.cmop->cmo_scratch_capflr_row, nullptr);
}

// ---- Keyword lookup, allowed lists and modes ----

TEST(BlockKeys, LookupByLevel)
{
    // Rows pair a record with the level and list it is read under. The misspelt
    // ORIGBAL_REDUCED_TOX is still recognised as ORIGBAL_REDUCED_TO at level 0 and fails only for
    // the missing NEXT, whereas XYZZY matches nothing.
    struct Row {
        const char *line;
        int level;
        const int *allowed;
        bool with_tranche;
        int code;             // jump code, 0 none
        const char *message;  // the raised or collected message
    } rows[] = {
        {"FLOATING", 0, nullptr, true, 0, ""},
        {"FLOATING FREQ Q", 12, nullptr, true, 0, "For deal TESTDEAL tranche/block \"A1\" not a valid keyword FLOATING "},
        {"ORIGBAL_REDUCED_TOX", 0, nullptr, true, 1, "NEXT keyword expected before ORIGBAL_REDUCED_TO"},
        {"XYZZY", 0, nullptr, true, 1, "Incorrect syntax at \"XYZZY\". Not a valid keyword"},
        {"SETTLE 20200201", 10, irr_allow_blk_keys, false, 0,
         "For deal TESTDEAL   keyword \"SETTLE\" is not allowed "},
        {"SETTLE 20200201", 9, irr_allow_blk_keys, false, 0, ""},
        // USE names the tranche being read: refused without one at any level.
        {"USE 1.0", 0, irr_allow_blk_keys, false, 1, "For deal TESTDEAL   keyword \"USE\" is not allowed "},
        {"USE 1.0", 0, nullptr, false, 1, "For deal TESTDEAL   keyword \"USE\" is not allowed "},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.line) + " at level " + std::to_string(r.level));
        BlockDeal d(r.line, r.level);
        TRANCHE *t = d.tranche("A1", 1, 1);
        BLOCK *b = d.block(t);
        // Messages are collected only where no raise is expected. Under collection a fatal raise
        // returns to its caller, so the trap would report 0 and the raising rows could not be told
        // apart.
        if (!r.code) d.deal.collect();
        const int code = d.read(b, r.allowed, r.with_tranche ? t : nullptr);
        // The exact jump code is left open; a row fixes only whether the reader raised.
        EXPECT_EQ(code != 0, r.code != 0);
        if (r.code) {
            EXPECT_EQ(d.deal.msg(), r.message);
        } else if (r.message[0]) {
            ASSERT_EQ(d.deal.messages.size(), 1u);
            EXPECT_EQ(d.deal.messages[0], r.message);
        } else {
            EXPECT_TRUE(d.deal.messages.empty());
        }
        // Below level 12 FLOATING is taken as FLOAT. At 12 it is reported and skipped, so the
        // block stays fixed.
        if (!r.code && !strncmp(r.line, "FLOATING", 8)) { EXPECT_EQ(b->pb_is_floater, r.level < 12 ? 1 : 0); }
        // Reading goes on after the refused word: FREQ Q behind it still sets 3 months.
        if (!strcmp(r.line, "FLOATING FREQ Q")) { EXPECT_EQ(b->pb_freq_mos, 3); }
        // Both SETTLE rows store the date. At level 10 the allowed list leads to a message, not to
        // dropping the keyword.
        if (!r.code && !strncmp(r.line, "SETTLE", 6)) { EXPECT_EQ(b->pb_settle_date, 20200201); }
    }
}

TEST(BlockKeys, ModesOneAndTwoLeaveTheRest)
{
    {
        BlockDeal d("DATED 20200101 REINVEST 5");
        TRANCHE *t = d.tranche("A1", 1, 1);
        BLOCK *b = d.block(t);
        // In this mode the reader takes keywords from the allowed list and stops in front of the
        // first one outside it. REINVEST is left whole for the caller's own parser.
        ASSERT_EQ(d.read(b, cred_reinv_blk_keys, nullptr, BLKKEYS_UNTIL_OTHER), 0) << d.deal.msg();
        EXPECT_EQ(b->pb_dated_date, 20200101);
        EXPECT_EQ(d.deal.rest(), "REINVEST 5");
    }
    {
        BlockDeal d("FREQ Q DELAY 5");
        TRANCHE *t = d.tranche("A1", 1, 1);
        BLOCK *b = d.block(t);
        // This mode ends right after one keyword and its value. The rest therefore begins with the
        // blank before DELAY, which the other mode had already passed in order to look at the next
        // word.
        ASSERT_EQ(d.read(b, nullptr, nullptr, BLKKEYS_ONE), 0) << d.deal.msg();
        EXPECT_EQ(b->pb_freq_mos, 3);
        EXPECT_EQ(b->pb_delay_days, 0);
        EXPECT_EQ(d.deal.rest(), " DELAY 5");
    }
}

TEST(BlockKeys, ContinuedGoesOnInTheNextRecord)
{
    for (int level : {0, 10}) {
        SCOPED_TRACE(level);
        BlockDeal d("", level);
        TRANCHE *t = d.tranche("A1", 1, 1);
        BLOCK *b = d.block(t);
        d.deal.collect();
        // CONTINUED drops the remainder of its own record and fetches the next one. The keywords
        // before it, here FREQ Q, keep their effect.
        load_text(d.deal.cmop, "FREQ Q CONTINUED DELAY 7\nDELAY 24\n");
        ASSERT_EQ(d.read(b, nullptr, t), 0) << d.deal.msg();
        EXPECT_EQ(b->pb_delay_days, 24); // DELAY 7 after CONTINUED is never read
        EXPECT_EQ(b->pb_freq_mos, 3);
        // The level changes only whether the dropped text is reported; the values read are the
        // same at 0 and at 10.
        if (level == 10) {
            ASSERT_EQ(d.deal.messages.size(), 1u);
            EXPECT_EQ(d.deal.messages[0],
                      "For deal TESTDEAL block \"A1\". CONTINUED could be used only as the last keyword on the line");
        } else {
            EXPECT_TRUE(d.deal.messages.empty());
        }
    }
}

// ---- Payment clock ----

TEST(BlockKeys, ClockChecks)
{
    // The empty messages mark neighbours of refused input that must pass: 20200131 is a real date
    // where 20200431 is not, and a floor of -9999 is the way to write no limit.
    struct Row {
        const char *line;
        int level;
        const char *message;
    } rows[] = {
        {"DELAY -1", 10, "For deal TESTDEAL tranche/block \"A1\" real tranche has negative delay -1"},
        {"NEXT 20200431", 12,
         "Block \"A1\" has incorrect payment date, 20200431, on the 31st.  Use business-day method MFEOM or "
         "EOM_FOLLOWING for blocks that pay on the last day of the month."},
        {"NEXT 20200131", 12, ""},
        {"DATED 20200431", 12, "Block \"A1\" has bad dated 20200431."},
        {"DAYCOUNT ACTUAL360 DAYCOUNT ACTUAL365", 10, "For deal TESTDEAL block \"A1\" DAYCOUNT set twice "},
        {"DELAY 24 BUSINESS_DAY NONE", 1, ""},
        {"FLOAT COUPON_FIX 5 COUPON_MARGIN 3", 10,
         "For deal TESTDEAL tranche/block \"A1\"  COUPON_MARGIN could not be combined with COUPON_FIX "},
        {"COUPON_FLOOR -200", 12, "Deal TESTDEAL block \"A1\" has COUPON_FLOOR -200. SHOULD use -9999 for NO LIMIT "},
        {"FLOAT COUPON_FLOOR -50", 12, ""},
        {"FLOAT COUPON_FLOOR -9999", 12, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.line);
        BlockDeal d(r.line, r.level);
        TRANCHE *t = d.tranche("A1", 1, 1);
        BLOCK *b = d.block(t);
        d.deal.collect();
        // These checks report and carry on, so the read must end normally even in the rows that
        // expect a message.
        ASSERT_EQ(d.read(b, nullptr, t), 0) << d.deal.msg();
        // The notice that a keyword needs FLOAT is left out, because a row such as COUPON_FLOOR
        // -200 without FLOAT is about another check. What remains is joined, so an unexpected
        // second message makes the comparison fail.
        std::string got;
        for (const std::string &m : d.deal.messages)
            if (m.find("requires block keyword FLOAT") == std::string::npos) got = got.empty() ? m : got + " | " + m;
        EXPECT_EQ(got, r.message);
    }
}

TEST(BlockKeys, DelayRuleAndCreationDate)
{
    // NONE counts as a written rule. The given mark is 1 while the pointer stays null, which keeps
    // "no adjustment wanted" apart from "nothing said about it".
    BlockDeal d("DELAY 24 NONE CREATION 20200301");
    TRANCHE *t = d.tranche("A1", 1, 1);
    BLOCK *b = d.block(t);
    // The settlement date has to be in place before the read, because CREATION is judged against
    // it: 20200301 is later than 20200115, so both the block and the deal are marked.
    d.deal.cmop->cmo_deal_settle_date = 20200115;
    ASSERT_EQ(d.read(b, nullptr, t), 0) << d.deal.msg();
    EXPECT_EQ(b->pb_delay_bd_given, 1);
    EXPECT_EQ(b->pb_accrual_businessdayp, nullptr);
    EXPECT_EQ(b->pb_flags & BLOCK_FLAG_CREATED_LATE, BLOCK_FLAG_CREATED_LATE);
    EXPECT_EQ(d.deal.cmop->cmo_has_delayed_real_tranche, 1);
}

TEST(BlockKeys, FreqAfterResetKeepsTheResetFrequency)
{
    // The Q at the end of the RESET clause sets the reset frequency to 3. The later FREQ M changes
    // the payment frequency to 1 and must leave that 3 alone, unlike a FREQ that comes with no
    // RESET, which sets both.
    BlockDeal d("FLOAT RESET OFFSET PAYDATE 20200115 Q FREQ M");
    TRANCHE *t = d.tranche("A1", 1, 1);
    BLOCK *b = d.block(t);
    ASSERT_EQ(d.read(b, nullptr, t), 0) << d.deal.msg();
    // FLOAT by itself gives 1; with the RESET clause the value becomes 2, so code that tests for a
    // floater must not compare with 1 alone.
    EXPECT_EQ(b->pb_is_floater, 2);
    ASSERT_NE(b->pb_reset_datep, nullptr);
    EXPECT_EQ(b->pb_reset_datep->reset_mode, 1);
    EXPECT_EQ(b->pb_reset_datep->reset_date, 20200115);
    EXPECT_EQ(b->pb_reset_freq_mos, 3);
    EXPECT_EQ(b->pb_freq_mos, 1);
}

// ---- Coupon keywords ----

TEST(BlockKeys, CouponFixReadsAsTheDummyIndex)
{
    BlockDeal d("FLOAT COUPON_FIX 5");
    TRANCHE *t = d.tranche("A1", 1, 1);
    BLOCK *b = d.block(t);
    ASSERT_EQ(d.read(b, nullptr, t), 0) << d.deal.msg();
    // A fixed coupon is kept in floater form: multiplier 0 times the dummy index plus margin 5 is
    // always 5, so a floater with a constant coupon needs no separate form.
    EXPECT_EQ(b->pb_stage.stage_indexno, STAGE_INDEX_DUMMY);
    EXPECT_STREQ(b->pb_stage.stage_index_subname, "NONAME");
    EXPECT_EQ(b->pb_stage.stage_margin.exprdbl_value, 5.0);
    EXPECT_EQ(b->pb_stage.stage_multiplier, 0.0);
    EXPECT_EQ(b->pb_stage.stage_kw_given[STAGEKW_COUPON_MULTIPLIER], 2);
    // The reader puts the replacement words into the record buffer and then reads them as ordinary
    // keywords. The two blanks before the 5 are part of the text it writes.
    EXPECT_NE(strstr(d.deal.cmop->cmo_pars_status.cmo_pars_recbuf, "COUPON_INDEX DUMMY COUPON_MARGIN  5"), nullptr);
}

TEST(BlockKeys, CouponFixRaiseLeavesTheRecordAsWritten)
{
    // The value is read only from the rewritten text (COUPON_MARGIN X5).
    for (const char *line : {"FLOAT COUPON_FIX X5", "FLOAT COUPON_FIX (1 +"}) {
        SCOPED_TRACE(line);
        BlockDeal d(line);
        TRANCHE *t = d.tranche("A1", 1, 1);
        EXPECT_NE(d.read(d.block(t), nullptr, t), 0);
        // The raise leaves from the middle of the replacement, so the reader has to put the text
        // back on the way out. Otherwise the buffer would show COUPON_INDEX DUMMY for a record
        // that said COUPON_FIX.
        EXPECT_STREQ(d.deal.cmop->cmo_pars_status.cmo_pars_recbuf, line);
        EXPECT_STREQ(d.deal.cmop->cmo_pars_status.cmo_pars_asreadp, line);
    }
}

TEST(BlockKeys, CouponValuesAndMarkers)
{
    BlockDeal d("FLOAT COUPON_INDEX LIBOR_1MO COUPON_MULTIPLIER 0 COUPON_INDEX_CEILING 0 COUPON_INDEX_FLOOR 0");
    TRANCHE *t = d.tranche("A1", 1, 1);
    BLOCK *b = d.block(t);
    ASSERT_EQ(d.read(b, nullptr, t), 0) << d.deal.msg();
    // A written multiplier of 0 is also stored as 1e-20, and its marker is 1 because it stands in
    // the record.
    EXPECT_EQ(b->pb_stage.stage_multiplier, 1e-20);
    EXPECT_EQ(b->pb_stage.stage_kw_given[STAGEKW_COUPON_MULTIPLIER], 1);
    // The two limits treat 0 differently: an index ceiling of 0 is stored as 0, an index floor of
    // 0 as 1e-20. Code that tests either field for "given" has to respect this.
    EXPECT_EQ(b->pb_stage.stage_index_ceiling, 0.0);
    EXPECT_EQ(b->pb_stage.stage_index_floor, 1e-20);
    EXPECT_STREQ(b->pb_stage.stage_index_subname, "0DELAY");
}

TEST(BlockKeys, MarginLimitAndCapOrder)
{
    // These rows raise at level 0. The margin limit itself is already refused, so a margin must
    // stay below 10000000, and COUPONCAP looks at the floater mark at the moment it is read, so
    // FLOAT has to come first.
    struct Row {
        const char *line, *message;
    } rows[] = {
        {"FLOAT COUPON_MARGIN 10000000", "For deal TESTDEAL block \"A1\" COUPON_MARGIN 10000000 exceeds 10000000"},
        {"COUPONCAP 30360 (5)", "Block must be floater to have COUPONCAP. (Put FLOAT before COUPONCAP)"},
        {"FLOAT PAIR \"B\"", "For deal TESTDEAL block \"A1\" FLOAT PAIR with block 28 is not supported (blocks 1 "
                             "to 27 may be paired)"},
        {"SUPPLEMENTAL", "SUPPLEMENTAL block must be notional"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.line);
        BlockDeal d(r.line);
        TRANCHE *t = d.tranche("A1", 1, 1);
        // The second tranche gets block 28, the first number that cannot be paired. The other rows
        // do not use it.
        d.tranche("B", 1, 28);
        EXPECT_NE(d.read(d.block(t), nullptr, t), 0);
        EXPECT_EQ(d.deal.msg(), r.message);
    }
}

TEST(BlockKeys, FloatPairStoresTheBlock)
{
    BlockDeal d("FLOAT PAIR \"B\"");
    TRANCHE *t = d.tranche("A1", 1, 1);
    d.tranche("B", 1, 3);
    BLOCK *b = d.block(t);
    ASSERT_EQ(d.read(b, nullptr, t), 0) << d.deal.msg();
    // A pair is stored as 100 plus the number of the partner block, here 100 + 3. With the limit
    // of 27 the largest such value is 127.
    EXPECT_EQ(b->pb_is_floater, 103);
}

TEST(BlockKeys, RaiseInAZoneRestoresTheDealState)
{
    BlockDeal d("FLOAT COUPON_INDEX NO_SUCH_INDEX");
    TRANCHE *t = d.tranche("A1", 1, 1);
    CMO *cmop = d.deal.cmop;
    // An outer entry and an expression context are set up so that restoring can be told from
    // clearing: after the raise the old values must be back, not null.
    cm_set_zone_indref(cmop, 7, 0, 0); // the zone of an outer reader
    ZONE_INDREF *outer = cmop->cmo_zone_indrefp;
    cmop->cmo_expr_context = "IAC";
    EXPECT_NE(d.read(d.block(t), nullptr, t), 0);
    // Comparing rfind at position 0 with 0 tests that the message starts with this text; whatever
    // follows the index name is left open.
    EXPECT_EQ(d.deal.msg().rfind("Unknown index name NO_SUCH_INDEX", 0), 0u) << d.deal.msg();
    EXPECT_EQ(cmop->cmo_zone_indrefp, outer);
    ASSERT_NE(outer, nullptr);
    // The outer list must also be free of entries added by the failed read, not merely be the
    // current list again.
    EXPECT_EQ(outer->zone_next, nullptr);
    EXPECT_EQ(cmop->cmo_checking_zone_index_dependency, 0);
    EXPECT_STREQ(cmop->cmo_expr_context, "IAC");
}

TEST(BlockKeys, CouponFormulaFailureRestoresTheFormulaContext)
{
    BlockDeal d("FLOAT COUPON_FORMULA (LIBOR_1MO + 1)");
    TRANCHE *t = d.tranche("A1", 1, 1);
    CMO *cmop = d.deal.cmop;
    cmop->cmo_expr_context = "IAC";
    EXPECT_NE(d.read(d.block(t), nullptr, t), 0);
    // During a formula these two point at the block and stage being read. If the raise left them
    // set, a later expression would be tied to a block that may be gone.
    EXPECT_EQ(cmop->cmo_cpnfml_blkp, nullptr);
    EXPECT_EQ(cmop->cmo_cpnfml_stagep, nullptr);
    EXPECT_STREQ(cmop->cmo_expr_context, "IAC");
    // No outer zone was set up here, so restoring means going back to null.
    EXPECT_EQ(cmop->cmo_zone_indrefp, nullptr);
}

TEST(BlockKeys, CapExpressionBelongsToTheBlockWhenItsCheckRaises)
{
    // Found by the block keyword fuzz target: the expression was lost when
    // the check after its parse raised.
    BlockDeal d("FLOAT COUPON_INDEX LIBOR_1MO COUPONCAP 30360 FOLLOWING (5)");
    TRANCHE *t = d.tranche("A1", 1, 1);
    BLOCK *b = d.block(t);
    testsupport::SymblCheckAnswer &check = testsupport::symbl_check_answer();
    // The double is told to raise in the check that follows the parse of the cap expression. The
    // switch is turned off straight after the read, before an expectation can leave the test,
    // because the answer is shared and would affect later tests.
    check.raises = true;
    const int raised = d.read(b, nullptr, t);
    check.raises = false;
    EXPECT_NE(raised, 0);
    EXPECT_EQ(d.deal.msg(), "cm_symbl_check_in_expr: raised by the test");
    // The expression has to be attached to the block before the check runs. Only then does the
    // freeing of the block's elements reach it when the check jumps out.
    EXPECT_NE(b->pb_couponcap_exprp, nullptr);
    EXPECT_EQ(b->pb_couponcap_bd_method, BDAY_FOLLOWING);
    EXPECT_EQ(d.deal.cmop->cmo_has_couponcap, 1);
    // The list in force before the cap: COUPON_INDEX handed its reference on.
    const ZONE_INDREF *zp = d.deal.cmop->cmo_zone_indrefp;
    // The reference to index 0 comes from COUPON_INDEX earlier in the record. The cap works on a
    // list of its own, and after the raise this one entry must be in force again.
    ASSERT_NE(zp, nullptr);
    EXPECT_EQ(zp->zone_indexno, 0);
    EXPECT_EQ(zp->zone_next, nullptr);
    EXPECT_EQ(d.deal.cmop->cmo_checking_zone_index_dependency, 0);
}

// ---- Stages ----

TEST(BlockStages, FixedBlockBecomesFloatingThroughAStage)
{
    BlockDeal d("NEXTSTAGE 20220215 COUPON_INDEX LIBOR_1MO");
    TRANCHE *t = d.tranche("A1", 1, 1);
    BLOCK *b = d.block(t);
    // The coupon is set before the read because the reader moves it into the first stage when the
    // block turns into a floater.
    b->pb_coupon = 6.5;
    ASSERT_EQ(d.read(b, nullptr, t), 0) << d.deal.msg();
    EXPECT_EQ(b->pb_is_floater, 1);
    // The block's own stage keeps paying the old coupon: it is marked fixed at 6.5 on the dummy
    // index, while the new stage floats on LIBOR_1MO.
    EXPECT_EQ(b->pb_stage.stage_fixed, 1);
    EXPECT_EQ(b->pb_stage.stage_fixed_coupon, 6.5);
    EXPECT_EQ(b->pb_stage.stage_indexno, STAGE_INDEX_DUMMY);
    BLOCK_STAGE *sp = b->pb_stage.stage_nextp;
    ASSERT_NE(sp, nullptr);
    EXPECT_EQ(sp->stage_indexno, 0);
    // The first stage offers no written multiplier, so the new one gets the default 1.0 with
    // marker 2.
    EXPECT_EQ(sp->stage_multiplier, 1.0);
    EXPECT_EQ(sp->stage_kw_given[STAGEKW_COUPON_MULTIPLIER], 2);
    EXPECT_EQ(sp->stage_fixed, 0);
}

TEST(BlockStages, CouponFixInAStage)
{
    BlockDeal d("FLOAT NEXTSTAGE 20220101 COUPON_FIX 5");
    TRANCHE *t = d.tranche("A1", 1, 1);
    BLOCK *b = d.block(t);
    ASSERT_EQ(d.read(b, nullptr, t), 0) << d.deal.msg();
    BLOCK_STAGE *sp = b->pb_stage.stage_nextp;
    ASSERT_NE(sp, nullptr);
    EXPECT_EQ(sp->stage_indexno, STAGE_INDEX_DUMMY);
    EXPECT_STREQ(sp->stage_index_subname, "NONAME");
    EXPECT_EQ(sp->stage_margin.exprdbl_value, 5.0);
    EXPECT_EQ(sp->stage_multiplier, 0.0);
    // A COUPON_FIX inside a stage is expressed through the dummy index and multiplier 0. The fixed
    // mark is for the block's original coupon, as in the test before this one.
    EXPECT_EQ(sp->stage_fixed, 0);
}

TEST(BlockStages, OrderAndNames)
{
    // In the first row the written days differ, 1 and 20, but both starts are cut to 20220101, so
    // the dates do not increase. Two stages therefore cannot begin in the same month.
    struct Row {
        const char *line;
        int level, code;
        const char *message;
    } rows[] = {
        {"FLOAT NEXTSTAGE 20220101 COUPON_MARGIN 1 NEXTSTAGE 20220120 COUPON_MARGIN 2", 10, 0,
         "For deal TESTDEAL tranche/block \"A1\"  NEXTSTAGE start date (20220101) is not increasing "
         "(previous=20220101)"},
        {"FLOAT NEXTSTAGE \"S\" WHEN (1) NEXTSTAGE 20220101 COUPON_MARGIN 2", 0, 1,
         "For deal TESTDEAL tranche/block \"A1\"  NEXTSTAGE WHEN should be after last NEXSTAGE with date "},
        {"FLOAT NEXTSTAGE 20220101 WHEN (1)", 0, 1,
         "For deal TESTDEAL tranche/block \"A1\" NEXTSTAGE requires \"name\" before WHEN "},
        {"FLOAT NEXTSTAGE 20220101 DELAY 3", 0, 1,
         "For deal TESTDEAL tranche/block \"A1\" not a valid keyword DELAY  within NEXTSTAGE "},
        {"FLOAT NEXTSTAGE \"S\" 20220101 NEXTSTAGE \"S\" 20230101", 10, 0,
         "For deal TESTDEAL tranche/block \"A1\" duplicated NEXTSTAGE name \"S\" "},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.line);
        BlockDeal d(r.line, r.level);
        TRANCHE *t = d.tranche("A1", 1, 1);
        // As in LookupByLevel, collecting is left off for rows that must raise.
        if (!r.code) d.deal.collect();
        const int code = d.read(d.block(t), nullptr, t);
        EXPECT_EQ(code != 0, r.code != 0);
        if (r.code) {
            EXPECT_EQ(d.deal.msg(), r.message);
        } else {
            // The first message is compared and others may follow it, since the reader goes on
            // after a reported stage.
            ASSERT_FALSE(d.deal.messages.empty());
            EXPECT_EQ(d.deal.messages[0], r.message);
        }
    }
}

TEST(BlockStages, CopyModes)
{
    BlockDeal d("");
    CMO *cmop = d.deal.cmop;
    // The source has one keyword marked as given, the margin, although its frequency and
    // multiplier hold values too. This is what separates the overlay from the full copy.
    BLOCK_STAGE src{}, dst{};
    src.stage_start = 20220101;
    src.stage_freq_mos = 3;
    src.stage_anchor_date = 20210101;
    src.stage_multiplier = 2.0;
    src.stage_margin.exprdbl_value = 1.5;
    src.stage_kw_given[STAGEKW_COUPON_MARGIN] = 1;
    dst.stage_multiplier = 1.0;
    dst.stage_freq_mos = 1;
    // The overlay takes marked keywords and leaves the others as they are in the target, so 1
    // month and multiplier 1.0 survive. The start and the anchor date are copied without a mark.
    cm_copy_block_stage(cmop, &dst, &src, STAGECOPY_OVERLAY);
    EXPECT_EQ(dst.stage_start, 20220101);
    EXPECT_EQ(dst.stage_freq_mos, 1);          // FREQ not given in src
    EXPECT_EQ(dst.stage_anchor_date, 20210101);
    EXPECT_EQ(dst.stage_multiplier, 1.0);      // not given
    EXPECT_EQ(dst.stage_margin.exprdbl_value, 1.5);
    BLOCK_STAGE all{};
    cm_copy_block_stage(cmop, &all, &src, STAGECOPY_ALL);
    // The full copy ignores the marks: the 3 months and the multiplier 2.0 arrive although neither
    // was marked.
    EXPECT_EQ(all.stage_freq_mos, 3);
    EXPECT_EQ(all.stage_multiplier, 2.0);
    EXPECT_EQ(all.stage_anchor_date, 0); // never in mode 1
    cm_free_stage_terms(cmop, &dst);
    cm_free_stage_terms(cmop, &all);
}

// ---- Day-count and business-day phrases ----

TEST(DaycountBusinessday, Phrases)
{
    // Found and a record are separate answers. A bare 30360 and NONE are recognised but give no
    // record, BOND 30360 gives one, and an unknown word is not found and stays unread.
    struct Row {
        const char *text;
        bool daycount;
        int found;
        int method; // -1: no record
        int ndays;
        const char *rest;
    } rows[] = {
        {"30360", true, 1, -1, 0, ""},
        {"BOND 30360", true, 1, DAYCOUNT_30360, 0, ""},
        {"ACTUAL360 X", true, 1, DAYCOUNT_ACTUAL360, 0, " X"},
        {"XYZ", true, 0, -1, 0, "XYZ"},
        {"NONE", false, 1, -1, 0, ""},
        {"XYZ", false, 0, -1, 0, "XYZ"},
        {"BUSINESS_DAY FOLLOWING", false, 1, BDAY_FOLLOWING, 0, ""},
        {"OFFSET 2", false, 1, BDAY_OFFSET, 2, ""},
        {"LATER_OF (FOLLOWING, OFFSET 2)", false, 1, BDAY_COMBINATION, 0, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        BlockDeal d(r.text);
        CMO *cmop = d.deal.cmop;
        // Starting from -1 shows up a reader that returns without setting the answer, since 0 and
        // 1 are both real results.
        int found = -1;
        DAYCOUNT *dcp = nullptr;
        BUSINESSDAY *bdp = nullptr;
        ASSERT_EQ(d.deal.trapped([&] {
            if (r.daycount) dcp = cmo_pars_daycount(cmop, nullptr, 0, &found);
            else bdp = cmo_pars_businessday(cmop, 0, &found);
        }),
                  0)
            << d.deal.msg();
        EXPECT_EQ(found, r.found);
        const int method = r.daycount ? (dcp ? dcp->daycount_method : -1) : (bdp ? bdp->bday_method : -1);
        EXPECT_EQ(method, r.method);
        // In a combination bday_ndays is not a day count but the number of the rule in the
        // environment, so it is checked on its own below.
        if (bdp && r.method != BDAY_COMBINATION) { EXPECT_EQ(bdp->bday_ndays, r.ndays); }
        if (bdp && r.method == BDAY_COMBINATION) {
            // A combination is a chain of components. The first, FOLLOWING, opens it as SEQ, and
            // OFFSET 2 is joined to it by LATER_OF with its 2 days held in its own rule.
            ASSERT_NE(bdp->bday_comps, nullptr);
            ASSERT_NE(bdp->bday_comps->bdcomp_next, nullptr);
            EXPECT_EQ(bdp->bday_comps->bdcomp_kind, BDAY_COMB_SEQ);
            EXPECT_EQ(bdp->bday_comps->bdcomp_next->bdcomp_kind, BDAY_COMB_LATER_OF);
            EXPECT_EQ(bdp->bday_comps->bdcomp_next->bdcomp_bdayp->bday_ndays, 2);
            EXPECT_EQ(bdp->bday_ndays, 0); // the first combined rule of the environment
        }
        EXPECT_EQ(d.deal.rest(), r.rest);
        // In each row at least one of the two pointers is still null, so both calls are also made
        // with nothing to free.
        cmo_free_daycountp(cmop, &dcp);
        cmo_free_businessdayp(cmop, &bdp);
    }
}

TEST(DaycountBusinessday, Failures)
{
    struct Row {
        const char *text, *message;
    } rows[] = {
        {"SEQ (FOLLOWING)", "businessday SEQ must have 2 or more components"},
        {"LATER_OF (FOLLOWING, XYZ)", "Incorrect syntax at \"XYZ)\". Not a valid keyword"},
        {"ACTUAL360 FOR 1", "For deal TESTDEAL incorrect DAYCOUNT keyword with FOR"},
        {"ACTUAL360 FOR 12", "Final vector value must be constant"},
        // A number no int can hold, where a method belongs, is refused.
        {"ACTUAL365 FOR 1 10000000000000000000000000000000000000000 40",
         "For deal TESTDEAL DAYCOUNT scenario value 1e+40 is not a day count"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        BlockDeal d(r.text);
        CMO *cmop = d.deal.cmop;
        // No found pointer is passed here, so the failure has to come out as a raise. The leading
        // ACTUAL picks the day-count reader; the other rows go to the business-day reader.
        EXPECT_NE(d.deal.trapped([&] {
            if (!strncmp(r.text, "ACTUAL", 6)) cmo_pars_daycount(cmop, nullptr, 1, nullptr);
            else cmo_pars_businessday(cmop, 1, nullptr);
        }),
                  0);
        EXPECT_EQ(d.deal.msg(), r.message);
    }
}

// ---- Display names ----

TEST(BlockNames, DisplayNameByPosition)
{
    BlockDeal d("");
    d.tranche("A1", 2, 1);
    d.tranche("B", 1, 3);
    // A tranche with several blocks shows the place of the block within it, and one with a single
    // block shows its bare name. Block 9 belongs to no tranche and gets a name made from its
    // number, so a message can be written for any number.
    EXPECT_STREQ(dbgname_from_blockno(d.deal.cmop, 2), "\"A1#2\"");
    EXPECT_STREQ(dbgname_from_blockno(d.deal.cmop, 3), "\"B\"");
    EXPECT_STREQ(dbgname_from_blockno(d.deal.cmop, 9), "\"Block 9\"");
}

// ---- USE shares, kind and credit-support flags ----

TEST(BlockKeys, UseSharesScaleByTheOriginalBalance)
{
    // Amounts are divided by the original balance, percentages by 100, so USE 25 on a balance of
    // 100 and PCT 25 25 mean the same. An amount needs a real balance: a notional block is
    // refused, and 0.0001 counts as zero.
    struct Row {
        const char *record;
        int notional;
        double origbal;
        double prin, intr; // expected shares
        const char *message;
    } rows[] = {
        {"USE PO", 0, 100, 1.0, 0.0, ""},
        {"USE IO", 0, 100, 0.0, 1.0, ""},
        {"USE PCT 40 60", 0, 100, 0.4, 0.6, ""},
        {"USE PCT 40% 60%", 0, 100, 0.4, 0.6, ""}, // a written percent sign divides once
        {"USE ALL", 0, 100, 1.0, 1.0, ""},
        {"USE 25", 0, 100, 0.25, 0.25, ""},    // 25 / 100
        {"USE 25 PO", 0, 100, 0.25, 0.0, ""},
        {"USE 0", 0, 100, 1.0, 1.0, ""},       // no scaling at 0
        {"USE PCT 100 100", 1, 100, 1.0, 1.0, ""},
        {"USE 100", 1, 100, 0, 0, "Can't use notional original balance for BLOCK USE $amt syntax. Try BLOCK USE PCT .. .."},
        {"USE 10", 0, 0.0001, 0, 0, "Can't use $0 original balance for BLOCK USE $amt syntax. Try BLOCK USE PCT .. .."},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.record);
        BlockDeal d(r.record);
        TRANCHE *t = d.tranche("A", 1, 1);
        BLOCK *b = d.block(t);
        b->pb_origbal = r.origbal;
        b->pb_notional_kind = (unsigned char)r.notional;
        d.deal.cmop->cmo_first_blkp = b;
        d.deal.cmop->cmo_nblocks = 1;
        const int rc = d.read(b, nullptr, t);
        // The block belongs to the test, so the deal must let go of it before it is torn down.
        // This stands right after the read because the code below may leave the loop body early.
        d.deal.cmop->cmo_first_blkp = nullptr;
        if (r.message[0]) {
            EXPECT_NE(rc, 0);
            EXPECT_EQ(d.deal.msg(), r.message);
            continue;
        }
        ASSERT_EQ(rc, 0) << d.deal.msg();
        // The shares started at 1.0 each, so USE PO shows by setting the interest share to 0 and
        // leaving the principal share alone.
        EXPECT_DOUBLE_EQ(t->t_block_list->trblk_prin_share, r.prin);
        EXPECT_DOUBLE_EQ(t->t_block_list->trblk_int_share, r.intr);
    }
}

TEST(BlockKeys, UseOfAnotherTranchesBlock)
{
    // The record starts after the word USE because pars_blk_use is called directly. Tranche B
    // holds blocks 2 and 3, so "B#2" is its second block, number 3 in the deal.
    BlockDeal d("PCT 50 50 OF \"B#2\"");
    d.tranche("A", 1, 1);
    d.tranche("B", 2, 2);
    BLOCK_REF entry{};
    entry.trblk_prin_share = entry.trblk_int_share = 1.0;
    ASSERT_EQ(d.deal.trapped([&] { pars_blk_use(d.deal.cmop, &entry, 1); }), 0) << d.deal.msg();
    EXPECT_EQ(entry.trblk_blockno, 3);
    EXPECT_DOUBLE_EQ(entry.trblk_prin_share, 0.5);
    EXPECT_DOUBLE_EQ(entry.trblk_int_share, 0.5);
}

TEST(BlockKeys, KindAndCreditSupportFlags)
{
    struct Row {
        const char *record;
        int notional;
        unsigned flags;     // pb_flags after the block
        int counts;         // pb_counts_for_support
        char no_neg;
    } rows[] = {
        {"NO_SUPPORT_BALANCE", 0, 0x03, 1, 0},
        {"EXCLUDE_FROM_CREDSUPP NO_NEG_SPREAD", 0, 0x03, 1, 'S'},
        {"OUTSIDE_OF_DEAL INCLUDE_IN_CREDSUPP NO_NEG_SPREAD NO_NEG_ACCOUNT", 0, 0x00, 0, 'A'},
        {"NO_NEG_COLL_I", 1, 0x01, 1, 'I'},                 // a notional block leaves the support balance
        {"INCLUDE_IN_CREDSUPP", 1, 0x00, 1, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.record);
        BlockDeal d(r.record);
        TRANCHE *t = d.tranche("A", 1, 1);
        BLOCK *b = d.block(t);
        // The mark is set by hand so that OUTSIDE_OF_DEAL can be seen to clear it; the other rows
        // must leave it at 1.
        b->pb_counts_for_support = 1;
        b->pb_notional_kind = (unsigned char)r.notional;
        ASSERT_EQ(d.read(b, nullptr, t), 0) << d.deal.msg();
        EXPECT_EQ(b->pb_flags & 0x03u, r.flags);
        EXPECT_EQ(b->pb_counts_for_support, r.counts);
        // The deal has one mode for these keywords, and a later one replaces an earlier:
        // NO_NEG_SPREAD followed by NO_NEG_ACCOUNT ends as 'A'.
        EXPECT_EQ(d.deal.cmop->cmo_no_neg_mode, r.no_neg);
    }
    BlockDeal d("COLLECTION FUNGIBLE NONFUNGIBLE WAC_IO NO_BUILD_TRANCHE NO_SUPPORT_COUPON");
    TRANCHE *t = d.tranche("A", 1, 1);
    BLOCK *b = d.block(t);
    ASSERT_EQ(d.read(b, nullptr, t), 0) << d.deal.msg();
    // Each keyword sets its own field to 1, so the six add up to 6. FUNGIBLE and NONFUNGIBLE do
    // not cancel each other here.
    EXPECT_EQ(b->pb_collection + b->pb_fungible + b->pb_nonfungible + b->pb_wac_io + b->pb_no_build_tranche +
                  b->pb_no_support_coupon,
              6);
}

// ---- Notional blocks ----

TEST(BlockKeys, NotionalKindsTargetsAndFrac)
{
    // The kind says how to read the reference: a tranche number for 2, a block number for 3, and
    // for a group the kind itself is 7 plus the group number. WITH NO switches the notional state
    // off again, flag included.
    struct Row {
        const char *record;
        int kind, ref;
        std::vector<int> refs; // the list up to its end mark
        double frac;
        unsigned flags;        // pb_flags & 0x03 after the block
    } rows[] = {
        {"NOTIONAL", 1, 0, {}, 1.0, 0x01},
        {"NOTIONAL WITH NO", 0, 0, {}, 1.0, 0x00},
        {"NOTIONAL WITH TRANCHE \"A\" & \"B\" FRAC 0.5", 2, -1, {1, 2}, 0.5, 0x01},
        {"NOTIONAL WITH TRANCHE \"B\"", 2, 2, {}, 1.0, 0x01},
        {"NOTIONAL WITH BLOCK \"B#1\"", 3, 2, {}, 1.0, 0x01},
        {"NOTIONAL WITH RULES", 4, 0, {}, 1.0, 0x01},
        {"NOTIONAL WITH GROUP 3", 10, 3, {}, 1.0, 0x01}, // 7 + 3
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.record);
        BlockDeal d(r.record);
        TRANCHE *a = d.tranche("A", 1, 1);
        d.tranche("B", 1, 2);
        // The counts are not kept by tranche(), so tests whose targets are looked up by number set
        // them here.
        d.deal.cmop->cmo_ntranches = 2;
        d.deal.cmop->cmo_nblocks = 2;
        BLOCK *b = d.block(a);
        ASSERT_EQ(d.read(b, nullptr, a), 0) << d.deal.msg();
        EXPECT_EQ(b->pb_notional_kind, r.kind);
        EXPECT_EQ(b->pb_notional_ref, r.ref);
        std::vector<int> refs;
        // A single target is held in pb_notional_ref with no list. Several targets set that field
        // to -1 and go into a list ended by a negative number, so a reader of the list must test
        // the pointer first.
        for (int i = 0; b->pb_notional_refs && b->pb_notional_refs[i] >= 0; i++) refs.push_back(b->pb_notional_refs[i]);
        EXPECT_EQ(refs, r.refs);
        EXPECT_EQ(b->pb_notional_frac, r.frac);
        EXPECT_EQ(b->pb_flags & 0x03u, r.flags);
    }
}

TEST(BlockKeys, NotionalFormulasAndErrors)
{
    {
        BlockDeal d("NOTIONAL WITH FORMULA 100;");
        TRANCHE *a = d.tranche("A", 1, 1);
        BLOCK *b = d.block(a);
        ASSERT_EQ(d.read(b, nullptr, a), 0) << d.deal.msg();
        // The same words fill different fields: a lone formula after NOTIONAL is the end balance,
        // after NOTIONAL COUPON_BAL the begin balance. Swapping them would change the balance the
        // formula stands for.
        EXPECT_NE(b->pb_notional_end_exprp, nullptr); // one formula is END for NOTIONAL
        EXPECT_EQ(b->pb_notional_begin_exprp, nullptr);
    }
    {
        BlockDeal d("NOTIONAL COUPON_BAL WITH FORMULA 100;");
        TRANCHE *a = d.tranche("A", 1, 1);
        BLOCK *b = d.block(a);
        ASSERT_EQ(d.read(b, nullptr, a), 0) << d.deal.msg();
        EXPECT_EQ(b->pb_coupon_bal_notional_kind, 5);
        // COUPON_BAL has a kind of its own, so the block as a whole stays non-notional.
        EXPECT_EQ(b->pb_notional_kind, 0);
        EXPECT_NE(b->pb_notional_begin_exprp, nullptr); // and BEGIN for COUPON_BAL
    }
    // 99 targets fit the list with its end mark; the 100th is refused.
    auto list = [](int n) {
        std::string s = "NOTIONAL WITH TRANCHE \"A\"";
        // The same tranche is repeated because the limit counts written targets, not different
        // ones.
        for (int i = 1; i < n; i++) s += " & \"A\"";
        return s;
    };
    // Naming the own tranche passes, as the 99 targets show, but naming the own block is refused.
    // Group 92 is refused from level 12 on, while 249 is refused even at level 0.
    struct Row {
        std::string record;
        int level;
        const char *message;
    } rows[] = {
        {list(99), 0, ""},
        {list(100), 0, "Number of notional tranches exceeds memory allocated for them.  Increase MAX_N_NOTIONAL_WITH_TRANCHES"},
        {"NOTIONAL WITH BLOCK \"A#1\"", 0, "For deal TESTDEAL tranche/block \"A\" is not allowed to be NOTIONAL WITH itself"},
        {"NOTIONAL WITH DEAL BALANCE_LIMIT 5;", 0, "BALANCE_LIMIT allowed only with NOTIONAL with SCHEDULE"},
        {"NOTIONAL WITH GROUP 249", 0, "Error: Max notional group number is 91"}, // 7 + 249 wraps the byte
        {"NOTIONAL WITH GROUP 92", 12, "Error: Max notional group number is 91"},
        {"NOTIONAL WITH GROUP 92", 11, ""},
        {"NOTIONAL WITH BOGUS", 0, "Incorrect syntax at \"BOGUS\". Not a valid keyword"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.record.substr(0, 60));
        BlockDeal d(r.record, r.level);
        TRANCHE *a = d.tranche("A", 1, 1);
        // One tranche and one block are enough here, since the targets that are looked up all
        // belong to A.
        d.deal.cmop->cmo_ntranches = 1;
        d.deal.cmop->cmo_nblocks = 1;
        const int rc = d.read(d.block(a), nullptr, a);
        EXPECT_EQ(rc != 0, r.message[0] != 0) << d.deal.msg();
        if (r.message[0]) {
            EXPECT_EQ(d.deal.msg(), r.message);
        }
    }
}

// NOTIONAL WITH SCHEDULE names a schedule of the deal and records the
// balance-schedule rule context (9150) for it; a schedule already used as a
// balance schedule (9150 or 9151) keeps its context, one used in another
// context is refused.
TEST(BlockKeys, NotionalWithScheduleRecordsTheRuleContext)
{
    struct Row {
        const char *record;
        int ruletype_before, ruletype_after;
        const char *message;
    } rows[] = {
        {"NOTIONAL WITH SCHEDULE 1", 0, 9150, ""},
        {"NOTIONAL WITH SCHEDULE BEGIN 1", 9150, 9150, ""},
        {"NOTIONAL WITH SCHEDULE 1", 9151, 9151, ""},
        {"NOTIONAL WITH SCHEDULE 1", 9152, 9152, "Schedule # 1 used in different rule contexts."},
        {"NOTIONAL WITH SCHEDULE 2", 0, 0, "Referenced schedule \"2\" is not declared yet "},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.record);
        BlockDeal d(r.record);
        TRANCHE *a = d.tranche("A", 1, 1);
        CMO *cmop = d.deal.cmop;
        cmop->cmo_ntranches = 1;
        cmop->cmo_nblocks = 1;
        SCHED sched;
        memset(&sched, 0, sizeof sched);
        // Schedules are found by sched_no, so with number 1 declared a reference to 2 counts as
        // not declared yet.
        sched.sched_no = 1;
        sched.sched_ruletype = r.ruletype_before;
        cmop->cmo_vsched = &sched;
        cmop->cmo_nschedules = 1;
        BLOCK *b = d.block(a);
        const int rc = d.read(b, nullptr, a);
        EXPECT_EQ(rc != 0, r.message[0] != 0) << d.deal.msg();
        EXPECT_EQ(d.deal.msg(), r.message);
        // A refused reference must leave the schedule as it was: 9152 stays 9152.
        EXPECT_EQ(sched.sched_ruletype, r.ruletype_after);
        if (!r.message[0]) {
            EXPECT_EQ(b->pb_notional_kind, 6);
            EXPECT_EQ(b->pb_notional_schedno, 1);
            // BEGIN picks the schedule's balance at the start of the period; without it the mark
            // stays 0.
            EXPECT_EQ(b->pb_notional_sched_begin, strstr(r.record, "BEGIN") ? 1 : 0);
        }
        cmop->cmo_vsched = nullptr; // the schedule is the test's; the vector by number the deal's
    }
}

TEST(BlockKeys, NotionalWithChainsBackToTheTranche)
{
    // A's block is notional with B, B's with A: checking A's block finds A.
    BlockDeal d("", 12);
    // The check reports instead of failing, so its messages are collected and counted.
    d.deal.collect();
    TRANCHE *a = d.tranche("A", 1, 1);
    TRANCHE *b = d.tranche("B", 1, 2);
    d.deal.cmop->cmo_ntranches = 2;
    d.deal.cmop->cmo_nblocks = 2;
    BLOCK *ba = d.block(a), *bb = d.block(b);
    // Kind 2 makes the references tranche numbers: A points to 2 and B back to 1, which closes the
    // circle.
    ba->pb_notional_kind = bb->pb_notional_kind = 2;
    ba->pb_notional_ref = 2;
    bb->pb_notional_ref = 1;
    cm_check_notional_with_recursive(d.deal.cmop, ba, 1);
    ASSERT_EQ(d.deal.messages.size(), 1u);
    EXPECT_EQ(d.deal.messages[0], "For deal TESTDEAL tranche/block A is NOTIONAL WITH another tranche that itself is notional with A");
    // A chain that does not come back: nothing.
    d.deal.messages.clear();
    // With kind 0 B is an ordinary block and the walk ends there, although its reference still
    // holds 1. The kind, not the reference, decides whether the chain goes on.
    bb->pb_notional_kind = 0;
    cm_check_notional_with_recursive(d.deal.cmop, ba, 1);
    EXPECT_TRUE(d.deal.messages.empty());
}

// ---- Shortfall, balance and life keywords ----

TEST(BlockKeys, ShortfallBalanceAndLifeKeywords)
{
    BlockDeal d("INTSHORT_CAP 0 INTBAL_DELAY 1 FACTOR 0.75 NO_CLEANUP MAY_RESURRECT_BY_RPL SURPLUS AT_DEAL_PAYDOWN "
                "ACCRUE_ON_NONPAY_BALRED PAY_INT_ON_NONPAY_BALRED",
                10);
    d.deal.collect();
    // The second block is for the rows below, which need a deal that already has its SURPLUS
    // block.
    TRANCHE *a = d.tranche("A", 2, 1);
    BLOCK *b = d.block(a);
    ASSERT_EQ(d.read(b, nullptr, a), 0) << d.deal.msg();
    CMO *cmop = d.deal.cmop;
    EXPECT_EQ(b->pb_intshort_cap, 1.234567e-14); // a given 0 differs from none
    EXPECT_EQ(b->pb_intbal_delay, 1);
    // One FACTOR sets the current, the settlement and the third factor alike, so none of them
    // keeps an older value.
    EXPECT_DOUBLE_EQ(b->pb_factor, 0.75);
    EXPECT_DOUBLE_EQ(b->pb_settle_factor, 0.75);
    EXPECT_DOUBLE_EQ(b->pb_cdu_factor, 0.75);
    EXPECT_EQ(b->pb_no_cleanup + b->pb_may_resurrect_by_rpl, 2);
    EXPECT_EQ(cmop->cmo_resurrect_by_rpl, 2);
    EXPECT_EQ(cmop->cmo_surplus_blockno, 1);
    EXPECT_EQ(cmop->cmo_surplus_at_deal_paydown, 1);
    EXPECT_EQ(b->pb_nonpay_balred_mode, 2); // the later keyword wins, after the message
    ASSERT_EQ(d.deal.messages.size(), 1u);
    EXPECT_EQ(d.deal.messages[0], "ACCRUE_ON_NONPAY_BALRED and PAY_INT_ON_NONPAY_BALRED can't be used on same block");

    // One SURPLUS block per deal; INTBAL_DELAY 2 is not built.
    struct Row {
        const char *record, *message;
    } rows[] = {{"SURPLUS_EXPECTED", "Multiple surplus blocks not allowed"},
                {"INTBAL_DELAY 2", "INTBALDELAY > 1  is not implemented "}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.record);
        // Only the record changes. The deal keeps what the first read left in it, and that is why
        // a second surplus block is refused.
        d.deal.set_record(r.record);
        d.deal.messages.clear();
        d.deal.trapped([&] { cmo_pars_blk_keys(cmop, d.block(a, 2), nullptr, a, BLKKEYS_TO_END); });
        ASSERT_FALSE(d.deal.messages.empty());
        EXPECT_EQ(d.deal.messages.front(), r.message); // collected fatal raises return
    }
}

} // namespace

namespace {

TEST(BlockKeys, ShortfallCompoundingStartBalanceAndIntrinsicRatio)
{
    // The semicolons end the expressions; without them the next keyword would be read as part of
    // the formula. INTEREST is given twice, as AMT and later as RESULT, to draw the one expected
    // message.
    BlockDeal d("SHORTFALL_COMPOUND INTEREST AMT 2 * 3; SHORTFALL_COMPOUND_RATE INTEREST_LOSS 1.5; "
                "SHORTFALL_COMPOUND_RATE WDBALINT 4; SHORTFALL_COMPOUND INTEREST RESULT 7; "
                "CDU_STARTBAL OVERRIDE 1000 * 2; INTRINSIC_BALANCE_RATIO CONSTANT 0.5",
                12);
    d.deal.collect();
    TRANCHE *a = d.tranche("A", 2, 1);
    BLOCK *b = d.block(a);
    ASSERT_EQ(d.read(b, nullptr, a), 0) << d.deal.msg();
    CMO *cmop = d.deal.cmop;
    // INTEREST_LOSS is kind 0 and INTEREST kind 1: table order decides.
    EXPECT_EQ(b->pb_shortfall_compound_type[0], 0);
    // RATE is type 0, the same as an untouched field, so the expression pointer is what shows that
    // the kind was given at all.
    EXPECT_NE(b->pb_shortfall_compound_exprp[0], nullptr);
    EXPECT_EQ(b->pb_shortfall_compound_type[1], 2); // the second INTEREST replaced the first
    EXPECT_NE(b->pb_shortfall_compound_exprp[1], nullptr);
    // WDBALINT has slot 11 and accepts the RATE form alone; the first row below tries AMT and is
    // refused.
    EXPECT_EQ(b->pb_shortfall_compound_type[11], 0);
    EXPECT_NE(b->pb_shortfall_compound_exprp[11], nullptr);
    ASSERT_EQ(d.deal.messages.size(), 1u);
    EXPECT_EQ(d.deal.messages[0], "For deal TESTDEAL tranche/block \"A#1\" multiple expressions given for SHORTFALL_COMPOUND INTEREST");
    EXPECT_EQ(b->pb_cdu_startbal_override, 1);
    // The start balance is kept as parsed tokens for later use, and the deal is marked as having
    // one so that code working on the whole deal can tell without a search.
    EXPECT_NE(b->pb_cdu_startbal_toptkn, nullptr);
    EXPECT_EQ(cmop->cmo_has_cdu_startbal, 1);
    ASSERT_NE(b->pb_intrinsic_bal_ratio, nullptr);
    EXPECT_EQ(b->pb_intrinsic_bal_ratio->ibr_kind, IBR_CONSTANT);
    EXPECT_EQ(b->pb_intrinsic_bal_ratio->ibr_value, 0.5);

    // These records are read into the same block as before. That matters for
    // INTRINSIC_BALANCE_RATIO, which is refused as a second definition whatever its value.
    struct Row {
        const char *record, *message;
    } rows[] = {{"SHORTFALL_COMPOUND WDBALINT AMT 1", "WDBALINT only allows SHORTFALL_COMPOUND RATE"},
                {"INTRINSIC_BALANCE_RATIO CONSTANT 2", "INTRINSIC_BALANCE_RATIO already defined for block 1"},
                {"SHORTFALL_COMPOUND BOGUS RATE 1", "Not a valid keyword"},
                {"SHORTFALL_COMPOUND INTEREST SUM 1", "Not a valid keyword"}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.record);
        d.deal.set_record(r.record);
        d.deal.messages.clear();
        d.deal.trapped([&] { cmo_pars_blk_keys(cmop, b, nullptr, a, BLKKEYS_TO_END); });
        ASSERT_FALSE(d.deal.messages.empty());
        // A part of the message is enough here, because the full text also quotes the place in the
        // record where reading stopped.
        EXPECT_NE(d.deal.messages.front().find(r.message), std::string::npos) << d.deal.messages.front();
    }
}

} // namespace
