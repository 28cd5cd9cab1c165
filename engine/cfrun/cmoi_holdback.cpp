/*
** Account holdbacks, added group cash and the clean-up-call holdback: the
** account amounts they read and book, the set-up of added group cash and
** of the clean-up-call holdback, and the per-period calls on a deal where
** nothing is in force (they do nothing).
*/
#include "engine/cfrun/cmoi_holdback.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/accounting/cmoacct_period.h"
#include "engine/api/qelm.h"
#include "engine/clock/cmoclock.h"
#include "engine/collat/cmocollat.h"
#include "engine/collatrun/cmcpy.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/groups/cmofree_groups.h"
#include "engine/groups/cmogroup_rates.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/load/cmoinfo.h"
#include "engine/load/cmorecords.h"
#include "engine/lang/cmodeclare.h"
#include "engine/period/cmopay_period.h"
#include "engine/results/cmodskio.h"
#include "engine/reftab/cmocurrency.h"
#include "engine/workers/cmoisubs.h"
#include "engine/records/groups/cmomember.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_mem.h"
#include "engine/runtime/cmorelease_hooks.h"

namespace {

// Set-up functions copy the host's inputs into records hung on the groups (group_ahbps,
// group_adcps) or on the deal (cmo_ccp_holdbackp); the period functions, handed to the period
// payment through cm_pay_set_holdback_hooks, work from those records. Account holdbacks and added
// cash both walk from group 0 down to the groups below and then refresh the tree so that parents
// collect the result. Subset groups and strip holdback groups stand beside that walk and take
// their figures from the groups they list. The clean-up-call part is a state machine in
// ccphb_state: 0 nothing held, 1 a redemption held in this period, 2 the period being replayed.
bool is_xrs_holdback_group(const GROUP *gp) { return strcmp(gp->group_name, "XRS_HOLDBACK") == 0; }

// Callers go on as if the failed condition could not hold, without testing a result. That rests on
// cm_dead_errdie not coming back, since a [[noreturn]] function must not return.
[[noreturn]] void broken(CMO *cmop, const char *what)
{
    char msg[300];
    snprintf(msg, sizeof msg, "Internal error: %s", what);
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    cm_dead_errdie(msg);
}

// Hands out the address of one strip entry, so the caller can add to it in place. A missing vector
// and a period outside 0 to xrs_nvals - 1 end the run with the same message, which names only the
// kind.
double *strip_vect(CMO *cmop, XRS *xp, int kind, int per)
{
    if (!xp->xrs_vwtsum[kind] || per < 0 || per >= xp->xrs_nvals) {
        char what[100];
        snprintf(what, sizeof what, "groupp->group_v_xrsp [ith_xrs]->xrs_vwtsum[ %d ]", kind);
        broken(cmop, what);
    }
    return &xp->xrs_vwtsum[kind][per];
}

// Takes the slot by reference and nulls it, so a second call on the same group does nothing. The
// input copy is freed with qelmadc_n + 1 entries because the vector is indexed 0 to n inclusive.
void free_adcp(CMO *cmop, GROUP_ADDLCF *&adcp)
{
    if (!adcp) return;
    if (QELMADC *in = adcp->adc_inputp) {
        norvasys_free(in->qelmadc_v_addlcf, (int64_t)sizeof(double) * (in->qelmadc_n + 1), &cmop->cmo_sys, nullptr);
        norvasys_free(in, sizeof(QELMADC), &cmop->cmo_sys, nullptr);
    }
    norvasys_free(adcp, sizeof(GROUP_ADDLCF), &cmop->cmo_sys, nullptr);
    adcp = nullptr;
}

// A zeroed record has no adc_inputp. Such a record is a mere receiver: it holds what the groups
// above pass down in adc_amt and brings no cash of its own.
GROUP_ADDLCF *new_adcp(CMO *cmop)
{
    auto *adcp = (GROUP_ADDLCF *)norvasys_sizemalloc_exact((int64_t)sizeof(GROUP_ADDLCF), &cmop->cmo_sys, nullptr);
    memset(adcp, 0, sizeof *adcp);
    return adcp;
}

// Tells whether group_members may be descended as subgroups. Subset groups and strip holdback
// groups also list groups there but are not their parents, so the walks must stop at them; a walk
// that passed through would treat the listed groups as their children and hand them amounts again.
bool is_subgroup_walk(const GROUP *gp)
{
    return !(gp->group_is_ground & 1) && !gp->group_subset_exprp && !is_xrs_holdback_group(gp) && gp->group_members &&
           gp->group_nmembers > 0;
}

} // namespace

// Shares are read from entry 1; out needs count + 1 entries and its entry 0 is set to 0. Example:
// shares 0.3, 0.2, -1 give out[1] = 0.3, out[2] = 0.2, a bucket of 2, a remainder of 0.5 and the
// answer 2. A -1 in first place leaves the bucket at 0, the same as no -1 at all. Null shares give
// no entries and a remainder of 1.
int cm_normalize_holdback_shares(const double *shares, int count, double *out, double *remainderp, int *bucketp)
{
    double sum = 0.0;
    int n = 0;
    *bucketp = 0;
    if (count > 0) out[0] = 0.0;
    for (int k = 1; shares && k <= count; k++) {
        double x = shares[k];
        // The marker must be tested before the clamps below, which would turn -1 into a share of 0
        // and let the list run on.
        if (x == -1.0) {
            *bucketp = n;
            break;
        }
        if (x > 1.0) x = 1.0;
        if (!(x >= 0.0)) x = 0.0; /* a NaN share releases nothing */
        // The running sum is held at 1: after 0.75, a share of 0.5 is cut to 0.25 and later ones
        // become 0. The remainder therefore does not go negative.
        if (sum + x > 1.0) x = 1.0 - sum;
        sum += x;
        out[k] = x;
        n = k;
    }
    *remainderp = 1.0 - sum;
    return n;
}

namespace {

// Makes a vector the record owns, filled from src or with zeros when src is null. A length of 0
// still allocates one entry, so the result can be told from a vector that was never set up.
double *dup_doubles(CMO *cmop, const double *src, int n)
{
    auto *v = (double *)norvasys_sizemalloc_exact((int64_t)sizeof(double) * (n > 0 ? n : 1), &cmop->cmo_sys, nullptr);
    if (src) memcpy(v, src, sizeof(double) * (size_t)n);
    else memset(v, 0, sizeof(double) * (size_t)(n > 0 ? n : 1));
    return v;
}

void free_doubles(CMO *cmop, double *&v)
{
    if (v) norvasys_free(v, 0, &cmop->cmo_sys, nullptr);
    v = nullptr;
}

// Works from the inside out: the input copy's vectors, the copy, the three arrays, then the
// record, since each is reachable only through the next. Records made for subgroups have no input
// copy and skip the first part.
void free_ahbp(CMO *cmop, GROUP_AHB *&ahbp)
{
    if (!ahbp) return;
    if (QELMAHB *in = ahbp->ahb_inputp) {
        free_doubles(cmop, in->qelmahb_v_holdback);
        free_doubles(cmop, in->qelmahb_v_release);
        norvasys_free(in, sizeof(QELMAHB), &cmop->cmo_sys, nullptr);
    }
    free_doubles(cmop, ahbp->ahb_shares);
    free_doubles(cmop, ahbp->ahb_held_sched);
    free_doubles(cmop, ahbp->ahb_rem_sched);
    norvasys_free(ahbp, sizeof(GROUP_AHB), &cmop->cmo_sys, nullptr);
    ahbp = nullptr;
}

// A record fresh from here has no ahb_shares, and that is what marks a collecting group:
// has_shares answers false, no schedule is kept, and the group books the sums of its subgroups
// instead.
GROUP_AHB *new_ahbp(CMO *cmop)
{
    auto *p = (GROUP_AHB *)norvasys_sizemalloc_exact((int64_t)sizeof(GROUP_AHB), &cmop->cmo_sys, nullptr);
    memset(p, 0, sizeof *p);
    return p;
}

/* A record with the counts and shares of src and empty schedules. */
void give_shares(CMO *cmop, GROUP_AHB *dst, const GROUP_AHB *src)
{
    // The old arrays are freed before src is read, so src must be another group's record, not dst
    // itself. The schedules start again at zero, which drops whatever was still waiting in the old
    // ones.
    free_doubles(cmop, dst->ahb_shares);
    free_doubles(cmop, dst->ahb_held_sched);
    free_doubles(cmop, dst->ahb_rem_sched);
    dst->ahb_bucket = src->ahb_bucket;
    dst->ahb_remainder = src->ahb_remainder;
    dst->ahb_nshares = src->ahb_nshares;
    // One entry more than the number of shares: shares and schedules count periods ahead from 1,
    // and entry 0 of a schedule is the slot where an amount falls due.
    dst->ahb_shares = dup_doubles(cmop, src->ahb_shares, src->ahb_nshares + 1);
    dst->ahb_held_sched = dup_doubles(cmop, nullptr, src->ahb_nshares + 1);
    dst->ahb_rem_sched = dup_doubles(cmop, nullptr, src->ahb_nshares + 1);
}

void free_ahbps_tree(CMO *cmop, GROUP *gp, int account)
{
    free_ahbp(cmop, gp->group_ahbps[account]);
    if (!is_subgroup_walk(gp)) return;
    for (int i = 0; i < gp->group_nmembers; i++) free_ahbps_tree(cmop, cm_coll_group_or_die(cmop, gp->group_members[i]), account);
}

// Every subgroup below gets its own copy of the shares and its own schedules, because each
// releases and books amounts in its own account. No ahb_inputp is set on them, so the period's
// calculation starts at the group that carries the input and reaches these by the spread.
void setup_subgroup_tree(CMO *cmop, GROUP *gp, int account, const GROUP_AHB *src)
{
    if (!is_subgroup_walk(gp)) return;
    for (int i = 0; i < gp->group_nmembers; i++) {
        GROUP *sp = cm_coll_group_or_die(cmop, gp->group_members[i]);
        if (!sp->group_ahbps[account]) sp->group_ahbps[account] = new_ahbp(cmop);
        give_shares(cmop, sp->group_ahbps[account], src);
        setup_subgroup_tree(cmop, sp, account, src);
    }
}

// The comparison is bit for bit over entries 0 to ahb_nshares, so shares must be identical, not
// merely close. A side without shares never matches, not even another one without shares.
bool same_shares(const GROUP_AHB *a, const GROUP_AHB *b)
{
    if (!a || !b || !a->ahb_shares || !b->ahb_shares || a->ahb_nshares != b->ahb_nshares) return false;
    return memcmp(a->ahb_shares, b->ahb_shares, sizeof(double) * (size_t)(a->ahb_nshares + 1)) == 0;
}

/* A subset group takes the shares its listed groups agree on. */
void setup_subset_group(CMO *cmop, GROUP *gp, int account)
{
    if (!gp->group_members || gp->group_nmembers < 1) return;
    const GROUP_AHB *first = cm_coll_groupp(cmop, gp->group_members[0])->group_ahbps[account];
    for (int i = 1; i < gp->group_nmembers; i++)
        if (!same_shares(first, cm_coll_group_or_die(cmop, gp->group_members[i])->group_ahbps[account])) return;
    // Writes into the record gp already has for the account, so callers must have made one first.
    // When the listed groups disagree, or the first has no shares, gp's record is left as it was.
    if (first && first->ahb_shares) give_shares(cmop, gp->group_ahbps[account], first);
}

/* ---- Strip holdback groups ---- */

/* A ground group's strip that stands without a pseudo group of its own gets
** a holdback group for the band: kind XRS, number GROUP_NO_XRS_HOLDBACK
** (outside the group table), listing the ground group, with one strip of
** the band. */
GROUP *new_xrs_hbgroup(CMO *cmop, GROUP *groundp, const XRS *stripp)
{
    // The block is zeroed before any field is set, so the account records start as null and
    // free_xrs_hbgroup can run over all of them.
    auto *hb = (GROUP *)norvasys_sizemalloc_exact((int64_t)sizeof(GROUP), &cmop->cmo_sys, nullptr);
    memset(hb, 0, sizeof *hb);
    hb->group_no = GROUP_NO_XRS_HOLDBACK;
    snprintf(hb->group_name, sizeof hb->group_name, "%s", "XRS_HOLDBACK");
    hb->group_is_pseudo = 2;
    hb->group_currency = groundp->group_currency;
    hb->group_members = (int16_t *)norvasys_sizemalloc_exact((int64_t)sizeof(int16_t), &cmop->cmo_sys, nullptr);
    hb->group_members[0] = (int16_t)groundp->group_no;
    hb->group_nmembers = 1;
    hb->group_v_xrsp = (XRS **)norvasys_sizemalloc_exact((int64_t)sizeof(XRS *), &cmop->cmo_sys, nullptr);
    hb->group_v_xrsp[0] = (XRS *)norvasys_sizemalloc_exact((int64_t)sizeof(XRS), &cmop->cmo_sys, nullptr);
    memset(hb->group_v_xrsp[0], 0, sizeof(XRS));
    hb->group_v_xrsp[0]->xrs_parent_groupno = groundp->group_no;
    hb->group_v_xrsp[0]->xrs_xrsno = stripp->xrs_xrsno;
    hb->group_n_xrs = 1;
    cm_setup_group_vects(cmop, hb);
    return hb;
}

void free_xrs_hbgroup(CMO *cmop, GROUP *&hb)
{
    if (!hb) return;
    // Takes down what new_xrs_hbgroup built: exactly one member and one strip. The account
    // records, the strip and the arrays are reachable only through hb, so the group block itself
    // must go last.
    for (GROUP_AHB *&a : hb->group_ahbps) free_ahbp(cmop, a);
    cm_free_group_vects(cmop, hb);
    norvasys_free(hb->group_members, sizeof(int16_t), &cmop->cmo_sys, nullptr);
    norvasys_free(hb->group_v_xrsp[0], sizeof(XRS), &cmop->cmo_sys, nullptr);
    norvasys_free(hb->group_v_xrsp, sizeof(XRS *), &cmop->cmo_sys, nullptr);
    norvasys_free(hb, sizeof(GROUP), &cmop->cmo_sys, nullptr);
    hb = nullptr;
}

// Only real ground groups with strips qualify. The holdback groups made here carry group_is_pseudo
// 2, so they would not be given holdback groups of their own.
bool wants_xrs_hbgroups(const GROUP *gp)
{
    return (gp->group_is_ground & 1) && !gp->group_is_pseudo && gp->group_n_xrs > 0 && gp->group_v_xrsp;
}

/* Every group of the deal, then the strip holdback groups. */
template <class F> void each_group_hb(CMO *cmop, F &&f)
{
    for (int g = 0; cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno; g++) {
        GROUP *gp = cmop->cmo_vgroupp[g];
        if (!gp) continue;
        f(gp);
        // Strip holdback groups are not in cmo_vgroupp, so they can be reached only through their
        // ground group. Without this inner loop their records would be missed by the reset,
        // booking and release passes that use this template.
        if (gp->group_xrs_hbgroups)
            for (int i = 0; i < gp->group_n_xrs; i++)
                if (GROUP *hb = gp->group_xrs_hbgroups[i]) f(hb);
    }
}

void setup_xrs_hbgroups(CMO *cmop, GROUP *gp, int account)
{
    // The array is shared by all accounts and made by the first one set up; a later account finds
    // it and adds only its own record to each holdback group.
    if (!gp->group_xrs_hbgroups) {
        const auto bytes = (int64_t)sizeof(GROUP *) * gp->group_n_xrs;
        gp->group_xrs_hbgroups = (GROUP **)norvasys_sizemalloc_exact(bytes, &cmop->cmo_sys, nullptr);
        memset(gp->group_xrs_hbgroups, 0, (size_t)bytes);
    }
    for (int i = 0; i < gp->group_n_xrs; i++) {
        const XRS *xp = gp->group_v_xrsp[i];
        // A strip with a pseudo group of its own (xrs_groupno above 0) is covered by that group's
        // records, so its entry stays null. Loops over group_xrs_hbgroups must therefore test each
        // entry.
        if (!xp || xp->xrs_groupno > 0) continue;
        GROUP *&hb = gp->group_xrs_hbgroups[i];
        if (!hb) hb = new_xrs_hbgroup(cmop, gp, xp);
        if (!hb->group_ahbps[account]) hb->group_ahbps[account] = new_ahbp(cmop);
        // The holdback group lists just its ground group, so it takes that group's shares with
        // nothing to compare them against.
        setup_subset_group(cmop, hb, account);
    }
}

} // namespace

// Uses group_n_xrs as the length of the array, so the group's strip count must still be the one
// the array was made with.
void cm_free_group_xrs_hbgroups(CMO *cmop, GROUP *gp)
{
    if (!gp->group_xrs_hbgroups) return;
    for (int i = 0; i < gp->group_n_xrs; i++) free_xrs_hbgroup(cmop, gp->group_xrs_hbgroups[i]);
    norvasys_free(gp->group_xrs_hbgroups, 0, &cmop->cmo_sys, nullptr);
    gp->group_xrs_hbgroups = nullptr;
}

// Installs, replaces or removes the input of one account on one group. The input's vectors are
// copied, so the host keeps its own. After a successful install every group in the table has a
// record for the account, with shares where the input reaches and empty elsewhere; the period
// functions rely on the root's record to know that the account is in use.
void cm_setup_account_holdback(CMO *cmop, int groupno, int account, const QELMAHB *inputp)
{
    if (account < 0 || account > 2) cm_errdieno(cmop, "cm_setup_account_holdback: bad account", account);
    GROUP *gp = cm_groupp_or_die(cmop, groupno);
    GROUP *rootp = cm_groupp_or_die(cmop, 0);
    if (!gp || !rootp || !cm_group_in_group_tree(cmop, gp, rootp)) return;
    if (gp == rootp) {
        // A call on the root clears the account in every group, strip holdback groups included.
        // The tree walk further down would not reach subset or strip groups and would leave their
        // old shares in force.
        if (rootp->group_ahbps[account]) each_group_hb(cmop, [&](GROUP *p) { free_ahbp(cmop, p->group_ahbps[account]); });
        if (!inputp) {
            cmop->cmo_has_account_holdbacks = 0;
            // The flag covers all accounts together. With account 1 removed while the root still
            // has a record for account 2, it ends as 1; it drops to 0 only when the root has no
            // record left.
            for (GROUP_AHB *a : rootp->group_ahbps)
                if (a) cmop->cmo_has_account_holdbacks = 1;
            return;
        }
    }
    // Shares without an input of its own mean the record was handed down from a group above. The
    // higher input wins, and this call is ignored without an error.
    if (const GROUP_AHB *own = gp->group_ahbps[account]; own && !own->ahb_inputp && own->ahb_shares) return;
    free_ahbps_tree(cmop, gp, account);
    if (!inputp) return;
    if (!inputp->qelmahb_v_holdback) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "null qelmahb_v_holdback", "", "");
        cm_dead_errdie("null qelmahb_v_holdback");
    }
    if (inputp->qelmahb_n < 0 || inputp->qelmahb_n_release < 0)
        cm_errdieno(cmop, "cm_setup_account_holdback: bad vector length",
                    inputp->qelmahb_n < 0 ? inputp->qelmahb_n : inputp->qelmahb_n_release);
    GROUP_AHB *ahbp = new_ahbp(cmop);
    gp->group_ahbps[account] = ahbp;
    auto *in = (QELMAHB *)norvasys_sizemalloc_exact((int64_t)sizeof(QELMAHB), &cmop->cmo_sys, nullptr);
    *in = *inputp;
    // qelmahb_n and qelmahb_n_release are last indexes, not counts, hence the + 1. The struct copy
    // still points at the host's vectors until this and the next assignment replace both pointers.
    in->qelmahb_v_holdback = dup_doubles(cmop, inputp->qelmahb_v_holdback, inputp->qelmahb_n + 1);
    in->qelmahb_v_release = inputp->qelmahb_v_release
                                ? dup_doubles(cmop, inputp->qelmahb_v_release, inputp->qelmahb_n_release + 1)
                                : nullptr;
    ahbp->ahb_inputp = in;
    const int m = inputp->qelmahb_n_release;
    // Sized for the full release vector, though ahb_nshares may come out smaller when a -1 ends
    // the list early. Loops must use ahb_nshares.
    ahbp->ahb_shares = dup_doubles(cmop, nullptr, m + 1);
    ahbp->ahb_nshares =
        cm_normalize_holdback_shares(in->qelmahb_v_release, m, ahbp->ahb_shares, &ahbp->ahb_remainder, &ahbp->ahb_bucket);
    ahbp->ahb_held_sched = dup_doubles(cmop, nullptr, m + 1);
    ahbp->ahb_rem_sched = dup_doubles(cmop, nullptr, m + 1);
    setup_subgroup_tree(cmop, gp, account, ahbp);
    // Must follow the set-up of the tree, which fills the subgroups, and come before the subset
    // pass, which writes into records it expects to exist. Groups above or beside the input keep
    // an empty record here and so act as collecting groups.
    for (int g = 0; cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno; g++)
        if (GROUP *p = cmop->cmo_vgroupp[g]; p && !p->group_ahbps[account]) p->group_ahbps[account] = new_ahbp(cmop);
    for (int g = 0; cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno; g++)
        if (GROUP *p = cmop->cmo_vgroupp[g]; p && p->group_subset_exprp) setup_subset_group(cmop, p, account);
    for (int g = 0; cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno; g++)
        if (GROUP *p = cmop->cmo_vgroupp[g]; p && wants_xrs_hbgroups(p)) setup_xrs_hbgroups(cmop, p, account);
    cmop->cmo_has_account_holdbacks = 1;
}

void cm_free_group_ahbps(CMO *cmop, GROUP *gp)
{
    for (GROUP_AHB *&a : gp->group_ahbps) free_ahbp(cmop, a);
    cm_free_group_xrs_hbgroups(cmop, gp);
    // The added-cash vector is made on demand by addlcf_vect and has no set-up step of its own, so
    // it is released here together with the group's holdback records.
    cm_release_vect(cmop, &gp->group_vaddlcf);
}
CM_GROUP_RELEASE_HOOK(CMO_GRPREL_AHBPS, cm_free_group_ahbps); /* released with its group (cm_free_group) */

// Gives each group below a record to receive its part of an amount added higher up. A record
// already there is kept, so an input installed earlier on a subgroup survives an input set on its
// parent.
void cm_setup_dummy_group_adcps_tree(CMO *cmop, GROUP *groupp, int slot)
{
    if (!is_subgroup_walk(groupp)) return;
    for (int i = 0; i < groupp->group_nmembers; i++) {
        GROUP *sp = cm_coll_group_or_die(cmop, groupp->group_members[i]);
        if (!sp->group_adcps[slot]) sp->group_adcps[slot] = new_adcp(cmop);
        cm_setup_dummy_group_adcps_tree(cmop, sp, slot);
    }
}

void cm_setup_group_addlcf(CMO *cmop, GROUP *groupp, int slot, const QELMADC *inputp)
{
    if (slot < 0 || slot > 2) cm_errdieno(cmop, "cm_setup_group_addlcf: bad slot", slot);
    if (!groupp) {
        for (int g = 0; cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno; g++)
            if (GROUP *gp = cmop->cmo_vgroupp[g]) free_adcp(cmop, gp->group_adcps[0]);
        cmop->cmo_has_group_addlcfs = 0;
        return;
    }
    // Removing one group's input leaves cmo_has_group_addlcfs alone, as other groups may still
    // have theirs. The period handler drops the flag when it finds no input in any group.
    if (!inputp) {
        free_adcp(cmop, groupp->group_adcps[slot]);
        return;
    }
    if (!inputp->qelmadc_v_addlcf) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "null qelmadc_v_addlcf", "", "");
        cm_dead_errdie("null qelmadc_v_addlcf");
    }
    if (inputp->qelmadc_n < 0) cm_errdieno(cmop, "cm_setup_group_addlcf: bad vector length", inputp->qelmadc_n);
    cmop->cmo_has_group_addlcfs = 1;
    cm_setup_dummy_group_adcps_tree(cmop, groupp, slot);
    free_adcp(cmop, groupp->group_adcps[slot]);
    GROUP_ADDLCF *adcp = new_adcp(cmop);
    auto *in = (QELMADC *)norvasys_sizemalloc_exact((int64_t)sizeof(QELMADC), &cmop->cmo_sys, nullptr);
    *in = *inputp;
    // The vector is copied with its n + 1 entries, so the record owns it and free_adcp can release
    // it whatever the host does with its own.
    in->qelmadc_v_addlcf = norvasys_cpymalloc_dblvect(inputp->qelmadc_n + 1, inputp->qelmadc_v_addlcf, &cmop->cmo_sys);
    adcp->adc_inputp = in;
    adcp->adc_split_kind = in->qelmadc_split_kind;
    groupp->group_adcps[slot] = adcp;
}

void cm_free_group_addlcfs(CMO *cmop)
{
    for (int g = 0; cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno; g++)
        if (GROUP *gp = cmop->cmo_vgroupp[g])
            for (GROUP_ADDLCF *&adcp : gp->group_adcps) free_adcp(cmop, adcp);
    cmop->cmo_has_group_addlcfs = 0;
}

int cm_setup_ccp_holdback(CMO *cmop, const CCP_HOLDBACK *inputp)
{
    if (!inputp) {
        cm_free_cmoccphbp(cmop, &cmop->cmo_ccp_holdbackp);
        return 0;
    }
    CCP_HOLDBACK *hbp = cmop->cmo_ccp_holdbackp;
    if (!hbp) {
        hbp = (CCP_HOLDBACK *)norvasys_sizemalloc_exact((int64_t)sizeof(CCP_HOLDBACK), &cmop->cmo_sys, nullptr);
        cmop->cmo_ccp_holdbackp = hbp;
    }
    cm_free_ccp_holdback_state(cmop);
    memset(hbp, 0, sizeof *hbp);
    hbp->ccphb_kind = inputp->ccphb_kind;
    hbp->ccphb_value = inputp->ccphb_value;
    hbp->ccphb_cap_frac = inputp->ccphb_cap_frac;
    // A negative number of periods counts as 0, which puts the release in the same period, and
    // then nothing is carried to a later one.
    hbp->ccphb_nper = inputp->ccphb_nper < 0 ? 0 : inputp->ccphb_nper;
    // The answer says whether at least one redemption of the deal qualifies. The holdback is
    // installed either way, so a 0 is information for the caller and undoes nothing.
    int qualifies = 0;
    for (OPTREDEEM *op = cmop->cmo_first_optrp; op; op = op->optr_next)
        if (cm_optredeem_ok_for_ccphb(cmop, op)) qualifies = 1;
    return qualifies;
}

// Frees the block with its contents and nulls the owner's pointer, so a repeated teardown returns
// at the first test. cm_free_ccp_holdback_state drops only the contents and keeps the block.
void cm_free_cmoccphbp(CMO *cmop, CCP_HOLDBACK **hbpp)
{
    if (!hbpp || !*hbpp) return;
    CCP_HOLDBACK *hbp = *hbpp;
    if (hbp->ccphb_snapshot) cmcpy_free_mod(cmop, hbp->ccphb_snapshot, 1);
    hbp->ccphb_snapshot = nullptr;
    norvasys_free(hbp->ccphb_saved_cash, hbp->ccphb_saved_n * (int64_t)sizeof(double), &cmop->cmo_sys, nullptr);
    hbp->ccphb_saved_cash = nullptr;
    hbp->ccphb_saved_n = 0;
    norvasys_free(hbp, sizeof(CCP_HOLDBACK), &cmop->cmo_sys, nullptr);
    *hbpp = nullptr;
}


namespace {

/* ---- Added group cash ---- */

constexpr double kAdcTiny = 0.0005;

/* The basis of a group's share of added cash of split kind 0 inside a
** group that holds collateral lines other than child-deal ("C") lines:
** only those other lines count. */
double adc_other_lines_basis(CMO *cmop, GROUP *gp)
{
    // Three cases: no collateral lines count 0, collateral lines alone count the whole previous
    // balance, and a mixed group is resolved by its subgroups. A mixed group with one subgroup of
    // 80 in collateral lines and one of 20 in child-deal lines has a basis of 80, not 100.
    if (!(gp->group_has_assets & GROUP_HAS_COLLAT)) return 0.0;
    if (!(gp->group_has_assets & GROUP_HAS_REREMIC)) return cm_coll_prev_bal(cmop, gp->group_no);
    double sum = 0.0;
    if (is_subgroup_walk(gp))
        for (int i = 0; i < gp->group_nmembers; i++)
            sum += adc_other_lines_basis(cmop, cm_coll_group_or_die(cmop, gp->group_members[i]));
    return sum;
}

/* The basis of group gp inside splitting group parentp. */
double cm_adc_coll_prev_bal(CMO *cmop, GROUP *parentp, GROUP *gp)
{
    // The parent decides the rule. When it holds no collateral lines there is nothing to set
    // apart, and child-deal balances count in full; otherwise they would all have a basis of 0 and
    // no split would be possible.
    if (!(parentp->group_has_assets & GROUP_HAS_COLLAT)) return cm_coll_prev_bal(cmop, gp->group_no);
    return adc_other_lines_basis(cmop, gp);
}

// Split kind 1 goes by accumulated losses; any other kind goes by the previous balance. The parent
// matters only for the balance.
double adc_basis(CMO *cmop, int kind, GROUP *parentp, GROUP *gp)
{
    if (kind == 1) return cm_coll_loss_accum(cmop, 0, gp->group_no);
    return cm_adc_coll_prev_bal(cmop, parentp, gp);
}

double *addlcf_vect(CMO *cmop, GROUP *gp)
{
    if (!gp->group_vaddlcf) cm_provide_vect(cmop, &gp->group_vaddlcf, 0, cmop->cmo_max_cf_vectsize);
    return gp->group_vaddlcf;
}

/* Moves the group's paid-down collateral periods that lie before per to per:
** the added cash keeps the group paying. */
void move_paid_down_periods(GROUP *gp, int per)
{
    // The three tests leave values of 0 or less alone: they mean that no such period has been set,
    // and raising them would mark a group as paid down while it still pays.
    if (gp->group_paid_down_collatper > 0 && gp->group_paid_down_collatper < per) gp->group_paid_down_collatper = per;
    if (gp->group_paiddown_per > 0 && gp->group_paiddown_per < per) gp->group_paiddown_per = per;
    if (gp->group_last_collatper > 0 && gp->group_last_collatper < per) gp->group_last_collatper = per;
}

/* A ground group's amount of the period: its recoveries of earlier losses
** (principal kind 12) and its added-cash vector, then its strips. A rerun
** of the period replaces the period's earlier addition. */
void adc_book_ground(CMO *cmop, GROUP *gp, double amt, int kind)
{
    const int per = cmop->cmo_collatper;
    if (per < 0 || per > cmop->cmo_max_cf_vectsize) return;
    // The vector remembers what an earlier run of the same period added. With recoveries of 100
    // that include an earlier 30 and a new amount of 50, the entry becomes 100 - 30 + 50 = 120,
    // not 150.
    const double before = gp->group_vaddlcf ? gp->group_vaddlcf[per] : 0.0;
    // Returns only when there is also nothing to take back. A new amount of 0 over an earlier 30
    // must go on, so that the 30 leaves the recoveries.
    if (amt == 0.0 && before == 0.0) return;
    const double rec = cm_coll_p_misc(cmop, 12, gp->group_no, 0);
    cm_set_coll_p_misc_mb(cmop, 12, gp->group_no, &gp->group_mb, rec - before + amt);
    addlcf_vect(cmop, gp)[per] = amt;
    if (amt == 0.0) return;
    const int n = gp->group_v_xrsp ? gp->group_n_xrs : 0;
    if (n > 0) {
        std::vector<double> w((size_t)n, 0.0);
        double total = 0.0;
        bool by_loss = false;
        if (kind == 1) {
            by_loss = true;
            for (int i = 0; i < n; i++) {
                const XRS *xp = gp->group_v_xrsp[i];
                // Loss weights need a pseudo group behind every strip. A single strip without one
                // drops the loss split for the whole group, since weights from two different
                // measures could not be added up.
                if (!xp || xp->xrs_groupno <= 0 || !cm_groupp(cmop, xp->xrs_groupno)) {
                    by_loss = false;
                    break;
                }
                w[(size_t)i] = cm_coll_loss_accum(cmop, 0, xp->xrs_groupno);
                total += w[(size_t)i];
            }
            // Losses that sum to less than kAdcTiny cannot serve as a divisor, so the split falls
            // through to the strip fractions.
            if (total < kAdcTiny) by_loss = false;
        }
        if (!by_loss) {
            total = 0.0;
            for (int i = 0; i < n; i++) total += (w[(size_t)i] = cm_collat_xrs_frac(cmop, 6, gp, i));
            if (total < kAdcTiny) {
                std::fill(w.begin(), w.end(), 0.0);
                // With no usable fractions either, the whole amount goes to the second strip, or
                // to the only one. The total is set to 1 so that the division below holds and the
                // amount is not lost.
                w[(size_t)(n > 1 ? 1 : 0)] = 1.0;
                total = 1.0;
            }
        }
        for (int i = 0; i < n; i++) {
            // The weights need not add up to 1, as each is taken over their total: weights 2 and 6
            // split 40 into 10 and 30.
            const double part = amt * w[(size_t)i] / total;
            // A null strip is tolerated as long as its weight is 0; the fatal check below is
            // reached only when cash would be lost on it.
            if (part == 0.0) continue;
            XRS *xp = gp->group_v_xrsp[i];
            if (!xp) broken(cmop, "groupp->group_v_xrsp [ith_xrs]");
            *strip_vect(cmop, xp, 12, per) += part;
            // The strip's pseudo group shows the same part in its own added-cash vector, next to
            // the ground group's full amount.
            if (GROUP *pg = xp->xrs_groupno > 0 ? cm_groupp(cmop, xp->xrs_groupno) : nullptr) addlcf_vect(cmop, pg)[per] += part;
        }
    }
    move_paid_down_periods(gp, per);
}

void cm_handle_group_addlcfs_tree(CMO *cmop, GROUP *gp, int kind)
{
    // On entry adc_amt holds what the groups above have already passed down. The group's own input
    // is added to it, and the sum is then split over the subgroups or booked. A parent must
    // therefore be finished before its subgroups are visited.
    GROUP_ADDLCF *rec = gp->group_adcps[0];
    double amt = rec ? rec->adc_amt : 0.0;
    if (rec && rec->adc_inputp) {
        const QELMADC *in = rec->adc_inputp;
        const int n = in->qelmadc_n;
        const int per = cmop->cmo_collatper < 0 ? 0 : cmop->cmo_collatper;
        // Past the end of the vector its last entry goes on: entries 5, 6, 7 (n = 2) give 7 in
        // period 2 and also in period 9. Modes other than 0 add nothing here.
        if (in->qelmadc_mode == 0) amt += in->qelmadc_v_addlcf[per > n ? n : per];
        // A group with its own input splits the whole sum by its own kind, including the part that
        // came from above with another kind.
        kind = in->qelmadc_split_kind;
        rec->adc_amt = amt;
        rec->adc_split_kind = kind;
    }
    if (is_subgroup_walk(gp)) {
        if (amt != 0.0) {
            const int m = gp->group_nmembers;
            std::vector<GROUP *> subs((size_t)m);
            for (int i = 0; i < m; i++) subs[(size_t)i] = cm_coll_group_or_die(cmop, gp->group_members[i]);
            std::vector<double> share((size_t)m, 0.0);
            const double own = kind == 1 ? cm_coll_loss_accum(cmop, 0, gp->group_no) : cm_adc_coll_prev_bal(cmop, gp, gp);
            if (own >= kAdcTiny) {
                // Each share is the subgroup's basis over the group's own: bases of 150 and 50 in
                // a group of 200 split 10 into 7.5 and 2.5. Below kAdcTiny the division is avoided
                // and the even split is used.
                for (int i = 0; i < m; i++) share[(size_t)i] = adc_basis(cmop, kind, gp, subs[(size_t)i]) * amt / own;
            } else {
                /* An even split; with other lines in the group only over
                ** the subgroups holding such lines, when there are any. */
                std::vector<char> take((size_t)m, 1);
                if (kind == 0 && (gp->group_has_assets & GROUP_HAS_COLLAT)) {
                    int with_other = 0;
                    for (int i = 0; i < m; i++) with_other += (subs[(size_t)i]->group_has_assets & GROUP_HAS_COLLAT) ? 1 : 0;
                    if (with_other > 0)
                        for (int i = 0; i < m; i++) take[(size_t)i] = (subs[(size_t)i]->group_has_assets & GROUP_HAS_COLLAT) ? 1 : 0;
                }
                // The count cannot be 0: take is narrowed only when some subgroup holds such
                // lines, and otherwise all members stay in, of which a walkable group has at least
                // one.
                int count = 0;
                for (char t : take) count += t;
                for (int i = 0; i < m; i++)
                    if (take[(size_t)i]) share[(size_t)i] = amt / count;
            }
            for (int i = 0; i < m; i++) {
                GROUP *sp = subs[(size_t)i];
                if (!sp->group_adcps[0]) sp->group_adcps[0] = new_adcp(cmop);
                // Added, not assigned: the subgroup's own input joins this amount later, in its
                // own visit.
                sp->group_adcps[0]->adc_amt += share[(size_t)i];
                sp->group_adcps[0]->adc_split_kind = kind;
            }
        }
    } else if ((gp->group_is_ground & 1) && !gp->group_subset_exprp) {
        // Called for an amount of 0 too, which is how a rerun takes an earlier booking back out.
        adc_book_ground(cmop, gp, amt, kind);
    }
    if (is_subgroup_walk(gp))
        for (int i = 0; i < gp->group_nmembers; i++) {
            // The descent happens even when this group had nothing to split, because a group
            // further down may carry an input of its own. The subgroup's record gives the split
            // kind, falling back on the parent's.
            GROUP *sp = cm_coll_group_or_die(cmop, gp->group_members[i]);
            cm_handle_group_addlcfs_tree(cmop, sp, sp->group_adcps[0] ? sp->group_adcps[0]->adc_split_kind : kind);
        }
}

} // namespace

static void handle_group_addlcfs_all(CMO *cmop)
{
    /* The period's amounts start from nothing; when no group carries an
    ** added-cash input any more the deal's flag is cleared. */
    int any_input = 0;
    for (int g = 0; cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno; g++) {
        GROUP *gp = cmop->cmo_vgroupp[g];
        if (!gp || !gp->group_adcps[0]) continue;
        // The tree walk adds to adc_amt, so amounts left from the previous period, or from an
        // earlier run of this one, would be paid again without this reset.
        gp->group_adcps[0]->adc_amt = 0.0;
        if (gp->group_adcps[0]->adc_inputp) any_input = 1;
    }
    if (!any_input) {
        cmop->cmo_has_group_addlcfs = 0;
        return;
    }
    GROUP *rootp = cm_coll_group_or_die(cmop, 0);
    cm_handle_group_addlcfs_tree(cmop, rootp, rootp->group_adcps[0] ? rootp->group_adcps[0]->adc_split_kind : 0);
    // The walk books on ground groups only; the refresh then brings the groups above them up to
    // date, so it must come last.
    cm_refresh_group_tree(cmop, 0, cmop->cmo_collatper, 0, nullptr, nullptr);
}

/* ---- Account holdbacks in a period ---- */

namespace {

// Account totals below this are treated as nothing when they would be a divisor, so a stray
// rounding amount cannot produce a huge holdback fraction.
constexpr double kHbTiny = 5e-5;

bool has_shares(const GROUP_AHB *a) { return a && a->ahb_shares; }

template <class F> void each_group(CMO *cmop, F &&f) { each_group_hb(cmop, static_cast<F &&>(f)); }

double conv(CMO *cmop, GROUP *fromp, GROUP *top)
{
    return cm_group_currency_convert_frac_collatper(cmop, fromp, top, cmop->cmo_collatper);
}

/* One group's release of its schedules (cm_process_release_holdback_group):
** normally the schedules move one period on and entry 0 falls due; with
** all, every entry from 1 on is due and the schedules empty. The due
** amounts go back to the account. Answers whether anything fell due. */
bool cm_process_release_holdback_group(CMO *cmop, GROUP *gp, int account, bool all)
{
    GROUP_AHB *a = gp->group_ahbps[account];
    if (!has_shares(a)) return false;
    const int n = a->ahb_nshares;
    double held = 0.0, rem = 0.0;
    if (all) {
        // Entry 0 is left out of the sum: it holds what fell due at the last move and has been
        // booked already. With held entries 10, 20, 0 after a move, the 10 is paid and only the 20
        // is still owed.
        for (int k = 1; k <= n; k++) held += a->ahb_held_sched[k], rem += a->ahb_rem_sched[k];
        for (int k = 0; k <= n; k++) a->ahb_held_sched[k] = a->ahb_rem_sched[k] = 0.0;
    } else {
        for (int k = 0; k < n; k++) {
            // Moves everything one period nearer: entries 0, 10, 20 become 10, 20, 0 and the 10
            // falls due now. The last entry has no successor and is cleared below, or it would be
            // paid a second time.
            a->ahb_held_sched[k] = a->ahb_held_sched[k + 1];
            a->ahb_rem_sched[k] = a->ahb_rem_sched[k + 1];
        }
        if (n > 0) a->ahb_held_sched[n] = a->ahb_rem_sched[n] = 0.0;
        held = a->ahb_held_sched[0];
        rem = a->ahb_rem_sched[0];
    }
    if (held == 0.0 && rem == 0.0) return false;
    a->ahb_released += held;
    a->ahb_remainder_amt += rem;
    cm_addto_acct_amt(held, rem, cmop, account, gp, cmop->cmo_collatper, 1);
    return true;
}

/* Releases the schedules of gp and every group below it, each group once. */
bool release_tree(CMO *cmop, GROUP *gp, int account, std::vector<char> &seen)
{
    if (gp->group_no >= 0 && gp->group_no < (int)seen.size()) {
        // A group listed under two parents would otherwise have its schedule moved twice in one
        // period and pay a period early.
        if (seen[(size_t)gp->group_no]) return false;
        seen[(size_t)gp->group_no] = 1;
    }
    // The subgroups are combined with |=, which evaluates its right side each time. A
    // short-circuit || would stop at the first group that released something and leave the others'
    // schedules unmoved.
    bool any = cm_process_release_holdback_group(cmop, gp, account, false);
    if (is_subgroup_walk(gp))
        for (int i = 0; i < gp->group_nmembers; i++)
            any |= release_tree(cmop, cm_coll_group_or_die(cmop, gp->group_members[i]), account, seen);
    return any;
}

/* Spreads a group's new holdback h over its subgroups by their account
** amounts in the group's currency; without amounts the first subgroup
** takes it all. */
void cm_allocate_new_holdback_to_subgroups(CMO *cmop, GROUP *gp, int account, double h)
{
    if (!is_subgroup_walk(gp)) return;
    const int m = gp->group_nmembers;
    std::vector<GROUP *> subs((size_t)m);
    std::vector<double> amt((size_t)m);
    double total = 0.0;
    for (int i = 0; i < m; i++) {
        subs[(size_t)i] = cm_coll_group_or_die(cmop, gp->group_members[i]);
        amt[(size_t)i] = cm_get_acct_amt(cmop, account, subs[(size_t)i], 1);
        // Subgroup amounts are converted before they are added, as subgroups may run in other
        // currencies than the group.
        total += amt[(size_t)i] * conv(cmop, subs[(size_t)i], gp);
    }
    for (int i = 0; i < m; i++) {
        GROUP *sp = subs[(size_t)i];
        GROUP_AHB *sa = sp->group_ahbps[account];
        if (!sa) sa = sp->group_ahbps[account] = new_ahbp(cmop);
        if (total >= kHbTiny) {
            // The fraction is a pure ratio, so it applies to each subgroup's amount in its own
            // currency. Subgroups with 60 and 40 in the group's currency and a holdback of 10 give
            // 0.1, thus 6 and 4. It is kept in ahb_frac for the subset groups, which average it
            // later.
            sa->ahb_frac = h / total;
            sa->ahb_new = amt[(size_t)i] * sa->ahb_frac;
        } else {
            sa->ahb_frac = 0.0;
            // With no total to go by, the holdback is placed on the first subgroup, converted to
            // its currency, so that the sum collected back still equals h.
            sa->ahb_new = i == 0 ? h * conv(cmop, gp, sp) : 0.0;
        }
        cm_allocate_new_holdback_to_subgroups(cmop, sp, account, sa->ahb_new);
    }
}

/* The new holdback of the group carrying the host's input, after the
** releases of its tree, and its spread below. */
void holdback_at_input_group(CMO *cmop, GROUP *gp, int account)
{
    GROUP_AHB *a = gp->group_ahbps[account];
    const QELMAHB *in = a->ahb_inputp;
    // Read before the releases, so a holdback given as a fraction applies to the period's own
    // amount and not to cash that is just coming back. The limit further down uses the amount
    // after the releases. With a fraction of 0.1, an amount of 100 and a release of 25, the
    // holdback is 10 out of 125 and ahb_frac is 0.08.
    const double A = cm_get_acct_amt(cmop, account, gp, 1);
    std::vector<char> seen((size_t)(cmop->cmo_max_groupno + 1), 0);
    const bool released = release_tree(cmop, gp, account, seen);
    const double A2 = released ? cm_get_acct_amt(cmop, account, gp, 1) : A;
    const int per = cmop->cmo_collatper < 0 ? 0 : cmop->cmo_collatper;
    // The last entry of the vector holds for all later periods.
    const double v = in->qelmahb_v_holdback[per > in->qelmahb_n ? in->qelmahb_n : per];
    double h = in->qelmahb_mode == 0 ? v * A : in->qelmahb_mode == 1 ? v : 0.0;
    // What an earlier period could not hold back is asked for again now. The carry is cleared at
    // once and set anew below only if the account falls short again.
    h += a->ahb_carry;
    a->ahb_carry = 0.0;
    double frac;
    if (h < A2) {
        frac = fabs(A2) < kHbTiny ? 0.0 : h / A2;
    } else if (A2 <= 0.0) {
        /* Nothing to hold back from: all of it waits for the next period. */
        frac = 0.0;
        if (h > 0.0) {
            a->ahb_carry = h;
            h = 0.0;
        }
    } else {
        // Only what is there can be held: a holdback of 50 against 30 holds 30 at a fraction of 1
        // and carries 20 to the next period.
        a->ahb_carry = h - A2;
        frac = 1.0;
        h = A2;
    }
    // ahb_new will be rebuilt from the subgroups by the refresh; ahb_check keeps the figure asked
    // for, so handle_one_account can compare the two.
    a->ahb_new = a->ahb_check = h;
    a->ahb_frac = frac;
    cm_allocate_new_holdback_to_subgroups(cmop, gp, account, h);
}

/* Walks down from the root group to the groups carrying an input
** (cm_calc_account_holdbacks_group_tree). */
void cm_calc_account_holdbacks_group_tree(CMO *cmop, GROUP *gp, int account)
{
    GROUP_AHB *a = gp->group_ahbps[account];
    // The descent ends at the first group with an input, because the spread from there already
    // sets the new holdback of everything below it.
    if (a && a->ahb_inputp) {
        holdback_at_input_group(cmop, gp, account);
        return;
    }
    if (is_subgroup_walk(gp))
        for (int i = 0; i < gp->group_nmembers; i++)
            cm_calc_account_holdbacks_group_tree(cmop, cm_coll_group_or_die(cmop, gp->group_members[i]), account);
}

/* The refresh visitors of the account being refreshed: groups of
** subgroups start from nothing (a collecting group, one without shares,
** also for its released and remainder amounts) and collect their
** subgroups' amounts in their own currency. */
void cm_resetg_new_holdback(CMO *cmop, int g)
{
    GROUP *gp = cm_groupp(cmop, g);
    if (!gp || !is_subgroup_walk(gp)) return;
    GROUP_AHB *a = gp->group_ahbps[cmop->cmo_cur_holdback_acct];
    if (!a) return;
    a->ahb_new = 0.0;
    // A group with shares keeps its released amounts, since it released them from its own
    // schedules; collecting them from below as well would count them twice.
    if (!has_shares(a)) a->ahb_released = a->ahb_remainder_amt = 0.0;
}

uint32_t cm_collectg_new_holdback(CMO *cmop, int parent, int child)
{
    GROUP *pp = cm_groupp(cmop, parent), *cp = cm_groupp(cmop, child);
    if (!pp || !cp || !is_subgroup_walk(pp)) return 0;
    GROUP_AHB *pa = pp->group_ahbps[cmop->cmo_cur_holdback_acct];
    const GROUP_AHB *ca = cp->group_ahbps[cmop->cmo_cur_holdback_acct];
    if (!pa || !ca) return 0;
    const double f = conv(cmop, cp, pp);
    pa->ahb_new += f * ca->ahb_new;
    if (!has_shares(pa)) {
        pa->ahb_released += f * ca->ahb_released;
        pa->ahb_remainder_amt += f * ca->ahb_remainder_amt;
    }
    return 0;
}

void refresh_holdback_tree(CMO *cmop, int account)
{
    // The refresh calls its visitors with group numbers only, so the account travels through this
    // field and must be set before each refresh.
    cmop->cmo_cur_holdback_acct = account;
    cm_refresh_group_tree(cmop, 0, cmop->cmo_collatper, 0, cm_resetg_new_holdback, cm_collectg_new_holdback);
}

/* A collecting group books what its subgroups released less what they
** held back (take_back: the booking made earlier in the period undone). */
void book_collecting_groups(CMO *cmop, int account, bool take_back)
{
    const double s = take_back ? -1.0 : 1.0;
    each_group(cmop, [&](GROUP *gp) {
        const GROUP_AHB *a = gp->group_ahbps[account];
        if (!a || has_shares(a) || !is_subgroup_walk(gp)) return;
        // Subgroups that released 20 and held back 12 raise the collecting group by 8. With
        // take_back the same figures are booked with the opposite sign, which works only while the
        // three amounts are unchanged since the first booking.
        cm_addto_acct_amt(s * (a->ahb_released - a->ahb_new), s * a->ahb_remainder_amt, cmop, account, gp,
                          cmop->cmo_collatper, 1);
    });
}

/* One group's new holdback booked (cm_process_new_holdback_one_group): the
** shares go to the held schedule, the remainder to its bucket or at once;
** a negative holdback schedules nothing. */
void cm_process_new_holdback_one_group(CMO *cmop, GROUP *gp, int account)
{
    GROUP_AHB *a = gp->group_ahbps[account];
    if (!has_shares(a) || a->ahb_new == 0.0) return;
    const double h = a->ahb_new;
    // Example: a holdback of 100 with shares 0.5 and 0.3 and a remainder of 0.2 schedules 50 and
    // 30. With no bucket the other 20 is booked back at once as remainder; with bucket 2 it waits
    // in entry 2 of the remainder schedule.
    double rem = h * a->ahb_remainder;
    for (int k = 1; k <= a->ahb_nshares; k++) {
        const double part = h * a->ahb_shares[k];
        // For a negative holdback the parts join the remainder, so the whole amount is settled
        // now: -10 with a share of 0.6 gives -4 - 6 = -10. With a bucket that sum still goes into
        // the remainder schedule.
        if (h < 0.0) rem += part;
        else a->ahb_held_sched[k] += part;
    }
    double now = rem;
    if (a->ahb_bucket > 0) {
        a->ahb_rem_sched[a->ahb_bucket] += rem;
        now = 0.0;
    } else {
        a->ahb_remainder_amt += rem;
    }
    cm_addto_acct_amt(-h, now, cmop, account, gp, cmop->cmo_collatper, 1);
}

/* Whether everything held is paid out in this period
** (cm_holdback_release_cleanup_per): the run's last period, an executed
** redemption's period, or, without a termination date, every ground group
** paid down with no reinvestment still running. */
bool cm_holdback_release_cleanup_per(CMO *cmop)
{
    if (cmop->cmo_curper >= cmop->cmo_last_curper) return true;
    if (cmop->cmo_optredeem_per > 0 && cmop->cmo_curper >= cmop->cmo_optredeem_per) return true;
    // With a termination date set, paid-down groups do not end the holdback; only the two tests
    // above can.
    if (cmop->cmo_deal_terminate_date > 0) return false;
    bool any_paying = false;
    each_group(cmop, [&](GROUP *gp) {
        /* A group holding its collateral itself counts as ground, marked
        ** or not (a deal of one group). */
        if (gp->group_subset_exprp || is_xrs_holdback_group(gp) || (!(gp->group_is_ground & 1) && is_subgroup_walk(gp)))
            return;
        // A paid-down period of 0 or less means the group has not paid down. One such group is
        // enough to keep the schedules running.
        if (gp->group_paid_down_collatper <= 0 || cmop->cmo_collatper < gp->group_paid_down_collatper) any_paying = true;
    });
    if (any_paying) return false;
    return cmop->cmo_reinv_end_date <= 0 || cmop->cmo_reinv_end_date < cmop->cmo_curdate;
}

void release_all(CMO *cmop, int account)
{
    each_group(cmop, [&](GROUP *gp) { cm_process_release_holdback_group(cmop, gp, account, true); });
}

void handle_one_account(CMO *cmop, GROUP *rootp, int account)
{
    /* The period's amounts start from nothing; carried amounts stay. */
    each_group(cmop, [&](GROUP *gp) {
        if (GROUP_AHB *a = gp->group_ahbps[account]) a->ahb_new = a->ahb_released = a->ahb_remainder_amt = 0.0;
    });
    // The order in this function matters: releases and new holdbacks on the input's tree, a
    // refresh to collect them, the subset groups, which need the fractions just set, and only then
    // the booking of new holdbacks, which changes the account amounts the earlier steps read.
    cm_calc_account_holdbacks_group_tree(cmop, rootp, account);
    refresh_holdback_tree(cmop, account);
    each_group(cmop, [&](GROUP *gp) {
        const GROUP_AHB *a = gp->group_ahbps[account];
        // After the refresh, ahb_new at the input group is the sum of its subgroups. A gap of more
        // than 0.01 from the figure asked for means the spread lost or invented cash, and the run
        // ends.
        if (a && a->ahb_inputp && fabs(a->ahb_new - a->ahb_check) > 0.01) {
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "problem in cm_allocate_new_holdback_to_subgroups", "", "");
            cm_dead_errdie("problem in cm_allocate_new_holdback_to_subgroups");
        }
    });
    /* Subset groups hold back at the average fraction of their groups. */
    each_group(cmop, [&](GROUP *gp) {
        GROUP_AHB *a = gp->group_ahbps[account];
        if (!a || !(gp->group_subset_exprp || is_xrs_holdback_group(gp)) || !gp->group_members || gp->group_nmembers < 1)
            return;
        // The subset group's own schedule moves first, so the amount read below for the new
        // holdback already includes what has come back.
        cm_process_release_holdback_group(cmop, gp, account, false);
        double frac = 0.0;
        for (int i = 0; i < gp->group_nmembers; i++) {
            const GROUP_AHB *ma = cm_coll_groupp(cmop, gp->group_members[i])->group_ahbps[account];
            frac += ma ? ma->ahb_frac : 0.0;
        }
        // A plain average over the listed groups, not weighted by their amounts: fractions of 0.1
        // and 0.3 give 0.2 whatever the sizes. A listed group without a record counts as 0.
        a->ahb_frac = frac / gp->group_nmembers;
        a->ahb_new = cm_get_acct_amt(cmop, account, gp, 1) * a->ahb_frac;
    });
    each_group(cmop, [&](GROUP *gp) { cm_process_new_holdback_one_group(cmop, gp, account); });
    // Comes after the booking, so what was held back in this very period is paid out too. The
    // refresh must then run again, as the released amounts of the collecting groups have changed.
    if (cm_holdback_release_cleanup_per(cmop)) release_all(cmop, account);
    refresh_holdback_tree(cmop, account);
    book_collecting_groups(cmop, account, false);
}

} // namespace

static void handle_account_holdbacks(CMO *cmop)
{
    if (!cmop->cmo_has_account_holdbacks) return;
    // Group 0 has a record for each account that is in use, so its slot decides whether the
    // account is worked at all.
    GROUP *rootp = cm_coll_group_or_die(cmop, 0);
    for (int account = 1; account <= 2; account++)
        if (rootp->group_ahbps[account]) handle_one_account(cmop, rootp, account);
}

static void cleanup_release_account_holdbacks(CMO *cmop)
{
    if (!cmop->cmo_has_account_holdbacks) return;
    GROUP *rootp = cm_coll_group_or_die(cmop, 0);
    for (int account = 1; account <= 2; account++) {
        if (!rootp->group_ahbps[account]) continue;
        // The collecting groups were booked earlier in the period with the sums of that moment.
        // The release adds to those sums, so the old booking is reversed first and the full new
        // sums are booked afterwards; booking twice without the reversal would count the first
        // part double.
        book_collecting_groups(cmop, account, true);
        release_all(cmop, account);
        refresh_holdback_tree(cmop, account);
        book_collecting_groups(cmop, account, false);
    }
}

/* ---- The clean-up-call holdback in a period ---- */

namespace {

/* The group collateral vectors whose entry of the period is the period's
** cash: what the period's intake writes and a replay must find as it was. */
constexpr double *MB::*kCcpCashVects[] = {
    &MB::mb_vprincipal,      &MB::mb_vinterest,     &MB::mb_vcashflow,      &MB::mb_vschedprincipal,
    &MB::mb_vprepaypenalty,  &MB::mb_vlossprincipal, &MB::mb_vlossinterest, &MB::mb_vrecovprincipal,
    &MB::mb_vdefaultamt,     &MB::mb_vservfeeamt,
};
// Derived from the table, so an added vector enters the count, the save and the restore together.
constexpr int kCcpNCashVects = (int)(sizeof kCcpCashVects / sizeof kCcpCashVects[0]);
/* Per group: the vectors above, the added-cash vector, then per strip its
** principal and interest sums. */

template <class F> void each_ccp_cash_cell(CMO *cmop, int per, F &&f)
{
    // The function is called for every cell, with null where a vector or the period does not
    // exist. The number and order of calls thus depend only on the groups and their strips, and a
    // saved list can be matched to the cells by position. A vector made between save and restore
    // is set back to 0.
    for (int g = 0; g <= cmop->cmo_max_groupno; g++) {
        GROUP *gp = cmop->cmo_vgroupp ? cmop->cmo_vgroupp[g] : nullptr;
        if (!gp) continue;
        const bool in_range = per >= 0 && per <= cmop->cmo_max_cf_vectsize;
        for (int v = 0; v < kCcpNCashVects; v++) {
            double *vp = gp->group_mb.*kCcpCashVects[v];
            f(vp && in_range ? &vp[per] : nullptr);
        }
        f(gp->group_vaddlcf && in_range ? &gp->group_vaddlcf[per] : nullptr);
        for (int i = 0; gp->group_v_xrsp && i < gp->group_n_xrs; i++) {
            XRS *xp = gp->group_v_xrsp[i];
            for (int kind = 1; kind <= 2; kind++) {
                if (!xp) {
                    f(nullptr);
                    continue;
                }
                if (!xp->xrs_vwtsum[kind]) {
                    char what[100];
                    snprintf(what, sizeof what, "groupp->group_v_xrsp [ith_xrs]->xrs_vwtsum[ %d ]", kind);
                    broken(cmop, what);
                }
                f(per >= 0 && per < xp->xrs_nvals ? &xp->xrs_vwtsum[kind][per] : nullptr);
            }
        }
    }
}

/* The collateral period the period about to run will take. */
int ccp_coming_collatper(const CMO *cmop) { return cmop->cmo_curper + 1 - cmop->cmo_first_curper; }

void ccp_save_group_cash(CMO *cmop, CCP_HOLDBACK *hbp)
{
    const int per = ccp_coming_collatper(cmop);
    int64_t n = 0;
    each_ccp_cash_cell(cmop, per, [&](double *) { n++; });
    // The buffer is kept from period to period and made again only when the number of cells
    // changes. The first pass counts and the second fills, so both must see the same groups.
    if (n != hbp->ccphb_saved_n) {
        norvasys_free(hbp->ccphb_saved_cash, hbp->ccphb_saved_n * (int64_t)sizeof(double), &cmop->cmo_sys, nullptr);
        hbp->ccphb_saved_cash = nullptr;
        hbp->ccphb_saved_n = 0;
        if (n > 0) {
            hbp->ccphb_saved_cash =
                (double *)norvasys_sizemalloc_exact(n * (int64_t)sizeof(double), &cmop->cmo_sys, nullptr);
            hbp->ccphb_saved_n = n;
        }
    }
    int64_t i = 0;
    each_ccp_cash_cell(cmop, per, [&](double *cell) { hbp->ccphb_saved_cash[i++] = cell ? *cell : 0.0; });
}

void ccp_restore_group_cash(CMO *cmop, const CCP_HOLDBACK *hbp)
{
    const int per = ccp_coming_collatper(cmop);
    int64_t n = 0;
    each_ccp_cash_cell(cmop, per, [&](double *) { n++; });
    // Values are matched by position alone; with another number of cells they would land in the
    // wrong vectors, so the run ends instead.
    if (n != hbp->ccphb_saved_n) broken(cmop, "the groups changed while a clean-up call was held");
    int64_t i = 0;
    each_ccp_cash_cell(cmop, per, [&](double *cell) {
        const double v = hbp->ccphb_saved_cash[i++];
        if (cell) *cell = v;
    });
}

/* Step 2: part of an exercised redemption is held until the release period. */
void ccp_hold_redemption(CMO *cmop, CCP_HOLDBACK *hbp, OPTREDEEM *optrp)
{
    // Only one redemption can be held at a time, and a replay (state 2) does not start another
    // hold.
    if (!optrp || hbp->ccphb_state != 0 || optrp->optr_price_p_val <= 0.0) return;
    if (!cm_optredeem_ok_for_ccphb(cmop, optrp)) return;
    const double amt = optrp->optr_price_p_val;
    // The full price and the other two price parts are kept because step 1 sets the redemption's
    // prices again from them during the replay.
    hbp->ccphb_redeem_amt = amt;
    hbp->ccphb_redeem_vals[0] = optrp->optr_price_i_val;
    hbp->ccphb_redeem_vals[1] = optrp->optr_price_fee_val;
    cm_ccp_holdback_figures(hbp, amt, cmop->cmo_curper, cmop->cmo_last_curper);
    // Example: a price of 100 with 60 held and 15 of it paid now leaves 100 - (60 - 15) = 55 for
    // this run of the period.
    optrp->optr_price_p_val = amt - (hbp->ccphb_total_held - hbp->ccphb_paid_now);
    // A release in the current period changes the price but starts no hold, so no replay follows.
    if (hbp->ccphb_release_per > cmop->cmo_curper) {
        hbp->ccphb_optrp = optrp;
        hbp->ccphb_state = 1;
    }
}

/* The tranches whose results are kept: all in the deal's order, or the one
** selected when the run keeps a single tranche. */
template <class F> void each_kept_tranche(CMO *cmop, F &&f)
{
    for (TRANCHE *tp = cmop->cmo_first_trp; tp; tp = tp->t_next) {
        if (cmop->cmo_dskio_mode == DSKIO_SINGLE_TRANCHE && tp->t_trancheno != cmop->cmo_dskio_single_tranche)
            continue;
        f(tp);
    }
}

/* Step 4: the held period is run again without the held part; the release
** period gets what the first run paid beyond the replay. */
int ccp_replay_held_period(CMO *cmop, CCP_HOLDBACK *hbp)
{
    const int cur = cmop->cmo_curper;
    const int rel = hbp->ccphb_release_per;
    double *rec = cmop->cmo_dskiot;
    /* The first run's records wait at the release period. */
    each_kept_tranche(cmop, [&](TRANCHE *tp) {
        cm_read_tranche_extended(cmop, tp->t_trancheno, cur, 0, 1.0);
        cm_write_tranche(cmop, tp->t_trancheno, rel);
    });
    if (!hbp->ccphb_snapshot) broken(cmop, "clean-up call held without a frozen model state");
    /* The deal goes back to the period's start; the hold itself and the
    ** first run's records waiting at the release period stay. */
    const CCP_HOLDBACK hold = *hbp;
    // The thaw takes the deal back to a point where the release period had not been written. Its
    // last written period is kept aside and the larger one restored, so the records parked there
    // still count.
    const int32_t last_written = cmop->cmo_dskio_last_coup;
    cmcpy_thaw(cmop, hbp->ccphb_snapshot);
    *hbp = hold;
    cmop->cmo_dskio_last_coup = std::max(cmop->cmo_dskio_last_coup, last_written);
    const int collatper = ccp_coming_collatper(cmop);
    // Trigger results of the first run must not be seen by the replay: the period's history entry
    // is cleared and the evaluation period set to -1, which matches no period.
    for (TRIGGER *tp = cmop->cmo_first_trigp; tp; tp = tp->trig_next) {
        if (tp->trig_trigval_history && collatper >= 0 && collatper < tp->trig_trigval_history_len)
            tp->trig_trigval_history[collatper] = 0.0;
        tp->trig_eval_per = -1;
    }
    // Must follow the thaw, since the period to restore is worked out from the deal's clock, and
    // that must stand where it stood when the cash was saved.
    ccp_restore_group_cash(cmop, hbp);
    /* The frozen state holds no redemption records: the held one is made
    ** due again, so that the replay exercises it once more. */
    if (hbp->ccphb_optrp) hbp->ccphb_optrp->optr_exec_date = 0;
    // State 2 has to be set before the period is paid: it makes step 1 put in the reduced price,
    // step 2 leave the redemption alone, and step 3 skip a new freeze that would overwrite the
    // saved state.
    hbp->ccphb_state = 2;
    cm_pay_1_period(cmop);
    std::vector<double> first((size_t)DSKIOT_NFIELDS), replayed((size_t)DSKIOT_NFIELDS);
    each_kept_tranche(cmop, [&](TRANCHE *tp) {
        // A tranche last paid before the held period got nothing in the replay, so its record at
        // the release period stays the plain copy of the first run.
        if (tp->t_last_prin_per < cur && tp->t_last_int_per < cur) return;
        tp->t_last_prin_per = rel;
        const int t = tp->t_trancheno;
        cm_read_tranche_extended(cmop, t, rel, 0, 1.0);
        std::copy(rec, rec + DSKIOT_NFIELDS, first.begin());
        cm_read_tranche_extended(cmop, t, cur, 0, 1.0);
        std::copy(rec, rec + DSKIOT_NFIELDS, replayed.begin());
        // Continuing the example of 100 with 60 held and 15 paid now: the first run used a price
        // of 55 and the replay uses 100 - 60 = 40, so the release period receives the difference
        // of 15.
        for (int f = 0; f < DSKIOT_NFIELDS; f++) rec[f] = first[(size_t)f] - replayed[(size_t)f];
        cm_cpy_action_cfs(cmop, tp, rec, first.data(), 0);
        cm_write_tranche(cmop, t, rel);
        // The periods between get records of zeros, so no gap is left in the results: a hold in
        // period 10 released in 13 fills 11 and 12.
        for (int p = cur + 1; p < rel; p++) {
            std::fill(rec, rec + DSKIOT_NFIELDS, 0.0);
            cm_cpy_action_cfs(cmop, tp, rec, replayed.data(), 0);
            cm_write_tranche(cmop, t, p);
        }
    });
    while (cmop->cmo_curper < rel) cm_next_month(cmop);
    // The clock has been moved on without paying, so both collateral period fields are set to
    // match it. Groups that paid down in between are then moved to the release period, as cash is
    // still booked there.
    cmop->cmo_collatper = ccp_coming_collatper(cmop);
    cmop->cmo_collat_per = cmop->cmo_collatper;
    for (int g = 0; g <= cmop->cmo_max_groupno; g++)
        if (GROUP *gp = cmop->cmo_vgroupp ? cmop->cmo_vgroupp[g] : nullptr)
            move_paid_down_periods(gp, cmop->cmo_collatper);
    hbp->ccphb_state = 0;
    return 1;
}

} // namespace

void cm_ccp_holdback_figures(CCP_HOLDBACK *hbp, double amt, int curper, int lastper)
{
    // Kind 1 takes a fraction of the price, kind 2 a fixed amount, any other kind nothing. For a
    // price of 1000 at 0.3, a cap fraction of 0.25, period 10 of 12 and 3 periods of holding: 300
    // held, 75 paid now, release in period 12 and not 13.
    double total = hbp->ccphb_kind == 1 ? amt * hbp->ccphb_value : hbp->ccphb_kind == 2 ? hbp->ccphb_value : 0.0;
    total = std::max(0.0, std::min(total, amt));
    hbp->ccphb_total_held = total;
    hbp->ccphb_paid_now = std::max(0.0, std::min(total, total * hbp->ccphb_cap_frac));
    hbp->ccphb_release_per = std::min(curper + hbp->ccphb_nper, lastper);
}

void cm_free_ccp_holdback_state(CMO *cmop)
{
    CCP_HOLDBACK *hbp = cmop->cmo_ccp_holdbackp;
    if (!hbp) return;
    if (hbp->ccphb_snapshot) cmcpy_free_mod(cmop, hbp->ccphb_snapshot, 1);
    hbp->ccphb_snapshot = nullptr;
    norvasys_free(hbp->ccphb_saved_cash, hbp->ccphb_saved_n * (int64_t)sizeof(double), &cmop->cmo_sys, nullptr);
    hbp->ccphb_saved_cash = nullptr;
    hbp->ccphb_saved_n = 0;
}

// One entry point for all calls of the period payment, told apart by step. Step 3 freezes the
// state, step 2 may start a hold, step 4 replays, and steps 1 and 5 serve the held redemption
// during the replay. Without a holdback on the deal each step answers 0.
static int handle_ccp_holdback(CMO *cmop, int step, void *optredeemp)
{
    CCP_HOLDBACK *hbp = cmop->cmo_ccp_holdbackp;
    if (!hbp) return 0;
    auto *optrp = static_cast<OPTREDEEM *>(optredeemp);
    switch (step) {
    case 1:
        // Applies to the held redemption only, compared by address; other redemptions in the
        // replayed period keep their own prices.
        if (hbp->ccphb_state != 2 || !optrp || optrp != hbp->ccphb_optrp) return 0;
        optrp->optr_price_p_val = hbp->ccphb_redeem_amt - hbp->ccphb_total_held;
        optrp->optr_price_i_val = hbp->ccphb_redeem_vals[0];
        optrp->optr_price_fee_val = hbp->ccphb_redeem_vals[1];
        return 1;
    case 2:
        ccp_hold_redemption(cmop, hbp, optrp);
        return 0;
    case 3:
        // The answer 2 tells a replay apart from an ordinary period. Freezing here would replace
        // the state that the replay started from.
        if (hbp->ccphb_state == 2) return 2;
        if (hbp->ccphb_state != 0) return 0;
        // Drops the redemption of an earlier hold before the freeze, so that steps 1 and 5 cannot
        // match a record from a past period.
        hbp->ccphb_optrp = nullptr;
        // The snapshot is allocated in the first period and refilled in later ones, so a run keeps
        // a single one.
        if (!hbp->ccphb_snapshot) hbp->ccphb_snapshot = cmcpy_malloc_mod(cmop, nullptr);
        else cmcpy_freeze(cmop, hbp->ccphb_snapshot);
        ccp_save_group_cash(cmop, hbp);
        return 0;
    case 4:
        if (hbp->ccphb_state != 1) return 0;
        return ccp_replay_held_period(cmop, hbp);
    case 5:
        return hbp->ccphb_state == 2 && optrp && optrp == hbp->ccphb_optrp ? 1 : 0;
    default:
        return 0;
    }
}

/* Registered with the period payment (see engine/period/cmopay_holdback.h). */
[[maybe_unused]] static const bool cmoi_holdback_pay_hooks_registered =
    (cm_pay_set_holdback_hooks(handle_ccp_holdback, handle_group_addlcfs_all, handle_account_holdbacks,
                               cleanup_release_account_holdbacks),
     true);

/* The teardown's step for these records (cm_free). */
static void release_deal_holdback(CMO *cmop)
{
    cm_free_cmoccphbp(cmop, &cmop->cmo_ccp_holdbackp);
}
CM_RELEASE_HOOK(CMO_REL_HOLDBACK, release_deal_holdback);

CM_RELEASE_HOOK(CMO_REL_GROUP_ADDLCFS, cm_free_group_addlcfs); /* released with the deal (cm_free) */

/* The run's report file and the class present-value snapshot, unless a
** child deal only holds its parent's (a child starts as a copy of it).
** The snapshots go before the child deals: a snapshot of a deal with
** child-backed pools holds snapshots of the children, which free their
** copies through their own deals. */
static void release_run_files(CMO *cmop)
{
    const CMO *parentp = cmop->cmo_parent_cmop;
    if (cmop->cmo_report_fp && !(parentp && parentp->cmo_report_fp == cmop->cmo_report_fp))
        chkfclose(&cmop->cmo_report_fp);
    // The pointer is nulled whether or not the file was closed here: a child lets go of its
    // parent's file without closing it.
    cmop->cmo_report_fp = nullptr;
    if (cmop->cmo_pv_snapshotp && !(parentp && parentp->cmo_pv_snapshotp == cmop->cmo_pv_snapshotp))
        cmcpy_free_mod(cmop, cmop->cmo_pv_snapshotp, 1);
    cmop->cmo_pv_snapshotp = nullptr;
    CCP_HOLDBACK *hbp = cmop->cmo_ccp_holdbackp;
    if (hbp && hbp->ccphb_snapshot && !(parentp && parentp->cmo_ccp_holdbackp == hbp)) {
        cmcpy_free_mod(cmop, hbp->ccphb_snapshot, 1);
        // Nulled because the holdback's own release also frees a snapshot it finds, and the two
        // steps must not both free it. When the child only shares its parent's record, neither the
        // snapshot nor the pointer is touched.
        hbp->ccphb_snapshot = nullptr;
    }
    if (cmop->cmo_pv_zero_speeds && !(parentp && parentp->cmo_pv_zero_speeds == cmop->cmo_pv_zero_speeds))
        norvasys_free(cmop->cmo_pv_zero_speeds, 0, &cmop->cmo_sys, nullptr);
    cmop->cmo_pv_zero_speeds = nullptr;
}
CM_RELEASE_HOOK(CMO_REL_RUN_FILES, release_run_files);
