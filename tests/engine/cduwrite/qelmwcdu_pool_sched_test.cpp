// A loan's month counts moved by the forecast write offset, and its
// amortisation and interest schedules as written on the pool line. The
// expected counts and amounts are worked by hand in the comments beside
// each row.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/api/qelm_handle_min.h"
#include "engine/cduwrite/qelmwcdu.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "support/collat_fixture.h"
#include "support/deal_record.h"

namespace {

struct Loan {
    Loan()
    {
        pi.pi_servp = &serv;
        pi.pi_origterm = 360;
    }
    void prefund(int months)
    {
        pi.pi_gtpm_type = 4;
        serv.cmpiserv_prefund_nmos = months;
    }
    POOL_INFO pi{};
    CMO_PISERV_INFO serv{};
};

TEST(WcduWriteOffset, MovedCounts)
{
    struct Row {
        const char *what;
        int offset, prefund, value, direction, step, expected;
    } rows[] = {
        {"offset 0 leaves a count", 0, 0, 17, 1, 6, 17},
        {"offset 0 leaves a negative count", 0, 0, -999, 0, 0, -999},
        // k = ((5 - 2) / 6 + 1) * 6 = 6: 2 - 5 + 6
        {"countdown past one event", 5, 0, 2, 1, 6, 3},
        // k = ((8 - 2) / 6 + 1) * 6 = 12: 2 - 8 + 12
        {"countdown past two events", 8, 0, 2, 1, 6, 6},
        {"countdown before the event", 1, 0, 2, 1, 6, 1},
        {"remaining term stops at 0", 5, 0, 3, 1, 0, 0},
        {"age capped by the term", 5, 0, 358, 0, 0, 360},
        {"age grows", 5, 0, 10, 0, 0, 15},
        // The 3 prefunding months do not age the loan: moved by 2.
        {"prefund 3: age", 5, 3, 10, 0, 0, 12},
        {"prefund 3: remaining term", 5, 3, 100, 1, 0, 98},
        // Offset used as 0: k = ((0 - 0) / 6 + 1) * 6 = 6.
        {"prefund 6: age unchanged", 5, 6, 10, 0, 0, 10},
        {"prefund 6: remaining term unchanged", 5, 6, 100, 1, 0, 100},
        {"prefund 6: a countdown of 0 becomes the step", 5, 6, 0, 1, 6, 6},
        {"negative offset", -3, 0, 10, 0, 0, 10},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        QELM handle{};
        handle.qelm_collat_write_offset = r.offset;
        Loan loan;
        if (r.prefund) loan.prefund(r.prefund);
        EXPECT_EQ(qelm_adjust_pi_for_wrcollat_offset(&handle, &loan.pi, r.value, r.direction, r.step), r.expected);
    }
}

// A loan of a hand-built deal whose dates count from the latest update
// date: loan month i pays on the first of (base + i - age) months.
struct SchedDeal {
    SchedDeal() : deal("")
    {
        handle.qelm_cmop = deal.cmop;
        deal.cmop->cmo_user_instr_line = 1;
        deal.cmop->cmo_latest_cdu_date = 20240101;
    }
    void schedule(std::vector<double> v)
    {
        amort = std::move(v);
        loan.serv.cmpiserv_amort_sched = amort.data();
        loan.serv.cmpiserv_amort_sched_n = (int)amort.size() - 1;
    }
    void interest(std::vector<double> v)
    {
        intr = std::move(v);
        ai.amort_int_sched = intr.data();
        ai.amort_int_sched_n = (int)intr.size() - 1;
        loan.serv.cmpiserv_amortinfop = &ai;
    }
    std::string write()
    {
        std::string out;
        EXPECT_EQ(deal.trapped([&] { qelm_write_1pool_amort_sched(&handle, &loan.pi, nullptr, &out); }), 0)
            << deal.msg();
        return out;
    }
    testsupport::OneRecordDeal deal;
    QELM handle{};
    Loan loan;
    AMORT_INFO ai{};
    std::vector<double> amort, intr;
};

TEST(WcduAmortSched, AmountsAddUpToTheBalance)
{
    SchedDeal d;
    d.loan.pi.pi_origbal = 200.0;
    d.loan.pi.pi_factors[0] = 0.5; // B = 100
    d.loan.pi.pi_remterm = 3;
    d.loan.pi.pi_wala = d.loan.pi.pi_wala_raw = 0;
    // Months 1 .. 3 of 1 each: c = 100 / 3; 33.33, 33.33, then 100 - 99.99 + 33.33.
    d.schedule({0, 1, 1, 1});
    EXPECT_EQ(d.write(), "\nSCHEDULE AMORT\n 20240201 33.33\n 20240301 33.33\n 20240401 33.34\n!");
}

TEST(WcduAmortSched, FirstMonthFromTheFrequency)
{
    struct Row {
        const char *what;
        int freq, remterm, age, category;
        const char *expected;
    } rows[] = {
        // 7 % 3 = 1: s = 1 + 10 = 11, the 1st of 2024-01 + (11 - 10) months.
        {"remainder 1", 3, 7, 10, 0, "\nSCHEDULE AMORT\n 20240201 30.00\n 20240501 70.00\n!"},
        // 6 % 3 = 0, taken as 3: s = 13; only month 14 is left.
        {"remainder 0 is the frequency", 3, 6, 10, 0, "\nSCHEDULE AMORT\n 20240501 100.00\n!"},
        // A term loan starts the month after its age whatever the frequency.
        {"term loan", 3, 6, 10, 11, "\nSCHEDULE AMORT\n 20240201 30.00\n 20240501 70.00\n!"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        SchedDeal d;
        d.loan.pi.pi_origbal = 100.0;
        d.loan.pi.pi_factors[0] = 1.0;
        d.loan.pi.pi_category = (unsigned char)r.category;
        d.loan.serv.cmpiserv_freq_mos = (unsigned char)r.freq;
        d.loan.pi.pi_remterm = r.remterm;
        d.loan.pi.pi_wala = d.loan.pi.pi_wala_raw = r.age;
        std::vector<double> v(15, 0.0);
        v[11] = 3.0;
        v[14] = 7.0;
        d.schedule(v);
        EXPECT_EQ(d.write(), r.expected);
    }
}

TEST(WcduAmortSched, NothingToDateWritesTheBalance)
{
    struct Row {
        const char *what;
        std::vector<double> sched;
        double origbal, factor;
        int category;
        const char *expected;
    } rows[] = {
        {"all zeros", {0, 0, 0, 0}, 100.0, 0.5, 0, "\nSCHEDULE AMORT\n 50.00\n!"},
        {"first month beyond the last", {0, 1}, 100.0, 0.5, 0, "\nSCHEDULE AMORT\n 50.00\n!"},
        // No original balance: the factor holds the balance.
        {"balance in the factor", {0, 0, 0}, 0.0, 1234.5, 0, "\nSCHEDULE AMORT\n 1234.50\n!"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        SchedDeal d;
        d.loan.pi.pi_origbal = r.origbal;
        d.loan.pi.pi_factors[0] = r.factor;
        d.loan.pi.pi_category = (unsigned char)r.category;
        d.loan.pi.pi_wala = d.loan.pi.pi_wala_raw = 1; // s = 2
        d.schedule(r.sched);
        EXPECT_EQ(d.write(), r.expected);
    }
}

TEST(WcduAmortSched, CashLoanWithoutBalanceWritesZeros)
{
    SchedDeal d;
    d.loan.pi.pi_category = 9;
    d.loan.pi.pi_factors[0] = 1234.5;
    d.loan.pi.pi_wala = d.loan.pi.pi_wala_raw = 0;
    // B = 0: c = 0 / 3, each amount 0.00 and the last 0 - 0 + 0.
    d.schedule({0, 1, 2});
    EXPECT_EQ(d.write(), "\nSCHEDULE AMORT\n 20240201 0.00\n 20240301 0.00\n!");
}

TEST(WcduAmortSched, InterestSchedule)
{
    struct Row {
        const char *what;
        std::vector<double> intr;
        const char *expected;
    } rows[] = {
        // c = 100 / 4 = 25: interest 0.1 * 25 = 2.50 and 0.2 * 25 = 5.00.
        {"lines up to the last principal month", {0, 0.1, 0.2, 0.3},
         "\nSCHEDULE AMORT\n 20240201 25.00\n 20240301 75.00\n!\nSCHEDULE INTEREST\n 20240201 2.50\n 20240301 5.00\n!"},
        {"all zeros: no block", {0, 0, 0, 0}, "\nSCHEDULE AMORT\n 20240201 25.00\n 20240301 75.00\n!"},
        {"only after the last principal month: an empty block", {0, 0, 0, 0.3},
         "\nSCHEDULE AMORT\n 20240201 25.00\n 20240301 75.00\n!\nSCHEDULE INTEREST\n!"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        SchedDeal d;
        d.loan.pi.pi_origbal = 100.0;
        d.loan.pi.pi_factors[0] = 1.0;
        d.loan.pi.pi_wala = d.loan.pi.pi_wala_raw = 0;
        d.schedule({0, 1, 3, 0});
        d.interest(r.intr);
        EXPECT_EQ(d.write(), r.expected);
    }
}

TEST(WcduAmortSched, UnsetAgeStartsAtTheFirstEntry)
{
    SchedDeal d;
    d.loan.pi.pi_origbal = 100.0;
    d.loan.pi.pi_factors[0] = 1.0;
    d.loan.pi.pi_wala = -999;
    d.loan.pi.pi_wala_raw = 0;
    // s would be 1 - 999; months 1 and 2 are written.
    d.schedule({0, 1, 1});
    EXPECT_EQ(d.write(), "\nSCHEDULE AMORT\n 20240201 50.00\n 20240301 50.00\n!");
}

TEST(WcduAmortSched, UpdateMonthAndPrefundPutBack)
{
    SchedDeal d;
    d.deal.cmop->cmo_closing_sched_case_12 = 1;
    d.handle.qelm_cdu_yymm = 2406; // loan months count from 2024-06-01
    d.loan.pi.pi_origbal = 100.0;
    d.loan.pi.pi_factors[0] = 1.0;
    d.loan.prefund(2);
    d.loan.pi.pi_remterm = 12; // as seen now: 10 months and the 2 prefunding ones
    d.loan.pi.pi_wala = d.loan.pi.pi_wala_raw = 0;
    // Taking the shift back makes the loan 2 months older: s = 1 + 2, and
    // month 3 pays 3 - 2 months after 2024-06-01.
    d.schedule({0, 0, 0, 1});
    EXPECT_EQ(d.write(), "\nSCHEDULE AMORT\n 20240701 100.00\n!");
    EXPECT_EQ(d.deal.cmop->cmo_latest_cdu_date, 20240101);
    EXPECT_EQ(d.loan.serv.cmpiserv_prefund_nmos, 2);
    EXPECT_EQ(d.loan.pi.pi_remterm, 12);
    EXPECT_EQ(d.loan.pi.pi_wala, 0);

    // A write that fails midway leaves the deal and the loan as they were.
    FILE *ro = fopen("/dev/null", "r");
    ASSERT_NE(ro, nullptr);
    EXPECT_NE(d.deal.trapped([&] { qelm_write_1pool_amort_sched(&d.handle, &d.loan.pi, ro, nullptr); }), 0);
    fclose(ro);
    EXPECT_NE(d.deal.msg().find("fail to write to a file"), std::string::npos) << d.deal.msg();
    EXPECT_EQ(d.deal.cmop->cmo_latest_cdu_date, 20240101);
    EXPECT_EQ(d.loan.serv.cmpiserv_prefund_nmos, 2);
    EXPECT_EQ(d.loan.pi.pi_remterm, 12);
    EXPECT_EQ(d.loan.pi.pi_wala, 0);
}

// A schedule read from a pool line, written and read again: the reader
// takes the written dated rows back into the same loan months. The deal is
// issued in 2005-01 (collateral day 1) and the loan is aged 10, so its
// months 11 .. 13 pay on 2005-02-01 .. 2005-04-01.
TEST(WcduAmortSched, WrittenScheduleReadsBack)
{
    const std::string line = "M L WL 00 7 1 1000 0.5 0.5 3 3 13 AMORT SCHEDULE;";
    auto dated = [](collattest::CollatDeal &deal) {
        deal.cmop->cmo_issue_date = deal.cmop->cmo_issue_cdu_date = 20050101;
        deal.cmop->cmo_coll_day = 1;
    };
    collattest::CollatDeal first;
    dated(first);
    auto e = first.section(line + "\nSCHEDULE AMORT\n100\n200\n700\n");
    ASSERT_FALSE(e.raised) << e.msg;
    QELM handle{};
    handle.qelm_cmop = first.cmop;
    first.cmop->cmo_latest_cdu_date = 20050101;
    std::string out;
    e = first.trapped([&] { qelm_write_1pool_amort_sched(&handle, first.pool(0), nullptr, &out); });
    ASSERT_FALSE(e.raised) << e.msg;
    EXPECT_EQ(out, "\nSCHEDULE AMORT\n 20050201 100.00\n 20050301 200.00\n 20050401 700.00\n!");

    collattest::CollatDeal second;
    dated(second);
    e = second.section(line + out + "\n");
    ASSERT_FALSE(e.raised) << e.msg;
    const double *v = second.pool(0)->pi_servp->cmpiserv_amort_sched;
    EXPECT_EQ(second.pool(0)->pi_servp->cmpiserv_amort_sched_n, 13);
    EXPECT_EQ(std::vector<double>(v + 11, v + 14), (std::vector<double>{100, 200, 700}));
}

} // namespace
