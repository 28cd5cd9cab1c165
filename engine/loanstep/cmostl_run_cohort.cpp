/*
** Student-loan status cohorts at period end: the period's results of a
** loan under the term stretch split among its cohorts by share, each
** cohort's buckets run with its pay fraction (what a cohort does not pay is
** spread over later buckets by the annuity tables), prepayments and
** defaults moved away from cohorts that may not have them, and the cohorts
** added back up into the loan (see cmostl_run.h).
**
** The spread works in the environment's scratch area (the worker's copy
** while pool workers run), grown zero-filled to the spread's need.
*/
#include "engine/loanstep/cmostl_run.h"

#include <algorithm>
#include <cstring>

#include "engine/calc/cmbs.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/collat/cmocollat.h"
#include "engine/loanstep/cmombs_user.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/qelm_types.h"
#include "engine/runtime/cmorelease_hooks.h"

namespace {

/* The vectors split among the cohorts: the first four always, the rest
** when both blocks have them. */
double *MB::*const kVects[] = {
    &MB::mb_vprincipal,      &MB::mb_vinterest,      &MB::mb_vcashflow,       &MB::mb_vbalance,
    &MB::mb_vschedprincipal, &MB::mb_vballoonext,    &MB::mb_voptimalinterest, &MB::mb_vservfeeamt,
    &MB::mb_vlossprincipal,  &MB::mb_vrecovprincipal, &MB::mb_vlossinterest,  &MB::mb_vperf_balance,
    &MB::mb_vdefaultamt,     &MB::mb_vdeferint,      &MB::mb_vpending_recov,
};
// Taken from the table itself, so a vector added to kVects joins the split, the clearing and the
// adding back together.
constexpr int kNVects = (int)(sizeof(kVects) / sizeof(kVects[0]));

/* The ten amounts split among the cohorts. */
double STL_STATE::*const kAmounts[] = {
    &STL_STATE::stl_capint,        &STL_STATE::stl_cons_fee_amt, &STL_STATE::stl_isp_pmt,
    &STL_STATE::stl_sap_pmt,       &STL_STATE::stl_repay_fee_amt, &STL_STATE::stl_extra_amt,
    &STL_STATE::stl_defint_bal,    &STL_STATE::stl_units_amt,    &STL_STATE::stl_capint_short,
    &STL_STATE::stl_isp_pending,
};

void add(double *v, int p, double x)
{
    // Blocks need not carry each vector, so an absent one is skipped here and reads as 0 through
    // at().
    if (v) v[p] += x;
}
double at(const double *v, int p) { return v ? v[p] : 0.0; }

/* The pay fraction of a cohort in slot k. */
double pay_frac(const CFASSUM_STL *cfa, int status, int k, int p)
{
    // Deferral and forbearance pay nothing. Of the rest, only IN_IBR looks at the assumptions.
    if (status == STL_DEFERRAL || status == STL_FORBEARANCE) return 0.0;
    if (status != STL_IN_IBR) return 1.0;
    // The records run over CFASSUM_STL_N_TSF slots, one fewer than the cohort slots, hence the
    // bound on k. With no record or no fractions the cohort pays in full.
    const CFASSUM_STL_TSF *t = cfa && k < CFASSUM_STL_N_TSF ? cfa->cfastl_tsfp[k] : nullptr;
    if (!t || t->cfastltsf_npayfrac < 1 || !t->cfastltsf_vpayfrac) return 1.0;
    const int n = t->cfastltsf_npayfrac;
    // Periods count from 1 and the last entry holds for all later periods: with 3 entries, period
    // 7 reads index 2. The outer clamp keeps the result within 0 to 1, which the caller's 1 - f
    // relies on.
    return std::clamp(t->cfastltsf_vpayfrac[std::clamp(p, 1, n) - 1], 0.0, 1.0);
}

/* The scratch area of the environment in force, at least n doubles, all 0. */
double *scratch(CMO *cmop, int n)
{
    CMOENV *envp = cm_cmoenvp(cmop);
    // The area only grows, and old contents are not copied, so a pointer from an earlier call must
    // not be used after a later one.
    if (n > envp->cmoenv_stl_scratch_cap) {
        const int cap = std::max(n, 1237);
        auto *v = static_cast<double *>(norvasys_sizemalloc_exact((int64_t)cap * (int64_t)sizeof(double), &cmop->cmo_sys, nullptr));
        if (!v) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "out of memory", "", "");
        cm_free_env_stl_scratch(cmop, envp);
        envp->cmoenv_stl_scratch = v;
        // The capacity must change together with the pointer, because the release computes the
        // byte count from it.
        envp->cmoenv_stl_scratch_cap = cap;
    }
    // Only the n doubles asked for are cleared; anything beyond them can still hold values of an
    // earlier, longer spread.
    std::memset(envp->cmoenv_stl_scratch, 0, (size_t)n * sizeof(double));
    return envp->cmoenv_stl_scratch;
}

/* Bucket j of a state, 0 outside its vector. */
double bucket(const STL_STATE *s, int j) { return s->stl_vbucket && j >= 0 && j < s->stl_vbucket_cap ? s->stl_vbucket[j] : 0.0; }

/* Extends a state's range to last, clearing the new buckets. */
void extend_range(CMO *cmop, STL_STATE *s, int last)
{
    cm_stl_bucket_room(cmop, s, last);
    // The vector can be longer than the range in use and keep old values past stl_bucket_last, so
    // buckets are cleared as they enter the range. A last inside the range changes nothing.
    for (int j = s->stl_bucket_last + 1; j <= last; j++) s->stl_vbucket[j] = 0;
    s->stl_bucket_last = std::max(s->stl_bucket_last, last);
}

} // namespace

// Leaves the area empty with capacity 0, so a repeated call frees nothing and the next scratch()
// allocates anew. scratch() also calls it when it replaces the area.
void cm_free_env_stl_scratch(CMO *cmop, CMOENV *envp)
{
    if (envp->cmoenv_stl_scratch)
        norvasys_free(envp->cmoenv_stl_scratch, (int64_t)envp->cmoenv_stl_scratch_cap * (int64_t)sizeof(double),
                      &cmop->cmo_sys, nullptr);
    envp->cmoenv_stl_scratch = nullptr;
    envp->cmoenv_stl_scratch_cap = 0;
}
CM_ENV_RELEASE_HOOK(CMO_ENVREL_STL_SCRATCH, cm_free_env_stl_scratch); /* released with its environment (cmo_free_cmoenvp) */

// Works on period w_per in five steps that must stay in order: the loan is split, each cohort is
// run on its share, and only then is the loan cleared and rebuilt as the sum of its cohorts.
// Amounts that a cohort may not take are collected in the second step and handed out in the
// fourth, once their totals are complete.
void cm_stl_cohorts_curper_end(CMO *cmop, POOL_INFO *pip, MB *mbp, MB_WORK *wp, PI_STL *stlp)
{
    STL_STATE *st = &stlp->stl_state;
    const int p = wp->w_per;
    const double rg = wp->w_grossrate_frac;
    // At least p + 1, so that an amount not paid in the loan's last period still has a later
    // bucket to go to.
    const int maxper = std::max((int)wp->w_max_per, p + 1);
    const CFASSUM_STL *cfa = nullptr;
    if (const CFASSUM *cfap = cm_loan_cfassum_in_force(cmop)) cfa = static_cast<const CFASSUM_STL *>(cfap->cfa_stlp);
    /* A cohort takes its block at the start of the period; one made after
    ** that start takes it now. */
    for (int k = 0; k < STL_N_COHORTS; k++)
        if (STL_COHORT *c = st->stl_cohortp[k]; c && !c->stlc_mbp) c->stlc_mbp = cm_thread_get_stltsf_pool_mbp(cmop, k);

    /* 1. The loan's buckets after survival. */
    cm_stl_bucket_room(cmop, st, std::max(st->stl_bucket_last, p));
    // A bucket's index is the period in which its balance is paid off, so none before p can be
    // live.
    st->stl_bucket_first = std::max(st->stl_bucket_first, p);
    int last_left = st->stl_bucket_first - 1;
    for (int j = st->stl_bucket_first; j <= st->stl_bucket_last; j++) {
        double &b = st->stl_vbucket[j];
        b *= wp->w_surv_frac;
        if (b < 0.0005) {
            b = 0;
            // Only a leading run of empty buckets moves the start; an empty one in the middle is
            // zeroed and stays in the range.
            if (j == st->stl_bucket_first) st->stl_bucket_first = j + 1;
        } else {
            last_left = j;
        }
    }
    // With nothing left, last becomes first - 1, the form of an empty range. Buckets 10 to 12 all
    // empty give first 13 and last 12.
    st->stl_bucket_last = std::max(last_left, st->stl_bucket_first - 1);
    // SA and SB are the total shares of the cohorts that accept prepayments and defaults, the
    // divisors of step 4. SH is the share in repayment. D1, D2 and D3 gather the prepayments,
    // losses and recoveries taken away from the others.
    double SA = 0, SB = 0, SH = 0, D1 = 0, D2 = 0, D3 = 0;
    for (const STL_COHORT *c : st->stl_cohortp) {
        if (!c) continue;
        if (!c->stlc_no_prepay) SA += c->stlc_share;
        if (!c->stlc_no_default) SB += c->stlc_share;
    }

    /* 2. Each cohort. */
    for (int k = 0; k < STL_N_COHORTS; k++) {
        STL_COHORT *c = st->stl_cohortp[k];
        if (!c) continue;
        STL_STATE *cs = &c->stlc_state;
        MB *cm = c->stlc_mbp;
        const double share = c->stlc_share;
        const int status = cs->stl_status;
        if (status == STL_REPAY || status == STL_IN_IBR) SH += share;
        const double f = pay_frac(cfa, status, k, p);
        const bool folding = status == STL_DEFERRAL || status == STL_FORBEARANCE;

        c->stlc_pmt = wp->w_curpmt * share;
        c->stlc_bal = wp->w_bal * share;
        for (int v = 0; v < kNVects; v++) {
            double *from = mbp->*kVects[v], *to = cm->*kVects[v];
            if (!from || !to) continue;
            to[p] = share * from[p];
            // The previous balance is restated too, so that the cohort's balances of p - 1 and p
            // rest on the same share.
            if (kVects[v] == &MB::mb_vbalance && p >= 2) to[p - 1] = share * from[p - 1];
        }
        for (double STL_STATE::*a : kAmounts) cs->*a = share * (st->*a);
        cm_stl_bucket_room(cmop, cs, std::max(st->stl_bucket_last, p));
        for (int j = st->stl_bucket_first; j <= st->stl_bucket_last; j++) cs->stl_vbucket[j] = 0;
        cs->stl_bucket_first = st->stl_bucket_first;
        cs->stl_bucket_last = st->stl_bucket_last;
        // The split above has just given stl_capint_short a part of the loan's old value; it is
        // dropped so that only this period's shortfall is counted.
        cs->stl_isp_new = cs->stl_capint_short = 0;

        double carry = 0, capint = 0, isp_short = 0, deferred = 0;
        // The upper bound is the cohort's own and can grow while the loop runs, as spreading opens
        // later buckets.
        for (int j = st->stl_bucket_first; j <= cs->stl_bucket_last; j++) {
            // Read from the loan, not from the cohort: the cohort's bucket may already hold
            // amounts spread from earlier buckets, and those must not be amortised again this
            // period.
            const double b = (j <= st->stl_bucket_last ? bucket(st, j) : 0.0) * share;
            // Payments left, this period's included: at p = 10 bucket 12 has 3.
            const int n = j + 1 - p;
            const double P = cm_stl_tsf_comp_pi(cmop, st, n, 0, b);
            double pay = carry + P * st->stl_tsf_pmt;
            const double i = b * rg;
            double q = pay - i;
            // A bucket cannot repay more than it holds; the excess goes to the next one. With b =
            // 100, rg = 0.01 and pay = 150, interest is 1 and q is 149, so 49 is carried, pay
            // becomes 101 and q becomes 100.
            if (q > b) {
                carry = q - b;
                pay = b * (rg + 1);
                q = b;
            } else {
                carry = 0;
            }
            const double rem = b - q;
            cs->stl_vbucket[j] += rem;
            if (f >= 1) continue;

            // u is the part of the payment not made. With pay = 8, i = 4 and f = 0.25, 6 is unpaid
            // and 2 of the interest is short. Without subsidy all 6 stay in the balance, 2 of them
            // as capitalised interest; with subsidy the 2 are claimed and u falls to 4, which
            // leaves the bucket at b.
            double u = (1 - f) * pay;
            if (f * pay < i) {
                const double s = i - f * pay;
                if (!c->stlc_isp_on_short) {
                    capint += s;
                } else {
                    u -= s;
                    isp_short += s;
                }
            }
            deferred += u;

            /* Spread u + rem over the buckets from j on. */
            const int m0 = std::max(n - 1, 0);
            // Slots 0 to cnt - 1 stand for buckets j up to the cohort's maximum term, or j alone
            // when that term is not later. With p = 10, j = 12 and a maximum term of 20, m0 = 2,
            // m1 = 10 and cnt = 9, which covers buckets 12 to 20.
            const int m1 = std::max(c->stlc_max_term - p, m0);
            const int cnt = m1 - m0 + 1;
            if (st->stl_tsf_n < m1) cm_stl_tsf_extend_amort_n_frac(cmop, st, m1);
            double *slot = scratch(cmop, cnt + 2);
            // x is treated as the balance still open if the enlarged bucket goes on paying only P
            // for its old term.
            double x = (u + rem) * st->stl_tsf_va[m0] - P * st->stl_tsf_vb[m0];
            int h = 1;
            if (x > 0 && cnt > 0) {
                bool done = false;
                while (h <= cnt) {
                    // Each further period repays P less the interest on x. With P = 10, a rate of
                    // 0.01 and x = 15, slot 1 gets 9.85 and slot 2 the last 5.15.
                    const double y = P - st->stl_tsf_rate * x;
                    if (x <= y) {
                        slot[h++] = x;
                        done = true;
                        break;
                    }
                    x -= y;
                    slot[h++] = y;
                    if (x <= 0) {
                        done = true;
                        break;
                    }
                }
                // Out of slots: the last one takes whatever is still open.
                if (!done) slot[h - 1] += x;
            }
            if (st->stl_tsf_n < h + m0) cm_stl_tsf_extend_amort_n_frac(cmop, st, h + m0);
            const double *va = st->stl_tsf_va, *vb = st->stl_tsf_vb;
            double sum = 0;
            // Turns principal due per period into bucket balances, last slot first. The balance Pt
            // that pays off in slot t also repays principal in the earlier periods, so that part
            // is taken out of the earlier slots before their turn.
            for (int t = h - 1; t >= 1; t--) {
                const double v = (st->stl_tsf_rate + 1) * slot[t];
                const double Pt = cm_stl_tsf_comp_pi(cmop, st, m0 + t, 1, v);
                // The call above works on the same state's tables, so the pointers are fetched
                // again before use.
                va = st->stl_tsf_va;
                vb = st->stl_tsf_vb;
                slot[t] = Pt;
                sum += Pt;
                for (int w = t - 1; w >= 1; w--)
                    slot[w] -= (Pt * va[m0 + w - 1] - v * vb[m0 + w - 1]) - (Pt * va[m0 + w] - v * vb[m0 + w]);
            }
            // The bucket's own slot takes the rest, so the slots together still add up to u + rem.
            slot[0] = u + rem - sum;
            while (h > cnt && h >= 2) {
                slot[h - 2] += slot[h - 1];
                h--;
            }
            if (h > 2 && folding) {
                // A deferral or forbearance cohort extends by a single bucket: everything beyond
                // slot 1 is folded into it.
                for (int t = 2; t < h; t++) slot[1] += slot[t];
                h = 2;
            }
            // The slots already contain rem, which was added above; without this it would count
            // twice.
            cs->stl_vbucket[j] -= rem;
            double spill = 0;
            int to = j;
            for (int t = 0; t < h; t++) {
                to = std::min(j + t, maxper);
                if (to > cs->stl_bucket_last) extend_range(cmop, cs, to);
                double &bk = cs->stl_vbucket[to];
                bk += slot[t] + spill;
                spill = 0;
                // Buckets are kept from going negative: the shortage is taken from the next slot's
                // bucket, and after the last slot from the bucket that follows, if maxper allows.
                if (bk < 0) {
                    spill = bk;
                    bk = 0;
                }
            }
            if (spill < 0 && to + 1 <= maxper) {
                if (to + 1 > cs->stl_bucket_last) extend_range(cmop, cs, to + 1);
                cs->stl_vbucket[to + 1] += spill;
            }
        }
        // No bucket is left after this period, so the cohort's remaining balance is paid out. The
        // negative sign makes the postings below lower the balance to 0 and raise principal and
        // cash flow by the same amount.
        if (cs->stl_bucket_last <= p) deferred = -c->stlc_bal;

        if (c->stlc_isp_on_short) {
            if (isp_short > 0) {
                // Interest the subsidy is to cover was not received from the loan, so it leaves
                // interest and cash flow here; the payment itself comes through the delay queue.
                cs->stl_isp_new = isp_short;
                cs->stl_isp_accrued += isp_short;
                add(cm->mb_vinterest, p, -isp_short);
                add(cm->mb_vcashflow, p, -isp_short);
            }
            // The cohort's share of the loan's pending and paid subsidy is held across the call
            // and added on top of what the call leaves.
            const double pending0 = cs->stl_isp_pending, pmt0 = cs->stl_isp_pmt;
            cm_stl_process_isp_pmt(cmop, pip, stlp, cs, cm, p);
            cs->stl_isp_pending += pending0;
            cs->stl_isp_pmt += pmt0;
        }
        if (capint > 0) {
            cs->stl_capint += capint;
            cs->stl_capint_short += capint;
        }
        if (deferred != 0) {
            c->stlc_bal += deferred;
            // Capitalised interest raises the payment in proportion to the balance: with 2
            // capitalised in a balance of 102, the payment grows by the factor 1.02. The test
            // keeps the divisor above zero.
            if (folding && capint > 0 && c->stlc_bal - capint > 1e-5) c->stlc_pmt *= c->stlc_bal / (c->stlc_bal - capint);
            add(cm->mb_vbalance, p, deferred);
            add(cm->mb_vprincipal, p, -deferred);
            add(cm->mb_vcashflow, p, -deferred);
            add(cm->mb_vschedprincipal, p, -deferred);
            add(cm->mb_vperf_balance, p, deferred);
        }
        if (c->stlc_no_prepay && p < cs->stl_bucket_last) {
            // Principal that is neither scheduled nor recovered is the prepayment. The deferral
            // above lowered principal and scheduled principal alike, so it does not disturb this
            // difference.
            const double d = at(cm->mb_vprincipal, p) - at(cm->mb_vschedprincipal, p) - at(cm->mb_vrecovprincipal, p);
            c->stlc_bal += d;
            add(cm->mb_vbalance, p, d);
            add(cm->mb_vperf_balance, p, d);
            add(cm->mb_vprincipal, p, -d);
            add(cm->mb_vcashflow, p, -d);
            D1 += d;
        }
        if (c->stlc_no_default && p < cs->stl_bucket_last) {
            // Both amounts are read before the vectors are zeroed, as the postings and the totals
            // D2 and D3 still need them.
            const double l = at(cm->mb_vlossprincipal, p), rv = at(cm->mb_vrecovprincipal, p);
            if (cm->mb_vlossprincipal) cm->mb_vlossprincipal[p] = 0;
            if (cm->mb_vrecovprincipal) cm->mb_vrecovprincipal[p] = 0;
            c->stlc_bal += l;
            add(cm->mb_vbalance, p, l);
            add(cm->mb_vperf_balance, p, l);
            add(cm->mb_vprincipal, p, -rv);
            add(cm->mb_vcashflow, p, -rv);
            D2 += l;
            D3 += rv;
        }
        if (wp->w_remterm < cs->stl_bucket_last) {
            // The term from before the extension is kept once, in w_remterm_frac, before w_remterm
            // is lengthened to the cohort's last bucket.
            if (wp->w_remterm_frac <= 0) wp->w_remterm_frac = wp->w_remterm;
            wp->w_remterm = (int16_t)std::min(cs->stl_bucket_last, (int)wp->w_max_per);
        }
        cs->stl_bucket_first = std::max(cs->stl_bucket_first, p + 1);
    }

    /* 3. The loan is cleared ... */
    wp->w_curpmt = wp->w_bal = 0;
    st->stl_cohort_isp_accrued = 0;
    // Possible only now that the last cohort has taken its share from these values; the sums of
    // step 4 must start from 0.
    for (int v = 0; v < kNVects; v++) {
        double *to = mbp->*kVects[v];
        if (!to) continue;
        to[p] = 0;
        if (kVects[v] == &MB::mb_vbalance && p >= 2) to[p - 1] = 0;
    }
    for (double STL_STATE::*a : kAmounts) st->*a = 0;
    st->stl_bucket_first = std::max(st->stl_bucket_first, p + 1);
    for (int j = st->stl_bucket_first; j <= st->stl_bucket_last; j++) st->stl_vbucket[j] = 0;

    /* 4. ... and gets its cohorts back. */
    for (STL_COHORT *c : st->stl_cohortp) {
        if (!c) continue;
        STL_STATE *cs = &c->stlc_state;
        MB *cm = c->stlc_mbp;
        const double share = c->stlc_share;
        // The prepayments withheld go to the accepting cohorts by share. With D1 = 6 and accepting
        // shares 0.5 and 0.3, they take 3.75 and 2.25. If no cohort accepts, SA is 0 and the
        // amount stays in the balances.
        if (!c->stlc_no_prepay && D1 != 0 && share > 0 && SA > 0) {
            const double d = -(D1 * share / SA);
            c->stlc_bal += d;
            add(cm->mb_vbalance, p, d);
            add(cm->mb_vperf_balance, p, d);
            add(cm->mb_vprincipal, p, -d);
            add(cm->mb_vcashflow, p, -d);
        }
        if (!c->stlc_no_default && (D2 != 0 || D3 != 0) && share > 0 && SB > 0) {
            // Both are negative, so balances fall by the loss while principal, cash flow, loss and
            // recovery rise.
            const double dl = -(D2 * share / SB), dr = -(D3 * share / SB);
            c->stlc_bal += dl;
            add(cm->mb_vbalance, p, dl);
            add(cm->mb_vperf_balance, p, dl);
            add(cm->mb_vprincipal, p, -dr);
            add(cm->mb_vcashflow, p, -dr);
            add(cm->mb_vlossprincipal, p, -dl);
            add(cm->mb_vrecovprincipal, p, -dr);
        }
        wp->w_curpmt += c->stlc_pmt;
        wp->w_bal += c->stlc_bal;
        st->stl_cohort_isp_accrued += cs->stl_isp_accrued;
        for (int v = 0; v < kNVects; v++) {
            double *from = cm->*kVects[v], *to = mbp->*kVects[v];
            if (!from || !to) continue;
            to[p] += from[p];
            if (kVects[v] == &MB::mb_vbalance && p >= 2) to[p - 1] += from[p - 1];
        }
        for (double STL_STATE::*a : kAmounts) st->*a += cs->*a;
        // An empty range has last below first and must not move the loan's bounds.
        if (cs->stl_bucket_last >= cs->stl_bucket_first) {
            if (cs->stl_bucket_last > st->stl_bucket_last) extend_range(cmop, st, cs->stl_bucket_last);
            if (cs->stl_bucket_first < st->stl_bucket_first) {
                // Buckets newly taken in at the front may hold old values and are cleared before
                // the cohort's are added.
                for (int j = cs->stl_bucket_first; j < st->stl_bucket_first; j++) st->stl_vbucket[j] = 0;
                st->stl_bucket_first = cs->stl_bucket_first;
            }
            for (int j = cs->stl_bucket_first; j <= cs->stl_bucket_last; j++) st->stl_vbucket[j] += cs->stl_vbucket[j];
        }
    }

    /* 5. The aging conveyor moves on by the share in repayment. */
    if (SH > 0 && st->stl_vaging) {
        // One more entry is opened, so that what moves out of the last one is not lost.
        const int n = st->stl_n_aging + 1;
        cm_stl_grow_doubles(cmop, &st->stl_vaging, &st->stl_vaging_cap, n);
        st->stl_vaging[n - 1] = 0;
        st->stl_n_aging = n;
        // Runs downwards so that each entry reads its predecessor's old value. With SH = 0.25,
        // entries 0.8 and 0.2 become 0.6, 0.35 and 0.05, and the total is unchanged.
        for (int i = n - 1; i >= 1; i--) st->stl_vaging[i] = (1 - SH) * st->stl_vaging[i] + SH * st->stl_vaging[i - 1];
        st->stl_vaging[0] *= 1 - SH;
    }
}
