/*
** The host's override of asset cash flows (see cmoovrd_cf.h).
**
** Every failure of the protocol is fatal. The message "For
** qelm_override_asset_fcn() only return value 0 is allowed " names the
** function by its older name, as hosts' logs know it.
*/
#include "engine/collatrun/cmoovrd_cf.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "engine/calc/cmbs.h"
#include "engine/clock/cmoclock.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/load/cmodomain.h"
#include "engine/load/cmoinfo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmohost_hooks.h"
#include "engine/runtime/cmothread.h"
#include "sys/commutil_mem.h"

namespace {

// Runs the protocol by which a callback supplies an asset's cash flows in place of the engine's
// calculation. A control block kept on the deal's handle carries the request out (vector types,
// determination date, permission) and the answer back (control flag, face). The callback's vectors
// are tracked through the deal's cmo_ovrd fields, which are reset before each call. Afterwards the
// flag decides: either omitted vectors are filled with zeros and the amounts scaled to the deal's
// holding, or the caller is told to run the standard calculation. The remaining functions map
// types to block vectors, scale them and derive a next-payment shift.
constexpr int kPseudoCategory = 13;
constexpr int kServWritedowns = 0x200; /* the servicing record marks writedowns */

CMO *top_of(CMO *cmop) { return cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop; }

[[noreturn]] void fatal(CMO *cmop, const char *msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    cm_dead_errdie(msg);
}

/* "For deal D asset P,T " followed by the rest of the message. */
[[noreturn]] void fatal_asset(CMO *cmop, POOL_INFO *pip, const char *rest)
{
    // The deal name is capped at 200 characters and snprintf cuts the whole message at the
    // buffer's size, so long names shorten the text and cannot overrun it.
    char msg[900];
    snprintf(msg, sizeof msg, "For deal %.200s asset %s,%s %s", cmop->cmo_dealname ? cmop->cmo_dealname : "",
             cm_pip_name(pip), cm_backing_trname(pip), rest);
    fatal(cmop, msg);
}

bool tracks_losses(const CMO *cmop) { return cmop->cmo_has_loss_model || cmop->cmo_child_models_loss; }

/* The type list of the pool, in the order the host reads it. */
int list_types(CMO *cmop, POOL_INFO *pip, int *types)
{
    // The count grows from 9 base types: 1 more for prepayment penalties, 5 for losses, 3 for PIK
    // and 2 for writedowns, 20 at most. A loss-tracking deal with a PIK asset and no penalties
    // lists 9 + 5 + 3 = 17. The array is not bounds-checked here, so a new type must still fit
    // QELMOVRDCF_TYPE_LIST_SIZE.
    int n = 0;
    for (int t : {0, 1, 2, 3, 4, 5, 6, 16, 17}) types[n++] = t;
    if (cmop->cmo_include_prepaypenalty > 0) types[n++] = QELMOVRDCF_VPREPAYPENALTY;
    if (tracks_losses(cmop)) {
        for (int t : {7, 8, 9, 10, 12}) types[n++] = t;
        const CMO_PISERV_INFO *sp = pip->pi_servp;
        const bool pseudo = pip->pi_category == kPseudoCategory;
        // A pool of the pseudo category gets both the PIK and the writedown types whatever its
        // servicing record says, even with none. Other pools need the matching flag, and neither
        // group is listed unless the deal tracks losses.
        if (pseudo || (sp && (sp->cmpiserv_flags & PISERV_PIK)))
            for (int t : {13, 14, 15}) types[n++] = t;
        if (pseudo || (sp && (sp->cmpiserv_flags & kServWritedowns)))
            for (int t : {18, 19}) types[n++] = t;
    }
    /* Coupon-cap shortfalls (20, 21) and non-supported interest shortfalls
    ** (22) are listed only for assets and deals that track them; no record
    ** of this engine marks them yet. */
    return n;
}

void reset_run_state(CMO *cmop)
{
    // Without this reset, the provided marks and length left by the previous asset would pass for
    // answers about this one, and its missing vectors would not be zero-filled.
    cmop->cmo_ovrd_base_date = cmop->cmo_curdate;
    cmop->cmo_ovrd_offset = CMO_OVRD_OFFSET_NONE;
    cmop->cmo_ovrd_length = 0;
    for (int32_t &f : cmop->cmo_ovrd_provided) f = 0;
}

/* The deal's holding of the asset the host's vectors are scaled to. */
double holding_face(const POOL_INFO *pip)
{
    // The exact value 1e-21 counts as no holding and must be tested first, since the next test
    // would catch it too. Any other face up to 0.01, zero and negatives included, becomes a value
    // just above 0.01.
    if (pip->pi_origbal == 1e-21) return 0.0;
    if (pip->pi_origbal <= 0.01) return 0.010000000000001;
    return pip->pi_origbal;
}

} // namespace

QELM_OVRD_ASSET_CF_CTRL *cm_set_qelm_ovrd_asset_cf_ctrlp(CMO *cmop, POOL_INFO *pip, QELM_OVRD_ASSET_CF_CTRL **ctrlpp)
{
    // The block and its type list are allocated once per handle and reused. Everything set below
    // is refilled on each call, so a face or base date given for one asset does not carry over to
    // the next.
    QELM_OVRD_ASSET_CF_CTRL *cp = *ctrlpp;
    if (!cp) {
        cp = (QELM_OVRD_ASSET_CF_CTRL *)norvasys_sizemalloc_exact(sizeof *cp, &cmop->cmo_sys, nullptr);
        cp->oactl_req_vect_types =
            (int *)norvasys_sizemalloc_exact(QELMOVRDCF_TYPE_LIST_SIZE * sizeof(int), &cmop->cmo_sys, nullptr);
        *ctrlpp = cp;
    }
    cp->oactl_first_determdate = (long)cm_coll_paydate_to_determdate_collatper(cmop, cmop->cmo_curdate, 0);
    cp->oactl_asset_provided_base_paydate = 0;
    cp->oactl_asset_provided_face = 0.0;
    cp->oactl_not_allowed = !cm_is_override_asset_cf_allowed(cmop, pip);
    cp->oactl_n_req_vects = list_types(cmop, pip, cp->oactl_req_vect_types);
    return cp;
}

void cm_free_ovrd_asset_cf_ctrl(CMO *cmop, QELM *qelmp)
{
    // The type list is freed before the block that holds its pointer. Clearing the handle's
    // pointer makes a second call harmless and lets the next request build a new block.
    QELM_OVRD_ASSET_CF_CTRL *cp = qelmp->qelm_ovrd_asset_cf_ctrlp;
    if (!cp) return;
    norvasys_free(cp->oactl_req_vect_types, QELMOVRDCF_TYPE_LIST_SIZE * sizeof(int), &cmop->cmo_sys, nullptr);
    norvasys_free(cp, sizeof *cp, &cmop->cmo_sys, nullptr);
    qelmp->qelm_ovrd_asset_cf_ctrlp = nullptr;
}

int cm_call_override_asset_cf_fcn(CMO *cmop, POOL_INFO *pip, void *fcn, void *userp, int query_only)
{
    auto f = (CM_OVRD_ASSET_CF_FCN)fcn;
    // The callback normally gets the top deal's handle. The standard child function, when run
    // during an active threaded cash-flow run, gets the handle of the deal itself, and so that
    // handle's control block.
    QELM *qelmp = top_of(cmop)->cmo_assoc_qelmp;
    if (cmop->cmo_thread_ctrlp && cmop->cmo_thread_ctrlp->cmoth_ctrl_active == CMOTH_CFRUN &&
        f == (CM_OVRD_ASSET_CF_FCN)qelm_standard_override_child_cf_fcn)
        qelmp = cmop->cmo_assoc_qelmp;
    if (!qelmp) fatal(cmop, "cm_call_override_asset_cf_fcn: a deal without its handle");
    QELM_OVRD_ASSET_CF_CTRL *cp = cm_set_qelm_ovrd_asset_cf_ctrlp(cmop, pip, &qelmp->qelm_ovrd_asset_cf_ctrlp);
    cp->oactl_userp = userp;

    const bool loaded = cm_pip_has_real_child(pip);
    // The flag is preset to the answer that fits the asset, so a callback that leaves it alone
    // gets the standard calculation for a loaded child and the override for an asset that is not
    // loaded.
    cp->ovrdcf_ctrl_flag = loaded ? QELMOVRDCF_USE_STD_CALC : QELMOVRDCF_USE_OVERRIDE;
    if (!loaded) {
        // An asset that is not loaded may go on only if its override record, where it has one, is
        // marked 2. The check comes before the callback, so incomplete attributes stop the run
        // first.
        const PI_OVRD_ASSET *op = pip->pi_internalp ? pip->pi_internalp->piinternal_ovrdp : nullptr;
        if (op && op->ovrd_answered != 2)
            fatal_asset(cmop, pip, "is not parsed. But not all req_asset_attribs provided by "
                                   "altu_override_asset_parse_fcn() ");
    }
    reset_run_state(cmop);

    if (f(qelmp, pip) != 0) fatal(cmop, "For qelm_override_asset_fcn() only return value 0 is allowed ");
    // A query ends here: the callback has run and filled the control block, but its flag is not
    // acted on, and nothing is zero-filled or scaled.
    if (query_only) return 0;

    switch (cp->ovrdcf_ctrl_flag) {
    case QELMOVRDCF_USE_OVERRIDE: {
        if (loaded) pip->pi_cmop->cmo_child_run_thru_per = 0;
        if (cp->oactl_not_allowed)
            fatal_asset(cmop, pip, "override asset cashfows is not allowed. Need to use "
                                   "qelm_override_asset_cf_fcn() setting ovrdcf_ctrl_flag=QELMOVRDCF_USE_STD_CALC ");
        /* Vectors the host left out are zeros of the supplied length: as
        ** many host entries as give that length after the call's shift or
        ** lead. */
        const int len = cmop->cmo_ovrd_length;
        const int off = cmop->cmo_ovrd_offset == CMO_OVRD_OFFSET_NONE ? 0 : cmop->cmo_ovrd_offset;
        // With a length of 360 and an offset of 2, 362 zeros are passed; with an offset of -1,
        // 359. The extra element in the buffer keeps data() usable when the count is 0.
        const int n_vals = std::max(len + off, 0);
        std::vector<double> zeros((size_t)n_vals + 1, 0.0);
        for (int i = 0; i < cp->oactl_n_req_vects; i++) {
            const int t = cp->oactl_req_vect_types[i];
            if (t >= 0 && t < QELMOVRDCF_N_TYPES && !cmop->cmo_ovrd_provided[t]) {
                cm_host_calls(cmop)->cmohost_ovrdset_asset_vect(qelmp, pip, t, zeros.data(), n_vals);
                // Putting the length back after each call keeps the host's own figure in force for
                // the scaling below, whatever the setter does to it.
                cmop->cmo_ovrd_length = len;
            }
        }
        const double face = cp->oactl_asset_provided_face;
        // A host face of 1,000,000 against a holding of 250,000 scales periods 0 to the supplied
        // length by 0.25. A face left at 0 means the vectors are taken as they stand.
        if (face > 0.01 && face != pip->pi_origbal)
            cm_scale_override_asset_vectors(cmop, cm_get_override_asset_mbp(cmop, pip), 0, cmop->cmo_ovrd_length,
                                            holding_face(pip) / face);
        return 0;
    }
    case QELMOVRDCF_USE_STD_CALC:
        // A return of 1 asks the caller to run the standard calculation, which is possible only
        // with a loaded child deal; for other assets both paths below are fatal.
        if (loaded) return 1;
        if (cp->oactl_not_allowed)
            fatal_asset(cmop, pip, "is not parsed and override asset cashfows is not allowed. Should not be "
                                   "skipped by altu_override_asset_parse_fcn() ");
        fatal_asset(cmop, pip, "is not parsed. Need to use qelm_override_asset_cf_fcn() setting "
                               "ovrdcf_ctrl_flag=QELMOVRDCF_USE_OVERRIDE ");
    default: {
        char msg[200];
        snprintf(msg, sizeof msg, "For qelm_override_asset_cf_fcn() ovrdcf_ctrl_flag value %d is not supported",
                 cp->ovrdcf_ctrl_flag);
        fatal(cmop, msg);
    }
    }
}

int cm_callbk_qelm_override_asset_cf_fcn(QELM *qelmp, void *pip)
{
    CMO *cmop = qelmp->qelm_cmop;
    QELM_OVERRIDE_ASSET_CF_FCN fcn = qelmp->qelm_override_asset_cf_fcn;
    if (!fcn) return QELMOVRDCF_USE_STD_CALC;
    CmoCallbackFrame frame(cmop);
    const int r = fcn(qelmp, pip);
    frame.done();
    return r;
}

int cmoi_standard_override_child_cf(CMO *cmop, POOL_INFO *pip, int run_flag)
{
    // The flag is stored on the deal because the control block keeps the pointer passed as userp
    // after this call returns, when the address of a local would no longer be valid.
    cmop->cmo_ovrd_std_runflag = run_flag;
    return cm_call_override_asset_cf_fcn(cmop, pip, (void *)qelm_standard_override_child_cf_fcn,
                                         &cmop->cmo_ovrd_std_runflag, 1);
}

MB *cm_get_override_asset_mbp(CMO *cmop, POOL_INFO *)
{
    /* Payment-to-payment runs keep an override block on the pool's work
    ** record; the time-series run writes into the pool block. */
    if (cm_thread_on(cmop)) return cm_thread_get_pool_mbp(cmop);
    return cmop->cmo_pool_mbp;
}

double **cm_override_asset_vect_slot(CMO *, POOL_INFO *pip, MB *mbp, int type)
{
    switch (type) {
    case QELMOVRDCF_VPAYDATES: return &mbp->mb_vpaydates;
    case QELMOVRDCF_VPRINCIPAL: return &mbp->mb_vprincipal;
    case QELMOVRDCF_VINTEREST: return &mbp->mb_vinterest;
    case QELMOVRDCF_VCASHFLOW: return &mbp->mb_vcashflow;
    // Balances go to the balance vector when the asset pays principal, otherwise to the notional
    // one. The result is the address of the block's own pointer, so storing through it replaces
    // the block's vector.
    case QELMOVRDCF_VBALANCE: return pip->pi_pct_princ > 0.0 ? &mbp->mb_vbalance : &mbp->mb_vnotional;
    case QELMOVRDCF_VSCHEDPRINCIPAL: return &mbp->mb_vschedprincipal;
    case QELMOVRDCF_VOPTIMALINTEREST: return &mbp->mb_voptimalinterest;
    case QELMOVRDCF_VLOSSPRINCIPAL: return &mbp->mb_vlossprincipal;
    case QELMOVRDCF_VRECOVPRINCIPAL: return &mbp->mb_vrecovprincipal;
    case QELMOVRDCF_VLOSSINTEREST: return &mbp->mb_vlossinterest;
    case QELMOVRDCF_VPERFORMING_BAL: return &mbp->mb_vperf_balance;
    case QELMOVRDCF_VPREPAYPENALTY: return &mbp->mb_vprepaypenalty;
    case QELMOVRDCF_VDEFINTBAL: return &mbp->mb_vdeferint_bal;
    case QELMOVRDCF_VDAYS_ACCRUED: return &mbp->mb_vdays_accrued;
    case QELMOVRDCF_VCOUPON: return &mbp->mb_vcoupon;
    case QELMOVRDCF_VPIKCURBAL: return &mbp->mb_vpikbal;
    case QELMOVRDCF_VPIKCURPMT: return &mbp->mb_vpikpmt;
    case QELMOVRDCF_VPIKCURAMT: return &mbp->mb_vpikamt;
    case QELMOVRDCF_VUNREALIZED_WRITEDOWNACCUM: return &mbp->mb_vunrealized_writedownaccum;
    case QELMOVRDCF_VIMPLIED_WRITEDOWN: return &mbp->mb_vimplied_writedown;
    case QELMOVRDCF_VNSINTSHORT: return &mbp->mb_vnsint;
    default: return nullptr; /* coupon-cap shortfalls: not kept on a block */
    }
}

void cm_scale_override_asset_vectors(CMO *, MB *mbp, int first, int last, double factor)
{
    if (!mbp || first > last) return;
    // Only amounts are listed: pay dates, accrued days and coupons do not depend on the size of
    // the holding. A vector entered twice would be scaled twice. Both period bounds are inclusive.
    double *const amounts[] = {
        mbp->mb_vbalance,       mbp->mb_vprincipal,     mbp->mb_vinterest,         mbp->mb_vcashflow,
        mbp->mb_vnotional,      mbp->mb_voptimalinterest, mbp->mb_voptimalinterest_um, mbp->mb_vschedprincipal,
        mbp->mb_vlossprincipal, mbp->mb_vrecovprincipal, mbp->mb_vlossinterest,    mbp->mb_vdefaultamt,
        mbp->mb_vperf_balance,  mbp->mb_vprepaypenalty, mbp->mb_vdeferint_bal,     mbp->mb_vpikbal,
        mbp->mb_vpikbal_def,    mbp->mb_vpikpmt,        mbp->mb_vpikamt,           mbp->mb_vunrealized_writedownaccum,
        mbp->mb_vimplied_writedown, mbp->mb_vnsint};
    for (double *v : amounts)
        if (v)
            for (int t = first; t <= last; t++) v[t] *= factor;
    for (double *v : mbp->mb_vaddl)
        if (v)
            for (int t = first; t <= last; t++) v[t] *= factor;
}

int cm_override_asset_nextpay_shift(CMO *cmop, POOL_INFO *pip, MB *mbp)
{
    /* Entry 0 holds the first pay date, entry k the pay date of period k. */
    const double *pd = mbp ? mbp->mb_vpaydates : nullptr;
    const int n = mbp ? mbp->mb_last_per : -1;
    const double cur = (double)cmop->cmo_curdate;
    if (!pd || n < 0 || pd[0] == 0.0 || cur < pd[0]) return 0;
    // Finds the first period paying after the current date. With pay dates 100, 130, 160 and
    // current date 135, k passes 130 and stops at 2. A zero date ends the search, and k reaches n
    // + 1 when all dates have passed.
    int k = 1;
    while (k <= n && pd[k] != 0.0 && pd[k] <= cur) k++;
    // The servicing record is created only once a shift is known; the early return of 0 leaves an
    // existing record, with any earlier shift, as it was.
    CMO_PISERV_INFO *sp = pip->pi_servp ? pip->pi_servp : cm_malloc_piservp(cmop, pip);
    sp->cmpiserv_nextpay_shift = k;
    sp->cmpiserv_flags2 &= ~128;
    sp->cmpiserv_flags |= 4;
    return k;
}
