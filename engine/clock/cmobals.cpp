/*
** The deal's balances at a date: block and tranche original balances as of
** an update month, settlement, latest-update and current balances, the
** deal's totals (with their subset totals), the intrinsic totals that
** scale blocks in another currency by their balance ratio, the tranche
** factor, a block's known notional balance and a collateral group's
** original balance.
**
** Tranches of other deals (kind 8) take their balances from the deal's
** external-tranche table, which is not built yet: asking for their tranche
** balances raises. Exchange rates between two different currencies raise
** likewise.
*/
#include <cstdint>
#include <cstring>

#include "engine/reftab/cmocurrency.h"
#include "engine/records/groups/cmomember.h"
#include "engine/clock/cmobals.h"
#include "engine/clock/cmoshare.h"
#include "engine/records/cmobts.h"
#include "engine/load/cmodealref.h"
#include "engine/records/cmoexpense.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/load/cmoinfo.h"
#include "engine/collat/loandata/cmoloandate.h"
#include "engine/period/cmopay_classtree.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"

namespace {

constexpr double kTiny = 0.0005;

/* What cmo_calc_bals computes. */
enum { WHAT_TRANCHES = 2, WHAT_DEAL = 8, WHAT_INTRINSIC = 16, WHAT_INTRINSIC_PARSED = 32 };

/* Tranche kinds outside the balance totals: collateral, hedge, expense and
** subset-strip pseudo tranches. */
bool skipped_kind(int kind) { return kind == 14 || kind >= 100 || (kind >= 4 && kind <= 7) || kind == 10 || kind == 11; }

BLOCK *entry_block(CMO *cmop, const BLOCK_REF *ep)
{
    return ep->trblk_blkp ? ep->trblk_blkp : cmo_blockno_p(cmop, ep->trblk_blockno);
}

bool real_kind(const TRANCHE *trp) { return trp->t_kind == TRANCHE_KIND_ORDINARY || trp->t_kind == TRANCHE_KIND_EXCHANGE; }

int64_t month_of(int64_t date) { return date / 100; }

/* Notional balances (a notional block's, a notional-when-no-balance
** block's, a class pseudo tranche's) count in a total only when the deal
** says so. */
bool notional_left_out(const TRANCHE *trp, const BLOCK *bp, int incl_notional)
{
    return (bp->pb_notional_kind || bp->pb_notional_if_no_bal || trp->t_kind == TRANCHE_KIND_CLASS_PSEUDO) && !incl_notional;
}

/* A block counts for the deal balance: blocks of a real tranche that
** contribute, notional balances as the deal says. */
bool in_dealbal(CMO *cmop, const TRANCHE *trp, BLOCK *bp, int incl_notional)
{
    if (!real_kind(trp)) return false;
    if (notional_left_out(trp, bp, incl_notional)) return false;
    return cm_blk_contribute_to_dealbal(cmop, bp, 0) != 0;
}

bool subloan_name(const char *name)
{
    return strcmp(name, "SUBLOAN") == 0 || strstr(name, "_SUBLOAN") || strstr(name, "SUBLOAN_");
}

/* The block did not exist at the reference date of an intrinsic total. */
bool not_yet_created(const CMO *cmop, const BLOCK *bp, int kind)
{
    if (bp->pb_creation_date <= 0) return false;
    if (kind == CM_BAL_ISSUED) return bp->pb_creation_date > cmop->cmo_deal_settle_date;
    int64_t ref = cmop->cmo_latest_cdu_date;
    if (kind == CM_BAL_SETTLE && cmop->cmo_base_cdu_date < ref) ref = cmop->cmo_base_cdu_date;
    const int64_t cm = month_of(bp->pb_creation_date), rm = month_of(ref);
    if (cm > rm) return true;
    if (cm < rm) return false;
    const double factor = ref == cmop->cmo_latest_cdu_date ? bp->pb_latest_factor : bp->pb_base_factor;
    return factor <= 0;
}

/* The date an intrinsic total of the kind is taken at. */
int64_t intrinsic_ref_date(const CMO *cmop, int kind)
{
    if (kind == CM_BAL_ISSUED) return cmop->cmo_deal_settle_date;
    if (kind == CM_BAL_SETTLE && cmop->cmo_base_cdu_date < cmop->cmo_latest_cdu_date) return cmop->cmo_base_cdu_date;
    return cmop->cmo_latest_cdu_date;
}

bool intrinsic_excluded(CMO *cmop, TRANCHE *trp, BLOCK *bp, int what, int kind)
{
    if (!real_kind(trp) || !cm_blk_contribute_to_dealbal(cmop, bp, 1)) return true;
    if (not_yet_created(cmop, bp, kind)) return true;
    /* A tranche refinanced out by then no longer counts. */
    if (trp->t_n_refi > 0 && cm_is_tranche_refi_out(cmop, trp, intrinsic_ref_date(cmop, kind))) return true;
    if (notional_left_out(trp, bp, cmop->cmo_intrinsic_incl_notional)) return true;
    if (trp->t_excl_kind == 2 || (trp->t_excluded_flags & 1)) return true;
    if ((what & WHAT_INTRINSIC_PARSED) && cm_is_deal_parsed_ok_for_tranche(cmop, trp->t_name) != 0) return true;
    return subloan_name(trp->t_name);
}

/* The intrinsic ratio kind a balance kind uses. */
int ratio_kind(int kind) { return kind == CM_BAL_ISSUED ? CM_BAL_ORIG : kind; }

int ratio_slot(int kind)
{
    switch (kind) {
    case CM_BAL_ORIG: return 0;
    case CM_BAL_SETTLE: return 1;
    case CM_BAL_LATEST: return 2;
    case CM_BAL_CURRENT: return 3;
    default: return -1;
    }
}

struct Totals {
    double total = 0, total_sub = 0, latest = 0, latest_sub = 0, intrinsic = 0;
};

} // namespace

double cm_bal_at_factor(const BLOCK *bp, double factor) { return bp->pb_origbal < kTiny ? factor : bp->pb_origbal * factor; }

double cmo_get_blk_orig_bal(CMO *cmop, BLOCK *bp, int ratio, int skip_creation, int64_t asof)
{
    if (!skip_creation && bp->pb_creation_date > 0 && asof > 0 && month_of(bp->pb_creation_date) > month_of(asof))
        return 0.0;
    if (!ratio) return bp->pb_origbal;
    /* The original balance an ORIGBAL_REDUCED_TO entry in force at the
    ** month's pay date reduces it to, scaled by the base file's factor (0
    ** is kept as "none" by the reader, like 1.0). */
    double ob = bp->pb_origbal;
    if (bp->pb_pbbr_list && asof > 0)
        if (const PBBR *rp = cm_get_pbbrp(cmop, bp, cm_cdu_date_to_deal_paydate(cmop, asof))) ob = rp->pbbr_balance;
    if (bp->pb_cdi_factor != 1.0 && bp->pb_cdi_factor != 0.0) ob *= bp->pb_cdi_factor;
    return ob;
}

void cm_calc_tranche_py_factor(CMO *cmop, TRANCHE *trp)
{
    if (trp->t_origbal >= kTiny) trp->t_factor = trp->t_bal / trp->t_origbal;
    else if (trp->t_origbal_unshared >= kTiny) trp->t_factor = trp->t_bal / trp->t_origbal_unshared;
    else trp->t_factor = 0.0;
    if (cmop->cmo_current_cdu_date == cmop->cmo_latest_cdu_date) trp->t_latest_factor = trp->t_factor;
}

double cm_calc_pb_intrinsic_balratio(CMO *cmop, BLOCK *bp, int kind)
{
    BLOCK_IBR *rp = bp->pb_intrinsic_bal_ratio;
    if (!rp) return 1.0;
    const int slot = ratio_slot(kind);
    double ratio = 1.0;
    if (rp->ibr_kind == IBR_CONSTANT) {
        ratio = rp->ibr_value;
    } else if (rp->ibr_kind == IBR_EXCHANGE_RATE) {
        CURRENCY *fromp = rp->ibr_currencies[0], *top = rp->ibr_currencies[1];
        if (fromp && top && fromp != top && slot >= 0) {
            if (kind == CM_BAL_CURRENT) {
                /* The rate at the current date; a pair without data keeps 1. */
                FOREX_DATA *forexp = cmo_forex_get_data(cmop, nullptr, fromp, top, 0);
                if (forexp) ratio = cm_forex_exchange_rate(cmop, forexp, cmop->cmo_curdate, 0);
            } else {
                /* The deal files' known rate of the balance's kind: issue,
                ** current or latest. */
                const int selector = kind == CM_BAL_ORIG ? 1 : kind == CM_BAL_SETTLE ? 2 : 4;
                ratio = cm_deal_forex_exchange_rate_known(cmop, fromp, top, selector);
            }
        }
    }
    if (ratio == 0) ratio = 1.0;
    if (slot < 0) return 1.0;
    rp->ibr_ratios[slot] = ratio;
    return ratio;
}

double cmo_calc_bals(CMO *cmop, int what, int kind, double *flagsp, double *sumsp)
{
    /* Any other kind has no balance to sum and no field to write. */
    if (kind != CM_BAL_ORIG && kind != CM_BAL_SETTLE && kind != CM_BAL_LATEST && kind != CM_BAL_CURRENT &&
        kind != CM_BAL_ISSUED)
        return 0;
    const bool intrinsic = !(what & WHAT_DEAL) && (what & (WHAT_INTRINSIC | WHAT_INTRINSIC_PARSED));
    Totals deal;
    int tix = 0;
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next, tix++) {
        if (skipped_kind(trp->t_kind)) continue;
        /* A tranche standing for a define variable has no blocks to sum:
        ** its balances are the ones its own records give it (the deal keeps
        ** no table of other deals' tranches to take them from), and it
        ** counts in no total. */
        if (trp->t_kind == TRANCHE_KIND_SYMVAR) continue;
        double u = 0, ws = 0;
        for (const BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
            BLOCK *bp = entry_block(cmop, ep);
            if (!bp) continue;
            const double s = ep->trblk_prin_share;
            double v = 0, l = 0, a = 0;
            switch (kind) {
            case CM_BAL_ORIG:
                v = cmo_get_blk_orig_bal(cmop, bp, 0, 0, cmop->cmo_base_cdu_date);
                l = cmo_get_blk_orig_bal(cmop, bp, 0, 0, cmop->cmo_latest_cdu_date) * s;
                break;
            case CM_BAL_SETTLE:
                v = bp->pb_settle_bal;
                a = cm_bal_at_factor(bp, bp->pb_base_factor) * s;
                break;
            case CM_BAL_LATEST: v = cm_bal_at_factor(bp, bp->pb_latest_factor); break;
            case CM_BAL_CURRENT: v = bp->pb_balance; break;
            default:
                v = bp->pb_creation_date <= 0 || bp->pb_creation_date <= cmop->cmo_deal_settle_date
                        ? cmo_get_blk_orig_bal(cmop, bp, 1, 0, cmop->cmo_base_cdu_date)
                        : 0.0;
                break;
            }
            double w = v * s;
            if (kind == CM_BAL_ORIG && trp->t_bal_divisor > 0) {
                w /= trp->t_bal_divisor;
                l /= trp->t_bal_divisor;
            }
            if ((what & WHAT_TRANCHES) && !(bp->pb_notional_if_no_bal && trp->t_notional_type == TRANCHE_NOTIONAL_PART)) {
                u += v;
                ws += w;
            }
            if (what & WHAT_DEAL) {
                if (!in_dealbal(cmop, trp, bp, cmop->cmo_dealbal_incl_notional)) continue;
                if (kind == CM_BAL_ORIG && (bp->pb_flags & BLOCK_FLAG_CREATED_LATE)) continue;
                deal.total += w;
                if (bp->pb_in_dealbal_subset) deal.total_sub += w;
                if (kind == CM_BAL_ORIG) {
                    deal.latest += l;
                    if (bp->pb_in_dealbal_subset) deal.latest_sub += l;
                }
            } else if (intrinsic && !intrinsic_excluded(cmop, trp, bp, what, kind)) {
                if (flagsp) flagsp[tix] = 1.0;
                double amount = kind == CM_BAL_ORIG ? l : kind == CM_BAL_SETTLE ? a : w;
                if (bp->pb_intrinsic_bal_ratio) {
                    const int slot = ratio_slot(ratio_kind(kind));
                    if (slot >= 0) amount *= bp->pb_intrinsic_bal_ratio->ibr_ratios[slot];
                }
                deal.intrinsic += amount;
                if (sumsp) sumsp[tix] += amount;
            }
        }
        if (!(what & WHAT_TRANCHES)) continue;
        const double choice = trp->t_kind == TRANCHE_KIND_CLASS_PSEUDO ? u : ws;
        switch (kind) {
        case CM_BAL_ORIG:
            trp->t_origbal = ws;
            trp->t_origbal_unshared = u;
            break;
        case CM_BAL_SETTLE:
            trp->t_settle_bal = choice;
            cm_calc_tranche_py_factor(cmop, trp);
            break;
        case CM_BAL_LATEST: trp->t_bal = trp->t_latest_bal = choice; break;
        case CM_BAL_CURRENT:
            trp->t_bal = choice;
            cm_calc_tranche_py_factor(cmop, trp);
            break;
        default: break;
        }
    }
    if (what & WHAT_DEAL) {
        switch (kind) {
        case CM_BAL_ORIG:
            cmop->cmo_deal_origbal = deal.total;
            cmop->cmo_deal_origbal_sub = deal.total_sub;
            cmop->cmo_deal_origbal_latest = deal.latest;
            cmop->cmo_deal_origbal_latest_sub = deal.latest_sub;
            break;
        case CM_BAL_SETTLE: cmop->cmo_deal_settle_bal = deal.total; break;
        case CM_BAL_LATEST:
            cmop->cmo_deal_cdu_bal = deal.total;
            cmop->cmo_deal_cdu_bal_sub = deal.total_sub;
            break;
        case CM_BAL_CURRENT:
            cmop->cmo_deal_bal = deal.total;
            cmop->cmo_deal_bal_sub = deal.total_sub;
            break;
        default: cmop->cmo_deal_origbal_issued = deal.total; break;
        }
        return deal.total;
    }
    if (!intrinsic) return 0;
    switch (kind) {
    case CM_BAL_ORIG:
    case CM_BAL_ISSUED: cmop->cmo_intrinsic_origbal = deal.intrinsic; break;
    case CM_BAL_SETTLE: cmop->cmo_intrinsic_settle_bal = deal.intrinsic; break;
    case CM_BAL_LATEST: cmop->cmo_intrinsic_cdu_bal = deal.intrinsic; break;
    default: break;
    }
    return deal.intrinsic;
}

double cm_get_deal_intrinsic_origbal(CMO *cmop) { return cmo_calc_bals(cmop, WHAT_INTRINSIC, CM_BAL_ORIG, nullptr, nullptr); }

double cm_get_tr_orig_bal(CMO *cmop, TRANCHE *trp, int skip_creation, int64_t cdu_date, int64_t asof, double *factor_sump)
{
    if (factor_sump) *factor_sump = trp->t_settle_bal;
    const bool class_pseudo = trp->t_kind == TRANCHE_KIND_CLASS_PSEUDO;
    const int kind = trp->t_kind;
    const bool elsewhere = trp->t_same_as_trp != nullptr;
    if (elsewhere || kind == 4 || kind == 14 || kind > 99 || !trp->t_block_list) {
        if (trp->t_origbal > 0.01) return trp->t_origbal;
        return class_pseudo && trp->t_origbal_unshared > 0.01 ? trp->t_origbal_unshared : 0.0;
    }
    /* Without an update month, a call for the base month that checks the
    ** creation months gives the stored tranche values. */
    if (!cdu_date && !skip_creation && asof == cmop->cmo_base_cdu_date) {
        if (trp->t_origbal > 0.01) return trp->t_origbal;
        return class_pseudo && trp->t_origbal_unshared > 0.01 ? trp->t_origbal_unshared : 0.0;
    }
    /* With an update month, a block's balance-ratio record in force at the
    ** month's pay date gives its original balance. */
    const int64_t paydate = cdu_date ? cm_cdu_date_to_deal_paydate(cmop, cdu_date) : 0;
    double u = 0, ws = 0, f = 0;
    for (const BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
        BLOCK *bp = entry_block(cmop, ep);
        if (!bp) continue;
        if (bp->pb_notional_if_no_bal && trp->t_notional_type == TRANCHE_NOTIONAL_PART) continue;
        double ob = cmo_get_blk_orig_bal(cmop, bp, 0, skip_creation, asof);
        if (paydate)
            if (const PBBR *rp = cm_get_pbbrp(cmop, bp, paydate)) ob = rp->pbbr_balance;
        const double s = ep->trblk_prin_share;
        u += ob;
        ws += ob * s;
        f += ob * s * bp->pb_base_factor;
    }
    if (factor_sump) *factor_sump = f;
    if (ws > 0.01) return ws;
    return class_pseudo && u > 0.01 ? u : 0.0;
}

void cm_reset_pre_creation_trblk_factors(CMO *cmop, BLOCK *bp, int period)
{
    if (bp->pb_creation_date <= 0) return;
    if (cm_cdu_date_to_curper(cmop, month_of(bp->pb_creation_date) * 100 + 1) <= period) return;
    bp->pb_base_factor = bp->pb_cdu_factor = bp->pb_cdi_factor = 0.0;
}
