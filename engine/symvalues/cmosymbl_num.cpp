/*
** The deal functions of the num family: the host's user values and user
** function, the current date, #vars by name, short names, block numbers of
** a tranche and the error hook of parsed formulas. Strings travel as string
** numbers of the calling formula.
*/
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/collat/cmocollat.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "engine/lang/cmopars.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "engine/waterfall/cmorules.h"

namespace {

// Dispatches on a function's offset from the start of its family. The enumerators are those
// offsets, so their order must agree with the order in which the functions are numbered; inserting
// one in the middle shifts all that follow. Helpers report errors in two ways: raise_if respects
// the deal's error level and returns, so its callers supply a fallback value, while fatal does not
// return.
enum { NUM_U, NUM_UFCN, NUM_OPTIMIZER_TEST_CURDATE, NUM_STD_XRSFRAC_CALC, NUM_XXMINMAX, NUM_RATIO, NUM_GET_SYMVAR,
       NUM_SET_SYMVAR, NUM_SNAME, NUM_TR_BLOCKNO, NUM_PARSEVAL_ERRCHK };

/* The host's user function: (handle, period, count, arguments). */
using UserFcn = double (*)(QELM *, int, int, double *);

void raise_if(CMO *cmop, int level, const char *msg)
{
    // CmoCheck decides whether an error of this level is to be reported now. Either way control
    // returns to the caller, which must not go on with the bad value.
    CmoCheck check(cmop, level);
    if (check.active()) cm_errdie(cmop, level, nullptr, msg, "", "");
}

[[noreturn]] void fatal(CMO *cmop, const char *msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    cm_dead_errdie(msg);
}

/* The count check; false when too few arguments were passed, so that a
** level that keeps the error quiet reads none past them (the call gives 0). */
bool check_count(CMO *cmop, int n, int min, int max, int fcnno)
{
    if (n < min || n > max) cmsym_args_chk(cmop, n, min, max, fcnno);
    // Too many arguments are reported, yet the result is still true and the call goes ahead.
    return n >= min;
}

/* The upper-cased text of a string argument; false when it is none. */
bool arg_text(EXPR exprp, double v, std::string *outp)
{
    const char *t = cm_arg_string(exprp, v);
    if (!t) return false;
    outp->assign(t);
    // Names are looked up by exact comparison, hence the folding to one case. The cast matters
    // because toupper is undefined for negative char values.
    for (char &c : *outp) c = (char)toupper((unsigned char)c);
    return true;
}

// Returns the variable's number, or -1 when there is no match or no table. Empty slots are
// skipped, and the first of two equal names wins.
int find_var(CMO *cmop, const std::string &name)
{
    for (int i = 0; cmop->cmo_definevar_names && i < cmop->cmo_n_definevars; i++)
        if (cmop->cmo_definevar_names[i] && name == cmop->cmo_definevar_names[i]) return i;
    return -1;
}

/* false (after the graded error) when x lies outside the array's elements. */
bool index_ok(CMO *cmop, const SYMVAR_INFO *ep, int x)
{
    // The upper index is inclusive: an upper index of 4 admits 0 to 4. ep is read without a test,
    // so callers must have ruled out null.
    if (x >= 0 && x <= ep->symvar_upper_index) return true;
    char msg[200];
    snprintf(msg, sizeof msg, "bad index to an array #var: \"%s[%d]\"", ep->symvar_name, x);
    raise_if(cmop, CM_ERRLEVEL_MODERATE, msg);
    return false;
}

// Values in this narrow band stand for strings and not for amounts. Zero and ordinary deal numbers
// fall outside it.
bool is_string_value(double v) { return v >= 4.496e-23 && v <= 4.49699999e-23; }

double eval_u(CMO *cmop, const double *args, int nargs)
{
    const auto *vals = (const double *)cmop->cmo_uservals;
    double sum = 0.0;
    for (int i = 0; i < nargs; i++) {
        const int x = cm_deal_int(args[i]);
        // A bad index adds nothing and the loop moves on, so the valid arguments still count. With
        // values 5, 7, 9, the indexes 0, 2 and 8 give one error and the sum 14. A missing array is
        // caught by the same test.
        if (x < 0 || x >= cmop->cmo_nuservals || !vals) {
            char msg[64];
            snprintf(msg, sizeof msg, "U() function arg out of bounds: %d ", x);
            raise_if(cmop, CM_ERRLEVEL_FATAL, msg);
            continue;
        }
        sum += vals[x];
    }
    return sum;
}

double eval_ufcn(CMO *cmop, double *args, int nargs)
{
    if (!cmop->cmo_cdi_user_fcn) {
        raise_if(cmop, CM_ERRLEVEL_FATAL, "UFCN() must be defined in qelmmisc structure");
        return 0.0;
    }
    // The host's function is held under another type, so it is cast by way of a plain function
    // pointer. Host and engine must agree on the UserFcn signature, because nothing checks it
    // here.
    const auto fcn = reinterpret_cast<UserFcn>(reinterpret_cast<void (*)()>(cmop->cmo_cdi_user_fcn));
    // The frame has to exist before control passes to the host. done() is reached just when the
    // host function returns normally, so keep it directly after the call.
    CmoCallbackFrame frame(cmop);
    const double v = fcn(cmop->cmo_assoc_qelmp, cmop->cmo_curper, nargs, args);
    frame.done();
    return v;
}

double eval_get_symvar(CMO *cmop, EXPR exprp, const double *args, int nargs)
{
    std::string name;
    if (!arg_text(exprp, args[0], &name)) fatal(cmop, "1st arg to GET_SYMVAR() must be a string");
    const int v = find_var(cmop, name);
    // v may be -1 here. An unknown name has to come back as a null entry, which then yields 0.
    SYMVAR_INFO *ep = cm_symvar_entry(cmop, v);
    if (!ep) return 0.0;
    // -1 stands for an index that was not passed. Indexes that were passed are checked first, so
    // -1 written by the deal is an error and is not mistaken for a missing one.
    const int first = nargs >= 2 ? cm_deal_int(args[1]) : -1;
    const int last = nargs >= 3 ? cm_deal_int(args[2]) : -1;
    if (nargs >= 2 && !index_ok(cmop, ep, first)) return 0.0;
    if (nargs >= 3 && !index_ok(cmop, ep, last)) return 0.0;
    const double value = cmsymbl_get_symvar_value(cmop, v, first, last, ep, 0, 0);
    // A string is turned into its text and registered with the calling formula, since string
    // numbers belong to the formula that uses them. If no text is found the raw value is returned.
    if (is_string_value(value))
        if (const char *text = cm_thread_val2str(cmop, value)) return cm_string_result(exprp, text);
    return value;
}

double eval_set_symvar(CMO *cmop, EXPR exprp, const double *args, int nargs)
{
    std::string name;
    if (!arg_text(exprp, args[0], &name)) fatal(cmop, "1st arg to SET_SYMVAR() must be a string");
    const int v = find_var(cmop, name);
    int target = v;
    // The second argument changes meaning with the count: with two arguments it is the value, with
    // three it is the index and the value comes third.
    double value = args[1];
    if (nargs >= 3) {
        SYMVAR_INFO *ep = cm_symvar_entry(cmop, v);
        if (!ep) fatal(cmop, "1st arg to SET_SYMVAR() must be a valid array name");
        const int x = cm_deal_int(args[1]);
        if (!index_ok(cmop, ep, x)) return 0.0;
        // Array elements have consecutive variable numbers: an array at 10 with index 3 stores to
        // 13.
        target = v + x; /* the store moves a rolling array's element to the period's slot */
        value = args[2];
    }
    // Reached with an unknown name in the two-argument form alone, as the array form has stopped
    // by then. The variable is created on the spot, provided its name starts with #.
    if (target < 0) {
        if (name.empty() || name[0] != '#') fatal(cmop, "1st arg to SET_SYMVAR() must be a #var");
        cm_addnew_symvar(cmop, name.c_str(), value);
        return value;
    }
    /* the payment rules' #var store reports DEFINE kinds that forbid stores */
    cm_store_calcvar(cmop, nullptr, target, nullptr, 0, value);
    return value;
}

double eval_ratio(CMO *cmop, const double *args, int nargs)
{
    double sum = 0.0;
    for (int i = 0; i < nargs; i++) {
        const int x = cm_deal_int(args[i]);
        // Unlike U(), an index out of range is passed over without any report and counts as 0.
        if (cmop->cmo_ratio_amts && x >= 0 && x < cmop->cmo_n_ratio_amts) sum += cmop->cmo_ratio_amts[x];
    }
    return sum;
}

double eval_std_xrsfrac(CMO *cmop, const double *args, int nargs)
{
    // The first two arguments are parameters and the rest, from args + 2, form the list. The
    // dispatcher's minimum of 4 ensures that at least two remain.
    return cm_std_xrsfrac_calc(cmop, cm_deal_int(args[0]), nargs - 2, args + 2, (POOL_INFO *)cmop->cmo_cur_pip,
                               "STD_XRSFRAC_CALC: ", args[1]);
}

double eval_sname(CMO *cmop, EXPR exprp, const double *args)
{
    std::string text;
    if (!arg_text(exprp, args[0], &text)) fatal(cmop, "1st arg to SNAME() must be a string");
    char buf[64];
    // Terminated beforehand, so buf is a valid empty string even if nothing gets written to it.
    buf[0] = '\0';
    cm_glue_itemname(cmop, buf, 20, 2, text.c_str(), "");
    return cm_string_result(exprp, buf);
}

double eval_tr_blockno(CMO *cmop, const double *args)
{
    const int t = cm_deal_int(args[0]);
    TRANCHE *trp = cmop->cmo_first_trp;
    while (trp && trp->t_trancheno != t) trp = trp->t_next;
    if (!trp) {
        // An unknown tranche is a graded error with 0 as fallback, whereas a block position past
        // the end of the list below is fatal at any level.
        CmoCheck check(cmop, CM_ERRLEVEL_FATAL);
        if (check.active()) cm_tranche_errdieno(cmop, t);
        return 0.0;
    }
    const int x = cm_deal_int(args[1]);
    BLOCK_REF *bp = trp->t_block_list;
    // Positions count from 1, so position 3 follows two links. The walk stops early at the end of
    // the list, leaving bp null.
    for (int i = 1; bp && i < x; i++) bp = bp->trblk_next;
    if (!bp) {
        char msg[200];
        snprintf(msg, sizeof msg, "Tranche %s does not have %d blocks", trp->t_name, x);
        fatal(cmop, msg);
    }
    return (double)bp->trblk_blockno;
}

} // namespace

double cm_eval_fcn_num(CMO *cmop, EXPR exprp, int fcnno, double *args, int nargs)
{
    // From here on args[0] exists. That is why the cases with a minimum of one argument can ignore
    // the result of check_count, while those needing two or more must test it.
    if (nargs < 1) return 0.0;
    const int k = fcnno - cmop->cmo_fcn_start[CMO_FAMILY_NUM];
    switch (k) {
    case NUM_U: return eval_u(cmop, args, nargs);
    case NUM_UFCN: return eval_ufcn(cmop, args, nargs);
    case NUM_OPTIMIZER_TEST_CURDATE: return (double)cmop->cmo_curdate;
    case NUM_STD_XRSFRAC_CALC:
        if (!check_count(cmop, nargs, 4, 12, fcnno)) return 0.0;
        return eval_std_xrsfrac(cmop, args, nargs);
    case NUM_XXMINMAX: return 0.0;
    case NUM_RATIO: return eval_ratio(cmop, args, nargs);
    case NUM_GET_SYMVAR: check_count(cmop, nargs, 1, 3, fcnno); return eval_get_symvar(cmop, exprp, args, nargs);
    case NUM_SET_SYMVAR:
        if (!check_count(cmop, nargs, 2, 3, fcnno)) return 0.0;
        return eval_set_symvar(cmop, exprp, args, nargs);
    case NUM_SNAME: check_count(cmop, nargs, 1, 1, fcnno); return eval_sname(cmop, exprp, args);
    case NUM_TR_BLOCKNO:
        if (!check_count(cmop, nargs, 2, 2, fcnno)) return 0.0;
        return eval_tr_blockno(cmop, args);
    case NUM_PARSEVAL_ERRCHK: {
        check_count(cmop, nargs, 1, 1, fcnno);
        const char *text = cm_arg_string(exprp, args[0]);
        /* the deal's text is the message as it stands (cm_errdie formats nothing) */
        CmoCheck check(cmop, CM_ERRLEVEL_MODERATE);
        // Evaluating this function is done for its report alone; the formula receives 0 whether or
        // not the message is shown.
        if (check.active()) cm_errdie(cmop, CM_ERRLEVEL_MODERATE, nullptr, text ? text : "", "", "");
        return 0.0;
    }
    default: {
        char msg[96];
        snprintf(msg, sizeof msg, "CMOSYMBL: Expr has bad function# %d", fcnno);
        raise_if(cmop, CM_ERRLEVEL_FATAL, msg);
        return 0.0;
    }
    }
}
