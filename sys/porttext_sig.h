/*
** CRC-32, file control lines and file signatures.
**
** The CRC-32 here is CRC-32/BZIP2 (polynomial 0x04C11DB7, most significant
** bit first, start 0xFFFFFFFF, result complemented; "123456789" gives
** 0xFC891918). The record scrambler, the file signatures and the deal
** reader's long-name embedding all rest on it; cryp_getcrc is the name they
** call.
**
** A distributed text file may carry one control line among its first five
** lines:
**     ! FileCtrlno: 12 Seqno: 3 Created: before 4 Last Modified: 5 SIGNATURE:         77
** Its signature is the XOR of the CRC-32 of every other line of the file
** (line end included), so it proves the file complete and unchanged while
** not depending on the order of the lines.
**
** Ownership: nothing is allocated. The shared CRC table is filled once, on
** first use, and kept for the life of the process. Files are opened and
** closed here through the case-folding wrappers; a stream handed in by the
** caller stays the caller's.
*/
#ifndef NORVA_PORTTEXT_SIG_H
#define NORVA_PORTTEXT_SIG_H

#include <cstdint>
#include <cstdio>

/* ---- CRC-32 ---- */

/* Fills the 256 entries of a CRC table; returns the start value 0xFFFFFFFF. */
uint32_t init_crc32(uint32_t *table);

/* Runs the register crc over length bytes (0 or less: none) and returns the
** new register, not complemented. */
uint32_t add_crc32(const void *buf, int length, uint32_t crc, const uint32_t *table);

/* CRC-32 of a buffer with the shared table. */
uint32_t gen_crc32(const void *buf, int length);

/* The same as gen_crc32: the name the other modules call. */
uint32_t cryp_getcrc(const void *buf, int length);

/* CRC-32 of a whole file's bytes; 0 when the file cannot be opened. */
uint32_t cryp_getcrc_file(const char *path);

/* ---- File control lines ---- */

/* The parsed control line of a file. */
typedef struct FILE_CTRLNO {
    int32_t fctrl_lineno;         /* 1..5: line it was found on; 0 not searched/found */
    int64_t fctrl_ctrlno;         /* after "FILECTRLNO:" or "CTRLNO:" */
    int32_t fctrl_seqno;          /* after "SEQNO:"; else the control number's low 32 bits */
    int32_t fctrl_created_before; /* 1 when "BEFORE" follows "CREATED:" */
    int64_t fctrl_created;        /* after "CREATED:" (and "BEFORE") */
    int64_t fctrl_modified;       /* after "MODIFIED:" */
    uint64_t fctrl_signature;     /* after "SIGNATURE:"; 0 = none */
} FILE_CTRLNO;

/* Room a control line needs in format_norva_file_ctrlno_record's buffer,
** terminator included; the longest line possible is shorter. */
#define NORVA_FILE_CTRLNO_LINE_MAX 256

/* The signature stored when the lines' CRC values XOR to 0, so that a
** stored signature is never 0. Every maker and checker uses this value. */
#define NORVA_SIGNATURE_ZERO_XOR 0x5A3C96E1u

/* Writes the control line of a record (no line end) into dst, which holds
** at least NORVA_FILE_CTRLNO_LINE_MAX bytes; returns the line's length. */
int format_norva_file_ctrlno_record(char *dst, const FILE_CTRLNO *recp);

/* Parses one line (upper-cased in place); the record may be NULL. Returns
** the control number, 0 when the line is no control line. */
int64_t parse_norva_file_ctrlno_record(char *text, FILE_CTRLNO *recp);

/* Searches the first five lines of a file for its control line and fills
** the record (may be NULL), line number included. Reads from fp's current
** position and leaves it open when fp is given; else opens and closes the
** path. Returns the control number, 0 when none above 0 was found or the
** file cannot be opened (the record is then left cleared). */
int64_t norva_file_ctrlno2(const char *path, FILE_CTRLNO *recp, FILE *fp);

/* ---- File signatures ---- */

/* Computes the signature of the file, leaving out the line the record's
** line number names, into the record's signature field. Returns 0; -1 when
** the file cannot be opened (the signature is then 0). */
int norva_create_file_signature(const char *path, FILE_CTRLNO *recp);

/* Results of norva_validate_file_signature. */
#define NORVA_SIGNATURE_GOOD 0
#define NORVA_SIGNATURE_BAD 1
#define NORVA_SIGNATURE_MISSING 2

/* Checks a file's signature against the one in its own control line and/or
** the expected value (0 = none given): 0 good, 1 bad, 2 missing. */
int norva_validate_file_signature(const char *path, uint64_t expected);

#endif
