/*
** Tranche information for the host and the price/yield basis of a tranche.
** cm_itranche_info hands out one tranche's balance basis, accrual days and
** surplus vector and wires the handle's 148 result-vector pointers and the
** statistics' internal vector set to the utility record and the current
** scenario's store. A child deal's principal, interest, cash-flow,
** balance and the few vectors its parent reads back are always wired by
** the ordinary mapping. SUPPORT_PCT of an asset-level deal's tranche
** reads as zeros unless the credit model gives the tranche support.
** The optimal coupon of a period is the coupon its interest (on deals of
** asset types 2, 8, 9 and 10 its optimal interest) makes on the balance
** one payment back, annualised by the first block's day count; asset
** types without one, blocks that do not accrue as one and balances below
** 0.01 give 9999999.0, a tranche without its coupon mark its current
** coupon. The host's own flows (tranche -999) are placed on tranche 1's
** blocks and dates, as the statistics price them.
*/
#include <cstdio>
#include <initializer_list>
#include <iterator>
#include <string>

#include "engine/accounting/cmoacct_period.h"
#include "engine/calc/cmbs.h"
#include "engine/clock/cmoclock.h"
#include "engine/clock/cmoshare.h"
#include "engine/results/qelm_stats.h"
#include "engine/results/cmostats.h"
#include "engine/clock/cmosettle.h"
#include "engine/accounting/cmoacct_settle.h"
#include "engine/results/cmodskio.h"
#include "engine/api/qelm_handle.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/records/blocks/cmopars2.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmoutil.h"
#include "engine/records/cmobts.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/cmoexpense.h"

namespace {

const char *const kBadType = "CMO_GET_TRANCHE_PY_BASIS: bad PY_BASIS type";
constexpr double kNoValue = CMOSTATS_NA;   /* the optimal coupon's "no value" */
constexpr int kNoOptimalDayCount = 7;    /* a block counting its days so has no optimal coupon */
constexpr int kCouponCapRateField = 92; /* COUPONCAPRATE of the tranches the balance check marks */
constexpr int kStlStatusFirstField = 94; /* the student-loan status fields, 94 to 105 */
constexpr int kStlStatusCode = 146;      /* the result code that asks for them */

double raise_bad_type(CMO *cmop)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, kBadType, "", "");
    return 0.0;
}

void raise_setting(CMO *cmop, const char *what, int value)
{
    const std::string msg = std::string(what) + "(" + std::to_string(value) + ")";
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
}

/* The basis amount of a tranche whose basis type is 5 (a given basis). */
double given_basis(QELM *qelmp, CMO *cmop, const TRANCHE *trp)
{
    switch (trp->t_py_basis_given) {
    case PY_BASIS_GROUP_BAL:
        return cm_coll_prev_bal(cmop, trp->t_py_basis_ref);
    case PY_BASIS_TRANCHE_BAL: {
        const int ref = trp->t_py_basis_ref;
        if (ref < 0 || ref >= qelmp->qelm_vtr_n || !qelmp->qelm_vtr_origbal) cm_tranche_errdieno(cmop, ref);
        return qelmp->qelm_vtr_origbal[ref];
    }
    default:
        return trp->t_py_basis_amt;
    }
}


/* The column of the store's field table a tranche reads from. */
using Column = int;

bool collat_pseudo(const TRANCHE *trp)
{
    return trp->t_kind == TRANCHE_KIND_COLLAT || trp->t_kind == TRANCHE_KIND_XRS_COLLAT || trp->t_kind > 99;
}

Column tranche_column(const TRANCHE *trp)
{
    if (collat_pseudo(trp)) return DSKIO_COLUMN_COLLAT;
    if (trp->t_credit) return DSKIO_COLUMN_CREDIT;
    if (trp->t_expensep) return DSKIO_COLUMN_EXPENSE;
    return DSKIO_COLUMN_ORDINARY;
}

/* The group a collateral pseudo tranche reports: its first block's. */
int pseudo_group(const TRANCHE *trp)
{
    const BLOCK *blkp = trp->t_block_list ? trp->t_block_list->trblk_blkp : nullptr;
    return blkp ? blkp->pb_groupno : -1;
}

/* The group of a collateral pseudo tranche stores the student-loan status
** fields when it has no FORMULA. */
bool stl_status_group(CMO *cmop, const TRANCHE *trp)
{
    const int g = pseudo_group(trp);
    const GROUP *gp = g >= 0 && g <= cmop->cmo_max_groupno && cmop->cmo_vgroupp ? cmop->cmo_vgroupp[g] : nullptr;
    return gp && !gp->group_formula_expr;
}

SCEN_DSKIO *current_store(CMO *cmop)
{
    const int i = cmop->cmo_dskio_ith_scenario;
    if (!cmop->cmo_v_scen_dskiop || i < 0 || i >= cmop->cmo_v_scen_dskio_cap) return nullptr;
    return cmop->cmo_v_scen_dskiop[i];
}

double *const *store_fields(CMO *cmop)
{
    SCEN_DSKIO *sp = current_store(cmop);
    return sp ? sp->sdsk_vfields : nullptr;
}

/* Points the selected codes of the list at the shared zeros. */
void zero_codes(QELM *qelmp, std::initializer_list<int> codes)
{
    for (int c : codes)
        if (qelmp->qelmt_vresults[c]) qelmp->qelmt_vresults[c] = CMO_ZEROVECT;
}

bool in_support_basis(const CMO *cmop, int g)
{
    for (int k = 0; k < cmop->cmo_nsupport_basis_groups && cmop->cmo_support_basis_groups; ++k)
        if (cmop->cmo_support_basis_groups[k] == g) return true;
    return false;
}

/* A tranche has credit support when the credit model gives it a record,
** at issuance or as of the deal's update (the test the tranche's other
** support figures make). */
bool has_credit_support(CMO *cmop, TRANCHE *trp)
{
    return cm_get_tranche_credsupp(cmop, trp, 1, nullptr, nullptr, 0) ||
           cm_get_tranche_credsupp(cmop, trp, 0, nullptr, nullptr, 0);
}

/* Tranche flag 0x400: its SUPPORT_PCT stands unless the support mode is 1. */
constexpr uint16_t kTrancheKeepsSupportPct = 0x400;

/* SUPPORT_PCT (34) of an ordinary tranche of an asset-level deal. */
void zero_support_pct(QELM *qelmp, CMO *cmop, TRANCHE *trp)
{
    if (!cmop->cmo_wl_marker) return;
    if ((trp->t_flags & kTrancheKeepsSupportPct) && cmop->cmo_support_mode != 1) return;
    if ((trp->t_flags & TRANCHE_FLAG_NO_CREDSUPP) || cmop->cmo_support_mode == 1 || !has_credit_support(cmop, trp))
        zero_codes(qelmp, {34});
}

/* A class's coupon-cap shortfall settings: the kind COUPONCAP of its
** SHORTFALL_EARN_INT and SHORTFALL_PAYBACK lists, and the two values that
** leave its shortfalls untracked. */
constexpr int kCouponCapKind = 4;
constexpr uint8_t kEarnNoAccum = 3; /* NO_ACCUM */
constexpr uint8_t kPaybackFalse = 2; /* FALSE */

/* The coupon-cap shortfalls (25 to 27) of an ordinary tranche by its
** blocks' classes. A class that does not accumulate its coupon-cap
** shortfalls has no ACCUMCPCAPSHORT; one that neither accumulates nor pays
** them back keeps no COUPONCAPSHORT or PAYBACKCPCAPSHORT either. The
** scheduled and unscheduled principal (4, 5) of a block in a class, and of
** a class's own pseudo tranche, are the store's: the payment rules record
** each block's principal by its source type, so the split the host asked
** for is there to hand out. */
void zero_by_class_links(QELM *qelmp, CMO *cmop, const TRANCHE *trp)
{
    if (trp->t_kind == TRANCHE_KIND_CLASS_PSEUDO) return;
    if (trp->t_stats_mark || cmop->cmo_portstr_mode == 1) return;
    for (const BLOCK_REF *e = trp->t_block_list; e; e = e->trblk_next) {
        const CLASS *cp = e->trblk_blkp ? e->trblk_blkp->pb_classp : nullptr;
        if (!cp) continue;
        if (cp->class_shortfalls_earn_int[kCouponCapKind] == kEarnNoAccum) {
            zero_codes(qelmp, {26});
            if (cp->class_shortfalls_payback[kCouponCapKind] == kPaybackFalse) zero_codes(qelmp, {25, 27});
        }
    }
}

/* The result vectors a tranche of its kind does not have, among those
** already wired. Marks no subsystem sets yet read as clear (the gross-margin,
** collateral-group, reinvestment-group and support-mode marks of the deal,
** the stats and deferred-claim marks of tranches). */
void zero_exceptions(QELM *qelmp, CMO *cmop, TRANCHE *trp, Column col)
{
    switch (col) {
    case DSKIO_COLUMN_CREDIT: {
        const auto *credp = (const CREDIT_ENHANCEMENT *)trp->t_credit;
        if (credp->cred_ncbt <= 0) zero_codes(qelmp, {119, 120, 121, 122, 123});
        break;
    }
    case DSKIO_COLUMN_EXPENSE:
        if (trp->t_expensep && trp->t_expensep->exp_n_miscval <= 0) zero_codes(qelmp, {3});
        break;
    case DSKIO_COLUMN_ORDINARY:
        zero_support_pct(qelmp, cmop, trp);
        zero_by_class_links(qelmp, cmop, trp);
        if (!trp->t_deferclaim_mark) zero_codes(qelmp, {40, 41, 42, 43});
        if (!cmop->cmo_has_account_holdbacks) zero_codes(qelmp, {104, 105, 106, 107});
        break;
    case DSKIO_COLUMN_COLLAT: {
        const int g = pseudo_group(trp);
        const GROUP *gp = g >= 0 && g <= cmop->cmo_max_groupno && cmop->cmo_vgroupp ? cmop->cmo_vgroupp[g] : nullptr;
        if ((cmop->cmo_collat_group_marks & 0x1) && gp && (gp->group_coll_marks & 0x1)) zero_codes(qelmp, {4, 5});
        if (cmop->cmo_reinv_groupno1 != g + 1) zero_codes(qelmp, {66});
        if (!in_support_basis(cmop, g)) zero_codes(qelmp, {68});
        SCEN_DSKIO *sp = current_store(cmop);
        if (sp && sp->sdsk_group_marks && g >= 0 && g <= sp->sdsk_ngroup_marks && sp->sdsk_group_marks[g])
            zero_codes(qelmp, {133});
        if (!cmop->cmo_wl_marker)
            zero_codes(qelmp, {50, 51, 54, 58, 61, 63, 64, 68, 71, 72, 73, 74, 80, 81, 82, 83, 84, 93, 94, 95, 97, 102,
                               103, 131, 132, 133, 134, 135, 136, 137, 138, 139, 143, 144, 145, 146});
        if (!cmop->cmo_has_gross_margin) zero_codes(qelmp, {56});
        break;
    }
    default:
        break;
    }
}

} // namespace

int cmo_get_tranche_py_basis_type(QELM *qelmp, CMO *cmop, TRANCHE *trp, int check)
{
    switch (qelmp->qelm_py_basis_use_bal) {
    case 1:
        if (check && !qelmp->qelmt_vresults[QELMTV_NOTIONAL_BAL])
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                      "Setting qelm_py_basis_use_bal=QELM_PY_BASIS_USE_NOTIONAL_BAL requires (direct or indirect) "
                      "setting of qelm_select_qelmt_vectors[QELMTV_notional_bal]=TRUE",
                      "", "");
        return PY_BASIS_NOTIONAL_BAL;
    case 2:
        return PY_BASIS_PRINC_BAL;
    case 0:
        return trp->t_py_basis;
    default:
        raise_setting(cmop, "Incorrect setting for qelm_py_basis_use_bal ", qelmp->qelm_py_basis_use_bal);
        return 0;
    }
}

double cmo_get_tranche_py_basis(QELM *qelmp, CMO *cmop, TRANCHE *trp, int at_orig, int check, double scale)
{
    const int t = trp->t_trancheno;
    if (t < 0 || t >= qelmp->qelm_vtr_n) cm_tranche_errdieno(cmop, t);
    const double face = qelmp->qelm_vtr_origbal ? qelmp->qelm_vtr_origbal[t] : 0.0;
    if (at_orig) {
        int type = 0;
        switch (qelmp->qelm_py_basis_use_original_face) {
        case 0:
            return face * scale;
        case 1:
            type = trp->t_py_basis;
            break;
        case 2:
            type = PY_BASIS_NOTIONAL_BAL;
            break;
        default:
            raise_setting(cmop, "Incorrect setting for qelm_py_basis_use_original_face ",
                          qelmp->qelm_py_basis_use_original_face);
            return face * scale;
        }
        switch (type) {
        case PY_BASIS_NOTIONAL_BAL:
            return (qelmp->qelm_vtr_deal_balance ? qelmp->qelm_vtr_deal_balance[t] : 0.0) * scale;
        case PY_BASIS_FORMULA:
            return given_basis(qelmp, cmop, trp) * scale;
        case PY_BASIS_PRINC_BAL:
            return face * scale;
        default:
            return raise_bad_type(cmop);
        }
    }
    switch (cmo_get_tranche_py_basis_type(qelmp, cmop, trp, check)) {
    case PY_BASIS_NOTIONAL_BAL: {
        const double *v = qelmp->qelm_vinternal[(int)QELM_IV_CODE4 + (int)QELMTV_NOTIONAL_BAL - 4];
        return v ? v[0] : 0.0;
    }
    case PY_BASIS_FORMULA: {
        const double *v = qelmp->qelmt_vresults[QELMTV_PY_BASIS_BAL];
        return v && v[0] != 0 ? v[0] : 0.0;
    }
    case PY_BASIS_PRINC_BAL:
        return scale * (qelmp->qelm_vtr_deal_balance ? qelmp->qelm_vtr_deal_balance[t] : 0.0);
    default:
        return raise_bad_type(cmop);
    }
}

void cm_itranche_info(QELM *qelmp, int t, double *basisp, double *balp, int *dc1p, int *dc2p, double *val1p,
                      double *val2p, double **surplusvp, int *overridep, double face, double scale)
{
    CMO *cmop = qelmp->qelm_cmop;
    /* 1. */
    TRANCHE *trp = cmo_trancheno_p(cmop, t);
    if (!trp) cm_tranche_errdieno(cmop, t);
    cmop->cmo_info_trancheno = t;
    qelmp->qelm_info_trancheno = t;
    /* 2. */
    const bool notional = trp->t_notional_type == TRANCHE_NOTIONAL_ALL;
    double bal = notional ? trp->t_orig_notional_bal : trp->t_origbal;
    if (face > 0 && bal > 0) bal = face;
    if (cmop->cmo_has_zero_start_reduction && cm_tr_reduced_to_zero_start(cmop, trp))
        bal = face > 0 && trp->t_origbal > 0 ? face : 0.0; /* the base-date balance is the original face */
    if (balp) *balp = bal;
    /* 3: no run mode overrides the day counts yet. */
    if (dc1p) *dc1p = trp->t_settle_accr_days;
    if (dc2p) *dc2p = trp->t_settle_to_pay_days;
    if (val1p) *val1p = trp->t_factor;
    if (val2p) *val2p = trp->t_latest_factor;
    /* 4: the surplus as the host reads it, element by element beside the
    ** tranche's vectors: the extraction of the tranche's flows filled it
    ** from the scenario's store, which keeps it by deal period. */
    const Column col = tranche_column(trp);
    double *surplus = CMO_ZEROVECT;
    double *const host_surplus = cmop->cmo_cur_surplus_vect ? cmop->cmo_utilmb_vsurplus : nullptr;
    if (host_surplus && (t == cm_surplus_trancheno(cmop) || (col == DSKIO_COLUMN_COLLAT && pseudo_group(trp) == 0)))
        surplus = host_surplus;
    if (surplusvp) *surplusvp = surplus;
    qelmp->qelm_vsurplus = surplus;
    /* 5. */
    for (double *&v : qelmp->qelmt_vresults) v = nullptr;
    qelmp->qelmt_vstl_status = nullptr;
    const unsigned char *sel = cmop->cmo_vect_requested;
    if (sel[QELMTV_SURPLUS] >= 2) qelmp->qelmt_vresults[QELMTV_SURPLUS] = surplus;
    /* 6: without a store every field reads as zeros. */
    double *const *fields = store_fields(cmop);
    double *zeros[DSKIOT_NFIELDS];
    if (!fields) {
        for (double *&z : zeros) z = CMO_ZEROVECT;
        fields = zeros;
    }
    auto field_vect = [&](int f) { return f >= 0 && fields[f] ? fields[f] : CMO_ZEROVECT; };
    MB *mbp = cm_thread_get_util_mbp(cmop);
    double *util[4] = {};
    if (mbp) {
        util[0] = mbp->mb_vprincipal;
        util[1] = mbp->mb_vinterest;
        util[2] = mbp->mb_vcashflow;
        util[3] = mbp->mb_vbalance;
    }
    /* 7. */
    for (int c = 0; c < QELMTV_NCODES; ++c) {
        if (sel[c] < 2 || c == QELMTV_SURPLUS) continue;
        double *v;
        if (c < 4)
            v = util[c] ? util[c] : CMO_ZEROVECT;
        else if (c == 125 && col == DSKIO_COLUMN_EXPENSE)
            v = util[1] ? util[1] : CMO_ZEROVECT;
        else if (c == 45)
            v = trp->t_py_basis_exprp ? field_vect(cm_dskio_code_field(c, DSKIO_COLUMN_PY_BASIS)) : CMO_ZEROVECT;
        else if (c == 46)
            v = trp->t_couponcap_mark ? field_vect(kCouponCapRateField) : CMO_ZEROVECT;
        else
            v = field_vect(cm_dskio_code_field(c, col));
        qelmp->qelmt_vresults[c] = v;
    }
    /* 8. */
    zero_exceptions(qelmp, cmop, trp, col);
    if (col == DSKIO_COLUMN_COLLAT && cmop->cmo_has_student_loans && sel[kStlStatusCode] >= 2 &&
        stl_status_group(cmop, trp)) {
        /* The twelve student-loan status vectors, by status, in the deal's block. */
        for (int k = 0; k < (int)std::size(cmop->cmo_stl_status_vects); ++k)
            cmop->cmo_stl_status_vects[k] = field_vect(kStlStatusFirstField + k);
        qelmp->qelmt_vstl_status = cmop->cmo_stl_status_vects;
    }
    /* A child deal hands these to its parent whatever its tranche's kind:
    ** they are wired again by the ordinary mapping. */
    if (cmop->cmo_parent_cmop)
        for (int c : {0, 1, 2, 3, 4, 5, 20, 44, 127}) {
            if (sel[c] < 2) continue;
            qelmp->qelmt_vresults[c] = c < 4 ? (util[c] ? util[c] : CMO_ZEROVECT)
                                             : field_vect(cm_dskio_code_field(c, DSKIO_COLUMN_ORDINARY));
        }
    /* 9. */
    double **iv = qelmp->qelm_vinternal;
    for (int k = 0; k < 4; ++k) iv[k] = util[k];
    iv[QELM_IV_SURPLUS] = host_surplus;
    auto ordinary = [&](int c) {
        const int f = cm_dskio_code_field(c, DSKIO_COLUMN_ORDINARY);
        return f >= 0 ? fields[f] : nullptr;
    };
    for (int c = 4; c <= 23; ++c) iv[QELM_IV_CODE4 + c - 4] = ordinary(c);
    iv[QELM_IV_CODE4 + 21 - 4] = CMO_ZEROVECT;
    iv[QELM_IV_CODE26] = ordinary(26);
    iv[QELM_IV_CODE27] = ordinary(27);
    iv[QELM_IV_CODE127] = ordinary(127);
    if (qelmp->qelmt_vresults[4]) iv[QELM_IV_CODE4] = qelmp->qelmt_vresults[4];
    if (qelmp->qelmt_vresults[5]) iv[QELM_IV_CODE4 + 1] = qelmp->qelmt_vresults[5];
    /* 10. */
    int override = 0;
    double basis;
    if (trp->t_py_basis_amt > 0) {
        basis = trp->t_py_basis_amt * scale;
        override = 1;
    } else {
        basis = cmo_get_tranche_py_basis(qelmp, cmop, trp, 0, 1, scale);
    }
    if (basisp) *basisp = basis;
    if (overridep) *overridep = override;
}

namespace {

/* The day-count code of a block: that of its day count in force, else its own. */
int block_daycount_code(const BLOCK *bp)
{
    if (const DAYCOUNT *dcp = bp->pb_cur_daycountp ? bp->pb_cur_daycountp : bp->pb_stage.stage_daycountp)
        return dcp->daycount_method;
    return bp->pb_daycount_method;
}

/* The block of a tranche's block entry, by number when the entry holds none. */
BLOCK *entry_block(CMO *cmop, const BLOCK_REF *e)
{
    return e->trblk_blkp ? e->trblk_blkp : cmo_blockno_p(cmop, e->trblk_blockno);
}

/* The anchor mark of a block (as its block description reports it): the
** stage in force has an anchor or a pay date and the block's reset does not
** run in accrual mode 1. */
bool block_anchored(const BLOCK *bp)
{
    const BLOCK_STAGE *sp = bp->pb_curstagep ? bp->pb_curstagep : &bp->pb_stage;
    return (sp->stage_anchor_date != 0 || sp->stage_next_date != 0) &&
           !(bp->pb_reset_datep && bp->pb_reset_datep->reset_mode == 1);
}

/* A block whose stage in force gives no anchor for its accruals: no
** ANCHOR date, no anchor period, no NEXT pay date. */
bool block_anchor_open(const BLOCK *bp)
{
    const BLOCK_STAGE *sp = bp->pb_curstagep ? bp->pb_curstagep : &bp->pb_stage;
    return sp->stage_anchor_date == 0 && sp->stage_anchor_per <= 0 && sp->stage_next_date == 0;
}

/* A state of the optimal coupon that no deal reaches. */
[[noreturn]] void optimal_internal_error(CMO *cmop, const char *what, int v)
{
    char msg[160];
    snprintf(msg, sizeof msg, "cmo_calc_optimal_coupon: internal error: %s %d", what, v);
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    cm_dead_errdie(msg);
}

/* Entries of the statistics' internal vector set. */
constexpr int kIvInterest = 1, kIvBalance = 3;
constexpr int iv_code(int code) { return QELM_IV_CODE4 + code - 4; } /* codes 4 to 23 */
constexpr int kAccruedPrincipalCode = 7, kNotionalBalCode = 8, kBegNotionalBalCode = 9, kOptimalInterestCode = 14;

/* Entry p of an internal vector, read at p − (frequency − 1) − shift, at
** least 0; false when the vector is missing or the place lies beyond the
** statistics' vectors. */
bool iv_entry(const QELM *qelmp, int entry, int p, int freq, int shift, int n, double *vp)
{
    const double *v = qelmp->qelm_vinternal[entry];
    if (!v) return false;
    int i = p - (freq > 1 ? freq - 1 : 0) - shift;
    if (i < 0) i = 0;
    if (i >= n) return false;
    *vp = v[i];
    return true;
}

/* The per-tranche type codes of the handle that have an optimal coupon on
** deals of asset types 2, 8, 9 and 10. */
bool optimal_type_code(int code)
{
    return code == 0 || code == 1 || code == 2 || code == 3 || code == 9 || code == 15;
}

} // namespace

double cmo_calc_optimal_coupon(CMO *cmop, QELM *qelmp, int t, int p)
{
    /* 1: the handle carries no no-statistics mark yet, so it reads as clear. */
    if (!qelmp) return kNoValue;
    /* 2: the host's own flows (-999) are those of the tranche the statistics
    ** price them on, tranche 1: its blocks, day count and dates place them. */
    const bool host = t == QELM_TRANCHE_OVERRIDE;
    TRANCHE *trp = cmo_trancheno_p(cmop, host ? 1 : t);
    if (!trp) {
        if (host) return kNoValue;
        cm_tranche_errdieno(cmop, t);
    }
    const int type_code = !host && qelmp->qelm_vtr_kind && t < qelmp->qelm_vtr_n ? qelmp->qelm_vtr_kind[t] : trp->t_kind;
    /* Entries past the statistics' vectors do not exist. */
    const int n = cmo_utilmb_vect_n(cmop);
    const int asset = qelmp->qelm_asset_type;
    double num = 0.0;
    bool have_num = false; /* the period's interest; without statistics there is none */
    if (host) {
        if (p == 0) return 0.0;
        /* The host's interest, as the statistics took it over (no entry
        ** stands for the settlement). */
        if (p > 0 && qelmp->qelmt_vinterest && p <= qelmp->qelmt_matures) {
            num = qelmp->qelmt_vinterest[p];
            have_num = true;
        }
    } else if (asset == 5 || asset > 10) {
        /* 3: by the deal's asset type. */
        return kNoValue;
    } else if (asset == 2 || asset == 8 || asset == 9 || asset == 10) {
        if (!optimal_type_code(type_code)) return kNoValue;
        if (p < -1) return kNoValue;
        if (p >= 0) {
            if (!cmop->cmo_vect_requested[kOptimalInterestCode]) return kNoValue;
            if (p == 0) return 0.0;
            have_num = iv_entry(qelmp, iv_code(kOptimalInterestCode), p, 1, 0, n, &num);
        }
    } else if (asset >= 0) {
        /* Codes 0, 1, 3, 6 and 7, and manufactured housing (4), whose loans
        ** accrue as home-equity and whole loans do. */
        if (p == -1) {
            /* The settlement coupon is the tranche's current one unless an
            ** anchored block leaves its anchor open. */
            for (const BLOCK_REF *e = trp->t_block_list; e; e = e->trblk_next)
                if (const BLOCK *bp = entry_block(cmop, e); bp && block_anchored(bp) && block_anchor_open(bp))
                    return kNoValue;
            return cm_calc_tranche_coupon(cmop, trp, 3, 1);
        }
        if (p < 0) return kNoValue;
        if (p == 0) return 0.0;
        have_num = iv_entry(qelmp, kIvInterest, p, 1, 0, n, &num);
        /* The surplus tranche's coupon is on its interest without the surplus. */
        double surplus = 0.0;
        if (t == cm_surplus_trancheno(cmop) && iv_entry(qelmp, QELM_IV_SURPLUS, p, 1, 0, n, &surplus)) num -= surplus;
    } else {
        /* Every deal's primary asset type is a code of the list (an unset one
        ** reads as a whole-loan deal). */
        optimal_internal_error(cmop, "asset type", asset);
    }
    /* 4: one accrual for all the tranche's blocks. */
    const BLOCK_REF *e0 = trp->t_block_list;
    BLOCK *firstp = e0 ? entry_block(cmop, e0) : nullptr;
    if (!firstp) return kNoValue;
    const int dc = block_daycount_code(firstp);
    bool consistent = true;
    for (const BLOCK_REF *e = e0; e; e = e->trblk_next) {
        const BLOCK *bp = entry_block(cmop, e);
        if (!bp) continue;
        const int code = block_daycount_code(bp);
        if (code == kNoOptimalDayCount) return kNoValue;
        if (code != dc || bp->pb_accr_start_date != firstp->pb_accr_start_date) consistent = false;
    }
    if (p >= 0 && !consistent) return kNoValue;
    /* A tranche without its coupon mark pays its current coupon. */
    if (!trp->t_coupon_mark) return cm_calc_tranche_coupon(cmop, trp, 3, 1);
    if (p == -1) {
        /* So does a tranche whose blocks all have their anchors, or whose
        ** first block without an anchor mark comes before any block with an
        ** open anchor. */
        bool all_anchored = true, open_first = false, open_seen = false;
        for (const BLOCK_REF *e = e0; e; e = e->trblk_next) {
            const BLOCK *bp = entry_block(cmop, e);
            if (!bp) continue;
            const bool marked = block_anchored(bp);
            const bool open = block_anchor_open(bp);
            if (open) all_anchored = false;
            if (!marked && !open_seen) open_first = true;
            if (marked && open) open_seen = true;
        }
        if (all_anchored || open_first) return cm_calc_tranche_coupon(cmop, trp, 3, 1);
        /* Only a marked block whose anchor is open comes this far, and a
        ** marked block always has an anchor or a pay date. */
        optimal_internal_error(cmop, "an anchored block without its anchor, tranche", t);
    }
    if (!have_num) return kNoValue;
    /* 5: the balance the period's interest accrued on, one payment back. */
    const BLOCK_STAGE *sp = firstp->pb_curstagep ? firstp->pb_curstagep : &firstp->pb_stage;
    const int freq = sp->stage_freq_mos;
    double den = 0.0;
    bool have = false;
    if (host) {
        /* The host's balances, read as the tranche's are: the balance left
        ** after the payment before (the one the interest accrued on). */
        if (qelmp->qelmt_vbalance) {
            int i = p - (freq > 1 ? freq - 1 : 0) - 1;
            if (i < 0) i = 0;
            den = qelmp->qelmt_vbalance[i];
            have = true;
        }
    } else if (asset == 3) {
        have = iv_entry(qelmp, kIvBalance, p, freq, 1, n, &den);
    } else {
        if (type_code == 4) {
            have = iv_entry(qelmp, iv_code(kAccruedPrincipalCode), p, freq, 0, n, &den) ||
                   iv_entry(qelmp, iv_code(kNotionalBalCode), p, freq, 1, n, &den);
        } else if (type_code == 3) {
            have = iv_entry(qelmp, iv_code(kNotionalBalCode), p, freq, 1, n, &den);
        } else {
            const int second = qelmp->qelm_vtr_notional_type && t < qelmp->qelm_vtr_n ? qelmp->qelm_vtr_notional_type[t] : 0;
            if (e0->trblk_prin_share >= 0.00001 && second == 12)
                have = iv_entry(qelmp, iv_code(kBegNotionalBalCode), p, freq, 0, n, &den);
            if (!have) have = iv_entry(qelmp, iv_code(kNotionalBalCode), p, freq, 1, n, &den);
        }
        if (!have) have = iv_entry(qelmp, kIvBalance, p, freq, 1, n, &den);
    }
    /* 7. */
    if (!have || den < 0.01) return kNoValue;
    /* 6: annualised by the first block's day count over the days it accrues
    ** to the period's pay date (counted without its next pay date), as the
    ** run counted them: under the business-day rule of the stage in force. */
    double r = num / den;
    const int64_t date = cm_tr_coupdate(cmop, host ? 1 : t, p, 1);
    BLOCK_STAGE *cur = firstp->pb_curstagep ? firstp->pb_curstagep : &firstp->pb_stage;
    const int64_t next = cur->stage_next_date;
    cur->stage_next_date = 0;
    const int period = p + (trp->t_entitled_per > 0 ? trp->t_entitled_per - 1 : cmop->cmo_settle_curper);
    const DAYCOUNT *dcp = firstp->pb_cur_daycountp ? firstp->pb_cur_daycountp : firstp->pb_stage.stage_daycountp;
    int days = 0;
    try {
        days = cm_count_block_ndays_accrue_int(cmop, firstp, date, cm_daycount_method_at(dcp, period), cur->stage_businessdayp,
                                               0);
    } catch (...) {
        cur->stage_next_date = next;
        throw;
    }
    cur->stage_next_date = next;
    if (days > 0) r = r * cmo_daycount_denom(cmop, dcp, cmop->cmo_cf_force_daycountp, period, date, days) / days;
    return r * 100.0;
}
