// The collateral cash-flow block of a loaded deal, a no-op until its own
// definition lands: weak, so that the engine's definition takes over.
#include "engine/runtime/cmo.h"

__attribute__((weak)) void cmo_setup_collat_cf(CMO *, int) {}
