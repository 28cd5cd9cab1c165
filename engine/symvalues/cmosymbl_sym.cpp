/*
** The deal-symbol callback cmo_eval_symnames: the mode word (balance-order
** pass, assignment, writing), the constant-expression check, the near-zero
** rule, the collateral-use marker, the main-deal redirect of pool-worker
** copies, and the symbols that read the deal record, the deal clock and the
** constants deal formulas compare with. Symbols read through services not
** built yet (credit-enhancement values, shifting interest, the cash-flow
** reinvestment rate, the values of a loan) raise through those services'
** own placeholders.
*/
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/clock/cmoclock.h"
#include "engine/groups/cmogroup_rates.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/records/groups/cmogroup_passthru.h"
#include "engine/load/cmoinfo.h"
#include "engine/period/cmopay_period.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/groups/cmogrouptree.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/reftab/cmodates_deal.h"
#include "engine/runtime/cmoutil.h"
#include "engine/lang/cmopars.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "formula/parseval_int.h"
#include "sys/compdate.h"

namespace {

// The parser keeps the deal as the system pointer of the expression, so the callback needs no deal
// argument of its own.
CMO *host_of(void *hostp) { return (CMO *)parseval_ufcn_sysp((EXPR)hostp); }

// The numbers index lcl_symnames and must stay in step with it. The gaps 19, 21 to 23, 25 to 27
// and 29 to 31 are the symbols that always_zero answers for.
enum Sym {
    S_DBAL = 0, S_ORIG_DBAL = 1, S_COLL_BV = 2, S_BOND_VALUE = 3, S_ACCRUAL = 4, S_SPREAD = 5, S_PDA = 6,
    S_CONSTRAINED = 7, S_CURDATE = 8, S_COLLECTION = 9, S_COLL_NETRATE = 10, S_COLL_GROSSRATE = 11,
    S_COLL_NETMARGIN = 12, S_COLL_GROSSMARGIN = 13, S_EXCESS_INT_RATE = 14, S_EXCESS_INT_AMT = 15,
    S_VERY_OLD_EXPENSE = 16, S_SUPPORTED_DBAL = 17, S_ORIG_SUPPORTED_DBAL = 18, S_DELINQ_LOSS_ACCUM = 20,
    S_HAZARD_LOSS_ACCUM = 24, S_BANKRUPT_LOSS_ACCUM = 28, S_FRAUD_LOSS_ACCUM = 32, S_DBAL_PCT = 33, S_CURMONTH = 34,
    S_CREDIT_ENHANCEMENT = 35, S_CROSSOVER_DATE = 36, S_DEAL_AT_PRICING = 37, S_COLL_PREV_BV = 38, S_SHIFT = 39,
    S_SHIFTR = 40, S_PASS_THRU_RATE = 41, S_MASTER_SERV_RATE = 42, S_MASTER_SERV_AMT = 43, S_COLL_MIN_RATE = 44,
    S_EXCESS_SUB_AMT = 45, S_COLL_NETRATE_MTGDUE = 46, S_DEAL_PURE_IO = 47, S_DEAL_NAME = 48, S_SCENARIO = 49,
    S_SETTLE_DATE = 50, S_CLOSE_DATE = 51, S_CF_REINV_INCOME = 52, S_IS_PAYMONTH = 53, S_DEAL_TERMINATE_DATE = 54,
    S_TRIG_EFFECTIVE_NO = 55, S_TRIG_EFFECTIVE_YES = 56, S_TRIG_EFFECTIVE_ALWAYSPASS = 57,
    S_DEAL_SETTLEMENT_DATE = 58, S_DEAL_FIRST_PAYDATE = 59, S_DEAL_PAYRULE_PER = 60, S_CURLINE = 61,
    S_TRIG_EFFECTIVE_ALWAYSFAIL = 62, S_TRIGVAL_PASS = 63, S_TRIGVAL_FAIL = 64, S_COLLAT_DETERMINATION_DATE = 65,
    S_COLL_NET_LIFECAP = 66, S_COLL_END_NETRATE = 67, S_REINV_END_DATE = 68, S_RUNNING_PARSE_TIME_CF = 69,
    S_PMT2PMT_MODE = 70, S_TIMESERIES_MODE = 71, S_CF_REINV_RATE = 72, S_ORIG_EXPR = 73, S_COLL_REMTERM = 74,
    S_COLLATPER = 75, S_HAZARD_LIMIT = 76, S_BANKRUPT_LIMIT = 77, S_FRAUD_LIMIT = 78, S_LATEST_MATURITY_DATE = 79,
    S_PREV_TR_INTPMT_NAVAL = 80, S_FIRST_REDEEMABLE_DATE_UNKNOWN = 81, S_RESULT_DEFERCLAIM_NA = 82,
    S_PREV_PAYRULE_MONTH = 83, S_PREV_PAYRULE_DATE = 84
};

/* LOAN's function number, and the loan-value code of a loan's own month. */
constexpr int kFcnLoan = 1;
constexpr int kLoanCurmonth = 1001;

/* The always-zero loss causes: xxxDELINQ_RECOVER and the liquidations,
** net losses and recoveries of the hazard, bankruptcy and fraud causes. */
bool always_zero(int s) { return s == 19 || (s >= 21 && s <= 31 && s != 24 && s != 28); }

// The list ends with a null entry, and names are compared exactly, including their case.
bool assignable(const char *name)
{
    for (int i = 0; cmo_assign_symnames[i]; i++)
        if (strcmp(cmo_assign_symnames[i], name) == 0) return true;
    return false;
}

// A deal that names no matriarch is its own, so the result can be used without a null test.
const CMO *matriarch(const CMO *cmop) { return cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop; }

/* Symbols that read the period's cash mark the deal; a positive mark
** stays. */
void mark_collat_use(CMO *cmop)
{
    if (cmop->cmo_coll_use_marker <= 0) cmop->cmo_coll_use_marker = 1;
}

/* The ordinal of period p among the payment-rule periods, over the
** sections of the deal clock. */
int deal_payrule_per(CMO *cmop, int p)
{
    const DEALCLOCK *first = &cmop->cmo_dealclock;
    // Before the first payment-rule period no ordinal exists, and 0 says so.
    if (p < first->dealclock_first_payrule_curper) return 0;
    // With a single section the ordinal is a plain distance: first payment-rule period 3 and p = 5
    // give 3.
    if (!first->dealclock_next) return p + 1 - first->dealclock_first_payrule_curper;
    if (first->dealclock_start_curper >= p) return 1;
    // The count starts at 1 for the first payment-rule period itself; each section then adds the
    // payments that come after its starting point g.
    int n = 1;
    for (const DEALCLOCK *s = first; s; s = s->dealclock_next) {
        const DEALCLOCK *next = s->dealclock_next;
        // A section ends where the next one starts, or at p when p comes first.
        const int end = next && next->dealclock_start_curper <= p ? next->dealclock_start_curper : p;
        int g = s->dealclock_first_payrule_curper;
        const int ne = s->dealclock_n_explicit;
        if (ne > 0 && s->dealclock_explicit_curpers) {
            // An explicit list already contains the first payment period, so the 1 that n started
            // with is taken back once, in the first section only.
            if (s == first) n -= 1;
            const int *per = s->dealclock_explicit_curpers;
            // When the whole list has gone by, counting goes on at the section's frequency from
            // the last listed period.
            if (end >= per[ne - 1]) {
                n += ne;
                g = per[ne - 1];
            } else {
                for (int i = 0; i < ne; i++)
                    if (per[i] <= end) n++;
                // With g equal to end the division below yields (f - 1) / f, which is 0 in
                // integers, so only the listed periods count. For a list of 2, 5 and 9 in the
                // first section and end 6, n becomes 2.
                g = end;
            }
        }
        /* a frequency not yet set counts as monthly rather than dividing by 0 */
        const int f = s->dealclock_payfreq > 0 ? s->dealclock_payfreq : 1;
        // This is (end - g) / f rounded up. Take a monthly section from period 1, then a quarterly
        // one that starts and first pays at 13, and p = 19: the first adds 12, giving 13, and the
        // second adds 2, giving 15.
        n += (f + end - 1 - g) / f;
        if (!next || next->dealclock_start_curper >= p) break;
    }
    return n;
}

/* Values strictly inside +-0.0005, or below a positive tolerance, are 0. */
double snap(const CMO *cmop, double v)
{
    // A positive tolerance replaces the fixed band and does not add to it. With 0.01 a value of
    // 0.004 becomes 0; without a tolerance 0.0004 becomes 0 but 0.0005 stays.
    const double t = cmop->cmo_near_zero_tol;
    if (t > 0.0) return std::fabs(v) < t ? 0.0 : v;
    return v > -0.0005 && v < 0.0005 ? 0.0 : v;
}

/* The number of periods before the deal period of the current collateral
** period back to the last payment-rule period, at most 17. */
int prev_payrule_back(CMO *cmop)
{
    // q is the deal period that belongs to the current collateral period: base 1 and collateral
    // period 7 give 7. If payments fall in periods 1, 4 and 7, the search passes 6 and 5 and stops
    // at 4, returning 3.
    const int q = cmop->cmo_collat_per_base + cmop->cmo_collat_per - 1;
    int i = 1;
    for (; i <= 16; i++)
        if (q - i <= 0 || cm_is_payrule_per(cmop, q - i, nullptr)) break;
    return i;
}

/* A graded check inside the error-checking bracket; a skipped error lets
** the symbol's value be computed. */
void graded(CMO *cmop, int level, const char *msg)
{
    CmoCheck check(cmop, level);
    if (check.active()) cm_errdie(cmop, level, nullptr, msg, "", "");
}

/* The collateral bond values are read only once the period has set them. */
void bv_check(CMO *cmop, const char *name)
{
    // The check only reports. When the error is skipped, the caller goes on and reads the value as
    // it stands.
    if (cmop->cmo_coll_bv_updated) return;
    char msg[160];
    snprintf(msg, sizeof msg, "%s used before it is updated for period %d", name, cmop->cmo_collat_per);
    graded(cmop, CM_ERRLEVEL_MODERATE, msg);
}

/* A deal of the newer vintage: a CDI with a file control number created on
** 20130213 or later; else settling after 19980430, or after 20000430 for a
** deal in the later record format. */
bool newer_vintage(const CMO *cmop)
{
    if (cmop->cmo_cdi_ctrlno) return cmop->cmo_cdi_created_date >= 20130213;
    // The comparison is strict, so a deal settling on 19980430 itself is not of the newer vintage,
    // whereas a creation date of exactly 20130213 is.
    return cmop->cmo_deal_settle_date > (cmop->cmo_cdi_colon_line ? 20000430 : 19980430);
}

/* Old-style expense part: the amount grown once a year by its factor. */
double grown(double amount, double factor, int years)
{
    // A factor of 1.0 skips the power and returns the amount unchanged. An amount of 1000 with
    // factor 1.03 after two years gives 1060.90.
    return factor == 1.0 ? amount : amount * std::pow(factor, (double)years);
}

int64_t later_of_curdate_and_start(const CMO *cmop)
{
    return cmop->cmo_curdate > cmop->cmo_start_date ? cmop->cmo_curdate : cmop->cmo_start_date;
}

double curdate(CMO *cmop)
{
    // The three cases are tried in order: deals that pay from issue, evaluation inside a pool, and
    // the plain deal date.
    if (cmop->cmo_firstpay_from_issue) {
        BLOCK *bp = cmop->cmo_first_trp && cmop->cmo_first_trp->t_block_list
                        ? cmo_blockno_p(cmop, cmop->cmo_first_trp->t_block_list->trblk_blockno)
                        : nullptr;
        BUSINESSDAY *rule = bp ? bp->pb_cur_businessdayp : nullptr;
        // The date moves only if the block of the first tranche's first list entry has a
        // business-day rule with a positive method. A missing tranche, block or rule leaves the
        // date unadjusted.
        if (rule && rule->bday_method > 0)
            return (double)cmo_adjust_bday(cmop, cmop->cmo_curdate, rule, nullptr, nullptr, nullptr);
        return (double)cmop->cmo_curdate;
    }
    if (cmop->cmo_cur_pip) {
        // Inside a pool the date follows the pool's own period, where period 1 is the start date:
        // start 20200101 and period 4 give 20200401.
        if (cmop->cmo_pool_mbp) return (double)addmo_yyyymmdd(cmop->cmo_start_date, cmop->cmo_pool_mbp->mb_curper - 1);
        if (cmop->cmo_buy_per) return (double)cmop->cmo_curdate;
        // With neither a pool record nor a buy period, the date is one month before the start
        // date.
        return (double)addmo_yyyymmdd(cmop->cmo_start_date, -1);
    }
    return (double)later_of_curdate_and_start(cmop);
}

double deal_terminate_date(CMO *cmop)
{
    // The moved date is stored plus one, so that 0 can mean "not moved"; a stored 20300116 reads
    // as 20300115.
    if (cmop->cmo_moved_terminate_date_p1 > 0) return (double)(cmop->cmo_moved_terminate_date_p1 - 1);
    if (cmop->cmo_deal_terminate_date) return (double)cmop->cmo_deal_terminate_date;
    if (!cmop->cmo_orig_terminate_date) graded(cmop, CM_ERRLEVEL_MODERATE, "DEAL TERMINATE DATE missing in CDI");
    // Without any termination date to use, the pay date of the deal's last period stands in.
    return (double)cm_curper_to_deal_paydate(cmop, cmop->cmo_last_curper);
}

double latest_maturity_date(const CMO *cmop)
{
    // The result stays 0 when there are no tranches or none has a legal maturity.
    int64_t latest = 0;
    for (const TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next)
        if (trp->t_legal_maturity > latest) latest = trp->t_legal_maturity;
    return (double)latest;
}

/* The master servicing fee must be declared before either symbol reads it. */
void need_master_fee(CMO *cmop)
{
    if (!cmop->cmo_has_master_service_fee) graded(cmop, CM_ERRLEVEL_FATAL, "! MASTER_SERVICING_FEE not yet defined");
}

/* COLL_END_NETRATE: group 0's rate at the end of the collateral period. */
double coll_end_netrate(CMO *cmop)
{
    /* a deal whose collateral is backed by child deals keeps no end-of-period rates of its own */
    if (cmop->cmo_coll_has_cmo) {
        const char *msg = "COLL_END_NETRATE can't be used in a re-remic";
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        cm_dead_errdie(msg);
    }
    const GROUP *g0 = cmop->cmo_vgroupp && cmop->cmo_max_groupno >= 0 ? cmop->cmo_vgroupp[0] : nullptr;
    if (!g0) cm_group_errdieno(cmop, 0);
    // This is a graded error, so when it is skipped the rate is still computed for the group as it
    // is.
    if (g0 && !cm_group_is_ground(g0))
        graded(cmop, CM_ERRLEVEL_SERIOUS, "COLL_END_NETRATE for non-ground group 0 is not supported");
    double wsum = 0.0, wt = 0.0;
    cmsymblfunc_coll_rate(cmop, 0, 0, 0, 2, &wsum, &wt);
    // The call returns a weighted sum and its weight; dividing them gives the average rate. With a
    // weight of 0 the sum is returned as it is, which avoids a division by zero.
    return wt != 0.0 ? wsum / wt : wsum;
}

/* A collateral reader of group 0 answers 0 while collateral values cannot
** be read (the check of the collateral context). */
bool coll_unavailable(CMO *cmop, int symno) { return cmsymbl_collat_check(cmop, symno, 1) != 0; }

// Computes the value of one symbol. It expects a number already checked against the symbol table
// by cmo_eval_symnames, and lag matters only to CURMONTH outside a pool.
double symbol_value(CMO *cmop, EXPR exprp, int symno, int lag)
{
    switch (symno) {
    case S_TRIG_EFFECTIVE_NO: return 0.0;
    case S_TRIG_EFFECTIVE_YES: return 1.0;
    case S_TRIG_EFFECTIVE_ALWAYSPASS: return -1.0;
    case S_TRIG_EFFECTIVE_ALWAYSFAIL: return -2.0;
    case S_TRIGVAL_PASS: return 1.0;
    case S_TRIGVAL_FAIL: return -1.0;
    case S_PREV_TR_INTPMT_NAVAL:
    // The marker is returned without snap, which would turn 1e-20 into an ordinary 0.
    case S_RESULT_DEFERCLAIM_NA: return 1e-20;
    // As a yyyymmdd number this is later than any real date, so date comparisons in formulas treat
    // an unknown date as not yet reached.
    case S_FIRST_REDEEMABLE_DATE_UNKNOWN: return 99999999.0;
    case S_COLL_BV: {
        bv_check(cmop, "COLL_BV");
        // The update check above looks at the deal at hand, while the value is read from the main
        // deal, and only while the scope is open.
        CmMainDealScope scope(cmop);
        return scope.deal()->cmo_coll_bv;
    }
    case S_COLL_PREV_BV: {
        bv_check(cmop, "COLL_PREV_BV");
        CmMainDealScope scope(cmop);
        return scope.deal()->cmo_coll_prev_bv;
    }
    case S_BOND_VALUE: bv_check(cmop, "BOND_VALUE"); return cmop->cmo_bond_value;
    case S_ACCRUAL: mark_collat_use(cmop); return cmop->cmo_accrual_funds;
    case S_SPREAD: mark_collat_use(cmop); return cmop->cmo_spread_funds;
    case S_CONSTRAINED: mark_collat_use(cmop); return cmop->cmo_rule_constrained;
    case S_COLLECTION: mark_collat_use(cmop); return cmop->cmo_collection_acct;
    case S_PDA: {
        mark_collat_use(cmop);
        double v = cmop->cmo_bond_value + cmop->cmo_accrual_funds;
        // Deals of category 2 cannot distribute more than was collected: 900 of bond value plus 50
        // of accrual gives 950, but a collection account of 930 limits it to 930.
        if (cmop->cmo_category == 2 && v > cmop->cmo_collection_acct) v = cmop->cmo_collection_acct; /* WL */
        return snap(cmop, v);
    }
    case S_CF_REINV_INCOME: return cmop->cmo_cf_reinv_income;
    case S_VERY_OLD_EXPENSE: {
        // Whole years since period 1: periods 1 to 12 give 0 and period 13 gives 1, so the first
        // growth step comes in period 13.
        const int k = (cmop->cmo_curper - 1) / 12;
        const double a = grown(cmop->cmo_vold_exp_fee, cmop->cmo_vold_exp_fee_growth, k);
        const double r = grown(cmop->cmo_vold_exp_rate, cmop->cmo_vold_exp_rate_growth, k);
        // The balance comes through the public callback, so it is the main deal's balance with the
        // near-zero rule applied, and the checks made on entry are run again for DBAL.
        return r * cmo_eval_symnames(exprp, S_DBAL, 0) + a;
    }
    case S_SUPPORTED_DBAL:
        /* with a class tree, the root class's supported balance as the
        ** class-tree refresh keeps it */
        if (cmop->cmo_root_classp) return snap(cmop, cmop->cmo_root_classp->class_support_bal);
        // Without a class tree the supported balance is what remains of the deal balance after the
        // unsupported part is taken off.
        return snap(cmop, cmop->cmo_deal_curbal - cmop->cmo_deal_nosupp_bal);
    case S_ORIG_SUPPORTED_DBAL:
        if (cmop->cmo_root_classp) return snap(cmop, cmop->cmo_root_classp->class_support_origbal);
        return snap(cmop, cmop->cmo_deal_origbal - cmop->cmo_deal_orig_nosupp_bal);
    case S_COLL_NETRATE:
    case S_COLL_GROSSRATE:
        if (coll_unavailable(cmop, symno)) return 0.0;
        return cm_coll_rate_misc_lagmon(cmop, 0, symno == S_COLL_GROSSRATE,
                                        cmop->cmo_use_unmodified_coupon_for_optint ? 4 : 0, 0);
    case S_COLL_NETMARGIN:
    case S_COLL_GROSSMARGIN:
        if (coll_unavailable(cmop, symno)) return 0.0;
        return cm_coll_rate_lagmon(cmop, 0, symno == S_COLL_GROSSMARGIN, 1, 0);
    case S_COLL_NETRATE_MTGDUE:
        if (coll_unavailable(cmop, symno)) return 0.0;
        return cm_coll_rate_due(cmop, 0, 0);
    case S_COLL_MIN_RATE:
        if (coll_unavailable(cmop, symno)) return 0.0;
        return cm_coll_min_rate(cmop, 0);
    case S_COLL_NET_LIFECAP: return cm_coll_rate_misc_lagmon(cmop, 0, 0, 2, 0);
    case S_COLL_REMTERM: return cm_coll_rate_misc_lagmon(cmop, 0, 0, 3, 0);
    case S_PASS_THRU_RATE: return cm_pass_thru_rate(cmop, 0, 0, "Expr symbol PASS_THRU_RATE not yet defined");
    case S_EXCESS_INT_RATE:
    case S_EXCESS_INT_AMT:
        // Only the amount counts as a use of the period's cash; the rate does not set the mark.
        if (symno == S_EXCESS_INT_AMT) mark_collat_use(cmop);
        if (coll_unavailable(cmop, symno)) return 0.0;
        return cm_coll_excessint(cmop, 0, symno == S_EXCESS_INT_RATE);
    case S_MASTER_SERV_RATE: need_master_fee(cmop); return cm_coll_masttrust_fee(cmop, 0, 0, 1);
    case S_MASTER_SERV_AMT:
        mark_collat_use(cmop);
        need_master_fee(cmop);
        // With a trustee fee declared, the master and trustee fee routine supplies the amount;
        // otherwise it is read from the collateral's interest items.
        if (cmop->cmo_has_trustee_fee) return cm_coll_masttrust_fee(cmop, 0, 1, 1);
        return cm_coll_i_misc(cmop, 14, 0, 0); /* MASTTRUST_FEE */
    case S_EXCESS_SUB_AMT: {
        mark_collat_use(cmop);
        if (coll_unavailable(cmop, symno)) return 0.0;
        // The value is fetched before the allocation check, and a skipped error still returns it.
        const double v = cm_coll_p_misc(cmop, 8, 0, 0); /* EXCESS_SUB_AMT */
        if (!cmop->cmo_uses_excess_sub_amt)
            graded(cmop, CM_ERRLEVEL_MODERATE, "EXCESS_SUB_AMT used but no EXCESS_SUB_AMT allocation");
        return v;
    }
    case S_CURDATE: return curdate(cmop);
    case S_DEAL_FIRST_PAYDATE: return (double)cmop->cmo_dealclock.dealclock_firstpay_date;
    case S_DEAL_TERMINATE_DATE: return deal_terminate_date(cmop);
    case S_COLLAT_DETERMINATION_DATE: {
        const int c = cmop->cmo_collat_per;
        // The collateral pay date is moved on by the number of the collateral period and then
        // turned into its determination date. With 20200125 and period 3, the date to convert is
        // 20200425.
        const int64_t d = addmo_yyyymmdd(cmop->cmo_latest_coll_paydate, c);
        return (double)cm_coll_paydate_to_determdate_collatper(cmop, d, c);
    }
    case S_LATEST_MATURITY_DATE: return latest_maturity_date(cmop);
    case S_CREDIT_ENHANCEMENT: {
        CmMainDealScope scope(cmop);
        return cmsymbl_credit_val(scope.deal(), nullptr);
    }
    // This calls cm_shiftint_frac directly and not cm_eval_shiftint_frac, so a deal without a
    // SHIFT% schedule gets the fatal error instead of a quiet 0.
    case S_SHIFT: return cm_shiftint_frac(cmop, 0);
    case S_SHIFTR: return cm_shiftint_reduce_pct_sched_val(cmop, 0);
    case S_CF_REINV_RATE: return cm_get_cashflow_reinv_rate(cmop, nullptr);
    case S_COLL_END_NETRATE: return coll_end_netrate(cmop);
    case S_DELINQ_LOSS_ACCUM: {
        const EXPR_HEADER *h = expr_hdr(exprp);
        // An assignment is stored first and the accumulator read afterwards, so the expression's
        // value is what the accumulator holds after the assignment.
        if (h && (h->expr_flags & EXPR_FLAG_ASSIGN)) cm_set_coll_loss_accum(cmop, 0, h->expr_assign_val);
        return cm_coll_loss_accum(cmop, 0, 0);
    }
    // The second argument is the loss cause: 0 delinquency, 1 hazard, 2 bankruptcy and 3 fraud.
    // The limit symbols below use the same numbers.
    case S_HAZARD_LOSS_ACCUM: return cm_coll_loss_accum(cmop, 1, 0);
    case S_BANKRUPT_LOSS_ACCUM: return cm_coll_loss_accum(cmop, 2, 0);
    case S_FRAUD_LOSS_ACCUM: return cm_coll_loss_accum(cmop, 3, 0);
    case S_HAZARD_LIMIT: return cm_coll_loss_limit(cmop, 1, 0);
    case S_BANKRUPT_LIMIT: return cm_coll_loss_limit(cmop, 2, 0);
    case S_FRAUD_LIMIT: return cm_coll_loss_limit(cmop, 3, 0);
    case S_DEAL_PURE_IO: return (double)cmop->cmo_deal_pure_io;
    // Line numbers start at 1; any smaller value means that no payment-rule line is current and
    // reads as 0.
    case S_CURLINE: return cmop->cmo_payrule_curline >= 1 ? (double)cmop->cmo_payrule_curline : 0.0;
    case S_RUNNING_PARSE_TIME_CF: return (double)cmop->cmo_running_parse_time_cf;
    case S_PMT2PMT_MODE: return cmop->cmo_pmt_to_pmt_prepay_fcn ? 1.0 : 0.0;
    case S_TIMESERIES_MODE: return cmop->cmo_pmt_to_pmt_prepay_fcn ? 0.0 : 1.0;
    case S_DBAL: {
        double v;
        {
            CmMainDealScope scope(cmop);
            v = scope.deal()->cmo_deal_curbal;
        }
        return snap(cmop, v);
    }
    case S_ORIG_DBAL: return snap(cmop, cmop->cmo_deal_origbal);
    case S_DBAL_PCT: {
        CmMainDealScope scope(cmop);
        const CMO *dp = scope.deal();
        // The result is a percentage, so 25 left of 100 gives 25. An original balance of 0.01 or
        // less gives 0, which keeps the division away from zero.
        return dp->cmo_deal_origbal > 0.01 ? 100.0 * dp->cmo_deal_curbal / dp->cmo_deal_origbal : 0.0;
    }
    case S_CROSSOVER_DATE: {
        const EXPR_HEADER *h = expr_hdr(exprp);
        if (h && (h->expr_flags & EXPR_FLAG_ASSIGN)) cmop->cmo_crossover_date = cm_deal_int(h->expr_assign_val);
        // A crossover date of 0 means that it has not happened yet. It reads as a date beyond all
        // others, so a test of the current date against it stays false until one is assigned.
        return cmop->cmo_crossover_date == 0 ? 99999999.0 : (double)cmop->cmo_crossover_date;
    }
    case S_DEAL_AT_PRICING: return cmop->cmo_deal_mode == 0 ? 1.0 : 0.0;
    // A name cannot be returned as a number, so the text is handed over through the expression's
    // string result; a missing name becomes an empty string.
    case S_DEAL_NAME: return cm_string_result(exprp, cmop->cmo_dealname ? cmop->cmo_dealname : "");
    case S_CLOSE_DATE: return (double)matriarch(cmop)->cmo_deal_settle_date;
    case S_SETTLE_DATE: return (double)matriarch(cmop)->cmo_settle_date;
    case S_SCENARIO:
        mark_collat_use(cmop);
        // The scenario index is stored from 0, while formulas count scenarios from 1.
        return (double)matriarch(cmop)->cmo_dskio_ith_scenario + 1.0;
    case S_REINV_END_DATE: return (double)cmop->cmo_reinv_end_date;
    case S_ORIG_EXPR: {
        const EXPR_HEADER *h = expr_hdr(exprp);
        EXPR orig = h ? h->expr_origexpr : nullptr;
        // An expression that is its own original would evaluate itself without end, so it is
        // refused together with one that has no original.
        if (!orig || orig == exprp) {
            const char *msg = "CMOSYMBL: \"ORIG_EXPR\" not allowed in original expr from CDI";
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
            cm_dead_errdie(msg);
        }
        return cm_eval_expr(cmop, orig);
    }
    case S_DEAL_SETTLEMENT_DATE: return (double)cmop->cmo_deal_settle_date;
    case S_COLLATPER: return (double)cmop->cmo_collat_per;
    case S_IS_PAYMONTH: return cm_is_payrule_per(cmop, cmop->cmo_curper, nullptr) ? 1.0 : 0.0;
    case S_CURMONTH: {
        mark_collat_use(cmop);
        if (cmop->cmo_cur_pip) {
            // Only a deal without a parent and of the newer vintage is told to use LOAN. The error
            // is graded, so when it is skipped the loan's month is still returned.
            if (!cmop->cmo_parent_cmop && newer_vintage(cmop)) {
                char msg[2200];
                snprintf(msg, sizeof msg,
                         "Invalid use of CURMONTH used in collateral expression %.2000s.  Use LOAN(\"AGE\") instead.",
                         exprp ? (const char *)exprp : "");
                graded(cmop, CM_ERRLEVEL_EXTENDED, msg);
            }
            /* the loan's own month: the loan value 1001 of LOAN() */
            return cmo_eval_pool_symnames(cmop, exprp, kFcnLoan, 0, kLoanCurmonth, nullptr, 0);
        }
        // The lag looks back from the current deal period and the result never drops below 0:
        // period 5 with lag 2 gives 3, with lag 7 it gives 0.
        const int m = cmop->cmo_curper - lag;
        return m < 0 ? 0.0 : (double)m;
    }
    case S_DEAL_PAYRULE_PER: return (double)deal_payrule_per(cmop, cmop->cmo_curper);
    case S_PREV_PAYRULE_MONTH: return (double)(cmop->cmo_curper - prev_payrule_back(cmop));
    case S_PREV_PAYRULE_DATE: {
        const int i = prev_payrule_back(cmop);
        // When the search ran back past period 1 there is no earlier payment date, and the symbol
        // reads 0.
        if (cmop->cmo_curper - i <= 0) return 0.0;
        const int64_t d = cmop->cmo_curdate > cmop->cmo_start_date ? cmop->cmo_curdate : cmop->cmo_start_date;
        // Going back 3 months from 20210401 gives 20210101. The start date is used as the base
        // while the current date is still before it.
        return (double)addmo_yyyymmdd(d, -i);
    }
    default: break;
    }
    // The always-zero causes have no case in the switch and fall through to the final return; any
    // other number that arrives here is an error.
    if (!always_zero(symno)) { /* every symbol has its rule above */
        char msg[96];
        snprintf(msg, sizeof msg, "CMOSYMBL: Expr has bad symbol# %d", symno);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        cm_dead_errdie(msg);
    }
    return 0.0;
}

} // namespace

double cmo_eval_symnames(void *hostp, int symno, int lag)
{
    EXPR exprp = (EXPR)hostp;
    // The balance-order pass leaves before the deal is looked up or any check runs, so it neither
    // raises errors nor sets the collateral-use mark.
    if (cm_expr_in_balance_order_pass(exprp)) return 0.0;
    CMO *cmop = host_of(hostp);
    EXPR_HEADER *h = expr_hdr(exprp);
    const unsigned mode = h ? h->expr_flags : 0u;
    const bool known = symno >= 0 && symno < CMO_N_SYMNAMES;
    // The table is indexed only for a number in range; the placeholder lets the messages below be
    // written for any number.
    const char *name = known ? lcl_symnames[symno] : "?";

    // The test comes before symbol_value because some symbols store the assigned value as soon as
    // they are evaluated.
    if ((mode & EXPR_FLAG_ASSIGN) && !assignable(name)) {
        char msg[160];
        snprintf(msg, sizeof msg, "CMOSYMBL: symbol \"%s\" can not be assigned", name);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        cm_dead_errdie(msg);
    }
    // Writing mode requires the flags to equal EXPR_MODE_WRITE exactly. The name goes into the
    // buffer, cut to the room there is, and the value is still computed afterwards.
    if (mode == EXPR_MODE_WRITE && h && h->expr_write_buf)
        snprintf(h->expr_write_buf, EXPR_WRITE_HOST_ROOM + 1, "%s", name);
    // While a constant is being evaluated, a symbol is reported but not refused: the evaluation
    // goes on below with its current value.
    if (cmop->cmo_constant_number) {
        CmoCheck check(cmop, CM_ERRLEVEL_EXTENDED);
        if (check.active()) {
            char msg[160];
            snprintf(msg, sizeof msg, "Symbol \"%s\" should not be used in a constant expression ", name);
            cm_errdie(cmop, CM_ERRLEVEL_EXTENDED, nullptr, msg, "", "");
        }
    }
    // An unknown number must not reach symbol_value. It yields 0 even when the check is inactive
    // and no error is raised.
    if (!known) {
        CmoCheck check(cmop, CM_ERRLEVEL_FATAL);
        if (check.active()) {
            char msg[96];
            snprintf(msg, sizeof msg, "CMOSYMBL: Expr has bad symbol# %d", symno);
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        }
        return 0.0;
    }
    return symbol_value(cmop, exprp, symno, lag);
}
