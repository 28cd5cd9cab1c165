/*
** Additional information about a tranche's coupon: the coupon a period of
** the last statistics run paid, its original, notional and current coupon,
** the rate of the collateral behind it, the index value and date behind a
** floating coupon at a payment date, and a vector of coupon and index
** attributes.
**
** Code 178 moves deal state for the length of the request (the current
** date and period, the index need-dates, the floating block's stage in
** force): guards put it back on every exit, also when a lookup raises; the
** scenario it selects in the index records stays. Code 82 before a run
** detaches every index's forecast entries the same way and leaves the
** selected scenario vectors cleared. Code 122 makes each stage of the first
** block the one in force in turn and puts the block's own back.
*/
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/accounting/cmoacct_period.h"
#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/api/qelm_handle.h"
#include "engine/cfrun/cmoi_indexfc.h"
#include "engine/results/cmostats.h"
#include "engine/cfrun/qelm_cashflows.h"
#include "engine/clock/cmosettle.h"
#include "engine/accounting/cmoacct_settle.h"
#include "engine/collat/cmocollat.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/blocks/cmopars2.h"
#include "engine/records/cmobts.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/reftab/cmoidx.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/reftab/cmoindex_val.h"
#include "engine/results/qelm_stats.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/waterfall/cmorules.h"
#include "sys/compdate.h"

namespace {

BLOCK *link_block(CMO *cmop, const BLOCK_REF *e)
{
    if (e->trblk_blkp) return e->trblk_blkp;
    BLOCK *bp = cmo_blockno_p(cmop, e->trblk_blockno);
    if (!bp) cm_block_errdieno(cmop, e->trblk_blockno);
    return bp;
}

GROUP *group_lookup(CMO *cmop, int g)
{
    GROUP *gp = cmop->cmo_vgroupp && g >= 0 && g <= cmop->cmo_max_groupno ? cmop->cmo_vgroupp[g] : nullptr;
    if (!gp) cm_group_errdieno(cmop, g);
    return gp;
}

bool type_has_wac_io(const TRANCHE *trp)
{
    return (trp->t_type && strstr(trp->t_type, "WAC_IO")) || strstr(trp->t_type_text, "WAC_IO");
}

bool is_collat_pseudo(const TRANCHE *trp)
{
    return trp->t_kind == TRANCHE_KIND_COLLAT || trp->t_kind == TRANCHE_KIND_XRS_COLLAT || trp->t_kind > 99;
}

/* The gross rate of a group's weighted-average pool. */
double group_gross_rate(CMO *cmop, int g)
{
    const GROUP *gp = group_lookup(cmop, g);
    const POOL_INFO *w = gp->group_wavg_pip;
    return w ? w->pi_coupon + w->pi_servfee : 0.0;
}

/* The tranche's position in its history marks for the update in use, as
** the update-history request finds it; -1 when it has none there. */
int history_mark(CMO *cmop, const TRANCHE *trp)
{
    int64_t a = cmop->cmo_base_cdu_date, b = cmop->cmo_latest_cdu_date;
    const int64_t date = a <= 0 ? b : b <= 0 ? a : (a < b ? a : b);
    if (date <= 0 || !trp->t_hist_known) return -1;
    const int p = cm_cdu_date_to_curper(cmop, date) + cmop->cmo_settle_to_start_npers - cmop->cmo_output_offset_period;
    if (p < 0 || p >= trp->t_n_hist_pmts) return -1;
    return trp->t_hist_known[p] ? p : -1;
}

/* Code 87. */
int calculated_coupon(CMO *cmop, QELM *qelmp, QELM_ADDL_INFO *infop, int t)
{
    TRANCHE *trp = nullptr;
    if (t == QELM_TRANCHE_OVERRIDE) {
        if (!qelmp || !qelmp->qelmt_vinterest || !qelmp->qelmt_vbalance)
            return cm_addlinfo_fail(cmop, infop, "%s",
                                    "QELMADDLINFO_CALCULATED_COUPON: If passing QELM_TRANCHE_OVERRIDE as the tranche "
                                    "number, you must have non-null qelmp->qelmt_vinterest and qelmp->qelmt_vbalance "
                                    "vectors.");
    } else if (!(trp = cm_addlinfo_tranche(cmop, infop, t))) {
        return 1;
    }
    const int p = infop->inpval_int;
    if (p == QELMADDLINFO_INPVAL_CALCULATED_COUPON_CDU || p == QELMADDLINFO_INPVAL_CALCULATED_COUPON_CDU_NOTIONAL) {
        if (trp && history_mark(cmop, trp) < 0)
            return cm_addlinfo_fail(cmop, infop, "%s",
                                    "QELMADDLINFO_CALCULATED_COUPON: Cannot call "
                                    "QELMADDLINFO_INPVAL_CALCULATED_COUPON_CDU option for a cdu without a tranchedist "
                                    "section.");
        if (trp && p == QELMADDLINFO_INPVAL_CALCULATED_COUPON_CDU_NOTIONAL &&
            trp->t_notional_type == TRANCHE_NOTIONAL_PART) {
            infop->retval_dbl = cm_calc_tranche_coupon(cmop, trp, 6, 1);
            return 0;
        }
        infop->retval_dbl = cmo_calc_optimal_coupon(cmop, qelmp, t, -1);
        return 0;
    }
    if (!qelmp || qelmp->qelm_run_state <= 4)
        return cm_addlinfo_fail(cmop, infop, "%s",
                                "QELMADDLINFO_CALCULATED_COUPON: Cannot calculate coupon without calling qelm_stats().");
    if (p < 0)
        return cm_addlinfo_fail(cmop, infop, "%s",
                                "QELMADDLINFO_CALCULATED_COUPON: The period passed in addl_infop->inpval_int should be > 0 ");
    if (p > qelmp->qelmt_matures)
        return cm_addlinfo_fail(cmop, infop, "%s",
                                "QELMADDLINFO_CALCULATED_COUPON: The period passed in addl_infop->inpval_int is greater "
                                "than qelmt_matures.");
    if (qelmp->qelm_stats_trancheno != t)
        return cm_addlinfo_fail(cmop, infop, "%s",
                                "QELMADDLINFO_CALCULATED_COUPON: qelm_stats() has not been run on the same trancheno that "
                                "was passed to the qelm_addl_info().");
    infop->retval_dbl = cmo_calc_optimal_coupon(cmop, qelmp, t, p);
    return 0;
}

/* Code 44. */
int notional_coupon(CMO *cmop, QELM_ADDL_INFO *infop, TRANCHE *trp)
{
    if (!is_collat_pseudo(trp)) {
        infop->retval_dbl = trp->t_settle_coupon2;
        return 0;
    }
    if (!trp->t_block_list) cm_block_errdieno(cmop, -1);
    const BLOCK *bp = link_block(cmop, trp->t_block_list);
    const GROUP *gp = group_lookup(cmop, bp->pb_groupno);
    const POOL_INFO *w = gp->group_wavg_pip;
    if (w && w->pi_pct_princ > 0) {
        /* The group's coupon (with its servicing fee when the deal's
        ** collateral tranches are paid gross) on the interest share per
        ** unit of principal share. */
        double rate = gp->group_wavg_coupon;
        if (cmop->cmo_make_collat_tranche == 2) rate += gp->group_wavg_servfee;
        infop->retval_dbl = rate * w->pi_pct_int / w->pi_pct_princ;
        return 0;
    }
    /* A WAC-IO group pays the rate of its own strip, the first of its list;
    ** one without a strip falls back to its pool's net rate. */
    if (gp->group_is_pseudo == GROUP_PSEUDO_XRS_IO && gp->group_n_xrs > 0 && gp->group_v_xrsp && gp->group_v_xrsp[0]) {
        infop->retval_dbl = gp->group_v_xrsp[0]->xrs_rate;
        return 0;
    }
    infop->retval_dbl = w ? w->pi_coupon : 0.0;
    return 0;
}

/* The strip position a block's XRS strip number gives: 255 (the PO
** strip) 0, none 1, 254 (the IO strip) 2, a band s its s - 1 taken as a
** signed byte, so that numbers from 128 up give negative positions. */
int xrs_strip_position(uint8_t s)
{
    if (s == 255) return 0;
    if (s == 0) return 1;
    if (s == 254) return 2;
    return (signed char)(uint8_t)(s - 1);
}

/* The rate of the strips a block is attached to: one strip's own rate; over
** several, their rates weighted by what of each strip the blocks attached
** to it alone leave over (the strip's share of its group's pool, less
** those blocks' balances), the last strip's rate when nothing is left. */
double strips_rate(CMO *cmop, const BLOCK *bp)
{
    const int n = bp->pb_n_xrsp;
    double wsum = 0.0, rsum = 0.0, last = 0.0;
    for (int k = 0; k < n; k++) {
        const XRS *xp = bp->pb_xrsp_list[k];
        if (!xp) continue;
        last = xp->xrs_rate;
        double w = 1.0;
        if (n > 1) {
            const POOL_INFO *wp = group_lookup(cmop, xp->xrs_parent_groupno)->group_wavg_pip;
            const int band = xp->xrs_xrsno;
            double frac = 0.0, b = 0.0, princ = 0.0;
            if (wp) {
                frac = wp->pi_xrs_frac && band >= 1 && band <= CMO_MAX_GROUP_XRS + 1 ? wp->pi_xrs_frac[band - 1] : 0.0;
                b = wp->pi_origbal != 0.0 || wp->pi_category == 9 ? wp->pi_origbal * wp->pi_factors[0] : wp->pi_factors[0];
                princ = wp->pi_pct_princ;
            }
            w = std::max(0.0, b * frac * princ * 0.01 - cm_xrsbal_from_blks(cmop, xp));
        }
        wsum += w;
        rsum += w * xp->xrs_rate;
    }
    return wsum > 0.0 ? rsum / wsum : last;
}

/* Code 83: the balance-weighted rate of the collateral behind the blocks. */
int collat_rate(CMO *cmop, QELM_ADDL_INFO *infop, TRANCHE *trp)
{
    const bool xrs = (cmop->cmo_xrs_flags & 1) != 0;
    bool io = type_has_wac_io(trp);
    if (xrs && trp->t_kind == TRANCHE_KIND_CLASS_PSEUDO && trp->t_block_list) {
        /* A class of one block stands for the tranche that owns the block. */
        const BLOCK *bp = link_block(cmop, trp->t_block_list);
        const CLASS *cp = bp->pb_classp;
        if (cp && cp->class_nblocks == 1 && cp->class_vblkp && cp->class_vblkp[0]) {
            const TRANCHE *owner = trp_from_blockno(cmop, cp->class_vblkp[0]->pb_blockno, 0, nullptr);
            if (owner && type_has_wac_io(owner)) io = true;
        }
    }
    double num = 0.0, den = 0.0;
    int common = -1;
    for (const BLOCK_REF *e = trp->t_block_list; e; e = e->trblk_next) {
        const BLOCK *bp = link_block(cmop, e);
        const GROUP *gp = group_lookup(cmop, bp->pb_groupno);
        common = common < 0 ? bp->pb_groupno : common == bp->pb_groupno ? common : 0;
        double b = bp->pb_origbal * bp->pb_factor;
        double r = group_gross_rate(cmop, bp->pb_groupno);
        if (xrs) {
            if ((trp->t_kind == TRANCHE_KIND_XRS_COLLAT && gp->group_is_pseudo == GROUP_PSEUDO_XRS_IO) ||
                (bp->pb_xrs_type == 0 && (io || bp->pb_wac_io))) {
                /* The WAC-IO strip stands behind the block: its notional
                ** and rate, not the block's balance. */
                b = gp->group_wacio_notional;
                r = gp->group_wacio_coupon;
            } else if (bp->pb_n_xrsp > 0 && bp->pb_xrsp_list) {
                r = strips_rate(cmop, bp);
            } else if (gp->group_is_pseudo == 0 && gp->group_n_xrs > 0 && gp->group_v_xrsp) {
                const int pos = xrs_strip_position(bp->pb_xrs_type);
                if (pos < 0 || pos >= gp->group_n_xrs || !gp->group_v_xrsp[pos]) continue; /* adds nothing */
                r = gp->group_v_xrsp[pos]->xrs_rate;
            }
        }
        num += b * r;
        den += b;
    }
    infop->retval_dbl = den > 0 ? num / den : group_gross_rate(cmop, common < 0 ? 0 : common);
    return 0;
}

/* Puts the deal's current date and period back however the request ends. */
struct DateGuard {
    CMO *cmop;
    int64_t date;
    int curper;
    explicit DateGuard(CMO *c) : cmop(c), date(c->cmo_curdate), curper(c->cmo_curper) {}
    DateGuard(const DateGuard &) = delete;
    DateGuard &operator=(const DateGuard &) = delete;
    ~DateGuard()
    {
        cmop->cmo_curdate = date;
        cmop->cmo_curper = curper;
    }
};

/* The deal's two index need-dates set for the block's pay in the month of
** the date (on the block's pay day), as the coupon of that pay reads them;
** put back however the request ends. The second is set only for a deal
** whose coupons also read the index at the interest pay date. */
struct NeedDates {
    CMO *cmop;
    int64_t need, int_need;
    bool with_int;
    NeedDates(CMO *c, BLOCK *bp, int64_t date)
        : cmop(c), need(c->cmo_idx_need_date), int_need(c->cmo_int_idx_need_date),
          with_int(c->cmo_idx_at_int_paydate && c->cmo_idx_need_mode > 1)
    {
        const int64_t paydate = date / 100 * 100 + (bp->pb_paydd ? bp->pb_paydd : date % 100);
        c->cmo_idx_need_date = cm_blk_paydate_to_idx_need_date(c, bp, paydate, 0, 0);
        if (with_int) {
            const int64_t ip = cmo_blk_paydate_to_int_paydate(c, bp, paydate, 1);
            c->cmo_int_idx_need_date =
                cm_blk_paydate_to_idx_need_date(c, bp, ip / 100 * 100 + (bp->pb_paydd ? bp->pb_paydd : ip % 100), 0, 1);
        }
    }
    NeedDates(const NeedDates &) = delete;
    NeedDates &operator=(const NeedDates &) = delete;
    ~NeedDates()
    {
        cmop->cmo_idx_need_date = need;
        cmop->cmo_int_idx_need_date = int_need;
    }
};

/* A margin above this names a schedule. */
constexpr double kScheduleMargin = 1e7;
/* An index value or coupon not known yet. */
constexpr double kNotKnown = 9999999.0;
/* The index number that asks for the block's own coupon index. */
constexpr int kOwnIndex = -999;

/* Every index record of the deal with its forecasts out of sight: the
** selected scenario vectors cleared (they stay so until a run selects one
** again) and the chains of forecast entries detached until the object goes,
** a raise included. */
struct HiddenForecasts {
    CMO *cmop;
    std::vector<INDEX_FCAST *> chains;
    explicit HiddenForecasts(CMO *c) : cmop(c)
    {
        cm_fill_deal_extended_index_info(c);
        chains.resize((size_t)(c->cmo_n_index_info > 0 ? c->cmo_n_index_info : 0), nullptr);
        for (size_t i = 0; i < chains.size(); i++) {
            INDEX_INFO &ii = c->cmo_v_index_info[i];
            ii.cmi_vectp = nullptr;
            chains[i] = ii.cmi_fcastp;
            ii.cmi_fcastp = nullptr;
        }
    }
    HiddenForecasts(const HiddenForecasts &) = delete;
    HiddenForecasts &operator=(const HiddenForecasts &) = delete;
    ~HiddenForecasts()
    {
        const size_t n = (size_t)(cmop->cmo_n_index_info > 0 ? cmop->cmo_n_index_info : 0);
        for (size_t i = 0; i < chains.size() && i < n; i++) cmop->cmo_v_index_info[i].cmi_fcastp = chains[i];
    }
};

/* Whether the coupon of a lone floating block's first payment is already
** fixed by the index history: a plain floater (no stages, pair or coupon
** cap, a multiplier) on an index in use whose value for the first pay's
** index month has been read. */
bool first_coupon_known(CMO *cmop, TRANCHE *trp, BLOCK *bp)
{
    if (trp->t_block_list->trblk_next) return false;
    const BLOCK_STAGE *sp = &bp->pb_stage;
    if (sp->stage_nextp || bp->pb_is_floater >= 100 || bp->pb_couponcap_exprp || sp->stage_multiplier == 0.0)
        return false;
    const int i = sp->stage_indexno;
    cm_fill_deal_extended_index_info(cmop);
    if (i < 0 || i >= cmop->cmo_n_index_info || !cmop->cmo_v_index_info[i].cmi_used) return false;
    const int64_t first = bp->pb_firstpay_date > 0 ? bp->pb_firstpay_date : sp->stage_next_date;
    const NeedDates dates(cmop, bp, first);
    return cmo_hist_idx_val(cmop, i, sp->stage_index_subname, cmop->cmo_idx_need_date, 0) > 0.0;
}

/* Code 82. */
int current_coupon(CMO *cmop, QELM *qelmp, QELM_ADDL_INFO *infop, TRANCHE *trp)
{
    BLOCK *first = trp->t_block_list ? link_block(cmop, trp->t_block_list) : nullptr;
    const bool only = first && !trp->t_block_list->trblk_next;
    const int t = trp->t_trancheno;
    if (!first || (only && !first->pb_is_floater) || cmop->cmo_deal_mode == 0 || cmop->cmo_deal_mode == 5) {
        infop->retval_dbl =
            qelmp && qelmp->qelm_vtr_coupon && t < qelmp->qelm_vtr_n ? qelmp->qelm_vtr_coupon[t] : trp->t_settle_coupon;
        infop->retval_int = 1;
        return 0;
    }
    if (qelmp && qelmp->qelm_run_state > 3) {
        /* After a run: the coupon the tranche's first payment of the stored
        ** scenario makes. The handle keeps no per-tranche result vectors of
        ** its own, so the tranches' period marks stay those last handed in
        ** and the results go to vectors of this request. */
        qelm_memstore_ith_scenario(qelmp, 1);
        int n = cmop->cmo_ntranches + 1;
        for (const TRANCHE *p = cmop->cmo_first_trp; p; p = p->t_next) n = std::max(n, p->t_trancheno + 1);
        std::vector<int> marks((size_t)n * 6, 0);
        std::vector<double> bal((size_t)n, 0.0), accr((size_t)n, 0.0), cpn((size_t)n, kNotKnown);
        int days = 0;
        int *m = marks.data();
        cmo_icf_tranches(cmop, t, 0, 0, m, m + n, m + 2 * n, m + 3 * n, m + 4 * n, m + 5 * n, bal.data(), accr.data(),
                         &days, cpn.data(), nullptr, nullptr);
        infop->retval_dbl = cpn[(size_t)t];
        infop->retval_int = 1;
        return 0;
    }
    /* Before a run: the coupon each block knows at its first pay, with no
    ** forecast of any index in sight. */
    {
        const HiddenForecasts hidden(cmop);
        infop->retval_dbl = cm_calc_tranche_coupon(cmop, trp, 0, 1);
    }
    infop->retval_int = first_coupon_known(cmop, trp, first) ? 1 : 0;
    return 0;
}

/* The index lag code of the block's coupon index (10000 + months), 0 none. */
int coupon_index_lag(const BLOCK *bp) { return bp->pb_index_lag == PB_INDEX_LAG_NONE ? 0 : bp->pb_index_lag; }

/* Code 178 on the first floating block: the index value, index date and
** index number behind its coupon at the pay date. Returns 0 with nothing
** set where the block's coupon reads no index; 1 when the index has no
** value vectors yet (no cash-flow run). */
int floating_index_used(CMO *cmop, QELM *qelmp, QELM_ADDL_INFO *infop, BLOCK *bp, int indexno)
{
    const int64_t date = infop->inpval_date;
    const BlockStageScope stage(cmop, bp, date);
    const BLOCK_STAGE *sp = bp->pb_curstagep ? bp->pb_curstagep : &bp->pb_stage;
    /* Up to the first reset the coupon is the one at issue, so the index it
    ** implies is known without reading one; the engine keeps no mark of a
    ** coupon worked out from a cap each period, so that case never arises. */
    double implied = kNotKnown;
    if (date <= bp->pb_stage.stage_next_date) {
        const double mult = sp->stage_multiplier;
        if (bp->pb_is_floater >= 100 || mult == 0.0 || bp->pb_couponcap_exprp || sp->stage_margin.exprdbl_exprp ||
            sp->stage_margin.exprdbl_value >= kScheduleMargin)
            return 0;
        implied = (bp->pb_orig_coupon - sp->stage_margin.exprdbl_value) / mult;
    }
    if (indexno == kOwnIndex) indexno = sp->stage_indexno;
    if (indexno < 0) return 0;
    cm_fill_deal_extended_index_info(cmop);
    if (indexno >= cmop->cmo_n_index_info) cm_index_errdieno(cmop, indexno);
    INDEX_INFO *ip = &cmop->cmo_v_index_info[indexno];
    if (!ip->cmi_used) return 0;
    if (!ip->cmi_vscen_vectp || ip->cmi_n_scen_fcasts <= 0) return 1;
    const int s = cmop->cmo_multi_scenario && qelmp ? qelmp->qelm_ith_scenario : 0;
    if (s < 0 || s >= ip->cmi_n_scen_fcasts) return 0;
    /* The scenario's forecasts stay selected after the request. */
    ip->cmi_vectp = ip->cmi_vscen_vectp[s];
    for (INDEX_FCAST *fp = ip->cmi_fcastp; fp; fp = fp->fcast_next)
        fp->fcast_vectp = fp->fcast_vscen && s < fp->fcast_nscen ? fp->fcast_vscen[s] : nullptr;
    const NeedDates dates(cmop, bp, date);
    int64_t d = cmop->cmo_idx_need_date;
    const int lag = coupon_index_lag(bp);
    if (sp->stage_indexno == indexno && lag != 0) {
        int months = lag - 1;
        if (months > CMO_INDEX_RESET_LAG_MIN) months -= CMO_INDEX_LAG_BASE;
        const int64_t from = dates.with_int && cmop->cmo_int_idx_need_date > 0 ? cmop->cmo_int_idx_need_date : d;
        d = addmo_yyyymmdd(from, -months);
    }
    infop->retval_dbl = implied != kNotKnown
                            ? implied
                            : cm_get_index_val2(cmop, indexno, sp->stage_index_subname, nullptr, bp, lag ? lag - 1 : 0);
    infop->retval_long = d;
    infop->retval_int = indexno;
    return 0;
}

/* Code 178. */
int coupon_index_used(CMO *cmop, QELM *qelmp, QELM_ADDL_INFO *infop, int t)
{
    if (qelmp && qelmp->qelm_parent_qelmp)
        return cm_addlinfo_fail(cmop, infop, "%s",
                                "QELMADDLINFO_TR_COUPON_INDEX_USED could be called only for the topmost deal ");
    TRANCHE *trp = cm_addlinfo_tranche(cmop, infop, t);
    if (!trp) return 1;
    if (infop->inpval_date == 0)
        return cm_addlinfo_fail(cmop, infop, " requires qelm_addl_infop->inpval_date  != 0 (%d)",
                                QELMADDLINFO_TR_COUPON_INDEX_USED);
    if (!trp->t_block_list) return 0;
    int rc = 0;
    {
        /* The date and period are put back before a failure's message is set. */
        const DateGuard guard(cmop);
        for (const BLOCK_REF *e = trp->t_block_list; e; e = e->trblk_next) {
            BLOCK *bp = link_block(cmop, e);
            cmop->cmo_curdate = infop->inpval_date;
            cmop->cmo_curper = cm_deal_paydate_to_curper(cmop, infop->inpval_date);
            if (!bp->pb_is_floater) continue;
            rc = floating_index_used(cmop, qelmp, infop, bp, infop->inpval_int);
            break;
        }
    }
    if (rc)
        return cm_addlinfo_fail(cmop, infop, "%s",
                                "QELMADDLINFO_TR_COUPON_INDEX_USED should be called after qelm_cashflows() ");
    return 0;
}

/* Code 122. */
int attributes(CMO *cmop, QELM_ADDL_INFO *infop, TRANCHE *trp)
{
    int32_t *v = static_cast<int32_t *>(cm_addlinfo_slot(cmop, ADDL_SLOT_VINT, sizeof(int32_t) * 8));
    cm_addlinfo_show(cmop, infop, ADDL_SLOT_VINT, v);
    v[QELMADDLINFO_RETVAL_TR_ATTRIB_MODELING] = (signed char)trp->t_model_kind;
    int wac = 1;
    if (type_has_wac_io(trp)) {
        wac = 2;
    } else {
        bool all = trp->t_block_list != nullptr;
        for (const BLOCK_REF *e = trp->t_block_list; e && all; e = e->trblk_next)
            if (!link_block(cmop, e)->pb_wac_io) all = false;
        wac = all || trp->t_py_basis == PY_BASIS_NOTIONAL_BAL ? 2 : 1;
    }
    v[QELMADDLINFO_RETVAL_TR_ATTRIB_WAC_IO] = wac;
    int outside = 0;
    for (const BLOCK_REF *e = trp->t_block_list; e; e = e->trblk_next)
        if (link_block(cmop, e)->pb_outside_of_deal) outside = 1;
    v[QELMADDLINFO_RETVAL_TR_ATTRIB_OUTSIDE_OF_DEAL] = outside;
    v[QELMADDLINFO_RETVAL_TR_ATTRIB_DM_INDEX] = trp->t_disc_margin_indexno;
    int lag = 0;
    cmoi_best_indexdep(cmop, trp->t_trancheno, &lag);
    v[QELMADDLINFO_RETVAL_TR_ATTRIB_INDEX_LAG] = lag;

    int floor_state = 0;
    BLOCK *first = trp->t_block_list ? link_block(cmop, trp->t_block_list) : nullptr;
    if (first && first->pb_is_floater) {
        struct StageBack {
            BLOCK *bp;
            BLOCK_STAGE *stagep;
            ~StageBack() { bp->pb_curstagep = stagep; }
        } back{first, first->pb_curstagep};
        floor_state = -1;
        for (BLOCK_STAGE *sp = &first->pb_stage; sp; sp = sp->stage_nextp) {
            first->pb_curstagep = sp;
            const bool nonzero = cm_index_floor_for_dm(cmop, first) != 0.0;
            if (nonzero)
                floor_state = floor_state == -1 ? 2 : floor_state == 0 ? 1 : floor_state;
            else
                floor_state = floor_state == -1 ? 0 : floor_state == 2 ? 1 : floor_state;
        }
    }
    v[QELMADDLINFO_RETVAL_TR_ATTRIB_INDEX_FLOOR_FOR_DM] = floor_state;

    int propagate = 0;
    if (trp->t_kind == TRANCHE_KIND_CLASS_PSEUDO) {
        const CLASS *cp = trp->t_classno > 0 ? cmo_classno_p(cmop, trp->t_classno) : nullptr;
        propagate = cp && cp->class_propagate_sched_unsched == 1 ? 1 : 0;
    } else if (trp->t_block_list) {
        propagate = 1;
        for (const BLOCK_REF *e = trp->t_block_list; e && propagate; e = e->trblk_next) {
            const CLASS *cp = link_block(cmop, e)->pb_classp;
            if (!cp || cp->class_propagate_sched_unsched != 1) propagate = 0;
        }
    }
    v[QELMADDLINFO_RETVAL_TR_ATTRIB_PROPAGATE] = propagate;
    return 0;
}

} // namespace

int cm_addlinfo_coupon_codes(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no)
{
    switch (code) {
    case QELMADDLINFO_CALCULATED_COUPON: return calculated_coupon(cmop, qelmp, infop, addl_info_no);
    case QELMADDLINFO_TR_COUPON_INDEX_USED: return coupon_index_used(cmop, qelmp, infop, addl_info_no);
    case QELMADDLINFO_TR_ORIG_COUPON:
    case QELMADDLINFO_TR_NOTIONAL_COUPON:
    case QELMADDLINFO_TR_COLLAT_RATE:
    case QELMADDLINFO_TR_CURRENT_COUPON:
    case QELMADDLINFO_TR_ATTRIBS: break;
    default: return -1;
    }
    TRANCHE *trp = cm_addlinfo_tranche(cmop, infop, addl_info_no);
    if (!trp) return 1;
    switch (code) {
    case QELMADDLINFO_TR_ORIG_COUPON: {
        const double c = cm_calc_tranche_coupon(cmop, trp, 2, 2);
        if (c != 0.0) infop->retval_dbl = c;
        return 0;
    }
    case QELMADDLINFO_TR_NOTIONAL_COUPON: return notional_coupon(cmop, infop, trp);
    case QELMADDLINFO_TR_COLLAT_RATE: return collat_rate(cmop, infop, trp);
    case QELMADDLINFO_TR_CURRENT_COUPON: return current_coupon(cmop, qelmp, infop, trp);
    default: return attributes(cmop, infop, trp);
    }
}
