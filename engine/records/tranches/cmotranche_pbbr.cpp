/*
** Scheduled original-balance reductions of blocks (ORIGBAL_REDUCED_TO,
** ORIGBAL_CHANGED_TO): the keyword reader, the entry in force at a date,
** taking up an update month, the tranche views of a block's list; and the
** small tranche and block helpers the readers share.
*/
#include <cstring>

#include "engine/records/cmobts.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/blocks/cmopars2_int.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_vect.h"
#include "sys/compdate.h"

using namespace cmopars2;

namespace {

// The position of the word is stored in pbbr_when, so the order must stay that of the enum below.
const char *const origbal_change_when_list[] = {"BEFORE_PMT", "AFTER_PMT", nullptr};
enum { PBBR_BEFORE_PMT = 0, PBBR_AFTER_PMT = 1 };

/* The mark of a reported value not given. */
constexpr double kNotReported = 8888888.0;

/* A block entry's block: the cached one, else the block of its number. */
BLOCK *entry_block(CMO *cmop, const BLOCK_REF *ep)
{
    return ep->trblk_blkp ? ep->trblk_blkp : cmo_blockno_p(cmop, ep->trblk_blockno);
}

/* The block of the tranche's first entry, or NULL when it has none. */
BLOCK *first_block(CMO *cmop, const TRANCHE *trp)
{
    // The tranche views work from this one block's schedule; any t_has_pbbr other than 1 counts as
    // having none.
    if (trp->t_has_pbbr != 1 || !trp->t_block_list) return nullptr;
    return entry_block(cmop, trp->t_block_list);
}

// Entries start zeroed: the null link ends the list, and an effect date of 0 means that none was
// given.
PBBR *new_entry(CMO *cmop) { return cmopars_zalloc<PBBR>(cmop); }

} // namespace

/* ---- The keyword reader ---- */

void cm_pars_blk_origbal_reduced_to(CMO *cmop, BLOCK *blkp, int changed)
{
    // Builds a list of an origin entry followed by one entry for each "balance ON date", joined by
    // THEN. With an original balance of 100, "80 ON ... THEN 50 ON ..." gives the factors 1.0, 0.8
    // and 0.5.
    const char *kw = changed ? "ORIGBAL_CHANGED_TO" : "ORIGBAL_REDUCED_TO";
    if (blkp->pb_pbbr_list) {
        if (errlevel(cmop) >= CM_ERRLEVEL_MODERATE)
            graded(cmop, CM_ERRLEVEL_MODERATE,
                   cmopars_fmt("For deal %.200s block %s ORIGBAL_REDUCED_TO/ORIGBAL_CHANGED_TO already defined",
                               dealname(cmop), blkname(cmop, blkp).c_str()));
        // These three point into the list, so they are cleared before it is freed.
        blkp->pb_pbbr_cur = blkp->pb_pbbr_prev = blkp->pb_pbbr_start = nullptr;
        cm_free_pbbr_list(cmop, &blkp->pb_pbbr_list);
    }
    cmopars_skip_space(cmop);
    // ORIGBAL_CHANGED_TO must state its timing word; for ORIGBAL_REDUCED_TO it is optional and
    // BEFORE_PMT is assumed.
    int when = pars_ith_name_from_list2(cmop, origbal_change_when_list, 0, changed ? 1 : 0, 2, -1);
    if (when < 0) when = PBBR_BEFORE_PMT;
    const int64_t next = blkp->pb_stage.stage_next_date;
    if (next == 0) fatal(cmop, cmopars_fmt("NEXT keyword expected before %s", kw));
    PBBR *originp = new_entry(cmop);
    originp->pbbr_balance = blkp->pb_origbal;
    // The origin lies a month before the first pay date. Lookups ahead of the first change then
    // find the unreduced balance, and an AFTER_PMT change on the first pay date itself still
    // passes the test for increasing dates.
    originp->pbbr_date = addmo_yyyymmdd(next, -1);
    originp->pbbr_factor = 1.0;
    originp->pbbr_when = when;
    blkp->pb_pbbr_list = originp;
    // The last two digits of a yyyymmdd number are the day, which every later date in the list
    // must share.
    const int pay_dd = (int)(originp->pbbr_date % 100);
    // The original balance is the divisor of every factor below.
    if (blkp->pb_origbal < 0.0005) fatal(cmop, cmopars_fmt("zero ORIGBAL block can't have %s", kw));
    PBBR *lastp = originp;
    do {
        /* The entry joins the list before its fields are read: a raise in
        ** the middle keeps the entries read so far, owned by the block. */
        PBBR *ep = new_entry(cmop);
        lastp->pbbr_nextp = ep;
        PBBR *prevp = lastp;
        lastp = ep;
        ep->pbbr_when = when;
        ep->pbbr_balance = pars_dbl(cmop);
        cmopars_skip_space(cmop);
        pars_exact_word(cmop, "ON");
        ep->pbbr_date = pars_date_chk_errlevel(cmop, 0);
        if (ep->pbbr_date % 100 != pay_dd)
            fatal(cmop, cmopars_fmt("%s paydate DD must match pay_dd (%d)", kw, pay_dd));
        // A BEFORE_PMT change must come later than the first pay date; an AFTER_PMT change may
        // also fall on it.
        if (ep->pbbr_date <= next) {
            if (when == PBBR_AFTER_PMT && ep->pbbr_date < next)
                fatal(cmop, cmopars_fmt("%s paydates must be no earlier than first paydate (%ld)", kw, (long)next));
            if (when != PBBR_AFTER_PMT)
                fatal(cmop, cmopars_fmt("%s paydates must be later than first paydate (%ld)", kw, (long)next));
        }
        // Strictly rising dates are what let cm_get_pbbrp stop at the first entry that lies too
        // late.
        if (ep->pbbr_date <= prevp->pbbr_date) fatal(cmop, cmopars_fmt("%s paydates must increase", kw));
        cmopars_skip_space(cmop);
        if (!strncmp(cmopars_cursor(cmop), "EFFECT ", 7)) {
            cmopars_cursor(cmop) += 7;
            ep->pbbr_effect_date = pars_date_chk_errlevel(cmop, 0);
        }
        // An equal balance passes. ORIGBAL_CHANGED_TO skips the test, so its balances may also
        // rise.
        if (!changed && ep->pbbr_balance > prevp->pbbr_balance) fatal(cmop, "ORIGBAL_REDUCED_TO balance must decrease");
        // The factor is measured against the original balance, not the entry before: 100, 80, 50
        // gives 0.5 for the last, not 0.625. A balance of 0 gives a factor of 0, which the scaling
        // has to step around.
        ep->pbbr_factor = ep->pbbr_balance / blkp->pb_origbal;
        cmopars_skip_space(cmop);
    } while (pars_maybe_word(cmop, "THEN"));
}

void cm_free_pbbr_list(CMO *cmop, PBBR **listpp)
{
    for (PBBR *p = *listpp; p;) {
        // The link is read before its entry is freed.
        PBBR *nextp = p->pbbr_nextp;
        norvasys_free(p, sizeof(PBBR), cmopars_sysp(cmop), nullptr);
        p = nextp;
    }
    *listpp = nullptr;
}

/* ---- Entries in force ---- */

PBBR *cm_get_pbbrp(CMO *, const BLOCK *blkp, int64_t date)
{
    // Starting at the head means that a date before all entries still yields the origin. The
    // result is NULL only for an empty list, which callers rule out before they use it.
    PBBR *foundp = blkp->pb_pbbr_list;
    for (PBBR *p = foundp; p; p = p->pbbr_nextp)
        if (modiff_yyyymmdd(p->pbbr_date, date) <= 0) foundp = p;
        else break;
    return foundp;
}

// PBBR_APPLY_CURRENT refreshes the current and previous entries at each call; PBBR_APPLY_START
// fixes the starting entry once.
void cm_apply_block_origbal_reduced_to(CMO *cmop, int64_t cdu_date, int flags)
{
    bool dates_known = false;
    int64_t d = 0, p = 0;
    for (BLOCK *blkp = cmop->cmo_first_blkp; blkp; blkp = blkp->pb_next) {
        if (!blkp->pb_pbbr_list) continue;
        if (!dates_known) { /* the deal clock is asked only when some block has a list */
            d = cm_cdu_date_to_deal_paydate(cmop, cdu_date);
            int64_t before = addmo_yyyymmdd(cdu_date, -1);
            // The month before is held at the deal's issue month, so in the issue month itself the
            // previous and current entries are the same.
            if (cmop->cmo_issue_cdu_date > before) before = cmop->cmo_issue_cdu_date;
            p = cm_cdu_date_to_deal_paydate(cmop, before);
            dates_known = true;
        }
        PBBR *ep = cm_get_pbbrp(cmop, blkp, d);
        if (flags & PBBR_APPLY_CURRENT) {
            blkp->pb_pbbr_cur = ep;
            blkp->pb_pbbr_prev = cm_get_pbbrp(cmop, blkp, p);
        }
        // A starting entry already set is kept, so later update months do not move the block's
        // original balance again.
        if ((flags & PBBR_APPLY_START) && !blkp->pb_pbbr_start) {
            blkp->pb_pbbr_start = ep;
            // A starting balance of zero is not copied into pb_origbal; the deal is flagged
            // instead. The factors in the list are left as they are, relative to the balance first
            // read.
            if (ep->pbbr_balance > 0) blkp->pb_origbal = ep->pbbr_balance;
            else cmop->cmo_has_zero_start_reduction = 1;
            cmop->cmo_orig_notional_bits |= 0x02;
        }
    }
}

// Restates an amount from the entry in force to the starting entry: dividing by the first factor
// leads back to the origin, multiplying by the second leads to the start. With factors 0.5 now and
// 0.8 at the start, 50 becomes 50 / 0.5 * 0.8 = 80.
double cm_pbbr_scale_amount(const BLOCK *blkp, double amount, int prev)
{
    if (!blkp->pb_pbbr_list) return amount;
    const PBBR *curp = blkp->pb_pbbr_cur;
    // With AFTER_PMT the month's payment still runs on the earlier balance, so a caller asking for
    // prev gets the previous entry. With BEFORE_PMT the current one serves both.
    const PBBR *byp = prev && curp && curp->pbbr_when == PBBR_AFTER_PMT ? blkp->pb_pbbr_prev : curp;
    // A factor of 0 would divide by zero, so the amount then stays undivided.
    if (byp && byp->pbbr_factor > 0) amount /= byp->pbbr_factor;
    if (blkp->pb_pbbr_start && blkp->pb_pbbr_start->pbbr_balance > 0) amount *= blkp->pb_pbbr_start->pbbr_factor;
    return amount;
}

/* ---- Tranche views ---- */

int cm_tr_reduced_to_zero_curper(CMO *cmop, TRANCHE *trp, int n)
{
    const BLOCK *blkp = first_block(cmop, trp);
    if (!blkp || !blkp->pb_pbbr_list) return 0;
    const PBBR *ep = cm_get_pbbrp(cmop, blkp, cm_curper_to_deal_paydate(cmop, n));
    const PBBR *fp = cm_get_pbbrp(cmop, blkp, cm_curper_to_deal_paydate(cmop, n - 1));
    // True just in the period where the balance falls from above zero to zero; in the periods
    // after it, both entries are zero and the answer is 0.
    return ep->pbbr_balance <= 0 && fp->pbbr_balance > 0 ? 1 : 0;
}

int cm_tr_reduced_to_zero_start(CMO *cmop, TRANCHE *trp)
{
    const BLOCK *blkp = first_block(cmop, trp);
    // Until cm_apply_block_origbal_reduced_to has set a starting entry, the answer is 0.
    return blkp && blkp->pb_pbbr_start && blkp->pb_pbbr_start->pbbr_balance <= 0 ? 1 : 0;
}

double cm_face_to_frac_of_tranche_origbal(CMO *cmop, TRANCHE *trp, double face)
{
    // A tranche that starts at zero is measured against its original balance at issue.
    if (cm_tr_reduced_to_zero_start(cmop, trp)) {
        const double ob =
            cm_get_tr_orig_bal(cmop, trp, 1, cmop->cmo_issue_cdu_date, cmop->cmo_issue_cdu_date, nullptr);
        return ob > 0.01 ? face / ob : 1.0;
    }
    // The original balance comes first and the notional one stands in when it is about zero: a
    // face of 25 on 100 gives 0.25. With neither above 0.01 the face counts as the whole tranche.
    if (trp->t_origbal > 0.01) return face / trp->t_origbal;
    if (trp->t_orig_notional_bal > 0.01) return face / trp->t_orig_notional_bal;
    return 1.0;
}

PBBR *cm_tr_pbbr_list(CMO *cmop, TRANCHE *trp)
{
    // The copy is made once and then handed out again, so the block's list should be complete
    // before the first call.
    if (trp->t_pbbr_list) return trp->t_pbbr_list;
    const BLOCK *blkp = first_block(cmop, trp);
    if (!blkp || !blkp->pb_pbbr_list) return nullptr;
    PBBR **tailp = &trp->t_pbbr_list;
    double first_balance = 0;
    for (const PBBR *sp = blkp->pb_pbbr_list; sp; sp = sp->pbbr_nextp) {
        PBBR *cp = new_entry(cmop);
        cp->pbbr_date = sp->pbbr_date;
        cp->pbbr_effect_date = sp->pbbr_effect_date;
        cp->pbbr_factor = sp->pbbr_factor;
        cp->pbbr_when = sp->pbbr_when;
        *tailp = cp; /* owned by the tranche before anything below may raise */
        tailp = &cp->pbbr_nextp;
        if (sp == blkp->pb_pbbr_list) {
            // The date comes from the block's entry, since the copy's own dates are zeroed just
            // below to mark it as the origin.
            const int64_t cdu = cm_deal_paydate_to_cdu_date(cmop, sp->pbbr_date);
            first_balance = cm_get_tr_orig_bal(cmop, trp, 1, cdu, cdu, nullptr);
            cp->pbbr_balance = first_balance;
            cp->pbbr_date = cp->pbbr_effect_date = 0;
        } else {
            // The block's factor is applied to the tranche's own balance: 200 at the origin and a
            // factor of 0.8 give 160.
            cp->pbbr_balance = first_balance * sp->pbbr_factor;
        }
    }
    return trp->t_pbbr_list;
}

/* ---- Small helpers ---- */

void cm_reset_t_reported(CMO *, TRANCHE *trp)
{
    // The slots below TREP_PAYMENT_DATE get the not-reported mark; the date slot is set to 0
    // instead.
    for (int i = 0; i < TREP_PAYMENT_DATE; i++) trp->t_reported[i] = kNotReported;
    trp->t_reported[TREP_PAYMENT_DATE] = 0;
}

void cm_tranche_initial_values(CMO *cmop, TRANCHE *trp)
{
    // Index numbers begin at 0, so "none" has to be negative.
    trp->t_disc_margin_indexno = -1;
    trp->t_issue_price = -1.0;
    trp->t_issue_yield = T_ISSUE_YIELD_NOT_GIVEN;
    trp->t_collar_lo = trp->t_collar_hi = trp->t_alt_collar_lo = trp->t_alt_collar_hi = 8888888.0;
    trp->t_alt_collar_units = PREPAY_UNIT_PSA;
    cm_reset_t_reported(cmop, trp);
    // The previous values are copied after the reset, so both sets start out as not reported.
    memcpy(trp->t_prev_reported, trp->t_reported, sizeof trp->t_prev_reported);
}

// Folds one block at a time into the tranche's type, starting from UNKNOWN. A notional block
// followed by an ordinary one goes from ALL to PART, and PART is final. A block with just the
// coupon-balance kind makes the tranche PART even when it stands alone.
void update_tranche_notional_type_from_block(TRANCHE *trp, const BLOCK *blkp, const BLOCK_REF *ep)
{
    const bool notional = blkp->pb_notional_kind != 0;
    const bool coupon_bal = blkp->pb_coupon_bal_notional_kind != 0;
    switch (trp->t_notional_type) {
    case TRANCHE_NOTIONAL_UNKNOWN:
        trp->t_notional_type = notional ? TRANCHE_NOTIONAL_ALL : coupon_bal ? TRANCHE_NOTIONAL_PART : TRANCHE_NOTIONAL_NONE;
        break;
    case TRANCHE_NOTIONAL_ALL:
        if (!notional) trp->t_notional_type = TRANCHE_NOTIONAL_PART;
        break;
    case TRANCHE_NOTIONAL_NONE:
        if (notional || coupon_bal) trp->t_notional_type = TRANCHE_NOTIONAL_PART;
        break;
    default: break;
    }
    // The flag is cleared here and not set again, so one entry with a real principal share is
    // enough; mark_tranche sets it to 1 before the first block.
    if (ep->trblk_prin_share > 1e-5) trp->t_no_principal = 0;
}

double cm_xrsbal_from_blks(CMO *cmop, const XRS *xrsp)
{
    // Adds up current balances, original times factor, so 1000 at 0.25 adds 250. Blocks linked to
    // several structures are left out. pb_counts_for_support is set in mark_tranche, so the sum
    // has its meaning after that pass.
    double sum = 0.0;
    for (const BLOCK *blkp = cmop->cmo_first_blkp; blkp; blkp = blkp->pb_next)
        if (blkp->pb_n_xrsp == 1 && blkp->pb_xrsp_list[0] == xrsp && blkp->pb_counts_for_support &&
            !blkp->pb_notional_kind)
            sum += blkp->pb_origbal * blkp->pb_factor;
    return sum;
}

void cm_add_unique_string_to_vector(CMO *cmop, char ***vectp, int32_t *countp, const char *text, int grow)
{
    for (int i = 0; i < *countp; i++)
        if (!strcmp((*vectp)[i], text)) return;
    NORVASYS *sysp = cmop ? cmopars_sysp(cmop) : nullptr;
    /* The room first: a copy is never left without its slot. */
    char **grown = (char **)norvasys_extend_vect_loc((void **)vectp, *countp, *countp + 1, sizeof(char *),
                                                     grow > 0 ? grow : 1, sysp, nullptr);
    if (!grown) return; /* out of memory, reported by the allocator */
    *vectp = grown;
    (*vectp)[*countp] = norvasys_cpymalloc(text, sysp, nullptr);
    // The count rises last, so it covers no slot that has not been filled.
    ++*countp;
}
