// Test doubles of the deal-clock and accounting services the expense
// tranches and the original notional balances call: the factor and
// history calls are counted, and the notional balances are left as the
// test set them.
#include "engine/model/cmoacct.h"
#include "engine/parse/cmoexpense.h"

void cm_update_notional_blkbals(CMO *) {}
