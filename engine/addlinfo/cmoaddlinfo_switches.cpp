/*
** Deal-wide switches and declared records read or set by the host: the
** SETTINGS switches (bankruptcy forecasting, loss severity after
** principal, non-performing exclusion, forbearance treatment), the run
** options (the environment's reset-month prepayment speed, the repayment
** default-rate basis), the rules' collateral-purchase marks, the
** environment's exchange rates, the
** MASTER_TRUST tag and the corresponding series issuance tranches, the
** ABS summary lists, the benefit programs, the deal-determined
** assumptions, the dealer refinancings and the related deals.
**
** Owns nothing: vector results go into the deal's result buffers; the
** records they point to are the deal's.
*/
#include <cstring>

#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/collat/loanterms/cmostl.h"
#include "engine/lang/cmodeal_forms.h"
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/reftab/cmocurrency.h"

namespace {

enum : int { IN_INT = 1, IN_PTR = 2, IN_STR = 4, IN_DATE = 8, IN_DBL = 16, IN_PIP = 32, IN_ALL = 63 };

int no_must_be_zero(CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    return addl_info_no != 0 ? cm_addlinfo_fail(cmop, infop, "addl_info_no must be 0") : 0;
}

/* Code 142: the dated exchange rates of the environment's table, pair by
** pair in currency-list order, in vectors of n x n entries. */
int exchange_rates(CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    if (addl_info_no != 0) return cm_addlinfo_fail(cmop, infop, "addl_info_no must be 0 - (%d)", addl_info_no);
    if (cm_addlinfo_fail_inputs(cmop, infop, IN_INT)) return 1;
    infop->retval_int = 0;
    CMOENV *envp = cm_cmoenvp(cmop);
    if (!envp || !envp->cmoenv_first_currency || !envp->cmoenv_forex_table || envp->cmoenv_n_forex <= 0) return 0;
    const int n = envp->cmoenv_n_forex;
    const size_t cells = (size_t)n * (size_t)n;
    auto *rates = static_cast<double *>(cm_addlinfo_slot(cmop, ADDL_SLOT_VDBL, sizeof(double) * cells));
    auto *dates = static_cast<int64_t *>(cm_addlinfo_slot(cmop, ADDL_SLOT_VLONG, sizeof(int64_t) * cells));
    auto **recs = static_cast<void **>(cm_addlinfo_slot(cmop, ADDL_SLOT_VPTR, sizeof(void *) * cells));
    cm_addlinfo_show(cmop, infop, ADDL_SLOT_VDBL, rates);
    cm_addlinfo_show(cmop, infop, ADDL_SLOT_VLONG, dates);
    cm_addlinfo_show(cmop, infop, ADDL_SLOT_VPTR, recs);
    const auto *first = static_cast<const CURRENCY *>(envp->cmoenv_first_currency);
    int k = 0;
    for (const CURRENCY *a = first; a; a = a->currency_next) {
        if (a->currency_no < 0 || a->currency_no >= n || !envp->cmoenv_forex_table[a->currency_no]) continue;
        for (const CURRENCY *b = first; b; b = b->currency_next) {
            if (b == a || b->currency_no < 0 || b->currency_no >= n) continue;
            auto *fp = static_cast<FOREX_DATA *>(envp->cmoenv_forex_table[a->currency_no][b->currency_no]);
            if (!fp || fp->forex_known_date == 0 || k >= (int)cells) continue;
            recs[k] = fp;
            rates[k] = fp->forex_known_rate;
            dates[k] = fp->forex_known_date;
            k++;
        }
    }
    infop->retval_int = k;
    return 0;
}

/* Code 165: the benefit programs in list order, ended by NULL. */
int benefit_programs(CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    if (no_must_be_zero(cmop, infop, addl_info_no)) return 1;
    int n = 0;
    for (CMOBP *bp = cmop->cmo_bp_list; bp; bp = bp->cmobp_next) n++;
    auto **v = static_cast<void **>(cm_addlinfo_slot(cmop, ADDL_SLOT_VPTR, sizeof(void *) * (size_t)(n + 1)));
    int k = 0;
    for (CMOBP *bp = cmop->cmo_bp_list; bp; bp = bp->cmobp_next) v[k++] = bp;
    v[k] = nullptr;
    cm_addlinfo_show(cmop, infop, ADDL_SLOT_VPTR, v);
    infop->retval_int = n;
    return 0;
}

/* Code 185: the host's treatment, unless the deal's SETTINGS fixed one. */
int set_forb_treatment(CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    if (no_must_be_zero(cmop, infop, addl_info_no)) return 1;
    if (cm_addlinfo_fail_inputs(cmop, infop, IN_STR | IN_DBL)) return 1;
    const int t = infop->inpval_int;
    if (!cmop->cmo_forbearance_rules_treatment && t >= 0 && t <= 2) {
        cmop->cmo_forbearance_treatment = (unsigned char)t;
        /* The pool cash-flow copies run the collateral on worker threads. */
        const int n = cm_thread_n_poolscf_copies(cmop);
        for (int k = 0; k < n; k++) cm_thread_poolscf_copy(cmop, k)->cmo_forbearance_treatment = (unsigned char)t;
    }
    infop->retval_int = cmop->cmo_forbearance_treatment;
    return 0;
}

/* Code 150: the environment's reset-month prepayment speed, then a new
** one when the host gives 0 or more. */
int reset_prepay_speed(CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    if (addl_info_no != 0) return cm_addlinfo_fail(cmop, infop, "addl_info_no must be 0 - (%d)", addl_info_no);
    CMOENV *envp = cm_cmoenvp(cmop);
    if (!envp) return 0;
    infop->retval_dbl = envp->cmoenv_cpb_reset_cpr;
    if (infop->inpval_dbl >= 0.0) envp->cmoenv_cpb_reset_cpr = infop->inpval_dbl; /* NaN leaves it too */
    return 0;
}

/* Code 212: the repayment default-rate basis of every deal of the tree and
** of each deal's pool cash-flow copies. */
int set_repaymdr_basis(CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    if (no_must_be_zero(cmop, infop, addl_info_no)) return 1;
    if (cm_addlinfo_fail_inputs(cmop, infop, IN_PIP)) return 1;
    const int basis = infop->inpval_int;
    if (basis != QELM_REPAYMDR_BASIS_ORIGBAL && basis != QELM_REPAYMDR_BASIS_STARTBAL)
        return cm_addlinfo_fail(cmop, infop,
                                "inpval_int must be QELM_REPAYMDR_BASIS_ORIGBAL or QELM_REPAYMDR_BASIS_STARTBAL");
    for (CMO *dp = cmop->cmo_where_is_matriarch; dp; dp = dp->cmo_next_tree_cmop) {
        dp->cmo_repaymdr_basis = basis;
        const int n = cm_thread_n_poolscf_copies(dp);
        for (int k = 0; k < n; k++) cm_thread_poolscf_copy(dp, k)->cmo_repaymdr_basis = basis;
    }
    return 0;
}

/* Code 204: the tranches with a corresponding series issuance tranche, or
** one tranche's entry. */
int corresponding_series(CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    if (cm_addlinfo_fail_inputs(cmop, infop, IN_ALL)) return 1;
    if (!cmop->cmo_master_trust) return cm_addlinfo_fail(cmop, infop, "Deal is not a master trust");
    auto has_entry = [](const TRANCHE *trp) { return trp->t_csi_deal != nullptr; };
    if (addl_info_no == 0) {
        auto *v = static_cast<int32_t *>(
            cm_addlinfo_slot(cmop, ADDL_SLOT_VINT, sizeof(int32_t) * (size_t)(cmop->cmo_ntranches + 1)));
        int n = 0;
        for (TRANCHE *trp = cmop->cmo_first_trp; trp && n <= cmop->cmo_ntranches; trp = trp->t_next)
            if (has_entry(trp)) v[n++] = trp->t_trancheno;
        cm_addlinfo_show(cmop, infop, ADDL_SLOT_VINT, v);
        infop->retval_int = n;
        return 0;
    }
    TRANCHE *trp = nullptr;
    if (addl_info_no > 0 && addl_info_no <= cmop->cmo_ntranches)
        trp = cmop->cmo_vtranches ? cmop->cmo_vtranches[addl_info_no] : cmo_trancheno_p(cmop, addl_info_no);
    if (!trp) return cm_addlinfo_fail(cmop, infop, "Invalid trnum passed - %d", addl_info_no);
    infop->retval_int = 0;
    if (!has_entry(trp)) return 0;
    cm_addlinfo_str(cmop, infop, trp->t_csi_deal);
    auto **names = static_cast<char **>(cm_addlinfo_slot(cmop, ADDL_SLOT_VSTR, sizeof(char *)));
    names[0] = const_cast<char *>(cm_longname(trp->t_csi_trname));
    cm_addlinfo_show(cmop, infop, ADDL_SLOT_VSTR, names);
    infop->retval_int = 1;
    return 0;
}

/* Code 226: the dealer refinancings' names and, when the deal gives
** them, their dates. A deal may name refinancings without a date line;
** its names are answered with no dates. */
int dealer_refi(CMO *cmop, QELM_ADDL_INFO *infop)
{
    if (cm_addlinfo_fail_inputs(cmop, infop, IN_ALL)) return 1;
    const int n = cmop->cmo_dealer_refi.strlist_n;
    infop->retval_int = n;
    if (n <= 0) return 0;
    auto **names = static_cast<char **>(cm_addlinfo_slot(cmop, ADDL_SLOT_VSTR, sizeof(char *) * (size_t)n));
    for (int i = 0; i < n; i++) names[i] = cmop->cmo_dealer_refi.strlist_v[i];
    cm_addlinfo_show(cmop, infop, ADDL_SLOT_VSTR, names);
    if (cmop->cmo_dealer_refi_dates && cmop->cmo_n_dealer_refi_dates >= n) {
        auto *dates = static_cast<int64_t *>(cm_addlinfo_slot(cmop, ADDL_SLOT_VLONG, sizeof(int64_t) * (size_t)n));
        std::memcpy(dates, cmop->cmo_dealer_refi_dates, sizeof(int64_t) * (size_t)n);
        cm_addlinfo_show(cmop, infop, ADDL_SLOT_VLONG, dates);
    }
    return 0;
}

/* Code 239: the related-deal records. */
int deal_related(CMO *cmop, QELM_ADDL_INFO *infop)
{
    if (cm_addlinfo_fail_inputs(cmop, infop, IN_ALL)) return 1;
    const int n = cmop->cmo_related_deals ? cmop->cmo_n_related_deals : 0;
    infop->retval_int = n;
    if (n <= 0) return 0;
    auto **v = static_cast<void **>(cm_addlinfo_slot(cmop, ADDL_SLOT_VPTR, sizeof(void *) * (size_t)n));
    for (int i = 0; i < n; i++) v[i] = &cmop->cmo_related_deals[i];
    cm_addlinfo_show(cmop, infop, ADDL_SLOT_VPTR, v);
    return 0;
}

/* Code 208: the ABS summary list and the heads of the latest update's
** ADVANCED lists 1 to the highest one it used. */
int abs_summary_lists(CMO *cmop, QELM_ADDL_INFO *infop)
{
    if (cm_addlinfo_fail_inputs(cmop, infop, IN_INT | IN_STR)) return 1;
    infop->retval_ptr = cmop->cmo_abs_summary_info;
    int n = cmop->cmo_absi_max_advanced;
    if (n > 12) n = 12;
    infop->retval_int = n > 0 ? n : 0;
    if (n <= 0) return 0;
    auto **v = static_cast<void **>(cm_addlinfo_slot(cmop, ADDL_SLOT_VPTR, sizeof(void *) * (size_t)n));
    for (int i = 0; i < n; i++) v[i] = cmop->cmo_absi_advanced[i];
    cm_addlinfo_show(cmop, infop, ADDL_SLOT_VPTR, v);
    return 0;
}

/* A switch answered in retval_int after the checks. */
int flag(CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no, int mask, int value)
{
    if (no_must_be_zero(cmop, infop, addl_info_no)) return 1;
    if (mask && cm_addlinfo_fail_inputs(cmop, infop, mask)) return 1;
    infop->retval_int = value;
    return 0;
}

} // namespace

int cm_addlinfo_switch_codes(QELM *, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no)
{
    switch (code) {
    case QELMADDLINFO_CURR_EXCHANGE_RATES: return exchange_rates(cmop, infop, addl_info_no);
    case QELMADDLINFO_BENEFIT_PROGRAMS: return benefit_programs(cmop, infop, addl_info_no);
    case QELMADDLINFO_ALLOW_BANKRUPTCY_FORECASTING:
        return flag(cmop, infop, addl_info_no, 0, cmop->cmo_allow_bankruptcy_forecasting ? 1 : 0);
    case QELMADDLINFO_SET_FORB_TREATMENT: return set_forb_treatment(cmop, infop, addl_info_no);
    case QELMADDLINFO_CMBS_RESET_PREPAY_SPEED: return reset_prepay_speed(cmop, infop, addl_info_no);
    case QELMADDLINFO_SET_REPAYMDR_BASIS: return set_repaymdr_basis(cmop, infop, addl_info_no);
    case QELMADDLINFO_RULES_BUY_COLLAT: return flag(cmop, infop, addl_info_no, IN_INT, cmop->cmo_collat_trade_kinds & 3);
    case QELMADDLINFO_IS_MASTER_TRUST:
        if (addl_info_no != 0) return cm_addlinfo_fail(cmop, infop, "Third argument to qelm_addl_info must be 0.");
        return flag(cmop, infop, 0, IN_ALL, cmop->cmo_master_trust ? 1 : 0);
    case QELMADDLINFO_CORRESPONDING_SERIES_TRANCHE: return corresponding_series(cmop, infop, addl_info_no);
    case QELMADDLINFO_ABS_SUMMARY_INFO_LISTS: return abs_summary_lists(cmop, infop);
    case QELMADDLINFO_DEAL_DETERMINED_ASSUMPTIONS:
        if (no_must_be_zero(cmop, infop, addl_info_no) || cm_addlinfo_fail_inputs(cmop, infop, IN_ALL)) return 1;
        infop->retval_ptr = cmop->cmo_deal_assumptions;
        return 0;
    case QELMADDLINFO_LOSSSEV_GROSS_RECOV_INTLOSS_AFTER_PRINC: {
        if (cm_addlinfo_fail_inputs(cmop, infop, IN_ALL)) return 1;
        auto *v = static_cast<int32_t *>(cm_addlinfo_slot(cmop, ADDL_SLOT_VINT, 2 * sizeof(int32_t)));
        v[0] = cmop->cmo_losssev_gross_recov_intloss_after_princ ? 1 : 0;
        cm_addlinfo_show(cmop, infop, ADDL_SLOT_VINT, v);
        return 0;
    }
    case QELMADDLINFO_EXCLUDE_NONPERF_FROM_SUPPORT_BASIS:
        return flag(cmop, infop, addl_info_no, IN_ALL, cmop->cmo_exclude_nonperf_from_support_basis ? 1 : 0);
    case QELMADDLINFO_DEALER_REFI: return dealer_refi(cmop, infop);
    case QELMADDLINFO_DEAL_RELATED: return deal_related(cmop, infop);
    default: return -1;
    }
}
