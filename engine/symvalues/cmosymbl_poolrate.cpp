/*
** A loan's net or gross coupon rate, from its contract terms or for the
** period its calculator is projecting; the lease values of a
** whole-business asset (ASSET_LEASE, ASSET_NEXT_LEASE); the class argument
** of the class functions.
**
** A contract rate that is not known yet (-1e20) is resolved the first time
** it is needed and stored in the loan record: 0 first, then the value of
** the servicing record's formula, so that a formula referring to the rate
** itself sees 0. Pool-worker copies share the loan records of their main
** deal, so a copy resolves a rate under the main deal's thread lock; two
** workers never write one record at once, and none reads a half-resolved 0.
*/
#include <cstdio>
#include <cstring>

#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_special.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "engine/records/cmodisplay_name.h"

namespace {

constexpr double kUnknown = -1e20;
/* The loan kind whose host-served rates come from the coupon vector. */
constexpr unsigned char kHostRateKind = 13;

double resolved(CMO *cmop, POOL_INFO *pip, double *fieldp, EXPR formula)
{
    /* read under the lock too: an unlocked read could meet another
    ** worker's write */
    CmMainDealScope lock(cmop);
    if (*fieldp == kUnknown) {
        *fieldp = 0.0;
        if (formula) *fieldp = cm_eval_pool_expr_collatper(cmop, pip, nullptr, formula, -1);
    }
    return *fieldp;
}

bool is_marker(const POOL_INFO *pip) { return (const void *)pip->pi_cmop == (const void *)pip->pi_pnum; }
bool has_child_deal(const POOL_INFO *pip) { return pip->pi_cmop && !is_marker(pip); }

/* A loan the host took over whose rates the calculator's coupon vector
** carries. The options block has no option word yet, so the exception for
** a top deal's own marker assets (option bit 2 with a servicing count) never
** applies: a host-served marker asset always reads the vector. */
bool host_vector_rate(CMO *cmop, const POOL_INFO *pip)
{
    const CMO *top = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    if (!top->cmo_tree_has_ovrd_assets) return false;
    const CMO_PI_INTERNAL *ip = pip->pi_internalp;
    if (!ip || !ip->piinternal_ovrdp || !ip->piinternal_ovrdp->ovrd_ready) return false;
    if (!pip->pi_cmop) return pip->pi_category == kHostRateKind;
    return is_marker(pip);
}

double period_rate(CMO *cmop, POOL_INFO *pip, MB *mbp, MB_WORK *wp, int gross, int premod)
{
    const int p = wp->w_per;
    if (has_child_deal(pip) || host_vector_rate(cmop, pip))
        return mbp && mbp->mb_vcoupon && p >= 0 ? mbp->mb_vcoupon[p] : 0.0;
    const WAD *wadp = wp->w_wadp;
    /* the work record keeps no rate of its own before modification: the
    ** modification's cut is added back */
    double r = premod ? wp->w_grossrate + (wadp ? wadp->wad_rate_cut : 0.0) : wp->w_grossrate;
    if (wadp) r -= wadp->wad_int_reduce_rate;
    if (r < 0.0) r = 0.0;
    return gross ? r : r - wp->w_servrate;
}

} // namespace

double cm_eval_pool_rate(CMO *cmop, POOL_INFO *pip, MB *mbp, MB_WORK *wp, int gross, int premod)
{
    if (wp) return period_rate(cmop, pip, mbp, wp, gross, premod);
    CMO_PISERV_INFO *sp = pip->pi_servp;
    double n = resolved(cmop, pip, &pip->pi_coupon, sp ? sp->piserv_expr_grossrate : nullptr);
    auto servfee = [&] { return resolved(cmop, pip, &pip->pi_servfee, sp ? sp->cmpiserv_expr_servfee : nullptr); };
    if (premod && sp && sp->cmpiserv_unmod_pip && sp->cmpiserv_unmod_pip->pi_coupon != kUnknown) {
        const POOL_INFO *up = sp->cmpiserv_unmod_pip;
        double u = up->pi_coupon;
        if (up->pi_servfee != kUnknown) u += up->pi_servfee;
        n = u - servfee();
    }
    return gross ? n + servfee() : n;
}

/* ---- Leases of a whole-business asset ---- */

namespace {

enum { LEASE_IN_LEASE, LEASE_REMTERM, LEASE_REMOFFTERM, LEASE_ORIGTERM, LEASE_OFFTERM, LEASE_CURPMT };

[[noreturn]] void lease_fatal(CMO *cmop, const char *msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    cm_dead_errdie(msg);
}

const PI_WB_INCOME *find_income(CMO *cmop, const PI_WB *wb, const char *name, const char *f, const char *id)
{
    const PI_WB_INCOME *found = nullptr;
    char msg[600];
    for (const PI_WB_INCOME *ip = wb->wb_incomes; ip; ip = ip->inc_next) {
        const bool match = name ? ip->inc_name && strcmp(ip->inc_name, name) == 0 : ip->inc_kind == 2;
        if (!match) continue;
        if (found) {
            if (name)
                snprintf(msg, sizeof msg, "%s error: income name \"%.200s\" duplicated for asset - (%.100s)", f, name, id);
            else
                snprintf(msg, sizeof msg, "%s error: multiple LEASE income for asset - (%.100s)", f, id);
            lease_fatal(cmop, msg);
        }
        found = ip;
    }
    if (found && name && found->inc_kind != 2) {
        snprintf(msg, sizeof msg, "%s error: income \"%.200s\" is not LEASE for asset - (%.100s)", f, name, id);
        lease_fatal(cmop, msg);
    }
    return found;
}

double static_lease(const PI_WB_LEASE *t, int selector)
{
    switch (selector) {
    case LEASE_IN_LEASE: return t->lease_remterm >= 0 ? 1.0 : 0.0;
    case LEASE_REMTERM: return t->lease_remterm;
    case LEASE_REMOFFTERM: return t->lease_remterm + t->lease_offterm;
    case LEASE_ORIGTERM: return t->lease_origterm;
    case LEASE_OFFTERM: return t->lease_offterm;
    case LEASE_CURPMT: return t->lease_curpmt;
    default: return 0.0;
    }
}

double next_lease(CMO *cmop, POOL_INFO *pip, MB *mbp, const PI_WB_LEASE *t, int selector)
{
    switch (selector) {
    case LEASE_IN_LEASE: return 0.0;
    case LEASE_REMTERM:
    case LEASE_ORIGTERM: return t->lease_origterm;
    case LEASE_REMOFFTERM:
    case LEASE_OFFTERM: return t->lease_offterm;
    case LEASE_CURPMT: {
        /* without a calculator block there is no survival factor: 0 */
        if (!t->lease_pmt_expr || !mbp || !mbp->mb_workp) return 0.0;
        const double v = cm_eval_pool_expr_collatper(cmop, pip, mbp, t->lease_pmt_expr, -1);
        return v * mbp->mb_workp->w_bal_mult;
    }
    default: return 0.0;
    }
}

/* The lease in force during a run, at period p: its end period and its
** rent as the run computed them; the rent scales with the survival factor
** at the start of the period. A rent not computed yet counts as 0. */
double run_lease(const PI_WB_LEASE *t, int p, const WAD *wadp, int selector)
{
    const int e = t->lease_end_per;
    switch (selector) {
    case LEASE_IN_LEASE: return p <= e ? 1.0 : 0.0;
    case LEASE_REMTERM: return p < e ? e - p : 0.0;
    case LEASE_REMOFFTERM: return p <= e ? t->lease_offterm : e + t->lease_offterm - p;
    case LEASE_ORIGTERM: return t->lease_origterm;
    case LEASE_OFFTERM: return t->lease_offterm;
    case LEASE_CURPMT: return (t->lease_pmt > 0.0 ? t->lease_pmt : 0.0) * (wadp ? wadp->wad_bal_mult : 1.0);
    default: return 0.0;
    }
}

} // namespace

double cm_eval_asset_lease_fcn(CMO *cmop, const char *name, int selector, int next)
{
    const char *f = next ? "ASSET_NEXT_LEASE" : "ASSET_LEASE";
    char msg[600];
    auto *pip = (POOL_INFO *)cmop->cmo_cur_pip;
    if (!pip) {
        snprintf(msg, sizeof msg, "%s can be used only in collateral-context expressions.", f);
        CmoCheck check(cmop, CM_ERRLEVEL_FATAL);
        if (check.active()) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        return 0.0;
    }
    MB *mbp = cmop->cmo_pool_mbp;
    const char *id = pip->pi_pnum;
    const PI_WB *wb = pip->pi_servp ? (const PI_WB *)pip->pi_servp->cmpiserv_wbp : nullptr;
    if (!wb || !wb->wb_incomes) {
        snprintf(msg, sizeof msg, "%s can only be used on WB asset - (%.100s)", f, id);
        lease_fatal(cmop, msg);
    }
    const PI_WB_INCOME *ip = find_income(cmop, wb, name, f, id);
    if (!ip) {
        if (cmop->cmo_vodoziz_run) return 0.0;
        if (name)
            snprintf(msg, sizeof msg, "%s error: income \"%.200s\" for asset not found - (%.100s)", f, name, id);
        else
            snprintf(msg, sizeof msg, "%s error: LEASE income for asset not found - (%.100s)", f, id);
        lease_fatal(cmop, msg);
    }
    /* during a run the lease in force starts the chain the run follows */
    const MB_WORK *wp = mbp ? mbp->mb_workp : nullptr;
    const PI_WB_LEASE *node = wp && ip->inc_cur_lease ? ip->inc_cur_lease : cm_wb_leases_in_force(ip);
    if (!node) return 0.0;
    if (next) {
        for (const PI_WB_LEASE *lp = node->lease_next; lp; lp = lp->lease_next)
            if (lp->lease_origterm != 0) {
                node = lp;
                break;
            }
        return next_lease(cmop, pip, mbp, node, selector);
    }
    if (wp) return run_lease(node, wp->w_per, wp->w_wadp, selector);
    return static_lease(node, selector);
}

/* ---- Class arguments of the class functions ---- */

CLASS *cmsymbl_class_chk(CMO *cmop, int n, int fcnno)
{
    CLASS *classp = nullptr;
    BLOCK *bp = nullptr;
    if (n < 0) {
        const int c = -n;
        if (c <= 0 || c > cmop->cmo_nclasses) {
            cm_class_errdieno(cmop, c);
            return nullptr;
        }
        classp = cmo_classno_p(cmop, c);
    } else {
        bp = cmo_blockno_p(cmop, n);
        if (!bp) return nullptr;
        classp = bp->pb_classp;
    }
    if (classp) return classp;
    CmoCheck check(cmop, CM_ERRLEVEL_FATAL);
    if (!check.active()) return nullptr;
    const char *fname =
        cmop->cmo_fcnnames && fcnno >= 0 && fcnno < cmop->cmo_nfcnnames ? cmop->cmo_fcnnames[fcnno] : "?";
    char msg[800];
    if (n < 0)
        snprintf(msg, sizeof msg, "%s() expects class# (or class's block#) but arg was %d", fname, n);
    else
        snprintf(msg, sizeof msg, "For deal %.200s  %s() used for block %s which is not in the class tree ",
                 cmop->cmo_dealname ? cmop->cmo_dealname : "", fname, dbgname_from_blockno(cmop, n));
    lease_fatal(cmop, msg);
}
