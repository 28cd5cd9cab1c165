// A tranche's rating by one agency (codes 10-13 and 46-49), the identifiers
// a host sets on it (code 202) and the tranche facts of code 217, on the
// handle fixture HANDLE1 (tranche A rated FT "AAA" and SP "AA+" in the base
// file, B rated SP "A"; the deal's agencies in order of use: FT, SP).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "support/addl_block.h"
#include "support/fixture_run.h"

namespace {

struct HandleDeal : testsupport::FixtureDeal {
    HandleDeal() : FixtureDeal("handle", "HANDLE1") {}
    QELM_ADDL_INFO &b() { return *h->qelm_addl_infop; }
    int ask(int code, int tranche, int inpval_int = 0, const char *str = nullptr)
    {
        testsupport::fresh_addl_block(b());
        b().inpval_int = inpval_int;
        b().inpval_str = const_cast<char *>(str);
        return qelm_addl_info(h, code, tranche);
    }
    std::string str() { return b().retval_str ? b().retval_str : "(null)"; }
    std::string err() { return b().retval_errmsg ? b().retval_errmsg : "(none)"; }
    TRANCHE *tr(int t) { return c->cmo_vtranches[t]; }
};

TEST(AddlInfoTrancheIds, RatingsByAgency)
{
    HandleDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    struct Row {
        int code, tranche;
        const char *rating;
    };
    const std::vector<Row> rows = {
        {QELMADDLINFO_TR_ORIG_RATING_FT, 1, "AAA"}, {QELMADDLINFO_TR_ORIG_RATING_SP, 1, "AA+"},
        {QELMADDLINFO_TR_ORIG_RATING_MD, 1, "NA"},  // an agency the deal does not use
        {QELMADDLINFO_TR_ORIG_RATING_DP, 1, "NA"},  {QELMADDLINFO_TR_ORIG_RATING_SP, 2, "A"},
        {QELMADDLINFO_TR_ORIG_RATING_FT, 2, "NA"},  // used by the deal, not by B
        {QELMADDLINFO_TR_RATING_SP, 1, "NA"},       // no update gave latest ratings
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.code) + " " + std::to_string(r.tranche));
        ASSERT_EQ(d.ask(r.code, r.tranche), 0) << d.err();
        EXPECT_EQ(d.str(), r.rating);
    }
    // The ratings of every agency the deal uses (code 55) follow the same
    // slots: FT first, then SP.
    ASSERT_EQ(d.ask(QELMADDLINFO_TR_ISSUE_RATINGS, 1), 0) << d.err();
    ASSERT_EQ(d.b().retval_int, 2);
    EXPECT_STREQ(d.b().retval_vstr[0], "AAA");
    EXPECT_STREQ(d.b().retval_vstr[1], "AA+");
    EXPECT_EQ(d.ask(QELMADDLINFO_TR_ORIG_RATING_MD, 99), 1);
    EXPECT_EQ(d.err(), "Invalid trnum passed - 99");
}

// Ratings kept by agency number (a deal whose handle did not renumber
// them): an agency outside the deal's list counts only with
// "$_MAKE_ALL_RATING_AGENCIES".
TEST(AddlInfoTrancheIds, RatingOfAnAgencyTheDealDoesNotList)
{
    HandleDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    CMO *c = d.c;
    TRANCHE *a = d.tr(1);
    char **saved_cur = a->t_cur_ratings;
    const unsigned char saved_n = a->t_n_rating_agencies, saved_pos = c->cmo_ratings_by_position;
    char sp[] = "BBB";
    char *cur[4] = {nullptr, sp, nullptr, nullptr}; // MD, SP, DP, FT
    int32_t used[1] = {3};                          // FT only
    int32_t *saved_used = c->cmo_used_rating_agencies;
    const int32_t saved_nused = c->cmo_n_used_rating_agencies;
    a->t_cur_ratings = cur;
    a->t_n_rating_agencies = 4;
    c->cmo_ratings_by_position = 0;
    c->cmo_used_rating_agencies = used;
    c->cmo_n_used_rating_agencies = 1;
    ASSERT_EQ(d.ask(QELMADDLINFO_TR_RATING_SP, 1), 0) << d.err();
    EXPECT_EQ(d.str(), "NA");
    c->cmo_make_all_rating_agencies = 1;
    ASSERT_EQ(d.ask(QELMADDLINFO_TR_RATING_SP, 1), 0) << d.err();
    EXPECT_EQ(d.str(), "BBB");
    // No list of used agencies at all: NA whatever the switch.
    c->cmo_used_rating_agencies = nullptr;
    ASSERT_EQ(d.ask(QELMADDLINFO_TR_RATING_SP, 1), 0) << d.err();
    EXPECT_EQ(d.str(), "NA");
    c->cmo_make_all_rating_agencies = 0;
    c->cmo_used_rating_agencies = saved_used;
    c->cmo_n_used_rating_agencies = saved_nused;
    c->cmo_ratings_by_position = saved_pos;
    a->t_cur_ratings = saved_cur;
    a->t_n_rating_agencies = saved_n;
}

TEST(AddlInfoTrancheIds, SetIdentifiers)
{
    HandleDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    TRANCHE *a = d.tr(1);
    struct Refusal {
        int which;
        const char *value, *msg;
    };
    for (const Refusal &r : {
             Refusal{0, "X", "QELMADDLINFO_SET_TR_INFO: Invalid inpval_int value passed  "},
             Refusal{6, "X", "QELMADDLINFO_SET_TR_INFO: Invalid inpval_int value passed  "},
             Refusal{SET_TR_CUSIP, "1234567890", "QELMADDLINFO_SET_TR_INFO/SET_TR_CUSIP: Invalid inpval_str value passed  "},
             Refusal{SET_TR_CUSIP, nullptr, "QELMADDLINFO_SET_TR_INFO/SET_TR_CUSIP: Invalid inpval_str value passed  "},
             Refusal{SET_TR_ISIN, "US12345678901", "QELMADDLINFO_SET_TR_INFO/SET_TR_ISIN: Invalid inpval_str value passed  "},
             Refusal{SET_TR_CSI, "1234567890", "QELMADDLINFO_SET_TR_INFO/SET_TR_CSI: Invalid inpval_str value passed  "},
             Refusal{SET_TR_BBGID, nullptr,
                     "QELMADDLINFO_SET_TR_INFO/SET_TR_BBGID|SET_TR_BBGTK|SET_TR_ISIN|SET_TR_CUSIP: Invalid inpval_str value "
                     "passed  "},
         }) {
        SCOPED_TRACE(r.msg);
        EXPECT_EQ(d.ask(QELMADDLINFO_SET_TR_INFO, 1, r.which, r.value), 1);
        EXPECT_EQ(d.err(), r.msg);
    }
    EXPECT_EQ(a->t_delayed_tr_info, nullptr); // nothing stored by a refusal

    // A 9-character CUSIP: the tranche's and the one the handle reports.
    ASSERT_EQ(d.ask(QELMADDLINFO_SET_TR_INFO, 1, SET_TR_CUSIP, "123456AB7"), 0) << d.err();
    EXPECT_STREQ(a->t_cusip, "123456AB7");
    EXPECT_STREQ(qelm_tr_used_cusip(d.h, 1), "123456AB7");
    // ISINs: a new one is appended and swapped to the front; one already
    // listed changes places with the first.
    for (const char *isin : {"US0000000001", "US0000000002", "US0000000003", "US0000000002"})
        ASSERT_EQ(d.ask(QELMADDLINFO_SET_TR_INFO, 1, SET_TR_ISIN, isin), 0) << d.err();
    ASSERT_EQ(a->t_n_isins, 3);
    EXPECT_STREQ(a->t_isins[0], "US0000000002");
    EXPECT_STREQ(a->t_isins[1], "US0000000001");
    EXPECT_STREQ(a->t_isins[2], "US0000000003");
    // Delayed settings 1 to 4 are kept for the identifier tables; the CSI is
    // not one of them.
    ASSERT_EQ(d.ask(QELMADDLINFO_SET_TR_INFO, 1, SET_TR_BBGID, "BBG000ABC123"), 0) << d.err();
    ASSERT_EQ(d.ask(QELMADDLINFO_SET_TR_INFO, 1, SET_TR_BBGTK, "TICK 2020-1 A"), 0) << d.err();
    ASSERT_EQ(d.ask(QELMADDLINFO_SET_TR_INFO, 1, SET_TR_BBGTK, "TICK 2020-1 A2"), 0) << d.err();
    ASSERT_EQ(d.ask(QELMADDLINFO_SET_TR_INFO, 1, SET_TR_CSI, "CSI000001"), 0) << d.err();
    ASSERT_NE(a->t_delayed_tr_info, nullptr);
    EXPECT_STREQ(a->t_delayed_tr_info[SET_TR_CUSIP], "123456AB7");
    EXPECT_STREQ(a->t_delayed_tr_info[SET_TR_ISIN], "US0000000002");
    EXPECT_STREQ(a->t_delayed_tr_info[SET_TR_BBGID], "BBG000ABC123");
    EXPECT_STREQ(a->t_delayed_tr_info[SET_TR_BBGTK], "TICK 2020-1 A2");

    // Code 217 reads the CSI codes back.
    ASSERT_EQ(d.ask(QELMADDLINFO_GET_TR_INFO, 1, QELMADDLINFO_GET_TR_CSI), 0) << d.err();
    ASSERT_EQ(d.b().retval_int, 1);
    EXPECT_STREQ(d.b().retval_vstr[0], "CSI000001");
    EXPECT_EQ(d.str(), "CSI000001");
}

TEST(AddlInfoTrancheIds, TrancheFacts)
{
    HandleDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    TRANCHE *b = d.tr(2);
    for (int bad : {0, 6, -1}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(d.ask(QELMADDLINFO_GET_TR_INFO, 2, bad), 1);
        EXPECT_EQ(d.err(), "QELMADDLINFO_GET_TR_INFO: Invalid inpval_int value passed  ");
    }
    ASSERT_EQ(d.ask(QELMADDLINFO_GET_TR_INFO, 2, QELMADDLINFO_GET_TR_CSI), 0) << d.err();
    EXPECT_EQ(d.b().retval_int, 0);
    EXPECT_EQ(d.b().retval_vstr, nullptr);
    ASSERT_EQ(d.ask(QELMADDLINFO_GET_TR_INFO, 2, QELMADDLINFO_GET_TR_ORIG_COUPON), 0) << d.err();
    EXPECT_EQ(d.b().retval_dbl, b->t_orig_coupon);
    ASSERT_EQ(d.ask(QELMADDLINFO_GET_TR_INFO, 2, QELMADDLINFO_GET_TR_BALANCE_REDUCTIONS), 0) << d.err();
    EXPECT_EQ(d.b().retval_ptr, nullptr); // no ORIGBAL_REDUCED_TO lines
    // Exchange dates with their 16-bit roles, entry for entry.
    int64_t dates[2] = {20210125, 20220125};
    int16_t roles[2] = {0, 2};
    b->t_refi_dates = dates;
    b->t_refi_roles = roles;
    b->t_n_refi = 2;
    ASSERT_EQ(d.ask(QELMADDLINFO_GET_TR_INFO, 2, QELMADDLINFO_GET_TR_EXCHANGE_DATES), 0) << d.err();
    ASSERT_EQ(d.b().retval_int, 2);
    EXPECT_EQ(d.b().retval_vlong[0], 20210125);
    EXPECT_EQ(d.b().retval_vlong[1], 20220125);
    EXPECT_EQ(d.b().retval_vint[0], 0);
    EXPECT_EQ(d.b().retval_vint[1], 2);
    b->t_refi_dates = nullptr;
    b->t_refi_roles = nullptr;
    b->t_n_refi = 0;
    // The full name: a copy, or NULL.
    ASSERT_EQ(d.ask(QELMADDLINFO_GET_TR_INFO, 2, QELMADDLINFO_GET_TR_FULL_NAME), 0) << d.err();
    if (b->t_full_name) {
        EXPECT_EQ(d.str(), b->t_full_name);
    } else {
        EXPECT_EQ(d.b().retval_str, nullptr);
    }
}

} // namespace
