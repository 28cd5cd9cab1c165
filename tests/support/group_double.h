// Doubles of the group services the subset groups and the credit model call
// and that later work builds: the original collateral balance of a group (its
// group_orig_coll_bal) and the PNOTE lookup (the pool's own association,
// once; a pool without one is looked up by its PNOTE records' tags), and the
// parse-time totals of a group (none are kept).
#ifndef TESTSUPPORT_GROUP_DOUBLE_H
#define TESTSUPPORT_GROUP_DOUBLE_H

#endif
