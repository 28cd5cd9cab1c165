/*
** Hash tables of strings and their hash function.
*/
#include "sys/commutil_hash.h"
#include "sys/commutil_fatal.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

/*
** The largest number of hash bits that works: the bucket count 2^n is held
** in a 32-bit signed int, so 31 and 32, which the range check of the hash
** bits lets through, would overflow it. They are refused by a check of
** their own after the range check.
*/
constexpr int kMaxHashBits = 30;

/* A table whose hash-bit count cannot work is a programming error of its
** owner: the process ends, like a failed assertion. */
[[noreturn]] void hash_assert_fail(const char *expr)
{
    char msg[256];
    snprintf(msg, sizeof msg, "commutil_hash: Assertion `%s' failed.", expr);
    fprintf(stderr, "%s\n", msg);
    fflush(stderr);
    errdie(msg); /* the no-deal fatal path: the host's hook, then the end */
}

/* Byte readers of the hash: plain and upper-cased. */
struct PlainByte {
    uint64_t operator()(const char *k, int i) const { return (unsigned char)k[i]; }
};
struct UpperByte {
    uint64_t operator()(const char *k, int i) const { return (unsigned char)toupper((unsigned char)k[i]); }
};

inline void mix(uint64_t &a, uint64_t &b, uint64_t &c)
{
    a -= b; a -= c; a ^= c >> 13;
    b -= c; b -= a; b ^= a << 8;
    c -= a; c -= b; c ^= b >> 13;
    a -= b; a -= c; a ^= c >> 12;
    b -= c; b -= a; b ^= a << 16;
    c -= a; c -= b; c ^= b >> 5;
    a -= b; a -= c; a ^= c >> 3;
    b -= c; b -= a; b ^= a << 10;
    c -= a; c -= b; c ^= b >> 15;
}

template <class Byte>
uint64_t hash_bytes(const char *k, int len, Byte byte)
{
    switch (len) {
    case 1: return byte(k, 0);
    case 2: return byte(k, 0) + 2 * byte(k, 1);
    case 3: return byte(k, 0) + 8 * byte(k, 1) + 64 * byte(k, 2);
    case 4: return byte(k, 0) + 8 * byte(k, 1) + 32 * byte(k, 2) + 128 * byte(k, 3);
    default: break;
    }
    if (len <= 0) return 0;

    uint64_t a = 0x9E3779B9u, b = 0x9E3779B9u, c = 0;
    int i = 0, rest = len;
    auto word = [&](int at) {
        return byte(k, at) + (byte(k, at + 1) << 8) + (byte(k, at + 2) << 16) + (byte(k, at + 3) << 24);
    };
    while (rest >= 12) {
        a += word(i);
        b += word(i + 4);
        c += word(i + 8);
        mix(a, b, c);
        i += 12;
        rest -= 12;
    }
    c += (uint64_t)len;
    switch (rest) { /* every case falls through */
    case 11: c += byte(k, i + 10) << 24; [[fallthrough]];
    case 10: c += byte(k, i + 9) << 16; [[fallthrough]];
    case 9: c += byte(k, i + 8) << 8; [[fallthrough]];
    case 8: b += byte(k, i + 7) << 24; [[fallthrough]];
    case 7: b += byte(k, i + 6) << 16; [[fallthrough]];
    case 6: b += byte(k, i + 5) << 8; [[fallthrough]];
    case 5: b += byte(k, i + 4); [[fallthrough]];
    case 4: a += byte(k, i + 3) << 24; [[fallthrough]];
    case 3: a += byte(k, i + 2) << 16; [[fallthrough]];
    case 2: a += byte(k, i + 1) << 8; [[fallthrough]];
    case 1: a += byte(k, i); [[fallthrough]];
    default: break;
    }
    mix(a, b, c);
    return c;
}

inline uint64_t bucket_mask(const HASH_TABLE *tablep) { return ((uint64_t)1 << tablep->hasht_nbits) - 1; }

inline HASH_ENTRY **bucket_of(const HASH_TABLE *tablep, const char *key, int len)
{
    return &tablep->hasht_buckets[norvasys_hash(key, len) & bucket_mask(tablep)];
}

/* Whether the entry's key is of length n and equal to the first n
** characters of key byte for byte. The entry's key is read up to its
** terminator at most, so a shorter key is never read past it; the keys
** looked up are short words, compared in place. */
bool key_is(const char *entry_key, const char *key, int n)
{
    for (int i = 0; i < n; i++)
        if (entry_key[i] == '\0' || entry_key[i] != key[i]) return false;
    return entry_key[n] == '\0';
}

/* The newest entry whose key is exactly the first n characters of key. */
const HASH_ENTRY *find_by_len(const char *key, int n, const HASH_TABLE *tablep)
{
    if (!tablep || !key || n < 0) return nullptr;
    for (const HASH_ENTRY *ep = *bucket_of(tablep, key, n); ep; ep = ep->hashe_next)
        if (key_is(ep->hashe_key, key, n)) return ep;
    return nullptr;
}

void free_entry(HASH_TABLE *tablep, HASH_ENTRY *ep, NORVASYS *sysp)
{
    if (tablep->hasht_copy_keys & 0xFF)
        norvasys_free(ep->hashe_key, (int64_t)strlen(ep->hashe_key) + 1, sysp, nullptr);
    norvasys_free(ep, (int64_t)sizeof(HASH_ENTRY), sysp, nullptr);
}

} // namespace

/* ------------------------------------------------------------------ */
/* The hash function                                                   */
/* ------------------------------------------------------------------ */

uint64_t norvasys_hash(const char *key, int len) { return hash_bytes(key, len, PlainByte{}); }

uint64_t norvasys_hash_uppercase(const char *key, int len) { return hash_bytes(key, len, UpperByte{}); }

/* ------------------------------------------------------------------ */
/* Making, filling and freeing                                         */
/* ------------------------------------------------------------------ */

HASH_TABLE *norvasys_make_hash_table(char **list, int n, int hash_bits, NORVASYS *sysp, HASH_TABLE **tablepp)
{
    if (!(hash_bits <= 32 && hash_bits > 0)) hash_assert_fail("hash_bits <= 32 && hash_bits > 0");
    if (hash_bits > kMaxHashBits) hash_assert_fail("hash_bits <= 30");
    HASH_TABLE *tablep = (HASH_TABLE *)norvasys_sizemalloc_exact((int64_t)sizeof(HASH_TABLE), sysp, nullptr);
    if (tablepp) *tablepp = tablep;
    if (!tablep) return nullptr;
    tablep->hasht_nbits = hash_bits;
    /* The record goes back when its buckets cannot be had, also when the
    ** memory context's error function raises for them. */
    struct Pending {
        HASH_TABLE *tablep;
        HASH_TABLE **tablepp;
        NORVASYS *sysp;
        ~Pending()
        {
            if (!tablep) return;
            Norvasys_free_hash_table(&tablep, sysp, nullptr);
            if (tablepp) *tablepp = nullptr;
        }
    } pending{tablep, tablepp, sysp};
    tablep->hasht_buckets = (HASH_ENTRY **)norvasys_sizemalloc_exact(
        ((int64_t)1 << hash_bits) * (int64_t)sizeof(HASH_ENTRY *), sysp, nullptr);
    if (!tablep->hasht_buckets) return nullptr;
    pending.tablep = nullptr;
    tablep->hasht_keylist = list;
    if (list) {
        for (int i = 0; n != 0 ? i < n : list[i] != nullptr; i++)
            if (norvasys_add_to_hash_table(tablep, list[i], i, sysp) != 0) break;
    }
    return tablep;
}

int norvasys_add_to_hash_table(HASH_TABLE *tablep, const char *key, int value, NORVASYS *sysp)
{
    if (!tablep || !key) return 1;
    if (!(tablep->hasht_nbits <= 32 && tablep->hasht_nbits > 0))
        hash_assert_fail("hash_tablep->hasht_nbits <= 32 && hash_tablep->hasht_nbits > 0");
    if (tablep->hasht_nbits > kMaxHashBits) hash_assert_fail("hash_tablep->hasht_nbits <= 30");
    HASH_ENTRY *ep = (HASH_ENTRY *)norvasys_sizemalloc_exact((int64_t)sizeof(HASH_ENTRY), sysp, nullptr);
    if (!ep) return 1;
    if (tablep->hasht_copy_keys & 0xFF) {
        ep->hashe_key = norvasys_cpymalloc(key, sysp, nullptr);
        if (!ep->hashe_key) {
            norvasys_free(ep, (int64_t)sizeof(HASH_ENTRY), sysp, nullptr);
            return 1;
        }
    } else {
        ep->hashe_key = (char *)key;
    }
    ep->hashe_val = value;
    HASH_ENTRY **headp = bucket_of(tablep, key, (int)strlen(key));
    ep->hashe_next = *headp;
    *headp = ep;
    tablep->hasht_n_entries++;
    return 0;
}

void norvasys_delete_from_hash_table(HASH_TABLE *tablep, const char *key, NORVASYS *sysp)
{
    if (!tablep || !key) return;
    for (HASH_ENTRY **linkp = bucket_of(tablep, key, (int)strlen(key)); *linkp; linkp = &(*linkp)->hashe_next) {
        HASH_ENTRY *ep = *linkp;
        if (strcmp(ep->hashe_key, key) != 0) continue;
        *linkp = ep->hashe_next;
        free_entry(tablep, ep, sysp);
        return;
    }
}

void Norvasys_free_hash_table(HASH_TABLE **tablepp, NORVASYS *sysp, void *unused)
{
    (void)unused;
    HASH_TABLE *tablep = *tablepp;
    *tablepp = nullptr;
    if (!tablep) return;
    if (tablep->hasht_buckets) {
        const int64_t nb = (int64_t)1 << tablep->hasht_nbits;
        for (int64_t b = 0; b < nb; b++) {
            HASH_ENTRY *ep = tablep->hasht_buckets[b];
            while (ep) {
                HASH_ENTRY *next = ep->hashe_next;
                free_entry(tablep, ep, sysp);
                ep = next;
            }
        }
        norvasys_free(tablep->hasht_buckets, nb * (int64_t)sizeof(HASH_ENTRY *), sysp, nullptr);
    }
    norvasys_free(tablep, (int64_t)sizeof(HASH_TABLE), sysp, nullptr);
}

/* ------------------------------------------------------------------ */
/* Look-ups                                                            */
/* ------------------------------------------------------------------ */

int norvasys_hash_lookup(const char *key, int len, const HASH_TABLE *tablep)
{
    if (!tablep || !key) return -1;
    for (const HASH_ENTRY *ep = *bucket_of(tablep, key, len); ep; ep = ep->hashe_next)
        if (strcmp(ep->hashe_key, key) == 0) return ep->hashe_val;
    return -1;
}

int norvasys_hash_lookup_by_len(const char *key, int n, const HASH_TABLE *tablep)
{
    const HASH_ENTRY *ep = find_by_len(key, n, tablep);
    return ep ? ep->hashe_val : -1;
}

const char *norvasys_hash_lookup_get_string(const char *key, int n, const HASH_TABLE *tablep)
{
    const HASH_ENTRY *ep = find_by_len(key, n, tablep);
    return ep ? ep->hashe_key : nullptr;
}
