/*
** The copy rules of the host's collateral cash-flow override vectors: a
** vector element holding the marker CMOI_OVERRIDE_UNSET (-1e20) is not
** set. An adding copy overwrites such an element instead of adding to it;
** a read-back leaves a marked element of the host's vector as it is when
** the deal has no such vector.
*/
#include "engine/api/cmoi_colledit.h"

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
