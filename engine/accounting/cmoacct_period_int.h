/*
** The period accounting's internal helpers, shared by its source files.
*/
#ifndef CMOACCT_PERIOD_INT_H
#define CMOACCT_PERIOD_INT_H

#include "engine/records/tranches/cmotranche.h"
#include "engine/lang/cmopars.h"
#include "engine/runtime/cmoutil.h"

/* The block of a tranche's entry, looked up once and kept in the entry. */
inline BLOCK *acct_entry_block(CMO *cmop, BLOCK_REF *ep)
{
    if (!ep->trblk_blkp) ep->trblk_blkp = cmo_blockno_p(cmop, ep->trblk_blockno);
    return ep->trblk_blkp;
}

/* A block of the tranche whose balance counts in the deal balance (and,
** when it takes no support, in its NO_SUPPORT_BALANCE part): ordinary and
** exchange tranches, neither notional nor outside of the deal. */
inline bool acct_block_in_dealbal(const TRANCHE *trp, const BLOCK *bp)
{
    return (trp->t_kind == TRANCHE_KIND_ORDINARY || trp->t_kind == TRANCHE_KIND_EXCHANGE) && !bp->pb_notional_kind &&
           !bp->pb_outside_of_deal;
}

/* Collateral pseudo tranches: kinds 4, 14 and above 99. */
inline bool acct_collat_kind(int kind) { return kind == TRANCHE_KIND_COLLAT || kind == TRANCHE_KIND_XRS_COLLAT || kind > 99; }

/* Asset-typed deals: the first line declares asset types (ASSET_TYPE) or
** the AGENCY_CREDIT category. */
inline bool acct_asset_typed(const CMO *cmop) { return cmop->cmo_asset_types_declared || cmop->cmo_category == 8; }

/* The block's INTPAY_WHEN formula at period p asks for interest (a value
** above 1e-5). It is a formula of the deal, not of a loan: no pool is
** current while it runs (the collateral pass leaves its last pool there for
** its messages, and loan symbols such as CURMONTH would read it). */
inline bool cm_intpay_when_asks(CMO *cmop, BLOCK *blkp, int p)
{
    struct Pool {
        CMO *c;
        void *pip;
        ~Pool() { c->cmo_cur_pip = pip; }
    } pool{cmop, cmop->cmo_cur_pip};
    cmop->cmo_cur_pip = nullptr;
    return cm_force_curper_eval_expr(cmop, p, blkp->pb_intpay_when_exprp) > 1e-5;
}

/* The amounts of a claim bucket by their place in the claim record: 0 the
** old deferred claim and 1 the deferred-claim interest (the bucket's two
** accumulated claims, read from the update file and set by the payment
** rules through CREDIT_ENHANCEMENT(.., "DEFERCLAIM_OLD"/"DEFERCLAIM_INT",
** ..); the unset 1e-20 counts as none), 2 the new deferred claim the rules
** booked (NEWCLAIM draws), 3 the current deferred-claim interest, which no
** step of the run computes, 4 and 5 what the rules drew against the old
** claim and against the claim interest (DEFERCLAIM_OLD and DEFERCLAIM_INT
** draws). The running amounts count from the start of the run. */
inline double acct_claim_amount(const CLAIM_BUCKET *cbtp, int k)
{
    constexpr double kNotGiven = 1e-20;
    switch (k) {
    case 0: return cbtp->cbt_accum_deferclaim == kNotGiven ? 0.0 : cbtp->cbt_accum_deferclaim;
    case 1: return cbtp->cbt_accum_deferclaim_int == kNotGiven ? 0.0 : cbtp->cbt_accum_deferclaim_int;
    case 2: return cbtp->cbt_unlimited_drawn;
    case 4: return cbtp->cbt_limit_drawn[0];
    case 5: return cbtp->cbt_limit_drawn[1];
    default: return 0.0;
    }
}

/* The settlement figures the clock's doors reach (engine/clock/cmosettle_hooks.h);
** cmosettle_accr.cpp registers them. */
namespace cmosettle {
int parse_next_cdu_file(CMO *cmop);                         /* cmoclock_hist.cpp */
void calc_block_settle_bal(CMO *cmop, BLOCK *bp, int kind); /* cmosettle_bal.cpp */
void calc_block_accr_int(CMO *cmop, BLOCK *blkp);           /* cmosettle_accr.cpp */
void recalc_coupons_info(CMO *cmop, int mode);              /* cmosettle_accr.cpp */
} // namespace cmosettle

#endif
