// The cash-flow run of the thin deal whose quarterly tranche B is paid
// principal every month (tests/data/thinnmi/: the rule pays the principal
// to B, then A, under NON_MONTHLY ASIS), at a speed that moves period by
// period, at issue and from the update month, against
// tests/data/thinnmi/expected_figures.py (figures_*ramp*.txt). Nothing
// expected here is computed by the engine.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/fileio.h"
#include "support/fixture_run.h"
#include "support/thin_figures.h"
#include "support/thin_variant.h"

namespace {

using testsupport::Figures;

// CPR 3 % in period 1 rising by 0.75 % a period to 18 % in period 21, and
// 18 % from then on (the script's --ramp).
int run_ramp(QELM *h)
{
    std::vector<double> v(22, 0.0);
    for (int k = 1; k <= 21; k++) v[k] = 3.0 + 0.75 * (k - 1);
    qelm_cashflows(h, 0, QELMSPDT_CPR, 21, v.data(), nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    return cm_cmoerrp(h->qelm_cmop)->cmoerr_errflag;
}

std::string fixture_text(const std::string &rel)
{
    return testsupport::slurp(std::string(TEST_DATA_DIR) + "/thinnmi/" + rel);
}

// Principal B is paid in a month between its interest dates earns interest
// from its last interest date to that month: paid then from the cash left
// (A, which takes the surplus, has that much less), or, with
// ACCRUE_ON_NONPAY_BALRED, accrued and paid with B's next interest date.
// B's interest dates pay its balance left, so the principal paid before
// earns its interest once. From the update month B counts from the last
// interest pay date the update gives, then from each interest date the run
// reaches (20201025: 1 month from 20200925, not 4 from the update's date).
// One case per test, so that each stops at its own first wrong period.
struct RunCase {
    const char *figures;
    bool accrue;
    int mode;
    long settle;
};

void PrintTo(const RunCase &c, std::ostream *os) { *os << c.figures; }

class QuarterlyTrancheBetweenItsInterestDates : public testing::TestWithParam<RunCase> {};

TEST_P(QuarterlyTrancheBetweenItsInterestDates, EarnsInterestOnThePrincipalPaid)
{
    const RunCase &cs = GetParam();
    std::string cdi = fixture_text("cdi/test1.cdi");
    if (cs.accrue) cdi = testsupport::with_line(cdi, "FREQ Q", "FREQ Q  ACCRUE_ON_NONPAY_BALRED");
    const Figures fig = testsupport::read_figures(cs.figures, "thinnmi");
    ASSERT_EQ(fig.tr.size(), 2u);
    testsupport::ThinVariant d(cdi, fixture_text("cdu/2006/test1.cdu"), {}, cs.mode, cs.settle);
    ASSERT_NE(d.h, nullptr) << d.msg();
    d.h->qelm_return_if_error = 1;
    ASSERT_EQ(run_ramp(d.h), 0) << cm_cmoerrp(d.h->qelm_cmop)->cmoerr_msgbuf;
    const char *names[2] = {"A", "B"};
    for (int t = 1; t <= 2; t++) {
        SCOPED_TRACE(names[t - 1]);
        const testsupport::Expected &e = fig.tr.at(names[t - 1]);
        ASSERT_GT(e.principal.size(), 300u);
        testsupport::expect_tranche_flows(d.h->qelm_cmop, t, e.principal, e.interest, e.balance);
    }
}

INSTANTIATE_TEST_SUITE_P(QelmCashflows, QuarterlyTrancheBetweenItsInterestDates,
                         testing::Values(RunCase{"figures_ramp.txt", false, 0, 20200130},
                                         RunCase{"figures_ramp_accrue.txt", true, 0, 20200130},
                                         RunCase{"figures_update_ramp.txt", false, 1, 20200630},
                                         RunCase{"figures_update_ramp_accrue.txt", true, 1, 20200630}),
                         [](const testing::TestParamInfo<RunCase> &i) {
                             return std::string(i.param.mode ? "Update" : "Issue") + (i.param.accrue ? "Accrue" : "PaidNow");
                         });

// A second run of the same handle starts again from what the update file
// gave: the last interest pay date and the accrued interest the first run
// moved are put back, so both runs give the same flows.
TEST(QelmCashflows, EachRunStartsFromTheUpdatesLastInterestPayDate)
{
    const std::string cdi = testsupport::with_line(fixture_text("cdi/test1.cdi"), "FREQ Q",
                                                   "FREQ Q  ACCRUE_ON_NONPAY_BALRED");
    const Figures fig = testsupport::read_figures("figures_update_ramp_accrue.txt", "thinnmi");
    testsupport::ThinVariant d(cdi, fixture_text("cdu/2006/test1.cdu"), {}, 1, 20200630);
    ASSERT_NE(d.h, nullptr) << d.msg();
    d.h->qelm_return_if_error = 1;
    for (int run = 1; run <= 2; run++) {
        SCOPED_TRACE(run);
        ASSERT_EQ(run_ramp(d.h), 0) << cm_cmoerrp(d.h->qelm_cmop)->cmoerr_msgbuf;
        const testsupport::Expected &e = fig.tr.at("B");
        testsupport::expect_tranche_flows(d.h->qelm_cmop, 2, e.principal, e.interest, e.balance);
        EXPECT_EQ(d.h->qelm_cmop->cmo_first_blkp->pb_next->pb_last_intpay_date, 20200625);
    }
}

// A run that stops with an error part-way does not reach its close: the
// blocks still go back to the update's last interest pay date and accrued
// balance-reduction interest, so what reads them after the failed run (the
// statistics' accrued interest, the update-file writer) reads what a clean
// open gives. From the update (B last paid 20200625, ACCRUE_ON_NONPAY_BALRED)
// the host raises its error at the end of month 5 (20201125): by then B's
// date has moved to 20200925 and the principal it was paid in October and
// November has accrued interest. Both the whole run and the run converted
// to payment to payment.
struct StopInMonth5 {
    int64_t seen_date = 0;
    double seen_accum = 0.0;
};
StopInMonth5 g_stop;

int stop_in_month_5(QELM *q, int64_t, int, int month, int stage)
{
    if (month != 5 || stage != 1) return 0;
    const BLOCK *b = q->qelm_cmop->cmo_first_blkp->pb_next;
    g_stop.seen_date = b->pb_last_intpay_date;
    g_stop.seen_accum = b->pb_accum_int_on_balred;
    static char text[] = "the host has no index value for month 6";
    ERRINFO e{};
    e.errinfo_errmsg = text;
    qelm_raise_errdie(q, &e);
    return 0;
}

TEST(QelmCashflows, ARunStoppedByAnErrorLeavesTheUpdatesLastInterestPayDate)
{
    const std::string cdi = testsupport::with_line(fixture_text("cdi/test1.cdi"), "FREQ Q",
                                                   "FREQ Q  ACCRUE_ON_NONPAY_BALRED");
    const std::string cdu = fixture_text("cdu/2006/test1.cdu");
    // The reference: a clean open, its blocks and, after a run, the
    // statistics' accrued interest of B.
    testsupport::ThinVariant clean(cdi, cdu, {}, 1, 20200630);
    ASSERT_NE(clean.h, nullptr) << clean.msg();
    clean.h->qelm_return_if_error = 1;
    const BLOCK *cb = clean.h->qelm_cmop->cmo_first_blkp->pb_next;
    const int64_t open_date = cb->pb_last_intpay_date;
    const double open_accum = cb->pb_accum_int_on_balred;
    ASSERT_EQ(open_date, 20200625);
    ASSERT_EQ(run_ramp(clean.h), 0) << cm_cmoerrp(clean.h->qelm_cmop)->cmoerr_msgbuf;
    ASSERT_EQ(qelm_stats(clean.h, 2, 0.0, QELMPY_YIELD, 2.875), 0) << cm_cmoerrp(clean.h->qelm_cmop)->cmoerr_msgbuf;
    const double clean_accrued = clean.h->qelmt_accrued;
    ASSERT_GT(clean_accrued, 0.0);

    for (const int convert : {0, 1}) {
        SCOPED_TRACE(convert ? "converted run" : "whole run");
        testsupport::ThinVariant d(cdi, cdu, {}, 1, 20200630);
        ASSERT_NE(d.h, nullptr) << d.msg();
        d.h->qelm_return_if_error = 1;
        g_stop = {};
        d.h->qelm_info_1period_fcn = (void *)stop_in_month_5;
        d.h->qelm_info_1period_flag = 1;
        d.h->qelm_cashflows_force_conv2pmt = convert;
        EXPECT_NE(run_ramp(d.h), 0);
        const std::string msg = cm_cmoerrp(d.h->qelm_cmop)->cmoerr_msgbuf;
        EXPECT_NE(msg.find("the host has no index value for month 6"), std::string::npos) << msg;
        // The run had moved both when it stopped.
        EXPECT_EQ(g_stop.seen_date, 20200925);
        EXPECT_GT(g_stop.seen_accum, 1.0);
        const BLOCK *b = d.h->qelm_cmop->cmo_first_blkp->pb_next;
        EXPECT_EQ(b->pb_last_intpay_date, open_date);
        EXPECT_EQ(b->pb_accum_int_on_balred, open_accum);
        // A following run and its statistics match the clean handle's.
        d.h->qelm_info_1period_fcn = nullptr;
        d.h->qelm_info_1period_flag = 0;
        d.h->qelm_cashflows_force_conv2pmt = 0;
        ASSERT_EQ(run_ramp(d.h), 0) << cm_cmoerrp(d.h->qelm_cmop)->cmoerr_msgbuf;
        ASSERT_EQ(qelm_stats(d.h, 2, 0.0, QELMPY_YIELD, 2.875), 0) << cm_cmoerrp(d.h->qelm_cmop)->cmoerr_msgbuf;
        EXPECT_NEAR(d.h->qelmt_accrued, clean_accrued, 0.005);
    }
}

} // namespace
