/*
** The symbol-use check of a deal formula: one walk of the formula with the
** formula engine's sym_in_expr under a check kind, whose callback decides
** for each symbol and deal-function call whether it counts.
**
** Kinds: 1 dependency collection that reports INDEX, 2 dependency
** collection only, 3 the collateral-context check of pool-field formulas
** (the found name), 4 the loan-level context check of #var and
** information formulas (the found name), 5 the scenario-dependence check
** (the found name), 6 the SCHAM check of loan symbols for update-file
** writing. A DEFINE variable's index references count for the index zone
** being read, and a DYNAMIC variable's indexes are used under the zone's
** subname.
**
** Also here: the hand-over of the current index zone's indexes to the
** record whose formulas made the zone.
*/
#include <cstdio>
#include <cstring>

#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_loan.h"
#include "engine/lang/cmodefine.h"
#include "engine/load/cmoinfo.h"
#include "engine/load/cmorecords.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/rules/cmopayrule.h"
#include "engine/reftab/cmoindex_sub.h"
#include "engine/runtime/cmoerr.h"

namespace {

enum {
    KIND_INDEX = 1,
    KIND_DEPENDENCY = 2,
    KIND_COLLAT = 3,
    KIND_LOANLEVEL = 4,
    KIND_SCENARIO = 5,
    KIND_SCHAM = 6
};
/* Positions in lcl_fcnnames_exp. */
enum {
    EXP_SYMVAR = 0,
    EXP_LOAN = 1,
    EXP_POOL = 10,
    EXP_ASSET = 11,
    EXP_LOAN_STUDENT = 13,
    EXP_PV_POOL = 17,
    EXP_SCHAM_PV_POOL = 18,
    EXP_TREAS = 22,
    EXP_LOOKUP_TBL = 24,
    EXP_LAGVAR_ACCUM = 28,
    EXP_LAGVAR = 29,
    EXP_INDEX = 43,
    EXP_LOANYM = 63
};
/* CONTRIBUTED_AMT as the first argument of LOAN, POOL and ASSET. */
constexpr double kContributedAmt = 9635;
/* The standardized type of a COLLAT_PARAM variable; the standardized
** class of a per-asset variable. */
constexpr int kStdvarCollatParam = 35;
constexpr int kStdvarPerAsset = 2;
/* Kind 4's remembered answers of a DEFINE variable. */
enum { ANSWER_UNKNOWN = 0, ANSWER_LOANLEVEL = 1, ANSWER_NOT_LOANLEVEL = 2 };
/* The DYNAMIC variable's PERIOD_STICKY mode. */
constexpr int kPeriodSticky = 2;

bool in_list(const char *const *list, const char *name)
{
    if (!name) return false;
    for (; list && *list; ++list)
        if (strcmp(*list, name) == 0) return true;
    return false;
}

const char *fcn_name(CMO *cmop, int f)
{
    return cmop->cmo_fcnnames && f >= 0 && f < cmop->cmo_nfcnnames ? cmop->cmo_fcnnames[f] : nullptr;
}

int exp_position(CMO *cmop, int f)
{
    if (cm_fcn_family(cmop, f) != CMO_FAMILY_EXP) return -1;
    return f - cmop->cmo_fcn_start[CMO_FAMILY_EXP];
}

int walk(CMO *cmop, EXPR e);

/* The aggregation of a COLLAT variable whose values are the loans' own. */
constexpr int kCollatLoanval = 7;

bool collat_loanval(const DEFINEVAR *dvp)
{
    return dvp && dvp->dv_kind == DV_KIND_COLLAT && dvp->dv_mode == kCollatLoanval;
}

int found(CMO *cmop, const char *name)
{
    cmop->cmo_symbl_check_found = name;
    return 1;
}

/* A DEFINE variable met through SYMVAR: its own formula is walked once. */
int definevar_step(CMO *cmop, DEFINEVAR *dvp, int kind)
{
    if (!dvp->dv_formula || dvp->dv_symchk_walking) return 0;
    if (kind == KIND_LOANLEVEL) {
        if (collat_loanval(dvp)) return found(cmop, "COLLAT LOANVAL used ");
        if (dvp->dv_kind == DV_KIND_COLLAT || dvp->dv_symchk_answer == ANSWER_NOT_LOANLEVEL) return 0;
        if (dvp->dv_symchk_answer == ANSWER_LOANLEVEL) return found(cmop, "poolsym used indirectly");
    }
    if (kind == KIND_INDEX || kind == KIND_DEPENDENCY) {
        if (dvp->dv_symchk_done) return 0;
        auto *refs = static_cast<const ZONE_INDREF *>(dvp->dv_zone_indrefs);
        /* the variable's index references count for the zone being read */
        if (cmop->cmo_checking_zone_index_dependency) {
            for (const ZONE_INDREF *zp = refs; zp; zp = zp->zone_next)
                cm_set_zone_indref(cmop, zp->zone_indexno, zp->zone_has_subname, zp->zone_lag);
            /* A DYNAMIC variable is worked out where it is read: an index it
            ** names without a subname of its own is needed under the
            ** zone's subname too (a block's delay kind, "IAC" for a
            ** record's formulas), as if the zone had named it itself. */
            if (dvp->dv_kind == DV_KIND_DYNAMIC) {
                const char *zone_subname = cmop->cmo_expr_context ? cmop->cmo_expr_context : CMO_SUBNAME_NONAME;
                for (const ZONE_INDREF *zp = refs; zp; zp = zp->zone_next)
                    if (!zp->zone_has_subname && !cmo_index_has_subname(cmop, zp->zone_indexno, zone_subname))
                        cm_set_index_used2(cmop, zp->zone_indexno, zone_subname, nullptr, INDEX_USE_EXPR, 0, nullptr);
            }
        }
    }
    if (dvp->dv_kind != DV_KIND_DYNAMIC) return 0;
    dvp->dv_symchk_walking = 1;
    int inner;
    try {
        inner = walk(cmop, dvp->dv_formula);
    } catch (...) {
        dvp->dv_symchk_walking = 0;
        throw;
    }
    dvp->dv_symchk_walking = 0;
    dvp->dv_symchk_done = 1;
    if (kind == KIND_LOANLEVEL) dvp->dv_symchk_answer = inner ? ANSWER_LOANLEVEL : ANSWER_NOT_LOANLEVEL;
    return inner ? 1 : 0;
}

/* The DEFINE variable of #var argument v, or NULL. */
DEFINEVAR *definevar_of(CMO *cmop, double v)
{
    const SYMVAR_INFO *ep = cm_symvar_entry(cmop, (int)v);
    return ep ? ep->symvar_definevarp : nullptr;
}

/* Kinds 3, 4 and 6 on an exp function with arguments: 1 a match, 0 none
** (the SYMVAR step follows). */
int loan_context_step(CMO *cmop, int kind, int pos, const double *args, int nargs)
{
    switch (pos) {
    case EXP_SYMVAR: {
        const DEFINEVAR *dvp = definevar_of(cmop, args[0]);
        if (!dvp) return 0;
        if (kind == KIND_LOANLEVEL) {
            if ((dvp->dv_kind == DV_KIND_STATIC || dvp->dv_kind == DV_KIND_STANDARDSTATIC) &&
                dvp->dv_mode == DV_MODE_LOANVAL)
                return found(cmop, "..STATIC LOANVAL..");
            if (dvp->dv_stdvar_type == kStdvarCollatParam) return found(cmop, "..standardized var COLLAT_PARAM..");
            if (dvp->dv_stdvar_mode == kStdvarPerAsset) return found(cmop, "..STANDARDIZE ASSET..");
        }
        if (kind == KIND_SCHAM)
            return dvp->dv_kind == DV_KIND_STATIC && dvp->dv_mode == DV_MODE_LOANVAL && dvp->dv_cluster_mode == 0;
        return 0;
    }
    case EXP_LOAN:
    case EXP_POOL:
    case EXP_ASSET: {
        const int at = args[0] == kContributedAmt ? 1 : 0;
        if (at >= nargs) return 0;
        const int sym = (int)args[at];
        if (kind == KIND_SCHAM) return cm_loansym_scham_type(sym) ? 1 : 0;
        if (!cmop->cmo_symbl_check_list || sym < 0 || sym >= CMO_N_POOL_SYMNAMES) return 0;
        for (const char *const *lp = cmop->cmo_symbl_check_list; *lp; ++lp)
            if (strcmp(*lp, cmo_pool_symnames[sym]) == 0) return found(cmop, *lp);
        return 0;
    }
    case EXP_LOAN_STUDENT:
    case EXP_PV_POOL:
    case EXP_SCHAM_PV_POOL:
    case EXP_LOANYM: return kind == KIND_LOANLEVEL ? found(cmop, lcl_fcnnames_exp[pos]) : 0;
    case EXP_TREAS:
    case EXP_LOOKUP_TBL: {
        /* the argument formula is checked inside this walk: what it finds
        ** reaches the caller through the found name only */
        const int at = pos == EXP_TREAS ? 0 : 1;
        if (kind != KIND_LOANLEVEL || at >= nargs) return 0;
        const int n = (int)args[at];
        if (n >= 1 && n <= cmop->cmo_n_arg_exprs && cmop->cmo_arg_exprs) walk(cmop, cmop->cmo_arg_exprs[n]);
        return 0;
    }
    case EXP_LAGVAR_ACCUM:
    case EXP_LAGVAR: {
        const DEFINEVAR *dvp = kind == KIND_LOANLEVEL ? definevar_of(cmop, args[0]) : nullptr;
        return dvp && dvp->dv_formula && collat_loanval(dvp) ? found(cmop, "COLLAT LOANVAL used ") : 0;
    }
    default: return 0;
    }
}

/* SYMVAR(#var, ...): the #var's declaration decides. */
int symvar_step(CMO *cmop, int kind, const double *args, int nargs)
{
    const int varno = (int)args[0];
    const int index = nargs > 2 ? (int)args[2] : 0;
    const SYMVAR_INFO *ep = cm_symvar_entry(cmop, varno);
    if (!ep) return 0;
    DEFINEVAR *dvp = ep->symvar_definevarp;
    const bool rolling = ep->symvar_rolling_base > 0 && index != 0;
    if (!dvp) {
        /* A #var the payment rules refer to (mark 2, set while the
        ** payment-rule part is read) cannot also feed a collateral-context
        ** formula of a top deal that runs in time-series mode: the rules
        ** change it period by period after the collateral ran. */
        if (kind == KIND_COLLAT && ep->symvar_referenced == 2 && !cmop->cmo_parent_cmop &&
            cmop->cmo_require_pmt2pmt_mode != 1) {
            CmoCheck check(cmop, CM_ERRLEVEL_SERIOUS);
            if (check.active()) {
                char msg[400];
                snprintf(msg, sizeof msg,
                         "Variable \"%.200s\" may not be both referenced in the payment rules and used in a "
                         "collateral-context expressions when the deal run in timeseries mode. ",
                         ep->symvar_name);
                cm_errdie(cmop, CM_ERRLEVEL_SERIOUS, nullptr, msg, "", "");
            }
        }
        if (kind == KIND_COLLAT && cmop->cmo_symbl_check_list && rolling) {
            cmop->cmo_symbl_check_found = ep->symvar_name;
            return 1;
        }
        if (kind == KIND_SCENARIO) {
            cmop->cmo_symbl_check_found = ep->symvar_name;
            return 1;
        }
        return 0;
    }
    if (kind == KIND_COLLAT && cmop->cmo_symbl_check_list) {
        if (dvp->dv_kind == DV_KIND_COLLAT) {
            const SYMVAR_INFO *own = cm_symvar_entry(cmop, dvp->dv_varno);
            cmop->cmo_symbl_check_found = own ? own->symvar_name : ep->symvar_name;
            return 1;
        }
        if (rolling && !(dvp->dv_kind == DV_KIND_DYNAMIC && dvp->dv_mode == kPeriodSticky)) {
            cmop->cmo_symbl_check_found = ep->symvar_name;
            return 1;
        }
    }
    const int inner = definevar_step(cmop, dvp, kind);
    return inner && kind != KIND_DEPENDENCY ? 1 : 0;
}

int callback(void *hostp, int is_symbol, int number, double *args, int nargs)
{
    CMO *cmop = static_cast<CMO *>(hostp);
    const int kind = cmop->cmo_symbl_check_kind;
    if (is_symbol) {
        if (kind != KIND_SCENARIO) return 0;
        const char *name = cmop->cmo_symnames && number >= 0 && number < cmop->cmo_nsymnames ? cmop->cmo_symnames[number]
                                                                                          : nullptr;
        if (!name || in_list(cmo_qa_cf_independent_symnames, name)) return 0;
        cmop->cmo_symbl_check_found = name;
        return 1;
    }
    const int pos = exp_position(cmop, number);
    if (kind == KIND_INDEX || kind == KIND_DEPENDENCY) {
        if (pos == EXP_INDEX) return kind == KIND_INDEX ? 1 : 0;
    } else if (kind == KIND_SCENARIO) {
        const char *before = cmop->cmo_symbl_check_found;
        const char *name = fcn_name(cmop, number);
        if (name && !in_list(cmo_qa_cf_independent_fcnnames, name)) {
            cmop->cmo_symbl_check_found = name;
            return 1;
        }
        cmop->cmo_symbl_check_found = before;
    } else if ((kind == KIND_COLLAT || kind == KIND_LOANLEVEL || kind == KIND_SCHAM) && pos >= 0 && nargs >= 1 &&
               args) {
        if (loan_context_step(cmop, kind, pos, args, nargs)) return 1;
    }
    if (pos == EXP_SYMVAR && nargs >= 1 && args) return symvar_step(cmop, kind, args, nargs);
    return 0;
}

int walk(CMO *cmop, EXPR e) { return sym_in_expr(cmop, e, -1, -1, callback); }

} // namespace

/* Weak: the tests' double (tests/support/symbl_check_double.cpp) replaces
** it and walks through cm_symbl_check_walk_expr unless a test makes it
** answer. */
__attribute__((weak)) int cm_symbl_check_in_expr(CMO *cmop, int kind, EXPR exprp)
{
    return cm_symbl_check_walk_expr(cmop, kind, exprp);
}

int cm_symbl_check_walk_expr(CMO *cmop, int kind, EXPR exprp)
{
    if (!exprp) return 0;
    for (DEFINEVAR *dvp = cmop->cmo_first_definevarp; dvp; dvp = dvp->dv_next) {
        dvp->dv_symchk_walking = 0;
        dvp->dv_symchk_done = 0;
    }
    const int saved = cmop->cmo_symbl_check_kind;
    cmop->cmo_symbl_check_kind = kind;
    int result;
    try {
        result = walk(cmop, exprp);
    } catch (...) {
        cmop->cmo_symbl_check_kind = saved;
        throw;
    }
    cmop->cmo_symbl_check_kind = 0;
    return result;
}

void cm_symbl_check_run_cf_in_expr(CMO *cmop, EXPR exprp, const char *context)
{
    CmoCheck check(cmop, CM_ERRLEVEL_MODERATE);
    if (!check.active() || !exprp) return;
    cmop->cmo_symbl_check_found = nullptr;
    cm_symbl_check_in_expr(cmop, KIND_SCENARIO, exprp);
    const char *name = cmop->cmo_symbl_check_found;
    cmop->cmo_symbl_check_found = nullptr;
    if (!name) return;
    char msg[600];
    snprintf(msg, sizeof msg, "Scenario-dependent symbol/function \"%.200s\" cannot be referenced in %.300s", name,
             context ? context : "");
    cm_errdie(cmop, CM_ERRLEVEL_MODERATE, nullptr, msg, "", "");
}

int cm_symbl_dbal_in_expr(CMO *, EXPR exprp)
{
    return exprp ? sym_in_expr(nullptr, exprp, 0, -1, nullptr) : 0; /* symbol 0 is DBAL */
}

int cmo_check_zone_index_dependency(CMO *cmop, int32_t *countp, int32_t **vectp)
{
    if (!cmop->cmo_checking_zone_index_dependency) {
        /* only a reader that opened an index zone may ask: a fault of the caller */
        const char *msg = "Internal error: cmo_check_zone_index_dependency called outside an index zone";
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        cm_dead_errdie(msg);
    }
    const ZONE_INDREF *zp = cmop->cmo_zone_indrefp;
    if (!zp) return -1;
    int first = zp->zone_indexno;
    for (; zp; zp = zp->zone_next) {
        if (zp->zone_indexno >= 0) cmo_add_int_to_vector(cmop, zp->zone_indexno, vectp, countp, 4);
        if (first < 0) first = zp->zone_indexno;
    }
    return first;
}
