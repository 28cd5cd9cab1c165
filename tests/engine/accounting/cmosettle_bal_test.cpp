// Balances at the settlement, set while the latest update file is applied.
//
// The fixture deal TEST1 settles 20200630 on its update month 20200601
// (base and latest month, period 5; the blocks' entitled period 6): block A has
// 6,000,000 at factor 0.916666666666667, block B 4,000,000 at 1.0, both
// 5.5 % with 29 accrued days (20200601 to 20200630, 30/360). Every expected
// value is worked by hand in the comments.
#include <gtest/gtest.h>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/clock/cmobals.h"
#include "engine/clock/cmosettle.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/deal_record.h"
#include "support/thin_open.h"

namespace {

using testsupport::ThinDealOpen;

TEST(SettleBalances, FixtureDealAtLoad)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.h->qelm_cmop;
    BLOCK *a = c->cmo_first_blkp;
    ASSERT_NE(a, nullptr);
    BLOCK *b = a->pb_next;
    ASSERT_NE(b, nullptr);
    // Factors of the update month: base, latest and current update alike.
    EXPECT_DOUBLE_EQ(a->pb_base_factor, 0.916666666666667);
    EXPECT_DOUBLE_EQ(a->pb_latest_factor, 0.916666666666667);
    EXPECT_DOUBLE_EQ(a->pb_cdu_factor, 0.916666666666667);
    EXPECT_DOUBLE_EQ(b->pb_base_factor, 1.0);
    // The update month is period 5, the one before the entitled period 6:
    // the base factor (kind 0), the update not before the settlement.
    EXPECT_EQ(a->pb_entitled_per, 6);
    EXPECT_EQ(cm_cdu_date_to_curper(c, 20200601), 5);
    EXPECT_EQ(a->pb_settle_factor_kind, 0);
    EXPECT_EQ(a->pb_cdu_before_settle, 0);
    // 6,000,000 x 0.916666666666667 = 5,500,000.000000002.
    EXPECT_NEAR(a->pb_settle_bal, 5500000.0, 1e-6);
    EXPECT_NEAR(a->pb_settle_int_bal, 5500000.0, 1e-6);
    EXPECT_DOUBLE_EQ(b->pb_settle_bal, 4000000.0);
    EXPECT_DOUBLE_EQ(a->pb_settle_base_factor, 0.916666666666667);
    // Accrued: 5,500,000 x 5.5 x 29 / 36,000 = 24,368.06; 4,000,000 x 5.5 x 29 / 36,000 = 17,722.22.
    EXPECT_DOUBLE_EQ(a->pb_settle_coupon, 5.5);
    EXPECT_NEAR(a->pb_accrued_int, 24368.055555555555, 1e-6);
    EXPECT_NEAR(b->pb_accrued_int, 17722.222222222222, 1e-6);
    // Tranches and deal: A 5,500,000, B 4,000,000, together 9,500,000.
    TRANCHE *ta = a->pb_trp, *tb = b->pb_trp;
    ASSERT_NE(ta, nullptr);
    ASSERT_NE(tb, nullptr);
    EXPECT_NEAR(ta->t_settle_bal, 5500000.0, 1e-6);
    EXPECT_DOUBLE_EQ(tb->t_settle_bal, 4000000.0);
    EXPECT_NEAR(c->cmo_deal_settle_bal, 9500000.0, 1e-6);
    EXPECT_NEAR(c->cmo_deal_bal, 9500000.0, 1e-6);
    // Tranche factors 5,500,000 / 6,000,000 and 1; coupon 5.5; accrued as the block's.
    EXPECT_NEAR(ta->t_settle_factor, 0.916666666666667, 1e-12);
    EXPECT_DOUBLE_EQ(tb->t_settle_factor, 1.0);
    EXPECT_DOUBLE_EQ(ta->t_settle_coupon, 5.5);
    EXPECT_NEAR(ta->t_accrued_int, 24368.055555555555, 1e-6);
}

// The factor kinds of a block's settlement balance on a small block: the
// base factor, the current update's, the base factor again while the
// current one is unset, and a kind that does not exist.
TEST(SettleBalances, FactorKinds)
{
    testsupport::OneRecordDeal deal{""};
    CMO *c = deal.cmop;
    TRANCHE tr{};
    BLOCK bp{};
    BLOCK_REF ent{};
    bp.pb_blockno = 1;
    bp.pb_origbal = 1000.0;
    bp.pb_base_factor = 0.8;
    bp.pb_cdu_factor = 0.6;
    bp.pb_trp = &tr;
    ent.trblk_blkp = &bp;
    ent.trblk_blockno = 1;
    ent.trblk_prin_share = 1.0;
    tr.t_block_list = &ent;
    tr.t_cdi_bal = 1000.0;
    c->cmo_first_trp = &tr;
    c->cmo_first_blkp = &bp;
    c->cmo_has_cdu = 1;
    struct Row {
        int kind;
        double cdu_factor, want;
    } rows[] = {{0, 0.6, 800.0}, {1, 0.6, 600.0}, {1, -1.0, 800.0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.kind);
        bp.pb_cdu_factor = r.cdu_factor;
        ASSERT_EQ(deal.trapped([&] { cm_calc_block_settle_bal(c, &bp, r.kind); }), 0) << deal.msg();
        EXPECT_DOUBLE_EQ(bp.pb_settle_bal, r.want);
        EXPECT_DOUBLE_EQ(bp.pb_settle_int_bal, r.want);
        EXPECT_DOUBLE_EQ(tr.t_settle_bal, r.want); // the tranche's one block, share 1
    }
    // Before any update file the tranche keeps its base-file balance.
    c->cmo_has_cdu = 0;
    ASSERT_EQ(deal.trapped([&] { cm_calc_block_settle_bal(c, &bp, 0); }), 0) << deal.msg();
    EXPECT_DOUBLE_EQ(tr.t_settle_bal, 1000.0);
    // Reported balances stand for the tranche's.
    c->cmo_has_cdu = 1;
    tr.t_reported_bal_flag = 1;
    tr.t_reported_base_bal = 123.0;
    ASSERT_EQ(deal.trapped([&] { cm_calc_block_settle_bal(c, &bp, 0); }), 0) << deal.msg();
    EXPECT_DOUBLE_EQ(tr.t_settle_bal, 123.0);
    EXPECT_NE(deal.trapped([&] { cm_calc_block_settle_bal(c, &bp, 2); }), 0);
    EXPECT_NE(deal.msg().find("CM_CALC_BLOCK_SETTLE_BAL: unknown usefactor"), std::string::npos) << deal.msg();
    c->cmo_first_trp = nullptr;
    c->cmo_first_blkp = nullptr;
}

// TEST1 opened in mode 0 (at issue, no update file): settlement 20200130,
// entitled period 1, accrual from 20200101, 29 days (30/360). Every block
// at factor 1: A 6,000,000 and B 4,000,000; accrued 6,000,000 x 5.5 x 29 /
// 36,000 = 26,583.33 and 4,000,000 x 5.5 x 29 / 36,000 = 17,722.22; the
// tranches keep their base-file balances, together 10,000,000.
TEST(SettleBalances, FixtureDealAtIssueWithoutAnUpdateFile)
{
    const std::string dirs = std::string(TEST_DATA_DIR) + "/thin/cdi " + TEST_DATA_DIR + "/thin/cdu";
    qelm_init();
    QELMMISC *misc = qelm_setup_qelmmiscp(nullptr, QELMMISC_SETUP_MINIMAL);
    ASSERT_NE(misc, nullptr);
    QELM *h = qelm_deal(misc, dirs.c_str(), "TEST1", 0, 0, 0, 0, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    CMO *c = h->qelm_cmop;
    EXPECT_EQ(c->cmo_has_cdu, 0);
    EXPECT_EQ(c->cmo_settle_date, 20200130);
    BLOCK *a = c->cmo_first_blkp;
    ASSERT_NE(a, nullptr);
    BLOCK *b = a->pb_next;
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->pb_entitled_per, 1);
    EXPECT_EQ(a->pb_accr_start_date, 20200101);
    EXPECT_DOUBLE_EQ(a->pb_base_factor, 1.0);
    EXPECT_EQ(a->pb_settle_factor_kind, 0);
    EXPECT_DOUBLE_EQ(a->pb_settle_bal, 6000000.0);
    EXPECT_DOUBLE_EQ(a->pb_settle_int_bal, 6000000.0);
    EXPECT_DOUBLE_EQ(b->pb_settle_bal, 4000000.0);
    EXPECT_DOUBLE_EQ(a->pb_settle_base_factor, 1.0);
    EXPECT_NEAR(a->pb_accrued_int, 26583.333333333333, 1e-6);
    EXPECT_NEAR(b->pb_accrued_int, 17722.222222222222, 1e-6);
    TRANCHE *ta = a->pb_trp, *tb = b->pb_trp;
    ASSERT_NE(ta, nullptr);
    ASSERT_NE(tb, nullptr);
    EXPECT_DOUBLE_EQ(ta->t_settle_bal, 6000000.0);
    EXPECT_DOUBLE_EQ(tb->t_settle_bal, 4000000.0);
    EXPECT_DOUBLE_EQ(ta->t_settle_factor, 1.0);
    EXPECT_NEAR(ta->t_accrued_int, 26583.333333333333, 1e-6);
    EXPECT_NEAR(c->cmo_deal_settle_bal, 10000000.0, 1e-6);
    qelm_free(&h);
    void *block = misc;
    qelm_free_struct(nullptr, 0, &block);
    qelm_finalize();
}

} // namespace
