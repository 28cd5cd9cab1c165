/*
** The period services of credit enhancements (what a credit can still pay,
** its balance cap, the release of a reserve fund's excess and where that
** cash goes, the pseudo block's net claim) and of writeups and paybacks.
*/
#include "engine/waterfall/cmorules_hedge.h"
#include "engine/lang/cmodeclare.h"
#include "engine/records/credit/cmocredit_run_hooks.h"
#include "engine/accounting/cmoacct_period.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/collatrun/cmocollat_run.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/load/cmorecords.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/groups/cmogrouptree.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmoinfo.h"
#include "engine/runtime/cmoutil.h"
#include "engine/waterfall/cmorules.h"
#include "engine/waterfall/cmorules_run.h"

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
    const bool tracing = cm_payrule_tracing(cmop);
    if (tracing) {
        const char *name = cm_longname(credp->cred_name);
        cm_dbg_printf(cmop, "CRED  %s excess of $ %.2f drawn %s;\n      %s balance now $ %.2f\n", name, amount,
                      msg_kind >= 0 && msg_kind < n_msgs ? draw_excess_credit_msg[msg_kind] : "",
                      name, cred_current_balance(cmop, credp));
    }

    const int to = credp->cred_excess_to;
    if (to == CRED_BLK_CASH) {
        if (CLASS *rootp = cmop->cmo_root_classp) {
            rootp->class_per_excess_int += amount;
            if (tracing) cm_dbg_printf(cmop, "---- Paid %.2f to class %s as %s\n", amount, rootp->class_name, "excess int");
        } else {
            cmop->cmo_collection_acct += amount;
            if (tracing) cm_dbg_printf(cmop, "      Excess credit$ paid to account.\n");
        }
        return;
    }
    if (to >= 1 && to <= cmop->cmo_nblocks && cmop->cmo_vblocks) {
        const int mode = cmop->cmo_ignore_credits;
        if (cm_credit_ignore_for(cmop, credp, 2) || mode == 2 || mode == 3 ||
            (mode == 1 && to == cmop->cmo_surplus_blockno))
            return;
        if (BLOCK *blkp = cmop->cmo_vblocks[to]) {
            blkp->pb_int_paid += amount;
            if (tracing) cm_dbg_printf(cmop, "      Excess credit$ paid as interest to %s\n", dbgname_from_blkp(cmop, blkp));
        }
        return;
    }
    if (to >= 1 && to < CRED_BLK_COLLAT) return; /* a block number the deal lacks */
    /* EXTERNAL, none, and anything else: the cash leaves the deal. */
    if (tracing) cm_dbg_printf(cmop, "      Excess credit$ sent outside the deal.\n");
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

/* The period end of a hedge. A leg whose amount was computed this period
** carries what is still due into its shortfall. A leg not reached this
** period is asked for its shortfall, which adds the shortfall's interest of
** the period. The state is tested by its bits: a computed leg has also
** had its shortfall-interest step, so its state is never the computed bit
** alone. */
void cm_calc_hedge_shortfall(CMO *cmop, struct HEDGE *hedgep)
{
    for (HEDGE_LEG *lp = hedgep->hedge_legs; lp; lp = lp->hleg_next) {
        HLEG_RUN *rp = cm_hleg_run(cmop, lp);
        if (rp->hr_state & HLEG_COMPUTED) {
            lp->hleg_shortfall += rp->hr_due;
            rp->hr_due = 0;
        } else if (!(rp->hr_state & HLEG_SHORTFALL_INT_DONE)) {
            cm_hedge_amttopay(cmop, hedgep, lp, 1);
        }
    }
}

/* Before a group of subgroups collects the period's collateral again (the
** credit amounts just booked included), its block of the period is cleared,
** so that the collection replaces what the run's refresh put there instead
** of adding to it; the strip sums go with it where the collector brings them
** back. */
void cm_resetg_collat_credit(CMO *cmop, int groupno, int all_periods, int per)
{
    GROUP *gp = cm_groupp_or_die(cmop, groupno);
    if (!gp) return;
    const int top = cmop->cmo_max_cf_vectsize + 1;
    const bool strips = cmop->cmo_loan_adj_on && cmop->cmo_has_xrs_sums;
    auto one = [&](int p) {
        if (p > gp->group_mb.mb_nper + 20) return;
        cm_cleanup_mb_1per(cmop, &gp->group_mb, p);
        if (strips) cm_cleanup_grp_xrs_1per(cmop, gp, p);
    };
    if (!all_periods) {
        if (per >= 0 && per <= top) one(per);
        return;
    }
    for (int p = 0; p <= std::min(per, top); p++) one(p);
}

/* ---- Writeups, paybacks and unrealised writedowns ---- */

namespace {

constexpr double WRITEUP_MIN = 0.00005;
constexpr double PAYBACK_MIN = 0.0005;
constexpr uint8_t WDT_PRORATA = 1, WDT_PRORATA_BY_GROUP = 17, WDT_PRORATA_BY_RULES = 33;
constexpr int SHORT_PRINCIPAL_LOSS = 2;

bool wu_leaf(const CLASS *c) { return !c->class_vsubp || c->class_n_subclasses <= 0; }
double wu_frac(const CLASS *c, int i) { return c->class_vmember_pct ? c->class_vmember_pct[i] : 1.0; }
uint32_t wu_flags(const void *options)
{
    return options ? static_cast<const CM_WRITEUP_OPTIONS *>(options)->wo_flags : 0u;
}

bool wu_eligible(const BLOCK *b, uint32_t flags)
{
    const bool bond = b->pb_counts_for_support == TRANCHE_DECL_RECORD || b->pb_tranche_kind == TRANCHE_KIND_EXCHANGE;
    return bond && !b->pb_notional_kind && b->pb_writeup_state != 2 &&
           (!b->pb_paiddown_flag || (flags & WRITEUP_OPT_PAIDDOWN));
}
double wu_capacity(const BLOCK *b)
{
    return std::max(0.0, b->pb_accum_shortfall[SHORT_PRINCIPAL_LOSS] + b->pb_period_writedown);
}
double wu_room(const BLOCK *b) { return std::max(0.0, b->pb_origbal - b->pb_balance); }

/* The combined class among the top classes after the first that combines
** this one, and the factor it combines it by (0 none given). */
CLASS *wu_combined_class(CMO *cmop, const CLASS *c, double *factorp)
{
    *factorp = 0.0;
    if (!c->class_combined_intop || !cmop->cmo_vtop_classes) return nullptr;
    for (int t = 1; t < cmop->cmo_n_top_classes; t++) {
        CLASS *z = cmop->cmo_vtop_classes[t];
        if (!z || z->class_no_writeup_combine) continue;
        for (int i = 0; i < z->class_ncombine && z->class_vcombinep; i++)
            if (z->class_vcombinep[i] == c) {
                if (z->class_vcombine_pct) *factorp = z->class_vcombine_pct[i];
                return z;
            }
    }
    return nullptr;
}

double writeup_class(CMO *cmop, CLASS *c, double *amountp, void *options, double *scratch, int room, double total,
                     int depth);

/* The prorata writeup over the subclasses; this level's dry-run capacities
** take the first n entries of the scratch and the levels below the rest.
** The entries along any path are distinct classes, so one entry per class
** of the deal is enough; a path that would need more is a cycle. */
void writeup_prorata(CMO *cmop, CLASS *c, double *amountp, void *options, double *scratch, int room, int depth)
{
    const int n = c->class_n_subclasses;
    if (n > room) {
        char msg[CMO_NAME_FIELD_SIZE + 80];
        snprintf(msg, sizeof msg, "Writeup of class %s needs more room than one entry per class", cm_longname(c->class_name));
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        return;
    }
    double cap_total = 0.0;
    for (int i = 0; i < n; i++) {
        scratch[i] = c->class_vsubp[i] ? writeup_class(cmop, c->class_vsubp[i], nullptr, options, scratch + n, room - n, 0, depth + 1) : 0.0;
        cap_total += scratch[i];
    }
    if (cap_total < WRITEUP_MIN) return;
    const double r = std::min(1.0, *amountp / cap_total);
    for (int i = 0; i < n; i++) {
        double share = r * scratch[i];
        if (!(share > 0)) continue;
        *amountp -= share;
        writeup_class(cmop, c->class_vsubp[i], &share, options, scratch + n, room - n, 0, depth + 1);
    }
}

double writeup_leaf(CMO *cmop, CLASS *c, double *amountp, void *options, double *scratch, int room, double total,
                    int depth)
{
    const uint32_t flags = wu_flags(options);
    const bool dry = amountp == nullptr;
    double cap = 0.0, rm = 0.0;
    int n = 0;
    for (int i = 0; i < c->class_nblocks; i++) {
        const BLOCK *b = c->class_vblkp[i];
        if (!b || !wu_eligible(b, flags)) continue;
        cap += wu_frac(c, i) * wu_capacity(b);
        rm += wu_frac(c, i) * wu_room(b);
        n++;
    }
    double factor = 0.0;
    CLASS *z = wu_combined_class(cmop, c, &factor);
    bool by_room = false;
    double basis = cap;
    if (z) {
        if ((flags & WRITEUP_OPT_ROOM) || cap < WRITEUP_MIN) {
            if (!(flags & WRITEUP_OPT_ROOM) && !cmop->cmo_writeup_to_origbal) return 0.0;
            by_room = true;
            basis = dry ? rm : *amountp;
        }
    }
    double w = dry ? basis : std::min(basis, *amountp);
    if (w < WRITEUP_MIN) return 0.0;
    if (z) {
        /* The class is written up only as far as its combined class can follow. */
        double wz = factor > 0 ? w * factor : w;
        if (dry) {
            wz = std::max(0.0, wz - writeup_class(cmop, z, nullptr, options, scratch, room, total, depth + 1));
        } else {
            writeup_class(cmop, z, &wz, options, scratch, room, total, depth + 1);
        }
        w -= factor > 0 ? wz / factor : wz;
    }
    if (dry) return w;
    for (int i = 0; i < c->class_nblocks; i++) {
        BLOCK *b = c->class_vblkp[i];
        if (!b || !wu_eligible(b, flags)) continue;
        const double f = wu_frac(c, i);
        double share;
        if (!by_room) share = cap > 0 ? f * wu_capacity(b) * w / cap : 0.0;
        else share = rm >= WRITEUP_MIN ? f * wu_room(b) * w / rm : w / n;
        b->pb_balance += share;
        b->pb_period_writedown -= share;
        b->pb_wdbal_accum -= share;
        b->pb_wdbal_accum2 -= share;
        if (b->pb_paiddown_flag && b->pb_balance >= 0.0005) b->pb_paiddown_flag = 0;
        if (b->pb_writeup_state == 1) b->pb_writeup_state = 2;
        if (cm_payrule_tracing(cmop))
            cm_dbg_printf(cmop, "w-w-  %s writeup $ %.2f,  Bal now %11.2f\n", dbgname_from_blkp(cmop, b), share,
                          b->pb_balance);
    }
    *amountp -= w;
    return w;
}

/* The amount by group of a subclass of a PRORATA_BY_GROUP class: a group
** declared GROUND has its own amount; any other group the sum of the
** amounts of the ground groups inside it. The amounts are indexed by group
** number, 0 to the deal's highest. */
double group_writeup_amount(CMO *cmop, int g, const double *amts)
{
    GROUP *gp = cm_groupp(cmop, g);
    if (!gp) {
        cm_group_errdieno(cmop, g);
        return 0.0;
    }
    if (gp->group_is_ground & 2) return amts[g];
    std::vector<int> marks((size_t)cmop->cmo_max_groupno + 1, 0);
    cm_expand_group_to_ground_groups(cmop, g, marks.data());
    double sum = 0.0;
    for (int x = 0; x <= cmop->cmo_max_groupno; x++)
        if (marks[(size_t)x])
            if (GROUP *xp = cm_groupp(cmop, x); xp && cm_group_is_ground(xp)) sum += amts[x];
    return sum;
}

/* Each subclass of a PRORATA_BY_GROUP class first takes the amount of its
** own group, scaled from the total of the amounts by group down to the
** amount being written; what a subclass cannot take goes back to the
** amount, which the caller spreads over the subclasses' capacities. A share
** never exceeds what is left, so amounts by group that add up to more than
** their stated total cannot write up more than the amount. */
void writeup_by_group(CMO *cmop, CLASS *c, double *amountp, void *options, const double *amts, double *scratch,
                      int room, double total, int depth)
{
    const double scale = *amountp / total;
    for (int i = 0; i < c->class_n_subclasses && c->class_vsubp; i++) {
        CLASS *s = c->class_vsubp[i];
        if (!s) continue;
        const double ga = group_writeup_amount(cmop, s->class_groupno, amts);
        double share = std::min(ga * scale, *amountp);
        if (!(share > 0)) continue;
        *amountp -= share;
        writeup_class(cmop, s, &share, options, scratch, room, ga, depth + 1);
        *amountp += share;
    }
}

double writeup_class(CMO *cmop, CLASS *c, double *amountp, void *options, double *scratch, int room, double total,
                     int depth)
{
    /* 1. */
    if (!c) return 0.0;
    if (depth > cmop->cmo_nclasses + 1) {
        char msg[CMO_NAME_FIELD_SIZE + 64];
        snprintf(msg, sizeof msg, "Writeup: class %s lies below itself", cm_longname(c->class_name));
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        return 0.0;
    }
    if (amountp && !(*amountp > WRITEUP_MIN)) return 0.0;
    const uint32_t flags = wu_flags(options);
    if (!(flags & WRITEUP_OPT_PAIDDOWN) && !(c->class_bal > WRITEUP_MIN)) return 0.0;
    /* 2. */
    if (wu_leaf(c)) return writeup_leaf(cmop, c, amountp, options, scratch, room, total, depth);
    /* 3. */
    if (amountp && c->class_writedown_type == WDT_PRORATA_BY_GROUP && *amountp >= WRITEUP_MIN) {
        const CM_WRITEUP_OPTIONS *op = static_cast<const CM_WRITEUP_OPTIONS *>(options);
        if (op && op->wo_group_amts && total >= WRITEUP_MIN)
            writeup_by_group(cmop, c, amountp, options, op->wo_group_amts, scratch, room, total, depth);
        if (*amountp >= WRITEUP_MIN) writeup_prorata(cmop, c, amountp, options, scratch, room, depth);
        return 0.0;
    }
    if (amountp && (c->class_writedown_type == WDT_PRORATA || c->class_writedown_type == WDT_PRORATA_BY_RULES)) {
        writeup_prorata(cmop, c, amountp, options, scratch, room, depth);
        return 0.0;
    }
    double sum = 0.0;
    for (int i = 0; i < c->class_n_subclasses; i++) {
        if (amountp && !(*amountp > WRITEUP_MIN)) break;
        sum += writeup_class(cmop, c->class_vsubp[i], amountp, options, scratch, room, total, depth + 1);
    }
    return sum;
}

void payback(CMO *cmop, CLASS *c, double *amountp, int depth)
{
    if (!c) return;
    if (depth > cmop->cmo_nclasses + 1) {
        char msg[CMO_NAME_FIELD_SIZE + 64];
        snprintf(msg, sizeof msg, "Payback: class %s lies below itself", cm_longname(c->class_name));
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        return;
    }
    /* 2. The most junior subclass first. */
    for (int i = c->class_n_subclasses - 1; i >= 0 && c->class_vsubp; i--) payback(cmop, c->class_vsubp[i], amountp, depth + 1);
    /* 3. */
    if (!wu_leaf(c)) return;
    const double bal = c->class_bal;
    if (bal < PAYBACK_MIN || *amountp < PAYBACK_MIN) return;
    const double p = std::min(bal, *amountp);
    for (int i = 0; i < c->class_nblocks; i++) {
        BLOCK *b = c->class_vblkp[i];
        if (!b || b->pb_counts_for_support != TRANCHE_DECL_RECORD || b->pb_notional_kind) continue;
        const double back = p / bal * b->pb_balance;
        b->pb_prin_paid += back;
        if (cm_payrule_tracing(cmop))
            cm_dbg_printf(cmop, "w-w-  Paying back $ %.2f to %s as addl principal\n", back, dbgname_from_blkp(cmop, b));
    }
    *amountp -= p;
}

} // namespace

double cm_writeup_class(CMO *cmop, CLASS *classp, double *amountp, void *options, double *scratch, double total)
{
    const int room = cmop->cmo_nclasses + 1;
    std::vector<double> own;
    if (!scratch) {
        own.assign((size_t)room, 0.0);
        scratch = own.data();
    }
    return writeup_class(cmop, classp, amountp, options, scratch, room, total, 0);
}

void cm_writeup_subclass_prorata(CMO *cmop, CLASS *classp, double *amountp, void *options, double *scratch)
{
    if (!classp || !amountp) return;
    const int room = cmop->cmo_nclasses + 1;
    std::vector<double> own;
    if (!scratch) {
        own.assign((size_t)room, 0.0);
        scratch = own.data();
    }
    writeup_prorata(cmop, classp, amountp, options, scratch, room, 0);
}

void cm_payback_classes(CMO *cmop, CLASS *classp, double *amountp)
{
    if (!classp || !amountp || *amountp < PAYBACK_MIN) return;
    if (classp == cmop->cmo_root_classp && cm_payrule_tracing(cmop))
        cm_dbg_printf(cmop, "w-w-  Adjusting for negative curtailments of $ %9.2f ...\n", *amountp);
    payback(cmop, classp, amountp, 0);
}

void cm_update_blk_unrealized_writedown(CMO *cmop, BLOCK *blkp, double accum, double adjust)
{
    const int run_period = cmop->cmo_curper + 1 - cmop->cmo_first_curper;
    double change;
    if (run_period >= 2) change = blkp->pb_auw_change + (accum - blkp->pb_auw);
    else if (blkp->pb_new_at_cdu) change = accum;
    else change = accum - blkp->pb_auw_start;
    blkp->pb_auw = accum;
    if (std::fabs(change) <= WRITEUP_MIN) change = 0.0;
    blkp->pb_auw_change = change;
    blkp->pb_period_wd_total = change;
    if (blkp->pb_period_writedown != 0) blkp->pb_period_wd_total = blkp->pb_period_writedown - adjust + change;
}

/* The waterfall report reads it through engine/records/credit/cmocredit_run_hooks.h. */
[[maybe_unused]] static const bool g_credit_available_registered =
    (cm_credit_set_available_hook(cm_credit_available), true);
