/*
** Making and releasing a deal record, its side records, its environment
** and the cross-deal cache.
*/
#include "engine/runtime/cmorelease.h"
#include "engine/runtime/cmorelease_hooks.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "sys/commutil_vect.h"
#include "sys/porttext_path.h"

/* Slots 0 .. 9 are the environment's and the cache's tables; 12 and 13 the
** deal's #var and loan-data hashes; 15 a domain's loan-data texts. */
const int cmo_hash_table_bits[CMO_N_HASH_TABLE_BITS] = {9, 8, 9, 8, 8, 7, 8, 9, 9, 10, 10, 10, 10, 10, 10, 10};

namespace {

/* What the deal allocates goes through its memory context; a release never
** raises. */
NORVASYS *sys_of(CMO *cmop) { return cmop ? &cmop->cmo_sys : nullptr; }

void *zalloc(CMO *cmop, int64_t size) { return norvasys_sizemalloc_exact(size, sys_of(cmop), nullptr); }

template <class T>
void release(CMO *cmop, T **pp, int64_t size)
{
    cm_release(cmop, pp, size);
}

void release_text(CMO *cmop, char **pp) { cm_release_text(cmop, pp); }

/* A hash table made empty with the slot's bucket bits; NULL when short. */
HASH_TABLE *empty_hash(CMO *cmop, int slot, bool copy_keys)
{
    HASH_TABLE *tp = nullptr;
    if (!norvasys_make_hash_table(nullptr, 0, cmo_hash_table_bits[slot], sys_of(cmop), &tp)) return nullptr;
    tp->hasht_copy_keys = copy_keys ? 1 : 0;
    return tp;
}

/* The side records, in the order of allocation; false when memory ran out
** (what was made stays in the record for its release). */
bool addl_alloc(CMO *cmop)
{
    cmop->cmo_dbginfop = (CMO_DBGINFO *)zalloc(cmop, sizeof(CMO_DBGINFO));
    if (!cmop->cmo_dbginfop) return false;
    cmop->cmo_pars_linebuf = (char *)zalloc(cmop, CMO_MAX_RECLEN + 1);
    if (!cmop->cmo_pars_linebuf) return false;
    cmop->cmo_sysvar_use_counts = (int32_t *)zalloc(cmop, CMO_N_SYSVAR_NAMES * sizeof(int32_t));
    if (!cmop->cmo_sysvar_use_counts) return false;
    cmop->cmo_stdvar_vars = (int32_t *)zalloc(cmop, CMO_N_STDVAR_TYPES * sizeof(int32_t));
    if (!cmop->cmo_stdvar_vars) return false;
    cmop->cmo_cdotest_flags = (unsigned char *)zalloc(cmop, CMO_MAX_CDOTEST_KINDS);
    if (!cmop->cmo_cdotest_flags) return false;
    cmop->cmo_cdotest_triggers = (int32_t *)zalloc(cmop, CMO_MAX_CDOTEST_KINDS * sizeof(int32_t));
    if (!cmop->cmo_cdotest_triggers) return false;
    for (int i = 0; i < CMO_MAX_CDOTEST_KINDS; ++i) cmop->cmo_cdotest_triggers[i] = -1;
    if (!(cmop->cmo_definevar_hash = empty_hash(cmop, 12, false))) return false;
    /* Keys are the name table's own copies (engine/collat/loandata/cmoloandata.cpp). */
    if (!(cmop->cmo_loandata_hash = empty_hash(cmop, 13, false))) return false;
    if (!(cmop->cmo_assetexpr_hash = empty_hash(cmop, 13, true))) return false;
    return true;
}

void free_side_records(CMO *cmop)
{
    /* The deal that opened its action log closes it; a child only shares it. */
    if (cmop->cmo_log_owned) chkfclose(&cmop->cmo_logfp);
    cmop->cmo_logfp = nullptr;
    cmop->cmo_log_owned = 0;
    if (cmop->cmo_collat_mult_vect) norvasys_free(cmop->cmo_collat_mult_vect, 0, &cmop->cmo_sys, nullptr);
    cmop->cmo_collat_mult_vect = nullptr;
    release(cmop, &cmop->cmo_dbginfop, sizeof(CMO_DBGINFO));
    release(cmop, &cmop->cmo_pars_linebuf, CMO_MAX_RECLEN + 1);
    release(cmop, &cmop->cmo_sysvar_use_counts, CMO_N_SYSVAR_NAMES * sizeof(int32_t));
    release(cmop, &cmop->cmo_stdvar_vars, CMO_N_STDVAR_TYPES * sizeof(int32_t));
    release(cmop, &cmop->cmo_cdotest_flags, CMO_MAX_CDOTEST_KINDS);
    release(cmop, &cmop->cmo_cdotest_triggers, CMO_MAX_CDOTEST_KINDS * sizeof(int32_t));
    Norvasys_free_hash_table(&cmop->cmo_definevar_hash, sys_of(cmop), nullptr);
    if (CMO_RELEASE_FCN fcn = cm_release_hook(CMO_REL_LOANDATA_TABLES)) fcn(cmop);
    Norvasys_free_hash_table(&cmop->cmo_loandata_hash, sys_of(cmop), nullptr);
    Norvasys_free_hash_table(&cmop->cmo_assetexpr_hash, sys_of(cmop), nullptr);
}

/* The release hooks of an environment and of a cache, by step;
** constant-initialised, so registrations from any file's static
** initialisation find them ready. */
CMO_ENV_RELEASE_FCN env_release_hooks[CMO_ENVREL_N];
CMO_XENV_RELEASE_FCN xenv_release_hooks[CMO_XENVREL_N];

/* Runs one step's hook, when its folder is in the program. */
void run_env_step(CMO *cmop, CMO_ENV_RELEASE_STEP step, CMOENV *envp)
{
    if (CMO_ENV_RELEASE_FCN fcn = env_release_hooks[step]) fcn(cmop, envp);
}

void run_xenv_step(CMO *cmop, CMO_XENV_RELEASE_STEP step, XENV *xenvp)
{
    if (CMO_XENV_RELEASE_FCN fcn = xenv_release_hooks[step]) fcn(cmop, xenvp);
}

void free_cmoerr(CMO *cmop)
{
    CMOERR *errp = cmop->cmo_cmoerrp;
    if (!errp) return;
    try_cpymalloc_free(cmop, &errp->cmoerr_errinfo.errinfo_fname);
    release(cmop, &cmop->cmo_cmoerrp, sizeof(CMOERR));
}

/* The deal's memory context: allocation failures raise for the deal. */
void install_memory_context(CMO *cmop)
{
    cmop->cmo_sys.norvasys_errfcn = cmo_norvasys_errdie;
    cmop->cmo_sys.norvasys_errctx = cmop;
}

} // namespace

void cm_env_release_hook_set(CMO_ENV_RELEASE_STEP step, CMO_ENV_RELEASE_FCN fcn)
{
    if ((int)step >= 0 && step < CMO_ENVREL_N) env_release_hooks[step] = fcn;
}

CMO_ENV_RELEASE_FCN cm_env_release_hook(CMO_ENV_RELEASE_STEP step)
{
    return (int)step >= 0 && step < CMO_ENVREL_N ? env_release_hooks[step] : nullptr;
}

void cm_xenv_release_hook_set(CMO_XENV_RELEASE_STEP step, CMO_XENV_RELEASE_FCN fcn)
{
    if ((int)step >= 0 && step < CMO_XENVREL_N) xenv_release_hooks[step] = fcn;
}

CMO_XENV_RELEASE_FCN cm_xenv_release_hook(CMO_XENV_RELEASE_STEP step)
{
    return (int)step >= 0 && step < CMO_XENVREL_N ? xenv_release_hooks[step] : nullptr;
}

CMO *cmo_allocate_cmop(void)
{
    CMO *cmop = (CMO *)norvasys_sizemalloc_exact(sizeof(CMO), nullptr, nullptr);
    if (!cmop) return nullptr;
    bool ok = addl_alloc(cmop);
    if (ok) {
        cmop->cmo_cmoerrp = (CMOERR *)norvasys_sizemalloc_exact(sizeof(CMOERR), nullptr, nullptr);
        ok = cmop->cmo_cmoerrp != nullptr;
    }
    if (!ok) {
        free_side_records(cmop);
        norvasys_free(cmop, sizeof(CMO), nullptr, nullptr);
        return nullptr;
    }
    install_memory_context(cmop);
    cmop->cmo_fwd_preprate = CMO_FWD_PREPRATE_NONE;
    /* No look-up period yet: an index look-up takes the period of the
    ** deal's need date until a block coupon sets a period of its own. */
    cmop->cmo_idx_lookup_curper = CMO_INDEX_NONE;
    return cmop;
}

void cm_addl_alloc_cmop(CMO *cmop)
{
    /* A child's record is a byte copy of its parent's: its side records
    ** are made anew, never shared. */
    cmop->cmo_dbginfop = nullptr;
    cmop->cmo_logfp = nullptr; /* the parent's log reaches a child only by sharing */
    cmop->cmo_log_owned = 0;
    cmop->cmo_collat_mult_vect = nullptr;
    cmop->cmo_pars_linebuf = nullptr;
    cmop->cmo_sysvar_use_counts = nullptr;
    cmop->cmo_stdvar_vars = nullptr;
    cmop->cmo_cdotest_flags = nullptr;
    cmop->cmo_cdotest_triggers = nullptr;
    cmop->cmo_definevar_hash = cmop->cmo_loandata_hash = cmop->cmo_assetexpr_hash = nullptr;
    if (!addl_alloc(cmop)) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, NORVA_OUT_OF_MEMORY_MSG, "", "");
}

void cmo_free_errbuffs(CMO *cmop)
{
    try_cpymalloc_free(cmop, &cmop->cmo_pars_errmsg1);
    try_cpymalloc_free(cmop, &cmop->cmo_pars_errmsg2);
    try_cpymalloc_free(cmop, &cmop->cmo_pars_errmsg3);
    try_cpymalloc_free(cmop, &cmop->cmo_pars_errrec);
    if (cmop->cmo_pars_status.cmo_pars_fname == cmop->cmo_pars_err_fname) cmop->cmo_pars_status.cmo_pars_fname = nullptr;
    try_cpymalloc_free(cmop, &cmop->cmo_pars_err_fname);
    try_cpymalloc_free(cmop, &cmop->cmo_pars_own_fname);
}

void cmo_free_xenvp(CMO *cmop, XENV **xenvpp)
{
    XENV *xp = *xenvpp;
    if (!xp) return;
    run_xenv_step(cmop, CMO_XENVREL_IDL_CACHE, xp);
    run_xenv_step(cmop, CMO_XENVREL_IDX_FILES, xp);
    for (CMO_TMPBUFF **listp : {&xp->xenv_tmpbuff_inuse, &xp->xenv_tmpbuff_free}) {
        while (CMO_TMPBUFF *bp = *listp) {
            *listp = bp->tmpbuff_nextp;
            norvasys_free(bp, sizeof(CMO_TMPBUFF), sys_of(cmop), nullptr);
        }
    }
    release(cmop, xenvpp, sizeof(XENV));
}

void cmo_free_cmoenvp(CMO *cmop, CMOENV **envpp)
{
    CMOENV *envp = *envpp;
    if (!envp) return;
    if (!envp->cmoenv_xenv_shared) cmo_free_xenvp(cmop, &envp->cmoenv_xenvp);
    if (envp->cmoenv_exprp) free_expr_unlink(envp->cmoenv_exprp);
    for (CMO_ENV_RELEASE_STEP step :
         {CMO_ENVREL_STANDARDIZE_TYPENAMES, CMO_ENVREL_REFTABLES, CMO_ENVREL_FOREX, CMO_ENVREL_CURRENCIES,
          CMO_ENVREL_ABSSUMID, CMO_ENVREL_LEGEND_TABLES, CMO_ENVREL_MSA_TABLES, CMO_ENVREL_INDEXES_IDL})
        run_env_step(cmop, step, envp);
    for (int i = 0; envp->cmoenv_index_names && i < envp->cmoenv_index_names_cap; ++i)
        release_text(cmop, &envp->cmoenv_index_names[i]);
    release(cmop, &envp->cmoenv_index_names, envp->cmoenv_index_names_cap * (int64_t)sizeof(char *));
    for (int i = 0; envp->cmoenv_index_recs && i < envp->cmoenv_index_recs_cap; ++i) {
        release_text(cmop, &envp->cmoenv_index_recs[i].indexrec_name);
        release_text(cmop, &envp->cmoenv_index_recs[i].indexrec_name2);
        release_text(cmop, &envp->cmoenv_index_recs[i].indexrec_kind);
        release_text(cmop, &envp->cmoenv_index_recs[i].indexrec_curcode);
        release_text(cmop, &envp->cmoenv_index_recs[i].indexrec_estimate);
        release_text(cmop, &envp->cmoenv_index_recs[i].indexrec_variant);
    }
    release(cmop, &envp->cmoenv_index_recs, envp->cmoenv_index_recs_cap * (int64_t)sizeof(CMO_INDEXREC));
    run_env_step(cmop, CMO_ENVREL_FILENAME_CACHE, envp);
    if (CMOENV_HASH *hp = envp->cmoenv_hashp) {
        for (HASH_TABLE *&tp : hp->cmoenv_hash_slots) Norvasys_free_hash_table(&tp, sys_of(cmop), nullptr);
        release(cmop, &envp->cmoenv_hashp, sizeof(CMOENV_HASH));
    }
    run_env_step(cmop, CMO_ENVREL_RATECRVS, envp);
    release(cmop, &envp->cmoenv_fget_chrs, 256);
    release(cmop, &envp->cmoenv_char_types, 256 * (int64_t)sizeof(uint16_t));
    release(cmop, &envp->cmoenv_workbuf, CMOENV_WORKBUF_SIZE);
    run_env_step(cmop, CMO_ENVREL_LOANDATA_TMPBUFF, envp);
    run_env_step(cmop, CMO_ENVREL_COMB_BDPS, envp);
    for (CMO_ENV_RELEASE_STEP step : {CMO_ENVREL_BDCENTERS, CMO_ENVREL_LOANCF_VECTS, CMO_ENVREL_PARENT_PIPS,
                                      CMO_ENVREL_UNIQID, CMO_ENVREL_STL_SCRATCH})
        run_env_step(cmop, step, envp);
    release_text(cmop, &envp->cmoenv_empty_text);
    while (QBUFF *qp = envp->cmoenv_qbuff_freep) {
        envp->cmoenv_qbuff_freep = qp->qbuff_nextp;
        norvasys_free(qp, sizeof(QBUFF), sys_of(cmop), nullptr);
    }
    release(cmop, envpp, sizeof(CMOENV));
}

void cm_release_block(CMO *cmop, void **pp, int64_t size)
{
    if (!*pp) return;
    norvasys_free(*pp, size, sys_of(cmop), nullptr);
    *pp = nullptr;
}

void cm_release_text(CMO *cmop, char **pp)
{
    if (*pp) cm_release(cmop, pp, (int64_t)strlen(*pp) + 1);
}

void cm_free_addl_cmop(CMO *cmop) { free_side_records(cmop); }

void cm_free_cmoerrp(CMO *cmop) { free_cmoerr(cmop); }

void cm_free_pi_cmop(CMO *ownerp, CMO **cmopp)
{
    (void)ownerp;
    cmo_ifini(cmopp);
}
