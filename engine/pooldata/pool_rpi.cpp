/*
** POOLPIPE records into the pool-data connection (see pool_rpi.h).
*/
#include "engine/pooldata/pool_rpi.h"

#include "sys/commutil_fatal.h"

__attribute__((weak)) int pool_rpi_to_mpl_maybe_ovr(MPL *, RPI *, int)
{
    errdie("pool_rpi_to_mpl_maybe_ovr: not yet supported");
}
