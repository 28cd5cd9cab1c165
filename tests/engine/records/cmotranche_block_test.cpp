// BLOCK records of update files on a deal made in code: factor, amount and
// start-balance forms, the keywords after them, and a record naming an
// unknown tranche block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "engine/lang/cmopars.h"
#include "engine/load/cmorecords.h"
#include "engine/records/cmotranche.h"
#include "support/deal_record.h"
#include "support/deal_text.h"

namespace {

using testsupport::OneRecordDeal;

struct UpdateDeal {
    OneRecordDeal deal{"", 1};
    CMO *cmop = deal.cmop;
    TRANCHE tr0{}, tr{};
    BLOCK blk{};
    TR_BLKENTRY ent{};
    std::string text;

    UpdateDeal()
    {
        strcpy(tr.t_name, "A");
        tr.t_trancheno = 1, tr0.t_next = &tr;
        tr.t_nblocks = 1, tr.t_block_list = &ent;
        ent.trblk_blockno = 1, ent.trblk_blkp = &blk;
        blk.pb_blockno = 1, blk.pb_trp = &tr, blk.pb_origbal = 6000000.0;
        cmop->cmo_first_trp = &tr0, cmop->cmo_ntranches = 1;
        cmop->cmo_first_blkp = &blk, cmop->cmo_nblocks = 1;
        cmop->cmo_pars_cdu_date = 20200325;
        cmop->cmo_pars_status.cmo_pars_state = CMO_PARS_CDU;
    }
    // Reads the update text's first record and parses it as a block record.
    int parse(const std::string &record_text)
    {
        text = record_text + "! END\n";
        testsupport::start_memory_text(cmop, text.data(), text.size());
        cm_rdrec_v3(cmop, 1, 3, nullptr);
        pars_exact_char(cmop, '!');
        pars_maybe_word(cmop, "BLOCK");
        int r = -2;
        deal.trapped([&] { r = cm_cdu_pars_block(cmop); });
        return r;
    }
    std::string at_hand() const { return cmop->cmo_pars_status.cmo_pars_cursorp; }
};

TEST(CduBlock, FactorOfANamedBlockGivesItsBalance)
{
    UpdateDeal d;
    d.blk.pb_accum_shortfall[BLOCK_SHORTFALL_INTEREST] = 9; // cleared by the record
    d.blk.pb_accum_shortfall[11] = 7;                       // WDBALINT is kept
    EXPECT_EQ(d.parse("! BLOCK 1 \"A\"\n 0.916666666666667\n 20200425\n 0 0\n"), 1);
    EXPECT_DOUBLE_EQ(d.blk.pb_factor, 0.916666666666667);
    EXPECT_NEAR(d.blk.pb_balance, 5500000.0, 1e-6); // 6,000,000 * 11/12
    EXPECT_EQ(d.blk.pb_prev_factor, 1.0);
    EXPECT_EQ(d.blk.pb_accum_shortfall[BLOCK_SHORTFALL_INTEREST], 0);
    EXPECT_EQ(d.blk.pb_accum_shortfall[11], 7);
    EXPECT_EQ(d.cmop->cmo_not_at_factor1, 1);
    EXPECT_EQ(d.at_hand().rfind("!", 0), 0u); // the next record is at hand
}

TEST(CduBlock, AmountsKeywordsAndMarkers)
{
    struct Case {
        const char *factor_line;
        double origbal, factor, prev, cdu_coupon, nsint_full, nsint;
    } cases[] = {
        // AMT 250,000 of 1,000,000: factor 0.25.
        {" AMT 250000", 1e6, 0.25, 1.0, 0, 0, 0},
        {" $ 500000 PREV AMT 750000", 1e6, 0.5, 0.75, 0, 0, 0},
        // COUPON 0 stores the explicit zero; NSINT goes to NSINT_FULLPREPAY.
        {" 0.5 COUPON 0 ACCUM_SHORTFALL NSINT 12.5", 1e6, 0.5, 1.0, 1e-20, 12.5, 0},
        {" 0.5 PREV 0.6 COUPON 5.25 IDXDATE 20200301", 1e6, 0.5, 0.6, 5.25, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.factor_line);
        UpdateDeal d;
        d.blk.pb_origbal = c.origbal;
        EXPECT_EQ(d.parse(std::string("! BLOCK 1\n") + c.factor_line + "\n 20200425\n 0 0\n"), 1);
        EXPECT_DOUBLE_EQ(d.blk.pb_factor, c.factor);
        EXPECT_DOUBLE_EQ(d.blk.pb_balance, c.origbal * c.factor);
        EXPECT_DOUBLE_EQ(d.blk.pb_prev_factor, c.prev);
        EXPECT_EQ(d.blk.pb_cdu_coupon, c.cdu_coupon);
        EXPECT_EQ(d.blk.pb_accum_shortfall[BLOCK_SHORTFALL_NSINT_FULLPREPAY], c.nsint_full);
        EXPECT_EQ(d.blk.pb_accum_shortfall[BLOCK_SHORTFALL_NSINT], c.nsint);
    }
    UpdateDeal d;
    d.parse("! BLOCK 1\n 0.5 COUPON 5\n 20200425\n 0 0\n");
    EXPECT_EQ(d.blk.pb_coupon_index_date, 20200225); // the update date less a month
}

TEST(CduBlock, StartBalanceMarkerAndNegativeFactor)
{
    UpdateDeal d;
    d.deal.collect();
    d.blk.pb_startbal_expr = (EXPR)&d; // any formula: CDU_STARTBAL was given
    d.parse("! BLOCK 1\n STARTBAL_EXPR\n 20200425\n 0 0\n");
    EXPECT_EQ(d.blk.pb_factor, 1.234e-22);
    EXPECT_EQ(d.blk.pb_accr_factor, 0);
    EXPECT_TRUE(d.deal.messages.empty());
    d.blk.pb_startbal_expr = nullptr;
    d.parse("! BLOCK 1\n STARTBAL_EXPR\n 20200425\n 0 0\n");
    EXPECT_EQ(d.blk.pb_factor, 0);
    ASSERT_EQ(d.deal.messages.size(), 1u);
    EXPECT_EQ(d.deal.messages[0], "For deal TESTDEAL block 1 STARTBAL_EXPR used in CDU while CDI has not");
    d.parse("! BLOCK 1\n -0.2\n 20200425\n 0 0\n");
    ASSERT_EQ(d.deal.messages.size(), 2u);
    EXPECT_EQ(d.deal.messages[1], "Block 1 has negative factor of (-0.200000000000)");
    EXPECT_EQ(d.blk.pb_factor, 0);
    EXPECT_EQ(d.blk.pb_balance, 0);
}

// A negative update factor (or amount) where the deal's checking does not
// reach the factor check (level 0, or an old update file read at level 20 below
// level 20) is refused with the check's message instead of read as 0.
TEST(CduBlock, NegativeFactorIsRefusedWhereTheCheckDoesNotRun)
{
    struct Row {
        int level;
        bool old_file; // the update is older than the cut-off: its check level is 20
        bool refused;  // raised as fatal; else as the check, read as 0
    } rows[] = {{0, false, true}, {1, false, false}, {1, true, true}, {19, true, true}, {20, true, false}};
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.level) + (r.old_file ? " old" : ""));
        UpdateDeal d;
        d.deal.set_level(r.level);
        d.deal.collect();
        d.cmop->cmo_old_cdu_cutoff_date = r.old_file ? 20200401 : 20200301; // the update is of 20200325
        // A factor, and an amount of 6,000,000 x -0.2 on the block's 6,000,000.
        for (const char *line : {" -0.2", " AMT -1,200,000", " $ -1200000"}) {
            SCOPED_TRACE(line);
            d.deal.messages.clear();
            d.deal.levels.clear();
            const int rc = d.parse(std::string("! BLOCK 1\n") + line + "\n 20200425\n 0 0\n");
            ASSERT_EQ(d.deal.messages.size(), 1u);
            EXPECT_EQ(d.deal.messages[0], "Block 1 has negative factor of (-0.200000000000)");
            // Level 0 is fatal (the collecting hook lets even that return).
            EXPECT_EQ(d.deal.levels[0], r.refused ? 0 : (r.old_file ? 20 : 1));
            EXPECT_EQ(rc, 1);
            EXPECT_EQ(d.blk.pb_factor, 0);
        }
    }
}

TEST(CduBlock, UnknownNamedBlockIsPassedOverAndBadNumbersAreFatal)
{
    UpdateDeal d;
    EXPECT_LT(d.parse("! BLOCK 1 \"NOSUCH\"\n 0.5\n 20200425\n 0 0\n"), 0);
    EXPECT_EQ(d.blk.pb_factor, 0); // untouched
    EXPECT_EQ(d.at_hand().rfind("! END", 0), 0u);
    EXPECT_EQ(d.parse("! BLOCK 0\n 0.5\n"), -2); // raised
    EXPECT_EQ(d.deal.msg().rfind("Bad block# 0 \n", 0), 0u);
    EXPECT_EQ(d.parse("! BLOCK 2\n 0.5\n"), -2);
    EXPECT_EQ(d.deal.msg().rfind("Bad block# 2 \n", 0), 0u);
}

} // namespace

namespace {

// The host's mask drops the accumulated shortfalls of the kinds it names
// (mode 0: read from an update file): bit 2 INTEREST, bit 8 the NSINT kinds.
TEST(CduBlock, IgnoredAccumulatedShortfallKindsAreCleared)
{
    UpdateDeal d;
    QELMMISC_ALTERUSE alteruse{};
    alteruse.altu_ignore_block_accum_shortfalls = 4 | 256;
    d.cmop->cmo_alterusep = &alteruse;
    EXPECT_EQ(d.parse("! BLOCK 1\n 0.5 ACCUM_INTSHORTFALL 10 ACCUM_SHORTFALL PRINCIPAL_LOSS 20 ACCUM_SHORTFALL NSINT 30\n"
                      " 20200425\n 0 0\n"),
              1);
    EXPECT_EQ(d.blk.pb_accum_shortfall[BLOCK_SHORTFALL_INTEREST], 0);
    EXPECT_EQ(d.blk.pb_accum_shortfall[2], 20);
    EXPECT_EQ(d.blk.pb_accum_shortfall[BLOCK_SHORTFALL_NSINT_FULLPREPAY], 0);
    d.cmop->cmo_alterusep = nullptr;
}

} // namespace
