/*
** Fuzz target: a bond-descriptor file read into a pool bond description.
**
** Input: the bytes of a whole file. They are written to a temporary file,
** opened as a bond-descriptor file slot (its version check included) and
** the bond whose identifier the first data record's key begins with is
** assembled, by key and then in file order. Records are outside input: any
** bytes must give a description or a refusal, never a crash, a leak or a
** sanitizer report.
*/
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/pooldata/pool_bdc.h"
#include "engine/pooldata/pool_conn.h"
#include "engine/pooldata/pool_files.h"

namespace {
/* The process's own directory, removed at exit. */
char g_dir[] = "/tmp/fuzz_bdc_XXXXXX";
char g_path[sizeof g_dir + 16];
void remove_dir()
{
    unlink(g_path);
    rmdir(g_dir);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool made = [] {
        if (!mkdtemp(g_dir)) return false;
        snprintf(g_path, sizeof g_path, "%s/bonds.bdc", g_dir);
        atexit(remove_dir);
        return true;
    }();
    if (!made) return 0;
    const std::string dir = g_dir, path = g_path;
    FILE *fp = fopen(path.c_str(), "wb");
    if (!fp) return 0;
    fwrite(data, 1, size, fp);
    fclose(fp);

    /* The identifier: the first eight columns of the second record. */
    char id[9] = "12345678";
    if (size >= 82 + 8) {
        memcpy(id, data + 82, 8);
        for (char &c : id)
            if (c == '\0') c = ' ';
        id[8] = '\0';
    }
    for (int access : {4, 3}) {
        MPL *m = pool_init_conn(nullptr);
        if (!m) return 0;
        m->mpl_source = 3;
        m->mpl_agency = 9;
        m->mpl_access_flag = access;
        m->mpl_poolid = id;
        m->mpl_asof_date = 20240301;
        m->mpl_settle_date = 20240301;
        pool_mpl_set_datadir(m, dir.c_str());
        MPL_FILE *f = &m->mpl_files[0];
        if (pool_init_mplfile(m, f, "bonds.bdc") == 0) {
            bond_get_bdc(m, f);
            bond_get_bdc(m, f); /* the description reused */
        }
        pool_fini_mplfile(m, f);
        pool_fini_conn(&m);
    }
    return 0;
}
