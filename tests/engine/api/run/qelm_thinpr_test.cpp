// The cash-flow run of the thin deal whose tranches A and B are paid
// together (tests/data/thinpr/: PRO_RATA by balance, or RATIO 60/40 with
// its clean-up; C the rest) at issue and 6% CPR, against the figures of
// tests/data/thinpr/expected_figures.py (figures_prorata_cpr6.txt,
// figures_ratio_cpr6.txt). Nothing expected here is computed by the engine.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/results/cmodskio.h"
#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/api/results/qelm_stats.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_mem.h"

namespace {

// The closing slash matters: file and variant names are appended directly.
const std::string kDir = std::string(TEST_DATA_DIR) + "/thinpr/";

struct Flow {
    long date = 0;
    double interest = 0, principal = 0, balance = 0;
};

// Flows and average lives by tranche name. A flow's place in its vector stands for its period:
// element 0 is the first period.
struct Figures {
    std::map<std::string, std::vector<Flow>> tr;
    std::map<std::string, double> wal;
};

// Sorts lines by their first word and skips kinds it does not know. A file that cannot be opened
// is a non-fatal failure and yields empty maps, which the caller's size check then stops on.
Figures read_figures(const std::string &name)
{
    Figures f;
    std::ifstream in(kDir + name);
    EXPECT_TRUE(in.good()) << name;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind;
        ls >> kind;
        if (kind == "flow") {
            std::string tr;
            int k = 0;
            Flow r;
            // Columns are read in the file's order. The period number k is not stored, so the rows
            // of a tranche must come in period order.
            ls >> tr >> k >> r.date >> r.interest >> r.principal >> r.balance;
            f.tr[tr].push_back(r);
        } else if (kind == "A" || kind == "B" || kind == "C") {
            // Here the line starts with the tranche name itself, as in "A wal 5.25"; other figures
            // on such lines are passed over.
            std::string what;
            double v = 0;
            ls >> what >> v;
            if (what == "wal") f.wal[kind] = v;
        }
    }
    return f;
}

// Runs both payment rules through the same steps: load the variant's deal, run the cash flows,
// then compare flows and average life for A, B and C.
TEST(QelmCashflows, TranchesPaidTogetherAgainstTheIndependentFigures)
{
    struct Case {
        const char *file, *variant;
        double cpr;
    } cases[] = {{"figures_prorata_cpr6.txt", "prorata/", 6.0}, {"figures_ratio_cpr6.txt", "ratio/", 6.0}};
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.file);
        const Figures fig = read_figures(cs.file);
        // Needed before the at() calls below, which throw for a missing name.
        ASSERT_EQ(fig.tr.size(), 3u);
        QELMMISC misc{};
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        // One string with two directories parted by a space, for instance ".../thinpr/ratio/cdi
        // .../thinpr/ratio/cdu".
        const std::string dirs = kDir + cs.variant + "cdi " + kDir + cs.variant + "cdu";
        QELM *h = qelm_deal(&misc, dirs.c_str(), "TEST1", 0, 20200130, 0, 0, nullptr, nullptr);
        // The first message slot may be null, and streaming a null char pointer is not allowed,
        // hence the fallback to "".
        ASSERT_NE(h, nullptr) << (misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "");
        h->qelm_return_if_error = 1;
        CMO *c = h->qelm_cmop;
        double v[2] = {0.0, cs.cpr};
        qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
        const char *names[3] = {"A", "B", "C"};
        // Tranche numbers start at 1, the names array at 0.
        for (int t = 1; t <= 3; t++) {
            const std::vector<Flow> &e = fig.tr.at(names[t - 1]);
            for (size_t k = 0; k < e.size(); k++) {
                SCOPED_TRACE(std::string(names[t - 1]) + " period " + std::to_string(k + 1));
                // Fills cmo_dskiot with this tranche's row for one period; k = 0 is the deal's
                // first current period. Elements 0, 1 and 3 are principal, interest and balance.
                cm_read_tranche_extended(c, t, c->cmo_first_curper + (int)k, 0, 1.0);
                const double *r = c->cmo_dskiot;
                EXPECT_NEAR(r[0], e[k].principal, 0.01);
                EXPECT_NEAR(r[1], e[k].interest, 0.01);
                EXPECT_NEAR(r[3], e[k].balance, 0.01);
                // One bad period tends to spoil the following ones, so the loop stops there.
                // HasFailure covers the whole test, so after a mismatch later loops stop after
                // their first period.
                if (testing::Test::HasFailure()) break;
            }
            // Must come before the next check, as it fills qelmt_wal for tranche t.
            ASSERT_EQ(qelm_stats(h, t, 0.0, QELMPY_YIELD, 5.5), 0);
            EXPECT_NEAR(h->qelmt_wal, fig.wal.at(names[t - 1]), 1e-6) << names[t - 1];
        }
        qelm_free(&h);
        // The message texts belong to the options block, not to the handle, and are released
        // separately. The loop variable is a reference so that the null lands in the array itself.
        for (char *&p : misc.qelmmisc_errmsg)
            if (p) norvasys_free(p, 0, nullptr, nullptr), p = nullptr;
        if (misc.qelmmisc_err_file) norvasys_free(misc.qelmmisc_err_file, 0, nullptr, nullptr);
    }
}

} // namespace
