// The balance and coupon fields of a real tranche's period record (field
// 11 the accrual balance, 15 the notional reference, 89 the coupon), run
// through the interface from the June 2020 update of tests/data/cdufactor/:
// tranche A in two blocks (A#1 at 2,700,000 and A#2 at 1,500,000 after the
// update factors 0.9 and 0.5), B one block of 3,300,000, the pool at
// 7,500,000.
#include <gtest/gtest.h>

#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/results/cmodskio.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/fileio.h"
#include "support/thin_variant.h"

namespace {

std::string cdufactor_text(const std::string &rel)
{
    return testsupport::slurp(std::string(TEST_DATA_DIR) + "/cdufactor/" + rel);
}

const std::string kBlockLine = "Block  $ 3000000.00 at 5.500000000  Delay 24  Dated 20200101  Next 20200225";

// A's block line at another coupon and with further keywords.
std::string block_line(const char *coupon, const char *more = "")
{
    return "Block  $ 3000000.00 at " + std::string(coupon) + "  Delay 24  Dated 20200101  Next 20200225" + more;
}

// The deal with A's two block lines (and the principal rule's list) changed, run at 6 % CPR with the
// coupon vector (38) requested; the record of tranche 1 in run period 1.
struct FieldRun {
    testsupport::ThinVariant v;
    double r[DSKIOT_NFIELDS] = {};
    int err = -1;
    FieldRun(const std::string &first, const std::string &second, const char *rule = "( \"A\", \"B\" )")
        : v(testsupport::with_line(testsupport::with_line(cdufactor_text("cdi/test1.cdi"),
                                                          kBlockLine + "\n   " + kBlockLine, first + "\n   " + second),
                                   "( \"A\", \"B\" )", rule),
            cdufactor_text("cdu/2006/test1.cdu"))
    {
        if (!v.h) return;
        v.h->qelm_return_if_error = 1;
        v.h->qelm_select_qelmt_vectors[38] = 1;
        double speed[2] = {0.0, 6.0};
        qelm_cashflows(v.h, 0, QELMSPDT_CPR, 1, speed, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        CMO *c = v.h->qelm_cmop;
        err = cm_cmoerrp(c)->cmoerr_errflag;
        cm_read_tranche_extended(c, 1, c->cmo_first_curper, 0, 1.0);
        for (int k = 0; k < DSKIOT_NFIELDS; k++) r[k] = c->cmo_dskiot[k];
    }
    std::string msg() const { return v.h ? cm_cmoerrp(v.h->qelm_cmop)->cmoerr_msgbuf : v.msg(); }
};

// The tranche coupon of the record is the balance-weighted coupon of its
// blocks at the start of the period, not its first block's coupon: A#1 at
// 4.75 on 2,700,000 and A#2 at 5.5 on 1,500,000 give
// (2,700,000 x 4.75 + 1,500,000 x 5.5) / 4,200,000 = 21,075,000 / 4,200,000
// = 5.017857142857.
TEST(TrancheRecordFields, CouponIsTheTranchesWeightedCoupon)
{
    FieldRun run(block_line("4.750000000"), block_line("5.500000000"));
    ASSERT_NE(run.v.h, nullptr) << run.v.msg();
    ASSERT_EQ(run.err, 0) << run.msg();
    EXPECT_NEAR(run.r[89], 5.017857142857, 1e-9);
}

// A block notional with a block of its own tranche adds neither its
// balance to the accrual balance nor its notional reference: A#2 made an
// interest-only block on A#1 leaves field 11 at A#1's balance and field 15
// at 0 (A#1 is no notional block). A#1 ends period 1 at 2,700,000 less the
// pool's principal of the period, all of it paid to A: on 7,500,000 at a
// 6 % gross coupon with 355 months left the level payment is
// 45,193.50 (7,500,000 x 0.005 / (1 - 1.005^-355)), of which 37,500.00 is
// interest and 7,693.50 scheduled principal; 6 % CPR is an SMM of
// 1 - 0.94^(1/12) = 0.005143013, on 7,492,306.50 a prepayment of
// 38,533.03; A#1 ends at 2,700,000 - 46,226.53 = 2,653,773.47.
TEST(TrancheRecordFields, BlockNotionalWithItsOwnTrancheStaysOutOfTheBalances)
{
    FieldRun run(block_line("5.500000000"), block_line("0.500000000", " NOTIONAL WITH BLOCK \"A#1\""),
                 "( \"A#1\", \"B\" )");
    ASSERT_NE(run.v.h, nullptr) << run.v.msg();
    ASSERT_EQ(run.err, 0) << run.msg();
    EXPECT_NEAR(run.r[11], 2653773.47, 0.01);
    EXPECT_NEAR(run.r[15], 0.0, 1e-9);
}

// The tranche's writedown pair in the run's period records: field 87 the
// accumulated unrealised writedown (vector 35, or vector 36 beside it),
// field 88 the period's implied writedown (vector 36). The update gives
// A#1 AUW 1,234.56 and A#2 AUW 789.01, both blocks wholly A's: A carries
// 1,234.56 + 789.01 = 2,023.57 from the update into every period of the
// run; no rule writes down, so the implied writedown stays 0; B carries
// none. The result store keeps field 87 only with vector 35, so without it
// the record reads back 0. Nothing filled the fields before, so every run
// read 0.
TEST(TrancheRecordFields, WritedownPairFollowsTheUpdatesUnrealisedWritedown)
{
    struct Row {
        bool v35, v36;
        double a87;
    } rows[] = {
        {false, false, 0.0},
        {true, false, 2023.57},
        {false, true, 0.0},
        {true, true, 2023.57},
    };
    std::string cdu = cdufactor_text("cdu/2006/test1.cdu");
    cdu = testsupport::with_line(cdu, "0.900000000000000", "0.900000000000000 AUW 1234.56");
    cdu = testsupport::with_line(cdu, "0.500000000000000", "0.500000000000000 AUW 789.01");
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.v35) + " " + std::to_string(row.v36));
        testsupport::ThinVariant v(cdufactor_text("cdi/test1.cdi"), cdu);
        ASSERT_NE(v.h, nullptr) << v.msg();
        v.h->qelm_return_if_error = 1;
        v.h->qelm_select_qelmt_vectors[35] = row.v35;
        v.h->qelm_select_qelmt_vectors[36] = row.v36;
        double speed[2] = {0.0, 6.0};
        qelm_cashflows(v.h, 0, QELMSPDT_CPR, 1, speed, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        CMO *c = v.h->qelm_cmop;
        ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
        for (int p = c->cmo_first_curper; p < c->cmo_first_curper + 3; p++) {
            SCOPED_TRACE("period " + std::to_string(p));
            cm_read_tranche_extended(c, 1, p, 0, 1.0);
            EXPECT_NEAR(c->cmo_dskiot[87], row.a87, 1e-9);
            EXPECT_EQ(c->cmo_dskiot[88], 0.0);
            cm_read_tranche_extended(c, 2, p, 0, 1.0);
            EXPECT_EQ(c->cmo_dskiot[87], 0.0);
        }
    }
}

} // namespace
