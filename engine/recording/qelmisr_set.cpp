/*
** The recorded settings: the fields of the options block and of the
** handle that a call depends on without receiving them as parameters.
** Before such a call the recorder writes them as SET records; playback
** assigns them back by keyword.
*/
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmodefine.h"
#include "engine/loanstep/cmostl_run.h"
#include "engine/recording/qelmisr_play.h"
#include "engine/runtime/cmoerr.h"

namespace {

/* The months of the delinquency vectors, as the handle indexes them. */
enum { QELMDELINQ_1MON = 0, QELMDELINQ_2MON = 1, QELMDELINQ_3MON = 2 };

/* Kinds of entry; K_DARR is a double vector held in the block itself, and
** K_SARR a text held in the block itself. */
enum Kind { K_INT, K_LONG, K_DBL, K_STR, K_PTR, K_DVEC, K_IVEC, K_LVEC, K_DARR, K_SARR };

// Bits that are tested one by one; 0 is the plain entry. F_CLOSING_CASE and F_SET_HALF act only in
// record_entry. F_NO_COUNT_GUARD, F_ONLY_PRESENT, F_MATCH_HALF and F_EACH_RATEMOD also change what
// a SET does in playback.
enum Flags {
    F_CLOSING_CASE = 1, /* 11 is written as 10 */
    F_NO_COUNT_GUARD = 2, /* the vector is written whatever its count */
    F_ONLY_PRESENT = 4,   /* the vector exists only while it is present */
    F_MATCH_HALF = 8,     /* written only for matching (recmode 4 or 6), never assigned */
    F_SET_HALF = 16,      /* written only for other recmodes; assigned */
    F_EACH_RATEMOD = 32,  /* one per further rate modification, under one keyword */
};

/* The field of an entry and the count that sizes a vector; i is the
** block of an entry repeated over a list of blocks (0 for the others). */
using LocFn = void *(*)(QELMMISC *, QELM *, int i);
using CountFn = int (*)(QELMMISC *, QELM *, int i);

// One entry serves both directions: the recorder reads the field that loc gives, and playback
// writes to it. The address is worked out anew at each use, because the blocks on the path can be
// absent at one call and present at the next.
struct Entry {
    int step;
    const char *keyword;
    Kind kind;
    int size;      /* bytes of the field */
    LocFn loc;     /* the field, or NULL while a block on its path is absent */
    CountFn count; /* vectors: the count entry */
    int plus1;     /* vectors: the length is the count plus one */
    int flags;
};

// The field's address inside the options block, or NULL without a block; record_entry and
// set_entry then leave the entry out.
#define MISC_LOC(path) [](QELMMISC *m, QELM *, int) -> void * { return m ? (void *)&m->path : nullptr; }
// The null pointer is not followed: sizeof needs only the type of the field.
#define MISC_SIZE(path) (int)sizeof(((QELMMISC *)nullptr)->path)
// The -1 for an absent options block makes vector_length report that there is no vector.
#define MISC_CNT(path) [](QELMMISC *m, QELM *, int) -> int { return m ? (int)m->path : -1; }

/* A scalar, string or pointer of the options block. */
#define M(kind, path) {1, "qelmmiscp->" #path, kind, MISC_SIZE(path), MISC_LOC(path), nullptr, 0, 0}
// The keyword is spelled from the path itself: the path qelmmisc_closing_sched_case answers to
// "qelmmiscp->qelmmisc_closing_sched_case". Renaming a field therefore changes the keyword, and
// recordings made before would no longer find it.
#define MF(kind, path, flags) {1, "qelmmiscp->" #path, kind, MISC_SIZE(path), MISC_LOC(path), nullptr, 0, flags}
/* A vector of the options block sized by a count of the same block. */
#define MV(kind, path, cpath) {1, "qelmmiscp->" #path, kind, MISC_SIZE(path), MISC_LOC(path), MISC_CNT(cpath), 0, 0}

/* Handle fields, reached while the handle and the block on the path
** (the guard) are present. */
#define Q_SIZE(path) (int)sizeof(((QELM *)nullptr)->path)
// The guard is an expression in q, the lambda's own parameter. It is evaluated at each use and
// before the path, so a path through a pointer is followed only when the guard has found that
// pointer present.
#define Q_LOC(guard, path) [](QELMMISC *, QELM *q, int) -> void * { return q && (guard) ? (void *)&q->path : nullptr; }
// The same guard protects the count, since it often lies in the same pointed-to block as the
// vector.
#define Q_CNT(guard, path) [](QELMMISC *, QELM *q, int) -> int { return q && (guard) ? (int)q->path : -1; }
// The keyword is given apart from the path, for fields recorded under another name:
// "qelmp->qelm_get_collat_cf_mode" is kept in qelm_collat_cf_mode.
#define QE(step, kind, kw, guard, path, flags) {step, kw, kind, Q_SIZE(path), Q_LOC(guard, path), nullptr, 0, flags}
// cpath is the count that sizes the vector. With plus1 set to 1 a count of 3 means 4 elements,
// with 0 it means 3.
#define QV(step, kind, kw, guard, path, cpath, plus1, flags)                                                      \
    {step, kw, kind, Q_SIZE(path), Q_LOC(guard, path), Q_CNT(guard, cpath), plus1, flags}
/* A handle field with the keyword of its path. */
#define Q(step, kind, path) QE(step, kind, "qelmp->" #path, true, path, 0)
// A vector directly in the handle. The caller chooses plus1, because not all of these vectors have
// the extra element.
#define QN(step, kind, path, cpath, plus1) QV(step, kind, "qelmp->" #path, true, path, cpath, plus1, 0)
/* The clustering block the handle points to. */
#define QC(kind, f) QE(6, kind, "qelmp->qelm_clusterp->" #f, q->qelm_clusterp, qelm_clusterp->f, 0)
// The vector and its count lie in the same clustering block, so one guard covers both; the length
// is the plain count.
#define QCV(kind, f, c) QV(6, kind, "qelmp->qelm_clusterp->" #f, q->qelm_clusterp, qelm_clusterp->f, qelm_clusterp->c, 0, 0)
/* The cash-flow assumptions held in the handle. */
#define CF(kind, f) QE(2, kind, "qelmp->qelm_cfassum." #f, true, qelm_cfassum.f, 0)
// The vectors of the assumptions are one longer than their count: a count of 2 covers the elements
// 0, 1 and 2.
#define CFV(kind, f, c) QV(2, kind, "qelmp->qelm_cfassum." #f, true, qelm_cfassum.f, qelm_cfassum.c, 1, 0)
/* The rate-modification block the assumptions point to. */
/* The three entries of one kind of cash-flow adjustment; the keyword keeps
** the kind's name in the brackets. */
#define CFADJ_ENTRIES(kind)                                                                                       \
    CF(K_INT, cfa_v_cfadj[kind].cfadj_nfrac), CF(K_INT, cfa_v_cfadj[kind].cfadj_basis),                          \
        CFV(K_DVEC, cfa_v_cfadj[kind].cfadj_vfrac, cfa_v_cfadj[kind].cfadj_nfrac)
// The keyword says cfa_ratemod with a dot, although the field is reached through the pointer
// cfa_ratemodp; recordings depend on that spelling.
#define RM(kind, f)                                                                                                 \
    QE(2, kind, "qelmp->qelm_cfassum.cfa_ratemod." #f, q->qelm_cfassum.cfa_ratemodp, qelm_cfassum.cfa_ratemodp->f, 0)
/* The first balloon extension. */
#define BX(kind, f)                                                                                                 \
    QE(2, kind, "qelmp->qelm_cfassum.cfa_vballoon_extensions[0]." #f, true, qelm_cfassum.cfa_vballoon_extensions[0].f, 0)
/* The time-in-status records of the student-loan assumptions the
** cash-flow assumptions point to, by status. */
#define STL_TSF(q, st)                                                                                              \
    ((q)->qelm_cfassum.cfa_stlp ? static_cast<CFASSUM_STL *>((q)->qelm_cfassum.cfa_stlp)->cfastl_tsfp[st] : nullptr)
// Written out in full instead of through QE because the path needs a cast. While the record of
// this status is absent the entry is neither written nor assigned.
#define STL_ENTRY(st, kind, f)                                                                                      \
    {2, "qelmp->qelm_cfassum.cfa_stlp->cfastl_tsfp[" #st "]->" #f, kind, (int)sizeof(((CFASSUM_STL_TSF *)nullptr)->f), \
     [](QELMMISC *, QELM *q, int) -> void * { return q && STL_TSF(q, st) ? (void *)&STL_TSF(q, st)->f : nullptr; },  \
     nullptr, 0, 0}
// The count comes from the same status record as the vector, and the length is the count plus one.
#define STL_VEC(st, f, c)                                                                                           \
    {2, "qelmp->qelm_cfassum.cfa_stlp->cfastl_tsfp[" #st "]->" #f, K_DVEC, (int)sizeof(double *),                 \
     [](QELMMISC *, QELM *q, int) -> void * { return q && STL_TSF(q, st) ? (void *)&STL_TSF(q, st)->f : nullptr; },  \
     [](QELMMISC *, QELM *q, int) -> int { return q && STL_TSF(q, st) ? (int)STL_TSF(q, st)->c : -1; }, 1, 0}
// Each count stands directly before its vector, so that playback has the count when the SET of the
// vector arrives.
#define STL_STATUS(st)                                                                                              \
    STL_ENTRY(st, K_INT, cfastltsf_nfrac), STL_VEC(st, cfastltsf_vfrac, cfastltsf_nfrac),                           \
        STL_ENTRY(st, K_INT, cfastltsf_npayfrac), STL_VEC(st, cfastltsf_vpayfrac, cfastltsf_npayfrac),              \
        STL_ENTRY(st, K_INT, cfastltsf_max_remterm)
/* The further forbearance recovery of a type that the assumptions point
** to, or NULL. */
#define FORB_RECOV(q, t)                                                                                            \
    ((q)->qelm_cfassum.cfa_v_addl_forb_recovp ? static_cast<CFAFORBRECOV *>((q)->qelm_cfassum.cfa_v_addl_forb_recovp[t]) \
                                              : nullptr)
// The count and the vector of one type. Both go through FORB_RECOV, so a type without a block
// gives NULL for the field and -1 for the count.
#define FORB_RECOV_ENTRIES(t)                                                                                       \
    {2, "qelmp->qelm_cfassum.cfa_v_addl_forb_recovp[" #t "]->cfaforb_recov_nfrac", K_INT, (int)sizeof(int),         \
     [](QELMMISC *, QELM *q, int) -> void * {                                                                       \
         return q && FORB_RECOV(q, t) ? (void *)&FORB_RECOV(q, t)->cfaforb_recov_nfrac : nullptr;                   \
     },                                                                                                             \
     nullptr, 0, 0},                                                                                                \
    {2, "qelmp->qelm_cfassum.cfa_v_addl_forb_recovp[" #t "]->cfaforb_recov_vfrac", K_DVEC, (int)sizeof(double *),   \
     [](QELMMISC *, QELM *q, int) -> void * {                                                                       \
         return q && FORB_RECOV(q, t) ? (void *)&FORB_RECOV(q, t)->cfaforb_recov_vfrac : nullptr;                   \
     },                                                                                                             \
     [](QELMMISC *, QELM *q, int) -> int { return q && FORB_RECOV(q, t) ? FORB_RECOV(q, t)->cfaforb_recov_nfrac : -1; }, \
     1, 0}
/* Block i of the further rate modifications the assumptions point to (a
** list ended by an absent pointer), or NULL past its end. */
CFA_RATEMOD *further_ratemod(QELM *q, int i)
{
    auto *const *list = q ? static_cast<CFA_RATEMOD *const *>(q->qelm_cfassum.cfa_v_addl_ratemodp) : nullptr;
    // The list has no count, so it is walked from its head up to the absent pointer that ends it.
    // An index past the end gives NULL without reading beyond that pointer, which lets callers
    // loop until they get NULL.
    for (int k = 0; list && list[k]; k++)
        if (k == i) return list[k];
    return nullptr;
}
// The keyword holds the fixed text ith_element in place of a number, so that all blocks share one
// keyword. loc gets the number of the block as i.
#define RML(kind, f)                                                                                                \
    {2, "qelmp->qelm_cfassum.cfa_v_addl_ratemodp[ith_element]->" #f, kind, (int)sizeof(((CFA_RATEMOD *)nullptr)->f),  \
     [](QELMMISC *, QELM *q, int i) -> void * { CFA_RATEMOD *r = further_ratemod(q, i); return r ? (void *)&r->f : nullptr; }, \
     nullptr, 0, F_EACH_RATEMOD}
/* The index-forecast block the handle points to. */
#define IF_(guard, kind, f, flags)                                                                                  \
    QE(4, kind, "qelmp->qelm_index_fcastp->" #f, q->qelm_index_fcastp && (guard), qelm_index_fcastp->f, flags)
// The index-forecast vectors have exactly as many elements as the count says. The guard can ask
// for more than the block itself, such as a certain forecast method.
#define IFV(guard, kind, f, c, flags)                                                                               \
    QV(4, kind, "qelmp->qelm_index_fcastp->" #f, q->qelm_index_fcastp && (guard), qelm_index_fcastp->f,           \
       qelm_index_fcastp->c, 0, flags)

// The order matters: the recorder writes the settings of a step in table order, and a count stands
// before the vectors it sizes, so that playback knows the length in time. The F_EACH_RATEMOD
// entries must stay next to each other, because isr_match_set treats them as one run. A keyword
// may occur more than once, as qelmp->qelm_ith_scenario does for steps 2 and 3; a SET then writes
// the same field twice with the same value.
const Entry kTable[] = {
    /* qelm_deal: the options block */
    M(K_INT, qelmmisc_use_duebill),
    M(K_INT, qelmmisc_use_hist),
    M(K_INT, qelmmisc_use_vindex0),
    M(K_INT, qelmmisc_newdeal_idx),
    M(K_INT, qelmmisc_hide_errmsgs),
    M(K_INT, qelmmisc_nuservals),
    M(K_PTR, qelmmisc_uservals),
    M(K_PTR, qelmmisc_cdi_user_fcn),
    M(K_INT, qelmmisc_clamp_floaters),
    M(K_INT, qelmmisc_make_collat_tranche),
    M(K_INT, qelmmisc_make_xrs_tranche),
    MF(K_INT, qelmmisc_closing_sched_case, F_CLOSING_CASE),
    M(K_INT, qelmmisc_explode_pools),
    M(K_INT, qelmmisc_settle_with_cdu_date),
    M(K_INT, qelmmisc_seek_cdi_collat_assumption),
    M(K_INT, qelmmisc_trading_accuracy_not_required),
    M(K_INT, qelmmisc_accept_currency),
    M(K_INT, qelmmisc_accept_extended_index_list),
    M(K_INT, qelmmisc_override_max_cf_vectsize),
    M(K_INT, qelmmisc_error_checking_level),
    M(K_INT, qelmmisc_index_forecast_resolution),
    M(K_STR, qelmmisc_idx_directory),
    M(K_STR, qelmmisc_idx_filename),
    M(K_INT, qelmmisc_read_whole_idx_file),
    M(K_STR, qelmmisc_merge_into_cdi),
    M(K_PTR, qelmmisc_parse_progress_fcn),
    M(K_PTR, qelmmisc_instruct_body_fcn),
    M(K_PTR, qelmmisc_instruct_trblk_fcn),
    M(K_PTR, qelmmisc_instruct_trblk_updt_fcn),
    M(K_PTR, qelmmisc_instruct_sched_fcn),
    M(K_PTR, qelmmisc_instruct_collat_fcn),
    M(K_PTR, qelmmisc_instruct_index_fcn),
    M(K_INT, qelmmisc_instruct_latest_cdu_yymm),
    M(K_STR, qelmmisc_instruct_out_fn),
    M(K_PTR, qelmmisc_outsrcp),
    M(K_INT, qelmmisc_use_outsrc),
    M(K_PTR, qelmmisc_user),
    M(K_LONG, qelmmisc_deal_settle_date),
    M(K_LONG, qelmmisc_tranche_fdate),
    M(K_INT, qelmmisc_cluster.cluster_ngrossrates),
    M(K_INT, qelmmisc_cluster.cluster_nremterms),
    M(K_INT, qelmmisc_cluster.cluster_nwalas),
    M(K_INT, qelmmisc_cluster.cluster_nnetrates),
    MV(K_DVEC, qelmmisc_cluster.cluster_vgrossrates, qelmmisc_cluster.cluster_ngrossrates),
    MV(K_IVEC, qelmmisc_cluster.cluster_vremterms, qelmmisc_cluster.cluster_nremterms),
    M(K_INT, qelmmisc_cluster.cluster_with_details),
    M(K_INT, qelmmisc_cluster.cluster_arm_reset_detail),
    M(K_INT, qelmmisc_cluster.cluster_pct_detail),
    M(K_INT, qelmmisc_cluster.cluster_with_amort_sched),
    M(K_INT, qelmmisc_cluster.cluster_draw),
    M(K_INT, qelmmisc_cluster.cluster_prepaypenalty),
    M(K_INT, qelmmisc_cluster.cluster_dont_separate_paiddown),
    M(K_PTR, qelmmisc_cluster.cluster_user_cftype_fcn),
    M(K_PTR, qelmmisc_cluster.cluster_user_fcn),
    M(K_PTR, qelmmisc_cluster.cluster_user_free_fcn),
    M(K_INT, qelmmisc_altercollat.altc_ignore_wala),
    M(K_INT, qelmmisc_altercollat.altc_ignore_age),
    M(K_INT, qelmmisc_altercollat.altc_ignore_curpmt),
    M(K_INT, qelmmisc_altercollat.altc_wala_avg_clamp),
    M(K_INT, qelmmisc_altercollat.altc_clear_arm_params),
    M(K_INT, qelmmisc_altercollat.altc_include_prepaypenalty),
    M(K_INT, qelmmisc_altercollat.altc_prepricing_reremic),
    M(K_INT, qelmmisc_altercollat.altc_use_raw_opinfo),
    M(K_INT, qelmmisc_altercollat.altc_ignore_real_collat),
    M(K_INT, qelmmisc_altercollat.altc_loanattr_info),
    M(K_INT, qelmmisc_altercollat.altc_tenantname_info),
    M(K_INT, qelmmisc_altercollat.altc_reremic_info_from),
    M(K_INT, qelmmisc_altercollat.altc_pnote_main_as_collat),
    M(K_INT, qelmmisc_alteropt.alto_keep_underlying_pass_thru),
    M(K_INT, qelmmisc_alteropt.alto_keep_duplicated_reremics),
    M(K_INT, qelmmisc_alteropt.alto_keep_independent_groups),
    M(K_INT, qelmmisc_alteropt.alto_dont_optimize_rules),
    M(K_INT, qelmmisc_alteropt.alto_optimize_allpool_cfspeed),
    M(K_DBL, qelmmisc_alteropt.alto_explode_contribution_min),
    M(K_INT, qelmmisc_alteropt.alto_ignore_paiddown_collat),
    M(K_INT, qelmmisc_alteropt.alto_ignore_descriptive_info),
    M(K_INT, qelmmisc_alteropt.alto_use_mbspool_addl_files),
    M(K_INT, qelmmisc_alteropt.alto_keep_valueless_abs_summary_infos),
    M(K_INT, qelmmisc_alteropt.alto_optimize_loandata_access),
    M(K_STR, qelmmisc_alteruse.altu_base_cdi_path),
    M(K_STR, qelmmisc_alteruse.altu_base_cdu_path),
    M(K_INT, qelmmisc_alteruse.altu_pars_topdeal_only),
    M(K_STR, qelmmisc_alteruse.altu_single_tranche_only),
    M(K_STR, qelmmisc_alteruse.altu_predefined_vars),
    M(K_STR, qelmmisc_alteruse.altu_addl_required_loandata),
    M(K_INT, qelmmisc_alteruse.altu_ignore_block_accum_shortfalls),
    M(K_INT, qelmmisc_alteruse.altu_ppmdl_type),
    M(K_INT, qelmmisc_alteruse.altu_ppmdl_ratetype),
    M(K_PTR, qelmmisc_alteruse.altu_ppmdl_finetune),
    M(K_PTR, qelmmisc_alteruse.altu_ppmdl_dirpath),
    M(K_INT, qelmmisc_alteruse.altu_use_mbspool_cache),
    M(K_PTR, qelmmisc_alteruse.altu_mbspool_cache),
    M(K_INT, qelmmisc_alteruse.altu_extended_callable_flag),
    M(K_INT, qelmmisc_alteruse.altu_run_taxable_cf),
    M(K_INT, qelmmisc_alteruse.altu_indexdeps_all),
    M(K_INT, qelmmisc_alteruse.altu_cda_use),
    M(K_LONG, qelmmisc_alteruse.altu_ignore_cdu_paydate_after),
    M(K_INT, qelmmisc_alteruse.altu_accept_partial_cdu),
    M(K_PTR, qelmmisc_alteruse.altu_altfile_fcn),
    M(K_PTR, qelmmisc_alteruse.altu_altfile_userp),
    M(K_PTR, qelmmisc_alteruse.altu_errmsg_fcn),
    M(K_PTR, qelmmisc_alteruse.altu_errmsg_userp),
    M(K_PTR, qelmmisc_alteruse.altu_cross_deals_cachep),
    M(K_PTR, qelmmisc_alteruse.altu_parse_control_fcn),
    M(K_PTR, qelmmisc_alteruse.altu_parse_control_userp),
    M(K_PTR, qelmmisc_alteruse.altu_override_asset_parse_fcn),
    M(K_PTR, qelmmisc_alteruse.altu_override_asset_parse_userp),
    M(K_PTR, qelmmisc_alteruse.altu_call_start_fcn),
    M(K_PTR, qelmmisc_alteruse.altu_override_cdu_paths),
    M(K_PTR, qelmmisc_alteruse.altu_addl_currency_files),
    M(K_INT, qelmmisc_alteruse.altu_limit_hist_lookback),
    M(K_INT, qelmmisc_alteruse.altu_use_musip),
    M(K_INT, qelmmisc_alteruse.altu_yldcrv_nodes),
    M(K_INT, qelmmisc_alteruse.altu_cleanup_accuracy_required),
    M(K_INT, qelmmisc_alteruse.altu_allow_child_cf_access),
    M(K_INT, qelmmisc_alteruse.altu_latest_report_info),
    M(K_PTR, qelmmisc_alteruse.altu_loc_cache_qelmp),
    M(K_INT, qelmmisc_alteruse.altu_override_asset_accepted),
    M(K_INT, qelmmisc_alteruse.altu_parallel_mode),
    M(K_INT, qelmmisc_alteruse.altu_parallel_mode_partition_type),
    M(K_INT, qelmmisc_alteruse.altu_v_max_threads[0]),
    M(K_INT, qelmmisc_alteruse.altu_max_n_addl_groups),
    M(K_INT, qelmmisc_alteruse.altu_max_n_addl_items[0]),
    M(K_INT, qelmmisc_alteruse.altu_max_n_addl_items[1]),
    M(K_INT, qelmmisc_alteruse.altu_allow_access_known_cf_nmon),

    /* qelm_cluster_pools: the handle's clustering */
    Q(6, K_INT, qelm_cluster_toplevel_only),
    QC(K_INT, cluster_ngrossrates),
    QC(K_INT, cluster_nremterms),
    QC(K_INT, cluster_nwalas),
    QC(K_INT, cluster_nnetrates),
    QCV(K_DVEC, cluster_vgrossrates, cluster_ngrossrates),
    QCV(K_IVEC, cluster_vremterms, cluster_nremterms),
    QC(K_INT, cluster_with_details),
    QC(K_INT, cluster_arm_reset_detail),
    QC(K_INT, cluster_pct_detail),
    QC(K_INT, cluster_with_amort_sched),
    QC(K_INT, cluster_draw),
    QC(K_INT, cluster_prepaypenalty),
    QC(K_INT, cluster_dont_separate_paiddown),
    QC(K_PTR, cluster_user_cftype_fcn),
    QC(K_PTR, cluster_user_fcn),
    QC(K_PTR, cluster_user_free_fcn),

    /* qelm_cashflows: run settings */
    Q(2, K_INT, qelm_n_scenarios),
    Q(2, K_INT, qelm_ith_scenario),
    Q(2, K_INT, qelm_return_if_error),
    Q(2, K_INT, qelm_do_optredeems[QELM_OPTRTYPE_OPTIONAL]),
    Q(2, K_INT, qelm_do_optredeems[QELM_OPTRTYPE_MANDATORY]),
    Q(2, K_INT, qelm_do_optsink),
    Q(2, K_INT, qelm_ignore_index_capflrs),
    Q(2, K_INT, qelm_ignore_capflrs),
    Q(2, K_INT, qelm_ignore_credits),
    Q(2, K_INT, qelm_exclude_assets_from_collat_cfs),
    Q(2, K_INT, qelm_ignore_credsupp_fully_insured),
    Q(2, K_INT, qelm_credsupp_exclude_defeased),
    Q(2, K_INT, qelm_credsupp_use_group_directed),
    Q(2, K_INT, qelm_credsupp_show_negative_values),
    Q(2, K_INT, qelm_cashflows_force_conv2pmt),
    Q(2, K_INT, qelm_cashflows_force_daycount_method),
    Q(2, K_INT, qelm_cashflows_force_businessday_method),
    Q(2, K_INT, qelm_disallow_cleanup),
    Q(2, K_PTR, qelm_override_pool_cf_fcn),
    Q(2, K_PTR, qelm_override_asset_cf_fcn),
    Q(2, K_PTR, qelm_override_asset_cf_userp),
    Q(2, K_PTR, qelm_optredeem_fcn),
    Q(2, K_PTR, qelm_info_1period_fcn),
    Q(2, K_INT, qelm_info_1period_flag),
    Q(2, K_PTR, qelm_forex_fcn),
    Q(2, K_PTR, qelm_replace_buy_collat_fcn),
    Q(2, K_INT, qelm_buy_collat_max_remterm),
    Q(2, K_LONG, qelm_buy_collat_end_date),
    Q(2, K_INT, qelm_retain_scenarios),
    Q(2, K_INT, qelm_select_qelmt_vect_default),
    Q(2, K_LONG, qelm_latest_mb_date),
    Q(2, K_INT, qelm_n_cashflow_reinv_rates),
    QN(2, K_DVEC, qelm_vcashflow_reinv_rates, qelm_n_cashflow_reinv_rates, 0),
    Q(2, K_INT, qelm_prefund_loan_prep),
    Q(2, K_INT, qelm_prefund_loan_def),
    Q(2, K_INT, qelm_prefund_loan_payint),
    Q(2, K_INT, qelm_use_reremic_prev_cf_run_results),
    Q(2, K_PTR, qelm_opinfo_govern_loancf_fcn),
    Q(2, K_PTR, qelm_loan_progress_fcn),
    Q(2, K_INT, qelm_balloonext_nmonths_max),
    Q(2, K_INT, qelm_force_use_duebill),
    Q(2, K_PTR, qelm_ppmdl_infop),
    Q(2, K_INT, qelm_pmt_to_pmt_mode),
    /* qelm_cashflows: the cash-flow assumptions */
    CF(K_INT, cfa_speed_type),
    CF(K_INT, cfa_n_speeds),
    CFV(K_DVEC, cfa_vspeeds, cfa_n_speeds),
    CF(K_INT, cfa_loss_type),
    CF(K_INT, cfa_loss_n_defaults),
    CFV(K_DVEC, cfa_loss_vdefaults, cfa_loss_n_defaults),
    CFV(K_IVEC, cfa_loss_vdeftypes, cfa_loss_n_defaults),
    CF(K_INT, cfa_loss_severity_method),
    CF(K_INT, cfa_loss_n_severity),
    CFV(K_DVEC, cfa_loss_vseverity, cfa_loss_n_severity),
    CF(K_INT, cfa_loss_severity_forb_method),
    CF(K_INT, cfa_forb_recov_nfrac),
    CFV(K_DVEC, cfa_forb_recov_vfrac, cfa_forb_recov_nfrac),
    /* the further forbearance recoveries, while the assumptions point to them */
    FORB_RECOV_ENTRIES(QELMFORBRECOV_TYPE_MATURED),
    FORB_RECOV_ENTRIES(QELMFORBRECOV_TYPE_PREPAID),
    FORB_RECOV_ENTRIES(QELMFORBRECOV_TYPE_DEFAULTED),
    CF(K_INT, cfa_loss_n_intseverity),
    CFV(K_DVEC, cfa_loss_vintseverity, cfa_loss_n_intseverity),
    /* the student-loan statuses, while the assumptions point to them */
    STL_STATUS(CFASSUM_STL_TSF_STATUS_DEFERRAL),
    STL_STATUS(CFASSUM_STL_TSF_STATUS_FORBEARANCE),
    STL_STATUS(CFASSUM_STL_TSF_STATUS_IBR),
    CF(K_INT, cfa_spserv_balance_basis),
    CF(K_INT, cfa_spserv_collect_nfrac),
    CFV(K_DVEC, cfa_spserv_collect_vfrac, cfa_spserv_collect_nfrac),
    CF(K_INT, cfa_loss_recov_lag),
    CFV(K_DVEC, cfa_loss_vinit_defaults, cfa_loss_recov_lag),
    CFV(K_DVEC, cfa_loss_vinit_severity, cfa_loss_recov_lag),
    CF(K_INT, cfa_loss_n_recov_lags),
    CFV(K_IVEC, cfa_loss_vrecov_lags, cfa_loss_n_recov_lags),
    CF(K_DBL, cfa_total_repayment_rate),
    CF(K_DBL, cfa_total_repayment_cap_defaults_frac),
    CF(K_INT, cfa_loss_servicer_advances),
    CF(K_DBL, cfa_loss_servicer_advance_p_frac),
    CF(K_DBL, cfa_loss_servicer_advance_i_frac),
    CF(K_INT, cfa_loss_unsched_pay_dd),
    CF(K_INT, cfa_loss_balloon_special),
    CF(K_INT, cfa_loss_matur_special),
    CF(K_INT, cfa_cure_non_performing),
    CF(K_DBL, cfa_cure_non_performing_haircut_frac),
    CF(K_INT, cfa_ppc_curve_use),
    CF(K_INT, cfa_cash_reduce_nfrac),
    CFV(K_DVEC, cfa_cash_reduce_vfrac, cfa_cash_reduce_nfrac),
    CF(K_INT, cfa_int_reduce_nrate),
    CFV(K_DVEC, cfa_int_reduce_vrate, cfa_int_reduce_nrate),
    CFADJ_ENTRIES(QELMCFADJ_ADDL_LOSS),
    CFADJ_ENTRIES(QELMCFADJ_ADDL_MISCINT),
    CFADJ_ENTRIES(QELMCFADJ_ADDL_PRINC),
    CFADJ_ENTRIES(QELMCFADJ_ADDL_FORB),
    CFADJ_ENTRIES(QELMCFADJ_ADDL_ADVANCE),
    CFADJ_ENTRIES(QELMCFADJ_ADDL_INTLOSS),
    CF(K_INT, cfa_force_loan_amort),
    RM(K_INT, cfaratemod_applyto),
    RM(K_INT, cfaratemod_method),
    RM(K_INT, cfaratemod_ratebasis),
    RM(K_INT, cfaratemod_nrate),
    QV(2, K_DVEC, "qelmp->qelm_cfassum.cfa_ratemod.cfaratemod_vrate", q->qelm_cfassum.cfa_ratemodp,
       qelm_cfassum.cfa_ratemodp->cfaratemod_vrate, qelm_cfassum.cfa_ratemodp->cfaratemod_nrate, 1, 0),
    /* the further rate modifications: the five entries once per block */
    RML(K_INT, cfaratemod_applyto),
    RML(K_INT, cfaratemod_method),
    RML(K_INT, cfaratemod_ratebasis),
    RML(K_INT, cfaratemod_nrate),
    {2, "qelmp->qelm_cfassum.cfa_v_addl_ratemodp[ith_element]->cfaratemod_vrate", K_DVEC, (int)sizeof(double *),
     [](QELMMISC *, QELM *q, int i) -> void * {
         // Vector and count both look the block up by i, so that each block's vector is sized by
         // the count of that same block.
         CFA_RATEMOD *r = further_ratemod(q, i);
         return r ? (void *)&r->cfaratemod_vrate : nullptr;
     },
     [](QELMMISC *, QELM *q, int i) -> int {
         CFA_RATEMOD *r = further_ratemod(q, i);
         // The -1 of an absent block is read by vector_length as "no vector", like the failed
         // guard of the other entries.
         return r ? r->cfaratemod_nrate : -1;
     },
     1, F_EACH_RATEMOD},
    CF(K_INT, cfa_reremic_cfs_special),
    CF(K_INT, cfa_apply_contracted_balloon_extensions),
    CF(K_INT, cfa_draw_type),
    CF(K_INT, cfa_draw_n_rates),
    CFV(K_DVEC, cfa_draw_vrates, cfa_draw_n_rates),
    CF(K_INT, cfa_draw_basis),
    CF(K_INT, cfa_include_prepaypenalty),
    CF(K_INT, cfa_allow_monthly_prepay),
    CF(K_INT, cfa_allow_monthly_default),
    CF(K_INT, cfa_prepay_method),
    CF(K_INT, cfa_revprp_method),
    CF(K_INT, cfa_loss_severity_method),
    CF(K_INT, cfa_loss_n_delayrec_frac),
    CFV(K_DVEC, cfa_loss_vdelayrec_frac, cfa_loss_n_delayrec_frac),
    QV(2, K_DVEC, "qelmp->qelm_cfassum.cfa_loss_vpartliq_frac", true, qelm_cfassum.cfa_loss_vpartliq_frac,
       qelm_cfassum.cfa_loss_recov_lag, 1, F_ONLY_PRESENT),
    CF(K_INT, cfa_use_hist_delinq),
    CF(K_INT, cfa_delinq_type),
    CF(K_INT, cfa_n_delinq_rates),
    CFV(K_DVEC, cfa_vdelinq_rates, cfa_n_delinq_rates),
    CFV(K_DVEC, cfa_vdelinqmon_rates[QELMDELINQ_1MON], cfa_n_delinq_rates),
    CFV(K_DVEC, cfa_vdelinqmon_rates[QELMDELINQ_2MON], cfa_n_delinq_rates),
    CFV(K_DVEC, cfa_vdelinqmon_rates[QELMDELINQ_3MON], cfa_n_delinq_rates),
    CF(K_INT, cfa_n_delinq_recov_frac),
    CFV(K_DVEC, cfa_vdelinq_recov_frac, cfa_n_delinq_recov_frac),
    CF(K_INT, cfa_loss_n_servicer_advance_frac),
    CFV(K_DVEC, cfa_loss_vservicer_advance_p_frac, cfa_loss_n_servicer_advance_frac),
    CFV(K_DVEC, cfa_loss_vservicer_advance_i_frac, cfa_loss_n_servicer_advance_frac),
    CF(K_INT, cfa_n_prepaypenalty_haircut_rates),
    CFV(K_DVEC, cfa_vprepaypenalty_haircut_rates, cfa_n_prepaypenalty_haircut_rates),
    CF(K_INT, cfa_n_balloon_extensions),
    BX(K_INT, balloonext_nmonths),
    BX(K_INT, balloonext_amort_type),
    BX(K_DBL, balloonext_pct_extend),
    BX(K_DBL, balloonext_coupon_stepup),
    BX(K_DBL, balloonext_fee_pct),
    BX(K_INT, balloonext_fee_apply),
    BX(K_INT, balloonext_matured_nmonths),
    BX(K_INT, balloonext_matured_anchor),
    CF(K_INT, cfa_non_performing_n_flags),
    CFV(K_IVEC, cfa_non_performing_vflags, cfa_non_performing_n_flags),
    Q(2, K_INT, qelm_run_asset_cf_till_end),
    /* the handle keeps the host's collateral cash-flow mode as qelm_collat_cf_mode */
    QE(2, K_INT, "qelmp->qelm_get_collat_cf_mode", true, qelm_collat_cf_mode, 0),
    QE(2, K_INT, "qelmp->qelm_waterfall_report->qelmwtrc_report_on", q->qelm_waterfall_report,
       qelm_waterfall_report->qelmwtrc_report_on, 0),

    /* qelm_stats */
    Q(3, K_INT, qelm_ith_scenario),
    Q(3, K_DBL, qelm_stats_pct_princ),
    Q(3, K_DBL, qelm_stats_pct_int),
    Q(3, K_PTR, qelm_stats_force_currencyp),
    Q(3, K_INT, qelm_stats_force_daycount_method),
    Q(3, K_INT, qelm_stats_force_businessday_method),
    Q(3, K_INT, qelm_stats_force_business_center),
    Q(3, K_INT, qelm_calc_disc_margin),
    Q(3, K_STR, qelm_calc_disc_margin_index_subname),
    Q(3, K_INT, qelm_py_basis_use_bal),
    Q(3, K_INT, qelm_py_basis_use_original_face),
    Q(3, K_INT, qelm_yldcrv_spread_method),
    Q(3, K_DBL, qelm_yldcrv_explicit),
    Q(3, K_INT, qelm_yldcrv_n_nodes),
    Q(3, K_INT, qelm_stats_yld_freq),
    QN(3, K_DARR, qelm_yldcrv_nodes, qelm_yldcrv_n_nodes, 0),
    QN(3, K_DARR, qelm_yldcrv_vals, qelm_yldcrv_n_nodes, 0),
    Q(3, K_DBL, qelm_stats_tax_rate),
    Q(3, K_DBL, qelm_stats_cf_cutoff),
    Q(3, K_INT, qelm_stats_ignore_abpd_cfs),
    Q(3, K_INT, qelm_stats_access_known_cf_nmon),

    /* qelm_set_index_forecast */
    IF_(true, K_INT, inf_index_fcast_method, 0),
    IF_(true, K_INT, inf_nindex_rates, 0),
    IFV(true, K_DVEC, inf_vindex_rates, inf_nindex_rates, F_NO_COUNT_GUARD),
    IF_(q->qelm_index_fcastp->inf_index_fcast_method != 0 && q->qelm_index_fcastp->inf_vindex_dates, K_LONG,
        inf_vindex_dates[1], 0),
    IFV(q->qelm_index_fcastp->inf_index_fcast_method == 2, K_LVEC, inf_vindex_dates, inf_nindex_rates,
        F_NO_COUNT_GUARD),
    IF_(q->qelm_index_fcastp->inf_index_fcast_method == 2, K_INT, inf_index_determ_date_method, 0),

    /* the index callback: the index asked for, then what the host set */
    QE(13, K_SARR, "qelmp->qelm_index_current_subname", true, qelm_index_current_subname, F_MATCH_HALF),
    QE(13, K_INT, "qelmp->qelm_calc_disc_margin", true, qelm_calc_disc_margin, F_SET_HALF),
};

const size_t kTableSize = sizeof kTable / sizeof *kTable;

// Case is ignored because the keywords of loaded commands are lower-cased, while table keywords
// such as those with [QELMDELINQ_1MON] are not.
bool same_keyword(const char *a, const char *b)
{
    if (!a || !b) return false;
    for (; *a && *b; a++, b++)
        if (tolower((unsigned char)*a) != tolower((unsigned char)*b)) return false;
    // Equal only when both texts end together, so a keyword does not match a longer one that
    // begins with it.
    return *a == *b;
}

// K_INT entries may be fields of one, two or four bytes, so the width comes from the entry's size.
// The value is read as signed: a one-byte field with all bits set gives -1.
long read_number(const void *loc, int size)
{
    switch (size) {
    case 1: return *(const signed char *)loc;
    case 2: return *(const short *)loc;
    case 4: return *(const int *)loc;
    default: return *(const long *)loc;
    }
}

// Writing by the field's own width keeps the neighbouring fields intact. Higher bits are cut off:
// 300 put into a one-byte field is stored as 44.
void write_number(void *loc, int size, long v)
{
    switch (size) {
    case 1: *(signed char *)loc = (signed char)v; break;
    case 2: *(short *)loc = (short)v; break;
    case 4: *(int *)loc = (int)v; break;
    default: *(long *)loc = v; break;
    }
}

// The field may be a pointer of any type; copying its bytes avoids reading it as if it were a void
// pointer.
void *read_pointer(const void *loc)
{
    void *p;
    memcpy(&p, loc, sizeof p);
    return p;
}

/* The length of a vector entry (of block i of a list entry), or -1 while
** its guard fails. */
int vector_length(const Entry &e, QELMMISC *miscp, QELM *qelmp, int i = 0)
{
    // With a count of 3 the length is 3, or 4 when plus1 is set. A count of 0 or less gives -1, so
    // callers skip the vector.
    int n = e.count(miscp, qelmp, i);
    if (e.flags & F_NO_COUNT_GUARD) {
        // For F_NO_COUNT_GUARD an absent or negative count is taken as 0, so the vector is still
        // handled, with a length of 0 or more.
        if (n < 0) n = 0;
    } else if (n <= 0) {
        return -1;
    }
    // Added after the test of the count: a count of 0 must not turn into a vector of one element.
    n += e.plus1;
    /* A vector held in the block cannot be longer than the block's room. */
    if (e.kind == K_DARR && n > e.size / (int)sizeof(double)) n = e.size / (int)sizeof(double);
    return n;
}

// Anything that is neither K_DVEC nor K_IVEC counts as long, so this is meant for the three
// pointer-vector kinds only.
int vect_type(Kind k) { return k == K_DVEC ? ISR_VECT_DBL : k == K_IVEC ? ISR_VECT_INT : ISR_VECT_LONG; }

// Writes the present value of one field under the entry's keyword, through isr_record_vect or
// isr_record_str according to its kind. Nothing is written while a block on the path is absent, or
// when the flags or the step leave the entry out.
void record_entry(const Entry &e, int recmode, int step, QELMMISC *miscp, QELM *qelmp, struct ISR_CMD **listp, int i = 0)
{
    void *loc = e.loc(miscp, qelmp, i);
    if (!loc) return;
    // The two half flags split the callback's entries: in a matching mode only the F_MATCH_HALF
    // entry is written, otherwise only the F_SET_HALF one. Entries without either flag are written
    // in both cases.
    const bool matching = recmode == 4 || recmode == 6;
    if ((e.flags & F_MATCH_HALF) && !matching) return;
    if ((e.flags & F_SET_HALF) && matching) return;
    // For a deal, fields that are zero or null are not written. The other steps write zeros too:
    // the handle lives on between calls, and a setting that went from 5 back to 0 must reach
    // playback as a 0.
    const bool only_set = step == ISR_STEP_DEAL;
    switch (e.kind) {
    case K_INT:
    case K_LONG: {
        long v = read_number(loc, e.size);
        if (only_set && v == 0) return;
        // Only the written value changes; the field itself keeps its 11.
        if ((e.flags & F_CLOSING_CASE) && v == 11) v = 10;
        if (e.kind == K_INT) {
            // The writer takes the address of an int, while the field may be narrower; the value
            // goes through a local of the right type.
            const int iv = (int)v;
            isr_record_vect(qelmp, recmode, e.keyword, 0, 0, ISR_VECT_INT, nullptr, &iv, nullptr, 1, listp);
        } else {
            isr_record_vect(qelmp, recmode, e.keyword, 0, 0, ISR_VECT_LONG, nullptr, nullptr, &v, 1, listp);
        }
        return;
    }
    case K_DBL: {
        const double v = *(const double *)loc;
        if (only_set && v == 0.0) return;
        isr_record_vect(qelmp, recmode, e.keyword, 0, 0, ISR_VECT_DBL, &v, nullptr, nullptr, 1, listp);
        return;
    }
    case K_STR:
    case K_SARR: {
        // For K_SARR the address of the field is already the text; for K_STR the field holds a
        // pointer to it.
        const char *s = e.kind == K_SARR ? (const char *)loc : (const char *)read_pointer(loc);
        if (only_set && !s) return;
        /* The writer rewrites newlines in place: it gets a copy. */
        std::vector<char> copy;
        // An absent text is written as the word NULL, so that the record shows it was absent.
        const char *text = s ? s : "NULL";
        copy.assign(text, text + strlen(text) + 1);
        isr_record_str(qelmp, recmode, e.keyword, copy.data(), listp);
        return;
    }
    case K_PTR: {
        const void *p = read_pointer(loc);
        if (only_set && !p) return;
        char text[16];
        // An address means nothing in another process, so only the presence of the pointer is
        // recorded. set_entry stores NULL for either word.
        snprintf(text, sizeof text, "%s", p ? "NOPLAY_PTR" : "NULL");
        isr_record_str(qelmp, recmode, e.keyword, text, listp);
        return;
    }
    case K_DVEC:
    case K_IVEC:
    case K_LVEC: {
        // A negative length means that the count is not positive or that its block is absent; then
        // there is nothing to write.
        const int n = vector_length(e, miscp, qelmp, i);
        if (n < 0) return;
        const void *p = read_pointer(loc);
        // Outside a deal a null vector is still passed to the writer with its length, unless the
        // entry is F_ONLY_PRESENT.
        if ((only_set || (e.flags & F_ONLY_PRESENT)) && !p) return;
        // The same pointer goes in all three typed places; vect_type tells which of them is meant.
        isr_record_vect(qelmp, recmode, e.keyword, 0, 0, vect_type(e.kind), (const double *)p, (const int *)p,
                        (const long *)p, n, listp);
        return;
    }
    case K_DARR: {
        const int n = vector_length(e, miscp, qelmp);
        if (n < 0) return;
        // The vector lies in the handle itself, so loc is the address of its first element and
        // there is no null case.
        isr_record_vect(qelmp, recmode, e.keyword, 0, 0, ISR_VECT_DBL, (const double *)loc, nullptr, nullptr, n,
                        listp);
        return;
    }
    }
}

/* The options block or the handle that holds an entry's field. */
void *holder_of(const Entry &e, QELMMISC *miscp, QELM *qelmp)
{
    // Entries of the deal step lie in the options block, all others are reached from the handle. A
    // field in a block that the handle points to counts as the handle's as well, so
    // isr_restore_owned finds it when the handle is about to be freed.
    return e.step == ISR_STEP_DEAL ? (void *)miscp : (void *)qelmp;
}

/* Puts a block that playback made into a field: playback keeps it, with
** what the field held, to the end. Without a context the block is the
** caller's. */
void adopt(ISR_PLAY *playp, void *holder, void *loc, void *block, int entry, int n, int index = 0)
{
    void *orig = nullptr;
    // What the field holds now is kept for the way back. After an earlier SET this is playback's
    // own previous block, whose own record leads on to the value before it.
    memcpy(&orig, loc, sizeof orig);
    if (!playp) {
        // Without a context nothing is noted, so the previous content of the field is not kept
        // anywhere.
        memcpy(loc, &block, sizeof block);
        return;
    }
    /* The record first: a failed allocation leaves the field as it was.
    ** A field made absent (NULL, or a text that could not be copied) is
    ** recorded too, so that it gets back what it held. */
    ISR_OWNED *o = nullptr;
    try {
        o = (ISR_OWNED *)isr_play_alloc(playp, (int64_t)sizeof(ISR_OWNED));
    } catch (...) {
        // Nobody else knows the new block yet, so it is freed before the failure is passed on.
        isr_play_free(playp, block);
        throw;
    }
    if (!o) {
        // An allocation that gives NULL instead of throwing ends the same way: the block is
        // released and the field unchanged.
        isr_play_free(playp, block);
        return;
    }
    // From here on nothing can fail, so the field and its record agree.
    memcpy(loc, &block, sizeof block);
    o->isro_block = block;
    o->isro_loc = (void **)loc;
    o->isro_orig = orig;
    o->isro_holder = holder;
    o->isro_entry = entry;
    o->isro_n = n;
    o->isro_index = index;
    // The record goes to the head of the list. isr_restore_owned relies on this newest-first order
    // to bring a field that was replaced several times back to its first value.
    o->isro_next = playp->isrp_owned;
    playp->isrp_owned = o;
}

// Must agree with the types that the three converters return, because make_vector and
// isr_fit_set_vectors allocate and copy with it.
size_t element_size(Kind kind) { return kind == K_DVEC ? sizeof(double) : kind == K_IVEC ? sizeof(int) : sizeof(long); }

/* A new vector of the text's elements, at least n long (zero padded). */
void *make_vector(ISR_PLAY *playp, Kind kind, const char *text, int n, int *heldp, int *foundp)
{
    // Two counts go back: foundp is the number of elements in the text, heldp the number the
    // returned block holds. "1|2" for a length of 4 gives found 2, held 4 and the elements 1, 2,
    // 0, 0.
    int held = 0;
    void *v = nullptr;
    if (kind == K_DVEC)
        v = isr_conv_string_to_vector(playp, text, &held);
    else if (kind == K_IVEC)
        v = isr_conv_string_to_int_vector(playp, text, &held);
    else
        v = isr_conv_string_to_longint_vector(playp, text, &held);
    *heldp = held;
    *foundp = held;
    // A text with more elements than needed keeps them all. "NULL" gives no vector at all, and it
    // is not padded into one of zeros.
    if (!v || held >= n) return v;
    const size_t elem = element_size(kind);
    void *padded = nullptr;
    try {
        // Room for n + 1 elements. Only the held ones are copied in below, so the zeros of the
        // padding are those isr_play_alloc left in the new block.
        padded = isr_play_alloc(playp, (int64_t)(elem * ((size_t)n + 1)));
    } catch (...) {
        // The unpadded vector has no owner yet and would be lost when the exception passes.
        isr_play_free(playp, v);
        throw;
    }
    // Without room for the padding the short vector is returned, and heldp still gives its true
    // length.
    if (!padded) return v;
    memcpy(padded, v, elem * (size_t)held);
    // The short vector has been copied and was not handed to anyone, so it can go at once.
    isr_play_free(playp, v);
    *heldp = n;
    return padded;
}

// Assigns one recorded text to the field of an entry. Numbers are written in place, pointers
// become NULL, and texts and vectors become new blocks that adopt puts into the field and keeps
// for playback.
void set_entry(const Entry &e, int entry, ISR_PLAY *playp, QELMMISC *miscp, QELM *qelmp, ISR_VALUE *valuep, int i = 0)
{
    /* The index asked of the callback is matched, never assigned. */
    if (e.flags & F_MATCH_HALF) return;
    void *loc = e.loc(miscp, qelmp, i);
    // A SET for a block that is absent in playback is passed over without a message.
    if (!loc) return;
    char *text = valuep ? valuep->isrv_text : nullptr;
    switch (e.kind) {
    case K_INT: write_number(loc, e.size, isr_conv_int(2, playp, text)); return;
    case K_LONG: write_number(loc, e.size, isr_conv_long(2, playp, text)); return;
    case K_DBL: *(double *)loc = isr_conv_dbl(2, playp, text); return;
    case K_STR: {
        char *copy = nullptr;
        // An absent or empty text, or one that converts to NULL, makes the field NULL. That too
        // goes through adopt, so the field later gets back what it held.
        const char *conv = text && *text ? isr_conv_str(2, playp, text) : nullptr;
        /* Copied without playback's system block: a copy that cannot be
        ** made leaves the entry absent and playback goes on. */
        if (conv) copy = norvasys_cpymalloc(conv, nullptr, nullptr);
        /* The text replaced may be the host's: it is not released. */
        adopt(playp, holder_of(e, miscp, qelmp), loc, copy, -1, 0);
        return;
    }
    case K_PTR: {
        /* No pointer comes from a recording. */
        (void)isr_conv_str(2, playp, text);
        // Whatever the recording says, the field becomes NULL, also for NOPLAY_PTR: a function or
        // data block of the recorded host does not exist in this process.
        memset(loc, 0, sizeof(void *));
        return;
    }
    case K_DVEC:
    case K_IVEC:
    case K_LVEC: {
        // The length comes from the count as it stands now, which is why a count is recorded
        // before its vector. While the count is 0 or less the SET is passed over, except for
        // F_NO_COUNT_GUARD entries.
        const int n = vector_length(e, miscp, qelmp, i);
        if (n < 0) return;
        // Such a vector is replaced only where one is present already; a SET does not create it.
        if ((e.flags & F_ONLY_PRESENT) && !read_pointer(loc)) return;
        /* A text shorter than the entry's length is padded to it with
        ** zeros: the run reads the whole length. */
        int held = 0, found = 0;
        // held goes to adopt as the block's true length, so that isr_fit_set_vectors can later
        // tell whether a raised count has outgrown it. found serves only for the note.
        void *v = make_vector(playp, e.kind, text, n, &held, &found);
        // For two elements and a length of 4 the note says that 2 are held for a length of 4. A
        // text "NULL" gives no vector and so no note.
        if (v && found < n)
            isr_play_note(playp, "QELM_ISR_PLAY: %s holds %d elements for a length of %d: padded with zeros. ",
                          e.keyword, found, n);
        /* The vector replaced may be the host's or the library's: it is
        ** given back before the handle is freed, never freed here. */
        adopt(playp, holder_of(e, miscp, qelmp), loc, v, entry, held, i);
        return;
    }
    case K_DARR: {
        const int n = vector_length(e, miscp, qelmp);
        // The length serves only as a test here: without a positive node count nothing is
        // assigned.
        if (n < 0) return;
        int held = 0;
        double *v = isr_conv_string_to_vector(playp, text, &held);
        const size_t room = (size_t)e.size / sizeof(double);
        // The values are copied into the handle's own array, so there is nothing for adopt to
        // keep. Elements beyond its room are dropped, and places past the end of the text keep
        // their old values.
        for (size_t i = 0; i < (size_t)held && i < room; i++) ((double *)loc)[i] = v[i];
        // The converted vector was only a carrier; its values are in the handle now.
        isr_play_free(playp, v);
        return;
    }
    // A text held in the block is not assigned in playback; the entry exists for matching.
    case K_SARR: return;
    }
}

/* The name of a standardize type, or "" for one outside the list. */
const char *stdvar_type_name(int type)
{
    // The list is walked to its null end instead of being indexed, so a negative or too large type
    // simply finds no name.
    for (int i = 0; qelm_standardvar_type_namelist[i]; i++)
        if (i == type) return qelm_standardvar_type_namelist[i];
    return "";
}

/* Writes one override as its count and its vector, as comment records. */
void record_override(QELM *qelmp, const char *what, const char *name, int n, const double *dv, const int *iv)
{
    // A long name is cut to this room by snprintf. That affects only the label, since these
    // records are meant for reading.
    char keyword[512];
    char count[32];
    snprintf(keyword, sizeof keyword, "%s [%s] N_OVERRIDE", what, name ? name : "");
    snprintf(count, sizeof count, "%d", n);
    // The count goes out as a record of its own before the vector, both with the same name in the
    // brackets.
    isr_record_one_line(qelmp, ISR_KIND_INFO, keyword, count);
    snprintf(keyword, sizeof keyword, "%s [%s] V_OVERRIDE", what, name ? name : "");
    CMO *cmop = qelmp->qelm_cmop;
    // The vector has one element more than the count: for a count of 3 the elements 0 to 3 are
    // written. dv decides the type, so the caller gives exactly one of dv and iv.
    char *text = isr_make_vect_str(qelmp, keyword, dv ? ISR_VECT_DBL : ISR_VECT_INT, dv, iv, nullptr, n + 1);
    try {
        isr_record_one_line(qelmp, ISR_KIND_INFO, keyword, text);
    } catch (...) {
        // The text came from the library's allocation, so it goes back through the same system
        // block, with its size including the closing zero. This is done here as well because
        // writing the record may throw.
        norvasys_free(text, (int64_t)strlen(text) + 1, &cmop->cmo_sys, nullptr);
        throw;
    }
    norvasys_free(text, (int64_t)strlen(text) + 1, &cmop->cmo_sys, nullptr);
}

/* The host's overrides of standard variables and triggers, written after
** the run's settings for the reader; playback does not apply them. */
void record_overrides(QELM *qelmp)
{
    CMO *cmop = qelmp ? qelmp->qelm_cmop : nullptr;
    if (!cmop) return;
    // Only variables with a positive override count leave a record; the same holds for the
    // triggers below.
    for (const DEFINEVAR *dv = cmop->cmo_first_stdvarp; dv; dv = dv->dv_next_stdvar)
        if (dv->dv_n_override > 0)
            record_override(qelmp, "STANDARDVAR", stdvar_type_name(dv->dv_stdvar_type), dv->dv_n_override,
                            dv->dv_v_override, nullptr);
    // Trigger overrides are integers, so they go in the integer place and the double one stays
    // null.
    for (const TRIGGER *tp = cmop->cmo_first_trigp; tp; tp = tp->trig_next)
        if (tp->trig_n_override > 0)
            record_override(qelmp, "TRIGGER", tp->trig_name, tp->trig_n_override, nullptr,
                            (const int *)tp->trig_v_override);
}

} // namespace

// The single entry to the settings table. Mode 0 writes every setting of the given step, mode 2
// assigns one recorded value by keyword whatever the step, and any other mode does nothing. The
// result is 0 in each case: a keyword that the table does not hold is ignored without a message.
int isr_match_set(int mode, int recmode, struct ISR_PLAY *playp, int step, QELMMISC *miscp, QELM *qelmp,
                  ISR_VALUE *valuep, const char *keyword, struct ISR_CMD **cmdlist)
{
    if (mode == 0) {
        for (size_t i = 0; i < kTableSize; i++) {
            // Recording goes by step, so a field listed under two steps is written before each of
            // those calls.
            if (kTable[i].step != step) continue;
            if (!(kTable[i].flags & F_EACH_RATEMOD)) {
                record_entry(kTable[i], recmode, step, miscp, qelmp, cmdlist);
                continue;
            }
            /* A run of list entries: the run once for each block, in list order. */
            size_t end = i;
            while (end < kTableSize && (kTable[end].flags & F_EACH_RATEMOD)) end++;
            // The blocks form the outer loop, so the file holds all entries of the first block,
            // then all of the second. With no blocks nothing is written.
            for (int b = 0; further_ratemod(qelmp, b); b++)
                for (size_t j = i; j < end; j++) record_entry(kTable[j], recmode, step, miscp, qelmp, cmdlist, b);
            // The run has been handled as a whole; the loop's own increment then moves on to the
            // entry after it.
            i = end - 1;
        }
        // Written last and for cash flows only, after all settings of the run.
        if (step == ISR_STEP_CASHFLOWS) record_overrides(qelmp);
        return 0;
    }
    if (mode == 2) {
        for (size_t i = 0; i < kTableSize; i++) {
            // There is no stop at the first hit: a keyword listed under several steps, or twice in
            // one step, reaches each of its entries.
            if (!same_keyword(kTable[i].keyword, keyword)) continue;
            if (!(kTable[i].flags & F_EACH_RATEMOD)) {
                set_entry(kTable[i], (int)i, playp, miscp, qelmp, valuep);
                continue;
            }
            /* Every block of the list takes the value. */
            for (int b = 0; further_ratemod(qelmp, b); b++) {
                /* A converter may change the text in place: each block gets the recorded one. */
                std::string text = valuep && valuep->isrv_text ? valuep->isrv_text : "";
                // The other members of the value are taken over as they are; only the text is
                // replaced by this block's copy.
                ISR_VALUE v = valuep ? *valuep : ISR_VALUE{};
                // An absent text stays absent instead of becoming an empty one.
                v.isrv_text = valuep && valuep->isrv_text ? text.data() : nullptr;
                set_entry(kTable[i], (int)i, playp, miscp, qelmp, &v, b);
            }
        }
    }
    return 0;
}

// Looks through the vectors that SETs made and lengthens those that are shorter than their count
// now asks for. isr_process_fcn_set calls it after each field SET, so a count may also come after
// its vector.
void isr_fit_set_vectors(ISR_PLAY *playp, QELMMISC *miscp, QELM *qelmp)
{
    if (!playp) return;
    // Each growth puts a new record at the head of the list, so the walk starts again. It comes to
    // an end because the new record holds the full length, and the old one is skipped once the
    // field no longer holds its block.
    for (bool again = true; again;) {
    again = false;
    for (ISR_OWNED *o = playp->isrp_owned; o; o = o->isro_next) {
        // Passed over are texts (entry -1), fields already given back and fields that were set to
        // NULL.
        if (o->isro_entry < 0 || (size_t)o->isro_entry >= kTableSize || !o->isro_loc || !o->isro_block) continue;
        const Entry &e = kTable[o->isro_entry];
        // The record must belong to the present options block or handle, and its block must still
        // be in the field. An older block of a field set twice fails the second test.
        if (o->isro_holder != holder_of(e, miscp, qelmp) || *o->isro_loc != o->isro_block) continue;
        // isro_index leads back to the block of the list the vector was set in, so that the right
        // count is read.
        const int n = vector_length(e, miscp, qelmp, o->isro_index);
        // A vector is only lengthened. With a smaller count, or with -1 for no length, it stays as
        // it is.
        if (n <= o->isro_n) continue;
        /* A count set after its vector: the vector grows to the count,
        ** the old block stays playback's until the end. */
        const size_t elem = element_size(e.kind);
        // Room for n + 1 elements, as in make_vector, with the zeros again coming from the new
        // block itself.
        void *grown = isr_play_alloc(playp, (int64_t)(elem * ((size_t)n + 1)));
        if (!grown) return;
        // For a vector of 3 elements whose count is raised to 5 in an entry with plus1, n is 6:
        // the three are kept and three zeros follow.
        memcpy(grown, o->isro_block, elem * (size_t)o->isro_n);
        isr_play_note(playp, "QELM_ISR_PLAY: %s holds %d elements for a length of %d: padded with zeros. ",
                      e.keyword, o->isro_n, n);
        const int entry = o->isro_entry;
        // The old block becomes the original value of the new record. When the fields are given
        // back, the way leads from the grown block to the old one and from there to what the field
        // held before any SET.
        adopt(playp, o->isro_holder, o->isro_loc, grown, entry, n, o->isro_index);
        again = true; /* the list changed: walk it again */
        break;
    }
    }
}
