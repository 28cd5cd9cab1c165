/*
** INTERNAL: what the present-value sums of one statistics call share. A
** call forms several sums over the same priced flows (the average lives,
** the price or the solve of the yield, the duration, the convexity), and a
** solve forms the present value again at every trial yield; each would
** walk the payment calendar and form every element's calendar fraction
** anew, and the duration and convexity at the price's yield would form the
** same discount factors again. The cache keeps, per calendar:
**   - each element's payment date and day-count method;
**   - each element's fraction of a year from the last start date asked;
**   - each element's discount factor at the last rate asked.
** A calendar is found again only by every input that dates it (tranche,
** block, first payment, count, day count, business-day calendar and its
** method, forced methods, termination), and fractions and factors only by
** their own start date and rate, so a hit gives the same numbers bit for
** bit as the walk it replaces.
**
** The cache serves only while a statistics call has it open
** (cm_stats_cache_open .. cm_stats_cache_close): the deal may change
** between calls (a new run, an override, a new settlement), so nothing is
** kept from one call to the next but the storage. A nested statistics call
** closes it, and the outer call then walks the calendar again.
**
** Ownership: the deal's cmo_stats_cachep, made on the first open and freed
** by cm_free_stats_state.
*/
#ifndef CALC_CMOSTATS_CACHE_H
#define CALC_CMOSTATS_CACHE_H

#include <cstdint>
#include <vector>

struct CMO;
struct TRANCHE;
struct BLOCK;

/* The inputs that date the elements of a calendar. */
struct CMOSTATS_CAL_KEY {
    const TRANCHE *trp;
    const BLOCK *blkp;
    const void *calendarp;
    const void *calendar_centrep;
    int64_t first;
    int64_t terminate_date;
    int n;
    int daycount;
    int first_period;
    int forced_dc; /* -1000 none forced */
    int forced_bd; /* -1000 none forced */
    int calendar_method;
    int no_bday;
    bool host;
    bool operator==(const CMOSTATS_CAL_KEY &o) const;
};

/* One calendar: dates and methods of elements 1 .. n (entry 0 unused),
** the fractions from t_from, the factors exp(freq ln r t) at (freq, lnr). */
struct CMOSTATS_CAL {
    bool cal_used = false;
    CMOSTATS_CAL_KEY cal_key{};
    bool cal_term = false;
    std::vector<int64_t> cal_pay;
    std::vector<signed char> cal_method;
    bool cal_have_t = false;
    int64_t cal_t_from = 0;
    std::vector<double> cal_t;
    bool cal_have_e = false;
    int cal_e_freq = 0;
    double cal_e_lnr = 0;
    std::vector<double> cal_e;
};

/* Two calendars: the average lives count on their own (30/360 without
** business-day moves), the other sums on the flows' calendar. */
enum { CMOSTATS_CACHE_NCAL = 2 };

struct CMOSTATS_CACHE {
    bool sc_open = false;
    int sc_next = 0; /* the entry the next new calendar replaces */
    CMOSTATS_CAL sc_cal[CMOSTATS_CACHE_NCAL];
};

/* The calendar of key inside an open call, NULL when the cache is closed.
** A calendar not kept yet is given cleared (cal_used false): the caller
** fills it and sets cal_used once every entry is written. */
CMOSTATS_CAL *cm_stats_cache_calendar(CMO *cmop, const CMOSTATS_CAL_KEY &key);

#endif
