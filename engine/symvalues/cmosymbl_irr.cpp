/*
** XIRR: a tranche's internal rate of return in a pricing run, the yield
** at a price of the flows the tranche has had up to the current period.
** The stored period flows of the tranche become the deal's utility MB
** (cmo_make_tranche_utilmb), cut or extended to the current period, and
** are priced by the statistics sums on the tranche's payment calendar.
** The statistics settings the call changes are the deal's again when it
** ends, also when an error passes through.
*/
#include <algorithm>

#include "engine/accounting/cmoacct_period.h"
#include "engine/calc/cmbs.h"
#include "engine/results/cmostats.h"
#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/results/qelm_stats.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/runtime/qelm_types.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "engine/symbols/cmosymbl_pv.h"

namespace {

/* The value of XIRR when no yield can be given. */
constexpr double kXirrNotAvailable = -200.0;
/* The forced business-day method "none" of the host's statistics settings. */
constexpr int kBdayMethodNone = 255;

/* The statistics settings XIRR overrides: the priced tranche, the forced
** day count and business day of the host's settings and the rules the
** statistics sums read (those of the statistics call and those of the run,
** whichever the handle's state selects), and the run's "business day
** forced to none" mark. Kept at construction, put back by restore() or,
** however the scope ends, by the destructor. The rules installed in the
** meantime are the caller's, not the deal's. */
class StatsSettings {
public:
    explicit StatsSettings(CMO *cmop)
        : cmop_(cmop), qelmp_(cmop->cmo_assoc_qelmp), trancheno_(cmop->cmo_stats_trancheno),
          stats_dcp_(cmop->cmo_stats_force_daycountp), stats_bdp_(cmop->cmo_stats_force_bdayp),
          cf_dcp_(cmop->cmo_cf_force_daycountp), cf_bdp_(cmop->cmo_cf_force_bdayp),
          cf_none_(cmop->cmo_cf_bday_forced_none)
    {
        if (qelmp_) {
            q_trancheno_ = qelmp_->qelm_stats_trancheno;
            q_dc_ = qelmp_->qelm_stats_force_daycount_method;
            q_bd_ = qelmp_->qelm_stats_force_businessday_method;
        }
    }
    ~StatsSettings() { restore(); }
    StatsSettings(const StatsSettings &) = delete;
    StatsSettings &operator=(const StatsSettings &) = delete;

    /* Tranche t priced with day count dcp (NULL: none forced) and business
    ** day bdp (NULL: none forced). */
    void install(int t, int dc, int bd, DAYCOUNT *dcp, BUSINESSDAY *bdp)
    {
        cmop_->cmo_stats_trancheno = t;
        cmop_->cmo_stats_force_daycountp = cmop_->cmo_cf_force_daycountp = dcp;
        cmop_->cmo_stats_force_bdayp = cmop_->cmo_cf_force_bdayp = bdp;
        cmop_->cmo_cf_bday_forced_none = 0;
        if (qelmp_) {
            qelmp_->qelm_stats_trancheno = t;
            qelmp_->qelm_stats_force_daycount_method = dc;
            qelmp_->qelm_stats_force_businessday_method = bd;
        }
    }

    void restore()
    {
        cmop_->cmo_stats_trancheno = trancheno_;
        cmop_->cmo_stats_force_daycountp = stats_dcp_;
        cmop_->cmo_stats_force_bdayp = stats_bdp_;
        cmop_->cmo_cf_force_daycountp = cf_dcp_;
        cmop_->cmo_cf_force_bdayp = cf_bdp_;
        cmop_->cmo_cf_bday_forced_none = cf_none_;
        if (qelmp_) {
            qelmp_->qelm_stats_trancheno = q_trancheno_;
            qelmp_->qelm_stats_force_daycount_method = q_dc_;
            qelmp_->qelm_stats_force_businessday_method = q_bd_;
        }
    }

private:
    CMO *cmop_;
    QELM *qelmp_;
    int32_t trancheno_;
    DAYCOUNT *stats_dcp_;
    BUSINESSDAY *stats_bdp_;
    DAYCOUNT *cf_dcp_;
    BUSINESSDAY *cf_bdp_;
    unsigned char cf_none_;
    int q_trancheno_ = 0, q_dc_ = 0, q_bd_ = 0;
};

/* Mode 0 (BOP): the flows of the periods before t, elements 1 .. t - f.
** Mode 1 (EOP): those and the tranche's principal and interest of period t
** as element t - f + 1, the elements up to it that the store did not fill
** being 0. Other modes leave the flows as they are. */
void fit_flows_to_period(CMO *cmop, TRANCHE *trp, MB *mbp, int mode, int f, int t)
{
    /* the utility MB's vectors hold this many elements from element 0 */
    const int cap = cmo_utilmb_vect_n(cmop) - 1;
    if (mode == 0) {
        cmop->cmo_utilmb_length = std::min(cmop->cmo_utilmb_length, std::min(t - f, cap));
        return;
    }
    if (mode != 1) return;
    const int n = std::min(t - f + 1, cap);
    for (int i = std::max(cmop->cmo_utilmb_length + 1, 1); i <= n; i++) {
        mbp->mb_vprincipal[i] = mbp->mb_vinterest[i] = mbp->mb_vcashflow[i] = 0.0;
        mbp->mb_vbalance[i] = mbp->mb_vbalance[i - 1];
    }
    cm_map_block_to_tranche(cmop, trp, nullptr, nullptr);
    if (n >= 1) mbp->mb_vcashflow[n] = trp->t_prin + trp->t_int;
    cmop->cmo_utilmb_length = n;
}

} // namespace

double cm_eval_xirr_fcn(CMO *cmop, int fcnno, const double *args, int nargs)
{
    cmsym_args_chk(cmop, nargs, 2, 4, fcnno);
    if (nargs < 2 || !args) return kXirrNotAvailable;
    /* DEAL_AT_PRICING */
    if (cmop->cmo_deal_mode != 0) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "XIRR() can only be used in PRICING mode", "", "");
        return kXirrNotAvailable;
    }
    const int t = cm_deal_int(args[0]);
    TRANCHE *trp = t >= 0 && t <= cmop->cmo_ntranches && cmop->cmo_vtranches ? cmop->cmo_vtranches[t] : nullptr;
    if (!trp) {
        cm_tranche_errdieno(cmop, t);
        return kXirrNotAvailable;
    }
    const int f = trp->t_entitled_per > 0 ? trp->t_entitled_per : cmop->cmo_run_first_period;
    const int cur = cmop->cmo_curper;
    if (cur < f) return kXirrNotAvailable;
    const int mode = cm_deal_int(args[1]);
    const int dc = nargs > 2 ? cm_deal_int(args[2]) : -1;
    const double price = nargs > 3 ? args[3] : trp->t_issue_price;

    double frac = 1.0;
    MB *mbp = cmo_make_tranche_utilmb(cmop, t, 0, nullptr, &frac, -1.0, 100.0, 100.0);
    if (!mbp) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "CMSYMBL_XIRR_CALC: unexpected NULL util_mbp", "", "");
        return kXirrNotAvailable;
    }
    fit_flows_to_period(cmop, trp, mbp, mode, f, cur);

    /* The forced day count dc (none below 0); business days are not moved,
    ** and with dc 0 an empty rule stands for the business day. */
    DAYCOUNT daycount{};
    daycount.daycount_method = (signed char)dc;
    BUSINESSDAY empty_bday{};
    StatsSettings settings(cmop);
    settings.install(t, dc, dc == 0 ? 0 : kBdayMethodNone, dc >= 0 ? &daycount : nullptr,
                     dc == 0 ? &empty_bday : nullptr);
    const double y = cmo__price(cmop, t, 0, 0, price, 0.0, 0.0);
    settings.restore();
    return y == CMOSTATS_NA ? kXirrNotAvailable : y;
}
