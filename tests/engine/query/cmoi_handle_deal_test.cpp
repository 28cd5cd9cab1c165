// The deals of tests/data/handle/ read through their handles.
//
// HANDLE1: the thin deal's pool with tranches A 6,000,000, B 2,000,000 and
// F, a tranche of two blocks (1,500,000 and 500,000), all at 5.5 (30/360,
// delay 24), paid sequentially A, B, F; A rated by FT and SP, B by SP.
// From the update month (AS OF
// 20200601, A at 0.9166... = 5,500,000, B and F whole, settlement
// 20200630) at 6 % CPR. HANDLE2 adds IO, notional on tranche A (6,000,000
// at 1.0), with A at 4.5; it is read, not run (notional tranches are not
// paid yet).
//
// Expected values by hand:
//   first period's interest: A 5,500,000 x 5.5 / 1200 = 25,208.33;
//   B and F 2,000,000 x 5.5 / 1200 = 9,166.67;
//   accrued interest at the settlement, 29 of 30 days: A 24,368.06,
//   B and F 8,861.11; coupon: interest x 1200 / balance = 5.5.
#include <gtest/gtest.h>

#include <string>

#include "engine/results/cmodskio.h"
#include "engine/query/cmoi_blockinfo.h"
#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/results/qelm_stats.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/reftab/cmoreftab.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "tests/support/deal_trap.h"
#include "support/fixture_run.h"

namespace {

struct HandleDeal : testsupport::FixtureDeal {
    explicit HandleDeal(const char *name) : FixtureDeal("handle", name) {}
    int run() { return run_cpr(6.0); }
    template <class F>
    int trapped(F fn)
    {
        return run_trapped(c, fn);
    }
};

struct Results {
    int v[6][5] = {};
    double bal[5] = {}, accr[5] = {}, cpn[5] = {};
    int days = -1;
    int call(HandleDeal &d, int t)
    {
        return d.trapped([&] {
            cmo_icf_tranches(d.c, t, 0, 0, v[0], v[1], v[2], v[3], v[4], v[5], bal, accr, &days, cpn, nullptr,
                             nullptr);
        });
    }
};

// Opened, run and priced: the deal's own rating agencies, F's two blocks
// described, each tranche's opening balance, accrued interest and coupon
// for the host, and the statistics.
TEST(HandleDeal, RunTrancheResultsAndStatistics)
{
    HandleDeal d("HANDLE1");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.c->cmo_ntranches, 3);
    EXPECT_STREQ(d.h->qelm_vtr_name[3], "F");
    EXPECT_DOUBLE_EQ(d.h->qelm_vtr_origbal[3], 2000000.0);
    // F's blocks, in block order, each with its own original balance.
    BLOCKINFO *head = nullptr;
    int n = -1;
    ASSERT_EQ(d.trapped([&] { n = cmo_make_tranche_block_list(d.c, 3, 0, 0, &head); }), 0) << d.msg();
    ASSERT_EQ(n, 2);
    ASSERT_NE(head, nullptr);
    ASSERT_NE(head->bi_nextp, nullptr);
    EXPECT_EQ(head->bi_blockno, 3);
    EXPECT_EQ(head->bi_nextp->bi_blockno, 4);
    EXPECT_DOUBLE_EQ(head->bi_origbal, 1500000.0);
    EXPECT_DOUBLE_EQ(head->bi_nextp->bi_origbal, 500000.0);
    for (const BLOCKINFO *bp = head; bp; bp = bp->bi_nextp) {
        EXPECT_EQ(bp->bi_delay_days, 24);
        EXPECT_EQ(bp->bi_pmts_per_year[0], 12);
        EXPECT_EQ(bp->bi_notional_kind, 0);
    }
    cmo_free_tranche_block_list(d.c, &head);
    EXPECT_EQ(head, nullptr);

    // The deal rates with FT (agency 3) and SP (agency 1), in that order:
    // the handle lists those two, and each tranche's ratings are renumbered
    // to their places.
    ASSERT_EQ(d.h->qelm_n_rating_agencies, 2);
    EXPECT_EQ(d.h->qelm_rating_agency_nos[0], 3);
    EXPECT_EQ(d.h->qelm_rating_agency_nos[1], 1);
    EXPECT_STREQ(((RATING_AGENCY *)d.h->qelm_rating_agencies[0])->ragency_code, "FT");
    EXPECT_STREQ(((RATING_AGENCY *)d.h->qelm_rating_agencies[1])->ragency_code, "SP");
    {
        const TRANCHE *ta = cmo_trancheno_p(d.c, 1), *tb = cmo_trancheno_p(d.c, 2);
        ASSERT_EQ(ta->t_n_rating_agencies, 2);
        ASSERT_NE(ta->t_cdi_ratings, nullptr);
        EXPECT_STREQ(ta->t_cdi_ratings[0], "AAA");
        EXPECT_STREQ(ta->t_cdi_ratings[1], "AA+");
        ASSERT_EQ(tb->t_n_rating_agencies, 2);
        ASSERT_NE(tb->t_cdi_ratings, nullptr);
        EXPECT_EQ(tb->t_cdi_ratings[0], nullptr);
        EXPECT_STREQ(tb->t_cdi_ratings[1], "A");
    }

    ASSERT_EQ(d.run(), 0) << d.msg();
    Results r;
    int far[5] = {400, 400, 400, 400, 400};
    cmo_set_icf_tranches(d.c, far, far, far, far, far);
    ASSERT_EQ(r.call(d, -1), 0) << d.msg();
    struct Want {
        const char *name;
        double bal, accrued;
    } want[] = {{"A", 5500000.0, 24368.06}, {"B", 2000000.0, 8861.11}, {"F", 2000000.0, 8861.11}};
    for (int t = 1; t <= 3; t++) {
        SCOPED_TRACE(want[t - 1].name);
        EXPECT_NEAR(r.bal[t], want[t - 1].bal, 0.005);
        EXPECT_NEAR(r.accr[t], want[t - 1].accrued, 0.005);
        EXPECT_NEAR(r.cpn[t], 5.5, 1e-6);
        EXPECT_EQ(r.v[3][t], 400);
        ASSERT_EQ(qelm_stats(d.h, t, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
        EXPECT_NEAR(d.h->qelmt_accrued, want[t - 1].accrued, 0.005);
    }
    // The residual tranche has no block: nothing accrues, no coupon.
    EXPECT_EQ(r.accr[0], 0.0);
    EXPECT_EQ(r.cpn[0], 9999999.0);

    // A combination of half of A and the whole of B accrues
    // 0.5 x 24,368.06 + 8,861.11 = 21,045.14.
    TRANCHE *a = cmo_trancheno_p(d.c, 1), *b = cmo_trancheno_p(d.c, 2), *f = cmo_trancheno_p(d.c, 3);
    TR_COMPONENT ca{}, cb{};
    ca.trc_trp = a, ca.trc_prin_factor = ca.trc_int_factor = 0.5, ca.trc_next = &cb;
    cb.trc_trp = b, cb.trc_prin_factor = cb.trc_int_factor = 1.0;
    f->t_components = &ca;
    Results combo;
    const int rc = combo.call(d, -1);
    f->t_components = nullptr;
    ASSERT_EQ(rc, 0) << d.msg();
    EXPECT_NEAR(combo.accr[3], 21045.14, 0.01);

    // Blocks that pay with different delays hand out their marks only: the
    // balance, accrual and coupon stay as the caller set them.
    BLOCK *f2 = f->t_block_list->trblk_next->trblk_blkp;
    f2->pb_delay_days = 19;
    Results marks_only;
    marks_only.bal[3] = marks_only.accr[3] = marks_only.cpn[3] = -1.0;
    const int rc_delays = marks_only.call(d, 3);
    f2->pb_delay_days = 24;
    ASSERT_EQ(rc_delays, 0) << d.msg();
    EXPECT_EQ(marks_only.v[3][3], 400);
    EXPECT_EQ(marks_only.bal[3], -1.0);
    EXPECT_EQ(marks_only.accr[3], -1.0);
    EXPECT_EQ(marks_only.cpn[3], -1.0);
}

// The notional tranche on A: listed as notional of kind 2 with its source
// tranche, its original balance handed out, and its block described with
// its notional kind, source and ratio (its 6,000,000 over A's notional
// balance at the update, 5,500,000).
TEST(HandleDeal, NotionalTrancheOnTheHandle)
{
    HandleDeal d("HANDLE2");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.c->cmo_ntranches, 4);
    EXPECT_STREQ(d.h->qelm_vtr_name[4], "IO");
    EXPECT_EQ(d.h->qelm_vtr_notional[4], 1);
    EXPECT_EQ(d.h->qelm_vtr_notional[1], 0);
    EXPECT_DOUBLE_EQ(d.h->qelm_vtr_origbal[4], 6000000.0);
    double bal = -1;
    ASSERT_EQ(d.trapped([&] {
        cm_itranche_info(d.h, 4, nullptr, &bal, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0.0, 1.0);
    }),
              0)
        << d.msg();
    EXPECT_DOUBLE_EQ(bal, 6000000.0);
    BLOCKINFO *head = nullptr;
    int n = -1;
    ASSERT_EQ(d.trapped([&] { n = cmo_make_tranche_block_list(d.c, 4, 0, 0, &head); }), 0) << d.msg();
    ASSERT_EQ(n, 1);
    EXPECT_EQ(head->bi_notional_kind, 2);
    ASSERT_EQ(head->bi_notional_n, 1);
    EXPECT_EQ(head->bi_notional_srcs[0], 1);
    EXPECT_EQ(head->bi_notional_srcs[1], -1);
    EXPECT_DOUBLE_EQ(head->bi_notional_ratio, 6000000.0 / 5500000.0);
    cmo_free_tranche_block_list(d.c, &head);
}

} // namespace
