// The taxable run of a whole deal: tests/data/taxrun holds a two-bond deal
// with a residual, TAXINFO figures for both bonds and a pricing speed,
// opened for taxable cash flows. The bonds' expected figures (cash flows,
// present values at the issue yield, taxable interest, accrual and total
// taxable income by period) are the output of
// tests/data/taxrun/expected_figures.py (figures.txt); the collateral's
// and the residual's, whose issue yield the engine derives by pricing,
// are checked by the definitions of the tax values on the flows the
// statistics hand back.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/accounting/cmotax.h"
#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"

namespace {

enum { TAXPV = 127, TAXQSI = 128, TAXOID = 129, TAXCF = 130 };

struct TaxRunDeal {
    QELMMISC *misc = nullptr;
    QELM *h = nullptr;
    explicit TaxRunDeal(int taxable = 1, long settle = 20200210)
    {
        const std::string dir = std::string(TEST_DATA_DIR) + "/taxrun/cdi";
        qelm_init();
        misc = qelm_setup_qelmmiscp(nullptr, QELMMISC_SETUP_MINIMAL);
        if (!misc) return;
        misc->qelmmisc_make_collat_tranche = 1;
        misc->qelmmisc_alteruse.altu_run_taxable_cf = taxable;
        h = qelm_deal(misc, dir.c_str(), "TAXRUN", 1, settle, 0, 0, nullptr, nullptr);
        if (h) h->qelm_return_if_error = 1;
    }
    ~TaxRunDeal()
    {
        if (h) qelm_free(&h);
        void *block = misc;
        if (block) qelm_free_struct(nullptr, 0, &block);
        qelm_finalize();
    }
    std::string open_error() const { return misc && misc->qelmmisc_errmsg[0] ? misc->qelmmisc_errmsg[0] : ""; }
    std::string msg() const { return cm_cmoerrp(h->qelm_cmop)->cmoerr_msgbuf; }
    int flag() const { return cm_cmoerrp(h->qelm_cmop)->cmoerr_errflag; }
    int run()
    {
        qelm_cashflows(h, 0, QELMSPDT_PPMDL_PRICING, 0, nullptr, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        return flag();
    }
    int tranche(const char *name)
    {
        for (TRANCHE *trp = h->qelm_cmop->cmo_first_trp; trp; trp = trp->t_next)
            if (std::string(trp->t_name) == name) return trp->t_trancheno;
        return -1;
    }
};

// One tranche's statistics, copied out of the handle.
struct Flows {
    int n = 0;
    std::vector<double> interest, cashflow, pv, qsi, oid, total;
};

Flows stats(QELM *h, int t)
{
    Flows f;
    EXPECT_EQ(qelm_stats(h, t, 0, QELMPY_NONE, 0), 0);
    f.n = h->qelm_cmop->cmo_utilmb_length;
    auto take = [&](const double *v, std::vector<double> &out) {
        out.assign((size_t)f.n + 1, 0.0);
        if (v)
            for (int k = 0; k <= f.n; ++k) out[(size_t)k] = v[k];
    };
    take(h->qelmt_vinterest, f.interest);
    take(h->qelmt_vcashflow, f.cashflow);
    take(h->qelmt_vresults[TAXPV], f.pv);
    take(h->qelmt_vresults[TAXQSI], f.qsi);
    take(h->qelmt_vresults[TAXOID], f.oid);
    take(h->qelmt_vresults[TAXCF], f.total);
    return f;
}

// The script's "tax <tranche> <k> <CF> <PV> <QSI> <accrual> <total>"
// lines, element k = result period k (0 the settlement).
struct TaxRow {
    double cf = 0, pv = 0, qsi = 0, accrual = 0, total = 0;
};
std::map<std::string, std::vector<TaxRow>> tax_figures()
{
    std::map<std::string, std::vector<TaxRow>> m;
    std::ifstream in(std::string(TEST_DATA_DIR) + "/taxrun/figures.txt");
    EXPECT_TRUE(in.good());
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind, tr;
        size_t k = 0;
        TaxRow r;
        if (!(ls >> kind >> tr >> k >> r.cf >> r.pv >> r.qsi >> r.accrual >> r.total) || kind != "tax") continue;
        std::vector<TaxRow> &v = m[tr];
        EXPECT_EQ(k, v.size());
        v.push_back(r);
    }
    return m;
}

TEST(TaxRun, OpensWithTheDefaultTrustAndACollateralYield)
{
    TaxRunDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_error();
    CMO *c = d.h->qelm_cmop;
    const TAX_TRUST *tp = c->cmo_tax_trusts;
    ASSERT_NE(tp, nullptr);
    EXPECT_STREQ(tp->taxtrust_name, "UPTIER");
    EXPECT_EQ(tp->taxtrust_residual, d.tranche("R"));
    ASSERT_EQ(tp->taxtrust_ncollat, 1);
    EXPECT_EQ(tp->taxtrust_collat[0], d.tranche("COLLAT"));
    // The collateral's issue price is the bonds' and the residual's (0);
    // its issue yield came from pricing the deal opened again as of its
    // settlement, and that handle is gone once validation is over.
    const TRTAX *col = qelm_tranche_taxinfo(d.h, d.tranche("COLLAT"));
    ASSERT_NE(col, nullptr);
    EXPECT_DOUBLE_EQ(col->trtax_issue_price, 6000000.0 + 3900000.0);
    EXPECT_NE(col->trtax_issue_yield, TAX_NOT_GIVEN);
    EXPECT_GT(col->trtax_issue_yield, 0.0);
    EXPECT_NE(col->trtax_issue_price100, TAX_NOT_GIVEN);
    EXPECT_EQ(col->trtax_taxcf_type, TAXCF_OID_PART);
    EXPECT_EQ(c->cmo_tax_issue_qelmp, nullptr);
    EXPECT_EQ(qelm_tranche_taxinfo(d.h, d.tranche("A"))->trtax_taxcf_type, TAXCF_OID_PART);
    EXPECT_EQ(qelm_tranche_taxinfo(d.h, d.tranche("B"))->trtax_taxcf_type, TAXCF_OID_ALL);

    // Priced again at that yield, the collateral is worth its issue price.
    ASSERT_EQ(d.run(), 0) << d.msg();
    ASSERT_EQ(qelm_stats(d.h, d.tranche("COLLAT"), 0, QELMPY_YIELD, col->trtax_issue_yield), 0) << d.msg();
    EXPECT_NEAR(d.h->qelmt_fullprice, 9900000.0, 0.5);
}

TEST(TaxRun, PresentValuesAndTaxableIncomeOfTheBonds)
{
    TaxRunDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_error();
    ASSERT_EQ(d.run(), 0) << d.msg();
    // A: yield 5.5, OID_PART; B: yield 0, OID_ALL. Periods after a bond's
    // last payment hold nothing.
    const auto want = tax_figures();
    for (const char *name : {"A", "B"}) {
        const Flows f = stats(d.h, d.tranche(name));
        const std::vector<TaxRow> &rows = want.at(name);
        ASSERT_GT(rows.size(), 12u);
        ASSERT_GE((size_t)f.n + 1, rows.size());
        for (int k = 0; k <= f.n; ++k) {
            SCOPED_TRACE(std::string(name) + " period " + std::to_string(k));
            const TaxRow w = (size_t)k < rows.size() ? rows[(size_t)k] : TaxRow{};
            EXPECT_NEAR(f.pv[(size_t)k], w.pv, 0.01);
            if (k == 0) continue;
            EXPECT_NEAR(f.cashflow[(size_t)k], w.cf, 0.01);
            EXPECT_NEAR(f.qsi[(size_t)k], w.qsi, 0.01);
            EXPECT_NEAR(f.oid[(size_t)k], w.accrual, 0.01);
            EXPECT_NEAR(f.total[(size_t)k], w.total, 0.01);
            if (testing::Test::HasFailure()) break;
        }
    }
    const double w = 0.5; // 15 days of a regular 30 in the first period

    // "COLLAT" takes the income of the trust's collateral, which in the
    // default trust is "COLLAT" itself: the nested statistics take the
    // ordinary road once (OID_PART at the derived yield), and do not come
    // back for ever.
    const Flows c = stats(d.h, d.tranche("COLLAT"));
    ASSERT_GT(c.n, 12);
    EXPECT_NEAR(c.qsi[1], w * c.interest[1], 1e-6);
    for (int k = 1; k <= c.n; ++k) {
        SCOPED_TRACE("COLLAT period " + std::to_string(k));
        if (k > 1) {
            EXPECT_NEAR(c.qsi[(size_t)k], c.interest[(size_t)k], 1e-6);
        }
        EXPECT_NEAR(c.oid[(size_t)k], c.cashflow[(size_t)k] - c.qsi[(size_t)k] + c.pv[(size_t)k] - c.pv[(size_t)k - 1],
                    1e-4);
        EXPECT_NEAR(c.total[(size_t)k], c.qsi[(size_t)k] + c.oid[(size_t)k], 1e-6);
    }
}

TEST(TaxRun, ResidualTakesTheCollateralIncomeLessTheBondsShiftedByItsDays)
{
    TaxRunDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_error();
    ASSERT_EQ(d.run(), 0) << d.msg();
    const int r = d.tranche("R");
    // Each bond accrues 10 days more at the settlement than the residual
    // (dated 1 and 11 January; settled 10 February: 39 and 29 days): a
    // third of each later period's income moves on to the next period; in
    // the first period the share is 10 of the bond's own 39 days. The
    // collateral accrues 15 days (from its own pay cycle), 14 fewer than
    // the residual: 14/30 of each later period's income moves back one
    // period, none of the first.
    auto accr = [&](int t) { return d.h->qelm_cmop->cmo_vtranches[t]->t_settle_accr_days; };
    ASSERT_EQ(accr(d.tranche("A")), 39);
    ASSERT_EQ(accr(d.tranche("B")), 39);
    ASSERT_EQ(accr(r), 29);
    ASSERT_EQ(accr(d.tranche("COLLAT")), 15);
    const Flows a = stats(d.h, d.tranche("A")), b = stats(d.h, d.tranche("B"));
    const Flows col = stats(d.h, d.tranche("COLLAT"));
    const int len = d.h->qelm_cmop->cmo_max_cf_vectsize + 21;
    std::vector<double> V((size_t)len, 0.0);
    // Moves share `back` of period k's income to k - 1 and `on` to k + 1.
    auto shift = [&](const Flows &g, double sign, double back, double on, double on_first) {
        for (int k = g.n; k >= 1; --k) {
            const double bk = k == 1 ? 0.0 : back, fw = k == 1 ? on_first : on;
            V[(size_t)k - 1] += sign * bk * g.total[(size_t)k];
            V[(size_t)k] += sign * (1 - bk - fw) * g.total[(size_t)k];
            V[(size_t)k + 1] += sign * fw * g.total[(size_t)k];
        }
    };
    shift(a, -1.0, 0.0, 1.0 / 3.0, 10.0 / 39.0);
    shift(b, -1.0, 0.0, 1.0 / 3.0, 10.0 / 39.0);
    shift(col, 1.0, 14.0 / 30.0, 0.0, 0.0);

    const Flows res = stats(d.h, r);
    for (int k = 1; k <= res.n; ++k) {
        SCOPED_TRACE("R period " + std::to_string(k));
        EXPECT_NEAR(res.total[(size_t)k], V[(size_t)k], 1e-4 * (1 + std::fabs(V[(size_t)k])));
        EXPECT_EQ(res.qsi[(size_t)k], 0.0);
        EXPECT_EQ(res.oid[(size_t)k], 0.0);
    }
    // The collateral's income is not nothing, so the check has teeth.
    double sum = 0;
    for (int k = 1; k <= col.n; ++k) sum += std::fabs(col.total[(size_t)k]);
    EXPECT_GT(sum, 1000.0);
}

TEST(TaxRun, TaxRateTakesTheTaxOffTheCashFlows)
{
    TaxRunDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_error();
    ASSERT_EQ(d.run(), 0) << d.msg();
    const int a = d.tranche("A");
    const Flows before = stats(d.h, a);
    d.h->qelm_stats_tax_rate = 40.0;
    const Flows after = stats(d.h, a);
    for (int k = 1; k <= before.n; ++k) {
        SCOPED_TRACE("period " + std::to_string(k));
        EXPECT_NEAR(after.cashflow[(size_t)k], before.cashflow[(size_t)k] - 0.4 * before.total[(size_t)k], 1e-6);
    }
    d.h->qelm_stats_tax_rate = 0;
    const Flows again = stats(d.h, a);
    for (int k = 1; k <= before.n; ++k) EXPECT_DOUBLE_EQ(again.cashflow[(size_t)k], before.cashflow[(size_t)k]);
}

TEST(TaxRun, RequestsThatCannotBeFollowedAreRefused)
{
    TaxRunDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_error();
    ASSERT_EQ(d.run(), 0) << d.msg();
    // "COLLAT" takes its income from the trust of the surplus tranche; a
    // surplus tranche in no trust leaves nothing to follow.
    TRTAX *res = qelm_tranche_taxinfo(d.h, d.tranche("R"));
    ASSERT_NE(res, nullptr);
    TAX_TRUST *trust = res->trtax_trustp;
    res->trtax_trustp = nullptr;
    EXPECT_NE(qelm_stats(d.h, d.tranche("COLLAT"), 0, QELMPY_NONE, 0), 0);
    EXPECT_EQ(d.msg().rfind("Tranche COLLAT: the deal's surplus tranche is the residual of no tax trust", 0), 0u)
        << d.msg();
    res->trtax_trustp = trust;
    EXPECT_EQ(qelm_stats(d.h, d.tranche("COLLAT"), 0, QELMPY_NONE, 0), 0) << d.msg();

    // The tax index callback of the pricing run: an index without the
    // current subname is reported through the handle's error flag.
    cm_pptax_index_subname_fcn(d.h, 1);
    EXPECT_EQ(d.flag(), 99);
    EXPECT_EQ(d.msg(), "When calling for tax cashflows, make sure you are forecasting by subname by doing:"
                       "         qelmmiscp->qelmmisc_index_forecast_resolution = "
                       "QELMINDEX_BY_SUBNAME_RESOLUTION; before qelm_deal()");
}

TEST(TaxRun, RefusedSettings)
{
    TaxRunDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_error();
    double v[2] = {0.0, 6.0};
    struct Row {
        int type, n;
        QELM_INDEX_SET_FCN index;
    } rows[] = {
        {QELMSPDT_CPR, 0, nullptr},
        {QELMSPDT_PPMDL_PRICING, 1, nullptr},
        {QELMSPDT_PPMDL_PRICING, 0, [](QELM *, int) {}},
    };
    for (const Row &r : rows) {
        qelm_cashflows(d.h, 0, r.type, r.n, v, nullptr, r.index, QELMCFS_MEMSTORE, nullptr);
        EXPECT_NE(d.flag(), 0);
        EXPECT_EQ(d.msg().rfind("QELM_CASHFLOWS: currently, taxable CF must be run with settings: speed_type = "
                                "QELMSPDT_PPMDL_PRICING, n_speeds = 0, index_fcn = NULL",
                                0),
                  0u)
            << d.msg();
    }
}

} // namespace
