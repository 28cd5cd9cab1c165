/*
** Out-of-line parts of the jump-and-trap mechanism.
*/
#include "sys/trap.h"

namespace norva {

const char *const NORVA_TRAP_MISMATCH_MSG = "RIDEROZ_JMPBUFF: mismatch start/end";

/* A debugger breakpoint here stops at every raise of every layer. */
__attribute__((noinline)) void norva_raise_breakpoint(int layer, int jmpcode, const char *file, int line)
{
    (void)layer;
    (void)jmpcode;
    (void)file;
    (void)line;
    asm volatile("" ::: "memory");
}

} // namespace norva
