/*
** Prepayment speeds implied by reported balances: the one speed that
** carries a set of pools from one period's balances to a later total. The
** solvers run a light conversion of each pool into the deal's scratch
** calculator block instead of the full pool conversion; they share that
** one block, so they never run at the same time on one deal.
*/
#include "engine/calcbridge/cmopi_to_mbs.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/calc/mbsnewton.h"
#include "engine/calcbridge/cmopi_to_mbs_ppc.h"
#include "engine/collat/cmocollat.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/records/cmotolerance.h"
#include "engine/runtime/cmoerr.h"

/* What the objective needs: the pools run from startper to endper. */
struct PoolsPrepRate {
    CMO *cmop;
    MB *mbp;
    int startper, endper;
    int final_pass;
    POOL_INFO **pools; /* ended by NULL */
};

namespace {

[[noreturn]] void fatal(CMO *cmop, const std::string &msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
    cm_dead_errdie(msg.c_str());
}

MB *scratch_block(CMO *cmop)
{
    if (!cmop->cmo_temp_mbp) cmop->cmo_temp_mbp = cmo_temp_mb_alloc(cmop);
    return cmop->cmo_temp_mbp;
}

double objective(void *ctxp, double x) { return cm__do_pools_prep_rate((PoolsPrepRate *)ctxp, x); }

} // namespace

void cm_initpcpmbp(CMO *, MB *mbp)
{
    mbp->mb_freq = 12;
    mbp->mb_months_to_pay = 0;
    mbp->mb_pay_month_offset = 0;
    mbp->mb_amort_start_age = 0;
    mbp->mb_curper = 0;
    mbp->mb_rate_vects = 0;
    mbp->mb_n_penalties = 0;
    mbp->mb_user_1per_fcn = nullptr;
    mbp->mb_user_arg1 = nullptr;
    mbp->mb_user_arg2 = nullptr;
}

void *cm_pip2pcpmbp(CMO *cmop, MB *mbp, POOL_INFO *pip, int shift)
{
    mbp->mb_net_coupon = pip->pi_coupon;
    mbp->mb_serv_fee = pip->pi_servfee;
    mbp->mb_init_pmt = pip->pi_curpmt;
    mbp->mb_int_pct = pip->pi_pct_int;
    mbp->mb_prin_pct = pip->pi_pct_princ;
    mbp->mb_balloon_age = (int16_t)(pip->pi_balloon > 0 ? pip->pi_balloon : 0);
    mbp->mb_balance = pip->pi_curbal;
    mbp->mb_gpm_type = 0;
    mbp->mb_gpm_nper = 0;

    if (pip->pi_noamort_mos > 0) mbp->mb_amort_start_age = (int16_t)(pip->pi_noamort_mos + 1);
    else mbp->mb_amort_start_age = (int16_t)(pip->pi_amort_type == 2 ? 9999 : 0);

    /* The age moves by the shift; an age the pool states outweighs the one
    ** its terms give, and the original term follows so that the remaining
    ** term stays. Ages not set (-999) leave the terms' age. */
    const int origterm = pip->pi_origterm == PI_NOT_SET_INT ? 0 : pip->pi_origterm;
    const int remterm = pip->pi_remterm == PI_NOT_SET_INT ? 0 : pip->pi_remterm;
    int orig = origterm;
    int age = (int16_t)(shift - remterm + origterm);
    const int loan_age = std::max(pip->pi_wala, pip->pi_wala_raw) + shift;
    if (loan_age >= 1) {
        orig = loan_age + orig - age;
        age = loan_age;
    } else if (age < 0) {
        orig += -age;
        age = 0;
    }
    mbp->mb_orig_term = (int16_t)orig;
    mbp->mb_age = (int16_t)age;
    mbp->mb_wala = (int16_t)(loan_age >= 1 ? loan_age : CMBS_AGE_NOT_SET);
    mbp->mb_prep_age = CMBS_AGE_NOT_SET;
    /* The block's curve for its speed code (the pool's group curve for PPC,
    ** none for the plain speeds), refilled so that a curve left by another
    ** pool or another code is never run. */
    mbp->mb_ppcp =
        cmo_ppc_to_mbppc(cmop, pip, (MBPPC *)mbp->mb_ppcp, &mbp->mb_speed_type, &mbp->mb_speed, mbp->mb_vspeeds);
    return mbp->mb_ppcp;
}

double cm__do_pools_prep_rate(PoolsPrepRate *ctxp, double speed)
{
    const int n = ctxp->endper - ctxp->startper;
    MB *mbp = ctxp->mbp;
    double total = 0.0;
    for (POOL_INFO **pp = ctxp->pools; *pp; ++pp) {
        POOL_INFO *pip = *pp;
        cm_pip2pcpmbp(ctxp->cmop, mbp, pip, ctxp->startper);
        mbp->mb_speed = speed;
        mbp->mb_restart = 1;
        const int ran = n <= mbp->mb_nper + 20 ? cmbs__calcflows_limited(mbp, mbp->mb_nper + 20, n) : -1;
        const double bal = ran >= n ? mbp->mb_vbalance[n] : 0.0;
        total += bal;
        if (ctxp->final_pass) pip->pi_factors[2] = pip->pi_origbal > 0.0 ? bal / pip->pi_origbal : 0.0;
    }
    return total;
}

double cm_calc_pools_prep_rate(CMO *cmop, POOL_INFO **pools, int startper, int endper, int type, double total)
{
    if (endper <= startper) fatal(cmop, "CM_CALC_POOLS_PREP_RATE:  endper <= startper");
    double start, lo, hi, tol;
    switch (type) {
    case 1: start = 1.0, lo = -100.0, hi = 100.0, tol = 0.001; break;
    case 2: case 4: case 6: start = 12.0, lo = -100.0, hi = 100.0, tol = 0.001; break;
    case 3: case 5: case 7: start = 200.0, lo = -50000.0, hi = 50000.0, tol = 0.1; break;
    default:
        cm_errdieno(cmop, "CM_CALC_POOLS_PREP_RATE:  only SMM/CPR/PSA prepay speeds are supported", type);
        cm_dead_errdie("CM_CALC_POOLS_PREP_RATE: speed type");
    }
    const double deal_tol = cm_deal_tolerance_val(cmop, TOL_PREPAY_SPEED);
    if (deal_tol > 0.0) tol = deal_tol / 10.0;

    MB *mbp = scratch_block(cmop);
    cm_initpcpmbp(cmop, mbp);
    mbp->mb_speed_type = (unsigned char)type;
    PoolsPrepRate ctx{cmop, mbp, startper, endper, 0, pools};
    const double root = mbs__newton(&ctx, objective, start, total, lo, hi, tol, 0.0);
    ctx.final_pass = 1;
    (void)cm__do_pools_prep_rate(&ctx, root);
    return root;
}

double cm_calc_prep_rate(CMO *cmop, POOL_INFO *pip, int months_back, int type, double start_balance)
{
    MB *mbp = scratch_block(cmop);
    cm_initpcpmbp(cmop, mbp);
    cm_pip2pcpmbp(cmop, mbp, pip, -months_back);
    mbp->mb_balance = start_balance;
    const double r = cmbs__balprepay(mbp, months_back + mbp->mb_age, type, pip->pi_curbal);
    return r == CMOSTATS_NA ? 0.0 : r;
}
