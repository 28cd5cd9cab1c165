/*
** The doors of the tranche accounting the deal's readers reach: each calls
** the function the accounting registered (cmotranche_acct.h); a missing one
** is the engine's internal error.
*/
#include "engine/records/tranches/cmotranche_acct.h"

#include <string>

#include "engine/runtime/cmoerr.h"

namespace {

/* Zero until the accounting registers: constant-initialised, so no order
** of static initialisation between the files matters. */
CM_TRANCHE_ACCT_HOOKS acct_hooks;

// Shared failure path of the doors below. fn is the door's own name, not the hook's, so a null
// ta_get_coupon_val reads "Internal error: cm_get_coupon_val: no tranche accounting in the
// program".
[[noreturn]] void missing_hook(CMO *cmop, const char *fn)
{
    const std::string msg = std::string("Internal error: ") + fn + ": no tranche accounting in the program";
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
    // The function is declared noreturn, so control must not reach its closing brace; this second
    // call covers a return from cm_errdie.
    cm_dead_errdie(msg.c_str());
}

} // namespace

// Hands out the live table, not a copy, so a write through the pointer changes what the doors call
// next. The doors read it without a lock, so entries must be set before threads use them.
CM_TRANCHE_ACCT_HOOKS *cm_tranche_acct_hooks(void) { return &acct_hooks; }

double cm_get_coupon_val(CMO *cmop, BLOCK *blkp, int detect)
{
    // Tested on each call, not at startup: a program lacking one hook runs until that door is
    // used. Calling through the null pointer would be undefined behaviour.
    if (!acct_hooks.ta_get_coupon_val) missing_hook(cmop, "cm_get_coupon_val");
    return acct_hooks.ta_get_coupon_val(cmop, blkp, detect);
}

int64_t cm_get_bd_adj_accrue_enddate(CMO *cmop, BLOCK *blkp, int64_t paydate)
{
    if (!acct_hooks.ta_get_bd_adj_accrue_enddate) missing_hook(cmop, "cm_get_bd_adj_accrue_enddate");
    return acct_hooks.ta_get_bd_adj_accrue_enddate(cmop, blkp, paydate);
}

int cm_tranche_paid_down(CMO *cmop, TRANCHE *trp, int as_of_cdu)
{
    if (!acct_hooks.ta_tranche_paid_down) missing_hook(cmop, "cm_tranche_paid_down");
    return acct_hooks.ta_tranche_paid_down(cmop, trp, as_of_cdu);
}

// No parent deal is passed, so a missing hook is reported against the child. The door takes no
// lock itself; no_lock goes to the hook unchanged.
double cm_get_child_dskiofld_amt(CMO *child, int trancheno, int period, int field, int no_lock)
{
    if (!acct_hooks.ta_get_child_dskiofld_amt) missing_hook(child, "cm_get_child_dskiofld_amt");
    return acct_hooks.ta_get_child_dskiofld_amt(child, trancheno, period, field, no_lock);
}

// A strong definition elsewhere in the link replaces this whole body, hook check included.
__attribute__((weak)) int cmo_addl_check_block_paid_down(CMO *cmop, BLOCK *blkp, int check_balance, int ignore_formula)
{
    if (!acct_hooks.ta_block_paid_down_test) missing_hook(cmop, "cmo_addl_check_block_paid_down");
    return acct_hooks.ta_block_paid_down_test(cmop, blkp, check_balance, ignore_formula);
}

// The rate is in percent: 100000 at 6 for 30 days over 360 gives 500.
double cmo_calc_interest(CMO *cmop, double rate, const DAYCOUNT *dcp, int forced, int ndays, int64_t date, int period,
                         double balance)
{
    if (!acct_hooks.ta_calc_interest) missing_hook(cmop, "cmo_calc_interest");
    return acct_hooks.ta_calc_interest(cmop, rate, dcp, forced, ndays, date, period, balance);
}

int cm_count_block_ndays_accrue_int(CMO *cmop, BLOCK *blkp, int64_t paydate, int method, BUSINESSDAY *bdp, int mode)
{
    if (!acct_hooks.ta_count_block_ndays_accrue_int) missing_hook(cmop, "cm_count_block_ndays_accrue_int");
    return acct_hooks.ta_count_block_ndays_accrue_int(cmop, blkp, paydate, method, bdp, mode);
}

void cm_init_block_flags(CMO *cmop)
{
    if (!acct_hooks.ta_init_block_flags) missing_hook(cmop, "cm_init_block_flags");
    acct_hooks.ta_init_block_flags(cmop);
}

void pay_blocks_int(CMO *cmop, int flag)
{
    if (!acct_hooks.ta_pay_blocks_int) missing_hook(cmop, "pay_blocks_int");
    acct_hooks.ta_pay_blocks_int(cmop, flag);
}
