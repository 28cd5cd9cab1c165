/*
** Class forecasts: the present value, WAL or Treasury rate at the WAL of a
** class's present-value cash flows (kept per cash-flow type by the class-PV
** run), at a discount rate of a Treasury rate plus a spread; and the deal
** functions CLASS_FORECAST, PV_CLASS, PV_CLASS_GENERIC and
** PV_CLASS_PENALTY that read them.
*/
#include <cstdio>

#include "engine/calc/cmbs.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/records/cmosched_val.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/reftab/cmoratecrv.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "engine/symbols/cmosymbl_pv.h"
#include "engine/symbols/cmosymbl_trblk.h"
#include "sys/compdate.h"

namespace {

// Two entry points check their arguments, resolve the class through cmsymbl_class_chk and meet in
// cmo_class_forecast_calc. That function picks the class's record for the cash-flow type and
// returns its stored WAL, a rate from cmo_get_disc_rate, or the flows discounted at such a rate.
// The PV_CLASS entry also leaves a mode letter on the deal, which the present-value branch reads,
// so it has to be set before the calculation starts. Bad input is mostly reported through graded,
// which may return, so a fallback value follows it.
enum { FT_PV = 0, FT_WAL = 1, FT_TREAS_WAL = 2 };
// In cmo_get_disc_rate the WOULDBE kinds give the same term as their plain twins; the difference
// is made by cmo_class_forecast_calc, which passes the type 0 record for them.
enum { TT_NA, TT_MATUR, TT_WAL_INT_WOULDBE, TT_WAL_WOULDBE, TT_WAL_INT, TT_WAL };
/* The Treasury look-up's rounding: NEAREST 0, CEILING 1, INTERPOLATE 2,
** INTERPOLATE_UNROUNDED 4. */
const int kRoundOf[5] = {0, 0, 1, 2, 4};
// Indexed by cash-flow type. Types 0 to 2 match the slots of class_pvcfp; 3 and 4 are here only to
// be named when they are refused.
const char *const kCfNames[] = {"WOULDBE_CF", "REMAIN_CF", "PREP_CF", "REINV", "WAC_OVER_REINV"};
/* A spread above it names a schedule. */
constexpr double kScheduleSpread = 30000.0;
/* The PREPAYPENALTY interest quantity of the collateral. */
constexpr int kCollPrepayPenalty = 5;
/* PV_CLASS is reported as deprecated in deals made after 1 May 2006. */
constexpr int64_t kPvClassCutoff = 20060502;

// Stays silent when the deal's check level is below the given level or the check is inactive, so
// callers must be able to carry on after it.
void graded(CMO *cmop, int level, const char *msg)
{
    if (cm_trblk_errchk(cmop) < level) return;
    CmoCheck check(cmop, level);
    if (check.active()) cm_errdie(cmop, level, nullptr, msg, "", "");
}

} // namespace

// The term is on a scale of twelve per WAL unit: a WAL of 5.5 gives 66. A null record gives a term
// of 0.
double cmo_get_disc_rate(CMO *cmop, const CLASS_PVCF *recp, int treas_type, int round_type, double spread)
{
    double term = 0.0;
    char msg[120];
    switch (treas_type) {
    case TT_NA: break;
    case TT_MATUR: term = recp ? recp->pvcf_n : 0; break;
    case TT_WAL_INT_WOULDBE:
    case TT_WAL_INT: term = recp ? 12.0 * recp->pvcf_wal_interp : 0.0; break;
    case TT_WAL_WOULDBE:
    case TT_WAL: term = recp ? 12.0 * recp->pvcf_wal : 0.0; break;
    default:
        snprintf(msg, sizeof msg, "Bad treas_type PV_CLASS() argument: %d", treas_type);
        graded(cmop, CM_ERRLEVEL_FATAL, msg);
        break;
    }
    int round = 0;
    if (round_type >= 0 && round_type < 5) {
        round = kRoundOf[round_type];
    } else {
        snprintf(msg, sizeof msg, "Bad round_type PV_POOL()/PV_CLASS()/CLASS_FORECAST() argument: %d", round_type);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    }
    double s = spread;
    if (s > kScheduleSpread) {
        // The excess over 30000 is the schedule number. The 0.1 keeps truncation from losing one
        // when the double falls just short: 30002.9999 gives 3.0999, hence schedule 3.
        const int no = (int)(s - kScheduleSpread + 0.1);
        SCHED *sp = no >= 1 && no <= cmop->cmo_nschedules ? cmo_schedno_p(cmop, no) : nullptr;
        if (!sp) {
            snprintf(msg, sizeof msg, "Bad schedule # %d.", no);
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
            return 0.0;
        }
        // The schedule is read as of the current period's date. The keeper puts the old date back
        // at the end of this block, so the Treasury look-up below already runs on the caller's
        // date.
        CmoKeep<int64_t> keep_date(cmop->cmo_curdate);
        cmop->cmo_curdate = cm_period_curdate(cmop, cmop->cmo_curper);
        s = cm_schedule_val(cmop, sp, (long)cmop->cmo_curdate, 1);
    }
    double rate = s / 100.0;
    // With no positive term there is no look-up and the spread stands alone: 150 gives a rate of
    // 1.5.
    if (term > 0.0) rate += cmo_get_treas_rate(cmop, cmop->cmo_collat_per, round, nullptr, term);
    return rate;
}

double cmo_class_forecast_calc(CMO *cmop, CLASS *classp, int cftype, int func_type, int treas_type, int round_type,
                               double spread)
{
    // A null class, which cmsymbl_class_chk can return, ends here as 0 without a further message.
    if (cmop->cmo_class_pv_mode == 2 || !classp) return 0.0;
    char msg[240];
    if (cftype < 0 || cftype > 2) {
        if (cftype == 3 || cftype == 4) {
            snprintf(msg, sizeof msg, "CLASS_FORECAST()/PV_CLASS() does not support cf_type %s", kCfNames[cftype]);
            graded(cmop, CM_ERRLEVEL_FATAL, msg);
        }
        snprintf(msg, sizeof msg, "Bad cf_type CLASS_FORECAST()/PV_CLASS() argument: %d", cftype);
        graded(cmop, CM_ERRLEVEL_FATAL, msg);
        return 0.0;
    }
    // The range test above has to stay ahead of this index.
    const CLASS_PVCF *recp = classp->class_pvcfp[cftype];
    if (!recp) {
        snprintf(msg, sizeof msg, "CMO_CLASS_FORECAST_CALC: class_pvcfp[%s] not allocated for class %.100s",
                 kCfNames[cftype], classp->class_name);
        graded(cmop, CM_ERRLEVEL_FATAL, msg);
        return 0.0;
    }
    // A false condition outranks whatever the record holds. A deal with a parent reports it at the
    // extended level, others at the moderate one.
    if (classp->class_pv_calc_when && classp->class_pv_calc_when_false) {
        snprintf(msg, sizeof msg,
                 "CLASS_FORECAST()/PV_CLASS() used but PV_CLASS_CALC_WHEN expr evals to FALSE for class %.100s on %ld",
                 classp->class_name, (long)cmop->cmo_curdate);
        graded(cmop, cmop->cmo_parent_cmop ? CM_ERRLEVEL_EXTENDED : CM_ERRLEVEL_MODERATE, msg);
        return 0.0;
    }
    switch (func_type) {
    case FT_WAL: return recp->pvcf_wal;
    // The caller's treas_type and spread are ignored, leaving the pure Treasury rate at this
    // record's WAL, or 0 when that WAL is 0.
    case FT_TREAS_WAL: return cmo_get_disc_rate(cmop, recp, TT_WAL, round_type, 0.0);
    case FT_PV: {
        if (recp->pvcf_n <= 0 || !recp->pvcf_vcf) return 0.0;
        // In mode 'f' a class has no value unless the collateral's prepayment penalty reaches
        // 0.0005.
        if (cmop->cmo_class_pv_fcn_mode == 'f' && cm_coll_i_misc(cmop, kCollPrepayPenalty, 0, 1) < 0.0005) return 0.0;
        // Only the term of the discount rate moves to the type 0 record; the flows discounted
        // below remain those of the requested type.
        const CLASS_PVCF *raterecp =
            treas_type == TT_WAL_INT_WOULDBE || treas_type == TT_WAL_WOULDBE ? classp->class_pvcfp[0] : recp;
        const double r = cmo_get_disc_rate(cmop, raterecp, treas_type, round_type, spread);
        return cmbs__calc_pv(recp->pvcf_vcf, recp->pvcf_n, 12, 30, cmbs__eqyield(0, 12, 2, r));
    }
    default:
        snprintf(msg, sizeof msg, "Bad func_type CLASS_FORECAST() argument: %d", func_type);
        graded(cmop, CM_ERRLEVEL_FATAL, msg);
        return 0.0;
    }
}

double cm_eval_pv_class_fcn(CMO *cmop, int fcnno, const double *args, int nargs, int mode)
{
    if (mode == 0 && cm_trblk_errchk(cmop) > 11 && cmopars_is_recent_deal(cmop, kPvClassCutoff)) {
        CmoCheck check(cmop, CM_ERRLEVEL_EXTENDED);
        if (check.active())
            cm_errdie(cmop, CM_ERRLEVEL_EXTENDED, nullptr,
                      "PV_CLASS is deprecated.  Use PV_CLASS_PENALTY or PV_CLASS_GENERIC.", "", "");
    }
    // Mode 1 alone avoids the penalty test; mode 0 shares 'f' with the remaining modes.
    cmop->cmo_class_pv_fcn_mode = mode == 1 ? 'e' : 'f';
    cmsym_args_chk(cmop, nargs, 5, 7, fcnno);
    // A positive marker is kept and anything else becomes 1, before the calculation can ask for
    // collateral quantities.
    if (cmop->cmo_coll_use_marker <= 0) cmop->cmo_coll_use_marker = 1;
    if (nargs < 5 || !args) return 0.0;
    CLASS *classp = cmsymbl_class_chk(cmop, cm_deal_int(args[0]), fcnno);
    const double spread = cm_pv_arg_value(cmop, args[4]);
    return cmo_class_forecast_calc(cmop, classp, cm_deal_int(args[1]), 0, cm_deal_int(args[2]), cm_deal_int(args[3]),
                                   spread);
}

double cm_eval_class_forecast_fcn(CMO *cmop, int fcnno, const double *args, int nargs)
{
    cmsym_args_chk(cmop, nargs, 4, 4, fcnno);
    if (cmop->cmo_coll_use_marker <= 0) cmop->cmo_coll_use_marker = 1;
    if (nargs < 4 || !args) return 0.0;
    CLASS *classp = cmsymbl_class_chk(cmop, cm_deal_int(args[0]), fcnno);
    // Treasury type and spread are both 0, so the present-value function type starts from a
    // discount rate of 0.
    return cmo_class_forecast_calc(cmop, classp, cm_deal_int(args[1]), cm_deal_int(args[2]), 0,
                                   cm_deal_int(args[3]), 0.0);
}
