/*
** Small services of the call interface: the currency record of a code or
** of a tranche, the dated values of a named deal schedule, a price written
** in ticks, and the conversions of yields between compounding frequencies
** and of prepayment rates between annual and per-period units.
**
** The currency records belong to the deal's environment and the schedule
** vectors to the deal; the host reads them and frees none. The price text
** lives in the handle's qelm_fmtprice_buf until the next qelm_fmtprice.
*/
#include <cstring>
#include <string>

#include "engine/reftab/cmocurrency.h"
#include "engine/workers/cmoisubs.h"
#include "engine/api/qelm.h"
#include "engine/api/qelm_wrapper.h"
#include "engine/calc/cmbs.h"
#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmolists_min.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "sys/cmodates.h"
#include "sys/commutil_str.h"

/* ---- Currencies ---- */

CURRENCY *cm_tranche_get_currency(CMO *cmop, int trancheno)
{
    /* A bad number raises "Bad tranche# %d "; at a negative error-checking
    ** level the raise comes back and no record is found: no currency. */
    TRANCHE *trp = cmo_trancheno_p(cmop, trancheno);
    if (!trp) return nullptr;
    return trp->t_currency ? trp->t_currency : cmop->cmo_deal_currencyp;
}

CURRENCY *qelm_get_currency(QELM *qelmp, const char *code)
{
    return qelm_blind_call(qelmp, "QELM_GET_CURRENCY", "qelm_get_currency", (CURRENCY *)nullptr,
                           [&](CMO *cmop) -> CURRENCY * {
                               if (!code) return nullptr;
                               std::string copy(code);
                               truncstr(copy.data());
                               copy.resize(strlen(copy.c_str()));
                               upcasestr(copy.data());
                               return cmo_get_currency(cmop, nullptr, copy.c_str(), 1, 1);
                           });
}

/* ---- Schedules ---- */

int cmoi_get_sched(CMO *cmop, const char *name, int *codep, long **datesp, double **valsp)
{
    const int n = get_sched_int_choice(cmop, name);
    if (n < 1) return 0;
    SCHED *sp = cmo_schedno_p(cmop, n);
    if (!sp) return 0;
    if (codep) *codep = sp->sched_ruletype;
    if (datesp) *datesp = sp->sched_vdates;
    if (valsp) *valsp = sp->sched_vvals;
    return sp->sched_nvals;
}

int qelm_get_schedule(QELM *qelmp, const char *name, int *codep, long **datesp, double **valsp)
{
    using Slot = void (*)(QELM *, const char *, int *, long **, double **, int *);
    return qelm_outsourced_call<Slot>(qelmp, "QELM_GET_SCHEDULE", "qelm_get_schedule", -1, OUTSRC_QELM_GET_SCHEDULE,
                                      [&](Slot fn) {
                                          int r = -1;
                                          fn(qelmp, name, codep, datesp, valsp, &r);
                                          return r;
                                      },
                                      [&](CMO *cmop) { return cmoi_get_sched(cmop, name, codep, datesp, valsp); });
}

/* ---- Prices in ticks ---- */

char *qelm_fmtprice(QELM *qelmp, int denominator, double price)
{
    return qelm_blind_call(qelmp, "QELM_FMTPRICE", "qelm_fmtprice", (char *)nullptr, [&](CMO *cmop) -> char * {
        /* A denominator of 0 has no tick unit. */
        if (denominator == 0) {
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "qelm_fmtprice: denominator is 0", "", "");
            return nullptr;
        }
        return price_format(denominator, qelmp->qelm_fmtprice_buf, price);
    });
}

/* ---- Unit conversions ---- */

double qelm_convert_yield_units(int direction, int freq_a, int freq_b, double yield)
{
    return cmbs__eqyield(direction, freq_a, freq_b, yield);
}

double qelm_convert_prepay_units(int direction, int n, double rate) { return cmbs__eqcpr(direction, n, rate); }
