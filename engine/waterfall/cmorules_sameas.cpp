/*
** PAY SAMEAS: a single-block tranche of the deal pays exactly what a
** tranche of a child deal pays in the same period. The child is run as far
** as the period (once per period, however many SAMEAS parts name it), the
** child tranche's stored record of the period is copied into the paying
** block, kept whole as the tranche's record of the period, and the payment
** leaves the collection account.
**
** In threaded runs the child's run and the read of its work record happen
** under the child's own lock; the lock is taken before anything of the
** deal tree's, so a SAMEAS payment never waits for the tree lock while it
** holds a child.
*/
#include <cmath>
#include <cstring>
#include <string>

#include "engine/accounting/cmoacct_period.h"
#include "engine/runtime/cmohost_hooks.h"
#include "engine/cfrun/cmoi_childrun.h"
#include "engine/clock/cmoclock_child.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmodealref.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/records/tranches/cmotranche_store.h"
#include "engine/runtime/cmodskio_rec.h"
#include "engine/rules/cmopayrule.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmoutil.h"
#include "engine/waterfall/cmorules.h"
#include "engine/waterfall/cmorules_run.h"
#include "sys/commutil_thlock.h"

namespace {

enum {
    R_PRINCIPAL = 0, R_INTEREST = 1, R_CASHFLOW = 2, R_BALANCE = 3, R_OPTIMALINTEREST = 5, R_WRITEDOWN = 6,
    R_INTSHORTPAIDBACK = 7, R_INTSHORTACCUM = 9, R_PREPAYPENALTY = 10, R_WRITEDOWNACCUM = 18, R_INTSHORTLOST = 19,
    R_PRINCSHORTPAIDBACK = 33, R_UNREALIZED_WRITEDOWNACCUM = 87, R_IMPLIED_WRITEDOWN = 88
};

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

const char *dealname(const CMO *cmop) { return cmop && cmop->cmo_dealname ? cmop->cmo_dealname : ""; }

bool is_keyword(const PAY_RULE_ARG *ap) { return ap->prap_code >= PRAP_ARGKEY_BASE && ap->prap_code < PRAP_ARGKEY_BASE + 100; }

/* The part's three arguments: the paying tranche, the child tranche and
** the asset (the keywords BY and OF between them are passed over). */
struct SameasArgs {
    PAY_RULE_ARG *payer = nullptr, *source = nullptr, *asset = nullptr;
};

SameasArgs sameas_args(PAY_RULE_PART *partp)
{
    SameasArgs a;
    PAY_RULE_ARG *ap = partp->prp_nsegs > 0 && partp->prp_segs ? partp->prp_segs[0] : nullptr;
    a.payer = ap;
    for (ap = ap ? ap->prap_next : nullptr; ap; ap = ap->prap_next) {
        if (is_keyword(ap)) continue;
        if (!a.source) a.source = ap;
        else if (!a.asset) a.asset = ap;
    }
    return a;
}

/* The child's run up to child period cper. */
void run_child(CMO *cmop, CMO *childp, int child_trno, int cper)
{
    /* Time series: no payment-to-payment collateral function, or the
    ** engine's own conversion of a time-series run. */
    const void *fcn = cmop->cmo_pmt_to_pmt_prepay_fcn;
    const bool time_series = !fcn || cm_is_conv2pmt_prepay_fcn(fcn);
    if (!time_series) {
        cm_run_pmt_to_pmt_child_cf(childp, cper);
        return;
    }
    const int last = childp->cmo_child_last_run_per;
    if (cper > last && (last < childp->cmo_run_last_period || childp->cmo_run_last_period <= 0)) {
        const TRANCHE *ctrp = child_trno >= 0 && child_trno <= childp->cmo_ntranches && childp->cmo_vtranches
                                  ? childp->cmo_vtranches[child_trno]
                                  : nullptr;
        cm_run_timeseries_child_cf(cmop, childp, ctrp ? ctrp->t_name : "");
    }
}

/* The first collateral period's interest of the block against the child's
** optimal interest; a graded check at the extended level. */
void check_first_interest(CMO *cmop, CMO *childp, BLOCK *bp, int child_trno, const double *r)
{
    CMOERR *errp = cm_cmoerrp(cmop);
    if (!errp || errp->cmoerr_errchk_level <= 11) return;
    if (cmop->cmo_collatper != 1 || std::fabs(bp->pb_intdue - r[R_OPTIMALINTEREST]) <= 1.0) return;
    if (childp->cmo_latest_cdu_date != cmop->cmo_latest_cdu_date || cmop->cmo_clamp_floaters ||
        !cmop->cmo_accept_extended_index_list)
        return;
    const TRANCHE *ctrp = child_trno >= 0 && child_trno <= childp->cmo_ntranches && childp->cmo_vtranches
                              ? childp->cmo_vtranches[child_trno]
                              : nullptr;
    CMOENV *envp = cm_cmoenvp(cmop);
    const unsigned char quiet = envp ? envp->cmoenv_quiet : 0;
    errp->cmoerr_bracket_count++;
    if (envp) envp->cmoenv_quiet = 1;
    const std::string msg = cmopars_fmt(
        "For deal %.200s first period interest calculation (%.2f) for PAY SAMEAS %s is not the same as for \"%s\" "
        "OF \"%s\" (%.2f) - check subnames, idx ref, AT rates and business day conventions",
        dealname(cmop), bp->pb_intdue, dbgname_from_blockno(cmop, bp->pb_blockno),
        ctrp ? cm_longname(ctrp->t_name) : "", dealname(childp), r[R_OPTIMALINTEREST]);
    cm_run_trapped(
        cmop, [&] { cm_errdie(cmop, CM_ERRLEVEL_EXTENDED, nullptr, msg.c_str(), "", ""); },
        [&] {
            errp->cmoerr_bracket_count--;
            if (envp) envp->cmoenv_quiet = quiet;
        });
    errp->cmoerr_bracket_count--;
    if (envp) envp->cmoenv_quiet = quiet;
}

/* The child tranche's record into the paying block. */
void copy_into_block(CMO *cmop, BLOCK *bp, const double *r)
{
    bp->pb_int_paid = r[R_INTEREST];
    bp->pb_prin_paid = r[R_PRINCIPAL];
    bp->pb_balance = r[R_BALANCE];
    bp->pb_int_topay = r[R_OPTIMALINTEREST] - r[R_INTEREST];
    bp->pb_intshort_paid = bp->pb_intshort_payback = r[R_INTSHORTPAIDBACK];
    if (!bp->pb_has_cur_nsints) cm_set_pb_has_cur_nsints(cmop, bp);
    bp->pb_cur_nsints[0] = bp->pb_nsints_total = r[R_INTSHORTLOST];
    bp->pb_writedown = bp->pb_princ_loss = r[R_WRITEDOWN];
    bp->pb_writeup = bp->pb_accum_shortfall[SF_PRINCIPAL_LOSS] = r[R_WRITEDOWNACCUM];
    bp->pb_prepaypen_paid = r[R_PREPAYPENALTY];
    bp->pb_accum_shortfall[SF_INTEREST] = r[R_INTSHORTACCUM];
    bp->pb_auw = r[R_UNREALIZED_WRITEDOWNACCUM];
    bp->pb_period_wd_total = r[R_IMPLIED_WRITEDOWN];
    bp->pb_princshort_payback = r[R_PRINCSHORTPAIDBACK];
    bp->pb_coupon_paid = 1;
}

void trace_payment(CMO *cmop, double amount, int blockno)
{
    if (!cm_payrule_tracing(cmop)) return;
    cm_dbg_printf(cmop, "PAY SAMEAS: paid $%.2f to block %d\n", amount, blockno);
}

} // namespace

double sameas_pay(CMO *cmop, PAY_RULE_PART *partp, int from_thread)
{
    const SameasArgs a = sameas_args(partp);
    auto *trp = a.payer ? static_cast<TRANCHE *>(a.payer->prap_item) : nullptr;
    const int blockno = trp && trp->t_block_list ? trp->t_block_list->trblk_blockno : 0;
    BLOCK *bp = blockno >= 1 && blockno <= cmop->cmo_nblocks ? cmo_blockno_p(cmop, blockno) : nullptr;
    if (!bp) fatal(cmop, cmopars_fmt("Bad block# %d ", blockno));
    const int child_trno = a.source ? a.source->prap_code : 0;
    auto *refp = a.asset ? static_cast<DEALREF *>(a.asset->prap_item) : nullptr;
    if (!refp) return 0;
    CMO *childp = refp->dr_child;
    if (!childp) {
        const CMO *topp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
        if (topp->cmo_alterusep && topp->cmo_alterusep->altu_override_asset_parse_fcn)
            fatal(cmop, cmopars_fmt("For deal %.200s asset %s is not parsed and override asset cashfows is not "
                                    "allowed. Should not be skipped by altu_override_asset_parse_fcn() ",
                                    dealname(cmop), refp->dr_dealname ? refp->dr_dealname : ""));
        fatal(cmop, cmopars_fmt("For deal %.200s INTERNAL ERROR with \"pay: SAMEAS (%s)\" ", dealname(cmop),
                                refp->dr_dealname ? refp->dr_dealname : ""));
    }
    /* A tranche paid down in this period or an earlier one is paid nothing more. */
    if (trp->t_paiddown_per >= 1 && trp->t_paiddown_per <= cmop->cmo_curper) return 0;
    if (!from_thread && cmop->cmo_thread_envp && cmop->cmo_thread_ctrlp && cmop->cmo_thread_ctrlp->cmoth_ctrl_active) {
        cm_thread_sameas_pay(cmop, partp, childp);
        return 0;
    }
    const int cper = cmop->cmo_curper + cmo_diff_curper_to_child(cmop, childp);
    if (cmop->cmo_closing_sched_case_12 && cmop->cmo_running_parse_time_cf <= 0) {
        const int64_t d = cm_deal_paydate_to_cdu_date(childp, cm_curper_to_deal_paydate(childp, cper));
        if (d > childp->cmo_latest_cdu_date)
            fatal(cmop, cmopars_fmt("%ld CDU for Deal %.200s not found", (long)d, dealname(childp)));
    }
    run_child(cmop, childp, child_trno, cper);
    cm_read_tranche_extended(childp, child_trno, cper, 0, 1.0);
    const double *r = childp->cmo_dskiot;
    check_first_interest(cmop, childp, bp, child_trno, r);
    copy_into_block(cmop, bp, r);
    if (bp->pb_first_princ_pmt_date == 99999999 && bp->pb_prin_paid > 0.05)
        bp->pb_first_princ_pmt_date = cmop->cmo_curdate;
    if (!trp->t_sameas_rec) {
        trp->t_sameas_rec = static_cast<double *>(
            norvasys_sizemalloc_exact((int64_t)sizeof(double) * DSKIOT_NFIELDS, &cmop->cmo_sys, nullptr));
        if (!trp->t_sameas_rec) fatal(cmop, NORVA_OUT_OF_MEMORY_MSG);
    }
    memcpy(trp->t_sameas_rec, r, sizeof(double) * DSKIOT_NFIELDS);
    const double amount = cmop->cmo_rules_pay_coupons ? r[R_CASHFLOW] : r[R_PRINCIPAL];
    cmop->cmo_collection_acct -= amount;
    /* Under the child's lock nothing is traced: the trace goes out through
    ** the host's output under the hook lock, once the child is let go, so
    ** that the child is held no longer than its run and its record need. */
    if (!from_thread) trace_payment(cmop, amount, bp->pb_blockno);
    return amount;
}

void cm_thread_sameas_pay(CMO *cmop, PAY_RULE_PART *partp, CMO *childp)
{
    /* A failure of another thread is this thread's too. */
    cm_thread_reraise_first_failure(cmop);
    THLOCK *lockp = &childp->cmo_thlock;
    cm_thread_get_thlock(lockp, 1, pthread_self());
    double amount = 0;
    cm_run_trapped(
        cmop, [&] { amount = sameas_pay(cmop, partp, 1); }, [&] { NORVA_RELEASE_THLOCK_QA(cmop, lockp); });
    NORVA_RELEASE_THLOCK_QA(cmop, lockp);
    const SameasArgs a = sameas_args(partp);
    const auto *trp = a.payer ? static_cast<const TRANCHE *>(a.payer->prap_item) : nullptr;
    if (trp && trp->t_block_list && !(trp->t_paiddown_per >= 1 && trp->t_paiddown_per <= cmop->cmo_curper))
        trace_payment(cmop, amount, trp->t_block_list->trblk_blockno);
}

void cm_free_sameas_records(CMO *cmop)
{
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next) {
        if (!trp->t_sameas_rec) continue;
        norvasys_free(trp->t_sameas_rec, (int64_t)sizeof(double) * DSKIOT_NFIELDS, &cmop->cmo_sys, nullptr);
        trp->t_sameas_rec = nullptr;
    }
}
