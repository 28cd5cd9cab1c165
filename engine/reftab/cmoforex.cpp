/*
** Exchange rates: the rate records of the environment's exchange-rate
** table, the host's forecasting function behind them, the rate of a pair at
** a date or a collateral period, the known rate of the deal files, and the
** conversion between the currencies of two collateral groups.
**
** The table changes only on the shared environment. A worker thread reaches
** it through cm_thread_forex_get_data under the table's mutex; while threads
** run, the owning thread takes the same mutex, since a lookup may change a
** record (a stale record drops its dated rates) or the table.
*/
#include "engine/reftab/cmocurrency.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/runtime/qelm_types.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmothread_int.h"
#include "sys/commutil_mem.h"
#include "sys/compdate.h"

namespace {

NORVASYS *sysp(CMO *cmop) { return &cmop->cmo_sys; }

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

const char *code(const CURRENCY *cp) { return cp && cp->currency_code ? cp->currency_code : ""; }

int errchk_level(CMO *cmop) { return cm_cmoerrp(cmop)->cmoerr_errchk_level; }

CMO *top_deal(CMO *cmop) { return cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop; }

QELM_FOREX_FCN forex_fcn(CMO *cmop)
{
    const QELM *qp = top_deal(cmop)->cmo_assoc_qelmp;
    return qp ? qp->qelm_forex_fcn : nullptr;
}

FOREX_DATA *&cell(CMOENV *envp, const CURRENCY *fromp, const CURRENCY *top)
{
    return reinterpret_cast<FOREX_DATA *&>(envp->cmoenv_forex_table[fromp->currency_no][top->currency_no]);
}

bool covers(const CMOENV *envp, const CURRENCY *fromp, const CURRENCY *top)
{
    const int n = envp->cmoenv_n_forex;
    return envp->cmoenv_forex_table && fromp->currency_no >= 0 && fromp->currency_no < n && top->currency_no >= 0 &&
           top->currency_no < n;
}

void drop_dated_rates(CMO *cmop, FOREX_DATA *forexp)
{
    const int64_t n = (int64_t)forexp->forex_last_index + 1;
    if (forexp->forex_dates) norvasys_free(forexp->forex_dates, n * (int64_t)sizeof(long), sysp(cmop), nullptr);
    if (forexp->forex_rates) norvasys_free(forexp->forex_rates, n * (int64_t)sizeof(double), sysp(cmop), nullptr);
    forexp->forex_dates = nullptr;
    forexp->forex_rates = nullptr;
    forexp->forex_last_index = 0;
}

/* The lookup without asking the host: a current record, or a stale one
** when the host has no forecasting function (it answers from its known
** rate from then on). false when the host must be asked or the table does
** not hold the pair. */
bool fast_path(CMO *cmop, CMOENV *envp, CURRENCY *fromp, CURRENCY *top, FOREX_DATA **resultpp)
{
    if (!covers(envp, fromp, top)) return false;
    FOREX_DATA *forexp = cell(envp, fromp, top);
    if (!forexp) return false;
    if (forexp->forex_stale) {
        if (forex_fcn(cmop)) return false;
        drop_dated_rates(cmop, forexp);
        forexp->forex_stale = 0;
    }
    *resultpp = forexp;
    return true;
}

/* The lookup on the shared environment, its exchange-rate mutex held when
** threads run. */
FOREX_DATA *get_data_shared(CMO *cmop, CMOENV *envp, CURRENCY *fromp, CURRENCY *top, int define)
{
    FOREX_DATA *forexp = nullptr;
    if (fast_path(cmop, envp, fromp, top, &forexp)) return forexp;
    if (!covers(envp, fromp, top)) {
        if (envp != cmop->cmo_cmoenvp) fatal(cmop, "CM_FOREX_GET_DATA: internal error: not the shared environment");
        cmo_build_forex(cmop);
    }
    if (!covers(envp, fromp, top)) fatal(cmop, "CM_FOREX_GET_DATA: internal error: currency outside the table");
    forexp = cell(envp, fromp, top);
    if (forexp && !forexp->forex_stale) return forexp;
    if (define && !forexp) {
        forexp = cm_alloc_forex_data(cmop, fromp, top);
        forexp->forex_serial = envp->cmoenv_forex_next_serial++;
        forexp->forex_stale = 1;
        cell(envp, fromp, top) = forexp;
    }
    const QELM_FOREX_FCN fcn = forex_fcn(cmop);
    const bool check = errchk_level(cmop) >= 0;
    if (!fcn) {
        if (!forexp && check) {
            char msg[320];
            snprintf(msg, sizeof msg,
                     "CM_FOREX_GET_DATA: Deal requires foreign exchange conversion between %.100s and %.100s, but no "
                     "forex function is registered",
                     code(fromp), code(top));
            fatal(cmop, msg);
        }
        return forexp;
    }
    const bool had_record = forexp != nullptr;
    CMO *topp = top_deal(cmop);
    topp->cmo_forex_in_callback = 1;
    bool unanswered = false;
    {
        /* The frame takes the tree's thlock in threaded mode and gives the
        ** host trap depth 0; done() raises an error the host flagged (99). */
        CmoCallbackFrame frame(cmop);
        fcn(topp->cmo_assoc_qelmp, fromp, top);
        unanswered = topp->cmo_forex_in_callback != 0;
        topp->cmo_forex_in_callback = 0;
        frame.done();
    }
    if (unanswered && !had_record && check)
        fatal(cmop, "CM_FOREX_GET_DATA: You must call qelm_currency_set() within your exchange rate forecasting "
                    "function");
    return covers(envp, fromp, top) ? cell(envp, fromp, top) : nullptr;
}

struct ForexArg {
    CURRENCY *fromp, *top;
    int define;
    FOREX_DATA *result;
};

int ld_forex(CMOENV *sharedp, CMO *cmop, void *argp)
{
    auto *a = static_cast<ForexArg *>(argp);
    a->result = get_data_shared(cmop, sharedp, a->fromp, a->top, a->define);
    return 0;
}

} // namespace

FOREX_DATA *cm_alloc_forex_data(CMO *cmop, CURRENCY *fromp, CURRENCY *top)
{
    auto *forexp = static_cast<FOREX_DATA *>(norvasys_sizemalloc_exact(sizeof(FOREX_DATA), sysp(cmop), nullptr));
    forexp->forex_fromp = fromp;
    forexp->forex_top = top;
    return forexp;
}

void cm_free_forex_data(CMO *cmop, FOREX_DATA **forexpp)
{
    FOREX_DATA *forexp = *forexpp;
    if (!forexp) return;
    drop_dated_rates(cmop, forexp);
    norvasys_free(forexp, sizeof(FOREX_DATA), sysp(cmop), nullptr);
    *forexpp = nullptr;
}

FOREX_DATA *cmo_forex_get_data(CMO *cmop, CMOENV *envp, CURRENCY *fromp, CURRENCY *top, int define)
{
    if (!fromp || !top || fromp == top) return nullptr;
    if (!envp) envp = cm_cmoenvp(cmop);
    if (envp != cmop->cmo_cmoenvp) return cm_thread_forex_get_data(cmop, envp, fromp, top, define);
    if (!cm_thread_on(cmop)) return get_data_shared(cmop, envp, fromp, top, define);
    CmothLock lock(cmop, cmoth_part_mutex(cmop->cmo_thread_ctrlp, CMOTH_PART_FOREX));
    FOREX_DATA *forexp = get_data_shared(cmop, envp, fromp, top, define);
    lock.unlock();
    return forexp;
}

FOREX_DATA *cm_thread_forex_get_data(CMO *cmop, CMOENV *envp, CURRENCY *fromp, CURRENCY *top, int define)
{
    ForexArg a{fromp, top, define, nullptr};
    cmoth_locked_load(cmop, envp, CMOTH_PART_FOREX, ld_forex, &a, nullptr, nullptr);
    return a.result;
}

double cm_forex_exchange_rate(CMO *cmop, FOREX_DATA *forexp, int64_t asof_date, int must)
{
    if (!forexp) {
        if (must) fatal(cmop, "CM_FOREX_EXCHANGE_RATE: conversion rates not provided in CDI/CDU");
        return 0.0;
    }
    if (!forexp->forex_dates || !forexp->forex_rates) return cm_forex_exchange_rate_known(cmop, forexp, must);
    const long *d = forexp->forex_dates;
    const double *r = forexp->forex_rates;
    const int n = forexp->forex_last_index;
    if (asof_date >= d[n]) return r[n];
    if (asof_date < d[0]) {
        if (must && errchk_level(cmop) >= 1) {
            char msg[160];
            snprintf(msg, sizeof msg,
                     "CM_FOREX_EXCHANGE_RATE: asof date %ld earlier than any date for which conversion rates are "
                     "provided",
                     (long)asof_date);
            cm_errdie(cmop, CM_ERRLEVEL_SERIOUS, nullptr, msg, "", "");
        }
        return r[0];
    }
    /* d[lo] <= date < d[hi] throughout; the step with mid == lo finds it. */
    int lo = 0, hi = n;
    for (;;) {
        const int mid = (lo + hi) / 2;
        if (asof_date < d[mid])
            hi = mid;
        else if (asof_date < d[mid + 1])
            return r[mid];
        else
            lo = mid;
    }
}

double cm_forex_exchange_rate_collatper(CMO *cmop, FOREX_DATA *forexp, int collat_per)
{
    return cm_forex_exchange_rate(cmop, forexp, addmo_yyyymmdd(cmop->cmo_first_collat_date, collat_per - 1), 1);
}

double cm_forex_exchange_rate_known(CMO *cmop, FOREX_DATA *forexp, int must)
{
    const int phase = cmop->cmo_pars_status.cmo_pars_state;
    const bool reading = cmop->cmo_pars_status.cmo_pars_fname && phase != CMO_PARS_LOADED;
    if (phase != CMO_PARS_EXPR && !reading) {
        if (forexp && forexp->forex_known_date > 0) return forexp->forex_known_rate;
    } else if (forexp) {
        const double rate = cm_deal_forex_exchange_rate_known(cmop, forexp->forex_fromp, forexp->forex_top, 4);
        if (rate > 0.0) return rate;
    }
    if (must) fatal(cmop, "CM_FOREX_EXCHANGE_RATE: conversion rates not provided in CDI/CDU");
    return 0.0;
}

double cm_group_currency_convert_frac_collatper(CMO *cmop, GROUP *groupap, GROUP *groupbp, int collat_per)
{
    auto currency_of = [&](const GROUP *gp) -> CURRENCY * {
        CURRENCY *cp = gp ? gp->group_currency : nullptr;
        if (!cp || (cmop->cmo_currency_on_subset_group_info_only && gp->group_subset_exprp)) {
            cp = cmop->cmo_deal_currencyp;
            if (!cp && cmop->cmo_n_currency_ids > 0) cm_deal_currency_errdie(cmop);
        }
        return cp;
    };
    CURRENCY *ap = currency_of(groupap), *bp = currency_of(groupbp);
    if (ap == bp) return 1.0;
    if (!ap || !bp) cm_deal_currency_errdie(cmop);
    FOREX_DATA *forexp = cmo_forex_get_data(cmop, nullptr, ap, bp, 0);
    if (collat_per < 0) return cm_forex_exchange_rate_known(cmop, forexp, 1);
    return cm_forex_exchange_rate_collatper(cmop, forexp, collat_per);
}

double cm_forex_exchange(CMO *cmop, CURRENCY *fromp, CURRENCY *top, int64_t date, double amount)
{
    FOREX_DATA *forexp = cmo_forex_get_data(cmop, nullptr, fromp, top, 0);
    if (!forexp) return amount;
    return amount * cm_forex_exchange_rate(cmop, forexp, date, 1);
}
