// A month of tranche history, saved when the fixture deal TEST1 is opened:
// one history month (the latest update 20200601, period 5). The update
// gives no previous factors, so each block starts the month at factor 1.0:
// A from 6,000,000 to 6,000,000 x 0.916666666666667 = 5,500,000 at 5.5 %,
// B 4,000,000 throughout. Expected values are worked by hand below.
#include <gtest/gtest.h>

#include "engine/api/cmodskio.h"
#include "engine/clock/cmotr_hist.h"
#include "engine/records/cmotranche.h"
#include "support/deal_record.h"
#include "support/thin_open.h"

namespace {

using testsupport::ThinDealOpen;

TEST(TrancheHistorySave, FixtureDealLatestMonth)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.h->qelm_cmop;
    TRANCHE *a = c->cmo_first_blkp->pb_trp, *b = c->cmo_first_blkp->pb_next->pb_trp;
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(a->t_n_hist_pmts, 1);
    const double *ra = a->t_hist_pmts, *rb = b->t_hist_pmts;
    ASSERT_NE(ra, nullptr);
    ASSERT_NE(rb, nullptr);
    // A: principal 6,000,000 - 5,500,000; interest 6,000,000 x 5.5 / 1200 = 27,500.
    EXPECT_NEAR(ra[0], 500000.0, 1e-6);
    EXPECT_DOUBLE_EQ(ra[1], 27500.0);
    EXPECT_NEAR(ra[2], 527500.0, 1e-6);
    EXPECT_NEAR(ra[3], 5500000.0, 1e-6);
    EXPECT_DOUBLE_EQ(ra[36], 6000000.0); // beginning balance
    EXPECT_DOUBLE_EQ(ra[15], 6000000.0); // beginning notional: the beginning balance without notional blocks
    EXPECT_NEAR(ra[11], 5500000.0, 1e-6);
    EXPECT_DOUBLE_EQ(ra[5], 27500.0);    // optimal interest
    EXPECT_DOUBLE_EQ(ra[89], 5.5);
    EXPECT_DOUBLE_EQ(ra[90], 30.0);      // a month's 30 days
    // B: no principal; interest 4,000,000 x 5.5 / 1200 = 18,333.33.
    EXPECT_DOUBLE_EQ(rb[0], 0.0);
    EXPECT_NEAR(rb[1], 18333.333333333333, 1e-6);
    EXPECT_DOUBLE_EQ(rb[3], 4000000.0);
    EXPECT_EQ(a->t_hist_pending_int, 0);
    EXPECT_DOUBLE_EQ(a->t_hist_assumed_bal, 0.0);
}

// Reported values replace the computed ones; an unknown previous factor is
// assumed 1.0 and leaves the month pending; more than one month is refused.
TEST(TrancheHistorySave, ReportedValuesAndAssumedStart)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.h->qelm_cmop;
    BLOCK *ba = c->cmo_first_blkp;
    TRANCHE *a = ba->pb_trp;
    for (double &v : a->t_reported) v = 8888888.0;
    a->t_reported[TREP_INTPMT] = 27000.0;
    a->t_reported[TREP_PRINPMT] = 400000.0;
    a->t_reported[TREP_INTSHORT] = 500.0;
    ba->pb_prev_factor = -1.0;
    int h = -1;
    ASSERT_EQ(run_trapped(c, [&] { h = cm_save_hist_tr_info(c, a); }), 0) << d.msg();
    EXPECT_EQ(h, 0) << d.msg();
    const double *r = a->t_hist_pmts;
    EXPECT_DOUBLE_EQ(r[1], 27000.0);
    EXPECT_DOUBLE_EQ(r[0], 400000.0);
    EXPECT_DOUBLE_EQ(r[2], 427000.0);
    EXPECT_DOUBLE_EQ(r[8], 500.0);
    EXPECT_DOUBLE_EQ(r[5], 27500.0); // reported interest plus its shortfall
    // Assumed start: the beginning balance is the ending one; the principal stays pending.
    EXPECT_NEAR(r[36], 5500000.0, 1e-6);
    EXPECT_EQ(a->t_hist_pending_int, 0);
    EXPECT_EQ(a->t_hist_pending_prin, 0);
    EXPECT_DOUBLE_EQ(a->t_hist_assumed_bal, 6000000.0);
    c->cmo_n_hist_pers = 2;
    EXPECT_NE(run_trapped(c, [&] { cm_save_hist_tr_info(c, a); }), 0);
    EXPECT_NE(d.msg().find("cm_save_hist_tr_info: more than one history month: not yet supported"), std::string::npos)
        << d.msg();
    c->cmo_n_hist_pers = 0;
}

} // namespace
