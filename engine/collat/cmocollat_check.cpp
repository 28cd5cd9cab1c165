/*
** Parsed pool checks: the rules a whole collateral line must satisfy once
** it is read (contributed cash flows, schedule presence and shape), the
** scaling of property balances to the loan, the default prepayment history,
** the host's pool hook; and the roll-down of a kept pool's months-till
** counters when an update file reuses the base file's pools.
*/
#include "engine/collat/cmocollat.h"

#include <cmath>
#include <initializer_list>
#include <string>

#include "engine/collat/cmocollat_proj_hooks.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/runtime/cmoerr.h"
#include "sys/compdate.h"

namespace {

// The callers write "return fatal(...)", so their own checks stop at the first failure whatever
// cm_errdie does.
void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

// True when the payment plan must come from a schedule: the servicing flag says that one follows,
// or the amortisation type is one of the two schedule types. It does not look at whether a
// schedule is present; has_own_schedule answers that.
bool needs_schedule(const POOL_INFO *pip)
{
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    return (sp && (sp->cmpiserv_flags & PISERV_SCHED_FOLLOWS)) || pip->pi_amort_type == AMORT_SCHEDULE ||
           pip->pi_amort_type == AMORT_PMT_SCHEDULE;
}

// A true result guarantees that pi_servp is set and that the schedule has at least one entry. The
// caller relies on this before it reads pi_servp's flags and before check_schedule_shape reads
// v[1].
bool has_own_schedule(const POOL_INFO *pip)
{
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    return sp && sp->cmpiserv_amort_sched && sp->cmpiserv_amort_sched_n > 0;
}

// Both bounds are exclusive, so 0.00004 counts as zero and 0.00005 does not.
bool near_zero(double v) { return v > -5e-05 && v < 5e-05; }

/* The fields the DEFERINT projection makes look new, restored on every
** path (a raise inside the calculator included). */
class DeferintSaved {
public:
    // Takes the values as they stand at construction, so it must be built before the first field
    // is changed. The deferint_curamt field is not kept, because check_deferint stores the
    // projection's result there.
    DeferintSaved(POOL_INFO *pip, CMO_PISERV_INFO *sp, PI_DEFERINT *d)
        : pip_(pip), sp_(sp), d_(d), remterm_(pip->pi_remterm), bv_remterm_(pip->pi_bv_remterm),
          wala_issue_(pip->pi_wala_issue), wala_(pip->pi_wala), wala_raw_(pip->pi_wala_raw),
          nextpay_(sp->cmpiserv_nextpay_mos), next_repay_(d->deferint_next_repay)
    {
    }
    ~DeferintSaved()
    {
        pip_->pi_remterm = remterm_;
        pip_->pi_bv_remterm = bv_remterm_;
        pip_->pi_wala_issue = wala_issue_;
        pip_->pi_wala = wala_;
        pip_->pi_wala_raw = wala_raw_;
        sp_->cmpiserv_nextpay_mos = nextpay_;
        d_->deferint_next_repay = next_repay_;
    }
    // A copy would write the saved values back a second time when it is destroyed, so copying is
    // ruled out.
    DeferintSaved(const DeferintSaved &) = delete;
    DeferintSaved &operator=(const DeferintSaved &) = delete;

private:
    POOL_INFO *pip_;
    CMO_PISERV_INFO *sp_;
    PI_DEFERINT *d_;
    int32_t remterm_, bv_remterm_, wala_issue_, wala_, wala_raw_, nextpay_, next_repay_;
};

/* CURAMT ROLL_FROM_ISSUE: the current deferred amount from a short
** projection of the loan as if new, over the months to its next
** repayment. */
double project_deferint(CMO *cmop, POOL_INFO *pip, CMO_PISERV_INFO *sp, PI_DEFERINT *d)
{
    // Read into locals before the fields are zeroed below, since both month counts depend on the
    // loan's real age and its real next payment and repayment.
    const int a = pip->pi_wala_raw, s = sp->cmpiserv_nextpay_mos, dmos = d->deferint_next_repay;
    const int P = s >= 1 ? a + s - 1 : a;
    // With age 10, next payment in 1 month and next repayment in 4, P is 10 + 1 - 1 = 10 and N is
    // 4 + 10 - 1 = 13. When the repayment does not lie beyond the next payment, N is simply P.
    const int N = s < dmos ? dmos + a - 1 : P;
    const double start = pip->pi_origbal * pip->pi_factors[0];
    double V = 0.0, R = start;
    {
        DeferintSaved saved(pip, sp, d);
        // The age goes back into the remaining term before it is zeroed: 350 months left at age 10
        // become 360 at age 0. Zeroing the age first would lose those 10 months.
        pip->pi_remterm = pip->pi_remterm + pip->pi_wala_raw;
        pip->pi_bv_remterm = pip->pi_remterm;
        pip->pi_wala_issue = pip->pi_wala = pip->pi_wala_raw = 0;
        sp->cmpiserv_nextpay_mos = 0;
        d->deferint_next_repay = 0;
        d->deferint_curamt = 0.0;
        if (pip->pi_loanattrp && pip->pi_loanattrp->loanattr_coupon_kind == 2)
            V = pip->pi_origbal * pip->pi_factors[0] * pip->pi_loanattrp->loanattr_coupon_value / 100.0;
        cm_collat_proj_deferint(cmop, pip, start, N, P, &V, &R);
    }
    // The saved fields are back in place by now, as the inner block has ended. The result is the
    // projected ratio V / R applied to the starting balance; an R below 0.0005 gives 0.0 rather
    // than a division by almost nothing.
    return R >= 0.0005 ? V / R * start : 0.0;
}

bool amort_type_is(int type, std::initializer_list<int> allowed)
{
    for (int t : allowed)
        if (type == t) return true;
    return false;
}

/* The DEFERINT record's repayment schedule, its derived current
** amount and the amortisation types that allow it. */
void check_deferint(CMO *cmop, POOL_INFO *pip)
{
    // The caller has already tested that pi_servp and its deferral record are set, so neither is
    // tested again here.
    CMO_PISERV_INFO *sp = pip->pi_servp;
    auto *d = static_cast<PI_DEFERINT *>(sp->cmpiserv_deferintp);
    const char *id = cm_pip_name(pip);
    if (d->deferint_repay == 3) {
        /* The repayment fractions come from the loan's DEFERINT_REPAY schedule. */
        if (d->deferint_n_fracs <= 0 || !d->deferint_fracs)
            return fatal(cmop, cmopars_fmt("For loan %s DEFERINT_REPAY schedule missing", id));
        sp->cmpiserv_flags |= PISERV_STANDS_APART;
    }
    // A current amount of exactly -1.0 marks one still to be derived. Only the four amortisation
    // types listed below can have it projected; another type must state the amount itself.
    if (d->deferint_kind == 2 && d->deferint_curamt == -1.0) {
        if (!amort_type_is(pip->pi_amort_type, {AMORT_REGULAR, AMORT_NONE, AMORT_LEVEL_PRINC, AMORT_ZEROPMT}))
            return fatal(cmop, cmopars_fmt("For loan %s AMORT \"%s\" must have explicit DEFERINT( CURAMT )", id,
                                           pool_amort_namelist[pip->pi_amort_type]));
        d->deferint_curamt = project_deferint(cmop, pip, sp, d);
    }
    // Each amortisation stage is checked as well as the loan's own type, against a shorter list:
    // AMORT_LEVEL_PRINC is accepted for the projection above but not for a stage.
    if (const AMORT_INFO *ai = static_cast<const AMORT_INFO *>(sp->cmpiserv_amortinfop))
        for (const LOAN_AMSTAGE *st = ai->amort_stages; st; st = st->amstage_next)
            if (!amort_type_is(st->amstage_type, {AMORT_REGULAR, AMORT_NONE, AMORT_ZEROPMT}))
                return fatal(cmop, cmopars_fmt("For loan %s AMORT \"%s\" does not allow DEFERINT", id,
                                               pool_amort_namelist[st->amstage_type]));
}

/* The shape of a loan's own schedule against AMORT NONE. */
void check_schedule_shape(CMO *cmop, POOL_INFO *pip)
{
    // Entries run from v[1] to v[n]. The caller ensures that the schedule exists and that n is at
    // least 1.
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    const int n = sp->cmpiserv_amort_sched_n;
    const double *v = sp->cmpiserv_amort_sched;
    int lead = 0, trail = 0;
    if (near_zero(v[1])) {
        while (lead < n && near_zero(v[lead + 1])) ++lead;
        // Trailing zeros are counted only if some entry is not zero. In an all-zero schedule lead
        // is already n, and counting the same entries again would spoil the single-payment test
        // below.
        if (lead < n)
            for (int i = n; i >= 1 && near_zero(v[i]); --i) ++trail;
    }
    // The number of leading interest-only periods the loan's terms imply: none unless the type is
    // AMORT NONE, and 9999 when AMORT NONE gives no positive month count.
    int expect = 0;
    if (pip->pi_amort_type == AMORT_NONE) expect = pip->pi_noamort_mos > 0 ? pip->pi_noamort_mos : 9999;
    int pos = pip->pi_wala_raw;
    const int ppy = sp->cmpiserv_pmts_per_year > 0 ? sp->cmpiserv_pmts_per_year : 12;
    if (ppy != 12) {
        const int interval = 12 / ppy;
        // Moves the position on to the next payment month for loans that do not pay monthly. With
        // 4 payments a year the interval is 3, so 118 months remaining adds 1 and 120 adds a full
        // 3.
        const int r = interval > 0 ? pip->pi_remterm % interval : 0;
        pos += r ? r : interval;
    }
    const char *id = cm_pip_name(pip);
    // Everything except one entry is zero: with n = 5 and only v[5] filled, lead is 4, trail is 0
    // and 4 + 0 + 1 = 5. A schedule with a single non-zero entry also matches.
    if (pip->pi_amort_type != AMORT_NONE && lead + trail + 1 == n) {
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_LIGHT,
                              cmopars_fmt("Amort schedule has only one payment, use AMORT NONE instead for loan (%s)", id)
                                  .c_str());
        return;
    }
    if (lead == expect) return;
    // The mismatch is reported only while it still matters: once the loan's position has passed
    // the leading zeros, this message is not raised.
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

/* Property balances follow the loan's when they differ by more than 1.0. */
void scale_properties(POOL_INFO *pip)
{
    CMO_PROPERTY *props = pip->pi_loanattrp ? pip->pi_loanattrp->loanattr_properties : nullptr;
    if (!props) return;
    double cur = 0.0, orig = 0.0;
    for (CMO_PROPERTY *p = props; p; p = p->prop_nextp) {
        cur += p->prop_curbal;
        orig += p->prop_bal;
    }
    // Each balance is scaled as a group, so the properties keep their shares. Current balances of
    // 600 and 400 on a loan of 900 become 540 and 360. The sums must be positive, which also keeps
    // the divisions defined.
    const double bal = cm_pip_balance(pip);
    if (cur > 0.0 && std::fabs(bal - cur) > 1.0)
        for (CMO_PROPERTY *p = props; p; p = p->prop_nextp) p->prop_curbal *= bal / cur;
    if (orig > 0.0 && std::fabs(pip->pi_origbal - orig) > 1.0)
        for (CMO_PROPERTY *p = props; p; p = p->prop_nextp) p->prop_bal *= pip->pi_origbal / orig;
}

void run_pool_hook(CMO *cmop, POOL_INFO *pip)
{
    QELMMISC_ALTERCOLLAT *altc = cmop->cmo_altercollatp;
    if (!altc || !altc->altc_pool_userdata_fcn) return;
    if (cmop->cmo_real_collat && cmopars_ps(cmop)->cmo_pars_state == CMO_PARS_CDI && cmop->cmo_latest_cdu_open)
        return;
    const int64_t cdu = cmop->cmo_pars_cdu_date;
    // A non-zero next-payment update date at or before the month being read means the host is not
    // called for this pool.
    if (cmop->cmo_nextpay_upd_date && cmop->cmo_nextpay_upd_date <= cdu) return;
    const long date = (long)(cmop->cmo_full_asof_date ? cmop->cmo_full_asof_date : cdu);
    // Mode 0 asks the host for the pool's data, while mode -1 with date 0 hands it back. The new
    // pointer is obtained before the old one is released, and if the host returns the same pointer
    // nothing is released.
    void *userp = cm_call_pool_userdata_fcn(cmop, cmop->cmo_assoc_qelmp, date, pip, 0, 1.0);
    CMO_PI_INTERNAL *ip = pip->pi_internalp;
    if (ip && ip->piinternal_userdatap && ip->piinternal_userdatap != userp) {
        /* The pool still holds the old pointer while the host releases it. */
        cm_call_pool_userdata_fcn(cmop, cmop->cmo_assoc_qelmp, 0, pip, -1, 1.0);
        ip->piinternal_userdatap = nullptr;
    }
    cmo_set_pi_userdatap(cmop, userp, pip);
}

} // namespace

void cm_check_parsed_pip(CMO *cmop, POOL_INFO *pip, int defines_pool, int had_cpr)
{
    const char *id = cm_pip_name(pip);
    /* 1. */
    if (cmop->cmo_contributed_cf && pip->pi_amort_type != AMORT_CONTR_CF)
        return fatal(cmop, "CONTRIBUTED_CF deal must use AMORT CONTR_CF for collat");
    /* 2. */
    const bool own = has_own_schedule(pip);
    // A negative pi_noamort_mos stands for a global schedule, so it excuses a missing local one
    // here, and the next test rejects having both.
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
    /* 6. */
    if (pip->pi_servp && pip->pi_servp->cmpiserv_deferintp) check_deferint(cmop, pip);
    /* 7. */
    run_pool_hook(cmop, pip);
}

/* ---- Roll-down of kept pools ---- */

void roll_down_ntill(CMO *, int32_t *ntillp, int elapsed, int period)
{
    // With 5 months to go, 8 elapsed and a period of 6, 5 - 8 = -3 and one step gives 3. With a
    // period below 1 there is no wrapping, and the result can be zero or negative.
    int v = *ntillp - elapsed;
    if (period >= 1)
        while (v < 1) v += period;
    *ntillp = v;
}

void cm_roll_down_real_collat_info(CMO *cmop, POOL_INFO *pip)
{
    /* From the deal's issue month as its clock keeps it (ISSUE_CDU_DATE). */
    const int elapsed = modiff_yyyymmdd(cmop->cmo_pars_cdu_date, cmop->cmo_issue_cdu_date);
    if (PI_ARM *armp = pip->pi_armp) {
        /* The not-set and SYNC_PAYDATE markers stay. */
        if (armp->arm_nmos_till_reset > -998) roll_down_ntill(cmop, &armp->arm_nmos_till_reset, elapsed, armp->arm_resetper);
        if (armp->arm_nmos_till_pmt_reset > -998)
            roll_down_ntill(cmop, &armp->arm_nmos_till_pmt_reset, elapsed, armp->arm_pmt_resetper);
    }
    if (CMO_PISERV_INFO *sp = pip->pi_servp) {
        if (sp->cmpiserv_nextpay_mos > 0) {
            // Period 0 means this counter does not repeat: 3 months to go after 5 elapsed gives
            // -2, which is then held at 0.
            roll_down_ntill(cmop, &sp->cmpiserv_nextpay_mos, elapsed, 0);
            if (sp->cmpiserv_nextpay_mos < 0) sp->cmpiserv_nextpay_mos = 0;
        }
        if (auto *d = static_cast<PI_DEFERINT *>(sp->cmpiserv_deferintp); d && d->deferint_next_repay >= 1) {
            roll_down_ntill(cmop, &d->deferint_next_repay, elapsed, 0);
            if (d->deferint_next_repay < 0) d->deferint_next_repay = 0;
        }
    }
}

void *cm_call_pool_userdata_fcn(CMO *cmop, void *qelmp, long date, POOL_INFO *pip, int mode, double weight)
{
    // The hook record and its function are used untested, so the caller must have checked that
    // both are set.
    QELMMISC_ALTERCOLLAT *altc = cmop->cmo_altercollatp;
    void *r;
    {
        CmoCallbackFrame frame(cmop);
        r = altc->altc_pool_userdata_fcn(qelmp, date, pip, 0, mode, weight, altc->altc_pool_userdata_userp);
        // Reached only when the host function returns normally; if it raises, the frame is
        // destroyed without done().
        frame.done();
    }
    return r;
}

void *cm_call_cluster_pool_userdata_fcn(CMO *cmop, void *qelmp, long date, POOL_INFO *member, POOL_INFO *pip,
                                        int mode, double weight)
{
    QELMMISC_ALTERCOLLAT *altc = cmop->cmo_altercollatp;
    void *r;
    {
        CmoCallbackFrame frame(cmop);
        r = altc->altc_cluster_pool_userdata_fcn(qelmp, date, member, pip, mode, weight,
                                                 altc->altc_pool_userdata_userp);
        frame.done();
    }
    return r;
}

// Must be true before cm_release_pool_userdata is called, which uses the hook record directly and
// takes the cluster function for granted when there is no pool function.
bool cm_pool_userdata_releasable(const CMO *cmop)
{
    const QELMMISC_ALTERCOLLAT *altc = cmop->cmo_altercollatp;
    return altc && (altc->altc_pool_userdata_fcn || altc->altc_cluster_pool_userdata_fcn);
}

void cm_release_pool_userdata(CMO *cmop, POOL_INFO *pip)
{
    // The pool function takes precedence when both are set. The cluster form passes a null member,
    // so the release concerns the pool itself. The pool's stored pointer is not cleared here.
    if (cmop->cmo_altercollatp->altc_pool_userdata_fcn)
        cm_call_pool_userdata_fcn(cmop, cmop->cmo_assoc_qelmp, 0, pip, -1, 1.0);
    else
        cm_call_cluster_pool_userdata_fcn(cmop, cmop->cmo_assoc_qelmp, 0, nullptr, pip, -1, 1.0);
}
