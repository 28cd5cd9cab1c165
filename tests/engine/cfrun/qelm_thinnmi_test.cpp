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

} // namespace
