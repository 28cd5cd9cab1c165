// The cash-flow run of the thin deal with an accrual tranche Z whose
// accreted interest pays A's principal (tests/data/thinz/) at issue and 6%
// CPR, against the figures of tests/data/thinz/expected_figures.py
// (figures_cpr6.txt). Nothing expected here is computed by the engine.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/results/cmodskio.h"
#include "engine/runtime/cmo.h"
#include "support/fixture_run.h"

namespace {

const std::string kDir = std::string(TEST_DATA_DIR) + "/thinz/";

struct Flow {
    long date = 0;
    double interest = 0, principal = 0, balance = 0;
};

// Flows are kept in file order, so element k - 1 of a tranche's vector is run period k; wal holds
// the average lives by tranche name.
struct Figures {
    std::map<std::string, std::vector<Flow>> tr;
    std::map<std::string, double> wal;
};

// A file that does not open is only a non-fatal failure here: the figures come back empty, and the
// caller's check on the number of tranches ends the test.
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
            // The period number k is read only to step over it; the order of the lines places the
            // flow.
            ls >> tr >> k >> r.date >> r.interest >> r.principal >> r.balance;
            f.tr[tr].push_back(r);
        } else if (kind == "A" || kind == "Z") {
            // A summary line is a tranche name, a key and a value, and keys other than "wal" are
            // dropped.
            std::string what;
            double v = 0;
            ls >> what >> v;
            if (what == "wal") f.wal[kind] = v;
        }
    }
    return f;
}

TEST(QelmCashflows, AccrualTrancheAgainstTheIndependentFigures)
{
    const Figures fig = read_figures();
    ASSERT_EQ(fig.tr.size(), 2u);
    testsupport::FixtureDeal d("thinz", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    QELM *h = d.h;
    CMO *c = d.c;
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    const char *names[2] = {"A", "Z"};
    for (int t = 1; t <= 2; t++) {
        const std::vector<Flow> &e = fig.tr.at(names[t - 1]);
        for (size_t k = 0; k < e.size(); k++) {
            SCOPED_TRACE(std::string(names[t - 1]) + " period " + std::to_string(k + 1));
            // Run period 1 is stored at cmo_first_curper, hence the zero-based k as offset.
            cm_read_tranche_extended(c, t, c->cmo_first_curper + (int)k, 0, 1.0);
            const double *r = c->cmo_dskiot;
            // The record has principal at 0, interest at 1 and balance at 3, whereas the figures
            // file puts interest first.
            EXPECT_NEAR(r[0], e[k].principal, 0.01);
            EXPECT_NEAR(r[1], e[k].interest, 0.01);
            EXPECT_NEAR(r[3], e[k].balance, 0.01);
            // HasFailure covers the whole test and the break leaves only the inner loop, so after
            // a mismatch in A, Z is still compared for its first period alone.
            if (testing::Test::HasFailure()) break;
        }
    }
    ASSERT_EQ(qelm_stats(h, 1, 0.0, QELMPY_YIELD, 5.0), 0);
    EXPECT_NEAR(h->qelmt_wal, fig.wal.at("A"), 1e-6);
}

} // namespace
