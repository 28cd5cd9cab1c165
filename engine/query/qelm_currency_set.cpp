/*
** The host's answer to an exchange-rate request: qelm_currency_set stores
** the dated rates of one currency pair in the environment's exchange-rate
** table. It is accepted only while the top deal's exchange-rate function
** runs, and only once per request (the call clears the switch that allows
** it), so the request can check afterwards that its pair was answered.
**
** The vectors are copied: the entry owns its dates and rates, the host
** keeps its own. A later call for the same pair replaces the rates and the
** entry keeps its creation number.
*/
#include <cstdio>
#include <cstring>

#include "engine/api/qelm.h"
#include "engine/api/qelm_wrapper.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/reftab/cmocurrency.h"
#include "sys/commutil_mem.h"

namespace {

/* Raises the refusal; true when the raise came back (a hook took it), so
** the caller stops without storing anything. */
bool refuse(CMO *cmop, const char *msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    return true;
}

CMO *top_deal(CMO *cmop) { return cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop; }

/* The checks of the call. The null vectors and a negative count are
** refused at every error-checking level: storing them would read through a
** null pointer or size the copies from a negative count. The others are
** skipped at a negative level, where the rates are stored as given. */
bool refused(CMO *cmop, CMO *topp, int n, const long *dates, const double *rates)
{
    const bool all = cm_cmoerrp(cmop)->cmoerr_errchk_level >= 0;
    if (all && !topp->cmo_forex_in_callback)
        return refuse(cmop, "QELM_CURRENCY_SET: May be called only within forex callback function");
    if (!dates) return refuse(cmop, "QELM_CURRENCY_SET: Requires a non-NULL date vector");
    if (!rates) return refuse(cmop, "QELM_CURRENCY_SET: Requires a non-NULL exchange rate vector");
    if (all && dates[0] != 0) return refuse(cmop, "QELM_CURRENCY_SET: Element [0] of date vector must hold 0");
    if (n < 0) return refuse(cmop, "QELM_CURRENCY_SET: The number of exchange rates must be non-negative");
    if (all)
        for (int k = 0; k < n; k++)
            if (dates[k] >= dates[k + 1])
                return refuse(cmop, "QELM_CURRENCY_SET: Dates must be in strictly ascending order");
    return false;
}

bool in_table(const CMOENV *envp, const CURRENCY *cp)
{
    return cp->currency_no >= 0 && cp->currency_no < envp->cmoenv_n_forex;
}

void store(CMO *cmop, CURRENCY *fromp, CURRENCY *top, int n, const long *dates, const double *rates)
{
    CMOENV *envp = cmop->cmo_cmoenvp;
    if (!fromp || !top) {
        refuse(cmop, "QELM_CURRENCY_SET: Requires non-NULL currencies");
        return;
    }
    if (!envp->cmoenv_forex_table || !in_table(envp, fromp) || !in_table(envp, top)) cmo_build_forex(cmop);
    if (!in_table(envp, fromp) || !in_table(envp, top)) {
        refuse(cmop, "QELM_CURRENCY_SET: currency outside the exchange-rate table");
        return;
    }
    auto *&cellp = reinterpret_cast<FOREX_DATA *&>(envp->cmoenv_forex_table[fromp->currency_no][top->currency_no]);
    NORVASYS *sysp = &cmop->cmo_sys;
    if (!cellp) {
        cellp = cm_alloc_forex_data(cmop, fromp, top);
        cellp->forex_stale = 1;
        cellp->forex_serial = envp->cmoenv_forex_next_serial++;
    } else {
        const int64_t old = (int64_t)cellp->forex_last_index + 1;
        if (cellp->forex_dates) norvasys_free(cellp->forex_dates, old * (int64_t)sizeof(long), sysp, nullptr);
        if (cellp->forex_rates) norvasys_free(cellp->forex_rates, old * (int64_t)sizeof(double), sysp, nullptr);
        cellp->forex_dates = nullptr;
        cellp->forex_rates = nullptr;
        cellp->forex_last_index = 0;
    }
    FOREX_DATA *rp = cellp;
    const int64_t count = (int64_t)n + 1;
    rp->forex_dates = static_cast<long *>(norvasys_sizemalloc_exact(count * (int64_t)sizeof(long), sysp, nullptr));
    rp->forex_rates =
        static_cast<double *>(norvasys_sizemalloc_exact(count * (int64_t)sizeof(double), sysp, nullptr));
    memcpy(rp->forex_dates, dates, (size_t)count * sizeof(long));
    memcpy(rp->forex_rates, rates, (size_t)count * sizeof(double));
    rp->forex_last_index = n;
    rp->forex_stale = 0;
}

} // namespace

void qelm_currency_set(QELM *qelmp, CURRENCY *fromp, CURRENCY *top, int n, const long *dates, const double *rates)
{
    qelm_blind_call(qelmp, "QELM_CURRENCY_SET", "qelm_currency_set", 0, [&](CMO *cmop) {
        CMO *topp = top_deal(cmop);
        if (refused(cmop, topp, n, dates, rates)) return 0;
        topp->cmo_forex_in_callback = 0;
        store(cmop, fromp, top, n, dates, rates);
        return 0;
    });
}
