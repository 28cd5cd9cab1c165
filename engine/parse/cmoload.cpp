/*
** The loading driver of a deal: closing the reader.
*/
#include "engine/parse/cmoload.h"

#include <cstring>

#include "engine/parse/cmopars.h"
#include "engine/runtime/cmoerr.h"

namespace {

// Takes down a deal's record reader. Owned buffers go back to the system allocator with the size
// they were allocated for, and free_text nulls the pointer and skips a null one, so a repeated
// close releases no text twice. The pointers that merely look into those buffers are cleared along
// with them, and the parse state is reset last.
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
    // While an update file is being read, both fields hold the same handle; freeing it here would
    // leave cmo_cdu_file dangling.
    if (ps->cmo_pars_dealfp != cmop->cmo_cdu_file) cmo_norvafile_free(cmop, &ps->cmo_pars_dealfp);
    ps->cmo_pars_dealfp = nullptr; /* the update file is released with the deal's update-file state */
    ps->cmo_pars_merge_state = CMO_MERGE_NONE;
    ps->cmo_pars_source_kind = CMO_SRC_FILE;
    ps->cmo_pars_prepared_fname = nullptr;
    ps->cmo_pars_fname = nullptr;
    ps->cmo_pars_state = CMO_PARS_NONE;
}
