/*
** Public pool loops of the deal database over a month's agency pool-data
** files, and the loop the collateral reader runs for one pool of a deal.
**
** qelm_mbspool_loop walks one agency, or (agency -1) FNMA, FHLMC, GNMA and
** GNMA II in that order until the host's callback asks to stop;
** qelm_run_mbspool_loop checks an as-of date first and passes its YYMM
** month on (0 and 9999 pass unchanged).
**
** The collateral reader's loop over a loop context and the deal's
** pool-data connection (cm_collat_mbspool_loop) is not built yet: it raises
** "<function>: not yet supported" (weak: tests replace it with the double
** in tests/support/mbspool_double.cpp).
*/
#include "engine/api/qelm.h"
#include "engine/api/qelm_entry.h"
#include "engine/collat/cmocollat_svc.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/dealdb/qelm_mbspool.h"
#include "engine/runtime/cmoerr.h"
#include "sys/compdate.h"

__attribute__((weak)) int cm_collat_mbspool_loop(void *ctxp, void *, int, int, int (*)(void *, void *, void *))
{
    auto *ctx = static_cast<CMO_MBSLOOP_CTX *>(ctxp);
    cm_errdie(ctx->mbsloop_cmop, CM_ERRLEVEL_FATAL, nullptr, "cm_collat_mbspool_loop: not yet supported", "", "");
    return 0;
}

int qelm_mbspool_loop(QELMMISC *miscp, const char *dirs, int agency, int yymm, QELM_MBSPOOL_CALLBACK callback)
{
    return qelm_entry_guard("QELM_MBSPOOL_LOOP", [&] {
        int stop = 0;
        if (agency != -1) return cm_mbspool_loop(miscp, dirs, agency, yymm, callback, &stop);
        /* FNMA, FHLMC, GNMA, GNMA II. */
        static const int order[] = {1, 2, 0, 7};
        int total = 0;
        for (int a : order) {
            total += cm_mbspool_loop(miscp, dirs, a, yymm, callback, &stop);
            if (stop) break;
        }
        return total;
    });
}

int qelm_run_mbspool_loop(QELMMISC *miscp, const char *dirs, int agency, int64_t asof, QELM_MBSPOOL_CALLBACK callback)
{
    int yymm = (int)asof;
    if (asof != 0 && asof != 9999) {
        if (!valid_yyyymmdd(asof))
            cm_errdie(nullptr, CM_ERRLEVEL_FATAL, nullptr, "QELM_RUN_MBSPOOL_LOOP: Invalid asof date", "", "");
        yymm = conv_yyyymmdd_to_yymm(asof);
    }
    return qelm_mbspool_loop(miscp, dirs, agency, yymm, callback);
}
