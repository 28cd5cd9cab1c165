// The cash-flow run of the thin deal that reinvests its principal
// collections in new pools of the REINV_COLLAT loan RL1 (written TBA)
// until its REINV_END_DATE (tests/data/thinreinv/), at issue and 6% CPR,
// against tests/data/thinreinv/expected_figures.py (figures_cpr6.txt):
// the bought pools' names and par amounts, the flows of A and B to the
// cent, and their WALs. Nothing expected here is computed by the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/api/qelm_pmt2pmt.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/runtime/cmo.h"
#include "support/fileio.h"
#include "support/fixture_run.h"
#include "support/tempdir.h"
#include "support/thin_figures.h"

namespace {

struct Bought {
    std::string name;
    double par;
};

// The script's "bought <pool> <period> <par>" lines.
std::vector<Bought> read_bought()
{
    std::vector<Bought> v;
    std::ifstream in(std::string(TEST_DATA_DIR) + "/thinreinv/figures_cpr6.txt");
    EXPECT_TRUE(in.good());
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind;
        Bought b;
        int k = 0;
        if (ls >> kind >> b.name >> k >> b.par && kind == "bought") v.push_back(b);
    }
    return v;
}

struct ThinReinv : testsupport::FixtureDeal {
    ThinReinv() : FixtureDeal("thinreinv", "TEST1", 0, 20200130) {}
};

// RL1 is read as a loan to be bought (TBA), outside the collateral.
TEST(ThinReinv, TheReinvestmentLoanIsALoanToBuy)
{
    ThinReinv d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.c->cmo_n_reinv_pips, 1);
    const POOL_INFO *rl1 = d.c->cmo_vreinv_pips[0];
    EXPECT_STREQ(rl1->pi_pnum, "RL1");
    ASSERT_NE(rl1->pi_loanattrp, nullptr);
    EXPECT_EQ(rl1->pi_loanattrp->loanattr_tba, 1);
    EXPECT_EQ(d.c->cmo_reinv_end_date, 20200725);
    int n = 0;
    for (const POOL_INFO *p = d.c->cmo_mpip; p; p = p->pi_nextp) n++;
    EXPECT_EQ(n, 1);
    EXPECT_EQ(d.c->cmo_reading_tba_collat, 0);
}

TEST(ThinReinv, BoughtPoolsAndBondsAgainstTheIndependentFigures)
{
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6.txt", "thinreinv");
    const std::vector<Bought> bought = read_bought();
    ASSERT_EQ(fig.tr.size(), 2u);
    ASSERT_EQ(bought.size(), 6u);
    ThinReinv d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    CMO *c = d.c;
    // The deal buys collateral by rule, so the run goes payment to
    // payment, and its store holds the periods of the last pool bought
    // (period 6 + 360 months) beyond the first pool's 360.
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << d.msg();
    EXPECT_EQ(c->cmo_pmt_to_pmt_prepay_fcn, (void *)qelm_cf_conv2pmt_prepay_fcn);

    // The pool list: POOL1, then one pool a period up to the end date,
    // named after RL1 and the month, at the par the collections bought.
    const POOL_INFO *p = c->cmo_mpip;
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->pi_pnum, "POOL1");
    for (const Bought &b : bought) {
        SCOPED_TRACE(b.name);
        p = p->pi_nextp;
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p->pi_pnum, b.name.c_str());
        EXPECT_NEAR(p->pi_origbal, b.par, 0.01);
    }
    EXPECT_EQ(p->pi_nextp, nullptr);

    const char *names[2] = {"A", "B"};
    for (int t = 1; t <= 2; t++) {
        SCOPED_TRACE(names[t - 1]);
        const testsupport::Expected &e = fig.tr.at(names[t - 1]);
        testsupport::expect_tranche_flows(c, t, e.principal, e.interest, e.balance);
        ASSERT_EQ(qelm_stats(d.h, t, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
        EXPECT_NEAR(d.h->qelmt_wal, fig.wal.at(names[t - 1]), 1e-6);
    }

    // A second run starts from POOL1 alone again: the first run's
    // purchases do not become collateral of the next, which buys the same
    // pools and gives the same flows.
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    int n = 0;
    for (const POOL_INFO *q = c->cmo_mpip; q; q = q->pi_nextp) n++;
    EXPECT_EQ(n, 1 + (int)bought.size());
    EXPECT_EQ(c->cmo_npools, 1 + (int)bought.size());
    for (int t = 1; t <= 2; t++) {
        SCOPED_TRACE(names[t - 1]);
        const testsupport::Expected &e = fig.tr.at(names[t - 1]);
        testsupport::expect_tranche_flows(c, t, e.principal, e.interest, e.balance);
    }
}

// Payment to payment at 6 % CPR from the host's callback: frozen after
// month 2 (POOL1 and the pools bought in periods 1 and 2), paid on to
// month 8 (four more pools bought) and thawed, the deal takes the later
// purchases back out, buys the same pools again and pays months 3 to 8 as
// the first time; the months of the reinvestment period (1 to 6) are the
// script's. A thaw to the state before any purchase leaves POOL1 alone
// and pays month 1 again as the script does.
double smm_of_6cpr(QELM *, void *, int, int, int) { return 1.0 - std::pow(0.94, 1.0 / 12.0); }

TEST(ThinReinv, ThawTakesPurchasesAfterTheFreezeBackOut)
{
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6.txt", "thinreinv");
    const std::vector<Bought> bought = read_bought();
    ASSERT_EQ(bought.size(), 6u);
    ThinReinv d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    CMO *c = d.c;
    qelm_set_pmt_to_pmt_mode(d.h, 0, smm_of_6cpr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << d.msg();
    auto pool_names = [&] {
        std::vector<std::string> v;
        for (const POOL_INFO *p = c->cmo_mpip; p; p = p->pi_nextp) v.push_back(p->pi_pnum);
        return v;
    };
    const char *names[2] = {"A", "B"};
    auto pay = [&](int m) {
        SCOPED_TRACE("month " + std::to_string(m));
        const int nt = c->cmo_ntranches;
        std::vector<double> prin(nt + 1), intr(nt + 1), cf(nt + 1), bal(nt + 1);
        EXPECT_EQ(qelm_pay_1period(d.h, m, prin.data(), intr.data(), cf.data(), bal.data()), 0) << d.msg();
        EXPECT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << d.msg();
        std::vector<double> out = prin;
        out.insert(out.end(), intr.begin(), intr.end());
        out.insert(out.end(), bal.begin(), bal.end());
        if (m > 6) return out;
        for (int t = 1; t <= 2; t++) {
            const testsupport::Expected &e = fig.tr.at(names[t - 1]);
            EXPECT_NEAR(prin[t], e.principal[m - 1], 0.01) << names[t - 1];
            EXPECT_NEAR(intr[t], e.interest[m - 1], 0.01) << names[t - 1];
            EXPECT_NEAR(bal[t], e.balance[m - 1], 0.01) << names[t - 1];
        }
        return out;
    };
    CMCPY_MOD *at_start = qelm_pmt_to_pmt_freeze(d.h);
    ASSERT_NE(at_start, nullptr) << d.msg();
    for (int m = 1; m <= 2; m++) pay(m);
    CMCPY_MOD *after2 = qelm_pmt_to_pmt_freeze(d.h);
    ASSERT_NE(after2, nullptr) << d.msg();
    const std::vector<std::string> at2 = pool_names();
    ASSERT_EQ(at2.size(), 3u);
    std::vector<std::vector<double>> first;
    for (int m = 3; m <= 8; m++) first.push_back(pay(m));
    EXPECT_EQ(pool_names().size(), 1 + bought.size());

    qelm_pmt_to_pmt_thaw(d.h, after2);
    ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << d.msg();
    EXPECT_EQ(d.h->qelm_pmt_to_pmt_last_month, 2);
    EXPECT_EQ(pool_names(), at2);
    EXPECT_EQ(c->cmo_npools, 3);
    for (int m = 3; m <= 8; m++) EXPECT_EQ(pay(m), first[(size_t)m - 3]) << "month " << m;
    const std::vector<std::string> all = pool_names();
    ASSERT_EQ(all.size(), 1 + bought.size());
    for (size_t i = 0; i < bought.size(); i++) EXPECT_EQ(all[i + 1], bought[i].name);

    qelm_pmt_to_pmt_thaw(d.h, at_start);
    ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << d.msg();
    EXPECT_EQ(pool_names(), std::vector<std::string>{"POOL1"});
    pay(1);
    qelm_pmt_to_pmt_toss(&at_start);
    qelm_pmt_to_pmt_toss(&after2);
}

// The deal's rule written with REINV_END_DATE NONE buys RL1 every period
// for as long as it collects principal, so the bought pools, each 360
// months from its purchase, reach past the periods the deal's vectors
// hold (they were sized for purchases up to the deal's REINV_END_DATE).
// The purchase of period k builds a pool that ends at period k + 360: the
// run stops at the first one that does not fit, k = size - 359, naming the
// loan, the period, the term and the length needed (size + 1); every pool
// bought before it fits. Opened at issue, the deal's age is 0. The limit
// holds at every error-checking level.
void check_level(QELMMISC *miscp, int level) { miscp->qelmmisc_error_checking_level = level; }
void level0(QELMMISC *miscp) { check_level(miscp, 0); }
void level1(QELMMISC *miscp) { check_level(miscp, 1); }

TEST(ThinReinv, PurchasePastTheDealsVectorsStopsTheRun)
{
    const std::string cdi = testsupport::slurp(std::string(TEST_DATA_DIR) + "/thinreinv/cdi/test1.cdi");
    const std::string from = "pay : BUY_COLLAT ( \"RL1\" TBA )";
    const size_t at = cdi.find(from);
    ASSERT_NE(at, std::string::npos);
    std::string changed = cdi;
    changed.replace(at, from.size(), "pay : BUY_COLLAT ( \"RL1\" REINV_END_DATE NONE , TBA )");
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "cdi");
    dir.write("cdi/test1.cdi", changed);
    for (auto adjust : {level0, level1}) {
        testsupport::FixtureDeal d(dir.path(), "TEST1", 0, 20200130, nullptr, nullptr, adjust);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        SCOPED_TRACE(cm_cmoerrp(d.c)->cmoerr_errchk_level);
        const int size = std::max(d.c->cmo_default_max_cf_vectsize, d.c->cmo_max_cf_vectsize);
        ASSERT_GT(size, 366); // the purchases up to the end date fit
        const int k = size - 359;
        ASSERT_NE(d.run_cpr(6.0), 0);
        char want[600];
        snprintf(want, sizeof want,
                 "For deal TEST1, TBA loan RL1, starting period (%d) + remaining term (360) + deal age (0) =  (%d) "
                 "which exceeds the deal's default maximum (%d). This scenario can be run if you override the default "
                 "maximum when loading the deal with QELM_NO_MAX_CF_VECTSIZE, set it to at least %d or increase it "
                 "by at least 1",
                 k, size + 1, size, size + 1);
        EXPECT_EQ(d.msg(), want);
        // POOL1, then the pools of periods 1 .. k - 1, the last ending at
        // period size (pay date 2020-02-25 + k - 2 months).
        int n = 0;
        const POOL_INFO *last = nullptr;
        for (const POOL_INFO *p = d.c->cmo_mpip; p; p = p->pi_nextp) n++, last = p;
        EXPECT_EQ(n, k);
        ASSERT_NE(last, nullptr);
        const int m = 1 + (k - 2), yymm = ((2020 + m / 12) % 100) * 100 + m % 12 + 1;
        char name[32];
        snprintf(name, sizeof name, "RL1[%04d]", yymm);
        EXPECT_STREQ(last->pi_pnum, name);
        EXPECT_EQ(last->pi_remterm, size);
    }
}

} // namespace
