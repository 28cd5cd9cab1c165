/*
** The pool cash-flow workers and their deal copies.
**
** At the end of loading, a top deal that may run its pools on workers is
** marked (cm_thread_init_poolscf_parse); the copies themselves are made
** from the loaded deal at the start of each threaded collateral run, so
** they always carry the run's settings and need neither a parse of their
** own nor a refresh when the main deal changes. Outside a run there is no
** copy to visit (cm_thread_n_poolscf_copies is 0).
**
** The run (cm_thread_run_all_poolscf): every worker takes the next pool of
** the own-pool list (one per take: a pool's run covers its whole life),
** projects it on its copy into a free calculator block of its own and
** reports it ready. The calling thread takes the pools in list order. A
** ready pool that goes to its own group alone it plans (the pool's share
** of the transfer decided, the group's scalar totals taken:
** cm_pool_to_coll_plan) and passes the run's gate over it; the lanes then
** move it into the groups. Each lane is one family of group vectors
** (cm_pool_to_coll_steps) that adds the pools below the gate in list
** order, so every group entry receives the pools' amounts in the order of
** one thread; a lane belongs to a worker, which moves it between its
** projections, and a lane that lags, or whose worker sleeps, is taken by
** another thread; the last lane to add a pool frees its block. Any other
** pool is a fence: a pool a worker declined (every pool when no worker
** could be started), every swap asset and reference asset of a swap, which
** no worker takes, a pool of subset, strip or loan-level groups, one whose
** paid-down search reads the group's vectors, and every pool while the
** host's progress hook follows each pool. At a fence the calling thread
** waits until every lane has reached the pool, then hands it over itself
** (cmo_collat_cf_1pool_to_groups, with the hook) or runs it, as on one
** thread. The groups therefore receive the pools in the order, and with
** the arithmetic, of the single-threaded run.
**
** So for the first chunk of 64 pools of the list. Each later chunk a
** worker takes whole (project_chunk): it projects the chunk's pools one
** after the other and adds each, right after projecting it, into sums of
** its own shaped as the groups were at the run's start (a few per worker,
** reused), in list order from +0.0; a pool the sums cannot take, or one the
** calling thread keeps, closes the sums before it and goes the way of a
** first-chunk pool. The calling thread takes the sums at their first pool
** (take_sums): they become the chunk's open sums, added into the groups at
** the chunk's end, exactly as the run without threads sums the chunk (see
** cm_xfer_chunks_begin); sums a pool of them cannot take on the calling
** thread (a paid-down search, a group changed since the run's start, sums
** already open there) are dropped and their pools run there again.
**
** The gate is the run's one serial part, so the calling thread takes no
** lock for it: a pool's ready mark, a block's state, a lane's holder and
** cursor are atomics, the calling thread polls a mark briefly before it
** sleeps on it, and a worker whose blocks all wait moves lanes, then sleeps
** until half of them are free, so that a wake-up costs once per few pools.
** While the pool it awaits is still on its way, the calling thread moves
** lanes a few pools at a time, then projects untaken pools itself, on a
** copy and blocks of its own, and hands them over in their turn like a
** worker's; past the first chunk it takes whole chunks into sums of its
** own the same way (caller_takes_chunk). A slot's calculator block is made
** by the thread that first projects in it, from one copy of the deal's
** block taken before the workers start, so that the set-up on the calling
** thread, which no worker overlaps, stays short.
**
** Lock order: the main deal's cmo_thlock, then the run's hold on the lanes
** (cmoth_pool_xfer_hold: an evaluation on a copy that reads the main deal
** counts itself and waits until no lane is at work, and lanes stay out
** while it lives), then the run's mutex, innermost. Lanes take no lock:
** neither the thlock nor the mutex is held while a thread waits for lanes.
**
** A worker's raise never reaches the host: the copy's errdie hook turns
** every error of a projection into a decline, and the calling thread runs
** that pool again in its turn, where the error takes its single-threaded
** course. The workers are stopped and joined by a guard, also when the
** calling thread raises.
*/
#include "engine/collatrun/cmothread_poolscf.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collatrun/cmocpy.h"
#include "engine/runtime/cmohost_hooks.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/load/cmodomain.h"
#include "engine/runtime/cmodskio_rec.h"
#include "engine/runtime/cmo_coll_need.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmothread_hooks.h"
#include "engine/runtime/cmothread_int.h"
#include "engine/runtime/cmothread_svc.h"
#include "sys/trap.h"

namespace {

/* Pools below this count run on the calling thread when the limits are
** automatic: the workers' set-up would cost more than they save. */
constexpr int kAutoMinPools = 2000;

/* Calculator blocks per worker: a worker projects on while the calling
** thread hands its earlier pools over. A worker that finds every block of
** its own waiting for the calling thread sleeps until half of them are free
** again, so that the calling thread, whose hand-over is the one serial part
** of the run, wakes a worker once per few pools rather than once per pool. */
constexpr int kSlotsPerWorker = 8;
constexpr int kWakeAtFree = kSlotsPerWorker / 2;

/* How long the calling thread polls a pool's ready mark before it sleeps
** on it: a little more than one pool's projection, so that a pool due any
** moment costs no sleep and wake-up. */
constexpr auto kPollFor = std::chrono::microseconds(50);

constexpr int kPseudoCategory = 13;

/* Sums of the later chunks per worker: it goes on with the next chunk
** while the calling thread has yet to take one. */
constexpr int kSegsPerWorker = 3;

/* The lanes that threads move pools into the groups by: each lane adds
** the pools to one family of group vectors (cm_pool_to_coll_steps) in list
** order, so that every group entry receives the pools' amounts in the
** order of one thread. A lane has a worker of its own, so that its vectors
** stay in one core's cache; another thread takes it only when it lags
** kStealLag pools behind the gate or its worker sleeps, and the calling
** thread when it would otherwise wait. A lane moves at most kLaneBatch
** pools at a time. */
constexpr int kLanes = 6;
constexpr int kLaneSteps[kLanes] = {CM_XFER_COUPON,
                                    CM_XFER_BALANCES,
                                    CM_XFER_PRINCIPAL | CM_XFER_INTEREST,
                                    CM_XFER_CASH | CM_XFER_SCHED,
                                    CM_XFER_FEES | CM_XFER_BONDVALS,
                                    CM_XFER_LOSSES | CM_XFER_DEFAULTS | CM_XFER_OTHER};
constexpr size_t kStealLag = 24;
constexpr size_t kLaneBatch = 64;
/* The calling thread moves lanes a few pools at a time: the gate waits
** while it does. */
constexpr size_t kCallerBatch = 4;

/* A swap asset, or a pool whose results swaps read: its period ends write
** or read the reference's record of its recent periods, which is not
** locked, and look at the main deal's groups as the pools before it left
** them. Such pools run on the calling thread in their turn, so that a
** reference and its swaps stay on one thread, in list order. */
bool stays_on_caller(const POOL_INFO *pip) { return cmoth_pool_stays_on_caller(pip) != 0; }

int count_pools(const POOL_INFO *pip)
{
    int n = 0;
    for (; pip; pip = pip->pi_nextp) n++;
    return n;
}

bool deal_takes_poolscf(CMO *cmop) { return cmoth_deal_takes_poolscf(cmop) != 0; }

void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

struct Worker;

/* One calculator block of a worker and the pool projected into it. The
** worker writes the projection's fields before it publishes the slot in
** the run's ready marks, and the calling thread reads them after it has
** seen the mark; a slot has a cache line of its own, as it passes between
** two threads. */
struct Seg;
struct alignas(64) Slot {
    MB *mbp = nullptr; /* made from the run's model block by the thread that first projects in it */
    /* 0 free, 1 in use by its worker, 2 ready. Only its worker takes a
    ** free slot; only the calling thread frees one. */
    std::atomic<int> state{0};
    bool declined = false; /* the calling thread runs the pool itself */
    int result = 0;        /* the projection's period count */
    MB *target = nullptr;  /* the block to hand over; NULL: nothing */
    int keep_paid_down = 0;
    Worker *ownerp = nullptr;
    CM_POOL_XFER_FACTS facts{}; /* what the hand-over's plan needs of the pool, taken here */
    Seg *sumsp = nullptr;       /* not NULL: the ready mark of the pools in these sums of a worker */
};

struct Run;
struct Worker;

/* A pool the lanes move: its transfer's plan and the slot that holds its
** flows, freed by the last lane that adds it. */
struct Planned {
    CM_POOL_XFER xfer;
    Slot *slotp = nullptr;
    bool by_lanes = false; /* false: the calling thread handed it over, or nothing to move */
    std::atomic<int> lanes_left{0}; /* lanes still to add it: the last frees its slot */
};

/* One family of group vectors and the next pool it adds. Only the thread
** that holds it (busy) moves its cursor. */
struct alignas(64) Lane {
    std::atomic<bool> busy{false};
    std::atomic<size_t> cursor{0};
    int steps = 0;
    Worker *ownerp = nullptr; /* the worker it belongs to */
};

/* What the calling thread needs of a pool in a worker's sums. */
struct SumPool {
    int result = 0;
    CM_XFER_SEG_POOL take{};
    CM_POOL_XFER_FACTS facts{};
};

/* A worker's sums of a run of pools of one chunk (first .. end - 1), which
** the calling thread takes at the run's first pool. 0 free, 1 filling, 2
** ready: only its worker takes a free one; only the calling thread frees
** one. The pools' own facts travel with the sums, and the ready mark of
** each of them is the sums' mark. */
struct alignas(64) Seg {
    CM_XFER_SEG *sums = nullptr;
    std::atomic<int> state{0};
    size_t first = 0, end = 0;
    Slot mark;
    SumPool pools[CM_XFER_CHUNK_POOLS]; /* pool first + k */
};

struct Worker {
    Run *runp = nullptr;
    CMO *copyp = nullptr;
    CMOERR *errp = nullptr;
    Slot slots[kSlotsPerWorker];
    Slot sum_slot;            /* the block a pool of a later chunk is projected in */
    Seg segs[kSegsPerWorker];
    pthread_t tid{};
    bool started = false;
    std::atomic<bool> sleeping{false}; /* waits on free_cv for free blocks */
    std::condition_variable free_cv;   /* enough blocks of this worker became free, or stop */
};

/* The state of one threaded collateral run, on the calling thread's stack.
** A pool's ready mark and a slot's state are atomics, so that the hand-out
** and the hand-over take no lock; the mutex is only taken to sleep and to
** wake a sleeper. */
struct Run {
    CMO *mainp = nullptr;
    const CMO *snapshotp = nullptr; /* the main deal as the run found it: every copy's model */
    CMOERR *snapshot_errp = nullptr; /* and its error block, which the calling thread goes on writing */
    std::vector<POOL_INFO *> pools;
    std::vector<char> on_caller;    /* per pool: the calling thread runs it, no worker takes it */
    std::atomic<size_t> next{0};    /* the next pool to take */
    std::mutex m;                   /* for the conditions alone; innermost */
    std::condition_variable ready_cv; /* the awaited pool became ready: the calling thread */
    std::atomic<size_t> awaited{(size_t)-1}; /* the pool the calling thread sleeps on */
    std::unique_ptr<std::atomic<Slot *>[]> ready; /* per pool: its projected slot, NULL while pending */
    std::atomic<bool> stop{false};
    std::atomic<bool> lost{false};  /* a worker left on a failure of its own */
    std::deque<Worker> workers;     /* never moved: they hold conditions */
    Worker *callerp = nullptr;      /* the last of workers: the calling thread's own copy and blocks, no thread */

    /* The hand-over by lanes. The calling thread takes each pool's plan in
    ** list order and moves the gate past it; lanes add the pools below the
    ** gate. A pool the calling thread hands over itself is a fence: it
    ** waits until every lane has reached the pool first. */
    bool by_lanes = false;
    size_t lanes_end = 0;                           /* lanes move pools of the first chunk alone */
    std::unique_ptr<Planned[]> planned;             /* per pool below lanes_end, written before the gate passes it */
    std::atomic<size_t> gate{0};                    /* lanes add the pools below it */
    /* The groups seen since the last fence, and whether no two families of
    ** their vectors share one (the lanes may move their pools). */
    std::vector<std::pair<const GROUP *, bool>> groups_apart;
    Lane lanes[kLanes];
    /* Evaluations on copies that read the main deal (CmMainDealScope) and
    ** keep the lanes out meanwhile. A thread takes a lane (busy), then
    ** reads this; an evaluation counts itself here, then waits until no
    ** lane is busy: one of the two sees the other. */
    std::atomic<int> holds{0};

    /* The chunked order: the pools of the first chunk are taken one at a
    ** time and move by lanes; each later chunk is taken whole by a worker,
    ** which adds its pools into sums of its own (chunk_sums). */
    bool chunk_sums = false;
    size_t first_chunk_end = 0;       /* pools below it: the first chunk */
    std::atomic<size_t> next_chunk{1};
    std::vector<GROUP *> pictures;    /* per group number: the group as the run found it */
    /* The deal's pool block as the run found it: every slot's block is
    ** made from it where it is first used, on that thread, since the
    ** calling thread writes the deal's own block when it runs a pool. */
    MB *model_mbp = nullptr;
    /* The ready mark of a pool of a chunk the calling thread took and left
    ** to itself: it runs the pool in its turn. */
    Slot run_here;
};

/* Every error of a projection on a copy: the pool is declined. */
int decline_errdie(CMO *, void *, int, const char *) { NORVA_RAISE(norva::CmoJump, CMO_RUNTIME_LONGJMP); }

/* Makes the worker's copy again from the run's model: its own error block,
** no thread control block (the copy runs as a deal of one thread), the
** errdie hook, and no scratch block of the main deal's. */
void refresh_copy(Worker &w)
{
    cmoth_refresh_worker_copy(w.copyp, w.errp, w.runp->snapshotp, w.runp->snapshot_errp, w.runp->mainp, decline_errdie,
                              nullptr);
}

/* The copy's own scratch block, made on first use, goes with the copy. */
void drop_copy_scratch(Worker &w)
{
    if (w.copyp && w.copyp->cmo_temp_mbp) cmoth_free_mbp(w.runp->mainp, &w.copyp->cmo_temp_mbp);
}

/* Projects pool i into the slot on the worker's copy. */
void project(Worker &w, Slot &s, size_t i)
{
    CMO *c = w.copyp;
    s.declined = false;
    s.target = nullptr;
    s.keep_paid_down = 0;
    norva::Trap<norva::CmoJump> trap(&w.errp->cmoerr_trap_depth, &w.errp->cmoerr_jmpbufp);
    bool unbalanced = false;
    try {
        /* The slot's block, on its first use: a failure to make it
        ** declines the pool, which the calling thread then runs. */
        if (!s.mbp) s.mbp = cm_cpymalloc_mbp(c, nullptr, w.runp->model_mbp);
        c->cmo_pool_mbp = s.mbp;
        s.result = cmo_collat_cf_1pool_project(c, (int)i + 1, w.runp->pools[i], s.mbp, &s.target, &s.keep_paid_down);
        trap.end([](void *ctx, const char *) { *static_cast<bool *>(ctx) = true; }, &unbalanced);
    } catch (...) {
        trap.restore();
        s.declined = true;
    }
    if (unbalanced) s.declined = true;
    if (s.declined) {
        drop_copy_scratch(w);
        refresh_copy(w);
    } else if (s.target && w.runp->by_lanes) {
        /* Only the lanes, which move pools of the first chunk, skip the
        ** vectors at +0.0: looking for them costs a read of eight vectors. */
        cm_pool_to_coll_facts(c, w.runp->pools[i], s.target, s.result, i < (size_t)CM_XFER_CHUNK_POOLS, &s.facts);
    }
}

/* The next pool no one has taken, past those the calling thread keeps;
** the pool count when none is left. */
size_t take_pool(Run &r)
{
    const size_t n = r.chunk_sums ? r.first_chunk_end : r.pools.size();
    size_t i = r.next.fetch_add(1);
    while (i < n && r.on_caller[i]) i = r.next.fetch_add(1);
    return i < n ? i : r.pools.size();
}

Slot *free_slot_of(Worker &w)
{
    for (Slot &s : w.slots)
        if (s.state.load(std::memory_order_acquire) == 0) return &s;
    return nullptr;
}

int free_slots(const Worker &w)
{
    int n = 0;
    for (const Slot &s : w.slots) n += s.state.load() == 0 ? 1 : 0;
    return n;
}

bool help_lanes(Run &r, const Worker *selfp, bool any, size_t batch = kLaneBatch);
bool lanes_pending(Run &r, const Worker *selfp);

/* Publishes pool i's mark and wakes the calling thread when it waits on it. */
void mark_ready(Run &r, size_t i, Slot *sp)
{
    r.ready[i].store(sp);
    if (r.awaited.load() == i) {
        std::lock_guard<std::mutex> lk(r.m);
        r.ready_cv.notify_one();
    }
}

/* The worker's projection of chunk c: each pool projected in its own block
** and added right away into the worker's sums, in list order from +0.0. A
** pool the sums cannot take (a decline, one that does not go to its own
** group alone) closes the sums before it and waits in a block for the
** calling thread, as a pool of the first chunk does; a pool the calling
** thread keeps closes them too. The marks of the pools in the sums are
** published when the sums close, the first pool's last.
**
** The calling thread takes a chunk too while it would otherwise wait, on
** its own copy, blocks and sums. It never waits for a block or sums of its
** own, which only it frees: where it would, it closes the sums and leaves
** the chunk's remaining pools to itself, to run in their turn. */
void project_chunk(Worker &w, size_t c)
{
    Run &r = *w.runp;
    const size_t first = c * CM_XFER_CHUNK_POOLS, end = std::min(r.pools.size(), first + CM_XFER_CHUNK_POOLS);
    const bool caller = &w == r.callerp;
    Seg *seg = nullptr;
    auto close = [&](size_t at) {
        if (!seg) return;
        seg->end = at;
        seg->state.store(2, std::memory_order_relaxed);
        for (size_t j = seg->first + 1; j < at; j++) r.ready[j].store(&seg->mark, std::memory_order_release);
        mark_ready(r, seg->first, &seg->mark);
        seg = nullptr;
    };
    auto wait_until = [&](auto ready) {
        for (int k = 1; !ready(); k++) {
            if (caller || r.stop.load(std::memory_order_relaxed)) return false;
            cpu_relax();
            if (k % 64 == 0) sched_yield();
        }
        return true;
    };
    /* The calling thread's way out: the pools from j on are its own. */
    auto leave_rest = [&](size_t j) {
        close(j);
        for (; caller && j < end; j++)
            if (!r.on_caller[j]) r.ready[j].store(&r.run_here, std::memory_order_relaxed);
    };
    for (size_t j = first; j < end; j++) {
        if (r.stop.load(std::memory_order_relaxed)) return;
        if (r.on_caller[j]) {
            close(j);
            continue;
        }
        Slot &ss = w.sum_slot;
        project(w, ss, j);
        bool summed = false;
        if (!ss.declined) {
            if (!seg) {
                Seg *free_seg = nullptr;
                if (!wait_until([&] {
                        for (Seg &g : w.segs)
                            if (g.state.load(std::memory_order_acquire) == 0) free_seg = &g;
                        return free_seg != nullptr;
                    })) {
                    leave_rest(j);
                    return;
                }
                seg = free_seg;
                cm_xfer_seg_reset(seg->sums);
                seg->state.store(1, std::memory_order_relaxed);
                seg->first = j;
            }
            const int moved = ss.target ? ss.result : 0;
            GROUP *pic = nullptr;
            if (ss.target) {
                const int g = ss.facts.xf_groupno;
                pic = g >= 0 && (size_t)g < r.pictures.size() ? r.pictures[(size_t)g] : nullptr;
            }
            summed = !ss.target || moved <= 0 ||
                     (pic && cm_xfer_seg_add(w.copyp, seg->sums, pic, r.pools[j], &ss.facts, ss.mbp, moved));
            if (summed) {
                SumPool &q = seg->pools[j - seg->first];
                q.result = ss.result;
                q.facts = ss.facts;
                if (!ss.target) q.facts.xf_category = r.pools[j]->pi_category;
                q.take.nper = moved;
                q.take.keep_paid_down = ss.keep_paid_down;
                q.take.factsp = &q.facts;
            } else if (seg->first == j) {
                /* Nothing in the sums yet: they stay open for the pools after. */
                seg->state.store(0, std::memory_order_relaxed);
                seg = nullptr;
            }
        }
        if (summed) continue;
        close(j);
        /* The pool waits in a block of the worker for the calling thread. */
        Slot *fs = nullptr;
        if (!wait_until([&] { return (fs = free_slot_of(w)) != nullptr; })) {
            leave_rest(j);
            return;
        }
        std::swap(fs->mbp, ss.mbp);
        fs->declined = ss.declined;
        fs->result = ss.result;
        fs->target = ss.target;
        fs->keep_paid_down = ss.keep_paid_down;
        fs->facts = ss.facts;
        fs->state.store(2, std::memory_order_relaxed);
        mark_ready(r, j, fs);
    }
    close(end);
}

void worker_loop(Worker &w)
{
    Run &r = *w.runp;
    for (;;) {
        if (r.stop.load(std::memory_order_relaxed)) return;
        Slot *sp = free_slot_of(w);
        if (!sp && r.by_lanes) {
            /* Every block waits for the lanes: move them on, and watch a
            ** little while for work to come before sleeping. */
            if (help_lanes(r, &w, false)) continue;
            const auto until = std::chrono::steady_clock::now() + kPollFor;
            bool more = false;
            for (int k = 1; !more; k++) {
                cpu_relax();
                more = r.stop.load(std::memory_order_relaxed) || free_slot_of(w) || lanes_pending(r, &w);
                if (k % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
            }
            if (more) continue;
        }
        if (!sp) {
            /* Every block waits for the calling thread. The flag is set
            ** before the blocks are counted again, and the calling thread
            ** frees a block before it reads the flag, so one of the two
            ** sees the other; a block the lanes free wakes it the same way. */
            std::unique_lock<std::mutex> lk(r.m);
            w.sleeping.store(true);
            w.free_cv.wait(lk, [&] { return r.stop.load() || free_slots(w) >= kWakeAtFree; });
            w.sleeping.store(false);
            continue;
        }
        const size_t i = take_pool(r);
        if (i >= r.pools.size()) {
            while (r.chunk_sums && !r.stop.load(std::memory_order_relaxed)) {
                const size_t c = r.next_chunk.fetch_add(1);
                if (c * CM_XFER_CHUNK_POOLS >= r.pools.size()) break;
                project_chunk(w, c);
            }
            return;
        }
        sp->state.store(1, std::memory_order_relaxed);
        project(w, *sp, i);
        sp->state.store(2, std::memory_order_relaxed);
        /* The mark is published before the calling thread's wait is read,
        ** and the calling thread names the pool it waits for before it
        ** reads the mark: it sleeps only on a pool whose worker will wake it. */
        r.ready[i].store(sp);
        if (r.awaited.load() == i) {
            std::lock_guard<std::mutex> lk(r.m);
            r.ready_cv.notify_one();
        }
        if (r.by_lanes) help_lanes(r, &w, false);
    }
}

/* The workers' thread function: nothing leaves it. */
void *poolscf_main(void *argp)
{
    auto *wp = static_cast<Worker *>(argp);
    try {
        worker_loop(*wp);
    } catch (...) {
        /* Only the run's own locking can fail here; the calling thread
        ** runs itself every pool it does not find ready from now on. */
        wp->runp->lost.store(true);
        std::lock_guard<std::mutex> lk(wp->runp->m);
        wp->runp->ready_cv.notify_one();
    }
    return nullptr;
}

/* The calling thread, while it waits: projects the next chunk no worker
** has taken, when one of its own sums is free. false: none taken. */
bool caller_takes_chunk(Run &r)
{
    if (!r.chunk_sums || !r.callerp || r.lost.load(std::memory_order_relaxed)) return false;
    Worker &w = *r.callerp;
    bool room = false;
    for (const Seg &g : w.segs) room = room || g.state.load(std::memory_order_acquire) == 0;
    if (!room) return false;
    const size_t c = r.next_chunk.fetch_add(1);
    if (c * CM_XFER_CHUNK_POOLS >= r.pools.size()) return false;
    try {
        project_chunk(w, c);
    } catch (...) {
        /* Opening its sums failed on this thread's copy (out of memory, or
        ** a vector the copy could not make): as when a worker is lost, the
        ** pools not yet marked ready run here on the deal itself, which
        ** reports a failure in its own words. */
        r.lost.store(true);
    }
    return true;
}

/* The calling thread: the slot of pool i once its worker has projected it,
** or NULL when a worker was lost and the pool is not ready (the calling
** thread then runs it itself). */
Slot *await_pool(Run &r, size_t i)
{
    Slot *sp = r.ready[i].load(std::memory_order_acquire);
    if (sp) return sp;
    /* While the pool is on its way, this thread moves the lanes on, then
    ** projects pools no worker has taken yet, on a copy and into blocks of
    ** its own: where the workers cannot keep up with the hand-over, it does
    ** their work rather than wait. */
    for (;;) {
        /* A pool due any moment costs no other work: the gate waits on it. */
        for (int k = 0; k < 64; k++) {
            if ((sp = r.ready[i].load(std::memory_order_acquire))) return sp;
            cpu_relax();
        }
        if (r.by_lanes && help_lanes(r, nullptr, true, kCallerBatch)) {
            if ((sp = r.ready[i].load(std::memory_order_acquire))) return sp;
            continue;
        }
        Slot *own = r.callerp ? free_slot_of(*r.callerp) : nullptr;
        const size_t j = own ? take_pool(r) : r.pools.size();
        if (j >= r.pools.size()) {
            /* The first chunk is all taken: a whole later chunk, when its
            ** sums have room. */
            if (!caller_takes_chunk(r)) break;
            if ((sp = r.ready[i].load(std::memory_order_acquire))) return sp;
            continue;
        }
        own->state.store(1, std::memory_order_relaxed);
        project(*r.callerp, *own, j);
        own->state.store(2, std::memory_order_relaxed);
        r.ready[j].store(own, std::memory_order_release);
        if ((sp = r.ready[i].load(std::memory_order_acquire))) return sp;
    }
    const auto until = std::chrono::steady_clock::now() + kPollFor;
    for (int k = 1;; k++) {
        if ((sp = r.ready[i].load(std::memory_order_acquire))) return sp;
        if (r.lost.load(std::memory_order_relaxed)) return nullptr;
        cpu_relax();
        if (k % 64 == 0 && r.by_lanes && help_lanes(r, nullptr, true, kCallerBatch)) continue;
        if (k % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
    }
    /* Asleep, this thread moves no lane: every lane has reached the gate,
    ** or a thread that is awake holds it. */
    std::unique_lock<std::mutex> lk(r.m);
    r.awaited.store(i);
    r.ready_cv.wait(lk, [&] { return r.ready[i].load() != nullptr || r.lost.load(); });
    r.awaited.store((size_t)-1);
    return r.ready[i].load();
}

/* Asks for the vectors the hand-over reads of a ready pool's block into
** the calling thread's cache while it hands the pool before over: a worker
** wrote them on another core. Only a hint: nothing is read or written. */
void prefetch_block(const MB *P, int nper)
{
    const double *v[] = {P->mb_vprincipal,     P->mb_vinterest,       P->mb_vcashflow,        P->mb_vschedprincipal,
                         P->mb_vservfeeamt,    P->mb_vbalance,        P->mb_vnotional,        P->mb_vlossprincipal,
                         P->mb_vrecovprincipal, P->mb_vlossinterest,  P->mb_vdefaultamt,      P->mb_vdeferint,
                         P->mb_voptimalinterest, P->mb_vballoonext};
    for (const double *x : v)
        if (x)
            for (int p = 0; p <= nper; p += 8) __builtin_prefetch(x + p, 0, 2);
}

/* The calling thread gives a handed-over slot back to its worker, and wakes
** the worker when it sleeps and enough of its blocks are free. */
void free_slot(Run &r, Slot &s)
{
    Worker &w = *s.ownerp;
    s.state.store(0);
    if (w.sleeping.load() && free_slots(w) >= kWakeAtFree) {
        std::lock_guard<std::mutex> lk(r.m);
        w.free_cv.notify_one();
    }
}

/* The lane adds the pools below the gate to its family, at most
** kLaneBatch of them, and frees the slot of each pool it is the last to
** add. false when it had nothing to add, or another thread holds it, or
** an evaluation on a copy holds the transfer lock. The holder's writes
** reach the lane's next holder through the busy flag, and the calling
** thread, waiting at a fence, through the cursor. */
bool advance_lane(Run &r, Lane &l, size_t batch)
{
    const size_t gate = std::min(r.gate.load(std::memory_order_acquire), r.lanes_end);
    if (l.cursor.load(std::memory_order_relaxed) >= gate || l.busy.load(std::memory_order_relaxed)) return false;
    bool idle = false;
    if (!l.busy.compare_exchange_strong(idle, true)) return false;
    if (r.holds.load()) {
        l.busy.store(false, std::memory_order_release);
        return false;
    }
    size_t c = l.cursor.load(std::memory_order_relaxed);
    const size_t end = std::min(gate, c + batch);
    for (; c < end; c++) {
        Planned &pl = r.planned[c];
        /* The next pool's plan and records come from other cores: ask for
        ** them while this one is moved. */
        if (c + 1 < end) {
            const Planned &np = r.planned[c + 1];
            __builtin_prefetch(&np, 0, 3);
            if (np.by_lanes) {
                __builtin_prefetch(np.xfer.xfer_pool_mbp, 0, 3);
                __builtin_prefetch(np.xfer.xfer_pip, 0, 3);
            }
        }
        if (!pl.by_lanes) continue;
        cm_pool_to_coll_steps(r.mainp, &pl.xfer, l.steps);
        if (pl.lanes_left.fetch_sub(1, std::memory_order_acq_rel) == 1) free_slot(r, *pl.slotp);
    }
    l.cursor.store(c, std::memory_order_release);
    l.busy.store(false, std::memory_order_release);
    return true;
}

/* Whether the thread selfp (NULL: the calling thread) should take the
** lane: its own, one that lags far behind or whose worker sleeps, or any
** lane with pools to add. */
bool lane_for(const Run &r, const Lane &l, const Worker *selfp, bool any)
{
    const size_t gate = std::min(r.gate.load(std::memory_order_acquire), r.lanes_end),
                 at = l.cursor.load(std::memory_order_relaxed);
    if (at >= gate || l.busy.load(std::memory_order_relaxed)) return false;
    return any || l.ownerp == selfp || gate - at >= kStealLag || l.ownerp->sleeping.load(std::memory_order_relaxed);
}

/* Moves on the lanes the thread should take; true when one moved. */
bool help_lanes(Run &r, const Worker *selfp, bool any, size_t batch)
{
    bool moved = false;
    for (Lane &l : r.lanes)
        if (lane_for(r, l, selfp, any)) moved = advance_lane(r, l, batch) || moved;
    return moved;
}

/* A lane the thread should take has pools to add. */
bool lanes_pending(Run &r, const Worker *selfp)
{
    for (const Lane &l : r.lanes)
        if (lane_for(r, l, selfp, false)) return true;
    return false;
}

/* The calling thread, at a fence or at the end: moves the lanes on until
** every lane has added the pools below i. */
void drain_lanes(Run &r, size_t i)
{
    i = std::min(i, r.lanes_end);
    for (;;) {
        bool behind = false;
        for (const Lane &l : r.lanes) behind = behind || l.cursor.load(std::memory_order_acquire) < i;
        if (!behind) return;
        if (!help_lanes(r, nullptr, true)) cpu_relax();
    }
}

/* Stops and joins every worker and releases the copies and blocks, on
** every way out of the run. */
struct RunGuard {
    Run &r;
    ~RunGuard()
    {
        {
            std::lock_guard<std::mutex> lk(r.m);
            r.stop.store(true);
            for (Worker &w : r.workers) w.free_cv.notify_all();
        }
        for (Worker &w : r.workers)
            if (w.started) pthread_join(w.tid, nullptr);
        CMO *mainp = r.mainp;
        mainp->cmo_poolworker_xfer_lockp = nullptr;
        for (Worker &w : r.workers) {
            for (Slot &s : w.slots)
                if (s.mbp) cmoth_free_mbp(mainp, &s.mbp);
            if (w.sum_slot.mbp) cmoth_free_mbp(mainp, &w.sum_slot.mbp);
            for (Seg &g : w.segs) {
                cm_xfer_seg_free(g.sums);
                g.sums = nullptr;
            }
            drop_copy_scratch(w);
            if (w.copyp) norvasys_free(w.copyp, (int64_t)sizeof(CMO), &mainp->cmo_sys, nullptr);
            if (w.errp) norvasys_free(w.errp, (int64_t)sizeof(CMOERR), &mainp->cmo_sys, nullptr);
            w.copyp = nullptr;
            w.errp = nullptr;
        }
        for (GROUP *&g : r.pictures) {
            cm_xfer_group_picture_free(g);
            g = nullptr;
        }
        if (r.model_mbp) cmoth_free_mbp(mainp, &r.model_mbp);
        if (r.snapshotp) norvasys_free((void *)r.snapshotp, (int64_t)sizeof(CMO), &mainp->cmo_sys, nullptr);
        r.snapshotp = nullptr;
        if (r.snapshot_errp) norvasys_free(r.snapshot_errp, (int64_t)sizeof(CMOERR), &mainp->cmo_sys, nullptr);
        r.snapshot_errp = nullptr;
    }
};

/* The main deal's lock, held while the calling thread works on the main
** deal, so that a worker's formula evaluation that reads the main deal
** waits for it. */
struct MainLock {
    CMO *cmop;
    bool held = false;
    void take()
    {
        cm_thread_get_thlock(&cmop->cmo_thlock, 1, pthread_self());
        held = true;
    }
    void give()
    {
        held = false;
        NORVA_RELEASE_THLOCK_QA(cmop, &cmop->cmo_thlock);
    }
    ~MainLock()
    {
        if (held && norva_thlock_count(&cmop->cmo_thlock) > 0 &&
            pthread_equal(norva_thlock_owner(&cmop->cmo_thlock), pthread_self()))
            NORVA_RELEASE_THLOCK_QA(cmop, &cmop->cmo_thlock);
    }
};

/* Whether the lanes may move pools of the pool's group. */
bool families_apart(Run &r, int groupno)
{
    const GROUP *gp = cm_coll_group_or_die(r.mainp, groupno);
    for (const auto &g : r.groups_apart)
        if (g.first == gp) return g.second;
    r.groups_apart.emplace_back(gp, cm_pool_to_coll_families_apart(gp) != 0);
    return r.groups_apart.back().second;
}

/* The calling thread's turn of pool i in a run by lanes; sp is the pool's
** slot, NULL when this thread runs the pool itself. A projected pool that
** goes to its own group alone is planned here, its scalar totals taken,
** and left to the lanes; any other pool is a fence: every lane first adds
** the pools before it, then this thread hands it over (or runs it) as on
** one thread. The gate then passes the pool. Returns the pool's period
** count. */
int hand_over_by_lanes(Run &r, size_t i, Slot *sp, MainLock &lock, int maxper, int64_t *by_workersp, bool *pseudop)
{
    CMO *cmop = r.mainp;
    POOL_INFO *pip = r.pools[i];
    Planned *pl = i < r.lanes_end ? &r.planned[i] : nullptr;
    const bool projected = sp && !sp->declined;
    int res = projected ? sp->result : 0;
    bool done = projected && !sp->target; /* nothing to move */
    if (projected) ++*by_workersp;
    /* The pools of the first chunk go straight into the groups, by lanes;
    ** the later chunks' pools into the chunk's sums on this thread. */
    if (pl && projected && sp->target && families_apart(r, sp->facts.xf_groupno)) {
        lock.take();
        pl->by_lanes = cm_pool_to_coll_plan(cmop, sp->result, pip, &sp->facts, sp->mbp, sp->keep_paid_down, maxper,
                                            &pl->xfer) != 0;
        lock.give();
        if (pl->by_lanes) {
            pl->slotp = sp;
            pl->lanes_left.store(kLanes, std::memory_order_relaxed);
            done = true;
        }
    }
    if (!done) {
        drain_lanes(r, i);
        /* A pool on this thread may make group vectors. */
        r.groups_apart.clear();
        lock.take();
        res = projected ? cmo_collat_cf_1pool_to_groups(cmop, (int)i + 1, pip, sp->target, sp->mbp, sp->result,
                                                         sp->keep_paid_down, maxper, 0)
                        : cmo_collat_cf_1pool(cmop, nullptr, (int)i + 1, pip, cmop->cmo_pool_mbp, 1, maxper);
        lock.give();
    }
    const bool lanes_free_it = pl && pl->by_lanes;
    /* The pool record was read on the slot's thread. */
    *pseudop = projected && sp->target ? sp->facts.xf_category == kPseudoCategory : pip->pi_category == kPseudoCategory;
    r.gate.store(i + 1, std::memory_order_release);
    /* A slot the lanes move is theirs to free from here on. */
    if (sp && !lanes_free_it) free_slot(r, *sp);
    return res;
}

/* The calling thread's turn of the pools in a worker's sums, from pool i
** (the first): the sums become the chunk's open sums when every pool takes
** them on this thread too; else each pool runs again here, as on one
** thread. maxper follows the pools; returns the pool after the sums. */
size_t take_sums(Run &r, size_t i, MainLock &lock, int &maxper, int64_t *by_workersp)
{
    CMO *cmop = r.mainp;
    Seg *seg = r.ready[i].load(std::memory_order_acquire)->sumsp;
    const size_t end = seg->end;
    std::vector<CM_XFER_SEG_POOL> takes;
    takes.reserve(end - i);
    for (size_t j = i; j < end; j++) takes.push_back(seg->pools[j - i].take);
    lock.take();
    const bool ends_chunk = end % CM_XFER_CHUNK_POOLS == 0;
    const bool taken = cm_xfer_chunks_adopt(cmop, seg->sums, takes.data(), (int)takes.size(), ends_chunk) != 0;
    lock.give();
    for (size_t j = i; j < end; j++) {
        POOL_INFO *pip = r.pools[j];
        int res;
        bool pseudo;
        if (taken) {
            const SumPool &q = seg->pools[j - i];
            res = q.result;
            pseudo = q.facts.xf_category == kPseudoCategory;
            ++*by_workersp;
        } else {
            lock.take();
            res = cmo_collat_cf_1pool(cmop, nullptr, (int)j + 1, pip, cmop->cmo_pool_mbp, 1, maxper);
            lock.give();
            pseudo = pip->pi_category == kPseudoCategory;
        }
        if (res > maxper && !pseudo) maxper = res;
    }
    /* The worker may fill the sums again once the pools' facts are read. */
    seg->state.store(0, std::memory_order_release);
    r.gate.store(end, std::memory_order_release);
    return end;
}

} // namespace

void cmoth_pool_worker_not_created(CMO *cmop)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "Unable to create thread for RUN_POOLS_CF. Maybe not enough memory to run.",
              "", "");
    /* A fatal error always leaves through the deal's trap. */
    NORVA_RAISE(norva::CmoJump, CMO_RUNTIME_LONGJMP);
}

namespace {

/* The run's hold on the lanes (cmoth_pool_xfer_hold of the base). */
int poolscf_xfer_hold(CMO *mainp)
{
    auto *rp = static_cast<Run *>(mainp->cmo_poolworker_xfer_lockp);
    if (!rp) return 0;
    rp->holds.fetch_add(1);
    for (const Lane &l : rp->lanes)
        while (l.busy.load()) cpu_relax();
    return 1;
}

void poolscf_xfer_resume(CMO *mainp)
{
    if (auto *rp = static_cast<Run *>(mainp->cmo_poolworker_xfer_lockp)) rp->holds.fetch_sub(1);
}

/* Registered with the code that makes runs with lanes (see cmothread.h). */
[[maybe_unused]] const bool poolscf_xfer_hooks_registered =
    (cm_thread_set_pool_xfer_hooks(poolscf_xfer_hold, poolscf_xfer_resume), true);

} // namespace

void cmoth_refresh_worker_copy(CMO *copyp, CMOERR *errp, const CMO *modelp, const CMOERR *model_errp, CMO *mainp,
                               CMO_ERRDIE_TRAP_FCN trap, MB *scratch)
{
    memcpy((void *)copyp, (const void *)modelp, sizeof(CMO));
    memcpy((void *)errp, (const void *)model_errp, sizeof(CMOERR));
    errp->cmoerr_trap_depth = 0;
    errp->cmoerr_jmpbufp = nullptr;
    errp->cmoerr_in_callback = 0;
    errp->cmoerr_errflag = 0;
    errp->cmoerr_bracket_count = 0;
    errp->cmoerr_user_errfcn = nullptr;
    copyp->cmo_cmoerrp = errp;
    copyp->cmo_sys.norvasys_errctx = copyp;
    copyp->cmo_thread_ctrlp = nullptr;
    copyp->cmo_errdie_trap_fcn = trap;
    copyp->cmo_errdie_trap_ctx = nullptr;
    copyp->cmo_poolworker_origp = mainp;
    copyp->cmo_poolworker_running = 1;
    copyp->cmo_temp_mbp = scratch;
    copyp->cmo_pars_own_fname = nullptr;
}

int cmoth_pool_stays_on_caller(const POOL_INFO *pip)
{
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    return pip->pi_category == PI_CATEGORY_SWAP || (sp && sp->cmpiserv_ref_pip == pip);
}

/* A deal that may get pool workers: a top deal without child-deal
** references, not in a present-value sub-run, on the deal's own clock. */
int cmoth_deal_takes_poolscf(CMO *cmop)
{
    const CMOTH_CTRL *c = cmop->cmo_thread_ctrlp;
    if (!c || cmop->cmo_parent_cmop || cmop->cmo_dealrefp || cmop->cmo_poolworker_origp) return 0;
    if (cmop->cmo_class_pv_mode != 0 || cmop->cmo_dealclock_defined) return 0;
    const int n = c->cmoth_max_threads[3];
    if (n < 1) return 0;
    if (c->cmoth_auto_limits && (n == 1 || count_pools(cmop->cmo_mpip) < kAutoMinPools)) return 0;
    return 1;
}

/* ------------------------------------------------------------------ */
/* The copies at load time                                             */
/* ------------------------------------------------------------------ */

int cm_thread_init_poolscf_parse(CMO *cmop)
{
    if (!deal_takes_poolscf(cmop)) return 0;
    cmop->cmo_thread_ctrlp->cmoth_poolscf_prepared = 1;
    /* The copies are made from the loaded deal at each run: no reference
    ** to parse. */
    return 0;
}

/* Nothing was parsed for the copies, so nothing moves. */
void cm_thread_fini_poolscf_parse(CMO *cmop) { (void)cmop; }

/* A run's copies are made from the main deal as it stands: none to refresh. */
void cm_thread_updt_poolscf_parse(CMO *cmop) { (void)cmop; }

/* Copies exist only inside a run. */
int cm_thread_n_poolscf_copies(CMO *cmop)
{
    (void)cmop;
    return 0;
}

CMO *cm_thread_poolscf_copy(CMO *cmop, int k)
{
    char msg[96];
    snprintf(msg, sizeof msg, "cm_thread_poolscf_copy: no pool-worker copy %d outside a run", k);
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    return nullptr;
}

/* ------------------------------------------------------------------ */
/* The run                                                             */
/* ------------------------------------------------------------------ */

int cm_thread_n_poolscf_workers(CMO *cmop)
{
    CMOTH_CTRL *c = cmop->cmo_thread_ctrlp;
    if (!c || !c->cmoth_poolscf_prepared || cm_thread_on(cmop) || !deal_takes_poolscf(cmop)) return 0;
    /* Host callbacks per pool, pool periods moved to collateral periods and
    ** collateral define variables (summed into the deal's variables period
    ** by period while a pool is projected) stay on the calling thread. */
    if (cmop->cmo_override_pool_cf_fcn || cmop->cmo_pool_cf_fcn || cmop->cmo_shift_pool_cfs ||
        cmop->cmo_has_collat_definevars)
        return 0;
    if (cm_thread_turn_off_thread(cmop)) return 0;
    return c->cmoth_max_threads[3];
}

int cm_thread_run_all_poolscf(CMO *cmop, CMO_POOL_SPEED_FCN speed_fcn, POOL_INFO *pools, int *np, int *maxperp)
{
    CMOTH_CTRL *c = cmop->cmo_thread_ctrlp;
    if (c) {
        c->cmoth_poolscf_nworkers = 0;
        c->cmoth_poolscf_nworker_pools = 0;
    }
    if (speed_fcn || !c) return 0;
    const int limit = cm_thread_n_poolscf_workers(cmop);
    if (limit < 1) return 0;

    Run r;
    r.mainp = cmop;
    size_t n_caller = 0;
    for (POOL_INFO *pip = pools; pip; pip = pip->pi_nextp)
        if (!cm_pip_has_real_child(pip)) {
            r.pools.push_back(pip);
            r.on_caller.push_back(stays_on_caller(pip));
            n_caller += r.on_caller.back() ? 1 : 0;
        }
    if (r.pools.size() - n_caller < 2) return 0;
    const size_t nworkers = std::min((size_t)limit, r.pools.size() - n_caller);
    r.ready.reset(new std::atomic<Slot *>[r.pools.size()]());
    for (size_t k = 0; k <= nworkers; k++) r.workers.emplace_back();
    r.callerp = &r.workers.back();
    RunGuard guard{r};

    /* The copies and blocks, before any worker starts. */
    CMO *snapp = (CMO *)norvasys_sizemalloc_exact((int64_t)sizeof(CMO), &cmop->cmo_sys, nullptr);
    memcpy((void *)snapp, (const void *)cmop, sizeof(CMO));
    r.snapshotp = snapp;
    /* A worker that declines a pool makes its copy again while this thread
    ** runs pools on the main deal's error block: it copies this picture of
    ** the block, taken before any worker starts, not the live one. */
    r.snapshot_errp = (CMOERR *)norvasys_sizemalloc_exact((int64_t)sizeof(CMOERR), &cmop->cmo_sys, nullptr);
    memcpy((void *)r.snapshot_errp, (const void *)cmop->cmo_cmoerrp, sizeof(CMOERR));
    /* The run's scenario is in the deal's block: each slot's block starts as
    ** its copy. The blocks are made where they are first used, so that the
    ** workers make theirs at once rather than this thread all of them one
    ** after the other before any worker starts. */
    r.model_mbp = cm_cpymalloc_mbp(cmop, nullptr, cmop->cmo_pool_mbp);
    for (Worker &w : r.workers) {
        w.runp = &r;
        w.copyp = (CMO *)norvasys_sizemalloc_exact((int64_t)sizeof(CMO), &cmop->cmo_sys, nullptr);
        w.errp = (CMOERR *)norvasys_sizemalloc_exact((int64_t)sizeof(CMOERR), &cmop->cmo_sys, nullptr);
        refresh_copy(w);
        for (Slot &s : w.slots) s.ownerp = &w;
    }
    /* The lanes, unless the host's progress hook follows each pool: then
    ** this thread hands every pool over itself, the hook after it. */
    const CMO *topp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    r.by_lanes = nworkers > 0 && !(topp->cmo_loan_progress_fcn && cmop->cmo_class_pv_mode != 2);
    if (r.by_lanes) {
        r.lanes_end = std::min(r.pools.size(), (size_t)CM_XFER_CHUNK_POOLS);
        r.planned.reset(new Planned[r.lanes_end]);
        /* Each lane belongs to a worker, in turn. */
        for (int k = 0; k < kLanes; k++) {
            r.lanes[k].steps = kLaneSteps[k];
            r.lanes[k].ownerp = &r.workers[(size_t)k % nworkers];
        }
        /* Before any worker starts: an evaluation on a copy then always
        ** finds the lock. */
        cmop->cmo_poolworker_xfer_lockp = &r;
    }
    /* The later chunks on workers' sums, unless the next period's interest
    ** is asked for: its clears and additions follow the run's longest pool
    ** so far, which a worker does not know. */
    const uint32_t next_bits = CMO_COLL_NEED_END_NETRATE | CMO_COLL_NEED_END_XRS_IO;
    r.chunk_sums = r.by_lanes && r.pools.size() > (size_t)CM_XFER_CHUNK_POOLS &&
                   !(cmop->cmo_coll_need_bits & next_bits);
    r.first_chunk_end = std::min(r.pools.size(), (size_t)CM_XFER_CHUNK_POOLS);
    if (r.chunk_sums) {
        for (const POOL_INFO *pip : r.pools) {
            const int g = pip->pi_groupno;
            if (g < 0) continue;
            if ((size_t)g >= r.pictures.size()) r.pictures.resize((size_t)g + 1, nullptr);
            if (!r.pictures[(size_t)g]) r.pictures[(size_t)g] = cm_xfer_group_picture(cmop, g);
        }
        for (Worker &w : r.workers) {
            w.sum_slot.ownerp = &w;
            for (Seg &g : w.segs) {
                g.sums = cm_xfer_seg_new();
                g.mark.sumsp = &g;
            }
        }
    }
    int started = 0;
    for (Worker &w : r.workers) {
        if (&w == r.callerp) continue;
        /* A thread that cannot be made fails the run; the guard stops and
        ** joins the workers already started before the raise leaves. */
        if (cmoth_create_thread(&w.tid, poolscf_main, &w) != 0) cmoth_pool_worker_not_created(cmop);
        w.started = true;
        started++;
    }
    c->cmoth_poolscf_nworkers = started;

    /* The hand-over, in list order. Without a worker, every pool is taken
    ** here and run on this thread. */
    MB *mbp = cmop->cmo_pool_mbp;
    MainLock lock{cmop};
    int maxper = *maxperp;
    int64_t by_workers = 0;
    for (size_t i = 0; i < r.pools.size(); i++) {
        POOL_INFO *pip = r.pools[i];
        Slot *sp = nullptr;
        bool mine = r.on_caller[i] != 0 || !started;
        if (i >= (size_t)CM_XFER_CHUNK_POOLS && (i % CM_XFER_CHUNK_POOLS == 0 || r.on_caller[i])) {
            /* The lanes finish the first chunk before the groups take any
            ** later chunk's sums. */
            if (r.by_lanes && i == (size_t)CM_XFER_CHUNK_POOLS) drain_lanes(r, i);
            lock.take();
            cm_xfer_chunks_at_pool(cmop, (int)i + 1, r.on_caller[i]);
            lock.give();
        }
        if (!mine) {
            sp = await_pool(r, i);
            if (sp == &r.run_here) sp = nullptr;
            mine = !sp;
        }
        /* Sums whose first pool this thread ran itself (its worker was
        ** late when another was lost) are not taken: the pool runs here. */
        if (sp && sp->sumsp && sp->sumsp->first != i) sp = nullptr;
        if (sp && sp->sumsp) {
            i = take_sums(r, i, lock, maxper, &by_workers) - 1;
            continue;
        }
        if (r.by_lanes) {
            bool pseudo = false;
            const int res = hand_over_by_lanes(r, i, mine ? nullptr : sp, lock, maxper, &by_workers, &pseudo);
            if (res > maxper && !pseudo) maxper = res;
            continue;
        }
        /* The next pool's flows travel from its worker's core while this
        ** one is handed over. */
        if (i + 1 < r.pools.size()) {
            const Slot *np = r.ready[i + 1].load(std::memory_order_acquire);
            if (np && !np->declined && np->target) prefetch_block(np->target, np->result);
        }
        int res;
        lock.take();
        if (mine || !sp || sp->declined) {
            res = cmo_collat_cf_1pool(cmop, nullptr, (int)i + 1, pip, mbp, 1, maxper);
        } else {
            by_workers++;
            res = sp->target ? cmo_collat_cf_1pool_to_groups(cmop, (int)i + 1, pip, sp->target, sp->mbp, sp->result,
                                                             sp->keep_paid_down, maxper, 0)
                             : cmo_collat_cf_1pool_no_flows(cmop, (int)i + 1, pip, sp->result);
        }
        lock.give();
        if (sp) free_slot(r, *sp);
        if (res > maxper && pip->pi_category != kPseudoCategory) maxper = res;
    }
    if (r.by_lanes) drain_lanes(r, r.pools.size());
    c->cmoth_poolscf_nworker_pools = by_workers;
    *maxperp = maxper;
    *np = (int)r.pools.size();
    return 1;
}

/* ------------------------------------------------------------------ */
/* May a cash-flow run use threads?                                    */
/* ------------------------------------------------------------------ */

namespace {

/* The deal's handle has an asset cash-flow override callback: the host
** callback cannot be called from workers. A deal without a handle has none. */
bool cmoth_has_override_asset_cf_fcn(CMO *cmop)
{
    const QELM *h = cmop->cmo_assoc_qelmp;
    return h && h->qelm_override_asset_cf_fcn;
}

/* The deal declares collateral groups (a COLLAT_GROUPS record was read). */
bool cmoth_deal_has_collat_groups(CMO *cmop) { return cmop->cmo_has_collat_groups != 0; }

/* The run stores one tranche's results only (a single-tranche run). */
bool cmoth_deal_single_tranche_run(CMO *cmop) { return cmop->cmo_dskio_mode == DSKIO_SINGLE_TRANCHE; }

/* Rules 7 and 8 of the threading choice: true when at least two pools
** backed by child deals take part in the run, each in a group that the
** single-tranche run keeps. A pool that carries its own flows (its child
** link marks itself) has no child run to put on a worker. */
bool cmoth_child_pools_allow_threads(CMO *cmop)
{
    cm_build_v_picmop(cmop);
    if (cmop->cmo_n_picmop < 1 || !cmop->v_picmop) return false;
    int counted = 0;
    for (int i = 0; i < cmop->cmo_n_picmop; i++) {
        POOL_INFO *pip = cmop->v_picmop[i];
        if (!pip || !cm_pip_has_real_child(pip)) continue;
        if (cm_group_not_in_single_tranche_assoc_group(cmop, pip->pi_groupno)) continue;
        if (++counted >= 2) return true;
    }
    return false;
}

} // namespace

int cm_thread_turn_off_thread(CMO *cmop)
{
    CMOTH_CTRL *c = cmop->cmo_thread_ctrlp;
    if (!c) return 1;                                            /* rule 1 */
    int n = std::max(c->cmoth_max_threads[2], c->cmoth_max_threads[3]);
    if (n < 1) return 1;                                         /* rule 2 */
    if (cmoth_has_override_asset_cf_fcn(cmop)) return 1;
    /* A deal in payment-to-payment mode under the host's own prepayment
    ** callback stays on the calling thread: the host hears of every pool
    ** in turn, on its own thread. A run converted to the mode, whose
    ** speeds the engine converts, may use workers. */
    if (cmop->cmo_pmt_to_pmt_prepay_fcn && !cm_is_conv2pmt_prepay_fcn(cmop->cmo_pmt_to_pmt_prepay_fcn))
        return 1;
    if (!c->cmoth_auto_limits) return 0;                         /* rule 3 */
    if (n == 1) return 1;                                        /* rule 4 */
    /* Under automatic limits a converted payment-to-payment run stays on
    ** the calling thread too: each period hands every pool's step back to
    ** the groups one pool at a time on the calling thread, and with
    ** workers such a run is no faster than without them (the benchmark
    ** workers/qelm_p2p). Limits set by hand send it to the workers. */
    if (cmop->cmo_pmt_to_pmt_prepay_fcn) return 1;
    int nchildren = 0;
    for (CMO *p = cmop->cmo_next_tree_cmop; p && nchildren < 2; p = p->cmo_next_tree_cmop) nchildren++;
    if (nchildren < 2 && !c->cmoth_poolscf_prepared) return 1;   /* rule 5 */
    if (!cmoth_deal_has_collat_groups(cmop) || !cmoth_deal_single_tranche_run(cmop)) return 0; /* rule 6 */
    return cmoth_child_pools_allow_threads(cmop) ? 0 : 1;        /* rules 7 and 8 */
}
