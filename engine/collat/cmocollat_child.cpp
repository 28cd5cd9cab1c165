/*
** Collateral backed by child-deal tranches: the registration of a
** collateral line that names a tranche of another deal, as a reference
** to the child or as a placeholder pool that no child backs (the linking
** is in cmocollat_link.cpp).
*/
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/load/cmodealref.h"
#include "engine/load/cmodealref_svc.h"
#include "engine/load/cmodomain.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/runtime/cmoutil.h"
#include "sys/compdate.h"

#include <cstdio>
#include <cstring>

namespace {

enum { UL_REGISTER = 0, UL_SKIP = 1, UL_OVERRIDE = 2 };

bool in_partial_groups(const CMO *cmop, int groupno)
{
    for (int i = 0; i < cmop->cmo_n_dealpart_groups; ++i)
        if (cmop->cmo_dealpart_vgroupnos[i] == groupno) return true;
    return false;
}

bool tax_mode(const CMO *cmop) { return cmop->cmo_deal_kind == 2 || cmop->cmo_deal_kind == 3; }

/* Register, skip or leave to the host; *zerop: a skipped pool is
** zeroed (a "CFMAX 0." line, paid down). */
int underlying_action(CMO *cmop, POOL_INFO *pip, int *zerop)
{
    const QELMMISC_ALTEROPT *alto = cmop->cmo_alteroptp;
    *zerop = 0;
    if (pip->pi_gtpm_init_coup == PI_CFMAX0_MARK) {
        if (cm_is_import_dealname(cmop, cm_longname(pip->pi_pnum))) {
            pip->pi_gtpm_init_coup = 0.0;
        } else if ((alto && alto->alto_ignore_paiddown_collat) || cmop->cmo_pars_topdeal_only == 1) {
            *zerop = 1;
            return UL_SKIP;
        } else if (cmop->cmo_parent_cmop && cmop->cmo_asof_latest && !tax_mode(cmop)) {
            *zerop = 1;
            return UL_SKIP;
        }
    }
    /* A deal record carries no retirement date, so no deal is retired here. */
    if (cmop->cmo_dealpart_status == 1 && pip->pi_groupno != 0 && !in_partial_groups(cmop, pip->pi_groupno)) return UL_SKIP;
    if (cmop->cmo_pars_topdeal_only == 1) {
        if (!tax_mode(cmop))
            for (CMO *d = cmop; d; d = d->cmo_parent_cmop) d->cmo_collat_not_processed = 1;
        if (pip->pi_origbal < 0.0) pip->pi_origbal = 1e-21;
        return UL_OVERRIDE;
    }
    return UL_REGISTER;
}

/* The balance of the first collateral tranche (kind 4, 14 or at least
** 100) whose first block is the collateral block paying from the group;
** 0 when there is none. */
double collat_tranche_bal(CMO *cmop, int groupno)
{
    for (TRANCHE *t = cmop->cmo_first_trp; t; t = t->t_next) {
        if (t->t_kind != TRANCHE_KIND_COLLAT && t->t_kind != TRANCHE_KIND_XRS_COLLAT && t->t_kind < TRANCHE_KIND_COLLAT_NET)
            continue;
        if (!t->t_block_list) continue;
        const BLOCK *b = t->t_block_list->trblk_blkp ? t->t_block_list->trblk_blkp : cmo_blockno_p(cmop, t->t_block_list->trblk_blockno);
        if (b && b->pb_groupno == groupno && b->pb_is_collat_pseudo) return t->t_bal;
    }
    return 0.0;
}

/* The child first payment date that COLLAT_DETERMINATION_DAY asks
** for: the issue month, one month later when the determination day is not
** after the pay day, on the determination day. */
void check_child_firstpay(CMO *cmop, POOL_INFO *pip)
{
    const int day = cmop->cmo_collat_determ_day;
    int64_t expected = cmop->cmo_issue_cdu_date;
    if (day <= cmop->cmo_deal_paydd) expected = addmo_yyyymmdd(expected, 1);
    expected = expected / 100 * 100 + day;
    int64_t given = cmop->cmo_child_firstpay_mode == 1 ? cmop->cmo_child_firstpay_date : 0;
    if (cmop->cmo_child_firstpay_mode == 2)
        for (const DEALREF *r = cmop->cmo_dealrefp; r; r = r->dr_next)
            if (!r->dr_inactive && r->dr_dealname && !strcmp(r->dr_dealname, cm_longname(pip->pi_pnum))) {
                given = r->dr_child_firstpay_date;
                break;
            }
    char buf[600];
    if (given > 0 && given != expected) {
        snprintf(buf, sizeof buf,
                 "Re-remic deal %.200s with COLLAT_DETERMINATION_DAY=%d has incorrect USE_CHILD_FIRSTPAY_DATE %ld  Should "
                 "be: USE_CHILD_FIRSTPAY_DATE %ld ",
                 cmop->cmo_dealname, day, (long)given, (long)expected);
    } else if (given <= 0) {
        snprintf(buf, sizeof buf, "Re-remic deal %.200s with COLLAT_DETERMINATION_DAY=%d requires explicit USE_CHILD_FIRSTPAY_DATE %ld ",
                 cmop->cmo_dealname, day, (long)expected);
    } else {
        return;
    }
    cm_errdie(cmop, CM_ERRLEVEL_EXTENDED, nullptr, buf, "", "");
}

/* The pool stays backed by another deal without a linked child. */
void make_placeholder(CMO *cmop, POOL_INFO *pip, int action, int zero)
{
    cmo_update_group_from_pip(cmop, pip);
    cm_set_pip_placeholder_link(pip);
    cmop->cmo_npools_walk_needed = 1;
    if (zero) {
        pip->pi_curbal = pip->pi_factors[0] = pip->pi_factors[1] = 0.0;
        pip->pi_origterm = pip->pi_remterm = pip->pi_bv_remterm = 0;
        return;
    }
    const int state = cmop->cmo_pars_status.cmo_pars_state;
    if (state == CMO_PARS_CDI && !cm_skip_non_fatal_error(cmop)) pip->pi_curbal = pip->pi_origbal;
    if (pip->pi_origterm) return;
    /* A pool the host serves keeps the balance and terms it answered. */
    CMO *topp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    const PI_OVRD_ASSET *ovrdp = pip->pi_internalp ? pip->pi_internalp->piinternal_ovrdp : nullptr;
    if (topp->cmo_tree_has_ovrd_assets && ovrdp && ovrdp->ovrd_ready) return;
    double looked_up = 0.0;
    if (state == CMO_PARS_CDU) {
        if (cmop->cmo_qelmmiscp && cmop->cmo_qelmmiscp->qelmmisc_make_collat_tranche) {
            looked_up = collat_tranche_bal(cmop, pip->pi_groupno);
        } else {
            GROUP *g = cmop->cmo_vgroupp && pip->pi_groupno >= 0 && pip->pi_groupno <= cmop->cmo_max_groupno
                           ? cmop->cmo_vgroupp[pip->pi_groupno]
                           : nullptr;
            looked_up = g ? g->group_curbal : 0.0;
        }
        pip->pi_factors[0] = pip->pi_origbal != 0.0 ? 1.0 : 0.0;
    } else if (pip->pi_origbal < 0.0) {
        looked_up = cmop->cmo_deal_size;
        pip->pi_factors[0] = 1.0;
    } else {
        pip->pi_factors[0] = pip->pi_origbal != 0.0 ? 1.0 : 0.0;
    }
    if (looked_up > 0.0 && action == UL_SKIP) {
        GROUP *g = cmop->cmo_vgroupp && pip->pi_groupno >= 0 && pip->pi_groupno <= cmop->cmo_max_groupno
                       ? cmop->cmo_vgroupp[pip->pi_groupno]
                       : nullptr;
        if (g && g->group_placeholder_face_taken) {
            pip->pi_origbal = pip->pi_factors[0] = 0.0;
        } else {
            pip->pi_origbal = looked_up;
            if (g) g->group_placeholder_face_taken = 1;
        }
    }
    pip->pi_curbal = pip->pi_origbal;
    pip->pi_origterm = pip->pi_remterm = pip->pi_bv_remterm = 1;
}

} // namespace

void process_underlying_cmo(CMO *cmop, POOL_INFO *pip, int flag)
{
    CMO *topp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    /* 1 */
    cmop->cmo_has_child_backed_collat = 1;
    topp->cmo_tree_has_underlying = 1;
    /* 2 */
    if (cmop->cmo_collat_determ_day > 0 && cmopars_errlevel(cmop) >= CM_ERRLEVEL_EXTENDED) check_child_firstpay(cmop, pip);
    /* 3 */
    int zero = 0;
    int action = underlying_action(cmop, pip, &zero);
    /* 4 */
    if (topp->cmo_alterusep && topp->cmo_alterusep->altu_override_asset_parse_fcn && pip->pi_source_mark == 0 && action != UL_SKIP &&
        cm_call_override_asset_parse_fcn(cmop, pip, action) && action == UL_REGISTER)
        action = UL_SKIP;
    /* 5 */
    if (action == UL_REGISTER) {
        cm_addto_dealref(cmop, cm_longname(pip->pi_pnum), cm_longname(pip->pi_type), pip,
                         flag ? DEALREF_KIND_COLLAT | DEALREF_KIND_LINK_NOW : DEALREF_KIND_COLLAT, 0);
        return;
    }
    /* 6 */
    make_placeholder(cmop, pip, action, zero);
}
