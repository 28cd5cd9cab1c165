/*
** Expected payments: what a block or a class expects for a pay-what (its
** interest due, its balance, a kind of shortfall ...), the cap of every
** payment a rule makes to it. Under SUBJECT TO NON_MONTHLY ENFORCE a
** block that does not pay this period expects nothing, and a class
** expects nothing on behalf of such blocks.
*/
#include <algorithm>
#include <cmath>
#include <string>

#include "engine/accounting/cmoacct_period.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmopayrule.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/waterfall/cmorules.h"
#include "engine/waterfall/cmorules_run.h"

namespace {

// Two separate code sets share this enum: the PAYBACK values are read from
// class_shortfalls_payback, EARN_AS_BALANCE from class_shortfalls_earn_int. That is why the value
// 4 stands here twice.
enum { PAYBACK_TRUE = 1, PAYBACK_FALSE = 2, PAYBACK_PORTION = 3, PAYBACK_AS_INTEREST = 4, EARN_AS_BALANCE = 4 };
constexpr int MOD_INCLUDING_PAIDDOWN = 9512;

bool enforce(const CMO *cmop) { return cmop->cmo_nonmonthly_code == RK_ENFORCE; }

bool pays_back(uint8_t code) { return code == PAYBACK_TRUE || code == PAYBACK_PORTION || code == PAYBACK_AS_INTEREST; }

// True when the class's interest shortfall is treated as part of its balance. A null class gives
// false, so a block without a class can be asked as well.
bool as_balance(const CLASS *cp) { return cp && cp->class_shortfalls_earn_int[SF_INTEREST] == EARN_AS_BALANCE; }

/* Expected payments are never negative; one that is not a finite number
** would spread into every payment capped by it, so it stops the run. */
double checked(CMO *cmop, double v, const char *who)
{
    // The test must come before the clamp below: a NaN compares false with 0 and would pass
    // through it unchanged.
    if (!std::isfinite(v)) {
        const std::string msg = std::string(who) + ": expected payment is not a finite number";
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
    }
    // Callers may hand in plain differences and rely on this clamp. With 100 available and 120
    // already paid, the -20 becomes 0.
    return v < 0 ? 0 : v;
}

/* The class's blocks that are off-cycle this period, for a guarded walk. */
template <class F> double sum_off_cycle(CMO *cmop, CLASS *cp, F per_block)
{
    double sum = 0;
    // The code is cleared so that per_block gets what an off-cycle block would otherwise expect;
    // with it set, the expectation functions would answer 0 and nothing would be subtracted.
    cmop->cmo_nonmonthly_code = 0;
    for (int i = 0; i < cp->class_nblocks; i++) {
        BLOCK *bp = cp->class_vblkp ? cp->class_vblkp[i] : nullptr;
        if (!bp || !cm_block_off_cycle(cmop, bp)) continue;
        sum += per_block(bp);
    }
    // The code is put back to RK_ENFORCE without having been saved, so this walk may be entered
    // only while enforce() holds, as both callers check.
    cmop->cmo_nonmonthly_code = RK_ENFORCE;
    return sum;
}

double block_expect(CMO *cmop, BLOCK *bp, int paywhat, PAY_RULE_PART *partp)
{
    if (enforce(cmop) && cm_block_off_cycle(cmop, bp)) {
        // The return below skips the switch and its default case, so a keyword that has no block
        // case is rejected here too. A new block case in the switch must also be taken out of this
        // list.
        if (paywhat == PW_ALLOCSHORT || paywhat == PW_ENTIRETY || paywhat == PW_NSINTSHORT ||
            paywhat == PW_MORE_INTEREST || paywhat < 0 || paywhat >= PW_WDBAL_ENTIRETY)
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "GET_BLOCK_EXPECT_PMT: bad paywhat keyword", "", "");
        return 0;
    }
    // A block with a notional kind expects no principal, writedown or write-up.
    const bool paying = !bp->pb_notional_kind;
    const bool paid_down_excluded =
        bp->pb_paid_down && !(partp && partp->prp_modifier == MOD_INCLUDING_PAIDDOWN);
    switch (paywhat) {
    case PW_PRINCIPAL:
    case PW_BALANCE:
    case PW_WRITEDOWN: return paying ? bp->pb_balance : 0;
    case PW_INTEREST: return bp->pb_int_topay;
    // What was already paid is added back, so the result is the whole interest: 40 still to pay
    // and 60 paid give 100.
    case PW_LOSS_INTEREST: return bp->pb_int_topay + bp->pb_int_paid;
    case PW_INTSHORT_LOSS: return get_block_expect_shortfall(cmop, bp, SF_INTEREST_LOSS);
    case PW_INTSHORT_NSINT_FULL:
    case PW_INTSHORT_NSINT_PART:
    case PW_INTSHORT_NSINT_LOSS:
    case PW_INTSHORT_NSINT_SSRA:
        // The pay-what's distance from the first of its group picks the shortfall kind, so the
        // PW_INTSHORT_NSINT and SF_NSINT codes must keep the same order. The class side relies on
        // this too.
        return get_block_expect_shortfall(cmop, bp, SF_NSINT_FULLPREPAY + paywhat - PW_INTSHORT_NSINT_FULL);
    case PW_INTSHORT_NSINT: {
        double s = 0;
        for (int k = SF_NSINT_FULLPREPAY; k <= SF_NSINT_SSRA; k++) s += get_block_expect_shortfall(cmop, bp, k);
        return s;
    }
    case PW_COUPONCAP_SHORT: return get_block_expect_shortfall(cmop, bp, SF_COUPONCAP);
    case PW_INTSHORT: return get_block_expect_shortfall(cmop, bp, SF_INTEREST);
    // The writedown is added outside the shortfall call, so it counts even where the class does
    // not pay back principal losses and the call gives 0.
    case PW_PRINCSHORT_LOSS: return get_block_expect_shortfall(cmop, bp, SF_PRINCIPAL_LOSS) + bp->pb_writedown;
    // The result serves as a weight rather than an amount of money: shares of 0.25 and 0.75 stay
    // in the ratio 1 to 3 after the scaling.
    case PW_PREPAYPENALTY: return bp->pb_ppen_share < ACCT_BAL_ZERO ? 0 : bp->pb_ppen_share * RULES_NO_LIMIT;
    case PW_NEGAM:
        if (cmop->cmo_negam_princ_only) return bp->pb_classp ? bp->pb_classp->class_negam_avail : 0;
        return bp->pb_int_topay + bp->pb_int_paid;
    case PW_WRITEUP_PRINCSHORT_LOSS:
    case PW_WRITEUP:
        if (!paying || paid_down_excluded) return 0;
        return paywhat == PW_WRITEUP ? RULES_NO_LIMIT : bp->pb_writeup;
    case PW_DEFERINT: {
        // Blocks weigh in by balance: with the same class availability, balances of 100 and 300
        // expect amounts in the ratio 1 to 3. A balance under ACCT_BAL_ZERO weighs nothing.
        const double weight = bp->pb_balance < ACCT_BAL_ZERO ? 0 : bp->pb_balance * 10000;
        return bp->pb_classp ? bp->pb_classp->class_deferint_avail * weight : 0;
    }
    case PW_WDBALINT_SHORT:
    case PW_WDBALINT: return bp->pb_paid_down ? 0 : RULES_NO_LIMIT;
    case PW_INTSHORT_COMPOUND:
        // The shortfall caps the compounded part, so a block whose class does not pay back
        // interest shortfalls expects 0 here as well.
        return std::min(bp->pb_intshort_int_due - bp->pb_intshort_paid, get_block_expect_shortfall(cmop, bp, SF_INTEREST));
    case PW_NOTIONAL_BALANCE: return bp->pb_notional_kind == 4 ? bp->pb_balance : 0;
    case PW_UNPIK_BALANCE:
        if (!paying) return 0;
        // Where the shortfall counts as balance, it is taken out again: a balance of 1000 with a
        // shortfall of 30 leaves 970.
        return bp->pb_balance - (as_balance(bp->pb_classp) ? get_block_expect_shortfall(cmop, bp, SF_INTEREST) : 0);
    default:
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "GET_BLOCK_EXPECT_PMT: bad paywhat keyword", "", "");
        return 0;
    }
}

// Unlike the block version there is no early exit for off-cycle periods. Each case handles them
// itself, through guarded, the shortfall functions or the block calls; cases that return a class
// field directly make no correction.
double class_expect(CMO *cmop, CLASS *cp, int paywhat, PAY_RULE_PART *partp)
{
    // Takes the off-cycle blocks' part out of a class figure: a class balance of 300 with an
    // off-cycle block of 100 expects 200. block_paywhat must name the block amount that makes up
    // the class figure.
    auto guarded = [&](double own, int block_paywhat) {
        if (!enforce(cmop)) return own;
        return own - sum_off_cycle(cmop, cp, [&](BLOCK *bp) { return get_block_expect_pmt_prp(cmop, bp, block_paywhat, partp); });
    };
    // The first block alone decides for the class; a class without blocks counts as not paid down.
    auto first_paid_down = [&] { return cp->class_nblocks > 0 && cp->class_vblkp && cp->class_vblkp[0]->pb_paid_down; };
    switch (paywhat) {
    case PW_PRINCIPAL: return std::min(cp->class_optimal_alloc, cp->class_bal);
    case PW_BALANCE: return guarded(cp->class_bal, PW_BALANCE);
    case PW_INTEREST: return cp->class_int_due;
    case PW_INTSHORT_LOSS: return get_class_expect_shortfall(cmop, cp, SF_INTEREST_LOSS);
    case PW_INTSHORT_NSINT_FULL:
    case PW_INTSHORT_NSINT_PART:
    case PW_INTSHORT_NSINT_LOSS:
    case PW_INTSHORT_NSINT_SSRA:
        return get_class_expect_shortfall(cmop, cp, SF_NSINT_FULLPREPAY + paywhat - PW_INTSHORT_NSINT_FULL);
    case PW_INTSHORT_NSINT: {
        double s = 0;
        for (int k = SF_NSINT_FULLPREPAY; k <= SF_NSINT_SSRA; k++) s += get_class_expect_shortfall(cmop, cp, k);
        return s;
    }
    case PW_COUPONCAP_SHORT: return get_class_expect_shortfall(cmop, cp, SF_COUPONCAP);
    case PW_PRINCSHORT_LOSS: return get_class_expect_shortfall(cmop, cp, SF_PRINCIPAL_LOSS) + cp->class_writedown;
    case PW_ALLOCSHORT: return std::min(get_class_expect_shortfall(cmop, cp, SF_PRINCIPAL_LOSS), cp->class_bal);
    case PW_ENTIRETY: {
        double s = 0;
        // Each part goes through the public function and is clamped at 0 by itself, so a negative
        // part cannot reduce the others.
        for (int w : {PW_INTEREST, PW_INTSHORT, PW_PRINCIPAL, PW_INTSHORT_LOSS, PW_PRINCSHORT_LOSS})
            s += get_class_expect_pmt_prp(cmop, cp, w, partp);
        return s;
    }
    case PW_WRITEDOWN: return cp->class_bal;
    case PW_PREPAYPENALTY: return std::min(cp->class_ppen_avail - cp->class_ppen_paid, cp->class_int_due);
    case PW_NEGAM: return cp->class_negam_due;
    case PW_WRITEUP_PRINCSHORT_LOSS:
    case PW_WRITEUP: {
        double s = 0;
        for (int i = 0; i < cp->class_nblocks; i++) {
            BLOCK *bp = cp->class_vblkp ? cp->class_vblkp[i] : nullptr;
            if (!bp) continue;
            const double e = get_block_expect_pmt_prp(cmop, bp, paywhat, partp);
            // One unlimited block makes the class unlimited. The exact limit value is returned,
            // since adding several would give a multiple of it.
            if (e >= RULES_NO_LIMIT) return RULES_NO_LIMIT;
            s += e;
        }
        return s;
    }
    case PW_MORE_INTEREST: return cmop->cmo_rule_avail;
    case PW_DEFERINT: return std::min(cp->class_deferint_avail - cp->class_deferint_paid, cp->class_int_due);
    case PW_WDBALINT_SHORT: return first_paid_down() ? 0 : get_class_expect_shortfall(cmop, cp, SF_WDBALINT);
    case PW_WDBALINT: return first_paid_down() ? 0 : cp->class_wdbalint_due;
    case PW_INTSHORT_COMPOUND: {
        /* Over the blocks the class pays, each by its share in the class. */
        const double s = cm_class_sum_blks2(cmop, cp, CM_BLKSUM_INTSHORT_INT_DUE, 0);
        return std::min(s - cp->class_intshort_paid, get_class_expect_shortfall(cmop, cp, SF_INTEREST));
    }
    case PW_INTSHORT: {
        const double e = get_class_expect_shortfall(cmop, cp, SF_INTEREST);
        // Counted as balance, the shortfall cannot exceed the class balance; this also keeps the
        // subtraction under PW_UNPIK_BALANCE from going below 0.
        return as_balance(cp) ? std::min(e, cp->class_bal) : e;
    }
    case PW_NOTIONAL_BALANCE:
        if (!cp->class_notional_with_rules) return 0;
        return guarded(cp->class_notional_bal, PW_NOTIONAL_BALANCE);
    case PW_UNPIK_BALANCE: {
        double own = cp->class_bal;
        if (as_balance(cp)) own -= get_class_expect_pmt_prp(cmop, cp, PW_INTSHORT, partp);
        return guarded(own, PW_UNPIK_BALANCE);
    }
    case PW_WDBAL_ENTIRETY: {
        double s = 0;
        for (int w : {PW_WDBALINT, PW_WDBALINT_SHORT, PW_PRINCSHORT_LOSS}) s += get_class_expect_pmt_prp(cmop, cp, w, partp);
        return s;
    }
    default:
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "GET_CLASS_EXPECT_PMT: bad paywhat keyword", "", "");
        return 0;
    }
}

} // namespace

int cm_block_off_cycle(CMO *cmop, BLOCK *blkp) { return cm_block_pays_this_period(cmop, blkp) ? 0 : 1; }

double get_block_expect_pmt_prp(CMO *cmop, BLOCK *blkp, int paywhat, PAY_RULE_PART *partp)
{
    return checked(cmop, block_expect(cmop, blkp, paywhat, partp), "GET_BLOCK_EXPECT_PMT");
}

double get_class_expect_pmt_prp(CMO *cmop, CLASS *classp, int paywhat, PAY_RULE_PART *partp)
{
    return checked(cmop, class_expect(cmop, classp, paywhat, partp), "GET_CLASS_EXPECT_PMT");
}

double get_block_expect_shortfall(CMO *cmop, BLOCK *blkp, int kind)
{
    if (enforce(cmop) && cm_block_off_cycle(cmop, blkp)) return 0;
    const CLASS *cp = blkp->pb_classp;
    // The class's payback code decides for its blocks. An unknown code gives 0 here without an
    // error, whereas the class version raises one.
    if (!cp || !pays_back(cp->class_shortfalls_payback[kind]) || blkp->pb_paid_down) return 0;
    return checked(cmop, blkp->pb_accum_shortfall[kind], "GET_BLOCK_EXPECT_PMT");
}

double get_class_expect_shortfall(CMO *cmop, CLASS *classp, int kind)
{
    const uint8_t code = classp->class_shortfalls_payback[kind];
    // PAYBACK_FALSE is settled first, so that whatever pays_back then refuses is an unknown code,
    // such as an unset 0, and not a plain no.
    if (code == PAYBACK_FALSE) return 0;
    if (!pays_back(code)) {
        const std::string msg = std::string("class_shortfalls_payback unknown for class ") + classp->class_name;
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
    }
    double own = classp->class_vshortfall_accum[kind];
    // The class total includes blocks that do not pay now: 50 accumulated, with 15 of it on an
    // off-cycle block, leaves 35.
    if (enforce(cmop))
        own -= sum_off_cycle(cmop, classp, [&](BLOCK *bp) { return get_block_expect_shortfall(cmop, bp, kind); });
    return checked(cmop, own, "GET_CLASS_EXPECT_PMT");
}
