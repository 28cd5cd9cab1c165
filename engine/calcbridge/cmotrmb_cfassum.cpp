/*
** Copies of a run's cash-flow assumptions. Threads, pools and work records
** each keep their own copy of the assumptions in force, so that a host
** callback changing the handle's assumptions in the middle of a run, or one
** pool's scenario, leaves the others' alone.
**
** A copy owns its vectors and its rate-modification block; every vector of
** it holds cfa_copy_nvect entries: at least the deal's vector length plus
** CMO_VECT_EXTRA, and at least what the source lends (count + 1 entries
** for a counted vector, recovery lag + 1 for the vectors of defaulted
** loans). A record with cfa_copy_nvect 0 lends its vectors (the handle's
** own assumptions hold the host's): its vectors are never released here,
** and values copied back into it go into the vectors it lends.
** cm_cfassum_free (engine/runtime/cmofree.cpp) releases a copy.
*/
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/calc/cmbs.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread_svc.h"
#include "engine/runtime/cmovects.h"

namespace {

[[noreturn]] void fatal(CMO *cmop, const char *msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    cm_dead_errdie(msg);
}

/* One vector of the record: where it is, how many entries the source lends
** and the names that a message about it gives. */
struct VectSlot {
    void **dstpp;
    const void *srcp;
    int nentries;
    size_t width;
    const char *name;
    const char *count_name;
    int count; /* -1: the vector has no count of its own */
};

int entries(int count) { return std::max(count, 0) + 1; }

/* The vectors of a record, with the source's extents; dst and src may be
** the same record (to release a copy's vectors). */
std::vector<VectSlot> vect_slots(CFASSUM *dst, const CFASSUM *src)
{
    const int lag = entries(src->cfa_loss_recov_lag);
    auto d = [](auto *&member) { return reinterpret_cast<void **>(&member); };
    std::vector<VectSlot> v = {
        {d(dst->cfa_vspeeds), src->cfa_vspeeds, entries(src->cfa_n_speeds), sizeof(double), "cfa_vspeeds",
         "cfa_n_speeds", src->cfa_n_speeds},
        {d(dst->cfa_loss_vdefaults), src->cfa_loss_vdefaults, entries(src->cfa_loss_n_defaults), sizeof(double),
         "cfa_loss_vdefaults", "cfa_loss_n_defaults", -1},
        {d(dst->cfa_loss_vdeftypes), src->cfa_loss_vdeftypes, entries(src->cfa_loss_n_defaults), sizeof(int),
         "cfa_loss_vdeftypes", "cfa_loss_n_defaults", -1},
        {d(dst->cfa_loss_vseverity), src->cfa_loss_vseverity, entries(src->cfa_loss_n_severity), sizeof(double),
         "cfa_loss_vseverity", "cfa_loss_n_severity", -1},
        {d(dst->cfa_loss_vintseverity), src->cfa_loss_vintseverity, entries(src->cfa_loss_n_intseverity),
         sizeof(double), "cfa_loss_vintseverity", "cfa_loss_n_intseverity", src->cfa_loss_n_intseverity},
        {d(dst->cfa_loss_vinit_defaults), src->cfa_loss_vinit_defaults, lag, sizeof(double),
         "cfa_loss_vinit_defaults", nullptr, -1},
        {d(dst->cfa_loss_vinit_severity), src->cfa_loss_vinit_severity, lag, sizeof(double),
         "cfa_loss_vinit_severity", nullptr, -1},
        {d(dst->cfa_loss_vdelayrec_frac), src->cfa_loss_vdelayrec_frac, entries(src->cfa_loss_n_delayrec_frac),
         sizeof(double), "cfa_loss_vdelayrec_frac", "cfa_loss_n_delayrec_frac", src->cfa_loss_n_delayrec_frac},
        {d(dst->cfa_vdelinq_rates), src->cfa_vdelinq_rates, entries(src->cfa_n_delinq_rates), sizeof(double),
         "cfa_vdelinq_rates", "cfa_n_delinq_rates", -1},
        {d(dst->cfa_vprepaypenalty_haircut_rates), src->cfa_vprepaypenalty_haircut_rates,
         entries(src->cfa_n_prepaypenalty_haircut_rates), sizeof(double), "cfa_vprepaypenalty_haircut_rates",
         "cfa_n_prepaypenalty_haircut_rates", src->cfa_n_prepaypenalty_haircut_rates},
        {d(dst->cfa_loss_vrecov_lags), src->cfa_loss_vrecov_lags, entries(src->cfa_loss_n_recov_lags), sizeof(int),
         "cfa_loss_vrecov_lags", "cfa_loss_n_recov_lags", src->cfa_loss_n_recov_lags},
        {d(dst->cfa_non_performing_vflags), src->cfa_non_performing_vflags, entries(src->cfa_non_performing_n_flags),
         sizeof(int), "cfa_non_performing_vflags", "cfa_non_performing_n_flags", src->cfa_non_performing_n_flags},
        {d(dst->cfa_loss_vpartliq_frac), src->cfa_loss_vpartliq_frac, lag, sizeof(double), "cfa_loss_vpartliq_frac",
         nullptr, -1},
        {d(dst->cfa_cash_reduce_vfrac), src->cfa_cash_reduce_vfrac, entries(src->cfa_cash_reduce_nfrac),
         sizeof(double), "cfa_cash_reduce_vfrac", "cfa_cash_reduce_nfrac", src->cfa_cash_reduce_nfrac},
        {d(dst->cfa_int_reduce_vrate), src->cfa_int_reduce_vrate, entries(src->cfa_int_reduce_nrate), sizeof(double),
         "cfa_int_reduce_vrate", "cfa_int_reduce_nrate", src->cfa_int_reduce_nrate},
        {d(dst->cfa_vdelinq_recov_frac), src->cfa_vdelinq_recov_frac, entries(src->cfa_n_delinq_recov_frac),
         sizeof(double), "cfa_vdelinq_recov_frac", "cfa_n_delinq_recov_frac", src->cfa_n_delinq_recov_frac},
        {d(dst->cfa_loss_vservicer_advance_p_frac), src->cfa_loss_vservicer_advance_p_frac,
         entries(src->cfa_loss_n_servicer_advance_frac), sizeof(double), "cfa_loss_vservicer_advance_p_frac",
         "cfa_loss_n_servicer_advance_frac", -1},
        {d(dst->cfa_loss_vservicer_advance_i_frac), src->cfa_loss_vservicer_advance_i_frac,
         entries(src->cfa_loss_n_servicer_advance_frac), sizeof(double), "cfa_loss_vservicer_advance_i_frac",
         "cfa_loss_n_servicer_advance_frac", -1},
        {d(dst->cfa_spserv_collect_vfrac), src->cfa_spserv_collect_vfrac, entries(src->cfa_spserv_collect_nfrac),
         sizeof(double), "cfa_spserv_collect_vfrac", "cfa_spserv_collect_nfrac", src->cfa_spserv_collect_nfrac},
        {d(dst->cfa_draw_vrates), src->cfa_draw_vrates, entries(src->cfa_draw_n_rates), sizeof(double),
         "cfa_draw_vrates", "cfa_draw_n_rates", src->cfa_draw_n_rates},
    };
    /* The delinquency rates by month run over the periods of the delinquency rates. */
    for (int k = 0; k < 3; ++k)
        v.push_back({d(dst->cfa_vdelinqmon_rates[k]), src->cfa_vdelinqmon_rates[k], entries(src->cfa_n_delinq_rates),
                     sizeof(double), "cfa_vdelinqmon_rates", nullptr, -1});
    /* The fractions of the cash-flow adjustments, kind by kind. */
    for (int k = 0; k < QELM_N_CFADJ; ++k)
        v.push_back({d(dst->cfa_v_cfadj[k].cfadj_vfrac), src->cfa_v_cfadj[k].cfadj_vfrac,
                     entries(src->cfa_v_cfadj[k].cfadj_nfrac), sizeof(double), "cfa_v_cfadj[ith_cfadj].cfadj_vfrac",
                     "cfa_v_cfadj[ith_cfadj].cfadj_nfrac", src->cfa_v_cfadj[k].cfadj_nfrac});
    return v;
}

/* The shared zeros stand for initial severities given as none: never owned. */
bool shared_zeros(const void *p) { return p == static_cast<const void *>(cZEROVECT); }

/* Copies assumptions back into a record that lends its vectors (the handle's
** own, which hold the host's): its vectors and its rate-modification block
** are another owner's, and vectors made for it would have no owner. So the
** values go into the vectors it lends, over no more entries than each lends
** now; a vector it does not lend, or lends shorter than the values to put
** back, is refused before anything is written. */
void restore_into_lender(CMO *cmop, CFASSUM *dstp, const CFASSUM *srcp)
{
    std::vector<VectSlot> now = vect_slots(dstp, dstp);
    std::vector<VectSlot> back = vect_slots(dstp, srcp);
    for (size_t i = 0; i < back.size(); ++i) {
        const VectSlot &b = back[i];
        if (!b.srcp || shared_zeros(b.srcp)) continue;
        const void *lent = now[i].srcp;
        if (!lent || shared_zeros(lent) || now[i].nentries < b.nentries) {
            char msg[400];
            snprintf(msg, sizeof msg,
                     "CM_CPYMALLOC_CFASSUMP: cannot put back %d entries of %s: the assumptions lend %d",
                     b.nentries, b.name, lent && !shared_zeros(lent) ? now[i].nentries : 0);
            fatal(cmop, msg);
        }
    }
    if (srcp->cfa_ratemodp && !dstp->cfa_ratemodp)
        fatal(cmop, "CM_CPYMALLOC_CFASSUMP: cannot put back the rate modification: the assumptions have no block");
    std::vector<void *> lent;
    for (const VectSlot &v : now) lent.push_back(*v.dstpp);
    CFA_RATEMOD *ratemodp = dstp->cfa_ratemodp;
    memcpy(dstp, srcp, sizeof(CFASSUM));
    dstp->cfa_copy_nvect = 0;
    dstp->cfa_ratemodp = ratemodp;
    if (srcp->cfa_ratemodp) memcpy(ratemodp, srcp->cfa_ratemodp, sizeof(CFA_RATEMOD));
    back = vect_slots(dstp, srcp);
    for (size_t i = 0; i < back.size(); ++i) {
        const VectSlot &b = back[i];
        if (!b.srcp || shared_zeros(b.srcp)) {
            *b.dstpp = const_cast<void *>(b.srcp); /* the borrow dropped, or the shared zeros */
            continue;
        }
        *b.dstpp = lent[i];
        memcpy(lent[i], b.srcp, (size_t)b.nentries * b.width);
    }
}

} // namespace

void cm_cfassum_vects_free(CMO *cmop, CFASSUM *cfap)
{
    if (!cfap) return;
    const bool owned = cfap->cfa_copy_nvect > 0;
    for (VectSlot &s : vect_slots(cfap, cfap)) {
        if (*s.dstpp && owned && !shared_zeros(*s.dstpp))
            norvasys_free(*s.dstpp, (int64_t)cfap->cfa_copy_nvect * (int64_t)s.width, &cmop->cmo_sys, nullptr);
        *s.dstpp = nullptr;
    }
}

namespace {

/* Vectors that a one-entry update copies whole: the ones by lag month
** and the recovery fractions, which are read from their start each period. */
bool copied_whole(const VectSlot &s, const CFASSUM *cp)
{
    return s.dstpp == reinterpret_cast<void **>(const_cast<double **>(&cp->cfa_loss_vinit_defaults)) ||
           s.dstpp == reinterpret_cast<void **>(const_cast<double **>(&cp->cfa_loss_vinit_severity)) ||
           s.dstpp == reinterpret_cast<void **>(const_cast<double **>(&cp->cfa_loss_vpartliq_frac)) ||
           s.dstpp == reinterpret_cast<void **>(const_cast<double **>(&cp->cfa_loss_vdelayrec_frac)) ||
           s.dstpp == reinterpret_cast<void **>(const_cast<double **>(&cp->cfa_vdelinq_recov_frac));
}

/* Entry 0 of these goes along when the balloon loss treatment is special. */
bool balloon_entry0(const VectSlot &s, const CFASSUM *cp)
{
    return s.dstpp == reinterpret_cast<void **>(const_cast<double **>(&cp->cfa_loss_vdefaults)) ||
           s.dstpp == reinterpret_cast<void **>(const_cast<double **>(&cp->cfa_loss_vseverity)) ||
           s.dstpp == reinterpret_cast<void **>(const_cast<int **>(&cp->cfa_loss_vrecov_lags));
}

/* The copy's rate-modification record follows the source's: made and filled,
** or released when the source has none. */
void copy_ratemod(CMO *cmop, CFASSUM *cp, const CFASSUM *srcp)
{
    if (srcp->cfa_ratemodp) {
        if (!cp->cfa_ratemodp)
            cp->cfa_ratemodp =
                (CFA_RATEMOD *)norvasys_sizemalloc_exact((int64_t)sizeof(CFA_RATEMOD), &cmop->cmo_sys, nullptr);
        memcpy(cp->cfa_ratemodp, srcp->cfa_ratemodp, sizeof(CFA_RATEMOD));
    } else if (cp->cfa_ratemodp) {
        norvasys_free(cp->cfa_ratemodp, (int64_t)sizeof(CFA_RATEMOD), &cmop->cmo_sys, nullptr);
        cp->cfa_ratemodp = nullptr;
    }
}

/* The per-period update of a copy that already holds room for every
** vector of the source: the scalars, then entry `entry` of each vector (its
** last entry when it has fewer), and the vectors read whole. */
void copy_one_entry(CMO *cmop, CFASSUM *cp, const CFASSUM *srcp, int entry)
{
    std::vector<void *> vects;
    for (VectSlot &s : vect_slots(cp, cp)) vects.push_back(*s.dstpp);
    CFA_RATEMOD *ratemodp = cp->cfa_ratemodp;
    const int nvect = cp->cfa_copy_nvect;
    memcpy(cp, srcp, sizeof(CFASSUM));
    cp->cfa_copy_nvect = nvect;
    cp->cfa_ratemodp = ratemodp;
    std::vector<VectSlot> slots = vect_slots(cp, srcp);
    for (size_t i = 0; i < slots.size(); ++i) *slots[i].dstpp = shared_zeros(vects[i]) ? nullptr : vects[i];
    for (VectSlot &s : slots) {
        if (!s.srcp || shared_zeros(s.srcp)) {
            if (*s.dstpp) norvasys_free(*s.dstpp, (int64_t)nvect * (int64_t)s.width, &cmop->cmo_sys, nullptr);
            *s.dstpp = const_cast<void *>(s.srcp);
            continue;
        }
        if (!*s.dstpp) {
            /* A vector the copy did not have yet is made and filled whole. */
            *s.dstpp = norvasys_sizemalloc_exact((int64_t)nvect * (int64_t)s.width, &cmop->cmo_sys, nullptr);
            memcpy(*s.dstpp, s.srcp, (size_t)s.nentries * s.width);
            continue;
        }
        if (copied_whole(s, cp)) {
            memcpy(*s.dstpp, s.srcp, (size_t)s.nentries * s.width);
            continue;
        }
        const int e = std::clamp(entry, 0, s.nentries - 1);
        memcpy((char *)*s.dstpp + (size_t)e * s.width, (const char *)s.srcp + (size_t)e * s.width, s.width);
        if (srcp->cfa_loss_balloon_special && balloon_entry0(s, cp)) memcpy(*s.dstpp, s.srcp, s.width);
    }
    copy_ratemod(cmop, cp, srcp);
}

} // namespace

CFASSUM *cm_cpymalloc_cfassump_length(CMO *cmop, CFASSUM *old_copyp, CFASSUM *srcp, int one_entry, int entry, void *)
{
    if (!srcp) fatal(cmop, "CM_CPYMALLOC_CFASSUMP:  old_cfassump is NULL ");
    if (old_copyp == srcp) return old_copyp;
    /* Not a copy (the handle's own assumptions): written in place. */
    if (old_copyp && old_copyp->cfa_copy_nvect <= 0) {
        restore_into_lender(cmop, old_copyp, srcp);
        return old_copyp;
    }

    /* What the copy needs: a counted vector lent without its entries is refused. */
    const std::vector<VectSlot> need = vect_slots(srcp, srcp);
    int nvect = std::max(cmop->cmo_max_cf_vectsize, 0) + CMO_VECT_EXTRA;
    for (const VectSlot &s : need) {
        if (!s.srcp && s.count >= 1) {
            char msg[300];
            snprintf(msg, sizeof msg, "CM_CPYMALLOC_CFASSUMP: %s is NULL but %s is %d", s.name, s.count_name, s.count);
            fatal(cmop, msg);
        }
        if (s.srcp && !shared_zeros(s.srcp)) nvect = std::max(nvect, s.nentries);
    }

    /* A per-period update of a copy with room for the source: one entry a vector. */
    if (one_entry && old_copyp && old_copyp->cfa_copy_nvect >= nvect) {
        copy_one_entry(cmop, old_copyp, srcp, entry);
        return old_copyp;
    }

    /* The record: a new one, or the previous copy with its vectors where they are long enough. */
    CFASSUM *cp = old_copyp;
    const bool fresh = !cp;
    if (fresh) cp = (CFASSUM *)norvasys_sizemalloc_exact((int64_t)sizeof(CFASSUM), &cmop->cmo_sys, nullptr);
    try {
        if (cp->cfa_copy_nvect < nvect) cm_cfassum_vects_free(cmop, cp);
        const int keep_nvect = cp->cfa_copy_nvect >= nvect ? cp->cfa_copy_nvect : nvect;
        std::vector<void *> vects;
        CFA_RATEMOD *ratemodp = cp->cfa_ratemodp;
        for (VectSlot &s : vect_slots(cp, cp)) vects.push_back(*s.dstpp);
        cp->cfa_ratemodp = nullptr;

        /* The scalars, then the vectors back in place. */
        memcpy(cp, srcp, sizeof(CFASSUM));
        cp->cfa_copy_nvect = keep_nvect;
        cp->cfa_ratemodp = ratemodp;
        std::vector<VectSlot> slots = vect_slots(cp, srcp);
        for (size_t i = 0; i < slots.size(); ++i) *slots[i].dstpp = shared_zeros(vects[i]) ? nullptr : vects[i];

        for (VectSlot &s : slots) {
            if (!s.srcp) {
                if (*s.dstpp) norvasys_free(*s.dstpp, (int64_t)keep_nvect * (int64_t)s.width, &cmop->cmo_sys, nullptr);
                *s.dstpp = nullptr;
                continue;
            }
            if (shared_zeros(s.srcp)) {
                if (*s.dstpp) norvasys_free(*s.dstpp, (int64_t)keep_nvect * (int64_t)s.width, &cmop->cmo_sys, nullptr);
                *s.dstpp = const_cast<void *>(s.srcp);
                continue;
            }
            if (!*s.dstpp)
                *s.dstpp = norvasys_sizemalloc_exact((int64_t)keep_nvect * (int64_t)s.width, &cmop->cmo_sys, nullptr);
            memset(*s.dstpp, 0, (size_t)keep_nvect * s.width);
            memcpy(*s.dstpp, s.srcp, (size_t)s.nentries * s.width);
        }
        copy_ratemod(cmop, cp, srcp);
    } catch (...) {
        /* A vector that could not be made is NULL: the record stays whole and releasable. */
        if (fresh) cm_cfassum_free(cmop, &cp);
        throw;
    }
    return cp;
}
