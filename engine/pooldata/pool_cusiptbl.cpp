/*
** Identifier tables (see pool_cusiptbl.h).
*/
#include "engine/pooldata/pool_cusiptbl.h"

#include <cstdio>
#include <cstring>

#include "engine/pooldata/pool_conn.h"
#include "engine/pooldata/pool_files.h"
#include "sys/commutil_fatal.h"
#include "sys/commutil_mem.h"

namespace {

enum { AG_GNMA = 0, AG_FNMA = 1, AG_FHLMC = 2, AG_GNM2 = 7, AG_BDC = 9, AG_FNEY = 94, AG_FHEY = 95 };

/* Copies n bytes of a field into a result text, trailing blanks cut. */
void put_trimmed(char *dst, size_t size, const char *prefix, const char *src, size_t n)
{
    // The precision n bounds the read, so the field needs no terminator. The cut below runs over
    // the whole text, prefix included; with an empty prefix, a field of blanks ends as an empty
    // string.
    snprintf(dst, size, "%s%.*s", prefix, (int)n, src);
    size_t k = strlen(dst);
    while (k > 0 && dst[k - 1] == ' ') dst[--k] = '\0';
}

const char *agency_prefix(int agency)
{
    switch (agency) {
    case AG_GNMA: return "GNM#";
    case AG_FNMA: return "FNM#";
    case AG_FHLMC: return "FHL#";
    case AG_GNM2: return "GN2#";
    case AG_FNEY: return "FNE#";
    case AG_FHEY: return "FHE#";
    case AG_BDC: return "BDC#";
    default: return nullptr;
    }
}

const char *mgp_prefix(int agency)
{
    switch (agency) {
    case AG_GNMA: return "P#";
    case AG_FNMA: return "M#";
    case AG_FHLMC: return "G#";
    case AG_GNM2: return "Q#";
    default: return nullptr;
    }
}

const char *dus_prefix(int agency)
{
    switch (agency) {
    case AG_GNMA: return "C#";
    case AG_FNMA: return "D#";
    case AG_FHLMC: return "F#";
    default: return nullptr;
    }
}

} // namespace

int pool_get_cusiptbl(MPL *m, MPL_FILE *f)
{
    const size_t n = strlen(m->mpl_poolnum);
    if ((n != 8 && n != 9) || m->mpl_poolnum[0] == ' ') return 2;
    char *rec = pool_ffsearch_mplfile(m, f);
    if (!rec) return 2;
    // The deal name serves as a result buffer here, although its type is const. Without both
    // buffers a hit still returns 0, but mpl_cusip stays as it was.
    char *name1 = const_cast<char *>(m->mpl_dealname);
    if (name1 && m->mpl_name2 && m->mpl_name_size > 0) {
        const size_t size = m->mpl_name_size;
        switch (m->mpl_agency) {
        // The field offsets have to agree with the record lengths that choose_geometry sets for
        // source 34: 9 + 10 = 19 bytes here, 8 for AG_BDC, and 9 + 8 + 8 = 25 in the default
        // branch, which AG_FNMA takes.
        case AG_FHLMC:
            snprintf(m->mpl_cusip, sizeof m->mpl_cusip, "%.9s", rec);
            put_trimmed(name1, size, "", rec + 9, 10);
            put_trimmed(m->mpl_name2, size, "", "1", 1);
            break;
        case AG_BDC:
            snprintf(m->mpl_cusip, sizeof m->mpl_cusip, "%.8s", rec);
            put_trimmed(name1, size, "BDC#", rec, 8);
            put_trimmed(m->mpl_name2, size, "", "1", 1);
            break;
        default:
            snprintf(m->mpl_cusip, sizeof m->mpl_cusip, "%.9s", rec);
            put_trimmed(name1, size, "", rec + 9, 8);
            put_trimmed(m->mpl_name2, size, "", rec + 17, 8);
            break;
        }
    }
    norvasys_free(rec, 0, nullptr, errdie);
    return 0;
}

int pool_write_mpl_cusiptbl(MPL *m, char *buf, size_t size, int kind)
{
    const char *prefix = nullptr;
    size_t width = 4;
    switch (kind) {
    case 0:
    case 1:
    case 4:
        prefix = agency_prefix(m->mpl_agency);
        if (!prefix) errdie("POOL_WRITE_MPL_CUSIPTBL: bad agency!");
        break;
    case 2:
        prefix = mgp_prefix(m->mpl_agency);
        width = 2;
        if (!prefix) errdie("POOL_WRITE_MPL_CUSIPTBL: bad agency for MGP!");
        break;
    case 3:
        prefix = dus_prefix(m->mpl_agency);
        width = 2;
        if (!prefix) errdie("POOL_WRITE_MPL_CUSIPTBL: bad agency for DUS!");
        break;
    default: errdie("POOL_WRITE_MPL_CUSIPTBL: bad Cusip File Type!");
    }
    // The kind and the agency are checked before the buffer, so a bad one ends the process even
    // when buf is null or short.
    if (!buf || size < (size_t)CUSIPTBL_POOL_LEN + 1) return 1;
    /* The whole record is written: no bytes of an earlier record stay. */
    memset(buf, ' ', CUSIPTBL_POOL_LEN);
    buf[CUSIPTBL_POOL_LEN] = '\0';
    size_t at = 0;
    if (kind != 4) {
        // A CUSIP shorter than nine characters leaves blanks behind it, because the agency column
        // starts at offset 9 whatever its length.
        const size_t n = strnlen(m->mpl_cusip, 9);
        memcpy(buf, m->mpl_cusip, n);
        at = 9;
    }
    // A four-character prefix lets the record fill exactly: 9 + 4 + 6 = 19. A two-character prefix
    // ends it at 17, with two blanks left over, and kind 4 ends at 10.
    const size_t np = strnlen(prefix, width);
    memcpy(buf + at, prefix, np);
    at += np;
    memcpy(buf + at, m->mpl_poolnum, strnlen(m->mpl_poolnum, 6));
    return 0;
}
