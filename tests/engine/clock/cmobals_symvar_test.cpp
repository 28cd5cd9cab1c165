// A deal with a tranche standing for a define variable: the tranche has no
// blocks, so the balance pass takes it in no total and writes nothing for
// it, and the deal opens and runs with the figures it has without it. The
// thin deal (tests/data/thin/) at issue, 6 % CPR, with "DEFINE #V" and a
// SYMVAR tranche "#V" added before its payment rules; A's and B's figures
// are the thin deal's own (figures_cpr6_mode0.txt, expected_figures.py
// --mode 0), and the deal's original balance stays A's and B's 10,000,000.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/runtime/cmoerr.h"
#include "support/fileio.h"
#include "support/tempdir.h"
#include "support/thin_figures.h"

namespace {

TEST(Balances, ATrancheStandingForAVariableCountsInNoTotal)
{
    testsupport::TempDir dir;
    std::string cdi = testsupport::slurp(std::string(TEST_DATA_DIR) + "/thin/cdi/test1.cdi");
    const size_t at = cdi.find("! CMO Block Payment Rules");
    ASSERT_NE(at, std::string::npos);
    cdi.insert(at, "DEFINE #V = 250000\n! Tranche \"#V\" SYMVAR\n!\n");
    std::filesystem::create_directories(dir / "cdi");
    dir.write("cdi/test1.cdi", cdi);
    QELMMISC m{};
    qelm_setup_qelmmiscp(&m, QELMMISC_SETUP_MINIMAL);
    const std::string dirs = dir / "cdi";
    QELM *h = qelm_deal(&m, dirs.c_str(), "TEST1", 0, 20200130, 0, 0, nullptr, nullptr);
    ASSERT_NE(h, nullptr) << (m.qelmmisc_errmsg[0] ? m.qelmmisc_errmsg[0] : "");
    h->qelm_return_if_error = 1;
    EXPECT_DOUBLE_EQ(h->qelm_cmop->cmo_deal_origbal, 10000000.0);
    double v[2] = {0.0, 6.0};
    qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    EXPECT_EQ(cm_cmoerrp(h->qelm_cmop)->cmoerr_errflag, 0) << cm_cmoerrp(h->qelm_cmop)->cmoerr_msgbuf;
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6_mode0.txt");
    for (const char *name : {"A", "B"}) {
        SCOPED_TRACE(name);
        const int t = qelm_tranchenum(h, name);
        ASSERT_GT(t, 0);
        ASSERT_EQ(qelm_stats(h, t, 0.0, QELMPY_YIELD, 5.5), 0);
        EXPECT_NEAR(h->qelmt_wal, fig.tr.at(name).wal, 1e-6);
    }
    qelm_free(&h);
}

} // namespace
