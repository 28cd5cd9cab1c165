/*
** Yield-maintenance sums of a cluster record: penalty schedules of one
** kind (points, original balance, or plain YM months) that run beyond the
** pools' ages are summed month by month after each pool's raw age; any
** other record is kept whole, the first one met. The pool made from the
** record gets the averaged schedule from its own raw age on. A penalty
** formula LOANYM("MOS_GROSS_INT", months, rate) clusters whatever its
** numbers: the cluster sums w x months and w x months x rate, and the pool
** made from it gets LOANYM("MOS_GROSS_INT", the average months, the
** months-weighted rate).
*/
#include <algorithm>
#include <cstring>

#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/clustering/cmoclust_accum_int.h"
#include "engine/clustering/cmoclust_id.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl_analyze.h"
#include "formula/parseval.h"

namespace {

bool summed_kind(int32_t t) { return t == YM_KIND_POINTS || t == YM_KIND_ORIGBAL || t == YM_KIND_YM; }

EXPR link(EXPR e) { return e ? expr_add_link(e) : nullptr; }

bool separates_penalties(const CMO *cmop) { return cmop->cmo_clusterp && cmop->cmo_clusterp->cluster_prepaypenalty; }

/* Grows the summed record's two vectors to n + 1 entries, the new ones 0. */
void grow(CMO *cmop, YM *y, int32_t n)
{
    const int64_t old = y->ym_vflags ? (int64_t)y->ym_nflags + 1 : 0;
    auto *flags = static_cast<int32_t *>(cm_cluster_zalloc(cmop, (n + 1) * (int64_t)sizeof(int32_t)));
    if (old) memcpy(flags, y->ym_vflags, old * sizeof(int32_t));
    cm_cluster_release(cmop, y->ym_vflags, 0);
    y->ym_vflags = flags;
    auto *points = static_cast<double *>(cm_cluster_zalloc(cmop, (n + 1) * (int64_t)sizeof(double)));
    if (old) memcpy(points, y->ym_vpoints, old * sizeof(double));
    cm_cluster_release(cmop, y->ym_vpoints, 0);
    y->ym_vpoints = points;
}

/* Adds the pool's clusterable penalty formula into the cluster's sums. */
void accum_formula(CMO *cmop, const YM *y, PCL *c, double w)
{
    int fcnno = 0, kind = 0;
    double pair[2] = {0.0, 0.0};
    if (!y->ym_expr_formula || !cm_expr_is_clusterable(cmop, y->ym_expr_formula, &fcnno, &kind, pair)) return;
    c->pcl_ym_nargs = 2;
    c->pcl_ym_args[0] += w * pair[0];
    c->pcl_ym_args[1] += w * pair[1];
}

/* The new pool's clusterable penalty formula, from the cluster's averages. */
void waccum_formula(CMO *cmop, const PCL *c, YM *y, double W)
{
    if (c->pcl_ym_nargs <= 0 || !y->ym_expr_formula) return;
    if (!cm_expr_is_clusterable(cmop, y->ym_expr_formula, nullptr, nullptr, nullptr)) return;
    const double avg[2] = {c->pcl_ym_args[0] / W, c->pcl_ym_args[1] / W};
    cm_update_clusterable_expr(cmop, &y->ym_expr_formula, avg);
}

} // namespace

YM *cm_cpymalloc_ym(CMO *cmop, const YM *ymp, int with_points)
{
    if (!ymp) return nullptr;
    auto *y = static_cast<YM *>(cm_cluster_zalloc(cmop, sizeof(YM)));
    memcpy(y, ymp, sizeof *y);
    y->ym_vflags = nullptr;
    y->ym_vpoints = nullptr;
    y->ym_vcalc_points = nullptr; /* made again from the copy's own numbers */
    y->ym_ncalc_points = 0;
    y->ym_vsched_penalty = nullptr; /* an evaluation's result stays with the pool it was made for */
    y->ym_sched_penalty_owned = 0;
    y->ym_expr_formula = y->ym_expr_lockout_when = y->ym_expr_limit[0] = y->ym_expr_limit[1] = nullptr;
    /* From here the copy owns what it holds. */
    y->ym_expr_formula = link(ymp->ym_expr_formula);
    y->ym_expr_lockout_when = link(ymp->ym_expr_lockout_when);
    y->ym_expr_limit[0] = link(ymp->ym_expr_limit[0]);
    y->ym_expr_limit[1] = link(ymp->ym_expr_limit[1]);
    if (!with_points) {
        y->ym_nflags = 0;
        return y;
    }
    const int32_t n = ymp->ym_nflags;
    try {
        if (ymp->ym_vflags) {
            y->ym_vflags = static_cast<int32_t *>(cm_cluster_zalloc(cmop, (n + 1) * (int64_t)sizeof(int32_t)));
            memcpy(y->ym_vflags, ymp->ym_vflags, (n + 1) * sizeof(int32_t));
        }
        if (ymp->ym_vpoints == CMO_ZEROVECT) {
            y->ym_vpoints = CMO_ZEROVECT;
        } else if (ymp->ym_vpoints) {
            y->ym_vpoints = static_cast<double *>(cm_cluster_zalloc(cmop, (n + 1) * (int64_t)sizeof(double)));
            memcpy(y->ym_vpoints, ymp->ym_vpoints, (n + 1) * sizeof(double));
        }
    } catch (...) {
        cm_free_ymp(cmop, &y); /* the copy goes with what it holds */
        throw;
    }
    return y;
}

void cm_cluster_accum_ym(CMO *cmop, POOL_INFO *pip, PCL *c, double w)
{
    const YM *y = static_cast<const YM *>(pip->pi_ymp);
    if (cmop->cmo_making_wavg_pips || separates_penalties(cmop)) {
        if (!c->pcl_ymp) c->pcl_ymp = cm_cpymalloc_ym(cmop, y, 1);
        return;
    }
    const int32_t raw = pip->pi_wala_raw;
    const int32_t e = y->ym_sched_end;
    const bool ran_out = e > 0 && e <= raw + 1;
    /* A schedule that has run out and has no lockout or limit formulas
    ** adds nothing. */
    if (ran_out && !y->ym_expr_lockout_when && !y->ym_expr_limit[0] && !y->ym_expr_limit[1]) return;
    accum_formula(cmop, y, c, w);
    const int32_t t = ym_vecttype(y, raw);
    const bool has_points = y->ym_nflags > 0 && y->ym_vflags && y->ym_vpoints;
    if (!(has_points && summed_kind(t) && !ran_out)) {
        if (!c->pcl_ymp) c->pcl_ymp = cm_cpymalloc_ym(cmop, y, 1);
        return;
    }
    c->pcl_ym_vecttype = t;
    if (!c->pcl_ymp) c->pcl_ymp = cm_cpymalloc_ym(cmop, y, 0);
    YM *cy = c->pcl_ymp;
    if (cy->ym_vpoints == CMO_ZEROVECT)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cm_cluster_accum: summed penalty points are the shared zero vector", "", "");
    const int32_t a = std::max(raw, 0);
    const int32_t m = y->ym_nflags - a;
    if (m < 0) return;
    if (m > cy->ym_nflags || !cy->ym_vflags) {
        const int32_t old = cy->ym_vflags ? cy->ym_nflags : 0;
        grow(cmop, cy, m);
        for (int32_t i = old; i <= m; i++) cy->ym_vflags[i] = cy->ym_vflags[std::min(1, m)];
        cy->ym_nflags = m;
    }
    for (int32_t i = 0; i <= m; i++) {
        if (t == YM_KIND_YM) {
            if (y->ym_vflags[a + i] == YM_KIND_YM) cy->ym_vpoints[i] += w;
        } else {
            cy->ym_vpoints[i] += w * y->ym_vpoints[a + i];
        }
    }
}

void cm_cluster_waccum_ym(CMO *cmop, PCL *c, POOL_INFO *pip, double W)
{
    const YM *cy = c->pcl_ymp;
    /* A loan of phases holds the record its phases share: it keeps it. */
    if (!cy || pip->pi_ymp) return;
    const int32_t t = c->pcl_ym_vecttype;
    if (t != YM_KIND_YM && !(t & 4)) {
        pip->pi_ymp = cm_cpymalloc_ym(cmop, cy, 1);
        waccum_formula(cmop, c, static_cast<YM *>(pip->pi_ymp), W);
        return;
    }
    YM *y = cm_cpymalloc_ym(cmop, cy, 0);
    pip->pi_ymp = y;
    const int32_t a = std::max(pip->pi_wala_raw, 0);
    const int32_t n = a + cy->ym_nflags;
    y->ym_vflags = static_cast<int32_t *>(cm_cluster_zalloc(cmop, (n + 1) * (int64_t)sizeof(int32_t)));
    y->ym_vpoints = static_cast<double *>(cm_cluster_zalloc(cmop, (n + 1) * (int64_t)sizeof(double)));
    const double first = cy->ym_vpoints && W != 0.0 ? cy->ym_vpoints[0] / W : 0.0;
    for (int32_t mo = 0; mo <= a && mo < n; mo++) {
        y->ym_vflags[mo] = t;
        y->ym_vpoints[mo] = t == YM_KIND_YM ? 1.0 : first;
    }
    for (int32_t mo = a + 1; mo < n; mo++) {
        y->ym_vflags[mo] = t;
        y->ym_vpoints[mo] = W != 0.0 ? cy->ym_vpoints[mo - a] / W : 0.0;
    }
    y->ym_nflags = n;
    y->ym_sched_end = n;
    waccum_formula(cmop, c, y, W);
}

void cm_cluster_free_ym_sums(CMO *cmop, PCL *c)
{
    if (!c->pcl_ymp) return;
    cm_free_ymp(cmop, &c->pcl_ymp);
}
