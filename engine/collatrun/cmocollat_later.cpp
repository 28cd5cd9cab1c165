/*
** The payment-to-payment step of a re-securitised pool, which waits for
** the payment-to-payment collateral run: it raises
** "cm_pmt_to_pmt_pip_cf_reremic: re-securitised pools: not yet supported".
*/
#include "engine/collatrun/cmoreremic.h"
#include "engine/runtime/cmoerr.h"

int cm_pmt_to_pmt_pip_cf_reremic(CMO *cmop, POOL_INFO *, CMO *, MB *, MB *, int, int *, int *)
{
    cm_not_yet_supported(cmop, "cm_pmt_to_pmt_pip_cf_reremic", "re-securitised pools");
}
