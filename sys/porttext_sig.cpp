/*
** CRC-32, file control lines and file signatures.
*/
#include "sys/porttext_sig.h"

#include <cstring>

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
