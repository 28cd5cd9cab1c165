/*
** How a deal's collateral is supplied and modeled: whether the host's
** override-asset functions may serve a pool or took it over when the deal
** was read (code 152), and the detail at which the collateral is modeled,
** read from the portfolio string and the collateral section (code 200).
** Neither request changes the deal.
*/
#include <cstring>

#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmothread.h"
#include "engine/load/cmodealport.h"

namespace {

/* The collateral-section kinds of the deal's first line. */
enum {
    // Value 1 has no name here; like other unlisted values it reaches the default of the switch in
    // modeled_detail and is answered as an assumed pool.
    ACCU_UNKNOWN = 0,
    ACCU_REALFULL = 2,
    ACCU_REALWAVG = 3,
    ACCU_PLUG = 4,
    ACCU_DERIVED = 5,
    ACCU_UPDATED_SCHED = 6,
    ACCU_SCHEDULE = 7,
};

/* Positions of the portfolio-string keys read here. */
enum {
    // Several keys share one answer: 3 and 33 both mean loan level, 32 and 36 an updated schedule,
    // 31 and 38 an original one. Keys not named here are skipped.
    PS_LOAN_LEVEL = 3,
    PS_WAVG_POOL = 4,
    PS_ASSUMED_POOL = 5,
    PS_PLUG_POOL = 6,
    PS_ORIG_LEASE_SCHED = 31,
    PS_UPDATED_LEASE_SCHED = 32,
    PS_ASSET_LEVEL = 33,
    PS_UPDATED_SCHED = 36,
    PS_CDO_PORTFOLIO = 37,
    PS_ORIG_SCHED = 38,
    PS_DERIVED_POOL = 39,
    PS_ROLLED_LOAN_LEVEL = 40,
};

/* The category of a pool that stands for a group of another deal. */
enum { PI_CATEGORY_GROUP_REF = 13 };

// Asks the thread layer when the deal has a thread control, otherwise uses the stored pointer. A
// deal with no top deal recorded stands for itself, so callers use the result without a null test.
CMO *top_deal(CMO *cmop)
{
    CMO *topp = cmop->cmo_thread_ctrlp ? cm_thread_get_matriarch_cmop(cmop) : cmop->cmo_where_is_matriarch;
    return topp ? topp : cmop;
}

/* The pool's child-deal reference names the pool itself. */
bool refers_to_itself(const POOL_INFO *pip) { return (const void *)pip->pi_cmop == (const void *)pip->pi_pnum; }

/* A pool of which the host's parse callback may have taken the asset over. */
bool ovrd_eligible(const CMO *cmop, const POOL_INFO *pip)
{
    // A reference to a different deal is enough by itself.
    if (pip->pi_cmop && !refers_to_itself(pip)) return true;
    // A self-reference also qualifies unless all four hold: cmo_selfref_plain is set, the deal has
    // no parent, pi_servp exists and its cmpiserv_selfref_n is above 0. Such a pool, like one with
    // no reference, then depends on its category.
    if (pip->pi_cmop &&
        (!cmop->cmo_selfref_plain || cmop->cmo_parent_cmop || !pip->pi_servp || pip->pi_servp->cmpiserv_selfref_n <= 0))
        return true;
    return pip->pi_category == PI_CATEGORY_GROUP_REF;
}

// Declared ahead because child_detail and modeled_detail call each other, one level deeper per
// child deal.
int modeled_detail(CMO *cmop, int depth);

/* Code 200 of the one child deal a deal takes its deal data from, or -1. */
int child_detail(CMO *cmop, int depth)
{
    // The depth limit ends the recursion even if deals name each other in a circle. At depth 33
    // the result is -1, and that deal is then judged by its own data.
    if (cmop->cmo_child_data_mode != 1 || depth > 32) return -1;
    // The child deal's name is taken from group 0, which may be absent.
    GROUP *g0 = cmop->cmo_vgroupp && cmop->cmo_max_groupno >= 0 ? cmop->cmo_vgroupp[0] : nullptr;
    const char *name = g0 ? g0->group_child_deal_name : nullptr;
    QELM *own = cmop->cmo_assoc_qelmp;
    if (!name || !own) return -1;
    // The search begins after the deal's own handle and takes the first loaded deal whose name
    // matches exactly.
    for (QELM *h = own->qelm_next_qelmp; h; h = h->qelm_next_qelmp)
        if (h != own && h->qelm_cmop && h->qelm_dealname && strcmp(h->qelm_dealname, name) == 0)
            return modeled_detail(h->qelm_cmop, depth + 1);
    return -1;
}

int modeled_detail(CMO *cmop, int depth)
{
    // A child's answer overrides everything the deal says about itself; -1 falls through to the
    // deal's own data.
    if (const int r = child_detail(cmop, depth); r >= 0) return r;
    bool loan = false, cdo = false, rolled = false, wavg = false, plug = false, derived = false, upd = false,
         orig = false, assumed = false;
    // The whole list is read before anything is decided, so the order of its entries has no
    // effect; the order of the tests below sets the precedence.
    for (const DEALPORTSTR *p = cmop->cmo_dealportstr; p; p = p->dps_next) switch (p->dps_key) {
        case PS_LOAN_LEVEL:
        case PS_ASSET_LEVEL: loan = true; break;
        case PS_CDO_PORTFOLIO: cdo = true; break;
        case PS_ROLLED_LOAN_LEVEL: rolled = true; break;
        case PS_WAVG_POOL: wavg = true; break;
        case PS_PLUG_POOL: plug = true; break;
        case PS_DERIVED_POOL: derived = true; break;
        case PS_UPDATED_SCHED:
        case PS_UPDATED_LEASE_SCHED: upd = true; break;
        case PS_ORIG_SCHED:
        case PS_ORIG_LEASE_SCHED: orig = true; break;
        case PS_ASSUMED_POOL: assumed = true; break;
        default: break;
        }
    // This comes before both branches below, so clustered collateral without the CDO key is
    // answered as none whatever the accuracy says.
    if (cmop->cmo_collat_cluster_state && !cdo) return QELMCOLLDETAIL_NONE;
    if (cmop->cmo_use_cdu) {
        // Loan level is the answer when bit 2 is clear: a value of 5 returns here, while 6 goes on
        // to the other tests unless a later condition holds.
        if (!(cmop->cmo_not_at_trading_accuracy_why & 2) || loan || cdo ||
            (cmop->cmo_deal_kind == 0 && !cmop->cmo_cdu_fn))
            return QELMCOLLDETAIL_LOAN_LEVEL;
        // The first match wins: a deal with keys 39 and 6 is a plug pool, not a derived one.
        if (rolled) return QELMCOLLDETAIL_ROLLED_LOAN_LEVEL;
        if (wavg) return QELMCOLLDETAIL_WAVG_POOL;
        if (plug) return QELMCOLLDETAIL_PLUG_POOL;
        if (derived) return QELMCOLLDETAIL_DERIVED_POOL;
        if (upd) return QELMCOLLDETAIL_UPDATED_SCHED;
        if (orig) return QELMCOLLDETAIL_ORIG_SCHED;
        if (assumed) return QELMCOLLDETAIL_ASSUMED_POOL;
        return QELMCOLLDETAIL_UNSTATED;
    }
    // Without cmo_use_cdu the collateral section decides, and the portfolio keys no longer count.
    switch (cmop->cmo_collat_accuracy) {
    case ACCU_REALFULL: return QELMCOLLDETAIL_LOAN_LEVEL;
    case ACCU_UNKNOWN:
        return cmop->cmo_asset_types && cmop->cmo_n_asset_types > 0 && cmop->cmo_asset_types[0] == 9 &&
                       cmop->cmo_deal_kind == 2
                   ? QELMCOLLDETAIL_LOAN_LEVEL
                   : QELMCOLLDETAIL_ASSUMED_POOL;
    case ACCU_REALWAVG: return QELMCOLLDETAIL_WAVG_POOL;
    case ACCU_PLUG: return QELMCOLLDETAIL_PLUG_POOL;
    case ACCU_DERIVED: return QELMCOLLDETAIL_DERIVED_POOL;
    case ACCU_UPDATED_SCHED: return QELMCOLLDETAIL_UPDATED_SCHED;
    case ACCU_SCHEDULE: return QELMCOLLDETAIL_ORIG_SCHED;
    default: return QELMCOLLDETAIL_ASSUMED_POOL;
    }
}

/* Code 152. */
int ovrd_asset_cf_info(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no)
{
    // The run state is tested on the top deal's handle, so a request on a child deal is refused
    // while the top deal's state is 0 or less.
    CMO *topp = top_deal(cmop);
    if (topp->cmo_assoc_qelmp && topp->cmo_assoc_qelmp->qelm_run_state <= 0)
        return cm_addlinfo_fail(cmop, infop,
                                "QELMADDLINFO_OVRD_ASSET_CF_INFO could not be called within parsing callback function");
    POOL_INFO *pip = static_cast<POOL_INFO *>(infop->inpval_pip);
    if (!pip) return cm_addlinfo_fail(cmop, infop, " requires qelm_addl_infop->inpval_pip != NULL (%d)", code);
    int fr = 0;
    // A nonzero return means the request was answered elsewhere, with fr as its result.
    if (cm_addlinfo_forward(qelmp, cmop, infop, pip, code, addl_info_no, &fr)) return fr;
    infop->retval_int = cm_get_pi_ovrd_asset_cf_info(cmop, pip, addl_info_no);
    return 0;
}

/* Code 200. */
int collat_modeled_detail(CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    if (addl_info_no != 0) return cm_addlinfo_fail(cmop, infop, "addl_info_no must be 0");
    if (cm_addlinfo_fail_inputs(cmop, infop, 1 | 2 | 4 | 16)) return 1;
    infop->retval_int = cm_get_collat_modeled_detail(cmop);
    return 0;
}

} // namespace

int cm_get_pi_ovrd_asset_cf_info(CMO *cmop, POOL_INFO *pip, int addl_info_no)
{
    if (addl_info_no != 0) return QELMOVRDCF_ALLOWED;
    const CMO *topp = top_deal(cmop);
    const PI_OVRD_ASSET *op = pip->pi_internalp ? pip->pi_internalp->piinternal_ovrdp : nullptr;
    // The tree flag comes from the top deal but eligibility from the pool's own deal. This test
    // precedes the next one, so a self-referring pool can be reported as taken at parse though it
    // is never reported as allowed.
    if (topp->cmo_tree_has_ovrd_assets && ovrd_eligible(cmop, pip) && op && op->ovrd_ready)
        return QELMOVRDCF_TAKEN_AT_PARSE;
    if (!pip->pi_cmop || refers_to_itself(pip)) return QELMOVRDCF_NOT_ALLOWED;
    return cm_is_override_asset_cf_allowed(cmop, pip) ? QELMOVRDCF_ALLOWED : QELMOVRDCF_NOT_ALLOWED;
}

int cm_get_collat_modeled_detail(CMO *cmop) { return modeled_detail(cmop, 0); }

// Returns -1 for a code not handled here, leaving infop untouched.
int cm_addlinfo_pool_codes(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no)
{
    switch (code) {
    case QELMADDLINFO_OVRD_ASSET_CF_INFO: return ovrd_asset_cf_info(qelmp, cmop, infop, code, addl_info_no);
    case QELMADDLINFO_COLLAT_MODELED_DETAIL: return collat_modeled_detail(cmop, infop, addl_info_no);
    default: return -1;
    }
}
