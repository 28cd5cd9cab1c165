/*
** Account holdbacks, added group cash and the clean-up-call holdback: the
** account amounts they read and book, the set-up of added group cash and
** of the clean-up-call holdback, and the per-period calls on a deal where
** nothing is in force (they do nothing).
*/
#include "engine/cfrun/cmoi_holdback.h"

#include <cstdio>
#include <cstring>

#include "engine/api/qelm.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/records/cmogroup.h"
#include "engine/load/cmoinfo.h"
#include "engine/load/cmorecords.h"
#include "engine/workers/cmoisubs.h"
#include "engine/workers/cmoisubs_groups.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_mem.h"

namespace {

bool is_xrs_holdback_group(const GROUP *gp) { return strcmp(gp->group_name, "XRS_HOLDBACK") == 0; }

/* An XRS pseudo group drawn by a subset expression. */
bool is_xrs_subset_group(const GROUP *gp)
{
    return (gp->group_is_pseudo == 2 || gp->group_is_pseudo == 3) && gp->group_subset_exprp;
}

[[noreturn]] void broken(CMO *cmop, const char *what)
{
    char msg[300];
    snprintf(msg, sizeof msg, "Internal error: %s", what);
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    cm_dead_errdie(msg);
}

/* The strip of the ground group a holdback or XRS subset group stands for:
** the ground group is the one it lists, the strip the one of the same band
** as the group's own single strip. */
XRS *parent_strip(CMO *cmop, const GROUP *gp)
{
    if (gp->group_nmembers < 1 || !gp->group_members || gp->group_n_xrs < 1 || !gp->group_v_xrsp ||
        !gp->group_v_xrsp[0])
        broken(cmop, "holdback group without its ground group's strip");
    const GROUP *ground = cm_coll_groupp(cmop, gp->group_members[0]);
    const int band = gp->group_v_xrsp[0]->xrs_xrsno;
    for (int i = 0; ground->group_v_xrsp && i < ground->group_n_xrs; i++) {
        XRS *xp = ground->group_v_xrsp[i];
        if (xp && xp->xrs_xrsno == band) return xp;
    }
    broken(cmop, "holdback group without its ground group's strip");
}

double *strip_vect(CMO *cmop, XRS *xp, int kind, int per)
{
    if (!xp->xrs_vwtsum[kind] || per < 0 || per >= xp->xrs_nvals) {
        char what[100];
        snprintf(what, sizeof what, "groupp->group_v_xrsp [ith_xrs]->xrs_vwtsum[ %d ]", kind);
        broken(cmop, what);
    }
    return &xp->xrs_vwtsum[kind][per];
}

void add_at(CMO *cmop, double *v, int per, double x)
{
    if (v && per >= 0 && per <= cmop->cmo_max_cf_vectsize) v[per] += x;
}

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

GROUP_ADDLCF *new_adcp(CMO *cmop)
{
    auto *adcp = (GROUP_ADDLCF *)norvasys_sizemalloc_exact((int64_t)sizeof(GROUP_ADDLCF), &cmop->cmo_sys, nullptr);
    memset(adcp, 0, sizeof *adcp);
    return adcp;
}

bool is_subgroup_walk(const GROUP *gp)
{
    return !(gp->group_is_ground & 1) && !gp->group_subset_exprp && gp->group_members && gp->group_nmembers > 0;
}

} // namespace

int cm_normalize_holdback_shares(const double *shares, int count, double *out, double *remainderp, int *bucketp)
{
    double sum = 0.0;
    int n = 0;
    *bucketp = 0;
    if (count > 0) out[0] = 0.0;
    for (int k = 1; shares && k <= count; k++) {
        double x = shares[k];
        if (x == -1.0) {
            *bucketp = n;
            break;
        }
        if (x > 1.0) x = 1.0;
        if (!(x >= 0.0)) x = 0.0; /* a NaN share releases nothing */
        if (sum + x > 1.0) x = 1.0 - sum;
        sum += x;
        out[k] = x;
        n = k;
    }
    *remainderp = 1.0 - sum;
    return n;
}

namespace {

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

GROUP_AHB *new_ahbp(CMO *cmop)
{
    auto *p = (GROUP_AHB *)norvasys_sizemalloc_exact((int64_t)sizeof(GROUP_AHB), &cmop->cmo_sys, nullptr);
    memset(p, 0, sizeof *p);
    return p;
}

/* A record with the counts and shares of src and empty schedules. */
void give_shares(CMO *cmop, GROUP_AHB *dst, const GROUP_AHB *src)
{
    free_doubles(cmop, dst->ahb_shares);
    free_doubles(cmop, dst->ahb_held_sched);
    free_doubles(cmop, dst->ahb_rem_sched);
    dst->ahb_bucket = src->ahb_bucket;
    dst->ahb_remainder = src->ahb_remainder;
    dst->ahb_nshares = src->ahb_nshares;
    dst->ahb_shares = dup_doubles(cmop, src->ahb_shares, src->ahb_nshares + 1);
    dst->ahb_held_sched = dup_doubles(cmop, nullptr, src->ahb_nshares + 1);
    dst->ahb_rem_sched = dup_doubles(cmop, nullptr, src->ahb_nshares + 1);
}

void free_ahbps_tree(CMO *cmop, GROUP *gp, int account)
{
    free_ahbp(cmop, gp->group_ahbps[account]);
    if (!is_subgroup_walk(gp)) return;
    for (int i = 0; i < gp->group_nmembers; i++) free_ahbps_tree(cmop, cm_coll_groupp(cmop, gp->group_members[i]), account);
}

void setup_subgroup_tree(CMO *cmop, GROUP *gp, int account, const GROUP_AHB *src)
{
    if (!is_subgroup_walk(gp)) return;
    for (int i = 0; i < gp->group_nmembers; i++) {
        GROUP *sp = cm_coll_groupp(cmop, gp->group_members[i]);
        if (!sp->group_ahbps[account]) sp->group_ahbps[account] = new_ahbp(cmop);
        give_shares(cmop, sp->group_ahbps[account], src);
        setup_subgroup_tree(cmop, sp, account, src);
    }
}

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
        if (!same_shares(first, cm_coll_groupp(cmop, gp->group_members[i])->group_ahbps[account])) return;
    if (first && first->ahb_shares) give_shares(cmop, gp->group_ahbps[account], first);
}

} // namespace

void cm_setup_account_holdback(CMO *cmop, int groupno, int account, const QELMAHB *inputp)
{
    if (account < 0 || account > 2) cm_errdieno(cmop, "cm_setup_account_holdback: bad account", account);
    GROUP *gp = cm_groupp_or_die(cmop, groupno);
    GROUP *rootp = cm_groupp_or_die(cmop, 0);
    if (!gp || !rootp || !cm_group_in_group_tree(cmop, gp, rootp)) return;
    if (gp == rootp) {
        if (rootp->group_ahbps[account])
            for (int g = 0; cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno; g++)
                if (GROUP *p = cmop->cmo_vgroupp[g]) free_ahbp(cmop, p->group_ahbps[account]);
        if (!inputp) {
            cmop->cmo_has_account_holdbacks = 0;
            for (GROUP_AHB *a : rootp->group_ahbps)
                if (a) cmop->cmo_has_account_holdbacks = 1;
            return;
        }
    }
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
    /* Set up the ground groups' strip holdback groups before anything is
    ** kept, so that a refusal leaves the deal as it was. */
    for (int g = 0; cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno; g++)
        if (GROUP *p = cmop->cmo_vgroupp[g]; p && (p->group_is_ground & 1) && !p->group_is_pseudo && p->group_n_xrs > 0 &&
                                              p->group_v_xrsp)
            cm_not_yet_supported(cmop, "cm_setup_account_holdback", "strip holdback groups");

    GROUP_AHB *ahbp = new_ahbp(cmop);
    gp->group_ahbps[account] = ahbp;
    auto *in = (QELMAHB *)norvasys_sizemalloc_exact((int64_t)sizeof(QELMAHB), &cmop->cmo_sys, nullptr);
    *in = *inputp;
    in->qelmahb_v_holdback = dup_doubles(cmop, inputp->qelmahb_v_holdback, inputp->qelmahb_n + 1);
    in->qelmahb_v_release = inputp->qelmahb_v_release
                                ? dup_doubles(cmop, inputp->qelmahb_v_release, inputp->qelmahb_n_release + 1)
                                : nullptr;
    ahbp->ahb_inputp = in;
    const int m = inputp->qelmahb_n_release;
    ahbp->ahb_shares = dup_doubles(cmop, nullptr, m + 1);
    ahbp->ahb_nshares =
        cm_normalize_holdback_shares(in->qelmahb_v_release, m, ahbp->ahb_shares, &ahbp->ahb_remainder, &ahbp->ahb_bucket);
    ahbp->ahb_held_sched = dup_doubles(cmop, nullptr, m + 1);
    ahbp->ahb_rem_sched = dup_doubles(cmop, nullptr, m + 1);
    setup_subgroup_tree(cmop, gp, account, ahbp);
    for (int g = 0; cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno; g++)
        if (GROUP *p = cmop->cmo_vgroupp[g]; p && !p->group_ahbps[account]) p->group_ahbps[account] = new_ahbp(cmop);
    for (int g = 0; cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno; g++)
        if (GROUP *p = cmop->cmo_vgroupp[g]; p && p->group_subset_exprp) setup_subset_group(cmop, p, account);
    cmop->cmo_has_account_holdbacks = 1;
}

void cm_free_group_ahbps(CMO *cmop, GROUP *gp)
{
    for (GROUP_AHB *&a : gp->group_ahbps) free_ahbp(cmop, a);
}

void cm_setup_dummy_group_adcps_tree(CMO *cmop, GROUP *groupp, int slot)
{
    if (!is_subgroup_walk(groupp)) return;
    for (int i = 0; i < groupp->group_nmembers; i++) {
        GROUP *sp = cm_coll_groupp(cmop, groupp->group_members[i]);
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

double cm_get_acct_amt(CMO *cmop, int account, GROUP *groupp, int deep)
{
    if (deep && groupp->group_skip_calc == 2) return 0.0;
    if (deep && groupp->group_skip_calc == 3) {
        if (groupp->group_subset_exprp || !groupp->group_members) return 0.0;
        double sum = 0.0;
        for (int i = 0; i < groupp->group_nmembers; i++)
            sum += cm_get_acct_amt(cmop, account, cm_coll_groupp(cmop, groupp->group_members[i]), deep);
        return sum;
    }
    if (is_xrs_holdback_group(groupp)) {
        if (account != 2) return 0.0;
        return *strip_vect(cmop, parent_strip(cmop, groupp), 2, cmop->cmo_collatper);
    }
    if (account == 1) return cm_coll_int(cmop, groupp->group_no, 0);
    if (account == 2) return cm_coll_princ(cmop, groupp->group_no, 0);
    return 0.0;
}

void cm_addto_acct_amt(double held, double remainder, CMO *cmop, int account, GROUP *groupp, int per, int flag)
{
    MB *mbp = &groupp->group_mb;
    if (account == 1) {
        add_at(cmop, mbp->mb_vinterest, per, held);
        add_at(cmop, mbp->mb_vcashflow, per, held);
        return;
    }
    if (account != 2) return;
    if (flag && (is_xrs_holdback_group(groupp) || is_xrs_subset_group(groupp))) {
        XRS *xp = parent_strip(cmop, groupp);
        /* Held principal is collected principal of the strip (total and
        ** unscheduled); the remainder is never paid: a loss. */
        double *tot = strip_vect(cmop, xp, 2, per);
        double *unsched = strip_vect(cmop, xp, 1, per);
        double *loss = strip_vect(cmop, xp, 3, per);
        double *net_loss = strip_vect(cmop, xp, 5, per);
        *tot += held;
        *unsched += held;
        *loss += remainder;
        *net_loss += remainder;
    }
    add_at(cmop, mbp->mb_vprincipal, per, held);
    add_at(cmop, mbp->mb_vcashflow, per, held);
    add_at(cmop, mbp->mb_vlossprincipal, per, remainder);
}

int cm_setup_ccp_holdback(CMO *cmop, const CCP_HOLDBACK *inputp)
{
    if (!inputp) {
        cm_free_ccp_holdback(cmop);
        return 0;
    }
    CCP_HOLDBACK *hbp = cmop->cmo_ccp_holdbackp;
    if (!hbp) {
        hbp = (CCP_HOLDBACK *)norvasys_sizemalloc_exact((int64_t)sizeof(CCP_HOLDBACK), &cmop->cmo_sys, nullptr);
        cmop->cmo_ccp_holdbackp = hbp;
    }
    memset(hbp, 0, sizeof *hbp);
    hbp->ccphb_kind = inputp->ccphb_kind;
    hbp->ccphb_value = inputp->ccphb_value;
    hbp->ccphb_cap_frac = inputp->ccphb_cap_frac;
    hbp->ccphb_nper = inputp->ccphb_nper < 0 ? 0 : inputp->ccphb_nper;
    int qualifies = 0;
    for (OPTREDEEM *op = cmop->cmo_first_optrp; op; op = op->optr_next)
        if (cm_optredeem_ok_for_ccphb(cmop, op)) qualifies = 1;
    return qualifies;
}

void cm_free_ccp_holdback(CMO *cmop)
{
    norvasys_free(cmop->cmo_ccp_holdbackp, sizeof(CCP_HOLDBACK), &cmop->cmo_sys, nullptr);
    cmop->cmo_ccp_holdbackp = nullptr;
}

int cm_handle_ccp_holdback(CMO *cmop, int, void *)
{
    if (cmop->cmo_ccp_holdbackp) cm_not_yet_supported(cmop, "cm_handle_ccp_holdback");
    return 0;
}

void cm_handle_group_addlcfs_all(CMO *cmop)
{
    /* The period's amounts start from nothing; when no group carries an
    ** added-cash input any more the deal's flag is cleared. */
    int any_input = 0;
    for (int g = 0; cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno; g++) {
        GROUP *gp = cmop->cmo_vgroupp[g];
        if (!gp || !gp->group_adcps[0]) continue;
        gp->group_adcps[0]->adc_amt = 0.0;
        if (gp->group_adcps[0]->adc_inputp) any_input = 1;
    }
    if (any_input) cm_not_yet_supported(cmop, "cm_handle_group_addlcfs_all");
    cmop->cmo_has_group_addlcfs = 0;
}

void cm_handle_account_holdbacks(CMO *cmop)
{
    if (cmop->cmo_has_account_holdbacks) cm_not_yet_supported(cmop, "cm_handle_account_holdbacks");
}

void cm_cleanup_release_account_holdbacks(CMO *cmop)
{
    if (cmop->cmo_has_account_holdbacks) cm_not_yet_supported(cmop, "cm_cleanup_release_account_holdbacks");
}
