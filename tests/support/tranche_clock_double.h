// Test doubles of the deal-clock and balance services the tranche passes
// call while the deal clock and the TOLERANCE records are not built:
// - an update month's deal pay date is its month on the deal's payment day
//   (cmo_deal_pay_dd, 25 when not known); a pay date's update month is the
//   first of its month; period n pays n - 1 months after the deal's first
//   block's NEXT date (without blocks the deal's period anchor), and a pay
//   date's period follows from the same rule (without either date it raises
//   like the placeholder);
// - a tranche's original balance is the sum of its blocks' original
//   balances times its principal shares; cmo_calc_bals stores it in every
//   tranche (t_origbal);
// - a TOLERANCE record is a double;
// - the reported values of a tranche are recorded per deal.
// They replace the library's weak placeholders in every test binary; they
// go when the owners' own definitions land.
#ifndef TESTSUPPORT_TRANCHE_CLOCK_DOUBLE_H
#define TESTSUPPORT_TRANCHE_CLOCK_DOUBLE_H

#include <vector>

#include "engine/parse/cmoinfo.h"

namespace testsupport {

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
