// The thin deal (tests/data/thin/, TEST1) under speeds that change from
// period to period, through qelm_deal, qelm_cashflows and qelm_stats:
// a CPR vector (6 % for twelve months, then 10 %), 100 PSA, and 150 PSA
// with defaults at 1 CDR lost in full, which the thin deal, an agency
// pass-through that models no losses, does not take, against the
// independent script
// tests/data/speeds/expected_figures.py (its output in figures_vcpr.txt,
// figures_psa100.txt and figures_psa150_cdr1.txt). Nothing expected here
// is computed by the engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/results/cmodskio.h"
#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/fixture_run.h"
#include "support/thin_figures.h"
#include "support/thin_variant.h"

namespace {

using testsupport::Expected;
using testsupport::Figures;
using testsupport::read_figures;

// The thin deal at its update month.
struct Thin : testsupport::FixtureDeal {
    Thin() : FixtureDeal("thin") {}
};

// The thin deal with its pool as private whole loans, which take defaults,
// in a deal that models no losses.
struct ThinWl : testsupport::ThinVariant {
    ThinWl()
        : ThinVariant(testsupport::with_wl_pool(testsupport::thin_text("cdi/test1.cdi")),
                      testsupport::with_wl_pool(testsupport::thin_text("cdu/2006/test1.cdu")))
    {
        if (h) h->qelm_return_if_error = 1;
    }
    std::string msg() const { return cm_cmoerrp(h->qelm_cmop)->cmoerr_msgbuf; }
};

TEST(SpeedsRun, ThinDealUnderSpeedsThatChangeByPeriod)
{
    // vspeeds is 1-based: entry 0 is not read.
    std::vector<double> vcpr(14, 6.0);
    vcpr[13] = 10.0;
    std::vector<double> psa = {0.0, 100.0}, psa150 = {0.0, 150.0};
    // Defaults: the calculator's constant CDR (type 2), liquidated in the
    // month of default with nothing recovered (severity 100 %). The thin
    // deal's pool is an agency pool, which takes no defaults: the run's
    // figures are those of the speed alone.
    std::vector<double> cdr = {0.0, 1.0}, sev = {0.0, 100.0};
    struct Case {
        const char *file;
        int speed_type;
        std::vector<double> *v;
        double cdr; // 0: no defaults
    } cases[] = {{"figures_vcpr.txt", QELMSPDT_CPR, &vcpr, 0.0},
                 {"figures_psa100.txt", QELMSPDT_PSA, &psa, 0.0},
                 {"figures_psa150_cdr1.txt", QELMSPDT_PSA, &psa150, 1.0}};
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.file);
        const Figures fig = read_figures(cs.file, "speeds");
        Thin d;
        ASSERT_NE(d.h, nullptr);
        if (cs.cdr > 0) {
            CFASSUM &a = d.h->qelm_cfassum;
            a.cfa_loss_type = 2;
            a.cfa_loss_n_defaults = 1;
            a.cfa_loss_vdefaults = cdr.data();
            a.cfa_loss_n_severity = 1;
            a.cfa_loss_vseverity = sev.data();
        }
        qelm_cashflows(d.h, 0, cs.speed_type, (int)cs.v->size() - 1, cs.v->data(), nullptr, nullptr,
                       QELMCFS_MEMSTORE, nullptr);
        CMO *c = d.h->qelm_cmop;
        ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << d.msg();
        const char *names[2] = {"A", "B"};
        for (int t = 1; t <= 2; t++) {
            SCOPED_TRACE(names[t - 1]);
            const Expected &e = fig.tr.at(names[t - 1]);
            ASSERT_EQ(e.interest.size(), 355u);
            double life_int = 0, life_prin = 0;
            for (size_t k = 0; k < e.interest.size(); k++) {
                cm_read_tranche_extended(c, t, c->cmo_first_curper + (int)k, 0, 1.0);
                const double *r = c->cmo_dskiot;
                ASSERT_NEAR(r[1], e.interest[k], 0.01) << "period " << k + 1;
                ASSERT_NEAR(r[0], e.principal[k], 0.01) << "period " << k + 1;
                ASSERT_NEAR(r[3], e.balance[k], 0.01) << "period " << k + 1;
                life_int += r[1];
                life_prin += r[0];
            }
            EXPECT_NEAR(life_int, fig.life.at(std::string(names[t - 1]) + "_interest"), 0.01);
            EXPECT_NEAR(life_prin, fig.life.at(std::string(names[t - 1]) + "_principal"), 0.01);
            ASSERT_EQ(qelm_stats(d.h, t, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
            EXPECT_NEAR(d.h->qelmt_fullprice, e.full, 0.01);
            EXPECT_NEAR(d.h->qelmt_accrued, e.accrued, 0.01);
            EXPECT_NEAR(d.h->qelmt_price100, e.clean100, 1e-6);
            EXPECT_NEAR(d.h->qelmt_wal, e.wal, 1e-6);
            EXPECT_NEAR(d.h->qelmt_moddur, e.moddur, 1e-6);
            EXPECT_NEAR(d.h->qelmt_convexity, e.convexity, 1e-6);
        }
    }
}

// The host's messages of one run that name the default assumptions; every
// message is dropped, so that the run goes on.
struct HostMessages {
    int defaults = 0;
    std::string last;
} g_messages;

int count_message(void *, int, const char *msg, QELM *)
{
    if (std::string(msg).find("default assumptions") != std::string::npos) {
        g_messages.defaults++;
        g_messages.last = msg;
    }
    return 0;
}

void checking_with_messages(QELMMISC *m)
{
    m->qelmmisc_error_checking_level = CM_ERRLEVEL_EXPRNOISE;
    m->qelmmisc_alteruse.altu_errmsg_fcn = count_message;
}

// The thin deal's pool is an agency pool (FNMA, no whole-loan or asset-level
// marker): it takes no defaults. Run with a CDR or an SDA assumption and a
// severity, the deal gives exactly its figures at 6 % CPR without them
// (figures_cpr6_mode1.txt); at the lowest checking level the run says so
// once, also when the host sends it payment to payment.
TEST(SpeedsRun, AgencyCollateralTakesNoDefaults)
{
    const Figures fig = read_figures("figures_cpr6_mode1.txt");
    struct Row {
        int loss_type;
        double rate;
        bool converted;
    } rows[] = {{12, 2.0, false}, {13, 150.0, false}, {12, 2.0, true}};
    for (const Row &r : rows) {
        for (bool checked : {false, true}) {
            SCOPED_TRACE(std::to_string(r.loss_type) + (r.converted ? " converted" : "") + (checked ? " checked" : ""));
            g_messages = HostMessages{};
            testsupport::FixtureDeal d("thin", "TEST1", 1, 20200630, nullptr, nullptr,
                                       checked ? checking_with_messages : nullptr);
            ASSERT_NE(d.h, nullptr) << d.open_msg();
            std::vector<double> rate = {0.0, r.rate}, sev = {0.0, 40.0};
            CFASSUM &a = d.h->qelm_cfassum;
            a.cfa_loss_type = r.loss_type;
            a.cfa_loss_n_defaults = 1;
            a.cfa_loss_vdefaults = rate.data();
            a.cfa_loss_n_severity = 1;
            a.cfa_loss_vseverity = sev.data();
            a.cfa_loss_recov_lag = 3;
            d.h->qelm_cashflows_force_conv2pmt = r.converted ? 1 : 0;
            ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
            d.h->qelm_cashflows_force_conv2pmt = 0;
            testsupport::expect_thin_tranches(d, fig);
            EXPECT_EQ(g_messages.defaults, checked ? 1 : 0) << g_messages.last;
            if (checked) {
                const std::string want = "Deal TEST1: its collateral is agency-guaranteed and takes no defaults; the "
                                         "default assumptions (cfa_loss_type " +
                                         std::to_string(r.loss_type) + ") do not apply";
                EXPECT_EQ(g_messages.last.find(want), 0u) << g_messages.last;
            }
            a.cfa_loss_type = 0;
            a.cfa_loss_n_defaults = a.cfa_loss_n_severity = 0;
            a.cfa_loss_vdefaults = a.cfa_loss_vseverity = nullptr;
        }
    }
}

// Aggregate default and delinquency types send the run payment to payment;
// on whole loans that model no losses (nothing is written down) the
// aggregate rate of 1 % a month on the pool's original 10,000,000, 40 %
// lost, leaves the first month's residual 0.01 x 10,000,000 x 0.4 short,
// which stops the run (on the pool's own 9,500,000 it would be 38,000).
// Plain defaults on the same deal (VMIX of one CDR) run.
TEST(SpeedsRun, DefaultsOnADealWithoutALossModel)
{
    struct Row {
        int loss_type, delinq_type;
        const char *text;
        int reasons;
    } rows[] = {
        {QELMDEFAULT_VMIX, 0, nullptr, 0},
        {QELMDEFAULT_VORIGAGGMDR, QELMDELINQTYPE_AGG, "Deal has NEGATIVE residual of $-40000.00,", 2 | 4},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.loss_type);
        ThinWl d;
        ASSERT_NE(d.h, nullptr);
        std::vector<double> psa = {0.0, 150.0}, cdr = {0.0, 1.0}, sev = {0.0, 40.0};
        std::vector<int> types = {0, QELMDEFAULT_VMIX};
        CFASSUM &a = d.h->qelm_cfassum;
        a.cfa_loss_type = r.loss_type;
        a.cfa_delinq_type = r.delinq_type;
        a.cfa_loss_n_defaults = 1;
        a.cfa_loss_vdefaults = cdr.data();
        a.cfa_loss_vdeftypes = types.data();
        a.cfa_loss_n_severity = 1;
        a.cfa_loss_vseverity = sev.data();
        qelm_cashflows(d.h, 0, QELMSPDT_PSA, 1, psa.data(), nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        CMO *c = d.h->qelm_cmop;
        if (r.text) {
            EXPECT_NE(cm_cmoerrp(c)->cmoerr_errflag, 0);
            EXPECT_NE(d.msg().find(r.text), std::string::npos) << d.msg();
        } else {
            EXPECT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << d.msg();
            EXPECT_EQ(d.h->qelm_run_state, 4);
        }
        EXPECT_EQ(c->cmo_conv2pmt_reasons, r.reasons);
        EXPECT_EQ(d.h->qelm_cashflows_force_conv2pmt, 0);
    }
}

} // namespace
