// The texts the interface leaves in an options block (the message slots
// and the error file name), released after a test's open or run through
// the library's own release, which leaves the static out-of-memory text
// alone.
#ifndef TESTS_SUPPORT_QELM_MISC_H
#define TESTS_SUPPORT_QELM_MISC_H

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"

namespace testsupport {

inline void release_misc_texts(QELMMISC &misc) { qelm_free_qelmmisc_texts(&misc); }

} // namespace testsupport

#endif
