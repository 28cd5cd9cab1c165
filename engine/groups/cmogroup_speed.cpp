/*
** Collateral groups: the prepayment speed a group's collateral showed over
** its last months (PREPAY_SPEED), as an SMM, CPR, PSA or ABS figure in
** percent. One month comes from the group's amounts of the period; longer
** spans from the one speed that carries the group's loans from their
** balances then to their balances now. A run that writes update files
** reads the group's stored speeds instead.
*/
#include "engine/groups/cmogroup_rates.h"

#include <cmath>
#include <vector>

#include "engine/records/groups/cmomember.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/calcbridge/cmopi_to_mbs.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"

namespace {

void fatal(CMO *cmop, const char *msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", ""); }

void fatal_n(CMO *cmop, const char *msg, int n) { fatal(cmop, cmopars_fmt("%s (%d)", msg, n).c_str()); }

/* The pool's balance as the speed walk counts it. */
double pool_balance(const POOL_INFO *pip)
{
    if (pip->pi_origbal == 0.0 && pip->pi_category != 9) return pip->pi_factors[0];
    return pip->pi_origbal * pip->pi_factors[0];
}

/* The stored speeds of an update-file writing run. */
double vodoziz_speed(CMO *cmop, int groupno, int type, int n)
{
    GROUP *gp = cm_coll_group_or_die(cmop, groupno);
    const float *v = nullptr;
    if (type == 2)
        v = gp->group_cpr;
    else if (type == 3)
        v = gp->group_psa;
    else
        fatal(cmop, "PREP_SPEED: only CPR/PSA are supported in VODOZIZ");
    if (!v) fatal(cmop, "PREP_SPEED: null group_cpr/psa for VODOZIZ");
    static const int months[5] = {1, 3, 6, 9, 12};
    int slot = -1;
    for (int i = 0; i < 5; i++)
        if (months[i] == n) slot = i;
    if (slot < 0) fatal_n(cmop, "PREP_SPEED: only 1,3,6,9,12 month CPR/PSA supported in VODOZIZ", n);
    const int64_t pd = cmop->cmo_deal_paid_down_date;
    if (pd && (pd == 99999999 || pd <= cm_curper_to_deal_paydate(cmop, cmop->cmo_curper))) return 0.0;
    if (v[slot] == 99999.0f) fatal(cmop, "PREP_SPEED: cpr/psa not calculated in VODOZIZ");
    return (double)v[slot];
}

} // namespace

double cm_prep_amount_to_rate(CMO *cmop, int type, double amount, double balance)
{
    const double smm = balance >= 5e-5 ? amount / balance : 0.0;
    if (type == 1) return smm * 100.0;
    if (type == 2 || type == 3) {
        const double x = 1.0 - smm;
        const double cpr = x > 1e-12 ? 1.0 - std::pow(x, 12.0) : 1.0;
        return type == 2 ? cpr * 100.0 : cpr / 0.06 * 100.0;
    }
    fatal_n(cmop, "CM_PREP_AMOUNT_TO_RATE: only SMM/CPR/PSA prepay speeds are supported", type);
    return 0.0;
}

double cm_calc_preprate_irr(CMO *cmop, int groupno, int type, int n)
{
    if (cmop->cmo_first_period_prerun) return 0.0;
    const int endper = cmop->cmo_curper + 1 - cmop->cmo_start_curper;
    int startper = endper - n;
    if (startper < 0) startper = 0;

    /* The collected pools hold their balances of startper while the speed
    ** is solved; whatever happens, they get their current balances back. */
    std::vector<POOL_INFO *> pools;
    struct Restore {
        std::vector<POOL_INFO *> &pools;
        int endper;
        ~Restore()
        {
            for (POOL_INFO *pip : pools)
                if (pip) {
                    const CMO_PI_UTIL *up = pip->pi_internalp->piinternal_utilp;
                    if (endper < up->piinternalu_nvals) pip->pi_curbal = up->piinternalu_vbalance[endper];
                }
        }
    } restore{pools, endper};

    double total = 0.0;
    bool any_pool = false;
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
        any_pool = true;
        if (!cm_pool_is_in_group_collatper(cmop, pip, groupno, -1) || pool_balance(pip) < 0.0005) continue;
        if (!pip->pi_internalp) fatal(cmop, "PREPAY_SPEED:  NULL pi_internalp");
        const CMO_PI_UTIL *up = pip->pi_internalp->piinternal_utilp;
        if (!up) fatal(cmop, "PREPAY_SPEED:  NULL piinternal_utilp");
        if (!up->piinternalu_vbalance)
            fatal(cmop, "PREPAY_SPEED:  no piinternalu_vbalance to calculate prepay speed");
        /* Balances the loan does not have (a span beyond its vector) are
        ** refused rather than read past the vector. */
        if (endper >= up->piinternalu_nvals)
            fatal(cmop, "PREPAY_SPEED:  no piinternalu_vbalance to calculate prepay speed");
        pools.push_back(pip);
        pip->pi_curbal = up->piinternalu_vbalance[startper];
        total += up->piinternalu_vbalance[endper];
    }
    if (any_pool && total >= 0.0005) {
        pools.push_back(nullptr);
        const double r = cm_calc_pools_prep_rate(cmop, pools.data(), startper, endper, type, total);
        pools.pop_back();
        if (r == CM_PREP_RATE_UNSOLVED) fatal(cmop, "PREPAY_SPEED: result is BAD_CALC_RESULTS");
        return r;
    }
    /* No pools, or every pool paid off: the fixed speeds of a paid-off group. */
    switch (type) {
    case 1: return 1.0;
    case 2: return 100.0;
    case 3: return 50000.0;
    case 4: return 100.0;
    default: fatal_n(cmop, "CM_CALC_PREPRATE_IRR: only SMM/CPR/PSA prepay speeds are supported", type);
    }
    return 0.0;
}

double cm_coll_prepay_rate(CMO *cmop, int groupno, int type, int n)
{
    if (cmop->cmo_vodoziz_run) return vodoziz_speed(cmop, groupno, type, n);
    if (n == 1) {
        if (type == 1 || type == 2) {
            const double prepaid = cm_coll_p_misc(cmop, 1, groupno, 0);
            const double sched = cm_coll_p_misc(cmop, 0, groupno, 0);
            return cm_prep_amount_to_rate(cmop, type, prepaid, cm_coll_prev_bal(cmop, groupno) - sched);
        }
        if (type == 3) return cm_calc_preprate_irr(cmop, groupno, 3, 1);
        fatal_n(cmop, "PREP_SPEED: only SMM/CPR/PSA prepay speeds are supported", type);
        return 0.0;
    }
    if (n == 0) return 0.0;
    if (n < 0) {
        fatal_n(cmop, "PREP_SPEED: # of months to average prepay speed must be >= 0", n);
        return 0.0;
    }
    if (type >= 1 && type <= 4) return cm_calc_preprate_irr(cmop, groupno, type, n);
    fatal_n(cmop, "PREP_SPEED: only SMM/CPR/PSA/ABS prepay speeds are supported", type);
    return 0.0;
}
