// A run after a forward settlement starts again from the deal's own
// settlement. The thin deal at issue (settlement 20200130) at 6 % CPR: its
// tranche A has WAL 5.034098 and matures in period 137
// (tests/data/thin/expected_figures.py --mode 0). Moving the settlement
// forward three months and running again gives the same figures, and the
// handle shows the deal's own settlement again.
#include <gtest/gtest.h>

#include "engine/api/qelm.h"
#include "engine/api/qelm_analytics.h"
#include "engine/api/qelm_handle.h"
#include "engine/runtime/cmoerr.h"
#include "support/fixture_run.h"

namespace {

TEST(QelmCashflows, ARunAfterAForwardSettlementStartsFromTheDealsOwn)
{
    testsupport::FixtureDeal d("thin", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    qelm_forward_settle_date(d.h, 1, 20200430, 0);
    ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
    ASSERT_EQ(d.c->cmo_settle_date, 20200430);
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    EXPECT_EQ(d.c->cmo_settle_date, 20200130);
    EXPECT_EQ(d.h->qelm_first_date, 20200130);
    ASSERT_EQ(qelm_stats(d.h, 1, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
    EXPECT_EQ(d.h->qelmt_princ_matures, 137);
    EXPECT_NEAR(d.h->qelmt_wal, 5.034098, 5e-7);
}

} // namespace
