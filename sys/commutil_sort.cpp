/*
** Sorting and tolerance clustering: the node-chain quicksort, the stable
** merge sort with its insertion sort, and the clustering along one key.
*/
#include "sys/commutil_sort.h"
#include "sys/commutil_fatal.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

/* The sorts' internal checks stay on in every build: an inconsistent
** comparison function would otherwise loop for ever. */
[[noreturn]] void sort_assert_fail(const char *expr, const char *file, int line, const char *func)
{
    char msg[512];
    snprintf(msg, sizeof msg, "%s:%d: %s: Assertion `%s' failed.", file, line, func, expr);
    fprintf(stderr, "%s\n", msg);
    fflush(stderr);
    errdie(msg); /* the no-deal fatal path: the host's hook, then the end */
}

#define SORT_ASSERT(e) ((e) ? (void)0 : sort_assert_fail(#e, __FILE__, __LINE__, __func__))

/* A block of the system allocator, freed when the guard goes. */
class SysBlock {
public:
    SysBlock(int64_t size, NORVASYS *sysp) : size_(size), sysp_(sysp)
    {
        if (size > 0) p_ = norvasys_sizemalloc_exact(size, sysp, nullptr);
    }
    ~SysBlock()
    {
        if (p_) norvasys_free(p_, size_, sysp_, nullptr);
    }
    SysBlock(const SysBlock &) = delete;
    SysBlock &operator=(const SysBlock &) = delete;
    void *get() const { return p_; }

private:
    void *p_ = nullptr;
    int64_t size_;
    NORVASYS *sysp_;
};

/* One pending segment of the quicksort. */
struct QsNode {
    int64_t count;
    void **first;
    QsNode *deeper;
    QsNode *shallower;
};

class QsChain {
public:
    explicit QsChain(NORVASYS *sysp) : sysp_(sysp) {}
    ~QsChain()
    {
        while (head_) {
            QsNode *next = head_->deeper;
            norvasys_free(head_, sizeof(QsNode), sysp_, nullptr);
            head_ = next;
        }
    }
    QsChain(const QsChain &) = delete;
    QsChain &operator=(const QsChain &) = delete;

    QsNode *make(QsNode *shallower)
    {
        QsNode *np = (QsNode *)norvasys_sizemalloc_exact(sizeof(QsNode), sysp_, nullptr);
        if (!np) return nullptr;
        np->shallower = shallower;
        if (shallower)
            shallower->deeper = np;
        else
            head_ = np;
        return np;
    }

private:
    QsNode *head_ = nullptr;
    NORVASYS *sysp_;
};

/*
** Three-way partition of base[0..m-1] around the pivot base[m/2]. Less
** pointers are written up from the start, greater ones down from the end,
** equal ones collected in work and put back into the middle in reverse
** order. Returns the sizes of the less and greater parts.
**
** When the comparison raises, the pointers in flight are put back so that
** the segment again holds each of its pointers exactly once.
*/
void qs_partition(void **base, int64_t m, void **work, void *ctx, NORVASYS_SORT_CMPFCN cmpfcn, int64_t *nlessp,
                  int64_t *ngreaterp)
{
    void *pivot = base[m / 2];
    int64_t lw = 0;  /* next less write position */
    int64_t gw = m;  /* last greater write position */
    int64_t ne = 0;  /* equal pointers in work */
    int64_t i = 0;   /* left cursor */
    int64_t r = m;   /* right bound */
    int64_t unread_lo = 0, unread_hi = m - 1; /* pointers still in place */
    try {
        for (;;) {
            /* Left scan: stop at the first greater pointer. */
            unread_lo = i;
            unread_hi = r - 1;
            while (i < r) {
                int c = cmpfcn(ctx, base[i], pivot);
                if (c > 0) break;
                if (c == 0)
                    work[ne++] = base[i];
                else
                    base[lw++] = base[i];
                unread_lo = ++i;
            }
            if (i >= r) break;
            /* Right scan, down to just above the greater pointer found. */
            int64_t j = r - 1;
            unread_hi = j;
            while (j > i) {
                int c = cmpfcn(ctx, base[j], pivot);
                if (c < 0) break;
                void *p = base[j];
                if (c == 0)
                    work[ne++] = p;
                else
                    base[--gw] = p;
                unread_hi = --j;
            }
            void *gp = base[i];
            if (j <= i) { /* the scans met */
                base[--gw] = gp;
                i++;
                break;
            }
            void *lp = base[j];
            base[--gw] = gp;
            base[lw++] = lp;
            i++;
            r = j;
        }
    } catch (...) {
        /* lw + unread + ne == gw: close the gap and put the equal ones in. */
        int64_t unread = unread_hi >= unread_lo ? unread_hi - unread_lo + 1 : 0;
        if (unread > 0) memmove(base + lw, base + unread_lo, (size_t)unread * sizeof(void *));
        if (ne > 0) memcpy(base + lw + unread, work, (size_t)ne * sizeof(void *));
        throw;
    }
    for (int64_t k = 0; k < ne; k++) base[lw + k] = work[ne - 1 - k];
    *nlessp = lw;
    *ngreaterp = m - gw;
}

/* Moves the block items[lo..mid] behind items[mid+1..hi] (rotation). */
void rotate_blocks(void **items, void **work, int64_t lo, int64_t mid, int64_t hi)
{
    int64_t nl = mid - lo + 1, nr = hi - mid;
    memcpy(work, items + lo, (size_t)nl * sizeof(void *));
    memmove(items + lo, items + mid + 1, (size_t)nr * sizeof(void *));
    memcpy(items + lo + nr, work, (size_t)nl * sizeof(void *));
}

void mergesort_range(void **items, void **work, void *ctx, NORVASYS_SORT_CMPFCN cmpfcn, int64_t low, int64_t high)
{
    if (high - low <= 15) {
        norvasys_insertionsort(items, ctx, cmpfcn, low, high);
        return;
    }
    int64_t mid = (low + high) / 2;
    mergesort_range(items, work, ctx, cmpfcn, low, mid);
    mergesort_range(items, work, ctx, cmpfcn, mid + 1, high);
    if (cmpfcn(ctx, items[mid], items[mid + 1]) <= 0) return;

    if (cmpfcn(ctx, items[low], items[high]) > 0) {
        rotate_blocks(items, work, low, mid, high);
    } else if (cmpfcn(ctx, items[low], items[mid]) == 0) {
        /* The left half is all one value: the right items below it go first. */
        int64_t k = mid + 1;
        while (k <= high && cmpfcn(ctx, items[k], items[low]) < 0) k++;
        rotate_blocks(items, work, low, mid, k - 1);
    } else if (cmpfcn(ctx, items[mid + 1], items[high]) == 0) {
        /* The right half is all one value: the left items above it go last. */
        int64_t k = mid;
        while (k >= low && cmpfcn(ctx, items[k], items[mid + 1]) > 0) k--;
        rotate_blocks(items, work, k + 1, mid, high);
    } else {
        /* Left half, then the right half reversed; merge from both ends.
        ** work keeps every pointer while the output is written, so a raising
        ** comparison puts them all back. */
        int64_t n = high - low + 1, nl = mid - low + 1;
        memcpy(work, items + low, (size_t)nl * sizeof(void *));
        for (int64_t k = 0; k < n - nl; k++) work[nl + k] = items[high - k];
        int64_t f = 0, b = n - 1;
        try {
            for (int64_t out = low; out <= high; out++) {
                /* Once one half is used up, take the other in its own order,
                ** so that equal items keep their input order. */
                if (f >= nl)
                    items[out] = work[b--];
                else if (b < nl)
                    items[out] = work[f++];
                else if (cmpfcn(ctx, work[f], work[b]) > 0)
                    items[out] = work[b--];
                else
                    items[out] = work[f++];
            }
        } catch (...) {
            memcpy(items + low, work, (size_t)nl * sizeof(void *));
            for (int64_t k = 0; k < n - nl; k++) items[high - k] = work[nl + k];
            throw;
        }
    }
}

/* A key that is not a number (NaN) orders as an empty value. */
int key_cmp(double a, double b)
{
    bool an = std::isnan(a), bn = std::isnan(b);
    if (an || bn) return an && bn ? 0 : (an ? -1 : 1);
    if (a > b) return 1;
    return a == b ? 0 : -1;
}

double key_of(void *const *items, int64_t k, int64_t key_offset, int key_type)
{
    return cluster_key_val((const char *)items[k] + key_offset, key_type);
}

/* Number of leading keys that are not numbers in m sorted items. */
int64_t nan_prefix(void *const *items, int64_t m, int64_t key_offset, int key_type)
{
    int64_t k = 0;
    while (k < m && std::isnan(key_of(items, k, key_offset, key_type))) k++;
    return k;
}

} // namespace

/* ------------------------------------------------------------------ */
/* Sorting                                                             */
/* ------------------------------------------------------------------ */

void norvasys_qwiksort2(int64_t n, void **items, void **work, void *ctx, NORVASYS_SORT_CMPFCN cmpfcn, NORVASYS *sysp)
{
    if (n < 2 || !cmpfcn || !items) return;
    SysBlock own(work ? 0 : (n + 1) * (int64_t)sizeof(void *), work ? nullptr : sysp);
    if (!work) {
        work = (void **)own.get();
        if (!work) return; /* reported by the allocator */
    }
    QsChain chain(sysp);
    QsNode *cur = chain.make(nullptr);
    if (!cur) return;
    cur->count = n;
    cur->first = items;
    while (cur) {
        int64_t m = cur->count, nless = 0, ngreater = 0;
        void **base = cur->first;
        qs_partition(base, m, work, ctx, cmpfcn, &nless, &ngreater);
        if (m > 1 && (nless == m || ngreater == m)) SORT_ASSERT(0); /* inconsistent comparison */
        if (nless > 1) {
            cur->count = nless; /* pending in this node */
            QsNode *dp = cur->deeper ? cur->deeper : chain.make(cur);
            if (!dp) return;
            cur = dp;
        }
        if (ngreater > 1) {
            cur->count = ngreater;
            cur->first = base + (m - ngreater);
        } else {
            cur = cur->shallower;
        }
    }
}

void norvasys_mergesort(void **items, void **work, void *ctx, NORVASYS_SORT_CMPFCN cmpfcn, int64_t low, int64_t high,
                        NORVASYS *sysp, NORVASYS_ERRFCN errfcn)
{
    if (!items || !cmpfcn || high <= low) return;
    if (high - low > 100000000) {
        char msg[96];
        snprintf(msg, sizeof msg, "ERROR: Array length %ld is too large for mergesort. ", (long)(high - low + 1));
        norvasys_errdie(msg, sysp, errfcn);
        return;
    }
    if (high - low <= 15) {
        norvasys_insertionsort(items, ctx, cmpfcn, low, high);
        return;
    }
    SysBlock own(work ? 0 : (high - low + 1) * (int64_t)sizeof(void *), work ? nullptr : sysp);
    if (!work) {
        work = (void **)own.get();
        if (!work) return; /* reported by the allocator */
    }
    mergesort_range(items, work, ctx, cmpfcn, low, high);
}

void norvasys_insertionsort(void **items, void *ctx, NORVASYS_SORT_CMPFCN cmpfcn, int64_t low, int64_t high)
{
    SORT_ASSERT((high - low) <= 15);
    for (int64_t i = low + 1; i <= high; i++) {
        void *x = items[i];
        int64_t j = i - 1;
        try {
            while (j >= low && cmpfcn(ctx, items[j], x) > 0) {
                items[j + 1] = items[j];
                j--;
            }
        } catch (...) {
            items[j + 1] = x;
            throw;
        }
        items[j + 1] = x;
    }
}

/* ------------------------------------------------------------------ */
/* Tolerance clustering                                                */
/* ------------------------------------------------------------------ */

double cluster_key_val(const void *keyp, int key_type)
{
    switch (key_type) {
    case CLUSTER_KEY_FLOAT: {
        float f;
        memcpy(&f, keyp, sizeof f);
        return f;
    }
    case CLUSTER_KEY_DOUBLE: {
        double d;
        memcpy(&d, keyp, sizeof d);
        return d;
    }
    case CLUSTER_KEY_TEXT:
        return strtod((const char *)keyp, nullptr);
    default: {
        int32_t v;
        memcpy(&v, keyp, sizeof v);
        return v;
    }
    }
}

int cluster_qwiksort_cmpfcn(void *ctx, const void *a, const void *b)
{
    CLUSTER_CMP_CTX *cp = (CLUSTER_CMP_CTX *)ctx;
    if (b != cp->clustercmp_last_bp) {
        cp->clustercmp_last_bp = b;
        cp->clustercmp_last_bkey = cluster_key_val((const char *)b + cp->clustercmp_key_offset, cp->clustercmp_key_type);
    }
    double ka = cluster_key_val((const char *)a + cp->clustercmp_key_offset, cp->clustercmp_key_type);
    return key_cmp(ka, cp->clustercmp_last_bkey);
}

int64_t cluster_d_to_n(int64_t m, void *const *items, int64_t key_offset, int key_type, int64_t *group_starts,
                       double tol)
{
    int64_t ng = 0, k = 0;
    while (k < m) {
        double first = key_of(items, k, key_offset, key_type);
        group_starts[ng++] = k;
        k++;
        if (std::isnan(first)) {
            /* Keys that are not numbers (sorted first) form one group. */
            k = nan_prefix(items, m, key_offset, key_type);
        } else {
            double limit = first + tol;
            while (k < m && key_of(items, k, key_offset, key_type) <= limit) k++;
        }
    }
    return ng;
}

int64_t norvasys_cluster_new_dim(void **items, int64_t n_items, int64_t **cluster_startspp, int64_t n_clusters,
                                 int64_t key_offset, int key_type, int *max_groupsp, double *tolp,
                                 const double *bounds, int stable, NORVASYS *sysp, double precision)
{
    if (!items || !cluster_startspp || !*cluster_startspp || n_clusters <= 0 || n_items <= 0) return n_clusters;
    const int64_t *old_starts = *cluster_startspp;
    const int max_groups = max_groupsp ? *max_groupsp : 0;
    const double tol_in = tolp ? *tolp : 0.0;
    if (precision == 0.0) precision = 0.01;

    SysBlock groups_blk((n_items + 1) * (int64_t)sizeof(int64_t), sysp);
    SysBlock trial_blk((n_items + 1) * (int64_t)sizeof(int64_t), sysp);
    SysBlock work_blk((n_items + 1) * (int64_t)sizeof(void *), sysp);
    /* New starts: at most one per item. */
    int64_t *new_starts = (int64_t *)norvasys_sizemalloc_exact((n_items + 1) * (int64_t)sizeof(int64_t), sysp, nullptr);
    int64_t *groups = (int64_t *)groups_blk.get();
    int64_t *trial = (int64_t *)trial_blk.get();
    void **work = (void **)work_blk.get();
    if (!groups || !trial || !work || !new_starts) {
        if (new_starts) norvasys_free(new_starts, (n_items + 1) * (int64_t)sizeof(int64_t), sysp, nullptr);
        return n_clusters; /* reported by the allocator */
    }

    int64_t n_new = 0;
    int last_groups = max_groups;
    double last_tol = 0.0;
    try {
        for (int64_t c = 0; c < n_clusters; c++) {
            int64_t start = old_starts[c];
            int64_t end = c + 1 < n_clusters ? old_starts[c + 1] : n_items;
            int64_t m = end - start;
            if (m <= 0) continue;
            if (m == 1) {
                new_starts[n_new++] = start;
                continue;
            }
            void **seg = items + start;
            CLUSTER_CMP_CTX cc = {key_offset, key_type, nullptr, 0.0};
            if (stable)
                norvasys_mergesort(seg, work, &cc, cluster_qwiksort_cmpfcn, 0, m - 1, sysp, nullptr);
            else
                norvasys_qwiksort2(m, seg, work, &cc, cluster_qwiksort_cmpfcn, sysp);

            int64_t ng = 0;
            double used_tol = 0.0;
            int64_t first_num = nan_prefix(seg, m, key_offset, key_type);
            if (bounds) {
                /* Keys that are not numbers form a group of their own first. */
                int64_t k = first_num;
                if (k > 0) groups[ng++] = 0;
                for (int b = 0; b < max_groups && k < m; b++) {
                    if (key_of(seg, k, key_offset, key_type) > bounds[b]) continue; /* empty range */
                    groups[ng++] = k++;
                    while (k < m && key_of(seg, k, key_offset, key_type) <= bounds[b]) k++;
                }
                if (k < m) groups[ng++] = k;
            } else if (max_groups > 0) {
                /* Key range over the numbers (keys that are not numbers sort first). */
                double upper = first_num < m ? key_of(seg, m - 1, key_offset, key_type) -
                                                   key_of(seg, first_num, key_offset, key_type)
                                             : 0.0;
                double lower = 0.0;
                while (upper - lower > precision) {
                    double mid = (upper + lower) / 2;
                    if (cluster_d_to_n(m, seg, key_offset, key_type, trial, mid) <= max_groups)
                        upper = mid;
                    else
                        lower = mid;
                }
                used_tol = upper;
                ng = cluster_d_to_n(m, seg, key_offset, key_type, groups, upper);
            } else {
                used_tol = tol_in;
                ng = cluster_d_to_n(m, seg, key_offset, key_type, groups, tol_in);
            }
            for (int64_t g = 0; g < ng; g++) new_starts[n_new++] = start + groups[g];
            last_groups = (int)ng;
            last_tol = used_tol;
        }
    } catch (...) {
        norvasys_free(new_starts, (n_items + 1) * (int64_t)sizeof(int64_t), sysp, nullptr);
        throw;
    }

    /* The old array has room for one start per item (see the header). */
    norvasys_free(*cluster_startspp, (n_items + 1) * (int64_t)sizeof(int64_t), sysp, nullptr);
    *cluster_startspp = new_starts;
    if (max_groupsp) *max_groupsp = last_groups;
    if (tolp) *tolp = last_tol;
    return n_new;
}
