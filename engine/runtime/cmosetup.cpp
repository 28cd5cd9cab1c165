/*
** Setting a deal record up: the environment and the options of the
** deal's opening.
*/
#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/reftab/cmoratecrv.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmopars.h"
#include "engine/runtime/cmo.h"
#include "engine/collat/cmocollat.h"
#include "engine/load/cmorectype.h"
#include "engine/runtime/cmoerr.h"
#include "engine/reftab/cmoidx.h"
#include "engine/records/cmotolerance.h"
#include "engine/runtime/cmorelease.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/qelm_magic.h"
#include "sys/compdate.h"
#include "sys/porttext_path.h"

namespace {

/* The longest merge text the options may hand in. */
constexpr int kMaxMergeLen = 16384;

NORVASYS *sys_of(CMO *cmop) { return &cmop->cmo_sys; }

// Callers read fields of a fresh block before setting them: cm_setup_cmop increments
// cmoenv_refcount and tests cmoenv_char_types right after the environment is made. The allocator
// called here must therefore hand out zero-filled memory.
void *zalloc(CMO *cmop, int64_t size) { return norvasys_sizemalloc_exact(size, sys_of(cmop), nullptr); }

// A null text stays null, so an option the host left out can still be told from one given as an
// empty text. The copy is sized to the text, so a release has to pass strlen + 1, as the directory
// step of cm_setup_cmop does.
char *copy_text(CMO *cmop, const char *text) { return text ? norvasys_cpymalloc(text, sys_of(cmop), nullptr) : nullptr; }

// The copy is shallow: pointers inside the block still lead to the host's data. cm_setup_cmop
// therefore clears or replaces the pointer fields that the deal's copy must not take over.
template <class T>
T *copy_block(CMO *cmop, const T &src)
{
    T *p = (T *)zalloc(cmop, sizeof(T));
    memcpy((void *)p, (const void *)&src, sizeof(T));
    return p;
}

// The noreturn promise must hold even if cm_errdie comes back, so cm_dead_errdie follows it.
// Callers rely on this and go on without a return after a failed test.
[[noreturn]] void fatal(CMO *cmop, const char *msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    cm_dead_errdie(msg);
}

/* The child cash-flow access mode. */
unsigned char child_cf_access(CMO *cmop, int value)
{
    // Bit 0x80 is a modifier that is accepted with the value 2 alone: 0x82 leaves 2 and returns 2,
    // while 0x81 leaves 1 and raises the fatal error.
    if (value & 0x80) {
        if ((value & ~0x80) != 2)
            fatal(cmop, " ALTU_ALLOW_CHILD_SCEN_CF modifier could apply only to ALTU_ALLOW_CHILD_DEAL_DATA_FROM");
        return 2;
    }
    // Without the modifier the host's 1 becomes 3 and 2 stays 2; every other value, 0 included,
    // becomes 1. The stored mode is thus not the host's number.
    return value == 1 ? 3 : value == 2 ? 2 : 1;
}

/* The alternate update-file paths. The list is in the deal from
** the start, so that a failure part way leaves it to the deal's release. */
void setup_alt_cdu_paths(CMO *cmop, char *const *entries)
{
    if (!entries) return;
    int n = 0;
    while (entries[n]) ++n;
    // Two slots more than the entries: slot 0 takes the deal's own update directory and the last
    // one stays null as the end mark. Two entries need four slots: base, first, second, null.
    cmop->cmo_alt_cdu_list = (char **)zalloc(cmop, (int64_t)(n + 2) * (int64_t)sizeof(char *));
    char **list = cmop->cmo_alt_cdu_list;
    // Slot 0 gets a text even when the deal has no update directory, because the relative entries
    // below are built on it.
    list[0] = copy_text(cmop, cmop->cmo_cdu_dir && *cmop->cmo_cdu_dir ? cmop->cmo_cdu_dir : "????");
    cmop->cmo_alt_cdu_nlist = 1;
    norvasys_fix_directory(&list[0], 0, sys_of(cmop), nullptr);
    // Read after norvasys_fix_directory, which receives the address of the slot and so can put
    // another text there; a pointer taken earlier could be stale.
    const char *base = list[0];
    for (int i = 0; i < n; ++i) {
        const char *e = entries[i];
        // The first character of an entry is its kind and the second is skipped unread; the path
        // starts at the third. With base "/d", "R:sub" gives "/d/sub", "R" alone gives "/d" and
        // "A:/x" gives "/x". An entry of another kind keeps its place in the list as an empty
        // text. The length test keeps e + 2 from pointing past a text shorter than two characters.
        const char *rest = e[0] && e[1] ? e + 2 : "";
        char text[NORVA_MAX_PATH_LEN + 1];
        if (e[0] == 'A')
            snprintf(text, sizeof text, "%s", rest);
        else if (e[0] == 'R')
            snprintf(text, sizeof text, *rest ? "%s/%s" : "%s", base, rest);
        else
            text[0] = '\0';
        list[i + 1] = copy_text(cmop, text);
        // The count grows after each copy is in place, so it covers filled slots at every moment,
        // also when a later copy fails. It ends at n + 1, since the base is counted too.
        cmop->cmo_alt_cdu_nlist = i + 2;
    }
    cmop->cmo_alt_cdu_pathp = norvasys_alt_path_init2(nullptr, list[0], list, 1, sys_of(cmop));
    if (!cmop->cmo_alt_cdu_pathp) fatal(cmop, NORVA_OUT_OF_MEMORY_MSG);
}


/* Capacity of the index name and record vectors. */
constexpr int kIndexCap = 27;

/* The expression parser: the formula "1" with the deal's error callback. */
void setup_expr_parser(CMO *cmop, CMOENV *envp)
{
    // Starts empty so that a failed parse which left no text can be told apart; that case is
    // reported as a shortage of memory.
    char errbuf[256] = "";
    int errpos = 0;
    envp->cmoenv_exprp = pars_expr_full("1", nullptr, nullptr, errbuf, &errpos, nullptr, nullptr, sys_of(cmop));
    if (!envp->cmoenv_exprp) fatal(cmop, errbuf[0] ? errbuf : NORVA_OUT_OF_MEMORY_MSG);
    expr_set_info(envp->cmoenv_exprp, nullptr, cm_expr_errdie, -1.0);
    // Ties the parser to this deal for its evaluation errors. When another deal later shares the
    // environment, cm_setup_cmop repeats this call with that deal.
    parseval_set_sysp(envp->cmoenv_exprp, cmop, sys_of(cmop));
}

/* Index names and records of the built-in indexes, and the hash of their
** names (slot 6). */
void setup_indexes(CMO *cmop, CMOENV *envp)
{
    envp->cmoenv_index_names = (char **)zalloc(cmop, kIndexCap * (int64_t)sizeof(char *));
    envp->cmoenv_index_names_cap = kIndexCap;
    envp->cmoenv_index_recs = (CMO_INDEXREC *)zalloc(cmop, kIndexCap * (int64_t)sizeof(CMO_INDEXREC));
    envp->cmoenv_index_recs_cap = kIndexCap;
    // The loop writes both vectors without a bound test, so CMOENV_N_BUILTIN_INDEXES must not
    // exceed kIndexCap. Names and record texts are separate copies, so each can be released by
    // itself.
    for (int i = 0; i < CMOENV_N_BUILTIN_INDEXES; ++i) {
        envp->cmoenv_index_names[i] = copy_text(cmop, index_list[i]);
        CMO_INDEXREC *rp = &envp->cmoenv_index_recs[i];
        rp->indexrec_name = copy_text(cmop, index_list[i]);
        rp->indexrec_name2 = copy_text(cmop, index_list[i]);
        // The kind follows from the position in index_list: 0 to 21 are "S", 22 to 24 "DEFINED"
        // and the rest "UNKNOWN". Inserting or reordering a name there shifts these limits and the
        // start-date test below.
        rp->indexrec_kind = copy_text(cmop, i <= 21 ? "S" : i <= 24 ? "DEFINED" : "UNKNOWN");
        if (i <= 21) rp->indexrec_start_date = 19800101;
    }
    // The tables are built straight into the environment's slots, so a failure in a later one
    // leaves the earlier ones where the environment's release can reach them.
    HASH_TABLE **slotp = &envp->cmoenv_hashp->cmoenv_hash_slots[6];
    if (!norvasys_make_hash_table((char **)index_list, 0, cmo_hash_table_bits[6], sys_of(cmop), slotp))
        fatal(cmop, NORVA_OUT_OF_MEMORY_MSG);
    /* The pool keywords (slot 0) and the agency names (slot 7). */
    if (!cm_make_collat_hashes(sys_of(cmop), &envp->cmoenv_hashp->cmoenv_hash_slots[CMO_PI_ADDL_HASH_SLOT],
                               &envp->cmoenv_hashp->cmoenv_hash_slots[CMO_AGENCY_HASH_SLOT]))
        fatal(cmop, NORVA_OUT_OF_MEMORY_MSG);
    /* The old record keywords (slot 2). */
    if (!cm_make_old_rectypes_hash(sys_of(cmop), &envp->cmoenv_hashp->cmoenv_hash_slots[CMO_OLD_RECTYPES_HASH_SLOT]))
        fatal(cmop, NORVA_OUT_OF_MEMORY_MSG);
}

} // namespace

// The fields are filled inside cm_run_trapped, whose second function releases the half-built
// environment if a step raises an error. The new environment comes back with a reference count of
// 0; the deal that takes it has to count itself in, as cm_setup_cmop does.
CMOENV *cmo_alloc_cmoenvp(CMO *cmop, QELMMISC *miscp, int light)
{
    CMOENV *envp = (CMOENV *)zalloc(cmop, sizeof(CMOENV));
    cm_run_trapped(
        cmop,
        [&] {
            /* A holder's cache (a one-word block the host made and frees)
            ** serves every deal opened with it; files another deal cached
            ** may have changed since, so each is checked before reuse. */
            void **holderp = miscp && !cmop->cmo_thread_ctrlp
                                 ? (void **)miscp->qelmmisc_alteruse.altu_cross_deals_cachep
                                 : nullptr;
            if (holderp) {
                // The new cache is stored in the host's holder at once, so the next deal opened
                // with the same holder finds it there and takes the same block.
                if (!*holderp) *holderp = zalloc(cmop, sizeof(XENV));
                XENV *xp = (XENV *)*holderp;
                envp->cmoenv_xenvp = xp;
                // Marks the cache as the holder's, in contrast to the private one of the other
                // branch, which goes with its environment.
                envp->cmoenv_xenv_shared = 1;
                // A cache made just now has no vectors yet, and a vector may have empty slots,
                // hence the tests on both levels.
                for (int i = 0; xp->xenv_vidx && i < xp->xenv_nidx; ++i)
                    if (auto *fp = (IDXFILE *)xp->xenv_vidx[i]) fp->idxf_check_ctrlno = 1;
                for (int i = 0; xp->xenv_vidl && i < xp->xenv_nidl; ++i)
                    if (auto *fp = (IDLFILE *)xp->xenv_vidl[i]) fp->idlfile_check_pending = 1;
            } else {
                envp->cmoenv_xenvp = (XENV *)zalloc(cmop, sizeof(XENV));
            }
            envp->cmoenv_cpb_reset_cpr = 100.0;
            setup_expr_parser(cmop, envp);
            envp->cmoenv_last_indexno = 25;
            envp->cmoenv_last_stdvar_type = CMO_N_STDVAR_TYPES - 1;
            // The slot block is needed in the light form too, and must exist before setup_indexes,
            // which writes its tables into it.
            envp->cmoenv_hashp = (CMOENV_HASH *)zalloc(cmop, sizeof(CMOENV_HASH));
            if (!light) setup_indexes(cmop, envp);
            for (int i = 0; i < CMOENV_N_RECURSION_SLOTS; ++i) envp->cmoenv_rslots[i].rslot_no = i;
            envp->cmoenv_n_rslots = CMOENV_N_RECURSION_SLOTS;
            envp->cmoenv_empty_text = copy_text(cmop, "");
            envp->cmoenv_int_default = -1;
            envp->cmoenv_workbuf = (char *)zalloc(cmop, CMOENV_WORKBUF_SIZE);
            if (!light) cm_init_fget_chrs(cmop, &envp->cmoenv_fget_chrs);
        },
        [&] { cmo_free_cmoenvp(cmop, &envp); });
    return envp;
}

void cm_setup_cmop(QELM *qelmp, CMO *cmop, QELMMISC *miscp, int ngrossrates, int nremterms, double *vgrossrates,
                   int *vremterms, const char *deal_dir, const char *dealname, int deal_mode, int64_t settle_date)
{
    // Stands in for a missing options block so that the reads below need no null test. It is gone
    // when the function returns, which is why cmo_qelmmiscp is set to null in that case and not to
    // its address.
    QELMMISC zero{};
    if (!miscp) miscp = &zero;
    const QELMMISC_ALTERUSE &use = miscp->qelmmisc_alteruse;

    /* 1: a thread control block when threads are asked for and calls are
    ** not recorded. */
    const int *mt = use.altu_v_max_threads;
    // One non-zero limit of the four is enough. This has to come before the environment is chosen:
    // both the sharing test below and the holder test in cmo_alloc_cmoenvp look at
    // cmo_thread_ctrlp to keep threaded deals apart.
    if ((mt[0] || mt[1] || mt[2] || mt[3]) && !miscp->qelmmisc_isr_fn) cm_thread_init_cmoth_ctrlp(cmop, mt);

    /* 2 .. 4: the environment. */
    CMOENV *sharedp = nullptr;
    // The option holds the address of a handle, so it is followed once. The magic number and the
    // deal pointer are checked before use; if one fails, sharedp stays null and the deal quietly
    // gets an environment of its own.
    if (use.altu_loc_cache_qelmp && !cmop->cmo_thread_ctrlp) {
        QELM *otherp = *(QELM **)use.altu_loc_cache_qelmp;
        if (otherp && otherp->qelm_magic == QELM_MAGIC && otherp->qelm_cmop) sharedp = cm_cmoenvp(otherp->qelm_cmop);
    }
    // A deal that already has an environment keeps it and is not counted a second time. Otherwise
    // the count rises by one per deal: 1 for the deal that made it, 2 once a second deal shares
    // it.
    if (!cmop->cmo_cmoenvp) {
        cmop->cmo_cmoenvp = sharedp ? sharedp : cmo_alloc_cmoenvp(cmop, miscp, 0);
        ++cmop->cmo_cmoenvp->cmoenv_refcount;
        /* Evaluation errors of a shared parser reach the deal that uses it. */
        if (sharedp) parseval_set_sysp(sharedp->cmoenv_exprp, cmop, sys_of(cmop));
    }

    /* 5: the number reader's character classes. */
    CMOENV *envp = cmop->cmo_cmoenvp;
    // A shared environment may already have the table, which is then filled again in place. It has
    // 256 entries, one for each value of an unsigned char.
    if (!envp->cmoenv_char_types)
        envp->cmoenv_char_types = (uint16_t *)zalloc(cmop, 256 * (int64_t)sizeof(uint16_t));
    cm_init_char_types(envp->cmoenv_char_types);

    /* 6: defaults. */
    cmop->cmo_max_origterm = 1;
    cmop->cmo_max_remterm = 1;
    cmop->cmo_top_share = 1.0;
    cmop->cmo_collat_nper = 3;
    cmop->cmo_collat_resize_pending = 1;
    cmop->cmo_old_cdu_cutoff_date = addmo_yyyymmdd_valid(today_yyyymmdd(), -12);
    /* Balloons of an update file older than the cut-off are only checked
    ** at the light level, as the other checks of old update files. */
    cmop->cmo_balloon_check_date = cmop->cmo_old_cdu_cutoff_date;
    cm_set_tolerance_defaults(cmop);
    /* New servicing records name no aggregate union of their own. */
    for (int32_t &id : cmop->cmo_piserv_deal_defaults) id = -999;

    /* 7: options block, handle, name and directories. */
    cmop->cmo_qelmmiscp = miscp == &zero ? nullptr : miscp;
    cmop->cmo_assoc_qelmp = qelmp;
    cmop->cmo_dealname = copy_text(cmop, dealname);
    cmop->cmo_deal_dir = copy_text(cmop, deal_dir);

    /* 8: settlement and history. */
    cmop->cmo_deal_mode = deal_mode;
    /* QELMDEAL_NEW and QELMDEAL_SEASONED_SCHED run the scheduled collateral. */
    cmop->cmo_sched_collat_mode = deal_mode == 0 || deal_mode == 5;
    cmop->cmo_use_hist = miscp->qelmmisc_use_hist;
    // These two modes run without a settlement date, so the settle_date argument is ignored and a
    // positive history count is dropped to 0. A negative count passes through and is resolved in
    // step 15.
    if (deal_mode == 0 || deal_mode == 5) {
        cmop->cmo_requested_settle_date = 0;
        if (cmop->cmo_use_hist > 0) cmop->cmo_use_hist = 0;
        cmop->cmo_no_settle_date = 1;
    } else {
        cmop->cmo_requested_settle_date = settle_date;
        // 1000 is not a count but a request: history is switched off and the settlement date
        // becomes the as-of cut-off.
        if (cmop->cmo_use_hist == 1000) {
            cmop->cmo_use_hist = 0;
            cmop->cmo_asof_cutoff_date = settle_date;
        }
    }

    /* 9: options, sub-blocks, recording file, payment-rule sections. */
    cmop->cmo_use_duebill = (unsigned char)miscp->qelmmisc_use_duebill;
    cmop->cmo_use_vindex0 = (unsigned char)miscp->qelmmisc_use_vindex0;
    cmop->cmo_group_loanstat_mode = (signed char)miscp->qelmmisc_group_loanstat_mode;
    cmop->cmo_newdeal_idx = (unsigned char)miscp->qelmmisc_newdeal_idx;
    cmop->cmo_clamp_floaters = (unsigned char)miscp->qelmmisc_clamp_floaters;
    cmop->cmo_make_collat_tranche = (unsigned char)miscp->qelmmisc_make_collat_tranche;
    cmop->cmo_make_collat_tranche_7 = miscp->qelmmisc_make_collat_tranche == 7;
    cmop->cmo_collat_coupon_by_kind = cmop->cmo_make_collat_tranche_7;
    cmop->cmo_closing_sched_case = (unsigned char)miscp->qelmmisc_closing_sched_case;
    cmop->cmo_closing_sched_case_12 =
        miscp->qelmmisc_closing_sched_case == 1 || miscp->qelmmisc_closing_sched_case == 2;
    cmop->cmo_explode_pools = (unsigned char)miscp->qelmmisc_explode_pools;
    cmop->cmo_settle_with_cdu_date = (unsigned char)miscp->qelmmisc_settle_with_cdu_date;
    cmop->cmo_seek_cdi_collat_assumption = (unsigned char)miscp->qelmmisc_seek_cdi_collat_assumption;
    cmop->cmo_trading_accuracy_not_required = (unsigned char)miscp->qelmmisc_trading_accuracy_not_required;
    cmop->cmo_accept_currency = (unsigned char)miscp->qelmmisc_accept_currency;
    cmop->cmo_accept_extended_index_list = (unsigned char)miscp->qelmmisc_accept_extended_index_list;
    cmop->cmo_index_forecast_resolution = (unsigned char)miscp->qelmmisc_index_forecast_resolution;
    cmop->cmo_read_whole_idx_file = (unsigned char)miscp->qelmmisc_read_whole_idx_file;
    CMOERR *errp = cmop->cmo_cmoerrp;
    errp->cmoerr_hide_errmsgs = miscp->qelmmisc_hide_errmsgs;
    // The low byte is kept and read as signed, so 3 stays 3 and 255 becomes -1.
    errp->cmoerr_errchk_level = (signed char)(miscp->qelmmisc_error_checking_level & 0xFF);
    cmop->cmo_nuservals = miscp->qelmmisc_nuservals;
    // Kept by pointer, unlike the texts below, so the host's vector must live as long as the deal
    // uses it.
    cmop->cmo_uservals = miscp->qelmmisc_uservals;
    cmop->cmo_idx_directory = copy_text(cmop, miscp->qelmmisc_idx_directory);
    cmop->cmo_idx_host_filename = copy_text(cmop, miscp->qelmmisc_idx_filename);
    // One option carries two meanings. A positive value, or -9988, overrides the vector size; any
    // other value is negated into an additional period count, so -5 gives 5 and 0 gives 0.
    const int vs = miscp->qelmmisc_override_max_cf_vectsize;
    if (vs > 0 || vs == -9988)
        cmop->cmo_override_max_cf_vectsize = vs;
    else
        cmop->cmo_addl_collat_nper = -vs;
    cmop->cmo_instruct_body_fcn = miscp->qelmmisc_instruct_body_fcn;
    cmop->cmo_instruct_trblk_fcn = miscp->qelmmisc_instruct_trblk_fcn;
    cmop->cmo_instruct_trblk_updt_fcn = miscp->qelmmisc_instruct_trblk_updt_fcn;
    cmop->cmo_instruct_sched_fcn = miscp->qelmmisc_instruct_sched_fcn;
    cmop->cmo_instruct_collat_fcn = miscp->qelmmisc_instruct_collat_fcn;
    cmop->cmo_instruct_index_fcn = miscp->qelmmisc_instruct_index_fcn;
    cmop->cmo_instruct_latest_cdu_yymm = miscp->qelmmisc_instruct_latest_cdu_yymm;
    cmop->cmo_cdi_user_fcn = miscp->qelmmisc_cdi_user_fcn;
    cmop->cmo_parse_progress_fcn = miscp->qelmmisc_parse_progress_fcn;
    if (const char *merge = miscp->qelmmisc_merge_into_cdi; merge && miscp->qelmmisc_trading_accuracy_not_required != 66) {
        const size_t len = strlen(merge);
        // The longest text that passes has 16383 characters, which leaves room for the terminator
        // within kMaxMergeLen.
        if (len >= (size_t)kMaxMergeLen) {
            char msg[160];
            snprintf(msg, sizeof msg, "Length of QELMMISC field qelmmisc_merge_into_cdi %d exceeds allowed maximum %d",
                     (int)len, kMaxMergeLen);
            fatal(cmop, msg);
        }
        MERGETEXT *mp = (MERGETEXT *)zalloc(cmop, sizeof(MERGETEXT));
        mp->mergetext_text = const_cast<char *>(merge); /* borrowed: capacity 0 */
        mp->mergetext_state = 1;
        cmop->cmo_merge_textp[0] = mp;
    }
    cmop->cmo_dont_optimize_rules = miscp->qelmmisc_alteropt.alto_dont_optimize_rules;
    cmop->cmo_include_prepaypenalty = miscp->qelmmisc_altercollat.altc_include_prepaypenalty;
    cmop->cmo_altercollatp = copy_block(cmop, miscp->qelmmisc_altercollat);
    cmop->cmo_alteroptp = copy_block(cmop, miscp->qelmmisc_alteropt);
    cmop->cmo_alterusep = copy_block(cmop, miscp->qelmmisc_alteruse);
    cmop->cmo_clusterp = copy_block(cmop, miscp->qelmmisc_cluster);
    // The copied block must not keep the host's pointers. Both fields are null while the access
    // mode is worked out, which can end in a fatal error; the deal's own texts are made after that
    // from use, which still refers to the host's block.
    cmop->cmo_alterusep->altu_ppmdl_dirpath = nullptr;
    cmop->cmo_alterusep->altu_single_tranche_only = nullptr;
    cmop->cmo_isr_fn = copy_text(cmop, miscp->qelmmisc_isr_fn);
    cmop->cmo_payrule_lists = (void **)zalloc(cmop, sizeof(void *));
    cmop->cmo_payrule_nlists = 1;
    cmop->cmo_payrule_sections = (void **)zalloc(cmop, sizeof(void *));
    cmop->cmo_payrule_nsections = 1;

    /* 10, 11: child cash-flow access, single tranche, model directory. */
    cmop->cmo_child_cf_access = child_cf_access(cmop, use.altu_allow_child_cf_access);
    cmop->cmo_single_tranche_only = copy_text(cmop, use.altu_single_tranche_only);
    cmop->cmo_alterusep->altu_ppmdl_dirpath = copy_text(cmop, use.altu_ppmdl_dirpath);

    /* 12: clustering arguments. */
    CLUSTER *cp = cmop->cmo_clusterp;
    // The rates may come from the options or from the arguments, but not from both; a count of 0
    // leaves the options' values standing. The changes go to the deal's copy of the block, and the
    // vectors themselves stay the caller's.
    if (ngrossrates) {
        if (cp->cluster_ngrossrates) fatal(cmop, "Can't set ngrossrates in both qelmmisc and qelm_deal");
        cp->cluster_ngrossrates = ngrossrates;
        cp->cluster_vgrossrates = vgrossrates;
    }
    if (nremterms) {
        if (cp->cluster_nremterms) fatal(cmop, "Can't set nremterm in both qelmmisc and qelm_deal");
        cp->cluster_nremterms = nremterms;
        cp->cluster_vremterms = vremterms;
    }

    /* 13, 14: defaults of a block without a named set-up. */
    if (miscp->qelmmisc_setup_mode == 0) {
        // Zero counts as not set here, so a host that really wants 0 in these two fields has to
        // pass a non-zero set-up mode.
        if (cmop->cmo_alteroptp->alto_explode_contribution_min == 0.0)
            cmop->cmo_alteroptp->alto_explode_contribution_min = 500.0;
        if (cmop->cmo_alterusep->altu_limit_hist_lookback == 0) cmop->cmo_alterusep->altu_limit_hist_lookback = 999;
    }
    if (miscp->qelmmisc_seek_cdi_collat_assumption == 2 || miscp->qelmmisc_seek_cdi_collat_assumption == 3)
        cmop->cmo_alteroptp->alto_ignore_paiddown_collat = 0;

    /* 15: the history count. */
    cmop->cmo_use_hist_saved = cmop->cmo_use_hist;
    // Resolves negative counts, after step 8 has had its say. -999 gives a saved count of 999 and
    // a working count of 999; -5 gives 999 saved but 0 working. Both set the negative mark, while
    // a count of 24 is left as it is.
    if (cmop->cmo_use_hist < 0) {
        cmop->cmo_use_hist_saved = 999;
        cmop->cmo_use_hist_negative = 1;
        cmop->cmo_use_hist = cmop->cmo_use_hist == -999 ? 999 : 0;
    }

    /* 16, 17: reserved items, top-deal-only parsing. */
    cmop->cmo_addl_tranche_slots = 0;
    // The sign is a flag on the value: -2 stores 2 and also sets the mark to 2, while 2 stores 2
    // and leaves the mark alone.
    cmop->cmo_pars_topdeal_only = use.altu_pars_topdeal_only < 0 ? -use.altu_pars_topdeal_only : use.altu_pars_topdeal_only;
    if (use.altu_pars_topdeal_only < 0) cmop->cmo_topdeal_only_mark = (unsigned char)cmop->cmo_pars_topdeal_only;

    /* 18: the INSTRUCT debug output. */
    if (miscp->qelmmisc_instruct_out_fn)
        cmop->cmo_instruct_outfp = norvasys_chkfopen(miscp->qelmmisc_instruct_out_fn, "w", " INSTRUCT debug output file",
                                                     sys_of(cmop), nullptr);

    /* 19: directories. */
    {
        char *dir = copy_text(cmop, deal_dir ? deal_dir : "");
        // Measured before the split, which gets the writable text and could shorten it; the
        // release needs the size that was allocated. The unique_ptr gives the text back also when
        // the block is left by an exception.
        const int64_t dir_size = (int64_t)strlen(dir) + 1;
        auto release_dir = [&](char *p) { norvasys_free(p, dir_size, sys_of(cmop), nullptr); };
        std::unique_ptr<char, decltype(release_dir)> hold(dir, release_dir);
        norvasys_split_directories(dir, &cmop->cmo_cdi_dir, &cmop->cmo_cdu_dir, sys_of(cmop), nullptr);
    }
    if (!cmop->cmo_cdi_dir || !cmop->cmo_cdu_dir) fatal(cmop, NORVA_OUT_OF_MEMORY_MSG);
    if (use.altu_base_cdi_path && !use.altu_base_cdu_path)
        fatal(cmop, " setting QELMMISC field altu_base_cdu_path required when altu_base_cdi_path is used");
    if (use.altu_base_cdu_path && !use.altu_base_cdi_path)
        fatal(cmop, " setting QELMMISC field altu_base_cdi_path required when altu_base_cdu_path is used");
    // The base paths come as a pair and replace both directories found by the split. This has to
    // precede step 20, which builds the alternate paths on cmo_cdu_dir.
    if (use.altu_base_cdi_path) {
        // The old texts go back with their exact size, so it is measured before the pointers are
        // overwritten.
        norvasys_free(cmop->cmo_cdi_dir, (int64_t)strlen(cmop->cmo_cdi_dir) + 1, sys_of(cmop), nullptr);
        norvasys_free(cmop->cmo_cdu_dir, (int64_t)strlen(cmop->cmo_cdu_dir) + 1, sys_of(cmop), nullptr);
        cmop->cmo_cdi_dir = copy_text(cmop, use.altu_base_cdi_path);
        cmop->cmo_cdu_dir = copy_text(cmop, use.altu_base_cdu_path);
    }

    /* 20: alternate update-file paths. */
    setup_alt_cdu_paths(cmop, use.altu_override_cdu_paths);

    /* 21: both balloon-extension defaults point at the shared dummy. */
    cmop->cmo_default_balloonextp = (void *)global_dummy_balloon_extension;
    // The cast drops const from an array that all deals share, so nothing may write to or free
    // what these two fields point at.
    cmop->cmo_default_balloonext2p = (void *)global_dummy_balloon_extension;

    /* 22: the default Treasury rate curve. */
    cmop->cmo_treas_ratecrvp = cm_setup_treas_ratecrv(cmop, cm_cmoenvp(cmop));
}

const unsigned char global_dummy_balloon_extension[64] = {};
