/*
** The period payment's calls into the host's cash-flow scenario features,
** through the work their modules register, and the groups' account
** amounts.
*/
#include "engine/period/cmopay_holdback.h"

#include <cstdio>
#include <cstring>

#include "engine/calc/cmbs.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"

/* Zero-initialised before any registration runs, so the order of static
** initialisation between files does not matter. */
static CM_PAY_CCP_HOLDBACK_FCN cm_pay_ccp_holdback_hook;
static CM_PAY_DEAL_FCN cm_pay_addlcfs_hook;
static CM_PAY_DEAL_FCN cm_pay_account_holdbacks_hook;
static CM_PAY_DEAL_FCN cm_pay_release_holdbacks_hook;
static CM_PAY_LEDGER_XFER_FCN cm_pay_ledger_xfer_hook;

void cm_pay_set_holdback_hooks(CM_PAY_CCP_HOLDBACK_FCN ccp, CM_PAY_DEAL_FCN addlcfs, CM_PAY_DEAL_FCN account,
                               CM_PAY_DEAL_FCN release_all)
{
    cm_pay_ccp_holdback_hook = ccp;
    cm_pay_addlcfs_hook = addlcfs;
    cm_pay_account_holdbacks_hook = account;
    cm_pay_release_holdbacks_hook = release_all;
}

void cm_pay_set_ledger_xfer_hook(CM_PAY_LEDGER_XFER_FCN fcn) { cm_pay_ledger_xfer_hook = fcn; }

int cm_handle_ccp_holdback(CMO *cmop, int step, void *optredeemp)
{
    return cm_pay_ccp_holdback_hook ? cm_pay_ccp_holdback_hook(cmop, step, optredeemp) : 0;
}

void cm_handle_group_addlcfs_all(CMO *cmop)
{
    if (cm_pay_addlcfs_hook) cm_pay_addlcfs_hook(cmop);
}

void cm_handle_account_holdbacks(CMO *cmop)
{
    if (cm_pay_account_holdbacks_hook) cm_pay_account_holdbacks_hook(cmop);
}

void cm_cleanup_release_account_holdbacks(CMO *cmop)
{
    if (cm_pay_release_holdbacks_hook) cm_pay_release_holdbacks_hook(cmop);
}

void cm_handle_ledger_xfer_fcast(CMO *cmop, int step)
{
    if (cm_pay_ledger_xfer_hook) cm_pay_ledger_xfer_hook(cmop, step);
}

/* ---- Account amounts ---- */

namespace {

bool is_xrs_holdback_group(const GROUP *gp) { return strcmp(gp->group_name, "XRS_HOLDBACK") == 0; }

[[noreturn]] void broken(CMO *cmop, const char *what)
{
    char msg[300];
    snprintf(msg, sizeof msg, "Internal error: %s", what);
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    cm_dead_errdie(msg);
}

/* An XRS pseudo group drawn by a subset expression. */
bool is_xrs_subset_group(const GROUP *gp)
{
    return (gp->group_is_pseudo == 2 || gp->group_is_pseudo == 3) && gp->group_subset_exprp;
}

/* The strip of the ground group a holdback or XRS subset group stands for:
** the ground group is the one it lists, the strip the one of the same band
** as the group's own single strip. */
XRS *parent_strip(CMO *cmop, const GROUP *gp)
{
    if (gp->group_nmembers < 1 || !gp->group_members || gp->group_n_xrs < 1 || !gp->group_v_xrsp ||
        !gp->group_v_xrsp[0])
        broken(cmop, "holdback group without its ground group's strip");
    const GROUP *ground = cm_coll_group_or_die(cmop, gp->group_members[0]);
    const int band = gp->group_v_xrsp[0]->xrs_xrsno;
    for (int i = 0; ground->group_v_xrsp && i < ground->group_n_xrs; i++) {
        XRS *xp = ground->group_v_xrsp[i];
        if (xp && xp->xrs_xrsno == band) return xp;
    }
    broken(cmop, "holdback group without its ground group's strip");
}

void add_at(CMO *cmop, double *v, int per, double x)
{
    if (v && per >= 0 && per <= cmop->cmo_max_cf_vectsize) v[per] += x;
}

double *strip_vect(CMO *cmop, XRS *xp, int kind, int per)
{
    if (!xp->xrs_vwtsum[kind] || per < 0 || per >= xp->xrs_nvals) {
        char what[100];
        snprintf(what, sizeof what, "groupp->group_v_xrsp [ith_xrs]->xrs_vwtsum[ %d ]", kind);
        broken(cmop, what);
    }
    return &xp->xrs_vwtsum[kind][per];
}

} // namespace

double cm_get_acct_amt(CMO *cmop, int account, GROUP *groupp, int deep)
{
    if (deep && groupp->group_skip_calc == 2) return 0.0;
    if (deep && groupp->group_skip_calc == 3) {
        if (groupp->group_subset_exprp || !groupp->group_members) return 0.0;
        double sum = 0.0;
        for (int i = 0; i < groupp->group_nmembers; i++)
            sum += cm_get_acct_amt(cmop, account, cm_coll_group_or_die(cmop, groupp->group_members[i]), deep);
        return sum;
    }
    if (is_xrs_holdback_group(groupp)) {
        if (account != 2) return 0.0;
        return *strip_vect(cmop, parent_strip(cmop, groupp), 2, cmop->cmo_collatper);
    }
    if (account == 1) return cm_coll_int(cmop, groupp->group_no, 0);
    if (account == 2) return cm_coll_princ(cmop, groupp->group_no, 0);
    return 0.0;
}

void cm_addto_acct_amt(double held, double remainder, CMO *cmop, int account, GROUP *groupp, int per, int flag)
{
    MB *mbp = &groupp->group_mb;
    if (account == 1) {
        add_at(cmop, mbp->mb_vinterest, per, held);
        add_at(cmop, mbp->mb_vcashflow, per, held);
        return;
    }
    if (account != 2) return;
    if (flag && (is_xrs_holdback_group(groupp) || is_xrs_subset_group(groupp))) {
        XRS *xp = parent_strip(cmop, groupp);
        /* Held principal is collected principal of the strip (total and
        ** unscheduled); the remainder is never paid: a loss. */
        double *tot = strip_vect(cmop, xp, 2, per);
        double *unsched = strip_vect(cmop, xp, 1, per);
        double *loss = strip_vect(cmop, xp, 3, per);
        double *net_loss = strip_vect(cmop, xp, 5, per);
        *tot += held;
        *unsched += held;
        *loss += remainder;
        *net_loss += remainder;
    }
    add_at(cmop, mbp->mb_vprincipal, per, held);
    add_at(cmop, mbp->mb_vcashflow, per, held);
    add_at(cmop, mbp->mb_vlossprincipal, per, remainder);
}
