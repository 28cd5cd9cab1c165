// Class present-value requests: registering them on a class (one request
// per class and cash-flow type, a second registration only with the same
// script and rate), and the period's computation as far as it goes: the
// PV_CLASS_CALC_WHEN condition, the prepayment-penalty gate that clears
// every request, the refusal of a run that does not pay month to month.
// The run deal is the thin deal with classes (tests/data/thincls/: SENIOR
// over A, SUB over B) at issue and 6 % CPR, a request put on SENIOR by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmorecords.h"
#include "engine/period/cmopay_period.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "formula/parseval.h"
#include "support/fixture_run.h"
#include "support/formula_deal.h"
#include "tests/support/deal_trap.h"

namespace {

using testsupport::FormulaDeal;

TEST(ClassPvRequests, RegisteringAndConflicts)
{
    FormulaDeal deal;
    CMO *c = deal.cmop;
    CLASS k{};
    strcpy(k.class_name, "A");
    k.class_no = 1;
    c->cmo_first_classp = &k;
    c->cmo_nclasses = 1;
    ASSERT_EQ(deal.trapped([&] { cmo_set_class_pvcf(c, 1, 1, 0, 5.5); }), 0) << deal.msg();
    EXPECT_EQ(c->cmo_class_pv_mode, 1);
    ASSERT_NE(k.class_pvcfp[1], nullptr);
    EXPECT_EQ(k.class_pvcfp[1]->pvcf_script, 0);
    EXPECT_EQ(k.class_pvcfp[1]->pvcf_rate, 5.5);
    // The same request again is accepted; the types beyond PREP_CF have their own slots.
    ASSERT_EQ(deal.trapped([&] { cmo_set_class_pvcf(c, 1, 1, 0, 5.5); }), 0) << deal.msg();
    ASSERT_EQ(deal.trapped([&] { cmo_set_class_pvcf(c, 1, 6, 10002, 4.0); }), 0) << deal.msg();
    ASSERT_NE(k.class_pvcfp_reinv[3], nullptr);
    EXPECT_EQ(k.class_pvcfp_reinv[3]->pvcf_script, 10002);
    struct Row {
        int cftype, script;
        double rate;
        const char *type;
    } rows[] = {{1, 0, 5.0, "REMAIN_CF"}, {1, 10000, 5.5, "REMAIN_CF"}, {6, 10002, 4.5, "WOULDBE_WAC_OVER_REINV"}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.type);
        EXPECT_NE(deal.trapped([&] { cmo_set_class_pvcf(c, 1, r.cftype, r.script, r.rate); }), 0);
        const std::string want = std::string("For deal TESTDEAL PV_CLASS class \"A\" type \"") + r.type +
                                 "\" multiple PREPAY SCRIPTs are not supported  ";
        EXPECT_EQ(deal.msg().rfind(want, 0), 0u) << deal.msg();
    }
    // A type outside the list has no slot; an unknown class number is refused.
    EXPECT_NE(deal.trapped([&] { cmo_set_class_pvcf(c, 1, 7, 0, 0.0); }), 0);
    EXPECT_NE(deal.trapped([&] { cmo_set_class_pvcf(c, 2, 0, 0, 0.0); }), 0);
    cm_free_class_pvcfs(c, &k);
    EXPECT_EQ(k.class_pvcfp[1], nullptr);
    c->cmo_first_classp = nullptr;
    c->cmo_nclasses = 0;
    c->cmo_class_pv_mode = 0;
}

struct PvRun {
    testsupport::FixtureDeal d{"thincls", "TEST1", 0, 20200130};
    CLASS *senior = nullptr;
    CLASS_PVCF *req = nullptr;
    PvRun()
    {
        for (CLASS *k = d.c ? d.c->cmo_first_classp : nullptr; k; k = k->class_nextp)
            if (strcmp(k->class_name, "SENIOR") == 0) senior = k;
        if (!senior) return;
        run_trapped(d.c, [&] { cmo_set_class_pvcf_rec(d.c, senior, 0, 0, 5.0); });
        req = senior->class_pvcfp[0];
        if (!req) return;
        // Results of an earlier computation.
        req->pvcf_n = 5;
        req->pvcf_wal = 2.5;
    }
};

// Without prepayment penalties every period clears the requests and the
// run goes on as without them; the snapshot of the period was taken.
TEST(ClassPvRequests, PenaltyGateClearsTheRequests)
{
    PvRun r;
    ASSERT_NE(r.req, nullptr) << r.d.msg();
    ASSERT_EQ(r.d.run_cpr(6.0), 0) << r.d.msg();
    EXPECT_EQ(r.req->pvcf_n, 0);
    EXPECT_EQ(r.req->pvcf_wal, 0.0);
    EXPECT_EQ(r.d.c->cmo_class_pv_mode, 1);
    EXPECT_NE(r.d.c->cmo_pv_snapshotp, nullptr);
}

// A condition of 0.7 counts as false (truncated): nothing is computed (and
// the run is not refused for not paying month to month); the results of
// an earlier run went at the run's set-up.
TEST(ClassPvRequests, FalseConditionComputesNothing)
{
    PvRun r;
    ASSERT_NE(r.req, nullptr) << r.d.msg();
    ASSERT_EQ(run_trapped(r.d.c, [&] { r.senior->class_pv_calc_when = cm_pars_expr_str(r.d.c, "0.7"); }), 0);
    r.d.c->cmo_uses_pv_class_generic = 1; // the gate would clear them
    const int rc = r.d.run_cpr(6.0);
    free_expr_unlink(r.senior->class_pv_calc_when);
    r.senior->class_pv_calc_when = nullptr;
    ASSERT_EQ(rc, 0) << r.d.msg();
    EXPECT_EQ(r.req->pvcf_n, 0);
    EXPECT_EQ(r.req->pvcf_wal, 0.0);
    EXPECT_EQ(r.senior->class_pv_calc_when_false, 1);
}

// Past the gate (PV_CLASS_GENERIC) a run that does not pay month to month
// is refused, and the mode stays 1. (The forward runs of a
// payment-to-payment run: cmopay_pvclass_run_test.cpp.)
TEST(ClassPvRequests, ComputationNeedsPaymentToPaymentMode)
{
    PvRun r;
    ASSERT_NE(r.req, nullptr) << r.d.msg();
    r.d.c->cmo_uses_pv_class_generic = 1;
    EXPECT_NE(r.d.run_cpr(6.0), 0);
    const char *want = "Internal error: PV_CLASS runs in timeseries mode must be converted to pmt-to-pmt mode";
    EXPECT_NE(r.d.msg().find(want), std::string::npos) << r.d.msg();
    EXPECT_EQ(r.d.c->cmo_class_pv_mode, 1);
}

} // namespace
