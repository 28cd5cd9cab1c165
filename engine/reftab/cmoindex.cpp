/*
** Reference tables, indices and calendars: their deal records, and the
** merge of dated monthly index histories. The records are not built yet:
** each of their readers raises the fatal error "<function>: not yet
** supported".
*/
#include <algorithm>
#include <cstring>

#include "engine/reftab/cmoidx_ref.h"
#include "engine/load/cmorecords.h"
#include "engine/reftab/cmoreftab.h"
#include "sys/commutil_mem.h"
#include "sys/compdate.h"

namespace {

constexpr double NA_VALUE = -1007.0;

} // namespace

void cmo_merge_vectors_with_start_dates(CMO *cmop, double **vectp, int32_t *np, int64_t *startp, int64_t *endp,
                                        const double *src, int32_t src_n, int64_t src_start, int64_t src_end,
                                        int gaps_only)
{
    if (!src || src_n <= 0 || src_start <= 0 || src_end < src_start) return;
    if (!*vectp || *np <= 0 || *startp <= 0) {
        /* 1: an empty target takes the source's range. */
        const int32_t n = std::min<int32_t>(src_n, modiff_yyyymmdd(src_end, src_start) + 1);
        if (*vectp) norvasys_free(*vectp, 0, &cmop->cmo_sys, nullptr);
        *vectp = (double *)norvasys_sizemalloc_exact((int64_t)n * (int64_t)sizeof(double), &cmop->cmo_sys, nullptr);
        memcpy(*vectp, src, (size_t)n * sizeof(double));
        *np = n;
        *startp = src_start;
        *endp = addmo_yyyymmdd(src_start, n - 1);
        return;
    }
    /* 2: the range grows to the earlier start and the later end. */
    const int64_t start = std::min(*startp, src_start), end = std::max(*endp, src_end);
    const int32_t need = modiff_yyyymmdd(end, start) + 1;
    if (start != *startp || need > *np) {
        double *v = (double *)norvasys_sizemalloc_exact((int64_t)need * (int64_t)sizeof(double), &cmop->cmo_sys, nullptr);
        memset(v, 0, (size_t)need * sizeof(double));
        const int32_t off = modiff_yyyymmdd(*startp, start);
        const int32_t count = std::min(*np, modiff_yyyymmdd(*endp, *startp) + 1);
        if (count > 0) memcpy(v + off, *vectp, (size_t)count * sizeof(double));
        norvasys_free(*vectp, 0, &cmop->cmo_sys, nullptr);
        *vectp = v;
        *np = need;
    }
    /* 3: month by month. */
    double *v = *vectp;
    const int32_t off = modiff_yyyymmdd(src_start, start);
    const int32_t months = std::min(src_n, modiff_yyyymmdd(src_end, src_start) + 1);
    for (int32_t i = 0; i < months && off + i < *np; ++i) {
        double &d = v[off + i];
        const double x = src[i];
        if (gaps_only) {
            if (d == 0.0 || d == NA_VALUE) d = x;
        } else if (x == NA_VALUE && d == 0.0) {
            d = NA_VALUE;
        } else if (d < x) {
            d = x;
        }
    }
    /* 4 */
    *startp = start;
    *endp = end;
}

void cm_pars_initindex(CMO *cmop)
{
    cm_not_yet_supported(cmop, "cm_pars_initindex");
}

void cm_pars_taxindex(CMO *cmop)
{
    cm_not_yet_supported(cmop, "cm_pars_taxindex");
}

void cm_pars_internal_idx_info(CMO *cmop)
{
    cm_not_yet_supported(cmop, "cm_pars_internal_idx_info");
}
