// Stands in for the KVR pool reader of the pool-data layer, which is not
// built yet: a test sets the hook, and pool_get_kvr answers through it.
// Without a hook the double raises as the library's placeholder does.
#ifndef TESTSUPPORT_POOL_KVR_DOUBLE_H
#define TESTSUPPORT_POOL_KVR_DOUBLE_H

#include <functional>

struct MPL;
struct MPL_FILE;

namespace testsupport {
extern std::function<int(MPL *, MPL_FILE *)> pool_get_kvr_hook;
extern std::function<int(MPL *, MPL_FILE *, double *)> pool_get_kvrwl_hist_hook;
} // namespace testsupport

#endif
