// The thin deal of tests/data/thinhedge/ without its swap, tranche B made a
// LIBOR_1MO + 1.0 floater (stated coupon 4.0, one dated cap/floor row: no
// floor, a ceiling, a periodic cap of 5.0), opened at issue and run at 6%
// CPR with the host's index callback giving LIBOR_1MO a flat 3.0.
//
// A floater of a deal opened at issue does not keep its stated coupon: once
// the deal is read, its starting coupon is worked out from its coupon rule
// at its first determination date (that of its first pay, 20200225, which
// the deal's settlement precedes) and clipped by the first cap/floor row. That fixing is read from
// the deal's own index data, not from the run's forecast, which the host
// gives only when the run starts. A deal without an INITIAL INDEX or an
// index history therefore fixes at the default index value 5.0, and its
// first period pays min(5.0 + 1.0, ceiling); from the second period the
// coupon resets on the forecast. INITIAL INDEX gives the fixing.
#include <gtest/gtest.h>

#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/results/cmodskio.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/fileio.h"
#include "support/thin_variant.h"

namespace {

void flat_index(QELM *qelmp, int index_no)
{
    double v[1] = {3.0}; // one rate: the forecast of every period
    qelm_index_set(qelmp, index_no, 1, v);
}

// The thin swapped deal without its swap, B floating with the given
// cap/floor row and, when given, an INITIAL INDEX record.
std::string floater_deal(const std::string &capfloor, const std::string &initial)
{
    std::string cdi = testsupport::slurp(std::string(TEST_DATA_DIR) + "/thinhedge/cdi/test1.cdi");
    const size_t hedge = cdi.find("! The deal pays 3.5 fixed");
    const size_t rules = cdi.find("! CMO Block Payment Rules");
    EXPECT_NE(hedge, std::string::npos);
    EXPECT_NE(rules, std::string::npos);
    if (hedge == std::string::npos || rules == std::string::npos) return cdi;
    cdi.replace(hedge, rules - hedge, initial);
    cdi = testsupport::with_line(cdi, "from : CASH_ACCOUNT ( 100 )\npay : HEDGE ( \"SWAP\" )\n", "");
    return testsupport::with_line(cdi, "Next 20200225\n!\n! Tranche \"R\"",
                                  "Next 20200225  FLOAT\n1 * LIBOR_1MO + 1.0\n" + capfloor + "\n9999\n!\n! Tranche \"R\"");
}

TEST(QelmCashflows, FloaterAtIssueFixesItsFirstCouponFromTheDealsOwnIndex)
{
    // B: 4,000,000, 30/360, no principal before A is paid down, so its
    // interest is 4,000,000 x coupon / 1200 in both periods.
    struct Row {
        const char *capfloor, *initial;
        double coupon1, coupon2; // coupon2 < 0: the deal is not run
    } rows[] = {
        // No index data: the default 5.0 + 1.0 = 6.0, capped by the ceiling
        // 5.5 (18,333.33); period 2 resets to 3.0 + 1.0 = 4.0 (13,333.33),
        // within the periodic cap of 5.0.
        {"20200101 0 5.5 5.0", "", 5.5, 4.0},
        // A higher ceiling shows the fixing itself: 6.0. (Not run: A and B
        // would then be owed more than the pool's 5.5 pays.)
        {"20200101 0 7.0 5.0", "", 6.0, -1},
        // The periodic cap of 0.5 holds the reset from 5.5 to 5.0 (16,666.67).
        {"20200101 0 5.5 0.5", "", 5.5, 5.0},
        // INITIAL INDEX gives the fixing: 2.0 + 1.0 = 3.0 (not run).
        {"20200101 0 5.5 5.0", "INITIAL INDEX LIBOR_1MO = 2.0\n", 3.0, -1},
        // The stated coupon, the fixing and the forecast agree: 4.0 throughout.
        {"20200101 0 5.5 5.0", "INITIAL INDEX LIBOR_1MO = 3.0\n", 4.0, 4.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.capfloor) + " / " + r.initial);
        testsupport::ThinVariant deal(floater_deal(r.capfloor, r.initial), "", {}, 0, 20200130);
        ASSERT_NE(deal.h, nullptr) << (deal.misc.qelmmisc_errmsg[0] ? deal.misc.qelmmisc_errmsg[0] : "");
        QELM *h = deal.h;
        h->qelm_return_if_error = 1;
        CMO *c = h->qelm_cmop;
        // The stated coupon 4.0 has been replaced by the starting coupon.
        const BLOCK *b = c->cmo_first_blkp->pb_next;
        ASSERT_NE(b, nullptr);
        ASSERT_TRUE(b->pb_is_floater);
        EXPECT_NEAR(b->pb_coupon, r.coupon1, 1e-12);
        if (r.coupon2 < 0) continue;
        double v[2] = {0.0, 6.0};
        qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, flat_index, QELMCFS_MEMSTORE, nullptr);
        ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
        const double coupons[2] = {r.coupon1, r.coupon2};
        for (int k = 0; k < 2; k++) {
            SCOPED_TRACE("period " + std::to_string(k + 1));
            cm_read_tranche_extended(c, 2, c->cmo_first_curper + k, 0, 1.0); // B
            const double *o = c->cmo_dskiot;
            EXPECT_NEAR(o[0], 0.0, 0.005);
            EXPECT_NEAR(o[3], 4000000.0, 0.005);
            EXPECT_NEAR(o[1], 4000000.0 * coupons[k] / 1200.0, 0.005);
        }
    }
}

} // namespace
