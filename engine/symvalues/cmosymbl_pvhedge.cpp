/*
** PV_HEDGE(0, hedge, leg, rate [, daycount [, bday [, centre [, notional
** [, leg formula]]]]]) in deal formulas: the net present value of a
** hedge's legs, and cm_calc_pv_hleg, the present value of one leg.
**
** A leg is projected over the deal's remaining periods by moving the
** deal's clock forward period by period: an OPTIMAL_INTPMT leg pays the
** interest its tranche's blocks earn in each period they pay, a FORMULA
** leg the value of its formula in each period of the payment interval.
** The payments are then discounted at the rate formula, evaluated as of
** each period. Everything the projection moves (the clock, the index-need
** dates, the termination fields, the blocks' stages, notional formulas and
** last pay dates) is put back on every way out, errors included.
**
** Without a leg number (code 1001) the legs the deal receives count plus
** and the others minus; an explicit leg counts plus.
*/
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/accounting/cmoacct_period.h"
#include "engine/results/cmostats.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/reftab/cmobdcenter.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "engine/symbols/cmosymbl_pv.h"
#include "engine/clock/cmoclock.h"
#include "sys/compdate.h"

namespace {

/* hleg_optpmt_list and hleg_whopay_list. */
enum { OPT_OPTIMAL_INTPMT = 1, OPT_FORMULA = 5 };
enum { WHO_DEAL_RECEIVES = 2 };
/* The front end's form of DEFAULT as the leg argument: every leg. */
constexpr int kAllLegs = 1001;
/* A business-day method code that gives no rule. */
constexpr int kNoBdayMethod = 255;
/* cmo_stats_docalc_using_calendar over a rate expression. */
constexpr int kStatsModeExprPv = 103;
constexpr int kPaysPerYear = 12;
constexpr int kDelayDays = 30;
/* The notional kinds a PV_HEDGE leg's block may have: by formula, by schedule. */
constexpr int kNotionalFormula = 5;
constexpr int kNotionalSchedule = 6;
/* The hedge-termination mode under which no hedge is terminated. */
constexpr unsigned char kNoHedgeTerminates = 7;

int errchk(const CMO *cmop) { return cmop->cmo_cmoerrp ? cmop->cmo_cmoerrp->cmoerr_errchk_level : 0; }

void guarded(CMO *cmop, int level, const char *msg)
{
    CmoCheck check(cmop, level);
    if (check.active()) cm_errdie(cmop, level, nullptr, msg, "", "");
}

/* Argument expression idx (from 1), NULL for -1 or an unknown number. */
EXPR arg_expr(const CMO *cmop, int idx)
{
    if (idx < 1 || idx > cmop->cmo_n_arg_exprs || !cmop->cmo_arg_exprs) return nullptr;
    return cmop->cmo_arg_exprs[idx];
}

void check_scenario(CMO *cmop, EXPR exprp, const std::string &context)
{
    if (exprp) cm_symbl_check_run_cf_in_expr(cmop, exprp, context.c_str());
}

std::string quoted_context(const char *head, const char *hedge, const char *tail)
{
    char buf[512];
    snprintf(buf, sizeof buf, "%s(\"%.200s\"..)%s", head, hedge, tail);
    return buf;
}

std::string leg_context(const char *hedge, const char *leg, const char *what)
{
    char buf[640];
    snprintf(buf, sizeof buf, "PV_HEDGE(\"%.200s\"..) leg \"%.200s\" %s", hedge, leg, what);
    return buf;
}

/* The deal state a leg projection moves, put back when the scope ends. */
class ProjectionState {
public:
    ProjectionState(CMO *cmop, TRANCHE *trp)
        : curper_(cmop->cmo_curper), last_(cmop->cmo_last_curper), need_(cmop->cmo_idx_need_date),
          need2_(cmop->cmo_int_idx_need_date), curdate_(cmop->cmo_curdate), term_date_(cmop->cmo_deal_terminate_date),
          payrule_term_date_(cmop->cmo_payrule_terminate_date), term_per_(cmop->cmo_deal_terminate_curper),
          term_by_red_(cmop->cmo_term_by_redemption), term_by_red2_(cmop->cmo_term_by_redemption2),
          utilmb_first_(cmop->cmo_utilmb_first_period), entitled_(trp ? trp->t_entitled_per : no_tranche_),
          hedge_term_mode_(cmop->cmo_hedge_term_mode)
    {
    }

private:
    decltype(TRANCHE::t_entitled_per) no_tranche_ = 0; /* kept in place of a tranche's when there is none */
    CmoKeep<decltype(CMO::cmo_curper)> curper_;
    CmoKeep<decltype(CMO::cmo_last_curper)> last_;
    CmoKeep<decltype(CMO::cmo_idx_need_date)> need_;
    CmoKeep<decltype(CMO::cmo_int_idx_need_date)> need2_;
    CmoKeep<decltype(CMO::cmo_curdate)> curdate_;
    CmoKeep<decltype(CMO::cmo_deal_terminate_date)> term_date_;
    CmoKeep<decltype(CMO::cmo_payrule_terminate_date)> payrule_term_date_;
    CmoKeep<decltype(CMO::cmo_deal_terminate_curper)> term_per_;
    CmoKeep<decltype(CMO::cmo_term_by_redemption)> term_by_red_;
    CmoKeep<decltype(CMO::cmo_term_by_redemption2)> term_by_red2_;
    CmoKeep<decltype(CMO::cmo_utilmb_first_period)> utilmb_first_;
    CmoKeep<decltype(TRANCHE::t_entitled_per)> entitled_;
    CmoKeep<decltype(CMO::cmo_hedge_term_mode)> hedge_term_mode_;
};

/* The months between the current period and the latest payment-rule
** period before it (the payment interval of a FORMULA leg). */
int payment_interval(CMO *cmop, const HEDGE *hp)
{
    for (int i = 0; i < cmop->cmo_n_nonpaymonth_hedges && cmop->cmo_nonpaymonth_hedges; i++)
        if (cmop->cmo_nonpaymonth_hedges[i] == hp->hedge_no) return 1;
    const int len = cmop->cmo_payrule_freq_mos;
    if (len <= 1) return 1;
    for (int j = 1; j < len; j++)
        if (cm_is_payrule_per(cmop, cmop->cmo_curper - j, nullptr)) return j;
    return len;
}

const BLOCK_STAGE *stage_of(const BLOCK *b) { return b->pb_curstagep ? b->pb_curstagep : &b->pb_stage; }

/* Whether the block pays interest in deal period t of the projection. */
bool block_pays(CMO *cmop, const BLOCK *b, int t)
{
    if (b->pb_pay_at_payrule_dates) {
        if (cm_is_payrule_per(cmop, t, nullptr)) return true;
    } else {
        const BLOCK_STAGE *sp = stage_of(b);
        const int first = sp->stage_first_pay_per;
        const int freq = sp->stage_freq_mos;
        if (t >= first && (freq <= 1 || (t - first) % freq == 0)) return true;
    }
    if (b->pb_intpay_when_exprp && b->pb_intpay_when_flag) return true;
    const int64_t dpd = cmop->cmo_deal_paid_down_date;
    if (dpd > 0) {
        const int64_t pd = cm_curper_to_deal_paydate(cmop, t);
        if (pd >= dpd || pd == 99999999) return true;
    }
    if (cmop->cmo_deal_terminate_curper > 0 && t == cmop->cmo_deal_terminate_curper) return true;
    return cmop->cmo_optredeem_per > 0 && t == cmop->cmo_optredeem_per && (cmop->cmo_optredeem_flags & 1);
}

BLOCK *entry_block(CMO *cmop, BLOCK_REF *e)
{
    if (e->trblk_blkp) return e->trblk_blkp;
    BLOCK *b = e->trblk_blockno >= 1 && e->trblk_blockno <= cmop->cmo_nblocks ? cmo_blockno_p(cmop, e->trblk_blockno)
                                                                                : nullptr;
    if (!b) cm_block_errdieno(cmop, e->trblk_blockno);
    return b;
}

/* The interest of one block of an OPTIMAL_INTPMT leg in projected period
** t, without recording it. */
double block_interest(CMO *cmop, const HEDGE *hp, const HEDGE_LEG *lp, BLOCK *b, int t, EXPR notionalp)
{
    if (!block_pays(cmop, b, t) || t < cmop->cmo_first_curper) return 0.0;
    const BlockStageScope stage(cmop, b, cmop->cmo_curdate);
    b->pb_cur_coupon = cmo_get_block_coupon(cmop, b, 0);
    const DAYCOUNT *dcp = b->pb_cur_daycountp;
    const int method = dcp && t >= 0 ? cm_daycount_method_at(dcp, t) : 0;
    int days;
    {
        CmoKeep<int64_t> keep_last(b->pb_last_intpay_date);
        b->pb_last_intpay_date = 0;
        days = cm_count_block_ndays_accrue_int(cmop, b, cmop->cmo_curdate, method, b->pb_cur_businessdayp, 0);
    }
    if (errchk(cmop) > 9) {
        check_scenario(cmop, stage_of(b)->stage_coupon_exprp, leg_context(hp->hedge_name, lp->hleg_name, "coupon formula"));
        if (notionalp) {
            check_scenario(cmop, notionalp,
                           quoted_context("PV_HEDGE", hp->hedge_name, " override notional balance formula"));
        } else if (b->pb_notional_kind == kNotionalFormula || b->pb_coupon_bal_notional_kind == kNotionalFormula) {
            const std::string context = leg_context(hp->hedge_name, lp->hleg_name, "notional formula");
            if (b->pb_notional_begin_exprp) {
                check_scenario(cmop, b->pb_notional_begin_exprp, context);
            } else if (b->pb_notional_end_exprp) {
                char msg[900];
                snprintf(msg, sizeof msg, "For deal %.200s %.600s requires explicit \"NOTIONAL WITH FORMULA BEGIN\"",
                         cmop->cmo_dealname, context.c_str());
                guarded(cmop, CM_ERRLEVEL_MODERATE, msg);
            }
        } else if (b->pb_notional_kind != kNotionalSchedule && b->pb_coupon_bal_notional_kind != kNotionalSchedule &&
                   b->pb_notional_kind != kNotionalFormula && b->pb_coupon_bal_notional_kind != kNotionalFormula) {
            char msg[600];
            snprintf(msg, sizeof msg,
                     "PV_HEDGE(\"%.200s\"..) leg \"%.200s\" can reference only the block with notional formula or schedule ",
                     hp->hedge_name, lp->hleg_name);
            guarded(cmop, CM_ERRLEVEL_MODERATE, msg);
        }
    }
    CmoKeep<EXPR> keep_notional(b->pb_notional_begin_exprp);
    if (notionalp)
        b->pb_notional_begin_exprp = notionalp;
    else if (!b->pb_notional_begin_exprp)
        b->pb_notional_begin_exprp = b->pb_notional_end_exprp;
    return cmo_earnings_on_block(cmop, b, days, 0);
}

/* A FORMULA leg's payment in projected period t, the k-th of the payment
** interval: its formula seen from the start of the interval. */
double formula_payment(CMO *cmop, const HEDGE_LEG *lp, EXPR legp, int t, int k)
{
    const int lag = cmop->cmo_index_lag_mos;
    cmop->cmo_idx_need_date = addmo_yyyymmdd(cmop->cmo_curdate, -lag);
    double v = 0.0;
    {
        CmoKeep<int64_t> keep_need2(cmop->cmo_int_idx_need_date);
        if (k > 1) {
            if (cmop->cmo_uses_index_lags) cmop->cmo_int_idx_need_date = cmop->cmo_idx_need_date;
            cmop->cmo_idx_need_date = addmo_yyyymmdd(cmop->cmo_curdate, 1 - lag - k);
        }
        const bool pays = t >= cmop->cmo_first_curper && (k == 1 || cm_is_payrule_per(cmop, t, nullptr));
        EXPR e = legp ? legp : lp->hleg_formula;
        if (pays && e) v = cm_eval_expr(cmop, e);
    }
    cmop->cmo_idx_need_date = addmo_yyyymmdd(cmop->cmo_curdate, -lag);
    return v;
}

} // namespace

double cm_calc_pv_hleg(CMO *cmop, HEDGE *hp, HEDGE_LEG *lp, TRANCHE *trp, int ratep, int notionalp, int legp,
                       int daycount, BUSINESSDAY *bdp)
{
    ProjectionState saved(cmop, trp);
    const int k = payment_interval(cmop, hp);
    cmop->cmo_deal_terminate_date = 0;
    cmop->cmo_payrule_terminate_date = 0;
    cmop->cmo_deal_terminate_curper = 0;
    cmop->cmo_term_by_redemption = 0;
    cmop->cmo_term_by_redemption2 = 0;
    /* no hedge counts as terminated while its legs are projected */
    cmop->cmo_hedge_term_mode = kNoHedgeTerminates;
    EXPR notional_exprp = arg_expr(cmop, notionalp);
    EXPR leg_exprp = arg_expr(cmop, legp);
    if (errchk(cmop) > 9) {
        check_scenario(cmop, arg_expr(cmop, ratep), quoted_context("PV_HEDGE", hp->hedge_name, " discount rate formula"));
        if (lp->hleg_optpmt == OPT_FORMULA) {
            if (leg_exprp)
                check_scenario(cmop, leg_exprp, quoted_context("PV_HEDGE", hp->hedge_name, " override leg formula"));
            else
                check_scenario(cmop, lp->hleg_formula, leg_context(hp->hedge_name, lp->hleg_name, "formula"));
        }
    }
    const int c0 = cmop->cmo_curper;
    const int64_t pd0 = cmop->cmo_curdate;
    const int n = cmop->cmo_last_curper > c0 ? cmop->cmo_last_curper - c0 : 0;
    /* entry k holds the payment of period c0 + k; sized by the periods left */
    std::vector<double> cf((size_t)n + 1, 0.0);
    cmo_reset_definevar_flags(cmop, 2);
    {
        for (int i = 1; i <= n; i++) {
            const int t = c0 + i;
            cmop->cmo_curper = t;
            cmop->cmo_curdate = cm_curper_to_deal_paydate(cmop, t);
            double pay = 0.0;
            if (lp->hleg_optpmt == OPT_OPTIMAL_INTPMT) {
                for (BLOCK_REF *e = trp ? trp->t_block_list : nullptr; e; e = e->trblk_next) {
                    BLOCK *b = entry_block(cmop, e);
                    if (b) pay += block_interest(cmop, hp, lp, b, t, notional_exprp) * e->trblk_int_share;
                }
            } else {
                pay = formula_payment(cmop, lp, leg_exprp, t, k);
            }
            cf[(size_t)i] = pay;
        }
        cmop->cmo_curper = c0;
        cmop->cmo_curdate = pd0;
        cmo_reset_definevar_flags(cmop, 8);
    }
    if (trp) trp->t_entitled_per = (int16_t)(c0 + 1);
    cmop->cmo_utilmb_first_period = c0 + 1;
    return cmo_stats_docalc_using_calendar((double)ratep, cmop, trp, kStatsModeExprPv, pd0, n, daycount, bdp, cf.data(),
                                           nullptr, kPaysPerYear, kDelayDays, 0, 0);
}

double cm_eval_pv_hedge_fcn(CMO *cmop, int fcnno, const double *args, int nargs)
{
    if (nargs < 4 || nargs > 10) {
        cmsym_args_chk(cmop, nargs, 4, 10, fcnno);
        if (nargs < 4) return 0.0;
    }
    HEDGE *hp = cm_hedgeno_p(cmop, cm_deal_int(args[1]));
    if (!hp) return 0.0;
    const int ratep = cm_deal_int(args[3]);
    const int notionalp = nargs > 7 ? cm_deal_int(args[7]) : -1;
    const int legp = nargs > 8 ? cm_deal_int(args[8]) : -1;
    char msg[700];
    HEDGE_LEG *explicit_legp = nullptr;
    const int legno = cm_deal_int(args[2]);
    if (legno != kAllLegs) {
        explicit_legp = cm_hedgelegno_p(cmop, hp, legno);
        if (!explicit_legp) return 0.0;
        const char *ln = explicit_legp->hleg_name ? explicit_legp->hleg_name : "";
        if (explicit_legp->hleg_optpmt == OPT_OPTIMAL_INTPMT) {
            if (errchk(cmop) >= CM_ERRLEVEL_MODERATE && legp != -1) {
                snprintf(msg, sizeof msg,
                         "PV_HEDGE(\"%.200s\"..) with explicit leg name \"%.200s\" with OPTIMAL_INTPMT should use DEFAULT "
                         "for override leg formula parameter",
                         hp->hedge_name, ln);
                guarded(cmop, CM_ERRLEVEL_MODERATE, msg);
            }
        } else if (explicit_legp->hleg_optpmt == OPT_FORMULA) {
            if (errchk(cmop) >= CM_ERRLEVEL_MODERATE && notionalp != -1) {
                snprintf(msg, sizeof msg,
                         "PV_HEDGE(\"%.200s\"..) with explicit leg name \"%.200s\" with FORMULA should use DEFAULT for "
                         "override notional balance formula parameter",
                         hp->hedge_name, ln);
                guarded(cmop, CM_ERRLEVEL_MODERATE, msg);
            }
        } else {
            snprintf(msg, sizeof msg,
                     "PV_HEDGE(\"%.200s\"..) with explicit leg name \"%.200s\" allowed only for OPTIMAL_INTPMT and "
                     "FORMULA legs ",
                     hp->hedge_name, ln);
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
            return 0.0;
        }
    }
    if (args[0] != 0) {
        /* only the would-be cash flows are valued: with checks off the
        ** call values them whatever the first argument says */
        snprintf(msg, sizeof msg, "Incorrect first PV_HEDGE() argument %d", cm_deal_int(args[0]));
        guarded(cmop, CM_ERRLEVEL_FATAL, msg);
    }
    const int dc = nargs > 4 ? cm_deal_int(args[4]) : -1;
    const bool dc_explicit = dc != -1;
    BUSINESSDAY rule;
    memset(&rule, 0, sizeof rule);
    bool bd_explicit = false;
    if (nargs >= 6) {
        const int c = cm_deal_int(args[5]);
        int method = c, sub = 0;
        if (c > 1000) {
            method = c / 1000;
            sub = c % 1000;
            if (method == BDAY_COMBINATION)
                if (const BUSINESSDAY *combp = cm_findin_env_v_comb_bdp(cmop, sub)) rule = *combp;
        }
        rule.bday_method = (signed char)method;
        if (method != BDAY_COMBINATION) rule.bday_ndays = sub;
        const int centre = nargs >= 7 ? cm_deal_int(args[6]) : 0;
        if (centre != 0) {
            /* a centre number the environment does not have gives no centre */
            const CMOENV *envp = cm_cmoenvp(cmop);
            const char *const *names = envp ? static_cast<const char *const *>(envp->cmoenv_bdcenter_p1) : nullptr;
            if (names && centre > 0 && centre < envp->cmoenv_n_bdcenters && names[centre])
                rule.bday_bdcp = cm_setup_bdcenter_TS(nullptr, cmop, names[centre], SETUP_BDCENTER_MUST_EXIST);
        } else {
            if (!cmop->cmo_deal_bdcenter) cmop->cmo_deal_bdcenter = try_cpymalloc(cmop, "NYC");
            rule.bday_bdcp = cm_setup_bdcenter_TS(nullptr, cmop, cmop->cmo_deal_bdcenter, SETUP_BDCENTER_ALLOW_NEW);
        }
        /* DEFAULT (-1) is the method byte 255: no rule given */
        bd_explicit = (unsigned char)method != kNoBdayMethod;
    }
    double sum = 0.0;
    for (HEDGE_LEG *lp = hp->hedge_legs; lp; lp = lp->hleg_next) {
        if (explicit_legp && lp != explicit_legp) continue;
        if (lp->hleg_optpmt != OPT_OPTIMAL_INTPMT && lp->hleg_optpmt != OPT_FORMULA) continue;
        if (lp->hleg_flags & HLEG_EXCLUDE_FROM_PV) continue;
        TRANCHE *trp = nullptr;
        int use_dc = 0;
        BUSINESSDAY *use_bdp = nullptr;
        if (lp->hleg_optpmt == OPT_OPTIMAL_INTPMT) {
            trp = lp->hleg_trancheno >= 0 && lp->hleg_trancheno <= cmop->cmo_ntranches
                      ? cmo_trancheno_p(cmop, lp->hleg_trancheno)
                      : nullptr;
            if (!trp) {
                cm_tranche_errdieno(cmop, lp->hleg_trancheno);
                return sum;
            }
            BLOCK *b = trp->t_block_list ? entry_block(cmop, trp->t_block_list) : nullptr;
            if (!b) {
                cm_block_errdieno(cmop, 0);
                return sum;
            }
            const BlockStageScope stage(cmop, b, cmop->cmo_curdate);
            const BLOCK_STAGE *sp = stage_of(b);
            if (cmop->cmo_cf_force_daycountp)
                use_dc = cmop->cmo_cf_force_daycountp->daycount_method;
            else if (dc_explicit)
                use_dc = dc;
            else
                use_dc = sp->stage_daycountp ? sp->stage_daycountp->daycount_method : 0;
            use_bdp = bd_explicit ? &rule : sp->stage_businessdayp;
        } else if (dc_explicit && bd_explicit) {
            use_dc = dc;
            use_bdp = &rule;
        } else if (errchk(cmop) >= CM_ERRLEVEL_MODERATE) {
            snprintf(msg, sizeof msg,
                     "PV_HEDGE(\"%.200s\"..) for leg \"%.200s\" with FORMULA requires explicit daycount and business "
                     "day parameters ",
                     hp->hedge_name, lp->hleg_name ? lp->hleg_name : "");
            guarded(cmop, CM_ERRLEVEL_MODERATE, msg);
        }
        const double v = cm_calc_pv_hleg(cmop, hp, lp, trp, ratep, notionalp, legp, use_dc, use_bdp);
        sum += (explicit_legp || lp->hleg_whopay == WHO_DEAL_RECEIVES) ? v : -v;
    }
    return sum;
}
