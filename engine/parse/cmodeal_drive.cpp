/*
** The loading driver of a deal: the fixed order in which a deal record
** becomes a loaded deal. Every service it calls goes through the table of
** cmodeal_drive_svc.h, so that tests can watch the order.
**
** Reduced for now: deals with child deals (a deal reference, a ring), the
** in-memory deal text, and the few driver checks whose records are not
** built yet (hedge legs, reinvested credit enhancements with a group,
** start balances by expression, exchange definitions, end-of-parse define
** variables, group balance targets) raise "... not yet supported".
*/
#include <cstring>
#include <string>

#include "engine/parse/cmodeal_drive_svc.h"
#include "engine/parse/cmodeclare.h"
#include "engine/parse/cmodealref.h"
#include "engine/parse/cmoexpense.h"
#include "engine/parse/cmogroup.h"
#include "engine/parse/cmodefine.h"
#include "engine/parse/cmocollat.h"
#include "engine/parse/cmoload.h"
#include "engine/parse/cmopars.h"
#include "engine/parse/cmorecords.h"
#include "engine/parse/cmorectype.h"
#include "engine/parse/cmotolerance.h"
#include "engine/parse/cmotranche.h"
#include "engine/parse/cmotrigger.h"
#include "engine/api/cmoisubs.h"
#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "recfile/datapipe.h"
#include "engine/parse/cmodeal_forms.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_mem.h"
#include "sys/commutil_str.h"
#include "sys/commutil_thlock.h"

namespace {

/* The tolerance defaults, by key of the TOLERANCE record. */
constexpr double kToleranceDefaults[18] = {5e-8, 0.05, 0.01, 0, 0.05, 0, 1e-8, 500, 10,
                                           0, 1, 0.5, 1, 0, 5, 5, 5, 100};

/* The copy is made before the old text goes, so that a failed copy leaves
** the field as it was. */
void keep_text(CMO *cmop, char **pp, const char *text)
{
    char *copy = norvasys_cpymalloc(text, &cmop->cmo_sys, nullptr);
    if (*pp) norvasys_free(*pp, (int64_t)strlen(*pp) + 1, &cmop->cmo_sys, nullptr);
    *pp = copy;
}

[[noreturn]] void fatal(CMO *cmop, const char *msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    cm_dead_errdie(msg);
}

bool is_top(const CMO *cmop) { return cmop->cmo_parent_cmop == nullptr; }

/* Declares a system variable by reading its name as deal text. */
void declare_sysvar(CMO *cmop, const char *name)
{
    CmoInternalParse text(cmop, name);
    cm_initialize_rdrec_from_merge(cmop, 1);
    cm_rdrec_v3(cmop, 1, 3, nullptr);
    cm_pars_varname2(cmop, 1, 2, 1);
}

void declare_closing_sched_vars(CMO *cmop)
{
    static const char *const case1[] = {"#_VODOZIZ", "#VODOZIZ", "#_DODIR_NPREP", nullptr};
    static const char *const case2[] = {"#_MCDUAGG", "#_VODOZIZ", "#VODOZIZ", "#_DODIR_NPREP", nullptr};
    static const char *const case3[] = {"#_DODIR_NPREP", nullptr};
    static const char *const case5[] = {"#_VODOZIZ" "_REMITDATA", "#_VODOZIZ", "#VODOZIZ", "#_DODIR_NPREP", nullptr};
    const char *const *names = nullptr;
    if (is_top(cmop)) {
        switch (cmop->cmo_closing_sched_case) {
        case 1: names = case1; break;
        case 2: names = case2; break;
        case 3: names = case3; break;
        case 5: names = case5; break;
        default: break;
        }
    }
    for (; names && *names; ++names) declare_sysvar(cmop, *names);
    if (cmop->cmo_cdi_user_fcn) declare_sysvar(cmop, "#_CDI_UFCN");
}

void set_defaults(CMO *cmop)
{
    for (int k = 0; k < 18; ++k) cmop->cmo_tolerance_default[k] = kToleranceDefaults[k];
    cmop->cmo_first_block_paydate = 99999999;
    cmop->cmo_pay_interval = 1;
    cmop->cmo_delay_rec_days = -1;
    for (int &v : cmop->cmo_unset_settings) v = -999;
    cmop->cmo_all_blocks_at_par = 1;
    const QELMMISC_ALTERUSE *altu = cmop->cmo_alterusep;
    if (altu && altu->altu_cleanup_accuracy_required) cmop->cmo_partial_update_state = 1;
}

void add_required(CMO *cmop, const char *name)
{
    if (!cmop->cmo_v_required_loandata) cmop->cmo_v_required_loandata = norvasys_strv_init(1, &cmop->cmo_sys);
    norvasys_strv_add(cmop->cmo_v_required_loandata, norvasys_cpymalloc(name, &cmop->cmo_sys, nullptr), &cmop->cmo_sys);
}

void required_loandata(CMO *cmop)
{
    const QELMMISC_ALTERUSE *altu = cmop->cmo_alterusep;
    if (!altu) return;
    int n = 0;
    if (altu->altu_addl_required_loandata) {
        char **pieces = norvasys_split_string2(" ,", altu->altu_addl_required_loandata, 1000, &n, &cmop->cmo_sys, nullptr);
        for (int i = 0; i < n; ++i) {
            if (!pieces[i] || !*pieces[i]) continue;
            std::string up(pieces[i]);
            for (char &ch : up) ch = (char)toupper((unsigned char)ch);
            add_required(cmop, up.c_str());
        }
        Norvasys_free_vector_of_strings(&pieces, n, &cmop->cmo_sys);
    }
    if (is_top(cmop) && altu->altu_ppmdl_type == 59) add_required(cmop, "FICO");
}

/* The base file: a top deal whose file is missing stops quietly. */
bool open_base_file(CMO *cmop, const char *file)
{
    /* The name builder may replace the directory text: it gets the deal's
    ** own field, never a copy of the pointer. */
    char *path = norvasys_make_filename(&cmop->cmo_cdi_dir, file, "CDI", nullptr, 0, 0, &cmop->cmo_sys);
    if (!path) fatal(cmop, "CM_DEAL_DRIVE: can't build the CDI file name");
    try {
        keep_text(cmop, &cmop->cmo_cdi_fname, path);
    } catch (...) {
        norvasys_free(path, 0, &cmop->cmo_sys, nullptr); /* the copy's failure raised */
        throw;
    }
    norvasys_free(path, 0, &cmop->cmo_sys, nullptr);
    PARS_STATUS *ps = &cmop->cmo_pars_status;
    ps->cmo_pars_fname = cmop->cmo_cdi_fname;
    ps->cmo_pars_state = CMO_PARS_CDI;
    if (cmop->cmo_instruct_body_fcn) {
        cmop->cmo_from_memory = 1;
        cm_deal_drive_svc().wrmem_cdi_body(cmop);
        if (!cmop->cmo_instruct_trblk_fcn) fatal(cmop, "If using INSTRUCT_BODY_FCN you are required to provide INSTRUCT_TRBLK_FCN ");
        if (!cmop->cmo_instruct_sched_fcn) fatal(cmop, "If using INSTRUCT_BODY_FCN you are required to provide INSTRUCT_SCHED_FCN ");
        return true;
    }
    NORVAFILE *nfp = cmo_norvafile_fopen(cmop, cmop->cmo_cdi_fname, "rb");
    if (nfp) {
        ps->cmo_pars_dealfp = nfp;
        return true;
    }
    if (!is_top(cmop)) {
        char msg[600];
        snprintf(msg, sizeof msg, "Couldn't find deal %.200s which backs %s. Looking for %s", cmop->cmo_dealname,
                 cmop->cmo_parent_cmop->cmo_dealname ? cmop->cmo_parent_cmop->cmo_dealname : "", cmop->cmo_cdi_fname);
        fatal(cmop, msg);
    }
    cmop->cmo_pars_notfound = 1;
    keep_text(cmop, &cmop->cmo_pars_errmsg1, "CDI file not found");
    keep_text(cmop, &cmop->cmo_pars_errmsg2, cmop->cmo_cdi_fname);
    keep_text(cmop, &cmop->cmo_pars_errmsg3, "");
    return false;
}

void close_deal_file(CMO *cmop)
{
    PARS_STATUS *ps = &cmop->cmo_pars_status;
    /* The open update file stays the deal's (cmo_cdu_file) until the walk
    ** through the update files releases it. */
    if (!cmop->cmo_from_memory && ps->cmo_pars_dealfp != cmop->cmo_cdu_file) cmo_norvafile_free(cmop, &ps->cmo_pars_dealfp);
    ps->cmo_pars_dealfp = nullptr;
}

void set_balloon_flag(CMO *cmop)
{
    if (cmop->cmo_pool_deal_type <= 1 || cmop->cmo_has_balloon_collat) return;
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp)
        if (pip->pi_balloon > 0 && pip->pi_factors[0] > 0) {
            cmop->cmo_has_balloon_collat = 1;
            return;
        }
}

/* Step 6: the deal's handle refers to the top deal's handle (a child's) and
** carries a fresh copy of the deal name. */
void name_the_handle(CMO *cmop)
{
    QELM *q = cmop->cmo_assoc_qelmp;
    if (!q) return;
    /* The top deal's own handle has no such link. */
    const CMO *top = cmop->cmo_where_is_matriarch;
    q->qelm_topmost_qelmp = top && top != cmop ? top->cmo_assoc_qelmp : nullptr;
    keep_text(cmop, &q->qelm_dealname, cmop->cmo_dealname);
}

/* Step 12: a top deal's environment lists its exchange-rate files once:
** CURRENCY.IDL of the deal directory, then the host's further files. */
void exchange_rate_files(CMO *cmop)
{
    if (!is_top(cmop)) return;
    CMOENV *envp = cm_cmoenvp(cmop);
    if (envp && !envp->cmoenv_currency_list) cm_setup_currency_files(cmop, envp);
}

/* Step 42: the exchange-rate files are closed at the end of a top deal's load. */
void close_exchange_rate_files(CMO *cmop)
{
    const CMOENV *envp = cm_cmoenvp(cmop);
    for (CURRENCY_FILE *cfp = envp ? static_cast<CURRENCY_FILE *>(envp->cmoenv_currency_list) : nullptr; cfp;
         cfp = cfp->currfile_next)
        if (cfp->currfile_dpp) dp_close_datapipe(&cfp->currfile_dpp);
}

/* Steps 19 to 21: the child deals, on threads for a top deal with references. */
void child_deals(CMO *cmop)
{
    CmDealDriveSvc &svc = cm_deal_drive_svc();
    const bool threads = is_top(cmop) && svc.count_dealrefs(cmop) > 0 && svc.thread_qelm_deal_init(cmop);
    cmop->cmo_used_threads = threads ? 1 : 0;
    cm_run_trapped(
        cmop, [&] { svc.pars_all_dealref(cmop); },
        [&] {
            if (threads) svc.thread_qelm_deal_fini(cmop);
        });
    if (threads) svc.thread_qelm_deal_fini(cmop);
}

/* Step 22: rings of deals backing each other are broken. */
void resolve_rings(CMO *cmop)
{
    if (cmop->cmo_ring_status == 0) return;
    cm_resolve_recursive_rings(cmop);
}

void first_block_as_surplus(CMO *cmop)
{
    if (cmop->cmo_surplus_blockno || cmop->cmo_ntranches < 1 || !cmop->cmo_vtranches) return;
    const TRANCHE *trp = cmop->cmo_vtranches[1];
    if (!trp || !trp->t_block_list) return;
    const int n = trp->t_block_list->trblk_blockno;
    if (n < 1 || n > cmop->cmo_nblocks || !cmop->cmo_vblocks || !cmop->cmo_vblocks[n]) cm_block_errdieno(cmop, n);
    cmop->cmo_surplus_blockno = n;
}

void balances_and_coupons(CMO *cmop)
{
    CmDealDriveSvc &svc = cm_deal_drive_svc();
    svc.calc_bals(cmop, 8, 1);
    svc.clamp_floaters(cmop, 1);
    svc.post_pars_eval_couponexprs(cmop, 0);
    svc.fix_0bal_notional_with(cmop);
    svc.calc_bals(cmop, 10, 1);
    if (cmop->cmo_has_deal_notional) svc.calc_bals(cmop, 8, 32);
    if (cmop->cmo_n_display_order_names > 0) svc.pars_process_define_tranche_display_order(cmop);
}

void excess_capacity_check(CMO *cmop)
{
    /* Needs the EXCESS_CAPACITY variable of the payment engine; its deals
    ** declare it, and the comparison is the engine's. */
    if (!is_top(cmop) || !cmop->cmo_has_cdu) return;
    if (cmop->cmo_deal_mode != 0 && cmop->cmo_deal_mode != 5) return;
    if (!cmop->cmo_make_collat_tranche || cmop->cmo_altercollatp->altc_prepricing_reremic) return;
    CmoCheck check(cmop, cm_check_level(cmop, CM_ERRLEVEL_EXTENDED));
    if (!check.active()) return;
    CmDealDriveSvc &svc = cm_deal_drive_svc();
    const double orig = svc.get_excess_capacity(cmop, 1);
    const double now = svc.get_excess_capacity(cmop, 4);
    if (orig - now > cmop->cmo_tolerance_default[16] || now - orig > cmop->cmo_tolerance_default[16]) {
        char msg[200];
        snprintf(msg, sizeof msg, "Value of ORIG_EXCESS_CAPACITY (%f) does not match EXCESS_CAPACITY (%f) at pricing", orig, now);
        cm_errdie(cmop, CM_ERRLEVEL_EXTENDED, nullptr, msg, "", "");
    }
}

void earlier_update_files(CMO *cmop)
{
    CmDealDriveSvc &svc = cm_deal_drive_svc();
    while (svc.parse_next_cdu_file(cmop)) {
        if (cmop->cmo_paiddown_date > 0 && cmop->cmo_paiddown_date < cmop->cmo_pars_cdu_date) {
            cm_reset_triggers_for_update(cmop);
            svc.simulate_paiddown_cdu(cmop);
        } else if (cmop->cmo_cdu_save2_date && cmop->cmo_pars_cdu_date == cmop->cmo_cdu_save2_date) {
            svc.save_restore_cdu_info(cmop, 0, 2);
        } else {
            cm_reset_triggers_for_update(cmop);
            svc.pars_cdu(cmop, 0);
        }
    }
    close_deal_file(cmop);
    svc.free_v_cdu_sup_infos(cmop);
}

void top_deal_end(CMO *cmop)
{
    CmDealDriveSvc &svc = cm_deal_drive_svc();
    svc.free_unused_ch_cmops(cmop);
    close_exchange_rate_files(cmop);
    svc.handle_pass_thru_reremic_etc(cmop);
    const CMOENV *envp = cm_cmoenvp(cmop);
    if (envp && !envp->cmoenv_xenv_shared) svc.free_xenv_v_idx_files(cmop);
    /* The HPC and HDC speed units of reverse-mortgage deals need the two
    ** built-in curves in the top deal. */
    for (const CMO *d = cmop; d; d = d->cmo_next_tree_cmop)
        if (d->cmo_has_reverse_mortgages)
            cm_not_yet_supported(cmop, "cm_deal_drive", "the HPC and HDC curves of reverse-mortgage deals");
    cm_calc_dealtree_sublevels(cmop);
    svc.maybe_recalc_child_credit_support(cmop);
}

void keep_counts_as_parsed(CMO *cmop)
{
    cmop->cmo_ntranches_as_parsed = cmop->cmo_ntranches;
    cmop->cmo_nblocks_as_parsed = cmop->cmo_nblocks;
    cmop->cmo_nclasses_as_parsed = cmop->cmo_nclasses;
}

/* The driver's steps after the names, under its trap. */
int drive(CMO *cmop)
{
    CmDealDriveSvc &svc = cm_deal_drive_svc();
    svc.init_cmosymbl(cmop);                                            /* 3 */
    MACRO *mp = cm_get_macro_by_name(cmop, "#VERCOMP", 1);              /* 4 */
    cmo_setup_macro(cmop, mp, 3, 8, nullptr, nullptr);
    cm_set_macro_contents(cmop, mp, 0, nullptr);
    if (!cmop->cmo_dealname) fatal(cmop, "NULL string passed as deal name to qelm_deal ");   /* 5 */
    if (cmop->cmo_parent_cmop) cm_refuse_unsafe_deal_filename(cmop, cmop->cmo_dealname, "child deal");
    cmop->cmo_category = 255;
    const std::string file = cm_formulate_deal_name(cmop, 1);
    if (cmop->cmo_parent_cmop) cm_refuse_unsafe_deal_filename(cmop, file.c_str(), "child deal");
    name_the_handle(cmop);                                              /* 6 */
    if (!open_base_file(cmop, file.c_str())) return 1;                 /* 7, 8 */
    cm_initialize_rdrec_from_body(cmop);                                /* 9 */
    cmop->cmo_pars_status.cmo_pars_upcase = 1;
    set_defaults(cmop);                                                 /* 10 */
    declare_closing_sched_vars(cmop);                                   /* 11 */
    exchange_rate_files(cmop);                                          /* 12 */
    required_loandata(cmop);                                            /* 13 */
    svc.pars_cdi(cmop, file.c_str());                                   /* 14 */
    close_deal_file(cmop);
    cm_update_expmiscvals(cmop, 1); /* the CDI values of expense MISCVALs */
    if (cmop->cmo_closing_sched_case_12) {                              /* 15 */
        const int64_t d = cm_get_vodoziz_cdu_date(cmop);
        if (d > 0) svc.apply_block_origbal_reduced_to(cmop, d, 2);
    }
    if (cmop->cmo_has_cdu) {                                            /* 16 */
        /* Each update reports the trigger values afresh. */
        cm_reset_triggers_for_update(cmop);
        if (svc.should_simulate_paiddown_cdu(cmop, cmop->cmo_pars_cdu_date))
            svc.simulate_paiddown_cdu(cmop);
        else
            svc.pars_cdu(cmop, 1);
        close_deal_file(cmop);
    }
    cm_free_qbuff(cmop, &cmop->cmo_pars_status.cmo_pars_qbuffp);        /* 17 */
    set_balloon_flag(cmop);                                             /* 18 */
    child_deals(cmop);                                                  /* 19-21 */
    if (is_top(cmop)) {                                                 /* 22 */
        resolve_rings(cmop);
        cm_calc_dealtree_sublevels(cmop);
        if (cmop->cmo_accept_currency == 2) cmo_get_currency(cmop, nullptr, "READ ALL", 1, 1);
    }
    svc.refresh_class_trees(cmop, 0, 3);                                /* 23 */
    svc.validate_rules(cmop);
    if (is_top(cmop) && cmop->cmo_alterusep && cmop->cmo_alterusep->altu_run_taxable_cf) svc.validate_taxinfo(cmop);
    if (!cmop->cmo_mpip && !cmop->cmo_poolworker_origp) fatal(cmop, "No collateral (pools) information.");   /* 24 */
    if (cmop->cmo_generic_input) cm_not_yet_supported(cmop, "cm_deal_drive: generic instrument input strings");   /* 25 */
    svc.setup_idx_info(cmop);                                           /* 26 */
    svc.fill_cmih_vals(cmop);
    const int info_only = svc.dealportstr_decode(cmop, cmop->cmo_portstr);
    {                                                                   /* 27 */
        CmoCheck check(cmop, 999);
        if (check.active() && info_only &&
            ((cmop->cmo_modeling_notes && *cmop->cmo_modeling_notes) ||
             (cmop->cmo_portstr && strlen(cmop->cmo_portstr) > 11))) {
            char msg[300];
            snprintf(msg, sizeof msg, "Deal %.200s is INFO_ONLY, but with meaningful modeling_notes/portfolio_str", cmop->cmo_dealname);
            cm_errdie(cmop, 999, nullptr, msg, "", "");
        }
    }
    svc.pars_process_collat_info(cmop);                                 /* 28 */
    if (cmop->cmo_ntranches < 1) fatal(cmop, "Deal must have at least one tranche ");
    if (cmop->cmo_amendments) svc.apply_deal_amends(cmop);
    first_block_as_surplus(cmop);                                       /* 29 */
    balances_and_coupons(cmop);                                         /* 30 */
    if (cmop->cmo_credit_reinvest_collected)                            /* 31 */
        cm_not_yet_supported(cmop, "cm_deal_drive: credit enhancements reinvested AS_COLLECTION");
    if (cmop->cmo_nhedges > 0) cm_not_yet_supported(cmop, "cm_deal_drive: hedge legs");   /* 32 */
    if ((cmop->cmo_orig_notional_bits & 0x02)) svc.calc_tranche_orig_notional_bals(cmop);   /* 33 */
    excess_capacity_check(cmop);                                        /* 34 */
    if (cmop->cmo_nclasses > 0) svc.attach_groups_to_classes(cmop);     /* 35 */
    if (cmop->cmo_has_cdu && cmop->cmo_has_cdu_startbal)               /* 36 */
        cm_not_yet_supported(cmop, "cm_deal_drive: start balances by expression");
    svc.validate_parser_did_senior_classno(cmop);                       /* 37 */
    svc.validate_class_tree(cmop);
    svc.setup_block_xrs_groupno(cmop);
    if (cmop->cmo_exchanges) cm_not_yet_supported(cmop, "cm_deal_drive: exchange definitions");   /* 38 */
    svc.build_credit_model(cmop);                                       /* 39 */
    earlier_update_files(cmop);                                         /* 40 */
    svc.pars_process_deal_info(cmop);                                   /* 41 */
    svc.refresh_t_no_writedown(cmop);
    svc.validate_portfolio_string(cmop);
    if (is_top(cmop)) top_deal_end(cmop);                               /* 42 */
    if (cmop->cmo_has_master_service_fee && !cmop->cmo_mpip) {          /* 43 */
        CmoCheck check(cmop, cm_check_level(cmop, CM_ERRLEVEL_EXTENDED));
        if (check.active())
            cm_errdie(cmop, CM_ERRLEVEL_EXTENDED, nullptr,
                      "Pure re-remic deals should use EXPENSE tranche to model fees.  The MASTER_SERVICE_FEE is not applicable for re-remics", "", "");
    }
    /* 44: the deal record keeps no vector indexed by block and class
    ** numbers together (the payment engine sizes its own at cm_payinit),
    ** so there is nothing to grow. */
    svc.payinit(cmop, 0);                                               /* 45 */
    svc.calc_credit_support_at_parse(cmop);
    if (cmop->cmo_uses_cdotests && cmop->cmo_ncdotest_names > 10) svc.calc_cdotest(cmop);
    if (cmop->cmo_end_of_parse_constants)                               /* 46 */
        cm_not_yet_supported(cmop, "cm_deal_drive: define variables evaluated at the end of the parse");
    if (is_top(cmop) && cmop->cmo_has_balance_target) {                 /* 47 */
        CmoCheck check(cmop, cm_check_level(cmop, CM_ERRLEVEL_EXTENDED));
        if (check.active()) cm_not_yet_supported(cmop, "cm_deal_drive: group balance targets");
    }
    keep_counts_as_parsed(cmop);                                        /* 48 */
    /* 49: the deal record keeps no string table of its own, so a child
    ** deal has none to give up for the top deal's. */
    if (cmop->cmo_child_thlock_held) {                                  /* 50 */
        norva_thlock_release_qa(cmop, &cmop->cmo_child_thlock);
        cmop->cmo_child_thlock_held = 0;
    }
    if (svc.thread_init_poolscf_parse(cmop)) {
        svc.pars_all_dealref(cmop);
        svc.thread_fini_poolscf_parse(cmop);
        svc.thread_updt_poolscf_parse(cmop);
    }
    svc.set_group_skip_calc_cfs(cmop, 1);                               /* 51 */
    cm_deal_close(cmop);
    cmop->cmo_pars_status.cmo_pars_state = CMO_PARS_LOADED;
    return 0;
}

} // namespace

int cm_deal_drive(CMO *cmop)
{
    if (!cmop) cm_dead_errdie("CM_DEAL_DRIVE: Null CMOP");
    if (!cmop->cmo_altercollatp) fatal(cmop, "CM_DEAL_DRIVE: Null cmo_altercollatp");   /* 2 */
    if (!cmop->cmo_alteroptp) fatal(cmop, "CM_DEAL_DRIVE: Null cmo_alteroptp");
    CmoTrap trap(cmop);                                                 /* 1 */
    int rc = 0;
    try {
        rc = drive(cmop);
        trap.end();
    } catch (const norva::CmoJump &j) {
        trap.restore();
        if (j.jmpcode == norva::JUMP_PARSE_ERROR) return 1;
        trap.pass_on(j);
    }
    return rc;
}

/* ---- The deal tree's levels ---- */

namespace {

/* The current balance of a child's collateral line. */
double line_balance(const POOL_INFO *pip)
{
    if (pip->pi_origbal == 0.0 && pip->pi_category != 9) return pip->pi_factors[0];
    return pip->pi_factors[0] * pip->pi_origbal;
}

/* The parent's pool that the child backs: the entry's first, else the
** first of the parent's main list. */
POOL_INFO *pool_backed_by(CMO *parentp, const DEALREF *refp, const CMO *childp)
{
    for (int i = 0; i < DEALREF_N_PARENT_PIPS && refp && refp->dr_parent_pips[i]; ++i)
        if (refp->dr_parent_pips[i]->pi_cmop == childp) return refp->dr_parent_pips[i];
    for (POOL_INFO *pip = parentp->cmo_mpip; pip; pip = pip->pi_nextp)
        if (pip->pi_cmop == childp) return pip;
    return nullptr;
}

} // namespace

void cm_calc_deal_sublevel(CMO *cmop, STRV **nextp)
{
    for (DEALREF *r = cmop->cmo_dealrefp; r; r = r->dr_next) {
        CMO *childp = r->dr_child;
        if (r->dr_inactive || !childp || childp->cmo_sublevel != 0) continue;
        childp->cmo_sublevel = cmop->cmo_sublevel + 1;
        childp->cmo_parent_cmop = cmop;
        if (POOL_INFO *pip = pool_backed_by(cmop, r, childp)) childp->cmo_up_pip = pip;
        if (!*nextp) *nextp = norvasys_strv_init(10, &cmop->cmo_sys);
        norvasys_strv_add(*nextp, childp, &cmop->cmo_sys);
    }
}

void cm_calc_dealtree_sublevels(CMO *cmop)
{
    if (!cmop) return;
    CMO *top = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    for (CMO *d = top; d; d = d->cmo_next_tree_cmop) d->cmo_sublevel = 0;
    cmop->cmo_sublevel = 1;
    STRV *level = norvasys_strv_init(10, &cmop->cmo_sys);
    norvasys_strv_add(level, cmop, &cmop->cmo_sys);
    while (level && level->strv_n > 0) {
        STRV *next = nullptr;
        for (int i = 0; i < level->strv_n; ++i) cm_calc_deal_sublevel((CMO *)level->strv_v[i], &next);
        norvasys_strv_free(&level, &cmop->cmo_sys);
        level = next;
    }
    if (level) norvasys_strv_free(&level, &cmop->cmo_sys);
}

double cm_contrib_to_matriarch(CMO *cmop)
{
    double share = 1.0;
    for (CMO *d = cmop; d && d->cmo_up_pip && d->cmo_parent_cmop; d = d->cmo_parent_cmop) {
        CMO *parentp = d->cmo_parent_cmop;
        const double num = line_balance(d->cmo_up_pip);
        /* The parent's collateral balance stands for its group-0 pool. */
        const double den = parentp->cmo_parent_cmop ? cm_groupp_or_die(parentp, 0)->group_collat_bal : 1.0;
        share *= num / den;
    }
    return share;
}
