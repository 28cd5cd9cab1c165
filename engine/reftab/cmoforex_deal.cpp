/*
** The deal's lists of known exchange rates: the issue, current and latest
** lists (cmo_forex_lists) of rate records that the deal files fill, and
** the entry of one known rate into them and into the environment's table.
** The deal owns its lists and their records; its teardown frees them.
*/
#include "engine/reftab/cmocurrency.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "engine/load/cmoinfo.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_mem.h"
#include "engine/runtime/cmorelease_hooks.h"

namespace {

int list_of(int selector) { return selector == 1 ? 1 : selector == 2 ? 2 : 0; }

void fatal(CMO *cmop, const char *msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", ""); }

const char *code(const CURRENCY *cp) { return cp && cp->currency_code ? cp->currency_code : ""; }

FOREX_DATA *find(CMO *cmop, int list, const CURRENCY *fromp, const CURRENCY *top)
{
    for (int i = 0; i < cmop->cmo_n_forex_list[list]; i++) {
        FOREX_DATA *forexp = cmop->cmo_forex_lists[list][i];
        if (forexp->forex_fromp == fromp && forexp->forex_top == top) return forexp;
    }
    return nullptr;
}

FOREX_DATA *append(CMO *cmop, int list, CURRENCY *fromp, CURRENCY *top)
{
    FOREX_DATA **&vp = cmop->cmo_forex_lists[list];
    int32_t &n = cmop->cmo_n_forex_list[list], &cap = cmop->cmo_forex_list_cap[list];
    if (n >= cap) {
        const int32_t grown = cap > 0 ? cap * 2 : 4;
        auto *newp = static_cast<FOREX_DATA **>(
            norvasys_sizemalloc_exact((int64_t)grown * (int64_t)sizeof(FOREX_DATA *), &cmop->cmo_sys, nullptr));
        std::copy(vp, vp + n, newp);
        if (vp) norvasys_free(vp, (int64_t)cap * (int64_t)sizeof(FOREX_DATA *), &cmop->cmo_sys, nullptr);
        vp = newp;
        cap = grown;
    }
    FOREX_DATA *forexp = cm_alloc_forex_data(cmop, fromp, top);
    vp[n++] = forexp;
    return forexp;
}

} // namespace

FOREX_DATA *cm_forex_get_dealdata(CMO *cmop, CURRENCY *fromp, CURRENCY *top, int create, int selector)
{
    if (!fromp || !top || fromp == top) return nullptr;
    const int list = list_of(selector);
    FOREX_DATA *forexp = find(cmop, list, fromp, top);
    if (!forexp && create) forexp = append(cmop, list, fromp, top);
    return forexp;
}

void cm_free_forex_data_strv(CMO *cmop, FOREX_DATA ***listpp, int32_t *np, int32_t *capp)
{
    if (!listpp) return;
    for (int i = 0; *listpp && i < *np; i++) cm_free_forex_data(cmop, &(*listpp)[i]);
    if (*listpp) norvasys_free(*listpp, (int64_t)*capp * (int64_t)sizeof(FOREX_DATA *), &cmop->cmo_sys, nullptr);
    *listpp = nullptr;
    *np = *capp = 0;
}

double cm_deal_forex_exchange_rate_known(CMO *cmop, CURRENCY *fromp, CURRENCY *top, int selector)
{
    const FOREX_DATA *forexp = cm_forex_get_dealdata(cmop, fromp, top, 0, selector);
    if (forexp && forexp->forex_known_date >= 1) return forexp->forex_known_rate;
    forexp = cm_forex_get_dealdata(cmop, top, fromp, 0, selector);
    if (forexp && forexp->forex_known_date >= 1) return 1.0 / forexp->forex_known_rate;
    return 0.0;
}

void cm_forex_update_data(CMO *cmop, CURRENCY *fromp, CURRENCY *top, int64_t date, int weight, int, int selector,
                          double rate)
{
    if (weight == 0 || !fromp || !top || fromp == top) return;
    /* A rate is stored with its inverse: one not above 0 has none. */
    if (!(rate > 0.0)) {
        char msg[160];
        snprintf(msg, sizeof msg, "CM_FOREX_UPDATE_DATA: exchange rate %g from %.10s to %.10s is not above zero", rate,
                 code(fromp), code(top));
        fatal(cmop, msg);
        return;
    }
    /* A stored pair has the larger (or equal) numeric code as its from
    ** currency. */
    if (top->currency_number > fromp->currency_number) {
        std::swap(fromp, top);
        rate = 1.0 / rate;
    }
    const bool child = cmop->cmo_parent_cmop != nullptr;
    /* One entry of a base file is entered in the latest list first and once
    ** only, then in the issue and current lists: a record of the pair (or,
    ** oriented alike, of its inverse) already in the latest list is a second
    ** definition. */
    if (selector != 0 && list_of(selector) == 0 && !child &&
        cmop->cmo_pars_status.cmo_pars_state == CMO_PARS_CDI && cm_cmoerrp(cmop)->cmoerr_errchk_level >= 0 &&
        cm_forex_get_dealdata(cmop, fromp, top, 0, selector)) {
        char msg[200];
        snprintf(msg, sizeof msg,
                 "CURR_EXCHANGE_RATE[%s,%s] or its inverse is already defined.  Remove duplicate definition.",
                 code(fromp), code(top));
        fatal(cmop, msg);
        return;
    }
    FOREX_DATA *forexp = cmo_forex_get_data(cmop, nullptr, fromp, top, 1);
    if (selector != 0) forexp = cm_forex_get_dealdata(cmop, fromp, top, 1, selector);
    if (!forexp || forexp->forex_known_date > date) return;
    if (child && forexp->forex_fixed) return;
    FOREX_DATA *reversep = cmo_forex_get_data(cmop, nullptr, top, fromp, 1);
    if (selector != 0) reversep = nullptr; /* made all the same, changed only for the table */
    if (date > forexp->forex_known_date || selector != 0) {
        forexp->forex_weight = 0;
        if (reversep) reversep->forex_weight = 0;
    }
    forexp->forex_known_rate = (weight * rate + forexp->forex_weight * forexp->forex_known_rate) /
                               (double)(weight + forexp->forex_weight);
    forexp->forex_known_date = (long)date;
    if (!child) forexp->forex_fixed = 1;
    forexp->forex_weight += weight;
    if (reversep) {
        reversep->forex_weight = forexp->forex_weight;
        reversep->forex_known_rate = 1.0 / forexp->forex_known_rate;
        reversep->forex_known_date = (long)date;
        if (!child) reversep->forex_fixed = forexp->forex_fixed;
    }
}

/* The teardown's step for these records (cm_free). */
static void release_forex_lists(CMO *cmop)
{
    for (int list = 0; list < 3; list++)
        cm_free_forex_data_strv(cmop, &cmop->cmo_forex_lists[list], &cmop->cmo_n_forex_list[list],
                                &cmop->cmo_forex_list_cap[list]);
}
CM_RELEASE_HOOK(CMO_REL_FOREX_LISTS, release_forex_lists);
