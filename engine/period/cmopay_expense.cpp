/*
** Deal expenses of the period and the groups' master-trust fees.
*/
#include <cmath>
#include <cstdio>
#include <string>

#include "engine/accounting/cmoacct_period.h"
#include "engine/clock/cmoclock.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/lang/cmopars.h"
#include "engine/period/cmopay_expense.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/reftab/cmodates_deal.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmohost_amount.h"
#include "engine/runtime/cmoutil.h"
#include "engine/waterfall/cmorules.h"
#include "sys/cmodates.h"

namespace {

enum { PMT_OPTIMAL_INTPMT = 1, PMT_INTPMT = 2, PMT_PRINCPMT = 3, PMT_CASHFLOW = 4, PMT_FORMULA = 5 };
enum { PAYBY_MONTHLY_RULES = 2, PAYBY_MONTHLY_COLLECTION = 3 };
enum { UNPAID_RATE_GIVEN = 1, UNPAID_RATE_REF_INTSHORT = 2 };

std::string name_of(const EXPENSE *expp) { return cm_longname(expp->exp_name); }

/* The deal's item label and index dates, put back on every exit of the
** expense's calculation, an error passing through included. */
class ExpenseCalcFrame {
public:
    explicit ExpenseCalcFrame(CMO *cmop)
        : cmop_(cmop), label_(cmop->cmo_expr_context), need_(cmop->cmo_idx_need_date),
          int_need_(cmop->cmo_int_idx_need_date)
    {
        cmop->cmo_expr_context = "IAC";
    }
    ~ExpenseCalcFrame()
    {
        cmop_->cmo_expr_context = label_;
        cmop_->cmo_idx_need_date = need_;
        cmop_->cmo_int_idx_need_date = int_need_;
    }
    ExpenseCalcFrame(const ExpenseCalcFrame &) = delete;
    ExpenseCalcFrame &operator=(const ExpenseCalcFrame &) = delete;

private:
    CMO *cmop_;
    const char *label_;
    int64_t need_, int_need_;
};

/* Months the expense accrues for in this period; 0 when a rules-paid
** expense has nothing due in a period without payment rules. */
int accrual_months(CMO *cmop, const EXPENSE *expp)
{
    if (expp->exp_payby == PAYBY_MONTHLY_RULES || expp->exp_payby == PAYBY_MONTHLY_COLLECTION) return 1;
    if (!cm_is_payrule_per(cmop, cmop->cmo_curper, nullptr)) return 0;
    int m = 1;
    const int freq = cmop->cmo_deal_payrule_freq;
    if (freq >= 2)
        while (m < freq && !cm_is_payrule_per(cmop, cmop->cmo_curper - m, nullptr)) m++;
    return m;
}

/* Interest the unpaid amount earns over m months at the expense's own
** rate; the rate used is kept in the expense. */
double unpaid_rate_interest(CMO *cmop, EXPENSE *expp, int m)
{
    INTRATE *rp = expp->exp_unpaid_int_rate;
    if (!rp) return 0.0;
    const double r = rp->intrate_expr ? cm_eval_expr(cmop, rp->intrate_expr) : rp->intrate_rate;
    expp->exp_last_rate = r;
    if (!rp->intrate_daycountp) return r / 1200.0 * m * expp->exp_total_due;
    /* m months back: 30 days a month on the 30/360 calendar keeps the day. */
    int64_t from = add_yyyymmdd_valid(cmop->cmo_curdate, -30 * m);
    int64_t to = cmop->cmo_curdate;
    if (rp->intrate_bdayp) {
        const BDCENTER *bdcp = rp->intrate_bdayp->bday_bdcp;
        from = adjust_bday(from, rp->intrate_bdayp, bdcp, -1);
        to = adjust_bday(to, rp->intrate_bdayp, bdcp, -1);
    }
    if (cmop->cmo_terminate_date > 0 && to > cmop->cmo_terminate_date)
        to = cmo_adjust_terminate_date(cmop, to, cmop->cmo_curdate);
    const int days = cm_daycount(nullptr, rp->intrate_daycountp, cmop->cmo_curper, to, from);
    return cmo_calc_interest(cmop, r, rp->intrate_daycountp, 0, days, to, cmop->cmo_curper, expp->exp_total_due);
}

BLOCK *entry_block(CMO *cmop, BLOCK_REF *ep)
{
    if (!ep->trblk_blkp) ep->trblk_blkp = cmo_blockno_p(cmop, ep->trblk_blockno);
    return ep->trblk_blkp;
}

/* Interest the unpaid amount earns at the shortfall rate of the reference
** tranche's first block (AS_REFERENCE_TRANCHE_INTSHORT), for that block's
** accrual days; none when the block's class says its interest shortfall
** earns no interest (SHORTFALL_EARN_INT FALSE). The block keeps its own
** coupon; the rate used is kept in the expense. */
double ref_intshort_interest(CMO *cmop, EXPENSE *expp)
{
    enum { EARN_INT_FALSE = 2 };
    TRANCHE *trp = cmo_trancheno_p(cmop, expp->exp_ref_trno);
    BLOCK *bp = trp && trp->t_block_list ? entry_block(cmop, trp->t_block_list) : nullptr;
    if (!bp) return 0.0;
    if (bp->pb_classp && bp->pb_classp->class_shortfalls_earn_int[BLOCK_SHORTFALL_INTEREST] == EARN_INT_FALSE)
        return 0.0;
    double rate = 0.0;
    const double interest =
        cm_calc_int_on_shortfall(cmop, bp, BLOCK_SHORTFALL_INTEREST, 1, &rate, expp->exp_total_due);
    expp->exp_last_rate = rate;
    return interest;
}

/* The amount that falls due by the calculation kind, over the blocks of
** the reference tranche. */
double due_from_tranche(CMO *cmop, const EXPENSE *expp)
{
    TRANCHE *trp = cmo_trancheno_p(cmop, expp->exp_ref_trno);
    if (!trp) return 0.0;
    double sum = 0.0;
    for (BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
        BLOCK *bp = entry_block(cmop, ep);
        if (!bp) continue;
        switch (expp->exp_pmtcalc) {
        case PMT_OPTIMAL_INTPMT:
            if (bp->pb_intdue_per != cmop->cmo_curper && cm_is_block_int_pay_per(cmop, bp, cmop->cmo_curper) &&
                cmop->cmo_curper >= cmop->cmo_first_curper)
                cmo_earnings_on_block(cmop, bp, bp->pb_ndays_accrue_int, 1);
            sum += bp->pb_intdue * ep->trblk_int_share;
            break;
        case PMT_INTPMT: sum += bp->pb_int_paid * ep->trblk_int_share; break;
        case PMT_PRINCPMT: sum += bp->pb_prin_paid * ep->trblk_prin_share; break;
        case PMT_CASHFLOW: sum += bp->pb_int_paid * ep->trblk_int_share + bp->pb_prin_paid * ep->trblk_prin_share; break;
        default: break;
        }
    }
    return sum;
}

/* A negative amount due: the graded error of a formula gone wrong (a
** closing schedule of case 12 tolerates up to -1000). */
void check_negative(CMO *cmop, const EXPENSE *expp, double amount)
{
    const double limit = cmop->cmo_closing_sched_case == 12 ? -1000.0 : -0.5;
    if (!(amount < limit)) return;
    const int level = cmop->cmo_parent_dealrefp ? CM_ERRLEVEL_EXTENDED : CM_ERRLEVEL_MODERATE;
    if (cm_cmoerrp(cmop)->cmoerr_errchk_level < level) return;
    CmoQuiet quiet(cmop);
    char msg[256];
    snprintf(msg, sizeof msg, "Expense \"%s\" has bad formula, evaluated to negative amount $%.2f", name_of(expp).c_str(),
             amount);
    cm_errdie(cmop, level, nullptr, msg, "", "");
}

bool tracing(const CMO *cmop) { return cmop->cmo_dbg_on != 0; }

} // namespace

void cm_calc_expense(CMO *cmop, EXPENSE *expp)
{
    if (expp->exp_cur_amt != CM_EXP_NOT_COMPUTED) return;
    const int m = accrual_months(cmop, expp);
    if (m == 0) {
        expp->exp_cur_amt = 0.0;
        return;
    }
    ExpenseCalcFrame frame(cmop);
    if (m > 1) {
        /* Formulas see the rates of the start of the accrual. */
        if (cmop->cmo_int_idx_need_date) cmop->cmo_int_idx_need_date = cmop->cmo_idx_need_date;
        cmop->cmo_idx_need_date = add_yyyymmdd_valid(cmop->cmo_curdate, 30 * (1 - cmop->cmo_index_lag_mos - m));
    }
    if (expp->exp_total_due > 0.0 && expp->exp_unpaid_int_mode) {
        double interest = 0.0;
        if (expp->exp_unpaid_int_mode == UNPAID_RATE_GIVEN)
            interest = unpaid_rate_interest(cmop, expp, m);
        else if (expp->exp_unpaid_int_mode == UNPAID_RATE_REF_INTSHORT)
            interest = ref_intshort_interest(cmop, expp);
        expp->exp_total_due += interest;
        if (tracing(cmop))
            cm_dbg_printf(cmop, "\niiii  Expense \"%s\" earn $%.2f interest at %.2f%%, total due = $%.2f",
                      name_of(expp).c_str(), interest, expp->exp_last_rate, expp->exp_total_due);
    }
    double amount = 0.0;
    bool check = true;
    if (expp->exp_pmtcalc == PMT_FORMULA) {
        if (expp->exp_formula)
            amount = cm_eval_expr(cmop, expp->exp_formula);
        else
            check = false;
    } else if (expp->exp_pmtcalc >= PMT_OPTIMAL_INTPMT && expp->exp_pmtcalc <= PMT_CASHFLOW) {
        amount = due_from_tranche(cmop, expp);
    }
    if (check && amount < 0.0) {
        const double raw = amount;
        amount = 0.0;
        check_negative(cmop, expp, raw);
    }
    /* The host may change the amount that falls due (key "EXP_CURDUE_AMT:",
    ** the expense number and the amount by reference); a changed amount
    ** that is not a number would spoil what the expense owes. */
    {
        int expno = expp->exp_no;
        cm_host_amount_override(cmop, "cm_calc_expense", "EXP_CURDUE_AMT:", &expno, &amount);
    }
    expp->exp_cur_amt = amount;
    expp->exp_total_due += amount;
    if (tracing(cmop))
        cm_dbg_printf(cmop, "\niiii  Expense \"%s\" current expense = $%.2f, total due = $%.2f\n", name_of(expp).c_str(),
                  amount, expp->exp_total_due);
    for (EXPMISCVAL *mvp = expp->exp_miscval_list; mvp; mvp = mvp->emv_next) {
        if (!mvp->emv_expr) continue;
        mvp->emv_cur_val = cm_eval_expr(cmop, mvp->emv_expr);
        char val[64];
        snprintf(val, sizeof val, "%.6f", mvp->emv_cur_val);
        if (tracing(cmop))
            cm_dbg_printf(cmop, "\niiii  Expense \"%s\" miscval \"%s\" evaluated to %s", name_of(expp).c_str(),
                      mvp->emv_name ? mvp->emv_name : "", val);
    }
}

void cm_update_expense_blkp(CMO *, EXPENSE *expp)
{
    if (expp->exp_blkp) expp->exp_blkp->pb_int_paid = expp->exp_paid_amt;
}

void pay_expense(CMO *cmop, EXPENSE *expp, int pay)
{
    cm_calc_expense(cmop, expp);
    if (!pay) return;
    double amount = expp->exp_total_due;
    if (!expp->exp_old_form && amount > cmop->cmo_collection_acct) amount = cmop->cmo_collection_acct;
    if (amount < 0.0) amount = 0.0;
    cmop->cmo_collection_acct -= amount;
    expp->exp_total_due -= amount;
    expp->exp_paid_amt = amount;
    cm_update_expense_blkp(cmop, expp);
    const int k = cmop->cmo_curper;
    if (cmop->cmo_vexpense && k >= 0 && k < cmop->cmo_nvexpense) cmop->cmo_vexpense[k] += amount;
    cmop->cmo_period_expense += amount;
    if (expp->exp_groupno > 0) {
        GROUP *gp = cm_coll_group_or_die(cmop, expp->exp_groupno);
        gp->group_expense_amt[0] += amount;
        gp->group_expense_amt[1] += amount;
    }
    if (!tracing(cmop)) return;
    cm_dbg_printf(cmop,
                  "\niiii  paid expense \"%s\" $%.2f from collection acct\n      Deal collection acct now holds $ %.2f\n",
                  name_of(expp).c_str(), amount, cmop->cmo_collection_acct);
}

/* ---- Master-trust fees ---- */

void cm_calc_grp_masttrust_addl_fee(CMO *cmop, GROUP *gp)
{
    auto value = [cmop](EXPR e) {
        if (!e) return 0.0;
        const double x = cm_eval_expr(cmop, e);
        return x > 0.0 ? x : 0.0;
    };
    gp->group_master_serv_addl_amt = value(gp->group_master_serv_addl);
    gp->group_trustee_addl_amt = value(gp->group_trustee_addl);
}

namespace {

/* The fee sum leaves the group's interest and cash-flow collections of the
** current collateral period. */
void take_fees_out(CMO *cmop, GROUP *gp, double fees)
{
    const int p = cmop->cmo_collatper;
    if (p < 0 || p > cmop->cmo_max_cf_vectsize) return;
    if (gp->group_mb.mb_vinterest) gp->group_mb.mb_vinterest[p] -= fees;
    if (gp->group_mb.mb_vcashflow) gp->group_mb.mb_vcashflow[p] -= fees;
}

} // namespace

void cm_calc_coll_masttrust_addl_fee(CMO *cmop, int already)
{
    GROUP *g0 = cm_coll_group_or_die(cmop, 0);
    if (cmop->cmo_master_trust) {
        double total[2] = {0.0, 0.0};
        for (int i = 1; i <= cmop->cmo_max_groupno; i++) {
            GROUP *gp = cmop->cmo_vgroupp ? cmop->cmo_vgroupp[i] : nullptr;
            if (!gp) continue;
            if (!already) cm_calc_grp_masttrust_addl_fee(cmop, gp);
            total[0] += gp->group_master_serv_addl_amt;
            total[1] += gp->group_trustee_addl_amt;
            if (!already && (gp->group_is_ground & 1))
                take_fees_out(cmop, gp, gp->group_master_serv_addl_amt + gp->group_trustee_addl_amt);
        }
        cmop->cmo_masttrust_fee_total[0] = total[0];
        cmop->cmo_masttrust_fee_total[1] = total[1];
        if (!already) {
            g0->group_master_serv_addl_amt = total[0];
            g0->group_trustee_addl_amt = total[1];
        }
    } else if (!already) {
        cm_calc_grp_masttrust_addl_fee(cmop, g0);
    }
    if (!already && (g0->group_is_ground & 1))
        take_fees_out(cmop, g0, g0->group_master_serv_addl_amt + g0->group_trustee_addl_amt);
}
