/*
** POOLPIPE records into the pool-data connection: the conversion of the
** pool just read from a POOLPIPE file into the connection's current pool.
** Not built yet: it raises "<function>: not yet supported".
*/
#ifndef POOLDATA_POOL_RPI_H
#define POOLDATA_POOL_RPI_H

struct MPL;
struct RPI;

/* Copies a POOLPIPE record into the connection's pool (as an override
** with ovr set): 0, non-zero when it cannot be applied. */
int pool_rpi_to_mpl_maybe_ovr(struct MPL *mplp, struct RPI *rpip, int ovr);

#endif
