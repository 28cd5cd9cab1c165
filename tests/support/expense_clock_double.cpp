// Test doubles of the deal-clock and accounting services the expense
// tranches and the original notional balances call: the factor and
// history calls are counted, and the notional balances are left as the
// test set them.
#include "engine/model/cmoacct.h"
#include "engine/parse/cmoexpense.h"

int g_test_py_factor_calls = 0;

void cm_calc_tranche_py_factor(CMO *, TRANCHE *) { g_test_py_factor_calls++; }
void cm_update_notional_blkbals(CMO *) {}
