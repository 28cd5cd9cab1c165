/*
** The loading driver of a deal: closing the reader.
*/
#include "engine/parse/cmoload.h"

#include <cstring>

#include "engine/runtime/cmoerr.h"

namespace {

void free_text(CMO *cmop, char **pp, int64_t size)
{
    if (!*pp) return;
    norvasys_free(*pp, size, &cmop->cmo_sys, nullptr);
    *pp = nullptr;
}

} // namespace

void cm_deal_close(CMO *cmop)
{
    if (!cmop) return;
    PARS_STATUS *ps = &cmop->cmo_pars_status;
    free_text(cmop, &ps->cmo_pars_recbuf, CMO_MAX_RECLEN + 1);
    free_text(cmop, &ps->cmo_pars_asread_buf, CMO_MAX_RECLEN + 1);
    ps->cmo_pars_asreadp = nullptr;
    ps->cmo_pars_cursorp = nullptr;
    if (ps->cmo_pars_reclog) free_text(cmop, &ps->cmo_pars_reclog, ps->cmo_pars_reclog_cap > 0 ? ps->cmo_pars_reclog_cap : 0);
    ps->cmo_pars_reclog_cap = 0;
    if (ps->cmo_pars_merge_textp)
        free_text(cmop, &ps->cmo_pars_merge_textp, (int64_t)strlen(ps->cmo_pars_merge_textp) + 1);
    if (QBUFF *qp = ps->cmo_pars_qbuffp) {
        /* A buffer in use goes back on the environment's free list; one its
        ** maker owns is released. */
        CMOENV *envp = cm_cmoenvp(cmop);
        if (qp->qbuff_state == 1 && envp) {
            qp->qbuff_state = 2;
            qp->qbuff_nextp = envp->cmoenv_qbuff_freep;
            envp->cmoenv_qbuff_freep = qp;
        } else {
            norvasys_free(qp, CMO_QBUFF_SIZE, &cmop->cmo_sys, nullptr);
        }
        ps->cmo_pars_qbuffp = nullptr;
    }
    ps->cmo_pars_textp = nullptr;
    if (ps->cmo_pars_dealfp) {
        /* Cleared first: the raise below closes the reader again. */
        ps->cmo_pars_dealfp = nullptr;
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cm_deal_close: closing a deal file is not yet supported", "", "");
    }
    ps->cmo_pars_prepared_fname = nullptr;
    ps->cmo_pars_fname = nullptr;
    ps->cmo_pars_state = CMO_PARS_NONE;
}
