/*
** How the loan performs in the projected period: its prepayment and
** default rates in the usual units, loss severity, survival factors and
** performing balances (LOAN("CPR"), LOAN("CDR"), LOAN("SURV_FACTOR") ...),
** and the default rate of a loan in MDR, CDR or SDR units.
**
** Almost all of them exist only in a run; in static evaluation they give
** 0 or their stated default, after the DEFINE COLLAT check of re-REMIC
** assets. The loan's optimal interest of a period lives here too.
*/
#include <cmath>
#include <string>

#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/loanstep/cmombs_accr.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "engine/symbols/cmosymbl_loan.h"

namespace {

/* The category of a no-writedown loan (the engine's "pseudo" pools), and
** the bit of the host's re-REMIC run option that runs re-REMIC assets on
** their saved schedules. */
constexpr int kCategoryNoWritedown = 13;
constexpr int kReremicUseSavedScheduled = 2;

/* Units of cm_loan_def_rate. */
constexpr int kUnitMdr = 1;
constexpr int kUnitCdr = 2;
constexpr int kUnitSdr = 7;

/* Forbearance methods (cmo_forb_method_names). */
constexpr int kForbTotal = 0;
constexpr int kForbAsLoss = 1;
constexpr int kForbAsNonpbal = 2;

/* The per-loan record's forbearance bookkeeping of the period
** (wad_forb_buckets): what left the forborne balance by cause and what of
** it was recovered, then the same two sets for the first (AS_LOSS) part. */
constexpr int kBkResolvedTotal = 0;
constexpr int kBkRecovTotal = 1;
constexpr int kBkResolvedAsLoss = 2;
constexpr int kBkRecovAsLoss = 3;

/* The calculator's optional vectors (mb_vaddl) of the period's
** forbearance amount and forbearance recovered. */
constexpr int kAddlForbAmt = 6;
constexpr int kAddlForbRecov = 7;

/* 100 x (1 - (1 - m)^12), 100 when 1 - m is 1e-12 or less. */
double annualised(double m)
{
    if (1.0 - m <= 1e-12) return 100.0;
    return 100.0 * (1.0 - std::exp(12.0 * std::log(1.0 - m)));
}

/* Another name of the table for the same loan and call. */
double name_value(const LOANSYM_CTX *cp, int sym)
{
    return cmo_eval_simple_pool_symnames(cp->ls_cmop, sym, cp->ls_contributed, cp->ls_pip, cp->ls_mbp);
}

double init_surv_times(const POOL_INFO *pip, double v)
{
    return pip->pi_servp ? v * pip->pi_servp->cmpiserv_init_surv_factor : v;
}

/* A deal described after the gross-interest names were split: a create
** date after 2002-03-25, or without one a settlement after the cutoff. */
bool recent_deal(const CMO *cmop)
{
    if (cmop->cmo_cdi_ctrlno) return cmop->cmo_cdi_created_date > 20020325;
    return cmop->cmo_deal_settle_date > (cmop->cmo_cdi_colon_line ? 20000430 : 19980430);
}

/* Entry p of a calculator vector; an absent vector gives 0. */
double at(const double *v, int p) { return v && p >= 0 ? v[p] : 0.0; }

/* The period's gross interest on balance b in a run: the gross rate
** accrued over the loan's accrual days of the period by its own day count
** and payment business days (those in force for staged terms). */
double run_gross_interest(LOANSYM_CTX *cp, double b)
{
    CMO *cmop = cp->ls_cmop;
    POOL_INFO *pip = cp->ls_pip;
    LOANSYM_CTX days = *cp;
    days.ls_sym = LS_ACCRUAL_DAYS;
    int done = 0;
    const double d = cmsymbl_loan_calendar_value(&days, nullptr, 0, &done);
    if (d <= 0.0) return 0.0;
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    const DAYCOUNT *dcp = nullptr;
    const BUSINESSDAY *bdp = nullptr;
    if (sp) {
        const bool staged = (sp->cmpiserv_flags & PISERV_STAGE_DAYCOUNT) != 0;
        dcp = staged ? cm_pi_daycountp(cmop, pip, cp->ls_mbp) : sp->cmpiserv_daycountp;
        bdp = staged ? cm_pi_businessdayp(cmop, pip, cp->ls_mbp, 0) : sp->cmpiserv_bday_pay;
    }
    const int pay_day = pip->pi_loanattrp && pip->pi_loanattrp->loanattr_pay_day > 0 ? pip->pi_loanattrp->loanattr_pay_day : 1;
    const double frac = cmo_calc_mb_rate_fracper(cmop, cmop->cmo_curdate, cm_cur_age_at_pars(cmop, pip) + cp->ls_per, dcp,
                                                 bdp, pay_day, d, cp->ls_wp->w_grossrate, 1.0 / 1200.0, -1.0,
                                                 sp ? sp->cmpiserv_accrual_lag : 0, nullptr, nullptr);
    return b * frac;
}

/* Entry type of a recovery set: 0, 1, 2 or 4 that entry, -1 all four;
** entry 3 is never reported. */
double recov_entry(const double *set, int type)
{
    if (type == -1) return set[0] + set[1] + set[2] + set[4];
    if (type == 0 || type == 1 || type == 2 || type == 4) return set[type];
    return 0.0;
}

/* An amount of the TOTAL method that only counts under the method in
** force: TOTAL always, AS_LOSS or AS_NONPBAL while that method is in force. */
double by_method_in_force(const MB_WORK *wp, int method, double v)
{
    if (method == kForbTotal) return v;
    if (method == kForbAsLoss || method == kForbAsNonpbal) return wp->w_forb_mode == method ? v : 0.0;
    return 0.0;
}

/* The two accumulators of a method's forborne amount: what is forborne
** and what of it is liquidated and waits for recovery; 0 while the method
** is off. */
double forb_accum(const MB_WORK *wp, int method)
{
    switch (method) {
    case kForbTotal: return wp->w_forb_mode ? wp->w_forb_bal + wp->w_forb_liq : 0.0;
    case kForbAsLoss: return wp->w_forb_has_a ? wp->w_forb_a + wp->w_forb_liq_a : 0.0;
    case kForbAsNonpbal: return wp->w_forb_has_b ? wp->w_forb_b + wp->w_forb_liq_b : 0.0;
    default: return 0.0;
    }
}

double prev_forb_accum(const WAD *wadp, int method)
{
    switch (method) {
    case kForbTotal: return wadp->wad_forb_bal;
    case kForbAsLoss: return wadp->wad_forb_a;
    case kForbAsNonpbal: return wadp->wad_forb_b;
    default: return 0.0;
    }
}

/* The forbearance names with arguments: amounts of a run in an
** asset-backed deal, by method (and recovery type). */
double forb_value(LOANSYM_CTX *cp, const double *args, int nargs)
{
    CMO *cmop = cp->ls_cmop;
    if (!cp->ls_run || !cmop->cmo_wl_marker) return 0.0;
    MB *mbp = cp->ls_mbp;
    MB_WORK *wp = cp->ls_wp;
    const int p = cp->ls_per;
    const int method = nargs >= 1 ? cm_deal_int(args[0]) : kForbTotal;
    const int type = nargs >= 2 ? cm_deal_int(args[1]) : -1;
    const auto contrib = [&](double v) {
        return cp->ls_contributed ? v * cm_loansym_contrib_factor(cmop, cp->ls_pip, LS_CONTRIB_NOPO) : v;
    };
    switch (cp->ls_sym) {
    case LS_FORB_AMT: {
        const double *v = mbp->mb_vaddl[kAddlForbAmt];
        if (!v) return 0.0;
        cm_loansym_sell_collat_guard(cp);
        return contrib(cm_loansym_snap(cmop, by_method_in_force(wp, method, at(v, p)), LS_SNAP_FLOW));
    }
    case LS_FORB_RECOV:
        if (!mbp->mb_vaddl[kAddlForbRecov]) return 0.0;
        cm_loansym_sell_collat_guard(cp);
        return contrib(cm_loansym_snap(cmop, cmsymbl_loan_forb_recov(cmop, cp->ls_pip, mbp, wp, method, type, 1),
                                       LS_SNAP_FLOW));
    case LS_FORB_ACCUM:
        cm_loansym_sell_collat_guard(cp);
        return contrib(cm_loansym_snap(cmop, forb_accum(wp, method), LS_SNAP_BALANCE));
    case LS_PREV_FORB_ACCUM:
        cm_loansym_sell_collat_guard(cp);
        return contrib(prev_forb_accum(cp->ls_wadp, method));
    case LS_FORB_RESOLVED:
        cm_loansym_sell_collat_guard(cp);
        return contrib(cm_loansym_snap(cmop, cmsymbl_loan_forb_recov(cmop, cp->ls_pip, mbp, wp, method, type, 0),
                                       LS_SNAP_FLOW));
    default: /* LS_FORB_RECOV_FROM_CURPER */
        cm_loansym_sell_collat_guard(cp);
        return contrib(cm_loansym_snap(cmop, by_method_in_force(wp, method, cp->ls_wadp->wad_forb_recov), LS_SNAP_FLOW));
    }
}

/* Gross interest of the period on the scheduled (SCHAM_PREVBAL) or the
** actual (PREVBAL) balance; from the loan's terms at 1/1200 of the annual
** gross rate outside a run. */
double gross_interest(LOANSYM_CTX *cp, int balance_sym)
{
    CMO *cmop = cp->ls_cmop;
    const double b = cmo_eval_simple_pool_symnames(cmop, balance_sym, 0, cp->ls_pip, cp->ls_mbp);
    double v;
    if (cp->ls_run) {
        v = cm_loansym_snap(cmop, run_gross_interest(cp, b), LS_SNAP_FLOW);
    } else {
        cm_loansym_define_collat_guard(cp);
        const double rate = cm_eval_pool_rate(cmop, cp->ls_pip, nullptr, nullptr, 1, 0);
        v = cm_loansym_snap(cmop, rate * b * 0.0008333333333333334, LS_SNAP_FLOW);
    }
    if (cp->ls_contributed) v *= cm_loansym_contrib_factor(cmop, cp->ls_pip, LS_CONTRIB_IO);
    return v;
}

/* A flow snapped at 5e-05 and, for a CONTRIBUTED_AMT call, times the
** contributed factor of its class (the servicing amount carries no strip
** percentage). */
double flow_contrib(const LOANSYM_CTX *cp, double v, int cls)
{
    v = cm_loansym_snap(cp->ls_cmop, v, LS_SNAP_FLOW);
    if (cp->ls_contributed) v *= cm_loansym_contrib_factor(cp->ls_cmop, cp->ls_pip, cls);
    return v;
}

/* The defaulted balance without its PIK part: in a run the work record's
** defaulted PIK balance comes off; outside a run the PIK share of the
** current balance. */
double defbal_nopik(const LOANSYM_CTX *cp)
{
    const double def = name_value(cp, LS_DEFBAL);
    if (cp->ls_run) return def - (cp->ls_wp ? cp->ls_wp->w_pik_bal_def : 0.0);
    const double cur = name_value(cp, LS_CURBAL);
    return cur < 1e-9 ? def : def * (1.0 - name_value(cp, LS_PIKBAL) / cur);
}

/* The defaulted balance at the period start; with the whole balance for a
** loan non-performing in the period. */
double prev_defbal(const LOANSYM_CTX *cp)
{
    if (!cp->ls_run) return name_value(cp, LS_DEFBAL);
    const WAD *wadp = cp->ls_wadp;
    double v = wadp->wad_pipeline;
    if (cp->ls_wp->w_nonperf == 1) v += wadp->wad_bal;
    if (cp->ls_contributed) v *= cm_loansym_contrib_factor(cp->ls_cmop, cp->ls_pip, LS_CONTRIB_FULL);
    return v;
}

} // namespace

double cm_loansym_prev_surv_factor(const POOL_INFO *pip, const WAD *wadp)
{
    return init_surv_times(pip, wadp->wad_bal >= 0.0005 ? wadp->wad_bal_mult : 0.0);
}

double cm_loan_def_rate(CMO *cmop, POOL_INFO *, MB *mbp, MB_WORK *wp, int unit)
{
    const double m = cmbs_origmdr_to_mdr(mbp, wp, wp->w_def_type, wp->w_def_speed, wp->w_wadp->wad_bal);
    switch (unit) {
    case kUnitMdr: return 100.0 * m;
    case kUnitCdr: return annualised(m);
    case kUnitSdr: return 100.0 * 12.0 * m;
    default:
        cm_errdieno(cmop, "CM_DEF_AMOUNT_TO_RATE: only MDR/SDR/CDR default types are supported", unit);
        return 0.0;
    }
}

double cmsymbl_loan_forb_recov(CMO *, POOL_INFO *, MB *, MB_WORK *wp, int method, int type, int cumulative)
{
    const WAD *wadp = wp->w_wadp;
    if (!wp->w_forb_mode || !wadp) return 0.0;
    switch (method) {
    case kForbTotal: return recov_entry(wadp->wad_forb_buckets[cumulative ? kBkRecovTotal : kBkResolvedTotal], type);
    case kForbAsLoss:
        if (!wp->w_forb_has_a) return 0.0;
        return recov_entry(wadp->wad_forb_buckets[cumulative ? kBkRecovAsLoss : kBkResolvedAsLoss], type);
    case kForbAsNonpbal:
        /* the part outside the balance keeps no bookkeeping of its own */
        if (!wp->w_forb_has_b) return 0.0;
        return recov_entry(wadp->wad_forb_buckets[cumulative ? kBkRecovTotal : kBkResolvedTotal], type) -
               (wp->w_forb_has_a
                    ? recov_entry(wadp->wad_forb_buckets[cumulative ? kBkRecovAsLoss : kBkResolvedAsLoss], type)
                    : 0.0);
    default: return 0.0;
    }
}

double cmsymbl_loan_optint(CMO *cmop, MB *mbp, MB_WORK *wp, int p, int with_override)
{
    if (with_override && mbp->mb_voptimalinterest_um) return mbp->mb_voptimalinterest_um[p];
    if (mbp->mb_voptimalinterest) return mbp->mb_voptimalinterest[p];
    double v = at(mbp->mb_vinterest, p) - at(mbp->mb_vprepaypenalty, p);
    /* interest the loan defers in the period is no interest paid */
    if (wp->w_defint_mode > 0 && wp->w_wadp) v -= wp->w_wadp->wad_defint;
    /* the host's optimal-interest addition of a closing-schedule case would
    ** come with its collateral override, which such a deal refuses: none */
    (void)cmop;
    return v;
}

double cmsymbl_loan_perf_value(LOANSYM_CTX *cp, const double *args, int nargs, int *donep)
{
    *donep = 1;
    CMO *cmop = cp->ls_cmop;
    POOL_INFO *pip = cp->ls_pip;
    const MB_WORK *wp = cp->ls_wp;
    const bool run = cp->ls_run != 0;
    switch (cp->ls_sym) {
    case LS_SMM: case LS_CPR: case LS_PSA: case LS_MDR: case LS_SDR: case LS_CDR: case LS_SEVERITY:
        if (!run) {
            cm_loansym_define_collat_guard(cp);
            return 0.0;
        }
        break;
    default: break;
    }
    switch (cp->ls_sym) {
    case LS_SMM: return 100.0 * wp->w_smm;
    case LS_CPR: return annualised(wp->w_smm);
    case LS_PSA: {
        const double psa = annualised(wp->w_smm) / 0.06;
        const int m = cm_cur_age_at_pars(cmop, pip) + cp->ls_per;
        if (m <= 0) return psa * 30.0;
        if (m < 30) return psa * 30.0 / m;
        return psa;
    }
    case LS_MDR: return cm_loan_def_rate(cmop, pip, cp->ls_mbp, cp->ls_wp, kUnitMdr);
    case LS_SDR: return cm_loan_def_rate(cmop, pip, cp->ls_mbp, cp->ls_wp, kUnitSdr);
    case LS_CDR: return cm_loan_def_rate(cmop, pip, cp->ls_mbp, cp->ls_wp, kUnitCdr);
    case LS_SEVERITY: return wp->w_sev_state <= 1 ? wp->w_severity : 0.0;
    case LS_SURV_FACTOR: {
        if (run) return init_surv_times(pip, wp->w_bal < 0.0005 ? 0.0 : wp->w_bal_mult);
        cm_loansym_define_collat_guard(cp);
        if (pip->pi_origbal == PI_NOT_SET_DBL) pip->pi_origbal = 0.0;
        if (pip->pi_factors[0] == PI_NOT_SET_DBL) pip->pi_factors[0] = 1.0;
        const double s = pip->pi_origbal * pip->pi_factors[0] < 0.0005 ? 0.0 : 1.0;
        return init_surv_times(pip, s);
    }
    case LS_PREV_SURV_FACTOR:
        if (run) return cm_loansym_prev_surv_factor(pip, cp->ls_wadp);
        cm_loansym_define_collat_guard(cp);
        return init_surv_times(pip, 1.0);
    case LS_PERFBAL:
        return cm_loansym_snap(cmop, name_value(cp, LS_CURBAL) - name_value(cp, LS_DEFBAL), LS_SNAP_BALANCE);
    case LS_DEFBAL_NOPIK: return cm_loansym_snap(cmop, defbal_nopik(cp), LS_SNAP_BALANCE);
    case LS_PERFBAL_NOPIK:
        return cm_loansym_snap(cmop, name_value(cp, LS_CURBAL) - name_value(cp, LS_PIKBAL) - defbal_nopik(cp),
                               LS_SNAP_BALANCE);
    case LS_PREV_DEFBAL: return cm_loansym_snap(cmop, prev_defbal(cp), LS_SNAP_BALANCE);
    case LS_PREV_PERFBAL:
        return cm_loansym_snap(cmop, name_value(cp, LS_PREVBAL) - prev_defbal(cp), LS_SNAP_BALANCE);
    case LS_SERVAMT:
        if (!run) return 0.0;
        cm_loansym_sell_collat_guard(cp);
        return flow_contrib(cp, at(cp->ls_mbp->mb_vservfeeamt, cp->ls_per), LS_CONTRIB_NOPO);
    case LS_ACCRUED_UNPAID_INT:
        cm_loansym_sell_collat_guard(cp);
        if (!run || !cmop->cmo_wl_marker) return 0.0;
        return at(cp->ls_mbp->mb_vaccrued_unpaid, cp->ls_per);
    case LS_IMPLIED_WRITEDOWN:
        /* only a no-writedown loan reports implied writedowns */
        if (!run || pip->pi_category != kCategoryNoWritedown) return 0.0;
        cm_loansym_sell_collat_guard(cp);
        /* A top deal run on the saved schedules of its re-REMIC assets
        ** (bit 2 of the host's re-REMIC run option) has no child run to
        ** take the writedown from: what was liquidated and not recovered. */
        if (!cmop->cmo_parent_cmop && (cmop->cmo_reremic_cfs_special & kReremicUseSavedScheduled) && pip->pi_servp &&
            pip->pi_servp->cmpiserv_saved_nprin > 0)
            return name_value(cp, LS_LIQUIDATE) - name_value(cp, LS_RECOVER);
        return at(cp->ls_mbp->mb_vimplied_writedown, cp->ls_per);
    case LS_FORB_AMT: case LS_FORB_RECOV: case LS_FORB_ACCUM: case LS_PREV_FORB_ACCUM: case LS_FORB_RESOLVED:
    case LS_FORB_RECOV_FROM_CURPER:
        return forb_value(cp, args, nargs);
    case LS_NSINTS:
        /* The shortfalls the host's collateral override carries: its
        ** records hold the cash flows it supplies and no shortfall vectors,
        ** so with or without one there are none for the name to sum. */
        return 0.0;
    case LS_GROSSINT:
        if (recent_deal(cmop)) {
            CmoCheck check(cmop, CM_ERRLEVEL_EXTENDED);
            if (check.active())
                cm_errdie(cmop, CM_ERRLEVEL_EXTENDED, nullptr,
                          "GROSSINT is deprecated.  Use SCHAM_GROSSINT or UNSCHAM_GROSSINT.", "", "");
        }
        return gross_interest(cp, LS_SCHAM_PREVBAL);
    case LS_SCHAM_GROSSINT: return gross_interest(cp, LS_SCHAM_PREVBAL);
    case LS_UNSCHAM_GROSSINT: return gross_interest(cp, LS_PREVBAL);
    default: *donep = 0; return 0.0;
    }
}
