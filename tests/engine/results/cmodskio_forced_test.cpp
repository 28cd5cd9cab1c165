// Result vectors a deal's own features force into the store and hand to the
// host although the host selected none: a block's INTPAY_WHEN formula
// forces DAYS_ACCRUED. The thinipw deal (tests/data/thinipw/) at issue:
// tranche A pays monthly on 30/360, so each run period after the first
// accrues 30 days (hand-worked: one 30/360 month); the thin deal has no
// such block and hands no DAYS_ACCRUED vector.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/results/cmodskio.h"
#include "support/fixture_run.h"
#include "support/thin_variant.h"

namespace {

constexpr int kDaysAccrued = 37; // the DAYS_ACCRUED result-vector code

TEST(ResultSelection, APayWhenFormulaForcesTheDaysAccrued)
{
    for (const char *fixture : {"thinipw", "thin"}) {
        SCOPED_TRACE(fixture);
        testsupport::FixtureDeal d(fixture, "TEST1", 0, 20200130);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
        ASSERT_EQ(qelm_stats(d.h, 1, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
        const double *v = d.h->qelmt_vresults[kDaysAccrued];
        if (std::string(fixture) == "thin") {
            EXPECT_EQ(v, nullptr);
            continue;
        }
        ASSERT_NE(v, nullptr);
        for (int k = 2; k <= 12; k++) EXPECT_DOUBLE_EQ(v[d.c->cmo_first_curper + k - 1], 30.0) << "period " << k;
    }
}

// The collateral tranches made in form 2 (the host's option) bring the
// extended list with them. The thin deal at issue, 6 % CPR: tranche A takes
// all of the pool's scheduled principal, 9955.05 in period 1 and 9953.37 in
// period 2 (tests/data/thin/expected_figures.py --mode 0, figures_cpr6_mode0.txt);
// in the plain form 1 no SCHEDPRINCIPAL vector is handed out.
void collat_tranche_form2(QELMMISC *m) { m->qelmmisc_make_collat_tranche = 2; }

TEST(ResultSelection, CollateralTranchesOfForm2BringTheExtendedList)
{
    constexpr int kSchedPrincipal = 4;
    for (const bool form2 : {true, false}) {
        SCOPED_TRACE(form2 ? "form 2" : "form 1");
        testsupport::FixtureDeal d("thin", "TEST1", 0, 20200130, nullptr, nullptr,
                                   form2 ? collat_tranche_form2 : nullptr);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
        const int a = qelm_tranchenum(d.h, "A");
        ASSERT_EQ(qelm_stats(d.h, a, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
        const double *v = d.h->qelmt_vresults[kSchedPrincipal];
        if (!form2) {
            EXPECT_EQ(v, nullptr);
            continue;
        }
        ASSERT_NE(v, nullptr);
        EXPECT_NEAR(v[d.c->cmo_first_curper], 9955.05, 0.005);
        EXPECT_NEAR(v[d.c->cmo_first_curper + 1], 9953.37, 0.005);
    }
}

} // namespace

namespace {

// A tranche whose block belongs to a class hands out its scheduled and
// unscheduled principal as the payment rules paid them. The thinalloc deal
// (tests/data/thinalloc/) at issue, 6 % CPR, collateral tranches in form 2:
// SENIOR is allocated 60 % of each type of the pool's principal and A, its
// one block, is paid its allocation. Pool period 1 (Q 10,000,000, 6 % over
// 360 months): payment 59,955.0525, scheduled P = 9,955.0525, prepaid
// Y = (Q - P) x SMM = 51,378.9294 (SMM 0.005143013); A takes 60 % of each,
// 5,973.0315 and 30,827.3576. Period 2 from Q 9,938,666.0180: P 9,953.3728,
// Y 51,063.4965; A 5,972.0237 and 30,638.0979.
TEST(ResultSelection, ABlockOfAClassHandsOutItsPrincipalByType)
{
    testsupport::FixtureDeal d("thinalloc", "TEST1", 0, 20200130, nullptr, nullptr, collat_tranche_form2);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    const int a = qelm_tranchenum(d.h, "A");
    ASSERT_EQ(qelm_stats(d.h, a, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
    const double *sched = d.h->qelmt_vresults[4], *prepaid = d.h->qelmt_vresults[5];
    ASSERT_NE(sched, nullptr);
    ASSERT_NE(prepaid, nullptr);
    const int p1 = d.c->cmo_first_curper;
    EXPECT_NEAR(sched[p1], 5973.0315, 0.001);
    EXPECT_NEAR(prepaid[p1], 30827.3576, 0.001);
    EXPECT_NEAR(sched[p1 + 1], 5972.0237, 0.001);
    EXPECT_NEAR(prepaid[p1 + 1], 30638.0979, 0.001);
}

} // namespace

namespace {

std::string fixture_text(const std::string &folder)
{
    return testsupport::slurp(std::string(TEST_DATA_DIR) + "/" + folder + "/cdi/test1.cdi");
}

// Features of a deal that force result vectors: tranches without writedowns
// bring UNREALIZED_WRITEDOWNACCUM (35) and PIKCURBAL (31) to the host; a
// class whose coupon-cap shortfalls are not paid back has the engine keep
// COUPONCAPSHORT (25, record field 24) and PAYBACKCPCAPSHORT (27, field 25)
// without handing them out; forbearance kept as a non-paying balance has it
// keep COLLAT_FORB_ACCUM (139). Each deal at issue, 6 % CPR, no host
// selection. Neither deal takes a loss or pays in kind, so B's two handed
// vectors are zero in every period (by hand).
TEST(ResultSelection, DealFeaturesForceTheVectorsTheyNeed)
{
    const std::string pool = "M POOL1 FNMA 00 5.500 1.0 10000000 0.5 0.5 360 360 360";
    struct Row {
        const char *what;
        std::string cdi;
        std::vector<int> codes; // forced codes
        int level;              // 2 handed to the host, 1 kept by the engine only
        std::vector<int> fields; // record fields the store keeps for all tranches
    } rows[] = {
        {"NO_WRITEDOWN tranche",
         testsupport::with_line(fixture_text("thin"), "! Tranche \"B\" SEQ", "! Tranche \"B\" SEQ NO_WRITEDOWN"),
         {35, 31}, 2, {87, 26}},
        {"coupon-cap shortfall not paid back",
         testsupport::with_line(fixture_text("thincls"), "! CLASS \"SUB\" = \"B\"",
                                "! CLASS \"SUB\" SHORTFALL_PAYBACK COUPONCAP FALSE = \"B\""),
         {25, 27}, 1, {24, 25}},
        {"forbearance as a non-paying balance",
         testsupport::with_line(fixture_text("thinloss"), pool, pool + " FORBEARANCE_AMOUNT 1000 AS_NONPBAL"), {139}, 1,
         {}},
        {"none of these features", fixture_text("thincls"), {25, 27, 31, 35, 139}, 0, {}},
    };
    for (const Row &r : rows) [&] {
        SCOPED_TRACE(r.what);
        testsupport::ThinVariant v(r.cdi, "", {}, 0, 20200130);
        ASSERT_NE(v.h, nullptr) << v.msg();
        CMO *c = v.h->qelm_cmop;
        v.h->qelm_return_if_error = 1;
        double speed[2] = {0.0, 6.0};
        qelm_cashflows(v.h, 0, QELMSPDT_CPR, 1, speed, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
        const int b = qelm_tranchenum(v.h, "B");
        ASSERT_EQ(qelm_stats(v.h, b, 0.0, QELMPY_YIELD, 5.5), 0);
        const SCEN_DSKIO *sp = c->cmo_v_scen_dskiop[c->cmo_dskio_ith_scenario];
        for (int f : r.fields) EXPECT_TRUE(sp->sdsk_stored[f]) << "field " << f;
        for (int code : r.codes) {
            SCOPED_TRACE(code);
            EXPECT_EQ(c->cmo_vect_requested[code], r.level);
            const double *vec = v.h->qelmt_vresults[code];
            if (r.level < 2) {
                EXPECT_EQ(vec, nullptr);
                continue;
            }
            ASSERT_NE(vec, nullptr);
            for (int k = 1; k <= 12; k++) EXPECT_EQ(vec[c->cmo_first_curper + k - 1], 0.0) << "period " << k;
        }
    }();
}

} // namespace
