// The scenario's losses, recoveries and delinquencies into the deals of a
// tree and into a calculator block: what each setting becomes, the
// refusals at deal level and inside a host callback, and the recovery
// months that may not grow once the run has started.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/collatrun/cmoi_misc_scen.h"
#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/lang/cmodefine.h"
#include "sys/commutil_mem.h"
#include "tests/support/deal_trap.h"
#include "tests/support/walk_tree.h"

namespace {

class MiscScenario : public testsupport::WalkTree {
public:
    MB *mb = nullptr;
    MB_WORK *w = nullptr;
    CFASSUM as{};
    std::vector<double> defaults{0.0, 1.0, 2.0, 3.0};
    std::vector<double> severity{0.0, 40.0, 45.0};
    std::vector<int> deftypes{0, 12, 12, 12};
    void SetUp() override
    {
        WalkTree::SetUp();
        mb = (MB *)norvasys_sizemalloc_exact(sizeof(MB), &top->cmo_sys, nullptr);
        w = (MB_WORK *)norvasys_sizemalloc_exact(sizeof(MB_WORK), &top->cmo_sys, nullptr);
        mb->mb_workp = w;
        top->cmo_pool_mbp = mb;
        top->cmo_max_cf_vectsize = 360;
        as.cfa_loss_servicer_advance_p_frac = 1.0;
        as.cfa_loss_servicer_advance_i_frac = 1.0;
    }
    void TearDown() override
    {
        for (double *&v : w->w_vdelayrec) free_vect(v);
        free_vect(w->w_vdelinq_recov);
        if (mb->mb_owns_vects) {
            free_vect(mb->mb_loss_vdefaults);
            free_vect(mb->mb_loss_vseverity);
        }
        norvasys_free(w, sizeof(MB_WORK), &top->cmo_sys, nullptr);
        norvasys_free(mb, sizeof(MB), &top->cmo_sys, nullptr);
        top->cmo_pool_mbp = nullptr;
        WalkTree::TearDown();
    }
    void free_vect(double *&v)
    {
        if (v) norvasys_free(v, 0, &top->cmo_sys, nullptr);
        v = nullptr;
    }
    void with_cdr()
    {
        as.cfa_loss_type = 12; // a CDR vector
        as.cfa_loss_n_defaults = 3;
        as.cfa_loss_vdefaults = defaults.data();
        as.cfa_loss_n_severity = 2;
        as.cfa_loss_vseverity = severity.data();
    }
    int deal_level() { return run_trapped(top, [&] { cmoi_set_misc_scenario_info_for_poolcf(top, nullptr, nullptr, &as); }); }
};

// Every deal of the tree takes the deal-level settings once; the pool
// block gets the losses, counts, borrowed vectors and its work record's
// buffers (count + 1 doubles) sized to the months asked for.
TEST_F(MiscScenario, DealLevelSettingsReachEveryDealAndThePoolBlock)
{
    with_cdr();
    as.cfa_speed_type = 13;
    as.cfa_loss_recov_lag = 6;
    as.cfa_loss_n_delayrec_frac = 3;
    as.cfa_n_delinq_recov_frac = 2;
    as.cfa_delinq_type = 0;
    as.cfa_loss_servicer_advance_p_frac = 0.75;
    as.cfa_loss_servicer_advance_i_frac = 0.5;
    as.cfa_loss_severity_method = 1;
    as.cfa_n_balloon_extensions = 1;
    as.cfa_loss_unsched_pay_dd = 15;
    as.cfa_draw_type = 3;
    as.cfa_prepay_method = 2;
    top->cmo_treat_excess_loss_as_neg_recovery = 1;
    top->cmo_losssev_gross_recov_intloss_after_princ = 1;
    ASSERT_EQ(deal_level(), 0) << msg();
    for (CMO *d : {top, a, b, c}) {
        SCOPED_TRACE(d->cmo_dealname);
        EXPECT_EQ(d->cmo_loss_type, 12);
        EXPECT_EQ(d->cmo_init_speed_type, 13);
        EXPECT_EQ(d->cmo_init_loss_type, 12);
        EXPECT_EQ(d->cmo_init_loss_recov_lag, 6);
        EXPECT_EQ(d->cmo_n_balloon_extensions, 1);
        // The assumptions' own records, never the shared dummy.
        EXPECT_EQ(d->cmo_default_balloonextp, (void *)as.cfa_vballoon_extensions);
        EXPECT_EQ(d->cmo_default_balloonext2p, (void *)as.cfa_vballoon_extensions);
        EXPECT_EQ(d->cmo_draw_type, 3);
        EXPECT_EQ(d->cmo_prepay_method, 2);
        EXPECT_EQ(d->cmo_loss_unsched_pay_dd, 15);
    }
    EXPECT_EQ(mb->mb_loss_type, 12);
    EXPECT_EQ(mb->mb_loss_recov_lag, 6);
    EXPECT_EQ(mb->mb_loss_n_defaults, 3);
    EXPECT_EQ(mb->mb_loss_n_severity, 2);
    EXPECT_EQ(mb->mb_loss_vdefaults, defaults.data());
    EXPECT_EQ(mb->mb_loss_vseverity, severity.data());
    EXPECT_DOUBLE_EQ(mb->mb_loss_p_noadv_frac, 0.25); // 1 - advanced share
    EXPECT_DOUBLE_EQ(mb->mb_loss_i_noadv_frac, 0.5);
    EXPECT_EQ(mb->mb_loss_severity_method, 1u | 32u | 0x200u);
    EXPECT_EQ(mb->mb_prepay_method, 2);
    EXPECT_EQ(mb->mb_loss_n_delayrec_frac, 3);
    EXPECT_EQ(w->w_delayrec_nmon, 3);
    ASSERT_NE(w->w_vdelayrec[0], nullptr);
    EXPECT_EQ(mb->mb_n_delinq_recov_frac, 2);
    EXPECT_EQ(w->w_delinq_recov_nmon, 2);
    ASSERT_NE(w->w_vdelinq_recov, nullptr);
    // No partial liquidations: no lag for them.
    EXPECT_EQ(mb->mb_loss_n_partliq_frac, 0);

    // Without losses nothing of them stays in the block.
    as.cfa_loss_type = 0;
    as.cfa_n_delinq_recov_frac = 0;
    ASSERT_EQ(deal_level(), 0) << msg();
    EXPECT_EQ(mb->mb_loss_type, 0);
    EXPECT_EQ(mb->mb_loss_n_defaults, 0);
    EXPECT_EQ(mb->mb_loss_n_severity, 0);
    EXPECT_EQ(mb->mb_loss_n_delayrec_frac, 0);
    EXPECT_EQ(w->w_vdelayrec[0], nullptr);
    EXPECT_EQ(w->w_vdelinq_recov, nullptr);
}

// A block that owns its vectors copies defaults and severities into its
// own (count + 1 values) and frees them when the scenario gives none.
TEST_F(MiscScenario, AnOwningBlockCopiesTheDefaultAndSeverityVectors)
{
    mb->mb_owns_vects = 1;
    with_cdr();
    ASSERT_EQ(deal_level(), 0) << msg();
    ASSERT_NE(mb->mb_loss_vdefaults, nullptr);
    EXPECT_NE(mb->mb_loss_vdefaults, defaults.data());
    for (int i = 0; i <= 3; ++i) EXPECT_EQ(mb->mb_loss_vdefaults[i], defaults[i]) << i;
    EXPECT_NE(mb->mb_loss_vseverity, severity.data());
    for (int i = 0; i <= 2; ++i) EXPECT_EQ(mb->mb_loss_vseverity[i], severity[i]) << i;
    as = CFASSUM{};
    ASSERT_EQ(deal_level(), 0) << msg();
    EXPECT_EQ(mb->mb_loss_vdefaults, nullptr);
    EXPECT_EQ(mb->mb_loss_vseverity, nullptr);
}

// A run with losses needs their vectors at deal level.
TEST_F(MiscScenario, DealLevelLossesWithoutTheirVectorsAreRefused)
{
    struct Row {
        int type;
        bool defaults, severity, deftypes;
        const char *msg;
    } rows[] = {
        {12, false, true, false,
         " qelmp->qelm_cfassum.cfa_loss_vdefaults  vector should be allocated before qelm_cashflows() or "
         "qelm_set_pmt_to_pmt_mode()"},
        {12, true, false, false,
         " qelmp->qelm_cfassum.cfa_loss_vseverity  vector should be allocated before qelm_cashflows() or "
         "qelm_set_pmt_to_pmt_mode()"},
        {QELMDEFAULT_VMIX, true, true, false,
         " for qelmp->qelm_cfassum.cfa_loss_type = QELMDEFAULT_VMIX  qelmp->qelm_cfassum.cfa_loss_vdeftypes  vector "
         "should be allocated before qelm_cashflows() or qelm_set_pmt_to_pmt_mode()"},
        {QELMDEFAULT_VMIX, true, true, true, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.msg);
        as = CFASSUM{};
        as.cfa_loss_type = r.type;
        as.cfa_loss_n_defaults = 3;
        as.cfa_loss_vdefaults = r.defaults ? defaults.data() : nullptr;
        as.cfa_loss_n_severity = 2;
        as.cfa_loss_vseverity = r.severity ? severity.data() : nullptr;
        as.cfa_loss_vdeftypes = r.deftypes ? deftypes.data() : nullptr;
        const int rc = deal_level();
        if (!*r.msg) {
            EXPECT_EQ(rc, 0) << msg();
            EXPECT_EQ(mb->mb_loss_vdeftypes, reinterpret_cast<int32_t *>(deftypes.data()));
            continue;
        }
        EXPECT_NE(rc, 0);
        EXPECT_NE(msg().find(r.msg), std::string::npos) << msg();
    }
}

// Inside a host callback (pool level) the assumptions may not start kinds
// the deal was not set up for; each refusal names what to set before the run.
TEST_F(MiscScenario, APoolLevelCallMayNotStartKindsTheRunWasNotSetUpFor)
{
    // The run was set up without losses and without aggregate kinds.
    ASSERT_EQ(deal_level(), 0) << msg();
    POOL_INFO *pip = cm_alloc_pip(top);
    struct Row {
        int loss_type, speed_type, delinq_type;
        unsigned char marks;
        bool block_defaults;
        const char *msg;
    } rows[] = {
        {12, 13, 0, 0, false, "cfa_loss_type not equal to QELMDEFAULT_NONE  within user's prepay fcn.\nPlease, set  "
                              "qelmp->qelm_cfassum.cfa_loss_type to a value not equal to QELMDEFAULT_NONE before"},
        {21, 13, 0, 0, true, "cfa_loss_type equal to QELMDEFAULT_VORIGAGGMDR within user's prepay fcn."},
        {16, 13, 0, 0, true, "cfa_loss_type equal to QELMDEFAULT_VAGGMDR within user's prepay fcn."},
        {23, 13, 0, 0, true, "cfa_loss_type equal to QELMDEFAULT_VAGGMDR within user's prepay fcn."},
        {21, 13, 0, 2, true, ""},
        {0, QELMSPDT_VORIGAGGSMM, 0, 0, false,
         "qelmp->qelm_cfassum.cfa_speed_type equal to QELMSPDT_VORIGAGGSMM within user's prepay fcn."},
        {0, QELMSPDT_VORIGAGGSMM, 0, 1, false, ""},
        {0, 13, QELMDELINQTYPE_AGG, 0, false,
         "qelmp->qelm_cfassum.cfa_delinq_type equal to QELMDELINQTYPE_AGG within user's prepay fcn."},
        {0, 13, QELMDELINQTYPE_AGG, 4, false, ""},
        {QELMDEFAULT_VMIX, 13, 0, 0, true,
         "qelmp->qelm_cfassum.cfa_loss_type equal to QELMDEFAULT_VMIX  within user's prepay fcn."},
        {0, 13, 0, 0, false, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.msg);
        CFASSUM p{};
        p.cfa_loss_servicer_advance_p_frac = p.cfa_loss_servicer_advance_i_frac = 1.0;
        p.cfa_loss_type = r.loss_type;
        p.cfa_speed_type = r.speed_type;
        p.cfa_delinq_type = r.delinq_type;
        // A copy of the assumptions (not the handle's own) gives the block its vectors.
        p.cfa_loss_n_defaults = r.block_defaults ? 3 : 0;
        p.cfa_loss_vdefaults = r.block_defaults ? defaults.data() : nullptr;
        p.cfa_loss_vseverity = severity.data();
        top->cmo_agg_marks = r.marks;
        const int rc = run_trapped(top, [&] { cmoi_set_misc_scenario_info_for_poolcf(top, pip, mb, &p); });
        if (!*r.msg) {
            EXPECT_EQ(rc, 0) << msg();
            continue;
        }
        EXPECT_NE(rc, 0);
        EXPECT_NE(msg().find(r.msg), std::string::npos) << msg();
    }
    top->cmo_agg_marks = 0;
    cm_free_pip(top, &pip);
}

// Recovery and delay months seen before the run are the most a pool may
// ask for inside it; fewer are accepted.
TEST_F(MiscScenario, RecoveryMonthsMayNotGrowInsideTheRun)
{
    top->cmo_needs_pool_scenario = 1;
    with_cdr();
    as.cfa_loss_recov_lag = 6;
    as.cfa_loss_n_delayrec_frac = 4;
    as.cfa_n_delinq_recov_frac = 2;
    ASSERT_EQ(deal_level(), 0) << msg();
    EXPECT_EQ(top->cmo_max_recov_months, 4);
    POOL_INFO *pip = cm_alloc_pip(top);
    top->cmo_cur_pip = pip; // the run is projecting the pool
    struct Row {
        int delayrec, delinq_recov, recov_lag;
        const char *msg;
    } rows[] = {
        {5, 2, 6,
         "For deal TOPDEAL number of months after liquidation over which delayed recoveries occur "
         "cfa_loss_n_delayrec_frac (5) exceeds initial setting for the deal (4) before calling qelm_cashflows"},
        {4, 5, 6,
         "For deal TOPDEAL delinq payment recovery delay months cfa_n_delinq_recov_frac (5) exceeds initial setting "
         "before calling qelm_cashflows (4)"},
        {4, 2, 7,
         "For deal TOPDEAL number of recovery months after default cfa_loss_recov_lag (7) exceeds initial setting "
         "before calling qelm_cashflows (6)"},
        {2, 1, 3, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.msg);
        CFASSUM p = as;
        p.cfa_loss_n_delayrec_frac = r.delayrec;
        p.cfa_n_delinq_recov_frac = r.delinq_recov;
        p.cfa_loss_recov_lag = r.recov_lag;
        const int rc = run_trapped(top, [&] { cmoi_set_misc_scenario_info_for_poolcf(top, pip, mb, &p); });
        if (!*r.msg) {
            ASSERT_EQ(rc, 0) << msg();
            EXPECT_EQ(mb->mb_loss_n_delayrec_frac, 2);
            EXPECT_EQ(w->w_delayrec_nmon, 2);
            EXPECT_EQ(mb->mb_n_delinq_recov_frac, 1);
            continue;
        }
        EXPECT_NE(rc, 0);
        EXPECT_NE(msg().find(r.msg), std::string::npos) << msg();
    }
    EXPECT_EQ(top->cmo_max_recov_months, 4);
    top->cmo_cur_pip = nullptr;
    cm_free_pip(top, &pip);
}

// A pool's vectors of per-asset STANDARDIZE variables: stored as copies
// of count + 1 values, found again, replaced, removed one by one or all
// at once; other variables have none.
TEST_F(MiscScenario, APoolKeepsItsOwnStandardizeVectors)
{
    POOL_INFO *pip = cm_alloc_pip(top);
    std::vector<double> v1{0.0, 1.5, 2.5}, v2{0.0, 7.0};
    DEFINEVAR x{}, y{}, scalar{};
    x.dv_stdvar_mode = y.dv_stdvar_mode = 2;
    x.dv_varno = 4;
    y.dv_varno = 9;
    x.dv_n_override = 2;
    x.dv_v_override = v1.data();
    y.dv_n_override = 1;
    y.dv_v_override = v2.data();
    scalar.dv_varno = 5;
    scalar.dv_n_override = 1;
    scalar.dv_v_override = v2.data();
    CMO_PI_STDVAR *nx = nullptr, *ny = nullptr;
    ASSERT_EQ(run_trapped(top, [&] {
                  EXPECT_EQ(cm_access_pi_standardvar_vect(top, pip, &scalar, CMO_PI_STDVAR_STORE), nullptr);
                  EXPECT_EQ(cm_access_pi_standardvar_vect(top, pip, &x, CMO_PI_STDVAR_LOOKUP), nullptr);
                  nx = cm_access_pi_standardvar_vect(top, pip, &x, CMO_PI_STDVAR_STORE);
                  ny = cm_access_pi_standardvar_vect(top, pip, &y, CMO_PI_STDVAR_STORE);
              }),
              0)
        << msg();
    ASSERT_NE(nx, nullptr);
    ASSERT_NE(ny, nullptr);
    EXPECT_EQ(nx->pisv_n, 2);
    EXPECT_NE(nx->pisv_v, v1.data());
    for (int i = 0; i <= 2; ++i) EXPECT_EQ(nx->pisv_v[i], v1[i]) << i;
    EXPECT_EQ(pip->pi_internalp->piinternal_stdvarp, ny); // new nodes go to the head
    // Storing again replaces the values in the same node.
    x.dv_n_override = 1;
    x.dv_v_override = v2.data();
    ASSERT_EQ(run_trapped(top, [&] { EXPECT_EQ(cm_access_pi_standardvar_vect(top, pip, &x, CMO_PI_STDVAR_STORE), nx); }),
              0);
    EXPECT_EQ(nx->pisv_n, 1);
    EXPECT_EQ(nx->pisv_v[1], 7.0);
    ASSERT_EQ(run_trapped(top, [&] {
                  EXPECT_EQ(cm_access_pi_standardvar_vect(top, pip, &y, CMO_PI_STDVAR_REMOVE), nullptr);
                  EXPECT_EQ(cm_access_pi_standardvar_vect(top, pip, &y, CMO_PI_STDVAR_LOOKUP), nullptr);
                  EXPECT_EQ(cm_access_pi_standardvar_vect(top, pip, &x, CMO_PI_STDVAR_LOOKUP), nx);
                  cm_access_pi_standardvar_vect(top, pip, &y, CMO_PI_STDVAR_STORE);
                  // No variable: the whole list goes.
                  cm_access_pi_standardvar_vect(top, pip, nullptr, CMO_PI_STDVAR_REMOVE);
              }),
              0);
    EXPECT_EQ(pip->pi_internalp->piinternal_stdvarp, nullptr);
    // A pool freed with vectors releases them (the leak check of the sanitizer build).
    ASSERT_EQ(run_trapped(top, [&] { cm_access_pi_standardvar_vect(top, pip, &y, CMO_PI_STDVAR_STORE); }), 0);
    cm_free_pip(top, &pip);
}

// The save and restore around a host prepayment callback refuses what
// cannot be done: no pool, a restore with nothing saved, an unknown mode.
TEST_F(MiscScenario, SavingAndRestoringAPoolsAssumptionsRefusesWhatCannotBeDone)
{
    auto *q = (QELM *)norvasys_sizemalloc_exact(sizeof(QELM), &top->cmo_sys, nullptr);
    q->qelm_cmop = top;
    POOL_INFO *pip = cm_alloc_pip(top);
    struct Row {
        bool pool;
        int mode;
        const char *msg;
    } rows[] = {
        {false, CMO_PIP_SAVE, "CMO_UPDATE_CFASSUM_PIP: internal error: pip is NULL "},
        {true, CMO_PIP_RESTORE, "CMO_UPDATE_CFASSUM_PIP: internal error: mb_workp->w_cfassump is NULL "},
        {true, 7, "CMO_UPDATE_CFASSUM_PIP: bad update_mode"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.msg);
        EXPECT_NE(run_trapped(top, [&] { cmoi_update_cfassum_pip(q, r.pool ? pip : nullptr, &as, r.mode, 0, 0); }),
                  0);
        EXPECT_NE(msg().find(r.msg), std::string::npos) << msg();
    }
    cm_free_pip(top, &pip);
    norvasys_free(q, sizeof(QELM), &top->cmo_sys, nullptr);
}

// Saving a pool's assumptions keeps a copy of its own in the pool's work
// record: the host's vectors may change after the save, the copy does not;
// a second save replaces it, and the pool releases it (the leak check of the
// sanitizer build). Restoring puts the saved values back into the host's
// vectors that the assumptions lend.
TEST_F(MiscScenario, SavingAPoolsAssumptionsKeepsACopyOfItsOwn)
{
    auto *q = (QELM *)norvasys_sizemalloc_exact(sizeof(QELM), &top->cmo_sys, nullptr);
    q->qelm_cmop = top;
    POOL_INFO *pip = cm_alloc_pip(top);
    with_cdr();
    as.cfa_loss_vdeftypes = deftypes.data();
    ASSERT_EQ(run_trapped(top, [&] { cmoi_update_cfassum_pip(q, pip, &as, CMO_PIP_SAVE, 0, 0); }), 0) << msg();
    ASSERT_NE(pip->pi_mb_workp, nullptr);
    auto *saved = static_cast<CFASSUM *>(pip->pi_mb_workp->w_cfassump);
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->cfa_copy_nvect, 360 + 21);
    EXPECT_NE(saved->cfa_loss_vdefaults, defaults.data());
    defaults[2] = 9.0;
    EXPECT_EQ(saved->cfa_loss_vdefaults[2], 2.0);
    EXPECT_EQ(saved->cfa_loss_vdeftypes[3], 12);
    ASSERT_EQ(run_trapped(top, [&] { cmoi_update_cfassum_pip(q, pip, &as, CMO_PIP_SAVE, 0, 0); }), 0) << msg();
    saved = static_cast<CFASSUM *>(pip->pi_mb_workp->w_cfassump);
    EXPECT_EQ(saved->cfa_loss_vdefaults[2], 9.0);
    // The host's callback changes a rate and a setting; the restore puts both back.
    defaults[2] = 5.0;
    as.cfa_total_repayment_rate = 0.5;
    ASSERT_EQ(run_trapped(top, [&] { cmoi_update_cfassum_pip(q, pip, &as, CMO_PIP_RESTORE, 0, 0); }), 0) << msg();
    EXPECT_EQ(as.cfa_loss_vdefaults, defaults.data());
    EXPECT_EQ(defaults[2], 9.0);
    EXPECT_EQ(as.cfa_total_repayment_rate, 0.0);
    cm_free_pip(top, &pip);
    norvasys_free(q, sizeof(QELM), &top->cmo_sys, nullptr);
}

} // namespace
