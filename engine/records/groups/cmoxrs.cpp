/*
** Pass-through rate strips of collateral groups: the PASS_THRU_RATE record,
** the adding of one strip, the default strips of groups that need strips
** but declared none, and the derivation of a parent group's strips from its
** subgroups.
**
** A group holds at most CMO_MAX_GROUP_XRS strips in group_v_xrsp, strictly
** ascending by rate. "Default strips asked" is its own flag
** (group_xrs_defaults_asked): GROUP_N_XRS_NEEDED in group_n_xrs is only
** ever set on a group without strips, so the count is never lost and never
** used as a position.
*/
#include <algorithm>
#include <string>

#include "engine/records/cmoentity_name.h"
#include "engine/records/groups/cmogroup_setup.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "sys/commutil_mem.h"

namespace {

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

bool ignore_strip_groups(CMO *cmop)
{
    return cmop->cmo_alteroptp && (cmop->cmo_alteroptp->alto_ignore_descriptive_info & 16);
}

/* The rate of the group's last strip, or 0 without strips. */
double last_rate(const GROUP *gp)
{
    return gp->group_n_xrs > 0 ? gp->group_v_xrsp[gp->group_n_xrs - 1]->xrs_rate : 0.0;
}

/* The interest-only strip group, when the rates allow it (at most 20). */
void maybe_io_strip_group(CMO *cmop, GROUP *gp)
{
    if (gp->group_pass_thru_rate <= 20 && gp->group_xrsio_rate <= 20 && gp->group_n_xrs > 0 && last_rate(gp) <= 20)
        cm_init_xrs_subset_group(cmop, gp, XRS_BAND_WACIO);
}

/* Releases the group's strips with their vector; the count becomes 0. */
void free_strips(CMO *cmop, GROUP *gp)
{
    for (int i = 0; i < gp->group_n_xrs; i++) cm_xrs_free(cmop, gp->group_v_xrsp[i]);
    if (gp->group_v_xrsp) norvasys_free(gp->group_v_xrsp, 0, &cmop->cmo_sys, nullptr);
    gp->group_v_xrsp = nullptr;
    gp->group_n_xrs = 0;
}

/* The temporary subgroup list of group 0, in deal memory: released when
** the derivation ends, and when an error jumps out of it. */
struct TempList {
    explicit TempList(CMO *cmop) : cmop_(cmop) {}
    ~TempList()
    {
        if (v) norvasys_free(v, 0, &cmop_->cmo_sys, nullptr);
    }
    TempList(const TempList &) = delete;
    TempList &operator=(const TempList &) = delete;
    void make(int cap)
    {
        v = (int16_t *)norvasys_sizemalloc_exact(cap * (int64_t)sizeof(int16_t), &cmop_->cmo_sys, nullptr);
        if (!v) fatal(cmop_, "Out of memory for the subgroup list of group 0");
    }
    int16_t *v = nullptr;
    int n = 0;

private:
    CMO *cmop_;
};

} // namespace

void cm_xrs_free(CMO *cmop, XRS *xrsp)
{
    if (!xrsp) return;
    for (double *&v : xrsp->xrs_vwtsum)
        if (v) norvasys_free(v, 0, &cmop->cmo_sys, nullptr), v = nullptr;
    for (double *&v : xrsp->xrs_vdelinq)
        if (v) norvasys_free(v, 0, &cmop->cmo_sys, nullptr), v = nullptr;
    if (xrsp->xrs_vfrac) norvasys_free(xrsp->xrs_vfrac, 0, &cmop->cmo_sys, nullptr);
    if (xrsp->xrs_frac_expr) free_expr_unlink(xrsp->xrs_frac_expr); /* DEFINE XRSFRAC */
    if (xrsp->xrs_avg_history) norvasys_free(xrsp->xrs_avg_history, 0, &cmop->cmo_sys, nullptr);
    norvasys_free(xrsp, sizeof(XRS), &cmop->cmo_sys, nullptr);
}

void cm_setup_xrs(CMO *cmop, GROUP *gp, int want_subset_group, double rate)
{
    cmop->cmo_xrs_flags |= 1;
    gp->group_xrs_state = 1;
    if (!gp->group_v_xrsp) {
        gp->group_v_xrsp = (XRS **)norvasys_sizemalloc_exact((CMO_MAX_GROUP_XRS + 1) * (int64_t)sizeof(XRS *),
                                                             &cmop->cmo_sys, nullptr);
        gp->group_n_xrs = 0;
    }
    if (gp->group_n_xrs < 0) gp->group_n_xrs = 0; /* "strips needed" on a group that gets its first */
    if (gp->group_n_xrs >= CMO_MAX_GROUP_XRS) fatal(cmop, "Exceeds max# of GROUP XRSes");
    for (int i = 0; i < gp->group_n_xrs; i++)
        if (!(gp->group_v_xrsp[i]->xrs_rate < rate)) fatal(cmop, "XRS must be declared in the order of pass_thru_rate");
    XRS *xrsp = cmopars_zalloc<XRS>(cmop);
    xrsp->xrs_parent_groupno = gp->group_no;
    xrsp->xrs_xrsno = gp->group_n_xrs + 1;
    xrsp->xrs_rate = rate;
    /* As long as the group's other vectors, which grow with the run
    ** (engine/groups/cmogroup_vect.cpp grows the strips with them). */
    xrsp->xrs_nvals = std::max(cmop->cmo_collat_nper + 21, gp->group_nvect);
    gp->group_v_xrsp[gp->group_n_xrs++] = xrsp;
    for (double *&v : xrsp->xrs_vwtsum)
        v = (double *)norvasys_sizemalloc_exact(xrsp->xrs_nvals * (int64_t)sizeof(double), &cmop->cmo_sys, nullptr);
    if (cmop->cmo_create_xrs_groups && want_subset_group) cm_init_xrs_subset_group(cmop, gp, xrsp->xrs_xrsno);
}

void cm_pars_passthru(CMO *cmop)
{
    const int g = cm_pars_maybe_group(cmop);
    GROUP *gp = cm_setup_group(cmop, g);
    gp->group_has_pass_thru_rate = 1;
    gp->group_pass_thru_rate = pars_dbl(cmop);
    bool io_keyword = false;
    while (pars_data_remains(cmop)) {
        if (pars_maybe_word(cmop, "XRS_IO_RATE")) {
            gp->group_xrsio_rate = pars_dbl(cmop);
            io_keyword = true;
        } else if (pars_maybe_word(cmop, "XRS_COLL_STRIP")) {
            gp->group_xrs_coll_strip = pars_dbl(cmop);
            if (!gp->group_has_pass_thru_rate) break;
            io_keyword = true;
        } else {
            if (io_keyword) break;
            if (gp->group_has_pass_thru_rate) {
                cm_setup_xrs(cmop, gp, 1, gp->group_pass_thru_rate);
                gp->group_has_pass_thru_rate = 0;
                gp->group_pass_thru_rate = 0;
            }
            cm_setup_xrs(cmop, gp, 1, pars_dbl(cmop));
        }
    }
    if (cmop->cmo_create_xrs_groups && gp->group_pass_thru_rate <= 20 && gp->group_xrsio_rate <= 20 &&
        gp->group_n_xrs > 0 && last_rate(gp) <= 20)
        cm_init_xrs_subset_group(cmop, gp, XRS_BAND_WACIO);
    if (io_keyword) {
        if (!gp->group_has_pass_thru_rate) fatal(cmop, "XRS_IO_RATE not allowed because multiple pass_thru_rates defined");
        gp->group_xrs_defaults_asked = 1;
        if (gp->group_n_xrs <= 0) gp->group_n_xrs = GROUP_N_XRS_NEEDED;
        cmop->cmo_xrs_flags |= 2;
    }
}

void cm_setup_default_xrs_1grp(CMO *cmop, GROUP *gp)
{
    gp->group_xrs_defaults_asked = 0;
    if (gp->group_n_xrs >= 1) return; /* an earlier record gave it strips */
    gp->group_n_xrs = 0;
    const GROUP *g0 = cm_groupp(cmop, 0);
    double rate = 0;
    if (gp->group_has_pass_thru_rate) rate = gp->group_pass_thru_rate;
    else if (g0 && g0->group_has_pass_thru_rate) rate = g0->group_pass_thru_rate;
    else fatal(cmop, cmopars_fmt("Pass_thru_rate required for %s", cm_entity_name(cmop, CMO_ENTITY_GROUP, gp->group_no)));
    cm_setup_xrs(cmop, gp, 1, 0.0);
    if (rate > 0) cm_setup_xrs(cmop, gp, 1, rate);
    if (gp->group_xrsio_rate > 0) cm_setup_xrs(cmop, gp, 1, gp->group_xrsio_rate);
    if (cmop->cmo_create_xrs_groups && gp->group_pass_thru_rate != 0 && !(gp->group_pass_thru_rate > 20))
        cm_init_xrs_subset_group(cmop, gp, XRS_BAND_WACIO);
}

void cm_setup_xrs_1mid_group(CMO *cmop, int g)
{
    GROUP *gp = cm_groupp_or_die(cmop, g);
    if (gp->group_is_pseudo || gp->group_is_ground || gp->group_n_xrs != 0) {
        gp->group_xrs_mid_state = 2;
        return;
    }
    /* The subgroups: the group's list, or for a group 0 without one in a
    ** deal with groups 1 and up, a temporary list of every such group that
    ** has no subgroups and no membership formula. */
    const int16_t *subs = gp->group_members;
    int nsubs = gp->group_nmembers;
    TempList temp(cmop);
    if (nsubs <= 0 && g == 0 && cmop->cmo_max_groupno >= 1) {
        temp.make(cmop->cmo_max_groupno);
        for (int s = 1; s <= cmop->cmo_max_groupno; s++) {
            const GROUP *sp = cm_groupp(cmop, s);
            if (sp && !sp->group_subset_exprp && sp->group_nmembers == 0) temp.v[temp.n++] = (int16_t)s;
        }
        subs = temp.v;
        nsubs = temp.n;
    }
    if (nsubs <= 0) return;
    gp->group_xrs_mid_state = 1;
    for (int k = 0; k < nsubs; k++) {
        GROUP *sp = cm_groupp_or_die(cmop, subs[k]);
        if (sp->group_xrs_mid_state == 1)
            fatal(cmop, cmopars_fmt("%s is dependent directly/indirectly on itself",
                                    cm_entity_name(cmop, CMO_ENTITY_GROUP, sp->group_no)));
        if (sp->group_xrs_mid_state == 0) cm_setup_xrs_1mid_group(cmop, sp->group_no);
        if (k == 0) {
            for (int i = 0; i < sp->group_n_xrs; i++) cm_setup_xrs(cmop, gp, 0, sp->group_v_xrsp[i]->xrs_rate);
            continue;
        }
        if (!sp->group_xrs_state && (gp->group_xrs_state == 1 || gp->group_xrs_state == 2)) gp->group_xrs_state = 3;
        if (gp->group_n_xrs > 0 && !cm_matching_xrs(cmop, gp, sp)) {
            if (gp->group_xrs_state == 1) gp->group_xrs_state = 2;
            free_strips(cmop, gp);
        }
    }
    gp->group_xrs_mid_state = 2;
}

void cm_setup_default_xrs(CMO *cmop)
{
    if (!(cmop->cmo_xrs_flags & 1)) return;
    if (!((cmop->cmo_xrs_flags & 4) && !(cmop->cmo_xrs_flags & 2))) {
        const unsigned char saved = cmop->cmo_xrs_flags;
        for (int g = 0; g <= cmop->cmo_max_groupno; g++) {
            GROUP *gp = cm_groupp(cmop, g);
            if (!gp) continue;
            if (gp->group_n_xrs == GROUP_N_XRS_NEEDED || gp->group_xrs_defaults_asked) {
                cm_setup_default_xrs_1grp(cmop, gp);
            } else if (!gp->group_is_pseudo && gp->group_n_xrs > 0 && !cmop->cmo_create_xrs_groups &&
                       !(cmop->cmo_xrs_flags & 4) && !ignore_strip_groups(cmop)) {
                const int n = gp->group_n_xrs;
                for (int i = 1; i <= n; i++) cm_init_xrs_subset_group(cmop, gp, i);
                maybe_io_strip_group(cmop, gp);
            }
        }
        cmop->cmo_xrs_flags = saved;
    }
    for (int g = 0; g <= cmop->cmo_max_groupno; g++)
        if (GROUP *gp = cm_groupp(cmop, g); gp && !gp->group_subset_exprp) gp->group_xrs_mid_state = 0;
    for (int g = 0; g <= cmop->cmo_max_groupno; g++)
        if (GROUP *gp = cm_groupp(cmop, g); gp && !gp->group_subset_exprp && gp->group_xrs_mid_state == 0)
            cm_setup_xrs_1mid_group(cmop, g);
}

/* The same count and rates. */
int cm_matching_xrs(CMO *, const GROUP *a, const GROUP *b)
{
    const int na = a->group_n_xrs > 0 ? a->group_n_xrs : 0;
    const int nb = b->group_n_xrs > 0 ? b->group_n_xrs : 0;
    if (na != nb) return 0;
    for (int i = 0; i < na; i++)
        if (a->group_v_xrsp[i]->xrs_rate != b->group_v_xrsp[i]->xrs_rate) return 0;
    return 1;
}
