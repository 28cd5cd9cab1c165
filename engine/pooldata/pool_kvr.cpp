/*
** KVR agency pool records (see pool_kvr.h).
*/
#include "engine/pooldata/pool_kvr.h"

#include "sys/commutil_fatal.h"

__attribute__((weak)) int pool_get_kvr_arm(MPL *, MPL_FILE *) { errdie("pool_get_kvr_arm: not yet supported"); }

__attribute__((weak)) int pool_get_kvr_geo(MPL *, MPL_FILE *) { errdie("pool_get_kvr_geo: not yet supported"); }

__attribute__((weak)) int pool_get_kvr(MPL *, MPL_FILE *) { errdie("pool_get_kvr: not yet supported"); }

__attribute__((weak)) int pool_get_kvrwl_hist(MPL *, MPL_FILE *, double *)
{
    errdie("pool_get_kvrwl_hist: not yet supported");
}
