/*
** The monthly pool read: pool_get_data reads one pool of one month
** through the pool-data connection (file slot, multi-substitution pool
** numbers, the reader of the source, override files, then the repairs and
** checks of pool_fix.h). The connection keeps an open multi-substitution
** file between reads (mpl_subst_pipe, owned) and the carried values of
** the previous month.
*/
#ifndef POOLDATA_POOL_GETDATA_H
#define POOLDATA_POOL_GETDATA_H

#include "engine/pooldata/poolpipe.h"

struct MPL;
struct MPL_FILE;
struct MB;

/* Reads the pool of the request (source, agency, directory or none, pool
** number, access flag) for the connection's as-of date: 0 read, 1 the
** slot is not a POOLPIPE file although the source needs one, 2 not found
** (or an override failed), 14 a reader's code (no repair ran), 15 no data
** file, 21 source or agency not supported, else the reader's code. With
** a calculator block the pool is repaired and the block's terms filled.
** The pool number may begin with "*" (the KVR reader is skipped), "@" (a
** display name of mpl_deal), "MULT:" or "MT:" (a multi-substitution file
** of mpl_mult_dir, a plain file name). */
int pool_get_data(struct MPL *mplp, struct MB *mbp, int source, int agency, const char *dir, const char *poolnum,
                  int access_flag);
/* Applies the slot's override files 0 to 5 in order (a later one wins):
** 0, or 1 when an override record could not be applied. */
int pool_get_override_info(struct MPL *mplp, struct MPL_FILE *mplfp);
/* Opens a POOLPIPE file through the connection's file-open hook (mode
** "rb"); the third argument has no effect. None when it cannot be opened. */
struct POOLPIPE *pool_mpl_pp_init_poolpipe(struct MPL *mplp, const char *path, void *unused, PP_MSG_FCN msg_fcn,
                                           void *ctx);

#endif
