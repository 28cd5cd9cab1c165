// Helpers for tests of business centres (see holiday_double.h).
#include "support/holiday_double.h"

#include "engine/reftab/cmobdcenter.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_mem.h"
#include "sys/commutil_str.h"

namespace {

std::string name_from_file(const char *fname)
{
    if (!fname) return "<none>";
    std::string f = fname;
    const size_t at = f.rfind("HOL_");
    const size_t dot = f.rfind(".IDL");
    if (at == std::string::npos || dot == std::string::npos || dot < at) return "<none>";
    return f.substr(at + 4, dot - at - 4);
}

} // namespace

namespace testsupport {

std::vector<std::string> holiday_centres(CMO *cmop)
{
    std::vector<std::string> out;
    CMOENV *envp = cm_cmoenvp(cmop);
    auto **recs = envp ? (BDCENTER **)envp->cmoenv_bdcenter_p2 : nullptr;
    for (int i = 0; recs && i <= envp->cmoenv_n_bdcenters; i++)
        if (recs[i] && recs[i]->bdcenter_hol_fname) out.push_back(name_from_file(recs[i]->bdcenter_hol_fname));
    return out;
}

std::string bdcenter_name(const BDCENTER *centrep)
{
    return centrep ? name_from_file(centrep->bdcenter_hol_fname) : "<none>";
}

const char *holiday_dir() { return TEST_DATA_DIR "/calendar"; }

void use_test_holidays(CMO *cmop)
{
    if (cmop->cmo_cdi_dir) norvasys_free(cmop->cmo_cdi_dir, 0, &cmop->cmo_sys, nullptr);
    cmop->cmo_cdi_dir = norvasys_cpymalloc(holiday_dir(), &cmop->cmo_sys, nullptr);
}

} // namespace testsupport
