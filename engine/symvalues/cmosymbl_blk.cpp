/*
** The deal functions of the block family: balances, payments and optimal
** interest, coupons, margins and index values, shortfalls, writedowns and
** paybacks, class shares and support. An argument names a block (n > 0) or
** a class of the class tree (n < 0); BLK_EXPR arguments yield the number at
** run time. Most functions add over their arguments with the near-zero rule
** on the running sum; the two averages keep a weighted sum instead. On a
** running pool-worker copy each block argument is evaluated on the main
** deal by itself.
*/
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "engine/accounting/cmoacct_period.h"
#include "engine/runtime/qelm_types.h"
#include "engine/clock/cmoclock.h"
#include "engine/clock/cmosettle.h"
#include "engine/collat/cmocollat_link.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/cmotolerance.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/reftab/cmoindex_val.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmoutil.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "engine/symbols/cmosymbl_trblk.h"
#include "engine/records/cmodisplay_name.h"
#include "sys/commutil_num.h"

namespace {

/* Positions in lcl_fcnnames_blk. */
enum {
    // Each value is an offset from cmo_fcn_start for the block family and also an index into
    // lcl_fcnnames_blk, so a new function must be added at the same position in both, and B_LAST
    // must move with it or run() rejects its number.
    B_ORIG_BBAL = 0, B_BBAL = 1, B_BBAL_NOPIK = 2, B_SUPPORTED_BBAL = 3, B_ORIG_SUPPORTED_BBAL = 4,
    B_ACCRUAL_OF = 5, B_PRINCPMT = 6, B_INTPMT = 7, B_ORIG_DBAL_PCT = 8, B_DBAL_PCT = 9, B_PDA = 10,
    B_EXCEED_ORIG_PCT = 11, B_OPTIMAL_INTPMT_NON_PAYMONTH = 12, B_OPTIMAL_INTPMT = 13, B_OPTIMAL_PRINCPMT = 14,
    B_COUPON = 15, B_SHARE = 16, B_MARGIN = 17, B_INTSHORT_ACCUM = 18, B_PRINCSHORT_ACCUM = 19, B_INDEXVAL = 20,
    B_XXXORIG_SUPPORT_PCT = 21, B_ALLOC_SHORTFALL = 22, B_HAS_EXCESS_SUB = 23, B_BLOCKNO = 24,
    B_NDAYS_ACCRUE_INT = 25, B_CASH_ACCOUNT = 26, B_COUPONCAP_SHORTFALL = 27, B_COUPONCAP_ACCUM_SHORTFALL = 28,
    B_WDBAL_ACCUM = 29, B_WDBALINT_ACCUM = 30, B_WDBALINT = 31, B_INTSHORT_LOSS_ACCUM = 32,
    B_INTSHORT_COMPOUND = 33, B_INTSHORT_PAYBACK = 34, B_INTSHORT_CURRENT = 35, B_CAPPED_OPTIMAL_INTPMT = 36,
    B_EXCESS_SUB_AMT = 37, B_NOTIONAL_BBAL = 38, B_NS_INTSHORT_FULL = 39, B_NS_INTSHORT_PART = 40,
    B_NS_INTSHORT_SSRA = 41, B_NS_INTSHORT = 42, B_NS_INTSHORT_ACCUM_FULL = 43, B_NS_INTSHORT_ACCUM_PART = 44,
    B_NS_INTSHORT_ACCUM_SSRA = 45, B_NS_INTSHORT_ACCUM = 46, B_TOTAL_PAYBACK_DUE = 47,
    B_COUPONCAP_SHORTFALL_PAYBACK = 48, B_PRINCSHORT_CURRENT = 49, B_WDBALINT_PAYBACK = 50, B_PREV_BBAL = 51,
    B_AVG_COUPON = 52, B_AVG_MARGIN = 53, B_PRINCSHORT_PAYBACK = 54, B_PREPAYPENALTY_PMT = 55,
    B_HAS_EXPLICIT_MORE_INT_PAYRULE = 56, B_BBAL_NOWD = 57, B_PREV_BBAL_NOWD = 58, B_PREV_WDBAL_ACCUM = 59,
    B_LAST = 59
};

/* Shortfall kinds (slots of pb_accum_shortfall and of the class settings). */
enum {
    // These values index the shortfall arrays directly, so they cannot be renumbered on their own.
    // They are not the indexes of pb_cur_nsints, which nsint_cur() reads with its own numbers 0 to
    // 3.
    SK_INTEREST_LOSS = 0, SK_INTEREST = 1, SK_PRINCIPAL_LOSS = 2, SK_PRINCIPAL = 3, SK_COUPONCAP = 4,
    SK_NSINT_FULLPREPAY = 5, SK_NSINT_PARTPREPAY = 6, SK_NSINT_LOSS = 7, SK_NSINT_SSRA = 8, SK_NSINT = 9,
    SK_WDBALINT = 11
};
/* SHORTFALL_PAYBACK FALSE; SHORTFALL_EARN_INT AS_BALANCE. */
constexpr uint8_t kPaybackFalse = 2;
constexpr uint8_t kEarnIntAsBalance = 4;
/* The interest stamp of a coupon calculation in progress. */
constexpr int kStampInCalc = 9999;
constexpr int kNotionalFormula = 5;
constexpr int kClassNotionalBal = 4;
/* Entry EXCESS_SUB_AMT of the collateral principal kinds. */
constexpr int kCollPExcessSub = 8;

/* The accumulators of one call. */
struct Acc {
    // A row either adds to sum or, for the two averages, to wsum and wtot with averaging set;
    // run() then returns wsum / wtot and ignores sum.
    double sum = 0, wsum = 0, wtot = 0;
    bool averaging = false;
};

// A marker at zero or below becomes 1, while a positive one is kept, so a marker already at 2 is
// not lowered.
void raise_marker(signed char &marker)
{
    if (marker <= 0) marker = 1;
}

// The second call keeps the noreturn promise should cm_errdie come back to its caller.
[[noreturn]] void plain_fatal(CMO *cmop, const char *msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    cm_dead_errdie(msg);
}

/* A guarded raise at a level (fatal for CM_ERRLEVEL_FATAL). */
void guarded(CMO *cmop, int level, const char *msg)
{
    CmoCheck check(cmop, level);
    if (check.active()) cm_errdie(cmop, level, nullptr, msg, "", "");
}

// Blocks that fail this test add nothing to class_sum(), even though they are listed as members of
// the class.
bool is_bond_block(const BLOCK *b)
{
    return b->pb_counts_for_support == TRANCHE_DECL_RECORD || b->pb_tranche_kind == TRANCHE_KIND_EXCHANGE;
}

// A class without a fraction array owns its members whole, hence 1.0.
double member_frac(const CLASS *c, int i) { return c->class_vmember_pct ? c->class_vmember_pct[i] : 1.0; }

/* The class sum of a block quantity: member blocks of real or exchange
** tranches weighted by the class's fractions; paid-down blocks left out
** when skip is set. */
template <class Get> double class_sum(const CLASS *c, Get get, bool skip = false)
{
    // Members of 100 and 40 with fractions 0.5 and 1.0 give 90. A class with no member array gives
    // 0 without an error, so callers that need one test fully_defined() first.
    double s = 0;
    if (!c->class_vblkp) return 0;
    for (int i = 0; i < c->class_nblocks; i++) {
        const BLOCK *b = c->class_vblkp[i];
        if (!b || !is_bond_block(b)) continue;
        if (skip && b->pb_paiddown_flag) continue;
        s += get(b) * member_frac(c, i);
    }
    return s;
}

} // namespace

// The tests are alternatives tried in turn: a block that misses its regular schedule can still pay
// through one of the deal-wide conditions further down. Nothing is changed in the block or the
// deal.
int cm_trblk_block_pays_interest(CMO *c, BLOCK *b, int t)
{
    if (b->pb_pay_at_payrule_dates) {
        if (cm_is_payrule_per(c, t, nullptr)) return 1;
    } else {
        // The stage in force decides the schedule, or the block's own stage when none is in force;
        // the stage's first pay period wins over the block's only when it is positive.
        const BLOCK_STAGE *sp = b->pb_curstagep ? b->pb_curstagep : &b->pb_stage;
        const int first = sp->stage_first_pay_per > 0 ? sp->stage_first_pay_per : b->pb_firstpay_curper;
        const int freq = sp->stage_freq_mos;
        // With a first period of 3 and a frequency of 3, periods 3, 6 and 9 pay. A frequency of 0
        // or 1 pays in each period from the first on, and testing it first also keeps zero out of
        // the remainder.
        if (t >= first && (freq <= 1 || (t - first) % freq == 0)) return 1;
    }
    // The condition is not evaluated here; the flag holds the result, and it counts only for a
    // block that has such an expression.
    if (b->pb_intpay_when_exprp && b->pb_intpay_when_flag) return 1;
    const int64_t dpd = c->cmo_deal_paid_down_date;
    // The value 99999999 counts as reached in any period; another positive date counts from the
    // first period whose pay date is on or after it.
    if (dpd > 0 && (dpd == 99999999 || cm_curper_to_deal_paydate(c, t) >= dpd)) return 1;
    // Termination and redemption match one exact period, not the ones after it, and redemption
    // also needs the low bit of its flags.
    if (c->cmo_deal_terminate_curper > 0 && t == c->cmo_deal_terminate_curper) return 1;
    return c->cmo_optredeem_per > 0 && t == c->cmo_optredeem_per && (c->cmo_optredeem_flags & 1) ? 1 : 0;
}

namespace {

// One object serves one call of cm_eval_fcn_blk. run() walks the arguments, eval() picks the row
// for the function and the row adds to acc_. Rows that need another function call cm_eval_fcn_blk
// again, which builds a new object, so nested results never mix with this call's accumulators.
class BlkCall {
public:
    BlkCall(CMO *cmop, int fcnno, double *args, int nargs)
        : cmop_(cmop), fcnno_(fcnno), args_(args), nargs_(nargs), start_(cmop->cmo_fcn_start[CMO_FAMILY_BLK]),
          t_(cmop->cmo_curper)
    {
    }
    double run();

private:
    CMO *cmop_;
    int fcnno_;
    double *args_;
    int nargs_;
    int start_;
    int t_;
    Acc acc_;
    int i_ = 0;          /* the argument being evaluated */
    // Set by rows that consume the whole argument list themselves. The loop then stops and final_
    // is returned in place of the accumulators.
    bool done_ = false;  /* the row ended the argument loop */
    double final_ = 0;   /* its result */

    const char *fname() { return cm_trblk_fcn_name(cmop_, fcnno_); }
    void nz(double threshold) { acc_.sum = cm_trblk_near_zero(cmop_, acc_.sum, threshold); }
    // Rows test this before they start an interest or coupon calculation; before the first run
    // period they use the values already stored in the block.
    bool run_started() const { return t_ >= cmop_->cmo_run_first_period; }
    void finish_with(double v) { done_ = true, final_ = v; }

    BLOCK *block(int n) { return cmo_blockno_p(cmop_, n); }
    CLASS *klass(int n);
    bool fully_defined(CLASS *c);
    BLOCK *single_block(CLASS *c);
    double sub(int pos, int n);
    // Evaluates another function over the whole argument list, not the current argument. A row
    // that uses it must call finish_with(), or the list would be counted again for each further
    // argument.
    double sub_all(int pos) { return cm_eval_fcn_blk(cmop_, start_ + pos, args_, nargs_); }
    bool pays_interest(BLOCK *b);
    int extra_args(int p) const;
    void on_main_deal(int p, int n);

    void eval(int p, int n);
    void bbal(int n);
    void optimal_int(int p, int n);
    void optimal_int_non_paymonth(int n);
    void coupon(int n);
    void indexval(int n);
    void exceed_orig_pct(int n);
    void total_payback_due(int n);
    void wdbalint(int p, int n);
    void shortfall(int p, int n);
    void class_share_row(int p, int n);
};

// The argument -3 names class 3. Zero and numbers beyond the deal's class count are reported, and
// callers must still handle the null that follows.
CLASS *BlkCall::klass(int n)
{
    const int c = -n;
    if (c <= 0 || c > cmop_->cmo_nclasses) {
        cm_class_errdieno(cmop_, c);
        return nullptr;
    }
    return cmo_classno_p(cmop_, c);
}

// Rows that walk the members stop when this is false. bbal() and the ORIG_BBAL row ignore the
// answer because they read a balance stored in the class itself.
bool BlkCall::fully_defined(CLASS *c)
{
    if (c->class_vblkp) return true;
    char msg[400];
    snprintf(msg, sizeof msg, "%s used for class %s but class not fully defined  ...", fname(),
             cm_longname(c->class_name));
    cm_errdie(cmop_, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    return false;
}

// More than one member is an error; if that error returns, the first member is used. The result is
// null for a class with no members.
BLOCK *BlkCall::single_block(CLASS *c)
{
    if (c->class_nblocks > 1) {
        char msg[400];
        snprintf(msg, sizeof msg, "%s used for class %s with more than one block  ...", fname(), c->class_name);
        cm_errdie(cmop_, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    }
    return c->class_vblkp && c->class_nblocks > 0 ? c->class_vblkp[0] : nullptr;
}

// Evaluates another function of this family for one block or class on the same deal. The result
// has already been through that function's own near-zero rule.
double BlkCall::sub(int pos, int n)
{
    double one = (double)n;
    return cm_eval_fcn_blk(cmop_, start_ + pos, &one, 1);
}

bool BlkCall::pays_interest(BLOCK *b) { return cm_trblk_block_pays_interest(cmop_, b, t_) != 0; }

/* The arguments that travel with a block argument to the main deal. */
int BlkCall::extra_args(int p) const
{
    // INDEXVAL takes its index number from the next argument, and EXCEED_ORIG_PCT may take a digit
    // count there. Without it the main deal would see an incomplete call.
    if (p == B_INDEXVAL) return 1;
    if (p == B_EXCEED_ORIG_PCT) return i_ + 1 < nargs_ ? 1 : 0;
    return 0;
}

void BlkCall::on_main_deal(int p, int n)
{
    // The number in n is already resolved, so an argument that came from a BLK_EXPR expression is
    // passed on as a plain block or class number.
    double v[2] = {(double)n, 0.0};
    const int extra = extra_args(p);
    if (extra && i_ + 1 < nargs_) v[1] = args_[i_ + 1];
    const int count = 1 + (extra && i_ + 1 < nargs_ ? 1 : 0);
    double r;
    {
        // The inner braces end the scope as soon as the value is known, before this object's own
        // state is updated.
        CmMainDealScope scope(cmop_);
        r = cm_eval_fcn_blk(scope.deal(), fcnno_, v, count);
    }
    // Steps over the extra argument that was sent along. For INDEXVAL(5, 2) the array is {5, 2}
    // and count is 2, so i_ moves from 0 to 1 and the 2 is not taken for a block.
    i_ += count - 1;
    if (p == B_EXCEED_ORIG_PCT) {
        finish_with(r);
        return;
    }
    // An index value replaces the sum, as it does in indexval(); other results are added up.
    if (p == B_INDEXVAL)
        acc_.sum = r;
    else
        acc_.sum += r;
}

double BlkCall::run()
{
    const int p = fcnno_ - start_;
    // The range test must come first because p indexes the name table.
    if (p >= 0 && p <= B_LAST) cm_trblk_collat_sum_guard(cmop_, lcl_fcnnames_blk[p]);
    if (nargs_ <= 0 || !args_) return 0.0;
    const bool on_copy = cmop_->cmo_poolworker_running && cmop_->cmo_poolworker_origp &&
                         cmop_->cmo_poolworker_origp != cmop_;
    for (i_ = 0; i_ < nargs_ && !done_; i_++) {
        int n = cm_deal_int(args_[i_]);
        // The code takes one slot and the following slot belongs to its expression, so i_ moves on
        // by one. Rows that count the remaining arguments from i_ rely on this step.
        if (n == CM_BLK_EXPR_CODE) {
            n = cm_eval_arg_expr(cmop_, args_, nargs_, i_);
            i_++;
        }
        // A number outside the family is reported for each argument and adds nothing, so the call
        // gives 0 if the report returns.
        if (p < 0 || p > B_LAST) {
            cm_trblk_bad_fcnno(cmop_, fcnno_);
            continue;
        }
        if (on_copy)
            on_main_deal(p, n);
        else
            eval(p, n);
    }
    if (done_) return final_;
    // Balances of 100 at 5 and 300 at 7 give 2600 / 400 = 6.5. A total weight within the flow
    // threshold gives 0 and avoids dividing by almost nothing.
    if (acc_.averaging) return (acc_.wtot < CM_NZ_FLOW && acc_.wtot > -CM_NZ_FLOW) ? 0.0 : acc_.wsum / acc_.wtot;
    return acc_.sum;
}

/* ---- Balances ---- */

void BlkCall::bbal(int n)
{
    // The class balance is read as stored in the class, not summed over its members, and it skips
    // the notional checks made for a block.
    if (n < 0) {
        CLASS *c = klass(n);
        if (!c) return;
        raise_marker(cmop_->cmo_liab_use_marker);
        fully_defined(c);
        acc_.sum += c->class_bal;
        nz(CM_NZ_BAL);
        return;
    }
    BLOCK *b = block(n);
    if (!b) return;
    double v = b->pb_balance;
    const PARS_STATUS &ps = cmop_->cmo_pars_status;
    const unsigned char st = ps.cmo_pars_state;
    // Only a block whose notional balance comes from a formula needs care, and only in a started
    // run, outside expression parsing and in a period where it pays interest. Any other block
    // gives its current balance.
    const bool check = b->pb_notional_kind == kNotionalFormula && b->pb_notional_begin_exprp && run_started() &&
                       st != CMO_PARS_EXPR && (!ps.cmo_pars_dealfp || st == CMO_PARS_LOADED) && pays_interest(b);
    if (check) {
        const CMOENV *envp = cmop_->cmo_cmoenvp;
        // Once interest is stamped for this period, or in one-period mode, the balance kept in
        // pb_prev_intbal is used, unless it is negative or bit 2 of the update flags is set.
        if (b->pb_intdue_per == t_ || (envp && envp->cmoenv_one_period_info)) {
            if (!(b->pb_update_flags & 2) && b->pb_prev_intbal >= 0) v = b->pb_prev_intbal;
        } else {
            // The level decides how strict checking must be before the early reference is
            // reported: 20 while the block's coupon is being worked out, 12 in a deal with a
            // parent, otherwise 10. Level 999 mutes the message at any lower check level. The
            // current balance is returned in each case.
            int level = b->pb_intdue_per == kStampInCalc ? 20 : (cmop_->cmo_parent_cmop ? 12 : 10);
            if (cmop_->cmo_in_coupon_calc) {
                level = 999;
            } else if (!cmop_->cmo_first_period_run) {
                CMO *topp = cm_thread_get_matriarch_cmop(cmop_);
                const QELM *qp = topp ? topp->cmo_assoc_qelmp : nullptr;
                if (!qp || (qp->qelm_run_state != 2 && qp->qelm_run_state != 3)) level = 999;
            }
            if (cm_trblk_errchk(cmop_) >= level) {
                char msg[600];
                snprintf(msg, sizeof msg, "For deal %.200s tranche %s: \"BBAL\" referenced before optimalint calc",
                         cmop_->cmo_dealname ? cmop_->cmo_dealname : "", dbgname_from_blockno(cmop_, n));
                guarded(cmop_, level, msg);
            }
        }
    }
    acc_.sum += v;
    nz(CM_NZ_BAL);
}

/* ---- Optimal interest ---- */

void BlkCall::optimal_int(int p, int n)
{
    raise_marker(cmop_->cmo_coll_use_marker);
    const bool capped = p == B_CAPPED_OPTIMAL_INTPMT;
    // While a credit support's balance cap is calculated, the amount is plain balance times coupon
    // over 1200: 120,000 at 6 gives 600. This path starts no interest calculation and accepts no
    // class.
    if (cmop_->cmo_credsupp_balcap_calc) {
        if (n < 1 || n > cmop_->cmo_nblocks)
            plain_fatal(cmop_, "Arguments to OPTIMAL_INTPMT() or CAPPED_OPTIMAL_INTPMT() must be blocks when "
                               "calculated for a credit support's balance cap");
        BLOCK *b = block(n);
        if (!b) return;
        acc_.sum += b->pb_balance * b->pb_cur_coupon / 1200.0;
        return;
    }
    CLASS *c = nullptr;
    BLOCK *one = nullptr;
    if (n < 0) {
        c = klass(n);
        if (!c || !fully_defined(c)) return;
    } else {
        one = block(n);
        if (!one) return;
    }
    auto bring_up = [&](BLOCK *b) {
        // The period stamp avoids repeating the calculation when interest for this period is
        // already in the block. A block that does not pay now keeps its stored amounts, and these
        // are what the sum reads.
        if (b->pb_intdue_per != t_ && pays_interest(b) && run_started())
            cmo_earnings_on_block(cmop_, b, b->pb_ndays_accrue_int, 1);
        if (capped && b->pb_couponcap_per != t_ && b->pb_couponcap_exprp && pays_interest(b) && run_started())
            cm_calc_block_shortfall_couponcap(cmop_, b);
    };
    const bool abs = cmop_->cmo_wl_marker != 0;
    // With cmo_wl_marker set, the interest due plus the part accumulated on balance reductions is
    // taken; otherwise the unlimited interest due is.
    auto value = [abs](const BLOCK *b) { return abs ? b->pb_intdue + b->pb_accum_int_on_balred : b->pb_intdue_unlimited; };
    double v;
    if (c) {
        // Members are brought up to date before either sum is taken, so both the interest and the
        // cap shortfall below read current fields.
        for (int k = 0; k < c->class_nblocks; k++)
            if (c->class_vblkp[k]) bring_up(c->class_vblkp[k]);
        v = class_sum(c, value);
        if (capped) v -= class_sum(c, [](const BLOCK *b) { return b->pb_couponcap_shortfall; });
    } else {
        bring_up(one);
        v = value(one);
        if (capped) v -= one->pb_couponcap_shortfall;
    }
    acc_.sum += v;
    nz(CM_NZ_FLOW);
}

// The counterpart of optimal_int() for periods in which a block does not pay: paying blocks add
// nothing, and the interest of the others is calculated when its stamp is not the current period.
void BlkCall::optimal_int_non_paymonth(int n)
{
    raise_marker(cmop_->cmo_coll_use_marker);
    const bool abs = cmop_->cmo_wl_marker != 0;
    auto take = [&](BLOCK *b) {
        if (pays_interest(b)) return;
        if (b->pb_intdue_per != t_ && run_started()) cmo_earnings_on_block(cmop_, b, b->pb_ndays_accrue_int, 1);
        acc_.sum += abs ? b->pb_intdue + b->pb_accum_int_on_balred : b->pb_intdue_unlimited;
    };
    if (n < 0) {
        CLASS *c = klass(n);
        if (!c || !fully_defined(c)) return;
        for (int k = 0; k < c->class_nblocks; k++)
            if (c->class_vblkp[k]) take(c->class_vblkp[k]);
    } else if (BLOCK *b = block(n)) {
        take(b);
    }
    nz(CM_NZ_FLOW);
}

/* ---- Coupons and index values ---- */

/* The coupon fields a coupon calculation may move, put back on every way
** out: an error caught by an outer trap must not leave the stamp of a
** calculation in progress behind, or every later COUPON of the block would
** report a recursion. */
struct SavedCoupon {
    BLOCK *b;
    double coupon, carried;
    int32_t stamp;
    explicit SavedCoupon(BLOCK *bp)
        : b(bp), coupon(bp->pb_cur_coupon), carried(bp->pb_reset_coupon), stamp(bp->pb_intdue_per)
    {
    }
    // Runs when the holder leaves scope, also while an exception unwinds. The new coupon must
    // therefore be read before that point.
    ~SavedCoupon() { b->pb_cur_coupon = coupon, b->pb_reset_coupon = carried, b->pb_intdue_per = stamp; }
    // A copy would write the saved values back a second time, possibly over later changes.
    SavedCoupon(const SavedCoupon &) = delete;
    SavedCoupon &operator=(const SavedCoupon &) = delete;
};

void BlkCall::coupon(int n)
{
    // Counted from the current argument, so COUPON accepts exactly one block or class and a longer
    // list is reported.
    const int remaining = nargs_ - i_;
    if (remaining != 1) cmsym_args_chk(cmop_, remaining, 1, 1, fcnno_);
    CLASS *c = nullptr;
    BLOCK *b;
    if (n < 0) {
        c = klass(n);
        if (!c || !fully_defined(c)) return;
        b = single_block(c);
    } else {
        b = block(n);
    }
    if (!b) return;
    // Must stand after the null test, since it reads the block, and before the stamp is changed
    // below, so that the earlier stamp is the one put back.
    const SavedCoupon saved(b);
    // Only a floater that pays now and is not yet stamped for this period has its coupon
    // recalculated; any other block gives its stored coupon.
    if (b->pb_is_floater && b->pb_intdue_per != t_ && pays_interest(b) && run_started()) {
        // The stamp is found here when the coupon's own calculation asks for the coupon of the
        // same block again. It is reported if checking is on, and the stored coupon is used, which
        // ends the loop.
        if (b->pb_intdue_per == kStampInCalc) {
            if (cm_trblk_errchk(cmop_) > 0) {
                char msg[600];
                snprintf(msg, sizeof msg, "Recursive reference on COUPON calc (deal %s tranche %s)",
                         cmop_->cmo_dealname ? cmop_->cmo_dealname : "", dbgname_from_blockno(cmop_, b->pb_blockno));
                guarded(cmop_, CM_ERRLEVEL_SERIOUS, msg);
            }
        } else {
            // The stamp goes in before the calculation so that a reference back to this block
            // takes the branch above and does not recurse without end.
            b->pb_intdue_per = kStampInCalc;
            b->pb_cur_coupon = cmo_get_block_coupon(cmop_, b, 0);
        }
    }
    // The coupon is read while saved is still alive; after the return the block holds its old
    // coupon again. For a class the single member goes through class_sum(), with its fraction and
    // its bond test.
    if (c)
        acc_.sum += class_sum(c, [](const BLOCK *x) { return x->pb_cur_coupon; });
    else
        acc_.sum += b->pb_cur_coupon;
}

// The margin is an expression of the stage in force, or of the block's own stage when there is
// none, and it is evaluated anew on each call.
double block_margin(CMO *cmop, BLOCK *b)
{
    const BLOCK_STAGE *sp = b->pb_curstagep ? b->pb_curstagep : &b->pb_stage;
    return cm_eval_exprdbl(cmop, &sp->stage_margin);
}

/* The deal's two index-need dates, put back on every way out. */
struct SavedNeedDates {
    CMO *c;
    int64_t d1, d2;
    explicit SavedNeedDates(CMO *cmop) : c(cmop), d1(cmop->cmo_idx_need_date), d2(cmop->cmo_int_idx_need_date) {}
    // Later index lookups on the deal depend on these dates, so indexval() must not leave the ones
    // it set for a single block behind.
    ~SavedNeedDates() { c->cmo_idx_need_date = d1, c->cmo_int_idx_need_date = d2; }
    SavedNeedDates(const SavedNeedDates &) = delete;
    SavedNeedDates &operator=(const SavedNeedDates &) = delete;
};

void BlkCall::indexval(int n)
{
    const int remaining = nargs_ - i_;
    if (remaining < 2) {
        cmsym_args_chk(cmop_, remaining, 2, 2, fcnno_);
        return;
    }
    BLOCK *b = block(n);
    if (!b) return;
    // Moving i_ here consumes the index number, so the loop in run() continues after the pair.
    const int k = cm_deal_int(args_[++i_]);
    const SavedNeedDates saved(cmop_);
    const int64_t pd = cmop_->cmo_curdate;
    // The last two digits of the current date give way to the block's pay day: 20240315 with a pay
    // day of 25 becomes 20240325. The index lookup below works from the date derived from it.
    cmop_->cmo_idx_need_date = cm_blk_paydate_to_idx_need_date(cmop_, b, pd / 100 * 100 + b->pb_paydd, 1, 0);
    // The second date is set only when formulas use an index and some block pays less often than
    // each period; otherwise the deal's existing value stands.
    if (cmop_->cmo_uses_index_in_formulas && cmop_->cmo_max_block_freq > 1) {
        const int64_t d2 = cmo_blk_paydate_to_int_paydate(cmop_, b, pd, 1);
        cmop_->cmo_int_idx_need_date = cm_blk_paydate_to_idx_need_date(cmop_, b, d2 / 100 * 100 + b->pb_paydd, 0, 1);
    }
    // Assigned and not added, so with several pairs the last one gives the result.
    acc_.sum = cm_get_index_val2(cmop_, k, nullptr, nullptr, b, 0);
}

/* ---- Class shares ---- */

double root_bal(CMO *cmop, bool orig)
{
    // A deal without a root class gives 0, which the callers' test against 0.01 turns into a share
    // of 0 with no division.
    const CLASS *r = cmop->cmo_root_classp;
    return r ? (orig ? r->class_origbal : r->class_bal) : 0.0;
}

/* x truncated toward zero to d decimals. */
double truncate_to(double x, int d)
{
    // For 12.3456 and 2 decimals the scaled value 1234.56 is cut to 1234 and gives 12.34. The size
    // is cut and the sign put back, so -12.3456 gives -12.34. From 9.2e18 up the conversion to a
    // 64-bit integer could overflow, so the value stays whole.
    const double scale = norva_ipow(d, 10.0);
    const double a = std::fabs(x) * scale;
    const double t = a < 9.2e18 ? (double)(int64_t)a / scale : std::fabs(x);
    return x < 0 ? -t : t;
}

void BlkCall::exceed_orig_pct(int n)
{
    const int remaining = nargs_ - i_;
    if (remaining < 1 || remaining > 2) cmsym_args_chk(cmop_, remaining, 1, 2, fcnno_);
    CLASS *c = cmsymbl_class_chk(cmop_, n, fcnno_);
    if (!c) return;
    raise_marker(cmop_->cmo_liab_use_marker);
    const double rcur = root_bal(cmop_, false), rorig = root_bal(cmop_, true);
    // Shares are percentages of the root class: a class at 30 of 200 has 15 now, and at 20 of 250
    // it had 8 at the start, so the function gives 1.
    double cur = rcur > 0.01 ? 100.0 * c->class_bal / rcur : 0.0;
    double orig = rorig > 0.01 ? 100.0 * c->class_origbal / rorig : 0.0;
    // A second argument cuts only the original share to that many decimals and replaces the
    // tolerance; the current share is compared uncut.
    if (i_ + 1 < nargs_) {
        const int d = cm_deal_int(args_[i_ + 1]);
        if ((d < -15 || d > 15)) {
            char msg[96];
            snprintf(msg, sizeof msg, "DBL_TRUNCATE:  truncation number %d too big/small", d);
            guarded(cmop_, CM_ERRLEVEL_FATAL, msg);
        }
        /* Cut even when the range check is off; a scale past the 64-bit
        ** range keeps the share whole (truncate_to). */
        orig = truncate_to(orig, d);
    } else {
        // Without a digit count the tolerance is added to one side. On the current side it makes
        // the test easier to meet, on the original side harder. No tolerance record means 0.
        const TOLERANCE *tp = cmop_->cmo_tolerance[TOL_SUB_SHARE];
        const double tol = tp ? cm_tolerance_val(cmop_, (TOLERANCE *)tp) : 0.0;
        if (c->class_tol_current_side)
            cur += tol;
        else
            orig += tol;
    }
    // The comparison is strict, so equal shares give 0. Ending the loop here keeps a digit count
    // from being read as another class.
    finish_with(cur > orig ? 1.0 : 0.0);
}

void BlkCall::class_share_row(int p, int n)
{
    // This function is accepted but adds nothing, and its argument is not checked as a class.
    if (p == B_XXXORIG_SUPPORT_PCT) return;
    if (p == B_CASH_ACCOUNT || p == B_PDA || p == B_HAS_EXCESS_SUB || p == B_OPTIMAL_PRINCPMT)
        raise_marker(cmop_->cmo_coll_use_marker);
    if (p == B_DBAL_PCT || p == B_SHARE) raise_marker(cmop_->cmo_liab_use_marker);
    CLASS *c = cmsymbl_class_chk(cmop_, n, fcnno_);
    if (!c) return;
    switch (p) {
    case B_ORIG_DBAL_PCT: {
        /* Against the deal's original balance (ORIG_DBAL), not the run's
        ** starting balance: a deal opened from an update keeps its shares. */
        const double d = cmop_->cmo_deal_origbal;
        if (d > 0.01) acc_.sum += 100.0 * c->class_origbal / d;
        break;
    }
    case B_DBAL_PCT: {
        const double r = root_bal(cmop_, false);
        if (r > 0.01) acc_.sum += 100.0 * c->class_bal / r;
        break;
    }
    // With cmo_wl_marker set the stored share is used. Otherwise a class of 25 under a parent of
    // 100 gives 0.25. A class with no parent, or with a parent that is not larger, gives 1, which
    // also covers parent and class both at zero.
    case B_SHARE:
        if (cmop_->cmo_wl_marker)
            acc_.sum += c->class_share;
        else if (c->class_parentp && c->class_parentp->class_bal > c->class_bal)
            acc_.sum += c->class_bal / c->class_parentp->class_bal;
        else
            acc_.sum += 1.0;
        break;
    case B_CASH_ACCOUNT:
        acc_.sum += c->class_account;
        nz(CM_NZ_FLOW);
        break;
    // The result is the smaller of the class's account and its optimal allocation, so it never
    // exceeds either for this class.
    case B_PDA:
        acc_.sum += std::fmin(c->class_account, c->class_optimal_alloc);
        nz(CM_NZ_FLOW);
        break;
    // The message depends on the check level and the allocation state; the shortfall is added
    // either way.
    case B_ALLOC_SHORTFALL:
        if (cm_trblk_errchk(cmop_) > 11 && cmop_->cmo_princ_alloc_state == 2)
            guarded(cmop_, CM_ERRLEVEL_EXTENDED,
                    "ALLOC_SHORTFALL() should not be used after principal allocation section");
        acc_.sum += c->class_alloc_shortfall;
        nz(CM_NZ_FLOW);
        break;
    case B_HAS_EXCESS_SUB:
        // In state 1 the collateral call comes before the class flag is read; reversing the two
        // would read the flag as it stood before the call.
        if (cmop_->cmo_excess_sub_state == 1) cm_coll_p_misc(cmop_, kCollPExcessSub, 0, 0);
        acc_.sum += c->class_has_excess_sub ? 1.0 : 0.0;
        break;
    case B_EXCESS_SUB_AMT:
        acc_.sum += cmsymbl_class_excess_sub_amt(cmop_, c);
        if (cm_trblk_errchk(cmop_) > 9 && cmop_->cmo_excess_sub_state == 0)
            guarded(cmop_, CM_ERRLEVEL_MODERATE, "EXCESS_SUB_AMT used but no EXCESS_SUB_AMT allocation");
        nz(CM_NZ_BAL);
        break;
    case B_OPTIMAL_PRINCPMT:
        acc_.sum += c->class_optimal_alloc;
        nz(CM_NZ_FLOW);
        break;
    default: break;
    }
}

/* ---- Writedowns and paybacks ---- */

void BlkCall::wdbalint(int p, int n)
{
    CLASS *c = cmsymbl_class_chk(cmop_, n, fcnno_);
    if (!c) return;
    double s = 0;
    // A class with subclasses is the sum of its subclasses, each evaluated through this same
    // function down to classes that have none; only those read their own stored amount. The
    // near-zero rule therefore applies at each level.
    if (c->class_vsubp) {
        for (int k = 0; k < c->class_n_subclasses; k++)
            if (c->class_vsubp[k]) s += sub(p, -c->class_vsubp[k]->class_no);
    } else {
        s = p == B_WDBALINT_ACCUM ? c->class_wdbalint_accum : c->class_wdbalint;
    }
    acc_.sum += s;
    nz(p == B_WDBALINT_ACCUM ? CM_NZ_BAL : CM_NZ_FLOW);
}

void BlkCall::total_payback_due(int n)
{
    CLASS *c = cmsymbl_class_chk(cmop_, n, fcnno_);
    if (!c) return;
    // The payback settings come from the class of the current argument, while the amounts below
    // cover the whole argument list. The row ends the loop after its first class for that reason.
    auto pays = [c](int kind) { return c->class_shortfalls_payback[kind] != kPaybackFalse; };
    double s = 0;
    if (pays(SK_INTEREST_LOSS)) s += sub_all(B_INTSHORT_LOSS_ACCUM);
    if (pays(SK_INTEREST)) s += sub_all(B_INTSHORT_ACCUM);
    /* The PRINCIPAL_LOSS term is that kind's own carried shortfall (the
    ** PRINCIPAL one that PRINCSHORT_ACCUM reads is not paid back here). */
    if (pays(SK_PRINCIPAL_LOSS)) {
        auto principal_loss = [](const BLOCK *b) { return b->pb_accum_shortfall[SK_PRINCIPAL_LOSS]; };
        // No function of the family reads this kind of shortfall, so the list is walked here by
        // hand, with the class's fractions applied as in the other terms.
        for (int i = 0; i < nargs_; i++) {
            const int a = (int)args_[i];
            if (a < 0) {
                if (CLASS *k = klass(a)) s += class_sum(k, principal_loss, false);
            } else if (BLOCK *b = block(a)) {
                s += principal_loss(b);
            }
        }
    }
    if (pays(SK_COUPONCAP)) s += sub_all(B_COUPONCAP_ACCUM_SHORTFALL);
    if (pays(SK_NSINT)) s += sub_all(B_NS_INTSHORT_ACCUM);
    // This one setting governs two amounts: the accumulated writedown and the interest accumulated
    // on it.
    if (pays(SK_WDBALINT)) s += sub_all(B_WDBAL_ACCUM) + sub_all(B_WDBALINT_ACCUM);
    acc_.sum += s;
    nz(CM_NZ_BAL);
    finish_with(acc_.sum);
}

/* ---- Shortfalls and the other block-or-class sums ---- */

struct SumRow {
    // Rows are found by this position and not by their place in the table, so their order is free
    // but a position must appear only once.
    int pos;
    double (*get)(const BLOCK *);
    double threshold; /* 0: no near-zero rule */
    bool marker;
    bool skip_paid_down;
};

// A simple block-or-class sum needs only a row here, provided eval() has no case of its own for
// the position, because a case there is taken first and the table is never consulted.
const SumRow kSumRows[] = {
    {B_PRINCPMT, [](const BLOCK *b) { return b->pb_prin_paid; }, CM_NZ_FLOW, true, false},
    {B_INTPMT, [](const BLOCK *b) { return b->pb_int_paid; }, CM_NZ_FLOW, true, false},
    {B_ACCRUAL_OF, [](const BLOCK *b) { return b->pb_accrual_amt; }, CM_NZ_FLOW, true, false},
    {B_PREPAYPENALTY_PMT, [](const BLOCK *b) { return b->pb_prepaypen_paid; }, CM_NZ_FLOW, true, false},
    {B_INTSHORT_CURRENT, [](const BLOCK *b) { return b->pb_period_intshort; }, CM_NZ_FLOW, false, false},
    {B_INTSHORT_ACCUM, [](const BLOCK *b) { return b->pb_accum_shortfall[SK_INTEREST]; }, CM_NZ_BAL, false, true},
    {B_INTSHORT_COMPOUND, [](const BLOCK *b) { return b->pb_intshort_compound; }, CM_NZ_FLOW, false, false},
    {B_INTSHORT_PAYBACK, [](const BLOCK *b) { return b->pb_intshort_payback; }, CM_NZ_FLOW, false, false},
    {B_INTSHORT_LOSS_ACCUM, [](const BLOCK *b) { return b->pb_accum_shortfall[SK_INTEREST_LOSS]; }, CM_NZ_BAL, false,
     false},
    {B_PRINCSHORT_CURRENT, [](const BLOCK *b) { return b->pb_princshort_current; }, CM_NZ_FLOW, false, false},
    {B_PRINCSHORT_ACCUM, [](const BLOCK *b) { return b->pb_accum_shortfall[SK_PRINCIPAL]; }, CM_NZ_BAL, false, false},
    {B_PRINCSHORT_PAYBACK, [](const BLOCK *b) { return b->pb_princshort_payback; }, CM_NZ_FLOW, false, false},
    {B_COUPONCAP_ACCUM_SHORTFALL, [](const BLOCK *b) { return b->pb_accum_shortfall[SK_COUPONCAP]; }, CM_NZ_BAL,
     false, false},
    {B_COUPONCAP_SHORTFALL_PAYBACK, [](const BLOCK *b) { return b->pb_couponcap_payback; }, CM_NZ_FLOW, false, false},
    {B_NS_INTSHORT_ACCUM_FULL, [](const BLOCK *b) { return b->pb_accum_shortfall[SK_NSINT_FULLPREPAY]; }, 0, true,
     false},
    {B_NS_INTSHORT_ACCUM_PART, [](const BLOCK *b) { return b->pb_accum_shortfall[SK_NSINT_PARTPREPAY]; }, 0, true,
     false},
    {B_NS_INTSHORT_ACCUM_SSRA, [](const BLOCK *b) { return b->pb_accum_shortfall[SK_NSINT_SSRA]; }, 0, true, false},
    {B_NS_INTSHORT_ACCUM,
     [](const BLOCK *b) {
         // The total is built from the four separate kinds; the slot SK_NSINT is not read here. It
         // serves as the payback setting in total_payback_due().
         return b->pb_accum_shortfall[SK_NSINT_FULLPREPAY] + b->pb_accum_shortfall[SK_NSINT_PARTPREPAY] +
                b->pb_accum_shortfall[SK_NSINT_LOSS] + b->pb_accum_shortfall[SK_NSINT_SSRA];
     },
     0, true, false},
    {B_WDBAL_ACCUM, [](const BLOCK *b) { return b->pb_wdbal_accum; }, CM_NZ_BAL, false, false},
    {B_PREV_WDBAL_ACCUM, [](const BLOCK *b) { return b->pb_prev_wdbal_accum; }, CM_NZ_BAL, false, false},
    {B_WDBALINT_PAYBACK, [](const BLOCK *b) { return b->pb_wdbalint_payback; }, CM_NZ_FLOW, false, false},
};

const SumRow *sum_row(int p)
{
    for (const SumRow &r : kSumRows)
        if (r.pos == p) return &r;
    // Null sends shortfall() on to the functions that read the non-supported shortfalls of the
    // current period.
    return nullptr;
}

/* The non-supported interest shortfalls of the period by kind (-1: all four). */
double nsint_cur(const BLOCK *b, int kind)
{
    // When the flag is off the amounts are taken as 0 and the array is not read.
    if (!b->pb_has_cur_nsints) return 0.0;
    if (kind >= 0) return b->pb_cur_nsints[kind];
    return b->pb_cur_nsints[0] + b->pb_cur_nsints[1] + b->pb_cur_nsints[2] + b->pb_cur_nsints[3];
}

void BlkCall::shortfall(int p, int n)
{
    if (const SumRow *r = sum_row(p)) {
        if (r->marker) raise_marker(cmop_->cmo_coll_use_marker);
        if (n < 0) {
            CLASS *c = klass(n);
            if (!c) return;
            // INTSHORT_ACCUM alone leaves out paid-down blocks; the block branch below applies the
            // same rule, so a block counts alike whether named directly or through its class.
            acc_.sum += class_sum(c, r->get, r->skip_paid_down);
        } else {
            BLOCK *b = block(n);
            if (!b) return;
            if (!(r->skip_paid_down && b->pb_paiddown_flag)) acc_.sum += r->get(b);
        }
        if (r->threshold > 0) nz(r->threshold);
        return;
    }
    /* NS_INTSHORT_FULL, _PART, _SSRA and NS_INTSHORT: unweighted over the class's members. */
    raise_marker(cmop_->cmo_coll_use_marker);
    // Kind 2 has no function of its own and enters only through the -1 total.
    const int kind = p == B_NS_INTSHORT_FULL ? 0 : p == B_NS_INTSHORT_PART ? 1 : p == B_NS_INTSHORT_SSRA ? 3 : -1;
    if (n < 0) {
        CLASS *c = klass(n);
        if (!c) return;
        for (int k = 0; c->class_vblkp && k < c->class_nblocks; k++) {
            const BLOCK *b = c->class_vblkp[k];
            if (b && is_bond_block(b)) acc_.sum += nsint_cur(b, kind);
        }
    } else if (BLOCK *b = block(n)) {
        acc_.sum += nsint_cur(b, kind);
    }
    nz(CM_NZ_FLOW);
}

/* ---- One argument ---- */

void BlkCall::eval(int p, int n)
{
    switch (p) {
    case B_ORIG_BBAL:
    case B_PREV_BBAL: {
        if (n < 0) {
            CLASS *c = klass(n);
            if (!c) return;
            fully_defined(c);
            acc_.sum += p == B_ORIG_BBAL ? c->class_origbal : c->class_prevbal;
        } else if (BLOCK *b = block(n)) {
            acc_.sum += p == B_ORIG_BBAL ? b->pb_origbal : b->pb_start_bal;
        }
        nz(CM_NZ_BAL);
        return;
    }
    case B_BBAL: bbal(n); return;
    case B_BBAL_NOPIK:
    case B_SUPPORTED_BBAL: {
        // A class keeps its supported balance ready, so it is added as stored, with neither the
        // interest adjustment nor the near-zero rule.
        if (n < 0 && p == B_SUPPORTED_BBAL) {
            if (CLASS *c = cmsymbl_class_chk(cmop_, n, fcnno_)) acc_.sum += c->class_support_bal;
            return;
        }
        bool pik;
        if (n < 0) {
            CLASS *c = klass(n);
            if (!c) return;
            pik = c->class_shortfalls_earn_int[SK_INTEREST] == kEarnIntAsBalance;
        } else {
            BLOCK *b = block(n);
            if (!b) return;
            // Blocks marked as giving no support balance and notional blocks add nothing to the
            // supported balance, but BBAL_NOPIK still counts them.
            if (p == B_SUPPORTED_BBAL && (b->pb_no_support_balance || b->pb_notional_kind)) return;
            pik = b->pb_trp && cm_tranche_can_pik(cmop_, b->pb_trp);
        }
        // Where unpaid interest is added to the balance, the accumulated interest shortfall is
        // taken out again: 105 with a shortfall of 5 gives 100. A shortfall larger than the
        // balance gives 0, never a negative amount.
        double v = sub(B_BBAL, n);
        if (pik) v = std::fmax(0.0, v - sub(B_INTSHORT_ACCUM, n));
        acc_.sum += v;
        nz(CM_NZ_BAL);
        return;
    }
    case B_ORIG_SUPPORTED_BBAL: {
        if (n < 0) {
            if (CLASS *c = cmsymbl_class_chk(cmop_, n, fcnno_)) acc_.sum += c->class_support_origbal;
            return;
        }
        BLOCK *b = block(n);
        if (!b || b->pb_no_support_balance || b->pb_notional_kind) return;
        acc_.sum += b->pb_origbal;
        nz(CM_NZ_BAL);
        return;
    }
    case B_NOTIONAL_BBAL:
        if (n < 0) {
            CLASS *c = klass(n);
            if (!c) return;
            acc_.sum += c->class_notional_kind == kClassNotionalBal ? c->class_notional_bal : c->class_bal;
        } else if (BLOCK *b = block(n)) {
            acc_.sum += b->pb_balance;
        }
        nz(CM_NZ_BAL);
        return;
    case B_BBAL_NOWD: {
        CLASS *c = nullptr;
        BLOCK *b = nullptr;
        if (n < 0) {
            if (!(c = klass(n))) return;
        } else if (!(b = block(n))) {
            return;
        }
        // The balance before writedowns is the current balance plus the accumulated writedown: 95
        // and 5 give 100. The near-zero rule runs after each step, so a tiny remaining balance is
        // dropped before the writedown is added.
        acc_.sum += c ? class_sum(c, [](const BLOCK *x) { return x->pb_balance; }) : b->pb_balance;
        nz(CM_NZ_BAL);
        acc_.sum += c ? class_sum(c, [](const BLOCK *x) { return x->pb_wdbal_accum; }) : b->pb_wdbal_accum;
        nz(CM_NZ_BAL);
        return;
    }
    case B_PREV_BBAL_NOWD:
        // Both terms already cover the full argument list, so the row must finish at once.
        acc_.sum += sub_all(B_PREV_BBAL) + sub_all(B_PREV_WDBAL_ACCUM);
        finish_with(acc_.sum);
        return;
    case B_BLOCKNO: acc_.sum = n; return;
    case B_OPTIMAL_INTPMT:
    case B_CAPPED_OPTIMAL_INTPMT: optimal_int(p, n); return;
    case B_OPTIMAL_INTPMT_NON_PAYMONTH: optimal_int_non_paymonth(n); return;
    case B_HAS_EXPLICIT_MORE_INT_PAYRULE: {
        BLOCK *b = block(n);
        // Set and not added: the result is 1 as soon as one argument qualifies, however many do.
        if (b && b->pb_more_int_mark > 1) acc_.sum = 1.0;
        return;
    }
    case B_COUPON: coupon(n); return;
    case B_MARGIN: {
        const int remaining = nargs_ - i_;
        if (remaining != 1) cmsym_args_chk(cmop_, remaining, 1, 1, fcnno_);
        if (BLOCK *b = block(n)) acc_.sum += block_margin(cmop_, b);
        return;
    }
    case B_INDEXVAL: indexval(n); return;
    case B_AVG_COUPON:
    case B_AVG_MARGIN: {
        BLOCK *b;
        if (n < 0) {
            CLASS *c = klass(n);
            if (!c || !fully_defined(c)) return;
            b = single_block(c);
        } else {
            b = block(n);
        }
        if (!b) return;
        // Set even if the argument then adds no weight, so a call made up only of fixed-rate
        // blocks gives an average margin of 0 through the zero-weight test in run().
        acc_.averaging = true;
        if (p == B_AVG_COUPON) {
            acc_.wtot += b->pb_start_bal;
            acc_.wsum += b->pb_start_bal * b->pb_cur_coupon;
        } else if (b->pb_is_floater) {
            const double m = block_margin(cmop_, b);
            // A zero margin adds no weight either. Margins of 2 on a balance of 100 and 0 on 300
            // average to 2, not to 0.5.
            if (m != 0) {
                acc_.wtot += b->pb_start_bal;
                acc_.wsum += b->pb_start_bal * m;
            }
        }
        return;
    }
    case B_NDAYS_ACCRUE_INT: {
        raise_marker(cmop_->cmo_coll_use_marker);
        BLOCK *b;
        if (n < 0) {
            CLASS *c = klass(n);
            if (!c || !fully_defined(c)) return;
            // The class's pseudo block is preferred; without one the first member stands for the
            // class.
            b = c->class_pseudo_blkp ? c->class_pseudo_blkp : (c->class_nblocks > 0 ? c->class_vblkp[0] : nullptr);
        } else {
            b = block(n);
        }
        // A day count is not additive, so with several arguments the last block found gives the
        // result.
        if (b) acc_.sum = b->pb_ndays_accrue_int;
        return;
    }
    case B_COUPONCAP_SHORTFALL:
        if (n < 0) {
            CLASS *c = klass(n);
            if (!c) return;
            acc_.sum += class_sum(c, [](const BLOCK *x) { return x->pb_couponcap_shortfall; });
        } else if (BLOCK *b = block(n)) {
            // A stamp equal to the current period means the stored shortfall can be used as it is;
            // otherwise it is worked out first when the block has a cap expression and pays now.
            if (b->pb_couponcap_per != t_ && b->pb_couponcap_exprp && pays_interest(b) && run_started())
                cm_calc_block_shortfall_couponcap(cmop_, b);
            acc_.sum += b->pb_couponcap_shortfall;
        }
        nz(CM_NZ_FLOW);
        return;
    case B_WDBALINT_ACCUM:
    case B_WDBALINT: wdbalint(p, n); return;
    case B_TOTAL_PAYBACK_DUE: total_payback_due(n); return;
    case B_EXCEED_ORIG_PCT: exceed_orig_pct(n); return;
    case B_ORIG_DBAL_PCT:
    case B_DBAL_PCT:
    case B_PDA:
    case B_SHARE:
    case B_XXXORIG_SUPPORT_PCT:
    case B_ALLOC_SHORTFALL:
    case B_HAS_EXCESS_SUB:
    case B_CASH_ACCOUNT:
    case B_EXCESS_SUB_AMT:
    case B_OPTIMAL_PRINCPMT: class_share_row(p, n); return;
    // What remains is either a row of kSumRows or one of the four period functions for
    // non-supported interest shortfalls. A new function without a case or a row would end up as
    // the latter.
    default: shortfall(p, n); return;
    }
}

} // namespace

// The rows call back into this function for their parts, so state belongs in the call object and
// not in statics.
double cm_eval_fcn_blk(CMO *cmop, int fcnno, double *args, int nargs)
{
    BlkCall call(cmop, fcnno, args, nargs);
    return call.run();
}

double cmsymbl_class_excess_sub_amt(CMO *cmop, CLASS *classp)
{
    if (!classp) return 0.0;
    // Mark 2 means the class has its own amount, and the search goes no deeper. An unmarked class
    // adds up its subclasses: two marked ones with 30 and 12 give 42, and an unmarked class with
    // none gives 0.
    if (classp->class_excess_sub_mark == 2) return classp->class_excess_sub_amt;
    double s = 0;
    for (int k = 0; classp->class_vsubp && k < classp->class_n_subclasses; k++)
        s += cmsymbl_class_excess_sub_amt(cmop, classp->class_vsubp[k]);
    return s;
}
