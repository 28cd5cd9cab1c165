// Test double of cm_pars_hol_idl_file (see holiday_double.h).
#include "support/holiday_double.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "engine/reftab/cmobdcenter.h"
#include "sys/commutil_mem.h"

namespace {

bool g_required = false;

std::string name_from_file(const char *fname)
{
    if (!fname) return "<none>";
    std::string f = fname;
    const size_t at = f.rfind("HOL_");
    const size_t dot = f.rfind(".IDL");
    // For a path ending in HOL_NYC.IDL the name is what stands between the two marks, NYC.
    if (at == std::string::npos || dot == std::string::npos || dot < at) return "<none>";
    return f.substr(at + 4, dot - at - 4);
}

} // namespace

namespace testsupport {

// One list serves the whole process, so names from earlier tests stay in it until a caller clears
// it through the reference.
std::vector<std::string> &holiday_loads()
{
    static std::vector<std::string> loads;
    return loads;
}

void holiday_files_required(bool required) { g_required = required; }

std::string bdcenter_name(const BDCENTER *centrep)
{
    return centrep ? name_from_file(centrep->bdcenter_hol_fname) : "<none>";
}

} // namespace testsupport

int cm_pars_hol_idl_file(CMO *cmop, BDCENTER *centrep, char *msgbuf)
{
    // Logged before the file is opened, so a load that finds no file is listed too.
    testsupport::holiday_loads().push_back(name_from_file(centrep->bdcenter_hol_fname));
    std::ifstream in(centrep->bdcenter_hol_fname ? centrep->bdcenter_hol_fname : "");
    std::vector<int64_t> dates;
    if (!in) {
        // Unless files are required, a missing one counts as success and the centre's fields stay
        // as they were.
        if (!g_required) return 0;
        if (msgbuf)
            snprintf(msgbuf, CMO_HOL_MSG_SIZE, "Holiday file %s not found or could not be opened.",
                     centrep->bdcenter_hol_fname);
        return -1;
    }
    std::string line;
    std::getline(in, line); // the header
    while (std::getline(in, line)) {
        std::istringstream words(line);
        long long date = 0;
        std::string soft;
        if (!(words >> date)) continue;
        // A second word on the line keeps its date out of both the list and the day map.
        if (words >> soft) continue;
        dates.push_back(date);
    }
    auto *list = (int64_t *)norvasys_sizemalloc_exact((int64_t)(dates.size() + 5) * (int64_t)sizeof(int64_t),
                                                      cmop ? &cmop->cmo_sys : nullptr, nullptr);
    for (size_t i = 0; i < dates.size(); i++) {
        list[i] = dates[i];
        // 20210325 sets bit 5 (2021 % 8) of byte 121 (3 * 32 + 25). Years eight apart share a bit,
        // so only the list tells 2021 from 2029.
        centrep->bdcenter_daymap[(dates[i] / 100 % 100) * 32 + dates[i] % 100] |=
            (unsigned char)(1 << (dates[i] / 10000 % 8));
    }
    list[dates.size()] = BDCENTER_HOLIDAY_END;
    centrep->bdcenter_holidays = list;
    centrep->bdcenter_nholidays = (int)dates.size();
    return 0;
}
