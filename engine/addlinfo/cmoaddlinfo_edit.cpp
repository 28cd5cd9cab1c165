/*
** Host edits of a loaded deal through the additional-information request:
** pool splits (code 161), added groups, tranches and expenses (codes 182
** and 236), account holdbacks (183), added group cash flows (192) and the
** clean-up-call holdback (227).
**
** The workers change the deal; these requests check the host's input
** before anything changes, call them, put the collateral back to its
** step-parse state where a change reshapes it, and answer. A worker's
** refusal text is a result (retval_str), not a failed request.
*/
#include "engine/addlinfo/cmoaddlinfo.h"

#include <cmath>
#include <cstring>
#include <unordered_set>

#include "engine/cfrun/cmoi_holdback.h"
#include "engine/collat/cmocollat.h"
#include "engine/collatrun/cmocdu_collat_reset.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/workers/cmoisubs_addl.h"
#include "engine/records/groups/cmomember.h"
#include "engine/workers/cmoisubs_split.h"
#include "sys/commutil_mem.h"

namespace {

constexpr int kInt = 1, kPtr = 2, kStr = 4, kDate = 8, kDbl = 16, kPip = 32;

/* A worker's refusal text shown in retval_str; the worker's copy is freed. */
void show_worker_text(CMO *cmop, QELM_ADDL_INFO *infop, char *text)
{
    if (!text) return;
    cm_addlinfo_str(cmop, infop, text);
    norvasys_free(text, 0, &cmop->cmo_sys, nullptr);
}

/* ---- Code 161: pool splits ---- */

int pip_split(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no)
{
    auto *pip = static_cast<POOL_INFO *>(infop->inpval_pip);
    if (!pip) return cm_addlinfo_fail(cmop, infop, " requires qelm_addl_infop->inpval_pip != NULL (%d)", code);
    int fr = 0;
    if (cm_addlinfo_forward(qelmp, cmop, infop, pip, code, addl_info_no, &fr)) return fr;
    char *text = nullptr;
    if (addl_info_no == QELMADDLINFO_PIP_SPLIT_DO) {
        const int n = infop->inpval_int;
        const auto *v = static_cast<const double *>(infop->inpval_ptr);
        if (n != 0) {
            if (!v) return cm_addlinfo_fail(cmop, infop, "bad inpval_ptr");
            if (n < 0) return cm_addlinfo_fail(cmop, infop, "inpval_ptr[0 - %d] values do not add up to 1.0", n);
            double sum = 0.0;
            for (int i = 0; i < n; i++) {
                /* Written so that a NaN fraction fails too. */
                if (!(v[i] >= 0.0 && v[i] <= 1.0)) return cm_addlinfo_fail(cmop, infop, "bad inpval_ptr[%d] value", i);
                sum += v[i];
            }
            if (std::fabs(sum - 1.0) > 1e-10)
                return cm_addlinfo_fail(cmop, infop, "inpval_ptr[0 - %d] values do not add up to 1.0", n);
        }
        cm_split_pip(qelmp, cmop, pip, n, v, &text);
    } else if (addl_info_no == QELMADDLINFO_PIP_SPLIT_UNDO) {
        if (infop->inpval_int) return cm_addlinfo_fail(cmop, infop, "inpval_int must be 0");
        if (infop->inpval_ptr) return cm_addlinfo_fail(cmop, infop, "inpval_ptr must be NULL");
        cm_reverse_split_pip(qelmp, cmop, pip, &text);
    } else {
        return cm_addlinfo_fail(cmop, infop, "addl_info_no must be 0, 1");
    }
    show_worker_text(cmop, infop, text);
    return 0;
}

/* ---- Codes 182 and 236: added groups, tranches and expenses ---- */

QELM *handle_of(QELM *qelmp, CMO *cmop) { return qelmp ? qelmp : cmop->cmo_assoc_qelmp; }

/* After a change that reshapes the collateral: back to the step-parse
** state and to the opened run state, unless nothing has run yet. */
void reset_after_change(QELM *qelmp, CMO *cmop)
{
    QELM *h = handle_of(qelmp, cmop);
    if (!h || h->qelm_run_state <= 1) return;
    cm_reset_collat_to_step_parse(cmop);
    h->qelm_run_state = 1;
}

/* An added group's number: above the loaded deal's groups, within those
** added so far. */
bool is_addl_group(const CMO *cmop, int g) { return g > cmop->cmo_max_groupno_as_parsed && g <= cmop->cmo_max_groupno; }

/* The host's pool list, ended by NULL, may name only pools of this deal:
** a pool of another deal would join this deal's group and be freed twice. */
bool pools_of_deal(CMO *cmop, QELM_ADDL_INFO *infop, POOL_INFO *const *pools, const char *prefix)
{
    if (!pools) return true;
    std::unordered_set<const POOL_INFO *> own;
    for (POOL_INFO *p = cmop->cmo_mpip; p; p = p->pi_nextp) own.insert(p);
    for (int i = 0; pools[i]; i++)
        if (!own.count(pools[i])) {
            cm_addlinfo_fail(cmop, infop, "%sinpval_ptr[%d] is not a pool of this deal", prefix, i);
            return false;
        }
    return true;
}

/* A new added group; when its making fails, the part already made is
** removed again, so the deal holds no half-made group. */
int new_addl_group(CMO *cmop, const char *name, POOL_INFO *const *pools)
{
    const int before = cmop->cmo_max_groupno;
    try {
        return cmo_add_addl_subset_group(cmop, name, -1, 1, pools);
    } catch (const norva::CmoJump &) {
        cm_remove_addl_groups_above(cmop, before);
        throw;
    }
}

/* The two host callbacks of a run in which the deal must not be reshaped;
** the message after the prefix, or NULL. */
const char *in_run_callback(const CMO *cmop)
{
    if (cmop->cmo_in_info_1period_fcn) return "could not be called within qelm_info_1period_fcn";
    if (cmop->cmo_in_replace_buy_collat_fcn) return "could not be called within qelm_replace_buy_collat";
    return nullptr;
}

int set_addl_group(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    if (cmop->cmo_parent_cmop) return cm_addlinfo_fail(cmop, infop, "only supported for top deal");
    if (cm_addlinfo_fail_inputs(cmop, infop, kDbl)) return 1;
    auto *pools = static_cast<POOL_INFO *const *>(infop->inpval_ptr);
    switch (addl_info_no) {
    case SET_ADDL_GROUP_NEW: {
        static const char *const pre = "QELMADDLINFO_SET_ADDL_GROUP/SET_ADDL_GROUP_NEW: ";
        if (cm_addlinfo_fail_inputs(cmop, infop, kInt)) return 1;
        if (!infop->inpval_str) return cm_addlinfo_fail(cmop, infop, "%sinpval_str can't be NULL", pre);
        if (!pools) return cm_addlinfo_fail(cmop, infop, "%sinpval_ptr can't be NULL", pre);
        if (const char *why = in_run_callback(cmop)) return cm_addlinfo_fail(cmop, infop, "%s%s", pre, why);
        if (!pools_of_deal(cmop, infop, pools, pre)) return 1;
        infop->retval_int = new_addl_group(cmop, infop->inpval_str, pools);
        reset_after_change(qelmp, cmop);
        return 0;
    }
    case SET_ADDL_GROUP_ADD_ASSETS: {
        static const char *const pre = "QELMADDLINFO_SET_ADDL_GROUP/SET_ADDL_GROUP_ADD_ASSETS: ";
        if (infop->inpval_str) return cm_addlinfo_fail(cmop, infop, "%sinpval_str must be NULL", pre);
        if (!pools) return cm_addlinfo_fail(cmop, infop, "%sinpval_ptr can't be NULL", pre);
        const int g = infop->inpval_int;
        if (!is_addl_group(cmop, g))
            return cm_addlinfo_fail(
                cmop, infop, "%sInvalid inpval_int= %d. Should be a group number for the existing addl group", pre, g);
        if (!cm_groupp_or_die(cmop, g)) return cm_addlinfo_fail(cmop, infop, "can't find GROUP# %d ", g);
        if (!pools_of_deal(cmop, infop, pools, pre)) return 1;
        cmo_add_addl_subset_group(cmop, nullptr, g, 0, pools);
        return 0;
    }
    case SET_ADDL_GROUP_REMOVE: {
        static const char *const pre = "QELMADDLINFO_SET_ADDL_GROUP/SET_ADDL_GROUP_REMOVE: ";
        if (cm_addlinfo_fail_inputs(cmop, infop, kInt)) return 1;
        if (infop->inpval_str) return cm_addlinfo_fail(cmop, infop, "%sinpval_str must be NULL", pre);
        if (pools) return cm_addlinfo_fail(cmop, infop, "%sinpval_ptr must be NULL", pre);
        cm_remove_all_addl_entity(cmop);
        reset_after_change(qelmp, cmop);
        return 0;
    }
    default: return cm_addlinfo_fail(cmop, infop, "QELMADDLINFO_SET_ADDL_GROUP: incorrect addl_info_no ");
    }
}

int set_addl_entity(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    if (cmop->cmo_parent_cmop) return cm_addlinfo_fail(cmop, infop, "only supported for top deal");
    auto *pools = static_cast<POOL_INFO *const *>(infop->inpval_ptr);
    char *text = nullptr;
    switch (addl_info_no) {
    case SET_ADDL_ENTITY_GROUP_NEW:
        if (const char *why = in_run_callback(cmop)) return cm_addlinfo_fail(cmop, infop, "%s", why);
        if (cm_addlinfo_fail_inputs(cmop, infop, kInt | kDate | kDbl | kPip)) return 1;
        if (!infop->inpval_str) return cm_addlinfo_fail(cmop, infop, "inpval_str can't be NULL");
        if (!pools) return cm_addlinfo_fail(cmop, infop, "inpval_ptr can't be NULL");
        if (!pools_of_deal(cmop, infop, pools, "")) return 1;
        infop->retval_int = new_addl_group(cmop, infop->inpval_str, pools);
        reset_after_change(qelmp, cmop);
        break;
    case SET_ADDL_ENTITY_GROUP_ADD_ASSETS: {
        const int g = infop->inpval_int;
        if (!is_addl_group(cmop, g))
            return cm_addlinfo_fail(cmop, infop,
                                    "Invalid inpval_int= %d. Should be a group number for the existing addl group", g);
        if (cm_addlinfo_fail_inputs(cmop, infop, kStr | kDate | kDbl | kPip)) return 1;
        if (!cm_groupp_or_die(cmop, g)) return cm_addlinfo_fail(cmop, infop, "can't find GROUP# %d ", g);
        if (!pools_of_deal(cmop, infop, pools, "")) return 1;
        cmo_add_addl_subset_group(cmop, nullptr, g, 0, pools);
        infop->retval_int = g;
        break;
    }
    case SET_ADDL_ENTITY_TRANCHE:
    case SET_ADDL_ENTITY_EXPENSE: {
        if (const char *why = in_run_callback(cmop)) return cm_addlinfo_fail(cmop, infop, "%s", why);
        if (cm_addlinfo_fail_inputs(cmop, infop, kInt | kPtr | kDate | kDbl | kPip)) return 1;
        const int kind = addl_info_no == SET_ADDL_ENTITY_TRANCHE ? CMO_ADDLX_TRANCHE : CMO_ADDLX_EXPENSE;
        infop->retval_int = cm_add_addl_item(cmop, kind, infop->inpval_str, &text);
        /* Asking with no name changes nothing, so nothing is reset. */
        if (infop->inpval_str) reset_after_change(qelmp, cmop);
        break;
    }
    case SET_ADDL_ENTITY_REMOVE:
        if (const char *why = in_run_callback(cmop)) return cm_addlinfo_fail(cmop, infop, "%s", why);
        if (cm_addlinfo_fail_inputs(cmop, infop, kInt | kPtr | kStr | kDate | kDbl | kPip)) return 1;
        cm_remove_all_addl_entity(cmop);
        reset_after_change(qelmp, cmop);
        break;
    default: return cm_addlinfo_fail(cmop, infop, "QELMADDLINFO_SET_ADDL_ENTITY: incorrect addl_info_no");
    }
    show_worker_text(cmop, infop, text);
    return 0;
}

/* ---- Codes 183, 192 and 227: holdbacks and added group cash ---- */

/* The record is checked whole before the setter changes anything: a
** missing vector or a negative count would leave the group half set up or
** index before the vectors. */
int set_account_holdback(CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    if (!(infop->inpval_dbl == 0.0)) return cm_addlinfo_fail(cmop, infop, "inpval_dbl must be 0.");
    if (infop->inpval_str) return cm_addlinfo_fail(cmop, infop, "inpval_str must be null");
    const int account = infop->inpval_int;
    if (account != QELM_ACCOUNT_INTEREST && account != QELM_ACCOUNT_PRINCIPAL)
        return cm_addlinfo_fail(cmop, infop, "inpval_int must be QELM_ACCOUNT_xxx");
    const auto *ahbp = static_cast<const QELMAHB *>(infop->inpval_ptr);
    if (ahbp) {
        if (!ahbp->qelmahb_v_holdback) return cm_addlinfo_fail(cmop, infop, "null qelmahb_v_holdback");
        if (ahbp->qelmahb_n < 0) return cm_addlinfo_fail(cmop, infop, "bad qelmahb_n %d", ahbp->qelmahb_n);
        if (ahbp->qelmahb_n_release < 0)
            return cm_addlinfo_fail(cmop, infop, "bad qelmahb_n_release %d", ahbp->qelmahb_n_release);
    }
    cm_setup_account_holdback(cmop, addl_info_no, account, ahbp);
    return 0;
}

int set_group_addlcf(CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    GROUP *gp = cm_groupp_or_die(cmop, addl_info_no);
    if (!gp) return cm_addlinfo_fail(cmop, infop, "can't find GROUP# %d ", addl_info_no);
    if (!(infop->inpval_dbl == 0.0)) return cm_addlinfo_fail(cmop, infop, "inpval_dbl must be 0.");
    if (infop->inpval_str) return cm_addlinfo_fail(cmop, infop, "inpval_str must be null");
    if (infop->inpval_int != QELMADC_TYPE_RPL) return cm_addlinfo_fail(cmop, infop, "inpval_int must be QELMADC_TYPE_xxx");
    infop->retval_int = 0;
    if (!cmop->cmo_allow_grp_addlcf_forecasting) return 0;
    const auto *adcp = static_cast<const QELMADC *>(infop->inpval_ptr);
    if (adcp) {
        if (!adcp->qelmadc_v_addlcf) return cm_addlinfo_fail(cmop, infop, "null qelmadc_v_addlcf");
        if (adcp->qelmadc_n < 0) return cm_addlinfo_fail(cmop, infop, "bad qelmadc_n %d", adcp->qelmadc_n);
    }
    cm_setup_group_addlcf(cmop, gp, infop->inpval_int, adcp);
    infop->retval_int = 1;
    return 0;
}

int set_ccp_holdback(CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    if (addl_info_no != 0) return cm_addlinfo_fail(cmop, infop, "addl_info_no must be 0 - (%d)", addl_info_no);
    if (cm_addlinfo_fail_inputs(cmop, infop, kInt | kStr | kDate | kDbl | kPip)) return 1;
    const auto *hostp = static_cast<const QELMCCPHB *>(infop->inpval_ptr);
    CCP_HOLDBACK in{};
    if (hostp) {
        in.ccphb_kind = hostp->qelmccphb_kind;
        in.ccphb_value = hostp->qelmccphb_value;
        in.ccphb_cap_frac = hostp->qelmccphb_cap_frac;
        in.ccphb_nper = hostp->qelmccphb_nper;
    }
    infop->retval_int = cm_setup_ccp_holdback(cmop, hostp ? &in : nullptr);
    return 0;
}

} // namespace

int cm_addlinfo_edit_codes(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no)
{
    switch (code) {
    case QELMADDLINFO_PIP_SPLIT: return pip_split(qelmp, cmop, infop, code, addl_info_no);
    case QELMADDLINFO_SET_ADDL_GROUP: return set_addl_group(qelmp, cmop, infop, addl_info_no);
    case QELMADDLINFO_SET_ADDL_ENTITY: return set_addl_entity(qelmp, cmop, infop, addl_info_no);
    case QELMADDLINFO_SET_ACCOUNT_HOLDBACK: return set_account_holdback(cmop, infop, addl_info_no);
    case QELMADDLINFO_SET_GROUP_ADDLCF: return set_group_addlcf(cmop, infop, addl_info_no);
    case QELMADDLINFO_SET_CCP_HOLDBACK: return set_ccp_holdback(cmop, infop, addl_info_no);
    default: return -1;
    }
}
