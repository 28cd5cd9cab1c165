/*
** KVR agency pool records: the pool, ARM and geographic records of the
** monthly agency files (GNMA, GNMA II, FNMA, FHLMC and the FNEY and FHEY
** variants), their readers into the connection and the writers of the
** same layouts. Numbers are held without decimal points: the readers
** insert the point, the writers drop it. The readers take exactly one
** record of the layout's length; they never check the length themselves.
**
** pool_get_kvr is the source-3 reader of the monthly read: it reads the
** pool by issuer (agency pool records, whole-loan records, POOLPIPE
** slots, the PHM, NMB and bond readers) and runs the ARM pass.
*/
#ifndef POOLDATA_POOL_KVR_H
#define POOLDATA_POOL_KVR_H

#include <cstddef>

struct MPL;
struct MPL_FILE;
struct MPL_ARM;

enum { KVR_FIX_LEN = 72, KVR_FIX_WIDE_LEN = 74, KVR_ARM_LEN = 160, KVR_GEO_FNMA_LEN = 60, KVR_GEO_FHLMC_LEN = 30 };

/* The pool record of the connection's agency and month is the 74-byte
** form (FNMA from August 1994). */
int kvr_fix_is_wide(const struct MPL *mplp);
/* The record length of the geographic file of the agency, 0 when it has
** none of its own. */
int kvr_geo_reclen(int agency);

/* Reads the pool's ARM records of the slot into new ARM stages appended to
** the connection's list; 0. An agency without ARM records gets an "ERROR:"
** line and its ARM pass state set to 0. */
int pool_get_kvr_arm(struct MPL *mplp, struct MPL_FILE *mplfp);
/* Reads every geographic line of the pool, from the first whatever line
** the search lands on: the number of lines read. An agency without a
** geographic file of its own reads none; one the file does not serve gets
** an "ERROR:" line. mpl_poolnum and mpl_access_flag are kept. */
int pool_get_kvr_geo(struct MPL *mplp, struct MPL_FILE *mplfp);

/* Parse one record into the connection; each returns 0. */
int pool_read_mpl_kvr_fix(struct MPL *mplp, const char *rec);
int pool_read_mpl_kvr_arm(struct MPL *mplp, const char *rec);
int pool_read_mpl_kvr_geo(struct MPL *mplp, const char *rec);

/* Sets the index of an FNMA ARM stage from its ARM plan subtype, with the
** caps and lookback of the plan; 0. */
int pool_fnm_arm_info(struct MPL *mplp, struct MPL_ARM *armp, const char *subtype);

/* GNMA issue-type codes carried in the WAC field as 99.1 "C", 99.2 "M"
** and 99.3 "X". Encoding sets *wacp from the code (unchanged for an
** unknown or empty code); decoding writes the code of a coded WAC into
** code (size bytes; empty for an ordinary WAC). */
void kvrcnn_code_gnma_type(struct MPL *mplp, char *code, size_t size, double *wacp, int encode);

/* Write the current pool as a pool record (72 or 74 bytes) or its first
** ARM stage as an ARM record (160 bytes), blank-filled and terminated:
** 0, or 1 when the buffer (size bytes) cannot hold it or there is no ARM
** stage. */
int pool_write_mpl_kvr_fix(struct MPL *mplp, char *buf, size_t size);
int pool_write_mpl_kvr_arm(struct MPL *mplp, char *buf, size_t size);

/* Reads the connection's pool from the slot's source-3 file by issuer: 0
** when read, 2 when the pool is not in the file, 22 for an issuer without
** a KVR reader. */
int pool_get_kvr(struct MPL *mplp, struct MPL_FILE *mplfp);
/* Reads the issuer-11 whole-loan record of the month and writes its factor
** into the entry: 0 when read, 2 when not. */
int pool_get_kvrwl_hist(struct MPL *mplp, struct MPL_FILE *mplfp, double *entryp);

#endif
