// The cash-flow run of the thin deal with classes (tests/data/thincls/:
// ROOT SUBORD over SENIOR (A) and SUB (B), a class pseudo tranche for each)
// at issue and 6 % CPR, against the figures of
// tests/data/thincls/expected_figures.py (figures_cpr6.txt): A and B pay as
// in the thin deal and each class pseudo tranche holds its class's
// balance. Nothing expected here is computed by the engine.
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
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmopayrule.h"
#include "engine/rules/cmovalidate.h"
#include "engine/results/qelm_stats.h"
#include "engine/runtime/cmoutil.h"
#include "support/deal_trap.h"
#include "support/fileio.h"
#include "support/fixture_run.h"
#include "support/tempdir.h"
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

// A's and B's principal, interest and balance of every run period against
// the script's tranche lines.
void expect_bond_flows(CMO *c, const testsupport::Figures &fig)
{
    for (const char *name : {"A", "B"}) {
        SCOPED_TRACE(name);
        const int t = tranche_no(c, name);
        ASSERT_GT(t, 0);
        const testsupport::Expected &e = fig.tr.at(name);
        testsupport::expect_tranche_flows(c, t, e.principal, e.interest, e.balance);
    }
}

// Each class pseudo tranche's end balance of every run period against the
// script's "class" lines.
void expect_class_balances(CMO *c, const std::map<std::string, std::vector<double>> &cls)
{
    for (const auto &[name, bal] : cls) {
        SCOPED_TRACE(name);
        const int t = tranche_no(c, name.c_str());
        ASSERT_GT(t, 2);
        for (size_t k = 0; k < bal.size(); k++) {
            cm_read_tranche_extended(c, t, c->cmo_first_curper + (int)k, 0, 1.0);
            EXPECT_NEAR(c->cmo_dskiot[3], bal[k], 0.01) << "run period " << k + 1;
            if (testing::Test::HasFailure()) break;
        }
    }
}

// Opening the deal at issue: its update file is not read, so the walk
// through the update history has no class values to copy; the last ordinary class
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
    expect_bond_flows(d.c, fig);
    for (const char *name : {"A", "B"}) {
        const int t = tranche_no(d.c, name);
        ASSERT_EQ(qelm_stats(d.h, t, 0.0, QELMPY_YIELD, 5.5), 0);
        EXPECT_NEAR(d.h->qelmt_wal, fig.wal.at(name), 1e-6) << name;
    }
    expect_class_balances(d.c, cls);
}

// The "sched <tranche> <period> <scheduled> <unscheduled>" lines of
// sched_cpr6.txt (tests/data/thincls/sched_figures.py).
struct SchedLine {
    std::string tranche;
    int period;
    double sched, unsched;
};
std::vector<SchedLine> sched_figures(const std::string &name)
{
    std::vector<SchedLine> v;
    std::ifstream in(std::string(TEST_DATA_DIR) + "/thincls/" + name);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind;
        SchedLine l;
        if (ls >> kind >> l.tranche >> l.period >> l.sched >> l.unsched && kind == "sched") v.push_back(l);
    }
    return v;
}

// A's and B's principal split into scheduled and unscheduled parts: no
// class splits its own, so ROOT decides through SENIOR and SUB; while one
// tranche pays this is the pool's own split, and in the period A retires
// B's part weighs with SUB's whole scheduled allocation.
TEST(QelmCashflows, DealWithClassesSplitsScheduledPrincipal)
{
    const std::vector<SchedLine> want = sched_figures("sched_cpr6.txt");
    ASSERT_GT(want.size(), 300u);
    testsupport::FixtureDeal d("thincls", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    d.h->qelm_select_qelmt_vectors[4] = d.h->qelm_select_qelmt_vectors[5] = 1; // SCHEDPRINCIPAL, UNSCHEDPRINCIPAL
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    for (const SchedLine &l : want) {
        SCOPED_TRACE(l.tranche + " run period " + std::to_string(l.period));
        const int t = tranche_no(d.c, l.tranche.c_str());
        ASSERT_GT(t, 0);
        cm_read_tranche_extended(d.c, t, d.c->cmo_first_curper + l.period - 1, 0, 1.0);
        EXPECT_NEAR(d.c->cmo_dskiot[4], l.sched, 0.01);
        EXPECT_NEAR(d.c->cmo_dskiot[12], l.unsched, 0.01);
        if (testing::Test::HasFailure()) break;
    }
}

// The "support <tranche> <period> <date> <percent>" lines of the credit
// support figures, by tranche, indexed by period (0 the issue).
std::map<std::string, std::map<int, double>> support_figures(const std::string &name)
{
    std::map<std::string, std::map<int, double>> m;
    std::ifstream in(std::string(TEST_DATA_DIR) + "/thincls/" + name);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind, tr;
        int k = 0;
        long date = 0;
        double pct = 0;
        if (ls >> kind >> tr >> k >> date >> pct && kind == "support") m[tr][k] = pct;
    }
    return m;
}

// The percentages the host reads at the end of each period (code 53 as of
// the period), by tranche and callback period.
std::map<std::string, std::map<int, double>> g_period_pct;
std::vector<std::string> g_period_err;

int support_at_period_end(QELM *h, int64_t, int period, int, int stage)
{
    if (stage != QELMINFO_1PER_WHEN_END) return 0;
    for (const char *name : {"A", "B"}) {
        const int t = tranche_no(h->qelm_cmop, name);
        QELM_ADDL_INFO &x = *h->qelm_addl_infop;
        x.inpval_int = QELM_ASOF_PERIOD;
        x.inpval_ptr = nullptr, x.inpval_str = nullptr, x.inpval_dbl = 0, x.inpval_date = 0, x.inpval_pip = nullptr;
        if (qelm_addl_info(h, QELMADDLINFO_TR_CREDIT_SUPPORT_INFO, t) != 0)
            g_period_err.push_back(std::string(name) + ": " + (x.retval_errmsg ? x.retval_errmsg : "?"));
        else
            g_period_pct[name][period] = x.retval_dbl;
    }
    return 0;
}

// Writes the thin deal with classes as a whole-loan deal into dir's "cdi"
// folder (an empty "cdu" beside it): tranches A and B name their kind and
// rank, before_classes stands before its first class line and
// after_classes before its pseudo tranche of class SENIOR; kind is the
// deal-kind word of its first line.
void write_whole_loan_cdi(testsupport::TempDir &dir, const std::string &before_classes,
                          const std::string &after_classes, const std::string &kind = "WHOLE_LOAN")
{
    std::filesystem::create_directories(dir / "cdi");
    std::filesystem::create_directories(dir / "cdu");
    std::string cdi = testsupport::slurp(std::string(TEST_DATA_DIR) + "/thincls/cdi/test1.cdi");
    const std::string first = "! TEST1.CDI\n";
    ASSERT_EQ(cdi.rfind(first, 0), 0u);
    cdi = "! TEST1.CDI " + kind + "\n" + cdi.substr(first.size());
    for (const auto &[from, to] :
         {std::pair<std::string, std::string>{"\"A\" SEQ", "\"A\" FIX_SEN"},
          {"\"B\" SEQ", "\"B\" FIX_JUN"},
          {"! CLASS \"SENIOR\"", before_classes + "! CLASS \"SENIOR\""},
          {"DEFINE PSEUDO_TRANCHE CLASS \"SENIOR\"", after_classes + "DEFINE PSEUDO_TRANCHE CLASS \"SENIOR\""}}) {
        const size_t at = cdi.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        cdi.replace(at, from.size(), to);
    }
    dir.write("cdi/test1.cdi", cdi);
}

} // namespace

// Credit support end to end: the thin deal with classes as a whole-loan
// deal with losses, so that its credit model is built and its tranches
// carry support: the open computes it (the credit model switches support
// on), and no recomputation follows. SENIOR (A) is supported by SUB (B) and the OC (0: the pool pays
// all its principal to the bonds) over group 0's collateral, the default
// basis; B by the OC alone. The figures are those of
// tests/data/thincls/credsupp_figures.py (credsupp_cpr6.txt): at issue and
// at the end of every payment period of a 6 % CPR run. In the second case
// the host sets group 0's principal collection account of the latest
// update to -150,000 before the run: the deal pays it back from the
// principal of periods 1 to 3 before the bonds, and while some is still
// owed (88,666.02 after period 1, 27,649.15 after period 2) group 0's OC
// carries the overdrawn account: A's support at period 1 is 38.7376 %, not
// the 39.6297 % of OC without it (credsupp_figures.py --payback 150000,
// credsupp_cpr6_payback.txt, A only). In the third case the deal is a
// student-loan deal (ASSET_BACKED_STUDENTLOANS) that declares no
// capitalised interest (no ORIG_CAPITALIZED_INT): its groups carry none, so
// its basis and support are the whole-loan deal's.
TEST(QelmCashflows, DealWithClassesCreditSupportEachPeriod)
{
    struct Case {
        const char *figures;
        double principal_account; // set for the latest update, 0 = left alone
        size_t tranches;          // tranches the figures cover
        const char *kind;         // the deal-kind word of the first line
    };
    for (const Case &cs : {Case{"credsupp_cpr6.txt", 0.0, 2, "WHOLE_LOAN"},
                           Case{"credsupp_cpr6_payback.txt", -150000.0, 1, "WHOLE_LOAN"},
                           Case{"credsupp_cpr6.txt", 0.0, 2, "ASSET_BACKED_STUDENTLOANS"}}) {
        SCOPED_TRACE(std::string(cs.figures) + " " + cs.kind);
        const auto want = support_figures(cs.figures);
        ASSERT_EQ(want.size(), cs.tranches);
        testsupport::TempDir dir;
        ASSERT_NO_FATAL_FAILURE(write_whole_loan_cdi(dir, "", "", cs.kind));
        testsupport::FixtureDeal d(dir.path(), "TEST1", 0, 20200130);
        QELM *h = d.h;
        ASSERT_NE(h, nullptr) << d.open_msg();
        CMO *c = h->qelm_cmop;
        ASSERT_TRUE(cm_is_whole_loan(c));
        EXPECT_EQ(c->cmo_has_loss_model, 1); // loan-level loans under a class tree
        EXPECT_EQ(c->cmo_support_enabled, 1);
        for (const char *name : {"A", "B"}) {
            if (!want.count(name) || !want.at(name).count(0)) continue;
            for (int code : {QELMADDLINFO_TR_CREDIT_SUPPORT_ORIG, QELMADDLINFO_TR_CREDIT_SUPPORT_CUR}) {
                SCOPED_TRACE(std::string(name) + " code " + std::to_string(code));
                QELM_ADDL_INFO &x = *h->qelm_addl_infop;
                x.inpval_int = 0;
                ASSERT_EQ(qelm_addl_info(h, code, tranche_no(c, name)), 0) << (x.retval_errmsg ? x.retval_errmsg : "");
                EXPECT_NEAR(x.retval_dbl, want.at(name).at(0), 1e-9);
            }
        }
        if (cs.principal_account != 0.0) {
            QELM_ADDL_INFO &x = *h->qelm_addl_infop;
            x.inpval_int = QELM_ACCOUNT_PRINCIPAL;
            x.inpval_dbl = cs.principal_account;
            x.inpval_ptr = nullptr, x.inpval_str = nullptr, x.inpval_date = 0, x.inpval_pip = nullptr;
            ASSERT_EQ(qelm_addl_info(h, QELMADDLINFO_SET_LASTCDU_ACCOUNT, 0), 0)
                << (x.retval_errmsg ? x.retval_errmsg : "");
        }
        g_period_pct.clear();
        g_period_err.clear();
        h->qelm_info_1period_fcn = (void *)support_at_period_end;
        h->qelm_info_1period_flag = QELMINFO_1PER_WHEN_END;
        double v[2] = {0.0, 6.0};
        qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
        ASSERT_TRUE(g_period_err.empty()) << g_period_err.front();
        for (const auto &[name, byper] : want) {
            SCOPED_TRACE(name);
            int seen = 0;
            for (const auto &[k, pct] : byper) {
                if (k == 0) continue;
                const auto it = g_period_pct[name].find(k);
                ASSERT_NE(it, g_period_pct[name].end()) << "period " << k;
                /* The script's pool balances are printed to the cent. */
                EXPECT_NEAR(it->second, pct, 1e-4) << "period " << k;
                if (testing::Test::HasFailure()) break;
                seen++;
            }
            EXPECT_GT(seen, 100);
        }
    }
}

// The credit-support formula names each class in full: a class name longer
// than the name field (20 characters) is kept as a long name, which the
// text shows, not the field's marker. The whole-loan thin deal with classes
// (as above) with SUB made of the one class JUNIOR_TRANCHE_OF_THE_DEAL_B (B):
// at issue A's formula is its junior SUB, an inner class whose term lists
// its one ordinary subclass by name (no brackets around a single member),
// then the OC of group 0, over the collateral of group 0 (by hand from the
// formula's rules).
TEST(QelmDeal, CreditSupportFormulaNamesALongClassInFull)
{
    testsupport::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(write_whole_loan_cdi(dir, "", ""));
    std::string cdi = testsupport::slurp(dir / "cdi/test1.cdi");
    const std::string sub = "! CLASS \"SUB\" = \"B\"\n";
    const size_t at = cdi.find(sub);
    ASSERT_NE(at, std::string::npos);
    cdi.replace(at, sub.size(), "! CLASS \"JUNIOR_TRANCHE_OF_THE_DEAL_B\" = \"B\"\n! CLASS \"SUB\" = \"JUNIOR_TRANCHE_OF_THE_DEAL_B\"\n");
    dir.write("cdi/test1.cdi", cdi);
    testsupport::FixtureDeal d(dir.path(), "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    QELM_ADDL_INFO &x = *d.h->qelm_addl_infop;
    x.inpval_int = QELM_ASOF_ISSUE;
    x.inpval_ptr = nullptr, x.inpval_str = nullptr, x.inpval_dbl = 0, x.inpval_date = 0, x.inpval_pip = nullptr;
    ASSERT_EQ(qelm_addl_info(d.h, QELMADDLINFO_TR_CREDIT_SUPPORT_FORMULA, tranche_no(d.c, "A")), 0)
        << (x.retval_errmsg ? x.retval_errmsg : "");
    ASSERT_NE(x.retval_str, nullptr);
    EXPECT_STREQ(x.retval_str, "( JUNIOR_TRANCHE_OF_THE_DEAL_B + OC ) / COLLAT");
}

namespace {

// The "latest <class> <alloc_shortfall>" lines of the update run's figures.
std::map<std::string, double> latest_class_amounts(const std::string &name)
{
    std::map<std::string, double> m;
    std::ifstream in(std::string(TEST_DATA_DIR) + "/thincls/" + name);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind, cls;
        double amt = 0;
        if (ls >> kind >> cls >> amt && kind == "latest") m[cls] = amt;
    }
    return m;
}

const CLASS *class_named(const CMO *c, const std::string &name)
{
    for (const CLASS *cp = c->cmo_first_classp; cp; cp = cp->class_nextp)
        if (name == cm_longname(cp->class_name)) return cp;
    return nullptr;
}

} // namespace

// The deal's CREDIT_SUPPORT_BASIS line is the basis the credit model and
// the credit-support code use. The whole-loan thin deal with classes
// (as above) gets one line before its classes; at issue the pool holds
// 10,000,000, A 6,000,000 and B 4,000,000, and OC is 0. By hand: on the
// collateral bases the basis is 10,000,000 and A's support 40 %; the
// FORMULA basis is the formula's value, 8,000,000, so A's support is 50 %.
// A POOL_REMIC line is refused for a deal that settles after 2011-06-01.
TEST(QelmDeal, DealWithClassesTakesItsCreditSupportBasisLine)
{
    struct Row {
        const char *line;    // the record, "" for none
        int code;            // the deal's basis code after the open
        int ngroups;         // support-basis groups listed (-1: not checked)
        double basis_issue;  // cm_get_credit_basis at issue, group 0
        double basis_now;    // and now
        double a_support;    // A's credit support at issue, percent
        const char *refused; // the open's error, or nullptr
    };
    const Row rows[] = {
        {"", 5, -1, 10000000.0, 10000000.0, 40.0, nullptr},
        {"! CREDIT_SUPPORT_BASIS DEAL\n", 1, -1, 10000000.0, 10000000.0, 40.0, nullptr},
        {"! CREDIT_SUPPORT_BASIS GROUP_DEAL = 0\n", 2, 1, 10000000.0, 10000000.0, 40.0, nullptr},
        {"! CREDIT_SUPPORT_BASIS FORMULA 4000000 * 2 0\n", 32, -1, 8000000.0, 8000000.0, 50.0, nullptr},
        {"! CREDIT_SUPPORT_BASIS POOL_REMIC 5000000\n", 0, -1, 0, 0, 0, "CREDIT_BASIS POOL_REMIC is no longer supported"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.line);
        testsupport::TempDir dir;
        ASSERT_NO_FATAL_FAILURE(write_whole_loan_cdi(dir, row.line, ""));
        testsupport::FixtureDeal d(dir.path(), "TEST1", 0, 20200130);
        QELM *h = d.h;
        const std::string err = d.open_msg();
        if (row.refused) {
            EXPECT_EQ(h, nullptr);
            EXPECT_NE(err.find(row.refused), std::string::npos) << err;
            continue;
        }
        ASSERT_NE(h, nullptr) << err;
        CMO *c = h->qelm_cmop;
        EXPECT_EQ(c->cmo_credit_support_basis, row.code);
        if (row.ngroups >= 0) {
            ASSERT_EQ(c->cmo_n_support_basis_groups, row.ngroups);
            EXPECT_EQ(c->cmo_support_basis_groupnos[0], 0);
        }
        EXPECT_EQ(c->cmo_has_loss_model, 1); // loan-level loans under a class tree
        EXPECT_EQ(c->cmo_support_enabled, 1);
        double at_issue = 0, now = 0;
        ASSERT_EQ(run_trapped(c, [&] {
                      cm_calc_credit_support_at_parse(c);
                      cm_set_tranche_credit_support(c, 1);
                      cm_set_tranche_credit_support(c, 4);
                      at_issue = cm_get_credit_basis(c, 0, nullptr, 1, nullptr);
                      now = cm_get_credit_basis(c, 0, nullptr, 0, nullptr);
                  }),
                  0)
            << cm_cmoerrp(c)->cmoerr_msgbuf;
        EXPECT_NEAR(at_issue, row.basis_issue, 1e-6);
        EXPECT_NEAR(now, row.basis_now, 1e-6);
        QELM_ADDL_INFO &x = *h->qelm_addl_infop;
        x.inpval_int = 0;
        ASSERT_EQ(qelm_addl_info(h, QELMADDLINFO_TR_CREDIT_SUPPORT_ORIG, tranche_no(c, "A")), 0)
            << (x.retval_errmsg ? x.retval_errmsg : "");
        EXPECT_NEAR(x.retval_dbl, row.a_support, 1e-9);
    }
}

// The deal with classes opened from its June 2020 update (mode 1, settled
// 20200630): the classes keep the update's allocation shortfalls as their
// latest amounts, and a 6 % CPR run pays A and B as the thin deal's update
// run, each class pseudo tranche holding its class's balance
// (tests/data/thincls/expected_figures.py --mode 1: figures_cpr6_mode1.txt).
TEST(QelmCashflows, DealWithClassesRunsFromItsUpdate)
{
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6_mode1.txt", "thincls");
    const auto cls = class_balances("figures_cpr6_mode1.txt");
    const auto latest = latest_class_amounts("figures_cpr6_mode1.txt");
    ASSERT_EQ(fig.tr.size(), 2u);
    ASSERT_EQ(cls.size(), 2u);
    ASSERT_EQ(latest.size(), 2u);
    testsupport::FixtureDeal d("thincls", "TEST1", 1, 20200630);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.c->cmo_latest_cdu_date, 20200601);
    for (const auto &[name, amt] : latest) {
        SCOPED_TRACE(name);
        const CLASS *cp = class_named(d.c, name);
        ASSERT_NE(cp, nullptr);
        EXPECT_DOUBLE_EQ(cp->class_latest_alloc_shortfall_amt, amt);
        EXPECT_DOUBLE_EQ(cp->class_alloc_shortfall_amt, amt);
    }
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    expect_bond_flows(d.c, fig);
    expect_class_balances(d.c, cls);
}

// An update line naming a class the deal does not have stops the open
// with the reader's message.
TEST(QelmDeal, UpdateLineOfAnUndeclaredClassIsRefused)
{
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "cdi");
    std::filesystem::create_directories(dir / "cdu/2006");
    dir.write("cdi/test1.cdi", testsupport::slurp(std::string(TEST_DATA_DIR) + "/thincls/cdi/test1.cdi"));
    std::string cdu = testsupport::slurp(std::string(TEST_DATA_DIR) + "/thincls/cdu/2006/test1.cdu");
    const std::string from = "ALLOC_SHORTFALL \"SUB\"";
    const size_t at = cdu.find(from);
    ASSERT_NE(at, std::string::npos);
    cdu.replace(at, from.size(), "ALLOC_SHORTFALL \"MEZZ\"");
    dir.write("cdu/2006/test1.cdu", cdu);
    testsupport::FixtureDeal d(dir.path(), "TEST1", 1, 20200630);
    const std::string msg = d.open_msg();
    EXPECT_EQ(d.h, nullptr); // refused, not opened
    EXPECT_NE(msg.find("class undeclared MEZZ"), std::string::npos) << msg;
}

// A credit that holds the deal's principal collections (COVERS PRINCIPAL
// COLLECTION) is no credit enhancement of the bonds it is ON unless a class
// names it in SUPPORT_CREDITS; under SHARE_COLLBAL one that is ON the top
// class SENIOR alone counts as SENIOR's overcollateralisation instead. The
// whole-loan thin deal with classes at issue: pool 10,000,000, A 6,000,000
// under SENIOR, B 4,000,000 under SUB, OC 0; the credits start at 100,000.
// By hand, A's support at issue:
//   group basis: (B + credit) / pool = 4,100,000 / 10,000,000 = 41 %, or
//     40 % without the credit;
//   SHARE_COLLBAL: each class under ROOT stands on its own share of the
//     pool (ROOT ranks nothing under this basis), so SENIOR has no
//     subordination; it holds 60 % of ROOT, so the basis is 6,000,000 and
//     the OC 60 % of 0 plus the collection account:
//     100,000 / 6,000,000 = 1.6667 %; 0 without.
TEST(QelmDeal, CollectionAccountCreditsInCreditSupport)
{
    struct Row {
        std::string before_classes; // records before the class lines
        std::string after_classes;  // and after them
        double a_support;           // A's credit support at issue, percent
    };
    const std::string rf = "! Reserve_Fund \"RF\" ON TRANCHE \"A\" STARTING_BALANCE 100000 COVERS ";
    const std::string rf_cls = "! Reserve_Fund \"RF\" ON CLASS \"SENIOR\" STARTING_BALANCE 100000 COVERS ";
    const std::string share = "! CREDIT_SUPPORT_BASIS SHARE_COLLBAL\n";
    const Row rows[] = {
        {rf + "DELINQ LOSSES\n", "", 41.0},
        {rf + "PRINCIPAL COLLECTION\n", "", 40.0},
        {share, rf_cls + "PRINCIPAL COLLECTION\n", 100000.0 / 60000.0},
        {share, "", 0.0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.before_classes + row.after_classes);
        testsupport::TempDir dir;
        ASSERT_NO_FATAL_FAILURE(write_whole_loan_cdi(dir, row.before_classes, row.after_classes));
        testsupport::FixtureDeal d(dir.path(), "TEST1", 0, 20200130);
        QELM *h = d.h;
        ASSERT_NE(h, nullptr) << d.open_msg();
        QELM_ADDL_INFO &x = *h->qelm_addl_infop;
        x.inpval_int = 0;
        ASSERT_EQ(qelm_addl_info(h, QELMADDLINFO_TR_CREDIT_SUPPORT_ORIG, tranche_no(h->qelm_cmop, "A")), 0)
            << (x.retval_errmsg ? x.retval_errmsg : "");
        EXPECT_NEAR(x.retval_dbl, row.a_support, 1e-9);
    }
}
