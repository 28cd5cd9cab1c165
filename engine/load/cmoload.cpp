/*
** The loading driver of a deal: closing the reader.
*/
#include "engine/load/cmoload.h"

#include <cstring>

#include "engine/lang/cmopars.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease_hooks.h"

namespace {

void free_text(CMO *cmop, char **pp, int64_t size)
{
    if (!*pp) return;
    norvasys_free(*pp, size, &cmop->cmo_sys, nullptr);
    *pp = nullptr;
}

/* Closes the reader's open file, with one owner for it. A file that the
** parser interface opened (an include file) belongs to its slot and is
** closed when the slot is: the reader only lets go of it. Any other file is
** the reader's own and is closed here; a parked position that still shares
** it forgets it, so that giving that position back later cannot bring a
** closed file back into the reader. */
void close_reader_file(CMO *cmop)
{
    PARS_STATUS *ps = &cmop->cmo_pars_status;
    NORVAFILE *nfp = ps->cmo_pars_dealfp;
    ps->cmo_pars_dealfp = nullptr;
    if (!nfp || nfp == cmop->cmo_cdu_file) return; /* the update file is the deal's update-file state's */
    if (const PFILE *tablep = ps->cmo_pars_pfiles)
        for (int i = 0; i < CMO_MAX_PFILE_NUMBER; i++)
            if (tablep[i].pfile_state == PFILE_STATE_PARSER && tablep[i].pfile_nfp == nfp) return;
    cm_forget_parked_file(cmop, nfp);
    cmo_norvafile_free(cmop, &nfp);
}

} // namespace

void cm_deal_close(CMO *cmop)
{
    if (!cmop) return;
    PARS_STATUS *ps = &cmop->cmo_pars_status;
    free_text(cmop, &ps->cmo_pars_recbuf, CMO_MAX_RECLEN + 1);
    free_text(cmop, &ps->cmo_pars_asread_buf, ps->cmo_pars_asread_cap);
    ps->cmo_pars_asreadp = nullptr;
    ps->cmo_pars_cursorp = nullptr;
    if (ps->cmo_pars_reclog) free_text(cmop, &ps->cmo_pars_reclog, ps->cmo_pars_reclog_cap > 0 ? ps->cmo_pars_reclog_cap : 0);
    ps->cmo_pars_reclog_cap = 0;
    if (ps->cmo_pars_merge_textp)
        free_text(cmop, &ps->cmo_pars_merge_textp, (int64_t)strlen(ps->cmo_pars_merge_textp) + 1);
    free_text(cmop, &ps->cmo_pars_kept_rec, 0);
    ps->cmo_pars_kept_reccap = 0;
    ps->cmo_pars_asread_cap = 0;
    cm_free_qbuff(cmop, &ps->cmo_pars_qbuffp);
    ps->cmo_pars_textp = nullptr;
    close_reader_file(cmop);
    ps->cmo_pars_merge_state = CMO_MERGE_NONE;
    ps->cmo_pars_source_kind = CMO_SRC_FILE;
    ps->cmo_pars_prepared_fname = nullptr;
    ps->cmo_pars_fname = nullptr;
    ps->cmo_pars_state = CMO_PARS_NONE;
}

CM_RELEASE_HOOK(CMO_REL_DEAL_CLOSE, cm_deal_close); /* released with the deal (cm_free) */
