/*
** Explicit subset-group entries of a pool, and the subset groups a host
** adds to a loaded deal.
**
** The entries are those that the group set-up, the group-number updates,
** re-collateralisation, pool splits and the host's added groups write into
** a pool's membership cache, beside the entries that the groups'
** membership expressions produce. An added group is a SUBSET group under
** group 0 whose membership expression is the constant 0: pools join it only
** through these entries. Added groups live until all added items are
** removed.
**
** A tranche or an expense a host adds is checked here (the host's limit of
** added items, the anchor expense it is paid after, the ROOT class, its
** name); reading its deal text into the loaded deal is not built yet and
** raises "not yet supported" through the adder's trap.
**
** The cache is owned by the pool (freed by cm_free_pi_subset_groups); the
** two shared markers are never written: a pool carrying one gets its own
** record first.
*/
#include "engine/workers/cmoisubs_groups.h"
#include "engine/workers/cmoisubs_addl.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/api/qelm.h"
#include "engine/collat/cmocollat.h"
#include "engine/collatrun/cmowavg.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmorecords.h"
#include "engine/records/cmogroup.h"
#include "engine/records/cmogrouptree.h"
#include "engine/records/cmoexpense.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmopayrule.h"
#include "engine/rules/cmowtr.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_mem.h"

namespace {

/* Room for entries 0 .. need-1 in both arrays, the entries kept. */
void reserve(CMO *cmop, PI_SUBSET_GROUPS *p, int need)
{
    if (need <= p->psg_cap && p->psg_groupnos && p->psg_flags) return;
    int cap = p->psg_cap > 0 ? p->psg_cap : 4;
    while (cap < need) cap *= 2;
    auto *v = (uint16_t *)norvasys_sizemalloc_exact((int64_t)cap * (int64_t)sizeof(uint16_t), &cmop->cmo_sys, nullptr);
    unsigned char *f = nullptr;
    try {
        f = (unsigned char *)norvasys_sizemalloc_exact(cap, &cmop->cmo_sys, nullptr);
    } catch (...) {
        /* the record keeps its old arrays; the new one must not be lost */
        norvasys_free(v, 0, &cmop->cmo_sys, nullptr);
        throw;
    }
    const int keep = p->psg_n >= 0 ? p->psg_n + 1 : 1;
    for (int i = 0; i < keep && i < cap; i++) {
        v[i] = p->psg_groupnos ? p->psg_groupnos[i] : 65535;
        f[i] = p->psg_flags ? p->psg_flags[i] : 0;
    }
    if (p->psg_groupnos) norvasys_free(p->psg_groupnos, 0, &cmop->cmo_sys, nullptr);
    if (p->psg_flags) norvasys_free(p->psg_flags, 0, &cmop->cmo_sys, nullptr);
    p->psg_groupnos = v;
    p->psg_flags = f;
    p->psg_cap = cap;
}

/* The pool's own record, a copy of the evaluated template (its arrays
** copied, never shared). */
PI_SUBSET_GROUPS *own_copy(CMO *cmop)
{
    const PI_SUBSET_GROUPS *t = &CMO_PI_INTERNAL_DUMMY_SUBSET_GROUPS_SETUP;
    auto *p = (PI_SUBSET_GROUPS *)norvasys_sizemalloc_exact(sizeof(PI_SUBSET_GROUPS), &cmop->cmo_sys, nullptr);
    p->psg_n = t->psg_n;
    if (t->psg_groupnos && t->psg_flags && t->psg_n >= 0) {
        try {
            reserve(cmop, p, t->psg_n + 1);
        } catch (...) {
            norvasys_free(p, 0, &cmop->cmo_sys, nullptr);
            throw;
        }
        for (int i = 0; i <= t->psg_n; i++) {
            p->psg_groupnos[i] = t->psg_groupnos[i];
            p->psg_flags[i] = t->psg_flags[i];
        }
    }
    return p;
}

} // namespace

void cm_add_pip_to_subset_group(CMO *cmop, POOL_INFO *pip, int g, int flag)
{
    PI_SUBSET_GROUPS *p = pip->pi_subset_groups;
    if (!p) return;
    if (cm_subset_groups_shared(p)) {
        p = own_copy(cmop);
        pip->pi_subset_groups = p;
    }
    if (p->psg_n < 0) p->psg_n = 0;
    for (int i = 1; i <= p->psg_n && p->psg_groupnos; i++)
        if (p->psg_groupnos[i] == (uint16_t)g) {
            p->psg_flags[i] = (unsigned char)flag;
            return;
        }
    reserve(cmop, p, p->psg_n + 2);
    p->psg_n++;
    p->psg_groupnos[p->psg_n] = (uint16_t)g;
    p->psg_flags[p->psg_n] = (unsigned char)flag;
    /* The codes were evaluated without the new entry: the cached period
    ** no longer stands for all of them. */
    p->psg_groupnos[0] = 65535;
}

int cm_remove_pip_from_subset_group(CMO *, POOL_INFO *pip, int g)
{
    PI_SUBSET_GROUPS *p = pip->pi_subset_groups;
    if (!p || cm_subset_groups_shared(p) || p->psg_n < 1 || !p->psg_groupnos || !p->psg_flags) return 0;
    for (int i = 1; i <= p->psg_n; i++) {
        if (p->psg_groupnos[i] != (uint16_t)g) continue;
        for (int k = i; k < p->psg_n; k++) {
            p->psg_groupnos[k] = p->psg_groupnos[k + 1];
            p->psg_flags[k] = p->psg_flags[k + 1];
        }
        p->psg_n--;
        return 1;
    }
    return 0;
}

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
        if (!cmop->cmo_first_period_run) cm_free_group_wavg_pip(cmop, gp);
        collat_trp = cm_groupno_to_collat_trp(cmop, groupno);
    }
    for (POOL_INFO *const *pp = pools; pp && *pp; pp++) {
        (*pp)->pi_curbal = pool_balance(*pp);
        cm_add_pip_to_subset_group(cmop, *pp, g, 1);
    }
    if (pools && *pools && (is_new || !cmop->cmo_first_period_run)) cm_make_wavg_pips(cmop, &g, pools);
    if (is_new) {
        cm_build_group_association_map(cmop);
        if (cmop->cmo_make_collat_tranche) {
            collat_trp = cm_make_collat_tranche(cmop, g, 4);
            make_vblocks(cmop);
            make_vtranches(cmop);
        }
    }
    /* A group with a collateral pseudo-tranche also needs the tranche's
    ** history saved again as of the two base update dates. */
    if (collat_trp) cm_not_yet_supported(cmop, "cmo_add_addl_subset_group", "a group with a collateral pseudo-tranche");
    cm_update_cmo_qelm_after_addl_item_change(cmop);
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

void cm_remove_all_addl_entity(CMO *cmop)
{
    cm_remove_addl_groups_above(cmop, cmop->cmo_max_groupno_as_parsed);
    remove_hooks(cmop);
    /* Added tranches, blocks, classes, expenses and their waterfall hooks
    ** are not made yet by this build: a deal holding more than it parsed
    ** is left to the makers' own removal. */
    if (cmop->cmo_ntranches > cmop->cmo_ntranches_as_parsed || cmop->cmo_nblocks > cmop->cmo_nblocks_as_parsed ||
        cmop->cmo_nclasses > cmop->cmo_nclasses_as_parsed)
        cm_not_yet_supported(cmop, "cm_remove_all_addl_entity", "added tranches, blocks and classes");
    cm_update_cmo_qelm_after_addl_item_change(cmop);
    cmop->cmo_n_addl_tranches = cmop->cmo_n_addl_expenses = 0;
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
    /* Reading the tranche, its class and rules into a loaded deal needs
    ** room for one more tranche in the handle's per-tranche vectors and in
    ** the tranche result store. */
    cm_not_yet_supported(cmop, "cm_add_addl_tranche_DRF_SUPER_SEN_X", "making the tranche");
}

/* The added subordinate expense, paid where the waterfall pays SUB_MGT. */
int add_addl_expense_drf_sub(CMO *cmop, const char *name, char **msgp)
{
    if (!expense_named(cmop, "SUB_MGT")) return refuse(cmop, msgp, "deal has no SUB_MGT expense");
    if (!name) return 1;
    if (expense_named(cmop, name))
        raise(cmop, quoted_msg("failed to create addl expense ", name, " - name already used").c_str());
    check_generated_name(cmop, name, "expense");
    /* The expense's pseudo-tranche needs the same room as an added tranche. */
    cm_not_yet_supported(cmop, "cm_add_addl_expense_DRF_SUB", "making the expense");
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
