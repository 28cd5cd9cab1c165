/*
** Hedge legs in a period. See cmorules_hedge.h.
*/
#include "engine/waterfall/cmorules_hedge.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "engine/accounting/cmoacct_period.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/reftab/cmodates_deal.h"
#include "engine/rules/cmopayrule.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmohost_amount.h"
#include "engine/runtime/cmoutil.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/waterfall/cmorules.h"
#include "engine/waterfall/cmorules_run.h"
#include "sys/cmodates.h"
#include "sys/commutil_mem.h"

namespace {

// Values of hleg_whopay. They also index the three-slot arrays in cm_hedge_net_opposite_legs, so
// they must stay 1 and 2; slot 0 is unused there.
enum { DEAL_PAYS = 1, DEAL_RECEIVES = 2 };
// Bits of hleg_flags, tested with a mask, so a leg may carry both.
enum { OPT_SHORTFALLS_IN_OPTIMAL = 2, OPT_NET_OPPOSITE = 4 };
// Values of hleg_optpmt, which choose the branch in kind_amount. K_FORMULA evaluates an
// expression; the other kinds sum over the blocks of the leg's tranche.
enum { K_OPTIMAL_INTPMT = 1, K_INTPMT = 2, K_PRINCPMT = 3, K_CASHFLOW = 4, K_FORMULA = 5 };

const char *hname(const HEDGE *hp) { return hp && hp->hedge_name ? hp->hedge_name : ""; }
const char *lname(const HEDGE_LEG *lp) { return lp && lp->hleg_name ? lp->hleg_name : ""; }

// The tracing test is inside the function, so the arguments are evaluated even when tracing is off
// and must have no side effects the run depends on.
template <class... A>
void trace(CMO *cmop, const char *fmt, A... args)
{
    if (!cm_payrule_tracing(cmop)) return;
    cm_dbg_printf(cmop, fmt, args...);
}

/* The CALC_HEDGE_TERM_PMTS standard variable (its type number in the
** standard-variable type list). */
constexpr int STDVAR_CALC_HEDGE_TERM_PMTS = 48;

/* Whether termination payments are computed this period: the deal's
** CALC_HEDGE_TERM_PMTS variable at the current collateral period, truncated,
** is not 0; without that variable they always are. */
bool calc_term_pmts(CMO *cmop)
{
    const int no = cmop->cmo_stdvar_vars ? cmop->cmo_stdvar_vars[STDVAR_CALC_HEDGE_TERM_PMTS] : 0;
    if (no <= 0) return true;
    // Truncation comes before the test, so 0.9 counts as 0 and switches the payments off, while
    // 1.5 or -1 leaves them on.
    return std::trunc(cm_eval_stdvar(cmop, no, cmop->cmo_collat_per, cmop->cmo_cur_pip)) != 0.0;
}

/* Whether the leg is active this period and whether it pays. */
struct LegFlags {
    // The two differ after termination: an ordinary leg is then inactive but may still have pays
    // set, so that its amount is computed for the termination leg to collect.
    bool active = false, pays = false;
};

// Kind 1 is the termination leg. It is active in the optional redemption period and whenever the
// hedge is terminated; an ordinary leg is active until termination.
LegFlags leg_flags(CMO *cmop, HEDGE *hp, HEDGE_LEG *lp)
{
    LegFlags f;
    const bool T = cm_hedge_terminated(cmop, hp, cmop->cmo_curdate) != 0;
    const bool calc_term = calc_term_pmts(cmop);
    if (lp->hleg_kind == 1) {
        f.active = cmop->cmo_optredeem_per > 0 && cmop->cmo_optredeem_per == cmop->cmo_curper ? true : T;
        // HLEG_FINISHED survives from period to period, so a termination leg that has paid once
        // pays nothing more in the run.
        f.pays = !(cm_hleg_run(cmop, lp)->hr_state & HLEG_FINISHED) && calc_term && f.active;
    } else {
        f.active = !T;
        f.pays = f.active;
        // After termination an ordinary leg needs a termination leg that is still unfinished. This
        // is why cm_hedge_amttopay marks the termination leg finished after it has collected the
        // ordinary legs, not before.
        if (T)
            f.pays = calc_term && lp->hleg_termination_leg &&
                     !(cm_hleg_run(cmop, lp->hleg_termination_leg)->hr_state & HLEG_FINISHED);
    }
    return f;
}

/* The leg's amount of the period by its payment kind. */
double kind_amount(CMO *cmop, HEDGE_LEG *lp)
{
    if (lp->hleg_optpmt == K_FORMULA) {
        if (!lp->hleg_formula) return 0.0;
        return cm_eval_expr(cmop, lp->hleg_formula);
    }
    // Tranche numbers start at 1, and the slot is checked before its block list is read.
    const int t = lp->hleg_trancheno;
    if (t < 1 || t > cmop->cmo_ntranches || !cmop->cmo_vtranches || !cmop->cmo_vtranches[t])
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, cmopars_fmt("Bad tranche# %d ", t).c_str(), "", "");
    // Each block's amount is weighted by the tranche's share of it: with 1,000 of interest and a
    // share of 0.25, the block adds 250. Interest and principal have separate shares.
    double sum = 0;
    for (BLOCK_REF *ep = cmop->cmo_vtranches[t]->t_block_list; ep; ep = ep->trblk_next) {
        BLOCK *bp = ep->trblk_blkp ? ep->trblk_blkp : cmo_blockno_p(cmop, ep->trblk_blockno);
        /* A block the deal lacks fails the run at every checking level:
        ** leaving it out of the sum would report a wrong amount as good. */
        if (!bp) {
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, cmopars_fmt("Bad block# %d ", ep->trblk_blockno).c_str(), "",
                      "");
            continue;
        }
        switch (lp->hleg_optpmt) {
        case K_OPTIMAL_INTPMT:
            /* A block that pays this period has its interest computed first. */
            if (bp->pb_intdue_per != cmop->cmo_curper && cm_is_block_int_pay_per(cmop, bp, cmop->cmo_curper) &&
                cmop->cmo_curper >= cmop->cmo_first_curper)
                cmo_earnings_on_block(cmop, bp, bp->pb_ndays_accrue_int, 1);
            sum += bp->pb_intdue * ep->trblk_int_share;
            break;
        // The paid amounts are read at the moment the leg is first computed. cm_hedge_amttopay
        // keeps that result for the period, so block payments made later do not change it.
        case K_INTPMT: sum += bp->pb_int_paid * ep->trblk_int_share; break;
        case K_PRINCPMT: sum += bp->pb_prin_paid * ep->trblk_prin_share; break;
        case K_CASHFLOW: sum += bp->pb_int_paid * ep->trblk_int_share + bp->pb_prin_paid * ep->trblk_prin_share; break;
        default: break;
        }
    }
    return sum;
}

/* Interest on the leg's shortfall, once a period. */
void shortfall_interest(CMO *cmop, HEDGE *hp, HEDGE_LEG *lp, HLEG_RUN *rp, bool active)
{
    // The mark is set before the other tests. A leg that is inactive or has no shortfall at its
    // first request gets no interest later in the same period either.
    if (rp->hr_state & HLEG_SHORTFALL_INT_DONE) return;
    rp->hr_state |= HLEG_SHORTFALL_INT_DONE;
    auto *rate = static_cast<INTRATE *>(lp->hleg_unpaid_int_rate);
    if (!rate || lp->hleg_shortfall < 0.0005 || !active) return;
    if (rate->intrate_expr) {
        const char *label = cmop->cmo_eval_label;
        // The label belongs to the whole deal, so it is put back both in the callback given to
        // cm_run_trapped and after the call.
        cmop->cmo_eval_label = "IAC";
        double v = 0;
        cm_run_trapped(cmop, [&] { v = cm_eval_expr(cmop, rate->intrate_expr); }, [&] { cmop->cmo_eval_label = label; });
        cmop->cmo_eval_label = label;
        // The evaluated rate is stored in the rate record, so both interest formulas below read
        // the same field whether or not the rate has an expression.
        rate->intrate_rate = v;
    }
    double interest = 0;
    if (rate->intrate_daycountp) {
        /* The month back from the pay date (the 30/360 calendar keeps the day). */
        const int64_t to = cmop->cmo_curdate, from = add_yyyymmdd_valid(to, -30);
        const int days = cm_daycount(nullptr, rate->intrate_daycountp, cmop->cmo_curper, to, from);
        interest = cmo_calc_interest(cmop, rate->intrate_rate, rate->intrate_daycountp, 0, days, to, cmop->cmo_curper,
                                     lp->hleg_shortfall);
    } else {
        // Without a day count the annual percentage is spread over twelve equal months: 6 percent
        // on 10,000 gives 6 / 1200 * 10,000 = 50.
        interest = rate->intrate_rate / 1200.0 * lp->hleg_shortfall;
    }
    // The interest joins the shortfall, so whatever stays unpaid earns interest on interest in the
    // next period.
    lp->hleg_shortfall += interest;
    trace(cmop, "HEDGE (\"%s\", \"%s\") int on shortfall calculated = $%.2f (total $%.2f)\n", hname(hp), lname(lp),
          interest, lp->hleg_shortfall);
}

} // namespace

// The leg's run state is created at the first request and is owned by the leg until
// cm_free_hleg_run. It starts without a termination payment override.
HLEG_RUN *cm_hleg_run(CMO *cmop, HEDGE_LEG *legp)
{
    if (!legp->hleg_runstate) {
        auto *rp = static_cast<HLEG_RUN *>(norvasys_sizemalloc_exact(sizeof(HLEG_RUN), &cmop->cmo_sys, nullptr));
        if (!rp) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, NORVA_OUT_OF_MEMORY_MSG, "", "");
        rp->hr_term_override = HLEG_NO_OVERRIDE;
        legp->hleg_runstate = rp;
    }
    return static_cast<HLEG_RUN *>(legp->hleg_runstate);
}

// The size passed must match the one allocated in cm_hleg_run. Clearing the pointer lets a later
// cm_hleg_run create a new state.
void cm_free_hleg_run(CMO *cmop, HEDGE_LEG *legp)
{
    norvasys_free(legp->hleg_runstate, sizeof(HLEG_RUN), &cmop->cmo_sys, nullptr);
    legp->hleg_runstate = nullptr;
}

void cm_hedges_start_period(CMO *cmop)
{
    for (HEDGE *hp = cmop->cmo_first_hedgep; hp; hp = hp->hedge_next)
        for (HEDGE_LEG *lp = hp->hedge_legs; lp; lp = lp->hleg_next) {
            // A leg without run state has nothing to reset, and asking cm_hleg_run for it would
            // allocate one.
            if (!lp->hleg_runstate) continue;
            HLEG_RUN *rp = cm_hleg_run(cmop, lp);
            // Keeps just the finished mark. Dropping the computed and shortfall-interest marks
            // makes the next request work out the leg afresh and charge interest again.
            rp->hr_state &= HLEG_FINISHED;
            rp->hr_paid = 0;
        }
}

void cm_hedges_start_run(CMO *cmop)
{
    for (HEDGE *hp = cmop->cmo_first_hedgep; hp; hp = hp->hedge_next)
        for (HEDGE_LEG *lp = hp->hedge_legs; lp; lp = lp->hleg_next) {
            HLEG_RUN *rp = cm_hleg_run(cmop, lp);
            /* The first run keeps the shortfall the deal was read with; a
            ** run changes the working shortfall, so every later run starts
            ** again from the kept one. */
            if (!rp->hr_start_kept) rp->hr_start_shortfall = lp->hleg_shortfall, rp->hr_start_kept = 1;
            // A termination leg starts each run without a shortfall, whatever was read with the
            // deal.
            lp->hleg_shortfall = lp->hleg_kind == 1 ? 0.0 : rp->hr_start_shortfall;
            // Unlike the period start, this clears the finished mark too, so a termination leg can
            // pay again in a new run. A termination payment override is left in place.
            rp->hr_state = 0;
            rp->hr_raw_optpmt = rp->hr_optpmt = rp->hr_due = rp->hr_paid = 0;
        }
}

// A fixed date wins over the date variable, which is evaluated at period 1 and truncated to a
// yyyymmdd number. The result 0 means the hedge has no termination date.
int64_t cm_hedge_terminate_date(CMO *cmop, HEDGE *hedgep)
{
    if (hedgep->hedge_termination_date > 0) return hedgep->hedge_termination_date;
    if (hedgep->hedge_termdate_var)
        return (int64_t)std::trunc(cm_eval_stdvar(cmop, hedgep->hedge_termdate_var->dv_varno, 1, cmop->cmo_cur_pip));
    return 0;
}

// The mode bits switch off reasons for termination: 1 the termination date, 2 a past redemption
// when this is the deal's terminating period, 4 a past redemption in other periods. Mode 7
// switches off all three.
int cm_hedge_terminated_mode(CMO *cmop, HEDGE *hedgep, int64_t date, int mode)
{
    if (mode == 7) return 0;
    const int R = cmop->cmo_optredeem_per, P = cmop->cmo_curper;
    // The redemption must lie strictly before the current period. With a redemption in period 24,
    // it terminates the hedge from period 25; in period 24 itself leg_flags activates the
    // termination leg while the ordinary legs can still be active.
    if (R > 0 && R < P) {
        const bool at_term = P == cmop->cmo_deal_terminate_curper;
        if (!(((mode & 2) && at_term) || ((mode & 4) && !at_term))) return 1;
    }
    if (mode & 1) return 0;
    const int64_t d = cm_hedge_terminate_date(cmop, hedgep);
    // The termination date itself already counts as terminated.
    return d > 0 && d <= date ? 1 : 0;
}

/* Under the deal's hedge-termination mode: 0 in ordinary runs, set by the
** present-value side runs for their duration. */
int cm_hedge_terminated(CMO *cmop, HEDGE *hedgep, int64_t date)
{
    return cm_hedge_terminated_mode(cmop, hedgep, date, cmop->cmo_hedge_term_mode);
}

// With set 0 this reads the override, otherwise it stores amount. HLEG_NO_OVERRIDE stands for
// none, so storing that value removes an existing override.
double cm_access_hleg_term_pmt_override(CMO *cmop, HEDGE_LEG *legp, int set, double amount)
{
    if (!set) amount = HLEG_NO_OVERRIDE;
    // Reading or removing an override that cannot exist returns without allocating run state.
    if (!legp->hleg_runstate && amount == HLEG_NO_OVERRIDE) return HLEG_NO_OVERRIDE;
    HLEG_RUN *rp = cm_hleg_run(cmop, legp);
    if (rp->hr_term_override != HLEG_NO_OVERRIDE) {
        if (set) rp->hr_term_override = amount;
        return rp->hr_term_override;
    }
    if (amount == HLEG_NO_OVERRIDE) return HLEG_NO_OVERRIDE;
    rp->hr_term_override = amount;
    return amount;
}

// Mode 0 gives the amount still due, netted and floored where that applies; mode 1 gives the
// separate shortfall; mode 2 serves netting and keeps negative amounts. The amount is computed
// once a period and then kept in hr_due, which cm_hedge_makepmt reduces, so later calls return
// what remains.
double cm_hedge_amttopay(CMO *cmop, HEDGE *hp, HEDGE_LEG *lp, int mode)
{
    HLEG_RUN *rp = cm_hleg_run(cmop, lp);
    const LegFlags f = leg_flags(cmop, hp, lp);
    // Interest has to be added before either use of the shortfall: the mode 1 answer, or its
    // transfer into the period's amount further down.
    shortfall_interest(cmop, hp, lp, rp, f.active);
    // A leg that includes its shortfall in the optimal amount reports none here, otherwise the
    // same money would be asked for twice.
    if (mode == 1) return f.active && !(lp->hleg_flags & OPT_SHORTFALLS_IN_OPTIMAL) ? lp->hleg_shortfall : 0.0;
    if (rp->hr_state & HLEG_COMPUTED) return rp->hr_due;
    // Netting needs the whole hedge, so the request is handed over. It calls back with mode 2,
    // which skips this branch and so ends the recursion.
    if (mode == 0 && (lp->hleg_flags & OPT_NET_OPPOSITE) && f.active) {
        cm_hedge_net_opposite_legs(cmop, hp);
        return rp->hr_due;
    }
    rp->hr_state |= HLEG_COMPUTED;
    double amount = f.pays ? kind_amount(cmop, lp) : 0.0;
    if (lp->hleg_kind == 1 && f.pays) {
        // The termination leg takes over the ordinary legs on its own side: with amounts of 300
        // and 200 it adds 500. In a redemption period without termination this is skipped, as
        // those legs still pay for themselves.
        if (cm_hedge_terminated(cmop, hp, cmop->cmo_curdate))
            for (HEDGE_LEG *op = hp->hedge_legs; op; op = op->hleg_next) {
                if (op == lp || op->hleg_kind == 1 || op->hleg_whopay != lp->hleg_whopay) continue;
                cm_hedge_amttopay(cmop, hp, op, 0);
                HLEG_RUN *orp = cm_hleg_run(cmop, op);
                // hr_optpmt is read because the ordinary legs are inactive by now, and an inactive
                // leg's amount is not put into hr_due.
                amount += orp->hr_optpmt;
                orp->hr_state |= HLEG_FINISHED;
            }
        const double ovr = cm_access_hleg_term_pmt_override(cmop, lp, 0, 0);
        // The override replaces the whole amount, including what was collected from the ordinary
        // legs.
        if (ovr != HLEG_NO_OVERRIDE) amount = ovr;
        rp->hr_state |= HLEG_FINISHED;
    }
    /* The host may change the leg's amount (key "HLEG_OPTPMT:", the leg as
    ** leg number x 1000 + hedge number, the amount by reference). */
    {
        // Leg 2 of hedge 3 is passed as 2003.
        int id = lp->hleg_no * 1000 + hp->hedge_no;
        cm_host_amount_override(cmop, "cm_hedge_amttopay", "HLEG_OPTPMT:", &id, &amount);
    }
    rp->hr_optpmt = amount;
    // Mode 2 skips this floor because netting needs the negative amounts. Amounts from -0.01 up to
    // 0 become 0 without a message.
    if (mode == 0 && f.active && amount < 0) {
        if (amount < -0.01) {
            const int level = cmop->cmo_parent_cmop ? CM_ERRLEVEL_EXTENDED : CM_ERRLEVEL_MODERATE;
            if (cm_cmoerrp(cmop)->cmoerr_errchk_level >= level)
                cm_errdie(cmop, level, nullptr,
                          cmopars_fmt("HEDGE (\"%s\", \"%s\") new optpmt calculated is negative (%.2f)", hname(hp),
                                      lname(lp), amount)
                              .c_str(),
                          "", "");
            trace(cmop, "HEDGE (\"%s\", \"%s\") new optpmt calculated = $%.2f, floored to 0.00\n", hname(hp),
                  lname(lp), amount);
        }
        amount = 0;
    }
    rp->hr_optpmt = amount;
    // Netting works on this value, so it is taken before the shortfall is added.
    rp->hr_raw_optpmt = amount;
    if (lp->hleg_flags & OPT_SHORTFALLS_IN_OPTIMAL) {
        // The shortfall moves into the amount and is cleared so that it counts once: raw 100 with
        // a shortfall of 30 gives hr_optpmt 130 and leaves hr_raw_optpmt at 100.
        rp->hr_optpmt += lp->hleg_shortfall;
        lp->hleg_shortfall = 0;
    }
    if (f.active) rp->hr_due = rp->hr_optpmt;
    trace(cmop, "HEDGE (\"%s\", \"%s\") optpmt calculated = $%.2f\n", hname(hp), lname(lp), rp->hr_optpmt);
    return rp->hr_due;
}

// Turns negative leg amounts into payments the other way in three steps: against positive legs of
// the same side, then the two sides' remaining negatives against each other, then onto the
// opposite side. pf and nf collect the factors for positive and negative legs, and the last loop
// applies them.
void cm_hedge_net_opposite_legs(CMO *cmop, HEDGE *hp)
{
    double pos[3] = {}, neg[3] = {}, pf[3] = {1, 1, 1}, nf[3] = {1, 1, 1};
    for (HEDGE_LEG *lp = hp->hedge_legs; lp; lp = lp->hleg_next) {
        if (lp->hleg_kind == 1 || (lp->hleg_whopay != DEAL_PAYS && lp->hleg_whopay != DEAL_RECEIVES)) continue;
        // Mode 2 must run for both sides before any factor is worked out, since the factors depend
        // on the side totals.
        cm_hedge_amttopay(cmop, hp, lp, 2);
        /* The amount before any shortfall a leg includes: shortfalls are not netted. */
        const double raw = cm_hleg_run(cmop, lp)->hr_raw_optpmt;
        if (raw > 0) pos[lp->hleg_whopay] += raw;
        else neg[lp->hleg_whopay] += -raw;
    }
    if ((neg[DEAL_PAYS] <= 0 && neg[DEAL_RECEIVES] <= 0) || cm_hedge_terminated(cmop, hp, cmop->cmo_curdate)) return;
    for (int s : {DEAL_PAYS, DEAL_RECEIVES}) {
        if (neg[s] <= 0) continue;
        if (pos[s] > neg[s]) {
            // With legs of 100 and -30 on one side, the positive factor is 0.7 and the negative
            // one 0, leaving 70 and 0.
            pf[s] = 1 - neg[s] / pos[s];
            nf[s] = 0;
        } else {
            nf[s] = 1 - pos[s] / neg[s];
            pf[s] = 0;
        }
        // What stays in neg is the side's net negative: 50 against positives of 10 leaves 40.
        neg[s] *= nf[s];
    }
    if (neg[DEAL_PAYS] > 0 && neg[DEAL_RECEIVES] > 0) {
        const int big = neg[DEAL_PAYS] > neg[DEAL_RECEIVES] ? DEAL_PAYS : DEAL_RECEIVES;
        const int small = big == DEAL_PAYS ? DEAL_RECEIVES : DEAL_PAYS;
        // Net negatives of 40 and 15 cancel down to 25 on the larger side and 0 on the smaller.
        const double x = 1 - neg[small] / neg[big];
        neg[big] *= x, nf[big] *= x;
        neg[small] = 0, nf[small] = 0;
    }
    for (int s : {DEAL_PAYS, DEAL_RECEIVES}) {
        const int o = s == DEAL_PAYS ? DEAL_RECEIVES : DEAL_PAYS;
        if (neg[s] > 0) {
            nf[s] = 0;
            if (pos[o] > 0) {
                // The rest raises the opposite side's positive legs in proportion: 40 against
                // positives of 200 adds 0.2, so they grow to 240 in total.
                pf[o] += neg[s] / pos[o];
                neg[s] = 0;
            }
        }
        if (neg[s] < 0) neg[s] = 0;
    }
    bool first[3] = {false, true, true};
    for (HEDGE_LEG *lp = hp->hedge_legs; lp; lp = lp->hleg_next) {
        if (lp->hleg_kind == 1 || (lp->hleg_whopay != DEAL_PAYS && lp->hleg_whopay != DEAL_RECEIVES)) continue;
        const int s = lp->hleg_whopay, o = s == DEAL_PAYS ? DEAL_RECEIVES : DEAL_PAYS;
        HLEG_RUN *rp = cm_hleg_run(cmop, lp);
        const double raw = rp->hr_raw_optpmt;
        double amount = (raw > 0 ? pf[s] : nf[s]) * raw;
        // neg[o] is still above 0 here when this side had no positive leg to scale. The first leg
        // of the side then takes the whole amount.
        if (first[s]) amount += neg[o], first[s] = false;
        if (amount != raw) {
            const double old = rp->hr_optpmt;
            // Adding the difference instead of assigning keeps an included shortfall: 130 with raw
            // 100 cut to 70 becomes 100, that is 70 plus the 30 of shortfall.
            rp->hr_optpmt += amount - raw;
            rp->hr_due = rp->hr_optpmt;
            trace(cmop, "HEDGE (\"%s\", \"%s\") optpmt adjusted from %.2f to %.2f\n", hname(hp), lname(lp), old,
                  rp->hr_optpmt);
        }
    }
}

// Pays a fraction, capped at 1, of what is still open and takes it off that balance. With 500 due,
// a fraction of 0.4 pays 200 and leaves 300 for the next call. hr_paid adds up both ordinary and
// shortfall payments.
double cm_hedge_makepmt(CMO *cmop, HEDGE *hp, HEDGE_LEG *lp, int shortfall, double fraction)
{
    const double amount = cm_hedge_amttopay(cmop, hp, lp, shortfall ? 1 : 0) * std::min(fraction, 1.0);
    HLEG_RUN *rp = cm_hleg_run(cmop, lp);
    double &from = shortfall ? lp->hleg_shortfall : rp->hr_due;
    from -= amount;
    rp->hr_paid += amount;
    trace(cmop, "HEDGE (\"%s\", \"%s\") pays %s%s deal $%.2f, $%.2f remain to pay\n", hname(hp), lname(lp),
          shortfall ? "SHORTFALL " : "", lp->hleg_whopay == DEAL_PAYS ? "FROM" : "TO", amount, from);
    return amount;
}

// Without listed legs the result is what the deal receives less what it pays, so 500 against 380
// gives 120, and it can be negative. Without a hedge it returns 0 and leaves both outputs
// untouched.
double cmo_from_hedge_amttopay(CMO *cmop, PAY_RULE_ARG *argp, double *receivesp, double *paysp)
{
    auto *hp = argp ? static_cast<HEDGE *>(argp->prap_item) : nullptr;
    if (!hp) return 0.0;
    // Listed legs are summed without regard to who pays, so there is no split to report and both
    // outputs are set to 0.
    if (argp->prap_next) {
        double sum = 0;
        for (PAY_RULE_ARG *ap = argp->prap_next; ap; ap = ap->prap_next)
            if (auto *lp = static_cast<HEDGE_LEG *>(ap->prap_item)) sum += cm_hedge_amttopay(cmop, hp, lp, 0);
        if (receivesp) *receivesp = 0;
        if (paysp) *paysp = 0;
        return sum;
    }
    double pays = 0, receives = 0;
    for (HEDGE_LEG *lp = hp->hedge_legs; lp; lp = lp->hleg_next) {
        const double a = cm_hedge_amttopay(cmop, hp, lp, 0);
        if (lp->hleg_whopay == DEAL_PAYS) pays += a;
        else if (lp->hleg_whopay == DEAL_RECEIVES) receives += a;
    }
    if (receivesp) *receivesp = receives;
    if (paysp) *paysp = pays;
    return receives - pays;
}
