// The thin deal with three classes (tests/data/thinabc/: a SUBORD root over
// SENIOR (A), MEZZ (B) and SUB (C), a class pseudo tranche for each, a
// reserve fund on all three; SUB's coupon is above what the tree leaves it
// at first, so it runs an interest shortfall that earns interest and is
// paid back): its credit support at open and its run at issue and 6 % CPR,
// against the figures of
// tests/data/thinabc/expected_figures.py (figures_cpr6.txt). Nothing
// expected here is computed by the engine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/addlinfo/cmoaddlinfo_credit.h"
#include "engine/period/cmopay_credit.h"
#include "engine/period/cmopay_credsupp.h"
#include "engine/records/groups/cmogroup.h"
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

// The "support <tranche> <period> <date> <percent>" lines, by tranche and
// period (0 the issue).
std::map<std::string, std::map<int, double>> support_figures()
{
    std::map<std::string, std::map<int, double>> m;
    std::ifstream in(std::string(TEST_DATA_DIR) + "/thinabc/figures_cpr6.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind, tr;
        int k = -1;
        long date = 0;
        double pct = 0;
        if (ls >> kind >> tr >> k >> date >> pct && kind == "support") m[tr][k] = pct;
    }
    return m;
}

// The "short <tranche> <period> <date> <current> <earned> <paid back>
// <accumulated>" lines, by tranche and period.
struct Shortfall {
    double current = 0, earned = 0, paid_back = 0, accumulated = 0;
};
std::map<std::string, std::map<int, Shortfall>> shortfall_figures(const std::string &file = "figures_cpr6.txt")
{
    std::map<std::string, std::map<int, Shortfall>> m;
    std::ifstream in(std::string(TEST_DATA_DIR) + "/thinabc/" + file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind, tr;
        int k = 0;
        long date = 0;
        Shortfall f;
        if (ls >> kind >> tr >> k >> date >> f.current >> f.earned >> f.paid_back >> f.accumulated && kind == "short")
            m[tr][k] = f;
    }
    return m;
}

int tranche_no(CMO *c, const std::string &name)
{
    for (int n = 0; c->cmo_vtranches && n < c->cmo_vtranches_n; n++)
        if (const TRANCHE *trp = c->cmo_vtranches[n]; trp && name == cm_longname(trp->t_name)) return n;
    return -1;
}

// The deal opened as a whole-loan deal (its tranches naming their kind and
// rank), so that credit support is kept for it. No reader sets the loss
// switch yet, so it is set after the open and the support at open is
// computed again; the open switched support on.
struct WholeLoanAbc {
    testsupport::TempDir dir;
    QELMMISC misc{};
    QELM *h = nullptr;
    CMO *c = nullptr;
    std::string err; // empty once the deal is open with its support
    WholeLoanAbc()
    {
        std::filesystem::create_directories(dir / "cdi");
        std::filesystem::create_directories(dir / "cdu");
        std::string cdi = testsupport::slurp(std::string(TEST_DATA_DIR) + "/thinabc/cdi/test1.cdi");
        const std::string first = "! TEST1.CDI\n";
        if (cdi.rfind(first, 0) != 0) {
            err = "the deal file does not open with " + first;
            return;
        }
        cdi = "! TEST1.CDI WHOLE_LOAN\n" + cdi.substr(first.size());
        for (const auto &[from, to] : {std::pair<std::string, std::string>{"\"A\" SEQ", "\"A\" FIX_SEN"},
                                       {"\"B\" SEQ", "\"B\" FIX_MEZ"},
                                       {"\"C\" SEQ", "\"C\" FIX_JUN"}}) {
            const size_t at = cdi.find(from);
            if (at == std::string::npos) {
                err = "the deal file has no " + from;
                return;
            }
            cdi.replace(at, from.size(), to);
        }
        dir.write("cdi/test1.cdi", cdi);
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        const std::string dirs = dir / "cdi" + " " + dir / "cdu";
        h = qelm_deal(&misc, dirs.c_str(), "TEST1", 0, 20200130, 0, 0, nullptr, nullptr);
        if (!h) {
            err = misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "no handle";
            return;
        }
        h->qelm_return_if_error = 1;
        c = h->qelm_cmop;
        if (!cm_is_whole_loan(c)) {
            err = "not a whole-loan deal";
            return;
        }
        c->cmo_has_loss_model = 1;
        if (!c->cmo_support_enabled) {
            err = "the open left credit support off";
            return;
        }
        if (run_trapped(c, [&] {
                cm_calc_credit_support_at_parse(c);
                cm_set_tranche_credit_support(c, 1);
                cm_set_tranche_credit_support(c, 4);
            }))
            err = cm_cmoerrp(c)->cmoerr_msgbuf;
    }
    ~WholeLoanAbc()
    {
        if (h) qelm_free(&h);
        testsupport::release_misc_texts(misc);
    }
    WholeLoanAbc(const WholeLoanAbc &) = delete;
    WholeLoanAbc &operator=(const WholeLoanAbc &) = delete;
};

// The percentages the host reads at the end of each period (as of the
// period), by tranche and callback period.
std::map<std::string, std::map<int, double>> g_period_pct;
std::vector<std::string> g_period_err;

int support_at_period_end(QELM *h, int64_t, int period, int, int stage)
{
    if (stage != QELMINFO_1PER_WHEN_END) return 0;
    for (const char *name : {"A", "B", "C"}) {
        QELM_ADDL_INFO &x = *h->qelm_addl_infop;
        x.inpval_int = QELM_ASOF_PERIOD;
        x.inpval_ptr = nullptr, x.inpval_str = nullptr, x.inpval_dbl = 0, x.inpval_date = 0, x.inpval_pip = nullptr;
        if (qelm_addl_info(h, QELMADDLINFO_TR_CREDIT_SUPPORT_INFO, tranche_no(h->qelm_cmop, name)) != 0)
            g_period_err.push_back(std::string(name) + ": " + (x.retval_errmsg ? x.retval_errmsg : "?"));
        else
            g_period_pct[name][period] = x.retval_dbl;
    }
    return 0;
}

} // namespace

// At open each tranche is supported by the classes below it and by the
// reserve fund, on the collateral balance: A 8.5 %, B 7 %, C 2 %.
TEST(QelmDeal, ThreeClassDealOpensWithItsSupport)
{
    const auto want = support_figures();
    ASSERT_EQ(want.size(), 3u);
    WholeLoanAbc d;
    ASSERT_EQ(d.err, "");
    for (const auto &[name, byper] : want)
        for (int code : {QELMADDLINFO_TR_CREDIT_SUPPORT_ORIG, QELMADDLINFO_TR_CREDIT_SUPPORT_CUR}) {
            SCOPED_TRACE(name + " code " + std::to_string(code));
            QELM_ADDL_INFO &x = *d.h->qelm_addl_infop;
            x.inpval_int = 0;
            ASSERT_EQ(qelm_addl_info(d.h, code, tranche_no(d.c, name)), 0) << (x.retval_errmsg ? x.retval_errmsg : "");
            EXPECT_NEAR(x.retval_dbl, byper.at(0), 1e-9);
        }
}

// The bonds' interest is left to the rules. The collection account is
// tipped into ROOT and passed down the tree, each class taking its
// interest, its interest shortfall, then its principal up to its
// allocation: MEZZ's principal takes what SENIOR and MEZZ's interest
// leave, so C is short of its 8 % coupon until B is paid off, and then
// paid back, with the interest its shortfall earned, before its own
// principal. Cash no bond takes is the surplus, paid as interest to the
// default surplus block, A's. Each class pseudo tranche holds its class's
// balance.
TEST(QelmCashflows, ThreeClassDealPaysEachClassInTurnDownTheTree)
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

// C's block at the end of each period: its interest shortfall of the
// period, the accumulated shortfall, the shortfall paid back in the period
// (its INTSHORT_PAYBACK) and, in the periods it earned any, the interest
// the carried shortfall earned.
std::map<int, Shortfall> g_short;

int shortfall_at_period_end(QELM *h, int64_t, int period, int, int stage)
{
    if (stage != QELMINFO_1PER_WHEN_END) return 0;
    CMO *c = h->qelm_cmop;
    const TRANCHE *trp = c->cmo_vtranches[tranche_no(c, "C")];
    const BLOCK *bp = c->cmo_vblocks[trp->t_block_list->trblk_blockno];
    Shortfall &f = g_short[period];
    f.current = bp->pb_cur_shortfall[BLOCK_SHORTFALL_INTEREST];
    f.accumulated = bp->pb_accum_shortfall[BLOCK_SHORTFALL_INTEREST];
    f.earned = bp->pb_intshort_int_due;
    f.paid_back = bp->pb_intshort_payback;
    return 0;
}

TEST(QelmCashflows, ThreeClassDealSubInterestShortfallEarnsAndIsPaidBack)
{
    const auto want = shortfall_figures();
    ASSERT_EQ(want.size(), 1u);
    const std::map<int, Shortfall> &c = want.at("C");
    // The shortfall runs while B is paid, then is paid back.
    ASSERT_GT(c.begin()->second.current, 0);
    ASSERT_EQ(c.rbegin()->second.accumulated, 0);
    testsupport::FixtureDeal d("thinabc", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    g_short.clear();
    d.h->qelm_info_1period_fcn = (void *)shortfall_at_period_end;
    d.h->qelm_info_1period_flag = QELMINFO_1PER_WHEN_END;
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    ASSERT_GT(g_short.size(), c.size());
    for (const auto &[k, got] : g_short) {
        const auto it = c.find(k);
        const Shortfall f = it == c.end() ? Shortfall{} : it->second;
        EXPECT_NEAR(got.current, f.current, 0.01) << "period " << k;
        EXPECT_NEAR(got.accumulated, f.accumulated, 0.01) << "period " << k;
        EXPECT_NEAR(got.paid_back, f.paid_back, 0.01) << "period " << k;
        if (f.earned > 0) {
            EXPECT_NEAR(got.earned, f.earned, 0.01) << "period " << k;
        }
        if (testing::Test::HasFailure()) break;
    }
}

// C's block with an INTSHORT_CAP: of each period's interest shortfall only
// the interest at the cap rate is carried. At 6 the carried shortfall is
// 2,500.00 a period (6 / 8 of C's 3,333.33 coupon) instead of 3,333.33, so
// less is paid back and C's principal comes sooner; a cap of 0 carries
// nothing at all. C's flows, WAL and shortfalls against
// expected_figures.py --intshort-cap 6 and 0
// (figures_cpr6_intshortcap6.txt, figures_cpr6_intshortcap0.txt).
TEST(QelmCashflows, ThreeClassDealSubInterestShortfallHeldToItsCap)
{
    for (const char *cap : {"6", "0"}) {
        SCOPED_TRACE(std::string("INTSHORT_CAP ") + cap);
        const std::string file = std::string("figures_cpr6_intshortcap") + cap + ".txt";
        const testsupport::Figures fig = testsupport::read_figures(file, "thinabc");
        const auto want = shortfall_figures(file);
        testsupport::TempDir dir;
        std::filesystem::create_directories(dir / "cdi");
        std::filesystem::create_directories(dir / "cdu");
        std::string cdi = testsupport::slurp(std::string(TEST_DATA_DIR) + "/thinabc/cdi/test1.cdi");
        const std::string c_block = "   Block  $ 500000.00 at 8.000000000  Delay 24  Dated 20200101  Next 20200225";
        const size_t at = cdi.find(c_block);
        ASSERT_NE(at, std::string::npos);
        cdi.insert(at + c_block.size(), std::string("  INTSHORT_CAP ") + cap);
        dir.write("cdi/test1.cdi", cdi);
        testsupport::FixtureDeal d(dir.path(), "TEST1", 0, 20200130);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        g_short.clear();
        d.h->qelm_info_1period_fcn = (void *)shortfall_at_period_end;
        d.h->qelm_info_1period_flag = QELMINFO_1PER_WHEN_END;
        ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
        const int t = tranche_no(d.c, "C");
        ASSERT_GT(t, 0);
        const testsupport::Expected &e = fig.tr.at("C");
        testsupport::expect_tranche_flows(d.c, t, e.principal, e.interest, e.balance);
        ASSERT_EQ(qelm_stats(d.h, t, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
        EXPECT_NEAR(d.h->qelmt_wal, fig.wal.at("C"), 1e-6);
        const std::map<int, Shortfall> none;
        const std::map<int, Shortfall> &c = want.count("C") ? want.at("C") : none;
        for (const auto &[k, got] : g_short) {
            const auto it = c.find(k);
            const Shortfall f = it == c.end() ? Shortfall{} : it->second;
            EXPECT_NEAR(got.current, f.current, 0.01) << "period " << k;
            EXPECT_NEAR(got.accumulated, f.accumulated, 0.01) << "period " << k;
            EXPECT_NEAR(got.paid_back, f.paid_back, 0.01) << "period " << k;
            if (testing::Test::HasFailure()) break;
        }
    }
}

// Each period the support grows with the overcollateralisation that the
// excess interest builds: what ranks below the tranche, the OC and the
// reserve fund, over the collateral balance at the end of the period.
// Late in the run, once B and C are paid off, A's pro-rata share of the
// fund covers its whole balance: A is then fully insured and its support is
// 100 %.
TEST(QelmCashflows, ThreeClassDealCreditSupportEachPeriod)
{
    const auto want = support_figures();
    ASSERT_EQ(want.size(), 3u);
    WholeLoanAbc d;
    ASSERT_EQ(d.err, "");
    g_period_pct.clear();
    g_period_err.clear();
    d.h->qelm_info_1period_fcn = (void *)support_at_period_end;
    d.h->qelm_info_1period_flag = QELMINFO_1PER_WHEN_END;
    double v[2] = {0.0, 6.0};
    qelm_cashflows(d.h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << cm_cmoerrp(d.c)->cmoerr_msgbuf;
    ASSERT_TRUE(g_period_err.empty()) << g_period_err.front();
    for (const auto &[name, byper] : want) {
        SCOPED_TRACE(name);
        int seen = 0;
        for (const auto &[k, pct] : byper) {
            if (k == 0) continue;
            const auto it = g_period_pct[name].find(k);
            ASSERT_NE(it, g_period_pct[name].end()) << "period " << k;
            EXPECT_NEAR(it->second, pct, 1e-6) << "period " << k;
            if (testing::Test::HasFailure()) break;
            seen++;
        }
        EXPECT_EQ(seen, (int)byper.size() - 1);
    }
}

