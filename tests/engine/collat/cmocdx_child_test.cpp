// The accrued interest of a collateral transaction in an asset backed by a
// child deal's tranche: RESEC1's pool (tests/data/resec/: 3,000,000 of
// TEST1's tranche A at A's June 2020 factor 0.916666666667, so 2,750,000),
// opened at 20200630. A (5.5 %, 30/360, paid on the 25th with a delay of
// 24) pays on the 25th the interest of the month before, so the accrual
// period of a date is the month before its next pay date: from 20200601
// for the parent's settlement, from 20200501 for 20200610.
#include <gtest/gtest.h>

#include <string>

#include "engine/collat/cmocdx.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "sys/commutil_mem.h"
#include "support/deal_trap.h"
#include "support/resec_host.h"

namespace {

// RESEC1 with an empty CASH element in its pool's group, at the end of the
// collateral list so that the deal frees it.
struct ResecCash {
    testsupport::ResecDeal d;
    POOL_INFO *pool = nullptr;
    GROUP *gp = nullptr;
    ResecCash()
    {
        if (!d.h) return;
        CMO *c = d.c();
        pool = c->cmo_mpip;
        gp = c->cmo_vgroupp[pool->pi_groupno];
        POOL_INFO *cash = cm_alloc_pip(c);
        cash->pi_category = PI_CATEGORY_CASH;
        cash->pi_groupno = pool->pi_groupno;
        cash->pi_factors[0] = 1.0;
        CMO_PISERV_INFO *sp = cm_malloc_piservp(c, cash);
        auto *fr = (PI_CASH_SUBACCT *)norvasys_sizemalloc_exact(sizeof(PI_CASH_SUBACCT), &c->cmo_sys, nullptr);
        fr->subacct_princ_frac = 1.0;
        sp->cmpiserv_cash_subacct = fr;
        POOL_INFO **endp = &c->cmo_mpip;
        while (*endp) endp = &(*endp)->pi_nextp;
        *endp = cash;
        gp->group_cash = (GROUP_CASH *)norvasys_sizemalloc_exact(sizeof(GROUP_CASH), &c->cmo_sys, nullptr);
        gp->group_cash->gcash_pip = cash;
    }
};

} // namespace

// A sale of the whole asset receives the interest accrued on the face
// sold, 2,750,000 at 5.5 % (30/360), with the principal at par: on
// 20200610 from 20200501, 39 days: 2,750,000 x 5.5 x 39 / 36,000 =
// 16,385.42; on 20200705 from 20200601, 34 days: 14,284.72. A date in
// August (accrual from 20200701) lies beyond the period the parent's
// update covers: refused with its message. Each time the child is
// settled as before afterwards.
TEST(CdxChildAsset, AccruedInterestOfTheBackingTranche)
{
    ResecCash r;
    ASSERT_NE(r.d.h, nullptr);
    ASSERT_EQ(r.d.flag(), 0) << r.d.msg();
    CMO *c = r.d.c();
    CMO *child = r.pool->pi_cmop;
    ASSERT_NE(child, nullptr);
    const int64_t settle = child->cmo_settle_date;
    struct Row {
        int64_t date;
        int rc;
        double accrued;
        const char *msg;
    } rows[] = {
        {20200610, 0, 2750000.0 * 5.5 * 39 / 36000.0, ""},
        {20200705, 0, 2750000.0 * 5.5 * 34 / 36000.0, ""},
        {20200805, 1, 0.0,
         "For Re-remic (deal TEST1 tranche A) Transaction DATE(20200805) must be within the accrual period starting "
         "at(20200601) as required by parent deal (RESEC1) latest update(2006)."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.date);
        CDX_TRANSACT t{};
        t.ctr_kind = CDX_SELL;
        t.ctr_date = row.date;
        t.ctr_pip = r.pool;
        t.ctr_amount = 3000000.0;
        t.ctr_price = 100.0;
        char msg[600] = "";
        int rc = -1;
        ASSERT_EQ(run_trapped(c, [&] { rc = cm_transact_calc(c, &t, 1, msg, (int)sizeof msg); }), 0) << r.d.msg();
        r.gp->group_last_transact = nullptr; // t leaves with the row
        EXPECT_EQ(rc, row.rc) << msg;
        EXPECT_EQ(std::string(msg), row.msg);
        EXPECT_EQ(child->cmo_settle_date, settle);
        if (row.rc == 0) {
            EXPECT_NEAR(t.ctr_accrued_int, row.accrued, 1e-6);
            EXPECT_NEAR(t.ctr_princ_cash, 2750000.0, 1e-4);
            EXPECT_NEAR(r.gp->group_cash->gcash_pip->pi_curbal, 2750000.0 + row.accrued, 1e-4);
        }
        POOL_INFO *cash = r.gp->group_cash->gcash_pip; // empty again for the next row
        cash->pi_curbal = cash->pi_origbal = 0.0;
    }
}
