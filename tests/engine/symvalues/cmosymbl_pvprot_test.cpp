// Prepayment protection of a loan from its month-by-month schedule:
// 60 months, lockout in months 1-24, yield maintenance in 25-54, open from
// 55 (the example of the loan terms); points of 3 % stored as written, 3.
#include <gtest/gtest.h>

#include <vector>

#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/symbols/cmosymbl_loan.h"
#include "engine/symbols/cmosymbl_pv.h"
#include "support/deal_record.h"

namespace {

struct ProtLoan {
    testsupport::OneRecordDeal d{""};
    POOL_INFO pool{};
    YM ym{};
    std::vector<int32_t> flags;
    std::vector<double> points;
    explicit ProtLoan(int n = 60)
    {
        flags.assign(n + 1, 6);
        points.assign(n + 1, 0.0);
        for (int m = 1; m <= n; m++) flags[m] = m <= 24 ? 2 : m <= 54 ? 8 : 6;
        ym.ym_nflags = n;
        ym.ym_vflags = flags.data();
        ym.ym_vpoints = points.data();
        pool.pi_ymp = &ym;
        pool.pi_origterm = 360;
    }
};

TEST(LoanProtection, StatusByMonthAndThePeriods)
{
    ProtLoan l;
    CMO *c = l.d.cmop;
    c->cmo_pv_pool_disc_rate = 4.25;
    enum { LOCKOUT, YM, POINTS, ALL };
    enum { START_MO, N_MONTHS, END_MO };
    EXPECT_EQ(cmsymbl_ym_status(c, &l.pool, 0, 10), -2.0);
    EXPECT_EQ(cmsymbl_ym_status(c, &l.pool, 0, 30), -1.0);
    EXPECT_EQ(cmsymbl_ym_status(c, &l.pool, 0, 60), 0.0);
    EXPECT_EQ(cmsymbl_ym_status(c, &l.pool, 0, 0), -2.0);  // month 0 counts as lockout
    EXPECT_EQ(cmsymbl_ym_status(c, &l.pool, 0, 90), 0.0);  // past the schedule: its last month
    EXPECT_EQ(cmsymbl_ym_status(c, &l.pool, 1, 30), 4.25); // yield maintenance: the discount rate
    EXPECT_EQ(cmsymbl_ym_status(c, &l.pool, 1, 10), 0.0);
    EXPECT_EQ(cmsymbl_call_prot(&l.pool, LOCKOUT, START_MO, 0), 1.0);
    EXPECT_EQ(cmsymbl_call_prot(&l.pool, LOCKOUT, N_MONTHS, 0), 24.0);
    EXPECT_EQ(cmsymbl_call_prot(&l.pool, LOCKOUT, END_MO, 0), 24.0);
    EXPECT_EQ(cmsymbl_call_prot(&l.pool, YM, START_MO, 0), 25.0);
    EXPECT_EQ(cmsymbl_call_prot(&l.pool, ALL, END_MO, 0), 54.0);
    EXPECT_EQ(cmsymbl_call_prot(&l.pool, POINTS, END_MO, 0), 0.0);
    // By LOAN() name.
    EXPECT_EQ(cmsymbl_get_loan_ym_flag_info(c, &l.pool, LS_CALL_PROT_ALL, END_MO, 0), 54.0);
    EXPECT_EQ(cmsymbl_get_loan_ym_flag_info(c, &l.pool, LS_PREPAYPENALTY_STATUS, 0, 30), -1.0);
    EXPECT_EQ(cmsymbl_get_loan_ym_flag_info(c, &l.pool, LS_WAL, 0, 30), 0.0);
    l.flags[40] = 4; // points in month 40: the yield maintenance run 25-39, then points
    l.points[40] = 3.0; // "3": 3 % of the amount prepaid
    EXPECT_EQ(cmsymbl_ym_status(c, &l.pool, 0, 40), 3.0);
    EXPECT_EQ(cmsymbl_call_prot(&l.pool, YM, END_MO, 0), 39.0);
    EXPECT_EQ(cmsymbl_call_prot(&l.pool, YM, END_MO, 45), 54.0); // the run before month 45 gives way
    EXPECT_EQ(cmsymbl_call_prot(&l.pool, YM, N_MONTHS, 0), 15.0);
    // A schedule still in lockout at its last month ends at the balloon or the term.
    for (int m = 1; m <= 60; m++) l.flags[m] = 2;
    EXPECT_EQ(cmsymbl_call_prot(&l.pool, LOCKOUT, END_MO, 0), 360.0);
    l.pool.pi_balloon = 120;
    EXPECT_EQ(cmsymbl_call_prot(&l.pool, LOCKOUT, END_MO, 0), 120.0);
    l.pool.pi_ymp = nullptr;
    EXPECT_EQ(cmsymbl_ym_status(c, &l.pool, 0, 10), 0.0);
    EXPECT_EQ(cmsymbl_call_prot(&l.pool, LOCKOUT, END_MO, 0), 0.0);
}

} // namespace
