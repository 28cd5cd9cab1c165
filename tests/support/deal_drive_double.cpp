#include "support/deal_drive_double.h"

#include <cstring>

#include "engine/collat/cmocollat.h"

namespace testsupport {

namespace {

DriveRecorder *g_rec = nullptr;
// One static pool lent to each deal that the fake base-file read fills; it is not heap memory and
// no deal owns it.
POOL_INFO g_pool{};

void rec(const std::string &what)
{
    // Without a current recorder the call passes silently.
    if (g_rec) g_rec->calls.push_back(what);
}

} // namespace

DriveRecorder::DriveRecorder(bool real_base_file)
{
    g_rec = this;
    // A reference, so the assignments below change the live table itself.
    CmDealDriveSvc &s = cm_deal_drive_svc();
// For services that take just the deal and return nothing. The logged name is given separately
// because it isn't always cm_ plus the field: some begin with cmo_, and free_unused_ch_cmops logs
// a double underscore.
#define REC0(field, name) s.field = [](CMO *) { rec(name); }
    REC0(init_cmosymbl, "cm_init_cmosymbl");
    s.wrmem_cdi_body = [](CMO *) { rec("cm_wrmem_cdi_body"); return 1; };
    // With real_base_file the table's own reader stays in place, and the fake pool, tranche count
    // and date below are not set.
    if (!real_base_file)
        s.pars_cdi = [](CMO *c, const char *) {
            rec("cm_pars_cdi");
            // Makes the deal look loaded: one pool, a tranche count of 1 with no tranche record
            // made here, and a fixed update date.
            c->cmo_mpip = &g_pool;
            c->cmo_ntranches = 1;
            c->cmo_has_cdu = g_rec && g_rec->with_cdu;
            c->cmo_pars_cdu_date = 20200601;
        };
    s.apply_block_origbal_reduced_to = [](CMO *, int64_t d, int m) {
        // Date and mode join the name, separated by spaces, so a test has to expect the whole
        // string.
        rec("cm_apply_block_origbal_reduced_to " + std::to_string(d) + " " + std::to_string(m));
    };
    s.should_simulate_paiddown_cdu = [](CMO *, int64_t) {
        rec("cm_should_simulate_paiddown_cdu");
        return 0;
    };
    REC0(simulate_paiddown_cdu, "cm_simulate_paiddown_cdu");
    s.pars_cdu = [](CMO *, int latest) { rec("cm_pars_cdu " + std::to_string(latest)); };
    // Answers 0 without logging, unlike its neighbours, so it never appears in calls.
    s.count_dealrefs = [](CMO *) { return 0; };
    s.thread_qelm_deal_init = [](CMO *) {
        rec("cmo_thread_qelm_deal_init");
        return 0;
    };
    REC0(pars_all_dealref, "cm_pars_all_dealref");
    REC0(thread_qelm_deal_fini, "cmo_thread_qelm_deal_fini");
    s.refresh_class_trees = [](CMO *, int, int) { rec("cm_refresh_class_trees"); };
    REC0(validate_rules, "cm_validate_rules");
    REC0(validate_taxinfo, "cm_validate_taxinfo");
    REC0(setup_idx_info, "cm_setup_idx_info");
    REC0(fill_cmih_vals, "cmo_fill_cmih_vals");
    s.dealportstr_decode = [](CMO *, const char *) {
        rec("cm_dealportstr_decode");
        return 0;
    };
    REC0(pars_process_collat_info, "cm_pars_process_collat_info");
    REC0(apply_deal_amends, "cm_apply_deal_amends");
    s.calc_bals = [](CMO *, int mode, int flags) {
        rec("cmo_calc_bals " + std::to_string(mode) + " " + std::to_string(flags));
    };
    s.clamp_floaters = [](CMO *, int) { rec("cm_clamp_floaters"); };
    s.post_pars_eval_couponexprs = [](CMO *, int) { rec("cmo_post_pars_eval_couponexprs"); };
    REC0(fix_0bal_notional_with, "cm_fix_0bal_notional_with");
    REC0(pars_process_define_tranche_display_order, "cm_pars_process_define_tranche_display_order");
    REC0(calc_tranche_orig_notional_bals, "cm_calc_tranche_orig_notional_bals");
    s.get_excess_capacity = [](CMO *, int mode) {
        rec("cm_get_excess_capacity " + std::to_string(mode));
        // Mode 1 reads entry 0 and any other mode entry 1, so a test can give the two different
        // amounts.
        return g_rec ? g_rec->excess_capacity[mode == 1 ? 0 : 1] : 0.0;
    };
    REC0(attach_groups_to_classes, "cm_attach_groups_to_classes");
    REC0(validate_parser_did_senior_classno, "cm_validate_parser_did_senior_classno");
    REC0(validate_class_tree, "cm_validate_class_tree");
    REC0(setup_block_xrs_groupno, "cm_setup_block_xrs_groupno");
    REC0(build_credit_model, "cm_build_credit_model");
    // Scripted months go first, then the plain count. With walk_months holding two dates and
    // earlier_cdu_files at 1, two calls set those dates and return 1, the third returns 1 with the
    // dates unchanged, and the fourth returns 0.
    s.parse_next_cdu_file = [](CMO *c) {
        rec("cmo_parse_next_cdu_file");
        if (g_rec && !g_rec->walk_months.empty()) {
            c->cmo_current_cdu_date = c->cmo_pars_cdu_date = g_rec->walk_months.front();
            // Each month is used up once, so the script has to be filled again for another walk.
            g_rec->walk_months.erase(g_rec->walk_months.begin());
            return 1;
        }
        // Compared before it is lowered: a count of 2 answers 1, 1, 0, and stays at 0 as it goes
        // negative.
        return (g_rec && g_rec->earlier_cdu_files-- > 0) ? 1 : 0;
    };
    // Only the area is logged; the argument before it is dropped.
    s.save_restore_cdu_info = [](CMO *, int, int area) { rec("cm_save_restore_cdu_info " + std::to_string(area)); };
    REC0(free_v_cdu_sup_infos, "cm_free_v_cdu_sup_infos");
    REC0(pars_process_deal_info, "cm_pars_process_deal_info");
    REC0(refresh_t_no_writedown, "cm_refresh_t_no_writedown");
    REC0(validate_portfolio_string, "cm_validate_portfolio_string");
    REC0(free_unused_ch_cmops, "cm_free_unused_ch__cmops");
    REC0(fill_deal_extended_index_info, "cm_fill_deal_extended_index_info");
    s.pars_addl_megas = [](CMO *, CMO *, int) { rec("cm_pars_addl_megas"); };
    REC0(handle_pass_thru_reremic_etc, "cm_handle_pass_thru_reremic_etc");
    REC0(free_xenv_v_idx_files, "cmo_free_xenv_v_idx_files");
    s.maybe_recalc_child_credit_support = [](CMO *) {
        rec("cm_maybe_recalc_child_credit_support");
        return 0;
    };
    s.payinit = [](CMO *, int) { rec("cm_payinit"); };
    REC0(calc_credit_support_at_parse, "cm_calc_credit_support_at_parse");
    s.calc_cdotest = [](CMO *, int) { rec("cm_calc_cdotest"); };
    s.thread_init_poolscf_parse = [](CMO *) {
        rec("cm_thread_init_poolscf_parse");
        return 0;
    };
    REC0(thread_fini_poolscf_parse, "cm_thread_fini_poolscf_parse");
    REC0(thread_updt_poolscf_parse, "cm_thread_updt_poolscf_parse");
    s.set_group_skip_calc_cfs = [](CMO *, int) { rec("cm_set_group_skip_calc_cfs"); };
#undef REC0
}

DriveRecorder::~DriveRecorder()
{
    // The table is reset before g_rec is cleared.
    cm_deal_drive_svc_reset();
    g_rec = nullptr;
}

void DriveRecorder::undo(CMO *cmop)
{
    // The static pool must not reach code that frees the deal's pools. The comparison spares a
    // pool list that came from elsewhere, while the tranche count goes to 0 in either case.
    if (cmop->cmo_mpip == &g_pool) cmop->cmo_mpip = nullptr;
    cmop->cmo_ntranches = 0;
}

} // namespace testsupport
