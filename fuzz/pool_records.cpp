/*
** Fuzz target: the fixed records of pool history files.
**
** Input: bytes that each reader gets exactly its record's length of, in a
** block of that size: the version line (12 bytes), the header record (50)
** and the history record of each data format (212 and 248, read as GNMA
** and as FNMA, so that the age code is read too), and the agency records:
** the pool record (72 bytes, and 74 as FNMA from August 1994, read as
** each agency and under tape "Q"), the ARM record (160, as FNMA, FHLMC
** and GNMA II, and written back) and the geographic records (60 as FNMA,
** 30 as FHLMC) and the whole-loan record (500 bytes from March 1995, 420
** before, mapped as RFC and FNMR and written back). Shorter input serves
** only the readers it covers. The identifier tables are files: the input
** cut to whole records (19 bytes "MBSCUSIP.INF" for FHLMC, 25
** "CMOCUSIP.INF" for FNMA, 8 "BDCCUSIP.INF" for BDC, at most 64 each)
** becomes each table of a fresh connection, which looks up the key of the
** first record (9 characters, then 8) and writes the pool-table record of
** the CUSIP it found.
**
** The readers take any bytes: a crash, a leak or a sanitizer report is a
** find.
*/
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/pooldata/pool_conn.h"
#include "engine/pooldata/pool_cusiptbl.h"
#include "engine/pooldata/pool_files.h"
#include "engine/pooldata/pool_kvr.h"
#include "engine/pooldata/pool_kvrwl.h"
#include "engine/pooldata/pool_telhist.h"

namespace {

/* The folder of the identifier tables, made once and removed with its
** files when the process ends. */
const char *const kTables[] = {"mbscusip.inf", "cmocusip.inf", "bdccusip.inf"};

std::string &table_dir()
{
    static std::string dir;
    return dir;
}

void remove_table_dir()
{
    for (const char *t : kTables) unlink((table_dir() + "/" + t).c_str());
    rmdir(table_dir().c_str());
}

void write_table(const char *name, const uint8_t *data, size_t size, size_t reclen)
{
    const size_t n = std::min(size / reclen, (size_t)64) * reclen;
    if (FILE *fp = fopen((table_dir() + "/" + name).c_str(), "wb")) {
        if (n) fwrite(data, 1, n, fp);
        fclose(fp);
    }
}

/* Each identifier table from the input, then a lookup through each. */
void identifier_tables(const uint8_t *data, size_t size)
{
    if (table_dir().empty()) {
        char tmpl[] = "/tmp/qelmfuzz_cusip_XXXXXX";
        if (!mkdtemp(tmpl)) return;
        table_dir() = tmpl;
        atexit(remove_table_dir);
    }
    const struct {
        int agency;
        size_t reclen;
    } tables[] = {{2, CUSIPTBL_POOL_LEN}, {1, CUSIPTBL_TRANCHE_LEN}, {9, CUSIPTBL_BOND_LEN}};
    for (size_t i = 0; i < 3; i++) write_table(kTables[i], data, size, tables[i].reclen);
    MPL *c = pool_init_conn(nullptr);
    if (!c) return;
    c->mpl_source = 34;
    c->mpl_asof_date = 19960601;
    pool_mpl_set_datadir(c, table_dir().c_str());
    char name1[21], name2[21];
    for (const auto &t : tables) {
        for (int keylen : {9, 8}) {
            c->mpl_agency = t.agency;
            c->mpl_dealname = name1;
            c->mpl_name2 = name2;
            c->mpl_name_size = sizeof name1;
            name1[0] = name2[0] = '\0';
            snprintf(c->mpl_poolnum, sizeof c->mpl_poolnum, "%.*s", (int)std::min(size, (size_t)keylen),
                     reinterpret_cast<const char *>(data));
            MPL_FILE *f = pool_get_mplfile(c, 0);
            if (f && pool_get_cusiptbl(c, f) == 0 && t.agency != 9) {
                char out[CUSIPTBL_POOL_LEN + 1];
                pool_write_mpl_cusiptbl(c, out, sizeof out, 0);
            }
        }
    }
    c->mpl_dealname = nullptr;
    c->mpl_name2 = nullptr;
    pool_fini_conn(&c);
}

} // namespace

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
    const long jul94 = 1994 * 12 + 6, jun96 = 1996 * 12 + 5;
    for (int agency : {0, 1, 2, 7, 94}) {
        m->mpl_agency = agency;
        for (long mon : {jul94, jun96}) {
            m->mpl_asof_mon = mon;
            const size_t len = kvr_fix_is_wide(m) ? KVR_FIX_WIDE_LEN : KVR_FIX_LEN;
            if (size < len) continue;
            const std::vector<char> r = exact(len);
            snprintf(m->mpl_poolnum, sizeof m->mpl_poolnum, "%.6s", r.data());
            for (char tape : {'A', 'Q'}) {
                m->mpl_tape = tape;
                pool_read_mpl_kvr_fix(m, r.data());
                char out[KVR_FIX_WIDE_LEN + 1];
                pool_write_mpl_kvr_fix(m, out, sizeof out);
            }
        }
    }
    m->mpl_tape = 'A';
    if (size >= KVR_ARM_LEN) {
        const std::vector<char> r = exact(KVR_ARM_LEN);
        for (int agency : {1, 2, 7}) {
            m->mpl_agency = agency;
            m->mpl_asof_mon = data[0] & 1 ? jul94 : jun96;
            snprintf(m->mpl_pooltype, sizeof m->mpl_pooltype, "%.2s", r.data() + 149);
            pool_read_mpl_kvr_arm(m, r.data());
            char out[KVR_ARM_LEN + 1];
            pool_write_mpl_kvr_arm(m, out, sizeof out);
            pool_free_armp(&m->mpl_armp);
        }
    }
    for (int agency : {1, 2}) {
        const size_t len = (size_t)kvr_geo_reclen(agency);
        if (size < len) continue;
        const std::vector<char> r = exact(len);
        m->mpl_agency = agency;
        pool_read_mpl_kvr_geo(m, r.data());
        pool_free_geop(&m->mpl_geo);
    }
    for (long wlmon : {1995L * 12 + 1, 1995L * 12 + 5}) {
        m->mpl_asof_mon = wlmon;
        const size_t len = (size_t)kvrwl_reclen(m);
        if (size < len) continue;
        const std::vector<char> r = exact(len);
        m->mpl_dealname = "RFC96S1";
        m->mpl_origbal = 100000.0;
        for (int agency : {11, 43}) {
            m->mpl_agency = agency;
            pool_read_mpl_kvr_wl(m, r.data());
            char out[KVRWL_LEN + 1];
            pool_write_mpl_kvr_wl(m, out, sizeof out);
        }
        m->mpl_dealname = nullptr;
        pool_free_armp(&m->mpl_armp);
    }
    identifier_tables(data, size);
    return 0;
}
