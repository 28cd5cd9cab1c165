// The fatal path for errors that belong to no deal: the global hook is
// called first, then the quitting line is printed and the process ends with
// status 1. Also the callers that end there: errdie as an allocator's error
// function, the debug allocator and the worker stub.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "engine/api/qelm.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_fatal.h"
#include "sys/commutil_mem.h"

namespace {

// The death-test child writes stdout to stderr, where the matcher looks.
void stdout_to_stderr()
{
    fflush(stdout);
    dup2(2, 1);
}

void hook_prints(const char *msg) { fprintf(stderr, "[hook saw: %s]", msg); }

class FatalPath : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = gDeadErrdieFcn;
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
    void TearDown() override { gDeadErrdieFcn = saved_; }

private:
    void (*saved_)(const char *) = nullptr;
};

TEST_F(FatalPath, HookStartsAsTheHostFatalHook)
{
    EXPECT_EQ(gDeadErrdieFcn, &qelm_errdie);
}

TEST_F(FatalPath, DeadErrdieCallsHookThenPrintsAndExits1)
{
    gDeadErrdieFcn = hook_prints;
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            cm_dead_errdie("bad thing");
        },
        ::testing::ExitedWithCode(1), "^\\[hook saw: bad thing\\]\n\nQELM subroutines quitting due to: bad thing\n$");
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            errdie("via errdie");
        },
        ::testing::ExitedWithCode(1), "^\\[hook saw: via errdie\\]\n\nQELM subroutines quitting due to: via errdie\n$");
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            cm_errdie(nullptr, 0, nullptr, "no deal", "", "");
        },
        ::testing::ExitedWithCode(1), "^\\[hook saw: no deal\\]\n\nQELM subroutines quitting due to: no deal\n$");
}

TEST_F(FatalPath, WithoutHookOnlyTheLineIsPrinted)
{
    gDeadErrdieFcn = nullptr;
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            cm_dead_errdie("plain");
        },
        ::testing::ExitedWithCode(1), "^\n\nQELM subroutines quitting due to: plain\n$");
}

TEST_F(FatalPath, LowerLayersReachTheEngineThroughItsHooks)
{
    gDeadErrdieFcn = hook_prints;
    // The deal-bound fatal raise of the lower layers, without a deal, is the
    // engine's dead path: the host hook sees the message.
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            norvasys_deal_fatal(nullptr, "lock fault");
        },
        ::testing::ExitedWithCode(1), "^\\[hook saw: lock fault\\]\n\nQELM subroutines quitting due to: lock fault\n$");
    // Without the engine's hooks the utilities end on the quitting line alone.
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            norvasys_install_fatal_hooks(nullptr, nullptr);
            errdie("utilities only");
        },
        ::testing::ExitedWithCode(1), "^\n\nQELM subroutines quitting due to: utilities only\n$");
}

TEST_F(FatalPath, CallersThatEndThere)
{
    gDeadErrdieFcn = nullptr;
    // An allocation with errdie as its error function ends the process with
    // the out-of-memory report: (4294967295 + 512) >> 10 = 4194304.
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            norvasys_sizemalloc_exact(4294967295LL, nullptr, errdie);
        },
        ::testing::ExitedWithCode(1),
        "QELM subroutines quitting due to: ERROR: Not enough memory to run\\.  Request = 4194304 Kbytes\n$");
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            chk_free(nullptr);
        },
        ::testing::ExitedWithCode(1), "QELM subroutines quitting due to: MEMCHK: try to free NULL memory pointer\n$");
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            qelm_worker();
        },
        ::testing::ExitedWithCode(1),
        "QELM subroutines quitting due to: qelm_worker cannot be called in library compiled without MPI support\n$");
}

} // namespace
