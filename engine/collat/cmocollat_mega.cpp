/*
** Mega and giant deals after parsing: the deal is one pass-through of its
** agency pools, so tranche 1 and its block take the deal size as their
** original balance and the reported coupon as theirs; the reported coupon
** is checked against the collateral's weighted-average net coupon, and the
** block accrues on the collateral's day count.
*/
#include "engine/collat/cmocollat.h"

#include <cmath>
#include <string>

#include "engine/collat/cmocollat_proj_hooks.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "engine/runtime/cmoutil.h"

void cm_complete_mega_deal(CMO *cmop)
{
    if (cmop->cmo_deal_size < 12.0 && cmopars_ps(cmop)->cmo_pars_state == CMO_PARS_CDU) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "Need \"! DEAL SIZE\" in Mega CDU", "", "");
        return;
    }
    /* A missing tranche or block is refused by its lookup. */
    TRANCHE *trp = cmo_trancheno_p(cmop, 1);
    BLOCK *blkp = trp ? cmo_blockno_p(cmop, 1) : nullptr;
    if (!blkp) return;
    trp->t_origbal = cmop->cmo_deal_size;
    blkp->pb_origbal = cmop->cmo_deal_size;
    /* The tranche's coupon is its block's. */
    const double reported = trp->t_settled_coupon;
    blkp->pb_coupon = reported;
    trp->t_pass_thru = 1;
    const POOL_INFO *wavg = cmop->cmo_wavg_pip;
    const double collat = wavg ? wavg->pi_coupon : 0.0;
    if (cm_cmoerrp(cmop)->cmoerr_errchk_level >= CM_ERRLEVEL_LIGHT && std::fabs(reported - collat) > 0.001) {
        CmoCheck check(cmop, CM_ERRLEVEL_LIGHT);
        if (check.active())
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_LIGHT,
                                  cmopars_fmt("Mega/Giant %s has reported coupon (%.4f) != collateral WAVG net coupon "
                                              "(%.4f)",
                                              cmop->cmo_dealname ? cmop->cmo_dealname : "", reported, collat)
                                      .c_str());
    }
    if (cmop->cmo_mega_float_coupon) {
        blkp->pb_coupon = collat;
        cm_collat_proj_mega_float_coupon(cmop, blkp);
    }
    const DAYCOUNT *dcp = wavg && wavg->pi_servp ? wavg->pi_servp->cmpiserv_daycountp : nullptr;
    DAYCOUNT *copyp = dcp ? cm_cpymalloc_daycount(cmop, dcp) : nullptr;
    cmo_free_daycountp(cmop, &blkp->pb_stage.stage_daycountp);
    blkp->pb_stage.stage_daycountp = copyp;
    blkp->pb_daycount_method = copyp ? (uint8_t)copyp->daycount_method : 0;
}
