/*
** The information functions of the exp family: ABS_SUMMARY_INFO (an item
** of the deal's ABS summary information, from the host's hook when it
** supplies one, else from the deal's records), OPTREDEEM (facts about an
** optional redemption), TREAS (the Treasury rate for the term from the
** current date to a date) and AGGINFO (the host's aggregate loan figures).
*/
#include <cstdio>

#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmoinfo.h"
#include "engine/period/cmopay_optredeem.h"
#include "engine/records/cmoabsi.h"
#include "engine/reftab/cmoratecrv.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/qelm_types.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "engine/symbols/cmosymbl_pv.h"
#include "engine/symbols/cmosymbl_trblk.h"
#include "sys/compdate.h"

namespace {

/* The second argument's "WK1" and the "not given" entity. */
constexpr int kLatest = -888;
// OPTREDEEM also takes this value for an absent third argument, so an omitted flag can't be
// mistaken for 1.
constexpr int kNoEntity = -999;

// The second argument of OPTREDEEM carries these numbers, from 0 for OPTR_EXCDATE to 6 for
// OPTR_PARTIAL. A name inserted in the middle would shift what the later codes select.
enum { OPTR_EXCDATE, OPTR_PRICE_P, OPTR_PRICE_I, OPTR_REDEEMABLE, OPTR_FIRST_DATE, OPTR_FULLY_EXCDATE, OPTR_PARTIAL };

} // namespace

// The argument is not the value itself but the number of an expression in cmo_arg_exprs, counted
// from 1. The expression is evaluated afresh at each call, so a caller that moves the deal's
// current period between two calls can get two different results.
double cm_pv_arg_value(CMO *cmop, double v)
{
    const int n = cm_deal_int(v);
    if (n < 1 || n > cmop->cmo_n_arg_exprs || !cmop->cmo_arg_exprs) {
        char msg[96];
        snprintf(msg, sizeof msg, "CMOSYMBL: bad argument expression# %d", n);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        cm_dead_errdie(msg);
    }
    return cm_eval_expr(cmop, cmop->cmo_arg_exprs[n]);
}

double cm_eval_abs_summary_info_fcn(CMO *cmop, int fcnno, const double *args, int nargs)
{
    cmsym_args_chk(cmop, nargs, 1, 3, fcnno);
    if (nargs < 1 || !args) return 0.0;
    const int item = cm_deal_int(args[0]);
    int entity = -1;
    // The request for the latest value can arrive as the third argument or, below, in place of the
    // entity.
    bool latest = nargs > 2 && cm_deal_int(args[2]) == kLatest;
    if (nargs > 1) {
        const int n = cm_deal_int(args[1]);
        if (n == kNoEntity) {
            entity = -1;
        } else if (n == kLatest) {
            entity = -1;
            latest = true;
        } else if (n < 0) {
            // A negative number other than the two markers names the entity by its absolute value
            // and skips the from-one adjustment: -5 gives entity 5. CM_BAD_DEAL_INT is passed on
            // as it is instead of being negated.
            entity = n == CM_BAD_DEAL_INT ? n : -n;
        } else {
            const CMOENV *envp = cm_cmoenvp(cmop);
            if (!envp || !envp->cmoenv_abssumidp) return 0.0;
            const auto *table = static_cast<const ABSSUMID_IDL *>(envp->cmoenv_abssumidp);
            // Formulas count the entities of credit items from 1 and the lookup counts them from
            // 0, so entity 3 of such an item is looked up as 2. For other items, or an item
            // outside the table, 3 stays 3.
            const bool from_one =
                item >= 0 && item < envp->cmoenv_n_abssumid && table[item].abssumid_applicable_to == ABSI_APPLY_CREDIT;
            entity = from_one ? n - 1 : n;
        }
    }
    /* The host gives its hook to the top deal. */
    const CMO *topp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    // Once a hook is set its answer is final: the deal's own records are not consulted, even when
    // it returns 0.
    if (topp->cmo_absi_hook) {
        CmoCallbackFrame frame(cmop);
        const double v = topp->cmo_absi_hook(topp->cmo_absi_hook_ctx, item, entity, latest ? 1 : 0);
        frame.done();
        return v;
    }
    const ABS_SUMMARY_INFO *r = cm_find_abs_summary_info(cmop, nullptr, item, entity, 1);
    if (!r) return 0.0;
    // Other data types have no numeric reading here and give 0.
    if (r->absi_datatype != 0 && r->absi_datatype != 1) return 0.0;
    return r->absi_value_is_int ? (double)r->absi_value.i : r->absi_value.d;
}

double cm_eval_optredeem_fcn(CMO *cmop, int fcnno, const double *args, int nargs)
{
    cmsym_args_chk(cmop, nargs, 2, 3, fcnno);
    if (nargs < 2 || !args) return 0.0;
    CmMainDealScope scope(cmop);
    CMO *dealp = scope.deal();
    const int v = nargs > 2 ? cm_deal_int(args[2]) : kNoEntity;
    OPTREDEEM *optrp = cm_optrno_to_optrp(dealp, cm_deal_int(args[0]));
    if (!optrp) return 0.0;
    // A negative subtype marks a redemption that is named but not yet fully declared. It evaluates
    // to 0, and the error is raised only when the deal's check level is above 0.
    if (optrp->optr_subtype < 0) {
        if (cm_trblk_errchk(dealp) > 0) {
            CmoCheck check(dealp, CM_ERRLEVEL_SERIOUS);
            if (check.active()) {
                char msg[96];
                snprintf(msg, sizeof msg, "OPTREDEEM(\"%s\",...) evaluated before fully declared", optrp->optr_name);
                cm_errdie(dealp, CM_ERRLEVEL_SERIOUS, nullptr, msg, "", "");
            }
        }
        return 0.0;
    }
    const bool exercised = optrp->optr_excdate_partial > 0, fully = optrp->optr_excdate_full > 0;
    switch (cm_deal_int(args[1])) {
    case OPTR_EXCDATE: return (double)optrp->optr_excdate_partial;
    case OPTR_PRICE_P: return optrp->optr_price_p_paid;
    case OPTR_PRICE_I: return optrp->optr_price_i_paid;
    case OPTR_REDEEMABLE: {
        // A redemption exercised in part but not in full counts as redeemable without running the
        // test again.
        if (exercised && !fully) return 1.0;
        int without_condition = 0;
        // One call yields both answers: the return value honours the additional condition, and
        // without_condition receives the result that ignores it. A third argument of 1 picks the
        // latter.
        const int r = cm_optredeem_can_redeem(dealp, optrp, nullptr, &without_condition);
        return v == 1 ? (double)without_condition : (double)r;
    }
    case OPTR_FIRST_DATE: {
        /* The first date the run found the redemption redeemable, with its
        ** additional condition or, under IGNORE_ADDITIONAL_CONDITION,
        ** without it. */
        const int64_t d = v == 1 ? optrp->optr_first_redeemable_nocond_date : optrp->optr_first_redeemable_date;
        // With no such date yet the result is 99999999, which is larger than any yyyymmdd date, so
        // a formula comparing dates sees it as still in the future.
        return d > 0 ? (double)d : 99999999.0;
    }
    case OPTR_FULLY_EXCDATE: return (double)optrp->optr_excdate_full;
    case OPTR_PARTIAL: return exercised && !fully ? 1.0 : 0.0;
    default: return 0.0;
    }
}

double cm_eval_treas_fcn(CMO *cmop, int fcnno, const double *args, int nargs)
{
    cmsym_args_chk(cmop, nargs, 2, 2, fcnno);
    if (cmsymbl_collat_check(cmop, -fcnno, 0)) return 0.0;
    if (nargs < 2 || !args) return 0.0;
    // The date is given as an expression number and evaluated here, while the rounding type in the
    // last argument is a plain number.
    const int64_t d = (int64_t)cm_pv_arg_value(cmop, args[0]);
    if (!valid_yyyymmdd_format(d)) {
        CmoCheck check(cmop, CM_ERRLEVEL_FATAL);
        if (check.active()) {
            char msg[112];
            snprintf(msg, sizeof msg, "TREAS(%ld,..) function has incorrect date (required YYYYMMDD format).", (long)d);
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        }
    }
    const int round_type = cm_deal_int(args[nargs - 1]);
    CmMainDealScope scope(cmop);
    CMO *dealp = scope.deal();
    // The term is in whole months: from 20240115 to 20340115 it is 120.
    const double months = (double)modiff_yyyymmdd(d, dealp->cmo_curdate);
    // The period passed on counts from 1, so the deal's first period gives 1 and the one after it
    // 2.
    return cmo_get_treas_rate(dealp, dealp->cmo_curper - dealp->cmo_first_curper + 1, round_type, nullptr, months);
}

double cm_eval_agginfo_fcn(CMO *cmop, int fcnno, const double *args, int nargs)
{
    cmsym_args_chk(cmop, nargs, 1, 2, fcnno);
    if (nargs < 1 || !args) return 0.0;
    const int item = cm_deal_int(args[0]);
    const int group = nargs > 1 ? cm_deal_int(args[1]) : 0;
    const QELM *qp = cmop->cmo_assoc_qelmp;
    if (!qp || !qp->qelm_agginfo) return 0.0;
    // The first entry matching both item and group wins. An omitted group means group 0, and no
    // match gives 0.
    for (int i = 0; i < qp->qelm_n_agginfo; i++) {
        const QELM_AGGINFO &e = qp->qelm_agginfo[i];
        if (e.agg_item == item && e.agg_group == group) return e.agg_value;
    }
    return 0.0;
}
