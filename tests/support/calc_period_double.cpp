#include "support/calc_period_double.h"

#include "engine/calc/cmbs_int.h"

namespace testsupport {
int (*calc_period_hook)(MB *mbp) = nullptr;
} // namespace testsupport

int cmbs_calcflow_one_per(MB *mbp)
{
    if (testsupport::calc_period_hook) return testsupport::calc_period_hook(mbp);
    return mbs_calcflow_one_per(mbp);
}

// A period of the test's own stands in for every period: the run's driver
// makes no period without it.
bool mbs_period_is_own() { return testsupport::calc_period_hook == nullptr; }
