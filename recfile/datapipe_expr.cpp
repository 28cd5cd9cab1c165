/*
** Record files: the seam of computed and checked fields.
**
** CALCEXPR, QAEXPR, =SKIPIF and =ENV are formulas of the formula engine,
** evaluated with the handle as host. Until that bridge is built here, a
** format keeps its CALCEXPR and QAEXPR texts in the field table unparsed
** (the expression handles stay NULL), and every place that would need an
** evaluation raises a clear "not supported yet" error instead of skipping:
** reading a record with a CALCEXPR field, a QAEXPR check in QA mode, an
** =SKIPIF or =ENV line, string handles of an expression.
*/
#include "recfile/datapipe_int.h"

int dp_expr_pars_fld(DATAPIPE *dpp, int fldno, const char *text, char **exprp, char *msg, size_t msgsize)
{
    (void)dpp;
    (void)fldno;
    (void)text;
    (void)msg;
    (void)msgsize;
    *exprp = nullptr; /* kept as text only */
    return 0;
}

void dp_free_expr(DATAPIPE *dpp, char **exprp)
{
    (void)dpp;
    if (exprp) *exprp = nullptr; /* nothing is parsed yet */
}

void dp_expr_prepare_deps(DATAPIPE *dpp) { (void)dpp; }

double dp_expr_eval_skipif(DATAPIPE *dpp, const char *text)
{
    dp_raisef(dpp, "ERROR: =SKIPIF expression not supported yet - %s", text ? text : "");
}

void dp_expr_set_env(DATAPIPE *dpp, const char *name, const char *text)
{
    dp_raisef(dpp, "ERROR: =ENV %s expression not supported yet - %s", name ? name : "", text ? text : "");
}

void dp_setval_with_calcexpr(DATAPIPE *dpp, int fldno)
{
    DATAFLDFMT *f = &dpp->datapipe_fldfmts[fldno];
    const char *nm = f->datafldfmt_sname ? f->datafldfmt_sname : "";
    if (f->datafldfmt_calcexpr_text)
        dp_raisef(dpp, "ERROR: CALCEXPR of field \"%s\" not supported yet - %s", nm, f->datafldfmt_calcexpr_text);
    if (dpp->datapipe_qa_mode && f->datafldfmt_qaexpr_text)
        dp_raisef(dpp, "ERROR: QAEXPR of field \"%s\" not supported yet - %s", nm, f->datafldfmt_qaexpr_text);
}

void dp_complete_read_all_fields(DATAPIPE *dpp) { (void)dpp; }

double dp_expr_str_to_handle(DATAPIPE *dpp, char *exprp, const char *text)
{
    (void)exprp;
    (void)text;
    dp_raisef(dpp, "ERROR: string values in record-file expressions not supported yet");
}

const char *dp_expr_handle_to_str(DATAPIPE *dpp, char *exprp, double handle)
{
    (void)exprp;
    (void)handle;
    dp_raisef(dpp, "ERROR: string values in record-file expressions not supported yet");
}
