/*
** Student loans in the per-loan step callback: the loan's set-up when its
** work record is made (step 0), its period terms (step 1: status, months
** in repayment, borrower benefits, coupon resets and month steps, the
** interest due, the payment of the status, the term stretch's part,
** capitalisation, the special allowance, the unit fee, the benefit
** interest, the prepayment and default switches and the guarantee) and
** the capitalised interest of the part of the loan that left (step 30).
*/
#include <algorithm>
#include <cmath>

#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collatrun/cmocpy.h"
#include "engine/lang/cmodefine.h"
#include "engine/loanstep/cmombs_accr.h"
#include "engine/loanstep/cmombs_draw.h"
#include "engine/loanstep/cmombs_user_int.h"
#include "engine/loanstep/cmostl_run.h"
#include "engine/reftab/cmoindex_val.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/qelm_types.h"
#include "engine/symbols/cmosymbl.h"

namespace {

/* Positions of the delay-lag variables in the standardized-variable list. */
constexpr int kStdvarStlIspLag = 19;
constexpr int kStdvarStlSapLag = 20;
constexpr int kStdvarStlConsFeeLag = 49;

/* A delay lag from a standardized variable: truncated, 0 .. 12, 0 when
** the deal does not define it. */
int stl_lag(CMO *cmop, POOL_INFO *pip, int type)
{
    // A missing variable list or an index of 0 both mean the deal defines no such lag. The value
    // is evaluated once, at period 1.
    const int k = cmop->cmo_stdvar_vars ? cmop->cmo_stdvar_vars[type] : 0;
    if (k <= 0) return 0;
    const double v = cm_eval_stdvar(cmop, k, 1, pip);
    // The negated test also sends a NaN to 0. The cap below is compared as a double, so a huge
    // value never reaches the int cast; 2.7 gives 2.
    if (!(v > 0)) return 0;
    return v >= (double)STL_MAX_LAG ? (int)STL_MAX_LAG : (int)v;
}

// Amounts that steps below add to w_bal when a base has to cover the whole loan. The two
// forbearance amounts count only when w_forb_has_b is set.
double pipeline(const MB_WORK *wp)
{
    if (wp->w_no_pipeline_info == 1) return 0;
    double x = wp->w_def_pipeline + wp->w_delinq_bal;
    if (wp->w_forb_has_b) x += wp->w_forb_b + wp->w_forb_liq_b;
    return x;
}

// Null both without a servicing record and for a record without student-loan terms; the steps
// below return at once in either case.
PI_STL *loan_stl(MbUserCall &c) { return c.sp ? static_cast<PI_STL *>(c.sp->cmpiserv_stlp) : nullptr; }

const CFASSUM_STL *stl_assumptions(MbUserCall &c)
{
    return c.cfap ? static_cast<const CFASSUM_STL *>(c.cfap->cfa_stlp) : nullptr;
}

/* The block's rate-fraction call: pay day 1, and the period's accrual
** days as the override only when they differ from the payment's. */
MbUserCall stl_rate_call(const MbUserCall &c)
{
    // The copy keeps the caller's pay_day and days unchanged, but wp is shared, so fractions
    // computed through the copy land in the same work record.
    MbUserCall r = c;
    const MB_WORK *wp = c.wp;
    r.pay_day = 1;
    r.days = wp->w_accr_frac > 0 && wp->w_accr_frac != wp->w_accr_frac_pmt ? wp->w_accr_frac : 0;
    return r;
}

// A range test, so it depends on the order of the status constants, as do the comparisons with
// STL_DEFERRAL and STL_FORBEARANCE below.
bool repaying(int s) { return s >= STL_REPAY && s <= STL_POST_IBR; }

/* Months in repayment before period p: the loan's repayment months plus
** the months its status history spends repaying or in a paying status. */
int months_in_repayment(CMO *cmop, POOL_INFO *pip, const PI_STL *T, int p)
{
    // Each status covers the months from its start to the next change, clipped to 0 .. p - 1. With
    // 10 months already repaid, repayment until month 5, a non-paying status until month 8 and
    // repayment again, period 12 gives 10 + 5 + 3 = 18.
    int M = T->pistl_repay_term;
    int status = T->pistl_status, start = 0;
    const STL_STCHG *ch = T->pistl_wstl.wstl_changes;
    for (;;) {
        const int next = ch ? ch->stchg_nmon : p - 1;
        if (repaying(status) || cm_non_repay_status_with_payment(cmop, pip, T, 0, status))
            M += std::max(std::min(next, p - 1) - std::max(start, 0), 0);
        if (!ch) break;
        status = ch->stchg_status;
        start = ch->stchg_nmon;
        ch = ch->stchg_next;
    }
    return M;
}

struct Benefits {
    double d = 0;          /* change of the benefit rate */
    double bal = 0;        /* balance reduction total */
    // These take the values of the last programme that counted, so the order of the programme list
    // matters when programmes differ.
    int rate_recast = 0, bal_recast = 0, mode = 0;
    bool bal_applied = false;
    double bal_before = 0; /* balance before a mode-0 reduction */
};

// Adds up the programmes whose start month has been reached and compares the rate total with the
// one in force. When the loan is not paying the total stays 0, so d becomes minus the old rate and
// the caller gives the benefit back to the coupon. The programme list ends at a null pointer.
Benefits apply_benefits(MbUserCall &c, PI_STL *T, STL_STATE *E, bool paying, int M)
{
    Benefits b;
    CMO *cmop = c.cmop;
    MB_WORK *wp = c.wp;
    const LOAN_BP_LIST *lp = T->pistl_bplist;
    if (!lp || !lp->lbp_programs || !lp->lbp_programs[0]) return b;
    // In stretch model 2 the loan is split into parts by age, and a programme reaches only the
    // parts old enough for it, so the weights below use stl_vaging.
    const bool aging = E->stl_model == 2 && E->stl_vaging && E->stl_n_aging > 0;
    double rate_total = 0;
    if (paying) {
        for (int i = 0; lp->lbp_programs[i]; i++) {
            const CMOBP *e = lp->lbp_programs[i];
            const int th = e->cmobp_start;
            if (th > M) continue;
            // A balance programme pays once, in the month M equals its start. With aging it stays
            // open, because a different part of the loan may reach the start month in each period.
            if (e->cmobp_type == 1 && M != th && !aging) continue;
            double w = 1.0;
            if (e->cmobp_participate_var && e->cmobp_participate_var->dv_varno > 0)
                w = std::clamp(cm_eval_stdvar(cmop, e->cmobp_participate_var->dv_varno, cmop->cmo_curper, c.pip), 0.0,
                               1.0);
            w *= lp->lbp_fracs ? lp->lbp_fracs[i] : 1.0;
            if (e->cmobp_type == 0) {
                if (aging) {
                    // Rate benefits last, so all parts at or past the start month count: shares
                    // 0.5, 0.3, 0.2 with start 1 give 0.5. The balance branch takes only the part
                    // exactly at the start, 0.3 here.
                    double sum = 0;
                    for (int k = std::max(th, 0); k < E->stl_n_aging; k++) sum += E->stl_vaging[k];
                    w *= sum;
                }
                rate_total += w * e->cmobp_amount;
                b.rate_recast = e->cmobp_recast;
            } else {
                if (aging) w *= th >= 0 && th < E->stl_n_aging ? E->stl_vaging[th] : 0.0;
                // The amount is a percentage of the balance: 2 with a weight of 0.5 adds 0.01, one
                // percent of w_bal.
                b.bal += w * e->cmobp_amount * 0.01;
                b.bal_recast = e->cmobp_recast;
                b.mode = e->cmobp_back;
            }
        }
    }
    b.d = rate_total - E->stl_benefit_rate;
    // Differences up to 1e-8 are treated as rounding and trigger no coupon change. The stored rate
    // is then left alone, so a slow drift still shows once it adds up.
    if (std::fabs(b.d) > 1e-8) E->stl_benefit_rate = rate_total;
    else b.d = 0;
    if (b.bal != 0) {
        // Mode 0 cuts the balance now and keeps the old one for a payment that must not recast.
        // Other modes only add to stl_capint_pending, which is held to the balance.
        if (b.mode == 0) {
            b.bal_before = wp->w_bal;
            b.bal_applied = true;
            wp->w_bal = std::max(1.0 - b.bal, 0.0) * wp->w_bal;
        } else {
            E->stl_capint_pending = std::min(E->stl_capint_pending + b.bal * wp->w_bal, wp->w_bal);
        }
    }
    return b;
}

/* The index value of status s for a coupon reset. */
double status_index_value(MbUserCall &c, const PI_STL *T, int s)
{
    CMO *cmop = c.cmop;
    // The status's look-back is added to the deal's own index lag. The caller checks that the
    // index type of s is not negative.
    return cm_get_index_val2(cmop, T->pistl_indextype[s], nullptr, nullptr, nullptr,
                             cmop->cmo_index_lag_mos + T->pistl_index_lookback[s]);
}

/* The level payment, with the remaining term reduced by the months
** outside repayment (or ending 120 months after the IBR start), at the
** coupon plus the benefit taken off it unless the benefit recasts. */
double repay_level_payment(MbUserCall &c, PI_STL *T, STL_STATE *E, int s, int m0, int rate_recast)
{
    CMO *cmop = c.cmop;
    MB_WORK *wp = c.wp;
    // Term and coupon are changed in the work record only for the payment calculation, which reads
    // them there. Both are put back before returning; otherwise later steps would accrue and
    // amortise on the changed values.
    const double keep_frac = wp->w_remterm_frac;
    const double keep_rate = wp->w_grossrate;
    if (s == STL_IN_IBR || s == STL_POST_IBR) {
        wp->w_remterm_frac = E->stl_status5_per + 120;
    } else {
        // A fractional term is rounded up to count interrupted months: 100.25 becomes 101. The
        // months found are taken off the unrounded term, so 12 months out leave 88.25.
        const int term = keep_frac > 0 ? (int)(keep_frac + 0.999) : (int)wp->w_remterm;
        const int out = cm_interupted_repay_pers(cmop, &T->pistl_wstl, m0, term);
        if (out > 0) wp->w_remterm_frac = (keep_frac > 0 ? keep_frac : (double)wp->w_remterm) - out;
    }
    // Without a recast the borrower keeps paying as if no benefit existed: a net coupon of 6 with
    // 0.25 taken off is paid at 6.25, and the difference goes to principal.
    if (E->stl_benefit_rate_used > 0 && !rate_recast) wp->w_grossrate += E->stl_benefit_rate_used;
    const double rate = wp->w_grossrate;
    const double pmt = cmbs__calc_pi_more(wp, 0, -9999.0, 0, 0);
    wp->w_pay_caps_off = 1;
    if (E->stl_model == 2) {
        // The stretch recast works on w_curpmt in place, so the level payment is stored there
        // first and the result read back. The rate is passed as a monthly fraction, 6 becoming
        // 0.005.
        wp->w_curpmt = pmt;
        cm_stl_tsf_recast(cmop, c.p, wp, E, rate / 1200.0);
    }
    wp->w_grossrate = keep_rate;
    wp->w_remterm_frac = keep_frac;
    return E->stl_model == 2 ? wp->w_curpmt : pmt;
}

/* The prepayment (or default) switch of the period by status. */
void prep_def_switch(MbUserCall &c, STL_STATE *E, int s, int p, bool prep)
{
    CMO *cmop = c.cmop;
    MB_WORK *wp = c.wp;
    int &ok = prep ? E->stl_prep_ok : E->stl_def_ok;
    int &off = prep ? E->stl_prep_off : E->stl_def_off;
    const int all = prep ? cm_stdvar_stl_prep_ok_all(cmop, c.pip, cmop->cmo_collatper)
                         : cm_stdvar_stl_def_ok_all(cmop, c.pip, cmop->cmo_collatper);
    // 3 takes the deal's setting, 2 can only move to 1, 0 takes any setting but 3, and 1 stays. In
    // the status tests below, 1 runs in deferral and forbearance, 2 in deferral but not
    // forbearance, 0 in neither, and 3 in neither and not in IBR. The result is kept in the state
    // for the next period.
    if (ok == 3) ok = all;
    else if (ok == 2) ok = all == 1 ? 1 : 2;
    else if (ok == 0 && all != 3) ok = all;

    auto switch_off = [&] {
        if (prep) {
            wp->w_prep_type = 'F';
            wp->w_smm = 0;
        } else {
            wp->w_def_type = '^';
            wp->w_mdr = 0;
        }
        off = 1;
    };
    auto restore = [&] {
        // Acts only after a switch-off, so speeds that other steps have set in the meantime are
        // not overwritten by the saved ones. The saved values are taken in period 1, before the
        // first switch.
        if (!off) return;
        if (prep) {
            wp->w_prep_type = E->stl_saved_prep_type;
            wp->w_smm = E->stl_saved_smm;
            cm_restore_mbwork_prep(cmop, c.mbp, wp);
        } else {
            wp->w_def_type = E->stl_saved_def_type;
            wp->w_mdr = E->stl_saved_mdr;
            cm_restore_mbwork_loss(cmop, c.mbp, wp);
        }
        off = 0;
    };
    if (s <= STL_DEFERRAL) {
        if (ok == 0 || ok == 3) switch_off();
        else if (p <= E->stl_first_fee_per) switch_off();
        else restore();
    } else if (s == STL_FORBEARANCE) {
        if (ok == 1 && p > E->stl_first_fee_per) restore();
        else switch_off();
    } else {
        if (ok == 3 && s == STL_IN_IBR) switch_off();
        else restore();
    }
}

} // namespace

void mbu_stl_loan_init(MbUserCall &c)
{
    CMO *cmop = c.cmop;
    MB *mbp = c.mbp;
    MB_WORK *wp = c.wp;
    PI_STL *T = loan_stl(c);
    if (!T) return;
    STL_STATE *E = &T->stl_state;

    /* A fresh state; the stretch's change and the cohorts of an earlier
    ** run are released with it. */
    cm_stl_free_state(cmop, E);
    *E = STL_STATE{};

    if (wp->w_rate_class != 4) wp->w_rate_class = 1;
    if (wp->w_pay_type != 5) wp->w_pay_type = 1;

    // For a loan not yet repaying, the first change to repayment in the status history overrides
    // the stated months to repayment.
    E->stl_repay_fee_per = T->pistl_nmon_to_repay;
    if (T->pistl_status != STL_REPAY)
        for (const STL_STCHG *ch = T->pistl_wstl.wstl_changes; ch; ch = ch->stchg_next)
            if (ch->stchg_status == STL_REPAY) {
                E->stl_repay_fee_per = ch->stchg_nmon;
                break;
            }
    // A start in the past is negative and shortens the term: 10 months with a start of -4 give 6,
    // never below 0. A future start changes nothing.
    E->stl_repay_term = T->pistl_repay_term + std::min(E->stl_repay_fee_per, 0);
    E->stl_repay_term = std::max(E->stl_repay_term, 0);
    E->stl_amort_per = E->stl_repay_fee_per;
    E->stl_first_fee_per = 0;
    if (mbp->mb_amort_start_age > 0) {
        // The amortisation start counts from the repayment start and is pushed out by interrupted
        // months: repayment at 6 and a start age of 13 give 18, and 3 interrupted months make it
        // 21.
        const int a = E->stl_amort_per - 1 + mbp->mb_amort_start_age;
        E->stl_amort_per = a + cm_interupted_repay_pers(cmop, &T->pistl_wstl, 0, a);
    }
    // Shifted last, because the interruption count above runs on the unshifted status history.
    // That history itself is not shifted; mbu_stl_period adds stl_first_fee_per when it reads a
    // change.
    if (wp->w_fwd_nper > 0) {
        E->stl_first_fee_per = wp->w_fwd_nper;
        E->stl_repay_fee_per += wp->w_fwd_nper;
        E->stl_amort_per += wp->w_fwd_nper;
    }
    // The start age is already part of stl_amort_per, which the payment step tests, so it is
    // cleared here.
    wp->w_amort_start_age = 0;

    // 3 makes the first prep_def_switch call load the deal's setting.
    E->stl_prep_ok = E->stl_def_ok = 3;
    E->stl_prep_off = E->stl_def_off = 0;
    E->stl_index_val = T->pistl_indexval;

    wp->w_arm_reset_freq = (int16_t)T->pistl_reset_period;
    wp->w_rate_reset_cnt = (int16_t)T->pistl_nmon_to_reset;
    wp->w_pay_reset_freq = (int16_t)T->pistl_paym_reset_period;
    wp->w_pay_reset_cnt = (int16_t)T->pistl_paym_nmon_to_reset;
    wp->w_defint_bal = 0;
    wp->w_defint_mode = 1;
    wp->w_defint_per = 0;
    wp->w_capint_bal = 0;

    E->stl_isp_to_next_pay = T->pistl_isp_to_next_pay;
    E->stl_sap_to_next_pay = T->pistl_sap_to_next_pay;
    E->stl_isp_lag = stl_lag(cmop, c.pip, kStdvarStlIspLag);
    E->stl_sap_lag = stl_lag(cmop, c.pip, kStdvarStlSapLag);

    // Without a subsidy, or in forbearance, accrued interest is owed by the borrower and opens the
    // deferred balance. Otherwise it opens the subsidy accrual.
    if (!T->pistl_isp || T->pistl_status == STL_FORBEARANCE) wp->w_defint_bal = T->pistl_accruedint;
    else E->stl_isp_accrued = T->pistl_accruedint;

    if (T->pistl_cons_fee > 0) {
        const int n = E->stl_cons_fee_lag = stl_lag(cmop, c.pip, kStdvarStlConsFeeLag);
        // Fees of months before the run that are still waiting for their lag are queued at the end
        // of the array. Lag 3 and a start in period 2 fill only slot 2; the limit n keeps the
        // index from going negative. The fee base includes w_defint_bal, so this must follow its
        // set-up above.
        if (E->stl_first_fee_per == 0) {
            const double fee = (wp->w_bal + pipeline(wp) + wp->w_defint_bal) * T->pistl_cons_fee / 1200.0;
            const int before = std::min(cmop->cmo_start_curper - 1, n);
            for (int k = 1; k <= before; k++) E->stl_cons_fee_queue[n - k] = fee;
        }
    }

    if (T->pistl_guar) wp->w_intsev_on = 1;
    if (T->pistl_intcap_period > 0) E->stl_intcap_cnt = T->pistl_nmon_to_intcap;

    /* No benefit start dates are read for the deal: no proration. */
    E->stl_isp_start_frac = E->stl_sap_start_frac = E->stl_cons_start_frac = -1.0;

    E->stl_model = 0;
    if (const CFASSUM_STL *cfa = stl_assumptions(c))
        cm_stl_init_tsf(cmop, c.pip, mbp, wp, T, E, cfa, T->pistl_status, 1);
}

// Throughout the steps w_grossrate stands net of stl_benefit_rate_used, and the two together are
// the coupon before benefits. Code that changes one must keep the other in line and then refresh
// the rate fractions, since step 7 takes interest from w_grossrate_frac.
void mbu_stl_period(MbUserCall &c)
{
    CMO *cmop = c.cmop;
    MB *mbp = c.mbp;
    MB_WORK *wp = c.wp;
    PI_STL *T = loan_stl(c);
    if (!T) return;
    STL_STATE *E = &T->stl_state;
    const int p = c.p;
    // Taken on entry, so every later rate-fraction call in this period uses the accrual days found
    // here.
    MbUserCall rc = stl_rate_call(c);

    /* 1. Period start. */
    E->stl_capint_sched = 0;
    if (p > 1) E->stl_capint = 0;
    if (p == 1) cm_set_init_pool_info_stl(cmop, c.pip, mbp);

    /* 2. Status and the month it began. */
    int s = T->pistl_status, m0 = 0;
    if (const STL_STCHG *ch = cm_get_cur_stchgp(cmop, T, E, p)) {
        s = ch->stchg_status;
        // m0 is the last month before the status applies, so its first period is m0 + 1. Changes
        // from the history are moved by the forward periods; the stretch's own change already
        // counts in run periods.
        m0 = ch == E->stl_tsf_stchgp ? ch->stchg_nmon : ch->stchg_nmon + E->stl_first_fee_per;
    }
    // s indexes the per-status arrays below, so it is checked before any of them is read.
    if (s < 0 || s >= STL_N_STATUS)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "CM_MB_USER_1PER_FCN: student-loan status outside 0 .. 6", "", "");
    E->stl_status = s;
    if (E->stl_model == 1 && (s == STL_DEFERRAL || s == STL_FORBEARANCE || s == STL_REPAY)) {
        cm_stl_init_tsf(cmop, c.pip, mbp, wp, T, E, stl_assumptions(c), s, p);
        // The stretch set-up may replace the status and supply its own change, so both are read
        // again.
        s = E->stl_status;
        if (E->stl_tsf_stchgp) m0 = E->stl_tsf_stchgp->stchg_nmon;
    }

    /* 3. Months in repayment. */
    const bool has_bp = T->pistl_bplist && T->pistl_bplist->lbp_programs && T->pistl_bplist->lbp_programs[0];
    const STEPUP_INFO *steps = T->pistl_repay_stepupp;
    const bool has_steps = steps && steps->stepup_nsteps > 0;
    bool paying = false;
    int M = 0;
    if ((has_bp || has_steps) && (repaying(s) || cm_non_repay_status_with_payment(cmop, c.pip, T, 0, s))) {
        paying = true;
        M = months_in_repayment(cmop, c.pip, T, p);
    }

    /* 4, 5. Borrower benefits and their coupon change. */
    Benefits bn = apply_benefits(c, T, E, paying, M);
    if (bn.d != 0) {
        // The cut stops at a zero coupon: 0.25 off a coupon of 0.20 takes 0.20, and only that is
        // recorded as used. A negative change passes through min and raises the coupon.
        const double x = std::min(bn.d, wp->w_grossrate);
        wp->w_grossrate -= x;
        E->stl_benefit_rate_used += x;
        mbu_gross_fracs(rc);
    }

    /* 6. Coupon reset, rebuild and month steps. */
    bool coupon_reset = false;
    const int ffp = E->stl_first_fee_per;
    // In the forward periods the loan accrues at the servicing fraction unless the ARM has a
    // positive life floor. The reset counter does not move. The first period after them restores
    // the full fraction and counts as a coupon reset.
    if (p <= ffp) {
        const double floor = c.pip->pi_armp ? c.pip->pi_armp->arm_life_floor : 0.0;
        if (!(floor > 0)) wp->w_grossrate_frac = wp->w_servrate_frac;
    } else if (ffp >= 1 && p == ffp + 1) {
        mbu_gross_fracs(rc);
        coupon_reset = true;
    } else {
        bool fresh = false, rebuild = false;
        if (wp->w_arm_reset_freq > 0) {
            wp->w_rate_reset_cnt = (int16_t)(wp->w_rate_reset_cnt - 1);
            if (wp->w_rate_reset_cnt <= 0) {
                wp->w_rate_reset_cnt = wp->w_arm_reset_freq;
                fresh = true;
            }
        }
        if (!fresh) {
            // A fresh reset reads the index again, while a rebuild at the start of repayment keeps
            // the last index value and only changes margin and cap.
            if (p == 1 && T->pistl_force_reset == 99) fresh = true;
            else if (p == E->stl_repay_fee_per + 1 && s != T->pistl_status) {
                if (T->pistl_force_reset == 0) rebuild = true;
                else fresh = true;
            }
        }
        if ((fresh || rebuild) && T->pistl_indextype[s] >= 0) {
            double v;
            if (fresh) {
                v = E->stl_index_val = status_index_value(c, T, s);
            } else {
                v = E->stl_index_val;
                // Without a stored index it is backed out of the coupon before benefits: 5.75 net
                // plus 0.25 benefit less a margin of 2 gives 4. A new margin of 2.5 then gives
                // 6.5, subject to the cap.
                if (!(v > 0)) v = wp->w_grossrate + E->stl_benefit_rate_used - T->pistl_margin[T->pistl_status];
            }
            wp->w_grossrate = std::min(v + T->pistl_margin[s], T->pistl_ratecap[s]);
            coupon_reset = true;
        }
        bool stepped = false;
        if (has_steps && paying) {
            for (int i = 0; i < steps->stepup_nsteps; i++)
                if (steps->stepup_vmonths[i] == M && steps->stepup_vincr[i] != 0) {
                    // After a reset the coupon is already before benefits. Otherwise the benefit
                    // is added back first, since it is taken off again below and would count
                    // twice.
                    const double base = wp->w_grossrate + (coupon_reset ? 0.0 : E->stl_benefit_rate_used);
                    wp->w_grossrate = std::max(base + steps->stepup_vincr[i], 0.0);
                    stepped = true;
                    break;
                }
        }
        if (coupon_reset || stepped) {
            E->stl_benefit_rate_used = std::min(E->stl_benefit_rate, wp->w_grossrate);
            wp->w_grossrate -= E->stl_benefit_rate_used;
            mbu_gross_fracs(rc);
        }
    }

    /* 7. Interest of the period and the interest due. */
    const bool trunc1 = p == 1 && (wp->w_first_per_trunc & 3) && wp->w_first_per_frac > 0;
    const double I = wp->w_bal * wp->w_grossrate_frac;
    double D = I;
    if (wp->w_accr_frac > 0 && wp->w_accr_frac != wp->w_accr_frac_pmt) D = I * wp->w_accr_frac_pmt / wp->w_accr_frac;
    else if (trunc1) D = I / wp->w_first_per_frac;
    E->stl_isp_base = 0;
    wp->w_defint_per = 0;

    /* 8. Payment by status. */
    double pmt = wp->w_curpmt;
    if (s <= STL_FORBEARANCE) {
        pmt = D;
        if (p > ffp) {
            const bool subsidised = T->pistl_isp && s != STL_FORBEARANCE;
            if (!T->pistl_int_defer[s] || subsidised) {
                if (subsidised) E->stl_isp_base = D;
            } else {
                wp->w_defint_per = I;
                pmt = D - (trunc1 ? I / wp->w_first_per_frac : I);
            }
            if (T->pistl_prn_defer[s] == 0) {
                pmt = cmbs__calc_pi_more(wp, 0, -9999.0, 0, 0);
                wp->w_pay_caps_off = 1;
                if (E->stl_model == 2) {
                    wp->w_curpmt = pmt;
                    cm_stl_tsf_recast(cmop, p, wp, E, wp->w_grossrate / 1200.0);
                    pmt = wp->w_curpmt;
                }
            }
            const double minpmt = T->pistl_minpmt_amt[s] * wp->w_bal_mult;
            if (minpmt > 0 && minpmt > pmt) {
                const double diff = (minpmt - pmt) * (trunc1 ? wp->w_first_per_frac : 1.0);
                pmt = minpmt;
                // A minimum payment above the computed one pays down deferred interest, first this
                // period's and then the old balance, but never below zero. With 30 deferred now,
                // 10 carried and 50 paid, 30 - 50 = -20 is held to -10.
                wp->w_defint_per = std::max(wp->w_defint_per - diff, -wp->w_defint_bal);
            }
        }
        const double base = wp->w_bal + pipeline(wp) + wp->w_defint_bal + wp->w_defint_per;
        // Kept above zero even when nothing is left of the loan.
        wp->w_orig_bal_alt = base > 0 ? base : 1e-10;
    } else {
        int r = m0;
        // A loan that was repaying from the start has no change to date it, so its own repayment
        // start is used.
        if (m0 <= 0 && T->pistl_status == STL_REPAY) r = E->stl_repay_fee_per;
        if (r + 1 == p || (p == 1 && T->pistl_force_reset == 99)) {
            const double base = wp->w_bal + pipeline(wp);
            wp->w_orig_bal_alt = base > 0 ? base : 1e-10;
        }
        wp->w_defint_per = 0;
        const bool ibr_first = s == STL_IN_IBR && cm_stl_ibr_start(E, wp, p, m0);
        if (p <= ffp) {
            pmt = D;
        } else if (r >= p) {
            pmt = 0;
        } else {
            // Repayment at 6 and amortisation at 18 mean no payment through period 6, interest
            // only in 7 to 18, and the level payment from 19.
            const int q = std::max(E->stl_amort_per, r);
            if (q >= p) {
                pmt = D;
            } else {
                bool pay_reset = false;
                if ((T->pistl_paym_reset_when & 4) && wp->w_pay_reset_freq > 0) {
                    wp->w_pay_reset_cnt = (int16_t)(wp->w_pay_reset_cnt - 1);
                    pay_reset = wp->w_pay_reset_cnt <= 0;
                }
                const bool first_of_status = (s == STL_IN_IBR || s == STL_POST_IBR) && m0 + 1 == p;
                // The payment is recast only for one of these reasons; otherwise last period's
                // w_curpmt carries on. Bits of pistl_paym_reset_when choose the coupon reset (1),
                // a payment below the interest due (2) and the counter (4).
                const bool others = r + 1 == p || q + 1 == p || ((T->pistl_paym_reset_when & 1) && coupon_reset) ||
                                    ((T->pistl_paym_reset_when & 2) && wp->w_curpmt < D) || pay_reset ||
                                    (bn.d != 0 && bn.rate_recast) || (bn.bal != 0 && bn.bal_recast) ||
                                    (p == 1 && wp->w_init_pmt <= 0 && T->pistl_wstl.wstl_changes) || first_of_status;
                if (others || (p == 1 && E->stl_model == 2)) {
                    if (E->stl_model == 2 && coupon_reset)
                        cm_stl_tsf_reset_amort_rate(cmop, E, (wp->w_grossrate + (E->stl_benefit_rate_used > 0 &&
                                                                                 !bn.rate_recast
                                                                             ? E->stl_benefit_rate_used
                                                                             : 0.0)) /
                                                                 1200.0);
                    // A balance reduction that must not recast keeps the payment of the old
                    // balance, so that balance is put in for the calculation only.
                    const bool restore_bal = bn.bal_applied && !bn.bal_recast;
                    const double bal_now = wp->w_bal;
                    if (restore_bal) wp->w_bal = bn.bal_before;
                    pmt = repay_level_payment(c, T, E, s, m0, bn.rate_recast);
                    if (restore_bal) wp->w_bal = bal_now;
                    // Any of these reasons restarts the payment counter; the stretch's recast in
                    // period 1 alone does not.
                    if (others) wp->w_pay_reset_cnt = wp->w_pay_reset_freq;
                }
            }
            // When the waiting credit leaves no more than this payment's principal, the payment is
            // cut to finish the loan. Balance 100, credit 60, payment 50 and interest 1 give 40 <=
            // 49 and a payment of 41.
            if (E->stl_capint_pending > 0 && wp->w_bal - E->stl_capint_pending <= pmt - D)
                pmt = D + wp->w_bal - E->stl_capint_pending;
        }
        // The base is the level payment as it stood before the IBR rule below replaces it.
        if (ibr_first) E->stl_ibr_base_pmt = pmt;
        if (s == STL_IN_IBR && p > ffp) pmt = cm_stl_ibr_payment(cmop, T, E, wp, p, I);
        if (s == STL_POST_IBR) pmt = cm_stl_post_ibr_payment(E, wp, p, pmt, I);
    }
    // Stored before the next two calls, which work from the same record.
    wp->w_curpmt = pmt;

    /* 9, 10. The term stretch's part and capitalisation. */
    cm_stl_tsf_period(cmop, c.pip, T, E, wp, stl_assumptions(c), p, 1);
    cm_stl_capitalise(cmop, T, E, wp, p, T->pistl_intcap_period);

    /* 11. Special allowance. */
    E->stl_sap_new = 0;
    if (T->pistl_sap && p > ffp) {
        double rate;
        if (T->pistl_sap_rate_expr) {
            rate = mbu_formula(c, T->pistl_sap_rate_expr);
        } else {
            const double idx = T->pistl_sap_indextype[s] >= 0
                                   ? cm_get_index_val2(cmop, T->pistl_sap_indextype[s], nullptr, nullptr, nullptr,
                                                       cmop->cmo_index_lag_mos + T->pistl_sap_index_lookback[s])
                                   : 0.0;
            /* The run's interest reduction is made up by the allowance. */
            rate = idx + T->pistl_sap_margin[s] - (wp->w_grossrate + E->stl_benefit_rate_used) +
                   cm_calc_cfa_int_reduce_rate(cmop, c.cfap, c.pip, c.mbp, wp, p, nullptr);
        }
        // Only a deal with the rebate lets a coupon above the allowance rate produce a negative
        // amount.
        if (!T->pistl_sap_rebate) rate = std::max(rate, 0.0);
        double amt = (wp->w_bal + pipeline(wp)) * rate / 1200.0;
        if (s == STL_IN_IBR) amt += wp->w_defint_bal * rate / 1200.0;
        if (E->stl_sap_start_frac >= 0 && p <= E->stl_sap_start_per)
            amt = p < E->stl_sap_start_per ? 0 : amt * E->stl_sap_start_frac;
        else if (wp->w_accr_frac > 0 && wp->w_accr_frac != wp->w_accr_frac_pmt)
            amt *= wp->w_accr_frac_pmt / wp->w_accr_frac;
        const int n = T->pistl_sap_pay_period;
        if (n > 0 && amt != 0) {
            /* The month's share of its payment cycle by actual days. */
            const int k = std::max((int)E->stl_sap_to_next_pay, 1);
            const int day = std::max(c.pay_day, 1);
            const int cycle = cm_calc_mb_accrual_days_3(cmop, cmop->cmo_curdate, 2, nullptr, day, 1 - k, n, 0, 0);
            if (cycle > 0) {
                const double base = amt;
                const auto month_days = [&](int back) {
                    return cm_calc_mb_accrual_days_3(cmop, cmop->cmo_curdate, 2, nullptr, day, back, 1, 0, 0);
                };
                // Spreads the cycle's allowance by days: in a 92-day cycle of 3 months, a 31-day
                // month gets 31 / 92 * 3, about 1.011 times the even amount. Over the cycle the
                // factors add up to n.
                amt = base * month_days(0) / cycle * n;
                const bool regular = !(wp->w_accr_frac > 0 && wp->w_accr_frac != wp->w_accr_frac_pmt);
                const bool prorated = E->stl_sap_start_frac >= 0 && p <= E->stl_sap_start_per;
                // In the first period the earlier months of the running cycle are added too: with
                // a 3-month cycle and 1 month to payment, that is two months. Each uses this
                // month's base amount, as no earlier balance is at hand.
                if (p == 1 && !cmop->cmo_no_isp_catchup && regular && !prorated)
                    for (int j = 1; j <= n - k; j++) amt += month_days(j) * base / cycle * n;
            }
        }
        E->stl_sap_accrued += amt;
        E->stl_sap_new = amt;
    }

    /* 12. Unit fee. No fee growth is read for the deal: the fee stays. */
    E->stl_servfee_amt = 0;
    if (p > ffp && wp->w_bal >= 0.0005 && T->pistl_per_unit_serv_fee[s] > 0)
        E->stl_servfee_amt = T->pistl_per_unit_serv_fee[s] * T->pistl_units * wp->w_bal_mult;

    /* 13. Benefit interest. */
    E->stl_benefit_int = 0;
    if (E->stl_benefit_rate_used != 0) {
        // Scaling the coupon's own fraction keeps its day count: 0.005 at a coupon of 6 gives
        // about 0.000208 for a benefit of 0.25. A zero coupon has no ratio, so the fraction is
        // computed directly, without touching the stored accrual days.
        const double f = wp->w_grossrate != 0 ? wp->w_grossrate_frac / wp->w_grossrate * E->stl_benefit_rate_used
                                              : mbu_rate_frac(rc, E->stl_benefit_rate_used, false);
        E->stl_benefit_int = f * wp->w_bal;
    }

    /* 14. Prepayment and default switches. */
    if (p == 1) {
        // Must come before the switches below, which overwrite these fields and later restore from
        // this copy.
        E->stl_saved_prep_type = wp->w_prep_type;
        E->stl_saved_smm = wp->w_smm;
        E->stl_saved_def_type = wp->w_def_type;
        E->stl_saved_mdr = wp->w_mdr;
        E->stl_saved_n_delinq_rates = wp->w_n_delinq_rates;
        E->stl_saved_n_delinq_buckets = wp->w_n_delinq_buckets;
    }
    const bool first_repay = repaying(s) && m0 + 1 == p;
    prep_def_switch(c, E, s, p, true);
    prep_def_switch(c, E, s, p, false);
    // Delinquency is turned off outside repayment and brought back only in the first period of a
    // repaying status. With a stretch model in force it stays off, whatever the status.
    if (s <= STL_FORBEARANCE) {
        wp->w_n_delinq_rates = wp->w_n_delinq_buckets = 0;
    } else if (first_repay) {
        wp->w_n_delinq_rates = E->stl_saved_n_delinq_rates;
        wp->w_n_delinq_buckets = E->stl_saved_n_delinq_buckets;
    }
    if (E->stl_model != 0) wp->w_n_delinq_rates = wp->w_n_delinq_buckets = 0;

    /* 15. Guarantee. */
    cm_stl_set_guarantee(cmop, c.pip, T, wp);
}

int mbu_step_stl_capint_reduce(MbUserCall &c)
{
    PI_STL *T = loan_stl(c);
    MB_WORK *wp = c.wp;
    if (!T || wp->w_capint_bal == 0) return 0;
    // The part that left takes its share of the capitalised interest: 1000 with a survival of 0.98
    // removes 20. The same amount comes off the period's stl_capint, so the two stay in step.
    const double x = wp->w_capint_bal * (1.0 - wp->w_surv_frac);
    wp->w_capint_bal -= x;
    T->stl_state.stl_capint -= x;
    return 0;
}
