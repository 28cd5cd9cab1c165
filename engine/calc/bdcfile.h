/*
** Bond-descriptor data files: fixed 82-byte records (80 data columns and
** the line end) sorted by an 18-column key of the bond's identifier, the
** record type and its sequence number, with an optional version record
** first. This module builds the keys and checks a file's format version
** when the pool-data file cache opens one. The records are decoded and
** assembled into a pool bond description in engine/pooldata/pool_bdc.h.
*/
#ifndef CALC_BDCFILE_H
#define CALC_BDCFILE_H

struct MPL;
struct MPL_FILE;

/* Columns of the key, and of a whole record with its line end. */
enum { BDC_KEY_LEN = 18, BDC_RECLEN = 82, BDC_N_RECTYPES = 41 };

/* The record-type codes; a type number indexes this list. */
extern const char *const bond_rectype_list[BDC_N_RECTYPES];

/* Writes the key of record type (0 .. 40; other numbers count as 0) and
** sequence number seq of the bond into out (BDC_KEY_LEN + 1 bytes): the
** identifier's first eight characters, blank-padded when it is shorter,
** then "    C<type> <seq>". Returns the characters written from the ninth
** position on (10). */
int bdc_format_record_id(struct MPL *mplp, const char *id, int type, int seq, char *out);

/* Reads the file's version record and sets the slot's version and
** sub-version: 0 when the file is usable (version 0), 1 when it is refused
** or cannot be read (with a message over the connection's buffer). */
int bdc_format_version(struct MPL *mplp, struct MPL_FILE *mplfp);

#endif
