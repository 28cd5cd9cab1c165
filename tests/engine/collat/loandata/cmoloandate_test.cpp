// Loan dates: month counts and dates converted both ways under the eight
// modes, on the stub collateral calendar of tests/support (update month
// YYYYMM01, collateral pay date YYYYMM + collateral day).
#include <gtest/gtest.h>

#include <string>

#include "engine/collat/loandata/cmoloandate.h"
#include "engine/lang/cmopars.h"
#include "support/deal_record.h"

namespace {

using testsupport::OneRecordDeal;

// A loan with a loan-attribute record and a servicing record that the
// test owns; the deal reads its base file, issued 2005-01-25.
struct Loan {
    POOL_INFO pool{};
    LOANATTR attr{};
    CMO_PISERV_INFO serv{};
    Loan(int pay_day, int prefund_months)
    {
        snprintf(pool.pi_pnum, sizeof pool.pi_pnum, "L1");
        pool.pi_wala = 0;
        pool.pi_loanattrp = &attr;
        attr.loanattr_pay_day = pay_day;
        if (prefund_months) {
            pool.pi_gtpm_type = PI_GTPM_PREFUND;
            pool.pi_servp = &serv;
            serv.cmpiserv_prefund_nmos = prefund_months;
        }
    }
};

struct LoanDeal : OneRecordDeal {
    explicit LoanDeal(int coll_day, int level = 0) : OneRecordDeal("", level)
    {
        cmop->cmo_coll_day = coll_day;
        cmop->cmo_issue_cdu_date = 20050125;
        cmop->cmo_pars_cdu_date = 20060101;
        cmop->cmo_latest_cdu_date = 20070101;
    }
    int32_t read(Loan &loan, const std::string &text, int mode, int64_t *datep = nullptr)
    {
        set_record(text);
        int32_t r = -1;
        code = trapped([&] { r = pars_int_or_loan_date(cmop, &loan.pool, mode, datep); });
        return r;
    }
    int code = 0;
};

TEST(LoanDates, PayDateMapping)
{
    struct Row {
        int coll_day, pay_day;
        int64_t coll_date, loan_date;
    } rows[] = {
        {25, 1, 20050325, 20050301},  // collateral after the pay day: same month
        {1, 15, 20050101, 20041215},  // collateral before: the month before
        {15, 15, 20050615, 20050615}, // same day: unchanged
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.coll_day << " " << r.pay_day);
        LoanDeal d(r.coll_day);
        EXPECT_EQ(cm_coll_paydate_to_loandate(d.cmop, r.coll_date, r.pay_day), r.loan_date);
        EXPECT_EQ(cmo_loandate_to_coll_paydate(d.cmop, r.loan_date, r.pay_day), r.coll_date);
    }
}

// Months to a date and back, over every mode, pay day, collateral day and
// prefund period: the count comes back unchanged.
TEST(LoanDates, RoundTripGrid)
{
    for (int mode = 0; mode < LOANDATE_N_MODES; mode++)
        for (int pay_day : {1, 15, 31})
            for (int coll_day : {1, 25})
                for (int prefund : {0, 3}) {
                    SCOPED_TRACE(testing::Message() << "mode " << mode << " pay day " << pay_day << " coll day "
                                                    << coll_day << " prefund " << prefund);
                    LoanDeal d(coll_day);
                    Loan loan(pay_day, prefund);
                    loan.pool.pi_wala = 24;
                    for (int months : {12, 60, 117}) {
                        int64_t date = 0, back = -1;
                        ASSERT_EQ(d.trapped([&] {
                            date = cm_loan_date_convert(d.cmop, &loan.pool, mode, months, 0, 1, 1, LOANDATE_PARSE);
                            back = cm_loan_date_convert(d.cmop, &loan.pool, mode, date, 1, 1, 1, LOANDATE_PARSE);
                        }),
                                  0)
                            << d.msg();
                        EXPECT_EQ(back, months) << "date " << date;
                        EXPECT_EQ(date % 100, pay_day) << date;
                    }
                }
}

TEST(LoanDates, MonthsToDateByHand)
{
    struct Row {
        int mode, coll_day, pay_day, prefund;
        int64_t months, date;
    } rows[] = {
        // base = deal issue 2005-01-25; + 120 months = 2015-01, collateral
        // day 25 >= pay day 1: the loan pays in that month.
        {LOANDATE_MATURITY, 25, 1, 0, 120, 20150101},
        // + 2 months = 2005-03; collateral day 1 < pay day 15: February.
        {LOANDATE_NEXTPAY, 1, 15, 0, 2, 20050215},
        // prefund months shift the remaining term: 117 + 3 = 120 months.
        {LOANDATE_MATURITY, 25, 1, 3, 117, 20150101},
        // age 12: 12 months before the base date.
        {LOANDATE_AGE, 25, 1, 0, 12, 20040101},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "mode " << r.mode << " months " << r.months);
        LoanDeal d(r.coll_day);
        Loan loan(r.pay_day, r.prefund);
        EXPECT_EQ(cm_loan_date_convert(d.cmop, &loan.pool, r.mode, r.months, 0, 1, 1, LOANDATE_PARSE), r.date);
    }
}

TEST(LoanDates, ReadMonthsOrDates)
{
    LoanDeal d(25);
    Loan loan(1, 0);
    int64_t date = -1;
    EXPECT_EQ(d.read(loan, "360", LOANDATE_MATURITY, &date), 360);
    EXPECT_EQ(date, 0);
    EXPECT_EQ(d.cmop->cmo_date_term_seen, 0);
    // 2015-01-01 is 120 months after the issue month.
    EXPECT_EQ(d.read(loan, "20150101", LOANDATE_MATURITY, &date), 120);
    EXPECT_EQ(date, 20150101);
    EXPECT_EQ(d.cmop->cmo_date_term_seen, CMO_DATE_TERM_READ);
    // The day is forced to the pay day; the slash form goes to the date reader.
    EXPECT_EQ(d.read(loan, "1/17/2015", LOANDATE_MATURITY, &date), 120);
    EXPECT_EQ(date, 20150117);
    // A month 13 is not a date: at level 0 it stands as months, silently.
    EXPECT_EQ(d.read(loan, "20051301", LOANDATE_MATURITY), 20051301);
    EXPECT_EQ(d.code, 0);
}

TEST(LoanDates, IncorrectDateIsSeriousAndStandsAsMonths)
{
    LoanDeal d(25, 1);
    d.collect();
    Loan loan(1, 0);
    EXPECT_EQ(d.read(loan, "20051301", LOANDATE_MATURITY), 20051301);
    ASSERT_EQ(d.messages.size(), 1u);
    EXPECT_EQ(d.messages[0], "Incorrect date 20051301 for loan L1");
    EXPECT_EQ(d.levels[0], CM_ERRLEVEL_SERIOUS);
}

TEST(LoanDates, DateOrderChecks)
{
    {
        // A remaining term ending in the base month is 0 and passes.
        LoanDeal d(25);
        Loan loan(1, 0);
        EXPECT_EQ(d.read(loan, "20050115", LOANDATE_MATURITY), 0);
        EXPECT_EQ(d.code, 0) << d.msg();
    }
    {
        // An issue date after the base date gives a negative age.
        LoanDeal d(25);
        Loan loan(1, 0);
        d.read(loan, "20050301", LOANDATE_AGE);
        EXPECT_NE(d.code, 0);
        EXPECT_EQ(d.msg(), "For deal TESTDEAL loan L1 date 20050301  can't be later than deal issue date 20050125 ");
    }
    {
        // Collect-first-error mode keeps the first text and returns the count;
        // the prefund months are printed negated.
        LoanDeal d(25);
        d.cmop->cmo_keep_first_error = 1;
        Loan loan(1, 3);
        EXPECT_EQ(d.read(loan, "20050101", LOANDATE_MATURITY), -3);
        EXPECT_EQ(d.code, 0);
        EXPECT_STREQ(d.cmop->cmo_first_error, "For deal TESTDEAL loan L1 date 20050101  can't be earlier than deal issue date "
                                              "20050125  plus -3 months prefund");
    }
    {
        LoanDeal d(25);
        int code = d.trapped([&] { pars_int_or_loan_date(d.cmop, nullptr, 5, nullptr); });
        EXPECT_NE(code, 0);
        EXPECT_EQ(d.msg(), "For deal TESTDEAL PARS_INT_OR_LOAN_DATE: no loan being parsed.");
    }
}

TEST(LoanDates, InterestResetDay)
{
    // Without the collateral calendar: a reset on the 1st of a loan paying
    // on the 15th is held against the pay date of the month before.
    LoanDeal d(15);
    Loan loan(15, 0);
    loan.attr.loanattr_int_reset_day = 1;
    // 2006-03-01 -> 2006-02-15 -> update month 2006-02: 13 months after
    // 2005-01, plus 1 for the current month.
    EXPECT_EQ(cm_loan_date_convert(d.cmop, &loan.pool, LOANDATE_INTRESET, 20060301, 1, 1, 0, LOANDATE_PARSE), 14);
    EXPECT_TRUE(d.cmop->cmo_date_term_seen & CMO_DATE_TERM_INTRESET);
    EXPECT_EQ(cm_loan_date_convert(d.cmop, &loan.pool, LOANDATE_INTRESET, 14, 0, 1, 0, LOANDATE_PARSE), 20060301);
    // A reset date off the reset day is fatal.
    int code = d.trapped(
        [&] { cm_loan_date_convert(d.cmop, &loan.pool, LOANDATE_INTRESET, 20060302, 1, 1, 0, LOANDATE_PARSE); });
    EXPECT_NE(code, 0);
    EXPECT_EQ(d.msg(), "For deal TESTDEAL loan L1 day in INTRESET date 20060302 should match loan's INT_RESET_DAY=1 ");
}

TEST(LoanDates, UserDealKeepsItsDay)
{
    LoanDeal d(25);
    d.cmop->cmo_user_instr_line = 1;
    Loan loan(1, 0);
    // Base: the current update date 2006-01-01; the date stands as its own
    // update month.
    EXPECT_EQ(cm_loan_date_convert(d.cmop, &loan.pool, LOANDATE_MATURITY, 20160110, 1, 1, 1, LOANDATE_PARSE), 120);
    // Months to a date still get the pay day.
    EXPECT_EQ(cm_loan_date_convert(d.cmop, &loan.pool, LOANDATE_MATURITY, 120, 0, 1, 1, LOANDATE_PARSE), 20160101);
}

TEST(LoanDates, NextPaymentAfterCutoff)
{
    LoanDeal d(25);
    Loan loan(1, 0);
    // The next payment (one month on) is 2005-02-01.
    EXPECT_EQ(cm_pi_nextpay_from_cutoff_date(d.cmop, &loan.pool, 20050115, 1), 0);
    EXPECT_EQ(cm_pi_nextpay_from_cutoff_date(d.cmop, &loan.pool, 20050201, 1), 2);
}

TEST(LoanDates, ReinvestmentIntoAnEarlyMaturity)
{
    LoanDeal d(25);
    d.cmop->cmo_buy_per = 3;
    d.cmop->cmo_curper_date = 20060325;
    Loan loan(1, 0);
    d.read(loan, "20060301", LOANDATE_MATURITY);
    EXPECT_NE(d.code, 0);
    EXPECT_EQ(d.msg(), "For deal TESTDEAL attempt to reinvest on 20060325 into an asset L1 having maturity at 20060301. Asset "
                       "maturity must be in a period later than reinvestment date. ");
    // Mode 2 moves the date a period on instead: 2006-04 is 15 months after 2005-01.
    d.cmop->cmo_reinv_date_mode = 2;
    EXPECT_EQ(d.read(loan, "20060301", LOANDATE_MATURITY), 15);
    EXPECT_EQ(d.code, 0);
}

} // namespace
