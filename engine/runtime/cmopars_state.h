/*
** The record reader's state that the deal record embeds: the reader's
** sizes, the parse states, the reader's text buffers (QBUFF), the reading
** position and record buffers (PARS_STATUS) and the merge texts
** (MERGETEXT). The reader of the deal model (engine/load/, engine/lang/)
** fills them; they live in the base so that the deal record can hold them.
**
** A PARS_STATUS is part of its deal record; its record and as-read buffers
** are the deal's side records, freed by the deal's teardown. A QBUFF
** belongs to its maker, or to the environment's free list once given
** back. A merge text's buffer is the deal's unless its capacity is 0.
*/
#ifndef CMOPARS_STATE_H
#define CMOPARS_STATE_H

#include <stdio.h>

struct NORVAFILE; /* an open deal text file */
struct PFILE;     /* the deal's parse-file slots */
struct MACRO;     /* a deal-text macro */

/* ---- Sizes ---- */

enum {
    CMO_MAX_RECLEN = 16384, /* characters of a record */
    CMO_QBUFF_SIZE = 65552, /* a QBUFF: link, state, text */
    CMO_QBUFF_READ = 65536, /* file text read at a time */
    CMO_N_PFILES = 10       /* parse-file slots */
};

/* Parse states (cmo_pars_state). */
enum {
    CMO_PARS_NONE = 0,
    CMO_PARS_CDI = 1,     /* base file */
    CMO_PARS_CDU = 2,     /* update file */
    CMO_PARS_IDX = 3,     /* index-history file */
    CMO_PARS_LOADED = 4,  /* read, being set up */
    CMO_PARS_MEMORY = 5,  /* deal text from memory */
    CMO_PARS_SCRIPT = 6,  /* a script */
    CMO_PARS_EXPR = 7     /* an expression handed in through the interface */
};

/* ---- The record reader's text buffer ---- */

/* A text buffer of the reader: 8 bytes of link, a state byte (1 in use, 2
** free on the environment's list, 0 owned by its maker), the text from
** byte 9 on. */
typedef struct QBUFF {
    struct QBUFF *qbuff_nextp;
    unsigned char qbuff_state;
    char qbuff_text[CMO_QBUFF_SIZE - sizeof(struct QBUFF *) - 1];
} QBUFF;

/* ---- The record reader's state ---- */

/* Lives in the deal record; saved and restored whole around include files
** and merge text. The record and as-read buffers are the deal's side
** records (capacity + 1 bytes each). */
typedef struct PARS_STATUS {
    int cmo_pars_reccap;                /* characters the record buffer holds: 16,384 */
    int cmo_pars_lineno;                /* physical lines read from the current source */
    unsigned char cmo_pars_upcase;      /* 1: records are upper-cased */
    unsigned char cmo_pars_recflags;    /* 1: a lower-case letter; 2: a "{" */
    unsigned char cmo_pars_contflag;    /* 0 none; 1 written "_"; 255 placed by the reader */
    char *cmo_pars_cursorp;             /* reading position in the record buffer */
    char *cmo_pars_asreadp;             /* the record before upper-casing, or NULL */
    char *cmo_pars_asread_buf;          /* holds the as-read copy */
    char *cmo_pars_recbuf;              /* the current record */
    char *cmo_pars_fname;               /* the file being read (for messages) */
    char *cmo_pars_prepared_fname;      /* the file the text buffer was prepared for */
    QBUFF *cmo_pars_qbuffp;             /* text of the file or of the in-memory deal */
    char *cmo_pars_textp;               /* start of the text being read */
    char *cmo_pars_merge_textp;         /* text to read before the rest of the source */
    int cmo_pars_pos[3];                /* read positions: base text, merge text, text being read */
    int cmo_pars_fill[3];               /* valid characters of the same three */
    char *cmo_pars_kept_rec;            /* the record to read again after the merge text */
    int cmo_pars_kept_lineno;           /* restored when the merge text ends */
    int cmo_pars_kept_reccap;
    unsigned char cmo_pars_source_kind; /* 0 a file; 1 the whole text in memory */
    unsigned char cmo_pars_merge_state; /* 0 none; 1 merge text; 2 just ended; 3 block-macro lines */
    unsigned char cmo_pars_state;       /* CMO_PARS_* */
    unsigned char cmo_pars_norec;       /* set: no record is available */
    struct NORVAFILE *cmo_pars_dealfp;  /* the open deal file, or NULL */
    struct PFILE *cmo_pars_pfiles;      /* the CMO_N_PFILES parse-file slots */
    struct MACRO *cmo_pars_macros;      /* the deal's macros */
    void *cmo_pars_bmacro_stackp;       /* the block-macro stack */
    int cmo_pars_bmacro_serial;         /* block macros opened by this deal */
    char *cmo_pars_reclog;              /* record log; used while its capacity is positive */
    int cmo_pars_reclog_cap;
    FILE *cmo_pars_dbgfp;               /* the INSTRUCT debug echo stream */
    int cmo_pars_asread_cap;            /* bytes of cmo_pars_asread_buf */
    void *cmo_pars_parser_datap;        /* the parser interface's data, kept with a slot */
} PARS_STATUS;

static_assert(sizeof(QBUFF) == CMO_QBUFF_SIZE, "a QBUFF is 65,552 bytes");

/* ---- Merge text ---- */

/* The merge text of one merge kind (BEFORE_PAYRULE, AS_PAYRULE,
** AFTER_PAYRULE). A capacity of 0 means the text is borrowed (the host's
** merge string) and never freed by the deal. */
enum { CMO_N_MERGE_KINDS = 3 };
typedef struct MERGETEXT {
    char *mergetext_text;             /* NUL-terminated, or NULL */
    unsigned long mergetext_capacity; /* characters the buffer may hold; 0: borrowed */
    int mergetext_state;              /* 0 open and empty; 1 text to merge; 2 closed */
} MERGETEXT;

#endif
