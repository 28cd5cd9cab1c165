/*
** LZ4-framed file reading.
**
** Deal files and other text data may be stored as an LZ4 frame, either from
** their first byte or behind one plain text line beginning with '$'. The
** reader detects the form when a file is opened and then serves the same
** block reads as a plain file: the rest of the '$' line (without the '$'),
** followed by the decompressed bytes. Only reading exists; decompression is
** the lz4 library's frame API.
**
** Ownership: the FILE stays with the caller, who opens and closes it. The
** reader (NORVASYS_LZ4) is allocated zero-filled through the system block by
** norvasys_lz4_init and released, with its decompression context, by
** norvasys_lz4_free.
*/
#ifndef NORVA_PORTTEXT_LZ4_H
#define NORVA_PORTTEXT_LZ4_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <lz4frame.h>

#include "sys/commutil_mem.h"

#define NORVASYS_LZ4_BUFSIZE 65536

/* The frame magic number, stored little-endian: 04 22 4D 18. */
#define NORVASYS_LZ4_MAGIC 0x184D2204u

/* The state of one open LZ4-framed file. */
typedef struct NORVASYS_LZ4 {
    uint64_t lz4_inpos;                           /* next input byte not yet decompressed */
    uint64_t lz4_infill;                          /* bytes in the input buffer */
    uint64_t lz4_outpos;                          /* next output byte not yet delivered */
    uint64_t lz4_outfill;                         /* bytes in the output buffer */
    unsigned char lz4_inbuf[NORVASYS_LZ4_BUFSIZE];  /* frame bytes read from the file */
    unsigned char lz4_outbuf[NORVASYS_LZ4_BUFSIZE]; /* decompressed bytes */
    LZ4F_dctx *lz4_dctxp;                         /* decompression context */
    int64_t lz4_frame_start;                      /* offset of the frame: 0 or just past the '$' line */
    unsigned char lz4_prefix_done;                /* the '$' line has been delivered */
    /* Kept so that the end of the file can be told from a cut-off frame. */
    unsigned char lz4_frame_open;                 /* a frame has begun and not yet ended */
    /* Set when a read failed (corrupt or truncated frame, reads that keep
    ** yielding nothing); the error has been reported and later reads
    ** deliver nothing. Callers whose error function returns test it. */
    unsigned char lz4_failed;
} NORVASYS_LZ4;

/* Empty reads in a row, before the end of the file, after which a read is
** reported as failed. */
#define NORVASYS_LZ4_MAX_EMPTY_READS 16

/* ---- Detection ---- */

/* 1 when the next four bytes of the file are the frame magic number, else
** 0 (also with fewer than four left). The bytes read are left in buf4; the
** file position is restored. */
int lz4_test_header(FILE *fp, unsigned char *buf4);

/* 1 when the file is LZ4-framed, 0 when plain. *lz4pp is set to a new
** reader, or left NULL for a plain file or when no decompression context
** could be made (the result is then still 1). The file position is the
** same on return as on entry. */
int norvasys_lz4_init(FILE *fp, NORVASYS_LZ4 **lz4pp, NORVASYS *sysp);

/* ---- Reading ---- */

/* Delivers up to size * count bytes into dst and returns the number of
** bytes (not items); fewer than asked for means the end of the file, or a
** failure reported through norvasys_errdie (see lz4_failed). */
size_t norvasys_lz4_fread(void *dst, size_t size, size_t count, FILE *fp, NORVASYS_LZ4 *lz4p, NORVASYS *sysp,
                          NORVASYS_ERRFCN errfcn);

/* ---- Release ---- */

/* Frees the decompression context and the reader; a NULL address or
** pointer does nothing. The pointer itself is not cleared. */
void norvasys_lz4_free(NORVASYS_LZ4 **lz4pp, NORVASYS *sysp);

#endif
