/*
** Deal teardown: the record reader's files.
*/
#include "engine/parse/cmopars.h"
#include "sys/porttext_path.h"

// Clears the caller's pointer first, then closes the file and frees any LZ4 state; the record goes
// last because both are reached through it.
void cmo_norvafile_free(CMO *cmop, NORVAFILE **nfpp)
{
    if (!nfpp || !*nfpp) return;
    NORVAFILE *nfp = *nfpp;
    *nfpp = nullptr;
    NORVASYS *sysp = cmop ? &cmop->cmo_sys : nullptr;
    chkfclose(&nfp->norvafile_fp);
    if (nfp->norvafile_lz4p) norvasys_lz4_free(&nfp->norvafile_lz4p, sysp);
    norvasys_free(nfp, (int64_t)sizeof(NORVAFILE), sysp, nullptr);
}
