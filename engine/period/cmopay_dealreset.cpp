/*
** Deal resets of a period and the MACR exchange checks.
*/
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/clock/cmoshare.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/lang/cmodeal_forms.h"
#include "engine/load/cmoinfo.h"
#include "engine/period/cmopay_period.h"
#include "engine/period/cmopay_dealreset.h"
#include "engine/records/blocks/cmopars2.h"
#include "engine/records/cmotolerance.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/records/cmodrf.h"

namespace {

/* A new balance for the tranche's first block: the difference shows as
** (negative) principal paid in the period. An IRR account's tranche
** resets the account itself: its block takes the new rate and balance. */
void reset_tranche_balance(CMO *cmop, const QELMDRF_MOD_TRANCHE &m)
{
    TRANCHE *trp = cmo_trancheno_p(cmop, m.qelmdrfm_tr_trno);
    if (trp && trp->t_irr) {
        BLOCK *bp = &trp->t_irr->irr_block;
        if (m.qelmdrfm_tr_fixed_rate != QELMDRF_NOTSET_DBL) bp->pb_coupon = bp->pb_cur_coupon = m.qelmdrfm_tr_fixed_rate;
        if (m.qelmdrfm_tr_balance != QELMDRF_NOTSET_DBL) bp->pb_balance = m.qelmdrfm_tr_balance;
        return;
    }
    if (m.qelmdrfm_tr_balance == QELMDRF_NOTSET_DBL) return;
    if (!trp || !trp->t_block_list) return;
    BLOCK_REF *ep = trp->t_block_list;
    BLOCK *bp = ep->trblk_blkp ? ep->trblk_blkp : cmo_blockno_p(cmop, ep->trblk_blockno);
    if (!bp) return;
    const double delta = m.qelmdrfm_tr_balance - bp->pb_balance;
    bp->pb_prin_paid -= delta;
    bp->pb_balance = m.qelmdrfm_tr_balance;
    if (delta > 0) trp->t_paiddown_per = 1200;
}

std::string side_names(CMO *cmop, const int32_t *trnos, int n)
{
    std::string s;
    for (int i = 0; i < n; i++) {
        TRANCHE *trp = cmo_trancheno_p(cmop, trnos[i]);
        if (i) s += " + ";
        s += "\"";
        s += trp ? cm_longname(trp->t_name) : "";
        s += "\"";
    }
    return s;
}

/* The weighted sum over one side: kind 0 interest, 1 principal, 2 balance
** (tranches whose basis is the notional balance left out). */
double side_sum(CMO *cmop, const int32_t *trnos, const double *w, int n, int kind)
{
    double s = 0;
    for (int i = 0; i < n; i++) {
        TRANCHE *trp = cmo_trancheno_p(cmop, trnos[i]);
        if (!trp) continue;
        if (kind == 2 && trp->t_py_basis == PY_BASIS_NOTIONAL_BAL) continue;
        s += w[i] * (kind == 0 ? trp->t_int : kind == 1 ? trp->t_prin : trp->t_balance);
    }
    return s;
}

/* The exchanges to check: the exchange vector, then the REFI exchanges of
** the list (neither is ever of the MACR kind twice). */
std::vector<EXCHANGE *> deal_exchanges(CMO *cmop)
{
    std::vector<EXCHANGE *> v;
    for (EXCHANGE **pp = cmop->cmo_v_exchanges; pp && *pp; pp++) v.push_back(*pp);
    for (EXCHANGE *egp = cmop->cmo_exchanges; egp; egp = egp->eg_next)
        if (egp->eg_type == EXCHANGE_TYPE_REFI) v.push_back(egp);
    return v;
}

bool from_combine_classes(CMO *cmop, const EXCHANGE *egp)
{
    for (CLASS *cp = cmop->cmo_first_classp; cp; cp = cp->class_nextp)
        if (cp->class_exchangep == egp) return true;
    return false;
}

} // namespace

void cm_handle_possible_deal_reset(CMO *cmop)
{
    CMODRF *rp = cm_find_cmodrfp(cmop, cmop->cmo_curper, 0);
    if (!rp) return;
    rp->cmodrf_applied = 1;
    for (int i = 0; i < rp->cmodrf_req.qelmdrf_n_modp && rp->cmodrf_req.qelmdrf_v_modp; i++) {
        const QELMDRF_MOD *mp = rp->cmodrf_req.qelmdrf_v_modp[i];
        if (mp && mp->qelmdrf_mod_type == QELMDRF_MOD_TYPE_TRANCHE) reset_tranche_balance(cmop, mp->qelmdrf_mod_u.qelmdrf_mod_tranche);
    }
}

void cm_check_exchange_cf(CMO *cmop)
{
    const int level = cmop->cmo_parent_dealrefp ? CM_ERRLEVEL_EXTENDED : CM_ERRLEVEL_MODERATE;
    if (cm_cmoerrp(cmop)->cmoerr_errchk_level < level) return;
    const std::vector<EXCHANGE *> v = deal_exchanges(cmop);
    if (v.empty()) return;
    const double tol = cm_deal_tolerance_val(cmop, TOL_EXCHANGE);
    static const char *const what[3] = {"interest", "principal", "balance"};
    for (EXCHANGE *egp : v) {
        if (egp->eg_type != EXCHANGE_TYPE_EXCHANGE) continue;
        if (egp->eg_date > 0 && egp->eg_date <= cmop->cmo_curdate) continue;
        for (int k = 0; k < 3; k++) {
            const double a = side_sum(cmop, egp->eg_received, egp->eg_received_frac, egp->eg_nreceived, k);
            const double b = side_sum(cmop, egp->eg_given, egp->eg_given_frac, egp->eg_ngiven, k);
            if (!(std::fabs(a - b) >= tol)) continue;
            std::string msg = "MACR EXCHANGE " + side_names(cmop, egp->eg_received, egp->eg_nreceived) + " = " +
                              side_names(cmop, egp->eg_given, egp->eg_ngiven);
            char tail[160];
            snprintf(tail, sizeof tail, " \"%s\" mismatch: %13.2f <> %13.2f", what[k], a, b);
            msg += tail;
            if (from_combine_classes(cmop, egp))
                msg += ".  If this is not a MACR EXCHANGE, add a keyword before COMBINE_CLASSES indicating the nature of "
                       "the COMBINE_CLASSES structure";
            CmoQuiet quiet(cmop);
            cm_errdie(cmop, level, nullptr, msg.c_str(), "", "");
        }
    }
}

double cm_get_cashflow_reinv_rate(CMO *cmop, double *per_day_ratep)
{
    /* The deal's CASHFLOW REINVESTMENT rate (a number, or a formula
    ** evaluated under the label "IAC"). A formula that keeps a source
    ** expression (ASSUMED, or one the host may replace) gives way to the
    ** host's vector; any other rate of the deal is the rate. */
    const INTRATE *ip = cmop->cmo_cf_reinv_ratep;
    auto deal_rate = [cmop, ip] {
        if (!ip->intrate_expr) return ip->intrate_rate;
        CmoKeep<const char *> keep(cmop->cmo_expr_context);
        cmop->cmo_expr_context = "IAC";
        return cm_eval_expr(cmop, ip->intrate_expr);
    };
    double rate = 0.0;
    const int n = cmop->cmo_n_cashflow_reinv_rates;
    const double *v = cmop->cmo_vcashflow_reinv_rates;
    if (ip && !(ip->intrate_expr && expr_get_origexpr(ip->intrate_expr))) {
        rate = deal_rate();
    } else if (cmop->cmo_accept_user_cf_reinv_rate != 2 && n > 0 && v) {
        if (n == 1) {
            rate = v[0];
        } else {
            const int i = cmop->cmo_collatper, age = cm_collat_deal_age(cmop);
            rate = i >= n - age ? v[n - 1] : age + i < 1 ? v[1] : v[age + i];
        }
    } else if (ip) {
        rate = deal_rate();
    }
    if (rate < 0.0 && !cmop->cmo_cf_reinv_allow_negative) rate = 0.0;
    if (per_day_ratep)
        *per_day_ratep = rate != 0.0 ? rate * 0.01 / cmo_daycount_denom(cmop, cmop->cmo_cf_reinv_daycount, nullptr,
                                                                       cmop->cmo_curper, cmop->cmo_curdate, 30)
                                     : 0.0;
    return rate;
}
