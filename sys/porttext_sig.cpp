/*
** CRC-32, file control lines and file signatures.
*/
#include "sys/porttext_sig.h"

#include <cstring>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "sys/porttext_path.h"
#include "sys/sys_internal.h"

/* ------------------------------------------------------------------ */
/* CRC-32                                                              */
/* ------------------------------------------------------------------ */

namespace {

constexpr uint32_t kCrcPoly = 0x04C11DB7u;
constexpr uint32_t kCrcStart = 0xFFFFFFFFu;

inline uint32_t crc_step(uint32_t crc, unsigned char byte, const uint32_t *table)
{
    return (crc << 8) ^ table[(byte ^ (crc >> 24)) & 0xFFu];
}

/* Slice-by-8 tables: slice[k][b] is the register contribution of byte b
** followed by k zero bytes, so eight bytes cost eight independent loads
** instead of a chain of eight dependent ones. */
struct CrcSlices {
    uint32_t slice[8][256];
};

const CrcSlices &shared_crc_slices()
{
    static const CrcSlices slices = [] {
        CrcSlices s;
        init_crc32(s.slice[0]);
        for (int k = 1; k < 8; k++)
            for (int b = 0; b < 256; b++) {
                uint32_t prev = s.slice[k - 1][b];
                s.slice[k][b] = (prev << 8) ^ s.slice[0][prev >> 24];
            }
        return s;
    }();
    return slices;
}

inline uint32_t load_be32(const unsigned char *p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
}

/* x^k mod P in the register's bit order, for the folding constants. */
constexpr uint32_t xpow_mod(int k)
{
    uint32_t v = 1;
    for (int i = 0; i < k; i++) v = (v & 0x80000000u) ? (v << 1) ^ kCrcPoly : v << 1;
    return v;
}

#if defined(__x86_64__) && defined(__GNUC__)
/* Carry-less-multiply folding. A 128-bit accumulator holds 16 pending
** message bytes as a polynomial (first byte highest); moving it past the
** next n bits multiplies it by x^n, which stays congruent mod P when its
** high half is multiplied by x^(n+64) mod P and its low half by x^n mod P.
** Four accumulators run side by side over 64-byte strides; at the end the
** last accumulator is written back as 16 bytes and finished by the table
** form, so the result is exactly the table form's. */
#define CRC_CLMUL_TARGET __attribute__((target("pclmul,ssse3")))

CRC_CLMUL_TARGET inline __m128i byte_swapped(__m128i v)
{
    return _mm_shuffle_epi8(v, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

/* 16 message bytes, the first one in the highest byte. */
CRC_CLMUL_TARGET inline __m128i load(const unsigned char *q)
{
    return byte_swapped(_mm_loadu_si128((const __m128i *)q));
}

/* a moved past the stride whose constants k holds, plus the next block. */
CRC_CLMUL_TARGET inline __m128i fold(__m128i a, __m128i k, __m128i next)
{
    __m128i hi = _mm_clmulepi64_si128(a, k, 0x11);
    __m128i lo = _mm_clmulepi64_si128(a, k, 0x00);
    return _mm_xor_si128(_mm_xor_si128(hi, lo), next);
}

CRC_CLMUL_TARGET uint32_t crc_clmul(uint32_t crc, const unsigned char *p, size_t n)
{
    static constexpr uint32_t k576 = xpow_mod(512 + 64), k512c = xpow_mod(512);
    static constexpr uint32_t k192 = xpow_mod(128 + 64), k128c = xpow_mod(128);
    const __m128i k512 = _mm_set_epi64x((long long)k576, (long long)k512c);
    const __m128i k128 = _mm_set_epi64x((long long)k192, (long long)k128c);
    /* The start value enters as the first four message bytes XORed with it. */
    __m128i a0 = _mm_xor_si128(load(p), _mm_set_epi32((int)crc, 0, 0, 0));
    __m128i a1 = load(p + 16), a2 = load(p + 32), a3 = load(p + 48);
    p += 64;
    n -= 64;
    while (n >= 64) {
        a0 = fold(a0, k512, load(p));
        a1 = fold(a1, k512, load(p + 16));
        a2 = fold(a2, k512, load(p + 32));
        a3 = fold(a3, k512, load(p + 48));
        p += 64;
        n -= 64;
    }
    __m128i a = fold(fold(fold(a0, k128, a1), k128, a2), k128, a3);
    while (n >= 16) {
        a = fold(a, k128, load(p));
        p += 16;
        n -= 16;
    }
    alignas(16) unsigned char pending[16];
    _mm_store_si128((__m128i *)pending, byte_swapped(a));
    uint32_t r = norvasys_crc32_slice8(0, pending, sizeof pending);
    return norvasys_crc32_slice8(r, p, n);
}
#endif

} // namespace

uint32_t norvasys_crc32_slice8(uint32_t crc, const unsigned char *p, size_t n)
{
    const CrcSlices &s = shared_crc_slices();
    while (n >= 8) {
        uint32_t w = crc ^ load_be32(p);
        crc = s.slice[7][w >> 24] ^ s.slice[6][(w >> 16) & 0xFFu] ^ s.slice[5][(w >> 8) & 0xFFu] ^
              s.slice[4][w & 0xFFu] ^ s.slice[3][p[4]] ^ s.slice[2][p[5]] ^ s.slice[1][p[6]] ^ s.slice[0][p[7]];
        p += 8;
        n -= 8;
    }
    while (n--) crc = crc_step(crc, *p++, s.slice[0]);
    return crc;
}

bool norvasys_crc32_has_clmul()
{
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
    return has;
#else
    return false;
#endif
}

uint32_t norvasys_crc32_clmul(uint32_t crc, const unsigned char *p, size_t n)
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (n >= 128 && norvasys_crc32_has_clmul()) return crc_clmul(crc, p, n);
#endif
    return norvasys_crc32_slice8(crc, p, n);
}

uint32_t init_crc32(uint32_t *table)
{
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i << 24;
        for (int bit = 0; bit < 8; bit++) c = (c & 0x80000000u) ? (c << 1) ^ kCrcPoly : c << 1;
        table[i] = c;
    }
    return kCrcStart;
}

/* The table form, one dependent load per byte: it runs over whatever table
** the caller filled, and it is the reference the fast forms are tested
** against. */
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
    if (length <= 0) return ~kCrcStart;
    return ~norvasys_crc32_clmul(kCrcStart, (const unsigned char *)buf, (size_t)length);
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
    uint32_t crc = kCrcStart;
    unsigned char buf[16384];
    size_t n;
    while ((n = norvasys_io()->io_fread(buf, 1, sizeof buf, fp)) > 0) crc = norvasys_crc32_clmul(crc, buf, n);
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
