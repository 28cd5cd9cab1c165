/*
** KVR agency pool records: the pool, ARM and geographic records of the
** monthly agency files and the whole-loan records of the same family. The
** readers are not built yet; they raise "<function>: not yet supported".
*/
#ifndef POOLDATA_POOL_KVR_H
#define POOLDATA_POOL_KVR_H

struct MPL;
struct MPL_FILE;

/* Reads the pool's ARM records of the slot into the connection's ARM
** stages: 0, or non-zero when the pool has none. */
int pool_get_kvr_arm(struct MPL *mplp, struct MPL_FILE *mplfp);
/* Reads the pool's geographic lines: the number of lines read. */
int pool_get_kvr_geo(struct MPL *mplp, struct MPL_FILE *mplfp);

/* Reads the connection's pool from the slot's source-3 file by issuer: 0
** when read, 2 when the pool is not in the file, 22 for an issuer without
** a KVR reader. */
int pool_get_kvr(struct MPL *mplp, struct MPL_FILE *mplfp);
/* Reads the issuer-11 whole-loan record of the month and writes its factor
** into the entry: 0 when read, 2 when not. */
int pool_get_kvrwl_hist(struct MPL *mplp, struct MPL_FILE *mplfp, double *entryp);

#endif
