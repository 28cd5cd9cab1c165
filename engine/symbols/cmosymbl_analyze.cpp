/*
** Shapes of deal formulas read from the parsed tree, without evaluating
** them: the forms cm_analyze_expr classifies for validation and the
** additional information, the yield-maintenance formula pool clustering
** averages, and coupon formulas linear in the collateral net rate for the
** tranche block list.
*/
#include <cstdio>

#include "engine/symbols/cmosymbl_analyze.h"

#include "engine/records/groups/cmogroup_passthru.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmodefine.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl.h"
#include "formula/parseval_int.h"
#include "sys/commutil_mem.h"

namespace {

/* Positions in lcl_fcnnames_exp, lcl_fcnnames_grp and lcl_symnames. */
enum { EXP_SYMVAR = 0, EXP_COLL = 2, EXP_LOANYM = 63 };
// Offsets within the group family, so they become deal function numbers only after the family's
// start in cmo_fcn_start is added; the symbol positions below are used as they stand.
enum { GRP_COLL_NETRATE = 1, GRP_COLL_NETRATE_MTGDUE = 7 };
enum { SYM_COLL_NETRATE = 10, SYM_PASS_THRU_RATE = 41, SYM_COLL_NETRATE_MTGDUE = 46 };
/* LOANYM's selectors; COLL's CURBAL. */
enum { YM_MOS_GROSS_INT = 1, YM_UNKNOWN = 2 };
constexpr double kCollCurbal = 6;
/* The COLLAT aggregation SUM. */
constexpr int kCollatSum = 0;
/* The marker of a constant in the integer pair of the LOANYM form. */
constexpr int kConstantArg = 4;

// True for a numeric constant token. A null token gives false, so callers need not test for it
// first.
bool is_number(const TKN *tp) { return tp && tp->tkn_id == 'N'; }

void fatal(CMO *cmop, const char *msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", ""); }

char *copy_of(CMO *cmop, EXPR exprp) { return norvasys_cpymalloc(exprp, &cmop->cmo_sys, nullptr); }

/* The LOANYM call at the top of exprp: its arguments, or false. */
bool loanym_call(CMO *cmop, EXPR exprp, int *fp, int *nargsp, TKN ***argsp)
{
    // Function numbers are laid out per deal, so the family is checked first and its start
    // subtracted: with a start of 200, LOANYM would be number 263.
    if (!exprp || !expr_is_userfunc(exprp, fp, nargsp, argsp)) return false;
    return cm_fcn_family(cmop, *fp) == CMO_FAMILY_EXP && *fp - cmop->cmo_fcn_start[CMO_FAMILY_EXP] == EXP_LOANYM;
}

} // namespace

int cm_expr_is_clusterable(CMO *cmop, EXPR exprp, int *fcnnop, int *kindp, double *pairp)
{
    int f = -1, nargs = 0;
    TKN **args = nullptr;
    if (!loanym_call(cmop, exprp, &f, &nargs, &args)) return 0;
    // Stored before the arguments are checked, so a caller gets the number even when the answer is
    // 0.
    if (fcnnop) *fcnnop = f;
    if (nargs < 1 || !is_number(args[0])) return 0;
    const int selector = (int)args[0]->tkn_val;
    if (selector == YM_MOS_GROSS_INT) {
        /* only constants can be averaged over a cluster's loans */
        if (nargs < 3 || !is_number(args[1]) || !is_number(args[2])) return 0;
        // Without kindp this is a plain yes/no question, and pairp is left unwritten even if
        // given.
        if (!kindp) return 1;
        const double m = args[1]->tkn_val, r = args[2]->tkn_val;
        if (pairp) {
            pairp[0] = m;
            // The product is stored because rates can't be added over loans but products can: m
            // 100 at r 0.05 gives (100, 5), and m 300 at 0.07 gives (300, 21).
            pairp[1] = m * r;
        }
        *kindp = 2;
        return 1;
    }
    // Still no match, but *kindp 0 tells this selector from the others, which leave *kindp as the
    // caller set it.
    if (selector == YM_UNKNOWN && kindp) *kindp = 0;
    return 0;
}

void cm_update_clusterable_expr(CMO *cmop, EXPR *slotp, const double *pair)
{
    int f = -1, nargs = 0;
    TKN **args = nullptr;
    if (!slotp || !loanym_call(cmop, *slotp, &f, &nargs, &args)) {
        // Below the moderate level the call returns quietly with the slot unchanged; a null slot,
        // an empty one and a formula that isn't LOANYM all end up here.
        if (cm_cmoerrp(cmop)->cmoerr_errchk_level >= CM_ERRLEVEL_MODERATE) {
            CmoCheck check(cmop, CM_ERRLEVEL_FATAL);
            if (check.active())
                fatal(cmop, "CMO_CALC_REMAIN_SCHED_CF:  Internal error while updating clusterable expression");
        }
        return;
    }
    if (nargs < 1 || !is_number(args[0]) || (int)args[0]->tkn_val != YM_MOS_GROSS_INT) return;
    const double M = pair[0], S = pair[1];
    // Turns the sums back into a weighted average rate: (400, 26) gives 0.065. The test on M also
    // avoids dividing by zero.
    const double r = M > 0 ? S / M : 0.0;
    char text[128];
    snprintf(text, sizeof text, "LOANYM(\"MOS_GROSS_INT\",%f,%f)", M, r);
    // The new formula is parsed before the old one is released, so the slot keeps its old formula
    // if parsing raises an error.
    EXPR newp = cm_pars_expr_str(cmop, text);
    free_expr_unlink(*slotp);
    *slotp = newp;
}

int cm_analyze_expr(CMO *cmop, EXPR exprp, int *kindp, int *ints, double *dbls, int *countp, char **copyp)
{
    // A null countp skips this test, and then no entry of ints or dbls is written below.
    if (countp && *countp < 2) fatal(cmop, "INTERNAL ERROR: insufficient array allocation for analyzing expression");
    *kindp = CM_ANALYZE_NONE;
    int f = -1, nargs = 0;
    TKN **args = nullptr;
    if (!expr_is_userfunc(exprp, &f, &nargs, &args)) return 1;
    const int exp_first = cmop->cmo_fcn_start[CMO_FAMILY_EXP];
    // Position 0 is a real function, SYMVAR, so functions of other families get -1, which matches
    // none of the cases.
    const int pos = cm_fcn_family(cmop, f) == CMO_FAMILY_EXP ? f - exp_first : -1;
    if (pos == EXP_COLL) {
        if (nargs == 1 && is_number(args[0]) && args[0]->tkn_val == kCollCurbal) {
            *kindp = CM_ANALYZE_COLL_CURBAL;
            return 0;
        }
        return 1;
    }
    if (pos == EXP_LOANYM) {
        // Cleared first so that the early returns below report no entries; up to here *countp held
        // the room in the arrays.
        if (countp) *countp = 0;
        if (nargs < 1) return 1;
        // Returns 0 while *kindp stays CM_ANALYZE_NONE, so a caller has to look at the kind as
        // well as the return value.
        if (!is_number(args[0])) return 0;
        const int selector = (int)args[0]->tkn_val;
        if (selector == YM_MOS_GROSS_INT) {
            if (nargs < 3) return 1;
            *kindp = CM_ANALYZE_LOANYM_MOS_GROSS_INT;
            if (ints && dbls && countp) {
                ints[0] = ints[1] = kConstantArg;
                dbls[0] = args[1]->tkn_val;
                dbls[1] = args[2]->tkn_val;
                *countp = 2;
            }
        } else if (selector == YM_UNKNOWN) {
            *kindp = CM_ANALYZE_LOANYM_UNKNOWN;
        } else {
            // Leaves before the copy is made, so *copyp stays untouched for other selectors.
            return 0;
        }
        if (copyp) *copyp = copy_of(cmop, exprp);
        return 0;
    }
    if (pos == EXP_SYMVAR) {
        if (nargs < 1 || !is_number(args[0])) return 0;
        const int k = (int)args[0]->tkn_val;
        // The number comes from the formula text, so its range is tested before the table is read;
        // an out-of-range one ends as an undefined variable, with 1.
        const SYMVAR_INFO *ep = k >= 0 && k < cmop->cmo_n_definevars ? cm_symvar_entry(cmop, k) : nullptr;
        DEFINEVAR *dvp = ep ? ep->symvar_definevarp : nullptr;
        if (!dvp || !dvp->dv_formula) return 1;
        if (dvp->dv_kind == DV_KIND_COLLAT && dvp->dv_mode == kCollatSum) {
            *kindp = CM_ANALYZE_COLLAT_SUM_VAR;
            if (countp && *countp >= 1 && ints) {
                ints[0] = k;
                *countp = 1;
            }
            return 0;
        }
        if (dvp->dv_kind == DV_KIND_DYNAMIC) {
            /* a variable whose formula is itself (or leads back to it) is
            ** no analysed form: the mark stops the descent */
            if (dvp->dv_symchk_walking) return 1;
            dvp->dv_symchk_walking = 1;
            int inner;
            try {
                inner = cm_analyze_expr(cmop, dvp->dv_formula, kindp, ints, dbls, countp, copyp);
            } catch (...) {
                // The mark lives in the deal's variable, not on the stack. Left set after an
                // error, it would make every later analysis of this variable return 1 as if it
                // were circular.
                dvp->dv_symchk_walking = 0;
                throw;
            }
            dvp->dv_symchk_walking = 0;
            // The inner call has already filled the outputs through the same pointers, so a chain
            // of DYNAMIC variables reports the form found at its end.
            if (inner == 0) return 0;
            // An unrecognised inner formula still counts as handled, with kind NONE and its text
            // copied. A variable defined as itself ends here too: the inner call meets the mark
            // and returns 1.
            if (copyp) *copyp = copy_of(cmop, dvp->dv_formula);
            if (countp) *countp = 0;
            *kindp = CM_ANALYZE_NONE;
            return 0;
        }
        return 0;
    }
    return 1;
}

int cm_is_linear_axb_expr(CMO *cmop, EXPR exprp, int target_sym, int target_fcn, int *groupp, double *ap, double *bp)
{
    int group = -1, xsym = -1, xcall = 0, xfcn = -1, bsym = -1, bcall = 0, bfcn = -1;
    double a = 0.0, b = 1.0;
    if (!is_linear_axb_expr(exprp, &group, &a, &xsym, &xcall, &xfcn, &bsym, &bcall, &bfcn, &b)) return 0;
    // Written before the target is compared, so *groupp can change even when the answer is 0.
    if (groupp) *groupp = group;
    // A term is either a call or a symbol, and xcall says which number to compare. The test for >=
    // 0 keeps "no symbol" (-1) from matching a target of -1.
    const bool x_is_target = xcall ? xfcn == target_fcn : xsym >= 0 && xsym == target_sym;
    const bool b_is_target = bcall ? bfcn == target_fcn : bsym >= 0 && bsym == target_sym;
    if (x_is_target) {
        // The remaining term has to be a fixed number for the formula to be linear in X, so a call
        // there rules it out.
        if (bcall) return 0;
        if (bsym == SYM_PASS_THRU_RATE) {
            // b holds the factor on the symbol, so a factor of 0.5 with a pass-through rate of
            // 0.06 gives 0.03.
            b *= cm_pass_thru_rate(cmop, 0, 0, "AXB: symbol PASS_THRU_RATE not yet defined");
        } else if (bsym >= 0) {
            // Any other symbol has no value that could be folded in here.
            return 0;
        }
        if (ap) *ap = a;
        if (bp) *bp = b;
        return 1;
    }
    if (b_is_target) {
        if (ap) *ap = 1.0;
        if (bp) *bp = 0.0;
        return 1;
    }
    return 0;
}

int cm_is_linear_coll_netrate_expr(CMO *cmop, EXPR exprp, int *groupp, double *ap, double *bp)
{
    const int grp = cmop->cmo_fcn_start[CMO_FAMILY_GRP];
    // Each attempt takes the formula apart anew, so if the first fails, *groupp holds what the
    // second one stores.
    if (cm_is_linear_axb_expr(cmop, exprp, SYM_COLL_NETRATE, grp + GRP_COLL_NETRATE, groupp, ap, bp)) return 1;
    return cm_is_linear_axb_expr(cmop, exprp, SYM_COLL_NETRATE_MTGDUE, grp + GRP_COLL_NETRATE_MTGDUE, groupp, ap, bp);
}
