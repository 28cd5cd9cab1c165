/*
** Collateral transaction sets and the wholesale replacement of a deal's
** pool list.
**
** A set is applied from the host's CDX file (the file name is the host's,
** never taken from deal text; reading the transactions from memory is
** refused by the reader) and undone newest first. Sets are numbered 1 to
** CMO_MAX_TRANSACT_SETS; slot n of the deal's table holds set n. After
** every request the pool list is installed again as the interface's list
** replacement does it.
**
** A replacement list is checked whole before anything of the deal is
** changed: a NULL list and a pool outside a collecting group are refused
** with the deal as it was.
*/
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/cmoi_colledit.h"
#include "engine/collat/cmocdx.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_later.h"
#include "engine/collat/cmocollat_terms.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collatrun/cmocollat_setup.h"
#include "engine/collatrun/cmowavg.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/cfrun/cmoi_loancf.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/load/cmodomain.h"
#include "engine/load/cmorecords.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/groups/cmogrouptree.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmorelease.h"

namespace {

// Callers carry on without a return after this, so they rely on the fatal level not coming back:
// after the set number checks, for one, the number goes straight in as a table index.
void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

// Accepts a null group, so empty slots of the group table can be passed as they are.
bool collecting(const GROUP *gp) { return gp && cm_group_is_ground(gp); }

/* The set table, made zero-filled on first use. */
CDX_TRANSACT_SET **set_table(CMO *cmop)
{
    // One slot more than the maximum, because set numbers start at 1 and index the table directly;
    // the highest set number is thus still a valid index.
    if (!cmop->cmo_v_transact_sets)
        cmop->cmo_v_transact_sets = (CDX_TRANSACT_SET **)norvasys_sizemalloc_exact(
            sizeof(CDX_TRANSACT_SET *) * (CMO_MAX_TRANSACT_SETS + 1), &cmop->cmo_sys, nullptr);
    return cmop->cmo_v_transact_sets;
}

/* Every collecting group gets its CASH element, made at the end of the
** pool list when it has none. */
void make_cash_elements(CMO *cmop)
{
    // Group numbers run from 0 to cmo_max_groupno inclusive; without a group table the loop does
    // nothing.
    for (int g = 0; cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno; g++) {
        GROUP *gp = cmop->cmo_vgroupp[g];
        if (!collecting(gp) || (gp->group_cash && gp->group_cash->gcash_pip)) continue;
        // The new element is picked up from group_cash_pools[0] below, so cm_make_cash_pip is
        // relied on to store it there.
        if (!gp->group_cash_pools[0]) cm_make_cash_pip(cmop, gp);
        if (!gp->group_cash)
            gp->group_cash = (GROUP_CASH *)norvasys_sizemalloc_exact(sizeof(GROUP_CASH), &cmop->cmo_sys, nullptr);
        gp->group_cash->gcash_pip = gp->group_cash_pools[0];
    }
}

std::string group_label(const GROUP *gp, int g)
{
    if (gp && gp->group_name[0]) return gp->group_name;
    char b[16];
    snprintf(b, sizeof b, "%d", g);
    return b;
}

/* The ground-group rule of a replacement list, over the whole list. */
void check_ground_groups(CMO *cmop, POOL_INFO *list)
{
    // Group 0 may hold ordinary pools only while no group from 1 up collects. If groups 0 and 2
    // both collect, a loan in group 0 is refused, while a CASH element in group 0 passes.
    bool ground_above_0 = false;
    for (int g = 1; cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno; g++)
        if (collecting(cmop->cmo_vgroupp[g])) ground_above_0 = true;
    for (POOL_INFO *pip = list; pip; pip = pip->pi_nextp) {
        const int g = pip->pi_groupno;
        if (pip->pi_category == PI_CATEGORY_CASH && g == 0) continue;
        // A negative number or one above the maximum gives a null group, which the test below
        // refuses like a group that does not collect.
        GROUP *gp = g >= 0 && cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno ? cmop->cmo_vgroupp[g] : nullptr;
        if (collecting(gp) && !(g == 0 && ground_above_0)) continue;
        char msg[400];
        // Both names are cut to 100 characters so that the whole message fits the buffer.
        snprintf(msg, sizeof msg,
                 "Deal uses GROUPs, so loan %.100s (group %.100s) from replace collateral list must relate to a ground "
                 "GROUP. ",
                 cm_pip_name(pip), group_label(gp, g).c_str());
        fatal(cmop, msg);
    }
}

// The factor is normally a share of the original balance: 0.75 of 200000 gives 150000. With an
// original balance of 0 the factor is itself the amount, so 5000 stays 5000, except for CASH,
// which then gives 0.
double pool_balance(const POOL_INFO *pip)
{
    if (pip->pi_origbal == 0.0 && pip->pi_category != PI_CATEGORY_CASH) return pip->pi_factors[0];
    return pip->pi_factors[0] * pip->pi_origbal;
}

// True while the loan can still draw: its draw term must be greater than pi_wala_raw (120 against
// 120 no longer counts), and there must be a maximum draw, either as an amount or as an
// expression.
bool drawable(const POOL_INFO *pip)
{
    const LOANATTR *la = pip->pi_loanattrp;
    if (!la || !(la->loanattr_draw_term > pip->pi_wala_raw)) return false;
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    if (sp && sp->cmpiserv_rmlp) return false;
    return la->loanattr_max_draw > 0 || (sp && sp->cmpiserv_expr_maxdraw);
}

// A pool is dropped from the active count only if its balance is within 0.0005 of zero and none of
// the exceptions holds. A negative balance is still live: factor -0.1 on 1000 gives -100, outside
// that band.
bool live(const POOL_INFO *pip)
{
    if (pip->pi_factors[0] > 0) return true;
    const double b = pool_balance(pip);
    const bool paid_down = b > -0.0005 && b < 0.0005 && !drawable(pip) && pip->pi_category != PI_CATEGORY_EQUITY &&
                           !(pip->pi_cftype == 32 && pip->pi_gtpm_init_coup != -1e-10);
    return !paid_down;
}

// Only raises the deal's maxima, never lowers them, so a recount over a new list depends on the
// cm_save_init_max_pools_terms call made before the loop.
void raise_max_terms(CMO *cmop, const POOL_INFO *pip)
{
    if (pip->pi_origterm > cmop->cmo_max_origterm) cmop->cmo_max_origterm = pip->pi_origterm;
    const int32_t rem = pip->pi_remterm > pip->pi_bv_remterm ? pip->pi_remterm : pip->pi_bv_remterm;
    if (rem > cmop->cmo_max_remterm) cmop->cmo_max_remterm = rem;
    if (pip->pi_balloon > 0) {
        if (pip->pi_balloon > cmop->cmo_max_balloon) cmop->cmo_max_balloon = pip->pi_balloon;
        // Months left to the balloon, counted from the larger of the two ages and held to at least
        // 1: balloon 84 with ages 30 and 0 gives 54, with age 90 it gives -6 and becomes 1.
        int32_t span = pip->pi_balloon - (pip->pi_wala_raw > pip->pi_wala_issue ? pip->pi_wala_raw : pip->pi_wala_issue);
        if (span < 1) span = 1;
        if (span > cmop->cmo_max_balloon_span) cmop->cmo_max_balloon_span = span;
    }
}

void free_pool_chain(CMO *cmop, POOL_INFO *p)
{
    while (p) {
        // The link is read before the element is freed, and cut so that cm_free_pip is handed a
        // single element, not the rest of the chain.
        POOL_INFO *next = p->pi_nextp;
        p->pi_nextp = nullptr;
        cm_free_pip(cmop, &p);
        p = next;
    }
}

} // namespace

// Makes newlist the deal's pool list and rebuilds counts, maxima, group sums and vectors from it.
// A null list gets through only when cmo_name_kind is 0. The caller may pass the list already
// installed, which is then recounted in place.
void cmoi_replace_coll_list(CMO *cmop, POOL_INFO *newlist, int free_old, int free_wavg)
{
    /* The checks come first: a refused list leaves the deal as it was. */
    if (!newlist && cmop->cmo_name_kind != 0) fatal(cmop, "QELM_REPLACE_COLLAT_LIST:  New pool list is NULL");
    check_ground_groups(cmop, newlist);
    /* The note tranches point at note records of the old list's loans: they
    ** are unlinked before that list goes and linked to the new one's. */
    const bool pnotes = cmop->cmo_n_pnote_pools > 0;
    if (pnotes)
        for (int g = 0; cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno; g++)
            if (GROUP *gp = cmop->cmo_vgroupp[g]) cm_remove_group_pnote_assoc(cmop, gp);

    /* 1, 2 */
    if (free_wavg)
        for (int g = 0; cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno; g++)
            if (GROUP *gp = cmop->cmo_vgroupp[g]) cm_free_group_wavg_pip(cmop, gp);
    // The comparison keeps a reinstalled list from being freed under itself. With free_old 0 the
    // old elements are left allocated.
    if (free_old && cmop->cmo_mpip != newlist) {
        /* The transactions point into the old list. */
        cm_free_transact_sets(cmop);
        while (cmop->cmo_transact_last) cm_free_last_transact(cmop);
        POOL_INFO *old = cmop->cmo_mpip;
        cmop->cmo_mpip = nullptr;
        for (int g = 0; cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno; g++)
            if (GROUP *gp = cmop->cmo_vgroupp[g]) {
                // The groups' CASH pointers refer to elements of the old list, so they are cleared
                // before the chain is freed.
                gp->group_cash_pools[0] = gp->group_cash_pools[1] = nullptr;
                if (gp->group_cash) gp->group_cash->gcash_pip = nullptr;
            }
        free_pool_chain(cmop, old);
    }
    cm_free_v_picmop(cmop);
    cmop->cmo_mpip = newlist;

    /* 3, 4 */
    cm_group_accum_at_parsing(cmop, nullptr, nullptr);
    cm_save_init_max_pools_terms(cmop, 1);
    cmop->cmo_npools = 0;
    cmop->cmo_npools_active = 0;
    bool groups_prepared = false;
    bool new_balloons = false;

    /* 5 */
    for (POOL_INFO *pip = newlist; pip; pip = pip->pi_nextp) {
        cmop->cmo_npools++;
        const bool is_live = live(pip);
        if (is_live) cmop->cmo_npools_active++;
        // Paid-down pools do not stretch the deal's terms, unless they carry a deal of their own
        // or are swaps.
        if (is_live || pip->pi_cmop || pip->pi_category == PI_CATEGORY_SWAP) raise_max_terms(cmop, pip);
        if (pip->pi_armp) {
            cmop->cmo_has_arm = 1;
            // One pass at the first pool with pi_armp sets up every group; the flag keeps later
            // ones from repeating it.
            if (!groups_prepared)
                for (int g = 0; cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno; g++)
                    if (cmop->cmo_vgroupp[g]) cm_setup_group(cmop, g);
            groups_prepared = true;
        }
        if (pip->pi_servp) cmop->cmo_has_piserv = 1;
        // Must come before the balloon test below, which subtracts this age.
        if (pip->pi_wala_raw < 1) pip->pi_wala_raw = pip->pi_wala;
        if (pip->pi_balloon > 0 && pip->pi_factors[0] > 0) {
            cmop->cmo_has_balloons = 1;
            new_balloons = true;
            // Set when either age has reached the balloon: balloon 60 with ages 58 and 60 leaves 2
            // and 0, and the 0 is enough.
            if (pip->pi_balloon - pip->pi_wala_raw <= 0 || pip->pi_balloon - pip->pi_wala < 1)
                cmop->cmo_has_balloon_collat = 1;
        }
        if (pip->pi_cmop) {
            cm_setup_group(cmop, pip->pi_groupno);
            cmop->cmo_coll_has_cmo = 1;
            cmop->cmo_npools_walk_needed = 1;
        } else {
            pip->pi_curbal = pool_balance(pip);
            /* A CASH element of group 0 where group 0 collects nothing
            ** stands outside the groups. */
            const GROUP *g0 = pip->pi_groupno == 0 && cmop->cmo_vgroupp ? cmop->cmo_vgroupp[0] : nullptr;
            if (!(pip->pi_category == PI_CATEGORY_CASH && pip->pi_groupno == 0 && !collecting(g0)))
                cmo_update_group_from_pip(cmop, pip);
            /* A pool handed back after a run starts its next run afresh. */
            cm_free_pi_mb_workp(cmop, pip);
        }
    }
    // Relinking waits until the whole new list is installed and summed, and happens only if the
    // links were removed above.
    if (pnotes) cm_reconnect_group_pnote_assoc(cmop);

    /* 7, 8 */
    if (cmop->cmo_override_coll_remterm > 0) {
        // With an overriding remaining term, the term setup, the balloon extension and the vector
        // allocation below are all skipped.
        cm_save_init_max_pools_terms(cmop, 0);
        cm_thread_updt_poolscf_parse(cmop);
        return;
    }
    cm_setup_collat_terms(cmop, 0);
    // Leaves room for the period after the last balloon: a maximum of 360 with 360 periods gives
    // 361. It must precede the allocation that follows.
    if (new_balloons && cmop->cmo_max_balloon >= cmop->cmo_collat_nper) cmop->cmo_collat_nper = cmop->cmo_max_balloon + 1;
    cm_alloc_collat_vects(cmop);
    /* The pool block's vectors may have moved: where the handle's loan
    ** cash-flow vectors point into that block, they point at them again. */
    CMO *topp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    if (cmop->cmo_pool_mbp && cmop->cmo_loancf_mbp == cmop->cmo_pool_mbp && topp->cmo_assoc_qelmp && cm_cmoenvp(cmop))
        cm_set_loancf_vects_mbp(topp->cmo_assoc_qelmp, cmop, cmop->cmo_pool_mbp, cm_cmoenvp(cmop));
    cm_save_init_max_pools_terms(cmop, 0);
    cm_thread_updt_poolscf_parse(cmop);
}

// Replaces the list, then clusters the collateral with the parser in expression state. The old
// state is put back on both paths, by the second callable after an error and by the assignment
// below otherwise.
void cm_reinstall_collat_list(CMO *cmop, POOL_INFO *newlist, int free_old, int free_wavg)
{
    cmoi_replace_coll_list(cmop, newlist, free_old, free_wavg);
    PARS_STATUS *ps = cmopars_ps(cmop);
    const int saved = ps->cmo_pars_state;
    cm_run_trapped(
        cmop,
        [&] {
            ps->cmo_pars_state = CMO_PARS_EXPR;
            cm_cluster_collat(cmop, -1, 1);
        },
        [&] { ps->cmo_pars_state = saved; });
    ps->cmo_pars_state = saved;
    /* The host's pool changes (information code 96) are taken up now. */
    cm_thread_get_matriarch_cmop(cmop)->cmo_collat_list_modified = 0;
    cmo_setup_collat_cf(cmop, 0);
}

// Returns the reader's code for a new set and 0 for an undo. Both kinds end by installing the
// deal's current list again.
int cmoi_apply_collat_transact_set(CMO *cmop, const char *fname, const char *text, int type, int setno)
{
    /* 1 */
    CDX_TRANSACT_SET **sets = set_table(cmop);
    // Done before the snapshot, so that CASH elements made here are among the pools given to the
    // reader.
    make_cash_elements(cmop);
    /* 2 */
    std::vector<POOL_INFO *> snapshot;
    for (POOL_INFO *p = cmop->cmo_mpip; p; p = p->pi_nextp) snapshot.push_back(p);
    int rc = 0;
    char msg[400];
    if (type == QELMPROCESS_TRANSACT_NEW) {
        /* 3 */
        if (setno > CMO_MAX_TRANSACT_SETS) {
            snprintf(msg, sizeof msg,
                     "QELM_APPLY_COLLAT_TRANSACT_SET: Incorrect parameter: transact_set_num(%d)  exceeds allowed "
                     "maximum allowed CMO_MAX_TRANSACT_SETS(%d)",
                     setno, CMO_MAX_TRANSACT_SETS);
            fatal(cmop, msg);
        }
        const int last = cmop->cmo_last_transact_set;
        // Sets are applied without gaps: after set 3 only 4 is accepted.
        if (setno != last + 1) {
            snprintf(msg, sizeof msg,
                     "QELM_APPLY_COLLAT_TRANSACT_SET: Incorrect parameter: transact_set_num(%d). For NEW type it "
                     "should be= last processed transact_set(%d)+1=%d ",
                     setno, last, last + 1);
            fatal(cmop, msg);
        }
        auto *setp = (CDX_TRANSACT_SET *)norvasys_sizemalloc_exact(sizeof(CDX_TRANSACT_SET), &cmop->cmo_sys, nullptr);
        setp->cts_setno = setno;
        if (fname) {
            const size_t n = strlen(fname) + 1;
            setp->cts_fname = (char *)norvasys_sizemalloc_exact((int64_t)n, &cmop->cmo_sys, nullptr);
            memcpy(setp->cts_fname, fname, n);
        }
        // Entered in the table before reading, so the error path can free it through its slot.
        // Resetting the last number there lets the same number be used again.
        sets[setno] = setp;
        cmop->cmo_last_transact_set = setno;
        cm_run_trapped(
            cmop, [&] { rc = cmo_pars_cdx(cmop, fname, text, (int)snapshot.size(), snapshot.data(), setp); },
            [&] {
                cm_free_transact_set(cmop, &sets[setno]);
                cmop->cmo_last_transact_set = last;
            });
        // Codes 1 and 2 both discard the set, but only 2 raises an error; 1 goes on to the
        // reinstall and is returned.
        if (rc == 1 || rc == 2) {
            cm_free_transact_set(cmop, &sets[setno]);
            cmop->cmo_last_transact_set = last;
        }
        if (rc == 2) {
            const std::string m = cm_cmoerrp(cmop)->cmoerr_msgbuf;
            fatal(cmop, m);
        }
    } else if (type == QELMPROCESS_TRANSACT_UNDO) {
        /* 4 */
        const int last = cmop->cmo_last_transact_set;
        if (setno < 1 || setno > last) {
            snprintf(msg, sizeof msg,
                     "QELM_APPLY_COLLAT_TRANSACT_SET: Incorrect parameter: transact_set_num(%d). For "
                     "QELMPROCESS_TRANSACT_UNDO  type it should not exceed last processed transact_set(%d)",
                     setno, last);
            fatal(cmop, msg);
        }
        // Undoing a set also undoes all later ones: with 5 sets, undoing 3 removes 5, 4 and 3 and
        // leaves 2 as the last.
        for (int s = last; s >= setno; s--) {
            CDX_TRANSACT_SET *setp = sets[s];
            // Each call removes the deal's newest transaction, so the sequence numbers serve only
            // as a count: 7 to 9 means three removals. This is right only because sets go newest
            // first.
            if (setp && setp->cts_last_seqno >= 1)
                for (int t = setp->cts_last_seqno; t >= setp->cts_first_seqno && cmop->cmo_transact_last; t--)
                    cm_remove_last_transact(cmop);
            cm_free_transact_set(cmop, &sets[s]);
            // Updated after each set, so the number matches the table even if a later removal
            // fails.
            cmop->cmo_last_transact_set = s - 1;
        }
    } else {
        snprintf(msg, sizeof msg, "QELM_APPLY_COLLAT_TRANSACT_SET: Incorrect processing type parameter %d ", type);
        fatal(cmop, msg);
    }
    /* 6 */
    cm_replace_collat_list_of_deal(cmop, cmop->cmo_mpip, 0, 0);
    return rc;
}
