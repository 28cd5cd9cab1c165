/*
** INTERNAL, PROVISIONAL: the least of the deal handle (QELM) that the
** parser-handle entries read, until the interface core builds the handle.
** Its own definition replaces this one and keeps these member names.
*/
#ifndef QELM_HANDLE_MIN_H
#define QELM_HANDLE_MIN_H

#include "engine/api/qelm.h"

enum { QELM_MAGIC = 13579 };

struct QELM;

/* The index callback of payment-to-payment mode: the value of the index
** for a cell of its forecast. */
typedef double (*QELM_INDEX_FCN)(struct QELM *qelmp, int indexno, int cellno);

/* The handle's index-forecast record (as much as the index look-up reads). */
typedef struct QELM_INDEX_FCAST {
    unsigned char qifc_placeholder; /* the values set are placeholders */
} QELM_INDEX_FCAST;

enum { QELM_INDEX_SUBNAME_SIZE = 64 };

struct QELM {
    int qelm_magic;       /* QELM_MAGIC for a live handle */
    struct CMO *qelm_cmop; /* the deal record the handle names */
    char *qelm_dealname;   /* the deal name the handle names */
    /* -- payment-to-payment index forecasts -- */
    QELM_INDEX_FCN qelm_index_fcn;       /* NULL: no callback */
    char qelm_index_current_subname[QELM_INDEX_SUBNAME_SIZE]; /* forecast name the callback is asked for */
    QELM_INDEX_FCAST *qelm_index_fcastp; /* or NULL */
};

#endif
