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
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collatrun/cmotrade.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmopars_internal_pip.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmobalcheck.h"
#include "engine/rules/cmopayrule.h"
#include "engine/rules/cmowtr.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/qelm_types.h"
#include "engine/waterfall/cmorules.h"
#include "engine/waterfall/cmorules_run.h"
#include "engine/waterfall/cmorules_trade.h"
#include "engine/reftab/cmocurrency.h"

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

/* The deal's pool list as it was before a purchase: a purchase that fails
** after its pool joined the list takes it out again, so that the deal is
** left as it was. */
struct ListBefore {
    CMO *cmop;
    int32_t npools;
    POOL_INFO *end_init;
    unsigned char end_init_set;
    int unwinding;
    explicit ListBefore(CMO *c)
        : cmop(c), npools(c->cmo_npools), end_init(c->cmo_end_init_collat_pip),
          end_init_set(c->cmo_end_init_collat_set), unwinding(std::uncaught_exceptions())
    {
    }
    bool failed() const { return std::uncaught_exceptions() > unwinding; }
    /* Takes pip out of the list when it is there; true when it was. */
    bool unlink(POOL_INFO *pip) const
    {
        for (POOL_INFO **pp = &cmop->cmo_mpip; *pp; pp = &(*pp)->pi_nextp) {
            if (*pp != pip) continue;
            *pp = pip->pi_nextp;
            pip->pi_nextp = nullptr;
            cmop->cmo_npools = npools;
            cmop->cmo_end_init_collat_pip = end_init;
            cmop->cmo_end_init_collat_set = end_init_set;
            return true;
        }
        return false;
    }
};

/* A reinvestment loan bought as it is leaves the reinvestment list as it
** joins the collateral list: one list owns it. Should the purchase fail,
** it goes back to its slot. */
struct ReinvSlot {
    CMO *cmop;
    POOL_INFO *pip;
    POOL_INFO **slot = nullptr;
    ListBefore before;
    ReinvSlot(CMO *c, POOL_INFO *p) : cmop(c), pip(p), before(c)
    {
        for (int i = 0; c->cmo_vreinv_pips && i < c->cmo_n_reinv_pips; i++)
            if (c->cmo_vreinv_pips[i] == p) slot = &c->cmo_vreinv_pips[i];
        if (slot) *slot = nullptr;
    }
    ~ReinvSlot()
    {
        if (!slot) return;
        if (before.failed()) before.unlink(pip);
        /* Bought, it remembers its slot for the end of the run. */
        for (const POOL_INFO *q = cmop->cmo_mpip; q; q = q->pi_nextp)
            if (q == pip) {
                pip->pi_reinv_slot = (int32_t)(slot - cmop->cmo_vreinv_pips) + 1;
                return;
            }
        *slot = pip;
    }
};

/* The purchase mode of a TBA purchase, and the pool it builds, undone on
** every way out: the purchase period back to 0, the deferred complaint
** and the replace-hook mark cleared, the new pool freed unless it joined
** the collateral list. */
struct TbaPurchase {
    CMO *cmop;
    POOL_INFO *pip = nullptr;
    ListBefore before;
    explicit TbaPurchase(CMO *c) : cmop(c), before(c) { c->cmo_buy_per = c->cmo_collat_per; }
    ~TbaPurchase()
    {
        cmop->cmo_buy_per = 0;
        cmop->cmo_replace_hook_active = 0;
        if (cmop->cmo_buy_collat_complaint) try_cpymalloc_free(cmop, &cmop->cmo_buy_collat_complaint);
        if (pip && before.failed()) before.unlink(pip);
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
/* A pool built from a reinvestment loan is one too: it takes the loan's
** reinvestment marker onto its own asset record. */
void carry_reinv_marker(CMO *cmop, const POOL_INFO *loan, POOL_INFO *pip)
{
    const CMO_PI_REPLINE *from = loan->pi_internalp ? loan->pi_internalp->piinternal_replinep : nullptr;
    if (!from || !from->repl_is_reinv) return;
    CMO_PI_INTERNAL *ip = cm_pi_own_internalp(cmop, pip);
    if (!ip->piinternal_replinep) {
        ip->piinternal_replinep =
            (CMO_PI_REPLINE *)norvasys_sizemalloc_exact(sizeof(CMO_PI_REPLINE), &cmop->cmo_sys, nullptr);
        ip->piinternal_replinep->repl_value = -1e-20;
    }
    ip->piinternal_replinep->repl_is_reinv = 1;
}

double buy_tba(CMO *cmop, POOL_INFO *loan, int tba, double cash, double par, double rate)
{
    cm_malloc_piservp(cmop, loan); /* a loan without a servicing record gets one */
    CMO_PISERV_INFO *sp = loan->pi_servp;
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
    {
        /* The loan formulas of the text (its dating clause) read the new
        ** pool's own terms: no pool is being projected while it is read. */
        struct Idle {
            MB *mbp;
            MB_WORK *saved;
            explicit Idle(MB *m) : mbp(m), saved(m ? m->mb_workp : nullptr)
            {
                if (m) m->mb_workp = nullptr;
            }
            ~Idle()
            {
                if (mbp) mbp->mb_workp = saved;
            }
        } idle(cmop->cmo_pool_mbp);
        cm_pars_internal_string_to_pip(cmop, &purchase.pip, sp->cmpiserv_raw_collat ? sp->cmpiserv_raw_collat : "", 0);
    }
    pip = purchase.pip;
    cmop->cmo_replace_hook_active = 0;
    carry_reinv_marker(cmop, loan, pip);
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
        cm_trade_fatal(cmop, msg);
    }
    if (list->rbc_pip_type == RBC_PIP_SAME && list->rbc_pip != pip)
        cm_trade_fatal(cmop, "qelm_replace_buy_collat_fcn in RBC_PIP_SAME mode must return rbc_pip in RBC_INFO same as input "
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
    if (!argp) cm_trade_fatal(cmop, "Correct syntax: pay: BUY_COLLAT(\"LOAN_ID\"[, ( formula for price100) ]) ");
    if (argp->prap_number > 0.0)
        cm_trade_fatal(cmop, "Correct syntax: pay: BUY_COLLAT(\"LOAN_ID\"[, ( formula for price100) ]) ");

    /* The purchase window. */
    const int64_t end = argp->prap_date ? argp->prap_date : cmop->cmo_reinv_end_date;
    if (end < cmop->cmo_curdate || end == 0) return;
    if (cmop->cmo_deal_terminate_curper >= 1 && cmop->cmo_curper >= cmop->cmo_deal_terminate_curper) return;

    const double avail = cmop->cmo_rule_avail;
    const double amount =
        partp->prp_modifier == kModNegative ? avail : deduct_from_source(cmop, nullptr, DEDUCT_OTHER, 0, avail, avail);
    if (!std::isfinite(amount)) cm_trade_fatal(cmop, "pay: BUY_COLLAT: the amount to spend is not a number");
    if (!(amount > 0.0)) return;
    const double price = argp->prap_next ? cm_arg_dblval(cmop, argp->prap_next) : 100.0;
    if (!std::isfinite(price)) cm_trade_fatal(cmop, "pay: BUY_COLLAT: the price is not a number");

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
        cm_trade_fatal(cmop, msg);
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
        {
            ReinvSlot slot(cmop, loan);
            cmo_trade_pip(cmop, loan, 0, cash);
        }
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
            cm_trade_fatal(cmop, msg);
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

/* ---- Purchase instruction lists ---- */

namespace {

/* A pool that belongs to the deal: linked into the collateral list, or
** with a calculator work record of its own. */
bool deal_pool(const CMO *cmop, const POOL_INFO *pip)
{
    if (pip->pi_workp) return true;
    for (const POOL_INFO *p = cmop->cmo_mpip; p; p = p->pi_nextp)
        if (p == pip) return true;
    return false;
}

/* The pool starts at amt: the purchase sets it up from its original
** balance times its factor. */
void set_start(POOL_INFO *pip, double amt)
{
    pip->pi_curbal = amt;
    pip->pi_origbal = pip->pi_factors[0] > 0.0 ? amt / pip->pi_factors[0] : amt;
}

bool made_internally(const POOL_INFO *pip) { return pip->pi_internalp && pip->pi_internalp->piinternal_made_internally; }
bool is_swap(const POOL_INFO *pip) { return pip->pi_category == 8; }
bool has_swap_rate(const POOL_INFO *pip) { return pip->pi_servp && pip->pi_servp->cmpiserv_currency; }

/* The exchange rate from the pool's group to group groupno. */
double group_rate(CMO *cmop, const POOL_INFO *pip, int groupno)
{
    if (!pip || cmop->cmo_n_currency_ids <= 0) return 1.0;
    return cm_group_currency_convert_frac_collatper(cmop, cm_groupp(cmop, pip->pi_groupno), cm_groupp(cmop, groupno),
                                                    cmop->cmo_collat_per);
}

/* Every refusal of one instruction, made before any instruction is carried out. */
void check_instruction(CMO *cmop, RBC_INFO *r, bool from_interface, POOL_INFO *offered, int groupno, bool *same_seen,
                       const char *caller)
{
    cmo_check_buy_sell_collat_rbc(cmop, r, r->rbc_pip, caller);
    if (!std::isfinite(r->rbc_amt)) cm_trade_fail(cmop, "%s: rbc_amt in RBC_INFO is not a number", caller);
    POOL_INFO *pip = r->rbc_pip;
    const int type = r->rbc_pip_type;
    if (type != RBC_RECOLLAT_GROUP && type != RBC_HOLD) {
        if (pip->pi_servp && pip->pi_servp->cmpiserv_ref_pip && pip->pi_servp->cmpiserv_ref_pip != pip && is_swap(pip))
            cm_trade_fail(cmop, "%s: rbc_pip in RBC_INFO must not be a SWAP that references another asset through REF_PNUM", caller);
    }
    switch (type) {
    case RBC_PIP_SAME:
        if (pip->pi_cmop) cm_trade_fail(cmop, "%s: re-remic as rbc_pip in RBC_INFO ( not supported feature) ", caller);
        if (from_interface) cm_trade_fail(cmop, "%s is not supporting RBC_PIP_SAME mode ", caller);
        if (*same_seen) cm_trade_fatal(cmop, "Must not reinvest in RBC_PIP_SAME mode more than once in an RBC_INFO list.");
        *same_seen = true;
        if (pip != offered)
            cm_trade_fail(cmop, "%s in RBC_PIP_SAME mode must return rbc_pip in RBC_INFO same as input reinv_collat_pip ", caller);
        if (cmop->cmo_buy_collat_complaint) cm_trade_fail(cmop, "Error for RBC_PIP_SAME mode: %s ", cmop->cmo_buy_collat_complaint);
        break;
    case RBC_PIP_NEW: {
        if (pip->pi_cmop) cm_trade_fail(cmop, "%s: re-remic as rbc_pip in RBC_INFO ( not supported feature) ", caller);
        if (!made_internally(pip) || pip == offered || deal_pool(cmop, pip))
            cm_trade_fail(cmop, "%s in RBC_PIP_NEW mode should return pip created by qelm_make_struct() ", caller);
        if (from_interface) {
            const GROUP *gp = cm_groupp(cmop, pip->pi_groupno);
            if (!gp || !(gp->group_is_ground & 1))
                cm_trade_fail(cmop, "QELM_BUY_COLLAT: loan %s group %d is not a ground group  ", pip->pi_pnum, pip->pi_groupno);
        } else {
            if (pip->pi_groupno != groupno)
                cm_trade_fail(cmop, "%s in RBC_PIP_NEW mode set loan %s as group %d (should be group %d ) ", caller, pip->pi_pnum,
                     pip->pi_groupno, groupno);
            if (offered && has_swap_rate(offered) && !has_swap_rate(pip))
                cm_trade_fail(cmop,
                     "%s in RBC_PIP_NEW mode loan %s with CURRENCY swap rate should be replaced with loan(s) with "
                     "CURRENCY swap rate(s)",
                     caller, offered->pi_pnum);
        }
        if (offered && is_swap(offered) != is_swap(pip))
            cm_trade_fail(cmop, "%s in RBC_PIP_NEW mode swap asset %s could not replace or be replaced by regular asset ", caller,
                 offered->pi_pnum);
        const int months = pip->pi_remterm - cmop->cmo_buy_per;
        const int maximum = std::max(cmop->cmo_buy_collat_max_remterm, cmop->cmo_reinv_max_remterm);
        if (maximum > 0 && months > maximum)
            cm_trade_fail(cmop,
                 "%s in RBC_PIP_NEW mode loan's %s maturity in %d months exceeds default maximum %d. To fix this you may "
                 "set qelm_buy_collat_max_remterm to a higher value %d",
                 caller, pip->pi_pnum, months, maximum, months);
        if (!pip->pi_loanattrp || pip->pi_loanattrp->loanattr_tba != 1)
            cm_trade_fail(cmop, "%s requires loan \"%s\" (set by qelm_make_struct) to be marked as TBA", caller, pip->pi_pnum);
        break;
    }
    case RBC_PIP_FROM_COLLAT:
    case RBC_RECOLLAT_GROUP: break;
    case RBC_HOLD:
        /* Only a pool the host made for the answer is released: never the
        ** offered pool, never one of the deal's. */
        if (pip && (pip == offered || deal_pool(cmop, pip)))
            cm_trade_fail(cmop, "%s with RBC_HOLD: rbc_pip in RBC_INFO must be a pool created by qelm_make_struct(), not loan %s ",
                 caller, pip->pi_pnum);
        break;
    default: cm_trade_fail(cmop, "%s returns RBC_INFO with incorrect rbc_pip_type %d ", caller, type);
    }
    /* The group the instruction is booked into must exist: found missing
    ** in the second pass, it would stop the list half carried out. */
    const int booked = type == RBC_RECOLLAT_GROUP ? r->rbc_groupno
                       : pip                      ? pip->pi_groupno
                       : offered                  ? offered->pi_groupno
                                                  : r->rbc_groupno;
    if (!cm_groupp(cmop, booked)) cm_group_errdieno(cmop, booked);
}

} // namespace

void cmo_check_buy_sell_collat_rbc(CMO *cmop, RBC_INFO *r, POOL_INFO *pip, const char *caller)
{
    if (!pip && r->rbc_pip_type != RBC_RECOLLAT_GROUP && r->rbc_pip_type != RBC_HOLD)
        cm_trade_fail(cmop, "%s: NULL as rbc_pip in RBC_INFO not allowed for the given rbc_pip_type", caller);
    if (r->rbc_self != r) cm_trade_fail(cmop, "%s should use RBC_INFO structure created by qelm_make_struct()", caller);
    if (r->rbc_pip_type == RBC_PIP_FROM_COLLAT && !deal_pool(cmop, pip))
        cm_trade_fail(cmop, "%s in RBC_INFO rbc_pip should use pip from qelm_collat_list ", caller);
}

int cmo_buy_collat_rbc_list(CMO *cmop, RBC_INFO *listp, int from_interface, POOL_INFO *offered, int groupno,
                            double *held, double cash, double funded)
{
    const char *caller = from_interface ? "QELM_BUY_COLLAT" : "QELM_REPLACE_BUY_COLLAT_FCN";
    if (held) *held = 0.0;
    if (!listp) return 0;
    if (!std::isfinite(cash) || !std::isfinite(funded)) cm_trade_fail(cmop, "%s: the amount to spend is not a number", caller);

    /* First pass: every check, so that a refused list is left whole with the host. */
    double total = 0.0;
    bool same_seen = false;
    int n = 0;
    std::vector<const POOL_INFO *> placed; /* pools an instruction links into the list or releases */
    for (RBC_INFO *r = listp; r; r = r->rbc_next) {
        if (++n > 1000000) cm_trade_fail(cmop, "%s: RBC_INFO list does not end", caller);
        check_instruction(cmop, r, from_interface != 0, offered, groupno, &same_seen, caller);
        /* A pool bought or released twice would be linked twice, or used
        ** after its release. */
        const int type = r->rbc_pip_type;
        if (r->rbc_pip && (type == RBC_PIP_SAME || type == RBC_PIP_NEW || type == RBC_HOLD)) {
            if (std::find(placed.begin(), placed.end(), r->rbc_pip) != placed.end())
                cm_trade_fail(cmop, "%s: loan %s is named by more than one instruction of the RBC_INFO list", caller,
                              r->rbc_pip->pi_pnum);
            placed.push_back(r->rbc_pip);
        }
        const POOL_INFO *pip = r->rbc_pip;
        total += pip ? r->rbc_amt * units_divisor(pip) * group_rate(cmop, pip, groupno) : r->rbc_amt;
    }
    /* A pool an instruction links or releases may be named by no other
    ** instruction either: a later one would use it after its release. */
    for (RBC_INFO *r = listp; r; r = r->rbc_next) {
        if (!r->rbc_pip || std::find(placed.begin(), placed.end(), r->rbc_pip) == placed.end()) continue;
        for (RBC_INFO *o = listp; o; o = o->rbc_next)
            if (o != r && o->rbc_pip == r->rbc_pip)
                cm_trade_fail(cmop, "%s: loan %s is named by more than one instruction of the RBC_INFO list", caller,
                              r->rbc_pip->pi_pnum);
    }

    int result = 0;
    for (RBC_INFO *r = listp, *next; r; r = next) {
        next = r->rbc_next;
        POOL_INFO *pip = r->rbc_pip;
        const double u = pip ? r->rbc_amt * units_divisor(pip) : r->rbc_amt;
        const double rate = group_rate(cmop, pip, groupno);
        double cash_share, funded_share;
        if (total >= 0.0005 || std::isnan(total)) {
            cash_share = cash * u * rate / total;
            funded_share = funded * u * rate / total;
        } else {
            cash_share = cash;
            funded_share = funded;
            cash = funded = 0.0;
        }
        cash_share /= rate;
        funded_share /= rate;
        RECOLLAT_AMTS rec{};
        switch (r->rbc_pip_type) {
        case RBC_PIP_SAME:
        case RBC_PIP_NEW: {
            const bool same = r->rbc_pip_type == RBC_PIP_SAME;
            if (!same) {
                /* The host's pool takes its name from the purchase: its own
                ** name and the month for the buy call, the offered pool's
                ** name for the hook (its own kept in the attribute). */
                char attr[64];
                if (from_interface)
                    snprintf(attr, sizeof attr, "%s[%04d]", pip->pi_pnum, yymm(cmop->cmo_curdate));
                else
                    snprintf(attr, sizeof attr, "%s[%s]", offered->pi_pnum, pip->pi_pnum);
                name_pool(cmop, pip, from_interface ? attr : offered->pi_pnum);
                LOANATTR *lap = pip->pi_loanattrp;
                try_cpymalloc_free(cmop, &lap->loanattr_comm_name);
                lap->loanattr_comm_name = try_cpymalloc(cmop, attr);
            }
            const double start = pip->pi_curbal;
            if (start > 0.0) {
                if (same) cm_conv_pip_amort_frac_sched(cmop, pip, 1, r->rbc_amt / start);
                cm_scale_pip_amort_io_amt(cmop, pip, r->rbc_amt / start);
            }
            set_start(pip, r->rbc_amt);
            if (!same) cm_conv_pip_amort_frac_sched(cmop, pip, 1, r->rbc_amt);
            if (same) {
                cmo_trade_pip(cmop, pip, 2, cash_share);
            } else {
                /* Once the host's pool has joined the collateral it is the
                ** deal's, also when the purchase or a later instruction
                ** fails: its record no longer names it, so that the host,
                ** who keeps a failed list, does not release it again. */
                struct Taken {
                    CMO *c;
                    RBC_INFO *r;
                    ~Taken()
                    {
                        if (r->rbc_pip && deal_pool(c, r->rbc_pip)) r->rbc_pip = nullptr;
                    }
                } taken{cmop, r};
                cmo_trade_pip(cmop, pip, 2, cash_share);
            }
            rec.ra_princ_cash = cash_share;
            rec.ra_bal_chg = pct_share(cmop, pip, u);
            rec.ra_funded = -funded_share;
            cm_update_groups_after_recollat(cmop, kPrincTot, pip->pi_groupno, pip, &rec);
            if (same) result = 1;
            break;
        }
        case RBC_PIP_FROM_COLLAT: {
            rec.ra_princ_cash = cash_share;
            const double chg = cm_buy_sell_recollat_pip(cmop, pip, 2, &rec, r->rbc_amt, 0.0, 100.0);
            rec.ra_bal_chg = pct_share(cmop, pip, chg);
            rec.ra_defbal_chg = pct_share(cmop, pip, rec.ra_defbal_chg);
            rec.ra_princ_cash = cash_share;
            rec.ra_accr_int = 0.0;
            rec.ra_funded = -funded_share;
            cm_update_groups_after_recollat(cmop, kPrincTot, pip->pi_groupno, pip, &rec);
            break;
        }
        case RBC_RECOLLAT_GROUP: cm_recollat_in_group(cmop, kPrincTot, r->rbc_groupno, 0, cash_share, u); break;
        default: /* RBC_HOLD */
            cmop->cmo_buy_collat_held_flag = 1;
            if (held) *held += u;
            rec.ra_funded = -funded_share;
            rec.ra_held = u;
            if (pip) {
                cm_update_groups_after_recollat(cmop, kPrincTot, pip->pi_groupno, pip, &rec);
                r->rbc_pip = nullptr;
                cm_free_pip(cmop, &pip);
            } else if (offered) {
                cm_update_groups_after_recollat(cmop, kPrincTot, offered->pi_groupno, offered, &rec);
            } else {
                cm_update_groups_after_recollat(cmop, kPrincTot, r->rbc_groupno, nullptr, &rec);
            }
            break;
        }
    }
    /* The records go only once the whole list is carried out: a list that
    ** fails part-way is still the host's, records and all; a record whose
    ** pool an RBC_HOLD released or an RBC_PIP_NEW made the deal's has its
    ** pointer cleared, so that every host-made pool still named is the
    ** host's. */
    for (RBC_INFO *r = listp, *next; r; r = next) {
        next = r->rbc_next;
        norvasys_free(r, sizeof(RBC_INFO), nullptr, nullptr);
    }
    return result;
}

void cm_trade_fatal(CMO *cmop, const char *msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    cm_dead_errdie(msg);
}

void cm_trade_fail(CMO *cmop, const char *fmt, ...)
{
    char msg[700];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    cm_trade_fatal(cmop, msg);
}
