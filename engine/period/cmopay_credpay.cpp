/*
** Credit enhancements in the period run. Drawing on them for one need of
** one entity: a loss, a shortfall, the rounding of a payment or a balance
** at maturity of a collateral group, block, class or tranche
** (cmo_credit_payout); the credits are visited in declaration order and
** each that covers the need pays what its balance, its caps and its
** conditions allow. Also the payouts on the collateral groups of a period
** (booked as the groups' interest and recoveries), the run's starting
** state of the credits, their earnings at their REINVEST_AT rates (on the
** clock of a REINVEST_AT PSEUDO_BLOCK when they have one), the
** rounding credits of block principal and the close of a period.
**
** An amount that is not a finite number stops the run: a NaN taken into a
** fund's balance or a pool would corrupt every later period while the run
** reported success.
*/
#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/accounting/cmoacct_period.h"
#include "engine/clock/cmosettle.h"
#include "engine/lang/cmopars.h"
#include "engine/period/cmopay_credit.h"
#include "engine/records/cmoentity_name.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmopayrule.h"
#include "engine/rules/cmowtr.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/groups/cmogroup_rates.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/reftab/cmodates_deal.h"
#include "engine/symbols/cmosymbl.h"
#include "sys/compdate.h"
#include "engine/period/cmopay_period.h"
#include "engine/waterfall/cmorules.h"
#include "engine/waterfall/cmorules_run.h"

namespace {

enum { CRED_RESERVE_FUND = 0, CRED_LETTER_OF_CREDIT = 1, CRED_FINANCIAL_GUARANTY = 2 };
enum { ENT_BLOCK = 2, ENT_TRANCHE = 4 };
constexpr double kNothing = 0.00005;

const char *const covers_names[] = {"LOSSES", "SHORTFALLS", "ROUNDING", "MATURITY_BAL"};
const char *const loss_names[] = {"DELINQ", "HAZARD", "BANKRP", "FRAUD"};

double *credit_slot(double *v, const CMO *cmop, const CREDIT_ENHANCEMENT *credp)
{
    const int n = credp->cred_no;
    return v && n >= 0 && n < cmop->cmo_ncredits_alloc ? &v[n] : nullptr;
}

bool in_list(int n, const int32_t *v, int x)
{
    for (int i = 0; v && i < n; i++)
        if (v[i] == x) return true;
    return false;
}

/* Whether the credit's COVERS settings take this need; the FOR list of
** blocks that goes with it, when the clause gave one. */
bool covers_need(CMO *cmop, CREDIT_ENHANCEMENT *credp, int covers_type, int kind, int *nforp, const int32_t **forp)
{
    const CRED_COVERS *cv = (const CRED_COVERS *)credp->cred_covers_list;
    *nforp = 0, *forp = nullptr;
    switch (covers_type) {
    case CRED_COVERS_SHORTFALLS:
        if (kind < 0 || kind >= 12 || !credp->cred_covers_shortfalls[kind]) return false;
        *nforp = credp->cred_short_for_n[kind], *forp = credp->cred_short_for_v[kind];
        return true;
    case CRED_COVERS_LOSSES:
        if (!cv || kind < 0 || kind >= 4 || !cv->cc_loss[kind]) return false;
        *nforp = cv->cc_n_loss_blocks[kind], *forp = cv->cc_loss_blocks[kind];
        return true;
    case CRED_COVERS_ROUNDING:
        return kind >= 0 && kind < CRED_N_PAYWHAT && credp->cred_rounding[kind];
    case CRED_COVERS_MATURITY_BAL:
        if (!cv || !(cv->cc_flags & 3)) return false;
        *nforp = cv->cc_n_maturity_blocks, *forp = cv->cc_maturity_blocks;
        return true;
    default:
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "CM_CREDIT_COVERED: bad covers_type", "", "");
        return false;
    }
}

/* The first place of the entity on the credit's ON list, -1 none. */
int on_position(const CREDIT_ENHANCEMENT *credp, int type, int number)
{
    for (int i = 0; i < credp->cred_on_n_items; i++)
        if (credp->cred_on_v_item_types && credp->cred_on_v_items && credp->cred_on_v_item_types[i] == type &&
            credp->cred_on_v_items[i] == number)
            return i;
    return -1;
}

BLOCK *block_of(CMO *cmop, int number)
{
    if (!cmop->cmo_vblocks || number < 1 || number > cmop->cmo_nblocks || !cmop->cmo_vblocks[number])
        return (BLOCK *)cm_block_errdieno(cmop, number);
    return cmop->cmo_vblocks[number];
}

TRANCHE *tranche_of(CMO *cmop, int number)
{
    if (!cmop->cmo_vtranches || number < 0 || number >= cmop->cmo_vtranches_n || !cmop->cmo_vtranches[number])
        return (TRANCHE *)cm_tranche_errdieno(cmop, number);
    return cmop->cmo_vtranches[number];
}

/* Under the option to ignore credits for the surplus, the surplus block
** and a tranche holding it get nothing. */
bool is_surplus_entity(CMO *cmop, int type, int number)
{
    const int s = cmop->cmo_surplus_blockno;
    if (s <= 0) return false;
    if (type == ENT_BLOCK) return number == s;
    if (type == ENT_TRANCHE) {
        for (BLOCK_REF *e = tranche_of(cmop, number)->t_block_list; e; e = e->trblk_next)
            if (e->trblk_blockno == s) return true;
    }
    return false;
}

/* The period's place in the per-period vectors of a report node. */
int action_period(const CMO *cmop) { return cmop->cmo_curper - cmop->cmo_first_curper + 1; }

void raise_limit_from_list(CMO *cmop, WTRAP *w)
{
    if (!w || !w->wtrap_v_avail) return;
    const int p = action_period(cmop);
    if (p < 0) return;
    const double v = cm_calc_wtra_from_list(cmop, w);
    if (v > w->wtrap_v_avail[p]) w->wtrap_v_avail[p] = v;
}

void add_to_action(const CMO *cmop, WTRAP *w, double amount)
{
    const int p = action_period(cmop);
    if (w && w->wtrap_v_amt && p >= 0) w->wtrap_v_amt[p] += amount;
}

} // namespace

void cm_credit_check_finite(CMO *cmop, const char *fn, double amount)
{
    if (std::isfinite(amount)) return;
    char msg[160];
    snprintf(msg, sizeof msg, "%s: amount is not a finite number (%f)", fn, amount);
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
}

double cm_round_pmt(CMO *cmop, double need, double base, double balance, double limit)
{
    if (!(base > 0) || !std::isfinite(base)) {
        char msg[96];
        snprintf(msg, sizeof msg, "cm_round_pmt: rounding base must be above 0 (%.2f)", base);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    }
    const double r = need - std::floor(need / base) * base;
    double offer = r > 0.005 ? base - r : 0.0;
    /* Without the cash to round up, the payment is rounded down. */
    if (offer - balance > 0.005) offer -= base;
    if (limit >= 0 && limit < offer) offer = limit;
    return offer;
}

double cmo_credit_payout(CMO *cmop, int entity_type, int entity_no, int covers_type, int kind, double *needp,
                         int commit, int use_current_bal)
{
    constexpr const char *kFn = "cmo_credit_payout";
    if (cm_credit_ignore_for(cmop, nullptr, 2)) return 0.0;
    if (cmop->cmo_ignore_credits == 1 && is_surplus_entity(cmop, entity_type, entity_no)) return 0.0;
    cm_credit_check_finite(cmop, kFn, *needp);
    if (cmop->cmo_ncredits <= 0 || !cmop->cmo_vcredp || *needp < kNothing) return 0.0;
    if (covers_type < CRED_COVERS_LOSSES || covers_type > CRED_COVERS_MATURITY_BAL)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "CM_CREDIT_COVERED: bad covers_type", "", "");
    if (covers_type == CRED_COVERS_ROUNDING && *needp < 0)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cmo_credit_payout: negative amount to round", "", "");

    const double need_at_entry = *needp;
    double total = 0.0;
    for (int c = 0; c < cmop->cmo_ncredits; c++) {
        CREDIT_ENHANCEMENT *credp = cmop->cmo_vcredp[c];
        if (!credp) break;
        if (cm_credit_ignore_for(cmop, credp, 2) || credp->cred_covers_rules) continue;
        int nfor = 0;
        const int32_t *forv = nullptr;
        if (!covers_need(cmop, credp, covers_type, kind, &nfor, &forv)) continue;
        const int pos = on_position(credp, entity_type, entity_no);
        if (pos < 0) continue;
        if (entity_type == ENT_BLOCK && nfor > 0 && !in_list(nfor, forv, entity_no)) continue;
        if (credp->cred_payout_when && !(cm_eval_num_or_expr(cmop, credp->cred_payout_when, 0.0) > 0.00001)) continue;

        double *balp = credit_slot(cmop->cmo_vcredit_balances, cmop, credp);
        double *paidp = credit_slot(cmop->cmo_vcredit_draws, cmop, credp);
        const double paid = paidp ? *paidp : 0.0;
        const double bal = balp ? *balp : 0.0;
        if (commit && credp->cred_v_impwtr_action) {
            if (covers_type == CRED_COVERS_SHORTFALLS)
                raise_limit_from_list(cmop, cm_access_credit_impwtr_action(cmop, credp, 0, pos, nullptr));
            else if (covers_type == CRED_COVERS_LOSSES || covers_type == CRED_COVERS_MATURITY_BAL)
                raise_limit_from_list(cmop, cm_access_credit_impwtr_action(cmop, credp, 1, pos, nullptr));
        }

        double offer = *needp;
        if (covers_type == CRED_COVERS_ROUNDING) {
            const double limit = entity_type == ENT_BLOCK ? block_of(cmop, entity_no)->pb_balance : -1.0;
            offer = cm_round_pmt(cmop, *needp, credp->cred_rounding_amt[kind], bal, limit);
        }
        if (credp->cred_kind == CRED_LETTER_OF_CREDIT && credp->cred_balance_cap_given) {
            const double cap = cm_credit_balance_cap(cmop, credp);
            if (bal + offer > cap) offer = std::fmax(0.0, cap - bal);
        }
        if (credp->cred_total_payout_cap_given) {
            const double cap = cm_eval_num_or_expr(cmop, credp->cred_total_payout_cap_expr, credp->cred_total_payout_cap);
            if (paid + offer > cap) offer = std::fmax(0.0, cap - paid);
        }
        cm_credit_check_finite(cmop, kFn, offer);
        if (credp->cred_kind == CRED_RESERVE_FUND) {
            const double have = use_current_bal ? bal : credp->cred_starting_balance;
            if (have < offer) offer = have;
            if (commit && balp) *balp -= offer;
        } else if (credp->cred_kind == CRED_LETTER_OF_CREDIT) {
            if (commit && balp) *balp += offer;
        }
        if (std::fabs(offer) < kNothing) continue;
        if (commit && paidp) *paidp += offer;
        if (covers_type == CRED_COVERS_ROUNDING) *needp += offer;
        else *needp -= offer;
        total += offer;
        if (!commit) continue;

        credp->cred_payout_run_accum += offer;
        if (covers_type == CRED_COVERS_SHORTFALLS) {
            credp->cred_short_payout_accum += offer;
            credp->cred_per_short_payout += offer;
            if (credp->cred_v_impwtr_action) add_to_action(cmop, cm_access_credit_impwtr_action(cmop, credp, 0, pos, nullptr), offer);
        } else {
            credp->cred_loss_payout_accum += offer;
            credp->cred_per_loss_payout += offer;
            if (credp->cred_v_impwtr_action) add_to_action(cmop, cm_access_credit_impwtr_action(cmop, credp, 1, pos, nullptr), offer);
        }
        cm_update_cred_blkp(cmop, credp);

        if (cm_payrule_tracing(cmop)) {
            const char *kind_name = covers_type == CRED_COVERS_SHORTFALLS ? shortfall_name_list[kind]
                                    : covers_type == CRED_COVERS_LOSSES   ? loss_names[kind]
                                    : covers_type == CRED_COVERS_ROUNDING ? paywhat_list[kind]
                                                                          : "";
            const char *name = cm_longname(credp->cred_name);
            cm_dbg_printf(cmop,
                          "\nCRED  $%.2f of %s %s %s to be covered by \n      $%.2f pmt from %s ;\n      %s bal now $ "
                          "%.2f ;  Its payout to date = $ %.2f\n",
                          need_at_entry, cm_entity_name(cmop, entity_type, entity_no), kind_name,
                          covers_names[covers_type], offer, name, name, balp ? *balp : 0.0, paidp ? *paidp : 0.0);
        }
        if (*needp < kNothing) break;
    }
    return total;
}

/* ---- The run's credit state and the credits' earnings ---- */

namespace {

/* The balance and payout to date that PREV_CREDIT_ENHANCEMENT reads. */
void keep_previous_values(CMO *cmop, CREDIT_ENHANCEMENT *credp)
{
    const double *balp = credit_slot(cmop->cmo_vcredit_balances, cmop, credp);
    const double *paidp = credit_slot(cmop->cmo_vcredit_draws, cmop, credp);
    credp->cred_prev_bal = balp ? *balp : 0.0;
    credp->cred_prev_payout = paidp ? *paidp : 0.0;
}

bool group_on_some_credit(const CMO *cmop, int g)
{
    for (int c = 0; cmop->cmo_vcredp && c < cmop->cmo_ncredits && cmop->cmo_vcredp[c]; c++) {
        const CREDIT_ENHANCEMENT *credp = cmop->cmo_vcredp[c];
        if (on_position(credp, 1, g) >= 0) return true;
    }
    return false;
}

/* The clock of a credit's REINVEST_AT PSEUDO_BLOCK on the deal's periods:
** its first pay date and period and its pay day. The block is in no block
** list, so the deal's largest block frequency stays that of its blocks. */
void setup_reinvest_clock(CMO *cmop, BLOCK *blkp)
{
    const unsigned char max_freq = cmop->cmo_max_block_freq;
    cm_clock_setup_block(cmop, blkp);
    cmop->cmo_max_block_freq = max_freq;
}

/* The deal's index-need dates moved to what a credit's reinvestment block
** needs in the current month while its rate formula is evaluated, put back
** however the evaluation ends. The first date moves when the deal always
** takes index dates from the blocks' dates, or while the block's pay in
** this month is not after its NEXT date; the second, for a deal whose
** coupons also read the index at the interest pay date. */
struct ReinvestNeedDates {
    CMO *cmop;
    int64_t need, int_need;
    ReinvestNeedDates(CMO *c, BLOCK *bp) : cmop(c), need(c->cmo_idx_need_date), int_need(c->cmo_int_idx_need_date)
    {
        const int dd = bp->pb_stage.stage_pay_dd ? bp->pb_stage.stage_pay_dd : bp->pb_paydd;
        const int64_t date = c->cmo_curdate;
        const int64_t paydate = date / 100 * 100 + (dd ? dd : date % 100);
        if (c->cmo_idx_need_mode > 1 || paydate <= bp->pb_stage.stage_next_date)
            c->cmo_idx_need_date = cm_blk_paydate_to_idx_need_date(c, bp, paydate, 1, 0);
        if (c->cmo_idx_at_int_paydate && c->cmo_idx_need_mode > 1) {
            const int64_t ip = cmo_blk_paydate_to_int_paydate(c, bp, date, 1);
            c->cmo_int_idx_need_date =
                cm_blk_paydate_to_idx_need_date(c, bp, ip / 100 * 100 + (dd ? dd : ip % 100), 0, 1);
        }
    }
    ReinvestNeedDates(const ReinvestNeedDates &) = delete;
    ReinvestNeedDates &operator=(const ReinvestNeedDates &) = delete;
    ~ReinvestNeedDates()
    {
        cmop->cmo_idx_need_date = need;
        cmop->cmo_int_idx_need_date = int_need;
    }
};

/* The credit's REINVEST_AT formula at the current date, with the deal's
** evaluation label "IAC" (and, with a reinvestment block that pays this
** period, that block's index dates), all put back after. */
double eval_reinvest_rate(CMO *cmop, CREDIT_ENHANCEMENT *credp, BLOCK *blkp, bool pays)
{
    struct Label {
        CMO *c;
        const char *was;
        ~Label() { c->cmo_eval_label = was; }
    } label{cmop, cmop->cmo_eval_label};
    cmop->cmo_eval_label = "IAC";
    if (blkp && pays) {
        const ReinvestNeedDates dates(cmop, blkp);
        return cm_eval_expr(cmop, credp->cred_reinvest_expr);
    }
    return cm_eval_expr(cmop, credp->cred_reinvest_expr);
}

/* The days the credit earns for this period: a month by its day-count rule
** without a reinvestment block; with one, the block's accrual days when it
** pays this period (counted by the rule's method for the period on the
** credit's balance), else none. */
int reinvest_days(CMO *cmop, CREDIT_ENHANCEMENT *credp, BLOCK *blkp, bool pays, double b)
{
    const int p = cmop->cmo_curper;
    if (!blkp)
        return cm_daycount(credp->cred_reinvest_daycountp, nullptr, p, cmop->cmo_curdate,
                           addmo_yyyymmdd(cmop->cmo_curdate, -1));
    if (!pays) return 0;
    blkp->pb_balance = b;
    const BLOCK_STAGE *sp = blkp->pb_curstagep ? blkp->pb_curstagep : &blkp->pb_stage;
    const int method = cm_daycount_method_at(credp->cred_reinvest_daycountp, p);
    return cm_count_block_ndays_accrue_int(cmop, blkp, cmop->cmo_curdate, method, sp->stage_businessdayp, 0);
}

} // namespace

void cm_init_credit_run(CMO *cmop)
{
    for (int c = 0; cmop->cmo_vcredp && c < cmop->cmo_ncredits && cmop->cmo_vcredp[c]; c++) {
        CREDIT_ENHANCEMENT *credp = cmop->cmo_vcredp[c];
        /* A REINVEST_AT PSEUDO_BLOCK dates the credit's earnings. */
        if (BLOCK *blkp = credp->cred_reinvest_blkp) setup_reinvest_clock(cmop, blkp);
        if (double *balp = credit_slot(cmop->cmo_vcredit_balances, cmop, credp))
            *balp = cmop->cmo_has_cdu ? credp->cred_starting_bal_cur : credp->cred_starting_balance;
        if (double *paidp = credit_slot(cmop->cmo_vcredit_draws, cmop, credp))
            *paidp = cmop->cmo_has_cdu ? credp->cred_total_payout_accum : 0.0;
        /* Before the first period the previous period is the starting state. */
        keep_previous_values(cmop, credp);
        /* A claim bucket's draws against its limits are counted per run. */
        for (auto *bp = static_cast<CLAIM_BUCKET *>(credp->cred_claim_buckets); bp; bp = bp->cbt_next)
            bp->cbt_limit_drawn[0] = bp->cbt_limit_drawn[1] = bp->cbt_unlimited_drawn = 0.0;
        credp->cred_per_reinv = credp->cred_per_deposit = 0.0;
        credp->cred_per_withdrawn = credp->cred_per_excess_withdrawn = 0.0;
        credp->cred_per_short_payout = credp->cred_per_loss_payout = 0.0;
        credp->cred_int_drawn = credp->cred_prin_drawn = 0.0;
        credp->cred_payout_run_accum = credp->cred_short_payout_accum = credp->cred_loss_payout_accum = 0.0;
        credp->cred_total_reinv = 0.0;
    }
}

void cm_credit_accounts_earn(CMO *cmop)
{
    for (int c = 0; cmop->cmo_vcredp && c < cmop->cmo_ncredits && cmop->cmo_vcredp[c]; c++) {
        CREDIT_ENHANCEMENT *credp = cmop->cmo_vcredp[c];
        /* What the credit held when the period began, before its earnings. */
        keep_previous_values(cmop, credp);
        /* A period's deposits and draws are counted afresh. */
        credp->cred_per_deposit = credp->cred_per_withdrawn = credp->cred_per_excess_withdrawn = 0.0;
        credp->cred_per_short_payout = credp->cred_per_loss_payout = 0.0;
        credp->cred_per_reinv = 0.0;
        double e = 0.0, rate = 0.0, b = 0.0;
        if (!cm_credit_ignore_for(cmop, credp, 3) && (b = cmsymbl_credit_val(cmop, credp)) >= 0.0005) {
            /* A credit with a reinvestment block earns on that block's
            ** clock: in the periods the block pays, for its accrual days. */
            BLOCK *blkp = credp->cred_reinvest_blkp;
            const bool pays = blkp && cm_block_pays_this_period(cmop, blkp);
            rate = credp->cred_reinvest;
            if (credp->cred_reinvest_expr) {
                rate = eval_reinvest_rate(cmop, credp, blkp, pays);
                credp->cred_reinvest = rate;
            }
            const int n = reinvest_days(cmop, credp, blkp, pays, b);
            e = cmo_calc_interest(cmop, rate, credp->cred_reinvest_daycountp, 0, n, cmop->cmo_curdate, cmop->cmo_curper, b);
            cm_credit_check_finite(cmop, "cm_credit_accounts_earn", e);
        }
        /* The host may change what the credit earns; its answer is held
        ** to the same rule as the computed earnings. */
        int overridden = 0;
        if (cmop->cmo_amount_override_fcn) {
            CmoCallbackFrame frame(cmop);
            overridden = cmop->cmo_amount_override_fcn(cmop->cmo_assoc_qelmp, cmop->cmo_curper, "CRED_REINV:", credp, &e);
            frame.done();
            cm_credit_check_finite(cmop, "cm_credit_accounts_earn", e);
        }
        if (e >= kNothing) {
            credp->cred_per_reinv = e;
            credp->cred_total_reinv += e;
            if (credp->cred_kind == CRED_FINANCIAL_GUARANTY) {
                if (double *paidp = credit_slot(cmop->cmo_vcredit_draws, cmop, credp)) *paidp += e;
            } else if (double *balp = credit_slot(cmop->cmo_vcredit_balances, cmop, credp)) {
                *balp += e;
            }
            if (cm_payrule_tracing(cmop))
                cm_dbg_printf(cmop, "\nCRED  %s earns at %.3f%%/yr on balance of $%.2f = $ %.2f%s\n      Balance now is $ %.2f\n",
                              credp->cred_name[0] == '@' ? cm_longname(credp->cred_name) : credp->cred_name, rate, b, e,
                              overridden ? "(Overrided)" : "", b + e);
        }
        cm_update_cred_blkp(cmop, credp);
    }
}

namespace {

enum { ENT_GROUP = 1, SHORT_NSINT_FULLPREPAY = 5, COLL_P_RECOVERED = 4, COLL_P_NET_LOSS = 5, COLL_P_LOSS_PREVLIQ = 14 };

double *at_period(double *v, int p) { return v && p >= 0 ? &v[p] : nullptr; }
void add_at(double *v, int p, double x)
{
    if (double *e = at_period(v, p)) *e += x;
}

/* What the credits pay for one group's shortfalls and losses of the
** period, booked as the group's interest, recoveries and cash. */
void pay_credit_on_group(CMO *cmop, GROUP *gp)
{
    const int g = gp->group_no, p = cmop->cmo_collatper;
    MB *mbp = &gp->group_mb;
    for (int k = 0; k < 4; k++) {
        if (!(gp->group_nsints[k] > 0)) continue;
        const double paid =
            cmo_credit_payout(cmop, ENT_GROUP, g, CRED_COVERS_SHORTFALLS, SHORT_NSINT_FULLPREPAY + k, &gp->group_nsints[k], 1, 1);
        if (paid > 0) add_at(mbp->mb_vinterest, p, paid), add_at(mbp->mb_vcashflow, p, paid);
    }
    const double loss = cm_coll_loss(cmop, 1, g);
    cm_credit_check_finite(cmop, "cm_pay_credit_on_group", loss);
    if (loss > 0) {
        double need = loss;
        const double paid = cmo_credit_payout(cmop, ENT_GROUP, g, CRED_COVERS_LOSSES, 0, &need, 1, 1);
        if (paid > 0) {
            for (int s = 0; s < gp->group_n_xrs && gp->group_v_xrsp; s++) {
                XRS *xp = gp->group_v_xrsp[s];
                if (!xp) continue;
                if (!xp->xrs_vwtsum[COLL_P_RECOVERED] || !xp->xrs_vwtsum[COLL_P_NET_LOSS] || p >= xp->xrs_nvals)
                    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                              "cm_pay_credit_on_group: a pass-through strip keeps no RECOVERED or NET_LOSS sums", "", "");
                const double f = cm_collat_xrs_frac(cmop, COLL_P_NET_LOSS, gp, s);
                xp->xrs_vwtsum[COLL_P_RECOVERED][p] += paid * f;
                xp->xrs_vwtsum[COLL_P_NET_LOSS][p] -= paid * f;
            }
            if (!mbp->mb_vrecovprincipal) {
                const int64_t n = (int64_t)mbp->mb_nper + 21;
                mbp->mb_vrecovprincipal =
                    (double *)norvasys_sizemalloc_exact(n * (int64_t)sizeof(double), &cmop->cmo_sys, nullptr);
            }
            add_at(mbp->mb_vrecovprincipal, p, paid);
            add_at(mbp->mb_vprincipal, p, paid);
            add_at(mbp->mb_vcashflow, p, paid);
            gp->group_delinq_loss_accum -= paid;
            if (gp->group_is_pseudo != 1)
                for (int m = 0; m < gp->group_nmembers && gp->group_members; m++) {
                    const int h = gp->group_members[m];
                    GROUP *hp = cmop->cmo_vgroupp && h >= 0 && h <= cmop->cmo_max_groupno ? cmop->cmo_vgroupp[h] : nullptr;
                    if (!hp) continue;
                    const double lh = cm_coll_loss(cmop, 1, h);
                    if (lh > 0) hp->group_delinq_loss_accum -= paid * lh / loss;
                }
        }
    }
    const double prev = cm_coll_p_misc_mb(cmop, COLL_P_LOSS_PREVLIQ, g, 1, mbp);
    cm_credit_check_finite(cmop, "cm_pay_credit_on_group", prev);
    if (prev > 0) {
        double need = prev;
        const double paid = cmo_credit_payout(cmop, ENT_GROUP, g, CRED_COVERS_LOSSES, 0, &need, 1, 1);
        if (paid > 0) add_at(mbp->mb_vcashflow, p, paid);
    }
}

} // namespace

void cm_pay_credit_on_collat(CMO *cmop)
{
    if (!cmop->cmo_vgroupp || cmop->cmo_max_groupno < 0) return;
    /* Groups a credit stands behind, and interest-shortfall groups, keep
    ** what was booked into them; the others are refreshed from their
    ** subgroups, so that aggregate groups take their subgroups' amounts of
    ** the period. */
    std::vector<unsigned char> on_credit((size_t)cmop->cmo_max_groupno + 1, 0);
    for (int g = 0; g <= cmop->cmo_max_groupno; g++)
        on_credit[(size_t)g] = cmop->cmo_vgroupp[g] != nullptr && cmop->cmo_ncredits > 0 && group_on_some_credit(cmop, g);
    /* Subset groups too are paid when a credit stands behind them. */
    for (int g = 0; g <= cmop->cmo_max_groupno; g++)
        if (on_credit[(size_t)g]) pay_credit_on_group(cmop, cmop->cmo_vgroupp[g]);
    for (int g = 0; g <= cmop->cmo_max_groupno; g++) {
        GROUP *gp = cmop->cmo_vgroupp[g];
        if (!gp || gp->group_is_pseudo == 1 || on_credit[(size_t)g] || gp->group_has_intshort) continue;
        cm_refresh_group(cmop, g, 0, cmop->cmo_curper, cm_resetg_collat_credit, cm_collectg_collat_credit);
    }
}

void cm_pay_rounding_credits(CMO *cmop)
{
    if (!cmop->cmo_credit_covers_rounding) return;
    for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next) {
        if (!bp->pb_round_fund_blockno) continue;
        const double x = cmo_credit_payout(cmop, ENT_BLOCK, bp->pb_blockno, CRED_COVERS_ROUNDING, 0, &bp->pb_prin_paid, 1, 1);
        bp->pb_balance -= x;
        const int f = bp->pb_round_fund_blockno;
        if (f == CRED_BLK_COLLAT) continue;
        BLOCK *fp = block_of(cmop, f);
        fp->pb_balance += x;
        if (fp->pb_balance < 0) fp->pb_balance = 0;
    }
}

void cm_close_credits_period(CMO *cmop)
{
    for (int c = 0; cmop->cmo_vcredp && c < cmop->cmo_ncredits && cmop->cmo_vcredp[c]; c++) {
        CREDIT_ENHANCEMENT *credp = cmop->cmo_vcredp[c];
        cm_excess_credit_balance(cmop, credp, 1);
        credp->cred_total_reinv = 0.0;
    }
}
