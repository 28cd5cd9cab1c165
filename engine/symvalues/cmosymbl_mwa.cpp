/*
** Make-whole amounts: the present value at the deal's current pay date of
** what a block would pay from now to a definition's end date (principal
** by the definition's cash-flow type, interest at the block's current
** coupon over its own accrual periods), discounted at a flat semi-annual
** rate or along an index curve plus a margin; a PMT_SCHED definition
** discounts a payment schedule and needs no block. MAKE_WHOLE_AMT_CALC
** computes a declared definition, MAKE_WHOLE_AMT one built for the call.
*/
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/accounting/cmoacct_period.h"
#include "engine/calc/cmbs.h"
#include "engine/clock/cmoclock.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/cmosched_val.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/reftab/cmodates_deal.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "engine/symbols/cmosymbl_pv.h"
#include "engine/symbols/cmosymbl_tables.h"
#include "sys/cmodates.h"
#include "sys/compdate.h"

namespace {

// Builds three arrays over month offsets 1 to n, counted from the current pay date: principal,
// interest factor and running balance. Their combined cash flow is then discounted backwards. The
// interest walk borrows the block's own stage, coupon and accrual fields, so those must be put
// back before anything else reads the block. Balances below kTinyBalance count as paid off, and
// kUnitBalance is the notional amount on which an interest factor is measured.
constexpr double kTinyBalance = 0.0005;
constexpr double kUnitBalance = 1000000.0;

// cm_errdie can come back to its caller, so cm_dead_errdie follows to keep the noreturn promise.
// Code after a call to fatal may rely on the tested condition.
[[noreturn]] void fatal(CMO *cmop, const std::string &msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
    cm_dead_errdie(msg.c_str());
}

// The current stage wins once one has been selected; until then the stage embedded in the block
// applies. The pointer goes stale in meaning when the current stage changes, so fetch it again
// after a stage switch.
const BLOCK_STAGE *stage_of(const BLOCK *b) { return b->pb_curstagep ? b->pb_curstagep : &b->pb_stage; }

int first_pay_per(const BLOCK *b)
{
    const BLOCK_STAGE *sp = stage_of(b);
    return sp->stage_first_pay_per > 0 ? sp->stage_first_pay_per : b->pb_firstpay_curper;
}

/* A block whose tranche the deal counts as one of its own. */
bool real_tranche(const BLOCK *b)
{
    const TRANCHE *trp = b->pb_trp;
    return trp && (trp->t_kind == TRANCHE_KIND_ORDINARY || trp->t_kind == 2);
}

/* Whether the block pays in deal period t. */
bool pays_in(CMO *cmop, BLOCK *b, int t)
{
    // Irregular stages have no fixed rhythm, so the period is looked up. Otherwise it must lie a
    // whole number of frequencies after the first: with first 3 and frequency 3, periods 3, 6 and
    // 9 pay, while 5 gives (5 - 3) % 3 = 2 and does not. Testing freq <= 1 first also keeps a zero
    // frequency away from the modulo.
    if (b->pb_irregular_stages) {
        if (cm_is_block_nominal_pay_per(cmop, b, t)) return true;
    } else {
        const int first = first_pay_per(b), freq = stage_of(b)->stage_freq_mos;
        if (t >= first && (freq <= 1 || (t - first) % freq == 0)) return true;
    }
    if (b->pb_intpay_when_exprp && cm_force_curper_eval_expr(cmop, t, b->pb_intpay_when_exprp) > 0.00001) return true;
    const int64_t dpd = cmop->cmo_deal_paid_down_date;
    // A paid-down date of 99999999 makes every period pay; any other positive date makes the
    // periods pay whose deal pay date has reached it. The terminate and redemption tests below add
    // a single period each, the latter just when bit 1 of its flags is set.
    if (dpd > 0 && (dpd == 99999999 || cm_curper_to_deal_paydate(cmop, t) >= dpd)) return true;
    if (cmop->cmo_deal_terminate_curper > 0 && t == cmop->cmo_deal_terminate_curper) return true;
    return cmop->cmo_optredeem_per > 0 && t == cmop->cmo_optredeem_per && (cmop->cmo_optredeem_flags & 1);
}

// Block numbers start at 1. A bad number is reported, and if the report returns the caller gets
// null and has to stop by itself.
BLOCK *block_of(CMO *cmop, int n)
{
    BLOCK *b = n >= 1 && n <= cmop->cmo_nblocks ? cmo_blockno_p(cmop, n) : nullptr;
    if (!b) cm_block_errdieno(cmop, n);
    return b;
}

SCHED *schedule_of(CMO *cmop, int n)
{
    SCHED *sp = n >= 1 && n <= cmop->cmo_nschedules ? cmo_schedno_p(cmop, n) : nullptr;
    if (!sp) cm_sched_errdieno(cmop, n);
    return sp;
}

/* The interest per unit of balance of each offset 1 .. n at the block's
** current coupon, over the block's own accrual periods. */
void interest_factors(CMO *cmop, BLOCK *b, int n, std::vector<double> &R)
{
    const int c0 = cmop->cmo_curper;
    const int64_t pd0 = cmop->cmo_curdate;
    const double K = b->pb_cur_coupon;
    const bool staged = b->pb_stage.stage_nextp != nullptr;
    // These are the fields that the walk or the calls it makes may overwrite. pb_cur_coupon is not
    // among them, which is why K is written back by hand on the way out.
    CmoKeep<uint8_t> keep_irregular(b->pb_accrue_start_irregular);
    CmoKeep<BLOCK_STAGE *> keep_stage(b->pb_curstagep);
    CmoKeep<BUSINESSDAY *> keep_bday(b->pb_cur_businessdayp);
    CmoKeep<DAYCOUNT *> keep_dc(b->pb_cur_daycountp);
    CmoKeep<uint8_t> keep_freq(b->pb_freq_mos);
    // A is the start of the accrual period now open, and i0 the offset where the walk begins. When
    // A is known beforehand the walk starts at 1; otherwise it starts at or before 0, so that an
    // earlier period's end date can supply A.
    int64_t A = 0;
    int i0 = 1;
    if (c0 < first_pay_per(b)) {
        A = b->pb_dated_date;
    } else if (b->pb_last_intpay_date > 0) {
        // The delay is taken off the last payment date because accrual ends that many days ahead
        // of payment, just as P is shifted in the loop.
        A = add_yyyymmdd_standard(b->pb_last_intpay_date, -b->pb_delay_days, 1, 1, nullptr, nullptr, nullptr);
    } else {
        /* Back to the latest period that pays, at most to the first
        ** period of the run. */
        i0 = 0;
        // In current period 10 of a run that began in period 1 the floor is -9. The outer min
        // keeps it from rising above 0.
        const int floor_i = std::min(0, cmop->cmo_first_curper - c0);
        while (i0 > floor_i && !pays_in(cmop, b, c0 + i0)) i0--;
    }
    for (int i = i0; i <= n; i++) {
        const int t = c0 + i;
        // Offsets at or below 0 serve to find A and have no slot in R, hence the guard.
        if (i > 0) R[i] = 0.0;
        // A month without payment leaves A alone, so the next paying month accrues over the whole
        // gap. Offset n is let through regardless, since interest up to the end date has to be
        // counted.
        if (i != n && !pays_in(cmop, b, t)) continue;
        const int64_t D = addmo_yyyymmdd(pd0, i);
        // Drops the day from a yyyymmdd number, so that a pay day can be added: 20240325 becomes
        // 20240300, and day 15 gives 20240315.
        const int64_t M = D / 100 * 100;
        // The stage has to be switched before stage_of is called below, because pay day and
        // frequency are read from it.
        if (staged) cmo_set_current_stagep(cmop, b, M + b->pb_paydd, 1);
        const BLOCK_STAGE *sp = stage_of(b);
        const int payday = b->pb_pay_at_payrule_dates ? cm_get_block_paydd(cmop, b, t) : sp->stage_pay_dd;
        int64_t P = M + payday;
        if (b->pb_delay_days != 0) P = add_yyyymmdd_standard(P, -b->pb_delay_days, 1, 1, nullptr, nullptr, nullptr);
        // A rule specific to accrual takes precedence over the block's current business-day rule.
        // With neither, or with method 0, the accrual end stays unadjusted.
        BUSINESSDAY *rule = b->pb_accrual_businessdayp ? b->pb_accrual_businessdayp : b->pb_cur_businessdayp;
        int64_t E = rule && rule->bday_method > 0 ? cmo_adjust_bday(cmop, P, rule, nullptr, nullptr, nullptr) : P;
        if (cmop->cmo_terminate_date > 0 && E > cmop->cmo_terminate_date) E = cmo_adjust_terminate_date(cmop, E, P);
        const int freq = sp->stage_freq_mos;
        // The period is regular when A lies exactly freq months before E. For E = 20240701 and
        // frequency 3, A = 20240401 gives 0 and A = 20240415 gives 1. The flag sits on the block
        // and must be set before interest is computed.
        b->pb_accrue_start_irregular = A != addmo_yyyymmdd(E, -freq) ? 1 : 0;
        if (i <= 0) {
            A = E;
            continue;
        }
        const DAYCOUNT *dc = b->pb_cur_daycountp;
        const int days = cm_daycount(dc, nullptr, t, E, A);
        // Put back for each paying period, so that the whole projection uses the coupon held at
        // entry, whatever the calls above left in the field.
        b->pb_cur_coupon = K;
        // A regular period on a bond day count earns an even share of the year and ignores the
        // days: coupon 6 and frequency 3 give 6 / 1200 * 3 = 0.015. Irregular periods and other
        // day counts go through the block's interest routine, scaled back to one unit of balance.
        if (dc && dc->daycount_bond && !b->pb_accrue_start_irregular)
            R[i] = K / 1200.0 * freq;
        else
            R[i] = cmo_calc_block_interest(cmop, b, nullptr, nullptr, days, D, t, 0.0, kUnitBalance) / kUnitBalance;
        A = E;
    }
    b->pb_cur_coupon = K;
}

} // namespace

double cmo_make_whole_amt_calc(CMO *cmop, MWA *mwap)
{
    if (!mwap) return 0.0;
    const int n = modiff_yyyymmdd(mwap->mwa_end_date, cmop->cmo_curdate);
    const int type = mwap->mwa_cftype;
    // The switch further down relies on this check: its default branch takes whatever is left to
    // be a payment schedule.
    if (type < MWA_CF_BULLET_PRINC || type > MWA_CF_PMT_SCHED) {
        char msg[120];
        snprintf(msg, sizeof msg, "Bad cf_type in MAKE_WHOLE_AMT \"%s\": %d", mwap->mwa_name, type);
        fatal(cmop, msg);
    }
    BLOCK *b = nullptr;
    double B0 = 0.0;
    if (type != MWA_CF_PMT_SCHED) {
        b = block_of(cmop, mwap->mwa_blockno);
        if (!b) return 0.0;
        B0 = b->pb_balance;
        // Tested ahead of the notional check, so a notional block with no balance yields 0 here
        // and not an error.
        if (B0 < kTinyBalance || !real_tranche(b)) return 0.0;
        if (b->pb_notional_kind) fatal(cmop, "MAKE_WHOLE_AMT() for notional block not implemented");
    }
    // With the end date reached or passed there is nothing to discount and the balance itself is
    // the answer, which is 0 for a payment schedule.
    if (n <= 0) return B0;

    std::vector<double> R(n + 20, 0.0), P(n + 20, 0.0), Bal(n + 20, 0.0), CF(n + 20, 0.0);
    const int c0 = cmop->cmo_curper;
    if (b) {
        CmoKeep<uint8_t> keep_when(b->pb_intpay_when_flag);
        // The flag is cleared for the interest walk alone; the guard's scope ends before the
        // principal branches below call pays_in.
        b->pb_intpay_when_flag = 0;
        interest_factors(cmop, b, n, R);
    }
    switch (type) {
    case MWA_CF_BULLET_PRINC: P[n] = B0; break;
    case MWA_CF_LEVEL_PRINC:
        for (int i = 1; i <= n; i++) {
            // Each month earns an equal share, and a month that does not pay hands its sum to the
            // next. With 1200 over 12 months and quarterly payment, 100 a month becomes 300 on
            // each pay date. Month n keeps what has gathered there, so the full balance is paid
            // out.
            P[i] += B0 / n;
            if (i < n && !pays_in(cmop, b, c0 + i)) {
                P[i + 1] += P[i];
                P[i] = 0.0;
            }
        }
        break;
    case MWA_CF_BALANCE_SCHED: {
        SCHED *sp = schedule_of(cmop, mwap->mwa_schedno);
        if (!sp) return 0.0;
        double left = B0;
        for (int i = 1; i <= n; i++) {
            if (i != n && !pays_in(cmop, b, c0 + i)) continue;
            const double s = cm_schedule_val(cmop, sp, (long)addmo_yyyymmdd(cmop->cmo_curdate, i), 1);
            // Principal falls due just when the schedule drops below what is left. From 1000, a
            // value of 900 pays 100; a later value of 950 pays nothing and leaves 900 standing.
            if (left > s) {
                P[i] = left - s;
                left = s;
            }
        }
        break;
    }
    default: {
        SCHED *sp = schedule_of(cmop, mwap->mwa_schedno);
        if (!sp) return 0.0;
        for (int i = 1; i <= n; i++) P[i] = cm_schedule_val(cmop, sp, (long)addmo_yyyymmdd(cmop->cmo_curdate, i), 1);
        break;
    }
    }
    Bal[0] = B0;
    for (int k = 1; k <= n; k++) {
        Bal[k] = Bal[k - 1] - P[k];
        // Interest runs on the opening balance: 1000 at factor 0.015 with 100 of principal gives
        // 115. For a payment schedule R is all zeros, so the balance going negative does no harm
        // and CF equals P.
        CF[k] = Bal[k - 1] * R[k] + P[k];
    }

    if (mwap->mwa_disc_type == MWA_DISC_FLAT) {
        // The flat branch ignores the definition's index, margin and discount frequency. CF is
        // passed from index 0, which stays zero because nothing is paid today.
        const double r = cm_eval_exprdbl(cmop, &mwap->mwa_disc_rate);
        return cmbs__calc_pv(CF.data(), n, 12, 30, cmbs__eqyield(0, 12, 2, r));
    }
    if (mwap->mwa_disc_type != MWA_DISC_FWDCURVE) {
        char msg[120];
        snprintf(msg, sizeof msg, "Bad disc_type in MAKE_WHOLE_AMT \"%s\": %d", mwap->mwa_name, mwap->mwa_disc_type);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        return 0.0;
    }
    /* Compounding boundaries every m months counted back from the end
    ** date; a cash flow between two boundaries is discounted by the
    ** fraction of the period it lies from the later one. */
    const double margin = cm_eval_exprdbl(cmop, &mwap->mwa_margin);
    // A missing frequency becomes monthly, which also keeps the modulo and the divisions by m away
    // from zero.
    const int m = mwap->mwa_disc_freq > 0 ? mwap->mwa_disc_freq : 1;
    // s and a hold the sign and size of the latest growth factor. They are split because a
    // fractional power of a negative number is not a real number. The first pass, j = 0, is a
    // boundary, so both are set before the other branch uses them.
    double pv = 0.0, s = 1.0, a = 1.0;
    for (int j = 0; j < n; j++) {
        // The walk runs from the end date to the present. With n = 14 and m = 6 the boundaries
        // fall at k = 14, 8 and 2.
        const int k = n - j, q = j % m;
        if (q == 0) {
            const double x =
                mwap->mwa_indexno < 0 ? 0.0 : cmsymblfunc_index_val(cmop, mwap->mwa_indexno, mwap->mwa_subnameno, -k);
            // Growth over one compounding period: index plus margin of 5 with m = 6 gives 1 + 5 *
            // 6 / 1200 = 1.025. A negative index number leaves the margin alone as the rate.
            const double g = 1.0 + (x + margin) * m / 1200.0;
            if (g > -0.000000001 && g < 0.000000001) return 0.0;
            s = g < 0 ? -1.0 : 1.0;
            a = g < 0 ? -g : g;
            // The period nearest today may be short: at k = 2 with m = 6 the divisor is the growth
            // factor to the power 2/6, which brings the value to offset 0 and no further.
            const double divisor = k >= m ? g : s * std::pow(a, (double)k / m);
            pv = (pv + CF[k]) / divisor;
        } else if (CF[k] != 0.0) {
            const double e = k < m ? (double)k / m : (double)q / m;
            pv += CF[k] / (s * std::pow(a, e));
        }
    }
    return pv;
}

double cm_eval_make_whole_calc_fcn(CMO *cmop, int fcnno, const double *args, int nargs)
{
    cmsym_args_chk(cmop, nargs, 1, 1, fcnno);
    if (nargs < 1 || !args) return 0.0;
    // An unknown definition that comes back as null ends as 0 through the null test in the callee.
    return cmo_make_whole_amt_calc(cmop, cm_mwano_p(cmop, cm_deal_int(args[0])));
}

double cm_eval_make_whole_fcn(CMO *cmop, int fcnno, const double *args, int nargs)
{
    cmsym_args_chk(cmop, nargs, 4, 4, fcnno);
    if (nargs < 4 || !args) return 0.0;
    const double rate = cm_pv_arg_value(cmop, args[3]);
    const double months = cm_pv_arg_value(cmop, args[2]);
    const int type = cm_deal_int(args[1]);
    // Just these two types are allowed, since the call has no argument for a schedule number.
    if (type != MWA_CF_BULLET_PRINC && type != MWA_CF_LEVEL_PRINC) {
        char msg[80];
        snprintf(msg, sizeof msg, "Bad cf_type in MAKE_WHOLE_AMT() argument: %d", type);
        fatal(cmop, msg);
    }
    const int blockno = cm_deal_int(args[0]);
    BLOCK *b = blockno >= 1 && blockno <= cmop->cmo_nblocks ? cmo_blockno_p(cmop, blockno) : nullptr;
    if (!b) {
        char msg[48];
        snprintf(msg, sizeof msg, "Bad block# %d ", blockno);
        fatal(cmop, msg);
    }
    // Here the notional check precedes any look at the balance, so a notional block is an error
    // even when it is paid off.
    if (b->pb_notional_kind) fatal(cmop, "MAKE_WHOLE_AMT() for notional block not implemented");
    // Zero-filled, so that the fields not set below hold no stray data. The flat branch reads
    // neither index nor margin.
    MWA def{};
    def.mwa_blockno = blockno;
    // Fractions of a month are cut off: 59.9 counts as 59. The callee turns the date back into a
    // month count.
    def.mwa_end_date = addmo_yyyymmdd(cmop->cmo_curdate, (int)months);
    def.mwa_cftype = type;
    def.mwa_disc_type = MWA_DISC_FLAT;
    def.mwa_disc_rate.exprdbl_value = rate;
    def.mwa_disc_freq = 1;
    return cmo_make_whole_amt_calc(cmop, &def);
}
