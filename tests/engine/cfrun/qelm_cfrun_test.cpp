// The whole cash-flow call on the thin deal (tests/data/thin/, TEST1): two
// scenarios in one handle read back by their SET_QELM_ITH_SCENARIO form,
// the scenario selection rules, the speed-type check, the call-start hook's
// markers, the taxable branch and the refusals in their order, the host's
// conversion switch after a failed run, the index forecast calls and the
// index callback, and the per-deal copies of the assumptions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/cfrun/cmoi_cfassum.h"
#include "engine/cfrun/qelm_cashflows.h"
#include "engine/lang/cmodeal_forms.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/results/cmodskio.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread_svc.h"
#include "support/qelm_misc.h"
#include "support/thin_figures.h"
#include "sys/commutil_mem.h"
#include "tests/support/deal_trap.h"

namespace {

using testsupport::Expected;
using testsupport::Figures;
using testsupport::read_figures;

const std::string kDirs = std::string(TEST_DATA_DIR) + "/thin/cdi " + TEST_DATA_DIR + "/thin/cdu";

struct Thin {
    QELMMISC misc{};
    QELM *h = nullptr;
    Thin()
    {
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        h = qelm_deal(&misc, kDirs.c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
        if (h) h->qelm_return_if_error = 1;
    }
    ~Thin()
    {
        qelm_free(&h);
        testsupport::release_misc_texts(misc);
    }
    CMO *c() const { return h->qelm_cmop; }
    // The message without the place the error block appends.
    std::string msg() const
    {
        std::string m = cm_cmoerrp(h->qelm_cmop)->cmoerr_msgbuf;
        const size_t at = m.find(", (at time");
        return at == std::string::npos ? m : m.substr(0, at);
    }
    int flag() const { return cm_cmoerrp(h->qelm_cmop)->cmoerr_errflag; }
    int run(double cpr, long option = 0, int speed_type = QELMSPDT_CPR, QELM_INDEX_SET_FCN index_fcn = nullptr)
    {
        double v[2] = {0.0, cpr};
        qelm_cashflows(h, option, speed_type, 1, v, nullptr, index_fcn, QELMCFS_MEMSTORE, nullptr);
        return flag();
    }
};

// Period k of tranche t as the selected scenario's store holds it.
void expect_scenario(QELM *h, const Figures &fig)
{
    CMO *c = h->qelm_cmop;
    const char *names[2] = {"A", "B"};
    for (int t = 1; t <= 2; t++) {
        const Expected &e = fig.tr.at(names[t - 1]);
        ASSERT_FALSE(e.interest.empty());
        for (size_t k = 0; k < e.interest.size(); k++) {
            SCOPED_TRACE(std::string(names[t - 1]) + " period " + std::to_string(k + 1));
            cm_read_tranche_extended(c, t, c->cmo_first_curper + (int)k, 0, 1.0);
            const double *r = c->cmo_dskiot;
            EXPECT_NEAR(r[1], e.interest[k], 0.01);
            EXPECT_NEAR(r[0], e.principal[k], 0.01);
            EXPECT_NEAR(r[3], e.balance[k], 0.01);
            if (testing::Test::HasFailure()) return;
        }
    }
}

int select_for_reading(Thin &d, int value, int *result = nullptr)
{
    d.h->qelm_ith_scenario = value;
    return run_trapped(d.c(), [&] {
        const int r = qelm_memstore_ith_scenario(d.h, 1);
        if (result) *result = r;
    });
}

TEST(QelmCfrun, TwoScenariosInOneHandle)
{
    const Figures cpr6 = read_figures("figures_cpr6_mode1.txt"), cpr15 = read_figures("figures_cpr15_mode1.txt");
    Thin d;
    ASSERT_NE(d.h, nullptr);
    d.h->qelm_ith_scenario = 0;
    ASSERT_EQ(d.run(6.0), 0) << d.msg();
    d.h->qelm_ith_scenario = 1;
    ASSERT_EQ(d.run(15.0), 0) << d.msg();
    // Each scenario selected for reading; 1 again last, so that reading 0
    // did not overwrite it.
    for (auto [value, fig] : {std::pair{1, &cpr15}, std::pair{0, &cpr6}, std::pair{1, &cpr15}}) {
        SCOPED_TRACE(value);
        int result = -1;
        ASSERT_EQ(select_for_reading(d, value, &result), 0) << d.msg();
        EXPECT_EQ(result, 0);
        expect_scenario(d.h, *fig);
    }
}

TEST(QelmCfrun, ScenarioSelectionRules)
{
    Thin d;
    ASSERT_NE(d.h, nullptr);
    ASSERT_EQ(d.c()->cmo_multi_scenario, 1);
    // A top handle's reading form is refused by the run, before anything runs.
    d.h->qelm_ith_scenario = 10003;
    EXPECT_NE(d.run(6.0), 0);
    EXPECT_EQ(d.msg(), "For topmost deal TEST1 incorrect scenario 10003. Must use SET_QELM_ITH_SCENARIO");
    d.h->qelm_ith_scenario = 0;
    ASSERT_EQ(d.run(6.0), 0) << d.msg();
    struct Row {
        int value;
        int jump;         // 0 selected
        int result;       // 0 a stored scenario, 1 the empty vectors
        const char *text; // the refusal
    } rows[] = {
        {0, 0, 0, ""},
        {5, 0, 1, ""}, // a plain number that never ran: the empty vectors
        {10000, CMO_RUNTIME_LONGJMP, 0, "For topmost deal TEST1 incorrect scenario 10000. Must use SET_QELM_ITH_SCENARIO"},
        {-1, CMO_RUNTIME_LONGJMP, 0, "for cashflows run qelm_ith_scenario(-1) must be >=0"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.value);
        int result = -1;
        const int jump = select_for_reading(d, r.value, &result);
        EXPECT_EQ(jump != 0, r.jump != 0) << d.msg();
        if (r.jump) {
            EXPECT_EQ(d.msg(), r.text);
        } else {
            EXPECT_EQ(result, r.result);
        }
    }
}

TEST(QelmCfrun, ChildScenarioRules)
{
    // A child handle's deal: its own value 1 to 9999 is refused, 10000 + n
    // reads only the scenario the matriarch kept.
    Thin top, child;
    ASSERT_NE(top.h, nullptr);
    ASSERT_NE(child.h, nullptr);
    ASSERT_EQ(child.run(6.0), 0) << child.msg();
    CMO *cc = child.c();
    cc->cmo_parent_cmop = top.c();
    cc->cmo_where_is_matriarch = top.c();
    cc->cmo_multi_scenario = 0;
    top.c()->cmo_saved_child_scenario = 2;
    struct Row {
        int value;
        bool refused;
        const char *text;
    } rows[] = {
        {3, true, "For child deal TEST1 to access cashflows for scenario 3 must use SET_QELM_ITH_SCENARIO(child_qelmp,3)"},
        {10001, true, "For child deal TEST1 scenario set by SET_QELM_ITH_SCENARIO(...,1) is not accessible: cashflows run "
                      "for multiple scenarios but was not saved for the child deal"},
        {10002, false, ""}, // the kept scenario, read as the child's 0
        {0, false, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.value);
        int result = -1;
        const int jump = select_for_reading(child, r.value, &result);
        EXPECT_EQ(jump != 0, r.refused) << child.msg();
        if (r.refused) {
            EXPECT_EQ(child.msg(), r.text);
        } else {
            EXPECT_EQ(result, 0);
        }
    }
    // A child that follows its top handle reads 10000 + n as scenario n,
    // which must have run.
    cc->cmo_multi_scenario = 1;
    int result = -1;
    EXPECT_NE(select_for_reading(child, 10004, &result), 0);
    EXPECT_EQ(child.msg(), "For deal TEST1 scenario set by SET_QELM_ITH_SCENARIO(...,4): cashflows did not run for this scenario");
    EXPECT_EQ(select_for_reading(child, 10000, &result), 0) << child.msg();
    EXPECT_EQ(result, 0);
    child.h->qelm_ith_scenario = 0;
    cc->cmo_parent_cmop = nullptr;
    cc->cmo_where_is_matriarch = nullptr;
}

TEST(QelmCfrun, SpeedTypesByCheckingLevel)
{
    Thin d;
    ASSERT_NE(d.h, nullptr);
    CMOERR *errp = cm_cmoerrp(d.c());
    const int saved = errp->cmoerr_errchk_level;
    const int accepted[] = {11, 17, 22, 26, 27, 59, 60, 90};
    const int refused[] = {10, 28, 50, 58, 61, 89, 91};
    for (int level : {-1, 0, 20}) {
        errp->cmoerr_errchk_level = level;
        for (int code : accepted) {
            SCOPED_TRACE(std::to_string(level) + " " + std::to_string(code));
            int got = -1;
            EXPECT_EQ(run_trapped(d.c(), [&] { got = valid_speed_type(d.c(), code, "QELM_CASHFLOWS:"); }), 0);
            EXPECT_EQ(got, code);
        }
        for (int code : refused) {
            SCOPED_TRACE(std::to_string(level) + " " + std::to_string(code));
            int got = -1;
            const int jump = run_trapped(d.c(), [&] { got = valid_speed_type(d.c(), code, "QELM_CASHFLOWS:"); });
            if (level < 0) {
                EXPECT_EQ(jump, 0);
                EXPECT_EQ(got, code);
            } else {
                EXPECT_NE(jump, 0);
                EXPECT_EQ(d.msg(), "QELM_CASHFLOWS: illegal speed_type argument ");
            }
        }
        // A prepayment script is needed for 80; the deal has none.
        const int jump = run_trapped(d.c(), [&] { valid_speed_type(d.c(), QELMSPDT_VSCRIPT, "QELM_SPEED_FCN:"); });
        EXPECT_EQ(jump != 0, level >= 0);
        if (level >= 0) {
            EXPECT_EQ(d.msg(), "QELM_SPEED_FCN: speed_type QELMSPDT_VSCRIPT argument requires DEFINE PREPAY SCRIPT in deal TEST1");
        }
    }
    errp->cmoerr_errchk_level = saved;
}

// The call-start hooks: one that leaves the handle's callbacks alone and
// one that installs an index callback.
int hook_calls = 0;
void host_index_fcn(QELM *, int) {}
int leave_alone(QELM_CALL_START *, QELM *, int, QELMMISC *)
{
    hook_calls++;
    return 0;
}
int install_index(QELM_CALL_START *recp, QELM *, int, QELMMISC *)
{
    hook_calls++;
    recp->qcs_qelmp->qelm_cfassum.cfa_index_fcn = (void *)host_index_fcn;
    return 0;
}

TEST(QelmCfrun, CallStartHookMarkers)
{
    Thin d;
    ASSERT_NE(d.h, nullptr);
    // What the handle held before the call: the index callback of an earlier run.
    void *const earlier = (void *)host_index_fcn;
    struct Row {
        QELM_CALL_START_FCN hook;
        void *before, *arg, *want;
    } rows[] = {
        {leave_alone, earlier, nullptr, earlier},  // the marker stays: the earlier value
        {leave_alone, nullptr, (void *)host_index_fcn, nullptr},
        {install_index, nullptr, nullptr, (void *)host_index_fcn},
        {nullptr, earlier, nullptr, nullptr},       // no hook: the argument
    };
    for (const Row &r : rows) {
        d.c()->cmo_alterusep->altu_call_start_fcn = r.hook;
        d.h->qelm_cfassum.cfa_index_fcn = r.before;
        hook_calls = 0;
        double v[2] = {0.0, 6.0};
        qelm_cashflows(d.h, 0, QELMSPDT_CPR, 1, v, nullptr, (QELM_INDEX_SET_FCN)r.arg, QELMCFS_MEMSTORE, nullptr);
        ASSERT_EQ(d.flag(), 0) << d.msg();
        EXPECT_EQ(hook_calls, r.hook ? 1 : 0);
        EXPECT_EQ(d.h->qelm_cfassum.cfa_index_fcn, r.want);
        EXPECT_EQ(d.h->qelm_cfassum.cfa_prepay_fcn, nullptr);
    }
    d.c()->cmo_alterusep->altu_call_start_fcn = nullptr;
}

TEST(QelmCfrun, RefusalsInTheirOrder)
{
    Thin d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.c();
    // The taxable branch comes before the speed check; the tax run's own
    // option takes the ordinary road.
    c->cmo_alterusep->altu_run_taxable_cf = 1;
    c->cmo_tax_section_present = 1;
    EXPECT_NE(d.run(6.0, 0, 10), 0);
    EXPECT_EQ(d.msg(), "QELM_CASHFLOWS: currently, taxable CF must be run with settings: speed_type = "
                       "QELMSPDT_PPMDL_PRICING, n_speeds = 0, index_fcn = NULL");
    qelm_cashflows(d.h, 0, QELMSPDT_PPMDL_PRICING, 0, nullptr, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    // The tax run prices at the deal's pricing speeds, which the thin deal
    // does not give.
    EXPECT_EQ(d.msg(), "Can't find pricing speed for pool POOL1");
    EXPECT_NE(d.run(6.0, 10291963, 10), 0);
    EXPECT_EQ(d.msg(), "QELM_CASHFLOWS: illegal speed_type argument ");
    ASSERT_EQ(d.run(6.0, 10291963), 0) << d.msg();
    // The statistics of a taxable run hand their tax steps to the tax
    // module, which leaves a tranche without a tax record alone; a deal
    // with tax information run the ordinary way is priced.
    EXPECT_EQ(qelm_stats(d.h, 1, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
    c->cmo_alterusep->altu_run_taxable_cf = 0;
    EXPECT_EQ(qelm_stats(d.h, 1, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
    c->cmo_tax_section_present = 0;
    // A deal read without its re-securitised collateral is refused unless
    // the host supplies the collateral flows.
    c->cmo_pars_topdeal_only = 1;
    c->cmo_collat_not_processed = 1;
    EXPECT_NE(d.run(6.0, 0, 10), 0);
    EXPECT_EQ(d.msg(), "QELM_CASHFLOWS: Not allowed for re-remic deal TEST1 with qelmmisc_pars_topdeal_only=1 ");
    c->cmo_pars_topdeal_only = 0;
    c->cmo_collat_not_processed = 0;
    // A deal in a recursive reference is refused before anything else.
    c->cmo_recursion_origin = c;
    EXPECT_NE(d.run(6.0, 0, 10), 0);
    EXPECT_EQ(d.msg(), "QELM_CASHFLOWS: can't run CF because of recursive reference");
    c->cmo_recursion_origin = nullptr;
    // The day count by period is refused; other forced methods run.
    d.h->qelm_cashflows_force_daycount_method = QELM_DAYCOUNT_VECTOR;
    EXPECT_NE(d.run(6.0), 0);
    EXPECT_EQ(d.msg(), "QELM_CASHFLOWS:  Can't run with forced daycount method as QELM_DAYCOUNT_VECTOR. Reset "
                       "qelm_cashflows_force_daycount_method");
    d.h->qelm_cashflows_force_daycount_method = -1;
    // Bad speed vectors are refused at level 0 whatever the checking level.
    cm_cmoerrp(c)->cmoerr_errchk_level = -1;
    qelm_cashflows(d.h, 0, QELMSPDT_CPR, 3, nullptr, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    EXPECT_EQ(d.msg(), "QELM_CASHFLOWS: vspeeds is NULL with n_speeds(3)");
    double v[2] = {0.0, 6.0};
    qelm_cashflows(d.h, 0, QELMSPDT_CPR, -1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    EXPECT_EQ(d.msg(), "QELM_CASHFLOWS: n_speeds(-1) must not be negative");
    cm_cmoerrp(c)->cmoerr_errchk_level = 0;
}

TEST(QelmCfrun, ConversionSwitchIsTheHostsAgainAfterAFailedRun)
{
    Thin d;
    ASSERT_NE(d.h, nullptr);
    // The aggregate delinquency type needs the payment-to-payment run; a
    // delinquency rate that is not a number stops it, and the switch the
    // run raised goes back.
    std::vector<double> dq = {0.0, std::nan("")};
    d.h->qelm_cfassum.cfa_delinq_type = QELMDELINQTYPE_AGG;
    d.h->qelm_cfassum.cfa_n_delinq_rates = 1;
    d.h->qelm_cfassum.cfa_vdelinq_rates = dq.data();
    d.h->qelm_cfassum.cfa_allow_monthly_prepay = 7;
    d.h->qelm_cashflows_force_conv2pmt = 0;
    EXPECT_NE(d.run(6.0), 0);
    EXPECT_EQ(d.msg(), "QELM_CASHFLOWS/QELM_SET_PMT_TO_PMT_MODE: qelm_cfassum.cfa_vdelinq_rates[1] from the host is not a "
                       "finite number (nan)");
    EXPECT_EQ(d.c()->cmo_conv2pmt_reasons, 4);
    EXPECT_EQ(d.h->qelm_cashflows_force_conv2pmt, 0);
    EXPECT_EQ(d.h->qelm_cfassum.cfa_allow_monthly_prepay, 7);
    d.h->qelm_cfassum.cfa_delinq_type = 0;
    d.h->qelm_cfassum.cfa_n_delinq_rates = 0;
    d.h->qelm_cfassum.cfa_vdelinq_rates = nullptr;
    // The next run is not converted.
    ASSERT_EQ(d.run(6.0), 0) << d.msg();
    EXPECT_EQ(d.c()->cmo_conv2pmt_reasons, 0);
    EXPECT_EQ(d.h->qelm_run_state, 4);
}

// The outsourcing slots: slot 1 takes the run's arguments without the
// option and the reserved pointer; slot 5 the four of qelm_index_set.
struct SlotCall {
    int speed_type = 0, n = 0, storage = 0;
    double *v = nullptr;
    int index_no = -1, n_rates = 0;
} slot_call;
void cashflows_slot(QELM *, int speed_type, int n_speeds, double *vspeeds, QELM_PREPAY_FCN, QELM_INDEX_SET_FCN,
                    int storage)
{
    slot_call.speed_type = speed_type, slot_call.n = n_speeds, slot_call.v = vspeeds, slot_call.storage = storage;
}
void index_set_slot(QELM *, int index_no, int n_rates, double *vrates)
{
    slot_call.index_no = index_no, slot_call.n_rates = n_rates, slot_call.v = vrates;
}

TEST(QelmCfrun, OutsourcedRunAndIndexSet)
{
    Thin d;
    ASSERT_NE(d.h, nullptr);
    OUTSRC_FCNS table{};
    table.outsrc_fcns[OUTSRC_QELM_CASHFLOWS] = (QELM_HOOK_FCN)(void (*)(void))cashflows_slot;
    table.outsrc_fcns[OUTSRC_QELM_INDEX_SET] = (QELM_HOOK_FCN)(void (*)(void))index_set_slot;
    OUTSRC_FCNS *const own = d.h->qelm_outsrcp;
    d.h->qelm_outsrcp = &table;
    d.h->qelm_use_outsrc = 1;
    double v[3] = {0.0, 6.0, 7.0};
    qelm_cashflows(d.h, 77, QELMSPDT_SMM, 2, v, nullptr, nullptr, 2, nullptr);
    EXPECT_EQ(d.flag(), 0) << d.msg();
    EXPECT_EQ(slot_call.speed_type, QELMSPDT_SMM);
    EXPECT_EQ(slot_call.n, 2);
    EXPECT_EQ(slot_call.v, v);
    EXPECT_EQ(slot_call.storage, 2);
    qelm_index_set(d.h, 4, 2, v);
    EXPECT_EQ(slot_call.index_no, 4);
    EXPECT_EQ(slot_call.n_rates, 2);
    d.h->qelm_use_outsrc = 0;
    d.h->qelm_outsrcp = own;
}

// ---- The host's prepayment callback ----

double host_speeds[2] = {0.0, 6.0};
int prepay_calls = 0, prepay_type = QELMSPDT_CPR, prepay_state = 0, prepay_depth = -1;
bool prepay_raise = false;
void host_prepay(QELM *q, void *, int, int, int, double *)
{
    prepay_calls++;
    prepay_state = q->qelm_run_state;
    prepay_depth = cm_cmoerrp(q->qelm_cmop)->cmoerr_trap_depth;
    if (prepay_raise) {
        char text[] = "the host stops the run";
        ERRINFO info{};
        info.errinfo_errmsg = text;
        qelm_raise_errdie(q, &info);
        return;
    }
    q->qelm_cfassum.cfa_speed_type = prepay_type;
    q->qelm_cfassum.cfa_n_speeds = 1;
    q->qelm_cfassum.cfa_vspeeds = host_speeds;
}

TEST(QelmCfrun, HostPrepaymentCallbackSetsThePoolsSpeed)
{
    const Figures cpr6 = read_figures("figures_cpr6_mode1.txt");
    Thin d;
    ASSERT_NE(d.h, nullptr);
    // Asked at 15 %, the host answers 6 % for the pool: the 6 % figures.
    prepay_calls = 0, prepay_type = QELMSPDT_CPR;
    double v[2] = {0.0, 15.0};
    qelm_cashflows(d.h, 0, QELMSPDT_CPR, 1, v, host_prepay, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(d.flag(), 0) << d.msg();
    EXPECT_EQ(prepay_calls, 1); // one pool
    EXPECT_EQ(prepay_state, 3);
    EXPECT_EQ(prepay_depth, 0); // no trap of the engine's is open for the host
    EXPECT_EQ(d.h->qelm_cfassum.cfa_prepay_fcn, (void *)host_prepay);
    expect_scenario(d.h, cpr6);
    // A speed type the host leaves illegal stops the run.
    prepay_type = 28;
    qelm_cashflows(d.h, 0, QELMSPDT_CPR, 1, v, host_prepay, nullptr, QELMCFS_MEMSTORE, nullptr);
    EXPECT_EQ(d.msg(), "QELM_SPEED_FCN: illegal speed_type argument ");
    prepay_type = QELMSPDT_CPR;
    // An error the host raises in the callback stops the run as its own.
    prepay_raise = true;
    qelm_cashflows(d.h, 0, QELMSPDT_CPR, 1, v, host_prepay, nullptr, QELMCFS_MEMSTORE, nullptr);
    prepay_raise = false;
    EXPECT_NE(d.flag(), 0);
    EXPECT_EQ(d.msg(), "the host stops the run");
    EXPECT_NE(d.h->qelm_run_state, 3);
    // Outside a run the callback's entry is refused, except in a class
    // present-value run.
    d.h->qelm_run_state = 4;
    EXPECT_NE(run_trapped(d.c(), [&] { qelm_pool_speed_fcn(d.h, nullptr, 1); }), 0);
    EXPECT_EQ(d.msg(), "QELM_SPEED_FCN:  call must be within QELM_CASHFLOWS");
    d.c()->cmo_class_pv_mode = 2;
    prepay_calls = 0;
    EXPECT_EQ(run_trapped(d.c(), [&] { qelm_pool_speed_fcn(d.h, nullptr, 1); }), 0) << d.msg();
    EXPECT_EQ(prepay_calls, 1);
    d.c()->cmo_class_pv_mode = 0;
}

// ---- Numbers from the host ----

// A speed that is not a finite number, in the call's vector or from the
// host's prepayment callback, stops the run by name (each the call's
// error under failure returns); the handle runs again afterwards.
double nan_speeds[3] = {0.0, 6.0, 0.0};
void nan_prepay(QELM *q, void *, int, int, int, double *)
{
    q->qelm_cfassum.cfa_speed_type = QELMSPDT_CPR;
    q->qelm_cfassum.cfa_n_speeds = 2;
    q->qelm_cfassum.cfa_vspeeds = nan_speeds;
}

TEST(QelmCfrun, NonFiniteSpeedsAreRefused)
{
    const double nan = std::nan(""), inf = HUGE_VAL;
    Thin d;
    ASSERT_NE(d.h, nullptr);
    struct Row {
        int n;
        double v1, v2;
        std::string msg;
    } rows[] = {
        {1, nan, 0.0, "QELM_CASHFLOWS: vspeeds[1] from the host is not a finite number (nan)"},
        {2, 6.0, -inf, "QELM_CASHFLOWS: vspeeds[2] from the host is not a finite number (-inf)"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.msg);
        double v[3] = {0.0, r.v1, r.v2};
        qelm_cashflows(d.h, 0, QELMSPDT_CPR, r.n, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        EXPECT_NE(d.flag(), 0);
        EXPECT_EQ(d.msg(), r.msg);
    }
    nan_speeds[2] = nan;
    double v[2] = {0.0, 6.0};
    qelm_cashflows(d.h, 0, QELMSPDT_CPR, 1, v, nan_prepay, nullptr, QELMCFS_MEMSTORE, nullptr);
    EXPECT_NE(d.flag(), 0);
    EXPECT_EQ(d.msg(), "QELM_SPEED_FCN: the prepayment callback's vspeeds[2] from the host is not a finite number (nan)");
    nan_speeds[2] = 0.0;
    EXPECT_EQ(d.run(6.0), 0) << d.msg();
}

// The run keeps its own copy of the host's speed vector: what the host
// does with its vector after the call is not read by what runs later on
// the assumptions the call left (a child deal's run, a converted month).
TEST(QelmCfrun, TheHostsSpeedVectorIsCopied)
{
    Thin d;
    ASSERT_NE(d.h, nullptr);
    std::vector<double> host = {0.0, 6.0, 7.5};
    qelm_cashflows(d.h, 0, QELMSPDT_CPR, 2, host.data(), nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(d.flag(), 0) << d.msg();
    const CFASSUM &a = d.h->qelm_cfassum;
    ASSERT_NE(a.cfa_vspeeds, host.data());
    host.assign(host.size(), -1.0);
    host.clear();
    host.shrink_to_fit();
    EXPECT_EQ(a.cfa_n_speeds, 2);
    EXPECT_EQ(a.cfa_vspeeds[1], 6.0);
    EXPECT_EQ(a.cfa_vspeeds[2], 7.5);
    // A run on the copy itself keeps it.
    double *copy = a.cfa_vspeeds;
    qelm_cashflows(d.h, 0, QELMSPDT_CPR, 2, copy, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(d.flag(), 0) << d.msg();
    EXPECT_EQ(a.cfa_vspeeds, copy);
    EXPECT_EQ(copy[2], 7.5);
}

// ---- Index forecasts ----

struct Visit {
    int index_no;
    std::string subname;
};
std::vector<Visit> visits;
int skip_index = -1;
void recording_index_fcn(QELM *qelmp, int index_no)
{
    visits.push_back({index_no, qelmp->qelm_index_current_subname});
    if (index_no == skip_index) return;
    double v[3] = {0.0, 1.5 + index_no, 2.5 + index_no};
    qelm_index_set(qelmp, index_no, 3, v);
}

// The thin deal with two indexes in use, the second with three
// forecast-resolution subnames.
struct IndexThin : Thin {
    IndexThin()
    {
        if (!h) return;
        CMO *cm = c();
        run_trapped(cm, [&] {
            cm_set_index_used2(cm, 0, CMO_SUBNAME_NONAME, nullptr, INDEX_USE_COUPON, 0, nullptr);
            cm_set_index_used2(cm, 1, CMO_SUBNAME_NONAME, nullptr, INDEX_USE_COUPON, 0, nullptr);
        });
        for (const char *name : {"FC1", "FC2", "FC3"}) {
            auto *fp = (INDEX_FCAST_SUBNAME *)norvasys_sizemalloc_exact(sizeof(INDEX_FCAST_SUBNAME), &cm->cmo_sys, nullptr);
            memset(fp, 0, sizeof *fp);
            snprintf(fp->ifs_name, sizeof fp->ifs_name, "%s", name);
            INDEX_FCAST_SUBNAME **linkp = &cm_deal_index_info(cm, 1)->cmi_resolved_subnamep;
            while (*linkp) linkp = &(*linkp)->ifs_next;
            *linkp = fp;
        }
    }
};

TEST(QelmCfrun, IndexSetStoresAndForgetsTheVector)
{
    IndexThin d;
    ASSERT_NE(d.h, nullptr);
    double v[3] = {0.0, 4.25, 4.5};
    qelm_index_set(d.h, 0, 3, v);
    ASSERT_EQ(d.flag(), 0) << d.msg();
    const INDEX_VECT *vp = cm_deal_index_info(d.c(), 0)->cmi_vectp;
    ASSERT_NE(vp, nullptr);
    ASSERT_EQ(vp->ivect_count, 3);
    EXPECT_EQ(vp->ivect_values[1], 4.25);
    EXPECT_EQ(vp->ivect_values[2], 4.5);
    EXPECT_EQ(d.h->qelm_index_fcastp->inf_vindex_rates, nullptr);
    EXPECT_EQ(d.h->qelm_index_fcastp->inf_nindex_rates, 0);
    EXPECT_EQ(d.h->qelm_index_fcastp->inf_index_fcast_method, 0);
    // An index value that is not a finite number is refused by name.
    double bad[3] = {0.0, 4.25, std::nan("")};
    qelm_index_set(d.h, 0, 3, bad);
    EXPECT_EQ(d.msg(), "QELM_SET_INDEX_FORECAST/QELM_INDEX_SET: the index rate inf_vindex_rates[2] from the host is not "
                       "a finite number (nan)");
    EXPECT_EQ(cm_deal_index_info(d.c(), 0)->cmi_vectp->ivect_values[2], 4.5); // the forecast before stays
    // A negative count is refused by both calls, and still not kept.
    qelm_index_set(d.h, 0, -2, v);
    EXPECT_EQ(d.msg(), "QELM_SET_INDEX_FORECAST/QELM_INDEX_SET: length of the vector of index forecast rates nindex_rates < 0 ");
    EXPECT_EQ(d.h->qelm_index_fcastp->inf_vindex_rates, nullptr);
    QELM_INDEX_FCAST *fcp = d.h->qelm_index_fcastp;
    fcp->inf_nindex_rates = -1;
    fcp->inf_vindex_rates = v;
    qelm_set_index_forecast(d.h, 1);
    EXPECT_EQ(d.msg(), "QELM_SET_INDEX_FORECAST/QELM_INDEX_SET: length of the vector of index forecast rates nindex_rates < 0 ");
    // The block as the host set it stays; method 3 is for portfolio handles.
    EXPECT_EQ(fcp->inf_vindex_rates, v);
    fcp->inf_nindex_rates = 2;
    fcp->inf_index_fcast_method = 3;
    qelm_set_index_forecast(d.h, 1);
    EXPECT_EQ(d.msg(), "QELM_SET_INDEX_FORECAST/QELM_INDEX_SET: Index forecast method QELMINDEX_FCAST_FOR_PORTFOLIO_DM is "
                       "valid only for portfolio reporting QELM structures.");
    fcp->inf_index_fcast_method = 0;
    // In payment-to-payment mode before the run completes it is refused; in mode 888 always accepted.
    d.h->qelm_pmt_to_pmt_mode = 1;
    d.h->qelm_run_state = 3;
    qelm_set_index_forecast(d.h, 1);
    EXPECT_EQ(d.msg(), "QELM_SET_INDEX_FORECAST/QELM_INDEX_SET:  Can't be called within Pmt_to_pmt mode;\nInstead, "
                       "return the index's value from your index-setting function.");
    d.h->qelm_pmt_to_pmt_mode = 888;
    qelm_set_index_forecast(d.h, 1);
    EXPECT_EQ(d.flag(), 0) << d.msg();
    d.h->qelm_pmt_to_pmt_mode = 0;
    d.h->qelm_run_state = 0;
    fcp->inf_nindex_rates = 0;
    fcp->inf_vindex_rates = nullptr;
}

TEST(QelmCfrun, IndexCallbackVisitsEveryIndexAndSubname)
{
    IndexThin d;
    ASSERT_NE(d.h, nullptr);
    visits.clear();
    skip_index = -1;
    ASSERT_EQ(run_trapped(d.c(), [&] { qelm_setup_index_vects(d.h, (void *)recording_index_fcn); }), 0) << d.msg();
    const std::vector<std::pair<int, std::string>> want = {{0, "MULTIPLE"}, {1, "FC1"}, {1, "FC2"}, {1, "FC3"}};
    ASSERT_EQ(visits.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_EQ(visits[i].index_no, want[i].first);
        EXPECT_EQ(visits[i].subname, want[i].second);
    }
    const INDEX_VECT *vp = cm_deal_index_info(d.c(), 0)->cmi_vectp;
    ASSERT_NE(vp, nullptr);
    EXPECT_EQ(vp->ivect_values[1], 1.5);
    // A callback that leaves an index without a forecast ends the set-up,
    // unless the checking level is negative.
    visits.clear();
    skip_index = 0;
    EXPECT_NE(run_trapped(d.c(), [&] { qelm_setup_index_vects(d.h, (void *)recording_index_fcn); }), 0);
    EXPECT_EQ(d.msg(), "QELM_INDEX_SET should be called from your index-setting function.");
    EXPECT_EQ(visits.size(), 1u);
    cm_cmoerrp(d.c())->cmoerr_errchk_level = -1;
    visits.clear();
    EXPECT_EQ(run_trapped(d.c(), [&] { qelm_setup_index_vects(d.h, (void *)recording_index_fcn); }), 0) << d.msg();
    EXPECT_EQ(visits.size(), 4u);
    cm_cmoerrp(d.c())->cmoerr_errchk_level = 0;
    // Without a callback nothing is asked: the forecast the host set stays
    // (index 1), and an index left without one (index 0, by the run just
    // above) runs flat at its value, here none, so its default 5.0.
    visits.clear();
    ASSERT_EQ(run_trapped(d.c(), [&] { qelm_setup_index_vects(d.h, nullptr); }), 0) << d.msg();
    EXPECT_TRUE(visits.empty());
    EXPECT_STREQ(d.h->qelm_index_current_subname, "MULTIPLE");
    const INDEX_VECT *v0 = cm_deal_index_info(d.c(), 0)->cmi_vectp;
    ASSERT_NE(v0, nullptr);
    ASSERT_EQ(v0->ivect_count, 1);
    EXPECT_EQ(v0->ivect_values[0], 5.0);
    EXPECT_EQ(cm_deal_index_info(d.c(), 1)->cmi_vectp->ivect_values[1], 2.5);
    // The index's value: its fixed value, else its settlement value; 0.0
    // and values below -1000.0 (none) give the default; -1000.0 itself is a value,
    // which the forecast floors at 0 as it does -999.0.
    struct ValueRow {
        double fixed, settle, want;
    } value_rows[] = {{0.0, 2.25, 2.25}, {3.5, 2.25, 3.5}, {0.0, 0.0, 5.0}, {0.0, -1500.0, 5.0}, {0.0, -1000.0, 0.0}, {0.0, -999.0, 0.0}};
    for (const ValueRow &r : value_rows) {
        SCOPED_TRACE(r.settle);
        INDEX_INFO *ip = cm_deal_index_info(d.c(), 0);
        ip->cmi_fixed_val = r.fixed;
        ip->cmi_settle_val = r.settle;
        ip->cmi_vectp = nullptr; // no forecast in force
        ASSERT_EQ(run_trapped(d.c(), [&] { qelm_setup_index_vects(d.h, nullptr); }), 0) << d.msg();
        ASSERT_NE(cm_deal_index_info(d.c(), 0)->cmi_vectp, nullptr);
        EXPECT_EQ(cm_deal_index_info(d.c(), 0)->cmi_vectp->ivect_values[0], r.want);
    }
    // With every index forecast, the set-up visits none.
    ASSERT_EQ(run_trapped(d.c(), [&] { qelm_setup_index_vects(d.h, nullptr); }), 0) << d.msg();
    EXPECT_STREQ(d.h->qelm_index_current_subname, "NONAME");
    // dummy_index_fcn sets 5.0: one rate.
    ASSERT_EQ(run_trapped(d.c(), [&] { dummy_index_fcn(d.h, 1); }), 0) << d.msg();
    const INDEX_VECT *dp = cm_deal_index_info(d.c(), 1)->cmi_vectp;
    ASSERT_EQ(dp->ivect_count, 1);
    EXPECT_EQ(dp->ivect_values[0], 5.0);
    skip_index = -1;
}

// tests/data/thinflt/: the thin deal with B floating on LIBOR_1MO + 1.0
// and a residual R; the host's index callback gives a flat 3.0 forecast.
std::vector<Visit> flt_visits;
double flat_level = 3.0;
void flat_index_fcn(QELM *qelmp, int index_no)
{
    flt_visits.push_back({index_no, qelmp->qelm_index_current_subname});
    double v[1] = {flat_level}; // one rate: the forecast of every period
    qelm_index_set(qelmp, index_no, 1, v);
}

void expect_floating(CMO *c, const Figures &fig)
{
    const char *names[2] = {"A", "B"};
    for (int t = 1; t <= 2; t++) {
        const Expected &e = fig.tr.at(names[t - 1]);
        ASSERT_FALSE(e.interest.empty());
        for (size_t k = 0; k < e.interest.size(); k++) {
            SCOPED_TRACE(std::string(names[t - 1]) + " period " + std::to_string(k + 1));
            cm_read_tranche_extended(c, t, c->cmo_first_curper + (int)k, 0, 1.0);
            const double *r = c->cmo_dskiot;
            EXPECT_NEAR(r[1], e.interest[k], 0.01);
            EXPECT_NEAR(r[0], e.principal[k], 0.01);
            EXPECT_NEAR(r[3], e.balance[k], 0.01);
            if (testing::Test::HasFailure()) return;
        }
    }
}

TEST(QelmCfrun, FloatingTrancheOnTheHostsIndexCallback)
{
    const Figures fig = read_figures("figures_flat3_cpr6.txt", "thinflt");
    const std::string dirs = std::string(TEST_DATA_DIR) + "/thinflt/cdi " + TEST_DATA_DIR + "/thinflt/cdu";
    QELMMISC misc{};
    qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
    QELM *h = qelm_deal(&misc, dirs.c_str(), "TEST1", 0, 20200130, 0, 0, nullptr, nullptr);
    ASSERT_NE(h, nullptr) << (misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "");
    h->qelm_return_if_error = 1;
    CMO *c = h->qelm_cmop;
    flt_visits.clear();
    double v[2] = {0.0, 6.0};
    qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, flat_index_fcn, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
    // Once, for LIBOR_1MO (index 0), an index without subnames.
    ASSERT_EQ(flt_visits.size(), 1u);
    EXPECT_EQ(flt_visits[0].index_no, 0);
    EXPECT_EQ(flt_visits[0].subname, "MULTIPLE");
    expect_floating(c, fig);
    // A second scenario with its own flat forecast (2.0); each scenario
    // keeps its forecast and its flows.
    const Figures fig2 = read_figures("figures_flat2_cpr6.txt", "thinflt");
    h->qelm_ith_scenario = 1;
    flat_level = 2.0;
    qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, flat_index_fcn, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
    flat_level = 3.0;
    EXPECT_GE(cm_deal_index_info(c, 0)->cmi_n_scen_fcasts, 2);
    for (auto [s, f] : {std::pair{0, &fig}, std::pair{1, &fig2}}) {
        SCOPED_TRACE(s);
        h->qelm_ith_scenario = s;
        ASSERT_EQ(run_trapped(c, [&] { qelm_memstore_ith_scenario(h, 1); }), 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
        expect_floating(c, *f);
    }
    qelm_free(&h);
    testsupport::release_misc_texts(misc);
}

// ---- Per-deal copies of the assumptions ----

TEST(QelmCfrun, PerDealCopiesApplyTheOverridesInOrder)
{
    Thin d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.c();
    CFASSUM *own = &d.h->qelm_cfassum;
    double host_sev[2] = {0, 35.0};
    own->cfa_loss_recov_lag = 4;
    own->cfa_loss_n_severity = 1;
    own->cfa_loss_vseverity = host_sev;
    // Without overrides the assumptions in force are the handle's.
    EXPECT_EQ(cmo_cfassum_in_force(c), own);
    CMODDA lag{}, sev{}, forb{};
    lag.cmodda_kind = CMODDA_RECOV_LAG;
    lag.cmodda_lag = 9;
    sev.cmodda_kind = CMODDA_LOSS_SEVERITY;
    sev.cmodda_severity[1] = 100.0; // AGGREGATE
    sev.cmodda_forb_recov[1] = 0.0;
    forb.cmodda_kind = CMODDA_FORB_RECOV;
    forb.cmodda_forb_recov[1] = 0.4;
    struct Row {
        std::vector<CMODDA *> order;
        double forb_want;
    } rows[] = {{{&lag, &sev, &forb}, 0.4}, {{&forb, &sev}, 0.0}};
    for (const Row &r : rows) {
        for (size_t i = 0; i < r.order.size(); i++) r.order[i]->cmodda_next = i + 1 < r.order.size() ? r.order[i + 1] : nullptr;
        c->cmo_deal_assumptions = r.order[0];
        c->cmo_has_deal_assumptions = 1;
        // A run rebuilds the copy; readers then get the cached one.
        CFASSUM *cp = cm_update_cmo_qelm_cfassump(c);
        ASSERT_NE(cp, own);
        EXPECT_EQ(cp->cfa_loss_recov_lag, r.order[0] == &lag ? 9 : 4);
        EXPECT_EQ(cp->cfa_loss_vseverity[1], 100.0);
        EXPECT_EQ(cp->cfa_forb_recov_nfrac, 1);
        EXPECT_EQ(cp->cfa_forb_recov_vfrac[1], r.forb_want);
        // The handle's own assumptions are untouched.
        EXPECT_EQ(own->cfa_loss_vseverity, host_sev);
        EXPECT_EQ(own->cfa_loss_recov_lag, 4);
        // The cached copy serves the deal it was built for.
        EXPECT_EQ(cmo_cfassum_in_force(c), cp);
    }
    c->cmo_deal_assumptions = nullptr;
    c->cmo_has_deal_assumptions = 0;
    own->cfa_loss_n_severity = 0;
    own->cfa_loss_vseverity = nullptr;
}

// A tree with deal-determined assumptions runs each pool through the
// prepayment path on the deal's copy, with the empty speed callback in
// place of a host one; a recovery lag changes nothing without defaults.
TEST(QelmCfrun, PerDealCopiesRunThroughThePrepaymentPath)
{
    const Figures cpr6 = read_figures("figures_cpr6_mode1.txt");
    Thin d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.c();
    CMODDA lag{};
    lag.cmodda_kind = CMODDA_RECOV_LAG;
    lag.cmodda_lag = 9;
    c->cmo_deal_assumptions = &lag;
    c->cmo_has_deal_assumptions = 1;
    ASSERT_EQ(d.run(6.0), 0) << d.msg();
    EXPECT_EQ(d.h->qelm_cfassum.cfa_prepay_fcn, (void *)qelm_dummy_speed_fcn);
    EXPECT_EQ(c->cmo_dda_cfassum_ownerp, c);
    EXPECT_EQ(c->cmo_dda_cfassump->cfa_loss_recov_lag, 9);
    expect_scenario(d.h, cpr6);
    c->cmo_deal_assumptions = nullptr;
    c->cmo_has_deal_assumptions = 0;
}

TEST(QelmCfrun, HostOwnedPointersSavedAndPutBack)
{
    Thin d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.c();
    CFASSUM *own = &d.h->qelm_cfassum;
    int a = 0, b = 0, s = 0;
    own->cfa_v_addl_ratemodp = &a;
    // Mode 1 before any save changes nothing.
    cmo_update_cfassum_ptrs(c, 1);
    EXPECT_EQ(own->cfa_v_addl_ratemodp, &a);
    own->cfa_v_addl_forb_recovp = (void **)&b;
    own->cfa_stlp = &s;
    cmo_update_cfassum_ptrs(c, 0);
    own->cfa_v_addl_ratemodp = own->cfa_v_addl_forb_recovp = nullptr;
    own->cfa_stlp = &b;
    cmo_update_cfassum_ptrs(c, 1);
    EXPECT_EQ(own->cfa_v_addl_ratemodp, &a);
    EXPECT_EQ((void *)own->cfa_v_addl_forb_recovp, (void *)&b);
    EXPECT_EQ(own->cfa_stlp, &s);
    own->cfa_v_addl_ratemodp = own->cfa_stlp = nullptr;
    own->cfa_v_addl_forb_recovp = nullptr;
}

TEST(QelmCfrun, FirstPeriodRateModification)
{
    Thin d;
    ASSERT_NE(d.h, nullptr);
    CFASSUM copy{};
    cm_cfassum_for_run_first_period_cfs(d.c(), &copy, 0);
    ASSERT_NE(copy.cfa_ratemodp, nullptr);
    EXPECT_EQ(copy.cfa_ratemodp->cfaratemod_applyto, 1);
    EXPECT_EQ(copy.cfa_ratemodp->cfaratemod_ratebasis, 1);
    EXPECT_EQ(copy.cfa_ratemodp->cfaratemod_nrate, 1);
    EXPECT_EQ(copy.cfa_ratemodp->cfaratemod_vrate[0], -998.0);
    EXPECT_EQ(copy.cfa_ratemodp->cfaratemod_vrate[1], -998.0);
    cm_cfassum_for_run_first_period_cfs(d.c(), &copy, 1);
    EXPECT_EQ(copy.cfa_ratemodp->cfaratemod_applyto, 255);
    EXPECT_EQ(copy.cfa_ratemodp->cfaratemod_vrate, nullptr);
    norvasys_free(copy.cfa_ratemodp, 0, &d.c()->cmo_sys, nullptr);
}

} // namespace
