/*
** Subset groups and pool membership: the XRS pseudo group of a band made
** from a generated GROUP declaration, the subset groups a pool joins at the
** current collateral period, and the membership and PNOTE associations of
** every pool after the collateral is read.
*/
#include <cmath>
#include <string>

#include "engine/records/groups/cmomember.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/clock/cmoshare.h"
#include "engine/records/cmotolerance.h"
#include "engine/collat/cmocollat.h"
#include "engine/records/credit/cmocredit_int.h"
#include "engine/load/cmorecords.h"
#include "sys/commutil_mem.h"

using namespace cmocredit;

// Pools point at these two records instead of owning one, and they are told apart by address. A
// psg_n of -1 means not yet evaluated, 0 means evaluated with no entries. Since many pools may
// share them, they must not be changed or freed through a pool.
PI_SUBSET_GROUPS CMO_PI_INTERNAL_DUMMY_NOT_SETUP = {-1, nullptr, nullptr, 0};
PI_SUBSET_GROUPS CMO_PI_INTERNAL_DUMMY_SUBSET_GROUPS_SETUP = {0, nullptr, nullptr, 0};

namespace {

bool evaluated(const POOL_INFO *pip) { return pip->pi_subset_groups && pip->pi_subset_groups->psg_n >= 0; }

PI_SUBSET_GROUPS *make_record(CMO *cmop)
{
    // The capacity and array pointers are not set here, yet reserve reads them when the first
    // entry is added, so this depends on the allocation coming back zeroed.
    auto *p = (PI_SUBSET_GROUPS *)norvasys_sizemalloc_exact(sizeof(PI_SUBSET_GROUPS), &cmop->cmo_sys, nullptr);
    p->psg_n = 0;
    return p;
}

double pool_balance(const POOL_INFO *pip)
{
    const double f = pip->pi_factors[0];
    // Without an original balance the factor itself is taken as the balance, except in category 9,
    // where the product gives 0. A factor of 0.5 on 200000 gives 100000; on 0 it gives 0.5.
    if (pip->pi_origbal == 0.0 && pip->pi_category != 9) return f;
    return f * pip->pi_origbal;
}

bool has_balance(const POOL_INFO *pip)
{
    const double b = pool_balance(pip);
    // Small negative amounts count as no balance: -0.005 fails both tests, while -0.01 passes the
    // second.
    return b > 0.0 || b <= -0.01;
}

// Declared ahead because setup_pip and check_sequential call each other.
int setup_pip(CMO *cmop, GROUP *G, POOL_INFO *pip, int make, int noacc, int depth);

/* XRS_INTEREST_SEQUENTIAL: a pool may be stripped into the bands of one real group only. */
void check_sequential(CMO *cmop, GROUP *own, POOL_INFO *pip, int depth)
{
    if (cmop->cmo_mommy_cmop || !cmop->cmo_xrs_interest_sequential || !cmop->cmo_n_subset_groups ||
        errlevel(cmop) < CM_ERRLEVEL_MODERATE)
        return;
    // A pool without evaluated entries gets a temporary record, built from a null pointer so that
    // neither a marker nor the saved record is touched. noacc keeps the pool from being
    // accumulated again, and the depth above 0 keeps setup_pip from coming back into this check.
    PI_SUBSET_GROUPS *saved = pip->pi_subset_groups;
    const bool nested = !evaluated(pip);
    if (nested) {
        pip->pi_subset_groups = nullptr;
        setup_pip(cmop, own, pip, 1, 1, depth + 1);
    }
    PI_SUBSET_GROUPS *rec = pip->pi_subset_groups;
    int first_real = -1;
    for (int i = 1; rec && !cm_subset_groups_shared(rec) && i <= rec->psg_n; i++) {
        GROUP *s = cm_groupp(cmop, rec->psg_groupnos[i]);
        if (!s || s->group_is_pseudo != GROUP_PSEUDO_XRS || !s->group_v_xrsp) continue;
        const int real = s->group_v_xrsp[0]->xrs_parent_groupno;
        // The first XRS entry sets the parent group and later ones must match it. Bands of group 3
        // followed by one of group 4 raise the message once, and the loop ends.
        if (first_real < 0) {
            first_real = real;
        } else if (real != first_real) {
            GROUP *a = cm_groupp(cmop, first_real), *b = cm_groupp(cmop, real);
            graded(cmop, CM_ERRLEVEL_MODERATE,
                   cmopars_fmt("XRS_INTEREST_SEQUENTIAL does not allow pool %s to be stripped into multiple groups %s and %s",
                               pip->pi_pnum, a ? group_shown(a).c_str() : std::to_string(first_real).c_str(),
                               b ? group_shown(b).c_str() : std::to_string(real).c_str()));
            break;
        }
    }
    if (nested) {
        cm_free_pi_subset_groups(cmop, pip);
        pip->pi_subset_groups = saved;
    }
}

// Tests the pool against the subset groups attached to G, then climbs to G's parents and does the
// same there. Returns 1 when the pool joined at least one, even if it had no record to keep the
// entry in.
int setup_pip(CMO *cmop, GROUP *G, POOL_INFO *pip, int make, int noacc, int depth)
{
    int r = 0;
    for (int i = 0; i < G->group_n_subset_groups; i++) {
        GROUP *S = cm_groupp_or_die(cmop, G->group_subset_groupnos[i]);
        if (!S || !S->group_subset_exprp) continue;
        if (S->group_is_pseudo == GROUP_PSEUDO_XRS) {
            // Bands run from 1 to 11 and their shares are stored from 0, so band 3 reads
            // pi_xrs_frac[2]. A pool with no share in the band is not a member, whatever the
            // expression says.
            const int band = S->group_v_xrsp ? S->group_v_xrsp[0]->xrs_xrsno : 0;
            if (!pip->pi_xrs_frac || band < 1 || band > 11 || pip->pi_xrs_frac[band - 1] == 0.0) continue;
        } else if (S->group_is_pseudo == GROUP_PSEUDO_XRS_IO) {
            GROUP *own = cm_groupp_or_die(cmop, pip->pi_groupno);
            // The last band is that of the pool's own group, not of G, which may be a parent
            // reached in the climb. With four bands pi_xrs_frac[3] must be exactly 1.0.
            const int last = own ? own->group_n_xrs : 0;
            if (!pip->pi_xrs_frac || last < 1 || last > 11 || pip->pi_xrs_frac[last - 1] != 1.0) continue;
        }
        if (cm_eval_pool_expr_collatper(cmop, pip, nullptr, (EXPR)S->group_subset_exprp, -1) == 0.0) continue;
        r = 1;
        // cm_add_pip_to_subset_group ignores a pool with a null record, so with make set one must
        // exist before the call. Without make, such a pool is still accumulated but keeps no
        // entry.
        if (make && (!pip->pi_subset_groups || cm_subset_groups_shared(pip->pi_subset_groups))) pip->pi_subset_groups = make_record(cmop);
        cm_add_pip_to_subset_group(cmop, pip, S->group_no, 1);
        if (!noacc) cm_group_accum_at_parsing(cmop, S, pip);
    }
    /* The group tree bounds the climb: a cycle of parents would not end it. */
    for (int i = 0; i < G->group_n_parents && depth <= cmop->cmo_max_groupno; i++) {
        GROUP *P = cm_groupp_or_die(cmop, G->group_parentnos[i]);
        if (P) r |= setup_pip(cmop, P, pip, make, noacc, depth + 1);
    }
    // The closing steps belong to the outermost call on the pool's own group; calls for parents
    // and the nested calls, which start above depth 0, stop here.
    if (G->group_no != pip->pi_groupno || depth > 0) return r;
    if (r) {
        check_sequential(cmop, G, pip, depth);
        return r;
    }
    // Nothing was joined, so the pool moves to the evaluated state with no entries, and
    // cm_pool_is_in_group_collatper then takes its cached path instead of evaluating the
    // expression. A null pointer stays null.
    if (pip->pi_subset_groups == &CMO_PI_INTERNAL_DUMMY_NOT_SETUP)
        pip->pi_subset_groups = &CMO_PI_INTERNAL_DUMMY_SUBSET_GROUPS_SETUP;
    else if (pip->pi_subset_groups && !cm_subset_groups_shared(pip->pi_subset_groups) && pip->pi_subset_groups->psg_n < 0)
        pip->pi_subset_groups->psg_n = 0;
    return 0;
}

void append_pnote_tr(CMO *cmop, GROUP *S, int trno)
{
    // With 5 PNOTE pools this makes 8 slots: the count in 0 and tranches in 1 to 7. Once the count
    // is 7, further tranches are dropped.
    if (!S->group_pnote_trs)
        S->group_pnote_trs = (int32_t *)norvasys_sizemalloc_exact(((int64_t)cmop->cmo_n_pnote_pools + 3) * 4, &cmop->cmo_sys, nullptr);
    /* Entry 0 counts the tranches; the vector has room for the deal's PNOTE pools. */
    if (S->group_pnote_trs[0] >= cmop->cmo_n_pnote_pools + 2) return;
    S->group_pnote_trs[++S->group_pnote_trs[0]] = trno;
}

void pnote_associations(CMO *cmop, POOL_INFO *pip)
{
    PI_SUBSET_GROUPS *saved = pip->pi_subset_groups;
    const bool nested = !evaluated(pip);
    // The same borrowing as in check_sequential: a temporary record without accumulation. Starting
    // at depth 1 skips the closing steps of setup_pip.
    if (nested) {
        pip->pi_subset_groups = nullptr;
        if (GROUP *G = cm_groupp(cmop, pip->pi_groupno)) setup_pip(cmop, G, pip, 1, 1, 1);
    }
    PI_SUBSET_GROUPS *rec = pip->pi_subset_groups;
    for (int i = 1; rec && !cm_subset_groups_shared(rec) && i <= rec->psg_n; i++) {
        GROUP *S = cm_groupp(cmop, rec->psg_groupnos[i]);
        // A group that failed below is set to -1, so later pools pass over it and the error is
        // raised once for it.
        if (!S || S->group_fully_associated <= 0) continue;
        int pos = 0;
        PI_PNOTE_ASSOC *a = S->group_pnote_names ? cm_find_pnote_pip(cmop, pip, S->group_pnote_names, &pos) : nullptr;
        if (!a) {
            // The pool has a PNOTE association but none under the group's names, so it has nothing
            // to add here. A group without names uses the pool's own association instead.
            if (S->group_pnote_names && pip->pi_pnote_assoc) continue;
            a = pip->pi_pnote_assoc;
        }
        for (int guard = 0; a && guard <= cmop->cmo_n_pnote_pools + 1; guard++) {
            if (a->ppa_trancheno < 1) {
                // The mark and the release come before the error, so they hold even if fatal does
                // not return. Without its vector the group is also skipped when tranches are given
                // their PNOTE group.
                S->group_fully_associated = -1;
                if (S->group_pnote_trs) norvasys_free(S->group_pnote_trs, 0, &cmop->cmo_sys, nullptr);
                S->group_pnote_trs = nullptr;
                fatal(cmop, cmopars_fmt("fully associated PNOTE group \"%s\" contains a pnote %s(%s) that is not associated",
                                        S->group_name, a->ppa_pip ? a->ppa_pip->pi_pnum : pip->pi_pnum,
                                        a->ppa_name ? a->ppa_name : ""));
                break;
            }
            TRANCHE *t = cmo_trancheno_p(cmop, a->ppa_trancheno);
            if (!t) {
                cm_tranche_errdieno(cmop, a->ppa_trancheno);
                break;
            }
            append_pnote_tr(cmop, S, a->ppa_trancheno);
            // The tranche side is summed from original block balances, so the comparison is
            // limited to the issue date, before later factors move the pool's balance away from
            // them.
            if (cmop->cmo_latest_cdu_date == cmop->cmo_issue_cdu_date && errlevel(cmop) >= CM_ERRLEVEL_MODERATE) {
                const double tol = cm_deal_tolerance_val(cmop, TOL_GROUP_BALANCE_TARGET);
                const double qbal = a->ppa_pip ? pool_balance(a->ppa_pip) : pool_balance(pip);
                double tbal = 0.0;
                for (BLOCK_REF *e = t->t_block_list; e; e = e->trblk_next)
                    if (BLOCK *b = e->trblk_blkp ? e->trblk_blkp : cmo_blockno_p(cmop, e->trblk_blockno)) tbal += b->pb_origbal;
                if (std::fabs(tbal - qbal) > tol)
                    graded(cmop, CM_ERRLEVEL_MODERATE,
                           cmopars_fmt("PNOTE \"%s\" (%s) origbal %.2f not matching its associated tranche %.2f",
                                       a->ppa_name ? a->ppa_name : "", a->ppa_pip ? a->ppa_pip->pi_pnum : pip->pi_pnum,
                                       qbal, tbal));
            }
            // The search goes on from pos through the group's names, and ends at the pool's own
            // association or when there are no names to step through.
            if (a->ppa_pip == pip || !S->group_pnote_names) break;
            a = cm_find_pnote_pip(cmop, pip, S->group_pnote_names, &pos);
        }
    }
    if (nested) {
        cm_free_pi_subset_groups(cmop, pip);
        pip->pi_subset_groups = saved;
    }
}

} // namespace

void cm_free_pi_subset_groups(CMO *cmop, POOL_INFO *pip)
{
    PI_SUBSET_GROUPS *p = pip->pi_subset_groups;
    // The pointer is cleared first, also for a shared marker, which is then left alone. The pool
    // ends with no record, not with the not-set-up marker.
    pip->pi_subset_groups = nullptr;
    if (!p || cm_subset_groups_shared(p)) return;
    if (p->psg_groupnos) norvasys_free(p->psg_groupnos, 0, &cmop->cmo_sys, nullptr);
    if (p->psg_flags) norvasys_free(p->psg_flags, 0, &cmop->cmo_sys, nullptr);
    norvasys_free(p, sizeof *p, &cmop->cmo_sys, nullptr);
}

int cm_init_xrs_subset_group(CMO *cmop, GROUP *R, int n)
{
    if (n < 1) fatal(cmop, "Internal error: Negative index for XRS");
    const std::string band = n == XRS_BAND_WACIO ? std::string("WACIO") : std::to_string(n);
    std::string name, text;
    if (R->group_name[0]) {
        const char *rn = cm_longname(R->group_name);
        name = cmopars_fmt("XRS_%s_%s", band.c_str(), rn);
        text = cmopars_fmt("\"%s\" SUBSET XRS %s = \"%s\"", name.c_str(), band.c_str(), rn);
    } else {
        name = cmopars_fmt("XRS_%s_%d", band.c_str(), R->group_no);
        // For band 2 of unnamed group 5 the name is XRS_2_5 and the text reads "XRS_2_5" SUBSET
        // XRS 2 = 5.
        text = cmopars_fmt("\"%s\" SUBSET XRS %s = %d", name.c_str(), band.c_str(), R->group_no);
    }
    if (get_group_int_choice(cmop, name.c_str()) >= 0) {
        if (cmop->cmo_create_xrs_groups)
            fatal(cmop, cmopars_fmt("XRS pseudo group \"%s\" used in CDI/CDU before declaration", name.c_str()));
        else
            fatal(cmop, cmopars_fmt("XRS pseudo group \"%s\" used in CDI/CDU without CREATE_XRS_GROUPS setting in CDI",
                                    name.c_str()));
    }
    // The declaration reader takes its input from this shared cursor, so it is pointed at buf for
    // one call. It must be put back on both the normal and the error path, since buf dies with
    // this function. If the declaration raises a trapped error, g stays -1.
    char *&cursor = cmopars_cursor(cmop);
    char *saved = cursor;
    std::string buf = text; /* the reader works on the text in place */
    int g = -1;
    cm_run_trapped(
        cmop,
        [&] {
            cursor = buf.data();
            g = pars_group_declaration(cmop);
        },
        [&] { cursor = saved; });
    cursor = saved;
    return g;
}

int cmo_setup_pip_subset_groups(CMO *cmop, GROUP *G, POOL_INFO *pip, int make, int noacc)
{
    return setup_pip(cmop, G, pip, make, noacc, 0);
}

void cm_init_collat_definevars_and_subset_groups(CMO *cmop)
{
    const bool defvars = cmop->cmo_has_collat_definevars;
    if (defvars) cm_init_collat_definevars_1per(cmop);
    if (!cmop->cmo_n_subset_groups) {
        for (POOL_INFO *pip = cmop->cmo_mpip; defvars && pip; pip = pip->pi_nextp)
            if (has_balance(pip)) cm_accum_collat_definevars_1per(cmop, pip);
        return;
    }
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
        if (pip->pi_category == 13) continue;
        GROUP *G = cm_groupp_or_die(cmop, pip->pi_groupno);
        if (G && (G->group_n_subset_groups > 0 || G->group_n_parents > 0)) {
            if (G->group_is_pseudo)
                fatal(cmop, cmopars_fmt("For deal %.200s loan %s could not be marked explicitly with subset group %s",
                                        cmop->cmo_dealname ? cmop->cmo_dealname : "", pip->pi_pnum,
                                        group_entity_name(cmop, G->group_no).c_str()));
            // With make 0 entries go to pools that already carry a marker or a record; noacc 0
            // lets the joined groups accumulate the pool. This comes before the PNOTE step, which
            // can then use the evaluated entries.
            cmo_setup_pip_subset_groups(cmop, G, pip, 0, 0);
        }
        if (cmop->cmo_n_pnote_pools > 0 || cmop->cmo_has_fully_associated) pnote_associations(cmop, pip);
        if (defvars && has_balance(pip)) cm_accum_collat_definevars_1per(cmop, pip);
    }
    if (!cmop->cmo_has_fully_associated) return;
    for (int g = 0; g <= cmop->cmo_max_groupno; g++) {
        GROUP *gp = cm_groupp(cmop, g);
        if (!gp || !gp->group_pnote_trs) continue;
        // The group is stored plus one, so that group 0 differs from the unset value 0. The first
        // group wins: a tranche listed by groups 2 and 5 gets 3 and keeps it.
        for (int i = 1; i <= gp->group_pnote_trs[0]; i++)
            if (TRANCHE *t = cmo_trancheno_p(cmop, gp->group_pnote_trs[i]); t && t->t_pnote_groupno <= 0)
                t->t_pnote_groupno = g + 1;
    }
}
