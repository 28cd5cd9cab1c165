/*
** CDO quality tests: the evaluation of one test kind for every group and
** the exclusion rule shared by every kind. The statistics are in
** cmocdotest_modiv.cpp (diversity score) and cmocdotest_wavg.cpp (table
** averages).
*/
#include "engine/cfrun/cmocdotest.h"

#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_later.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/calcbridge/cmopi_to_mbs.h"
#include "engine/calcbridge/cmopi_to_mbs_arm.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmothread_svc.h"
#include "engine/runtime/cmoerr.h"
#include "engine/waterfall/cmorules.h"
#include "engine/waterfall/cmorules_run.h"
#include "engine/records/groups/cmomember.h"
#include "sys/commutil_mem.h"

namespace {

// Evaluates one collateral quality test for the groups of a deal and stores the results in their
// test slots. cm_calc_cdotest clears the slot, picks the calculation by test kind and records
// value, detail and message, with cdot_computed telling whether the value counts. The average life
// is worked out here by running eligible assets through a temporary cash-flow block, using the
// exclusion rule in skip_asset_for_cdo_test. Temporary memory and altered deal settings are held
// by small guard objects, since a raise can leave these functions early.
constexpr int kPseudoCategory = 13;
constexpr int kRefKindForRefOnly = 1;

/* A message the diversity score hands back, released if a raise passes. */
struct OwnedText {
    explicit OwnedText(CMO *cmop) : cmop(cmop) {}
    // Whoever takes the text over must set p to null, or it would be freed here while still in
    // use.
    ~OwnedText() { norvasys_free(p, 0, &cmop->cmo_sys, nullptr); }
    OwnedText(const OwnedText &) = delete;
    OwnedText &operator=(const OwnedText &) = delete;
    CMO *cmop;
    char *p = nullptr;
};

// Reads the slot after the calculation, so a test without a result is logged as Skipped along with
// whatever value the slot holds.
void trace(CMO *cmop, const CDOTEST_SLOT *slotp, int groupno)
{
    if (!cm_payrule_tracing(cmop)) return;
    cm_dbg_printf(cmop, " -- CDOTEST \"%s\" group %d -- %s => (%f)\n", slotp->cdot_name ? slotp->cdot_name : "",
                  groupno, slotp->cdot_computed ? "Calculated" : "Skipped", slotp->cdot_value);
}

} // namespace

// Returns 1 to leave the asset out. Tests run from the asset's kind through group membership and
// balance to its servicing data; an asset with no servicing record counts as performing.
int skip_asset_for_cdo_test(CMO *cmop, POOL_INFO *pip, int groupno, int include_np)
{
    if (pip->pi_category == PI_CATEGORY_CASH || pip->pi_category == kPseudoCategory) return 1;
    if (pip->pi_loanattrp && pip->pi_loanattrp->loanattr_tba) return 1;
    if (!cm_group_is_in_groupX(cmop, pip->pi_groupno, groupno, 0)) return 1;
    // Original balances under 1.0 are treated as empty, and the next line drops assets whose
    // current balance, original times the latest factor, is zero.
    if (pip->pi_origbal < 1.0) return 1;
    if (pip->pi_origbal * pip->pi_factors[0] == 0.0) return 1;
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    if (sp && sp->cmpiserv_ref_kind == kRefKindForRefOnly) return 1;
    if (!include_np && sp && sp->cmpiserv_nonperf_type != 0) return 1;
    return 0;
}

double cm_cdotest_calc_avg_life(CMO *cmop, int groupno, int include_np)
{
    // Noted before any work starts, so that a scratch block which already belonged to the deal is
    // not freed at the end.
    const bool had_scratch = cmop->cmo_temp_mbp != nullptr;
    MB *mbp = cmo_temp_mb_alloc(cmop);
    const int saved_penalty = cmop->cmo_include_prepaypenalty;
    /* the temporary block, the penalty setting and a scratch block made
    ** on the way go back also when a raise passes */
    struct Restore {
        CMO *cmop;
        MB *mbp;
        int penalty;
        bool had_scratch;
        ~Restore()
        {
            cmop->cmo_include_prepaypenalty = penalty;
            cmo_mb_free(cmop, mbp, 0);
            if (!had_scratch && cmop->cmo_temp_mbp) {
                cmo_mb_free(cmop, cmop->cmo_temp_mbp, 0);
                cmop->cmo_temp_mbp = nullptr;
            }
        }
    } restore{cmop, mbp, saved_penalty, had_scratch};
    // Set after the guard exists, so the former setting comes back on any way out.
    cmop->cmo_include_prepaypenalty = 2;

    const int deal_day = cmop->cmo_dealclock.dealclock_paydd;
    double wsum = 0.0, total = 0.0;
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
        // REMIC assets are excluded here and not in the shared rule, so other callers of that rule
        // still see them.
        if (skip_asset_for_cdo_test(cmop, pip, groupno, include_np) || pip->pi_category == PI_CATEGORY_REMIC) continue;
        pip->pi_curbal = pip->pi_origbal * pip->pi_factors[0];
        cm_pi_to_mbs(cmop, pip, mbp);
        /* an adjustable-rate asset amortises on its rate path */
        if (pip->pi_armp) cmo_pi_to_mbs_arm(cmop, pip, mbp, 1, 0);
        // The block is reused from asset to asset, so the penalty count is cleared before the next
        // line may load this asset's own.
        mbp->mb_n_penalties = 0;
        if (pip->pi_ymp) cm_pi_to_mbs_ym(cmop, pip, mbp);
        /* no prepayments, no defaults, monthly payments */
        mbp->mb_speed_type = 0;
        // These overrides have to follow the conversions above, which fill the same block with the
        // asset's own terms.
        mbp->mb_speed = 0.0;
        mbp->mb_n_speeds = 0;
        mbp->mb_loss_type = 0;
        mbp->mb_loss_n_defaults = 0;
        mbp->mb_freq = 12;
        int d = pip->pi_loanattrp ? pip->pi_loanattrp->loanattr_pay_day : 1;
        if (d < 1) d = 1;
        // Days from the deal's pay day to the asset's, on a 30-day month so the result does not go
        // negative: asset day 10 with deal day 25 gives 10 + 30 - 25 = 15, and day 25 with deal
        // day 10 also gives 15.
        mbp->mb_delay_days = (int16_t)(d < deal_day ? d + 30 - deal_day : d - deal_day);
        mbp->mb_restart = 1;
        const double life = cmbs__wal(mbp, 0, 1);
        const double balance = mbp->mb_balance;
        // Weights by balance: lives of 2 and 5 on balances of 100 and 300 give 1700 / 400 = 4.25.
        // If no asset qualifies the result is 0.
        wsum += life * balance;
        total += balance;
    }
    return total > 0.0 ? wsum / total : 0.0;
}

void cm_calc_cdotest(CMO *cmop, int test)
{
    // The range test on the kind comes before it is used to index the flags.
    if (cmop->cmo_pars_skip_collat || test < 0 || test >= CMO_MAX_CDOTEST_KINDS) return;
    if (!cmop->cmo_cdotest_flags || cmop->cmo_cdotest_flags[test] == 0) return;
    if (!cmop->cmo_vgroupp || cmop->cmo_max_groupno < 0) return;
    for (int g = 0; g <= cmop->cmo_max_groupno; g++) {
        GROUP *groupp = cmop->cmo_vgroupp[g];
        // A group made up of other groups gets no result of its own here.
        if (!groupp || groupp->group_members) continue;
        CDOTEST_SLOT *slotp = cm_group_cdotestp(cmop, groupp, test, 1, 0);
        if (!slotp) continue;
        slotp->cdot_computed = 0;
        // The old message is released and its pointer cleared before calculating, so a raise
        // midway leaves no dangling text in the slot.
        norvasys_free(slotp->cdot_extra, 0, &cmop->cmo_sys, nullptr);
        slotp->cdot_extra = nullptr;
        switch (test) {
        case CDOTEST_MD_DIVERSITY:
        case CDOTEST_MD_DIVERSITY_NP: {
            slotp->cdot_computed = 1;
            // The former detail is freed while the slot still describes it; cdot_detail and
            // cdot_status are replaced together below, as the status says which type the pointer
            // has.
            cm_free_cdotest_detail(cmop, slotp);
            OwnedText msg(cmop);
            CDOTEST_MODIV *detailp = nullptr;
            slotp->cdot_value =
                cm_moody_diversity_score(cmop, g, test == CDOTEST_MD_DIVERSITY_NP ? 1 : 0, &msg.p, &detailp);
            slotp->cdot_detail = detailp;
            slotp->cdot_status = detailp ? CDOTEST_DETAIL_MODIV : CDOTEST_DETAIL_NONE;
            // A message means the score could not be relied on: the slot is marked as not
            // computed, though value and detail are still stored.
            if (msg.p) slotp->cdot_computed = 0;
            // Ownership of the text passes to the slot, and clearing msg.p keeps the guard from
            // freeing it.
            slotp->cdot_extra = msg.p;
            msg.p = nullptr;
            break;
        }
        case CDOTEST_MD_AVG_DEBT_RATING:
        case CDOTEST_SP_MIN_AVG_REC_RATE:
        case CDOTEST_MD_AVG_DEBT_RATING_NP:
        case CDOTEST_SP_MIN_AVG_REC_RATE_NP:
        case CDOTEST_FT_AVG_DEBT_RATING:
        case CDOTEST_FT_AVG_DEBT_RATING_NP: {
            slotp->cdot_computed = 1;
            cm_free_cdotest_detail(cmop, slotp);
            CDOTEST_DEBT *detailp = nullptr;
            // The six kinds share one routine, and the test number passed to it tells them apart.
            slotp->cdot_value = cm_cdotest_calc_wavg_rate_with_tbl(cmop, g, test, nullptr, nullptr, nullptr, nullptr,
                                                                   nullptr, &detailp);
            slotp->cdot_detail = detailp;
            slotp->cdot_status = detailp ? CDOTEST_DETAIL_DEBT : CDOTEST_DETAIL_NONE;
            break;
        }
        case CDOTEST_AVG_LIFE:
        case CDOTEST_AVG_LIFE_NP:
            slotp->cdot_computed = 1;
            slotp->cdot_value = cm_cdotest_calc_avg_life(cmop, g, test == CDOTEST_AVG_LIFE_NP ? 1 : 0);
            break;
        default:
            // Other kinds need a formula. Without one the slot stays marked as not computed and
            // keeps its earlier value, so readers must check the mark first.
            if (slotp->cdot_formula) {
                slotp->cdot_computed = 1;
                slotp->cdot_value = cm_eval_expr(cmop, slotp->cdot_formula);
            }
            break;
        }
        trace(cmop, slotp, g);
    }
}
