/*
** The exp functions that read the deal's schedules and switch the
** period's automatic payment steps: SCHED_AMOUNT sums dated schedules at
** the current (or a lagged) date, PAYRULE_CONTROL sets a payment-rule
** control flag for the period; EXPENSE reads an expense of the period;
** CREDIT_ENHANCEMENT reads a credit enhancement's balance, cap, available
** amount, reinvestment income or claim-bucket amounts, and assigns a
** bucket's old deferred claim and deferred-claim interest.
*/
#include <cstdint>
#include <cstdio>

#include "engine/accounting/cmoacct_period.h"
#include "engine/period/cmopay_expense.h"
#include "engine/records/cmoexpense.h"
#include "engine/records/cmosched_val.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "formula/parseval_int.h"
#include "sys/compdate.h"

double cm_eval_sched_amount(CMO *cmop, int fcnno, const double *args, int nargs)
{
    if (cmop->cmo_ignore_sched || nargs <= 0 || !args) return 0.0;
    double sum = 0.0;
    for (int i = 0; i < nargs; i++) {
        int lag = 0;
        if (cm_arg_lagmon(args[i], &lag)) {
            const int remaining = nargs - i;
            if (remaining != 2) {
                cmsym_args_chk(cmop, remaining, 2, 2, fcnno);
                return sum; /* a skipped count error reads no further */
            }
            i++;
        }
        int k = cm_deal_int(args[i]);
        if (k != CM_BAD_DEAL_INT && k <= 0) k += cmop->cmo_nschedules;
        if (k <= 0 || k > cmop->cmo_nschedules) {
            cm_sched_errdieno(cmop, k);
            return sum;
        }
        SCHED *sp = cmo_schedno_p(cmop, k);
        if (!sp) return sum;
        const int64_t date = lag != 0 ? addmo_yyyymmdd(cmop->cmo_curdate, -lag) : cmop->cmo_curdate;
        sum += cm_schedule_val(cmop, sp, (long)date, 1);
    }
    return sum;
}

double cm_eval_payrule_control(CMO *cmop, int fcnno, const double *args, int nargs)
{
    if (nargs != 1) cmsym_args_chk(cmop, nargs, 1, 1, fcnno);
    if (nargs < 1 || !args) return 0.0;
    /* the front end hands over only the two codes; anything else is ignored */
    switch (cm_deal_int(args[0])) {
    case 0: cmop->cmo_auto_surplus_off = 1; break;
    case 1: cmop->cmo_auto_writedown_off = 1; break;
    default: break;
    }
    return 0.0;
}

namespace {

/* The record number a function's first argument gives: a block
** expression (which takes the first two places, *atp = 1) or a number. */
int record_number_arg(CMO *cmop, const double *args, int nargs, int *atp)
{
    if (args[0] != CM_BLK_EXPR_CODE) return cm_deal_int(args[0]);
    *atp = 1;
    return cm_eval_arg_expr(cmop, args, nargs, 0);
}

/* The items of cmo_expense_symnames. */
enum { EXP_UNPAID = 0, EXP_CURDUE = 1, EXP_CURPAID = 2, EXP_MISCVAL = 3 };

/*
** The expense's amounts of the period worked out for a value. Inside an
** error check the amount due and the total owed are put back afterwards,
** so that the check leaves the expense to the period's own computation.
*/
class ExpenseRecalc {
public:
    ExpenseRecalc(CMO *cmop, EXPENSE *expp) : expp_(expp)
    {
        const CMOENV *envp = cm_cmoenvp(cmop);
        keep_ = envp && envp->cmoenv_checking;
        cur_ = expp->exp_cur_amt;
        total_ = expp->exp_total_due;
        cm_calc_expense(cmop, expp);
    }
    ~ExpenseRecalc()
    {
        if (!keep_) return;
        expp_->exp_cur_amt = cur_;
        expp_->exp_total_due = total_;
    }
    ExpenseRecalc(const ExpenseRecalc &) = delete;
    ExpenseRecalc &operator=(const ExpenseRecalc &) = delete;

private:
    EXPENSE *expp_;
    bool keep_;
    double cur_;
    double total_;
};

} // namespace

double cm_expense_unpaid_now(CMO *cmop, EXPENSE *expp)
{
    ExpenseRecalc calc(cmop, expp);
    return expp->exp_total_due;
}

double cm_eval_expense_fcn(CMO *cmop, int fcnno, const double *args, int nargs)
{
    cmsym_args_chk(cmop, nargs, 1, 4, fcnno);
    if (nargs < 1 || !args) return 0.0;
    if (cmop->cmo_coll_use_marker <= 0) cmop->cmo_coll_use_marker = 1;
    int at = 0;
    const int number = record_number_arg(cmop, args, nargs, &at);
    CmMainDealScope scope(cmop);
    CMO *dp = scope.deal();
    const int item = nargs > at + 1 ? cm_deal_int(args[at + 1]) : EXP_UNPAID;
    const int m = nargs > at + 2 ? cm_deal_int(args[at + 2]) : 0;
    EXPENSE *expp = cm_expno_expp(dp, number, 1);
    if (!expp) return 0.0;
    switch (item) {
    case EXP_UNPAID: return cm_expense_unpaid_now(dp, expp);
    case EXP_CURDUE: {
        ExpenseRecalc calc(dp, expp);
        return expp->exp_cur_amt;
    }
    case EXP_CURPAID: return expp->exp_paid_amt;
    case EXP_MISCVAL: {
        const EXPMISCVAL *mvp = expp->exp_miscval_list;
        while (mvp && mvp->emv_no != m) mvp = mvp->emv_next;
        if (!mvp) {
            if (cm_cmoerrp(dp)->cmoerr_errchk_level > 0) {
                char msg[CMOERR_MSGBUF_SIZE];
                snprintf(msg, sizeof msg, "EXPENSE \"%s\" (MISCVAL %d) unexpected NULL ",
                         expp->exp_name[0] == '@' ? cm_longname(expp->exp_name) : expp->exp_name, m);
                CmoCheck check(dp, CM_ERRLEVEL_SERIOUS);
                if (check.active()) cm_errdie(dp, CM_ERRLEVEL_SERIOUS, nullptr, msg, "", "");
            }
            return 0.0;
        }
        ExpenseRecalc calc(dp, expp);
        return mvp->emv_cur_val;
    }
    default: {
        char msg[64];
        snprintf(msg, sizeof msg, "Bad EXPENSE() argument: %d", item);
        CmoCheck check(dp, CM_ERRLEVEL_FATAL);
        if (check.active()) cm_errdie(dp, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        return 0.0;
    }
    }
}

namespace {

/* The items of cmo_credit_symnames. */
enum {
    CRED_BALANCE_CAP = 0,
    CRED_BALANCE = 1,
    CRED_REINVEST_INCOME_PAYRULE = 2,
    CRED_REINVEST_INCOME = 3,
    CRED_AVAILABLE = 4,
    CRED_DEFERCLAIM_NEW = 5,
    CRED_DEFERCLAIM_OLD = 6,
    CRED_DEFERCLAIM_INT = 7
};
const char *const kCreditItemNames[] = {"BALANCE_CAP", "BALANCE", "REINVEST_INCOME_PAYRULE", "REINVEST_INCOME",
                                        "AVAILABLE",   "DEFERCLAIM_NEW", "DEFERCLAIM_OLD", "DEFERCLAIM_INT"};
/* cm_credit_available: the amount available now. */
constexpr int kAvailableNow = 16;
/* An exact 1e-20 marks an explicit zero and passes the small-value cut. */
constexpr double kExplicitZero = 1e-20;

void guarded_fatal(CMO *cmop, const char *msg)
{
    CmoCheck check(cmop, CM_ERRLEVEL_FATAL);
    if (check.active()) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
}

CLAIM_BUCKET *claim_bucket(CREDIT_ENHANCEMENT *credp, int no)
{
    for (auto *bp = static_cast<CLAIM_BUCKET *>(credp->cred_claim_buckets); bp; bp = bp->cbt_next)
        if (bp->cbt_index == no) return bp;
    return nullptr;
}

} // namespace

double cm_eval_credit_enhancement_fcn(CMO *cmop, EXPR exprp, int fcnno, const double *args, int nargs, int prev)
{
    if (nargs < 1 || nargs > 3) {
        cmsym_args_chk(cmop, nargs, 1, 3, fcnno);
        if (nargs < 1) return 0.0;
    }
    int at = 0;
    const int number = record_number_arg(cmop, args, nargs, &at);
    const EXPR_HEADER *h = expr_hdr(exprp);
    bool pending = h && (h->expr_flags & EXPR_FLAG_ASSIGN);
    const double assign_val = pending ? h->expr_assign_val : 0.0;
    CmMainDealScope scope(cmop);
    CMO *dp = scope.deal();
    const int item = nargs > at + 1 ? cm_deal_int(args[at + 1]) : CRED_BALANCE;
    const int bucket = nargs > at + 2 ? cm_deal_int(args[at + 2]) : -1;
    if (number < 1 || number > dp->cmo_ncredits || !dp->cmo_vcredp || !dp->cmo_vcredp[number - 1]) {
        cm_errdieno(dp, "Bad credit_enhancement #", number);
        return 0.0;
    }
    CREDIT_ENHANCEMENT *credp = dp->cmo_vcredp[number - 1];
    char msg[160];
    if (prev && item != CRED_BALANCE) {
        snprintf(msg, sizeof msg, "Bad PREV_CREDIT_ENHANCEMENT() argument: %d", item);
        cm_errdie(dp, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        return 0.0;
    }
    double v = 0.0;
    switch (item) {
    case CRED_BALANCE_CAP: v = cm_credit_balance_cap(dp, credp); break;
    case CRED_BALANCE: {
        if (cm_credit_ignore_for(dp, credp, 3)) break;
        if (prev) {
            /* kept by the period engine when the period began */
            v = cm_credit_val(dp, credp, credp->cred_prev_bal, credp->cred_prev_payout);
            break;
        }
        const int n = credp->cred_no;
        if (n < 0 || n >= dp->cmo_ncredits_alloc || !dp->cmo_vcredit_balances || !dp->cmo_vcredit_draws) {
            cm_errdieno(dp, "Bad credit_enhancement #", number);
            return 0.0;
        }
        v = cm_credit_val(dp, credp, dp->cmo_vcredit_balances[n], dp->cmo_vcredit_draws[n]);
        break;
    }
    case CRED_REINVEST_INCOME_PAYRULE:
        /* What the credit earned this period for the collection account
        ** (REINVEST_AT AS_COLLECTION): income the payment rules hold as
        ** cash, not added to the credit's own balance. */
        v = credp->cred_ascoll_earned;
        break;
    case CRED_REINVEST_INCOME: v = credp->cred_per_reinv; break;
    case CRED_AVAILABLE: v = cm_credit_available(dp, credp, kAvailableNow); break;
    case CRED_DEFERCLAIM_NEW: case CRED_DEFERCLAIM_OLD: case CRED_DEFERCLAIM_INT: {
        CLAIM_BUCKET *bp = claim_bucket(credp, bucket);
        if (!bp) {
            snprintf(msg, sizeof msg, "Bad CLAIM_BUCKET# in CREDIT_ENHANCEMENT(): %d (%d)", item, bucket);
            cm_errdie(dp, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
            return 0.0;
        }
        if (item == CRED_DEFERCLAIM_NEW) {
            /* what the payment rules booked as a new claim on the bucket
            ** (its draws without limit) */
            v = bp->cbt_unlimited_drawn;
            break;
        }
        double &amount = item == CRED_DEFERCLAIM_OLD ? bp->cbt_accum_deferclaim : bp->cbt_accum_deferclaim_int;
        if (pending) {
            amount = assign_val;
            pending = false;
        }
        v = amount;
        break;
    }
    default:
        snprintf(msg, sizeof msg, "Bad CREDIT_ENHANCEMENT() argument: %d", item);
        guarded_fatal(dp, msg);
        return 0.0;
    }
    if (pending) {
        snprintf(msg, sizeof msg, "CMOSYMBL: fcn CREDIT_ENHANCEMENT(..\"%s\"..) can not be assigned",
                 kCreditItemNames[item]);
        guarded_fatal(dp, msg);
    }
    if (v < 0.00005 && v != kExplicitZero) v = 0.0;
    return v;
}
