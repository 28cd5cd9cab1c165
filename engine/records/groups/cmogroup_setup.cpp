/*
** The deal's group table: declaring a group and growing the table, the
** parse-time totals of a group's pools, the collateral tranche of a group,
** removing a group, and the lookups by number.
*/
#include "engine/records/groups/cmogroup_setup.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/load/cmorecords.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/symbols/cmosymbl.h"
#include "sys/commutil_mem.h"

namespace {

/* Constant-initialised, so registrations from any file's static
** initialisation find them ready. */
CM_GROUP_FORM_FCN group_form_hook = nullptr;
CM_GROUP_FREE_FCN group_free_hook = nullptr;

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

} // namespace

void cm_set_group_form_hook(CM_GROUP_FORM_FCN fcn) { group_form_hook = fcn; }
void cm_set_group_free_hook(CM_GROUP_FREE_FCN fcn) { group_free_hook = fcn; }

GROUP *cm_setup_group(CMO *cmop, int groupno)
{
    const int limit = cmop->cmo_pars_status.cmo_pars_state == CMO_PARS_CDI ? CMO_MAX_GROUPS_CDI : CMO_MAX_GROUPS;
    if (groupno < 0 || groupno > limit - 1) {
        char msg[96];
        snprintf(msg, sizeof msg, "Group no %d exceeds max possible # of GROUPS - %d", groupno, limit);
        fatal(cmop, msg);
        return nullptr;
    }
    if (!cmop->cmo_vgroupp || groupno > cmop->cmo_max_groupno) {
        if (cmop->cmo_parse_done || cmop->cmo_group_creation_mode) {
            char msg[300];
            snprintf(msg, sizeof msg, "For deal %.200s new group %d could not be declared after parsing a deal",
                     cmop->cmo_dealname ? cmop->cmo_dealname : "", groupno);
            fatal(cmop, msg);
            return nullptr;
        }
        if (!cmop->cmo_vgroupp || groupno > cmop->cmo_vgroup_alloc) {
            const int64_t old_bytes = cmop->cmo_vgroupp ? (int64_t)(cmop->cmo_vgroup_alloc + 1) * (int64_t)sizeof(GROUP *) : 0;
            const int64_t new_bytes = (int64_t)(groupno + 1) * (int64_t)sizeof(GROUP *);
            auto *v = (GROUP **)norvasys_sizemalloc_exact(new_bytes, &cmop->cmo_sys, nullptr);
            if (cmop->cmo_vgroupp) {
                memcpy(v, cmop->cmo_vgroupp, (size_t)old_bytes);
                norvasys_free(cmop->cmo_vgroupp, old_bytes, &cmop->cmo_sys, nullptr);
            }
            cmop->cmo_vgroupp = v;
            cmop->cmo_vgroup_alloc = groupno;
        }
        cmop->cmo_max_groupno = groupno;
    }
    /* The run form comes with groups/, linked with every program that
    ** reads a deal's collateral; a group is never made without it. */
    if (!group_form_hook) fatal(cmop, "CM_SETUP_GROUP: internal error: no set-up of the group vectors");
    int made = 0;
    if (!cmop->cmo_vgroupp[groupno]) {
        auto *gp = (GROUP *)norvasys_sizemalloc_exact(sizeof(GROUP), &cmop->cmo_sys, nullptr);
        gp->group_no = groupno;
        cmop->cmo_vgroupp[groupno] = gp;
        made = 1;
    }
    group_form_hook(cmop, cmop->cmo_vgroupp[groupno], made);
    return cmop->cmo_vgroupp[groupno];
}

void cm_setup_existing_groups(CMO *cmop)
{
    for (int g = 0; cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno; g++)
        if (cmop->cmo_vgroupp[g]) cm_setup_group(cmop, g);
}

/* While the deal is read, the scalars of a group's calculator block hold
** balance-weighted totals of its pools: the balance, the net coupon, the
** servicing fee and the ARM margin. Without a pool every group's totals
** (a null group) or the group's are cleared. */
void cm_group_accum_at_parsing(CMO *cmop, GROUP *gp, void *vpip)
{
    const POOL_INFO *pip = static_cast<const POOL_INFO *>(vpip);
    if (!pip) {
        for (int g = 0; cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno; g++) {
            GROUP *p = gp ? gp : cmop->cmo_vgroupp[g];
            if (!p) continue;
            p->group_n_pools_at_parse = 0;
            p->group_parse_bal = 0;
            p->group_mb.mb_balance = p->group_mb.mb_net_coupon = p->group_mb.mb_serv_fee = 0;
            p->group_mb.mb_arm_margin = 0;
            if (gp) break;
        }
        return;
    }
    if (!gp) return;
    gp->group_n_pools_at_parse++;
    const double b = pip->pi_curbal;
    gp->group_mb.mb_balance += b;
    gp->group_parse_bal += b;
    gp->group_mb.mb_net_coupon += b * pip->pi_coupon;
    gp->group_mb.mb_serv_fee += b * pip->pi_servfee;
    if (PI_ARM *armp = pip->pi_armp) {
        /* A loan with several rate stages adds the margin of the stage in
        ** force at its current age. */
        if (armp->arm_next) armp = cm_get_current_armp(cmop, armp, cm_cur_age_at_pars(cmop, const_cast<POOL_INFO *>(pip)), 0);
        if (!armp) return;
        gp->group_mb.mb_arm_margin += b * armp->arm_margin;
    }
}

TRANCHE *cm_groupno_to_collat_trp(CMO *cmop, int groupno)
{
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next) {
        const int kind = (unsigned char)trp->t_kind;
        if (!(kind == 4 || kind == 14 || kind > 99) || !trp->t_block_list) continue;
        const BLOCK_REF *ep = trp->t_block_list;
        const BLOCK *bp = ep->trblk_blkp ? ep->trblk_blkp : cmo_blockno_p(cmop, ep->trblk_blockno);
        if (bp && bp->pb_groupno == groupno) return trp;
    }
    return nullptr;
}

void cm_remove_group(CMO *cmop, int groupno)
{
    if (groupno < 1 || groupno > cmop->cmo_max_groupno || !cmop->cmo_vgroupp || !cmop->cmo_vgroupp[groupno]) return;
    if (!group_free_hook) fatal(cmop, "CM_REMOVE_GROUP: internal error: no release of a group");
    group_free_hook(cmop, &cmop->cmo_vgroupp[groupno]);
    for (int g = groupno + 1; g <= cmop->cmo_max_groupno; g++)
        if (cmop->cmo_vgroupp[g]) return;
    /* The top group went: lower the count past the empty slots below it. */
    int top = groupno - 1;
    while (top >= 1 && !cmop->cmo_vgroupp[top]) top--;
    cmop->cmo_max_groupno = top;
}

GROUP *cm_coll_groupp(CMO *cmop, int groupno)
{
    if (groupno < 0 || !cmop->cmo_vgroupp || groupno > cmop->cmo_max_groupno || !cmop->cmo_vgroupp[groupno]) {
        cm_group_errdieno(cmop, groupno);
        return nullptr;
    }
    return cmop->cmo_vgroupp[groupno];
}

GROUP *cm_coll_group_or_die(CMO *cmop, int groupno)
{
    if (groupno >= 0 && cmop->cmo_vgroupp && groupno <= cmop->cmo_max_groupno && cmop->cmo_vgroupp[groupno])
        return cmop->cmo_vgroupp[groupno];
    cm_group_errdieno_always(cmop, groupno);
    return nullptr;
}
