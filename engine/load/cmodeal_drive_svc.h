/*
** The services the loading driver calls, one entry each, in a table the
** driver reaches through cm_deal_drive_svc(). The table starts with the
** real functions (or their placeholders); tests put recording doubles in
** their place to watch the driver's order (tests/support/deal_drive_double.h)
** and cm_deal_drive_svc_reset() puts the real ones back.
*/
#ifndef CMODEAL_DRIVE_SVC_H
#define CMODEAL_DRIVE_SVC_H

#include <cstdint>

#include "engine/runtime/cmo.h"

struct CmDealDriveSvc {
    /* symbol tables, base and update files */
    void (*init_cmosymbl)(CMO *);
    int (*wrmem_cdi_body)(CMO *);
    void (*pars_cdi)(CMO *, const char *dealfile);
    void (*apply_block_origbal_reduced_to)(CMO *, int64_t date, int flags);
    int (*should_simulate_paiddown_cdu)(CMO *, int64_t date);
    void (*simulate_paiddown_cdu)(CMO *);
    void (*pars_cdu)(CMO *, int latest);
    /* child deals, threads and rings */
    int (*count_dealrefs)(CMO *);
    int (*thread_qelm_deal_init)(CMO *);
    void (*pars_all_dealref)(CMO *);
    void (*thread_qelm_deal_fini)(CMO *);
    /* validation and completion */
    void (*refresh_class_trees)(CMO *, int start, int mode);
    void (*validate_rules)(CMO *);
    void (*validate_taxinfo)(CMO *);
    void (*setup_idx_info)(CMO *);
    void (*fill_cmih_vals)(CMO *);
    int (*dealportstr_decode)(CMO *, const char *portstr);
    void (*pars_process_collat_info)(CMO *);
    void (*apply_deal_amends)(CMO *);
    void (*calc_bals)(CMO *, int mode, int flags);
    void (*clamp_floaters)(CMO *, int);
    void (*post_pars_eval_couponexprs)(CMO *, int);
    void (*fix_0bal_notional_with)(CMO *);
    void (*pars_process_define_tranche_display_order)(CMO *);
    void (*calc_tranche_orig_notional_bals)(CMO *);
    double (*get_excess_capacity)(CMO *, int mode);
    void (*attach_groups_to_classes)(CMO *);
    void (*validate_parser_did_senior_classno)(CMO *);
    void (*validate_class_tree)(CMO *);
    void (*setup_block_xrs_groupno)(CMO *);
    void (*build_credit_model)(CMO *);
    int (*parse_next_cdu_file)(CMO *);
    void (*save_restore_cdu_info)(CMO *, int save, int area);
    void (*free_v_cdu_sup_infos)(CMO *);
    void (*pars_process_deal_info)(CMO *);
    void (*refresh_t_no_writedown)(CMO *);
    void (*validate_portfolio_string)(CMO *);
    /* the deal tree at the end */
    void (*free_unused_ch_cmops)(CMO *);
    void (*fill_deal_extended_index_info)(CMO *);
    void (*handle_pass_thru_reremic_etc)(CMO *);
    void (*free_xenv_v_idx_files)(CMO *);
    int (*maybe_recalc_child_credit_support)(CMO *);
    /* payment state */
    void (*payinit)(CMO *, int mode);
    void (*calc_credit_support_at_parse)(CMO *);
    void (*calc_cdotest)(CMO *, int);
    int (*thread_init_poolscf_parse)(CMO *);
    void (*thread_fini_poolscf_parse)(CMO *);
    void (*thread_updt_poolscf_parse)(CMO *);
    void (*set_group_skip_calc_cfs)(CMO *, int flag);
    void (*pars_addl_megas)(CMO *, CMO *, int);
};

CmDealDriveSvc &cm_deal_drive_svc();
void cm_deal_drive_svc_reset();

/* ---- Services of later subsystems the driver calls (declared here until
** their owners' headers hold them) ---- */

/* In-memory deal text (cmopars_memory.cpp). */
/* Update files (cmopars_cdu.cpp). latest: 1 the latest file, 0 a file of
** the history. */
void cm_pars_cdu(CMO *cmop, int latest);
/* The update clean-up before a file is read: nothing reported yet. */
void cm_cleanup_for_pars_cdu(CMO *cmop);
void cm_simulate_paiddown_cdu(CMO *cmop);
/* Child deals (cmodealref.cpp). */
int cm_count_dealrefs(CMO *cmop);
void cm_handle_pass_thru_reremic_etc(CMO *cmop);
/* Payment-rule validation and deal completion (cmovalidate.cpp). */
void cm_validate_rules(CMO *cmop);
void cmo_post_pars_eval_couponexprs(CMO *cmop, int flag);
void cm_fix_0bal_notional_with(CMO *cmop);
void cm_validate_parser_did_senior_classno(CMO *cmop);
void cm_validate_class_tree(CMO *cmop);
void cm_setup_block_xrs_groupno(CMO *cmop);
void cm_pars_process_deal_info(CMO *cmop);
void cm_refresh_t_no_writedown(CMO *cmop);
/* Payment period engine (engine/period/cmopay.cpp). */
void cm_refresh_class_trees(CMO *cmop, int start, int mode);
double cm_get_excess_capacity(CMO *cmop, int mode);
/* Tranche accounting (engine/accounting/cmoacct_tax.cpp). */
void cm_validate_taxinfo(CMO *cmop);
/* The floaters' clamp (engine/cfrun/cmoisubs_clamp.cpp) and the portfolio
** string (engine/load/cmodealport.cpp). */
void cm_clamp_floaters(CMO *cmop, int flag);
int cm_dealportstr_decode(CMO *cmop, const char *portstr);
void cm_validate_portfolio_string(CMO *cmop);
/* Deal clock and update-file history (the walk: engine/accounting/cmoclock_hist.cpp,
** through its door in engine/clock/cmosettle_hooks.cpp). */
void cm_setup_idx_info(CMO *cmop);
void cmo_fill_cmih_vals(CMO *cmop);
/* The index period moved to the start period (unless fixed); the index date and its period follow. */
int cm_set_indexper_to_startper(CMO *cmop);
/* The index period of the index date, after the date's shift is accumulated. */
int cm_latest_idx_date_to_startindexper(CMO *cmop);
/* The months a history reaches beyond the filled month. */
void cm_calc_some_cmih_vals(CMO *cmop, int indexno, struct INDEX_HIST *histp);
int cmo_parse_next_cdu_file(CMO *cmop);
void cm_save_restore_cdu_info(CMO *cmop, int save, int area);
/* The supplementary texts' table (cmopars_cdusup.cpp). */
void cm_free_v_cdu_sup_infos(CMO *cmop);
/* Teardown (engine/reftab/cmoidxfile_free.cpp). */
void cmo_free_xenv_v_idx_files(CMO *cmop);
/* Collateral groups (engine/groups/cmogroup_cf.cpp). */
void cm_set_group_skip_calc_cfs(CMO *cmop, int flag);
/* Thread runtime's pool-worker parse (engine/collatrun/cmothread_poolscf.cpp). */
int cm_thread_init_poolscf_parse(CMO *cmop);
void cm_thread_fini_poolscf_parse(CMO *cmop);
void cm_thread_updt_poolscf_parse(CMO *cmop);
/* The deal's pool cash-flow copies: their count, and copy k. */
int cm_thread_n_poolscf_copies(CMO *cmop);
CMO *cm_thread_poolscf_copy(CMO *cmop, int k);

#endif
