// The fixture deal TEST1 of tests/data/thin opened through the interface
// (options block MINIMAL, mode 1, settlement 20200630), failures returned
// rather than fatal; freed with the library's finalisation.
#ifndef TESTS_SUPPORT_THIN_OPEN_H
#define TESTS_SUPPORT_THIN_OPEN_H

#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/runtime/cmoerr.h"

namespace testsupport {

struct ThinDealOpen {
    QELMMISC *misc = nullptr;
    QELM *h = nullptr;
    ThinDealOpen()
    {
        const std::string dirs = std::string(TEST_DATA_DIR) + "/thin/cdi " + TEST_DATA_DIR + "/thin/cdu";
        qelm_init();
        misc = qelm_setup_qelmmiscp(nullptr, QELMMISC_SETUP_MINIMAL);
        if (misc) h = qelm_deal(misc, dirs.c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
        if (h) h->qelm_return_if_error = 1;
    }
    ~ThinDealOpen()
    {
        if (h) qelm_free(&h);
        void *block = misc;
        if (block) qelm_free_struct(nullptr, 0, &block);
        qelm_finalize();
    }
    ThinDealOpen(const ThinDealOpen &) = delete;
    ThinDealOpen &operator=(const ThinDealOpen &) = delete;
    std::string msg() const { return cm_cmoerrp(h->qelm_cmop)->cmoerr_msgbuf; }
};

} // namespace testsupport

#endif
