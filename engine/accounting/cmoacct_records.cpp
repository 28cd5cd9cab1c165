/*
** Tranche period records: a tranche's amounts from its blocks, the
** record's fixed fields and cash-flow attribute, the write into the
** current scenario's result store, rewrites of a stored record, and reads
** of a child deal's stored fields.
**
** The claim amounts of a period of credit enhancements' claim buckets are
** not kept yet: a tranche record that needs them raises "<function>: not
** yet supported".
*/
#include <algorithm>
#include <cstring>

#include "engine/accounting/cmoacct_period.h"
#include "engine/accounting/cmoacct_period_int.h"
#include "engine/runtime/qelm_types.h"

#include "engine/records/tranches/cmotranche_store.h"
#include "engine/runtime/cmodskio_rec.h"
#include "engine/clock/cmoclock.h"
#include "engine/clock/cmoshare.h"
#include "engine/clock/cmosettle.h"
#include "engine/accounting/cmoacct_settle.h"
#include "engine/groups/cmogroup_rates.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmoinfo.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_thlock.h"
#include "sys/compdate.h"

namespace {


/* The share of an amount: a fraction of exactly 1.0 is not applied. */
double share(double amount, double frac) { return frac == 1.0 ? amount : amount * frac; }

/* The deal keeps this tranche's results. */
bool keeps(CMO *cmop, const TRANCHE *trp)
{
    if (cmop->cmo_dskio_mode == DSKIO_SINGLE_TRANCHE) return trp->t_trancheno == cmop->cmo_dskio_single_tranche;
    return cmop->cmo_v_scen_dskiop != nullptr;
}

/* A block notional with a block of its own tranche: the balance it follows
** is already in the tranche through that block. */
bool notional_within_tranche(CMO *cmop, const TRANCHE *trp, const BLOCK *bp)
{
    constexpr int kNotionalWithBlock = 3;
    if (bp->pb_notional_kind != kNotionalWithBlock) return false;
    auto own = [&](int no) {
        if (no < 1) return false;
        const BLOCK *tp = cmo_blockno_p(cmop, no);
        return tp && tp->pb_trp == trp;
    };
    if (bp->pb_notional_ref >= 0) return own(bp->pb_notional_ref);
    for (int i = 0; bp->pb_notional_refs && i < CMO_MAX_NOTIONAL_REFS && bp->pb_notional_refs[i] >= 0; i++)
        if (own(bp->pb_notional_refs[i])) return true;
    return false;
}

/* The block stays out of the tranche's accrual balance and notional
** reference (fields 11 and 15): it is notional with a block of the same
** tranche, or the tranche counts its notional blocks only and the block is
** not notional. */
bool left_out_of_balances(CMO *cmop, const TRANCHE *trp, const BLOCK *bp)
{
    if (notional_within_tranche(cmop, trp, bp)) return true;
    constexpr int kNotionalBlocksOnly = 2;
    return trp->t_notional_mode == kNotionalBlocksOnly && !bp->pb_notional_kind && !bp->pb_coupon_bal_notional_kind;
}

/* The block's class earns interest on its interest shortfall AS_BALANCE:
** a PIK class. */
bool pik_block(const BLOCK *bp)
{
    constexpr int kEarnIntAsBalance = 4;
    return bp->pb_classp && bp->pb_classp->class_shortfalls_earn_int[BLOCK_SHORTFALL_INTEREST] == kEarnIntAsBalance;
}

bool block_pays(CMO *cmop, BLOCK *bp, int p)
{
    if (bp->pb_pay_at_payrule_dates) return cm_is_payrule_per(cmop, p, nullptr) != 0;
    return cm_is_block_int_pay_per(cmop, bp, p) != 0;
}

/* Fields 94 to 107 from the first entries of the seven per-period status
** pairs (balance, pending amount) of the tranche's first block's group:
** pair k goes to fields 94 + 2k and 95 + 2k; pair 5 also adds into 102 and
** 103, and pair 6 into 104, 105, 102 and 103, which thus carry the sums. */
void fill_group_status_fields(CMO *cmop, TRANCHE *trp, double *r)
{
    const int g = trp->t_block_list ? acct_entry_block(cmop, trp->t_block_list)->pb_groupno : 0;
    const GROUP *gp = cm_coll_group_or_die(cmop, g > 0 ? g : 0);
    for (int k = 0; k < 7; k++)
        for (int j = 0; j < 2; j++) {
            const double *v = gp->group_vstl_stage[k][j];
            if (!v) continue;
            r[94 + 2 * k + j] = v[0];
            if (k == 5) r[102 + j] += v[0];
            if (k == 6) r[104 + j] += v[0], r[102 + j] += v[0];
        }
}

/* The current credit-support percentage of a tranche of an asset-typed
** deal, from its current support record (the group-directed one when the
** host asks for those and the record is of a group-directed method). A
** basis of 1.0 or less means nothing to measure against: 100 only when
** defeased collateral fills it. Negative support shows only when the top
** deal's host asks for it. */
double asset_support_pct(CMO *cmop, TRANCHE *trp)
{
    if (trp->t_flags & TRANCHE_FLAG_NO_CREDSUPP) return 0;
    const CREDIT_SUPPORT *s = trp->t_credsupp_recs ? &trp->t_credsupp[0] : nullptr;
    if (cmop->cmo_credsupp_use_group_directed && (trp->t_crossed_credsupp_recs || trp->t_credsupp_gd_made)) {
        const CREDIT_SUPPORT *gd = &trp->t_credsupp[3];
        if (gd->cs_ints[0] == -3 || gd->cs_ints[0] == -4) s = gd;
    }
    if (!s || cm_tranche_paid_down(cmop, trp, 0)) return 0;
    if (s->cs_tie == 1 && !cmop->cmo_ignore_credsupp_fully_insured) return 100;
    const double deduction = s->cs_vals[0];
    const double base = s->cs_basis - (cmop->cmo_credsupp_exclude_defeased ? deduction : 0);
    if (base <= 1.0) return deduction > 1.0 ? 100 : 0;
    if (!(s->cs_amount > 0)) {
        const CMO *top = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
        const QELM *qelmp = (const QELM *)top->cmo_assoc_qelmp;
        if (!qelmp || !qelmp->qelm_credsupp_show_negative_values) return 0;
    }
    return std::min(s->cs_amount / base * 100, 100.0);
}

} // namespace

const char *cm_tranche_display_name(const TRANCHE *trp)
{
    return trp->t_name[0] == '@' ? cm_longname(trp->t_name) : trp->t_name;
}

void cm_map_block_to_tranche(CMO *cmop, TRANCHE *trp, double *dealbalp, double *nosupp_balp)
{
    const int cur = cmop->cmo_curper;
    double prin = 0, intr = 0, bal = 0;
    bool first = true;
    for (BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
        BLOCK *bp = acct_entry_block(cmop, ep);
        if (bp->pb_update_flags & 1) trp->t_last_prin_per = cur;
        double ip = share(bp->pb_int_paid, ep->trblk_int_share);
        double pp = share(bp->pb_prin_paid, ep->trblk_prin_share);
        const double bp_bal = share(bp->pb_balance, ep->trblk_prin_share);
        if (ep->trblk_code < 0) ip = -ip, pp = -pp; /* a negated entry */
        if (first) intr = ip, prin = pp, first = false;
        else intr += ip, prin += pp;
        if (!(bp->pb_notional_kind && trp->t_notional_type == TRANCHE_NOTIONAL_PART)) bal += bp_bal;
        if (acct_block_in_dealbal(trp, bp)) {
            if (dealbalp) *dealbalp += bp_bal;
            if (nosupp_balp && bp->pb_no_support_balance) *nosupp_balp += bp_bal;
        }
    }
    trp->t_prin = prin;
    trp->t_int = intr;
    if ((prin >= ACCT_CASH_ZERO || prin <= -ACCT_CASH_ZERO) ||
        (trp->t_notional_type == TRANCHE_NOTIONAL_ALL && bal >= ACCT_BAL_ZERO)) {
        trp->t_last_prin_per = cur;
        if (!trp->t_first_prin_per) trp->t_first_prin_per = cur;
    }
    if (intr >= ACCT_CASH_ZERO || intr <= -ACCT_CASH_ZERO) trp->t_last_int_per = cur;
    if (acct_asset_typed(cmop) && bal >= ACCT_BAL_ZERO) trp->t_last_int_per = cur;
    trp->t_balance = bal;
}

void cm_set_dskiofld_cf_attrib(CMO *cmop, TRANCHE *trp, double *recp, int period)
{
    if (trp->t_kind == TRANCHE_KIND_SYMVAR) return;
    int attrib = period > 0 && cm_is_payrule_per(cmop, period, nullptr) ? 1 : 0;
    for (BLOCK_REF *ep = trp->t_block_list; ep && period > 0; ep = ep->trblk_next)
        if (block_pays(cmop, acct_entry_block(cmop, ep), period)) {
            attrib |= 2;
            break;
        }
    for (int f = 0; f < 3; f++)
        if (recp[f] > 0.005 || recp[f] < -0.005) attrib |= 4;
    recp[93] = attrib;
}

void wr_one_tranche_per(CMO *cmop, TRANCHE *trp, double interest, double principal, double cashflow, double balance)
{
    if (!keeps(cmop, trp)) return;
    double *r = cmop->cmo_dskiot;
    r[0] = principal;
    r[1] = interest;
    r[2] = cashflow;
    r[3] = balance;
    if (trp->t_sameas_rec) {
        /* A tranche paid SAMEAS a child tranche keeps the child's record
        ** of the period; in the period it is paid down its balance is 0. */
        memcpy(r, trp->t_sameas_rec, sizeof(double) * DSKIOT_NFIELDS);
        if (trp->t_paiddown_per == cmop->cmo_curper) r[3] = 0;
        cm_write_tranche(cmop, trp->t_trancheno, cmop->cmo_curper);
        return;
    }
    cm_set_dskiofld_cf_attrib(cmop, trp, r, cmop->cmo_curper);
    cm_write_tranche(cmop, trp->t_trancheno, cmop->cmo_curper);
}

void cm_rewrite_one_tranche_per(CMO *cmop, TRANCHE *trp, const int *codes, const double *values)
{
    if (!keeps(cmop, trp)) return;
    const int p = cmop->cmo_curper;
    if (p < 0 || p > cmop->cmo_dskio_last_coup)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                  cmopars_fmt("%s (%d)", "REWRITE_ONE_TRANCHE_PER: Illegal CURPER", p).c_str(), "", "");
    double *r = cmop->cmo_dskiot;
    cm_read_tranche_extended(cmop, trp->t_trancheno, p, 0, 1.0);
    double prin = r[0], intr = r[1], cf = r[2], bal = r[3];
    for (int i = 0; codes[i] >= 0; i++) {
        const double v = values[i];
        switch (codes[i]) {
        case 0: intr = v, cf = prin + v; break;
        case 1: r[11] = v; break;
        case 2: r[15] = v; break;
        case 3:
        case 13: r[11] = v, bal = v; break;
        case 4: r[89] = v; break;
        case 5: r[52] = v; break;
        case 6: r[28] = v; break;
        case 7: r[77] = v; break;
        case 8: r[63] = v; break;
        case 9: r[8] = v; break;
        case 10: r[9] = v; break;
        case 11: r[34] = v; break;
        case 12: r[35] = v; break;
        case 14: fill_group_status_fields(cmop, trp, r); break;
        default:
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                      cmopars_fmt("%s (%d)", "CM_REWRITE_ONE_TRANCHE_PER: unknown rewrite code", codes[i]).c_str(), "",
                      "");
        }
    }
    wr_one_tranche_per(cmop, trp, intr, prin, cf, bal);
}

void rewrite_one_tranche_per(CMO *cmop, TRANCHE *trp, int code, int is_pay_per, double amount, double amount2)
{
    int codes[4];
    double values[4];
    int n = 0;
    if (code == 4) {
        codes[n] = 4, values[n++] = amount2;
    } else {
        codes[n] = code, values[n++] = amount;
        if ((code == 1 || code == 3) && !is_pay_per) {
            codes[n] = 2, values[n++] = amount;
            if (amount2 > 0) codes[n] = 4, values[n++] = amount2;
        }
    }
    codes[n] = -1;
    cm_rewrite_one_tranche_per(cmop, trp, codes, values);
}

void cm_update_tr_dskiofld_deferclaim(CMO *cmop, double *recp, TRANCHE *trp, int mode)
{
    /* The explicit deferred claims of a claim bucket; 1e-20 is not given. */
    constexpr double kNotGiven = 1e-20;
    recp[34] = recp[35] = recp[37] = recp[38] = 0;
    /* Mode 16 reports the claims of the buckets that cover a block of the
    ** tranche; mode 4 their explicit deferred claims; mode 1001 the claims
    ** due before the period's payments, and only where some bucket has no
    ** explicit claim. */
    double due = 0, due_int = 0;
    bool some_not_given = false, some_int_not_given = false;
    for (int c = 0; c < cmop->cmo_ncredits; c++) {
        CREDIT_ENHANCEMENT *credp = cmop->cmo_vcredp ? cmop->cmo_vcredp[c] : nullptr;
        if (!credp) break;
        for (CLAIM_BUCKET *cbtp = (CLAIM_BUCKET *)credp->cred_claim_buckets; cbtp; cbtp = cbtp->cbt_next) {
            bool covers = false;
            for (int k = 0; k < cbtp->cbt_nfor && !covers; k++)
                for (BLOCK_REF *ep = trp->t_block_list; ep && !covers; ep = ep->trblk_next)
                    covers = cbtp->cbt_for[k] && acct_entry_block(cmop, ep) == cbtp->cbt_for[k];
            if (!covers) continue;
            if (mode == 16) {
                recp[34] += acct_claim_amount(cbtp, 0) + acct_claim_amount(cbtp, 2);
                recp[35] += acct_claim_amount(cbtp, 1);
                recp[37] += acct_claim_amount(cbtp, 4);
                recp[38] += acct_claim_amount(cbtp, 5);
            } else if (mode == 4) {
                recp[34] += cbtp->cbt_accum_deferclaim;
                recp[35] += cbtp->cbt_accum_deferclaim_int;
            } else if (mode == 1001) {
                if (cbtp->cbt_accum_deferclaim != kNotGiven) {
                    due += cbtp->cbt_accum_deferclaim;
                } else {
                    due += acct_claim_amount(cbtp, 0) + acct_claim_amount(cbtp, 4);
                    some_not_given = true;
                }
                if (cbtp->cbt_accum_deferclaim_int != kNotGiven) {
                    due_int += cbtp->cbt_accum_deferclaim_int;
                } else {
                    due_int += acct_claim_amount(cbtp, 1) + acct_claim_amount(cbtp, 5) - acct_claim_amount(cbtp, 3);
                    some_int_not_given = true;
                }
            }
        }
    }
    if (mode == 1001) {
        recp[34] = some_not_given ? due : kNotGiven;
        recp[35] = some_int_not_given ? due_int : kNotGiven;
    }
}

/* A field number from a formula or a caller must lie in the record. */
static void check_record_field(CMO *child, int field)
{
    if (field < 0 || field >= DSKIOT_NFIELDS)
        cm_errdie(child, CM_ERRLEVEL_FATAL, nullptr,
                  cmopars_fmt("%s (%d)", "CM_GET_CHILD_DSKIOFLD_AMT: field outside the tranche record", field).c_str(),
                  "", "");
}

/* Behind the door cm_get_child_dskiofld_amt. */
static double child_dskiofld_amt(CMO *child, int trancheno, int period, int field, int no_lock)
{
    check_record_field(child, field);
    if (!no_lock && child->cmo_thread_envp)
        return cm_thread_get_child_dskiofld_amt(child, trancheno, period, field);
    cm_read_tranche_extended(child, trancheno, period, 0, 1.0);
    return child->cmo_dskiot[field];
}

double cm_thread_get_child_dskiofld_amt(CMO *child, int trancheno, int period, int field)
{
    /* The child's lock keeps its worker thread off the result store and
    ** the work record while the field is read; re-entry by the thread that
    ** holds it counts up. */
    check_record_field(child, field);
    THLOCK *lockp = &child->cmo_thlock;
    cm_thread_get_thlock(lockp, 1, pthread_self());
    double v = 0;
    cm_run_trapped(
        child,
        [&] {
            cm_read_tranche_extended(child, trancheno, period, 0, 1.0);
            v = child->cmo_dskiot[field];
        },
        [&] { NORVA_RELEASE_THLOCK_QA(child, lockp); });
    NORVA_RELEASE_THLOCK_QA(child, lockp);
    return v;
}

void cm_check_irrbal_resets(CMO *cmop)
{
    if (!cmop->cmo_rolling_irrbal) return;
    /* The balances are dated by update month: the month of the current
    ** period is the run's base month moved on by the collateral period. */
    const int64_t date = addmo_yyyymmdd(cmop->cmo_base_cdu_date, cmop->cmo_collat_per);
    for (IRR *irrp = cmop->cmo_first_irrp; irrp; irrp = irrp->irr_next) {
        double bal = 0;
        const IRR_ADDL_BAL *ep = cm_get_irrbal_from_addl_bal_list(cmop, irrp, date, &bal);
        if (!ep) continue;
        irrp->irr_block.pb_balance = bal;
        irrp->irr_block.pb_last_intpay_date = ep->iab_date;
    }
}

void cm_fill_tranche_record(CMO *cmop, TRANCHE *trp, double *r)
{
    const int p = cmop->cmo_curper;
    const unsigned char *req = cmop->cmo_vect_requested;
    const bool asset = acct_asset_typed(cmop);
    /* A deal whose loans carry penalty terms (or whose host models them)
    ** reports the penalties its rules paid each tranche (vector 20). */
    const bool penalties = req[20] && (cmop->cmo_deal_has_prepay_penalties || cmop->cmo_calc_prepay_penalties);
    bool first = true;
    for (BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
        BLOCK *bp = acct_entry_block(cmop, ep);
        const bool pays = block_pays(cmop, bp, p);
        const double b = ep->trblk_prin_share, i = ep->trblk_int_share;
        const double due = asset ? bp->pb_intdue : bp->pb_intdue_unlimited;
        if (asset) {
            /* The shortfall and writedown amounts of asset-typed deals. */
            const double *acc = bp->pb_accum_shortfall;
            if (req[18]) r[9] += share(acc[BLOCK_SHORTFALL_INTEREST] + acc[BLOCK_SHORTFALL_INTEREST_LOSS], i);
            if (req[15]) r[7] += share(bp->pb_intshort_payback, i);
            if (req[16]) r[19] += share(bp->pb_nsints_total, i);
            if (req[17])
                r[8] += share(bp->pb_period_intshort + bp->pb_cur_shortfall[BLOCK_SHORTFALL_INTEREST_LOSS], i);
            if (req[39]) r[33] += share(bp->pb_princshort_payback, b);
            if (req[12]) r[6] += share(bp->pb_princshort_current, b);
            if (req[13]) r[18] += share(bp->pb_wdbal_accum, b);
            if (req[29]) r[32] += bp->pb_wdbalint_payback;
            if (req[30]) r[31] += acc[BLOCK_SHORTFALL_COUNT - 1];
        }
        if (pik_block(bp)) {
            /* A PIK class carries its interest shortfall in its balance:
            ** the part of the balance that is capitalised interest, what
            ** of it was settled through the balance in the period, and
            ** the period's new shortfall. */
            const double accum = bp->pb_accum_shortfall[BLOCK_SHORTFALL_INTEREST];
            if (req[31]) r[26] += share(std::min(bp->pb_balance, accum), i);
            if (req[32]) r[27] += share(bp->pb_unpiked, i);
            if (req[33]) r[28] += share(bp->pb_period_intshort, i);
        }
        if (pays && !bp->pb_supplemental) r[5] += share(due, i);
        if (!pays && bp->pb_nonpay_balred_mode) r[5] += share(due, i);
        if (pays && req[25]) r[24] += bp->pb_couponcap_shortfall;
        if (pays && req[27]) r[25] += bp->pb_couponcap_payback;
        if (pays && penalties) r[10] += share(bp->pb_prepaypen_paid, i);
        if (bp->pb_is_floater == 2) r[39] += share(bp->pb_intdue_split_diff, i);
        if (pays && first) r[90] = bp->pb_ndays_accrue_int;
        if (pays && (req[4] || req[5])) {
            double s = 0, u = 0;
            cm_calc_blk_sched_unsched(cmop, trp, bp, &s, &u);
            r[4] += share(s, ep->trblk_prin_share);
            r[12] += share(u, ep->trblk_prin_share);
        }
        /* Balance-sum tranches take their balance whole and their notional
        ** references unscaled. */
        const bool left_out = left_out_of_balances(cmop, trp, bp);
        const bool balance_sum = trp->t_whole_block_bal != 0;
        if (trp->t_kind == TRANCHE_KIND_CLASS_PSEUDO || balance_sum) r[11] = trp->t_balance;
        else if (!left_out) r[11] += share(bp->pb_coupon_bal_notional_kind ? bp->pb_accrual_bal : bp->pb_balance, b);
        if (trp->t_kind != TRANCHE_KIND_CLASS_PSEUDO && !left_out && bp->pb_notional_refbal > 0)
            r[15] += balance_sum ? bp->pb_notional_refbal : share(bp->pb_notional_refbal, b);
        first = false;
    }
    if (req[38] && trp->t_block_list) r[89] = cm_calc_tranche_coupon(cmop, trp, 4, 1);
    if (req[40] || req[41] || req[42] || req[43]) cm_update_tr_dskiofld_deferclaim(cmop, r, trp, 16);
    const int k = trp->t_kind;
    const bool carries_support = trp->t_block_list && (k == 0 || k == 2 || k == 3 || k == 9);
    if (cm_is_payrule_per(cmop, p, nullptr) && req[34] && carries_support) {
        if (asset) r[86] = asset_support_pct(cmop, trp);
        else r[86] = k == TRANCHE_KIND_EXCHANGE ? 0 : 100;
    }
    /* The tranche's writedown pair: its accumulated unrealised writedown
    ** (vector 35, which vector 36 needs beside it) and the period's implied
    ** writedown (vector 36). */
    if (carries_support && (req[35] || req[36])) r[87] = cm_get_unrealized_writedownaccum(cmop, trp, 16, 0, 0);
    if (carries_support && req[36]) r[88] = cmo_get_implied_writedown(cmop, trp, 16, 0);
}

void cm_fill_collat_tranche_record(CMO *cmop, TRANCHE *trp, int g, double *r)
{
    const unsigned char *req = cmop->cmo_vect_requested;
    const MB *mbp = &cm_coll_group_or_die(cmop, g)->group_mb;
    auto pm = [&](int kind) { return cm_coll_p_misc_mb(cmop, kind, g, 0, mbp); };
    auto im = [&](int kind) { return cm_coll_i_misc_mb(cmop, kind, g, 0, mbp); };
    /* Principal kinds: 0 SCHEDULED, 1 PREPAID, 3 LIQUIDATED, 4 RECOVERED,
    ** 12 REC_PREVLOSS, 13 FC_PROFIT, 15 EXCESS_P_CARVEOUT. Interest kinds:
    ** 1 COUPON, 3 PREPAYPENALTY_POINTS, 5 PREPAYPENALTY, 7 NEGAM,
    ** 12 BLNEXTFEE, 14 MASTTRUST_FEE. */
    r[24] = im(1);
    if (req[4]) r[4] = pm(0);
    if (req[5]) r[12] = pm(1) + pm(3) + pm(15);
    if ((req[2] || req[62]) && cmop->cmo_has_shiftint) r[15] = cm_coll_i_misc(cmop, 7, g, 0);
    if (req[47]) r[13] = trp->t_origbal > 0 ? trp->t_origbal : cm_coll_orig_bal(cmop, g);
    if (req[48]) r[14] = cmop->cmo_collatper > 0 ? cm_coll_prev_bal(cmop, g) : cm_coll_bal_lagmon(cmop, g, 0);
    if (req[49]) r[11] = cm_coll_bal_lagmon(cmop, g, 0);
    if (req[50]) r[16] = pm(3) - pm(13) + pm(15);
    if (req[51]) r[17] = pm(4) + pm(12);
    if (req[52]) r[6] = cm_coll_servfee_paid(cmop, g);
    if (req[53]) r[18] = im(14);
    if (req[55]) r[7] = cm_coll_masttrust_fee(cmop, g, 1, 0);
    if (req[56]) r[19] = cm_coll_rate_lagmon(cmop, g, 0, 0, 0);
    if (req[58]) r[9] = cm_coll_loss_accum(cmop, 0, g);
    if (req[60]) r[10] = im(5);
    if (req[59]) r[20] = im(3);
    if (req[147]) r[84] = im(12);
    /* The PIK balance, the PIK paid back with principal and the interest
    ** paid in kind, as the loans' calculator keeps them in the group. */
    const int p = cmop->cmo_collatper;
    if (req[99]) r[55] = cm_coll_vectval(cmop, mbp->mb_vpikbal, p, 0);
    if (req[100]) r[56] = cm_coll_vectval(cmop, mbp->mb_vpikpmt, p, 0);
    if (req[101]) r[57] = cm_coll_vectval(cmop, mbp->mb_vpikamt, p, 0);
    /* The group's writedowns, performing balance, new defaults and draws
    ** of the period. The group keeps no vector of excess interest loss:
    ** field 60 stays 0. */
    if (req[94]) r[50] = cm_coll_vectval(cmop, mbp->mb_vunrealized_writedownaccum, p, 0);
    if (req[95]) r[51] = cm_coll_vectval(cmop, mbp->mb_vimplied_writedown, p, 0);
    if (req[96]) r[52] = cm_coll_vectval(cmop, mbp->mb_vperf_balance, p, 0);
    if (req[97]) r[53] = cm_coll_vectval(cmop, mbp->mb_vdefaultamt, p, 0);
    if (req[98]) r[54] = cm_coll_vectval(cmop, mbp->mb_vdraw_amt, p, 0);
    /* Fields 26 to 36 whatever the host selected: the excess interest
    ** cash, the cash reduction, the accumulated deferred interest and the
    ** delinquent balance of the group; student-loan deals take the
    ** deferred interest, capitalised interest, consolidation fee, the two
    ** subsidy payments and the repayment fee from the group's student-loan
    ** vectors. */
    const GROUP *gp = cm_coll_group_or_die(cmop, g);
    /* The reverse-mortgage amounts (fields 41 to 48: MIP, servicing,
    ** scheduled payment, draws, maximum claim, principal limit, available
    ** credit and the FHA put, in the order of the group's vectors), the CDS
    ** notional amortisation (the fourth extra vector of the group's block)
    ** and the interest reduction, whatever the host selected. */
    for (int k = 0; k < 8; ++k) r[41 + k] = cm_coll_vectval(cmop, gp->group_vrml_misc[k], p, 0);
    r[49] = cm_coll_vectval(cmop, mbp->mb_vextra4, p, 0);
    r[58] = cm_coll_vectval(cmop, gp->group_vint_reduction, p, 0);
    /* The calculator's optional vectors the group's block keeps, each in
    ** its field of the additional-vector table. */
    for (int k = 0; k < MB_N_ADDLVECTS && qelm_addlvect_qelmtv_list[k] >= 0; ++k)
        if (mbp->mb_addlvect_mask & (1u << k))
            r[qelm_addlvect_dskio_list[k]] = cm_coll_vectval(cmop, mbp->mb_vaddl[k], p, 0);
    r[26] = cm_coll_vectval(cmop, gp->group_vexcessintcash, p, 0);
    r[27] = cm_coll_vectval(cmop, gp->group_vcash_reduction, p, 0);
    r[36] = cm_coll_vectval(cmop, gp->group_vdelinq, p, 0);
    if (cmop->cmo_has_student_loans) {
        constexpr struct {
            int field, kind;
        } kStl[] = {{28, 0}, {30, 1}, {31, 2}, {33, 3}, {34, 4}, {35, 5}};
        for (const auto &e : kStl) r[e.field] = cm_coll_stl_misc(cmop, e.kind, g, 0);
    } else {
        r[28] = cm_coll_vectval(cmop, mbp->mb_vdeferint_bal, p, 0);
    }
}

namespace {

/* The deal's readers reach this through its door
** (engine/records/tranches/cmotranche_acct.h). */
[[maybe_unused]] const bool kGetChildDskiofldAmtHook =
    (cm_tranche_acct_hooks()->ta_get_child_dskiofld_amt = child_dskiofld_amt, true);

} // namespace
