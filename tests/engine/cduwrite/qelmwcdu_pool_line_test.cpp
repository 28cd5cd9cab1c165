// The record letter, factor and head of a pool line, and the prepayment
// comment after it, from pools made in code. The expected texts are
// written out by hand (printf widths counted in the comments).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/api/qelm_handle_min.h"
#include "engine/cduwrite/qelmwcdu_int.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/load/cmodomain.h"
#include "support/collat_fixture.h"
#include "support/deal_record.h"

namespace {

// Deal and pool shared by the prepayment comment tests. The constructor marks the deal as dated
// and sets the twelve speeds to 99999, which the writer treats as not available, so a test fills
// in just the speeds it needs. The handle borrows cmop from deal and must not be used after it.
struct CommentDeal {
    CommentDeal() : deal("")
    {
        handle.qelm_cmop = deal.cmop;
        deal.cmop->cmo_closing_sched_case_12 = 1;
        for (int i = 0; i < 6; i++) pool.pi_prephist_cpr[i] = pool.pi_prephist_psa[i] = 99999.0f;
    }
    // Fails the test if the call raises. The call also changes pool: speeds it rounds down to 0
    // are stored back, so a second write() starts from what the first one left.
    std::string write()
    {
        std::string out;
        EXPECT_EQ(deal.trapped([&] { wcdu_pool_prepay_comment(&handle, &pool, nullptr, &out); }), 0) << deal.msg();
        return out;
    }
    testsupport::OneRecordDeal deal;
    QELM handle{};
    POOL_INFO pool{};
};

TEST(WcduPrepayComment, SpeedsAndSmallValues)
{
    CommentDeal d;
    EXPECT_EQ(d.write(), ""); // nothing available
    // The negative -0.005 checks that the bound has no lower end: it becomes 0.00 like 0.008. The
    // 99999 entries become NA in their own place, so the six positions stay aligned.
    const float cpr[6] = {6.5f, 0.008f, -0.005f, 0.009f, 99999.0f, 12.25f};
    const float psa[6] = {150.4f, 0.89f, 0.9f, 99999.0f, 99999.0f, 200.6f};
    for (int i = 0; i < 6; i++) d.pool.pi_prephist_cpr[i] = cpr[i], d.pool.pi_prephist_psa[i] = psa[i];
    // CPRs below 0.009 and PSAs below 0.9 are written (and kept) as 0. The
    // single-precision 0.009 and 0.9 lie just below those bounds
    // (0.0089999996 and 0.89999998), so they go too; 0.0091 and 0.91 stay.
    EXPECT_EQ(d.write(), "\n! CPR 6.50 0.00 0.00 0.00 NA 12.25 PSA 150 0 0 NA NA 201");
    // The zeros must be in the pool itself and not just in the text.
    EXPECT_EQ(d.pool.pi_prephist_cpr[1], 0.0f);
    EXPECT_EQ(d.pool.pi_prephist_cpr[2], 0.0f);
    EXPECT_EQ(d.pool.pi_prephist_cpr[3], 0.0f);
    EXPECT_EQ(d.pool.pi_prephist_psa[1], 0.0f);
    EXPECT_EQ(d.pool.pi_prephist_psa[2], 0.0f);
    // Entries 3 and 2 were zeroed by the write above, so they need new values here. 0.0091 is kept
    // and prints as 0.01 with two decimals; 0.91 is kept and prints as 1 with none.
    d.pool.pi_prephist_cpr[3] = 0.0091f;
    d.pool.pi_prephist_psa[2] = 0.91f;
    EXPECT_EQ(d.write(), "\n! CPR 6.50 0.00 0.00 0.01 NA 12.25 PSA 150 0 1 NA NA 201");
}

// With the closing flag at 0, even the available 6.0 is written as NA. The comment itself still
// appears, unlike the dated deal without speeds, which writes nothing.
TEST(WcduPrepayComment, UndatedDealWritesNaEverywhere)
{
    CommentDeal d;
    d.deal.cmop->cmo_closing_sched_case_12 = 0;
    d.pool.pi_prephist_cpr[0] = 6.0f;
    EXPECT_EQ(d.write(), "\n! CPR NA NA NA NA NA NA PSA NA NA NA NA NA NA");
}

// The rows fix the order of the checks: a child link wins over the swap category, and the swap
// category wins over the cash-flow type. The last row has a child link, category 8 and type 35
// together and must give C, not D or T.
TEST(WcduPoolLine, Letters)
{
    struct Row {
        const char *what;
        int cftype, category;
        bool child;
        char expected;
    } rows[] = {
        {"plain", 0, 0, false, 'M'},      {"cash-flow type 35", 35, 0, false, 'T'},
        {"cash-flow type 33", 33, 0, false, 'B'}, {"cash-flow type 49", 49, 0, false, 'W'},
        {"swap category", 0, 8, false, 'D'},     {"swap before type 49", 49, 8, false, 'D'},
        {"child tranche first", 35, 8, true, 'C'},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        POOL_INFO pi{};
        pi.pi_cftype = r.cftype;
        pi.pi_category = (unsigned char)r.category;
        // Just the address matters: a non-null link makes a C line, and there is no real child
        // deal behind it to read.
        int dummy = 0;
        if (r.child) pi.pi_child_qelmp = &dummy;
        EXPECT_EQ(wcdu_pool_letter(&pi), r.expected);
    }
    // The placeholder link of a tranche-backed line whose deal is not loaded
    // is a child-deal link too: the line stays a C line.
    POOL_INFO held{};
    held.pi_cftype = 32;
    cm_set_pip_placeholder_link(&held);
    EXPECT_EQ(wcdu_pool_letter(&held), 'C');
    // A promissory note's own loan has no letter.
    POOL_INFO note{};
    LOANATTR la{};
    CMO_PNOTE pn{};
    // The pool's loan attributes list a note whose pnote_pip is that same pool. This link back to
    // itself is what makes the pool the note's own loan.
    pn.pnote_pip = &note;
    la.loanattr_pnotes = &pn;
    note.pi_loanattrp = &la;
    // Type 35 alone would give T, so the blank shows that the note check comes before the type.
    note.pi_cftype = 35;
    EXPECT_EQ(wcdu_pool_letter(&note), ' ');
}

// Without a write offset the stored factor is used, even though the balances would give 0.9. With
// an offset the factor is current over original balance, 900 / 1000 = 0.9, and an original balance
// of 0 gives 0 instead of a division by zero.
TEST(WcduPoolLine, Factor)
{
    QELM handle{};
    POOL_INFO pi{};
    pi.pi_factors[0] = 0.95;
    pi.pi_origbal = 1000.0;
    pi.pi_curbal = 900.0;
    EXPECT_EQ(wcdu_pool_line_factor(&handle, &pi), 0.95);
    handle.qelm_collat_write_offset = 2;
    EXPECT_EQ(wcdu_pool_line_factor(&handle, &pi), 0.9);
    pi.pi_origbal = 0.0;
    EXPECT_EQ(wcdu_pool_line_factor(&handle, &pi), 0.0);
}

const char *g_cusip = nullptr;
int g_cusip_asked = 0;
// Answers the writer's request for a CUSIP by storing g_cusip through item. Other keys return
// before the cast, because item is taken to be a string pointer for this key alone. The answer and
// the counter are globals, so a test sets both before it relies on them.
void cusip_hook(const char *key, void *item, void *)
{
    if (strcmp(key, "GET_CUSIP:") != 0) return;
    g_cusip_asked++;
    *static_cast<const char **>(item) = g_cusip;
}

struct HeadDeal {
    HeadDeal() : deal("")
    {
        handle.qelm_cmop = deal.cmop;
        handle.qelm_deal_category = 2;
        snprintf(pool.pi_pnum, sizeof pool.pi_pnum, "POOL1");
        snprintf(pool.pi_type, sizeof pool.pi_type, "00");
        pool.pi_agency = 1; // FNMA
    }
    // The letter comes from the test and is not derived from the pool. Without jumpp a raise fails
    // the test; with jumpp the jump code goes to the caller, who must check it. After a raise the
    // returned text is empty.
    std::string head(char letter, unsigned char flags = 0, CDU_LABEL_FCN hook = nullptr, int *jumpp = nullptr)
    {
        std::string out;
        const int jump = deal.trapped([&] { out = wcdu_pool_line_head(&handle, &pool, letter, flags, hook); });
        if (jumpp) *jumpp = jump;
        else EXPECT_EQ(jump, 0) << deal.msg();
        return out;
    }
    testsupport::OneRecordDeal deal;
    QELM handle{};
    POOL_INFO pool{};
    LOANATTR la{};
};

TEST(WcduPoolLine, Heads)
{
    HeadDeal d;
    // "\n" "M" " " "%10s" (5 blanks, POOL1), then " %5s %2s" (" " " FNMA" " " "00").
    EXPECT_EQ(d.head('M'), "\nM      POOL1  FNMA 00");
    // Flag 2 drops the leading newline and keeps the letter.
    EXPECT_EQ(d.head('M', 2), "M      POOL1  FNMA 00");
    // A blank letter drops both the newline and the letter. The six blanks left are the separator
    // and the five that pad POOL1 to ten places.
    EXPECT_EQ(d.head(' '), "      POOL1  FNMA 00");
    // A W line names no agency but 97; a D line writes no prefix.
    EXPECT_EQ(d.head('W'), "\nW      POOL1");
    d.pool.pi_agency = 97;
    EXPECT_EQ(d.head('W'), "\nW      POOL1 {#VERCOMP}{3.3E}{FNMADUS}{FNMA} 00");
    d.pool.pi_agency = 91;
    // CDS is padded to five places and two blanks stand in for the prefix, so three blanks come
    // before and after it. The pool's prefix is still 00.
    EXPECT_EQ(d.head('D'), "\nD      POOL1   CDS   ");
    d.pool.pi_agency = 1;
    // The loan name follows the pool number.
    d.pool.pi_loanattrp = &d.la;
    // The field takes a plain char pointer, hence the cast. The literal must not be written
    // through it.
    d.la.loanattr_comm_name = const_cast<char *>("Tower");
    EXPECT_EQ(d.head('M'), "\nM      POOL1 \"Tower\"  FNMA 00");
    d.pool.pi_loanattrp = nullptr;
    // A REMIC pool of a CDO deal joins number and prefix.
    d.deal.cmop->cmo_deal_type = 19;
    d.deal.cmop->cmo_cdo_flag = 2;
    d.pool.pi_category = 2;
    // The joined POOL1-00 is not padded to ten places, and the prefix is still repeated after the
    // agency.
    EXPECT_EQ(d.head('M'), "\nM POOL1-00  FNMA 00");
    // The same pool with letter T keeps the padded number, so the joined form depends on the
    // letter too.
    EXPECT_EQ(d.head('T'), "\nT      POOL1  FNMA 00");
}

// A swap asset's head carries its pay day only when it falls after the
// deal's pay day; the caller learns that the token is written.
TEST(WcduPoolLine, SwapAssetPayDay)
{
    // A 0 means no pay day is known. That is why the row with deal day 0 and loan day 25 writes no
    // token although 25 is greater, and equal days write none either.
    struct Row {
        int deal_payday, loan_payday;
        const char *expected;
    } rows[] = {
        {15, 25, "\nD      POOL1 PAY_DAY 25   CDS   "},
        {25, 25, "\nD      POOL1   CDS   "},
        {25, 15, "\nD      POOL1   CDS   "},
        {0, 25, "\nD      POOL1   CDS   "},
        {15, 0, "\nD      POOL1   CDS   "},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.deal_payday) + " " + std::to_string(r.loan_payday));
        HeadDeal d;
        d.pool.pi_agency = 91;
        d.pool.pi_loanattrp = &d.la;
        d.la.loanattr_pay_day = r.loan_payday;
        d.handle.qelm_payday = r.deal_payday;
        int written = 0;
        std::string out;
        // Called directly because head() has no argument for the written flag. The flag starts at
        // 0 and has to agree with the text: 1 when PAY_DAY is in it, 0 otherwise.
        ASSERT_EQ(d.deal.trapped([&] { out = wcdu_pool_line_head(&d.handle, &d.pool, 'D', 0, nullptr, &written); }), 0)
            << d.deal.msg();
        EXPECT_EQ(out, r.expected);
        EXPECT_EQ(written, out.find("PAY_DAY") != std::string::npos ? 1 : 0);
        // An M line never carries it in its head.
        EXPECT_EQ(d.head('M').find("PAY_DAY"), std::string::npos);
    }
}

// A blank pool number becomes 000000 and an empty prefix becomes 00, and both are stored in the
// pool, so code that reads it after the head sees the defaults. Six digits in ten places leave
// four blanks after the separator.
TEST(WcduPoolLine, DefaultsKeptInThePool)
{
    HeadDeal d;
    snprintf(d.pool.pi_pnum, sizeof d.pool.pi_pnum, "   ");
    d.pool.pi_type[0] = '\0';
    EXPECT_EQ(d.head('M'), "\nM     000000  FNMA 00");
    EXPECT_STREQ(d.pool.pi_pnum, "000000");
    EXPECT_STREQ(d.pool.pi_type, "00");
}

TEST(WcduPoolLine, CusipAskedForAgencyAndWholeLoanDeals)
{
    HeadDeal d;
    g_cusip = "123456789";
    g_cusip_asked = 0;
    EXPECT_EQ(d.head('M', 0, cusip_hook), "\nM      POOL1  FNMA 00");
    EXPECT_EQ(g_cusip_asked, 0);
    // Category 1 makes the head ask the hook. The answer goes into a version guard between the
    // pool number and the agency.
    d.handle.qelm_deal_category = 1;
    EXPECT_EQ(d.head('M', 0, cusip_hook), "\nM      POOL1 {#VERCOMP}{3.3d2}{CUSIP 123456789}{}  FNMA 00");
    // A null answer gives the same head as no hook at all.
    g_cusip = nullptr;
    EXPECT_EQ(d.head('M', 0, cusip_hook), "\nM      POOL1  FNMA 00");
    // Two requests, one for each category 1 head. The null answer was asked for as well, and the
    // category 2 head added nothing.
    EXPECT_EQ(g_cusip_asked, 2);
}

TEST(WcduPoolLine, AgencyOutsideTheNamesRaises)
{
    for (int code : {-1, 100}) {
        SCOPED_TRACE(code);
        HeadDeal d;
        d.pool.pi_agency = code;
        int jump = 0;
        // The text is dropped; passing jump keeps head() from failing the test on the raise
        // expected here.
        d.head('M', 0, nullptr, &jump);
        EXPECT_NE(jump, 0);
        EXPECT_NE(d.deal.msg().find("internal error: pool POOL1 has agency code " + std::to_string(code)),
                  std::string::npos)
            << d.deal.msg();
    }
}

// The body needs neither a deal nor a handle. The factor is an argument, so the caller decides
// which one is written.
TEST(WcduPoolLine, WBody)
{
    POOL_INFO pi{};
    pi.pi_origbal = 1000000.0;
    pi.pi_remterm = 355;
    pi.pi_wala = 5;
    pi.pi_origterm = 360;
    // ' %15.12f %12.2f %d:%d %d ' % (0.95, 1000000, 355, 5, 360)
    EXPECT_EQ(wcdu_pool_line_w_body(&pi, 0.95), "  0.950000000000   1000000.00 355:5 360 ");
}

// Each row gives two remaining terms with their ages, then the original term. An age of -999
// leaves out the colon and the age. An original term of 0 is replaced by term plus age: 300 + 60
// and 310 + 50 both give 360. Remaining terms are padded to three places, while the original term
// is not.
TEST(WcduPoolLine, Terms)
{
    struct Row {
        const char *what;
        int offset, remterm, age, remterm2, age2, origterm, balloon, kind, io;
        const char *expected;
    } rows[] = {
        {"plain", 0, 300, 60, 310, 50, 360, 0, 0, 0, " 300:60 310:50 360"},
        {"short counts keep three places", 0, 7, 3, 7, 3, 10, 0, 0, 0, "   7:3   7:3 10"},
        {"unset ages", 0, 300, -999, 310, -999, 360, 0, 0, 0, " 300 310 360"},
        {"no original term", 0, 300, 60, 310, 50, 0, 0, 0, 0, " 300:60 310:50 360"},
        // 120 - 10 for both terms, 120 for the original term, no keyword.
        {"balloon standing for the terms", 0, 300, 10, 310, 50, 360, 120, 5, 0, " 110:10 110:50 120"},
        {"balloon of the deal's kind", 0, 300, 60, 310, 50, 360, 84, 0, 0, " 300:60 310:50 360 BALLOON  84"},
        {"IO balloon of another kind", 0, 300, 60, 310, 50, 360, 84, 2, 1,
         " 300:60 310:50 360 BALLOON IO SCHED_BOTH 84"},
        // Five months on: terms 295 and 305, ages 65 and 55.
        {"write offset", 5, 300, 60, 310, 50, 360, 0, 0, 0, " 295:65 305:55 360"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // A new deal and pool for each row, so no balloon or offset carries over from the row
        // before.
        HeadDeal d;
        d.handle.qelm_collat_write_offset = r.offset;
        POOL_INFO &p = d.pool;
        p.pi_remterm = r.remterm;
        p.pi_wala = r.age;
        p.pi_bv_remterm = r.remterm2;
        p.pi_wala_issue = r.age2;
        p.pi_origterm = r.origterm;
        p.pi_balloon = r.balloon;
        p.pi_balloon_sched = (unsigned char)r.kind;
        p.pi_balloon_io = (unsigned char)r.io;
        std::string out;
        EXPECT_EQ(d.deal.trapped([&] { out = wcdu_pool_line_terms(&d.handle, &p); }), 0) << d.deal.msg();
        EXPECT_EQ(out, r.expected);
    }
    HeadDeal bad;
    bad.pool.pi_origterm = 360;
    bad.pool.pi_balloon = 84;
    // A schedule code without a keyword raises instead of being left out, and the message names
    // the pool.
    bad.pool.pi_balloon_sched = 7;
    EXPECT_NE(bad.deal.trapped([&] { wcdu_pool_line_terms(&bad.handle, &bad.pool); }), 0);
    EXPECT_NE(bad.deal.msg().find("internal error: pool POOL1 has balloon schedule code 7"), std::string::npos)
        << bad.deal.msg();
}

// Terms read from a line, written and read again give the same loan.
TEST(WcduPoolLine, TermsReadBack)
{
    // The part of the line before the terms, the same for both reads, so a difference between the
    // two pools can come only from the terms.
    const std::string head = "M L WL 00 7 1 1000 0.5 0.5";
    // The second form gives the three balloon fields values to compare; the first has no balloon
    // keyword.
    for (const char *terms : {" 300:60 310:50 360", " 300:60 310:50 360 BALLOON IO SCHED_BOTH 84"}) {
        SCOPED_TRACE(terms);
        collattest::CollatDeal first;
        auto e = first.section(head + terms + "\n");
        // Stops the test here, since pool(0) is of use only after the section was read.
        ASSERT_FALSE(e.raised) << e.msg;
        QELM handle{};
        handle.qelm_cmop = first.cmop;
        std::string out;
        e = first.trapped([&] { out = wcdu_pool_line_terms(&handle, first.pool(0)); });
        ASSERT_FALSE(e.raised) << e.msg;
        collattest::CollatDeal second;
        e = second.section(head + out + "\n");
        ASSERT_FALSE(e.raised) << e.msg << "\n" << out;
        const POOL_INFO *a = first.pool(0), *b = second.pool(0);
        // The loans are compared field by field and not by text, so spacing in the written terms
        // does not matter.
        EXPECT_EQ(b->pi_remterm, a->pi_remterm);
        EXPECT_EQ(b->pi_wala, a->pi_wala);
        EXPECT_EQ(b->pi_bv_remterm, a->pi_bv_remterm);
        EXPECT_EQ(b->pi_wala_issue, a->pi_wala_issue);
        EXPECT_EQ(b->pi_origterm, a->pi_origterm);
        EXPECT_EQ(b->pi_balloon, a->pi_balloon);
        EXPECT_EQ(b->pi_balloon_sched, a->pi_balloon_sched);
        EXPECT_EQ(b->pi_balloon_io, a->pi_balloon_io);
    }
}

// A thin pool: net coupon 5.5, fees 0.5 and 0.5, factor 0.95 of 10,000,000.
struct RatesDeal : HeadDeal {
    RatesDeal()
    {
        pool.pi_coupon = 5.5;
        pool.pi_servfee = 0.5;
        pool.pi_bv_servfee = 0.5;
        pool.pi_origbal = 10000000.0;
        pool.pi_servp = &serv;
    }
    // Tests point the fee formula at local arrays declared after this object, which are gone by
    // the time it is destroyed. Clearing the pointer first keeps the rest of the teardown from
    // following it.
    ~RatesDeal() { serv.cmpiserv_expr_servfee = nullptr; }
    // The factor is fixed at 0.95 and does not come from the pool, so the write offset tests
    // change the balance alone.
    std::string rates(int *jumpp = nullptr)
    {
        std::string out;
        const int jump = deal.trapped([&] { out = wcdu_pool_line_short_rates(&handle, &pool, 0.95); });
        if (jumpp) *jumpp = jump;
        else EXPECT_EQ(jump, 0) << deal.msg();
        return out;
    }
    CMO_PISERV_INFO serv{};
    PI_ARM arm{};
};

TEST(WcduPoolLine, ShortRates)
{
    // ' %6.4f %15.12f %12.2f' % (5.5, 0.95, 10000000)
    const std::string head = " 5.5000  0.950000000000  10000000.00";
    RatesDeal d;
    EXPECT_EQ(d.rates(), head + " 0.5000 0.5000");
    // A step-up ARM writes the gross rate after WAC.
    int stepup = 0;
    // A non-null step-up pointer is enough to switch the rate from net 5.5 to WAC 6.0, that is 5.5
    // plus the 0.5 fee.
    d.arm.arm_stepupp = &stepup;
    d.pool.pi_armp = &d.arm;
    EXPECT_EQ(d.rates(), " WAC 6.0000  0.950000000000  10000000.00 0.5000 0.5000");
    d.arm.arm_stepupp = nullptr;
    // Under a write offset the balance is the whole pool's: a half share.
    d.arm.arm_subpool[0] = 0.5;
    EXPECT_EQ(d.rates(), head + " 0.5000 0.5000");
    d.handle.qelm_collat_write_offset = 1;
    EXPECT_EQ(d.rates(), " 5.5000  0.950000000000  20000000.00 0.5000 0.5000");
    d.handle.qelm_collat_write_offset = 0;
    d.pool.pi_armp = nullptr;
    // Servicing fee formulas; #CDUFEE ones stand in the 3.4a guard.
    char cdufee[] = "#CDUFEE1";
    char cdufe[] = "#CDUFE";
    d.serv.cmpiserv_expr_servfee = cdufee;
    EXPECT_EQ(d.rates(), head + " {#VERCOMP}{3.4a}{0.5000}{(#CDUFEE1);} 0.5000");
    d.serv.cmpiserv_expr_servfee = cdufe;
    EXPECT_EQ(d.rates(), head + " (#CDUFE); 0.5000");
}

TEST(WcduPoolLine, ServicingDayCount)
{
    // The names stand between the balance and the fees. Day count 0 is a real method, 30360: it is
    // left out when the business-day code is 0 too, but written when that code is 2. Day count 7
    // suppresses both names, even with business-day code 3.
    struct Row {
        int dc, bd;
        const char *expected;
    } rows[] = {
        {0, 0, ""},
        {1, 1, " ACTUAL360 FOLLOWING"},
        {0, 2, " 30360 PRECEDING"},
        {7, 3, ""}, // VECTOR
        {6, 13, " ACTUALCY365 COMBINATION"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.dc << " " << r.bd);
        RatesDeal d;
        d.pool.pi_serv_daycount_method = (unsigned char)r.dc;
        d.pool.pi_serv_businessday_method = (unsigned char)r.bd;
        EXPECT_EQ(d.rates(), " 5.5000  0.950000000000  10000000.00" + std::string(r.expected) + " 0.5000 0.5000");
    }
    // Codes outside the name lists (-1 is read as 255).
    struct Bad {
        int dc, bd;
        const char *msg;
    } bad[] = {
        {-1, 0, "internal error: pool POOL1 has day-count code 255 outside the day-count names"},
        {99, 0, "internal error: pool POOL1 has day-count code 99 outside the day-count names"},
        {1, 99, "internal error: pool POOL1 has business-day code 99 outside the business-day names"},
        {0, -1, "internal error: pool POOL1 has business-day code 255 outside the business-day names"},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.msg);
        RatesDeal d;
        d.pool.pi_serv_daycount_method = (unsigned char)b.dc;
        d.pool.pi_serv_businessday_method = (unsigned char)b.bd;
        int jump = 0;
        d.rates(&jump);
        EXPECT_NE(jump, 0);
        EXPECT_NE(d.deal.msg().find(b.msg), std::string::npos) << d.deal.msg();
    }
}

// Rates and terms read from a thin line, written and read again.
TEST(WcduPoolLine, RatesAndTermsReadBack)
{
    collattest::CollatDeal first;
    // The two fees differ, 0.5 and 0.25, so a writer that swapped them would be caught.
    auto e = first.section("M L WL 00 5.5 0.95 10000000 0.5 0.25 355:5 355:5 360\n");
    ASSERT_FALSE(e.raised) << e.msg;
    QELM handle{};
    handle.qelm_cmop = first.cmop;
    POOL_INFO *a = first.pool(0);
    std::string out;
    e = first.trapped([&] {
        // Rates come before terms, as on the line. The terms bring their own leading blank, so the
        // two texts can be joined as they are.
        out = wcdu_pool_line_short_rates(&handle, a, wcdu_pool_line_factor(&handle, a)) + wcdu_pool_line_terms(&handle, a);
    });
    ASSERT_FALSE(e.raised) << e.msg;
    EXPECT_EQ(out, " 5.5000  0.950000000000  10000000.00 0.5000 0.2500 355:5 355:5 360");
    collattest::CollatDeal second;
    e = second.section("M L WL 00" + out + "\n");
    ASSERT_FALSE(e.raised) << e.msg;
    const POOL_INFO *b = second.pool(0);
    // Exact comparison works because these values fit the printed places: four decimals for the
    // coupon, twelve for the factor, two for the balance. A value with more digits would come back
    // rounded.
    EXPECT_EQ(b->pi_coupon, a->pi_coupon);
    EXPECT_EQ(b->pi_factors[0], a->pi_factors[0]);
    EXPECT_EQ(b->pi_origbal, a->pi_origbal);
    EXPECT_EQ(b->pi_servfee, a->pi_servfee);
    EXPECT_EQ(b->pi_bv_servfee, a->pi_bv_servfee);
    EXPECT_EQ(b->pi_remterm, a->pi_remterm);
    EXPECT_EQ(b->pi_wala, a->pi_wala);
    EXPECT_EQ(b->pi_origterm, a->pi_origterm);
}

// The months written are the prefund months less the write offset: 3 - 2 = 1, and at 3 - 3 = 0 the
// keyword disappears. A negative call-protection offset writes XPREFUND 0 even for a pool that is
// not prefunding.
TEST(WcduPoolLine, PrefundAndTermLoan)
{
    struct Row {
        const char *what;
        int kind, months, offset;
        double coupon, net_mark;
        int callprot;
        int category;
        const char *expected;
    } rows[] = {
        {"not prefunding", 0, 3, 0, 5.0, 0.0, 0, 0, ""},
        // "%f" of 5.0 + 0.5 (the servicing fee)
        {"gross coupon", 4, 3, 0, 5.0, 0.0, 0, 0, " XPREFUND 3  AT 5.500000 "},
        {"net coupon", 5, 3, 0, 5.0, 1e-12, 0, 0, " XPREFUND 3  AT NET 5.000000 "},
        {"two months on", 4, 3, 2, 5.0, 0.0, 0, 0, " XPREFUND 1  AT 5.500000 "},
        {"prefunding over", 4, 3, 3, 5.0, 0.0, 0, 0, ""},
        {"no coupon", 4, 3, 0, 0.0, 0.0, 0, 0, " XPREFUND 3 "},
        {"negative call-protection offset", 0, 0, 0, 0.0, 0.0, -1, 0, " XPREFUND 0 "},
        {"term loan", 0, 0, 0, 0.0, 0.0, 0, 11, " CATEGORY TERMLOAN"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        RatesDeal d;
        d.pool.pi_gtpm_type = (unsigned char)r.kind;
        d.serv.cmpiserv_prefund_nmos = r.months;
        d.handle.qelm_collat_write_offset = r.offset;
        // The AT coupon is built from this field and not from pi_coupon. The fixture's pi_coupon
        // is also 5.5, equal to the gross result, so it is the net row with 5.000000 that tells
        // them apart.
        d.pool.pi_gtpm_init_coup = r.coupon;
        d.pool.pi_gtpm_param3 = r.net_mark;
        d.pool.pi_category = (unsigned char)r.category;
        EXPECT_EQ(wcdu_pool_line_prefund(&d.handle, &d.pool, r.callprot), r.expected);
    }
}

int g_no_check_asked = 0;
// Counts the requests and leaves item untouched, so the writer gets no answer and must not add
// NO_CHECK because of the hook.
void no_check_hook(const char *key, void *, void *)
{
    if (strcmp(key, "NO_CHECK:") == 0) g_no_check_asked++;
}

TEST(WcduPoolLine, ChildTrancheBody)
{
    HeadDeal d;
    d.pool.pi_origbal = 2500000.0;
    std::string out;
    g_no_check_asked = 0;
    // ' %12.2f' % 2500000: the deal has no loan-value variables.
    EXPECT_EQ(d.deal.trapped([&] { wcdu_pool_line_c_body(&d.handle, &d.pool, "\nC  TR1", nullptr, &out, no_check_hook); }),
              0);
    EXPECT_EQ(out, "\nC  TR1   2500000.00");
    EXPECT_EQ(g_no_check_asked, 1);
    // This mark makes the body write NO_CHECK by itself. The count stays at 1 below because the
    // hook is then not asked.
    d.pool.pi_gtpm_param3 = 1.234567e-14;
    // out still holds the first line; clearing it lets the comparison see the second call alone.
    out.clear();
    EXPECT_EQ(d.deal.trapped([&] { wcdu_pool_line_c_body(&d.handle, &d.pool, "\nC  TR1", nullptr, &out, no_check_hook); }),
              0);
    EXPECT_EQ(out, "\nC  TR1   2500000.00 NO_CHECK");
    EXPECT_EQ(g_no_check_asked, 1);
}

} // namespace
