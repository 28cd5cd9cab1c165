/*
** Two values of a collateral group's assets: the amount terminating the
** group's collateral would raise in the period being paid (code 225,
** cm_group_termination_value), and the market value of the group's
** collateral balances as of the latest update with its four running
** figures (cm_coll_bal_market_value, which code 207 uses on deals with
** limited credit-support reporting).
**
** Both walk the deal's collateral list, take the pools of the group at the
** current collateral period, leave pools held FOR_REF_ONLY out and convert
** each pool's amounts from its own group's currency at a rate found for
** that pool alone. Neither writes into the pools: an unset original balance
** counts as 0 and an unset factor as 1 where they are read.
**
** On a deal with limited reporting a pool backed by a child deal's tranche
** adds its share of the support shortfalls of the tranche's blocks to the
** support-basis figure. The pool's adjustment amount is the unrealised
** writedown share its set-up records for a tranche with writedown blocks;
** tranches here carry no writedown block list, so it is 0.
*/
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/addlinfo/cmoaddlinfo_credit.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collatrun/cmocollat_run.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/lang/cmodeclare.h"
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/load/cmodealref.h"
#include "engine/load/cmoinfo.h"
#include "engine/results/qelm_stats.h"
#include "engine/period/cmopay_classtree.h"
#include "engine/load/cmodomain.h"
#include "engine/period/cmopay_credit.h"
#include "engine/period/cmopay_credsupp.h"
#include "engine/period/cmopay_optredeem.h"
#include "engine/query/qelm_names.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmoutil.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/reftab/cmocurrency.h"
#include "engine/clock/cmoclock.h"
#include "engine/records/groups/cmomember.h"

namespace {

constexpr int kAllButInt = 2 | 4 | 8 | 16 | 32; /* the input check's ptr, str, date, dbl and pip */
constexpr double kUnset = -1e20;
constexpr int kFundingReserve = 13; /* FUNDING_RESERVE in the credit subtypes */
constexpr int kRefOnly = 1, kShort = 2;

GROUP *group_access(CMO *cmop, int g)
{
    GROUP *gp = g >= 0 && g <= cmop->cmo_max_groupno && cmop->cmo_vgroupp ? cmop->cmo_vgroupp[g] : nullptr;
    if (!gp) gp = static_cast<GROUP *>(cm_group_errdieno(cmop, g));
    return gp;
}

CURRENCY *currency_of(CMO *cmop, const GROUP *gp)
{
    CURRENCY *c = gp ? gp->group_currency : nullptr;
    if (!c || (cmop->cmo_currency_on_subset_group_info_only && gp->group_formula_expr)) {
        c = cmop->cmo_deal_currencyp;
        if (!c && cmop->cmo_n_currency_ids > 0) cm_deal_currency_errdie(cmop);
    }
    return c;
}

/* The rate from the pool's group's currency into the asked group's, found
** afresh for every pool. */
double pool_rate(CMO *cmop, const POOL_INFO *pip, int g, GROUP *asked, int collat_per)
{
    if (pip->pi_groupno == g) return 1.0;
    GROUP *own = group_access(cmop, pip->pi_groupno);
    CURRENCY *from = currency_of(cmop, own), *to = currency_of(cmop, asked);
    if (from == to) return 1.0;
    FOREX_DATA *fx = cmo_forex_get_data(cmop, nullptr, from, to, 0);
    return cm_forex_exchange_rate_collatper(cmop, fx, collat_per);
}

int position_kind(const POOL_INFO *pip) { return pip->pi_servp ? pip->pi_servp->cmpiserv_ref_kind : 0; }

double sum_funding_reserves(CMO *cmop, int when)
{
    double s = 0;
    for (int k = 0; cmop->cmo_vcredp && k < cmop->cmo_ncredits; k++) {
        CREDIT_ENHANCEMENT *credp = cmop->cmo_vcredp[k];
        if (credp && credp->cred_subtype == kFundingReserve) s += cm_credit_available(cmop, credp, when);
    }
    return s;
}

/* Group 0's principal collected since the last payment-rule period, with
** negative principal of those periods counted as collected rather than
** netted; nothing in a period the rules pay, at the deal's paid-down date
** or termination, or in the period an optional redemption was executed. */
double principal_collected(CMO *cmop, GROUP *g0)
{
    const int d0 = cmop->cmo_curper;
    if (cm_is_payrule_per(cmop, d0, nullptr)) return 0.0;
    const int64_t dpd = cmop->cmo_deal_paid_down_date;
    if (dpd && (dpd == 99999999 || cm_curper_to_deal_paydate(cmop, d0) >= dpd)) return 0.0;
    if (d0 == cmop->cmo_deal_terminate_curper) return 0.0;
    if (d0 == cmop->cmo_optredeem_per && (cmop->cmo_optredeem_flags & 1)) return 0.0;
    double p = cm_coll_princ(cmop, 0, 1);
    const double *tot = g0->group_mb.mb_vprincipal;
    for (int k = 0;; k++) {
        const int c = cmop->cmo_collat_per - k, d = d0 - k;
        if (k > 0 && (d < 1 || cm_is_payrule_per(cmop, d, nullptr))) break;
        if (c >= 0 && tot && c <= g0->group_mb.mb_nper && tot[c] < 0) p -= tot[c];
    }
    return p;
}

bool text_is(const char *t, const char *want) { return t && std::strcmp(t, want) == 0; }

/* Code 225. */
int termination_value(CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    if (cm_addlinfo_fail_inputs(cmop, infop, kAllButInt)) return 1;
    if (!(infop->inpval_int & QELM_ASOF_PERIOD))
        return cm_addlinfo_fail(cmop, infop, "%s",
                                "QELMADDLINFO_GROUP_TERMINATION_VALUE supports "
                                "only inpval_int = QELM_ASOF_PERIOD ");
    if (cmop->cmo_in_info_1period_fcn != QELMINFO_1PER_WHEN_END)
        return cm_addlinfo_fail(cmop, infop, "%s",
                                "QELMADDLINFO_GROUP_TERMINATION_VALUE with "
                                "QELM_ASOF_PERIOD could be called only within "
                                "qelm_info_1period_fcn at QELMINFO_1PER_WHEN_END");
    if (!cmop->cmo_pmt_to_pmt_prepay_fcn) return 0;
    GROUP *gp = group_access(cmop, addl_info_no);
    if (!gp) return 0;
    infop->retval_dbl = cm_group_termination_value(cmop, gp);
    return 0;
}

} // namespace

double cm_group_termination_value(CMO *cmop, GROUP *gp)
{
    const int g = gp->group_no;
    const int per = cmop->cmo_collat_per;
    if (gp->group_redeem_collatper >= 1 && gp->group_redeem_collatper <= per) return 0;
    /* The top deal's handle may leave the CASH assets of a group other
    ** than 0 out of the collateral's cash flows. */
    const CMO *topp = cm_thread_get_matriarch_cmop(cmop);
    if (!topp) topp = cmop;
    const bool no_cash = g != 0 && topp->cmo_assoc_qelmp && (topp->cmo_assoc_qelmp->qelm_exclude_assets_from_collat_cfs & 1);
    double total = 0;
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
        if (!cm_pool_is_in_group_collatper(cmop, pip, g, -1)) continue;
        if (no_cash && pip->pi_category == PI_CATEGORY_CASH) continue;
        if (position_kind(pip) == kRefOnly) continue;
        const double rate = pool_rate(cmop, pip, g, gp, per);
        REDEEM_STATE st{};
        int io_only = 0;
        if (cm_setup_for_redeem_collat_as_termination(cmop, pip, &io_only, &st)) continue;
        double frac = 1.0;
        if (io_only) frac = 0.0;
        else if (const int no = cmop->cmo_stdvar_vars ? cmop->cmo_stdvar_vars[STDVAR_TERMINATE_PRICE] : 0; no > 0)
            frac = cm_eval_stdvar(cmop, no, per, pip) / 100.0;
        double v = cm_redeem_collat(cmop, pip, nullptr, nullptr, per, 0, 0, &st, frac);
        if (rate != 1.0) v *= rate;
        total += v;
    }
    if (g != 0) return total;
    total += principal_collected(cmop, gp);
    total += sum_funding_reserves(cmop, QELM_ASOF_PERIOD);
    return std::max(0.0, total - cmop->cmo_payback_due);
}

/* The support shortfalls of the child deal's tranche that backs the pool,
** in the pool's share of the tranche; the PIK part of them is added to
** *pikp for a pool with PIK terms. 0 when the child lacks the tranche. */
double child_tranche_part(CMO *cmop, POOL_INFO *pip, double *pikp)
{
    CMO *childp = pip->pi_cmop;
    TRANCHE *trp = cmo_child_trname_to_trp(cmop, childp, cm_backing_trname(pip), 0);
    if (!trp) return 0.0;
    /* The face: the pool's balance as re-collateralised by factor, when it was. */
    double F = pip->pi_origbal;
    const CMO_PI_INTERNAL *ip = pip->pi_internalp;
    if (cmop->cmo_child_asset_rescaled && ip && ip->piinternal_scaled_origbal != PI_SCALED_ORIGBAL_UNSET)
        F = ip->piinternal_scaled_origbal;
    const double face = F == 1e-21 ? 0.0 : F <= 0.01 ? 0.010000000000001 : F;
    const double frac = cmo_face_to_frac_of_tranche(childp, trp, 1, face);
    const bool has_pik = pip->pi_servp && pip->pi_servp->cmpiserv_pikp;
    double part = 0.0;
    for (BLOCK_REF *e = trp->t_block_list; e; e = e->trblk_next) {
        BLOCK *bp = e->trblk_blkp ? e->trblk_blkp : cmo_blockno_p(childp, e->trblk_blockno);
        if (!bp) {
            cm_block_errdieno(childp, e->trblk_blockno);
            continue;
        }
        const double s1 = cmo_get_blk_support_shortfall_curbal(childp, bp, 1);
        if (has_pik) *pikp += frac * (cmo_get_blk_support_shortfall_curbal(childp, bp, 0) - s1);
        part += frac * s1;
    }
    return part;
}

double cm_coll_bal_market_value(CMO *cmop, int g, int flags, double *figs)
{
    const int mode = (flags & 0x100) ? 1 : (flags & 0x200) ? 2 : (flags & 0x400) ? 4 : 0;
    GROUP *gp = group_access(cmop, g);
    if (!gp) return 0;
    const bool limited = cmop->cmo_credsupp_reporting_limited != 0;
    figs[0] = figs[1] = figs[2] = figs[3] = 0;
    double total = 0;
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
        if (!cm_pool_is_in_group_collatper(cmop, pip, g, -1)) continue;
        const int kind = position_kind(pip);
        if (kind == kRefOnly) continue;
        const CMO_PISERV_INFO *sp = pip->pi_servp;
        double pik =
            sp && sp->cmpiserv_pikp && sp->cmpiserv_pikp->pik_start_bal > 0 ? sp->cmpiserv_pikp->pik_start_bal : 0;
        /* Read as 0 and 1 when unset; the pool itself is left as it is. */
        const double origbal = pip->pi_origbal == kUnset ? 0.0 : pip->pi_origbal;
        const double factor = pip->pi_factors[0] == kUnset ? 1.0 : pip->pi_factors[0];
        double bal = origbal * factor;
        const double rate = pool_rate(cmop, pip, g, gp, 0);
        double adj = 0, child = 0;
        if (limited && cm_pip_has_real_child(pip)) child = child_tranche_part(cmop, pip, &pik);
        const double pctv = pip->pi_pct_princ;
        const double pct = cmop->cmo_include_notional_in_support_basis && pctv != 100.0 ? pctv / 100.0 : 1.0;
        if (rate != 1.0) {
            bal *= rate;
            adj *= rate;
            pik *= rate;
            child *= rate;
        }
        double sign = kind == kShort ? -1.0 : 1.0;
        const double net = bal - pik;
        figs[3] += net * sign;
        bool market = false;
        if (mode == 1 || mode == 4) {
            const char *t = nullptr;
            double dummy = 0;
            cmo_get_pi_loandata(cmop, pip, -1, "DEFAULT_FLAG", nullptr, 0, &dummy, &t);
            const bool defaulted = text_is(t, "Y");
            if (!defaulted) {
                if (cmop->cmo_exclude_nonperf_from_support_basis && sp && sp->cmpiserv_nonperf_type) continue;
            } else if (mode == 1) {
                market = true;
            } else {
                sign = 0.0;
            }
        } else if (mode == 2) {
            market = true;
        }
        double price = 100.0;
        if (market) {
            figs[0] += std::fabs(bal);
            if (cmo_get_pi_loandata(cmop, pip, -1, "MARKET_PRICE", nullptr, 0, &price, nullptr) != 0) {
                price = 100.0;
                market = false;
            }
        }
        if (!market) {
            const double x = std::max(0.0, net - adj) * sign;
            total += x;
            figs[2] += x * pct;
            continue;
        }
        figs[1] += std::fabs(bal);
        const double v = sign * bal;
        total += v * price / 100.0;
        if (cmop->cmo_include_notional_in_support_basis && pctv == 0.0)
            figs[2] += (price - 100.0) * v / 100.0;
        else
            figs[2] += (bal + child) * sign * price / 100.0;
    }
    if (limited) {
        const double p = cm_get_principal_collection_account_balance(cmop, QELM_ASOF_LATEST_CDU, g);
        if (p != 0) {
            total += p;
            figs[2] += p;
            figs[3] += p;
        }
        if (cmop->cmo_coll_need_bits & 32) {
            const double e = cm_get_excess_capacity(cmop, QELM_ASOF_LATEST_CDU);
            total += e;
            figs[3] += e;
        }
    }
    figs[2] += sum_funding_reserves(cmop, QELM_ASOF_LATEST_CDU);
    return total;
}

int cm_addlinfo_credit_value_codes(QELM *, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no)
{
    if (code != QELMADDLINFO_GROUP_TERMINATION_VALUE) return -1;
    return termination_value(cmop, infop, addl_info_no);
}
