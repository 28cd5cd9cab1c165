/*
** Filling and emptying a deal handle (qelm_deal_fill_qelmp,
** qelm_deal_free_qelmp) and the defaults of a fresh handle.
**
** Every allocation goes through the deal's memory context: a failure
** raises on the deal, and the caller's trap frees the half-filled handle.
*/
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "engine/collatrun/cmoovrd_cf.h"
#include "engine/query/cmoi_blockinfo.h"
#include "engine/api/qelm_handle.h"
#include "engine/cduwrite/qelmwcdu.h"
#include "engine/reftab/cmoratecrv.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmorelease.h"
#include "engine/load/cmoinfo.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "sys/commutil_mem.h"

/* The collateral cash-flow block (engine/collatrun/cmocollat_setup.cpp). */
void cmo_setup_collat_cf(CMO *cmop, int mode);

void *qelm_vect_alloc(CMO *cmop, int n, size_t size)
{
    // The product is formed in 64 bits, so a large count does not wrap in an int: 300,000,000
    // elements of 8 bytes ask for 2,400,000,000 bytes. Code further down relies on the block
    // coming back zeroed and sets only the entries whose start value is not zero.
    return norvasys_sizemalloc_exact((int64_t)n * (int64_t)size, &cmop->cmo_sys, nullptr);
}

void qelm_vect_free(CMO *cmop, void **pp, int n, size_t size)
{
    // The byte count is rebuilt from n and size, so the caller passes the count the vector was
    // allocated with. A null vector is skipped, and the cleared pointer makes a second call
    // harmless.
    if (*pp) norvasys_free(*pp, (int64_t)n * (int64_t)size, &cmop->cmo_sys, nullptr);
    *pp = nullptr;
}

namespace {

template <class T>
T *alloc_vect(CMO *cmop, int n)
{
    return (T *)qelm_vect_alloc(cmop, n, sizeof(T));
}

template <class T>
void free_vect(CMO *cmop, T **pp, int n)
{
    qelm_vect_free(cmop, (void **)pp, n, sizeof(T));
}

void free_text(CMO *cmop, char **pp)
{
    // The size comes from the text itself, so a text released here must still have the length it
    // was allocated with; cutting it short in place would report too few bytes.
    if (*pp) norvasys_free(*pp, (int64_t)strlen(*pp) + 1, &cmop->cmo_sys, nullptr);
    *pp = nullptr;
}

/* The handle's own per-tranche vectors, each with its element size. */
template <class F>
void each_own_vect(QELM *q, F &&f)
{
    // Filling, growing and freeing all walk this one list, so a vector added here is covered by
    // all three. The size must be that of the field's element type, because the cast to void **
    // hides a mismatch from the compiler. The names and the three deal vectors are not listed, and
    // each of the three functions handles them separately.
    f((void **)&q->qelm_vtr_origbal, sizeof(double));
    f((void **)&q->qelm_vtr_kind, sizeof(int));
    f((void **)&q->qelm_vtr_notional, sizeof(int));
    f((void **)&q->qelm_vtr_notional_type, sizeof(int));
    f((void **)&q->qelm_vtr_delay, sizeof(int));
    f((void **)&q->qelm_vtr_payfreq, sizeof(int));
    f((void **)&q->qelm_vtr_firstpay_date, sizeof(long));
    f((void **)&q->qelm_vtr_release_date, sizeof(long));
    f((void **)&q->qelm_vtr_is_io, sizeof(int));
    f((void **)&q->qelm_vtr_not_io, sizeof(int));
    f((void **)&q->qelm_vtr_py_basis, sizeof(int));
    f((void **)&q->qelm_vtr_coupon, sizeof(double));
    // The loop variable is a reference, so f receives the address of the handle's own slot and can
    // replace or clear the pointer in it.
    for (double *&v : q->qelm_vperiod_results) f((void **)&v, sizeof(double));
    f((void **)&q->qelm_vtr_curbal, sizeof(double));
    f((void **)&q->qelm_vtr_settle_bal, sizeof(double));
    f((void **)&q->qelm_vtr_coupon_code, sizeof(int));
    f((void **)&q->qelm_vtr_block_code, sizeof(int));
    f((void **)&q->qelm_vtr_special, sizeof(int));
    f((void **)&q->qelm_vtr_classno, sizeof(int));
}

void free_tranche_vects(QELM *q)
{
    CMO *cmop = q->qelm_cmop;
    // The count is read once and cleared last, since every release below needs it for its size.
    const int n = q->qelm_vtr_n;
    if (q->qelm_vtr_name) {
        // The texts go before the vector that holds them. Names not yet filled in are null and are
        // skipped, so a half-filled handle can be freed too.
        for (int t = 0; t < n; ++t) free_text(cmop, &q->qelm_vtr_name[t]);
        free_vect(cmop, &q->qelm_vtr_name, n);
    }
    each_own_vect(q, [&](void **pp, size_t size) {
        if (*pp) norvasys_free(*pp, (int64_t)n * (int64_t)size, &cmop->cmo_sys, nullptr);
        *pp = nullptr;
    });
    free_vect(cmop, &q->qelm_vtr_deal_factor, n);
    free_vect(cmop, &q->qelm_vtr_deal_balance, n);
    free_vect(cmop, &q->qelm_vtr_deal_scale, n);
    q->qelm_vtr_n = 0;
}

} // namespace

void qelm_grow_tranche_vects(QELM *q, int n)
{
    CMO *cmop = q->qelm_cmop;
    const int old = q->qelm_vtr_n;
    // The vectors never shrink; a request for the present size or less changes nothing.
    if (n <= old) return;
    /* Every new vector is had before any old one goes, so that a failure
    ** leaves the handle as it was. */
    std::vector<std::pair<void **, size_t>> slots;
    // What is collected is the address of each pointer field, not the vector. fresh is filled in
    // the same order, so fresh[i] is always the replacement for slots[i].
    each_own_vect(q, [&](void **pp, size_t size) { slots.emplace_back(pp, size); });
    slots.emplace_back((void **)&q->qelm_vtr_name, sizeof(char *));
    slots.emplace_back((void **)&q->qelm_vtr_deal_factor, sizeof(double));
    slots.emplace_back((void **)&q->qelm_vtr_deal_balance, sizeof(double));
    slots.emplace_back((void **)&q->qelm_vtr_deal_scale, sizeof(double));
    std::vector<void *> fresh;
    try {
        for (const auto &s : slots) fresh.push_back(qelm_vect_alloc(cmop, n, s.second));
    } catch (...) {
        // fresh may be shorter than slots at this point, so the loop is bounded by fresh.
        for (size_t i = 0; i < fresh.size(); ++i) qelm_vect_free(cmop, &fresh[i], n, slots[i].second);
        throw;
    }
    for (size_t i = 0; i < slots.size(); ++i) {
        void **pp = slots[i].first;
        // Growing from 5 to 8 copies entries 0 to 4 and leaves 5 to 7 zeroed. For the names only
        // the pointers are copied: the texts now belong to the new vector, and the release below
        // drops just the old array.
        if (*pp && old > 0) memcpy(fresh[i], *pp, (size_t)old * slots[i].second);
        qelm_vect_free(cmop, pp, old, slots[i].second);
        *pp = fresh[i];
    }
    for (int t = old; t < n; ++t) q->qelm_vtr_deal_scale[t] = 1.0;
    q->qelm_vtr_n = n;
}

namespace {

void free_rating_agencies(QELM *q)
{
    CMO *cmop = q->qelm_cmop;
    const int n = q->qelm_n_rating_agencies;
    // The vectors hold one entry more than the count, so n + 1 here has to match the allocation in
    // cmo_set_rating_agencies.
    free_vect(cmop, &q->qelm_rating_agencies, n + 1);
    free_vect(cmop, &q->qelm_rating_agency_nos, n + 1);
    q->qelm_n_rating_agencies = 0;
}

/* The position of an agency number in the deal's list, or -1. */
int deal_position(const CMO *cmop, int agencyno)
{
    // A number listed twice gives its first position.
    for (int j = 0; j < cmop->cmo_n_used_rating_agencies; ++j)
        if (cmop->cmo_used_rating_agencies[j] == agencyno) return j;
    return -1;
}

/* A tranche's ratings by the deal's own agencies: entry j of each rating
** vector becomes the rating by the deal's j-th agency; ratings and watches
** by any other agency are freed. */
void renumber_tranche_ratings(CMO *cmop, TRANCHE *trp)
{
    const int n = cmop->cmo_n_used_rating_agencies;
    const int old = trp->t_n_rating_agencies;
    NORVASYS *sysp = &cmop->cmo_sys;
    for (char ***vpp : {&trp->t_cdi_ratings, &trp->t_cur_ratings, &trp->t_paydate_ratings}) {
        char **was = *vpp;
        // A tranche without this vector stays without it. When the deal uses no agencies, now
        // stays null and every old rating is freed.
        if (!was) continue;
        char **now = nullptr;
        if (n > 0) {
            now = (char **)norvasys_sizemalloc_exact((int64_t)n * (int64_t)sizeof(char *), sysp, nullptr);
            for (int j = 0; j < n; ++j) {
                const int i = cmop->cmo_used_rating_agencies[j];
                // With deal agencies {4, 1} and five old ratings, now[0] takes was[4] and now[1]
                // takes was[1]; was[0], was[2] and was[3] are freed below. An agency number
                // outside the old vector gives a null rating.
                now[j] = i >= 0 && i < old ? was[i] : nullptr;
                // The text has moved to the new vector; clearing the old entry keeps the loop
                // below from freeing it.
                if (i >= 0 && i < old) was[i] = nullptr;
            }
        }
        for (int i = 0; i < old; ++i)
            if (was[i]) norvasys_free(was[i], 0, sysp, nullptr);
        norvasys_free(was, 0, sysp, nullptr);
        *vpp = now;
    }
    if (int64_t *was = trp->t_cur_rating_dates) {
        int64_t *now = nullptr;
        if (n > 0) {
            now = (int64_t *)norvasys_sizemalloc_exact((int64_t)n * (int64_t)sizeof(int64_t), sysp, nullptr);
            for (int j = 0; j < n; ++j) {
                const int i = cmop->cmo_used_rating_agencies[j];
                // Dates are plain values, so nothing has to be handed over; an agency without an
                // old entry gets 0.
                now[j] = i >= 0 && i < old ? was[i] : 0;
            }
        }
        norvasys_free(was, 0, sysp, nullptr);
        trp->t_cur_rating_dates = now;
    }
    trp->t_n_rating_agencies = (unsigned char)n;
    // linkp points at the link that leads to the current watch, so the first one is unlinked like
    // any other. After a removal linkp stays put, because that link already leads to the next
    // watch.
    RATING_WATCH **linkp = &trp->t_rating_watches;
    while (RATING_WATCH *wp = *linkp) {
        const int j = deal_position(cmop, wp->rw_agencyno);
        if (j >= 0) {
            // The number is overwritten by a position: agency 4 in {4, 1} becomes 0. A second pass
            // would take that 0 for an agency number, so a tranche must be renumbered only once.
            wp->rw_agencyno = j;
            linkp = &wp->rw_nextp;
        } else {
            *linkp = wp->rw_nextp;
            norvasys_free(wp, sizeof(RATING_WATCH), sysp, nullptr);
        }
    }
}

} // namespace

void cmo_set_rating_agencies(QELM *q)
{
    CMO *cmop = q->qelm_cmop;
    const CMOENV *envp = cmop->cmo_cmoenvp;
    // This return comes before the release, so without an agency table the handle keeps the lists
    // it has.
    if (!envp || !envp->cmoenv_rating_agencies) return;
    free_rating_agencies(q);
    const bool all = cmop->cmo_make_all_rating_agencies;
    const int n = all ? envp->cmoenv_n_rating_agencies : cmop->cmo_n_used_rating_agencies;
    q->qelm_n_rating_agencies = n;
    q->qelm_rating_agencies = alloc_vect<void *>(cmop, n + 1);
    q->qelm_rating_agency_nos = alloc_vect<int>(cmop, n + 1);
    for (int j = 0; j < n; ++j) {
        const int i = all ? j : cmop->cmo_used_rating_agencies[j];
        // A number outside the environment's table gives a null agency, while the number itself is
        // still stored beside it.
        q->qelm_rating_agencies[j] = i >= 0 && i < envp->cmoenv_n_rating_agencies ? envp->cmoenv_rating_agencies[i] : nullptr;
        q->qelm_rating_agency_nos[j] = i;
    }
    // With every agency listed, position and number are the same, so the tranches' ratings already
    // fit the list.
    if (all) return;
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next) renumber_tranche_ratings(cmop, trp);
    cmop->cmo_ratings_by_position = 1;
}

void qelm_deal_fill_qelmp(QELM *q, CMO *cmop)
{
    // The deal is set first because the workers called with only the handle, and the release after
    // a failure, reach it through this field.
    q->qelm_cmop = cmop;
    q->qelm_deal_kind = cmop->cmo_deal_kind;
    /* 1: the names. */
    free_text(cmop, &q->qelm_dealname);
    free_text(cmop, &q->qelm_dealfname);
    // A missing name becomes an empty text, so the field is not left null.
    q->qelm_dealname = norvasys_cpymalloc(cmop->cmo_dealname ? cmop->cmo_dealname : "", &cmop->cmo_sys, nullptr);
    q->qelm_dealfname = norvasys_cpymalloc(cmop->cmo_cdi_fname ? cmop->cmo_cdi_fname : "", &cmop->cmo_sys, nullptr);
    /* 2: the collateral cash-flow block, the run work and information blocks. */
    cmo_setup_collat_cf(cmop, 1);
    if (!q->qelm_run_workp) q->qelm_run_workp = alloc_vect<QELM_RUN_WORK>(cmop, 1);
    if (!q->qelm_addl_infop) q->qelm_addl_infop = alloc_vect<QELM_ADDL_INFO>(cmop, 1);
    /* 3, 4: the tranche count and the header; the month of the deal's date. */
    q->qelm_ntranches = cmo_intranches(q);
    cmo_intranches2(q);
    cmo_intranches3(q);
    /* 5: per-tranche vectors (no extra result rows yet). */
    free_tranche_vects(q);
    // Tranche 0 has an entry as well: a deal with 12 tranches gets 13 entries, 0 to 12.
    const int n = q->qelm_ntranches + 1;
    // The count is set before the first allocation, so if a later one raises, the release knows
    // the size of the vectors already there; the others are still null.
    q->qelm_vtr_n = n;
    q->qelm_vtr_name = alloc_vect<char *>(cmop, n);
    each_own_vect(q, [&](void **pp, size_t size) {
        *pp = norvasys_sizemalloc_exact((int64_t)n * (int64_t)size, &cmop->cmo_sys, nullptr);
    });
    q->qelm_vtr_deal_factor = alloc_vect<double>(cmop, n);
    q->qelm_vtr_deal_balance = alloc_vect<double>(cmop, n);
    q->qelm_vtr_deal_scale = alloc_vect<double>(cmop, n);
    for (int t = 0; t < n; ++t) q->qelm_vtr_deal_scale[t] = 1.0;
    /* 6: each tranche's entries. */
    for (int t = 0; t < n; ++t) {
        cmo_itninfo(q, t);
        cmo_itninfo2(q, t);
        cmo_itninfo3(q, t);
        // This reads what the workers above stored for tranche t, so it must follow them.
        q->qelm_vtr_not_io[t] = 1 - q->qelm_vtr_is_io[t];
    }
    /* 7, 8 */
    if (!q->qelm_rating_agencies) cmo_set_rating_agencies(q);
    cm_wcdu_fill_handle(q, cmop);
    qelm_setup_qelm_defaults(q, cmop);
}

void qelm_deal_free_qelmp(QELM *q)
{
    // The deal's memory context serves every release below, so this must run while the deal record
    // still exists. A handle without a deal is left alone.
    CMO *cmop = q->qelm_cmop;
    if (!cmop) return;
    free_tranche_vects(q);
    cm_free_ovrd_asset_req(cmop, q);
    cm_free_ovrd_asset_cf_ctrl(cmop, q);
    cmo_free_qelm_credit_expense_vects(q, 1);
    cmo_free_qelm_var_vects(q);
    free_rating_agencies(q);
    free_text(cmop, &q->qelm_dealname);
    free_text(cmop, &q->qelm_dealfname);
    free_vect(cmop, &q->qelm_run_workp, 1);
    free_vect(cmop, &q->qelm_run_vspeeds, q->qelm_run_vspeeds_cap);
    // The capacity is cleared only after the release that needs it.
    q->qelm_run_vspeeds_cap = 0;
    free_vect(cmop, &q->qelm_addl_infop, 1);
    if (QELM_INDEX_FCAST *f = q->qelm_index_fcastp) {
        // Both vectors share one count and go before the block that holds their pointers.
        free_vect(cmop, &f->inf_vindex_rates, f->inf_nindex_rates);
        free_vect(cmop, &f->inf_vindex_dates, f->inf_nindex_rates);
        free_vect(cmop, &q->qelm_index_fcastp, 1);
    }
    free_vect(cmop, &q->qelm_cfassum.cfa_ratemodp, 1);
    cmo_free_qelm_vindex_info(q);
    cmo_free_tranche_block_list(cmop, &q->qelm_tranche_blocksp);
}

void qelm_setup_qelm_defaults(QELM *q, CMO *cmop)
{
    q->qelm_do_optredeems[QELM_OPTRTYPE_OPTIONAL] = 0;
    q->qelm_do_optredeems[QELM_OPTRTYPE_MANDATORY] = 2;
    q->qelm_stats_pct_int = 100.0;
    q->qelm_stats_pct_princ = 100.0;
    q->qelm_cfassum.cfa_n_balloon_extensions = 1;
    for (BALLOONEXT &e : q->qelm_cfassum.cfa_vballoon_extensions) cmo_set_default_balloonext_flags(&e);
    q->qelm_cashflows_force_daycount_method = -1;
    q->qelm_cashflows_force_businessday_method = -1;
    q->qelm_stats_force_daycount_method = -2;
    q->qelm_stats_force_businessday_method = -2;
    q->qelm_calc_disc_margin_value = 8888888.0;
    q->qelm_force_use_duebill = -1;
    // The deal may be null here; without it or its collateral settings, the field keeps its
    // present value.
    if (cmop && cmop->cmo_altercollatp)
        q->qelm_cfassum.cfa_include_prepaypenalty = cmop->cmo_altercollatp->altc_include_prepaypenalty;
    q->qelm_run_state = 1;
}
