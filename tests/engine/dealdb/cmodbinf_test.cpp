// The deal database's error function hands its message to the host's
// fatal hook once, whether or not the host replaced the global fatal hook.
//
// This binary's host fatal hook qelm_errdie stands in for a host program's:
// it does nothing unless a test gives it something to do, as the library's
// default does.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

#include "engine/dealdb/cmodbinf.h"
#include "engine/api/qelm.h"
#include "engine/runtime/cmoerr.h"

namespace {

void (*gHostHook)(const char *msg) = nullptr;
int gHostCalls = 0;

// Prints each call; a second call ends the process with status 3.
void count_calls(const char *msg)
{
    ++gHostCalls;
    fprintf(stderr, "host hook %d: %s\n", gHostCalls, msg);
    fflush(stderr);
    if (gHostCalls > 1) _exit(3);
}

void global_hook(const char *msg) { fprintf(stderr, "global hook: %s\n", msg); }

} // namespace

extern "C" void qelm_errdie(const char *msg)
{
    if (gHostHook) gHostHook(msg);
}

namespace {

TEST(CmodbinfDeath, HostHookHearsTheErrorOnce)
{
    struct Row {
        const char *name;
        void (*global)(const char *); // the global fatal hook; nullptr: left at qelm_errdie
        const char *stderr_re;
    };
    const Row rows[] = {
        {"the global fatal hook left at qelm_errdie", nullptr, "^host hook 1: ERROR: Not enough memory to run.\n$"},
        {"a global fatal hook of the host's own", global_hook,
         "^host hook 1: ERROR: Not enough memory to run.\nglobal hook: ERROR: Not enough memory to run.\n$"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EXIT(
            {
                gHostHook = count_calls;
                gDeadErrdieFcn = r.global ? r.global : qelm_errdie;
                cmodbinf_errdie("ERROR: Not enough memory to run.");
            },
            ::testing::ExitedWithCode(1), r.stderr_re);
    }
}

} // namespace
