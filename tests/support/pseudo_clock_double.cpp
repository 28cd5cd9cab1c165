// The settlement-clock set-up of blocks and tranches runs on the engine's
// clock, unless a test installs the empty stand-in (a NoSettleClock in
// scope): the parse-time records of a new pseudo tranche's block can then be
// checked without a deal clock.
#include "support/pseudo_clock_double.h"

#include "engine/clock/cmosettle.h"
#include "engine/records/tranches/cmotranche.h"

namespace testsupport {
namespace {
int g_depth = 0;
} // namespace
NoSettleClock::NoSettleClock() { ++g_depth; }
NoSettleClock::~NoSettleClock() { --g_depth; }
bool no_settle_clock() { return g_depth > 0; }
} // namespace testsupport

void cm_setup_block_abs_clock_info(CMO *cmop, BLOCK *blkp)
{
    if (!testsupport::no_settle_clock()) cm_clock_setup_block(cmop, blkp);
}

void cm_setup_block_settle_clock_info(CMO *cmop, BLOCK *blkp, int64_t settle_date)
{
    if (!testsupport::no_settle_clock()) cm_clock_block_settle(cmop, blkp, settle_date, 0);
}

void cm_setup_tr_settle_clock_info(CMO *cmop, TRANCHE *trp, int64_t)
{
    if (!testsupport::no_settle_clock()) cm_clock_tranche_settle(cmop, trp);
}
