/*
** The record CALC_LATEST_CDU_DATE: the deal clock is set up and the update
** months are chosen while the base file is still being read, so that the
** rest of the base file can test the latest month.
*/
#include "engine/clock/cmoclock.h"
#include "engine/clock/cmosettle.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmoinfo.h"
#include "engine/load/cmorecords.h"
#include "engine/runtime/cmoerr.h"

// Checks the deal clock, then sets it up, determines the update dates and opens the latest update
// file, in that order. The reader's parse state is saved before these steps and restored after
// them. A nonzero force recalculates a date already set, but doesn't get past an undefined deal
// clock.
void cm_force_calc_latest_cdu_date(CMO *cmop, int force)
{
    const int level = cmopars_errlevel(cmop);
    if (cmop->cmo_latest_cdu_date && !force) {
        // The level decides only whether the message is raised; the existing date is kept either
        // way.
        if (level >= CM_ERRLEVEL_MODERATE)
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE, "can't CALC_LATEST_CDU_DATE, latest cdu date already calculated");
        return;
    }
    if (!cmop->cmo_dealclock_defined) {
        if (level >= CM_ERRLEVEL_SERIOUS)
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS, "can't CALC_LATEST_CDU_DATE, deal_clock info missing");
        return;
    }
    // Below the serious level these checks are skipped, so a zero frequency or a date under 1 goes
    // on unreported.
    if (level >= CM_ERRLEVEL_SERIOUS) {
        const DEALCLOCK &dc = cmop->cmo_dealclock;
        if (dc.dealclock_payfreq == 0)
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS, "DEAL_CLOCK_INFO DEAL_PAYRULE_FREQ required before CALC_LATEST_CDU_DATE");
        if (dc.dealclock_firstpay_date < 1)
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS,
                                  "DEAL_CLOCK_INFO DEAL_FIRSTPAY_DATE required before CALC_LATEST_CDU_DATE");
        if (cmop->cmo_issue_cdu_date < 1)
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS, "DEAL_CLOCK_INFO ISSUE_CDU_DATE required before CALC_LATEST_CDU_DATE");
    }
    if (cmop->cmo_dealpart_status == 0) cm_make_dealpart_vectors(cmop, 1);
    // Starting a file with cmo_pars_file_start overwrites the reader's file, name and line count,
    // so the base file's state must be saved first.
    PFILE *slotp = cm_save_pars_status(cmop, nullptr);
    cm_run_trapped(cmop, [&] {
        cm_setup_deal_abs_clock_info(cmop);
        cm_determine_cdu_dates(cmop, 1);
        cm_open_latest_cdu(cmop, 1);
    }, [&] { cm_restore_pars_status(cmop, slotp, 1); });
    cm_restore_pars_status(cmop, slotp, 1);
}
