#include "support/mbspool_double.h"

#include "engine/collat/cmocollat_svc.h"
#include "engine/collat/cmoloandata.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_fatal.h"

namespace testsupport {
std::function<int(void *, void *, int, int, MbspoolCallback)> mbspool_loop_hook;
std::function<void(void *, LOANDATA *)> ldp_set_strval_hook;
} // namespace testsupport

int qelm_mbspool_loop(void *ctxp, void *pooldatap, int agency, int yymm, int (*cb)(void *, void *, void *))
{
    if (testsupport::mbspool_loop_hook) return testsupport::mbspool_loop_hook(ctxp, pooldatap, agency, yymm, cb);
    cm_errdie(static_cast<CMO_MBSLOOP_CTX *>(ctxp)->mbsloop_cmop, CM_ERRLEVEL_FATAL, nullptr,
              "qelm_mbspool_loop: not yet supported", "", "");
    return 0;
}

void pool_ldp_set_strval(void *dealhandlep, LOANDATA *ldp)
{
    if (testsupport::ldp_set_strval_hook) return testsupport::ldp_set_strval_hook(dealhandlep, ldp);
    norvasys_deal_fatal(nullptr, "pool_ldp_set_strval: not yet supported");
}
