/*
** Host requests that drive events of the next run: a hedge leg's
** termination-payment override (code 199), the host's deal-reset
** forecast (code 230, refusals answered), whether a deal reset was
** applied in the current period (code 231) and the ledger-transfer
** forecast (code 237, whose refusals are answered, not failed).
**
** Owns nothing: the ledger-transfer records are the deal's
** (engine/cfrun/cmoi_ledger.h), the overrides the hedge module's.
*/
#include <cstdlib>
#include <cstring>

#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/cfrun/cmoi_ledger.h"
#include "engine/lang/cmodeclare.h"
#include "engine/waterfall/cmorules_hedge.h"
#include "engine/workers/cmoisubs_drs.h"

namespace {

// One bit for each input field of a request, passed to cm_addlinfo_fail_inputs to name the inputs
// a request does not take. IN_ALL is 1 + 2 + 4 + 8 + 16 + 32 = 63, and IN_ALL & ~IN_PTR is 61, for
// requests that read only the pointer.
enum : int { IN_INT = 1, IN_PTR = 2, IN_STR = 4, IN_DATE = 8, IN_DBL = 16, IN_PIP = 32, IN_ALL = 63 };

/* Code 199. */
int set_hleg_term_pmt(CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    if (addl_info_no < 0 || addl_info_no > 1) return cm_addlinfo_fail(cmop, infop, "addl_info_no must be 0 or 1");
    if (infop->inpval_int != 1) return cm_addlinfo_fail(cmop, infop, "inpval_int must be QELMADDLINFO_INPVAL_xxx");
    auto *legp = static_cast<HEDGE_LEG *>(infop->inpval_ptr);
    // The null test has to come first, as the kind is read through the pointer.
    if (!legp || legp->hleg_kind != 1)
        return cm_addlinfo_fail(cmop, infop, "inpval_ptr must be HEDGELEG for a TERMINATION leg");
    if (infop->inpval_date != 0) return cm_addlinfo_fail(cmop, infop, "inpval_date must be 0");
    // Both settings go through the same call: 0 passes the marker HLEG_NO_OVERRIDE in place of an
    // amount, 1 passes the host's inpval_dbl.
    cm_access_hleg_term_pmt_override(cmop, legp, 1, addl_info_no == 0 ? HLEG_NO_OVERRIDE : infop->inpval_dbl);
    return 0;
}

/* Code 230: 0 query (no record) or set up (a record), 1 remove. */
int drs_fcast(CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    // With addl_info_no 0 the record pointer alone separates a query from a set-up. The query
    // reads inpval_int and inpval_date, so the mask leaves those two out.
    if (addl_info_no == 0 && !infop->inpval_ptr) {
        if (cm_addlinfo_fail_inputs(cmop, infop, IN_PTR | IN_STR | IN_DBL | IN_PIP)) return 1;
        void *items = nullptr;
        char *msg = nullptr;
        infop->retval_int = cm_query_drs_fcast(cmop, infop->inpval_int, (int)infop->inpval_date, &items, &msg);
        infop->retval_vptr = static_cast<void **>(items);
        // The text is passed on only with an answer of 0. The request still returns 0, so the host
        // has to look at retval_int to notice a refusal. msg is freed either way, and free accepts
        // null.
        if (infop->retval_int == 0 && msg) cm_addlinfo_str(cmop, infop, msg);
        free(msg);
        return 0;
    }
    if (addl_info_no == 0) {
        if (cm_addlinfo_fail_inputs(cmop, infop, IN_INT | IN_STR | IN_DATE | IN_DBL | IN_PIP)) return 1;
        char *msg = nullptr;
        // The pointer cannot be null here, because that case was taken as a query above.
        infop->retval_int = cm_setup_drs_fcast(cmop, static_cast<QELMDRF *>(infop->inpval_ptr), &msg);
        if (infop->retval_int == 0 && msg) cm_addlinfo_str(cmop, infop, msg);
        free(msg);
        return 0;
    }
    if (addl_info_no == 1) {
        if (cm_addlinfo_fail_inputs(cmop, infop, IN_ALL)) return 1;
        cm_remove_drs_fcast(cmop);
        return 0;
    }
    return cm_addlinfo_fail(cmop, infop, "addl_info_no must be 0 or 1 - (%d)", addl_info_no);
}

/* Code 231. */
int deal_reset_applied(CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    if (addl_info_no != 0) return cm_addlinfo_fail(cmop, infop, "addl_info_no must be 0 - (%d)", addl_info_no);
    if (cm_addlinfo_fail_inputs(cmop, infop, IN_ALL)) return 1;
    const CMODRF *rp = cm_find_cmodrfp(cmop, cmop->cmo_curper, 0);
    // Having no record for the current period counts as not applied.
    infop->retval_int = rp && rp->cmodrf_applied ? 1 : 0;
    return 0;
}

/* Code 237: 0 the host copy of the deal's forecast state, 1 set up from
** the host's record, 2 the host's period amount, 3 clear. */
int ledger_xfer_fcast(CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    // The answer starts as 1 and is lowered only where a case below refuses, so a case that just
    // does its work need not set it.
    infop->retval_int = 1;
    const char *msg = nullptr;
    const auto *reqp = static_cast<const QELMLXF *>(infop->inpval_ptr);
    switch (addl_info_no) {
    case 0: {
        if (cm_addlinfo_fail_inputs(cmop, infop, IN_ALL)) return 1;
        // The create call runs before the pointers are read, and they are still tested afterwards.
        // If one is missing, the host gets 1 with no pointer set. The working record is copied
        // whole into the public one, so what the host writes there does not reach the run.
        cm_create_cmo_ledger_xferp(cmop);
        CMO_LEDGER_XFER *xp = cmop->cmo_ledger_xferp;
        if (xp && xp->lxf_workp && xp->lxf_publicp) {
            *xp->lxf_publicp = *xp->lxf_workp;
            infop->retval_ptr = xp->lxf_publicp;
        }
        break;
    }
    case 1:
        // Setting up is refused while the host's one-period callback is running; the other three
        // operations have no such limit.
        if (cmop->cmo_in_info_1period_fcn)
            return cm_addlinfo_fail(cmop, infop, "could not be called within qelm_info_1period_fcn");
        if (cm_addlinfo_fail_inputs(cmop, infop, IN_ALL & ~IN_PTR)) return 1;
        if (!reqp) {
            infop->retval_int = 0;
            msg = "inpval_ptr can't be NULL";
        } else {
            infop->retval_int = cm_ledger_xfer_fcast_setup(cmop, reqp, &msg);
        }
        break;
    case 2: {
        if (cm_addlinfo_fail_inputs(cmop, infop, IN_ALL & ~IN_PTR)) return 1;
        CMO_LEDGER_XFER *xp = cmop->cmo_ledger_xferp;
        // A missing set-up is reported before a missing host record, so with both absent the host
        // reads the first message.
        if (!xp || !xp->lxf_workp) {
            infop->retval_int = 0;
            msg = "LEDGER_XFER_FCAST not initailized";
        } else if (!reqp) {
            infop->retval_int = 0;
            msg = "inpval_ptr can't be NULL";
        } else {
            // Only the current target is taken over; the other fields of the host's record are
            // ignored here.
            xp->lxf_workp->qelmlxf_cur_target = reqp->qelmlxf_cur_target;
        }
        break;
    }
    case 3:
        if (cm_addlinfo_fail_inputs(cmop, infop, IN_ALL)) return 1;
        // A null record asks the set-up routine to clear. Its result and message are dropped, so
        // the answer to a clear stays 1.
        cm_ledger_xfer_fcast_setup(cmop, nullptr, &msg);
        msg = nullptr;
        break;
    default: return cm_addlinfo_fail(cmop, infop, "unknown addl_info_no");
    }
    // Refusals from cases 1 and 2 meet here: the text goes out as the answer's string and the
    // request itself returns 0.
    if (infop->retval_int == 0 && msg) cm_addlinfo_str(cmop, infop, msg);
    return 0;
}

} // namespace

int cm_addlinfo_forecast_codes(QELM *, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no)
{
    switch (code) {
    case QELMADDLINFO_SET_HLEG_TERM_PMT: return set_hleg_term_pmt(cmop, infop, addl_info_no);
    case QELMADDLINFO_DRS_FCAST: return drs_fcast(cmop, infop, addl_info_no);
    case QELMADDLINFO_DEAL_RESET_APPLIED: return deal_reset_applied(cmop, infop, addl_info_no);
    case QELMADDLINFO_LEDGER_XFER_FCAST: return ledger_xfer_fcast(cmop, infop, addl_info_no);
    default: return -1;
    }
}
