/*
** Merge text: deal text that does not come from the deal's files but is
** merged into the base file while it is read, at one of three merge points.
** The deal keeps one entry per kind; text is appended until the kind's
** merge point is reached, and starting the kind switches the record reader
** to a copy of it.
*/
#include <cstring>

#include "engine/load/cmoinfo.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"

const char *const cm_merge_into_cdi_type_names[] = {"BEFORE_PAYRULE", "AS_PAYRULE", "AFTER_PAYRULE", nullptr};

namespace {

MERGETEXT *&entry(CMO *cmop, int kind) { return cmop->cmo_merge_textp[kind]; }

void check_kind(CMO *cmop, int kind)
{
    if (kind < 0 || kind >= CMO_N_MERGE_KINDS)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, cmopars_fmt("bad merge kind %d", kind).c_str(), "", "");
}

/* A text of line ends only reads as no record at all: switched in, it would
** make the reader report the end of the input and leave the rest of the
** base file unread. */
bool only_line_ends(const char *text)
{
    for (const char *p = text; *p; p++)
        if (*p != '\n' && *p != '\r') return false;
    return true;
}

} // namespace

void cm_addto_cmomerge(CMO *cmop, int kind, const char *text)
{
    check_kind(cmop, kind);
    NORVASYS *sysp = cmopars_sysp(cmop);
    MERGETEXT *&mp = entry(cmop, kind);
    if (!mp) mp = (MERGETEXT *)norvasys_sizemalloc_exact(sizeof(MERGETEXT), sysp, nullptr);
    if (!text || !*text) return;
    if (mp->mergetext_state == 2) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                  cmopars_fmt("too late to add merge string for %s", cm_merge_into_cdi_type_names[kind]).c_str(), "",
                  "");
        return;
    }
    const unsigned long cur = mp->mergetext_text ? (unsigned long)strlen(mp->mergetext_text) : 0;
    const unsigned long add = (unsigned long)strlen(text);
    if (mp->mergetext_capacity < cur + add + 1) {
        char *grown = (char *)norvasys_sizemalloc_exact((int64_t)(cur + add + 1025), sysp, nullptr);
        if (cur) memcpy(grown, mp->mergetext_text, cur);
        if (mp->mergetext_capacity != 0 && mp->mergetext_text) norvasys_free(mp->mergetext_text, 0, sysp, nullptr);
        mp->mergetext_text = grown;
        mp->mergetext_capacity = cur + add + 1024;
    }
    memcpy(mp->mergetext_text + cur, text, add + 1);
    mp->mergetext_state = 1;
}

int cm_start_merge_into_cdi(CMO *cmop, int kind, int keep)
{
    check_kind(cmop, kind);
    MERGETEXT *mp = entry(cmop, kind);
    if (!mp) return 0;
    if (mp->mergetext_state != 1) {
        mp->mergetext_state = 2;
        return 0;
    }
    mp->mergetext_state = 2;
    const char *text = mp->mergetext_text ? mp->mergetext_text : "";
    if (only_line_ends(text)) return 0;
    PARS_STATUS *ps = cmopars_ps(cmop);
    NORVASYS *sysp = cmopars_sysp(cmop);
    char *copy = norvasys_cpymalloc(text, sysp, nullptr);
    size_t n = strlen(copy);
    while (n > 1 && copy[n - 1] == '\n') copy[--n] = '\0';
    if (ps->cmo_pars_merge_textp) norvasys_free(ps->cmo_pars_merge_textp, 0, sysp, nullptr);
    ps->cmo_pars_merge_textp = copy;
    cm_initialize_rdrec_from_merge(cmop, keep);
    return 1;
}
