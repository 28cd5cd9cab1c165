/*
** CRC-32, file control lines and file signatures.
*/
#include "sys/porttext_sig.h"

#include <cstring>
#include <vector>

#include "sys/porttext_path.h"
#include "sys/sys_internal.h"

/* ------------------------------------------------------------------ */
/* CRC-32                                                              */
/* ------------------------------------------------------------------ */

namespace {

constexpr uint32_t kCrcPoly = 0x04C11DB7u;
constexpr uint32_t kCrcStart = 0xFFFFFFFFu;

struct CrcTable {
    uint32_t entry[256];
};

/* The shared table, filled on first use behind the once-guard of a
** function-local static. */
const uint32_t *shared_crc_table()
{
    static const CrcTable table = [] {
        CrcTable t;
        init_crc32(t.entry);
        return t;
    }();
    return table.entry;
}

inline uint32_t crc_step(uint32_t crc, unsigned char byte, const uint32_t *table)
{
    return (crc << 8) ^ table[(byte ^ (crc >> 24)) & 0xFFu];
}

} // namespace

uint32_t init_crc32(uint32_t *table)
{
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i << 24;
        for (int bit = 0; bit < 8; bit++) c = (c & 0x80000000u) ? (c << 1) ^ kCrcPoly : c << 1;
        table[i] = c;
    }
    return kCrcStart;
}

uint32_t add_crc32(const void *buf, int length, uint32_t crc, const uint32_t *table)
{
    const unsigned char *p = (const unsigned char *)buf;
    int n = length;
    /* Runs of 256 bytes, then single bytes; uint32_t keeps the register to
    ** 32 bits after every byte. */
    while (n >= 256) {
        for (int i = 0; i < 256; i++) crc = crc_step(crc, p[i], table);
        p += 256;
        n -= 256;
    }
    for (int i = 0; i < n; i++) crc = crc_step(crc, p[i], table);
    return crc;
}

uint32_t gen_crc32(const void *buf, int length)
{
    return ~add_crc32(buf, length, kCrcStart, shared_crc_table());
}

uint32_t cryp_getcrc(const void *buf, int length)
{
    return gen_crc32(buf, length);
}

/* ------------------------------------------------------------------ */
/* File control lines                                                  */
/* ------------------------------------------------------------------ */

namespace {

bool is_space_or_ctrl(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r') || c < 0x20 || c == 0x7F;
}

const char *skip_space(const char *s)
{
    while (*s && is_space_or_ctrl((unsigned char)*s)) s++;
    return s;
}

/* Reads a base-10 number at s (white space first skipped; a sign when
** signed), stopping at the first other character. No checks: a missing
** number is 0, an overlong one wraps. */
uint64_t read_number(const char *s, bool with_sign)
{
    s = skip_space(s);
    bool neg = false;
    if (with_sign && (*s == '-' || *s == '+')) neg = *s++ == '-';
    uint64_t v = 0;
    while (*s >= '0' && *s <= '9') v = v * 10u + (uint64_t)(*s++ - '0');
    return neg ? 0u - v : v;
}

int64_t read_signed(const char *s) { return (int64_t)read_number(s, true); }

} // namespace

int format_norva_file_ctrlno_record(char *dst, const FILE_CTRLNO *recp)
{
    const size_t room = NORVA_FILE_CTRLNO_LINE_MAX;
    int n = snprintf(dst, room, "! FileCtrlno: %ld Seqno: %d Created:%s %ld Last Modified: %ld",
                     (long)recp->fctrl_ctrlno, (int)recp->fctrl_seqno,
                     recp->fctrl_created_before ? " before" : "", (long)recp->fctrl_created,
                     (long)recp->fctrl_modified);
    if (n < 0) return 0;
    if (recp->fctrl_signature != 0 && (size_t)n < room)
        n += snprintf(dst + n, room - (size_t)n, " SIGNATURE: %10lu", (unsigned long)recp->fctrl_signature);
    return n;
}

int64_t parse_norva_file_ctrlno_record(char *text, FILE_CTRLNO *recp)
{
    if (recp) memset(recp, 0, sizeof *recp);
    if (!text) return 0;
    for (char *p = text; *p; p++) {
        const unsigned char c = (unsigned char)*p;
        if (c >= 'a' && c <= 'z') *p = (char)(c - 'a' + 'A');
    }

    const char *s = text;
    if (*s == '!') s++;
    s = skip_space(s);
    const size_t len = strlen(s);
    if (len > 10 && strncmp(s, "FILECTRLNO:", 11) == 0)
        s += 11;
    else if (len > 6 && strncmp(s, "CTRLNO:", 7) == 0)
        s += 7;
    else
        return 0;

    s = skip_space(s);
    const int64_t ctrlno = read_signed(s);
    if (!recp) return ctrlno;
    recp->fctrl_ctrlno = ctrlno;
    recp->fctrl_seqno = (int32_t)(uint32_t)(uint64_t)ctrlno;

    /* Keywords are found by substring search in this order; a missing
    ** CREATED ends the parse before MODIFIED, a missing MODIFIED before
    ** SIGNATURE. */
    const char *pos = s;
    if (const char *k = strstr(pos, "SEQNO:")) {
        pos = skip_space(k + 6);
        recp->fctrl_seqno = (int32_t)(uint32_t)read_number(pos, true);
    }
    const char *k = strstr(pos, "CREATED:");
    if (!k) return ctrlno;
    pos = skip_space(k + 8);
    if (strncmp(pos, "BEFORE", 6) == 0) {
        recp->fctrl_created_before = 1;
        pos = skip_space(pos + 6);
    }
    recp->fctrl_created = read_signed(pos);

    k = strstr(pos, "MODIFIED:");
    if (!k) return ctrlno;
    pos = k + 9;
    recp->fctrl_modified = read_signed(pos);

    k = strstr(pos, "SIGNATURE:");
    if (!k) return ctrlno;
    pos = k + 10;
    recp->fctrl_signature = read_number(pos, false);
    return ctrlno;
}

/* ------------------------------------------------------------------ */
/* Files: CRC, control line search, signatures                         */
/* ------------------------------------------------------------------ */

namespace {

/* The line reader of the search and the signature: at most 9,999 bytes
** at a time, so a longer line comes in pieces, each counting as a line. */
constexpr int kLineBuf = 10000;

/* Lines of a file searched for its control line. */
constexpr int kCtrlnoLines = 5;

char *read_line(char *buf, FILE *fp)
{
    return norvasys_io()->io_fgets(buf, kLineBuf, fp);
}

void close_file(FILE *fp)
{
    chkfclose(&fp);
}

} // namespace

uint32_t cryp_getcrc_file(const char *path)
{
    FILE *fp = locase_fopen(path, "rb");
    if (!fp) return 0;
    uint32_t table[256];
    uint32_t crc = init_crc32(table);
    unsigned char buf[1024];
    size_t n;
    while ((n = norvasys_io()->io_fread(buf, 1, sizeof buf, fp)) > 0) crc = add_crc32(buf, (int)n, crc, table);
    close_file(fp);
    return ~crc;
}

int64_t norva_file_ctrlno2(const char *path, FILE_CTRLNO *recp, FILE *fp)
{
    if (recp) memset(recp, 0, sizeof *recp);
    const bool own = fp == nullptr;
    if (own && !(fp = locase_fopen(path, "rb"))) return 0;

    std::vector<char> line(kLineBuf);
    int64_t ctrlno = 0;
    for (int lineno = 1; lineno <= kCtrlnoLines; lineno++) {
        if (!read_line(line.data(), fp)) break;
        size_t len = strlen(line.data());
        while (len > 0 && is_space_or_ctrl((unsigned char)line[len - 1])) line[--len] = '\0';
        const int64_t c = parse_norva_file_ctrlno_record(line.data(), recp);
        if (c > 0) {
            if (recp) recp->fctrl_lineno = lineno;
            ctrlno = c;
            break;
        }
    }
    /* Without a control line the record is left cleared, also of what a
    ** line with a control number of 0 or below put into it. */
    if (ctrlno == 0 && recp) memset(recp, 0, sizeof *recp);
    if (own) close_file(fp);
    return ctrlno;
}

int norva_create_file_signature(const char *path, FILE_CTRLNO *recp)
{
    recp->fctrl_signature = 0;
    /* Without a system block or an error function the report returns, so
    ** a file that has gone since it was seen is no stream to read. */
    FILE *fp = norvasys_chkfopen(path, "rb", "for read", nullptr, nullptr);
    if (!fp) return -1;

    std::vector<char> line(kLineBuf);
    uint32_t sig = 0;
    for (int lineno = 1; read_line(line.data(), fp); lineno++) {
        if (lineno == recp->fctrl_lineno) continue;
        sig ^= cryp_getcrc(line.data(), (int)strlen(line.data()));
    }
    const bool failed = ferror(fp) != 0;
    close_file(fp);
    if (failed) return -1; /* a file read in part has no signature */
    recp->fctrl_signature = sig != 0 ? sig : NORVA_SIGNATURE_ZERO_XOR;
    return 0;
}

int norva_validate_file_signature(const char *path, uint64_t expected)
{
    FILE_CTRLNO rec;
    memset(&rec, 0, sizeof rec);
    norva_file_ctrlno2(path, &rec, nullptr);

    const uint64_t stored = rec.fctrl_signature;
    uint64_t check = stored;
    if (stored == 0) {
        if (expected == 0) return NORVA_SIGNATURE_MISSING;
        check = expected;
    } else if (expected != 0 && expected != stored) {
        return NORVA_SIGNATURE_BAD;
    }
    if (norva_create_file_signature(path, &rec) != 0) return NORVA_SIGNATURE_BAD;
    return rec.fctrl_signature == check ? NORVA_SIGNATURE_GOOD : NORVA_SIGNATURE_BAD;
}
