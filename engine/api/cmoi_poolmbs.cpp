/*
** The set-up before a run of a POOL_MBS deal, whose collateral is a list of
** agency pools: the deal's dates move to the month of the pool information,
** its index uses are rebuilt from the pools' ARM terms, the collateral is
** clustered, and every tranche passes the pools' balance through at the
** coupon of the weighted-average pool.
*/
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/api/cmoi_colledit.h"
#include "engine/api/qelm_handle.h"
#include "engine/cfrun/cmoi_indexfc.h"
#include "engine/clock/cmosettle.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_later.h"
#include "engine/collat/cmocollat_svc.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/records/cmobts.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/records/tranches/cmotranche_idxdep.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/runtime/cmoerr.h"
#include "engine/workers/cmoisubs.h"
#include "sys/compdate.h"

namespace {

void fatal(CMO *cmop, const char *msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", ""); }

/* The month the pool information describes: the host's latest pool-data
** date when set, else the handle's latest pool-data month. */
int64_t info_date(QELM *qelmp, CMO *cmop)
{
    const int yymm = qelmp->qelm_latest_mb_date > 0 ? conv_yyyymmdd_to_yymm(qelmp->qelm_latest_mb_date)
                                                    : qelmp->qelm_latest_mb_yymm;
    const int64_t date = yymm > 0 && yymm % 100 >= 1 && yymm % 100 <= 12 ? conv_yymm_to_yyyymmdd(yymm) : 0;
    if (yymm == 0 || !valid_yyyymmdd(date))
        fatal(cmop, "SETUP_POOL_MBS: QELM field qelm_latest_mb_yymm is not set or not valid format (YYMM)");
    if (date > cmop->cmo_settle_date)
        fatal(cmop, "SETUP_POOL_MBS: Settle date can't be earlier than MBS pool information date");
    /* An FHL non-gold pool's information is that of the 15th. */
    if (cmop->cmo_dealname && strstr(cmop->cmo_dealname, "MBS_FHLN") && date + 14 > cmop->cmo_settle_date)
        fatal(cmop, "SETUP_POOL_MBS: Settle date can't be earlier than MBS pool              information date. For "
                    "FHL non-gold pools, this is the 15th              of the month of qelm_latest_mb_yymm");
    return date;
}

/* A pool's current balance: its factor of the original balance, or the
** factor itself for a pool without one that is not cash. */
double pool_amount(const POOL_INFO *pip)
{
    if (pip->pi_origbal == 0.0) return pip->pi_category != 9 ? pip->pi_factors[0] : 0.0;
    return pip->pi_factors[0] * pip->pi_origbal;
}

bool near(double a, double b) { return std::fabs(a - b) < 1e-5; }

/* The coupon a tranche of kind letter `letter` takes from the
** weighted-average pool: 'f' its servicing fee, 'g' none, 'e' the gross
** rate (net coupon and fee), any other its net coupon. */
double coupon_by_letter(char letter, const POOL_INFO *wavg)
{
    if (!wavg) return 0.0;
    switch (letter) {
    case 'f':
        return wavg->pi_servfee;
    case 'g':
        return 0.0;
    case 'e':
        return wavg->pi_coupon + wavg->pi_servfee;
    default:
        return wavg->pi_coupon;
    }
}

} // namespace

void cmoi_setup_poolmbs_deal(QELM *qelmp, CMO *cmop)
{
    const bool top = !cmop->cmo_parent_cmop;
    /* 1 to 3: the deal's dates move to the month of the pool information. */
    if (top) {
        const int64_t date = info_date(qelmp, cmop);
        cmop->cmo_current_cdu_date = date;
        cmop->cmo_previous_cdu_date = date;
        cmop->cmo_collat_asof_date = date;
        cm_apply_block_origbal_reduced_to(cmop, date, PBBR_APPLY_CURRENT);
    }
    /* 4: the index uses are rebuilt below from the pools. Indexes without a
    ** history of their own keep theirs when the host's forecast takes the
    ** deal's own values. */
    const bool keep_derived = qelmp && qelmp->qelm_index_fcastp && qelmp->qelm_index_fcastp->inf_deal_value_flag == 1;
    for (int i = 0; i < cmop->cmo_n_index_info; i++) {
        INDEX_INFO *infop = &cmop->cmo_v_index_info[i];
        if (!infop->cmi_used) continue;
        const bool derived = infop->cmi_kind == 32 || infop->cmi_kind == 64 || infop->cmi_kind == 96;
        if (derived && keep_derived) continue;
        cmo_index_reset(cmop, infop);
    }
    /* 5: the collateral sum. An interest-only pool (no principal, all the
    ** interest) means the percentages describe strips: no pool is scaled. */
    bool scale = true;
    for (const POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp)
        if (near(pip->pi_pct_princ, 0.0) && near(pip->pi_pct_int, 100.0)) scale = false;
    double sum = 0.0;
    const bool ym_opened = (cmop->cmo_include_prepaypenalty & CMO_YIELD_MAINT_BITS) != 0;
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
        double amount = pool_amount(pip);
        if (scale && pip->pi_pct_princ != 100.0) amount *= pip->pi_pct_princ / 100.0;
        sum += amount;
        const PI_ARM *armp = pip->pi_armp;
        if (armp && armp->arm_indexno >= 0 && armp->arm_indexno != 9999)
            cm_set_index_used2(cmop, armp->arm_indexno, armp->arm_index_subname, nullptr, INDEX_USE_EXPR, 0, nullptr);
        if (pip->pi_ymp && ym_opened) cmo_set_treas_refs(cmop);
        cm_fill_cftype(cmop, pip, 1, 1);
    }
    /* 6. */
    if (qelmp) cmo_fill_qelm_vindex_info(qelmp);
    cm_cluster_collat(cmop, -1, 1);
    /* 7: every tranche passes the collateral through. */
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next) {
        trp->t_bal = sum;
        trp->t_balance = sum;
        const double coupon = coupon_by_letter(trp->t_kind_letter, cmop->cmo_wavg_pip);
        trp->t_settle_coupon = coupon;
        trp->t_settled_coupon = coupon;
    }
    /* 8. */
    if (top) cm_reset_settle_info(cmop);
    cmop->cmo_collat_bal = sum;
}
