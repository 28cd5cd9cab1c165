// The thin deal of tests/data/thinhedge/ without its swap, tranche B made a
// LIBOR_1MO + 1.0 floater (stated coupon 4.0, one dated cap/floor row: no
// floor, a ceiling, a periodic cap), opened at issue and run at 6% CPR with
// the host's index callback giving LIBOR_1MO a flat 3.0.
//
// A floater of a deal opened at issue keeps its stated coupon: it is the
// coupon known at issue, paid in the first period and accrued at the
// settlement, whatever the index or the ceiling. From the second period the
// coupon resets: the second period's index month (February 2020, one month
// after the run's start) reads INITIAL INDEX when the deal gives one, later
// periods the run's forecast; each reset goes through the cap/floor row.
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

TEST(QelmCashflows, FloaterAtIssueKeepsItsStatedCouponThenResets)
{
    // B: 4,000,000, 30/360, no principal before A is paid down, so its
    // interest is 4,000,000 x coupon / 1200 in each of the first periods,
    // and its accrued interest at the settlement (20200130, dated 20200101)
    // 29 days of its stated coupon: 4,000,000 x 4.0 / 1200 x 29 / 30 =
    // 12,888.89.
    struct Row {
        const char *capfloor, *initial;
        double coupon[3];
    } rows[] = {
        // No INITIAL INDEX: every reset reads the forecast, 3.0 + 1.0 = 4.0.
        {"20200101 0 5.5 5.0", "", {4.0, 4.0, 4.0}},
        // A ceiling below the stated coupon holds only the resets: 3.5.
        {"20200101 0 3.5 5.0", "", {4.0, 3.5, 3.5}},
        // INITIAL INDEX 2.0 fixes the second period: 2.0 + 1.0 = 3.0; the
        // third reads the forecast again, 4.0.
        {"20200101 0 5.5 5.0", "INITIAL INDEX LIBOR_1MO = 2.0\n", {4.0, 3.0, 4.0}},
        // A periodic cap of 0.5 holds the fall from 4.0 to 3.5 and the rise
        // back to 4.0 (3.5 + 0.5).
        {"20200101 0 5.5 0.5", "INITIAL INDEX LIBOR_1MO = 2.0\n", {4.0, 3.5, 4.0}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.capfloor) + " / " + r.initial);
        testsupport::ThinVariant deal(floater_deal(r.capfloor, r.initial), "", {}, 0, 20200130);
        ASSERT_NE(deal.h, nullptr) << (deal.misc.qelmmisc_errmsg[0] ? deal.misc.qelmmisc_errmsg[0] : "");
        QELM *h = deal.h;
        h->qelm_return_if_error = 1;
        CMO *c = h->qelm_cmop;
        const BLOCK *b = c->cmo_first_blkp->pb_next;
        ASSERT_NE(b, nullptr);
        ASSERT_TRUE(b->pb_is_floater);
        EXPECT_EQ(b->pb_coupon, 4.0); // the stated coupon, kept
        double v[2] = {0.0, 6.0};
        qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, flat_index, QELMCFS_MEMSTORE, nullptr);
        ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
        for (int k = 0; k < 3; k++) {
            SCOPED_TRACE("period " + std::to_string(k + 1));
            cm_read_tranche_extended(c, 2, c->cmo_first_curper + k, 0, 1.0); // B
            const double *o = c->cmo_dskiot;
            EXPECT_NEAR(o[0], 0.0, 0.005);
            EXPECT_NEAR(o[3], 4000000.0, 0.005);
            EXPECT_NEAR(o[1], 4000000.0 * r.coupon[k] / 1200.0, 0.005);
        }
        ASSERT_EQ(qelm_stats(h, 2, 0.0, QELMPY_YIELD, 5.5), 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
        EXPECT_NEAR(h->qelmt_accrued, 4000000.0 * 4.0 / 1200.0 * 29.0 / 30.0, 0.005);
    }
}

} // namespace
