/*
** Block descriptions of a tranche. The records and the list's release are
** here, with the record fillers and the XRS bands below an XRS pseudo
** group. With the linear-formula switch, a block whose coupon formula is
** linear in the collateral net rate is described as index 9991 with the
** formula's multiplier as its factor and its constant as its margin.
*/
#include "engine/query/cmoi_blockinfo.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/accounting/cmoacct.h"
#include "engine/accounting/cmoacct_period.h"
#include "engine/cfrun/cmoi_indexfc.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmorecords.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/blocks/cmopars2.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/symbols/cmosymbl_analyze.h"
#include "engine/waterfall/cmorules.h"
#include "engine/records/groups/cmomember.h"
#include "sys/commutil_mem.h"

namespace {

void release(CMO *cmop, BLOCKINFO *bip)
{
    while (bip) {
        BLOCKINFO *next = bip->bi_nextp;
        cmo_free_v_blkstage_transitionp(cmop, bip);
        if (bip->bi_notional_srcs) norvasys_free(bip->bi_notional_srcs, 0, &cmop->cmo_sys, nullptr);
        if (bip->bi_index_name) norvasys_free(bip->bi_index_name, 0, &cmop->cmo_sys, nullptr);
        if (bip->bi_xrsp) norvasys_free(bip->bi_xrsp, 0, &cmop->cmo_sys, nullptr);
        norvasys_free(bip, 0, &cmop->cmo_sys, nullptr);
        bip = next;
    }
}

/* A coupon value above this is a reference: the number is what lies above. */
constexpr double kReferenceBase = 10000000.0;

void value_or_reference(double v, double *valuep, int32_t *refp)
{
    if (v > kReferenceBase) {
        *valuep = 0.0;
        *refp = static_cast<int32_t>(v - kReferenceBase);
    } else {
        *valuep = v;
        *refp = 0;
    }
}

const BLOCK_STAGE *stage_in_force(const BLOCK *blkp) { return blkp->pb_curstagep ? blkp->pb_curstagep : &blkp->pb_stage; }

[[noreturn]] void fatal(CMO *cmop, const char *msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    cm_dead_errdie(msg);
}

void require_xrs_pseudo(CMO *cmop, const GROUP *gp, const char *fn)
{
    if (gp && gp->group_is_pseudo == 2) return;
    const std::string msg = std::string("Internal error ") + fn + ": not an XRS pseudo group";
    fatal(cmop, msg.c_str());
}

/* Appends the first band of each ground group below gp at *posp, never
** beyond cap: a vector that would overflow raises before it is written. */
void fill_bounded(CMO *cmop, GROUP *gp, int *posp, int cap, void **vec)
{
    require_xrs_pseudo(cmop, gp, "FILL_XRS_POINTER_VEC");
    if (gp->group_formula_expr) {
        if (*posp >= cap) fatal(cmop, "Internal error: number of QELMXRS pointers exceeds number counted.");
        vec[*posp] = (gp->group_n_xrs > 0 && gp->group_v_xrsp) ? gp->group_v_xrsp[0] : nullptr;
        ++*posp;
        return;
    }
    for (int i = 0; i < gp->group_nmembers; i++)
        fill_bounded(cmop, cm_groupp_or_die(cmop, gp->group_members[i]), posp, cap, vec);
}

/* The index number that stands for a coupon formula linear in the
** collateral net rate. */
constexpr int kLinearNetRateIndex = 9991;

/* The anchor mark: the stage has an anchor or a pay date and the block's
** reset does not run in accrual mode 1. */
bool has_anchor(const BLOCK *blkp, const BLOCK_STAGE *sp)
{
    return (sp->stage_anchor_date != 0 || sp->stage_next_date != 0) &&
           !(blkp->pb_reset_datep && blkp->pb_reset_datep->reset_mode == 1);
}

/* A coupon formula of an anchored block linear in the collateral net rate:
** index 9991, factor its multiplier, margin its constant. A formula that
** names a group the block's group does not lie in is reported (level 20,
** quietly) on deals checked at that level. */
void linear_netrate(CMO *cmop, BLOCKINFO *bip, const BLOCK *blkp, const BLOCK_STAGE *sp, const char *trname)
{
    if (!has_anchor(blkp, sp) || !sp->stage_coupon_exprp) return;
    int g = -1;
    double a = 0.0, b = 0.0;
    if (!cm_is_linear_coll_netrate_expr(cmop, sp->stage_coupon_exprp, &g, &a, &b)) return;
    bip->bi_indexno = kLinearNetRateIndex;
    bip->bi_index_factor = a;
    bip->bi_margin = b;
    bip->bi_margin_ref = 0;
    if (cm_cmoerrp(cmop)->cmoerr_errchk_level <= 19 || g < 0 || blkp->pb_groupno <= 0) return;
    GROUP *fg = cm_groupp(cmop, g);
    GROUP *bg = cm_groupp(cmop, blkp->pb_groupno);
    if (!fg || !bg || cm_group_in_group_tree(cmop, bg, fg)) return;
    char msg[400];
    snprintf(msg, sizeof msg, "Deal %s, group %d from tranche %s's formula, %s, seems inconsistent with block group # %d",
             cmop->cmo_dealname ? cmop->cmo_dealname : "", g, trname ? trname : "", "COUPON_FORMULA",
             (int)blkp->pb_groupno);
    CmoQuiet quiet(cmop);
    CmoCheck chk(cmop, CM_ERRLEVEL_LIGHT);
    if (chk.active()) cm_errdie(cmop, CM_ERRLEVEL_LIGHT, nullptr, msg, "", "");
}

const char *owner_name(CMO *cmop, const BLOCK *blkp)
{
    const TRANCHE *trp = trp_from_blockno(cmop, blkp->pb_blockno, 0, nullptr);
    return trp ? trp->t_name : "";
}

/* The step margin stands for "none" with this value. */
constexpr double kNoStepMargin = 8888888.0;

/* Business centres the block descriptions name by position, in the order
** of the old business-centre numbers (cmo_conv_old_bd_centerno); a centre
** not among them, or none, is reported at position 3. */
const char *const blk_busi_center_list[] = {"NYC", "LON", "TKB"};
constexpr int kCenterNotListed = 3;

BLOCKINFO *new_record(CMO *cmop)
{
    auto *bip = (BLOCKINFO *)norvasys_sizemalloc_exact(sizeof(BLOCKINFO), &cmop->cmo_sys, nullptr);
    memset(bip, 0, sizeof *bip);
    bip->bi_notional_ratio = 1.0;
    return bip;
}

void fill_index(CMO *cmop, BLOCKINFO *bip, const BLOCK_STAGE *sp)
{
    if (bip->bi_index_name) norvasys_free(bip->bi_index_name, 0, &cmop->cmo_sys, nullptr);
    const bool none = sp->stage_indexno == STAGE_INDEX_DUMMY || sp->stage_indexno < 0;
    const char *name = none ? nullptr : cmoi_index_name(cmop, sp->stage_indexno, 0);
    bip->bi_indexno = none ? -1 : sp->stage_indexno;
    bip->bi_index_factor = none ? 0.0 : sp->stage_multiplier;
    bip->bi_index_name = norvasys_cpymalloc(name && *name ? name : "NONAME", &cmop->cmo_sys, nullptr);
}

double step_margin_of(const BLOCK_STAGE *sp) { return sp->stage_step_margin != 0.0 ? sp->stage_step_margin : kNoStepMargin; }

int pmts_per_year(int months) { return months > 0 ? 12 / months : 0; }

int center_position(const char *name)
{
    if (!name) name = "";
    for (int i = 0; i < (int)(sizeof blk_busi_center_list / sizeof *blk_busi_center_list); i++)
        if (strcmp(blk_busi_center_list[i], name) == 0) return i;
    return kCenterNotListed;
}

const char *center_name(CMO *cmop, const BDCENTER *cp)
{
    if (!cp) return "";
    CMOENV *envp = cm_cmoenvp(cmop);
    char **names = envp ? (char **)envp->cmoenv_bdcenter_p1 : nullptr;
    if (!names || cp->bdcenter_no < 0 || cp->bdcenter_no > envp->cmoenv_n_bdcenters) return "";
    return names[cp->bdcenter_no] ? names[cp->bdcenter_no] : "";
}

bool rule_present(const BUSINESSDAY *bdp) { return bdp && bdp->bday_method > 0; }

void fill_businessday(CMO *cmop, BLOCKINFO *bip, const BUSINESSDAY *bdp)
{
    bip->bi_busday_rule[0] = (int16_t)bdp->bday_method;
    bip->bi_busday_rule[1] = (int16_t)bdp->bday_ndays;
    bip->bi_busi_center = center_name(cmop, bdp->bday_bdcp);
    bip->bi_center_pos = center_position(bip->bi_busi_center);
}

/* The block's reset rule, else its own rule. */
const BUSINESSDAY *block_rule(const BLOCK *blkp)
{
    if (rule_present(blkp->pb_accrual_businessdayp)) return blkp->pb_accrual_businessdayp;
    return blkp->pb_cur_businessdayp ? blkp->pb_cur_businessdayp : blkp->pb_stage.stage_businessdayp;
}

/* The source count and list of a notional block: a list ended by a
** negative number, or the single source. */
void fill_notional_sources(CMO *cmop, BLOCKINFO *bip, const BLOCK *blkp)
{
    if (!blkp->pb_notional_kind) return;
    const bool listed = blkp->pb_notional_ref == -1 && blkp->pb_notional_refs;
    int count = 0;
    if (listed)
        while (count < CMO_MAX_NOTIONAL_REFS && blkp->pb_notional_refs[count] >= 0) count++;
    else if (blkp->pb_notional_ref >= 0)
        count = 1;
    bip->bi_notional_n = count;
    if (count == 0) return;
    bip->bi_notional_srcs =
        (int32_t *)norvasys_sizemalloc_exact((int64_t)(count + 1) * (int64_t)sizeof(int32_t), &cmop->cmo_sys, nullptr);
    for (int i = 0; i < count; i++) bip->bi_notional_srcs[i] = listed ? blkp->pb_notional_refs[i] : blkp->pb_notional_ref;
    bip->bi_notional_srcs[count] = -1;
}

/* Original balance over its notional basis (see the record's comment). */
void fill_notional_ratio(CMO *cmop, BLOCKINFO *bip, BLOCK *blkp)
{
    const int kind = bip->bi_notional_kind;
    if (kind == 1) {
        const double basis = cmop->cmo_orig_collat_bal;
        bip->bi_notional_ratio = basis > 0.0 ? bip->bi_origbal / basis : 0.0;
    } else if (kind == 2 || kind == 3) {
        double sum = 0.0;
        for (int i = 0; i < bip->bi_notional_n; i++) {
            double bal = 0.0, orig = 0.0;
            const int src = bip->bi_notional_srcs[i];
            sum += kind == 2 ? cm_notional_tranche_blkbal(cmop, blkp, src, &bal, &orig)
                             : cm_notional_block_blkbal(cmop, blkp, src, &bal, &orig);
        }
        bip->bi_notional_ratio = sum > 0.0 ? bip->bi_origbal / sum : 0.0;
    } else if (kind == 6) {
        if (!bip->bi_notional_srcs)
            bip->bi_notional_srcs = (int32_t *)norvasys_sizemalloc_exact(2 * (int64_t)sizeof(int32_t), &cmop->cmo_sys, nullptr);
        bip->bi_notional_srcs[0] = blkp->pb_notional_schedno;
        bip->bi_notional_srcs[1] = -1;
        bip->bi_notional_n = 1;
    }
}

/* Cap and floor: the last collar row, else the coupon's limits with the
** step margin added to the margin for the floor. */
void fill_cap_floor(CMO *cmop, BLOCKINFO *bip, const BLOCK *blkp, const BLOCK_STAGE *sp)
{
    if (blkp->pb_capfloor_rows && blkp->pb_n_capfloor_rows > 0) {
        const CAPFLR &last = blkp->pb_capfloor_rows[blkp->pb_n_capfloor_rows - 1];
        bip->bi_cap = last.capflr_ceiling_prev ? -1.0 : last.capflr_ceiling;
        bip->bi_floor = last.capflr_floor_prev ? -1.0 : last.capflr_floor;
        bip->bi_ncollars = blkp->pb_n_capfloor_rows;
        bip->bi_collarsp = blkp->pb_capfloor_rows;
        return;
    }
    bip->bi_cap = sp->stage_ceiling.exprdbl_value;
    bip->bi_floor = sp->stage_floor.exprdbl_value;
    if (bip->bi_step_margin != kNoStepMargin && !bip->bi_mult_blockp && bip->bi_margin_ref == 0) {
        const double f = bip->bi_margin + bip->bi_step_margin;
        bip->bi_floor = sp->stage_floor.exprdbl_value != 0.0 ? std::max(f, sp->stage_floor.exprdbl_value) : f;
    }
    /* A deal whose floaters carry their limits in a formula keeps one
    ** collar row: it takes the block's cap and floor and is the one collar
    ** entry handed out. */
    if (CAPFLR *rowp = cmop->cmo_scratch_capflr_row) {
        rowp->capflr_ceiling = bip->bi_cap;
        rowp->capflr_floor = bip->bi_floor;
        bip->bi_collarsp = rowp;
        bip->bi_ncollars = 1;
    }
}

/* The values a stage changes, one mark per change kind. */
void fill_transition(CMO *cmop, BLOCKINFO_TRANSITION *tp, const BLOCK *blkp, const BLOCK_STAGE *sp, int mode)
{
    tp->bit_start = (int16_t)sp->stage_first_pay_per;
    tp->bit_kind = (int16_t)(sp->stage_when_exprp ? 2 : 1);
    tp->bit_end = (int16_t)(sp->stage_nextp && !sp->stage_nextp->stage_when_exprp ? sp->stage_nextp->stage_first_pay_per - 1 : 0);
    if (mode == 0 || mode == 2) tp->bit_final = sp->stage_final_mark == 1 ? 1 : 0;
    BLOCKINFO *vp = tp->bit_valuesp = new_record(cmop);
    for (int k = 1; k <= 11; k++) {
        if (sp->stage_kw_given[k] != 1) continue;
        uint8_t mark = 0x1;
        switch (k) {
        case 1:
            vp->bi_dc_code = sp->stage_daycountp ? sp->stage_daycountp->daycount_method : 0;
            mark |= 0x2;
            break;
        case 2: {
            const BUSINESSDAY *bdp = rule_present(sp->stage_businessdayp) ? sp->stage_businessdayp : blkp->pb_accrual_businessdayp;
            if (rule_present(bdp)) fill_businessday(cmop, vp, bdp);
            mark |= 0x2;
            break;
        }
        case 3:
            if (sp->stage_freq_mos != 0) vp->bi_pmts_per_year[0] = vp->bi_pmts_per_year[1] = pmts_per_year(sp->stage_freq_mos);
            mark |= 0x2;
            break;
        case 4:
            vp->bi_coupon_limits[0] = sp->stage_index_floor;
            fill_index(cmop, vp, sp);
            mark |= 0x4;
            break;
        case 5:
            fill_index(cmop, vp, sp);
            if (vp->bi_indexno >= 0) mark |= 0x2;
            break;
        case 6:
            vp->bi_index_factor = sp->stage_multiplier;
            mark |= 0x2;
            break;
        case 7:
            value_or_reference(sp->stage_margin.exprdbl_value, &vp->bi_margin, &vp->bi_margin_ref);
            mark |= (vp->bi_margin_ref != 0 || sp->stage_margin.exprdbl_exprp) ? 0x4 : 0x2;
            break;
        case 8:
            vp->bi_cap = sp->stage_ceiling.exprdbl_value;
            vp->bi_coupon_limits[1] = sp->stage_ceiling.exprdbl_value;
            mark |= sp->stage_ceiling.exprdbl_exprp ? 0x4 : 0x2;
            break;
        case 9:
            vp->bi_floor = sp->stage_floor.exprdbl_value;
            mark |= sp->stage_floor.exprdbl_exprp ? 0x4 : 0x2;
            break;
        case 10:
            value_or_reference(sp->stage_index_ceiling, &vp->bi_index_ceiling, &vp->bi_ceiling_ref);
            mark |= 0x2;
            break;
        case 11:
            vp->bi_step_margin = step_margin_of(sp);
            mark |= 0x2;
            break;
        default:
            fatal(cmop, "Internal error CM_PAYBLOCK_TO_BLOCKINFO: incorrect stage transition type");
        }
        tp->bit_change_marks[k - 1] = mark;
        if (k == 11) break;
    }
}

void fill_transitions(CMO *cmop, BLOCKINFO *bip, const BLOCK *blkp, int mode)
{
    int n = 0;
    for (const BLOCK_STAGE *sp = blkp->pb_stage.stage_nextp; sp; sp = sp->stage_nextp) n++;
    if (n == 0) return;
    const int64_t bytes = (int64_t)n * (int64_t)sizeof(BLOCKINFO_TRANSITION);
    bip->bi_transitions = (BLOCKINFO_TRANSITION *)norvasys_sizemalloc_exact(bytes, &cmop->cmo_sys, nullptr);
    memset(bip->bi_transitions, 0, (size_t)bytes);
    int i = 0;
    for (const BLOCK_STAGE *sp = blkp->pb_stage.stage_nextp; sp; sp = sp->stage_nextp, i++) {
        bip->bi_ntransitions = i + 1; /* released with the record should a later fill raise */
        fill_transition(cmop, &bip->bi_transitions[i], blkp, sp, mode);
    }
}

/* The XRS bands: the block's own list, else those below its XRS pseudo group. */
void fill_xrs(CMO *cmop, BLOCKINFO *bip, BLOCK *blkp)
{
    if (!(cmop->cmo_xrs_flags & 0x1)) return;
    if (blkp->pb_xrsp_list && blkp->pb_n_xrsp > 0) {
        const int n = blkp->pb_n_xrsp;
        bip->bi_xrsp = (void **)norvasys_sizemalloc_exact((int64_t)n * (int64_t)sizeof(void *), &cmop->cmo_sys, nullptr);
        for (int i = 0; i < n; i++) bip->bi_xrsp[i] = blkp->pb_xrsp_list[i];
        bip->bi_nxrs = n;
        return;
    }
    if (blkp->pb_groupno < 0) return;
    GROUP *gp = cm_groupp_or_die(cmop, blkp->pb_groupno);
    if (!gp || gp->group_is_pseudo != 2) return;
    const int n = count_xrs_ground_groups(cmop, gp);
    if (n <= 0) return;
    bip->bi_xrsp = (void **)norvasys_sizemalloc_exact((int64_t)n * (int64_t)sizeof(void *), &cmop->cmo_sys, nullptr);
    memset(bip->bi_xrsp, 0, (size_t)n * sizeof(void *));
    bip->bi_nxrs = n;
    if (fill_xrs_pointer_vec(cmop, gp, 0, bip->bi_xrsp) != n)
        fatal(cmop, "Internal error: number of QELMXRS pointers exceeds number counted.");
}

/* Everything of one block but its shares, at the date given. */
void describe_block(CMO *cmop, BLOCKINFO *bip, BLOCK *blkp, int mode, int linear, const char *trname)
{
    bip->bi_blockno = blkp->pb_blockno;
    const int64_t stage_date = mode == 1 ? blkp->pb_accr_start_date : cmop->cmo_curdate;
    fill_transitions(cmop, bip, blkp, mode);
    BlockStageScope scope(cmop, blkp, stage_date);
    const BLOCK_STAGE *sp = stage_in_force(blkp);

    bip->bi_groupno = blkp->pb_groupno;
    if (cmop->cmo_xrs_flags & 0x1) bip->bi_source_groupno = blkp->pb_support_groupno;
    bip->bi_class_linkp = blkp->pb_classp;
    bip->bi_origbal = blkp->pb_origbal > 0.0 ? blkp->pb_origbal : 0.0;
    bip->bi_bal[0] = blkp->pb_balance;
    bip->bi_bal[1] = blkp->pb_alt_bal;
    bip->bi_amount = blkp->pb_orig_notional_bal;
    bip->bi_notional_kind = blkp->pb_notional_kind > 7 ? 7 : blkp->pb_notional_kind;
    fill_notional_sources(cmop, bip, blkp);
    bip->bi_notional_vals[0] = blkp->pb_notional_frac;
    bip->bi_notional_vals[1] = blkp->pb_notional_refbal;
    fill_notional_ratio(cmop, bip, blkp);
    bip->bi_pay_mode = blkp->pb_pay_at_payrule_dates ? 2 : 1;
    bip->bi_special = blkp->pb_supplemental;
    const int freq = blkp->pb_freq_mos ? blkp->pb_freq_mos : sp->stage_freq_mos;
    bip->bi_pmts_per_year[0] = bip->bi_pmts_per_year[1] = pmts_per_year(freq);
    bip->bi_firstpay_offset = blkp->pb_firstpay_curper - blkp->pb_entitled_per;
    bip->bi_reset_pmts_per_year = blkp->pb_reset_freq_mos > 0 ? pmts_per_year(blkp->pb_reset_freq_mos) : bip->bi_pmts_per_year[0];
    bip->bi_reset_value = blkp->pb_reset_offset;
    bip->bi_delay_days = blkp->pb_delay_days;
    if (const DAYCOUNT *dcp = blkp->pb_cur_daycountp ? blkp->pb_cur_daycountp : sp->stage_daycountp) {
        bip->bi_dc_items[0] = dcp->daycount_method;
        bip->bi_dc_items[1] = dcp->daycount_bond;
        bip->bi_dc_items[2] = dcp->daycount_nvect;
        bip->bi_dc_code = dcp->daycount_method;
    } else {
        bip->bi_dc_code = blkp->pb_daycount_method;
    }
    bip->bi_flags = blkp->pb_flags & BLOCK_FLAG_NO_CREDSUPP;
    bip->bi_coupon_byte = blkp->pb_is_floater;
    bip->bi_rates[0] = blkp->pb_coupon;
    bip->bi_rates[1] = blkp->pb_orig_coupon;
    bip->bi_signed_byte = blkp->pb_xrs_kind;
    bip->bi_anchor = has_anchor(blkp, sp);

    fill_index(cmop, bip, sp);
    bip->bi_index_lag = cmo_block_index_lag_to_report(cmop, blkp);
    if (!bip->bi_mult_blockp) {
        value_or_reference(sp->stage_margin.exprdbl_value, &bip->bi_margin, &bip->bi_margin_ref);
        value_or_reference(sp->stage_index_ceiling, &bip->bi_index_ceiling, &bip->bi_ceiling_ref);
    }
    bip->bi_step_margin = step_margin_of(sp);
    if (linear) linear_netrate(cmop, bip, blkp, sp, trname);
    bip->bi_coupon_limits[0] = sp->stage_index_floor;
    bip->bi_coupon_limits[1] = blkp->pb_couponcap_rate;
    fill_cap_floor(cmop, bip, blkp, sp);
    if (const BUSINESSDAY *bdp = block_rule(blkp); rule_present(bdp)) cm_businessdayp_to_blockinfo(cmop, bip, blkp);
    else bip->bi_center_pos = kCenterNotListed;
    bip->bi_dc_days[0] = blkp->pb_ndays_accrue_int;
    bip->bi_dc_days[1] = blkp->pb_std_ndays_accrue_int;
    bip->bi_dc_bytes[0] = blkp->pb_accrue_start_irregular;
    bip->bi_dc_bytes[1] = blkp->pb_daycount_bday;
    const int64_t dates[7] = {blkp->pb_accr_start_date, blkp->pb_firstpay_date, blkp->pb_settle_date,
                              blkp->pb_dated_date,      blkp->pb_coupon_date,   blkp->pb_creation_date,
                              blkp->pb_paydate};
    for (int i = 0; i < 7; i++) bip->bi_dates[i] = (long)dates[i];
    bip->bi_rule_kind = blkp->pb_rule_level;
    bip->bi_index_choice = sp->stage_indexno == STAGE_INDEX_SEVERAL ? -2 : (int16_t)blkp->pb_first_indexno;
    bip->bi_index_choice2 = sp->stage_formula_indexno;
    bip->bi_stage_mark = blkp->pb_irregular_stages;
    fill_xrs(cmop, bip, blkp);
}

} // namespace

void cmo_free_v_blkstage_transitionp(CMO *cmop, BLOCKINFO *bip)
{
    if (!bip) return;
    for (int i = 0; bip->bi_transitions && i < bip->bi_ntransitions; i++)
        release(cmop, bip->bi_transitions[i].bit_valuesp);
    if (bip->bi_transitions) norvasys_free(bip->bi_transitions, 0, &cmop->cmo_sys, nullptr);
    bip->bi_transitions = nullptr;
    bip->bi_ntransitions = 0;
}

void cmo_free_tranche_block_list(CMO *cmop, BLOCKINFO **headp)
{
    if (!headp) return;
    release(cmop, *headp);
    *headp = nullptr;
}

int cmo_make_tranche_block_list(CMO *cmop, int t, int mode, int linear, BLOCKINFO **headp)
{
    TRANCHE *trp = cmo_trancheno_p(cmop, t);
    cmo_free_tranche_block_list(cmop, headp);
    if (!trp || mode < 0 || mode > 2) return 0;
    const BLOCK_REF *entry = mode == 2 ? trp->t_group_block_list : trp->t_block_list;
    const int count = mode == 2 ? trp->t_group_nblocks : trp->t_nblocks;
    if (count <= 0 || !entry) return count;
    BLOCKINFO **tailp = headp;
    for (int i = 0; i < count && entry; i++, entry = entry->trblk_next) {
        BLOCK *blkp = entry->trblk_blkp ? entry->trblk_blkp : cmo_blockno_p(cmop, entry->trblk_blockno);
        BLOCKINFO *bip = new_record(cmop);
        *tailp = bip; /* linked first: the list owns it should the fill raise */
        tailp = &bip->bi_nextp;
        describe_block(cmop, bip, blkp, mode, linear, trp->t_name);
        bip->bi_share[0] = mode == 2 ? 1.0 : entry->trblk_prin_share;
        bip->bi_share[1] = mode == 2 ? 1.0 : entry->trblk_int_share;
    }
    return count;
}

void cm_coupon_margin_to_blockinfo(CMO *, BLOCKINFO *bip, BLOCK *blkp)
{
    value_or_reference(stage_in_force(blkp)->stage_margin.exprdbl_value, &bip->bi_margin, &bip->bi_margin_ref);
}

void cm_coupon_index_ceiling_to_blockinfo(CMO *, BLOCKINFO *bip, BLOCK *blkp)
{
    value_or_reference(stage_in_force(blkp)->stage_index_ceiling, &bip->bi_index_ceiling, &bip->bi_ceiling_ref);
}

/* The index entries of the stage in force; with linear set, a coupon
** formula linear in the collateral net rate as index 9991. */
void cm_coupon_index_to_blockinfo(CMO *cmop, BLOCKINFO *bip, BLOCK *blkp, int linear)
{
    const BLOCK_STAGE *sp = stage_in_force(blkp);
    fill_index(cmop, bip, sp);
    if (linear) linear_netrate(cmop, bip, blkp, sp, owner_name(cmop, blkp));
}

/* The rule's method and count, its centre's name and the centre's place
** among the centres the descriptions list. */
void cm_businessdayp_to_blockinfo(CMO *cmop, BLOCKINFO *bip, BLOCK *blkp)
{
    const BUSINESSDAY *bdp = block_rule(blkp);
    if (!rule_present(bdp)) return;
    fill_businessday(cmop, bip, bdp);
}

int cmo_block_index_lag_to_report(CMO *cmop, BLOCK *blkp)
{
    const int base = cmop->cmo_index_lag_base;
    int lag = blkp->pb_index_lag;
    if (lag == PB_INDEX_LAG_NONE) {
        if (blkp->pb_index_date_vals[0] != blkp->pb_index_date_vals[1]) return base - 1;
        lag = blkp->pb_default_index_lag;
        if (lag == 0) return base - 1;
    }
    if (lag > 8799) {
        const int freq = blkp->pb_freq_mos ? blkp->pb_freq_mos : stage_in_force(blkp)->stage_freq_mos;
        return lag - 10000 - freq + base - 1;
    }
    return lag - 1 - (1 - base);
}

int count_xrs_ground_groups(CMO *cmop, GROUP *gp)
{
    require_xrs_pseudo(cmop, gp, "COUNT_XRS_GROUND_GROUPS");
    if (gp->group_formula_expr) return 1;
    int n = 0;
    for (int i = 0; i < gp->group_nmembers; i++) n += count_xrs_ground_groups(cmop, cm_groupp_or_die(cmop, gp->group_members[i]));
    return n;
}

/* The caller sizes vec by count_xrs_ground_groups: the fill is bounded by
** that count and raises rather than write past it. */
int fill_xrs_pointer_vec(CMO *cmop, GROUP *gp, int pos, void **vec)
{
    const int cap = pos + count_xrs_ground_groups(cmop, gp);
    fill_bounded(cmop, gp, &pos, cap, vec);
    return pos;
}
