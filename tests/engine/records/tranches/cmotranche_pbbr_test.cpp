// Balance reductions of blocks: the ORIGBAL_REDUCED_TO and
// ORIGBAL_CHANGED_TO keywords on TRANCHE block lines, the entry in force at
// a date, taking up an update month with each flag, the tranche views of a
// list, the scaling of update-file amounts; and the small helpers (reported
// values, unique strings, subset-strip balances). The deal clock is the
// double of tests/support/tranche_clock_double.cpp (pay day 25).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/lang/cmodeclare.h"
#include "engine/records/cmobts.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmorecords.h"
#include "support/tranche_clock_double.h"
#include "support/deal_record.h"
#include "support/deal_text.h"
#include "sys/commutil_mem.h"
#include "sys/commutil_vect.h"

namespace {

using testsupport::OneRecordDeal;

// Tranche "A" with the block lines given, read by the TRANCHE blocks reader.
struct ReductionDeal {
    testsupport::SimpleDealClock clock; // periods count from the block's NEXT date
    OneRecordDeal deal{""};
    CMO *cmop = deal.cmop;
    TRANCHE *tr0 = nullptr, *tr = nullptr;
    std::string text;

    ReductionDeal()
    {
        tr0 = (TRANCHE *)norvasys_sizemalloc_exact(sizeof(TRANCHE), &cmop->cmo_sys, nullptr);
        tr = (TRANCHE *)norvasys_sizemalloc_exact(sizeof(TRANCHE), &cmop->cmo_sys, nullptr);
        strcpy(tr->t_name, "A");
        tr->t_trancheno = 1, tr0->t_next = tr;
        tr->t_decl_state = TRANCHE_DECL_RECORD;
        tr->t_has_pbbr = 1;
        cmop->cmo_first_trp = tr0, cmop->cmo_ntranches = 1;
    }
    ~ReductionDeal() { cm_free_declared_tranches(cmop); }
    // The block line with the keywords after its clock; the jump code.
    int parse(const std::string &keywords)
    {
        return parse_line("Block $ 1000 at 5 Delay 24 Dated 20200101 Next 20200225 " + keywords);
    }
    int parse_line(const std::string &line)
    {
        text = "! TRANCHE \"A\"\n " + line + "\n! END\n";
        testsupport::start_memory_text(cmop, text.data(), text.size());
        cm_rdrec_v3(cmop, 1, 3, nullptr);
        return deal.trapped([&] { cm_pars_tranche_blocks(cmop, tr, 0); });
    }
    BLOCK *block() const { return cmop->cmo_first_blkp; }
    std::vector<PBBR *> entries() const
    {
        std::vector<PBBR *> v;
        for (PBBR *p = block()->pb_pbbr_list; p; p = p->pbbr_nextp) v.push_back(p);
        return v;
    }
};

TEST(BalanceReductions, ListStartsWithTheOriginAndFollowsTheKeyword)
{
    ReductionDeal d;
    ASSERT_EQ(d.parse("ORIGBAL_REDUCED_TO 500 ON 20200525 EFFECT 20200501 THEN 200 ON 20200825"), 0) << d.deal.msg();
    const std::vector<PBBR *> e = d.entries();
    ASSERT_EQ(e.size(), 3u);
    // The origin: one month before NEXT, the original balance, factor 1.
    EXPECT_EQ(e[0]->pbbr_date, 20200125);
    EXPECT_EQ(e[0]->pbbr_balance, 1000.0);
    EXPECT_EQ(e[0]->pbbr_factor, 1.0);
    EXPECT_EQ(e[0]->pbbr_when, 0);
    EXPECT_EQ(e[1]->pbbr_date, 20200525);
    EXPECT_EQ(e[1]->pbbr_effect_date, 20200501);
    EXPECT_DOUBLE_EQ(e[1]->pbbr_factor, 0.5);
    EXPECT_EQ(e[2]->pbbr_date, 20200825);
    EXPECT_DOUBLE_EQ(e[2]->pbbr_factor, 0.2);

    ReductionDeal up;
    ASSERT_EQ(up.parse("ORIGBAL_CHANGED_TO AFTER_PMT 1500 ON 20200225"), 0) << up.deal.msg();
    ASSERT_EQ(up.entries().size(), 2u);
    EXPECT_EQ(up.entries()[1]->pbbr_when, 1);
    EXPECT_DOUBLE_EQ(up.entries()[1]->pbbr_factor, 1.5);
}

TEST(BalanceReductions, KeywordErrors)
{
    struct Case {
        std::string keywords;
        const char *msg;
    } cases[] = {
        {"ORIGBAL_REDUCED_TO 500 ON 20200524", "ORIGBAL_REDUCED_TO paydate DD must match pay_dd (25)"},
        {"ORIGBAL_REDUCED_TO 500 ON 20200225", "ORIGBAL_REDUCED_TO paydates must be later than first paydate (20200225)"},
        {"ORIGBAL_REDUCED_TO AFTER_PMT 500 ON 20200125",
         "ORIGBAL_REDUCED_TO paydates must be no earlier than first paydate (20200225)"},
        {"ORIGBAL_REDUCED_TO 500 ON 20200525 THEN 400 ON 20200525", "ORIGBAL_REDUCED_TO paydates must increase"},
        {"ORIGBAL_REDUCED_TO 500 ON 20200525 THEN 600 ON 20200625", "ORIGBAL_REDUCED_TO balance must decrease"},
        {"ORIGBAL_CHANGED_TO 500 ON 20200525", "Incorrect syntax at \"500\". Not a valid keyword"},
        {"ORIGBAL_REDUCED_TO 500 20200525", "Incorrect syntax at \"20200525\". Expecting: \"ON\""},
    };
    for (const Case &c : cases) {
        ReductionDeal d;
        EXPECT_NE(d.parse(c.keywords), 0) << c.keywords;
        EXPECT_EQ(d.deal.msg().rfind(c.msg, 0), 0u) << c.keywords << ": " << d.deal.msg();
    }
    // Before NEXT, and on a block of original balance 0 (whole block lines).
    const Case lines[] = {
        {"Block $ 1000 at 5 Delay 24 ORIGBAL_REDUCED_TO 500 ON 20200525",
         "NEXT keyword expected before ORIGBAL_REDUCED_TO"},
        {"Block $ 0 at 5 Delay 24 Next 20200225 ORIGBAL_REDUCED_TO 0 ON 20200525",
         "zero ORIGBAL block can't have ORIGBAL_REDUCED_TO"},
    };
    for (const Case &c : lines) {
        ReductionDeal d;
        EXPECT_NE(d.parse_line(c.keywords), 0) << c.keywords;
        EXPECT_EQ(d.deal.msg().rfind(c.msg, 0), 0u) << c.keywords << ": " << d.deal.msg();
    }
}

TEST(BalanceReductions, SecondListReplacesTheFirstWithAMessageAtLevelTen)
{
    ReductionDeal d;
    d.deal.set_level(10);
    d.deal.collect();
    ASSERT_EQ(d.parse("ORIGBAL_REDUCED_TO 500 ON 20200525 ORIGBAL_REDUCED_TO 300 ON 20200625"), 0) << d.deal.msg();
    ASSERT_EQ(d.deal.messages.size(), 1u);
    EXPECT_NE(d.deal.messages[0].find("ORIGBAL_REDUCED_TO/ORIGBAL_CHANGED_TO already defined"), std::string::npos);
    ASSERT_EQ(d.entries().size(), 2u);
    EXPECT_EQ(d.entries()[1]->pbbr_balance, 300.0);
}

TEST(BalanceReductions, EntryInForceComparesMonths)
{
    ReductionDeal d;
    ASSERT_EQ(d.parse("ORIGBAL_REDUCED_TO 500 ON 20200525 THEN 0 ON 20200825"), 0) << d.deal.msg();
    const std::vector<PBBR *> e = d.entries();
    EXPECT_EQ(cm_get_pbbrp(d.cmop, d.block(), 20190101), e[0]); // before the origin: the origin
    EXPECT_EQ(cm_get_pbbrp(d.cmop, d.block(), 20200430), e[0]);
    EXPECT_EQ(cm_get_pbbrp(d.cmop, d.block(), 20200501), e[1]); // the month of an entry, day ignored
    EXPECT_EQ(cm_get_pbbrp(d.cmop, d.block(), 20200731), e[1]);
    EXPECT_EQ(cm_get_pbbrp(d.cmop, d.block(), 20300101), e[2]);
    BLOCK none{};
    EXPECT_EQ(cm_get_pbbrp(d.cmop, &none, 20200501), nullptr);
}

TEST(BalanceReductions, TakingUpAnUpdateMonthWithEachFlag)
{
    // Update month 2020-06: pay date 20200625 (entry 500), the month before
    // 20200525 (entry 500 as well); 2020-05: 20200525 and 20200425 (origin).
    struct Case {
        int flags;
        bool cur, start;
    } cases[] = {{PBBR_APPLY_CURRENT, true, false}, {PBBR_APPLY_START, false, true},
                 {PBBR_APPLY_CURRENT | PBBR_APPLY_START, true, true}};
    for (const Case &c : cases) {
        ReductionDeal d;
        ASSERT_EQ(d.parse("ORIGBAL_REDUCED_TO 500 ON 20200525 THEN 0 ON 20200825"), 0) << d.deal.msg();
        const std::vector<PBBR *> e = d.entries();
        cm_apply_block_origbal_reduced_to(d.cmop, 20200501, c.flags);
        BLOCK *b = d.block();
        EXPECT_EQ(b->pb_pbbr_cur, c.cur ? e[1] : nullptr) << c.flags;
        EXPECT_EQ(b->pb_pbbr_prev, c.cur ? e[0] : nullptr) << c.flags;
        EXPECT_EQ(b->pb_pbbr_start, c.start ? e[1] : nullptr) << c.flags;
        EXPECT_EQ(b->pb_origbal, c.start ? 500.0 : 1000.0) << c.flags;
        EXPECT_EQ(d.cmop->cmo_orig_notional_bits & 0x02, c.start ? 0x02 : 0) << c.flags;
        // The start entry is taken once.
        cm_apply_block_origbal_reduced_to(d.cmop, 20200901, c.flags);
        EXPECT_EQ(b->pb_pbbr_start, c.start ? e[1] : nullptr) << c.flags;
        EXPECT_EQ(b->pb_pbbr_cur, c.cur ? e[2] : nullptr) << c.flags;
        EXPECT_EQ(d.cmop->cmo_has_zero_start_reduction, 0);
    }
    // A start entry of balance 0 keeps the original balance and marks the deal.
    ReductionDeal z;
    ASSERT_EQ(z.parse("ORIGBAL_REDUCED_TO 0 ON 20200525"), 0) << z.deal.msg();
    cm_apply_block_origbal_reduced_to(z.cmop, 20200601, PBBR_APPLY_START);
    EXPECT_EQ(z.block()->pb_origbal, 1000.0);
    EXPECT_EQ(z.cmop->cmo_has_zero_start_reduction, 1);
    EXPECT_EQ(cm_tr_reduced_to_zero_start(z.cmop, z.tr), 1);
}

TEST(BalanceReductions, IssueUpdateBoundsTheMonthBefore)
{
    ReductionDeal d;
    ASSERT_EQ(d.parse("ORIGBAL_REDUCED_TO 500 ON 20200525"), 0) << d.deal.msg();
    d.cmop->cmo_issue_cdu_date = 20200501; // the month before 2020-05 lies before the issue update
    cm_apply_block_origbal_reduced_to(d.cmop, 20200501, PBBR_APPLY_CURRENT);
    EXPECT_EQ(d.block()->pb_pbbr_prev, d.entries()[1]);
}

TEST(BalanceReductions, NothingDeclaredAsksNothingOfTheClock)
{
    // Blocks without lists: the placeholders of the deal clock are not reached.
    ReductionDeal d;
    ASSERT_EQ(d.parse(""), 0) << d.deal.msg();
    EXPECT_EQ(d.deal.trapped([&] { cm_apply_block_origbal_reduced_to(d.cmop, 20200501, 3); }), 0);
    EXPECT_EQ(d.block()->pb_pbbr_cur, nullptr);
    EXPECT_EQ(cm_tr_pbbr_list(d.cmop, d.tr), nullptr);
    EXPECT_EQ(cm_tr_reduced_to_zero_curper(d.cmop, d.tr, 3), 0);
    EXPECT_EQ(cm_pbbr_scale_amount(d.block(), 123.0, 0), 123.0);
}

TEST(BalanceReductions, ReducedToZeroAtOnePeriodOnly)
{
    // Period n pays on NEXT + n - 1 months: period 7 is 20200825.
    ReductionDeal d;
    ASSERT_EQ(d.parse("ORIGBAL_REDUCED_TO 500 ON 20200525 THEN 0 ON 20200825"), 0) << d.deal.msg();
    EXPECT_EQ(cm_tr_reduced_to_zero_curper(d.cmop, d.tr, 6), 0);
    EXPECT_EQ(cm_tr_reduced_to_zero_curper(d.cmop, d.tr, 7), 1);
    EXPECT_EQ(cm_tr_reduced_to_zero_curper(d.cmop, d.tr, 8), 0);
    d.tr->t_has_pbbr = 0;
    EXPECT_EQ(cm_tr_reduced_to_zero_curper(d.cmop, d.tr, 7), 0);
}

TEST(BalanceReductions, TrancheListInTrancheBalances)
{
    ReductionDeal d;
    ASSERT_EQ(d.parse("USE PCT 50 50 ORIGBAL_REDUCED_TO 500 ON 20200525"), 0) << d.deal.msg();
    PBBR *listp = cm_tr_pbbr_list(d.cmop, d.tr);
    ASSERT_NE(listp, nullptr);
    // The tranche holds half the block: 500, then 500 x 0.5.
    EXPECT_EQ(listp->pbbr_date, 0);
    EXPECT_DOUBLE_EQ(listp->pbbr_balance, 500.0);
    ASSERT_NE(listp->pbbr_nextp, nullptr);
    EXPECT_DOUBLE_EQ(listp->pbbr_nextp->pbbr_balance, 250.0);
    EXPECT_EQ(listp->pbbr_nextp->pbbr_date, 20200525);
    EXPECT_EQ(cm_tr_pbbr_list(d.cmop, d.tr), listp); // kept
}

TEST(BalanceReductions, UpdateAmountsAreScaledByTheEntriesInForce)
{
    ReductionDeal d;
    ASSERT_EQ(d.parse("ORIGBAL_REDUCED_TO AFTER_PMT 500 ON 20200525 THEN 250 ON 20200825"), 0) << d.deal.msg();
    cm_apply_block_origbal_reduced_to(d.cmop, 20200601, PBBR_APPLY_START);
    cm_apply_block_origbal_reduced_to(d.cmop, 20200801, PBBR_APPLY_CURRENT);
    // August: the entry of 20200825 (0.25), July's that of 20200525 (0.5).
    // Current: 100 / 0.25 x 0.5 = 200; a PREV amount of an AFTER_PMT entry
    // goes by the month before: 100 / 0.5 x 0.5 = 100.
    EXPECT_DOUBLE_EQ(cm_pbbr_scale_amount(d.block(), 100.0, 0), 200.0);
    EXPECT_DOUBLE_EQ(cm_pbbr_scale_amount(d.block(), 100.0, 1), 100.0);
}

TEST(TrancheHelpers, ReportedValuesReset)
{
    TRANCHE t{};
    cm_reset_t_reported(nullptr, &t);
    for (int i = 0; i < TREP_PAYMENT_DATE; i++) EXPECT_EQ(t.t_reported[i], 8888888.0);
    EXPECT_EQ(t.t_reported[TREP_PAYMENT_DATE], 0.0);
}

TEST(TrancheHelpers, UniqueStringsAreCaseSensitive)
{
    char **v = nullptr;
    int32_t n = 0;
    for (const char *s : {"ABC", "ABC", "abc"}) cm_add_unique_string_to_vector(nullptr, &v, &n, s, 4);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(v[0], "ABC");
    EXPECT_STREQ(v[1], "abc");
    for (int i = 0; i < n; i++) norvasys_free(v[i], 0, nullptr, nullptr);
    norvasys_extend_vect_loc((void **)&v, n, -1, sizeof(char *), 4, nullptr, nullptr);
}

TEST(TrancheHelpers, StripBalanceCountsBlocksOfOneBandAlone)
{
    OneRecordDeal deal{""};
    XRS *band1 = (XRS *)&deal, *band2 = (XRS *)&band1; // only compared
    XRS *one[] = {band1}, *two[] = {band1, band2};
    BLOCK b[3]{};
    for (BLOCK &x : b) x.pb_origbal = 100, x.pb_factor = 0.5, x.pb_counts_for_support = 1;
    b[0].pb_next = &b[1], b[1].pb_next = &b[2];
    b[0].pb_n_xrsp = 1, b[0].pb_xrsp_list = one;
    b[1].pb_n_xrsp = 2, b[1].pb_xrsp_list = two; // two bands: neither
    b[2].pb_n_xrsp = 1, b[2].pb_xrsp_list = one, b[2].pb_notional_kind = 1; // notional: no
    deal.cmop->cmo_first_blkp = &b[0];
    EXPECT_DOUBLE_EQ(cm_xrsbal_from_blks(deal.cmop, band1), 50.0);
    EXPECT_DOUBLE_EQ(cm_xrsbal_from_blks(deal.cmop, band2), 0.0);
    deal.cmop->cmo_first_blkp = nullptr;
}

} // namespace
