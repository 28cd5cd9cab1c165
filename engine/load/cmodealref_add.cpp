/*
** Child-deal references of a deal: making and growing entries, the
** pending-parse slots, and the lookups of a child's tranches.
*/
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/collat/cmocollat.h"
#include "engine/clock/cmoclock_child.h"
#include "engine/clock/cmosettle.h"
#include "engine/load/cmodealref.h"
#include "engine/load/cmodealref_int.h"
#include "engine/load/cmodealref_svc.h"
#include "engine/lang/cmopars.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_mem.h"
#include "sys/compdate.h"

namespace {

using dealref::fatal;
using dealref::fmt;
using dealref::top_of;

// Keeps a deal's list of child references. A request either joins a matching entry or makes a new
// one, and the entry then gathers tranche names, parent pools and kind bits. The pending slots of
// an entry hold children whose parse has yet to finish. The lookups turn a tranche name into a
// record of the child, and the checks compare the groups and update dates the child has read with
// what its owner needs. Several of these take a raise flag that chooses between a return value and
// the fatal error.
bool keep_duplicates(CMO *cmop) { return cmop->cmo_alteroptp && cmop->cmo_alteroptp->alto_keep_duplicated_reremics; }

// The pools fill the array from the front, so the first NULL ends the search.
bool has_pool(const DEALREF *r, const POOL_INFO *poolp)
{
    for (int i = 0; i < DEALREF_N_PARENT_PIPS && r->dr_parent_pips[i]; ++i)
        if (r->dr_parent_pips[i] == poolp) return true;
    return false;
}

/* The entry the reference shares, or NULL (with the duplicate
** source remembered). */
DEALREF *find_entry(CMO *cmop, const char *name, POOL_INFO *poolp, int kinds, int64_t key, bool dups, DEALREF **srcp)
{
    // A request of exactly this kind shares no entry, so a private copy for a worker gets one of
    // its own.
    if (kinds == DEALREF_KIND_POOLWORKER) return nullptr;
    for (DEALREF *r = cmop->cmo_dealrefp; r; r = r->dr_next) {
        // Entries of another partition do not match, so one deal name can stand in the list more
        // than once.
        if (r->dr_inactive || r->dr_partition_key != key || strcmp(r->dr_dealname, name) != 0) continue;
        // The pool test comes before the duplicate rule: registering the same pool again finds its
        // entry even when duplicates are kept.
        if (poolp && has_pool(r, poolp)) return r;
        // Without the collateral bit, name and partition are enough. A request of kind 8 joins an
        // entry made with kind 1.
        if (!(kinds & DEALREF_KIND_COLLAT)) return r;
        // Another collateral line already uses this child, which the top deal records whether or
        // not the entry is then shared.
        if (r->dr_kinds & DEALREF_KIND_COLLAT) top_of(cmop)->cmo_shared_child = 1;
        // With duplicates kept the walk goes on, since a later entry may hold the pool. If none
        // does, srcp is left at the last match.
        if (!dups) return r;
        *srcp = r;
    }
    return nullptr;
}

// Relies on zeroed memory from the allocator: an appended entry's dr_next is not set here, and the
// name and pool arrays are read up to their first NULL.
DEALREF *new_entry(CMO *cmop, const char *name, const char *trname, int64_t key, bool dups, const DEALREF *srcp)
{
    DEALREF *r = (DEALREF *)norvasys_sizemalloc_exact(sizeof(DEALREF), &cmop->cmo_sys, nullptr);
    r->dr_owner = cmop;
    r->dr_partition_key = key;
    // An empty list takes this branch too, so the walk to the tail below has an entry to start
    // from.
    if (cmop->cmo_dealref_prepend || !cmop->cmo_dealrefp) {
        r->dr_next = cmop->cmo_dealrefp;
        cmop->cmo_dealrefp = r;
    } else {
        DEALREF *last = cmop->cmo_dealrefp;
        while (last->dr_next) last = last->dr_next;
        last->dr_next = r;
    }
    r->dr_dealname = norvasys_cpymalloc(name, &cmop->cmo_sys, nullptr);
    if (trname) {
        r->dr_trnames[0] = norvasys_cpymalloc(trname, &cmop->cmo_sys, nullptr);
        r->dr_trlist_state = DEALREF_TRLIST_ONE;
    }
    // A duplicate entry takes over the pricing choice of the entry it was split from.
    if (dups && srcp) r->dr_use_pricing_settings = srcp->dr_use_pricing_settings;
    return r;
}

// Names are stored without gaps, so the first NULL is both the end of the list and the free slot.
// A name already present changes nothing, not even dr_dropped or the list state.
void add_trname(CMO *cmop, DEALREF *r, const char *trname)
{
    for (int i = 0; i < DEALREF_N_TRANCHES; ++i) {
        if (!r->dr_trnames[i]) {
            r->dr_trnames[i] = norvasys_cpymalloc(trname, &cmop->cmo_sys, nullptr);
            r->dr_dropped = 0;
            // The state follows the slot used: slot 0 gives ONE, and slot 1 or later gives MANY.
            r->dr_trlist_state = i == 0 ? DEALREF_TRLIST_ONE : DEALREF_TRLIST_MANY;
            return;
        }
        if (strcmp(r->dr_trnames[i], trname) == 0) return;
    }
    fatal(cmop, "DEALREF_N_TRANCHES exceeded");
}

/* Whether the pool is newly added. */
bool add_pool(CMO *cmop, DEALREF *r, POOL_INFO *poolp)
{
    for (int i = 0; i < DEALREF_N_PARENT_PIPS; ++i) {
        if (r->dr_parent_pips[i] == poolp) return false;
        if (!r->dr_parent_pips[i]) {
            r->dr_parent_pips[i] = poolp;
            return true;
        }
    }
    fatal(cmop, "DEALREF_N_PARENT_PIPS exceeded");
    return false;
}

} // namespace

// Finds or makes the entry, then adds the tranche name, the pool and the kind bits to it. A new
// entry gets its first name from new_entry, so add_trname runs just for an existing one.
DEALREF *cm_addto_dealref(CMO *cmop, const char *dealname, const char *trname, POOL_INFO *poolp, int kinds,
                          int64_t partkey)
{
    if (!dealname) fatal(cmop, "cm_addto_dealref: a child deal reference without a deal name");
    bool dups = keep_duplicates(cmop);
    // A pool with a positive subpool value turns duplicates off for this call, so it shares the
    // first entry that matches by name and partition.
    if (poolp && poolp->pi_servp && poolp->pi_servp->cmpiserv_subpool > 0.0) dups = false;
    cmop->cmo_dealref_kinds |= (unsigned char)kinds;
    DEALREF *srcp = nullptr;
    DEALREF *r = find_entry(cmop, dealname, poolp, kinds, partkey, dups, &srcp);
    if (!r)
        r = new_entry(cmop, dealname, trname, partkey, dups, srcp);
    else if (trname)
        add_trname(cmop, r, trname);
    // Six characters are compared, so a name such as COLLAT2 sets the flag as well.
    if (trname && !r->dr_make_collat_tr && strncmp(trname, "COLLAT", 6) == 0) r->dr_make_collat_tr = 1;
    // The pool is linked here if it is new to the entry, the child is already there and bit 32 is
    // set. With kinds 33, a second call for the same pool does not link it again.
    if (poolp && add_pool(cmop, r, poolp) && r->dr_child && (kinds & DEALREF_KIND_LINK_NOW))
        cm_link_pip_with_pi__cmop(cmop, poolp, r->dr_child);
    // Merged last, so the collateral test in find_entry sees the kinds of earlier requests and not
    // this one.
    r->dr_kinds |= (unsigned char)kinds;
    return r;
}

// The date option stores value; the other options ignore it and can just switch their flag on. An
// unknown option changes nothing.
void cm_dealref_set_option(DEALREF *refp, int option, int64_t value)
{
    if (!refp) return;
    switch (option) {
    case DEALREF_OPT_MAKE_COLLAT_TR: refp->dr_make_collat_tr = 1; break;
    case DEALREF_OPT_CDP_DATE: refp->dr_cdp_date = value; break;
    case DEALREF_OPT_CDP_USE_ACTFACTOR: refp->dr_cdp_use_actfactor = 1; break;
    case DEALREF_OPT_USE_PRICING_SETTINGS: refp->dr_use_pricing_settings = 1; break;
    default: break;
    }
}

/* ---- Pending slots ---- */

void cm_add_dealref_pending_cmop(CMO *ownerp, DEALREF *refp, CMO *childp)
{
    // dr_n_pending is the number of slots ever used, not of children waiting. With both slots
    // filled and the first then removed, it stays 2 and the next child goes into slot 0. The loop
    // runs to its end so that a child in a later slot is found before a hole is filled.
    int empty = -1;
    for (int i = 0; i < refp->dr_n_pending; ++i) {
        if (refp->dr_pending[i] == childp) return;
        if (!refp->dr_pending[i]) empty = i;
    }
    if (empty >= 0) {
        refp->dr_pending[empty] = childp;
        return;
    }
    if (refp->dr_n_pending >= MAX_N_DEALREF_PENDING_CMOPS) fatal(ownerp, "MAX_N_DEALREF_PENDING_CMOPS exceeded");
    refp->dr_pending[refp->dr_n_pending++] = childp;
}

// Leaves a NULL hole and does not lower the count, so readers must test the slots themselves.
void cm_remove_dealref_pending_cmop(CMO *, DEALREF *refp, CMO *childp)
{
    for (int i = 0; i < refp->dr_n_pending; ++i)
        if (refp->dr_pending[i] == childp) refp->dr_pending[i] = nullptr;
}

int cm_check_dealref_pending_cmop(CMO *, DEALREF *refp)
{
    for (int i = 0; i < refp->dr_n_pending; ++i)
        if (refp->dr_pending[i]) return 1;
    return 0;
}

int cm_has_pending_child_cmop(CMO *cmop)
{
    for (DEALREF *r = cmop->cmo_dealrefp; r; r = r->dr_next)
        if (!r->dr_inactive && cm_check_dealref_pending_cmop(cmop, r)) return 1;
    return 0;
}

/* ---- Lookups in a child ---- */

TRANCHE *cmo_child_trname_to_trp(CMO *ownerp, CMO *childp, const char *trname, int raise)
{
    TRANCHE *trp = get_tranche_trp_choice(childp, trname);
    if (trp) {
        // A tranche number above the child's tranche count is reported as an error before the
        // record is handed out.
        if (trp->t_trancheno > childp->cmo_ntranches) cm_tranche_errdieno(childp, trp->t_trancheno);
        return trp;
    }
    if (raise)
        fatal(ownerp, fmt("Tranche %s not found in child deal %.200s backing deal %.200s", trname, childp->cmo_dealname,
                          ownerp->cmo_dealname));
    return nullptr;
}

// Also gives NULL, even with raise set, when the tranche exists but has no block list.
BLOCK *cmo_child_trname_to_first_blkp(CMO *ownerp, CMO *childp, const char *trname, int raise)
{
    TRANCHE *trp = cmo_child_trname_to_trp(ownerp, childp, trname, raise);
    if (!trp || !trp->t_block_list) return nullptr;
    BLOCK_REF *e = trp->t_block_list;
    if (e->trblk_blkp) return e->trblk_blkp;
    // Block numbers start at 1, and the block vector is indexed by the number itself.
    const int n = e->trblk_blockno;
    if (n < 1 || n > childp->cmo_nblocks) return (BLOCK *)cm_block_errdieno(childp, n);
    if (childp->cmo_vblocks) return childp->cmo_vblocks[n];
    return cmo_blockno_p(childp, n);
}

TRANCHE *cmo_set_child_trp_backing_parent_deal(CMO *childp, const char *trname, int raise)
{
    TRANCHE *trp = get_tranche_trp_choice(childp, trname);
    if (!trp) {
        const std::string msg =
            fmt("For deal %.200s tranche %s is used to back a parent but not found in CDI", childp->cmo_dealname, trname);
        // The text goes into the error block even when raise is 0, so a caller that gets NULL can
        // still find the reason there.
        CMOERR *errp = childp->cmo_cmoerrp;
        snprintf(errp->cmoerr_msgbuf, sizeof errp->cmoerr_msgbuf, "%s", msg.c_str());
        if (raise) fatal(childp, msg);
        return nullptr;
    }
    // The flag keeps the count to distinct tranches when several parents name the same one.
    if (!trp->t_backs_parent) {
        trp->t_backs_parent = 1;
        ++childp->cmo_n_backing_trps;
    }
    return trp;
}

int cm_is_deal_parsed_ok_for_tranche(CMO *childp, const char *trname)
{
    TRANCHE *trp = get_tranche_trp_choice(childp, trname);
    if (!trp) return 2;
    // With these two states the group list is not consulted, and finding the tranche is enough.
    if (childp->cmo_dealpart_status == 2 || childp->cmo_dealpart_status == 0) return 0;
    return cm_is_partial_groups_list_ok_for_trp(childp, trp, childp->cmo_dealpart_vgroupnos,
                                                childp->cmo_n_dealpart_groups) ? 1 : 0;
}

int cm_check_dealref_define_whole_deal(CMO *ownerp, DEALREF *refp, CMO *childp, int raise)
{
    // The list state limits how many names are checked: up to 100, one or none. With none the
    // answer is 0.
    const int n = refp->dr_trlist_state == DEALREF_TRLIST_MANY ? DEALREF_N_TRANCHES
                  : refp->dr_trlist_state == DEALREF_TRLIST_ONE ? 1
                                                                 : 0;
    for (int i = 0; i < n && refp->dr_trnames[i]; ++i) {
        const char *name = refp->dr_trnames[i];
        if (!cm_is_deal_parsed_ok_for_tranche(childp, name)) continue;
        if (!raise) return 1;
        // Looks the name up again to tell the two failures apart: a tranche whose groups were not
        // read, or a name the child does not have.
        if (get_tranche_trp_choice(childp, name))
            fatal(ownerp, fmt("Internal error - old message: child deal %.200s parsed for some tranches only but required "
                              "full mode - put \"define DEALREF \"%s\" WHOLE_DEAL \" in %s.CDI",
                              childp->cmo_dealname, childp->cmo_dealname, top_of(ownerp)->cmo_dealname));
        fatal(ownerp, fmt("For deal %.200s referenced child's tranche \"%s\" is not in the child deal %.200s ",
                          ownerp->cmo_dealname, name, childp->cmo_dealname));
    }
    return 0;
}

namespace {

// Dates are yyyymmdd and the day is ignored: 20231215 to 20240201 gives 12 + (2 - 12) = 2.
int months_between(int64_t from, int64_t to)
{
    return (int)((to / 10000 - from / 10000) * 12 + (to / 100 % 100 - from / 100 % 100));
}

// 20240315 gives 2403.
int yymm(int64_t date) { return (int)(date / 100 % 10000); }

} // namespace

// Two questions in turn: whether the owner's date, mapped to the child, lies in the window the
// child has read, and whether a later update file would be needed.
int cm_check_dealref_settleper(CMO *ownerp, DEALREF *refp, CMO *childp, int raise)
{
    if (ownerp->cmo_n_partial_cdu_read > 0 && ownerp->cmo_partial_update_state == 2) return 0;
    const int64_t r = cm_cdu_date_parent_to_child(ownerp, childp, ownerp->cmo_latest_cdu_date);
    const int64_t base = childp->cmo_base_cdu_date;
    const int64_t latest = childp->cmo_latest_cdu_date;
    int n = base && latest ? months_between(base, latest) : 0;
    if (n < 0) n = 0;
    // Stretches the window over months in which the child has no update date. With base 20240101,
    // latest 20240301 and r 20240501, if April and May have none, n grows from 2 to 4 and the
    // window ends at 20240501. If April has one, it ends at 20240301.
    for (int64_t m = latest;;) {
        m = addmo_yyyymmdd(m, 1);
        if (cm_is_payrule_cdu_date(childp, m)) break;
        ++n;
        if (!(r > addmo_yyyymmdd(base, n))) break;
    }
    const int64_t window_end = addmo_yyyymmdd(base, n);
    // A date before the child's issue also counts as covered.
    bool covered = (r >= base || r < childp->cmo_issue_cdu_date) && r <= window_end;
    if (!covered && r > window_end && ownerp->cmo_altercollatp && ownerp->cmo_altercollatp->altc_prepricing_reremic) {
        const int mode = top_of(ownerp)->cmo_deal_mode;
        covered = mode == 0 || mode == 5;
    }
    const int64_t paid = childp->cmo_paiddown_date;
    // A child paid down by its latest update date is not refused for an uncovered date.
    if (!covered && (paid == 0 || paid > latest)) {
        if (!raise) return 1;
        // Start of the range named in the message: current period 10 and settlement period 13 give
        // two months before the latest date.
        const int64_t f = addmo_yyyymmdd(latest, childp->cmo_curper + 1 - childp->cmo_settleper);
        char msg[900];
        if (f != latest)
            snprintf(msg, sizeof msg,
                     "Child deal %.200s couldn't require %4.4d CDU to support a parent deal %.200s, because it is already "
                     "parsed for %4.4d to %4.4d CDU to support other deals in deal tree",
                     childp->cmo_dealname, yymm(r), ownerp->cmo_dealname, yymm(f), yymm(latest));
        else
            snprintf(msg, sizeof msg,
                     "Child deal %.200s couldn't require %4.4d CDU to support a parent deal %.200s, because it is already "
                     "parsed for %4.4d CDU to support other deals in deal tree",
                     childp->cmo_dealname, yymm(r), ownerp->cmo_dealname, yymm(f));
        fatal(ownerp, msg);
    }
    if (!childp->cmo_later_cdu_exists) return 0;
    int64_t m = latest;
    // Moves to the last month before the child's next update date; the step limit ends the search
    // if there is none.
    for (int k = 0; k < 1200 && !cm_is_payrule_cdu_date(childp, addmo_yyyymmdd(m, 1)); ++k) m = addmo_yyyymmdd(m, 1);
    int hist = 0;
    const int need = cm_determine_child_use_hist(childp, ownerp, refp, r, &hist);
    // With m at 20240401, r at 20240301 and need 2, the child must reach 20240501, so the answer
    // is 1.
    return m < addmo_yyyymmdd(r, need) ? 1 : 0;
}

int cm_required_child_settleper(CMO *parentp, CMO *childp)
{
    // Settlement period 5 and a difference of -2 give 2; a negative result becomes 0.
    const int per = parentp->cmo_settleper + cmo_diff_curper_to_child(parentp, childp) - 1;
    return per < 0 ? 0 : per;
}

int cm_get_reremic_info_from(CMO *cmop)
{
    // -1 means the host made no choice, and the deal's category then decides.
    if (cmop->cmo_altercollatp && cmop->cmo_altercollatp->altc_reremic_info_from != -1)
        return cmop->cmo_altercollatp->altc_reremic_info_from;
    return cmop->cmo_category > 1 && cmop->cmo_category != 255 ? 1 : 0;
}

void cm_free_dealref_list(CMO *cmop)
{
    while (DEALREF *r = cmop->cmo_dealrefp) {
        // The head moves on before the entry is freed, so the list never points at released memory
        // and ends up empty.
        cmop->cmo_dealrefp = r->dr_next;
        norvasys_free(r->dr_dealname, 0, &cmop->cmo_sys, nullptr);
        for (int i = 0; i < DEALREF_N_TRANCHES && r->dr_trnames[i]; ++i)
            norvasys_free(r->dr_trnames[i], 0, &cmop->cmo_sys, nullptr);
        norvasys_free(r, sizeof(DEALREF), &cmop->cmo_sys, nullptr);
    }
}
