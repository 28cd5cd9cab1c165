/*
** The calendars, fractions and discount factors the present-value sums of
** one statistics call share (engine/calc/cmostats_cache.h).
*/
#include "engine/calc/cmostats_cache.h"

#include "engine/calc/cmostats.h"
#include "engine/runtime/cmo.h"

// Keeps a small ring of calendars on the deal so that sums made between an open and a close can
// reuse them. A lookup compares whole keys, pointers by address, and a miss hands the caller a
// cleared entry to fill.
bool CMOSTATS_CAL_KEY::operator==(const CMOSTATS_CAL_KEY &o) const
{
    return trp == o.trp && blkp == o.blkp && calendarp == o.calendarp && calendar_centrep == o.calendar_centrep &&
           first == o.first && terminate_date == o.terminate_date && n == o.n && daycount == o.daycount &&
           first_period == o.first_period && forced_dc == o.forced_dc && forced_bd == o.forced_bd &&
           calendar_method == o.calendar_method && no_bday == o.no_bday && host == o.host;
}

namespace {

/* Forgets every calendar; the vectors keep their storage. */
void forget(CMOSTATS_CACHE *cp)
{
    for (CMOSTATS_CAL &c : cp->sc_cal) c.cal_used = c.cal_have_t = c.cal_have_e = false;
    cp->sc_next = 0;
}

} // namespace

void cm_stats_cache_open(CMO *cmop)
{
    if (!cmop->cmo_stats_cachep) cmop->cmo_stats_cachep = new CMOSTATS_CACHE;
    forget(cmop->cmo_stats_cachep);
    cmop->cmo_stats_cachep->sc_open = true;
}

void cm_stats_cache_close(CMO *cmop)
{
    if (!cmop->cmo_stats_cachep) return;
    forget(cmop->cmo_stats_cachep);
    cmop->cmo_stats_cachep->sc_open = false;
}

void cm_free_stats_cache(CMO *cmop)
{
    delete cmop->cmo_stats_cachep;
    // The null lets a later open allocate afresh and makes a repeated free harmless.
    cmop->cmo_stats_cachep = nullptr;
}

CMOSTATS_CAL *cm_stats_cache_calendar(CMO *cmop, const CMOSTATS_CAL_KEY &key)
{
    CMOSTATS_CACHE *cp = cmop->cmo_stats_cachep;
    if (!cp || !cp->sc_open) return nullptr;
    for (CMOSTATS_CAL &c : cp->sc_cal)
        if (c.cal_used && c.cal_key == key) return &c;
    // Entries are replaced in turn, not by last use; a pointer handed out earlier for this slot
    // will then show the new calendar.
    CMOSTATS_CAL &c = cp->sc_cal[cp->sc_next];
    cp->sc_next = (cp->sc_next + 1) % CMOSTATS_CACHE_NCAL;
    // The vectors still hold the replaced calendar's numbers, so the flags must drop or the new
    // key would match old dates.
    c.cal_used = c.cal_have_t = c.cal_have_e = false;
    c.cal_key = key;
    return &c;
}
