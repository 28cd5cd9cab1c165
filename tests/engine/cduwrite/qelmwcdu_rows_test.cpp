// The update file's row writers: distribution rows, block lines and the
// credit enhancement line. Expected texts were formatted with Python's %
// operator (the same conversions as printf) by a small script: the values
// and formats are repeated in the comments of each table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle_min.h"
#include "engine/cduwrite/qelmwcdu.h"
#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmolists_min.h"
#include "support/deal_record.h"
#include "support/tranche_clock_double.h"

namespace {

using testsupport::OneRecordDeal;

// A handle over a one-record deal, with the two deal-level switches these rows depend on: the
// category, which picks full or short rows, and the coupon-cap flag. The handle points into deal,
// so both live and die together.
struct RowDeal {
    RowDeal(int category, bool couponcap) : deal("")
    {
        handle.qelm_cmop = deal.cmop;
        handle.qelm_deal_category = category;
        deal.cmop->cmo_has_couponcap_tranche = couponcap ? 1 : 0;
    }
    OneRecordDeal deal;
    QELM handle{};
};

// Slot i holds i * 1.25 + 0.004.
WCDUDST record(int kind, const char *name)
{
    WCDUDST d;
    memset(&d, 0, sizeof d);
    d.wcdudst_kind = kind;
    d.wcdudst_name = name;
    // Each slot prints a different number, so a column in the expected text identifies its slot:
    // 8.75 is slot 7. The extra 0.004 vanishes at two decimals but shows at eight, as in
    // 22.50400000 for slot 18, which tells the two formats apart.
    for (int i = 0; i < WCDUDST_NVALUES; i++) d.wcdudst_value[i] = i * 1.25 + 0.004;
    return d;
}

// Writes one row on a fresh deal, so no case can affect another. The text already in the string
// proves that the writer appends, and it is cut off before the row is returned.
std::string row(int category, bool couponcap, const WCDUDST &d, int version)
{
    RowDeal r(category, couponcap);
    std::string out = "before|";
    EXPECT_EQ(r.deal.trapped([&] { qelm_write_cdu_1dst(&r.handle, nullptr, &out, &d, version); }), 0) << r.deal.msg();
    EXPECT_EQ(out.compare(0, 7, "before|"), 0); // appended, not replaced
    return out.substr(7);
}

TEST(WcduRows, DistributionRowForms)
{
    struct Case {
        const char *what;
        int category;
        bool couponcap;
        int kind;
        const char *name;
        int version;
        const char *expected;
    };
    // Slots 21 to 23 (26.25, 27.50, 28.75) need both the coupon-cap flag and version 4: the same
    // full row at version 3 stops at slot 20, and the short row without the flag stops at slot 6.
    // A name is padded to 15 characters but not cut, so the 20-character one pushes its columns
    // five places right. Category 1 gives the short rows, while 9 and 2 give the full tranche and
    // collateral rows.
    const Case cases[] = {
        // "  %-15s" + slots 0-6, 8-16 " %16.2f", 18 " %16.8f", 19, 7, 17, 20, then 21-23.
        {"full tranche row, 20-character name, coupon-cap columns", 9, true, 0, "ABCDEFGHIJKLMNOPQRST", 4,
         "  ABCDEFGHIJKLMNOPQRST             0.00             1.25             2.50             3.75             5.00   "
         "          6.25             7.50            10.00            11.25            12.50            13.75          "
         "  15.00            16.25            17.50            18.75            20.00      22.50400000            23.75  "
         "           8.75            21.25            25.00            26.25            27.50            28.75\n"},
        {"table version 3 has no coupon-cap columns", 9, true, 15, "ABCDEFGHIJKLMNOPQRST", 3,
         "  ABCDEFGHIJKLMNOPQRST             0.00             1.25             2.50             3.75             5.00   "
         "          6.25             7.50            10.00            11.25            12.50            13.75          "
         "  15.00            16.25            17.50            18.75            20.00      22.50400000            23.75  "
         "           8.75            21.25            25.00\n"},
        {"short tranche row of category 1 with coupon-cap columns", 1, true, 3, "A1", 4,
         "  A1                          0.00             1.25             2.50             3.75             5.00        "
         "     6.25             7.50            26.25            27.50            28.75\n"},
        {"short tranche row without the flag", 1, false, 9, "A1", 4,
         "  A1                          0.00             1.25             2.50             3.75             5.00        "
         "     6.25             7.50\n"},
        // slots 0-6, 8-13, 14 " %16.8f", NA, 16, 18, 19, 7, NA, 20.
        {"full collateral row", 2, false, 4, "COLL", 4,
         "  COLL                        0.00             1.25             2.50             3.75             5.00        "
         "     6.25             7.50            10.00            11.25            12.50            13.75            15.0"
         "0            16.25      17.50400000               NA            20.00            22.50            23.75      "
         "       8.75               NA            25.00\n"},
        {"short collateral row writes NA for the scheduled and unscheduled principal", 1, false, 4, "COLL", 4,
         "  COLL                        0.00             1.25               NA               NA             5.00        "
         "     6.25             7.50            10.00            11.25            12.50\n"},
        {"credit row", 1, true, 6, "RF", 3,
         "  RF                          0.00             1.25             2.50             3.75             5.00        "
         "     6.25             7.50            10.00            11.25            12.50\n"},
        {"expense row", 9, true, 10, "EXP", 4, "  EXP                         0.00             1.25             2.50\n"},
        {"hedge row", 9, true, 12, "HDG", 4, "  HDG                         0.00             7.50\n"},
        {"kind 8 writes nothing", 9, true, 8, "X", 4, ""},
        {"kind 11 writes nothing", 9, true, 11, "X", 4, ""},
        {"kind 14 writes nothing", 9, true, 14, "X", 4, ""},
        {"a negative kind writes nothing", 9, true, -1, "X", 4, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(row(c.category, c.couponcap, record(c.kind, c.name), c.version), c.expected);
    }
}

TEST(WcduRows, DistributionRowWritesNaNAndLongNamesWhole)
{
    WCDUDST d = record(10, "EXP");
    // A NaN goes through the ordinary number format and comes out as nan, right-aligned in its
    // column; it is not turned into the NA of the collateral rows.
    d.wcdudst_value[0] = std::nan("");
    EXPECT_EQ(row(1, false, d, 4), "  EXP                          nan             1.25             2.50\n");
    // A 300-character name is written whole; the row is 2 + 300 + 2 * 17 + 1 characters.
    const std::string name(300, 'L');
    // Kind 13 takes the same two-column form as the hedge row of kind 12: slots 0 and 6.
    const std::string out = row(1, false, record(13, name.c_str()), 4);
    EXPECT_EQ(out, "  " + name + "             0.00             7.50\n");
    EXPECT_EQ(out.size(), 337u);
}

// A block with nothing optional set. The label is passed with its quotes, since it is written as
// it stands.
WCDUBLK block(int no, const char *label)
{
    WCDUBLK b;
    memset(&b, 0, sizeof b);
    b.wcdublk_blockno = no;
    snprintf(b.wcdublk_label, sizeof b.wcdublk_label, "%s", label);
    b.wcdublk_next_paydate = 20240125;
    // Here -1e-10 means no rate: block 4 below keeps it and gets no COUPON. Zero would not do as a
    // default, because a coupon of 0 is a real value and is written as COUPON 0.
    b.wcdublk_coupon = -1e-10;
    b.wcdublk_couponcap_rate = -1e-10;
    return b;
}

// The caller supplies the deal, because the stage clause also depends on its anchor date and
// schedules.
std::string block_text(const WCDUBLK &b, RowDeal &r)
{
    std::string out;
    EXPECT_EQ(r.deal.trapped([&] { qelm_write_cdu_1block(&r.handle, nullptr, &out, &b); }), 0) << r.deal.msg();
    return out;
}

TEST(WcduRows, BlockLines)
{
    RowDeal r(9, false);
    // Factor 0.5, previous 0.6, coupon 5.25 (" COUPON %.9f" trimmed), no stage, no comments.
    WCDUBLK plain = block(3, "\"A1\"");
    plain.wcdublk_factor = 0.5;
    plain.wcdublk_prev_factor = 0.6;
    plain.wcdublk_coupon = 5.25;
    EXPECT_EQ(block_text(plain, r), " Block 3 \"A1\"\n  0.500000000000  PREV 0.600000000000 COUPON 5.25\n  20240125\n");

    // Factor 0.3, previous exactly 0; accretion, a shortfall piece, interest
    // on balance reduction, the coupon cap keeping nine decimals, comments
    // and the block's own payment date.
    WCDUBLK acc = block(4, "\"B#2\"");
    // The previous factor stays at the zero from block(), and that zero is written as 1e-20. The
    // reduction interest of 3.456 is rounded to 3.46.
    acc.wcdublk_factor = 0.3;
    acc.wcdublk_accrete_rate = 6.0;
    acc.wcdublk_accrete_factor = 0.3015;
    snprintf(acc.wcdublk_shortfalls, sizeof acc.wcdublk_shortfalls, " ACCUM_SHORTFALL INTEREST 12.50");
    acc.wcdublk_int_on_bal_reduction = 3.456;
    acc.wcdublk_couponcap_rate = 6.5;
    acc.wcdublk_last_intpay_date = 20231225;
    // Adds the trailing remarks after an exclamation mark, one on the factor line and one on the
    // date line.
    acc.wcdublk_comments = 1;
    acc.wcdublk_blk_paydate = 20240201;
    EXPECT_EQ(block_text(acc, r),
              " Block 4 \"B#2\"\n  0.300000000000 ACCRETING 6.00000  0.301500000000 ACCUM_SHORTFALL INTEREST 12.50 "
              "ACCUM_INT_ON_BALANCE_REDUCTION 3.46  PREV 1e-20 {#VERCOMP}{3.3h}{COUPONCAPRATE 6.500000000}{ }  "
              "LAST_INTPAY_DATE 20231225   !  Current and previous factors \n  20240125  20240201     !  Next payment "
              "date \n");

    // Amount mode; a coupon of 0 still writes COUPON 0.
    WCDUBLK amt = block(5, "\"C\"");
    // The mode applies to both numbers, so AMT stands before the current value and again after
    // PREV.
    amt.wcdublk_amount_mode = 1;
    amt.wcdublk_factor = 1234.5;
    amt.wcdublk_prev_factor = 1000.0;
    amt.wcdublk_coupon = 0.0;
    EXPECT_EQ(block_text(amt, r), " Block 5 \"C\"\n AMT 1234.500000000000  PREV AMT 1000.000000000000 COUPON 0\n  20240125\n");

    // Amount mode below 5e-5 falls back to the plain forms; 99999999 is no date.
    WCDUBLK small = block(6, "\"D\"");
    small.wcdublk_amount_mode = 1;
    small.wcdublk_factor = 4e-5;
    small.wcdublk_prev_factor = 4e-5;
    // The keyword takes the place of the current factor, so only the previous one appears as a
    // number: 4e-5 as 0.000040000000.
    small.wcdublk_startbal_expr = 1;
    small.wcdublk_blk_paydate = 99999999;
    EXPECT_EQ(block_text(small, r), " Block 6 \"D\"\n STARTBAL_EXPR  PREV 0.000040000000\n  20240125\n");
}

TEST(WcduRows, BlockStageClause)
{
    testsupport::SimpleDealClock clock;
    RowDeal r(9, false);
    CMO *cmop = r.deal.cmop;
    cmop->cmo_curper_anchor_date = 20231225; // period 1 pays 20231225
    // Schedules 1 to 3 (slot 0 empty).
    std::vector<SCHED> scheds(4);
    // Schedules are numbered from 1, so three of them need four slots.
    std::vector<SCHED *> vsched(4, nullptr);
    for (int i = 1; i <= 3; i++) {
        memset(&scheds[i], 0, sizeof(SCHED));
        snprintf(scheds[i].sched_name, sizeof scheds[i].sched_name, "SCHED%d", i);
        vsched[i] = &scheds[i];
    }
    // The deal is lent local vectors that are destroyed before r is, so its own pointers are kept
    // here and put back at the end. Checks in between should stay EXPECT: a failing ASSERT would
    // return before the pointers are restored.
    SCHED **saved_v = cmop->cmo_vschedules;
    const int saved_n = cmop->cmo_nschedules;
    cmop->cmo_vschedules = vsched.data();
    cmop->cmo_nschedules = 3;

    DAYCOUNT dc{};
    dc.daycount_method = DAYCOUNT_ACTUAL360;
    BUSINESSDAY bd{};
    bd.bday_method = BDAY_OFFSET;
    bd.bday_ndays = 2;
    BLOCK_STAGE st{};
    // November is before the month of the anchor's pay date, so ASOF carries both dates, 20231101
    // and 20231225, in a version group. The second stage, starting on 20231215, gets its plain
    // date.
    st.stage_start = 20231101; // an earlier month than the anchor's pay date
    st.stage_anchor_per = 1;
    // This is months between payments: 6 gives FREQ S.
    st.stage_freq_mos = 6;
    st.stage_daycountp = &dc;
    st.stage_businessdayp = &bd;
    // Index 9999 is written as DUMMY. The second stage uses -1, which drops the index, its
    // multiplier and its margin from the clause, although that margin is 2.0.
    st.stage_indexno = 9999;
    st.stage_multiplier = 1.5;
    // A margin of 1e7 plus n names schedule n instead of giving a rate, so this one becomes
    // SCHEDULE "SCHED3".
    st.stage_margin.exprdbl_value = 1e7 + 3;
    st.stage_index_floor = 0.25;
    st.stage_ceiling.exprdbl_value = 11.0;
    WCDUBLK b = block(7, "\"E\"");
    b.wcdublk_factor = 1.0;
    b.wcdublk_prev_factor = 1.0;
    b.wcdublk_stagep = &st;
    EXPECT_EQ(block_text(b, r), " Block 7 \"E\"\n  1.000000000000  PREV 1.000000000000 _\n       STAGE_INFO ASOF "
                                "{#VERCOMP}{3.3i}{20231101}{20231225} ANCHOR 20231225 FREQ S DAYCOUNT ACTUAL360 "
                                "BUSINESS_DAY OFFSET 2  COUPON_INDEX DUMMY COUPON_MULTIPLIER 1.5 COUPON_MARGIN SCHEDULE "
                                "\"SCHED3\"  COUPON_INDEX_FLOOR 0.25 COUPON_CEILING 11 END_STAGE_INFO \n  20240125\n");

    // Same month: the plain date. No index: no index pieces, but the floor;
    // 24 months between payments has no letter.
    BLOCK_STAGE st2{};
    st2.stage_start = 20231215;
    st2.stage_anchor_per = 1;
    st2.stage_freq_mos = 24;
    st2.stage_indexno = -1;
    st2.stage_margin.exprdbl_value = 2.0;
    // A ceiling of 9999 means none and is left out, whereas the 11 of the first stage is written.
    st2.stage_ceiling.exprdbl_value = 9999.0;
    st2.stage_floor.exprdbl_value = 1.125;
    b.wcdublk_stagep = &st2;
    // The list is copied into the line as it stands, quotes and comma included, on a continuation
    // line of its own.
    b.wcdublk_triggered_stages = "\"S1\", \"S2\"";
    EXPECT_EQ(block_text(b, r), " Block 7 \"E\"\n  1.000000000000  PREV 1.000000000000 _\n       STAGE_INFO ASOF 20231215 "
                                "ANCHOR 20231225 FREQ ?? DAYCOUNT 30360 BUSINESS_DAY NONE  COUPON_FLOOR 1.125 _\n       "
                                "TRIGGERED_STAGES \"S1\", \"S2\"  END_STAGE_INFO \n  20240125\n");

    // A margin naming schedule 4 of a deal with three.
    st.stage_margin.exprdbl_value = 1e7 + 4;
    b.wcdublk_stagep = &st;
    std::string out;
    // The bad schedule is met while the stage clause is being built, yet nothing of the block
    // reaches the caller's string: a refused block leaves no half-written lines.
    EXPECT_NE(r.deal.trapped([&] { qelm_write_cdu_1block(&r.handle, nullptr, &out, &b); }), 0);
    EXPECT_EQ(r.deal.msg().rfind("Bad schedule # 4.", 0), 0u) << r.deal.msg();
    EXPECT_EQ(out, "");

    cmop->cmo_vschedules = saved_v;
    cmop->cmo_nschedules = saved_n;
}

TEST(WcduRows, FormatFreq)
{
    const std::pair<int, const char *> cases[] = {{1, "A"}, {2, "S"}, {4, "Q"}, {6, "B"}, {12, "M"}, {3, "??"}, {0, "??"}};
    for (const auto &c : cases) EXPECT_STREQ(format_freq(c.first), c.second) << c.first;
}

std::string credit_text(const WCDUCRED &c)
{
    RowDeal r(9, false);
    std::string out;
    EXPECT_EQ(r.deal.trapped([&] { qelm_write_cdu_1credit(&r.handle, nullptr, &out, &c); }), 0) << r.deal.msg();
    return out;
}

TEST(WcduRows, CreditLine)
{
    WCDUCRED c{};
    c.wcducred_kind = 0;
    c.wcducred_name = "RF1";
    // 1000.125 is exact in binary, so two decimals is a true tie, and printf rounds it to the even
    // digit: 1000.12, not 1000.13.
    c.wcducred_start_bal = 1000.125;
    c.wcducred_total_payout = 2.5;
    EXPECT_EQ(credit_text(c), "  RESERVE_FUND RF1 STARTING_BALANCE 1000.12 TOTAL_PAYOUT_ACCUM 2.50\n");

    // A kind outside the keyword table is refused, not read past it.
    RowDeal r(9, false);
    // Kinds 0, 1 and 2 have keywords, so 3 is the first one past the table.
    c.wcducred_kind = 3;
    std::string none;
    EXPECT_NE(r.deal.trapped([&] { qelm_write_cdu_1credit(&r.handle, nullptr, &none, &c); }), 0);
    EXPECT_EQ(r.deal.msg().rfind("QELM_WRITE_CDU: bad credit enhancement kind", 0), 0u) << r.deal.msg();
    EXPECT_EQ(none, "");

    // Buckets: 0 / 5.00; 0.001 / 1e-20; 7.5 / 2.25; 1e-20 / NaN.
    struct B {
        const char *name;
        double claim, interest;
    };
    // Each bucket tests one rule. B0 has no claim, so only its interest is written. B1 is judged
    // by its value and not by its printed form: 0.001 is kept although it prints as 0.00, while
    // interest of 1e-20 counts as nothing. B2 writes both amounts. B3 has neither a countable
    // claim nor a number for interest, so the whole bucket is left out.
    const B spec[] = {{"B0", 0.0, 5.0}, {"B1", 0.001, 1e-20}, {"B2", 7.5, 2.25}, {"B3", 1e-20, std::nan("")}};
    // Sized once and not grown afterwards, because the list links its elements by address; the
    // last link is null.
    std::vector<CLAIM_BUCKET> buckets(4);
    for (int i = 0; i < 4; i++) {
        memset(&buckets[i], 0, sizeof(CLAIM_BUCKET));
        buckets[i].cbt_name = (char *)spec[i].name;
        buckets[i].cbt_accum_deferclaim = spec[i].claim;
        buckets[i].cbt_accum_deferclaim_int = spec[i].interest;
        buckets[i].cbt_next = i < 3 ? &buckets[i + 1] : nullptr;
    }
    WCDUCRED fg{};
    fg.wcducred_kind = 2;
    fg.wcducred_name = "FG";
    fg.wcducred_buckets = buckets.data();
    EXPECT_EQ(credit_text(fg), "  FINANCIAL_GUARANTY FG STARTING_BALANCE 0.00 TOTAL_PAYOUT_ACCUM 0.00 {#VERCOMP}{3.3g}{CLAIM_BUCKET "
                               "\"B0\" ACCUM_DEFERCLAIM_INT 5.00}{} {#VERCOMP}{3.3g}{CLAIM_BUCKET \"B1\" ACCUM_DEFERCLAIM "
                               "0.00}{} {#VERCOMP}{3.3g}{CLAIM_BUCKET \"B2\" ACCUM_DEFERCLAIM 7.50   "
                               "ACCUM_DEFERCLAIM_INT 2.25}{}\n");
}

TEST(WcduRows, CreditLineHoldsAnyNumberOfBuckets)
{
    // 500 buckets K0 .. K499 with claims i + 0.5: a line of 31848 characters.
    std::vector<CLAIM_BUCKET> buckets(500);
    // Sized up front as well: the buckets point at the characters of these strings, and short
    // strings may keep them inside the string object, so moving one would break its pointer.
    std::vector<std::string> names(500);
    for (int i = 0; i < 500; i++) {
        memset(&buckets[i], 0, sizeof(CLAIM_BUCKET));
        names[i] = "K" + std::to_string(i);
        buckets[i].cbt_name = names[i].data();
        buckets[i].cbt_accum_deferclaim = i + 0.5;
        buckets[i].cbt_next = i < 499 ? &buckets[i + 1] : nullptr;
    }
    WCDUCRED lc{};
    lc.wcducred_kind = 1;
    lc.wcducred_name = "LC";
    lc.wcducred_start_bal = 1;
    lc.wcducred_total_payout = 2;
    lc.wcducred_buckets = buckets.data();
    const std::string out = credit_text(lc);
    // A bucket takes 58 characters plus two for each digit of its number: 10 of 60, 90 of 62 and
    // 400 of 64 make 31780. The head of 67 and the newline bring that to 31848.
    EXPECT_EQ(out.size(), 31848u);
    // The last bucket has to be complete and closed, which a line cut at some fixed buffer size
    // would not show.
    EXPECT_EQ(out.substr(out.size() - 80),
              "CLAIM 498.50}{} {#VERCOMP}{3.3g}{CLAIM_BUCKET \"K499\" ACCUM_DEFERCLAIM 499.50}{}\n");
    EXPECT_EQ(out.rfind("  LETTER_OF_CREDIT LC STARTING_BALANCE 1.00 TOTAL_PAYOUT_ACCUM 2.00 {#VERCOMP}", 0), 0u);
}

} // namespace
