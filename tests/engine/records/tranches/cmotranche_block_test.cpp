// BLOCK records of update files on a deal made in code: factor, amount and
// start-balance forms, the keywords after them, and a record naming an
// unknown tranche block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "engine/lang/cmopars.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/deal_record.h"
#include "support/deal_text.h"
#include "support/tempdir.h"
#include "support/thin_variant.h"

namespace {

using testsupport::OneRecordDeal;

struct UpdateDeal {
    OneRecordDeal deal{"", 1};
    CMO *cmop = deal.cmop;
    TRANCHE tr0{}, tr{};
    BLOCK blk{};
    BLOCK_REF ent{};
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
        int master_pool = 0; // the deal is an agency pool opened as a deal
    } cases[] = {
        // AMT 250,000 of 1,000,000: factor 0.25.
        {" AMT 250000", 1e6, 0.25, 1.0, 0, 0, 0},
        {" $ 500000 PREV AMT 750000", 1e6, 0.5, 0.75, 0, 0, 0},
        // COUPON 0 stores the explicit zero; NSINT goes to NSINT_FULLPREPAY.
        {" 0.5 COUPON 0 ACCUM_SHORTFALL NSINT 12.5", 1e6, 0.5, 1.0, 1e-20, 12.5, 0},
        {" 0.5 PREV 0.6 COUPON 5.25 IDXDATE 20200301", 1e6, 0.5, 0.6, 5.25, 0, 0},
        // A previous factor of 0 beside a current one: an agency pool read
        // as a deal takes its first month's previous factor as 1.
        {" 0.5 PREV 0", 1e6, 0.5, 1.0, 0, 0, 0, 1},
        {" 0.5 PREV AMT 0", 1e6, 0.5, 1.0, 0, 0, 0, 1},
        {" 0.5 PREV 0", 1e6, 0.5, 0.0, 0, 0, 0, 0},
        {" 0 PREV 0", 1e6, 0.0, 0.0, 0, 0, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.factor_line);
        UpdateDeal d;
        d.blk.pb_origbal = c.origbal;
        d.cmop->cmo_master_pool = (unsigned char)c.master_pool;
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

// A positive update factor for a month at or after the pay-down month of a
// deal that its base file flags as paid down is a level-12 check, except
// while the paid-down month is being simulated, when the top deal has
// switched that simulation off (each update file is then its own truth),
// and for notional blocks. The update is of 20200325.
TEST(CduBlock, FactorAfterThePayDownOfTheBaseFile)
{
    const std::string msg = "Block 1 has non-zero CDU factor of (0.500000000000) for 20200325 but deal is flagged as "
                            "already paid down on ";
    struct Row {
        const char *name;
        int level;
        int64_t paid_down;
        unsigned char simulating; // the deal's own simulation state
        unsigned char top_state;  // the top deal's, when the deal is a child
        bool child;
        bool notional;
        bool raised;
    } rows[] = {
        {"paid down in the month", 12, 20200301, 0, 0, false, false, true},
        {"paid down the same month, later day", 12, 20200315, 0, 0, false, false, true},
        {"checking below 12", 11, 20200301, 0, 0, false, false, false},
        {"paid down a month later", 12, 20200401, 0, 0, false, false, false},
        {"not paid down", 12, 0, 0, 0, false, false, false},
        {"paid-down month being simulated", 12, 20200301, 1, 0, false, false, false},
        {"simulation done", 12, 20200301, 2, 0, false, false, true},
        {"simulation switched off", 12, 20200301, 255, 0, false, false, false},
        {"child deal, simulation switched off by its top deal", 12, 20200301, 0, 255, true, false, false},
        {"notional block", 12, 20200301, 0, 0, false, true, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        UpdateDeal d;
        OneRecordDeal top{"", 0};
        CMO *const own_top = d.cmop->cmo_where_is_matriarch;
        d.deal.set_level(r.level);
        d.deal.collect();
        d.cmop->cmo_paiddown_date = r.paid_down;
        d.cmop->cmo_to_qelm_deal_paid_down_date = r.paid_down;
        d.cmop->cmo_simulating_paiddown = r.simulating;
        d.blk.pb_notional_kind = r.notional ? 1 : 0;
        if (r.child) {
            top.cmop->cmo_simulating_paiddown = r.top_state;
            d.cmop->cmo_parent_cmop = top.cmop;
            d.cmop->cmo_where_is_matriarch = top.cmop;
        }
        EXPECT_EQ(d.parse("! BLOCK 1\n 0.5\n 20200425\n 0 0\n"), 1);
        EXPECT_DOUBLE_EQ(d.blk.pb_factor, 0.5);
        if (r.raised) {
            ASSERT_EQ(d.deal.messages.size(), 1u);
            EXPECT_EQ(d.deal.messages[0], msg + std::to_string(r.paid_down) + " in CDI");
            EXPECT_EQ(d.deal.levels[0], 12);
            EXPECT_EQ(d.cmop->cmo_paiddown_date, r.paid_down); // both back after the raise
            EXPECT_EQ(d.cmop->cmo_to_qelm_deal_paid_down_date, r.paid_down);
        } else {
            EXPECT_TRUE(d.deal.messages.empty()) << d.deal.messages[0];
        }
        d.cmop->cmo_parent_cmop = nullptr;
        d.cmop->cmo_where_is_matriarch = own_top;
    }
}

// A child deal flagged as paid down in its base file is read for its
// parent: an update of a month before the child's own paid-down update
// month (the update month of its pay-down) is read as it stands, one at or
// after that month is refused at level 12 like a top deal's.
TEST(CduBlock, FactorCheckOfAChildDealFollowsItsOwnPaidDownMonth)
{
    for (const int64_t paid_down_month : {20200401L, 20200301L}) {
        SCOPED_TRACE(paid_down_month);
        UpdateDeal d;
        OneRecordDeal top{"", 0};
        CMO *const own_top = d.cmop->cmo_where_is_matriarch;
        d.deal.set_level(12);
        d.cmop->cmo_paiddown_date = 20200301;
        d.cmop->cmo_paid_down_cdu_date = paid_down_month;
        d.cmop->cmo_parent_cmop = top.cmop;
        d.cmop->cmo_where_is_matriarch = top.cmop;
        const int r = d.parse("! BLOCK 1\n 0.5\n 20200425\n 0 0\n");
        if (paid_down_month > d.cmop->cmo_pars_cdu_date) {
            EXPECT_EQ(r, 1) << d.deal.msg();
            EXPECT_DOUBLE_EQ(d.blk.pb_factor, 0.5);
        } else {
            EXPECT_EQ(r, -2);
            EXPECT_EQ(d.deal.msg().substr(0, d.deal.msg().find('\n')),
                      "Block 1 has non-zero CDU factor of (0.500000000000) for 20200325 but deal is flagged as "
                      "already paid down on 20200301 in CDI");
        }
        d.cmop->cmo_parent_cmop = nullptr;
        d.cmop->cmo_where_is_matriarch = own_top;
    }
}

// The same check as a deal meets it: the thin deal TEST1 flagged in its
// base file as paid down on 20200625 (an update-file-writing run keeps the
// date; the paid-down update month is June, whose pay date 20200725 is the
// first after it), opened at its June 2020 update. June's file is read as
// it stands, block A at 0.916666666666667 (5,500,000 of 6,000,000): at
// level 12 that is the check's case, unless the host switched the
// simulation of paid-down months off with its predefined variable.
TEST(CduBlockInDeal, FactorInThePaidDownMonth)
{
    const std::string cdi = testsupport::with_line(testsupport::thin_text("cdi/test1.cdi"), "! TEST1.CDI",
                                                   "! TEST1.CDI DEAL_PAID_DOWN @ 20200625");
    const std::string cdu = testsupport::thin_text("cdu/2006/test1.cdu");
    static char skip[] = "#_SKIP_SIMULATE_PAIDDOWN_CDU";
    struct Row {
        const char *name;
        int level;
        char *predefined;
        std::string want; // "" opens
    } rows[] = {
        {"level 12", 12, nullptr,
         "Block 1 has non-zero CDU factor of (0.916666666667) for 20200601 but deal is flagged as already paid down "
         "on 20200625 in CDI"},
        {"level 11", 11, nullptr, ""},
        {"level 12, simulation switched off", 12, skip, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        testsupport::ThinVariant v(cdi, cdu, [&](QELMMISC &m) {
            m.qelmmisc_error_checking_level = r.level;
            m.qelmmisc_closing_sched_case = 1;
            m.qelmmisc_alteruse.altu_cda_use = 2; /* monthly files only */
            m.qelmmisc_alteruse.altu_predefined_vars = r.predefined;
        });
        if (!r.want.empty()) {
            EXPECT_EQ(v.h, nullptr);
            EXPECT_EQ(v.msg(), r.want);
            continue;
        }
        ASSERT_NE(v.h, nullptr) << v.msg();
        const CMO *c = v.h->qelm_cmop;
        EXPECT_EQ(c->cmo_paiddown_date, 20200625);
        EXPECT_EQ(c->cmo_to_qelm_deal_paid_down_date, 20200625);
        EXPECT_DOUBLE_EQ(c->cmo_vblocks[1]->pb_factor, 0.916666666666667);
    }
}

} // namespace

namespace {

// The deal TEST1 of tests/data/cdufactor/, the thin deal with tranche A in
// two blocks of 3,000,000 (blocks 1 and 2) and B in one of 4,000,000
// (block 3). Its June 2020 update names A's blocks "A#1" and "A#2" and
// gives them 0.9 and 0.5, and B by its plain name 0.825. Block balances by
// tests/data/cdufactor/expected_balances.py: 2,700,000, 1,500,000 and
// 3,300,000.
std::string cdufactor_text(const std::string &rel)
{
    return testsupport::slurp(std::string(TEST_DATA_DIR) + "/cdufactor/" + rel);
}

TEST(CduBlockInDeal, FactorsOfEachBlockOfATrancheOfSeveralBlocks)
{
    testsupport::ThinVariant v(cdufactor_text("cdi/test1.cdi"), cdufactor_text("cdu/2006/test1.cdu"));
    ASSERT_NE(v.h, nullptr) << v.msg();
    const CMO *c = v.h->qelm_cmop;
    ASSERT_EQ(c->cmo_nblocks, 3);
    const double factor[] = {0.9, 0.5, 0.825}, balance[] = {2700000.0, 1500000.0, 3300000.0};
    for (int k = 1; k <= 3; k++) {
        SCOPED_TRACE(k);
        EXPECT_DOUBLE_EQ(c->cmo_vblocks[k]->pb_factor, factor[k - 1]);
        EXPECT_NEAR(c->cmo_vblocks[k]->pb_balance, balance[k - 1], 1e-6);
    }
}

// A name that selects no block of a tranche the deal has is an error that
// stops the open, where passing over it would lose the block's factor
// unseen; a tranche the deal does not have is still passed over, the other
// blocks taking their factors.
TEST(CduBlockInDeal, NameThatSelectsNoBlockOfAKnownTranche)
{
    const std::string cdi = cdufactor_text("cdi/test1.cdi");
    const std::string cdu = cdufactor_text("cdu/2006/test1.cdu");
    struct Row {
        const char *from, *to;
        std::string want; // "" opens
        double balance2;  // block 2's balance when it opens
    } rows[] = {
        {"Block 2 \"A#2\"", "Block 2 \"A\"",
         "For deal TEST1 tranche \"A\" dependent block #X notation is required for multi-block tranche. ", 0},
        {"Block 2 \"A#2\"", "Block 2 \"A#3\"",
         "For deal TEST1 tranche \"A\" has only 2 dependent blocks. Incorrect block \"A#3\" ", 0},
        {"Block 3 \"B\"", "Block 3 \"B#2\"",
         "For deal TEST1 tranche \"B\" has only one dependent block. Incorrect block \"B#2\" ", 0},
        {"Block 3 \"B\"", "Block 3 \"B#1\"", "", 1500000.0},
        // Block 2 keeps its base factor of 1.
        {"Block 2 \"A#2\"", "Block 2 \"NOSUCH\"", "", 3000000.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.to);
        testsupport::ThinVariant v(cdi, testsupport::with_line(cdu, r.from, r.to));
        if (!r.want.empty()) {
            EXPECT_EQ(v.h, nullptr);
            EXPECT_EQ(v.msg().substr(0, r.want.size()), r.want); // the resolver's message
            continue;
        }
        ASSERT_NE(v.h, nullptr) << v.msg();
        const CMO *c = v.h->qelm_cmop;
        EXPECT_NEAR(c->cmo_vblocks[1]->pb_balance, 2700000.0, 1e-6);
        EXPECT_NEAR(c->cmo_vblocks[2]->pb_balance, r.balance2, 1e-6);
        EXPECT_NEAR(c->cmo_vblocks[3]->pb_balance, 3300000.0, 1e-6);
    }
}

} // namespace

namespace {

// RESEC1 of tests/data/resec, which holds half of TEST1's tranche A, with
// TEST1 (its child) flagged in its base file as paid down on a date; both
// opened at their June 2020 updates, at a checking level.
struct ResecWithPaidDownChild {
    testsupport::TempDir dir;
    QELMMISC misc{};
    QELM *h = nullptr;
    ResecWithPaidDownChild(long paid_down, int level)
    {
        const std::string from = std::string(TEST_DATA_DIR) + "/resec/";
        std::filesystem::create_directories(dir / "cdi");
        std::filesystem::create_directories(dir / "cdu/2006");
        const std::string no_cusip = "NO_CUSIP_OK SEQ";
        auto tranches_without_cusips = [&](std::string text) {
            for (size_t at = text.find("\" SEQ"); at != std::string::npos; at = text.find("\" SEQ", at + 1))
                text.replace(at + 2, 3, no_cusip);
            return text;
        };
        dir.write("cdi/resec1.cdi", tranches_without_cusips(testsupport::slurp(from + "cdi/resec1.cdi")));
        dir.write("cdi/test1.cdi",
                  tranches_without_cusips(testsupport::with_line(
                      testsupport::slurp(from + "cdi/test1.cdi"), "! TEST1.CDI",
                      "! TEST1.CDI DEAL_PAID_DOWN @ " + std::to_string(paid_down))));
        dir.write("cdi/trtypes.idl", testsupport::slurp(std::string(TEST_DATA_DIR) + "/surplus/cdi/trtypes.idl"));
        for (const char *f : {"resec1.cdu", "test1.cdu"})
            dir.write(std::string("cdu/2006/") + f, testsupport::slurp(from + "cdu/2006/" + f));
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        misc.qelmmisc_hide_errmsgs = 1;
        misc.qelmmisc_error_checking_level = level;
        misc.qelmmisc_closing_sched_case = 1;
        misc.qelmmisc_alteruse.altu_cda_use = 2;
        const std::string dirs = dir / "cdi" + " " + dir / "cdu";
        h = qelm_deal(&misc, dirs.c_str(), "RESEC1", 1, 20200630, 0, 0, nullptr, nullptr);
    }
    ~ResecWithPaidDownChild()
    {
        if (h) qelm_free(&h);
        for (char *&p : misc.qelmmisc_errmsg)
            if (p) norvasys_free(p, 0, nullptr, nullptr), p = nullptr;
        if (misc.qelmmisc_err_file) norvasys_free(misc.qelmmisc_err_file, 0, nullptr, nullptr);
    }
    std::string msg() const { return misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : ""; }
};

// The tree as a host opens it: RESEC1 holding TEST1, which its base file
// flags as paid down on 20200625 (its paid-down update month June, the
// month its parent reads it at). The child's June is simulated as paid
// down, so nothing of the check stops the tree at level 12, and the child
// holds no balance.
TEST(CduBlockInDeal, AChildPaidDownByItsParentsMonthIsReadAsPaidDown)
{
    ResecWithPaidDownChild d(20200625, 12);
    ASSERT_NE(d.h, nullptr) << d.msg();
    const CMO *childp = d.h->qelm_cmop->cmo_next_tree_cmop;
    ASSERT_NE(childp, nullptr);
    EXPECT_STREQ(childp->cmo_dealname, "TEST1");
    EXPECT_EQ(childp->cmo_paid_down_cdu_date, 20200601);
    EXPECT_EQ(childp->cmo_simulating_paiddown, 2);
    for (const BLOCK *b = childp->cmo_first_blkp; b; b = b->pb_next) EXPECT_EQ(b->pb_factor, 0.0);
}

} // namespace
