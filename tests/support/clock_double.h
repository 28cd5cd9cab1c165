// The deal-clock double of the amendment tests: what the termination and
// reinvestment-end services were asked to set, and the collateral original
// balance they answer.
#ifndef TESTSUPPORT_CLOCK_DOUBLE_H
#define TESTSUPPORT_CLOCK_DOUBLE_H

#include <cstdint>
#include <vector>

namespace testsupport {

struct ClockCalls {
    std::vector<int64_t> terminate_dates;
    std::vector<int64_t> reinv_end_dates;
    double coll_orig_bal = 0.0;
};

// Cleared by the test; the double records into it.
ClockCalls &clock_calls();

} // namespace testsupport

#endif
