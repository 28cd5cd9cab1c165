// Runs a step of a deal under a trap of the deal, as an engine caller
// would, and answers the jump code caught (0: none).
#ifndef TESTS_ENGINE_RUNTIME_DEAL_TRAP_H
#define TESTS_ENGINE_RUNTIME_DEAL_TRAP_H

#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"

template <class F>
int run_trapped(CMO *cmop, F &&fn)
{
    CmoTrap trap(cmop);
    try {
        fn();
        trap.end();
    } catch (const norva::CmoJump &j) {
        trap.restore();
        return j.jmpcode;
    }
    return 0;
}

#endif
