// A MACR exchange A = A1 + A2 checked in balance, off by the tolerance and
// off by twice it (a difference equal to the tolerance is reported), the
// exact message, the end date, and a deal reset of a tranche's balance.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/lang/cmodeal_forms.h"
#include "engine/period/cmopay_dealreset.h"
#include "engine/period/cmopay_period.h"
#include "engine/records/cmotolerance.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/workers/cmoisubs_drs.h"
#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/load/cmoinfo.h"
#include "engine/results/cmodskio.h"
#include "support/addl_block.h"
#include "support/deal_record.h"
#include "support/fixture_run.h"
#include "support/tempdir.h"
#include "support/thin_variant.h"
#include "sys/commutil_mem.h"

namespace {

using testsupport::OneRecordDeal;

// Tranches A (1), A1 (2), A2 (3); A is exchangeable for A1 + A2 at weights 1.
struct MacrDeal {
    OneRecordDeal deal{""};
    CMO *c = deal.cmop;
    TRANCHE tr[3]{};
    EXCHANGE eg{};
    EXCHANGE *v[2] = {&eg, nullptr};
    TOLERANCE tol{};
    MacrDeal()
    {
        const char *names[3] = {"A", "A1", "A2"};
        for (int i = 0; i < 3; i++) {
            tr[i].t_trancheno = (int16_t)(i + 1);
            snprintf(tr[i].t_name, sizeof tr[i].t_name, "%s", names[i]);
            tr[i].t_next = i < 2 ? &tr[i + 1] : nullptr;
        }
        c->cmo_first_trp = &tr[0];
        c->cmo_ntranches = 3;
        eg.eg_type = EXCHANGE_TYPE_EXCHANGE;
        eg.eg_nreceived = 1;
        eg.eg_received[0] = 1;
        eg.eg_received_frac[0] = 1.0;
        eg.eg_ngiven = 2;
        eg.eg_given[0] = 2, eg.eg_given[1] = 3;
        eg.eg_given_frac[0] = eg.eg_given_frac[1] = 1.0;
        c->cmo_v_exchanges = v;
        tol.tol_value = 0.5;
        c->cmo_tolerance[TOL_EXCHANGE] = &tol;
        c->cmo_curdate = 20200425;
        deal.set_level(10);
        // A pays 100 interest, 1000 principal and owes 9000; A1 and A2 share it.
        tr[0].t_int = 100, tr[0].t_prin = 1000, tr[0].t_balance = 9000;
        tr[1].t_int = 60, tr[1].t_prin = 600, tr[1].t_balance = 5400;
        tr[2].t_int = 40, tr[2].t_prin = 400, tr[2].t_balance = 3600;
    }
    ~MacrDeal()
    {
        c->cmo_first_trp = nullptr;
        c->cmo_ntranches = 0;
        c->cmo_v_exchanges = nullptr;
        c->cmo_tolerance[TOL_EXCHANGE] = nullptr;
    }
};

TEST(MacrExchange, SidesComparedWithTheTolerance)
{
    struct Row {
        const char *what;
        double a2_balance;
        const char *err; // NULL none
    };
    const Row rows[] = {
        {"in balance", 3600.0, nullptr},
        {"off by less than the tolerance", 3600.49, nullptr},
        {"off by the tolerance", 3600.5, "MACR EXCHANGE \"A\" = \"A1\" + \"A2\" \"balance\" mismatch:       9000.00 <>       9000.50"},
        {"off by twice it", 3601.0, "MACR EXCHANGE \"A\" = \"A1\" + \"A2\" \"balance\" mismatch:       9000.00 <>       9001.00"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        MacrDeal d;
        d.tr[2].t_balance = r.a2_balance;
        const int code = d.deal.trapped([&] { cm_check_exchange_cf(d.c); });
        if (r.err) {
            EXPECT_NE(code, 0);
            EXPECT_EQ(d.deal.msg(), r.err);
        } else {
            EXPECT_EQ(code, 0) << d.deal.msg();
        }
    }
}

TEST(MacrExchange, InterestFirstEndDateAndLevel)
{
    {
        // Interest is checked before principal.
        MacrDeal d;
        d.tr[1].t_int = 61;
        d.tr[1].t_prin = 0;
        EXPECT_NE(d.deal.trapped([&] { cm_check_exchange_cf(d.c); }), 0);
        EXPECT_EQ(d.deal.msg(), "MACR EXCHANGE \"A\" = \"A1\" + \"A2\" \"interest\" mismatch:        100.00 <>        101.00");
    }
    {
        // An exchange that ended today is not checked.
        MacrDeal d;
        d.tr[1].t_int = 61;
        d.eg.eg_date = 20200425;
        EXPECT_EQ(d.deal.trapped([&] { cm_check_exchange_cf(d.c); }), 0) << d.deal.msg();
        d.eg.eg_date = 20200426;
        EXPECT_NE(d.deal.trapped([&] { cm_check_exchange_cf(d.c); }), 0);
    }
    {
        // Below error-checking level 10 nothing is checked.
        MacrDeal d;
        d.tr[1].t_int = 61;
        d.deal.set_level(9);
        EXPECT_EQ(d.deal.trapped([&] { cm_check_exchange_cf(d.c); }), 0) << d.deal.msg();
    }
}

TEST(DealReset, TrancheBalanceOfThePeriod)
{
    // The reset of period 4 raises tranche 1's balance from 900 to 1000:
    // principal paid 50 becomes 50 - 100 = -50 and the tranche is not paid down.
    OneRecordDeal deal("");
    CMO *c = deal.cmop;
    BLOCK b{};
    b.pb_balance = 900.0, b.pb_prin_paid = 50.0;
    BLOCK_REF e{nullptr, 1, &b, 0, 1.0, 1.0};
    TRANCHE tr{};
    tr.t_trancheno = 1;
    tr.t_block_list = &e;
    tr.t_paiddown_per = 7;
    c->cmo_first_trp = &tr;
    c->cmo_ntranches = 1;
    QELMDRF_MOD mods[2]{};
    QELMDRF_MOD *modps[2] = {&mods[0], &mods[1]};
    mods[0].qelmdrf_mod_type = QELMDRF_MOD_TYPE_TRANCHE;
    mods[0].qelmdrf_mod_u.qelmdrf_mod_tranche.qelmdrfm_tr_trno = 1;
    mods[0].qelmdrf_mod_u.qelmdrf_mod_tranche.qelmdrfm_tr_balance = 1000.0;
    // The second changes nothing: -1e-20 leaves the balance.
    mods[1].qelmdrf_mod_type = QELMDRF_MOD_TYPE_TRANCHE;
    mods[1].qelmdrf_mod_u.qelmdrf_mod_tranche.qelmdrfm_tr_trno = 1;
    mods[1].qelmdrf_mod_u.qelmdrf_mod_tranche.qelmdrfm_tr_balance = QELMDRF_NOTSET_DBL;
    CMODRF *rp = nullptr;
    ASSERT_EQ(deal.trapped([&] { rp = cm_find_cmodrfp(c, 4, 1); }), 0) << deal.msg();
    rp->cmodrf_req.qelmdrf_n_modp = 2;
    rp->cmodrf_req.qelmdrf_v_modp = modps;
    c->cmo_curper = 3;
    ASSERT_EQ(deal.trapped([&] { cm_handle_possible_deal_reset(c); }), 0) << deal.msg();
    EXPECT_EQ(b.pb_balance, 900.0);
    c->cmo_curper = 4;
    ASSERT_EQ(deal.trapped([&] { cm_handle_possible_deal_reset(c); }), 0) << deal.msg();
    EXPECT_EQ(b.pb_balance, 1000.0);
    EXPECT_EQ(b.pb_prin_paid, -50.0);
    EXPECT_EQ(tr.t_paiddown_per, 1200);
    EXPECT_EQ(rp->cmodrf_applied, 1);
    rp->cmodrf_req.qelmdrf_v_modp = nullptr;
    rp->cmodrf_req.qelmdrf_n_modp = 0;
    c->cmo_first_trp = nullptr;
    c->cmo_ntranches = 0;
}

} // namespace

namespace {

TEST(ReinvestmentRate, HostVectorByPeriodAndAge)
{
    // The host's vector 4, 5, 6 (percent a year), no day-count rule: a
    // year of 360 days. Element n - 1 once i >= n - A, element 1 while
    // A + i < 1, else element A + i (i the collateral period, A the age).
    OneRecordDeal deal("");
    CMO *c = deal.cmop;
    double v[3] = {4.0, 5.0, 6.0};
    c->cmo_vcashflow_reinv_rates = v;
    c->cmo_n_cashflow_reinv_rates = 3;
    const unsigned char state = c->cmo_pars_status.cmo_pars_state;
    c->cmo_pars_status.cmo_pars_state = 0;
    struct Row {
        int age, i;
        double rate;
    } rows[] = {{0, 0, 5.0}, {0, 1, 5.0}, {0, 2, 6.0}, {0, 9, 6.0}, {1, 1, 6.0}, {1, 0, 5.0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.age) + " " + std::to_string(r.i));
        c->cmo_issue_cdu_date = 20200101;
        c->cmo_latest_cdu_date = r.age ? 20200201 : 20200101;
        c->cmo_collatper = r.i;
        double daily = -1;
        double rate = -1;
        ASSERT_EQ(deal.trapped([&] { rate = cm_get_cashflow_reinv_rate(c, &daily); }), 0) << deal.msg();
        EXPECT_DOUBLE_EQ(rate, r.rate);
        EXPECT_DOUBLE_EQ(daily, r.rate * 0.01 / 360.0);
    }
    // One value serves every period; a negative rate is 0; a deal that
    // refuses the host's rates has none.
    c->cmo_n_cashflow_reinv_rates = 1;
    c->cmo_collatper = 7;
    EXPECT_DOUBLE_EQ(cm_get_cashflow_reinv_rate(c, nullptr), 4.0);
    v[0] = -1.0;
    double daily = -1;
    EXPECT_EQ(cm_get_cashflow_reinv_rate(c, &daily), 0.0);
    EXPECT_EQ(daily, 0.0);
    v[0] = 4.0;
    c->cmo_accept_user_cf_reinv_rate = 2;
    EXPECT_EQ(cm_get_cashflow_reinv_rate(c, nullptr), 0.0);
    c->cmo_accept_user_cf_reinv_rate = 0;
    c->cmo_pars_status.cmo_pars_state = state;
    c->cmo_vcashflow_reinv_rates = nullptr;
    c->cmo_n_cashflow_reinv_rates = 0;
}

} // namespace

namespace {

void with_pseudo_tranches(QELMMISC *m) { m->qelmmisc_make_collat_tranche = 1; }

// A host's reset of an IRR account's tranche applies to the account: the
// CDO deal of tests/data/drs with an account "I1" of 500,000 at 0 % on A,
// at issue and 6 % CPR, reset from June 2020 (run period 5) to a balance
// of 800,000 at 3 %. The reset closes its month, as a tranche's new
// balance does: the account ends June at 800,000. It takes, in each month,
// A's interest and principal, at most what it holds; from July it first
// earns 3 % on its balance over the month (30/360). By hand, with A's own
// flows: July: 800,000 + 800,000 x 3 / 1200 = 802,000, less A's July
// interest and principal. Before, the set-up refused the request (it gave
// the account's tranche a forecast stage), and with the stage left out the
// reset went to the block of the account's tranche: the account ended June
// at 194,416.41 and earned nothing in July.
TEST(DealReset, IrrAccountTakesTheResetBalanceAndRate)
{
    const std::string src = std::string(TEST_DATA_DIR) + "/drs/";
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "cdi");
    std::filesystem::create_directories(dir / "cdu");
    dir.write("cdi/test1.cdi", testsupport::with_line(testsupport::slurp(src + "cdi/test1.cdi"), "! CMO Block Payment Rules",
                                                      "IRR \"I1\" OF \"A\" AT 0 BALANCE 500000\n!\n! CMO Block Payment Rules"));
    testsupport::FixtureDeal d(dir.path(), "TEST1", 0, 20200130, nullptr, nullptr, with_pseudo_tranches);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    int irr = 0;
    for (const TRANCHE *t = d.c->cmo_first_trp; t; t = t->t_next)
        if (t->t_irr) irr = t->t_trancheno;
    ASSERT_GT(irr, 0);
    QELMDRF_MOD *m = cm_alloc_qelmdrf_mod_struct(d.c, QELMDRF_MOD_TYPE_TRANCHE, 1);
    m->qelmdrf_mod_u.qelmdrf_mod_tranche.qelmdrfm_tr_trno = irr;
    m->qelmdrf_mod_u.qelmdrf_mod_tranche.qelmdrfm_tr_balance = 800000.0;
    m->qelmdrf_mod_u.qelmdrf_mod_tranche.qelmdrfm_tr_fixed_rate = 3.0;
    QELMDRF_MOD *list[1] = {m};
    QELMDRF req{20200600, 1, list};
    QELM_ADDL_INFO &b = *d.h->qelm_addl_infop;
    testsupport::clear_addl_inputs(b);
    b.inpval_ptr = &req;
    ASSERT_EQ(qelm_addl_info(d.h, QELMADDLINFO_DRS_FCAST, 0), 0) << (b.retval_str ? b.retval_str : "") << d.msg();
    ASSERT_EQ(b.retval_int, 1) << (b.retval_str ? b.retval_str : "");
    testsupport::clear_addl_inputs(b);
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    auto rec = [&](int t, int k) {
        cm_read_tranche_extended(d.c, t, d.c->cmo_first_curper + k - 1, 0, 1.0);
        return std::vector<double>(d.c->cmo_dskiot, d.c->cmo_dskiot + 4);
    };
    const int june = 5, july = 6;
    ASSERT_EQ(d.c->cmo_first_curper + june - 1, cm_cdu_date_to_curper(d.c, 20200601));
    EXPECT_NEAR(rec(irr, june)[3], 800000.0, 0.01);
    const std::vector<double> a_july = rec(1, july), i_july = rec(irr, july);
    ASSERT_GT(a_july[0] + a_july[1], 50000.0);
    EXPECT_NEAR(i_july[1], 2000.0, 0.01);
    EXPECT_NEAR(i_july[3], 802000.0 - (a_july[0] + a_july[1]), 0.01);
    cm_remove_drs_fcast(d.c);
    norvasys_free(m, sizeof *m, &d.c->cmo_sys, nullptr);
}

} // namespace
