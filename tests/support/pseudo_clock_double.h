// The settlement-clock set-up of blocks and tranches: the engine's, or
// nothing while a NoSettleClock lives.
#ifndef TESTSUPPORT_PSEUDO_CLOCK_DOUBLE_H
#define TESTSUPPORT_PSEUDO_CLOCK_DOUBLE_H

namespace testsupport {

class NoSettleClock {
public:
    NoSettleClock();
    ~NoSettleClock();
    NoSettleClock(const NoSettleClock &) = delete;
    NoSettleClock &operator=(const NoSettleClock &) = delete;
};

bool no_settle_clock();

} // namespace testsupport

#endif
