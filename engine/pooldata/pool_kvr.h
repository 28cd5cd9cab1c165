/*
** KVR agency pool records: the ARM and geographic records of the monthly
** agency files. The readers are not built yet; they raise
** "<function>: not yet supported".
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

#endif
