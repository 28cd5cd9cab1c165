// Test doubles of the deal-clock services a new pseudo tranche's block
// calls (the clocks and the history payment vectors belong to the run):
// they do nothing, so that the parse-time records can be checked. They go
// when the deal clock's own definitions land.
#include "engine/parse/cmotranche.h"

void cm_setup_block_abs_clock_info(CMO *, BLOCK *) {}
void cm_setup_block_settle_clock_info(CMO *, BLOCK *, int64_t) {}
void cm_setup_tr_settle_clock_info(CMO *, TRANCHE *, int64_t) {}
