/*
** The period services of credit enhancements (what a credit can still pay,
** its balance cap, the release of a reserve fund's excess and where that
** cash goes, the pseudo block's net claim) and of writeups and paybacks.
** Writeups and paybacks on a deal with class trees or writedowns still
** raise "<function>: not yet supported".
*/
#include "engine/accounting/cmoacct_period.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/load/cmorecords.h"
#include "engine/records/cmotranche.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmoinfo.h"
#include "engine/runtime/cmoutil.h"

/* ---- Credit enhancements ---- */

namespace {

enum { CRED_RESERVE_FUND = 0, CRED_LETTER_OF_CREDIT = 1, CRED_FINANCIAL_GUARANTY = 2 };
enum { CRED_WHEN_ISSUE = 1, CRED_WHEN_STATED2 = 2, CRED_WHEN_UPDATE = 4 };
constexpr double CRED_NO_LIMIT = 1e16;
constexpr double CRED_MIN_EXCESS = 0.00005;

const char *const draw_excess_credit_msg[] = {"close-out", "at end-of-rules", "by explicit rule"};

double cred_current_balance(const CMO *cmop, const CREDIT_ENHANCEMENT *credp)
{
    const int n = credp->cred_no;
    return cmop->cmo_vcredit_balances && n >= 0 && n < cmop->cmo_ncredits_alloc ? cmop->cmo_vcredit_balances[n] : 0.0;
}

double cred_current_payout(const CMO *cmop, const CREDIT_ENHANCEMENT *credp)
{
    const int n = credp->cred_no;
    return cmop->cmo_vcredit_draws && n >= 0 && n < cmop->cmo_ncredits_alloc ? cmop->cmo_vcredit_draws[n] : 0.0;
}

void set_cred_current_balance(CMO *cmop, const CREDIT_ENHANCEMENT *credp, double bal)
{
    const int n = credp->cred_no;
    if (cmop->cmo_vcredit_balances && n >= 0 && n < cmop->cmo_ncredits_alloc) cmop->cmo_vcredit_balances[n] = bal;
}

/* Older deals skip the negative-cap report: a deal with a control line is
** checked when the line was made on or after 20030408, one without when
** it settled after the cut-off of its file kind. */
bool cred_cap_vintage_checked(const CMO *cmop)
{
    if (cmop->cmo_cdi_ctrlno) return cmop->cmo_cdi_created_date >= 20030408;
    return cmop->cmo_deal_settle_date > (cmop->cmo_cdi_colon_line ? 20000430 : 19980430);
}

} // namespace

/* Whether the caller's option to ignore credits leaves this credit out of
** a use: 1 and 2 draw from a credit, 3 pays into one. */
int cm_credit_ignore_for(CMO *cmop, CREDIT_ENHANCEMENT *credp, int use)
{
    const int mode = cmop->cmo_ignore_credits;
    const int ignored = !credp || !credp->cred_no_build_tranche;
    if (mode == 2) return ignored;
    if (mode == 3 && use < 3) return ignored;
    if (mode == 1 && use == 1) return ignored;
    if (!credp) return 0;
    if (credp->cred_scope == 1) return ignored;
    if (credp->cred_scope == 2 && (use == 1 || use == 2)) return ignored;
    return 0;
}

/* What the credit can still pay, at issue (when bit 1), by the further
** stated pair (bit 2), at the latest update (bit 4) or now. */
double cm_credit_available(CMO *cmop, CREDIT_ENHANCEMENT *credp, int when)
{
    if (cm_credit_ignore_for(cmop, credp, 2)) return 0.0;
    double limit = CRED_NO_LIMIT;
    if (credp->cred_total_payout_cap_given) {
        double paid = 0.0;
        if (when & CRED_WHEN_ISSUE) paid = 0.0;
        else if (when & CRED_WHEN_STATED2) paid = credp->cred_stated_payout2;
        else if (when & CRED_WHEN_UPDATE) paid = credp->cred_total_payout_accum;
        else paid = cred_current_payout(cmop, credp);
        limit = cm_eval_num_or_expr(cmop, credp->cred_total_payout_cap_expr, credp->cred_total_payout_cap) - paid;
    }
    double bal = 0.0;
    if (when & CRED_WHEN_ISSUE) bal = credp->cred_starting_balance;
    else if (when & CRED_WHEN_STATED2) bal = credp->cred_stated_bal2;
    else if (when & CRED_WHEN_UPDATE) bal = credp->cred_starting_bal_cur;
    else bal = cred_current_balance(cmop, credp);
    double avail = limit;
    if (credp->cred_kind == CRED_RESERVE_FUND) avail = std::min(bal, limit);
    else if (credp->cred_kind == CRED_LETTER_OF_CREDIT && credp->cred_balance_cap_given)
        avail = std::min(limit, cm_credit_balance_cap(cmop, credp) - bal);
    return std::max(avail, 0.0);
}

/* As cm_credit_available, but a credit whose full coverage ended on or
** before the update's pay date shows nothing after issue. */
double cm_credit_available_for_credsupp(CMO *cmop, CREDIT_ENHANCEMENT *credp, int when)
{
    if (!(when & CRED_WHEN_ISSUE) && credp->cred_full_coverage_terminated &&
        credp->cred_full_coverage_terminated <= cm_cdu_date_to_deal_paydate(cmop, cmop->cmo_latest_cdu_date))
        return 0.0;
    return cm_credit_available(cmop, credp, when);
}

/* The credit's BALANCE_CAP now; 1e16 without one, 0 for a negative cap. */
double cm_credit_balance_cap(CMO *cmop, CREDIT_ENHANCEMENT *credp)
{
    if (!credp->cred_balance_cap_given) return CRED_NO_LIMIT;
    cmop->cmo_evaluating_credit_cap = 1;
    double cap = 0.0;
    try {
        cap = cm_eval_num_or_expr(cmop, credp->cred_balance_cap_expr, credp->cred_balance_cap);
    } catch (...) {
        cmop->cmo_evaluating_credit_cap = 0;
        throw;
    }
    cmop->cmo_evaluating_credit_cap = 0;
    if (!(cap < 0.0)) return cap; /* not a number passes as it is */
    if (cmopars_errlevel(cmop) >= CM_ERRLEVEL_EXTENDED && cap < -1.0 && cred_cap_vintage_checked(cmop)) {
        char msg[CMO_NAME_FIELD_SIZE + 96];
        snprintf(msg, sizeof msg, "Credit \"%s\" balance cap formula evaluates to negative amount - (%.2f)",
                 cm_longname(credp->cred_name), cap);
        cm_errdie(cmop, CM_ERRLEVEL_EXTENDED, nullptr, msg, "", "");
    }
    return 0.0;
}

/* Releases a reserve fund's balance above its cap when its release
** condition holds. */
void cm_excess_credit_balance(CMO *cmop, CREDIT_ENHANCEMENT *credp, int msg_kind)
{
    if (!credp->cred_balance_cap_given) return;
    if (credp->cred_excess_release_when && cm_eval_num_or_expr(cmop, credp->cred_excess_release_when, 0.0) == 0.0)
        return;
    const double excess = cred_current_balance(cmop, credp) - cm_credit_balance_cap(cmop, credp);
    if (excess >= CRED_MIN_EXCESS) cm_draw_excess_credit(cmop, credp, msg_kind, excess);
}

/* Takes amount out of a reserve fund and sends it where EXCESS_TO says. */
void cm_draw_excess_credit(CMO *cmop, CREDIT_ENHANCEMENT *credp, int msg_kind, double amount)
{
    constexpr int n_msgs = (int)(sizeof draw_excess_credit_msg / sizeof draw_excess_credit_msg[0]);
    if (msg_kind < 0 || msg_kind >= n_msgs)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                  "dbg_msg_flag >= 0 && dbg_msg_flag < ( sizeof (draw_excess_credit_msg) / sizeof( "
                  "(draw_excess_credit_msg)[0] ) )",
                  "", "");
    if (amount < CRED_MIN_EXCESS || credp->cred_kind != CRED_RESERVE_FUND) return;
    set_cred_current_balance(cmop, credp, cred_current_balance(cmop, credp) - amount);
    credp->cred_per_withdrawn += amount;
    credp->cred_per_excess_withdrawn += amount;
    cm_update_cred_blkp(cmop, credp);

    const int to = credp->cred_excess_to;
    if (to == CRED_BLK_CASH) {
        if (cmop->cmo_root_classp) cmop->cmo_root_classp->class_per_excess_int += amount;
        else cmop->cmo_collection_acct += amount;
        return;
    }
    if (to >= 1 && to <= cmop->cmo_nblocks && cmop->cmo_vblocks) {
        const int mode = cmop->cmo_ignore_credits;
        if (cm_credit_ignore_for(cmop, credp, 2) || mode == 2 || mode == 3 ||
            (mode == 1 && to == cmop->cmo_surplus_blockno))
            return;
        if (BLOCK *blkp = cmop->cmo_vblocks[to]) blkp->pb_int_paid += amount;
    }
    /* EXTERNAL, none, and anything else: the cash leaves the deal. */
}

/* At the deal's close-out every credit's balance is released as excess. */
void cm_credit_closeout(CMO *cmop)
{
    for (int i = 0; i < cmop->cmo_ncredits && cmop->cmo_vcredp; ++i) {
        CREDIT_ENHANCEMENT *credp = cmop->cmo_vcredp[i];
        if (!credp) break;
        cm_draw_excess_credit(cmop, credp, 0, cred_current_balance(cmop, credp));
    }
}

/* Shows the credit's period net claim on its pseudo block; returns the
** credit type. */
int cm_update_cred_blkp(CMO *, CREDIT_ENHANCEMENT *credp)
{
    if (BLOCK *blkp = credp->cred_pseudo_block) {
        double v = credp->cred_per_withdrawn - credp->cred_per_deposit;
        if (credp->cred_kind == CRED_RESERVE_FUND) v -= credp->cred_per_reinv;
        else if (credp->cred_kind == CRED_LETTER_OF_CREDIT || credp->cred_kind == CRED_FINANCIAL_GUARANTY)
            v += credp->cred_per_reinv;
        blkp->pb_int_paid = v;
        blkp->pb_prin_paid = 0.0;
    }
    return credp->cred_kind;
}

/* withdrawn - deposited, less (reserve fund) or plus (letter of credit,
** guaranty) income; a claim lost in the rounding of its parts is 0. */
double cm_calc_credit_net_claim(CMO *, CREDIT_ENHANCEMENT *credp, double withdrawn, double deposited, double income)
{
    const int kind = credp->cred_kind;
    const bool has_income = kind == CRED_RESERVE_FUND || kind == CRED_LETTER_OF_CREDIT || kind == CRED_FINANCIAL_GUARANTY;
    double n = withdrawn - deposited;
    if (kind == CRED_RESERVE_FUND) n -= income;
    else if (has_income) n += income;
    const double scale = std::fabs(deposited) + std::fabs(withdrawn - deposited) + (has_income ? std::fabs(income) : 0.0);
    if (std::fabs(n) < 1e-12 * scale) n = 0.0;
    return n;
}

void cm_calc_hedge_shortfall(CMO *cmop, struct HEDGE *) { cm_not_yet_supported(cmop, "cm_calc_hedge_shortfall"); }

void cm_resetg_collat_credit(CMO *cmop, int, int, int)
{
    if (cmop->cmo_ncredits > 0) cm_not_yet_supported(cmop, "cm_resetg_collat_credit");
}

/* ---- Writeups, paybacks and unrealised writedowns ---- */

double cm_writeup_class(CMO *cmop, CLASS *, double *, void *, double *, double)
{
    cm_not_yet_supported(cmop, "cm_writeup_class");
    return 0;
}

void cm_writeup_subclass_prorata(CMO *cmop, CLASS *, double *, void *, double *)
{
    cm_not_yet_supported(cmop, "cm_writeup_subclass_prorata");
}

void cm_payback_classes(CMO *cmop, CLASS *, double *) { cm_not_yet_supported(cmop, "cm_payback_classes"); }

/* A block without writedowns keeps an accumulation of 0. */
void cm_update_blk_unrealized_writedown(CMO *cmop, BLOCK *blkp, double accum, double adjust)
{
    if (accum != 0 || adjust != 0 || blkp->pb_auw != 0)
        cm_not_yet_supported(cmop, "cm_update_blk_unrealized_writedown");
}
