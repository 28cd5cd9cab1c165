/*
** Child-deal parsing on the calling thread: resolving a deal's references,
** making a child record from its parent's, parsing it with the loading
** driver, the parent and child links, and the release of a deal tree's
** children.
*/
#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/scripts/cmoscript.h"
#include "engine/clock/cmoclock_child.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_special.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/load/cmodealref.h"
#include "engine/load/cmothread_chpars.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/load/cmodealref_int.h"
#include "engine/load/cmodealref_svc.h"
#include "engine/lang/cmodefine.h"
#include "engine/load/cmoinfo.h"
#include "engine/load/cmodomain.h"
#include "engine/records/groups/cmogrouptree.h"
#include "engine/load/cmoload.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmorecords.h"
#include "engine/load/cmorectype.h"
#include "engine/records/cmotolerance.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmohost_hooks.h"
#include "engine/runtime/cmorelease.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmothread_svc.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_mem.h"
#include "engine/runtime/cmorelease_hooks.h"

namespace {

using dealref::fatal;
using dealref::top_of;
using dealref::fmt;

NORVASYS *sys_of(CMO *cmop) { return &cmop->cmo_sys; }
char *copy_text(CMO *cmop, const char *t) { return t ? norvasys_cpymalloc(t, sys_of(cmop), nullptr) : nullptr; }


bool threaded(CMO *cmop)
{
    return cmop->cmo_thread_ctrlp && cmop->cmo_thread_ctrlp->cmoth_ctrl_active == 1;
}

/* The ancestor with the child's name, walking up through direct
** parents; a deal met twice ends the walk. */
CMO *find_recursion_origin(CMO *parentp, const char *name)
{
    CMO *seen[64];
    int n = 0;
    for (CMO *d = parentp; d; d = d->cmo_parent_cmop) {
        for (int i = 0; i < n; ++i)
            if (seen[i] == d) return nullptr;
        if (d->cmo_dealname && strcmp(d->cmo_dealname, name) == 0) return d;
        if (n < 64) seen[n++] = d;
    }
    return nullptr;
}

/* Settlement by the parent's deal mode. */
void child_settlement(CMO *childp, CMO *parentp, DEALREF *refp, bool poolworker)
{
    if (poolworker) {
        childp->cmo_deal_mode = parentp->cmo_deal_mode;
        childp->cmo_no_settle_date = parentp->cmo_no_settle_date;
        childp->cmo_requested_settle_date = parentp->cmo_requested_settle_date;
        childp->cmo_pool_worker_copy = 1;
        childp->cmo_child_settles_at_parent = 0;
        return;
    }
    switch (parentp->cmo_deal_mode) {
    case 0:
        childp->cmo_deal_mode = refp && refp->dr_use_pricing_settings ? 0 : 1;
        childp->cmo_no_settle_date = 1;
        childp->cmo_requested_settle_date = parentp->cmo_deal_settle_date;
        break;
    case 5:
        childp->cmo_deal_mode = 1;
        childp->cmo_no_settle_date = 1;
        childp->cmo_requested_settle_date = parentp->cmo_deal_settle_date;
        break;
    default: /* the mode stays: the parent's by the copy, or the one asked for children */
        childp->cmo_no_settle_date = parentp->cmo_no_settle_date;
        if (refp && (refp->dr_kinds & DEALREF_KIND_PAYRULE) && parentp->cmo_closing_sched_case_12)
            childp->cmo_no_settle_date = 0;
        childp->cmo_requested_settle_date = parentp->cmo_eff_settle_date;
        childp->cmo_child_settles_at_parent = 1;
        break;
    }
}

/* The plug level a CHILD block asks for, from the level so far. */
int block_plug_level(const char *text, int level, bool *stop)
{
    if (strstr(text, "#CDOCOLLAT_BULLET_REREMIC")) {
        *stop = true;
        return 4;
    }
    if (!strstr(text, "#CDOCOLLAT_PLUG")) return level;
    if (level < 4 && strstr(text, "#CDOCOLLAT_PLUG_ME")) {
        *stop = true;
        return 4;
    }
    if (level < 3 && strstr(text, "#CDOCOLLAT_PLUG_CHILD")) return 3;
    if (level < 2 && strstr(text, "#CDOCOLLAT_PLUG_GRAND_CHILD")) return 2;
    if (level < 1 && strstr(text, "#CDOCOLLAT_PLUG_NONE")) return 1;
    return level;
}

void child_merge_text(CMO *childp, CMO *parentp, const char *name, bool poolworker, int32_t n_reparse,
                      REPARSE_PARAMS **v_reparse)
{
    for (MERGETEXT *&mp : childp->cmo_merge_textp) mp = nullptr; /* the parent's entries */
    if (poolworker) {
        const MERGETEXT *pm = parentp->cmo_merge_textp[0];
        if (pm && pm->mergetext_text) cm_addto_cmomerge(childp, 0, pm->mergetext_text);
        return;
    }
    std::string text;
    bool matched = false;
    int level = cm_deal_cdocollat_plug_value(parentp);
    bool stop = level >= 3;
    if (level >= 3) level = 4;
    else if (level == 2) level = 3;
    for (const CMO_CHILDTEXT *ct = parentp->cmo_child_texts; ct; ct = ct->childtext_next) {
        if (strcmp(ct->childtext_dealname, name) != 0 && strcmp(ct->childtext_dealname, "*") != 0) continue;
        matched = true;
        const char *body = ct->childtext_text ? ct->childtext_text : "";
        text += body;
        text += '\n';
        if (!stop) level = block_plug_level(body, level, &stop);
    }
    if (matched && n_reparse > 0 && v_reparse) {
        int lowest = level;
        for (int i = 0; i < n_reparse; ++i)
            if (v_reparse[i] && v_reparse[i]->rp_plug_level < lowest) lowest = v_reparse[i]->rp_plug_level;
        if (lowest < level) {
            text += "define SYMVAR UNDEF #CDOCOLLAT_PLUG_ME\n";
            text += "define SYMVAR UNDEF #CDOCOLLAT_PLUG_CHILD\n";
            text += "define SYMVAR UNDEF #CDOCOLLAT_PLUG_GRAND_CHILD\n";
            if (lowest == 3) text += "define #CDOCOLLAT_PLUG_CHILD = 1\n";
            if (lowest == 4) text += "define #CDOCOLLAT_PLUG_ME = 1\n";
            if (lowest == 2) text += "define #CDOCOLLAT_PLUG_GRAND_CHILD = 1\n";
        }
    }
    /* The parent's prepay script, from its source text. */
    if (parentp->cmo_prepay_scriptp && parentp->cmo_prepay_scriptp->sh_source) {
        text += "DEFINE PREPAY SCRIPT\n";
        text += parentp->cmo_prepay_scriptp->sh_source;
    }
    if (!text.empty()) cm_addto_cmomerge(childp, 0, text.c_str());
}

/* The tranche list of an entry that names two or more tranches,
** each name followed by one blank; sized from the names. */
char *entry_trlist(CMO *childp, const DEALREF *refp)
{
    size_t len = 0;
    for (int i = 0; i < DEALREF_N_TRANCHES && refp->dr_trnames[i]; ++i) len += strlen(refp->dr_trnames[i]) + 1;
    char *text = (char *)norvasys_sizemalloc_exact((int64_t)len + 1, sys_of(childp), nullptr);
    char *p = text;
    for (int i = 0; i < DEALREF_N_TRANCHES && refp->dr_trnames[i]; ++i) {
        const size_t n = strlen(refp->dr_trnames[i]);
        memcpy(p, refp->dr_trnames[i], n);
        p += n;
        *p++ = ' ';
    }
    *p = '\0';
    return text;
}

/* The child's cash-flow access from the parent's mode. */
void child_cf_access(CMO *childp, CMO *parentp)
{
    switch (parentp->cmo_child_cf_access) {
    case 3: childp->cmo_child_cf_access = 3; return;
    case 0:
    case 1: childp->cmo_child_cf_access = 0; return;
    case 2: break;
    default: fatal(childp, "unknown CM_ALLOW_CF_ACCESS_xxx");
    }
    childp->cmo_child_cf_access = 0;
    if (!parentp->cmo_child_data_mode) return;
    const int last = parentp->cmo_child_data_mode == 1 ? 0 : parentp->cmo_max_groupno;
    for (int g = 0; g <= last; ++g) {
        GROUP *gp = parentp->cmo_vgroupp ? parentp->cmo_vgroupp[g] : nullptr;
        if (!gp) continue;
        if (parentp->cmo_child_data_mode == 3 && cm_group_is_ground(gp))
            cm_set_auto_group_deal_data_from_child_dealname(parentp, g);
        if (gp->group_child_deal_name && strcmp(gp->group_child_deal_name, childp->cmo_dealname) == 0) {
            childp->cmo_child_cf_access = 1;
            return;
        }
    }
}

/* Step 3 of a child's parse: the tranche results it keeps and the result
** vectors it keeps them for, by vector code, at the level asked (a level
** already asked higher stays). */
void child_vector_requests(CMO *childp)
{
    if (childp->cmo_child_cf_access) {
        childp->cmo_child_trresults_mode = 2;
        return;
    }
    childp->cmo_child_trresults_mode = 0;
    unsigned char *req = childp->cmo_vect_requested;
    auto ask = [&](int code, unsigned char level) { req[code] = std::max(req[code], level); };
    if (childp->cmo_wl_marker) {
        for (int code : {4, 14, 65, 50, 51, 12, 17, 15, 18, 16, 25, 27, 20, 38, 37, 39}) ask(code, 2);
    } else {
        ask(4, 3);
        for (int code : {65, 38, 14}) ask(code, 2);
    }
    /* A child with a class tree (the class validation passes a deal without
    ** a root class untouched) pays in kind through it: the parent reads
    ** PIKCURBAL, PIKCURPMT and PIKCURAMT of it too. */
    if (childp->cmo_root_classp)
        for (int code : {31, 32, 33}) ask(code, 2);
}

/* The parts of the deal-tree links a deal owns. */
void free_tree_links(CMO *cmop)
{
    cm_free_dealref_list(cmop);
    cm_free_v_reparse_params(cmop, &cmop->cmo_n_reparse, &cmop->cmo_v_reparse);
    if (cmop->cmo_dealpart_vgroupnos) norvasys_free(cmop->cmo_dealpart_vgroupnos, 0, sys_of(cmop), nullptr);
    cmop->cmo_dealpart_vgroupnos = nullptr;
    cmop->cmo_n_dealpart_groups = 0;
}

/* The host's parse-progress hook: level 4, the entries resolved so far,
** whether the deal is the top deal, and the deal's count of entries. */
void report_dealref_progress(CMO *cmop, int done, int total)
{
    if (!cmop->cmo_parse_progress_fcn) return;
    auto fcn = reinterpret_cast<QELM_LOAN_PROGRESS_FCN>(reinterpret_cast<void (*)(void)>(cmop->cmo_parse_progress_fcn));
    CmoCallbackFrame frame(cmop);
    fcn(cmop->cmo_assoc_qelmp, nullptr, 4, done, cmop->cmo_parent_cmop ? 0 : 1, total, nullptr, nullptr);
    frame.done();
}

} // namespace

CMO *cm_alloc_pars_ch__cmop(CMO *parentp, const char *dealname, const char *single_trname, DEALREF *refp,
                            CMO *originp, int32_t *n_reparsep, REPARSE_PARAMS ***v_reparsep)
{
    CMO *topp = top_of(parentp);
    const bool poolworker = refp && refp->dr_kinds == DEALREF_KIND_POOLWORKER;
    if (parentp->cmo_recursion_origin)
        fatal(parentp, fmt("unhandled recursive reference from %s to %s", parentp->cmo_dealname, dealname));
    if (!originp && !poolworker && !(refp && refp->dr_child)) originp = find_recursion_origin(parentp, dealname);

    /* A byte copy of the parent, cleared at once so that it holds
    ** none of the parent's tranches, blocks, classes, pools or texts. */
    CMO *childp = (CMO *)norvasys_sizemalloc_exact(sizeof(CMO), sys_of(parentp), nullptr);
    memcpy((void *)childp, (const void *)parentp, sizeof(CMO));
    cmo_clear_deal_specific(childp);
    childp->cmo_addl_blockinfop = nullptr; /* the parent's block list stays the parent's */
    childp->cmo_sys.norvasys_errctx = childp;
    childp->cmo_where_is_matriarch = topp;
    childp->cmo_deal_dir = nullptr; /* the top deal's text */

    /* Until the child owns what it points at, a failure releases it with
    ** the shared members dropped. */
    for (MERGETEXT *&mp : childp->cmo_merge_textp) mp = nullptr;
    childp->cmo_alteroptp = nullptr;
    /* The alteruse block is the top deal's, whatever copy the parent made
    ** of it for its own settings. */
    childp->cmo_alterusep = topp->cmo_alterusep;
    childp->cmo_alteruse_own = 0;
    childp->cmo_single_tranche_only = nullptr;
    childp->cmo_single_tranche_unmapped = nullptr;
    childp->cmo_idx_directory = nullptr;
    childp->cmo_idx_filename = nullptr;
    childp->cmo_idx_host_filename = nullptr;
    /* The environment the copy names is its parent's until the child has
    ** counted itself in: a failure before then must not lower the count. */
    CMOENV *const shared_envp = childp->cmo_cmoenvp;
    childp->cmo_cmoenvp = nullptr;
    auto count_environment = [&] {
        CMOENV *envp = shared_envp ? shared_envp : cmo_alloc_cmoenvp(childp, nullptr, 0);
        ++envp->cmoenv_refcount;
        childp->cmo_cmoenvp = envp;
    };
    cm_run_trapped(
        parentp,
        [&] {
            childp->cmo_dealname = copy_text(childp, dealname);
            /* 5: the environment, counted. */
            if (threaded(parentp)) {
                /* Parses on other threads share the environment. */
                pthread_mutex_t *m = parentp->cmo_thread_ctrlp->cmoth_env_count_mutex;
                if (pthread_mutex_lock(m)) fatal(parentp, "THREAD_MUTEX_LOCK failed");
                count_environment();
                if (pthread_mutex_unlock(m)) fatal(parentp, "THREAD_MUTEX_UNLOCK failed");
            } else {
                count_environment();
            }
            /* 6 */
            cm_init_cmop_with_thread(childp);
            cm_addl_alloc_cmop(childp);
            /* 7: the set-up defaults. */
            childp->cmo_max_origterm = 1;
            childp->cmo_max_remterm = 1;
            childp->cmo_collat_nper = 3;
            childp->cmo_collat_resize_pending = 1;
            childp->cmo_override_max_cf_vectsize = parentp->cmo_override_max_cf_vectsize;
            childp->cmo_addl_collat_nper = parentp->cmo_addl_collat_nper;
            childp->cmo_old_cdu_cutoff_date = parentp->cmo_old_cdu_cutoff_date;
            childp->cmo_balloon_check_date = parentp->cmo_balloon_check_date;
            childp->cmo_asof_cutoff_date = parentp->cmo_asof_cutoff_date;
            childp->cmo_use_hist = parentp->cmo_use_hist;
            childp->cmo_use_hist_saved = parentp->cmo_use_hist_saved;
            cm_set_tolerance_defaults(childp);
            if (parentp->cmo_child_deal_mode) childp->cmo_deal_mode = parentp->cmo_child_deal_mode;
            /* 8 */
            if (refp) {
                if (refp->dr_make_collat_tr) childp->cmo_make_collat_tranche = 1;
                childp->cmo_partition_key = refp->dr_partition_key;
            }
            /* 9 */
            if (!topp->cmo_credit_excess_to_blocks)
                for (const DEALREF *r = topp->cmo_dealrefp; r; r = r->dr_next)
                    if (strcmp(r->dr_dealname, dealname) == 0) {
                        if (!r->dr_cdp_use_actfactor) childp->cmo_cdp_factor = 1;
                        break;
                    }
            /* 10, 11 */
            child_settlement(childp, parentp, refp, poolworker);
            childp->cmo_parent_dealrefp = refp;
            if (refp) cm_add_dealref_pending_cmop(parentp, refp, childp);
            cm_add_mommy_cmop(childp, parentp);
            /* 12 */
            childp->cmo_top_share = parentp->cmo_top_share;
            childp->cmo_default_balloonextp = (void *)global_dummy_balloon_extension;
            childp->cmo_default_balloonext2p = (void *)global_dummy_balloon_extension;
            childp->cmo_vindex_info = nullptr;
            /* 13 */
            childp->cmo_cdi_dir = copy_text(childp, parentp->cmo_cdi_dir);
            childp->cmo_cdu_dir = copy_text(childp, parentp->cmo_cdu_dir);
            childp->cmo_idx_directory = copy_text(childp, parentp->cmo_idx_directory);
            /* The index-file name the child sees is its parent's until its
            ** own DEFINE IDXFILE replaces it, and the host's name is the
            ** whole tree's: copies, which the child releases. */
            childp->cmo_idx_filename = copy_text(childp, parentp->cmo_idx_filename);
            childp->cmo_idx_host_filename = copy_text(childp, parentp->cmo_idx_host_filename);
            childp->cmo_alteroptp = (QELMMISC_ALTEROPT *)norvasys_sizemalloc_exact(sizeof(QELMMISC_ALTEROPT),
                                                                                  sys_of(childp), nullptr);
            if (parentp->cmo_alteroptp) *childp->cmo_alteroptp = *parentp->cmo_alteroptp;
            childp->cmo_alteroptp->alto_keep_valueless_abs_summary_infos = 0;
            /* 14 */
            child_merge_text(childp, parentp, dealname, poolworker, n_reparsep ? *n_reparsep : 0,
                             v_reparsep ? *v_reparsep : nullptr);
            /* 15 */
            childp->cmo_recursion_origin = originp;
            if (originp) {
                cm_setup_predefined_vars(childp, "/*/#CDOCOLLAT_BULLET_REREMIC");
                topp->cmo_ring_status = 1;
            }
            /* 16 */
            cmoi_init_rump_qelmp(childp);
            /* 17 */
            if (childp->cmo_pars_topdeal_only > 1) --childp->cmo_pars_topdeal_only;
            if (childp->cmo_topdeal_only_mark > 1) --childp->cmo_topdeal_only_mark;
            /* 18 */
            if (single_trname)
                childp->cmo_single_tranche_only = copy_text(childp, single_trname);
            else if (refp && refp->dr_trlist_state == DEALREF_TRLIST_MANY && refp->dr_trnames[0] &&
                     refp->dr_trnames[0][0])
                childp->cmo_single_tranche_only = entry_trlist(childp, refp);
            /* 19, 20 */
            if (poolworker) {
                childp->cmo_pars_topdeal_only = parentp->cmo_pars_topdeal_only;
                childp->cmo_child_cf_access = 0;
            } else {
                child_cf_access(childp, parentp);
            }
            /* 21 */
            if (n_reparsep && v_reparsep) {
                childp->cmo_n_reparse = *n_reparsep;
                childp->cmo_v_reparse = *v_reparsep;
                *n_reparsep = 0;
                *v_reparsep = nullptr;
            }
        },
        [&] {
            if (refp) cm_remove_dealref_pending_cmop(parentp, refp, childp);
            cm_free_pi_cmop(parentp, &childp);
        });
    return childp;
}

int cm_do_pars_ch__cmop(CMO *childp)
{
    if (cm_deal_drive(childp)) return 1;
    if (const char *list = childp->cmo_single_tranche_only) {
        int count = 0;
        dealref::for_each_name(list, [&](const std::string &tok) {
            if (!cmo_set_child_trp_backing_parent_deal(childp, tok.c_str(), 0)) {
                const std::string msg = childp->cmo_cmoerrp->cmoerr_msgbuf;
                fatal(childp, msg);
            }
            return ++count < 256;
        });
    }
    child_vector_requests(childp);
    cmoi_fill_rump_qelmp(childp, 0);
    return 0;
}

CMO *cm_pars_ch__cmop(CMO *parentp, const char *dealname, const char *single_trname, int chain, DEALREF *refp,
                      int32_t *n_reparsep, REPARSE_PARAMS ***v_reparsep)
{
    CMO *childp = cm_alloc_pars_ch__cmop(parentp, dealname, single_trname, refp, nullptr, n_reparsep, v_reparsep);
    int failed = 1;
    cm_run_trapped(
        parentp, [&] { failed = cm_do_pars_ch__cmop(childp); },
        [&] {
            if (refp) cm_remove_dealref_pending_cmop(parentp, refp, childp);
            cm_free_pi_cmop(parentp, &childp);
        });
    if (failed) {
        if (refp) cm_remove_dealref_pending_cmop(parentp, refp, childp);
        pass_pars_errdie(parentp, childp, 1, 1);
        return nullptr;
    }
    if (chain) {
        CMO *last = top_of(parentp);
        while (last->cmo_next_tree_cmop) last = last->cmo_next_tree_cmop;
        last->cmo_next_tree_cmop = childp;
        childp->cmo_next_tree_cmop = nullptr;
        if (refp) {
            cm_add_child_cmop(refp->dr_owner, childp);
            cm_remove_dealref_pending_cmop(parentp, refp, childp);
        }
    }
    return childp;
}

CMO *cm_get_dealref_cmop(CMO *ownerp, DEALREF *refp, int wait)
{
    if (refp->dr_child) return refp->dr_child;
    const char *single = refp->dr_trlist_state == DEALREF_TRLIST_ONE ? refp->dr_trnames[0] : nullptr;
    bool own = (ownerp->cmo_alteroptp && ownerp->cmo_alteroptp->alto_keep_duplicated_reremics) ||
               ownerp->cmo_has_child_collat == 2 || refp->dr_kinds == DEALREF_KIND_POOLWORKER;
    if (!own && (refp->dr_kinds & DEALREF_KIND_IMPORT))
        for (const CMO_CHILDTEXT *ct = ownerp->cmo_child_texts; ct && !own; ct = ct->childtext_next)
            own = strcmp(ct->childtext_dealname, refp->dr_dealname) == 0 || strcmp(ct->childtext_dealname, "*") == 0;
    int32_t n_reparse = 0;
    REPARSE_PARAMS **v_reparse = nullptr;
    CMO *childp = nullptr;
    if (threaded(ownerp)) {
        /* A worker parses the child; NULL while it is pending. */
        childp = cm_thread_pars_ch__cmop(ownerp, refp, own ? 1 : 0, wait);
        if (!childp) return nullptr;
    } else cm_run_trapped(
        ownerp,
        [&] {
            childp = cm_get_previously_parsed_child(ownerp, refp, own ? 1 : 0, 0, &n_reparse, &v_reparse);
            if (childp) {
                if (top_of(ownerp)->cmo_has_mega_lines &&
                    (ownerp->cmo_deal_mode == 4 || ownerp->cmo_explode_pools == 1))
                    cm_pars_addl_megas(ownerp, childp, 0);
            } else {
                childp = cm_pars_ch__cmop(ownerp, refp->dr_dealname, single, 1, refp, &n_reparse, &v_reparse);
                cm_replace_all_reparse_params_cmop(childp, 0);
            }
        },
        [&] { cm_free_v_reparse_params(ownerp, &n_reparse, &v_reparse); });
    cm_free_v_reparse_params(ownerp, &n_reparse, &v_reparse);

    /* 7: link; a failure below leaves the child linked, released with its
    ** owner. In threads a child may serve several parents at once: its
    ** links and the state read below change under its lock. */
    HeldThlock linking(ownerp, &childp->cmo_thlock, threaded(ownerp));
    refp->dr_child = childp;
    cm_add_mommy_cmop(childp, ownerp);
    cm_add_child_cmop(ownerp, childp);
    cm_remove_dealref_pending_cmop(ownerp, refp, childp);
    if (ownerp->cmo_has_pv_class)
        fatal(ownerp, fmt("Deal %.200s with PV_CLASS can't have child deals", ownerp->cmo_dealname));
    if (!childp->cmo_parent_cmop) fatal(ownerp, fmt("child deal %.200s has no direct parent", childp->cmo_dealname));
    cm_check_dealref_define_whole_deal(ownerp, refp, childp, 1);
    if (refp->dr_make_collat_tr && !childp->cmo_make_collat_tranche)
        fatal(ownerp, fmt("child deal %.200s parsed without collat tr but used by a parent deal -- put \"define DEALREF "
                           "%s MAKE_COLLAT_TR\" in %s.CDI",
                           childp->cmo_dealname, childp->cmo_dealname, childp->cmo_parent_cmop->cmo_dealname));
    cm_check_dealref_settleper(ownerp, refp, childp, 1);
    linking.release();
    return childp;
}

void cm_pars_addl_megas(CMO *parentp, CMO *childp, int share_only)
{
    if (childp->cmo_top_share_explored == 1.0) return;
    if (childp->cmo_top_share < 1.0) {
        /* The share the child's parents hold of it, the largest of them. */
        double share = parentp ? parentp->cmo_top_share * cm_calc_child_frac_to_parent(parentp, childp) : 0.0;
        if (!(share > 0.0)) share = 0.0;
        for (int i = 0; i < childp->cmo_n_mommy_cmops; i++)
            if (CMO *m = childp->cmo_v_mommy_cmops[i])
                share = std::max(share, m->cmo_top_share * cm_calc_child_frac_to_parent(m, childp));
        share = std::min(share, 1.0);
        if (share > childp->cmo_top_share) childp->cmo_top_share = share;
    }
    if (share_only) return;
    if (childp->cmo_top_share_explored > childp->cmo_top_share - 1e-12) return;
    /* 4: the child's own child-backed pools are explored at its new share. */
    childp->cmo_top_share_explored = childp->cmo_top_share;
    cm_build_v_picmop(childp);
    for (int i = 0; i < childp->cmo_n_picmop; i++)
        if (cm_pip_has_real_child(childp->v_picmop[i])) cm_pars_addl_megas(childp, childp->v_picmop[i]->pi_cmop, 0);
    /* 5, 6: mega lines left pending turn into references here once the
    ** collateral reader leaves them pending; it converts each line as it
    ** reads it (cm_convert_mega_to_reremic), so none is pending. */
}

void cm_child_collat_share(CMO *childp)
{
    CMO *parentp = childp->cmo_parent_cmop;
    double share = parentp->cmo_top_share * cm_calc_child_frac_to_parent(parentp, childp);
    for (int i = 0; i < childp->cmo_n_mommy_cmops; i++)
        if (CMO *m = childp->cmo_v_mommy_cmops[i])
            share = std::max(share, m->cmo_top_share * cm_calc_child_frac_to_parent(m, childp));
    childp->cmo_top_share = share;
    cm_build_v_picmop(childp);
}

void cm_pars_all_dealref(CMO *cmop)
{
    /* 1: a paid-down deal resolves nothing. */
    if (cmop->cmo_paiddown_date && cmop->cmo_paiddown_date <= cmop->cmo_latest_cdu_date)
        for (DEALREF *r = cmop->cmo_dealrefp; r; r = r->dr_next) r->dr_inactive = 1;
    /* 2: the top deal lets go of the handle its host left in the location
    ** cache (the option names the host's holder of it, which is cleared). */
    if (!cmop->cmo_parent_cmop && cmop->cmo_alterusep && cmop->cmo_alterusep->altu_loc_cache_qelmp)
        cm_host_calls(cmop)->cmohost_free(static_cast<QELM **>(cmop->cmo_alterusep->altu_loc_cache_qelmp));
    /* 3: an index in use that has a subname without a name takes "IAC"
    ** for it (the call renames the unnamed record and reorders the list). */
    for (int i = 0; i < cmop->cmo_n_index_info; i++) {
        const INDEX_INFO *infop = &cmop->cmo_v_index_info[i];
        if (!infop->cmi_used) continue;
        for (const INDEX_HIST *h = infop->cmi_subnamep; h; h = h->cmih_next)
            if (!h->cmih_subname[0] || !strcmp(h->cmih_subname, CMO_SUBNAME_NONAME)) {
                cm_set_index_used2(cmop, i, CMO_SUBNAME_IAC, nullptr, 0, 0, nullptr);
                break;
            }
    }
    int total = 0;
    for (DEALREF *r = cmop->cmo_dealrefp; r; r = r->dr_next)
        if (!r->dr_inactive) ++total;
    report_dealref_progress(cmop, 0, total);
    /* 6: child depth limit 1. */
    if (cmop->cmo_pars_topdeal_only == 1) {
        if (cmop->cmo_dealrefp && cmop->cmo_seek_cdi_collat_assumption != 2 && cmop->cmo_seek_cdi_collat_assumption != 3)
            for (CMO *d = cmop; d; d = d->cmo_parent_cmop) d->cmo_children_not_parsed = 1;
        cm_finish_dealrefs(cmop, total, false);
        return;
    }
    /* In threads the first pass only registers the parses, so that workers
    ** parse siblings at once; later passes wait for them. */
    const bool thr = threaded(cmop);
    if (thr) cm_thread_reraise_first_failure(cmop);
    int wait = thr ? 0 : 1;
    CMO *heldp = nullptr; /* a child whose lock this thread holds */
    auto let_go = [&] {
        if (!heldp) return;
        CMO *h = heldp;
        heldp = nullptr;
        cm_thread_lower_users(h);
        NORVA_RELEASE_THLOCK_QA(cmop, &h->cmo_thlock);
    };
    try {
        int done = 0;
        bool pending = true;
        while (pending) {
            pending = false;
            for (DEALREF *r = cmop->cmo_dealrefp; r; r = r->dr_next) {
                const unsigned k = r->dr_kinds;
                if (r->dr_inactive) continue;
                /* Every active entry counts once: on the first pass unless it
                ** stays pending, else when it is resolved. */
                const bool first = !thr || wait == 0;
                if (!thr) ++done;
                if (r->dr_child || r->dr_dropped) {
                    if (thr && first) ++done;
                    continue;
                }
                if (!(k & (DEALREF_KIND_COLLAT | DEALREF_KIND_IMPORT | DEALREF_KIND_PAYRULE | DEALREF_KIND_POOLWORKER |
                           DEALREF_KIND_CREDIT)) ||
                    k == DEALREF_KIND_IMPORT || cm_is_child_skipped_by_override_asset_parse_fcn(cmop, r->dr_dealname)) {
                    if (thr && first) ++done;
                    continue;
                }
                if (thr) cm_thread_reraise_first_failure(cmop);
                CMO *childp = cm_get_dealref_cmop(cmop, r, wait);
                if (!childp) {
                    if (thr) pending = true;
                    continue;
                }
                if (thr) ++done;
                if (thr) {
                    cm_thread_get_thlock(&childp->cmo_thlock, 1, pthread_self());
                    heldp = childp;
                    cm_thread_update_cmoth_env_cmoenv(cmop, cm_thread_get_cmoenvp(cmop), cmop->cmo_cmoenvp, CMOTH_PART_INDEX, 0);
                }
                {
                    /* Linking the child into this deal's pools sets up the
                    ** child's run, which the lookups of other parents read
                    ** under the tree lock. */
                    HeldThlock tree(cmop, thr ? &cmop->cmo_thread_ctrlp->cmoth_tree_thlock : nullptr, thr);
                    cm_post_process_dealref_cmop(cmop, r, childp);
                    tree.release();
                }
                let_go();
                report_dealref_progress(cmop, done, total);
            }
            wait = 1;
        }
    } catch (...) {
        let_go();
        if (thr && !cmop->cmo_parent_cmop) {
            /* No worker may go on parsing into a tree about to be released. */
            CMOERR *own = cmop->cmo_cmoerrp;
            CMOERR *cur = cm_cmoerrp(cmop);
            if (own != cur) snprintf(own->cmoerr_msgbuf, sizeof(own->cmoerr_msgbuf), "%s", cur->cmoerr_msgbuf);
            cm_thread_wait_for_all_chpars_complete(cmop);
            cur = cm_cmoerrp(cmop);
            if (own != cur) snprintf(cur->cmoerr_msgbuf, sizeof(cur->cmoerr_msgbuf), "%s", own->cmoerr_msgbuf);
        }
        throw;
    }
    if (thr) {
        if (!cmop->cmo_parent_cmop) cm_thread_wait_for_all_chpars_complete(cmop);
        cm_thread_reraise_first_failure(cmop);
        cm_thread_get_thlock(&cmop->cmo_child_thlock, 1, pthread_self());
        cmop->cmo_child_thlock_held = 1;
    }
    cm_finish_dealrefs(cmop, total, true);
}

int cm_post_process_dealref_cmop(CMO *parentp, DEALREF *refp, CMO *childp)
{
    cm_fill_deal_extended_index_info(parentp);
    int result = 0;
    if (!childp->cmo_pool_worker_copy) result = cm_propagate_child_max_collat_terms(parentp, childp, 1);
    /* A child that settles after the period matching its parent's
    ** settlement, or one below a parent with subset groups, keeps its own
    ** waterfall: it heads its own domain. */
    if (parentp->cmo_settleper + cmo_diff_curper_to_child(parentp, childp) < childp->cmo_settleper ||
        parentp->cmo_n_subset_groups) {
        childp->cmo_domain_cmop = childp;
        childp->cmo_domain_groupno = 0;
    }
    if (refp->dr_kinds & (DEALREF_KIND_PAYRULE | DEALREF_KIND_CREDIT)) childp->cmo_child_trresults_mode = 2;
    for (int i = 0; i < DEALREF_N_TRANCHES && refp->dr_trnames[i]; ++i) {
        TRANCHE *trp = cmo_set_child_trp_backing_parent_deal(childp, refp->dr_trnames[i], 1);
        childp->cmo_pay_trancheno = trp->t_trancheno;
    }
    for (int i = 0; i < DEALREF_N_PARENT_PIPS && refp->dr_parent_pips[i]; ++i) {
        cm_link_pip_with_pi__cmop(parentp, refp->dr_parent_pips[i], childp);
        if ((parentp->cmo_seek_cdi_collat_assumption == 2 || parentp->cmo_seek_cdi_collat_assumption == 3) &&
            cm_propagate_child_max_collat_terms(parentp, childp, 1))
            result = 1;
    }
    return result;
}

int cm_is_import_dealname(CMO *cmop, const char *name)
{
    for (DEFINEVAR *dvp = cmop->cmo_first_definevarp; dvp; dvp = dvp->dv_next)
        if (dvp->dv_kind == 6 && dvp->dv_import_deal && strcmp(dvp->dv_import_deal, name) == 0) return 1;
    return 0;
}

int cm_is_child_skipped_by_override_asset_parse_fcn(CMO *cmop, const char *childname)
{
    CMO *topp = top_of(cmop);
    if (!topp->cmo_alterusep || !topp->cmo_alterusep->altu_override_asset_parse_fcn || !childname) return 0;
    int served = 0;
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
        if (strcmp(cm_longname(pip->pi_pnum), childname) != 0) continue;
        if (!topp->cmo_tree_has_ovrd_assets) return 0;
        if (!pip->pi_cmop && pip->pi_category != 13) return 0;
        const PI_OVRD_ASSET *op = pip->pi_internalp ? pip->pi_internalp->piinternal_ovrdp : nullptr;
        if (!op || !op->ovrd_ready) return 0;
        ++served;
    }
    return served > 0 ? 1 : 0;
}

void cm_free_dealref_links(CMO *cmop)
{
    /* A deal parsed from one of these entries keeps a marker, not a
    ** pointer into freed memory. */
    for (DEALREF *r = cmop->cmo_dealrefp; r; r = r->dr_next) cm_mark_released_dealref(cmop, r);
    free_tree_links(cmop);
}

CM_RELEASE_HOOK(CMO_REL_DEALREF_LINKS, cm_free_dealref_links); /* released with the deal (cm_free) */
