/*
** Growable vectors and value lists.
**
** A growable vector is a plain element array whose owner keeps the element
** count. norvasys_extend_vect_loc grows, shrinks and frees it. The block
** holds element size x capacity + 1 bytes, where the capacity is the start
** size doubled as often as needed to reach the count, and the byte just
** past the capacity is the sentinel '~': a vector that was not made here
** (or whose end was overwritten) is detected on the next call. The vector
** records neither its count nor its capacity; the owner passes the old and
** the new count on every call.
**
** Beside it stand small routines on a caller's fixed arrays of values:
** membership tests, add-if-new and remove, a binary search on a sorted int
** array and the reordering of one int list by the order of another.
**
** Ownership: a vector belongs to its owner and is allocated and released
** with the owner's system block; the fixed arrays belong to their callers.
*/
#ifndef NORVA_COMMUTIL_VECT_H
#define NORVA_COMMUTIL_VECT_H

#include <cstdint>

#include "sys/commutil_mem.h"

/* The byte kept just past the capacity of a growable vector. */
#define NORVA_VECT_SENTINEL '~'

/* ---- Growable vectors ---- */

/*
** Grows or shrinks the vector at *vectpp from old_n to new_n elements and
** returns it (possibly moved), or NULL when it was freed (new_n < 0) or
** memory ran out. The caller stores the result back. Growth zero-fills
** everything past the old capacity; shrinking keeps the block and moves the
** sentinel down. A start size below 1 and a damaged sentinel are reported
** through norvasys_errdie with the system block and error function.
*/
void *norvasys_extend_vect_loc(void **vectpp, int old_n, int new_n, int64_t elsize, int start_size,
                               NORVASYS *sysp, NORVASYS_ERRFCN errfcn);

/* ---- Membership in a fixed array ---- */
/* 1-based position of the first element equal to the value; 0 when absent,
** for a NULL array or for n <= 0. */

int long_in_list(int64_t value, int n, const int64_t *list);
int int_in_list(int value, int n, const int *list);
int short_in_list(int value, int n, const int16_t *list); /* the value's low 16 bits */
int double_in_list(double value, int n, const double *list); /* exact; NaN never matches */
int ptr_in_list(const void *value, int n, void *const *list);

/* ---- Add and remove on a fixed array ---- */
/* Add: 0 when already among the first *countp elements, -1 when full
** (*countp >= max), else appended, *countp raised and 1 returned. */

int norvasys_add_pointer_to_vector(void **list, int *countp, int max, void *value);
int norvasys_add_int_to_vector(int *list, int *countp, int max, int value);
int add_to_int_vect_if_new(int *list, int *countp, int max, int value);

/* Remove: 0 when the count is below 1 or the element is absent; else the
** first equal element is removed, the rest moves down, the freed last slot
** is cleared, *countp is lowered and 1 returned. */

int norvasys_remove_pointer_from_vector(void **list, int *countp, void *value);
int norvasys_remove_int_from_vector(int *list, int *countp, int value);

/* ---- Sorted search and reordering ---- */

/* Index of an element equal to the value in n ints sorted ascending, by
** binary search; -1 when absent or n <= 0. */
int qcmpintlist(int value, const int *list, int n);

/*
** Reorders the n ints of list by the 1-based position each has in the m
** ints of order (values absent from it come first). Stable: equal positions
** keep their relative order. Up to 20 values need no heap; longer lists
** take a work array from the system block and are left as they are when
** it cannot be had.
*/
void norvasys_sort_list1_by_list2(int n, int *list, int m, const int *order, NORVASYS *sysp);

#endif
