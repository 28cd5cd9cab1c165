/*
** The cash-flow type of a pool: a small code classifying it as fixed rate by
** term, balloon by balloon year, ARM by index, or a special kind. The pool
** completion sets it on every line.
*/
#include <cstring>
#include <string>

#include "engine/collat/cmocollat_svc.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/load/cmorecords.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/runtime/cmoerr.h"

namespace {

enum {
    CFT_BLN_5YR = 8, CFT_BLN_7YR = 9, CFT_ARM_UNDEFINED = 45, CFT_REMIC = 32, CFT_TREAS_BOND = 33,
    CFT_STEPUP = 34, CFT_BLN_10YR = 39, CFT_BLN_15YR = 40, CFT_BLN_OTHER = 41, CFT_CASH = 42, CFT_SWAP = 46,
    CFT_STUDENT_LOAN = 48, CFT_WHOLE_BUSINESS = 49, CFT_GPM = 30, CFT_TPM = 31, CFT_ARM_MTA_1YR = 47
};
enum { GTPM_GPM = 1, GTPM_TPM = 2, GTPM_PREFUND = 4 };

int balloon_type(int balloon_month)
{
    switch ((balloon_month + 6) / 12) {
    case 5: return CFT_BLN_5YR;
    case 7: return CFT_BLN_7YR;
    case 10: return CFT_BLN_10YR;
    case 15: return CFT_BLN_15YR;
    default: return CFT_BLN_OTHER;
    }
}

/* ARM types by the index catalogue's number 0 .. 25. */
constexpr int kArmTypes[26] = {10, 11, 12, 13, 14, 16, 19, 20, 21, 23, 24, 18, 17,
                               15, 26, 22, 25, 36, 37, 38, 43, 44, 27, 28, 29, 45};

} // namespace

void cm_fill_cftype(CMO *cmop, POOL_INFO *pip, int nocheck, int hint)
{
    if (cm_collat_svc_double) return cm_collat_svc_double(cmop, "cm_fill_cftype", pip);
    if (pip->pi_cmop) { pip->pi_cftype = CFT_REMIC; return; }
    if (pip->pi_bondp) { pip->pi_cftype = CFT_TREAS_BOND; return; }
    if (pip->pi_category == PI_CATEGORY_CASH) { pip->pi_cftype = CFT_CASH; return; }
    if (pip->pi_category == PI_CATEGORY_SWAP) { pip->pi_cftype = CFT_SWAP; return; }
    if (pip->pi_servp && pip->pi_servp->cmpiserv_stlp) { pip->pi_cftype = CFT_STUDENT_LOAN; return; }
    if (pip->pi_servp && pip->pi_servp->cmpiserv_wbp) { pip->pi_cftype = CFT_WHOLE_BUSINESS; return; }
    if (pip->pi_balloon != 0) {
        pip->pi_cftype = balloon_type(pip->pi_balloon);
        if (!pip->pi_armp) return;
    }
    int term = pip->pi_origterm;
    if (pip->pi_gtpm_type == GTPM_GPM) { pip->pi_cftype = CFT_GPM; return; }
    if (pip->pi_gtpm_type == GTPM_TPM) { pip->pi_cftype = CFT_TPM; return; }
    if (pip->pi_gtpm_type == GTPM_PREFUND) term -= pip->pi_gtpm_term;
    std::string detail;
    /* In an agency pool deal the pool type alone makes an ARM. */
    const bool arm_by_type = cmop->cmo_mbspool_kind != 0 && cm_is_arm_by_pooltype(pip);
    if (!pip->pi_armp && arm_by_type) { pip->pi_cftype = CFT_ARM_UNDEFINED; return; }
    if (!pip->pi_armp) {
        if (!nocheck && (term % 60 != 0 || term == 60 || term > 480)) {
            detail = "Original term = " + std::to_string(pip->pi_origterm) + " months";
        } else {
            const int bucket = ((term + 6) / 12 + 4) / 5;
            pip->pi_cftype = bucket <= 2 ? 1 : bucket >= 8 ? 7 : bucket - 1;
            return;
        }
    } else {
        const int k = pip->pi_armp->arm_indexno;
        if (k >= 0 && k <= 25) { pip->pi_cftype = kArmTypes[k]; return; }
        if (k == ARM_INDEX_DUMMY) { pip->pi_cftype = CFT_ARM_UNDEFINED; return; }
        if (k == -1) { pip->pi_cftype = CFT_STEPUP; return; }
        if (k > 25) {
            /* An extended index: the deal's table grows to the catalogue
            ** first; a number still beyond it names no index. */
            pip->pi_cftype = CFT_ARM_UNDEFINED;
            const INDEX_INFO *infop = cm_deal_index_info(cmop, k);
            if (infop && infop->cmi_name && std::strcmp(infop->cmi_name, "MTA_1YR") == 0) pip->pi_cftype = CFT_ARM_MTA_1YR;
            return;
        }
        detail = "ARM index = #" + std::to_string(k) + " ";
    }
    if (!(pip->pi_curbal > 0.0)) return;
    std::string msg = std::string("Pool# ") + pip->pi_pnum + " in deal " + (cmop->cmo_dealname ? cmop->cmo_dealname : "") +
                      " has an unknown cashflow type (pi_cftype).";
    if (hint) msg += " " + detail + " The NO_CHECK keyword overrides this error check.";
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
}
