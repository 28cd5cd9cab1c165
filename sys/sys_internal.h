/*
** Internal header of the system utilities: the seams through which tests
** reach the C library. Production never changes them.
*/
#ifndef NORVA_SYS_INTERNAL_H
#define NORVA_SYS_INTERNAL_H

#include <cstddef>

/* The C library allocator as the system allocator reaches it. */
typedef struct NORVASYS_CLIB {
    void *(*clib_malloc)(size_t size);
    void *(*clib_calloc)(size_t n, size_t size);
    void *(*clib_realloc)(void *p, size_t size);
    void (*clib_free)(void *p);
} NORVASYS_CLIB;

/* Replaces the allocator table (NULL puts the C library back); returns the
** previous table. */
const NORVASYS_CLIB *norvasys_set_clib(const NORVASYS_CLIB *tablep);

/* The table in force. */
const NORVASYS_CLIB *norvasys_clib(void);

/* ---- The clock of today's date ---- */

#include <ctime>

/* What the date routines take as "now". */
typedef time_t (*NORVASYS_NOWFCN)(void);

/* Replaces the clock (NULL puts time() back); returns the previous one. */
NORVASYS_NOWFCN norvasys_set_now(NORVASYS_NOWFCN fcn);

/* The clock in force. */
time_t norvasys_now(void);

#endif
