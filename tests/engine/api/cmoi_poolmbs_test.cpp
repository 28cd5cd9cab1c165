// The set-up of POOL_MBS deals before a run: the month of the pool
// information against the settlement, and the tranches' balance and coupon
// from the pools. Fixture deals: tests/data/poolmbs (PMBS1, and MBS_FHLN1
// with the same text); the figures come from tests/data/poolmbs/expected_figures.py.
#include <gtest/gtest.h>

#include <string>

#include "engine/api/cmoi_colledit.h"
#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "support/deal_trap.h"

namespace {

struct PoolMbsDeal {
    QELMMISC *misc = nullptr;
    QELM *h = nullptr;
    explicit PoolMbsDeal(const char *name)
    {
        const std::string dirs = std::string(TEST_DATA_DIR) + "/poolmbs/cdi";
        qelm_init();
        misc = qelm_setup_qelmmiscp(nullptr, QELMMISC_SETUP_TYPICAL);
        if (misc) misc->qelmmisc_use_hist = 0; // POOL_MBS deals are read without update history
        if (misc) h = qelm_deal(misc, dirs.c_str(), name, 1, 20200630, 0, 0, nullptr, nullptr);
        if (h) h->qelm_return_if_error = 1;
    }
    ~PoolMbsDeal()
    {
        if (h) qelm_free(&h);
        void *block = misc;
        if (block) qelm_free_struct(nullptr, 0, &block);
        qelm_finalize();
    }
    PoolMbsDeal(const PoolMbsDeal &) = delete;
    PoolMbsDeal &operator=(const PoolMbsDeal &) = delete;
    CMO *deal() const { return h->qelm_cmop; }
    std::string open_msg() const
    {
        return std::string(misc && misc->qelmmisc_errmsg[0] ? misc->qelmmisc_errmsg[0] : "") + " | " +
               (misc && misc->qelmmisc_errmsg[1] ? misc->qelmmisc_errmsg[1] : "");
    }
    std::string msg() const { return cm_cmoerrp(h->qelm_cmop)->cmoerr_msgbuf; }
    int setup()
    {
        return run_trapped(deal(), [&] { cmoi_setup_poolmbs_deal(h, deal()); });
    }
};

constexpr const char *kNotSet = "SETUP_POOL_MBS: QELM field qelm_latest_mb_yymm is not set or not valid format (YYMM)";
constexpr const char *kEarly = "SETUP_POOL_MBS: Settle date can't be earlier than MBS pool information date";
constexpr const char *kFhln = "SETUP_POOL_MBS: Settle date can't be earlier than MBS pool              information "
                              "date. For FHL non-gold pools, this is the 15th              of the month of "
                              "qelm_latest_mb_yymm";

TEST(CmoiSetupPoolMbs, InformationMonthAgainstTheSettlement)
{
    struct Row {
        const char *deal;
        long mb_date;
        int mb_yymm;
        long settle;
        const char *error; // nullptr: accepted
    } rows[] = {
        {"PMBS1", 0, 0, 20200630, kNotSet},           // neither given
        {"PMBS1", 0, 2013, 20200630, kNotSet},        // month 13
        {"PMBS1", 0, 2006, 20200630, nullptr},        // the handle's month
        {"PMBS1", 20200615, 2013, 20200630, nullptr}, // the date wins, taken as its month
        {"PMBS1", 20200701, 0, 20200630, kEarly},     // information after the settlement
        {"PMBS1", 0, 2006, 20200601, nullptr},        // settling on the 1st
        {"PMBS1", 0, 2006, 20200614, nullptr},        // only FHL non-gold deals need the 15th
        {"MBS_FHLN1", 0, 2006, 20200614, kFhln},
        {"MBS_FHLN1", 0, 2006, 20200615, nullptr},
        {"MBS_FHLN1", 0, 2007, 20200630, kEarly},     // the plain rule comes first
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.deal) + " date " + std::to_string(r.mb_date) + " yymm " +
                     std::to_string(r.mb_yymm) + " settle " + std::to_string(r.settle));
        PoolMbsDeal d(r.deal);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        d.h->qelm_latest_mb_date = r.mb_date;
        d.h->qelm_latest_mb_yymm = r.mb_yymm;
        d.deal()->cmo_settle_date = r.settle;
        const int rc = d.setup();
        if (r.error) {
            EXPECT_NE(rc, 0);
            // The message as raised, before the error path's ", (at time ...)".
            const std::string m = d.msg();
            EXPECT_EQ(m.substr(0, m.find(", (at time")), r.error);
        } else {
            EXPECT_EQ(rc, 0) << d.msg();
            EXPECT_EQ(d.deal()->cmo_current_cdu_date, 20200601);
            EXPECT_EQ(d.deal()->cmo_previous_cdu_date, 20200601);
        }
    }
}

// Every tranche takes the collateral sum as its balance and its coupon from
// the weighted-average pool by its kind letter.
TEST(CmoiSetupPoolMbs, TranchesPassThePoolsThrough)
{
    struct Row {
        double pct1[2], pct2[2]; // principal and interest percentages of POOL1, POOL2
        char letter_a, letter_b;
        double sum, coupon_a, coupon_b;
    } rows[] = {
        {{100, 100}, {100, 100}, 'e', 'f', 9700000.0, 6.206185567010, 0.5},
        {{100, 100}, {50, 100}, 'g', 0, 7700000.0, 0.0, 5.706185567010},
        {{0, 100}, {50, 100}, 'x', 'e', 9700000.0, 5.706185567010, 6.206185567010}, // an IO strip: none scaled
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string("letters ") + r.letter_a + "/" + (r.letter_b ? r.letter_b : '0') + " pct2 " +
                     std::to_string(r.pct2[0]));
        PoolMbsDeal d("PMBS1");
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        CMO *c = d.deal();
        d.h->qelm_latest_mb_yymm = 2006;
        POOL_INFO *p1 = c->cmo_mpip;
        ASSERT_NE(p1, nullptr);
        POOL_INFO *p2 = p1->pi_nextp;
        ASSERT_NE(p2, nullptr);
        p1->pi_pct_princ = r.pct1[0];
        p1->pi_pct_int = r.pct1[1];
        p2->pi_pct_princ = r.pct2[0];
        p2->pi_pct_int = r.pct2[1];
        TRANCHE *a = c->cmo_first_trp;
        ASSERT_NE(a, nullptr);
        TRANCHE *b = a->t_next;
        ASSERT_NE(b, nullptr);
        a->t_kind_letter = r.letter_a;
        b->t_kind_letter = r.letter_b;
        ASSERT_EQ(d.setup(), 0) << d.msg();
        EXPECT_NEAR(a->t_bal, r.sum, 1e-6);
        EXPECT_NEAR(b->t_balance, r.sum, 1e-6);
        EXPECT_NEAR(c->cmo_collat_bal, r.sum, 1e-6);
        EXPECT_NEAR(a->t_settle_coupon, r.coupon_a, 1e-9);
        EXPECT_NEAR(b->t_settle_coupon, r.coupon_b, 1e-9);
    }
}

// A pool without an original balance counts its factor, unless it is cash.
TEST(CmoiSetupPoolMbs, PoolWithoutOriginalBalance)
{
    for (int category : {0, 9}) {
        SCOPED_TRACE(category);
        PoolMbsDeal d("PMBS1");
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        d.h->qelm_latest_mb_yymm = 2006;
        POOL_INFO *p2 = d.deal()->cmo_mpip->pi_nextp;
        p2->pi_origbal = 0.0;
        p2->pi_factors[0] = 0.95;
        p2->pi_category = (unsigned char)category;
        ASSERT_EQ(d.setup(), 0) << d.msg();
        EXPECT_NEAR(d.deal()->cmo_collat_bal, category == 9 ? 5700000.0 : 5700000.95, 1e-6);
    }
}

// A run sets the deal up first: without the month of the pool information
// the run is refused; with it the tranches start from the pools' sum.
TEST(CmoiSetupPoolMbs, RunsSetTheDealUpFirst)
{
    double v[2] = {0.0, 6.0};
    {
        PoolMbsDeal d("PMBS1");
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        qelm_cashflows(d.h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        EXPECT_NE(cm_cmoerrp(d.deal())->cmoerr_errflag, 0);
        EXPECT_EQ(d.msg().rfind(kNotSet, 0), 0u) << d.msg();
    }
    PoolMbsDeal d("PMBS2"); // one tranche over the two pools
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    d.h->qelm_latest_mb_yymm = 2006;
    qelm_cashflows(d.h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(d.deal())->cmoerr_errflag, 0) << d.msg();
    EXPECT_NEAR(d.deal()->cmo_collat_bal, 9700000.0, 1e-6);
}

// Entering payment-to-payment mode sets the deal up as a run does.
TEST(CmoiSetupPoolMbs, PaymentToPaymentModeSetsTheDealUpFirst)
{
    {
        PoolMbsDeal d("PMBS2");
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        qelm_set_pmt_to_pmt_mode(d.h, 0, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        EXPECT_NE(cm_cmoerrp(d.deal())->cmoerr_errflag, 0);
        EXPECT_EQ(d.msg().rfind(kNotSet, 0), 0u) << d.msg();
    }
    PoolMbsDeal d("PMBS2");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    d.h->qelm_latest_mb_date = 20200610;
    qelm_set_pmt_to_pmt_mode(d.h, 0, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(d.deal())->cmoerr_errflag, 0) << d.msg();
    EXPECT_EQ(d.deal()->cmo_current_cdu_date, 20200601);
    EXPECT_NEAR(d.deal()->cmo_first_trp->t_bal, 9700000.0, 1e-6);
}

} // namespace
