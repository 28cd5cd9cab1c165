// The recursive thread lock under real threads: ownership, re-entry counts,
// waiting, hand-over to another thread, owner 0, and the checked protocols'
// errors.
#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/runtime/cmoerr.h"
#include "sys/commutil_thlock.h"
#include "sys/sys_internal.h"

namespace {

int count_of(const THLOCK &l) { return __atomic_load_n(&l.thlock_count, __ATOMIC_ACQUIRE); }
pthread_t owner_of(const THLOCK &l) { return __atomic_load_n(&l.thlock_owner, __ATOMIC_ACQUIRE); }

class ThlockTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(norvasys_init_thlock(&lock_), 0); }
    void TearDown() override { norvasys_delete_thlock(&lock_); }
    THLOCK lock_{}; /* zero-filled, as inside its owner's record */
};

/* The scheduler state of a thread of this process ('S' asleep in a wait,
** 'R' running), or 0 when it cannot be read. */
char thread_state(pid_t tid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/self/task/%d/stat", (int)tid);
    FILE *fp = fopen(path, "r");
    if (!fp) return 0;
    char buf[512] = "";
    size_t n = fread(buf, 1, sizeof buf - 1, fp);
    fclose(fp);
    buf[n] = '\0';
    const char *close = strrchr(buf, ')'); /* "tid (name) S ..." */
    return close && close[1] == ' ' ? close[2] : 0;
}

/* The handshake with a worker that is to block in the lock: returns once
** the worker sleeps in its wait (it publishes its thread id first), or has
** come out of the call that should block (done), whichever comes first. No
** timing is assumed, so a slow machine tests the same thing as a fast one. */
void wait_until_blocked(const std::atomic<pid_t> &tid, const std::atomic<bool> &done)
{
    while (tid.load() == 0) std::this_thread::yield();
    while (!done.load() && thread_state(tid.load()) != 'S') std::this_thread::yield();
}

TEST_F(ThlockTest, OwnerReentersAndCounts)
{
    const pthread_t me = pthread_self();
    EXPECT_EQ(norvasys_get_thlock(&lock_, 0, me), 1);
    EXPECT_EQ(norvasys_get_thlock(&lock_, 0, me), 1);
    EXPECT_EQ(norvasys_get_thlock(&lock_, 1, me), 1);
    EXPECT_EQ(count_of(lock_), 3);
    EXPECT_TRUE(pthread_equal(owner_of(lock_), me));
    NORVA_RELEASE_THLOCK_QA(nullptr, &lock_);
    NORVA_RELEASE_THLOCK_QA(nullptr, &lock_);
    EXPECT_EQ(count_of(lock_), 1);
    NORVA_RELEASE_THLOCK_QA(nullptr, &lock_);
    EXPECT_EQ(count_of(lock_), 0);
    EXPECT_TRUE(pthread_equal(owner_of(lock_), me)); /* not cleared on release */

    /* Any non-zero identifier re-enters, whoever passes it. */
    const pthread_t seven = (pthread_t)7;
    EXPECT_EQ(norvasys_get_thlock(&lock_, 0, seven), 1);
    EXPECT_EQ(norvasys_get_thlock(&lock_, 0, seven), 1);
    EXPECT_EQ(count_of(lock_), 2);
    EXPECT_EQ(norvasys_get_thlock(&lock_, 0, me), 0); /* another owner: busy */
    /* Only the thread of identifier 7 may release it: stand in for it. */
    __atomic_store_n(&lock_.thlock_owner, me, __ATOMIC_RELEASE);
    NORVA_RELEASE_THLOCK_QA(nullptr, &lock_);
    NORVA_RELEASE_THLOCK_QA(nullptr, &lock_);
    EXPECT_EQ(count_of(lock_), 0);
}

TEST_F(ThlockTest, OtherThreadGetsBusyOrWaits)
{
    ASSERT_EQ(norvasys_get_thlock(&lock_, 0, pthread_self()), 1);
    ASSERT_EQ(norvasys_get_thlock(&lock_, 0, pthread_self()), 1);

    std::atomic<int> nowait{-2}, waited{-2};
    std::atomic<bool> got{false};
    pthread_t worker_id{};
    int count_seen = -1;
    bool owner_is_worker = false;
    std::atomic<pid_t> tid{0};
    std::thread t([&] {
        worker_id = pthread_self();
        nowait = norvasys_get_thlock(&lock_, 0, pthread_self());
        tid = gettid();
        waited = norvasys_get_thlock(&lock_, 1, pthread_self());
        got = true;
        count_seen = count_of(lock_);
        owner_is_worker = pthread_equal(owner_of(lock_), pthread_self());
        NORVA_RELEASE_THLOCK_QA(nullptr, &lock_);
    });
    while (nowait == -2) std::this_thread::yield();
    EXPECT_EQ(nowait, 0);
    wait_until_blocked(tid, got);
    EXPECT_FALSE(got) << "taken while held";
    NORVA_RELEASE_THLOCK_QA(nullptr, &lock_);
    wait_until_blocked(tid, got);
    EXPECT_FALSE(got) << "taken while the count was 1";
    NORVA_RELEASE_THLOCK_QA(nullptr, &lock_);
    t.join();
    EXPECT_EQ(waited, 1);
    EXPECT_EQ(count_seen, 1);
    EXPECT_TRUE(owner_is_worker);
    EXPECT_EQ(count_of(lock_), 0);
}

TEST_F(ThlockTest, OwnerZeroNeverReenters)
{
    ASSERT_EQ(norvasys_get_thlock(&lock_, 0, 0), 1);
    EXPECT_EQ(norvasys_get_thlock(&lock_, 0, 0), 0);
    EXPECT_EQ(count_of(lock_), 1);

    /* With waiting, owner 0 blocks like any other thread. */
    std::atomic<bool> got{false};
    std::atomic<int> reenter{-2};
    int count_seen = -1;
    std::atomic<pid_t> tid{0};
    std::thread t([&] {
        tid = gettid();
        EXPECT_EQ(norvasys_get_thlock(&lock_, 1, 0), 1);
        got = true;
        count_seen = count_of(lock_);
        reenter = norvasys_get_thlock(&lock_, 0, 0);
        NORVA_RELEASE_THLOCK_QA(nullptr, &lock_);
    });
    wait_until_blocked(tid, got);
    EXPECT_FALSE(got);
    NORVA_RELEASE_THLOCK_QA(nullptr, &lock_);
    t.join();
    EXPECT_TRUE(got);
    EXPECT_EQ(count_seen, 1);
    EXPECT_EQ(reenter, 0);
    EXPECT_EQ(count_of(lock_), 0);
}

TEST_F(ThlockTest, HandOverToWorker)
{
    ASSERT_EQ(norvasys_get_thlock(&lock_, 0, pthread_self()), 1);
    NORVA_TRANSF_THLOCK_QA(nullptr, &lock_, NORVA_THLOCK_GIVE);
    /* Handed over: still taken, count 1, no owner. */
    EXPECT_EQ(count_of(lock_), 1);
    EXPECT_EQ(owner_of(lock_), (pthread_t)0);
    EXPECT_EQ(norvasys_get_thlock(&lock_, 0, pthread_self()), 0); /* the giver cannot re-enter */
    EXPECT_EQ(norvasys_get_thlock(&lock_, 0, 0), 0);              /* nor can owner 0 */
    EXPECT_EQ(count_of(lock_), 1);

    std::atomic<bool> taken{false}, release{false};
    std::atomic<int> reenter{-2};
    std::thread worker([&] {
        NORVA_TRANSF_THLOCK_QA(nullptr, &lock_, NORVA_THLOCK_TAKE);
        taken = true;
        reenter = norvasys_get_thlock(&lock_, 0, pthread_self());
        NORVA_RELEASE_THLOCK_QA(nullptr, &lock_);
        while (!release) std::this_thread::yield();
        NORVA_RELEASE_THLOCK_QA(nullptr, &lock_);
    });
    while (!taken) std::this_thread::yield();
    EXPECT_EQ(norvasys_get_thlock(&lock_, 0, pthread_self()), 0);
    release = true;
    EXPECT_EQ(norvasys_get_thlock(&lock_, 1, pthread_self()), 1); /* waits for the worker */
    worker.join();
    EXPECT_EQ(reenter, 1);
    EXPECT_EQ(count_of(lock_), 1);
    EXPECT_TRUE(pthread_equal(owner_of(lock_), pthread_self()));
    NORVA_RELEASE_THLOCK_QA(nullptr, &lock_);
}

TEST_F(ThlockTest, HandOverTakenBackByGiver)
{
    /* Making the worker failed: the giver takes the lock back itself. */
    ASSERT_EQ(norvasys_get_thlock(&lock_, 0, pthread_self()), 1);
    NORVA_TRANSF_THLOCK_QA(nullptr, &lock_, NORVA_THLOCK_GIVE);
    NORVA_TRANSF_THLOCK_QA(nullptr, &lock_, NORVA_THLOCK_TAKE);
    EXPECT_TRUE(pthread_equal(owner_of(lock_), pthread_self()));
    EXPECT_EQ(norvasys_get_thlock(&lock_, 0, pthread_self()), 1);
    EXPECT_EQ(count_of(lock_), 2);
    NORVA_RELEASE_THLOCK_QA(nullptr, &lock_);
    NORVA_RELEASE_THLOCK_QA(nullptr, &lock_);
    EXPECT_EQ(count_of(lock_), 0);
}

TEST_F(ThlockTest, ExcludesAcrossManyThreads)
{
    /* A plain counter changed only under the lock, with re-entry inside:
    ** a lost update (or a thread-sanitizer report) shows a broken lock. */
    const int kThreads = 6, kRounds = 300;
    long counter = 0;
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; t++) {
        ts.emplace_back([&, t] {
            for (int r = 0; r < kRounds; r++) {
                const int wait = (r + t) % 3 != 0;
                int got;
                while ((got = norvasys_get_thlock(&lock_, wait, pthread_self())) == 0) std::this_thread::yield();
                EXPECT_EQ(got, 1);
                long v = counter;
                EXPECT_EQ(norvasys_get_thlock(&lock_, 0, pthread_self()), 1);
                counter = v + 1;
                NORVA_RELEASE_THLOCK_QA(nullptr, &lock_);
                NORVA_RELEASE_THLOCK_QA(nullptr, &lock_);
            }
        });
    }
    for (auto &th : ts) th.join();
    EXPECT_EQ(counter, (long)kThreads * kRounds);
    EXPECT_EQ(count_of(lock_), 0);
}

TEST(Thlock, DeleteClearsEverything)
{
    THLOCK l{};
    ASSERT_EQ(norvasys_init_thlock(&l), 0);
    EXPECT_NE(l.thlock_heldp, nullptr);
    EXPECT_NE(l.thlock_guardp, nullptr);
    EXPECT_EQ(l.thlock_cond_init, 1);
    NORVA_DELETE_THLOCK_QA(nullptr, &l);
    EXPECT_EQ(l.thlock_heldp, nullptr);
    EXPECT_EQ(l.thlock_guardp, nullptr);
    EXPECT_EQ(l.thlock_cond_init, 0);
    EXPECT_EQ(l.thlock_count, 0);
}

/* Fails the n-th allocation of the system allocator. */
int gAllocLeft = -1;
void *failing_calloc(size_t n, size_t s) { return gAllocLeft-- == 0 ? nullptr : calloc(n, s); }
void *failing_malloc(size_t n) { return gAllocLeft-- == 0 ? nullptr : malloc(n); }
const NORVASYS_CLIB kFailing = {failing_malloc, failing_calloc, realloc, free};

TEST(Thlock, InitFailureLeavesStepPointerNull)
{
    const NORVASYS_CLIB *saved = norvasys_set_clib(&kFailing);
    THLOCK a{}, b{};
    gAllocLeft = 0; /* the held mutex */
    EXPECT_EQ(norvasys_init_thlock(&a), -1);
    EXPECT_EQ(a.thlock_heldp, nullptr);
    EXPECT_EQ(a.thlock_cond_init, 0);
    gAllocLeft = 1; /* the guard mutex */
    EXPECT_EQ(norvasys_init_thlock(&b), -1);
    EXPECT_NE(b.thlock_heldp, nullptr);
    EXPECT_EQ(b.thlock_guardp, nullptr);
    EXPECT_EQ(b.thlock_cond_init, 0);
    norvasys_set_clib(saved);
    norvasys_delete_thlock(&a);
    norvasys_delete_thlock(&b); /* frees the held mutex made before the failure */
    EXPECT_EQ(b.thlock_heldp, nullptr);
}

/* ---- Errors of the checked protocols: fatal, through the no-deal path ---- */

void to_stderr(const char *msg) { fprintf(stderr, "fatal: %s\n", msg); }

struct DeathCase {
    const char *what;
    void (*run)(THLOCK *);
    const char *message;
};

void release_free(THLOCK *l) { NORVA_RELEASE_THLOCK_QA(nullptr, l); }
void release_others(THLOCK *l)
{
    /* taken in another thread, released here */
    std::thread t([l] { norvasys_get_thlock(l, 0, pthread_self()); });
    t.join();
    NORVA_RELEASE_THLOCK_QA(nullptr, l);
}
void give_twice_taken(THLOCK *l)
{
    norvasys_get_thlock(l, 0, pthread_self());
    norvasys_get_thlock(l, 0, pthread_self());
    NORVA_TRANSF_THLOCK_QA(nullptr, l, NORVA_THLOCK_GIVE);
}
void take_free(THLOCK *l) { NORVA_TRANSF_THLOCK_QA(nullptr, l, NORVA_THLOCK_TAKE); }
void delete_taken(THLOCK *l)
{
    norvasys_get_thlock(l, 0, pthread_self());
    NORVA_DELETE_THLOCK_QA(nullptr, l);
}

TEST(ThlockDeath, CheckedProtocolsEndOnTheFatalPath)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const DeathCase cases[] = {
        {"release of a free lock", release_free, "fatal: NORVA_RELEASE_THLOCK_QA: thlock not locked"},
        {"release by another thread", release_others, "fatal: NORVA_RELEASE_THLOCK_QA: thlock locked by other thread"},
        {"hand-over of a lock taken twice", give_twice_taken, "fatal: NORVA_TRANSF_THLOCK_QA: thlock != 1"},
        {"take-over of a free lock", take_free, "fatal: NORVA_TRANSF_THLOCK_QA: thlock != 1"},
        {"checked deletion of a taken lock", delete_taken, "fatal: NORVA_DELETE_THLOCK_QA: thlock still locked"},
    };
    for (const DeathCase &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(
            {
                gDeadErrdieFcn = to_stderr;
                THLOCK l{};
                norvasys_init_thlock(&l);
                c.run(&l);
                fprintf(stderr, "returned\n");
                exit(0);
            },
            ::testing::ExitedWithCode(1), c.message);
    }
}

} // namespace
