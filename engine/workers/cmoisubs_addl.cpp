/*
** The subset groups, tranches and expenses a host adds to a loaded deal.
**
** An added group is a SUBSET group under group 0 whose membership
** expression is the constant 0: pools join it only through the explicit
** entries of their membership cache (cm_add_pip_to_subset_group,
** engine/records/groups/cmomember.h). Added groups live until all added items are
** removed.
**
** A tranche or an expense a host adds (an added super-senior tranche with
** its block and pseudo class under ROOT, or an added subordinate expense)
** is written as deal text and read with the ordinary record readers, so
** that it is indistinguishable from a parsed one; its own rule is read the
** same way and hooked after the waterfall's part that pays its anchor
** expense (SEN_MGT or SUB_MGT). The deal's list of added items
** (cmo_addlx_list) owns each item's rule; the items belong to the deal's
** lists. Everything numbered above the counts the loading kept is added,
** and goes with cm_remove_all_addl_entity.
*/
#include "engine/records/groups/cmomember.h"
#include "engine/workers/cmoisubs_addl.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/collatrun/cmowavg.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/load/cmorecords.h"
#include "engine/records/classes/cmoclasstree.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/groups/cmogrouptree.h"
#include "engine/records/cmoexpense.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmopayrule.h"
#include "engine/rules/cmowtr.h"
#include "engine/records/blocks/cmopars2.h"
#include "engine/records/cmobts.h"
#include "engine/clock/cmotr_hist.h"
#include "engine/accounting/cmoacct_settle.h"
#include "formula/parseval.h"
#include "engine/waterfall/cmorules_addlx.h"
#include "engine/records/classes/cmoi_classdef.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_mem.h"
#include "engine/runtime/cmorelease_hooks.h"

/* ---- Added items: the handle's copy of the deal's counts ---- */

void cm_update_cmo_qelm_after_addl_item_change(CMO *cmop)
{
    make_vblocks(cmop);
    make_vtranches(cmop);
    make_vclasses(cmop, 0);
    QELM *qelmp = cmop->cmo_assoc_qelmp;
    if (!qelmp) return;
    qelmp->qelm_ngroups = cmop->cmo_max_groupno;
    qelmp->qelm_ntranches = cmop->cmo_ntranches;
    qelmp->qelm_nexpenses = cmop->cmo_nexpenses;
    /* The handle's expense list (and its group vector) as the deal now has them. */
    cmo_intranches2(qelmp);
}

/* ---- Added subset groups ---- */

namespace {

[[noreturn]] void raise(CMO *cmop, const char *msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    cm_dead_errdie(msg);
}

/* Balance of a pool as the subset groups count it: the factor alone for a
** pool without original balance (category 9 excepted). */
double pool_balance(const POOL_INFO *pip)
{
    const double f = pip->pi_factors[0];
    if (pip->pi_origbal == 0.0 && pip->pi_category != 9) return f;
    return pip->pi_origbal * f;
}

int new_group(CMO *cmop, const char *name)
{
    /* No name is the empty name: it clashes with the deal's unnamed groups. */
    std::string upper(name ? name : "");
    for (char &c : upper) c = (char)toupper((unsigned char)c);
    if (get_group_int_choice(cmop, upper.c_str()) >= 0 || (name && get_group_int_choice(cmop, name) >= 0))
        raise(cmop, "group name already used");
    char field[CMO_NAME_FIELD_SIZE] = {0};
    if (upper.size() <= CMO_NAME_MAX_LEN)
        snprintf(field, sizeof field, "%s", upper.c_str());
    else if (cm_embed_longname_in_shortname(cmop, field, CMO_NAME_FIELD_SIZE, upper.c_str(), (int)upper.size(), 1))
        raise(cmop, "group name too long");
    const int g = cmop->cmo_max_groupno + 1;
    if (g > cmop->cmo_max_groupno_as_parsed + cmop->cmo_n_addl_groups || g > cmop->cmo_vgroup_alloc)
        raise(cmop, "altu_max_n_addl_groups exceeded");
    GROUP *g0 = cm_groupp_or_die(cmop, 0);
    cmop->cmo_max_groupno = g;
    GROUP *gp = cm_setup_group(cmop, g);
    memcpy(gp->group_name, field, sizeof gp->group_name);
    gp->group_is_pseudo = GROUP_PSEUDO_SUBSET;
    gp->group_subset_exprp = cm_pars_expr_str(cmop, "0");
    if (cmop->cmo_n_subset_groups < 255) cmop->cmo_n_subset_groups++;
    cm_add_subgroup(cmop, g0, gp);
    if (cmop->cmo_pmt_to_pmt_frozen) cmop->cmo_frozen_state_stale = 1;
    return g;
}

/* Deal modes 2 and 3 of the topmost deal keep a group's weighted-average
** pool and the collateral tranche's history as they are. */
bool top_mode_keeps_wavg(const CMO *cmop)
{
    const CMO *top = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    return top->cmo_deal_mode == 2 || top->cmo_deal_mode == 3;
}

/* The collateral tranche's history saved again as of the deal's base
** update month and, when earlier, its settlement update month, with the
** blocks' balance reductions of each month; the update month being read
** and the history position come back after. */
void save_collat_history(CMO *cmop, TRANCHE *trp)
{
    const int64_t saved_date = cmop->cmo_current_cdu_date;
    const int32_t saved_idx = cmop->cmo_hist_last_idx;
    const int64_t base = cmop->cmo_base_cdu_date, other = cmop->cmo_settle_cdu_date;
    try {
        for (int k = 0; k < 2; k++) {
            const int64_t d = k == 0 ? base : other;
            if (d <= 0 || (k == 1 && base > 0 && other >= base)) continue;
            cmop->cmo_current_cdu_date = d;
            cm_apply_block_origbal_reduced_to(cmop, d, PBBR_APPLY_CURRENT);
            cm_save_hist_tr_info(cmop, trp);
        }
    } catch (...) {
        cmop->cmo_current_cdu_date = saved_date;
        cmop->cmo_hist_last_idx = saved_idx;
        throw;
    }
    cmop->cmo_current_cdu_date = saved_date;
    cmop->cmo_hist_last_idx = saved_idx;
}

void fill_handle_tranche(CMO *cmop, TRANCHE *trp);

} // namespace

int cmo_add_addl_subset_group(CMO *cmop, const char *name, int groupno, int is_new, POOL_INFO *const *pools)
{
    TRANCHE *collat_trp = nullptr;
    int g = groupno;
    if (is_new) {
        g = new_group(cmop, name);
    } else {
        GROUP *gp = cm_groupp_or_die(cmop, groupno);
        if (!gp) raise(cmop, "Bad group number");
        if (!cmop->cmo_first_period_run && !top_mode_keeps_wavg(cmop)) cm_free_group_wavg_pip(cmop, gp);
        collat_trp = cm_groupno_to_collat_trp(cmop, groupno);
    }
    for (POOL_INFO *const *pp = pools; pp && *pp; pp++) {
        (*pp)->pi_curbal = pool_balance(*pp);
        cm_add_pip_to_subset_group(cmop, *pp, g, 1);
    }
    /* An existing group's weighted-average pool is rebuilt under the rule
    ** that freed it: outside the first-period run and outside deal modes 2
    ** and 3, which keep it. */
    if (pools && *pools && (is_new || (!cmop->cmo_first_period_run && !top_mode_keeps_wavg(cmop))))
        cm_make_wavg_pips(cmop, &g, pools);
    if (is_new) {
        cm_build_group_association_map(cmop);
        if (cmop->cmo_make_collat_tranche) {
            collat_trp = cm_make_collat_tranche(cmop, g, 4);
            make_vblocks(cmop);
            make_vtranches(cmop);
        }
    }
    if (collat_trp) {
        if (is_new || (!cmop->cmo_first_period_run && !top_mode_keeps_wavg(cmop))) {
            collat_trp->t_py_set = 1;
            save_collat_history(cmop, collat_trp);
        }
        cm_update_cmo_qelm_after_addl_item_change(cmop);
        fill_handle_tranche(cmop, collat_trp);
    } else {
        cm_update_cmo_qelm_after_addl_item_change(cmop);
    }
    /* The pool-run copies get the same group in the same order, so that
    ** group numbers agree between the deal and its copies; the pools are
    ** entered only into this deal. */
    const int ncopies = cm_thread_n_poolscf_copies(cmop);
    for (int k = 0; k < ncopies; k++)
        if (cmo_add_addl_subset_group(cm_thread_poolscf_copy(cmop, k), name, g, is_new, nullptr) != g)
            raise(cmop, "CMOSUB bug: ADD_ADDL_SUBSET_GROUP groupno mismatch");
    return g;
}

/* ---- Waterfall hooks of added items ---- */

void cm_insert_drf_addlx_payrule(CMO *cmop, CMO_ADDLX *entryp, PAY_RULE_PART *partp)
{
    NORVASYS *sysp = &cmop->cmo_sys;
    auto *hookp = (PAY_RULE_PART *)norvasys_sizemalloc_exact(sizeof(PAY_RULE_PART), sysp, nullptr);
    auto **segs = (PAY_RULE_ARG **)norvasys_sizemalloc_exact(sizeof(PAY_RULE_ARG *), sysp, nullptr);
    auto *argp = (PAY_RULE_ARG *)norvasys_sizemalloc_exact(sizeof(PAY_RULE_ARG), sysp, nullptr);
    argp->prap_item = entryp;
    argp->prap_trno = -1;
    hookp->prp_kind = CMO_PAY_XDRF_ADDLX;
    hookp->prp_nsegs = 1;
    hookp->prp_segs_cap = 1;
    hookp->prp_segs = segs;
    hookp->prp_line = -1;
    segs[0] = argp;
    hookp->prp_next = partp->prp_next;
    partp->prp_next = hookp;

    auto *nodep = static_cast<WTRAP *>(partp->prp_wtrap);
    if (!nodep || !entryp || !entryp->cmoaddlx_entity) return;
    const bool tranche = entryp->cmoaddlx_kind == CMO_ADDLX_TRANCHE;
    const char *field = tranche ? static_cast<TRANCHE *>(entryp->cmoaddlx_entity)->t_name
                                : static_cast<EXPENSE *>(entryp->cmoaddlx_entity)->exp_name;
    const char *name = cm_longname(field);
    WTRAP *newp = cm_create_new_wtrap(cmop, nullptr, nodep->wtrap_from, name, tranche ? "Interest/Principal" : "", nullptr);
    if (!newp) return;
    newp->wtrap_kind = CMO_WTRAP_KIND_ADDLX;
    /* The copy reports the movements of its original's statement. */
    newp->wtrap_line = nodep->wtrap_line;
    newp->wtrap_wtrf_list = nodep->wtrap_wtrf_list;
    hookp->prp_wtrap = newp;
    /* The maker appended the node at the end: move it behind the original. */
    if (nodep->wtrap_next != newp) {
        WTRAP **pp = &cmop->cmo_wtrap_list;
        while (*pp && *pp != newp) pp = &(*pp)->wtrap_next;
        if (*pp) *pp = newp->wtrap_next;
        newp->wtrap_next = nodep->wtrap_next;
        nodep->wtrap_next = newp;
    }
}

/* Takes every hook out of the deal's rules, and every node of kind 24 out
** of the waterfall-report list; the node count becomes the highest number
** kept. */
static void remove_hooks(CMO *cmop)
{
    for (int i = 0; cmop->cmo_payrule_lists && i < cmop->cmo_payrule_nlists; i++)
        for (auto *l = static_cast<PAYRULE_LIST *>(cmop->cmo_payrule_lists[i]); l; l = l->prl_next)
            for (PAY_RULE *rp = l->prl_rules; rp; rp = rp->pr_next)
                for (PAY_RULE_PART **pp = &rp->pr_pay; *pp;) {
                    PAY_RULE_PART *partp = *pp;
                    if (partp->prp_kind != CMO_PAY_XDRF_ADDLX) {
                        pp = &partp->prp_next;
                        continue;
                    }
                    *pp = partp->prp_next;
                    partp->prp_next = nullptr;
                    cmo_alloc_free(cmop, &partp);
                }
    NORVASYS *sysp = &cmop->cmo_sys;
    int top = 0;
    for (WTRAP **pp = &cmop->cmo_wtrap_list; *pp;) {
        WTRAP *w = *pp;
        if (w->wtrap_kind != CMO_WTRAP_KIND_ADDLX) {
            if (w->wtrap_no > top) top = w->wtrap_no;
            pp = &w->wtrap_next;
            continue;
        }
        *pp = w->wtrap_next;
        for (char *t : {w->wtrap_from, w->wtrap_to, w->wtrap_what, w->wtrap_as}) norvasys_free(t, 0, sysp, nullptr);
        norvasys_free(w->wtrap_v_amt, 0, sysp, nullptr);
        norvasys_free(w->wtrap_v_avail, 0, sysp, nullptr);
        norvasys_free(w, sizeof *w, sysp, nullptr);
    }
    cmop->cmo_n_wtrap = top;
}

/* ---- Removal of everything added ---- */

namespace {

/* Drops the pool's cache entries of groups above top (the last entry takes
** the place of a dropped one) and shrinks the arrays to the entries left. */
void drop_added_entries(CMO *cmop, POOL_INFO *pip, int top)
{
    PI_SUBSET_GROUPS *p = pip->pi_subset_groups;
    if (!p || cm_subset_groups_shared(p) || p->psg_n < 1 || !p->psg_groupnos || !p->psg_flags) return;
    const int before = p->psg_n;
    for (int i = 1; i <= p->psg_n;) {
        if ((int)p->psg_groupnos[i] <= top) {
            i++;
            continue;
        }
        p->psg_groupnos[i] = p->psg_groupnos[p->psg_n];
        p->psg_flags[i] = p->psg_flags[p->psg_n];
        p->psg_n--;
    }
    if (p->psg_n == before) return;
    const int n = p->psg_n + 1;
    auto *v = (uint16_t *)norvasys_sizemalloc_exact((int64_t)n * (int64_t)sizeof(uint16_t), &cmop->cmo_sys, nullptr);
    auto *f = (unsigned char *)norvasys_sizemalloc_exact(n, &cmop->cmo_sys, nullptr);
    memcpy(v, p->psg_groupnos, (size_t)n * sizeof(uint16_t));
    memcpy(f, p->psg_flags, (size_t)n);
    norvasys_free(p->psg_groupnos, 0, &cmop->cmo_sys, nullptr);
    norvasys_free(p->psg_flags, 0, &cmop->cmo_sys, nullptr);
    p->psg_groupnos = v;
    p->psg_flags = f;
    p->psg_cap = n;
}

} // namespace

void cm_remove_addl_groups_above(CMO *cmop, int top)
{
    GROUP *g0 = cm_groupp_or_die(cmop, 0);
    if (!g0) raise(cmop, "Bad group number 0");
    if (top < cmop->cmo_max_groupno_as_parsed) top = cmop->cmo_max_groupno_as_parsed;
    while (cmop->cmo_max_groupno > top) {
        const int g = cmop->cmo_max_groupno;
        GROUP *gp = cmop->cmo_vgroupp ? cmop->cmo_vgroupp[g] : nullptr;
        if (gp && gp->group_is_pseudo == GROUP_PSEUDO_SUBSET && cmop->cmo_n_subset_groups > 0 &&
            cmop->cmo_n_subset_groups < 255)
            cmop->cmo_n_subset_groups--;
        /* Group 0 lists the added group last among its sub-groups. */
        for (int i = g0->group_nmembers - 1; i >= 0; i--)
            if (g0->group_members[i] == g) {
                for (int k = i; k + 1 < g0->group_nmembers; k++) g0->group_members[k] = g0->group_members[k + 1];
                g0->group_nmembers--;
                break;
            }
        cm_remove_group(cmop, g);
        /* A hole below the top group: cm_remove_group has lowered the
        ** count past it already; a count that did not move ends the walk. */
        if (cmop->cmo_max_groupno == g) break;
    }
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) drop_added_entries(cmop, pip, top);
}

namespace {

/* Unlinks and frees every tranche numbered above the parse-time count. */
void remove_added_tranches(CMO *cmop)
{
    const int top = cmop->cmo_ntranches_as_parsed;
    for (TRANCHE **pp = &cmop->cmo_first_trp; *pp;) {
        TRANCHE *trp = *pp;
        if (trp->t_trancheno <= top) {
            pp = &trp->t_next;
            continue;
        }
        *pp = trp->t_next;
        cmo_free_tranche(cmop, &trp);
    }
    if (cmop->cmo_ntranches > top) cmop->cmo_ntranches = top;
}

void remove_added_blocks(CMO *cmop)
{
    const int top = cmop->cmo_nblocks_as_parsed;
    cmop->cmo_last_blkp = nullptr;
    for (BLOCK **pp = &cmop->cmo_first_blkp; *pp;) {
        BLOCK *blkp = *pp;
        if (blkp->pb_blockno <= top) {
            cmop->cmo_last_blkp = blkp;
            pp = &blkp->pb_next;
            continue;
        }
        *pp = blkp->pb_next;
        cmo_free_blkp(cmop, &blkp);
    }
    if (cmop->cmo_nblocks > top) cmop->cmo_nblocks = top;
}

void remove_added_classes(CMO *cmop)
{
    const int top = cmop->cmo_nclasses_as_parsed;
    for (CLASS **pp = &cmop->cmo_first_classp; *pp;) {
        CLASS *cp = *pp;
        if (cp->class_no <= top) {
            cp->class_n_subclasses = cp->class_n_subclasses_as_parsed;
            cp->class_nblocks = cp->class_nblocks_as_parsed;
            pp = &cp->class_nextp;
            continue;
        }
        *pp = cp->class_nextp;
        cp->class_nextp = nullptr;
        cm_free_classes(cmop, &cp);
    }
    if (cmop->cmo_nclasses > top) {
        cmop->cmo_nclasses = (int16_t)top;
        /* The vector is rebuilt for the new count. */
        norvasys_free(cmop->cmo_vclasses, 0, &cmop->cmo_sys, nullptr);
        cmop->cmo_vclasses = nullptr;
        cmop->cmo_vclasses_n = 0;
    }
}

void remove_added_expenses(CMO *cmop)
{
    const int top = cmop->cmo_nexpenses_as_parsed;
    EXPENSE *added = nullptr;
    EXPENSE **tailp = &added;
    for (EXPENSE **pp = &cmop->cmo_first_expp; *pp;) {
        EXPENSE *expp = *pp;
        if (expp->exp_no <= top) {
            pp = &expp->exp_next;
            continue;
        }
        *pp = expp->exp_next;
        expp->exp_next = nullptr;
        *tailp = expp;
        tailp = &expp->exp_next;
    }
    if (!added) return;
    /* The expense release frees the deal's list: it is given the removed
    ** ones alone. */
    EXPENSE *kept = cmop->cmo_first_expp;
    cmop->cmo_first_expp = added;
    cm_free_expenses(cmop);
    cmop->cmo_first_expp = kept;
    cmop->cmo_nexpenses = top;
}

void remove_added_items(CMO *cmop)
{
    remove_hooks(cmop);
    remove_added_tranches(cmop);
    remove_added_blocks(cmop);
    remove_added_classes(cmop);
    remove_added_expenses(cmop);
    cm_free_cmo_addlx_list(cmop);
    cm_update_cmo_qelm_after_addl_item_change(cmop);
    cmop->cmo_n_addl_tranches = cmop->cmo_n_addl_expenses = 0;
}

} // namespace

void cm_free_cmo_addlx_list(CMO *cmop)
{
    for (CMO_ADDLX *ep = cmop->cmo_addlx_list; ep;) {
        CMO_ADDLX *next = ep->cmoaddlx_next;
        auto *lp = static_cast<PAYRULE_LIST *>(ep->cmoaddlx_rule_list);
        if (lp) cm_free_payrules(cmop, &lp);
        norvasys_free(ep, sizeof(CMO_ADDLX), &cmop->cmo_sys, nullptr);
        ep = next;
    }
    cmop->cmo_addlx_list = nullptr;
}

void cm_remove_all_addl_entity(CMO *cmop)
{
    cm_remove_addl_groups_above(cmop, cmop->cmo_max_groupno_as_parsed);
    remove_added_items(cmop);
    /* The pool-run copies got each added group too: they lose them with the
    ** deal, so that the group numbers of a later addition agree again. */
    const int ncopies = cm_thread_n_poolscf_copies(cmop);
    for (int k = 0; k < ncopies; k++)
        if (CMO *copyp = cm_thread_poolscf_copy(cmop, k); copyp && copyp != cmop)
            cm_remove_addl_groups_above(copyp, copyp->cmo_max_groupno_as_parsed);
}

/* ---- Added tranches and expenses ---- */

namespace {

const EXPENSE *expense_named(const CMO *cmop, const char *name)
{
    for (const EXPENSE *expp = cmop->cmo_first_expp; expp; expp = expp->exp_next)
        if (strcmp(cm_longname(expp->exp_name), name) == 0) return expp;
    return nullptr;
}

bool tranche_named(const CMO *cmop, const char *name)
{
    for (const TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next)
        if (strcmp(cm_longname(trp->t_name), name) == 0) return true;
    return false;
}

/* A refusal of a maker: 0, with the reason for the caller when asked. */
int refuse(CMO *cmop, char **msgp, const char *why)
{
    if (msgp) *msgp = norvasys_cpymalloc(why, &cmop->cmo_sys, nullptr);
    return 0;
}

/* The name goes into the generated deal text between double quotes: a
** quote, a line end or another control character would end the name and
** let it add records of its own. */
void check_generated_name(CMO *cmop, const char *name, const char *what)
{
    for (const char *c = name; *c; c++)
        if (*c == '"' || (unsigned char)*c < 32 || *c == 127) {
            const std::string msg = std::string("failed to create addl ") + what + " - name \"" + name +
                                    "\" holds a quote or a control character";
            raise(cmop, msg.c_str());
        }
}

std::string quoted_msg(const char *fmt_head, const char *name, const char *tail)
{
    return std::string(fmt_head) + "\"" + name + "\"" + tail;
}

/* Reads generated deal text with the ordinary record readers; the reader
** comes back to what it had also when a record raises. */
template <class Fn>
void read_generated_text(CMO *cmop, const std::string &text, Fn fn)
{
    CmoInternalParse internal(cmop, text.c_str());
    cm_initialize_rdrec_from_merge(cmop, 1);
    fn();
}

/* The record at hand begins with the keyword (taken off the record). */
bool next_record_is(CMO *cmop, const char *keyword)
{
    if (cm_rdrec_v3(cmop, 1, 3, nullptr)) return false;
    return pars_maybe_word(cmop, keyword) != 0;
}

CMO_ADDLX *append_entry(CMO *cmop, int kind, void *entity)
{
    auto *ep = (CMO_ADDLX *)norvasys_sizemalloc_exact(sizeof(CMO_ADDLX), &cmop->cmo_sys, nullptr);
    ep->cmoaddlx_kind = kind;
    ep->cmoaddlx_entity = entity;
    CMO_ADDLX **tailp = &cmop->cmo_addlx_list;
    while (*tailp) tailp = &(*tailp)->cmoaddlx_next;
    *tailp = ep;
    return ep;
}

/* The entry's own rule, read from its generated text; its PAY parts carry
** no source line, and a DRF_SCHED argument points at the entry. */
void read_entry_rules(CMO *cmop, CMO_ADDLX *ep, const char *name)
{
    const std::string text = cm_addlx_rule_text(ep->cmoaddlx_kind, name);
    auto *lp = (PAYRULE_LIST *)norvasys_sizemalloc_exact(sizeof(PAYRULE_LIST), &cmop->cmo_sys, nullptr);
    try {
        read_generated_text(cmop, text, [&] { cm_pars_rules(cmop, lp, 0, nullptr); });
    } catch (...) {
        cm_free_payrules(cmop, &lp);
        throw;
    }
    ep->cmoaddlx_rule_list = lp;
    ep->cmoaddlx_rules = lp->prl_rules;
    enum { ARG_DRF_SCHED = PRAP_ARGKEY_BASE + 32 };
    for (PAY_RULE *rp = lp->prl_rules; rp; rp = rp->pr_next) {
        if (ep->cmoaddlx_kind == CMO_ADDLX_TRANCHE) expand_pra_trname(cmop, rp->pr_pay, PR_CHAIN_PAY);
        for (PAY_RULE_PART *pp = rp->pr_pay; pp; pp = pp->prp_next) {
            pp->prp_line = -1;
            for (int s = 0; s < pp->prp_nsegs && pp->prp_segs; s++)
                for (PAY_RULE_ARG *ap = pp->prp_segs[s]; ap; ap = ap->prap_next)
                    if (ap->prap_code == ARG_DRF_SCHED) ap->prap_item = ep;
        }
    }
}

bool part_pays_expense(const PAY_RULE_PART *pp, const char *anchor)
{
    for (int s = 0; s < pp->prp_nsegs && pp->prp_segs; s++)
        for (const PAY_RULE_ARG *ap = pp->prp_segs[s]; ap; ap = ap->prap_next)
            if (const auto *e = static_cast<const EXPENSE *>(ap->prap_item))
                if (strcmp(cm_longname(e->exp_name), anchor) == 0) return true;
    return false;
}

/* Hooks the entry after the first EXPENSE part (not a class part) of every
** rule of the deal that pays the anchor expense. */
void hook_after_anchor(CMO *cmop, CMO_ADDLX *ep, const char *anchor)
{
    enum { PAY_EXPENSE = 21 };
    for (int i = 0; cmop->cmo_payrule_lists && i < cmop->cmo_payrule_nlists; i++)
        for (auto *l = static_cast<PAYRULE_LIST *>(cmop->cmo_payrule_lists[i]); l; l = l->prl_next)
            for (PAY_RULE *rp = l->prl_rules; rp; rp = rp->pr_next)
                for (PAY_RULE_PART *pp = rp->pr_pay; pp; pp = pp->prp_next)
                    if (pp->prp_kind == PAY_EXPENSE && !pp->prp_class && part_pays_expense(pp, anchor)) {
                        cm_insert_drf_addlx_payrule(cmop, ep, pp);
                        break;
                    }
}

/* The handle's entries of a tranche made after the handle was filled. */
void fill_handle_tranche(CMO *cmop, TRANCHE *trp)
{
    QELM *qelmp = cmop->cmo_assoc_qelmp;
    if (!qelmp || !qelmp->qelm_vtr_name) return;
    const int t = trp->t_trancheno;
    qelm_grow_tranche_vects(qelmp, cmop->cmo_ntranches + 1);
    cmo_itninfo(qelmp, t);
    cmo_itninfo2(qelmp, t);
    cmo_itninfo3(qelmp, t);
    qelmp->qelm_vtr_not_io[t] = 1 - qelmp->qelm_vtr_is_io[t];
}

/* Clocks, history vectors and handle entries of a tranche made after
** loading, as the loading gives them to the parsed ones. */
void settle_added_tranche(CMO *cmop, TRANCHE *trp)
{
    const int64_t settle = cmop->cmo_settle_date;
    for (BLOCK_REF *e = trp->t_block_list; e; e = e->trblk_next) {
        BLOCK *blkp = e->trblk_blkp ? e->trblk_blkp : cmo_blockno_p(cmop, e->trblk_blockno);
        if (!blkp) continue;
        cm_setup_block_abs_clock_info(cmop, blkp);
        cm_setup_block_settle_clock_info(cmop, blkp, settle);
    }
    cm_setup_tr_settle_clock_info(cmop, trp, settle);
    cm_alloc_hist_pmts(cmop, trp, 0);
    fill_handle_tranche(cmop, trp);
}

/* The added super-senior tranche: one block and a pseudo class under ROOT,
** paid where the waterfall pays SEN_MGT. */
int add_addl_tranche_drf_super_sen_x(CMO *cmop, const char *name, char **msgp)
{
    if (!expense_named(cmop, "SEN_MGT")) return refuse(cmop, msgp, "deal has no SEN_MGT expense");
    const CLASS *rootp = cmop->cmo_root_classp;
    if (!rootp || rootp->class_n_subclasses < 1 || !rootp->class_vsubp)
        return refuse(cmop, msgp, "deal has no good ROOT class");
    if (!name) return 1;
    if (tranche_named(cmop, name))
        raise(cmop, quoted_msg("failed to create addl tranche ", name, " - name already used").c_str());
    check_generated_name(cmop, name, "tranche");
    std::string text;
    text += "TRANCHE \"" + std::string(name) + "\" SEN_FLT PY_BASIS PRINC_BAL PAID_DOWN_WHEN (0);\n";
    text += "BLOCK 0. AT 0. FACTOR 0. NO_SUPPORT_COUPON NO_SUPPORT_BALANCE DAYCOUNT ACTUAL360 BUSINESS_DAY FOLLOWING "
            "DELAY 0 PAY_AT_PAYRULE_DATES \n";
    text += "!\n";
    text += "CLASS \"" + std::string(name) + "\" PSEUDO DRF NO_BUILD_TRANCHE SHORTFALL_EARN_INT INTEREST TRUE "
            "PROPAGATE_PAYMENT TRUE = \"" + name + "\"";
    TRANCHE *trp = nullptr;
    CLASS *cp = nullptr;
    read_generated_text(cmop, text, [&] {
        if (!next_record_is(cmop, "TRANCHE")) return;
        const int at_hand = cm_pars_tranche(cmop, &trp);
        if (!trp) return;
        /* After block lines the record that ended them (the "!" line) is
        ** at hand; the class record follows it. */
        const bool is_class = (at_hand && pars_maybe_word(cmop, "CLASS")) || next_record_is(cmop, "CLASS");
        if (!is_class) return;
        pars_class(cmop);
        cp = get_class_classp_choice(cmop, name);
    });
    if (!trp || !cp) raise(cmop, quoted_msg("failed to create addl tranche ", name, "").c_str());
    cm_update_cmo_qelm_after_addl_item_change(cmop);
    CLASS *root = cmop->cmo_root_classp;
    if (!root || root->class_n_subclasses < 1 || !root->class_vsubp)
        raise(cmop, quoted_msg("failed to create addl tranche ", name, " - bad ROOT class").c_str());
    cm_pars_class_add_one_subclass(cmop, root, cp);
    cp->class_parentp = root;
    cmo_setdef_class(cmop, cp);
    settle_added_tranche(cmop, trp);
    CMO_ADDLX *ep = append_entry(cmop, CMO_ADDLX_TRANCHE, trp);
    read_entry_rules(cmop, ep, name);
    hook_after_anchor(cmop, ep, "SEN_MGT");
    return trp->t_trancheno;
}

/* The added subordinate expense, paid where the waterfall pays SUB_MGT. */
int add_addl_expense_drf_sub(CMO *cmop, const char *name, char **msgp)
{
    if (!expense_named(cmop, "SUB_MGT")) return refuse(cmop, msgp, "deal has no SUB_MGT expense");
    if (!name) return 1;
    if (expense_named(cmop, name))
        raise(cmop, quoted_msg("failed to create addl expense ", name, " - name already used").c_str());
    check_generated_name(cmop, name, "expense");
    const std::string text = "EXPENSE \"" + std::string(name) + "\" PAY_BY MONTHLY_RULES = (0);\n!\n";
    EXPENSE *expp = nullptr;
    read_generated_text(cmop, text, [&] {
        if (!next_record_is(cmop, "EXPENSE")) return;
        cm_pars_expense(cmop, 0, 0);
        expp = const_cast<EXPENSE *>(expense_named(cmop, name));
    });
    if (!expp) raise(cmop, quoted_msg("failed to create addl expense ", name, "").c_str());
    TRANCHE *trp = cm_make_expense_tranche(cmop, expp);
    cm_update_cmo_qelm_after_addl_item_change(cmop);
    if (trp) {
        trp->t_py_set = 1;
        settle_added_tranche(cmop, trp);
    }
    CMO_ADDLX *ep = append_entry(cmop, CMO_ADDLX_EXPENSE, expp);
    /* The rule reader takes PAY : EXPENSE only for an expense paid by
    ** RULES; the added expense is paid by the rules every month, through
    ** its hook, so it is read as one. */
    const unsigned char payby = expp->exp_payby;
    expp->exp_payby = 0;
    try {
        read_entry_rules(cmop, ep, name);
    } catch (...) {
        expp->exp_payby = payby;
        throw;
    }
    expp->exp_payby = payby;
    hook_after_anchor(cmop, ep, "SUB_MGT");
    return expp->exp_no;
}

int item_limit(const CMO *cmop, int item)
{
    return cmop->cmo_qelmmiscp ? cmop->cmo_qelmmiscp->qelmmisc_alteruse.altu_max_n_addl_items[item] : 0;
}

} // namespace

int cm_add_addl_item(CMO *cmop, int kind, const char *name, char **msgp)
{
    CmoTrap trap(cmop);
    try {
        int r = 0;
        int32_t *countp = nullptr;
        if (kind == CMO_ADDLX_TRANCHE) {
            if (cmop->cmo_n_addl_tranches >= item_limit(cmop, ALTU_ADDL_ITEM_TRANCHE))
                raise(cmop, "altu_max_n_addl_items[ALTU_ADDL_ITEM_TRANCHE] exceeded");
            countp = &cmop->cmo_n_addl_tranches;
            r = add_addl_tranche_drf_super_sen_x(cmop, name, msgp);
        } else if (kind == CMO_ADDLX_EXPENSE) {
            if (cmop->cmo_n_addl_expenses >= item_limit(cmop, ALTU_ADDL_ITEM_EXPENSE))
                raise(cmop, "altu_max_n_addl_items[ALTU_ADDL_ITEM_EXPENSE] exceeded");
            countp = &cmop->cmo_n_addl_expenses;
            r = add_addl_expense_drf_sub(cmop, name, msgp);
        } else {
            raise(cmop, "addl_type not supported");
        }
        if (r >= 1 && name) ++*countp;
        trap.end();
        return r;
    } catch (const norva::CmoJump &) {
        trap.restore();
        if (msgp) *msgp = norvasys_cpymalloc(cm_cmoerrp(cmop)->cmoerr_msgbuf, &cmop->cmo_sys, nullptr);
        return 0;
    }
}

CM_RELEASE_HOOK(CMO_REL_ADDLX_LIST, cm_free_cmo_addlx_list); /* released with the deal (cm_free) */
