// The thin deal with tranche B priced on a stated basis
// (tests/data/thinpyb/): on tranche A's balance (TEST1: PY_BASIS TRANCHE_BAL
// "A") and on the pool's balance (TEST2: PY_BASIS GROUP_BAL 0).
// The flows are the thin deal's; B's average life is that of the basis the
// run keeps each period, while its principal average life stays its own.
// Figures: tests/data/thin/py_basis_figures.py (flows: figures_cpr6_mode1.txt).
#include <gtest/gtest.h>

#include "support/fixture_run.h"
#include "support/thin_figures.h"

namespace {

TEST(QelmStats, StatedBasisOfADealFile)
{
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6_mode1.txt");
    const testsupport::Expected &a = fig.tr.at("A"), &b = fig.tr.at("B");
    const struct {
        const char *deal;
        double wal;
    } rows[] = {{"TEST1", 4.7853034772}, {"TEST2", 10.4910065007}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.deal);
        testsupport::FixtureDeal d("thinpyb", r.deal);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
        testsupport::expect_tranche_flows(d.c, 2, b.principal, b.interest, b.balance);
        ASSERT_EQ(qelm_stats(d.h, 2, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
        EXPECT_NEAR(d.h->qelmt_wal, r.wal, 1e-6);
        EXPECT_NEAR(d.h->qelmt_wal_princ, 18.3363481580, 1e-6);
        // A, priced on its own balance, keeps its own average life.
        ASSERT_EQ(qelm_stats(d.h, 1, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
        EXPECT_NEAR(d.h->qelmt_wal, a.wal, 1e-6);
    }
}

} // namespace
