// Pools into calculator blocks, in runs of a deal opened through the
// interface: the block keeps its deal, so that a refusal of the calculator
// reaches the deal's error path instead of ending the host process.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/collatrun/cmopi_to_mbs.h"
#include "support/deal_trap.h"
#include "support/thin_open.h"
#include "sys/commutil_mem.h"

namespace {

// tests/data/thinpct: the thin deal TEST1 whose one pool passes on all of
// its principal and half of its interest (PCT 100 50), in its base and its
// update file.
const std::string kDirs = std::string(TEST_DATA_DIR) + "/thinpct/cdi " + TEST_DATA_DIR + "/thinpct/cdu";

struct Open {
    QELMMISC misc{};
    QELM *h = nullptr;
    Open(int mode, long settle)
    {
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        h = qelm_deal(&misc, kDirs.c_str(), "TEST1", mode, settle, 0, 0, nullptr, nullptr);
        if (h) h->qelm_return_if_error = 1;
    }
    ~Open()
    {
        qelm_free(&h);
        for (char *&p : misc.qelmmisc_errmsg)
            if (p) norvasys_free(p, 0, nullptr, nullptr), p = nullptr;
        if (misc.qelmmisc_err_file) norvasys_free(misc.qelmmisc_err_file, 0, nullptr, nullptr), misc.qelmmisc_err_file = nullptr;
    }
    std::string open_msg() const { return misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : ""; }
    std::string msg() const { return h && h->qelm_cmop ? cm_cmoerrp(h->qelm_cmop)->cmoerr_msgbuf : ""; }
};

// The pool's interest share of 50 % reaches the calculator, which halves
// the pool's interest: the tranches are owed more than the pool pays, so
// in both settlement modes the run stops with the deal's negative-residual
// error, the handle stays usable (a second run stops the same way) and is
// released.
TEST(PoolToCalculator, InterestShareReachesTheCalculator)
{
    const struct Row {
        int mode;
        long settle;
    } rows[] = {{1, 20200630}, {0, 20200130}};
    const std::string refusal = "Deal has NEGATIVE residual";
    for (const Row &r : rows) {
        SCOPED_TRACE(r.mode);
        Open d(r.mode, r.settle);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        CMO *c = d.h->qelm_cmop;
        ASSERT_NE(c->cmo_mpip, nullptr);
        EXPECT_DOUBLE_EQ(c->cmo_mpip->pi_pct_princ, 100.0);
        EXPECT_DOUBLE_EQ(c->cmo_mpip->pi_pct_int, 50.0);
        for (int run = 1; run <= 2; run++) {
            SCOPED_TRACE(run);
            double v[2] = {0.0, 6.0};
            qelm_cashflows(d.h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
            EXPECT_NE(cm_cmoerrp(c)->cmoerr_errflag, 0);
            EXPECT_EQ(d.msg().rfind(refusal, 0), 0u) << d.msg();
        }
    }
}

// The calculator's amortisation method and first amortising month from a
// pool's own amortisation, the run's forced amortisation and BALLOON IO.
TEST(PoolToCalculator, AmortisationMethods)
{
    testsupport::ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.h->qelm_cmop;
    POOL_INFO *pip = c->cmo_mpip;
    MB *mbp = nullptr;
    ASSERT_EQ(run_trapped(c, [&] { if (!c->cmo_temp_mbp) c->cmo_temp_mbp = cmo_temp_mb_alloc(c); }), 0) << d.msg();
    mbp = c->cmo_temp_mbp; // freed with the deal
    const struct Row {
        const char *what;
        int type, noamort, category, balloon_io, forced;
        int method, first_amort, type_after;
    } rows[] = {
        {"REGULAR", 0, 0, PI_CATEGORY_LOAN, 0, 0, 1, 0, 0},
        {"REGULAR deferred 24 months", 0, 24, PI_CATEGORY_LOAN, 0, 0, 1, 25, 0},
        {"NONE", 2, 0, PI_CATEGORY_LOAN, 0, 0, 1, 9999, 2},
        {"NONE for 24 months", 2, 24, PI_CATEGORY_LOAN, 0, 0, 1, 25, 2},
        {"SCHEDULE", 3, 0, PI_CATEGORY_LOAN, 0, 0, 5, 0, 3},
        {"SCHEDULE of a TERMLOAN", 3, 0, PI_CATEGORY_TERMLOAN, 0, 0, 16, 0, 3},
        {"PMT_SCHEDULE", 5, 0, PI_CATEGORY_LOAN, 0, 0, 9, 0, 5},
        {"LEVEL_PRINC deferred", 6, 6, PI_CATEGORY_LOAN, 0, 0, 10, 7, 6},
        {"FULLY_AM", 9, 0, PI_CATEGORY_LOAN, 0, 0, 13, 0, 9},
        {"CONSTANT_PMT", 11, 0, PI_CATEGORY_LOAN, 0, 0, 15, 0, 11},
        {"ZEROPMT", 12, 3, PI_CATEGORY_LOAN, 0, 0, 18, 4, 12},
        {"xxRULE78 pays level", 1, 5, PI_CATEGORY_LOAN, 0, 0, 1, 0, 1},
        {"BALLOON IO on REGULAR", 0, 0, PI_CATEGORY_LOAN, 1, 0, 1, 9999, 2},
        {"forced FULLY_AM over NONE", 2, 0, PI_CATEGORY_LOAN, 0, 9, 13, 0, 2},
        {"forced NONE over LEVEL_PRINC", 6, 0, PI_CATEGORY_LOAN, 0, 2, 1, 9999, 6},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        pip->pi_amort_type = (unsigned char)r.type;
        pip->pi_noamort_mos = r.noamort;
        pip->pi_category = (unsigned char)r.category;
        pip->pi_balloon_io = (unsigned char)r.balloon_io;
        d.h->qelm_cfassum.cfa_force_loan_amort = r.forced;
        ASSERT_EQ(run_trapped(c, [&] { cm_pi_to_mbs(c, pip, mbp); }), 0) << d.msg();
        EXPECT_EQ(mbp->mb_amort_type, r.method);
        EXPECT_EQ(mbp->mb_amort_start_age, r.first_amort);
        EXPECT_EQ(pip->pi_amort_type, r.type_after);
    }
    d.h->qelm_cfassum.cfa_force_loan_amort = 0;
    pip->pi_amort_type = 0;
    pip->pi_noamort_mos = 0;
    pip->pi_balloon_io = 0;
}

// A GNMA pool's alternative factor stands for its balance from 0.0005 up;
// one that is not a number is refused instead of carried into the flows.
TEST(PoolToCalculator, GnmaAlternativeFactor)
{
    testsupport::ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.h->qelm_cmop;
    POOL_INFO *pip = c->cmo_mpip;
    MB *mbp = nullptr;
    ASSERT_EQ(run_trapped(c, [&] { if (!c->cmo_temp_mbp) c->cmo_temp_mbp = cmo_temp_mb_alloc(c); }), 0) << d.msg();
    mbp = c->cmo_temp_mbp;
    pip->pi_agency = 0;
    const double orig = pip->pi_origbal;
    pip->pi_alt_factor = 0.0004;
    ASSERT_EQ(run_trapped(c, [&] { cm_pi_to_mbs(c, pip, mbp); }), 0) << d.msg();
    EXPECT_DOUBLE_EQ(mbp->mb_factor, pip->pi_factors[0]);
    pip->pi_alt_factor = 0.0005;
    ASSERT_EQ(run_trapped(c, [&] { cm_pi_to_mbs(c, pip, mbp); }), 0) << d.msg();
    EXPECT_DOUBLE_EQ(mbp->mb_balance, 0.0005 * orig);
    EXPECT_DOUBLE_EQ(mbp->mb_orig_balance, orig);
    pip->pi_alt_factor = NAN;
    EXPECT_NE(run_trapped(c, [&] { cm_pi_to_mbs(c, pip, mbp); }), 0);
    EXPECT_NE(d.msg().find(" Pool POOL1 has an alternative factor that is not a number"), std::string::npos) << d.msg();
    pip->pi_agency = 1;
    EXPECT_EQ(run_trapped(c, [&] { cm_pi_to_mbs(c, pip, mbp); }), 0) << d.msg(); // not GNMA: not read
    pip->pi_alt_factor = 0;
}

// Graduated and tiered payments reach the block with their term and
// rates; a prefunded loan without a servicing record only moves its age
// back by the prefunding term, never below 0.
TEST(PoolToCalculator, SpecialPaymentKinds)
{
    testsupport::ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.h->qelm_cmop;
    POOL_INFO *pip = c->cmo_mpip;
    ASSERT_EQ(run_trapped(c, [&] { if (!c->cmo_temp_mbp) c->cmo_temp_mbp = cmo_temp_mb_alloc(c); }), 0) << d.msg();
    MB *mbp = c->cmo_temp_mbp;
    pip->pi_wala = 5;
    pip->pi_gtpm_term = 60;
    pip->pi_gtpm_param3 = 7.5;
    pip->pi_gtpm_init_coup = 3.25;
    const struct Row {
        int kind, term;
        int gpm_type, gpm_nper;
        double rate, coupon;
        int wala;
    } rows[] = {
        {1, 60, 1, 60, 7.5, 0.0, 5},
        {2, 60, 2, 60, 7.5, 3.25, 5},
        {4, 3, 0, 0, 0.0, 0.0, 2},
        {4, 8, 0, 0, 0.0, 0.0, 0},
        {0, 60, 0, 0, 0.0, 0.0, 5},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.kind);
        pip->pi_gtpm_type = (unsigned char)r.kind;
        pip->pi_gtpm_term = r.term;
        ASSERT_EQ(run_trapped(c, [&] { cm_pi_to_mbs(c, pip, mbp); }), 0) << d.msg();
        EXPECT_EQ(mbp->mb_gpm_type, r.gpm_type);
        EXPECT_EQ(mbp->mb_gpm_nper, r.gpm_nper);
        EXPECT_DOUBLE_EQ(mbp->mb_gpm_rate, r.rate);
        EXPECT_DOUBLE_EQ(mbp->mb_gpm_coupon, r.coupon);
        EXPECT_EQ(mbp->mb_wala, r.wala);
    }
    pip->pi_gtpm_type = 0;
}

} // namespace
