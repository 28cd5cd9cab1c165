/*
** The loading driver's table of services, filled with the real functions.
*/
#include "engine/load/cmodeal_drive_svc.h"

#include "engine/records/credit/cmocredit_run_hooks.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/records/cmobts.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_later.h"
#include "engine/lang/cmodeal_forms.h"
#include "engine/records/classes/cmoclasstree.h"
#include "engine/load/cmodealref.h"
#include "engine/load/cmowrmem.h"
#include "engine/lang/cmodeclare.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/load/cmoinfo.h"
#include "engine/load/cmoload.h"
#include "engine/records/blocks/cmopars2.h"
#include "engine/load/cmorecords.h"
#include "engine/runtime/cmoteardown.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmothread_svc.h"

namespace {

// Adapter for the table: its entry takes three arguments while cmo_calc_bals takes five, so the
// last two go in as null here. The driver therefore has no way to supply them through the table.
void calc_bals(CMO *cmop, int mode, int flags) { cmo_calc_bals(cmop, mode, flags, nullptr, nullptr); }

// Builds a complete table by value, for the start value and for the reset alike, so the two cannot
// drift apart. Entries are set by name, not by position. A new entry in the struct needs its line
// here too.
CmDealDriveSvc real_services()
{
    // The braces zero the table first, so an entry left out below would be a null pointer rather
    // than garbage.
    CmDealDriveSvc s{};
    s.init_cmosymbl = cm_init_cmosymbl;
    s.wrmem_cdi_body = cm_wrmem_cdi_body;
    s.pars_cdi = cm_pars_cdi;
    s.apply_block_origbal_reduced_to = cm_apply_block_origbal_reduced_to;
    s.should_simulate_paiddown_cdu = cm_should_simulate_paiddown_cdu;
    s.simulate_paiddown_cdu = cm_simulate_paiddown_cdu;
    s.pars_cdu = cm_pars_cdu;
    s.count_dealrefs = cm_count_dealrefs;
    s.thread_qelm_deal_init = cmo_thread_qelm_deal_init;
    s.pars_all_dealref = cm_pars_all_dealref;
    s.thread_qelm_deal_fini = cmo_thread_qelm_deal_fini;
    s.refresh_class_trees = cm_refresh_class_trees;
    s.validate_rules = cm_validate_rules;
    s.validate_taxinfo = cm_validate_taxinfo;
    s.setup_idx_info = cm_setup_idx_info;
    s.fill_cmih_vals = cmo_fill_cmih_vals;
    s.dealportstr_decode = cm_dealportstr_decode;
    s.pars_process_collat_info = cm_pars_process_collat_info;
    s.apply_deal_amends = cm_apply_deal_amends;
    s.calc_bals = calc_bals;
    s.clamp_floaters = cm_clamp_floaters;
    s.post_pars_eval_couponexprs = cmo_post_pars_eval_couponexprs;
    s.fix_0bal_notional_with = cm_fix_0bal_notional_with;
    s.pars_process_define_tranche_display_order = cm_pars_process_define_tranche_display_order;
    s.calc_tranche_orig_notional_bals = cm_calc_tranche_orig_notional_bals;
    s.get_excess_capacity = cm_get_excess_capacity;
    // A lambda without captures converts to a plain function pointer; this one fixes the second
    // argument to null.
    s.attach_groups_to_classes = [](CMO *c) { cm_attach_groups_to_classes(c, nullptr); };
    s.validate_parser_did_senior_classno = cm_validate_parser_did_senior_classno;
    s.validate_class_tree = cm_validate_class_tree;
    s.setup_block_xrs_groupno = cm_setup_block_xrs_groupno;
    s.build_credit_model = cm_build_credit_model;
    s.parse_next_cdu_file = cmo_parse_next_cdu_file;
    s.save_restore_cdu_info = cm_save_restore_cdu_info;
    s.free_v_cdu_sup_infos = cm_free_v_cdu_sup_infos;
    // This entry is the whole closing pass. That pass calls cm_clamp_floaters,
    // cm_refresh_class_trees and cmo_post_pars_eval_couponexprs directly, so doubles placed in
    // those entries do not see its calls.
    s.pars_process_deal_info = cm_pars_process_deal_info;
    s.refresh_t_no_writedown = cm_refresh_t_no_writedown;
    s.validate_portfolio_string = cm_validate_portfolio_string;
    s.free_unused_ch_cmops = cm_free_unused_ch__cmops;
    s.fill_deal_extended_index_info = cm_fill_deal_extended_index_info;
    s.handle_pass_thru_reremic_etc = cm_handle_pass_thru_reremic_etc;
    s.free_xenv_v_idx_files = cmo_free_xenv_v_idx_files;
    s.maybe_recalc_child_credit_support = cm_maybe_recalc_child_credit_support;
    s.payinit = cm_credit_run_payinit;
    s.calc_credit_support_at_parse = cm_calc_credit_support_at_parse;
    s.calc_cdotest = cm_calc_cdotest;
    s.thread_init_poolscf_parse = cm_thread_init_poolscf_parse;
    s.thread_fini_poolscf_parse = cm_thread_fini_poolscf_parse;
    s.thread_updt_poolscf_parse = cm_thread_updt_poolscf_parse;
    s.set_group_skip_calc_cfs = cm_set_group_skip_calc_cfs;
    s.pars_addl_megas = cm_pars_addl_megas;
    return s;
}

// One mutable table shared by the whole process, with no lock around it: replace entries while no
// load is running.
CmDealDriveSvc g_services = real_services();

} // namespace

// Hands out the table itself, not a copy: an assignment through the reference changes what later
// callers run.
CmDealDriveSvc &cm_deal_drive_svc() { return g_services; }
// Overwrites the table in place, so references already taken stay valid and see the real functions
// again.
void cm_deal_drive_svc_reset() { g_services = real_services(); }
