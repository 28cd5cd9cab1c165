/*
** Record scrambler and text codecs. See cryptool.h.
*/
#include "recfile/cryptool.h"

#include <cstring>
#include <utility>

#include "sys/commutil_fatal.h"
#include "sys/commutil_mem.h"
#include "sys/porttext_sig.h"

/* Sixteen distinct lower-case letters and digits; the order is ours and the
** same everywhere, since texts written with it are stored. */
const char CRYP_LSTR_table[17] = "p4k9w2xe7hm0ra5c";

/* ------------------------------------------------------------------ */
/* Scrambler                                                           */
/* ------------------------------------------------------------------ */

void cryp_transf(unsigned char *buf, int64_t n, const unsigned char *table, int64_t position)
{
    // A null buffer or table leaves the data untouched, and so does a count of zero or less, since
    // the loop then never runs.
    if (!buf || !table) return;
    for (int64_t i = 0; i < n; i++) {
        // Only the low eight bits of the position count, so a record can be processed in pieces if
        // each call passes the position where the last one stopped. The unsigned cast makes a
        // negative position wrap: -1 gives 255.
        unsigned p = (unsigned)((uint64_t)(position + i) & 0xFFu);
        unsigned b = buf[i];
        // The position is subtracted before the lookup and added after it, which lets the inverse
        // table undo the step. At position 3, byte 1 looks up entry 254; if that holds 10, 13 is
        // stored. Decoding looks up entry 10, gets 254 and adds 3, which is 1 modulo 256.
        buf[i] = (unsigned char)((table[(b - p) & 0xFFu] + p) & 0xFFu);
    }
}

// D serves first as scratch space for key-dependent swap indexes and becomes the inverse table
// only in the last loop, so E and D must be separate arrays.
void cryp_basev_crc2(uint32_t keyno, unsigned char *E, unsigned char *D, int variant)
{
    (void)variant; /* variant 0 is the only fill */
    for (int i = 0; i < 256; i++) D[i] = (unsigned char)i;
    for (int i = 0; i < 256; i += 4) {
        // The checksum covers all 256 bytes, including the words already replaced, so each word
        // depends on those before it. Changing the step or the order changes the tables.
        uint32_t w = gen_crc32(D, 256) ^ keyno;
        /* least significant byte first, whatever the machine's order */
        D[i] = (unsigned char)(w & 0xFFu);
        D[i + 1] = (unsigned char)((w >> 8) & 0xFFu);
        D[i + 2] = (unsigned char)((w >> 16) & 0xFFu);
        D[i + 3] = (unsigned char)((w >> 24) & 0xFFu);
    }
    for (int i = 0; i < 256; i++) E[i] = (unsigned char)i;
    // D may hold duplicates here, but E stays a permutation because its entries are only swapped.
    for (int i = 0; i < 256; i++) std::swap(E[i], E[D[i]]);
    for (int i = 0; i < 256; i++) D[E[i]] = (unsigned char)i;
}

void cryp_basev_crc(uint32_t keyno, unsigned char *E, unsigned char *D) { cryp_basev_crc2(keyno, E, D, 0); }

void cryp_basev(const char *key, unsigned char *E, unsigned char *D)
{
    if (!key) key = "";
    cryp_basev_crc2(gen_crc32(key, (int)strlen(key)), E, D, 0);
}

int cryp_get_endian(void) { return 1; }

/* ------------------------------------------------------------------ */
/* Digit repacking                                                     */
/* ------------------------------------------------------------------ */

void cryp_byte_conv(int in_bits, int in_n, const unsigned char *in, int out_bits, int out_n, unsigned char *out)
{
    if (!out || out_n <= 0) return;
    // Clearing comes before the width checks, so unusable widths still yield zeros, and the loop
    // below can set bits with OR alone.
    memset(out, 0, (size_t)out_n);
    if (!in || in_bits <= 0 || out_bits <= 0 || in_bits > 8 || out_bits > 8) return;
    int64_t k = 0; /* output bit counter */
    int64_t out_total = (int64_t)out_n * out_bits;
    for (int d = 0; d < in_n; d++) {
        for (int j = 0; j < in_bits; j++) {
            // Input bits beyond the output's room are dropped: two 5-bit digits carry 10 bits, and
            // one output byte takes the first 8.
            if (k >= out_total) return;
            unsigned bit = (in[d] >> j) & 1u;
            out[k / out_bits] = (unsigned char)(out[k / out_bits] | (bit << (k % out_bits)));
            k++;
        }
    }
}

/* ------------------------------------------------------------------ */
/* Text codecs                                                         */
/* ------------------------------------------------------------------ */

namespace {

int digit_value(unsigned char c, const char *alphabet, int alpha_len)
{
    if (alphabet) {
        for (int i = 0; i < alpha_len; i++)
            if ((unsigned char)alphabet[i] == c) return i;
        // An unknown character cannot be told apart from a real zero digit; no error is reported.
        return 0;
    }
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'v') return c - 'a' + 10;
    return 0;
}

char digit_char(unsigned v, const char *alphabet, int alpha_len)
{
    if (alphabet) return (int)v < alpha_len ? alphabet[v] : 'z';
    if (v <= 9) return (char)('0' + v);
    if (v <= 31) return (char)('a' + (v - 10));
    return 'z';
}

} // namespace

unsigned char *cryp_str2data_v2(const char *text, int *lenp, int out_bits, int in_bits, const char *alphabet,
                                int alpha_len)
{
    if (!text) text = "";
    int n = (int)strlen(text);
    // Rounding down discards the padding that encoding adds: one byte is written as two 5-bit
    // digits, and 10 / 8 gives one byte back.
    int count = (out_bits > 0) ? (int)(((int64_t)in_bits * n) / out_bits) : 0;
    if (count < 0) count = 0;
    unsigned char *digits = (unsigned char *)norvasys_sizemalloc_exact((int64_t)n + 1, nullptr, errdie);
    for (int i = 0; i < n; i++) digits[i] = (unsigned char)digit_value((unsigned char)text[i], alphabet, alpha_len);
    unsigned char *out = (unsigned char *)norvasys_sizemalloc_exact((int64_t)count + 2, nullptr, errdie);
    cryp_byte_conv(in_bits, n, digits, out_bits, count, out);
    norvasys_free(digits, (int64_t)n + 1, nullptr, nullptr);
    if (lenp) *lenp = count;
    return out;
}

char *cryp_data2str_v2(const unsigned char *data, int len, int in_bits, int out_bits, const char *alphabet,
                       int alpha_len)
{
    if (len < 0 || !data) len = 0;
    // Rounding up keeps the last bits: byte 255 needs two 5-bit digits, 31 and 7, written "v7"
    // without an alphabet.
    int count = (out_bits > 0) ? (int)(((int64_t)len * in_bits + out_bits - 1) / out_bits) : 0;
    unsigned char *digits = (unsigned char *)norvasys_sizemalloc_exact((int64_t)count + 1, nullptr, errdie);
    cryp_byte_conv(in_bits, len, data, out_bits, count, digits);
    char *text = (char *)norvasys_sizemalloc_exact((int64_t)count + 1, nullptr, errdie);
    for (int i = 0; i < count; i++) text[i] = digit_char(digits[i], alphabet, alpha_len);
    text[count] = '\0';
    norvasys_free(digits, (int64_t)count + 1, nullptr, nullptr);
    return text;
}

// The width arguments are output first here but input first in cryp_data2str_v2, so 8, 5 is right
// in both directions.
unsigned char *cryp_str2data(const char *text, int *lenp) { return cryp_str2data_v2(text, lenp, 8, 5, nullptr, 0); }

char *cryp_data2str(const unsigned char *data, int len) { return cryp_data2str_v2(data, len, 8, 5, nullptr, 0); }

unsigned char *cryp_lstr2data(const char *text, int *lenp)
{
    return cryp_str2data_v2(text, lenp, 8, 4, CRYP_LSTR_table, 16);
}

// The low half of each byte comes first: 0x21 gives digit 1, then digit 2.
char *cryp_data2lstr(const unsigned char *data, int len) { return cryp_data2str_v2(data, len, 8, 4, CRYP_LSTR_table, 16); }
