/*
** Pool loops of the deal database over agency pool-data files. Not built
** yet: the loop raises "<function>: not yet supported" (weak: tests
** replace it with the double in tests/support/mbspool_double.cpp).
*/
#include "engine/collat/cmocollat_svc.h"
#include "engine/collat/cmoloandata.h"
#include "engine/runtime/cmoerr.h"

__attribute__((weak)) int qelm_mbspool_loop(void *ctxp, void *, int, int, int (*)(void *, void *, void *))
{
    auto *ctx = static_cast<CMO_MBSLOOP_CTX *>(ctxp);
    cm_errdie(ctx->mbsloop_cmop, CM_ERRLEVEL_FATAL, nullptr, "qelm_mbspool_loop: not yet supported", "", "");
    return 0;
}
