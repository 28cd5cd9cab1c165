/*
** Period and date conversions of the interface: vector months and tranche
** months to pay dates and back, their text forms, and the conversions of
** qelm_date_convert between the deal clock's kinds of dates.
**
** Not built yet (each raises "<function>: <what>: not yet supported"):
** portfolio handles and their pseudo tranche -999, qelm_date_convert's
** modes 8 and above (accrual starts, child clocks, pool and loan dates),
** and the next pay date of a pool.
*/
#include <cstdio>

#include "engine/api/qelm.h"
#include "engine/api/qelm_wrapper.h"
#include "engine/clock/cmoclock.h"
#include "engine/load/cmoinfo.h"
#include "engine/load/cmorecords.h"
#include "engine/records/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "sys/cmodates.h"
#include "sys/compdate.h"

namespace {

// Converts between month numbers and yyyymmdd pay dates, for the deal as a whole and for single
// tranches, and turns the results into text. The two local helpers hold the month-to-date rule, so
// the numeric and the text entry points agree: month 0 and below give the handle's settle date,
// later months go to the deal clock. Most entry points pass two routes to the call wrapper, a slot
// function that answers through an out pointer and a local computation on the deal.
int64_t month2date(QELM *qelmp, CMO *cmop, int m) { return m <= 0 ? qelmp->qelm_deal_settle_date : cmo_coupdate(cmop, m); }

int64_t tr_month2date(QELM *qelmp, CMO *cmop, int t, int m)
{
    // Tested before the portfolio check, so tranche -999 with month 0 or below still gets the
    // settle date; it raises only from month 1 on.
    if (m <= 0) return qelmp->qelm_deal_settle_date;
    if (t == -999) cm_not_yet_supported(cmop, "qelm_tr_month2date", "portfolio tranches");
    return cm_tr_coupdate(cmop, t, m, 0);
}

} // namespace

long qelm_month2date(QELM *qelmp, int m)
{
    using Slot = void (*)(QELM *, int, long *);
    // Both routes must yield the same type, hence the int64_t casts; r starts at 0, so a slot that
    // writes nothing reads as date 0.
    return (long)qelm_outsourced_call<Slot>(qelmp, "QELM_MONTH2DATE", "qelm_month2date", (int64_t)0,
                                            OUTSRC_QELM_MONTH2DATE, [&](Slot fn) { long r = 0; fn(qelmp, m, &r); return (int64_t)r; },
                                            [&](CMO *cmop) { return month2date(qelmp, cmop, m); });
}

int qelm_date2month(QELM *qelmp, long date)
{
    using Slot = void (*)(QELM *, long, int *);
    return qelm_outsourced_call<Slot>(qelmp, "QELM_DATE2MONTH", "qelm_date2month", 0, OUTSRC_QELM_DATE2MONTH,
                                      [&](Slot fn) { int r = 0; fn(qelmp, date, &r); return r; }, [&](CMO *cmop) {
        // Counts months from the anchor date, then shifts by the deal's starting period: a
        // difference of 3 with a starting period of 2 gives 3 + 1 - 2 = 2. The result is not
        // clamped, so early dates can give 0 or a negative month.
        return modiff_yyyymmdd(date, cmop->cmo_curper_anchor_date) + 1 - cmo_date0_curper(cmop);
    });
}

char *qelm_fmtdate(QELM *qelmp, int m, int format)
{
    return qelm_standard_call(qelmp, "QELM_FMTDATE", "qelm_fmtdate", (char *)nullptr, [&](CMO *cmop) {
        // The text goes into the handle's one date buffer, which qelm_tr_fmtdate also uses; a
        // later call of either on the same handle overwrites it, so copy the text to keep it.
        return fmt_yyyymmdd(qelmp->qelm_fmtdate_buf, month2date(qelmp, cmop, m), format);
    });
}

long qelm_tr_month2date(QELM *qelmp, int trancheno, int m)
{
    using Slot = void (*)(QELM *, int, int, long *);
    return (long)qelm_outsourced_call<Slot>(
        qelmp, "QELM_TR_MONTH2DATE", "qelm_tr_month2date", (int64_t)0, OUTSRC_QELM_TR_MONTH2DATE,
        [&](Slot fn) { long r = 0; fn(qelmp, trancheno, m, &r); return (int64_t)r; },
        [&](CMO *cmop) { return tr_month2date(qelmp, cmop, trancheno, m); });
}

int qelm_tr_date2month(QELM *qelmp, int trancheno, long date)
{
    using Slot = void (*)(QELM *, int, long, int *);
    return qelm_outsourced_call<Slot>(qelmp, "QELM_TR_DATE2MONTH", "qelm_tr_date2month", 0, OUTSRC_QELM_TR_DATE2MONTH,
                                      [&](Slot fn) { int r = 0; fn(qelmp, trancheno, date, &r); return r; }, [&](CMO *cmop) {
        TRANCHE *trp = cmo_trancheno_p(cmop, trancheno);
        // An unknown tranche answers 0, which a caller cannot tell from a date one period before
        // the entitled one.
        if (!trp) return 0;
        // The tranche's entitled period counts as month 1: period 10 with an entitled period of 3
        // gives 10 + 1 - 3 = 8.
        return cm_clock_paydate_to_curper(cmop, date) + 1 - trp->t_entitled_per;
    });
}

char *qelm_tr_fmtdate(QELM *qelmp, int trancheno, int m, int format)
{
    using Slot = void (*)(QELM *, int, int, int, char **);
    return qelm_outsourced_call<Slot>(qelmp, "QELM_TR_FMTDATE", "qelm_tr_fmtdate", (char *)nullptr, OUTSRC_QELM_TR_FMTDATE,
                                      [&](Slot fn) { char *r = nullptr; fn(qelmp, trancheno, m, format, &r); return r; },
                                      [&](CMO *cmop) {
        return fmt_yyyymmdd(qelmp->qelm_fmtdate_buf, tr_month2date(qelmp, cmop, trancheno, m), format);
    });
}

// What value and the result mean depends on mode: 5 and 7 return a period, 6 takes one, and the
// others map date to date. arg3 and arg4 reach only the slot function; the local modes ignore
// them.
long qelm_date_convert(QELM *qelmp, int mode, long value, void *arg3, void *arg4)
{
    using Slot = void (*)(QELM *, int, long, void *, void *, long *);
    return (long)qelm_outsourced_call<Slot>(qelmp, "QELM_DATE_CONVERT", "qelm_date_convert", (int64_t)0,
                                    OUTSRC_QELM_DATE_CONVERT,
                                    [&](Slot fn) { long r = 0; fn(qelmp, mode, value, arg3, arg4, &r); return (int64_t)r; },
                                    [&](CMO *cmop) -> int64_t {
                                        switch (mode) {
                                        case 0: return cm_next_deal_paydate(cmop, value);
                                        case 1: return cm_clock_paydate_to_cdu_date(cmop, value);
                                        case 2: return cm_clock_cdu_date_to_paydate(cmop, value);
                                        case 3: return cm_clock_coll_paydate_to_cdu_date(cmop, value);
                                        case 4: return cm_clock_cdu_date_to_coll_paydate(cmop, value);
                                        case 5: return cm_clock_paydate_to_curper(cmop, value);
                                        case 6: return cm_clock_curper_to_paydate(cmop, (int)value);
                                        case 7: return cm_clock_cdu_date_to_curper(cmop, value);
                                        // Negative modes land here too. The branch returns no
                                        // value, so it relies on the call below raising.
                                        default: {
                                            char what[48];
                                            snprintf(what, sizeof what, "mode %d", mode);
                                            cm_not_yet_supported(cmop, "qelm_date_convert", what);
                                        }
                                        }
                                    });
}
