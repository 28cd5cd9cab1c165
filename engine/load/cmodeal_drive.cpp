/*
** The loading driver of a deal: the fixed order in which a deal record
** becomes a loaded deal. Every service it calls goes through the table of
** cmodeal_drive_svc.h, so that tests can watch the order.
**
** What the services refuse raises there ("... not yet supported"); the
** driver itself refuses only the generic-instrument input string, whose
** collateral builder is not there yet.
*/
#include <cstring>
#include <string>
#include <vector>

#include "engine/load/cmodeal_drive_svc.h"
#include "engine/lang/cmodeclare.h"
#include "engine/load/cmodealref.h"
#include "engine/load/cmounlink.h"
#include "engine/records/cmoexpense.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/lang/cmodefine.h"
#include "engine/collat/cmocollat.h"
#include "engine/load/cmoload.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/load/cmorectype.h"
#include "engine/records/cmotolerance.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmotrigger.h"
#include "engine/records/cmoentity_name.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/records/classes/cmoi_exchange.h"
#include "engine/reftab/cmocurrency.h"
#include "engine/runtime/cmohost_hooks.h"
#include "engine/api/cmoi_colledit.h"
#include "recfile/datapipe.h"
#include "engine/lang/cmodeal_forms.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoteardown.h"
#include "engine/runtime/cmoutil.h"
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

void whole_loan_interest(CMO *cmop);
void reverse_mortgage_curves(CMO *cmop);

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

/* The deal's handle refers to the top deal's handle (a child's) and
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

/* A top deal's environment lists its exchange-rate files once:
** CURRENCY.IDL of the deal directory, then the host's further files. */
void exchange_rate_files(CMO *cmop)
{
    if (!is_top(cmop)) return;
    CMOENV *envp = cm_cmoenvp(cmop);
    if (envp && !envp->cmoenv_currency_list) cm_setup_currency_files(cmop, envp);
}

/* The exchange-rate files are closed at the end of a top deal's load. */
void close_exchange_rate_files(CMO *cmop)
{
    const CMOENV *envp = cm_cmoenvp(cmop);
    for (CURRENCY_FILE *cfp = envp ? static_cast<CURRENCY_FILE *>(envp->cmoenv_currency_list) : nullptr; cfp;
         cfp = cfp->currfile_next)
        if (cfp->currfile_dpp) dp_close_datapipe(&cfp->currfile_dpp);
}

/* The second deal thlock, held from the end of the child-deal passes. */
void release_child_thlock(CMO *cmop)
{
    if (!cmop->cmo_child_thlock_held) return;
    norva_thlock_release_qa(cmop, &cmop->cmo_child_thlock);
    cmop->cmo_child_thlock_held = 0;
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
            if (!threads) return;
            release_child_thlock(cmop);
            svc.thread_qelm_deal_fini(cmop);
        });
    if (threads) {
        release_child_thlock(cmop);
        svc.thread_qelm_deal_fini(cmop);
    }
}

/* A generic instrument's collateral: the pool its input string makes
** (one collateral line of the deal, read through the deal's handle) takes
** the place of the deal's collateral. A string that makes nothing is the
** caller's error, unless the deal checks nothing; the collateral is then
** empty. */
void generic_instrument_collat(CMO *cmop)
{
    const char *made_msg = nullptr;
    auto *listp = static_cast<POOL_INFO *>(cm_host_calls(cmop)->cmohost_make_struct(
        cmop->cmo_assoc_qelmp, QELMMS_POOL_INFO, cmop->cmo_generic_input, &made_msg));
    if (!listp && cm_cmoerrp(cmop)->cmoerr_errchk_level >= 0) {
        const char *req = cmop->cmo_requested_text ? cmop->cmo_requested_text : "";
        const std::string msg =
            made_msg && *made_msg
                ? cmopars_fmt("ERROR in Generic Instrument Input string:\n %s\n\n%s\n", req, made_msg)
                : cmopars_fmt("ERROR in Generic Instrument Input string:\n %s\n", req);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
    }
    cmoi_replace_coll_list(cmop, listp, 1, 1);
}

/* Rings of deals backing each other are broken. */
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

/* A tranche whose coupon can move during the run (a block that floats once
** the loader has clamped what it clamps, or a block with a coupon formula
** or more than one stage) has its coupon mark: its optimal coupon of a
** period is the one the period's interest and balance imply, where a
** tranche on one fixed coupon answers with its current coupon. */
void tranche_coupon_marks(CMO *cmop)
{
    for (int t = 0; t <= cmop->cmo_ntranches; t++) {
        TRANCHE *trp = cmop->cmo_vtranches ? cmop->cmo_vtranches[t] : nullptr;
        if (!trp) continue;
        bool moves = false;
        for (const BLOCK_REF *e = trp->t_block_list; e && !moves; e = e->trblk_next) {
            const int n = e->trblk_blockno;
            const BLOCK *bp = e->trblk_blkp ? e->trblk_blkp
                              : (n >= 1 && n <= cmop->cmo_nblocks && cmop->cmo_vblocks) ? cmop->cmo_vblocks[n]
                                                                                        : nullptr;
            if (!bp) continue;
            moves = bp->pb_is_floater != 0 || bp->pb_stage.stage_nextp != nullptr;
            for (const BLOCK_STAGE *sp = &bp->pb_stage; sp && !moves; sp = sp->stage_nextp)
                moves = sp->stage_coupon_exprp != nullptr;
        }
        trp->t_coupon_mark = moves ? 1 : 0;
    }
}

void balances_and_coupons(CMO *cmop)
{
    CmDealDriveSvc &svc = cm_deal_drive_svc();
    svc.calc_bals(cmop, 8, 1);
    whole_loan_interest(cmop);
    svc.clamp_floaters(cmop, 1);
    svc.post_pars_eval_couponexprs(cmop, 0);
    svc.fix_0bal_notional_with(cmop);
    svc.calc_bals(cmop, 10, 1);
    if (cmop->cmo_has_deal_notional) svc.calc_bals(cmop, 8, 32);
    if (cmop->cmo_n_display_order_names > 0) svc.pars_process_define_tranche_display_order(cmop);
}

/* A top deal declaring EXCESS_CAPACITY, read at issue with a
** usable update file and its whole collateral, starts at ORIG_EXCESS_CAPACITY. */
void excess_capacity_check(CMO *cmop, int info_only)
{
    if (!is_top(cmop) || !(cmop->cmo_coll_need_bits & 32) || !cmop->cmo_has_cdu) return;
    if (cmop->cmo_deal_mode != 0 && cmop->cmo_deal_mode != 5) return;
    if (cmop->cmo_children_not_parsed || info_only) return;
    if (!cmop->cmo_make_collat_tranche || cmop->cmo_altercollatp->altc_prepricing_reremic) return;
    CmoCheck check(cmop, cm_check_level(cmop, CM_ERRLEVEL_EXTENDED));
    if (!check.active()) return;
    CmDealDriveSvc &svc = cm_deal_drive_svc();
    const double orig = svc.get_excess_capacity(cmop, 1);
    const double now = svc.get_excess_capacity(cmop, 4);
    const double tol = cm_deal_tolerance_val(cmop, TOL_ORIG_EXCESS_CAPACITY);
    if (orig - now > tol || now - orig > tol) {
        char msg[200];
        snprintf(msg, sizeof msg, "Value of ORIG_EXCESS_CAPACITY (%f) does not match EXCESS_CAPACITY (%f) at pricing", orig, now);
        cm_errdie(cmop, CM_ERRLEVEL_EXTENDED, nullptr, msg, "", "");
    }
}

void earlier_update_files(CMO *cmop)
{
    CmDealDriveSvc &svc = cm_deal_drive_svc();
    while (svc.parse_next_cdu_file(cmop)) {
        /* The months after the pay-down have no update file of their own;
        ** the walk's month is the one it has just moved to. */
        const int64_t pd = cmop->cmo_paid_down_cdu_date;
        if (pd > 0 && pd < cmop->cmo_current_cdu_date) {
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
    if (cmop->cmo_used_threads)
        for (CMO *d = cmop->cmo_next_tree_cmop; d; d = d->cmo_next_tree_cmop) svc.pars_addl_megas(d->cmo_parent_cmop, d, 0);
    /* The deals' exchange-rate entries are filed as their records are read
    ** (CURR_EXCHANGE_RATE), so none is left to update here. */
    for (CMO *d = cmop->cmo_next_tree_cmop; d; d = d->cmo_next_tree_cmop) svc.fill_deal_extended_index_info(d);
    close_exchange_rate_files(cmop);
    svc.handle_pass_thru_reremic_etc(cmop);
    const CMOENV *envp = cm_cmoenvp(cmop);
    if (envp && !envp->cmoenv_xenv_shared) svc.free_xenv_v_idx_files(cmop);
    reverse_mortgage_curves(cmop);
    cm_calc_dealtree_sublevels(cmop);
    svc.maybe_recalc_child_credit_support(cmop);
}


/* A whole-loan deal pays interest by class as a rule paying
** INTEREST with CLASS would mark it, coupon-rules flag included. A deal
** whose rules pay the coupons leaves the bonds' interest of each period
** to them: it is not drawn from the collection account before the rules. */
void whole_loan_interest(CMO *cmop)
{
    if (cmop->cmo_wl_marker) cmop->cmo_has_class_interest_pay = cmop->cmo_rules_pay_coupons = 1;
    cmop->cmo_int_paid_by_rules = cmop->cmo_rules_pay_coupons;
}

/* A credit enhancement reinvesting AS_COLLECTION into group g
** (entry g + 1) needs a ROOT_LIST root class of which g is a root-listed
** group; without GROUP the entry becomes 1 (the deal's collections). */
void reinvested_credits(CMO *cmop)
{
    if (!cmop->cmo_credit_reinvest_collected) return;
    const CLASS *root = cmop->cmo_root_classp;
    const bool rootlist = root && root->class_distrib_class == 4;
    for (int i = 0; i < cmop->cmo_ncredits; ++i) {
        CREDIT_ENHANCEMENT *credp = cmop->cmo_vcredp ? cmop->cmo_vcredp[i] : nullptr;
        if (!credp) continue;
        const int entry = credp->cred_reinvest_groupno;
        const char *name = credp->cred_full_name ? credp->cred_full_name : cm_longname(credp->cred_name);
        if (entry >= 2) {
            const int g = entry - 1;
            bool listed = false;
            if (rootlist) {
                if (cmop->cmo_root_group_kind == ROOT_GROUP_ROOT_LIST) {
                    const GROUP *gp = cm_groupp_or_die(cmop, g);
                    const GROUP *rg = cmop->cmo_root_groupp;
                    listed = gp->group_nmembers > 0 && gp->group_members && rg && gp->group_members[0] == rg->group_no;
                } else {
                    listed = g <= root->class_n_subclasses;
                }
            }
            if (!listed) {
                char msg[400];
                snprintf(msg, sizeof msg, "ECE %s REINVEST_AT AS_COLLECTION group %d is not a ROOT_LIST group", name, g);
                fatal(cmop, msg);
            }
        } else if (entry < 0 && rootlist) {
            {
                CmoCheck check(cmop, cm_check_level(cmop, CM_ERRLEVEL_EXTENDED));
                if (check.active()) {
                    char msg[400];
                    snprintf(msg, sizeof msg, "ECE %s REINVEST_AT AS_COLLECTION need explict GROUP keyword for ROOT_LIST deal", name);
                    cm_errdie(cmop, CM_ERRLEVEL_EXTENDED, nullptr, msg, "", "");
                }
            }
            credp->cred_reinvest_groupno = 1;
        }
    }
}

/* A hedge paying and receiving whose legs carry neither the
** negative-payment mark nor the mark 8 gets the negative-payment mark on
** every leg, as the hedge record gives it with its keyword. */
void hedge_leg_marks(CMO *cmop)
{
    for (HEDGE *hp = cmop->cmo_first_hedgep; hp; hp = hp->hedge_next) {
        bool marked = false, pays = false, receives = false;
        for (const HEDGE_LEG *lp = hp->hedge_legs; lp; lp = lp->hleg_next) {
            if (lp->hleg_flags & (4 | 8)) marked = true;
            if (lp->hleg_whopay == 1) pays = true;
            if (lp->hleg_whopay == 2) receives = true;
        }
        if (marked || !pays || !receives) continue;
        for (HEDGE_LEG *lp = hp->hedge_legs; lp; lp = lp->hleg_next) lp->hleg_flags |= HLEG_NEG_OPTPMT_TO_OPPOSITE;
    }
}

/* The block factor an update gives as STARTBAL_EXPR, to be evaluated. */
constexpr double kStartbalExprFactor = 1.234e-22;

/* Start balances given by expression once the update is read. */
void start_balances_by_expression(CMO *cmop)
{
    if (!cmop->cmo_has_cdu || !cmop->cmo_has_cdu_startbal) return;
    for (int n = 1; n <= cmop->cmo_nblocks; ++n) {
        BLOCK *blkp = cmop->cmo_vblocks ? cmop->cmo_vblocks[n] : nullptr;
        if (!blkp || !(blkp->pb_factor == kStartbalExprFactor || blkp->pb_cdu_startbal_override)) continue;
        if (!blkp->pb_cdu_startbal_toptkn) fatal(cmop, "pb_cdu_startbal_toptkn unexpectedly missing");
        double v = cm_eval_expr(cmop, blkp->pb_cdu_startbal_toptkn);
        if (blkp->pb_origbal >= 0.0005) v /= blkp->pb_origbal;
        blkp->pb_factor = blkp->pb_cdu_factor = v;
    }
}

/* The exchange vector: the deal's exchanges but REFI ones, in
** list order, then the exchanges of the classes other than the root that
** have one, NULL-terminated. */
void exchange_vector(CMO *cmop)
{
    std::vector<EXCHANGE *> v;
    for (EXCHANGE *egp = cmop->cmo_exchanges; egp; egp = egp->eg_next)
        if (egp->eg_type != EXCHANGE_TYPE_REFI) v.push_back(egp);
    for (CLASS *cp = cmop->cmo_first_classp; cp; cp = cp->class_nextp)
        if (cp != cmop->cmo_root_classp)
            if (EXCHANGE *egp = cm_get_exchange_from_combine_class(cmop, cp)) v.push_back(egp);
    if (cmop->cmo_v_exchanges) norvasys_free(cmop->cmo_v_exchanges, 0, &cmop->cmo_sys, nullptr);
    cmop->cmo_v_exchanges = nullptr;
    if (v.empty()) return;
    v.push_back(nullptr);
    cmop->cmo_v_exchanges =
        (EXCHANGE **)norvasys_sizemalloc_exact((int64_t)(v.size() * sizeof(EXCHANGE *)), &cmop->cmo_sys, nullptr);
    memcpy(cmop->cmo_v_exchanges, v.data(), v.size() * sizeof(EXCHANGE *));
}

/* A deal whose collateral is child deals only pays its fees
** through expense tranches. */
void master_fee_check(CMO *cmop)
{
    const CMO *top = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    if (!top->cmo_has_master_service_fee) return;
    for (const POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp)
        if (!pip->pi_cmop) return;
    CmoCheck check(cmop, cm_check_level(cmop, CM_ERRLEVEL_EXTENDED));
    if (check.active())
        cm_errdie(cmop, CM_ERRLEVEL_EXTENDED, nullptr,
                  "Pure re-remic deals should use EXPENSE tranche to model fees.  The MASTER_SERVICE_FEE is not applicable for re-remics", "", "");
}

/* CONSTANT END_OF_PARSE and EXPORT #vars take their values at the
** latest update's date. */
void end_of_parse_values(CMO *cmop)
{
    if (!cmop->cmo_end_of_parse_constants && !cmop->cmo_has_export) return;
    const int64_t date0 = cmop->cmo_curdate;
    const int32_t per0 = cmop->cmo_curper;
    const int64_t date = cmop->cmo_latest_cdu_date;
    auto restore = [&] {
        cmop->cmo_curdate = date0;
        cmop->cmo_curper = per0;
    };
    cm_run_trapped(
        cmop,
        [&] {
            cmop->cmo_curdate = date;
            cmop->cmo_curper = cm_deal_paydate_to_curper(cmop, date);
            for (DEFINEVAR *dvp = cmop->cmo_first_definevarp; dvp; dvp = dvp->dv_next) {
                if (!dvp->dv_formula) continue;
                SYMVAR_INFO *ep = cm_symvar_entry(cmop, dvp->dv_varno);
                if (dvp->dv_kind == DV_KIND_CONSTANT && dvp->dv_eval_mode == 1) {
                    const double v = cm_eval_expr(cmop, dvp->dv_formula);
                    free_expr_unlink(dvp->dv_formula);
                    dvp->dv_formula = nullptr;
                    dvp->dv_const_value = v;
                    if (ep) ep->symvar_value = ep->symvar_init_value = v;
                } else if (dvp->dv_kind == DV_KIND_EXPORT && cm_fill_export_val_for_cdu(cmop, dvp, date, -1e20) == 0.0) {
                    const double v = cm_eval_expr(cmop, dvp->dv_formula);
                    cm_fill_export_val_for_cdu(cmop, dvp, date, v);
                    if (ep) ep->symvar_value = ep->symvar_init_value = ep->symvar_cdu_value = v;
                }
            }
        },
        restore);
    restore();
}

/* Every group with a balance target starts at it. */
void balance_target_check(CMO *cmop)
{
    if (!is_top(cmop) || !cmop->cmo_has_balance_target) return;
    const int backed = cmop->cmo_has_child_backed_collat;
    if (!(backed == 0 || (backed == 1 && cmop->cmo_pars_topdeal_only != 1))) return;
    CmoCheck check(cmop, cm_check_level(cmop, CM_ERRLEVEL_EXTENDED));
    if (!check.active()) return;
    const double tol = cm_deal_tolerance_val(cmop, TOL_GROUP_BALANCE_TARGET);
    for (int g = 0; g <= cmop->cmo_max_groupno; ++g) {
        GROUP *gp = cmop->cmo_vgroupp ? cmop->cmo_vgroupp[g] : nullptr;
        if (!gp || !gp->group_balance_target) continue;
        const double target = cm_eval_expr(cmop, gp->group_balance_target);
        const double bal = gp->group_collat_bal;
        if (bal - target > tol || target - bal > tol) {
            char msg[600];
            snprintf(msg, sizeof msg, "%s balance (%.2f) does not match target (%.2f)",
                     cm_entity_name(cmop, CMO_ENTITY_GROUP, g), bal, target);
            cm_errdie(cmop, CM_ERRLEVEL_EXTENDED, nullptr, msg, "", "");
        }
    }
}

/* The top deal holds the HPC and HDC curves when some deal of its
** tree has reverse-mortgage loans. */
void reverse_mortgage_curves(CMO *cmop)
{
    bool any = false;
    for (const CMO *d = cmop; d && !any; d = d->cmo_next_tree_cmop) any = d->cmo_has_reverse_mortgages;
    if (!any) return;
    for (int k = 0; k < 2; ++k) {
        if (cmop->cmo_builtin_ppcp[k]) continue;
        PPC *ppcp = (PPC *)norvasys_sizemalloc_exact(sizeof(PPC), &cmop->cmo_sys, nullptr);
        cmop->cmo_builtin_ppcp[k] = ppcp; /* the deal's from here on, freed with its tolerances */
        cm_pars_prepay_ppcp(cmop, ppcp, cm_builtin_ppc_texts[k]);
    }
}

void keep_counts_as_parsed(CMO *cmop)
{
    cmop->cmo_ntranches_as_parsed = cmop->cmo_ntranches;
    cmop->cmo_nblocks_as_parsed = cmop->cmo_nblocks;
    cmop->cmo_nclasses_as_parsed = cmop->cmo_nclasses;
    cmop->cmo_max_groupno_as_parsed = cmop->cmo_max_groupno;
    cmop->cmo_nhedges_as_parsed = cmop->cmo_nhedges;
    cmop->cmo_nexpenses_as_parsed = cmop->cmo_nexpenses;
    for (CLASS *cp = cmop->cmo_first_classp; cp; cp = cp->class_nextp) {
        cp->class_n_subclasses_as_parsed = cp->class_n_subclasses;
        cp->class_nblocks_as_parsed = cp->class_nblocks;
    }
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
    if (cmop->cmo_generic_input) generic_instrument_collat(cmop);       /* 25 */
    svc.setup_idx_info(cmop);                                           /* 26 */
    svc.fill_cmih_vals(cmop);
    const int info_only = svc.dealportstr_decode(cmop, cmop->cmo_portstr);
    {                                                                   /* 27 */
        CmoCheck check(cmop, 999);
        if (check.active() && (info_only || cmop->cmo_no_payrules) &&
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
    reinvested_credits(cmop);                                           /* 31 */
    hedge_leg_marks(cmop);                                              /* 32 */
    if ((cmop->cmo_orig_notional_bits & 0x02)) svc.calc_tranche_orig_notional_bals(cmop);   /* 33 */
    excess_capacity_check(cmop, info_only);                             /* 34 */
    if (cmop->cmo_nclasses > 0) svc.attach_groups_to_classes(cmop);     /* 35 */
    start_balances_by_expression(cmop);                                 /* 36 */
    svc.validate_parser_did_senior_classno(cmop);                       /* 37 */
    svc.validate_class_tree(cmop);
    svc.setup_block_xrs_groupno(cmop);
    exchange_vector(cmop);                                              /* 38 */
    svc.build_credit_model(cmop);                                       /* 39 */
    earlier_update_files(cmop);                                         /* 40 */
    svc.pars_process_deal_info(cmop);                                   /* 41 */
    tranche_coupon_marks(cmop);
    svc.refresh_t_no_writedown(cmop);
    svc.validate_portfolio_string(cmop);
    if (is_top(cmop)) top_deal_end(cmop);                               /* 42 */
    master_fee_check(cmop);                                             /* 43 */
    /* 44: the deal record keeps no vector indexed by block and class
    ** numbers together (the payment engine sizes its own at cm_payinit),
    ** so there is nothing to grow. */
    svc.payinit(cmop, 0);                                               /* 45 */
    svc.calc_credit_support_at_parse(cmop);
    /* The formula tests: the collateral completion computed the built-in ten. */
    if (cmop->cmo_uses_cdotests)
        for (int i = 10; i < cmop->cmo_ncdotest_names; ++i) svc.calc_cdotest(cmop, i);
    end_of_parse_values(cmop);                                          /* 46 */
    balance_target_check(cmop);                                         /* 47 */
    keep_counts_as_parsed(cmop);                                        /* 48 */
    /* 49: the deal record keeps no string table of its own, so a child
    ** deal has none to give up for the top deal's. */
    release_child_thlock(cmop);                                         /* 50 */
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
        release_child_thlock(cmop);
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
        cm_relink_cmo_up_pip(childp, cmop, r);
        /* A pool of the parent's main list outside the entry's slots. */
        if (!childp->cmo_up_pip || childp->cmo_up_pip->pi_cmop != childp)
            if (POOL_INFO *pip = pool_backed_by(cmop, nullptr, childp)) childp->cmo_up_pip = pip;
        /* The child's handle hangs under the parent's, one level deeper. */
        QELM *ch = childp->cmo_assoc_qelmp, *ph = cmop->cmo_assoc_qelmp;
        if (ch && ph && ch != ph) {
            ch->qelm_parent_qelmp = ph;
            ch->qelm_tree_depth = ph->qelm_tree_depth + 1;
            ch->qelm_parent_pip = childp->cmo_up_pip;
        }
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
    /* The two level lists are the walk's own: a raise on the way (a list
    ** that cannot grow) releases them too. */
    STRV *level = nullptr, *next = nullptr;
    struct ListGuard {
        CMO *cmop;
        STRV **listpp;
        ~ListGuard()
        {
            if (*listpp) norvasys_strv_free(listpp, &cmop->cmo_sys);
        }
    } level_guard{cmop, &level}, next_guard{cmop, &next};
    level = norvasys_strv_init(10, &cmop->cmo_sys);
    norvasys_strv_add(level, cmop, &cmop->cmo_sys);
    while (level && level->strv_n > 0) {
        for (int i = 0; i < level->strv_n; ++i) cm_calc_deal_sublevel((CMO *)level->strv_v[i], &next);
        norvasys_strv_free(&level, &cmop->cmo_sys);
        level = next;
        next = nullptr;
    }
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
