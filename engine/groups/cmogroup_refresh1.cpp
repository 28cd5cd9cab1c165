/*
** Refresh, reset and clean-up of one collateral group that has no
** subgroups, and the skip marks of a deal whose groups are not
** independent: what the load-time collateral needs of the group tree.
** Groups with subgroups raise "<function>: subgroups: not yet supported".
*/
#include <initializer_list>

#include "engine/groups/cmogroup_vect.h"
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/load/cmorecords.h"
#include "engine/records/cmotranche.h"
#include "engine/runtime/cmoerr.h"

namespace {

void no_subgroups(CMO *cmop, const GROUP *gp, const char *fn)
{
    if (gp->group_nmembers <= 0) return;
    cm_not_yet_supported(cmop, fn, "subgroups");
}

void zero(double *v, int from, int to)
{
    if (!v) return;
    for (int i = from; i <= to; i++) v[i] = 0.0;
}

/* Every per-period vector of the group that a run fills. */
void clear_periods(GROUP *gp, int from, int to)
{
    MB *m = &gp->group_mb;
    for (double *v : {m->mb_vbalance, m->mb_vprincipal, m->mb_vinterest, m->mb_vcashflow, m->mb_vschedprincipal,
                      m->mb_vprepaypenalty, m->mb_vprepaypenalty_points, m->mb_vservfeeamt, m->mb_vlossprincipal,
                      m->mb_vrecovprincipal, m->mb_vlossinterest, m->mb_vdefaultamt, m->mb_vdeferint,
                      m->mb_voptimalinterest, m->mb_vnotional, gp->group_vexcessintcash, gp->group_vbondvals,
                      gp->group_vnetint, gp->group_vnetint_alt, gp->group_vnetint_mtgdue, gp->group_varm_margin,
                      gp->group_vservcash, gp->group_vnegam, gp->group_vdraws, gp->group_vdelinq,
                      gp->group_vreinv_days, gp->group_vcash_reduction, gp->group_vint_reduction,
                      gp->group_vsale_gains, gp->group_vdefeased_bal, gp->group_vfee_amt, gp->group_vcfadj[0],
                      gp->group_vcfadj[1], gp->group_vcfadj[2]})
        zero(v, from, to);
}

int last_index(const GROUP *gp) { return gp->group_nvect > 0 ? gp->group_nvect - 1 : -1; }

} // namespace

void cm_cleanup_grp_1per(CMO *cmop, GROUP *groupp, int per, int last)
{
    (void)cmop;
    (void)last;
    if (per < 0 || per > last_index(groupp)) return;
    clear_periods(groupp, per, per);
}

void cm_cleanup_grp(CMO *cmop, GROUP *groupp, int limit)
{
    no_subgroups(cmop, groupp, "cm_cleanup_grp");
    groupp->group_paiddown_per = 0;
    if (limit < 0) return;
    const int top = limit < last_index(groupp) ? limit : last_index(groupp);
    clear_periods(groupp, 0, top);
}

void cm_reset_group_option(CMO *cmop, int groupno, int all_periods, int per, int)
{
    GROUP *gp = cm_coll_groupp(cmop, groupno);
    no_subgroups(cmop, gp, "cm_reset_group");
    if (all_periods)
        cm_cleanup_grp(cmop, gp, last_index(gp));
    else
        cm_cleanup_grp_1per(cmop, gp, per, per);
}

void cm_reset_group(CMO *cmop, int groupno, int all_periods, int per)
{
    cm_reset_group_option(cmop, groupno, all_periods, per, 1);
}

void cm_refresh_group(CMO *cmop, int groupno, int all_periods, int per, void (*reset_fcn)(CMO *, int, int, int),
                      void (*collect_fcn)(CMO *, int, int, int))
{
    GROUP *gp = cm_coll_groupp(cmop, groupno);
    no_subgroups(cmop, gp, "cm_refresh_group");
    /* A group without subgroups holds its pools' flows already: the
    ** refresh has nothing to collect. */
    (void)reset_fcn;
    (void)collect_fcn;
    (void)all_periods;
    (void)per;
}

int cm_group_not_in_single_tranche_assoc_group(CMO *, int) { return 0; }

void cm_set_one_group_skip_calc_cfs(CMO *cmop, GROUP *groupp)
{
    no_subgroups(cmop, groupp, "cm_set_one_group_skip_calc_cfs");
    groupp->group_skip = 0;
}

/* No group is independent of the others yet: every group is calculated. */
void cm_set_group_skip_calc_cfs(CMO *cmop, int)
{
    for (int g = 0; cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno; g++)
        if (GROUP *gp = cmop->cmo_vgroupp[g]) gp->group_skip = 0;
}
