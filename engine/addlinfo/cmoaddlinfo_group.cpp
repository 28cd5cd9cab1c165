/*
** Additional information about the deal's collateral groups: subgroups,
** ground groups and subset parents, draws, delinquency availability,
** collateral-type text, CDO tests, currency, overcollateralisation, the
** CASH asset, the principal-deficiency-ledger set-up, the accounts of the
** last update file and whether a group was loaded fully after a partial
** load (get_parsed_grp_info). Only code 173 changes the deal: it sets an
** account of group 0 and spreads it down the group tree.
*/
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/api/qelm_handle.h"
#include "engine/reftab/cmocurrency.h"
#include "engine/workers/cmoisubs.h"
#include "engine/records/groups/cmomember.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmodefine.h"
#include "engine/load/cmodealref.h"
#include "engine/records/cmoabsi.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/groups/cmogrouptree.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmopayrule.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_str.h"

namespace {

enum { CAT_WL = 2, CAT_MBSPOOL = 3 };
enum { ASSETKEY_COMMERCIAL = 9, ASSETKEY_FRANCHISE = 11 };
enum { STDVAR_INFO = 39, STDVAR_GROUP_INFO = 40 };
enum { ABSI_APPLIES_GROUP = 1 };
// These are the positions in group_lastcdu_accounts. The total is kept in step with the other two
// by lastcdu_account.
enum { ACCOUNT_TOTAL = 0, ACCOUNT_INTEREST = 1, ACCOUNT_PRINCIPAL = 2 };
/* The commercial-property mark of a group's collateral (group_collat_flags). */
enum { COLLAT_FLAG_PROPERTIES = 0x40 };

/* The deal's group access: the group error for a number out of range or an
** empty slot. Where the error-checking level lets that error return, the
** request fails with the same text instead of reading a missing group. */
GROUP *deal_group(CMO *cmop, QELM_ADDL_INFO *infop, int g)
{
    GROUP *gp = cm_groupp_or_die(cmop, g);
    if (!gp) cm_addlinfo_fail(cmop, infop, "can't find GROUP# %d ", g);
    return gp;
}

/* The first step of the group lookup: the number against the deal's range. */
bool group_number_ok(CMO *cmop, QELM_ADDL_INFO *infop, int g)
{
    // The upper bound is inclusive: with cmo_max_groupno 4 the numbers 0 to 4 pass, which makes 5
    // slots. A number that passes may still belong to an empty slot, which only deal_group finds
    // out.
    if (g >= 0 && g <= cmop->cmo_max_groupno) return true;
    cm_addlinfo_fail(cmop, infop, "Invalid group num passed - %d", g);
    return false;
}

/* Both steps of the group lookup. */
GROUP *group_lookup(CMO *cmop, QELM_ADDL_INFO *infop, int g)
{
    return group_number_ok(cmop, infop, g) ? deal_group(cmop, infop, g) : nullptr;
}

// Gives room for n + 1 integers, so even n = 0 or a negative n yields a vector that can be shown.
// It is attached to the answer before it is filled, so callers write through the returned pointer
// and report the used length themselves.
int32_t *int_vector(CMO *cmop, QELM_ADDL_INFO *infop, int n)
{
    int32_t *v = static_cast<int32_t *>(cm_addlinfo_slot(cmop, ADDL_SLOT_VINT, sizeof(int32_t) * (size_t)(n > 0 ? n : 0) + sizeof(int32_t)));
    cm_addlinfo_show(cmop, infop, ADDL_SLOT_VINT, v);
    return v;
}

/* Code 22: the remaining term of the group's average pool and the draws of
** collateral periods 0 through it, never past the draws vector. */
int group_draws(CMO *cmop, QELM_ADDL_INFO *infop, int g)
{
    GROUP *gp = group_lookup(cmop, infop, g);
    if (!gp) return 1;
    // A group without an average pool is answered with success and no values.
    if (!gp->group_wavg_pip) return 0;
    const int n = gp->group_wavg_pip->pi_remterm;
    // The answer is the remaining term, not the number of draws. A term of 360 gives 361 draws,
    // for periods 0 to 360, as long as that is below the cap; with cmo_max_cf_vectsize 600 the cap
    // is 621.
    infop->retval_int = n;
    const int cap = cmop->cmo_max_cf_vectsize + 21;
    const int count = n < 0 || !gp->group_vdraws ? 0 : (n + 1 < cap ? n + 1 : cap);
    // One spare element keeps the request above zero bytes when there are no draws to copy.
    double *v = static_cast<double *>(cm_addlinfo_slot(cmop, ADDL_SLOT_VDBL, sizeof(double) * (size_t)(count + 1)));
    if (count) memcpy(v, gp->group_vdraws, sizeof(double) * (size_t)count);
    cm_addlinfo_show(cmop, infop, ADDL_SLOT_VDBL, v);
    return 0;
}

/* Code 28: a whole-loan deal of commercial loans. */
int is_commercial(CMO *cmop, QELM_ADDL_INFO *infop)
{
    infop->retval_int = 0;
    if (cmop->cmo_category != CAT_WL) return 0;
    // Only the first asset type of the deal is looked at, with the single asset-backed type as the
    // fallback when the table is empty.
    const int key = cmop->cmo_asset_types && cmop->cmo_n_asset_types > 0 ? cmop->cmo_asset_types[0]
                                                                          : cmop->cmo_assetback_type;
    if (key == ASSETKEY_COMMERCIAL || key == ASSETKEY_FRANCHISE) {
        infop->retval_int = 1;
        return 0;
    }
    // The deal-wide mark answers before group 0 is needed, so a missing group 0 fails the request
    // only when neither this nor the asset type has settled it.
    if (cmop->cmo_deal_has_proplevel_dep) {
        infop->retval_int = 1;
        return 0;
    }
    GROUP *g0 = deal_group(cmop, infop, 0);
    if (!g0) return 1;
    infop->retval_int = (g0->group_collat_flags & COLLAT_FLAG_PROPERTIES) ? 1 : 0;
    return 0;
}

/* Code 41: one flag of a delinquency-availability code. */
int delinq_avail(CMO *cmop, QELM_ADDL_INFO *infop, int g)
{
    GROUP *gp = group_lookup(cmop, infop, g);
    if (!gp) return 1;
    int32_t value;
    // Bit 0x40 of the code chooses the aggregate flags, and the rest selects the flag. An
    // inpval_int of 0x43 reads flag 3 of group_delinq_aggregate, while 3 alone reads flag 3 of the
    // loan-level value.
    if (infop->inpval_int & 0x40) {
        if (cm_addlinfo_fail_inputs(cmop, infop, 2 | 4 | 8)) return 1;
        value = gp->group_delinq_aggregate;
    } else {
        const QELMMISC_ALTEROPT *altop = cmop->cmo_alteroptp;
        // The loan-level answer is withheld when descriptive information is ignored, unless the
        // deal uses loan status from update files. retval_int is then left as it came in.
        if (altop && altop->alto_ignore_descriptive_info && !cmop->cmo_uses_cdu_loanstat) return 0;
        value = gp->group_delinq_loanlevel;
    }
    const int s = infop->inpval_int & ~0x40;
    // The shifts and masks are done on an unsigned copy, so a negative value is treated as plain
    // bits.
    const uint32_t bits = (uint32_t)value;
    if (s >= 1 && s <= 6) {
        // A value of 0x08 gives 1 for selector 3 and 0 for selector 2. When no flag is set at all,
        // retval_int is not written.
        if (value != 0) infop->retval_int = (int)((bits >> s) & 1u);
    } else if (s == 7) {
        // Selector 7 folds two bits into one answer, and bit 8 wins: both bits set give 2, bit 7
        // alone gives 1.
        infop->retval_int = (bits & (1u << 8)) ? 2 : (bits & (1u << 7)) ? 1 : 0;
    }
    return 0;
}

/* Code 45: the group's collateral-type text. */
int collat_type(CMO *cmop, QELM_ADDL_INFO *infop, int g)
{
    GROUP *gp = group_lookup(cmop, infop, g);
    if (!gp) return 1;
    // The test holds for group 0 as well: without a collateral type of its own it gets no text,
    // although its text is built from the whole deal below.
    if (!gp->group_collat_type || cmop->cmo_category == CAT_MBSPOOL) return 0;
    if (g == 0) {
        char *buf = cm_alloc_tmpbuff(cmop);
        // The destructor gives the temporary buffer back when the block is left, including when
        // one of the calls below throws. It holds a reference to buf so that the release works on
        // the variable itself.
        struct Release {
            CMO *cmop;
            char *&buf;
            ~Release() { cm_free_tmpbuff(cmop, &buf); }
        } release{cmop, buf};
        cm_get_deal_market_category(cmop, nullptr, nullptr, buf);
        cm_addlinfo_str(cmop, infop, buf);
    } else {
        cm_addlinfo_str(cmop, infop, gp->group_collat_type);
    }
    // The text is upper-cased in place in the answer unless the host passes inpval_int 1 to keep
    // its case.
    if (infop->inpval_int != 1 && infop->retval_str) upcasestr(infop->retval_str);
    return 0;
}

/* Code 69: a CDO-test record of a group; a number outside the table has none. */
int cdotest(CMO *cmop, QELM_ADDL_INFO *infop, int testno)
{
    // The numbers are placed differently from the other group requests: the group comes in
    // inpval_int and the test in addl_info_no.
    GROUP *gp = deal_group(cmop, infop, infop->inpval_int);
    if (!gp) return 1;
    // The test number is checked before the lookup, so one outside the table is answered like a
    // missing record, with a null pointer and -1e29, and does not fail.
    CDOTEST_SLOT *slotp = testno >= 0 && testno < CMO_MAX_CDOTEST_KINDS ? cm_group_cdotestp(cmop, gp, testno, 1, 0)
                                                                         : nullptr;
    infop->retval_ptr = slotp;
    infop->retval_dbl = slotp ? slotp->cdot_value : -1e29;
    return 0;
}

/* Code 127: the group's own currency record. */
int group_currency(CMO *cmop, QELM_ADDL_INFO *infop, int g)
{
    GROUP *gp = group_lookup(cmop, infop, g);
    if (!gp) return 1;
    CURRENCY *cp = gp->group_currency;
    // The pointer is set even when it is null, which tells the host that the group has no currency
    // of its own. Code and number are filled only for an existing record.
    infop->retval_ptr = cp;
    if (cp) {
        cm_addlinfo_str(cmop, infop, cp->currency_code);
        infop->retval_int = cp->currency_no;
    }
    return 0;
}

/* Code 135: an ABS summary item for the group (for group 0 also one of the
** whole deal). */
int has_abs_summary(CMO *cmop, QELM_ADDL_INFO *infop, int g)
{
    // Only the number is checked, since the group record is not read. An empty slot within the
    // range is therefore answered from the summary list like any other group.
    if (!group_number_ok(cmop, infop, g)) return 1;
    infop->retval_int = 0;
    for (const ABS_SUMMARY_INFO *p = cmop->cmo_abs_summary_info; p; p = p->absi_next)
        if (p->absi_trancheno_type == ABSI_APPLIES_GROUP && (p->absi_entity == g || (g == 0 && p->absi_entity == -1))) {
            infop->retval_int = 1;
            break;
        }
    return 0;
}

/* Code 140: the groups a subset group draws its pools from. */
int subset_parents(CMO *cmop, QELM_ADDL_INFO *infop, int g)
{
    GROUP *gp = group_lookup(cmop, infop, g);
    if (!gp) return 1;
    if (gp->group_is_pseudo == 0)
        return cm_addlinfo_fail(cmop, infop,
                                "qelm_addl_info() option QELMADDLINFO_SUBSET_GRP_PARENT_GRPS available only for subset "
                                "groups");
    // A count without a member list is treated as no members, so the copy loop never reads through
    // a null pointer.
    const int n = gp->group_members ? gp->group_nmembers : 0;
    int32_t *v = int_vector(cmop, infop, n);
    for (int i = 0; i < n; i++) v[i] = gp->group_members[i];
    infop->retval_int = n > 0 ? n : 0;
    return 0;
}

/* Code 168: whether the group has a SHIFTINT schedule of its own. */
int has_shiftint(CMO *cmop, QELM_ADDL_INFO *infop, int g)
{
    if (!group_number_ok(cmop, infop, g)) return 1;
    int32_t *v = int_vector(cmop, infop, 1);
    // The answer is the first element of the integer vector, not retval_int.
    v[0] = cm_has_shiftint_sched(cmop, g, 0) ? 1 : 0;
    return 0;
}

/* Codes 172 and 173: group 0's accounts as of the last update file. */
int lastcdu_account(CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no)
{
    if (addl_info_no != 0) return cm_addlinfo_fail(cmop, infop, "addl_info_no must be 0");
    // The total is not a valid kind: it can be neither read nor set directly, and changes only
    // through the two parts.
    const int kind = infop->inpval_int;
    if (kind != ACCOUNT_INTEREST && kind != ACCOUNT_PRINCIPAL) return cm_addlinfo_fail(cmop, infop, "bad inpval_int");
    GROUP *g0 = deal_group(cmop, infop, 0);
    if (!g0) return 1;
    double *accounts = g0->group_lastcdu_accounts;
    if (code == QELMADDLINFO_GET_LASTCDU_ACCOUNT) {
        infop->retval_dbl = accounts[kind];
        return 0;
    }
    /* An interest account never goes below 0; the host sees the 0 it set. */
    if (kind == ACCOUNT_INTEREST && infop->inpval_dbl < 0) infop->inpval_dbl = 0;
    const double now = infop->inpval_dbl;
    const double old = accounts[kind];
    // The former balance is returned before the change, so a host can use it to undo a setting.
    infop->retval_dbl = old;
    // An unchanged balance needs neither a new total nor another pass down the group tree.
    if (now == old) return 0;
    accounts[kind] = now;
    // Only the positive part of a balance counts in the total. A principal account going from -50
    // to 100 adds 100, and one going from 200 to -30 takes off 200.
    accounts[ACCOUNT_TOTAL] += (now > 0 ? now : 0) - (old > 0 ? old : 0);
    // Runs last because the subgroups have to be set from group 0's finished accounts.
    cm_set_subgroups_lastcdu_init_accounts(cmop, g0);
    return 0;
}

/* Code 176: one attribute of a group record of the deal. */
int group_info(CMO *cmop, QELM_ADDL_INFO *infop, int code, int attribute)
{
    static const char *const head = "QELMADDLINFO_GET_GROUP_INFO: ";
    GROUP *gp = static_cast<GROUP *>(infop->inpval_ptr);
    if (!gp) return cm_addlinfo_fail(cmop, infop, " requires qelm_addl_infop->inpval_ptr != NULL (%d)", code);
    const int g = gp->group_no;
    // The record must be the very one the deal's table holds at its own number. A record from
    // another deal fails here even if its number is in range.
    if (g < 0 || g > cmop->cmo_max_groupno || !cmop->cmo_vgroupp || cmop->cmo_vgroupp[g] != gp)
        return cm_addlinfo_fail(cmop, infop, " group is not in deal");
    switch (attribute) {
    case 1: { /* GET_GROUP_SUBGROUPS */
        /* A group chosen by a membership formula (a SUBSET or XRS group, or
        ** one the host added) lists the groups it draws on, not subgroups. */
        if (gp->group_nmembers <= 0 || !gp->group_members || gp->group_subset_exprp || gp->group_formula_expr) return 0;
        const int n = gp->group_nmembers;
        infop->retval_int = n;
        int32_t *v = int_vector(cmop, infop, n);
        for (int i = 0; i < n; i++) v[i] = gp->group_members[i];
        return 0;
    }
    case 2: /* XRS_IO_METHOD */
        if (gp->group_is_pseudo != GROUP_PSEUDO_XRS_IO)
            return cm_addlinfo_fail(cmop, infop, "%sXRS_IO_METHOD is meaningful only for XRS_IO pseudogroups", head);
        infop->retval_int = cmop->cmo_use_unmodified_netrate_for_xrs_wac_io ? 1 : 0;
        return 0;
    case 3: { /* GET_GROUP_GROUND_GROUPS */
        const int max = cmop->cmo_max_groupno;
        // The vector has room for every number from 0 to the maximum, since each group could turn
        // out to be a ground group.
        int32_t *v = int_vector(cmop, infop, max + 1);
        int n = 0;
        for (int i = 0; i <= max; i++) {
            GROUP *ip = cm_groupp(cmop, i);
            // Empty slots are passed over, as cm_groupp may return null. A ground group lists
            // itself through the i == g test, and the numbers come out in ascending order.
            if (ip && cm_group_is_ground(ip) && (i == g || cm_group_is_in_groupX(cmop, i, g, 1))) v[n++] = i;
        }
        infop->retval_int = n;
        return 0;
    }
    case 4: /* GET_GROUP_COUPON_METHOD */
        // The mask leaves out only the pointer, which carries the group; attributes 5 and 6 also
        // leave out inpval_int, which they read.
        if (cm_addlinfo_fail_inputs(cmop, infop, 1 | 4 | 8 | 16 | 32)) return 1;
        if (g != 0) return cm_addlinfo_fail(cmop, infop, "%sGET_GROUP_COUPON_METHOD is meaningful only for group 0", head);
        infop->retval_int = cmop->cmo_want_optimal_interest || cmop->cmo_use_unmodified_coupon_for_optint ||
                                    cmop->cmo_use_unmodified_netrate_for_xrs_wac_io
                                ? 1
                                : 0;
        return 0;
    case 5: { /* GET_GROUP_CREDSUPP_OC */
        if (cm_addlinfo_fail_inputs(cmop, infop, 4 | 8 | 16 | 32)) return 1;
        // The role is tested before the reporting limit, so a group of another role gets the
        // message about roles even in a limited deal.
        if (gp->group_support_role != 1 && gp->group_support_role != 2)
            return cm_addlinfo_fail(cmop, infop,
                                    "%sGET_GROUP_CREDSUPP_OC is meaningful only for support basis groups and senior "
                                    "support groups",
                                    head);
        if (cmop->cmo_credsupp_reporting_limited)
            return cm_addlinfo_fail(cmop, infop,
                                    "%sGET_GROUP_CREDSUPP_OC is not available for for deals that have "
                                    "CREDIT_SUPPORT_REPORTING_LIMITED",
                                    head);
        // The value 2 is refused with a message of its own, and the three named moments are
        // calculated. For another value retval_dbl is not written.
        const int asof = infop->inpval_int;
        if (asof == 2) return cm_addlinfo_fail(cmop, infop, "%sGET_GROUP_CREDSUPP_OC not available asof base cdu", head);
        if (asof == QELM_ASOF_ISSUE || asof == QELM_ASOF_LATEST_CDU || asof == QELM_ASOF_PERIOD)
            infop->retval_dbl = cm_group_credsupp_oc(cmop, gp, asof);
        return 0;
    }
    case 6: /* GET_GROUP_CASH_ASSET_BAL */
        if (cm_addlinfo_fail_inputs(cmop, infop, 4 | 8 | 16 | 32)) return 1;
        if (!(infop->inpval_int & QELM_ASOF_PERIOD))
            return cm_addlinfo_fail(cmop, infop, "%sGET_GROUP_CASH_ASSET_BAL supports only inpval_int = QELM_ASOF_PERIOD ",
                                    head);
        // The balance belongs to the current collateral period, so it is offered only while one of
        // the two host callbacks is running.
        if (!cmop->cmo_in_info_1period_fcn && !cmop->cmo_in_replace_buy_collat_fcn)
            return cm_addlinfo_fail(cmop, infop,
                                    "%sGET_GROUP_CASH_ASSET_BAL could be called only within qelm_info_1period_fcn or "
                                    "qelm_replace_buy_collat_fcn ",
                                    head);
        // The period is checked against the vector's length before it is used as an index. Without
        // a cash asset, or with a period outside the vector, retval_dbl is not written.
        if (gp->group_cash && gp->group_cash_vect && cmop->cmo_collatper >= 0 && cmop->cmo_collatper < GROUP_CASH_VECT_N)
            infop->retval_dbl = gp->group_cash_vect[cmop->cmo_collatper];
        return 0;
    default: return cm_addlinfo_fail(cmop, infop, "%sunknown attribute identifier ", head);
    }
}

/* Code 219: the group's principal-deficiency-ledger set-up. */
int pdl_method(CMO *cmop, QELM_ADDL_INFO *infop, int g)
{
    if (cm_addlinfo_fail_inputs(cmop, infop, 63)) return 1;
    // Only negative numbers are caught here; deal_group deals with those above the range and with
    // empty slots.
    if (g < 0) return cm_addlinfo_fail(cmop, infop, "addl_info_no must be valid groupno");
    if (!deal_group(cmop, infop, g)) return 1;
    // Walks the deal's standardized variables for one of the given type and base name. any_group
    // drops the test on the group number.
    auto find = [&](int type, const char *name, bool any_group) -> bool {
        for (const DEFINEVAR *dv = cmop->cmo_first_stdvarp; dv; dv = dv->dv_next_stdvar)
            if (dv->dv_stdvar_type == type && dv->dv_base_full_name && strcmp(dv->dv_base_full_name, name) == 0 &&
                (any_group || dv->dv_groupno == g))
                return true;
        return false;
    };
    infop->retval_int = 0;
    // Without a PDL_AGG variable for this group the answer is 0. With one it is 3 if nonperforming
    // loans are not excluded from the support basis. If they are, it is 1 when PDL_DEBIT_PCT is
    // found for whatever group, and 2 when it is not.
    if (!find(STDVAR_GROUP_INFO, "PDL_AGG", false)) return 0;
    if (!cmop->cmo_exclude_nonperf_from_support_basis)
        infop->retval_int = 3;
    else
        infop->retval_int = find(STDVAR_INFO, "PDL_DEBIT_PCT", true) ? 1 : 2;
    return 0;
}

} // namespace

int get_parsed_grp_info(CMO *cmop, int g)
{
    const int state = cmop->cmo_dealpart_status;
    const int nread = cmop->cmo_n_partial_cdu_read;
    const int mark = cmop->cmo_partial_update_state;
    const int16_t g16 = (int16_t)g;
    auto in_a = [&] {
        return cm_group_in_partial_groups_list(cmop, g16, cmop->cmo_dealpart_vgroupnos, cmop->cmo_n_dealpart_groups) != 0;
    };
    // The list of the update's groups is consulted below only when exactly one partial update was
    // read; with more the answer no longer depends on it.
    auto in_b = [&] {
        return cm_group_in_partial_groups_list(cmop, g16, cmop->cmo_cdu_partial_groups, cmop->cmo_n_cdu_partial_groups) !=
               0;
    };
    if (state == 2) return 0;
    // Group 0 is settled by its own rules. With no partial update read, or when it is absent from
    // the deal-part list, the answer is 1. Otherwise it is 0 only if the single update read lists
    // it, and 2 in the other cases.
    if (g == 0) {
        if (nread == 0) return 1;
        if (!in_a()) return 1;
        if (nread != 1) return 2;
        return in_b() ? 0 : 2;
    }
    // Takes a group left out of the deal-part list in state 1. If group 5 is such a group, the
    // answer is 1 with no update read or with a single one that lists it, and 2 after two updates.
    if (state == 1 && !in_a()) {
        if (nread == 0) return 1;
        if (nread == 1 && in_b()) return 1;
        return 2;
    }
    if (nread == 0) return 0;
    // For the remaining groups the updates matter only when the mark is 2; with another mark the
    // answer is 0 however many were read.
    if (mark != 2) return 0;
    if (nread != 1) return 2;
    return in_b() ? 0 : 2;
}

int cm_addlinfo_group_codes(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no)
{
    switch (code) {
    case QELMADDLINFO_GROUP_DRAWS: return group_draws(cmop, infop, addl_info_no);
    case QELMADDLINFO_GROUP_AGENCY_TYPE:
    case QELMADDLINFO_GROUP_CFTYPE:
        if (!group_lookup(cmop, infop, addl_info_no)) return 1;
        // cmoi_collat_agency_or_cftype takes only the deal, so the group, the request code and the
        // tranche number -1 have to be stored in it before the call. They keep these values
        // afterwards.
        cmop->cmo_collat_type_groupno = addl_info_no;
        cmop->cmo_collat_type_trancheno = -1;
        cmop->cmo_collat_type_code = code;
        infop->retval_int = cmoi_collat_agency_or_cftype(cmop);
        return 0;
    case QELMADDLINFO_IS_COMMERCIAL_DEAL: return is_commercial(cmop, infop);
    case QELMADDLINFO_GROUP_PARSE_LEVEL:
        // Answered before the group number is checked, so with this setting even a number out of
        // range gives 0. qelmp may be null and is tested first.
        if (qelmp && qelmp->qelm_use_outsrc) {
            infop->retval_int = 0;
            return 0;
        }
        // get_parsed_grp_info does no range check of its own, so the lookup has to succeed first.
        if (!group_lookup(cmop, infop, addl_info_no)) return 1;
        infop->retval_int = get_parsed_grp_info(cmop, addl_info_no);
        return 0;
    case QELMADDLINFO_GROUP_DELINQ_AVAIL: return delinq_avail(cmop, infop, addl_info_no);
    case QELMADDLINFO_GROUP_COLLAT_TYPE: return collat_type(cmop, infop, addl_info_no);
    case QELMADDLINFO_GROUP_CDOTEST: return cdotest(cmop, infop, addl_info_no);
    case QELMADDLINFO_GROUP_CURRENCY: return group_currency(cmop, infop, addl_info_no);
    case QELMADDLINFO_GROUP_HAS_ABS_SUMMARY_INFO: return has_abs_summary(cmop, infop, addl_info_no);
    case QELMADDLINFO_SUBSET_GRP_PARENT_GRPS: return subset_parents(cmop, infop, addl_info_no);
    case QELMADDLINFO_GROUP_HAS_SHIFTINT: return has_shiftint(cmop, infop, addl_info_no);
    case QELMADDLINFO_GET_LASTCDU_ACCOUNT:
    case QELMADDLINFO_SET_LASTCDU_ACCOUNT: return lastcdu_account(cmop, infop, code, addl_info_no);
    case QELMADDLINFO_GET_GROUP_INFO: return group_info(cmop, infop, code, addl_info_no);
    case QELMADDLINFO_GROUP_PDL_METHOD: return pdl_method(cmop, infop, addl_info_no);
    // -1 stays apart from the 0 and 1 of the requests, so a caller can tell a code not handled
    // here from a failed one.
    default: return -1;
    }
}
