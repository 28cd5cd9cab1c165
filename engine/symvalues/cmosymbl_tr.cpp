/*
** The deal functions of the tranche family: tranche balances (summed over
** their arguments, 9890 standing for the whole deal), maturity dates, the
** tranche's name, its implied and unrealised writedowns and its number.
** On a running pool-worker copy the whole call is evaluated on the main
** deal.
*/
#include <cstdio>

#include "engine/accounting/cmoacct.h"
#include "engine/accounting/cmoacct_period.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "engine/symbols/cmosymbl_trblk.h"

namespace {

// Each value is a function's offset from cmo_fcn_start[CMO_FAMILY_TR] and also its index in
// lcl_fcnnames_tr, so the two orders must agree. The last one bounds the name lookup in
// cm_eval_fcn_tr.
enum {
    TR_ORIG_TBAL = 0,
    TR_TBAL = 1,
    TR_MATURITY_DATE = 2,
    TR_TR_NAME = 3,
    TR_IMPLIED_WRITEDOWN = 4,
    TR_UNREALIZED_WRITEDOWN_ACCUM = 5,
    TR_TRNO = 6,
    TR_LEGAL_MATURITY_DATE = 7
};

constexpr int kDealTotal = 9890;

} // namespace

/* ---- Shared with the block family ---- */

const char *cm_trblk_fcn_name(CMO *cmop, int fcnno)
{
    // Takes the absolute function number, not the offset within a family. The "?" lets callers
    // print the result without a null check.
    if (!cmop->cmo_fcnnames || fcnno < 0 || fcnno >= cmop->cmo_nfcnnames) return "?";
    return cmop->cmo_fcnnames[fcnno];
}

void cm_trblk_collat_sum_guard(CMO *cmop, const char *fname)
{
    const int v = cmop->cmo_cur_collat_sum_varno;
    // Variable number 0 means no COLLAT SUM is being evaluated. A negative or too large number
    // still raises the error, with "?" as the variable's name.
    if (v == 0 || cm_trblk_errchk(cmop) <= 9) return;
    CmoCheck check(cmop, CM_ERRLEVEL_MODERATE);
    if (!check.active()) return;
    const char *var = v > 0 && v < cmop->cmo_n_definevars && cmop->cmo_definevar_names && cmop->cmo_definevar_names[v]
                          ? cmop->cmo_definevar_names[v]
                          : "?";
    char msg[400];
    snprintf(msg, sizeof msg, "Function \"%s\" is used within COLLAT SUM variable %s", fname, var);
    cm_errdie(cmop, CM_ERRLEVEL_MODERATE, nullptr, msg, "", "");
}

void cm_trblk_bad_fcnno(CMO *cmop, int fcnno)
{
    CmoCheck check(cmop, CM_ERRLEVEL_FATAL);
    if (!check.active()) return;
    char msg[96];
    snprintf(msg, sizeof msg, "CMOSYMBL: Expr has bad function# %d", fcnno);
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
}

/* ---- Tranche-list helper ---- */

int cmsymbl_ignore_notionals(CMO *cmop, const double *args, int nargs)
{
    // The answer is 1 as soon as one argument is an ordinary tranche or the whole deal, and 0 when
    // the walk finds neither. With a wholly notional tranche first and an ordinary one second, the
    // first keeps the walk going and the second returns 1.
    if (nargs <= 0 || !args) return 0;
    for (int i = 0; i < nargs; i++) {
        const int n = cm_deal_int(args[i]);
        if (n >= kDealTotal) return 1;
        TRANCHE *trp = cmo_trancheno_p(cmop, n);
        if (!trp) return 0; /* the bad-tranche error returned: nothing more to read */
        /* a #var tranche (kind 8) or a wholly notional one keeps the walk going */
        if (trp->t_kind != TRANCHE_KIND_SYMVAR && trp->t_notional_type != TRANCHE_NOTIONAL_ALL) return 1;
    }
    return 0;
}

/* ---- The evaluator ---- */

double cm_eval_fcn_tr(CMO *cmop, EXPR exprp, int fcnno, double *args, int nargs)
{
    {
        // The scope must outlive the nested call, so the return sits inside its block. On the main
        // deal scope.deal() is cmop itself, and evaluation goes on below.
        CmMainDealScope scope(cmop);
        if (scope.deal() != cmop) return cm_eval_fcn_tr(scope.deal(), exprp, fcnno, args, nargs);
    }
    const int p = fcnno - cmop->cmo_fcn_start[CMO_FAMILY_TR];
    // The range check protects the name table. A bad offset passes through to the default case,
    // which reports it.
    if (p >= 0 && p <= TR_LEGAL_MATURITY_DATE) cm_trblk_collat_sum_guard(cmop, lcl_fcnnames_tr[p]);
    if (nargs <= 0 || !args) return 0.0;

    double result = 0.0;
    int ignore_notionals = 0;
    for (int i = 0; i < nargs; i++) {
        const int n = cm_deal_int(args[i]);
        // Counts this argument and those after it: three arguments give 3, 2, 1, so a one-argument
        // function runs the count check on the first two passes.
        const int remaining = nargs - i;
        switch (p) {
        case TR_ORIG_TBAL:
        case TR_TBAL:
            // Decided once from the whole list, so every balance in the sum is read under the same
            // flag.
            if (i == 0) ignore_notionals = cmsymbl_ignore_notionals(cmop, args, nargs);
            // An unknown tranche ends the call with the sum so far: if the second of three is bad,
            // the first one's balance is returned.
            if (n != kDealTotal && !cmo_trancheno_p(cmop, n)) return result;
            result += cm_tr_curbal_trno(cmop, n, p == TR_TBAL ? 1 : 0, ignore_notionals);
            // Applied to the running sum after each addition, not to the single balance.
            result = cm_trblk_near_zero(cmop, result, CM_NZ_BAL);
            break;
        case TR_MATURITY_DATE:
        case TR_LEGAL_MATURITY_DATE: {
            TRANCHE *trp = cmo_trancheno_p(cmop, n);
            if (!trp) return result;
            // Assigned, not added: with several arguments the last date stands.
            result = (double)(p == TR_MATURITY_DATE ? trp->t_maturity_date : trp->t_legal_maturity);
            break;
        }
        case TR_TR_NAME: {
            if (remaining != 1) cmsym_args_chk(cmop, remaining, 1, 1, fcnno);
            TRANCHE *trp = cmo_trancheno_p(cmop, n);
            if (!trp) return result;
            result = cm_string_result(exprp, cm_longname(trp->t_name));
            break;
        }
        case TR_IMPLIED_WRITEDOWN:
        case TR_UNREALIZED_WRITEDOWN_ACCUM: {
            if (remaining != 1) cmsym_args_chk(cmop, remaining, 1, 1, fcnno);
            TRANCHE *trp = cmo_trancheno_p(cmop, n);
            if (!trp) return result;
            // Adds up like the balances if the argument check lets a longer list continue.
            result += p == TR_IMPLIED_WRITEDOWN ? cmo_get_implied_writedown(cmop, trp, 16, 0)
                                                : cm_get_unrealized_writedownaccum(cmop, trp, 16, 0, 0);
            result = cm_trblk_near_zero(cmop, result, CM_NZ_BAL);
            break;
        }
        // Echoes the converted argument without looking the tranche up.
        case TR_TRNO: result = (double)n; break;
        default: cm_trblk_bad_fcnno(cmop, fcnno); break;
        }
    }
    return result;
}
