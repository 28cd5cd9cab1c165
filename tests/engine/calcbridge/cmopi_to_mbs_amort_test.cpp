// Loans whose AMORT terms reach the calculator: a MIXED loan, interest only
// and then amortising in stages by its amortisation vector
// (tests/data/amortmixed/), a loan paying its constant payment
// (tests/data/constpmt/) and a loan keeping an interest-only amount until
// its balloon (tests/data/ioamt/), each against the figures of its
// expected_figures.py at 0 % and 6 % CPR. The loans are the thin deal's
// POOL1 (tests/data/thin/, or tests/data/balloon/ for its balloon) given
// the AMORT text through the host's amortisation setter, as a host
// changes a loan's amortisation between runs; each is also read from the
// pool line of its own deal file (cdi/ beside its figures) and gives the
// same flows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/load/cmopars_loanamort.h"
#include "support/fixture_run.h"
#include "support/thin_figures.h"

namespace {

// The deal of tests/data/<deal>/ at issue, its pool given the AMORT text
// (none: the deal file's own), against one figures file of tests/data/<folder>/: A and B together carry
// the pool's flows, period by period to the cent over the periods the file
// holds, then `empty_after` periods with nothing; a second run on the
// handle gives the same flows.
void expect_pool_flows(const char *deal, const char *amort, const char *folder, const char *file, double cpr,
                       void (*check_pool)(const POOL_INFO *), size_t empty_after = 0)
{
    SCOPED_TRACE(std::string(folder) + "/" + file);
    const testsupport::Figures fig = testsupport::read_figures(file, folder);
    ASSERT_EQ(fig.tr.count("A"), 1u);
    const testsupport::Expected &e = fig.tr.at("A");
    ASSERT_FALSE(e.principal.empty());
    testsupport::FixtureDeal d(deal, "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_NE(d.c->cmo_mpip, nullptr);
    if (amort) {
        ASSERT_EQ(cm_set_loan_amort(d.c, d.c->cmo_mpip, amort), 0) << d.msg();
    }
    check_pool(d.c->cmo_mpip);
    for (int run = 1; run <= 2; run++) {
        SCOPED_TRACE(run);
        ASSERT_EQ(d.run_cpr(cpr), 0) << d.msg();
        const size_t n = e.principal.size();
        for (size_t k = 0; k < n + empty_after; k++) {
            SCOPED_TRACE("run period " + std::to_string(k + 1));
            double got[3] = {0, 0, 0};
            for (int t = 1; t <= 2; t++) {
                cm_read_tranche_extended(d.c, t, d.c->cmo_first_curper + (int)k, 0, 1.0);
                got[0] += d.c->cmo_dskiot[0], got[1] += d.c->cmo_dskiot[1], got[2] += d.c->cmo_dskiot[3];
            }
            EXPECT_NEAR(got[0], k < n ? e.principal[k] : 0.0, 0.01);
            EXPECT_NEAR(got[1], k < n ? e.interest[k] : 0.0, 0.01);
            EXPECT_NEAR(got[2], k < n ? e.balance[k] : 0.0, 0.01);
            if (testing::Test::HasFailure()) return;
        }
    }
}

} // namespace

// AMORT "NONE FOR 12 REGULAR 120 FOR 24 FULLY_AM": twelve months interest
// only (prepaying), then a level payment as if the loan matured in month
// 132 for 24 months, then fully amortising to month 360; the stages switch
// in months 13 and 37. Set by the host, then read from the deal file.
TEST(MixedAmortPool, FlowsAgainstTheIndependentFigures)
{
    const auto pool = [](const POOL_INFO *pip) {
        EXPECT_EQ(pip->pi_amort_type, AMORT_MIXED);
        EXPECT_EQ(pip->pi_noamort_mos, 12);
        ASSERT_NE(pip->pi_servp, nullptr);
        const CMO_PISERV_INFO *sp = pip->pi_servp;
        ASSERT_EQ(sp->cmpiserv_amort_mix_n, 37);
        EXPECT_EQ(sp->cmpiserv_amort_mix[12], 9999999.0);
        EXPECT_EQ(sp->cmpiserv_amort_mix[13], 132.0);
        EXPECT_EQ(sp->cmpiserv_amort_mix[36], -132.0);
        EXPECT_EQ(sp->cmpiserv_amort_mix[37], 20360.0);
    };
    const char *amort = "NONE FOR 12 REGULAR 120 FOR 24 FULLY_AM";
    expect_pool_flows("thin", amort, "amortmixed", "figures_cpr0.txt", 0.0, pool);
    expect_pool_flows("thin", amort, "amortmixed", "figures_cpr6.txt", 6.0, pool);
    expect_pool_flows("amortmixed", nullptr, "amortmixed", "figures_cpr0.txt", 0.0, pool);
    expect_pool_flows("amortmixed", nullptr, "amortmixed", "figures_cpr6.txt", 6.0, pool);
}

// AMORT "CONSTANT_PMT ( 65000 )": 65,000 a month for every unit not
// prepaid, whatever the loan's term; set by the host, then read from the
// deal file.
TEST(ConstantPaymentPool, FlowsAgainstTheIndependentFigures)
{
    const auto pool = [](const POOL_INFO *pip) {
        EXPECT_EQ(pip->pi_amort_type, AMORT_CONSTANT_PMT);
        ASSERT_NE(pip->pi_servp, nullptr);
        ASSERT_NE(pip->pi_servp->cmpiserv_amortinfop, nullptr);
        EXPECT_EQ(pip->pi_servp->cmpiserv_amortinfop->amort_const_pmt, 65000.0);
        EXPECT_EQ(pip->pi_servp->cmpiserv_amortinfop->amort_const_no_negam, 0);
    };
    const char *amort = "CONSTANT_PMT ( 65000 )";
    expect_pool_flows("thin", amort, "constpmt", "figures_cpr0.txt", 0.0, pool);
    expect_pool_flows("thin", amort, "constpmt", "figures_cpr6.txt", 6.0, pool);
    expect_pool_flows("constpmt", nullptr, "constpmt", "figures_cpr0.txt", 0.0, pool);
    expect_pool_flows("constpmt", nullptr, "constpmt", "figures_cpr6.txt", 6.0, pool);
}

// BALLOON 84 and AMORT "IO_AMT 2000000 REGULAR": 2,000,000 (shrinking with the
// share not prepaid) bears interest without amortising, the rest pays level
// over 360 months, and the balloon in month 84 pays what is left; set by
// the host, then read from the deal file.
TEST(InterestOnlyAmountPool, FlowsAgainstTheIndependentFigures)
{
    const auto pool = [](const POOL_INFO *pip) {
        EXPECT_EQ(pip->pi_amort_type, AMORT_REGULAR);
        EXPECT_EQ(pip->pi_balloon, 84);
        ASSERT_NE(pip->pi_servp, nullptr);
        ASSERT_NE(pip->pi_servp->cmpiserv_amortinfop, nullptr);
        EXPECT_EQ(pip->pi_servp->cmpiserv_amortinfop->amort_io_amt, 2000000.0);
    };
    const char *amort = "IO_AMT 2000000 REGULAR";
    expect_pool_flows("balloon", amort, "ioamt", "figures_cpr0.txt", 0.0, pool, 2);
    expect_pool_flows("balloon", amort, "ioamt", "figures_cpr6.txt", 6.0, pool, 2);
    expect_pool_flows("ioamt", nullptr, "ioamt", "figures_cpr0.txt", 0.0, pool, 2);
    expect_pool_flows("ioamt", nullptr, "ioamt", "figures_cpr6.txt", 6.0, pool, 2);
}
