// Portfolios: carriers and tranches of the thin deal (tests/data/thin/)
// added on a monthly calendar and priced as one bond. The calendar deal is
// the thin deal itself (settlement 20200630, payments on the 25th from
// 20200725), run at 6 % CPR, so that the portfolio's periods are known
// dates; the end-to-end figures come from tests/data/portf/expected_figures.py.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/api/qelm_portf.h"
#include "engine/runtime/cmo.h"
#include "support/fixture_run.h"

namespace {

// A thin-deal handle after a run and the statistics of tranche A.
QELM *thin_calendar(testsupport::FixtureDeal &d)
{
    if (!d.h || d.run_cpr(6.0) != 0) return nullptr;
    if (qelm_stats(d.h, qelm_tranchenum(d.h, "A"), 0.0, QELMPY_YIELD, 5.5) != 0) return nullptr;
    return d.h;
}

struct Portfolio {
    PORTFMISC misc{};
    std::unique_ptr<testsupport::FixtureDeal> cal;
    PORTF *p = nullptr;
    explicit Portfolio(int save = 0)
    {
        misc.portfmisc_settle_date = 20200630;
        misc.portfmisc_pay_day = 25;
        misc.portfmisc_save_cfs = save;
        cal = std::make_unique<testsupport::FixtureDeal>("thin");
        QELM *h = thin_calendar(*cal);
        cal->h = nullptr; // the portfolio takes the handle over
        p = portf_init_with_internal(&misc, nullptr, h);
    }
    ~Portfolio()
    {
        qelm_portf_free(&p);
        free(misc.portfmisc_errmsg);
    }
    const double *v(int k) const { return p->portf_block.pfb_cf.pfcf_vects[k]; }
    int nper() const { return p->portf_block.pfb_cf.pfcf_nper; }
    std::string msg() const { return p->portf_errmsg ? p->portf_errmsg : ""; }
};

// Two carriers of three periods each, balances 110 then 100, 90, 80:
// monthly M (Jul, Aug, Sep 2020) and quarterly Q (Sep, Dec 2020, Mar 2021).
struct Carriers {
    QELM *m = nullptr, *q = nullptr;
    Carriers()
    {
        const int64_t md[4] = {20200630, 20200725, 20200825, 20200925};
        const int64_t qd[4] = {20200630, 20200925, 20201225, 20210325};
        const double p[4] = {0, 10, 10, 10}, bal[4] = {110, 100, 90, 80};
        const double mi[4] = {0, 1, 0.9, 0.8}, qi[4] = {0, 3, 2.7, 2.4};
        const double mcf[4] = {0, 11, 10.9, 10.8}, qcf[4] = {0, 13, 12.7, 12.4};
        m = qelm_portf_set_cfs(20200630, 3, md, p, mi, mcf, bal, "M", nullptr, 0.5, 101.0);
        q = qelm_portf_set_cfs(20200630, 3, qd, p, qi, qcf, bal, "Q", nullptr, 0.25, 9999999.0);
    }
    ~Carriers()
    {
        portf_free_dummy_qelmp(&m);
        portf_free_dummy_qelmp(&q);
    }
};

void expect_vect(const double *v, const std::vector<double> &want, const char *what)
{
    for (size_t j = 0; j < want.size(); j++) {
        SCOPED_TRACE(std::string(what) + " period " + std::to_string(j));
        EXPECT_NEAR(v[j], want[j], 1e-9);
    }
}

// M at face 2, then Q at face 1. By hand: M's flows fall in periods 1 to 3;
// Q's in 3, 6 and 9; Q's balance 110 is carried into periods 1 and 2 before
// its first payment, 100 into 3 to 5, 90 into 6 to 8, 80 at 9; M's balance
// ends with M at period 3 (balances are not end levels).
TEST(Portfolio, MonthlyAndQuarterlyCarriers)
{
    Portfolio pf;
    ASSERT_NE(pf.p, nullptr) << (pf.misc.portfmisc_errmsg ? pf.misc.portfmisc_errmsg : "");
    Carriers c;
    PORTFOLIO_COMPONENT *xm = qelm_portf_accum(pf.p, c.m, 2.0);
    ASSERT_NE(xm, nullptr) << pf.msg();
    EXPECT_EQ(pf.nper(), 3);
    PORTFOLIO_COMPONENT *xq = qelm_portf_accum(pf.p, c.q, 1.0);
    ASSERT_NE(xq, nullptr) << pf.msg();
    EXPECT_STREQ(xm->pfc_dealname, "M");
    EXPECT_STREQ(xq->pfc_trname, "PF_TRANCHE");
    EXPECT_EQ(xm->pfc_last_period, 3);
    EXPECT_EQ(xq->pfc_last_period, 9);
    EXPECT_EQ(pf.nper(), 9);
    EXPECT_EQ(pf.p->portf_block.pfb_ncomponents, 2);
    expect_vect(pf.v(0), {0, 20, 20, 30, 0, 0, 10, 0, 0, 10, 0}, "principal");
    expect_vect(pf.v(1), {0, 2, 1.8, 4.6, 0, 0, 2.7, 0, 0, 2.4, 0}, "interest");
    expect_vect(pf.v(2), {0, 22, 21.8, 34.6, 0, 0, 12.7, 0, 0, 12.4, 0}, "cash flow");
    expect_vect(pf.v(3), {330, 310, 290, 260, 100, 100, 90, 90, 90, 80, 0}, "balance");
    const int64_t *dates = pf.p->portf_block.pfb_cf.pfcf_dates;
    EXPECT_EQ(dates[0], 20200630);
    EXPECT_EQ(dates[1], 20200725);
    EXPECT_EQ(dates[9], 20210325);
    // 2 x 0.5 + 0.25 accrued; Q's money is absent.
    EXPECT_DOUBLE_EQ(pf.p->portf_block.pfb_cf.pfcf_accrued, 1.25);
    EXPECT_DOUBLE_EQ(pf.p->portf_block.pfb_cf.pfcf_money, 202.0);
}

// An end level (vector 13) of a component that ends first stays in the
// portfolio up to the last period of the longest, whichever is added first:
// M's 7 at period 3 is repeated in periods 4 to 9.
TEST(Portfolio, EndLevelsExtendToTheLongestComponent)
{
    for (bool m_first : {true, false}) {
        SCOPED_TRACE(m_first ? "M first" : "Q first");
        Portfolio pf;
        ASSERT_NE(pf.p, nullptr);
        Carriers c;
        double lev[4] = {0, 5, 6, 7};
        c.m->qelmt_vresults[13] = lev;
        QELM *order[2] = {m_first ? c.m : c.q, m_first ? c.q : c.m};
        for (QELM *s : order) ASSERT_NE(qelm_portf_accum(pf.p, s, 1.0), nullptr) << pf.msg();
        c.m->qelmt_vresults[13] = nullptr;
        EXPECT_EQ(pf.nper(), 9);
        expect_vect(pf.v(13), {0, 5, 6, 7, 7, 7, 7, 7, 7, 7, 0}, "end level");
    }
}

// Reinvestment: a flow paid on the 10th waits 15 days (30/360) for the
// portfolio's payment on the 25th: 2 x 11 x 6 / 1200 x 15 / 30 = 0.055.
TEST(Portfolio, ReinvestmentToThePortfolioPayment)
{
    Portfolio pf;
    ASSERT_NE(pf.p, nullptr);
    double rates[3] = {0, 6.0, 12.0};
    pf.p->portf_n_reinv_rates = 2;
    pf.p->portf_reinv_rates = rates;
    const int64_t d[3] = {20200630, 20200710, 20200810};
    const double p[3] = {0, 10, 10}, i[3] = {0, 1, 1}, cf[3] = {0, 11, 11}, bal[3] = {20, 10, 0};
    QELM *c = qelm_portf_set_cfs(20200630, 2, d, p, i, cf, bal, nullptr, nullptr, 0, 9999999.0);
    ASSERT_NE(qelm_portf_accum(pf.p, c, 2.0), nullptr) << pf.msg();
    portf_free_dummy_qelmp(&c);
    const double *reinv = pf.p->portf_block.pfb_cf.pfcf_reinv;
    // Period 2 takes the last rate, 12: 2 x 11 x 12 / 1200 x 15 / 30 = 0.11.
    expect_vect(reinv, {0, 0.055, 0.11, 0}, "reinvestment");
    expect_vect(pf.v(2), {0, 22.055, 22.11, 0}, "cash flow");
}

TEST(Portfolio, AdjustAndRemove)
{
    Portfolio pf(1);
    ASSERT_NE(pf.p, nullptr);
    Carriers c;
    PORTFOLIO_COMPONENT *xm = qelm_portf_accum(pf.p, c.m, 2.0);
    PORTFOLIO_COMPONENT *xq = qelm_portf_accum(pf.p, c.q, 1.0);
    ASSERT_TRUE(xm && xq) << pf.msg();
    // Q at face 3: its contribution triples.
    ASSERT_EQ(qelm_portf_adjust(pf.p, xq, 3.0), 0) << pf.msg();
    expect_vect(pf.v(3), {550, 530, 510, 460, 300, 300, 270, 270, 270, 240, 0}, "balance, Q x 3");
    // Q removed: the portfolio is M alone and ends with M.
    ASSERT_EQ(qelm_portf_adjust(pf.p, xq, 0.0), 0) << pf.msg();
    EXPECT_EQ(pf.nper(), 3);
    expect_vect(pf.v(3), {220, 200, 180, 160, 0, 0, 0, 0, 0, 0, 0}, "balance, M only");
    expect_vect(pf.v(0), {0, 20, 20, 20, 0, 0, 0, 0, 0, 0, 0}, "principal, M only");
    EXPECT_DOUBLE_EQ(pf.p->portf_block.pfb_cf.pfcf_accrued, 1.0);
    ASSERT_EQ(qelm_portf_adjust(pf.p, xm, 0.0), 0);
    EXPECT_EQ(pf.nper(), 0);
    EXPECT_EQ(qelm_portf_adjust(pf.p, nullptr, 1.0), 1);
    EXPECT_EQ(pf.msg(), "QELM_PORTF_ADJUST: Invalid PORTFOLIO_COMPONENT structure passed");
    EXPECT_EQ(qelm_portf_adjust(nullptr, xm, 1.0), 1);

    Portfolio unsaved;
    ASSERT_NE(unsaved.p, nullptr);
    PORTFOLIO_COMPONENT *x = qelm_portf_accum(unsaved.p, c.m, 1.0);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(qelm_portf_adjust(unsaved.p, x, 2.0), 1);
    EXPECT_EQ(unsaved.msg(), "QELM_PORTF_ADJUST: Component cashflows have not been saved. Cannot adjust.");
}

TEST(Portfolio, RefusedSources)
{
    Portfolio pf;
    ASSERT_NE(pf.p, nullptr);
    const int64_t late[2] = {20200630, 21200725}; // after period 1200 (20200725 + 1199 months = 21200625)
    const double z[2] = {0, 0}, bal[2] = {1, 0};
    QELM *far = qelm_portf_set_cfs(20200630, 1, late, z, z, z, bal, "FAR", nullptr, 0, 0);
    QELM *early = qelm_portf_set_cfs(20200629, 1, late, z, z, z, bal, "EARLY", nullptr, 0, 0);
    QELM *unrun = qelm_portf_set_cfs(20200630, 1, late, z, z, z, bal, "UNRUN", nullptr, 0, 0);
    unrun->qelm_run_state = 4;
    QELM bogus{};
    struct Row {
        QELM *src;
        const char *msg;
    } rows[] = {
        {far, "QELM_PORT_ACCUM: Deal FAR has cashflows which extend beyond allocated portfolio cashflow vector length"},
        {early, "QELM_PORT_ACCUM: Deal settle date (20200629) must not be earlier than the portfolio settle date "
                "(20200630)"},
        {unrun, "QELM_PORTF_ACCUM: Must call qelm_stats() on UNRUN prior to accumulating cashflows to portfolio"},
        {&bogus, "QELM_PORTF_ACCUM: Invalid QELM structure passed"},
        {nullptr, "QELM_PORTF_ACCUM: Invalid QELM structure passed"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.msg);
        EXPECT_EQ(qelm_portf_accum(pf.p, r.src, 1.0), nullptr);
        EXPECT_EQ(pf.msg(), r.msg);
    }
    EXPECT_EQ(pf.p->portf_block.pfb_ncomponents, 0);
    EXPECT_EQ(qelm_portf_accum(nullptr, far, 1.0), nullptr);
    portf_free_dummy_qelmp(&far);
    portf_free_dummy_qelmp(&early);
    portf_free_dummy_qelmp(&unrun);

    pf.p->portf_stats_py_mode = QELMPY_FORECASTED_CASHFLOWS;
    EXPECT_EQ(qelm_portf_stats(pf.p), 1);
    EXPECT_EQ(pf.msg(), "QELM_PORTF_STATS: portf_stats_py_mode set to invalid value QELMPY_FORECASTED_CASHFLOWS.");
    EXPECT_EQ(qelm_portf_stats(nullptr), 1);
}

TEST(Portfolio, SetUpRecordChecks)
{
    struct Row {
        int64_t settle;
        int pay_day;
        const char *msg;
    } rows[] = {
        {20201301, 25, "PORTF_VALIDATE_PORTFMISC: Invalid settlement date (20201301)"},
        {2020063, 25, "PORTF_VALIDATE_PORTFMISC: Invalid settlement date (2020063)"},
        {20200630, 0, "PORTF_VALIDATE_PORTFMISC: Invalid portfolio payment day (0). Must be between 1 and 31 inclusive."},
        {20200630, 32,
         "PORTF_VALIDATE_PORTFMISC: Invalid portfolio payment day (32). Must be between 1 and 31 inclusive."},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.msg);
        PORTFMISC m{};
        m.portfmisc_settle_date = r.settle;
        m.portfmisc_pay_day = r.pay_day;
        EXPECT_EQ(qelm_portf_init(&m, nullptr), nullptr);
        ASSERT_NE(m.portfmisc_errmsg, nullptr);
        EXPECT_STREQ(m.portfmisc_errmsg, r.msg);
        free(m.portfmisc_errmsg);
    }
    PORTFMISC ok{};
    ok.portfmisc_settle_date = 20200630;
    ok.portfmisc_pay_day = 31;
    EXPECT_EQ(portf_validate_portfmisc(&ok), 0);
    EXPECT_EQ(ok.portfmisc_errmsg, nullptr);
}

TEST(Portfolio, ResetRules)
{
    Portfolio pf;
    ASSERT_NE(pf.p, nullptr);
    Carriers c;
    ASSERT_NE(qelm_portf_accum(pf.p, c.m, 1.0), nullptr);
    struct Row {
        int64_t settle;
        int pay_day, save;
        const char *msg;
    } rows[] = {
        {20200629, 25, 0,
         "QELM_PORTF_RESET: Not allowed to change settlement date of existing portfolio if components have already "
         "been added"},
        {20200630, 25, 1,
         "QELM_PORTF_RESET: Unable to save component cashflows: previously added components were saved without "
         "cashflows."},
        {20200630, 20, 0,
         "QELM_PORTF_RESET: Cannot change portfolio payment day: previously added components were saved without "
         "cashflows."},
        {20200630, 40, 0, "PORTF_VALIDATE_PORTFMISC: Invalid portfolio payment day (40). Must be between 1 and 31 "
                          "inclusive."},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.msg);
        PORTFMISC m{};
        m.portfmisc_settle_date = r.settle;
        m.portfmisc_pay_day = r.pay_day;
        m.portfmisc_save_cfs = r.save;
        EXPECT_EQ(qelm_portf_reset(pf.p, &m), 1);
        EXPECT_EQ(pf.msg(), r.msg);
        EXPECT_EQ(m.portfmisc_errmsg, nullptr);
    }
    EXPECT_EQ(qelm_portf_reset(nullptr, &pf.misc), 1);
    // The same calendar: accepted, the flows kept.
    PORTFMISC same{};
    same.portfmisc_settle_date = 20200630;
    same.portfmisc_pay_day = 25;
    EXPECT_EQ(qelm_portf_reset(pf.p, &same), 0) << pf.msg();
    EXPECT_EQ(pf.nper(), 3);
    EXPECT_NEAR(pf.v(3)[1], 100.0, 1e-12);
}

// Tranches A and B of the thin deal, each from its own statistics call on
// the whole tranche, held at 0.5 and 0.25: expected_figures.py here.
TEST(Portfolio, ThinTranchesPricedAsOneBond)
{
    Portfolio pf;
    ASSERT_NE(pf.p, nullptr);
    testsupport::FixtureDeal d("thin");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    ASSERT_EQ(qelm_stats(d.h, qelm_tranchenum(d.h, "A"), 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
    PORTFOLIO_COMPONENT *xa = qelm_portf_accum(pf.p, d.h, 0.5);
    ASSERT_NE(xa, nullptr) << pf.msg();
    ASSERT_EQ(qelm_stats(d.h, qelm_tranchenum(d.h, "B"), 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
    PORTFOLIO_COMPONENT *xb = qelm_portf_accum(pf.p, d.h, 0.25);
    ASSERT_NE(xb, nullptr) << pf.msg();
    EXPECT_STREQ(xa->pfc_trname, "A");
    EXPECT_STREQ(xb->pfc_trname, "B");
    EXPECT_STREQ(xb->pfc_dealname, "TEST1");
    EXPECT_EQ(pf.nper(), 355);
    struct Per {
        int k;
        double prin, intr, bal;
    } pers[] = {
        {1, 29276.802639, 17187.500000, 3720723.197361},
        {2, 29125.413760, 17053.314655, 3691597.783601},
        {4, 28824.968197, 16787.021992, 3633798.011789},
        {355, 2295.006743, 10.518781, 0.0},
    };
    EXPECT_NEAR(pf.v(3)[0], 3750000.0, 0.01);
    for (const Per &r : pers) {
        SCOPED_TRACE("period " + std::to_string(r.k));
        EXPECT_NEAR(pf.v(0)[r.k], r.prin, 1e-5);
        EXPECT_NEAR(pf.v(1)[r.k], r.intr, 1e-5);
        EXPECT_NEAR(pf.v(3)[r.k], r.bal, 1e-5);
    }
    pf.p->portf_stats_py_mode = QELMPY_YIELD;
    pf.p->portf_stats_py_value = 5.5;
    ASSERT_EQ(qelm_portf_stats(pf.p), 0) << pf.msg();
    EXPECT_EQ(pf.p->portf_stats_done, 1);
    const QELM *r = pf.p->portf_qelmp;
    EXPECT_STREQ(r->qelm_dealname, "PORTFOLIO");
    EXPECT_EQ(r->qelmt_matures, 355);
    EXPECT_NEAR(r->qelmt_wal, 8.3989153921, 1e-6);
    EXPECT_NEAR(r->qelmt_fullprice, 3766713.544373, 0.01);
    // Mode 0 prices at the components' own money: each tranche's full price
    // at 5.5, so the portfolio's yield is 5.5 again.
    EXPECT_NEAR(pf.p->portf_block.pfb_cf.pfcf_money, 3766713.544373, 0.01);
    pf.p->portf_stats_py_mode = 0;
    ASSERT_EQ(qelm_portf_stats(pf.p), 0) << pf.msg();
    EXPECT_NEAR(r->qelmt_yield, 5.5, 1e-6);
    // The portfolio's dates read through the result handle.
    EXPECT_EQ(qelm_tr_month2date(pf.p->portf_qelmp, 1, 3), 20200925);
    // A change of the flows clears the statistics mark.
    Carriers c;
    ASSERT_NE(qelm_portf_accum(pf.p, c.m, 1.0), nullptr);
    EXPECT_EQ(pf.p->portf_stats_done, 0);
}

// The portfolio's own internal deal, opened from memory, and the deal
// that replaces it when the payment day changes.
TEST(Portfolio, InitBuildsItsInternalDeal)
{
    PORTFMISC m{};
    m.portfmisc_settle_date = 20200615;
    m.portfmisc_pay_day = 25;
    PORTF *p = qelm_portf_init(&m, nullptr);
    const std::string msg = m.portfmisc_errmsg ? m.portfmisc_errmsg : "";
    free(m.portfmisc_errmsg);
    ASSERT_NE(p, nullptr) << msg;
    // Settlement on the 15th, payments on the 25th: the first on 20200625.
    EXPECT_EQ(qelm_tr_month2date(p->portf_qelmp, 1, 1), 20200625);
    EXPECT_EQ(qelm_tr_month2date(p->portf_qelmp, 1, 2), 20200725);
    // The deal date calls of the result handle, which has no deal of its
    // own, read the internal deal's clock: month 0 is the settlement, month
    // 2 the second payment on the 25th, and 20200725 lies in month 2.
    EXPECT_EQ(qelm_month2date(p->portf_qelmp, 0), 20200615);
    EXPECT_EQ(qelm_month2date(p->portf_qelmp, 2), 20200725);
    EXPECT_EQ(qelm_date2month(p->portf_qelmp, 20200725), 2);
    const char *text = qelm_fmtdate(p->portf_qelmp, 1, 0);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "20200625");
    EXPECT_EQ(p->portf_block.pfb_internal_qelmp->qelm_run_state, 5);
    // The internal deal's master collateral line is an FHLMC line with the
    // number 45: the deal's reader takes FHLMC (agency code 2) and 45 as the
    // deal's payment delay days.
    const CMO *dealp = p->portf_block.pfb_internal_qelmp->qelm_cmop;
    ASSERT_NE(dealp, nullptr);
    EXPECT_EQ(dealp->cmo_master_agency, 2);
    EXPECT_EQ(dealp->cmo_pay_delay_days, 45);
    // A new payment day, with no component yet, replaces the internal deal:
    // settlement on the 15th and payments on the 10th give 20200710 first.
    PORTFMISC r = m;
    r.portfmisc_errmsg = nullptr;
    r.portfmisc_pay_day = 10;
    const QELM *before = p->portf_block.pfb_internal_qelmp;
    ASSERT_EQ(qelm_portf_reset(p, &r), 0) << (p->portf_errmsg ? p->portf_errmsg : "");
    EXPECT_NE(p->portf_block.pfb_internal_qelmp, before);
    EXPECT_EQ(qelm_tr_month2date(p->portf_block.pfb_internal_qelmp, 1, 1), 20200710);
    EXPECT_EQ(qelm_tr_month2date(p->portf_block.pfb_internal_qelmp, 1, 2), 20200810);
    free(r.portfmisc_errmsg);
    qelm_portf_free(&p);
    EXPECT_EQ(p, nullptr);
}

} // namespace
