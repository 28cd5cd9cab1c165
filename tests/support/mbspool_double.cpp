#include "support/mbspool_double.h"

#include "engine/collat/cmocollat_svc.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/dealdb/qelm_mbspool.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_fatal.h"

namespace testsupport {
std::function<int(void *, void *, int, int, MbspoolCallback)> mbspool_loop_hook;
std::function<int(QELMMISC *, const char *, int, int, QELM_MBSPOOL_CALLBACK, int *)> pool_walk_hook;
} // namespace testsupport

int cm_collat_mbspool_loop(void *ctxp, void *pooldatap, int agency, int yymm, int (*cb)(void *, void *, void *))
{
    if (testsupport::mbspool_loop_hook) return testsupport::mbspool_loop_hook(ctxp, pooldatap, agency, yymm, cb);
    cm_errdie(static_cast<CMO_MBSLOOP_CTX *>(ctxp)->mbsloop_cmop, CM_ERRLEVEL_FATAL, nullptr,
              "cm_collat_mbspool_loop: not yet supported", "", "");
    return 0;
}

int cm_mbspool_loop(QELMMISC *miscp, const char *dirs, int agency, int yymm, QELM_MBSPOOL_CALLBACK cb, int *stopp)
{
    if (testsupport::pool_walk_hook) return testsupport::pool_walk_hook(miscp, dirs, agency, yymm, cb, stopp);
    norvasys_deal_fatal(nullptr, "cm_mbspool_loop: not yet supported");
    return 0;
}
