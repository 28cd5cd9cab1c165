/*
** Prefunding: the PREFUND and XPREFUND keywords, the prefund state of a
** loan, and the shifts between a prefunded loan's terms as written and as
** seen from the deal's current date.
*/
#include "engine/collat/loanterms/cmopiserv.h"

#include <algorithm>

#include "engine/collat/cmocollat.h"
#include "engine/lang/cmopars.h"
#include "engine/collat/loanterms/cmopiserv_int.h"

namespace {

// Two separate codes that happen to be equal: the first is the mode given to cm_pars_loan_months,
// the second the value kept in pi_gtpm_type.
enum { MODE_PREFUND = 4, GTPM_PREFUND = 4 };
// Keeps the prefund coupon above zero. A rate of 0.25 less a fee of 0.5 would be -0.25 and is
// stored as 1e-12.
constexpr double PREFUND_MIN_COUPON = 1e-12;

/* A term shifted by d; an unset one counts 0. */
void shift(int32_t &field, int d)
{
    // An unset field becomes a set one: shifted by 6 it holds 6, and the undo by -6 leaves 0, not
    // the unset mark.
    if (field == PI_NOT_SET_INT) field = 0;
    field += d;
}

bool tba_loan(const POOL_INFO *pip) { return pip->pi_loanattrp && pip->pi_loanattrp->loanattr_tba; }

/* AT [NET] rate: the coupon earned while the loan is prefunded. */
void pars_prefund_coupon(CMO *cmop, POOL_INFO *pip)
{
    // This field records how the rate was written: 0.0 without NET, 1e-12 with it.
    pip->pi_gtpm_param3 = 0.0;
    if (pars_maybe_word(cmop, "NET")) {
        pip->pi_gtpm_param3 = 1e-12;
        pip->pi_gtpm_init_coup = pars_dbl(cmop);
    } else {
        pip->pi_gtpm_init_coup = pars_dbl(cmop);
        if (pip->pi_coupon_type) {
            // The fee must be a real number before it is subtracted. A fee kept as a formula is
            // read back as -1e20, and taking that away would give a huge coupon, so the formula is
            // evaluated first. The result stays in pi_servfee, which counts as set from here on.
            if (pip->pi_servfee == PI_NOT_SET_DBL) {
                const EXPR e = pip->pi_servp ? pip->pi_servp->cmpiserv_expr_servfee : nullptr;
                pip->pi_servfee = e ? cm_eval_pool_expr_collatper(cmop, pip, nullptr, e, -1) : 0.0;
            }
            pip->pi_gtpm_init_coup -= pip->pi_servfee;
        }
    }
    pip->pi_gtpm_init_coup = std::max(pip->pi_gtpm_init_coup, PREFUND_MIN_COUPON);
}

} // namespace

// Settles two different lengths. cmpiserv_prefund_nmos is the months left from now; pi_gtpm_term
// is the months before the loan exists. With a deal age of 5, a term of 12 from issue leaves 7
// from now and a total of 12; a term of 7 counted from now gives the same pair.
void cm_pars_prefund(CMO *cmop, POOL_INFO *pip, int counted_from_now, int from_keyword, int level)
{
    const PARS_STATUS *ps = cmopars_ps(cmop);
    int n;
    if (from_keyword) {
        if (cmop->cmo_date_term_seen &&
            (ps->cmo_pars_state == CMO_PARS_CDI || cmop->cmo_user_instr_line || !cmop->cmo_real_collat))
            cm_piterm_raise(cmop, CM_ERRLEVEL_FATAL,
                            cmopars_fmt("For deal %.200s loan %s with loan terms in date format PREFUND/XPREFUND set "
                                        "too late. For proper date conversion PREFUND/XPREFUND should be set before "
                                        "first date format ( or before REMTERM:WALA field)",
                                        cm_deal_name(cmop), cm_pip_name(pip)));
        pars_maybe_word(cmop, "STAGE");
        int64_t date = 0;
        const int32_t m = cm_pars_loan_months(cmop, pip, MODE_PREFUND, &date);
        cm_set_loan_term(cmop, pip->pi_gtpm_term, m, (int32_t)PI_NOT_SET_INT, level, "PREFUND/XPREFUND");
        // Read back from the field rather than from m, so the steps below work with the term as
        // cm_set_loan_term left it.
        n = pip->pi_gtpm_term;
        /* An end date always counts from the deal's issue. */
        if (date) counted_from_now = 0;
    } else {
        n = pip->pi_servp ? pip->pi_servp->cmpiserv_prefund_nmos : 0;
    }
    if (n < 0) {
        if (cmopars_errlevel(cmop) > 9)
            cm_piterm_raise(cmop, CM_ERRLEVEL_MODERATE, cmopars_fmt("For deal %.200s loan %s negative PREFUND term ",
                                                                    cm_deal_name(cmop), cm_pip_name(pip)));
        // Applied at every error level; only the message depends on it.
        n = 0;
    }
    if (pip->pi_gtpm_type == GTPM_PREFUND) {
        // For such collateral a repeated term is reported at most when it differs. In the other
        // cases the repeat itself is fatal, with its own wording for a TBA loan.
        if (cmop->cmo_real_collat && ps->cmo_pars_state != CMO_PARS_CDI && !cmop->cmo_user_instr_line) {
            const bool old_update =
                ps->cmo_pars_state == CMO_PARS_CDU && cmop->cmo_pars_cdu_date < cmop->cmo_old_cdu_cutoff_date;
            const int L = old_update ? CM_ERRLEVEL_LIGHT : CM_ERRLEVEL_SERIOUS;
            if (cmopars_errlevel(cmop) >= L && pip->pi_servp && !counted_from_now &&
                pip->pi_servp->cmpiserv_prefund_nmos != n)
                cm_piterm_raise(cmop, L, cmopars_fmt("PREFUND term redefinition not allowed. (from %d to %d)",
                                                     pip->pi_servp->cmpiserv_prefund_nmos, n));
        } else if (tba_loan(pip)) {
            cm_piterm_raise(cmop, CM_ERRLEVEL_FATAL,
                            cmopars_fmt("PREFUND/XPREFUND keyword not allowed for TBA loan %s", cm_pip_name(pip)));
        } else {
            cm_piterm_raise(cmop, CM_ERRLEVEL_FATAL,
                            cmopars_fmt("PREFUND/XPREFUND keyword repeated for loan %s", cm_pip_name(pip)));
        }
    }
    pip->pi_gtpm_type = GTPM_PREFUND;
    const int g = cm_collat_deal_age(cmop);
    const int remaining = counted_from_now ? n : n - g;
    int total = counted_from_now ? g + n : n;
    // The prefund period is over, as with 12 months from issue at a deal age of 12. The type is
    // cleared again and both lengths become 0; no servicing record is made just to hold a zero.
    if (remaining <= 0) {
        pip->pi_gtpm_type = 0;
        total = 0;
        if (pip->pi_servp) pip->pi_servp->cmpiserv_prefund_nmos = 0;
    } else {
        CMO_PISERV_INFO *sp = cm_pip_servp(cmop, pip);
        sp->cmpiserv_flags |= PISERV_TERMS_GIVEN;
        sp->cmpiserv_prefund_nmos = remaining;
    }
    pip->pi_gtpm_term = cm_pi_prefund_nmos_pre_exist(cmop, pip, total);
    // The rate is read even when the period is over, so the cursor still moves past it.
    if (from_keyword && pars_maybe_word(cmop, "AT")) pars_prefund_coupon(cmop, pip);
}

// The two shifts work together. With 7 months left and a pi_gtpm_term of 12, a new loan of 360
// months goes to remterm 367, wala 0 - 7 + 12 = 5 and origterm 372, so remterm plus wala still
// equals origterm. An undo reverses this only if both lengths are unchanged since the first call.
void cm_adjust_pi_for_prefund(CMO *, POOL_INFO *pip, int undo)
{
    const int s = undo ? -1 : 1;
    const int p = pip->pi_servp ? pip->pi_servp->cmpiserv_prefund_nmos : 0;
    if (p > 0) {
        /* As seen now the loan matures p months later, is p months younger
        ** and resets p months later. */
        const int d = s * p;
        shift(pip->pi_remterm, d);
        shift(pip->pi_bv_remterm, d);
        shift(pip->pi_wala, -d);
        shift(pip->pi_wala_raw, -d);
        shift(pip->pi_wala_issue, -d);
        // Only the pool's first ARM record is shifted; the start months of later stages stay as
        // they are.
        if (PI_ARM *ap = pip->pi_armp) {
            shift(ap->arm_nmos_till_reset, d);
            shift(ap->arm_nmos_till_pmt_reset, d);
        }
    }
    if (pip->pi_gtpm_term > 0) {
        /* The months before the loan exists become part of its life. */
        const int d = s * pip->pi_gtpm_term;
        shift(pip->pi_origterm, d);
        shift(pip->pi_wala, d);
        shift(pip->pi_wala_raw, d);
        shift(pip->pi_wala_issue, d);
    }
}

// Months of the total that lie before the loan's start. A total of 12 gives 9 for a wala of 3, 12
// for a wala that is unset or negative, and 0 for a wala of 20. It uses pi_wala as it stands at
// the call, so a wala changed later doesn't update a stored result.
int cm_pi_prefund_nmos_pre_exist(CMO *, POOL_INFO *pip, int total)
{
    const int age = pip->pi_wala == PI_NOT_SET_INT ? 0 : std::max(0, (int)pip->pi_wala);
    return std::max(0, total - age);
}
