/*
** Pool history files: the header file of an agency (".HDR", one 50-byte
** record per pool with its static terms) and the yearly history files
** (".DA4" or ".DAT", one record per pool with twelve monthly cells of
** factor, WAC, WAM and, from format 1, WALA). A file may open with a
** version record ("000000", a 3-digit format, a 1-digit scrambling flag
** and a 2-digit month count) that the file-slot cache reads when it opens
** the file.
**
** The readers write into the connection (pool_conn.h); the writers fill
** caller buffers. Nothing here allocates.
*/
#ifndef POOLDATA_POOL_TELHIST_H
#define POOLDATA_POOL_TELHIST_H

#include <cstddef>

struct MPL;
struct MPL_FILE;

/* Record length and key offset by data format, and by header format; -1
** ends each table. */
extern const int TELHIST__LRECL[3];
extern const int TELHIST__OFFSET[3];
extern const int TELHIST_HEADER_LRECL[2];
extern const int TELHIST_HEADER_OFFSET[2];

/* ---- Version lines ---- */
/* Reads the first 30 bytes of the slot's file: a POOLPIPE file is marked
** as one, a version record gives the slot's format, scrambling flag and
** month count, any other text format 0. 1 when the file cannot be opened
** (after a message). */
int telhist_version_from_file(struct MPL *mplp, struct MPL_FILE *mplfp);
/* The data format of a history file: an FHLMC file without a version read
** for January 1992 or later is format 1. 0 for formats 0 and 1, else 1
** after a message. */
int telhist_format_version(struct MPL *mplp, struct MPL_FILE *mplfp);
/* The header format: only format 0 is usable. */
int telhist_header_format_version(struct MPL *mplp, struct MPL_FILE *mplfp);
/* Parses a version record of 12 bytes (or more): 0, or 1 when it is not
** one. */
int telhist_parse_version(const char *rec, size_t len, int *formatp, int *flagp, int *month_countp);

/* ---- Readers ---- */
/* Parses a 50-byte header record into the connection. */
void pool_read_mpl_telhist_header(struct MPL *mplp, const char *rec);
/* Searches the slot for the connection's pool and parses its header: 0,
** or 2 when the pool is absent. */
int pool_get_telhist_header(struct MPL *mplp, struct MPL_FILE *mplfp);
/* One monthly cell; the WALA is read only from format 1 slots (else 999). */
void pool_read_telhist_cell(struct MPL *mplp, struct MPL_FILE *mplfp, const char *cell, double *factorp,
                            double *wacp, int *wamp, int *walap);
/* Cells 0 to n - 1 of a history record into the factor vector (entry 0 the
** latest month) and, in history mode, the monthly detail vectors; with
** update the current WAC, WAM and WALA come from the last cell. */
void pool_read_telhist_rec(struct MPL *mplp, struct MPL_FILE *mplfp, const char *rec, int n, int update);
/* pool_read_telhist_rec up to the as-of month, with update. */
void pool_read_telhist(struct MPL *mplp, struct MPL_FILE *mplfp, const char *rec);

/* ---- One pool's terms and history ---- */
/* Reads the pool's header and its history for the as-of month from the
** history root of mpl_datadir (cut after "MBSPOOLS", "HISTORY", "TELHIST"
** or "O:"), then the ARM terms and the requested monthly supplements: 0,
** 2 the pool is not in the year file, 3 no year file, 12 neither the
** header nor the ".HSP" file has it, 13 no header file, 22 an agency
** without history, 27 no history root. Source, directory and access flag
** are restored on every exit. The slot is not used. */
int pool_get_telhist(struct MPL *mplp, struct MPL_FILE *mplfp);

/* ---- Multi-year history ---- */
/* Fills the history vectors (mpl_h_*) for k months from the month of the
** date (YYYYMMDD), the oldest at output index s - 1 and each later month
** one index lower, from the yearly files under mpl_hist_dir. 0, or 5 when
** there is no history root or a year's file is missing (after a message).
** The source, directory, access flag, as-of month and date and tape
** letter are restored. */
int telhist(struct MPL *mplp, long date, int k, int s);
/* Reads the ARM terms of a month (YYMM) from its month folder when
** mpl_arm_access is 1. */
void telhist_read_kvr_arm_info(struct MPL *mplp, int yymm);
/* The number of months of year y that the agency's history file in the
** directory covers (0 to 12; 12 before 1995, at least 5 for 1995). */
int pool_latest_telhist_yymm(int agency, const char *dir, int year, char tape);

/* ---- Writers ---- */
/* A header record of the given format into buf (TELHIST_HEADER_LRECL[f] +
** 1 bytes): 0, or 1 for a format without records or a buffer too small. */
int pool_write_telhist_header(struct MPL *mplp, int format, char *buf, size_t size);
/* One monthly cell of the given data format into cell ((TELHIST__LRECL[f]
** - 8) / 12 + 1 bytes): 0, or 1 after a message for another format. */
int pool_write_telhist_cell(struct MPL *mplp, int format, char *cell, size_t size, int wam, int wala, double factor,
                            double wac);
/* Codes age a at month p (1..12) into the first cell of a format-0 record
** whose WAC is above 90 or not positive. */
void pool_write_patched_wala(struct MPL *mplp, char *rec, int month, int age);

#endif
