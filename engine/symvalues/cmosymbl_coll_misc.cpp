/*
** The group functions of deal formulas that read one component of a
** collateral group in the current period: XRS_FRAC (the share of a
** principal component that goes to one excess-servicing strip),
** COLL_P_MISC and COLL_I_MISC (a principal or interest component, which a
** formula may also set), and AVG_COLL (a group's loan-status amounts
** averaged over history months).
**
** The values come from the group accessors; a pool worker's copy reads
** them on the main deal (CmMainDealScope), while an assignment and its
** group lookup stay on the copy.
*/
#include <climits>
#include <cstdio>

#include "engine/groups/cmogroup_vect.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "engine/symbols/cmosymbl_trblk.h"
#include "formula/parseval_int.h"

namespace {

/* Component names, for the messages of a refused assignment. */
const char *const kPrincNames[] = {"SCHEDULED",          "PREPAID",      "PRINC_TOT", "LIQUIDATED",
                                   "RECOVERED",          "NET_LOSS",     "COLL_BAL",  "COLL_ENDBAL",
                                   "EXCESS_SUB_AMT",     "CUSTOM",       "DRAWS",     "PRIORITY_RECOVERED",
                                   "REC_PREVLOSS",       "FC_PROFIT",    "LOSS_PREVLIQ", "EXCESS_P_CARVEOUT"};
const char *const kIntNames[] = {"TOTAL",   "COUPON",   "SHORTFALLS", "PREPAYPENALTY_POINTS", "PREPAYPENALTY_YM",
                                 "PREPAYPENALTY", "TOTSHORT", "NEGAM", "DEFERINT", "DEFINTBAL",
                                 "ACCRUED_UNPAID_INT", "LOSSINT", "BLNEXTFEE", "EXCESS_I_CARVEOUT",
                                 "MASTTRUST_FEE", "FLOAT"};
constexpr int kNComponents = 16;

/* COLL_I_MISC's COUPON, and its variant that asks for the coupon before
** loan modifications. */
constexpr int kIntCoupon = 1;
constexpr int kIntCouponUnmodified = 129;

/* AVG_COLL's averaging types. */
enum { AVG_PMT = 1, AVG_BAL = 2, AVG_RATE = 3, AVG_ACTBAL = 4, AVG_PREVRATE = 5, AVG_XRSBAL = 6 };
constexpr double kNotAvailable = 9999999.0;
constexpr double kBalanceSnap = 0.00005;

const char *component_name(const char *const *names, int kind)
{
    if (kind == kIntCouponUnmodified) kind = kIntCoupon;
    return kind >= 0 && kind < kNComponents ? names[kind] : "?";
}

/* The collateral-use marker: raised from 0 or less to 1, a positive mark stays. */
void mark_coll_use(CMO *cmop)
{
    if (cmop->cmo_coll_use_marker <= 0) cmop->cmo_coll_use_marker = 1;
}

void fatal(CMO *cmop, const char *msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", ""); }

void guarded(CMO *cmop, int level, const char *msg)
{
    CmoCheck check(cmop, level);
    if (check.active()) cm_errdie(cmop, level, nullptr, msg, "", "");
}

bool assigning(EXPR exprp, double *valuep)
{
    const EXPR_HEADER *h = expr_hdr(exprp);
    if (!h || !(h->expr_flags & EXPR_FLAG_ASSIGN)) return false;
    *valuep = h->expr_assign_val;
    return true;
}

int strip_count(const GROUP *gp) { return gp->group_n_xrs > 0 ? gp->group_n_xrs : 0; }

/* The group argument of COLL_P_MISC and COLL_I_MISC: none (group 0), a
** number, or BLK_EXPR with the expression that gives it. */
int misc_group(CMO *cmop, const double *args, int nargs)
{
    if (nargs < 2) return 0;
    if (args[1] == CM_BLK_EXPR_CODE) return cm_eval_arg_expr(cmop, args, nargs, 1);
    return cm_deal_int(args[1]);
}

/*
** A PNOTE group's flows are its notes' once the period engine has updated
** them for the period: before that, or for a group whose notes are not all
** associated with tranches, reading it is reported (the function goes on
** with the group's own vectors).
*/
void pnote_check(CMO *cmop, const GROUP *gp, const char *fname)
{
    if (!gp->group_pnote_names || cm_trblk_errchk(cmop) <= 9) return;
    if (cmop->cmo_pnote_cfs_updated && gp->group_fully_associated > 0) return;
    char msg[CMOERR_MSGBUF_SIZE];
    if (gp->group_name[0] == '\0')
        snprintf(msg, sizeof msg, "PNOTE group #%d is not allowed in %s() function", gp->group_no, fname);
    else
        snprintf(msg, sizeof msg, "PNOTE group #%d(%s) is not allowed in %s() function", gp->group_no,
                 gp->group_name[0] == '@' ? cm_longname(gp->group_name) : gp->group_name, fname);
    guarded(cmop, CM_ERRLEVEL_MODERATE, msg);
}

} // namespace

double cm_eval_coll_misc_fcn(CMO *cmop, EXPR exprp, int fcnno, const double *args, int nargs, int princ)
{
    const char *fname = princ ? "COLL_P_MISC" : "COLL_I_MISC";
    if (princ) mark_coll_use(cmop);
    if (cmsymbl_collat_check(cmop, -fcnno, 1)) return 0.0;
    if (!princ) mark_coll_use(cmop);
    cmsym_args_chk(cmop, nargs, 1, 3, fcnno);
    if (nargs < 1 || !args) return 0.0;
    int kind = cm_deal_int(args[0]);
    const int g = misc_group(cmop, args, nargs);
    const GROUP *gp = cm_coll_groupp(cmop, g);
    if (!gp) return 0.0;
    pnote_check(cmop, gp, fname);
    if (!princ && kind == kIntCoupon && cmop->cmo_use_unmodified_coupon_for_optint) kind = kIntCouponUnmodified;
    double value = 0.0;
    if (assigning(exprp, &value)) {
        GROUP *agp = cm_coll_groupp(cmop, g);
        if (!agp) return 0.0;
        const int done = princ ? cm_set_coll_p_misc_mb(cmop, kind, g, &agp->group_mb, value)
                               : cm_set_coll_i_misc_mb(cmop, kind, g, &agp->group_mb, value);
        if (!done) {
            char msg[160];
            snprintf(msg, sizeof msg, "CMOSYMBL: fcn %s(\"%s\",%d) can not be assigned", fname,
                     component_name(princ ? kPrincNames : kIntNames, kind), g);
            guarded(cmop, CM_ERRLEVEL_FATAL, msg);
        }
    }
    CmMainDealScope scope(cmop);
    CMO *dealp = scope.deal();
    const GROUP *mgp = cm_coll_groupp(dealp, g);
    if (!mgp) return 0.0;
    return princ ? cm_coll_p_misc_mb(dealp, kind, g, 1, &mgp->group_mb)
                 : cm_coll_i_misc_mb(dealp, kind, g, 1, &mgp->group_mb);
}

double cm_eval_xrs_frac_fcn(CMO *cmop, EXPR exprp, int fcnno, const double *args, int nargs)
{
    cmsym_args_chk(cmop, nargs, 2, 3, fcnno);
    if (nargs < 2 || !args) return 0.0;
    const int kind = cm_deal_int(args[0]);
    const int strip = cm_deal_int(args[1]);
    const int g = nargs > 2 ? cm_deal_int(args[2]) : 0;
    GROUP *gp = cm_coll_groupp(cmop, g);
    if (!gp) return 0.0;
    /* strip numbers are 1-based; one no int holds is out of range too */
    const long i = strip == CM_BAD_DEAL_INT ? -1 : (long)strip - 1;
    char msg[128];
    if (i >= strip_count(gp)) {
        snprintf(msg, sizeof msg, "Group has only %d XRS, %ldth requested", strip_count(gp), i + 1);
        fatal(cmop, msg);
        return 0.0;
    }
    if (i < 0) {
        snprintf(msg, sizeof msg, "XRS # must be a positive integer, (%ld) is not valid", i + 1);
        fatal(cmop, msg);
        return 0.0;
    }
    double value = 0.0;
    if (assigning(exprp, &value) && !cm_set_collat_xrs_frac(cmop, kind, gp, (int)i, value)) {
        snprintf(msg, sizeof msg, "CMOSYMBL: fcn XRS_FRAC(\"%s\",%d,%d) can not be assigned",
                 component_name(kPrincNames, kind), (int)i + 1, g);
        guarded(cmop, CM_ERRLEVEL_FATAL, msg);
    }
    CmMainDealScope scope(cmop);
    CMO *dealp = scope.deal();
    GROUP *mgp = cm_coll_groupp(dealp, g);
    if (!mgp || i >= strip_count(mgp)) return 0.0;
    return cm_collat_xrs_frac(dealp, kind, mgp, (int)i);
}

double cm_eval_avg_coll_fcn(CMO *cmop, int fcnno, const double *args, int nargs)
{
    const int type = nargs > 0 && args ? cm_deal_int(args[0]) : 0;
    if (type == AVG_XRSBAL) {
        cmsym_args_chk(cmop, nargs, 6, 6, fcnno);
        if (nargs < 6) return 0.0;
        if (cm_deal_int(args[2]) == 0 && cm_trblk_errchk(cmop) > 9)
            guarded(cmop, CM_ERRLEVEL_MODERATE,
                    "AVG_COLL(\"XRSBAL\",...) cannot be used with month delinq == 0.  Use AVG_COLL(\"BAL\",...) of "
                    "XRS subset group instead");
    } else {
        cmsym_args_chk(cmop, nargs, 4, 5, fcnno);
        if (nargs < 4 || !args) return 0.0;
    }
    CmMainDealScope scope(cmop);
    CMO *dealp = scope.deal();
    const int s = cm_deal_int(args[1]);
    const int d = cm_deal_int(args[2]);
    const int n = cm_deal_int(args[3]);
    const int g = nargs > 4 ? cm_deal_int(args[4]) : 0;
    const int x = nargs > 5 ? cm_deal_int(args[5]) : 0;
    double result = 0.0;
    switch (type) {
    case AVG_BAL:
    case AVG_ACTBAL:
    case AVG_XRSBAL: result = d == 0 ? cm_coll_bal_lagmon(dealp, g, 0) : 0.0; break;
    case AVG_RATE:
    case AVG_PREVRATE: break;
    case AVG_PMT: result = d == 0 ? 1.0 : 0.0; break;
    default: {
        char msg[96];
        snprintf(msg, sizeof msg, "CMSYMBLFUNC_COLL_AVG: avg_coll_type unknown - %d ", type);
        guarded(dealp, CM_ERRLEVEL_FATAL, msg);
        return 0.0;
    }
    }
    const GROUP *gp = cm_coll_groupp(dealp, g);
    if (!gp) return 0.0;
    if (type == AVG_XRSBAL && (x < 1 || x > strip_count(gp))) {
        char msg[96];
        snprintf(msg, sizeof msg, "CMSYMBLFUNC_COLL_AVG: bad xrsno - %d ", x);
        fatal(dealp, msg);
        return 0.0;
    }
    /* Once the period's loan-status figures are in, history month 0 is the
    ** current period's and the averaging window starts one month later. */
    const int a = dealp->cmo_group_loanstat_per == dealp->cmo_curper ? 1 : 0;
    if (n > 0) {
        double sum = 0.0;
        int used = 0;
        for (int k = 0; k < n; k++) {
            const long m = (long)s + a + k;
            if (m < 0 || m > INT_MAX) continue;
            const double v = cm_group_loanstat_amt(dealp, g, x, type, d, (int)m);
            if (v == kNotAvailable) continue;
            sum += v;
            used++;
        }
        if (used != 0) result = sum / used;
    } else if (n < 0) {
        result = 0.0;
    }
    /* The host's reported averages of the run's first period would answer
    ** here; the interface block holds none. */
    if ((type == AVG_BAL || type == AVG_ACTBAL) && result > -kBalanceSnap && result < kBalanceSnap) result = 0.0;
    return result;
}

