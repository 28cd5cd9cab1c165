/*
** Saving a month of a tranche's history: the record of the update month
** being read, built from the tranche's blocks (balances, interest, carried
** shortfalls, coupon and notional balance), then overridden by the values
** the update file reports for the tranche as a whole.
**
** Months are saved newest first: each save corrects the record of the
** later month with what only the earlier month shows (its ending balance is
** the later month's true beginning balance), and months without a record of
** their own between two saved months keep the earlier month's balances.
** (The history index of a period and the reported values kept per history
** period are the clock's: engine/clock/cmotr_hist.cpp.)
** Built for tranches of fixed-coupon, floating and staged blocks (a block
** with stages accrues the update month's pay under the stage in force at
** its accrual end) and for collateral pseudo tranches (their block filled from the groups), and
** for expense pseudo tranches (the expense's amounts of the month); a
** combined tranche adds up its components' months. Credit-enhancement
** pseudo tranches take their month from the enhancement, define-variable
** tranches from the variable, hedge pseudo tranches from their notional and
** their legs' tranches; a tranche with a PY_BASIS formula keeps the
** month's basis.
*/
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/runtime/cmodskio_rec.h"
#include "engine/results/qelm_stats.h"
#include "engine/accounting/cmoacct_period.h"
#include "engine/accounting/cmoacct_settle.h"
#include "engine/clock/cmobals.h"
#include "engine/clock/cmoclock.h"
#include "engine/clock/cmocdu_save.h"
#include "engine/clock/cmosettle.h"
#include "engine/clock/cmotr_hist.h"
#include "engine/groups/cmocollat_bal.h"
#include "engine/records/cmoexpense.h"
#include "engine/load/cmoinfo.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_mem.h"
#include "engine/records/cmobts.h"
#include "engine/collat/cmocollat_link.h"
#include "engine/lang/cmopars_int.h"
#include "engine/runtime/cmoerr.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmopars.h"
#include "engine/records/cmoabsi.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/symbols/cmosymbl.h"

namespace {

constexpr double kTiny = 0.0005;
constexpr double kNotReported = 8888888.0;
constexpr const char *kFn = "cm_save_hist_tr_info";

/* Fields of a history record. */
enum {
    F_PRIN = 0, F_INT = 1, F_TOTAL = 2, F_END_BAL = 3, F_OPT_INT = 5, F_WRITEDOWN = 6, F_INTSHORT = 8,
    F_ACCUM_INTSHORT = 9, F_NOTIONAL = 11, F_BEGIN_NOTIONAL = 15, F_ACCUM_PRIN_LOSS = 18, F_CAPSHORT = 24,
    F_ACCUM_PIK = 26, F_ACCUM_CAPSHORT = 29, F_ACCUM_WDBALINT = 31, F_BEGIN_BAL = 36, F_UNREALIZED_WD = 87,
    F_COLLAT_BEGIN_BAL = 14, F_COLLAT_13 = 13, F_COLLAT_BAL = 52,
    F_UNREALIZED_WD_CHANGE = 88, F_COUPON = 89, F_ACCR_DAYS = 90
};
/* Accumulated-shortfall slots, in the update file's ACCUM_SHORTFALL order,
** are the shortfall kinds SF_* (engine/records/tranches/cmotranche.h). */

bool reported(double v) { return v != kNotReported; }

/* The deal's paid-down update month is set and not after the month: the
** month is compared with the update month of the pay-down, not with its
** date, which lies later in the month. */
bool paid_down_by(const CMO *cmop, int64_t cdu_date)
{
    return cmop->cmo_paid_down_cdu_date > 0 && cmop->cmo_paid_down_cdu_date <= cdu_date;
}

bool is_collat_tranche(const TRANCHE *trp)
{
    return trp->t_kind == TRANCHE_KIND_COLLAT || trp->t_kind == TRANCHE_KIND_XRS_COLLAT || trp->t_kind > 99;
}

BLOCK *entry_block(CMO *cmop, const BLOCK_REF *ep)
{
    return ep->trblk_blkp ? ep->trblk_blkp : cmo_blockno_p(cmop, ep->trblk_blockno);
}

/* A block pays interest in the period: a block paying more seldom than
** monthly pays only in its pay periods. */
bool pays_in(CMO *cmop, BLOCK *bp, int p)
{
    if (bp->pb_freq_mos <= 1) return true;
    return cm_is_block_nominal_pay_per(cmop, bp, p) != 0;
}

double *hist_rec(TRANCHE *trp, int k) { return trp->t_hist_pmts + (int64_t)k * DSKIOT_NFIELDS; }

/* The tranche holding the deal's surplus block, whose interest of a month
** includes the surplus the update reports. */
bool holds_surplus(const CMO *cmop, const TRANCHE *trp)
{
    if (cmop->cmo_surplus_blockno <= 0) return false;
    for (const BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next)
        if (ep->trblk_blockno == cmop->cmo_surplus_blockno) return true;
    return false;
}

/* A tranche with blocks, of kind 0, 2, 3 or 9, that takes no writedowns:
** its blocks' unrealised writedowns are kept in its months. */
bool takes_no_writedowns(const TRANCHE *trp)
{
    return trp->t_no_writedown && trp->t_block_list &&
           (trp->t_kind == TRANCHE_KIND_ORDINARY || trp->t_kind == 2 || trp->t_kind == TRANCHE_KIND_CLASS_PSEUDO ||
            trp->t_kind == TRANCHE_KIND_EXCHANGE);
}

/* Tranche kinds whose beginning notional balance is their notional
** balance of the month before. */
bool begin_notional_from_notional(const TRANCHE *trp)
{
    /* Ordinary, PSEUDO, COMPONENT, EXCHANGE and DEFINE PSEUDO_TRANCHE. */
    const int k = trp->t_kind;
    return k == 0 || k == 1 || k == 2 || k == 9 || k == 15;
}

/* A tranche-level reported amount on the model's basis: a tranche whose
** blocks share one reduction structure scales it by its first block's
** reductions; blocks that differ cannot take tranche-level values. */
double converted(CMO *cmop, TRANCHE *trp, double v)
{
    if (!trp->t_pbbr_structure) return v;
    if (trp->t_pbbr_structure == 2)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                  cmopars_fmt("For deal %.200s tranche %s, blocks have different ORIGBAL_REDUCED_TO structure, CDU "
                              "can't have tranche level reported info",
                              cmop->cmo_dealname ? cmop->cmo_dealname : "", cm_longname(trp->t_name))
                      .c_str(),
                  "", "");
    const BLOCK *bp = trp->t_block_list ? entry_block(cmop, trp->t_block_list) : nullptr;
    return bp ? cm_pbbr_scale_amount(bp, v, 1) : v;
}

/* The update's tranche distribution slots over the month's record. */
void take_distribution(CMO *cmop, TRANCHE *trp, double *R, bool collat)
{
    const double *d = trp->t_dist;
    const double *rep = trp->t_reported;
    const double kept_optimal = R[5];
    if (collat) {
        static const int fields[] = {0, 1, 4, 12, 13, 14, 11, 16, 17, 6, 18, 5, 7, 19, 8, 9, 10, 22, 23};
        static const int slots[] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 18, 20, 21};
        for (size_t k = 0; k < sizeof fields / sizeof fields[0]; k++) R[fields[k]] = d[slots[k]];
        if (cmop->cmo_category == 2) R[15] = d[7];
        R[24] = R[1];
        R[2] = R[0] + R[1];
        R[3] = trp->t_bal;
        R[52] = trp->t_notional_type == TRANCHE_NOTIONAL_ALL ? 0.0 : trp->t_bal;
        if (R[9] == -kNotReported) R[9] = 0.0; /* not reported: the group record keeps no accumulated loss to take */
        return;
    }
    static const int fields[] = {0, 1, 4, 12, 13, 14, 11, 16, 17, 6, 18, 5, 7, 19, 8, 9, 20, 10, 21, 22, 23};
    static const int slots[] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21};
    for (size_t k = 0; k < sizeof fields / sizeof fields[0]; k++) R[fields[k]] = d[slots[k]];
    if (cmop->cmo_category == 2) R[15] = d[7];
    R[91] = d[22];
    R[24] = d[23];
    R[29] = d[24];
    R[25] = d[25];
    if (!cmop->cmo_parent_cmop && !cmop->cmo_closing_sched_case_12) {
        if (reported(rep[TREP_INTPMT])) R[1] = converted(cmop, trp, rep[TREP_INTPMT]);
        if (reported(rep[TREP_PRINPMT])) R[0] = converted(cmop, trp, rep[TREP_PRINPMT]);
    }
    const BLOCK *first = trp->t_block_list ? entry_block(cmop, trp->t_block_list) : nullptr;
    const bool surplus = first && cmop->cmo_surplus_blockno && first->pb_blockno == cmop->cmo_surplus_blockno;
    if (!cmop->cmo_asset_types_declared) R[5] = surplus ? kept_optimal : R[1];
    R[2] = R[0] + R[1];
    R[3] = trp->t_bal;
    if (R[3] < kTiny && trp->t_notional_type != TRANCHE_NOTIONAL_NONE &&
        !paid_down_by(cmop, cmop->cmo_current_cdu_date)) {
        R[3] = trp->t_bal = R[11];
        cm_calc_tranche_py_factor(cmop, trp);
    }
}

bool is_expense_tranche(const TRANCHE *trp) { return trp->t_expensep || trp->t_kind == TRANCHE_KIND_EXPENSE; }

/* The tranche an expense follows, or NULL. */
TRANCHE *expense_ref_tranche(CMO *cmop, const TRANCHE *trp)
{
    const EXPENSE *expp = trp->t_expensep;
    return expp && expp->exp_ref_trno > 0 ? cmo_trancheno_p(cmop, expp->exp_ref_trno) : nullptr;
}

/* An expense's paid amount as the update reports it: 1e-20 stands for a
** payment of zero, 0 for none reported. */
double expense_paid(const EXPENSE *expp) { return expp && expp->exp_reported_paid_amt > 0 ? expp->exp_reported_paid_amt : 0.0; }

/* An expense pseudo tranche's month: what is left unpaid, what was paid,
** and the balance of the tranche the expense follows. */
void expense_month(CMO *cmop, TRANCHE *trp, double *R)
{
    const EXPENSE *expp = trp->t_expensep;
    R[4] = expp ? expp->exp_cur_unpaid_amt : 0.0;
    R[F_INT] = R[F_TOTAL] = expense_paid(expp) > 1e-20 ? expense_paid(expp) : 0.0;
    const TRANCHE *ref = expense_ref_tranche(cmop, trp);
    trp->t_bal = trp->t_balance = R[F_END_BAL] = ref ? ref->t_bal : 0.0;
    cm_calc_tranche_py_factor(cmop, trp);
}

/* The update's distribution row of an expense: paid, due and unpaid; a
** paid amount the expense reports replaces the one of the row; the balance
** is the notional balance the row of the followed tranche gives. */
void expense_distribution(CMO *cmop, TRANCHE *trp, double *R)
{
    const double *d = trp->t_dist;
    R[F_INT] = d[0];
    R[F_WRITEDOWN] = d[1];
    R[4] = d[2];
    if (const double paid = expense_paid(trp->t_expensep); paid > 0) R[F_INT] = paid > 1e-20 ? paid : 0.0;
    R[F_TOTAL] = R[F_INT];
    const TRANCHE *ref = expense_ref_tranche(cmop, trp);
    trp->t_bal = trp->t_balance = R[F_END_BAL] = ref && ref->t_dist_read ? ref->t_dist[6] : 0.0;
    cm_calc_tranche_py_factor(cmop, trp);
}

/* The fields of a combined tranche's month that are its components'. */
const int kCombinedFields[] = {0,  1,  2,  4,  5,  6,  7,  8,  9,  10, 12, 13, 14, 16, 17, 18, 19,
                               20, 21, 24, 25, 29, 30, 31, 32, 33, 34, 35, 37, 38, 85, 87, 88, 93};

/* A combined tranche's month (and the later month's, which the components
** may have corrected in this save): the sum of its components' records of
** the month, each stripped to the component's principal and interest
** shares. */
void combine_components(CMO *cmop, TRANCHE *trp, double *R, double *Rn, int i, int later)
{
    for (int f : kCombinedFields) {
        R[f] = 0;
        if (Rn) Rn[f] = 0;
    }
    for (const TR_COMPONENT *cp = trp->t_components; cp; cp = cp->trc_next) {
        TRANCHE *ctp = cp->trc_trp;
        if (!ctp || !ctp->t_hist_pmts) continue;
        /* No principal share keeps the whole balance; no interest share
        ** drops the notional unless neither share is given. */
        const double a = cp->trc_prin_factor, b = cp->trc_int_factor;
        double wb = a == 0.0 ? 1.0 : a;
        const double wn = b != 0.0 ? b : a != 0.0 ? 0.0 : 1.0;
        if (trp->t_notional_type == TRANCHE_NOTIONAL_PART && ctp->t_notional_type == TRANCHE_NOTIONAL_ALL) wb = 0.0;
        auto add = [&](double *dst, int k) {
            if (!dst || k < 0 || k >= ctp->t_n_hist_pmts) return;
            double rec[DSKIOT_NFIELDS];
            const double *src = hist_rec(ctp, k);
            for (int f = 0; f < DSKIOT_NFIELDS; f++) rec[f] = src[f];
            cmo_strip_dskiot_cf(cmop, ctp, rec, a, b, wb, wn);
            for (int f : kCombinedFields) dst[f] += rec[f];
        };
        add(R, i);
        add(Rn, later);
    }
    /* The total is the combined principal and interest: a total of a
    ** component is not scaled by its shares. */
    R[2] = R[0] + R[1];
    if (Rn) Rn[2] = Rn[0] + Rn[1];
}

struct Pass {
    double B = 0, Bp = 0, E = 0, Ep = 0, T = 0, I = 0;
    double shortfall[12] = {};
    bool assumed = false, some_notional = false;
    bool floating = false;   /* some block's coupon floats */
    bool stage_open = false; /* a block's stage in force has a start date */
};

/* The month of a block with stages: the stage in force at the accrual end
** of the update month's pay (the block's pay day in the month of the
** update's deal pay date, not before its first pay date) gives the accrual
** days, and the interest at coupon c on the balance when the block pays.
** A fixed-coupon block alone in its tranche keeps that stage current;
** others get their stage back. Gives the accrual days. */
int staged_month(CMO *cmop, TRANCHE *trp, BLOCK *bp, int p, double c, double balance, bool pays, Pass &s)
{
    const int64_t dealpay = cm_cdu_date_to_deal_paydate(cmop, cmop->cmo_current_cdu_date);
    int64_t end = dealpay / 100 * 100 + cm_get_block_paydd(cmop, bp, p);
    if (end < bp->pb_firstpay_date) end = bp->pb_firstpay_date;
    BLOCK_STAGE *const saved = bp->pb_curstagep;
    BLOCK_STAGE *sp = cmo_set_current_stagep(cmop, bp, end, 1);
    if (!sp) sp = &bp->pb_stage;
    const bool alone = !trp->t_block_list->trblk_next && !bp->pb_is_floater;
    if (!alone || sp->stage_start != 0) s.stage_open = true;
    const double saved_coupon = bp->pb_cur_coupon;
    int days = 0;
    double interest = 0;
    auto put_back = [&] {
        bp->pb_cur_coupon = saved_coupon;
        if (!alone) bp->pb_curstagep = saved;
    };
    try {
        days = cm_count_block_ndays_accrue_int(cmop, bp, end, cm_daycount_method_at(sp->stage_daycountp, p),
                                               sp->stage_businessdayp, 0);
        bp->pb_cur_coupon = c;
        if (pays) interest = cmo_calc_block_interest(cmop, bp, nullptr, nullptr, days, end, p, 0, balance);
    } catch (...) {
        put_back();
        throw;
    }
    put_back();
    s.I += interest;
    return days;
}

/* A credit-enhancement pseudo tranche's month: the enhancement's value as
** balance, its initial balance as notional, its caps when given, and the
** deferred claims of its claim buckets. */
void credit_month(CMO *cmop, TRANCHE *trp, double *R)
{
    CREDIT_ENHANCEMENT *credp = trp->t_credit;
    const int n = credp->cred_no;
    const bool have = cmop->cmo_vcredit_balances && cmop->cmo_vcredit_draws && n >= 0 && n < cmop->cmo_ncredits_alloc;
    const double v = have ? cm_credit_val(cmop, credp, cmop->cmo_vcredit_balances[n], cmop->cmo_vcredit_draws[n])
                          : credp->cred_starting_bal_cur;
    R[F_COLLAT_BEGIN_BAL] = R[F_END_BAL] = v;
    trp->t_bal = trp->t_balance = v;
    cm_calc_tranche_py_factor(cmop, trp);
    R[F_NOTIONAL] = credp->cred_starting_balance;
    if (credp->cred_balance_cap_given)
        R[17] = cm_eval_num_or_expr(cmop, credp->cred_balance_cap_expr, credp->cred_balance_cap);
    if (credp->cred_total_payout_cap_given)
        R[F_WRITEDOWN] = cm_eval_num_or_expr(cmop, credp->cred_total_payout_cap_expr, credp->cred_total_payout_cap);
    for (const CLAIM_BUCKET *cb = static_cast<const CLAIM_BUCKET *>(credp->cred_claim_buckets); cb; cb = cb->cbt_next) {
        R[F_INTSHORT] += cb->cbt_accum_deferclaim;
        R[F_ACCUM_INTSHORT] += cb->cbt_accum_deferclaim_int;
    }
}

/* The update's distribution row of a credit enhancement: withdrawals,
** balances and caps; the claim is the net of withdrawals, deposits and
** reinvestment income. */
void credit_distribution(CMO *cmop, TRANCHE *trp, double *R)
{
    const double *d = trp->t_dist;
    static const int fields[] = {7, 19, 4, 12, 13, 16, 14, 11, 17, 6};
    static const int slots[] = {13, 14, 2, 3, 4, 8, 5, 6, 9, 10};
    for (size_t k = 0; k < sizeof fields / sizeof fields[0]; k++) R[fields[k]] = d[slots[k]];
    R[18] = R[4] + R[12] + R[13] + R[16];
    R[F_END_BAL] = trp->t_bal = trp->t_balance = d[5];
    cm_calc_tranche_py_factor(cmop, trp);
    R[F_INT] = R[F_TOTAL] = cm_calc_credit_net_claim(cmop, trp->t_credit, R[18], R[19], R[7]);
}

/* A tranche standing for a define variable: the variable's value, and its
** description for a tranche without one. The variable's slot is looked up
** by the tranche's name once. */
void symvar_month(CMO *cmop, TRANCHE *trp, double *R)
{
    if (trp->t_symvar_slot < 0) {
        const char *name = cm_longname(trp->t_name);
        for (int k = 0; cmop->cmo_definevar_names && k < cmop->cmo_n_definevars; k++)
            if (cmop->cmo_definevar_names[k] && strcmp(cmop->cmo_definevar_names[k], name) == 0) {
                trp->t_symvar_slot = k;
                break;
            }
    }
    if (trp->t_symvar_slot < 0) return;
    const DEFINEVAR *dvp = cm_definevarp_from_bucketno(cmop, trp->t_symvar_slot, nullptr, nullptr);
    if (dvp && dvp->dv_description && !trp->t_descr)
        trp->t_descr = norvasys_cpymalloc(dvp->dv_description, &cmop->cmo_sys, nullptr);
    R[F_TOTAL] = cmsymbl_get_symvar_value(cmop, trp->t_symvar_slot, -1, -1, nullptr, 0, 0);
}

/* The collateral pseudo tranche of group 0, or NULL. */
const TRANCHE *group0_collat_tranche(CMO *cmop)
{
    for (const TRANCHE *t = cmop->cmo_first_trp; t; t = t->t_next) {
        if (!is_collat_tranche(t) || !t->t_block_list) continue;
        const BLOCK *bp = entry_block(cmop, t->t_block_list);
        if (bp && bp->pb_groupno == 0) return t;
    }
    return nullptr;
}

/* The item values of the ABS summary information a collateral tranche
** falls back on, in the order of the group's latest reported values. */
enum { AS_PRIN_SCHED = 0, AS_PRIN_UNSCHED = 1, AS_PRN_COLLECTED = 2, AS_PRIN_LOSS = 3, AS_NET_INTEREST = 4,
       AS_NET_WAC = 5 };

/* A group's ABS summary item of the update month; a deal opened to use
** the latest reported values takes the group's latest value of an item
** not dated in the month (nothing when it has none). */
double abs_item(CMO *cmop, int groupno, int slot)
{
    static const int types[] = {91, 136, 193, 256, 328, 102};
    /* Group 0 is the whole collateral: an item given without a group
    ** stands for it too. */
    const ABS_SUMMARY_INFO *ap = cm_find_abs_summary_info(cmop, nullptr, types[slot], groupno, 1);
    if (!ap && groupno == 0) ap = cm_find_abs_summary_info(cmop, nullptr, types[slot], -1, 1);
    if (ap && ap->absi_has_value && ap->absi_update_stamp == cmop->cmo_current_cdu_date)
        return ap->absi_value_is_int ? ap->absi_value.i : ap->absi_value.d;
    if (cmop->cmo_alterusep && (cmop->cmo_alterusep->altu_latest_report_info & 1)) {
        const GROUP *gp = groupno >= 0 ? cm_groupp(cmop, groupno) : nullptr;
        if (gp && gp->group_absi_reported) return gp->group_absi_reported[slot];
    }
    return 0.0;
}

/* A hedge pseudo tranche's month: its balance is the notional of its
** block, which follows the tranche of an OPTIMAL_INTPMT first leg when the
** block is a formula notional without a formula; its interest is what the
** legs' tranches were paid in the month, received less paid. The legs'
** tranches are saved before the hedge. */
void hedge_month(CMO *cmop, TRANCHE *trp, double *R, int i)
{
    const HEDGE *hp = trp->t_hedge;
    BLOCK *bp = trp->t_block_list ? entry_block(cmop, trp->t_block_list) : nullptr;
    if (bp) {
        const HEDGE_LEG *leg0 = hp ? hp->hedge_legs : nullptr;
        const bool follow_leg = leg0 && leg0->hleg_optpmt == 1 && leg0->hleg_trancheno > 0 &&
                                bp->pb_notional_kind == 5 && !bp->pb_notional_begin_exprp &&
                                !bp->pb_notional_end_exprp;
        if (follow_leg || bp->pb_notional_kind) {
            const unsigned char kind = bp->pb_notional_kind;
            const int32_t ref = bp->pb_notional_ref;
            if (follow_leg) {
                bp->pb_notional_kind = 2;
                bp->pb_notional_ref = leg0->hleg_trancheno;
            }
            try {
                cm_calc_block_known_notional_bal(cmop, bp);
            } catch (...) {
                bp->pb_notional_kind = kind;
                bp->pb_notional_ref = ref;
                throw;
            }
            bp->pb_notional_kind = kind;
            bp->pb_notional_ref = ref;
            R[F_NOTIONAL] = R[F_END_BAL] = trp->t_bal = trp->t_balance = bp->pb_accrual_bal;
        }
    }
    cm_calc_tranche_py_factor(cmop, trp);
    R[F_INT] = R[F_TOTAL] = 0;
    for (const HEDGE_LEG *lp = hp ? hp->hedge_legs : nullptr; lp; lp = lp->hleg_next) {
        if (lp->hleg_optpmt < 1 || lp->hleg_optpmt > 4 || lp->hleg_trancheno <= 0) continue;
        TRANCHE *ltp = cmo_trancheno_p(cmop, lp->hleg_trancheno);
        if (!ltp || !ltp->t_hist_pmts || i >= ltp->t_n_hist_pmts) continue;
        const double v = hist_rec(ltp, i)[F_INT];
        if (lp->hleg_whopay == 1) R[F_INT] -= v;
        else if (lp->hleg_whopay == 2) R[F_INT] += v;
    }
    R[F_TOTAL] = R[F_INT];
}

} // namespace

double cm_reported_tranche_cdu_coupon(CMO *, TRANCHE *trp) { return trp->t_cdu_reported_coupon > 0 ? trp->t_cdu_reported_coupon : 0.0; }

/* A collateral pseudo tranche's block brought up to the month: its
** balances and coupon from the groups, its settlement information, and the
** tranche's balances as its share of the block's. */
void update_collat_tranche(CMO *cmop, TRANCHE *trp)
{
    cmo_fill_collat_tr_block(cmop, trp, 1);
    BLOCK *bp = trp->t_block_list ? entry_block(cmop, trp->t_block_list) : nullptr;
    if (!bp) return;
    cm_cdu_block_settle_info(cmop, bp);
    cm_calc_tranche_orig_coupon(cmop, trp);
    const double share = trp->t_block_list->trblk_prin_share;
    trp->t_origbal = bp->pb_origbal * share;
    trp->t_bal = cm_bal_at_factor(bp, bp->pb_factor) * share;
    cm_calc_tranche_py_factor(cmop, trp);
    cm_cdu_tranche_settle_info(cmop, trp, 1);
}

int cm_save_hist_tr_info(CMO *cmop, TRANCHE *trp)
{
    const bool collat = is_collat_tranche(trp);
    if (collat) update_collat_tranche(cmop, trp);
    const int p = cm_cdu_date_to_curper(cmop, cmop->cmo_current_cdu_date);
    bool before_history = false;
    const int i = cm_hist_index(cmop, p, &before_history);
    if (!trp->t_hist_pmts) cm_alloc_hist_pmts(cmop, trp, 0);
    const int N = trp->t_n_hist_pmts - 1;
    double *R = hist_rec(trp, i);
    for (int f = 0; f < DSKIOT_NFIELDS; f++) R[f] = 0;
    /* The next later month, saved before this one. A month before the kept
    ** history that follows another such month has none: both share record
    ** 0, which the later one no longer holds. */
    const int S = cmop->cmo_hist_last_idx;
    int later = std::max(i + 1, S);
    if (before_history && S <= 0) later = N + 1;
    double *Rn = later <= N ? hist_rec(trp, later) : nullptr;
    /* The update's coupons become the blocks' known first coupons. */
    if (p == trp->t_entitled_per) {
        for (BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next)
            if (BLOCK *bp = entry_block(cmop, ep); bp && bp->pb_cdu_reported_coupon > 0) bp->pb_first_coupon = bp->pb_cdu_reported_coupon;
        const double tc = cm_reported_tranche_cdu_coupon(cmop, trp);
        if (tc > 0 && trp->t_block_list && !trp->t_block_list->trblk_next)
            if (BLOCK *bp = entry_block(cmop, trp->t_block_list)) bp->pb_first_tr_coupon = tc;
    }
    /* An expense pseudo tranche takes its month from the expense, not from
    ** its payment block; months between keep what is left unpaid. */
    if (is_expense_tranche(trp)) {
        expense_month(cmop, trp, R);
        if (trp->t_dist_read) {
            expense_distribution(cmop, trp, R);
            trp->t_hist_pending_int = trp->t_hist_pending_prin = 0;
            trp->t_hist_assumed_bal = 0.0;
            if (trp->t_hist_known && i <= N + 2) trp->t_hist_known[i] = 1;
        }
        for (int k = i + 1; k < S && k <= N; k++) {
            double *M = hist_rec(trp, k);
            M[F_END_BAL] = R[F_END_BAL];
            M[4] = R[4];
        }
        if (before_history) cm_cpy_action_cfs(cmop, trp, R, nullptr, 0);
        return i;
    }
    /* A credit-enhancement pseudo tranche takes its month from the
    ** enhancement; months between keep its balances and caps. */
    if (trp->t_credit) {
        credit_month(cmop, trp, R);
        if (trp->t_dist_read) {
            credit_distribution(cmop, trp, R);
            trp->t_hist_pending_int = trp->t_hist_pending_prin = 0;
            trp->t_hist_assumed_bal = 0.0;
            if (trp->t_hist_known && i <= N + 2) trp->t_hist_known[i] = 1;
        }
        for (int k = i + 1; k < S && k <= N; k++) {
            double *M = hist_rec(trp, k);
            for (int f : {(int)F_END_BAL, (int)F_COLLAT_BEGIN_BAL, (int)F_NOTIONAL, 17, (int)F_WRITEDOWN}) M[f] = R[f];
        }
        if (before_history) cm_cpy_action_cfs(cmop, trp, R, nullptr, 0);
        return i;
    }
    /* A hedge pseudo tranche's month comes from its notional and its legs. */
    if (trp->t_hedge) {
        hedge_month(cmop, trp, R, i);
        for (int k = i + 1; k < S && k <= N; k++) {
            double *M = hist_rec(trp, k);
            M[F_END_BAL] = R[F_END_BAL];
            M[F_NOTIONAL] = R[F_NOTIONAL];
        }
        if (before_history) cm_cpy_action_cfs(cmop, trp, R, nullptr, 0);
        return i;
    }
    /* An IRR account's pseudo tranche holds the account's balance of the
    ** month; months between keep it. */
    if (trp->t_irr) {
        R[F_END_BAL] = trp->t_bal = trp->t_balance = trp->t_irr->irr_cur_balance;
        cm_calc_tranche_py_factor(cmop, trp);
        for (int k = i + 1; k < S && k <= N; k++) hist_rec(trp, k)[F_END_BAL] = R[F_END_BAL];
        if (before_history) cm_cpy_action_cfs(cmop, trp, R, nullptr, 0);
        return i;
    }
    /* A tranche standing for a define variable has no blocks: its month is
    ** the variable's value. */
    if (trp->t_kind == TRANCHE_KIND_SYMVAR && !trp->t_block_list) {
        symvar_month(cmop, trp, R);
        if (before_history) cm_cpy_action_cfs(cmop, trp, R, nullptr, 0);
        return i;
    }
    Pass s;
    BLOCK *first = trp->t_block_list ? entry_block(cmop, trp->t_block_list) : nullptr;
    /* An ASSET_TYPES deal takes the update's tranche coupon for a tranche
    ** without a first block or whose first block pays at the payment-rule
    ** dates. */
    const double reported_cpn = cm_reported_tranche_cdu_coupon(cmop, trp);
    bool some_floater = false;
    for (BLOCK_REF *ep = trp->t_block_list; ep && !some_floater; ep = ep->trblk_next)
        if (const BLOCK *bp = entry_block(cmop, ep)) some_floater = bp->pb_is_floater;
    const bool use_reported_cpn =
        ((cmop->cmo_asset_types_declared && (some_floater || !first || first->pb_pay_at_payrule_dates)) ||
         cmop->cmo_mega_deal) &&
        reported_cpn > 0;
    bool first_pays = true;
    int nblocks = 0;
    bool all_zero_stated = true;
    for (BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
        BLOCK *bp = entry_block(cmop, ep);
        if (!bp) continue;
        /* A month of known history before the walk's saved month: a block
        ** created later has no factors yet. */
        if (bp->pb_creation_date > 0 && cmop->cmo_n_hist_pers > 0 &&
            cmop->cmo_current_cdu_date < cm_cdu_walk_saved_date(cmop))
            cm_reset_pre_creation_trblk_factors(cmop, bp, p);
        nblocks++;
        if (bp->pb_orig_coupon != 0) all_zero_stated = false;
        if (bp->pb_is_floater) s.floating = true;
        /* An unknown factor before the month: 1.0, or for a collateral
        ** tranche the block's current factor. */
        double q = bp->pb_prev_factor;
        if (q < 0) {
            q = is_collat_tranche(trp) ? bp->pb_factor : 1.0;
            s.assumed = true;
        } else if (q == 0 && trp->t_pbbr_structure && cm_tr_reduced_to_zero_curper(cmop, trp, p))
            s.assumed = true;
        const double b = cm_bal_at_factor(bp, q);
        const bool pays = pays_in(cmop, bp, p);
        if (bp == first) first_pays = pays;
        const double share = ep->trblk_prin_share;
        const int months = bp->pb_freq_mos > 0 ? bp->pb_freq_mos : 1;
        const double cpn = use_reported_cpn ? reported_cpn : bp->pb_coupon;
        if (!bp->pb_stage.stage_nextp) {
            /* One stage: simple interest over the stage's months. */
            if (pays) s.I += cpn * b * ep->trblk_int_share / 1200.0 * months;
            if (bp == first) R[F_ACCR_DAYS] = months * 30;
        } else {
            /* Stages: the days and the interest of the pay in the update
            ** month under the stage in force at its accrual end. */
            const int days = staged_month(cmop, trp, bp, p, cpn, b * ep->trblk_int_share, pays, s);
            if (bp == first) R[F_ACCR_DAYS] = days;
        }
        const bool skip = bp->pb_notional_kind && trp->t_notional_type == TRANCHE_NOTIONAL_PART;
        if (!skip) {
            s.Bp += b;
            s.B += b * share;
        }
        bp->pb_balance = cm_bal_at_factor(bp, bp->pb_factor);
        cm_calc_block_known_notional_bal(cmop, bp);
        if (!skip) {
            s.Ep += bp->pb_balance;
            s.E += bp->pb_balance * share;
        }
        if (bp->pb_notional_kind) s.some_notional = true;
        if (!(trp->t_py_basis_kind == 2 && !bp->pb_notional_kind)) s.T += bp->pb_accrual_bal * share;
        for (int k = 0; k < 12; k++) s.shortfall[k] += bp->pb_accum_shortfall[k];
    }
    /* Principal, interest and the carried shortfalls. */
    R[F_PRIN] = s.B - s.E;
    if ((first && first->pb_creation_date > 0 && cmop->cmo_current_cdu_date < first->pb_creation_date) ||
        trp->t_notional_type == TRANCHE_NOTIONAL_ALL)
        R[F_PRIN] = 0;
    /* A tranche with a CAB basis that accreted in the month paid no
    ** principal. */
    if (trp->t_cab_basis > 0 && R[F_PRIN] < 0) R[F_PRIN] = 0;
    /* A mega pool deal whose group-0 collateral is wholly notional pays no
    ** principal through its tranches' blocks. */
    if (cmop->cmo_mega_deal) {
        const TRANCHE *g0 = group0_collat_tranche(cmop);
        if (g0 && g0->t_notional_type == TRANCHE_NOTIONAL_ALL) R[F_PRIN] = 0;
    }
    const bool surplus = holds_surplus(cmop, trp);
    R[F_INT] = s.I + (surplus ? cmop->cmo_misc_amt2 : 0.0);
    R[F_ACCUM_INTSHORT] = s.shortfall[SF_INTEREST];
    R[F_ACCUM_PRIN_LOSS] = s.shortfall[SF_PRINCIPAL_LOSS];
    R[F_ACCUM_CAPSHORT] = s.shortfall[SF_COUPONCAP];
    R[F_ACCUM_WDBALINT] = s.shortfall[SF_WDBALINT];
    if (cm_tranche_can_pik(cmop, trp)) R[F_ACCUM_PIK] = s.shortfall[SF_INTEREST];
    /* A tranche that takes no writedowns keeps the ones its blocks did not
    ** realise. */
    if (takes_no_writedowns(trp))
        R[F_UNREALIZED_WD] = cm_get_unrealized_writedownaccum(cmop, trp, 16, 0, 0);
    /* The tranche's reported values. */
    bool pending_int = s.assumed, pending_prin = s.assumed;
    double optimal = s.I;
    const double *rep = trp->t_reported;
    /* A tranche reduced to zero in the month takes no reported values. */
    const bool reduced_to_zero = trp->t_pbbr_structure && cm_tr_reduced_to_zero_curper(cmop, trp, p);
    /* A mega pool deal keeps its computed interest and principal. */
    const bool take_payments = !cmop->cmo_mega_deal;
    if (!reduced_to_zero) {
        if (take_payments && reported(rep[TREP_INTPMT])) {
            R[F_INT] = converted(cmop, trp, rep[TREP_INTPMT]);
            pending_int = false;
            /* The interest owed is what was paid and what fell short,
            ** unless the tranche's terms fix it: a single fixed-coupon
            ** block whose terms in force have no start date, or fixed
            ** blocks all stated at a zero coupon. */
            const bool terms_fixed = nblocks == 1 && !s.floating && !s.stage_open;
            const bool zero_coupon = nblocks > 0 && all_zero_stated && !s.floating;
            if (!terms_fixed && !zero_coupon)
                optimal = R[F_INT] + (reported(rep[TREP_INTSHORT]) ? converted(cmop, trp, rep[TREP_INTSHORT]) : 0);
        }
        if (take_payments && reported(rep[TREP_PRINPMT])) {
            const double prin = converted(cmop, trp, rep[TREP_PRINPMT]);
            /* An ASSET_TYPES deal counts the principal not paid as written
            ** down: none for a tranche that takes no writedowns (until the
            ** deal is paid down), none below 0 for one that can pay in kind. */
            if (cmop->cmo_asset_types_declared) {
                R[F_WRITEDOWN] = R[F_PRIN] - prin;
                if (trp->t_no_writedown &&
                    !paid_down_by(cmop, cmop->cmo_current_cdu_date))
                    R[F_WRITEDOWN] = 0;
                if (R[F_WRITEDOWN] < 0 && cm_tranche_can_pik(cmop, trp)) R[F_WRITEDOWN] = 0;
            }
            R[F_PRIN] = prin;
            pending_prin = false;
        }
        if (reported(rep[TREP_INTSHORT])) R[F_INTSHORT] = converted(cmop, trp, rep[TREP_INTSHORT]);
        if (reported(rep[TREP_COUPONCAPSHORT])) R[F_CAPSHORT] = converted(cmop, trp, rep[TREP_COUPONCAPSHORT]);
        if (reported(rep[TREP_WRITEDOWN]) && !cmop->cmo_parent_cmop) R[F_WRITEDOWN] = converted(cmop, trp, rep[TREP_WRITEDOWN]);
    }
    /* A collateral tranche without reported payments falls back on the
    ** group's ABS summary information; a deal without any has none. */
    if (collat && !reduced_to_zero && (!reported(rep[TREP_INTPMT]) || !reported(rep[TREP_PRINPMT])) &&
        cmop->cmo_v_absi_refs) {
        const int g = first && first->pb_groupno >= 0 ? first->pb_groupno : 0;
        if (!reported(rep[TREP_PRINPMT])) {
            const double collected = abs_item(cmop, g, AS_PRN_COLLECTED);
            const double sched = abs_item(cmop, g, AS_PRIN_SCHED), unsched = abs_item(cmop, g, AS_PRIN_UNSCHED);
            const double loss = abs_item(cmop, g, AS_PRIN_LOSS);
            if (collected > 0) {
                R[F_PRIN] = collected;
                pending_prin = false;
            } else if (sched > 0 && unsched > 0) {
                R[F_PRIN] = sched + unsched;
                pending_prin = false;
            } else if (loss > 0) {
                R[F_PRIN] -= loss;
            }
        }
        if (!reported(rep[TREP_INTPMT])) {
            const double net = abs_item(cmop, g, AS_NET_INTEREST), wac = abs_item(cmop, g, AS_NET_WAC);
            if (net > 0) {
                R[F_INT] = net;
                pending_int = false;
            } else if (wac > 0) {
                const int months = first && first->pb_freq_mos > 0 ? first->pb_freq_mos : 1;
                R[F_INT] = wac * s.Bp / 1200.0 * months;
                pending_int = false;
            }
        }
    }
    /* Totals and balances. */
    R[F_TOTAL] = R[F_PRIN] + R[F_INT];
    R[F_END_BAL] = s.E > 0 ? s.E : s.Ep;
    /* This month's ending balance is the later month's true beginning. A
    ** collateral tranche keeps its beginning balance in field 14 and its
    ** balance in field 52 (0 when fully notional). */
    if (!collat) {
        R[F_BEGIN_BAL] = s.assumed ? R[F_END_BAL] : s.B > 0 ? s.B : s.Bp;
        if (Rn) Rn[F_BEGIN_BAL] = R[F_END_BAL];
    } else {
        R[F_COLLAT_BAL] = trp->t_notional_type == TRANCHE_NOTIONAL_ALL ? 0.0 : R[F_END_BAL];
        R[F_COLLAT_BEGIN_BAL] = s.B > 0 ? s.B : R[F_END_BAL];
        if (Rn) Rn[F_COLLAT_BEGIN_BAL] = R[F_END_BAL];
    }
    /* The month's coupon. */
    const double tc = cm_reported_tranche_cdu_coupon(cmop, trp);
    R[F_COUPON] = use_reported_cpn && tc > 0 ? tc : cm_calc_tranche_coupon(cmop, trp, 5, 1);
    /* A month in which the first block does not pay shows the coupon of
    ** the later month. */
    if (!first_pays && Rn) R[F_COUPON] = Rn[F_COUPON];
    /* The notional balance. */
    bool small_shares = true;
    for (BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next)
        if (ep->trblk_prin_share > 1e-5) small_shares = false;
    R[F_NOTIONAL] = trp->t_kind == TRANCHE_KIND_CLASS_PSEUDO || small_shares ? R[F_END_BAL] : s.T;
    if (Rn && !collat) Rn[F_BEGIN_NOTIONAL] = R[F_NOTIONAL];
    /* A tranche that takes no writedowns: the later month's change of its
    ** unrealised writedowns, with what that month wrote down beyond its
    ** paid-in-kind shortfall. */
    if (Rn && !collat && takes_no_writedowns(trp) && !(trp->t_blk_flags & 1)) {
        if (R[F_UNREALIZED_WD] != 0 && Rn[F_UNREALIZED_WD] != 0)
            Rn[F_UNREALIZED_WD_CHANGE] = Rn[F_UNREALIZED_WD] - R[F_UNREALIZED_WD];
        if (Rn[F_WRITEDOWN] != 0) Rn[F_UNREALIZED_WD_CHANGE] += Rn[F_WRITEDOWN] - Rn[F_ACCUM_PIK];
    }
    if (!s.some_notional) {
        R[F_BEGIN_NOTIONAL] = R[F_BEGIN_BAL];
    } else if (trp->t_notional_type != TRANCHE_NOTIONAL_ALL || s.assumed) {
        R[F_BEGIN_NOTIONAL] = R[F_NOTIONAL];
        if (trp->t_notional_type == TRANCHE_NOTIONAL_ALL) R[F_BEGIN_BAL] = R[F_NOTIONAL];
    } else if (R[F_BEGIN_BAL] > 0) {
        R[F_BEGIN_NOTIONAL] = R[F_BEGIN_BAL];
    } else {
        R[F_BEGIN_NOTIONAL] = R[F_BEGIN_BAL] = R[F_NOTIONAL];
    }
    /* The balance on the price/yield basis: the month's reported basis,
    ** unless an earlier save put the formula's value there; else the
    ** formula's value, or the original basis given for a tranche whose
    ** formula gives nothing while it is outstanding. */
    if (trp->t_py_basis_exprp) {
        constexpr double kFromFormula = -9999999.0;
        if (trp->t_dist[22] != 0 && trp->t_py_basis_amt != kFromFormula) {
            R[91] = trp->t_py_basis_amt = trp->t_dist[22];
        } else {
            double v = cm_eval_expr(cmop, trp->t_py_basis_exprp);
            if (v < 1e-8 && R[F_END_BAL] > 0 && trp->t_orig_py_bal_given) v = trp->t_orig_py_bal;
            R[91] = trp->t_dist[22] = v;
            trp->t_py_basis_amt = kFromFormula;
        }
    }
    /* The tranche's balance and factor, the optimal interest, and
    ** the pending flags for an earlier month's save. */
    trp->t_bal = R[F_END_BAL];
    cm_calc_tranche_py_factor(cmop, trp);
    if (paid_down_by(cmop, cmop->cmo_latest_cdu_date) ||
        (trp->t_bal == 0 && s.T == 0 && !trp->t_paid_down_when_exprp &&
         cmop->cmo_current_cdu_date == cmop->cmo_latest_cdu_date && !collat))
        trp->t_cdu_paiddown = 1;
    R[F_OPT_INT] = optimal;
    /* The later month was saved on an assumed beginning balance: this
    ** month's ending balance is the true one. Its interest is rescaled by
    ** it and its principal moved by the difference. */
    if (Rn) {
        const double assumed = trp->t_hist_assumed_bal;
        if (trp->t_hist_pending_int && assumed > 0) {
            Rn[F_OPT_INT] = Rn[F_INT] = Rn[F_OPT_INT] * trp->t_bal / assumed;
            /* The surplus of the later month goes back into its interest,
            ** unless a first block paying more seldom than monthly did not
            ** pay in the month before this one. */
            if (surplus && !(first && first->pb_freq_mos > 1 && !pays_in(cmop, first, p - 1)))
                Rn[F_INT] += trp->t_hist_surplus ? trp->t_hist_surplus[later] : cmop->cmo_misc_amt2;
            Rn[F_TOTAL] = Rn[F_PRIN] + Rn[F_INT];
        }
        if (trp->t_hist_pending_prin) {
            Rn[F_PRIN] += trp->t_bal - assumed;
            if (trp->t_notional_type == TRANCHE_NOTIONAL_ALL ||
                (first && first->pb_creation_date > 0 && cmop->cmo_current_cdu_date < first->pb_creation_date))
                Rn[F_PRIN] = 0;
            Rn[F_TOTAL] = Rn[F_PRIN] + Rn[F_INT];
        }
    }
    /* A hedge leg's pseudo tranche takes the interest the update reports
    ** for it, and the leg's shortfall of the month. */
    if (trp->t_hedge_leg) {
        if (reported(rep[TREP_INTPMT])) R[F_INT] = R[F_TOTAL] = converted(cmop, trp, rep[TREP_INTPMT]);
        R[F_ACCUM_INTSHORT] = trp->t_hedge_leg->hleg_shortfall_read;
    }
    trp->t_hist_pending_int = pending_int;
    trp->t_hist_pending_prin = pending_prin;
    trp->t_hist_assumed_bal = s.assumed ? s.B : 0.0;
    /* The deferred claims of the claim buckets that cover the tranche. */
    if (trp->t_deferclaim_mark) cm_update_tr_dskiofld_deferclaim(cmop, R, trp, 4);
    if (trp->t_components) combine_components(cmop, trp, R, Rn, i, later);
    /* The update's distribution values, when it has a row for the tranche,
    ** make the month known. */
    if (trp->t_dist_read && !reduced_to_zero) {
        take_distribution(cmop, trp, R, collat);
        trp->t_hist_pending_int = trp->t_hist_pending_prin = 0;
        trp->t_hist_assumed_bal = 0.0;
        if (trp->t_hist_known && i <= N + 2) trp->t_hist_known[i] = 1;
    }
    /* Months without a saved record between this month and the later one
    ** keep this month's balances and carried amounts. */
    for (int k = i + 1; k < S && k <= N; k++) {
        double *M = hist_rec(trp, k);
        M[F_END_BAL] = R[F_END_BAL];
        if (collat) {
            for (int f : {F_COLLAT_13, F_NOTIONAL, F_COLLAT_BAL, F_ACCUM_INTSHORT}) M[f] = R[f];
            M[F_COLLAT_BEGIN_BAL] = R[F_NOTIONAL];
            if (S <= N) M[F_INT] = M[F_TOTAL] = hist_rec(trp, S)[F_INT];
            continue;
        }
        M[F_NOTIONAL] = R[F_NOTIONAL];
        M[F_BEGIN_NOTIONAL] = begin_notional_from_notional(trp) ? R[F_NOTIONAL] : R[F_BEGIN_NOTIONAL];
        for (int f : {F_ACCUM_PRIN_LOSS, F_ACCUM_INTSHORT, F_ACCUM_PIK, F_ACCUM_WDBALINT}) M[f] = R[f];
        if (S <= N) M[F_COUPON] = hist_rec(trp, S)[F_COUPON];
    }
    /* A month before the kept history leaves record 0 without the period's
    ** cash flows. */
    if (before_history) {
        cm_cpy_action_cfs(cmop, trp, R, nullptr, 0);
        if (begin_notional_from_notional(trp)) R[F_BEGIN_NOTIONAL] = R[F_NOTIONAL];
        if (collat) R[F_COLLAT_BEGIN_BAL] = R[F_NOTIONAL];
    }
    return i;
}
