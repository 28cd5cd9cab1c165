/*
** The group side of collateral trades: the booking of one trade (a
** RECOLLAT_AMTS record) into the pool's group, the groups above it, its
** subset groups or the group's sub-groups, at the current collateral period
** only; and the clean-up of blocks whose principal is owed from the deal's
** bond-value funds once their collateral is paid down (their bond-value
** payoff is pending).
*/
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/accounting/cmoacct_period.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/calcbridge/cmopi_to_mbs_arm.h"
#include "engine/groups/cmogroup_rates.h"
#include "engine/lang/cmopars.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/reftab/cmocurrency.h"
#include "engine/records/groups/cmomember.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/waterfall/cmorules_run.h"
#include "engine/waterfall/cmorules_trade.h"

namespace {

/* The rule's sources, kept while a payoff takes its own bond-value source. */
struct FromState {
    double avail, from_bv, from_accrual, from_spread, constrained, nowhere_amt, cash_amt;
    int32_t subacct_plain, subacct_bv, subacct_accrual;
    unsigned char nowhere, payout_pct_flag;
    void *class_partp, *hedge_partp, *block_argp, *of_argp, *credit_argp, *cash_group_argp, *further_argp, *nsis_partp;

    explicit FromState(const CMO *c)
        : avail(c->cmo_rule_avail), from_bv(c->cmo_from_bv), from_accrual(c->cmo_from_accrual),
          from_spread(c->cmo_from_spread), constrained(c->cmo_rule_constrained), nowhere_amt(c->cmo_from_nowhere_amt),
          cash_amt(c->cmo_from_cash_amt), subacct_plain(c->cmo_subacct_plain), subacct_bv(c->cmo_subacct_bv),
          subacct_accrual(c->cmo_subacct_accrual), nowhere(c->cmo_from_nowhere), payout_pct_flag(c->cmo_payout_pct_flag),
          class_partp(c->cmo_from_class_partp), hedge_partp(c->cmo_from_hedge_partp),
          block_argp(c->cmo_from_block_argp), of_argp(c->cmo_from_of_argp), credit_argp(c->cmo_from_credit_argp),
          cash_group_argp(c->cmo_from_cash_group_argp), further_argp(c->cmo_subacct_further_argp),
          nsis_partp(c->cmo_from_nsis_partp)
    {
    }
    void restore(CMO *c) const
    {
        c->cmo_rule_avail = avail;
        c->cmo_from_bv = from_bv;
        c->cmo_from_accrual = from_accrual;
        c->cmo_from_spread = from_spread;
        c->cmo_rule_constrained = constrained;
        c->cmo_from_nowhere_amt = nowhere_amt;
        c->cmo_from_cash_amt = cash_amt;
        c->cmo_subacct_plain = subacct_plain;
        c->cmo_subacct_bv = subacct_bv;
        c->cmo_subacct_accrual = subacct_accrual;
        c->cmo_from_nowhere = nowhere;
        c->cmo_payout_pct_flag = payout_pct_flag;
        c->cmo_from_class_partp = class_partp;
        c->cmo_from_hedge_partp = hedge_partp;
        c->cmo_from_block_argp = block_argp;
        c->cmo_from_of_argp = of_argp;
        c->cmo_from_credit_argp = credit_argp;
        c->cmo_from_cash_group_argp = cash_group_argp;
        c->cmo_subacct_further_argp = further_argp;
        c->cmo_from_nsis_partp = nsis_partp;
    }
};

/* A bond-value source of amount and nothing else. */
void bv_source(CMO *c, double amount)
{
    c->cmo_rule_avail = c->cmo_from_bv = amount;
    c->cmo_from_accrual = c->cmo_from_spread = c->cmo_rule_constrained = 0;
    c->cmo_from_nowhere_amt = c->cmo_from_cash_amt = 0;
    c->cmo_subacct_plain = c->cmo_subacct_bv = c->cmo_subacct_accrual = -1;
    c->cmo_from_nowhere = c->cmo_payout_pct_flag = 0;
    c->cmo_from_class_partp = c->cmo_from_hedge_partp = c->cmo_from_block_argp = c->cmo_from_of_argp = nullptr;
    c->cmo_from_credit_argp = c->cmo_from_cash_group_argp = c->cmo_subacct_further_argp = nullptr;
    c->cmo_from_nsis_partp = nullptr;
}

void paid_off(CMO *cmop, BLOCK *bp)
{
    bp->pb_bv_payoff_state = 0;
    cmop->cmo_bv_payoff_pending--;
}

} // namespace

void cm_cleanup_blocks_with_bv(CMO *cmop, int final)
{
    if (cmop->cmo_cleanup_mode != 0) return;
    if (!final && (cmop->cmo_bv_funds < 1e-20 || cmop->cmo_partial_run)) return;
    for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next) {
        uint8_t &state = bp->pb_bv_payoff_state;
        if (state == 2) {
            if (!final || !cm_blk_collat_paiddown(cmop, bp)) continue;
            state = 1;
        }
        if (state != 1) continue;
        if (cmop->cmo_partial_run && cm_group_not_in_single_tranche_assoc_group(cmop, bp->pb_groupno)) {
            paid_off(cmop, bp);
            continue;
        }
        const bool kind9 = bp->pb_kind == 9;
        double amount = bp->pb_balance;
        if (!kind9 && cmop->cmo_bv_funds <= amount) {
            if (final) {
                /* The last call pays the block off whole: what the funds
                ** lack is booked as a bond-value shortfall. */
                const double missing = amount - cmop->cmo_bv_funds;
                cmop->cmo_bv_shortfall_total += missing;
                cmop->cmo_bv_funds += missing;
                cmop->cmo_collection_acct += missing;
            } else {
                amount = cmop->cmo_bv_funds;
            }
        }
        const FromState kept(cmop);
        bv_source(cmop, amount);
        const double taken = deduct_from_source(cmop, bp, DEDUCT_PRINCIPAL, 1, amount, amount);
        bp->pb_prin_paid += taken;
        bp->pb_balance -= taken;
        kept.restore(cmop);
        if (!kind9) cmop->cmo_rule_avail -= taken;
        if (bp->pb_balance < ACCT_BAL_ZERO) paid_off(cmop, bp);
    }
}

/* ---- Booking a trade into the groups ---- */

namespace {

enum { KIND_SCHEDULED = 0, KIND_RECOVERED = 4 };
/* Membership states of a pool in a subset group for the period. */
enum { SUBSET_OUT = 0, SUBSET_LEAVES = 2, SUBSET_ENTERS = 3 };
/* Pseudo-group types that never share a trade of their parent's cash. */
enum { PSEUDO_SUBSET = 1, PSEUDO_XRS = 2, PSEUDO_XRS_IO = 3 };
/* Deal group option: SUBSET sub-groups without formula stay out of a cash trade. */
constexpr unsigned char kOptSubsetsApart = 8;

[[noreturn]] void fatal(CMO *cmop, const char *msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    cm_dead_errdie(msg);
}

/* The entry of the current collateral period in the group's vectors: a
** period outside them is refused rather than written past their end. */
int period_entry(CMO *cmop, const GROUP *gp)
{
    const int c = cmop->cmo_collat_per;
    if (c < 0 || c > gp->group_mb.mb_nper + 20) {
        char msg[200];
        snprintf(msg, sizeof msg, "cm_update_one_group_after_recollat: collateral period %d outside the vectors of group %d",
                 c, gp->group_no);
        fatal(cmop, msg);
    }
    return c;
}

void add(double *v, int c, double x)
{
    if (v) v[c] += x;
}

double entry(const double *v, int c) { return v ? v[c] : 0.0; }

/* The group's CASH record, made zeroed when it has none. */
void give_cash_record(CMO *cmop, GROUP *gp)
{
    if (gp->group_cash_vect) return;
    const size_t bytes = sizeof(double) * GROUP_CASH_VECT_N;
    gp->group_cash_vect = (double *)norvasys_sizemalloc_exact(bytes, &cmop->cmo_sys, nullptr);
    std::memset(gp->group_cash_vect, 0, bytes);
}

/* The highest group number of a ground group. */
int highest_ground_groupno(CMO *cmop)
{
    int n = -1;
    for (int g = 0; g <= cmop->cmo_max_groupno; g++)
        if (const GROUP *gp = cm_groupp(cmop, g); gp && (gp->group_is_ground & 1)) n = g;
    return n;
}

bool own_record(const PI_SUBSET_GROUPS *r) { return r && !cm_subset_groups_shared(r); }

/* The pool's subset memberships evaluated again after the trade; the
** memberships of groups made after the ground groups (added by the host)
** are kept. */
void refresh_subsets(CMO *cmop, POOL_INFO *pip, GROUP *own)
{
    PI_SUBSET_GROUPS *r = pip->pi_subset_groups;
    if (!own_record(r)) return;
    const int ground = highest_ground_groupno(cmop);
    std::vector<int> kept;
    for (int k = 1; k <= r->psg_n && r->psg_groupnos; k++)
        if ((int)r->psg_groupnos[k] > ground) kept.push_back(r->psg_groupnos[k]);
    if (r->psg_groupnos) norvasys_free(r->psg_groupnos, 0, &cmop->cmo_sys, nullptr);
    if (r->psg_flags) norvasys_free(r->psg_flags, 0, &cmop->cmo_sys, nullptr);
    r->psg_groupnos = nullptr;
    r->psg_flags = nullptr;
    r->psg_cap = 0;
    r->psg_n = -1;
    cmo_setup_pip_subset_groups(cmop, own, pip, 0, 0);
    for (int g : kept) cm_add_pip_to_subset_group(cmop, pip, g, 1);
}

/* The membership record made for one booking, released on every way out. */
struct TempMembership {
    CMO *cmop;
    POOL_INFO *pip;
    bool made = false;
    ~TempMembership()
    {
        if (made) cm_free_pi_subset_groups(cmop, pip);
    }
};

/* The trade passed on to the pool's subset groups, each with the share its
** membership state of the period lets through. */
void pass_to_subsets(CMO *cmop, POOL_INFO *pip, int kind, GROUP *own, const RECOLLAT_AMTS *record)
{
    TempMembership temp{cmop, pip};
    PI_SUBSET_GROUPS *r = pip->pi_subset_groups;
    if (!own_record(r) || r->psg_n < 0) {
        temp.made = !own_record(r);
        cmo_setup_pip_subset_groups(cmop, own, pip, temp.made ? 1 : 0, 0);
        r = pip->pi_subset_groups;
        if (!own_record(r)) temp.made = false;
    }
    if (!own_record(r) || r->psg_n < 1 || !r->psg_groupnos || !r->psg_flags) return;
    const int c = cmop->cmo_collat_per;
    for (int k = 1; k <= r->psg_n; k++) {
        GROUP *sg = cm_groupp(cmop, r->psg_groupnos[k]);
        if (!sg) cm_group_errdieno(cmop, r->psg_groupnos[k]);
        RECOLLAT_AMTS copy = *record;
        if (c >= 0) {
            int state = r->psg_flags[k];
            if (sg->group_exclude_when && r->psg_groupnos[0] != (uint16_t)c) {
                const int last = r->psg_groupnos[0] == 65535 ? -1 : (int)r->psg_groupnos[0];
                const int previous = last == c - 1 && last >= 0 ? r->psg_flags[k] : -1;
                /* Not evaluated for c from here on: every later formula group of the pass is evaluated too. */
                r->psg_groupnos[0] = 65535;
                state = cm_eval_subset_group_exclude(cmop, pip, sg, c, previous);
                r->psg_flags[k] = (unsigned char)state;
            }
            if (state == SUBSET_OUT) continue;
            if (state == SUBSET_LEAVES) {
                copy.ra_bal_chg = copy.ra_held = copy.ra_defbal_chg = 0.0;
            } else if (state == SUBSET_ENTERS) {
                copy.ra_princ_cash = copy.ra_accr_int = 0.0;
            }
        }
        if (own->group_cash_vect) give_cash_record(cmop, sg);
        cm_update_one_group_after_recollat(cmop, pip, kind, sg, &copy);
    }
    if (c >= 0) r->psg_groupnos[0] = (uint16_t)c;
}

/* Whether sub-group sg shares a trade of its parent's cash. */
bool takes_part(CMO *cmop, const GROUP *sg)
{
    switch (sg->group_is_pseudo) {
    case PSEUDO_SUBSET: return sg->group_subset_exprp || !(cmop->cmo_pseudo_group_options & kOptSubsetsApart);
    case PSEUDO_XRS:
    case PSEUDO_XRS_IO: return false;
    default: return true;
    }
}

} // namespace

void cm_update_one_group_after_recollat(CMO *cmop, POOL_INFO *pip, int kind, GROUP *gp, const RECOLLAT_AMTS *rec)
{
    const int groupno = gp->group_no;
    (void)cm_grp_cash(cmop, groupno, nullptr);
    MB *gm = &gp->group_mb;
    const int c = period_entry(cmop, gp);

    /* The shares of a trade of the group's cash that its sub-groups carry. */
    double p_frac = 0.0, bal_frac = 0.0, perf_frac = 0.0, group_princ = 0.0;
    if (!pip) {
        group_princ = cm_coll_p_misc_mb(cmop, kind, groupno, 0, gm);
        if (rec->ra_princ_cash != 0.0 && group_princ > 0.0) p_frac = rec->ra_princ_cash / group_princ;
        const double bal = entry(gm->mb_vbalance, c);
        if (rec->ra_bal_chg != 0.0 && bal > 0.0) bal_frac = rec->ra_bal_chg / bal;
        perf_frac = bal_frac;
        const double perf = entry(gm->mb_vperf_balance, c);
        if (rec->ra_defbal_chg != 0.0 && perf > 0.0) perf_frac = (rec->ra_bal_chg - rec->ra_defbal_chg) / perf;
    } else if (rec->ra_accr_int != 0.0) {
        add(gm->mb_vinterest, c, rec->ra_accr_int);
        add(gm->mb_vcashflow, c, rec->ra_accr_int);
    }

    if (kind == KIND_SCHEDULED) {
        /* The balloon-extension part of the scheduled principal gives way
        ** first to a purchase beyond the rest. */
        if (double *part = gm->mb_vballoonext; part && rec->ra_princ_cash > 0.0 && part[c] > 0.0) {
            const double headroom = std::max(0.0, entry(gm->mb_vschedprincipal, c) - part[c]);
            if (rec->ra_princ_cash > headroom) part[c] = std::max(0.0, part[c] - (rec->ra_princ_cash - headroom));
        }
        add(gm->mb_vschedprincipal, c, -rec->ra_princ_cash);
    } else if (kind == KIND_RECOVERED) {
        add(gm->mb_vrecovprincipal, c, -rec->ra_princ_cash);
    }
    add(gm->mb_vprincipal, c, -rec->ra_princ_cash);
    add(gm->mb_vcashflow, c, -rec->ra_princ_cash);
    add(gm->mb_vbalance, c, rec->ra_bal_chg);
    if (gp->group_interest_only) add(gm->mb_vnotional, c, rec->ra_bal_chg);
    add(gm->mb_vperf_balance, c, rec->ra_bal_chg - rec->ra_defbal_chg);
    add(gp->group_vbondvals, c, rec->ra_bal_chg);

    if (cmop->cmo_arm_sums && pip && pip->pi_armp && gp->group_varm_bals) {
        PI_ARM *armp = pip->pi_armp;
        if (armp->arm_next) armp = cm_get_current_armp(cmop, armp, cm_cur_age_at_pars(cmop, pip), c);
        if (armp && armp->arm_indexno != -1 && armp->arm_indexno != -999) gp->group_varm_bals[c] += rec->ra_bal_chg;
    }

    gp->group_held_total += rec->ra_held;
    gp->group_funded_total += rec->ra_funded;
    add(gp->group_vsale_gains, c, rec->ra_sale_gain);
    if ((gp->group_swap_asset_flags & 4) && rec->ra_sale_gain != 0.0 && rec->ra_princ_cash == 0.0) {
        if (!gp->group_vswap_asset_adj) cm_provide_vect(cmop, &gp->group_vswap_asset_adj, 0, gm->mb_nper);
        gp->group_vswap_asset_adj[c] += rec->ra_sale_gain - rec->ra_bal_chg;
    }

    if (pip) {
        if (pip->pi_category == 9 && gp->group_cash_vect && c < GROUP_CASH_VECT_N) gp->group_cash_vect[c] += rec->ra_bal_chg;
        if (pip->pi_groupno != groupno || pip->pi_category == 13) return;
        if (!rec->ra_keep_subsets) refresh_subsets(cmop, pip, gp);
        if (cmop->cmo_n_subset_groups) pass_to_subsets(cmop, pip, kind, gp, rec);
        return;
    }

    for (int i = 0; i < gp->group_nmembers && gp->group_members; i++) {
        GROUP *sg = cm_groupp(cmop, gp->group_members[i]);
        if (!sg) cm_group_errdieno(cmop, gp->group_members[i]);
        if (!takes_part(cmop, sg)) continue;
        const double sub_princ = cm_coll_p_misc_mb(cmop, kind, sg->group_no, 0, &sg->group_mb);
        const int sc = period_entry(cmop, sg);
        RECOLLAT_AMTS part{};
        part.ra_princ_cash = p_frac * sub_princ;
        part.ra_funded = group_princ > 0.0 ? rec->ra_funded * sub_princ / group_princ : 0.0;
        part.ra_bal_chg = bal_frac * entry(sg->group_mb.mb_vbalance, sc);
        part.ra_defbal_chg = sg->group_mb.mb_vperf_balance
                                 ? part.ra_bal_chg - perf_frac * sg->group_mb.mb_vperf_balance[sc]
                                 : 0.0;
        part.ra_sale_gain = rec->ra_sale_gain;
        part.ra_held = rec->ra_held;
        cm_update_one_group_after_recollat(cmop, nullptr, kind, sg, &part);
    }
}

void cm_update_groups_after_recollat(CMO *cmop, int kind, int groupno, POOL_INFO *pip, const RECOLLAT_AMTS *record)
{
    GROUP *gp = cm_groupp(cmop, groupno);
    if (!gp) {
        cm_group_errdieno(cmop, groupno);
        return;
    }
    cm_update_one_group_after_recollat(cmop, pip, kind, gp, record);
    gp->group_paiddown_per = gp->group_paid_down_collatper = cmop->cmo_collat_per + 1;
    for (int i = 0; i < gp->group_n_parents && gp->group_parentnos; i++) {
        const int parentno = gp->group_parentnos[i];
        GROUP *parent = cm_groupp(cmop, parentno);
        if (!parent) {
            cm_group_errdieno(cmop, parentno);
            return;
        }
        if (gp->group_cash_vect && !parent->group_cash_vect) give_cash_record(cmop, parent);
        RECOLLAT_AMTS passed = *record;
        if (cmop->cmo_n_currency_ids > 0) {
            /* The parent books in its own currency; the report fields stay behind. */
            const double f = cm_group_currency_convert_frac_collatper(cmop, gp, parent, cmop->cmo_collat_per);
            passed = RECOLLAT_AMTS{};
            passed.ra_princ_cash = record->ra_princ_cash * f;
            passed.ra_accr_int = record->ra_accr_int * f;
            passed.ra_bal_chg = record->ra_bal_chg * f;
            passed.ra_sale_gain = record->ra_sale_gain * f;
            passed.ra_funded = record->ra_funded * f;
            passed.ra_held = record->ra_held * f;
            passed.ra_defbal_chg = record->ra_defbal_chg * f;
        }
        cm_update_groups_after_recollat(cmop, kind, parentno, pip, &passed);
    }
}
