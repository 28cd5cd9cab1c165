// The deal's surplus through qelm_cashflows and qelm_stats on the surplus
// fixture deals (tests/data/surplus/): SURP1's pool pays 6.0 net against
// tranche coupons of 5.5, so each period leaves residual interest that goes
// to the surplus block (A's, the first tranche's, as no SURPLUS block is
// declared); SURPNEG's pool pays 5.0 net and SURPOVER's bonds are above
// its pool, so in both the bonds are owed more than the collateral brings
// in. The expected figures come from the independent script
// tests/data/surplus/expected_figures.py (its --data output in
// figures_net6_cpr6.txt) or from the hand computations in the comments.
// Nothing expected here is computed by the engine.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/results/cmodskio.h"
#include "engine/api/qelm.h"
#include "support/qelm_misc.h"
#include "engine/api/qelm_handle.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_mem.h"

namespace {

const std::string kDirs = std::string(TEST_DATA_DIR) + "/surplus/cdi";
// With SURP1's update file (tests/data/surplus/cdu/2006).
const std::string kDirsUpdate = kDirs + " " + TEST_DATA_DIR + "/surplus/cdu";

// One tranche's figures from the script.
struct Expected {
    double face = 0, full = 0, accrued = 0, accrued_surplus = 0, clean100 = 0, yield_at_100 = 0;
    std::vector<double> interest, principal, balance; // element k - 1 = run period k
};

struct Figures {
    std::map<std::string, Expected> tr;
    std::vector<double> surplus; // element k - 1 = run period k
};

Figures read_figures(const std::string &name)
{
    Figures f;
    std::ifstream in(std::string(TEST_DATA_DIR) + "/surplus/" + name);
    EXPECT_TRUE(in.good()) << name;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind;
        ls >> kind;
        if (kind == "stat") {
            std::string tr;
            ls >> tr;
            Expected &e = f.tr[tr];
            ls >> e.face >> e.full >> e.accrued >> e.accrued_surplus >> e.clean100 >> e.yield_at_100;
        } else if (kind == "flow") {
            std::string tr;
            int k = 0;
            double i = 0, p = 0, b = 0;
            ls >> tr >> k >> i >> p >> b;
            Expected &e = f.tr[tr];
            e.interest.push_back(i), e.principal.push_back(p), e.balance.push_back(b);
        } else if (kind == "surplus") {
            int k = 0;
            double s = 0;
            ls >> k >> s;
            f.surplus.push_back(s);
        }
    }
    return f;
}

using testsupport::release_misc_texts;

// An open handle of a surplus fixture deal at issue (settlement 20200130),
// or from its update month (mode 1, settlement 20200630).
struct Deal {
    QELMMISC misc{};
    QELM *h = nullptr;
    explicit Deal(const char *name, int level = 0, int mode = 0)
    {
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        misc.qelmmisc_error_checking_level = level;
        h = qelm_deal(&misc, (mode ? kDirsUpdate : kDirs).c_str(), name, mode, mode ? 20200630 : 20200130, 0, 0,
                      nullptr, nullptr);
        if (h) h->qelm_return_if_error = 1;
    }
    ~Deal()
    {
        qelm_free(&h);
        release_misc_texts(misc);
    }
    std::string msg() const { return h && h->qelm_cmop ? cm_cmoerrp(h->qelm_cmop)->cmoerr_msgbuf : ""; }
    int run(int storage = QELMCFS_MEMSTORE)
    {
        double v[2] = {0.0, 6.0}; // 6 CPR
        qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, storage, nullptr);
        return cm_cmoerrp(h->qelm_cmop)->cmoerr_errflag;
    }
    // Run period k (1-based) of tranche t: principal, interest, balance.
    void stored(int t, int k, double *prin, double *intr, double *bal)
    {
        CMO *c = h->qelm_cmop;
        cm_read_tranche_extended(c, t, c->cmo_first_curper - 1 + k, 0, 1.0);
        *prin = c->cmo_dskiot[0], *intr = c->cmo_dskiot[1], *bal = c->cmo_dskiot[3];
    }
};

const char *kNames[2] = {"A", "B"};

// Every period of both tranches and of the deal's surplus vector, to 0.01:
// A's interest is its coupon plus the period's surplus in every period of
// the pool, also after it is retired.
TEST(QelmSurplus, SurplusDealAgainstTheIndependentFigures)
{
    const Figures fig = read_figures("figures_net6_cpr6.txt");
    ASSERT_EQ(fig.surplus.size(), 360u);
    EXPECT_NEAR(fig.surplus[0], 4166.67, 0.005); // 10,000,000 x (6.0 - 5.5) / 1200
    Deal d("SURP1");
    ASSERT_NE(d.h, nullptr) << (d.misc.qelmmisc_errmsg[0] ? d.misc.qelmmisc_errmsg[0] : "");
    // A second run on the same handle starts its surplus afresh.
    for (int pass = 1; pass <= 2; pass++) {
        SCOPED_TRACE("run " + std::to_string(pass));
        ASSERT_EQ(d.run(), 0) << d.msg();
        CMO *c = d.h->qelm_cmop;
        for (size_t k = 1; k <= fig.surplus.size(); k++) {
            SCOPED_TRACE("period " + std::to_string(k));
            const double *e = cm_surplus_entry(c, c->cmo_first_curper - 1 + (int)k);
            ASSERT_NE(e, nullptr);
            EXPECT_NEAR(*e, fig.surplus[k - 1], 0.01);
            for (int t = 1; t <= 2; t++) {
                const Expected &x = fig.tr.at(kNames[t - 1]);
                double p = 0, i = 0, b = 0;
                d.stored(t, (int)k, &p, &i, &b);
                EXPECT_NEAR(i, x.interest[k - 1], 0.01) << kNames[t - 1];
                EXPECT_NEAR(p, x.principal[k - 1], 0.01) << kNames[t - 1];
                EXPECT_NEAR(b, x.balance[k - 1], 0.01) << kNames[t - 1];
            }
            if (testing::Test::HasFailure()) return; // one period's fault is enough to see
        }
    }
}

// The surplus tranche's accrued interest leaves the surplus out (it is no
// accrued coupon), so its clean price and its yield from a price are those
// of the coupon; the accrued with the surplus is kept beside it. The other
// tranche's two accrued figures are the same, and it has no surplus vector.
TEST(QelmSurplus, AccruedAndCleanPriceOfTheSurplusTranche)
{
    const Figures fig = read_figures("figures_net6_cpr6.txt");
    EXPECT_NEAR(fig.tr.at("A").accrued, 26583.33, 0.005);         // 6,000,000 x 5.5 / 1200 x 29/30
    EXPECT_NEAR(fig.tr.at("A").accrued_surplus, 30611.11, 0.005); // (27,500 + 4,166.67) x 29/30
    Deal d("SURP1");
    ASSERT_NE(d.h, nullptr) << (d.misc.qelmmisc_errmsg[0] ? d.misc.qelmmisc_errmsg[0] : "");
    d.h->qelm_select_qelmt_vectors[QELMTV_SURPLUS] = 1;
    ASSERT_EQ(d.run(), 0) << d.msg();
    const int p1 = d.h->qelm_cmop->cmo_first_curper;
    for (int t = 1; t <= 2; t++) {
        SCOPED_TRACE(kNames[t - 1]);
        const Expected &e = fig.tr.at(kNames[t - 1]);
        ASSERT_EQ(qelm_stats(d.h, t, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
        EXPECT_NEAR(d.h->qelmt_fullprice, e.full, 0.01);
        EXPECT_NEAR(d.h->qelmt_accrued, e.accrued, 0.01);
        EXPECT_NEAR(d.h->qelmt_accrued_surplus, e.accrued_surplus, 0.01);
        EXPECT_NEAR(d.h->qelmt_price100, e.clean100, 1e-6);
        ASSERT_NE(d.h->qelm_vsurplus, nullptr);
        EXPECT_EQ(d.h->qelmt_vresults[QELMTV_SURPLUS], d.h->qelm_vsurplus);
        if (t == 1) {
            EXPECT_NEAR(d.h->qelm_vsurplus[p1], fig.surplus[0], 0.01);
            EXPECT_NEAR(d.h->qelm_vsurplus[p1 + 359], fig.surplus[359], 0.01);
        } else {
            EXPECT_EQ(d.h->qelm_vsurplus, CMO_ZEROVECT);
        }
        ASSERT_EQ(qelm_stats(d.h, t, 0.0, QELMPY_PRICE, 100.0), 0) << d.msg();
        EXPECT_NEAR(d.h->qelmt_yield, e.yield_at_100, 1e-6);
    }
}

// From SURP1's update month the run starts with the payment of 20200725;
// the host still reads the deal's surplus element by element beside the
// surplus tranche's vectors (figures_net6_cpr6_update.txt): element 1 is
// the first run period's surplus, every element its period's, and the
// elements add up to the run's surplus as the deal kept it by period. B
// has none.
TEST(QelmSurplus, SurplusFromTheUpdateMonthByElement)
{
    const Figures fig = read_figures("figures_net6_cpr6_update.txt");
    ASSERT_EQ(fig.surplus.size(), 355u);
    EXPECT_NEAR(fig.surplus[0], 3958.33, 0.005); // 9,500,000 x (6.0 - 5.5) / 1200
    Deal d("SURP1", 0, 1);
    ASSERT_NE(d.h, nullptr) << (d.misc.qelmmisc_errmsg[0] ? d.misc.qelmmisc_errmsg[0] : "");
    d.h->qelm_select_qelmt_vectors[QELMTV_SURPLUS] = 1;
    ASSERT_EQ(d.run(), 0) << d.msg();
    CMO *c = d.h->qelm_cmop;
    ASSERT_EQ(qelm_stats(d.h, 1, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
    ASSERT_EQ(c->cmo_utilmb_vpaydate[1], 20200725);
    const double *v = d.h->qelm_vsurplus;
    ASSERT_NE(v, nullptr);
    ASSERT_NE(v, CMO_ZEROVECT);
    EXPECT_EQ(d.h->qelmt_vresults[QELMTV_SURPLUS], v);
    EXPECT_EQ(v[0], 0.0); // the as-of element carries no flows
    const Expected &a = fig.tr.at("A");
    double elements = 0, stored = 0, script = 0;
    for (size_t k = 1; k <= fig.surplus.size(); k++) {
        SCOPED_TRACE("element " + std::to_string(k));
        ASSERT_NEAR(v[k], fig.surplus[k - 1], 0.01);
        // Beside A's interest, which carries it.
        ASSERT_NEAR(d.h->qelmt_vinterest[k], a.interest[k - 1], 0.01);
        elements += v[k];
        script += fig.surplus[k - 1];
        const double *e = cm_surplus_entry(c, c->cmo_first_curper - 1 + (int)k);
        ASSERT_NE(e, nullptr);
        stored += *e;
    }
    EXPECT_NEAR(elements, script, 0.05);
    EXPECT_NEAR(elements, stored, 1e-6);
    EXPECT_EQ(d.h->qelmt_matures, 355);
    ASSERT_EQ(qelm_stats(d.h, 2, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
    EXPECT_EQ(d.h->qelm_vsurplus, CMO_ZEROVECT);
}

// A holding of half of A's original face (3,000,000 of 6,000,000) priced
// on half of its interest: the host's surplus elements are the period's
// surplus at that scale and share, 0.5 x 0.5 of the script's, as A's
// interest beside them.
TEST(QelmSurplus, SurplusElementsAtTheHoldingsScaleAndInterestShare)
{
    const Figures fig = read_figures("figures_net6_cpr6_update.txt");
    ASSERT_EQ(fig.surplus.size(), 355u);
    Deal d("SURP1", 0, 1);
    ASSERT_NE(d.h, nullptr) << (d.misc.qelmmisc_errmsg[0] ? d.misc.qelmmisc_errmsg[0] : "");
    d.h->qelm_select_qelmt_vectors[QELMTV_SURPLUS] = 1;
    ASSERT_EQ(d.run(), 0) << d.msg();
    d.h->qelm_stats_pct_int = 50.0;
    ASSERT_EQ(qelm_stats(d.h, 1, 3000000.0, QELMPY_YIELD, 5.5), 0) << d.msg();
    d.h->qelm_stats_pct_int = 100.0;
    const double *v = d.h->qelm_vsurplus;
    ASSERT_NE(v, CMO_ZEROVECT);
    const Expected &a = fig.tr.at("A");
    for (size_t k = 1; k <= fig.surplus.size(); k++) {
        SCOPED_TRACE("element " + std::to_string(k));
        ASSERT_NEAR(v[k], 0.25 * fig.surplus[k - 1], 0.005);
        ASSERT_NEAR(d.h->qelmt_vinterest[k], 0.25 * a.interest[k - 1], 0.005);
    }
}

// A run that stores one tranche keeps the deal's surplus when that tranche
// is the surplus tranche (A, number 1), so A's accrued still leaves the
// surplus out; storing B keeps no surplus vector.
TEST(QelmSurplus, SingleTrancheStorageOfTheSurplusTranche)
{
    const Figures fig = read_figures("figures_net6_cpr6.txt");
    for (int t = 1; t <= 2; t++) {
        SCOPED_TRACE(kNames[t - 1]);
        Deal d("SURP1");
        ASSERT_NE(d.h, nullptr);
        ASSERT_EQ(d.run(t), 0) << d.msg();
        CMO *c = d.h->qelm_cmop;
        const double *e = cm_surplus_entry(c, c->cmo_first_curper);
        if (t == 1) {
            ASSERT_NE(e, nullptr);
            EXPECT_NEAR(*e, fig.surplus[0], 0.01);
        } else {
            EXPECT_EQ(e, nullptr);
        }
        ASSERT_EQ(qelm_stats(d.h, t, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
        EXPECT_NEAR(d.h->qelmt_accrued, fig.tr.at(kNames[t - 1]).accrued, 0.01);
    }
}

// Collateral interest below what the bonds are owed is a shortfall the deal
// has no class tree to carry: the run stops in period 1 with the negative
// residual, at the default checking level as at the light one, and no
// tranche is paid negative interest. SURPNEG: the pool's coupon is below
// the bonds', 10,000,000 x (5.0 - 5.5) / 1200 = -4,166.67 (the script with
// --net 5). SURPOVER: the bonds (10,500,000) are above the pool
// (10,000,000), both at 5.5: -500,000 x 5.5 / 1200 = -2,291.67.
TEST(QelmSurplus, NegativeResidualStopsTheRun)
{
    struct Row {
        const char *deal;
        int level;
        const char *msg;
    } rows[] = {
        {"SURPNEG", 0, "Deal has NEGATIVE residual of $-4166.67, (at time "},
        {"SURPNEG", CM_ERRLEVEL_LIGHT, "Deal has NEGATIVE residual of $-4166.67, (at time "},
        {"SURPOVER", 0, "Deal has NEGATIVE residual of $-2291.67, (at time "},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.deal) + " level " + std::to_string(r.level));
        Deal d(r.deal, r.level);
        ASSERT_NE(d.h, nullptr) << (d.misc.qelmmisc_errmsg[0] ? d.misc.qelmmisc_errmsg[0] : "");
        EXPECT_NE(d.run(), 0);
        EXPECT_EQ(d.msg().rfind(r.msg, 0), 0u) << d.msg();
        EXPECT_NE(d.msg().find("month 1)"), std::string::npos) << d.msg();
        EXPECT_NE(d.h->qelm_run_state, 4);
        EXPECT_GE(d.h->qelm_cmop->cmo_vblocks[1]->pb_int_paid, 0.0);
    }
}

} // namespace
