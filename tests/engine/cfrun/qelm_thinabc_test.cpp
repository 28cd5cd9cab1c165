// The cash-flow run of the thin deal with three classes (tests/data/thinabc/:
// a SUBORD root over SENIOR (A), MEZZ (B) and SUB (C), a class pseudo
// tranche for each, a reserve fund on all three) at issue and 6 % CPR,
// against the figures of tests/data/thinabc/expected_figures.py
// (figures_cpr6.txt). Nothing expected here is computed by the engine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/addlinfo/cmoaddlinfo_credit.h"
#include "engine/period/cmopay_credit.h"
#include "engine/period/cmopay_credsupp.h"
#include "engine/records/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/results/qelm_stats.h"
#include "engine/runtime/cmoutil.h"
#include "support/deal_trap.h"
#include "support/fileio.h"
#include "support/fixture_run.h"
#include "support/tempdir.h"
#include "support/thin_figures.h"

namespace {

// The "class <class> <period> <date> <end balance>" lines of the figures.
std::map<std::string, std::vector<double>> class_balances()
{
    std::map<std::string, std::vector<double>> m;
    std::ifstream in(std::string(TEST_DATA_DIR) + "/thinabc/figures_cpr6.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind, cls;
        int k = 0;
        long date = 0;
        double bal = 0;
        if (ls >> kind >> cls >> k >> date >> bal && kind == "class") m[cls].push_back(bal);
    }
    return m;
}

int tranche_no(CMO *c, const std::string &name)
{
    for (int n = 0; c->cmo_vtranches && n < c->cmo_vtranches_n; n++)
        if (const TRANCHE *trp = c->cmo_vtranches[n]; trp && name == cm_longname(trp->t_name)) return n;
    return -1;
}

} // namespace

// The "support <tranche> 0 <date> <percent>" lines: the support at issue.
std::map<std::string, double> support_at_issue()
{
    std::map<std::string, double> m;
    std::ifstream in(std::string(TEST_DATA_DIR) + "/thinabc/figures_cpr6.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind, tr;
        int k = -1;
        long date = 0;
        double pct = 0;
        if (ls >> kind >> tr >> k >> date >> pct && kind == "support" && k == 0) m[tr] = pct;
    }
    return m;
}

// At open each tranche is supported by the classes below it and by the
// reserve fund, on the collateral balance: A 22 %, B 7 %, C 2 %. Credit
// support is kept for deals with losses: the deal is opened as a
// whole-loan deal (its tranches naming their kind and rank), and, as no
// reader sets the loss and support switches yet, the test sets them after
// the open and computes the support at open again.
TEST(QelmDeal, ThreeClassDealOpensWithItsSupport)
{
    const auto want = support_at_issue();
    ASSERT_EQ(want.size(), 3u);
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "cdi");
    std::filesystem::create_directories(dir / "cdu");
    std::string cdi = testsupport::slurp(std::string(TEST_DATA_DIR) + "/thinabc/cdi/test1.cdi");
    const std::string first = "! TEST1.CDI\n";
    ASSERT_EQ(cdi.rfind(first, 0), 0u);
    cdi = "! TEST1.CDI WHOLE_LOAN\n" + cdi.substr(first.size());
    for (const auto &[from, to] : {std::pair<std::string, std::string>{"\"A\" SEQ", "\"A\" FIX_SEN"},
                                   {"\"B\" SEQ", "\"B\" FIX_MEZ"},
                                   {"\"C\" SEQ", "\"C\" FIX_JUN"}}) {
        const size_t at = cdi.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        cdi.replace(at, from.size(), to);
    }
    dir.write("cdi/test1.cdi", cdi);
    QELMMISC misc{};
    qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
    const std::string dirs = dir / "cdi" + " " + dir / "cdu";
    QELM *h = qelm_deal(&misc, dirs.c_str(), "TEST1", 0, 20200130, 0, 0, nullptr, nullptr);
    struct Free {
        QELM *&h;
        QELMMISC &m;
        ~Free()
        {
            if (h) qelm_free(&h);
            testsupport::release_misc_texts(m);
        }
    } give{h, misc};
    ASSERT_NE(h, nullptr) << (misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "");
    h->qelm_return_if_error = 1;
    CMO *c = h->qelm_cmop;
    ASSERT_TRUE(cm_is_whole_loan(c));
    c->cmo_has_loss_model = 1;
    c->cmo_support_enabled = 1;
    ASSERT_EQ(run_trapped(c, [&] {
                  cm_calc_credit_support_at_parse(c);
                  cm_set_tranche_credit_support(c, 1);
                  cm_set_tranche_credit_support(c, 4);
              }),
              0)
        << cm_cmoerrp(c)->cmoerr_msgbuf;
    for (const auto &[name, pct] : want)
        for (int code : {QELMADDLINFO_TR_CREDIT_SUPPORT_ORIG, QELMADDLINFO_TR_CREDIT_SUPPORT_CUR}) {
            SCOPED_TRACE(name + " code " + std::to_string(code));
            QELM_ADDL_INFO &x = *h->qelm_addl_infop;
            x.inpval_int = 0;
            ASSERT_EQ(qelm_addl_info(h, code, tranche_no(c, name)), 0) << (x.retval_errmsg ? x.retval_errmsg : "");
            EXPECT_NEAR(x.retval_dbl, pct, 1e-9);
        }
}

// The collection account is tipped into ROOT and passed down the tree:
// the classes' interest first, in tree order, then the principal, each
// class up to its allocation, so the interest A and B leave pays C's 8 %
// coupon and then principal of the next class with allocation room. Cash
// no bond takes is the surplus, paid as interest to the default surplus
// block, A's. Each class pseudo tranche holds its class's balance.
TEST(QelmCashflows, ThreeClassDealPaysInterestThenPrincipalDownTheTree)
{
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6.txt", "thinabc");
    const auto cls = class_balances();
    ASSERT_EQ(fig.tr.size(), 3u);
    ASSERT_EQ(cls.size(), 3u);
    testsupport::FixtureDeal d("thinabc", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    for (const char *name : {"A", "B", "C"}) {
        SCOPED_TRACE(name);
        const int t = tranche_no(d.c, name);
        ASSERT_GT(t, 0);
        const testsupport::Expected &e = fig.tr.at(name);
        testsupport::expect_tranche_flows(d.c, t, e.principal, e.interest, e.balance);
        ASSERT_EQ(qelm_stats(d.h, t, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
        EXPECT_NEAR(d.h->qelmt_wal, fig.wal.at(name), 1e-6);
    }
    for (const auto &[name, bal] : cls) {
        SCOPED_TRACE(name);
        const int t = tranche_no(d.c, name);
        ASSERT_GT(t, 3);
        for (size_t k = 0; k < bal.size(); k++) {
            cm_read_tranche_extended(d.c, t, d.c->cmo_first_curper + (int)k, 0, 1.0);
            EXPECT_NEAR(d.c->cmo_dskiot[3], bal[k], 0.01) << "run period " << k + 1;
            if (testing::Test::HasFailure()) break;
        }
    }
}

