/*
** The period loop and one period's payment: cm_payloop pays a prepared
** deal period by period; cm_pay_1_period takes one period through its
** set-up, the collateral intake into the collection account, the payment
** month (bond values, block interest, the payment rules, the tranches)
** and its closing steps.
**
** Built for deals paid from the collateral of their groups, their credit
** enhancements earning, drawn and settled, the collection account, the
** pool cash and the credits reinvested AS_COLLECTION earning at the
** cash-flow reinvestment rate or by the deal's CASHFLOW REINVESTMENT
** AMOUNT formulas, without threaded runs.
*/
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/period/cmopay_credsupp.h"
#include "engine/period/cmopay_dealreset.h"
#include "engine/period/cmopay_expense.h"
#include "engine/period/cmopay_optredeem.h"
#include "engine/period/cmopay_pnote.h"
#include "engine/period/cmopay_holdback.h"
#include "engine/collatrun/cmopmt2pmt.h"
#include "engine/runtime/qelm_types.h"
#include "engine/accounting/cmoacct_period.h"
#include "engine/clock/cmoclock.h"
#include "engine/clock/cmoshare.h"
#include "engine/clock/cmosettle.h"
#include "engine/groups/cmogroup_rates.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/period/cmopay_credit.h"
#include "engine/period/cmopay_period.h"
#include "engine/waterfall/cmorules_run.h"
#include "engine/waterfall/cmorules_bondam.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmodefine.h"
#include "engine/waterfall/cmorules.h"
#include "engine/period/cmopay_classtree.h"
#include "engine/records/classes/cmoclasstree.h"
#include "engine/records/cmotolerance.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/rules/cmopayrule.h"
#include "engine/rules/cmowtr.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/reftab/cmodates_deal.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/runtime/cmothread.h"
#include "engine/symbols/cmosymbl.h"
#include "sys/compdate.h"

namespace {


PAY_RULE *deal_first_rule(CMO *cmop)
{
    auto *l = cmop->cmo_payrule_lists ? (PAYRULE_LIST *)cmop->cmo_payrule_lists[0] : nullptr;
    return l ? l->prl_rules : nullptr;
}

CMO *matriarch(CMO *cmop) { return cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop; }

GROUP *group0(CMO *cmop)
{
    if (!cmop->cmo_vgroupp || cmop->cmo_max_groupno < 0 || !cmop->cmo_vgroupp[0]) {
        cm_group_errdieno(cmop, 0);
        return nullptr;
    }
    return cmop->cmo_vgroupp[0];
}

/* Step 30: every EXPORT #var with a formula stores the formula's value at
** the current period, where an importing deal reads it. */
void export_period_values(CMO *cmop)
{
    const int p = cmop->cmo_curper;
    if (p < 0 || p >= DV_EXPORT_NPER) return;
    for (DEFINEVAR *dvp = cmop->cmo_first_definevarp; dvp; dvp = dvp->dv_next)
        if (dvp->dv_kind == DV_KIND_EXPORT && dvp->dv_formula && dvp->definevar_export_vals)
            dvp->definevar_export_vals[p] = cm_eval_expr(cmop, dvp->dv_formula);
}

double vect_at(const double *v, int p) { return v && p >= 0 ? v[p] : 0.0; }

/* Step 6 of the loop: the progress report after a period; 1 ends the run. */
int report_progress(CMO *cmop)
{
    CMO *m = matriarch(cmop);
    if (!m->cmo_loan_progress_fcn || cmop->cmo_class_pv_mode == 0 || cmop->cmo_include_prepaypenalty <= 3) return 0;
    const int month = cmop->cmo_curper + 1 - cmop->cmo_first_curper;
    auto fcn = (QELM_LOAN_PROGRESS_FCN)m->cmo_loan_progress_fcn;
    CmoCallbackFrame frame(cmop);
    const int r = fcn(cmop->cmo_assoc_qelmp, nullptr, 2, month, cmop->cmo_parent_cmop ? 0 : 1, 1, nullptr, nullptr);
    frame.done();
    return r != 0;
}

/* The host's one-period information callback at one stage of the period
** (1 at its end, 2 before the collateral intake, 4 after it), when its
** stage bit is set and no present-value sub-run is in progress; its
** result, 0 when it is not called. The deal records the date and the stage
** while it runs, for the interface calls the host may make from inside. */
typedef int (*INFO_1PERIOD_FCN)(QELM *qelmp, int64_t date, int period, int month, int stage);

int call_info_1period(CMO *cmop, int stage)
{
    if (!cmop->cmo_info_1period_fcn || !(cmop->cmo_info_1period_flag & stage)) return 0;
    if (cmop->cmo_uses_pv_pool == 2 || cmop->cmo_class_pv_mode == 2) return 0;
    struct Mark {
        CMO *c;
        ~Mark() { c->cmo_info_1period_date = 0, c->cmo_in_info_1period_fcn = 0; }
    } mark{cmop};
    cmop->cmo_info_1period_date = cmop->cmo_curdate;
    cmop->cmo_in_info_1period_fcn = stage;
    const int month = cmop->cmo_curper + 1 - cmop->cmo_first_curper;
    auto fcn = (INFO_1PERIOD_FCN)cmop->cmo_info_1period_fcn;
    CmoCallbackFrame frame(cmop);
    const int r = fcn(cmop->cmo_assoc_qelmp, cmop->cmo_curdate, cmop->cmo_curper, month, stage);
    frame.done();
    return r;
}

/* Step 1 of a period: the period must lie inside the scenario's store. */
void check_curper(CMO *cmop)
{
    if (cmop->cmo_dskio_mode == -3) return;
    const int p = cmop->cmo_curper;
    if (p < 0 || p > cmop->cmo_dskio_nper) {
        char msg[96];
        snprintf(msg, sizeof msg, "CM_PAY_1_PERIOD: Illegal CURPER (%d)", p);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    }
}

bool all_blocks_pay(CMO *cmop);

/* Reinvestment is on for the methods that reinvest for a common number of
** days (5) or for each group's own days (6). */
bool reinvestment_on(const CMO *cmop) { return cmop->cmo_cf_reinvestment_state > 4; }

/* Reinvestment earnings are booked when not negative and not below the
** smallest amount the deal keeps. No deal statement keeps negative
** earnings yet. */
bool earnings_kept(double e) { return e >= 0.0 && std::fabs(e) >= 5e-05; }

/* The amount of the deal's implied waterfall-report action (0 the cash
** into the collection account, 1 its reinvestment income) grows by x at
** the current period, when the deal keeps the report. */
void report_collection_action(CMO *cmop, int action, double x)
{
    if (!cmop->cmo_waterfall_report_enabled) return;
    WTRAP *wp = cm_access_impwtr_action(cmop, action, 0, nullptr);
    if (wp && wp->wtrap_v_amt) wp->wtrap_v_amt[cmop->cmo_curper - cmop->cmo_startper + 1] += x;
}

void book_reinvestment(CMO *cmop, double e)
{
    cmop->cmo_period_cash_earnings += e;
    cmop->cmo_cf_reinv_income += e;
    cmop->cmo_collection_acct += e;
    report_collection_action(cmop, 1, e);
}

/* The deal's CASHFLOW REINVESTMENT AMOUNT formula of the source (0
** COLLECTION, 1 COLLATERAL, 2 CALL) replaces the earnings at the rate. */
bool amount_replaces(CMO *cmop, int source)
{
    return cmop->cmo_has_cf_reinv_amount && cm_override_cf_reinv_amount(cmop, source);
}

/* The group numbers of a ROOTLIST root class's groups: the members of
** the deal's ROOT_LIST group when it lists them, else 1 to the root's
** count of subclasses. */
std::vector<int> root_list_groups(CMO *cmop)
{
    std::vector<int> v;
    const CLASS *root = cmop->cmo_root_classp;
    if (!root) return v;
    const GROUP *rg = cmop->cmo_root_groupp;
    const bool listed = rg && cmop->cmo_root_group_kind == ROOT_GROUP_ROOT_LIST;
    for (int i = 1; i <= root->class_n_subclasses; i++) {
        if (!listed) {
            v.push_back(i);
        } else if (i <= rg->group_nmembers && rg->group_members) {
            v.push_back(rg->group_members[i - 1]);
        } else {
            cm_group_errdieno(cmop, -1);
        }
    }
    return v;
}

bool rootlist_deal(const CMO *cmop) { return cmop->cmo_root_classp && cmop->cmo_root_classp->class_distrib_class == 4; }

/* Step 6, for a deal whose credits reinvest AS_COLLECTION: what the
** AS_COLLECTION amounts of a ROOTLIST deal's groups held earns with the
** collection account (E its earnings); then each such credit's value
** earns at the collection account's rate from start (the deal's
** settlement at the earliest), for the collection account and, with a
** group, for that group and group 0. *balp gets the credits' values. */
void credits_earn_as_collection(CMO *cmop, double r, int64_t start, double *ep, double *balp)
{
    GROUP *g0 = group0(cmop);
    const double acct = cmop->cmo_collection_acct;
    if (rootlist_deal(cmop) && *ep != 0.0 && g0->group_ascoll_bal != 0.0 && acct > 0) {
        const double q = *ep / acct;
        std::vector<int> groups = root_list_groups(cmop);
        groups.insert(groups.begin(), 0);
        for (int g : groups) {
            GROUP *gp = cm_groupp_or_die(cmop, g);
            gp->group_ascoll_earned += q * gp->group_ascoll_bal;
            gp->group_ascoll_bal *= 1.0 + q;
        }
    }
    if (start < cmop->cmo_deal_settle_date) start = cmop->cmo_deal_settle_date;
    if (!(start < cmop->cmo_curdate) || cmop->cmo_ncredits <= 0 || !cmop->cmo_vcredp) return;
    const int n = cm_daycount(cmop->cmo_cf_reinv_daycount, nullptr, cmop->cmo_curper, cmop->cmo_curdate, start);
    for (int c = 0; c < cmop->cmo_ncredits; c++) {
        CREDIT_ENHANCEMENT *credp = cmop->cmo_vcredp[c];
        if (!credp || credp->cred_reinvest_groupno == 0) continue;
        const double b = cmsymbl_credit_val(cmop, credp);
        const double e = cmo_calc_interest(cmop, r, cmop->cmo_cf_reinv_daycount, 0, n, cmop->cmo_curdate,
                                           cmop->cmo_curper, b);
        *balp += b;
        *ep += e;
        credp->cred_ascoll_earned += e;
        /* Without a group (entry -1, or 1 for group 0) the earnings are the collection account's alone. */
        if (credp->cred_reinvest_groupno >= 2) {
            GROUP *gp = cm_groupp_or_die(cmop, credp->cred_reinvest_groupno - 1);
            for (GROUP *p : {gp, g0}) p->group_ascoll_bal += e, p->group_ascoll_earned += e;
        }
    }
}

/* Step 6: the collection account earns at the cash-flow reinvestment rate
** for the days since one month back (no deal statement sets a later cash
** start date yet), with what credits reinvested AS_COLLECTION earn. The
** rate is kept as the reinvestment rate of the groups' cash. */
void collection_account_earnings(CMO *cmop)
{
    double d = 0.0;
    const double r = cm_get_cashflow_reinv_rate(cmop, &d);
    if (amount_replaces(cmop, 0) || r == 0.0) return;
    cmop->cmo_reinv_rate = r;
    const int64_t start = addmo_yyyymmdd(cmop->cmo_curdate, -1);
    double e = 0.0, credits = 0.0;
    if (start < cmop->cmo_curdate) {
        const int n = cm_daycount(cmop->cmo_cf_reinv_daycount, nullptr, cmop->cmo_curper, cmop->cmo_curdate, start);
        if (cmop->cmo_collection_acct > 0)
            e = cmo_calc_interest(cmop, r, cmop->cmo_cf_reinv_daycount, 0, n, cmop->cmo_curdate, cmop->cmo_curper,
                                  cmop->cmo_collection_acct);
    }
    if (cmop->cmo_credit_reinvest_collected) credits_earn_as_collection(cmop, r, start, &e, &credits);
    if (!earnings_kept(e)) return;
    book_reinvestment(cmop, e);
    if (!cm_payrule_tracing(cmop)) return;
    if (credits > 0)
        cm_dbg_printf(cmop,
                      "\niiii  Collection acct earns at %.3f%%/yr on (bal of $%.2f + ECE REINVEST AS_COLLECTION bal of $%.2f) "
                      "= $ %.2f\n      Balance now $ %.2f\n",
                      r, cmop->cmo_collection_acct - e, credits, e, cmop->cmo_collection_acct);
    else
        cm_dbg_printf(cmop, "\niiii  Collection acct earns at %.3f%%/yr on bal of $%.2f  = $ %.2f\n      Balance now $ %.2f\n",
                      r, cmop->cmo_collection_acct - e, e, cmop->cmo_collection_acct);
}

/* Step 10: the period's pool cash earns from its arrival to the deal's pay
** date, for at most what the collection account holds. */
void pool_cash_reinvestment(CMO *cmop, double cash)
{
    const double a = std::max(0.0, std::min(cash, cmop->cmo_collection_acct));
    if (amount_replaces(cmop, 1)) return;
    const double c = vect_at(group0(cmop)->group_mb.mb_vcashflow, cmop->cmo_collatper);
    if (!(c > 0.0)) return;
    double d = 0.0;
    cm_get_cashflow_reinv_rate(cmop, &d);
    double r;
    if (cmop->cmo_cf_reinvestment_state == 5) {
        /* The deal's CF_REINV_NDAYS (kept as n + 1), else the days all its pools share. */
        const int days = cmop->cmo_cf_reinv_ndays >= 1 ? cmop->cmo_cf_reinv_ndays - 1
                                                       : cmop->cmo_mpip ? (int)cmop->cmo_mpip->pi_reinv_days : 0;
        r = days * c * d;
    } else {
        /* Each pool's cash waits its own days: group 0 sums cash times days. */
        r = d * vect_at(group0(cmop)->group_vreinv_days, cmop->cmo_collatper);
    }
    if (a != c) r *= a / c;
    if (!earnings_kept(r)) return;
    book_reinvestment(cmop, r);
    if (cm_payrule_tracing(cmop)) {
        const double denom =
            cmo_daycount_denom(cmop, cmop->cmo_cf_reinv_daycount, nullptr, cmop->cmo_curper, cmop->cmo_curdate, 30);
        const double ad = a * d;
        cm_dbg_printf(cmop, "\niiii  Pool CFs $%.2f earns @ %.3f%%/yr for %.0f days = $ %.2f\n      Collection acct now holds $ %.2f",
                      a, d * 100.0 * denom, std::fabs(ad) < 5e-05 ? 0.0 : r / ad, r, cmop->cmo_collection_acct);
    }
}

/* Step 11: group 0 holds the deal's reinvestment income and earnings; the
** other groups take theirs from the ratios to the cash that is not
** reinvestment income, when they first read their cash. The groups of a
** ROOTLIST deal take theirs now, from ratios that leave out what group 0's
** AS_COLLECTION amounts hold and earned: a group's income share is what it
** held so far plus its share of this period's earnings. */
void group_reinvestment_shares(CMO *cmop)
{
    GROUP *g0 = group0(cmop);
    const double income = cmop->cmo_cf_reinv_income, earned = cmop->cmo_period_cash_earnings;
    g0->group_reinv_income = income;
    g0->group_reinv_income_alt = earned;
    const double x = cmop->cmo_collection_acct - income;
    if (rootlist_deal(cmop)) {
        const std::vector<int> groups = root_list_groups(cmop);
        if (x > 0) {
            cmop->cmo_reinv_factor = (income - g0->group_ascoll_bal) / x;
            cmop->cmo_reinv_factor_alt = (earned - g0->group_ascoll_earned) / x;
            for (int g : groups) {
                GROUP *gp = cm_groupp_or_die(cmop, g);
                const double held = gp->group_reinv_income;
                gp->group_reinv_income = gp->group_reinv_income_alt = 0.0;
                cm_grp_cash(cmop, g, nullptr);
                gp->group_reinv_income = held + gp->group_reinv_income_alt;
                if (gp->group_reinv_income == 0.0) gp->group_reinv_income = 1e-20;
            }
        } else if (g0->group_ascoll_earned > 0) {
            for (int g : groups) {
                GROUP *gp = cm_groupp_or_die(cmop, g);
                gp->group_reinv_income += gp->group_ascoll_earned;
                gp->group_reinv_income_alt += gp->group_ascoll_earned;
            }
        }
    }
    cmop->cmo_reinv_factor = x > 0 ? income / x : 0.0;
    cmop->cmo_reinv_factor_alt = x > 0 ? earned / x : 0.0;
}

/* The collection account and the collateral intake. */
void collect_collateral(CMO *cmop)
{
    GROUP *g0 = group0(cmop);
    /* 1: the amounts of earlier periods treated by the deal's methods. */
    if (cm_bondam_rules_apply(cmop)) cm_handle_bondam_rules(cmop, 2);
    /* 2: what the account holds when the run starts is the report's first cash. */
    if (cmop->cmo_curper == cmop->cmo_first_curper && cmop->cmo_collection_acct > 0)
        report_collection_action(cmop, 0, cmop->cmo_collection_acct);
    /* 3, 4: no group interest shortfalls; the shifting-interest state is
    ** recomputed from the collateral accessors. */
    /* 5: the report-file line. */
    cm_period_report_line(cmop);
    /* 6: collection-account earnings, only with reinvestment on. */
    if (reinvestment_on(cmop)) collection_account_earnings(cmop);
    /* 7: credit accounts. */
    if (cmop->cmo_ncredits > 0) cm_credit_accounts_earn(cmop);
    /* 8. */
    cm_pay_credit_on_collat(cmop);
    cm_calc_coll_masttrust_addl_fee(cmop, 0);
    if (cmop->cmo_has_account_holdbacks) cm_handle_account_holdbacks(cmop);
    /* 9: the period's collateral cash. */
    const double cash = vect_at(g0->group_mb.mb_vcashflow, cmop->cmo_collatper);
    cmop->cmo_collection_acct += cash;
    cmop->cmo_coll_cash = cash;
    report_collection_action(cmop, 0, cash);
    /* 10. */
    if (reinvestment_on(cmop)) pool_cash_reinvestment(cmop, cash);
    /* 11. */
    group_reinvestment_shares(cmop);
    /* 12. */
    cmop->cmo_collection_after_intake = cmop->cmo_collection_acct;
    /* 13: a deal that models losses gives its groups the period's loan
    ** status once the collateral is in. */
    if (cmop->cmo_has_loss_model) cm_update_group_loanstat(cmop);
}

/* One pass over the deal's optional redemptions, before the rules or after
** them; 1 when the period is the run's last, *jumpp (before the rules)
** when the period goes straight to the closing pass. */
int optredeem_pass(CMO *cmop, int before_rules, bool *jumpp)
{
    int last = 0;
    for (OPTREDEEM *optrp = cmop->cmo_first_optrp; optrp; optrp = optrp->optr_next) {
        const int r = cm_maybe_execute_optredeem(cmop, optrp, before_rules);
        if (r == 0) continue;
        last = 1;
        if (cmop->cmo_optr_state == 0) {
            if (jumpp) *jumpp = true;
            break;
        }
        if (r == 1) cmop->cmo_optr_state |= 8;
        if ((cmop->cmo_optr_state & 10) != 2) {
            if (jumpp) *jumpp = true;
            break;
        }
    }
    return last;
}

/* The first redemption check, before the rules; a deal redeemed in this
** period has every block accrue from the period's own start. */
int first_optredeem_check(CMO *cmop, bool *jumpp)
{
    const int before = cmop->cmo_optredeem_per;
    const int last = optredeem_pass(cmop, 1, jumpp);
    if (cmop->cmo_optredeem_per == cmop->cmo_curper && before != cmop->cmo_curper) {
        if (all_blocks_pay(cmop))
            for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next) cmo_init_block_ndays_accrue_int(cmop, bp, 1);
        /* The redemption pays out every holdback: what that releases into
        ** group 0's collateral cash joins the collection account. */
        if (cmop->cmo_has_account_holdbacks) {
            const double *cf = group0(cmop)->group_mb.mb_vcashflow;
            const double was = vect_at(cf, cmop->cmo_collatper);
            cm_cleanup_release_account_holdbacks(cmop);
            const double released = vect_at(cf, cmop->cmo_collatper) - was;
            cmop->cmo_collection_acct += released;
            cmop->cmo_coll_cash += released;
            report_collection_action(cmop, 0, released);
            cmop->cmo_collection_after_intake = cmop->cmo_collection_acct;
        }
    }
    return last;
}

/* Steps 2 to 5 of a payment month: COLL_BV, COLL_PREV_BV and BOND_VALUE. */
void settle_bond_value(CMO *cmop)
{
    GROUP *g0 = group0(cmop);
    const double *bv = g0->group_vbondvals;
    const int k = cmop->cmo_collatper;
    cmop->cmo_coll_bv = vect_at(bv, k);
    /* The collateral period of the previous payrule period: one back for a
    ** monthly deal, else back to the last payrule period, at most the
    ** frequency. */
    const DEALCLOCK *clockp = cm_get_deal_clock_info(cmop, cmop->cmo_curper);
    const int freq = std::max(cmop->cmo_payrule_freq_mos, clockp ? clockp->dealclock_payfreq : 0);
    int back = 1;
    if (freq > 1)
        while (back < freq && !cm_is_payrule_per(cmop, cmop->cmo_curper - back, nullptr)) back++;
    const int prev = k - back;
    cmop->cmo_coll_prev_bv = prev < 0 ? cmop->cmo_prev_coll_bv : vect_at(bv, prev) - cmop->cmo_bv_reserve;
    double bond_value = cmop->cmo_coll_prev_bv - cmop->cmo_coll_bv;
    const double old_reserve = cmop->cmo_bv_reserve;
    cmop->cmo_collection_acct -= old_reserve;
    cmop->cmo_bv_reserve = 0;
    if (bond_value < 0) {
        cmop->cmo_bv_reserve = -bond_value < old_reserve ? -bond_value : old_reserve;
        cmop->cmo_collection_acct += cmop->cmo_bv_reserve;
        bond_value = 0;
    }
    cmop->cmo_bond_value = bond_value;
    cmop->cmo_prev_coll_bv = cmop->cmo_coll_bv;
}

/* The deal's classes form a tree: a root class, or the roots the class
** tree's validation lists (ROOT, then the COMBINE_CLASSES roots). */
bool has_class_tree(const CMO *cmop)
{
    return cmop->cmo_root_classp || (cmop->cmo_n_class_tree_roots > 0 && cmop->cmo_class_tree_roots);
}

/* NEGAM a leaf class was given and did not pass on to its blocks. */
void check_class_negam(CMO *cmop)
{
    const int level = cmop->cmo_parent_dealrefp ? CM_ERRLEVEL_EXTENDED : CM_ERRLEVEL_MODERATE;
    if (cmop->cmo_deal_paid_down_date > 0 || !(cmop->cmo_deal_curbal >= ACCT_BAL_ZERO) ||
        cm_cmoerrp(cmop)->cmoerr_errchk_level < level)
        return;
    TOLERANCE *tp = cmop->cmo_tolerance[TOL_NEGAM];
    const double limit = (tp ? cm_tolerance_val(cmop, tp) : 0.0) + 1.0;
    CmoQuiet quiet(cmop);
    for (CLASS *cp = cmop->cmo_first_classp; cp; cp = cp->class_nextp) {
        if (cp->class_n_subclasses > 0 || cp->class_pseudo_kind) continue;
        if (!(cp->class_negam_avail > limit)) continue;
        char msg[512];
        snprintf(msg, sizeof msg, "Deal %.200s class %s has $%.2f of NEGAM left undistributed on %ld",
                 cmop->cmo_dealname ? cmop->cmo_dealname : "", cm_longname(cp->class_name), cp->class_negam_avail,
                 (long)cmop->cmo_curdate);
        cm_errdie(cmop, level, nullptr, msg, "", "");
    }
}

/* After the payment rules: the period's shortfalls booked class by class,
** the trees refreshed with them, and the checks of the trees. */
void close_class_trees(CMO *cmop)
{
    for (int r = 0; r < cmop->cmo_n_class_tree_roots && cmop->cmo_class_tree_roots; r++)
        if (cmop->cmo_class_tree_roots[r]) calc_shortfalls_tree(cmop, cmop->cmo_class_tree_roots[r]);
    for (CLASS *cp = cmop->cmo_first_classp; cp; cp = cp->class_nextp)
        if (cp->class_n_subclasses == 0 && cp->class_pseudo_kind && cp->class_pseudo_kind != 2)
            calc_shortfalls_class(cmop, cp, 1);
    cm_refresh_class_trees(cmop, 0, 0x22);
    /* With losses, interest shortfalls and writedowns that together stay
    ** below the WATERFALL_CASH_ROUNDING tolerance are cash rounding: they
    ** become interest and principal paid. */
    if (cmop->cmo_has_loss_model && cm_deal_tolerance_val(cmop, TOL_WATERFALL_CASH_ROUNDING) > 0)
        cm_possible_rounding_shortfalls(cmop);
    check_class_negam(cmop);
    cm_validate_combine_class_bal(cmop, 0);
}

/* Part of a period that is a payment month; 1 when it is the last. */
int pay_payment_month(CMO *cmop)
{
    /* Expenses of the oldest form are paid first. */
    for (EXPENSE *expp = cmop->cmo_first_expp; expp; expp = expp->exp_next)
        if (expp->exp_payby == 92) pay_expense(cmop, expp, 1);
    settle_bond_value(cmop);
    /* 6. */
    cm_payment_month_heading(cmop);
    cmop->cmo_coll_bv_updated = 1;
    /* 8: block interest before the rules. */
    pay_blocks_int(cmop, 0);
    if (has_class_tree(cmop)) cm_shortfalls_earnint(cmop);
    /* Expenses paid by the rules are only computed here; the others are paid. */
    for (EXPENSE *expp = cmop->cmo_first_expp; expp; expp = expp->exp_next)
        if (expp->exp_payby <= 3) pay_expense(cmop, expp, expp->exp_payby == 1 || expp->exp_payby == 3);
    /* 11: BOND_VALUE above the cash on hand is traced; it is not cut to the
    ** cash, so the distributions may leave a negative residual. */
    if (cmop->cmo_bond_value > cmop->cmo_collection_acct + 0.01 && cm_payrule_tracing(cmop))
        cm_dbg_printf(cmop,
                      "\n      The $ %.2f of available Cash can't cover the collateral BV!\n      There is a $ %.2f "
                      "Cash shortfall!\n      Collateral BV %s",
                      cmop->cmo_collection_acct, cmop->cmo_bond_value - cmop->cmo_collection_acct,
                      "may cause negative residual!!");
    /* 12: the crossover test. */
    if (cmop->cmo_crossover_when && cmop->cmo_crossover_date == 0 && cmop->cmo_deal_curbal > 1.0) {
        const char *label = cmop->cmo_eval_label;
        cmop->cmo_eval_label = "IAC";
        double v = 0;
        cm_run_trapped(
            cmop, [&] { v = cm_eval_expr(cmop, cmop->cmo_crossover_when); }, [&] { cmop->cmo_eval_label = label; });
        cmop->cmo_eval_label = label;
        if (v != 0) cm_signal_crossover(cmop);
    }
    /* 14: the payment rules pay from BOND_VALUE (and ACCRUAL) funds; a deal
    ** without payment rules pays its blocks' interest only. */
    cmop->cmo_bv_funds = cmop->cmo_bond_value;
    pay_block_princ(cmop, 1, nullptr, deal_first_rule(cmop));
    /* 15: the losses are written down before the classes take the
    ** period's shortfalls, so the writedowns are among them. */
    if (cmop->cmo_has_loss_model) cm_writedown_losses(cmop, 1);
    /* 16: blocks whose balance fell between their interest dates. */
    cm_calc_pb_optimal_intpay_on_reduced_bal(cmop);
    /* 17. */
    if (has_class_tree(cmop)) close_class_trees(cmop);
    if (cmop->cmo_ncredits > 0) {
        cm_pay_rounding_credits(cmop);
        cm_close_credits_period(cmop);
        for (int c = 0; c < cmop->cmo_ncredits && cmop->cmo_vcredp; c++)
            if (CREDIT_ENHANCEMENT *credp = cmop->cmo_vcredp[c]) credp->cred_ascoll_earned = 0;
    }
    /* 20: the hedge legs carry what is still due. */
    for (HEDGE *hp = cmop->cmo_first_hedgep; hp; hp = hp->hedge_next) cm_calc_hedge_shortfall(cmop, hp);
    /* The host's reset forecast of the period. */
    if (cmop->cmo_first_drfp) cm_handle_possible_deal_reset(cmop);
    /* 22: a deal paid off in this period ends with it, and without a
    ** redemption state the steps below are not made: the period's
    ** reinvestment income and held cash stay as the period left them. With
    ** a state, a collateral payoff (1) marks the redemption executed (bit
    ** 8), and only a state whose bits 2 and 8 are then exactly 2 still runs
    ** the steps below. */
    const int r = pay_tranches(cmop);
    if (r != 0) {
        if (cmop->cmo_optr_state == 0) return 1;
        if (r == 1) cmop->cmo_optr_state |= 8;
        if ((cmop->cmo_optr_state & 10) != 2) return 1;
    }
    /* 23: a whole-loan deal's balance still matches its collateral. */
    if (cmop->cmo_wl_bal_check) cm_check_wl_bals(cmop);
    /* 24: the groups' shares of the reinvestment income are spent. */
    if (cmop->cmo_cf_reinv_income != 0) {
        for (int g = 0; g <= cmop->cmo_max_groupno && cmop->cmo_vgroupp; g++)
            if (GROUP *gp = cmop->cmo_vgroupp[g]) gp->group_reinv_income = 0, gp->group_ascoll_bal = 0;
        cmop->cmo_cf_reinv_income = 0;
    }
    cmop->cmo_paid_back_period = 0;
    /* 25: cash that purchases held back (RBC_HOLD) returns to the collection account. */
    if (cmop->cmo_buy_collat_held_flag) {
        cmop->cmo_collection_acct += cmop->cmo_buy_collat_held;
        cmop->cmo_buy_collat_held = 0;
    }
    return r != 0;
}

/* Every block pays this period: the deal is paid down, terminates or is
** redeemed in it. */
bool all_blocks_pay(CMO *cmop)
{
    const int64_t dpd = cmop->cmo_deal_paid_down_date;
    if (dpd && (dpd == 99999999 || cm_curper_to_deal_paydate(cmop, cmop->cmo_curper) >= dpd)) return true;
    if (cmop->cmo_curper == cmop->cmo_deal_terminate_curper) return true;
    return cmop->cmo_curper == cmop->cmo_optredeem_per && (cmop->cmo_optredeem_flags & 1);
}

/* A month without a payment of a deal with its own rules for such months
** (PAYRULE_SECTION_NON_PAYMONTH): block interest only when every block
** pays, the section's rules, the losses and the class trees' shortfalls. */
void pay_non_payment_section(CMO *cmop)
{
    cm_payrule_tracing(cmop);
    if (all_blocks_pay(cmop)) {
        pay_blocks_int(cmop, 1);
        if (has_class_tree(cmop)) {
            cm_shortfalls_earnint(cmop);
            cm_refresh_class_trees(cmop, 0, 0x20);
        }
    }
    pay_block_princ(cmop, 1, cmop->cmo_non_paymonth_section, deal_first_rule(cmop));
    if (cmop->cmo_has_loss_model) cm_writedown_losses(cmop, 0);
    cm_calc_pb_optimal_intpay_on_reduced_bal(cmop);
    if (has_class_tree(cmop)) {
        for (int r = 0; r < cmop->cmo_n_class_tree_roots && cmop->cmo_class_tree_roots; r++)
            if (cmop->cmo_class_tree_roots[r]) calc_shortfalls_tree(cmop, cmop->cmo_class_tree_roots[r]);
        for (CLASS *cp = cmop->cmo_first_classp; cp; cp = cp->class_nextp)
            if (cp->class_n_subclasses == 0 && cp->class_pseudo_kind && cp->class_pseudo_kind != 2)
                calc_shortfalls_class(cmop, cp, 1);
        cm_refresh_class_trees(cmop, 0, 0x22);
    }
}

/* Part of a period that is not a payment month: the bond values of the
** last payment month stay in force, nothing is paid by the rules, and the
** tranches record the period. */
void pay_non_payment_month(CMO *cmop)
{
    cm_non_payment_month_heading(cmop);
    cmop->cmo_coll_bv_updated = 1;
    /* Monthly expenses fall due (and those paid from the collection are
    ** paid); the others only accrue until the next payment month. */
    for (EXPENSE *expp = cmop->cmo_first_expp; expp; expp = expp->exp_next) {
        if (expp->exp_payby == 2 || expp->exp_payby == 3) pay_expense(cmop, expp, expp->exp_payby == 3);
        else cm_calc_expense(cmop, expp);
    }
    if (cmop->cmo_non_paymonth_section) {
        pay_non_payment_section(cmop);
    } else {
        cm_calc_support_info(cmop);
    }
    /* The closing steps every period shares with the payment month. */
    if (cmop->cmo_rolling_irrbal) cm_check_irrbal_resets(cmop);
    for (HEDGE *hp = cmop->cmo_first_hedgep; hp; hp = hp->hedge_next) cm_calc_hedge_shortfall(cmop, hp);
    if (cmop->cmo_first_drfp) cm_handle_possible_deal_reset(cmop);
    pay_tranches(cmop);
}

} // namespace

int get_collatper(CMO *cmop)
{
    const int k = cmop->cmo_curper + 1 - cmop->cmo_first_curper;
    cmop->cmo_collatper = k;
    cmop->cmo_collat_per = k;
    /* A payment-to-payment run produces the collateral period now. */
    if (cmop->cmo_pmt_to_pmt_prepay_fcn) cm_pmt_to_pmt_collat_cf(cmop);
    /* The groups' running loss totals take in the new period: an override
    ** the formulas set for the period before becomes the group's loss
    ** total, then the period's losses, liquidations and defaults are added.
    ** Every deal keeps these totals (DELINQ_LOSS_ACCUM and the COLL
    ** accumulations read them). A thaw puts the groups back as they were
    ** before this call, so a period run again is counted once. */
    for (int g = 0; cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno; g++) {
        GROUP *gp = cmop->cmo_vgroupp[g];
        if (!gp) continue;
        double ovr = 0.0;
        if (cm_coll_loss_accum_override(cmop, gp, &ovr, k - 1)) gp->group_delinq_loss_accum = ovr;
        cm_update_group_delinq_accum_etc(cmop, gp, 0);
        /* The CASH pools' cash of the new period is collected afresh. */
        if (gp->group_cash_vect && k >= 0 && k < GROUP_CASH_VECT_N) gp->group_cash_vect[k] = 0.0;
    }
    return k;
}

int cm_override_cf_reinv_amount(CMO *cmop, int source)
{
    static const char *const names[3] = {"COLLECTION", "COLLATERAL", "CALL"};
    if (source < 0 || source > 2 || !cmop->cmo_cf_reinv_amounts[source]) return 0;
    /* Only a month with a payment reinvests; the others take nothing at the rate either. */
    if (!cm_is_payrule_per(cmop, cmop->cmo_curper, nullptr)) return 1;
    const double a = cm_eval_expr(cmop, cmop->cmo_cf_reinv_amounts[source]);
    if (!earnings_kept(a)) return 1;
    book_reinvestment(cmop, a);
    if (cm_payrule_tracing(cmop))
        cm_dbg_printf(cmop, "\niiii  Cashflow Reinvestment AMOUNT %s from formula = $ %.2f\n      Collection acct now holds $ %.2f",
                      names[source], a, cmop->cmo_collection_acct);
    return 1;
}

void cm_signal_crossover(CMO *cmop)
{
    if (cmop->cmo_crossover_date > 0 || cmop->cmo_deal_curbal < 1.0) return;
    cmop->cmo_crossover_date = cmop->cmo_curdate;
    if (cmop->cmo_crossover_nocheck) return;
    if (cm_payrule_tracing(cmop)) {
        cm_dbg_printf(cmop, "\nwlwl  CROSSOVER Date = %ld", (long)cmop->cmo_crossover_date);
    }
    CMOERR *errp = cm_cmoerrp(cmop);
    if (errp->cmoerr_errchk_level <= 9) return;
    /* A crossover without losses means the deal and collateral sizes do not agree. */
    CmoQuiet quiet(cmop);
    errp->cmoerr_bracket_count++;
    cm_run_trapped(
        cmop,
        [&] {
            test_whole_loan_if_xxxx(cmop, "Crossover Date occurs with no losses. Check original deal/collat sizes.", 3,
                                    1);
        },
        [&] { errp->cmoerr_bracket_count--; });
    errp->cmoerr_bracket_count--;
}

int cm_pay_1_period(CMO *cmop)
{
    /* The PNOTE groups' flows of the period count as in only until it ends. */
    struct PnoteFlowsOfPeriod {
        CMO *cmop;
        ~PnoteFlowsOfPeriod() { cmop->cmo_pnote_cfs_updated = 0; }
    } pnote_flows{cmop};
    /* 1. */
    check_curper(cmop);
    /* 2 to 4. */
    cm_init_block_flags(cmop);
    /* 3: no block keeps a lagged balance yet. */
    cmop->cmo_period_cash_earnings = 0;
    cmop->cmo_coll_bv_updated = 0;
    cmop->cmo_paid_back_period = 0;
    /* What purchases bought and held back is counted afresh each period. */
    cmop->cmo_buy_collat_totals[0] = 0;
    cmop->cmo_buy_collat_held = 0;
    /* A deal whose rules allocate EXCESS_SUB_AMT collects it again this period. */
    if (cmop->cmo_excess_sub_state != 0) cmop->cmo_excess_sub_state = 1;
    /* 6 to 8. */
    cm_reset_triggers_curper(cmop, 0, nullptr);
    if (!cmop->cmo_collat_only_run) cm_refresh_class_trees(cmop, 0, 8);
    /* 9: a deal retired by its DEAL_PAID_DOWN update date pays nothing. */
    if (cmop->cmo_paid_down_cdu_date > 0 && cmop->cmo_paid_down_cdu_date <= cmop->cmo_latest_cdu_date) return 1;
    /* 10: the host is not told about a period the clean-up-call holdback keeps. */
    bool holdback_period = false;
    if (cmop->cmo_ccp_holdbackp && cm_handle_ccp_holdback(cmop, 3, nullptr) == 2) holdback_period = true;
    /* 12. */
    const int pv_frozen = cm_freeze_for_class_pvcfs(cmop);
    /* 13: a redemption waiting for its termination date may end the deal now. */
    cm_optr_note_pending_termination(cmop);
    /* 14. */
    cmop->cmo_last_started_per = cmop->cmo_curper;
    get_collatper(cmop);
    cmop->cmo_period_collat_bal = cm_coll_bal_lagmon(cmop, 0, 0);
    /* 15. */
    if (pv_frozen) cm_calc_class_pvcfs(cmop);
    /* 16. */
    if (cmop->cmo_has_group_addlcfs) cm_handle_group_addlcfs_all(cmop);
    /* 17: a deal redeemed in an earlier period pays nothing more. */
    if (const int st = cmop->cmo_optr_state; st != 0) {
        const int r = cmop->cmo_curper >= cmop->cmo_last_curper ? 1 : 0;
        if ((st & 8) || (st & 6) == 4) return r;
    }
    /* 19. */
    cm_set_blocks_stages_and_intpay_when(cmop, 0);
    /* 20: an overdrawn principal account is paid back from the period's principal first. */
    cm_pay_back_due(cmop);
    /* 21. */
    if (!holdback_period) call_info_1period(cmop, 2);
    int last = 0;
    if (cmop->cmo_collat_only_run) {
        /* 22. */
        pay_tranches(cmop);
        last = cmop->cmo_curper >= cmop->cmo_last_curper;
    } else {
        /* 23. */
        collect_collateral(cmop);
        bool jump = false;
        if (cmop->cmo_first_optrp) last = first_optredeem_check(cmop, &jump);
        /* The CALL amount formula reinvests once the redemptions are known,
        ** unless a redemption took the period to its closing pass. */
        if (!jump && reinvestment_on(cmop) && cmop->cmo_has_cf_reinv_amount) cm_override_cf_reinv_amount(cmop, 2);
        /* The period's ledger transfer target falls due before the host hears of the intake. */
        if (cmop->cmo_ledger_xferp) cm_handle_ledger_xfer_fcast(cmop, 2);
        if (!holdback_period) call_info_1period(cmop, 4);
        /* 25. */
        if (!jump) {
            int paid_last = 0;
            if (cm_is_payrule_per(cmop, cmop->cmo_curper, nullptr)) {
                paid_last = pay_payment_month(cmop);
            } else {
                pay_non_payment_month(cmop);
            }
            last |= paid_last;
        }
        /* 25a: the redemptions after the rules. */
        if (cmop->cmo_first_optrp && optredeem_pass(cmop, 0, nullptr)) last = 1;
        if (cmop->cmo_curper >= cmop->cmo_last_curper) last = 1;
    }
    /* 26. */
    cm_eval_triggers_of_period(cmop);
    /* 27: the rules of the LAST_PAYRULES section close a payment month. */
    if (cmop->cmo_last_payrules_section && !cmop->cmo_collat_only_run &&
        cm_is_payrule_per(cmop, cmop->cmo_curper, nullptr)) {
        if (cm_payrule_tracing(cmop))
            cm_dbg_printf(cmop, "\n\n---- Starting LAST_PAYRULES: \"%s\" ------\n", cmop->cmo_last_payrules_section);
        pay_block_princ(cmop, 0, cmop->cmo_last_payrules_section, deal_first_rule(cmop));
        pay_tranches(cmop);
    }
    /* 28: exchanges. The first period run at the deal's opening settles
    ** the blocks' coupons; later periods check the declared exchanges when
    ** the deal asks for it and its groups compute their flows. */
    if (cmop->cmo_first_period_run)
        cm_recalc_coupons_info(cmop, 1);
    else if (cmop->cmo_do_exchange_qa && group0(cmop)->group_skip_calc != 2)
        cm_check_exchange_cf(cmop);
    /* 29: PNOTE groups whose notes are all tied to tranches take their
    ** tranches' flows. */
    if (cmop->cmo_has_linked_pnote_groups) cm_update_pnote_group_cfs(cmop);
    /* 30: a deal whose EXPORT #vars another deal imports records each
    ** formula's value of the period for it. */
    if (cmop->cmo_export_state == 2 || cmop->cmo_export_state == 3) export_period_values(cmop);
    /* 31: what the period's rules did not transfer stays due. */
    if (cmop->cmo_ledger_xferp) cm_handle_ledger_xfer_fcast(cmop, 4);
    /* 32: the clean-up-call holdback may end the run, or release the period. */
    if (cmop->cmo_ccp_holdbackp) {
        const int h = cm_handle_ccp_holdback(cmop, 4, nullptr);
        if (h == 1) return 1;
        if (h == 3) holdback_period = false;
    }
    /* 33: the host may end the run here. */
    const int r = holdback_period ? 0 : call_info_1period(cmop, 1);
    if (r == 1) return 1;
    if (r != 0)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "CM_PAY_1_PERIOD: User's qelm_info_1period_fcn returned unknown value.",
                  "", "");
    /* A block that had its interest of the period worked out on its
    ** interest date has its last interest pay date moved to that date, once
    ** everything of the period that counts from the previous one is done:
    ** its next accrual, and the interest on principal it is paid before its
    ** next interest date, count from there. */
    for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next) {
        if (bp->pb_intdue_per != cmop->cmo_curper || bp->pb_assoc_groups_paiddown == 2) continue;
        if (bp->pb_paydate / 100 != cmop->cmo_curdate / 100 || !cm_block_pays_this_period(cmop, bp)) continue;
        bp->pb_last_intpay_date = bp->pb_paydate;
    }
    /* 34: the balances roll for the next period. */
    if (!last) {
        for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next) bp->pb_start_bal = bp->pb_balance;
        cm_refresh_class_trees(cmop, 0, 2);
    }
    return last;
}

void cm_payloop(CMO *cmop, int flag)
{
    /* A run that stops with an error does not reach its close: the blocks'
    ** moved interest dates and accrued amounts go back here, so that what
    ** reads them after the failed run reads the update's. */
    try {
        cm_payinit(cmop, flag);
        /* A collar analysis tests its collars from the run's first period, or
        ** from the base update's month when the deal's update lies before it. */
        int collar_start = cmop->cmo_curper;
        if (cmop->cmo_n_collar_blocks > 0 && cmop->cmo_cdu_months_after_base < 0)
            collar_start += -cmop->cmo_cdu_months_after_base;
        cm_date1(cmop);
        if (cmop->cmo_first_curper <= cmop->cmo_last_curper) {
            for (;;) {
                if (cm_pay_1_period(cmop)) break;
                if (report_progress(cmop)) break; /* no deal record is a worker's copy yet */
                if (cmop->cmo_n_collar_blocks > 0) {
                    /* A collar broken before the start of the test is forgotten. */
                    if (collar_start > cmop->cmo_curper) cmop->cmo_collar_failed = 0;
                    else if (cmop->cmo_collar_failed) break;
                }
                cm_next_month(cmop);
                if (cmop->cmo_curper > cmop->cmo_last_curper) break;
            }
        }
    } catch (...) {
        cm_put_back_block_update_values(cmop);
        throw;
    }
    cm_close_all_debug_files(cmop);
}

