/*
** The deal functions of the group family (lcl_fcnnames_grp): collateral
** rates and margins averaged over groups by balance, master servicing
** fees, excess interest, loss accumulations and limits, collections,
** SHIFT% and SHIFTR%, group names and reinvestment income. Each argument
** names one group, as a number or as an expression argument (two slots).
*/
#include <cstdio>

#include "engine/groups/cmogroup_rates.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/records/groups/cmogrouptree.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "engine/symbols/cmosymbl_trblk.h"
#include "formula/parseval_int.h"

namespace {

// Evaluates one group function of a deal formula for a list of group arguments. cm_eval_fcn_grp
// turns the function number into a position in lcl_fcnnames_grp, which the enum values must match,
// gaps included. It then resolves each argument to a group number, applies the collateral and
// existence checks, and hands the number to one GrpCall that lives for the whole call. Functions
// that take several groups add into its value, and balance-weighted ones also add into its weight,
// so the division waits until the last argument is done.
enum {
    G_GROUPNO = 0, G_COLL_NETRATE = 1, G_COLL_GROSSRATE = 2, G_SHIFT = 3, G_SHIFTR = 4, G_COLL_NETMARGIN = 5,
    G_COLL_GROSSMARGIN = 6, G_COLL_NETRATE_MTGDUE = 7, G_COLL_MIN_RATE = 8, G_GROUP_NAME = 9,
    G_MASTER_SERV_RATE = 10, G_MASTER_SERV_AMT = 11, G_EXCESS_INT_RATE = 12, G_EXCESS_INT_AMT = 13,
    G_DELINQ_LOSS_ACCUM = 17, G_HAZARD_LOSS_ACCUM = 21, G_BANKRUPT_LOSS_ACCUM = 25, G_FRAUD_LOSS_ACCUM = 29,
    G_COLLECTION = 30, G_COLL_NET_LIFECAP = 31, G_COLL_END_NETRATE = 32, G_COLL_REMTERM = 33, G_HAZARD_LIMIT = 34,
    G_BANKRUPT_LIMIT = 35, G_FRAUD_LIMIT = 36, G_CF_REINV_INCOME = 37
};

// The functions that take exactly one group. Their cases in GrpCall::act assign value instead of
// adding to it, so a second group would overwrite the first; a new assigning case belongs in this
// list too.
bool is_single(int pos)
{
    switch (pos) {
    case G_GROUPNO: case G_SHIFT: case G_SHIFTR: case G_COLL_MIN_RATE: case G_GROUP_NAME: case G_MASTER_SERV_RATE:
    case G_MASTER_SERV_AMT: case G_COLL_NET_LIFECAP: case G_COLL_REMTERM: case G_HAZARD_LIMIT: case G_BANKRUPT_LIMIT:
    case G_FRAUD_LIMIT: case G_CF_REINV_INCOME: return true;
    default: return false;
    }
}

bool needs_collat(int pos)
{
    switch (pos) {
    case G_COLL_NETRATE: case G_COLL_GROSSRATE: case G_COLL_NETMARGIN: case G_COLL_GROSSMARGIN:
    case G_COLL_NETRATE_MTGDUE: case G_COLL_MIN_RATE: case G_MASTER_SERV_RATE: case G_MASTER_SERV_AMT:
    case G_EXCESS_INT_RATE: case G_EXCESS_INT_AMT: case G_COLL_NET_LIFECAP: case G_COLL_END_NETRATE:
    case G_COLL_REMTERM: return true;
    default: return false;
    }
}

/* Functions that answer for a group number without reading that group's
** record, or that look the group up themselves: the number itself, the
** shift fractions, the group's name, its end net rate, the reinvestment
** income and the collection account of group 0 (the deal's), the
** excess-interest amount, the master servicing rate and the minimum rate. */
bool answers_without_group(int pos, int g)
{
    switch (pos) {
    case G_GROUPNO: case G_SHIFT: case G_SHIFTR: case G_GROUP_NAME: case G_COLL_END_NETRATE: case G_EXCESS_INT_AMT:
    case G_MASTER_SERV_RATE: case G_COLL_MIN_RATE: return true;
    // For group 0 both functions read a figure of the deal itself. Another number needs a group
    // record and so goes through the existence check.
    case G_CF_REINV_INCOME: case G_COLLECTION: return g == 0;
    default: return false;
    }
}

int errchk(const CMO *cmop) { return cm_trblk_errchk(cmop); }

void guarded(CMO *cmop, int level, const char *msg)
{
    CmoCheck check(cmop, level);
    if (check.active()) cm_errdie(cmop, level, nullptr, msg, "", "");
}

GROUP *existing_group(CMO *cmop, int g)
{
    // Group numbers run up to and including cmo_max_groupno, and a slot within that range can
    // still be null. Both cases report the same error, and a caller that gets control back must
    // handle the null result.
    GROUP *gp = g >= 0 && g <= cmop->cmo_max_groupno && cmop->cmo_vgroupp ? cmop->cmo_vgroupp[g] : nullptr;
    if (!gp) cm_group_errdieno(cmop, g);
    return gp;
}

void need_master_fee(CMO *cmop)
{
    if (!cmop->cmo_has_master_service_fee && errchk(cmop) >= 0)
        guarded(cmop, CM_ERRLEVEL_FATAL, "! MASTER_SERVICING_FEE not yet defined");
}

/* The root-list rule of CF_REINV_INCOME for g above 0. */
bool rootlist_group(CMO *cmop, int g)
{
    const CLASS *root = cmop->cmo_root_classp;
    // A negative g is refused here, before it can index cmo_vgroupp below; group 0 was already
    // answered by cf_reinv_income.
    if (g < 0 || !root || root->class_distrib_class != 4) return false;
    // For this kind of root the test is parentage: the group's first parent must be the root
    // group. For other kinds it is the number alone, so with 3 subclasses groups 1 to 3 pass and
    // group 4 does not.
    if (cmop->cmo_root_group_kind == 5) {
        const GROUP *gp = g <= cmop->cmo_max_groupno && cmop->cmo_vgroupp ? cmop->cmo_vgroupp[g] : nullptr;
        return gp && gp->group_n_parents > 0 && gp->group_parentnos && cmop->cmo_root_groupp &&
               gp->group_parentnos[0] == cmop->cmo_root_groupp->group_no;
    }
    return g <= root->class_n_subclasses;
}

double cf_reinv_income(CMO *cmop, int g)
{
    if (g == 0) return cmop->cmo_cf_reinv_income;
    if (rootlist_group(cmop, g)) {
        const GROUP *gp = existing_group(cmop, g);
        return gp ? gp->group_reinv_income : 0.0;
    }
    // A deal that has a parent deal reports a non-rootlist group at a different checking level
    // than one without. Below that level the result is 0 with no message.
    const int level = cmop->cmo_parent_cmop ? CM_ERRLEVEL_EXTENDED : CM_ERRLEVEL_MODERATE;
    if (errchk(cmop) >= level) {
        char msg[160];
        snprintf(msg, sizeof msg, "CMOSYMBL: CF_REINV_INCOME(%d) not allowed because group %d is not a rootlist group",
                 g, g);
        guarded(cmop, level, msg);
    }
    return 0.0;
}

// Running state of one function call. While weighted is set, value holds the sum of balance times
// rate, not a rate, until cm_eval_fcn_grp divides it by weight.
struct GrpCall {
    CMO *cmop;
    EXPR exprp;
    int fcnno, pos;
    double value = 0.0, weight = 0.0;
    bool weighted = false;

    /* A rate of the balance-weighted average. */
    void rate(int g, int gross, int margin, int asof)
    {
        weighted = true;
        cmsymblfunc_coll_rate(cmop, g, gross, margin, asof, &value, &weight);
    }

    void act(int g, double arg)
    {
        switch (pos) {
        case G_GROUPNO: value = arg; break;
        case G_COLL_NETRATE:
        case G_COLL_GROSSRATE: {
            const int gross = pos == G_COLL_GROSSRATE;
            if (!cmop->cmo_use_unmodified_coupon_for_optint) {
                rate(g, gross, 0, 0);
                break;
            }
            // Same average as rate(), accumulated by hand. Balances of 100 at 6 and 300 at 8 give
            // value 3000 and weight 400, hence 7.5.
            weighted = true;
            const double w = cm_coll_prev_bal(cmop, g);
            value += w * cm_coll_rate_misc_lagmon(cmop, g, gross, 4, 0);
            weight += w;
            break;
        }
        case G_SHIFT: value = cm_shiftint_frac(cmop, g); break;
        case G_SHIFTR: value = cm_shiftint_reduce_pct_sched_val(cmop, g); break;
        case G_COLL_NETMARGIN: rate(g, 0, 1, 0); break;
        case G_COLL_GROSSMARGIN: rate(g, 1, 1, 0); break;
        case G_COLL_NETRATE_MTGDUE: rate(g, 0, 0, 1); break;
        case G_COLL_MIN_RATE: value = cm_coll_min_rate(cmop, g); break;
        case G_GROUP_NAME: {
            const GROUP *gp = existing_group(cmop, g);
            if (!gp) break;
            // A name starting with '@' is stored indirectly and is resolved by cm_longname; a null
            // result becomes an empty string.
            const char *name = gp->group_name[0] == '@' ? cm_longname(gp->group_name) : gp->group_name;
            value = cm_string_result(exprp, name ? name : "");
            break;
        }
        case G_MASTER_SERV_RATE:
            need_master_fee(cmop);
            value = cm_coll_masttrust_fee(cmop, g, 0, 1);
            break;
        case G_MASTER_SERV_AMT:
            need_master_fee(cmop);
            value = cmop->cmo_has_trustee_fee ? cm_coll_masttrust_fee(cmop, g, 1, 1) : cm_coll_i_misc(cmop, 14, g, 0);
            break;
        case G_EXCESS_INT_RATE: {
            weighted = true;
            const double w = cm_coll_prev_bal(cmop, g);
            // A group with a balance of 0.01 or less, or NaN, is left out of both sums, so it does
            // not dilute the average.
            if (!(w > 0.01)) break;
            value += w * cm_coll_excessint(cmop, g, 1);
            weight += w;
            break;
        }
        case G_EXCESS_INT_AMT: value += cm_coll_excessint(cmop, g, 0); break;
        case G_DELINQ_LOSS_ACCUM: {
            const EXPR_HEADER *h = expr_hdr(exprp);
            // The assignment is made before the read, so the function returns the accumulation as
            // it stands afterwards. With several groups listed, each one is assigned the same
            // value.
            if (h && (h->expr_flags & EXPR_FLAG_ASSIGN)) cm_set_coll_loss_accum(cmop, g, h->expr_assign_val);
            value += cm_coll_loss_accum(cmop, 0, g);
            break;
        }
        case G_HAZARD_LOSS_ACCUM: value += cm_coll_loss_accum(cmop, 1, g); break;
        case G_BANKRUPT_LOSS_ACCUM: value += cm_coll_loss_accum(cmop, 2, g); break;
        case G_FRAUD_LOSS_ACCUM: value += cm_coll_loss_accum(cmop, 3, g); break;
        case G_COLLECTION:
            value += g == 0 ? cmop->cmo_collection_acct : cm_grp_cash(cmop, g, nullptr);
            // The cap applies to the running total, not to each group. With 100 in the account and
            // groups holding 70 and 50, the total goes 70, 120, then 100.
            if (value > cmop->cmo_collection_acct) value = cmop->cmo_collection_acct;
            break;
        case G_COLL_NET_LIFECAP: value = cm_coll_rate_misc_lagmon(cmop, g, 0, 2, 0); break;
        case G_COLL_END_NETRATE: {
            const GROUP *gp = existing_group(cmop, g);
            if (!gp) break;
            // Only a non-ground group without a subset expression is reported; if the check stays
            // quiet, its rate is computed all the same.
            if (!cm_group_is_ground(gp) && !gp->group_subset_exprp && errchk(cmop) >= 1) {
                char msg[96];
                snprintf(msg, sizeof msg, "COLL_END_NETRATE for non-ground group %d is not supported", g);
                guarded(cmop, CM_ERRLEVEL_SERIOUS, msg);
            }
            rate(g, 0, 0, 2);
            break;
        }
        case G_COLL_REMTERM: value = cm_coll_rate_misc_lagmon(cmop, g, 0, 3, 0); break;
        case G_HAZARD_LIMIT: value = cm_coll_loss_limit(cmop, 1, g); break;
        case G_BANKRUPT_LIMIT: value = cm_coll_loss_limit(cmop, 2, g); break;
        case G_FRAUD_LIMIT: value = cm_coll_loss_limit(cmop, 3, g); break;
        case G_CF_REINV_INCOME: value = cf_reinv_income(cmop, g); break;
        default: value = 0.0; break; /* the retired names */
        }
    }
};

} // namespace

double cm_eval_fcn_grp(CMO *cmop, EXPR exprp, int fcnno, double *args, int nargs)
{
    const int pos = fcnno - cmop->cmo_fcn_start[CMO_FAMILY_GRP];
    // Must come before pos indexes lcl_fcnnames_grp. Positions in the enum's gaps pass this test
    // and end in act's default case, giving 0.
    if (pos < 0 || pos > G_CF_REINV_INCOME) {
        cm_trblk_bad_fcnno(cmop, fcnno);
        return 0.0;
    }
    cm_trblk_collat_sum_guard(cmop, lcl_fcnnames_grp[pos]);
    if (nargs <= 0 || !args) return 0.0;
    GrpCall call{cmop, exprp, fcnno, pos};
    for (int i = 0; i < nargs; i++) {
        int g;
        const double arg = args[i];
        bool have = true;
        if (arg == CM_BLK_EXPR_CODE && i + 1 >= nargs && is_single(pos)) {
            /* The marker without its expression: the count check says so. */
            i++;
            have = false;
            g = CM_BAD_DEAL_INT;
        } else if (arg == CM_BLK_EXPR_CODE) {
            // The marker and its expression fill two slots, so i moves on once more after the
            // evaluation. The lookup that follows is made only for its error, which also covers
            // functions that otherwise answer without a group.
            g = cm_eval_arg_expr(cmop, args, nargs, i);
            i++;
            existing_group(cmop, g);
        } else {
            g = cm_deal_int(arg);
        }
        // By now i is at the argument's last slot, so a single-group call must be at nargs - 1.
        // Two plain numbers stop at i = 0 and report a count of 2; a lone marker has moved i to
        // nargs and reports 0.
        if (is_single(pos) && i != nargs - 1) cmsym_args_chk(cmop, nargs - i, 1, 1, fcnno);
        if (!have) continue;
        // A nonzero collateral check ends the whole call with 0, dropping what earlier groups
        // added.
        if (needs_collat(pos) && cmsymbl_collat_check(cmop, -fcnno, 0)) return 0.0;
        /* A number that names no group gets the group error; where the
        ** level keeps it quiet, that group adds nothing rather than its
        ** record being read through a null pointer. */
        if (!answers_without_group(pos, g) && !existing_group(cmop, g)) continue;
        // GROUPNO returns this second argument, so an expression passes its evaluated number, not
        // the marker code, while a plain number passes unconverted.
        call.act(g, arg == CM_BLK_EXPR_CODE ? (double)g : arg);
    }
    // If no group carried any balance the average is 0, which also avoids dividing by zero.
    if (call.weighted) return call.weight > 1e-9 ? call.value / call.weight : 0.0;
    return call.value;
}
