/*
** The interface workers' services of index forecasts and index history
** that the index-value look-up calls. Until the index records' readers and
** the interface's forecast setting land these raise "<function>: not yet
** supported". Weak: the tests put doubles of them in place.
*/
#include <string>

#include "engine/reftab/cmoindex_val.h"
#include "engine/runtime/cmoerr.h"

namespace {
void not_yet(CMO *cmop, const char *fn)
{
    const std::string msg = std::string(fn) + ": not yet supported";
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
}
} // namespace

__attribute__((weak)) INDEX_FCAST *cm_subname_to_cmifcast(CMO *cmop, int, const char *)
{
    not_yet(cmop, "cm_subname_to_cmifcast");
    return nullptr;
}

__attribute__((weak)) INDEX_HIST *cm_subname_to_cmihist(CMO *cmop, int, const char *)
{
    not_yet(cmop, "cm_subname_to_cmihist");
    return nullptr;
}

__attribute__((weak)) double cmo_hist_idx_val(CMO *cmop, int, const char *, int64_t, int)
{
    not_yet(cmop, "cmo_hist_idx_val");
    return -1e29;
}
