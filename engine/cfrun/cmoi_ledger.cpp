/*
** Ledger-transfer forecasts in a period: a deal without a transfer record
** has nothing to move.
*/
#include "engine/cfrun/cmoi_holdback.h"

#include "engine/load/cmorecords.h"

void cm_handle_ledger_xfer_fcast(CMO *cmop, int)
{
    if (cmop->cmo_ledger_xferp) cm_not_yet_supported(cmop, "cm_handle_ledger_xfer_fcast");
}
