/*
** The update-file walk's step to the month before: the month just read is
** released, the deal's current update month moves back and the file of
** the month is opened for the reader (the months after the pay-down need
** none: the loading driver simulates them). Monthly files and archive
** sections are stepped here; reaching the issue month puts the deal back
** in its issue state. Known history before the base month ends where no
** file or archive section is left.
*/
#include "engine/clock/cmocdu_step.h"

#include <string>

#include "engine/clock/cmocda.h"
#include "engine/clock/cmoclock.h"
#include "engine/clock/cmoshare.h"
#include "engine/clock/cmosettle.h"
#include "engine/records/cmobts.h"
#include "engine/load/cmoinfo.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/clock/cmobals.h"
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "sys/compdate.h"

namespace {

int errchk(CMO *cmop) { return cm_cmoerrp(cmop)->cmoerr_errchk_level; }

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

/* The month's file opened for the reader. */
void open_month(CMO *cmop)
{
    cmop->cmo_cdu_file = cmo_norvafile_fopen(cmop, cmop->cmo_cdu_fn, "r");
    if (!cmop->cmo_cdu_file)
        fatal(cmop, "File " + std::string(cmop->cmo_cdu_fn) + " exists,  but can't be opened. Check file protection.");
    if (errchk(cmop) >= CM_ERRLEVEL_SERIOUS) cmop->cmo_cdu_variance = -9999999.0;
}

/* The archive opened for the reader at the first month it serves. */
void open_archive(CMO *cmop)
{
    cm_release_cdu_file(cmop);
    char *path = cm_cdu_dir_filename(cmop, cmop->cmo_cdu_dir, "CDA", "HISTORY", 0, 0);
    if (!path) fatal(cmop, "CMO_PARSE_NEXT_CDU_FILE: no path for the update-file archive");
    cmop->cmo_cdu_fn = path;
    cmop->cmo_cdu_in_partial_dir = 0;
    open_month(cmop);
    cmo_pars_file_start(cmop, cmop->cmo_cdu_fn, cmop->cmo_cdu_file, CMO_PARS_CDU, nullptr);
}

/* Month c read from the archive: 1 when its section is ready for the
** reader, 0 when the month is passed over, -1 when known history before
** the base month finds no section (the walk ends). */
int step_into_archive(CMO *cmop, int64_t c, int64_t m, int64_t settle_month)
{
    if (c == cmop->cmo_cda_until_date || !cmop->cmo_cdu_file) open_archive(cmop);
    int status = 1;
    const bool known = cmop->cmo_n_hist_cdus >= 1;
    const bool optional = c < cmop->cmo_base_cdu_date && known;
    const int64_t found = cm_position_cda(cmop, nullptr, 2, c, optional ? 0 : 1, &status);
    if (optional && !found) return -1;
    if (c <= m && cmop->cmo_hist_count < cmop->cmo_n_hist_cdus) cmop->cmo_hist_count++;
    PARS_STATUS *ps = cmopars_ps(cmop);
    /* A negative line count tells the update reader that it reads an
    ** archive section. */
    if (found && ps->cmo_pars_lineno > 0) ps->cmo_pars_lineno = -ps->cmo_pars_lineno;
    if (status == 3) return 0; /* EMPTY_CDU */
    return !optional || c >= settle_month ? 1 : 0;
}

/* The deal back in its issue state: nothing reported, every factor 1.0
** (0 for a block without original balance), the update marks cleared and
** the settlement balances taken again. */
void reset_to_issue(CMO *cmop)
{
    cm_cleanup_for_pars_cdu(cmop);
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next) trp->t_factor = 1.0;
    for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next) {
        const double f = bp->pb_origbal < 0.0005 ? 0.0 : 1.0;
        bp->pb_factor = bp->pb_prev_factor = bp->pb_cdu_factor = f;
        bp->pb_update_flags = 0;
        if (bp->pb_creation_date > 0)
            cm_reset_pre_creation_trblk_factors(cmop, bp, cm_cdu_date_to_curper(cmop, cmop->cmo_current_cdu_date));
        cm_calc_block_settle_bal(cmop, bp, 0);
    }
}

} // namespace

int cm_cdu_step_to_earlier_month(CMO *cmop)
{
    const int64_t m = cmop->cmo_latest_cdu_date < cmop->cmo_base_cdu_date ? cmop->cmo_latest_cdu_date
                                                                           : cmop->cmo_base_cdu_date;
    /* The first month of the settlement's pay date: months before it are
    ** passed over. */
    const int64_t settle_month = cm_deal_paydate_to_cdu_date(cmop, cm_next_deal_paydate(cmop, cmop->cmo_deal_settle_date));
    for (;;) {
        int64_t c = cmop->cmo_current_cdu_date;
        /* All known history of a deal paying less often than monthly goes
        ** back to the first pay-rule month before the base month. */
        if (cmop->cmo_hist_payrule_only && cmop->cmo_n_hist_cdus >= 1 && c < m &&
            cm_is_payrule_per(cmop, cm_cdu_date_to_curper(cmop, c), nullptr))
            return CDU_STEP_END;
        if (c > cmop->cmo_cda_until_date) {
            cm_release_cdu_file(cmop);
            cmopars_ps(cmop)->cmo_pars_fname = nullptr;
        }
        c = addmo_yyyymmdd(c, -1);
        cmop->cmo_current_cdu_date = cmop->cmo_pars_cdu_date = c;
        cm_apply_block_origbal_reduced_to(cmop, c, PBBR_APPLY_CURRENT);
        /* The collateral loaded with the latest month is not read again. */
        cmop->cmo_skip_cdu_collat = 1;
        cmop->cmo_stepping_cdus = 1;
        if (cmop->cmo_instrument_kind != 0 || cmop->cmo_instruct_trblk_updt_fcn) return CDU_STEP_READY;
        if (c < cmop->cmo_issue_cdu_date) {
            if (errchk(cmop) >= 0) fatal(cmop, "CMO_PARSE_NEXT_CDU_FILE: current CDU date earlier than deal issue");
            return CDU_STEP_READY;
        }
        if (c == cmop->cmo_issue_cdu_date) {
            reset_to_issue(cmop);
            return CDU_STEP_ISSUE;
        }
        if (c <= cmop->cmo_cda_until_date) {
            const int r = step_into_archive(cmop, c, m, settle_month);
            if (r < 0) return CDU_STEP_END;
            if (r) return CDU_STEP_READY;
            continue;
        }
        const int code = cm_cdu_exist2(cmop, c, 1, &cmop->cmo_cdu_fn, 0, 0);
        cmop->cmo_cdu_in_partial_dir = code == CDU_PARTIAL && cmop->cmo_cdu_fn;
        if (code == CDU_NONE) {
            if (c < m && cmop->cmo_n_hist_cdus >= 1) return CDU_STEP_END;
            fatal(cmop, "CMO_PARSE_NEXT_CDU_FILE: internal error: cdu file should exist ");
        }
        if (c <= m && cmop->cmo_hist_count < cmop->cmo_n_hist_cdus) cmop->cmo_hist_count++;
        if (cmop->cmo_paid_down_cdu_date > 0 && c > cmop->cmo_paid_down_cdu_date) return CDU_STEP_READY;
        if (cmop->cmo_cdu_fn && code != CDU_NO_NEW_DATA && c >= settle_month) {
            open_month(cmop);
            return CDU_STEP_READY;
        }
        /* A month without new data (or before the deal's settlement) is
        ** passed over: the state of a month is that of the last file at or
        ** before it. */
    }
}
