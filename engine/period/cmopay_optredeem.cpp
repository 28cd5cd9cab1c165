/*
** Optional redemption tests: the conditions of a redemption and the groups
** and blocks it reaches; what a redeemed group leaves behind (its subset
** groups, its balances of the period) and whether a pool has anything to
** redeem as the deal's termination.
*/
#include <cmath>

#include "engine/calc/cmbs.h"
#include "engine/clock/cmoclock.h"
#include "engine/collat/cmocollat.h"
#include "engine/collatrun/cmocollat_run.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/lang/cmopars.h"
#include "engine/period/cmopay_classtree.h"
#include "engine/period/cmopay_credsupp.h"
#include "engine/period/cmopay_optredeem.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/rules/cmovalidate_items.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/accounting/cmoacct_period.h"
#include "engine/runtime/qelm_types.h"
#include "engine/records/cmodrf.h"
#include "engine/records/groups/cmomember.h"
#include "sys/commutil_mem.h"
#include "sys/compdate.h"

namespace {

constexpr double kLive = 0.0005;
constexpr double kExprTrue = 1e-5;
/* The group's student-loan vector of deferred interest (ACCUM_DEFERINT). */
constexpr int kStlDeferredInt = 0;

double ratio(double cur, double orig) { return orig < 1e-9 ? 0.0 : cur / orig; }

bool in_deal_part(const CMO *cmop, int groupno)
{
    if (cmop->cmo_dealpart_status != 1 || groupno == 0) return true;
    for (int i = 0; i < cmop->cmo_n_dealpart_groups && cmop->cmo_dealpart_vgroupnos; ++i)
        if (cmop->cmo_dealpart_vgroupnos[i] == groupno) return true;
    return false;
}

/* A target list holds two sections, each ended by a negative entry. */
template <class F>
bool any_target(const int32_t *list, int room, F f)
{
    for (int i = 0, ends = 0; i < room && ends < 2; i++) {
        if (list[i] < 0) {
            ends++;
            continue;
        }
        if (f(list[i])) return true;
    }
    return false;
}

bool some_target_live(CMO *cmop, OPTREDEEM *optrp)
{
    switch (optrp->optr_target_kind) {
    case OPTR_TARGET_DEAL: return !(cmop->cmo_optredeem_per > 0 && cmop->cmo_optredeem_per == cmop->cmo_curper);
    case OPTR_TARGET_GROUP:
        return any_target(optrp->optr_targets, OPTR_TARGET_SLOTS, [&](int g) {
            cm_coll_groupp(cmop, g); /* an unknown group raises the lookup error */
            return in_deal_part(cmop, g);
        });
    case OPTR_TARGET_TRANCHE:
        return any_target(optrp->optr_targets, OPTR_TARGET_SLOTS,
                          [&](int t) { return cm_calc_trbal(cmop, cmo_trancheno_p(cmop, t)) >= kLive; });
    default: return false;
    }
}

/* One condition: 1 met, 0 not met, -1 absent. */
int met(bool present, bool holds) { return present ? (holds ? 1 : 0) : -1; }

} // namespace

void cm_get_drs_info_optrw_date(CMO *cmop, int64_t *datep, int period, OPTREDEEM *optrp)
{
    const CMODRF *rp = cmop->cmo_first_drfp;
    if (!rp || rp->cmodrf_per >= period) return;
    for (; rp && rp->cmodrf_per < period; rp = rp->cmodrf_next)
        if (rp->cmodrf_optrw_dates && rp->cmodrf_optrw_dates[optrp->optr_no] != -999)
            *datep = rp->cmodrf_optrw_dates[optrp->optr_no];
}

int cm_optredeem_test_paymonth_only(CMO *cmop, OPTREDEEM *optrp)
{
    const int rule = optrp->optr_paymonth_only;
    if (rule == 0) return 1;
    if (rule < 1000) return cm_is_payrule_per(cmop, cmop->cmo_curper, nullptr) ? 1 : 0;
    TRANCHE *trp = cmo_trancheno_p(cmop, rule - 1000);
    if (!trp) return 0;
    for (BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
        BLOCK *bp = ep->trblk_blkp ? ep->trblk_blkp : cmo_blockno_p(cmop, ep->trblk_blockno);
        if (!bp) continue;
        /* The block's INTPAY_WHEN is read from its flag of the period, not evaluated again. */
        const bool pays = bp->pb_intpay_when_exprp ? bp->pb_intpay_when_flag != 0
                                                   : cm_is_block_int_pay_per(cmop, bp, cmop->cmo_curper) != 0;
        if (pays) return 1;
    }
    return 0;
}

int cm_optredeem_can_redeem(CMO *cmop, OPTREDEEM *optrp, OPTR_TEST_INFO *infop, int *statep)
{
    int r = -1;
    auto done = [&](int result, int state) {
        if (statep) *statep = state;
        return result;
    };
    if (optrp->optr_paymonth_only && !infop && !cm_optredeem_test_paymonth_only(cmop, optrp)) return done(0, 0);
    if (!some_target_live(cmop, optrp)) return done(0, 0);
    const bool all = optrp->optr_conditions == 1;
    bool decided = false;
    /* Each condition in turn; without an information record the first
    ** that decides ends the test. */
    auto take = [&](int c) {
        if (decided || c < 0) return;
        if (!all) {
            if (c == 1) r = 1, decided = !infop;
            else if (r == -1) r = 0;
        } else {
            if (c == 0) r = 0, decided = !infop;
            else if (r == -1) r = 1;
        }
    };
    /* Date. */
    int64_t date = optrp->optr_date;
    cm_get_drs_info_optrw_date(cmop, &date, cmop->cmo_curper, optrp);
    take(met(date > 0, date <= cmop->cmo_curdate));
    /* Deal and supported-deal fractions. */
    const double orig = cmop->cmo_deal_origbal, cur = cmop->cmo_deal_curbal;
    if (infop) infop->oti_deal_ratio = ratio(cur, orig);
    take(met(optrp->optr_deal_frac > 0, orig * optrp->optr_deal_frac >= cur));
    const double sorig = orig - cmop->cmo_deal_orig_nosupp_bal, scur = cur - cmop->cmo_deal_nosupp_bal;
    if (infop) infop->oti_supported_ratio = ratio(scur, sorig);
    take(met(optrp->optr_supported_deal_frac > 0, sorig * optrp->optr_supported_deal_frac >= scur));
    /* Collateral fractions, at the end of the period and at its start. */
    /* A student-loan deal counts capitalised interest in the original
    ** collateral and the deferred interest still to be capitalised in the
    ** current. */
    const bool stl = cmop->cmo_has_student_loans && (optrp->optr_coll_frac > 0 || optrp->optr_begin_coll_frac > 0);
    GROUP *g0 = cm_coll_group_or_die(cmop, 0);
    const double corig = g0->group_orig_coll_bal + (stl ? get_capitalized_int(cmop, g0, 1) : 0.0);
    auto deferred = [&](int back) {
        return stl ? cm_coll_vectval(cmop, g0->group_vstl_misc[kStlDeferredInt], cmop->cmo_collatper, -back) : 0.0;
    };
    if (optrp->optr_coll_frac > 0 || infop) {
        const double c = cm_coll_bal_lagmon(cmop, 0, 0) + deferred(0);
        if (infop) infop->oti_coll_ratio = ratio(c, corig);
        take(met(optrp->optr_coll_frac > 0, corig * optrp->optr_coll_frac >= c));
    }
    if (optrp->optr_begin_coll_frac > 0 || infop) {
        const double c = cm_coll_bal_lagmon(cmop, 0, 1) + deferred(1);
        if (infop && optrp->optr_begin_coll_frac > 0) infop->oti_coll_ratio = ratio(c, corig);
        take(met(optrp->optr_begin_coll_frac > 0, corig * optrp->optr_begin_coll_frac >= c));
    }
    /* Group fraction. */
    if (const OPTR_GRPFRAC *gf = optrp->optr_grpfrac; gf && gf->grpfrac_frac > 0 && gf->grpfrac_groups) {
        double o = 0, c = 0;
        for (int i = 0; gf->grpfrac_groups[i] >= 0; i++) {
            const int g = gf->grpfrac_groups[i];
            o += cm_coll_group_or_die(cmop, g)->group_orig_coll_bal;
            c += cm_coll_bal_lagmon(cmop, g, gf->grpfrac_begin ? 1 : 0);
        }
        if (infop) infop->oti_group_ratio = ratio(c, o);
        take(met(true, o * gf->grpfrac_frac >= c));
    }
    /* Tranche fraction over the tranches' original balances. */
    if (const OPTR_TRFRAC *tf = optrp->optr_trfrac; tf && tf->trfrac_frac > 0) {
        double o = 0, c = 0;
        for (int i = 0; i < OPTR_MAX_TARGETS && tf->trfrac_trnos[i] >= 0; i++) {
            TRANCHE *trp = cmo_trancheno_p(cmop, tf->trfrac_trnos[i]);
            o += trp->t_origbal;
            c += cm_calc_trbal(cmop, trp);
        }
        if (infop) infop->oti_tranche_ratio = ratio(c, o);
        take(met(true, o * tf->trfrac_frac >= c));
    }
    /* Custom fraction. */
    if (const OPTR_CUSTOMFRAC *cf = optrp->optr_customfrac; cf && cf->customfrac_expr && !decided) {
        const double v = cm_eval_expr(cmop, cf->customfrac_expr);
        if (infop) {
            if (!infop->oti_custom_valp)
                infop->oti_custom_valp = (double *)norvasys_sizemalloc_exact((int64_t)sizeof(double), &cmop->cmo_sys, nullptr);
            *infop->oti_custom_valp = v;
        }
        take(met(true, cf->customfrac_frac >= v));
    }
    /* WHEN. */
    if (optrp->optr_when_expr && !decided) take(met(true, cm_eval_expr(cmop, optrp->optr_when_expr) > kExprTrue));
    if (infop) infop->oti_status = optrp->optr_when_expr ? 0 : (r != 0 ? 2 : 1);
    if (r == -1) return done(0, -1);
    /* The tri-state answer is that of the conditions: the additional
    ** condition decides the verdict alone. */
    if (r == 1 && optrp->optr_addl_cond && !(cm_eval_expr(cmop, optrp->optr_addl_cond) > kExprTrue)) return done(0, r);
    return done(r == 1 ? 1 : 0, r);
}

void cm_free_optr_test_info(CMO *cmop, OPTR_TEST_INFO *infop)
{
    if (infop && infop->oti_custom_valp) {
        norvasys_free(infop->oti_custom_valp, (int64_t)sizeof(double), &cmop->cmo_sys, nullptr);
        infop->oti_custom_valp = nullptr;
    }
}

int cm_optredeem_block(CMO *cmop, OPTREDEEM *optrp, BLOCK *blkp)
{
    switch (optrp->optr_target_kind) {
    case OPTR_TARGET_DEAL: return 1;
    case OPTR_TARGET_GROUP: {
        const int bg = blkp->pb_groupno > 0 ? blkp->pb_groupno : 0;
        return any_target(optrp->optr_targets, OPTR_TARGET_SLOTS, [&](int g) {
                   return in_deal_part(cmop, g) && cm_group_is_in_groupX(cmop, bg, g, 1);
               })
                   ? 1
                   : 0;
    }
    case OPTR_TARGET_TRANCHE:
        return any_target(optrp->optr_targets, OPTR_TARGET_SLOTS,
                          [&](int t) { return blkp->pb_trp && blkp->pb_trp->t_trancheno == t; })
                   ? 1
                   : 0;
    default: return 0;
    }
}

int64_t cm_optr_first_todo_date(CMO *cmop, OPTREDEEM *optrp, int period)
{
    if (!optrp->optr_as_termination) return 0;
    const int k = period - (cmop->cmo_first_curper - 1);
    const int64_t coll_paydate = addmo_yyyymmdd(cm_clock_cdu_date_to_coll_paydate(cmop, cmop->cmo_latest_cdu_date), k);
    int64_t d = cm_coll_paydate_to_determdate_collatper(cmop, coll_paydate, k);
    if (k > 0) return d;
    /* At or before the run's start: the first day whose termination falls
    ** in the run. The termination period grows with the date, so a year of
    ** days always reaches it. */
    for (int i = 0; i < 400 && cm_deal_terminate_date_to_curper(cmop, d) < cmop->cmo_first_curper; i++)
        d = add_yyyymmdd_cal(d, 1);
    return d;
}

int cm_set_optr_todo_date(CMO *cmop, OPTREDEEM *optrp, int64_t date)
{
    if (!optrp->optr_as_termination) return 0;
    if (date == 0) {
        optrp->optr_term_date = 0;
        return 1;
    }
    if (date < cm_optr_first_todo_date(cmop, optrp, cmop->cmo_optredeem_last_tested)) return 0;
    optrp->optr_term_date = date;
    if (date > 0) cmop->cmo_optredeem_todo = 1;
    return 1;
}

void cm_optredeem_zero_out_group_vects_per(CMO *cmop, OPTREDEEM *, GROUP *gp, MB *mbp, int p)
{
    (void)cmop;
    if (p < 0) return;
    if (mbp && p <= mbp->mb_nper) {
        if (mbp->mb_vbalance) mbp->mb_vbalance[p] = 0;
        if (mbp->mb_vperf_balance) mbp->mb_vperf_balance[p] = 0;
    }
    /* A student-loan group's stages: balance and pending amount of each. */
    if (gp && gp->group_nvect > p)
        for (auto &pair : gp->group_vstl_stage)
            for (double *v : pair)
                if (v) v[p] = 0;
}

void cm_optredeem_redeem_subset_groups(CMO *cmop, OPTREDEEM *optrp, int p, int clear_only)
{
    if (!cmop->cmo_vgroupp) return;
    const int ignore = cmop->cmo_alteroptp ? cmop->cmo_alteroptp->alto_ignore_descriptive_info : 0;
    const bool group_or_deal =
        optrp->optr_target_kind == OPTR_TARGET_DEAL || optrp->optr_target_kind == OPTR_TARGET_GROUP;
    for (int g = 0; g <= cmop->cmo_max_groupno; g++) {
        GROUP *gp = cmop->cmo_vgroupp[g];
        if (!gp || !gp->group_subset_exprp) continue;
        if (!cm_optredeem_groupno_redeemed(cmop, optrp, g, nullptr)) continue;
        MB *mbp = &gp->group_mb;
        if (clear_only) {
            cm_cleanup_grp_1per(cmop, gp, p, p == mbp->mb_nper);
            continue;
        }
        /* Subsets the deal's settings leave out of the descriptive groups. */
        const int kind = gp->group_is_pseudo;
        if ((kind == GROUP_PSEUDO_SUBSET && (ignore & 8)) ||
            ((kind == GROUP_PSEUDO_XRS || kind == GROUP_PSEUDO_XRS_IO) && (ignore & 16)))
            continue;
        if (p < 0 || p > mbp->mb_nper) continue;
        if (!optrp->optr_as_termination && mbp->mb_vbalance) {
            /* What the group still holds is collected in the period; a strip
            ** group redeemed before the rules takes it as cash only. */
            const double b = mbp->mb_vbalance[p];
            const bool cash_only = kind == GROUP_PSEUDO_XRS && optrp->optr_before_payrules && group_or_deal;
            if (!cash_only && mbp->mb_vprincipal) mbp->mb_vprincipal[p] += b;
            if (mbp->mb_vcashflow) mbp->mb_vcashflow[p] += b;
        }
        cm_optredeem_zero_out_group_vects_per(cmop, optrp, gp, mbp, p);
        gp->group_last_collatper = gp->group_last_collatper2 = gp->group_last_per = p;
    }
}

int cm_setup_for_redeem_collat_as_termination(CMO *, POOL_INFO *pip, int *io_onlyp, REDEEM_STATE *statep)
{
    const MB_WORK *wp = pip->pi_mb_workp;
    if (!wp) return 1;
    /* Performing, defaulted waiting for liquidation and delinquent, with
    ** the deferred interest of loans that defer it. */
    double left = wp->w_bal + wp->w_def_pipeline + wp->w_delinq_bal;
    if (wp->w_defint_mode > 0) left += wp->w_defint_bal + wp->w_defint_defaulted;
    if (left < kLive) return 1;
    const int io_only = pip->pi_pct_princ > 0.0 ? 0 : 1;
    if (io_onlyp) *io_onlyp = io_only;
    statep->rs_workp = (void *)wp;
    statep->rs_io_only = (unsigned char)io_only;
    statep->rs_defbal_redeemed = 0;
    statep->rs_defbal_proceeds = 0;
    return 0;
}
