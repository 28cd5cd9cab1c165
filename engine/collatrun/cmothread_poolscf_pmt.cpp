/*
** The pool workers of a payment-to-payment run.
**
** The run advances every pool by one collateral period per deal period.
** From the run's second period on, the plain pools of the loan calculator
** (cm_pmt_to_pmt_pool_fits_worker) make their step on pool workers; every
** other pool, and the hand-over of every pool's period to the main deal,
** stay on the calling thread, in list order. The workers are started at
** the first period that uses them and live until the run ends
** (cm_thread_end_pmt2pmt_poolscf, from the run's completion, a change of
** mode, a failure, the start of the next run or the end of the deal's
** control block); between periods they wait for the next.
**
** A period whose hand-over goes by chunks (cm_pmt_to_pmt_chunked_period:
** nothing of it reaches the host or the unions, and it is a sum into the
** groups) runs otherwise: the calling thread takes the list down; each
** worker takes whole chunks of CM_XFER_CHUNK_POOLS pools, checks that it
** may step every pool of one (else the chunk goes to the calling thread
** whole), steps each pool and hands it over, in list order, into sums of
** its own for the chunk on its own core, keeping what the pools leave on
** the main deal; the calling thread runs any chunk nobody started when its
** turn comes, into its own sums, and adds every chunk's sums into the
** groups in chunk order. The run without workers makes the same chunks,
** so the figures do not depend on the number of workers.
**
** One period in list order (cm_thread_pmt2pmt_poolscf): the calling thread takes a
** picture of the main deal as the waterfall left it, marks the pools it
** keeps and wakes the workers, which bring their copies up to the
** picture. Each worker takes runs of consecutive pools from the list,
** makes each step on its copy into a free calculator block of its own and
** marks the pool ready. The calling thread walks the list: it runs a kept
** pool itself (and a pool a worker gave back, or, once no worker is left,
** one that nobody took), and hands a ready pool to
** the main deal (cm_pmt_to_pmt_collat_cf_1pool_stepped: the group, the
** host's pool callback with the pool's loan flows of the period, the
** redemption), then frees the block. When the list is done it waits until
** every worker is idle again, so that the main deal is its own while it
** pays the period. The groups and the host therefore see the pools in the
** order, and with the arithmetic, of the single-threaded run.
**
** Within a period nobody sleeps or wakes anybody: a step and a hand-over
** are short beside a wake-up, so waiting threads look again, and the
** calling thread asks early for the lines of the next ready pools, which
** the workers wrote on their own cores.
**
** A failure in a worker's step never reaches the host from the worker:
** the copy's errdie hook keeps the message and level in the pool's block
** and the worker stops taking pools. The calling thread meets the pool in
** its turn and raises the kept error on the main deal, so the run fails
** with the single-threaded run's message; the workers are stopped and
** joined, and their copies and blocks released, before the failure goes on.
**
** Ownership: the run, its copies, error blocks and calculator blocks
** belong to the control block (cmoth_pmt2pmt_runp) and are released by
** cm_thread_end_pmt2pmt_poolscf.
**
** Locks: the run's mutex is innermost (no other lock is taken while it is
** held); the workers take no deal lock, and the main deal is read by them
** only through the picture taken while they were idle.
*/
#include "engine/collatrun/cmothread_poolscf.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/runtime/cmohost_hooks.h"
#include "engine/collat/cmocollat.h"
#include "engine/collatrun/cmocpy.h"
#include "engine/collatrun/cmopmt2pmt.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/load/cmodomain.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmothread_hooks.h"
#include "engine/runtime/cmothread_int.h"
#include "engine/runtime/cmothread_svc.h"
#include "engine/runtime/qelm_types.h"
#include "sys/trap.h"

namespace {

/* Calculator blocks per worker: a worker steps on while the calling
** thread hands its earlier pools over. */
constexpr int kSlotsPerWorker = 16;

/* Pools a worker takes from the list at a time: consecutive pools, so that
** the workers do not meet on the list's cursor for every pool. */
constexpr size_t kTake = 8;

/* Within a period nobody sleeps: a pool's step and its hand-over take a
** fraction of a microsecond, a wake-up many microseconds, and a wake-up
** asked for by the calling thread would be paid on the one thread that
** everything waits for. A thread that waits looks again, pausing between
** looks, and gives its core up now and then. */
constexpr int kYieldEvery = 4096;

/* Between periods a worker looks this many times for the next period
** before it sleeps: the main deal's payment of a period is short. */
constexpr int kPeriodSpins = 20000;

/* A worker's step that raised without a message of the engine's. */
constexpr int kNoMessage = -100;

/* One look of a waiting thread. */
inline void spin_pause(int k)
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    if (k % kYieldEvery == kYieldEvery - 1) sched_yield();
}

struct PmtWorker;

/* One calculator block of a worker and the pool stepped in it. */
struct alignas(64) PmtSlot {
    MB *mbp = nullptr;
    std::atomic<int> state{0}; /* 0 free, 1 in use by its worker, 2 ready */
    bool failed = false;
    int err_level = 0;
    char err_msg[CMOERR_MSGBUF_SIZE] = {};
    PMT2PMT_POOL_STEP step{};
    PmtWorker *ownerp = nullptr;
};

/* One chunk of a chunked period stepped and handed over by a worker: its
** sums and what its pools left for the main deal, and the first failure. */
struct alignas(64) ChunkOut {
    std::atomic<int> state{0}; /* 0 free, 1 in use by its worker, 2 ready */
    PmtSlot rec;               /* the failure of the chunk's pool, when failed */
    PMT2PMT_SINK sink{};
    size_t pools = 0;          /* the pools the worker stepped */
};

/* Chunks a worker may have stepped ahead of the calling thread's turn. */
constexpr int kOutsPerWorker = 16;

struct PmtRun;

struct PmtWorker {
    PmtRun *runp = nullptr;
    CMO *copyp = nullptr;
    CMOERR *errp = nullptr;
    PmtSlot slots[kSlotsPerWorker];
    ChunkOut outs[kOutsPerWorker];
    pthread_t tid{};
    bool started = false;
    uint64_t seen = 0;               /* the last period generation it worked */
    /* The pools it took and has not made ready yet: [claim_next, claim_end). */
    size_t claim_next = 0, claim_end = 0;
};

/* The workers of one payment-to-payment run. */
struct PmtRun {
    CMO *mainp = nullptr;
    CMO *picturep = nullptr;     /* the main deal at the start of the period */
    CMOERR *picture_errp = nullptr; /* and its error block */
    int period = 0;
    std::vector<POOL_INFO *> pools;
    std::vector<char> on_caller; /* per pool: the calling thread runs it */
    /* The lists of the last period, kept for the next one's. */
    std::vector<POOL_INFO *> spare_pools;
    std::vector<char> spare_on_caller;
    std::unique_ptr<std::atomic<PmtSlot *>[]> ready; /* per pool: its block once stepped */
    size_t nready = 0;
    alignas(64) std::atomic<size_t> next{0};
    alignas(64) std::mutex m;        /* guards the start of a period and stop */
    std::condition_variable go_cv;   /* a period began, or stop: the workers */
    std::atomic<uint64_t> generation{0};
    bool stop = false;
    alignas(64) std::atomic<int> idle{0};  /* workers done with the period */
    std::atomic<bool> halt{false}; /* a step failed, or stop: no further pool is taken */
    std::atomic<int> started{0};
    /* Marks in ready: a worker makes the pool's step, or the calling
    ** thread runs the pool itself (a worker gave it back, or no worker is
    ** left). */
    PmtSlot in_step, on_caller_mark;
    /* A chunked period: its chunks, those the calling thread runs, per
    ** chunk its worker's result once handed over (or a mark: a worker
    ** steps it, the calling thread runs it), and the groups' pictures of
    ** the period, by group number. */
    bool chunked = false;
    size_t nchunks = 0;
    std::vector<char> chunk_on_caller;
    std::unique_ptr<std::atomic<ChunkOut *>[]> chunk_ready;
    size_t nchunk_ready = 0;
    alignas(64) std::atomic<size_t> next_chunk{0};
    ChunkOut in_chunk, caller_chunk;
    GROUP *pictures[PMT2PMT_CHUNK_GROUPS] = {};
    std::deque<PmtWorker> workers; /* never moved: they hold conditions */
};

/* Every error of a worker's step: kept for the calling thread, which
** raises it in the pool's turn. */
int keep_errdie(CMO *, void *ctx, int level, const char *msg)
{
    auto *sp = static_cast<PmtSlot *>(ctx);
    if (sp && !sp->failed) {
        sp->failed = true;
        sp->err_level = level;
        snprintf(sp->err_msg, sizeof sp->err_msg, "%s", msg ? msg : "");
    }
    NORVA_RAISE(norva::CmoJump, CMO_RUNTIME_LONGJMP);
}

/* Brings the worker's copy up to the period's picture of the main deal:
** its own error block, no thread control block (the copy runs as a deal
** of one thread), the errdie hook, and its own scratch block. */
void refresh_copy(PmtWorker &w)
{
    cmoth_refresh_worker_copy(w.copyp, w.errp, w.runp->picturep, w.runp->picture_errp, w.runp->mainp, keep_errdie,
                              w.copyp->cmo_temp_mbp);
}

/* Runs f on the worker's copy under its trap, with block mbp as the
** copy's pool block; a failure is kept in rec. */
template <typename F> void run_on_copy(PmtWorker &w, PmtSlot &rec, MB *mbp, F &&f)
{
    CMO *c = w.copyp;
    c->cmo_pool_mbp = mbp;
    c->cmo_errdie_trap_ctx = &rec;
    rec.failed = false;
    norva::Trap<norva::CmoJump> trap(&w.errp->cmoerr_trap_depth, &w.errp->cmoerr_jmpbufp);
    bool unbalanced = false;
    try {
        f(c);
        trap.end([](void *ctx, const char *) { *static_cast<bool *>(ctx) = true; }, &unbalanced);
    } catch (...) {
        trap.restore();
        if (!rec.failed) {
            rec.failed = true;
            rec.err_level = kNoMessage;
        }
    }
    if (unbalanced && !rec.failed) {
        rec.failed = true;
        rec.err_level = kNoMessage;
    }
    c->cmo_errdie_trap_ctx = nullptr;
    /* The copy may be left anywhere by the raise: the picture again. */
    if (rec.failed) refresh_copy(w);
}

/* Makes pool i's step into the slot on the worker's copy. */
void step(PmtWorker &w, PmtSlot &s, size_t i)
{
    PmtRun &r = *w.runp;
    run_on_copy(w, s, s.mbp,
                [&](CMO *c) { cm_pmt_to_pmt_pool_step(c, r.pools[i], (int)i + 1, r.period, s.mbp, &s.step); });
}

/* The pools of chunk c, [first, end) of the list. */
size_t chunk_first(size_t c) { return c * CM_XFER_CHUNK_POOLS; }
size_t chunk_end(const PmtRun &r, size_t c) { return std::min(r.pools.size(), (c + 1) * CM_XFER_CHUNK_POOLS); }

/* Chunk c on the worker: each pool's step, then its hand-over into the
** chunk's sums, on the worker's copy and its first block, in list order.
** The first failure ends the chunk. */
void run_chunk(PmtWorker &w, ChunkOut &o, size_t c)
{
    PmtRun &r = *w.runp;
    MB *bp = w.slots[0].mbp;
    o.sink.sk_modelsp = r.pictures;
    o.sink.sk_workp = o.sink.sk_hooked = 0;
    o.sink.sk_goes_on = 0;
    cm_xfer_per_sums_begin(o.sink.sk_sumsp, r.period);
    o.pools = 0;
    o.rec.failed = false;
    for (size_t i = chunk_first(c), e = chunk_end(r, c); i < e; i++) {
        run_on_copy(w, o.rec, bp, [&](CMO *copyp) {
            PMT2PMT_POOL_STEP st;
            cm_pmt_to_pmt_pool_step(copyp, r.pools[i], (int)i + 1, r.period, bp, &st);
            cm_pmt_to_pmt_collat_cf_1pool_sunk(copyp, r.pools[i], (int)i + 1, r.period, bp, &st, &o.sink);
        });
        if (o.rec.failed) return;
        o.pools++;
    }
}

/* Whether the worker may step every pool of chunk c: their fit read on
** the worker, by the groups' pictures of the period. */
bool chunk_fits(PmtWorker &w, size_t c)
{
    PmtRun &r = *w.runp;
    for (size_t i = chunk_first(c), e = chunk_end(r, c); i < e; i++) {
        POOL_INFO *pip = r.pools[i];
        const int g = pip->pi_groupno;
        const GROUP *gp = g >= 0 && g < PMT2PMT_CHUNK_GROUPS ? r.pictures[g] : nullptr;
        if (!gp || cmoth_pool_stays_on_caller(pip) || !cm_pmt_to_pmt_pool_fits_worker_in(w.copyp, pip, r.period, gp))
            return false;
    }
    return true;
}

/* A free chunk result of the worker; NULL when the run halts. */
ChunkOut *get_out(PmtWorker &w)
{
    PmtRun &r = *w.runp;
    for (int k = 0;; k++) {
        if (r.halt.load(std::memory_order_relaxed)) return nullptr;
        for (ChunkOut &o : w.outs)
            if (o.state.load(std::memory_order_acquire) == 0) return &o;
        spin_pause(k);
    }
}

/* One chunked period's work of a worker: whole chunks, in the order the
** list gives them out, until the list is done. A chunk nobody started yet
** when its turn comes the calling thread runs itself. */
void work_chunks(PmtWorker &w)
{
    PmtRun &r = *w.runp;
    while (!r.halt.load()) {
        ChunkOut *op = get_out(w);
        if (!op) return;
        const size_t c = r.next_chunk.fetch_add(1);
        if (c >= r.nchunks) return;
        if (r.chunk_on_caller[c]) continue;
        ChunkOut *expected = nullptr;
        if (!r.chunk_ready[c].compare_exchange_strong(expected, &r.in_chunk)) continue;
        /* A chunk with a pool a worker may not step goes to the calling
        ** thread whole. */
        if (!chunk_fits(w, c)) {
            r.chunk_ready[c].store(&r.caller_chunk, std::memory_order_release);
            continue;
        }
        op->state.store(1, std::memory_order_relaxed);
        run_chunk(w, *op, c);
        op->state.store(2, std::memory_order_relaxed);
        r.chunk_ready[c].store(op, std::memory_order_release);
        /* After a failure no further chunk is taken; the calling thread
        ** raises the error in the chunk's turn. */
        if (op->rec.failed) {
            r.halt = true;
            return;
        }
    }
}

/* A free block of the worker, NULL when none is free. */
PmtSlot *free_slot(PmtWorker &w)
{
    for (PmtSlot &s : w.slots)
        if (s.state.load(std::memory_order_acquire) == 0) return &s;
    return nullptr;
}

/* A free block for the worker's next pool; NULL when the run halts. */
PmtSlot *get_slot(PmtWorker &w)
{
    PmtRun &r = *w.runp;
    for (int k = 0;; k++) {
        if (r.halt.load(std::memory_order_relaxed)) return nullptr;
        if (PmtSlot *sp = free_slot(w)) return sp;
        spin_pause(k);
    }
}

/* Gives the pools the worker took and will not step back to the calling
** thread, which runs them in their turn. */
void give_back(PmtWorker &w)
{
    PmtRun &r = *w.runp;
    for (size_t i = w.claim_next; i < w.claim_end; i++) {
        PmtSlot *expected = nullptr;
        if (!r.on_caller[i]) r.ready[i].compare_exchange_strong(expected, &r.on_caller_mark);
    }
    w.claim_next = w.claim_end = 0;
}

/* One period's work of a worker: runs of consecutive pools until the list
** is done. A pool's entry in ready goes from empty to in_step when the
** worker starts its step, then to its block; a pool the worker took and
** will not step (the run halts) it gives back. */
void work_period(PmtWorker &w)
{
    PmtRun &r = *w.runp;
    const size_t n = r.pools.size();
    while (!r.halt.load()) {
        const size_t lo = r.next.fetch_add(kTake);
        if (lo >= n) return;
        w.claim_end = std::min(lo + kTake, n);
        for (w.claim_next = lo; w.claim_next < w.claim_end; w.claim_next++) {
            const size_t i = w.claim_next;
            if (r.on_caller[i]) continue;
            PmtSlot *sp = get_slot(w);
            if (!sp) {
                give_back(w);
                return;
            }
            PmtSlot *expected = nullptr;
            if (!r.ready[i].compare_exchange_strong(expected, &r.in_step)) continue;
            sp->state.store(1, std::memory_order_relaxed);
            step(w, *sp, i);
            sp->state.store(2, std::memory_order_relaxed);
            r.ready[i].store(sp, std::memory_order_release);
            /* After a failure no further pool is taken; the calling thread
            ** raises the error in the pool's turn. */
            if (sp->failed) {
                r.halt = true;
                w.claim_next++;
                give_back(w);
                return;
            }
        }
        w.claim_next = w.claim_end = 0;
    }
}

void worker_loop(PmtWorker &w)
{
    PmtRun &r = *w.runp;
    for (;;) {
        /* The next period usually follows soon: look before sleeping. */
        for (int k = 0; k < kPeriodSpins && r.generation.load() == w.seen; k++) spin_pause(k);
        {
            std::unique_lock<std::mutex> lk(r.m);
            r.go_cv.wait(lk, [&] { return r.stop || r.generation.load() != w.seen; });
            if (r.stop) return;
            w.seen = r.generation.load();
        }
        /* Each worker brings its own copy up to the period's picture. */
        refresh_copy(w);
        if (r.chunked)
            work_chunks(w);
        else
            work_period(w);
        r.idle++;
    }
}

/* The workers' thread function: nothing leaves it. */
void *pmt_main(void *argp)
{
    auto *wp = static_cast<PmtWorker *>(argp);
    PmtRun &r = *wp->runp;
    try {
        worker_loop(*wp);
    } catch (...) {
        /* Only the run's own locking can fail here, outside a pool's step:
        ** the pools the worker took go back to the calling thread, which
        ** takes the rest of the list too once no worker is left, and waits
        ** for this worker no more. */
        give_back(*wp);
        r.started--;
    }
    return nullptr;
}

/* Stops and joins the workers and releases the run. */
void free_run(PmtRun *r)
{
    {
        std::lock_guard<std::mutex> lk(r->m);
        r->stop = true;
        r->halt = true;
    }
    r->go_cv.notify_all();
    for (PmtWorker &w : r->workers)
        if (w.started) pthread_join(w.tid, nullptr);
    CMO *mainp = r->mainp;
    for (PmtWorker &w : r->workers) {
        for (PmtSlot &s : w.slots)
            if (s.mbp) cmoth_free_mbp(mainp, &s.mbp);
        for (ChunkOut &o : w.outs) cm_xfer_per_sums_free(o.sink.sk_sumsp);
        if (w.copyp && w.copyp->cmo_temp_mbp) cmoth_free_mbp(mainp, &w.copyp->cmo_temp_mbp);
        if (w.copyp) norvasys_free(w.copyp, (int64_t)sizeof(CMO), &mainp->cmo_sys, nullptr);
        if (w.errp) norvasys_free(w.errp, (int64_t)sizeof(CMOERR), &mainp->cmo_sys, nullptr);
    }
    if (r->picturep) norvasys_free(r->picturep, (int64_t)sizeof(CMO), &mainp->cmo_sys, nullptr);
    if (r->picture_errp) norvasys_free(r->picture_errp, (int64_t)sizeof(CMOERR), &mainp->cmo_sys, nullptr);
    for (GROUP *gp : r->pictures) cm_xfer_group_picture_free(gp);
    delete r;
}

/* The number of workers the deal's payment-to-payment run may use: 0
** when its pools stay on the calling thread. */
int n_pmt_workers(CMO *cmop)
{
    CMOTH_CTRL *c = cmop->cmo_thread_ctrlp;
    if (!c || !c->cmoth_poolscf_prepared || cm_thread_on(cmop) || !cmoth_deal_takes_poolscf(cmop)) return 0;
    /* The engine's conversion of the run's assumptions, not the host's
    ** prepayment callback, which hears of every pool in turn on its own
    ** thread; nor a host speed function inside the conversion. */
    if (!cm_is_conv2pmt_prepay_fcn(cmop->cmo_pmt_to_pmt_prepay_fcn)) return 0;
    const QELM *qelmp = static_cast<const QELM *>(cmop->cmo_assoc_qelmp);
    if (!qelmp || qelmp->qelm_cfassum.cfa_prepay_fcn) return 0;
    const CFASSUM *a = cmo_cfassum_in_force(cmop);
    if (!a) a = &qelmp->qelm_cfassum;
    /* Deal state that a pool's step changes and the next pool reads: the
    ** collateral define variables, the pool periods moved to collateral
    ** periods, contracted balloon extensions; and a single-bond deal, whose
    ** pools are laid out whole. The aggregate unions are the calling
    ** thread's: it adds each pool's balance in the pool's turn. */
    if (cmop->cmo_has_collat_definevars || cmop->cmo_shift_pool_cfs ||
        cmop->cmo_deal_kind == 6 || a->cfa_apply_contracted_balloon_extensions || cmop->cmo_override_pool_cf_fcn)
        return 0;
    if (cm_thread_turn_off_thread(cmop)) return 0;
    return c->cmoth_max_threads[3];
}

/* The run of the deal's workers, started on first use. NULL when no
** worker could be started. */
PmtRun *get_run(CMO *cmop, int limit, size_t nfit)
{
    CMOTH_CTRL *c = cmop->cmo_thread_ctrlp;
    if (c->cmoth_pmt2pmt_runp) return static_cast<PmtRun *>(c->cmoth_pmt2pmt_runp);
    const size_t nworkers = std::min((size_t)limit, nfit);
    auto *r = new PmtRun;
    r->mainp = cmop;
    try {
        for (size_t k = 0; k < nworkers; k++) r->workers.emplace_back();
        r->picturep = (CMO *)norvasys_sizemalloc_exact((int64_t)sizeof(CMO), &cmop->cmo_sys, nullptr);
        memcpy((void *)r->picturep, (const void *)cmop, sizeof(CMO));
        r->picture_errp = (CMOERR *)norvasys_sizemalloc_exact((int64_t)sizeof(CMOERR), &cmop->cmo_sys, nullptr);
        for (PmtWorker &w : r->workers) {
            w.runp = r;
            w.copyp = (CMO *)norvasys_sizemalloc_exact((int64_t)sizeof(CMO), &cmop->cmo_sys, nullptr);
            w.errp = (CMOERR *)norvasys_sizemalloc_exact((int64_t)sizeof(CMOERR), &cmop->cmo_sys, nullptr);
            w.copyp->cmo_temp_mbp = nullptr;
            for (PmtSlot &s : w.slots) {
                s.ownerp = &w;
                s.mbp = cm_cpymalloc_mbp(cmop, nullptr, cmop->cmo_pool_mbp);
            }
            for (ChunkOut &o : w.outs) o.sink.sk_sumsp = cm_xfer_per_sums_new();
        }
    } catch (...) {
        free_run(r);
        throw;
    }
    for (PmtWorker &w : r->workers) {
        /* A thread that cannot be made fails the run, once the workers
        ** already started are stopped, joined and released. */
        if (cmoth_create_thread(&w.tid, pmt_main, &w) != 0) {
            free_run(r);
            cmoth_pool_worker_not_created(cmop);
        }
        w.started = true;
        r->started++;
    }
    c->cmoth_pmt2pmt_runp = r;
    return r;
}

/* The hand-over of a pool stepped on a worker reads what the worker wrote
** on its own core. Those lines are asked for ahead, in two waves, so that
** the calling thread does not stall on them one by one: the records
** themselves (the step, the pool, the block's scalars and vector
** pointers) kHeadAhead pools ahead, then, once those are here, what their
** pointers lead to (the work record, the vectors at the period)
** kBodyAhead pools ahead. */
constexpr size_t kHeadAhead = 8;
constexpr size_t kBodyAhead = 3;
/* Pools ahead whose work records the walk of the list asks for early. */
constexpr size_t kListAhead = 16;

template <typename T> inline void prefetch_range(const T *first, const T *last)
{
    const char *a = reinterpret_cast<const char *>(first), *b = reinterpret_cast<const char *>(last);
    for (; a <= b; a += 64) __builtin_prefetch(a);
    __builtin_prefetch(b);
}

void prefetch_head(const PmtSlot &s, const POOL_INFO *pip)
{
    const MB *bp = s.mbp;
    prefetch_range(&s.step, &s.step + 1);
    __builtin_prefetch(&pip->pi_factors);
    __builtin_prefetch(&pip->pi_curbal);
    __builtin_prefetch(&pip->pi_groupno);
    __builtin_prefetch(&pip->pi_mb_workp);
    __builtin_prefetch(&bp->mb_net_coupon);
    __builtin_prefetch(&bp->mb_rate_vects);
    __builtin_prefetch(&bp->mb_xrs_frac);
    __builtin_prefetch(&bp->mb_nper);
    prefetch_range(&bp->mb_vcoupon, &bp->mb_vaccrued_unpaid);
}

void prefetch_body(const PmtSlot &s, const POOL_INFO *pip, int p)
{
    const MB *bp = s.mbp;
    if (const MB_WORK *wp = pip->pi_mb_workp) {
        __builtin_prefetch(&wp->w_grossrate);
        __builtin_prefetch(&wp->w_arm_index);
    }
    const double *const v[] = {bp->mb_vbalance,       bp->mb_vnotional,      bp->mb_vprincipal,  bp->mb_vinterest,
                               bp->mb_vcashflow,      bp->mb_vschedprincipal, bp->mb_vcoupon,    bp->mb_vserv_fee,
                               bp->mb_vraw_coupon,    bp->mb_vlossprincipal, bp->mb_vrecovprincipal,
                               bp->mb_vprepaypenalty, bp->mb_vperf_balance,  bp->mb_vservfeeamt, bp->mb_vdefaultamt,
                               bp->mb_voptimalinterest, bp->mb_vaccrual,     bp->mb_vlossinterest};
    for (const double *x : v)
        if (x) prefetch_range(x + p - 1, x + p);
}

/* The prefetch waves of one period: the next pool of each wave. */
struct PrefetchWaves {
    size_t head = 0, body = 0;

    /* Called at pool i: each wave goes on over the pools that are ready. */
    void advance(PmtRun &r, size_t i, int p)
    {
        const size_t n = r.pools.size();
        if (head < i + 1) head = i + 1;
        if (body < i + 1) body = i + 1;
        for (; head < n && head <= i + kHeadAhead; head++) {
            if (r.on_caller[head]) continue;
            PmtSlot *sp = r.ready[head].load(std::memory_order_acquire);
            if (!sp || sp == &r.in_step || sp == &r.on_caller_mark) break;
            prefetch_head(*sp, r.pools[head]);
        }
        for (; body < head && body <= i + kBodyAhead; body++) {
            if (r.on_caller[body]) continue;
            PmtSlot *sp = r.ready[body].load(std::memory_order_acquire);
            if (!sp || sp == &r.in_step || sp == &r.on_caller_mark) break;
            prefetch_body(*sp, r.pools[body], p);
        }
    }
};

/* The block of pool i once a worker stepped it; NULL when the calling
** thread runs the pool itself: it stays on this thread, a worker gave it
** back, or no worker is left to take it. */
PmtSlot *await_pool(PmtRun &r, size_t i)
{
    if (r.on_caller[i]) return nullptr;
    for (int k = 0;; k++) {
        PmtSlot *sp = r.ready[i].load(std::memory_order_acquire);
        if (sp == &r.on_caller_mark) return nullptr;
        if (sp && sp != &r.in_step) return sp;
        if (!sp && !r.started.load() && r.ready[i].compare_exchange_strong(sp, &r.on_caller_mark)) return nullptr;
        spin_pause(k);
    }
}

/* Raises on the main deal the error a worker kept for pool i. */
void raise_kept(CMO *cmop, const PmtSlot &s)
{
    if (s.err_level != kNoMessage) cm_errdie(cmop, s.err_level, nullptr, s.err_msg, "", "");
    /* The pool's step stopped half-way on the worker: the run cannot go on
    ** from it, even where the error would have let the step go on. */
    char msg[CMOERR_MSGBUF_SIZE + 80];
    snprintf(msg, sizeof msg, "cm_pmt_to_pmt_collat_cf: a pool step on a worker stopped%s%s",
             s.err_level != kNoMessage ? ": " : "", s.err_level != kNoMessage ? s.err_msg : "");
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
}

} // namespace

void cm_thread_end_pmt2pmt_poolscf(CMO *cmop)
{
    CMOTH_CTRL *c = cmop ? cmop->cmo_thread_ctrlp : nullptr;
    if (!c || !c->cmoth_pmt2pmt_runp) return;
    auto *r = static_cast<PmtRun *>(c->cmoth_pmt2pmt_runp);
    c->cmoth_pmt2pmt_runp = nullptr;
    free_run(r);
}

/* The control block's release stops the workers a run left between its
** periods; the hook is registered with the code that makes them. */
[[maybe_unused]] static const bool cmoth_end_pmt2pmt_hook_registered =
    (cm_thread_set_end_pmt2pmt_hook(cm_thread_end_pmt2pmt_poolscf), true);

int cm_thread_pmt2pmt_poolscf(CMO *cmop, int p, int in_order, int *np)
{
    CMOTH_CTRL *c = cmop->cmo_thread_ctrlp;
    if (!c) return 0;
    /* A new run starts without the last one's workers. */
    if (p <= 1) cm_thread_end_pmt2pmt_poolscf(cmop);
    const int limit = n_pmt_workers(cmop);
    if (p < 2 || limit < 1) return 0;
    if (c->cmoth_pmt2pmt_runp && static_cast<PmtRun *>(c->cmoth_pmt2pmt_runp)->mainp != cmop) return 0;

    std::vector<POOL_INFO *> pools;
    std::vector<char> on_caller;
    if (auto *r0 = static_cast<PmtRun *>(c->cmoth_pmt2pmt_runp)) {
        pools.swap(r0->spare_pools);
        on_caller.swap(r0->spare_on_caller);
        pools.clear();
        on_caller.clear();
    }
    size_t nfit = 0;
    bool children = false;
    /* A period the deal allows by chunks: the walk only takes the list
    ** down (the workers find which of a chunk's pools they may step), and
    ** asks early for the pools the last period's list had ahead. */
    bool chunked = cm_pmt_to_pmt_chunked_deal_period(cmop, p, in_order) != 0;
    if (chunked) {
        static const std::vector<POOL_INFO *> none;
        const auto *r0 = static_cast<const PmtRun *>(c->cmoth_pmt2pmt_runp);
        const std::vector<POOL_INFO *> &last = r0 ? r0->pools : none;
        size_t k = 0;
        for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp, k++) {
            if (k + kListAhead < last.size()) {
                const POOL_INFO *q = last[k + kListAhead];
                __builtin_prefetch(&q->pi_nextp);
                __builtin_prefetch(&q->pi_cmop);
                __builtin_prefetch(&q->pi_servp);
                __builtin_prefetch(&q->pi_pct_princ);
            }
            if (cm_pip_has_real_child(pip)) {
                children = true;
                continue;
            }
            if (!cm_pmt_to_pmt_pool_chunks(cmop, pip)) {
                chunked = false;
                break;
            }
            pools.push_back(pip);
            on_caller.push_back(0);
        }
        if (!chunked) {
            pools.clear();
            on_caller.clear();
            children = false;
        }
        nfit = pools.size();
    }
    /* A pool's fit reads its work record, which a worker wrote in the last
    ** period on its own core: the records of the pools ahead are asked for
    ** early, so that the walk does not stall on them one by one. */
    POOL_INFO *ahead = chunked ? nullptr : cmop->cmo_mpip;
    for (size_t k = 0; ahead && k < kListAhead; k++) ahead = ahead->pi_nextp;
    for (POOL_INFO *pip = chunked ? nullptr : cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
        if (ahead) {
            if (const MB_WORK *wp = ahead->pi_mb_workp) {
                __builtin_prefetch(&wp->w_per);
                __builtin_prefetch(&wp->w_end_per);
                __builtin_prefetch(&wp->w_user_1per_fcn);
            }
            ahead = ahead->pi_nextp;
        }
        if (cm_pip_has_real_child(pip)) {
            /* In list order a child's pool runs in its turn on this
            ** thread, after waiting for nothing: the period stays here. */
            if (in_order) return 0;
            continue;
        }
        pools.push_back(pip);
        const bool fits = !cmoth_pool_stays_on_caller(pip) && cm_pmt_to_pmt_pool_fits_worker(cmop, pip, p);
        on_caller.push_back(fits ? 0 : 1);
        nfit += fits ? 1 : 0;
    }
    if (nfit < 2 && !c->cmoth_pmt2pmt_runp) return 0;

    children = children || !chunked;
    PmtRun *r = nullptr;
    try {
        r = get_run(cmop, limit, nfit);
        if (!r) return 0;
        c->cmoth_poolscf_nworkers = r->started;

        /* The period: the picture of the main deal (each worker brings its
        ** copy up to it), the list, and the workers woken. They are all
        ** idle. */
        memcpy((void *)r->picturep, (const void *)cmop, sizeof(CMO));
        memcpy((void *)r->picture_errp, (const void *)cmop->cmo_cmoerrp, sizeof(CMOERR));
        if (chunked)
            for (int g = 0; g < PMT2PMT_CHUNK_GROUPS; g++) {
                GROUP *gp = g <= cmop->cmo_max_groupno ? cmop->cmo_vgroupp[g] : nullptr;
                if (!gp) {
                    cm_xfer_group_picture_free(r->pictures[g]);
                    r->pictures[g] = nullptr;
                } else if (r->pictures[g]) {
                    memcpy((void *)r->pictures[g], (const void *)gp, sizeof(GROUP));
                } else {
                    r->pictures[g] = cm_xfer_group_picture(cmop, g);
                }
            }
        {
            std::lock_guard<std::mutex> lk(r->m);
            r->period = p;
            r->pools.swap(pools);
            r->on_caller.swap(on_caller);
            r->spare_pools.swap(pools);
            r->spare_on_caller.swap(on_caller);
            if (r->nready < r->pools.size()) {
                r->ready.reset(new std::atomic<PmtSlot *>[r->pools.size()]);
                r->nready = r->pools.size();
            }
            for (size_t i = 0; i < r->pools.size(); i++) r->ready[i] = nullptr;
            r->next.store(0);
            r->chunked = chunked;
            if (chunked) {
                const size_t n = r->pools.size();
                r->nchunks = (n + CM_XFER_CHUNK_POOLS - 1) / CM_XFER_CHUNK_POOLS;
                r->chunk_on_caller.assign(r->nchunks, 0);
                for (size_t i = 0; i < n; i++)
                    if (r->on_caller[i]) r->chunk_on_caller[i / CM_XFER_CHUNK_POOLS] = 1;
                if (r->nchunk_ready < r->nchunks) {
                    r->chunk_ready.reset(new std::atomic<ChunkOut *>[r->nchunks]);
                    r->nchunk_ready = r->nchunks;
                }
                for (size_t k = 0; k < r->nchunks; k++) r->chunk_ready[k] = nullptr;
                r->next_chunk.store(0);
            }
            r->idle = 0;
            r->halt = false;
            r->generation++;
        }
        r->go_cv.notify_all();

        int64_t by_workers = 0;
        const size_t n = r->pools.size();
        if (chunked) {
            /* The chunks in their order: one nobody started yet this thread
            ** runs itself into its own sums; a worker's it waits for. Each
            ** chunk's sums then go into the groups. */
            PMT2PMT_SINK own{};
            CmPmtCallerSums sums;
            own.sk_sumsp = sums.sp;
            cm_xfer_per_sums_begin(own.sk_sumsp, p);
            for (size_t k = 0; k < r->nchunks; k++) {
                ChunkOut *expected = nullptr;
                if (r->chunk_on_caller[k] || r->chunk_ready[k].compare_exchange_strong(expected, &r->caller_chunk)) {
                    for (size_t i = chunk_first(k), e = chunk_end(*r, k); i < e; i++)
                        cm_pmt_to_pmt_collat_cf_1pool_sunk(cmop, r->pools[i], (int)i + 1, p, nullptr, nullptr, &own);
                    cm_pmt_to_pmt_sink_apply(cmop, &own, p);
                    continue;
                }
                ChunkOut *op = nullptr;
                for (int j = 0;; j++) {
                    op = r->chunk_ready[k].load(std::memory_order_acquire);
                    if (op != &r->in_chunk) break;
                    spin_pause(j);
                }
                if (op == &r->caller_chunk) {
                    /* A worker found a pool of it that stays here. */
                    for (size_t i = chunk_first(k), e = chunk_end(*r, k); i < e; i++)
                        cm_pmt_to_pmt_collat_cf_1pool_sunk(cmop, r->pools[i], (int)i + 1, p, nullptr, nullptr, &own);
                    cm_pmt_to_pmt_sink_apply(cmop, &own, p);
                    continue;
                }
                if (op->rec.failed) raise_kept(cmop, op->rec);
                cm_pmt_to_pmt_sink_apply(cmop, &op->sink, p);
                by_workers += (int64_t)op->pools;
                op->state.store(0, std::memory_order_release);
            }
        }
        /* Otherwise the hand-over, in list order. */
        PrefetchWaves waves;
        for (size_t i = 0; !chunked && i < n; i++) {
            POOL_INFO *pip = r->pools[i];
            PmtSlot *sp = await_pool(*r, i);
            waves.advance(*r, i, p);
            if (!sp) {
                cm_pmt_to_pmt_collat_cf_1pool(cmop, pip, (int)i + 1, p);
                continue;
            }
            if (sp->failed) raise_kept(cmop, *sp);
            by_workers++;
            cm_pmt_to_pmt_collat_cf_1pool_stepped(cmop, pip, (int)i + 1, p, sp->mbp, &sp->step);
            sp->state.store(0, std::memory_order_release);
        }
        /* Every worker idle again before the main deal pays the period. */
        for (int k = 0; r->idle.load() < r->started.load(); k++) spin_pause(k);
        c->cmoth_poolscf_nworker_pools += by_workers;
        *np = (int)r->pools.size();
    } catch (...) {
        /* The workers stop and are joined before the failure goes on. */
        cm_thread_end_pmt2pmt_poolscf(cmop);
        throw;
    }
    return children ? 1 : 2;
}
