// Block lines of TRANCHE records on tranches made in code: the new block's
// balance, coupon, delay and lag, the first block's DELAY rule, REPLACE
// with too few and too many lines, and the old block list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmorecords.h"
#include "engine/records/blocks/cmopars2.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/deal_record.h"
#include "support/deal_text.h"
#include "sys/commutil_mem.h"

namespace {

using testsupport::OneRecordDeal;

// Takes the memory from the deal's own allocator and casts it; no constructor runs, so T has to be
// a plain record such as TRANCHE. The caller gets a reference and does not free it.
template <class T>
T &deal_record(CMO *cmop)
{
    return *(T *)norvasys_sizemalloc_exact(sizeof(T), &cmop->cmo_sys, nullptr);
}

// The tranches and the blocks the parser makes are the deal's; the
// fixture releases them before the deal.
struct BlockLines {
    // Declared first because the members below are initialised from it in this order: cmop from
    // deal, then both tranches from cmop. It is also destroyed last, after the destructor body has
    // used cmop.
    OneRecordDeal deal{""};
    CMO *cmop = deal.cmop;
    TRANCHE &tr0 = deal_record<TRANCHE>(cmop), &tr = deal_record<TRANCHE>(cmop);
    // A member and not a local of parse(), so the buffer given to start_memory_text still exists
    // when at_hand() reads the cursor after parse() has returned.
    std::string text;
    // Set only when the block reader returns normally: 1 after Block lines, 0 after an old block
    // list. If the reader raises, it stays -1.
    int result = -1;

    BlockLines()
    {
        strcpy(tr.t_name, "A");
        // tr0 takes the residual's place at the head of the list. It is linked but not counted, so
        // cmo_ntranches is 1 although the list holds two records.
        tr.t_trancheno = 1, tr0.t_next = &tr;
        tr.t_decl_state = TRANCHE_DECL_RECORD;
        cmop->cmo_first_trp = &tr0, cmop->cmo_ntranches = 1;
    }
    ~BlockLines() { cm_free_declared_tranches(cmop); }
    // The lines after the tranche line; returns the raise code (0 none).
    int parse(const std::string &lines, int replace = 0)
    {
        // The "! END" record gives the block reader something to stop at. It must still be unread
        // afterwards, which the first test checks through at_hand().
        text = "! TRANCHE \"A\"\n" + lines + "! END\n";
        testsupport::start_memory_text(cmop, text.data(), text.size());
        cm_rdrec_v3(cmop, 1, 3, nullptr);
        return deal.trapped([&] { result = cm_pars_tranche_blocks(cmop, &tr, replace); });
    }
    std::string at_hand() const { return cmop->cmo_pars_status.cmo_pars_cursorp; }
};

TEST(TrancheBlockLines, OneBlockLineMakesBlockOne)
{
    BlockLines b;
    ASSERT_EQ(b.parse("   Block  $ 6000000.00 at 5.500000000  Delay 24  Dated 20200101  Next 20200225\n"), 0)
        << b.deal.msg();
    EXPECT_EQ(b.result, 1);
    EXPECT_EQ(b.cmop->cmo_nblocks, 1);
    ASSERT_NE(b.tr.t_block_list, nullptr);
    BLOCK *blkp = b.tr.t_block_list->trblk_blkp;
    // The same BLOCK is reached two ways: through the tranche's BLOCK_REF entry and as the head of
    // the deal's block list.
    ASSERT_EQ(blkp, b.cmop->cmo_first_blkp);
    EXPECT_EQ(blkp->pb_blockno, 1);
    EXPECT_EQ(blkp->pb_trp, &b.tr);
    EXPECT_EQ(blkp->pb_origbal, 6000000.0);
    EXPECT_EQ(blkp->pb_balance, 6000000.0);
    EXPECT_EQ(blkp->pb_orig_coupon, 5.5);
    EXPECT_EQ(blkp->pb_coupon, 5.5);
    EXPECT_EQ(blkp->pb_delay_days, 24);
    EXPECT_EQ(blkp->pb_dated_date, 20200101);
    EXPECT_EQ(blkp->pb_factor, 1.0);
    // Monthly, and 24 days back from 25 February on 30/360 is 1 February:
    // no whole month, so the lag is the interval alone.
    EXPECT_EQ(blkp->pb_lag_months, 1);
    EXPECT_EQ(b.tr.t_block_list->trblk_prin_share, 1.0);
    // rfind with position 0 can match only at the start, so this is a "begins with" test; the
    // messages below are compared the same way.
    EXPECT_EQ(b.at_hand().rfind("! END", 0), 0u);
}

// A CLOSING balance and coupon replace the ones before them when the deal is
// opened other than as a new deal (mode 0), as its CLOSING sections are read.
TEST(TrancheBlockLines, ClosingBalanceAndCoupon)
{
    const struct {
        // Modes 1 and 7 take the CLOSING figures, mode 0 the plain ones. The line read is the same
        // for all three rows.
        int mode;
        double balance, coupon;
    } rows[] = {{0, 6000000.0, 5.5}, {1, 5900000.0, 5.25}, {7, 5900000.0, 5.25}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.mode);
        BlockLines b;
        // Has to be set before parse(), since the choice between the two balances is made while
        // the line is read.
        b.cmop->cmo_deal_mode = r.mode;
        ASSERT_EQ(b.parse("   Block  $ 6000000.00 CLOSING 5900000 at 5.5 CLOSING 5.25  Delay 24  Dated 20200101  Next 20200225\n"),
                  0)
            << b.deal.msg();
        BLOCK *blkp = b.cmop->cmo_first_blkp;
        ASSERT_NE(blkp, nullptr);
        // The chosen figure becomes the original balance as well as the current one: in mode 1
        // both are 5900000 and nothing of the 6000000 is kept here.
        EXPECT_EQ(blkp->pb_origbal, r.balance);
        EXPECT_EQ(blkp->pb_balance, r.balance);
        EXPECT_EQ(blkp->pb_orig_coupon, r.coupon);
        EXPECT_EQ(blkp->pb_coupon, r.coupon);
        EXPECT_EQ(blkp->pb_delay_days, 24); // the keywords after the coupon are read
    }
}

TEST(TrancheBlockLines, LagCountsTheMonthsTheDelayMovesBack)
{
    BlockLines b;
    // 30 days back from 15 March on 30/360 is 15 February: one month more.
    ASSERT_EQ(b.parse(" Block $ 100 at 5 Delay 30 Dated 20200101 Next 20200315\n"), 0) << b.deal.msg();
    // One month for the payment interval plus the one month the delay moves back gives 2. The
    // deal's maximum lag follows, as this is its only block.
    EXPECT_EQ(b.cmop->cmo_first_blkp->pb_lag_months, 2);
    EXPECT_EQ(b.cmop->cmo_max_lag_months, 2);
}

TEST(TrancheBlockLines, FactorScalesTheCurrentBalance)
{
    BlockLines b;
    ASSERT_EQ(b.parse(" Block $ 1000 at 5 Delay 0 Dated 20200101 Next 20200225 FACTOR 0.25\n"), 0) << b.deal.msg();
    // FACTOR leaves the original balance at 1000 and scales only the current one: 1000 * 0.25 =
    // 250.
    EXPECT_EQ(b.cmop->cmo_first_blkp->pb_origbal, 1000.0);
    EXPECT_EQ(b.cmop->cmo_first_blkp->pb_balance, 250.0);
}

TEST(TrancheBlockLines, Refusals)
{
    struct Case {
        const char *lines;
        int replace;
        // How many blocks the tranche has before the read. With 0 the line read is the deal's
        // first block, which is what the DELAY case depends on; the REPLACE cases set it against
        // the number of lines given, one line for 2 blocks and two lines for 1.
        int existing_blocks;
        const char *message;
    } cases[] = {
        {" Block $ 100 at 5 Dated 20200101 Next 20200225\n", 0, 0, "First block needs explicit DELAY"},
        {" Block $ 100 Delay 0 Dated 20200101 Next 20200225\n", 0, 0,
         "Block must FLOAT for calculated initial coupon. Otherwise specify AT explicit rate."},
        {" Block $ 100 at 5 Delay 0 Dated 20200101 Next 20200225\n", 1, 2, "Didn't REPLACE enough blocks of tranche A"},
        {" Block $ 100 at 5 Delay 0 Dated 20200101 Next 20200225\n Block $ 100 at 5\n", 1, 1,
         "Can't REPLACE more blocks than in original tranche: A"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        BlockLines b;
        // Zeroed, so the last block and the last entry end their lists with null links. Both
        // arrays are declared after b and are therefore gone before b's destructor runs.
        BLOCK blocks[2]{};
        BLOCK_REF entries[2]{};
        for (int i = 0; i < c.existing_blocks; i++) {
            blocks[i].pb_blockno = entries[i].trblk_blockno = i + 1;
            entries[i].trblk_blkp = &blocks[i];
            if (i) blocks[i - 1].pb_next = &blocks[i], entries[i - 1].trblk_next = &entries[i];
        }
        if (c.existing_blocks) {
            b.tr.t_block_list = entries, b.tr.t_nblocks = (int16_t)c.existing_blocks;
            b.cmop->cmo_first_blkp = blocks, b.cmop->cmo_nblocks = c.existing_blocks;
        }
        EXPECT_NE(b.parse(c.lines, c.replace), 0);
        EXPECT_EQ(b.deal.msg().rfind(c.message, 0), 0u) << b.deal.msg();
        // The deal must let go of these stack records before the fixture releases its tranches;
        // otherwise it would be left with pointers to arrays that no longer exist.
        if (c.existing_blocks) { // the test's own
            b.tr.t_block_list = nullptr;
            b.cmop->cmo_first_blkp = b.cmop->cmo_last_blkp = nullptr;
        }
    }
}

// A block read again under REPLACE keeps none of the collection and
// fungibility marks its first reading gave it.
TEST(TrancheBlockLines, ReplaceClearsCollectionAndFungibleMarks)
{
    BlockLines b;
    BLOCK block{};
    BLOCK_REF entry{};
    block.pb_blockno = entry.trblk_blockno = 1;
    entry.trblk_blkp = &block;
    // All three marks start at 1, so the zeros expected below can only come from the read itself.
    block.pb_collection = block.pb_fungible = block.pb_nonfungible = 1;
    b.tr.t_block_list = &entry, b.tr.t_nblocks = 1;
    b.cmop->cmo_first_blkp = b.cmop->cmo_last_blkp = &block, b.cmop->cmo_nblocks = 1;
    EXPECT_EQ(b.parse(" Block $ 100 at 5 Delay 0 Dated 20200101 Next 20200225\n", 1), 0) << b.deal.msg();
    EXPECT_EQ(block.pb_collection, 0);
    EXPECT_EQ(block.pb_fungible, 0);
    EXPECT_EQ(block.pb_nonfungible, 0);
    EXPECT_EQ(block.pb_origbal, 100.0);
    // Done while the block is still linked to the deal. Once the pointers below are cleared, the
    // fixture's release can no longer reach it.
    cmo_free_blkp_elements(b.cmop, &block);
    b.tr.t_block_list = nullptr; // the test's own
    b.cmop->cmo_first_blkp = b.cmop->cmo_last_blkp = nullptr;
}

TEST(TrancheBlockLines, OldBlockListGivesNumbersAndFractions)
{
    BlockLines b;
    // Third line: the delay. Then one line per block with its number, principal percent and
    // interest percent, up to the closing 99. "3 60 100" becomes block 3 with shares 0.6 and 1.0.
    // The deal has no block 3 or 4 here, and the read succeeds all the same.
    ASSERT_EQ(b.parse(" 20200101\n 0\n 24\n 3 60 100\n 4 40 0\n 99\n"), 0) << b.deal.msg();
    EXPECT_EQ(b.result, 0);
    EXPECT_EQ(b.tr.t_delay, 24);
    EXPECT_EQ(b.tr.t_nblocks, 2);
    const BLOCK_REF *ep = b.tr.t_block_list;
    ASSERT_NE(ep, nullptr);
    EXPECT_EQ(ep->trblk_blockno, 3);
    EXPECT_DOUBLE_EQ(ep->trblk_prin_share, 0.6);
    EXPECT_DOUBLE_EQ(ep->trblk_int_share, 1.0);
    ASSERT_NE(ep->trblk_next, nullptr);
    EXPECT_EQ(ep->trblk_next->trblk_blockno, 4);
    EXPECT_DOUBLE_EQ(ep->trblk_next->trblk_int_share, 0.0);

    BlockLines empty;
    // 99 directly after the delay leaves the list empty, which raises instead of giving a tranche
    // without blocks.
    EXPECT_NE(empty.parse(" 20200101\n 0\n 24\n 99\n"), 0);
    EXPECT_EQ(empty.deal.msg().rfind("Tranche has no block list A", 0), 0u) << empty.deal.msg();
}

} // namespace

namespace {

// Whole TRANCHE records read one after the other, as the dispatcher hands
// them over (the cursor past the record word).
struct TrancheRecords {
    OneRecordDeal deal{""};
    CMO *cmop = deal.cmop;
    std::string text;
    ~TrancheRecords() { cm_free_declared_tranches(cmop); }
    void start(const std::string &t)
    {
        text = t + "! END\n";
        testsupport::start_memory_text(cmop, text.data(), text.size());
        cm_rdrec_v3(cmop, 1, 3, nullptr);
    }
    // The record at hand; -1 when it raised.
    int next(TRANCHE **trpp)
    {
        // Steps over "!" and the record word, because cm_pars_tranche expects the cursor after
        // them. The results are not tested, so each call must be made with a TRANCHE record at
        // hand.
        pars_exact_char(cmop, '!');
        pars_maybe_word(cmop, "TRANCHE");
        int r = -1;
        if (deal.trapped([&] { r = cm_pars_tranche(cmop, trpp); })) return -1;
        return r;
    }
};

TEST(TrancheRecord, SequentialTrancheWithOneBlock)
{
    TrancheRecords t;
    t.start("! Tranche \"A\" SEQ\n"
            "   Block  $ 6000000.00 at 5.500000000  Delay 24  Dated 20200101  Next 20200225\n");
    TRANCHE *trp = nullptr;
    ASSERT_EQ(t.next(&trp), 1) << t.deal.msg();
    ASSERT_NE(trp, nullptr);
    EXPECT_STREQ(trp->t_name, "A");
    EXPECT_EQ(trp->t_trancheno, 1);
    EXPECT_STREQ(trp->t_type, "SEQ");
    EXPECT_EQ(trp->t_decl_state, TRANCHE_DECL_RECORD);
    EXPECT_EQ(trp->t_role, TRANCHE_ROLE_BOND);
    EXPECT_EQ(t.cmop->cmo_first_trp->t_trancheno, 0); // the residual heads the list
    EXPECT_EQ(t.cmop->cmo_first_trp->t_next, trp);
    EXPECT_EQ(t.cmop->cmo_first_blkp->pb_origbal, 6000000.0);
}

TEST(TrancheRecord, TwoTranchesOfTwoBlocksNumberBlocksInOrder)
{
    TrancheRecords t;
    t.start("! TRANCHE \"A\" SEQ\n"
            " Block $ 100 at 5 Delay 24 Dated 20200101 Next 20200225\n"
            " Block $ 200 at 5\n"
            "! TRANCHE \"B\" SEQ\n"
            " Block $ 300 at 6\n"
            " Block $ 400 at 6\n");
    TRANCHE *a = nullptr, *b = nullptr;
    ASSERT_EQ(t.next(&a), 1) << t.deal.msg();
    // No cm_rdrec_v3 is needed between the two calls: reading Block lines stops with the next "!"
    // record already at hand.
    ASSERT_EQ(t.next(&b), 1) << t.deal.msg();
    EXPECT_EQ(t.cmop->cmo_nblocks, 4);
    int no = 1;
    for (BLOCK *bp = t.cmop->cmo_first_blkp; bp; bp = bp->pb_next, no++) {
        EXPECT_EQ(bp->pb_blockno, no);
        EXPECT_EQ(bp->pb_origbal, 100.0 * no);
        EXPECT_EQ(bp->pb_trp, no <= 2 ? a : b);
        EXPECT_EQ(bp->pb_delay_days, 24); // copied from block 1
        EXPECT_EQ(bp->pb_dated_date, 20200101);
    }
    // One more than the last block number, so a chain that broke off early would fail here even if
    // every block visited was right.
    EXPECT_EQ(no, 5);
    // Block numbers run through the whole deal and do not restart per tranche: A has 1 and 2, so B
    // begins at 3.
    EXPECT_EQ(b->t_block_list->trblk_blockno, 3);
    EXPECT_EQ(b->t_trancheno, 2);
}

TEST(TrancheRecord, NamesTheResidualAndRefusesTwins)
{
    TrancheRecords t;
    t.start("! TRANCHE \"R\"\n 20200101\n 0\n 0\n 1 100 100\n 99\n"
            "! TRANCHE \"A\" SEQ\n Block $ 100 at 5 Delay 0 Dated 20200101 Next 20200225\n"
            "! TRANCHE \"A\" SEQ\n Block $ 100 at 5\n");
    TRANCHE *r = nullptr;
    EXPECT_EQ(t.next(&r), 0) << t.deal.msg();
    EXPECT_STREQ(r->t_name, "R");
    EXPECT_EQ(r->t_trancheno, 0);
    EXPECT_EQ(t.cmop->cmo_ntranches, 0); // the residual adds no tranche
    EXPECT_EQ(t.cmop->cmo_resid_declared, 1);
    // The old block list left the record after "99" at hand.
    cm_rdrec_v3(t.cmop, 1, 3, nullptr);
    TRANCHE *a = nullptr;
    ASSERT_EQ(t.next(&a), 1) << t.deal.msg();
    // The name is already taken by the tranche just read, so the second "A" raises and next()
    // gives -1.
    EXPECT_EQ(t.next(&a), -1);
    EXPECT_EQ(t.deal.msg().rfind("Tranche declared twice: A", 0), 0u) << t.deal.msg();
}

} // namespace

namespace {

TEST(TrancheRecord, MissingTypeAtTheExtendedLevel)
{
    TrancheRecords t;
    t.deal.set_level(12);
    // Messages are gathered in deal.messages from here on, and the missing type does not stop the
    // record: next() still returns 1.
    t.deal.collect();
    t.start("! TRANCHE \"A\"\n Block $ 100 at 5 Delay 0 Dated 20200101 Next 20200225\n");
    TRANCHE *trp = nullptr;
    EXPECT_EQ(t.next(&trp), 1);
    ASSERT_EQ(t.deal.messages.size(), 1u);
    EXPECT_EQ(t.deal.messages[0], "tranche A missing tranche type");
    EXPECT_EQ(t.deal.levels[0], 12);
}

TEST(TrancheRecord, CabTypeNeedsItsBasisAfterTheType)
{
    TrancheRecords t;
    t.start("! TRANCHE \"A\" CAB_SEQ\n Block $ 100 at 5 Delay 0 Dated 20200101 Next 20200225\n");
    TRANCHE *trp = nullptr;
    EXPECT_EQ(t.next(&trp), -1);
    EXPECT_EQ(t.deal.msg().rfind("CAB bonds must have CAB_BASIS after tranche type", 0), 0u) << t.deal.msg();
    // A second deal, since the first was left in the middle of a record by the raise. trp then
    // points into this one, which is still alive when the basis is checked.
    TrancheRecords ok;
    ok.start("! TRANCHE \"A\" CAB_SEQ CAB_BASIS 100\n Block $ 100 at 5 Delay 0 Dated 20200101 Next 20200225\n");
    EXPECT_EQ(ok.next(&trp), 1) << ok.deal.msg();
    EXPECT_EQ(trp->t_cab_basis, 100.0);
}


// A whole-loan deal's tranche record without a type: the message carries
// the examples of good types in place of its "%s".
TEST(TrancheRecord, WholeLoanTrancheWithoutTypeNamesGoodTypes)
{
    TrancheRecords t;
    // Set before the record is read. In this category a missing type raises and ends the record,
    // where the level 12 test above only gets a message.
    t.cmop->cmo_category = CMO_CATEGORY_WL;
    t.start("! TRANCHE \"A\"\n Block $ 100 at 5 Delay 0 Dated 20200101 Next 20200225\n");
    TRANCHE *trp = nullptr;
    EXPECT_EQ(t.next(&trp), -1);
    EXPECT_EQ(t.deal.msg().rfind("Whole loan tranche needs a tranche type: "
                                 "eg: \"FIX_SEN\" \"FIX_MEZ_STP\" \"FLT_JUN\" \"FIX_RES\" \"NPR_NPR\"",
                                 0),
              0u)
        << t.deal.msg();
}

} // namespace
