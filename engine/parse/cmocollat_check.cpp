/*
** Parsed pool checks: the rules a whole collateral line must satisfy once
** it is read (contributed cash flows, schedule presence and shape), the
** scaling of property balances to the loan, the default prepayment history,
** the host's pool hook; and the roll-down of a kept pool's months-till
** counters when an update file reuses the base file's pools.
*/
#include "engine/parse/cmocollat.h"

#include <cmath>
#include <string>

#include "engine/parse/cmoloandata.h"
#include "engine/parse/cmoloanterm.h"
#include "engine/parse/cmopars.h"
#include "engine/parse/cmopars_int.h"
#include "engine/parse/cmorecords.h"
#include "engine/runtime/cmoerr.h"
#include "sys/compdate.h"

namespace {

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

// The flag says a schedule follows the line, while the two amort types need one by themselves; any
// one of the three is enough, even when the pool has no service record.
bool needs_schedule(const POOL_INFO *pip)
{
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    return (sp && (sp->cmpiserv_flags & PISERV_SCHED_FOLLOWS)) || pip->pi_amort_type == AMORT_SCHEDULE ||
           pip->pi_amort_type == AMORT_PMT_SCHEDULE;
}

// A schedule with a zero count is treated as absent. A true result therefore guarantees a service
// record and at least one entry, which check_schedule_shape relies on when it reads v[1] untested.
bool has_own_schedule(const POOL_INFO *pip)
{
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    return sp && sp->cmpiserv_amort_sched && sp->cmpiserv_amort_sched_n > 0;
}

// Payments within 5e-05 of zero count as no payment, so rounding noise doesn't end an IO run.
bool near_zero(double v) { return v > -5e-05 && v < 5e-05; }

/* Step 3: the shape of a loan's own schedule against AMORT NONE. */
void check_schedule_shape(CMO *cmop, POOL_INFO *pip)
{
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    const int n = sp->cmpiserv_amort_sched_n;
    const double *v = sp->cmpiserv_amort_sched;
    int lead = 0, trail = 0;
    // Entries run from v[1] to v[n]. With payments 0, 0, 50, 0 the result is lead 2 and trail 1.
    if (near_zero(v[1])) {
        while (lead < n && near_zero(v[lead + 1])) ++lead;
        // An all-zero schedule already has lead equal to n; counting its zeros again from the end
        // would count them twice.
        if (lead < n)
            for (int i = n; i >= 1 && near_zero(v[i]); --i) ++trail;
    }
    int expect = 0;
    // AMORT NONE without a positive month count is taken as interest-only throughout, and 9999
    // outlasts any real schedule.
    if (pip->pi_amort_type == AMORT_NONE) expect = pip->pi_noamort_mos > 0 ? pip->pi_noamort_mos : 9999;
    int pos = pip->pi_wala_raw;
    const int ppy = sp->cmpiserv_pmts_per_year > 0 ? sp->cmpiserv_pmts_per_year : 12;
    // Loans that don't pay monthly move on to their next payment month. With 4 payments a year the
    // interval is 3: a remaining term of 100 adds 1 month, and 99, an exact multiple, adds the
    // full 3. Above 12 payments a year the interval becomes 0, and the test on it avoids a modulo
    // by zero.
    if (ppy != 12) {
        const int interval = 12 / ppy;
        const int r = interval > 0 ? pip->pi_remterm % interval : 0;
        pos += r ? r : interval;
    }
    const char *id = cm_pip_name(pip);
    // One nonzero payment with zeros around it: lead, trail and that payment together make up n.
    if (pip->pi_amort_type != AMORT_NONE && lead + trail + 1 == n) {
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_LIGHT,
                              cmopars_fmt("Amort schedule has only one payment, use AMORT NONE instead for loan (%s)", id)
                                  .c_str());
        return;
    }
    if (lead == expect) return;
    // A mismatch matters only while the loan is still inside the IO span concerned. Once pos has
    // passed both lead and expect, a schedule with leading zeros raises nothing.
    if (lead > 0 && pos < lead)
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_LIGHT,
                              cmopars_fmt("Amort schedule has (%d) leading IO periods, but AMORT NONE for %d is not "
                                          "used for loan (%s)",
                                          lead, lead, id)
                                  .c_str());
    else if ((lead > 0 && pos < expect) || lead == 0)
        cmopars_graded_errdie(
            cmop, CM_ERRLEVEL_LIGHT,
            cmopars_fmt("Amort schedule has no leading IO periods, but AMORT NONE is used for loan (%s)", id).c_str());
}

/* Step 4: property balances follow the loan's when they differ by more than 1.0. */
void scale_properties(POOL_INFO *pip)
{
    CMO_PROPERTY *props = pip->pi_loanattrp ? pip->pi_loanattrp->loanattr_properties : nullptr;
    if (!props) return;
    double cur = 0.0, orig = 0.0;
    for (CMO_PROPERTY *p = props; p; p = p->prop_nextp) {
        cur += p->prop_curbal;
        orig += p->prop_bal;
    }
    const double bal = cm_pip_balance(pip);
    // All properties take the same factor, so their proportions hold: 60 and 40 against a loan
    // balance of 150 become 90 and 60. The positive-sum test also prevents a division by zero.
    if (cur > 0.0 && std::fabs(bal - cur) > 1.0)
        for (CMO_PROPERTY *p = props; p; p = p->prop_nextp) p->prop_curbal *= bal / cur;
    if (orig > 0.0 && std::fabs(pip->pi_origbal - orig) > 1.0)
        for (CMO_PROPERTY *p = props; p; p = p->prop_nextp) p->prop_bal *= pip->pi_origbal / orig;
}

/* One call of the host's pool hook inside a callback frame; the host's
** raised error surfaces after the frame is left. */
void *call_pool_hook(CMO *cmop, long date, POOL_INFO *pip, int mode)
{
    QELMMISC_ALTERCOLLAT *altc = cmop->cmo_altercollatp;
    void *r;
    {
        CmoCallbackFrame frame(cmop);
        r = altc->altc_pool_userdata_fcn(cmop->cmo_assoc_qelmp, date, pip, 0, mode, 1.0,
                                         altc->altc_pool_userdata_userp);
        frame.done();
    }
    return r;
}

// Obtains the host's pointer for the pool and stores it, releasing a different pointer held from
// an earlier call.
void run_pool_hook(CMO *cmop, POOL_INFO *pip)
{
    QELMMISC_ALTERCOLLAT *altc = cmop->cmo_altercollatp;
    if (!altc || !altc->altc_pool_userdata_fcn) return;
    if (cmop->cmo_real_collat && cmopars_ps(cmop)->cmo_pars_state == CMO_PARS_CDI && cmop->cmo_latest_cdu_open)
        return;
    const int64_t cdu = cmop->cmo_pars_cdu_date;
    // Both dates are compared as plain numbers; a next-pay update date of zero turns this test
    // off.
    if (cmop->cmo_nextpay_upd_date && cmop->cmo_nextpay_upd_date <= cdu) return;
    const long date = (long)(cmop->cmo_full_asof_date ? cmop->cmo_full_asof_date : cdu);
    void *userp = call_pool_hook(cmop, date, pip, 0);
    CMO_PI_INTERNAL *ip = pip->pi_internalp;
    // When the host hands back the pointer already held, it must not be released, since it is
    // about to be stored again.
    if (ip && ip->piinternal_userdatap && ip->piinternal_userdatap != userp) {
        /* The pool still holds the old pointer while the host releases it. */
        call_pool_hook(cmop, 0, pip, -1);
        ip->piinternal_userdatap = nullptr;
    }
    cmo_set_pi_userdatap(cmop, userp, pip);
}

} // namespace

// The steps run in order and a broken rule in the first two returns at once. The hook comes last,
// so the host sees the pool with its property balances scaled and its prepayment defaults filled
// in.
void cm_check_parsed_pip(CMO *cmop, POOL_INFO *pip, int defines_pool, int had_cpr)
{
    const char *id = cm_pip_name(pip);
    /* 1. */
    if (cmop->cmo_contributed_cf && pip->pi_amort_type != AMORT_CONTR_CF)
        return fatal(cmop, "CONTRIBUTED_CF deal must use AMORT CONTR_CF for collat");
    /* 2. */
    const bool own = has_own_schedule(pip);
    // A negative pi_noamort_mos marks a pool that uses the global schedule, so it may lack its
    // own; the next test refuses a pool that has both.
    if (needs_schedule(pip) && !own && pip->pi_noamort_mos >= 0)
        return fatal(cmop, cmopars_fmt("missing amort SCHEDULE for loan (%s)", id));
    if (own && pip->pi_noamort_mos < 0)
        return fatal(cmop, cmopars_fmt("can't have both global and local amort SCHEDULE for loan (%s)", id));
    /* 3. */
    if (cmop->cmo_real_collat && defines_pool == 1 && own && !(pip->pi_servp->cmpiserv_flags & PISERV_SEASONED) &&
        !(pip->pi_loanattrp && pip->pi_loanattrp->loanattr_xlink < 0) &&
        cm_cmoerrp(cmop)->cmoerr_errchk_level >= CM_ERRLEVEL_LIGHT) {
        CmoCheck check(cmop, CM_ERRLEVEL_LIGHT);
        if (check.active()) check_schedule_shape(cmop, pip);
    }
    /* 4. */
    scale_properties(pip);
    /* 5. */
    if (cmop->cmo_prephist_default != 0.0f && !had_cpr) {
        for (float &v : pip->pi_prephist_cpr) v = cmop->cmo_prephist_default;
        for (float &v : pip->pi_prephist_psa) v = cmop->cmo_prephist_default;
    }
    /* 6. The DEFERINT record comes with its pool keyword. */
    if (pip->pi_servp && pip->pi_servp->cmpiserv_deferintp) cm_not_yet_supported(cmop, "cm_check_parsed_pip: DEFERINT");
    /* 7. */
    run_pool_hook(cmop, pip);
}

/* ---- Roll-down of kept pools ---- */

void roll_down_ntill(CMO *, int32_t *ntillp, int elapsed, int period)
{
    // With a period, the counter wraps to the next reset: 3 months left, 14 elapsed and a period
    // of 12 give -11, then 1. A result of exactly 0 also moves on a full period. Without a period
    // it may stay below 1, and the caller must deal with that.
    int v = *ntillp - elapsed;
    if (period >= 1)
        while (v < 1) v += period;
    *ntillp = v;
}

// Must run once per reuse of the base file's pools, because elapsed is counted from the issue date
// and each call subtracts it in place.
void cm_roll_down_real_collat_info(CMO *cmop, POOL_INFO *pip)
{
    const int elapsed = modiff_yyyymmdd(cmop->cmo_pars_cdu_date, cmop->cmo_issue_date);
    if (PI_ARM *armp = pip->pi_armp) {
        /* The not-set and SYNC_PAYDATE markers stay. */
        if (armp->arm_nmos_till_reset > -998) roll_down_ntill(cmop, &armp->arm_nmos_till_reset, elapsed, armp->arm_resetper);
        if (armp->arm_nmos_till_pmt_reset > -998)
            roll_down_ntill(cmop, &armp->arm_nmos_till_pmt_reset, elapsed, armp->arm_pmt_resetper);
    }
    if (CMO_PISERV_INFO *sp = pip->pi_servp) {
        if (sp->cmpiserv_nextpay_mos > 0) {
            // Period 0 means no wrapping: a first payment 5 months off with 8 elapsed gives -3,
            // which is then held at 0, as payments have already begun.
            roll_down_ntill(cmop, &sp->cmpiserv_nextpay_mos, elapsed, 0);
            if (sp->cmpiserv_nextpay_mos < 0) sp->cmpiserv_nextpay_mos = 0;
        }
        if (sp->cmpiserv_deferintp) cm_not_yet_supported(cmop, "cm_roll_down_real_collat_info: DEFERINT");
    }
}
