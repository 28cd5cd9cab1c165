/*
** Cluster pools: the name of a pool made for a cluster and the aggregate
** amortisation schedule of its members.
*/
#include "engine/clustering/cmoclust_pool.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_svc.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/clustering/cmoclust_accum.h"
#include "engine/clustering/cmoclust_accum_int.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmodealref.h"
#include "engine/load/cmodomain.h"
#include "engine/clustering/cmoclust_id.h"
#include "engine/collatrun/cmowavg.h"
#include "engine/runtime/cmoerr.h"
#include "engine/lang/cmopars_int.h"

namespace {

/* The day-count method of the member's servicing record: 0 without one; a
** VECTOR rule takes its second entry (its first when it has no more). */
int member_method(const POOL_INFO *m)
{
    const CMO_PISERV_INFO *sp = m->pi_servp;
    const DAYCOUNT *dcp = sp ? sp->cmpiserv_daycountp : nullptr;
    if (!dcp) return 0;
    const int method = (unsigned char)dcp->daycount_method;
    if (method != DAYCOUNT_VECTOR) return method;
    if (!dcp->daycount_vmethods) return 0;
    return dcp->daycount_vmethods[dcp->daycount_nvect > 0 ? 1 : 0];
}

/* Excluded by the partial-groups rule: such a member pays off in period 1. */
bool outside_partial_groups(CMO *cmop, const POOL_INFO *m)
{
    const bool keep_independent = cmop->cmo_alteroptp && cmop->cmo_alteroptp->alto_keep_independent_groups;
    return cmop->cmo_has_indep_groups && cmop->cmo_dealpart_status == 1 && !keep_independent && m->pi_groupno != 0 &&
           !cm_group_in_partial_groups_list(cmop, m->pi_groupno, cmop->cmo_dealpart_vgroupnos,
                                            cmop->cmo_n_dealpart_groups);
}

/* The host's data of a cluster pool: asked once per member added (code
** 1000, with the member) and once for the finished pool (code 1001). The
** cluster-pool hook gets the member (or none) and the new pool; the
** one-pool hook, without it, the member, else the new pool. Data the pool
** held before that the host no longer answers is handed back to the host
** first. */
void ask_pool_userdata(CMO *cmop, POOL_INFO *newp, POOL_INFO *member, int code)
{
    const long date = (long)(cmop->cmo_full_asof_date ? cmop->cmo_full_asof_date : cmop->cmo_pars_cdu_date);
    void *userp = cmop->cmo_altercollatp->altc_cluster_pool_userdata_fcn
                      ? cm_call_cluster_pool_userdata_fcn(cmop, cmop->cmo_assoc_qelmp, date, member, newp, code, 1.0)
                      : cm_call_pool_userdata_fcn(cmop, cmop->cmo_assoc_qelmp, date, member ? member : newp, code, 1.0);
    CMO_PI_INTERNAL *ip = newp->pi_internalp;
    if (ip && ip->piinternal_userdatap && ip->piinternal_userdatap != userp) {
        /* The pool still holds the old pointer while the host releases it. */
        cm_release_pool_userdata(cmop, newp);
        ip->piinternal_userdatap = nullptr;
    }
    cmo_set_pi_userdatap(cmop, userp, newp);
}

void add_at(std::vector<double> &v, int32_t t, double x)
{
    if ((int32_t)v.size() <= t) v.resize((size_t)t + 1, 0.0);
    v[(size_t)t] += x;
}

} // namespace

int cm_cluster_set_aside(CMO *cmop, const POOL_INFO *pip)
{
    const CLUSTER *cp = cmop->cmo_clusterp;
    const LOANATTR *la = pip->pi_loanattrp;
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    if (cm_pip_child_link(const_cast<POOL_INFO *>(pip))) return 1;
    if (cp && cp->cluster_draw == 2 && cmop->cmo_draw_flags && la && la->loanattr_draw_term != 0) return 1;
    if (la && la->loanattr_n_balloon_ext > 0) return 1;
    if (cp && cp->cluster_prepaypenalty == 2 && pip->pi_ymp &&
        (!cmop->cmo_altercollatp || cmop->cmo_altercollatp->altc_include_prepaypenalty != 2))
        return 1;
    if (pip->pi_daycount_method == DAYCOUNT_VECTOR || pip->pi_serv_daycount_method == DAYCOUNT_VECTOR) return 1;
    if (sp) {
        if (sp->cmpiserv_phasep) return 1;
        if (sp->cmpiserv_flags & (PISERV_STANDS_APART | PISERV_USES_INDEX | PISERV_STAGE_DAYCOUNT | PISERV_NEXTPAY_EXT))
            return 1;
        if (sp->cmpiserv_flags2 & PISERV2_FORMULA_NO_CLUSTER) return 1;
    }
    if (pip->pi_noamort_mos < 0) return 1;
    if (pip->pi_amort_type == 13) return 1;
    if (pip->pi_category == 13) return 1;
    if (cm_pnote_assoc_tr_clusterid(cmop, pip) > 0) return 1;
    if (cmop->cmo_cluster_independent) return 1;
    return 0;
}

void cm_cluster_name_pool(CMO *cmop, POOL_INFO *pip, int32_t *counters, int32_t ngroups)
{
    const int32_t g = pip->pi_groupno;
    if (g < 0 || g >= ngroups)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cm_cluster_name_pool: group of the cluster pool out of range", "",
                  "");
    cmo_free_embed_longname(cmop, pip->pi_pnum);
    snprintf(pip->pi_pnum, sizeof pip->pi_pnum, "WA%02d%4.4d", (int)g, (int)++counters[g]);
}

double cm_cluster_sched_period_rate(int method, double g, int start_year, int start_month, int t)
{
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int k = start_month - 1 + (t - 1); /* months after January of the start year */
    const int year = start_year + k / 12;
    const int month = k % 12 + 1;
    int d = kDays[month - 1];
    /* A leap February counts from the first January reached on: the start
    ** year's own February stays at 28 days. */
    if (month == 2 && year > start_year && year % 4 == 0) d = 29;
    switch (method) {
    case DAYCOUNT_ACTUAL360:
        return d * g / 36000.0;
    case DAYCOUNT_ACTUALCY360:
        return (d == 29 ? 28 : d) * g / 36000.0;
    case DAYCOUNT_ACTUAL365:
        return d * g / 36500.0;
    case DAYCOUNT_ACTUALACTUAL:
        return d * g / (year % 4 == 0 ? 36600.0 : 36500.0);
    case DAYCOUNT_ACTUALCY365:
        return (d == 29 ? 28 : d) * g / 36500.0;
    case DAYCOUNT_30365:
        return g * 30.0 / 36500.0;
    default:
        return g * 30.0 / 36000.0;
    }
}

void cm_cluster_build_amort_sched(CMO *cmop, POOL_INFO *pip, int start_year, int start_month)
{
    PI_CLUSTER *cl = pip->pi_clusterp;
    if (!cl) return;
    std::vector<double> agg(1, 0.0);
    int32_t len = 0;
    bool nested_without = false;
    for (POOL_INFO *m = cl->picl_mpip; m; m = m->pi_nextp) {
        double f = m->pi_factors[0];
        if (m->pi_actfactor >= 0.0005 && (m->pi_agency == 0 || m->pi_agency == 7)) f = m->pi_actfactor;
        const double b = f * m->pi_origbal;
        m->pi_curbal = b;
        if (std::fabs(b) < 5e-5) continue;
        int32_t last;
        if (const PI_CLUSTER *mc = m->pi_clusterp) {
            /* A nested cluster brings its stored schedule, or ends the build. */
            if (!mc->picl_vsched || mc->picl_nsched <= 0) {
                nested_without = true;
                break;
            }
            const PCL *mp = mc->picl_pclp;
            const double scale = mp && mp->pcl_tot_origbal > 0.0 ? m->pi_origbal / mp->pcl_tot_origbal : 1.0;
            for (int32_t t = 1; t <= mc->picl_nsched; t++) add_at(agg, t, scale * mc->picl_vsched[t]);
            last = mc->picl_nsched;
        } else if (outside_partial_groups(cmop, m)) {
            add_at(agg, 1, b);
            last = 1;
        } else {
            /* A term below one month pays off in period 1. */
            const int32_t n = m->pi_remterm < 1 ? 1 : m->pi_remterm;
            const int method = member_method(m);
            const double g = m->pi_coupon + m->pi_servfee;
            double a = m->pi_curpmt;
            if (a <= 0.0) {
                const double r = method == DAYCOUNT_30365 ? g * 30.0 / 36500.0 : g * 30.0 / 36000.0;
                a = cm_calc_pool_curpmt(cmop, 1, b, r, n);
            }
            if (m->pi_balloon > 0) {
                agg[0] += a;
                last = m->pi_balloon - m->pi_wala_raw;
                if (last < 1) last = 1;
            } else if (m->pi_amort_type == 2) {
                add_at(agg, n, b);
                last = n;
            } else {
                double bal = b;
                int32_t t = 1;
                for (; bal > 0.0 && t <= n; t++) {
                    const double prin = a - bal * cm_cluster_sched_period_rate(method, g, start_year, start_month, t);
                    add_at(agg, t, prin);
                    bal -= prin;
                }
                last = t - 1 < 1 ? 1 : t - 1;
                add_at(agg, last, bal);
            }
        }
        if (last > len) len = last;
    }
    if (cl->picl_vsched) {
        cm_cluster_release(cmop, cl->picl_vsched, ((int64_t)cl->picl_nsched + 1) * (int64_t)sizeof(double));
        cl->picl_vsched = nullptr;
        cl->picl_nsched = 0;
    }
    if (nested_without) return;
    if (pip->pi_balloon > 0) {
        pip->pi_curpmt = agg[0];
        return;
    }
    if (len <= 0) return;
    agg.resize((size_t)len + 1, 0.0);
    auto *v = (double *)cm_cluster_zalloc(cmop, ((int64_t)len + 1) * (int64_t)sizeof(double));
    for (int32_t t = 0; t <= len; t++) v[t] = agg[(size_t)t];
    cl->picl_vsched = v;
    cl->picl_nsched = len;
    pip->pi_remterm = len;
    if (pip->pi_origterm < len) pip->pi_origterm = len;
    if (pip->pi_amort_type == 2) pip->pi_amort_type = 0;
}

namespace {

/* What one cluster made, until the new list is committed. */
struct Made {
    POOL_INFO *pip = nullptr;    /* the cluster pool, or the member kept itself */
    bool own = false;            /* pip is a new pool */
    PCL *loose = nullptr;        /* the accumulation record when the pool keeps none */
    bool free_members = false;   /* the member list goes at commit */
    int32_t first = 0, end = 0;  /* its run of members */
};

/* The year and month of period 1 of a schedule: the collateral's first
** period date, else the current date (yyyymmdd). */
void sched_start(const CMO *cmop, int *yearp, int *monthp)
{
    const int64_t d = cmop->cmo_first_collat_date > 0 ? cmop->cmo_first_collat_date : cmop->cmo_curdate;
    *yearp = (int)(d / 10000);
    *monthp = (int)(d / 100 % 100);
    if (*monthp < 1 || *monthp > 12) *monthp = 1;
}

} // namespace

void cm_cluster_order_asset_refs(CMO *cmop)
{
    for (POOL_INFO *p = cmop->cmo_mpip; p; p = p->pi_nextp) {
        const CMO_PISERV_INFO *sp = p->pi_servp;
        const POOL_INFO *ref = sp ? static_cast<const POOL_INFO *>(sp->cmpiserv_ref_pip) : nullptr;
        if (!ref || ref == p) continue;
        /* The reference is looked for by address alone: a pool merged into
        ** a cluster is gone. */
        POOL_INFO **refp = &cmop->cmo_mpip;
        bool after = false;
        while (*refp && *refp != ref) {
            if (*refp == p) after = true;
            refp = &(*refp)->pi_nextp;
        }
        if (!*refp)
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                      cmopars_fmt("Asset referenced by asset \"%s\" is not not found in clustered pip_list", cm_pip_name(p))
                          .c_str(),
                      "", "");
        POOL_INFO *found = *refp;
        if (!found->pi_servp || !(found->pi_servp->cmpiserv_flags & PISERV_SWAP_ASSET))
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                      cmopars_fmt("Asset \"%s\" is referenced by another asset, but not setup as so in clustered pip_list",
                                  cm_pip_name(found))
                          .c_str(),
                      "", "");
        if (!after) continue;
        /* Moved to just before the pool that refers to it. */
        *refp = found->pi_nextp;
        POOL_INFO **pp = &cmop->cmo_mpip;
        while (*pp != p) pp = &(*pp)->pi_nextp;
        found->pi_nextp = p;
        *pp = found;
    }
}

void cm_cluster_make_pools(CMO *cmop, POOL_INFO *const *pools, const int32_t *starts, int32_t nclusters,
                           POOL_INFO *const *setaside, int32_t nsetaside)
{
    const CLUSTER *cp = cmop->cmo_clusterp;
    const bool details = cp && cp->cluster_with_details;
    const bool with_sched = cp && cp->cluster_with_amort_sched;
    const bool keep_members = details || with_sched;
    /* Records are kept with their pools only for the child-deal loader,
    ** which does not ask for it yet. */
    const bool keep_recs = false;
    const int32_t npools = nclusters > 0 ? starts[nclusters] : 0;
    bool swaps = false;
    for (int32_t i = 0; i < npools; i++)
        if (pools[i]->pi_category == PI_CATEGORY_SWAP) swaps = true;
    const bool host_data = cmop->cmo_altercollatp && (cmop->cmo_altercollatp->altc_pool_userdata_fcn ||
                                                      cmop->cmo_altercollatp->altc_cluster_pool_userdata_fcn);

    /* The links of the pools as they stand, put back on an error. */
    std::vector<POOL_INFO *> links((size_t)npools);
    for (int32_t i = 0; i < npools; i++) links[(size_t)i] = pools[i]->pi_nextp;
    std::vector<Made> made;
    made.reserve((size_t)nclusters);
    std::vector<int32_t> counters((size_t)(cmop->cmo_max_groupno >= 0 ? cmop->cmo_max_groupno + 1 : 1), 0);
    std::string saved;
    int year, month;
    sched_start(cmop, &year, &month);

    auto undo = [&] {
        for (Made &m : made) {
            if (m.own) {
                if (m.pip->pi_clusterp) m.pip->pi_clusterp->picl_mpip = nullptr; /* members stay in cmo_mpip */
                cm_free_pip(cmop, &m.pip);
            }
            cm_free_cluster(cmop, &m.loose);
        }
        made.clear();
        for (int32_t i = 0; i < npools; i++) pools[i]->pi_nextp = links[(size_t)i];
    };
    cm_run_trapped(
        cmop,
        [&] {
            for (int32_t k = 0; k < nclusters; k++) {
                const int32_t first = starts[k], end = starts[k + 1];
                made.push_back(Made{});
                Made &m = made.back();
                m.first = first;
                m.end = end;
                if (cmop->cmo_npools == 1 && end - first == 1 && !pools[first]->pi_clusterp) {
                    m.pip = pools[first];
                    continue;
                }
                m.pip = cm_alloc_pip(cmop);
                m.own = true;
                POOL_INFO *newp = m.pip;
                PI_CLUSTER *cl = keep_recs || keep_members ? cm_pi_own_clusterp(cmop, newp) : nullptr;
                PCL *pclp = cm_alloc_cluster(cmop);
                if (keep_recs) cl->picl_pclp = pclp;
                else m.loose = pclp;
                pclp->pcl_contrib_type = -1;
                pclp->pcl_groupno = -1;
                pclp->pcl_mca_buckets = 1;
                for (int32_t i = first; i < end; i++) {
                    cm_cluster_accum(cmop, pools[i], pclp);
                    if (host_data) ask_pool_userdata(cmop, newp, pools[i], 1000);
                    if (keep_members) {
                        pools[i]->pi_nextp = cl->picl_mpip;
                        cl->picl_mpip = pools[i];
                    }
                }
                cm_cluster_waccum(cmop, pclp, newp);
                if (cmop->cmo_closing_sched_case != 2)
                    cm_cluster_name_pool(cmop, newp, counters.data(), (int32_t)counters.size());
                if (host_data) ask_pool_userdata(cmop, newp, nullptr, 1001);
                if (!cmop->cmo_override_coll_remterm &&
                    (newp->pi_remterm > cmop->cmo_max_remterm || newp->pi_bv_remterm > cmop->cmo_max_remterm ||
                     newp->pi_origterm > cmop->cmo_max_origterm)) {
                    if (cm_cmoerrp(cmop)->cmoerr_errchk_level > 0 && saved.empty())
                        saved = cmopars_fmt("Weighted average remterm (%d) or origterm (%d) exceeds maximum of any "
                                            "pool (%d).  Probable cause is negative loan factor.",
                                            (int)newp->pi_remterm, (int)newp->pi_origterm, cmop->cmo_max_remterm);
                    newp->pi_remterm = newp->pi_bv_remterm = cmop->cmo_max_remterm;
                    newp->pi_origterm = cmop->cmo_max_origterm;
                }
                if (keep_members) {
                    if (with_sched && cm_amort_sched_ok(cmop, newp)) cm_cluster_build_amort_sched(cmop, newp, year, month);
                    if (details) cm_cluster_wavg(cmop, nullptr, cl->picl_mpip, newp, nullptr, 0);
                    else m.free_members = true;
                }
                cm_free_cluster(cmop, &m.loose);
            }
        },
        undo);

    /* Commit: the new list, then what the cluster pools replace. */
    POOL_INFO *head = nullptr, **tailp = &head;
    for (Made &m : made) {
        *tailp = m.pip;
        tailp = &m.pip->pi_nextp;
    }
    for (int32_t i = 0; i < nsetaside; i++) {
        *tailp = setaside[i];
        tailp = &setaside[i]->pi_nextp;
    }
    *tailp = nullptr;
    cmop->cmo_mpip = head;
    for (Made &m : made) {
        if (!m.own) continue;
        if (!keep_members) {
            for (int32_t i = m.first; i < m.end; i++) {
                POOL_INFO *p = pools[i];
                cm_free_pip(cmop, &p);
            }
        } else if (m.free_members) {
            cm_free_picluster_mpip(cmop, m.pip->pi_clusterp);
        }
    }
    if (swaps) cm_cluster_order_asset_refs(cmop);
    /* Saved only while the error-checking level is above 0. */
    if (!saved.empty()) cm_errdie(cmop, CM_ERRLEVEL_SERIOUS, nullptr, saved.c_str(), "", "");
}
