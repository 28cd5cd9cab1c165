/*
** Buying collateral by rule (PAY: BUY_COLLAT): more of a pool that is
** already collateral, a reinvestment loan that becomes collateral itself,
** or a new pool built from a TBA loan's collateral text, which the host's
** replace hook may exchange for a purchase list of its own. Every purchase
** is booked into the groups (cmorules_recollat.cpp). The small pool
** operations of the purchases live here too.
*/
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/api/qelm.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmoloanterm.h"
#include "engine/collat/cmopiserv.h"
#include "engine/collatrun/cmotrade.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmopars_internal_pip.h"
#include "engine/records/cmogroup.h"
#include "engine/records/cmotranche.h"
#include "engine/rules/cmobalcheck.h"
#include "engine/rules/cmopayrule.h"
#include "engine/rules/cmowtr.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/waterfall/cmorules.h"
#include "engine/waterfall/cmorules_run.h"
#include "engine/waterfall/cmorules_trade.h"
#include "engine/workers/cmoisubs.h"

namespace {

enum { TBA_NONE = 0, TBA_TBA = 1, TBA_SYNTHETIC = 2 };
/* Principal kind of every rule trade: PRINC_TOT. */
constexpr int kPrincTot = 2;
/* The modifier NEGATIVE: the purchase spends the available amount without charging the sources. */
constexpr int kModNegative = 9509;
/* A reinvestment end date written as NONE. */
constexpr int64_t kEndNone = 99999999;
/* Servicing flag cleared on the loan a TBA purchase copies. */
constexpr int32_t kServFlagBit7 = 0x80;

using ReplaceBuyCollatFcn = RBC_INFO *(*)(QELM *, POOL_INFO *, long, double);

[[noreturn]] void fatal(CMO *cmop, const char *msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    cm_dead_errdie(msg);
}

double *wtrap_entry(CMO *cmop, double *v) { return v ? &v[cmop->cmo_curper - cmop->cmo_startper + 1] : nullptr; }

/* What a pool's amounts are counted in: its CURRENCY swap rate, else 1. */
double units_divisor(const POOL_INFO *pip)
{
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    return sp && sp->cmpiserv_currency && sp->cmpiserv_swap_rate > 0.0 ? sp->cmpiserv_swap_rate : 1.0;
}

/* The deal holds only the PCT share of a pool outside a pure-IO group. */
double pct_share(CMO *cmop, const POOL_INFO *pip, double x)
{
    const GROUP *gp = cm_groupp(cmop, pip->pi_groupno);
    const bool pure_io = gp && gp->group_interest_only;
    return pip->pi_pct_princ > 0.0 && pip->pi_pct_princ < 99.999999 && !pure_io ? x * pip->pi_pct_princ * 0.01 : x;
}

/* YYMM of a YYYYMMDD date. */
int yymm(int64_t date) { return (int)((date / 10000) % 100 * 100 + (date / 100) % 100); }

void book(CMO *cmop, POOL_INFO *pip, double cash, double bal_chg)
{
    RECOLLAT_AMTS r{};
    r.ra_princ_cash = cash;
    r.ra_bal_chg = bal_chg;
    cm_update_groups_after_recollat(cmop, kPrincTot, pip->pi_groupno, pip, &r);
}

/* A new pool's loan-attribute name: a copy of its identifier. */
void name_pool(CMO *cmop, POOL_INFO *pip, const char *name)
{
    /* An identifier longer than the field is cut. */
    const size_t n = std::min(strlen(name), sizeof pip->pi_pnum - 1);
    memcpy(pip->pi_pnum, name, n);
    pip->pi_pnum[n] = '\0';
    LOANATTR *lap = cm_pars_make_loanattrp(cmop, pip);
    if (lap->loanattr_comm_name) try_cpymalloc_free(cmop, &lap->loanattr_comm_name);
    lap->loanattr_comm_name = try_cpymalloc(cmop, pip->pi_pnum);
}

/* The purchase mode of a TBA purchase, and the pool it builds, undone on
** every way out: the purchase period back to 0, the deferred complaint
** and the replace-hook mark cleared, the new pool freed unless it joined
** the collateral list. */
struct TbaPurchase {
    CMO *cmop;
    POOL_INFO *pip = nullptr;
    explicit TbaPurchase(CMO *c) : cmop(c) { c->cmo_buy_collat_per = (int16_t)c->cmo_collat_per; }
    ~TbaPurchase()
    {
        cmop->cmo_buy_collat_per = 0;
        cmop->cmo_replace_hook_active = 0;
        if (cmop->cmo_buy_collat_complaint) try_cpymalloc_free(cmop, &cmop->cmo_buy_collat_complaint);
        if (pip && !linked()) cm_free_pip(cmop, &pip);
    }
    bool linked() const
    {
        for (const POOL_INFO *p = cmop->cmo_mpip; p; p = p->pi_nextp)
            if (p == pip) return true;
        return false;
    }
};

/* A TBA loan's purchase: a new pool from its collateral text, bought
** outright or handed to the host's replace hook. Returns the amount held
** back (in group 0's currency). */
double buy_tba(CMO *cmop, POOL_INFO *loan, int tba, double cash, double par, double rate)
{
    CMO_PISERV_INFO *sp = cm_malloc_piservp(cmop, loan);
    sp->cmpiserv_flags &= ~kServFlagBit7;
    TbaPurchase purchase(cmop);
    QELM *qelmp = cmop->cmo_assoc_qelmp;
    auto hook = reinterpret_cast<ReplaceBuyCollatFcn>(cmop->cmo_replace_buy_collat_fcn);
    if (hook) {
        cmop->cmo_replace_hook_active = 1;
        if (cmop->cmo_buy_collat_complaint) try_cpymalloc_free(cmop, &cmop->cmo_buy_collat_complaint);
    }
    POOL_INFO *pip = cm_alloc_pip(cmop);
    purchase.pip = pip;
    cm_pars_internal_string_to_pip(cmop, &purchase.pip, sp->cmpiserv_raw_collat ? sp->cmpiserv_raw_collat : "", 0);
    pip = purchase.pip;
    cmop->cmo_replace_hook_active = 0;
    cm_set_pi_start_bal(cmop, pip, 1, par / units_divisor(pip));
    char name[64];
    snprintf(name, sizeof name, "%s[%04d]", loan->pi_pnum, yymm(cmop->cmo_curdate));
    name_pool(cmop, pip, name);
    const double handed = tba == TBA_SYNTHETIC ? 0.0 : cash;
    if (!hook) {
        cmo_trade_pip(cmop, pip, 2, handed);
        purchase.pip = nullptr; /* the deal's from now on */
        book(cmop, pip, handed, pct_share(cmop, pip, par));
        return 0.0;
    }
    RBC_INFO *list;
    {
        cm_cmoerrp(cmop)->cmoerr_msgbuf[0] = '\0';
        struct InHook {
            CMO *c;
            ~InHook() { c->cmo_in_replace_buy_collat_fcn = 0; }
        } in_hook{cmop};
        cmop->cmo_in_replace_buy_collat_fcn = 1;
        CmoCallbackFrame frame(cmop);
        list = hook(qelmp, pip, (long)cmop->cmo_curdate, cash);
        frame.done();
    }
    if (!list) {
        char msg[1200];
        snprintf(msg, sizeof msg, "qelm_replace_buy_collat_fcn returning NULL: %.1000s", cm_cmoerrp(cmop)->cmoerr_msgbuf);
        fatal(cmop, msg);
    }
    if (list->rbc_pip_type == RBC_PIP_SAME && list->rbc_pip != pip)
        fatal(cmop, "qelm_replace_buy_collat_fcn in RBC_PIP_SAME mode must return rbc_pip in RBC_INFO same as input "
                    "reinv_collat_pip ");
    double held = 0.0;
    const int took = cmo_buy_collat_rbc_list(cmop, list, 0, pip, pip->pi_groupno, &held, handed, 0.0);
    if (took) purchase.pip = nullptr;
    if (!cmop->cmo_buy_collat_held_flag) return 0.0;
    held /= rate;
    cmop->cmo_buy_collat_held += held;
    return held;
}

} // namespace

/* ---- Pool operations of the purchases ---- */

void cm_conv_pip_amort_frac_sched(CMO *, POOL_INFO *pip, int from, double mult)
{
    CMO_PISERV_INFO *sp = pip->pi_servp;
    if (!sp || !sp->cmpiserv_amort_sched || from < 1 || from > sp->cmpiserv_amort_sched_n) return;
    for (int i = from; i <= sp->cmpiserv_amort_sched_n; i++) sp->cmpiserv_amort_sched[i] *= mult;
}

void cm_scale_pip_amort_io_amt(CMO *, POOL_INFO *pip, double mult)
{
    if (pip->pi_servp && pip->pi_servp->cmpiserv_amortinfop) pip->pi_servp->cmpiserv_amortinfop->amort_io_amt *= mult;
}

void cm_set_pi_start_bal(CMO *cmop, POOL_INFO *pip, int reset, double bal)
{
    const double scaled = pip->pi_origbal * pip->pi_factors[0] > 0.0 ? pip->pi_factors[0] * (bal / pip->pi_origbal) : 0.0;
    pip->pi_curbal = pip->pi_origbal = bal;
    CMO_PISERV_INFO *sp = pip->pi_servp;
    if (sp && sp->cmpiserv_amortinfop && sp->cmpiserv_amortinfop->amort_io_expr)
        sp->cmpiserv_amortinfop->amort_io_amt =
            cm_eval_pool_expr_collatper(cmop, pip, nullptr, sp->cmpiserv_amortinfop->amort_io_expr, -1);
    if (reset) {
        pip->pi_factors[0] = 1.0;
        cm_conv_pip_amort_frac_sched(cmop, pip, 1, bal);
    }
    if (sp && sp->cmpiserv_deferintp) {
        auto *d = static_cast<PI_DEFERINT *>(sp->cmpiserv_deferintp);
        if (d->deferint_curamt != -1.0) d->deferint_curamt *= scaled;
    }
}

/* ---- PAY: BUY_COLLAT ---- */

void buy_collat_pay(CMO *cmop, PAY_RULE_PART *partp)
{
    auto *wp = static_cast<WTRAP *>(partp->prp_wtrap);
    if (wp && wp->wtrap_v_avail) {
        double *e = wtrap_entry(cmop, wp->wtrap_v_avail);
        const double x = cm_calc_wtra_from_list(cmop, wp);
        if (x > *e) *e = x;
    }
    PAY_RULE_ARG *argp = partp->prp_nsegs > 0 && partp->prp_segs ? partp->prp_segs[0] : nullptr;
    if (!argp) fatal(cmop, "Correct syntax: pay: BUY_COLLAT(\"LOAN_ID\"[, ( formula for price100) ]) ");
    if (argp->prap_number > 0.0)
        fatal(cmop, "Correct syntax: pay: BUY_COLLAT(\"LOAN_ID\"[, ( formula for price100) ]) ");

    /* The purchase window. */
    const int64_t end = argp->prap_date ? argp->prap_date : cmop->cmo_reinv_end_date;
    if (end < cmop->cmo_curdate || end == 0) return;
    if (cmop->cmo_deal_terminate_curper >= 1 && cmop->cmo_curper >= cmop->cmo_deal_terminate_curper) return;

    const double avail = cmop->cmo_rule_avail;
    const double amount =
        partp->prp_modifier == kModNegative ? avail : deduct_from_source(cmop, nullptr, DEDUCT_OTHER, 0, avail, avail);
    if (!std::isfinite(amount)) fatal(cmop, "pay: BUY_COLLAT: the amount to spend is not a number");
    if (!(amount > 0.0)) return;
    const double price = argp->prap_next ? cm_arg_dblval(cmop, argp->prap_next) : 100.0;
    if (!std::isfinite(price)) fatal(cmop, "pay: BUY_COLLAT: the price is not a number");

    POOL_INFO *loan = nullptr;
    const int where = find_buy_collat_loan(cmop, argp, &loan);
    const std::string loan_id = loan->pi_pnum;
    const double rate = cmop->cmo_n_currency_ids > 0
                            ? cm_group_currency_convert_frac_collatper(cmop, cm_groupp(cmop, 0),
                                                                       cm_groupp(cmop, loan->pi_groupno),
                                                                       cmop->cmo_collat_per)
                            : 1.0;
    const double cash = amount * rate;
    if (price == 0.0) {
        char msg[200];
        snprintf(msg, sizeof msg, "BUY_COLLAT(\"%s\") with price=0 is not supported", argp->prap_name);
        fatal(cmop, msg);
    }
    const double par = cash / (price * 0.01);
    const int tba = argp->prap_code;
    if (tba == TBA_SYNTHETIC && price != 100.0) {
        CmoCheck check(cmop, CM_ERRLEVEL_MODERATE);
        if (check.active()) {
            char msg[300];
            snprintf(msg, sizeof msg,
                     " BUY_COLLAT(\"%s\" SYNTHETIC_TBA ) - incorrect price=%f , SYNTHETIC_TBA requires price = 100",
                     argp->prap_name, price);
            cm_errdie(cmop, CM_ERRLEVEL_MODERATE, nullptr, msg, "", "");
        }
    }

    double held = 0.0;
    if (where == 0) {
        RECOLLAT_AMTS r{};
        r.ra_princ_cash = cash;
        const double chg = cm_buy_sell_recollat_pip(cmop, loan, 2, &r, cash / units_divisor(loan), 0.0, price);
        r.ra_bal_chg = pct_share(cmop, loan, chg);
        r.ra_defbal_chg = pct_share(cmop, loan, r.ra_defbal_chg);
        r.ra_princ_cash = cash;
        r.ra_accr_int = 0.0;
        cm_update_groups_after_recollat(cmop, kPrincTot, loan->pi_groupno, loan, &r);
    } else if (tba == TBA_NONE) {
        cm_set_pi_start_bal(cmop, loan, 0, par / units_divisor(loan));
        cmo_trade_pip(cmop, loan, 0, cash);
        book(cmop, loan, cash, pct_share(cmop, loan, par));
    } else {
        held = buy_tba(cmop, loan, tba, cash, par, rate);
    }

    if (cmop->cmo_buy_collat_held_flag && held > amount) {
        if (held - amount > 0.01) {
            char msg[300];
            snprintf(msg, sizeof msg,
                     "QELM_REPLACE_BUY_COLLAT_FCN with RBC_HOLD:  amount to hold (%f) > amount available (%f) ", held,
                     amount);
            fatal(cmop, msg);
        }
        held = amount;
    }
    if (tba != TBA_SYNTHETIC) {
        cmop->cmo_buy_collat_totals[0] += amount - held;
        cmop->cmo_buy_collat_totals[1] += amount - held;
    }
    if (cm_payrule_tracing(cmop))
        cm_dbg_printf(cmop, "---- Paid %.2f to BUY_COLLAT (LOAN_ID: %s) at price %f \n", amount, loan_id.c_str(), price);
    if (partp->prp_calcvars) cm_store_pr_calcvars(cmop, partp, 1, amount);
    if (wp && wp->wtrap_v_amt) *wtrap_entry(cmop, wp->wtrap_v_amt) += amount;
}

/* ---- Recollateralisation by factor (not built yet) ---- */

double cm_buy_sell_recollat_pip(CMO *cmop, POOL_INFO *, int, RECOLLAT_AMTS *, double, double, double)
{
    cm_not_yet_supported(cmop, "cm_buy_sell_recollat_pip");
    return 0.0;
}
