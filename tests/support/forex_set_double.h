// A stand-in for the host's currency-setting call, for tests of the
// exchange-rate table: accepted only while the top deal's forecasting
// callback runs; makes the table record of the pair when absent (next
// serial), replaces its dated vectors with copies of n + 1 dates and rates,
// marks it current and clears the in-callback flag. 0 on success, -1 when
// refused.
#ifndef TESTSUPPORT_FOREX_SET_DOUBLE_H
#define TESTSUPPORT_FOREX_SET_DOUBLE_H

#include <cstring>

#include "engine/reftab/cmocurrency.h"
#include "engine/api/qelm.h"
#include "engine/runtime/cmo.h"
#include "sys/commutil_mem.h"

namespace testsupport {

inline int forex_set_double(QELM *qp, CURRENCY *fromp, CURRENCY *top, int n, const long *dates,
                            const double *rates)
{
    CMO *topp = qp ? qp->qelm_cmop : nullptr;
    if (!topp || !topp->cmo_forex_in_callback || !dates || !rates || n < 0 || dates[0] != 0) return -1;
    for (int i = 1; i <= n; i++)
        if (dates[i] <= dates[i - 1]) return -1;
    CMOENV *envp = topp->cmo_cmoenvp;
    if (!envp->cmoenv_forex_table || envp->cmoenv_n_forex < envp->cmoenv_n_currencies) cmo_build_forex(topp);
    auto *&cellp = reinterpret_cast<FOREX_DATA *&>(envp->cmoenv_forex_table[fromp->currency_no][top->currency_no]);
    if (!cellp) {
        cellp = cm_alloc_forex_data(topp, fromp, top);
        cellp->forex_serial = envp->cmoenv_forex_next_serial++;
    }
    FOREX_DATA *rp = cellp;
    const int64_t old = (int64_t)rp->forex_last_index + 1;
    if (rp->forex_dates) norvasys_free(rp->forex_dates, old * (int64_t)sizeof(long), &topp->cmo_sys, nullptr);
    if (rp->forex_rates) norvasys_free(rp->forex_rates, old * (int64_t)sizeof(double), &topp->cmo_sys, nullptr);
    rp->forex_dates = static_cast<long *>(norvasys_sizemalloc_exact((n + 1) * (int64_t)sizeof(long), &topp->cmo_sys, nullptr));
    rp->forex_rates =
        static_cast<double *>(norvasys_sizemalloc_exact((n + 1) * (int64_t)sizeof(double), &topp->cmo_sys, nullptr));
    memcpy(rp->forex_dates, dates, (size_t)(n + 1) * sizeof(long));
    memcpy(rp->forex_rates, rates, (size_t)(n + 1) * sizeof(double));
    rp->forex_last_index = n;
    rp->forex_stale = 0;
    topp->cmo_forex_in_callback = 0;
    return 0;
}

} // namespace testsupport

#endif
