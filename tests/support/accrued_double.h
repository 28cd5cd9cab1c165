// The tranche's accrued interest at settlement for the statistics tests:
// the answer a test sets per tranche number (the tranche results for the
// host are not built yet). Without an answer it raises like the
// placeholder it replaces.
#ifndef TESTSUPPORT_ACCRUED_DOUBLE_H
#define TESTSUPPORT_ACCRUED_DOUBLE_H

#include <map>

namespace testsupport {
// Accrued interest by tranche number; cleared by the test that sets it.
std::map<int, double> &accrued_answers();
} // namespace testsupport

#endif
