/*
** Collateral #vars in the run: the ranked places of MIN and MAX variables,
** the period reset and the accumulation of a period over the loans, the
** saved copies of the period vectors and the loans shifted onto deal
** periods. The variables' records (STSUM tables, loan values, sticky
** levels) are kept by engine/records/groups/cmogroup_defvar.cpp.
*/
#include "engine/groups/cmoplgrp_defvar.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/lang/cmodefine.h"
#include "engine/loanstep/cmombs_user.h"
#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmovects.h"
#include "engine/records/groups/cmomember.h"
#include "sys/commutil_mem.h"
#include "sys/compdate.h"

namespace {

// The attribute promises that control never comes back, and the accumulation relies on it: the
// code after its two checks goes on to use the mode and the period vector unconditionally.
[[noreturn]] void fatal(CMO *cmop, const char *msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    cm_dead_errdie(msg);
}

} // namespace

/* ---- MIN and MAX ---- */

void cm_accum_collat_minmax_definevar(CMO *cmop, DEFINEVAR *dvp, int per, double *accp, int is_max, double x, double k)
{
    (void)cmop;
    // Places run from best to worst for each period. Without places, a plain running extremum of x
    // is kept in the accumulator and the key k plays no part.
    const int n = dvp->dv_n_slots;
    const bool keyed = dvp->dv_of_expr && dvp->dv_v_slot_ofvalues;
    if (n < 1 || !dvp->dv_v_slot_values) {
        if (is_max ? x > *accp : x < *accp) *accp = x;
        return;
    }
    // A better candidate takes a place and the value it displaces goes on to compete for the next
    // one. For MAX with places 9, 5, 2 and x = 7, the 7 takes the second place, 5 moves to the
    // third and 2 drops out, so the accumulator becomes 5, the third-best value.
    double rank = keyed ? k : x, carried = x;
    for (int j = 0; j < n; j++) {
        double *place = keyed ? &dvp->dv_v_slot_ofvalues[j][per] : &dvp->dv_v_slot_values[j][per];
        // The comparison is strict, so an equal value does not displace the one already there but
        // can still take a later place: 7 added to 7, 5, 2 gives 7, 7, 5. Duplicates therefore
        // each use up a place.
        if (!(is_max ? rank > *place : rank < *place)) continue;
        std::swap(rank, *place);
        // With keys the ranking goes by k alone, and x must move in step with its key so that
        // place j of both tables stays with the same loan.
        if (keyed) std::swap(carried, dvp->dv_v_slot_values[j][per]);
    }
    *accp = dvp->dv_v_slot_values[n - 1][per];
}


namespace {

/* The eval modes: 1 at the deal's reading only, 2 in payment-to-payment runs
** only, 3 outside them only, 4 never. */
bool mode_allows(const CMO *cmop, const DEFINEVAR *dvp, int per)
{
    // A payment-to-payment run is recognised only by this function pointer being set.
    const bool pmt2pmt = cmop->cmo_pmt_to_pmt_prepay_fcn != nullptr;
    switch (dvp->dv_eval_mode) {
    case 1: return per < 1;
    case 2: return pmt2pmt;
    case 3: return !pmt2pmt;
    case 4: return false;
    default: return true;
    }
}

/* The loan's balance from its factor. */
double factor_balance(const POOL_INFO *pip)
{
    const double f = pip->pi_factors[0];
    // With no original balance the factor itself serves as the balance: 0.8 gives 0.8, except in
    // category 9, where the product gives 0.
    if (pip->pi_origbal == 0.0 && pip->pi_category != 9) return f;
    return f * pip->pi_origbal;
}

} // namespace

// Must run for a period before its loans are accumulated, because the accumulation adds to
// whatever the vectors hold. Calling it again later discards what the loans have added.
void cm_init_collat_definevars_1per(CMO *cmop, int per)
{
    // Loan values are accumulated from period 1 on, so there is no list to drop for period 0.
    if (cmop->cmo_collat_loanval_anchor && per >= 1) cm_free_loanval_list(cmop, cmop->cmo_collat_loanval_anchor, per);
    for (DEFINEVAR *dvp = cmop->cmo_first_definevarp; dvp; dvp = dvp->dv_next) {
        if (dvp->dv_kind == DV_KIND_COLLAT && dvp->dv_mode != DV_COLLAT_LOANVAL) {
            const bool pmt2pmt = cmop->cmo_pmt_to_pmt_prepay_fcn != nullptr;
            // A variable whose mode excludes this period or run keeps its old entry, matching the
            // accumulation, which skips it too. Mode 4 falls to the last branch: it is reset
            // although no loan is ever added to it.
            const bool allowed = dvp->dv_eval_mode == 2 ? pmt2pmt
                                 : dvp->dv_eval_mode == 3 ? !pmt2pmt
                                 : dvp->dv_eval_mode == 1 ? per < 1
                                                          : true;
            if (allowed) cm_init_one_collat_definevars_1per(cmop, dvp, per);
        } else if (dvp->dv_kind == DV_KIND_DYNAMIC && dvp->dv_mode == 2 && dvp->dv_v_values && per >= 0 &&
                   per < cm_definevar_nvect(cmop)) {
            dvp->dv_v_values[per] = 9999999.0; /* the formula engine's "no value" */
        }
    }
}

void cm_init_collat_definevars_1per(CMO *cmop) { cm_init_collat_definevars_1per(cmop, 0); }

// Adds one loan to every variable that applies to it. Nothing records which loans were counted, so
// a second call for the same loan and period counts it twice.
void cm_accum_collat_definevars_1per(CMO *cmop, int per, POOL_INFO *pip, MB *mbp)
{
    if (pip->pi_category == 9 || pip->pi_category == 13) return;
    // A cap of 5 still lets the group's loans count in period 5 (5 <= 4 fails) and drops them from
    // period 6 on. A cap below 1 sets no limit.
    if (cmop->cmo_vgroupp && pip->pi_groupno >= 0 && pip->pi_groupno <= cmop->cmo_max_groupno)
        if (const GROUP *gp = cmop->cmo_vgroupp[pip->pi_groupno])
            if (gp->group_paid_down_cap >= 1 && gp->group_paid_down_cap <= per - 1) return;
    DEFINEVAR_LOANVAL_ANCHOR *ap = cmop->cmo_collat_loanval_anchor;
    // The destructor clears the anchor's current entry on each way out from here on, including the
    // early returns just below and an exception thrown by an expression.
    struct ClearCurrent {
        DEFINEVAR_LOANVAL_ANCHOR *ap;
        ~ClearCurrent()
        {
            if (ap) ap->dlva_cur = nullptr;
        }
    } clear{ap};
    if (cmop->cmo_n_collat_definevars <= 0 || !cmop->cmo_v_collat_definevars) return;
    if (per < 0 || per >= cm_definevar_nvect(cmop)) return;
    // A missing expression counts as 0.0, so a variable weighted by an expression it does not have
    // adds nothing.
    auto eval = [&](EXPR e) { return e ? cm_eval_pool_expr_collatper(cmop, pip, mbp, e, -1) : 0.0; };
    /* The variable being accumulated, for the reads of other COLLAT #vars
    ** inside its loan expressions; the outer one comes back on every way out. */
    struct KeepCurrent {
        CMO *c;
        DEFINEVAR *was;
        ~KeepCurrent() { c->cmo_cur_collat_dvp = was; }
    } keep{cmop, cmop->cmo_cur_collat_dvp};
    // Stays 1 until the loan's first nonzero loan value, across all variables. With values 0, 4
    // and 7 there is no call for the 0, the 4 is passed with 1 and the 7 with 0.
    int first = 1;
    for (int i = 0; i < cmop->cmo_n_collat_definevars; i++) {
        DEFINEVAR *dvp = cmop->cmo_v_collat_definevars[i];
        cmop->cmo_cur_collat_dvp = dvp;
        if (!dvp || (dvp->dv_mode == DV_COLLAT_LOANVAL && per < 1)) continue;
        if (!mode_allows(cmop, dvp, per)) continue;
        // A group number of 0 or less puts no group restriction on the variable.
        if (dvp->dv_groupno > 0 && !cm_pool_is_in_group_collatper(cmop, pip, dvp->dv_groupno, per)) continue;
        // This test relies on DV_COLLAT_STSUM being the highest valid mode; a mode numbered above
        // it would end the run here.
        if (dvp->dv_mode > DV_COLLAT_STSUM) fatal(cmop, "CM_MB_USER_1PER_FCN: bad collat");
        if (dvp->dv_mode != DV_COLLAT_LOANVAL && dvp->dv_mode != DV_COLLAT_STSUM && !dvp->dv_v_values)
            fatal(cmop, "Internal error: the collateral #var has no period vector");
        // A can be null only for the loan-value and STSUM modes, whose cases never touch it. W may
        // be null in any mode and is tested before each use.
        double *A = dvp->dv_v_values ? &dvp->dv_v_values[per] : nullptr;
        double *W = dvp->dv_v_weights ? &dvp->dv_v_weights[per] : nullptr;
        switch (dvp->dv_mode) {
        case DV_COLLAT_SUM: *A += eval(dvp->dv_formula); break;
        case 1:
        case 2: {
            /* Weighted by the loan's balance: its work record's at the period
            ** start (PREVBAL) or now (CURBAL), else its factor's. */
            const double x = eval(dvp->dv_formula);
            const MB_WORK *wp = mbp ? mbp->mb_workp : nullptr;
            // The factor balance stands when there is no work record, and also for PREVBAL when
            // the work record has no per-loan record.
            double w = factor_balance(pip);
            if (wp && dvp->dv_mode == 1 && wp->w_wadp) {
                w = wp->w_wadp->wad_bal + wp->w_wadp->wad_pipeline;
            } else if (wp && dvp->dv_mode == 2) {
                w = wp->w_bal;
                // With a balance of 100, a default pipeline of 10 and a delinquent balance of 5
                // the weight is 115; at a 50 percent share it becomes 57.5, so x = 6 adds 345 to
                // the sum and 57.5 to the weights.
                if (wp->w_no_pipeline_info != 1) {
                    w += wp->w_def_pipeline + wp->w_delinq_bal;
                    if (wp->w_forb_has_b) w += wp->w_forb_b + wp->w_forb_liq_b;
                }
            }
            /* The deal holds its share of the loan: the work record and the
            ** factor give the whole loan's balance. */
            w *= pip->pi_pct_princ / 100.0;
            if (w != 0.0) {
                *A += w * x;
                if (W) *W += w;
            }
            break;
        }
        case 3: {
            const double x = eval(dvp->dv_formula);
            // This weight is used as evaluated, without the loan's percentage share: x = 6 with
            // weight 2 adds 12 to the sum and 2 to the weights.
            const double w = eval(dvp->dv_weight_expr);
            if (w != 0.0) {
                *A += w * x;
                if (W) *W += w;
            }
            break;
        }
        case DV_COLLAT_AVG:
            *A += eval(dvp->dv_formula);
            // Every loan that gets here counts, even with a value of 0: loans of 0 and 4 leave a
            // sum of 4 and a count of 2. The division is not done here.
            if (W) *W += 1.0;
            break;
        case DV_COLLAT_MIN:
        case DV_COLLAT_MAX: {
            const double x = eval(dvp->dv_formula);
            const double k = eval(dvp->dv_of_expr);
            cm_accum_collat_minmax_definevar(cmop, dvp, per, A, dvp->dv_mode == DV_COLLAT_MAX, x, k);
            break;
        }
        case DV_COLLAT_LOANVAL: {
            double x = eval(dvp->dv_formula);
            // Zero values are not stored, so a loan with value 0 leaves no entry for the variable.
            if (x != 0.0) {
                cm_access_collat_loanval_definevar(cmop, ap, per, dvp->dv_n_slots, &x, first, pip);
                first = 0;
            }
            break;
        }
        case DV_COLLAT_STSUM: {
            // The record belongs to this function while the keys and the sum are evaluated, hence
            // the release if an expression throws. Once handed to the access call it is no longer
            // freed here.
            CMO_DV_STSUM *r = cm_new_definevar_stsum(cmop, dvp);
            try {
                for (int k = 0; k < dvp->dv_n_stsum_keys; k++)
                    cm_definevar_stsum_keys(r)[k] = eval(dvp->dv_stsum_keys ? dvp->dv_stsum_keys[k] : nullptr);
                r->stsum_sum = eval(dvp->dv_formula);
            } catch (...) {
                norvasys_free(r, 0, &cmop->cmo_sys, nullptr);
                throw;
            }
            cm_access_collat_stsum_definevar(cmop, per, dvp, r, 0);
            break;
        }
        default: break;
        }
    }
}

// Without a calculator block the balance-weighted modes use the loan's factor balance.
void cm_accum_collat_definevars_1per(CMO *cmop, POOL_INFO *pip) { cm_accum_collat_definevars_1per(cmop, 0, pip, nullptr); }

void cm_init_definevar(CMO *cmop)
{
    if (cmop->cmo_n_collat_definevars <= 0) return;
    // Starts at 1 so that period 0, the deal as read, keeps its values. The last period is
    // included.
    for (int per = 1; per <= cmop->cmo_max_cf_vectsize; per++) cm_init_collat_definevars_1per(cmop, per);
}

/* ---- Saved vectors ---- */

namespace {

double *copy_of(CMO *cmop, const double *v, int n)
{
    if (!v) return nullptr;
    auto *c = (double *)norvasys_sizemalloc_exact((int64_t)n * (int64_t)sizeof(double), &cmop->cmo_sys, nullptr);
    std::memcpy(c, v, (size_t)n * sizeof(double));
    return c;
}

double **copies_of(CMO *cmop, double *const *vs, int places, int n)
{
    if (!vs || places < 1) return nullptr;
    auto **c = (double **)norvasys_sizemalloc_exact((int64_t)places * (int64_t)sizeof(double *), &cmop->cmo_sys, nullptr);
    // All entries are nulled before the first copy, so that Undo can tell the copies made from
    // those still to come if an allocation fails midway.
    for (int j = 0; j < places; j++) c[j] = nullptr;
    struct Undo {
        CMO *cmop;
        double **c;
        int places;
        bool done = false;
        ~Undo()
        {
            if (done) return;
            for (int j = 0; j < places; j++)
                if (c[j]) norvasys_free(c[j], 0, &cmop->cmo_sys, nullptr);
            norvasys_free(c, 0, &cmop->cmo_sys, nullptr);
        }
    } undo{cmop, c, places};
    for (int j = 0; j < places; j++) c[j] = copy_of(cmop, vs[j], n);
    undo.done = true;
    return c;
}

// Also handles a partly filled list, since each record is zeroed before it is linked and null
// members are skipped.
void free_saved(CMO *cmop, CMO_DV_SAVED *sp)
{
    while (sp) {
        CMO_DV_SAVED *next = sp->saved_next;
        for (double *v : {sp->saved_vval, sp->saved_vwt})
            if (v) norvasys_free(v, 0, &cmop->cmo_sys, nullptr);
        for (double **vs : {sp->saved_vrank, sp->saved_vkey}) {
            if (!vs) continue;
            for (int j = 0; j < sp->saved_nplaces; j++)
                if (vs[j]) norvasys_free(vs[j], 0, &cmop->cmo_sys, nullptr);
            norvasys_free(vs, 0, &cmop->cmo_sys, nullptr);
        }
        norvasys_free(sp, sizeof *sp, &cmop->cmo_sys, nullptr);
        sp = next;
    }
}

void copy_back(double *dst, const double *src, int n)
{
    if (dst && src) std::memcpy(dst, src, (size_t)n * sizeof(double));
}

} // namespace

// Makes one record for each variable, of whatever kind, in list order. The records carry no name,
// so the variable list must keep its order and membership until the restore. The caller owns the
// list until then.
CMO_DV_SAVED *cm_save_definevars_vects(CMO *cmop)
{
    CMO_DV_SAVED *head = nullptr, **tailp = &head;
    const int n = cm_definevar_nvect(cmop);
    try {
        for (const DEFINEVAR *dvp = cmop->cmo_first_definevarp; dvp; dvp = dvp->dv_next) {
            auto *sp = (CMO_DV_SAVED *)norvasys_sizemalloc_exact(sizeof(CMO_DV_SAVED), &cmop->cmo_sys, nullptr);
            std::memset(sp, 0, sizeof *sp);
            *tailp = sp;
            tailp = &sp->saved_next;
            sp->saved_len = n;
            sp->saved_vval = copy_of(cmop, dvp->dv_v_values, n);
            sp->saved_vwt = copy_of(cmop, dvp->dv_v_weights, n);
            sp->saved_nplaces = dvp->dv_n_slots > 0 && (dvp->dv_mode == DV_COLLAT_MIN || dvp->dv_mode == DV_COLLAT_MAX) ? dvp->dv_n_slots : 0;
            sp->saved_vrank = copies_of(cmop, dvp->dv_v_slot_values, sp->saved_nplaces, n);
            sp->saved_vkey = copies_of(cmop, dvp->dv_v_slot_ofvalues, sp->saved_nplaces, n);
        }
    } catch (...) {
        free_saved(cmop, head);
        throw;
    }
    return head;
}

// Pairs variables and records by position, then frees the whole saved list, which the caller must
// not use again.
void cm_restore_definevars_vects(CMO *cmop, CMO_DV_SAVED *saved)
{
    CMO_DV_SAVED *sp = saved;
    for (DEFINEVAR *dvp = cmop->cmo_first_definevarp; dvp && sp; dvp = dvp->dv_next, sp = sp->saved_next) {
        // Only the common length is copied back: with 300 periods saved and 360 now, entries from
        // 300 on keep their present values.
        const int n = std::min(sp->saved_len, cm_definevar_nvect(cmop));
        copy_back(dvp->dv_v_values, sp->saved_vval, n);
        copy_back(dvp->dv_v_weights, sp->saved_vwt, n);
        for (int j = 0; j < sp->saved_nplaces && j < dvp->dv_n_slots; j++) {
            if (sp->saved_vrank && dvp->dv_v_slot_values) copy_back(dvp->dv_v_slot_values[j], sp->saved_vrank[j], n);
            if (sp->saved_vkey && dvp->dv_v_slot_ofvalues) copy_back(dvp->dv_v_slot_ofvalues[j], sp->saved_vkey[j], n);
        }
    }
    free_saved(cmop, saved);
}

void cm_shift_mb_definevars(CMO *cmop, MB *srcp, MB *dstp, int per, int src_per)
{
    const MB_WORK *sw = srcp->mb_workp;
    MB_WORK *dw = dstp->mb_workp;
    // Both blocks need a work record; otherwise the receiving block is left as it was.
    if (!sw || !dw) return;
    WAD *dwad = cm_alloc_wadp(cmop, dw);
    const WAD *swad = sw->w_wadp;
    dw->w_per = per;
    dw->w_per_date = addmo_yyyymmdd(cmop->cmo_latest_coll_paydate, per);
    /* Before the receiving period the loan stands as it opened the pool
    ** period (its per-loan record), after it as it closed it (the work
    ** record); the receiving period itself shows both. */
    const double wbal = sw->w_bal, wpipe = sw->w_def_pipeline, wmult = sw->w_bal_mult;
    // Without a per-loan record in the source, the closing figures also serve as the opening ones.
    const double abal = swad ? swad->wad_bal : wbal, apipe = swad ? swad->wad_pipeline : wpipe,
                 amult = swad ? swad->wad_bal_mult : wmult;
    // For a loan that opened at 100 and closed at 90 with src_per 5, period 4 shows 100 in both
    // records, period 6 shows 90 in both, and period 5 shows 100 in the per-loan record and 90 in
    // the work record. PREVBAL weights read the former, CURBAL weights the latter.
    if (per > src_per) {
        dw->w_bal = dwad->wad_bal = wbal;
        dw->w_def_pipeline = dwad->wad_pipeline = wpipe;
        dw->w_bal_mult = dwad->wad_bal_mult = wmult;
    } else if (per == src_per) {
        dw->w_bal = wbal;
        dw->w_def_pipeline = wpipe;
        dw->w_bal_mult = wmult;
        dwad->wad_bal = abal;
        dwad->wad_pipeline = apipe;
        dwad->wad_bal_mult = amult;
    } else {
        dw->w_bal = dwad->wad_bal = abal;
        dw->w_def_pipeline = dwad->wad_pipeline = apipe;
        dw->w_bal_mult = dwad->wad_bal_mult = amult;
    }
    // These terms are copied alike for every period, whichever side of the receiving one it lies
    // on.
    dw->w_drawn_defaulted = sw->w_drawn_defaulted;
    dw->w_grossrate = sw->w_grossrate;
    dw->w_servrate = sw->w_servrate;
    dw->w_arm_index_mult = sw->w_arm_index_mult;
    dw->w_arm_margin = sw->w_arm_margin;
    dw->w_severity = sw->w_severity;
    dw->w_nonperf = sw->w_nonperf;
    dw->w_nonperf_by_flags = sw->w_nonperf_by_flags;
    dw->w_has_draws = sw->w_has_draws;
    dw->w_bal_cap = sw->w_bal_cap;
    dw->w_draw_base = sw->w_draw_base;
}

void cm_accum_collat_definevars_1per_shifted(CMO *cmop, int same_per, int per, POOL_INFO *pip, MB *mbp)
{
    MB_WORK *wp = mbp ? mbp->mb_workp : nullptr;
    // In the receiving period, or with no work record to adjust, the loan is accumulated
    // unchanged.
    if (same_per || !wp) {
        cm_accum_collat_definevars_1per(cmop, per, pip, mbp);
        return;
    }
    /* The period's defaults belong to the receiving period alone. */
    CmoKeep<double> keep(wp->w_def_amt);
    // The keeper above must be built before this line, while the field still holds the real
    // amount; the loan's expressions then see no default in this period.
    wp->w_def_amt = 0.0;
    cm_accum_collat_definevars_1per(cmop, per, pip, mbp);
}
