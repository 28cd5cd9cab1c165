// The parameters and options of a cash-flow run: the checks before a run,
// the forced day-count and business-day rules of a deal, and the handle's
// run options reaching the thin deal (tests/data/thin/, TEST1) through
// qelm_cashflows, where the prepayment-penalty option has a visible effect.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "engine/lang/cmodeclare.h"
#include "engine/results/cmodskio.h"
#include "engine/cfrun/cmoi_runopts.h"
#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/load/cmoinfo.h"
#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "support/deal_record.h"
#include "sys/commutil_mem.h"

namespace {

using testsupport::OneRecordDeal;

TEST(RunParameters, ValidationRefusesWhatCannotRun)
{
    OneRecordDeal deal{""};
    CMO *cmop = deal.cmop;
    TRANCHE tr[3]{};
    for (int i = 0; i < 3; i++) tr[i].t_trancheno = (int16_t)i, tr[i].t_next = i < 2 ? &tr[i + 1] : nullptr;
    cmop->cmo_first_trp = &tr[0];
    cmop->cmo_ntranches = 2;
    make_vtranches(cmop);
    struct Row {
        int t;
        const char *msg; // "" accepted
    } rows[] = {
        {-1, ""},
        {-2, ""},
        {-4, ""},
        {-5, ""},
        {2, ""}, // the tranche count itself is a tranche
        // Negative numbers other than the four storage codes.
        {-3, "QELM_CASHFLOWS: unknown cashflow_storagetype(-3): a tranche number or QELMCFS_NOWHERE(-1), "
             "QELMCFS_MEMSTORE(-2), QELMCFS_ONLYCOLLAT(-4) or QELMCFS_ONLYTRANCHES(-5)"},
        {-6, "QELM_CASHFLOWS: unknown cashflow_storagetype(-6): a tranche number or QELMCFS_NOWHERE(-1), "
             "QELMCFS_MEMSTORE(-2), QELMCFS_ONLYCOLLAT(-4) or QELMCFS_ONLYTRANCHES(-5)"},
        {INT_MIN, "QELM_CASHFLOWS: unknown cashflow_storagetype(-2147483648): a tranche number or "
                  "QELMCFS_NOWHERE(-1), QELMCFS_MEMSTORE(-2), QELMCFS_ONLYCOLLAT(-4) or QELMCFS_ONLYTRANCHES(-5)"},
        {3, "QELM_CASHFLOWS: tranche number(3) > ntranches(2) "},
        {0, "QELM_CASHFLOWS: can't get tranche number 0; deal has no residual"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.t);
        const int jump = deal.trapped([&] { cmoi_validate_cashflows_parameters(cmop, r.t, "QELM_CASHFLOWS:"); });
        if (*r.msg) {
            EXPECT_NE(jump, 0);
            EXPECT_EQ(deal.msg(), r.msg);
        } else {
            EXPECT_EQ(jump, 0) << deal.msg();
        }
    }
    // A top deal's balloon-extension records point at the shared dummy after a run's check.
    EXPECT_EQ(cmop->cmo_default_balloonextp, (void *)global_dummy_balloon_extension);
    // An information-only deal is refused even without a tranche.
    cmop->cmo_no_payrules = 1;
    EXPECT_NE(deal.trapped([&] { cmoi_validate_cashflows_parameters(cmop, -1, "QELM_SET_PMT_TO_PMT_MODE:"); }), 0);
    EXPECT_EQ(deal.msg(), "QELM_SET_PMT_TO_PMT_MODE: is not allowed for INFO-ONLY deals (qelm_no_payrules_modeled=TRUE)");
    cmop->cmo_first_trp = nullptr;
    cm_free_declared_tranches(cmop);
}

TEST(RunParameters, ForcedDayCountAndBusinessDay)
{
    OneRecordDeal deal{""};
    CMO *c = deal.cmop;
    auto bd = [&](bool cf) { return cf ? c->cmo_cf_force_bdayp : c->cmo_stats_force_bdayp; };
    auto dc = [&](bool cf) { return cf ? c->cmo_cf_force_daycountp : c->cmo_stats_force_daycountp; };
    // -3 for the cash-flow business day: method 0 and the "forced to none" mark.
    cmo_set_force_daycount_businessday(c, 1, -1, -3);
    ASSERT_NE(bd(true), nullptr);
    EXPECT_EQ(bd(true)->bday_method, 0);
    EXPECT_EQ(c->cmo_cf_bday_forced_none, 1);
    EXPECT_EQ(dc(true), nullptr);
    // The same for statistics: method 0 without the mark.
    cmo_set_force_daycount_businessday(c, 0, -1, -3);
    EXPECT_EQ(bd(false)->bday_method, 0);
    EXPECT_EQ(c->cmo_cf_bday_forced_none, 0);
    // A day count of exactly 0 with no business-day rule brings one of method 0.
    cmo_set_force_daycount_businessday(c, 1, -1, -1);
    EXPECT_EQ(bd(true), nullptr);
    cmo_set_force_daycount_businessday(c, 1, 0, -1);
    ASSERT_NE(dc(true), nullptr);
    EXPECT_EQ(dc(true)->daycount_method, 0);
    ASSERT_NE(bd(true), nullptr);
    EXPECT_EQ(bd(true)->bday_method, 0);
    // -3 for the day count stores 0 and brings none.
    cmo_set_force_daycount_businessday(c, 1, -1, -1);
    cmo_set_force_daycount_businessday(c, 1, -3, -1);
    EXPECT_EQ(dc(true)->daycount_method, 0);
    EXPECT_EQ(bd(true), nullptr);
    // -2 counts as -1 for cash flows (removes), but is a method for statistics.
    cmo_set_force_daycount_businessday(c, 1, -2, -2);
    EXPECT_EQ(dc(true), nullptr);
    cmo_set_force_daycount_businessday(c, 0, 3, 2);
    EXPECT_EQ(dc(false)->daycount_method, 3);
    EXPECT_EQ(bd(false)->bday_method, 2);
    cmo_free_force_rules(c);
    EXPECT_EQ(dc(false), nullptr);
}

// The handle's optional-redemption parameters: the first redemption's
// percentage (of the deal balance when positive, else of the collateral),
// its date, and "complex" for a second redemption or a further condition.
TEST(SmallWorkers, OptionalRedemptionParameters)
{
    OneRecordDeal deal{""};
    CMO *c = deal.cmop;
    OPTREDEEM *optrp = reinterpret_cast<OPTREDEEM *>(1);
    int defined = 7, complex = 7, f1 = 7, f2 = 7;
    double pct = -1.0;
    long date = -1;
    cmoi_optredeem_params(c, &optrp, &defined, &pct, &date, &complex, &f1, &f2);
    EXPECT_EQ(optrp, nullptr);
    EXPECT_EQ(defined, 0);
    EXPECT_EQ(pct, -1.0); // untouched
    EXPECT_EQ(complex, 7);
    OPTREDEEM first{}, second{};
    first.optr_coll_frac = 10.0;
    first.optr_date = 20250125;
    c->cmo_first_optrp = &first;
    cmoi_optredeem_params(c, &optrp, &defined, &pct, &date, &complex, &f1, &f2);
    EXPECT_EQ(optrp, &first);
    EXPECT_EQ(defined, 1);
    EXPECT_EQ(pct, 10.0);
    EXPECT_EQ(date, 20250125);
    EXPECT_EQ(complex, 0);
    EXPECT_EQ(f1 + f2, 0);
    first.optr_deal_frac = 5.0;
    first.optr_next = &second;
    cmoi_optredeem_params(c, &optrp, &defined, &pct, &date, &complex, &f1, &f2);
    EXPECT_EQ(pct, 5.0);
    EXPECT_EQ(complex, 1);
    c->cmo_first_optrp = nullptr;
    CFA_RATEMOD rm{};
    cm_init_cfassum_ratemodp(c, &rm);
    EXPECT_EQ(rm.cfaratemod_applyto, 255);
}

const std::string kDirs = std::string(TEST_DATA_DIR) + "/thin/cdi " + TEST_DATA_DIR + "/thin/cdu";

// The thin deal opened in mode 1 with the collateral alterations' penalty option.
struct Thin {
    QELMMISC misc{};
    QELM *h = nullptr;
    explicit Thin(int altc_prepaypen, int mode = 1)
    {
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        misc.qelmmisc_altercollat.altc_include_prepaypenalty = altc_prepaypen;
        h = qelm_deal(&misc, kDirs.c_str(), "TEST1", mode, mode == 1 ? 20200630 : 20200130, 0, 0, nullptr, nullptr);
        if (h) h->qelm_return_if_error = 1;
    }
    ~Thin()
    {
        qelm_free(&h);
        for (char *&p : misc.qelmmisc_errmsg)
            if (p) norvasys_free(p, 0, nullptr, nullptr), p = nullptr;
        if (misc.qelmmisc_err_file) norvasys_free(misc.qelmmisc_err_file, 0, nullptr, nullptr);
    }
    std::string msg() const { return cm_cmoerrp(h->qelm_cmop)->cmoerr_msgbuf; }
    int run()
    {
        double v[2] = {0.0, 6.0};
        qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        return cm_cmoerrp(h->qelm_cmop)->cmoerr_errflag;
    }
};

// A run may not ask for prepayment penalties the deal was not read for; a
// deal read for them computes them once a run asks for 4 or more.
TEST(RunOptions, PrepaymentPenaltyOptionAgainstTheOpen)
{
    struct Row {
        int opened, run;
        const char *msg; // "" the run goes ahead
    } rows[] = {
        {0, 0x40, "Invalid value 64 of qelm_include_prepaypenalty "},
        {0, 8,
         "Deal TEST1 parsed with qelmmisc_altercollat.altc_include_prepaypenalty=0 (YMP=NO). Not allowed to "
         "override with qelm_include_prepaypenalty=8 (YMP=YES)"},
        {0, 0x100,
         "Deal TEST1 parsed with qelmmisc_altercollat.altc_include_prepaypenalty=0 (YMP=NO). Not allowed to "
         "override with qelm_include_prepaypenalty=256 (YMP=YES)"},
        {0, 4,
         "Deal TEST1 parsed with qelmmisc_altercollat.altc_include_prepaypenalty=0 (POINTS=NO). Not allowed to "
         "override with qelm_include_prepaypenalty=4 (POINTS=YES)"},
        {2, 0,
         "Deal TEST1 parsed with qelmmisc_altercollat.altc_include_prepaypenalty=2 (ignore prepay lockout). Not "
         "allowed to override with qelm_include_prepaypenalty=0 (use prepay lockout)"},
        {0x3BF, 0x3BF, ""},
        {4, 4, ""},
        {4, 0, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.opened << " " << r.run);
        Thin d(r.opened);
        ASSERT_NE(d.h, nullptr);
        EXPECT_EQ(d.h->qelm_cfassum.cfa_include_prepaypenalty, r.opened); // the open hands its option on
        d.h->qelm_cfassum.cfa_include_prepaypenalty = r.run;
        const int rc = d.run();
        CMO *c = d.h->qelm_cmop;
        if (*r.msg) {
            EXPECT_EQ(rc, 1);
            EXPECT_EQ(d.msg().rfind(r.msg, 0), 0u) << d.msg(); // then the run-time context
            EXPECT_EQ(c->cmo_calc_prepay_penalties, 0);
        } else {
            // Penalties modelled run through the per-loan step callback;
            // the thin deal's pool has no penalty terms, so the run goes
            // through either way.
            EXPECT_EQ(rc, 0) << d.msg();
            EXPECT_EQ(c->cmo_include_prepaypenalty, r.run);
            EXPECT_EQ(c->cmo_calc_prepay_penalties, r.run >= 4 ? 1 : 0);
        }
    }
}

// The handle's other run options are in the deal after a run, and a second
// run without them takes them away again.
TEST(RunOptions, HandleOptionsReachTheDeal)
{
    Thin d(0);
    ASSERT_NE(d.h, nullptr);
    double reinv[3] = {0.0, 0.02, 0.03};
    d.h->qelm_do_optredeems[QELM_OPTRTYPE_OPTIONAL] = 1;
    d.h->qelm_ignore_credits = 1;
    d.h->qelm_disallow_cleanup = 1;
    d.h->qelm_n_cashflow_reinv_rates = 2;
    d.h->qelm_vcashflow_reinv_rates = reinv;
    d.h->qelm_balloonext_nmonths_max = 12;
    d.h->qelm_do_optsink = 1;
    ASSERT_EQ(d.run(), 0) << d.msg();
    CMO *c = d.h->qelm_cmop;
    EXPECT_EQ(c->cmo_do_optredeems[0], 1);
    EXPECT_EQ(c->cmo_do_optredeems[1], 2); // the handle's default
    EXPECT_EQ(c->cmo_ignore_credits, 1);
    EXPECT_EQ(c->cmo_cleanup_mode, 1);
    EXPECT_EQ(c->cmo_vcashflow_reinv_rates, reinv); // borrowed
    EXPECT_EQ(c->cmo_n_cashflow_reinv_rates, 2);
    EXPECT_EQ(c->cmo_balloonext_nmonths_max, 12);
    EXPECT_EQ(c->cmo_do_optsink, 1);
    d.h->qelm_disallow_cleanup = 0;
    d.h->qelm_vcashflow_reinv_rates = nullptr;
    d.h->qelm_balloonext_nmonths_max = 3;
    ASSERT_EQ(d.run(), 0) << d.msg();
    EXPECT_EQ(c->cmo_cleanup_mode, 0);
    EXPECT_EQ(c->cmo_vcashflow_reinv_rates, nullptr);
    EXPECT_EQ(c->cmo_balloonext_nmonths_max, 12); // only ever raised
}

// The switch for the previous re-securitisation results: on for a deal in
// its first-period run that a parent prepared for a child-deal run, else
// the handle's setting.
TEST(RunOptions, PreviousResultsSwitch)
{
    Thin d(0);
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.h->qelm_cmop;
    struct Row {
        int first_period, prepared, handle, want;
    } rows[] = {{1, 1, 0, 1}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 1}};
    const int redeems[2] = {0, 0};
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.first_period << r.prepared << r.handle);
        c->cmo_first_period_run = (unsigned char)r.first_period;
        c->cmo_child_has_run = (unsigned char)r.prepared;
        d.h->qelm_use_reremic_prev_cf_run_results = r.handle;
        cmo_iset_cf_stuff(c, 1, redeems, nullptr, 0, 0, 0, 0, 0, 0, 0, -1, -1, 0, nullptr, nullptr, 0, 0, 0, nullptr, 0,
                          0, nullptr, 0, 0, 0, 0, 0, 0, nullptr, 0);
        EXPECT_EQ(c->cmo_use_reremic_prev_cf, r.want);
    }
    c->cmo_first_period_run = c->cmo_child_has_run = 0;
}

// Amortisation forced to the result periods (97) runs every pool interest
// only, as a new loan: the run goes through, and a run without it after.
TEST(RunOptions, AmortisationForcedToTheResultPeriodsRuns)
{
    Thin d(0);
    ASSERT_NE(d.h, nullptr);
    d.h->qelm_cfassum.cfa_force_loan_amort = 97;
    EXPECT_EQ(d.run(), 0) << d.msg();
    d.h->qelm_cfassum.cfa_force_loan_amort = 0;
    EXPECT_EQ(d.run(), 0) << d.msg();
}

// The format list of a run of the thin deal at issue: its one pool of 360
// months from period 1 needs periods 1 .. 360 plus the one-period margin,
// so the store holds periods 0 .. 361 and the vectors 361 periods; the
// host's SCHEDPRINCIPAL (field 4) and ACCRDIRPRINCIPAL (field 13) make a
// second layout of two segments over all three tranches, each field with
// a vector of the deal's 480 + 21 doubles.
TEST(FormatList, RunLengthAndVectorsOfTheThinDeal)
{
    Thin d(0, 0);
    ASSERT_NE(d.h, nullptr);
    d.h->qelm_select_qelmt_vectors[4] = 1;
    d.h->qelm_select_qelmt_vectors[6] = 1;
    ASSERT_EQ(d.run(), 0) << d.msg();
    CMO *c = d.h->qelm_cmop;
    EXPECT_EQ(c->cmo_dskio_nper, 361);
    EXPECT_EQ(c->cmo_dskio_nper_count, 361);
    const SCEN_DSKIO *sp = c->cmo_v_scen_dskiop[0];
    const DSKIOFMT *f1 = sp->sdsk_fmtp;
    EXPECT_EQ(f1->dfmt_ntranches, 3);
    EXPECT_EQ(f1->dfmt_total, 12 * 362); // 3 tranches x 4 fields x periods 0 .. 361
    const DSKIOFMT *f2 = f1->dfmt_next;
    ASSERT_NE(f2, nullptr);
    EXPECT_EQ(f2->dfmt_nsegs, 2);
    EXPECT_EQ(f2->dfmt_seg_offset[0], 4 * 8);
    EXPECT_EQ(f2->dfmt_seg_offset[1], 13 * 8);
    EXPECT_EQ(f2->dfmt_reclen, 2);
    EXPECT_EQ(f2->dfmt_next, nullptr); // no collateral pseudo tranche, credit or expense
    EXPECT_EQ(c->cmo_vect_requested[4], 3);
    EXPECT_EQ(c->cmo_vect_requested[24], 2); // SURPLUS from the minimum list, held outside the record
    EXPECT_NE(sp->sdsk_vfields[4], nullptr);
    EXPECT_NE(sp->sdsk_vfields[13], nullptr);
    EXPECT_EQ(sp->sdsk_vfields[5], nullptr);
    EXPECT_EQ(sp->sdsk_vfield_n, 480 + 21);
    EXPECT_EQ(sp->sdsk_stored[13], 1);
    EXPECT_EQ(sp->sdsk_stored[12], 0);
}

} // namespace
