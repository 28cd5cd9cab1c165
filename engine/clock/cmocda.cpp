/*
** The update-file archive (one HISTORY/<deal>.CDA file of monthly sections,
** newest first): its section headers, and the entry points that find a
** month's section, tell the months it covers and list the as-of dates of a
** deal's update files. Built: the headers, and the answer for deals that
** have no archive (single instruments, mega pool deals). Reading an
** archive raises "<function>: the update-file archive: not yet supported".
*/
#include <cctype>
#include <cstdio>

#include "engine/clock/cmocda.h"
#include "engine/load/cmorecords.h"

void cmo_build_cda_header(CMO *cmop, char *buf, size_t size, int yymm)
{
    const char *name = cmop->cmo_dealname ? cmop->cmo_dealname : "";
    if (yymm < 1)
        snprintf(buf, size, "!!! %s CDA ", name);
    else
        snprintf(buf, size, "!!! %s CDA %4.4d", name, yymm);
    for (char *p = buf; *p; p++) *p = (char)toupper((unsigned char)*p);
}

int64_t cm_position_cda(CMO *cmop, void *, int, int64_t, int, int *)
{
    cm_not_yet_supported(cmop, "cm_position_cda", "the update-file archive");
}

int cm_get_cda_dates(CMO *cmop, int64_t, int64_t *latestp, int64_t *earliestp)
{
    if (cmop->cmo_instrument_kind || cmop->cmo_mega_deal) return 0;
    if (latestp) *latestp = 0;
    if (earliestp) *earliestp = 0;
    cm_not_yet_supported(cmop, "cm_get_cda_dates", "the update-file archive");
}

int cm_addlinfo_cdu_asof_dates(CMO *cmop, int64_t **, int32_t **, int, int)
{
    cm_not_yet_supported(cmop, "cm_addlinfo_cdu_asof_dates", "the update files' as-of dates");
}
