/*
** Deal teardown: the whole deal (cmo_ifini), the deal-specific content
** (cm_free) and child deal records (cm_free_pi_cmop).
*/
#include "engine/runtime/cmoteardown.h"
#include "engine/runtime/cmorelease_hooks.h"

#include <cstddef>
#include <cstring>

#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmothread_int.h"
#include "engine/runtime/cmothread_svc.h"
#include "engine/runtime/cmovects.h"
#include "engine/runtime/cmovects_svc.h"
#include "sys/commutil_str.h"
#include "sys/porttext_path.h"

namespace {

/* The release hooks, by step; constant-initialised, so registrations from
** any file's static initialisation find it ready. */
CMO_RELEASE_FCN release_hooks[CMO_REL_N];

/* The deal tree's links (engine/load/cmounlink.cpp); zero-initialised. */
CMO_UNLINK_CHILD_FCN unlink_child_hook;
CMO_TRANSFER_PARENTS_FCN transfer_parents_hook;

int unlink_child(CMO *parentp, CMO *childp, int mode)
{
    return unlink_child_hook ? unlink_child_hook(parentp, childp, mode) : 0;
}

void transfer_parents(CMO *cmop, int chain)
{
    if (transfer_parents_hook) transfer_parents_hook(cmop, nullptr, chain);
}

/* Runs one step's hook, when its folder is in the program. */
void run_step(CMO *cmop, CMO_RELEASE_STEP step)
{
    if (CMO_RELEASE_FCN fcn = release_hooks[step]) fcn(cmop);
}

NORVASYS *sys_of(CMO *cmop) { return cmop ? &cmop->cmo_sys : nullptr; }

template <class T>
void release(CMO *cmop, T **pp, int64_t size)
{
    cm_release(cmop, pp, size);
}

void release_text(CMO *cmop, char **pp) { cm_release_text(cmop, pp); }

CMO *top_of(CMO *cmop) { return cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop; }

/* A top deal has no parent; a record that names no top deal is its own. */
bool is_top(CMO *cmop) { return !cmop->cmo_parent_cmop && top_of(cmop) == cmop; }

/* A member a child holds because its record is its top deal's byte copy. */
template <class T>
bool shared_with_top(CMO *cmop, T *CMO::*member)
{
    CMO *top = top_of(cmop);
    return top != cmop && cmop->*member && cmop->*member == top->*member;
}

/* 1: a top deal starts a release with every deal of its chain unmarked. */
void mark_tree(CMO *cmop)
{
    if (!is_top(cmop)) return;
    for (CMO *d = cmop->cmo_next_tree_cmop; d; d = d->cmo_next_tree_cmop) d->cmo_free_mark = 0;
    cmop->cmo_free_mark = 1;
}

/* A child deal starts as a byte copy of its parent and keeps the parent's
** options and shared records: every pointer of that area the child still
** holds alike with its top deal stays the top deal's. The environment
** (counted) and the control block (released by the deal that made it) are
** the child's to drop. */
void drop_shared_with_top(CMO *cmop)
{
    CMO *top = top_of(cmop);
    if (top == cmop) return;
    constexpr size_t from = CMO_KEPT_FROM;
    constexpr size_t to = CMO_KEPT_TO;
    CMOENV *envp = cmop->cmo_cmoenvp;
    CMOTH_CTRL *ctrlp = cmop->cmo_thread_ctrlp;
    QELMMISC *miscp = cmop->cmo_qelmmiscp;
    unsigned char *mine = (unsigned char *)cmop;
    const unsigned char *theirs = (const unsigned char *)top;
    for (size_t off = from; off + sizeof(void *) <= to; off += sizeof(void *))
        if (memcmp(mine + off, theirs + off, sizeof(void *)) == 0) memset(mine + off, 0, sizeof(void *));
    cmop->cmo_cmoenvp = envp;
    cmop->cmo_thread_ctrlp = ctrlp;
    cmop->cmo_qelmmiscp = miscp;
}

/* 3: a child keeps no cluster copy of its own. */
void take_top_cluster(CMO *cmop)
{
    CMO *top = top_of(cmop);
    if (top == cmop || cmop->cmo_clusterp == top->cmo_clusterp) return;
    release(cmop, &cmop->cmo_clusterp, sizeof(CLUSTER));
    cmop->cmo_clusterp = top->cmo_clusterp;
}

/* 5: the child list; each child cut loose is released when it is free. */
void free_child_list(CMO *cmop, int unlink_mode)
{
    for (CMO_CHILDREF *cr = cmop->cmo_childrefs; cr; cr = cr->cref_next) {
        CMO *childp = cr->cref_cmop;
        if (!childp) continue;
        /* Unlinking clears this slot (the parent's child list). */
        if (unlink_child(cmop, childp, unlink_mode) == 1) cm_free_pi_cmop(cmop, childp, 1);
        cr->cref_cmop = nullptr;
    }
    while (CMO_CHILDREF *cr = cmop->cmo_childrefs) {
        cmop->cmo_childrefs = cr->cref_next;
        norvasys_free(cr, sizeof(CMO_CHILDREF), sys_of(cmop), nullptr);
    }
}

/* 6: a top deal releases what is left on its chain; a child leaves the
** chain and its parents. */
void free_tree_rest(CMO *cmop)
{
    /* A deal that names this one as a parent without being in its child
    ** list (a child made but never linked, a synthetic tree) must not keep
    ** a pointer to the released record. */
    for (CMO *d = top_of(cmop); d; d = d->cmo_next_tree_cmop) {
        if (d == cmop) continue;
        for (int i = 0; i < d->cmo_n_mommy_cmops; ++i)
            if (d->cmo_v_mommy_cmops[i] == cmop) d->cmo_v_mommy_cmops[i] = nullptr;
        if (d->cmo_parent_cmop == cmop) d->cmo_parent_cmop = nullptr;
        if (d->cmo_mommy_cmop == cmop) d->cmo_mommy_cmop = nullptr;
    }
    if (!is_top(cmop)) {
        transfer_parents(cmop, 1);
        return;
    }
    transfer_parents(cmop, 0);
    while (CMO *nextp = cmop->cmo_next_tree_cmop) {
        if (nextp->cmo_free_mark) {
            /* Being released further up: it only leaves the chain. */
            cmop->cmo_next_tree_cmop = nextp->cmo_next_tree_cmop;
            nextp->cmo_next_tree_cmop = nullptr;
            continue;
        }
        cm_free_pi_cmop(cmop, nextp, 1);
        /* A released child took itself off the chain; make sure. */
        if (cmop->cmo_next_tree_cmop == nextp) cmop->cmo_next_tree_cmop = nextp->cmo_next_tree_cmop;
    }
}

/* 10: texts and vectors of the deal head. */
void free_head_texts(CMO *cmop)
{
    release_text(cmop, &cmop->cmo_dealname);
    release_text(cmop, &cmop->cmo_requested_text);
    release_text(cmop, &cmop->cmo_generic_input);
    release_text(cmop, &cmop->cmo_country_code);
    release_text(cmop, &cmop->cmo_asof_line_copy);
    release_text(cmop, &cmop->cmo_cda_fn);
    release(cmop, &cmop->cmo_cdu_partial_groups, 0);
    cmop->cmo_n_cdu_partial_groups = 0;
    release_text(cmop, &cmop->cmo_cdi_fname);
    run_step(cmop, CMO_REL_CDU_SUP_INFOS);
    run_step(cmop, CMO_REL_CDU_SAVE_AREAS);
    release(cmop, &cmop->cmo_v_exchanges, 0);
    release(cmop, &cmop->cmo_v_paid_classes, 0);
    cmop->cmo_n_paid_classes = 0;
    if (cmop->cmo_addl_bvinfo_names) norvasys_strv_free_str(&cmop->cmo_addl_bvinfo_names, &cmop->cmo_sys);
    if (cmop->cmo_v_required_loandata) norvasys_strv_free_str(&cmop->cmo_v_required_loandata, &cmop->cmo_sys);
    release(cmop, &cmop->cmo_asset_types, cmop->cmo_asset_types_cap * (int64_t)sizeof(int32_t));
    cmop->cmo_n_asset_types = cmop->cmo_asset_types_cap = 0;
    run_step(cmop, CMO_REL_CDU_FILE);
    release_text(cmop, &cmop->cmo_cdi_dir);
    release_text(cmop, &cmop->cmo_cdu_dir);
    release_text(cmop, &cmop->cmo_idx_directory);
    release_text(cmop, &cmop->cmo_idx_full_name);
    /* A child's index-file names are its own copies; the top deal's go
    ** with the deal record (cmo_ifini). */
    if (!is_top(cmop)) {
        release_text(cmop, &cmop->cmo_idx_filename);
        release_text(cmop, &cmop->cmo_idx_host_filename);
    }
    cmo_free_errbuffs(cmop);
    release(cmop, &cmop->cmo_altfile_pathp, cmop->cmo_altfile_pathcap);
    cmop->cmo_altfile_pathcap = 0;
    run_step(cmop, CMO_REL_VALUE_READER_FIELDS);
}

/* 15: the collateral lists: the weighted-average pool, the main list, the
** reinvestment pools, then the applied transactions and the transaction
** sets; the loans' borrower programs after the loans whose lists name them. */
void free_collat_lists(CMO *cmop)
{
    run_step(cmop, CMO_REL_MAIN_POOLS);
    run_step(cmop, CMO_REL_REINV_POOLS);
    run_step(cmop, CMO_REL_TRANSACTS);
    run_step(cmop, CMO_REL_TRANSACT_SETS);
    run_step(cmop, CMO_REL_BP_LIST);
}

/* 20: the option copies; the altercollat and alteruse copies are the top
** deal's (a child holds its top deal's pointers); a child's own handle. */
void free_option_copies(CMO *cmop)
{
    release(cmop, &cmop->cmo_alteroptp, sizeof(QELMMISC_ALTEROPT));
    if (!is_top(cmop)) {
        /* A child's own copy of the alteruse block; its texts are the top
        ** deal's. */
        if (cmop->cmo_alteruse_own) release(cmop, &cmop->cmo_alterusep, sizeof(QELMMISC_ALTERUSE));
        cmop->cmo_alteruse_own = 0;
        run_step(cmop, CMO_REL_RUMP_HANDLE); /* a child's own handle goes with it */
        return;
    }
    if (cmop->cmo_alterusep) release_text(cmop, &cmop->cmo_alterusep->altu_ppmdl_dirpath);
    release(cmop, &cmop->cmo_altercollatp, sizeof(QELMMISC_ALTERCOLLAT));
    release(cmop, &cmop->cmo_alterusep, sizeof(QELMMISC_ALTERUSE));
    release_text(cmop, &cmop->cmo_isr_fn);
}

/* 23: the deal's share of the environment. */
void drop_environment(CMO *cmop)
{
    CMOTH_CTRL *ctrlp = cmop->cmo_thread_ctrlp;
    const bool locked = ctrlp && ctrlp->cmoth_ctrl_active && ctrlp->cmoth_env_mutex;
    if (locked) cmoth_lock(cmop, ctrlp->cmoth_env_mutex);
    if (CMOENV *envp = cmop->cmo_cmoenvp) {
        if (--envp->cmoenv_refcount <= 0)
            cmo_free_cmoenvp(cmop, &cmop->cmo_cmoenvp);
        else if (envp->cmoenv_exprp && parseval_ufcn_sysp(envp->cmoenv_exprp) == cmop)
            /* A deal of another handle keeps the environment: its parser
            ** must not name this record once it is gone. */
            parseval_set_sysp(envp->cmoenv_exprp, nullptr, nullptr);
    }
    cmop->cmo_cmoenvp = nullptr;
    if (locked) cmoth_unlock(cmop, ctrlp->cmoth_env_mutex);
}

} // namespace

void cm_set_tree_link_hooks(CMO_UNLINK_CHILD_FCN unlink_child, CMO_TRANSFER_PARENTS_FCN transfer_parents)
{
    unlink_child_hook = unlink_child;
    transfer_parents_hook = transfer_parents;
}

void cm_release_hook_set(CMO_RELEASE_STEP step, CMO_RELEASE_FCN fcn)
{
    if ((int)step >= 0 && step < CMO_REL_N) release_hooks[step] = fcn;
}

CMO_RELEASE_FCN cm_release_hook(CMO_RELEASE_STEP step)
{
    return (int)step >= 0 && step < CMO_REL_N ? release_hooks[step] : nullptr;
}

void cm_free(CMO *cmop, int unlink_mode)
{
    if (!cmop) return;
    /* Releases never raise for memory: the memory context's error function
    ** goes for the rest of the deal's life. */
    cmop->cmo_sys.norvasys_errfcn = nullptr;
    run_step(cmop, CMO_REL_DBG_WATCHES);        /* the debugger's watches are the deal's own */
    run_step(cmop, CMO_REL_KEPT_CLASS_PART);    /* so is the class source of payments outside a rule */
    run_step(cmop, CMO_REL_TRIG_SAVE_FREELIST); /* and the trigger save lists put back for reuse */
    run_step(cmop, CMO_REL_COLLAR_BLKLIST);     /* and the collar search list */
    run_step(cmop, CMO_REL_RUN_FILES);          /* and the run's report file and present-value snapshot */
    drop_shared_with_top(cmop);
    mark_tree(cmop);                       /* 1 */
    take_top_cluster(cmop);                /* 3 */
    run_step(cmop, CMO_REL_DEALREF_LINKS); /* 4 */
    free_child_list(cmop, unlink_mode);    /* 5 */
    cm_free_cmo_recursive_bullet_list(cmop);
    free_tree_rest(cmop);                  /* 6 */

    /* 8: reader state. */
    run_step(cmop, CMO_REL_PARS_PFILES);
    run_step(cmop, CMO_REL_INTERNAL_PARSE); /* before the reader's record buffer */
    run_step(cmop, CMO_REL_DEAL_CLOSE);

    free_head_texts(cmop);                 /* 10 */
    run_step(cmop, CMO_REL_CDL_CLOSE);      /* the loan-history file */
    run_step(cmop, CMO_REL_ADDL_INFO_BUFS); /* additional-information results */
    run_step(cmop, CMO_REL_HPI);            /* the host's house-price index file */
    run_step(cmop, CMO_REL_DEAL_ALTIDS);    /* the deal-level alternate identifiers */
    run_step(cmop, CMO_REL_INSTRUCT);       /* in-memory deal text records */
    cm_free_addl_cmop(cmop);               /* 11 */
    cm_free_deal_vects(cmop);
    run_step(cmop, CMO_REL_HOLDBACK);
    run_step(cmop, CMO_REL_GROUP_ADDLCFS);
    run_step(cmop, CMO_REL_LEDGER_XFER);
    run_step(cmop, CMO_REL_DRF_LIST);       /* reset-forecast records */
    run_step(cmop, CMO_REL_ADDLX_LIST);     /* items a host added, with their rules */
    run_step(cmop, CMO_REL_DRF_QUERY);      /* the cached reset-forecast query */
    run_step(cmop, CMO_REL_V_PICMOP);
    run_step(cmop, CMO_REL_DOMAIN_PCTS);

    /* 12 .. 19: the deal's parts. */
    run_step(cmop, CMO_REL_DISPATCH_FIELDS);
    run_step(cmop, CMO_REL_CREDIT_MODEL);
    free_collat_lists(cmop);               /* 15 */
    run_step(cmop, CMO_REL_MBSPOOL_STATE); /* the pool-deal state and its connection */
    run_step(cmop, CMO_REL_CALC_BLOCKS);   /* the miscellaneous calculator blocks, then the pool block */
    /* The bond calculator record, with its vectors (a child holding its
    ** top deal's leaves it), before the clear of the deal's content wipes
    ** the link. */
    if (cmop->cmo_bondp && !shared_with_top(cmop, &CMO::cmo_bondp)) {
        run_step(cmop, CMO_REL_BOND_VECTS);
        release(cmop, &cmop->cmo_bondp, sizeof(BOND));
    }
    cmop->cmo_bondp = nullptr;
    if (cmop->cmo_sched_cf_buf) norvasys_free(cmop->cmo_sched_cf_buf, 0, &cmop->cmo_sys, nullptr);
    cmop->cmo_sched_cf_buf = nullptr;
    cm_free_formula_fields(cmop);
    run_step(cmop, CMO_REL_DEAL_INFO);
    run_step(cmop, CMO_REL_ABSI_REFS);
    run_step(cmop, CMO_REL_DECLARATIONS);
    run_step(cmop, CMO_REL_TOLERANCES);
    run_step(cmop, CMO_REL_SCEN_DSKIOP);      /* the result stores, before the tranches they describe */
    run_step(cmop, CMO_REL_FORCE_RULES);      /* the forced day-count and business-day rules of the runs */
    run_step(cmop, CMO_REL_STATS_STATE);
    run_step(cmop, CMO_REL_TRSUPP_MEMO);      /* the pool-support memo */
    run_step(cmop, CMO_REL_TAX_TRUSTS);       /* the trusts name tranches by number only */
    run_step(cmop, CMO_REL_TAXCF_STATE);
    run_step(cmop, CMO_REL_TAX_ISSUE_HANDLE);
    run_step(cmop, CMO_REL_PB_SCEN_STAGES);   /* 13: the blocks' scenario stages, */
    run_step(cmop, CMO_REL_DECLARED_TRANCHES); /* the block chain and the tranche list */
    run_step(cmop, CMO_REL_AGGUNIONS);        /* the unions of payment-to-payment mode */
    run_step(cmop, CMO_REL_RPL_TREATED);
    run_step(cmop, CMO_REL_DEAL_PAYRULES);
    release(cmop, &cmop->cmo_payrule_lists, cmop->cmo_payrule_nlists * (int64_t)sizeof(void *));
    release(cmop, &cmop->cmo_payrule_sections, cmop->cmo_payrule_nsections * (int64_t)sizeof(void *));
    cmop->cmo_payrule_nlists = cmop->cmo_payrule_nsections = 0;
    run_step(cmop, CMO_REL_BLOCK_TERMS);
    run_step(cmop, CMO_REL_SETTINGS_FIELDS);

    free_option_copies(cmop);              /* 20 */
    run_step(cmop, CMO_REL_CFASSUM_COPIES);
    run_step(cmop, CMO_REL_NOACT_SAVE);

    /* 21: index and reference data. */
    run_step(cmop, CMO_REL_INDEX_USE);
    run_step(cmop, CMO_REL_FOREX_LISTS);
    run_step(cmop, CMO_REL_LOANVAL_ANCHORS);
    release_text(cmop, &cmop->cmo_single_tranche_only);
    release_text(cmop, &cmop->cmo_single_tranche_unmapped);

    cm_free_cmop_with_thread(cmop);        /* 22: the deal's thread fields */
    drop_environment(cmop);                /* 23 */
    release(cmop, &cmop->cmo_v_mommy_cmops, cmop->cmo_n_mommy_cmops * (int64_t)sizeof(CMO *));
    cmop->cmo_n_mommy_cmops = 0;
    cmo_clear_deal_specific(cmop);         /* 24 */
}

void cm_free_pi_cmop(CMO *parentp, CMO *childp, int unlink_mode)
{
    /* A guarded deal is being replaced further up and stays. */
    if (!childp || childp->cmo_free_mark || childp->cmo_release_guard) return;
    childp->cmo_free_mark = 1;
    cm_free(childp, unlink_mode);
    norvasys_free(childp, sizeof(CMO), sys_of(parentp), nullptr);
}

void cm_free_cmo_recursive_bullet_list(CMO *cmop)
{
    while (CMO *d = cmop->cmo_recursive_bullet_list) {
        cmop->cmo_recursive_bullet_list = d->cmo_next_tree_cmop;
        d->cmo_next_tree_cmop = nullptr;
        cm_free_pi_cmop(cmop, d, 1);
    }
}

void cm_free_unused_ch__cmops(CMO *cmop)
{
    CMO *top = top_of(cmop);
    CMO *prevp = top;
    while (CMO *d = prevp->cmo_next_tree_cmop) {
        if (d->cmo_sublevel != 0) {
            prevp = d;
            continue;
        }
        /* The release takes d off the chain; the walk goes on from prevp. */
        cm_free_pi_cmop(cmop, d, 1);
        if (prevp->cmo_next_tree_cmop == d) prevp->cmo_next_tree_cmop = d->cmo_next_tree_cmop;
    }
}

void cmo_clear_deal_specific(CMO *cmop)
{
    /* What survives: the memory context, the error block, the top-deal
    ** link, the directory text, the deal mode, and the options and shared
    ** records from the options-block pointer to the Treasury nodes. */
    constexpr size_t from = CMO_KEPT_FROM;
    constexpr size_t to = CMO_KEPT_TO;
    static_assert(from < to, "the options area precedes the Treasury nodes");
    unsigned char kept[to - from];
    memcpy(kept, (unsigned char *)cmop + from, sizeof kept);
    const NORVASYS sys = cmop->cmo_sys;
    CMOERR *errp = cmop->cmo_cmoerrp;
    CMO *top = cmop->cmo_where_is_matriarch;
    char *dirp = cmop->cmo_deal_dir;
    const int mode = cmop->cmo_deal_mode;
    const unsigned char mark = cmop->cmo_free_mark;
    memset((void *)cmop, 0, sizeof(CMO));
    memcpy((unsigned char *)cmop + from, kept, sizeof kept);
    cmop->cmo_sys = sys;
    cmop->cmo_cmoerrp = errp;
    cmop->cmo_where_is_matriarch = top;
    cmop->cmo_deal_dir = dirp;
    cmop->cmo_deal_mode = mode;
    cmop->cmo_sched_collat_mode = mode == 0 || mode == 5;
    cmop->cmo_free_mark = mark;
    cmop->cmo_fwd_preprate = CMO_FWD_PREPRATE_NONE; /* as a new deal */
    cmop->cmo_idx_lookup_curper = CMO_INDEX_NONE; /* as a new deal */
}

void cm_mark_released_dealref(CMO *cmop, const DEALREF *entryp)
{
    if (!entryp) return;
    for (CMO *d = top_of(cmop); d; d = d->cmo_next_tree_cmop)
        if (d->cmo_parent_dealrefp == entryp) d->cmo_parent_dealrefp = (DEALREF *)(void *)&d->cmo_parent_dealrefp;
}

void cmo_ifini(CMO **cmopp)
{
    if (!cmopp || !*cmopp) return;
    CMO *cmop = *cmopp;
    cmop->cmo_sys.norvasys_errfcn = nullptr;
    cmop->cmo_free_mark = 1;
    /* The prepayment-script trace lies outside the fields that survive the
    ** release of the deal's content: close it first, or it stays open. */
    if (cmop->cmo_prepayscript_dbg_fp) chkfclose(&cmop->cmo_prepayscript_dbg_fp);
    cm_free(cmop, 1); /* 3 */
    run_step(cmop, CMO_REL_CLUSTER_STRID); /* the clustering string table */
    /* 5: the directory text and the index-file names. */
    release_text(cmop, &cmop->cmo_deal_dir);
    release_text(cmop, &cmop->cmo_idx_filename);
    release_text(cmop, &cmop->cmo_idx_host_filename);
    /* 6: the bond calculator record went with the deal's content (cm_free),
    ** which the clear that ends it wipes. */
    /* 7: the cluster copy (a child holding its top deal's leaves it). */
    if (!shared_with_top(cmop, &CMO::cmo_clusterp)) release(cmop, &cmop->cmo_clusterp, sizeof(CLUSTER));
    cmop->cmo_clusterp = nullptr;
    /* 8, 9 */
    if (cmop->cmo_instruct_outfp) chkfclose(&cmop->cmo_instruct_outfp);
    /* The clean-up log is the topmost deal's; a child deal only shares it. */
    if (cmop->cmo_logfp && !cmop->cmo_parent_cmop) fclose(cmop->cmo_logfp);
    cmop->cmo_logfp = nullptr;
    if (!shared_with_top(cmop, &CMO::cmo_alt_cdu_list)) {
        for (int i = 0; cmop->cmo_alt_cdu_list && i < cmop->cmo_alt_cdu_nlist; ++i)
            release_text(cmop, &cmop->cmo_alt_cdu_list[i]);
        release(cmop, &cmop->cmo_alt_cdu_list, (cmop->cmo_alt_cdu_nlist + 1) * (int64_t)sizeof(char *));
    }
    if (!shared_with_top(cmop, &CMO::cmo_alt_cdu_pathp)) Norvasys_alt_path_free(&cmop->cmo_alt_cdu_pathp, sys_of(cmop));
    cmop->cmo_alt_cdu_list = nullptr;
    cmop->cmo_alt_cdu_pathp = nullptr;
    cmop->cmo_alt_cdu_nlist = 0;
    /* 10: an open check bracket is a fault of the code that opened it. */
    const bool own_errp = !shared_with_top(cmop, &CMO::cmo_cmoerrp);
    if (own_errp && cmop->cmo_cmoerrp && cmop->cmo_cmoerrp->cmoerr_bracket_count != 0) {
        cmop->cmo_cmoerrp->cmoerr_bracket_count = 0;
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "Internal error: BEGIN_ERROR_CHECKING without END_ERROR_CHECKING ",
                  "", "");
    }
    /* 11: the tree's control block goes with the deal that made it: what
    ** was made with the deal's memory context reaches its memory hook. */
    if (cmop->cmo_thread_ctrlp && cmop->cmo_thread_ctrlp->cmoth_memhook.norvasys_memhook_ctx == cmop)
        cm_thread_free_cmoth_ctrlp(cmop);
    if (own_errp) cm_free_cmoerrp(cmop);
    /* 12 */
    norvasys_free(cmop, sizeof(CMO), nullptr, nullptr);
    *cmopp = nullptr;
}
