/*
** Collateral transactions: finding an asset by its CDX key, the CHANGE
** swap, the balances and cash of a transaction, and the undo of the newest
** transaction.
*/
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/reftab/cmodates_deal.h"
#include "engine/collat/cmocdx.h"
#include "engine/collat/cmocdx_int.h"
#include "engine/collat/cmocollat_proj_hooks.h"
#include "engine/collat/cmocollat.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/load/cmodealref.h"
#include "engine/load/cmodomain.h"
#include "engine/load/cmorecords.h"
#include "engine/clock/cmosettle.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoutil.h"
#include "sys/compdate.h"
#include "engine/runtime/cmorelease_hooks.h"

namespace {

// The throw keeps the noreturn promise to the language, so callers use the values they have just
// tested without a second check after a failed lookup.
[[noreturn]] void fatal(CMO *cmop, const std::string &msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
    throw norva::CmoJump{}; /* cm_errdie does not return at the fatal level */
}

/* The key of a transaction's asset: its identifier, with its tranche name
** when the LOAN_ID was qualified. */
std::string asset_key(const CDX_TRANSACT *trp, const char *pnum, const char *trname)
{
    // A null identifier gives an empty key. With identifier ABC, tranche A2 and a qualified
    // LOAN_ID the key is "ABC::TR=A2", the form that cmo_find_in_collat_list splits again.
    std::string key = pnum ? pnum : "";
    if (trp->ctr_qualified_id && trname && *trname) key += std::string("::TR=") + trname;
    return key;
}

// Valid numbers run from 0 to cmo_max_groupno inclusive. The result is null outside that range,
// without a group table, or when the table entry itself is null, so callers must test it.
GROUP *group_of(CMO *cmop, int groupno)
{
    if (groupno < 0 || groupno > cmop->cmo_max_groupno || !cmop->cmo_vgroupp) return nullptr;
    return cmop->cmo_vgroupp[groupno];
}

const char *group_name(const GROUP *gp) { return cm_longname(gp->group_name); }

// The split of the CASH balance into an interest and a principal fraction. With make false a
// missing record stays missing and the caller supplies the defaults; with make true it is created
// as all principal. Null is still possible when the asset has no pi_servp.
PI_CASH_SUBACCT *cash_fracs(CMO *cmop, POOL_INFO *cashp, bool make)
{
    CMO_PISERV_INFO *sp = cashp->pi_servp;
    if (!sp) return nullptr;
    if (!sp->cmpiserv_cash_subacct && make) {
        auto *f = (PI_CASH_SUBACCT *)norvasys_sizemalloc_exact(sizeof(PI_CASH_SUBACCT), &cmop->cmo_sys, nullptr);
        f->subacct_int_frac = 0.0;
        f->subacct_princ_frac = 1.0;
        sp->cmpiserv_cash_subacct = f;
    }
    return (PI_CASH_SUBACCT *)sp->cmpiserv_cash_subacct;
}

// Replaces the day of a YYYYMMDD date: with cmo_latest_coll_paydate 20240315 and cmo_coll_day 25,
// the division drops the 15 and the result is 20240325.
int64_t d0_of(const CMO *cmop) { return cmop->cmo_latest_coll_paydate / 100 * 100 + cmop->cmo_coll_day; }

/* The last payment date of the asset on or before the date. */
int64_t last_paydate(CMO *cmop, POOL_INFO *pip, int64_t date)
{
    int16_t place = 0, count = 0;
    int freq = cmo_pi_to_freq(cmop, pip, pip->pi_wala_issue, &place, &count);
    if (freq <= 0) freq = 12;
    // Months between payments: 4 payments a year give 3. A frequency above 12 would divide to 0
    // and the loops below would not move, hence the floor of 1.
    const int interval = std::max(1, 12 / freq);
    int periods = count ? count : 1;
    int64_t next = addmo_yyyymmdd_valid(d0_of(cmop), periods);
    // The asset's own pay day, when set, replaces the deal's collection day but keeps the month
    // and year.
    if (pip->pi_loanattrp && pip->pi_loanattrp->loanattr_pay_day > 0)
        next = next / 100 * 100 + pip->pi_loanattrp->loanattr_pay_day;
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    // Business-day adjustment applies to the compared date only. The stepping goes on from the
    // unadjusted date in next, so shifts do not build up from one period to the next.
    auto adjust = [&](int64_t d) {
        if (sp && sp->cmpiserv_bday_pay) return cmo_adjust_bday(cmop, d, sp->cmpiserv_bday_pay, nullptr, nullptr, nullptr);
        return d;
    };
    int64_t l = adjust(next);
    // First back to a payment on or before the date, then forward while the following payment
    // still is. Monthly from 20240425 with date 20240410, and no adjustment: one step back gives
    // 20240325, and the forward loop stops at once because 20240425 is later. The guards bound
    // both loops.
    for (int guard = 0; l > date && guard < 2400; guard++) {
        next = addmo_yyyymmdd_valid(next, -interval);
        l = adjust(next);
    }
    for (int guard = 0; guard < 2400; guard++) {
        const int64_t step = adjust(addmo_yyyymmdd_valid(next, interval));
        if (step > date) break;
        next = addmo_yyyymmdd_valid(next, interval);
        l = step;
    }
    return l;
}

// The value -1e20 marks a rate not evaluated yet. The result is stored in the asset's field, so
// the expression runs once and later calls return the stored rate; without an expression the rate
// becomes 0.
double evaluated_rate(CMO *cmop, POOL_INFO *pip, double *fieldp, EXPR exprp)
{
    if (*fieldp == -1e20) *fieldp = exprp ? cm_eval_pool_expr_collatper(cmop, pip, nullptr, exprp, 0) : 0.0;
    return *fieldp;
}

/* The accrued-interest cash of an asset that no child deal backs. */
double plain_accrued_int(CMO *cmop, CDX_TRANSACT *trp, double f, int s)
{
    POOL_INFO *pip = trp->ctr_pip;
    CMO_PISERV_INFO *sp = pip->pi_servp;
    const double coupon = evaluated_rate(cmop, pip, &pip->pi_coupon, sp ? sp->piserv_expr_grossrate : nullptr);
    const double servfee = evaluated_rate(cmop, pip, &pip->pi_servfee, sp ? sp->cmpiserv_expr_servfee : nullptr);
    const int64_t l = last_paydate(cmop, pip, trp->ctr_date);
    if (pip->pi_wala_issue == PI_NOT_SET_INT) pip->pi_wala_issue = 0;
    const int days = cm_daycount(nullptr, sp ? sp->cmpiserv_daycountp : nullptr, pip->pi_wala_issue, trp->ctr_date, l);
    // A trade on the payment date itself has no days to accrue, so no interest changes hands.
    if (days <= 0) return 0.0;
    const double frac = cm_collat_proj_rate_fracper(cmop, trp->ctr_date, pip->pi_wala_issue, nullptr, nullptr, 0, days,
                                                    coupon + servfee, 1.0 / 1200.0, -1.0, 0, nullptr, nullptr);
    // Sign as seen by the CASH asset: a purchase (s = 1) pays accrued interest and gives a
    // negative amount, a sale (s = -1) receives it.
    return -(frac * f * s);
}

/* The accrued-interest cash of an asset that a child deal's tranche backs:
** the accrued interest of the tranche's first block with the child settled
** on the transaction date, scaled from the block's balance to the face
** traded (f, the amount at the asset's factor), as for any other asset:
** the asset's original face would count interest on balance already paid
** down, and on all of it for a part sale. The child's settlement is put
** back afterwards. 1 with a message when the date lies beyond the accrual
** period the child's update gives. */
int child_accrued_int(CMO *cmop, CDX_TRANSACT *trp, double f, int s, double *accruedp, char *msg, int msg_size)
{
    POOL_INFO *pip = trp->ctr_pip;
    CMO *childp = pip->pi_cmop;
    const char *trname = cm_backing_trname(pip);
    BLOCK *bp = cmo_child_trname_to_first_blkp(cmop, childp, trname, 1);
    // Without a block *accruedp is left as the caller set it, which is 0 in cm_transact_calc, and
    // the transaction goes on.
    if (!bp) return 0;
    const int64_t settle = childp->cmo_settle_date, requested = childp->cmo_requested_settle_date;
    // Taken before the child is resettled, because cm_reset_settle_info may move the block's
    // accrual start; the check below compares the two.
    const int64_t accr_before = bp->pb_accr_start_date;
    // Handed to cm_run_trapped and also called after it. It only writes back saved values and
    // resets, so a second run ends in the same state.
    auto put_back = [&] {
        childp->cmo_settle_date = settle;
        childp->cmo_requested_settle_date = requested;
        cm_reset_settle_info(childp);
    };
    int r = 0;
    cm_run_trapped(
        cmop,
        [&] {
            // The dates must be in place before the reset, and the reset must come before the
            // accrued interest is calculated, since the block's figures follow the child's
            // settlement.
            childp->cmo_settle_date = trp->ctr_date;
            childp->cmo_requested_settle_date = 0;
            cm_reset_settle_info(childp);
            if (bp->pb_accr_start_date > accr_before && cmop->cmo_itset_future_mode != 1) {
                // The latest update is printed as four digits, year and month: 20240315 / 100 %
                // 10000 gives 2403.
                snprintf(msg, (size_t)msg_size,
                         "For Re-remic (deal %.200s tranche %s) Transaction DATE(%ld) must be within the accrual period "
                         "starting at(%ld) as required by parent deal (%s) latest update(%04d).",
                         pip->pi_pnum, trname ? trname : "", (long)trp->ctr_date, (long)accr_before,
                         cmop->cmo_dealname ? cmop->cmo_dealname : "", (int)(cmop->cmo_latest_cdu_date / 100 % 10000));
                r = 1;
                return;
            }
            cm_calc_block_accr_int(childp, bp);
            double a = bp->pb_accrued_int;
            // Example: accrued interest 3000 on a block balance of 1000000 and a traded f of
            // 500000 give 1500, stored as -1500 for a purchase. A balance under about one cent is
            // not divided by, and the interest is then taken unscaled.
            if (bp->pb_balance >= 0.009999999999) a *= f / bp->pb_balance;
            *accruedp = -s * a;
        },
        put_back);
    put_back();
    return r;
}

} // namespace

// Built from whatever ctr_pip points to at the moment, which a CHANGE swaps, so take the key
// before the swap if the earlier asset is meant. ctr_pip must not be null.
std::string cdx_asset_key(const CDX_TRANSACT *trp) { return asset_key(trp, trp->ctr_pip->pi_pnum, trp->ctr_pip->pi_type); }

// Returns the first match in list order. Both results are null when nothing matches, and *prevpp
// alone is null when the match heads the list. With strict set, conflicts in the key or with a
// dependent swap are fatal, but a plain miss is still left to the caller.
void cmo_find_in_collat_list(CMO *cmop, const char *key, int n, POOL_INFO **vpips, int strict, POOL_INFO **prevpp,
                             POOL_INFO **foundpp, double amount)
{
    *prevpp = nullptr;
    *foundpp = nullptr;
    /* 1: the identifier and its qualifiers. */
    const std::string k = key ? key : "";
    const size_t cut = k.find("::");
    const std::string id = k.substr(0, cut);
    std::string trname;
    long seqno = 0;
    // Example: "ABC::TR=A2::SEQNO=3" leaves id ABC, then sets trname to A2 and seqno to 3. Other
    // qualifiers are skipped, and a key without "::" never enters the loop.
    for (size_t at = cut; at != std::string::npos;) {
        const size_t next = k.find("::", at + 2);
        const std::string part = k.substr(at, next == std::string::npos ? std::string::npos : next - at);
        if (part.rfind("::TR=", 0) == 0) trname = part.substr(5);
        else if (part.rfind("::SEQNO=", 0) == 0) seqno = std::strtol(part.c_str() + 8, nullptr, 10);
        at = next;
    }
    /* 2 */
    if (strict && seqno > n)
        fatal(cmop, cmopars_fmt("QELM_APPLY_COLLAT_TRANSACT_SET: unable to perform transaction - asset %s has SEQNO "
                                "beyond the collateral list of %d.",
                                id.c_str(), n));
    /* 3 */
    POOL_INFO *prevp = nullptr, *foundp = nullptr;
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; prevp = pip, pip = pip->pi_nextp) {
        if (id != pip->pi_pnum) continue;
        // SEQNO counts from 1, so SEQNO=3 must be the very asset in vpips[2], which tells apart
        // assets with the same identifier. Without vpips the number is ignored and the tranche
        // test below decides.
        if (seqno > 0 && vpips) {
            if (seqno <= n && vpips[seqno - 1] == pip) { foundp = pip; break; }
            continue;
        }
        // The tranche name is compared for REMIC assets only; another asset with the right
        // identifier matches whatever name the key gives.
        if (trname.empty() || pip->pi_category != PI_CATEGORY_REMIC || trname == pip->pi_type) {
            foundp = pip;
            break;
        }
    }
    if (!foundp) return;
    *prevpp = prevp;
    *foundpp = foundp;
    /* 4 */
    if (!strict) return;
    // The search by SEQNO skips the tranche test, so a key that carries both qualifiers is checked
    // for agreement here.
    if (seqno > 0 && !trname.empty() && foundp->pi_category == PI_CATEGORY_REMIC && trname != foundp->pi_type)
        fatal(cmop, cmopars_fmt("QELM_APPLY_COLLAT_TRANSACT_SET: unable to perform transaction - asset %s has SEQNO "
                                "not corresponding to tranche ID.",
                                id.c_str()));
    // A positive amount below the original balance leaves the asset in the list, so swaps that
    // refer to it keep a listed reference. CDX_AMOUNT_ALL is negative and therefore goes on to the
    // swap check.
    if (amount > 1e-20 && amount < foundp->pi_origbal) return;
    for (POOL_INFO *pip = foundp->pi_nextp; pip; pip = pip->pi_nextp)
        if (pip->pi_category == PI_CATEGORY_SWAP && pip->pi_servp && pip->pi_servp->cmpiserv_ref_pip == foundp)
            fatal(cmop, cmopars_fmt("QELM_APPLY_COLLAT_TRANSACT_SET: unable to perform transaction - asset %s is "
                                    "referenced in another asset %s.  Such synthetic asset should be sold in pair, %s "
                                    "first ",
                                    id.c_str(), pip->pi_pnum, pip->pi_pnum));
}

// The same call serves apply and undo: the asset in ctr_pip goes into the list and the one it
// displaces goes into ctr_pip. A second call thus reverses the first.
void cm_replace_pip_by_transact(CMO *cmop, CDX_TRANSACT *trp, const char *fname)
{
    POOL_INFO *newp = trp->ctr_pip, *prevp = nullptr, *oldp = nullptr;
    // CASH is located through its group's element instead of by identifier, and the element must
    // be pointed at the new asset along with the list.
    if (newp->pi_agency == PI_AGENCY_CASH) {
        GROUP *gp = group_of(cmop, newp->pi_groupno);
        if (!gp || !gp->group_cash || !gp->group_cash->gcash_pip)
            fatal(cmop, cmopars_fmt(" CASH collateral element for %s is not set ", gp ? group_name(gp) : ""));
        oldp = gp->group_cash->gcash_pip;
        for (POOL_INFO *pip = cmop->cmo_mpip; pip && pip != oldp; pip = pip->pi_nextp) prevp = pip;
        gp->group_cash->gcash_pip = newp;
        // The new CASH description starts with no accumulated days x balance and no initial
        // proceeds. The old figures are not kept in the transaction, and cdx_undo_list_change
        // refuses to undo a CHANGE of CASH.
        gp->group_cash->gcash_days_bal = 0.0;
        gp->group_cash->gcash_other_bal = 0.0;
        gp->group_init_proceeds = gp->group_init_int_proceeds = gp->group_init_princ_proceeds = 0.0;
    } else {
        cmo_find_in_collat_list(cmop, cdx_asset_key(trp).c_str(), 0, nullptr, 0, &prevp, &oldp, 0.0);
    }
    if (!oldp) {
        if (fname)
            fatal(cmop, cmopars_fmt("QELM_APPLY_COLLAT_TRANSACT_SET: for CHANGE transaction from transaction set #%d "
                                    "(%s) - asset %s is not found in collat list ",
                                    trp->ctr_setno, fname, newp->pi_pnum));
        fatal(cmop, cmopars_fmt("QELM_APPLY_COLLAT_TRANSACT_SET: internal error - could not UNDO CHANGE transaction "
                                "from transaction set #%d  - asset %s is not found in collat list ",
                                trp->ctr_setno, newp->pi_pnum));
    }
    /* 3: the new description takes the old one's place. */
    cdx_set_text(cmop, &trp->ctr_prev_id, prevp ? prevp->pi_pnum : nullptr);
    cdx_set_text(cmop, &trp->ctr_prev_trname, prevp ? prevp->pi_type : nullptr);
    // The new asset takes over the old link before that link is cleared below; in the other order
    // the rest of the list would be lost.
    newp->pi_nextp = oldp->pi_nextp;
    if (prevp) prevp->pi_nextp = newp;
    else cmop->cmo_mpip = newp;
    oldp->pi_nextp = nullptr;
    // From here the displaced asset hangs on the transaction alone, and cm_free_last_transact
    // frees it because of ctr_owns_pip.
    trp->ctr_pip = oldp;
    trp->ctr_owns_pip = 1;
    trp->ctr_in_effect = 1;
}

/* The transaction's balances and cash are computed first and stored only
** when every check has passed, so that a refused transaction changes
** nothing. Undo puts back the group's CASH state kept by the apply. */
int cm_transact_calc(CMO *cmop, CDX_TRANSACT *trp, int apply, char *msg, int msg_size)
{
    POOL_INFO *pip = trp->ctr_pip;
    GROUP *gp = group_of(cmop, pip->pi_groupno);
    if (!gp) cm_group_errdieno(cmop, pip->pi_groupno);
    if (!gp) return 0;
    // Face amount at the asset's factor: 1000000 at 0.8 trades 800000. CDX_AMOUNT_ALL is not
    // translated here, so ctr_amount must already hold the real face amount.
    const double f = trp->ctr_amount * pip->pi_factors[0];
    // A zero amount or factor moves no cash, and nothing is saved or chained to the group for it.
    if (f == 0.0) return 0;
    int s = apply ? 1 : -1;
    double origbal = pip->pi_origbal;
    // s is the cash direction, 1 for a purchase and -1 for a sale, and is turned round for undo.
    // Example with 1000 held and 200 traded: BUY_ADDL gives 1200 and SELL_PART 800, and undoing
    // either gives 1000. A full SELL leaves the balance alone, so the asset returns to the list
    // with it intact.
    switch (trp->ctr_kind) {
    case CDX_BUY: origbal = trp->ctr_amount; break;
    case CDX_BUY_ADDL: origbal += s * trp->ctr_amount; break;
    case CDX_SELL: s = -s; break;
    case CDX_SELL_PART:
        s = -s;
        origbal += s * trp->ctr_amount;
        break;
    case CDX_CHANGE: break;
    default:
        fatal(cmop, cmopars_fmt("Internal error: unknown trans_type %d for UNDO transaction ", trp->ctr_kind));
    }
    // Held back as a step of its own so that both paths can run it after their last check. For an
    // asset other than CASH with no original balance, the current balance becomes the factor
    // itself.
    auto commit_balances = [&] {
        pip->pi_origbal = origbal;
        pip->pi_curbal = (origbal == 0.0 && pip->pi_category != PI_CATEGORY_CASH) ? pip->pi_factors[0]
                                                                                 : origbal * pip->pi_factors[0];
    };
    GROUP_CASH *cashp = gp->group_cash;
    if (!cashp || !cashp->gcash_pip) {
        snprintf(msg, msg_size, " CASH collateral element for %s is not set ", group_name(gp));
        return 1;
    }
    POOL_INFO *cpip = cashp->gcash_pip;
    // Initial proceeds are kept on group 0 for the whole deal; the asset's own group stands in
    // when there is no group 0. Apply and undo choose by the same rule, so they meet the same
    // fields.
    GROUP *g0 = group_of(cmop, 0);
    if (!g0) g0 = gp;

    if (!apply) {
        /* Undo: the group's latest transaction and its CASH state as they
        ** were before this one. */
        const CDX_CASH_STATE &c = trp->ctr_cash_before;
        if (!c.ccs_saved) return 0; /* refused before it changed anything */
        commit_balances();
        // Needs undo in newest-first order: the group steps back to the transaction before this
        // one, so it no longer points at a record about to be freed.
        gp->group_last_transact = trp->ctr_group_prev;
        // Copied from the saved state instead of recomputed, so no rounding is left behind and
        // draws on the initial proceeds are reversed too.
        cpip->pi_curbal = c.ccs_curbal;
        cpip->pi_origbal = c.ccs_origbal;
        cpip->pi_factors[0] = c.ccs_factor;
        if (PI_CASH_SUBACCT *fr = cash_fracs(cmop, cpip, true)) {
            fr->subacct_int_frac = c.ccs_int_frac;
            fr->subacct_princ_frac = c.ccs_princ_frac;
        }
        g0->group_init_proceeds = c.ccs_init_proceeds;
        g0->group_init_int_proceeds = c.ccs_init_int_proceeds;
        g0->group_init_princ_proceeds = c.ccs_init_princ_proceeds;
        cashp->gcash_days_bal = c.ccs_days_bal;
        return 0;
    }

    /* 6, 7 */
    const double princ_cash = f * trp->ctr_price * -0.01 * s;
    // Example for principal: f = 800000 at price 99.5 gives -796000 for a purchase and +796000 for
    // a sale. Accrued interest follows the same sign.
    double accrued = 0.0;
    if (cm_pip_has_real_child(pip)) {
        if (child_accrued_int(cmop, trp, f, s, &accrued, msg, msg_size)) return 1;
    } else {
        accrued = plain_accrued_int(cmop, trp, f, s);
    }

    /* 8 */
    const double q = cpip->pi_curbal;
    // make is false so that a transaction refused further down does not leave a new record behind;
    // the defaults treat all cash as principal.
    const PI_CASH_SUBACCT *fr = cash_fracs(cmop, cpip, false);
    const double fi = fr ? fr->subacct_int_frac : 0.0, fp = fr ? fr->subacct_princ_frac : 1.0;
    double i = q * fi + accrued, p = q * fp + princ_cash;
    double init = g0->group_init_proceeds, init_int = g0->group_init_int_proceeds,
           init_princ = g0->group_init_princ_proceeds;
    // A shortage is met in order: initial interest proceeds, principal cash, initial principal
    // proceeds. Example: i = -300, p = 50, init_int = 100, init_princ = 500. The first draw leaves
    // i = -200, which lowers p to -150; the last draw brings p to 0 and init_princ to 350. init
    // falls by 250 in all. The inner max stops a negative proceeds figure from being drawn on.
    if (i < 0) {
        const double t = std::max(0.0, std::min(init_int, -i));
        i += t;
        init_int -= t;
        init -= t;
    }
    if (i < 0) {
        p += i;
        i = 0;
    }
    if (p < 0) {
        const double t = std::max(0.0, std::min(init_princ, -p));
        p += t;
        init_princ -= t;
        init -= t;
    }
    // A shortfall smaller than 5e-5 counts as rounding and passes. Only local values have been
    // changed so far, so the caller gets the refusal with the balances untouched.
    if (p <= -5e-5) {
        snprintf(msg, msg_size,
                 " For %s available CASH principal(%.2f)+initial principal proceeds(%.2f) with CASH interest(%.2f)+"
                 "initial interest proceeds(%.2f) - not enough for BUY transaction ( %.2f at price %.2f: princ =%.2f, "
                 "accrued int= %.2f) ",
                 group_name(gp), q * fp, g0->group_init_princ_proceeds, q * fi, g0->group_init_int_proceeds, f,
                 trp->ctr_price, -princ_cash, -accrued);
        return 1;
    }
    /* 9: checked before anything is stored. */
    CDX_TRANSACT *latest = gp->group_last_transact;
    const int64_t prev = latest ? latest->ctr_date : d0_of(cmop);
    // The group's first transaction is measured from the deal's collection date, later ones from
    // the transaction before. Equal dates are allowed and add no days.
    if (prev > trp->ctr_date) {
        snprintf(msg, msg_size, " Transaction date(%ld) should not be earlier than previous (%ld) ", (long)trp->ctr_date,
                 (long)prev);
        return 1;
    }
    DAYCOUNT actual{};
    actual.daycount_method = DAYCOUNT_ACTUAL360; /* method 1: actual days */
    const int d = cm_daycount(nullptr, &actual, 0, trp->ctr_date, prev);

    /* Store: the state before, then the new balances and cash. */
    CDX_CASH_STATE &c = trp->ctr_cash_before;
    c.ccs_curbal = cpip->pi_curbal;
    c.ccs_origbal = cpip->pi_origbal;
    c.ccs_factor = cpip->pi_factors[0];
    // The fractions used in the calculation are saved, not the record's, because the record may
    // not exist yet.
    c.ccs_int_frac = fi;
    c.ccs_princ_frac = fp;
    c.ccs_init_proceeds = g0->group_init_proceeds;
    c.ccs_init_int_proceeds = g0->group_init_int_proceeds;
    c.ccs_init_princ_proceeds = g0->group_init_princ_proceeds;
    c.ccs_days_bal = cashp->gcash_days_bal;
    c.ccs_saved = 1;
    commit_balances();
    // Links the transactions of one group, while ctr_next links those of the whole deal; undo
    // follows this link to restore group_last_transact.
    trp->ctr_group_prev = latest;
    gp->group_last_transact = trp;
    trp->ctr_princ_cash = princ_cash;
    trp->ctr_accrued_int = accrued;
    g0->group_init_proceeds = init;
    g0->group_init_int_proceeds = init_int;
    g0->group_init_princ_proceeds = init_princ;
    const double nbal = p + i;
    // CASH carries no paydown of its own: original and current balance are kept equal, with a
    // factor of 1.
    cpip->pi_curbal = cpip->pi_origbal = nbal;
    cpip->pi_factors[0] = 1.0;
    PI_CASH_SUBACCT *w = cash_fracs(cmop, cpip, true);
    if (w) {
        // A balance near zero is not divided by and falls back to all principal. Otherwise i = 200
        // and p = 800 give 0.2 and 0.8, from which the next transaction recovers the two parts.
        const bool some = std::fabs(nbal) >= 5e-5;
        w->subacct_int_frac = some ? i / nbal : 0.0;
        w->subacct_princ_frac = some ? p / nbal : 1.0;
    }
    // q is the balance before this transaction, the one held over the d days since the previous
    // one: 1000 for 10 days adds 10000.
    cashp->gcash_days_bal += d * q;
    return 0;
}

/* The list part of undoing a transaction (step 2 of the undo). */
void cdx_undo_list_change(CMO *cmop, CDX_TRANSACT *trp)
{
    POOL_INFO *prevp = nullptr, *foundp = nullptr;
    switch (trp->ctr_kind) {
    case CDX_BUY:
        // The bought asset leaves the list and passes to the transaction, which frees it. One that
        // was never appended is owned and freed in the same way.
        if (trp->ctr_in_effect && !cdx_unlink_pip(cmop, trp->ctr_pip))
            fatal(cmop, cmopars_fmt("QELM_APPLY_COLLAT_TRANSACT_SET: internal error - could not UNDO BUY from "
                                    "transaction set #%d - asset %s is not found in collat list ",
                                    trp->ctr_setno, trp->ctr_pip->pi_pnum));
        trp->ctr_in_effect = 0;
        trp->ctr_owns_pip = 1;
        return;
    case CDX_BUY_ADDL:
    // These kinds never touch the list; cm_transact_calc reverses their balances.
    case CDX_SELL_PART: return;
    case CDX_SELL: {
        if (!trp->ctr_in_effect) return; /* never taken out */
        POOL_INFO *pip = trp->ctr_pip;
        // No recorded predecessor means the asset headed the list, so it goes back to the front.
        if (!trp->ctr_prev_id) {
            pip->pi_nextp = cmop->cmo_mpip;
            cmop->cmo_mpip = pip;
        } else {
            // Undoing newest first brings the list back to how it stood just after the SELL, so
            // the recorded predecessor can be found by name and the asset goes in right behind it.
            std::string key = trp->ctr_prev_id;
            if (trp->ctr_qualified_id && trp->ctr_prev_trname && *trp->ctr_prev_trname)
                key += std::string("::TR=") + trp->ctr_prev_trname;
            cmo_find_in_collat_list(cmop, key.c_str(), 0, nullptr, 0, &prevp, &foundp, 0.0);
            if (!foundp)
                fatal(cmop, cmopars_fmt("QELM_APPLY_COLLAT_TRANSACT_SET: internal error - could not UNDO SELL from "
                                        "transaction set #%d - prev asset %s is not found in collat list ",
                                        trp->ctr_setno, key.c_str()));
            pip->pi_nextp = foundp->pi_nextp;
            foundp->pi_nextp = pip;
        }
        // The list holds the asset again. Were the flag left at 1, cm_free_last_transact would
        // free an asset that is still listed.
        trp->ctr_owns_pip = 0;
        trp->ctr_in_effect = 0;
        return;
    }
    case CDX_CHANGE:
        if (!trp->ctr_in_effect) return; /* never swapped in */
        if (trp->ctr_pip->pi_agency == PI_AGENCY_CASH)
            fatal(cmop, cmopars_fmt("QELM_APPLY_COLLAT_TRANSACT_SET: could not UNDO mode is not supported for CHANGE "
                                    "CASH transaction from transaction set #%d  ",
                                    trp->ctr_setno));
        cm_replace_pip_by_transact(cmop, trp, nullptr); /* the new description is out again, owned */
        // Must follow the swap, which sets the flag to 1 in both directions.
        trp->ctr_in_effect = 0;
        return;
    default:
        fatal(cmop, cmopars_fmt("Internal error: unknown trans_type %d for UNDO transaction ", trp->ctr_kind));
    }
}

void cm_remove_last_transact(CMO *cmop)
{
    CDX_TRANSACT *trp = cmop->cmo_transact_last;
    if (!trp) return;
    if (!trp->ctr_pip) return cm_free_last_transact(cmop); /* refused before it named its asset */
    // Taken before the list change, because undoing a CHANGE puts a different asset in ctr_pip and
    // the message below should name the original one.
    const std::string key = cdx_asset_key(trp);
    cdx_undo_list_change(cmop, trp);
    char msg[1024];
    // The asset must still exist here, as its group and factor are read again; it is freed only by
    // the call after this.
    if (cm_transact_calc(cmop, trp, 0, msg, sizeof msg))
        fatal(cmop, cmopars_fmt("QELM_APPLY_COLLAT_TRANSACT_SET: Unable to UNDO transaction for asset %s - %s ",
                                key.c_str(), msg));
    cm_free_last_transact(cmop);
}

// Frees without restoring balances, cash or group_last_transact. While the deal stays in use, go
// through cm_remove_last_transact, which does that first.
void cm_free_last_transact(CMO *cmop)
{
    CDX_TRANSACT *trp = cmop->cmo_transact_last;
    if (!trp) return;
    cmop->cmo_transact_last = trp->ctr_next;
    // An asset still in the collateral list belongs to the list and is left alone.
    if (trp->ctr_owns_pip) cm_free_pip(cmop, &trp->ctr_pip);
    cdx_set_text(cmop, &trp->ctr_prev_id, nullptr);
    cdx_set_text(cmop, &trp->ctr_prev_trname, nullptr);
    norvasys_free(trp, sizeof(CDX_TRANSACT), &cmop->cmo_sys, nullptr);
}

// Replaces an owned text with a copy, or clears it for null. The old text is freed first, so text
// must not point into *slotp.
void cdx_set_text(CMO *cmop, char **slotp, const char *text)
{
    if (*slotp) norvasys_free(*slotp, 0, &cmop->cmo_sys, nullptr);
    *slotp = text ? norvasys_cpymalloc(text, &cmop->cmo_sys, nullptr) : nullptr;
}

/* Unlinks pip from the collateral list; false when it is not listed. */
bool cdx_unlink_pip(CMO *cmop, POOL_INFO *pip)
{
    // Walks the links themselves rather than the assets, so removing the head updates cmo_mpip
    // without a special case.
    for (POOL_INFO **pp = &cmop->cmo_mpip; *pp; pp = &(*pp)->pi_nextp)
        if (*pp == pip) {
            *pp = pip->pi_nextp;
            // A removed asset must not keep a link into the list it has left.
            pip->pi_nextp = nullptr;
            return true;
        }
    return false;
}

/* The teardown's step for these records (cm_free). */
static void release_applied_transacts(CMO *cmop)
{
    /* The applied transactions, the last first. */
    while (cmop->cmo_transact_last) cm_free_last_transact(cmop);
}
CM_RELEASE_HOOK(CMO_REL_TRANSACTS, release_applied_transacts);
