/*
** How the loan performs in the projected period: its prepayment and
** default rates in the usual units, loss severity, survival factors and
** performing balances (LOAN("CPR"), LOAN("CDR"), LOAN("SURV_FACTOR") ...),
** and the default rate of a loan in MDR, CDR or SDR units.
**
** Almost all of them exist only in a run; in static evaluation they give
** 0 or their stated default, after the DEFINE COLLAT check of re-REMIC
** assets.
*/
#include <cmath>
#include <string>

#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_loan.h"

namespace {

/* Units of cm_loan_def_rate. */
constexpr int kUnitMdr = 1;
constexpr int kUnitCdr = 2;
constexpr int kUnitSdr = 7;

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

[[noreturn]] void not_yet(const LOANSYM_CTX *cp, const char *form)
{
    const std::string what = std::string(cmo_pool_symnames[cp->ls_sym]) + form;
    cm_not_yet_supported(cp->ls_cmop, "cmsymbl_loan_perf_value", what.c_str());
}

/* Gross interest of the period on the scheduled (SCHAM_PREVBAL) or the
** actual (PREVBAL) balance; from the loan's terms at 1/1200 of the annual
** gross rate outside a run. */
double gross_interest(LOANSYM_CTX *cp, int balance_sym)
{
    CMO *cmop = cp->ls_cmop;
    if (cp->ls_run) not_yet(cp, " in a run");
    const double b =
        cmo_eval_simple_pool_symnames(cmop, balance_sym, 0, cp->ls_pip, nullptr);
    cm_loansym_define_collat_guard(cp);
    const double rate = cm_eval_pool_rate(cmop, cp->ls_pip, nullptr, nullptr, 1, 0);
    double v = cm_loansym_snap(cmop, rate * b * 0.0008333333333333334, LS_SNAP_FLOW);
    if (cp->ls_contributed) v *= cm_loansym_contrib_factor(cmop, cp->ls_pip, LS_CONTRIB_IO);
    return v;
}

} // namespace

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

double cmsymbl_loan_perf_value(LOANSYM_CTX *cp, const double *, int, int *donep)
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
        if (run) not_yet(cp, " in a run");
        cm_loansym_define_collat_guard(cp);
        if (pip->pi_origbal == PI_NOT_SET_DBL) pip->pi_origbal = 0.0;
        if (pip->pi_factors[0] == PI_NOT_SET_DBL) pip->pi_factors[0] = 1.0;
        const double s = pip->pi_origbal * pip->pi_factors[0] < 0.0005 ? 0.0 : 1.0;
        return init_surv_times(pip, s);
    }
    case LS_PREV_SURV_FACTOR:
        if (run) not_yet(cp, " in a run");
        cm_loansym_define_collat_guard(cp);
        return init_surv_times(pip, 1.0);
    case LS_PERFBAL:
        return cm_loansym_snap(cmop, name_value(cp, LS_CURBAL) - name_value(cp, LS_DEFBAL), LS_SNAP_BALANCE);
    case LS_FORB_AMT: case LS_FORB_RECOV: case LS_FORB_ACCUM: case LS_PREV_FORB_ACCUM: case LS_FORB_RESOLVED:
    case LS_FORB_RECOV_FROM_CURPER: case LS_SERVAMT: case LS_ACCRUED_UNPAID_INT: case LS_IMPLIED_WRITEDOWN:
        /* amounts of a run only */
        if (!run) return 0.0;
        not_yet(cp, " in a run");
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
    case LS_PERFBAL_NOPIK: case LS_DEFBAL_NOPIK: case LS_PREV_DEFBAL: case LS_PREV_PERFBAL: case LS_NSINTS:
        not_yet(cp, "");
    default: *donep = 0; return 0.0;
    }
}
