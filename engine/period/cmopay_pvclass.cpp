/*
** Class present values of a period: the snapshot of the deal's state taken
** at the start of a period with requests, and the period's computation of
** the requests that cmo_set_class_pvcf registered (engine/period/cmopay.cpp).
**
** The computation decides which classes need it (their PV_CLASS_CALC_WHEN),
** closes every request when the period has no prepayment penalties, and
** then, for each cash-flow kind, runs the whole deal forward from the
** current period to the end of the run (cm_calc_1pvcf), each run starting
** from the snapshot, on a copy of the collateral groups and of the pool
** block. The class's tranche's flows after the current period go to the
** request with their two average lives. Consecutive classes of one kind
** with the same script and rate share one run. Afterwards, and on every way
** out, an error included, the deal is put back as the period found it.
**
** The snapshot (cmo_pv_snapshotp), the two scratch blocks and the zero
** speed vector are the deal's and are freed with it; a request's vector is
** the request's (cm_free_class_pvcfs).
*/
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/accounting/cmoacct_period.h"
#include "engine/calc/cmbs.h"
#include "engine/clock/cmoclock.h"
#include "engine/collatrun/cmcpy.h"
#include "engine/collatrun/cmocpy.h"
#include "engine/calcbridge/cmopi_to_mbs.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/groups/cmoplgrp_defvar.h"
#include "engine/lang/cmopars.h"
#include "engine/period/cmopay_period.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/results/qelm_stats.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmovects.h"
#include "engine/runtime/cmovects_svc.h"
#include "engine/scripts/cmoscript_prepay.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_pv.h"
#include "sys/commutil_mem.h"

namespace {

/* Below this PREPAYPENALTY interest of the period no request is computed
** (unless the deal uses PV_CLASS_GENERIC). */
constexpr double PV_PENALTY_GATE = 0.0005;

/* PREPAYPENALTY among the collateral's interest quantities. */
constexpr int COLL_I_PREPAYPENALTY = 5;

/* Cash-flow kinds 0 .. 6; REMAIN_CF pays its current period as the deal
** would. */
constexpr int PV_N_KINDS = 7;
constexpr int PV_REMAIN_CF = 1;

/* A request's script code: entry n of the deal's PREPAY SCRIPT list. */
constexpr int PV_SCRIPT_BASE = 10000;

/* The zero speed vector a forward run lends a pool block without speeds. */
constexpr int PV_N_ZERO_SPEEDS = 1237;

/* The hedge-termination mode while a computation runs. */
constexpr unsigned char PV_HEDGE_TERM_MODE = 5;

/* The forward runs measure lives on monthly flows paid 30 days late. */
constexpr int PV_WAL_DELAY_DAYS = 30;

CLASS_PVCF *first_request(CLASS *classp)
{
    for (int t = 0; t < PV_N_KINDS; t++)
        if (CLASS_PVCF **slotp = cm_class_pvcf_slot(classp, t); slotp && *slotp) return *slotp;
    return nullptr;
}

/* The pool calculator block in force: the calling thread's, else the deal's. */
MB *pool_block(CMO *cmop)
{
    MB *mbp = cm_thread_on(cmop) ? cm_thread_get_pool_mbp(cmop) : nullptr;
    return mbp ? mbp : cmop->cmo_pool_mbp;
}

void set_pool_block(CMO *cmop, MB *mbp)
{
    if (cm_thread_on(cmop) && cm_thread_get_pool_mbp(cmop))
        cm_thread_set_pool_mbp(cmop, mbp);
    else
        cmop->cmo_pool_mbp = mbp;
}

/* The entries of a request's vector: the deal's longest vector and the
** calculator's margin. */
int32_t request_entries(const CMO *cmop) { return std::max(cmop->cmo_max_cf_vectsize, 0) + 21; }

/* The request's vector, made on first use and grown with the deal's
** longest vector (contents kept, the new part zero). */
void provide_request_vector(CMO *cmop, CLASS_PVCF *recp)
{
    const int32_t want = request_entries(cmop);
    if (recp->pvcf_vcf && recp->pvcf_nalloc >= want) return;
    const int64_t new_bytes = (int64_t)want * (int64_t)sizeof(double);
    if (!recp->pvcf_vcf) {
        recp->pvcf_vcf = (double *)norvasys_sizemalloc_exact(new_bytes, &cmop->cmo_sys, nullptr);
        memset(recp->pvcf_vcf, 0, (size_t)new_bytes);
        recp->pvcf_nalloc = want;
        return;
    }
    const int64_t old_bytes = (int64_t)recp->pvcf_nalloc * (int64_t)sizeof(double);
    if (cmop->cmo_keep_vect_tails) {
        /* The tail moves to the new end; what lies between is new. */
        const int64_t t = std::min<int64_t>(old_bytes, CMO_VECT_TAIL_BYTES);
        auto *np = (unsigned char *)cmo_realloc_vect_copy_tail(cmop, recp->pvcf_vcf, old_bytes, new_bytes,
                                                               CMO_VECT_TAIL_BYTES);
        memset(np + (old_bytes - t), 0, (size_t)(new_bytes - old_bytes));
        recp->pvcf_vcf = (double *)np;
    } else {
        auto *np = (unsigned char *)norvasys_realloc(recp->pvcf_vcf, old_bytes, new_bytes, &cmop->cmo_sys, nullptr);
        memset(np + old_bytes, 0, (size_t)(new_bytes - old_bytes));
        recp->pvcf_vcf = (double *)np;
    }
    recp->pvcf_nalloc = want;
}

/* A forward run's pool block without speeds runs at a single speed of 0. */
void give_zero_speeds(CMO *cmop, MB *mbp)
{
    if (mbp->mb_vspeeds) return;
    if (!cmop->cmo_pv_zero_speeds) {
        const int64_t bytes = (int64_t)PV_N_ZERO_SPEEDS * (int64_t)sizeof(double);
        cmop->cmo_pv_zero_speeds = (double *)norvasys_sizemalloc_exact(bytes, &cmop->cmo_sys, nullptr);
        memset(cmop->cmo_pv_zero_speeds, 0, (size_t)bytes);
    }
    mbp->mb_n_speeds = 1;
    if (!mbp->mb_owns_vects) {
        mbp->mb_vspeeds = cmop->cmo_pv_zero_speeds;
        return;
    }
    const int64_t bytes = (int64_t)request_entries(cmop) * (int64_t)sizeof(double);
    auto *v = (double *)norvasys_sizemalloc_exact(bytes, &cmop->cmo_sys, nullptr);
    memset(v, 0, (size_t)bytes);
    v[0] = cmop->cmo_pv_zero_speeds[0];
    v[1] = cmop->cmo_pv_zero_speeds[1];
    mbp->mb_vspeeds = v;
}

/* What one forward run changes on the deal besides the run itself, put
** back at its end and on an error. */
struct ForwardRunState {
    CMO *cmop;
    MB *poolp;
    SCRIPT_HANDLE *script;
    int32_t speed_type;
    CMO_DV_SAVED *definevars = nullptr;
    bool definevars_saved = false;
    CMO_NOACT_SAVE save{};
    CMO_NOACT_MBSAVE mbsave{};

    void put_back()
    {
        if (definevars_saved) {
            definevars_saved = false;
            cm_restore_definevars_vects(cmop, definevars);
            definevars = nullptr;
        }
        cmo_reset_assum_no_activity(cmop, poolp, 2, &save, &mbsave);
        cmop->cmo_prepay_scriptp = script;
        cmop->cmo_speed_type = speed_type;
        cmop->cmo_pv_no_activity = 0;
        cmop->cmo_pv_script_flag = 0;
        cmop->cmo_pv_script_rate = 0.0;
    }
};

/* The first month of a forward run that has no collateral activity: the
** assumptions say so, and a request with a PREPAY SCRIPT runs that script
** at its rate. */
void enter_no_activity(CMO *cmop, MB *poolp, ForwardRunState &st, int script, double rate)
{
    cmo_reset_assum_no_activity(cmop, poolp, 4, &st.save, &st.mbsave);
    cmop->cmo_prepay_scriptp = nullptr;
    if (script < PV_SCRIPT_BASE) return;
    const int n = script - PV_SCRIPT_BASE;
    if (cmop->cmo_prepay_scripts && n < cmop->cmo_n_prepay_scripts && cmop->cmo_prepay_scripts[n])
        cmop->cmo_prepay_scriptp = cmop->cmo_prepay_scripts[n];
    cmop->cmo_pv_script_flag = 1;
    cmop->cmo_pv_script_rate = rate;
    give_zero_speeds(cmop, poolp);
}

/* The request's results from the class's tranche's flows after the start
** period, in the stored run. */
void take_tranche_flows(CMO *cmop, CLASS *classp, CLASS_PVCF *recp, int start)
{
    /* The look-up edits the name it is given. */
    char name[sizeof classp->class_name];
    snprintf(name, sizeof name, "%s", classp->class_name);
    const int t = get_tranche_int_choice(cmop, name);
    if (t < 0 || t > cmop->cmo_ntranches || !cmop->cmo_vtranches || !cmop->cmo_vtranches[t]) {
        cm_tranche_errdieno(cmop, t);
        return;
    }
    TRANCHE *trp = cmop->cmo_vtranches[t];
    double frac = 0.0;
    MB *statp;
    {
        /* Its periods count from the deal's first period: element p is period p. */
        CmoKeep<int16_t> keep_offset(trp->t_entitled_per);
        trp->t_entitled_per = 1;
        statp = cmo_make_tranche_utilmb(cmop, t, 0, nullptr, &frac, 0.0, 100.0, 100.0);
    }
    const int last = cmop->cmo_utilmb_first_period - 1 + cmop->cmo_utilmb_length;
    cmop->cmo_pv_stats_copy_mbp = cm_cpymalloc_mbp(cmop, cmop->cmo_pv_stats_copy_mbp, statp);
    MB *copyp = cmop->cmo_pv_stats_copy_mbp;
    provide_request_vector(cmop, recp);
    const int limit = std::min(recp->pvcf_nalloc, (int)copyp->mb_nper + 21) - 1;
    recp->pvcf_n = 0;
    for (int p = start; p <= last && p - start <= limit; p++) {
        const int j = p - start;
        recp->pvcf_vcf[j] = statp->mb_vcashflow[p];
        recp->pvcf_n = j;
        copyp->mb_vbalance[j] = statp->mb_vbalance[p];
        copyp->mb_vprincipal[j] = statp->mb_vprincipal[p];
    }
    recp->pvcf_vcf[0] = 0.0;
    /* The lives of the flows as they stand: nothing is projected again. */
    copyp->mb_age = 0;
    copyp->mb_orig_term = (int16_t)recp->pvcf_n;
    copyp->mb_last_per = (int16_t)recp->pvcf_n;
    copyp->mb_restart = 0;
    copyp->mb_freq = 12;
    copyp->mb_delay_days = PV_WAL_DELAY_DAYS;
    recp->pvcf_wal = cmbs__wal(copyp, 0, 1);
    recp->pvcf_wal_interp = copyp->mb_wal_principal;
}

} // namespace

void cm_cleanup_class_pvcf(CLASS *classp, int cftype)
{
    CLASS_PVCF **slotp = cm_class_pvcf_slot(classp, cftype);
    if (!slotp || !*slotp) return;
    CLASS_PVCF *recp = *slotp;
    recp->pvcf_n = 0;
    recp->pvcf_wal = 0.0;
    if (recp->pvcf_vcf) recp->pvcf_vcf[0] = 0.0;
}

int cm_freeze_for_class_pvcfs(CMO *cmop)
{
    if (cmop->cmo_class_pv_mode != 1 || cmop->cmo_collat_only_run || cmop->cmo_first_period_run) return 0;
    if (!cmop->cmo_pv_snapshotp)
        cmop->cmo_pv_snapshotp = cmcpy_malloc_mod(cmop, nullptr);
    else
        cmcpy_freeze(cmop, cmop->cmo_pv_snapshotp);
    return 1;
}

void cm_calc_1pvcf(CMO *cmop, int kind, int start, int collatper, int script, double rate)
{
    MB *poolp = pool_block(cmop);
    ForwardRunState st{cmop, poolp, cmop->cmo_prepay_scriptp, cmop->cmo_speed_type};
    if (cmop->cmo_first_definevarp) {
        st.definevars = cm_save_definevars_vects(cmop);
        st.definevars_saved = true;
    }
    cmo_reset_assum_no_activity(cmop, poolp, 1, &st.save, &st.mbsave);
    CmoTrap trap(cmop);
    try {
        cmop->cmo_pv_kind = (unsigned char)kind;
        cmop->cmo_pv_collatper = collatper;
        cmop->cmo_pv_script_flag = 0;
        cmop->cmo_pv_script_rate = 0.0;
        cmop->cmo_curper = start;
        bool quiet = false;
        while (cmop->cmo_curper <= cmop->cmo_last_curper) {
            if (cmop->cmo_curper == start && kind == PV_REMAIN_CF) {
                cmop->cmo_pv_no_activity = 0;
            } else {
                cmop->cmo_pv_no_activity = 1;
                if (!quiet) {
                    quiet = true;
                    enter_no_activity(cmop, poolp, st, script, rate);
                }
            }
            if (cm_pay_1_period(cmop)) break;
            cm_next_month(cmop);
        }
        cmop->cmo_pv_no_activity = 0;
        cm_payfini(cmop);
        if (st.definevars_saved) {
            st.definevars_saved = false;
            cm_restore_definevars_vects(cmop, st.definevars);
            st.definevars = nullptr;
        }
        cmo_reset_definevar_flags(cmop, 1);
        st.put_back();
        trap.end();
    } catch (const norva::CmoJump &j) {
        trap.restore();
        cm_put_back_block_update_values(cmop);
        st.put_back();
        trap.pass_on(j);
    }
}

namespace {

/* Everything a computation changes on the deal outside the forward runs,
** put back in the order of its finish, also when an error passes. */
struct Computation {
    CMO *cmop;
    CMCPY_MOD *snapshot;
    GROUP **own_groups;
    GROUP **group_copy = nullptr;
    int curper, collatper;
    int64_t curdate;
    MB *poolp;
    unsigned char hedge_mode;
    void *coll_cf_fcn;
    void *trig_list = nullptr;
    unsigned char dbg_on = 0;      /* the trace gate's switch, off during the runs */
    unsigned char talk_on = 0;     /* the host's debug-settings switch, likewise */
    bool dbg_cleared = false;
    bool trimmed = false;
    /* PV_CLASS_CALC_WHEN of the period, per class in list order: a thaw
    ** brings back the previous period's. */
    std::vector<unsigned char> when_false;

    void keep_conditions()
    {
        when_false.clear();
        for (CLASS *classp = cmop->cmo_first_classp; classp; classp = classp->class_nextp)
            when_false.push_back(classp->class_pv_calc_when_false);
    }
    void put_conditions()
    {
        size_t i = 0;
        for (CLASS *classp = cmop->cmo_first_classp; classp && i < when_false.size(); classp = classp->class_nextp)
            classp->class_pv_calc_when_false = when_false[i++];
    }
    void free_group_copy()
    {
        if (!group_copy) return;
        GROUP **vp = group_copy;
        group_copy = nullptr;
        cmop->cmo_vgroupp = own_groups;
        cmogroup_scen_free(cmop, vp);
        norvasys_free(vp, 0, &cmop->cmo_sys, nullptr);
    }
    /* The deal as at the start of the period, its groups a fresh copy of
    ** its own: the snapshot holds the group records of its own groups. */
    void thaw_on_copy()
    {
        free_group_copy();
        cmcpy_thaw(cmop, snapshot);
        cm_init_block_flags(cmop);
        put_conditions();
        group_copy = cmogroup_scen_cpyalloc(cmop);
        cmop->cmo_vgroupp = group_copy;
    }
    void finish(bool after_error)
    {
        if (dbg_cleared) {
            cmop->cmo_dbg_on = dbg_on;
            if (cmop->cmo_dbginfop) cmop->cmo_dbginfop->dbginfo_on = talk_on;
        }
        dbg_cleared = false;
        if (trimmed) cmo_trim_forecast_vects(cmop, 1, 1);
        trimmed = false;
        cmop->cmo_curper = curper;
        cmop->cmo_collatper = collatper;
        cmop->cmo_curdate = curdate;
        set_pool_block(cmop, poolp);
        free_group_copy();
        cmop->cmo_hedge_term_mode = hedge_mode;
        cmcpy_thaw(cmop, snapshot);
        cm_init_block_flags(cmop);
        put_conditions();
        cmop->cmo_class_pv_mode = 1;
        cmop->cmo_coll_cf_fcn = nullptr;
        cm_reset_triggers_curper(cmop, 2, trig_list);
        cm_free_trig_save_curval_listp(cmop, &trig_list);
        /* After an error the period's collateral is not run again: the
        ** error goes on. */
        if (!after_error) get_collatper(cmop);
        cmop->cmo_coll_cf_fcn = coll_cf_fcn;
    }
};

} // namespace

void cm_calc_class_pvcfs(CMO *cmop)
{
    /* 1. */
    if (cmop->cmo_closing_sched_case_12 || cmop->cmo_class_pv_mode != 1 || cmop->cmo_collat_only_run) return;
    /* 2: the classes whose condition holds in this period. */
    bool needed = false;
    for (CLASS *classp = cmop->cmo_first_classp; classp; classp = classp->class_nextp) {
        if (!first_request(classp)) continue;
        if (classp->class_pv_calc_when) {
            const double v = std::trunc(cm_eval_expr(cmop, classp->class_pv_calc_when));
            classp->class_pv_calc_when_false = v == 0.0 ? 1 : 0;
            if (v != 0.0) needed = true;
        } else {
            needed = true;
        }
    }
    if (!needed) return;
    /* 3: without prepayment penalties there is nothing to value. */
    if (!cmop->cmo_uses_pv_class_generic &&
        cm_coll_i_misc(cmop, COLL_I_PREPAYPENALTY, 0, 1) < PV_PENALTY_GATE) {
        for (int t = 0; t < PV_N_KINDS; t++)
            for (CLASS *classp = cmop->cmo_first_classp; classp; classp = classp->class_nextp)
                cm_cleanup_class_pvcf(classp, t);
        return;
    }
    /* 4: the forward runs replay months one by one. */
    cmop->cmo_class_pv_mode = 2;
    if (!cmop->cmo_pmt_to_pmt_prepay_fcn) {
        cmop->cmo_class_pv_mode = 1;
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                  "Internal error: PV_CLASS runs in timeseries mode must be converted to pmt-to-pmt mode", "", "");
        return;
    }
    if (!cmop->cmo_pv_snapshotp) {
        cmop->cmo_class_pv_mode = 1;
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "CM_CALC_CLASS_PVCFS: no model state frozen for the period", "",
                  "");
        return;
    }
    /* 5: set-up. */
    Computation c{cmop,
                  cmop->cmo_pv_snapshotp,
                  cmop->cmo_vgroupp,
                  nullptr,
                  cmop->cmo_curper,
                  cmop->cmo_collatper,
                  cmop->cmo_curdate,
                  pool_block(cmop),
                  cmop->cmo_hedge_term_mode,
                  cmop->cmo_coll_cf_fcn,
                  nullptr,
                  0,
                  0,
                  false,
                  false,
                  {}};
    c.keep_conditions();
    try {
        c.group_copy = cmogroup_scen_cpyalloc(cmop);
        cmop->cmo_vgroupp = c.group_copy;
        c.trig_list = cm_alloc_trig_save_curval_listp(cmop);
        cm_reset_triggers_curper(cmop, 1, c.trig_list);
    } catch (...) {
        c.free_group_copy();
        cm_free_trig_save_curval_listp(cmop, &c.trig_list);
        cmop->cmo_class_pv_mode = 1;
        throw;
    }
    CmoTrap trap(cmop);
    try {
        cmop->cmo_hedge_term_mode = PV_HEDGE_TERM_MODE;
        /* The forward runs replay whole periods: the debugger shows none
        ** of their lines and does not stop in them. */
        c.dbg_on = cmop->cmo_dbg_on;
        c.talk_on = cmop->cmo_dbginfop ? cmop->cmo_dbginfop->dbginfo_on : 0;
        c.dbg_cleared = true;
        cmop->cmo_dbg_on = 0;
        if (cmop->cmo_dbginfop) cmop->cmo_dbginfop->dbginfo_on = 0;
        cmo_trim_forecast_vects(cmop, 0, 1);
        c.trimmed = true;

        /* 6: the runs, shared by consecutive classes of one kind with the
        ** same script and rate until a difference makes every class run. */
        bool mixed = false;
        double last_rate = 0.0;
        for (int kind = 0; kind < PV_N_KINDS; kind++) {
            bool ran = false;
            int prev_script = 0;
            for (CLASS *classp = cmop->cmo_first_classp; classp; classp = classp->class_nextp) {
                CLASS_PVCF **slotp = cm_class_pvcf_slot(classp, kind);
                if (!slotp || !*slotp) continue;
                if (classp->class_pv_calc_when && classp->class_pv_calc_when_false) continue;
                CLASS_PVCF *recp = *slotp;
                bool run = !ran || mixed;
                if (ran && (recp->pvcf_script != prev_script || !(recp->pvcf_rate == last_rate))) {
                    mixed = true;
                    run = true;
                }
                if (run) {
                    c.thaw_on_copy();
                    if (cm_class_paid_down(cmop, classp)) {
                        cm_cleanup_class_pvcf(classp, kind);
                        continue;
                    }
                    cmop->cmo_pv_pool_copy_mbp = cm_cpymalloc_mbp(cmop, cmop->cmo_pv_pool_copy_mbp, c.poolp);
                    set_pool_block(cmop, cmop->cmo_pv_pool_copy_mbp);
                    cm_calc_1pvcf(cmop, kind, c.curper, c.collatper, recp->pvcf_script, recp->pvcf_rate);
                    set_pool_block(cmop, c.poolp);
                    last_rate = recp->pvcf_rate;
                    ran = true;
                }
                take_tranche_flows(cmop, classp, recp, c.curper);
                prev_script = recp->pvcf_script;
            }
        }
        /* 7. */
        c.finish(false);
        trap.end();
    } catch (const norva::CmoJump &j) {
        trap.restore();
        c.finish(true);
        trap.pass_on(j);
    }
}
