// The groups' bond-value records for the tests: kept here by deal, group and
// index, zero-filled when made, until bvinfo_double_clear().
#ifndef TESTSUPPORT_BVINFO_DOUBLE_H
#define TESTSUPPORT_BVINFO_DOUBLE_H

#include "engine/records/cmobval.h"

namespace testsupport {
void bvinfo_double_clear();
}

#endif
