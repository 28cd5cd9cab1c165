/*
** Choosing a deal's update months when it is opened: the settlement of the
** requested mode, the base month matching it and the latest month to read;
** then the clocks, the counters of known history and the opening of the
** latest month's update file.
*/
#include <algorithm>
#include <string>

#include "engine/clock/cmocdu_mega.h"
#include "engine/clock/cmocdu_paiddown.h"
#include "engine/clock/cmoclock.h"
#include "engine/clock/cmoclock_child.h"
#include "engine/clock/cmosettle.h"
#include "engine/runtime/cmohost_hooks.h"
#include "engine/runtime/cmombs_deal.h"
#include "engine/records/cmobts.h"
#include "engine/records/cmoexpense.h"
#include "engine/load/cmoinfo.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/runtime/qelm_types.h"
#include "sys/cmodates.h"
#include "sys/commutil_mem.h"
#include "sys/compdate.h"

namespace {

enum { SETTLE_MODE_MAX = 7, ALL_KNOWN_CF = 10000, ALL_KNOWN_CF_CDUS = 16, ALL_HIST = 999 };

/* Look-back months of a mega pool deal beyond the months its settlement
** lies ahead; months a mega file search starts after today. */
enum { MEGA_LOOKBACK = 6, MEGA_SEARCH_AHEAD = 3 };

int errchk(CMO *cmop) { return cm_cmoerrp(cmop)->cmoerr_errchk_level; }

int64_t month_of(int64_t date) { return date / 100 * 100 + 1; }

/* Settlement at the deal pay date of an update month: the month of the
** requested date (1), or the last month whose collateral pay date is on or
** before it (2), not before the issue month. The settlement is that month's
** deal pay date, not before the deal's own settlement; with 1 it also
** stands for the requested date. */
void settle_at_cdu_paydate(CMO *cmop)
{
    const int64_t requested = cmop->cmo_requested_settle_date;
    int64_t base = month_of(requested);
    if (cmop->cmo_settle_with_cdu_date == 2) {
        while (cm_clock_cdu_date_to_coll_paydate(cmop, base) > requested && base > cmop->cmo_issue_cdu_date)
            base = addmo_yyyymmdd(base, -1);
        while (cm_clock_cdu_date_to_coll_paydate(cmop, addmo_yyyymmdd(base, 1)) <= requested) base = addmo_yyyymmdd(base, 1);
    }
    if (base < cmop->cmo_issue_cdu_date) base = cmop->cmo_issue_cdu_date;
    cmop->cmo_base_cdu_date = base;
    int64_t settle = cm_clock_cdu_date_to_paydate(cmop, base);
    if (settle < cmop->cmo_deal_settle_date) settle = cmop->cmo_deal_settle_date;
    cmop->cmo_settle_date = settle;
    if (cmop->cmo_settle_with_cdu_date == 1) cmop->cmo_requested_settle_date = settle;
}


/* Today's month, YYYYMM01. */
int64_t today_month() { return month_of(today_yyyymmdd()); }

/* The first pay date of a deal settling on its own: the deal pay day of
** the month after its settlement (of the month after next for a deal that
** settles as FHLMC does). */
int64_t own_firstpay_date(const CMO *cmop)
{
    const int paydd = cmop->cmo_deal_pay_dd > 0 ? cmop->cmo_deal_pay_dd : cmop->cmo_deal_paydd;
    return addmo_yyyymmdd(cmop->cmo_deal_settle_date / 100 * 100 + paydd, cmop->cmo_settltype == 1 ? 2 : 1);
}

/* A deal of one pool or bond read from pool data settles on the requested
** date (on its own settlement at the update month, which data kept in
** monthly files cannot give), its base month the month of it, one month
** earlier for an FHLMC-type settlement. It pays monthly from its own
** first pay date, every block dated at its settlement. */
void pool_data_instrument(CMO *cmop)
{
    /* Bonds and the PHM, RFC and NMB loans keep one data file per month;
    ** the deal's mark may not be set before its first read. */
    const bool monthly = (cmop->cmo_mbspoolp && cmop->cmo_mbspoolp->mbsd_monthly_files) ||
                         (cmop->cmo_pool_deal_type >= 6 && cmop->cmo_pool_deal_type <= 9);
    if (cmop->cmo_deal_mode == 0 || cmop->cmo_deal_mode == 5) {
        cmop->cmo_requested_settle_date = cmop->cmo_deal_settle_date;
        if (monthly && errchk(cmop) >= 0) {
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "monthly data based BOND/POOL must settle seasoned.", "", "");
            return;
        }
    }
    cmop->cmo_settle_date = cmop->cmo_requested_settle_date;
    /* A bond's flows are generated from the run's settlement. */
    if (cmop->cmo_deal_kind == 6) cmop->cmo_bond_settle_date = cmop->cmo_settle_date;
    int64_t base = month_of(cmop->cmo_settle_date);
    if (cmop->cmo_settltype == 1) base = addmo_yyyymmdd(base, -1);
    cmop->cmo_base_cdu_date = base;
    if (monthly) {
        cmop->cmo_current_cdu_date = cm_latest_cdu_search(cmop, base, 0);
        cm_apply_block_origbal_reduced_to(cmop, cmop->cmo_current_cdu_date, PBBR_APPLY_CURRENT);
    }
    cm_host_calls(cmop)->cmohost_pars_mbspool(cmop, 0);
    cmop->cmo_dealclock.dealclock_payfreq = 1;
    const int64_t firstpay = own_firstpay_date(cmop);
    for (BLOCK *blkp = cmop->cmo_first_blkp; blkp; blkp = blkp->pb_next) {
        blkp->pb_dated_date = cmop->cmo_deal_settle_date;
        blkp->pb_stage.stage_next_date = firstpay;
        blkp->pb_firstpay_date = firstpay;
    }
    cmop->cmo_idx_need_date = addmo_yyyymmdd(firstpay, -cmop->cmo_dealclock.dealclock_idx_deal_offset);
}

/* A mega pool deal pays from its own settlement: every block is dated at
** it and first pays on the deal pay day of the next month (of the month
** after next for a deal that settles as FHLMC does), accruing from one
** month before its first pay date less its delay. A pool not given its
** own settlement yet takes its parent's. A top pool deal without a
** look-back limit looks back six months beyond its settlement. */
void mega_pool_clock(CMO *cmop)
{
    if (!cmop->cmo_pool_settle_date && cmop->cmo_parent_cmop)
        cmop->cmo_deal_settle_date = cmop->cmo_parent_cmop->cmo_deal_settle_date;
    const int64_t settle = cmop->cmo_deal_settle_date;
    const int64_t firstpay = own_firstpay_date(cmop);
    for (BLOCK *blkp = cmop->cmo_first_blkp; blkp; blkp = blkp->pb_next) {
        blkp->pb_dated_date = settle;
        blkp->pb_stage.stage_next_date = firstpay;
        blkp->pb_firstpay_date = firstpay;
        blkp->pb_accr_start_date = addmo_yyyymmdd(add_yyyymmdd_valid(firstpay, -blkp->pb_delay_days), -1);
    }
    QELMMISC_ALTERUSE *aup = cmop->cmo_alterusep;
    if (!cmop->cmo_parent_cmop && aup && aup->altu_limit_hist_lookback == ALL_HIST) {
        const int64_t s = cmop->cmo_settle_date ? cmop->cmo_settle_date : cmop->cmo_requested_settle_date;
        const int ahead = modiff_yyyymmdd(s, today_month());
        aup->altu_limit_hist_lookback = MEGA_LOOKBACK + (ahead > 0 ? ahead : 0);
    }
}

/* The name of a month's update file, freed with the holder. */
struct CduName {
    CMO *cmop;
    char *name;
    CduName(CMO *c, int64_t month) : cmop(c), name(cm_get_pars_cdu_fn2(c, conv_yyyymmdd_to_yymm(month), 0, 0)) {}
    ~CduName()
    {
        if (name) norvasys_free(name, 0, cmopars_sysp(cmop), nullptr);
    }
    CduName(const CduName &) = delete;
    CduName &operator=(const CduName &) = delete;
    bool exists() const { return name && cmo_access(cmop, name) == 0; }
};

/* The limits of the mega file search, put back when it ends: a look-back
** over the months from the deal's settlement to the search start and six
** more, with neither the ignore-after date nor the as-of cut-off. A deal
** without its own options copy searches with a blank one. */
struct MegaSearchLimits {
    CMO *cmop;
    QELMMISC_ALTERUSE blank{};
    QELMMISC_ALTERUSE *aup;
    int lookback;
    long ignore_after;
    int64_t asof_cutoff;
    MegaSearchLimits(CMO *c, int64_t from) : cmop(c), aup(c->cmo_alterusep), asof_cutoff(c->cmo_asof_cutoff_date)
    {
        if (!aup) cmop->cmo_alterusep = aup = &blank;
        lookback = aup->altu_limit_hist_lookback;
        ignore_after = aup->altu_ignore_cdu_paydate_after;
        const int ahead = modiff_yyyymmdd(from, cmop->cmo_settle_date);
        aup->altu_limit_hist_lookback = MEGA_LOOKBACK + (ahead > 0 ? ahead : 0);
        aup->altu_ignore_cdu_paydate_after = 0;
        cmop->cmo_asof_cutoff_date = 0;
    }
    ~MegaSearchLimits()
    {
        aup->altu_limit_hist_lookback = lookback;
        aup->altu_ignore_cdu_paydate_after = ignore_after;
        cmop->cmo_asof_cutoff_date = asof_cutoff;
        if (aup == &blank) cmop->cmo_alterusep = nullptr;
    }
    MegaSearchLimits(const MegaSearchLimits &) = delete;
    MegaSearchLimits &operator=(const MegaSearchLimits &) = delete;
};

/* The settlement of the mega deal a pool deal belongs to, from the
** SETTLEMENT record of its latest update file or, without that file, of
** the latest file found from three months after today. A settlement so
** found dates the deal, whose clocks and months are then chosen again;
** a pool without any update file starts at issue when opened at the
** update month, and cannot be opened otherwise. */
void mega_settlement(CMO *cmop)
{
    cmop->cmo_pool_settle_date = 0;
    bool found = false;
    int at_issue = 0;
    {
        CduName latest(cmop, cmop->cmo_latest_cdu_date);
        if (latest.exists()) {
            cm_get_mega_cdu_settle_date(cmop, latest.name, cmop->cmo_latest_cdu_date);
            found = true;
        }
    }
    if (!found) {
        const int64_t from = addmo_yyyymmdd(today_month(), MEGA_SEARCH_AHEAD);
        int64_t month;
        {
            MegaSearchLimits limits(cmop, from);
            month = cm_latest_cdu_search(cmop, from, 0);
        }
        CduName there(cmop, month);
        if (there.exists()) {
            cm_get_mega_cdu_settle_date(cmop, there.name, month);
            found = true;
        }
        int64_t m = cmop->cmo_pool_settle_date;
        const int64_t base = cmop->cmo_base_cdu_date;
        if (found && base > month_of(m)) {
            m = 0;
            found = false;
        } else if (found) {
            if (cmop->cmo_requested_settle_date < m) cmop->cmo_requested_settle_date = m;
            if (CduName(cmop, month_of(m)).exists()) {
                if (base < m) {
                    cmop->cmo_use_hist = 0;
                    at_issue = 1;
                }
            } else if (CduName(cmop, addmo_yyyymmdd(month_of(m), 1)).exists()) {
                if (base < m || cmop->cmo_use_hist == 0) {
                    cmop->cmo_use_hist = 1;
                    at_issue = 1;
                }
            } else {
                m = 0;
            }
        }
        cmop->cmo_pool_settle_date = m;
    }
    if (cmop->cmo_pool_settle_date >= 1) {
        cmop->cmo_deal_settle_date = cmop->cmo_pool_settle_date;
        cm_open_cdu_set_clock(cmop);
        cm_determine_cdu_dates(cmop, 0);
        cmop->cmo_at_issue = (unsigned char)at_issue;
        return;
    }
    if (found) return;
    if (cmop->cmo_deal_mode == 0 || cmop->cmo_deal_mode == 5) {
        cmop->cmo_use_cdu = 0;
        cmop->cmo_at_issue = 1;
        return;
    }
    PARS_STATUS *ps = cmopars_ps(cmop);
    ps->cmo_pars_fname = nullptr;
    ps->cmo_pars_lineno = 0;
    const char *name = cmop->cmo_dealname ? cmop->cmo_dealname : "";
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
              cmopars_fmt("Deal %.200s not found. Need %.200s.CDU for %ld ", name, name, (long)cmop->cmo_base_cdu_date)
                  .c_str(),
              "", "");
}
} // namespace

void cm_determine_cdu_dates(CMO *cmop, int early)
{
    cmop->cmo_use_cdu = 1;
    cmop->cmo_at_issue = 0;
    cmop->cmo_settle_date = cmop->cmo_requested_settle_date;
    const int mode = cmop->cmo_deal_mode;
    if (mode > SETTLE_MODE_MAX || mode < 0) {
        if (errchk(cmop) >= 0) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "CMOSETTLE: bad mode", "", "");
        return;
    }
    /* A deal that starts at issue reads no update, neither one handed over
    ** in memory: the deal's copy of the host's latest month is cleared (the
    ** host's block keeps its own). */
    if (mode == 0 || mode == 5) {
        cmop->cmo_use_cdu = 0;
        cmop->cmo_settle_date = cmop->cmo_deal_settle_date;
        cmop->cmo_instruct_latest_cdu_yymm = 0;
    } else if (cmop->cmo_settle_with_cdu_date) {
        settle_at_cdu_paydate(cmop);
    } else if (cmop->cmo_requested_settle_date < cmop->cmo_deal_settle_date && !cmop->cmo_parent_cmop) {
        cmop->cmo_use_cdu = 0;
        cmop->cmo_at_issue = 1;
        cmop->cmo_settle_date = cmop->cmo_deal_settle_date;
        cmop->cmo_instruct_latest_cdu_yymm = 0;
    }
    /* An update handed over in memory for a month before the deal's
    ** settlement month cannot be the deal's latest. */
    if (mode != 0 && mode != 5 && !cmop->cmo_parent_cmop) {
        const int yymm = cmop->cmo_instruct_latest_cdu_yymm;
        if (yymm > 0 && conv_yymm_to_yyyymmdd(yymm) / 100 < cmop->cmo_deal_settle_date / 100) {
            const std::string msg = cmopars_fmt(
                "Parsing CDU in memory for deal %.200s: qelmmisc_instruct_latest_cdu_yymm = %04d earlier than deal "
                "issue date ",
                cmop->cmo_dealname ? cmop->cmo_dealname : "", yymm);
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
        }
    }
    cm_setup_settle_clock_info(cmop, cmop->cmo_settle_date, early ? CM_SETTLE_DEAL_ONLY : 0);
    if (cmop->cmo_parent_cmop) {
        cm_determine_child_cdu_dates(cmop, early);
    } else if (!cmop->cmo_use_cdu) {
        cmop->cmo_base_cdu_date = cmop->cmo_issue_cdu_date;
        cmop->cmo_latest_cdu_date = cmop->cmo_issue_cdu_date;
        /* No partial update to take the groups from: a "*" deal part is
        ** the whole deal. */
        if (cmop->cmo_dealpart_status == 3) cmop->cmo_dealpart_status = 2;
    } else {
        if (!cmop->cmo_settle_with_cdu_date)
            cmop->cmo_base_cdu_date = cm_base_cdu_date_calc(
                cmop, cmop->cmo_settle_date, cm_clock_curper_to_paydate(cmop, cmop->cmo_settle_paydate_curper));
        cmop->cmo_latest_cdu_date = cm_latest_cdu_date_calc(cmop, cmop->cmo_base_cdu_date, cmop->cmo_use_hist);
    }
    cmop->cmo_settle_cdu_date = cmop->cmo_base_cdu_date;
    cm_find_paid_down_real_cdu_date(cmop);
}

void cm_open_cdu_set_clock(CMO *cmop)
{
    if (cmop->cmo_mega_deal) mega_pool_clock(cmop);
    cm_setup_deal_abs_clock_info(cmop);
    for (BLOCK *blkp = cmop->cmo_first_blkp; blkp; blkp = blkp->pb_next) cm_clock_setup_block(cmop, blkp);
    /* The blocks embedded in the IRR accounts are in no block list. */
    for (IRR *irrp = cmop->cmo_first_irrp; irrp; irrp = irrp->irr_next) cm_clock_setup_block(cmop, &irrp->irr_block);
}

void cm_open_cdu_file(CMO *cmop)
{
    if (cmop->cmo_instrument_kind >= 2) pool_data_instrument(cmop);
    cm_open_cdu_set_clock(cmop);
    if (cmop->cmo_latest_cdu_date) {
        /* The months were chosen by CALC_LATEST_CDU_DATE; the settlement
        ** clock is set up in full now, and a base month that moved earlier
        ** with it is taken when it leads to the same latest month. */
        const int64_t old_paydate = cm_clock_curper_to_paydate(cmop, cmop->cmo_settle_paydate_curper);
        cm_setup_settle_clock_info(cmop, cmop->cmo_settle_date, cmop->cmo_parent_cmop ? CM_SETTLE_NO_MOVE_BACK : 0);
        const int64_t paydate = cm_clock_curper_to_paydate(cmop, cmop->cmo_settle_paydate_curper);
        if (!cmop->cmo_parent_cmop && !cmop->cmo_settle_with_cdu_date && paydate < old_paydate &&
            cmop->cmo_base_cdu_date > cmop->cmo_issue_cdu_date) {
            const int64_t b = cm_base_cdu_date_calc(cmop, cmop->cmo_settle_date, paydate);
            if (b < cmop->cmo_base_cdu_date) {
                const int64_t latest = cmop->cmo_latest_cdu_date;
                const int64_t again = cm_latest_cdu_date_calc(cmop, b, 999);
                cmop->cmo_latest_cdu_date = latest;
                if (again >= latest) {
                    cmop->cmo_base_cdu_date = b;
                } else if (errchk(cmop) >= CM_ERRLEVEL_EXTENDED) {
                    cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                                          cmopars_fmt("Deal %.200s: base CDU date %ld calculated by "
                                                      "CALC_LATEST_CDU_DATE is incorrect",
                                                      cmop->cmo_dealname ? cmop->cmo_dealname : "",
                                                      (long)cmop->cmo_base_cdu_date)
                                              .c_str());
                }
            }
        }
    } else {
        cm_determine_cdu_dates(cmop, 0);
        if (cmop->cmo_mega_deal) mega_settlement(cmop);
    }
    /* The update month that matches the settlement, which the update
    ** readers compare each file's month with. */
    cmop->cmo_settle_cdu_date = cmop->cmo_base_cdu_date;
    cm_setup_coll_clock_info(cmop);
    cmop->cmo_hist_base_curper =
        cmop->cmo_settle_to_start_npers < 0 ? cmop->cmo_startper - 1 : cmop->cmo_settle_curper;
    /* Known history: the months of cash flows the host may see. */
    const int known = cmop->cmo_alterusep ? cmop->cmo_alterusep->altu_allow_access_known_cf_nmon : 0;
    const int after_base = cmop->cmo_cdu_months_after_base > 0 ? cmop->cmo_cdu_months_after_base : 0;
    cmop->cmo_n_hist_cdus = 0;
    cmop->cmo_n_hist_pers = 0;
    cmop->cmo_hist_payrule_only = 0;
    if (cmop->cmo_instrument_kind == 0 && !cmop->cmo_parent_cmop && known > after_base) {
        int n;
        if (known == ALL_KNOWN_CF) {
            n = ALL_KNOWN_CF_CDUS;
            cmop->cmo_hist_payrule_only = cmop->cmo_max_payrule_freq > 1 ? 1 : 0;
        } else {
            n = known + 1 - (cmop->cmo_settle_to_start_npers > 0 ? cmop->cmo_settle_to_start_npers : 0);
        }
        bool capped = false;
        if (n > cmop->cmo_hist_base_curper) {
            n = cmop->cmo_hist_base_curper;
            capped = true;
        }
        cmop->cmo_n_hist_cdus = n;
        if (n > 0) {
            cmop->cmo_n_hist_pers = capped ? n : (n - 1 > 0 ? n - 1 : 0);
            const int base_per = cm_clock_cdu_date_to_curper(cmop, cmop->cmo_base_cdu_date);
            if (cmop->cmo_base_cdu_date <= cmop->cmo_latest_cdu_date && base_per > cmop->cmo_hist_base_curper)
                cmop->cmo_n_hist_pers += base_per - cmop->cmo_hist_base_curper;
        }
    }
    /* A run replays the kept history periods before its start period,
    ** never reaching before period 0. */
    cmop->cmo_replay_count = std::min(cmop->cmo_n_hist_pers, std::max(0, (int)cmop->cmo_hist_base_curper));
    cmop->cmo_hist_first_stored = 0;
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next) cm_alloc_hist_pmts(cmop, trp, 0);
    cm_open_latest_cdu(cmop, 0);
}
