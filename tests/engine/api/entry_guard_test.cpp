// The outermost guard of the public entries: every allocation of a version
// check and of a completeness check fails in turn, from the system
// allocator and from operator new, in a child process. Each run either
// gives the entry's normal result or ends on the fatal path with the
// out-of-memory text (or the entry's own allocation message), and in every
// case the entry has released all it held when the fatal path runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_entry.h"
#include "engine/runtime/cmoerr.h"
#include "support/fatal_child.h"
#include "support/tempdir.h"
#include "sys/commutil_mem.h"
#include "sys/sys_internal.h"

namespace {

using testsupport::ChildEnd;
using testsupport::Countdown;

/* 2019-02-06 12:00:00 UTC */
time_t fixed_now() { return 1549454400; }

/* Fails every request of op in turn under each countdown; check() judges
** each end. */
void each_failure(const std::function<int()> &op, const std::function<void(const ChildEnd &)> &check)
{
    for (Countdown which : {Countdown::SYSTEM_ALLOC, Countdown::OPERATOR_NEW}) {
        const long steps = testsupport::count_requests(op, which);
        SCOPED_TRACE(which == Countdown::SYSTEM_ALLOC ? "system allocator" : "operator new");
        if (which == Countdown::OPERATOR_NEW) {
            EXPECT_GT(steps, 0);
        }
        for (long k = 1; k <= steps + 1; k++) {
            SCOPED_TRACE("failing request " + std::to_string(k) + " of " + std::to_string(steps));
            const ChildEnd end = testsupport::run_in_child(op, which, k);
            ASSERT_TRUE(end.ran) << "nothing reported: the child died\n" << end.console;
            EXPECT_EQ(end.held, 0) << (end.fatal ? end.message : "returned");
            check(end);
        }
    }
}

TEST(EntryGuard, VersionCheckEndsOnTheOutOfMemoryPathOrGivesItsStatus)
{
    testsupport::TempDir dir;
    dir.write("qelmsubs.inf", "title\n3.4f - rel 20190101\n3.4a old\n");
    const NORVASYS_NOWFCN saved = norvasys_set_now(fixed_now);
    const std::string cdu = dir.path();
    /* status x 10, plus 1 when the library's version and the message are
    ** the file's: "3.4f - rel 20190101|3.4a old". */
    auto op = [&] {
        int status = -1;
        char msg[QELM_VERSION_MSG_SIZE] = "x";
        const char *v = qelm_version_validate(QELM_HEADER_VERSION, cdu.c_str(), &status, msg, sizeof msg);
        const bool same = v && strcmp(v, "3.4e") == 0 && strcmp(msg, "3.4f - rel 20190101|3.4a old") == 0;
        return status * 10 + (same ? 1 : 0);
    };
    each_failure(op, [](const ChildEnd &end) {
        if (end.fatal) {
            EXPECT_TRUE(end.message == NORVA_OUT_OF_MEMORY_MSG ||
                        end.message == "QELM_VERSION_VALIDATE: Unable to allocate memory.")
                << end.message;
        } else {
            /* Outdated: 3.4f is newer than 3.4e, 3.4a older. */
            EXPECT_EQ(end.rc, 11);
        }
    });
    norvasys_set_now(saved);
}

TEST(EntryGuard, UnexpectedFailureEndsOnTheFatalPathWithTheEntrysName)
{
    /* The guard itself: a failure that is neither out of memory nor a
    ** fatal error of the body's own. */
    auto op = [] {
        return qelm_entry_guard("QELM_TEST_ENTRY", []() -> int { throw 17; });
    };
    ChildEnd end = testsupport::run_in_child(op, Countdown::SYSTEM_ALLOC, 0);
    ASSERT_TRUE(end.ran);
    EXPECT_TRUE(end.fatal);
    EXPECT_EQ(end.message, "QELM_TEST_ENTRY: unexpected failure");
    auto raised = [] {
        return qelm_entry_guard("QELM_TEST_ENTRY", []() -> int { qelm_entry_fatal("ERROR: the body's own message"); });
    };
    end = testsupport::run_in_child(raised, Countdown::SYSTEM_ALLOC, 0);
    ASSERT_TRUE(end.ran);
    EXPECT_EQ(end.message, "ERROR: the body's own message");
    auto oom = [] { return qelm_entry_guard("QELM_TEST_ENTRY", []() -> int { throw std::bad_alloc(); }); };
    end = testsupport::run_in_child(oom, Countdown::SYSTEM_ALLOC, 0);
    ASSERT_TRUE(end.ran);
    EXPECT_EQ(end.message, NORVA_OUT_OF_MEMORY_MSG);
}

} // namespace
