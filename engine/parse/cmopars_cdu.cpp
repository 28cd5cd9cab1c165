/*
** Update files: the first line (VERSION, PARTIAL FOR ... GROUPS,
** PORTFOLIO) and the AS OF line. Reading a whole update file and the
** paid-down simulation are not built yet.
*/
#include <cstring>
#include <string>

#include "engine/parse/cmoload.h"
#include "engine/parse/cmopars.h"
#include "engine/parse/cmopars_int.h"
#include "engine/parse/cmorecords.h"
#include "engine/parse/cmodeal_drive_svc.h"
#include "sys/commutil_mem.h"
#include "sys/compdate.h"

namespace {

constexpr int kMaxCdiGroups = 256;

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }
const char *fname_of(CMO *cmop)
{
    const char *f = cmop->cmo_pars_status.cmo_pars_fname;
    return f ? f : "";
}

// Adds a group number to the growing list unless it is already there, so a number listed twice is
// stored once.
void add_group(CMO *cmop, int16_t **groupsp, int *np, int groupno)
{
    for (int i = 0; i < *np; ++i)
        if ((*groupsp)[i] == groupno) return;
    // The capacity is not stored but follows from the count: at 0, 4, 8 and so on the array is
    // full and gains four slots, so the fifth group takes it from 4 entries to 8. An array passed
    // in with groups already in it must have been sized by the same rule.
    if (*np % 4 == 0)
        *groupsp = (int16_t *)norvasys_realloc(*groupsp, *np * (int64_t)sizeof(int16_t), (*np + 4) * (int64_t)sizeof(int16_t),
                                               &cmop->cmo_sys, nullptr);
    (*groupsp)[(*np)++] = (int16_t)groupno;
}

} // namespace

void cmo_pars_cdu_1st_line(CMO *cmop, int16_t **groupsp, int *np)
{
    pars_exact_char(cmop, '!');
    // A reference to the reader's cursor, so the two loops below move the reader itself and the
    // keyword calls continue after the name.
    char *&cur = cmopars_cursor(cmop);
    while (*cur == ' ' || *cur == '\t') ++cur;
    while (*cur && *cur != ' ' && *cur != '\t' && *cur != '\n' && *cur != '\r') ++cur; /* the deal's name, not checked */
    if (pars_maybe_word(cmop, "VERSION")) cmop->cmo_cdu_version = (unsigned char)pars_longint(cmop);
    if (pars_maybe_word(cmop, "PARTIAL")) {
        pars_exact_word(cmop, "FOR");
        int listed = 0;
        for (;;) {
            // Tested before each entry, because only GROUPS ends the list; a record that stops
            // early raises here.
            if (!pars_data_remains(cmop))
                fatal(cmop, cmopars_fmt("List of groups for PARTIAL CDU should be closed by GROUPS keyword in: %s ",
                                        fname_of(cmop)));
            if (pars_maybe_word(cmop, "GROUPS")) break;
            const int g = cm_pars_group(cmop);
            // The limit applies to the group number itself: 256 passes, 257 raises.
            if (g > kMaxCdiGroups)
                fatal(cmop, cmopars_fmt("# of groups for PARTIAL CDU exceeds allowed max QELM_MAX_CDI_GROUPS (%d): %s ",
                                        kMaxCdiGroups, fname_of(cmop)));
            add_group(cmop, groupsp, np, g);
            // Counts the entries on this line, repeats included. *np cannot serve for the
            // empty-list test, since it may already count groups on entry.
            ++listed;
            // The comma is optional, so "1, 2" and "1 2" read alike.
            pars_maybe_char(cmop, ',');
        }
        if (!listed)
            fatal(cmop, cmopars_fmt("List of groups for PARTIAL CDU should have at least one group: %s ", fname_of(cmop)));
    }
    if (pars_maybe_word(cmop, "PORTFOLIO")) cmop->cmo_cdu_portfolio_level = 1;
}

// Reads [AS] OF date, then an optional date in parentheses, then an optional DETERMINATION date.
// The outputs are cleared first, so 0 tells the caller that a date was not given.
void cm_pars_cdu_asof_line_info(CMO *cmop, int64_t *asofp, int64_t *collat_asofp, int64_t *determp)
{
    *asofp = *collat_asofp = *determp = 0;
    pars_maybe_word(cmop, "AS");
    pars_exact_word(cmop, "OF");
    *asofp = pars_date_chk_errlevel(cmop, 0);
    if (pars_maybe_char(cmop, '(')) {
        *collat_asofp = pars_date_chk_errlevel(cmop, 0);
        pars_exact_char(cmop, ')');
    }
    if (pars_maybe_word(cmop, "DETERMINATION")) *determp = pars_date_chk_errlevel(cmop, 0);
}

void cm_pars_cdu_asof_line(CMO *cmop, int latest)
{
    char *&copy = cmop->cmo_asof_line_copy;
    if (copy) norvasys_free(copy, (int64_t)strlen(copy) + 1, &cmop->cmo_sys, nullptr);
    // A separate pointer, so the cursor stays put for the parsing below.
    const char *from = cmopars_cursor(cmop);
    while (*from == ' ' || *from == '\t') ++from;
    std::string line(from);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // Copied before parsing moves the cursor; the conflict message below quotes this text.
    copy = norvasys_cpymalloc(line.c_str(), &cmop->cmo_sys, nullptr);
    int64_t asof = 0, collat_asof = 0, determ = 0;
    cm_pars_cdu_asof_line_info(cmop, &asof, &collat_asof, &determ);
    // Compares year and month only. 20240315 / 100 is 202403, and % 10000 leaves 2403, so the day
    // and the century play no part.
    if (asof / 100 % 10000 != cmop->cmo_pars_cdu_date / 100 % 10000)
        fatal(cmop, cmopars_fmt("For deal %.200s line %s CDU/CDA date conflicts with directory %s",
                                cmop->cmo_dealname ? cmop->cmo_dealname : "", copy, fname_of(cmop)));
    // When latest is 0 the extra dates are read but ignored; the month check above applies either
    // way.
    if (!latest) return;
    /* The collateral pay dates of the deal clock are not built yet: a given
    ** collateral as-of or determination date cannot be checked. */
    if (collat_asof || determ) cm_not_yet_supported(cmop, "cm_pars_cdu_asof_line: collateral as-of and determination dates");
}


void cm_pars_cdu(CMO *cmop, int) { cm_not_yet_supported(cmop, "cm_pars_cdu"); }
void cm_simulate_paiddown_cdu(CMO *cmop) { cm_not_yet_supported(cmop, "cm_simulate_paiddown_cdu"); }
