// A stand-in for the loan calculator's one-period projection: while a
// test sets calc_period_hook, each period calls it (the run's driver makes
// none of them itself); otherwise the library's period runs.
#ifndef TESTSUPPORT_CALC_PERIOD_DOUBLE_H
#define TESTSUPPORT_CALC_PERIOD_DOUBLE_H

#include "engine/calc/cmbs.h"

namespace testsupport {

extern int (*calc_period_hook)(MB *mbp);

} // namespace testsupport

#endif
