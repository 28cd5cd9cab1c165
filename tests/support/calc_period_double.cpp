#include "support/calc_period_double.h"

#include "engine/runtime/cmoerr.h"

namespace testsupport {
int (*calc_period_hook)(MB *mbp) = nullptr;
} // namespace testsupport

int cmbs_calcflow_one_per(MB *mbp)
{
    if (testsupport::calc_period_hook) return testsupport::calc_period_hook(mbp);
    cm_dead_errdie("cmbs_calcflow_one_per: not yet supported");
}
