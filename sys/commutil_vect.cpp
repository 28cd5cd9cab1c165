/*
** Growable vectors and value lists.
*/
#include "sys/commutil_vect.h"

#include <cstring>

namespace {

/* The smallest start x 2^k (k >= 0) that is at least n. */
int64_t vect_capacity(int64_t start, int64_t n)
{
    // The capacity is recomputed from the count, never stored: start 4 and n 9 go 4, 8, 16, while
    // an n of 4 or less, even 0, stays at 4. The start must be at least 1, since doubling 0 would
    // never end.
    int64_t cap = start;
    while (cap < n) cap *= 2;
    return cap;
}

// V is separate from T so that a const void pointer can be looked up in a list of plain void
// pointers.
template <class T, class V>
int value_in_list(V value, int n, const T *list)
{
    if (!list || n <= 0) return 0;
    for (int i = 0; i < n; i++)
        if (list[i] == value) return i + 1;
    return 0;
}

template <class T>
int add_if_new(T *list, int *countp, int max, T value)
{
    for (int i = 0; i < *countp; i++)
        if (list[i] == value) return 0;
    // Tested after the search, so a value already present in a full list gives 0, not -1.
    if (*countp >= max) return -1;
    list[(*countp)++] = value;
    return 1;
}

template <class T>
int remove_first(T *list, int *countp, T value)
{
    const int n = *countp;
    if (n < 1) return 0;
    for (int i = 0; i < n; i++) {
        if (list[i] != value) continue;
        for (int j = i; j + 1 < n; j++) list[j] = list[j + 1];
        // The shift leaves the last element in two places, so the spare copy is cleared: removing
        // 7 from {5, 7, 9} leaves {5, 9, 0} and a count of 2.
        list[n - 1] = T{};
        *countp = n - 1;
        return 1;
    }
    return 0;
}

} // namespace

/* ------------------------------------------------------------------ */
/* Growable vectors                                                    */
/* ------------------------------------------------------------------ */

void *norvasys_extend_vect_loc(void **vectpp, int old_n, int new_n, int64_t elsize, int start_size,
                               NORVASYS *sysp, NORVASYS_ERRFCN errfcn)
{
    char *vp = (char *)*vectpp;
    // Must come before the capacities are computed, as vect_capacity relies on it.
    if (start_size < 1) {
        norvasys_errdie("\n\nnorvasys_extend_vect:  start_size must be greater than 0\n\n", sysp, errfcn);
        return vp; /* the error path returned: the vector stays as it was */
    }
    // Only a negative count frees; a count of 0 keeps or makes a block of start_size elements.
    if (new_n < 0) {
        if (vp) norvasys_free(vp, elsize * (int64_t)old_n, sysp, nullptr);
        return nullptr;
    }
    // The old sentinel is found through this value, so the owner must pass the same start_size and
    // element size on each call. With start 4 and 8-byte elements, going from 5 to 9 elements
    // moves the sentinel from byte 64 to byte 128.
    const int64_t old_cap = vect_capacity(start_size, old_n);
    const int64_t new_cap = vect_capacity(start_size, new_n);

    if (!vp) {
        vp = (char *)norvasys_sizemalloc_exact(elsize * new_cap + 1, sysp, nullptr);
        if (vp) vp[elsize * new_cap] = NORVA_VECT_SENTINEL;
        return vp;
    }
    if (new_cap > old_cap) {
        /* The grown part, from the old sentinel's next byte on, comes back zero-filled. */
        vp = (char *)norvasys_realloc(vp, elsize * old_cap + 1, elsize * new_cap + 1, sysp, nullptr);
        if (!vp) return nullptr;
    }
    // Checked at the old capacity even after growth, because the reallocation was given the old
    // size including the sentinel byte.
    if (vp[elsize * old_cap] != NORVA_VECT_SENTINEL) {
        *vectpp = vp;
        // The owner's pointer is updated first: the block may just have moved, and this call may
        // not return.
        norvasys_errdie("\n\nnorvasys_extend_vect: vect was not properly allocated by norvasys_extend_vect \n\n", sysp,
                        errfcn);
        /* The error path returned: make the block a proper vector of the old count. */
        const int64_t from = old_n > 0 ? elsize * (int64_t)old_n : 0;
        memset(vp + from, 0, (size_t)(elsize * old_cap - from));
        vp[elsize * old_cap] = NORVA_VECT_SENTINEL;
    }
    if (new_cap != old_cap) {
        // After growth this byte lies inside an element, so it must not keep the '~'.
        vp[elsize * old_cap] = 0;
        vp[elsize * new_cap] = NORVA_VECT_SENTINEL;
    }
    return vp;
}

/* ------------------------------------------------------------------ */
/* Membership, add and remove                                          */
/* ------------------------------------------------------------------ */

int long_in_list(int64_t value, int n, const int64_t *list) { return value_in_list(value, n, list); }
int int_in_list(int value, int n, const int *list) { return value_in_list(value, n, list); }
int short_in_list(int value, int n, const int16_t *list) { return value_in_list((int16_t)value, n, list); }
int double_in_list(double value, int n, const double *list) { return value_in_list(value, n, list); }
// Compares addresses, not what they point to.
int ptr_in_list(const void *value, int n, void *const *list) { return value_in_list(value, n, list); }

int norvasys_add_pointer_to_vector(void **list, int *countp, int max, void *value)
{
    return add_if_new(list, countp, max, value);
}

int norvasys_add_int_to_vector(int *list, int *countp, int max, int value) { return add_if_new(list, countp, max, value); }

int add_to_int_vect_if_new(int *list, int *countp, int max, int value) { return add_if_new(list, countp, max, value); }

int norvasys_remove_pointer_from_vector(void **list, int *countp, void *value) { return remove_first(list, countp, value); }

int norvasys_remove_int_from_vector(int *list, int *countp, int value) { return remove_first(list, countp, value); }

/* ------------------------------------------------------------------ */
/* Sorted search and reordering                                        */
/* ------------------------------------------------------------------ */

int qcmpintlist(int value, const int *list, int n)
{
    int lo = 0, hi = n - 1;
    // If the value is present, its index lies within lo..hi. With duplicates, whichever one is
    // probed first is returned.
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        if (list[mid] == value) return mid;
        if (list[mid] < value)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return -1;
}

void norvasys_sort_list1_by_list2(int n, int *list, int m, const int *order, NORVASYS *sysp)
{
    if (n < 2 || !list) return;
    int local[20];
    int *posp = local;
    if (n > 20) {
        posp = (int *)norvasys_sizemalloc_raw((int64_t)n * (int64_t)sizeof(int), sysp, nullptr);
        if (!posp) return;
    }
    // For list {7, 3, 9} and order {9, 7} the positions are 2, 0, 1, so the list becomes {3, 9,
    // 7}.
    for (int i = 0; i < n; i++) posp[i] = int_in_list(list[i], m, order);
    /* Insertion sort on the positions: stable, no heap. */
    for (int i = 1; i < n; i++) {
        const int pos = posp[i], val = list[i];
        int j = i - 1;
        // The strict comparison keeps equal positions in their original order; both arrays shift
        // together so that each position stays with its value.
        while (j >= 0 && posp[j] > pos) {
            posp[j + 1] = posp[j];
            list[j + 1] = list[j];
            j--;
        }
        posp[j + 1] = pos;
        list[j + 1] = val;
    }
    if (posp != local) norvasys_free(posp, (int64_t)n * (int64_t)sizeof(int), sysp, nullptr);
}
