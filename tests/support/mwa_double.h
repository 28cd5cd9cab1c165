// Test double of the schedule-context check the make-whole record calls
// while the payment-rule records that own it are not built: schedule
// contexts are not recorded. It replaces the library's weak placeholder in
// every test binary and goes when the owner's own definition lands.
#ifndef TESTSUPPORT_MWA_DOUBLE_H
#define TESTSUPPORT_MWA_DOUBLE_H

#include "engine/load/cmoinfo.h"

#endif
