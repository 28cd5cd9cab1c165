/*
** The values of the current loan that LOAN, POOL and ASSET read, and the
** loan's own month that CURMONTH gives inside a loan formula.
**
** cmo_eval_pool_symnames finds the current loan and its calculator block,
** refuses calls outside a collateral context, hands the per-period names
** (1 .. 57) to cmo_eval_simple_pool_symnames and dispatches the other
** names to the file of their group. The steps the rows share (guards,
** near-zero snapping, the contributed-amount factor, the initial survival
** factor) live here too. Nothing is allocated.
*/
#include <cmath>
#include <cstdio>

#include "engine/reftab/cmocurrency.h"
#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_loan.h"

namespace {

const char *symname(int sym)
{
    if (sym == LS_CURMONTH) return "CURMONTH";
    return sym >= 0 && sym < CMO_N_POOL_SYMNAMES ? cmo_pool_symnames[sym] : "?";
}

const char *fcnname(CMO *cmop, int fcnno)
{
    return cmop->cmo_fcnnames && fcnno >= 0 && fcnno < CMO_N_FCNNAMES && cmop->cmo_fcnnames[fcnno]
               ? cmop->cmo_fcnnames[fcnno]
               : "LOAN";
}

/* The host's script evaluation runs on the deal, or, for a deal that is
** its own matriarch while threads are active, on the thread's top deal. */
bool script_eval_on(CMO *cmop)
{
    if (cm_thread_on(cmop) && cmop->cmo_where_is_matriarch == cmop && cm_thread_ctrl_active(cmop)) {
        CMO *topp = cm_thread_get_thread_top_cmop(cmop);
        if (topp) return topp->cmo_script_eval != 0;
    }
    return cmop->cmo_script_eval != 0;
}

/* A raise of level 10 inside the check bracket; it returns when the
** deal's level admits no such check. */
void moderate(CMO *cmop, const char *fmt, int sym)
{
    CmoCheck check(cmop, CM_ERRLEVEL_MODERATE);
    if (!check.active()) return;
    char msg[512];
    snprintf(msg, sizeof msg, fmt, cmop->cmo_dealname, symname(sym));
    cm_errdie(cmop, CM_ERRLEVEL_MODERATE, nullptr, msg, "", "");
}

bool is_reremic(const POOL_INFO *pip) { return pip->pi_cmop != nullptr; }

/* The loan's own month: its age at the deal's start plus the period, moved
** on by the months the collateral has aged past the loan's entry. */
double loan_curmonth(const LOANSYM_CTX *cp)
{
    POOL_INFO *pip = cp->ls_pip;
    const int a = cm_cur_age_at_pars(cp->ls_cmop, pip) + cp->ls_per;
    if (is_reremic(pip)) return a;
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    const int elapsed = sp ? sp->cmpiserv_prefund_nmos : 0;
    int entry;
    if (!cp->ls_run) {
        if (pip->pi_gtpm_type == PI_GTPM_PREFUND && elapsed > 0) return a + elapsed;
        if (pip->pi_entry_age == PI_NOT_SET_INT) pip->pi_entry_age = 0;
        entry = pip->pi_entry_age;
    } else {
        if (cp->ls_wp->w_prefund_per > 0) return a + elapsed;
        entry = cp->ls_wp->w_entry_age;
    }
    const int d = cp->ls_cmop->cmo_collat_deal_age - entry;
    return d > 0 ? a + d : a;
}

/* A group of the deal by number, through the bad-group raise. */
GROUP *group_of(CMO *cmop, int n)
{
    if (n < 0 || n > cmop->cmo_max_groupno || !cmop->cmo_vgroupp || !cmop->cmo_vgroupp[n])
        return (GROUP *)cm_group_errdieno(cmop, n);
    return cmop->cmo_vgroupp[n];
}

} // namespace

void cm_loansym_ctx(CMO *cmop, int sym, int contributed, POOL_INFO *pip, MB *mbp, LOANSYM_CTX *cp)
{
    cp->ls_cmop = cmop;
    cp->ls_exprp = nullptr;
    cp->ls_pip = pip;
    cp->ls_sym = sym;
    cp->ls_contributed = contributed;
    /* The deal's calculator block and its work record outlive the
    ** projections; the block projects a loan while the loan step has linked
    ** the per-loan record to its work record, and only then is it current. */
    cp->ls_run = mbp && mbp->mb_workp && mbp->mb_workp->w_wadp && !script_eval_on(cmop);
    cp->ls_mbp = cp->ls_run ? mbp : nullptr;
    cp->ls_wp = cp->ls_run ? mbp->mb_workp : nullptr;
    cp->ls_wadp = cp->ls_wp ? cp->ls_wp->w_wadp : nullptr;
    cp->ls_per = cp->ls_run ? cp->ls_wp->w_per : 0;
}

double cm_loansym_snap(CMO *cmop, double v, int cls)
{
    if (std::isnan(v)) return v;
    const double t = cmop->cmo_near_zero_tol;
    if (t > 0.0) return std::fabs(v) < t ? 0.0 : v;
    const double b = cls == LS_SNAP_BALANCE ? 0.0005 : 0.00005;
    return v > -b && v < b ? 0.0 : v;
}

double cm_loansym_currency_frac(CMO *cmop, const POOL_INFO *pip)
{
    /* the deal converts collateral currencies when it refers to several */
    if (cmop->cmo_currency_id >= 0) return 1.0;
    GROUP *gp = group_of(cmop, pip->pi_groupno);
    GROUP *g0 = group_of(cmop, 0);
    return gp && g0 ? cm_group_currency_convert_frac_collatper(cmop, gp, g0, cmop->cmo_collat_per) : 1.0;
}

double cm_loansym_contrib_factor(CMO *cmop, const POOL_INFO *pip, int cls)
{
    if (cls == LS_CONTRIB_NONE) return 1.0;
    double f = 1.0;
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    if (cmop->cmo_has_special_swap_positions && sp) {
        f = sp->cmpiserv_ref_kind == 0 ? 1.0 : sp->cmpiserv_ref_kind == 2 ? -1.0 : 0.0;
        if (sp->cmpiserv_currency) f *= sp->cmpiserv_swap_rate;
    }
    f *= cm_loansym_currency_frac(cmop, pip);
    if (cls == LS_CONTRIB_FULL) f *= pip->pi_pct_princ * 0.01;
    if (cls == LS_CONTRIB_IO) f *= pip->pi_pct_int * 0.01;
    return f;
}

double cm_loansym_init_surv(const POOL_INFO *pip, double v)
{
    if (!pip->pi_servp) return v;
    const double f = pip->pi_servp->cmpiserv_init_surv_factor;
    if (f == 1.0) return v;
    if (f == 0.0) return 0.0;
    return v / f;
}

double cm_loansym_defaulted_part(const MB_WORK *wp)
{
    if (wp->w_no_pipeline_info == 1) return 0.0;
    double v = wp->w_def_pipeline + wp->w_delinq_bal;
    if (wp->w_forb_has_b) v += wp->w_forb_b + wp->w_forb_liq_b;
    return v;
}

double cm_loansym_surv_quot(double amount, double surv) { return surv < 1e-9 ? 0.0 : amount / surv; }

void cm_loansym_define_collat_guard(const LOANSYM_CTX *cp)
{
    if (cp->ls_run || !is_reremic(cp->ls_pip)) return;
    moderate(cp->ls_cmop, "For deal %.200s, LOAN(\"%s\") in DEFINE COLLAT is not valid for re-remic collateral ",
             cp->ls_sym);
}

void cm_loansym_sell_collat_guard(const LOANSYM_CTX *cp)
{
    if (!cp->ls_cmop->cmo_sell_collat_eval) return;
    moderate(cp->ls_cmop, "For deal %.200s, LOAN(\"%s\") is not supported in expression for \"pay: SELL_COLLAT\" ",
             cp->ls_sym);
}

double cmo_eval_pool_symnames(CMO *cmop, EXPR exprp, int fcnno, int contributed, int sym, const double *args, int nargs)
{
    auto *pip = (POOL_INFO *)cmop->cmo_cur_pip;
    if (!pip) {
        CmoCheck check(cmop, CM_ERRLEVEL_FATAL);
        if (check.active()) {
            char msg[512];
            snprintf(msg, sizeof msg, "%s(\"%s\") can be used only in collateral-context expressions.",
                     fcnname(cmop, fcnno), symname(sym));
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        }
        return 0.0;
    }
    if (sym >= 0 && sym < LS_SIMPLE_END && nargs <= 0)
        return cmo_eval_simple_pool_symnames(cmop, sym, contributed, pip, cmop->cmo_pool_mbp);
    LOANSYM_CTX c;
    cm_loansym_ctx(cmop, sym, contributed, pip, cmop->cmo_pool_mbp, &c);
    c.ls_exprp = exprp;
    if (sym == LS_CURMONTH) return loan_curmonth(&c);
    if (sym > LS_SIMPLE_END && sym < CMO_N_POOL_SYMNAMES) {
        int done = 0;
        double v = cmsymbl_loan_perf_value(&c, args, nargs, &done);
        if (done) return v;
        v = cmsymbl_loan_strip_value(&c, args, nargs, &done);
        if (done) return v;
        v = cmsymbl_loan_calendar_value(&c, args, nargs, &done);
        if (done) return v;
        return cmsymbl_loan_term_value(&c, args, nargs);
    }
    if (sym >= LS_FORB_AMT && sym <= LS_PREV_FORB_ACCUM) {
        int done = 0;
        const double v = cmsymbl_loan_perf_value(&c, args, nargs, &done);
        if (done) return v;
    }
    if (sym >= 0 && sym < LS_SIMPLE_END)
        return cmo_eval_simple_pool_symnames(cmop, sym, contributed, pip, cmop->cmo_pool_mbp);
    CmoCheck check(cmop, CM_ERRLEVEL_FATAL);
    if (check.active()) {
        char msg[64];
        snprintf(msg, sizeof msg, "Bad LOAN()/POOL() argument %d", sym);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    }
    return 0.0;
}
