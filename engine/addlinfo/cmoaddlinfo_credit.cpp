/*
** Additional information about one credit enhancement as its record was
** read: the tranche its excess goes to, the tranches its ON list covers,
** its accumulated total payout, the indicators of its COVERS clauses and
** its reinvestment rate, caps and covered-block lists (codes 94, 95, 143,
** 158 and 163); and the dispatch of the credit families (this file, the
** credit support of cmoaddlinfo_credit_support.cpp, the related tranches of
** cmoaddlinfo_credit_related.cpp and the group values of
** cmoaddlinfo_credit_value.cpp).
**
** Only code 163 touches the deal: while it evaluates a rate formula it
** sets the deal's two index need-dates and its evaluation label, and puts
** them back on every way out.
*/
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/addlinfo/cmoaddlinfo_credit.h"
#include "engine/api/qelm_handle.h"
#include "engine/clock/cmosettle.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_vect.h"

namespace {

/* Positions of the shortfall kinds the COVERS indicators read. */
constexpr int kShortInterest = 1;
// Both positions index cred_covers_shortfalls, cred_short_for_n and cred_short_for_v alike, so
// covers() and covers_list() rely on the three arrays sharing one order.
constexpr int kShortNsint = 9;

// Gets the integer slot, shows it in infop and returns it for the caller to fill afterwards. A
// count of zero or less still asks for one element, so the request is never for zero bytes.
int32_t *int_slot(CMO *cmop, QELM_ADDL_INFO *infop, int n)
{
    auto *v = static_cast<int32_t *>(cm_addlinfo_slot(cmop, ADDL_SLOT_VINT, sizeof(int32_t) * (size_t)(n > 0 ? n : 1)));
    cm_addlinfo_show(cmop, infop, ADDL_SLOT_VINT, v);
    return v;
}

// Block numbers start at 1. A number out of range, a missing block or a block with no tranche
// gives -1, which the mark step of on_tranches() drops.
int tranche_no_of_block(CMO *cmop, int blockno)
{
    BLOCK *bp = blockno >= 1 && blockno <= cmop->cmo_nblocks ? cmo_blockno_p(cmop, blockno) : nullptr;
    return bp && bp->pb_trp ? (int)(int16_t)bp->pb_trp->t_trancheno : -1;
}

/* Code 94. */
int excess_to(CMO *cmop, QELM_ADDL_INFO *infop, CREDIT_ENHANCEMENT *credp)
{
    const int target = credp->cred_excess_to;
    // A target that is a block number never reaches the external test below, as long as the deal
    // has its block table. If the block or its tranche is missing, retval_int keeps the value it
    // came in with and the call still succeeds.
    if (target >= 1 && target <= cmop->cmo_nblocks && cmop->cmo_vblocks) {
        BLOCK *bp = cmop->cmo_vblocks[target];
        if (bp && bp->pb_trp) infop->retval_int = (int)(int16_t)bp->pb_trp->t_trancheno;
        return 0;
    }
    if (target == CRED_BLK_EXTERNAL) infop->retval_int = -1;
    return 0;
}

/* Code 95: the tranches of the ON list's blocks and classes, ascending. */
int on_tranches(CMO *cmop, QELM_ADDL_INFO *infop, int highest, CREDIT_ENHANCEMENT *credp)
{
    // The highest tranche number is itself a valid index, hence the extra element. The slot serves
    // first as one flag per tranche number and then, compacted in place, as the answer.
    const int n = highest + 1;
    int32_t *v = int_slot(cmop, infop, n);
    std::fill(v, v + n, 0);
    if (!credp) return 0;
    auto mark = [&](int t) {
        // Drops the -1 of a block without a tranche and any number past the slot. Marking a
        // tranche twice does no harm, so overlapping blocks and classes yield it once.
        if (t >= 0 && t < n) v[t] = 1;
    };
    for (int i = 0; i < credp->cred_on_n_items; i++) {
        // Kind 2 is a block number and kind 3 a class number; items of other kinds are passed
        // over.
        const int kind = credp->cred_on_v_item_types[i], no = credp->cred_on_v_items[i];
        if (kind == 2) {
            mark(tranche_no_of_block(cmop, no));
        } else if (kind == 3) {
            CLASS *c = no >= 1 && no <= cmop->cmo_nclasses ? cmo_classno_p(cmop, no) : nullptr;
            // An unknown class number goes to the error routine; if that returns and yields no
            // class, the item is skipped and the rest of the list is still read.
            if (!c) c = static_cast<CLASS *>(cm_class_errdieno(cmop, no));
            if (!c) continue;
            for (int b = 0; b < c->class_nblocks; b++)
                if (c->class_vblkp[b] && c->class_vblkp[b]->pb_trp)
                    mark((int)(int16_t)c->class_vblkp[b]->pb_trp->t_trancheno);
        }
    }
    // Turns flags into numbers in place. count never exceeds t, so a write only lands on a flag
    // already read. With n = 5 and tranches 1 and 3 marked, 0,1,0,1,0 becomes 1,3,0,1,0 and count
    // is 2; what lies past count is leftover flags, so readers must stop at retval_int.
    int count = 0;
    for (int t = 0; t < n; t++)
        if (v[t]) v[count++] = t;
    infop->retval_int = count;
    return 0;
}

const CRED_COVERS *covers_of(const CREDIT_ENHANCEMENT *credp)
{
    // The result may be null, so callers test it before reading a clause.
    return static_cast<const CRED_COVERS *>(credp->cred_covers_list);
}

// 0 when the clause is not given, 1 when given without a list, 2 when given with one. A list
// without its clause counts for nothing: (0, 3) gives 0, (1, 0) gives 1, (1, 3) gives 2.
int with_list(int given, int listed) { return given ? (listed > 0 ? 2 : 1) : 0; }

/* Code 158. */
int covers(CMO *cmop, QELM_ADDL_INFO *infop, CREDIT_ENHANCEMENT *credp)
{
    // The slot is shown and zeroed before the record is looked at, so a credit without a record
    // still answers with nine zero indicators.
    int32_t *v = int_slot(cmop, infop, 10);
    std::fill(v, v + 10, 0);
    infop->retval_int = 9;
    if (!credp) return 0;
    // Set ahead of the cred_covers_any test, so this indicator can be on while all the others stay
    // 0.
    if (credp->cred_covers_rules) v[6] = 1;
    if (!credp->cred_covers_any) return 0;
    const CRED_COVERS *cv = covers_of(credp);
    v[2] = cv ? with_list(cv->cc_flags & 1, cv->cc_n_maturity_blocks) : 0;
    v[3] = with_list(credp->cred_covers_maturity_int, credp->cred_matint_for_n);
    v[4] = with_list(credp->cred_covers_shortfalls[kShortNsint], credp->cred_short_for_n[kShortNsint]);
    v[1] = with_list(credp->cred_covers_shortfalls[kShortInterest], credp->cred_short_for_n[kShortInterest]);
    v[7] = credp->cred_covers_collection[2] ? 1 : 0;
    v[8] = credp->cred_covers_collection[1] ? 1 : 0;
    for (int k = 0; k < CRED_N_PAYWHAT; k++)
        if (credp->cred_rounding[k]) v[5] = 1;
    // v[0] ends as 2 only if every loss kind given has a block list. One kind given without a list
    // settles it at 1, and the break keeps a later kind with a list from raising it again: kind 0
    // with two blocks sets 2, then kind 2 with none sets 1 and stops.
    for (int k = 0; cv && k < 4; k++) {
        if (!cv->cc_loss[k]) continue;
        if (cv->cc_n_loss_blocks[k] > 0) {
            v[0] = 2;
        } else {
            v[0] = 1;
            break;
        }
    }
    return 0;
}

/* The deal's index need-dates and evaluation label, put back when the
** object goes (a raise included). */
struct SavedEvalState {
    CMO *c;
    int64_t need, int_need;
    const char *label;
    // Takes its copy on construction, so the object must be made before the first change to the
    // deal.
    explicit SavedEvalState(CMO *cmop)
        : c(cmop), need(cmop->cmo_idx_need_date), int_need(cmop->cmo_int_idx_need_date), label(cmop->cmo_eval_label)
    {}
    // Copying is barred because each copy would write the saved values back when it went, perhaps
    // over newer ones.
    SavedEvalState(const SavedEvalState &) = delete;
    SavedEvalState &operator=(const SavedEvalState &) = delete;
    ~SavedEvalState()
    {
        c->cmo_idx_need_date = need;
        c->cmo_int_idx_need_date = int_need;
        c->cmo_eval_label = label;
    }
};

/* The reinvestment rate formula's value, dated by the credit's own block
** (else the deal's first) at the latest update's pay date. */
double eval_rate(CMO *cmop, CREDIT_ENHANCEMENT *credp)
{
    // With neither block present the dates are left alone and the formula is evaluated under those
    // the deal already holds.
    BLOCK *bp = credp->cred_reinvest_blkp ? credp->cred_reinvest_blkp : cmop->cmo_first_blkp;
    const SavedEvalState saved(cmop);
    if (bp) {
        const int64_t pd = cm_cdu_date_to_deal_paydate(cmop, cmop->cmo_latest_cdu_date);
        // Replaces the last two digits, the day, with the block's own pay day: 20240315 with pay
        // day 25 becomes 20240300 + 25 = 20240325.
        const int64_t paydate = pd / 100 * 100 + bp->pb_paydd;
        cmop->cmo_idx_need_date = cm_blk_paydate_to_idx_need_date(cmop, bp, paydate, 0, 0);
        // The interest need-date is replaced only under these two settings; otherwise the
        // evaluation sees the deal's current one.
        if (cmop->cmo_idx_at_int_paydate && cmop->cmo_idx_need_mode > 1) {
            const int64_t ip = cmo_blk_paydate_to_int_paydate(cmop, bp, paydate, 1);
            cmop->cmo_int_idx_need_date =
                cm_blk_paydate_to_idx_need_date(cmop, bp, ip / 100 * 100 + bp->pb_paydd, 0, 1);
        }
    }
    cmop->cmo_eval_label = "IAC";
    // The value is computed before saved is destroyed, so the formula sees the dates and label set
    // above and the caller finds the old ones back.
    return cm_eval_expr(cmop, credp->cred_reinvest_expr);
}

int reinvest_at(CMO *cmop, QELM_ADDL_INFO *infop, CREDIT_ENHANCEMENT *credp)
{
    // The sources are tried in order: group, formula, plain number. The first one present decides,
    // and retval_int tells the caller which outputs to read.
    if (credp->cred_reinvest_groupno != 0) {
        infop->retval_int = 2;
        // Group numbers from 1 up are reported from 0 up, so 3 gives 2; a negative one is reported
        // as 0.
        infop->retval_long = credp->cred_reinvest_groupno > 0 ? credp->cred_reinvest_groupno - 1 : 0;
    } else if (credp->cred_reinvest_expr) {
        infop->retval_int = 1;
        cm_addlinfo_str(cmop, infop, (const char *)credp->cred_reinvest_expr);
        // This hands out the address of the record's own field, not a copy, so it is good only as
        // long as the credit record is.
        if (credp->cred_reinvest_assumed) infop->retval_ptr = &credp->cred_reinvest_expr;
        infop->retval_dbl = eval_rate(cmop, credp);
    } else if (credp->cred_reinvest > 0) {
        // A plain rate of zero or below is reported as no rate at all.
        infop->retval_int = 1;
        infop->retval_dbl = credp->cred_reinvest;
    } else {
        infop->retval_int = 0;
    }
    return 0;
}

/* Sub-selectors 1 and 2: a cap given as a number or a formula. */
int cap(CMO *cmop, QELM_ADDL_INFO *infop, unsigned char given, EXPR expr, double number)
{
    // The given flag, not the amount, decides whether there is a cap, so a cap of 0 is still
    // reported as given.
    if (!given) {
        infop->retval_int = 0;
        return 0;
    }
    infop->retval_int = 1;
    if (expr) cm_addlinfo_str(cmop, infop, (const char *)expr);
    infop->retval_dbl = cm_eval_num_or_expr(cmop, expr, number);
    return 0;
}

// Appends in first-seen order, skipping numbers already in the list, including repeats within v
// itself: {4, 7} with 7, 2, 2 becomes {4, 7, 2}.
void add_unique(std::vector<int> &list, int n, const int32_t *v)
{
    for (int i = 0; i < n; i++)
        if (std::find(list.begin(), list.end(), v[i]) == list.end()) list.push_back(v[i]);
}

/* Sub-selector 3: the positions in the ON list of a COVERS FOR list. */
int covers_list(CMO *cmop, QELM_ADDL_INFO *infop, CREDIT_ENHANCEMENT *credp)
{
    infop->retval_int = 0;
    const double d = infop->inpval_dbl;
    // Written as a negated range so that NaN is turned away too, and so that the cast below is
    // always defined. The cast drops the fraction: -0.5 selects 0 and 4.9 selects 4.
    if (!(d > -1.0 && d < 5.0)) return 0;
    const int which = (int)d;
    const CRED_COVERS *cv = covers_of(credp);
    std::vector<int> list;
    bool exists = false;
    switch (which) {
    case 0:
        /* The joined list grows with what it takes: no count of blocks or
        ** tranches bounds the numbers the four lists hold. */
        for (int k = 0; cv && k < 4; k++)
            if (cv->cc_loss_blocks[k]) {
                exists = true;
                add_unique(list, cv->cc_n_loss_blocks[k], cv->cc_loss_blocks[k]);
            }
        break;
    case 1:
    case 4: {
        const int k = which == 1 ? kShortInterest : kShortNsint;
        // The assignment inside the condition is intended: it records whether the list is there
        // and copies it only if so.
        if ((exists = credp->cred_short_for_v[k] != nullptr))
            list.assign(credp->cred_short_for_v[k], credp->cred_short_for_v[k] + credp->cred_short_for_n[k]);
        break;
    }
    case 2:
        if ((exists = cv && cv->cc_maturity_blocks))
            list.assign(cv->cc_maturity_blocks, cv->cc_maturity_blocks + cv->cc_n_maturity_blocks);
        break;
    // Only selector 3 arrives here, since the range test above admits 0 to 4.
    default:
        if ((exists = credp->cred_matint_for_v != nullptr))
            list.assign(credp->cred_matint_for_v, credp->cred_matint_for_v + credp->cred_matint_for_n);
        break;
    }
    // An absent list returns without a slot, while a list that is present but empty goes on and
    // gets one, with a count of 0.
    if (!exists) return 0;
    const int n = (int)list.size();
    infop->retval_int = n;
    int32_t *v = int_slot(cmop, infop, n + 1);
    // Answers follow the order of the COVERS FOR list, not of the ON list. A lookup result of 0
    // comes out as -1.
    for (int i = 0; i < n; i++) v[i] = int_in_list(list[i], credp->cred_on_n_items, credp->cred_on_v_items) - 1;
    return 0;
}

/* Code 163. */
int credit_info(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    if (infop->inpval_ptr)
        return cm_addlinfo_fail(cmop, infop, "%s", "QELMADDLINFO_CREDIT_INFO: Invalid inpval_ptr value passed  ");
    if (infop->inpval_str) {
        const std::string cut = cm_addlinfo_cut(infop->inpval_str);
        return cm_addlinfo_fail(cmop, infop, "QELMADDLINFO_CREDIT_INFO: Invalid inpval_str=%s value passed ",
                                cut.c_str());
    }
    CREDIT_ENHANCEMENT *credp = nullptr;
    // A failed lookup ends the call here. A valid number without a record succeeds with the
    // outputs untouched, and the sub-selector is then not checked.
    if (cm_addlinfo_credit_lookup(qelmp, cmop, infop, addl_info_no, &credp)) return 1;
    if (!credp) return 0;
    switch (infop->inpval_int) {
    case QELMADDLINFO_CREDIT_INFO_REINVEST_AT: return reinvest_at(cmop, infop, credp);
    case QELMADDLINFO_CREDIT_INFO_BALANCE_CAP:
        return cap(cmop, infop, credp->cred_balance_cap_given, credp->cred_balance_cap_expr, credp->cred_balance_cap);
    case QELMADDLINFO_CREDIT_INFO_TOTAL_PAYOUT_CAP:
        return cap(cmop, infop, credp->cred_total_payout_cap_given, credp->cred_total_payout_cap_expr,
                   credp->cred_total_payout_cap);
    case QELMADDLINFO_CREDIT_INFO_COVERS_LIST: return covers_list(cmop, infop, credp);
    default:
        return cm_addlinfo_fail(cmop, infop, "QELMADDLINFO_CREDIT_INFO: invalid qelm_addl_infop->inpval_int %d",
                                infop->inpval_int);
    }
}

} // namespace

// Credit numbers start at 0 and are checked against the element's count, or the deal's when there
// is no element. Success does not promise a record: with an element count of 5 and a deal count of
// 3, number 4 returns 0 and leaves *credpp null, so callers must test both.
int cm_addlinfo_credit_lookup(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int n, CREDIT_ENHANCEMENT **credpp)
{
    *credpp = nullptr;
    const int count = qelmp ? qelmp->qelm_ncredits : cmop->cmo_ncredits;
    if (n < 0 || n >= count) return cm_addlinfo_fail(cmop, infop, "Invalid credit num passed - %d", n);
    if (cmop->cmo_vcredp && n < cmop->cmo_ncredits) *credpp = cmop->cmo_vcredp[n];
    return 0;
}

int cm_addlinfo_credit_codes(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no)
{
    CREDIT_ENHANCEMENT *credp = nullptr;
    switch (code) {
    case QELMADDLINFO_CREDIT_EXCESS_TO_TRANCHE:
        if (cm_addlinfo_credit_lookup(qelmp, cmop, infop, addl_info_no, &credp)) return 1;
        return credp ? excess_to(cmop, infop, credp) : 0;
    case QELMADDLINFO_CREDIT_ON_TRANCHES:
        if (cm_addlinfo_credit_lookup(qelmp, cmop, infop, addl_info_no, &credp)) return 1;
        // A null record is passed on deliberately, since on_tranches() still shows a zeroed slot
        // for it; the tranche count follows the same element-or-deal choice as the lookup.
        return on_tranches(cmop, infop, qelmp ? qelmp->qelm_ntranches : cmop->cmo_ntranches, credp);
    case QELMADDLINFO_CREDIT_TOTAL_PAYOUT_ACCUM:
        if (cm_addlinfo_credit_lookup(qelmp, cmop, infop, addl_info_no, &credp)) return 1;
        if (credp) infop->retval_dbl = credp->cred_total_payout_accum;
        return 0;
    case QELMADDLINFO_CREDIT_COVERS:
        if (cm_addlinfo_credit_lookup(qelmp, cmop, infop, addl_info_no, &credp)) return 1;
        return covers(cmop, infop, credp);
    case QELMADDLINFO_CREDIT_INFO: return credit_info(qelmp, cmop, infop, addl_info_no);
    default: break;
    }
    // A negative result means the family does not own the code, so the next is tried; 0 or above
    // is final. The last family's result is returned as it is, negative included.
    if (const int r = cm_addlinfo_credit_support_codes(qelmp, cmop, infop, code, addl_info_no); r >= 0) return r;
    if (const int r = cm_addlinfo_credit_related_codes(qelmp, cmop, infop, code, addl_info_no); r >= 0) return r;
    return cm_addlinfo_credit_value_codes(qelmp, cmop, infop, code, addl_info_no);
}
