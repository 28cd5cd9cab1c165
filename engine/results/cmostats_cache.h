/*
** INTERNAL: what the present-value sums of the statistics calls share. A
** call forms several sums over the same priced flows (the average lives,
** the price or the solve of the yield, the duration, the convexity), and a
** solve forms the present value again at every trial yield; each would
** walk the payment calendar and form every element's calendar fraction
** anew, and the duration and convexity at the price's yield would form the
** same discount factors again. The cache keeps, per calendar:
**   - each element's payment date and day-count method;
**   - each element's fraction of a year from the last start date asked;
**   - each element's discount factor at the last rate asked, and at the
**     two ends of the bracket a solve of the yield starts from;
**   - within one call, the duration and convexity sums a pass at a flat
**     rate formed beside the present value (or the duration) at that
**     rate, each sum in its own accumulator with its own terms in order,
**     so the later call of either is given the very sum its own loop
**     would form.
** A calendar is found again only by every input that dates it (tranche,
** block, first payment, count, day count, business-day calendar and its
** method, forced methods, termination), and fractions and factors only by
** their own start date and rate, so a hit gives the same numbers bit for
** bit as the walk it replaces.
**
** It also keeps the tranche's flow block of the last statistics call (the
** utility MB that cmo_make_tranche_utilmb builds from the result store):
** its vectors, payment dates and scalars, found again by the tranche, the
** extraction's flags, shares and fraction, the periods it spans and the
** store it read.
**
** What is kept lasts while the deal's results stand: every write of a
** tranche-period record and every public call other than the statistics
** mark it stale (cm_stats_cache_results_changed), so a new run, an
** override, a new settlement or any other change through the interface
** drops it all at the next statistics call. The sums read the calendars
** only while a statistics call has the cache open (cm_stats_cache_open ..
** cm_stats_cache_close); a nested statistics call closes it, and the outer
** call then walks the calendar again.
**
** Ownership: the deal's cmo_stats_cachep, made on the first open and freed
** by cm_free_stats_state.
*/
#ifndef RESULTS_CMOSTATS_CACHE_H
#define RESULTS_CMOSTATS_CACHE_H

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

/* The discount factors exp(freq ln r t) of elements 0 .. n at (freq, lnr). */
struct CMOSTATS_FACTORS {
    bool e_have = false;
    int e_freq = 0;
    double e_lnr = 0;
    std::vector<double> e_v;
};

/* The factors a calendar keeps: those at the last rate asked, and those at
** the two ends of the bracket a solve of the yield starts from (asked on
** every solve). */
enum { CMOSTATS_FACTORS_LAST = 0, CMOSTATS_FACTORS_BOUND = 1, CMOSTATS_NFACTORS = 3 };

/* One calendar: dates and methods of elements 1 .. n (entry 0 unused),
** the fractions from t_from, the factors at up to three rates. */
struct CMOSTATS_CAL {
    bool cal_used = false;
    CMOSTATS_CAL_KEY cal_key{};
    bool cal_term = false;
    std::vector<int64_t> cal_pay;
    std::vector<signed char> cal_method;
    bool cal_have_t = false;
    int64_t cal_t_from = 0;
    std::vector<double> cal_t;
    CMOSTATS_FACTORS cal_e[CMOSTATS_NFACTORS];
    void drop_factors()
    {
        for (CMOSTATS_FACTORS &e : cal_e) e.e_have = false;
    }
};

/* Two calendars: the average lives count on their own (30/360 without
** business-day moves), the other sums on the flows' calendar. */
enum { CMOSTATS_CACHE_NCAL = 2 };

/* What one extraction of a tranche's flows read and how. */
struct CMOSTATS_FLOWS_KEY {
    int t, flags;
    double frac, pshare, ishare, bshare;
    int per0, last, nper, shift;
    const void *storep;   /* the scenario's result store read */
    int scenario;
    int dskio_mode, single_tranche;
    int run_first_period, dskio_last_coup, forecast_nper, basis_type;
    int forced_dc, forced_bd; /* the handle's forced statistics methods */
    int64_t settle_date;
    bool operator==(const CMOSTATS_FLOWS_KEY &o) const;
};

/* The flow block of the last extraction: elements 0 .. span of the
** principal, interest, cash flow, balance and payment-date vectors (and of
** the deal's surplus when the extraction filled it), the notional and
** basis vectors where the extraction wrote them (n elements), the record
** it left in the deal's tranche record and the block's scalars. */
struct CMOSTATS_FLOWS {
    bool fl_used = false;
    CMOSTATS_FLOWS_KEY fl_key{};
    int fl_span = 0;
    std::vector<double> fl_prin, fl_int, fl_cf, fl_bal;
    std::vector<int64_t> fl_paydate;
    int fl_n = 0;
    bool fl_have_notional = false, fl_have_basis = false;
    std::vector<double> fl_notional, fl_basis;
    bool fl_have_surplus = false;
    std::vector<double> fl_surplus; /* the host-facing surplus elements, when the extraction filled them */
    std::vector<double> fl_rec;
    int fl_utilmb_start = 0, fl_utilmb_length = 0, fl_utilmb_first_period = 0;
    int fl_freq = 0, fl_delay_days = 0;
    double fl_balance = 0, fl_factor = 0;
};

/* The duration and convexity sums a pass formed beside another sum at a
** flat rate, for the calls that ask for them next: found again by the
** calendar, its start, the rate, the count, the flows and the cut-off. */
struct CMOSTATS_RISK {
    bool rk_have = false;
    const CMOSTATS_CAL *rk_calp = nullptr;
    int64_t rk_from = 0;
    int rk_freq = 0, rk_n = 0;
    double rk_lnr = 0, rk_cut = 0;
    const double *rk_vcf = nullptr;
    double rk_durn = 0, rk_convx = 0;
};

/* The present value a solve of the yield asked for at its trial rate,
** with the time moments of its terms (stats_kernel::slope_pass_of): found
** by the rate it was formed at. */
struct CMOSTATS_SLOPES {
    bool sl_have = false;
    int sl_freq = 0;
    double sl_lnr = 0;
    double sl_pv = 0, sl_s1 = 0, sl_s2 = 0;
    bool sl_monotone = false; /* every flow and fraction at least zero */
};

struct CMOSTATS_CACHE {
    bool sc_open = false;
    bool sc_stale = false; /* the results changed since anything was kept */
    int sc_next = 0; /* the entry the next new calendar replaces */
    /* The rates (yields) at the ends of the bracket of the solve under way. */
    bool sc_have_bounds = false;
    double sc_bound_x[2] = {0, 0};
    CMOSTATS_CAL sc_cal[CMOSTATS_CACHE_NCAL];
    CMOSTATS_FLOWS sc_flows;
    /* A price from a yield is under way: its present value is followed
    ** by the duration and convexity at the same yield. */
    bool sc_risk_next = false;
    CMOSTATS_RISK sc_risk; /* dropped when the call opens or closes */
    /* A solve of the yield steps on the moments of its present values. */
    bool sc_slopes_next = false;
    CMOSTATS_SLOPES sc_slopes; /* dropped when the call opens or closes */
};

/* The calendar of key inside an open call, NULL when the cache is closed.
** A calendar not kept yet is given cleared (cal_used false): the caller
** fills it and sets cal_used once every entry is written. */
CMOSTATS_CAL *cm_stats_cache_calendar(CMO *cmop, const CMOSTATS_CAL_KEY &key);

/* A solve of the yield inside an open call starts from the bracket
** [lo, hi]: the factors at its two ends are kept apart from those at the
** last rate. */
void cm_stats_cache_solver_bounds(CMO *cmop, double lo, double hi);

/* While on, a present value at a flat rate inside an open call forms the
** duration and convexity sums at its rate in the same pass, for the calls
** that follow (cmo__price's price from a yield). Returns the setting it
** replaces. */
bool cm_stats_cache_risk_next(CMO *cmop, bool on);

/* While on, a present value at a positive flat rate over kept fractions
** inside an open call, without the host's factor slot, forms the moments
** of its terms in its pass and keeps them (sc_slopes), for a solve of the
** yield that steps on them; the value itself is the same. Turning it on
** drops the moments kept. Returns the setting it replaces. */
bool cm_stats_cache_slopes_next(CMO *cmop, bool on);

/* The moments kept by the last present value formed with them at
** (freq, lnr), or NULL. */
const CMOSTATS_SLOPES *cm_stats_cache_slopes_at(CMO *cmop, int freq, double lnr);

/* The kept flow block of the deal (made on first use), its content
** dropped when the results have changed since it was kept. */
CMOSTATS_FLOWS *cm_stats_cache_flows(CMO *cmop);

#endif
