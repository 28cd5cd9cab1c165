/*
** Number vectors of the deal's lists (tranches, blocks, schedules), the
** group of a tranche, and the tranche, block and class lookups by number.
*/
#include "engine/records/tranches/cmotranche_idxdep.h"
#include "engine/clock/cmoshare.h"
#include "engine/records/cmobts.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmopars.h"
#include "engine/records/blocks/cmopars2.h"
#include "engine/runtime/cmoerr.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/clock/cmotr_hist.h"
#include "engine/records/classes/cmoclasstree.h"
#include "engine/runtime/cmolist_find.h"
#include "engine/runtime/cmolists_min.h"
#include "engine/runtime/cmoutil.h"
#include "engine/records/cmotolerance.h"
#include "engine/records/cmodrf.h"
#include "sys/commutil_mem.h"

namespace {

/* A zero-filled vector of n + 1 record pointers from the deal's memory. */
template <class T>
T **alloc_vector(CMO *cmop, int n)
{
    return (T **)norvasys_sizemalloc_exact((int64_t)(n + 1) * (int64_t)sizeof(T *), &cmop->cmo_sys, nullptr);
}

/* Rebuilds *vp from the list at headp unless it was built for count n. */
template <class T, class Next, class No>
void rebuild(CMO *cmop, T **&vp, int32_t &built, int n, T *headp, Next next, No no)
{
    if (vp && built == n) return;
    norvasys_free(vp, 0, &cmop->cmo_sys, nullptr);
    vp = nullptr;
    if (n < 0) return;
    vp = alloc_vector<T>(cmop, n);
    built = n;
    for (T *p = headp; p; p = p->*next)
        if (p->*no >= 0 && p->*no <= n && !vp[p->*no]) vp[p->*no] = p;
}

} // namespace

void make_vtranches(CMO *cmop)
{
    rebuild(cmop, cmop->cmo_vtranches, cmop->cmo_vtranches_n, cmop->cmo_ntranches, cmop->cmo_first_trp,
            &TRANCHE::t_next, &TRANCHE::t_trancheno);
}

void make_vblocks(CMO *cmop)
{
    rebuild(cmop, cmop->cmo_vblocks, cmop->cmo_vblocks_n, cmop->cmo_nblocks, cmop->cmo_first_blkp, &BLOCK::pb_next,
            &BLOCK::pb_blockno);
    if (cmop->cmo_vblocks) cmop->cmo_vblocks[0] = nullptr; /* there is no block 0 */
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next)
        for (BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next)
            if (!ep->trblk_blkp) ep->trblk_blkp = cmo_blockno_p(cmop, ep->trblk_blockno);
}

void make_vschedules(CMO *cmop)
{
    norvasys_free(cmop->cmo_vschedules, 0, &cmop->cmo_sys, nullptr);
    cmop->cmo_vschedules = nullptr;
    const int n = cmop->cmo_nschedules;
    if (n < 0) return;
    cmop->cmo_vschedules = alloc_vector<SCHED>(cmop, n);
    for (SCHED *sp = cmop->cmo_vsched; sp; sp = sp->sched_next)
        if (sp->sched_no >= 1 && sp->sched_no <= n) cmop->cmo_vschedules[sp->sched_no] = sp;
}

int cm_tranche_groupno(CMO *cmop, int t)
{
    TRANCHE *trp = cmo_trancheno_p(cmop, t);
    if (!trp) return 0;
    int found = -1;
    for (BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
        const BLOCK *bp = ep->trblk_blkp ? ep->trblk_blkp : cmo_blockno_p(cmop, ep->trblk_blockno);
        if (!bp || bp->pb_groupno < 0) continue;
        if (found < 0) found = bp->pb_groupno;
        else if (bp->pb_groupno != found) return TRANCHE_GROUPNO_SEVERAL;
    }
    return found < 0 ? 0 : found;
}

/* The identifiers a host set on the tranche, kept for the identifier tables. */
void free_delayed_tr_info(CMO *cmop, TRANCHE *trp)
{
    if (!trp->t_delayed_tr_info) return;
    for (int i = 0; i < CMO_N_DELAYED_TR_INFO; i++)
        if (trp->t_delayed_tr_info[i]) norvasys_free(trp->t_delayed_tr_info[i], 0, &cmop->cmo_sys, nullptr);
    norvasys_free(trp->t_delayed_tr_info, 0, &cmop->cmo_sys, nullptr);
    trp->t_delayed_tr_info = nullptr;
}

void cm_free_tranche_entry_lists(CMO *cmop, TRANCHE *trp)
{
    for (BLOCK_REF *ep = trp->t_block_list; ep;) {
        BLOCK_REF *n = ep->trblk_next;
        norvasys_free(ep, sizeof(BLOCK_REF), &cmop->cmo_sys, nullptr);
        ep = n;
    }
    trp->t_block_list = nullptr;
    for (TR_COMPONENT *cp = trp->t_components; cp;) {
        TR_COMPONENT *n = cp->trc_next;
        norvasys_free(cp, sizeof(TR_COMPONENT), &cmop->cmo_sys, nullptr);
        cp = n;
    }
    trp->t_components = nullptr;
}

void cm_free_tranche_fields(CMO *cmop, TRANCHE *trp)
{
    try_cpymalloc_free(cmop, &trp->t_type);
    try_cpymalloc_free(cmop, &trp->t_full_name);
    try_cpymalloc_free(cmop, &trp->t_descr);
    if (trp->t_paid_down_when_linked) trp->t_paid_down_when_exprp = nullptr; /* the deal's default */
    trp->t_paid_down_when_linked = 0;
    for (EXPR *e : {&trp->t_paid_down_when_exprp, &trp->t_py_basis_exprp}) {
        if (*e) free_expr_unlink(*e);
        *e = nullptr;
    }
    cm_free_tranche_index_deps(cmop, trp);
    cm_free_hist_pmts(cmop, trp);
    cm_free_tr_assoc_groupnos(cmop, trp);
    free_delayed_tr_info(cmop, trp);
    norvasys_free(trp->t_sameas_rec, 0, &cmop->cmo_sys, nullptr); /* a PAY SAMEAS record */
    trp->t_sameas_rec = nullptr;
    norvasys_free(trp->t_taxp, 0, &cmop->cmo_sys, nullptr); /* the TAXINFO record */
    trp->t_taxp = nullptr;
}

namespace {

/* Reset-forecast requests may name tranches by number: a request of a
** tranche that goes becomes an empty entry, its balance schedule released,
** so that no request keeps a tranche that is gone. */
void empty_tranche_requests(CMO *cmop, int trancheno)
{
    for (CMODRF *p = cmop->cmo_first_drfp; p; p = p->cmodrf_next)
        for (int i = 0; p->cmodrf_v_mod && i < p->cmodrf_req.qelmdrf_n_modp; i++) {
            QELMDRF_MOD *m = &p->cmodrf_v_mod[i];
            if (m->qelmdrf_mod_type != QELMDRF_MOD_TYPE_TRANCHE ||
                m->qelmdrf_mod_u.qelmdrf_mod_tranche.qelmdrfm_tr_trno != trancheno)
                continue;
            double *&schedp = m->qelmdrf_mod_u.qelmdrf_mod_tranche.qelmdrfm_tr_v_balance_sched;
            if (schedp) norvasys_free(schedp, 0, &cmop->cmo_sys, nullptr);
            schedp = nullptr;
            m->qelmdrf_mod_u.qelmdrf_mod_tranche.qelmdrfm_tr_n_balance_sched = 0;
            m->qelmdrf_mod_type = 0;
        }
}

} // namespace

void cm_free_altidp(CMO *, TR_ALTID **altidpp)
{
    if (!altidpp || !*altidpp) return;
    for (char *&t : (*altidpp)->tra_ids) {
        if (t) norvasys_free(t, 0, nullptr, nullptr);
        t = nullptr;
    }
    norvasys_free(*altidpp, 0, nullptr, nullptr);
    *altidpp = nullptr;
}

void cm_free_t_list_altid_infop(CMO *cmop, TR_ALTID **headp)
{
    if (!headp) return;
    while (TR_ALTID *ap = *headp) {
        *headp = ap->tra_next;
        cm_free_altidp(cmop, &ap);
    }
}

void cmo_free_tranche(CMO *cmop, TRANCHE **trpp)
{
    if (!trpp || !*trpp) return;
    TRANCHE *trp = *trpp;
    empty_tranche_requests(cmop, trp->t_trancheno);
    cm_free_tranche_entry_lists(cmop, trp);
    cm_free_pbbr_list(cmop, &trp->t_pbbr_list);
    cmo_free_embed_longname(cmop, trp->t_name);
    cm_free_tranche_fields(cmop, trp);
    cm_free_tranche_ident_fields(cmop, trp);
    cm_free_toleracep(cmop, &trp->t_tolerance_writedown_0loss);
    for (int k = 0; k < QELMADDLINFO_N_TR_ALTIDS; k++) {
        cm_free_t_list_altid_infop(cmop, &trp->t_altids[k]);
        cm_free_altidp(cmop, &trp->t_own_altid[k]);
        trp->t_cur_altid[k] = nullptr; /* one of the above, or a host's */
    }
    norvasys_free(trp, sizeof(TRANCHE), &cmop->cmo_sys, nullptr);
    *trpp = nullptr;
}

/* Tranche, block and class numbers: the number vector when it was built
** for a count the number does not pass, else the list. A number
** outside the deal's range, or one the list does not hold, raises the
** kind's "Bad ... #" error. */
struct TRANCHE *cmo_trancheno_p(CMO *cmop, int n)
{
    if (n >= 0 && n <= cmop->cmo_ntranches) {
        if (cmop->cmo_vtranches && n <= cmop->cmo_vtranches_n && cmop->cmo_vtranches[n]) return cmop->cmo_vtranches[n];
        if (TRANCHE *p = cmo_list_find_no(cmop->cmo_first_trp, n, &TRANCHE::t_next, &TRANCHE::t_trancheno)) return p;
    }
    cm_tranche_errdieno(cmop, n);
    return nullptr;
}

struct BLOCK *cmo_blockno_p(CMO *cmop, int n)
{
    if (n >= 1 && n <= cmop->cmo_nblocks) {
        if (cmop->cmo_vblocks && n <= cmop->cmo_vblocks_n && cmop->cmo_vblocks[n]) return cmop->cmo_vblocks[n];
        if (BLOCK *p = cmo_list_find_no(cmop->cmo_first_blkp, n, &BLOCK::pb_next, &BLOCK::pb_blockno)) return p;
    }
    cm_block_errdieno(cmop, n);
    return nullptr;
}

struct CLASS *cmo_classno_p(CMO *cmop, int n)
{
    if (n >= 1 && n <= cmop->cmo_nclasses) {
        if (cmop->cmo_vclasses && n <= cmop->cmo_vclasses_n && cmop->cmo_vclasses[n]) return cmop->cmo_vclasses[n];
        if (CLASS *p = cmo_list_find_no(cmop->cmo_first_classp, n, &CLASS::class_nextp, &CLASS::class_no)) return p;
    }
    cm_class_errdieno(cmop, n);
    return nullptr;
}
