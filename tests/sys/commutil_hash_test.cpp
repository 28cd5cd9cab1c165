// The string hash tables: the hash function's published values, look-ups,
// shadowing and deletion, the order of entries within buckets, key copies,
// and the rejection of hash-bit counts that overflow the bucket count.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sys/commutil_hash.h"

namespace {

TEST(NorvasysHash, KnownValues)
{
    // Short keys by their own forms; longer ones by 64-bit lookup2 with
    // initial value 0 (checked against an independent Python rendering).
    struct Row {
        const char *key;
        uint64_t want;
    } rows[] = {
        {"", 0},
        {"A", 65},
        {"AB", 65 + 2 * 66},
        {"ABC", 65 + 8 * 66 + 64 * 67},
        {"ABCD", 11441},
        {"ABCDE", 0x71EBD6C0A77E88CDull},
        {"ABCDEFGHIJK", 0xC9983BCBA4507FC7ull},
        {"ABCDEFGHIJKLMNOP", 0xF155705A256FC42Cull},
        {"PREPAY_RATE", 0xCA96BED69F7D538Full},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.key);
        EXPECT_EQ(norvasys_hash(r.key, (int)strlen(r.key)), r.want);
    }
    // Only the first len bytes count; high bytes are read unsigned.
    EXPECT_EQ(norvasys_hash("ABCDEFGH", 5), 0x71EBD6C0A77E88CDull);
    EXPECT_EQ(norvasys_hash("\xff", 1), 255u);
    EXPECT_EQ(norvasys_hash_uppercase("abcde", 5), 0x71EBD6C0A77E88CDull);
    EXPECT_EQ(norvasys_hash_uppercase("ab", 2), 197u);
}

TEST(HashTable, BuiltFromListGivesIndexes)
{
    char a[] = "ALPHA", b[] = "BETA", g[] = "GAMMA";
    char *list[] = {a, b, g, nullptr};
    HASH_TABLE *t = nullptr;
    ASSERT_EQ(norvasys_make_hash_table(list, 0, 16, nullptr, &t), t);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->hasht_n_entries, 3);
    EXPECT_EQ(norvasys_hash_lookup("ALPHA", 5, t), 0);
    EXPECT_EQ(norvasys_hash_lookup("BETA", 4, t), 1);
    EXPECT_EQ(norvasys_hash_lookup("GAMMA", 5, t), 2);
    EXPECT_EQ(norvasys_hash_lookup("alpha", 5, t), -1);
    EXPECT_EQ(norvasys_hash_lookup("DELTA", 5, t), -1);
    // The 16-bit bucket of a 16-byte key is the hash's low 16 bits.
    norvasys_add_to_hash_table(t, "ABCDEFGHIJKLMNOP", 7, nullptr);
    ASSERT_NE(t->hasht_buckets[0xC42C], nullptr);
    EXPECT_STREQ(t->hasht_buckets[0xC42C]->hashe_key, "ABCDEFGHIJKLMNOP");
    Norvasys_free_hash_table(&t, nullptr, nullptr);
    EXPECT_EQ(t, nullptr);
    Norvasys_free_hash_table(&t, nullptr, nullptr); // NULL table: only the pointer
    // The first n names only.
    ASSERT_NE(norvasys_make_hash_table(list, 2, 4, nullptr, &t), nullptr);
    EXPECT_EQ(norvasys_hash_lookup("GAMMA", 5, t), -1);
    Norvasys_free_hash_table(&t, nullptr, nullptr);
}

TEST(HashTable, ShadowingDeletionAndLookupByLength)
{
    HASH_TABLE *t = norvasys_make_hash_table(nullptr, 0, 8, nullptr, nullptr);
    ASSERT_NE(t, nullptr);
    t->hasht_copy_keys = 1;
    norvasys_add_to_hash_table(t, "PREPAY", 1, nullptr);
    norvasys_add_to_hash_table(t, "PREPAY_RATE", 2, nullptr);
    norvasys_add_to_hash_table(t, "PREPAY", 9, nullptr);
    EXPECT_EQ(norvasys_hash_lookup("PREPAY", 6, t), 9);
    norvasys_delete_from_hash_table(t, "PREPAY", nullptr);
    EXPECT_EQ(norvasys_hash_lookup("PREPAY", 6, t), 1);
    EXPECT_EQ(t->hasht_n_entries, 3); // deletions leave the count
    norvasys_delete_from_hash_table(t, "NOTHERE", nullptr);

    EXPECT_EQ(norvasys_hash_lookup_by_len("PREPAY_RATE", 6, t), 1);
    EXPECT_EQ(norvasys_hash_lookup_by_len("PREPAY_RATE", 11, t), 2);
    EXPECT_EQ(norvasys_hash_lookup_by_len("PREPAY_RATE", 5, t), -1);
    EXPECT_STREQ(norvasys_hash_lookup_get_string("PREPAY_RATE", 6, t), "PREPAY");
    EXPECT_EQ(norvasys_hash_lookup_get_string("PREPAYX", 7, t), nullptr);
    // Freeing releases the key copies (the leak checker of the sanitizer
    // build sees any left behind).
    Norvasys_free_hash_table(&t, nullptr, nullptr);
}

TEST(HashTable, LookupByLengthNeedsAKeyOfThatLength)
{
    // Two buckets. AB (65 + 2 x 66 = 197) and the three bytes A, B, NUL
    // (65 + 8 x 66 + 64 x 0 = 593) both fall in bucket 1; the copied key AB
    // is a block of 3 bytes, so a comparison that looked at its 4th byte
    // would read past it (the sanitizer build reports that).
    HASH_TABLE *t = norvasys_make_hash_table(nullptr, 0, 1, nullptr, nullptr);
    ASSERT_NE(t, nullptr);
    t->hasht_copy_keys = 1;
    norvasys_add_to_hash_table(t, "AB", 5, nullptr);
    const char text[] = {'A', 'B', '\0', 'X'};
    EXPECT_EQ(norvasys_hash_lookup_by_len(text, 3, t), -1);
    EXPECT_EQ(norvasys_hash_lookup_get_string(text, 3, t), nullptr);
    EXPECT_EQ(norvasys_hash_lookup_by_len(text, 2, t), 5);
    Norvasys_free_hash_table(&t, nullptr, nullptr);
}

TEST(HashTable, KeysNotCopiedStayTheCallers)
{
    std::string key = "ALPHA";
    HASH_TABLE *t = norvasys_make_hash_table(nullptr, 0, 4, nullptr, nullptr);
    norvasys_add_to_hash_table(t, key.c_str(), 3, nullptr);
    EXPECT_EQ(t->hasht_buckets[0xB]->hashe_key, key.c_str()); // ALPHA: hash ...915B
    Norvasys_free_hash_table(&t, nullptr, nullptr);
    EXPECT_EQ(key, "ALPHA");
}

TEST(HashTable, BucketChainOrder)
{
    // Four buckets. Bucket of each key (hash & 3, from an independent Python
    // rendering of the hash): A AB ABC ABCD ABCDE -> 1; BETA -> 2;
    // ALPHA GAMMA DELTA PREPAY PREPAY_RATE -> 3. Additions go to the head.
    const char *names[] = {"A", "AB", "ABC", "ABCD", "ABCDE", "ALPHA", "BETA",
                           "GAMMA", "DELTA", "PREPAY", "PREPAY_RATE", nullptr};
    HASH_TABLE *t = norvasys_make_hash_table((char **)names, 0, 2, nullptr, nullptr);
    ASSERT_NE(t, nullptr);
    std::vector<std::vector<std::string>> want = {
        {},
        {"ABCDE", "ABCD", "ABC", "AB", "A"},
        {"BETA"},
        {"PREPAY_RATE", "PREPAY", "DELTA", "GAMMA", "ALPHA"},
    };
    for (int b = 0; b < 4; b++) {
        std::vector<std::string> got;
        for (HASH_ENTRY *e = t->hasht_buckets[b]; e; e = e->hashe_next) got.push_back(e->hashe_key);
        EXPECT_EQ(got, want[b]) << "bucket " << b;
    }
    Norvasys_free_hash_table(&t, nullptr, nullptr);
}

TEST(HashTableDeathTest, HashBitsThatOverflowTheBucketCountAreRejected)
{
    HASH_TABLE *t = nullptr;
    // Outside 1 to 32: the range assertion with its own text.
    EXPECT_DEATH(norvasys_make_hash_table(nullptr, 0, 0, nullptr, &t), "`hash_bits <= 32 && hash_bits > 0'");
    EXPECT_DEATH(norvasys_make_hash_table(nullptr, 0, 33, nullptr, &t), "`hash_bits <= 32 && hash_bits > 0'");
    // 31 and 32 bits pass the range but would overflow a 32-bit signed
    // bucket count.
    EXPECT_DEATH(norvasys_make_hash_table(nullptr, 0, 31, nullptr, &t), "`hash_bits <= 30'");
    EXPECT_DEATH(norvasys_make_hash_table(nullptr, 0, 32, nullptr, &t), "`hash_bits <= 30'");
    HASH_TABLE bad{};
    bad.hasht_nbits = 0;
    EXPECT_DEATH(norvasys_add_to_hash_table(&bad, "A", 1, nullptr),
                 "`hash_tablep->hasht_nbits <= 32 && hash_tablep->hasht_nbits > 0'");
    bad.hasht_nbits = 31;
    EXPECT_DEATH(norvasys_add_to_hash_table(&bad, "A", 1, nullptr), "`hash_tablep->hasht_nbits <= 30'");
}

} // namespace
