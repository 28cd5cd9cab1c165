/*
** Services of the payment-to-payment step of a re-securitised pool (see
** cmoreremic.h).
*/
#include "engine/collatrun/cmoreremic.h"

#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collatrun/cmocollat_run.h"
#include "engine/runtime/cmoerr.h"

// Saves the period-k values first, then overwrites the earlier periods and k itself with them. A
// vector the block does not have is skipped, and a negative k changes nothing.
void cm_ignore_reremic_mb_1per(CMO *cmop, MB *mbp, int k, int keep0)
{
    if (k < 0) return;
    // Read before the loop because its last pass cleans and rewrites period k too.
    const double bal = mbp->mb_vbalance ? mbp->mb_vbalance[k] : 0.0;
    const double notional = mbp->mb_vnotional ? mbp->mb_vnotional[k] : 0.0;
    const double deferint = mbp->mb_vdeferint_bal ? mbp->mb_vdeferint_bal[k] : 0.0;
    /* The balances paid in kind and the writedowns accumulated stay with
    ** the frozen pool as well; a payment-to-payment run keeps the
    ** writedowns the pool started with. */
    const double pik = mbp->mb_vpikbal ? mbp->mb_vpikbal[k] : 0.0;
    const double pik_def = mbp->mb_vpikbal_def ? mbp->mb_vpikbal_def[k] : 0.0;
    double *wdv = mbp->mb_vunrealized_writedownaccum;
    const double wd = wdv ? wdv[cmop->cmo_pmt_to_pmt_prepay_fcn ? 0 : k] : 0.0;
    // With k = 3, keep0 rewrites periods 1 to 3 and leaves 0 as it was; with k = 0 and keep0 the
    // loop does nothing.
    for (int j = keep0 ? 1 : 0; j <= k; j++) {
        cm_cleanup_mb_1per(cmop, mbp, j);
        if (mbp->mb_vbalance) mbp->mb_vbalance[j] = bal;
        // Takes the plain balance of period k, not the vector's own value there.
        if (mbp->mb_vperf_balance) mbp->mb_vperf_balance[j] = bal;
        if (mbp->mb_vnotional) mbp->mb_vnotional[j] = notional;
        if (mbp->mb_vdeferint_bal) mbp->mb_vdeferint_bal[j] = deferint;
        if (mbp->mb_vpikbal) mbp->mb_vpikbal[j] = pik;
        if (mbp->mb_vpikbal_def) mbp->mb_vpikbal_def[j] = pik_def;
        if (wdv) wdv[j] = wd;
    }
}

// Reads the pool's factor 0, so that must be up to date before the call. The whole pool list is
// walked, as several swaps may refer to one pool.
void cm_update_reremic_swap_assets(CMO *cmop, POOL_INFO *pip)
{
    for (POOL_INFO *sw = cmop->cmo_mpip; sw; sw = sw->pi_nextp) {
        if (sw->pi_category != PI_CATEGORY_SWAP || !sw->pi_servp || sw->pi_servp->cmpiserv_ref_pip != pip) continue;
        switch (sw->pi_agency) {
        case 92: {
            const double factor = pip->pi_factors[0];
            // The reference is a percentage: factor 0.8, original balance 1,000,000 and 50 percent
            // give 400,000.
            const double bal = factor * pip->pi_origbal * sw->pi_servp->cmpiserv_ref_pct / 100.0;
            sw->pi_factors[0] = factor;
            sw->pi_curbal = bal;
            // Keeps original balance times factor equal to the current balance: 400,000 / 0.8 =
            // 500,000. At factor zero the old original balance stays, avoiding a division by zero.
            if (factor > 0.0) sw->pi_origbal = bal / factor;
            break;
        }
        case 91:
        case 93: break;
        default:
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "Internal error: - unknown swap type ", "", "");
            cm_dead_errdie("Internal error: - unknown swap type ");
        }
    }
}
