/*
** The values of expense MISCVALs that no START_MISCVAL reported, from their
** expressions once a deal file has been read.
*/
#include "engine/records/cmoexpense.h"
#include "engine/lang/cmopars.h"
#include "engine/runtime/cmo.h"

void cm_update_expmiscvals(CMO *cmop, int mask)
{
    for (EXPENSE *expp = cmop->cmo_first_expp; expp; expp = expp->exp_next) {
        for (EXPMISCVAL *mvp = expp->exp_miscval_list; mvp; mvp = mvp->emv_next) {
            if (!mvp->emv_expr) continue;
            double *slots[] = {(mask & 1) ? &mvp->emv_cdi_val : nullptr, (mask & 2) ? &mvp->emv_settle_val : nullptr,
                               (mask & 4) ? &mvp->emv_latest_val : nullptr};
            bool evaluated = false;
            double value = 0.0;
            for (double *slotp : slots) {
                if (!slotp || *slotp != CMO_EXPMISCVAL_UNSET) continue;
                if (!evaluated) {
                    value = cm_eval_expr(cmop, mvp->emv_expr);
                    evaluated = true;
                }
                *slotp = value;
            }
        }
    }
}
