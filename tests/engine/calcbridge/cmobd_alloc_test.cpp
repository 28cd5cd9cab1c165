// The deal's bond calculator record: its seventeen per-period vectors, sized
// for the deal's cash-flow length and for every coupon still to come.
#include <gtest/gtest.h>

#include "engine/api/qelm.h"
#include "engine/calc/cmobd.h"
#include "engine/runtime/cmovects_svc.h"
#include "support/deal_record.h"
#include "sys/commutil_mem.h"

namespace {

double *const *vects_of(const BOND &b, int *n)
{
    static double *v[17];
    const void *p[17] = {b.bd_v_cpn,    b.bd_v_reinv, b.bd_v_step_date, b.bd_v_step_cash, b.bd_v_step_pik,
                         b.bd_v_pik,    b.bd_v_inst_date, b.bd_v_inst_amt, b.bd_v_sink,     b.bd_v_index,
                         b.bd_v_margin, b.bd_v_time,  b.bd_v_cf,        b.bd_v_prin,      b.bd_v_int,
                         b.bd_v_bal,    b.bd_v_paydate};
    for (int i = 0; i < 17; i++) v[i] = (double *)p[i];
    *n = 17;
    return v;
}

} // namespace

TEST(BondRecord, NewRecordGetsZeroedVectorsOfTheDealsLength)
{
    testsupport::OneRecordDeal d{""};
    d.cmop->cmo_max_cf_vectsize = 100;
    BOND *bp = cmobd_alloc(d.cmop, nullptr);
    ASSERT_NE(bp, nullptr);
    EXPECT_EQ(cmobd_capacity(bp), 121);
    int n = 0;
    double *const *v = vects_of(*bp, &n);
    for (int i = 0; i < n; i++) {
        SCOPED_TRACE(i);
        ASSERT_NE(v[i], nullptr);
        for (int k = 0; k < 121; k++) ASSERT_EQ(v[i][k], 0.0);
    }
    // No defaults: the record stays zeroed, the holiday list unset.
    EXPECT_EQ(bp->bd_freq, 0);
    EXPECT_EQ(bp->bd_v_hol, nullptr);
    cmobd_free(d.cmop, bp);
    v = vects_of(*bp, &n);
    for (int i = 0; i < n; i++) EXPECT_EQ(v[i], nullptr);
    EXPECT_EQ(cmobd_capacity(bp), 0);
    norvasys_free(bp, sizeof(BOND), &d.cmop->cmo_sys, nullptr);
}

// A 30-year monthly bond has 360 coupons to come, far beyond a deal length
// of 100 periods + 21: the vectors take one entry per coupon, per
// instalment and one more, and the flows fit them.
TEST(BondRecord, VectorsHoldEveryCouponStillToCome)
{
    testsupport::OneRecordDeal d{""};
    d.cmop->cmo_max_cf_vectsize = 100;
    BOND given{};
    bd__init(&given);
    given.bd_freq = 12;
    given.bd_settle = BDDATE{1, 15, 2025};
    given.bd_maturity = BDDATE{1, 15, 2055};
    given.bd_n_inst = 2;
    get__calender__basis(&given);
    BOND *bp = cmobd_alloc(d.cmop, &given);
    ASSERT_EQ(bp, &given);
    EXPECT_EQ(cmobd_capacity(bp), 360 + 2 + 1);

    bp->bd_n_inst = 0;
    bp->bd_n_cpn = 1;
    bp->bd_v_cpn[0] = 6.0;
    ASSERT_EQ(cmobd_calcflows(d.cmop, bp), 0);
    ASSERT_EQ(bp->bd_n_cf, 360);
    EXPECT_NEAR(bp->bd_v_cf[0], 0.5, 1e-12);     // 6 % / 12 on 100
    EXPECT_NEAR(bp->bd_v_cf[359], 100.5, 1e-12); // last coupon and the face
    // The plain deal length would not have held them.
    EXPECT_NE(bond__calcflows_cap(bp, 121), 0);

    // Terms set later that need more entries than were made are refused.
    bp->bd_maturity = BDDATE{1, 15, 2060};
    EXPECT_EQ(cmobd_calcflows(d.cmop, bp), 1);
    cmobd_free(d.cmop, bp);
}
