/*
** INTERNAL, PROVISIONAL: the least of the deal handle (QELM) that the
** parser-handle entries read, until the interface core builds the handle.
** Its own definition replaces this one and keeps these member names.
*/
#ifndef QELM_HANDLE_MIN_H
#define QELM_HANDLE_MIN_H

#include "engine/api/qelm.h"

enum { QELM_MAGIC = 13579 };

struct QELM {
    int qelm_magic;       /* QELM_MAGIC for a live handle */
    struct CMO *qelm_cmop; /* the deal record the handle names */
    char *qelm_dealname;   /* the deal name the handle names */
};

#endif
