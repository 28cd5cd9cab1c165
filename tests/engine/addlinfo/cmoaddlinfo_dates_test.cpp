// The deal dates the host sets or reads through the additional-information
// request: the termination date outside and inside the host's
// optional-redemption callback (its allowed range), the reinvestment end
// date and the clock's determination day, on the thin deals opened through
// the interface.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/load/cmoinfo.h"
#include "support/addl_block.h"
#include "support/thin_open.h"

namespace {

using testsupport::clear_addl_inputs;
using testsupport::ThinDealOpen;

QELM_ADDL_INFO &block(ThinDealOpen &d) { return *d.h->qelm_addl_infop; }

std::string errmsg(ThinDealOpen &d) { return block(d).retval_errmsg ? block(d).retval_errmsg : "(none)"; }

/* Code 99 with a date and an optional text. */
int terminate_request(ThinDealOpen &d, long date, const char *text = nullptr)
{
    clear_addl_inputs(block(d));
    block(d).inpval_date = date;
    block(d).inpval_str = const_cast<char *>(text);
    return qelm_addl_info(d.h, QELMADDLINFO_SET_DEAL_TERMINATE_DATE, 0);
}

/* The deal as its optional-redemption callback sees it: the redemption
** being tested and the current pay date. */
struct InCallback {
    OPTREDEEM optr{};
    CMO *cmop;
    InCallback(ThinDealOpen &d, int64_t paydate) : cmop(d.h->qelm_cmop)
    {
        optr.optr_target_kind = OPTR_TARGET_DEAL;
        optr.optr_as_termination = 1;
        cmop->cmo_curdate = paydate;
        cmop->cmo_optredeem_fcn_optrp = &optr;
    }
    ~InCallback() { cmop->cmo_optredeem_fcn_optrp = nullptr; }
    InCallback(const InCallback &) = delete;
    InCallback &operator=(const InCallback &) = delete;
};

} // namespace

TEST(AddlInfoDates, TerminateDateOutsideTheCallbackIsSetAndCheckedAgainstTheFirstForecast)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *cmop = d.h->qelm_cmop;
    ASSERT_EQ(terminate_request(d, 20250725), 0) << errmsg(d);
    EXPECT_EQ(cmop->cmo_deal_terminate_date, 20250725);
    EXPECT_GT(cmop->cmo_deal_terminate_curper, 0);
    // Not a redemption's termination: the payment rules' copy stays unset.
    EXPECT_EQ(cmop->cmo_payrule_terminate_date, 0);
    // The same date again changes nothing and succeeds.
    const int per = cmop->cmo_deal_terminate_curper;
    EXPECT_EQ(terminate_request(d, 20250725), 0) << errmsg(d);
    EXPECT_EQ(cmop->cmo_deal_terminate_curper, per);
    // The range words outside the callback are not looked at: the date is
    // set and no range comes back.
    EXPECT_EQ(terminate_request(d, 20260125, "GET_TERMINATE_DATE_RANGE"), 0) << errmsg(d);
    EXPECT_EQ(cmop->cmo_deal_terminate_date, 20260125);
    EXPECT_EQ(block(d).retval_vlong, nullptr);
    // The update is of June 2020 and the deal pays on the 25th, so the first
    // forecast pays on 20200725; a date before it is refused.
    EXPECT_EQ(terminate_request(d, 20190125), 1);
    // A raised error: the message, then the trace of where it was raised.
    EXPECT_EQ(errmsg(d).rfind("DEAL_TERMINATE_DATE 20190125 may not be set to a date prior to the first forecasted "
                              "cashflow date 20200725",
                              0),
              0u)
        << errmsg(d);
    // A refused date, early or past any calendar, leaves the date set
    // before and its periods.
    const int set_per = cmop->cmo_deal_terminate_curper;
    for (long wild : {20190125L, 100000000L, LONG_MAX}) {
        SCOPED_TRACE(wild);
        EXPECT_EQ(terminate_request(d, wild), 1);
        if (wild == 100000000L) {
            EXPECT_EQ(errmsg(d).rfind("DEAL_TERMINATE_DATE " + std::to_string(wild) + " out of range", 0), 0u)
                << errmsg(d);
        }
        EXPECT_EQ(cmop->cmo_deal_terminate_date, 20260125);
        EXPECT_EQ(cmop->cmo_terminate_date, 20260125);
        EXPECT_EQ(cmop->cmo_deal_terminate_curper, set_per);
    }
}

// A date in inpval_date far beyond any calendar is refused by the request
// itself, whatever the code: the termination date, the payment-rule update
// month test and a tranche's coupon index at a date.
TEST(AddlInfoDates, WildInputDatesAreRefusedByEveryRequest)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    const int codes[] = {QELMADDLINFO_SET_DEAL_TERMINATE_DATE, QELMADDLINFO_IS_PAYRULE_CDU_DATE,
                         QELMADDLINFO_TR_COUPON_INDEX_USED};
    for (int code : codes)
        for (long wild : {LONG_MAX, LONG_MIN, 1000000000L, -1000000000L}) {
            SCOPED_TRACE(testing::Message() << code << " " << wild);
            clear_addl_inputs(block(d));
            block(d).inpval_date = wild;
            EXPECT_EQ(qelm_addl_info(d.h, code, 1), 1);
            EXPECT_EQ(errmsg(d), "QELM_ADDL_INFO: inpval_date " + std::to_string(wild) + " out of range");
        }
    EXPECT_EQ(d.h->qelm_cmop->cmo_deal_terminate_date, 0);
    // The largest date the requests take still gets an answer.
    clear_addl_inputs(block(d));
    block(d).inpval_date = 99991201;
    EXPECT_EQ(qelm_addl_info(d.h, QELMADDLINFO_IS_PAYRULE_CDU_DATE, 0), 0) << errmsg(d);
}

TEST(AddlInfoDates, TerminateDateInsideTheCallbackKeepsToThePeriodsRange)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *cmop = d.h->qelm_cmop;
    // Both blocks pay on the 25th with no business-day rule: for the pay
    // date 20250725 the range is 20250625 < date <= 20250725.
    InCallback cb(d, 20250725);
    const std::string refused = "QELMADDLINFO_SET_DEAL_TERMINATE_INFO: WITHIN OPTREDEEM fcn for current date "
                                "20250725 could set  20250625 < DEAL_TERMINATE_DATE <= 20250725";
    struct Row {
        long date;
        int result;
    };
    for (const Row &row : {Row{20250625, 1}, Row{20250624, 1}, Row{20250726, 1}, Row{20250626, 0}, Row{20250725, 0}}) {
        SCOPED_TRACE(row.date);
        EXPECT_EQ(terminate_request(d, row.date), row.result) << errmsg(d);
        if (row.result) {
            EXPECT_EQ(errmsg(d), refused);
        } else {
            EXPECT_EQ(cmop->cmo_deal_terminate_date, row.date);
            // Recorded as the redemption's termination too.
            EXPECT_EQ(cmop->cmo_payrule_terminate_date, row.date);
            EXPECT_EQ(cmop->cmo_payrule_terminate_curper, cmop->cmo_deal_terminate_curper);
        }
    }
    // Lower-case words are not the range request: a date request (refused).
    EXPECT_EQ(terminate_request(d, 20250801, "get_terminate_date_range"), 1);
    EXPECT_EQ(errmsg(d), refused);
    EXPECT_EQ(block(d).retval_vlong, nullptr);
}

TEST(AddlInfoDates, TheRangeRequestGivesBothEndsAndSetsTheDateUnchecked)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *cmop = d.h->qelm_cmop;
    // 30/360: the low end 20250625 plus one day is 20250626.
    InCallback cb(d, 20250725);
    ASSERT_EQ(terminate_request(d, 20250901, "GET_TERMINATE_DATE_RANGE"), 0) << errmsg(d);
    ASSERT_NE(block(d).retval_vlong, nullptr);
    const long low = (long)block(d).retval_vlong[0];
    const long high = (long)block(d).retval_vlong[1];
    EXPECT_EQ(low, 20250626);
    EXPECT_EQ(high, 20250725);
    EXPECT_EQ(cmop->cmo_deal_terminate_date, 20250901);
    EXPECT_EQ(cmop->cmo_payrule_terminate_date, 20250901);
    // The host then sets each end: the low end is the first date allowed,
    // the day before it is refused; the high end is taken.
    EXPECT_EQ(terminate_request(d, 20250625), 1);
    EXPECT_EQ(terminate_request(d, low), 0) << errmsg(d);
    EXPECT_EQ(cmop->cmo_deal_terminate_date, low);
    EXPECT_EQ(terminate_request(d, high), 0) << errmsg(d);
    EXPECT_EQ(cmop->cmo_deal_terminate_date, high);
}

TEST(AddlInfoDates, OnlyADealTerminatingRedemptionMayMoveTheDateInsideTheCallback)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    const std::string paymonth = "QELMADDLINFO_SET_DEAL_TERMINATE_INFO: within optredeem_fcn don't allowed for "
                                 "OPTIONAL REDEMPTION with PAYMONTH_ONLY";
    const std::string target = "QELMADDLINFO_SET_DEAL_TERMINATE_INFO: within optredeem_fcn allowed only for "
                               "OPTIONAL REDEMPTION with TARGET DEAL AS_TERMINATION";
    struct Row {
        int paymonth_only, target_kind, as_termination;
        const std::string *message;
    };
    const Row rows[] = {
        {1, OPTR_TARGET_DEAL, 1, &paymonth},
        {1001, OPTR_TARGET_GROUP, 0, &paymonth}, // the pay-month rule is tested first
        {0, OPTR_TARGET_GROUP, 1, &target},
        {0, OPTR_TARGET_TRANCHE, 1, &target},
        {0, OPTR_TARGET_DEAL, 0, &target},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(*row.message + " " + std::to_string(row.target_kind));
        InCallback cb(d, 20250725);
        cb.optr.optr_paymonth_only = row.paymonth_only;
        cb.optr.optr_target_kind = row.target_kind;
        cb.optr.optr_as_termination = (unsigned char)row.as_termination;
        EXPECT_EQ(terminate_request(d, 20250725, "GET_TERMINATE_DATE_RANGE"), 1);
        EXPECT_EQ(errmsg(d), *row.message);
        EXPECT_EQ(d.h->qelm_cmop->cmo_deal_terminate_date, 0);
    }
}

TEST(AddlInfoDates, ReinvestmentEndDate)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    struct Row {
        int addl_info_no;
        long date;
        int inpval_int;
        double inpval_dbl;
        const char *message; // nullptr: set
    };
    const Row rows[] = {
        // The third argument is tested before the inputs.
        {1, 20240101, 5, 0, "Third argument to qelm_addl_info must be 0."},
        {0, 20240101, 5, 0, "inpval_int must be 0"},
        {0, 20240101, 0, 0.5, "inpval_dbl must be 0"},
        {0, 20241301, 0, 0, "QELMADDLINFO_SET_REINV_END_DATE: Incorrect setting REINV_END_DATE to invalid date 20241301 "},
        {0, 20240100, 0, 0, "QELMADDLINFO_SET_REINV_END_DATE: Incorrect setting REINV_END_DATE to invalid date 20240100 "},
        {0, 19691231, 0, 0, "QELMADDLINFO_SET_REINV_END_DATE: Incorrect setting REINV_END_DATE to invalid date 19691231 "},
        {0, 0, 0, 0, "QELMADDLINFO_SET_REINV_END_DATE: Incorrect setting REINV_END_DATE to invalid date 0 "},
        {0, 20240131, 0, 0, nullptr},
        {0, 21991231, 0, 0, nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.date);
        const int64_t before = d.h->qelm_cmop->cmo_reinv_end_date;
        clear_addl_inputs(block(d));
        block(d).inpval_date = row.date;
        block(d).inpval_int = row.inpval_int;
        block(d).inpval_dbl = row.inpval_dbl;
        block(d).inpval_ptr = &block(d); // not looked at
        const int r = qelm_addl_info(d.h, QELMADDLINFO_SET_REINV_END_DATE, row.addl_info_no);
        if (row.message) {
            EXPECT_EQ(r, 1);
            EXPECT_EQ(errmsg(d), row.message);
            EXPECT_EQ(d.h->qelm_cmop->cmo_reinv_end_date, before);
        } else {
            EXPECT_EQ(r, 0) << errmsg(d);
            EXPECT_EQ(d.h->qelm_cmop->cmo_reinv_end_date, row.date);
        }
    }
}

TEST(AddlInfoDates, DealClockDeterminationDay)
{
    struct Open {
        QELMMISC *misc = nullptr;
        QELM *h = nullptr;
        explicit Open(const std::string &dir)
        {
            const std::string dirs = dir + "/cdi " + dir + "/cdu";
            qelm_init();
            misc = qelm_setup_qelmmiscp(nullptr, QELMMISC_SETUP_MINIMAL);
            if (misc) h = qelm_deal(misc, dirs.c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
            if (h) h->qelm_return_if_error = 1;
        }
        ~Open()
        {
            if (h) qelm_free(&h);
            void *blockp = misc;
            if (blockp) qelm_free_struct(nullptr, 0, &blockp);
            qelm_finalize();
        }
    };
    {
        Open o(std::string(TEST_DATA_DIR) + "/shift/day15");
        ASSERT_NE(o.h, nullptr);
        QELM_ADDL_INFO &b = *o.h->qelm_addl_infop;
        struct Row {
            int addl_info_no, inpval_int;
            long inpval_date;
            const char *message;
        };
        const Row rows[] = {
            {1, 16, 0, "inpval_int must be QELM_ASOF_LATEST_CDU"},
            {0, 4, 0, "addl_info_no must be QELMADDLINFO_INPVAL_GET_DCI_DETERM_DATE"},
            {0, 16, 20200101, "inpval_date must be 0"}, // the input check first
            {1, 4, 0, nullptr},
        };
        for (const Row &row : rows) {
            SCOPED_TRACE(row.inpval_int);
            b.inpval_pip = nullptr;
            b.inpval_str = nullptr;
            b.inpval_dbl = 0;
            b.inpval_date = row.inpval_date;
            b.inpval_int = row.inpval_int;
            const int r = qelm_addl_info(o.h, QELMADDLINFO_DEAL_CLOCK_INFO, row.addl_info_no);
            if (row.message) {
                EXPECT_EQ(r, 1);
                EXPECT_EQ(std::string(b.retval_errmsg ? b.retval_errmsg : ""), row.message);
            } else {
                EXPECT_EQ(r, 0);
                EXPECT_EQ(b.retval_int, 15);
                EXPECT_EQ(b.retval_ptr, nullptr); // no adjustments declared
            }
        }
    }
    // Another clock record: its own day.
    Open late(std::string(TEST_DATA_DIR) + "/shift/late");
    ASSERT_NE(late.h, nullptr);
    QELM_ADDL_INFO &b = *late.h->qelm_addl_infop;
    b.inpval_pip = nullptr;
    b.inpval_str = nullptr;
    b.inpval_dbl = 0;
    b.inpval_date = 0;
    b.inpval_int = QELM_ASOF_LATEST_CDU;
    EXPECT_EQ(qelm_addl_info(late.h, QELMADDLINFO_DEAL_CLOCK_INFO, QELMADDLINFO_INPVAL_GET_DCI_DETERM_DATE), 0);
    EXPECT_EQ(b.retval_int, 25);
}
