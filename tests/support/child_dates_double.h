// Doubles of two dates of the deal clock between a parent and its child:
// the child's update-file date for a parent's date, and a child's adjusted
// settlement date. While a test sets the hook the double answers;
// otherwise the deal clock answers.
#ifndef TESTSUPPORT_CHILD_DATES_DOUBLE_H
#define TESTSUPPORT_CHILD_DATES_DOUBLE_H

#include <cstdint>

#include "engine/runtime/cmo.h"

namespace testsupport {
extern int64_t (*child_cdu_date_fn)(CMO *parentp, CMO *childp, int64_t date);
extern int64_t (*child_adj_settle_fn)(CMO *parentp, CMO *childp, int64_t date);
}

#endif
