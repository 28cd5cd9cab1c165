// The record scrambler and the text codecs. Expected tables and bytes come
// from an independent Python model of the scrambler (CRC-32/BZIP2, the
// table fill and the substitution written from their definition).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "recfile/cryptool.h"
#include "sys/commutil_mem.h"
#include "sys/porttext_sig.h"

namespace {

struct Tables {
    unsigned char E[256];
    unsigned char D[256];
};

Tables tables_of(const char *key)
{
    Tables t;
    cryp_basev(key, t.E, t.D);
    return t;
}

TEST(Cryptool, TablesFromKeyMatchReference)
{
    // Python: crc32_bzip2(b"SECRET") == 0x8596a9b7, then the fill variant 0.
    EXPECT_EQ(gen_crc32("SECRET", 6), 0x8596a9b7u);
    Tables t = tables_of("SECRET");
    const unsigned char e16[16] = {70, 15, 35, 51, 44, 163, 65, 244, 67, 60, 104, 49, 45, 89, 105, 182};
    const unsigned char d16[16] = {187, 44, 118, 144, 188, 27, 253, 130, 60, 190, 226, 66, 247, 55, 211, 1};
    EXPECT_EQ(0, memcmp(t.E, e16, 16));
    EXPECT_EQ(0, memcmp(t.D, d16, 16));
    // E is a permutation and D its inverse.
    std::vector<int> seen(256, 0);
    for (int i = 0; i < 256; i++) {
        seen[t.E[i]]++;
        EXPECT_EQ(t.D[t.E[i]], i);
    }
    for (int i = 0; i < 256; i++) EXPECT_EQ(seen[i], 1) << i;
}

TEST(Cryptool, SameKeyNumberSameTablesDifferentKeysDiffer)
{
    Tables a = tables_of("SECRET");
    Tables b;
    cryp_basev_crc(0x8596a9b7u, b.E, b.D);
    EXPECT_EQ(0, memcmp(a.E, b.E, 256));
    EXPECT_EQ(0, memcmp(a.D, b.D, 256));
    Tables c = tables_of("SECRET2");
    EXPECT_NE(0, memcmp(a.E, c.E, 256));
}

TEST(Cryptool, SubstitutionIsBitExactAndRoundTrips)
{
    Tables t = tables_of("SECRET");
    unsigned char buf[] = "Hello, record!";
    const unsigned char expected[14] = {81, 180, 176, 100, 12, 75, 91, 15, 12, 138, 136, 171, 57, 253};
    cryp_transf(buf, 14, t.E, 300);
    EXPECT_EQ(0, memcmp(buf, expected, 14));
    cryp_transf(buf, 14, t.D, 300);
    EXPECT_EQ(std::string((char *)buf, 14), "Hello, record!");

    // Any byte string, any starting position (also past 2^32).
    std::vector<unsigned char> all(600);
    for (size_t i = 0; i < all.size(); i++) all[i] = (unsigned char)(i * 37 + 11);
    for (int64_t pos : {int64_t(0), int64_t(255), int64_t(5000000000LL)}) {
        std::vector<unsigned char> w = all;
        cryp_transf(w.data(), (int64_t)w.size(), t.E, pos);
        EXPECT_NE(w, all);
        cryp_transf(w.data(), (int64_t)w.size(), t.D, pos);
        EXPECT_EQ(w, all) << pos;
    }
}

TEST(Cryptool, FiveBitTexts)
{
    const unsigned char bytes[5] = {0x01, 0x02, 0x03, 0xFE, 0xFF};
    char *text = cryp_data2str(bytes, 5);
    EXPECT_STREQ(text, "1g060vvv"); // Python model of the repacking
    int n = -1;
    unsigned char *back = cryp_str2data(text, &n);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(0, memcmp(back, bytes, 5));
    EXPECT_EQ(back[5], 0); // the two spare bytes
    EXPECT_EQ(back[6], 0);
    norvasys_free(back, n + 2, nullptr, nullptr);
    norvasys_free(text, (int64_t)strlen(text) + 1, nullptr, nullptr);

    const unsigned char ab[2] = {'A', 'B'};
    text = cryp_data2str(ab, 2);
    EXPECT_STREQ(text, "1ig0"); // 16 bits need 4 digits
    norvasys_free(text, 5, nullptr, nullptr);

    // Characters outside "0".."9" and "a".."v" count as 0: "1g0Z0vvv" is
    // "1g000vvv", which the Python model repacks to 01 02 00 FE FF.
    back = cryp_str2data("1g0Z0vvv", &n);
    const unsigned char want[5] = {0x01, 0x02, 0x00, 0xFE, 0xFF};
    ASSERT_EQ(n, 5);
    EXPECT_EQ(0, memcmp(back, want, 5));
    norvasys_free(back, n + 2, nullptr, nullptr);
}

TEST(Cryptool, FourBitTextsInOwnAlphabet)
{
    EXPECT_EQ(strlen(CRYP_LSTR_table), 16u);
    for (int i = 0; i < 16; i++)
        for (int j = i + 1; j < 16; j++) EXPECT_NE(CRYP_LSTR_table[i], CRYP_LSTR_table[j]);
    const unsigned char bytes[3] = {0x00, 0x5A, 0xFF};
    char *text = cryp_data2lstr(bytes, 3);
    ASSERT_EQ(strlen(text), 6u);
    // Low nibble first: 0,0 then A,5 then F,F.
    EXPECT_EQ(text[0], CRYP_LSTR_table[0]);
    EXPECT_EQ(text[2], CRYP_LSTR_table[0xA]);
    EXPECT_EQ(text[3], CRYP_LSTR_table[0x5]);
    EXPECT_EQ(text[5], CRYP_LSTR_table[0xF]);
    int n = 0;
    unsigned char *back = cryp_lstr2data(text, &n);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(0, memcmp(back, bytes, 3));
    norvasys_free(back, n + 2, nullptr, nullptr);
    norvasys_free(text, 7, nullptr, nullptr);
}

TEST(Cryptool, ByteConvStopsWhenOutputRunsOut)
{
    const unsigned char in[2] = {0xFF, 0xFF};
    unsigned char out[3] = {9, 9, 9};
    cryp_byte_conv(8, 2, in, 5, 2, out); // only 10 of the 16 bits fit
    EXPECT_EQ(out[0], 31);
    EXPECT_EQ(out[1], 31);
    EXPECT_EQ(out[2], 9);
    EXPECT_EQ(cryp_get_endian(), 1);
}

} // namespace
