/*
** The tranche result store: layouts, the per-scenario stores and their
** settings. The slots and the write of one tranche-period record are in
** engine/runtime/cmodskio_rec.cpp, the read in
** engine/records/tranches/cmotranche_store.cpp.
** The store holds the first layout (fields 0 to 3 of every tranche) until
** the format list builds the others from the host's selection.
*/
#include "engine/results/cmodskio.h"

#include <algorithm>
#include <cstring>

#include "engine/cfrun/cmoi_runopts.h"
#include "engine/accounting/cmoacct_period.h"
#include "engine/api/qelm_handle.h"
#include "engine/results/cmostats.h"
#include "engine/clock/cmoclock.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_mem.h"
#include "engine/runtime/cmorelease_hooks.h"

namespace {

// The size is worked out in 64 bits, so a large element count does not overflow an int. Callers
// rely on zeroed memory, for instance for the unused slots of a grown scenario vector.
template <class T>
T *zalloc(CMO *cmop, int64_t n)
{
    return (T *)norvasys_sizemalloc_exact(n * (int64_t)sizeof(T), &cmop->cmo_sys, nullptr);
}

// n must be the element count the block was allocated with, since the size is handed to the free.
// The pointer is cleared, so a repeated release does nothing.
template <class T>
void release(CMO *cmop, T **pp, int64_t n)
{
    if (*pp) norvasys_free(*pp, n * (int64_t)sizeof(T), &cmop->cmo_sys, nullptr);
    *pp = nullptr;
}

/* Several scenarios are kept when the matriarch's handle asks for it. */
bool keeps_scenarios(CMO *cmop)
{
    // A deal without a matriarch is its own, so its own handle decides.
    const CMO *m = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    const QELM *q = m->cmo_assoc_qelmp;
    return q && (q->qelm_ith_scenario != 0 || q->qelm_retain_scenarios != 0);
}

} // namespace

void cm_calc_dskiofmt(CMO *, DSKIOFMT *fmtp)
{
    // Lengths are counted in doubles, not bytes. Segments of 32 and 16 bytes give 4 + 2 = 6 per
    // record; with 10 tranches a period takes 60, and a last period of 360 gives 60 * 361 = 21660,
    // as period 0 has a place too.
    fmtp->dfmt_reclen = 0;
    for (int s = 0; s < fmtp->dfmt_nsegs; ++s) {
        fmtp->dfmt_seg_ndbls[s] = fmtp->dfmt_seg_bytes[s] / (int)sizeof(double);
        fmtp->dfmt_reclen += fmtp->dfmt_seg_ndbls[s];
    }
    fmtp->dfmt_period_stride = fmtp->dfmt_ntranches * fmtp->dfmt_reclen;
    fmtp->dfmt_total = fmtp->dfmt_period_stride * (fmtp->dfmt_last_period + 1);
}

void cm_alloc_scen_tranche_vects(CMO *cmop, SCEN_DSKIO *sp, int n)
{
    // The surplus vector takes its length from the layout, so the format has to be set up before
    // this call. Without one, no surplus vector is made.
    if (cmop->cmo_has_surplus_vect && sp->sdsk_fmtp) {
        sp->sdsk_surplus_n = sp->sdsk_fmtp->dfmt_last_period + 1;
        sp->sdsk_surplus = zalloc<double>(cmop, sp->sdsk_surplus_n);
    }
    sp->sdsk_ntr_entries = n;
    sp->sdsk_tr_final_period = zalloc<int>(cmop, n);
    sp->sdsk_tr_first_period = zalloc<int>(cmop, n);
    sp->sdsk_tr_last_prin_period = zalloc<int>(cmop, n);
    sp->sdsk_tr_last_int_period = zalloc<int>(cmop, n);
    for (int *&v : sp->sdsk_tr_workv) v = zalloc<int>(cmop, n);
    sp->sdsk_ngroup_marks = cmop->cmo_max_groupno + 1;
    // One byte more than sdsk_ngroup_marks is allocated; cm_free_only_scen_dskiop adds the same 1
    // when it releases the block.
    sp->sdsk_group_marks = zalloc<unsigned char>(cmop, cmop->cmo_max_groupno + 2);
}

void cm_extend_v_scen_dskiop(CMO *cmop, int n)
{
    // The vector grows but does not shrink. Only the slot pointers are copied, so the stores stay
    // where they are, while an address of a slot taken before the call is no longer valid.
    if (n <= cmop->cmo_v_scen_dskio_cap) return;
    SCEN_DSKIO **v = zalloc<SCEN_DSKIO *>(cmop, n);
    if (cmop->cmo_v_scen_dskiop)
        memcpy(v, cmop->cmo_v_scen_dskiop, (size_t)cmop->cmo_v_scen_dskio_cap * sizeof(SCEN_DSKIO *));
    release(cmop, &cmop->cmo_v_scen_dskiop, cmop->cmo_v_scen_dskio_cap);
    cmop->cmo_v_scen_dskiop = v;
    cmop->cmo_v_scen_dskio_cap = n;
}

void cm_save_scenario_force_daycount_businessday(CMO *cmop, SCEN_DSKIO *sp)
{
    // The codes kept are -3 when business-day adjustment is forced off, -1 when nothing is forced,
    // and otherwise the forced method. Forced off wins over a forced method.
    if (cmop->cmo_cf_bday_forced_none)
        sp->sdsk_force_bday = -3;
    else
        sp->sdsk_force_bday = cmop->cmo_cf_force_bdayp ? cmop->cmo_cf_force_bdayp->bday_method : -1;
    sp->sdsk_force_daycount = cmop->cmo_cf_force_daycountp ? cmop->cmo_cf_force_daycountp->daycount_method : -1;
}

void cm_save_restore_cmo_scenario_info(CMO *cmop, int i, int save)
{
    // A scenario outside the vector, or one without a store, is passed over silently in both
    // directions.
    if (!cmop->cmo_v_scen_dskiop || i < 0 || i >= cmop->cmo_v_scen_dskio_cap) return;
    SCEN_DSKIO *sp = cmop->cmo_v_scen_dskiop[i];
    if (!sp) return;
    if (save) {
        sp->sdsk_last_period_to_run = cmop->cmo_run_last_period;
        sp->sdsk_last_coup = cmop->cmo_dskio_last_coup;
        sp->sdsk_single_tranche = cmop->cmo_dskio_single_tranche;
        sp->sdsk_mode = cmop->cmo_dskio_mode;
        sp->sdsk_terminate_date = cmop->cmo_deal_terminate_date;
        sp->sdsk_optredeem_per = cmop->cmo_optredeem_per;
        sp->sdsk_optredeem_flags = (unsigned char)cmop->cmo_optredeem_flags;
        cm_save_scenario_force_daycount_businessday(cmop, sp);
        sp->sdsk_ntranches = cmop->cmo_ntranches;
    } else {
        cmop->cmo_run_last_period = sp->sdsk_last_period_to_run;
        cmop->cmo_dskio_last_coup = sp->sdsk_last_coup;
        cmop->cmo_dskio_single_tranche = sp->sdsk_single_tranche;
        cmop->cmo_dskio_mode = sp->sdsk_mode;
        cmop->cmo_deal_terminate_date = sp->sdsk_terminate_date;
        cmop->cmo_optredeem_per = sp->sdsk_optredeem_per;
        cmop->cmo_optredeem_flags = sp->sdsk_optredeem_flags;
        cmo_set_force_daycount_businessday(cmop, 1, sp->sdsk_force_daycount, sp->sdsk_force_bday);
        /* The termination period follows the scenario's own termination
        ** date (a redemption or the host may have moved it in one run). */
        if (cmop->cmo_deal_terminate_date > 0) {
            cmop->cmo_deal_terminate_curper = cm_deal_terminate_date_to_curper(cmop, cmop->cmo_deal_terminate_date);
            // The count includes the start period: with termination at period 50 and a start
            // period of 11 it is 50 - 10 = 40.
            cmop->cmo_npers_to_terminate = cmop->cmo_deal_terminate_curper - (cmop->cmo_startper - 1);
        } else {
            cmop->cmo_deal_terminate_curper = cmop->cmo_npers_to_terminate = 0;
        }
    }
    /* Each tranche's final and first periods of the scenario. */
    if (sp->sdsk_fmtp && sp->sdsk_tr_final_period) {
        for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next) {
            const int t = trp->t_trancheno;
            // The vectors were sized when the store was made, so a tranche numbered beyond them is
            // left alone.
            if (t < 0 || t >= sp->sdsk_ntr_entries) continue;
            if (save) {
                sp->sdsk_tr_final_period[t] = std::max(trp->t_last_prin_per, trp->t_last_int_per);
                sp->sdsk_tr_first_period[t] = trp->t_entitled_per;
                sp->sdsk_tr_last_prin_period[t] = trp->t_last_prin_per;
                sp->sdsk_tr_last_int_period[t] = trp->t_last_int_per;
            } else if (t <= sp->sdsk_ntranches) {
                /* The scenario's final periods come back with it: its
                ** statistics mature where its own run paid last. */
                trp->t_entitled_per = (int16_t)sp->sdsk_tr_first_period[t];
                trp->t_last_prin_per = sp->sdsk_tr_last_prin_period[t];
                trp->t_last_int_per = sp->sdsk_tr_last_int_period[t];
                // Called after the last principal and interest periods are back, so that it works
                // on the scenario's values and not on those of the latest run.
                cmo_payfini_one_tranche(cmop, trp);
            }
        }
    }
    /* Each collateral group's run-state byte. */
    for (int g = 0; g <= cmop->cmo_max_groupno && cmop->cmo_vgroupp && sp->sdsk_group_marks; ++g) {
        GROUP *gp = cmop->cmo_vgroupp[g];
        // The deal's highest group number may exceed the one the store was made with; such groups
        // have no mark to save or restore.
        if (!gp || g >= sp->sdsk_ngroup_marks) continue;
        if (save)
            sp->sdsk_group_marks[g] = gp->group_skip;
        else
            gp->group_skip = sp->sdsk_group_marks[g];
    }
}

// Releases what the store holds but not the store itself, which cm_free_scen_dskio releases
// afterwards. A NULL store is accepted.
void cm_free_only_scen_dskiop(CMO *cmop, SCEN_DSKIO *sp)
{
    if (!sp) return;
    for (DSKIOFMT *fmtp = sp->sdsk_fmtp; fmtp;) {
        // Read first, because releasing the format also sets fmtp to NULL.
        DSKIOFMT *next = fmtp->dfmt_next;
        release(cmop, &fmtp->dfmt_mem, fmtp->dfmt_total);
        release(cmop, &fmtp, 1);
        fmtp = next;
    }
    sp->sdsk_fmtp = nullptr;
    for (int f = 4; f < DSKIOT_NFIELDS; ++f) {
        if (sp->sdsk_vfields[f] == CMO_ZEROVECT)
            sp->sdsk_vfields[f] = nullptr;
        else
            release(cmop, &sp->sdsk_vfields[f], sp->sdsk_vfield_n);
    }
    /* The deal's current surplus vector may be this store's: it goes with it. */
    if (sp->sdsk_surplus && cmop->cmo_cur_surplus_vect == sp->sdsk_surplus) cmop->cmo_cur_surplus_vect = nullptr;
    release(cmop, &sp->sdsk_surplus, sp->sdsk_surplus_n);
    sp->sdsk_surplus_n = 0;
    const int n = sp->sdsk_ntr_entries;
    release(cmop, &sp->sdsk_tr_final_period, n);
    release(cmop, &sp->sdsk_tr_first_period, n);
    release(cmop, &sp->sdsk_tr_last_prin_period, n);
    release(cmop, &sp->sdsk_tr_last_int_period, n);
    for (int *&v : sp->sdsk_tr_workv) release(cmop, &v, n);
    release(cmop, &sp->sdsk_group_marks, sp->sdsk_ngroup_marks + 1);
}

void cm_free_scen_dskio(CMO *cmop, int scen, int stages)
{
    /* The block stages of a scenario are released with their blocks; no
    ** store release asks for them here. */
    (void)stages;
    if (!cmop->cmo_v_scen_dskiop || scen < 0 || scen >= cmop->cmo_v_scen_dskio_cap) return;
    // A reference to the slot, so the release below clears the entry in the vector and a later
    // call for the same scenario finds nothing to do.
    SCEN_DSKIO *&slot = cmop->cmo_v_scen_dskiop[scen];
    if (!slot) return;
    cm_free_only_scen_dskiop(cmop, slot);
    release(cmop, &slot, 1);
}

void cm_free_v_scen_dskiop(CMO *cmop)
{
    for (int i = 0; cmop->cmo_v_scen_dskiop && i < cmop->cmo_v_scen_dskio_cap; ++i) cm_free_scen_dskio(cmop, i, 0);
    release(cmop, &cmop->cmo_v_scen_dskiop, cmop->cmo_v_scen_dskio_cap);
    cmop->cmo_v_scen_dskio_cap = 0;
    release(cmop, &cmop->cmo_dskio_tranche_workv, cmop->cmo_dskio_tranche_workv_n);
    cmop->cmo_dskio_tranche_workv_n = 0;
}

void cm_init_cmoio(CMO *cmop, int force, int *stridep)
{
    const int i = cmop->cmo_dskio_ith_scenario;
    // The vector has at least one slot, and scenario 3 needs 4. This comes before any slot is
    // addressed, since growing moves the slots.
    cm_extend_v_scen_dskiop(cmop, i + 1 > 1 ? i + 1 : 1);
    // One entry more than the tranche count, so that the tranche number itself can serve as the
    // index.
    const int n = cmop->cmo_ntranches + 1;
    if (!cmop->cmo_dskio_tranche_workv) {
        cmop->cmo_dskio_tranche_workv = zalloc<int32_t>(cmop, n);
        cmop->cmo_dskio_tranche_workv_n = n;
    }
    // Without retained scenarios the stores of all the others go as well, not just the one about
    // to be rebuilt.
    if (!keeps_scenarios(cmop))
        for (int k = 0; k < cmop->cmo_v_scen_dskio_cap; ++k) cm_free_scen_dskio(cmop, k, 0);
    if (cmop->cmo_ntranches <= 0)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "CM_INIT_CMOIO: Uninitialized # tranches", "", "");
    // A single-tranche run is let through without cmo_fn_dskio; the other modes need it.
    if (!cmop->cmo_fn_dskio && cmop->cmo_dskio_mode != DSKIO_SINGLE_TRANCHE)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "CM_INIT_CMOIO: Uninitialized fn_dskio", "", "");
    cm_free_scen_dskio(cmop, i, 0);
    SCEN_DSKIO **slotp = &cmop->cmo_v_scen_dskiop[i];
    *slotp = zalloc<SCEN_DSKIO>(cmop, 1);
    SCEN_DSKIO *sp = *slotp;
    cm_setup_dskiofmt(cmop, sp, force);
    cmop->cmo_dskio_last_setup = i;
    // The order matters: the format sizes the surplus vector made here, and the save that follows
    // writes into these per-tranche and per-group vectors.
    cm_alloc_scen_tranche_vects(cmop, sp, n);
    cm_save_restore_cmo_scenario_info(cmop, i, 1);
    /* The calculator's optional vectors follow the host's selection of
    ** their result vectors: blocks make the ones asked for and the groups
    ** let go of the others. */
    for (int k = 0; k < MB_N_ADDLVECTS && qelm_addlvect_qelmtv_list[k] >= 0; ++k) {
        const int code = qelm_addlvect_qelmtv_list[k];
        cmop->cmo_addlvect_requested[code] = cmop->cmo_vect_requested[code] ? 1 : 0;
    }
    cm_alloc_free_mb_addlvects(cmop);
    // The stride is reported only when a single scenario is kept; otherwise the caller's value
    // stays untouched.
    if (!keeps_scenarios(cmop) && stridep) *stridep = sp->sdsk_fmtp->dfmt_period_stride;
    cm_set_group_skip_calc_cfs(cmop, 0);
}

CM_RELEASE_HOOK(CMO_REL_SCEN_DSKIOP, cm_free_v_scen_dskiop); /* released with the deal (cm_free) */
