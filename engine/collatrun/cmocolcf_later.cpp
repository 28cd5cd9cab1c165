/*
** Small services of the collateral cash-flow drivers: the vector-size
** error, the pools' life term and the student-loan remaining term, the
** months to the termination date, the extension for deals and blocks that
** pay less often than monthly, the late growth of a run and the deal's
** current-balance record.
*/
#include <algorithm>
#include <cstring>

#include "engine/collatrun/cmocollat_setup.h"
#include "engine/collat/cmocollat_svc.h"
#include "engine/load/cmorecords.h"
#include "engine/collat/loanterms/cmostl.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_mem.h"

void cmo_max_cf_vectsize_err(CMO *cmop, const char *what, int suggest_flag, int needed)
{
    const int max = std::max(cmop->cmo_default_max_cf_vectsize, cmop->cmo_max_cf_vectsize);
    char msg[1000];
    snprintf(msg, sizeof msg,
             "For deal %.200s, %.200s (%d) which exceeds the deal's default maximum (%d). This scenario can be run if "
             "you override the default maximum when loading the deal %s set it to at least %d or increase it by at "
             "least %d",
             cmop->cmo_dealname ? cmop->cmo_dealname : "", what ? what : "", needed, max,
             suggest_flag ? "with QELM_NO_MAX_CF_VECTSIZE," : "", needed, needed - max);
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
}

/* ---- Services the collateral terms of a deal tree call ---- */
#include "engine/clock/cmoclock.h"
#include "engine/collat/cmocollat_terms.h"
#include "engine/load/cmoinfo.h"
#include "sys/compdate.h"

/* The pools' life term from their remaining term (cmo_max_remterm holds the
** pools' longest): counted from the run's first period, or from the first
** period itself for a simulated paid-down update. */
void cm_set_max_pools_lifeterm(CMO *cmop)
{
    const int32_t rem = cmop->cmo_max_remterm;
    const int32_t life = cmop->cmo_simulating_paiddown == 1 ? std::max(cmop->cmo_first_curper, rem)
                                                            : rem + cmop->cmo_first_curper - 1;
    cmop->cmo_max_lifeterm = std::max({cmop->cmo_max_lifeterm, (int32_t)life, (int32_t)cmop->cmo_max_origterm});
}

/* The first period at or after per at which a block paying on its own
** schedule pays: its nominal pay periods when it has stages, else every
** stage frequency from its first pay period. */
static int block_pays_at(CMO *cmop, BLOCK *blkp, int p)
{
    if (blkp->pb_stage.stage_nextp) return cm_is_block_nominal_pay_per(cmop, blkp, p);
    const int first = blkp->pb_firstpay_curper;
    if (p < first) return 0;
    const int freq = blkp->pb_stage.stage_freq_mos;
    return freq <= 1 || (p - first) % freq == 0;
}

/* A block whose first payment comes after the deal's latest update (a
** later month, or the same month without a balance) does not pay yet. */
static bool block_not_started(const CMO *cmop, const BLOCK *blkp)
{
    const int64_t first_month = blkp->pb_firstpay_date / 100, update_month = cmop->cmo_latest_cdu_date / 100;
    return first_month > update_month || (first_month == update_month && !(blkp->pb_balance > 0.0));
}

int cm_calc_nonmonthly_remterm_ext(CMO *cmop, int per, int with_blocks)
{
    /* Clock rules keep two pay-rule periods at most 16 months apart. */
    enum { MAX_PAYRULE_GAP = 16, MAX_BLOCK_EXT = 12 };
    int x = 0;
    if (cmop->cmo_dealclock.dealclock_payfreq > 1) {
        while (x < MAX_PAYRULE_GAP && !cm_is_payrule_per(cmop, per + x, nullptr)) ++x;
    }
    if (with_blocks && cmop->cmo_less_than_monthly_payer) {
        for (BLOCK *blkp = cmop->cmo_first_blkp; blkp; blkp = blkp->pb_next) {
            if (blkp->pb_pay_at_payrule_dates || block_not_started(cmop, blkp)) continue;
            int k = 0;
            while (k < MAX_BLOCK_EXT && !block_pays_at(cmop, blkp, per + k)) ++k;
            x = std::max(x, k);
        }
    }
    return x;
}

void cm_adjust_lastper_remterms(CMO *cmop, int n)
{
    cmop->cmo_run_max_remterm += n;
    cmop->cmo_max_alt_remterm += n;
    if (cmop->cmo_closing_sched_case_12) return;
    cmop->cmo_last_curper += n;
    if (cmop->cmo_run_cap_nper > 0 && cmop->cmo_dskio_nper >= 1)
        cmop->cmo_last_curper = std::min(cmop->cmo_last_curper, (int32_t)cmop->cmo_dskio_nper);
    /* A run paying one period at a time fixed its last period when it
    ** started; the periods it adds (collateral bought late pays past the
    ** first pools' term) belong to its results too, as far as the store
    ** holds them. */
    if (cmop->cmo_run_last_period > 0 && cmop->cmo_run_last_period < cmop->cmo_last_curper) {
        int last = cmop->cmo_last_curper;
        if (cmop->cmo_dskio_nper >= 1) last = std::min(last, (int)cmop->cmo_dskio_nper);
        cmop->cmo_run_last_period = std::max(cmop->cmo_run_last_period, last);
    }
}

void cm_zero_deal_vcurbal(CMO *cmop)
{
    enum { VCURBAL_N = 1237 };
    if (!cmop->cmo_vcurbal)
        cmop->cmo_vcurbal =
            (double *)norvasys_sizemalloc_exact(VCURBAL_N * (int64_t)sizeof(double), &cmop->cmo_sys, nullptr);
    else
        memset(cmop->cmo_vcurbal, 0, VCURBAL_N * sizeof(double));
}

/* Periods from the run's first period through the later of the termination
** dates, one more when the date lies after its month's pay day. */
int cm_nmos_till_termdate(CMO *cmop)
{
    const int64_t d = std::max(cmop->cmo_terminate_date, cmop->cmo_orig_terminate_date);
    const int first = cmop->cmo_first_curper > 0 ? cmop->cmo_first_curper : 1;
    const int m = modiff_yyyymmdd(d, cm_curper_to_deal_paydate(cmop, first));
    return m + (cm_need_extend_deal_terminate_curper(cmop, d) ? 2 : 1);
}
