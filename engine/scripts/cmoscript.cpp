/*
** Deal scripts: script values (DATAVAL) and the release of parsed scripts.
*/
#include "engine/scripts/cmoscript.h"

#include <cmath>
#include <cstring>

#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "engine/scripts/cmoscript_int.h"
#include "sys/commutil_mem.h"

// Converts typed script values to and from the doubles that the formula engine computes with, and
// tears down parsed scripts. Numbers pass through as they are, while text crosses as a string code
// looked up in the expression's table or, without an expression, the thread's. The dv_owned flag
// ties the two halves together: setting or copying a STRING marks its text as owned, and cleaning
// frees just such text. Releasing a handle walks its functions, statement trees and variables, and
// cleans each value it meets on the way.
const char *const cm_dataval_type_list[] = {"NONE", "ptr", "STRING", "INT", "DOUBLE", "pip", nullptr};

/* ---- Values ---- */

double cm_get_dataval(CMO *cmop, DATAVAL *dvp, EXPR exprp)
{
    switch (dvp->dv_type) {
    case DV_STRING: {
        const char *text = dvp->dv_val.dv_str ? dvp->dv_val.dv_str : "";
        return exprp ? parseval_qword2num(exprp, text, 1) : cm_thread_str2val(cmop, text);
    }
    case DV_INT: return (double)dvp->dv_val.dv_int;
    case DV_DOUBLE: return dvp->dv_val.dv_dbl;
    case DV_NONE: return 0.0;
    default: cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "unknown dataval type", "", ""); return 0.0;
    }
}

/* A STRING value keeps its own copy of the text: a STATIC variable
** outlives the string table of the expression that gave it its value. */
void cm_set_dataval(CMO *cmop, DATAVAL *dvp, EXPR exprp, double v)
{
    // Cleaning leaves dv_type alone, so the destination's existing type decides how v is stored.
    cm_clean_dataval(cmop, dvp);
    switch (dvp->dv_type) {
    case DV_STRING: {
        const char *text = exprp ? parseval_num2qword(exprp, v) : nullptr;
        // The thread's table is tried when the expression yields no text, and only for a v in the
        // code range; an ordinary number such as 12.5 is stored as "" when no table gives a text.
        if (!text && cmo_script_is_string_code(v)) text = cm_thread_val2str(cmop, v);
        dvp->dv_val.dv_str = norvasys_cpymalloc(text ? text : "", &cmop->cmo_sys, nullptr);
        dvp->dv_owned = 1;
        break;
    }
    // Truncation is toward zero: 2.9 gives 2 and -2.9 gives -2.
    case DV_INT: dvp->dv_val.dv_int = (int)std::trunc(v); break;
    case DV_DOUBLE: dvp->dv_val.dv_dbl = v; break;
    case DV_NONE: break;
    default: cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "CM_SET_DATAVAL: bad dataval type", "", "");
    }
}

void cm_clean_dataval(CMO *cmop, DATAVAL *dvp)
{
    if (!dvp) return;
    if (dvp->dv_owned && dvp->dv_type == DV_STRING && dvp->dv_val.dv_str) {
        norvasys_free(dvp->dv_val.dv_str, 0, &cmop->cmo_sys, nullptr);
        dvp->dv_val.dv_str = nullptr;
    }
    dvp->dv_owned = 0;
}

int cm_copy_dataval(CMO *cmop, DATAVAL *dstp, const DATAVAL *srcp)
{
    if (!dstp) return 1;
    // This must precede the change of dv_type, because cleaning tests the old type to decide
    // whether there is text to free. With a null source the destination ends here, cleaned and
    // with its type kept.
    cm_clean_dataval(cmop, dstp);
    if (!srcp) return 0;
    dstp->dv_type = srcp->dv_type;
    dstp->dv_val = srcp->dv_val;
    // Starts as not owned, so a pointer copied with the union is never freed through this value;
    // only the text duplicated below sets the flag.
    dstp->dv_owned = 0;
    if (srcp->dv_type == DV_STRING && srcp->dv_val.dv_str) {
        dstp->dv_val.dv_str = norvasys_cpymalloc(srcp->dv_val.dv_str, &cmop->cmo_sys, nullptr);
        dstp->dv_owned = 1;
    }
    return 0;
}

// With codes built as (i + 4.496e8) x 1e-31, the bounds admit i from 0 to 99999: i = 5 gives
// 4.49600005e-23, which is inside.
bool cmo_script_is_string_code(double v) { return v >= 4.496e-23 && v <= 4.49699999e-23; }

/* ---- Release ---- */

namespace {

void free_mem(CMO *cmop, void *p)
{
    if (p) norvasys_free(p, 0, &cmop->cmo_sys, nullptr);
}

} // namespace

void cm_free_script_nodes(CMO *cmop, SCRIPT_HANDLE *shp, SCRIPT_NODE **listpp)
{
    if (!listpp) return;
    SCRIPT_NODE *np = *listpp;
    *listpp = nullptr;
    // Siblings are walked in a loop and nested lists by recursion, so stack depth follows the
    // nesting of statements, not their number.
    while (np) {
        SCRIPT_NODE *next = np->sn_next;
        cm_free_script_nodes(cmop, shp, &np->sn_child);
        cm_free_script_nodes(cmop, shp, &np->sn_else);
        free_expr_unlink(np->sn_index_expr);
        free_expr_unlink(np->sn_expr);
        cm_free_script_nodes(cmop, shp, &np->sn_for_init);
        cm_free_script_nodes(cmop, shp, &np->sn_for_step);
        free_mem(cmop, np->sn_series);
        if (np->sn_tbl_fp) fclose(np->sn_tbl_fp);
        free_mem(cmop, np->sn_tbl_file);
        if (np->sn_tbls) {
            for (int i = 0; i < np->sn_ntbls; i++) {
                SCRIPT_TBL *tp = &np->sn_tbls[i];
                free_mem(cmop, tp->st_cells);
                cm_free_script_nodes(cmop, shp, &tp->st_rows.std_node);
                /* the column dimension is the file's, shared by its scenarios */
                if (i == 0) cm_free_script_nodes(cmop, shp, &tp->st_cols.std_node);
            }
            free_mem(cmop, np->sn_tbls);
        }
        // Needs the node still intact, so it comes before the node itself is freed.
        cmo_script_free_stmt(cmop, np);
        norvasys_free(np, sizeof(SCRIPT_NODE), &cmop->cmo_sys, nullptr);
        np = next;
    }
}

void cm_free_script_handle(CMO *cmop, SCRIPT_HANDLE **handlepp)
{
    if (!handlepp || !*handlepp) return;
    SCRIPT_HANDLE *shp = *handlepp;
    *handlepp = nullptr;
    NORVASYS *sysp = &cmop->cmo_sys;
    for (SCRIPT_HANDLE *fp = shp->sh_functions; fp;) {
        // The link is read first because the recursive call frees the function and sets fp to
        // null.
        SCRIPT_HANDLE *next = fp->sh_next_function;
        cm_free_script_handle(cmop, &fp);
        fp = next;
    }
    shp->sh_functions = nullptr;
    cm_free_script_nodes(cmop, shp, &shp->sh_tree);
    cm_clean_dataval(cmop, &shp->sh_retval);
    free_mem(cmop, shp->sh_index_deps);
    // A function shares these lists with its script, so only the handle without a parent frees
    // them.
    if (!shp->sh_parent) {
        free_mem(cmop, shp->sh_funclist);
        free_mem(cmop, shp->sh_symlist);
    }
    norvasys_strv_free_str(&shp->sh_symnames, sysp);
    norvasys_strv_free(&shp->sh_locals, sysp);
    norvasys_strv_free_str(&shp->sh_funcnames, sysp);
    // Only the pointer array goes here; the function handles were already released through
    // sh_functions.
    norvasys_strv_free(&shp->sh_function_tbl, sysp);
    if (shp->sh_vars) {
        for (int i = 0; i < shp->sh_vars->strv_n; i++) {
            auto *vp = (SCRIPT_VAR *)shp->sh_vars->strv_v[i];
            // The value and the initial expression hang off the record, so both go before it does.
            cm_clean_dataval(cmop, &vp->sv_val);
            free_expr_unlink(vp->sv_init_expr);
            norvasys_free(vp, sizeof(SCRIPT_VAR), sysp, nullptr);
        }
        norvasys_strv_free(&shp->sh_vars, sysp);
    }
    norvasys_strv_free(&shp->sh_breakpoints, sysp); /* line numbers, not texts */
    norvasys_strv_free_str(&shp->sh_errors, sysp);
    if (shp->sh_return_values) {
        for (char **tp = shp->sh_return_values; *tp; ++tp) free_mem(cmop, *tp);
        free_mem(cmop, shp->sh_return_values);
    }
    /* The count may be set before the parameters could be had. */
    for (int i = 0; shp->sh_params && i < shp->sh_nparams; i++) cm_clean_dataval(cmop, &shp->sh_params[i]);
    free_mem(cmop, shp->sh_params);
    free_mem(cmop, shp->sh_fullname);
    free_mem(cmop, shp->sh_source);
    norvasys_free(shp, sizeof(SCRIPT_HANDLE), sysp, nullptr);
}
