// The deal clock's conversions between update months, deal pay dates,
// collateral pay dates and periods run on the engine's clock, unless a test
// installs the simple clock (a SimpleDealClock in scope) for deals that
// have no clock of their own:
// - an update month's deal pay date is its month on the deal's payment day
//   (cmo_deal_pay_dd, 25 when not known); a pay date's update month is the
//   first of its month; period n pays n - 1 months after the deal's first
//   block's NEXT date (without blocks the deal's period anchor), and a pay
//   date's period follows from the same rule (without either date it raises
//   like the placeholder);
// - the collateral pay date of an update month is that month with the
//   deal's collateral day, the update month of a collateral pay date the
//   first of its month.
// The reported values of a tranche are recorded per deal (the filing of
// history values is not built).
#ifndef TESTSUPPORT_TRANCHE_CLOCK_DOUBLE_H
#define TESTSUPPORT_TRANCHE_CLOCK_DOUBLE_H

#include <vector>

#include "engine/load/cmoinfo.h"

namespace testsupport {

// Installs the simple deal clock while it lives.
class SimpleDealClock {
public:
    SimpleDealClock();
    ~SimpleDealClock();
    SimpleDealClock(const SimpleDealClock &) = delete;
    SimpleDealClock &operator=(const SimpleDealClock &) = delete;
};

struct ReportedCall {
    TRANCHE *trp;
    int period;
    T_REPORTED values;
    int mode;
};

// The calls of cm_fill_t_hist_vreported for the deal, in order.
std::vector<ReportedCall> &reported_calls(CMO *cmop);
void reported_calls_release(CMO *cmop);

} // namespace testsupport

#endif
