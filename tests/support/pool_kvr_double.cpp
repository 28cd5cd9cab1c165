/*
 * Each reader hands its arguments to its own hook and returns the hook's result, or raises through
 * errdie when that hook is empty.
 */
#include "support/pool_kvr_double.h"

#include "engine/pooldata/pool_kvr.h"
#include "sys/commutil_fatal.h"

namespace testsupport {
// Nothing here clears the hooks, so one left set answers later tests too.
std::function<int(MPL *, MPL_FILE *)> pool_get_kvr_hook;
std::function<int(MPL *, MPL_FILE *, double *)> pool_get_kvrwl_hist_hook;
} // namespace testsupport

int pool_get_kvr(MPL *m, MPL_FILE *f)
{
    if (testsupport::pool_get_kvr_hook) return testsupport::pool_get_kvr_hook(m, f);
    errdie("pool_get_kvr: not yet supported");
}

int pool_get_kvrwl_hist(MPL *m, MPL_FILE *f, double *entryp)
{
    if (testsupport::pool_get_kvrwl_hist_hook) return testsupport::pool_get_kvrwl_hist_hook(m, f, entryp);
    errdie("pool_get_kvrwl_hist: not yet supported");
}
