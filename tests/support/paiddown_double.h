// Doubles of the tranche-accounting and period-engine services the
// paid-down queries call: the block paid-down test answers the result a
// test gave the block (0 when none was given) and counts its calls; the
// least-supported block of a tranche is its first block.
#ifndef TESTSUPPORT_PAIDDOWN_DOUBLE_H
#define TESTSUPPORT_PAIDDOWN_DOUBLE_H

struct BLOCK;

namespace testsupport {

void set_block_paid_down(const BLOCK *blkp, int result);
int paid_down_calls();
void reset_paid_down_calls();

} // namespace testsupport

#endif
