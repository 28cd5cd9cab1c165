/*
** Buying and selling collateral from inside a payment-to-payment run: the
** host calls these from its one-period information callback. The trades
** themselves are the rule interpreter's (engine/waterfall/cmorules_trade.h).
*/
#include <cstdio>

#include "engine/api/cmoi_colledit.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/groups/cmogrouptree.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/waterfall/cmorules_trade.h"
#include "engine/reftab/cmocurrency.h"

namespace {

void fatal(CMO *cmop, const char *msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", ""); }

} // namespace

// Shared gate for buying and selling, run before either changes any state. Being inside the
// callback is not enough: the deal's current date must also equal the date the callback was
// entered for. The caller's name goes into the message text.
void cmoi_check_buy_sell_collat(CMO *cmop, const char *caller)
{
    char msg[300];
    if (!cmop->cmo_in_info_1period_fcn || cmop->cmo_curdate != cmop->cmo_info_1period_date) {
        snprintf(msg, sizeof msg, "%s could be called only within qelm_info_1period_fcn() ", caller);
        fatal(cmop, msg);
    }
    if (!cmop->cmo_pmt_to_pmt_prepay_fcn) {
        snprintf(msg, sizeof msg,
                 "%s could be called only in pmt-to-pmt mode. For timeseries mode set qelm_cashflows_force_conv2pmt "
                 "flag ",
                 caller);
        fatal(cmop, msg);
    }
}

int cmoi_sell_collat(CMO *cmop, RBC_INFO *listp, int sell_type, double amt1, double amt2)
{
    cmoi_check_buy_sell_collat(cmop, "QELM_SELL_COLLAT");
    int kind = 0;
    // Maps the host's sell type to the interpreter's kind, 1 or 2; any other type is raised as
    // fatal. The two amounts pass through unchecked.
    if (sell_type == SELLTO_COLL) kind = 1;
    else if (sell_type == SELLTO_COLL_PRINC_AMT) kind = 2;
    else fatal(cmop, "QELM_SELL_COLLAT supports only SELLTO_COLL and SELLTO_COLL_PRINC_AMT sell_collat_type ");
    return cmo_sell_collat_rbc_list(cmop, listp, kind, amt1, amt2);
}

int cmoi_buy_collat(CMO *cmop, RBC_INFO *listp, int fund_from_type, int fund_from_groupno, double amount)
{
    char msg[300];
    /* 1 */
    cmoi_check_buy_sell_collat(cmop, "QELM_BUY_COLLAT");
    // An end date of zero or less means no limit, and a purchase on the end date itself still
    // passes.
    if (cmop->cmo_buy_collat_end_date > 0 && cmop->cmo_curdate > cmop->cmo_buy_collat_end_date) {
        snprintf(msg, sizeof msg, "QELM_BUY_COLLAT should not be called after qelm_buy_collat_end_date %ld",
                 (long)cmop->cmo_buy_collat_end_date);
        fatal(cmop, msg);
    }
    /* 2 */
    GROUP *fundp = cm_groupp(cmop, fund_from_groupno);
    if (!fundp) cm_group_errdieno(cmop, fund_from_groupno);
    // The null test comes first so that cm_group_is_ground is not handed a missing group.
    if (!fundp || !cm_group_is_ground(fundp)) {
        snprintf(msg, sizeof msg, "QELM_BUY_COLLAT fund_from_groupno %d is not a ground group  ", fund_from_groupno);
        fatal(cmop, msg);
    }
    /* 3 */
    static const int kFunding[4] = {2, 0, 1, 4};
    // The range check must precede the table lookup, which has four entries: type 0 gives 2, type
    // 3 gives 4.
    if (fund_from_type < 0 || fund_from_type > 3) {
        snprintf(msg, sizeof msg, "QELM_BUY_COLLAT incorrect fund_from_type %d", fund_from_type);
        fatal(cmop, msg);
    }
    const int funding = kFunding[fund_from_type];
    /* 4 */
    bool all_hold = listp != nullptr;
    // One entry other than RBC_HOLD clears the flag, and an empty list starts with it false, so a
    // positive amount is refused only for a non-empty list made up wholly of holds.
    for (RBC_INFO *r = listp; r; r = r->rbc_next)
        if (r->rbc_pip_type != RBC_HOLD) all_hold = false;
    if (all_hold && amount > 0) {
        snprintf(msg, sizeof msg, "QELM_BUY_COLLAT with all RBC_HOLD: buy_collat_amt (%f) should be 0", amount);
        fatal(cmop, msg);
    }
    /* 5 */
    const double frac = cmop->cmo_n_currency_ids > 0 ? cm_group_currency_convert_frac_collatper(
                                                           cmop, fundp, cm_coll_group_or_die(cmop, 0), cmop->cmo_collat_per)
                                                     : 1.0;
    // The account moves only at pay step marks 1 and 4, by the converted amount: 1000 at a
    // fraction of 0.5 takes off 500.
    if (cmop->cmo_pay_step_mark == 1 || cmop->cmo_pay_step_mark == 4) cmop->cmo_collection_acct -= amount * frac;
    /* 6, 7 */
    RECOLLAT_AMTS taken{};
    // The funding group is charged the amount before conversion, unlike the account and the
    // totals.
    taken.ra_princ_cash = amount;
    taken.ra_funded = amount;
    cm_update_groups_after_recollat(cmop, funding, fund_from_groupno, nullptr, &taken);
    cmo_buy_collat_rbc_list(cmop, listp, 1, nullptr, fund_from_groupno, nullptr, 0.0, amount);
    /* 8 */
    cmop->cmo_buy_collat_totals[0] += amount * frac;
    cmop->cmo_buy_collat_totals[1] += amount * frac;
    return 0;
}
