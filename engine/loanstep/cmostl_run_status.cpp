/*
** Student loans: the status change in force, the annuity tables and
** buckets of the term stretch, the status cohorts and the start of the
** stretch, the interest-subsidy payment, the loan's starting amounts in its
** group and the saved subset-group membership (see cmostl_run.h).
*/
#include "engine/loanstep/cmostl_run.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/calc/cmbs.h"
#include "engine/clock/cmoshare.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl.h"

// Slot order matters: cm_stl_tsf_period hands out shares in it, so REPAY comes last to take the
// rest, and cm_stl_init_tsf picks the subsidised cohorts by slot number.
const int wstl_tsf_status_vect[STL_N_COHORTS] = {STL_DEFERRAL, STL_FORBEARANCE, STL_IN_IBR, STL_REPAY};

namespace {

/* The deal's ISP haircut variable type. */
constexpr int kStdvarStlIspHaircut = 51;

// The least room a vector gets, so that later growth is rare: a vector size of 360 gives 381
// entries.
int base_room(const CMO *cmop) { return std::max(cmop->cmo_max_cf_vectsize, 0) + 21; }

// cap must be the room v was allocated with, because the byte count is handed to norvasys_free.
// Both are cleared, so a second call does nothing.
void free_doubles(CMO *cmop, double *&v, int32_t &cap)
{
    if (v) norvasys_free(v, (int64_t)cap * (int64_t)sizeof(double), &cmop->cmo_sys, nullptr);
    v = nullptr;
    cap = 0;
}

/* v grown to hold at least need doubles; new entries are 0. */
void grow_doubles(CMO *cmop, double *&v, int32_t &cap, int need)
{
    if (need <= cap) return;
    // Growth at least doubles the room: with 381 entries and 400 needed, the new array has 762.
    const int n = std::max(need, std::max(base_room(cmop), cap * 2));
    auto *nv = static_cast<double *>(norvasys_sizemalloc_exact((int64_t)n * (int64_t)sizeof(double), &cmop->cmo_sys, nullptr));
    if (!nv) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "out of memory", "", "");
    std::memset(nv, 0, (size_t)n * sizeof(double));
    if (v && cap > 0) std::memcpy(nv, v, (size_t)cap * sizeof(double));
    // The old array goes after the copy, and this call also zeroes v and cap, so they are set
    // afterwards.
    free_doubles(cmop, v, cap);
    v = nv;
    cap = n;
}

// Calls cm_stl_free_state, which calls this for the cohorts of that state; the recursion ends at a
// state whose cohort slots are null.
void free_cohort(CMO *cmop, STL_COHORT *&c)
{
    if (!c) return;
    cm_stl_free_state(cmop, &c->stlc_state);
    if (c->stlc_belong) norvasys_free(c->stlc_belong, c->stlc_belong_cap, &cmop->cmo_sys, nullptr);
    norvasys_free(c, sizeof(STL_COHORT), &cmop->cmo_sys, nullptr);
    c = nullptr;
}

} // namespace

/* The two annuity tables share the room stl_tsf_cap. */
static void free_tables(CMO *cmop, STL_STATE *st)
{
    // The first release zeroes the room it is given, so it works on a copy and the second still
    // knows its size.
    int32_t cap = st->stl_tsf_cap;
    free_doubles(cmop, st->stl_tsf_vb, cap);
    free_doubles(cmop, st->stl_tsf_va, st->stl_tsf_cap);
    st->stl_tsf_n = 0;
}

// Releases what the state owns but not the state itself, which may be embedded in a cohort or a
// student-loan record.
void cm_stl_free_state(CMO *cmop, STL_STATE *st)
{
    free_tables(cmop, st);
    free_doubles(cmop, st->stl_vbucket, st->stl_vbucket_cap);
    free_doubles(cmop, st->stl_vaging, st->stl_vaging_cap);
    cm_free_stl_status_change_list(cmop, &st->stl_tsf_stchgp);
    for (STL_COHORT *&c : st->stl_cohortp) free_cohort(cmop, c);
}

/* A student-loan record's release (cm_free_pistlp) frees its run state here. */
[[maybe_unused]] static const bool g_stl_state_free_registered = (cm_stl_set_state_free_hook(cm_stl_free_state), true);

/* ---- Status changes ---- */

STL_STCHG *cm_get_cur_stchgp(CMO *, const PI_STL *stlp, const STL_STATE *st, int age)
{
    // Under the stretch the single change made by cm_stl_init_tsf overrides the loan's own list.
    // Its stchg_nmon is the start period less 1 and is compared with age directly, without
    // stl_first_fee_per.
    if (st->stl_model == 2 && st->stl_tsf_stchgp && age > st->stl_tsf_stchgp->stchg_nmon) return st->stl_tsf_stchgp;
    STL_STCHG *h = stlp ? stlp->pistl_wstl.wstl_changes : nullptr;
    if (!h || age <= st->stl_first_fee_per + h->stchg_nmon) return nullptr;
    STL_STCHG *found = nullptr;
    // The last entry already begun wins, which relies on the list being in ascending order. With
    // stl_first_fee_per 3 and changes at 6 and 24, ages 10 to 27 get the first and 28 gets the
    // second.
    for (STL_STCHG *c = h; c; c = c->stchg_next)
        if (st->stl_first_fee_per + c->stchg_nmon < age) found = c;
    return found;
}

int cm_non_repay_status_with_payment(CMO *cmop, POOL_INFO *, const PI_STL *stlp, int, int status)
{
    if (cmop->cmo_stl_interim_not_eligible) return 0;
    if (status < 0 || status >= STL_N_STATUS) return 0;
    // The tests run from the strongest reason to pay: a minimum payment, then interest that is
    // neither deferred nor subsidised, then principal that is not deferred.
    if (stlp->pistl_minpmt_amt[status] > 0) return 1;
    if (!stlp->pistl_int_defer[status] && !stlp->pistl_isp) return 1;
    return stlp->pistl_prn_defer[status] ? 0 : 1;
}

/* ---- Annuity tables ---- */

namespace {
/* The two tables sized alike: va's room is stl_tsf_cap, vb follows it. */
void tables_room(CMO *cmop, STL_STATE *st, int need)
{
    // After free_tables the room is 0 and both pointers are null, so the next call lands in the
    // fresh branch below.
    if (need <= st->stl_tsf_cap && st->stl_tsf_va) return;
    int32_t cap_a = st->stl_tsf_cap, cap_b = st->stl_tsf_cap;
    const bool fresh = !st->stl_tsf_va;
    grow_doubles(cmop, st->stl_tsf_va, cap_a, need);
    // Asking for cap_a yields exactly cap_a, since it already covers the base room and twice the
    // old room. That keeps one shared capacity true for both tables.
    grow_doubles(cmop, st->stl_tsf_vb, cap_b, cap_a);
    st->stl_tsf_cap = cap_a;
    if (fresh) {
        // Entry 0 seeds the recurrence: growth over no periods is 1, and the sum of no payments is
        // 0.
        st->stl_tsf_va[0] = 1.0;
        st->stl_tsf_vb[0] = 0.0;
        st->stl_tsf_n = 0;
    }
}
} // namespace

void cm_stl_tsf_reset_amort_rate(CMO *, STL_STATE *st, double rate)
{
    // An unchanged rate keeps the computed entries; otherwise they are rebuilt on demand by
    // cm_stl_tsf_comp_pi.
    if (rate == st->stl_tsf_rate) return;
    st->stl_tsf_rate = rate;
    st->stl_tsf_n = 0; /* entries 1 on are stale; entry 0 never changes */
}

void cm_stl_tsf_extend_amort_n_frac(CMO *cmop, STL_STATE *st, int n)
{
    // Must come before stl_tsf_n is read, as a fresh table resets it.
    tables_room(cmop, st, n + 1);
    const double g = 1.0 + st->stl_tsf_rate;
    // va[k] is (1 + rate)^k and vb[k] the sum of the powers below k. At 0.01, va[2] = 1.0201 and
    // vb[2] = 2.01. At rate 0, vb[k] is simply k, so no division by the rate is needed.
    for (int k = st->stl_tsf_n + 1; k <= n; k++) {
        st->stl_tsf_va[k] = st->stl_tsf_va[k - 1] * g;
        st->stl_tsf_vb[k] = st->stl_tsf_vb[k - 1] * g + 1.0;
    }
    st->stl_tsf_n = std::max(st->stl_tsf_n, n);
}

// Turns a balance into its level payment over n periods, or with inverse set a payment into the
// balance it pays off. At 0.01, 1000 over 2 periods gives 1000 * 1.0201 / 2.01 = 507.51, and the
// inverse leads back to 1000.
double cm_stl_tsf_comp_pi(CMO *cmop, STL_STATE *st, int n, int inverse, double amount)
{
    if (n < 1) return amount; /* nothing left to spread over */
    if (!st->stl_tsf_va || st->stl_tsf_n < n) cm_stl_tsf_extend_amort_n_frac(cmop, st, n);
    const double a = st->stl_tsf_va[n], b = st->stl_tsf_vb[n];
    return inverse ? amount / a * b : amount * a / b;
}

void cm_stl_grow_doubles(CMO *cmop, double **vp, int32_t *capp, int need) { grow_doubles(cmop, *vp, *capp, need); }

// One entry more than n, so that bucket n itself can be written. Balances already held are kept.
void cm_stl_bucket_room(CMO *cmop, STL_STATE *st, int n) { grow_doubles(cmop, st->stl_vbucket, st->stl_vbucket_cap, n + 1); }

// Sets the loan's payment to the sum of the buckets' level payments at the new rate. Bucket t is
// spread over t + 1 - first_per periods: from period 10, bucket 12 has 3 payments. Buckets before
// first_per are passed over, and with none left the payment is 0.
void cm_stl_tsf_recast(CMO *cmop, int first_per, MB_WORK *wp, STL_STATE *st, double rate)
{
    cm_stl_tsf_reset_amort_rate(cmop, st, rate);
    double pmt = 0;
    if (st->stl_vbucket)
        for (int t = std::max(st->stl_bucket_first, first_per); t <= st->stl_bucket_last && t < st->stl_vbucket_cap; t++)
            pmt += cm_stl_tsf_comp_pi(cmop, st, t + 1 - first_per, 0, st->stl_vbucket[t]);
    wp->w_curpmt = pmt;
}

/* ---- Cohorts and the start of the stretch ---- */

STL_COHORT *cm_stl_init_wstltsfp(CMO *cmop, MB_WORK *wp, STL_STATE *st, const CFASSUM_STL_TSF *tsfp, int slot)
{
    // A reference into the state, so a new cohort is stored there at once; an existing one is
    // reused.
    STL_COHORT *&c = st->stl_cohortp[slot];
    if (!c) c = cmopars_zalloc<STL_COHORT>(cmop);
    c->stlc_state.stl_status = wstl_tsf_status_vect[slot];
    int term = 480;
    if (slot < 3 && tsfp && tsfp->cfastltsf_max_remterm > 0) term = tsfp->cfastltsf_max_remterm;
    // The cohort's longest term stays 12 periods short of w_max_per: with 480 asked for and a
    // w_max_per of 400, it is 388.
    c->stlc_max_term = std::min(term, (int)wp->w_max_per - 12);
    // Freed first because growing alone would carry the old bucket balances over.
    free_doubles(cmop, c->stlc_state.stl_vbucket, c->stlc_state.stl_vbucket_cap);
    grow_doubles(cmop, c->stlc_state.stl_vbucket, c->stlc_state.stl_vbucket_cap, base_room(cmop));
    return c;
}

void cm_stl_init_tsf(CMO *cmop, POOL_INFO *, MB *mbp, MB_WORK *wp, PI_STL *stlp, STL_STATE *st,
                     const CFASSUM_STL *cfa, int status, int per)
{
    // stl_model moves from 0 to 1 when the assumptions hold at least one cohort, and to 2 when the
    // stretch starts. Both steps can happen in one call.
    if (st->stl_model == 0) {
        bool any = false;
        for (int k = 0; cfa && k < CFASSUM_STL_N_TSF; k++) any = any || cfa->cfastl_tsfp[k];
        if (!any) return;
        st->stl_model = 1;
        for (int k = 0; k < CFASSUM_STL_N_TSF; k++)
            if (cfa->cfastl_tsfp[k]) cm_stl_init_wstltsfp(cmop, wp, st, cfa->cfastl_tsfp[k], k);
        cm_stl_init_wstltsfp(cmop, wp, st, nullptr, 3);
    }
    // In other statuses the model stays at 1, and a later call can still start the stretch.
    if (st->stl_model != 1 || (status != STL_REPAY && status != STL_DEFERRAL && status != STL_FORBEARANCE)) return;

    st->stl_model = 2;
    wp->w_def_flags |= CMBS_DEF_TERM_STRETCHED;
    cm_free_stl_status_change_list(cmop, &st->stl_tsf_stchgp);
    st->stl_tsf_stchgp = cmopars_zalloc<STL_STCHG>(cmop);
    st->stl_tsf_stchgp->stchg_status = STL_REPAY;
    // cm_get_cur_stchgp wants an age above this number, so REPAY is in force from per on.
    st->stl_tsf_stchgp->stchg_nmon = per - 1;
    st->stl_status = STL_REPAY;

    // Deferred interest joins the balance before the bucket is filled below, so it is amortised
    // too. stl_capint records it for the vector correction in cm_stl_curper_end.
    if (wp->w_defint_bal > 0) {
        wp->w_bal += wp->w_defint_bal;
        st->stl_capint = wp->w_defint_bal;
        wp->w_defint_bal = 0;
    }

    const WSTL *ws = &stlp->pistl_wstl;
    int R = wp->w_remterm_frac > 0 ? (int)(wp->w_remterm_frac + 0.999) : (int)wp->w_remterm;
    if (st->stl_repay_fee_per > per - 1) {
        // Repayment has not begun, so the periods still to wait come off the term: with per 11,
        // repayment due at 30 and 140 periods left, R is 140 - 20 = 120.
        R = std::max(R - (st->stl_repay_fee_per - (per - 1)), 1);
        st->stl_repay_fee_per = st->stl_amort_per = per - 1;
        if (mbp && mbp->mb_amort_start_age > 0) {
            // With mb_amort_start_age 13 and per 11, a is 12 + 10 = 22, moved on by the
            // interrupted periods counted up to there.
            const int a = mbp->mb_amort_start_age - 1 + per - 1;
            st->stl_amort_per = a + cm_interupted_repay_pers(cmop, ws, per - 1, a);
        }
    } else {
        R = std::max(R - cm_interupted_repay_pers(cmop, ws, per, R), 1);
    }
    R = std::min(R, std::max((int)wp->w_max_per, 1));

    free_doubles(cmop, st->stl_vbucket, st->stl_vbucket_cap);
    cm_stl_bucket_room(cmop, st, R);
    // The whole balance starts in one bucket, the one that matures at R.
    st->stl_vbucket[R] = wp->w_bal;
    st->stl_bucket_first = st->stl_bucket_last = R;

    free_tables(cmop, st);
    st->stl_tsf_n = 0;
    // Can be set directly, without cm_stl_tsf_reset_amort_rate, because the tables were just
    // dropped and no entry is stale.
    st->stl_tsf_rate = wp->w_grossrate_frac;

    const bool has_list = stlp->pistl_bplist && stlp->pistl_bplist->lbp_programs && stlp->pistl_bplist->lbp_programs[0];
    if (stlp->pistl_repay_stepupp || has_list) {
        // Reads stl_repay_fee_per after the change above. If repayment was just moved to per - 1,
        // n comes to stl_repay_term less the interrupted periods.
        const int n = std::max(st->stl_repay_term - 1 - st->stl_repay_fee_per + per -
                                   cm_interupted_repay_pers(cmop, ws, st->stl_repay_fee_per, per - 1),
                               0);
        free_doubles(cmop, st->stl_vaging, st->stl_vaging_cap);
        grow_doubles(cmop, st->stl_vaging, st->stl_vaging_cap, base_room(cmop) + n + 1);
        st->stl_n_aging = n + 1;
        // The full weight sits at age n, and the other entries are 0 from the allocation.
        st->stl_vaging[n] = 1.0;
    }

    const int nbytes = std::max((int)cmop->cmo_max_groupno, 0) + 2;
    for (int k = 0; k < STL_N_COHORTS; k++) {
        STL_COHORT *c = st->stl_cohortp[k];
        if (!c) continue;
        c->stlc_state.stl_isp_to_next_pay = st->stl_isp_to_next_pay;
        c->stlc_state.stl_isp_pay_period = stlp->pistl_isp_pay_period;
        c->stlc_state.stl_isp_lag = st->stl_isp_lag;
        // Subsidy accrued before the stretch stays with the loan; the cohorts take over its
        // payment timing but start from nothing.
        c->stlc_state.stl_isp_accrued = 0;
        // Marks the codes as not yet evaluated, so the first cm_restore_subsetg_belong for this
        // cohort copies none of them.
        c->stlc_belong_n = -1;
        if (c->stlc_belong) norvasys_free(c->stlc_belong, c->stlc_belong_cap, &cmop->cmo_sys, nullptr);
        c->stlc_belong = static_cast<unsigned char *>(norvasys_sizemalloc_exact(nbytes, &cmop->cmo_sys, nullptr));
        if (!c->stlc_belong) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "out of memory", "", "");
        std::memset(c->stlc_belong, 0, (size_t)nbytes);
        c->stlc_belong_cap = nbytes;
        if (stlp->pistl_isp && (k == 0 || k == 2)) c->stlc_isp_on_short = 1;
    }
}

/* ---- Interest subsidy ---- */

void cm_stl_process_isp_pmt(CMO *cmop, POOL_INFO *pip, const PI_STL *stlp, STL_STATE *st, MB *mbp, int per)
{
    st->stl_isp_pending = 0;
    st->stl_isp_pmt = 0;
    // Counts down on every call, so it must run once a period. With a pay period of 3 the accrued
    // subsidy is released on every third call.
    if (--st->stl_isp_to_next_pay <= 0) {
        st->stl_isp_to_next_pay = stlp->pistl_isp_pay_period;
        st->stl_isp_pmt = st->stl_isp_accrued;
        st->stl_isp_accrued = 0;
    }
    const int L = st->stl_isp_lag;
    if (L < 0 || L > STL_MAX_LAG)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "CM_STL_PROCESS_ISP_PMT: interest-subsidy lag outside 0 .. 12", "", "");
    if (L > 0) {
        double *q = st->stl_isp_queue;
        // With a lag of 2, an amount put in slot 2 moves to slot 1 now and slot 0 next period, and
        // is paid the period after, two periods late.
        q[L] = st->stl_isp_pmt;
        st->stl_isp_pmt = q[0];
        for (int i = 1; i <= L; i++) q[i - 1] = q[i];
        q[L] = 0;
        // What is still queued counts as owed, and cm_stl_curper_end keeps the loan open for it.
        for (int i = 0; i < L; i++) st->stl_isp_pending += q[i];
    }
    if (st->stl_isp_pmt > 0) {
        const int k = cmop->cmo_stdvar_vars ? cmop->cmo_stdvar_vars[kStdvarStlIspHaircut] : 0;
        // The haircut applies when the money is paid, at that period's value, so queued amounts
        // are held before it. A value of 5 pays 95 percent.
        if (k > 0) st->stl_isp_pmt *= 1.0 - cm_eval_stdvar(cmop, k, per, pip) * 0.01;
        if (mbp->mb_vinterest) mbp->mb_vinterest[per] += st->stl_isp_pmt;
        if (mbp->mb_vcashflow) mbp->mb_vcashflow[per] += st->stl_isp_pmt;
    }
}

/* ---- Groups ---- */

namespace {

/* Frees, on every way out, a membership record made for the call. */
struct MadeMembership {
    CMO *cmop;
    POOL_INFO *pip;
    // Set only when the record was created by this call; one the pool already had must survive.
    bool made = false;
    ~MadeMembership()
    {
        if (made) cm_free_pi_subset_groups(cmop, pip);
    }
};

/* The share of the loan's starting amounts a subset group takes at period
** 0 by its membership code: a strip group its strip fraction, a WAC IO
** group the excess of the loan's rate over its strip rate relative to that
** rate, a group with PNOTE tags all of it unless the loan is one of its
** PNOTE pools, any other group all of it while the loan is in the group at
** the period's end (codes 1 and 3). */
double subset_start_share(CMO *cmop, POOL_INFO *pip, MB *mbp, GROUP *sg, int code)
{
    if (code == 0) return 0.0;
    const XRS *first = sg->group_n_xrs > 0 && sg->group_v_xrsp ? sg->group_v_xrsp[0] : nullptr;
    switch (sg->group_is_pseudo) {
    case GROUP_PSEUDO_XRS: {
        const double *frac = mbp && mbp->mb_xrs_frac ? mbp->mb_xrs_frac : pip->pi_xrs_frac;
        // Strip numbers run from 1 to 11 while the fractions are indexed from 0.
        const int j = first ? first->xrs_xrsno : 0;
        return frac && j >= 1 && j <= 11 ? frac[j - 1] : 0.0;
    }
    case GROUP_PSEUDO_XRS_IO: {
        const double r0 = first ? first->xrs_rate : 0.0;
        const double r = cm_eval_pool_rate(cmop, pip, nullptr, nullptr, 0, 0);
        // A loan rate of 0.06 over a strip rate of 0.05 gives 0.2. A rate at or below the strip's
        // gives 0, and a zero strip rate never reaches the division.
        return r0 > 0.0 && r > r0 ? (r - r0) / r0 : 0.0;
    }
    default: break;
    }
    if (sg->group_pnote_names) {
        int pos = 0;
        return cm_find_pnote_pip(cmop, pip, sg->group_pnote_names, &pos) ? 0.0 : 1.0;
    }
    return code == 1 || code == 3 ? 1.0 : 0.0;
}

/* The loan's starting deferred interest and units reach the subset groups
** it belongs to at period 0. Codes of groups with an exclusion formula are
** evaluated for period 0 unless the record says they already were (slot 0
** holds the period last evaluated, 65535 none); a record the pool lacked is
** made for the call and freed after it. */
void subset_group_start_amounts(CMO *cmop, POOL_INFO *pip, MB *mbp, GROUP *own, const PI_STL *stlp)
{
    // Declared before the first return, so a record made below is released on every path.
    MadeMembership guard{cmop, pip};
    PI_SUBSET_GROUPS *r = pip->pi_subset_groups;
    // A record of the pool's own with a negative psg_n is filled in place and kept.
    if (!r || r == &CMO_PI_INTERNAL_DUMMY_NOT_SETUP || (!cm_subset_groups_shared(r) && r->psg_n < 0)) {
        const bool existed = r && !cm_subset_groups_shared(r);
        cmo_setup_pip_subset_groups(cmop, own, pip, existed ? 0 : 1, 1);
        r = pip->pi_subset_groups;
        guard.made = !existed && r && !cm_subset_groups_shared(r);
    }
    // A shared record is left alone, because codes and the period marker are written into it
    // below.
    if (!r || cm_subset_groups_shared(r) || r->psg_n < 1 || !r->psg_groupnos || !r->psg_flags) return;
    const int last = r->psg_groupnos[0] == 65535 ? -1 : (int)r->psg_groupnos[0];
    for (int k = 1; k <= r->psg_n; k++) {
        GROUP *sg = cm_groupp_or_die(cmop, r->psg_groupnos[k]);
        if (!sg) continue; /* quiet error mode: the group is skipped */
        if (sg->group_exclude_when && last != 0) {
            const int previous = last == -1 ? r->psg_flags[k] : -1;
            r->psg_flags[k] = (unsigned char)cm_eval_subset_group_exclude(cmop, pip, sg, 0, previous);
        }
        const double share = subset_start_share(cmop, pip, mbp, sg, r->psg_flags[k]);
        if (share == 0.0) continue;
        if (sg->group_vstl_misc[0]) sg->group_vstl_misc[0][0] += share * stlp->pistl_accruedint;
        if (sg->group_vstl_misc[7]) sg->group_vstl_misc[7][0] += share * stlp->pistl_units;
    }
    // Records that the codes now stand for period 0, so a second call does not evaluate the
    // formulas again.
    r->psg_groupnos[0] = 0;
}

} // namespace

void cm_set_init_pool_info_stl(CMO *cmop, POOL_INFO *pip, MB *mbp)
{
    const PI_STL *stlp = cm_pip_stlp(pip);
    if (!stlp) return;
    // A subsidised loan posts nothing here, units and stage balance included, unless it starts in
    // forbearance.
    if (stlp->pistl_isp && stlp->pistl_status != STL_FORBEARANCE) return;
    GROUP *g = cm_groupp_or_die(cmop, pip->pi_groupno);
    if (!g) return;
    if (g->group_vstl_misc[0]) g->group_vstl_misc[0][0] += stlp->pistl_accruedint;
    if (g->group_vstl_misc[7]) g->group_vstl_misc[7][0] += stlp->pistl_units;
    if (cmop->cmo_n_subset_groups > 0) subset_group_start_amounts(cmop, pip, mbp, g, stlp);
    if (cmop->cmo_has_stl_stages) {
        const int s = stlp->pistl_status;
        if (s >= 0 && s < STL_N_STATUS) {
            // The stage opens with the current balance, not the original one: 10000 at a factor of
            // 0.8 adds 8000.
            if (double *v = g->group_vstl_stage[s][0]) v[0] += pip->pi_origbal * pip->pi_factors[0];
            if (double *v = g->group_vstl_stage[s][1]) v[0] += stlp->pistl_accruedint;
        }
    }
}

// Pairs with cm_restore_subsetg_belong. cm_stl_curper_end restores a cohort's codes before
// distributing its amounts and saves them afterwards, so the cohorts can take turns with one
// record.
void cm_save_subsetg_belong(CMO *, POOL_INFO *, const PI_SUBSET_GROUPS *sgmp, int16_t *marker_out,
                            unsigned char *codes_out, int cap)
{
    if (!sgmp || !sgmp->psg_flags || !sgmp->psg_groupnos) {
        *marker_out = -1; /* 65535 */
        return;
    }
    *marker_out = (int16_t)sgmp->psg_groupnos[0];
    // Slot 0 is counted along with the psg_n groups, and the caller's buffer size limits the copy.
    const int n = std::min((int)sgmp->psg_n + 1, cap);
    if (n > 0 && codes_out) std::memcpy(codes_out, sgmp->psg_flags, (size_t)n);
}

void cm_restore_subsetg_belong(CMO *, POOL_INFO *, PI_SUBSET_GROUPS *sgmp, int16_t marker_in,
                               const unsigned char *codes_in, int cap)
{
    if (!sgmp || !sgmp->psg_groupnos) return;
    // The marker goes back even when no codes do; -1 becomes 65535 again, meaning nothing
    // evaluated.
    sgmp->psg_groupnos[0] = (uint16_t)marker_in;
    // With a marker of 0 or -1 the codes already in the record stay as they are.
    if (marker_in <= 0 || !codes_in || !sgmp->psg_flags) return;
    const int n = std::min((int)sgmp->psg_n + 1, cap);
    if (n > 0) std::memcpy(sgmp->psg_flags, codes_in, (size_t)n);
}
