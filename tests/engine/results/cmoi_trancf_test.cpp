// Tranche results for the host on tests/data/optcoupon/COUP2, a twin of the
// thin deal whose tranche D has two blocks of 2,000,000 at 5.5 (30/360)
// paying with delays 24 and 14; A 6,000,000 at 5.5, paid first. From the
// update month (AS OF 20200601, A at 0.9166... = 5,500,000, D whole,
// settlement 20200630) at 6 % CPR.
//
// Expected values by hand:
//   first period's interest: A 5,500,000 x 5.5 / 1200 = 25,208.33;
//   D 4,000,000 x 5.5 / 1200 = 18,333.33;
//   accrued at the settlement, 29 of the first block's 30 days:
//   A 24,368.06, D 17,722.22; coupon: interest x 1200 / balance = 5.5.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/results/qelm_stats.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "tests/support/deal_trap.h"
#include "support/fixture_run.h"

namespace {

using testsupport::FixtureDeal;

constexpr int kA = 1, kD = 2;
struct Results {
    int v[6][3] = {};
    double bal[3] = {}, accr[3] = {}, cpn[3] = {};
    int days = -1;
    int call(FixtureDeal &d, int t)
    {
        return run_trapped(d.c, [&] {
            cmo_icf_tranches(d.c, t, 0, 0, v[0], v[1], v[2], v[3], v[4], v[5], bal, accr, &days, cpn, nullptr,
                             nullptr);
        });
    }
};

// The taxable flag of the deal's options, put back when the test ends.
struct TaxableFlows {
    QELMMISC_ALTERUSE *up;
    int was;
    TaxableFlows(CMO *c, int on) : up(c->cmo_alterusep), was(up ? up->altu_run_taxable_cf : 0)
    {
        if (up) up->altu_run_taxable_cf = on;
    }
    ~TaxableFlows()
    {
        if (up) up->altu_run_taxable_cf = was;
    }
};

// Without the taxable flows of a top-level deal, a tranche whose blocks pay
// with different delays has no one accrual or coupon: D hands out its five
// marks and leaves its balance, accrual and coupon as the caller set them,
// while A beside it is read as before (24,368.06 by hand, header).
TEST(TrancheResults, BlocksWithDifferentDelaysHandOutTheirMarksOnly)
{
    FixtureDeal d("optcoupon", "COUP2");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.c->cmo_ntranches, 2);
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    int m1[3] = {0, 11, 21}, m2[3] = {0, 12, 27}, m3[3] = {0, 13, 23}, m4[3] = {0, 400, 400}, m5[3] = {0, 400, 401};
    cmo_set_icf_tranches(d.c, m1, m2, m3, m4, m5);
    // A child deal's run is no different, even with the taxable flag: it
    // helps only a top-level deal.
    ASSERT_NE(d.c->cmo_alterusep, nullptr);
    const std::unique_ptr<CMO> parent(new CMO{});
    for (CMO *parentp : {static_cast<CMO *>(nullptr), parent.get()}) {
        SCOPED_TRACE(parentp ? "child deal, taxable flows" : "top-level deal");
        const TaxableFlows taxable(d.c, parentp ? 1 : 0);
        d.c->cmo_parent_cmop = parentp;
        Results r;
        r.bal[kD] = r.accr[kD] = r.cpn[kD] = -1.0;
        const int rc = r.call(d, -1);
        d.c->cmo_parent_cmop = nullptr;
        ASSERT_EQ(rc, 0) << d.msg();
        const int want_marks[6] = {21, 27, 23, 27, 400, 401};
        for (int k = 0; k < 6; k++) EXPECT_EQ(r.v[k][kD], want_marks[k]) << "vector " << k + 1;
        EXPECT_EQ(r.bal[kD], -1.0);
        EXPECT_EQ(r.accr[kD], -1.0);
        EXPECT_EQ(r.cpn[kD], -1.0);
        EXPECT_NEAR(r.bal[kA], 5500000.0, 0.005);
        EXPECT_NEAR(r.accr[kA], 24368.06, 0.005);
        EXPECT_NEAR(r.cpn[kA], 5.5, 1e-6);
    }
}

// With them, D's results are read as any other tranche's, and its five
// period marks come out in the fixed order beside A's.
TEST(TrancheResults, BlocksWithDifferentDelaysUnderTaxableFlows)
{
    FixtureDeal d("optcoupon", "COUP2");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_NE(d.c->cmo_alterusep, nullptr);
    const TaxableFlows taxable(d.c, 1);
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    int m1[3] = {0, 11, 21}, m2[3] = {0, 12, 27}, m3[3] = {0, 13, 23}, m4[3] = {0, 400, 400}, m5[3] = {0, 400, 401};
    cmo_set_icf_tranches(d.c, m1, m2, m3, m4, m5);
    Results r;
    ASSERT_EQ(r.call(d, -1), 0) << d.msg();
    struct Want {
        int t;
        double bal, accrued;
        int marks[6];
    } want[] = {{kA, 5500000.0, 24368.06, {11, 12, 13, 13, 400, 400}},
                {kD, 4000000.0, 17722.22, {21, 27, 23, 27, 400, 401}}};
    for (const Want &w : want) {
        SCOPED_TRACE(w.t);
        EXPECT_NEAR(r.bal[w.t], w.bal, 0.005);
        EXPECT_NEAR(r.accr[w.t], w.accrued, 0.005);
        EXPECT_NEAR(r.cpn[w.t], 5.5, 1e-6);
        for (int k = 0; k < 6; k++) EXPECT_EQ(r.v[k][w.t], w.marks[k]) << "vector " << k + 1;
    }
}

} // namespace

namespace {

// tests/data/lastintpay/LIP1: A (5,500,000 after the June 2020 update) whose
// update gives LAST_INTPAY_DATE 20200625, the pay date of the period before
// the run; B (4,000,000) without one. Both 5.5 % 30/360, delay 24, settled
// 20200630, so each accrues from 20200601: 29 of the period's 30 days.
// By hand: A 5,500,000 x 5.5 / 1200 x 29 / 30 = 24,368.06;
//          B 4,000,000 x 5.5 / 1200 x 29 / 30 = 17,722.22.
// The last pay date falls in the period before the run, so no stored period
// lies between it and the run and nothing is added to A's accrual.
TEST(TrancheResults, AccruedInterestOfABlockWithALastInterestPayDate)
{
    FixtureDeal d("lastintpay", "LIP1");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    struct Want {
        int t;
        double accrued;
    } want[] = {{1, 24368.06}, {2, 17722.22}};
    Results r;
    ASSERT_EQ(r.call(d, -1), 0) << d.msg();
    for (const Want &w : want) {
        SCOPED_TRACE(w.t);
        EXPECT_NEAR(r.accr[w.t], w.accrued, 0.005);
        ASSERT_EQ(qelm_stats(d.h, w.t, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
        EXPECT_NEAR(d.h->qelmt_accrued, w.accrued, 0.005);
    }
}

} // namespace
