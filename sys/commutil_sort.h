/*
** Sorting and tolerance clustering.
**
** The sorts order arrays of item pointers with a caller's comparison
** function; they move the pointers, never the items. The clustering splits
** clusters of sorted items into finer clusters along one numeric key at a
** time, at given bounds or at the smallest tolerance that keeps each cluster
** within a maximum number of groups.
**
** A comparison function may raise (throw the caller's jump). The sorts then
** free what they allocated and leave the array holding every pointer it held
** on entry, each exactly once, before the jump goes on.
**
** Ownership: work arrays given by the caller stay the caller's. The cluster
** starts array belongs to the caller and is replaced by a new block of the
** same system block (the old one is freed).
*/
#ifndef NORVA_COMMUTIL_SORT_H
#define NORVA_COMMUTIL_SORT_H

#include <cstdint>

#include "sys/commutil_mem.h"

/* Comparison of two items: negative when a sorts before b, 0 when equal,
** positive when a sorts after b. */
typedef int (*NORVASYS_SORT_CMPFCN)(void *ctx, const void *a, const void *b);

/* ---- Sorting ---- */

/* Iterative three-way quicksort of n pointers, not stable. work: n + 1
** pointers or NULL (allocated with the system block). */
void norvasys_qwiksort2(int64_t n, void **items, void **work, void *ctx, NORVASYS_SORT_CMPFCN cmpfcn, NORVASYS *sysp);

/* Stable merge sort of items[low..high] (both included). work: at least
** high - low + 1 pointers or NULL. */
void norvasys_mergesort(void **items, void **work, void *ctx, NORVASYS_SORT_CMPFCN cmpfcn, int64_t low, int64_t high,
                        NORVASYS *sysp, NORVASYS_ERRFCN errfcn);

/* Stable insertion sort of items[low..high], at most 16 items. */
void norvasys_insertionsort(void **items, void *ctx, NORVASYS_SORT_CMPFCN cmpfcn, int64_t low, int64_t high);

/* ---- Tolerance clustering ---- */

/* Key types of cluster_key_val. Any other value reads a 32-bit int. */
enum { CLUSTER_KEY_FLOAT = 3, CLUSTER_KEY_DOUBLE = 4, CLUSTER_KEY_TEXT = 5 };

/* Comparison context of cluster_qwiksort_cmpfcn: the key's place and type,
** and the last item b with its key (the pivot of a quicksort pass). */
typedef struct CLUSTER_CMP_CTX {
    int64_t clustercmp_key_offset;
    int clustercmp_key_type;
    const void *clustercmp_last_bp;
    double clustercmp_last_bkey;
} CLUSTER_CMP_CTX;

/* The key at keyp read as its type, as a double. */
double cluster_key_val(const void *keyp, int key_type);

/* Key comparison of two items: 1 a greater, 0 equal, -1 a smaller. Keys
** that are not numbers order as empty values: equal to each other and
** before every number. */
int cluster_qwiksort_cmpfcn(void *ctx, const void *a, const void *b);

/* Groups of m sorted items at tolerance tol: their starts (from 0) go to
** group_starts (m entries); returns their number. */
int64_t cluster_d_to_n(int64_t m, void *const *items, int64_t key_offset, int key_type, int64_t *group_starts,
                       double tol);

/* Splits every cluster of more than one item along one key. cluster_startspp:
** address of an array of n_items + 1 entries (room for one start per item)
** holding n_clusters ascending cluster starts; it is freed with that size
** and replaced by a new array of the same size holding the new starts. max_groupsp, tolp: read for every cluster; on return the
** group count and the tolerance of the last cluster split (tolerance 0 when
** none was). bounds: NULL or an ascending array of at least *max_groupsp
** doubles. precision 0 means 0.01. Returns the new number of clusters. */
int64_t norvasys_cluster_new_dim(void **items, int64_t n_items, int64_t **cluster_startspp, int64_t n_clusters,
                                 int64_t key_offset, int key_type, int *max_groupsp, double *tolp,
                                 const double *bounds, int stable, NORVASYS *sysp, double precision);

#endif
