/*
** Class-support and CDO-test functions of the exp family: SUB_SHARE,
** ENTITLED_PRINCPMT (counts the classes allocated principal in the period),
** SUPPORT_PCT and ORIG_SUPPORT_PCT sum the subordination shares, the
** current and the original support percentages of a list of classes; CDOTEST reads a group's
** CDO test value of the period (both read on the main deal of a pool-worker
** copy); CDOTEST_WAVG_WITH_IDL hands its four names to the weighted-average
** computation over reference tables.
**
** The four names of CDOTEST_WAVG_WITH_IDL come from deal text and name
** tables that are opened as files: a name that could leave the table
** directory ("/", a backslash or "..") is refused.
*/
#include <cstdio>
#include <cstring>

#include "engine/collat/cmocollat_later.h"
#include "engine/lang/cmodeclare.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_frame.h"

namespace {

constexpr double kNotAvailable = 9999999.0;
/* Principal below half a cent is no principal a class is entitled to. */
constexpr double kEntitledPrincipal = 0.005;

} // namespace

double cm_eval_sub_share_fcn(CMO *cmop, int fcnno, const double *args, int nargs)
{
    CmMainDealScope scope(cmop);
    CMO *dp = scope.deal();
    double sum = 0.0;
    for (int i = 0; i < nargs; i++)
        if (const CLASS *cp = cmsymbl_class_chk(dp, cm_deal_int(args[i]), fcnno)) sum += cp->class_sub_share;
    return sum;
}

/* ENTITLED_PRINCPMT: how many of the classes listed are entitled to
** principal in the period, a class being entitled when the period's
** allocation gave it principal (what it is due after the allocation
** waterfall, by CALCULATE or by the tip of the tree: a subordinate class
** locked out while its seniors take everything counts as not entitled;
** the allocation starts each period at 0). The same class listed twice
** counts twice. */
double cm_eval_entitled_princpmt_fcn(CMO *cmop, int fcnno, const double *args, int nargs)
{
    CmMainDealScope scope(cmop);
    CMO *dp = scope.deal();
    double sum = 0.0;
    for (int i = 0; i < nargs; i++)
        if (const CLASS *cp = cmsymbl_class_chk(dp, cm_deal_int(args[i]), fcnno))
            sum += cp->class_alloc_in >= kEntitledPrincipal ? 1.0 : 0.0;
    return sum;
}

/* The class-tree support percentage of variant 0 (at issue) or 2 (now). */
enum { CS_AT_ISSUE = 0, CS_NOW = 2 };

double cm_eval_support_pct_fcn(CMO *cmop, int fcnno, const double *args, int nargs)
{
    CmMainDealScope scope(cmop);
    CMO *dp = scope.deal();
    double sum = 0.0;
    for (int i = 0; i < nargs; i++) {
        const CLASS *cp = cmsymbl_class_chk(dp, cm_deal_int(args[i]), fcnno);
        if (!cp) continue;
        sum += cp->class_cs_pct[CS_NOW];
        /* the coupon analysis looks whether a formula reads liability figures */
        if (dp->cmo_liab_use_marker <= 0) dp->cmo_liab_use_marker = 1;
    }
    return sum;
}

/* ORIG_SUPPORT_PCT reads the deal it is called for: the figures at issue
** are the same on a pool worker's copy. */
double cm_eval_orig_support_pct_fcn(CMO *cmop, int fcnno, const double *args, int nargs)
{
    double sum = 0.0;
    for (int i = 0; i < nargs; i++)
        if (const CLASS *cp = cmsymbl_class_chk(cmop, cm_deal_int(args[i]), fcnno)) sum += cp->class_cs_pct[CS_AT_ISSUE];
    return sum;
}

double cm_eval_cdotest_fcn(CMO *cmop, int fcnno, const double *args, int nargs)
{
    if (nargs < 1 || nargs > 2) {
        cmsym_args_chk(cmop, nargs, 1, 2, fcnno);
        if (nargs < 1) return 0.0;
    }
    CmMainDealScope scope(cmop);
    CMO *dp = scope.deal();
    const int g = nargs > 1 ? cm_deal_int(args[1]) : 0;
    GROUP *gp = g >= 0 && g <= dp->cmo_max_groupno && dp->cmo_vgroupp ? dp->cmo_vgroupp[g] : nullptr;
    if (!gp) {
        cm_group_errdieno(dp, g);
        return kNotAvailable;
    }
    const CDOTEST_SLOT *sp = cm_group_cdotestp(dp, gp, cm_deal_int(args[0]), 1, 0);
    return sp && sp->cdot_computed == 1 ? sp->cdot_value : kNotAvailable;
}

double cm_eval_cdotest_wavg_with_idl_fcn(CMO *cmop, EXPR exprp, int fcnno, const double *args, int nargs)
{
    if (nargs < 4 || nargs > 6) {
        cmsym_args_chk(cmop, nargs, 4, 6, fcnno);
        if (nargs < 4) return 0.0;
    }
    const char *texts[4] = {};
    for (int i = 0; i < 4; i++) {
        texts[i] = cm_arg_string(exprp, args[i]);
        if (!texts[i]) {
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "All args to CDOTEST_WAVG_WITH_IDL() must be string", "", "");
            return 0.0;
        }
    }
    for (const char *t : texts) {
        if (strchr(t, '/') || strchr(t, '\\') || strstr(t, "..")) {
            char msg[300];
            snprintf(msg, sizeof msg, "CDOTEST_WAVG_WITH_IDL(): table or field name \"%.200s\" must not name a path", t);
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
            return 0.0;
        }
    }
    const int g = nargs >= 5 ? cm_deal_int(args[4]) : 0;
    EXPR weightp = nullptr;
    if (nargs == 6) {
        const int idx = cm_deal_int(args[5]);
        if (idx < 1 || idx > cmop->cmo_n_arg_exprs || !cmop->cmo_arg_exprs) {
            char msg[96];
            snprintf(msg, sizeof msg, "CMOSYMBL: bad argument expression# %d", idx);
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
            return 0.0;
        }
        weightp = cmop->cmo_arg_exprs[idx];
    }
    return cm_cdotest_calc_wavg_rate_with_tbl(cmop, g, -1, texts[0], texts[1], texts[2], texts[3], weightp, nullptr);
}
