/*
** The tranches of a USER# instrument, set up from its one pool: each
** collateral tranche's first block takes the pool's payment calendar
** (frequency, day count, business days), its pay day, next payment date
** and accrual start, the days and interest accrued by the deal's dated
** date, and the pool's delay.
**
** The deal's dated date is its settlement date (cmo_deal_settle_date).
** Dates step by the block's frequency in months, keeping the day of the
** month (cut to the month's length) and adjusted by the block's
** business-day rule when it has a positive method.
*/
#include <algorithm>

#include "engine/records/blocks/cmoblock_stage.h"
#include "engine/reftab/cmodates_deal.h"
#include "engine/clock/cmosettle.h"
#include "engine/collat/keywords/cmocollat_kw_int.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmorelease.h"
#include "engine/runtime/cmoutil.h"
#include "sys/compdate.h"

namespace {

/* Unset marks of the first-pay period and the first coupon, recomputed by
** the block's clock once its calendar changed. */
constexpr int32_t kUnsetPer = -999;
constexpr double kUnsetCoupon = -1e20;
/* At most a hundred years of monthly periods are stepped back. */
constexpr int kMaxPeriods = 1200;

bool collateral_kind(int kind)
{
    return kind == TRANCHE_KIND_COLLAT || kind == TRANCHE_KIND_XRS_COLLAT || kind > 99;
}

BLOCK *first_block(CMO *cmop, TRANCHE *trp)
{
    BLOCK_REF *ep = trp->t_block_list;
    if (!ep) return nullptr;
    return ep->trblk_blkp ? ep->trblk_blkp : cmo_blockno_p(cmop, ep->trblk_blockno);
}

int day_of(int64_t date) { return (int)(date % 100); }

/* The date with its day of the month replaced (cut to the month's length). */
int64_t with_day(int64_t date, int day) { return conv_to_valid_yyyymmdd(date / 100 * 100 + day); }

class InstrumentDates {
public:
    InstrumentDates(CMO *cmop, BLOCK *blkp) : cmop_(cmop), blkp_(blkp)
    {
        freq_ = std::max<int>(1, blkp->pb_freq_mos ? blkp->pb_freq_mos : blkp->pb_stage.stage_freq_mos);
        dated_ = cmop->cmo_deal_settle_date;
    }
    int64_t adj(int64_t d) const
    {
        BUSINESSDAY *bd = blkp_->pb_stage.stage_businessdayp;
        return bd && bd->bday_method > 0 ? cmo_adjust_bday(cmop_, d, bd, nullptr, nullptr, nullptr) : d;
    }
    /* n periods of the block's frequency from date, its day kept. */
    int64_t step(int64_t date, int n) const { return with_day(addmo_yyyymmdd(date, n * freq_), day_of(date)); }
    int64_t dated() const { return dated_; }

    /* Steps back from the maturity while the adjusted date is not before
    ** the dated date: the number of periods back to the last pay date on
    ** or after it. */
    int periods_back(int64_t maturity) const
    {
        int i = 0;
        while (i < kMaxPeriods && adj(step(maturity, -(i + 1))) >= dated_) i++;
        return i;
    }

    int64_t start = 0, next = 0;
    int pay_day = 0;

    /* A payment date after the dated date. */
    void from_paydate(int64_t paydate, int64_t issue)
    {
        const int64_t prev = step(paydate, -1);
        start = issue > prev ? issue : adj(prev);
        pay_day = day_of(paydate);
        next = paydate;
    }
    /* A maturity date: the period around the dated date counted back from it. */
    void from_maturity(int64_t maturity, int64_t issue, int day)
    {
        const int n = periods_back(maturity);
        start = std::max(adj(step(maturity, -(n + 1))), issue);
        next = std::min(adj(step(maturity, -n)), maturity);
        pay_day = day;
    }
    /* Neither a payment date nor a maturity: the maturity is the block's
    ** accrual start plus the remaining term, on the loan's pay day. */
    void from_term(int64_t base, int32_t remterm, int day)
    {
        const int64_t maturity = adj(with_day(addmo_yyyymmdd(base, remterm), day));
        const int n = periods_back(maturity);
        start = adj(step(maturity, -(n + 1)));
        next = adj(step(maturity, -n));
        pay_day = day;
    }

private:
    CMO *cmop_;
    BLOCK *blkp_;
    int freq_ = 1;
    int64_t dated_ = 0;
};

/* The pool's calendar on the block; true when the dates are set up here. */
bool take_servicing_calendar(CMO *cmop, POOL_INFO *pip, BLOCK *blkp)
{
    CMO_PISERV_INFO *sp = pip->pi_servp;
    const DAYCOUNT *dc = sp->cmpiserv_daycountp;
    const bool instrument_dc = dc && dc->daycount_bond == 1;
    if (instrument_dc) pip->pi_delay_days = 0;
    if (BUSINESSDAY *bd = sp->cmpiserv_bday_pay; bd && bd->bday_method > 0) {
        BUSINESSDAY *&own = blkp->pb_stage.stage_businessdayp;
        if (own && own->bday_method > 0) {
            own->bday_method = bd->bday_method;
        } else {
            cmo_free_businessdayp(cmop, &own);
            own = cm_cpymalloc_businessday(cmop, bd);
        }
    }
    if (dc) {
        cmo_free_daycountp(cmop, &blkp->pb_stage.stage_daycountp);
        blkp->pb_stage.stage_daycountp = cm_cpymalloc_daycount(cmop, dc);
        blkp->pb_daycount_method = (uint8_t)dc->daycount_method;
    }
    const int p = sp->cmpiserv_pmts_per_year;
    if (p > 0 && p != 12) {
        blkp->pb_freq_mos = (uint8_t)(12 / p);
        blkp->pb_stage.stage_kw_given[STAGEKW_FREQ] = 1;
        if (blkp->pb_freq_mos > 1) cmop->cmo_nonmonthly_stages = 1;
        return true;
    }
    return instrument_dc;
}

void set_up_dates(CMO *cmop, PoolKwCtx &k, TRANCHE *trp, BLOCK *blkp)
{
    POOL_INFO *pip = k.pip;
    const int pay_day = pip->pi_loanattrp ? pip->pi_loanattrp->loanattr_pay_day : 0;
    const int issue_day = day_of(k.issue_date);
    InstrumentDates d(cmop, blkp);
    const int32_t remterm = pip->pi_remterm == PI_NOT_SET_INT ? 0 : pip->pi_remterm;
    /* The block's accrual start is its DATED date; a block without one
    ** counts from the loan's issue date. */
    const int64_t base = blkp->pb_dated_date > 0 ? blkp->pb_dated_date : k.issue_date;
    if (k.paydate_date && k.paydate_date > d.dated()) {
        d.from_paydate(k.paydate_date, k.issue_date);
    } else if (k.maturity_date) {
        d.from_maturity(k.maturity_date, k.issue_date, day_of(k.maturity_date));
    } else if (k.issue_date) {
        const int day = pay_day > 1 ? pay_day : issue_day;
        const int64_t maturity = with_day(addmo_yyyymmdd(base, remterm), day);
        d.from_maturity(maturity, k.issue_date, day);
    } else {
        if (base <= 0)
            cm_pool_fatal(cmop, cmopars_fmt("For USER# instruments: no date to count the remaining term from "
                                            "(block %d has no DATED date)",
                                            blkp->pb_blockno));
        d.from_term(base, remterm, pay_day < 1 ? 1 : pay_day);
    }
    blkp->pb_dated_date = blkp->pb_accr_start_date = d.start;
    blkp->pb_stage.stage_pay_dd = (uint8_t)d.pay_day;
    blkp->pb_stage.stage_next_date = d.next;
    blkp->pb_factor = 1.0;
    trp->t_factor = 1.0;
    /* The days from the accrual start to the dated date. */
    blkp->pb_settle_accr_days = std::max(0, cm_daycount(nullptr, blkp->pb_stage.stage_daycountp, 0, d.dated(), d.start));
    cm_calc_block_accr_int(cmop, blkp);
    trp->t_settle_accr_days = blkp->pb_settle_accr_days;
    trp->t_accr_start_date = d.start;
}

/* Without the date set-up the block takes the loan's pay day. */
void take_pay_day(PoolKwCtx &k, BLOCK *blkp)
{
    const int pay_day = k.pip->pi_loanattrp ? k.pip->pi_loanattrp->loanattr_pay_day : 0;
    int day = 0;
    if (pay_day > 1) day = pay_day;
    else if (k.paydate_date) day = day_of(k.paydate_date);
    else if (k.maturity_date) day = day_of(k.maturity_date);
    else if (k.issue_date) day = day_of(k.issue_date);
    if (day > 0) blkp->pb_stage.stage_pay_dd = (uint8_t)day;
}

} // namespace

void cm_setup_user_instr_tranches(CMO *cmop, PoolKwCtx &k)
{
    POOL_INFO *pip = k.pip;
    if (const CMO_PISERV_INFO *sp = pip->pi_servp) {
        /* Bit 0x4000 also marks a frequency that differs between stages. */
        if (sp->cmpiserv_flags & PISERV_NEXTPAY_EXT)
            cm_pool_fatal(cmop, "For USER# instruments: variable FREQ set using NEXTSTAGE is not supported");
        if (sp->cmpiserv_flags & PISERV_STAGE_DAYCOUNT)
            cm_pool_fatal(cmop, "For USER# instruments: variable DAYCOUNT set using NEXTSTAGE is not supported");
    }
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next) {
        if (!collateral_kind(trp->t_kind)) continue;
        BLOCK *blkp = first_block(cmop, trp);
        if (!blkp) continue;
        cmop->cmo_collat_bal = pip->pi_origbal;
        const bool with_servicing = pip->pi_servp != nullptr;
        const bool dates = with_servicing && take_servicing_calendar(cmop, pip, blkp);
        if (dates) set_up_dates(cmop, k, trp, blkp);
        else take_pay_day(k, blkp);
        if (with_servicing) {
            blkp->pb_stage.stage_freq_mos = blkp->pb_freq_mos;
            cm_init_current_stagep(cmop, blkp);
            blkp->pb_firstpay_curper = kUnsetPer;
            blkp->pb_first_coupon = kUnsetCoupon;
        }
        if (pip->pi_delay_days > 0) {
            blkp->pb_delay_days = pip->pi_delay_days;
            trp->t_delay = blkp->pb_delay_days;
        }
    }
}
