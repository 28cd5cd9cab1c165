/*
** Per-thread memory: 14 size classes per environment block, served by the
** memory hook cmo_sys_thalloc while threaded parsing runs, and the
** REFILL thread that fills them in advance and reuses or frees what the
** threads release.
**
** A table is used by its owning thread (the one holding its environment
** block) and by the REFILL thread. The owner pops from its ready vector and
** pushes on its return vector without a lock; the swap of the two vectors,
** the full list, the spare list and the table's need-refill flag change
** under the table mutex. The refill vector's first entry, which the owner
** reads as a hint before it takes the mutex, and the flags are atomic.
** Every block in the pools is an ordinary block of the system allocator.
*/
#include <pthread.h>

#include <algorithm>
#include <cstring>

#include "engine/runtime/cmo.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmothread_int.h"
#include "engine/runtime/cmothread_svc.h"
#include "sys/sys_internal.h"

// The index is the class number. Classes 0 to 10 double from 16 to 16384, and the search in
// cm_thread_allocsize_to_memtype needs them in rising order; 456 and 65552 are matched exactly,
// and -1 marks the class without a block size.
const int64_t cmoth_mem_alloc_size_list[CMOTH_N_MEMTYPES] = {16,   32,   64,    128, 256,   512, 1024,
                                                             2048, 4096, 8192, 16384, 456, 65552, -1};
// Slots per vector, by class. The ready, refill and return vectors of a class change places with
// one another and with those in the lists, so they must all have this length. Class 0 holds 3200 *
// 16 = 51200 bytes per full vector, class 10 holds 50 * 16384 = 819200.
const int cmoth_mem_table_size_list[CMOTH_N_MEMTYPES] = {3200, 1600, 800, 400, 200, 200, 100,
                                                         100,  100,  100, 50,  200, 30,  1200};

static const char *const CMOTH_MSG_REFILL_CREATE = "Unable to create thread for memory REFILL. Maybe not enough memory to run.";

/* ---- Atomic access to what the owner and the REFILL thread share ---- */

static void **cmoth_refill_vect(CMOTH_MEM_TABLE *m) { return __atomic_load_n(&m->cmoth_memt_refill, __ATOMIC_SEQ_CST); }
static void cmoth_set_refill_vect(CMOTH_MEM_TABLE *m, void **v) { __atomic_store_n(&m->cmoth_memt_refill, v, __ATOMIC_SEQ_CST); }
// Slot 0 alone stands for the whole vector. That works because cmoth_fill stores from the top slot
// down to 0 and cmoth_pop empties in the same direction, clearing each slot it passes.
static bool cmoth_vect_empty(void **v) { return !v || !__atomic_load_n(&v[0], __ATOMIC_SEQ_CST); }
// The acquire load pairs with the release store in cmoth_make_mem_tables, so a table seen here has
// its vectors and mutex set up.
static CMOTH_MEM_TABLE *cmoth_table(CMOTH_ENV *e, int k) { return __atomic_load_n(&e->cmoth_env_mem[k], __ATOMIC_ACQUIRE); }
static bool cmoth_running(CMOTH_CTRL *c) { return cmoth_flag(&c->cmoth_refill_running) != 0; }
static bool cmoth_needed(CMOTH_CTRL *c) { return cmoth_flag(&c->cmoth_refill_needed) != 0; }

/* The system allocator, without a system block. */
static void cmoth_sys_free(void *p) { norvasys_free(p, 0, nullptr, nullptr); }

/* ------------------------------------------------------------------ */
/* Classes                                                             */
/* ------------------------------------------------------------------ */

int cm_thread_allocsize_to_memtype(CMO *cmop, int64_t size)
{
    (void)cmop;
    // The two odd sizes come before the range tests: 456 would otherwise land in the 512 class,
    // and 65552 would be refused as larger than 16384. A size of 455 or 457 still goes to class 5
    // (512).
    if (size == 456) return 11;
    if (size == 65552) return 12;
    if (size == -1) return CMOTH_MEMTYPE_OTHER;
    if (size > 16384) return -1;
    if (size <= 16) return 0;
    // Picks the smallest class that holds the size: 300 gives class 5 (512), 1025 gives class 7
    // (2048).
    for (int i = 1; i <= 10; i++)
        if (cmoth_mem_alloc_size_list[i] >= size) return i;
    return -1;
}

/* The class a released block of the old size returns to. */
static int cmoth_return_memtype(int64_t old_size)
{
    // Tested here because the size lookup would put 0 in the 16-byte class.
    if (old_size <= 0) return CMOTH_MEMTYPE_OTHER; /* unknown size */
    int k = cm_thread_allocsize_to_memtype(nullptr, old_size);
    // A block above 16384 bytes is still big enough for class 10, so 20000 goes there, while 40000
    // goes to the class without a size. A block may also be smaller than its class (300 bytes in
    // class 5); cmoth_fill resizes it before it is handed out again.
    if (k == -1) k = old_size <= 32767 ? 10 : CMOTH_MEMTYPE_OTHER;
    return k;
}

/* ------------------------------------------------------------------ */
/* Tables                                                              */
/* ------------------------------------------------------------------ */

static void **cmoth_alloc_vect(CMO *cmop, int capacity)
{
    // Slot 0 of a new refill vector is read as the empty mark before anything is stored in it, so
    // this relies on the allocator returning zeroed memory.
    return static_cast<void **>(norvasys_sizemalloc_exact((int64_t)capacity * (int64_t)sizeof(void *), &cmop->cmo_sys, nullptr));
}

// Makes the tables that the environment block still lacks and returns 1 if it made at least one.
// Running out of memory raises; tables published before that stay in place, and a later call goes
// on from there.
int cmoth_make_mem_tables(CMO *cmop, CMOTH_ENV *envp)
{
    int made = 0;
    for (int k = 0; k < CMOTH_N_MEMTYPES; k++) {
        if (envp->cmoth_env_mem[k]) continue;
        auto *m = static_cast<CMOTH_MEM_TABLE *>(norvasys_sizemalloc_exact(sizeof(CMOTH_MEM_TABLE), &cmop->cmo_sys, nullptr));
        if (!m) cmoth_raise(cmop, NORVA_OUT_OF_MEMORY_MSG);
        /* Published only when whole: the REFILL thread reads the pointer. */
        norva::SysBlock guard(m, sizeof(CMOTH_MEM_TABLE), &cmop->cmo_sys);
        m->cmoth_memt_size = cmoth_mem_alloc_size_list[k];
        m->cmoth_memt_capacity = cmoth_mem_table_size_list[k];
        // The class of size -1 gets neither vector: it hands out no blocks and only collects
        // released ones.
        if (m->cmoth_memt_size > 0) {
            m->cmoth_memt_ready = cmoth_alloc_vect(cmop, m->cmoth_memt_capacity);
            m->cmoth_memt_refill = cmoth_alloc_vect(cmop, m->cmoth_memt_capacity);
            if (!m->cmoth_memt_ready || !m->cmoth_memt_refill) {
                cm_thread_free_mem_table(cmop, nullptr, 0);
                // The guard covers the table record alone, so whichever vector was obtained is
                // freed by hand before the raise.
                if (m->cmoth_memt_ready) norvasys_free(m->cmoth_memt_ready, 0, &cmop->cmo_sys, nullptr);
                if (m->cmoth_memt_refill) norvasys_free(m->cmoth_memt_refill, 0, &cmop->cmo_sys, nullptr);
                cmoth_raise(cmop, NORVA_OUT_OF_MEMORY_MSG);
            }
            // The count starts at zero, so the first request of the owner has to go through
            // cmoth_swap_in_refill; the flag tells the REFILL pass that this table wants a fill.
            m->cmoth_memt_need_refill = 1;
        }
        cmoth_mutex_create(cmop, &m->cmoth_memt_mutex);
        m->cmoth_memt_mutex_init = 1;
        cmoth_cond_create(cmop, &m->cmoth_memt_cond_init, &m->cmoth_memt_cond);
        // From here the environment block owns the table, and cmoth_free_mem_tables gives it back.
        guard.release();
        __atomic_store_n(&envp->cmoth_env_mem[k], m, __ATOMIC_RELEASE);
        made = 1;
    }
    return made;
}

// Frees the blocks but not the vector. The cleared slots leave a vector that reads as empty, so
// cm_thread_refill_free_env_memp can keep it for reuse. Empty slots are skipped, and a null cmop
// frees without a system block.
void cm_thread_free_mem_table(CMO *cmop, void **vect, int n)
{
    if (!vect || n < 1) return;
    for (int i = 0; i < n; i++)
        if (vect[i]) {
            norvasys_free(vect[i], 0, cmop ? &cmop->cmo_sys : nullptr, nullptr);
            vect[i] = nullptr;
        }
}

// Frees the blocks, the vector and the node of each entry and leaves the list empty. The count n
// must be the capacity of the class, as the vectors in these lists have that length.
void cm_thread_free_mem_table_list(CMO *cmop, CMOTH_MEM_NODE **headp, int n)
{
    NORVASYS *sysp = cmop ? &cmop->cmo_sys : nullptr;
    CMOTH_MEM_NODE *p = *headp;
    while (p) {
        // Read before the node is freed below.
        CMOTH_MEM_NODE *next = p->cmoth_memn_next;
        cm_thread_free_mem_table(cmop, p->cmoth_memn_vect, n);
        if (p->cmoth_memn_vect) norvasys_free(p->cmoth_memn_vect, 0, sysp, nullptr);
        norvasys_free(p, sizeof(*p), sysp, nullptr);
        p = next;
    }
    *headp = nullptr;
}

// Takes no table mutex and destroys it at the end, so neither the owner nor the REFILL thread may
// still be using these tables when this runs.
void cmoth_free_mem_tables(CMO *cmop, CMOTH_ENV *envp)
{
    NORVASYS *sysp = &cmop->cmo_sys;
    cmoth_set_flag(&envp->cmoth_env_mem_need_refill, 0);
    for (int k = 0; k < CMOTH_N_MEMTYPES; k++) {
        CMOTH_MEM_TABLE *m = envp->cmoth_env_mem[k];
        if (!m) continue;
        int cap = m->cmoth_memt_capacity;
        // Both vectors are scanned over their full capacity, since a fill that broke off leaves
        // blocks in the upper slots while slot 0 is still NULL.
        cm_thread_free_mem_table(cmop, m->cmoth_memt_ready, cap);
        cm_thread_free_mem_table(cmop, m->cmoth_memt_refill, cap);
        // Only the first nreturned slots of the return vector have been filled.
        cm_thread_free_mem_table(cmop, m->cmoth_memt_returned, m->cmoth_memt_nreturned);
        for (void **v : {m->cmoth_memt_ready, m->cmoth_memt_refill, m->cmoth_memt_returned})
            if (v) norvasys_free(v, 0, sysp, nullptr);
        cm_thread_free_mem_table_list(cmop, &m->cmoth_memt_full_head, cap);
        m->cmoth_memt_full_tail = nullptr;
        cm_thread_free_mem_table_list(cmop, &m->cmoth_memt_spare_nodes, cap);
        cmoth_mutex_destroy(cmop, &m->cmoth_memt_mutex);
        m->cmoth_memt_mutex_init = 0;
        cmoth_cond_destroy(&m->cmoth_memt_cond_init, &m->cmoth_memt_cond);
        norvasys_free(m, sizeof(*m), sysp, nullptr);
        envp->cmoth_env_mem[k] = nullptr;
    }
}

// The control block's lists have no lock of their own; the fill and trim functions change them on
// the REFILL thread. Call this only once that thread has ended.
void cmoth_free_ctrl_mem_lists(CMO *cmop, CMOTH_CTRL *ctrlp)
{
    for (int k = 0; k < CMOTH_N_MEMTYPES; k++) {
        cm_thread_free_mem_table_list(cmop, &ctrlp->cmoth_mem_returned[k], cmoth_mem_table_size_list[k]);
        cm_thread_free_mem_table_list(cmop, &ctrlp->cmoth_mem_spare_nodes[k], cmoth_mem_table_size_list[k]);
    }
}

/* ------------------------------------------------------------------ */
/* The hook                                                            */
/* ------------------------------------------------------------------ */

void cm_thread_set_ctrl_env_mem_need_refill(CMO *cmop, CMOTH_CTRL *c)
{
    // The REFILL thread clears this flag before it starts a pass, so a flag still set means a pass
    // is yet to come and will see the caller's request. Callers must therefore raise the table and
    // environment flags first.
    if (cmoth_needed(c)) return;
    CmothLock lk(cmop, c->cmoth_refill_mutex);
    if (!cmoth_needed(c)) {
        // Set under the mutex that the REFILL thread holds from its test to its wait; otherwise
        // the signal could fall between the two and be lost.
        cmoth_set_flag(&c->cmoth_refill_needed, 1);
        pthread_cond_signal(&c->cmoth_refill_cond);
    }
    lk.unlock();
}

/* The owner's ready vector ran dry: swap in the refill vector, waiting for
** the REFILL thread to fill it while that thread runs. */
static void cmoth_swap_in_refill(CMO *topp, CMOTH_CTRL *c, CMOTH_ENV *e, CMOTH_MEM_TABLE *m)
{
    // An unlocked hint: a filled vector skips the request and goes straight to the swap. The test
    // is repeated under the mutex below, so a stale answer does no harm.
    if (cmoth_vect_empty(cmoth_refill_vect(m)) && cmoth_running(c)) {
        CmothLock lk(topp, m->cmoth_memt_mutex);
        cmoth_set_flag(&m->cmoth_memt_need_refill, 1);
        lk.unlock();
        cmoth_set_flag(&e->cmoth_env_mem_need_refill, 1);
        cm_thread_set_ctrl_env_mem_need_refill(topp, c);
    }
    {
        CmothLock lk(topp, m->cmoth_memt_mutex);
        // Ends when the vector is filled or the REFILL thread has stopped. In the second case the
        // count can stay 0, and the hook then returns NULL.
        while (cmoth_vect_empty(m->cmoth_memt_refill) && cmoth_running(c))
            pthread_cond_wait(&m->cmoth_memt_cond, m->cmoth_memt_mutex);
        if (!cmoth_vect_empty(m->cmoth_memt_refill)) {
            void **full = m->cmoth_memt_refill;
            // The drained ready vector has had its slots cleared by cmoth_pop, so as the new
            // refill vector it reads as empty and can be filled.
            cmoth_set_refill_vect(m, m->cmoth_memt_ready);
            m->cmoth_memt_ready = full;
            // The count covers the full capacity even if a failed fill left gaps; cmoth_pop steps
            // over them.
            m->cmoth_memt_count = m->cmoth_memt_capacity;
            cmoth_set_flag(&m->cmoth_memt_need_refill, 1);
        }
        lk.unlock();
    }
    // The count was 0 on entry, so a positive one means the swap took place. The next fill is
    // requested now, while the owner works through the new vector.
    if (m->cmoth_memt_count > 0) {
        cmoth_set_flag(&e->cmoth_env_mem_need_refill, 1);
        cm_thread_set_ctrl_env_mem_need_refill(topp, c);
    }
}

// Takes from the top: with a count of 100 the first block comes from slot 99. Returns NULL when no
// block is left.
static void *cmoth_pop(CMOTH_MEM_TABLE *m)
{
    while (m->cmoth_memt_count > 0) {
        int i = --m->cmoth_memt_count;
        void *p = m->cmoth_memt_ready[i];
        // Must be cleared, as this vector later becomes the refill vector and a leftover pointer
        // in slot 0 would make it look full.
        m->cmoth_memt_ready[i] = nullptr;
        if (p) return p;
    }
    return nullptr;
}

/* Takes a released block into the return vector of its class. */
static void cmoth_take_back(CMO *topp, CMOTH_CTRL *c, CMOTH_ENV *e, void *oldp, int64_t old_size)
{
    CMOTH_MEM_TABLE *m = e->cmoth_env_mem[cmoth_return_memtype(old_size)];
    // Without a table for the class the block goes straight back to the system allocator.
    if (!m) {
        cmoth_sys_free(oldp);
        return;
    }
    // The vector is full, for class 4 at the 201st release. It is chained on the table's full list
    // for the REFILL thread, and a spare vector takes its place.
    if (m->cmoth_memt_returned && m->cmoth_memt_nreturned >= m->cmoth_memt_capacity) {
        CMOTH_MEM_NODE *nodep = nullptr;
        {
            CmothLock lk(topp, m->cmoth_memt_mutex);
            nodep = m->cmoth_memt_spare_nodes;
            if (nodep) m->cmoth_memt_spare_nodes = nodep->cmoth_memn_next;
            lk.unlock();
        }
        void **nextp = nullptr;
        if (nodep)
            nextp = nodep->cmoth_memn_vect;
        else {
            // Allocated between the two locked sections, so the table mutex is not held during the
            // call. The new node brings no vector, and one is made further down.
            nodep = static_cast<CMOTH_MEM_NODE *>(norvasys_sizemalloc_exact(sizeof(CMOTH_MEM_NODE), &topp->cmo_sys, nullptr));
            if (!nodep) cmoth_raise(topp, NORVA_OUT_OF_MEMORY_MSG);
        }
        {
            CmothLock lk(topp, m->cmoth_memt_mutex);
            nodep->cmoth_memn_vect = m->cmoth_memt_returned;
            nodep->cmoth_memn_next = m->cmoth_memt_full_head;
            m->cmoth_memt_full_head = nodep;
            // The first node pushed stays the tail, which lets the REFILL pass move the whole list
            // in one step.
            if (!m->cmoth_memt_full_tail) m->cmoth_memt_full_tail = nodep;
            m->cmoth_memt_returned = nextp;
            m->cmoth_memt_nreturned = 0;
            cmoth_set_flag(&m->cmoth_memt_need_refill, 1);
            lk.unlock();
        }
        cmoth_set_flag(&e->cmoth_env_mem_need_refill, 1);
        cm_thread_set_ctrl_env_mem_need_refill(topp, c);
    }
    // True at the first release into the class, and after a handover that found no spare node.
    if (!m->cmoth_memt_returned) {
        m->cmoth_memt_returned = cmoth_alloc_vect(topp, m->cmoth_memt_capacity);
        if (!m->cmoth_memt_returned) cmoth_raise(topp, NORVA_OUT_OF_MEMORY_MSG);
        m->cmoth_memt_nreturned = 0;
    }
    m->cmoth_memt_returned[m->cmoth_memt_nreturned++] = oldp;
}

// Serves allocation (no old block), resizing (both sizes matter) and release (new size below 1).
// NULL for a request means that the pools did not serve it and the old block is untouched.
// Resizing from 300 to 1000 takes a block of class 6, copies 300 bytes and returns the old block
// to class 5.
void *cmo_sys_thalloc(void *ctx, void *oldp, int64_t old_size, int64_t new_size, int zero)
{
    const bool release = new_size < 1;
    auto fall_back = [&]() -> void * {
        // A release must be carried out even when the pools are out of use, because this call then
        // takes charge of the old block.
        if (release && oldp) cmoth_sys_free(oldp);
        return nullptr;
    };
    CMO *d = static_cast<CMO *>(ctx);
    CMOTH_CTRL *c = d ? d->cmo_thread_ctrlp : nullptr;
    if (!c || !cmoth_running(c)) return fall_back();
    CMO *topp = cmoth_key_top(c);
    CMOTH_ENV *e = cmoth_key_env(c);
    if (!topp || !e) return fall_back();

    if (release) {
        if (!oldp) return nullptr;
        cmoth_take_back(topp, c, e, oldp, old_size);
        return nullptr;
    }

    int k = cm_thread_allocsize_to_memtype(d, new_size);
    // Sizes above 16384 other than 65552 have no class.
    if (k < 0) return nullptr;
    CMOTH_MEM_TABLE *m = e->cmoth_env_mem[k];
    if (!m || m->cmoth_memt_size < 1) return nullptr;
    if (m->cmoth_memt_count == 0) cmoth_swap_in_refill(topp, c, e, m);
    if (m->cmoth_memt_count == 0) return nullptr;
    void *p = cmoth_pop(m);
    if (!p) return nullptr;
    // Pooled blocks can carry old contents. The whole class size is cleared, so a request for 300
    // clears 512 bytes, and this comes before the copy so that the copied bytes survive.
    if (zero) memset(p, 0, (size_t)m->cmoth_memt_size);
    if (oldp) {
        int64_t n = std::min(old_size, new_size);
        if (n > 0) memcpy(p, oldp, (size_t)n);
        // Only after the copy: once the block is in the return vector, it can reach the REFILL
        // thread, which may resize or free it.
        cmoth_take_back(topp, c, e, oldp, old_size);
    }
    return p;
}

/* ------------------------------------------------------------------ */
/* The REFILL thread                                                   */
/* ------------------------------------------------------------------ */

/* Fills an empty refill vector of class k: with a vector of released
** blocks brought to the class size, else with new blocks. false when the
** system allocator failed (the vector then holds valid blocks or NULLs). */
static bool cmoth_fill(CMOTH_CTRL *c, CMOTH_MEM_TABLE *m, int k)
{
    // The caller holds the table mutex and has checked that the refill vector is empty and the
    // class has a size.
    const int cap = m->cmoth_memt_capacity;
    const int64_t size = m->cmoth_memt_size;
    CMOTH_MEM_NODE *nodep = c->cmoth_mem_returned[k];
    if (nodep) {
        c->cmoth_mem_returned[k] = nodep->cmoth_memn_next;
        void **full = nodep->cmoth_memn_vect;
        // The node trades its full vector for the empty one and becomes a spare, so reuse needs no
        // new vector.
        nodep->cmoth_memn_vect = m->cmoth_memt_refill;
        nodep->cmoth_memn_next = c->cmoth_mem_spare_nodes[k];
        c->cmoth_mem_spare_nodes[k] = nodep;
        // Installed before the resizing, so the table owns these blocks even if a resize fails.
        // Slot 0 is already set at this point, but the owner cannot swap the vector in until the
        // mutex is released.
        cmoth_set_refill_vect(m, full);
        bool ok = true;
        for (int j = cap - 1; j >= 0; j--) {
            void *p = j ? full[j] : __atomic_load_n(&full[0], __ATOMIC_SEQ_CST);
            // Brings blocks that came in smaller up to the class size, such as 300 bytes to 512.
            void *np = norvasys_realloc(p, size, size, nullptr, nullptr);
            if (!np) {
                ok = false;
                continue;
            }
            if (j)
                full[j] = np;
            else
                __atomic_store_n(&full[0], np, __ATOMIC_SEQ_CST);
        }
        return ok;
    }
    void **v = m->cmoth_memt_refill;
    for (int j = cap - 1; j >= 0; j--) {
        void *p = norvasys_sizemalloc_raw(size, nullptr, nullptr);
        // Slot 0 has not been stored yet, so the vector still reads as empty. If slot 40 of 100
        // fails, slots 41 to 99 keep their blocks until the table is freed.
        if (!p) return false;
        if (j)
            v[j] = p;
        else
            __atomic_store_n(&v[0], p, __ATOMIC_SEQ_CST);
    }
    return true;
}

void cm_thread_refill_all_env_memp(CMO *cmop, CMOTH_CTRL *c)
{
    const int n = std::min(c->cmoth_max_threads[1], c->cmoth_max_threads[0]);
    /* Once the thread has stopped, a pass visits every table: an owner may
    ** wait on a table whose flags an earlier, failed pass already took. */
    const bool all = !cmoth_running(c);
    for (int i = 0; i < n; i++) {
        CMOTH_ENV *e = c->cmoth_envs[i];
        if (!e || (!all && !cmoth_flag(&e->cmoth_env_mem_need_refill))) continue;
        // Cleared before the tables are examined: a request raised during the pass sets it again
        // and brings another pass.
        cmoth_set_flag(&e->cmoth_env_mem_need_refill, 0);
        for (int k = 0; k < CMOTH_N_MEMTYPES; k++) {
            CMOTH_MEM_TABLE *m = cmoth_table(e, k);
            if (!m || (!all && !cmoth_flag(&m->cmoth_memt_need_refill))) continue;
            // Read once per table, so that clearing the flag and filling are decided by the same
            // answer.
            const bool running = cmoth_running(c);
            CmothLock lk(cmop, m->cmoth_memt_mutex);
            if (running) cmoth_set_flag(&m->cmoth_memt_need_refill, 0);
            if (m->cmoth_memt_full_head) {
                // Puts the table's whole full list ahead of the control block's list, using the
                // tail instead of walking the nodes. This is done even after the thread has
                // stopped, so that the final trim can free those blocks.
                m->cmoth_memt_full_tail->cmoth_memn_next = c->cmoth_mem_returned[k];
                c->cmoth_mem_returned[k] = m->cmoth_memt_full_head;
                m->cmoth_memt_full_head = m->cmoth_memt_full_tail = nullptr;
            }
            if (running) {
                // Lends the table one spare node with its empty vector, which spares the owner an
                // allocation at its next handover.
                if (!m->cmoth_memt_spare_nodes && c->cmoth_mem_spare_nodes[k]) {
                    CMOTH_MEM_NODE *nodep = c->cmoth_mem_spare_nodes[k];
                    c->cmoth_mem_spare_nodes[k] = nodep->cmoth_memn_next;
                    nodep->cmoth_memn_next = nullptr;
                    m->cmoth_memt_spare_nodes = nodep;
                }
                if (m->cmoth_memt_refill && cmoth_vect_empty(m->cmoth_memt_refill) && m->cmoth_memt_size > 0 &&
                    !cmoth_fill(c, m, k)) {
                    // Cleared before the signal: the waiting owner re-tests this flag and would
                    // otherwise go back to sleep. The raise comes after the unlock and ends in the
                    // handler of cm_thread_refill_loop.
                    cmoth_set_flag(&c->cmoth_refill_running, 0);
                    cm_thread_raise_errdie(cmop);
                    pthread_cond_signal(&m->cmoth_memt_cond);
                    lk.unlock();
                    cmoth_raise(cmop, "out of memory");
                }
            }
            // Signalled even when nothing was filled, as the owner re-tests its condition. One
            // signal is enough because only the owner waits on this table.
            pthread_cond_signal(&m->cmoth_memt_cond);
            lk.unlock();
        }
    }
}

// Shortens the list of released vectors of class k to keep entries: with 4 in the list and keep 1,
// it frees the blocks of 3. Their emptied vectors go to the spare list.
void cm_thread_refill_free_env_memp(CMO *cmop, CMOTH_CTRL *c, int k, int keep)
{
    int n = 0;
    for (CMOTH_MEM_NODE *p = c->cmoth_mem_returned[k]; p; p = p->cmoth_memn_next) n++;
    while (n > keep) {
        // A trim that keeps some entries gives way to a waiting refill request; one with keep 0
        // runs to its end.
        if (keep > 0 && cmoth_running(c) && cmoth_needed(c)) return;
        CMOTH_MEM_NODE *nodep = c->cmoth_mem_returned[k];
        c->cmoth_mem_returned[k] = nodep->cmoth_memn_next;
        cm_thread_free_mem_table(cmop, nodep->cmoth_memn_vect, cmoth_mem_table_size_list[k]);
        nodep->cmoth_memn_next = c->cmoth_mem_spare_nodes[k];
        c->cmoth_mem_spare_nodes[k] = nodep;
        n--;
    }
}

void cm_thread_refill_free_all_env_memp(CMO *cmop, CMOTH_CTRL *c, int final)
{
    auto interrupted = [&] { return !final && cmoth_running(c) && cmoth_needed(c); };
    // Blocks of unknown size cannot be handed out again, so all of them are freed, whatever the
    // value of final.
    cm_thread_refill_free_env_memp(cmop, c, CMOTH_MEMTYPE_OTHER, 0);
    // The large classes come first, so that an interrupted trim has already given back the bigger
    // blocks.
    for (int k = 10; k >= 0; k--) {
        if (interrupted()) return;
        cm_thread_refill_free_env_memp(cmop, c, k, final ? 0 : 1);
    }
    for (int k : {11, 12, 13}) {
        if (interrupted()) return;
        cm_thread_refill_free_env_memp(cmop, c, k, final ? 0 : 5);
    }
}

void cm_thread_refill_loop(CMO *r, CMOTH_CTRL *c)
{
    CMOERR *errp = r->cmo_cmoerrp;
    norva::Trap<norva::CmoJump> trap(&errp->cmoerr_trap_depth, &errp->cmoerr_jmpbufp);
    try {
        while (cmoth_running(c)) {
            while (cmoth_running(c) && cmoth_needed(c)) {
                // Cleared before the pass, so a request arriving meanwhile sets it again and the
                // inner loop runs once more. Trimming waits until no request is open.
                cmoth_set_flag(&c->cmoth_refill_needed, 0);
                cm_thread_refill_all_env_memp(r, c);
                if (cmoth_running(c) && !cmoth_needed(c)) cm_thread_refill_free_all_env_memp(r, c, 0);
            }
            // Whoever stops the thread must also signal this condition, since a sleeping thread
            // does not notice the cleared running flag.
            CmothLock lk(r, c->cmoth_refill_mutex);
            while (cmoth_running(c) && !cmoth_needed(c)) pthread_cond_wait(&c->cmoth_refill_cond, c->cmoth_refill_mutex);
            lk.unlock();
        }
        trap.restore();
        // With the running flag off, this pass gathers the full lists of the tables and wakes the
        // owners. It must come before the final trim, which frees what it gathered.
        cm_thread_refill_all_env_memp(r, c);
        cm_thread_refill_free_all_env_memp(r, c, 1);
    } catch (...) {
        /* A failure (exhausted memory) stops the thread; the pass with the
        ** thread stopped wakes every owner waiting for a refill, and from
        ** then on the hook hands everything to the system allocator. */
        trap.restore();
        // Must be off before the pass below, which only then visits every table and lets the
        // waiting owners leave their loop.
        cmoth_set_flag(&c->cmoth_refill_running, 0);
        cm_thread_raise_errdie(r);
        try {
            cm_thread_refill_all_env_memp(r, c);
        } catch (...) {
        }
    }
}

void *cm_thread_refill_main(void *argp)
{
    CMO *r = static_cast<CMO *>(argp);
    cm_thread_refill_loop(r, r->cmo_thread_ctrlp);
    return nullptr;
}

void cm_thread_start_refill_thread(CMO *cmop, CMOTH_CTRL *c)
{
    // A second call does nothing while a thread id is recorded.
    if (c->cmoth_refill_tid) return;
    CmoTrap trap(cmop);
    CMO *r = nullptr;
    try {
        // The thread gets a deal record of its own, so its traps and errors stay apart from the
        // caller's, while the control block is shared.
        r = cmo_allocate_cmop();
        if (!r) cmoth_raise(cmop, NORVA_OUT_OF_MEMORY_MSG);
        r->cmo_sys.norvasys_errctx = r;
        r->cmo_thread_ctrlp = c;
        r->cmo_alterusep = cmop->cmo_alterusep;
        c->cmoth_refill_cmop = r;
        // Set before the thread exists, because its loop tests this flag first and would otherwise
        // end at once.
        cmoth_set_flag(&c->cmoth_refill_running, 1);
        pthread_t tid = 0;
        if (cmoth_create_thread(&tid, cm_thread_refill_main, r) != 0) {
            // With no thread to fill the tables, an owner that saw the flag set would wait in
            // vain.
            cmoth_set_flag(&c->cmoth_refill_running, 0);
            cmoth_raise(cmop, CMOTH_MSG_REFILL_CREATE);
        }
        c->cmoth_refill_tid = tid;
        trap.end();
    } catch (const norva::CmoJump &j) {
        trap.restore();
        // Cleared before the record is freed, so the control block does not point at a dead one.
        // The failure is then passed on to the caller.
        c->cmoth_refill_cmop = nullptr;
        if (r) cmoth_finish_refill_cmop(&r);
        trap.pass_on(j);
    }
}
