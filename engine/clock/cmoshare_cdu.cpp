/*
** The reader bracket of update-file reading: a file that has been opened
** becomes the record reader's source.
*/
#include "engine/clock/cmoshare.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "sys/commutil_mem.h"

void cmo_pars_file_start(CMO *cmop, char *fname, NORVAFILE *nfp, int pars_state, char **prev_fnamep)
{
    PARS_STATUS *ps = cmopars_ps(cmop);
    if (prev_fnamep) *prev_fnamep = ps->cmo_pars_fname;
    ps->cmo_pars_fname = fname;
    ps->cmo_pars_dealfp = nfp;
    /* The record buffer is made once, in the deal's memory. */
    if (!ps->cmo_pars_recbuf) {
        ps->cmo_pars_recbuf = (char *)norvasys_sizemalloc_exact(CMO_MAX_RECLEN + 1, &cmop->cmo_sys, nullptr);
        ps->cmo_pars_reccap = CMO_MAX_RECLEN;
    }
    cmopars_ps(cmop)->cmo_pars_state = (unsigned char)(pars_state);
    /* A file is read through the text buffer, whatever the source before. */
    ps->cmo_pars_source_kind = CMO_SRC_FILE;
    cm_initialize_rdrec_from_body(cmop);
    ps->cmo_pars_upcase = 1;
    ps->cmo_pars_lineno = 0;
}

int64_t cmo_base_cdu_date(CMO *cmop) { return cmop->cmo_base_cdu_date; }
