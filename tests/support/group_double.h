// Doubles of the group services the subset groups and the credit model call
// and that later work builds: the membership bookkeeping of a pool
// (cm_add_pip_to_subset_group keeps the groups in the pool's record, with
// entry 0 set to 65535), the original collateral balance of a group (its
// group_orig_coll_bal) and the PNOTE lookup (the pool's own association,
// once), and the parse-time totals of a group (none are kept).
#ifndef TESTSUPPORT_GROUP_DOUBLE_H
#define TESTSUPPORT_GROUP_DOUBLE_H

namespace testsupport {

// Calls of the membership double since the last reset.
int subset_adds();
void reset_subset_adds();

} // namespace testsupport

#endif
