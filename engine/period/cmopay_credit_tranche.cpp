/*
** The tranche credit support of a deal for one variant (1 at issue, 4 as
** of the latest update, 16 now): for the current variant the group OC, the
** class trees and the block records are recomputed first (at most once a
** period); each tranche then takes the record of its least supported
** block, a SAMEAS tranche that of the tranche it names, and the tranches an
** exchange gives take the support of the least supported tranche it
** receives. A deal without classes and credit enhancements has no support
** to set. A tranche with CREDIT_SUPPORT_FROM_CHILD_DEAL takes the support
** of the child deal's tranche: the child's own records at issue and at the
** latest update, and during a run the child's stored support percentage of
** the period.
*/
#include "engine/records/credit/cmocredit_run_hooks.h"
#include "engine/period/cmopay_credit.h"

#include <cmath>
#include <cstring>

#include "engine/accounting/cmoacct_period.h"
#include "engine/lang/cmodeal_forms.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmodealref.h"
#include "engine/load/cmorecords.h"
#include "engine/clock/cmoclock_child.h"
#include "engine/period/cmopay_credsupp.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmoutil.h"
#include "engine/clock/cmoclock.h"
#include "sys/commutil_thlock.h"

namespace {

constexpr int32_t kNotAvailable = 8888888;
constexpr int kOrigGiven = 8;
constexpr double kUnlimited = 1e16;

int slot(int when, bool gd) { return (when == 1 ? 1 : when == 4 ? 2 : 0) + (gd ? 3 : 0); }

bool carries_support(const TRANCHE *t)
{
    return t->t_kind == 0 || t->t_kind == 2 || t->t_kind == 3 || t->t_kind == TRANCHE_KIND_EXCHANGE;
}

/* The tranche's record of when, NULL when absent: the plain records exist
** once the credit model made them, the group-directed ones for crossed
** tranches or once an exchange handed them support. */
CREDIT_SUPPORT *record(TRANCHE *t, int when, bool gd)
{
    if (gd ? !(t->t_crossed_credsupp_recs || t->t_credsupp_gd_made) : !t->t_credsupp_recs) return nullptr;
    return &t->t_credsupp[slot(when, gd)];
}

/* The original support the deal file gives (CREDIT_SUPPORT ORIG): kept. */
bool orig_given(TRANCHE *t, CREDIT_SUPPORT *r)
{
    if (!t->t_credsupp_recs || !(t->t_credsupp_recs[2].csr_flags & kOrigGiven)) return false;
    if (!(r->cs_flags & kOrigGiven) || r->cs_flags == kNotAvailable) {
        const CREDSUPP_REC &g = t->t_credsupp_recs[2];
        r->cs_amount = g.csr_orig_support;
        r->cs_basis = g.csr_basis;
        r->cs_flags = kOrigGiven;
    }
    return true;
}

double excess_interest(CMO *cmop, int g)
{
    GROUP *gp = cmop->cmo_vgroupp && g >= 0 && g <= cmop->cmo_max_groupno ? cmop->cmo_vgroupp[g] : nullptr;
    return gp ? gp->group_per_excess_int : 0.0;
}

void from_blocks(CMO *cmop, TRANCHE *t, int when)
{
    for (bool gd : {false, true}) {
        CREDIT_SUPPORT *dst = record(t, when, gd);
        if (!dst) continue;
        if (when == 1 && !gd && orig_given(t, dst)) continue;
        CREDIT_SUPPORT *src = nullptr;
        int insured = 0;
        BLOCK *b = cm_get_credsupp_min_blk(cmop, t, when, gd ? 1 : 0, &src, &insured);
        if (!b || !src) {
            std::memset(dst, 0, sizeof *dst);
        } else {
            src->cs_vals[5] = when == 1 ? 0.0
                                        : excess_interest(cmop, gd ? b->pb_senior_support_groupno : b->pb_support_groupno);
            set_credit_support(cmop, dst, src);
        }
        dst->cs_tie = insured;
    }
}

/* The class of the tranche's first block that resolves. */
CLASS *first_block_class(CMO *cmop, TRANCHE *t, BLOCK **blkpp)
{
    *blkpp = nullptr;
    for (BLOCK_REF *e = t->t_block_list; e; e = e->trblk_next) {
        if (!e->trblk_blkp) e->trblk_blkp = cmo_blockno_p(cmop, e->trblk_blockno);
        if (e->trblk_blkp) {
            *blkpp = e->trblk_blkp;
            return e->trblk_blkp->pb_classp;
        }
    }
    return nullptr;
}

void exchanges(CMO *cmop, int when)
{
    for (EXCHANGE *eg = cmop->cmo_exchanges; eg; eg = eg->eg_next) {
        if (eg->eg_type == EXCHANGE_TYPE_REFI || eg->eg_nreceived <= 0) continue;
        TRANCHE *min_t = nullptr;
        CREDIT_SUPPORT *min_r = nullptr;
        double ratio = 1.0;
        /* At issue the tranches given take the support groups of the first
        ** tranche received whose first block is known (-999: none yet). */
        int sg = -999, ssg = -999;
        for (int i = 0; i < eg->eg_nreceived && i < MAX_EXCHANGE_TRANCHES; i++) {
            TRANCHE *t = cmo_trancheno_p(cmop, eg->eg_received[i]);
            if (!t || (t->t_flags & TRANCHE_FLAG_NO_CREDSUPP)) continue;
            if (when == 1 && sg == -999 && t->t_block_list && t->t_block_list->trblk_blkp) {
                sg = t->t_block_list->trblk_blkp->pb_support_groupno;
                ssg = t->t_block_list->trblk_blkp->pb_senior_support_groupno;
            }
            CREDIT_SUPPORT *r = record(t, when, false);
            if (!r) continue;
            if (!min_r) {
                min_t = t, min_r = r;
                continue;
            }
            if (!(r->cs_basis > 1.0)) continue;
            const double q = r->cs_amount / r->cs_basis;
            if (q < ratio - 1e-12 * std::fabs(q)) {
                min_t = t, min_r = r, ratio = q;
            } else if (r->cs_tie < min_r->cs_tie) {
                min_t = t, min_r = r, ratio = q;
            }
        }
        if (!min_r) continue;
        if (sg == -999) sg = ssg = 0;
        CREDIT_SUPPORT *min_gd = record(min_t, when, true);
        for (int i = 0; i < eg->eg_ngiven && i < MAX_EXCHANGE_TRANCHES; i++) {
            TRANCHE *t = cmo_trancheno_p(cmop, eg->eg_given[i]);
            if (!t) continue;
            if (when == 1)
                for (BLOCK_REF *e = t->t_block_list; e; e = e->trblk_next) {
                    if (!e->trblk_blkp) e->trblk_blkp = cmo_blockno_p(cmop, e->trblk_blockno);
                    BLOCK *b = e->trblk_blkp;
                    if (!b || (b->pb_flags & BLOCK_FLAG_EXPLICIT_SUPPORT_GROUP)) continue;
                    b->pb_support_groupno = (int16_t)sg;
                    b->pb_senior_support_groupno = (int16_t)ssg;
                }
            CREDIT_SUPPORT *r = record(t, when, false);
            if (r) {
                if (r != min_r) set_credit_support(cmop, r, min_r);
                r->cs_tie = 0;
                if (r->cs_ints[0] == -3 || r->cs_ints[0] == -4) {
                    t->t_credsupp_gd_made = 1;
                    CREDIT_SUPPORT *g = &t->t_credsupp[slot(when, true)];
                    if (min_gd) set_credit_support(cmop, g, min_gd);
                    else std::memset(g, 0, sizeof *g);
                    g->cs_tie = 0;
                }
            }
            BLOCK *b = nullptr;
            CLASS *c = first_block_class(cmop, t, &b);
            if (r && c && (c->class_support_flags & CLSF_SUPPORT_BALANCE) && c->class_support_bal_expr) {
                const double v = when == 1 ? c->class_orig_support_bal : cm_eval_expr(cmop, c->class_support_bal_expr);
                r->cs_vals[1] = r->cs_amount = v;
                if (c->class_support_flags & CLSF_SUPPORT_BASIS_FORMULA)
                    r->cs_basis = when == 1 ? c->class_orig_support_basis
                                            : cm_eval_expr(cmop, c->class_support_basis_expr);
            }
            if (r && b && b->pb_enhanced_by) {
                for (int k = 0; k < cmop->cmo_ncredits && cmop->cmo_vcredp && cmop->cmo_vcredp[k]; k++)
                    if (b->pb_enhanced_by[k] &&
                        cm_credit_available_for_credsupp(cmop, cmop->cmo_vcredp[k], when) == kUnlimited)
                        r->cs_tie = 1;
            }
        }
    }
}

} // namespace

void get_credsupp_from_referenced_tranche(CMO *cmop, TRANCHE *trp, int when, int depth)
{
    /* The referenced deal: the child deal of the tranche's reference, else
    ** the deal itself (SAMEAS). */
    const DEALREF *refp = static_cast<const DEALREF *>(trp->t_credsupp_ref_dealref);
    CMO *dealp = refp ? refp->dr_child : cmop;
    const bool other = dealp && dealp != cmop;
    TRANCHE *src = nullptr;
    if (dealp && trp->t_credsupp_ref_trno > 0)
        for (TRANCHE *t = dealp->cmo_first_trp; t && !src; t = t->t_next)
            if (t->t_trancheno == trp->t_credsupp_ref_trno) src = t;
    if (!dealp || !src) {
        /* A deal paid down by its update date reports no support: a child it
        ** no longer loads is no error. */
        if (cmop->cmo_paid_down_cdu_date > 0 && cmop->cmo_paid_down_cdu_date <= cmop->cmo_latest_cdu_date) return;
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                  !dealp ? "Internal error: no SAMEAS cmop - invalid reference in GET_CREDSUPP_FROM_REFERENCED_TRANCHE"
                         : "Internal error: no SAMEAS trp - invalid reference in GET_CREDSUPP_FROM_REFERENCED_TRANCHE",
                  "", "");
        return;
    }
    /* A chain of references inside the deal resolves from its far end; a
    ** chain longer than the deal's tranches is a cycle. */
    if (!refp && src->t_credsupp_ref_trno && src != trp && depth <= cmop->cmo_ntranches)
        get_credsupp_from_referenced_tranche(cmop, src, when, depth + 1);
    /* In threaded runs the copy is made under the referenced deal's lock,
    ** for another thread may be running that deal. A host callback can get
    ** here while its frame holds the hook lock, and a deal's run calls host
    ** callbacks under its deal's lock: the lock is therefore taken through
    ** cm_thread_get_deal_thlock, which never waits for it under the hook
    ** lock (the order of engine/runtime/cmothread.h). */
    THLOCK *lockp = cm_thread_on(dealp) && dealp->cmo_thlock.thlock_guardp ? &dealp->cmo_thlock : nullptr;
    if (lockp) cm_thread_get_deal_thlock(cmop, lockp);
    auto copy = [&](int variant) {
        for (bool gd : {false, true}) {
            CREDIT_SUPPORT *from = record(src, variant, gd);
            if (!from) continue;
            CREDIT_SUPPORT *to = record(trp, variant, gd);
            if (!to) {
                if (!gd) continue;
                trp->t_credsupp_gd_made = 1;
                to = record(trp, variant, gd);
            }
            if (to != from) *to = *from;
        }
    };
    cm_run_trapped(
        cmop,
        [&] {
            if (when == 1 || when == 4) {
                if (other) cm_set_tranche_credit_support(dealp, when);
                copy(when);
                return;
            }
            const int p = cmop->cmo_curper + (other ? cmo_diff_curper_to_child(cmop, dealp) : 0);
            const bool loaded = cmop->cmo_pars_status.cmo_pars_state == CMO_PARS_LOADED;
            if (p >= 1 && loaded && other) {
                /* During a run the child's support is its stored percentage
                ** of the period, against a basis of 100. */
                if (CREDIT_SUPPORT *to = record(trp, when, false)) {
                    to->cs_amount = cm_get_child_dskiofld_amt(dealp, src->t_trancheno, p, 86, 0);
                    to->cs_basis = 100.0;
                    for (double &v : to->cs_vals) v = 8888888.0;
                }
                return;
            }
            if (other && !loaded) cm_set_tranche_credit_support(dealp, when);
            copy(when);
        },
        [&] {
            if (lockp) NORVA_RELEASE_THLOCK_QA(cmop, lockp);
        });
    if (lockp) NORVA_RELEASE_THLOCK_QA(cmop, lockp);
}

void cm_set_tranche_credit_support(CMO *cmop, int when)
{
    if (!cmop->cmo_support_enabled || (cmop->cmo_nclasses <= 0 && cmop->cmo_ncredits <= 0)) return;
    if (!(when & (1 | 4 | 16))) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cm_set_tranche_credit_support: unknown credit-support variant", "",
                  "");
        return;
    }
    if (when & 16) {
        if (cmop->cmo_curper >= 1 && cmop->cmo_curper == cmop->cmo_credsupp_per) return;
        for (CLASS *c = cmop->cmo_first_classp; c; c = c->class_nextp) c->class_cs_total[2] = 0.0;
        cm_calc_group_overcollat(cmop, when);
        for (int r = 0; r < cmop->cmo_n_top_classes && cmop->cmo_vtop_classes; r++)
            if (cmop->cmo_vtop_classes[r]) cm_calc_tree_support_info(cmop, cmop->cmo_vtop_classes[r], when);
        if (cmop->cmo_deal_kind != 1) cm_calc_excess_interest(cmop);
        cm_set_block_credit_support(cmop, when);
    }
    bool referenced = false;
    for (TRANCHE *t = cmop->cmo_first_trp; t; t = t->t_next)
        if (t->t_block_list && carries_support(t) && (t->t_flags & TRANCHE_FLAG_CHILD_CREDSUPP))
            get_credsupp_from_referenced_tranche(cmop, t, when, 0);
    for (TRANCHE *t = cmop->cmo_first_trp; t; t = t->t_next) {
        if (!t->t_block_list || !carries_support(t) || (t->t_flags & TRANCHE_FLAG_CHILD_CREDSUPP)) continue;
        if (t->t_credsupp_ref_trno) referenced = true;
        else from_blocks(cmop, t, when);
    }
    if (referenced)
        for (TRANCHE *t = cmop->cmo_first_trp; t; t = t->t_next)
            if (t->t_credsupp_ref_trno) get_credsupp_from_referenced_tranche(cmop, t, when, 0);
    exchanges(cmop, when);
    if (when == 16) cmop->cmo_credsupp_per = cmop->cmo_curper;
}

void cm_maybe_refresh_set_tranche_credit_support(CMO *cmop)
{
    if (cmop->cmo_in_info_1period_fcn != 1 || cmop->cmo_credsupp_per == cmop->cmo_curper) return;
    if (!cm_is_payrule_per(cmop, cmop->cmo_curper, nullptr)) return;
    cm_set_tranche_credit_support(cmop, 16);
    cmop->cmo_credsupp_per = cmop->cmo_curper;
}

/* The stages below start it through engine/records/credit/cmocredit_run_hooks.h. */
[[maybe_unused]] static const bool g_credit_run_hook_registered =
    (cm_credit_set_tranche_support_hook(cm_set_tranche_credit_support), true);
