// Double of the collateral reader's agency pool loop: it hands its call to
// the hook a test installs, and without one to the engine's own reading of
// the pool-data files.
#ifndef TESTSUPPORT_MBSPOOL_DOUBLE_H
#define TESTSUPPORT_MBSPOOL_DOUBLE_H

#include <functional>

#include "engine/api/qelm.h"

struct LOANDATA;

namespace testsupport {

using MbspoolCallback = int (*)(void *, void *, void *);
extern std::function<int(void *ctxp, void *pooldatap, int agency, int yymm, MbspoolCallback cb)> mbspool_loop_hook;

} // namespace testsupport

#endif
