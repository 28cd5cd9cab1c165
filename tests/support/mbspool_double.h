// Doubles of the agency pool loop of the deal database and of the pool-data
// layer's text loan-data setter: each hands its call to the hook a test
// installs, and without one raises as the placeholder it replaces.
#ifndef TESTSUPPORT_MBSPOOL_DOUBLE_H
#define TESTSUPPORT_MBSPOOL_DOUBLE_H

#include <functional>

struct LOANDATA;

namespace testsupport {

using MbspoolCallback = int (*)(void *, void *, void *);
extern std::function<int(void *ctxp, void *pooldatap, int agency, int yymm, MbspoolCallback cb)> mbspool_loop_hook;
extern std::function<void(void *dealhandlep, LOANDATA *ldp)> ldp_set_strval_hook;

} // namespace testsupport

#endif
