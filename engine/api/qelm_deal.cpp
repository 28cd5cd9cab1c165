/*
** Opening a deal (qelm_deal): the settlement date's form and the checks of
** the options block. Creating the handle and running the loading driver
** are not built yet: a block that passes the checks is answered with
** "qelm_deal: not yet supported" in its first message slot.
*/
#include <cmath>
#include <cstdio>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_entry.h"
#include "sys/commutil_mem.h"
#include "sys/compdate.h"

namespace {

enum { ERR_CLASS_OPTIONS = 5, PREPAYPENALTY_MASK = 0x3BF };

const char kNoMemory[] = "ERROR: Not enough memory to run.";

void free_slot(char **pp)
{
    if (*pp && *pp != kNoMemory) norvasys_free(*pp, 0, nullptr, nullptr);
    *pp = nullptr;
}

/* A library copy of the text; the static out-of-memory text when none can be made. */
char *copy_text(const std::string &text)
{
    char *p = norvasys_cpymalloc(text.c_str(), nullptr, nullptr);
    return p ? p : const_cast<char *>(kNoMemory);
}

void set_slot(QELMMISC *miscp, int i, const std::string &text)
{
    free_slot(&miscp->qelmmisc_errmsg[i]);
    miscp->qelmmisc_errmsg[i] = copy_text(text);
}

/* Refuses the options block: message in slot 1, empty slots 2 and 3, class 5. */
QELM *refuse(QELMMISC *miscp, const std::string &msg)
{
    set_slot(miscp, 0, msg);
    set_slot(miscp, 1, "");
    set_slot(miscp, 2, "");
    miscp->qelmmisc_err_class = ERR_CLASS_OPTIONS;
    return nullptr;
}

/* The checks of step 3; NULL when the block passes, else the refusal. */
const char *check_block(const QELMMISC *miscp, std::string *msgp)
{
    const QELMMISC_ALTERUSE &u = miscp->qelmmisc_alteruse;
    if (miscp->qelmmisc_selfp && miscp->qelmmisc_selfp != miscp)
        return "QELMMISC structure has been a)copied after setup by Norva utility or b)was not setup by Norva "
               "utility and was not zeroed out initially. ";
    if (!miscp->qelmmisc_selfp && miscp->qelmmisc_setup_mode == 0) {
        const double m = miscp->qelmmisc_alteropt.alto_explode_contribution_min;
        if (m != 0.0 || std::isnan(m) || u.altu_accept_partial_cdu || u.altu_limit_hist_lookback)
            return "You must setup QELMMISC structure by Norva utility to use new fields in QELMMISC "
                   "structure(alto_explode_contribution_min, altu_accept_partial_cdu or altu_limit_hist_lookback)";
        if (u.altu_override_cdu_paths)
            return "You must setup QELMMISC structure by Norva utility to use (altu_override_cdu_paths) in QELMMISC "
                   "structure";
        if (u.altu_parallel_mode == 1) return "QELMMISC structure must be set up by Norva utility in order to use MPI";
    }
    const int pp = miscp->qelmmisc_altercollat.altc_include_prepaypenalty;
    if (pp < 0 || (pp & ~PREPAYPENALTY_MASK)) {
        char buf[120];
        snprintf(buf, sizeof buf, "Invalid value %d of qelmmisc_altercollat.altc_include_prepaypenalty ", pp);
        *msgp = buf;
        return msgp->c_str();
    }
    if (u.altu_parallel_mode == 1 &&
        (miscp->qelmmisc_seek_cdi_collat_assumption == 2 || miscp->qelmmisc_seek_cdi_collat_assumption == 3))
        return "MPI incompatible with parsing tax collateral.  Please disable MPI if you want to run tax.";
    if (u.altu_override_cdu_paths)
        for (int i = 0; u.altu_override_cdu_paths[i]; i++) {
            const char *p = u.altu_override_cdu_paths[i];
            if ((p[0] == 'A' || p[0] == 'R') && p[1] == '=') continue;
            char buf[120];
            snprintf(buf, sizeof buf,
                     "Invalid qelmmisc_alteruse.altu_override_cdu_paths[%d]: must start with \"A=\" or \"R=\"", i);
            *msgp = buf;
            return msgp->c_str();
        }
    return nullptr;
}

QELM *open_deal(QELMMISC *miscp, int settle_mode, long settle_date)
{
    if (settle_mode != 0 && settle_mode != 5 && !valid_yyyymmdd_format(settle_date)) {
        if (miscp) {
            char buf[120];
            snprintf(buf, sizeof buf, "QELM_DEAL: invalid settlement date format (%ld).  Must be YYYYMMDD",
                     settle_date);
            set_slot(miscp, 0, buf);
        }
        return nullptr;
    }
    if (!miscp) return nullptr; /* nothing to check, nowhere to report: the open is not built yet */
    for (char *&slot : miscp->qelmmisc_errmsg) free_slot(&slot);
    free_slot(&miscp->qelmmisc_err_file);
    miscp->qelmmisc_err_class = 0;
    std::string msg;
    if (const char *refusal = check_block(miscp, &msg)) return refuse(miscp, refusal);
    set_slot(miscp, 0, "qelm_deal: not yet supported");
    miscp->qelmmisc_qelmp = nullptr;
    return nullptr;
}

} // namespace

QELM *qelm_deal(QELMMISC *miscp, const char *, const char *, int settle_mode, long settle_date, int, int, double *,
                int *)
{
    return qelm_entry_guard("QELM_DEAL", [&] { return open_deal(miscp, settle_mode, settle_date); });
}
