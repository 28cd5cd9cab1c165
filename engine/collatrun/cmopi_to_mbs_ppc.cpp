/*
** A collateral group's prepayment curve into a calculator block's curve.
*/
#include "engine/collatrun/cmopi_to_mbs_ppc.h"

#include "engine/records/cmotolerance.h"
#include "sys/commutil_mem.h"

namespace {

void free_rates(CMO *cmop, MBPPC *mbppcp)
{
    if (mbppcp->mbppc_vrates)
        norvasys_free(mbppcp->mbppc_vrates, (int64_t)mbppcp->mbppc_nper * (int64_t)sizeof(double), &cmop->cmo_sys,
                      nullptr);
    // Fills without a ramp leave this pointer alone, so a stale one would be freed twice.
    mbppcp->mbppc_vrates = nullptr;
}

} // namespace

void cm_ppcp_to_mbppcp(CMO *cmop, const PPC *ppcp, MBPPC *mbppcp)
{
    // This must come before mbppc_nper changes, because that count gives the old vector's size.
    free_rates(cmop, mbppcp);
    mbppcp->mbppc_unit = (unsigned char)ppcp->ppc_speed_type;
    mbppcp->mbppc_by_per = ppcp->ppc_ignore_age;
    mbppcp->mbppc_cap = ppcp->ppc_max_cpr;
    /* A curve that ignores the loan's age has run for the deal's elapsed
    ** periods. */
    const int rise = (int)ppcp->ppc_rise_pers;
    // With rise 30 in period 11, k is 10 and n is 20; when age counts, 0 and 30.
    int k = ppcp->ppc_ignore_age ? cmop->cmo_curper - 1 : 0;
    int n = rise - k;
    if (ppcp->ppc_ramp) {
        // At least two entries are needed, since v[0] is copied from v[1]; rise 1 gives k -1,
        // which the bounds test turns into 0.0.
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
        // Steps already run raise the start: start 0.2, step 0.2 and k 10 give 2.2.
        mbppcp->mbppc_start = ppcp->ppc_start_cpr + k * ppcp->ppc_step_cpr;
        mbppcp->mbppc_end = ppcp->ppc_end_cpr;
        mbppcp->mbppc_step = ppcp->ppc_step_cpr;
    } else {
        // The rise is used up, as with rise 30 in period 31, leaving the flat end rate.
        mbppcp->mbppc_nper = 1;
        mbppcp->mbppc_start = mbppcp->mbppc_end = ppcp->ppc_end_cpr;
        mbppcp->mbppc_step = 0.0;
    }
}

void cm_mbppc_free(CMO *cmop, MBPPC **mbppcpp)
{
    if (!mbppcpp || !*mbppcpp) return;
    // The vector goes first, as its pointer and length live in the struct.
    free_rates(cmop, *mbppcpp);
    norvasys_free(*mbppcpp, sizeof(MBPPC), &cmop->cmo_sys, nullptr);
    *mbppcpp = nullptr;
}
