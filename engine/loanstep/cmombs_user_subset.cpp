/*
** The per-loan step callback's distribution of a loan's period-end amounts
** to the subset groups the loan belongs to in the period: the membership
** codes evaluated once a period, each subset group's share of the loan by
** its kind, and which of the amounts (the period's flows, the end-of-period
** balances) it takes by the loan's code.
*/
#include <cstdint>

#include "engine/clock/cmoshare.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/lang/cmopars.h"
#include "engine/loanstep/cmombs_user_int.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/symbols/cmosymbl.h"

namespace {

/* Membership codes: out in both periods, in both, leaves, enters. */
enum { CODE_OUT = 0, CODE_IN = 1, CODE_LEAVES = 2, CODE_ENTERS = 3 };
/* A pool of this category is in every subset group of its record. */
constexpr int kCategoryInEveryGroup = 13;

/* Frees, on every way out, a membership record made for one distribution. */
struct MadeMembership {
    CMO *cmop;
    POOL_INFO *pip;
    bool made = false;
    ~MadeMembership()
    {
        if (made) cm_free_pi_subset_groups(cmop, pip);
    }
    MadeMembership(CMO *c, POOL_INFO *p) : cmop(c), pip(p) {}
    MadeMembership(const MadeMembership &) = delete;
    MadeMembership &operator=(const MadeMembership &) = delete;
};

const XRS *first_strip(const GROUP *sg)
{
    return sg->group_n_xrs > 0 && sg->group_v_xrsp ? sg->group_v_xrsp[0] : nullptr;
}

/* The loan's PNOTE links name the loan itself, or a pool of the group's
** PNOTE tags links to it: the PNOTE group takes nothing from it. */
bool pnote_excluded(CMO *cmop, POOL_INFO *pip, GROUP *sg)
{
    const LOANATTR *la = pip->pi_loanattrp;
    if (la && la->loanattr_pnotes && la->loanattr_pnotes->pnote_pip == pip) return true;
    int pos = 0;
    return cm_find_pnote_pip(cmop, pip, sg->group_pnote_names, &pos) != nullptr;
}

} // namespace

void mbu_subset_distribute(CMO *cmop, POOL_INFO *pip, MB *mbp, GROUP *own, int p, int kinds,
                           const std::function<void(GROUP *sg, double flow_share, double balance_share)> &put)
{
    MadeMembership guard(cmop, pip);
    PI_SUBSET_GROUPS *r = pip->pi_subset_groups;
    if (!r || r == &CMO_PI_INTERNAL_DUMMY_NOT_SETUP || (!cm_subset_groups_shared(r) && r->psg_n < 0)) {
        const bool existed = r && r != &CMO_PI_INTERNAL_DUMMY_NOT_SETUP && !cm_subset_groups_shared(r);
        cmo_setup_pip_subset_groups(cmop, own, pip, existed ? 0 : 1, 1);
        r = pip->pi_subset_groups;
        guard.made = !existed && r && !cm_subset_groups_shared(r);
    }
    if (!r || cm_subset_groups_shared(r) || r->psg_n < 1 || !r->psg_groupnos || !r->psg_flags) return;
    const int last = r->psg_groupnos[0] == 65535 ? -1 : (int)r->psg_groupnos[0];
    for (int k = 1; k <= r->psg_n; k++) {
        GROUP *sg = cm_groupp_or_die(cmop, r->psg_groupnos[k]);
        if (!sg) continue; /* quiet error mode: the group is skipped */
        int code;
        if (p < 0 || pip->pi_category == kCategoryInEveryGroup) {
            code = CODE_IN;
        } else if (!sg->group_exclude_when) {
            code = r->psg_flags[k];
        } else {
            if (last != p) {
                const int previous = last == p - 1 ? r->psg_flags[k] : -1;
                r->psg_flags[k] = (unsigned char)cm_eval_subset_group_exclude(cmop, pip, sg, p, previous);
            }
            code = r->psg_flags[k];
        }
        if (code == CODE_OUT) continue;
        /* Strip, WAC IO and PNOTE groups take their share of every amount
        ** whatever the code; any other group all of the flows while the
        ** loan was in it at the start, all of the balances while it is in
        ** it at the end. */
        const XRS *xp = first_strip(sg);
        if (sg->group_is_pseudo == GROUP_PSEUDO_XRS) {
            if (!(kinds & MBU_SUBSET_SHARED)) continue;
            const double *frac = mbp && mbp->mb_xrs_frac ? mbp->mb_xrs_frac : pip->pi_xrs_frac;
            const int j = xp ? xp->xrs_xrsno : 0;
            if (!frac || j < 1 || j > 11) continue;
            put(sg, frac[j - 1], frac[j - 1]);
        } else if (sg->group_is_pseudo == GROUP_PSEUDO_XRS_IO) {
            if (!(kinds & MBU_SUBSET_SHARED)) continue;
            const double s = xp ? xp->xrs_rate : 0.0;
            const double rate = cm_eval_pool_rate(cmop, pip, nullptr, nullptr, 0, 0);
            const double share = s > 0.0 && rate > s ? (rate - s) / s : 0.0;
            put(sg, share, share);
        } else if (sg->group_pnote_names) {
            if (!(kinds & MBU_SUBSET_SHARED) || pnote_excluded(cmop, pip, sg)) continue;
            put(sg, 1.0, 1.0);
        } else {
            if (!(kinds & MBU_SUBSET_PLAIN)) continue;
            put(sg, code == CODE_IN || code == CODE_LEAVES ? 1.0 : 0.0,
                code == CODE_IN || code == CODE_ENTERS ? 1.0 : 0.0);
        }
    }
    if (p >= 0) r->psg_groupnos[0] = (uint16_t)p;
}
