/*
** The tranche's flows of the last statistics valued at a horizon: each
** payment up to the horizon earns the monthly-compounded reinvestment
** rate until the horizon (the first payment only for the part of a month
** it still has), each later one is discounted back with simple interest.
*/
#include <cstdio>

#include "engine/api/qelm_analytics.h"
#include "engine/api/qelm_handle.h"
#include "engine/api/qelm_wrapper.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"

namespace {

void fatal(CMO *cmop, const char *msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", ""); }

bool has_residual(const CMO *cmop)
{
    return cmop->cmo_vtranches && cmop->cmo_vtranches[0] && cmop->cmo_vtranches[0]->t_block_list;
}

/* Period i's flow; periods past the tranche's last flow hold nothing. */
double flow(const QELM *qelmp, const double *v, int i)
{
    return v && i >= 1 && i <= qelmp->qelmt_matures ? v[i] : 0.0;
}

void reinv_body(QELM *qelmp, CMO *cmop, int trancheno, int N, int n, const double *rates, double spread, double *pp,
                double *ip)
{
    if (qelmp->qelm_parent_qelmp)
        fatal(cmop, "QELM_REINV_CASHFLOWS: attempt to use \"rump\" qelm;  may only use topmost deal qelm.");
    if (qelmp->qelm_run_state < 5) fatal(cmop, "QELM_REINV_CASHFLOWS:  prerequisite is QELM_STATS");
    if (n < 1 || !rates) fatal(cmop, "QELM_REINV_CASHFLOWS:  bad n_reinv_rates");
    if (trancheno == 0 && !has_residual(cmop))
        fatal(cmop, "QELM_REINV_CASHFLOWS:can't get tranche # 0; deal has no residual");
    const int d = qelmp->qelmt_days_till_nxtpay;
    const int m = d / 30;
    const double f = 1.0 - (double)(d % 30) / 30.0;
    /* The monthly rate of step s (from 1). */
    auto j_of = [&](int s) {
        const int k = (s < n ? s : n) - 1;
        return (rates[k < 0 ? 0 : k] + spread) / 1200.0;
    };
    const double *P = qelmp->qelmt_vprincipal, *I = qelmp->qelmt_vinterest;
    double prin = 0, intr = 0;
    int i = 1;
    for (; i <= N - m; i++) {
        const double j = j_of(i + m);
        prin *= 1 + j, intr *= 1 + j;
        prin += flow(qelmp, P, i) * (1 + j * f);
        intr += flow(qelmp, I, i) * (1 + j * f);
    }
    for (int k = 0; i <= N; i++, k++) {
        const double j = j_of(i + m);
        prin += flow(qelmp, P, i) / (1 + j * (f + k));
        intr += flow(qelmp, I, i) / (1 + j * (f + k));
    }
    if (pp) *pp = prin;
    if (ip) *ip = intr;
}

} // namespace

void qelm_reinv_cashflows(QELM *qelmp, int trancheno, int n_periods, int n_reinv_rates, const double *vreinv_rates,
                          double spread, double *principalp, double *interestp)
{
    qelm_standard_call(qelmp, "QELM_REINV_CASHFLOWS", "qelm_reinv_cashflows", 0, [&](CMO *cmop) {
        reinv_body(qelmp, cmop, trancheno, n_periods, n_reinv_rates, vreinv_rates, spread, principalp, interestp);
        return 0;
    });
}
