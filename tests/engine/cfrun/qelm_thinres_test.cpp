// The cash-flow run of the thin deal with a residual tranche R and a rule
// reached by a jump over a labelled rule (tests/data/thinres/) at issue and
// 6% CPR, against the figures of tests/data/thinres/expected_figures.py
// (figures_cpr6.txt). Nothing expected here is computed by the engine.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/results/cmodskio.h"
#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/results/qelm_stats.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/fixture_run.h"
#include "support/tempdir.h"

namespace {

// Checks the engine's stored cash flows for a small deal against figures read from a text file,
// once with the residual tranche and once with it cut out of the deal text. Both tests load the
// same figures, run at 6% CPR from issue, then read the results back period by period and compare
// to the cent. The second test expects the residual's amounts to turn up in A's interest.
const std::string kDir = std::string(TEST_DATA_DIR) + "/thinres/"; 

struct Flow {
    long date = 0;
    double interest = 0, principal = 0, balance = 0;
};

// Vectors are filled in file order, so element 0 is period 1; the maps are keyed by tranche name.
struct Figures {
    std::map<std::string, std::vector<Flow>> tr;
    std::map<std::string, double> wal;
    std::vector<double> residual;
};

// The first word of a line selects how the rest is parsed, and lines of other kinds are skipped.
// Period numbers are read but not stored, so the lines must be in period order. If the file can't
// be opened the result is empty, and the callers' size check on tr then ends the test.
Figures read_figures()
{
    Figures f;
    std::ifstream in(kDir + "figures_cpr6.txt");
    EXPECT_TRUE(in.good());
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind;
        ls >> kind;
        if (kind == "flow") {
            std::string tr;
            int k = 0;
            Flow r;
            // The file gives interest before principal, the reverse of the engine's row, where
            // principal is slot 0 and interest slot 1.
            ls >> tr >> k >> r.date >> r.interest >> r.principal >> r.balance;
            f.tr[tr].push_back(r);
        } else if (kind == "residual") {
            int k = 0;
            long date = 0;
            double v = 0;
            ls >> k >> date >> v;
            f.residual.push_back(v);
        } else if (kind == "A" || kind == "B" || kind == "C") {
            std::string what;
            double v = 0;
            ls >> what >> v;
            if (what == "wal") f.wal[kind] = v;
        }
    }
    return f;
}

TEST(QelmCashflows, ResidualTrancheAndJumpAgainstTheIndependentFigures)
{
    const Figures fig = read_figures();
    ASSERT_EQ(fig.tr.size(), 3u);
    // At issue (mode 0), settling in January 2020.
    testsupport::FixtureDeal d("thinres", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    QELM *h = d.h;
    CMO *c = d.c;
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    const char *names[3] = {"A", "B", "C"};
    for (int t = 1; t <= 3; t++) {
        const std::vector<Flow> &e = fig.tr.at(names[t - 1]);
        for (size_t k = 0; k < e.size(); k++) {
            SCOPED_TRACE(std::string(names[t - 1]) + " period " + std::to_string(k + 1));
            // The period is counted from cmo_first_curper, so k = 0 reads the first period of the
            // run. The row is picked up from cmo_dskiot after each read.
            cm_read_tranche_extended(c, t, c->cmo_first_curper + (int)k, 0, 1.0);
            const double *r = c->cmo_dskiot;
            EXPECT_NEAR(r[0], e[k].principal, 0.01);
            EXPECT_NEAR(r[1], e[k].interest, 0.01);
            EXPECT_NEAR(r[3], e[k].balance, 0.01);
            // One bad period would repeat itself in later ones. HasFailure covers the whole test,
            // so after a failure in A the loops for B, C and R each stop after one period.
            if (testing::Test::HasFailure()) break;
        }
        // The average life is left in the handle, so it is compared before the next tranche's
        // call.
        ASSERT_EQ(qelm_stats(h, t, 0.0, QELMPY_YIELD, 5.0), 0);
        EXPECT_NEAR(h->qelmt_wal, fig.wal.at(names[t - 1]), 1e-6) << names[t - 1];
    }
    // R, the residual tranche (number 0), takes what the rules left as interest.
    for (size_t k = 0; k < fig.residual.size(); k++) {
        SCOPED_TRACE("R period " + std::to_string(k + 1));
        cm_read_tranche_extended(c, 0, c->cmo_first_curper + (int)k, 0, 1.0);
        EXPECT_NEAR(c->cmo_dskiot[1], fig.residual[k], 0.01);
        if (testing::Test::HasFailure()) break;
    }
}

// The same deal without the residual tranche and its SURPLUS block: the
// first block of tranche 1 (A) is the surplus block, so A takes R's
// figures as interest on top of its own; B and C are paid as before.
TEST(QelmCashflows, DealWithoutResidualTranchePaysTheSurplusToA)
{
    const Figures fig = read_figures();
    ASSERT_EQ(fig.tr.size(), 3u);
    std::ifstream in(kDir + "cdi/test1.cdi");
    std::stringstream text;
    text << in.rdbuf();
    std::string cdi = text.str();
    const size_t r = cdi.find("! Tranche \"R\" RES");
    ASSERT_NE(r, std::string::npos);
    const size_t end = cdi.find("!\n", r);
    ASSERT_NE(end, std::string::npos);
    // Cuts from R's heading up to, but not including, the next "!" that ends a line, so that
    // separator stays. Both positions are asserted first because erase throws on npos.
    cdi.erase(r, end - r);
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "cdi");
    dir.write("cdi/test1.cdi", cdi);
    std::filesystem::create_directories(dir / "cdu");
    QELMMISC misc{};
    qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
    const std::string dirs = (dir / "cdi") + " " + (dir / "cdu");
    QELM *h = qelm_deal(&misc, dirs.c_str(), "TEST1", 0, 20200130, 0, 0, nullptr, nullptr);
    ASSERT_NE(h, nullptr) << (misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "");
    h->qelm_return_if_error = 1;
    CMO *c = h->qelm_cmop;
    // The speed sits in element 1, with element 0 left at zero, although the count passed is 1.
    double v[2] = {0.0, 6.0};
    qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    EXPECT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
    for (const char *name : {"A", "B", "C"}) {
        // Tranches are looked up by name here rather than assumed to be 1 to 3; -1 survives if the
        // name is absent and fails the assertion.
        int t = -1;
        for (TRANCHE *trp = c->cmo_first_trp; trp; trp = trp->t_next)
            if (!strcmp(trp->t_name, name)) t = trp->t_trancheno;
        ASSERT_GE(t, 0) << name;
        const std::vector<Flow> &e = fig.tr.at(name);
        for (size_t k = 0; k < e.size(); k++) {
            SCOPED_TRACE(std::string(name) + " period " + std::to_string(k + 1));
            cm_read_tranche_extended(c, t, c->cmo_first_curper + (int)k, 0, 1.0);
            const double *row = c->cmo_dskiot;
            EXPECT_NEAR(row[0], e[k].principal, 0.01);
            // Only A gets the extra interest. The length test comes before the indexing, so
            // periods past the last residual figure add 0.
            const double surplus = !strcmp(name, "A") && k < fig.residual.size() ? fig.residual[k] : 0;
            EXPECT_NEAR(row[1], e[k].interest + surplus, 0.01);
            EXPECT_NEAR(row[3], e[k].balance, 0.01);
            if (testing::Test::HasFailure()) break;
        }
        ASSERT_EQ(qelm_stats(h, t, 0.0, QELMPY_YIELD, 5.0), 0);
        EXPECT_NEAR(h->qelmt_wal, fig.wal.at(name), 1e-6) << name;
    }
    // This test opened the deal directly rather than through FixtureDeal, so it releases the
    // handle and the option texts itself.
    qelm_free(&h);
    testsupport::release_misc_texts(misc);
}

} // namespace
