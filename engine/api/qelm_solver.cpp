/*
** The solver (see qelm_solver.h). Every y(x) is a whole run of the deal,
** so the two ends of the bracket are kept and answered from the cache
** when the root finder looks at them again, and qelmsolver_max_ncalc
** bounds the runs. The handle's assumption block is copied on entry and
** put back on every way out.
*/
#include "engine/api/qelm_solver.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/api/qelm_handle.h"
#include "engine/api/qelm_wrapper.h"
#include "engine/results/cmostats.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"

namespace {

constexpr double kNA = 9999999.0;
constexpr double kGolden = 0.381966011;
/* The result-vector codes of writedowns (qelmtv_name_list). */
constexpr int kWritedown = 12, kWritedownAccum = 13;

/* The evaluation context of one solve. */
struct SolverCtx {
    QELMSOLVER *req;
    QELM *qelmp;
    CMO *cmop;
    double x_lo, y_lo, x_hi, y_hi; /* the cached bracket ends; 9999999.0 until known */
    double last_x;
    CFASSUM entry; /* the block as the host left it */
    CFASSUM work;  /* the block as the solver set it up */
    double *vect;  /* the one-value vector of x types 1002 .. 1006, owned */
    int vect_cap;
    SolverCtx *next_active;
};

/* The solves under way on this thread (the solver is not re-entrant for
** one handle; a host may solve on several handles at once). */
thread_local SolverCtx *active_head = nullptr;

SolverCtx *active_ctx(QELM *qelmp)
{
    for (SolverCtx *c = active_head; c; c = c->next_active)
        if (c->qelmp == qelmp) return c;
    return nullptr;
}

void unlink_active(SolverCtx *c)
{
    for (SolverCtx **pp = &active_head; *pp; pp = &(*pp)->next_active)
        if (*pp == c) {
            *pp = c->next_active;
            return;
        }
}

[[noreturn]] void solver_raise(CMO *cmop, const char *msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    throw norva::CmoJump{norva::JUMP_RUNTIME_ERROR}; /* cm_errdie does not return inside a trap */
}

bool is_vector_type(int t) { return t >= QELMSOLVER_X_CPR && t <= QELMSOLVER_X_DEFAULT17; }

/* Makes room for n values in the working vector (kept zeroed beyond what
** is copied in); false when memory runs out. */
bool grow_vect(SolverCtx *c, int n)
{
    if (n <= c->vect_cap) return true;
    double *v = static_cast<double *>(realloc(c->vect, sizeof(double) * (size_t)n));
    if (!v) return false;
    for (int i = c->vect_cap; i < n; i++) v[i] = 0;
    c->vect = v;
    c->vect_cap = n;
    return true;
}

/* Points the block's field of the x type at the working vector. */
void point_at_vect(int xtype, CFASSUM *a, double *v)
{
    if (xtype == QELMSOLVER_X_CPR || xtype == QELMSOLVER_X_PSA)
        a->cfa_vspeeds = v;
    else if (xtype == QELMSOLVER_X_SEVERITY)
        a->cfa_loss_vseverity = v;
    else
        a->cfa_loss_vdefaults = v;
}

/* The assumption block of a solve, set up for its x type. */
void set_up_x(SolverCtx *c)
{
    QELMSOLVER *r = c->req;
    QELM *h = c->qelmp;
    CFASSUM *a = &h->qelm_cfassum;
    const int t = r->qelmsolver_xval_type;
    char msg[128];
    snprintf(msg, sizeof msg, "QELM_SOLVER: unknown qelmsolver_xval_type (%d)", t);
    if (t == QELMSOLVER_X_USER) return;
    if (t >= QELMSOLVER_X_VAR0) {
        /* Element k of the handle's #var values: the host's code that reads
        ** them carries each trial into the deal. */
        if (t - QELMSOLVER_X_VAR0 >= h->qelm_n_vars || !h->qelm_vvar_values) solver_raise(c->cmop, msg);
        return;
    }
    if (!is_vector_type(t)) solver_raise(c->cmop, msg);
    int old = 0;
    if (t == QELMSOLVER_X_CPR || t == QELMSOLVER_X_PSA)
        old = a->cfa_n_speeds;
    else if (t == QELMSOLVER_X_SEVERITY)
        old = a->cfa_loss_n_severity;
    else
        old = a->cfa_loss_n_defaults;
    const int n = old + 1 > 2 ? old + 1 : 2;
    if (!grow_vect(c, n)) solver_raise(c->cmop, "QELM_SOLVER: out of memory");
    c->vect[0] = c->vect[1] = 0;
    switch (t) {
    case QELMSOLVER_X_CPR:
    case QELMSOLVER_X_PSA:
        a->cfa_speed_type = t == QELMSOLVER_X_CPR ? QELMSPDT_CPR : QELMSPDT_PSA;
        a->cfa_n_speeds = 1;
        break;
    case QELMSOLVER_X_CDR:
    case QELMSOLVER_X_DEFAULT17:
        a->cfa_loss_type = t == QELMSOLVER_X_CDR ? 12 : 17;
        a->cfa_loss_n_defaults = 1;
        a->cfa_loss_vdeftypes = nullptr;
        break;
    default:
        a->cfa_loss_n_severity = 1;
        break;
    }
    point_at_vect(t, a, c->vect);
    if (t != QELMSOLVER_X_CPR && t != QELMSOLVER_X_PSA) h->qelm_select_qelmt_vect_default = 1;
    if (a->cfa_prepay_fcn) a->cfa_prepay_fcn = (void *)qelm_solver_speed_fcn;
}

/* The x types' default upper end and tolerance (0 where there is none). */
void defaults(int t, double *hi, double *tol)
{
    *hi = *tol = 0;
    switch (t) {
    case QELMSOLVER_X_CPR:
    case QELMSOLVER_X_CDR:
    case QELMSOLVER_X_DEFAULT17:
        *hi = 100.0, *tol = 0.005;
        break;
    case QELMSOLVER_X_PSA:
        *hi = 50000.0, *tol = 0.5;
        break;
    case QELMSOLVER_X_SEVERITY:
        *hi = 100.0, *tol = 0.05;
        break;
    default:
        break;
    }
}

double host_fcn(SolverCtx *c, int type, double x, double y)
{
    CmoCallbackFrame frame(c->cmop);
    const double r = c->req->qelmsolver_user_fcn(c->req, type, x, y);
    frame.done();
    return r;
}

/* The y of a run and statistics, by y type. */
double run_and_read(SolverCtx *c, int ytype)
{
    QELM *h = c->qelmp;
    CMO *cmop = c->cmop;
    const QELMSOLVER *r = c->req;
    {
        CmoKeep<int> keep_scen(h->qelm_ith_scenario);
        if (!cmop->cmo_multi_scenario) h->qelm_ith_scenario = 0;
        CFASSUM *a = &h->qelm_cfassum;
        qelm_cashflows(h, 0, a->cfa_speed_type, a->cfa_n_speeds, a->cfa_vspeeds, (QELM_PREPAY_FCN)a->cfa_prepay_fcn,
                       (QELM_INDEX_SET_FCN)a->cfa_index_fcn, QELMCFS_MEMSTORE, nullptr);
    }
    const int t = r->qelmsolver_trancheno;
    switch (ytype) {
    case QELMSOLVER_Y_WAL:
        qelm_stats(h, t, 0, QELMPY_YIELD, 0);
        return h->qelmt_wal;
    case QELMSOLVER_Y_WRITEDOWNACCUM: {
        qelm_stats(h, t, 0, QELMPY_NONE, 0);
        const double *v = h->qelmt_vresults[kWritedownAccum];
        return v && h->qelmt_matures >= 0 ? v[h->qelmt_matures] : kNA;
    }
    case QELMSOLVER_Y_PRICE:
        qelm_stats(h, t, 0, QELMPY_YIELD, h->qelmt_yield);
        return h->qelmt_price;
    case QELMSOLVER_Y_WRITEDOWN: {
        qelm_stats(h, t, 0, QELMPY_NONE, 0);
        const double *v = h->qelmt_vresults[kWritedown];
        if (h->qelmt_matures <= 0) return 0;
        if (!v) return kNA;
        double s = 0;
        for (int i = 1; i <= h->qelmt_matures; i++)
            if (v[i] > 0) s += v[i];
        return s;
    }
    default: /* QELMSOLVER_Y_YIELD */
        qelm_stats(h, t, 0, QELMPY_PRINCIPAL, h->qelmt_price);
        return h->qelmt_yield;
    }
}

/* One end of the search: y(x) - target. */
double dist(SolverCtx *c, double x) { return qelm_solver_xval_to_yval(c, x) - c->req->qelmsolver_yval; }

/* The bracket: true with [*a, *b] and their y values, false when the
** target cannot be bracketed. */
bool bracket(SolverCtx *c, double lo, double hi, double tol, double *a_out, double *ya, double *b_out, double *yb)
{
    const double t = c->req->qelmsolver_yval;
    const double fa = dist(c, lo), fb = dist(c, hi);
    if (fa * fb <= 0) {
        *a_out = lo, *ya = fa + t, *b_out = hi, *yb = fb + t;
        return true;
    }
    const double d = hi - lo;
    double cx = lo + kGolden * d;
    double fc = dist(c, cx);
    if (fa * fc <= 0) {
        *a_out = lo, *ya = fa + t, *b_out = cx, *yb = fc + t;
        return true;
    }
    if (std::fabs(fc) > std::fabs(fa) || std::fabs(fc) > std::fabs(fb)) return false;
    double a = lo, b = hi;
    while (b - a > d / 10 + tol) {
        const double x = b - cx > cx - a ? b - kGolden * (b - a) : a + kGolden * (b - a);
        const double fx = dist(c, x);
        if (fc * fx <= 0) {
            if (cx < x)
                *a_out = cx, *ya = fc + t, *b_out = x, *yb = fx + t;
            else
                *a_out = x, *ya = fx + t, *b_out = cx, *yb = fc + t;
            return true;
        }
        if (std::fabs(fx) < std::fabs(fc)) {
            if (x < cx)
                b = cx;
            else
                a = cx;
            cx = x, fc = fx;
        } else if (x > cx) {
            b = x;
        } else {
            a = x;
        }
    }
    return false;
}

} // namespace

QELMSOLVER *qelm_active_solverp(QELM *qelmp)
{
    const SolverCtx *c = active_ctx(qelmp);
    return c ? c->req : nullptr;
}

void qelm_solver_set_xval(QELMSOLVER *reqp, CFASSUM *cfap, double x)
{
    switch (reqp->qelmsolver_xval_type) {
    case QELMSOLVER_X_CPR:
    case QELMSOLVER_X_PSA:
        if (cfap->cfa_vspeeds) cfap->cfa_vspeeds[1] = x;
        break;
    case QELMSOLVER_X_CDR:
    case QELMSOLVER_X_DEFAULT17:
        if (cfap->cfa_loss_vdefaults) cfap->cfa_loss_vdefaults[1] = x;
        break;
    case QELMSOLVER_X_SEVERITY:
        if (cfap->cfa_loss_vseverity) cfap->cfa_loss_vseverity[1] = x;
        break;
    default: {
        /* 1001: the host applies x itself; 1007 + k: element k of the
        ** handle's #var values, left at the last trial until the next
        ** refresh of the handle's tranche information. */
        QELM *h = reqp->qelmsolver_qelmp;
        const int k = reqp->qelmsolver_xval_type - QELMSOLVER_X_VAR0;
        if (k >= 0 && h && h->qelm_vvar_values && k < h->qelm_n_vars) h->qelm_vvar_values[k] = x;
        break;
    }
    }
}

double qelm_solver_xval_to_yval(void *ctxp, double x)
{
    SolverCtx *c = static_cast<SolverCtx *>(ctxp);
    QELMSOLVER *r = c->req;
    QELM *h = c->qelmp;
    c->last_x = x;
    if (x == c->x_lo) return c->y_lo;
    if (x == c->x_hi) return c->y_hi;
    if (r->qelmsolver_max_ncalc > 0 && r->qelmsolver_max_ncalc < r->qelmsolver_ncalc) return kNA;
    r->qelmsolver_ncalc++;
    if (c->entry.cfa_prepay_fcn) h->qelm_cfassum = c->work;
    qelm_solver_set_xval(r, &h->qelm_cfassum, x);
    if (r->qelmsolver_xval_type == QELMSOLVER_X_USER && r->qelmsolver_user_fcn)
        host_fcn(c, QELMSOLVER_X_USER, x, kNA);
    const int ytype = r->qelmsolver_yval_type;
    double y = kNA;
    if (ytype >= QELMSOLVER_Y_WAL && ytype <= QELMSOLVER_Y_YIELD) {
        y = run_and_read(c, ytype);
    } else if (ytype != QELMSOLVER_Y_USER) {
        char msg[128];
        snprintf(msg, sizeof msg, "QELM_SOLVER: unknown qelmsolver_yval_type (%d)", ytype);
        solver_raise(c->cmop, msg);
    }
    if (r->qelmsolver_user_fcn) y = host_fcn(c, ytype, x, y);
    return y;
}

void qelm_solver_speed_fcn(QELM *qelmp, void *pool, int period, int month, int n_speeds, double *vspeeds)
{
    (void)n_speeds, (void)vspeeds;
    SolverCtx *c = active_ctx(qelmp);
    if (!c) return;
    QELMSOLVER *r = c->req;
    CFASSUM *a = &qelmp->qelm_cfassum;
    /* 1-3: the host's callback on the block as the host knows it. */
    *a = c->entry;
    r->qelmsolver_user_xval_set = 0;
    auto host = (QELM_PREPAY_FCN)a->cfa_prepay_fcn;
    if (host) host(qelmp, pool, period, month, a->cfa_n_speeds, a->cfa_vspeeds);
    c->entry = *a;
    /* 4: the x type's fields from the working copy, or the host's own
    ** values into the working vector (grown when the host left more). */
    const int t = r->qelmsolver_xval_type;
    const bool own = r->qelmsolver_user_xval_set != 0;
    if (is_vector_type(t)) {
        int n = 0;
        const double *src = nullptr;
        if (t == QELMSOLVER_X_CPR || t == QELMSOLVER_X_PSA) {
            if (!own) a->cfa_speed_type = c->work.cfa_speed_type, a->cfa_n_speeds = c->work.cfa_n_speeds;
            n = a->cfa_n_speeds, src = a->cfa_vspeeds;
        } else if (t == QELMSOLVER_X_SEVERITY) {
            if (!own) a->cfa_loss_n_severity = c->work.cfa_loss_n_severity;
            n = a->cfa_loss_n_severity, src = a->cfa_loss_vseverity;
        } else {
            if (!own) {
                a->cfa_loss_type = c->work.cfa_loss_type;
                a->cfa_loss_n_defaults = c->work.cfa_loss_n_defaults;
                a->cfa_loss_vdeftypes = c->work.cfa_loss_vdeftypes;
            }
            n = a->cfa_loss_n_defaults, src = a->cfa_loss_vdefaults;
        }
        if (own && src && src != c->vect && n >= 0) {
            if (!grow_vect(c, n + 1)) solver_raise(c->cmop, "QELM_SOLVER: out of memory");
            memcpy(c->vect, src, sizeof(double) * (size_t)(n + 1));
        }
        point_at_vect(t, a, c->vect);
        point_at_vect(t, &c->work, c->vect);
    }
    /* 5, 6. */
    if (!own) qelm_solver_set_xval(r, a, c->last_x);
    r->qelmsolver_user_xval_set = 0;
    a->cfa_prepay_fcn = (void *)qelm_solver_speed_fcn;
}

double qelm_solver(QELMSOLVER *reqp)
{
    if (!reqp) return kNA;
    reqp->qelmsolver_errmsg = nullptr;
    QELM *h = reqp->qelmsolver_qelmp;
    if (!h) {
        reqp->qelmsolver_errmsg = "QELM_SOLVER: null qelmsolver_qelmp";
        return kNA;
    }
    /* The handle is tested before anything of it is read. */
    if (h->qelm_magic != QELM_MAGIC || !h->qelm_cmop) {
        reqp->qelmsolver_errmsg = "QELM_SOLVER: bad qelmp";
        return kNA;
    }
    CMO *cmop = h->qelm_cmop;
    SolverCtx c{};
    c.req = reqp;
    c.qelmp = h;
    c.cmop = cmop;
    c.x_lo = c.y_lo = c.x_hi = c.y_hi = kNA;
    c.last_x = kNA;
    c.entry = h->qelm_cfassum;
    reqp->qelmsolver_ncalc = 0;
    c.next_active = active_head;
    active_head = &c;
    double result = kNA;
    CmoTrap trap(cmop);
    auto leave = [&]() {
        unlink_active(&c);
        h->qelm_cfassum = c.entry;
        free(c.vect);
        c.vect = nullptr;
    };
    try {
        set_up_x(&c);
        c.work = h->qelm_cfassum;
        const int t = reqp->qelmsolver_xval_type;
        double dhi, dtol;
        defaults(t, &dhi, &dtol);
        double lo = reqp->qelmsolver_xval_lo, hi = reqp->qelmsolver_xval_hi, tol = reqp->qelmsolver_xval_tol;
        if (hi == 0 && dhi != 0) hi = dhi;
        if (tol == 0 && dtol != 0) tol = dtol;
        /* Without a positive tolerance the search need never end, and each
        ** of its steps is a whole run of the deal. */
        if (!(tol > 0)) {
            char msg[128];
            snprintf(msg, sizeof msg, "QELM_SOLVER: qelmsolver_xval_tol %g must be above 0", tol);
            solver_raise(cmop, msg);
        }
        if (hi < lo) {
            const double s = lo;
            lo = hi, hi = s;
        }
        double a, ya, b, yb;
        if (bracket(&c, lo, hi, tol, &a, &ya, &b, &yb)) {
            c.x_lo = a, c.y_lo = ya, c.x_hi = b, c.y_hi = yb;
            result = mbs__newton(&c, qelm_solver_xval_to_yval, a, reqp->qelmsolver_yval, a, b, tol, 0.0);
        }
        leave();
        trap.end();
    } catch (const norva::CmoJump &) {
        trap.restore();
        leave();
        reqp->qelmsolver_errmsg = cm_cmoerrp(cmop)->cmoerr_msgbuf;
        return kNA;
    }
    return result;
}
