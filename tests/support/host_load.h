// A deal loaded through the driver the way a host's open sets it up: a
// zeroed options block with messages hidden, the deal record made and set
// up, then `cm_deal_drive`, all under the deal's trap.
#ifndef TESTSUPPORT_HOST_LOAD_H
#define TESTSUPPORT_HOST_LOAD_H

#include <string>

#include "engine/api/qelm.h"
#include "engine/runtime/cmo.h"

namespace testsupport {

struct HostLoad {
    HostLoad(const std::string &dirs, const char *name, int mode, long settle);
    ~HostLoad();
    HostLoad(const HostLoad &) = delete;
    HostLoad &operator=(const HostLoad &) = delete;
    // Releases the deal now (tests that look at the messages after it).
    void release();

    QELMMISC misc{};
    CMO *top = nullptr;
    int jump = 0;             // non-zero when the load raised
    int rc = 0;               // the driver's answer
    std::string msg;          // the raised message
    std::string m1;           // the driver's first message line
};

} // namespace testsupport

#endif
