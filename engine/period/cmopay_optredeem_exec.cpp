/*
** Execution of optional redemptions in the period: whether a redemption
** triggers now and is exercised (by the run's exercise switches or by the
** host's callback), and its execution: the prices, the proceeds booked as
** collateral of the redeemed groups, the collection account, and the
** payments to the redeemed bonds.
**
** The module owns nothing; it writes the redemption's run dates and prices,
** the deal's redemption period and the redeemed groups' vectors.
*/
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/calc/cmbs.h"
#include "engine/period/cmopay_holdback.h"
#include "engine/period/cmopay_credsupp.h"
#include "engine/clock/cmoclock.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collatrun/cmocollat_run.h"
#include "engine/collatrun/cmotrade.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/groups/cmoplgrp_defvar.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmodefine.h"
#include "engine/rules/cmovalidate_items.h"
#include "engine/rules/cmowtr.h"
#include "engine/accounting/cmoacct_period.h"
#include "engine/lang/cmopars.h"
#include "engine/period/cmopay_classtree.h"
#include "engine/period/cmopay_expense.h"
#include "engine/period/cmopay_optredeem.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/runtime/qelm_types.h"
#include "engine/waterfall/cmorules.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/reftab/cmocurrency.h"
#include "engine/records/groups/cmomember.h"

namespace {

/* The host's decision on a redemption: nonzero exercises it. */
typedef int (*OPTREDEEM_FCN)(QELM *qelmp, long date, int period, int month);

bool tracing(const CMO *cmop) { return cmop->cmo_dbg_on != 0; }

const char *optr_name(const OPTREDEEM *optrp) { return cm_longname(optrp->optr_name); }

int closing_case(const CMO *cmop)
{
    const QELM *qp = (const QELM *)cmop->cmo_assoc_qelmp;
    if (qp && qp->qelm_qelmmiscp) return qp->qelm_qelmmiscp->qelmmisc_closing_sched_case;
    return cmop->cmo_closing_sched_case;
}

void finding(CMO *cmop, const char *msg)
{
    CmoQuiet quiet(cmop);
    CmoCheck check(cmop, CM_ERRLEVEL_MODERATE);
    cm_errdie(cmop, CM_ERRLEVEL_MODERATE, nullptr, msg, "", "");
}

double eval_or_0(CMO *cmop, EXPR e) { return e ? cm_eval_expr(cmop, e) : 0.0; }

void set_once(int64_t *datep, int64_t d)
{
    if (*datep == 0) *datep = d;
}

/* The target groups of a DEAL or GROUP redemption, in list order. */
template <class F>
void each_target_group(CMO *cmop, OPTREDEEM *optrp, F f)
{
    for (int i = 0, ends = 0; i < OPTR_TARGET_SLOTS && ends < 2; i++) {
        const int g = optrp->optr_targets[i];
        if (g < 0) {
            ends++;
            continue;
        }
        f(cm_coll_group_or_die(cmop, g));
    }
}

double vat(const double *v, int p) { return v ? v[p] : 0.0; }

void add_at(double *v, int p, double x)
{
    if (v) v[p] += x;
}

/* The group's balance the price is shared by: its collateral balance,
** less its excluded balance when the group's exclusion flag is set, plus
** the balance added to it in the period. */
double share_balance(const GROUP *gp, int p)
{
    double b = vat(gp->group_mb.mb_vbalance, p);
    if (gp->group_exclude_bal) b -= gp->group_excluded_bal;
    return b + vat(gp->group_vadded_bal, p);
}

/* The currency factor of a group against group 0 (1 in one currency). */
double currency_factor(CMO *cmop, GROUP *gp, int p)
{
    GROUP *g0 = cm_coll_group_or_die(cmop, 0);
    if (gp == g0 || gp->group_currency == g0->group_currency) return 1.0;
    return cm_group_currency_convert_frac_collatper(cmop, gp, g0, p);
}

/* A group with pass-through strips redeemed before the rules: each strip
** takes its share of the principal price by its share of the group's
** ending balance, as principal and as prepayment. */
void book_strip_prices(CMO *cmop, GROUP *gp, double pg)
{
    enum { PREPAID = 1, PRINC_TOT = 2, COLL_ENDBAL = 7 };
    const int p = cmop->cmo_collatper;
    for (int s = 0; s < gp->group_n_xrs && gp->group_v_xrsp; s++) {
        XRS *xp = gp->group_v_xrsp[s];
        if (!xp) continue;
        if (!xp->xrs_vwtsum[PRINC_TOT] || !xp->xrs_vwtsum[PREPAID] || p < 0 || p >= xp->xrs_nvals)
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                      "cm_execute_optredeem: a pass-through strip keeps no PRINC_TOT or PREPAID sums", "", "");
        const double share = pg * cm_collat_xrs_frac(cmop, COLL_ENDBAL, gp, s);
        xp->xrs_vwtsum[PRINC_TOT][p] += share;
        xp->xrs_vwtsum[PREPAID][p] += share;
    }
}

/* The collateral #vars of the groups the redemption reaches start over in
** periods from .. to, which the redeemed collateral no longer fills. */
void clear_redeemed_definevars(CMO *cmop, OPTREDEEM *optrp, int from, int to)
{
    for (int i = 0; i < cmop->cmo_n_collat_definevars && cmop->cmo_v_collat_definevars; i++) {
        DEFINEVAR *dvp = cmop->cmo_v_collat_definevars[i];
        if (!dvp || !cm_optredeem_groupno_redeemed(cmop, optrp, dvp->dv_groupno, nullptr)) continue;
        for (int q = from; q <= to; q++) cm_init_one_collat_definevars_1per(cmop, dvp, q);
    }
}

/* The proceeds as the period's amount of the redemption's waterfall-report
** action: the deal's common call-proceeds action for a distribution by
** the waterfall, else the redemption's own. */
void report_proceeds(CMO *cmop, OPTREDEEM *optrp, double total)
{
    if (!cmop->cmo_waterfall_report_enabled) return;
    const int dp = optrp->optr_distr_p;
    const int slot = dp == OPTR_DISTR_P_WATERFALL || dp == OPTR_DISTR_P_WATERFALL_ALL ? 0 : optrp->optr_no;
    if (slot < 0 || slot > cmop->cmo_n_optredeems) return;
    WTRAP *wp = cm_access_impwtr_action(cmop, 2, slot, nullptr);
    if (wp && wp->wtrap_v_amt) wp->wtrap_v_amt[cmop->cmo_curper - cmop->cmo_startper + 1] += total;
}

/* A group's loans sold as the deal's termination in payment-to-payment
** mode, each at the deal's TERMINATE_PRICE (percent, par without one; an
** interest-only share brings nothing), booked into the group at the
** current collateral period. Returns the money; *interestp the accrued
** interest a whole-loan deal adds. */
double redeem_group_as_termination(CMO *cmop, OPTREDEEM *optrp, GROUP *gp, double *interestp)
{
    const int p = cmop->cmo_collatper;
    gp->group_redeem_collatper = p;
    MB *bp = cm_collat_pool_mbp(cmop, "cm_execute_optredeem");
    const int price_var = cmop->cmo_stdvar_vars ? cmop->cmo_stdvar_vars[STDVAR_TERMINATE_PRICE] : 0;
    const QELM *qp = (const QELM *)(cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop)->cmo_assoc_qelmp;
    const bool to_host = cmop->cmo_pool_cf_fcn && qp && (qp->qelm_collat_cf_mode & QELM_COLLAT_CF_TRANSACT_POOLS) &&
                         cmop->cmo_class_pv_mode != 2;
    double total = 0, interest = 0;
    int n = 0;
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
        n++;
        if (!cm_pool_is_in_group_collatper(cmop, pip, gp->group_no, -1)) continue;
        REDEEM_STATE st{};
        int io_only = 0;
        if (cm_setup_for_redeem_collat_as_termination(cmop, pip, &io_only, &st)) continue;
        const double frac = io_only ? 0.0 : price_var > 0 ? cm_eval_stdvar(cmop, price_var, p, pip) / 100.0 : 1.0;
        const double r = cm_redeem_collat(cmop, pip, bp, nullptr, p, 0, 0, &st, frac);
        cm_cleanup_mb_1per(cmop, bp, p);
        bp->mb_vbalance[p] = 0;
        bp->mb_vprincipal[p] = bp->mb_vcashflow[p] = r;
        TRANSACT_FLOWS tf{};
        tf.tf_principal = r;
        if (cmop->cmo_wl_collat) {
            add_at(bp->mb_vlossprincipal, p, st.rs_defbal_redeemed);
            add_at(bp->mb_vrecovprincipal, p, st.rs_defbal_proceeds);
            tf.tf_loss = st.rs_defbal_redeemed;
            tf.tf_recovery = st.rs_defbal_proceeds;
            const CMO_PISERV_INFO *svp = pip->pi_servp;
            if (cmop->cmo_redeem_with_accruedint || (svp && (svp->cmpiserv_flags & PISERV_REDEEM_WITH_ACCRUEDINT))) {
                const double i = cm_compute_redeem_with_accruedint(cmop, pip, p, optrp->optr_first_exercised_date);
                bp->mb_vinterest[p] += i;
                bp->mb_vcashflow[p] += i;
                tf.tf_interest = i;
                interest += i;
            }
        }
        cm_pool_to_coll_1per(cmop, p, pip, bp, bp, gp, 1, 0, 0);
        if (to_host) cm_provide_optr_transact_pool_cashflows(cmop, pip, n, p, &tf);
        total += r;
    }
    *interestp = interest;
    return total;
}

/* A group's collateral sold as the deal's termination outside
** payment-to-payment mode. The collateral run sells what is left at the
** termination date it was given, so a group it sold holds nothing more
** here; a termination the run moved earlier (a date the host set inside
** its redemption callback, or a redemption's own date) finds the group
** still holding what is left after the period's own principal and
** prepayment. That is sold now, each pool at the deal's TERMINATE_PRICE
** evaluated for that pool (percent; par without one), and booked as
** collateral principal of the period. An interest-only pool brings no
** balance into the group and nothing to the sale. The group keeps its
** pools' balances only as one sum, so pools that price apart share it by
** their principal shares of their current balances. */
double sell_group_left(CMO *cmop, GROUP *gp, int p)
{
    const double left = vat(gp->group_mb.mb_vbalance, p);
    if (left <= 0.0) return 0.0;
    const int price_var = cmop->cmo_stdvar_vars ? cmop->cmo_stdvar_vars[STDVAR_TERMINATE_PRICE] : 0;
    double weight = 0, weighted = 0, first = 0;
    int n = 0;
    bool alike = true;
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
        if (!cm_pool_is_in_group_collatper(cmop, pip, gp->group_no, -1)) continue;
        if (pip->pi_pct_princ <= 0.0) continue;
        const double price = price_var > 0 ? cm_eval_stdvar(cmop, price_var, p, pip) / 100.0 : 1.0;
        if (n == 0) first = price;
        else if (price != first) alike = false;
        n++;
        const double w = std::max(0.0, pip->pi_curbal) * pip->pi_pct_princ;
        weight += w;
        weighted += w * price;
    }
    /* No pool of the group found live at p: the group as a whole. */
    if (n == 0) first = price_var > 0 ? cm_eval_stdvar(cmop, price_var, p, nullptr) / 100.0 : 1.0;
    const double price = n == 0 || alike || weight <= 0.0 ? first : weighted / weight;
    const double r = left * price;
    add_at(gp->group_mb.mb_vprincipal, p, r);
    add_at(gp->group_mb.mb_vcashflow, p, r);
    return r;
}

/* The price booked as collateral of the redeemed groups; the groups end
** the period paid off. Returns the sum of the principal prices. */
double book_group_prices(CMO *cmop, OPTREDEEM *optrp, double price_p, double price_i, double *interest_termp)
{
    double interest_term = 0;
    const bool as_term = optrp->optr_as_termination != 0;
    const int p = cmop->cmo_collatper;
    int n = 0;
    double si = 0, sb = 0;
    each_target_group(cmop, optrp, [&](GROUP *gp) {
        if (!gp->group_has_pools) return;
        const double c = currency_factor(cmop, gp, p);
        n++;
        si += c * vat(gp->group_mb.mb_vinterest, p);
        sb += c * share_balance(gp, p);
    });
    double s = 0;
    each_target_group(cmop, optrp, [&](GROUP *gp) {
        if (!gp->group_has_pools) return;
        const double c = currency_factor(cmop, gp, p);
        double ig = si <= 0 ? price_i / n : price_i * c * vat(gp->group_mb.mb_vinterest, p) / si;
        double pg = sb <= 0 ? price_p / n : c * price_p * share_balance(gp, p) / sb;
        if (c > 0) ig /= c, pg /= c;
        if (as_term) {
            /* Redeemed as the deal's termination: in payment-to-payment
            ** mode the group's loans are sold now; outside it what the
            ** collateral run has not sold by this period. */
            double interest = 0;
            pg = cmop->cmo_pmt_to_pmt_prepay_fcn ? redeem_group_as_termination(cmop, optrp, gp, &interest)
                                                 : sell_group_left(cmop, gp, p);
            if (c != 0) interest_term += interest / c;
        } else {
            if (gp->group_n_xrs > 0 && optrp->optr_before_payrules && !gp->group_subset_exprp)
                book_strip_prices(cmop, gp, pg);
            add_at(gp->group_mb.mb_vprincipal, p, pg);
            add_at(gp->group_mb.mb_vcashflow, p, pg);
        }
        s += pg * c;
        add_at(gp->group_mb.mb_vinterest, p, ig);
        add_at(gp->group_mb.mb_vcashflow, p, ig);
        /* The group ends the period paid off. */
        cm_optredeem_zero_out_group_vects_per(cmop, optrp, gp, &gp->group_mb, p);
        gp->group_last_collatper = gp->group_last_collatper2 = gp->group_last_per = p;
    });
    cm_optredeem_redeem_subset_groups(cmop, optrp, p, 0);
    cm_refresh_group_tree(cmop, 0, p, 0, nullptr, nullptr);
    /* Later periods of the redeemed groups hold nothing. */
    if (!cmop->cmo_pmt_to_pmt_prepay_fcn) {
        int last = 0;
        each_target_group(cmop, optrp, [&](GROUP *gp) {
            if (gp->group_has_pools) last = std::max(last, (int)gp->group_mb.mb_nper);
        });
        for (int q = p + 1; q <= last; q++) {
            each_target_group(cmop, optrp, [&](GROUP *gp) {
                if (gp->group_has_pools && q <= gp->group_mb.mb_nper)
                    cm_cleanup_grp_1per(cmop, gp, q, q == gp->group_mb.mb_nper);
            });
            cm_optredeem_redeem_subset_groups(cmop, optrp, q, 1);
            cm_refresh_group_tree(cmop, 0, q, 0, nullptr, nullptr);
        }
        if (cmop->cmo_has_collat_definevars) clear_redeemed_definevars(cmop, optrp, p + 1, last);
    }
    if (interest_termp) *interest_termp = interest_term;
    return s;
}

/* Whether a block of the deal does not pay in this period, for a
** redemption paid by the waterfall before the rules. */
bool block_skips_period(CMO *cmop, BLOCK *bp, bool payrule_per)
{
    if (bp->pb_pay_at_payrule_dates) return !payrule_per;
    if (cm_is_block_int_pay_per(cmop, bp, cmop->cmo_curper)) return false;
    if (bp->pb_intpay_when_exprp && bp->pb_intpay_when_flag) return false;
    const int64_t dpd = cmop->cmo_deal_paid_down_date;
    if (dpd && (dpd == 99999999 || cm_curper_to_deal_paydate(cmop, cmop->cmo_curper) >= dpd)) return false;
    if (cmop->cmo_curper == cmop->cmo_deal_terminate_curper) return false;
    if (cmop->cmo_curper == cmop->cmo_optredeem_per && (cmop->cmo_optredeem_flags & 1)) return false;
    return true;
}

/* Timing checks of a redemption triggered before the rules. */
void check_before_rules_timing(CMO *cmop, OPTREDEEM *optrp)
{
    const int dp = optrp->optr_distr_p;
    const bool payrule_per = cm_is_payrule_per(cmop, cmop->cmo_curper, nullptr) != 0;
    char msg[400];
    if ((dp == OPTR_DISTR_P_WATERFALL || dp == OPTR_DISTR_P_WATERFALL_ALL) && !cmop->cmo_non_paymonth_section &&
        !payrule_per) {
        snprintf(msg, sizeof msg,
                 "BEFORE_PAYRULES optional redemption \"%s\" may be triggered on a date %ld that is not a deal payment date",
                 optr_name(optrp), (long)cmop->cmo_curdate);
        finding(cmop, msg);
    }
    if (dp != OPTR_DISTR_P_WATERFALL || optrp->optr_target_kind != OPTR_TARGET_DEAL) return;
    for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next) {
        if (bp->pb_outside_of_deal || bp->pb_creation_date >= cmop->cmo_curdate) continue;
        if (!block_skips_period(cmop, bp, payrule_per)) continue;
        snprintf(msg, sizeof msg,
                 "BEFORE_PAYRULES optional redemption \"%s\" may be triggered on a payment date %ld that is not a payment "
                 "date for all blocks. Check block %s payment date, or change optional redemption to be DISTR_P "
                 "WATERFALL_ALL_BLOCKS",
                 optr_name(optrp), (long)cmop->cmo_curdate, dbgname_from_blockno(cmop, bp->pb_blockno));
        finding(cmop, msg);
        return;
    }
}

/* The host's answer on exercising the redemption. */
int ask_host(CMO *cmop, OPTREDEEM *optrp)
{
    auto fcn = (OPTREDEEM_FCN)cmop->cmo_optredeem_fcn;
    struct Current {
        CMO *c;
        ~Current() { c->cmo_optredeem_fcn_optrp = nullptr; }
    } current{cmop};
    const int month = cmop->cmo_curper + 1 - cmop->cmo_first_curper;
    CmoCallbackFrame frame(cmop);
    cmop->cmo_optredeem_fcn_optrp = optrp;
    const int r = fcn((QELM *)cmop->cmo_assoc_qelmp, (long)cmop->cmo_curdate, cmop->cmo_curper, month);
    cmop->cmo_optredeem_fcn_optrp = nullptr;
    frame.done();
    return r;
}

/* The deal ends early at a redemption's termination date: the collateral
** period map takes the same pair, so a payment after that date is not
** received in the period. */
void set_pending_termination(CMO *cmop, int collatper, int64_t date)
{
    cmop->cmo_optredeem_term_per = cmop->cmo_early_term_collatper = collatper;
    cmop->cmo_optredeem_term_date = cmop->cmo_early_term_date = date;
}

/* A termination date the host gave while exercising: the redemption waits
** for a date in a later period; one in this period before the deal's own
** termination becomes the pending termination. 1 when it executes now. */
bool take_termination_date(CMO *cmop, OPTREDEEM *optrp)
{
    const int64_t date = optrp->optr_term_date;
    const int tp = cm_deal_terminate_date_to_curper(cmop, date) - (cmop->cmo_first_curper - 1);
    if (tp > cmop->cmo_collatper) return false;
    if (tp == cmop->cmo_collatper && (cmop->cmo_deal_terminate_date <= 0 || date < cmop->cmo_deal_terminate_date))
        set_pending_termination(cmop, tp, date);
    return true;
}

} // namespace

void cm_optr_note_pending_termination(CMO *cmop)
{
    if (!cmop->cmo_optredeem_todo || cmop->cmo_optredeem_term_per >= 1) return;
    for (OPTREDEEM *optrp = cmop->cmo_first_optrp; optrp; optrp = optrp->optr_next) {
        const int64_t date = optrp->optr_term_date;
        if (date <= 0) continue;
        if (!optrp->optr_as_termination) {
            optrp->optr_term_date = 0;
            continue;
        }
        const int tp = cm_deal_terminate_date_to_curper(cmop, date);
        if (tp < cmop->cmo_curper) {
            optrp->optr_term_date = 0;
            continue;
        }
        if (tp > cmop->cmo_curper) continue;
        if (cmop->cmo_deal_terminate_date <= 0 || date < cmop->cmo_deal_terminate_date)
            set_pending_termination(cmop, tp - (cmop->cmo_first_curper - 1), date);
        return;
    }
}

int cm_execute_optredeem(CMO *cmop, OPTREDEEM *optrp, int before_rules)
{
    int64_t d = cmop->cmo_curdate;
    if (cmop->cmo_optredeem_term_per > 0 && cmop->cmo_optredeem_term_per == cmop->cmo_collatper) {
        /* The redemption terminates the deal on its own date; the run's end
        ** puts the former termination date back (kept + 1: 0 is none). */
        if (!cmop->cmo_optredeem_saved_term_date1)
            cmop->cmo_optredeem_saved_term_date1 = cmop->cmo_deal_terminate_date + 1;
        cm_set_deal_terminate_date(cmop, cmop->cmo_optredeem_term_date, 1);
        d = cmop->cmo_optredeem_term_date;
    }
    if (tracing(cmop))
        cm_dbg_printf(cmop, "\nOPTREDEEM \"%s\": %s on %ld\n", optr_name(optrp),
                      optrp->optr_mandatory ? "mandatory exercised" : "exercised", (long)d);
    optrp->optr_exec_date = d;
    set_once(&optrp->optr_first_exercised_date, d);
    set_once(&cmop->cmo_optr_first_exercised_date, d);
    cmop->cmo_optredeem_executed = 1;
    if (optrp->optr_target_kind == OPTR_TARGET_DEAL) {
        cmop->cmo_optredeem_per = cmop->cmo_curper;
        if (optrp->optr_distr_p == OPTR_DISTR_P_WATERFALL_ALL) cmop->cmo_optredeem_flags |= 1;
        if (optrp->optr_as_termination) cmop->cmo_optredeem_flags |= 3;
    }
    /* Prices; a clean-up-call holdback may set them itself. */
    if (!(cmop->cmo_ccp_holdbackp && cm_handle_ccp_holdback(cmop, 1, optrp) == 1)) {
        optrp->optr_price_p_val = optrp->optr_as_termination ? 0.0 : eval_or_0(cmop, optrp->optr_price_p);
        optrp->optr_price_i_val = eval_or_0(cmop, optrp->optr_price_i);
        optrp->optr_price_fee_val = eval_or_0(cmop, optrp->optr_price_fee);
        if (cmop->cmo_ccp_holdbackp) cm_handle_ccp_holdback(cmop, 2, optrp);
    }
    const double price_i = optrp->optr_price_i_val;
    double price_p = optrp->optr_price_p_val;
    double total = price_p + price_i;
    const char *first_target = "DEAL";
    if (optrp->optr_target_kind == OPTR_TARGET_DEAL || optrp->optr_target_kind == OPTR_TARGET_GROUP) {
        double interest_term = 0;
        const double s = book_group_prices(cmop, optrp, price_p, price_i, &interest_term);
        if (optrp->optr_as_termination) {
            /* What the termination redeemed is the price. */
            price_p += s;
            total += s + interest_term;
            optrp->optr_price_p_val = price_p;
            optrp->optr_price_i_val += interest_term;
            /* The sale's principal pays back what the principal account still owes first. */
            const double back = cm_pay_back_due(cmop);
            price_p -= back;
            total -= back;
            optrp->optr_price_p_val = price_p;
        } else if (std::fabs(s - price_p) > 1.0 && cm_cmoerrp(cmop)->cmoerr_errchk_level > 9) {
            char msg[320];
            snprintf(msg, sizeof msg,
                     "OPTREDEEM \"%s\" executed on %ld: price (%.2f) not matching sum of group price (%.2f)",
                     optr_name(optrp), (long)d, price_p, s);
            finding(cmop, msg);
        }
        cm_calc_coll_masttrust_addl_fee(cmop, 1);
        if (optrp->optr_target_kind == OPTR_TARGET_GROUP && optrp->optr_targets[0] >= 0)
            first_target = cm_longname(cm_coll_group_or_die(cmop, optrp->optr_targets[0])->group_name);
        report_proceeds(cmop, optrp, total);
        cmop->cmo_collection_acct += total;
    } else {
        for (int i = 0; i < OPTR_TARGET_SLOTS && optrp->optr_targets[i] >= 0; i++) {
            TRANCHE *trp = cmo_trancheno_p(cmop, optrp->optr_targets[i]);
            if (!trp || trp->t_not_paid) continue;
            first_target = cm_tranche_display_name(trp);
            report_proceeds(cmop, optrp, total);
            cmop->cmo_collection_acct += total;
            break;
        }
    }
    if (tracing(cmop))
        cm_dbg_printf(cmop,
                      "OPTREDEEM \"%s\": proceed of $%.2f (int) and $%.2f (prn)\n                   deposited into "
                      "ACCOUNT for TARGETs %s ...\n                   a fee of $%.2f is paid to the servicer\n",
                      optr_name(optrp), price_i, price_p, first_target, optrp->optr_price_fee_val);
    cm_optredeem_distribute(cmop, optrp, before_rules);
    if (before_rules) return 0;
    if (cmop->cmo_root_classp) {
        for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next) {
            CLASS *cp = bp->pb_classp;
            if (cp && cp->class_n_subclasses == 0)
                cm_calc_shortfalls_block(cm_class_portion_factor(cmop, cp, 2), cmop, cp, bp, 2);
        }
    }
    cm_refresh_class_trees(cmop, 0, 34);
    return cm_optr_pay_tranches(cmop, optrp);
}

int cm_maybe_execute_optredeem(CMO *cmop, OPTREDEEM *optrp, int before_rules)
{
    const int64_t today = cmop->cmo_curdate;
    /* The tranches of a deal redeemed before the rules are paid after them. */
    if (!before_rules && optrp->optr_before_payrules && optrp->optr_target_kind == OPTR_TARGET_DEAL &&
        optrp->optr_exec_date == today)
        return cmop->cmo_reuse_stored_results ? 0 : cm_optr_pay_tranches(cmop, optrp);
    const bool pv_run = cmop->cmo_class_pv_mode == 2;
    if (pv_run && !optrp->optr_mandatory) return 0;
    if ((optrp->optr_before_payrules != 0) != (before_rules != 0)) return 0;
    if (cmop->cmo_parent_cmop && cmop->cmo_child_hist_limit_date > 0 &&
        today / 100 <= cmop->cmo_child_hist_limit_date / 100)
        return 0;
    const int cs = closing_case(cmop);
    if (cs == 1 || cs == 2) {
        /* History replay: the update file says when it was exercised. */
        if (optrp->optr_excdate_partial != today) return 0;
        return cm_execute_optredeem(cmop, optrp, before_rules);
    }
    if (optrp->optr_exec_date) return 0;
    bool triggered = false, redeemable = false, by_holdback = false;
    /* Redeemable with its additional condition left aside. */
    bool without_condition = false;
    if (cmop->cmo_ccp_holdbackp && cm_handle_ccp_holdback(cmop, 5, optrp) == 1) {
        triggered = redeemable = without_condition = by_holdback = true;
    } else if (optrp->optr_as_termination && optrp->optr_term_date > 0) {
        /* Waits for its termination date, recorded at the period's start. */
        if (optrp->optr_target_kind == OPTR_TARGET_DEAL && cmop->cmo_curper == cmop->cmo_optredeem_per) return 0;
        if (cmop->cmo_optredeem_term_per != cmop->cmo_collatper ||
            cmop->cmo_optredeem_term_date != optrp->optr_term_date)
            return 0;
        return cm_execute_optredeem(cmop, optrp, before_rules);
    } else if (optrp->optr_first_exercised_date == 0) {
        int state = 0;
        triggered = redeemable = cm_optredeem_can_redeem(cmop, optrp, nullptr, &state) != 0;
        without_condition = redeemable || state == 1;
        if (!triggered && !without_condition) return 0;
    } else {
        redeemable = without_condition = true;
        if (!cm_optredeem_test_paymonth_only(cmop, optrp)) return 0;
        triggered = true;
    }
    if (before_rules && triggered && cm_cmoerrp(cmop)->cmoerr_errchk_level > 9 &&
        !(optrp->optr_as_termination && optrp->optr_target_kind == OPTR_TARGET_DEAL))
        check_before_rules_timing(cmop, optrp);
    if (pv_run) return triggered ? cm_execute_optredeem(cmop, optrp, before_rules) : 0;
    /* The first dates it was redeemable, with its additional condition and
    ** without it (what OPTREDEEM(..., FIRST_REDEEMABLE_DATE) reports). */
    if (without_condition) set_once(&optrp->optr_first_redeemable_nocond_date, today);
    if (redeemable) {
        set_once(&optrp->optr_first_redeemable_date, today);
        set_once(&cmop->cmo_optr_first_redeemable_date, today);
    }
    if (!triggered) return 0;
    set_once(&optrp->optr_first_trig_date, today);
    set_once(&cmop->cmo_optr_first_trig_date, today);
    if (!by_holdback) {
        switch (cmop->cmo_do_optredeems[optrp->optr_mandatory ? 1 : 0]) {
        case 2: break;
        case 1:
            if (cmop->cmo_optredeem_fcn) {
                const bool yes = ask_host(cmop, optrp) != 0;
                if (optrp->optr_term_date > 0 && !yes) optrp->optr_term_date = 0;
                if (!yes) return 0;
                if (optrp->optr_term_date > 0 && !take_termination_date(cmop, optrp)) return 0;
            }
            break;
        default: return 0;
        }
    }
    return cm_execute_optredeem(cmop, optrp, before_rules);
}
