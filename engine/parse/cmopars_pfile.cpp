/*
** Parse-file slots: a deal has one record reader, and tasks that must read
** another file with it (include files, look-ahead into update files,
** scripts, the parser interface) park the reader's position in one of ten
** slots and take it back afterwards. Parking moves the record buffer, the
** text buffer and the merge text into the slot; restoring moves them back.
*/
#include <cstring>

#include "engine/parse/cmopars.h"
#include "engine/parse/cmopars_int.h"

namespace {

// The table holds CMO_MAX_PFILE_NUMBER slots and is made by the first call that needs it. The
// reference tablep names the deal's own pointer, so the assignment stores the new table in the
// deal and later calls find it there. The result is null if the allocation fails.
PFILE *pfile_table(CMO *cmop)
{
    PFILE *&tablep = cmopars_pfiles(cmop);
    if (!tablep)
        tablep = (PFILE *)norvasys_sizemalloc_exact((int64_t)sizeof(PFILE) * CMO_MAX_PFILE_NUMBER,
                                                    cmopars_sysp(cmop), nullptr);
    return tablep;
}

} // namespace

// Returns the lowest free slot index without claiming it: a second call before the state changes
// gives the same index. The answer -1 covers both a table with no free slot and a table that could
// not be allocated.
int cm_get_open_pfile(CMO *cmop)
{
    PFILE *tablep = pfile_table(cmop);
    if (!tablep) return -1;
    for (int i = 0; i < CMO_MAX_PFILE_NUMBER; i++)
        if (tablep[i].pfile_state == PFILE_STATE_FREE) return i;
    return -1;
}

// With a null pfilep, claims a free slot; otherwise parks again in the slot the caller already
// holds, which keeps its file name, file handle and parser data. The buffers are moved, not
// copied, so afterwards the reader holds null pointers until new buffers are set or
// cm_restore_pars_status brings the old ones back.
PFILE *cm_save_pars_status(CMO *cmop, PFILE *pfilep)
{
    PARS_STATUS *ps = cmopars_ps(cmop);
    NORVASYS *sysp = cmopars_sysp(cmop);
    if (!pfilep) {
        const int i = cm_get_open_pfile(cmop);
        if (i < 0) {
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "CMO_MAX_PFILE_NUMBER exceeded", "", "");
            return nullptr;
        }
        pfilep = &cmopars_pfiles(cmop)[i];
        pfilep->pfile_state = PFILE_STATE_SAVED;
        pfilep->pfile_fname = ps->pars_fname;
        pfilep->pfile_nfp = ps->pars_nfp;
        pfilep->pfile_parser_datap = nullptr;
        // These pointers must be null before the common part below, which frees any buffer the
        // slot still holds before it stores the reader's.
        pfilep->pfile_recbuf = nullptr;
        pfilep->pfile_qbuffp = nullptr;
        pfilep->pfile_merge_text = nullptr;
        pfilep->pfile_textp = nullptr;
    }
    pfilep->pfile_upcase = ps->pars_upcase;
    pfilep->pfile_source_kind = ps->pars_source_kind;
    pfilep->pfile_merge_state = ps->pars_merge_state;
    pfilep->pfile_hide_errmsgs = cmopars_hide_errmsgs(cmop);
    pfilep->pfile_pars_state = cmopars_pars_state(cmop);
    pfilep->pfile_lineno = ps->pars_lineno;
    pfilep->pfile_reccap = ps->pars_reccap;

    if (pfilep->pfile_recbuf) norvasys_free(pfilep->pfile_recbuf, 0, sysp, nullptr);
    pfilep->pfile_recbuf = ps->pars_recbuf;
    // Clearing the reader's pointer leaves the slot as the one owner. Without it, a later restore
    // would free this same buffer as the reader's current one and then install it again.
    ps->pars_recbuf = nullptr;

    cm_free_qbuff(cmop, &pfilep->pfile_qbuffp);
    pfilep->pfile_qbuffp = ps->pars_qbuffp;
    ps->pars_qbuffp = nullptr;
    if (pfilep->pfile_merge_text) norvasys_free(pfilep->pfile_merge_text, 0, sysp, nullptr);
    pfilep->pfile_merge_text = ps->pars_merge_text;
    ps->pars_merge_text = nullptr;
    pfilep->pfile_textp = ps->pars_textp;
    ps->pars_textp = nullptr;

    // Only the CMO_POS_CUR entries are parked; other entries of the position and fill arrays stay
    // as they are in the reader.
    pfilep->pfile_pos = ps->pars_pos[CMO_POS_CUR];
    pfilep->pfile_fill = ps->pars_fill[CMO_POS_CUR];
    pfilep->pfile_recp = ps->pars_recp;
    return pfilep;
}

// Frees the reader's current buffers and moves the slot's into their place. Each restore needs a
// save before it: a second one in a row would free the buffers just restored and leave null
// pointers.
void cm_restore_pars_status(CMO *cmop, PFILE *pfilep, int release)
{
    PARS_STATUS *ps = cmopars_ps(cmop);
    NORVASYS *sysp = cmopars_sysp(cmop);
    if (!pfilep) return;
    ps->pars_upcase = (unsigned char)pfilep->pfile_upcase;
    ps->pars_lineno = pfilep->pfile_lineno;
    ps->pars_reccap = pfilep->pfile_reccap;

    if (ps->pars_recbuf) norvasys_free(ps->pars_recbuf, 0, sysp, nullptr);
    ps->pars_recbuf = pfilep->pfile_recbuf;
    pfilep->pfile_recbuf = nullptr;

    ps->pars_fname = pfilep->pfile_fname;
    ps->pars_prepared_fname = pfilep->pfile_fname;
    ps->pars_nfp = pfilep->pfile_nfp;
    cmopars_parser_datap(cmop) = pfilep->pfile_parser_datap;

    cm_free_qbuff(cmop, &ps->pars_qbuffp);
    ps->pars_qbuffp = pfilep->pfile_qbuffp;
    pfilep->pfile_qbuffp = nullptr;
    if (ps->pars_merge_text) norvasys_free(ps->pars_merge_text, 0, sysp, nullptr);
    ps->pars_merge_text = pfilep->pfile_merge_text;
    pfilep->pfile_merge_text = nullptr;
    ps->pars_textp = pfilep->pfile_textp;
    pfilep->pfile_textp = nullptr;

    ps->pars_pos[CMO_POS_CUR] = pfilep->pfile_pos;
    ps->pars_fill[CMO_POS_CUR] = pfilep->pfile_fill;
    ps->pars_source_kind = (unsigned char)pfilep->pfile_source_kind;
    ps->pars_merge_state = (unsigned char)pfilep->pfile_merge_state;
    ps->pars_recp = pfilep->pfile_recp;
    cmopars_set_hide_errmsgs(cmop, pfilep->pfile_hide_errmsgs);
    cmopars_set_pars_state(cmop, pfilep->pfile_pars_state);

    // Without release the slot stays claimed and keeps its file name and handle, so the caller can
    // pass it to cm_save_pars_status again. With release it returns to the pool, and the caller
    // must drop its pointer, since the next save may claim the same slot.
    if (release) {
        pfilep->pfile_fname = nullptr;
        pfilep->pfile_nfp = nullptr;
        pfilep->pfile_state = PFILE_STATE_FREE;
    }
}
