/*
** Additional information about a tranche's coupon: the coupon a period of
** the last statistics run paid, its original, notional and current coupon,
** the rate of the collateral behind it, the index value and date behind a
** floating coupon at a payment date, and a vector of coupon and index
** attributes.
**
** Only code 178 moves deal state, the current date and period, for the
** length of the request: a guard puts them back on every exit, also when
** a lookup raises. Code 122 makes each stage of the first block the one in
** force in turn and puts the block's own back the same way.
*/
#include <cstdint>
#include <cstring>

#include "engine/accounting/cmoacct_period.h"
#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/api/qelm_handle.h"
#include "engine/cfrun/cmoi_indexfc.h"
#include "engine/calc/cmostats.h"
#include "engine/clock/cmosettle.h"
#include "engine/collat/cmocollat.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/blocks/cmopars2.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"

namespace {

BLOCK *link_block(CMO *cmop, const TR_BLKENTRY *e)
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
    int64_t a = cmop->cmo_settle_cdu_date, b = cmop->cmo_latest_cdu_date;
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
    if (w && w->pi_pct_princ > 0)
        cm_not_yet_supported(cmop, "cm_get_addl_info", "notional coupons from the group's coupon figures");
    if (gp->group_is_pseudo == 3) cm_not_yet_supported(cmop, "cm_get_addl_info", "notional coupons of WAC-IO groups");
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

/* Code 83: the balance-weighted rate of the collateral behind the blocks. */
int collat_rate(CMO *cmop, QELM_ADDL_INFO *infop, TRANCHE *trp)
{
    const bool xrs = (cmop->cmo_xrs_flags & 1) != 0;
    bool io = type_has_wac_io(trp);
    if (xrs && trp->t_kind == TRANCHE_KIND_CLASS_PSEUDO)
        cm_not_yet_supported(cmop, "cm_get_addl_info", "collateral rates of class pseudo tranches over XRS strips");
    double num = 0.0, den = 0.0;
    int common = -1;
    for (const TR_BLKENTRY *e = trp->t_block_list; e; e = e->trblk_next) {
        const BLOCK *bp = link_block(cmop, e);
        const GROUP *gp = group_lookup(cmop, bp->pb_groupno);
        common = common < 0 ? bp->pb_groupno : common == bp->pb_groupno ? common : 0;
        const double b = bp->pb_origbal * bp->pb_factor;
        double r = group_gross_rate(cmop, bp->pb_groupno);
        if (xrs) {
            if ((trp->t_kind == TRANCHE_KIND_XRS_COLLAT && gp->group_is_pseudo == 3) ||
                (bp->pb_xrs_type == 0 && (io || bp->pb_wac_io)))
                cm_not_yet_supported(cmop, "cm_get_addl_info", "WAC-IO balances and rates of XRS groups");
            if (bp->pb_n_xrsp > 1)
                cm_not_yet_supported(cmop, "cm_get_addl_info", "collateral rates over several XRS strips");
            if (bp->pb_n_xrsp == 1 && bp->pb_xrsp_list && bp->pb_xrsp_list[0]) {
                r = bp->pb_xrsp_list[0]->xrs_rate;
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

/* Code 82: the published coupon for a tranche whose coupon is fixed. */
int current_coupon(CMO *cmop, QELM *qelmp, QELM_ADDL_INFO *infop, TRANCHE *trp)
{
    const BLOCK *first = trp->t_block_list ? link_block(cmop, trp->t_block_list) : nullptr;
    const bool only = first && !trp->t_block_list->trblk_next;
    if (!first || (only && !first->pb_is_floater) || cmop->cmo_deal_mode == 0 || cmop->cmo_deal_mode == 5) {
        const int t = trp->t_trancheno;
        infop->retval_dbl =
            qelmp && qelmp->qelm_vtr_coupon && t < qelmp->qelm_vtr_n ? qelmp->qelm_vtr_coupon[t] : trp->t_settle_coupon;
        infop->retval_int = 1;
        return 0;
    }
    cm_not_yet_supported(cmop, "cm_get_addl_info", "current coupons of floating tranches");
}

/* Puts the deal's current date and period back however the request ends. */
struct DateGuard {
    CMO *cmop;
    int64_t date;
    int curper;
    explicit DateGuard(CMO *c) : cmop(c), date(c->cmo_curdate), curper(c->cmo_curper) {}
    ~DateGuard()
    {
        cmop->cmo_curdate = date;
        cmop->cmo_curper = curper;
    }
};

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
    DateGuard guard(cmop);
    for (const TR_BLKENTRY *e = trp->t_block_list; e; e = e->trblk_next) {
        const BLOCK *bp = link_block(cmop, e);
        cmop->cmo_curdate = infop->inpval_date;
        cmop->cmo_curper = cm_deal_paydate_to_curper(cmop, infop->inpval_date);
        if (!bp->pb_is_floater) continue;
        /* The index behind a floating coupon comes with the floating stages. */
        cm_not_yet_supported(cmop, "cm_get_addl_info", "index values of floating coupons");
    }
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
        for (const TR_BLKENTRY *e = trp->t_block_list; e && all; e = e->trblk_next)
            if (!link_block(cmop, e)->pb_wac_io) all = false;
        wac = all || trp->t_py_basis == PY_BASIS_NOTIONAL_BAL ? 2 : 1;
    }
    v[QELMADDLINFO_RETVAL_TR_ATTRIB_WAC_IO] = wac;
    int outside = 0;
    for (const TR_BLKENTRY *e = trp->t_block_list; e; e = e->trblk_next)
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
        for (const TR_BLKENTRY *e = trp->t_block_list; e && propagate; e = e->trblk_next) {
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
