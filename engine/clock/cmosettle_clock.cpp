/*
** The settlement clock: the settlement pay date and period of the run's
** settlement date, each block's entitled pay period, accrual start and
** accrued days at the settlement, and each tranche's copy of its first
** block's; and the block calendar set-up these rely on.
*/
#include <string>

#include "engine/records/blocks/cmoblock_stage.h"
#include "engine/clock/cmoclock.h"
#include "engine/reftab/cmodates_deal.h"
#include "engine/clock/cmosettle.h"
#include "engine/runtime/cmombs_deal.h"
#include "engine/load/cmoinfo.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "sys/cmodates.h"
#include "sys/compdate.h"

namespace {

enum { MAX_SETTLE_MONTHS = 1200 };
constexpr int64_t LAST_SETTLE_DATE = 21700101;

int errchk(CMO *cmop) { return cm_cmoerrp(cmop)->cmoerr_errchk_level; }

template <class... A>
std::string fmt(const char *f, A... a)
{
    char buf[600];
    snprintf(buf, sizeof buf, f, a...);
    return buf;
}

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

bool has_method(const BUSINESSDAY *bdp) { return bdp && bdp->bday_method > 0; }

const BUSINESSDAY *pay_rule(const BLOCK *blkp)
{
    return blkp->pb_cur_businessdayp ? blkp->pb_cur_businessdayp : blkp->pb_stage.stage_businessdayp;
}

const DAYCOUNT *daycount_rule(const BLOCK *blkp)
{
    return blkp->pb_cur_daycountp ? blkp->pb_cur_daycountp : blkp->pb_stage.stage_daycountp;
}

int block_freq(const BLOCK *blkp) { return blkp->pb_stage.stage_freq_mos > 1 ? blkp->pb_stage.stage_freq_mos : 1; }

const char *block_label(const BLOCK *blkp, char *buf, size_t n)
{
    if (blkp->pb_trp) return blkp->pb_trp->t_name;
    snprintf(buf, n, "%d", (int)blkp->pb_blockno);
    return buf;
}

bool has_stages(const BLOCK *blkp) { return blkp->pb_stage.stage_nextp != nullptr; }

/* The pay day of the stage in force. */
int stage_pay_dd(const BLOCK *blkp)
{
    const BLOCK_STAGE *sp = blkp->pb_curstagep ? blkp->pb_curstagep : &blkp->pb_stage;
    return sp->stage_pay_dd ? sp->stage_pay_dd : blkp->pb_paydd;
}

/* A NEXTSTAGE stage of the block starts on or before the date. */
bool stage_started_by(const BLOCK *blkp, int64_t date)
{
    for (const BLOCK_STAGE *sp = blkp->pb_stage.stage_nextp; sp; sp = sp->stage_nextp)
        if (sp->stage_start > 0 && sp->stage_start <= date) return true;
    return false;
}

int64_t on_day(int64_t date, int dd) { return date / 100 * 100 + dd; }

/* A date moved by a business-day rule. */
int64_t bd_adjust(CMO *cmop, int64_t date, const BUSINESSDAY *bdp)
{
    return cmo_adjust_bday(cmop, date, const_cast<BUSINESSDAY *>(bdp), nullptr, nullptr, nullptr);
}

/* A pay or accrual date past the payment rules' termination date. */
int64_t cap_at_termination(CMO *cmop, int64_t date, int64_t unadjusted)
{
    if (cmop->cmo_payrule_terminate_date > 0 && date > cmop->cmo_payrule_terminate_date)
        return cmo_adjust_terminate_date(cmop, date, unadjusted);
    return date;
}

/* A block paying in a month without payment rules: a real block's is fatal
** unless the deal has a PAYRULE_SECTION_NON_PAYMONTH section; a pseudo
** block's only marks the deal. */
void payrule_month_error(CMO *cmop, const BLOCK *blkp, const std::string &msg)
{
    if (blkp->pb_trp) {
        cmop->cmo_block_clock_flags |= 1;
        if (!cmop->cmo_non_paymonth_section) fatal(cmop, msg);
    } else {
        cmop->cmo_block_clock_flags |= 2;
    }
}

/* The checks of a block in a deal whose payment rules run less often than
** monthly: its pay months must be payment-rule months. */
void check_block_against_payrule_clock(CMO *cmop, BLOCK *blkp)
{
    char lbl[16];
    const char *name = block_label(blkp, lbl, sizeof lbl);
    if (blkp->pb_trp && blkp->pb_intpay_when_exprp)
        fatal(cmop, fmt("Block %s has PAY_WHEN formula, but deal is not monthly clock", name));
    if (blkp->pb_pay_at_payrule_dates) return;
    if (blkp->pb_trp && blkp->pb_firstpay_curper != 0 && blkp->pb_firstpay_curper < cmop->cmo_firstpay_curper)
        cmop->cmo_block_clock_flags |= 4;
    const int deal_freq = cmop->cmo_dealclock.dealclock_payfreq > 1 ? cmop->cmo_dealclock.dealclock_payfreq : 1;
    const int term = cmop->cmo_deal_terminate_curper;
    if (cmop->cmo_min_payrule_freq == cmop->cmo_max_payrule_freq) {
        const BLOCK_STAGE *curp = blkp->pb_curstagep ? blkp->pb_curstagep : &blkp->pb_stage;
        const int freq = curp->stage_freq_mos > 1 ? curp->stage_freq_mos : 1;
        if (freq < deal_freq) {
            payrule_month_error(cmop, blkp, fmt("Block %s payment frequency is less than deal payment frequency ", name));
        } else {
            for (const BLOCK_STAGE *sp = blkp->pb_stage.stage_nextp ? &blkp->pb_stage : nullptr; sp;
                 sp = sp->stage_nextp) {
                const int f = sp->stage_freq_mos > 1 ? sp->stage_freq_mos : 1;
                if (f % deal_freq == 0) continue;
                /* A stage that ends the deal within one of its own periods may. */
                if (cmop->cmo_deal_terminate_date > 0 && sp->stage_start > 0 &&
                    term - cm_clock_paydate_to_curper(cmop, sp->stage_start) <= f)
                    continue;
                payrule_month_error(cmop, blkp,
                                    fmt("Block %s with NEXTSTAGE frequency results in a payment on deal's "
                                        "non-payment month, which requires PAYRULE_SECTION_NON_PAYMONTH",
                                        name));
                break;
            }
        }
        if ((blkp->pb_firstpay_curper - cmop->cmo_firstpay_curper) % deal_freq != 0)
            payrule_month_error(cmop, blkp, fmt("Block %s first pay month not match deal first month", name));
        return;
    }
    /* Several payment-rule frequencies: walk each fixed stage's pay periods
    ** up to the next stage (or the termination period). */
    for (const BLOCK_STAGE *sp = &blkp->pb_stage; sp; sp = sp->stage_nextp) {
        const int f = sp->stage_freq_mos > 1 ? sp->stage_freq_mos : 1;
        const int from = sp == &blkp->pb_stage || sp->stage_start <= 0
                             ? blkp->pb_firstpay_curper
                             : cm_clock_paydate_to_curper(cmop, sp->stage_start);
        int to = sp->stage_nextp && sp->stage_nextp->stage_start > 0
                     ? cm_clock_paydate_to_curper(cmop, sp->stage_nextp->stage_start) - 1
                     : 9999;
        if (term > 0 && to > term) to = term;
        const int bad = cm_check_payrule_pers(cmop, from, to, f);
        if (bad) {
            payrule_month_error(cmop, blkp,
                                fmt("Block %s payment date %ld is not a deal payrule date", name,
                                    (long)(cm_clock_curper_to_paydate(cmop, bad) / 100)));
            return;
        }
    }
}

} // namespace

/* ---- Block calendar ---- */

void cm_clock_setup_block(CMO *cmop, BLOCK *blkp)
{
    if (blkp->pb_firstpay_date <= 0) blkp->pb_firstpay_date = blkp->pb_stage.stage_next_date;
    blkp->pb_paydd = (uint8_t)(blkp->pb_firstpay_date % 100);
    blkp->pb_firstpay_curper = cm_clock_paydate_to_curper(cmop, blkp->pb_firstpay_date);
    if (blkp->pb_firstpay_curper < 1)
        fatal(cmop, fmt("Block %d first paydate %ld earlier than deal first pay date %ld", (int)blkp->pb_blockno,
                        (long)blkp->pb_firstpay_date, (long)cmop->cmo_clock_anchor_date));
    /* A bond's block first pays at the bond's first coupon after the
    ** settlement: its first pay period moves on by the months from its
    ** first pay date to that coupon. The bond's flows are laid out by the
    ** month of each coupon date, so the block's pay delay (that of the
    ** pool data) does not move the coupon into an earlier period. */
    if (cmop->cmo_deal_kind == 6 && cmop->cmo_mbspoolp && cmop->cmo_mbspoolp->mbsd_bond_next_cpn > 0) {
        const int ahead = modiff_yyyymmdd(cmop->cmo_mbspoolp->mbsd_bond_next_cpn, blkp->pb_firstpay_date);
        if (ahead > 0) blkp->pb_firstpay_curper += ahead;
    }
    cm_setup_block_cdi_stages_clock_info(cmop, blkp);
    if (blkp->pb_reset_freq_mos == 0) blkp->pb_reset_freq_mos = block_freq(blkp);
    if (block_freq(blkp) > cmop->cmo_max_block_freq) cmop->cmo_max_block_freq = (unsigned char)block_freq(blkp);
    char lbl[16];
    /* The first pay date as paid: moved by the pay rule when it has a method. */
    const bool bd = has_method(pay_rule(blkp));
    const int64_t f = bd ? bd_adjust(cmop, blkp->pb_firstpay_date, pay_rule(blkp)) : blkp->pb_firstpay_date;
    const char *bd_note = bd ? "(bd-adjusted)" : "";
    if (blkp->pb_trp && errchk(cmop) >= CM_ERRLEVEL_FATAL &&
        f < add_yyyymmdd_valid(blkp->pb_dated_date, blkp->pb_delay_days))
        fatal(cmop, fmt("For deal %.200s tranche/block %s first paydate %ld %s earlier than dated date %ld plus delay %d",
                        cmop->cmo_dealname ? cmop->cmo_dealname : "", block_label(blkp, lbl, sizeof lbl), (long)f,
                        bd_note, (long)blkp->pb_dated_date, (int)blkp->pb_delay_days));
    if (blkp->pb_trp && f < cmop->cmo_deal_settle_date)
        fatal(cmop, fmt("For deal %.200s tranche/block %s first paydate %ld %s earlier than deal settle date %ld ",
                        cmop->cmo_dealname ? cmop->cmo_dealname : "", block_label(blkp, lbl, sizeof lbl), (long)f,
                        bd_note, (long)cmop->cmo_deal_settle_date));
    if (cmop->cmo_max_payrule_freq >= 2) check_block_against_payrule_clock(cmop, blkp);
}

/* Weak: the tests' definition in tests/support/pseudo_clock_double.cpp
** forwards to the clock unless a test installs the empty stand-in. */
__attribute__((weak)) void cm_setup_block_abs_clock_info(CMO *cmop, BLOCK *blkp) { cm_clock_setup_block(cmop, blkp); }

/* ---- Interest pay dates ---- */

namespace {

enum { MAX_INT_PAY_WALK = 1200 };

/* An interest pay period of the block: on its frequency from its first pay
** period (the nominal pay periods of its stages when they change the
** frequency or move the pay dates); with mode 0 also where INTPAY_WHEN asks for interest, from the
** date the deal pays every period, the payment rules' termination, and the
** period of an exercised optional redemption that pays every block (bit 1 of
** its flags). */
bool is_int_pay_per(CMO *cmop, BLOCK *blkp, int p, int mode)
{
    const BLOCK_STAGE *curp = blkp->pb_curstagep ? blkp->pb_curstagep : &blkp->pb_stage;
    const int freq = curp->stage_freq_mos;
    if (blkp->pb_pay_at_payrule_dates || blkp->pb_irregular_stages) {
        if (cm_is_block_nominal_pay_per(cmop, blkp, p)) return true;
    } else if (p >= blkp->pb_firstpay_curper && (freq < 2 || (p - blkp->pb_firstpay_curper) % freq == 0)) {
        return true;
    }
    if (mode != 0) return false;
    if (blkp->pb_intpay_when_exprp && cm_force_curper_eval_expr(cmop, p, blkp->pb_intpay_when_exprp) > 1e-5)
        return true;
    const int64_t all = cmop->cmo_deal_paid_down_date;
    if (all && (all == 99999999 || cm_clock_curper_to_paydate(cmop, p) >= all)) return true;
    if (cmop->cmo_payrule_terminate_curper > 0 && p == cmop->cmo_payrule_terminate_curper) return true;
    return cmop->cmo_optredeem_per > 0 && p == cmop->cmo_optredeem_per && (cmop->cmo_optredeem_flags & 1);
}

} // namespace

int64_t cmo_blk_paydate_to_int_paydate(CMO *cmop, BLOCK *blkp, int64_t paydate, int mode)
{
    int p = cm_clock_paydate_to_curper(cmop, paydate);
    int64_t d = paydate;
    for (int k = 0; k < MAX_INT_PAY_WALK && !is_int_pay_per(cmop, blkp, p, mode); k++) {
        p++;
        d = addmo_yyyymmdd(d / 100 * 100 + 1, 1);
    }
    return on_day(d, cm_get_block_paydd(cmop, blkp, p));
}

int64_t cm_blk_paydate_to_prev_int_paydate(CMO *cmop, BLOCK *blkp, int64_t paydate)
{
    const int64_t first = add_yyyymmdd_valid(blkp->pb_dated_date, blkp->pb_delay_days);
    const int per = cm_clock_paydate_to_curper(cmop, paydate);
    for (int p = per - 1, k = 1; p >= 1; p--, k++)
        if (is_int_pay_per(cmop, blkp, p, 0))
            return on_day(addmo_yyyymmdd(paydate / 100 * 100 + 1, -k), cm_get_block_paydd(cmop, blkp, p));
    return first;
}

int64_t cm_blk_paydate_to_accr_start_date(CMO *cmop, BLOCK *blkp, int64_t paydate, int bd_flag, int cap_at_dated,
                                          int plain_30)
{
    int64_t s;
    if (plain_30 || (block_freq(blkp) == 1 && blkp->pb_delay_days >= 0 && paydate % 100 != 31 &&
                     !blkp->pb_stage.stage_nextp && !blkp->pb_pay_at_payrule_dates)) {
        s = add_yyyymmdd_valid(paydate, -(30 + blkp->pb_delay_days));
    } else {
        s = add_yyyymmdd_valid(
            cm_blk_paydate_to_prev_int_paydate(cmop, blkp, cmo_blk_paydate_to_int_paydate(cmop, blkp, paydate, 0)),
            -blkp->pb_delay_days);
    }
    if (cap_at_dated && blkp->pb_firstpay_date >= paydate) return blkp->pb_dated_date;
    /* The accrual start moves by the rule written after DELAY n when the
    ** block gives one (as the run's accrual does), else by the pay rule of
    ** the stage in force at it. */
    if (bd_flag) {
        const BlockStageScope stage(cmop, blkp, s);
        const BUSINESSDAY *rule = blkp->pb_delay_bd_given && blkp->pb_accrual_businessdayp ? blkp->pb_accrual_businessdayp
                                                                                      : pay_rule(blkp);
        if (has_method(rule)) s = bd_adjust(cmop, s, rule);
    }
    return s < blkp->pb_dated_date ? blkp->pb_dated_date : s;
}

int64_t cm_blk_paydate_to_idx_need_date(CMO *cmop, BLOCK *blkp, int64_t paydate, int cap_at_dated, int plain_30)
{
    const int64_t s = cm_blk_paydate_to_accr_start_date(cmop, blkp, paydate, 0, cap_at_dated, plain_30);
    return addmo_yyyymmdd(s, -(cmop->cmo_dealclock.dealclock_idx_deal_offset - 1));
}

int cm_blk_curdate_to_idx_need_curper(CMO *cmop, BLOCK *blkp)
{
    /* The period of the index-need date of the current pay date, for a
    ** seasoned monthly block too: counting back from the current period by
    ** the index offset and the lag alone lands a month after the accrual
    ** start whose index the coupon takes, and the look-up itself applies
    ** the block's INDEX lag. */
    return cm_clock_paydate_to_curper(cmop, cm_blk_paydate_to_idx_need_date(cmop, blkp, cmop->cmo_curdate, 1, 0));
}

/* ---- Block and tranche settlement ---- */

int64_t cm_clock_block_settle(CMO *cmop, BLOCK *blkp, int64_t settle_date, int may_move_back)
{
    const int64_t t = settle_date > blkp->pb_settle_date ? settle_date : blkp->pb_settle_date;
    int64_t cand = cmop->cmo_settle_paydate;
    if (may_move_back && !cmop->cmo_parent_cmop && blkp->pb_trp) cand = addmo_yyyymmdd(cand, -1);
    const int64_t first_cand = cm_clock_is_simple(cmop) ? cand : on_day(cand, cm_get_deal_paydd_date(cmop, cand));
    int64_t p = 0, a = 0;
    for (int guard = 0;; guard++, cand = addmo_yyyymmdd(cand, 1)) {
        if (guard > MAX_SETTLE_MONTHS ||
            modiff_yyyymmdd(cand, cmop->cmo_deal_settle_date) > MAX_SETTLE_MONTHS) {
            fatal(cmop, fmt("For deal %.200s block %d no entitled pay date within %d months of the deal settlement",
                            cmop->cmo_dealname ? cmop->cmo_dealname : "", (int)blkp->pb_blockno,
                            (int)MAX_SETTLE_MONTHS));
            return cmop->cmo_settle_paydate;
        }
        if (!cm_clock_is_simple(cmop)) cand = on_day(cand, cm_get_deal_paydd_date(cmop, cand));
        if (cand < cmop->cmo_clock_anchor_date) continue;
        const int64_t pd = on_day(cand, blkp->pb_paydd);
        if (pd < blkp->pb_firstpay_date &&
            !(cmop->cmo_deal_terminate_date > 0 && cmop->cmo_deal_terminate_date <= pd) &&
            !cmop->cmo_before_first_pay_ok && !stage_started_by(blkp, pd))
            continue;
        /* The stage in force at the candidate gives the pay day and the
        ** rules; a block paying at the payment-rule dates pays on the deal's
        ** day. */
        if (has_stages(blkp)) cmo_set_current_stagep(cmop, blkp, pd, 1);
        p = blkp->pb_pay_at_payrule_dates ? on_day(cand, cm_get_deal_paydd_date(cmop, cand))
                                          : on_day(cand, stage_pay_dd(blkp));
        /* The pay date as paid: moved by the pay rule (one without a method
        ** only squares the date when the deal has a termination date). */
        const BUSINESSDAY *payp = pay_rule(blkp);
        a = p;
        if (has_method(payp) || (payp && cmop->cmo_deal_terminate_date > 0)) a = bd_adjust(cmop, p, payp);
        a = cap_at_termination(cmop, a, p);
        int64_t accr_end = a;
        if (blkp->pb_delay_days != 0 || blkp->pb_accrual_businessdayp) {
            accr_end = add_yyyymmdd_valid(p, -blkp->pb_delay_days);
            if (has_method(blkp->pb_accrual_businessdayp)) {
                const int64_t e = accr_end;
                accr_end = cap_at_termination(cmop, bd_adjust(cmop, e, blkp->pb_accrual_businessdayp), e);
            }
        }
        if (accr_end > a) {
            char lbl[16];
            const TRANCHE *trp = blkp->pb_trp;
            const bool real = trp && (trp->t_kind == TRANCHE_KIND_ORDINARY || trp->t_kind == TRANCHE_KIND_EXCHANGE);
            if (real && errchk(cmop) >= CM_ERRLEVEL_MODERATE)
                cm_errdie(cmop, CM_ERRLEVEL_MODERATE, nullptr,
                          fmt("For deal %.200s tranche/block %s real tranche businessday adjusted accrual end date "
                              "%ld later than %s paydate %ld ",
                              cmop->cmo_dealname ? cmop->cmo_dealname : "", block_label(blkp, lbl, sizeof lbl),
                              (long)accr_end, has_method(payp) ? "businessday adjusted" : "", (long)a)
                              .c_str(),
                          "", "");
            accr_end = a;
        }
        if (accr_end > t || cmop->cmo_parent_cmop || (cmop->cmo_settle_stops_at_paydate && a > t) ||
            t == blkp->pb_settle_date)
            break;
    }
    /* An entitled event before the deal's settlement has no period to pay in. */
    if (modiff_yyyymmdd(cand, cmop->cmo_deal_settle_date) < 0)
        fatal(cmop, fmt("For deal %.200s block %d no entitled pay date within %d months of the deal settlement",
                        cmop->cmo_dealname ? cmop->cmo_dealname : "", (int)blkp->pb_blockno,
                        (int)MAX_SETTLE_MONTHS));
    /* A block created by a later update whose event falls in its first pay
    ** month is entitled from the pay date of the month it was created in,
    ** when that comes earlier and the settlement lies before it. */
    if ((blkp->pb_flags & BLOCK_FLAG_CREATED_LATE) && blkp->pb_creation_date > 0 &&
        cand / 100 == blkp->pb_firstpay_date / 100) {
        const int64_t c = cm_cdu_date_to_deal_paydate(cmop, blkp->pb_creation_date);
        if (!(t >= on_day(c, blkp->pb_paydd) || first_cand > c || c < cmop->cmo_clock_anchor_date || cand <= c)) {
            cand = c;
            p = on_day(c, blkp->pb_paydd);
        }
    }
    const int event_per = cm_clock_paydate_to_curper(cmop, cand);
    blkp->pb_entitled_per = event_per;
    blkp->pb_settle_to_pay_days = diff_yyyymmdd(a, t);
    blkp->pb_settle_entitled = cand <= cmop->cmo_settle_paydate;
    blkp->pb_accr_start_date = cm_blk_paydate_to_accr_start_date(cmop, blkp, p, 1, 1, 0);
    /* The coupon date: the first interest pay period at or after the entitled period. */
    blkp->pb_coupon_date = cmo_blk_paydate_to_int_paydate(cmop, blkp, p, 0);
    /* The coupon's terms are those of the stage in force at its date. */
    if (has_stages(blkp)) cmo_set_current_stagep(cmop, blkp, blkp->pb_coupon_date, 1);
    const DAYCOUNT *dcp = daycount_rule(blkp);
    blkp->pb_daycount_method = (uint8_t)(dcp && dcp->daycount_method >= 0 ? dcp->daycount_method : 0);
    int days = 0;
    if (t > blkp->pb_accr_start_date) days = cm_daycount(nullptr, dcp, event_per, t, blkp->pb_accr_start_date);
    blkp->pb_settle_accr_days = days > 0 ? days : 0;
    /* A block whose tranche's maturity balance a credit covers pays it at
    ** the stated maturity. */
    if (blkp->pb_maturity_flags & 1) {
        const int64_t m = blkp->pb_trp ? blkp->pb_trp->t_legal_maturity : 0;
        blkp->pb_maturity_curper = 0;
        char lbl[16];
        if (m <= 0)
            fatal(cmop, fmt("Tranche stated maturity date missing while covered with MATURITY_BAL credit - %s",
                            block_label(blkp, lbl, sizeof lbl)));
        else
            blkp->pb_maturity_curper = cm_clock_paydate_to_curper(cmop, m);
    }
    return cand < cmop->cmo_settle_paydate ? cand : cmop->cmo_settle_paydate;
}

void cm_clock_tranche_settle(CMO *cmop, TRANCHE *trp)
{
    BLOCK *firstp = nullptr;
    for (BLOCK_REF *ep = trp->t_block_list; ep && !firstp; ep = ep->trblk_next)
        firstp = ep->trblk_blkp ? ep->trblk_blkp : cmo_blockno_p(cmop, ep->trblk_blockno);
    trp->t_settle_before_start = cmop->cmo_settle_to_start_npers > 0;
    if (firstp) {
        trp->t_entitled_per = (int16_t)firstp->pb_entitled_per;
        trp->t_settle_accr_days = firstp->pb_settle_accr_days;
        trp->t_settle_to_pay_days = firstp->pb_settle_to_pay_days;
        trp->t_settle_seasoned = firstp->pb_settle_entitled;
        return;
    }
    trp->t_entitled_per = (int16_t)cm_clock_paydate_to_curper(cmop, cmop->cmo_settle_paydate);
    trp->t_settle_seasoned = trp->t_entitled_per <= cmop->cmo_settle_paydate_curper;
    trp->t_settle_to_pay_days = diff_yyyymmdd(cmop->cmo_settle_paydate, cmop->cmo_settle_date);
}

/* Weak: the tests' definitions in tests/support/pseudo_clock_double.cpp
** forward to the clock unless a test installs the empty stand-in. */
__attribute__((weak)) void cm_setup_block_settle_clock_info(CMO *cmop, BLOCK *blkp, int64_t settle_date)
{
    cm_clock_block_settle(cmop, blkp, settle_date, 0);
}

__attribute__((weak)) void cm_setup_tr_settle_clock_info(CMO *cmop, TRANCHE *trp, int64_t)
{
    cm_clock_tranche_settle(cmop, trp);
}

/* ---- The deal's settlement clock ---- */

namespace {

/* A settlement on or after the previous deal pay date but before that date
** as a dated stage's business-day rule moves it sets bit 1 of the block's
** settlement flags; a block with variable stage frequencies and a dated,
** business-day moved stage gets bit 2. Either has the block's settlement
** clock redone at each update. Returns bit 1. */
int mark_settle_in_stage_move(CMO *cmop, BLOCK *blkp, int64_t settle_date, int64_t prev_paydate)
{
    int inside = 0;
    for (const BLOCK_STAGE *sp = blkp->pb_stage.stage_nextp; sp; sp = sp->stage_nextp) {
        if (sp->stage_start <= 0 || !has_method(sp->stage_businessdayp)) continue;
        if (blkp->pb_irregular_stages) blkp->pb_settle_flags |= BLOCK_SETTLE_VAR_FREQ;
        if (settle_date >= prev_paydate && settle_date < bd_adjust(cmop, prev_paydate, sp->stage_businessdayp))
            inside = 1;
    }
    if (inside) blkp->pb_settle_flags |= BLOCK_SETTLE_IN_STAGE_MOVE;
    return inside;
}

} // namespace

void cm_setup_settle_clock_info(CMO *cmop, int64_t settle_date, int flags)
{
    /* A horizon return moves the settlement to its horizon: a date the
    ** clock cannot take is then the host's horizon, and is named so. */
    const char *what =
        cmop->cmo_horizon_mode ? "QELM_HORIZON_RETURN: incorrect horizon date" : "Invalid settlement date";
    cmop->cmo_settle_paydate = cm_next_deal_paydate(cmop, settle_date);
    const int64_t prev_paydate = addmo_yyyymmdd(cmop->cmo_settle_paydate, -1);
    int may_move_back = !(flags & CM_SETTLE_NO_MOVE_BACK) && !cmop->cmo_settle_fixed;
    if (may_move_back && (!cm_clock_is_simple(cmop) || has_method(cmop->cmo_dealclock.dealclock_firstpay_bdayp))) {
        const BUSINESSDAY *firstpayp = cmop->cmo_dealclock.dealclock_firstpay_bdayp;
        int64_t q = addmo_yyyymmdd(cmop->cmo_settle_paydate, -1);
        if (!cm_clock_is_simple(cmop)) q = on_day(q, cm_get_deal_paydd_date(cmop, q));
        /* A settlement before the previous pay date as paid still gets it. */
        const int64_t q_paid = has_method(firstpayp) ? bd_adjust(cmop, q, firstpayp) : q;
        if (q >= cmop->cmo_clock_anchor_date && q_paid > settle_date) {
            cmop->cmo_settle_paydate = q;
            may_move_back = 0;
        }
    }
    if (settle_date > LAST_SETTLE_DATE) fatal(cmop, fmt("%s (%ld) after year 2170", what, (long)settle_date));
    const int months = modiff_yyyymmdd(cmop->cmo_settle_paydate, cmop->cmo_deal_settle_date);
    if (months > MAX_SETTLE_MONTHS)
        fatal(cmop, fmt("%s (%ld)  %d year since deal issue (%ld)", what, (long)settle_date,
                        modiff_yyyymmdd(settle_date, cmop->cmo_deal_settle_date) / 12,
                        (long)cmop->cmo_deal_settle_date));
    if (!(flags & CM_SETTLE_DEAL_ONLY)) {
        for (BLOCK *blkp = cmop->cmo_first_blkp; blkp;) {
            const int inside = has_stages(blkp) && mark_settle_in_stage_move(cmop, blkp, settle_date, prev_paydate);
            const int64_t e = cm_clock_block_settle(cmop, blkp, settle_date, may_move_back);
            if (e < cmop->cmo_settle_paydate) {
                cmop->cmo_settle_paydate = e;
                may_move_back = 0;
                blkp = cmop->cmo_first_blkp;
                continue;
            }
            /* The buyer of a settlement inside a stage's business-day move
            ** still gets the payment of the month before. */
            if (inside && may_move_back) {
                const int64_t q = addmo_yyyymmdd(e, -1);
                if (q < cmop->cmo_settle_paydate && q >= cmop->cmo_clock_anchor_date) {
                    cmop->cmo_settle_paydate = q;
                    may_move_back = 0;
                    blkp = cmop->cmo_first_blkp;
                    continue;
                }
            }
            blkp = blkp->pb_next;
        }
    }
    cmop->cmo_idx_need_date = addmo_yyyymmdd(cmop->cmo_settle_paydate, -cmop->cmo_dealclock.dealclock_idx_deal_offset);
    cmop->cmo_settle_paydate_curper = cm_clock_paydate_to_curper(cmop, cmop->cmo_settle_paydate);
    cmop->cmo_settle_curper = cmop->cmo_settle_paydate_curper - 1;
    /* The settlement period a deal tree compares across its deals: the
    ** period of the first payment the buyer receives. A parent's child
    ** period one before it (cm_required_child_settleper) is then the
    ** child's own settlement period when both settle together, the period
    ** whose record holds the child's state at its update. */
    cmop->cmo_settleper = cmop->cmo_settle_paydate_curper;
    if (!(flags & CM_SETTLE_DEAL_ONLY))
        for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next) cm_clock_tranche_settle(cmop, trp);
}

int cm_reset_settle_info(CMO *cmop)
{
    for (BLOCK *blkp = cmop->cmo_first_blkp; blkp; blkp = blkp->pb_next) blkp->pb_settle_flags = 0;
    cm_setup_settle_clock_info(cmop, cmop->cmo_settle_date, 0);
    cmop->cmo_base_cdu_date = cm_base_cdu_date_calc(cmop, cmop->cmo_settle_date,
                                                    cm_clock_curper_to_paydate(cmop, cmop->cmo_settle_paydate_curper));
    cmop->cmo_settle_cdu_date = cmop->cmo_base_cdu_date;
    return cm_setup_coll_clock_info(cmop);
}
