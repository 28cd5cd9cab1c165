/*
** The calendars, fractions and discount factors the present-value sums of
** the statistics calls share, and the tranche's flow block of the last
** call, kept while the deal's results stand (engine/results/cmostats_cache.h).
*/
#include "engine/results/cmostats_cache.h"

#include "engine/results/cmostats.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmodskio_rec.h"

bool CMOSTATS_FLOWS_KEY::operator==(const CMOSTATS_FLOWS_KEY &o) const
{
    return t == o.t && flags == o.flags && frac == o.frac && pshare == o.pshare && ishare == o.ishare &&
           bshare == o.bshare && per0 == o.per0 && last == o.last && nper == o.nper && shift == o.shift &&
           storep == o.storep && scenario == o.scenario && dskio_mode == o.dskio_mode &&
           single_tranche == o.single_tranche && run_first_period == o.run_first_period &&
           dskio_last_coup == o.dskio_last_coup && forecast_nper == o.forecast_nper && basis_type == o.basis_type &&
           forced_dc == o.forced_dc && forced_bd == o.forced_bd && settle_date == o.settle_date;
}

bool CMOSTATS_CAL_KEY::operator==(const CMOSTATS_CAL_KEY &o) const
{
    return trp == o.trp && blkp == o.blkp && calendarp == o.calendarp && calendar_centrep == o.calendar_centrep &&
           first == o.first && terminate_date == o.terminate_date && n == o.n && daycount == o.daycount &&
           first_period == o.first_period && forced_dc == o.forced_dc && forced_bd == o.forced_bd &&
           calendar_method == o.calendar_method && no_bday == o.no_bday && host == o.host;
}

namespace {

/* Forgets every calendar and the flow block; the vectors keep their
** storage. */
void forget(CMOSTATS_CACHE *cp)
{
    for (CMOSTATS_CAL &c : cp->sc_cal) {
        c.cal_used = c.cal_have_t = false;
        c.drop_factors();
    }
    cp->sc_next = 0;
    cp->sc_flows.fl_used = false;
    cp->sc_risk.rk_have = false;
    cp->sc_slopes.sl_have = false;
}

/* The deal's cache, made on first use, emptied when the results it was
** kept for have changed. */
CMOSTATS_CACHE *current_cache(CMO *cmop)
{
    if (!cmop->cmo_stats_cachep) cmop->cmo_stats_cachep = new CMOSTATS_CACHE;
    CMOSTATS_CACHE *cp = cmop->cmo_stats_cachep;
    if (cp->sc_stale) {
        forget(cp);
        cp->sc_stale = false;
    }
    return cp;
}

} // namespace

/* The sums kept beside another last only within one call: the flows they
** summed are the utility block's, which the host may write between calls. */
void cm_stats_cache_open(CMO *cmop)
{
    CMOSTATS_CACHE *cp = current_cache(cmop);
    cp->sc_open = true;
    cp->sc_risk_next = false;
    cp->sc_risk.rk_have = false;
    cp->sc_slopes_next = false;
    cp->sc_slopes.sl_have = false;
}

void cm_stats_cache_close(CMO *cmop)
{
    if (CMOSTATS_CACHE *cp = cmop->cmo_stats_cachep) {
        cp->sc_open = false;
        cp->sc_risk_next = false;
        cp->sc_risk.rk_have = false;
        cp->sc_slopes_next = false;
        cp->sc_slopes.sl_have = false;
    }
}

bool cm_stats_cache_risk_next(CMO *cmop, bool on)
{
    CMOSTATS_CACHE *cp = cmop->cmo_stats_cachep;
    if (!cp || !cp->sc_open) return false;
    const bool was = cp->sc_risk_next;
    cp->sc_risk_next = on;
    return was;
}

bool cm_stats_cache_slopes_next(CMO *cmop, bool on)
{
    CMOSTATS_CACHE *cp = cmop->cmo_stats_cachep;
    if (!cp || !cp->sc_open) return false;
    const bool was = cp->sc_slopes_next;
    cp->sc_slopes_next = on;
    if (on) cp->sc_slopes.sl_have = false;
    return was;
}

const CMOSTATS_SLOPES *cm_stats_cache_slopes_at(CMO *cmop, int freq, double lnr)
{
    const CMOSTATS_CACHE *cp = cmop->cmo_stats_cachep;
    if (!cp || !cp->sc_open) return nullptr;
    const CMOSTATS_SLOPES &s = cp->sc_slopes;
    return s.sl_have && s.sl_freq == freq && s.sl_lnr == lnr ? &s : nullptr;
}

void cm_stats_cache_solver_bounds(CMO *cmop, double lo, double hi)
{
    CMOSTATS_CACHE *cp = cmop->cmo_stats_cachep;
    if (!cp || !cp->sc_open) return;
    cp->sc_have_bounds = true;
    cp->sc_bound_x[0] = lo;
    cp->sc_bound_x[1] = hi;
}

CMOSTATS_FLOWS *cm_stats_cache_flows(CMO *cmop) { return &current_cache(cmop)->sc_flows; }

void cm_stats_cache_results_changed(CMO *cmop)
{
    if (cmop->cmo_stats_cachep) cmop->cmo_stats_cachep->sc_stale = true;
}

/* Registered with the result store (see engine/runtime/cmodskio_rec.h): a
** write into the store makes the kept statistics stale. */
[[maybe_unused]] static const bool cmostats_cache_dskio_hook_registered =
    (cm_dskio_set_results_changed_hook(cm_stats_cache_results_changed), true);

void cm_free_stats_cache(CMO *cmop)
{
    delete cmop->cmo_stats_cachep;
    cmop->cmo_stats_cachep = nullptr;
}

CMOSTATS_CAL *cm_stats_cache_calendar(CMO *cmop, const CMOSTATS_CAL_KEY &key)
{
    CMOSTATS_CACHE *cp = cmop->cmo_stats_cachep;
    if (!cp || !cp->sc_open) return nullptr;
    for (CMOSTATS_CAL &c : cp->sc_cal)
        if (c.cal_used && c.cal_key == key) return &c;
    CMOSTATS_CAL &c = cp->sc_cal[cp->sc_next];
    cp->sc_next = (cp->sc_next + 1) % CMOSTATS_CACHE_NCAL;
    if (cp->sc_risk.rk_calp == &c) cp->sc_risk.rk_have = false;
    c.cal_used = c.cal_have_t = false;
    c.drop_factors();
    c.cal_key = key;
    return &c;
}
