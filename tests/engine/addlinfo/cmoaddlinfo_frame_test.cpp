// The additional-information request through the public call: the frame
// (unknown codes, the outsourced refusal, the input check, result buffers
// and their hand-over, forwarded results, failed growth), the frame's own
// codes and the deal facts, on the thin deal opened through the interface.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/collat/cmocollat.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/cmoabsi.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/addl_block.h"
#include "support/countdown_alloc.h"
#include "support/deal_record.h"
#include "support/thin_open.h"

namespace {

using testsupport::clear_addl_inputs;
using testsupport::ThinDealOpen;

// Inputs and results live in the one block the handle points at, so an input set for one request
// stays set for the next until it is cleared. The handle is dereferenced without a check, which is
// why the tests assert d.h before they call this.
QELM_ADDL_INFO &block(ThinDealOpen &d) { return *d.h->qelm_addl_infop; }

} // namespace

TEST(AddlInfoFrame, UnknownCodesFailWithTheirNumberAndNothingAvailable)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    // Codes on either side of zero are tried. The message carries the code as passed, so -1 ends
    // in "type - -1". The int, long and double results must hold their "not available" values
    // rather than 0, which a host could take for an answer.
    for (int code : {241, -1, 989, 138}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(qelm_addl_info(d.h, code, 0), 1);
        EXPECT_EQ(std::string(block(d).retval_errmsg), "Unknown QELMADDLINFO type - " + std::to_string(code));
        EXPECT_EQ(block(d).retval_int, -32761);
        EXPECT_EQ(block(d).retval_long, -33332761);
        EXPECT_EQ(block(d).retval_dbl, -1e29);
    }
}

TEST(AddlInfoFrameDeath, ABadHandleEndsTheProcess)
{
    // The threadsafe style runs the test binary again for the child process instead of carrying on
    // from a bare fork, so the outcome does not depend on threads the parent may have.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QELM zeroed{};
    // The handle is all zeros, so it has neither a deal nor a block to report an error in. A death
    // test matches its pattern against stderr only, so the child first points stdout at stderr,
    // and the message is found whichever stream it goes to. ExitedWithCode(1) asks for an ordinary
    // exit; a crash by signal would fail the test.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            qelm_addl_info(&zeroed, 73, 0);
        },
        ::testing::ExitedWithCode(1), "QELM_ADDL_INFO: bad qelmp");
}

TEST(AddlInfoFrame, AnOutsourcedHandleAnswersOnlyCodes29And30)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    // The flag is set by hand on an ordinary open deal, so it is the one thing that differs
    // between the refused request and the same request answered further down. The refusal is
    // silent: it returns 1 but leaves no message, so a host cannot count on a text with each
    // failure.
    d.h->qelm_use_outsrc = 1;
    EXPECT_EQ(qelm_addl_info(d.h, QELMADDLINFO_COUNTRY_CODE, 0), 1);
    EXPECT_EQ(block(d).retval_errmsg, nullptr);
    EXPECT_EQ(block(d).retval_str, nullptr);
    // Code 29 goes on to its handler, which answers 0 on such a handle.
    EXPECT_EQ(qelm_addl_info(d.h, 29, 0), 0);
    EXPECT_EQ(block(d).retval_int, 0);
    // With the flag cleared the same handle answers again, which shows that the refusal left no
    // lasting mark on the deal.
    d.h->qelm_use_outsrc = 0;
    EXPECT_EQ(qelm_addl_info(d.h, QELMADDLINFO_COUNTRY_CODE, 0), 0);
    EXPECT_STREQ(block(d).retval_str, "USA");
}

TEST(AddlInfoFrame, InputCheckOrderNaNAndNegativeZero)
{
    QELM_ADDL_INFO b{};
    // NaN compares unequal to zero, so it counts as an input that was set, while -0.0 equals zero
    // and passes. A test of the bits would get the second case wrong.
    b.inpval_dbl = std::nan("");
    EXPECT_EQ(input_must_be_zero(&b, 63), 5);
    b.inpval_dbl = -0.0;
    EXPECT_EQ(input_must_be_zero(&b, 63), 0);
    // The value of x is 0 on purpose: the check must look at the pointer and not at the int behind
    // it.
    int x = 0;
    b.inpval_int = 1;
    b.inpval_pip = &x;
    // The mask chooses which inputs are checked and the answer is the place of the offending one:
    // bit 1 gives 1 and bit 32 gives 6. With both the int and the pointer set, mask 63 answers 1,
    // so the lowest place wins. Mask 2 | 4 | 8 | 16 leaves both out and answers 0.
    EXPECT_EQ(input_must_be_zero(&b, 63), 1);
    EXPECT_EQ(input_must_be_zero(&b, 32), 6);
    EXPECT_EQ(input_must_be_zero(&b, 2 | 4 | 8 | 16), 0);

    // The sort order compares: a subtraction would overflow here.
    const int32_t lo = INT_MIN, hi = INT_MAX;
    // In wrapped 32-bit arithmetic INT_MIN - INT_MAX comes out as 1, which would sort the smallest
    // value behind the largest.
    EXPECT_LT(qsort_int_compare(&lo, &hi), 0);
    EXPECT_GT(qsort_int_compare(&hi, &lo), 0);
    EXPECT_EQ(qsort_int_compare(&hi, &hi), 0);

    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    // From here the same check is seen through the public call, which names the offending field in
    // its message. The inputs are cleared between the cases, since a leftover date would be
    // refused before the selector is looked at. The selector's range depends on the code:
    // STDVAR_SNAPSHOT takes 0 or 1, MARKET_CATEGORY just 0.
    block(d).inpval_date = 20200101;
    EXPECT_EQ(qelm_addl_info(d.h, QELMADDLINFO_STDVAR_SNAPSHOT, 0), 1);
    EXPECT_STREQ(block(d).retval_errmsg, "inpval_date must be 0");
    clear_addl_inputs(block(d));
    EXPECT_EQ(qelm_addl_info(d.h, QELMADDLINFO_STDVAR_SNAPSHOT, 2), 1);
    EXPECT_STREQ(block(d).retval_errmsg, "addl_info_no must be 0 or 1");
    block(d).inpval_str = const_cast<char *>("X");
    EXPECT_EQ(qelm_addl_info(d.h, QELMADDLINFO_MARKET_CATEGORY, 0), 1);
    EXPECT_STREQ(block(d).retval_errmsg, "inpval_str must be 0");
    clear_addl_inputs(block(d));
    EXPECT_EQ(qelm_addl_info(d.h, QELMADDLINFO_MARKET_CATEGORY, 1), 1);
    EXPECT_STREQ(block(d).retval_errmsg, "addl_info_no must be 0");
    // The pointer input is not checked.
    block(d).inpval_ptr = &x;
    EXPECT_EQ(qelm_addl_info(d.h, QELMADDLINFO_MARKET_CATEGORY, 0), 0) << block(d).retval_errmsg;
}

TEST(AddlInfoFrame, ResultsResetAndHandedOverSlotBySlot)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.h->qelm_cmop;
    QELM_ADDL_INFO &b = block(d);
    // Texts and integer vectors: a second request resets every result and
    // may reuse the buffers.
    ASSERT_EQ(qelm_addl_info(d.h, QELMADDLINFO_COUNTRY_CODE, 0), 0);
    char *text = b.retval_str;
    ASSERT_STREQ(text, "USA");
    ASSERT_EQ(qelm_addl_info(d.h, QELMADDLINFO_POOL_COUNTS, 0), 0);
    EXPECT_EQ(b.retval_str, nullptr);
    ASSERT_NE(b.retval_vint, nullptr);
    // The host takes the text over: the deal never reuses or frees it.
    ASSERT_EQ(qelm_addl_info(d.h, QELMADDLINFO_COUNTRY_CODE, 0), 0);
    text = b.retval_str;
    // Changing the result pointer is how the host claims the buffer. The next request notices that
    // the block no longer holds the pointer it showed and gives the buffer up.
    b.retval_str = nullptr;
    ASSERT_EQ(qelm_addl_info(d.h, QELMADDLINFO_COUNTRY_CODE, 0), 0);
    // The old text is still allocated at this point, so a new buffer cannot have the same address
    // by chance. Freeing it before this comparison would make the check meaningless.
    EXPECT_NE(b.retval_str, text);
    EXPECT_STREQ(text, "USA");
    free(text);
    // The same for a vector of texts and for an integer vector.
    ASSERT_EQ(qelm_addl_info(d.h, QELMADDLINFO_MARKET_CATEGORY, 0), 0);
    char **descr = b.retval_vstr;
    int32_t *kinds = b.retval_vint;
    // One request fills two slots here, and both are claimed at once; each must be given up by
    // itself.
    b.retval_vstr = nullptr;
    b.retval_vint = nullptr;
    ASSERT_EQ(qelm_addl_info(d.h, QELMADDLINFO_MARKET_CATEGORY, 0), 0);
    EXPECT_NE(b.retval_vstr, descr);
    EXPECT_NE(b.retval_vint, kinds);
    EXPECT_STREQ(descr[0], b.retval_vstr[0]);
    free(descr);
    free(kinds);
    // The slot remembers the pointer it last showed. The hand-over is detected by comparing
    // against it, so it must match what the block holds after each request.
    EXPECT_EQ(c->cmo_addl_slots[ADDL_SLOT_VSTR].addlslot_shown, b.retval_vstr);
}

TEST(AddlInfoFrame, ForwardedResultsHandOverTheChildsBuffer)
{
    // A request answered by a child deal shows the child's buffer; when the
    // host takes it over, the child lets it go and the parent keeps its own.
    testsupport::OneRecordDeal parent{"P"}, child{"C"};
    // The two handles are wired by hand to bare deals, so the reset can be driven without opening
    // a real parent and child.
    QELM ph{}, ch{};
    QELM_ADDL_INFO pb{}, cb{};
    ph.qelm_cmop = parent.cmop;
    ph.qelm_addl_infop = &pb;
    ch.qelm_cmop = child.cmop;
    ch.qelm_addl_infop = &cb;
    // The parent gets a buffer of its own first, so that the test can tell it apart from the
    // forwarded one afterwards.
    void *own = cm_addlinfo_slot(parent.cmop, ADDL_SLOT_STR, 8);
    char *shown = static_cast<char *>(cm_addlinfo_slot(child.cmop, ADDL_SLOT_STR, 8));
    strcpy(shown, "child");
    cm_addlinfo_show(child.cmop, &cb, ADDL_SLOT_STR, shown);
    // Copying the block is the forwarding step: both blocks now point at the child's buffer. The
    // child's reset, given the parent's deal as its third argument, then clears the child's block
    // and notes the buffer as shown in the parent's slot. Without that note the parent could not
    // tell later that the host had claimed it.
    pb = cb;
    addlinfo_reset_retvals(&ch, &cb, parent.cmop);
    EXPECT_EQ(cb.retval_str, nullptr);
    EXPECT_EQ(parent.cmop->cmo_addl_slots[ADDL_SLOT_STR].addlslot_shown, shown);
    // The host replaces the pointer; the parent's next reset hands the
    // child's buffer over and leaves the parent's own alone.
    pb.retval_str = nullptr;
    // No parent is passed this time, as this is the outermost deal. The claim must still reach the
    // child's slot; otherwise the child would keep a pointer to memory that the host frees.
    addlinfo_reset_retvals(&ph, &pb, nullptr);
    EXPECT_EQ(child.cmop->cmo_addl_slots[ADDL_SLOT_STR].addlslot_buf, nullptr);
    EXPECT_EQ(parent.cmop->cmo_addl_slots[ADDL_SLOT_STR].addlslot_buf, own);
    EXPECT_STREQ(shown, "child");
    free(shown);
}

TEST(AddlInfoFrame, MessagesAreMeasuredAndLongTextsCut)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    QELM_ADDL_INFO &b = block(d);
    // 150 characters exceed the 100 that the message quotes, so the tail is replaced by "...". The
    // short name after it must appear whole, without the dots.
    const std::string longname(150, 'Z');
    b.inpval_str = const_cast<char *>(longname.c_str());
    EXPECT_EQ(qelm_addl_info(d.h, QELMADDLINFO_SYSVAR_USAGE, 0), 1);
    EXPECT_EQ(std::string(b.retval_errmsg), "QELMADDLINFO_SYSVAR_USAGE: unknown #sysvar - " + longname.substr(0, 100) + "...");
    b.inpval_str = const_cast<char *>("#_NO");
    EXPECT_EQ(qelm_addl_info(d.h, QELMADDLINFO_SYSVAR_USAGE, 0), 1);
    EXPECT_STREQ(b.retval_errmsg, "QELMADDLINFO_SYSVAR_USAGE: unknown #sysvar - #_NO");
    b.inpval_str = nullptr;
    EXPECT_EQ(qelm_addl_info(d.h, QELMADDLINFO_SYSVAR_USAGE, 0), 1);
    EXPECT_STREQ(b.retval_errmsg, "QELMADDLINFO_SYSVAR_USAGE requires qelm_addl_infop->inpval_str - 34");
    // A message far longer than any fixed allowance fits.
    CMO *c = d.h->qelm_cmop;
    const std::string huge(5000, 'x');
    // The failure helper returns 1 itself, the same value as a failed request. The expected length
    // is 5000 + 5 + 5000 = 10005, the 5 being " and " with its blanks.
    EXPECT_EQ(cm_addlinfo_fail(c, &b, "%s and %s", huge.c_str(), huge.c_str()), 1);
    EXPECT_EQ(strlen(b.retval_errmsg), 2 * huge.size() + 5);
}

TEST(AddlInfoFrame, FramesOwnCodes)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.h->qelm_cmop;
    QELM_ADDL_INFO &b = block(d);
    // Code 61 asks for the pool's information and always succeeds.
    EXPECT_EQ(qelm_addl_info(d.h, QELMADDLINFO_PI_CURRENCY, 0), 0);
    EXPECT_STREQ(b.retval_errmsg, " requires qelm_addl_infop->inpval_pip != NULL (155)");
    // Codes 157 and 990 on a deal without DEAL_DATA_FROM_CHILD.
    EXPECT_EQ(qelm_addl_info(d.h, QELMADDLINFO_DEAL_DATA_FROM_CHILD, 0), 0);
    EXPECT_EQ(b.retval_int, 0);
    ASSERT_NE(b.retval_vptr, nullptr);
    ASSERT_NE(b.retval_vstr, nullptr);
    // The vectors are indexed by group number and reach one entry past the highest number parsed.
    // With a highest number of 3, entries 0 to 4 are read, so they need room for five.
    for (int i = 0; i <= c->cmo_max_groupno_as_parsed + 1; i++) {
        EXPECT_EQ(b.retval_vptr[i], nullptr);
        EXPECT_EQ(b.retval_vstr[i], nullptr);
    }
    EXPECT_EQ(qelm_addl_info(d.h, QELMADDLINFO_IS_DEAL_DATA_FROM_CHILD, 0), 0);
    EXPECT_EQ(b.retval_int, -32761);
    EXPECT_EQ(qelm_addl_info(d.h, QELMADDLINFO_HAS_PAYRULE_SCRIPT, 0), 0);
    EXPECT_EQ(b.retval_int, 0);
}

TEST(AddlInfoFrame, EveryFailedGrowthIsAFailedRequestWithNothingLeaked)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    QELM_ADDL_INFO &b = block(d);
    // Each pass makes a new countdown and lets a later growth fail. Once n exceeds the growths the
    // request needs, no failure is counted, the request must succeed and the loop ends. A failed
    // pass must still leave a message, even though memory was what ran out.
    for (long n = 1; n <= 3; n++) {
        SCOPED_TRACE(n);
        testsupport::CountdownAlloc alloc;
        alloc.fail_at(n);
        const int rc = qelm_addl_info(d.h, QELMADDLINFO_MARKET_CATEGORY, 0);
        if (alloc.failures() == 0) {
            EXPECT_EQ(rc, 0);
            break;
        }
        EXPECT_EQ(rc, 1);
        ASSERT_NE(b.retval_errmsg, nullptr);
    }
    // The countdown is out of scope here, so this shows that the deal still answers after the
    // failures.
    EXPECT_EQ(qelm_addl_info(d.h, QELMADDLINFO_MARKET_CATEGORY, 0), 0);
}

TEST(AddlInfoDeal, NamesCountsAndMarks)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.h->qelm_cmop;
    QELM_ADDL_INFO &b = block(d);
    ASSERT_EQ(qelm_addl_info(d.h, QELMADDLINFO_COUNTRY_CODE, 0), 0);
    EXPECT_STREQ(b.retval_str, "USA");
    // A deal without this name is no error: the request succeeds and the text stays NULL.
    ASSERT_EQ(qelm_addl_info(d.h, QELMADDLINFO_TRUSTEE_DEAL, 0), 0);
    EXPECT_EQ(b.retval_str, nullptr);
    // A name list with no names still shows its buffer.
    ASSERT_EQ(qelm_addl_info(d.h, QELMADDLINFO_PREVIOUS_SERVICER_MASTER, 0), 0);
    EXPECT_EQ(b.retval_int, 0);
    EXPECT_NE(b.retval_vstr, nullptr);
    // Names set on the deal come back in order, the first on its own.
    char m1[] = "ALPHA", m2[] = "BETA";
    char *names[] = {m1, m2};
    const CMO_STRLIST saved = c->cmo_manager_collateral;
    // The list borrows arrays on this test's stack, so the saved one has to go back before they
    // disappear.
    c->cmo_manager_collateral = CMO_STRLIST{names, 2};
    ASSERT_EQ(qelm_addl_info(d.h, QELMADDLINFO_MANAGER_COLLATERAL, 0), 0);
    EXPECT_STREQ(b.retval_str, "ALPHA");
    ASSERT_EQ(b.retval_int, 2);
    EXPECT_STREQ(b.retval_vstr[1], "BETA");
    c->cmo_manager_collateral = saved;
    // START_COLLAT POOL_COUNT 0 leaves the count unavailable, the tallies filled.
    const int64_t pc = c->cmo_pool_count;
    c->cmo_pool_count = 0;
    ASSERT_EQ(qelm_addl_info(d.h, QELMADDLINFO_POOL_COUNTS, 0), 0);
    EXPECT_EQ(b.retval_int, -32761);
    int pools = 0;
    // The expected tally comes from walking the pool list itself, so it holds even though the
    // deal's stated count has just been set to 0.
    for (const POOL_INFO *p = c->cmo_mpip; p; p = p->pi_nextp) pools++;
    EXPECT_EQ(b.retval_vint[0], pools);
    c->cmo_pool_count = pc;
}

TEST(AddlInfoDeal, DescriptionOfAnAgencyPoolDeal)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.h->qelm_cmop;
    QELM_ADDL_INFO &b = block(d);
    ASSERT_NE(c->cmo_mpip, nullptr);
    POOL_INFO *p = c->cmo_mpip;
    POOL_INFO *next = p->pi_nextp;
    const unsigned char cat = c->cmo_category;
    char *name = c->cmo_dealname;
    const double coupon = p->pi_coupon, fee = p->pi_servfee;
    const int32_t term = p->pi_origterm, balloon = p->pi_balloon;
    // The 6.00% is the coupon of 5.5 plus the fee of 0.5. Terms are given in years: 359 months
    // (29.92 years) shows as 30yr but 354 (29.5) as 29yr. A balloon of 84 months replaces the term
    // of 360 and gives 7yr. With a second pool the rate and term are dropped, and the prefix GN2
    // gets no description, just the deal name.
    struct Row {
        const char *deal;
        bool one_pool;
        int32_t orig, balloon;
        const char *expected;
    } rows[] = {
        {"FNM#AB1234", true, 360, 0, "Fannie Mae pool # AB1234  6.00%  30yr"},
        {"FHL#C00001", true, 359, 0, "Freddie Mac pool # C00001  6.00%  30yr"},
        {"GNM#000123", true, 354, 0, "Ginnie Mae pool # 000123  6.00%  29yr"},
        {"FNM#BAL084", true, 360, 84, "Fannie Mae pool # BAL084  6.00%  7yr"},
        {"FNM#TWO", false, 360, 0, "Fannie Mae pool # TWO"},
        {"GN2#000123", true, 360, 0, "GN2#000123"},
    };
    c->cmo_category = 3;
    p->pi_coupon = 5.5;
    p->pi_servfee = 0.5;
    // All zeros means its own next pointer is NULL, so linking it makes a list of exactly two
    // pools.
    POOL_INFO other{};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.deal);
        c->cmo_dealname = const_cast<char *>(r.deal);
        p->pi_nextp = r.one_pool ? nullptr : &other;
        p->pi_origterm = r.orig;
        p->pi_balloon = r.balloon;
        ASSERT_EQ(qelm_addl_info(d.h, QELMADDLINFO_DEAL_DESCRIPTION, 0), 0) << b.retval_errmsg;
        EXPECT_STREQ(b.retval_str, r.expected);
    }
    // The deal now points at row texts and perhaps at a local pool, so its own values are put back
    // before it is closed.
    c->cmo_dealname = name;
    p->pi_nextp = next;
    p->pi_coupon = coupon;
    p->pi_servfee = fee;
    p->pi_origterm = term;
    p->pi_balloon = balloon;
    c->cmo_category = cat;
}

TEST(AddlInfoDeal, MarketCategories)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.h->qelm_cmop;
    GROUP *g0 = cm_groupp(c, 0);
    ASSERT_NE(g0, nullptr);
    char *collat_type = g0->group_collat_type;
    const unsigned char cat = c->cmo_category, back = c->cmo_assetback_type;
    const int32_t nat = c->cmo_n_asset_types;
    char *country = c->cmo_country_code;
    // Near misses sit side by side. "FUND" matches with trailing blanks, but with a leading blank
    // it falls through to CLO; "Cre" shows that case is ignored. "SINGLE-FAMILY RENTAL" without
    // FLOATING stays COMMERCIAL. For asset type 17 the country changes the description but not the
    // key.
    struct Row {
        int category, asset;
        const char *country, *type;
        const char *key, *descr;
        int subkind;
    } rows[] = {
        {2, 20, nullptr, "FUND   ", "CDO_CDO", "CDO", 0},
        {2, 20, nullptr, " fund", "CDO_CLO", "CLO", 0},
        {2, 20, nullptr, "Cre", "CDO_CRE", "CRE CDO", 0},
        {2, 0, nullptr, nullptr, "LOAN", "RMBS", 0},
        {2, 0, "JPN", "agency", "AGENCY_ADMIN", "Agency", 0},
        {2, 3, nullptr, "REPERFORMING", "NON_RE_PERFORMING", "NPL/RPL", 0},
        {2, 3, nullptr, "SECOND LIEN", "HOMEEQUITY", "Home Equity", 0},
        {2, 9, nullptr, "SINGLE-FAMILY RENTAL FLOATING", "SINGLE_FAMILY_RENTAL", "Single-Family Rental", 0},
        {2, 9, nullptr, "SINGLE-FAMILY RENTAL", "COMMERCIAL", "CMBS", 0},
        {2, 9, nullptr, "FANNIE MAE DUS", "AGENCY_MULTIFAMILY_MBS", "Agency Multifamily MBS", 0},
        {2, 17, "CHN", nullptr, "SME", "Balance Sheet CLO", 0},
        {2, 17, nullptr, nullptr, "SME", "SME", 0},
        {2, 28, nullptr, "PRIVATE", "REVERSEMORTGAGE_PRIVATE", "Private Reverse Mortgage", 0},
        {2, 28, nullptr, nullptr, "REVERSEMORTGAGE_HECM", "HECM Reverse Mortgage", 0},
        {2, 21, nullptr, nullptr, "BUSINESSLOAN", "Business Loan", 0},
        {2, 1, nullptr, nullptr, "CREDITCARD", "Credit Card", 0},
        {1, 0, nullptr, "HOUSING AUTHORITY BONDS", "HOUSING_AUTHORITY", "Housing Authority Bonds", 0},
        {1, 0, "CHN", "NON-PERFORMING", "NON_RE_PERFORMING", "NPL/RPL", 0},
        {0, 0, nullptr, "GINNIE MAE MULTIFAMILY", "AGENCY_MULTIFAMILY_MBS", "Agency Multifamily MBS", 0},
        {0, 0, nullptr, "FANNIE MAE MEGA MBS", "AGENCY_ADMIN", "Agency", 0},
        {3, 0, nullptr, nullptr, "POOL_MBS", "Agency Single-Family MBS", 0},
        {1, 0, nullptr, nullptr, "PRIVATE", "Private Agency CMO", 0},
        {5, 0, nullptr, nullptr, "BOND", "Bond", 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.key) + " from " + (r.type ? r.type : "(none)"));
        // Each row sets all of these fields, the NULL ones included, so no row inherits anything
        // from the one before it.
        c->cmo_category = (unsigned char)r.category;
        c->cmo_assetback_type = (unsigned char)r.asset;
        c->cmo_n_asset_types = 0;
        c->cmo_country_code = const_cast<char *>(r.country);
        g0->group_collat_type = const_cast<char *>(r.type);
        const char *descr = nullptr;
        // Starting at -1 makes an expected 0 prove that the call wrote the value.
        int subkind = -1;
        EXPECT_STREQ(cm_get_deal_market_category(c, &descr, &subkind, nullptr), r.key);
        EXPECT_STREQ(descr, r.descr);
        EXPECT_EQ(subkind, r.subkind);
    }
    // The caller's buffer gets COLLAT_TYPE as written, or both texts for
    // non-performing loans in China; a text longer than the lent buffer
    // is cut to it.
    std::vector<char> lent(CMO_TMPBUFF_SIZE);
    // The call is given no length, so a caller's buffer must hold CMO_TMPBUFF_SIZE bytes. The
    // overlong text below ends at that size less one, which leaves room for the terminator.
    char *buf = lent.data();
    c->cmo_category = 1;
    c->cmo_assetback_type = 3;
    c->cmo_country_code = const_cast<char *>("CHN");
    g0->group_collat_type = const_cast<char *>("Non-Performing");
    // The asset type supplies "Home Equity" and COLLAT_TYPE follows it after a colon. Both output
    // pointers are NULL here, so a caller may ask for the text alone.
    cm_get_deal_market_category(c, nullptr, nullptr, buf);
    EXPECT_STREQ(buf, "Home Equity: Non-Performing");
    c->cmo_country_code = nullptr;
    cm_get_deal_market_category(c, nullptr, nullptr, buf);
    EXPECT_STREQ(buf, "Non-Performing");
    std::string longer(CMO_TMPBUFF_SIZE + 100, 'X');
    g0->group_collat_type = longer.data();
    cm_get_deal_market_category(c, nullptr, nullptr, buf);
    EXPECT_EQ(strlen(buf), (size_t)CMO_TMPBUFF_SIZE - 1);

    // The group still points into the local string, so its own text must be restored before that
    // string is destroyed.
    g0->group_collat_type = collat_type;
    c->cmo_category = cat;
    c->cmo_assetback_type = back;
    c->cmo_n_asset_types = nat;
    c->cmo_country_code = country;
}
