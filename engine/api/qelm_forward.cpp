/*
** Forward settlement: the statistics of a finished run moved to a later
** settlement date. The deal's settlement clock is reset to the new date
** (never before the date the deal was loaded with) and the handle's
** tranche information refreshed, so that the next qelm_stats prices the
** tranche as bought on that date. For the statistics-parameter tranche the
** move selects one of the forward records of the statistics parameters.
*/
#include <cstdio>
#include <cstring>

#include "engine/api/qelm_analytics.h"
#include "engine/api/qelm_handle.h"
#include "engine/api/qelm_wrapper.h"
#include "engine/calc/cmobd.h"
#include "engine/results/cmostats.h"
#include "engine/clock/cmosettle.h"
#include "engine/recording/qelmisr.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_mem.h"
#include "sys/compdate.h"

namespace {

void fatal(CMO *cmop, const char *msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", ""); }

/* Whole months from date a to date b (days ignored). */
int months_between(int64_t a, int64_t b)
{
    return (int)((b / 10000 - a / 10000) * 12 + (b / 100 % 100 - a / 100 % 100));
}

/* The handle's copy of the deal's header and tranche information. */
void refresh_handle(QELM *qelmp, CMO *cmop)
{
    cmo_intranches(qelmp);
    cmo_intranches2(qelmp);
    cmo_intranches3(qelmp);
    const int first = qelmp->qelm_stats_trancheno >= 0 ? qelmp->qelm_stats_trancheno : 0;
    const int last = qelmp->qelm_stats_trancheno >= 0 ? qelmp->qelm_stats_trancheno : cmop->cmo_ntranches;
    for (int t = first; t <= last && t <= cmop->cmo_ntranches; t++) {
        cmo_itninfo(qelmp, t);
        cmo_itninfo2(qelmp, t);
        cmo_itninfo3(qelmp, t);
    }
}

int statsparam_move(QELM *qelmp, CMO *cmop, int64_t date)
{
    if (!qelmp->qelmt_statsparam) fatal(cmop, "QELM_FORWARD_SETTLE_DATE: STATSPARAM not setup");
    STATSPARAM *head = cmop->cmo_statsparamp ? cmop->cmo_statsparamp : qelmp->qelmt_statsparam;
    STATSPARAM *found = nullptr;
    for (STATSPARAM *sp = head; sp; sp = sp->sp_next)
        if (sp->sp_orig_settle_date == date) {
            found = sp;
            break;
        }
    if (!found) {
        char msg[128];
        snprintf(msg, sizeof msg, "QELM_FORWARD_SETTLE_DATE: STATSPARAM for fwd date %ld is not setup", (long)date);
        fatal(cmop, msg);
    }
    const STATSPARAM *cur = head->sp_cur_fwdp ? head->sp_cur_fwdp : head;
    const int moved = months_between(cur->sp_settle_date, date);
    head->sp_cur_fwdp = found == head ? nullptr : found;
    return moved;
}

int forward_body(QELM *qelmp, CMO *cmop, int trancheno, long date, int arg)
{
    if (qelmp->qelm_parent_qelmp)
        fatal(cmop, "QELM_FORWARD_SETTLE_DATE: attempt to use \"rump\" qelm;  may only use topmost deal qelm.");
    /* The move is recorded with its four arguments, so that a playback
    ** prices its statistics at the same settlement. */
    isr_record_call(qelmp, ISR_KIND_CALL, ISR_STEP_FORWARD_SETTLE_DATE, (void *)qelmp, trancheno, (int)date, arg);
    int moved = 0;
    if (trancheno == QELM_TRANCHE_STATSPARAM) {
        moved = statsparam_move(qelmp, cmop, date);
    } else {
        const int before = cmop->cmo_settle_curper;
        const int after = cmo_forward_settle_date(cmop, date);
        refresh_handle(qelmp, cmop);
        moved = before - after;
    }
    isr_record_end(qelmp, ISR_KIND_END_CALL, ISR_STEP_FORWARD_SETTLE_DATE);
    return moved;
}

} // namespace

int cmo_forward_settle_date(CMO *cmop, int64_t date)
{
    const int64_t S = date > cmop->cmo_deal_settle_date ? date : cmop->cmo_deal_settle_date;
    if (S >= cmop->cmo_load_settle_date) {
        cmop->cmo_settle_date = S;
        cm_reset_settle_info(cmop);
        if (cmop->cmo_deal_kind == 6) cmop->cmo_bond_settle_date = S;
        if (cmop->cmo_deal_kind == 6 && cmop->cmo_bondp) {
            /* The bond's flows are generated again from the new settlement
            ** at its full face; the price of that pricing is not used. */
            BOND *bp = cmop->cmo_bondp;
            bp->bd_cf_mode = 1;
            bp->bd_n_cf = 0;
            bp->bd_settle.bddate_year = (int32_t)(S / 10000);
            bp->bd_settle.bddate_month = (int32_t)(S / 100 % 100);
            bp->bd_settle.bddate_day = (int32_t)(S % 100);
            if (bp->bd_face != 0) bp->bd_redval *= bp->bd_orig_face / bp->bd_face;
            bp->bd_face = bp->bd_orig_face;
            const double y = (bp->bd_v_cpn && bp->bd_n_cpn > 0 ? bp->bd_v_cpn[0] : 0.0) + 2.0;
            (void)bond__price(bp, y);
            bp->bd_cf_mode = 0;
        }
    }
    return cmop->cmo_settle_curper;
}

int qelm_forward_settle_date(QELM *qelmp, int trancheno, long date, int arg)
{
    using Slot = void (*)(QELM *, int, long, int, int *);
    return qelm_outsourced_call<Slot>(
        qelmp, "QELM_FORWARD_SETTLE_DATE", "qelm_forward_settle_date", 0, OUTSRC_QELM_FORWARD_SETTLE_DATE,
        [&](Slot fn) {
            int r = 0;
            fn(qelmp, trancheno, date, arg, &r);
            return r;
        },
        [&](CMO *cmop) { return forward_body(qelmp, cmop, trancheno, date, arg); });
}

void qelm_forward_cashflows(QELM *qelmp, int trancheno, int months)
{
    qelm_standard_call(qelmp, "QELM_FORWARD_CASHFLOWS", "qelm_forward_cashflows", 0, [&](CMO *cmop) {
        if (qelmp->qelm_parent_qelmp)
            fatal(cmop, "QELM_FORWARD_CASHFLOWS: attempt to use \"rump\" qelm;  may only use topmost deal qelm.");
        qelm_forward_settle_date(qelmp, trancheno, (long)addmo_yyyymmdd(qelmp->qelm_deal_settle_date, months), 0);
        return 0;
    });
}
