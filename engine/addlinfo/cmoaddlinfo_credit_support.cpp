/*
** Additional information about a tranche's credit support: the support
** percentage as of issue, the latest update or the running period with its
** record and formula (codes 51 to 54 and 198), whether the deal reports
** credit support at all (198), the no-writedown indicator (153), the
** accumulated unrealized writedown (159), the support-basis groups (171)
** and the credit basis of the tranche's support group (207); and the
** not-available filler of a credit-support record.
**
** The figures are the payment engine's; a request as of the period first
** has them refreshed for the running period (at most once a period). The
** record handed out belongs to the tranche, or is DUMMY_CDO_CREDIT_SUPPORT.
*/
#include <cstring>
#include <vector>

#include "engine/accounting/cmoacct_period.h"
#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/addlinfo/cmoaddlinfo_credit.h"
#include "engine/api/qelm_handle.h"
#include "engine/clock/cmobals.h"
#include "engine/collat/cmocollat.h"
#include "engine/load/cmodealref.h"
#include "engine/load/cmoinfo.h"
#include "engine/period/cmopay_credit.h"
#include "engine/period/cmopay_credsupp.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmopayrule.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/records/groups/cmomember.h"
#include "sys/commutil_vect.h"

namespace {

// 8888888 in its integer and double forms marks a figure as not available. The shared record below
// and set_cdo_credit_support_NA_values both build on this pair, so the two constants must stay
// equal.
constexpr int32_t kNA = 8888888;
constexpr double kNAd = 8888888.0;
constexpr uint32_t kGivenInDealFile = 8;
constexpr int kCategoryWL = 2;
constexpr int kAssetCDO = 20;
constexpr int kAsofBits = QELM_ASOF_ISSUE | QELM_ASOF_LATEST_CDU | QELM_ASOF_PERIOD;
constexpr int kGroupDirected = QELMADDLINFO_INPVAL_CREDIT_SUPPORT_GROUP_DIRECTED;
// Bit 1, the integer input, is left out because codes 198 and 207 carry their options in
// inpval_int. Any other input makes those two requests fail.
constexpr int kAllButInt = 2 | 4 | 8 | 16 | 32; /* the input check's ptr, str, date, dbl and pip */

bool limited(const CMO *cmop) { return cmop->cmo_credsupp_reporting_limited != 0; }
bool carries_losses(const CMO *cmop) { return cmop->cmo_has_loss_model != 0; }
bool in_period_end_step(const CMO *cmop) { return cmop->cmo_in_info_1period_fcn == QELMINFO_1PER_WHEN_END; }

const char *name_of(const TRANCHE *trp) { return cm_longname(trp->t_name); }

bool given_in_deal_file(const CREDIT_SUPPORT *recp)
{
    // The comparison with kNA is needed because the marker itself has this bit set: 8888888 is 8
    // times 1111111, an odd number. Without it a record filled as not available would pass for one
    // given in the deal file.
    return (recp->cs_flags & (int32_t)kGivenInDealFile) && recp->cs_flags != kNA;
}

/* What the request asks for: the lookup's mode (1 issue, 0 latest update,
** 2 period) and flags, and the formula options of code 54. */
struct Ask {
    int mode = 0;
    // Filled by read_asof only, so codes 51, 52 and 54 look the record up with no flags, whatever
    // else their inpval_int holds.
    int flags = 0;
    bool issue = false;
    int expand = 0, numbers = 0;
};

/* The as-of bits of codes 53 and 198; 1 when the request failed. */
int read_asof(CMO *cmop, QELM_ADDL_INFO *infop, Ask &a)
{
    const int v = infop->inpval_int;
    // Tested before the other bits, so a request with the period bit outside the period-end step
    // gets this message even when its other bits are wrong too.
    if ((v & QELM_ASOF_PERIOD) && !in_period_end_step(cmop))
        return cm_addlinfo_fail(cmop, infop, "%s",
                                "QELMADDLINFO_TR_CREDIT_SUPPORT_INFO with "
                                "QELM_ASOF_PERIOD  could be called only within "
                                "qelm_info_1period_fcn at QELMINFO_1PER_WHEN_END");
    const int bits = v & kAsofBits;
    // Comparing for equality demands exactly one as-of bit: none at all fails here, and so do two
    // together, such as issue with latest update.
    if (bits != QELM_ASOF_ISSUE && bits != QELM_ASOF_LATEST_CDU && bits != QELM_ASOF_PERIOD)
        return cm_addlinfo_fail(cmop, infop, "Invalid QELM_ASOF bitflag within inpval_int %d", v);
    if (v & ~(kAsofBits | kGroupDirected))
        return cm_addlinfo_fail(cmop, infop, "Invalid inpval_int value passed - %d", v);
    a.mode = bits == QELM_ASOF_ISSUE ? 1 : bits == QELM_ASOF_LATEST_CDU ? 0 : 2;
    a.flags = v;
    // The refresh has to come before the caller's lookup, which would otherwise read period
    // figures not yet brought up to the running period. Requests as of issue or the latest update
    // do not need it.
    if (a.mode == 2) cm_maybe_refresh_set_tranche_credit_support(cmop);
    return 0;
}

/* The tranche has a balance of the date to support (codes 53 and 198 with
** a balance below the threshold): a partly notional tranche with a
** notional balance and a block in credit support that has a balance. */
bool notional_exception(CMO *cmop, TRANCHE *trp, bool issue)
{
    // Two conditions must both hold: a non-zero notional balance as of the date, then at least one
    // block in credit support with a balance. Any other notional type is refused outright.
    if (trp->t_notional_type != 1) return false;
    double notional = trp->t_orig_notional_bal;
    if (!issue) {
        /* As of the latest update: the notional blocks' balances at their factors.
         */
        notional = 0;
        for (BLOCK_REF *e = trp->t_block_list; e; e = e->trblk_next) {
            // A reference may hold no direct pointer to its block, in which case the block is
            // looked up by number. One that still cannot be found adds nothing to the sum.
            BLOCK *bp = e->trblk_blkp ? e->trblk_blkp : cmo_blockno_p(cmop, e->trblk_blockno);
            // The original notional is scaled by the latest factor and by the tranche's share of
            // the block. For example, 1,000,000 at factor 0.4 with a share of 0.5 adds 200,000.
            if (bp && bp->pb_notional_kind)
                notional += bp->pb_orig_notional_bal * bp->pb_latest_factor * e->trblk_prin_share;
        }
    }
    if (notional == 0) return false;
    for (BLOCK_REF *e = trp->t_block_list; e; e = e->trblk_next) {
        BLOCK *bp = e->trblk_blkp ? e->trblk_blkp : cmo_blockno_p(cmop, e->trblk_blockno);
        // Unlike the sum above, this loop passes a block that cannot be found to
        // cm_block_errdieno. The result is still tested for null before use.
        if (!bp) bp = static_cast<BLOCK *>(cm_block_errdieno(cmop, e->trblk_blockno));
        if (!bp || (bp->pb_flags & BLOCK_FLAG_NO_CREDSUPP)) continue;
        // One block with a non-zero balance settles the answer. The balance is the original one as
        // of issue, otherwise the one at the latest factor, matching the date used for the
        // notional amount.
        if ((issue ? bp->pb_origbal : cm_bal_at_factor(bp, bp->pb_latest_factor)) != 0) return true;
    }
    return false;
}

int no_balance(CMO *cmop, QELM_ADDL_INFO *infop, TRANCHE *trp)
{
    return cm_addlinfo_fail(cmop, infop, "Tranche \"%s\" has no balance to support", name_of(trp));
}

/* The support percentage of the record (step of the percentage rule). */
double percentage(CMO *cmop, TRANCHE *trp, const CREDIT_SUPPORT *recp, const Ask &a)
{
    double pct;
    // The order of the cases matters, as the first match wins. This one is reached only through
    // code 198, because credit_support_query turns limited deals away for the other codes.
    if (limited(cmop))
        pct = 0.0;
    else if (recp->cs_tie == 1 && !cmop->cmo_ignore_credsupp_fully_insured)
        pct = 100.0;
    else if (recp->cs_basis >= 0.0005)
        pct = recp->cs_amount / recp->cs_basis * 100.0;
    else
        pct = recp->cs_vals[6] <= -0.0005 ? 0.0 : 100.0;
    // A negative percentage on a record marked -3 is checked against the group-directed record of
    // the same date. If that record exists and its cs_vals[6] is not negative, the result is
    // raised to 0; otherwise the negative figure stands.
    if (recp->cs_ints[0] == -3 && pct < 0) {
        const CREDIT_SUPPORT *gd =
            cm_get_tranche_credsupp(cmop, trp, a.mode, nullptr, nullptr, a.flags | kGroupDirected);
        if (gd && !(gd->cs_vals[6] < 0)) pct = 0.0;
    }
    return pct;
}

bool collection_principal_credit(CMO *cmop)
{
    // Both the credit table and its single entries may be null. One credit that covers collection
    // index 2 and has a value above zero is enough.
    for (int k = 0; cmop->cmo_vcredp && k < cmop->cmo_ncredits; k++) {
        CREDIT_ENHANCEMENT *credp = cmop->cmo_vcredp[k];
        if (credp && credp->cred_covers_collection[2] && cmsymbl_credit_val(cmop, credp) > 0) return true;
    }
    return false;
}

/* Codes 51 to 54, and 198 with a tranche. */
int credit_support_query(CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no)
{
    TRANCHE *trp = cm_addlinfo_tranche(cmop, infop, addl_info_no);
    if (!trp) return 1;
    if (limited(cmop) && code != QELMADDLINFO_CREDIT_SUPPORT_STATUS) {
        // This test affects only the wording, "CDOs" or "CDO-type deals"; the request fails either
        // way.
        const bool cdo =
            cmop->cmo_category == kCategoryWL && cmop->cmo_asset_types && cmop->cmo_asset_types[0] == kAssetCDO;
        return cm_addlinfo_fail(cmop, infop, "Credit support is not meaningful for CDO%s", cdo ? "s" : "-type deals");
    }
    Ask a;
    switch (code) {
    case QELMADDLINFO_TR_CREDIT_SUPPORT_ORIG: a.mode = 1; break;
    case QELMADDLINFO_TR_CREDIT_SUPPORT_CUR: a.mode = 0; break;
    case QELMADDLINFO_TR_CREDIT_SUPPORT_FORMULA:
        // Anything without the issue bit is answered as of the latest update, so code 54 never
        // reaches mode 2 and needs no as-of bit to be accepted.
        a.mode = (infop->inpval_int & QELM_ASOF_ISSUE) ? 1 : 0;
        a.numbers = (infop->inpval_int & QELMADDLINFO_INPVAL_FORMULA_NUMBERS) ? 1 : 0;
        a.expand = (infop->inpval_int & QELMADDLINFO_INPVAL_FORMULA_EXPAND) ? 1 : 0;
        break;
    default:
        if (read_asof(cmop, infop, a)) return 1;
        break;
    }
    a.issue = a.mode == 1;
    const char *msg = nullptr;
    int status = 0;
    CREDIT_SUPPORT *recp = cm_get_tranche_credsupp(cmop, trp, a.mode, &msg, &status, a.flags);
    if (!recp) {
        // For a deal without losses 100 is stored although the request still fails below, so the
        // percentage is set next to the error. Code 54 does not get it.
        if (!carries_losses(cmop) && code != QELMADDLINFO_TR_CREDIT_SUPPORT_FORMULA) infop->retval_dbl = 100.0;
        /* A tranche without a record of the date gets no text from the
        ** lookup: it fails as one whose calculated support is not available. */
        if (!msg || !*msg)
            return cm_addlinfo_fail(cmop, infop, "Calculated credit support is not available for tranche \"%s\" ",
                                    name_of(trp));
        // Status 1 means the lookup's text is itself a format that takes the tranche's name. Any
        // other text goes through "%s", so that a percent sign in it is printed and not
        // interpreted.
        if (status == 1) return cm_addlinfo_fail(cmop, infop, msg, name_of(trp));
        return cm_addlinfo_fail(cmop, infop, "%s", msg);
    }
    switch (code) {
    case QELMADDLINFO_TR_CREDIT_SUPPORT_ORIG:
        // A record given in the deal file is accepted even for a tranche with no original balance.
        // Code 52 below makes no such allowance.
        if (trp->t_origbal < 0.0005 && !given_in_deal_file(recp)) return no_balance(cmop, infop, trp);
        break;
    case QELMADDLINFO_TR_CREDIT_SUPPORT_CUR:
        if (trp->t_latest_bal < 0.0005) return no_balance(cmop, infop, trp);
        break;
    case QELMADDLINFO_TR_CREDIT_SUPPORT_FORMULA: break;
    default: {
        // Mode 2 is tested against the latest balance as well, since only a request as of issue
        // uses the original one.
        const double bal = a.issue ? trp->t_origbal : trp->t_latest_bal;
        if (bal < 0.0005 && !given_in_deal_file(recp) && !notional_exception(cmop, trp, a.issue))
            return no_balance(cmop, infop, trp);
        break;
    }
    }
    const double pct = percentage(cmop, trp, recp, a);
    if (code != QELMADDLINFO_TR_CREDIT_SUPPORT_FORMULA) {
        // A zero percentage on a zero basis is refused unless a credit found by
        // collection_principal_credit is still worth something. Code 54 skips both this test and
        // the record pointer, and returns only the percentage and the text.
        if (recp->cs_basis < 0.0005 && pct == 0.0 && !collection_principal_credit(cmop))
            return cm_addlinfo_fail(cmop, infop, "Tranche \"%s\" has 0 credit support basis amount.", name_of(trp));
        infop->retval_ptr = recp;
    }
    infop->retval_dbl = pct;
    // A request as of the period is complete here: it gets the record and the percentage but no
    // formula text.
    if (a.mode == 2) return 0;
    char *buf = cm_alloc_tmpbuff(cmop);
    int pbg = 0;
    buf[0] = '\0';
    // Releases the temporary buffer on both returns below, the failure for a missing formula
    // included.
    struct Give {
        CMO *c;
        char *&b;
        ~Give() { cm_free_tmpbuff(c, &b); }
    } give{cmop, buf};
    // The end passed for the text lies 1000 bytes short of the buffer's size. Codes other than 54
    // leave expand and numbers at 0.
    cm_get_credit_support_formula(cmop, trp, nullptr, buf, buf + CMO_TMPBUFF_SIZE - 1000, a.expand, a.numbers,
                                  a.issue ? 1 : 0, &pbg);
    const bool has_formula = buf[0] != '\0';
    if (has_formula) cm_addlinfo_str(cmop, infop, buf);
    infop->retval_long = pbg;
    // An empty formula is a failure only for code 54, where the text is what was asked for. The
    // other codes still succeed with their percentage and record.
    if (code == QELMADDLINFO_TR_CREDIT_SUPPORT_FORMULA && !has_formula)
        return cm_addlinfo_fail(cmop, infop, "Credit support formula not available for tranche \"%s\".", name_of(trp));
    return 0;
}

/* Code 198. */
int credit_support_status(CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    if (cm_addlinfo_fail_inputs(cmop, infop, kAllButInt)) return 1;
    // Gives 1 for limited reporting, 2 for a deal without losses and 0 otherwise. Limited is
    // tested first, so a deal that is both answers 1.
    infop->retval_int = limited(cmop) ? 1 : !carries_losses(cmop) ? 2 : 0;
    if (addl_info_no == -1) {
        // The record is shared by all limited deals, so whoever receives this pointer must not
        // write through it.
        infop->retval_ptr = limited(cmop) ? &DUMMY_CDO_CREDIT_SUPPORT : nullptr;
        return 0;
    }
    return credit_support_query(cmop, infop, QELMADDLINFO_CREDIT_SUPPORT_STATUS, addl_info_no);
}

/* Code 153. A distribution tranche (and kinds 14, 100 to 127) takes no
** writedowns when a child-deal tranche the deal holds takes none. */
int no_writedown(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    TRANCHE *trp = cm_addlinfo_tranche(cmop, infop, addl_info_no);
    if (!trp) return 1;
    const int kind = trp->t_kind;
    // For these kinds the tranche's own indicator is not consulted and retval_long is not set
    // here. The answer comes from the child tranches named by the deal's pools, and the first one
    // that takes no writedowns ends the search.
    if (kind == 4 || kind == 14 || (kind >= 100 && kind <= 127)) {
        infop->retval_int = 0;
        for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
            if (!pip->pi_child_trname || !pip->pi_child_qelmp) continue;
            CMO *childp = static_cast<QELM *>(pip->pi_child_qelmp)->qelm_cmop;
            TRANCHE *ctrp = childp ? cmo_child_trname_to_trp(cmop, childp, pip->pi_child_trname, 0) : nullptr;
            if (ctrp && ctrp->t_no_writedown) {
                infop->retval_int = 1;
                break;
            }
        }
        return 0;
    }
    infop->retval_int = trp->t_no_writedown ? 1 : 0;
    // The value 2 is reported as 1 in both results without looking at balances or support records.
    // Any other value goes on to the tests below before retval_long is set.
    if (trp->t_no_writedown == 2) {
        infop->retval_long = 1;
        return 0;
    }
    /* The balances as the handle shows them, the deal's without a handle. */
    const int n = addl_info_no;
    // The handle's arrays are indexed by tranche number. Each is tested separately, so one balance
    // may come from the handle and the other from the tranche.
    const double orig = qelmp && qelmp->qelm_vtr_origbal ? qelmp->qelm_vtr_origbal[n] : trp->t_origbal;
    const double cur = qelmp && qelmp->qelm_vtr_curbal ? qelmp->qelm_vtr_curbal[n] : trp->t_latest_bal;
    if (orig < 0.0005 && trp->t_orig_notional_bal < 0.0005 && cur < 0.0005) return 0;
    // A record as of issue or as of the latest update is enough. If neither exists, retval_int
    // keeps the indicator but retval_long is not set from it.
    if (cm_get_tranche_credsupp(cmop, trp, 1, nullptr, nullptr, 0) ||
        cm_get_tranche_credsupp(cmop, trp, 0, nullptr, nullptr, 0))
        infop->retval_long = infop->retval_int;
    return 0;
}

/* Code 159. */
int unrealized_writedown(CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    TRANCHE *trp = cm_addlinfo_tranche(cmop, infop, addl_info_no);
    if (!trp) return 1;
    const int v = infop->inpval_int;
    // When several as-of bits are set the first in this order wins, so issue together with period
    // is answered as of issue. This differs from read_asof, which refuses such a mix.
    const int asof = (v & QELM_ASOF_ISSUE)        ? QELM_ASOF_ISSUE
                     : (v & QELM_ASOF_LATEST_CDU) ? QELM_ASOF_LATEST_CDU
                     : (v & QELM_ASOF_PERIOD)     ? QELM_ASOF_PERIOD
                                                  : 0;
    if (!asof)
        return cm_addlinfo_fail(cmop, infop,
                                "Invalid inpval_int value passed - %d. "
                                "QELM_ASOF_ISSUE|QELM_ASOF_PERIOD|QELM_ASOF_LATEST_CDU "
                                "should be set",
                                v);
    if (v & kGroupDirected) {
        // Whether the tranche is group-directed is judged by its record as of issue, marked -3 in
        // cs_ints[0], whatever date the request asks about.
        const CREDIT_SUPPORT *gd = cm_get_tranche_credsupp(cmop, trp, 1, nullptr, nullptr, kGroupDirected);
        if (!gd || gd->cs_ints[0] != -3)
            return cm_addlinfo_fail(cmop, infop,
                                    "Group-directed unrealized writedown is not "
                                    "meaningful for tranche \"%s\"",
                                    name_of(trp));
    }
    if ((v & QELMADDLINFO_INPVAL_CREDIT_SUPPORT_IGNORE_FULLY_INSURED) && asof != QELM_ASOF_LATEST_CDU)
        return cm_addlinfo_fail(cmop, infop, "%s",
                                "inpval_int flag "
                                "QELMADDLINFO_INPVAL_CREDIT_SUPPORT_IGNORE_FULLY_"
                                "INSURED supported only "
                                "for QELM_ASOF_LATEST_CDU");
    infop->retval_dbl =
        cm_get_unrealized_writedownaccum(cmop, trp, asof, (v & kGroupDirected) ? 1 : 0,
                                         (v & QELMADDLINFO_INPVAL_CREDIT_SUPPORT_IGNORE_FULLY_INSURED) ? 1 : 0);
    return 0;
}

/* Code 171. */
int support_basis_groups(CMO *cmop, QELM_ADDL_INFO *infop)
{
    if (!carries_losses(cmop))
        return cm_addlinfo_fail(cmop, infop, "%s", "Credit support is not meaningful for deals without losses");
    // Group numbers run from 0 to the deal's highest, hence the extra place; the lower limit of 1
    // keeps the buffers from being empty.
    const int n = cmop->cmo_max_groupno + 1 > 1 ? cmop->cmo_max_groupno + 1 : 1;
    auto *v = static_cast<int32_t *>(cm_addlinfo_slot(cmop, ADDL_SLOT_VINT, sizeof(int32_t) * (size_t)n));
    cm_addlinfo_show(cmop, infop, ADDL_SLOT_VINT, v);
    // The engine fills 16-bit numbers while the result buffer holds 32-bit ones, so the list is
    // gathered here first and widened one by one.
    std::vector<int16_t> groups((size_t)n, 0);
    const int count = cmo_get_support_basis_groups(cmop, groups.data(), n, 1);
    for (int i = 0; i < count && i < n; i++) v[i] = groups[(size_t)i];
    infop->retval_int = count;
    return 0;
}

/* Code 207. */
int credit_basis(CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    if (cm_addlinfo_fail_inputs(cmop, infop, kAllButInt)) return 1;
    const int v = infop->inpval_int;
    // Accepts the latest-update bit together with at least one of 0x100, 0x200 and 0x400, and
    // nothing else. The update bit alone fails, and so does any other as-of bit.
    if (!(v & QELM_ASOF_LATEST_CDU) || !(v & 0x700) || (v & ~(QELM_ASOF_LATEST_CDU | 0x700)))
        return cm_addlinfo_fail(cmop, infop, "Invalid inpval_int value passed - %d", v);
    TRANCHE *trp = cm_addlinfo_tranche(cmop, infop, addl_info_no);
    if (!trp) return 1;
    int g;
    // A tranche of kind 4 takes the group of its first block; other tranches take the support
    // group of their class. Where no block or class is found, the request ends successfully with
    // no basis set here.
    if (trp->t_kind == 4) {
        BLOCK *bp = trp->t_block_list ? cmo_blockno_p(cmop, trp->t_block_list->trblk_blockno) : nullptr;
        if (!bp) return 0;
        g = bp->pb_groupno;
        const int n = cmop->cmo_nsupport_basis_groups;
        // When the deal lists support-basis groups the block's group must be among them; without a
        // list only group 0 qualifies. With groups 1 and 3 listed, group 2 returns without a
        // figure.
        if (n > 0 ? !short_in_list(g, n, cmop->cmo_support_basis_groups) : g != 0) return 0;
    } else {
        CLASS *c = cm_get_class_of_tranche(cmop, trp, 0);
        if (!c) return 0;
        g = c->class_support_groupno;
    }
    // Only the limited branch fills these. For other deals the host receives four zeros, and the
    // market flags in the request do not change the basis.
    double figs[4] = {0, 0, 0, 0};
    if (limited(cmop))
        infop->retval_dbl = cm_coll_bal_market_value(cmop, g, v, figs);
    else
        infop->retval_dbl = cm_get_credit_basis(cmop, g, nullptr, QELM_ASOF_LATEST_CDU, nullptr);
    // The figures are copied into the deal's result buffer because the local array ends with this
    // call.
    auto *out = static_cast<double *>(cm_addlinfo_slot(cmop, ADDL_SLOT_VDBL, sizeof figs));
    std::memcpy(out, figs, sizeof figs);
    cm_addlinfo_show(cmop, infop, ADDL_SLOT_VDBL, out);
    return 0;
}

} // namespace

/* Filled here, at static initialisation, and never written afterwards: every
** lookup of a limited deal hands out the same record, whatever the thread. */
CREDIT_SUPPORT DUMMY_CDO_CREDIT_SUPPORT = {{kNA, kNA}, kNA, kNA, kNAd, 0.0, {kNAd, 0.0, kNAd, kNAd, kNAd, kNAd, kNAd}};

void set_cdo_credit_support_NA_values(CREDIT_SUPPORT *recp)
{
    if (!recp) return;
    recp->cs_ints[0] = recp->cs_ints[1] = recp->cs_tie = recp->cs_flags = kNA;
    recp->cs_amount = kNAd;
    recp->cs_vals[0] = kNAd;
    // Starts at 2 so that cs_vals[1] is passed over. That field and cs_basis keep whatever the
    // caller's record held, whereas the shared record above has 0 in both.
    for (int i = 2; i < 7; i++) recp->cs_vals[i] = kNAd;
}

int cm_addlinfo_credit_support_codes(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no)
{
    // Only no_writedown is given the handle, for the balances it shows; the other queries work
    // from the deal alone.
    switch (code) {
    case QELMADDLINFO_TR_CREDIT_SUPPORT_ORIG:
    case QELMADDLINFO_TR_CREDIT_SUPPORT_CUR:
    case QELMADDLINFO_TR_CREDIT_SUPPORT_INFO:
    case QELMADDLINFO_TR_CREDIT_SUPPORT_FORMULA: return credit_support_query(cmop, infop, code, addl_info_no);
    case QELMADDLINFO_CREDIT_SUPPORT_STATUS: return credit_support_status(cmop, infop, addl_info_no);
    case QELMADDLINFO_TR_NO_WRITEDOWN: return no_writedown(qelmp, cmop, infop, addl_info_no);
    case QELMADDLINFO_TR_UNREALIZED_WRITEDOWN: return unrealized_writedown(cmop, infop, addl_info_no);
    case QELMADDLINFO_SUPPORT_BASIS_GROUPS: return support_basis_groups(cmop, infop);
    case QELMADDLINFO_TR_CREDIT_BASIS: return credit_basis(cmop, infop, addl_info_no);
    default: return -1;
    }
}
