/*
** A collateral group's prepayment curve into a calculator block's curve:
** the curve a pool's group gives it (for a child deal's pool, the group of
** the parent's pool it backs), and the block's curve for the run's speed
** unit (PPC, the reverse-mortgage HPC and HDC curves, FNMPS ramps).
*/
#include "engine/calcbridge/cmopi_to_mbs_ppc.h"

#include "engine/query/qelm_poolsupp.h"
#include "engine/loanstep/cmombs_user.h"
#include "engine/runtime/cmothread.h"
#include "engine/collat/cmocollat.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/cmotolerance.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/qelm_types.h"
#include "sys/commutil_mem.h"

namespace {

void free_rates(CMO *cmop, MBPPC *mbppcp)
{
    if (mbppcp->mbppc_vrates)
        norvasys_free(mbppcp->mbppc_vrates, (int64_t)mbppcp->mbppc_nper * (int64_t)sizeof(double), &cmop->cmo_sys,
                      nullptr);
    mbppcp->mbppc_vrates = nullptr;
}

} // namespace

void cm_ppcp_to_mbppcp(CMO *cmop, const PPC *ppcp, MBPPC *mbppcp)
{
    free_rates(cmop, mbppcp);
    mbppcp->mbppc_unit = (unsigned char)ppcp->ppc_speed_type;
    mbppcp->mbppc_by_per = ppcp->ppc_ignore_age;
    mbppcp->mbppc_cap = ppcp->ppc_max_cpr;
    /* A curve that ignores the loan's age has run for the deal's elapsed
    ** periods. */
    const int rise = (int)ppcp->ppc_rise_pers;
    int k = ppcp->ppc_ignore_age ? cmop->cmo_curper - 1 : 0;
    int n = rise - k;
    if (ppcp->ppc_ramp) {
        if (n < 2) n = 2, k = rise - 2;
        auto *v = (double *)norvasys_sizemalloc_exact((int64_t)n * (int64_t)sizeof(double), &cmop->cmo_sys, nullptr);
        for (int j = 0; j < n; j++) v[j] = k + j >= 0 && k + j < rise ? ppcp->ppc_ramp[k + j] : 0.0;
        v[0] = v[1];
        mbppcp->mbppc_nper = n;
        mbppcp->mbppc_vrates = v;
        mbppcp->mbppc_start = ppcp->ppc_start_cpr;
        mbppcp->mbppc_end = ppcp->ppc_end_cpr;
        mbppcp->mbppc_step = ppcp->ppc_step_cpr;
    } else if (n > 0) {
        mbppcp->mbppc_nper = n;
        mbppcp->mbppc_start = ppcp->ppc_start_cpr + k * ppcp->ppc_step_cpr;
        mbppcp->mbppc_end = ppcp->ppc_end_cpr;
        mbppcp->mbppc_step = ppcp->ppc_step_cpr;
    } else {
        mbppcp->mbppc_nper = 1;
        mbppcp->mbppc_start = mbppcp->mbppc_end = ppcp->ppc_end_cpr;
        mbppcp->mbppc_step = 0.0;
    }
}

void cm_mbppc_free(CMO *cmop, MBPPC **mbppcpp)
{
    if (!mbppcpp || !*mbppcpp) return;
    free_rates(cmop, *mbppcpp);
    norvasys_free(*mbppcpp, sizeof(MBPPC), &cmop->cmo_sys, nullptr);
    *mbppcpp = nullptr;
}

PPC *cm_find_deal_ppcp(CMO *cmop, int groupno, int draw)
{
    GROUP *gp = cm_groupp_or_die(cmop, groupno);
    PPC *ppcp = draw ? gp->group_draw_ppcp : gp->group_ppc;
    if (ppcp) return ppcp;
    if (groupno != 0) {
        /* The deal-wide curve of group 0, when there is one. */
        const GROUP *g0 = cm_groupp(cmop, 0);
        ppcp = g0 ? (draw ? g0->group_draw_ppcp : g0->group_ppc) : nullptr;
        if (ppcp) return ppcp;
    }
    /* A draw forecast without a draw curve follows the prepayment curve. */
    return draw ? cm_find_deal_ppcp(cmop, groupno, 0) : nullptr;
}

namespace {

/* The top deal's pools that the child deal's pool backs (mode 0 through
** the groups of the tranches it supports, 1 whatever the groups), as the
** host's call gives them, on the worker's lock when pools run on
** threads. */
POOL_INFO **parent_pools(CMO *topp, POOL_INFO *pip, int mode)
{
    if (cm_thread_on(topp) == CMOTH_CFRUN && cm_thread_get_cmoth_envp(topp))
        return cm_thread_parent_pips_supported_by_child_pip(topp, pip, mode);
    return cm_parent_pips_supported_by_child_pip(topp, pip, mode);
}

} // namespace

PPC *cm_find_ppcp(CMO *cmop, POOL_INFO *pip, int draw)
{
    /* A child deal run under its parent takes the curve of the first of the
    ** parent's pools that this pool backs, unless the run asks for the
    ** child's own curves. */
    CMO *topp = cmop->cmo_where_is_matriarch;
    const CFASSUM *a = cm_loan_cfassum_in_force(cmop);
    if (topp && topp != cmop && !(a && a->cfa_ppc_curve_use == 1)) {
        for (int mode = 0; mode <= 1; mode++) {
            POOL_INFO **v = parent_pools(topp, pip, mode);
            if (v && v[0]) return cm_find_deal_ppcp(topp, v[0]->pi_groupno, draw);
        }
    }
    return cm_find_deal_ppcp(cmop, pip->pi_groupno, draw);
}

namespace {

[[noreturn]] void curve_error(CMO *cmop, const char *text)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, text, "", "");
    cm_dead_errdie(text);
}

MBPPC *new_curve(CMO *cmop)
{
    return (MBPPC *)norvasys_realloc(nullptr, 0, (int64_t)sizeof(MBPPC), &cmop->cmo_sys, nullptr);
}

MBPPC *from_group_curve(CMO *cmop, const PPC *ppcp, MBPPC *old)
{
    if (!ppcp) {
        cm_mbppc_free(cmop, &old);
        return nullptr;
    }
    MBPPC *mbppcp = old ? old : new_curve(cmop);
    cm_ppcp_to_mbppcp(cmop, ppcp, mbppcp);
    return mbppcp;
}

} // namespace

MBPPC *cmo_ppc_to_mbppc(CMO *cmop, POOL_INFO *pip, MBPPC *old, unsigned char *codep, double *speedp,
                        const double *assump)
{
    /* A curve given is refilled: its ramp goes first. */
    if (old) free_rates(cmop, old);
    const int draw = (*codep & 128) ? 1 : 0;
    *codep = (unsigned char)(*codep & 127);
    const CMO *topp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    switch (*codep) {
    case 7:
    case 17: return from_group_curve(cmop, cm_find_ppcp(cmop, pip, draw ? 128 : 0), old);
    case 27:
        if (!topp->cmo_builtin_ppcp[0]) curve_error(cmop, "HPC can only be used on Reverse Mortgage deals");
        return from_group_curve(cmop, topp->cmo_builtin_ppcp[0], old);
    case 28:
        if (!topp->cmo_builtin_ppcp[1]) curve_error(cmop, "HDC can only be used on Reverse Mortgage deals");
        if (!draw) curve_error(cmop, "HDC can only be used as unit for Draw forecast");
        return from_group_curve(cmop, topp->cmo_builtin_ppcp[1], old);
    case 90: {
        if (!assump)
            curve_error(cmop,
                        "Internal error CMO_PPC_TO_MBPPC: Incorrect usage of FNMPS prepayment type in conv2pmt mode");
        /* Entries 1 to 4: start, end, ramp length and the speed itself. */
        *codep = 7;
        *speedp = assump[4];
        MBPPC *mbppcp = old ? old : new_curve(cmop);
        const int n = (int)assump[3];
        mbppcp->mbppc_nper = n;
        mbppcp->mbppc_start = assump[1];
        mbppcp->mbppc_end = assump[2];
        mbppcp->mbppc_step = n >= 2 ? (assump[2] - assump[1]) / (n - 1) : assump[2] - assump[1];
        mbppcp->mbppc_vrates = nullptr;
        mbppcp->mbppc_by_per = 0;
        mbppcp->mbppc_cap = 0;
        mbppcp->mbppc_unit = 2;
        return mbppcp;
    }
    default: cm_mbppc_free(cmop, &old); return nullptr;
    }
}
