/*
** Hash tables of strings.
**
** A chained hash table maps key strings to int values; a table built from a
** list of names gives each name its index in that list. The table has 2^n
** buckets (n from 1 to 30); a key's bucket is its norvasys_hash masked to
** the low n bits, and additions go to the head of their chain, so a newer
** entry of an equal key shadows the older one. norvasys_hash fixes the
** order of the entries in the buckets, which later walks over a table rely
** on.
**
** Ownership: the table owns its bucket array and entry records, and the key
** copies when its copy-keys flag is set (set it right after making the
** table, before the first addition). Without it the entries point at the
** caller's strings, which must outlive the table. The key list a table was
** built from is not owned. Every allocation uses the system block given and
** no error function.
*/
#ifndef NORVA_COMMUTIL_HASH_H
#define NORVA_COMMUTIL_HASH_H

#include <cstdint>

#include "sys/commutil_mem.h"

/* One key -> value entry of a bucket chain. */
typedef struct HASH_ENTRY {
    char *hashe_key; /* the table's copy or the caller's string */
    int hashe_val;
    struct HASH_ENTRY *hashe_next; /* next entry of the same bucket */
} HASH_ENTRY;

typedef struct HASH_TABLE {
    int hasht_copy_keys;   /* tested through its low byte: keys are copied and owned */
    int hasht_nbits;       /* 2^hasht_nbits buckets */
    char **hasht_keylist;  /* the list the table was built from (not owned), or NULL */
    int hasht_n_entries;   /* raised by every addition; deletions leave it */
    HASH_ENTRY **hasht_buckets;
} HASH_TABLE;

/* ---- The hash function ---- */

/* Unsigned 64-bit hash of the first len bytes of the key: lookup2 with
** initial value 0, carried out on 64-bit words; keys of 1 to 4 bytes have
** short forms of their own. */
uint64_t norvasys_hash(const char *key, int len);

/* The same over the key's bytes converted to upper case. */
uint64_t norvasys_hash_uppercase(const char *key, int len);

/* ---- Making and filling a table ---- */

/*
** Makes a table of 2^hash_bits empty buckets, stores it at *tablepp before
** filling it, records the list and adds list[0], list[1], ... with values
** 0, 1, ...: the first n when n is not 0, else up to the list's NULL entry.
** A NULL list gives an empty table. Hash bits outside 1 to 32 fail the
** assertion "hash_bits <= 32 && hash_bits > 0", and 31 and 32, which
** would overflow the bucket count, the assertion "hash_bits <= 30": both
** end the process. Returns the table (NULL when memory ran out).
*/
HASH_TABLE *norvasys_make_hash_table(char **list, int n, int hash_bits, NORVASYS *sysp, HASH_TABLE **tablepp);

/* Adds key -> value at the head of its bucket, copying the key when the
** table copies keys. Returns 0, or 1 when memory ran out. */
int norvasys_add_to_hash_table(HASH_TABLE *tablep, const char *key, int value, NORVASYS *sysp);

/* Unlinks the first entry whose key equals the key and releases it (with
** its key copy in a key-copying table); nothing when there is none. */
void norvasys_delete_from_hash_table(HASH_TABLE *tablep, const char *key, NORVASYS *sysp);

/* Releases every entry (and key copy), the buckets and the table, and sets
** *tablepp to NULL. The third argument is not used. */
void Norvasys_free_hash_table(HASH_TABLE **tablepp, NORVASYS *sysp, void *unused);

/* ---- Look-ups ---- */

/* The value of the newest entry equal to the key, or -1. len must be the
** key's length: it selects the bucket. */
int norvasys_hash_lookup(const char *key, int len, const HASH_TABLE *tablep);

/* The value of the newest entry whose key is exactly the first n characters
** of the text, or -1: finds a name inside a longer text without a copy. */
int norvasys_hash_lookup_by_len(const char *key, int n, const HASH_TABLE *tablep);

/* The stored key of the entry found as by norvasys_hash_lookup_by_len, or
** NULL. */
const char *norvasys_hash_lookup_get_string(const char *key, int n, const HASH_TABLE *tablep);

#endif
