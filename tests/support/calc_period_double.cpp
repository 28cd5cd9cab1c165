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
