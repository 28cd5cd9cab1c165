/*
** Releases of what deal-text reading holds: the reader's open file, the
** parse-file slots and the environment's file-name cache.
*/
#include <cstring>

#include "engine/lang/cmopars.h"
#include "engine/runtime/cmorelease.h"
#include "engine/runtime/cmorelease_hooks.h"
#include "sys/porttext_path.h"

namespace {

NORVASYS *sys_of(CMO *cmop) { return cmop ? &cmop->cmo_sys : nullptr; }

} // namespace

void cmo_norvafile_free(CMO *cmop, NORVAFILE **nfpp)
{
    if (!nfpp || !*nfpp) return;
    NORVAFILE *nfp = *nfpp;
    *nfpp = nullptr;
    chkfclose(&nfp->norvafile_fp);
    if (nfp->norvafile_lz4p) norvasys_lz4_free(&nfp->norvafile_lz4p, sys_of(cmop));
    norvasys_free(nfp, (int64_t)sizeof(NORVAFILE), sys_of(cmop), nullptr);
}

/* The deal's parse-file slots: what each slot in use holds (its text
** buffer, its parked record buffer and merge text; the file of a slot the
** parser interface opened), then the slot table. Run by the deal's
** teardown through its release hook. */
static void cm_free_pars_pfiles(CMO *cmop)
{
    PFILE *&tablep = cmop->cmo_pars_status.cmo_pars_pfiles;
    if (!tablep) return;
    for (int i = 0; i < CMO_MAX_PFILE_NUMBER; i++) {
        PFILE *pfp = &tablep[i];
        if (pfp->pfile_state == PFILE_STATE_FREE) continue;
        cm_free_qbuff(cmop, &pfp->pfile_qbuffp);
        if (pfp->pfile_recbuf) norvasys_free(pfp->pfile_recbuf, 0, sys_of(cmop), nullptr);
        if (pfp->pfile_merge_text) norvasys_free(pfp->pfile_merge_text, 0, sys_of(cmop), nullptr);
        /* A parked position shares its file and name with the reader that
        ** parked it; only a file the parser interface opened is the slot's. */
        if (pfp->pfile_state == PFILE_STATE_PARSER) {
            if (pfp->pfile_nfp == cmop->cmo_pars_status.cmo_pars_dealfp) cmop->cmo_pars_status.cmo_pars_dealfp = nullptr;
            cmo_norvafile_free(cmop, &pfp->pfile_nfp);
            if (pfp->pfile_fname) {
                if (cmop->cmo_pars_status.cmo_pars_fname == pfp->pfile_fname) cmop->cmo_pars_status.cmo_pars_fname = nullptr;
                norvasys_free(pfp->pfile_fname, 0, sys_of(cmop), nullptr);
            }
        }
        memset(pfp, 0, sizeof *pfp);
    }
    norvasys_free(tablep, (int64_t)sizeof(PFILE) * CMO_MAX_PFILE_NUMBER, sys_of(cmop), nullptr);
    tablep = nullptr;
}
CM_RELEASE_HOOK(CMO_REL_PARS_PFILES, cm_free_pars_pfiles); /* released with the deal (cm_free) */

/* The environment's file-name cache: every cached path, the path vector
** and the cache's hash table; the count becomes 0. */
void cmo_free_filename_cache(CMO *cmop, CMOENV *envp)
{
    if (!envp) return;
    for (int i = 0; i < envp->cmoenv_fncache_n; i++)
        if (envp->cmoenv_fncache_paths[i]) norvasys_free(envp->cmoenv_fncache_paths[i], 0, sys_of(cmop), nullptr);
    envp->cmoenv_fncache_n = 0;
    if (envp->cmoenv_fncache_paths)
        norvasys_free(envp->cmoenv_fncache_paths, (int64_t)sizeof(char *) * envp->cmoenv_fncache_cap, sys_of(cmop),
                      nullptr);
    envp->cmoenv_fncache_paths = nullptr;
    envp->cmoenv_fncache_cap = 0;
    if (envp->cmoenv_hashp)
        Norvasys_free_hash_table(&envp->cmoenv_hashp->cmoenv_hash_slots[CMO_FILENAME_CACHE_SLOT], sys_of(cmop), nullptr);
}
CM_ENV_RELEASE_HOOK(CMO_ENVREL_FILENAME_CACHE, cmo_free_filename_cache); /* released with its environment (cmo_free_cmoenvp) */
