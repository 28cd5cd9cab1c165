/*
** The period services of credit enhancements and of writeups and paybacks:
** on a deal without credit enhancements, class trees or writedowns they
** have nothing to do; the rest raises "<function>: not yet supported".
*/
#include "engine/accounting/cmoacct_period.h"

#include "engine/load/cmorecords.h"
#include "engine/records/cmotranche.h"

/* ---- Credit enhancements ---- */

int cm_credit_ignore_for(CMO *cmop, CREDIT_ENHANCEMENT *credp, int)
{
    if (!credp) return 0; /* no credit: nothing to ignore */
    cm_not_yet_supported(cmop, "cm_credit_ignore_for");
    return 0;
}

/* Weak: the waterfall-report tests put a double in its place. */
__attribute__((weak)) double cm_credit_available(CMO *cmop, CREDIT_ENHANCEMENT *, int)
{
    cm_not_yet_supported(cmop, "cm_credit_available");
    return 0;
}

double cm_credit_available_for_credsupp(CMO *cmop, CREDIT_ENHANCEMENT *, int)
{
    cm_not_yet_supported(cmop, "cm_credit_available_for_credsupp");
    return 0;
}

double cm_credit_balance_cap(CMO *cmop, CREDIT_ENHANCEMENT *)
{
    cm_not_yet_supported(cmop, "cm_credit_balance_cap");
    return 1e16;
}

void cm_excess_credit_balance(CMO *cmop, CREDIT_ENHANCEMENT *, int)
{
    cm_not_yet_supported(cmop, "cm_excess_credit_balance");
}

void cm_draw_excess_credit(CMO *cmop, CREDIT_ENHANCEMENT *, int, double)
{
    cm_not_yet_supported(cmop, "cm_draw_excess_credit");
}

void cm_credit_closeout(CMO *cmop)
{
    if (cmop->cmo_ncredits > 0) cm_not_yet_supported(cmop, "cm_credit_closeout");
}

int cm_update_cred_blkp(CMO *cmop, CREDIT_ENHANCEMENT *)
{
    cm_not_yet_supported(cmop, "cm_update_cred_blkp");
    return 0;
}

double cm_calc_credit_net_claim(CMO *cmop, CREDIT_ENHANCEMENT *, double, double, double)
{
    cm_not_yet_supported(cmop, "cm_calc_credit_net_claim");
    return 0;
}

void cm_calc_hedge_shortfall(CMO *cmop, struct HEDGE *) { cm_not_yet_supported(cmop, "cm_calc_hedge_shortfall"); }

void cm_resetg_collat_credit(CMO *cmop, int, int, int)
{
    if (cmop->cmo_ncredits > 0) cm_not_yet_supported(cmop, "cm_resetg_collat_credit");
}

/* ---- Writeups, paybacks and unrealised writedowns ---- */

double cm_writeup_class(CMO *cmop, CLASS *, double *, void *, double *, double)
{
    cm_not_yet_supported(cmop, "cm_writeup_class");
    return 0;
}

void cm_writeup_subclass_prorata(CMO *cmop, CLASS *, double *, void *, double *)
{
    cm_not_yet_supported(cmop, "cm_writeup_subclass_prorata");
}

void cm_payback_classes(CMO *cmop, CLASS *, double *) { cm_not_yet_supported(cmop, "cm_payback_classes"); }

/* A block without writedowns keeps an accumulation of 0. */
void cm_update_blk_unrealized_writedown(CMO *cmop, BLOCK *blkp, double accum, double adjust)
{
    if (accum != 0 || adjust != 0 || blkp->pb_auw != 0)
        cm_not_yet_supported(cmop, "cm_update_blk_unrealized_writedown");
}
