/*
** Deal file access: the name that the engine composed becomes the path
** really used (the environment's file-name cache, the deal's alternate-path
** table, the host's file hook, the file system, in this order), and deal
** text files open so that plain and LZ4-framed files read alike.
**
** A torpedo file (100 to 199 bytes, "TORPEDO" on its first line) counts as
** absent for existence tests only.
*/
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "recfile/datapipe.h"
#include "sys/porttext_path.h"
#include "sys/sys_internal.h"
#include "engine/runtime/cmohost_hooks.h"
#include "engine/runtime/cmothread.h"

namespace {

/* Characters of the first line that the torpedo test looks at. */
constexpr int kTorpedoLine = 79;

char *copy_text(const char *text, NORVASYS *sysp) { return norvasys_cpymalloc(text, sysp, nullptr); }

/* The deal's memory context without its error function: the hash-table
** routines make several blocks per call and must see a failure as a
** result, not as a raise in their middle; the caller raises afterwards. */
NORVASYS quiet_sys(CMO *cmop)
{
    NORVASYS sys = *cmopars_sysp(cmop);
    sys.norvasys_errfcn = nullptr;
    return sys;
}

/* Copies a path into the deal's returned-path buffer, which grows to hold
** the path and its terminator. */
char *return_path(CMO *cmop, const char *path)
{
    char *&bufp = cmop->cmo_altfile_pathp;
    int &cap = cmop->cmo_altfile_pathcap;
    const int len = (int)strlen(path);
    NORVASYS *sysp = cmopars_sysp(cmop);
    if (!bufp || len + 1 > cap) {
        if (bufp) norvasys_free(bufp, cap, sysp, nullptr);
        bufp = nullptr;
        cap = 0;
        bufp = (char *)norvasys_sizemalloc_exact(len + 1, sysp, nullptr);
        if (!bufp) return nullptr;
        cap = len + 1;
    }
    memcpy(bufp, path, (size_t)len + 1);
    return bufp;
}

/* The environment's file-name cache (hash slot 9), made empty on first
** use with its copy-keys flag set. */
HASH_TABLE *filename_cache(CMO *cmop, CMOENV *envp)
{
    NORVASYS *sysp = cmopars_sysp(cmop);
    if (!envp->cmoenv_hashp) {
        envp->cmoenv_hashp = (CMOENV_HASH *)norvasys_sizemalloc_exact((int64_t)sizeof(CMOENV_HASH), sysp, nullptr);
        if (!envp->cmoenv_hashp) return nullptr;
    }
    HASH_TABLE *&tablep = envp->cmoenv_hashp->cmoenv_hash_slots[CMO_FILENAME_CACHE_SLOT];
    if (!tablep) {
        NORVASYS quiet = quiet_sys(cmop);
        norvasys_make_hash_table(nullptr, 0, CMO_FILENAME_CACHE_BITS, &quiet, &tablep);
        if (!tablep) {
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, NORVA_OUT_OF_MEMORY_MSG, "", "");
            return nullptr;
        }
        tablep->hasht_copy_keys = 1;
    }
    return tablep;
}

/* Records the outcome of a lookup: found path or absent (NULL). */
void cache_outcome(CMO *cmop, CMOENV *envp, HASH_TABLE *tablep, const char *key, bool was_cached, const char *path)
{
    NORVASYS *sysp = cmopars_sysp(cmop);
    norva::SysBlock copy(path ? copy_text(path, sysp) : nullptr, 0, sysp);
    const int idx = was_cached ? norvasys_hash_lookup(key, (int)strlen(key), tablep) : -1;
    if (idx >= 0 && idx < envp->cmoenv_fncache_n) {
        if (envp->cmoenv_fncache_paths[idx]) norvasys_free(envp->cmoenv_fncache_paths[idx], 0, sysp, nullptr);
        envp->cmoenv_fncache_paths[idx] = (char *)copy.release();
        return;
    }
    if (envp->cmoenv_fncache_n >= envp->cmoenv_fncache_cap) {
        const int cap = envp->cmoenv_fncache_cap, newcap = cap + CMO_FILENAME_CACHE_STEP;
        char **grown = (char **)norvasys_realloc(envp->cmoenv_fncache_paths, (int64_t)sizeof(char *) * cap,
                                                 (int64_t)sizeof(char *) * newcap, sysp, nullptr);
        if (!grown) return;
        memset(grown + cap, 0, sizeof(char *) * (size_t)(newcap - cap));
        envp->cmoenv_fncache_paths = grown;
        envp->cmoenv_fncache_cap = newcap;
    }
    NORVASYS quiet = quiet_sys(cmop);
    if (norvasys_add_to_hash_table(tablep, key, envp->cmoenv_fncache_n, &quiet) != 0) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, NORVA_OUT_OF_MEMORY_MSG, "", "");
        return;
    }
    envp->cmoenv_fncache_paths[envp->cmoenv_fncache_n++] = (char *)copy.release();
}

/* The deal tree's thread lock over a name mapping in threaded mode: taken
** on entry, given back by release() on every way out. */
class MappingLock {
public:
    explicit MappingLock(CMO *cmop) : cmop_(cmop)
    {
        if (cmop->cmo_thread_ctrlp && cm_thread_ctrl_active(cmop)) {
            cm_thread_get_thlock(cm_thread_hook_thlock(cmop), 1, pthread_self());
            locked_ = true;
        }
    }
    MappingLock(const MappingLock &) = delete;
    MappingLock &operator=(const MappingLock &) = delete;
    void release()
    {
        if (!locked_) return;
        locked_ = false;
        NORVA_RELEASE_THLOCK_QA(cmop_, cm_thread_hook_thlock(cmop_));
    }

private:
    CMO *cmop_;
    bool locked_ = false;
};

/* Calls the host's file hook inside the host-callback frame; a user error
** raised by the hook is raised once the hook has returned. */
char *call_altfile_hook(CMO *cmop, char *candidate, const char *mode)
{
    QELMMISC_ALTERUSE *altup = cmop->cmo_alterusep;
    CMO_ALTFILE_FCN hook = (CMO_ALTFILE_FCN)(void (*)(void))altup->altu_altfile_fcn;
    char *result;
    {
        CmoCallbackFrame frame(cmop);
        result = hook(altup->altu_altfile_userp, candidate, mode, 0);
        frame.done();
    }
    return result;
}

/* The file-name mapping behind cmo_maybe_altfile, with the thread lock held
** by the caller. */
char *map_name(CMO *cmop, CMOENV *envp, HASH_TABLE *tablep, char *name, int torpedo, const char *mode,
               bool was_cached, const char *cached)
{
    NORVASYS *sysp = cmopars_sysp(cmop);
    ALT_PATH *altp = cmop->cmo_alt_cdu_pathp;
    QELMMISC_ALTERUSE *altup = cmop->cmo_alterusep;

    /* The alternate-path table's first variant, when one of its fragments
    ** occurs in the name, replaces the name as candidate and as cache key;
    ** the name itself is then never tried. */
    char *variant = altp ? norvasys_alt_path_fcn2(altp, name, (void *)mode, nullptr, sysp, nullptr) : nullptr;
    std::string key = variant ? variant : name;
    char *candidate = variant ? variant : name;

    std::string found;
    bool have = false;
    for (;;) {
        char *c = candidate;
        if (altup && altup->altu_altfile_fcn) c = call_altfile_hook(cmop, candidate, mode);
        if (c && ((cached && strcmp(c, cached) == 0) || locase_access(c, F_OK) == 0)) {
            found = c;
            have = true;
            break;
        }
        if (!variant) break;
        variant = norvasys_alt_path_fcn2(altp, variant, (void *)mode, nullptr, sysp, nullptr);
        if (!variant) break;
        candidate = variant;
    }

    if (have && cached && found == cached) return return_path(cmop, found.c_str());
    if (have && torpedo && cm_is_torpedo_file(found.c_str())) have = false;
    cache_outcome(cmop, envp, tablep, key.c_str(), was_cached, have ? found.c_str() : nullptr);
    return have ? return_path(cmop, found.c_str()) : nullptr;
}

/* Records the opening of a mapped file in the top deal's call recording. */
void record_file_open(CMO *cmop, const char *path)
{
    CMO *topp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    if (topp->cmo_assoc_qelmp && topp->cmo_isr_fn)
        cm_host_calls(cmop)->cmohost_record_one_line(topp->cmo_assoc_qelmp, 0, "OPEN FILE", path);
}

} // namespace

char *cmo_maybe_altfile(CMO *cmop, char *name, int torpedo, const char *mode)
{
    if (!name) return nullptr;
    CMOENV *envp = cm_cmoenvp(cmop);
    HASH_TABLE *tablep = filename_cache(cmop, envp);
    if (!tablep) return nullptr;
    const int idx = norvasys_hash_lookup(name, (int)strlen(name), tablep);
    const bool was_cached = idx >= 0 && idx < envp->cmoenv_fncache_n;
    const char *cached = was_cached ? envp->cmoenv_fncache_paths[idx] : nullptr;
    /* A cached existence test: no lock, no host call, no torpedo test. */
    if (was_cached && !mode) return (char *)cached;
    MappingLock lock(cmop);
    char *path;
    try {
        path = map_name(cmop, envp, tablep, name, torpedo, mode, was_cached, cached);
    } catch (...) {
        lock.release();
        throw;
    }
    lock.release();
    return path;
}

int cmo_access(CMO *cmop, char *name) { return cmo_maybe_altfile(cmop, name, 1, nullptr) ? 0 : 1; }

FILE *cmo_fopen(CMO *cmop, char *name, const char *mode)
{
    char *path = cmo_maybe_altfile(cmop, name, 0, mode);
    if (!path) return nullptr;
    record_file_open(cmop, path);
    return locase_fopen(path, mode);
}

NORVAFILE *cmo_norvafile_fopen(CMO *cmop, char *name, const char *mode)
{
    FILE *fp = cmo_fopen(cmop, name, mode);
    if (!fp) return nullptr;
    NORVASYS *sysp = cmopars_sysp(cmop);
    NORVAFILE *nfp = nullptr;
    NORVASYS_LZ4 *lz4p = nullptr;
    int framed = 0;
    try {
        nfp = (NORVAFILE *)norvasys_sizemalloc_exact((int64_t)sizeof(NORVAFILE), sysp, nullptr);
        if (nfp) {
            nfp->norvafile_fp = fp;
            framed = norvasys_lz4_init(fp, &lz4p, sysp);
        }
    } catch (...) {
        if (nfp)
            cmo_norvafile_free(cmop, &nfp);
        else
            chkfclose(&fp);
        throw;
    }
    if (!nfp) {
        chkfclose(&fp);
        return nullptr;
    }
    if (!framed) return nfp;
    if (!lz4p) {
        cmo_norvafile_free(cmop, &nfp);
        char msg[CMOERR_WORKBUF_SIZE];
        snprintf(msg, sizeof msg, "Failed to initialize LZ4 compressed file %s", name);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        return nullptr;
    }
    nfp->norvafile_lz4p = lz4p;
    nfp->norvafile_lz4 = 1;
    return nfp;
}

int cmo_norvafile_fread(CMO *cmop, NORVAFILE *nfp, char *buf)
{
    if (!nfp || !nfp->norvafile_fp) return 0;
    if (nfp->norvafile_lz4)
        return (int)norvasys_lz4_fread(buf, 1, CMO_QBUFF_READ, nfp->norvafile_fp, nfp->norvafile_lz4p,
                                       cmopars_sysp(cmop), nullptr);
    return (int)norvasys_io()->io_fread(buf, 1, CMO_QBUFF_READ, nfp->norvafile_fp);
}

int cmo_norvafile_fseek(CMO *cmop, NORVAFILE *nfp, long offset, int origin)
{
    if (!nfp || !nfp->norvafile_fp) return -1;
    if (!nfp->norvafile_lz4) return norvasys_io()->io_fseeko(nfp->norvafile_fp, (off_t)offset, origin);
    /* The decompressed stream cannot follow a seek inside the frame: an LZ4
    ** file starts again from its first byte, and refuses any other seek. */
    if (offset != 0 || origin != SEEK_SET) {
        char msg[200];
        snprintf(msg, sizeof msg,
                 "CMO_NORVAFILE_FSEEK: LZ4 compressed file can only be repositioned to its start "
                 "(offset %ld, origin %d)",
                 offset, origin);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        return -1;
    }
    NORVASYS *sysp = cmopars_sysp(cmop);
    const int rc = norvasys_io()->io_fseeko(nfp->norvafile_fp, 0, SEEK_SET);
    norvasys_lz4_free(&nfp->norvafile_lz4p, sysp);
    nfp->norvafile_lz4p = nullptr;
    clearerr(nfp->norvafile_fp);
    NORVASYS_LZ4 *lz4p = nullptr;
    if (rc != 0 || norvasys_lz4_init(nfp->norvafile_fp, &lz4p, sysp) != 1 || !lz4p) {
        if (lz4p) norvasys_lz4_free(&lz4p, sysp);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                  "CMO_NORVAFILE_FSEEK: LZ4 compressed file could not be read again from its start", "", "");
        return -1;
    }
    nfp->norvafile_lz4p = lz4p;
    return rc;
}

DATAPIPE *cmo_open_datapipe(CMO *cmop, char *name)
{
    char *path = cmo_maybe_altfile(cmop, name, 0, "rb");
    if (!path) return nullptr;
    record_file_open(cmop, path);
    return dp_open_datapipe_norvasysp(path, 0, path, 1, nullptr, nullptr, cmopars_sysp(cmop));
}

int cm_verify_torpedo_file(CMO *cmop, const char *path)
{
    (void)cmop;
    FILE *fp = locase_fopen(path, "rb");
    if (!fp) return 0;
    char line[kTorpedoLine + 1] = {0};
    const bool read = norvasys_io()->io_fgets(line, (int)sizeof line, fp) != nullptr;
    chkfclose(&fp);
    return read && strstr(line, "TORPEDO") ? 1 : 0;
}

int cm_is_torpedo_file(const char *path)
{
    struct stat st;
    if (locase_stat(path, &st) != 0) return 0;
    if (st.st_size < 100 || st.st_size > 199) return 0;
    return cm_verify_torpedo_file(nullptr, path);
}
