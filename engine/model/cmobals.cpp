/*
** The deal's balances at a date: block and tranche original balances as of
** an update month, settlement, latest-update and current balances, the
** tranche factor and a collateral group's original balance.
**
** Built this far: the reader keeps one factor per block (the one it read
** last, pb_factor), which is the base, latest and settlement factor of a
** deal whose base month is its latest update; blocks without ORIGBAL_REDUCED_TO
** or balance-ratio records; groups without subgroups or collateral
** pseudo tranches. Intrinsic totals (what bits 16 and 32), issued original
** balances (kind 32), tranches of other deals (kind 8) and the rest raise
** "<function>: not yet supported".
*/
#include <cstdint>

#include "engine/model/cmobals.h"
#include "engine/model/cmoshare.h"
#include "engine/parse/cmobts.h"
#include "engine/parse/cmodefine.h"
#include "engine/parse/cmoexpense.h"
#include "engine/parse/cmogroup.h"
#include "engine/parse/cmoinfo.h"
#include "engine/parse/cmoloandate.h"
#include "engine/parse/cmorecords.h"
#include "engine/parse/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"

namespace {

constexpr double kTiny = 0.0005;

/* What cmo_calc_bals computes. */
enum { WHAT_TRANCHES = 2, WHAT_DEAL = 8, WHAT_INTRINSIC = 16, WHAT_INTRINSIC_PARSED = 32 };
/* Which balance. */
enum { KIND_ORIG = 1, KIND_SETTLE = 2, KIND_LATEST = 4, KIND_CURRENT = 16, KIND_ISSUED = 32 };

/* Tranche kinds outside the balance totals: collateral, hedge, expense and
** subset-strip pseudo tranches. */
bool skipped_kind(int kind) { return kind == 14 || kind >= 100 || (kind >= 4 && kind <= 7) || kind == 10 || kind == 11; }

BLOCK *entry_block(CMO *cmop, const TR_BLKENTRY *ep)
{
    return ep->trblk_blkp ? ep->trblk_blkp : cmo_blockno_p(cmop, ep->trblk_blockno);
}

/* The balance of a block at a factor: the factor alone for a block without
** an original balance (a notional block keeps its balance in the factor). */
double at_factor(const BLOCK *bp, double factor) { return bp->pb_origbal < kTiny ? factor : bp->pb_origbal * factor; }

bool contributes_to_dealbal(const TRANCHE *trp, const BLOCK *bp)
{
    if (trp->t_kind != TRANCHE_KIND_ORDINARY && trp->t_kind != TRANCHE_KIND_EXCHANGE) return false;
    return bp->pb_notional_kind == 0; /* notional blocks count only when the deal says so */
}

struct Sums {
    double total = 0, latest = 0;
};

} // namespace

double cmo_get_blk_orig_bal(CMO *cmop, BLOCK *bp, int ratio, int skip_creation, int64_t asof)
{
    if (ratio) cm_not_yet_supported(cmop, "cmo_get_blk_orig_bal", "reduced original balances");
    if (!skip_creation && bp->pb_creation_date > 0 && asof > 0 && bp->pb_creation_date / 100 > asof / 100) return 0.0;
    return bp->pb_origbal;
}

void cm_calc_tranche_py_factor(CMO *cmop, TRANCHE *trp)
{
    if (trp->t_origbal >= kTiny) trp->t_factor = trp->t_bal / trp->t_origbal;
    else if (trp->t_origbal_unshared >= kTiny) trp->t_factor = trp->t_bal / trp->t_origbal_unshared;
    else trp->t_factor = 0.0;
    if (cmop->cmo_current_cdu_date == cmop->cmo_latest_cdu_date) trp->t_latest_factor = trp->t_factor;
}

void cmo_calc_bals(CMO *cmop, int what, int kind, double *flagsp, double *sumsp)
{
    (void)flagsp;
    (void)sumsp;
    if (what & (WHAT_INTRINSIC | WHAT_INTRINSIC_PARSED)) cm_not_yet_supported(cmop, "cmo_calc_bals", "intrinsic balances");
    if (kind != KIND_ORIG && kind != KIND_SETTLE && kind != KIND_LATEST && kind != KIND_CURRENT)
        cm_not_yet_supported(cmop, "cmo_calc_bals", "this balance kind");
    Sums deal;
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next) {
        if (skipped_kind(trp->t_kind)) continue;
        if (trp->t_kind == TRANCHE_KIND_SYMVAR) {
            if (what & WHAT_TRANCHES) cm_not_yet_supported(cmop, "cmo_calc_bals", "tranches of other deals");
            continue;
        }
        double u = 0, ws = 0;
        for (const TR_BLKENTRY *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
            BLOCK *bp = entry_block(cmop, ep);
            if (!bp) continue;
            const double s = ep->trblk_prin_share;
            double v = 0, l = 0;
            switch (kind) {
            case KIND_ORIG:
                v = cmo_get_blk_orig_bal(cmop, bp, 0, 0, cmop->cmo_base_cdu_date);
                l = cmo_get_blk_orig_bal(cmop, bp, 0, 0, cmop->cmo_latest_cdu_date) * s;
                break;
            case KIND_SETTLE:
            case KIND_LATEST:
                v = at_factor(bp, bp->pb_factor);
                break;
            default:
                v = bp->pb_balance;
                break;
            }
            const double w = v * s;
            if (what & WHAT_TRANCHES) {
                u += v;
                ws += w;
            }
            if ((what & WHAT_DEAL) && contributes_to_dealbal(trp, bp) &&
                !(kind == KIND_ORIG && (bp->pb_flags & BLOCK_FLAG_CREATED_LATE))) {
                deal.total += w;
                if (kind == KIND_ORIG) deal.latest += l;
            }
        }
        if (!(what & WHAT_TRANCHES)) continue;
        const double choice = trp->t_kind == TRANCHE_KIND_CLASS_PSEUDO ? u : ws;
        switch (kind) {
        case KIND_ORIG:
            trp->t_origbal = ws;
            trp->t_origbal_unshared = u;
            break;
        case KIND_SETTLE:
            trp->t_settle_bal = choice;
            cm_calc_tranche_py_factor(cmop, trp);
            break;
        case KIND_LATEST:
            trp->t_bal = trp->t_latest_bal = choice;
            break;
        default:
            trp->t_bal = choice;
            cm_calc_tranche_py_factor(cmop, trp);
            break;
        }
    }
    if (!(what & WHAT_DEAL)) return;
    switch (kind) {
    case KIND_ORIG:
        cmop->cmo_deal_origbal = deal.total;
        cmop->cmo_deal_origbal_latest = deal.latest;
        break;
    case KIND_SETTLE: cmop->cmo_deal_settle_bal = deal.total; break;
    case KIND_LATEST: cmop->cmo_deal_cdu_bal = deal.total; break;
    default: cmop->cmo_deal_bal = deal.total; break;
    }
}

double cm_get_tr_orig_bal(CMO *cmop, TRANCHE *trp, int skip_creation, int64_t cdu_date, int64_t asof, int)
{
    const bool class_pseudo = trp->t_kind == TRANCHE_KIND_CLASS_PSEUDO;
    const int kind = trp->t_kind;
    if (kind == 4 || kind == 14 || kind > 99 || !trp->t_block_list) {
        if (trp->t_origbal > 0.01) return trp->t_origbal;
        return class_pseudo && trp->t_origbal_unshared > 0.01 ? trp->t_origbal_unshared : 0.0;
    }
    /* With an update month, a block's balance-ratio record in force at the
    ** month's pay date gives its original balance. */
    const int64_t paydate = cdu_date ? cm_cdu_date_to_deal_paydate(cmop, cdu_date) : 0;
    double u = 0, ws = 0;
    for (const TR_BLKENTRY *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
        BLOCK *bp = entry_block(cmop, ep);
        if (!bp) continue;
        double ob = cmo_get_blk_orig_bal(cmop, bp, 0, skip_creation, asof);
        if (paydate)
            if (const PBBR *rp = cm_get_pbbrp(cmop, bp, paydate)) ob = rp->pbbr_balance;
        u += ob;
        ws += ob * ep->trblk_prin_share;
    }
    if (ws > 0.01) return ws;
    return class_pseudo && u > 0.01 ? u : 0.0;
}

double cm_coll_orig_bal(CMO *cmop, int groupno)
{
    GROUP *gp = cm_groupp_or_die(cmop, groupno);
    if (!gp) return 0.0;
    /* ORIG_COLL_BAL, given by its standardized variable. */
    if (gp->group_orig_coll_bal > 0) return gp->group_orig_coll_bal;
    if (cmop->cmo_make_collat_tranche) cm_not_yet_supported(cmop, "cm_coll_orig_bal", "collateral pseudo tranches");
    if (gp->group_is_pseudo == 7) cm_not_yet_supported(cmop, "cm_coll_orig_bal", "HMBS groups");
    if (groupno > 0 && gp->group_nsubgroups > 0) cm_not_yet_supported(cmop, "cm_coll_orig_bal", "groups of subgroups");
    /* The original balance of the group's blocks. */
    double sum = 0;
    for (const BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next) {
        if (!bp->pb_trp || (groupno > 0 && bp->pb_groupno != groupno)) continue;
        if (bp->pb_trp->t_pbbr_list) cm_not_yet_supported(cmop, "cm_coll_orig_bal", "reduced original balances");
        sum += bp->pb_origbal;
    }
    return sum;
}

void cmo_validate_standardvar_orig_coll_bal(CMO *cmop, DEFINEVAR *, int)
{
    cm_not_yet_supported(cmop, "cmo_validate_standardvar_orig_coll_bal");
}
