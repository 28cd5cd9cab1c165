/*
** BLOCK records of update files: a block's factor or amount as of the
** update month, its previous factor, accretion, carried shortfalls, coupon
** and stage information.
*/
#include <cstring>

#include "engine/records/tranches/cmotranche_shortfall.h"
#include "engine/records/blocks/cmoblock_stage.h"
#include "engine/records/cmobts.h"
#include "engine/lang/cmopars.h"
#include "engine/records/blocks/cmopars2.h"
#include "engine/records/blocks/cmopars2_int.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "sys/compdate.h"

using namespace cmopars2;

namespace {

/* The shortfall names, in the order of the block's shortfall slots. */
const char *const shortfall_list[] = {"INTEREST_LOSS", "INTEREST", "PRINCIPAL_LOSS", "PRINCIPAL", "COUPONCAP",
                                      "NSINT_FULLPREPAY", "NSINT_PARTPREPAY", "NSINT_LOSS", "NSINT_SSRA",
                                      "NSINT", "ALLOCATION", "WDBALINT", nullptr};

/* The update-file block keywords. */
enum { CDUKW_PREV, CDUKW_ACCRETING, CDUKW_ACCUM_INTSHORTFALL, CDUKW_ACCUM_SHORTFALL, CDUKW_ACCUM_NSINTSHORT,
       CDUKW_COUPONCAPRATE, CDUKW_COUPON, CDUKW_LAST_INTPAY_DATE, CDUKW_STAGE_INFO,
       CDUKW_ACCUM_INT_ON_BALANCE_REDUCTION, CDUKW_AUW };
const char *const cdu_blk_list[] = {"PREV", "ACCRETING", "ACCUM_INTSHORTFALL", "ACCUM_SHORTFALL",
                                    "ACCUM_NSINTSHORT", "COUPONCAPRATE", "COUPON", "LAST_INTPAY_DATE",
                                    "STAGE_INFO", "ACCUM_INT_ON_BALANCE_REDUCTION", "AUW", nullptr};

/* The resolver's family of block names ("trname" or "trname#X"). */
constexpr int kBlockFamily = 1;

/* The factor marking a balance that comes from the block's CDU_STARTBAL. */
constexpr double kStartbalExprFactor = 1.234e-22;
/* An explicit zero where 0 means that nothing was given. */
constexpr double kExplicitZero = 1e-20;

bool at_record_start(CMO *cmop) { return *cmopars_skip_space(cmop) == '!'; }

/* An amount as of the update month, rescaled by the block's balance
** reductions in force (prev: an amount of the month before). */
double scaled(const BLOCK *blkp, double amount, int prev = 0) { return cm_pbbr_scale_amount(blkp, amount, prev); }

/* "$" or AMT, consumed; 1 when one stood there. */
bool maybe_amount_word(CMO *cmop)
{
    cmopars_skip_space(cmop);
    return pars_maybe_char(cmop, '$') || pars_maybe_word(cmop, "AMT");
}

/* An amount as a factor of the block's original balance. */
double amount_factor(const BLOCK *blkp, double amount)
{
    return blkp->pb_origbal >= 0.0005 ? amount / blkp->pb_origbal : amount;
}

/* The level of the factor errors: 20 in an update file more than a year
** old at set-up, else 1. */
int factor_level(CMO *cmop)
{
    return cmop->cmo_pars_cdu_date > 0 && cmop->cmo_pars_cdu_date < cmop->cmo_old_cdu_cutoff_date ? 20 : 1;
}

/* The top deal switched off the simulation of paid-down update files
** (#_SKIP_SIMULATE_PAIDDOWN_CDU): each update file is read as it stands, so
** its factors are what the deal reports. */
bool paiddown_simulation_off(const CMO *cmop)
{
    const CMO *top = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    return top->cmo_simulating_paiddown == 255;
}

void mark_not_at_factor1(CMO *cmop, const BLOCK *blkp)
{
    if (blkp->pb_origbal > 0 && blkp->pb_factor != 1.0) {
        cmop->cmo_not_at_factor1 = 1;
        cmop->cmo_not_at_factor1_blockno = blkp->pb_blockno;
    }
}

/* The factor line's first value. */
void read_factor(CMO *cmop, BLOCK *blkp)
{
    const int level = factor_level(cmop);
    if (pars_maybe_word(cmop, "STARTBAL_EXPR")) {
        blkp->pb_factor = kStartbalExprFactor;
        blkp->pb_accr_factor = 0;
        if (!blkp->pb_startbal_expr && !blkp->pb_cdu_startbal_toptkn) {
            graded(cmop, 1,
                   cmopars_fmt("For deal %.200s block %d STARTBAL_EXPR used in CDU while CDI has not", dealname(cmop),
                               blkp->pb_blockno));
            blkp->pb_factor = 0;
        }
        return;
    }
    if (maybe_amount_word(cmop)) {
        if (blkp->pb_coupon_bal_notional_kind)
            graded(cmop, level,
                   cmopars_fmt("For notional COUPON_BAL block AMOUNT could not be reported in CDU for deal %.200s "
                               "block %d",
                               dealname(cmop), blkp->pb_blockno));
        double f = amount_factor(blkp, scaled(blkp, pars_dbl(cmop)));
        if (f < 0) { /* a negative amount: the same negative factor */
            cmopars_graded_or_refused(
                cmop, level, cmopars_fmt("Block %d has negative factor of (%.12f)", blkp->pb_blockno, f).c_str());
            f = 0;
        }
        blkp->pb_factor = blkp->pb_accr_factor = f;
    } else {
        double f = pars_dbl(cmop);
        if (f < 0) {
            cmopars_graded_or_refused(
                cmop, level, cmopars_fmt("Block %d has negative factor of (%.12f)", blkp->pb_blockno, f).c_str());
            f = 0;
        }
        blkp->pb_factor = blkp->pb_accr_factor = f;
        /* A child deal read for its parent at a month before its own
        ** paid-down update month is read as it stands: its parent's month
        ** may lie before the child's pay-down. */
        const bool child_before_paydown =
            cmop->cmo_parent_cmop && cmop->cmo_pars_cdu_date < cmop->cmo_paid_down_cdu_date;
        if (f > 0 && !blkp->pb_notional_kind && cmop->cmo_paiddown_date > 0 && errlevel(cmop) >= 12 &&
            cmop->cmo_pars_cdu_date / 100 >= cmop->cmo_paiddown_date / 100 && cmop->cmo_simulating_paiddown != 1 &&
            !child_before_paydown && !paiddown_simulation_off(cmop)) {
            /* The deal's paid-down dates are cleared while the message is
            ** raised: the skip rule passes over every check of a paid-down
            ** deal, and this one is about its being paid down. They come
            ** back on every way out. */
            struct PaidDownDates {
                CMO *c;
                int64_t own, to_host;
                ~PaidDownDates() { c->cmo_paiddown_date = own, c->cmo_to_qelm_deal_paid_down_date = to_host; }
            } saved{cmop, cmop->cmo_paiddown_date, cmop->cmo_to_qelm_deal_paid_down_date};
            cmop->cmo_paiddown_date = 0;
            cmop->cmo_to_qelm_deal_paid_down_date = 0;
            graded(cmop, 12,
                   cmopars_fmt("Block %d has non-zero CDU factor of (%.12f) for %ld but deal is flagged as already "
                               "paid down on %ld in CDI",
                               blkp->pb_blockno, f, (long)cmop->cmo_pars_cdu_date, (long)saved.own));
        }
    }
    if (blkp->pb_origbal < 0.0005) {
        if (blkp->pb_notional_kind) blkp->pb_balance = blkp->pb_factor;
        else blkp->pb_factor = blkp->pb_prev_factor = blkp->pb_accr_factor = 0;
    }
}

void read_prev(CMO *cmop, BLOCK *blkp)
{
    if (maybe_amount_word(cmop)) {
        blkp->pb_prev_factor = amount_factor(blkp, scaled(blkp, pars_dbl(cmop), 1));
    } else {
        blkp->pb_prev_factor = pars_dbl(cmop);
        if (blkp->pb_origbal < 0.0005 && !blkp->pb_notional_kind) blkp->pb_prev_factor = 0;
    }
    /* An agency pool opened as a deal reports no previous factor for its
    ** first month: it starts from 1. */
    if (blkp->pb_prev_factor == 0 && blkp->pb_factor > 0 && cmop->cmo_master_pool) blkp->pb_prev_factor = 1.0;
}

/* STAGE_INFO [ASOF] stage: kept only by blocks with stages of their own. */
void read_stage_info(CMO *cmop, BLOCK *blkp, TRANCHE *trp)
{
    blkp->pb_stage_info_seen |= (uint8_t)(cmop->cmo_pars_cdu_date == cmop->cmo_latest_cdu_date || !cmop->cmo_latest_cdu_date ? 1 : 2);
    cmopars_skip_space(cmop);
    pars_maybe_word(cmop, "ASOF");
    BLOCK_STAGE *listp = nullptr;
    cmo_pars_blk_stages(cmop, blkp, trp, &listp, BLKSTAGE_CDU);
    if (!blkp->pb_stage.stage_nextp) {
        cmo_free_stages_list(cmop, listp);
        listp = nullptr;
        return;
    }
    /* Each stage goes into the history chain, which owns it from then on. */
    while (BLOCK_STAGE *sp = listp) {
        listp = sp->stage_nextp;
        sp->stage_nextp = nullptr;
        cm_run_trapped(
            cmop, [&] { cm_add_block_hist_stage(cmop, blkp, sp); }, [&] {
                cmo_free_stages_list(cmop, listp);
                listp = nullptr;
            });
    }
}

/* The keywords after the factor, each matched by its leading letters. */
void read_keywords(CMO *cmop, BLOCK *blkp)
{
    for (;;) {
        cmopars_skip_space(cmop);
        if (!pars_data_remains(cmop) || *cmopars_cursor(cmop) == '!') return;
        char *at = cmopars_cursor(cmop);
        const int kw = pars_ith_name_from_list2(cmop, cdu_blk_list, 0, 0, 0, -1);
        if (kw < 0) {
            cmopars_cursor(cmop) = at;
            return;
        }
        switch (kw) {
        case CDUKW_PREV: read_prev(cmop, blkp); break;
        case CDUKW_ACCRETING:
            blkp->pb_accr_rate = pars_dbl(cmop);
            blkp->pb_accr_factor = pars_dbl(cmop);
            break;
        case CDUKW_ACCUM_INTSHORTFALL:
            blkp->pb_accum_shortfall[BLOCK_SHORTFALL_INTEREST] = scaled(blkp, pars_dbl(cmop));
            break;
        case CDUKW_ACCUM_SHORTFALL: {
            cmopars_skip_space(cmop);
            int type = pars_ith_name_from_list2(cmop, shortfall_list, 0, 1, 1, -1);
            if (type < 0) return;
            if (type == BLOCK_SHORTFALL_NSINT) type = BLOCK_SHORTFALL_NSINT_FULLPREPAY;
            blkp->pb_accum_shortfall[type] = scaled(blkp, pars_dbl(cmop));
            break;
        }
        case CDUKW_ACCUM_NSINTSHORT: (void)pars_dbl(cmop); break;
        case CDUKW_COUPONCAPRATE: blkp->pb_couponcap_rate = pars_dbl(cmop); break;
        case CDUKW_COUPON: {
            const double c = pars_dbl(cmop);
            blkp->pb_cdu_coupon = c == 0 ? kExplicitZero : c;
            cmopars_skip_space(cmop);
            blkp->pb_coupon_index_date = pars_maybe_word(cmop, "IDXDATE")
                                             ? pars_date_chk_errlevel(cmop, 0)
                                             : addmo_yyyymmdd(cmop->cmo_pars_cdu_date, -1);
            break;
        }
        case CDUKW_LAST_INTPAY_DATE:
            blkp->pb_last_intpay_date = blkp->pb_cdu_last_intpay_date = pars_date_chk_errlevel(cmop, 0);
            break;
        case CDUKW_STAGE_INFO: read_stage_info(cmop, blkp, blkp->pb_trp); break;
        case CDUKW_ACCUM_INT_ON_BALANCE_REDUCTION:
            blkp->pb_accum_int_on_balred = blkp->pb_cdu_accum_int_on_balred = scaled(blkp, pars_dbl(cmop));
            break;
        case CDUKW_AUW: {
            const double a = scaled(blkp, pars_dbl(cmop));
            blkp->pb_auw = a == 0 ? kExplicitZero : a;
            break;
        }
        default: return;
        }
    }
}

} // namespace

void cm_pars_start_blockpay(CMO *cmop, BLOCK *)
{
    cm_rdrec_v3(cmop, 1, 3, nullptr);
    if (at_record_start(cmop)) return;
    (void)pars_dbl(cmop);
    (void)pars_dbl(cmop);
    cm_rdrec_v3(cmop, 1, 3, nullptr);
}

int cm_cdu_pars_block(CMO *cmop)
{
    int blockno = (int)pars_longint(cmop);
    cmopars_skip_space(cmop);
    if (pars_data_remains(cmop) && pars_peek_char(cmop, '"')) {
        cm_pars_tmp_trname(cmop);
        char name[CMO_NAME_FIELD_SIZE];
        memcpy(name, cmop->cmo_tmp_trname, sizeof name);
        blockno = trblkname_trno_blockno(cmop, name, -1);
        /* A tranche the deal does not have is passed over (the update file
        ** may cover more than was read of the deal). A tranche it has, named
        ** in a form that selects none of its blocks ("A" for a tranche of
        ** several blocks, "A#3" for one of two), is an error: passing over
        ** it would drop the block's update unseen. The resolver, asked
        ** again outside its try mode, says why. */
        if (blockno < 0 && get_tranche_trp_choice(cmop, name)) {
            memcpy(name, cmop->cmo_tmp_trname, sizeof name);
            blockno = trblkname_trno_blockno(cmop, name, kBlockFamily);
            if (blockno < 0) blockno = -1;
        }
    }
    const bool ended = cm_rdrec_v3(cmop, 1, 3, nullptr) != 0;
    if (blockno < 0) {
        /* An unknown tranche block: the record is passed over. */
        for (bool end = ended; !end && !at_record_start(cmop);) end = cm_rdrec_v3(cmop, 1, 3, nullptr) != 0;
        return blockno;
    }
    BLOCK *blkp = cmo_blockno_p(cmop, blockno);
    if (!blkp) return -1;
    blkp->pb_prev_factor = 1.0;
    read_factor(cmop, blkp);
    blkp->pb_balance = blkp->pb_origbal >= 0.0005 ? blkp->pb_origbal * blkp->pb_factor
                       : blkp->pb_notional_kind   ? blkp->pb_balance
                                                  : blkp->pb_factor;
    blkp->pb_last_intpay_date = blkp->pb_cdu_last_intpay_date = 0;
    blkp->pb_auw = 0;
    for (int i = 0; i < BLOCK_SHORTFALL_CLEARED; i++) blkp->pb_accum_shortfall[i] = 0;
    read_keywords(cmop, blkp);
    for (int k = 0; k < BLOCK_SHORTFALL_COUNT; k++)
        if (cm_ignore_accum_shortfall(cmop, k, 0)) blkp->pb_accum_shortfall[k] = 0;
    /* What the update reported, and the accumulations every run starts from. */
    memcpy(blkp->pb_reported_shortfall, blkp->pb_accum_shortfall, sizeof blkp->pb_reported_shortfall);
    memcpy(blkp->pb_start_shortfall, blkp->pb_accum_shortfall, sizeof blkp->pb_start_shortfall);
    mark_not_at_factor1(cmop, blkp);

    /* The next payment date (dropped), an optional second date, then the
    ** obsolete line. */
    cm_rdrec_v3(cmop, 1, 3, nullptr);
    if (at_record_start(cmop)) return blockno;
    (void)pars_date_chk_errlevel(cmop, 0);
    cmopars_skip_space(cmop);
    if (pars_data_remains(cmop) && *cmopars_cursor(cmop) != '!') blkp->pb_cdu_date2 = pars_date_chk_errlevel(cmop, 0);
    cm_pars_start_blockpay(cmop, blkp);
    return blockno;
}
