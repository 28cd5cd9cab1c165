/*
** Issuers' lists of deals and series: the "DEALS.LST" file of an issuer
** ties each series name to the deal it belongs to. The list is read once
** into a cache record that the caller keeps and releases.
**
** Ownership: the texts of the lists are owned copies; get_deal_list fills
** the caller's slot arrays, and the series cache owns its two arrays and
** their texts until pool_free_deal_series releases them.
*/
#ifndef POOLDATA_POOL_DEALS_H
#define POOLDATA_POOL_DEALS_H

#include <cstddef>

struct MPL;

/* Entries a list may hold; a file that fills the last one is refused. */
enum { MAX_DEALS_TO_SERIES = 1200 };

/* The series cache of a caller; zeroed before first use. */
typedef struct DEAL_SERIES_CACHE {
    int dlst_n;            /* entries read */
    char **dlst_deals;     /* MAX_DEALS_TO_SERIES slots: deal names (first words), none before the read */
    char **dlst_series;    /* series names (second words) */
} DEAL_SERIES_CACHE;

/* Reads the issuer's list of the connection's month into the two slot
** arrays (MAX_DEALS_TO_SERIES each) and sets the count: 0, or 1 after a
** message (nothing is left in the slots then). */
int get_deal_list(const char *issuer, struct MPL *mplp, int *np, char **deals, char **series);
/* The index of the entry that is the longest prefix of the name (leading
** blanks and control characters of the name skipped), or -1. */
int find_cross_ref(const char *name, int n, char *const *list);
/* The deal of a series into deal (cap bytes): 0 answered (empty when no
** series matches), 1 the list cannot be read, 2 the deal name does not fit
** the buffer (deal empty, after a message). The cache is filled on first
** use and then kept. */
int get_deal_from_series(struct MPL *mplp, DEAL_SERIES_CACHE *cachep, const char *issuer, const char *series,
                         char *deal, size_t cap);
/* Releases the cache's texts and arrays and zeroes it. */
void pool_free_deal_series(DEAL_SERIES_CACHE *cachep);

#endif
