// The texts the interface leaves in an options block (the message slots
// and the error file name), released after a test's open or run.
#ifndef TESTS_SUPPORT_QELM_MISC_H
#define TESTS_SUPPORT_QELM_MISC_H

#include "engine/api/qelm.h"
#include "sys/commutil_mem.h"

namespace testsupport {

inline void release_misc_texts(QELMMISC &misc)
{
    for (char *&p : misc.qelmmisc_errmsg)
        if (p) norvasys_free(p, 0, nullptr, nullptr), p = nullptr;
    if (misc.qelmmisc_err_file) norvasys_free(misc.qelmmisc_err_file, 0, nullptr, nullptr), misc.qelmmisc_err_file = nullptr;
}

} // namespace testsupport

#endif
