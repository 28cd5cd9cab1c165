/*
** Deep copies of calculator blocks and work records, and the mode switch
** of work records around runs without collateral activity. What a copy
** owns and what it shares is told in cmocpy.h.
**
** Sizes: a block's per-period vectors hold at least mb_nper + 21 doubles,
** so a destination block is grown to the source's length before anything
** is written into it. A work record's lag vectors hold their count + 1
** entries unless their capacity field says more (w_lagvect_cap and its
** neighbours); a copy grows a reused vector that is too short.
*/
#include "engine/collatrun/cmocpy.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <vector>

#include "engine/collatrun/cmombs_runvects.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/loanstep/cmombs_rmtg.h"
#include "engine/loanstep/cmombs_arrears.h"
#include "engine/loanstep/cmombs_draw.h"
#include "engine/loanstep/cmombs_user.h"
#include "engine/calcbridge/cmopi_to_mbs.h"
#include "engine/calcbridge/cmopi_to_mbs_ppc.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmothread_svc.h"
#include "engine/runtime/cmovects.h"
#include "sys/commutil_mem.h"
#include "engine/runtime/cmorelease_hooks.h"

namespace {

[[noreturn]] void fatal(CMO *cmop, const char *msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    cm_dead_errdie(msg);
}

int64_t bytes_of(int64_t entries) { return entries * (int64_t)sizeof(double); }

void drop(CMO *cmop, double *&v)
{
    if (v) norvasys_free(v, 0, &cmop->cmo_sys, nullptr);
    v = nullptr;
}

/* A vector of at least `need` entries: made with `make` entries when
** missing, grown to `need` when its `have` entries are fewer. Returns the
** entries it holds now. */
int64_t ensure(CMO *cmop, double *&v, int64_t have, int64_t need, int64_t make)
{
    make = std::max(make, need);
    if (!v) {
        v = (double *)norvasys_sizemalloc_exact(bytes_of(make), &cmop->cmo_sys, nullptr);
        return make;
    }
    if (have >= need) return have;
    v = (double *)norvasys_realloc(v, bytes_of(have), bytes_of(need), &cmop->cmo_sys, nullptr);
    return need;
}

CMO *top_deal(CMO *cmop) { return cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop; }

/* The owned pointers of a work record, taken out before the source's
** fields are copied over it. */
struct WorkOwned {
    WAD *wadp;
    double *recov_lag[12];
    double *delinq_recov;
    double *delayrec[4];
    double *delinq[4];
    void *cfassump;
    void *savemp;
    void *draw_ppcp;
    int recov_lag_n, delinq_recov_n, delayrec_n, delinq_n;
    int lag_cap, delinq_cap, delay_cap;
    bool lagvects_max;
};

double **delinq_bucket(MB_WORK *wp, int i)
{
    switch (i) {
    case 0:
        return &wp->w_vdelinq_prin;
    case 1:
        return &wp->w_vdelinq_int;
    case 2:
        return &wp->w_vdelinq_serv;
    default:
        return &wp->w_vdelinq_liq;
    }
}

WorkOwned take_owned(MB_WORK *wp, bool fresh)
{
    WorkOwned o{};
    o.wadp = wp->w_wadp;
    std::copy(std::begin(wp->w_vrecov_lag), std::end(wp->w_vrecov_lag), o.recov_lag);
    o.delinq_recov = wp->w_vdelinq_recov;
    std::copy(std::begin(wp->w_vdelayrec), std::end(wp->w_vdelayrec), o.delayrec);
    for (int i = 0; i < 4; ++i) o.delinq[i] = *delinq_bucket(wp, i);
    o.cfassump = wp->w_cfassump;
    o.savemp = wp->w_savemp;
    o.draw_ppcp = wp->w_draw_ppcp;
    if (!fresh) {
        o.recov_lag_n = wp->w_recov_lag;
        o.delinq_recov_n = wp->w_delinq_recov_nmon;
        o.delayrec_n = wp->w_delayrec_nmon;
        o.delinq_n = wp->w_n_delinq_buckets;
        o.lag_cap = wp->w_lagvect_cap > 0 ? wp->w_lagvect_cap : std::max(o.recov_lag_n, 0) + 1;
        o.delinq_cap = wp->w_delinqvect_cap > 0 ? wp->w_delinqvect_cap : std::max(o.delinq_recov_n, 0) + 1;
        o.delay_cap = wp->w_delayvect_cap > 0 ? wp->w_delayvect_cap : std::max(o.delayrec_n, 0) + 1;
        o.lagvects_max = wp->w_lagvects_max != 0;
    }
    return o;
}

/* One lag vector of the destination from the source's: `have` the
** entries the destination's vector holds, `count` the source's count,
** `large` the entries of a vector made for the deal's largest count.
** Returns the entries the destination's vector holds afterwards. */
int64_t copy_lag(CMO *cmop, double *&dst, int64_t have, const double *src, int count, bool remake, bool dst_max,
                 int64_t large)
{
    const int64_t need = (int64_t)std::max(count, 0) + 1;
    if (!src || remake) drop(cmop, dst);
    if (!src) return 0;
    /* A remade vector is never made shorter than the one it replaces. */
    const int64_t make = remake || dst_max ? std::max(large, have) : need;
    have = ensure(cmop, dst, dst ? have : 0, need, make);
    memcpy(dst, src, (size_t)bytes_of(need));
    return have;
}

/* The per-loan record with its rate modifications rebuilt in order. */
void copy_wad(CMO *cmop, MB_WORK *dstp, WAD *old, const MB_WORK *srcp)
{
    dstp->w_wadp = old;
    if (!srcp->w_wadp) {
        cm_free_wadp(cmop, &dstp->w_wadp, 0);
        return;
    }
    if (old) {
        cm_free_wadp(cmop, &dstp->w_wadp, 0);
    }
    WAD *wadp = (WAD *)norvasys_sizemalloc_exact(sizeof(WAD), &cmop->cmo_sys, nullptr);
    memcpy(wadp, srcp->w_wadp, sizeof(WAD));
    wadp->wad_ratemods = nullptr;
    /* The arrearage record and its buckets are the copy's own: both records
    ** free theirs. */
    wadp->wad_arrearsp = nullptr;
    wadp->wad_rmlp = nullptr;
    wadp->wad_swap_ring = nullptr;
    dstp->w_wadp = wadp;
    wadp->wad_arrearsp = cm_copy_arr(cmop, srcp->w_wadp->wad_arrearsp);
    if (srcp->w_wadp->wad_swap_ring) {
        wadp->wad_swap_ring = (WAD_SWAP *)norvasys_sizemalloc_exact(4 * sizeof(WAD_SWAP), &cmop->cmo_sys, nullptr);
        memcpy(wadp->wad_swap_ring, srcp->w_wadp->wad_swap_ring, 4 * sizeof(WAD_SWAP));
    }
    if (srcp->w_wadp->wad_rmlp) {
        wadp->wad_rmlp = (RML_RUN *)norvasys_sizemalloc_exact(sizeof(RML_RUN), &cmop->cmo_sys, nullptr);
        memcpy(wadp->wad_rmlp, srcp->w_wadp->wad_rmlp, sizeof(RML_RUN));
    }
    dstp->w_wadp = wadp;
    WAD_RATEMOD **tailp = &wadp->wad_ratemods;
    for (const WAD_RATEMOD *m = srcp->w_wadp->wad_ratemods; m; m = m->ratemod_next) {
        auto *np = (WAD_RATEMOD *)norvasys_sizemalloc_exact(sizeof(WAD_RATEMOD), &cmop->cmo_sys, nullptr);
        memcpy(np, m, sizeof(WAD_RATEMOD));
        np->ratemod_next = nullptr;
        *tailp = np;
        tailp = &np->ratemod_next;
    }
}

} // namespace

void cm_free_mbwork_savemp(CMO *cmop, MB_WORK *wp)
{
    if (!wp || !wp->w_savemp) return;
    norvasys_free(wp->w_savemp, sizeof(CM_MBWORK_SAVE), &cmop->cmo_sys, nullptr);
    wp->w_savemp = nullptr;
}

MB_WORK *cmo_cpymalloc_mbworkp(CMO *cmop, MB_WORK *dstp, const MB_WORK *srcp, int copy_cfassum)
{
    if (!srcp) fatal(cmop, "CM_CPYMALLOC_MBWORKP:  old_mbworkp is NULL ");
    if (dstp == srcp) return dstp;
    const bool fresh = !dstp;
    /* The largest counts the deal was set up for; a recovery lag beyond
    ** them would outgrow vectors sized for the deal. */
    CMO *topp = top_deal(cmop);
    const int max_lag = std::max(topp->cmo_init_loss_recov_lag, 0);
    const bool has_lag_vects =
        std::any_of(std::begin(srcp->w_vrecov_lag), std::end(srcp->w_vrecov_lag), [](const double *v) { return v; });
    if (srcp->w_recov_lag > max_lag && has_lag_vects) {
        char msg[200];
        snprintf(msg, sizeof msg,
                 "CM_CPYMALLOC_MBWORKP: recovery lag %d of the record exceeds the deal's set-up lag %d",
                 (int)srcp->w_recov_lag, max_lag);
        fatal(cmop, msg);
    }
    if (fresh) dstp = (MB_WORK *)norvasys_sizemalloc_exact(sizeof(MB_WORK), &cmop->cmo_sys, nullptr);

    /* Remake the lag vectors at the deal's largest size when the
    ** destination's would not hold the source's. */
    WorkOwned o = take_owned(dstp, fresh);
    bool remake = false;
    if (!o.lagvects_max) {
        if (srcp->w_lagvects_max) remake = true;
        for (int i = 0; i < 12 && !remake; ++i)
            if (srcp->w_vrecov_lag[i] && (fresh || !o.recov_lag[i] || o.recov_lag_n < srcp->w_recov_lag)) remake = true;
        if (srcp->w_vdelinq_recov && (fresh || !o.delinq_recov || o.delinq_recov_n < srcp->w_delinq_recov_nmon))
            remake = true;
        for (int i = 0; i < 4 && !remake; ++i)
            if (srcp->w_vdelayrec[i] && (fresh || !o.delayrec[i] || o.delayrec_n < srcp->w_delayrec_nmon))
                remake = true;
    }

    /* The values of a curve override the record owns (an aggregate curve
    ** the conversion callback installed) are copied, never shared. */
    double *const old_curve =
        !fresh && dstp->w_ppcp_ext == &dstp->w_ppc_curve ? dstp->w_ppc_curve.ppc_vrates : nullptr;
    const bool src_curve = srcp->w_ppcp_ext == &srcp->w_ppc_curve;
    memcpy(dstp, srcp, sizeof(MB_WORK));
    if (old_curve) norvasys_free(old_curve, 0, &cmop->cmo_sys, nullptr);
    if (src_curve) {
        dstp->w_ppcp_ext = nullptr;
        dstp->w_ppc_curve.ppc_vrates = nullptr;
        if (dstp->w_ppcp == &srcp->w_ppc_curve) dstp->w_ppcp = &dstp->w_ppc_curve;
    }
    /* Before anything is made, the record holds only what it owns, so that
    ** a failure midway leaves it releasable. */
    std::copy(std::begin(o.recov_lag), std::end(o.recov_lag), dstp->w_vrecov_lag);
    dstp->w_vdelinq_recov = o.delinq_recov;
    std::copy(std::begin(o.delayrec), std::end(o.delayrec), dstp->w_vdelayrec);
    for (int i = 0; i < 4; ++i) *delinq_bucket(dstp, i) = o.delinq[i];
    dstp->w_wadp = o.wadp;
    dstp->w_cfassump = o.cfassump;
    dstp->w_savemp = o.savemp;
    dstp->w_draw_ppcp = o.draw_ppcp;
    /* Until its vectors are copied the record keeps its own counts, which
    ** the vectors it holds meet. */
    dstp->w_recov_lag = (int16_t)o.recov_lag_n;
    dstp->w_delinq_recov_nmon = o.delinq_recov_n;
    dstp->w_delayrec_nmon = o.delayrec_n;
    dstp->w_n_delinq_buckets = (int16_t)o.delinq_n;
    dstp->w_lagvect_cap = fresh ? 0 : o.lag_cap;
    dstp->w_delinqvect_cap = fresh ? 0 : o.delinq_cap;
    dstp->w_delayvect_cap = fresh ? 0 : o.delay_cap;
    dstp->w_lagvects_max = o.lagvects_max ? 1 : 0;
    try {
        /* The draw curve record and its values are the copy's own. */
        cm_copy_w_draw_ppc(cmop, dstp, srcp);
        /* The curve in force may be the record's own. */
        if (srcp->w_ppcp == &srcp->w_ppc_curve) dstp->w_ppcp = &dstp->w_ppc_curve;
        if (src_curve) {
            const int n = srcp->w_ppc_curve.ppc_nper > 0 ? srcp->w_ppc_curve.ppc_nper : 0;
            if (srcp->w_ppc_curve.ppc_vrates) {
                auto *v = (double *)norvasys_sizemalloc_exact((int64_t)(n > 0 ? n : 1) * (int64_t)sizeof(double),
                                                              &cmop->cmo_sys, nullptr);
                std::copy(srcp->w_ppc_curve.ppc_vrates, srcp->w_ppc_curve.ppc_vrates + n, v);
                dstp->w_ppc_curve.ppc_vrates = v;
            }
            dstp->w_ppcp_ext = &dstp->w_ppc_curve;
        }

        const bool big = remake || o.lagvects_max;
        const int64_t large_lag = std::max<int64_t>(max_lag, srcp->w_recov_lag) + 1;
        const int64_t large_vect =
            std::max<int64_t>(std::max(cmop->cmo_max_cf_vectsize, 0) + 21,
                              std::max({srcp->w_delinq_recov_nmon, srcp->w_delayrec_nmon, 0}) + 1);
        /* One capacity serves a family of vectors: the smallest that any of
        ** them holds. */
        const int64_t none = INT64_MAX;
        int64_t lag_have = none, delinq_have = none, delay_have = none;
        auto least = [](int64_t &acc, int64_t have) {
            if (have > 0) acc = std::min(acc, have);
        };
        for (int i = 0; i < 12; ++i)
            least(lag_have, copy_lag(cmop, dstp->w_vrecov_lag[i], fresh ? 0 : o.lag_cap, srcp->w_vrecov_lag[i],
                                     srcp->w_recov_lag, remake, o.lagvects_max, large_lag));
        least(delinq_have, copy_lag(cmop, dstp->w_vdelinq_recov, fresh ? 0 : o.delinq_cap, srcp->w_vdelinq_recov,
                                    srcp->w_delinq_recov_nmon, remake, o.lagvects_max, large_vect));
        for (int i = 0; i < 4; ++i)
            least(delay_have, copy_lag(cmop, dstp->w_vdelayrec[i], fresh ? 0 : o.delay_cap, srcp->w_vdelayrec[i],
                                       srcp->w_delayrec_nmon, remake, o.lagvects_max, large_vect));
        /* A family grown past its count + 1 keeps its size on record. */
        auto cap_of = [&](int64_t have, int count) {
            return have != none && have > std::max(count, 0) + 1 ? (int32_t)have : 0;
        };
        dstp->w_recov_lag = srcp->w_recov_lag;
        dstp->w_delinq_recov_nmon = srcp->w_delinq_recov_nmon;
        dstp->w_delayrec_nmon = srcp->w_delayrec_nmon;
        dstp->w_lagvect_cap = cap_of(lag_have, srcp->w_recov_lag);
        dstp->w_delinqvect_cap = cap_of(delinq_have, srcp->w_delinq_recov_nmon);
        dstp->w_delayvect_cap = cap_of(delay_have, srcp->w_delayrec_nmon);
        dstp->w_lagvects_max = big ? 1 : 0;

        /* The delinquency buckets hold their count + 1 entries. */
        for (int i = 0; i < 4; ++i) {
            double *&d = *delinq_bucket(dstp, i);
            d = o.delinq[i];
            const double *s = *delinq_bucket(const_cast<MB_WORK *>(srcp), i);
            const int64_t need = (int64_t)std::max<int>(srcp->w_n_delinq_buckets, 0) + 1;
            if (!s) {
                drop(cmop, d);
                continue;
            }
            ensure(cmop, d, d ? (int64_t)std::max(o.delinq_n, 0) + 1 : 0, need, need);
            memcpy(d, s, (size_t)bytes_of(need));
        }
        /* Every bucket now holds the source's count + 1 entries (or more). */
        dstp->w_n_delinq_buckets = srcp->w_n_delinq_buckets;

        copy_wad(cmop, dstp, o.wadp, srcp);

        if (srcp->w_savemp) {
            dstp->w_savemp =
                o.savemp ? o.savemp : norvasys_sizemalloc_exact(sizeof(CM_MBWORK_SAVE), &cmop->cmo_sys, nullptr);
            memcpy(dstp->w_savemp, srcp->w_savemp, sizeof(CM_MBWORK_SAVE));
        } else {
            dstp->w_savemp = o.savemp;
            cm_free_mbwork_savemp(cmop, dstp);
        }

        dstp->w_cfassump = o.cfassump;
        if (copy_cfassum) {
            if (srcp->w_cfassump) {
                dstp->w_cfassump = cm_cpymalloc_cfassump_length(
                    cmop, static_cast<CFASSUM *>(o.cfassump), static_cast<CFASSUM *>(srcp->w_cfassump), 0, 0, nullptr);
            } else if (o.cfassump) {
                CFASSUM *cfap = static_cast<CFASSUM *>(o.cfassump);
                cm_cfassum_free(cmop, &cfap);
                dstp->w_cfassump = nullptr;
            }
        }
    } catch (...) {
        /* A record made here goes with what it holds; a given one stays whole. */
        if (fresh) cmombwork_free(cmop, &dstp);
        throw;
    }
    return dstp;
}

namespace {

/* The block's curve: leading fields, then its own copy of the two vectors. */
void copy_ppc(CMO *cmop, MB *dstp, void *oldp, const MB *srcp)
{
    MBPPC *d = static_cast<MBPPC *>(oldp);
    const MBPPC *s = static_cast<const MBPPC *>(srcp->mb_ppcp);
    if (!s) {
        cm_mbppc_free(cmop, &d);
        dstp->mb_ppcp = nullptr;
        return;
    }
    if (!d) d = (MBPPC *)norvasys_sizemalloc_exact(sizeof(MBPPC), &cmop->cmo_sys, nullptr);
    /* The old vectors go; the new ones hold the source's ramp. */
    if (d->mbppc_vrates) norvasys_free(d->mbppc_vrates, 0, &cmop->cmo_sys, nullptr);
    if (d->mbppc_vaux) norvasys_free(d->mbppc_vaux, 0, &cmop->cmo_sys, nullptr);
    memcpy(d, s, sizeof(MBPPC));
    d->mbppc_vrates = d->mbppc_vaux = nullptr;
    dstp->mb_ppcp = d;
    const int64_t n = std::max(s->mbppc_nper, 0);
    if (s->mbppc_vrates && n > 0) {
        d->mbppc_vrates = (double *)norvasys_sizemalloc_exact(bytes_of(n), &cmop->cmo_sys, nullptr);
        memcpy(d->mbppc_vrates, s->mbppc_vrates, (size_t)bytes_of(n));
    }
    if (s->mbppc_vaux && n > 0) {
        d->mbppc_vaux = (double *)norvasys_sizemalloc_exact(bytes_of(n), &cmop->cmo_sys, nullptr);
        memcpy(d->mbppc_vaux, s->mbppc_vaux, (size_t)bytes_of(n));
    }
}

} // namespace

MB *cm_cpymalloc_mbp(CMO *cmop, MB *dstp, const MB *srcp)
{
    if (!srcp) fatal(cmop, "CM_CPYMALLOC_MBP:  old_mbp is NULL ");
    if (dstp == srcp) return dstp;
    const bool fresh = !dstp;
    if (fresh) dstp = (MB *)norvasys_sizemalloc_exact(sizeof(MB), &cmop->cmo_sys, nullptr);

    int nvect = 0;
    const CM_MB_VECT *vects = cm_mb_period_vects(&nvect);
    /* What the destination owns now, and the entries its vectors hold. */
    const int16_t dst_nper = fresh ? 0 : dstp->mb_nper;
    const int64_t dst_have = fresh ? 0 : (int64_t)std::max<int>(dst_nper, 0) + 21;
    std::vector<double *> own(nvect);
    for (int i = 0; i < nvect; ++i) own[i] = dstp->*vects[i];
    double *own_addl[MB_N_ADDLVECTS];
    std::copy(std::begin(dstp->mb_vaddl), std::end(dstp->mb_vaddl), own_addl);
    double *own_loancf[3];
    std::copy(std::begin(dstp->mb_vloancf), std::end(dstp->mb_vloancf), own_loancf);
    double *own_assum[3] = {dstp->mb_owns_vects ? dstp->mb_vspeeds : nullptr,
                            dstp->mb_owns_vects ? dstp->mb_loss_vdefaults : nullptr,
                            dstp->mb_owns_vects ? dstp->mb_loss_vseverity : nullptr};
    MB_WORK *own_work = dstp->mb_workp;
    void *own_ppc = dstp->mb_ppcp;
    double *own_scratch = dstp->mb_vscratch;
    /* The vectors the block's memory does not make: the source's are not
    ** shared (a side run on the copy would write the source's periods);
    ** the copy makes its own and marks them for its release. */
    int nextra = 0;
    const CM_MB_VECT *extra = cm_mb_extra_vects(&nextra);
    std::vector<double *> own_extra(nextra, nullptr);
    for (int i = 0; i < nextra; ++i)
        if (dstp->mb_owns_extra_vects & (1u << i)) own_extra[i] = dstp->*extra[i];

    memcpy(dstp, srcp, sizeof(MB));
    /* Before anything is made, the block holds only what it owns, so that
    ** a failure midway leaves it releasable. */
    for (int i = 0; i < nvect; ++i) dstp->*vects[i] = own[i];
    std::copy(std::begin(own_addl), std::end(own_addl), dstp->mb_vaddl);
    std::copy(std::begin(own_loancf), std::end(own_loancf), dstp->mb_vloancf);
    dstp->mb_vspeeds = own_assum[0];
    dstp->mb_loss_vdefaults = own_assum[1];
    dstp->mb_loss_vseverity = own_assum[2];
    dstp->mb_owns_vects = 1;
    dstp->mb_workp = own_work;
    dstp->mb_ppcp = own_ppc;
    dstp->mb_vscratch = own_scratch;
    dstp->mb_owns_extra_vects = 0;
    for (int i = 0; i < nextra; ++i) {
        dstp->*extra[i] = own_extra[i];
        if (own_extra[i]) dstp->mb_owns_extra_vects |= (uint16_t)(1u << i);
    }
    dstp->mb_nper = dst_nper; /* the source's once every vector holds it */
    try {

        /* The source's vectors hold at least S entries; the copy is made with
        ** K and takes what the deal's length L asks, within the source. */
        const int64_t L = (int64_t)std::max(cmop->cmo_max_cf_vectsize, 0) + 21;
        const int64_t S = (int64_t)std::max<int>(srcp->mb_nper, 0) + 21;
        const int64_t K = std::max(S, L);
        const int64_t take = std::min(L, S);
        auto period_vect = [&](double *&d, double *old, const double *s) {
            d = old;
            if (!s) {
                drop(cmop, d);
                return;
            }
            ensure(cmop, d, d ? dst_have : 0, K, K);
            memcpy(d, s, (size_t)bytes_of(take));
        };
        for (int i = 0; i < nvect; ++i) period_vect(dstp->*vects[i], own[i], srcp->*vects[i]);
        for (int i = 0; i < MB_N_ADDLVECTS; ++i) period_vect(dstp->mb_vaddl[i], own_addl[i], srcp->mb_vaddl[i]);
        dstp->mb_addlvect_mask = srcp->mb_addlvect_mask;
        for (int i = 0; i < nextra; ++i) {
            period_vect(dstp->*extra[i], own_extra[i], srcp->*extra[i]);
            if (dstp->*extra[i])
                dstp->mb_owns_extra_vects |= (uint16_t)(1u << i);
            else
                dstp->mb_owns_extra_vects &= (uint16_t)~(1u << i);
        }
        drop(cmop, own_scratch);
        dstp->mb_vscratch = nullptr;

        /* Loan cash-flow vectors are of a fixed length; the environment's stay shared. */
        for (int i = 0; i < 3; ++i) {
            dstp->mb_vloancf[i] = own_loancf[i];
            if (!srcp->mb_vloancf[i]) {
                drop(cmop, dstp->mb_vloancf[i]);
                continue;
            }
            if (!dstp->mb_vloancf[i])
                dstp->mb_vloancf[i] =
                    (double *)norvasys_sizemalloc_exact(bytes_of(CM_LOANCF_NPER), &cmop->cmo_sys, nullptr);
            memcpy(dstp->mb_vloancf[i], srcp->mb_vloancf[i], (size_t)bytes_of(CM_LOANCF_NPER));
        }

        /* The assumption vectors become the copy's own: count + 1 entries within L. */
        struct Assum {
            double *MB::*m;
            int count;
        };
        const Assum assum[3] = {{&MB::mb_vspeeds, srcp->mb_n_speeds},
                                {&MB::mb_loss_vdefaults, srcp->mb_loss_n_defaults},
                                {&MB::mb_loss_vseverity, srcp->mb_loss_n_severity}};
        for (int i = 0; i < 3; ++i) {
            double *&d = dstp->*assum[i].m;
            d = own_assum[i];
            const double *s = srcp->*assum[i].m;
            drop(cmop, d);
            if (!s) continue;
            const int64_t n = std::min<int64_t>((int64_t)std::max(assum[i].count, 0) + 1, L);
            d = (double *)norvasys_sizemalloc_exact(bytes_of(K), &cmop->cmo_sys, nullptr);
            memcpy(d, s, (size_t)bytes_of(n));
        }
        dstp->mb_owns_vects = 1;

        dstp->mb_workp = own_work;
        if (srcp->mb_workp) {
            dstp->mb_workp = cmo_cpymalloc_mbworkp(cmop, own_work, srcp->mb_workp, 1);
        } else if (own_work) {
            dstp->mb_workp = own_work;
            cmombwork_free(cmop, &dstp->mb_workp);
        }
        copy_ppc(cmop, dstp, own_ppc, srcp);
    } catch (...) {
        if (fresh) cmo_mb_free(cmop, dstp, 0);
        throw;
    }
    dstp->mb_nper = srcp->mb_nper;
    return dstp;
}

/* ---- A scenario's copy of the deal's groups ---- */

namespace {

/* The group's own per-period vectors (group_nvect entries each), as the
** group set-up provides them (engine/groups/cmogroup_vect.cpp). */
std::vector<double **> group_period_vects(GROUP *gp)
{
    std::vector<double **> v = {
        &gp->group_vexcessintcash, &gp->group_vbondvals,       &gp->group_vnetint,         &gp->group_vnetint_alt,
        &gp->group_vnetint_mtgdue, &gp->group_varm_margin,     &gp->group_vservcash,       &gp->group_vnegam,
        &gp->group_vdraws,         &gp->group_vdelinq,         &gp->group_vreinv_days,     &gp->group_vcash_reduction,
        &gp->group_vint_reduction, &gp->group_vsale_gains,     &gp->group_vdefeased_bal,   &gp->group_vfee_amt,
        &gp->group_vwal_princ,     &gp->group_vwal_princ_base, &gp->group_vfixed_fee,      &gp->group_vnetlifecap,
        &gp->group_vremterm,       &gp->group_vxrsio_int,      &gp->group_vxrsio_int_unmod, &gp->group_vpend_forb};
    for (double *&p : gp->group_vcfadj) v.push_back(&p);
    for (double *&p : gp->group_vstl_misc) v.push_back(&p);
    for (double *&p : gp->group_vaddl_bv) v.push_back(&p);
    for (auto &pair : gp->group_vstl_stage)
        for (double *&p : pair) v.push_back(&p);
    for (double *&p : gp->group_vrml_misc) v.push_back(&p);
    for (double *&p : gp->group_vdelinq_status) v.push_back(&p);
    for (double *&p : gp->group_vpmt_delinq) v.push_back(&p);
    return v;
}

/* Takes the copy's owned parts off the byte copy, so that a copy made
** halfway frees only what it made. */
void clear_owned(GROUP *cp)
{
    for (double **v : group_period_vects(cp)) *v = nullptr;
    for (GROUP_LOANSTAT *&ls : cp->group_loanstat) ls = nullptr;
    for (GROUP_LOANSTAT *&ls : cp->group_cdu_loanstat) ls = nullptr;
    cp->group_v_xrsp = nullptr;
    cp->group_n_xrs = 0;
    memset(&cp->group_mb, 0, sizeof(MB));
}

void free_group_copy(CMO *cmop, GROUP *cp)
{
    for (double **v : group_period_vects(cp)) drop(cmop, *v);
    for (GROUP_LOANSTAT *&ls : cp->group_loanstat) cm_free_group_loanstat(cmop, &ls);
    for (GROUP_LOANSTAT *&ls : cp->group_cdu_loanstat) cm_free_group_loanstat(cmop, &ls);
    cmo_mb_free(cmop, &cp->group_mb, 1);
    if (cp->group_v_xrsp) {
        for (int i = 0; i < cp->group_n_xrs; ++i) {
            XRS *xp = cp->group_v_xrsp[i];
            if (!xp) continue;
            for (double *&v : xp->xrs_vwtsum) drop(cmop, v);
            norvasys_free(xp, sizeof(XRS), &cmop->cmo_sys, nullptr);
        }
        norvasys_free(cp->group_v_xrsp, 0, &cmop->cmo_sys, nullptr);
    }
    norvasys_free(cp, sizeof(GROUP), &cmop->cmo_sys, nullptr);
}

void copy_group(CMO *cmop, GROUP *cp, GROUP *gp)
{
    /* The block: copied into a temporary record whose content moves in. */
    MB *tmp = cm_cpymalloc_mbp(cmop, nullptr, &gp->group_mb);
    memcpy(&cp->group_mb, tmp, sizeof(MB));
    norvasys_free(tmp, sizeof(MB), &cmop->cmo_sys, nullptr);

    const int64_t n = std::max(gp->group_nvect, 0);
    const int64_t make = std::max<int64_t>(n, (int64_t)std::max(cmop->cmo_max_cf_vectsize, 0) + 21);
    std::vector<double **> from = group_period_vects(gp), to = group_period_vects(cp);
    for (size_t i = 0; i < from.size(); ++i) {
        if (!*from[i]) continue;
        *to[i] = (double *)norvasys_sizemalloc_exact(bytes_of(make), &cmop->cmo_sys, nullptr);
        memcpy(*to[i], *from[i], (size_t)bytes_of(n));
    }
    cp->group_nvect = (int32_t)n;
    for (int i = 0; i < 13; ++i) cm_grp_loanstat_cpy(cmop, gp, &cp->group_loanstat[i], gp->group_loanstat[i]);
    for (int i = 0; i < 13; ++i) cm_grp_loanstat_cpy(cmop, gp, &cp->group_cdu_loanstat[i], gp->group_cdu_loanstat[i]);

    /* Strips: own records and per-period sums; the formula, the averaging
    ** history and the fractions stay the strip's. */
    if (gp->group_v_xrsp && gp->group_n_xrs > 0) {
        cp->group_v_xrsp = (XRS **)norvasys_sizemalloc_exact((int64_t)gp->group_n_xrs * (int64_t)sizeof(XRS *),
                                                             &cmop->cmo_sys, nullptr);
        cp->group_n_xrs = gp->group_n_xrs;
        for (int i = 0; i < gp->group_n_xrs; ++i) {
            const XRS *sx = gp->group_v_xrsp[i];
            if (!sx) continue;
            XRS *xp = (XRS *)norvasys_sizemalloc_exact(sizeof(XRS), &cmop->cmo_sys, nullptr);
            memcpy(xp, sx, sizeof(XRS));
            for (double *&v : xp->xrs_vwtsum) v = nullptr;
            cp->group_v_xrsp[i] = xp;
            const int64_t k = std::max(sx->xrs_nvals, 0);
            for (int j = 0; j < 17; ++j) {
                if (!sx->xrs_vwtsum[j] || k == 0) continue;
                xp->xrs_vwtsum[j] = (double *)norvasys_sizemalloc_exact(bytes_of(k), &cmop->cmo_sys, nullptr);
                memcpy(xp->xrs_vwtsum[j], sx->xrs_vwtsum[j], (size_t)bytes_of(k));
            }
        }
    } else {
        cp->group_n_xrs = gp->group_n_xrs;
    }
}

} // namespace

GROUP **cmogroup_scen_cpyalloc(CMO *cmop)
{
    if (!cmop->cmo_vgroupp) fatal(cmop, "CMOGROUP_SCEN_CPYALLOC:  old_cmo_vgroupp is NULL ");
    const int64_t slots = (int64_t)std::max({cmop->cmo_vgroup_alloc, cmop->cmo_max_groupno, 0}) + 1;
    GROUP **vp = (GROUP **)norvasys_sizemalloc_exact(slots * (int64_t)sizeof(GROUP *), &cmop->cmo_sys, nullptr);
    try {
        for (int g = 0; g <= cmop->cmo_max_groupno; ++g) {
            GROUP *gp = cmop->cmo_vgroupp[g];
            if (!gp) continue;
            GROUP *cp = (GROUP *)norvasys_sizemalloc_exact(sizeof(GROUP), &cmop->cmo_sys, nullptr);
            memcpy(cp, gp, sizeof(GROUP));
            clear_owned(cp);
            vp[g] = cp;
            copy_group(cmop, cp, gp);
        }
    } catch (...) {
        cmogroup_scen_free(cmop, vp);
        norvasys_free(vp, 0, &cmop->cmo_sys, nullptr);
        throw;
    }
    return vp;
}

void cmogroup_scen_free(CMO *cmop, GROUP **vgroupp)
{
    if (!vgroupp || !cmop->cmo_vgroupp) return;
    for (int g = 0; g <= cmop->cmo_max_groupno; ++g) {
        if (!vgroupp[g]) continue;
        free_group_copy(cmop, vgroupp[g]);
        vgroupp[g] = nullptr;
    }
}

/* ---- Work-record modes ---- */

void cmo_set_mbworkp_noactivity_mode(CMO *, MB_WORK *wp, int keep_amortisation)
{
    if (!keep_amortisation) {
        wp->w_amort_start_age = 9999;
        if (wp->w_sched_kind) wp->w_sched_kind = 2;
    }
    wp->w_prep_type = 0;
    wp->w_smm = 0.0;
    if (wp->w_def_type) wp->w_def_type = '^';
    wp->w_mdr = 0.0;
    wp->w_n_delayrec = 0;
    wp->w_n_partliq = 0;
    wp->w_noactivity = 1;
}

void cm_save_mbworkp_mode(CMO *cmop, MB *mbp)
{
    MB_WORK *wp = mbp->mb_workp;
    if (!wp) fatal(cmop, "CM_SAVE_MBWORKP_MODE: internal error: the block has no work record ");
    if (!wp->w_savemp) wp->w_savemp = norvasys_sizemalloc_exact(sizeof(CM_MBWORK_SAVE), &cmop->cmo_sys, nullptr);
    auto *sp = static_cast<CM_MBWORK_SAVE *>(wp->w_savemp);
    /* In no-activity mode the amortisation start is the mode's own. */
    if (!wp->w_noactivity) sp->mbws_amort_start_age = wp->w_amort_start_age;
    sp->mbws_n_partliq = wp->w_n_partliq;
    sp->mbws_n_delayrec = wp->w_n_delayrec;
    sp->mbws_def_type = wp->w_def_type;
    sp->mbws_prep_type = wp->w_prep_type;
    sp->mbws_sched_kind = wp->w_sched_kind;
    sp->mbws_smm = wp->w_smm;
    sp->mbws_mdr = wp->w_mdr;
}

void cm_restore_mbworkp_mode(CMO *cmop, MB *mbp)
{
    MB_WORK *wp = mbp->mb_workp;
    if (!wp || !wp->w_savemp)
        fatal(cmop, "CM_RESTORE_MBWORKP_MODE: internal error: w_savemp is NULL(trying to restore without set) ");
    const auto *sp = static_cast<const CM_MBWORK_SAVE *>(wp->w_savemp);
    wp->w_amort_start_age = (int16_t)sp->mbws_amort_start_age;
    wp->w_n_partliq = (int16_t)sp->mbws_n_partliq;
    wp->w_n_delayrec = (int16_t)sp->mbws_n_delayrec;
    wp->w_def_type = sp->mbws_def_type;
    wp->w_prep_type = sp->mbws_prep_type;
    wp->w_sched_kind = sp->mbws_sched_kind;
    wp->w_smm = sp->mbws_smm;
    wp->w_mdr = sp->mbws_mdr;
    /* Amortisation that should have started meanwhile starts now (a start
    ** below 2 amortises from the first period: nothing to recompute). */
    if (wp->w_amort_start_age >= 2 && wp->w_amort_start_age <= wp->w_wala + wp->w_per)
        cmbs_recalc_pi_at_amort_start_age(wp);
    cm_restore_mbwork_prep(cmop, mbp, wp);
    cm_restore_mbwork_loss(cmop, mbp, wp);
    wp->w_noactivity = 0;
}

namespace {
/* Speed and default types read period by period from a vector. */
bool vector_prep_type(int t) { return (t >= 11 && t <= 12) || t == 14 || (t >= 17 && t <= 24) || t == 26; }
bool vector_def_type(int t) { return (t >= 11 && t <= 24) || t == 92; }
} // namespace

void cm_restore_mbwork_prep(CMO *cmop, MB *mbp, MB_WORK *wp)
{
    const int p = std::max(cmop->cmo_collat_per, 1);
    const int t = wp->w_prep_type;
    if (vector_prep_type(t)) {
        if (!mbp->mb_vspeeds || mbp->mb_n_speeds < 1) return;
        wp->w_prep_speed = cmbs_vect_value(mbp->mb_vspeeds, mbp->mb_n_speeds, 0, p);
        cmbs_prp_conv(wp, p);
        return;
    }
    /* A fixed monthly rate ('F') stands as saved. */
    if (t == 'F' || t == 0) return;
    cmbs_prp_conv(wp, p);
}

void cm_restore_mbwork_loss(CMO *cmop, MB *mbp, MB_WORK *wp)
{
    const int p = std::max(cmop->cmo_collat_per, 1);
    if (vector_def_type(wp->w_def_type) && mbp->mb_loss_vdefaults && mbp->mb_loss_n_defaults >= 1) {
        wp->w_def_speed = cmbs_vect_value(mbp->mb_loss_vdefaults, mbp->mb_loss_n_defaults, 0, p);
        cmbs_def_conv(wp, mbp);
    }
}

/* ---- The assumption switch ---- */

void cmo_reset_assum_no_activity(CMO *cmop, MB *mbp, int flags, void *savep, void *mb_savep)
{
    const bool threaded = cm_thread_get_cmoth_envp(cmop) != nullptr;
    if ((flags & 8) && threaded) return;
    if (!savep) fatal(cmop, "CMO_RESET_ASSUM_NO_ACTIVITY: internal error: no save area ");
    CFASSUM *a = threaded ? cm_thread_get_cfassump(cmop) : cmo_cfassum_in_force(cmop);
    if (!a) return;
    auto *sp = static_cast<CMO_NOACT_SAVE *>(savep);
    auto *bp = static_cast<CMO_NOACT_MBSAVE *>(mb_savep);
    CFA_RATEMOD *rmp = a->cfa_ratemodp;
    if (flags & 1) {
        sp->noact_held = 1;
        sp->noact_ratemod_nrate = rmp ? rmp->cfaratemod_nrate : 0;
        sp->noact_int_reduce_nrate = a->cfa_int_reduce_nrate;
        sp->noact_cash_reduce_nfrac = a->cfa_cash_reduce_nfrac;
        sp->noact_n_delinq_rates = a->cfa_n_delinq_rates;
        sp->noact_cmo_n_delinq_rates = cmop->cmo_n_delinq_rates;
        sp->noact_n_delinq_recov_frac = a->cfa_n_delinq_recov_frac;
        sp->noact_draw_n_rates = a->cfa_draw_n_rates;
        sp->noact_non_performing_n_flags = a->cfa_non_performing_n_flags;
        sp->noact_forb_recov_nfrac = a->cfa_forb_recov_nfrac;
        sp->noact_spserv_collect_nfrac = a->cfa_spserv_collect_nfrac;
        for (int k = 0; k < QELM_N_CFADJ; k++) sp->noact_cfadj_nfrac[k] = a->cfa_v_cfadj[k].cfadj_nfrac;
        sp->noact_speed_type = (unsigned char)cmop->cmo_speed_type;
        if (mbp && bp) {
            bp->noactmb_n_partliq_frac = mbp->mb_loss_n_partliq_frac;
            bp->noactmb_n_delayrec_frac = mbp->mb_loss_n_delayrec_frac;
            bp->noactmb_speed_type = mbp->mb_speed_type;
        }
    }
    if (flags & 4) {
        if (rmp) rmp->cfaratemod_nrate = 0;
        a->cfa_int_reduce_nrate = 0;
        a->cfa_cash_reduce_nfrac = 0;
        a->cfa_n_delinq_rates = 0;
        cmop->cmo_n_delinq_rates = 0;
        a->cfa_n_delinq_recov_frac = 0;
        a->cfa_draw_n_rates = 0;
        a->cfa_non_performing_n_flags = 0;
        a->cfa_forb_recov_nfrac = 0;
        a->cfa_spserv_collect_nfrac = 0;
        for (CFADJ &adj : a->cfa_v_cfadj) adj.cfadj_nfrac = 0;
        cmop->cmo_speed_type = 0;
        if (mbp && bp) {
            mbp->mb_loss_n_partliq_frac = 0;
            mbp->mb_loss_n_delayrec_frac = 0;
            mbp->mb_speed_type = 0;
        }
    }
    /* Only a held save goes back: a restore without one would zero the
    ** host's assumptions. */
    if ((flags & 2) && sp->noact_held) {
        if (rmp) rmp->cfaratemod_nrate = sp->noact_ratemod_nrate;
        a->cfa_int_reduce_nrate = sp->noact_int_reduce_nrate;
        a->cfa_cash_reduce_nfrac = sp->noact_cash_reduce_nfrac;
        a->cfa_n_delinq_rates = sp->noact_n_delinq_rates;
        cmop->cmo_n_delinq_rates = sp->noact_cmo_n_delinq_rates;
        a->cfa_n_delinq_recov_frac = sp->noact_n_delinq_recov_frac;
        a->cfa_draw_n_rates = sp->noact_draw_n_rates;
        a->cfa_non_performing_n_flags = sp->noact_non_performing_n_flags;
        a->cfa_forb_recov_nfrac = sp->noact_forb_recov_nfrac;
        a->cfa_spserv_collect_nfrac = sp->noact_spserv_collect_nfrac;
        for (int k = 0; k < QELM_N_CFADJ; k++) a->cfa_v_cfadj[k].cfadj_nfrac = sp->noact_cfadj_nfrac[k];
        cmop->cmo_speed_type = sp->noact_speed_type;
        if (mbp && bp) {
            mbp->mb_loss_n_partliq_frac = (int16_t)bp->noactmb_n_partliq_frac;
            mbp->mb_loss_n_delayrec_frac = (int16_t)bp->noactmb_n_delayrec_frac;
            mbp->mb_speed_type = (unsigned char)bp->noactmb_speed_type;
        }
        sp->noact_held = 0;
    }
}

/* The teardown's step for these records (cm_free). */
static void release_noact_save(CMO *cmop)
{
    cm_release(cmop, &cmop->cmo_noactivity_savep, (int64_t)sizeof(CMO_NOACT_SAVE));
}
CM_RELEASE_HOOK(CMO_REL_NOACT_SAVE, release_noact_save);
