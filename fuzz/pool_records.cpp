/*
** Fuzz target: the fixed records of pool history files.
**
** Input: bytes that each reader gets exactly its record's length of, in a
** block of that size: the version line (12 bytes), the header record (50)
** and the history record of each data format (212 and 248, read as GNMA
** and as FNMA, so that the age code is read too). Shorter input serves
** only the readers it covers.
**
** The readers take any bytes: a crash, a leak or a sanitizer report is a
** find.
*/
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/pooldata/pool_conn.h"
#include "engine/pooldata/pool_telhist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static MPL *m = pool_init_conn(nullptr);
    if (!m) return 0;
    auto exact = [&](size_t n) { return std::vector<char>(data, data + n); };
    if (size >= 12) {
        const std::vector<char> v = exact(12);
        int f, s, c;
        telhist_parse_version(v.data(), v.size(), &f, &s, &c);
    }
    if (size >= 50) {
        const std::vector<char> h = exact(50);
        for (int agency : {1, 2}) {
            m->mpl_agency = agency;
            snprintf(m->mpl_poolnum, sizeof m->mpl_poolnum, "%.6s", h.data());
            pool_read_mpl_telhist_header(m, h.data());
        }
    }
    for (int format : {0, 1}) {
        const size_t len = (size_t)TELHIST__LRECL[format];
        if (size < len) break;
        const std::vector<char> r = exact(len);
        MPL_FILE f{};
        f.mplf_version = format;
        f.mplf_month_count = (unsigned char)(data[0] % 13);
        for (int agency : {0, 1}) {
            m->mpl_agency = agency;
            pool_read_telhist_rec(m, &f, r.data(), 12, 1);
        }
    }
    return 0;
}
