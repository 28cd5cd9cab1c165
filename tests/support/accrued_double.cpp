/*
 * Looks up accrued interest by tranche number in one map shared by the whole process, raising on a
 * miss. Answers outlive a test, and the output pointers stay unwritten.
 */
#include "support/accrued_double.h"

#include "engine/api/qelm_stats.h"
#include "engine/parse/cmorecords.h"
#include "engine/parse/cmotranche.h"

namespace testsupport {
std::map<int, double> &accrued_answers()
{
    static std::map<int, double> m;
    return m;
}
} // namespace testsupport

double cm_calc_accruedint_with_cf(CMO *cmop, TRANCHE *trp, double *, int *)
{
    auto &m = testsupport::accrued_answers();
    auto it = m.find(trp->t_trancheno);
    if (it == m.end()) cm_not_yet_supported(cmop, "cm_calc_accruedint_with_cf");
    return it == m.end() ? 0.0 : it->second;
}
