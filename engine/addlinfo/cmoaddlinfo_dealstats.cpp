/*
** The deal statistics of the additional-information interface: the
** DEALSTATS lists a collateral group keeps per file (codes 72, 124 and
** 169), read whole or by name, with a missing name appended on request
** (value 8888888.0: not set). The update-file writer reads them back
** through code 169.
**
** Lists of a group: the base file's, the latest update's, the previous
** update's (read here as the settlement list, tried first) and up to 12
** ADVANCED lists of the latest update. The settlement update date is the
** deal's update file matching the settlement (cmo_base_cdu_date). A deal
** opened as of issue (modes 0 and 5) runs from its base file alone.
**
** Owns nothing: the entries belong to the group's lists.
*/
#include "engine/addlinfo/cmoaddlinfo_hpi.h"

#include "engine/records/tranches/cmotranche.h"
#include "engine/reftab/cmoreftab.h"
#include "engine/runtime/cmoerr.h"

namespace {

constexpr int kAddFlag = 0x80;

GROUP *group_or_raise(CMO *cmop, int g)
{
    if (g < 0 || g > cmop->cmo_max_groupno || !cmop->cmo_vgroupp || !cmop->cmo_vgroupp[g])
        cm_group_errdieno(cmop, g);
    return cmop->cmo_vgroupp[g];
}

bool base_file_alone(const CMO *cmop) { return cmop->cmo_deal_mode == 0 || cmop->cmo_deal_mode == 5; }

/* The most recent list of codes 72 and 124 (0): the update in force at
** settlement, else the latest update, else the base list when base_ok. */
DEALSTATS **most_recent(GROUP *gp, bool base_ok)
{
    if (gp->group_dealstats_prev) return &gp->group_dealstats_prev;
    if (gp->group_dealstats_cur) return &gp->group_dealstats_cur;
    return base_ok ? &gp->group_dealstats : nullptr;
}

/* retval_ptr: the list's head, or its entry of the name (appended when
** add is set). No list answers NULL. */
void answer(CMO *cmop, QELM_ADDL_INFO *infop, DEALSTATS **listpp, int add)
{
    DEALSTATS *empty = nullptr;
    DEALSTATS **lp = listpp ? listpp : &empty;
    if (!infop->inpval_str) {
        infop->retval_ptr = *lp;
        return;
    }
    /* An entry appended to no list would be lost: with no list chosen the
    ** name is only looked up. */
    infop->retval_ptr = cmo_name_to_dealstp(cmop, lp, infop->inpval_str, listpp ? add : 0);
}

int latest(CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    GROUP *gp = group_or_raise(cmop, 0);
    answer(cmop, infop, most_recent(gp, true), addl_info_no);
    return 0;
}

int list(CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    GROUP *gp = group_or_raise(cmop, 0);
    DEALSTATS **lp = nullptr;
    switch (infop->inpval_int) {
    case 0: lp = most_recent(gp, base_file_alone(cmop)); break;
    case 1: lp = &gp->group_dealstats; break;
    default: return cm_addlinfo_fail(cmop, infop, "Invalid inpval_int value passed - %d", infop->inpval_int);
    }
    answer(cmop, infop, lp, addl_info_no);
    return 0;
}

int info(CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    GROUP *gp = group_or_raise(cmop, addl_info_no);
    const int add = (infop->inpval_int & kAddFlag) ? 1 : 0;
    const int selector = infop->inpval_int & ~kAddFlag;
    DEALSTATS **lp = nullptr;
    bool advanced = false;
    switch (selector) {
    case 0:
        if (gp->group_dealstats_prev)
            lp = &gp->group_dealstats_prev;
        else if (cmop->cmo_base_cdu_date >= cmop->cmo_latest_cdu_date && gp->group_dealstats_cur)
            lp = &gp->group_dealstats_cur;
        else if (base_file_alone(cmop))
            lp = &gp->group_dealstats;
        break;
    case 1: lp = &gp->group_dealstats; break;
    case 2:
        lp = &gp->group_dealstats_cur;
        advanced = gp->group_dealstats_adv && gp->group_max_dealstats_adv > 0;
        break;
    default: return cm_addlinfo_fail(cmop, infop, "Invalid inpval_int value passed - %d", infop->inpval_int);
    }
    infop->retval_int = 0;
    infop->retval_long = cmop->cmo_has_dealstats ? 1 : 0;
    answer(cmop, infop, lp, add);
    if (advanced) {
        const int n = gp->group_max_dealstats_adv;
        auto **items = static_cast<void **>(cm_addlinfo_slot(cmop, ADDL_SLOT_VPTR, sizeof(void *) * (size_t)n));
        for (int i = 0; i < n; i++)
            items[i] = infop->inpval_str ? cmo_name_to_dealstp(cmop, &gp->group_dealstats_adv[i], infop->inpval_str, add)
                                         : gp->group_dealstats_adv[i];
        infop->retval_int = n;
        cm_addlinfo_show(cmop, infop, ADDL_SLOT_VPTR, items);
    }
    return 0;
}

} // namespace

int cm_addlinfo_dealstats_codes(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no)
{
    (void)qelmp;
    switch (code) {
    case QELMADDLINFO_DEALSTATS_LATEST: return latest(cmop, infop, addl_info_no);
    case QELMADDLINFO_DEALSTATS_LIST: return list(cmop, infop, addl_info_no);
    case QELMADDLINFO_GET_DEALSTATS_INFO: return info(cmop, infop, addl_info_no);
    default: return -1;
    }
}
