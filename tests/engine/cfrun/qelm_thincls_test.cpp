// The cash-flow run of the thin deal with classes (tests/data/thincls/:
// ROOT SUBORD over SENIOR (A) and SUB (B), a class pseudo tranche for each)
// at issue and 6 % CPR, against the figures of
// tests/data/thincls/expected_figures.py (figures_cpr6.txt): A and B pay as
// in the thin deal and each class pseudo tranche holds its class's
// balance. Nothing expected here is computed by the engine.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmopayrule.h"
#include "engine/rules/cmovalidate.h"
#include "engine/results/qelm_stats.h"
#include "engine/runtime/cmoutil.h"
#include "support/fixture_run.h"
#include "support/thin_figures.h"

namespace {

// The "class <class> <period> <date> <end balance>" lines of the figures.
std::map<std::string, std::vector<double>> class_balances(const std::string &name)
{
    std::map<std::string, std::vector<double>> m;
    std::ifstream in(std::string(TEST_DATA_DIR) + "/thincls/" + name);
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

// The tranche's number: its slot in the deal's tranche vector (slot 0 is
// the residual).
int tranche_no(CMO *c, const char *name)
{
    for (int n = 0; c->cmo_vtranches && n < c->cmo_vtranches_n; n++)
        if (const TRANCHE *trp = c->cmo_vtranches[n]; trp && std::string(cm_longname(trp->t_name)) == name) return n;
    return -1;
}

// Opening the deal at issue: there is no update file, so the walk through
// the update history has no class values to copy; the last ordinary class
// declared (ROOT) is the root of the tree and the first tree the period
// walks; and the rule written without FROM gets, from the reader, a FROM
// CLASS part naming the class of its first target block (A lies in SENIOR).
TEST(QelmDeal, DealWithClassesOpensAtIssueWithItsTree)
{
    testsupport::FixtureDeal d("thincls", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    CMO *c = d.c;
    ASSERT_NE(c->cmo_root_classp, nullptr);
    EXPECT_STREQ(cm_longname(c->cmo_root_classp->class_name), "ROOT");
    EXPECT_EQ(c->cmo_root_classp->class_parentp, nullptr);
    ASSERT_GE(c->cmo_n_class_tree_roots, 1);
    ASSERT_NE(c->cmo_class_tree_roots, nullptr);
    EXPECT_EQ(c->cmo_class_tree_roots[0], c->cmo_root_classp);
    const CLASS *senior = nullptr;
    for (const CLASS *cp = c->cmo_first_classp; cp; cp = cp->class_nextp)
        if (std::string(cm_longname(cp->class_name)) == "SENIOR") senior = cp;
    ASSERT_NE(senior, nullptr);
    EXPECT_EQ(senior->class_parentp, c->cmo_root_classp);
    int rules = 0;
    cm_for_each_payrule(c, [&](PAY_RULE *rp) {
        if (!rp->pr_pay) return true;
        rules++;
        const PAY_RULE_PART *f = rp->pr_from;
        EXPECT_NE(f, nullptr);
        if (!f) return true;
        EXPECT_EQ(f->prp_next, nullptr);
        EXPECT_EQ(f->prp_kind, 6); /* from: CLASS */
        EXPECT_GE(f->prp_nsegs, 1);
        if (f->prp_nsegs >= 1 && f->prp_segs[0]) {
            EXPECT_EQ(f->prp_segs[0]->prap_code, senior->class_no);
        }
        return true;
    });
    EXPECT_EQ(rules, 1);
}

// The rules allocate the collateral's principal to SENIOR up to its
// balance and the rest to SUB; the collection account is tipped into ROOT
// and passed down the tree (ROOT by SUBORD, each class to its block), so A
// and B are paid as the thin deal pays them sequentially.
TEST(QelmCashflows, DealWithClassesPaysAsWithout)
{
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6.txt", "thincls");
    const auto cls = class_balances("figures_cpr6.txt");
    ASSERT_EQ(fig.tr.size(), 2u);
    ASSERT_EQ(cls.size(), 2u);
    testsupport::FixtureDeal d("thincls", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_NE(d.c->cmo_first_classp, nullptr);
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    for (const char *name : {"A", "B"}) {
        SCOPED_TRACE(name);
        const int t = tranche_no(d.c, name);
        ASSERT_GT(t, 0);
        const testsupport::Expected &e = fig.tr.at(name);
        testsupport::expect_tranche_flows(d.c, t, e.principal, e.interest, e.balance);
        ASSERT_EQ(qelm_stats(d.h, t, 0.0, QELMPY_YIELD, 5.5), 0);
        EXPECT_NEAR(d.h->qelmt_wal, fig.wal.at(name), 1e-6) << name;
    }
    for (const auto &[name, bal] : cls) {
        SCOPED_TRACE(name);
        const int t = tranche_no(d.c, name.c_str());
        ASSERT_GT(t, 2);
        for (size_t k = 0; k < bal.size(); k++) {
            cm_read_tranche_extended(d.c, t, d.c->cmo_first_curper + (int)k, 0, 1.0);
            EXPECT_NEAR(d.c->cmo_dskiot[3], bal[k], 0.01) << "run period " << k + 1;
            if (testing::Test::HasFailure()) break;
        }
    }
}

} // namespace
