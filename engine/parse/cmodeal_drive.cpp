/*
** The loading driver of a deal, this far: the checks on entry, the deal and
** base-file names, the missing base file of a top deal (a plain return of
** 1 with "CDI file not found", the file name and an empty third part; no
** callback runs) and the refusal of child-deal names that could lead out
** of the deal database. Reading past the base file's name is not built yet
** and raises "cm_deal_drive: reading the base file and the update files:
** not yet supported"; a child deal raises "cm_deal_drive: child deals: not
** yet supported".
*/
#include <cstring>
#include <string>

#include "engine/parse/cmodeclare.h"
#include "engine/parse/cmoload.h"
#include "engine/parse/cmopars.h"
#include "engine/parse/cmorecords.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_mem.h"

namespace {

void keep_text(CMO *cmop, char **pp, const char *text)
{
    if (*pp) norvasys_free(*pp, (int64_t)strlen(*pp) + 1, &cmop->cmo_sys, nullptr);
    *pp = norvasys_cpymalloc(text, &cmop->cmo_sys, nullptr);
}

} // namespace

int cm_deal_drive(CMO *cmop)
{
    if (!cmop) cm_dead_errdie("CM_DEAL_DRIVE: Null CMOP");
    auto fatal = [&](const char *msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", ""); };
    if (!cmop->cmo_altercollatp) fatal("CM_DEAL_DRIVE: Null cmo_altercollatp");
    if (!cmop->cmo_alteroptp) fatal("CM_DEAL_DRIVE: Null cmo_alteroptp");
    if (!cmop->cmo_dealname) fatal("NULL string passed as deal name to qelm_deal ");
    /* A child's name comes from deal text: it may not lead out of the deal database. */
    if (cmop->cmo_parent_cmop) cm_refuse_unsafe_deal_filename(cmop, cmop->cmo_dealname, "child deal");
    cmop->cmo_category = 255;
    const std::string file = cm_formulate_deal_name(cmop, 1);
    if (cmop->cmo_parent_cmop) {
        cm_refuse_unsafe_deal_filename(cmop, file.c_str(), "child deal");
        cm_not_yet_supported(cmop, "cm_deal_drive: child deals");
    }
    char *dir = cmop->cmo_cdi_dir;
    char *path = norvasys_make_filename(&dir, file.c_str(), "CDI", nullptr, 0, 0, &cmop->cmo_sys);
    if (!path) fatal("CM_DEAL_DRIVE: can't build the CDI file name");
    const std::string cdi(path);
    norvasys_free(path, 0, &cmop->cmo_sys, nullptr);
    std::string probe = cdi;
    if (cmo_access(cmop, probe.data())) {
        keep_text(cmop, &cmop->cmo_pars_errmsg1, "CDI file not found");
        keep_text(cmop, &cmop->cmo_pars_errmsg2, cdi.c_str());
        keep_text(cmop, &cmop->cmo_pars_errmsg3, "");
        return 1;
    }
    cm_not_yet_supported(cmop, "cm_deal_drive: reading the base file and the update files");
    return 1;
}
