/*
** Bond-descriptor data files (see bdcfile.h).
*/
#include "engine/calc/bdcfile.h"

#include <cstdio>
#include <cstring>

#include "engine/pooldata/pool_conn.h"
#include "engine/pooldata/pool_files.h"
#include "sys/sys_internal.h"

// Builds the 18-column keys of bond-descriptor records and checks a file's leading record to
// decide whether its format is accepted. The key builder finds a type's code by its position in
// this list, so the order of the entries must stay.
const char *const bond_rectype_list[BDC_N_RECTYPES] = {
    "B0", "B1", "B2", "B4", "C0", "C2", "C3", "C4", "D0", "D1", "D2", "D3", "D4", "D5",
    "F0", "F2", "F4", "P0", "P1", "P2", "S0", "S1", "S2", "S4", "S5", "G0", "R1", "D6",
    "DB", "DC", "G2", "G3", "G4", "G5", "G6", "G7", "G8", "J1", "P8", "C1", "C5"};

int bdc_format_record_id(MPL *, const char *id, int type, int seq, char *out)
{
    if (type < 0 || type >= BDC_N_RECTYPES) type = 0;
    /* The identifier's first eight characters; a shorter one is padded
    ** with blanks rather than read past its end. */
    const size_t n = id ? strnlen(id, 8) : 0;
    memset(out, ' ', 8);
    if (n) memcpy(out, id, n);
    // Type 7 and sequence 112 give "    C4 12": the remainder keeps a non-negative sequence to two
    // digits, so the key stays at 18 columns.
    const int w = snprintf(out + 8, BDC_KEY_LEN + 1 - 8, "    C%s %02d", bond_rectype_list[type], seq % 100);
    return w;
}

int bdc_format_version(MPL *m, MPL_FILE *f)
{
    char path[MPL_DATADIR_SIZE + 128];
    FILE *fp = pool_mplfile_path(f, path, sizeof path) ? nullptr : pool_mpl_fopen(m, path, f->mplf_mode);
    if (!fp) {
        pool_mpl_msgf(m, "ERROR: Can't open file %s.", path);
        return 1;
    }
    char head[30];
    const size_t got = pool_fread(head, 1, sizeof head, fp, 0);
    norvasys_io()->io_fclose(fp);
    if (got < sizeof head) return 1;
    f->mplf_version = 0;
    f->mplf_subversion = 0;
    // Without a leading key of zeros the version stays 0, which is accepted below.
    if (memcmp(head, "000000000000000000", BDC_KEY_LEN) == 0) {
        int v = 0;
        // A non-digit counts as 0 but keeps its place: "1 2" gives 102.
        for (int i = 18; i < 21; i++) v = head[i] >= '0' && head[i] <= '9' ? v * 10 + (head[i] - '0') : v * 10;
        f->mplf_version = v;
        f->mplf_subversion = head[21] >= '0' && head[21] <= '9' ? head[21] - '0' : 0;
    }
    if (f->mplf_version == 0) return 0;
    pool_mpl_msgf(m, "ERROR: BDC %d not supported in this version.", f->mplf_version);
    return 1;
}
