// Deal facts of the thin deal TEST1 (issued 20200101, one update file for
// June 2020): the delinquency-month mark, the earliest update month, the
// collateral transaction sets and the rating agencies' short names.
#include <gtest/gtest.h>

#include <string>

#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocdx.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmorectype.h"
#include "engine/reftab/cmobdcenter.h"
#include "engine/load/cmodealport.h"
#include "support/thin_open.h"

namespace {

using testsupport::ThinDealOpen;

// Inputs and results share this one block on the open handle, so a result must be read before the
// next request writes over it.
QELM_ADDL_INFO &block(ThinDealOpen &d) { return *d.h->qelm_addl_infop; }

// Goes through qelm_addl_info, the entry that takes the handle. It clears the inputs first, so
// that a date or string left by an earlier request cannot change this one. The results are not
// cleared here.
int ask(ThinDealOpen &d, int code, int no, const char *str = nullptr)
{
    QELM_ADDL_INFO &b = block(d);
    b.inpval_pip = nullptr;
    b.inpval_date = 0;
    b.inpval_int = 0;
    b.inpval_dbl = 0;
    // The field is a plain char pointer, hence the cast. Only the pointer is stored, so the text
    // has to live until the request returns.
    b.inpval_str = const_cast<char *>(str);
    b.inpval_ptr = nullptr;
    return qelm_addl_info(d.h, code, no);
}

// A null message becomes "(none)", because building a std::string from a null pointer is
// undefined.
std::string err(ThinDealOpen &d) { return block(d).retval_errmsg ? block(d).retval_errmsg : "(none)"; }

} // namespace

// The mark is changed on the loaded deal itself and the same request is asked again, which shows
// that the answer follows the deal's field: 0 as loaded, 1 once set.
TEST(AddlInfoDealMore, MarksAndEarliestUpdate)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr) << d.msg();
    CMO *c = d.h->qelm_cmop;
    EXPECT_EQ(ask(d, QELMADDLINFO_USES_DELINQ_MONTHS, 0), 0) << err(d);
    EXPECT_EQ(block(d).retval_int, 0);
    // The checks up to the restore are EXPECTs, which do not leave the function, so the saved
    // value is put back even when one of them fails.
    const unsigned char saved = c->cmo_uses_delinq_history;
    c->cmo_uses_delinq_history = 1;
    EXPECT_EQ(ask(d, QELMADDLINFO_USES_DELINQ_MONTHS, 0), 0) << err(d);
    EXPECT_EQ(block(d).retval_int, 1);
    c->cmo_uses_delinq_history = saved;
    // No update file for May 2020: June is the earliest.
    EXPECT_EQ(ask(d, QELMADDLINFO_EARLIEST_CDU_DATE, 0), 0) << err(d);
    EXPECT_EQ(block(d).retval_long, 20200601);
    // TEST1's rules pay every month: the update month's period is a
    // payment-rule period.
    block(d).inpval_date = 20200601;
    // Called directly because ask() would set inpval_date back to 0. The other inputs are still
    // clear from the ask() just before.
    EXPECT_EQ(qelm_addl_info(d.h, QELMADDLINFO_IS_PAYRULE_CDU_DATE, 0), 0) << err(d);
    EXPECT_EQ(block(d).retval_int, 1);
}

// Two applied sets, transactions 1-2 and 3-5, listed newest first in the
// deal: each set comes back oldest first; numbers outside 1 .. 2 fail; an
// empty set gives 0; a list holding more of a set's numbers than its count
// stops at the vector's start.
TEST(AddlInfoDealMore, CollateralTransactionSets)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr) << d.msg();
    CMO *c = d.h->qelm_cmop;
    // The three fields are about to point at local objects, so the deal's own values are kept for
    // the end of the test.
    CDX_TRANSACT_SET **const saved_sets = c->cmo_v_transact_sets;
    CDX_TRANSACT *const saved_list = c->cmo_transact_last;
    const int32_t saved_last = c->cmo_last_transact_set;

    // The values go in by position. The last two are the first and last transaction number of the
    // set, and 0, 0 makes set 3 the empty one.
    CDX_TRANSACT_SET s1{1, nullptr, 1, 2}, s2{2, nullptr, 3, 5}, s3{3, nullptr, 0, 0};
    // Sets are numbered from 1, so slot 0 stays null and set n sits at index n.
    CDX_TRANSACT_SET *sets[CMO_MAX_TRANSACT_SETS + 1] = {nullptr, &s1, &s2, &s3};
    CDX_TRANSACT t[5] = {};
    for (int i = 0; i < 5; i++) {
        // Element i gets number 5 - i: t[0] is 5, the newest, and t[4] is 1, the oldest, which
        // ends the list with a null link.
        t[i].ctr_seqno = 5 - i;
        t[i].ctr_next = i < 4 ? &t[i + 1] : nullptr;
    }
    c->cmo_v_transact_sets = sets;
    c->cmo_transact_last = &t[0];
    // This is the upper limit for the set number: with 3 here, sets 1 to 3 are answered and 4 is
    // the first number refused.
    c->cmo_last_transact_set = 3;

    EXPECT_EQ(ask(d, QELMADDLINFO_COLLAT_TRANSACT_SET, 2), 0) << err(d);
    ASSERT_EQ(block(d).retval_int, 3);
    // Set 2 spans 3 to 5, so it has 5 - 3 + 1 = 3 entries. The list meets 5 first, yet 5 must end
    // up in the last slot. The entries are the deal's own records, not copies, hence the
    // comparison of addresses.
    EXPECT_EQ(block(d).retval_vptr[0], &t[2]); // 3
    EXPECT_EQ(block(d).retval_vptr[1], &t[1]); // 4
    EXPECT_EQ(block(d).retval_vptr[2], &t[0]); // 5
    EXPECT_EQ(ask(d, QELMADDLINFO_COLLAT_TRANSACT_SET, 1), 0) << err(d);
    ASSERT_EQ(block(d).retval_int, 2);
    EXPECT_EQ(block(d).retval_vptr[0], &t[4]);
    EXPECT_EQ(block(d).retval_vptr[1], &t[3]);
    EXPECT_EQ(ask(d, QELMADDLINFO_COLLAT_TRANSACT_SET, 3), 0) << err(d);
    // Last minus first plus one would give 1 for 0, 0, so the empty set has to be told apart from
    // a set of one. It is a success, and the vector is still not null.
    EXPECT_EQ(block(d).retval_int, 0);
    EXPECT_NE(block(d).retval_vptr, nullptr);
    for (int n : {0, 4, -1}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(ask(d, QELMADDLINFO_COLLAT_TRANSACT_SET, n), 1);
        EXPECT_EQ(err(d), "QELMADDLINFO_COLLAT_TRANSACT_SET: Incorrect parameter: transact_set_num(" + std::to_string(n) +
                              ").");
    }
    // Transaction numbers 2, 2, 1 under set 1 (count 2): the oldest stays out.
    t[2].ctr_seqno = 2;
    // The list now reads 5, 4, 2, 2, 1. For set 1, t[2] takes slot 1 and t[3] takes slot 0. Both
    // slots are then used, so t[4] must not be written in front of the vector.
    t[3].ctr_seqno = 2;
    t[4].ctr_seqno = 1;
    EXPECT_EQ(ask(d, QELMADDLINFO_COLLAT_TRANSACT_SET, 1), 0) << err(d);
    ASSERT_EQ(block(d).retval_int, 2);
    EXPECT_EQ(block(d).retval_vptr[0], &t[3]);
    EXPECT_EQ(block(d).retval_vptr[1], &t[2]);

    // d is declared first and so destroyed last, after the local sets and transactions are gone.
    // The deal must not point at them by then.
    c->cmo_v_transact_sets = saved_sets;
    c->cmo_transact_last = saved_list;
    c->cmo_last_transact_set = saved_last;
}

// Without RAT_AGCY.IDL the built-in agencies have no short name; an
// unknown code fails, a long one cut to 100 characters and "...".
TEST(AddlInfoDealMore, RatingAgencyShortName)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr) << d.msg();
    EXPECT_EQ(ask(d, QELMADDLINFO_RATING_AGENCY_SHORT_NAME, 0), 1);
    EXPECT_EQ(err(d), "QELMADDLINFO_RATING_AGENCY_SHORT_NAME requires qelm_addl_infop->inpval_str - 115");
    EXPECT_EQ(ask(d, QELMADDLINFO_RATING_AGENCY_SHORT_NAME, 0, "MD"), 0) << err(d);
    // A known agency can succeed with a null name, so a return of 0 alone does not mean there is
    // text to read.
    EXPECT_EQ(block(d).retval_str, nullptr);
    EXPECT_EQ(ask(d, QELMADDLINFO_RATING_AGENCY_SHORT_NAME, 0, "XYZ"), 1);
    EXPECT_EQ(err(d), "QELMADDLINFO_RATING_AGENCY_SHORT_NAME: unknown rating code - XYZ");
    const std::string long_code(150, 'Q');
    EXPECT_EQ(ask(d, QELMADDLINFO_RATING_AGENCY_SHORT_NAME, 0, long_code.c_str()), 1);
    // Of the 150 characters, 100 are kept and three dots follow, so the code takes up 103
    // characters of the message.
    EXPECT_EQ(err(d), "QELMADDLINFO_RATING_AGENCY_SHORT_NAME: unknown rating code - " + std::string(100, 'Q') + "...");
}

// INPUT macros in list order, three texts each; other macros and free
// records are left out.
TEST(AddlInfoDealMore, InputMacros)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr) << d.msg();
    CMO *c = d.h->qelm_cmop;
    MACRO *const saved = c->cmo_pars_status.cmo_pars_macros;
    c->cmo_pars_status.cmo_pars_macros = nullptr;
    EXPECT_EQ(ask(d, QELMADDLINFO_INPUT_MACROS, 0), 0) << err(d);
    EXPECT_EQ(block(d).retval_int, 0);
    // With no macros the request still succeeds and shows a vector, here with a count of 0.
    EXPECT_NE(block(d).retval_vstr, nullptr);

    char n1[] = "#RATE", f1[] = "Rate", d1[] = "The rate", n2[] = "#OTHER", n3[] = "", n4[] = "#TERM", f4[] = "Term";
    // The zeroed records leave the texts not set below as null, among them the description of
    // m[3].
    MACRO m[4] = {};
    m[0].macro_name = n1, m[0].macro_type = MACRO_INPUT, m[0].macro_full_name = f1, m[0].macro_description = d1;
    m[1].macro_name = n2, m[1].macro_type = MACRO_DYNAMIC;
    m[2].macro_name = n3, m[2].macro_type = MACRO_INPUT;
    m[3].macro_name = n4, m[3].macro_type = MACRO_INPUT, m[3].macro_full_name = f4;
    for (int i = 0; i < 3; i++) m[i].macro_next = &m[i + 1];
    c->cmo_pars_status.cmo_pars_macros = &m[0];
    EXPECT_EQ(ask(d, QELMADDLINFO_INPUT_MACROS, 0), 0) << err(d);
    // The count is of strings, not macros: two INPUT macros times three texts. Macro k starts at
    // index 3 * k, so #TERM is at 3.
    ASSERT_EQ(block(d).retval_int, 6);
    char **v = block(d).retval_vstr;
    EXPECT_STREQ(v[0], "#RATE");
    EXPECT_STREQ(v[1], "Rate");
    EXPECT_STREQ(v[2], "The rate");
    EXPECT_STREQ(v[3], "#TERM");
    EXPECT_STREQ(v[4], "Term");
    // A missing description keeps its slot as a null entry. Leaving it out would shift the texts
    // of the macros after it.
    EXPECT_EQ(v[5], nullptr);
    c->cmo_pars_status.cmo_pars_macros = saved;
}

// Codes 35 and 133 over the deal mode, the update mark, the paid-down
// date against the update date 20200601, the category, the update's
// trading accuracy, the portfolio string's loan-level key and the
// collateral section's accuracy. Expected values from the rules, first
// matching one.
TEST(AddlInfoDealMore, CollateralLoanLevel)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr) << d.msg();
    CMO *c = d.h->qelm_cmop;
    // The paid-down rows are built around this date: 20200501 lies before it and is refused,
    // 20200601 equals it and is answered.
    ASSERT_EQ(c->cmo_latest_cdu_date, 20200601);
    const int saved_mode = c->cmo_deal_mode;
    const unsigned char saved_cdu = c->cmo_use_cdu, saved_cat = c->cmo_category,
                        saved_why = c->cmo_not_at_trading_accuracy_why, saved_acc = c->cmo_collat_accuracy;
    const int64_t saved_pd = c->cmo_deal_paid_down_date;
    DEALPORTSTR *const saved_ps = c->cmo_dealportstr;
    DEALPORTSTR loan_key{};
    loan_key.dps_key = 3; // <LOAN LEVEL>
    const char *pricing = "Deal parsed at pricing; cannot check if loan-level for pricing collateral";
    const char *no_cdu = "Have no CDU update; cannot check if loan-level for pricing collateral";
    // The messages are compared whole, so the blank at the end is part of the expected text.
    const char *paid = "Cannot check after deal paid down ";

    struct Row {
        const char *what;
        int mode, use_cdu;
        int64_t paid_down;
        int category, why, loan_key, accuracy;
        const char *msg35; // nullptr: answered
        // In these rows a section accuracy other than 0 settles the level by itself: 2 gives 1, 1
        // and 3 give 2, and 7 gives 0. With accuracy 0 the level follows the loan-level answer:
        // yes gives 1, no gives 2, and a refused request gives 0.
        int is_loan, level;
    } rows[] = {
        {"mode 0", 0, 1, 0, 2, 0, 0, 2, pricing, 0, 1},
        {"mode 0, section REALWAVG", 0, 1, 0, 2, 0, 0, 3, pricing, 0, 2},
        {"mode 5, section SCHEDULE", 5, 1, 0, 2, 0, 0, 7, nullptr, 0, 0},
        {"no update file", 1, 0, 0, 2, 0, 0, 1, no_cdu, 0, 2},
        {"paid down before the update", 1, 1, 20200501, 2, 0, 0, 0, paid, 0, 0},
        {"paid down at the update", 1, 1, 20200601, 2, 0, 0, 2, nullptr, 1, 1},
        {"WL at trading accuracy", 1, 1, 0, 2, 0, 0, 0, nullptr, 1, 1},
        {"WL, mode 4", 4, 1, 0, 2, 0, 0, 0, nullptr, 1, 1},
        {"WL, mode 2", 2, 1, 0, 2, 0, 0, 0, nullptr, 0, 2},
        {"agency", 1, 1, 0, 0, 0, 0, 0, nullptr, 0, 2},
        {"private", 1, 1, 0, 1, 0, 0, 0, nullptr, 0, 2},
        {"WL, update not at trading accuracy", 1, 1, 0, 2, 2, 0, 0, nullptr, 0, 2},
        {"WL, update not at trading accuracy, loan-level key", 1, 1, 0, 2, 2, 1, 0, nullptr, 1, 1},
        {"WL, base file not at trading accuracy", 1, 1, 0, 2, 1, 0, 0, nullptr, 1, 1},
    };
    for (const Row &r : rows) {
        // Each row sets all seven fields, so no row depends on the one before it.
        SCOPED_TRACE(r.what);
        c->cmo_deal_mode = r.mode;
        c->cmo_use_cdu = (unsigned char)r.use_cdu;
        // 0 stands for no paid-down date. Compared as a plain number it would lie before the
        // update date, and the rows holding it would be refused.
        c->cmo_deal_paid_down_date = r.paid_down;
        c->cmo_category = (unsigned char)r.category;
        c->cmo_not_at_trading_accuracy_why = (unsigned char)r.why;
        // The key matters in the rows where the reason is 2: without it the answer is 0, with it
        // 1. Reason 1 gives 1 without the key.
        c->cmo_dealportstr = r.loan_key ? &loan_key : nullptr;
        c->cmo_collat_accuracy = (unsigned char)r.accuracy;
        // The message and the answer are checked before the second request below, which uses the
        // same block.
        const int rc = ask(d, QELMADDLINFO_COLLAT_IS_LOAN_LEVEL, 0);
        if (r.msg35) {
            EXPECT_EQ(rc, 1);
            EXPECT_EQ(err(d), r.msg35);
        } else {
            EXPECT_EQ(rc, 0) << err(d);
            EXPECT_EQ(block(d).retval_int, r.is_loan);
        }
        // This request succeeds in every row, even where the one above fails. What cannot be told
        // is reported as level 0, not as an error.
        EXPECT_EQ(ask(d, QELMADDLINFO_COLLAT_DATA_LEVEL, 0), 0) << err(d);
        EXPECT_EQ(block(d).retval_int, r.level);
    }
    c->cmo_deal_mode = saved_mode;
    c->cmo_use_cdu = saved_cdu;
    c->cmo_deal_paid_down_date = saved_pd;
    c->cmo_category = saved_cat;
    c->cmo_not_at_trading_accuracy_why = saved_why;
    // loan_key is a local object, so the deal must let go of it before the test ends.
    c->cmo_dealportstr = saved_ps;
    c->cmo_collat_accuracy = saved_acc;
}

// Business centre: none; a plain centre (known or not) alone; a centre
// defined as the union of two centres gives the two.
TEST(AddlInfoDealMore, BusinessCenter)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr) << d.msg();
    CMO *c = d.h->qelm_cmop;
    char *const saved = c->cmo_deal_bdcenter;
    c->cmo_deal_bdcenter = nullptr;
    EXPECT_EQ(ask(d, QELMADDLINFO_DEAL_BUSINESS_CENTER, 0), 0) << err(d);
    EXPECT_EQ(block(d).retval_int, 0);
    EXPECT_EQ(block(d).retval_str, nullptr);

    char unknown[] = "NOWHERE";
    c->cmo_deal_bdcenter = unknown;
    EXPECT_EQ(ask(d, QELMADDLINFO_DEAL_BUSINESS_CENTER, 0), 0) << err(d);
    ASSERT_EQ(block(d).retval_int, 1);
    // A name that is not known is no error: it comes back as the single entry.
    EXPECT_STREQ(block(d).retval_vstr[0], "NOWHERE");
    EXPECT_STREQ(block(d).retval_str, "NOWHERE");

    BDCENTER *a = cm_setup_bdcenter_TS(nullptr, c, "TSTA", SETUP_BDCENTER_ALLOW_NEW_NO_HOLIDAYS);
    BDCENTER *b = cm_setup_bdcenter_TS(nullptr, c, "TSTB", SETUP_BDCENTER_ALLOW_NEW_NO_HOLIDAYS);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The list of components ends with a null pointer, and both centres have to exist before the
    // union is defined from them.
    BDCENTER *const comps[] = {a, b, nullptr};
    ASSERT_NE(cm_define_bd_center_TS(nullptr, c, "TSTAB", comps), nullptr);
    char plain[] = "TSTA", both[] = "TSTAB";
    c->cmo_deal_bdcenter = plain;
    EXPECT_EQ(ask(d, QELMADDLINFO_DEAL_BUSINESS_CENTER, 0), 0) << err(d);
    ASSERT_EQ(block(d).retval_int, 1);
    EXPECT_STREQ(block(d).retval_vstr[0], "TSTA");
    c->cmo_deal_bdcenter = both;
    EXPECT_EQ(ask(d, QELMADDLINFO_DEAL_BUSINESS_CENTER, 0), 0) << err(d);
    ASSERT_EQ(block(d).retval_int, 2);
    EXPECT_STREQ(block(d).retval_vstr[0], "TSTA");
    EXPECT_STREQ(block(d).retval_vstr[1], "TSTB");
    // The string keeps the deal's own name for the union, while the vector holds the components in
    // the order they were given.
    EXPECT_STREQ(block(d).retval_str, "TSTAB");
    // The field points at a local array until here, so the saved pointer goes back before that
    // array is gone.
    c->cmo_deal_bdcenter = saved;
}
