/*
** Deal-text parser handles: a slot of the deal's parse-file table opened on
** a deal text file (or on no file, for text the caller hands over), from
** which the deal's own record reader can read. The include reader, the
** update-file scans and the host use them.
*/
#include <cstring>

#include "engine/api/qelm_entry.h"
#include "engine/api/qelm_handle_min.h"
#include "engine/api/qelmsubs.h"
#include "engine/api/qelm_wrapper.h"
#include "engine/lang/cmopars.h"
#include "engine/runtime/cmoerr.h"

namespace {

// Opens and closes slots in the deal's parse-file table, where a handle is simply the slot's
// index. The cmoi_ functions do the work on a bare deal; the qelm_ entries wrap them with a handle
// check and a claim on the deal, and opening also runs under an error trap. A slot owns its record
// buffer and read buffer, and a parser slot also owns its file and its copy of the name. Closing
// must therefore drop the deal's borrowed pointers to these before they are freed.
NORVASYS *sys_of(CMO *cmop) { return &cmop->cmo_sys; }

void free_mem(CMO *cmop, void *p)
{
    if (p) norvasys_free(p, 0, sys_of(cmop), nullptr);
}

void close_slot(CMO *cmop, PFILE *pfp)
{
    // Makes a second close of the same handle harmless, and lets the close-all loop run over
    // unused slots.
    if (pfp->pfile_state == PFILE_STATE_FREE) return;
    free_mem(cmop, pfp->pfile_recbuf);
    pfp->pfile_recbuf = nullptr;
    cm_free_qbuff(cmop, &pfp->pfile_qbuffp);
    free_mem(cmop, pfp->pfile_merge_text);
    pfp->pfile_merge_text = nullptr;
    pfp->pfile_textp = nullptr;
    if (pfp->pfile_state == PFILE_STATE_PARSER) {
        PARS_STATUS *ps = &cmop->cmo_pars_status;
        // The deal's status may still point to this slot's file or name. Each pointer is cleared
        // only if it matches, so one belonging to another open file survives.
        if (ps->cmo_pars_dealfp == pfp->pfile_nfp) ps->cmo_pars_dealfp = nullptr;
        if (ps->cmo_pars_fname == pfp->pfile_fname) ps->cmo_pars_fname = nullptr;
        if (ps->cmo_pars_prepared_fname == pfp->pfile_fname) ps->cmo_pars_prepared_fname = nullptr;
        free_mem(cmop, pfp->pfile_fname);
        cm_forget_parked_file(cmop, pfp->pfile_nfp);
        cmo_norvafile_free(cmop, &pfp->pfile_nfp);
    }
    pfp->pfile_fname = nullptr;
    pfp->pfile_nfp = nullptr;
    pfp->pfile_errfcn = nullptr;
    pfp->pfile_state = PFILE_STATE_FREE;
}

CMO *handle_deal(QELM *qelmp, const char *entry)
{
    if (!qelmp || qelmp->qelm_magic != QELM_MAGIC || !qelmp->qelm_cmop) {
        char msg[64];
        snprintf(msg, sizeof msg, "%s: bad qelmp", entry);
        qelm_entry_fatal(msg);
    }
    return qelmp->qelm_cmop;
}

} // namespace

// Returns the slot index, -1 when no slot is available, or -2 when the file cannot be opened. A
// null fname opens a slot without a file.
int cmoi_parser_open(CMO *cmop, const char *fname, int reclen, QELM_PARSER_ERRFCN errfcn)
{
    const int i = cm_get_open_pfile(cmop);
    if (i < 0) return -1;
    PFILE *pfp = &cmop->cmo_pars_status.cmo_pars_pfiles[i];
    char *name = nullptr;
    NORVAFILE *nfp = nullptr;
    if (fname) {
        name = norvasys_cpymalloc(fname, sys_of(cmop), nullptr);
        // The second function frees the name copy if the open raises an error, since no slot owns
        // it yet.
        cm_run_trapped(
            cmop, [&] { nfp = cmo_norvafile_fopen(cmop, name, "rb"); }, [&] { free_mem(cmop, name); });
        if (!nfp) {
            free_mem(cmop, name);
            return -2;
        }
    }
    memset(pfp, 0, sizeof *pfp);
    // Set before the buffers are allocated, so that close_slot would also release the name and
    // file of a partly filled slot.
    pfp->pfile_state = PFILE_STATE_PARSER;
    pfp->pfile_reccap = reclen > 0 ? reclen : CMO_MAX_RECLEN;
    pfp->pfile_pos = CMO_QBUFF_READ;
    pfp->pfile_fill = CMO_QBUFF_READ;
    pfp->pfile_fname = name;
    pfp->pfile_nfp = nfp;
    pfp->pfile_errfcn = (void *)errfcn;
    pfp->pfile_upcase = 1;
    pfp->pfile_hide_errmsgs = errfcn ? 1 : 0;
    // One byte more than the record capacity: a reclen of 80 allocates 81.
    pfp->pfile_recbuf = (char *)norvasys_sizemalloc_exact(pfp->pfile_reccap + 1, sys_of(cmop), nullptr);
    pfp->pfile_qbuffp = (QBUFF *)norvasys_sizemalloc_exact(CMO_QBUFF_SIZE, sys_of(cmop), nullptr);
    pfp->pfile_qbuffp->qbuff_state = QBUFF_STATE_OWNED;
    // Points into the read buffer rather than to memory of its own, so close_slot clears it
    // without freeing it.
    pfp->pfile_textp = pfp->pfile_qbuffp->qbuff_text;
    return i;
}

int cmoi_parser_close(CMO *cmop, int handle)
{
    // A reference, so that clearing it after the free below resets the deal's own table pointer.
    PFILE *&tablep = cmop->cmo_pars_status.cmo_pars_pfiles;
    if (!tablep || handle >= CMO_MAX_PFILE_NUMBER) return 0;
    if (handle >= 0) {
        close_slot(cmop, &tablep[handle]);
        return 0;
    }
    // Any negative handle closes every slot and then gives up the table itself.
    for (int i = 0; i < CMO_MAX_PFILE_NUMBER; i++) close_slot(cmop, &tablep[i]);
    norvasys_free(tablep, (int64_t)sizeof(PFILE) * CMO_MAX_PFILE_NUMBER, sys_of(cmop), nullptr);
    tablep = nullptr;
    return 0;
}

int qelm_parser_open(QELM *qelmp, const char *fname, int reclen, QELM_PARSER_ERRFCN errfcn)
{
    return qelm_entry_guard("QELM_PARSER_OPEN", [&] {
        CMO *cmop = handle_deal(qelmp, "QELM_PARSER_OPEN");
        /* The slots are the deal's reader state: another thread inside a
        ** call on the handle may be reading through them. */
        QelmHandleClaim claim;
        // A busy deal yields -2, the same value as a file that cannot be opened.
        if (!claim.take(cmop)) {
            qelm_entry_busy(qelmp, cmop, "QELM_PARSER_OPEN");
            return -2;
        }
        int r = -1;
        CmoTrap trap(cmop);
        try {
            r = cmoi_parser_open(cmop, fname, reclen, errfcn);
            // Ends the trap on the normal path; a jump out of the open skips this and goes through
            // restore instead, giving -1.
            trap.end();
        } catch (const norva::CmoJump &) {
            trap.restore();
            return -1;
        }
        return r;
    });
}

int qelm_parser_close(QELM *qelmp, int handle)
{
    return qelm_entry_guard("QELM_PARSER_CLOSE", [&] {
        CMO *cmop = handle_deal(qelmp, "QELM_PARSER_CLOSE");
        QelmHandleClaim claim;
        if (!claim.take(cmop)) {
            qelm_entry_busy(qelmp, cmop, "QELM_PARSER_CLOSE");
            // Here 1 means the deal was busy and nothing was closed, so the handle is still open.
            return 1;
        }
        return cmoi_parser_close(cmop, handle);
    });
}
