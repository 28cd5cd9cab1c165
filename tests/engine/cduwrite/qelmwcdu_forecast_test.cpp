// qelm_forecast_cdu on the thin deal of tests/data/thin/ at 6 % CPR: the
// update of September 2020 (three months after the deal's June update)
// against tests/data/fcdu/expected_figures.py, the handle and the pools
// put back, the forward run's results kept, a date not after the update,
// the stop hook, and a failing write; and on tests/data/fcduwo/ the pool
// lines' formulas written with their values of the month. The sections
// between the tranche factors and the collateral are the stand-ins of
// tests/support/, but for the forecasts written whole and opened again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include "engine/cduwrite/qelmwcdu.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoutil.h"
#include "support/fileio.h"
#include "support/fixture_run.h"
#include "support/tempdir.h"
#include "support/thin_figures.h"
#include "support/wcdu_sections_double.h"

namespace {

using testsupport::slurp;

// expected_figures.py --cpr 6 --months 3
constexpr double kPoolFactor = 0.932524595997229;
constexpr double kTrancheA = 5325245.959972;
// ... and A's statistics at 5.5 % of the run on from the forecast month.
constexpr double kFullA = 5342324.533215, kAccruedA = 23593.798073, kWalA = 4.687334561;

struct HandleFields {
    int offset, vect_default, conv2pmt, till_end, flag, months_ahead, qa, yymm;
    void *fcn;
    long asof;
    explicit HandleFields(const QELM *h)
        : offset(h->qelm_collat_write_offset), vect_default(h->qelm_select_qelmt_vect_default),
          conv2pmt(h->qelm_cashflows_force_conv2pmt), till_end(h->qelm_run_asset_cf_till_end),
          flag(h->qelm_info_1period_flag), months_ahead(h->qelm_months_ahead), qa(h->qelm_cduqa_type),
          yymm(h->qelm_cdu_yymm), fcn(h->qelm_info_1period_fcn), asof(h->qelm_asof_paydate)
    {
    }
    void expect_same(const QELM *h) const
    {
        EXPECT_EQ(h->qelm_collat_write_offset, offset);
        EXPECT_EQ(h->qelm_select_qelmt_vect_default, vect_default);
        EXPECT_EQ(h->qelm_cashflows_force_conv2pmt, conv2pmt);
        EXPECT_EQ(h->qelm_run_asset_cf_till_end, till_end);
        EXPECT_EQ(h->qelm_info_1period_flag, flag);
        EXPECT_EQ(h->qelm_months_ahead, months_ahead);
        EXPECT_EQ(h->qelm_cduqa_type, qa);
        EXPECT_EQ(h->qelm_cdu_yymm, yymm);
        EXPECT_EQ(h->qelm_info_1period_fcn, fcn);
        EXPECT_EQ(h->qelm_asof_paydate, asof);
    }
};

struct PoolFields {
    double coupon, curpmt, surv;
    int teaser;
    explicit PoolFields(const POOL_INFO *p)
        : coupon(p->pi_coupon), curpmt(p->pi_curpmt), surv(p->pi_servp ? p->pi_servp->cmpiserv_init_surv_scale : -1),
          teaser(p->pi_armp ? p->pi_armp->arm_teaser : -1)
    {
    }
    void expect_same(const POOL_INFO *p) const
    {
        EXPECT_DOUBLE_EQ(p->pi_coupon, coupon);
        EXPECT_DOUBLE_EQ(p->pi_curpmt, curpmt);
        EXPECT_DOUBLE_EQ(p->pi_servp ? p->pi_servp->cmpiserv_init_surv_scale : -1, surv);
        EXPECT_EQ(p->pi_armp ? p->pi_armp->arm_teaser : -1, teaser);
    }
};

struct ForecastDeal : testsupport::FixtureDeal {
    ForecastDeal() : FixtureDeal("thin")
    {
        sections.real_collateral = true;
        // The assumptions the forecast runs under; the handle keeps the
        // host's speed vector, so it lives as long as the deal.
        if (h) qelm_cashflows(h, 0, QELMSPDT_CPR, 1, speeds, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    }
    double speeds[2] = {0.0, 6.0};
    testsupport::WcduSections sections;
    std::string forecast(const std::string &dir, long date)
    {
        const char *r = qelm_forecast_cdu(h, dir.c_str(), date);
        return r ? r : "";
    }
};

TEST(ForecastCdu, ThreeMonthsAheadAtSixPercent)
{
    ForecastDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
    const HandleFields before(d.h);
    POOL_INFO *pip = d.c->cmo_mpip;
    ASSERT_NE(pip, nullptr);
    const PoolFields pool_before(pip);
    testsupport::TempDir dir;
    ASSERT_EQ(d.forecast(dir.path(), 20200915), "");
    before.expect_same(d.h);
    pool_before.expect_same(pip);
    const std::string file = slurp(dir / "2009/test1.cdu");
    ASSERT_FALSE(file.empty());
    // The pool line's factor: the balance after three periods over the
    // original balance.
    const size_t at = file.find("\nM      POOL1  FNMA ");
    ASSERT_NE(at, std::string::npos) << file;
    std::istringstream line(file.substr(at + 1, file.find('\n', at + 1) - at - 1));
    std::string letter, pnum, agency, prefix, coupon, factor;
    line >> letter >> pnum >> agency >> prefix >> coupon >> factor;
    EXPECT_NEAR(strtod(factor.c_str(), nullptr), kPoolFactor, 1e-8) << file;
    // The forward run's results stay: tranche A after the third period.
    cm_read_tranche_extended(d.c, 1, d.c->cmo_first_curper + 2, 0, 1.0);
    EXPECT_NEAR(d.c->cmo_dskiot[3], kTrancheA, 0.01);
}

TEST(ForecastCdu, ADateNotAfterTheUpdateChangesNothing)
{
    ForecastDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    const HandleFields before(d.h);
    testsupport::TempDir dir;
    for (long date : {20200615L, 20200501L}) {
        SCOPED_TRACE(date);
        EXPECT_EQ(d.forecast(dir.path(), date), "CDU date forecasted must be later than existing CDU date");
        before.expect_same(d.h);
        struct stat st;
        EXPECT_NE(stat((dir / "2006").c_str(), &st), 0) << "no directory made";
    }
}

TEST(ForecastCdu, TheStopHook)
{
    QELM top{}, child{};
    top.qelm_months_ahead = child.qelm_months_ahead = 5;
    child.qelm_parent_qelmp = &top;
    struct Row {
        QELM *h;
        int period, stage, expected;
    } rows[] = {{&top, 5, 1, 1}, {&top, 6, 1, 1}, {&top, 4, 1, 0}, {&top, 5, 2, 0},
                {&top, 5, 4, 0}, {&child, 5, 1, 0}, {&child, 9, 1, 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.period) + " stage " + std::to_string(r.stage));
        EXPECT_EQ(qelm_forecast_cdu_info_1period_fcn(r.h, 20200925, r.period, 1, r.stage), r.expected);
    }
}

// A write that fails in its middle: the error text comes back, and the
// handle and the pools are as before (the pools converted for the write
// are put back).
TEST(ForecastCdu, AFailingWritePutsEverythingBack)
{
    ForecastDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    const HandleFields before(d.h);
    POOL_INFO *pip = d.c->cmo_mpip;
    ASSERT_NE(pip, nullptr);
    // A servicing record with no survival scale (0): it must stay 0.
    CMO_PISERV_INFO *sp = cm_pip_servp(d.c, pip);
    ASSERT_NE(sp, nullptr);
    sp->cmpiserv_init_surv_scale = 0.0;
    const PoolFields pool_before(pip);
    d.sections.fail_in = "misc";
    testsupport::TempDir dir;
    EXPECT_EQ(d.forecast(dir.path(), 20200915).rfind("section failed", 0), 0u);
    before.expect_same(d.h);
    pool_before.expect_same(pip);
    struct stat st;
    EXPECT_NE(stat((dir / "2009/test1.cdu").c_str(), &st), 0) << "no file left";
    // And a forecast that succeeds leaves the unset survival scale unset.
    d.sections.fail_in.clear();
    ASSERT_EQ(d.forecast(dir.path(), 20200915), "");
    pool_before.expect_same(pip);
}

// The forecast written whole and opened again from its directory as the
// deal's only update: the pool's factor and the tranches' balances are the
// script's after three periods, and a 6 % CPR run from there pays the
// thin deal's run from its fourth period on (figures_cpr6_mode1.txt), with
// the statistics of A the script gives for that run.
TEST(ForecastCdu, TheForecastReopensAndRunsOn)
{
    ForecastDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    d.sections.real_sections = true;
    testsupport::TempDir dir;
    ASSERT_EQ(d.forecast(dir.path(), 20200915), "");
    const std::string text = slurp(dir / "2009/test1.cdu");
    ASSERT_FALSE(text.empty());

    QELMMISC misc{};
    qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
    const std::string dirs = std::string(TEST_DATA_DIR) + "/thin/cdi " + dir.path();
    QELM *h2 = qelm_deal(&misc, dirs.c_str(), "TEST1", 1, 20200930, 0, 0, nullptr, nullptr);
    ASSERT_NE(h2, nullptr) << (misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "") << "\n" << text;
    h2->qelm_return_if_error = 1;
    CMO *c2 = h2->qelm_cmop;
    EXPECT_EQ(c2->cmo_latest_cdu_date, 20200901);
    ASSERT_NE(c2->cmo_mpip, nullptr);
    EXPECT_NEAR(c2->cmo_mpip->pi_factors[0], kPoolFactor, 1e-9);
    EXPECT_NEAR(cmo_blockno_p(c2, 1)->pb_balance, kTrancheA, 0.01);
    EXPECT_NEAR(cmo_blockno_p(c2, 2)->pb_balance, 4000000.0, 0.01);
    // The tranches' factors over their faces at issue (6,000,000 and 4,000,000).
    EXPECT_NEAR(c2->cmo_vtranches[1]->t_factor, kTrancheA / 6000000.0, 1e-9);
    EXPECT_NEAR(c2->cmo_vtranches[2]->t_factor, 1.0, 1e-12);

    double v[2] = {0.0, 6.0};
    qelm_cashflows(h2, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(c2)->cmoerr_errflag, 0) << cm_cmoerrp(c2)->cmoerr_msgbuf;
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6_mode1.txt");
    const char *names[2] = {"A", "B"};
    for (int t = 1; t <= 2; t++) {
        const testsupport::Expected &e = fig.tr.at(names[t - 1]);
        auto on = [](const std::vector<double> &v) { return std::vector<double>(v.begin() + 3, v.end()); };
        testsupport::expect_tranche_flows(c2, t, on(e.principal), on(e.interest), on(e.balance));
    }
    ASSERT_EQ(qelm_stats(h2, 1, 0.0, QELMPY_YIELD, 5.5), 0) << cm_cmoerrp(c2)->cmoerr_msgbuf;
    EXPECT_NEAR(h2->qelmt_fullprice, kFullA, 0.01);
    EXPECT_NEAR(h2->qelmt_accrued, kAccruedA, 0.01);
    EXPECT_NEAR(h2->qelmt_wal, kWalA, 1e-6);
    qelm_free(&h2);
    testsupport::release_misc_texts(misc);
}

// A credit enhancement's state in an update file is the deal's at the
// month written: the financial guaranty of tests/data/fgforecast/ earns on
// its accumulated payout, so an update written ahead carries the payout of
// the forecast month (expected_figures.py), one written for the update
// month after a run the update's own 1234.56. The guaranty's row of the
// credit distributions reports the same payout as its current balance.
TEST(ForecastCdu, ACreditCarriesItsPayoutOfTheMonthWritten)
{
    struct Case {
        long date; // 0: the update month itself, written after a full run
        const char *yymm;
        const char *payout;
    } cases[] = {
        {20200715, "2007", "1236.62"},
        {20200915, "2009", "1240.74"},
        {0, "2006", "1234.56"},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.yymm);
        // With the pseudo tranches, so that the guaranty has its row.
        testsupport::FixtureDeal d("fgforecast", "TEST1", 1, 20200630, nullptr, nullptr,
                                   [](QELMMISC *m) { m->qelmmisc_make_collat_tranche = 1; });
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        testsupport::WcduSections sections;
        sections.real_sections = true;
        double speeds[2] = {0.0, 6.0};
        qelm_cashflows(d.h, 0, QELMSPDT_CPR, 1, speeds, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        testsupport::TempDir dir;
        if (cs.date) {
            const char *r = qelm_forecast_cdu(d.h, dir.path().c_str(), cs.date);
            ASSERT_EQ(std::string(r ? r : ""), "");
        } else {
            ASSERT_EQ(qelm_write_cdu(d.h, nullptr, dir.path().c_str(), nullptr, nullptr, nullptr), 0) << d.msg();
        }
        const std::string file = slurp(dir / (std::string(cs.yymm) + "/test1.cdu"));
        const std::string line =
            std::string("  FINANCIAL_GUARANTY FG STARTING_BALANCE 0.00 TOTAL_PAYOUT_ACCUM ") + cs.payout + "\n";
        EXPECT_NE(file.find(line), std::string::npos) << file;
        // The row: the name, then Cur$Reinv .. Withd$Excess and Cur$Bal.
        const size_t at = file.find("\n  FG ");
        ASSERT_NE(at, std::string::npos) << file;
        std::istringstream row(file.substr(at + 1, file.find('\n', at + 1) - at - 1));
        std::string name, v[6];
        row >> name >> v[0] >> v[1] >> v[2] >> v[3] >> v[4] >> v[5];
        EXPECT_EQ(v[5], cs.payout) << file;
    }
}

// A formula on a pool line carries its value of the month written
// (tests/data/fcduwo/, expected_figures.py): two whole loans, POOL1 with a
// servicing fee and POOL2 with a gross rate that move with the loan's age,
// and (in TEST2) a swap C1 on POOL1 whose rate does too, run at 6 % CPR and
// written one and three months after their June update.
// POOL1's WAC stays the gross rate the loan keeps. The update month itself,
// written after the run, keeps the loans' own values. The September file
// opened again gives POOL1 the fee of its month under the same gross rate,
// and POOL2 the gross rate of its month (TEST1 only: the collateral reader
// takes no ":SEASONED" after the date of a swap's line). An ARM loan's
// gross rate stays too, with the fee of its month.
TEST(ForecastCdu, FormulasCarryTheirValuesOfTheMonthWritten)
{
    // The rates follow the head; the fee formula follows the factor and the
    // original balance, then the second fee and REMTERM:AGE.
    struct Case {
        long date; // 0: the update month, written after the run
        const char *yymm, *pool1_rate, *pool1_fee, *pool2_rate, *swap_rate;
    } cases[] = {
        {20200715, "2007", " WAC  5.6475 ", " 6234567.89 ((0.21 + 0.0125 * LOAN(\"AGE\"))); INIT  0.285000000000  0.2500 354:6",
         " WAC ((5.6 + 0.015 * LOAN(\"AGE\"))); INIT  5.690000000000 ",
         " (((2.5 + 0.02 * LOAN(\"AGE\"))); INIT  2.620000000000 "},
        {20200915, "2009", " WAC  5.6475 ", " 6234567.89 ((0.21 + 0.0125 * LOAN(\"AGE\"))); INIT  0.310000000000  0.2500 352:8",
         " WAC ((5.6 + 0.015 * LOAN(\"AGE\"))); INIT  5.720000000000 ",
         " (((2.5 + 0.02 * LOAN(\"AGE\"))); INIT  2.660000000000 "},
        {0, "2006", " WAC  5.6475 ", " 6234567.89 ((0.21 + 0.0125 * LOAN(\"AGE\"))); INIT  0.272500000000  0.2500 355:5",
         nullptr, " (((2.5 + 0.02 * LOAN(\"AGE\"))); INIT  2.600000000000 "},
    };
    for (const Case &cs : cases) {
        for (const char *deal : {"TEST1", "TEST2"}) {
            SCOPED_TRACE(std::string(cs.yymm) + " " + deal);
            testsupport::FixtureDeal d("fcduwo", deal);
            ASSERT_NE(d.h, nullptr) << d.open_msg();
            testsupport::WcduSections sections;
            sections.real_sections = true;
            ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
            testsupport::TempDir dir;
            if (cs.date) {
                const char *r = qelm_forecast_cdu(d.h, dir.path().c_str(), cs.date);
                ASSERT_EQ(std::string(r ? r : ""), "");
            } else {
                ASSERT_EQ(qelm_write_cdu(d.h, nullptr, dir.path().c_str(), nullptr, nullptr, nullptr), 0) << d.msg();
            }
            const bool swap = std::string(deal) == "TEST2";
            const std::string file = slurp(dir / (std::string(cs.yymm) + (swap ? "/test2.cdu" : "/test1.cdu")));
            auto line_of = [&](const char *head) {
                const size_t at = file.find(head);
                return at == std::string::npos ? std::string() : file.substr(at + strlen(head), file.find('\n', at + 1) - at - strlen(head));
            };
            const std::string pool1 = line_of("\nM      POOL1    WL 00"), pool2 = line_of("\nM      POOL2    WL 00");
            EXPECT_EQ(pool1.rfind(cs.pool1_rate, 0), 0u) << file;
            EXPECT_NE(pool1.find(cs.pool1_fee), std::string::npos) << file;
            if (cs.pool2_rate) {
                EXPECT_EQ(pool2.rfind(cs.pool2_rate, 0), 0u) << file;
            }
            if (swap) {
                EXPECT_EQ(line_of("\nD         C1   CPS   ").rfind(cs.swap_rate, 0), 0u) << file;
                continue;
            }
            if (cs.date != 20200915) continue;

            QELMMISC misc{};
            qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
            const std::string dirs = std::string(TEST_DATA_DIR) + "/fcduwo/cdi " + dir.path();
            QELM *h2 = qelm_deal(&misc, dirs.c_str(), "TEST1", 1, 20200930, 0, 0, nullptr, nullptr);
            ASSERT_NE(h2, nullptr) << (misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "") << "\n" << file;
            h2->qelm_return_if_error = 1;
            // Read back as gross rates with the fees of September netted off.
            const POOL_INFO *p1 = h2->qelm_cmop->cmo_mpip;
            ASSERT_NE(p1, nullptr);
            const POOL_INFO *p2 = p1->pi_nextp;
            ASSERT_NE(p2, nullptr);
            EXPECT_EQ(p1->pi_coupon_type, 1);
            EXPECT_NEAR(p1->pi_servfee, 0.31, 1e-12);
            EXPECT_NEAR(p1->pi_coupon, 5.3375, 1e-12);
            EXPECT_NEAR(p2->pi_coupon, 5.47, 1e-12);
            qelm_free(&h2);
            testsupport::release_misc_texts(misc);
        }
    }

    // TEST3, an ARM loan given gross at 4.625 (until its first reset in
    // August) under the fee formula 0.375 + 0.002 x AGE, written for July.
    testsupport::FixtureDeal d("fcduwo", "TEST3");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    testsupport::WcduSections sections;
    sections.real_sections = true;
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    testsupport::TempDir dir;
    const char *r = qelm_forecast_cdu(d.h, dir.path().c_str(), 20200715);
    ASSERT_EQ(std::string(r ? r : ""), "");
    const std::string file = slurp(dir / "2007/test3.cdu");
    const size_t at = file.find("\nM       ARM1    WL 00 WAC  4.625 ");
    ASSERT_NE(at, std::string::npos) << file;
    const std::string line = file.substr(at, file.find('\n', at + 1) - at);
    EXPECT_NE(line.find(" 10000000.00 ((0.375 + 0.002 * LOAN(\"AGE\"))); INIT  0.387000000000  0.3750 354:6"),
              std::string::npos)
        << line;
}

} // namespace
