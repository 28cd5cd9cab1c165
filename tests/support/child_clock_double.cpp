// Doubles of the child deal's own handle for the deal-tree tests: a child
// gets no handle and its handle is not filled.
#include "engine/load/cmodealref_svc.h"

void *cmoi_init_rump_qelmp(CMO *) { return nullptr; }
void cmoi_fill_rump_qelmp(CMO *, int) {}
