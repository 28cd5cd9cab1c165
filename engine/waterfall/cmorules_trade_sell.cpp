/*
** Selling collateral: PAY: SELL_COLLAT sells a percentage of every pool
** its target expression selects, at a price; the host's sell call hands a
** list of pools. A sale shrinks each pool by a factor
** (cmorules_trade_fac.cpp) and books the proceeds, the accrued interest and
** the sale gain into the groups and the deal's cash of the period. The
** rule's sources and available amount are not touched.
*/
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collatrun/cmocollat_run.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/lang/cmopars.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/rules/cmopayrule.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/qelm_types.h"
#include "engine/waterfall/cmorules.h"
#include "engine/waterfall/cmorules_run.h"
#include "engine/waterfall/cmorules_trade.h"
#include "sys/commutil_mem.h"

namespace {

constexpr int kPrincTot = 2;
/* Agency codes of credit-default and total-return swap assets. */
constexpr int kAgencyCds = 91, kAgencyTrs = 93;
/* pi_gtpm_type of a swap asset written as a hedge. */
constexpr int kHedgeSwap = 6;
/* A list longer than this does not end. */
constexpr int kMaxListLength = 1000000;

bool resecuritised(const CMO *cmop, const POOL_INFO *pip) { return pip->pi_cmop && pip->pi_cmop != cmop; }

/* The last period of a pool's projection. */
int last_period(const POOL_INFO *pip)
{
    if (const MB_WORK *wp = pip->pi_mb_workp; wp && wp->w_remterm > 0) {
        int n = wp->w_remterm;
        if (wp->w_end_per > 0 && wp->w_end_per < n) n = wp->w_end_per;
        return n;
    }
    if (cm_pip_is_paiddown(pip)) return 0;
    int n = pip->pi_remterm;
    if (pip->pi_balloon > 0) n = std::max(0, std::min(n, pip->pi_balloon - pip->pi_wala));
    return n;
}

bool absent(const PAY_RULE_ARG *a) { return !a || a->prap_code == PRAP_NONE; }

/* The sale-selection flag and the block's work record, back on every way out. */
struct Selecting {
    CMO *cmop;
    MB *mbp;
    MB_WORK *saved;
    Selecting(CMO *c, MB *b) : cmop(c), mbp(b), saved(b ? b->mb_workp : nullptr) { c->cmo_sell_collat_eval = 1; }
    ~Selecting()
    {
        if (mbp) mbp->mb_workp = saved;
        cmop->cmo_sell_collat_eval = 0;
    }
};

void free_list(RBC_INFO *r)
{
    while (r) {
        RBC_INFO *next = r->rbc_next;
        norvasys_free(r, sizeof *r, nullptr, nullptr);
        r = next;
    }
}

/* The sale of the list at *headp; each record leaves the list (and is
** freed) once its sale is booked, so that on an error *headp holds what
** was not sold. */
void sell_list(CMO *cmop, RBC_INFO **headp, int mode, double first, double second)
{
    RBC_INFO *listp = *headp;
    const char *caller = mode == 0 ? "pay: SELL_COLLAT" : "QELM_SELL_COLLAT";
    if (!std::isfinite(first) || !std::isfinite(second))
        cm_trade_fail(cmop, "%s: the price or amount of the sale is not a number", caller);
    if (first < 0.0) first = 0.0;

    /* Every check first, so that a refused list is left whole with the host. */
    int n = 0;
    for (RBC_INFO *r = listp; r; r = r->rbc_next) {
        if (++n > kMaxListLength) cm_trade_fail(cmop, "%s: RBC_INFO list does not end", caller);
        cmo_check_buy_sell_collat_rbc(cmop, r, r->rbc_pip, "QELM_SELL_COLLAT");
        if (r->rbc_pip_type != RBC_PIP_FROM_COLLAT)
            cm_trade_fail(cmop, "%s: RBC_INFO with incorrect rbc_pip_type %d, only RBC_PIP_FROM_COLLAT supported",
                 "QELM_SELL_COLLAT", r->rbc_pip_type);
        if (mode == 2 && resecuritised(cmop, r->rbc_pip))
            cm_trade_fail(cmop, "%s in SELLTO_COLL_PRINC_AMT is not allowed for re-remic asset %s", "QELM_SELL_COLLAT",
                 r->rbc_pip->pi_pnum);
    }

    RECOLLAT_AMTS rec{};
    for (RBC_INFO *r = *headp; r; r = r->rbc_next) {
        POOL_INFO *pip = r->rbc_pip;
        double change, proceeds;
        memset(&rec, 0, sizeof rec);
        if (mode == 2) {
            const int last = last_period(pip);
            proceeds = cm_pool_per_to_coll_per(cmop, pip, last, nullptr, 0) < cmop->cmo_collat_per ? 0.0 : -first;
            rec.ra_princ_cash = proceeds;
            change = cm_buy_sell_recollat_pip(cmop, pip, RECOLLAT_KIND_SELL, &rec, 0.0, second, first);
        } else {
            rec.ra_princ_cash = 0.0;
            change = cm_buy_sell_recollat_pip(cmop, pip, RECOLLAT_KIND_SELL, &rec, 0.0, second, first);
            proceeds = change * first * 0.01;
        }
        const double accrued = first == 0.0 ? 0.0 : rec.ra_accr_int;
        double gain = change - proceeds;
        if ((pip->pi_agency == kAgencyCds || pip->pi_agency == kAgencyTrs) && pip->pi_gtpm_type != kHedgeSwap) {
            /* A swap asset brings no cash unless it is written as a hedge
            ** (a TRS line with the word HEDGE). */
            proceeds = 0.0;
            if (gain == 0.0) gain = 1e-20;
        }
        const GROUP *gp = cm_groupp(cmop, pip->pi_groupno);
        if (pip->pi_pct_princ < 99.999999 && !(gp && gp->group_interest_only)) {
            change *= pip->pi_pct_princ * 0.01;
            rec.ra_defbal_chg *= pip->pi_pct_princ * 0.01;
        }
        rec.ra_princ_cash = proceeds;
        rec.ra_accr_int = accrued;
        rec.ra_bal_chg = change;
        rec.ra_sale_gain = gain;
        rec.ra_keep_subsets = 1;
        cm_update_groups_after_recollat(cmop, kPrincTot, pip->pi_groupno, pip, &rec);
        if (mode == 0 || cmop->cmo_pay_step_mark == 1 || cmop->cmo_pay_step_mark == 4)
            cmop->cmo_collection_acct += accrued - proceeds;
        if (mode == 0) {
            /* The rules' BOND_VALUE funds were counted at the period's
            ** start from the collateral's bond value, which the sale has
            ** just lowered. The principal the sale brought in joins them,
            ** up to the balance it took out of the collateral, so that the
            ** principal rules after it can pay it to the bonds; a premium
            ** and the accrued interest stay in the spread. Left as cash
            ** alone, the proceeds would go out as residual while the bonds
            ** kept a balance the collateral no longer backs. */
            const double principal = std::max(0.0, std::min(-proceeds, -change));
            cmop->cmo_bv_funds += principal;
            cmop->cmo_spread_funds += accrued - proceeds - principal;
        }
    }
    /* The records go only once every sale is made: a list that fails
    ** part-way is still its owner's, whole. */
    free_list(*headp);
    *headp = nullptr;
}

} // namespace

int cmo_sell_collat_rbc_list(CMO *cmop, RBC_INFO *listp, int mode, double first, double second)
{
    sell_list(cmop, &listp, mode, first, second);
    return 0;
}

void sell_collat_pay(CMO *cmop, PAY_RULE_PART *partp)
{
    PAY_RULE_ARG *target = partp->prp_nsegs > 0 && partp->prp_segs ? partp->prp_segs[0] : nullptr;
    if (!target || target->prap_code != PRAP_EXPR)
        cm_trade_fatal(cmop, "pay: SELL_COLLAT requires target_expression as a first argument ");
    MB *mbp = cm_thread_on(cmop) ? cm_thread_get_pool_mbp(cmop) : cmop->cmo_pool_mbp;

    /* The pools the target expression selects, in list order. */
    RBC_INFO *list = nullptr, **tail = &list;
    struct ListGuard {
        RBC_INFO **l;
        ~ListGuard() { free_list(*l); }
    } guard{&list};
    {
        Selecting sel(cmop, mbp);
        if (!cmop->cmo_loan_check_mode) {
            for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
                const bool with_block =
                    mbp && !resecuritised(cmop, pip) && pip->pi_origbal * pip->pi_factors[0] > 0.0;
                if (mbp) mbp->mb_workp = with_block ? pip->pi_mb_workp : sel.saved;
                const double v =
                    cm_eval_pool_expr_collatper(cmop, pip, with_block ? mbp : nullptr, target->prap_expr, -1);
                if (v == 0.0) continue;
                auto *r = (RBC_INFO *)norvasys_sizemalloc_exact(sizeof(RBC_INFO), &cmop->cmo_sys, nullptr);
                memset(r, 0, sizeof *r);
                r->rbc_pip = pip;
                r->rbc_pip_type = RBC_PIP_FROM_COLLAT;
                r->rbc_self = r;
                *tail = r;
                tail = &r->rbc_next;
            }
        }
    }
    PAY_RULE_ARG *price_arg = target->prap_next;
    PAY_RULE_ARG *pct_arg = price_arg ? price_arg->prap_next : nullptr;
    const double price = absent(price_arg) ? 100.0 : cm_arg_dblval(cmop, price_arg);
    const double pct = absent(pct_arg) ? 100.0 : cm_arg_dblval(cmop, pct_arg);
    if (!std::isfinite(price) || !std::isfinite(pct)) cm_trade_fatal(cmop, "pay: SELL_COLLAT: the price or percentage is not a number");
    if (!list) return;

    const bool tracing = cm_payrule_tracing(cmop);
    const double p0 = tracing ? cm_coll_princ(cmop, 0, 1) : 0.0;
    const double i0 = tracing ? cm_coll_int(cmop, 0, 1) : 0.0;
    sell_list(cmop, &list, 0, price, pct);
    if (tracing) {
        const double dp = cm_coll_princ(cmop, 0, 1) - p0, di = cm_coll_int(cmop, 0, 1) - i0;
        cm_dbg_printf(cmop, "---- Received %.2f (%.2f princ, %.2f accr.int ) from SELL_COLLAT pct %.2f at price %.2f \n",
                      dp + di, dp, di, pct, price);
    }
}
