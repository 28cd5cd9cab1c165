/*
** Period and date conversions of the interface: vector months and tranche
** months to pay dates and back, their text forms, and the conversions of
** qelm_date_convert between the deal clock's kinds of dates.
**
** qelm_date_convert's modes: the deal clock's conversions (0 .. 7), the
** accrual start of a block pay date (8), another deal's pay date in this
** deal's clock (9), pool and loan dates (10 .. 23, 25, 26, 31), valid
** dates (24), tranche pay dates (27, 28), determination dates (29, 30) and
** payment-rule periods (32, 33). Also the next pay date of a pool.
**
** The pseudo tranche -999 is a portfolio's: its months fall on the
** settlement date plus the days to the first pay date, stepped by months
** and adjusted on the statistics calendar. A portfolio's handle sends its
** deal date calls (qelm_month2date, qelm_date2month, qelm_fmtdate), its
** tranche date calls (as tranche -999, all but qelm_tr_date2month) and
** qelm_date_convert to the handle whose clock it uses
** (qelm_portf_base_qelmp).
*/
#include <cstdio>

#include <cstring>
#include <string>

#include "engine/accounting/cmoacct_period.h"
#include "engine/query/cmoi_blockinfo.h"
#include "engine/cfrun/cmoi_talk.h"
#include "engine/api/qelm.h"
#include "engine/clock/cmoclock_child.h"
#include "engine/clock/cmosettle.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandate.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collatrun/cmocollat_run.h"
#include "engine/lang/cmopars.h"
#include "engine/reftab/cmodates_deal.h"
#include "engine/reftab/cmobdcenter.h"
#include "engine/api/qelm_wrapper.h"
#include "engine/clock/cmoclock.h"
#include "engine/load/cmoinfo.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/results/cmostats.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "sys/cmodates.h"
#include "sys/compdate.h"

namespace {

/* The tranche a host names, looked up on a copy: the lookup trims and
** upper-cases its text in place, and the host's text may be read-only or
** still in use. */
int host_tranche_no(CMO *cmop, const char *name)
{
    if (!name) return get_tranche_int_choice(cmop, nullptr);
    std::string copy(name);
    return get_tranche_int_choice(cmop, copy.data());
}

int64_t month2date(QELM *qelmp, CMO *cmop, int m) { return m <= 0 ? qelmp->qelm_deal_settle_date : cmo_coupdate(cmop, m); }

/* Month m of a portfolio's tranche: d0 = the settlement date plus the days to
** the first pay date (30/360, a day past the month's end moved to its last
** day), d1 = d0 plus m - 1 months, then the statistics calendar's business
** day and the payment rules' termination date. */
int64_t portf_month2date(QELM *qelmp, CMO *cmop, int m)
{
    int y = 0, mo = 0, dd = 0;
    const int64_t d0 = conv_to_valid_yyyymmdd(
        add_yyyymmdd_standard(qelmp->qelm_deal_settle_date, qelmp->qelm_stats_settle_to_pay_days, 0, 1, &y, &mo, &dd));
    const int64_t d1 = addmo_yyyymmdd_valid(d0, m - 1);
    int64_t d = d1;
    if (qelmp->qelm_stats_force_businessday_method > 0) {
        BUSINESSDAY rule{};
        rule.bday_method = (signed char)(qelmp->qelm_stats_force_businessday_method & 0xFF);
        rule.bday_ndays = 0;
        rule.bday_bdcp = cmo_conv_old_bd_centerno(cmop, qelmp->qelm_stats_force_business_center, 1);
        d = cmo_adjust_bday(cmop, d1, &rule, nullptr, nullptr, nullptr);
    }
    if (cmop->cmo_payrule_terminate_date && cmop->cmo_payrule_terminate_date < d)
        d = cmo_adjust_terminate_date(cmop, d, d1);
    return d;
}

int64_t tr_month2date(QELM *qelmp, CMO *cmop, int t, int m)
{
    if (m <= 0) return qelmp->qelm_deal_settle_date;
    if (t == QELM_TRANCHE_OVERRIDE) return portf_month2date(qelmp, cmop, m);
    return cm_tr_coupdate(cmop, t, m, 0);
}

/* A portfolio's handle works on the handle whose clock it uses. */
QELM *portf_redirect(QELM *qelmp, int *tranchenop)
{
    if (!qelmp || !qelmp->qelm_portf_base_qelmp) return qelmp;
    if (tranchenop) *tranchenop = QELM_TRANCHE_OVERRIDE;
    return qelmp->qelm_portf_base_qelmp;
}

[[noreturn]] void raise(CMO *cmop, const char *msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    cm_dead_errdie(msg);
}

/* The dates, months and periods these calls convert are far inside
** +-999,999,999 (the sentinel date 99999999 and its negative included): a
** value beyond is refused by name, never stepped into an overflow. */
constexpr long kMaxConvertValue = 999999999L;

void refuse_wild_value(CMO *cmop, const char *entry, long v)
{
    if (v >= -kMaxConvertValue && v <= kMaxConvertValue) return;
    char msg[120];
    snprintf(msg, sizeof msg, "%s: value %ld out of range", entry, v);
    raise(cmop, msg);
}

/* The first block of the tranche (or of the deal); NULL when a lookup by
** number found nothing at a negative error-checking level. */
BLOCK *first_block(CMO *cmop, const int *tranchenop)
{
    if (tranchenop) {
        TRANCHE *trp = cmo_trancheno_p(cmop, *tranchenop);
        if (!trp) return nullptr;
        if (trp->t_block_list) return cmo_blockno_p(cmop, trp->t_block_list->trblk_blockno);
    }
    return cmo_blockno_p(cmop, 1);
}

/* Mode 8: the start of the accrual period that ends on a block pay date,
** the pay date possibly moved by a business-day rule. */
int64_t accrual_start(CMO *cmop, int64_t v, const int *tranchenop)
{
    BLOCK *blkp = first_block(cmop, tranchenop);
    if (!blkp) return 0;
    const int pd = (signed char)blkp->pb_paydd;
    const int dd = (int)(v % 100);
    int64_t d = v;
    if (dd != pd) {
        d = v / 100 * 100 + pd;
        if (pd > 25 && dd <= 4) {
            d = addmo_yyyymmdd(d, -1); /* a late pay day pushed into the next month */
        } else if (pd <= 4 && dd > 25) {
            d = addmo_yyyymmdd(d, 1);
        } else if (dd < pd) {
            const int64_t q = addmo_yyyymmdd(d, -1);
            BlockStageScope stage(cmop, blkp, q);
            BUSINESSDAY *bdp = blkp->pb_cur_businessdayp;
            if (bdp && bdp->bday_method > 0 && v <= cmo_adjust_bday(cmop, q, bdp, nullptr, nullptr, nullptr)) d = q;
        }
    }
    return cm_blk_paydate_to_accr_start_date(cmop, blkp, d, 1, 1, 0);
}

/* Mode 9: the pay date in this deal of the period of another deal's pay date. */
int64_t parent_to_child(CMO *cmop, QELM *otherp, int64_t v)
{
    CMO *hp = qelm_wrapper_deal(otherp, "QELM_DATE_CONVERT");
    const int p = cm_clock_paydate_to_curper(hp, v);
    if (hp == cmop) return cm_clock_curper_to_paydate(cmop, p);
    CMO *np = nullptr;
    for (CMO *x = hp->cmo_where_is_matriarch ? hp->cmo_where_is_matriarch : hp; x; x = x->cmo_next_tree_cmop)
        if (x->cmo_dealname && cmop->cmo_dealname && strcmp(x->cmo_dealname, cmop->cmo_dealname) == 0) {
            np = x;
            break;
        }
    CMO *xp;
    if (cmop->cmo_parent_cmop) {
        if (!np) {
            char msg[600];
            snprintf(msg, sizeof msg,
                     "QELM_DATE_CONVERT: for QELMDATE_DEALPAYDATE_PARENT_TO_CHILD deal %.200s is not a child \"rump\" "
                     "qelm of the deal %.200s ",
                     cmop->cmo_dealname ? cmop->cmo_dealname : "", hp->cmo_dealname ? hp->cmo_dealname : "");
            raise(cmop, msg);
        }
        xp = cmop;
    } else {
        xp = np ? np : cmop;
    }
    return cm_clock_curper_to_paydate(cmop, p + cmo_diff_curper_to_child(hp, xp));
}

/* Mode 32: the first deal pay date after the date in a payment-rule period. */
int64_t next_payrule_paydate(CMO *cmop, int64_t v)
{
    int64_t d = cm_next_deal_paydate(cmop, v);
    int p = cm_clock_paydate_to_curper(cmop, d);
    for (int guard = 0; !cm_is_payrule_per(cmop, p, nullptr) && guard < 100000; guard++) {
        d = 0;
        p++;
    }
    return d ? d : cm_clock_curper_to_paydate(cmop, p);
}

/* The loan-date kind of modes 10 .. 23, in pairs. */
constexpr int kLoanKinds[7] = {LOANDATE_MATURITY, LOANDATE_AGE,     LOANDATE_ORIGTERM, LOANDATE_ISSUE,
                               LOANDATE_PREFUND,  LOANDATE_PAYRESET, LOANDATE_INTRESET};

POOL_INFO *need_pool(CMO *cmop, int mode, void *arg4)
{
    if (!arg4) {
        char msg[160];
        snprintf(msg, sizeof msg,
                 "QELM_DATE_CONVERT in mode %d requires pointer to POOL_INFO structure as a last parameter.", mode);
        raise(cmop, msg);
    }
    return static_cast<POOL_INFO *>(arg4);
}

int pool_pay_day(const POOL_INFO *pip)
{
    return pip->pi_loanattrp && pip->pi_loanattrp->loanattr_pay_day > 0 ? pip->pi_loanattrp->loanattr_pay_day : 1;
}

int64_t date_convert(QELM *qelmp, CMO *cmop, int mode, int64_t v, void *arg3, void *arg4)
{
    switch (mode) {
    case 0: return cm_next_deal_paydate(cmop, v);
    case 1: return cm_clock_paydate_to_cdu_date(cmop, v);
    case 2: return cm_clock_cdu_date_to_paydate(cmop, v);
    case 3: return cm_clock_coll_paydate_to_cdu_date(cmop, v);
    case 4: return cm_clock_cdu_date_to_coll_paydate(cmop, v);
    case 5: return cm_clock_paydate_to_curper(cmop, v);
    case 6: return cm_clock_curper_to_paydate(cmop, (int)v);
    case 7: return cm_clock_cdu_date_to_curper(cmop, v);
    case 8: return accrual_start(cmop, v, static_cast<const int *>(arg4));
    case 9: return parent_to_child(cmop, static_cast<QELM *>(arg3), v);
    case 24: return conv_to_valid_yyyymmdd(v);
    case 25: return cm_clock_coll_paydate_to_cdu_date(cmop, cmo_loandate_to_coll_paydate(cmop, v, (int)(v % 100)));
    case 26: {
        POOL_INFO *pip = need_pool(cmop, mode, arg4);
        return cm_coll_paydate_to_loandate(cmop, cm_clock_cdu_date_to_coll_paydate(cmop, v), pool_pay_day(pip));
    }
    case 27: {
        const char *name = static_cast<const char *>(arg4);
        const int t = host_tranche_no(cmop, name);
        if (t < 0) {
            char msg[300];
            snprintf(msg, sizeof msg, "QELM_DATE_CONVERT: incorrect tranche name \"%.200s\" ", name ? name : "");
            raise(cmop, msg);
        }
        if (v == -99999999) {
            BLOCK *blkp = first_block(cmop, &t);
            return blkp ? blkp->pb_settle_date : 0;
        }
        return cm_tr_coupdate(cmop, t, (int)v, 0);
    }
    case 28: {
        const int t = host_tranche_no(cmop, static_cast<const char *>(arg4));
        return qelm_tr_date2month(qelmp, t, (long)(int32_t)v);
    }
    case 29:
        return cm_coll_paydate_to_determdate(
            cmop, cm_clock_cdu_date_to_coll_paydate(cmop, cm_clock_paydate_to_cdu_date(cmop, v)));
    case 30: return cm_coll_paydate_to_determdate(cmop, v);
    case 31: {
        POOL_INFO *pip = need_pool(cmop, mode, arg4);
        const int64_t coll = cm_clock_cdu_date_to_coll_paydate(cmop, v);
        const int64_t d = cm_coll_paydate_to_bd_adj_pool_paydate(cmop, pip, coll);
        return d ? d : coll;
    }
    case 32: return next_payrule_paydate(cmop, v);
    case 33: return cm_is_payrule_per(cmop, (int)v, nullptr) ? 1 : 0;
    default:
        if (mode >= 10 && mode <= 23) {
            POOL_INFO *pip = need_pool(cmop, mode, arg4);
            const bool prefund = mode == 12 || mode == 13 || mode == 16 || mode == 17;
            return cm_loan_date_convert(cmop, pip, kLoanKinds[(mode - 10) / 2], v, mode % 2, prefund ? 1 : 0, 1,
                                        LOANDATE_RUN);
        }
        raise(cmop, "QELM_DATE_CONVERT: bad choice");
    }
}

} // namespace

long qelm_month2date(QELM *qelmp, int m)
{
    qelmp = portf_redirect(qelmp, nullptr);
    using Slot = void (*)(QELM *, int, long *);
    return (long)qelm_outsourced_call<Slot>(qelmp, "QELM_MONTH2DATE", "qelm_month2date", (int64_t)0,
                                            OUTSRC_QELM_MONTH2DATE, [&](Slot fn) { long r = 0; fn(qelmp, m, &r); return (int64_t)r; },
                                            [&](CMO *cmop) { return month2date(qelmp, cmop, m); });
}

int qelm_date2month(QELM *qelmp, long date)
{
    qelmp = portf_redirect(qelmp, nullptr);
    using Slot = void (*)(QELM *, long, int *);
    return qelm_outsourced_call<Slot>(qelmp, "QELM_DATE2MONTH", "qelm_date2month", 0, OUTSRC_QELM_DATE2MONTH,
                                      [&](Slot fn) { int r = 0; fn(qelmp, date, &r); return r; }, [&](CMO *cmop) {
        refuse_wild_value(cmop, "QELM_DATE2MONTH", date);
        return modiff_yyyymmdd(date, cmop->cmo_curper_anchor_date) + 1 - cmo_date0_curper(cmop);
    });
}

char *qelm_fmtdate(QELM *qelmp, int m, int format)
{
    qelmp = portf_redirect(qelmp, nullptr);
    /* Blind to outsourcing: the text is written on the handle's deal whatever
    ** the handle's switch says. */
    return qelm_blind_call(qelmp, "QELM_FMTDATE", "qelm_fmtdate", (char *)nullptr, [&](CMO *cmop) {
        return fmt_yyyymmdd(qelmp->qelm_fmtdate_buf, month2date(qelmp, cmop, m), format);
    });
}

long qelm_tr_month2date(QELM *qelmp, int trancheno, int m)
{
    qelmp = portf_redirect(qelmp, &trancheno);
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
        refuse_wild_value(cmop, "QELM_TR_DATE2MONTH", date);
        TRANCHE *trp = cmo_trancheno_p(cmop, trancheno);
        if (!trp) return 0;
        return cm_clock_paydate_to_curper(cmop, date) + 1 - trp->t_entitled_per;
    });
}

char *qelm_tr_fmtdate(QELM *qelmp, int trancheno, int m, int format)
{
    qelmp = portf_redirect(qelmp, &trancheno);
    using Slot = void (*)(QELM *, int, int, int, char **);
    return qelm_outsourced_call<Slot>(qelmp, "QELM_TR_FMTDATE", "qelm_tr_fmtdate", (char *)nullptr, OUTSRC_QELM_TR_FMTDATE,
                                      [&](Slot fn) { char *r = nullptr; fn(qelmp, trancheno, m, format, &r); return r; },
                                      [&](CMO *cmop) {
        return fmt_yyyymmdd(qelmp->qelm_fmtdate_buf, tr_month2date(qelmp, cmop, trancheno, m), format);
    });
}

long qelm_date_convert(QELM *qelmp, int mode, long value, void *arg3, void *arg4)
{
    qelmp = portf_redirect(qelmp, nullptr);
    using Slot = void (*)(QELM *, int, long, void *, void *, long *);
    return (long)qelm_outsourced_call<Slot>(qelmp, "QELM_DATE_CONVERT", "qelm_date_convert", (int64_t)0,
                                    OUTSRC_QELM_DATE_CONVERT,
                                    [&](Slot fn) { long r = 0; fn(qelmp, mode, value, arg3, arg4, &r); return (int64_t)r; },
                                    [&](CMO *cmop) {
                                        refuse_wild_value(cmop, "QELM_DATE_CONVERT", value);
                                        return date_convert(qelmp, cmop, mode, value, arg3, arg4);
                                    });
}

/* ---- Next pay date of a pool ---- */

long cm_get_pip_next_paydate(POOL_INFO *pip)
{
    if (!pip || pip->pi_origbal == 0.0) return 0;
    QELM *own = static_cast<QELM *>(pip->pi_qelmp);
    if (!own || !own->qelm_cmop) return 0;
    if (QELM *q = static_cast<QELM *>(pip->pi_child_qelmp)) {
        /* The top deal of the pool's tree converts its latest update month. */
        CMO *topp = own->qelm_cmop->cmo_where_is_matriarch ? own->qelm_cmop->cmo_where_is_matriarch : own->qelm_cmop;
        QELM *t = topp->cmo_assoc_qelmp;
        if (!t) return 0;
        long d = qelm_date_convert(q, 9, qelm_date_convert(t, 2, t->qelm_latest_cdu_date, nullptr, nullptr), t, nullptr);
        const CMO_PISERV_INFO *sp = pip->pi_servp;
        if (sp && sp->cmpiserv_nextpay_mos > 1) {
            const long later = qelm_YyyyMmDd_addmo(d, sp->cmpiserv_nextpay_mos - 1, 0);
            const long last = qelm_date_convert(q, 2, q->qelm_latest_cdu_date, nullptr, nullptr);
            d = later < last ? later : last;
        }
        const int k = pip->pi_child_trname ? qelm_tranchenum(q, pip->pi_child_trname) : -1;
        if (k < 0 || !q->qelm_vtr_firstpay_date || !q->qelm_vtr_payfreq) return d;
        const long f = q->qelm_vtr_firstpay_date[k];
        d = qelm_YyyyMmDd_ddset(d, qelm_YyyyMmDd_day(f));
        const int s = q->qelm_vtr_payfreq[k] ? 12 / q->qelm_vtr_payfreq[k] : 1;
        const int r = s ? qelm_YyyyMmDd_diffmo(d, f) % s : 0;
        d = qelm_YyyyMmDd_addmo(d, s - r, 0);
        if (const auto *bip = static_cast<const BLOCKINFO *>(qelm_tranche_blocks(q, k))) {
            const int method = bip->bi_busday_rule[0];
            if (method != 0 && method != -3)
                d = qelm_YyyyMmDd_bd_adj(q, d, method, bip->bi_busday_rule[1], bip->bi_busi_center);
        }
        return d;
    }
    int n = 1;
    if (const CMO_PISERV_INFO *sp = pip->pi_servp) {
        if (sp->cmpiserv_nextpay_mos > 0) {
            n = sp->cmpiserv_nextpay_mos;
        } else {
            const int f = sp->cmpiserv_pmts_per_year, q = sp->cmpiserv_prefund_nmos;
            if (f == 0) {
                n = q + 1;
            } else {
                const int s = 12 / f;
                n = s ? (pip->pi_remterm - q) % s + q : q;
                if (n == q) n = q + s;
            }
        }
    }
    const long d = qelm_date_convert(own, 10, n, nullptr, pip);
    if (const LOANATTR *lap = pip->pi_loanattrp) {
        const int payday = lap->loanattr_pay_day;
        if (payday > 0 && payday != d % 100 &&
            d / 100 != qelm_date_convert(own, 10, pip->pi_remterm, nullptr, pip) / 100)
            return d / 100 * 100 + payday;
    }
    return d;
}

/* ---- Debugging ---- */

void qelm_show_clock(QELM *qelmp)
{
    if (qelmp && qelmp->qelm_cmop) cmoi_show_clock(qelmp->qelm_cmop);
}
