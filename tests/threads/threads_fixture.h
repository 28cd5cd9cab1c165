// Deal trees with a thread control block for the thread runtime's tests:
// a top deal with its environment and limits, child deals of the tree, and
// test workers started through the runtime's one creation routine.
#ifndef THREADS_FIXTURE_H
#define THREADS_FIXTURE_H

#include <gtest/gtest.h>

#include <pthread.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"

#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmothread_int.h"
#include "engine/runtime/cmothread_svc.h"

namespace threadtest {

// A top deal with its own environment and, when any raw limit is not 0, a
// control block made from the raw limits.
CMO *make_top_deal(std::initializer_list<int> raw);

// A child deal of the tree (a record of its own sharing the tree's control
// block and environment), with its thread fields made.
CMO *make_child_deal(CMO *topp);

// Releases a deal made here (children before their top deal).
void free_deal(CMO *dealp);

// Puts the tree in threaded-run state 2, as the cash-flow run does, or back.
void set_active(CMO *topp, int state);

// The calling thread takes a block (waiting) and the top deal's lock and
// attaches the block, as the thread that starts a threaded run does; and
// gives both back.
CMOTH_ENV *attach_main(CMO *topp);
void detach_main(CMO *topp);

// The jump code of body's raise (0 when it returned), under a trap of the
// deal; the message is left in the block in force.
int trapped(CMO *cmop, const std::function<void()> &body);

// The message in the block in force of the deal.
std::string message_of(CMO *cmop);

// A test worker: takes the deal over through the creation protocol and runs
// work on its own thread under its outermost trap.
struct TestJob {
    CMO *dealp = nullptr;
    CMOTH_ENV *envp = nullptr;
    std::function<void(CMO *)> work;
    int failed = -1; // set by the worker: 1 when its work raised
};

// Starts job through cmoth_create_worker with kind RUN_CHILD_CF: the caller
// (working on topp) takes the job deal's lock and a block without waiting
// and hands both over. false when no block was free.
bool start_job(CMO *topp, TestJob *jobp);

// Thread creation that fails on the chosen calls (1-based) and passes the
// others to pthread_create, for the life of the object.
class FailingCreate {
public:
    explicit FailingCreate(std::vector<int> fail_calls);
    ~FailingCreate();

private:
    CMOTH_CREATE_FCN previous_;
};

// The base fixture: restores the creation seam and the global hook.
class ThreadsTest : public ::testing::Test {
protected:
    void TearDown() override;
};

// Every stored figure of a run of a two-tranche deal, as raw bytes: its
// first collateral group's vectors over periods 0 to months and both
// tranches' period rows. Two runs agree byte for byte when these agree.
std::string run_figure_bytes(CMO *c, int months);

// Collateral lines a generated deal puts before its i-th pool, and the
// balance they add to its tranches.
struct ExtraLines {
    std::string lines;
    double balance = 0.0;
};

// A deal of n level-pay pools (coupons 5.0 .. 6.0 net, balances 100,000 ..
// 149,000, 360 months) behind two sequential tranches that share the
// collateral 60 : 40, with its update file, written into a scratch
// directory that goes with the object. extra, when given, adds lines
// before pool i (0-based); tag ends every pool's line (" GROUP 1", say);
// whole_loan makes it a whole-loan deal (A senior, B subordinate), which
// carries its loans' losses.
struct PoolsDeal {
    std::filesystem::path dir;
    std::string dirs;
    std::string name;
    explicit PoolsDeal(int n, const std::function<ExtraLines(int)> &extra = {}, const std::string &deal_name = "POOLSCF",
                       const std::string &full_name = "GENERATED LEVEL-PAY POOLS", const std::string &tag = "",
                       bool whole_loan = false);
    ~PoolsDeal();
    PoolsDeal(const PoolsDeal &) = delete;
    PoolsDeal &operator=(const PoolsDeal &) = delete;
};

// A generated deal opened at a raw thread limit, errors returned to the
// caller; released with the object.
struct Loaded {
    QELMMISC misc{};
    QELM *h = nullptr;
    Loaded(const PoolsDeal &d, int limit);
    ~Loaded();
    Loaded(const Loaded &) = delete;
    Loaded &operator=(const Loaded &) = delete;
    std::string load_error() const;
    // A 6 % CPR run into the memory store; the run's error flag.
    int run();
    std::string message() const;
};

// Opens the deal on each worker count W in turn (a raw limit of 10000 + W)
// and expects figures to give base, byte for byte, on W pool workers.
void expect_bytes_at_workers(const PoolsDeal &deal, std::initializer_list<int> workers, const std::string &base,
                             const std::function<std::string(Loaded &)> &figures);

} // namespace threadtest

#endif
