/*
** Tranche payment for a period: once the period's interest and the
** payment rules have moved the money into the blocks, the tranches take
** their amounts from their blocks, each tranche's period record goes to the
** result store, and the paid-down bookkeeping tells the period loop
** whether the run can stop.
**
** Built for real, notional, collateral, expense, define-variable, IRR,
** credit-enhancement, hedge and hedge-leg tranches and for combinations of
** tranches (COMBO).
*/
#include "engine/accounting/cmoacct_period.h"
#include "engine/accounting/cmoacct_period_int.h"

#include <string>

#include "engine/period/cmopay_credit.h"
#include "engine/runtime/cmodskio_rec.h"
#include "engine/clock/cmoclock.h"
#include "engine/accounting/cmoacct.h"
#include "engine/clock/cmosettle.h"
#include "engine/accounting/cmoacct_settle.h"
#include "engine/load/cmoinfo.h"
#include "engine/groups/cmogroup_rates.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/lang/cmodeclare.h"
#include "engine/load/cmorecords.h"
#include "engine/period/cmopay_classtree.h"
#include "engine/period/cmopay_period.h"
#include "engine/records/cmoexpense.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoutil.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/waterfall/cmorules.h"
#include "engine/waterfall/cmorules_hedge.h"
#include "engine/waterfall/cmorules_run.h"
#include "sys/commutil_str.h"

namespace {

bool real_kind(int kind)
{
    return kind == 0 || kind == 1 || kind == 2 || kind == TRANCHE_KIND_CLASS_PSEUDO || kind == TRANCHE_KIND_EXCHANGE ||
           kind == TRANCHE_KIND_COMBO;
}


int check_level(const CMO *cmop) { return cmop->cmo_parent_cmop ? CM_ERRLEVEL_EXTENDED : CM_ERRLEVEL_MODERATE; }

bool check_reached(const CMO *cmop) { return cmop->cmo_cmoerrp->cmoerr_errchk_level >= check_level(cmop); }

const char *deal_name(const CMO *cmop) { return cmop->cmo_dealname ? cmop->cmo_dealname : ""; }

void check_raise(CMO *cmop, const std::string &msg) { cm_errdie(cmop, check_level(cmop), nullptr, msg.c_str(), "", ""); }

bool keeps(CMO *cmop, const TRANCHE *trp)
{
    if (cmop->cmo_dskio_mode == DSKIO_SINGLE_TRANCHE) return trp->t_trancheno == cmop->cmo_dskio_single_tranche;
    return true;
}

/* Step 2.3: a tranche paying after its balance was paid down. */
void check_paying_after_paiddown(CMO *cmop, TRANCHE *trp)
{
    double startbal = 0;
    for (BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next) startbal += acct_entry_block(cmop, ep)->pb_start_bal;
    if (!(startbal < ACCT_BAL_ZERO) || trp->t_paiddown_mode != 2 || cmop->cmo_collat_per < 2) return;
    if (!(trp->t_balance > 0.5 || (trp->t_int > 100.0 && trp->t_settled_coupon < 50.0))) return;
    if (trp->t_kind != TRANCHE_KIND_ORDINARY || cmop->cmo_optredeem_executed) return;
    std::string msg = cmopars_fmt(" For deal %.200s tranche %.200s is paying after balance paid down (bal %f, int %f) at %ld.",
                                  deal_name(cmop), cm_tranche_display_name(trp), trp->t_balance, trp->t_int,
                                  (long)cmop->cmo_curdate);
    msg += trp->t_paid_down_when_exprp ? "  Bond has explicit PAID_DOWN_WHEN keyword so check pay rules to see if it's "
                                         "getting paid when it should not be."
                                       : "  Need explicit PAID_DOWN_WHEN keyword.";
    check_raise(cmop, msg);
}

/* Sets the last pay periods to the next period (the tranche is pushed
** on), or to the current one in the run's last period or when its
** collateral is paid down. */
void move_on(CMO *cmop, TRANCHE *trp, bool prin, bool intr, bool *pushedp)
{
    const int cur = cmop->cmo_curper;
    const bool stay = cur >= cmop->cmo_last_curper || trp->t_collat_paiddown;
    const int to = stay ? cur : cur + 1;
    if (prin) trp->t_last_prin_per = to;
    if (intr) trp->t_last_int_per = to;
    if (!stay) *pushedp = true;
}

/* The record of a collateral pseudo tranche, from its first block's group.
** The host's collateral-tranche option reshapes the figures: 2 adds the
** servicing fee paid to the interest; 3 shows the servicing fee paid as the
** only cash; 4 the servicing fee less both master-trust fees; 5 and 6 the
** master servicing or trustee fee; with 7 the tranche's own kind (101 to
** 104) chooses among the fee views. */
void fill_collat_record(CMO *cmop, TRANCHE *trp, double *prinp, double *intp, double *balp, double *cfp)
{
    const int g = trp->t_block_list ? acct_entry_block(cmop, trp->t_block_list)->pb_groupno : 0;
    const int gno = g > 0 ? g : 0;
    double prin = cm_coll_p_misc(cmop, 2, gno, 0);
    double intr = cm_coll_i_misc(cmop, 0, gno, 0);
    *balp = cm_coll_bal_lagmon(cmop, gno, 0);
    if (cmop->cmo_servfee_in_waterfall) intr += cm_coll_serv_fee(cmop, gno, 1, 0) - cm_coll_servfee_paid(cmop, gno);
    const int option = cmop->cmo_make_collat_tranche;
    if (option == 7) {
        switch (trp->t_kind) {
        case 101: intr += cm_coll_servfee_paid(cmop, gno); break;
        case 102: prin = 0, intr = cm_coll_servfee_paid(cmop, gno); break;
        case 103: intr = 0; break;
        case TRANCHE_KIND_COLLAT_IO: prin = 0; break;
        default: break;
        }
    } else {
        switch (option) {
        case 2: intr += cm_coll_servfee_paid(cmop, gno); break;
        case 3: prin = 0, intr = cm_coll_servfee_paid(cmop, gno); break;
        case 4:
            prin = 0;
            intr = cm_coll_serv_fee(cmop, gno, 1, 0) - cm_coll_masttrust_fee(cmop, gno, 1, 1) -
                   cm_coll_masttrust_fee(cmop, gno, 1, 0);
            break;
        case 5: prin = 0, intr = cm_coll_masttrust_fee(cmop, gno, 1, 1); break;
        case 6: prin = 0, intr = cm_coll_masttrust_fee(cmop, gno, 1, 0); break;
        default: break;
        }
    }
    *prinp = prin;
    *intp = intr;
    *cfp = prin + intr;
    trp->t_balance = *balp;
}

/* Pay periods of a collateral pseudo tranche (rule 2). */
void collat_pay_periods(CMO *cmop, TRANCHE *trp, double prin, double intr, double bal, bool *pushedp)
{
    const int cur = cmop->cmo_curper;
    if (prin >= ACCT_CASH_ZERO || prin <= -ACCT_CASH_ZERO) {
        trp->t_last_prin_per = cur;
        if (!trp->t_first_prin_per) trp->t_first_prin_per = cur;
    }
    if (intr >= ACCT_CASH_ZERO || intr <= -ACCT_CASH_ZERO) trp->t_last_int_per = cur;
    if (cur == cmop->cmo_first_curper && trp->t_start_bal >= ACCT_BAL_ZERO) trp->t_last_prin_per = trp->t_last_int_per = cur;
    if (bal >= ACCT_BAL_ZERO) move_on(cmop, trp, true, true, pushedp);
}

/* Pay periods of a real tranche (rules 1 and 4). */
void real_pay_periods(CMO *cmop, TRANCHE *trp, double cf, bool *pushedp)
{
    const int cur = cmop->cmo_curper;
    if (trp->t_balance < ACCT_BAL_ZERO) {
        if (trp->t_requested && trp->t_paiddown_mode != 2 && cur <= trp->t_paiddown_per) trp->t_last_prin_per = cur;
    } else {
        move_on(cmop, trp, true, false, pushedp);
    }
    if (trp->t_kind == TRANCHE_KIND_ORDINARY || trp->t_kind == TRANCHE_KIND_EXCHANGE || cf >= ACCT_CASH_ZERO ||
        cf <= -ACCT_CASH_ZERO) {
        if (cur == cmop->cmo_first_curper && trp->t_start_bal >= ACCT_BAL_ZERO)
            trp->t_last_prin_per = trp->t_last_int_per = cur;
        if (trp->t_balance >= ACCT_BAL_ZERO) move_on(cmop, trp, true, true, pushedp);
    }
}

/* An IRR tranche shows what its account was paid this period and what the
** account still holds; its own block takes no part in the rules. */
void irr_tranche_figures(TRANCHE *trp)
{
    const BLOCK *bp = &trp->t_irr->irr_block;
    trp->t_prin = bp->pb_prin_paid;
    trp->t_int = bp->pb_int_paid;
    trp->t_balance = bp->pb_balance;
}

/* An IRR tranche's principal periods: the current period once the account
** is paid off, else the next. */
void irr_pay_periods(CMO *cmop, TRANCHE *trp, bool *pushedp)
{
    const int cur = cmop->cmo_curper;
    if (trp->t_balance >= ACCT_BAL_ZERO) move_on(cmop, trp, true, false, pushedp);
    else if (trp->t_requested && trp->t_paiddown_mode != 2 && cur <= trp->t_paiddown_per) trp->t_last_prin_per = cur;
}

/* The bookkeeping of a tranche that this period paid down. */
void paiddown_bookkeeping(CMO *cmop, TRANCHE *trp, bool pushed)
{
    const int cur = cmop->cmo_curper;
    if (!trp->t_cdu_paiddown_per && trp->t_cdu_paiddown_mode && cm_tranche_paid_down(cmop, trp, 1))
        trp->t_cdu_paiddown_per = cur;
    if (trp->t_cdu_paiddown && trp->t_balance >= ACCT_BAL_ZERO && trp->t_paiddown_mode != 3 && check_reached(cmop))
        check_raise(cmop, cmopars_fmt(" For deal %.200s tranche %.200s paid down as of latest CDU but has balance %f at "
                                      "%ld. Need explicit PAID_DOWN_WHEN keyword. ",
                                      deal_name(cmop), cm_tranche_display_name(trp), trp->t_balance,
                                      (long)cmop->cmo_curdate));
    if (!pushed) {
        if (cm_tranche_paid_down(cmop, trp, 0)) {
            if (trp->t_paiddown_per <= 0 || trp->t_paiddown_per > cur) trp->t_paiddown_per = cur;
            if (trp->t_requested && !cmop->cmo_parent_cmop) {
                trp->t_requested = 2;
                cmop->cmo_requested_paiddown_per = 1;
            }
        }
    } else if (trp->t_paiddown_per < cur && trp->t_balance >= ACCT_BAL_ZERO && check_reached(cmop)) {
        check_raise(cmop, cmopars_fmt(" For deal %.200s tranche %.200s paid down as of period %d, but not paid down in "
                                      "period %d",
                                      deal_name(cmop), cm_tranche_display_name(trp), (int)trp->t_paiddown_per,
                                      (int)cur));
    }
}

bool is_formula_kind(int kind) { return kind == 5; }

/* The previous period's interest of a floating tranche of an FHLMC deal
** whose blocks all pay monthly is rewritten in the run's first period,
** when that period directly follows the deal's start. */
bool needs_first_period_accrued_interest(CMO *cmop, TRANCHE *trp)
{
    if (cmop->cmo_settltype != 1 || cmop->cmo_no_int_rewrite || trp->t_no_int_rewrite || !keeps(cmop, trp)) return false;
    const int cur = cmop->cmo_curper;
    if (cur != cmop->cmo_first_curper || cur != cmop->cmo_startper + 1) return false;
    int maxfreq = 0;
    for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next) maxfreq = bp->pb_freq_mos > maxfreq ? bp->pb_freq_mos : maxfreq;
    if (maxfreq > 1) return false;
    for (BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next)
        if (acct_entry_block(cmop, ep)->pb_is_floater) return true;
    return false;
}

/* An interest pay period of the block (PAY_AT_PAYRULE_DATES blocks: a
** payment-rule period). */
bool block_pays(CMO *cmop, BLOCK *bp, int p)
{
    if (bp->pb_pay_at_payrule_dates) return cm_is_payrule_per(cmop, p, nullptr) != 0;
    return cm_is_block_int_pay_per(cmop, bp, p) != 0;
}

/* A notional tranche's blocks brought up to date for the period, with the
** notional amount A of its blocks. A FORMULA block that pays this period
** has the notional of the months since its last pay date written back into
** their records; one that does not pay pushes the tranche on. */
void notional_tranche_bookkeeping(CMO *cmop, TRANCHE *trp, bool kept, bool *pushedp)
{
    const int cur = cmop->cmo_curper;
    const bool all = trp->t_notional_type == TRANCHE_NOTIONAL_ALL;
    const int kind = trp->t_kind;
    const bool counts = all ? kind != 3 : (kind == 0 || kind == 1 || kind == 2 || kind == 9 || kind == 15);
    if (all) {
        double bal = 0;
        for (BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
            BLOCK *bp = acct_entry_block(cmop, ep);
            cm_update_notional_blk_pb_bal(cmop, bp);
            bal += bp->pb_balance * ep->trblk_prin_share;
        }
        trp->t_balance = bal;
    }
    double amount = 0;
    int code = 0;
    bool marker = false, formula_nonpay = false;
    BLOCK *lastp = nullptr;
    for (BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
        BLOCK *bp = acct_entry_block(cmop, ep);
        lastp = bp;
        if (!all && bp->pb_notional_kind) cm_update_notional_blk_pb_bal(cmop, bp);
        if (counts) amount += trp->t_whole_block_bal ? bp->pb_notional_refbal : bp->pb_notional_refbal * ep->trblk_prin_share;
        if (!is_formula_kind(bp->pb_notional_kind) && !is_formula_kind(bp->pb_coupon_bal_notional_kind)) continue;
        if (block_pays(cmop, bp, cur) && cmop->cmo_collat_per > 1) {
            code = all ? 3 : 1;
            if (is_formula_kind(bp->pb_coupon_bal_notional_kind) && !bp->pb_notional_formula_repeat) {
                code = 4;
                marker = true;
            }
            bp->pb_notional_formula_repeat = 0;
        } else if (!block_pays(cmop, bp, cur)) {
            formula_nonpay = true;
        }
    }
    if (code && kept) {
        const double coupon = cm_calc_tranche_coupon(cmop, trp, 4, 1);
        const int freq = lastp ? lastp->pb_freq_mos : 0;
        CmoKeep<int32_t> keep_per(cmop->cmo_curper);
        CmoKeep<int64_t> keep_date(cmop->cmo_curdate);
        for (int k = 1; k <= freq; k++) {
            const int q = cur - k;
            if (q < cmop->cmo_first_curper) break;
            const bool pays = block_pays(cmop, lastp, q);
            if (!(pays && marker)) {
                cmop->cmo_curper = q;
                cmop->cmo_curdate = cm_curper_to_deal_paydate(cmop, q);
                rewrite_one_tranche_per(cmop, trp, code, pays ? 1 : 0, amount, coupon);
                cmop->cmo_curper = cur;
            }
            if (pays) break;
        }
    }
    if (code) {
        if (amount >= ACCT_BAL_ZERO || amount != amount) trp->t_last_prin_per = cur;
    } else if (formula_nonpay) {
        if (trp->t_last_int_per == cur) trp->t_last_int_per = cur + 1, *pushedp = true;
        if (trp->t_last_prin_per == cur) trp->t_last_prin_per = cur + 1, *pushedp = true;
    }
}

/* The collateral lag in months: the update month's collateral is paid
** that many months later, one more when the collateral pays after the
** deal's pay day. */
int collat_lag_months(const CMO *cmop)
{
    return cmop->cmo_dealclock.dealclock_cdu_coll_offset + (cmop->cmo_coll_paydd > cmop->cmo_deal_paydd ? 1 : 0);
}

/* The interest of the period before the run's first one, rewritten into
** that period's record of a floating tranche: each block's balance basis
** at its capped coupon for the month (times the stage's frequency). The
** basis follows the collateral lag: with a lag above one month the factor
** of the update before the latest, with one month the current factor,
** else the balance at the settlement. A tranche whose last block does not
** pay interest in that period gets 0. */
void rewrite_first_period_accrued_interest(CMO *cmop, TRANCHE *trp)
{
    const int prev = cmop->cmo_curper - 1;
    CmoKeep<int32_t> keep_per(cmop->cmo_curper);
    CmoKeep<int64_t> keep_date(cmop->cmo_curdate);
    cmop->cmo_curper = prev;
    cmop->cmo_curdate = cm_curper_to_deal_paydate(cmop, prev);
    const int lag = collat_lag_months(cmop);
    double sum = 0;
    BLOCK *lastp = nullptr;
    for (BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
        BLOCK *bp = acct_entry_block(cmop, ep);
        lastp = bp;
        double basis = bp->pb_settle_bal;
        if (lag >= 1) {
            const double f = lag > 1 ? bp->pb_latest_prev_factor : bp->pb_factor;
            basis = bp->pb_origbal < ACCT_BAL_ZERO ? f : bp->pb_origbal * f;
        }
        const double coupon = cm_get_coupon_val_adj_idx_date(cmop, bp, 1);
        double amt = basis * coupon * ep->trblk_int_share / 1200.0;
        const int freq = bp->pb_curstagep ? bp->pb_curstagep->stage_freq_mos : bp->pb_freq_mos;
        if (freq > 1) amt *= freq;
        sum += amt;
    }
    const bool pays = lastp && block_pays(cmop, lastp, prev);
    rewrite_one_tranche_per(cmop, trp, 0, pays ? 1 : 0, pays ? sum : 0.0, 0.0);
}

/* Rewrites codes of the tranche's record of the previous period (the list
** ends with -1), on that period's clock. */
void rewrite_prev_period(CMO *cmop, TRANCHE *trp, const int *codes, const double *values)
{
    const int prev = cmop->cmo_curper - 1;
    CmoKeep<int32_t> keep_per(cmop->cmo_curper);
    CmoKeep<int64_t> keep_date(cmop->cmo_curdate);
    cmop->cmo_curper = prev;
    cmop->cmo_curdate = cm_curper_to_deal_paydate(cmop, prev);
    cm_rewrite_one_tranche_per(cmop, trp, codes, values);
}

/* The first collateral period completes the previous period's record of a
** collateral pseudo tranche from the first entries of its group's vectors:
** in student-loan deals the group's starting balance; the performing
** balance, the accumulated deferred interest (the student-loan balance of
** it where the group keeps one), the student-loan units and the
** accumulated forbearance when the host asked for them; and, in
** student-loan deals, the student-loan status fields. */
void complete_prev_collat_record(CMO *cmop, TRANCHE *trp)
{
    const unsigned char *req = cmop->cmo_vect_requested;
    const bool stl = cmop->cmo_has_student_loans;
    const int g = trp->t_block_list ? acct_entry_block(cmop, trp->t_block_list)->pb_groupno : 0;
    const GROUP *gp = cm_coll_group_or_die(cmop, g > 0 ? g : 0);
    const MB *mbp = &gp->group_mb;
    auto first = [](const double *v) { return v ? v[0] : 0.0; };
    int codes[8];
    double values[8];
    int n = 0;
    if (stl && mbp->mb_vbalance) codes[n] = 13, values[n++] = mbp->mb_vbalance[0];
    if (req[96]) codes[n] = 5, values[n++] = first(mbp->mb_vperf_balance);
    if (req[72]) {
        const double *v = stl && gp->group_vstl_misc[0] ? gp->group_vstl_misc[0] : mbp->mb_vdeferint_bal;
        codes[n] = 6, values[n++] = first(v);
    }
    if (req[79] && gp->group_vstl_misc[7]) codes[n] = 7, values[n++] = gp->group_vstl_misc[7][0];
    /* Accumulated forbearance is the ninth optional calculator vector. */
    constexpr int kForbAccum = 139 - 131;
    if (req[139] && cmop->cmo_has_addlvects && (mbp->mb_addlvect_mask & (1u << kForbAccum)) &&
        mbp->mb_vaddl[kForbAccum])
        codes[n] = 8, values[n++] = mbp->mb_vaddl[kForbAccum][0];
    if (stl && req[146] && gp->group_n_xrs <= 0) codes[n] = 14, values[n++] = 0;
    if (!n) return;
    codes[n] = -1;
    rewrite_prev_period(cmop, trp, codes, values);
}

/* The first collateral period completes the previous period's record of a
** tranche with deferred claims with the claims it carried in, where a claim
** bucket covering it gave none explicitly. */
void complete_prev_deferclaim_record(CMO *cmop, TRANCHE *trp)
{
    double rec[DSKIOT_NFIELDS] = {};
    cm_update_tr_dskiofld_deferclaim(cmop, rec, trp, 1001);
    int codes[3];
    double values[3];
    int n = 0;
    if (rec[34] != 1e-20) codes[n] = 11, values[n++] = rec[34];
    if (rec[35] != 1e-20) codes[n] = 12, values[n++] = rec[35];
    if (!n) return;
    codes[n] = -1;
    rewrite_prev_period(cmop, trp, codes, values);
}

/* Write-offs when the collateral is paid down, in asset-typed deals: every
** block whose collateral is paid down is written down to zero, after a
** credit enhancement has paid its maturity balance. */
void write_off_paid_down_blocks(CMO *cmop, bool all_paid_down)
{
    bool any = false;
    for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next) {
        if (!all_paid_down && !cm_pay_tranche_collat_paiddown(cmop, bp)) continue;
        if (bp->pb_maturity_curper > 0) cm_pay_block_maturbal(cmop, bp);
        cm_writedown_block_to_0bal(cmop, bp);
        any = true;
    }
    if (any) cm_refresh_class_trees(cmop, 0, 2);
}

/* At check level: a tranche paid SAMEAS another keeps a balance when the
** collateral is paid down. */
void check_sameas_balances(CMO *cmop)
{
    if (!check_reached(cmop)) return;
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next) {
        if (!trp->t_sameas_rec || trp->t_notional_type == TRANCHE_NOTIONAL_ALL) continue;
        if (trp->t_paiddown_per == cmop->cmo_curper || !(trp->t_sameas_rec[3] > 0.005)) continue;
        check_raise(cmop, cmopars_fmt(" For deal %.200s tranche %.200s (pay_sameas) balance %.2f left at %ld when "
                                      "collat paid down",
                                      deal_name(cmop), cm_tranche_display_name(trp), trp->t_sameas_rec[3],
                                      (long)cmop->cmo_curdate));
    }
}

/* While the engine pays PNOTE groups only their collateral tranches and,
** in a period with support computed, the tranches with blocks are paid. */
bool skipped_while_paying_pnotes(CMO *cmop, TRANCHE *trp, bool collat)
{
    if (collat) {
        const int g = trp->t_block_list ? acct_entry_block(cmop, trp->t_block_list)->pb_groupno : 0;
        const GROUP *gp = cm_coll_group_or_die(cmop, g > 0 ? g : 0);
        return !(gp->group_pnote_names && gp->group_pnote_names->strv_n > 0);
    }
    const int k = trp->t_kind;
    const bool block_kind = k == 0 || k == 1 || k == 2 || k == 3 || k == 9 || k == 15;
    return !(cmop->cmo_support_computed && block_kind);
}

/* The value of a define-variable tranche's variable; variables above the
** first ten are brought up to date first. */
double symvar_tranche_value(CMO *cmop, TRANCHE *trp)
{
    const int slot = trp->t_symvar_slot;
    if (slot < 0) return 0;
    if (slot > 9) {
        cmo_reset_definevar_flags(cmop, 1);
        cm_eval_dynamic_definevar_full(cmop, slot, nullptr, cmop->cmo_collat_per, 0, 0);
        cmo_reset_definevar_flags(cmop, 1);
    }
    const SYMVAR_INFO *ep = cm_symvar_entry(cmop, slot);
    return ep ? ep->symvar_value : 0;
}

/* A credit enhancement's figures of the period, in the fields of its
** result vectors (and of its update rows): field 18 what was withdrawn
** (CREDIT_WITHDRAW: the rules' draws, excess releases and payouts for
** needs), 19 the deposits (CREDIT_DEPOSIT), 7 the earnings
** (CREDIT_REINVEST), 4 the payouts for interest shortfalls, 12 those for
** losses, roundings and maturity balances, 13 the excess releases, 16 the
** other withdrawals, 14 its balance, 11 its starting balance, 17 and 6 its
** balance and total payout caps, 8 and 9 its buckets' deferred claims and
** their interest. Its cash is its net claim (interest), its balance its
** value. */
struct CreditFigures {
    double withdrawn, deposited, earned;
};

CreditFigures credit_figures(const CREDIT_ENHANCEMENT *credp)
{
    return {credp->cred_per_withdrawn + credp->cred_per_short_payout + credp->cred_per_loss_payout,
            credp->cred_per_deposit, credp->cred_per_reinv};
}

bool cash(double x) { return x >= ACCT_CASH_ZERO || x <= -ACCT_CASH_ZERO; }

void fill_credit_record(CMO *cmop, TRANCHE *trp, double *r, double *intp, double *balp, bool *pushedp)
{
    CREDIT_ENHANCEMENT *credp = trp->t_credit;
    const CreditFigures f = credit_figures(credp);
    *intp = cm_calc_credit_net_claim(cmop, credp, f.withdrawn, f.deposited, f.earned);
    *balp = cmsymbl_credit_val(cmop, credp);
    trp->t_balance = trp->t_bal = *balp;
    const int cur = cmop->cmo_curper;
    if (*balp >= ACCT_BAL_ZERO)
        move_on(cmop, trp, true, true, pushedp);
    else if (cash(f.withdrawn) || cash(f.deposited) || cash(f.earned))
        trp->t_last_prin_per = trp->t_last_int_per = cur;
    r[18] = f.withdrawn;
    r[19] = f.deposited;
    r[7] = f.earned;
    r[4] = credp->cred_per_short_payout;
    r[12] = credp->cred_per_loss_payout;
    r[13] = credp->cred_per_excess_withdrawn;
    r[16] = r[18] - r[4] - r[12] - r[13];
    r[14] = *balp;
    r[11] = credp->cred_starting_balance;
    if (credp->cred_balance_cap_given)
        r[17] = cm_eval_num_or_expr(cmop, credp->cred_balance_cap_expr, credp->cred_balance_cap);
    if (credp->cred_total_payout_cap_given)
        r[6] = cm_eval_num_or_expr(cmop, credp->cred_total_payout_cap_expr, credp->cred_total_payout_cap);
    if ((cash(r[17]) && r[17] > 0) || (cash(r[6]) && r[6] > 0)) trp->t_last_prin_per = trp->t_last_int_per = cur;
    /* The claim buckets: their claims with the new ones, the claim
    ** interest, the period's claim interest and what the rules drew against
    ** the claims. What was drawn against the claim interest is no
    ** withdrawal of other kinds, nor one at all unless the bucket pays it
    ** as a withdrawal. An open claim keeps the tranche's pay periods on. */
    for (const auto *cb = static_cast<const CLAIM_BUCKET *>(credp->cred_claim_buckets); cb; cb = cb->cbt_next) {
        const double a0 = acct_claim_amount(cb, 0), a1 = acct_claim_amount(cb, 1), a2 = acct_claim_amount(cb, 2);
        const double a5 = acct_claim_amount(cb, 5);
        r[8] += a0 + a2;
        r[9] += a1;
        r[20] += acct_claim_amount(cb, 3);
        r[37] += acct_claim_amount(cb, 4);
        r[38] += a5;
        r[16] -= a5;
        if (!cb->cbt_deferclaim_int_payas_withdraw) r[18] -= a5;
        if (a0 >= ACCT_BAL_ZERO || a1 >= ACCT_BAL_ZERO || a2 >= ACCT_BAL_ZERO) {
            if (trp->t_last_prin_per < cur) trp->t_last_prin_per = cur;
            if (trp->t_last_int_per < cur) trp->t_last_int_per = cur;
        }
    }
}

/* A hedge leg's figures of the period: what it paid, what fell due on it
** (a leg not computed in the period owes nothing new) and the shortfall it
** carries on. */
struct LegFigures {
    double paid, due, shortfall;
};

LegFigures leg_figures(CMO *cmop, HEDGE_LEG *lp)
{
    const HLEG_RUN *rp = lp->hleg_runstate ? cm_hleg_run(cmop, lp) : nullptr;
    if (!rp) return {0.0, 0.0, lp->hleg_shortfall};
    return {rp->hr_paid, (rp->hr_state & HLEG_COMPUTED) ? rp->hr_optpmt : 0.0, lp->hleg_shortfall};
}

/* A hedge leg's tranche takes the leg's own figures, paid amount as its
** cash; a hedge's tranche the legs' netted from the deal's side: what the
** deal receives less what it pays. Field 5 is the amount due in the
** payment-rule periods, field 9 the shortfall carried on. */
void fill_hedge_record(CMO *cmop, TRANCHE *trp, double *r, double *intp)
{
    LegFigures f{0.0, 0.0, 0.0};
    if (trp->t_hedge_leg) {
        f = leg_figures(cmop, trp->t_hedge_leg);
    } else {
        for (HEDGE_LEG *lp = trp->t_hedge->hedge_legs; lp; lp = lp->hleg_next) {
            const double sign = lp->hleg_whopay == 2 ? 1.0 : lp->hleg_whopay == 1 ? -1.0 : 0.0;
            const LegFigures g = leg_figures(cmop, lp);
            f.paid += sign * g.paid, f.due += sign * g.due, f.shortfall += sign * g.shortfall;
        }
    }
    *intp = f.paid;
    r[5] = cm_is_payrule_per(cmop, cmop->cmo_curper, nullptr) ? f.due : 0.0;
    r[9] = f.shortfall;
    trp->t_balance = 0;
    trp->t_last_prin_per = trp->t_last_int_per = cmop->cmo_curper;
}

/* A combination's period amounts from its components' (already taken
** from their blocks): each component's principal and interest by its
** shares; its balance by the principal share, the whole balance when the
** share is 0 (an interest strip keeps the balance it is paid on), none of a
** notional component in a partly notional combination. */
void combo_figures(TRANCHE *trp, double *prinp, double *intp, double *balp)
{
    double prin = 0, intr = 0, bal = 0;
    for (const TR_COMPONENT *cp = trp->t_components; cp; cp = cp->trc_next) {
        const TRANCHE *ctp = cp->trc_trp;
        if (!ctp) continue;
        const double a = cp->trc_prin_factor, b = cp->trc_int_factor;
        double wb = a == 0.0 ? 1.0 : a;
        if (trp->t_notional_type == TRANCHE_NOTIONAL_PART && ctp->t_notional_type == TRANCHE_NOTIONAL_ALL) wb = 0.0;
        prin += a * ctp->t_prin;
        intr += b * ctp->t_int;
        bal += wb * ctp->t_balance;
    }
    trp->t_prin = *prinp = prin;
    trp->t_int = *intp = intr;
    trp->t_balance = *balp = bal;
}

} // namespace

int pay_tranches(CMO *cmop)
{
    const int cur = cmop->cmo_curper;
    /* The collateral paid down. */
    const int P = cm_pay_tranche_collat_paiddown(cmop, nullptr);
    if (cmop->cmo_collat_only_run) return P ? 1 : 0;
    if ((P || cmop->cmo_deal_has_independent_groups) && cm_is_payrule_per(cmop, cur, nullptr) &&
        !cmop->cmo_closing_sched_case_12) {
        if (acct_asset_typed(cmop) && !cmop->cmo_reuse_stored_results) write_off_paid_down_blocks(cmop, P != 0);
        if (P) cm_credit_closeout(cmop);
        if (P && cmop->cmo_has_sameas) check_sameas_balances(cmop);
    }
    /* Tranche amounts from blocks. */
    double dealbal = 0, nosupp = 0;
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next) {
        if (trp->t_not_paid) continue;
        if (trp->t_last_prin_per > cur) trp->t_last_prin_per = cur;
        if (trp->t_last_int_per > cur) trp->t_last_int_per = cur;
        if (!trp->t_block_list || acct_collat_kind(trp->t_kind) || trp->t_components) continue;
        cm_map_block_to_tranche(cmop, trp, &dealbal, &nosupp);
        if (check_reached(cmop)) check_paying_after_paiddown(cmop, trp);
    }
    cmop->cmo_deal_curbal = dealbal;
    cmop->cmo_deal_nosupp_bal = nosupp;
    /* Deal-wide refreshes. */
    for (CLASS *cp = cmop->cmo_first_classp; cp; cp = cp->class_nextp)
        cp->class_princ_paid = cm_class_sum_blks2(cmop, cp, CM_BLKSUM_PRINCPMT, 0);
    cm_update_notional_blkbals(cmop);
    cmop->cmo_support_computed = 0;
    if (cm_is_payrule_per(cmop, cur, nullptr) && !cmop->cmo_reuse_stored_results && !cmop->cmo_first_period_run) {
        const unsigned char *req = cmop->cmo_vect_requested;
        if (acct_asset_typed(cmop) && (req[34] || req[35] || req[36]))
            cm_set_tranche_credit_support(cmop, 16), cmop->cmo_support_computed = 1;
        else if (req[68]) cm_calc_excess_interest(cmop), cmop->cmo_support_computed = 1;
    }
    /* Each tranche's record and bookkeeping. */
    cmop->cmo_requested_paiddown_per = 0;
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next) {
        const bool collat = acct_collat_kind(trp->t_kind);
        if (cmop->cmo_reuse_stored_results && !collat) continue;
        if (cmop->cmo_paying_pnotes && skipped_while_paying_pnotes(cmop, trp, collat)) continue;
        if (!trp->t_collat_paiddown) {
            trp->t_collat_paiddown = (uint8_t)P;
            if (!P && cmop->cmo_deal_has_independent_groups) {
                bool all = trp->t_block_list != nullptr;
                for (BLOCK_REF *ep = trp->t_block_list; ep && all; ep = ep->trblk_next)
                    all = cm_pay_tranche_collat_paiddown(cmop, acct_entry_block(cmop, ep)) != 0;
                trp->t_collat_paiddown = all ? 1 : 0;
            }
        }
        const bool symvar = trp->t_kind == TRANCHE_KIND_SYMVAR;
        const bool expense = trp->t_kind == TRANCHE_KIND_EXPENSE && trp->t_expensep;
        const bool irr = trp->t_kind == TRANCHE_KIND_IRR && trp->t_irr;
        const bool credit = trp->t_credit != nullptr;
        const bool hedge = trp->t_hedge != nullptr || trp->t_hedge_leg != nullptr;
        const bool combo = trp->t_components != nullptr;
        if (irr) irr_tranche_figures(trp);
        if (!collat && !symvar && !expense && !irr && !credit && !hedge && !real_kind(trp->t_kind))
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                      cmopars_fmt("pay_tranches: tranche %s of kind %d has no period record", cm_tranche_display_name(trp),
                                  (int)trp->t_kind)
                          .c_str(),
                      "", "");
        bool pushed = false;
        if (trp->t_notional_type == TRANCHE_NOTIONAL_PART || trp->t_notional_type == TRANCHE_NOTIONAL_ALL)
            notional_tranche_bookkeeping(cmop, trp, keeps(cmop, trp), &pushed);
        /* The price/yield basis formula is evaluated every period; its
        ** value is the record's basis balance. */
        const bool has_basis_formula = trp->t_py_basis_exprp != nullptr;
        const double basis_value = has_basis_formula ? cm_eval_expr(cmop, trp->t_py_basis_exprp) : 0.0;
        if (needs_first_period_accrued_interest(cmop, trp)) rewrite_first_period_accrued_interest(cmop, trp);
        double *r = cmop->cmo_dskiot;
        if (keeps(cmop, trp)) {
            if (cmop->cmo_collat_per == 1 && collat) complete_prev_collat_record(cmop, trp);
            else if (cmop->cmo_collat_per == 1 && trp->t_deferclaim_mark && !trp->t_credit)
                complete_prev_deferclaim_record(cmop, trp);
            for (int f = 0; f < 108; f++) r[f] = 0;
            double prin, intr, bal, cf;
            if (symvar) {
                /* The variable's value is the tranche's cash. */
                prin = intr = bal = 0;
                cf = symvar_tranche_value(cmop, trp);
                trp->t_last_prin_per = trp->t_last_int_per = cur;
            } else if (expense) {
                /* The expense paid is its tranche's interest; the balance is
                ** that of the tranche the expense is tied to. */
                const EXPENSE *expp = trp->t_expensep;
                prin = 0;
                intr = cf = expp->exp_paid_amt;
                const TRANCHE *linkp = expp->exp_trancheno > 0 ? cmo_trancheno_p(cmop, expp->exp_trancheno) : nullptr;
                bal = linkp ? linkp->t_balance : 0;
                r[6] = expp->exp_cur_amt == CM_EXP_NOT_COMPUTED ? 0 : expp->exp_cur_amt;
                r[4] = expp->exp_amount;
                move_on(cmop, trp, true, true, &pushed);
            } else if (irr) {
                prin = trp->t_prin, intr = trp->t_int, bal = trp->t_balance, cf = prin + intr;
                irr_pay_periods(cmop, trp, &pushed);
            } else if (credit) {
                prin = 0;
                fill_credit_record(cmop, trp, r, &intr, &bal, &pushed);
                cf = intr;
            } else if (hedge) {
                prin = bal = 0;
                fill_hedge_record(cmop, trp, r, &intr);
                cf = intr;
            } else if (combo) {
                combo_figures(trp, &prin, &intr, &bal);
                cf = prin + intr;
                r[11] = bal;
                real_pay_periods(cmop, trp, cf, &pushed);
            } else if (collat) {
                fill_collat_record(cmop, trp, &prin, &intr, &bal, &cf);
                r[11] = bal;
                const int g = trp->t_block_list ? acct_entry_block(cmop, trp->t_block_list)->pb_groupno : 0;
                cm_fill_collat_tranche_record(cmop, trp, g > 0 ? g : 0, r);
                collat_pay_periods(cmop, trp, prin, intr, bal, &pushed);
            } else {
                prin = trp->t_prin, intr = trp->t_int, bal = trp->t_balance, cf = prin + intr;
                cm_fill_tranche_record(cmop, trp, r);
                real_pay_periods(cmop, trp, cf, &pushed);
            }
            if (has_basis_formula) r[91] = basis_value;
            wr_one_tranche_per(cmop, trp, intr, prin, cf, bal);
        }
        if (!collat && !symvar && !expense) paiddown_bookkeeping(cmop, trp, pushed);
    }
    /* The result. */
    if (P) return 1;
    if (!cmop->cmo_requested_paiddown_per) return 0;
    if (cmop->cmo_dskio_mode == DSKIO_SINGLE_TRANCHE || cmop->cmo_n_requested_tranches < 2) return 2;
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next)
        if (trp->t_requested == 1) return 0;
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next)
        if (trp->t_requested == 2) trp->t_requested = 1;
    return 2;
}
