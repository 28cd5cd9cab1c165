/*
** Exploding pass-through child deals into their domain heads.
*/
#include "engine/load/cmopassthru.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/collat/cmocollat_cluster.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_link.h"
#include "engine/collat/cmocollat_terms.h"
#include "engine/load/cmodealref.h"
#include "engine/load/cmodomain.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/lang/cmopars_int.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/load/cmorecords.h"
#include "engine/load/cmounlink.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoteardown.h"
#include "engine/runtime/cmoutil.h"

namespace {

// A deal without a matriarch is its own top. The cast drops const, so callers get a deal they may
// change.
CMO *top_of(const CMO *cmop) { return cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : (CMO *)cmop; }

// Without a cluster record the answer is false. explode_child asks this of the deal the explosion
// was called on, not of the child or the domain.
bool keeps_cluster_members(const CMO *cmop)
{
    const CLUSTER *cl = cmop->cmo_clusterp;
    return cl && (cl->cluster_with_details || cl->cluster_with_amort_sched);
}

/* The slot of the pool among the entry's parent pools, or -1. */
int parent_pip_slot(const DEALREF *r, const POOL_INFO *pip)
{
    // The slots are filled from the front and the first null one ends the list: with pools in
    // slots 0 and 1 and null in 2, the search stops at 2.
    for (int i = 0; i < DEALREF_N_PARENT_PIPS && r->dr_parent_pips[i]; ++i)
        if (r->dr_parent_pips[i] == pip) return i;
    return -1;
}

/* The pool leaves every entry of the owner that lists it; the entry that
** held it, or NULL. */
DEALREF *drop_from_entries(CMO *ownerp, POOL_INFO *pip)
{
    DEALREF *held = nullptr;
    for (DEALREF *r = ownerp->cmo_dealrefp; r; r = r->dr_next) {
        const int slot = parent_pip_slot(r, pip);
        if (slot < 0) continue;
        cm_remove_pip_from_dealref_parent_pips(ownerp, r, slot);
        // The first entry that held the pool is the answer, though later ones lose it too.
        // register_in_domain still needs that entry for its tranche names and backing choice.
        if (!held) held = r;
    }
    return held;
}

/* The host's user data of a moved pool, asked again for its share. */
void rescale_user_data(CMO *topp, CMO *childp, POOL_INFO *pip, double share)
{
    const QELMMISC_ALTERCOLLAT *altc = topp->cmo_altercollatp;
    if (!altc || !altc->altc_pool_userdata_fcn) return;
    const long date = (long)(childp->cmo_latest_cdu_date ? childp->cmo_latest_cdu_date : childp->cmo_settle_date);
    // The pool's own handle comes first, then the child's. explode_child overwrites pi_qelmp with
    // the domain's handle later in the same pass, so this call has to run before that.
    void *qelmp = pip->pi_qelmp ? pip->pi_qelmp : childp->cmo_assoc_qelmp;
    void *answer = cm_call_pool_userdata_fcn(topp, qelmp, date, pip, 1, share);
    CMO_PI_INTERNAL *ip = pip->pi_internalp;
    // The old data is released only when the host answered with another pointer. If it handed back
    // the same one, a release here would take away what is stored below.
    if (ip && ip->piinternal_userdatap && ip->piinternal_userdatap != answer) {
        /* The pool still holds the old pointer while the host releases it. */
        cm_call_pool_userdata_fcn(topp, qelmp, 0, pip, -1, 1.0);
        ip->piinternal_userdatap = nullptr;
    }
    cmo_set_pi_userdatap(topp, answer, pip);
}

/* A moved pool backed by a deal that stays a child deal: registered in
** the domain, whose child the backing deal becomes; the coupon ratio. */
double register_in_domain(CMO *domp, CMO *childp, POOL_INFO *pip, double coupon)
{
    CMO *backerp = pip->pi_cmop;
    const char *trname = cm_backing_trname(pip);
    // The pool leaves the child's entries before it joins one of the domain's; the old entry is
    // kept to carry its backing choice over.
    DEALREF *old = drop_from_entries(childp, pip);
    DEALREF *r = cm_addto_dealref(domp, cm_longname(pip->pi_pnum), trname, pip, DEALREF_KIND_COLLAT, 0);
    r->dr_kinds |= DEALREF_KIND_COLLAT;
    // The domain may already have an entry under this name. It can hold a single instance of the
    // child deal, so a different instance is reported and the entry keeps the one it has.
    if (r->dr_child && r->dr_child != backerp)
        cmopars_graded_errdie(domp, CM_ERRLEVEL_SERIOUS,
                              cmopars_fmt("CMOSUB BUG: child deal %.200s has more than one instance, but deal %.200s does "
                                          "not have alto_keep_duplicated_reremics set",
                                          cm_pip_name(pip), domp->cmo_dealname)
                                  .c_str());
    if (!r->dr_child) r->dr_child = backerp;
    if (old) {
        const int slot = parent_pip_slot(r, pip);
        // The backing tranche is looked up again only if the old entry listed this tranche name
        // and the new slot has none yet. A slot of -1 skips the loop.
        for (int i = 0; slot >= 0 && i < DEALREF_N_TRANCHES && old->dr_trnames[i]; ++i)
            if (strcmp(old->dr_trnames[i], trname) == 0 && !r->dr_backing_trps[slot])
                r->dr_backing_trps[slot] = get_tranche_trp_choice(backerp, trname);
        // The backing deal pointed at an entry of the exploding child, which is released soon
        // after; it must point at the domain's entry by then.
        if (backerp->cmo_parent_dealrefp == old) backerp->cmo_parent_dealrefp = r;
    }
    cm_add_mommy_cmop(backerp, domp);
    cm_add_child_cmop(domp, backerp);
    const double tr_coupon = cm_child_tranche_coupon(backerp, trname);
    // The pool's interest is scaled so that the tranche pays the exploded child's coupon: 6.0 over
    // a tranche coupon of 8.0 gives 0.75. A tranche coupon of zero or less, or a child with
    // cmo_mega_is_wavg set, gives 1.0.
    return tr_coupon > 0.0 && !childp->cmo_mega_is_wavg ? coupon / tr_coupon : 1.0;
}

/* The exploded child leaves every parent's links and the tree chain, and
** is released. */
void release_child(CMO *domp, CMO *childp)
{
    for (int i = 0; i < childp->cmo_n_mommy_cmops; ++i)
        if (CMO *p = childp->cmo_v_mommy_cmops[i])
            for (DEALREF *r = p->cmo_dealrefp; r; r = r->dr_next) {
                // Both the pending reference and the child pointer must go before the deal is
                // freed, or the parent would keep a dangling pointer.
                cm_remove_dealref_pending_cmop(p, r, childp);
                if (r->dr_child == childp) r->dr_child = nullptr;
            }
    // The domain's entries are cleared as well, whether or not it stands among the child's
    // parents.
    for (DEALREF *r = domp->cmo_dealrefp; r; r = r->dr_next)
        if (r->dr_child == childp) r->dr_child = nullptr;
    cm_remove_transfer_parents_links(childp, nullptr, 1);
    cm_free_pi_cmop(domp, childp, 1);
}

/* One pass-through child moves its collateral into its domain head. */
void explode_child(CMO *cmop, CMO *childp)
{
    CMO *domp = childp->cmo_domain_cmop;
    const int groupno = childp->cmo_domain_groupno;
    // Group numbers run from 0 to cmo_max_groupno inclusive; a number outside that range, or a
    // domain without groups, marks no group.
    if (GROUP *gp = domp->cmo_vgroupp && groupno >= 0 && groupno <= domp->cmo_max_groupno ? domp->cmo_vgroupp[groupno] : nullptr)
        gp->group_fed_by_exploded = 1;
    domp->cmo_has_exploded_collat = 1;
    double share = 1.0, coupon = 0.0;
    int io = 0;
    cm_exploded_child_share(domp, childp, &share, &coupon, &io);
    /* A kind of collateral new to the domain: its vectors are made again
    ** (at least one period more) and its groups set up for it. */
    if (cm_propagate_collat_flags(childp, domp)) {
        domp->cmo_collat_resize_pending = 1;
        cm_alloc_collat_vects(domp);
    }
    // The domain has to know the child's names before the loop below copies each pool's values
    // into it.
    cm_propagate_loandata_hash_table(childp, domp);
    POOL_INFO *last = nullptr;
    for (POOL_INFO *pip = childp->cmo_mpip; pip; pip = pip->pi_nextp) {
        pip->pi_groupno = groupno;
        // Balances shrink to the part of the child the domain holds: with a share of 0.25, an
        // original balance of 1,000,000 becomes 250,000. The current balance and the PIK starting
        // balance below follow the same share.
        pip->pi_origbal *= share;
        if (pip->pi_origbal <= 0.0) pip->pi_factors[0] = 0.0;
        pip->pi_curbal *= share;
        if (CMO_PISERV_INFO *sp = pip->pi_servp)
            if ((sp->cmpiserv_flags & PISERV_PIK) && sp->cmpiserv_pikp) sp->cmpiserv_pikp->pik_start_bal *= share;
        cm_propagate_pi_loandata_hash_info(childp, domp, pip);
        rescale_user_data(cmop, childp, pip, share);
        double ratio;
        if (cm_pip_has_real_child(pip)) {
            ratio = register_in_domain(domp, childp, pip, coupon);
        } else {
            // The pool has no deal behind it, so its own coupon is the base: a child coupon of 4.5
            // over a pool coupon of 6.0 gives 0.75. A pool coupon of zero or less leaves the ratio
            // at 1.0, which avoids the division.
            ratio = pip->pi_coupon > 0.0 && !childp->cmo_mega_is_wavg ? coupon / pip->pi_coupon : 1.0;
        }
        if (io) {
            // Interest-only holdings scale the interest percentage the pool already has and give
            // up the principal.
            pip->pi_pct_int *= ratio;
            pip->pi_pct_princ = 0.0;
        } else {
            // Otherwise interest is derived from the principal percentage: 100 with a ratio of
            // 0.75 gives 75. The previous interest percentage is overwritten.
            pip->pi_pct_int = ratio * pip->pi_pct_princ;
        }
        if (cm_is_mega_deal(childp) && pip->pi_source_mark == 0) pip->pi_source_mark = 2;
        pip->pi_qelmp = domp->cmo_assoc_qelmp;
        /* Only the clustering options that keep member pools give a
        ** cluster record members, whose handle follows the pool's. */
        if (pip->pi_clusterp && keeps_cluster_members(cmop))
            for (POOL_INFO *m = pip->pi_clusterp->picl_mpip; m; m = m->pi_nextp) m->pi_qelmp = domp->cmo_assoc_qelmp;
        last = pip;
    }
    // The child's whole list goes in front of the domain's, in its own order. Clearing the child's
    // head keeps the release below from reaching the moved pools; an empty list changes nothing.
    if (last) {
        last->pi_nextp = domp->cmo_mpip;
        domp->cmo_mpip = childp->cmo_mpip;
        childp->cmo_mpip = nullptr;
    }
    // A mega deal hands over its own counters, while another kind of deal counts as one exploded
    // deal.
    if (cm_is_mega_deal(childp)) {
        domp->cmo_collat_counters[0] += childp->cmo_collat_counters[0];
        domp->cmo_collat_counters[1] += childp->cmo_collat_counters[1];
    } else {
        ++domp->cmo_n_exploded_deals;
    }
    /* The child's own children that are exploded later stay alive in the
    ** domain until then. */
    for (CMO_CHILDREF *cr = childp->cmo_childrefs; cr; cr = cr->cref_next)
        if (CMO *c = cr->cref_cmop; c && c != domp && cm_pass_thru_will_explode(c)) {
            cm_add_mommy_cmop(c, domp);
            cm_add_child_cmop(domp, c);
        }
    // This comes last because the steps above still read the child; childp is not to be used
    // afterwards.
    release_child(domp, childp);
}

} // namespace

// One of these features is enough to keep the deal whole. Tenant data counts only if the deal has
// collateral options with altc_tenantname_info equal to 1.
bool cm_pass_thru_kept_as_child(const CMO *d)
{
    const QELMMISC_ALTERCOLLAT *altc = d->cmo_altercollatp;
    return d->cmo_uses_cdotests || d->cmo_has_rating_loandata || d->cmo_has_industry_loandata ||
           (d->cmo_has_tenant_loandata && altc && altc->altc_tenantname_info == 1) || cm_has_collat_definevars(d) ||
           d->cmo_collat_has_global_sched;
}

// True for a deal below the top whose domain head is another deal and that nothing forces to stay
// a child. Link removal, the explosion and the adoption of grandchildren all ask here, so they
// agree on which deals go.
bool cm_pass_thru_will_explode(const CMO *d)
{
    return top_of(d) != d && d->cmo_domain_cmop && d->cmo_domain_cmop != d && !cm_pass_thru_kept_as_child(d);
}

void cm_remove_pass_thru_deals_link(CMO *cmop)
{
    if (!cmop->cmo_has_child_backed_collat) return;
    // Walking the address of the link lets a pool be cut out at the head or in the middle alike;
    // the link moves on only past pools that stay.
    for (POOL_INFO **pp = &cmop->cmo_mpip; *pp;) {
        POOL_INFO *pip = *pp;
        CMO *childp = cm_pip_has_real_child(pip) ? pip->pi_cmop : nullptr;
        if (!childp || !cm_pass_thru_will_explode(childp)) {
            pp = &pip->pi_nextp;
            continue;
        }
        *pp = pip->pi_nextp;
        pip->pi_nextp = nullptr;
        drop_from_entries(cmop, pip);
        cm_unlink_pip_from_pi__cmop(cmop, pip, childp);
        cm_free_pip(cmop, &pip);
        // The child loses its own pools backed by exploding deals too, so that explode_child moves
        // only the pools that remain. The child was saved in a local, as the pool is already
        // freed.
        cm_remove_pass_thru_deals_link(childp);
    }
}

namespace {

void carry(unsigned char &domain, unsigned char child)
{
    // The first nonzero value wins: a domain at 0 takes a child's 2, but a domain at 1 keeps its
    // 1.
    if (child && !domain) domain = child;
}

} // namespace

int cm_propagate_collat_flags(CMO *childp, CMO *domainp)
{
    carry(domainp->cmo_has_lockout_formulas, childp->cmo_has_lockout_formulas);
    carry(domainp->cmo_has_lockout_formulas2, childp->cmo_has_lockout_formulas2);
    carry(domainp->cmo_has_balloons, childp->cmo_has_balloons);
    carry(domainp->cmo_balloon_before_age, childp->cmo_balloon_before_age);
    int gained = 0;
    for (auto kind : {&CMO::cmo_has_piserv, &CMO::cmo_has_stage_piserv, &CMO::cmo_has_arm, &CMO::cmo_has_loanvals,
                      &CMO::cmo_has_stepup, &CMO::cmo_has_pik, &CMO::cmo_has_cash_pools}) {
        // The gain must be noted before the carry, which would set the domain's flag and hide it.
        // Only the kinds in this loop make the caller rebuild the vectors; the other flags are
        // carried without a report.
        if (childp->*kind && !(domainp->*kind)) gained = 1;
        carry(domainp->*kind, childp->*kind);
    }
    // Bit sets are merged, not carried: 1 in the domain and 4 in the child give 5.
    domainp->cmo_draw_flags |= childp->cmo_draw_flags;
    domainp->cmo_forbearance_mask |= childp->cmo_forbearance_mask;
    carry(domainp->cmo_has_forbearance, childp->cmo_has_forbearance);
    carry(domainp->cmo_has_arrearage, childp->cmo_has_arrearage);
    carry(domainp->cmo_has_default_lockout, childp->cmo_has_default_lockout);
    carry(domainp->cmo_has_addl_bal_formulas, childp->cmo_has_addl_bal_formulas);
    return gained;
}

void cm_propagate_loandata_hash_table(CMO *childp, CMO *domainp)
{
    for (int i = 0; i < childp->cmo_n_loandata; ++i) {
        const LOANDATA_NAME &n = childp->cmo_v_loandata_names[i];
        // Empty names are passed over, and a name the domain already has is not added twice.
        if (n.ldn_name && cmo_loandata_index(domainp, n.ldn_name, n.ldn_len) < 0)
            cmo_add_loandata_to_hash(domainp, n.ldn_name);
    }
}

void cm_propagate_pi_loandata_hash_info(CMO *childp, CMO *domainp, POOL_INFO *pip)
{
    cmo_init_tmpbuff_loandatap(domainp);
    CMO_PI_INTERNAL *ip = pip->pi_internalp;
    if (ip && ip->piinternal_n_loandata > 0) {
        /* The host's forecasts are held back while the values are copied:
        ** the copy releases the pool's old records. */
        std::vector<std::pair<std::string, void *>> forecasts;
        for (LOANDATA *ldp = (LOANDATA *)ip->piinternal_loandata_block; ldp; ldp = ldp->ld_next)
            if (ldp->ld_forecast) {
                // The name is copied into a string of its own because the record it came from is
                // released before the forecast is put back.
                forecasts.emplace_back(cm_loandata_name(ldp), ldp->ld_forecast);
                ldp->ld_forecast = nullptr;
            }
        int nslots = 0;
        cm_copy_pi_loandata_to_tmpbuff(childp, pip, ip, 1, &nslots, domainp);
        cm_make_pi_loandata_vects(domainp, pip, nslots);
        // The records are new ones by now, so each forecast finds its place by name.
        for (auto &f : forecasts)
            if (LOANDATA *ldp = cmo_find_pi_loandatap(domainp, pip, -1, f.first.c_str())) ldp->ld_forecast = f.second;
    }
    /* The texts: the pool's values and its loan-attribute list. */
    auto share_texts = [&](LOANDATA *headp) {
        // Each text is stored again through the domain, since the pool outlives the child it came
        // from.
        for (LOANDATA *ldp = headp; ldp; ldp = ldp->ld_next)
            if (ldp->ld_text) ldp->ld_text = cm_store_loandata_text(domainp, ldp->ld_text);
    };
    // The block is read afresh, as the rebuild above may have replaced it.
    ip = pip->pi_internalp;
    LOANDATA *block = ip ? (LOANDATA *)ip->piinternal_loandata_block : nullptr;
    share_texts(block);
    // The loan-attribute list can be the same chain as the pool's block; the comparison keeps its
    // texts from being stored twice.
    if (pip->pi_loanattrp && pip->pi_loanattrp->loanattr_loandata != block) share_texts(pip->pi_loanattrp->loanattr_loandata);
}

void cm_explode_pass_thru_deals(CMO *cmop)
{
    // The whole tree is handled from its top, whichever deal was passed in; cmop itself still
    // supplies the error level and the clustering options.
    CMO *topp = top_of(cmop);
    /* d: the pools the explosion replaces go first. */
    for (CMO *d = topp; d; d = d->cmo_next_tree_cmop)
        if (d->cmo_domain_cmop == d) cm_remove_pass_thru_deals_link(d);
    /* e, f: walked with the predecessor, as each exploded deal leaves the chain. */
    for (CMO *prevp = topp, *d; (d = prevp->cmo_next_tree_cmop);) {
        if (cm_pass_thru_will_explode(d)) {
            explode_child(cmop, d);
            /* A deal under a release guard stays on the chain. */
            if (prevp->cmo_next_tree_cmop == d) prevp = d;
            // The predecessor normally stays put, since its next link already leads to the deal
            // after the exploded one.
            continue;
        }
        prevp = d;
        // Deals that were not exploded get here. Domain heads are not reported, and below the
        // moderate error level nothing is.
        if (d->cmo_domain_cmop == d || cmopars_errlevel(cmop) < CM_ERRLEVEL_MODERATE) continue;
        if (!cm_is_mega_deal(d) && cm_has_collat_definevars(d))
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE,
                                  cmopars_fmt(" Deal %s with #var in collateral could not be PASS_THRU", d->cmo_dealname).c_str());
        // This test is independent of the one above, so one deal can be reported for both reasons.
        // Mega deals are exempt from the first only.
        if (d->cmo_collat_has_global_sched)
            cmopars_graded_errdie(
                cmop, CM_ERRLEVEL_MODERATE,
                cmopars_fmt(" Deal %s with global schedule in collateral could not be exploded or PASS_THRU", d->cmo_dealname)
                    .c_str());
    }
}
