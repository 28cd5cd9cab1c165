/*
** The copy rules of the host's collateral cash-flow override vectors: a
** vector element holding the marker CMOI_OVERRIDE_UNSET (-1e20) is not
** set. An adding copy overwrites such an element instead of adding to it;
** a read-back leaves a marked element of the host's vector as it is when
** the deal has no such vector. The period values of the made-up pool of
** an override call come from the host's vectors as
** cmoi_override_period_values describes.
*/
#include "engine/api/cmoi_colledit.h"

#include "engine/runtime/cmoerr.h"
#include "sys/commutil_mem.h"

namespace {

int last_element(const CMO *cmop, int rem_term)
{
    const int cap = cmop->cmo_max_cf_vectsize + 1;
    return rem_term < cap ? rem_term : cap;
}

} // namespace

void cmoi_override_one_vector(CMO *cmop, double **destpp, const double *src, int rem_term, int add, double scale)
{
    if (!src) return;
    if (!*destpp)
        *destpp = (double *)norvasys_sizemalloc_exact((int64_t)sizeof(double) * (cmop->cmo_max_cf_vectsize + 21),
                                                      &cmop->cmo_sys, nullptr);
    double *d = *destpp;
    const int last = last_element(cmop, rem_term);
    for (int i = 0; i <= last; i++) {
        if (add && d[i] != CMOI_OVERRIDE_UNSET) d[i] += scale * src[i];
        else d[i] = scale * src[i];
    }
}

void cmoi_get_override_one_vector(CMO *cmop, double *host, const double *deal_vect, int rem_term)
{
    if (!host) return;
    const int last = last_element(cmop, rem_term);
    for (int i = 0; i <= last; i++) {
        if (deal_vect) host[i] = deal_vect[i];
        else if (host[i] != CMOI_OVERRIDE_UNSET) host[i] = 0.0;
    }
}

void cmoi_override_period_values(CMO *cmop, int rem_term, const CMOI_OVRD_INPUT *inp, double *vprinc, double *vint,
                                 double *vcf, double *vbalance, double *vcoupon)
{
    auto at = [](const double *v, int i) { return v ? v[i] : 0.0; };
    double running = 1e9;
    for (int i = 0; i <= rem_term; i++) {
        double p = inp->vprinc ? inp->vprinc[i]
                               : at(inp->vschedp, i) + at(inp->vprepayp, i) + at(inp->vrecoveries, i);
        p -= at(inp->vprinc_adj, i);
        const double in = at(inp->vint, i);
        vprinc[i] = p;
        vint[i] = in;
        vcf[i] = inp->vcf ? inp->vcf[i] : p + in;
        if (inp->vbalance) {
            vbalance[i] = inp->vbalance[i];
        } else {
            running -= p + at(inp->vdefaults, i) - at(inp->vrecoveries, i);
            vbalance[i] = running;
        }
    }
    /* A running balance counts down to what remains after the last period. */
    if (!inp->vbalance)
        for (int i = 0; i <= rem_term; i++) vbalance[i] -= running;
    vcoupon[0] = 0.0;
    for (int i = 1; i <= rem_term; i++) {
        if (inp->vgross_coupon) {
            vcoupon[i] = inp->vgross_coupon[i];
            continue;
        }
        const double second = at(inp->vsecond_balance, i - 1);
        const double base = second > 0 ? second : vbalance[i - 1] > 0 ? vbalance[i - 1] : 0.0;
        vcoupon[i] = base > 0 ? vint[i] * 1200.0 / base : 0.0;
    }
    auto off_zero = [](double v) { return v < -5e-5 || v > 5e-5; };
    if (off_zero(vprinc[0]) || off_zero(vint[0]) || off_zero(vcf[0]))
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "CMO_UPDATE_COLL_CF: vprinc[0]&vint[0]&vcf[0] must be 0.0", "", "");
}
