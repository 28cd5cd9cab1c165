// Double of the deal clock's period difference from a parent to its
// child: while a test sets child_per_diff_fn it answers; otherwise the deal
// clock does.
#ifndef TESTSUPPORT_CHILD_PERIOD_DOUBLE_H
#define TESTSUPPORT_CHILD_PERIOD_DOUBLE_H

#include "engine/runtime/cmo.h"

namespace testsupport {
extern int (*child_per_diff_fn)(CMO *parentp, CMO *childp);
}

#endif
