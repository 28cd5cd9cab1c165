/*
** Building the deal clock after the base file has been read: the defaults
** of a deal without DEAL_CLOCK_INFO, the first pay date, the issue update
** month and the anchor (period 1), the pay days and the chain of clock
** records; and the collateral clock of the run's start.
*/
#include <string>

#include "engine/reftab/cmodates_deal.h"
#include "engine/clock/cmoclock.h"
#include "engine/load/cmoinfo.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "sys/cmodates.h"
#include "sys/commutil_mem.h"
#include "sys/compdate.h"

namespace {

enum { CAT_AGENCY = 0, CAT_PRIVATE = 1, CAT_WL = 2, CAT_MBSPOOL = 3, CAT_DEBENTURE = 6, CAT_COVERED_BOND = 7,
       CAT_AGENCY_CREDIT = 8, CAT_AGENCY_CREDIT_INSURANCE = 9, CAT_AGENCY_REPERFORMING = 10 };
enum { ASSET_WL = 0, ASSET_HOMEEQUITY = 3 };
enum { MAX_EXPLICIT_GAP = 16 };

int errchk(CMO *cmop) { return cm_cmoerrp(cmop)->cmoerr_errchk_level; }

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

template <class... A>
std::string fmt(const char *f, A... a)
{
    char buf[512];
    snprintf(buf, sizeof buf, f, a...);
    return buf;
}

void take_freq(CMO *cmop, int gap)
{
    if (cmop->cmo_min_payrule_freq <= 0 || gap < cmop->cmo_min_payrule_freq) cmop->cmo_min_payrule_freq = gap;
    if (gap > cmop->cmo_max_payrule_freq) cmop->cmo_max_payrule_freq = gap;
}

/* The collateral pay day of a deal that gave none. */
int default_coll_paydd(const CMO *cmop)
{
    switch (cmop->cmo_category) {
    case CAT_AGENCY: case CAT_PRIVATE: case CAT_MBSPOOL: case CAT_DEBENTURE: case CAT_COVERED_BOND:
    case CAT_AGENCY_CREDIT: case CAT_AGENCY_CREDIT_INSURANCE: case CAT_AGENCY_REPERFORMING:
        return 1;
    case CAT_WL: {
        const int primary = cmop->cmo_n_asset_types > 0 && cmop->cmo_asset_types ? cmop->cmo_asset_types[0] : -1;
        if (primary == ASSET_WL || primary == ASSET_HOMEEQUITY) return 1;
        return (int)(cmop->cmo_clock_anchor_date % 100);
    }
    default:
        return (int)(cmop->cmo_clock_anchor_date % 100);
    }
}

/* The explicit pay dates of one clock record, from its start. */
void setup_explicit_dates(CMO *cmop, DEALCLOCK *cp, int primary)
{
    if (cp->dealclock_n_explicit <= 0) return;
    NORVASYS *sys = cmopars_sysp(cmop);
    if (cp->dealclock_explicit_curpers) norvasys_free(cp->dealclock_explicit_curpers, 0, sys, nullptr);
    cp->dealclock_explicit_curpers = (int32_t *)norvasys_realloc(
        nullptr, 0, (int64_t)cp->dealclock_n_explicit * (int64_t)sizeof(int32_t), sys, nullptr);
    int prev = cp->dealclock_start_curper;
    bool first = true;
    for (int i = 0; i < cp->dealclock_n_explicit; i++) {
        const int64_t d = cp->dealclock_explicit_dates[i];
        cp->dealclock_explicit_curpers[i] = 0;
        if (d <= 0) continue;
        if (first && primary && d != cp->dealclock_firstpay_date)
            fatal(cmop, fmt("first date in DEAL_PAYRULE_EXPLICIT_DATES (%ld) must match DEAL_FIRSTPAY_DATE (%ld)",
                            (long)d, (long)cp->dealclock_firstpay_date));
        const int per = cm_clock_paydate_to_curper(cmop, d);
        cp->dealclock_explicit_curpers[i] = per;
        const int gap = per - prev;
        if (!(first && primary)) {
            if (gap < 1) fatal(cmop, fmt("DEAL_PAYRULE_EXPLICIT_DATES %ld not later than prev paydate", (long)d));
            if (gap > MAX_EXPLICIT_GAP)
                fatal(cmop, fmt("DEAL_PAYRULE_EXPLICIT_DATES %ld can't be %d months later than prev paydate", (long)d,
                                MAX_EXPLICIT_GAP));
            take_freq(cmop, gap);
        }
        first = false;
        prev = per;
        cp->dealclock_paydd = (int)(d % 100);
    }
}

void setup_clock_records(CMO *cmop)
{
    DEALCLOCK *primp = &cmop->cmo_dealclock;
    primp->dealclock_start_curper = 0;
    primp->dealclock_first_payrule_curper = cmop->cmo_firstpay_curper;
    primp->dealclock_paydd = (int)(primp->dealclock_firstpay_date % 100);
    setup_explicit_dates(cmop, primp, 1);
    const DEALCLOCK *prevp = primp;
    for (DEALCLOCK *cp = primp->dealclock_next; cp; prevp = cp, cp = cp->dealclock_next) {
        const char *name = cp->dealclock_name ? cp->dealclock_name : "";
        const int64_t from = cp->dealclock_from_date;
        if (from < 1) fatal(cmop, fmt("DEAL_CLOCK \"%s\" missing/bad FROM_DEALPAY_DATE", name));
        const int per = cm_clock_paydate_to_curper(cmop, from);
        if (per <= prevp->dealclock_start_curper)
            fatal(cmop, fmt("DEAL_CLOCK \"%s\" FROM_DEALPAY_DATE %ld must be later than previous DEAL_CLOCK", name,
                            (long)from));
        if (!cm_is_payrule_per(cmop, per, nullptr))
            fatal(cmop, fmt("DEAL_CLOCK \"%s\" FROM_DEALPAY_DATE %ld must be a payrule date from previous DEAL_CLOCK",
                            name, (long)from));
        if ((int)(from % 100) != prevp->dealclock_paydd)
            fatal(cmop, fmt("DEAL_CLOCK \"%s\" FROM_DEALPAY_DATE %ld must have DD matching from previous DEAL_CLOCK",
                            name, (long)from));
        /* The record takes over only now, so the tests above see the previous one. */
        cp->dealclock_start_curper = per;
        cp->dealclock_first_payrule_curper = per;
        cp->dealclock_paydd = prevp->dealclock_paydd;
        if (cp->dealclock_payfreq > 0) take_freq(cmop, cp->dealclock_payfreq);
        setup_explicit_dates(cmop, cp, 0);
    }
}

} // namespace

void cm_setup_deal_abs_clock_info(CMO *cmop)
{
    DEALCLOCK *primp = &cmop->cmo_dealclock;
    /* 1. Defaults of a deal without DEAL_CLOCK_INFO. */
    if (!cmop->cmo_dealclock_defined && !cmop->cmo_has_deal_clock_info) {
        primp->dealclock_cdu_coll_offset = 0;
        primp->dealclock_cdu_deal_offset = 0;
        primp->dealclock_idx_deal_offset = 1;
        if (cmop->cmo_settltype == 1) {
            primp->dealclock_cdu_deal_offset = 1;
        } else if (cmop->cmo_deal_pay_dd > 0 && cmop->cmo_deal_pay_dd <= 14 && cmop->cmo_category == CAT_PRIVATE) {
            primp->dealclock_cdu_deal_offset = 1;
            primp->dealclock_idx_deal_offset = 2;
        }
        primp->dealclock_firstpay_date = 0;
        cmop->cmo_clock_anchor_date = 0;
        cmop->cmo_issue_cdu_date = 0;
        if (cmop->cmo_firstpay_from_issue) {
            const int64_t d = addmo_yyyymmdd(cmop->cmo_deal_settle_date / 100 * 100 + cmop->cmo_deal_pay_dd, 1);
            primp->dealclock_firstpay_date = d;
            cmop->cmo_clock_anchor_date = d;
        }
    }
    cmop->cmo_has_deal_clock_info = 1;
    cmop->cmo_clock_step_mos = 1;
    /* 2. Frequency. */
    if (primp->dealclock_payfreq <= 0) primp->dealclock_payfreq = 1;
    take_freq(cmop, primp->dealclock_payfreq);
    /* 3. First pay date. */
    if (primp->dealclock_firstpay_date < 1 || cmop->cmo_mega_deal)
        primp->dealclock_firstpay_date = cmop->cmo_first_blkp ? cmop->cmo_first_blkp->pb_stage.stage_next_date : 0;
    const int64_t firstpay = primp->dealclock_firstpay_date;
    if (firstpay < 1) {
        fatal(cmop, "cm_setup_deal_abs_clock_info: the deal has no first pay date");
        return;
    }
    /* 4, 5. Issue month and anchor: period 1 is the deal pay month after the issue month. */
    if (cmop->cmo_issue_cdu_date < 1 || cmop->cmo_mega_deal) {
        cmop->cmo_clock_anchor_date = addmo_yyyymmdd(firstpay, -(primp->dealclock_payfreq - 1));
        cmop->cmo_issue_cdu_date =
            addmo_yyyymmdd(cmop->cmo_clock_anchor_date, -(primp->dealclock_cdu_deal_offset + 1)) / 100 * 100 + 1;
    }
    cmop->cmo_clock_anchor_date =
        addmo_yyyymmdd(cmop->cmo_issue_cdu_date, primp->dealclock_cdu_deal_offset + 1) / 100 * 100 + firstpay % 100;
    /* 6. The deal's index lag in months is its IDX_DEAL_OFFSET: the
    ** index-determination dates of the statistics, the one-period
    ** information call and the history look-ups move a payment date back
    ** by as many months as the coupons' index-need dates do. */
    cmop->cmo_index_lag_mos = primp->dealclock_idx_deal_offset;
    cmop->cmo_idx_need_date = addmo_yyyymmdd(cmop->cmo_clock_anchor_date, -primp->dealclock_idx_deal_offset);
    /* 7. A Fannie Mae deal dates its child deals from the 25th of its
    ** anchor month unless it names a child first pay date itself. */
    if (cmop->cmo_agency_code == 1) {
        const int64_t d25 = cmop->cmo_clock_anchor_date / 100 * 100 + 25;
        if (cmop->cmo_child_firstpay_mode == 0) {
            cmop->cmo_child_firstpay_mode = 3;
            cmop->cmo_child_firstpay_date = d25;
        } else if (cmop->cmo_child_firstpay_date < 1) {
            cmop->cmo_child_firstpay_date = d25;
        }
    }
    /* 8. Collateral pay day. */
    if (cmop->cmo_coll_paydd <= 0) {
        cmop->cmo_coll_paydd = default_coll_paydd(cmop);
        for (DEALCLOCK *cp = primp; cp; cp = cp->dealclock_next)
            if (cp->dealclock_determ_day == 0) cp->dealclock_determ_day = cmop->cmo_coll_paydd;
    }
    /* The loan-date conversions and the transaction dates read the same day
    ** as the deal's collateral day of month. */
    cmop->cmo_coll_day = cmop->cmo_coll_paydd;
    /* 9. */
    cmop->cmo_curper_anchor_date = cmop->cmo_clock_anchor_date;
    cmop->cmo_deal_paydd = (unsigned char)(cmop->cmo_clock_anchor_date % 100);
    /* 10. */
    cmop->cmo_firstpay_curper = cm_clock_paydate_to_curper(cmop, firstpay);
    if (cmop->cmo_firstpay_curper <= 0) {
        if (errchk(cmop) >= CM_ERRLEVEL_SERIOUS)
            cm_errdie(cmop, CM_ERRLEVEL_SERIOUS, nullptr, "bad DEAL_CLOCK: deal pays before collat pays", "", "");
        primp->dealclock_firstpay_date = cmop->cmo_clock_anchor_date;
        cmop->cmo_firstpay_curper = 1;
    }
    /* 11. */
    if (cmop->cmo_issue_cdu_date % 100 != 1) cmop->cmo_issue_cdu_date = cmop->cmo_issue_cdu_date / 100 * 100 + 1;
    /* 12. */
    cmop->cmo_coll_to_deal_paydays = diff_yyyymmdd(
        cmop->cmo_clock_anchor_date,
        cm_clock_cdu_date_to_coll_paydate(cmop, cm_clock_paydate_to_cdu_date(cmop, cmop->cmo_clock_anchor_date)));
    /* 13. */
    if (cmop->cmo_paid_down_date > 0)
        cmop->cmo_paid_down_cdu_date =
            cm_clock_paydate_to_cdu_date(cmop, cm_next_deal_paydate(cmop, addmo_yyyymmdd(cmop->cmo_paid_down_date, -1)));
    /* 14. */
    if (cmop->cmo_deal_terminate_date > 0) {
        cmop->cmo_deal_terminate_curper = cm_deal_terminate_date_to_curper(cmop, cmop->cmo_deal_terminate_date);
        cmop->cmo_payrule_terminate_curper = cmop->cmo_deal_terminate_curper;
    }
    /* 15. */
    setup_clock_records(cmop);
}

/* ---- The collateral clock of the run's start ---- */

int cm_setup_coll_clock_info(CMO *cmop)
{
    cmop->cmo_startper = cm_clock_cdu_date_to_curper(cmop, cmop->cmo_latest_cdu_date) + 1;
    if (cmop->cmo_startper < 1 && errchk(cmop) >= 0) fatal(cmop, "STARTPER unexpected to be less than 1");
    cmop->cmo_start_date = cm_clock_curper_to_paydate(cmop, cmop->cmo_startper);
    /* A run projects from the first forecast period. */
    cmop->cmo_first_curper = cmop->cmo_startper;
    cmop->cmo_collat_per_base = cmop->cmo_first_curper; /* collateral period 1 is the run's first period */
    /* The collateral readers and the loan step count deal periods from the
    ** same first period: deal period = cmo_start_curper - 1 + collateral period. */
    cmop->cmo_start_curper = cmop->cmo_first_curper;
    if (cmop->cmo_deal_terminate_date > 0) {
        cmop->cmo_npers_to_terminate = cmop->cmo_deal_terminate_curper + 1 - cmop->cmo_startper;
        if (cmop->cmo_npers_to_terminate < 1 &&
            (cmop->cmo_paid_down_cdu_date <= 0 || cmop->cmo_paid_down_cdu_date > cmop->cmo_latest_cdu_date))
            fatal(cmop, "deal termination date passed, but deal is not paid down");
    }
    cmop->cmo_settle_to_start_npers = cmop->cmo_startper - 1 - cmop->cmo_settle_curper;
    /* The periods from the settlement period to the update period (the
    ** period of the latest update, the one before the first forecast
    ** period): a parent backed by this deal reads its tranches that far on. */
    cmop->cmo_settle_to_upd_nper = cmop->cmo_startper - 1 - cmop->cmo_settle_curper;
    cmop->cmo_cdu_months_after_base = modiff_yyyymmdd(cmop->cmo_latest_cdu_date, cmop->cmo_base_cdu_date);
    cmop->cmo_latest_coll_paydate = cm_clock_cdu_date_to_coll_paydate(cmop, cmop->cmo_latest_cdu_date);
    cmop->cmo_base_coll_paydate = cm_clock_cdu_date_to_coll_paydate(cmop, cmop->cmo_base_cdu_date);
    cmop->cmo_base_cdu_paydate = cm_clock_cdu_date_to_paydate(cmop, cmop->cmo_base_cdu_date);
    cmop->cmo_settle_before_start = cmop->cmo_settle_to_start_npers > 0;
    int k = 1;
    while (!cm_is_payrule_per(cmop, cmop->cmo_startper - 1 + k, nullptr) && k < 9999) k++;
    cmop->cmo_npers_to_first_payrule = k;
    return cm_date0(cmop);
}

int64_t cm_coll_paydate_to_determdate_collatper(CMO *cmop, int64_t coll_paydate, int k)
{
    const int p = cmop->cmo_startper - 1 + k;
    const DEALCLOCK *cp = cm_get_deal_clock_info(cmop, p);
    int64_t d = coll_paydate;
    if (cp->dealclock_determ_day != cmop->cmo_coll_paydd) {
        d = d / 100 * 100 + cp->dealclock_determ_day;
        const int64_t pay_p = cm_clock_curper_to_paydate(cmop, p);
        if (d <= pay_p && d <= cm_clock_curper_to_paydate(cmop, p - 1))
            d = addmo_yyyymmdd(d, 1);
        else if (d > pay_p)
            d = addmo_yyyymmdd(d, -1);
    }
    if (!cp->dealclock_determp) return d;
    /* The adjustments, combined in order by LATER_OF or EARLIER_OF. */
    int64_t acc = 0;
    for (const DETERM_DATA_ADJ *ep = cp->dealclock_determp; ep; ep = ep->determ_next) {
        BUSINESSDAY *bdp = ep->determ_bdayp;
        int64_t y = d;
        if (bdp && bdp->bday_method > 0) {
            const int m = bdp->bday_method;
            const int dd = ep->determ_from_day;
            int64_t x;
            if (m >= BDAY_OFFSET && m <= BDAY_CD_OFFSET_30360 && dd > 0) {
                x = d / 100 * 100 + dd;
                if (bdp->bday_ndays < 0 && d > x)
                    x = addmo_yyyymmdd(x, 1);
                else if (bdp->bday_ndays > 0 && d < x)
                    x = addmo_yyyymmdd(x, -1);
            } else if (m >= BDAY_OFFSET && m <= BDAY_CD_OFFSET_30360) {
                /* PAYDATE: from the deal pay date of the date's month. */
                x = cm_clock_cdu_date_to_paydate(cmop, cm_clock_paydate_to_cdu_date(cmop, d));
                if (m != BDAY_OFFSET) {
                    const signed char following = BDAY_FOLLOWING;
                    x = cmo_adjust_bday(cmop, x, bdp, &following, nullptr, nullptr);
                }
            } else {
                x = dd > 0 ? d / 100 * 100 + dd : d;
            }
            y = cmo_adjust_bday(cmop, x, bdp, nullptr, nullptr, nullptr);
        }
        if (ep == cp->dealclock_determp || ep->determ_comb == 0)
            acc = y;
        else if (ep->determ_comb == 1)
            acc = y > acc ? y : acc;
        else if (ep->determ_comb == 2)
            acc = y < acc ? y : acc;
    }
    return acc ? acc : d;
}

int64_t cm_coll_paydate_to_determdate(CMO *cmop, int64_t coll_paydate)
{
    int k = 0;
    if (cmop->cmo_dealclock.dealclock_next)
        k = 1 - cmop->cmo_startper + cm_clock_cdu_date_to_curper(cmop, cm_clock_coll_paydate_to_cdu_date(cmop, coll_paydate));
    return cm_coll_paydate_to_determdate_collatper(cmop, coll_paydate, k);
}
