/*
 * Routes the pool loop through a replaceable hook. The hook is one process-wide object, so a test
 * that sets it must empty it again, or later tests get its answers instead of the file reader's.
 */
#include "support/mbspool_double.h"

#include "engine/collat/cmocollat_svc.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/dealdb/qelm_mbspool.h"
#include "engine/runtime/cmoerr.h"

namespace testsupport {
std::function<int(void *, void *, int, int, MbspoolCallback)> mbspool_loop_hook;
} // namespace testsupport

int cm_collat_mbspool_loop(void *ctxp, void *pooldatap, int agency, int yymm, int (*cb)(void *, void *, void *))
{
    if (testsupport::mbspool_loop_hook) return testsupport::mbspool_loop_hook(ctxp, pooldatap, agency, yymm, cb);
    return cm_collat_mbspool_read(ctxp, pooldatap, agency, yymm, cb);
}
