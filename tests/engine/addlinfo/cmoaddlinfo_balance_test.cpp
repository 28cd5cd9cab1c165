// Tranche coupons, balances, block lists and redemption dates of the
// additional-information request on the thin deal TEST1 (tranche A: one
// block of 6,000,000 at 5.5, factor 0.91666... in the June 2020 update;
// B: 4,000,000 at 5.5, factor 1), and on variants of its update file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/api/qelm_handle.h"
#include "engine/cfrun/cmoi_indexfc.h"
#include "engine/collat/cmocollat.h"
#include "engine/collatrun/cmowavg.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/cmoexpense.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoutil.h"
#include "support/addl_block.h"
#include "support/fixture_run.h"
#include "support/thin_open.h"
#include "support/thin_variant.h"

namespace {

using testsupport::clear_addl_inputs;
using testsupport::ThinDealOpen;

// One request on a handle with the inputs given; the block is cleared before.
struct Ask {
    QELM *h;
    QELM_ADDL_INFO &b() { return *h->qelm_addl_infop; }
    int operator()(int code, int no, int inpval_int = 0, long date = 0, char *str = nullptr, void *ptr = nullptr)
    {
        clear_addl_inputs(b());
        b().inpval_int = inpval_int;
        b().inpval_date = date;
        b().inpval_str = str;
        b().inpval_ptr = ptr;
        return qelm_addl_info(h, code, no);
    }
    std::string err() { return b().retval_errmsg ? b().retval_errmsg : "(none)"; }
};

BLOCK *first_block(CMO *c, int t)
{
    BLOCK_REF *e = c->cmo_vtranches[t]->t_block_list;
    return e->trblk_blkp ? e->trblk_blkp : cmo_blockno_p(c, e->trblk_blockno);
}

// Facts of the thin deal with no run: A at 6,000,000 x 0.91666... =
// 5,500,000 in the update, 6,000,000 original, 5.5 on both blocks.
TEST(AddlInfoTrancheBalances, ThinDealFactsWithoutRun)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    Ask ask{d.h};
    struct Row {
        int code, tranche, inpval;
        double expected;
    };
    const Row rows[] = {
        {QELMADDLINFO_TR_FACTOR_BAL, 1, 0, 5500000.0},
        {QELMADDLINFO_TR_FACTOR_BAL, 2, 0, 4000000.0},
        {QELMADDLINFO_TR_FACTOR_NOTIONAL_BAL, 1, 0, 0.0}, // no notional block, principal carried
        {QELMADDLINFO_TR_PREV_FACTOR_NOTIONAL_BAL, 1, 0, 0.0},
        {QELMADDLINFO_TR_ORIG_BALANCE, 1, 0, 6000000.0},
        {QELMADDLINFO_TR_START_BALANCES, 1, 1, 5500000.0}, // balance before the run's first period
        {QELMADDLINFO_TR_START_BALANCES, 1, 3, 6000000.0},
        {QELMADDLINFO_TR_START_BALANCES, 1, 4, 6000000.0}, // no basis: as 3
        {QELMADDLINFO_TR_LATEST_CDU_FACTOR, 1, 0, 5500000.0 / 6000000.0},
        {QELMADDLINFO_TR_PY_BASIS, 1, 0, 5500000.0},
        {QELMADDLINFO_TR_PY_BASIS, 1, 1, 6000000.0},
        {QELMADDLINFO_TR_CAB_BASIS, 1, 0, -1e29}, // none: stays not available
        {QELMADDLINFO_TR_REPORTED_AMOUNT, 1, 0, -1e29},
        {QELMADDLINFO_TR_ORIG_COUPON, 1, 0, 5.5},
        {QELMADDLINFO_TR_CURRENT_COUPON, 1, 0, 5.5},
        {QELMADDLINFO_TR_WRITEDOWN_ACCUM, 1, 0, 0.0},
        {QELMADDLINFO_TR_NSINT_SHORT_REPORTED, 1, 0, 0.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "code " << r.code << " tranche " << r.tranche << " inpval " << r.inpval);
        ASSERT_EQ(ask(r.code, r.tranche, r.inpval), 0) << ask.err();
        EXPECT_NEAR(ask.b().retval_dbl, r.expected, 1e-6 * std::max(1.0, std::fabs(r.expected)));
    }
    ASSERT_EQ(ask(QELMADDLINFO_TR_CURRENT_COUPON, 1), 0);
    EXPECT_EQ(ask.b().retval_int, 1);

    struct Bad {
        int code, inpval;
        std::string msg;
    };
    const Bad bad[] = {
        {QELMADDLINFO_TR_START_BALANCES, 0, "bad inpval_int 0"},
        {QELMADDLINFO_TR_START_BALANCES, 5, "bad inpval_int 5"},
        {QELMADDLINFO_TR_INTSHORT_ACCUM, 3, "Invalid inpval_int value passed - 3"},
        {QELMADDLINFO_TR_WRITEDOWN_ACCUM, 1, "Invalid inpval_int value passed - 1"},
        {QELMADDLINFO_TR_PY_BASIS, 7, "Invalid inpval_int value passed - 7"},
    };
    for (const Bad &r : bad) {
        SCOPED_TRACE(r.msg);
        EXPECT_EQ(ask(r.code, 1, r.inpval), 1);
        EXPECT_EQ(ask.err(), r.msg);
    }
    EXPECT_EQ(ask(QELMADDLINFO_TR_FACTOR_BAL, 99), 1);
    EXPECT_EQ(ask.err(), "Invalid trnum passed - 99");

    // No optional redemption: 0 before any run.
    ASSERT_EQ(ask(QELMADDLINFO_TR_FIRST_REDEEMDATE, 1), 0) << ask.err();
    EXPECT_EQ(ask.b().retval_long, 0);
}

// Price/yield bases put on tranche A: a CAB_BASIS wins whatever the input
// (even 7); a FORMULA basis answers ORIG_PY_BAL as its original; a
// GROUP_BAL basis the group's original collateral; the update line's
// amount when above 0.
TEST(AddlInfoTrancheBalances, PriceYieldBases)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    Ask ask{d.h};
    CMO *c = d.h->qelm_cmop;
    TRANCHE *trp = c->cmo_vtranches[1];
    const TRANCHE saved = *trp;
    GROUP *gp = c->cmo_vgroupp[0];
    const double group_orig = gp->group_orig_coll_bal;

    trp->t_cab_basis = 1234.5;
    trp->t_cdu_amount = 250.0;
    struct Row {
        int code, v;
        double expected;
    };
    for (const Row &r : {Row{QELMADDLINFO_TR_PY_BASIS, 7, 1234.5}, Row{QELMADDLINFO_TR_PY_BASIS, 0, 1234.5},
                         Row{QELMADDLINFO_TR_CAB_BASIS, 0, 1234.5}, Row{QELMADDLINFO_TR_REPORTED_AMOUNT, 0, 250.0}}) {
        SCOPED_TRACE(testing::Message() << "code " << r.code << " v " << r.v);
        ASSERT_EQ(ask(r.code, 1, r.v), 0) << ask.err();
        EXPECT_EQ(ask.b().retval_dbl, r.expected);
    }
    trp->t_cab_basis = 0;
    trp->t_py_basis = 5; // a computed basis
    trp->t_py_basis_given = 5; // FORMULA
    trp->t_orig_py_bal = 777.0;
    trp->t_orig_py_bal_given = 1;
    ASSERT_EQ(ask(QELMADDLINFO_TR_PY_BASIS, 1, 1), 0) << ask.err();
    EXPECT_EQ(ask.b().retval_dbl, 777.0);
    ASSERT_EQ(ask(QELMADDLINFO_TR_START_BALANCES, 1, 4), 0) << ask.err();
    EXPECT_EQ(ask.b().retval_dbl, 777.0);
    trp->t_py_basis_given = 3; // GROUP_BAL of group 0
    trp->t_py_basis_ref = 0;
    trp->t_orig_py_bal_given = 0;
    gp->group_orig_coll_bal = 9876.0;
    ASSERT_EQ(ask(QELMADDLINFO_TR_PY_BASIS, 1, 1), 0) << ask.err();
    EXPECT_EQ(ask.b().retval_dbl, 9876.0);
    ASSERT_EQ(ask(QELMADDLINFO_TR_START_BALANCES, 1, 4), 0) << ask.err();
    EXPECT_EQ(ask.b().retval_dbl, 9876.0);
    gp->group_orig_coll_bal = group_orig;
    *trp = saved;
}

// Code 122 on a fixed-rate tranche.
TEST(AddlInfoTrancheBalances, AttributesOfAFixedRateTranche)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    Ask ask{d.h};
    ASSERT_EQ(ask(QELMADDLINFO_TR_ATTRIBS, 1), 0) << ask.err();
    const int32_t *v = ask.b().retval_vint;
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v[QELMADDLINFO_RETVAL_TR_ATTRIB_MODELING], 0);
    EXPECT_EQ(v[QELMADDLINFO_RETVAL_TR_ATTRIB_WAC_IO], 1);
    EXPECT_EQ(v[QELMADDLINFO_RETVAL_TR_ATTRIB_OUTSIDE_OF_DEAL], 0);
    EXPECT_EQ(v[QELMADDLINFO_RETVAL_TR_ATTRIB_DM_INDEX], -1);
    EXPECT_EQ(v[QELMADDLINFO_RETVAL_TR_ATTRIB_INDEX_LAG], 0);
    EXPECT_EQ(v[QELMADDLINFO_RETVAL_TR_ATTRIB_INDEX_FLOOR_FOR_DM], 0);
    EXPECT_EQ(ask.b().retval_int, QELMADDLINFO_RETVAL_INT_NA);
}

// Code 83: the pool's gross rate (5.5 net + 0.5 servicing) without strips;
// with strips on group 0 the block's strip number picks the strip: 255 the
// first, none the second, 254 the third, a band s the strip s - 1, and a
// number of 128 or more a negative position, which adds nothing (the
// answer falls back to the group's gross rate).
TEST(AddlInfoTrancheBalances, CollateralRateAndStripPositions)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    Ask ask{d.h};
    CMO *c = d.h->qelm_cmop;
    ASSERT_EQ(ask(QELMADDLINFO_TR_COLLAT_RATE, 1), 0) << ask.err();
    EXPECT_NEAR(ask.b().retval_dbl, 6.0, 1e-12);

    GROUP *gp = c->cmo_vgroupp[0];
    BLOCK *bp = first_block(c, 1);
    XRS strips[4] = {};
    XRS *v[4] = {&strips[0], &strips[1], &strips[2], &strips[3]};
    for (int i = 0; i < 4; i++) strips[i].xrs_rate = 1.0 + i; // 1, 2, 3, 4
    const unsigned char flags = c->cmo_xrs_flags;
    const int32_t n = gp->group_n_xrs;
    XRS **list = gp->group_v_xrsp;
    const uint8_t type = bp->pb_xrs_type;
    c->cmo_xrs_flags |= 1;
    gp->group_n_xrs = 4;
    gp->group_v_xrsp = v;
    struct Row {
        int s;
        double expected;
    };
    for (const Row &r : {Row{255, 1.0}, Row{0, 2.0}, Row{254, 3.0}, Row{4, 4.0}, Row{6, 6.0}, Row{130, 6.0}}) {
        SCOPED_TRACE(r.s);
        bp->pb_xrs_type = (uint8_t)r.s;
        ASSERT_EQ(ask(QELMADDLINFO_TR_COLLAT_RATE, 1), 0) << ask.err();
        EXPECT_NEAR(ask.b().retval_dbl, r.expected, 1e-12);
    }
    bp->pb_xrs_type = type;
    gp->group_v_xrsp = list;
    gp->group_n_xrs = n;
    c->cmo_xrs_flags = flags;
}

// Shortfalls by code and as-of form, put into A's block: the current,
// reported and start arrays hold different amounts so that a mix-up shows.
TEST(AddlInfoTrancheBalances, ShortfallsByCodeAndForm)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    Ask ask{d.h};
    CMO *c = d.h->qelm_cmop;
    BLOCK *bp = first_block(c, 1);
    bp->pb_accum_shortfall[1] = 100; // INTEREST as the run stands
    bp->pb_reported_shortfall[1] = 200;
    bp->pb_start_shortfall[1] = 300;
    bp->pb_wdbal_accum = 50; // writedown as the run stands
    bp->pb_reported_shortfall[2] = 60;
    bp->pb_start_shortfall[2] = 70;
    bp->pb_accum_shortfall[4] = 7; // COUPONCAP
    bp->pb_reported_shortfall[4] = 8;
    bp->pb_start_shortfall[4] = 9;
    for (int k = 5; k <= 8; k++) bp->pb_reported_shortfall[k] = k - 4; // 1 + 2 + 3 + 4
    struct Row {
        int code, v;
        double expected;
    };
    const Row rows[] = {
        {QELMADDLINFO_TR_INTSHORT_ACCUM, 0, 100},  {QELMADDLINFO_TR_INTSHORT_ACCUM, 16, 100},
        {QELMADDLINFO_TR_INTSHORT_ACCUM, 2, 200},  {QELMADDLINFO_TR_INTSHORT_ACCUM, 4, 300},
        {QELMADDLINFO_TR_WRITEDOWN_ACCUM, 0, 50},  {QELMADDLINFO_TR_WRITEDOWN_ACCUM, 2, 60},
        {QELMADDLINFO_TR_WRITEDOWN_ACCUM, 4, 70},  {QELMADDLINFO_TR_COUPONCAP_SHORT_ACCUM, 0, 7},
        {QELMADDLINFO_TR_COUPONCAP_SHORT_ACCUM, 2, 8}, {QELMADDLINFO_TR_COUPONCAP_SHORT_ACCUM, 4, 9},
        {QELMADDLINFO_TR_NSINT_SHORT_REPORTED, 0, 10}, {QELMADDLINFO_TR_NSINT_SSRA_REPORTED, 0, 4},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "code " << r.code << " v " << r.v);
        ASSERT_EQ(ask(r.code, 1, r.v), 0) << ask.err();
        EXPECT_DOUBLE_EQ(ask.b().retval_dbl, r.expected);
    }
    ASSERT_EQ(ask(QELMADDLINFO_TR_COUPONCAP_SHORT_ACCUM, 1, 0), 0);
    EXPECT_EQ(ask.b().retval_int, 1);

    // A class that does not accumulate coupon-cap shortfalls ends code 134
    // before its input is checked.
    CLASS *saved = bp->pb_classp;
    CLASS *cp = static_cast<CLASS *>(calloc(1, sizeof(CLASS)));
    cp->class_shortfalls_earn_int[4] = 3; // NO_ACCUM
    bp->pb_classp = cp;
    EXPECT_EQ(ask(QELMADDLINFO_TR_COUPONCAP_SHORT_ACCUM, 1, 3), 0) << ask.err();
    EXPECT_EQ(ask.b().retval_dbl, 0.0);
    EXPECT_EQ(ask.b().retval_int, 0);
    EXPECT_EQ(ask(QELMADDLINFO_TR_INTSHORT_ACCUM, 1, 3), 1);
    bp->pb_classp = saved;
    free(cp);

    // A tranche tied to an expense answers code 97 from what the expense
    // left unpaid, not from its blocks: as the run stands (0, 16), as the
    // latest update reported it (2), as the deal file gave it (4).
    TRANCHE *trp = c->cmo_vtranches[1];
    EXPENSE *ep = static_cast<EXPENSE *>(calloc(1, sizeof(EXPENSE)));
    ep->exp_cur_unpaid_amt = 11;
    ep->exp_latest_unpaid_amt = 22;
    ep->exp_unpaid_amt = 33;
    trp->t_expensep = ep;
    const Row expense_rows[] = {{QELMADDLINFO_TR_INTSHORT_ACCUM, 0, 11},
                                {QELMADDLINFO_TR_INTSHORT_ACCUM, 16, 11},
                                {QELMADDLINFO_TR_INTSHORT_ACCUM, 2, 22},
                                {QELMADDLINFO_TR_INTSHORT_ACCUM, 4, 33}};
    for (const Row &r : expense_rows) {
        SCOPED_TRACE(testing::Message() << "expense tranche, v " << r.v);
        ASSERT_EQ(ask(r.code, 1, r.v), 0) << ask.err();
        EXPECT_DOUBLE_EQ(ask.b().retval_dbl, r.expected);
    }
    EXPECT_EQ(ask(QELMADDLINFO_TR_INTSHORT_ACCUM, 1, 3), 1);
    EXPECT_NE(ask.err().find("Invalid inpval_int value passed - 3"), std::string::npos) << ask.err();
    trp->t_expensep = nullptr;
    free(ep);
}

// The update file's PREV factor and ACCUM_SHORTFALL amounts, read by the
// real reader: the previous factor balance, and the reported and start
// forms of the shortfalls.
TEST(AddlInfoTrancheBalances, UpdateFileFactorsAndShortfalls)
{
    const std::string cdu = testsupport::with_line(
        testsupport::thin_text("cdu/2006/test1.cdu"), "   0.916666666666667\n",
        "   0.916666666666667 PREV 0.95 ACCUM_SHORTFALL INTEREST 1200 ACCUM_SHORTFALL NSINT_SSRA 40\n");
    testsupport::ThinVariant v(testsupport::thin_text("cdi/test1.cdi"), cdu);
    ASSERT_NE(v.h, nullptr) << v.msg();
    Ask ask{v.h};
    struct Row {
        int code, v;
        double expected;
    };
    const Row rows[] = {
        {QELMADDLINFO_TR_PREV_FACTOR_BAL, 0, 0.95 * 6000000.0},
        {QELMADDLINFO_TR_FACTOR_BAL, 0, 5500000.0},
        {QELMADDLINFO_TR_INTSHORT_ACCUM, 2, 1200},
        {QELMADDLINFO_TR_INTSHORT_ACCUM, 4, 1200},
        {QELMADDLINFO_TR_NSINT_SSRA_REPORTED, 0, 40},
        {QELMADDLINFO_TR_NSINT_SHORT_REPORTED, 0, 40},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "code " << r.code << " v " << r.v);
        ASSERT_EQ(ask(r.code, 1, r.v), 0) << ask.err();
        EXPECT_NEAR(ask.b().retval_dbl, r.expected, 1e-6);
    }
}

// A tranche without payment history (as a deal opened at issue has):
// code 187 answers not available for the start balance, reading no record.
TEST(AddlInfoTrancheBalances, StartBalanceWithoutHistory)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    Ask ask{d.h};
    TRANCHE *trp = d.h->qelm_cmop->cmo_vtranches[1];
    const int32_t n = trp->t_n_hist_pmts;
    double *hist = trp->t_hist_pmts;
    trp->t_n_hist_pmts = 0;
    trp->t_hist_pmts = nullptr;
    const int r1 = ask(QELMADDLINFO_TR_START_BALANCES, 1, 1);
    const double v1 = ask.b().retval_dbl;
    const int r2 = ask(QELMADDLINFO_TR_START_BALANCES, 1, 2);
    const double v2 = ask.b().retval_dbl;
    trp->t_n_hist_pmts = n;
    trp->t_hist_pmts = hist;
    EXPECT_EQ(r1, 0);
    EXPECT_EQ(v1, -1e29);
    EXPECT_EQ(r2, 0);
    EXPECT_EQ(v2, -1e29);
}

// Block lists: the checks in order, the IRR refusal, one record per link.
TEST(AddlInfoTrancheBalances, BlockLists)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    Ask ask{d.h};
    int dummy = 0;
    EXPECT_EQ(ask(QELMADDLINFO_TR_BLOCKS, 1, 1, 0, nullptr, &dummy), 1);
    EXPECT_EQ(ask.err(), "QELMADDLINFO_TR_BLOCKS: Invalid inpval_ptr value passed  ");
    std::string text(150, 'x');
    for (int i = 0; i < 150; i++) text[i] = (char)('a' + i % 26);
    EXPECT_EQ(ask(QELMADDLINFO_TR_BLOCKS, 1, 1, 0, text.data()), 1);
    EXPECT_EQ(ask.err(), "QELMADDLINFO_TR_BLOCKS: Invalid inpval_str=" + text.substr(0, 100) + "...  value passed ");
    std::string shorter = text.substr(0, 100);
    EXPECT_EQ(ask(QELMADDLINFO_TR_BLOCKS, 1, 1, 0, shorter.data()), 1);
    EXPECT_EQ(ask.err(), "QELMADDLINFO_TR_BLOCKS: Invalid inpval_str=" + shorter + "  value passed ");
    EXPECT_EQ(ask(QELMADDLINFO_TR_IRR_BLOCKS, 1), 1);
    EXPECT_EQ(ask.err(), "For QELMADDLINFO_INPVAL_TR_BLOCKS_IRR tranche number must correspond to an IRR tranche");
    EXPECT_EQ(ask(QELMADDLINFO_TR_BLOCKS, 1, QELMADDLINFO_INPVAL_TR_BLOCKS_IRR), 1);

    ASSERT_EQ(ask(QELMADDLINFO_TR_BLOCKS, 1, 1), 0) << ask.err();
    EXPECT_EQ(ask.b().retval_int, 1);
    ASSERT_NE(ask.b().retval_ptr, nullptr);
    EXPECT_EQ(ask.b().retval_ptr, d.h->qelm_cmop->cmo_addl_blockinfop);
    ASSERT_EQ(ask(QELMADDLINFO_TR_BLOCKS, 2, 0), 0) << ask.err(); // the list is rebuilt
    EXPECT_EQ(ask.b().retval_int, 1);
    ASSERT_EQ(ask(QELMADDLINFO_TR_BLOCKS, 1, 3), 0) << ask.err();
    EXPECT_EQ(ask.b().retval_int, 0);
    EXPECT_EQ(ask.b().retval_ptr, nullptr);
}

// Code 178: its checks in order; a tranche without floating block answers
// nothing; the deal's current date and period are put back.
TEST(AddlInfoTrancheBalances, CouponIndexUsedChecksAndRestore)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    Ask ask{d.h};
    CMO *c = d.h->qelm_cmop;
    EXPECT_EQ(ask(QELMADDLINFO_TR_COUPON_INDEX_USED, 99, 0, 20200725), 1);
    EXPECT_EQ(ask.err(), "Invalid trnum passed - 99");
    EXPECT_EQ(ask(QELMADDLINFO_TR_COUPON_INDEX_USED, 1, 0, 0), 1);
    EXPECT_EQ(ask.err(), " requires qelm_addl_infop->inpval_date  != 0 (178)");
    const int64_t date = c->cmo_curdate;
    const int per = c->cmo_curper;
    ASSERT_EQ(ask(QELMADDLINFO_TR_COUPON_INDEX_USED, 1, -999, 20201025), 0) << ask.err();
    EXPECT_EQ(ask.b().retval_dbl, -1e29);
    EXPECT_EQ(ask.b().retval_long, QELMADDLINFO_RETVAL_LONG_NA);
    EXPECT_EQ(ask.b().retval_int, QELMADDLINFO_RETVAL_INT_NA);
    EXPECT_EQ(c->cmo_curdate, date);
    EXPECT_EQ(c->cmo_curper, per);

    // A block marked floating whose coupon names no index answers nothing.
    BLOCK *bp = first_block(c, 1);
    const uint8_t was = bp->pb_is_floater;
    bp->pb_is_floater = 1;
    EXPECT_EQ(ask(QELMADDLINFO_TR_COUPON_INDEX_USED, 1, -999, 20201025), 0) << ask.err();
    EXPECT_EQ(ask.b().retval_dbl, -1e29);
    bp->pb_is_floater = was;
    EXPECT_EQ(c->cmo_curdate, date);
    EXPECT_EQ(c->cmo_curper, per);
}

// Code 87's checks around a run, in their order.
TEST(AddlInfoTrancheBalances, CalculatedCouponChecks)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    Ask ask{d.h};
    QELM *h = d.h;
    const std::string before = "QELMADDLINFO_CALCULATED_COUPON: Cannot calculate coupon without calling qelm_stats().";
    EXPECT_EQ(ask(QELMADDLINFO_CALCULATED_COUPON, 1, 3), 1);
    EXPECT_EQ(ask.err(), before);
    double v[2] = {0.0, 6.0};
    qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(h->qelm_cmop)->cmoerr_errflag, 0) << d.msg();
    EXPECT_EQ(ask(QELMADDLINFO_CALCULATED_COUPON, 1, 3), 1);
    EXPECT_EQ(ask.err(), before);
    ASSERT_EQ(qelm_stats(h, 1, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
    ASSERT_GT(h->qelmt_matures, 3);
    struct Bad {
        int tranche, period;
        std::string msg;
    };
    const Bad bad[] = {
        {2, 3,
         "QELMADDLINFO_CALCULATED_COUPON: qelm_stats() has not been run on the same trancheno that was passed to the "
         "qelm_addl_info()."},
        {1, -5, "QELMADDLINFO_CALCULATED_COUPON: The period passed in addl_infop->inpval_int should be > 0 "},
        {1, h->qelmt_matures + 1,
         "QELMADDLINFO_CALCULATED_COUPON: The period passed in addl_infop->inpval_int is greater than qelmt_matures."},
    };
    for (const Bad &r : bad) {
        SCOPED_TRACE(r.msg);
        EXPECT_EQ(ask(QELMADDLINFO_CALCULATED_COUPON, r.tranche, r.period), 1);
        EXPECT_EQ(ask.err(), r.msg);
    }
    // The host's own flows: both vectors are needed.
    double *saved = h->qelmt_vbalance;
    h->qelmt_vbalance = nullptr;
    EXPECT_EQ(ask(QELMADDLINFO_CALCULATED_COUPON, -999, 3), 1);
    EXPECT_EQ(ask.err(),
              "QELMADDLINFO_CALCULATED_COUPON: If passing QELM_TRANCHE_OVERRIDE as the tranche number, you must have "
              "non-null qelmp->qelmt_vinterest and qelmp->qelmt_vbalance vectors.");
    h->qelmt_vbalance = saved;
}

} // namespace

namespace {

// Code 9 over optional redemptions put on the handle: the prerequisite
// before a run, then each target kind; a redemption of the tranche that
// the run never found exercisable (date 0) makes the answer 0.
TEST(AddlInfoTrancheBalances, FirstRedemptionDateByTargetKind)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    Ask ask{d.h};
    QELM *h = d.h;
    OPTREDEEM deal{}, group{}, tranche{};
    deal.optr_target_kind = 0;
    deal.optr_first_redeemable_date = 20220125;
    group.optr_target_kind = 1;
    group.optr_targets[0] = 0; // group 0 holds every group
    group.optr_targets[1] = -1;
    group.optr_first_redeemable_date = 20211025;
    tranche.optr_target_kind = 2;
    tranche.optr_targets[0] = 2;
    tranche.optr_targets[1] = -1;
    tranche.optr_first_redeemable_date = 0;
    OPTREDEEM *saved = h->qelm_optredeemp;
    struct Restore {
        QELM *h;
        OPTREDEEM *p;
        ~Restore() { h->qelm_optredeemp = p; }
    } restore{h, saved};
    h->qelm_optredeemp = &deal;
    EXPECT_EQ(ask(QELMADDLINFO_TR_FIRST_REDEEMDATE, 1), 1);
    // The raised message carries the error path's place after it.
    EXPECT_EQ(ask.err().rfind("CMO_GET_FIRST_REDEEMDATE_YYYYMMDD: prerequisite is QELM_CASHFLOWS or QELM_PAY_1PERIOD", 0),
              0u)
        << ask.err();
    h->qelm_optredeemp = saved; // the run itself sees the deal's own
    double v[2] = {0.0, 6.0};
    qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(h->qelm_cmop)->cmoerr_errflag, 0) << d.msg();
    h->qelm_optredeemp = &deal;

    struct Row {
        OPTREDEEM *second;
        int tranche;
        long expected;
    };
    for (const Row &r : {Row{nullptr, 1, 20220125}, Row{&group, 1, 20211025}, Row{&tranche, 1, 20220125},
                         Row{&tranche, 2, 0}}) {
        SCOPED_TRACE(testing::Message() << "tranche " << r.tranche);
        deal.optr_next = r.second;
        ASSERT_EQ(ask(QELMADDLINFO_TR_FIRST_REDEEMDATE, r.tranche), 0) << ask.err();
        EXPECT_EQ(ask.b().retval_long, r.expected);
    }
    OPTREDEEM odd{};
    odd.optr_target_kind = 7;
    deal.optr_next = &odd;
    EXPECT_EQ(ask(QELMADDLINFO_TR_FIRST_REDEEMDATE, 1), 1);
    EXPECT_EQ(ask.err().rfind("CMO_GET_FIRST_REDEEMDATE_YYYYMMDD: invalid OPTREDEEM target type, 7", 0), 0u)
        << ask.err();
}

} // namespace

namespace {

// The floater deal (tests/data/floater/): A floats at 1 x LIBOR_1MO + 0.5
// (stated coupon 5.5, ceiling 5.5, periodic cap 0.25) on a dated forecast
// path; B and C are fixed. The path and A's coupons come from
// tests/data/floater/expected_figures.py (figures_cpr6.txt).
struct FloaterFigures {
    std::vector<double> index, coupon;
    std::vector<long> paydate;
    // From period 2: the need date of the coupon's index and the path's
    // value at its determination date, by period (entries 0 and 1 unused).
    std::vector<long> need{0, 0};
    std::vector<double> fixing{0.0, 0.0};
};

FloaterFigures floater_figures()
{
    FloaterFigures f;
    std::ifstream in(std::string(TEST_DATA_DIR) + "/floater/figures_cpr6.txt");
    EXPECT_TRUE(in.good());
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind, tr;
        int k = 0;
        long date = 0;
        double v = 0;
        ls >> kind;
        if (kind == "index") {
            ls >> k >> v;
            f.index.push_back(v);
        } else if (kind == "coupon") {
            ls >> tr >> k >> date >> v;
            f.coupon.push_back(v);
            f.paydate.push_back(date);
        } else if (kind == "fixing") {
            long det = 0;
            ls >> tr >> k >> date >> det >> v;
            f.need.push_back(date);
            f.fixing.push_back(v);
        }
    }
    return f;
}

// The first of the month m months after January 2020 (the path's month m).
int64_t path_month(int m)
{
    const int64_t months = 2020 * 12 + m;
    return months / 12 * 10000 + (months % 12 + 1) * 100 + 1;
}

struct Floater {
    testsupport::FixtureDeal d{"floater", "TEST1", 0, 20200130};
    FloaterFigures fig = floater_figures();
    std::vector<int64_t> dates;
    // The path as a dated forecast of LIBOR_1MO (index 0), a value from the
    // first of each month from the deal's index month.
    void set_forecast()
    {
        for (size_t m = 0; m < fig.index.size(); m++) dates.push_back(path_month((int)m));
        QELM_INDEX_FCAST f{};
        f.inf_index_fcast_method = 2;
        f.inf_vindex_dates = dates.data();
        f.inf_vindex_rates = fig.index.data();
        f.inf_nindex_rates = (int)fig.index.size();
        cmo_iset_index_forecast(d.c, 0, nullptr, &f);
    }
};

// Code 178 on A after the run, pay date by pay date: up to the first reset
// (the first pay date) the index the stated coupon implies, (5.5 - 0.5) / 1
// = 5.0, read from no index; from the second pay on the path's value that
// the period's coupon is fixed from, the value at the coupon's
// determination date (two NYC business days before its need date, the
// script's "fixing" lines). The index date is the pay's index need date:
// the start of its accrual month (30/360, DELAY 24: the first of the month
// before the pay month, path month k - 1; the deal keeps no index
// look-back). Index -999 (the block's own) and 0 (LIBOR_1MO) answer alike; the
// deal's date and period are unchanged afterwards. A fixed tranche answers
// nothing.
TEST(AddlInfoTrancheCoupons, FloaterIndexUsedPerPeriod)
{
    Floater f;
    ASSERT_NE(f.d.h, nullptr) << f.d.open_msg();
    ASSERT_GT(f.fig.coupon.size(), 30u);
    f.set_forecast();
    ASSERT_EQ(f.d.run_cpr(6.0), 0) << f.d.msg();
    Ask ask{f.d.h};
    CMO *c = f.d.c;
    const int64_t date = c->cmo_curdate, need = c->cmo_idx_need_date;
    const int per = c->cmo_curper;
    for (size_t k = 1; k <= 30; k++) {
        const long pay = f.fig.paydate[k - 1];
        SCOPED_TRACE("period " + std::to_string(k) + " paying " + std::to_string(pay));
        for (int asked : {-999, 0}) {
            ASSERT_EQ(ask(QELMADDLINFO_TR_COUPON_INDEX_USED, 1, asked, pay), 0) << ask.err();
            EXPECT_EQ(ask.b().retval_int, 0);
            EXPECT_NEAR(ask.b().retval_dbl, k == 1 ? 5.0 : f.fig.fixing.at(k), 1e-12);
            EXPECT_EQ(ask.b().retval_long, path_month((int)k - 1));
            if (k >= 2) {
                EXPECT_EQ(ask.b().retval_long, f.fig.need.at(k));
            }
        }
        if (testing::Test::HasFailure()) break;
    }
    EXPECT_EQ(c->cmo_curdate, date);
    EXPECT_EQ(c->cmo_curper, per);
    EXPECT_EQ(c->cmo_idx_need_date, need);
    ASSERT_EQ(ask(QELMADDLINFO_TR_COUPON_INDEX_USED, 2, -999, 20200525), 0) << ask.err();
    EXPECT_EQ(ask.b().retval_dbl, -1e29);
    EXPECT_EQ(ask.b().retval_long, QELMADDLINFO_RETVAL_LONG_NA);
}

// Code 178's failures after the deal's date was moved: an index with no
// value vectors (no forecast, no run) and an index number beyond every
// record (the lookup raises); both put the date, period and need-dates back.
TEST(AddlInfoTrancheCoupons, FloaterIndexUsedFailuresRestore)
{
    Floater f;
    ASSERT_NE(f.d.h, nullptr) << f.d.open_msg();
    Ask ask{f.d.h};
    CMO *c = f.d.c;
    const int64_t date = c->cmo_curdate, need = c->cmo_idx_need_date, int_need = c->cmo_int_idx_need_date;
    const int per = c->cmo_curper;
    EXPECT_EQ(ask(QELMADDLINFO_TR_COUPON_INDEX_USED, 1, -999, 20200625), 1);
    EXPECT_EQ(ask.err(), "QELMADDLINFO_TR_COUPON_INDEX_USED should be called after qelm_cashflows() ");
    EXPECT_EQ(ask.b().retval_dbl, -1e29);
    EXPECT_EQ(c->cmo_curdate, date);
    EXPECT_EQ(c->cmo_curper, per);
    f.set_forecast();
    EXPECT_EQ(ask(QELMADDLINFO_TR_COUPON_INDEX_USED, 1, 100000, 20200625), 1);
    EXPECT_EQ(ask.err().rfind("Bad index# 100000", 0), 0u) << ask.err();
    EXPECT_EQ(c->cmo_curdate, date);
    EXPECT_EQ(c->cmo_curper, per);
    EXPECT_EQ(c->cmo_idx_need_date, need);
    EXPECT_EQ(c->cmo_int_idx_need_date, int_need);
    // With the forecast in, the same request answers before a run.
    ASSERT_EQ(ask(QELMADDLINFO_TR_COUPON_INDEX_USED, 1, -999, 20200625), 0) << ask.err();
    EXPECT_NEAR(ask.b().retval_dbl, f.fig.fixing.at(6), 1e-12);
}

// Code 82 on the floating A of a deal read as seasoned: before a run the
// coupon its first pay already knows (the stated 5.5), not known from the
// index history (the deal reads none: retval_int 0); after the run the
// coupon its first payment of the stored scenario makes, interest x 1200 /
// balance on 30/360, which is the figures' first coupon. The fixed B keeps
// its published coupon and 1 throughout, and at issue A does too.
TEST(AddlInfoTrancheCoupons, FloaterCurrentCoupon)
{
    Floater f;
    ASSERT_NE(f.d.h, nullptr) << f.d.open_msg();
    Ask ask{f.d.h};
    CMO *c = f.d.c;
    ASSERT_EQ(ask(QELMADDLINFO_TR_CURRENT_COUPON, 1), 0) << ask.err();
    EXPECT_NEAR(ask.b().retval_dbl, 5.5, 1e-12);
    EXPECT_EQ(ask.b().retval_int, 1);
    const int mode = c->cmo_deal_mode;
    c->cmo_deal_mode = 1;
    ASSERT_EQ(ask(QELMADDLINFO_TR_CURRENT_COUPON, 1), 0) << ask.err();
    EXPECT_NEAR(ask.b().retval_dbl, 5.5, 1e-12);
    EXPECT_EQ(ask.b().retval_int, 0);
    ASSERT_EQ(ask(QELMADDLINFO_TR_CURRENT_COUPON, 2), 0) << ask.err();
    EXPECT_NEAR(ask.b().retval_dbl, 5.0, 1e-12);
    EXPECT_EQ(ask.b().retval_int, 1);
    c->cmo_deal_mode = mode;
    f.set_forecast();
    ASSERT_EQ(f.d.run_cpr(6.0), 0) << f.d.msg();
    c->cmo_deal_mode = 1;
    ASSERT_EQ(ask(QELMADDLINFO_TR_CURRENT_COUPON, 1), 0) << ask.err();
    EXPECT_NEAR(ask.b().retval_dbl, f.fig.coupon[0], 1e-9);
    EXPECT_EQ(ask.b().retval_int, 1);
    c->cmo_deal_mode = mode;
}

// Code 83 over strips of group 0 attached to blocks by their XRS lists: B's
// block alone on band 2 (rate 7.0) takes that rate; A's block on bands 1
// (4.0) and 2 weighs each band by what of its share of the pool the blocks
// attached to it alone leave: band 1 10,000,000 x 0.3 = 3,000,000, band 2
// 10,000,000 x 0.7 - B's 4,000,000 = 3,000,000, so (4 + 7) / 2 = 5.5. With
// nothing left of either band the last band's rate stands.
TEST(AddlInfoTrancheCoupons, CollateralRateOverSeveralStrips)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    Ask ask{d.h};
    CMO *c = d.h->qelm_cmop;
    GROUP *gp = c->cmo_vgroupp[0];
    ASSERT_NE(gp->group_wavg_pip, nullptr);
    POOL_INFO *wp = gp->group_wavg_pip;
    BLOCK *a = first_block(c, 1), *b = first_block(c, 2);
    ASSERT_NE(b->pb_counts_for_support, 0);
    ASSERT_EQ(b->pb_notional_kind, 0);
    ASSERT_NEAR(b->pb_origbal * b->pb_factor, 4000000.0, 1e-6);
    XRS band1{}, band2{};
    band1.xrs_xrsno = 1, band1.xrs_rate = 4.0;
    band2.xrs_xrsno = 2, band2.xrs_rate = 7.0;
    XRS *alist[2] = {&band1, &band2}, *blist[1] = {&band2};
    double fracs[11] = {0.3, 0.7};
    const POOL_INFO saved_pool = *wp;
    const BLOCK saved_a = *a, saved_b = *b;
    const unsigned char flags = c->cmo_xrs_flags;
    c->cmo_xrs_flags |= 1;
    wp->pi_origbal = 10000000.0, wp->pi_factors[0] = 1.0, wp->pi_pct_princ = 100.0, wp->pi_xrs_frac = fracs;
    a->pb_n_xrsp = 2, a->pb_xrsp_list = alist, a->pb_xrs_type = 253;
    b->pb_n_xrsp = 1, b->pb_xrsp_list = blist, b->pb_xrs_type = 2;
    // (EXPECT only from here: the records must be put back before the deal goes.)
    EXPECT_EQ(ask(QELMADDLINFO_TR_COLLAT_RATE, 2), 0) << ask.err();
    EXPECT_NEAR(ask.b().retval_dbl, 7.0, 1e-12);
    EXPECT_EQ(ask(QELMADDLINFO_TR_COLLAT_RATE, 1), 0) << ask.err();
    EXPECT_NEAR(ask.b().retval_dbl, 5.5, 1e-12);
    wp->pi_pct_princ = 0.0;
    EXPECT_EQ(ask(QELMADDLINFO_TR_COLLAT_RATE, 1), 0) << ask.err();
    EXPECT_NEAR(ask.b().retval_dbl, 7.0, 1e-12);
    *a = saved_a, *b = saved_b, *wp = saved_pool;
    c->cmo_xrs_flags = flags;
}

// The balance requests on tests/data/addl_bal, read by the real readers
// with no run: A with PREV factors, shortfalls reported on its update line
// and a CAB_BASIS; B with a FORMULA basis, ORIG_PY_BAL, a basis reported on
// the update's MISCVARS line and an ORIGBAL_REDUCED_TO reduction. The
// figures are those of tests/data/addl_bal/expected_figures.py.
TEST(AddlInfoTrancheBalances, BalanceFixtureWithoutRun)
{
    testsupport::FixtureDeal d("addl_bal", "TEST1", 1, 20200630);
    ASSERT_NE(d.h, nullptr) << d.msg();
    Ask ask{d.h};
    struct Row {
        int code, tranche, v;
        long date;
        double expected;
    };
    const Row rows[] = {
        {QELMADDLINFO_TR_PREV_FACTOR_BAL, 1, 0, 0, 5700000.0},
        {QELMADDLINFO_TR_FACTOR_BAL, 1, 0, 0, 5500000.0},
        {QELMADDLINFO_TR_PREV_FACTOR_BAL, 2, 0, 0, 3000000.0}, // on the reduced original
        {QELMADDLINFO_TR_FACTOR_BAL, 2, 0, 0, 3000000.0},
        {QELMADDLINFO_TR_PREV_FACTOR_NOTIONAL_BAL, 1, 0, 0, 0.0},
        {QELMADDLINFO_TR_FACTOR_NOTIONAL_BAL, 2, 0, 0, 0.0},
        {QELMADDLINFO_TR_WRITEDOWN_ACCUM, 1, 2, 0, 300.0},
        {QELMADDLINFO_TR_WRITEDOWN_ACCUM, 1, 4, 0, 300.0},
        {QELMADDLINFO_TR_INTSHORT_ACCUM, 1, 2, 0, 1200.0},
        {QELMADDLINFO_TR_INTSHORT_ACCUM, 1, 4, 0, 1200.0},
        {QELMADDLINFO_TR_INTSHORT_ACCUM, 2, 2, 0, 80.0},
        {QELMADDLINFO_TR_INTSHORT_ACCUM, 2, 4, 0, 80.0},
        {QELMADDLINFO_TR_COUPONCAP_SHORT_ACCUM, 1, 2, 0, 45.0},
        {QELMADDLINFO_TR_COUPONCAP_SHORT_ACCUM, 1, 4, 0, 45.0},
        {QELMADDLINFO_TR_COUPONCAP_SHORT_ACCUM, 2, 2, 0, 0.0},
        {QELMADDLINFO_TR_NSINT_SHORT_REPORTED, 1, 0, 0, 50.0},
        {QELMADDLINFO_TR_NSINT_SSRA_REPORTED, 1, 0, 0, 40.0},
        {QELMADDLINFO_TR_NSINT_SHORT_REPORTED, 2, 0, 0, 0.0},
        {QELMADDLINFO_TR_PY_BASIS, 1, 0, 0, 5800000.0},
        {QELMADDLINFO_TR_PY_BASIS, 1, 1, 0, 5800000.0},
        {QELMADDLINFO_TR_PY_BASIS, 2, 0, 0, 2100000.0},
        {QELMADDLINFO_TR_PY_BASIS, 2, 1, 0, 2000000.0},
        {QELMADDLINFO_TR_CAB_BASIS, 1, 0, 0, 5800000.0},
        {QELMADDLINFO_TR_CAB_BASIS, 2, 0, 0, -1e29}, // none: not available
        {QELMADDLINFO_TR_LATEST_CDU_FACTOR, 1, 0, 0, 0.916666666666667},
        {QELMADDLINFO_TR_REPORTED_AMOUNT, 1, 0, 0, -1e29}, // no amount on the update line
        {QELMADDLINFO_TR_ORIG_BALANCE, 1, 0, 0, 6000000.0},
        {QELMADDLINFO_TR_ORIG_BALANCE, 2, 0, 0, 3000000.0}, // as the update has it
        {QELMADDLINFO_TR_ORIG_BALANCE, 2, 0, 20200401, 4000000.0},
        {QELMADDLINFO_TR_ORIG_BALANCE, 2, 0, 20200601, 3000000.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "code " << r.code << " tranche " << r.tranche << " v " << r.v << " date "
                                        << r.date);
        ASSERT_EQ(ask(r.code, r.tranche, r.v, r.date), 0) << ask.err();
        EXPECT_NEAR(ask.b().retval_dbl, r.expected, 1e-6);
        if (r.code == QELMADDLINFO_TR_COUPONCAP_SHORT_ACCUM) {
            EXPECT_EQ(ask.b().retval_int, 1);
        }
    }
    // Block lists: one record per block link; neither tranche is an IRR one.
    for (int t : {1, 2}) {
        SCOPED_TRACE(t);
        ASSERT_EQ(ask(QELMADDLINFO_TR_BLOCKS, t, 0), 0) << ask.err();
        EXPECT_EQ(ask.b().retval_int, 1);
        EXPECT_NE(ask.b().retval_ptr, nullptr);
        EXPECT_EQ(ask(QELMADDLINFO_TR_IRR_BLOCKS, t), 1);
        EXPECT_EQ(ask.err(), "For QELMADDLINFO_INPVAL_TR_BLOCKS_IRR tranche number must correspond to an IRR tranche");
    }
}

// Code 44. A tranche that is not collateral: its notional coupon as stored
// (5.5). Tranche B taken as a collateral tranche of group 0 (POOL1: 5.5
// net, 0.5 servicing) under the host's collateral-tranche code 1 (net) and
// 2 (gross), and with the pool's shares PCT 50 100 (interest on twice the
// principal share): the group's coupon times 100 / 50.
TEST(AddlInfoTrancheCoupons, NotionalCouponOfCollateralTranches)
{
    struct Row {
        int code;
        const char *pct;
        double expected;
    };
    const Row rows[] = {{1, "", 5.5}, {2, "", 6.0}, {1, " PCT 50 100", 11.0}, {2, " PCT 50 100", 12.0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "code " << r.code << r.pct);
        const std::string cdu = testsupport::with_line(testsupport::thin_text("cdu/2006/test1.cdu"),
                                                       "0.5 0.5 355 355 360", std::string("0.5 0.5 355 355 360") + r.pct);
        testsupport::ThinVariant v(testsupport::thin_text("cdi/test1.cdi"), cdu);
        ASSERT_NE(v.h, nullptr) << v.msg();
        Ask ask{v.h};
        CMO *c = v.h->qelm_cmop;
        ASSERT_EQ(ask(QELMADDLINFO_TR_NOTIONAL_COUPON, 2), 0) << ask.err();
        EXPECT_NEAR(ask.b().retval_dbl, 5.5, 1e-12);
        TRANCHE *trp = c->cmo_vtranches[2];
        const int kind0 = trp->t_kind;
        const unsigned char code0 = c->cmo_make_collat_tranche;
        trp->t_kind = TRANCHE_KIND_COLLAT;
        c->cmo_make_collat_tranche = (unsigned char)r.code;
        const int collat = 2;
        EXPECT_EQ(ask(QELMADDLINFO_TR_NOTIONAL_COUPON, collat), 0) << ask.err();
        EXPECT_NEAR(ask.b().retval_dbl, r.expected, 1e-12);

        // Without principal: a WAC-IO group pays its own strip's rate (3.25),
        // other groups their pool's net rate; so does a WAC-IO group
        // without a strip.
        GROUP *gp = c->cmo_vgroupp[0];
        POOL_INFO *wp = gp->group_wavg_pip;
        ASSERT_NE(wp, nullptr);
        const double pct = wp->pi_pct_princ;
        const unsigned char kind = gp->group_is_pseudo;
        const int32_t n = gp->group_n_xrs;
        XRS **list = gp->group_v_xrsp;
        XRS strip{};
        strip.xrs_rate = 3.25;
        XRS *strips[1] = {&strip};
        wp->pi_pct_princ = 0.0;
        EXPECT_EQ(ask(QELMADDLINFO_TR_NOTIONAL_COUPON, collat), 0) << ask.err();
        EXPECT_NEAR(ask.b().retval_dbl, 5.5, 1e-12);
        gp->group_is_pseudo = GROUP_PSEUDO_XRS_IO;
        EXPECT_EQ(ask(QELMADDLINFO_TR_NOTIONAL_COUPON, collat), 0) << ask.err();
        EXPECT_NEAR(ask.b().retval_dbl, 5.5, 1e-12);
        gp->group_n_xrs = 1, gp->group_v_xrsp = strips;
        EXPECT_EQ(ask(QELMADDLINFO_TR_NOTIONAL_COUPON, collat), 0) << ask.err();
        EXPECT_NEAR(ask.b().retval_dbl, 3.25, 1e-12);
        gp->group_n_xrs = n, gp->group_v_xrsp = list, gp->group_is_pseudo = kind, wp->pi_pct_princ = pct;
        trp->t_kind = kind0;
        c->cmo_make_collat_tranche = code0;
    }
}

// Code 83 where the WAC-IO strip stands behind a block without a strip
// number in a deal with strips (a block marked WAC_IO, or a tranche whose
// type says so): the group's WAC-IO notional and rate (7.0) instead of the
// block's balance and the pool's gross rate (6.0); a block with a strip
// number goes by its strip; with no notional the group's gross rate stands.
TEST(AddlInfoTrancheCoupons, CollateralRateOfWacIoBlocks)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    Ask ask{d.h};
    CMO *c = d.h->qelm_cmop;
    GROUP *gp = c->cmo_vgroupp[0];
    BLOCK *bp = first_block(c, 1);
    TRANCHE *trp = c->cmo_vtranches[1];
    const BLOCK saved_b = *bp;
    const unsigned char flags = c->cmo_xrs_flags;
    const double bal = gp->group_wacio_notional, rate = gp->group_wacio_coupon;
    char *const type = trp->t_type;
    char wac_io_type[] = "SEQ WAC_IO";
    c->cmo_xrs_flags |= 1;
    struct Row {
        const char *what;
        int wac_io_mark;
        bool wac_io_type;
        int xrs_type;
        double notional, expected;
    };
    const Row rows[] = {
        {"block marked WAC_IO", 1, false, 0, 2000000.0, 7.0},
        {"tranche typed WAC_IO", 0, true, 0, 2000000.0, 7.0},
        {"not WAC-IO", 0, false, 0, 2000000.0, 6.0},
        {"strip number given", 1, false, 255, 2000000.0, 6.0},
        {"no notional", 1, false, 0, 0.0, 6.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        bp->pb_wac_io = (uint8_t)r.wac_io_mark;
        bp->pb_xrs_type = (uint8_t)r.xrs_type;
        trp->t_type = r.wac_io_type ? wac_io_type : nullptr;
        gp->group_wacio_notional = r.notional;
        gp->group_wacio_coupon = 7.0;
        EXPECT_EQ(ask(QELMADDLINFO_TR_COLLAT_RATE, 1), 0) << ask.err();
        EXPECT_NEAR(ask.b().retval_dbl, r.expected, 1e-12);
    }
    trp->t_type = type;
    *bp = saved_b;
    gp->group_wacio_notional = bal, gp->group_wacio_coupon = rate;
    c->cmo_xrs_flags = flags;
}

// The group's WAC-IO notional and rate as the weighted-average pools are
// made, on the two pools of tests/data/addl_pool (POOL1 10,000,000 at 5.5
// net + 0.5; POOL2 100,000 at 5.0 + 0.25), under a pass-through rate s:
// each pool whose net rate lies above s adds balance x (rate - s) to the
// notional and that times its gross rate to the rate sum.
TEST(AddlInfoTrancheCoupons, WacIoNotionalOfTheWeightedAveragePools)
{
    testsupport::FixtureDeal d("addl_pool", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.msg();
    CMO *c = d.h->qelm_cmop;
    GROUP *gp = c->cmo_vgroupp[0];
    struct Row {
        double s, notional, coupon;
    };
    const Row rows[] = {
        {5.0, 10000000.0 * 0.5, 6.0}, // POOL2 at 5.0 is not above
        {4.5, 10000000.0 * 1.0 + 100000.0 * 0.5, (10000000.0 * 6.0 + 50000.0 * 5.25) / 10050000.0},
        {6.0, 0.0, (10000000.0 * 6.0 + 50000.0 * 5.25) / 10050000.0}, // none above: the rate stays
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.s);
        gp->group_pass_thru_rate = r.s;
        cm_make_wavg_pips(c, nullptr, nullptr);
        EXPECT_NEAR(gp->group_wacio_notional, r.notional, 1e-6);
        EXPECT_NEAR(gp->group_wacio_coupon, r.coupon, 1e-12);
    }
    gp->group_pass_thru_rate = 0.0;
}

// Code 123 on the interest-only tranche X of tests/data/thinio priced on its
// notional balance (PY_BASIS NOTIONAL_BAL), the deal settled on 20200830,
// after its June 2020 update. Before any statistics run, and after one on
// another tranche, the basis is X's current notional balance: before the run
// as the update leaves it, 6,000,000 x 0.916666666666667 = 5,500,000; after
// the run to maturity 0, as A is paid off. After the statistics run of X
// that kept the notional-balance vector, it is that vector's first entry:
// the notional at settlement, after the July and August payments, which at
// CPR 6 leave A (and the notional that follows it) at 5,383,195.567201
// (figures_cpr6.txt, A's balance of period 2).
TEST(AddlInfoTrancheBalances, NotionalBasisAtASettlementAfterTheUpdate)
{
    const std::string base = std::string(TEST_DATA_DIR) + "/thinio/";
    const std::string cdi = testsupport::with_line(testsupport::slurp(base + "cdi/test1.cdi"), "! Tranche \"X\" SEQ",
                                                   "! Tranche \"X\" SEQ PY_BASIS NOTIONAL_BAL");
    testsupport::ThinVariant v(cdi, testsupport::slurp(base + "cdu/2006/test1.cdu"), {}, 1, 20200830);
    ASSERT_NE(v.h, nullptr) << v.msg();
    v.h->qelm_return_if_error = 1;
    Ask ask{v.h};
    ASSERT_EQ(ask(QELMADDLINFO_TR_PY_BASIS, 3, 0), 0) << ask.err();
    EXPECT_NEAR(ask.b().retval_dbl, 5500000.0, 0.01);

    v.h->qelm_select_qelmt_vectors[QELMTV_NOTIONAL_BAL] = 1;
    double speeds[2] = {0.0, 6.0};
    qelm_cashflows(v.h, 0, QELMSPDT_CPR, 1, speeds, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(v.h->qelm_cmop)->cmoerr_errflag, 0) << v.msg();
    ASSERT_EQ(qelm_stats(v.h, 1, 0.0, QELMPY_YIELD, 5.5), 0) << v.msg();
    ASSERT_EQ(ask(QELMADDLINFO_TR_PY_BASIS, 3, 0), 0) << ask.err();
    EXPECT_NEAR(ask.b().retval_dbl, 0.0, 0.01); // the statistics were of A: X's current notional, paid off by the run

    ASSERT_EQ(qelm_stats(v.h, 3, 0.0, QELMPY_YIELD, 5.5), 0) << v.msg();
    ASSERT_NE(v.h->qelmt_vresults[QELMTV_NOTIONAL_BAL], nullptr);
    ASSERT_EQ(ask(QELMADDLINFO_TR_PY_BASIS, 3, 0), 0) << ask.err();
    EXPECT_NEAR(ask.b().retval_dbl, 5383195.567201, 0.01);
    EXPECT_EQ(ask.b().retval_dbl, v.h->qelmt_vresults[QELMTV_NOTIONAL_BAL][0]);
}

} // namespace
