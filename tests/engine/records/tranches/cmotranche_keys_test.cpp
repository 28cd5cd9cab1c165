// The header keywords of a TRANCHE record: lenient and strict word
// matching, "!" and "!!", the single block's overwrites, RELEASE_DATE
// against today's date and PAID_DOWN_WHEN given twice.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "engine/lang/cmopars.h"
#include "engine/records/blocks/cmopars2.h"
#include "engine/records/tranches/cmotranche.h"
#include "formula/parseval.h"
#include "support/deal_record.h"
#include "sys/sys_internal.h"

namespace {

// A tranche "A" with one block (number 1) on a one-record deal.
class HeaderDeal {
public:
    explicit HeaderDeal(int level) : deal("", level)
    {
        tranche.t_name[0] = 'A';
        tranche.t_trancheno = 1;
        tranche.t_nblocks = 1;
        tranche.t_block_list = &entry;
        tranche.t_disc_margin_indexno = -1;
        entry.trblk_blockno = 1;
        block.pb_blockno = 1;
        deal.cmop->cmo_first_trp = &tranche;
        deal.cmop->cmo_first_blkp = &block;
        deal.cmop->cmo_nblocks = 1;
    }
    ~HeaderDeal()
    {
        if (tranche.t_paid_down_when_exprp) free_expr_unlink(tranche.t_paid_down_when_exprp);
        deal.cmop->cmo_first_trp = nullptr;
        deal.cmop->cmo_first_blkp = nullptr;
        deal.cmop->cmo_nblocks = 0;
    }
    // Reads the keywords of the record; the jump code.
    int read(const std::string &record, int raise)
    {
        deal.set_record(record);
        return deal.trapped([&] { pars_any_tranche_keywords(deal.cmop, &tranche, raise); });
    }
    testsupport::OneRecordDeal deal;
    TRANCHE tranche{};
    BLOCK_REF entry{};
    BLOCK block{};
};

TEST(TrancheHeaderKeywords, LenientAndStrictReading)
{
    struct Row {
        int level, raise;
        const char *record;
        bool raised;
        const char *rest; // text left at the cursor; for a raise, the refused word
        int kind, model_kind;
    } rows[] = {
        // Level 0: words are matched by prefix; an unknown word ends the first call.
        {0, 0, "PSEUDOX SEQ", false, "SEQ", TRANCHE_KIND_PSEUDO, 0},
        {0, 0, "MODELINGX SEQ", false, "MODELINGX SEQ", 0, 0},
        {0, 0, "MODELING SEQ", false, "SEQ", 0, 2},
        {0, 1, "SEQ", true, "SEQ", 0, 0},
        {0, 1, "! SEQ", false, "SEQ", 0, 0},
        // Level 12: whole words; a word a keyword begins is refused.
        {12, 0, "PSEUDOX SEQ", true, "PSEUDOX", 0, 0},
        {12, 0, "SEQ PSEUDO", false, "SEQ PSEUDO", 0, 0},
        {12, 0, "MODELINGX SEQ", false, "MODELINGX SEQ", 0, 0},
        {12, 0, "EXCHANGE NO_CLAMP SEQ", false, "SEQ", TRANCHE_KIND_EXCHANGE, 0},
        {12, 1, "! SEQ", true, "SEQ", 0, 0},
        {12, 1, "NO_CLAMP !! PSEUDO JUNK", false, "", 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.level) + " " + std::to_string(r.raise) + " " + r.record);
        HeaderDeal h(r.level);
        const int rc = h.read(r.record, r.raise);
        EXPECT_EQ(rc != 0, r.raised) << h.deal.msg();
        if (r.raised) {
            EXPECT_EQ(h.deal.msg(), std::string("Incorrect syntax at \"") + r.rest + "\". Not a valid keyword");
            continue;
        }
        EXPECT_EQ(h.deal.rest(), r.rest);
        EXPECT_EQ(h.tranche.t_kind, r.kind);
        EXPECT_EQ(h.tranche.t_model_kind, r.model_kind);
    }
}

TEST(TrancheHeaderKeywords, ValuesFlagsAndTheSingleBlock)
{
    HeaderDeal h(1);
    ASSERT_EQ(h.read("BALANCE 5000 PAYDOWN_TOLERANCE 0.5 CAB_BASIS 2 PASS_THRU NO_WRITEDOWN NO_CUSIP_OK "
                     "COMPONENT NO_INT_REWRITE BLOCK_BALANCE 1000 BLOCK_COUPON 4.25",
                     1),
              0)
        << h.deal.msg();
    EXPECT_EQ(h.tranche.t_stated_balance, 5000.0);
    EXPECT_EQ(h.tranche.t_paydown_tolerance, 0.5);
    EXPECT_EQ(h.tranche.t_cab_basis, 2.0);
    EXPECT_EQ(h.tranche.t_pass_thru, 1);
    EXPECT_EQ(h.deal.cmop->cmo_has_pass_thru_tranches, 1);
    EXPECT_EQ(h.tranche.t_no_writedown, 2);
    EXPECT_EQ(h.deal.cmop->cmo_no_writedown_flags & 0x01, 0x01);
    EXPECT_EQ(h.tranche.t_no_cusip_ok + h.tranche.t_component + h.tranche.t_no_int_rewrite, 3);
    EXPECT_EQ(h.block.pb_balance, 1000.0);
    EXPECT_EQ(h.block.pb_origbal, 1000.0);
    for (double c : {h.block.pb_coupon, h.block.pb_period_coupons[0], h.block.pb_period_coupons[1],
                     h.block.pb_initial_coupon})
        EXPECT_EQ(c, 4.25);

    CAPFLR row{};
    h.block.pb_capfloor_rows = &row;
    h.block.pb_n_capfloor_rows = 1;
    EXPECT_NE(h.read("BLOCK_COUPON 5", 1), 0);
    EXPECT_EQ(h.deal.msg(), "Can't REPLACE tranche BLOCK_COUPON if step caps: A");
    h.block.pb_capfloor_rows = nullptr;
    h.block.pb_n_capfloor_rows = 0;

    h.tranche.t_nblocks = 2;
    EXPECT_NE(h.read("BLOCK_BALANCE 1", 1), 0);
    EXPECT_EQ(h.deal.msg(), "Can't REPLACE tranche BLOCK_xxx if multiple blocks: A");
}

// 2024-03-15 12:00:00 UTC: 19797 days after 1970-01-01 (54 years with 13
// leap days to 2024-01-01 is 19723, then 31 + 29 + 14 = 74 days), plus 12 h.
time_t fixed_now() { return (time_t)19797 * 86400 + 12 * 3600; }

TEST(TrancheHeaderKeywords, ReleaseDateAgainstToday)
{
    NORVASYS_NOWFCN saved = norvasys_set_now(fixed_now);
    struct Row {
        const char *record;
        int64_t date;
        int unreleased;
    } rows[] = {
        {"RELEASE_DATE 99999999", 99999999, 1},
        {"RELEASE_DATE 20240316", 20240316, 1}, // the day after today
        {"RELEASE_DATE 20240315", 20240315, 0}, // today
        {"RELEASE_DATE 20240314", 20240314, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.record);
        HeaderDeal h(1);
        ASSERT_EQ(h.read(r.record, 1), 0) << h.deal.msg();
        EXPECT_EQ(h.tranche.t_release_date, r.date);
        EXPECT_EQ(h.tranche.t_unreleased, r.unreleased);
    }
    norvasys_set_now(saved);
}

TEST(TrancheHeaderKeywords, PaidDownWhenGivenTwice)
{
    for (int level : {9, 10}) {
        SCOPED_TRACE(level);
        HeaderDeal h(level);
        h.deal.collect();
        ASSERT_EQ(h.read("PAID_DOWN_WHEN 1; PAID_DOWN_WHEN 2;", 1), 0) << h.deal.msg();
        EXPECT_NE(h.tranche.t_paid_down_when_exprp, nullptr);
        EXPECT_EQ(h.deal.messages.size(), level >= 10 ? 1u : 0u);
        if (level >= 10) {
            EXPECT_EQ(h.deal.messages[0], "For deal TESTDEAL tranche \"A\" duplicated PAID_DOWN_WHEN formula ");
        }
    }
}

} // namespace

namespace {

// PY_BASIS among the header keywords: the basis word in prefix form, and
// PY_BASIS at the end of the record, which gives no basis (kind 0); a word
// that is no basis is refused. ORIG_PY_BAL leaves the kind alone.
TEST(TrancheHeaderKeywords, PriceYieldBasisWords)
{
    struct Row {
        const char *record;
        bool raised;
        int kind;
        double orig_py_bal;
    } rows[] = {
        {"PY_BASIS NOTIONAL_BAL", false, PY_BASIS_NOTIONAL_BAL, 0.0},
        {"PY_BASIS PRINC_BAL NO_CLAMP", false, PY_BASIS_PRINC_BAL, 0.0},
        {"NO_CLAMP PY_BASIS", false, 0, 0.0},
        {"PY_BASIS   ", false, 0, 0.0},
        {"ORIG_PY_BAL 500 PY_BASIS", false, 0, 500.0},
        {"PY_BASIS BOGUS", true, 0, 0.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.record);
        HeaderDeal h(0);
        h.tranche.t_py_basis = 9; // not one of the kinds: the read sets it
        const int rc = h.read(r.record, 1);
        EXPECT_EQ(rc != 0, r.raised) << h.deal.msg();
        if (r.raised) {
            EXPECT_EQ(h.deal.msg(), "Incorrect syntax at \"BOGUS\". Not a valid keyword");
            continue;
        }
        EXPECT_EQ(h.tranche.t_py_basis, r.kind);
        EXPECT_EQ(h.tranche.t_orig_py_bal, r.orig_py_bal);
    }
}

} // namespace
